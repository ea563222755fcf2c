// The extreme-point index: leaves of nearby points with float boxes, 32
// leaves to a group. Points already stored in a spatially coherent order are
// used as they are; others are re-sorted into a uniform grid whose non-empty
// cells become the leaves.
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"

namespace brim {

namespace {
constexpr uint64_t kLeafSize = 256;
constexpr uint64_t kGroupLeaves = 32;
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct BoxJob {
  SupportIndex* s;
};

void LeafBoxBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  SupportIndex* s = static_cast<BoxJob*>(ctx)->s;
  for (uint64_t l = lo; l < hi; ++l) {
    float mn[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float mx[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    for (uint64_t i = s->leaf_first[l]; i < s->leaf_first[l + 1]; ++i) {
      const float v[3] = {s->x[i], s->y[i], s->z[i]};
      for (int a = 0; a < 3; ++a) {
        mn[a] = v[a] < mn[a] ? v[a] : mn[a];
        mx[a] = v[a] > mx[a] ? v[a] : mx[a];
      }
    }
    float* box = s->leaf_box + 6 * l;
    for (int a = 0; a < 3; ++a) {
      box[a] = mn[a];
      box[3 + a] = mx[a];
    }
  }
}

// Leaf boxes on the pool (16 leaves per item), then the group boxes.
int BuildBoxes(SupportIndex* s) {
  Heap_free(s->leaf_box);
  Heap_free(s->group_box);
  s->group_count = (s->leaf_count + kGroupLeaves - 1) / kGroupLeaves;
  s->leaf_box = static_cast<float*>(Heap_alloc(s->leaf_count * 6 * sizeof(float)));
  s->group_box = static_cast<float*>(Heap_alloc(s->group_count * 6 * sizeof(float)));
  if (!s->leaf_box || !s->group_box) return 0;
  BoxJob job{s};
  Parallel_for(0, s->leaf_count, 16, LeafBoxBody, &job);
  for (uint64_t g = 0; g < s->group_count; ++g) {
    float* gb = s->group_box + 6 * g;
    for (int a = 0; a < 3; ++a) {
      gb[a] = HUGE_VALF;
      gb[3 + a] = -HUGE_VALF;
    }
    const uint64_t end = (g + 1) * kGroupLeaves < s->leaf_count ? (g + 1) * kGroupLeaves : s->leaf_count;
    for (uint64_t l = g * kGroupLeaves; l < end; ++l) {
      const float* lb = s->leaf_box + 6 * l;
      for (int a = 0; a < 3; ++a) {
        gb[a] = lb[a] < gb[a] ? lb[a] : gb[a];
        gb[3 + a] = lb[3 + a] > gb[3 + a] ? lb[3 + a] : gb[3 + a];
      }
    }
  }
  return 1;
}

inline double Diagonal(const float* box) {
  double s = 0;
  for (int a = 0; a < 3; ++a) {
    const double e = static_cast<double>(box[3 + a]) - static_cast<double>(box[a]);
    s += e * e;
  }
  return std::sqrt(s);
}

struct GridJob {
  const float* x;
  const float* y;
  const float* z;
  uint64_t n;
  uint64_t stripes;
  double lo[3];
  double cell;
  uint32_t cells[3];
  uint64_t cell_count;
  uint32_t* counts;   // stripe-major, cell_count per stripe
  uint64_t* offsets;  // same layout, running write positions
  float* out;         // 3 x n
  uint32_t* out_index;
};

inline uint64_t CellOf(const GridJob* j, uint64_t i) {
  const float v[3] = {j->x[i], j->y[i], j->z[i]};
  uint64_t c[3];
  for (int a = 0; a < 3; ++a) {
    const double t = std::floor((static_cast<double>(v[a]) - j->lo[a]) / j->cell);
    const double top = static_cast<double>(j->cells[a] - 1);
    c[a] = static_cast<uint64_t>(t < 0 || t != t ? 0 : t > top ? top : t);
  }
  return (c[2] * j->cells[1] + c[1]) * j->cells[0] + c[0];
}

inline void StripeRange(const GridJob* j, uint64_t s, uint64_t* lo, uint64_t* hi) {
  *lo = j->n * s / j->stripes;
  *hi = j->n * (s + 1) / j->stripes;
}

void CountBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  GridJob* j = static_cast<GridJob*>(ctx);
  for (uint64_t s = lo; s < hi; ++s) {
    uint32_t* counts = j->counts + s * j->cell_count;
    std::memset(counts, 0, j->cell_count * sizeof(uint32_t));
    uint64_t a, b;
    StripeRange(j, s, &a, &b);
    for (uint64_t i = a; i < b; ++i) ++counts[CellOf(j, i)];
  }
}

void ScatterBody(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  GridJob* j = static_cast<GridJob*>(ctx);
  for (uint64_t s = lo; s < hi; ++s) {
    uint64_t* offsets = j->offsets + s * j->cell_count;
    uint64_t a, b;
    StripeRange(j, s, &a, &b);
    for (uint64_t i = a; i < b; ++i) {
      const uint64_t at = offsets[CellOf(j, i)]++;
      j->out[at] = j->x[i];
      j->out[j->n + at] = j->y[i];
      j->out[2 * j->n + at] = j->z[i];
      j->out_index[at] = static_cast<uint32_t>(i);
    }
  }
}

// Re-sorts the points into grid cells; every non-empty cell is a leaf.
int GridSort(SupportIndex* s, const float* whole) {
  GridJob j;
  std::memset(&j, 0, sizeof(j));
  j.x = s->x;
  j.y = s->y;
  j.z = s->z;
  j.n = s->count;
  double ext[3], largest = 0;
  for (int a = 0; a < 3; ++a) {
    j.lo[a] = whole[a];
    ext[a] = static_cast<double>(whole[3 + a]) - static_cast<double>(whole[a]);
    largest = ext[a] > largest ? ext[a] : largest;
  }
  for (int a = 0; a < 3; ++a) ext[a] = ext[a] < 0.001 * largest ? 0.001 * largest : ext[a];
  const double per_cell = static_cast<double>(j.n / 16 > 1 ? j.n / 16 : 1);
  j.cell = std::cbrt(ext[0] * ext[1] * ext[2] / per_cell);
  if (!(j.cell > 0) || !std::isfinite(j.cell)) return 0;
  j.cell_count = 1;
  for (int a = 0; a < 3; ++a) {
    double c = std::ceil(ext[a] / j.cell);
    c = c < 1 ? 1 : c > 512 ? 512 : c;
    j.cells[a] = static_cast<uint32_t>(c);
    j.cell_count *= j.cells[a];
  }
  j.stripes = j.n < 524288 ? j.n / 32768 + 1 : 16;
  j.counts = static_cast<uint32_t*>(Heap_alloc(j.stripes * j.cell_count * sizeof(uint32_t)));
  j.offsets = static_cast<uint64_t*>(Heap_alloc(j.stripes * j.cell_count * sizeof(uint64_t)));
  j.out = static_cast<float*>(Heap_alloc(3 * j.n * sizeof(float)));
  j.out_index = static_cast<uint32_t*>(Heap_alloc(j.n * sizeof(uint32_t)));
  uint64_t leaves = 0;
  uint32_t* first = nullptr;
  int ok = j.counts && j.offsets && j.out && j.out_index;
  if (ok) {
    Parallel_for(0, j.stripes, 1, CountBody, &j);
    uint64_t at = 0;
    for (uint64_t c = 0; c < j.cell_count; ++c) {
      const uint64_t start = at;
      for (uint64_t st = 0; st < j.stripes; ++st) {
        j.offsets[st * j.cell_count + c] = at;
        at += j.counts[st * j.cell_count + c];
      }
      leaves += at > start;
    }
    first = static_cast<uint32_t*>(Heap_alloc((leaves + 1) * sizeof(uint32_t)));
    ok = first != nullptr;
  }
  if (ok) {
    Parallel_for(0, j.stripes, 1, ScatterBody, &j);
    // The last stripe's write position has reached the end of each cell.
    uint64_t l = 0, start = 0;
    for (uint64_t c = 0; c < j.cell_count; ++c) {
      const uint64_t end = j.offsets[(j.stripes - 1) * j.cell_count + c];
      if (end > start) first[l++] = static_cast<uint32_t>(start);
      start = end;
    }
    first[leaves] = static_cast<uint32_t>(j.n);
    Heap_free(s->leaf_first);
    s->leaf_first = first;
    s->leaf_count = leaves;
    s->owned = j.out;
    s->input_index = j.out_index;
    s->x = j.out;
    s->y = j.out + j.n;
    s->z = j.out + 2 * j.n;
    j.out = nullptr;
    j.out_index = nullptr;
    ok = BuildBoxes(s);
  }
  Heap_free(j.counts);
  Heap_free(j.offsets);
  Heap_free(j.out);
  Heap_free(j.out_index);
  return ok;
}

inline double BoxScore(const float* box, const double d[3]) {
  double s = 0;
  for (int a = 0; a < 3; ++a) {
    const double lo = d[a] * static_cast<double>(box[a]);
    const double hi = d[a] * static_cast<double>(box[3 + a]);
    s += lo > hi ? lo : hi;
  }
  return s;
}
}  // namespace

int SupportIndex_build(SupportIndex* s, const float* x, const float* y, const float* z, uint64_t n) {
  std::memset(static_cast<void*>(s), 0, sizeof(SupportIndex));
  if (n == 0 || n >= kNone || !x || !y || !z) return 0;
  s->x = x;
  s->y = y;
  s->z = z;
  s->count = n;
  s->leaf_count = (n + kLeafSize - 1) / kLeafSize;
  s->leaf_first = static_cast<uint32_t*>(Heap_alloc((s->leaf_count + 1) * sizeof(uint32_t)));
  if (!s->leaf_first) {
    SupportIndex_free(s);
    return 0;
  }
  for (uint64_t l = 0; l < s->leaf_count; ++l) s->leaf_first[l] = static_cast<uint32_t>(l * kLeafSize);
  s->leaf_first[s->leaf_count] = static_cast<uint32_t>(n);
  if (!BuildBoxes(s)) {
    SupportIndex_free(s);
    return 0;
  }
  float whole[6] = {HUGE_VALF, HUGE_VALF, HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  double diagonal_sum = 0;
  for (uint64_t l = 0; l < s->leaf_count; ++l) {
    const float* lb = s->leaf_box + 6 * l;
    for (int a = 0; a < 3; ++a) {
      whole[a] = lb[a] < whole[a] ? lb[a] : whole[a];
      whole[3 + a] = lb[3 + a] > whole[3 + a] ? lb[3 + a] : whole[3 + a];
    }
    diagonal_sum += Diagonal(lb);
  }
  if (diagonal_sum / static_cast<double>(s->leaf_count) <= 0.1 * Diagonal(whole)) return 1;
  if (!GridSort(s, whole)) {
    SupportIndex_free(s);
    return 0;
  }
  return 1;
}

void SupportIndex_free(SupportIndex* s) {
  if (!s) return;
  Heap_free(s->owned);
  Heap_free(s->input_index);
  Heap_free(s->leaf_first);
  Heap_free(s->leaf_box);
  Heap_free(s->group_box);
  std::memset(static_cast<void*>(s), 0, sizeof(SupportIndex));
}

namespace {
inline void ScanGroup(const SupportIndex* s, uint64_t g, const double d[3], double* best, uint32_t* best_index,
                      uint64_t* best_at) {
  const uint64_t end = (g + 1) * kGroupLeaves < s->leaf_count ? (g + 1) * kGroupLeaves : s->leaf_count;
  for (uint64_t l = g * kGroupLeaves; l < end; ++l) {
    if (*best_index != kNone && BoxScore(s->leaf_box + 6 * l, d) < *best) continue;
    for (uint64_t i = s->leaf_first[l]; i < s->leaf_first[l + 1]; ++i) {
      const double p = d[0] * static_cast<double>(s->x[i]) + d[1] * static_cast<double>(s->y[i]) +
                       d[2] * static_cast<double>(s->z[i]);
      if (!(p >= *best) && *best_index != kNone) continue;
      const uint32_t idx = s->input_index ? s->input_index[i] : static_cast<uint32_t>(i);
      if (*best_index == kNone ? p == p : (p > *best || idx < *best_index)) {
        *best = p;
        *best_index = idx;
        *best_at = i;
      }
    }
  }
}
}  // namespace

int SupportIndex_query(const SupportIndex* s, const double dir[3], double* projection, uint32_t* index, float* point) {
  if (!s || s->count == 0 || s->group_count == 0) return 0;
  uint64_t first = 0;
  double first_score = -HUGE_VAL;
  for (uint64_t g = 0; g < s->group_count; ++g) {
    const double sc = BoxScore(s->group_box + 6 * g, dir);
    if (sc > first_score) {
      first_score = sc;
      first = g;
    }
  }
  double best = -HUGE_VAL;
  uint32_t best_index = kNone;
  uint64_t at = 0;
  ScanGroup(s, first, dir, &best, &best_index, &at);
  for (uint64_t g = 0; g < s->group_count; ++g) {
    if (g == first) continue;
    if (best_index != kNone && BoxScore(s->group_box + 6 * g, dir) < best) continue;
    ScanGroup(s, g, dir, &best, &best_index, &at);
  }
  if (best_index == kNone) return 0;
  *projection = best;
  *index = best_index;
  if (point) {
    point[0] = s->x[at];
    point[1] = s->y[at];
    point[2] = s->z[at];
  }
  return 1;
}

}  // namespace brim
