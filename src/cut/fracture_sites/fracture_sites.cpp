// Primary sites, the grid relaxation, spacing and weights.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cut/fracture_sites/fracture_sites.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

// Bounds the scratch arrays and also how much work passes between two cancellation checks.
constexpr uint64_t kMaxBatch = 2048;
constexpr uint64_t kSerialInside = 256;
constexpr uint64_t kInsideGrain = 32;

// Reads the draw at a given stream position without advancing anything; the caller moves the state
// itself.
inline float unit_at(uint64_t state) { return Fracture_unit_from_bits(SplitMix64_mix(state)); }

int push_site(float** list, uint64_t* count, uint64_t* capacity, const float p[3]) {
  // The count is in sites but the capacity is in floats, hence the factor of three.
  if (!Heap_reserve_doubling(list, capacity, 3 * (*count + 1), 48)) return 0;
  float* s = *list + 3 * *count;
  s[0] = p[0], s[1] = p[1], s[2] = p[2];
  ++*count;
  return 1;
}

// Sites as a VectorArray for the k-d tree.
int to_vectors(const float* p, uint64_t n, VectorArray* out) {
  if (!VectorArray_resize(out, n)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    out->x.data[i] = p[3 * i];
    out->y.data[i] = p[3 * i + 1];
    out->z.data[i] = p[3 * i + 2];
  }
  return 1;
}

}  // namespace

// Equal codes are ordered by index. Since qsort is not stable, ties could otherwise fall
// differently between libraries and change the sites. The 64-bit values are compared rather than
// subtracted, as a difference may not fit the int result.
int MortonKey_compare(const void* a, const void* b) {
  const MortonKey* l = static_cast<const MortonKey*>(a);
  const MortonKey* r = static_cast<const MortonKey*>(b);
  if (l->code != r->code) return l->code < r->code ? -1 : 1;
  if (l->index != r->index) return l->index < r->index ? -1 : 1;
  return 0;
}

// Each point writes its own flag, so the result does not depend on how the range is divided among
// threads.
void FractureSites_inside_flags(const Bvh* tree, const float* points, uint64_t n, uint8_t* flags) {
  auto body = [&](uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) flags[i] = Bvh_contains_point(tree, points + 3 * i, 0.0f) ? 1 : 0;
  };
  if (n < kSerialInside) {
    body(0, n);
    return;
  }
  Parallel_for(0, n, kInsideGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { body(lo, hi); });
}

// Draws three triangles at random and keeps one by area, which favours large triangles without an
// area table for the guide. The point is then pushed off the surface in a random direction. A
// return of 0 rejects the candidate, but the draws it used stay spent.
int FractureGuide_sample_point(const FractureGuideItem* g, const float bounds[6], uint64_t* state, float out[3]) {
  const Bvh* tree = g->tree;
  if (!tree || !tree->points || !tree->triangle_indices) return 0;
  const VectorArray* pts = tree->points;
  const uint64_t np = VectorArray_length(pts);
  const uint64_t T = tree->triangle_indices->count / 3;
  if (np == 0 || T == 0) return 0;
  const int32_t* idx = tree->triangle_indices->data;
  auto corner = [&](uint64_t t, int k, float q[3]) {
    const int32_t i = idx[3 * t + k];
    if (i < 0 || static_cast<uint64_t>(i) >= np) return false;
    q[0] = pts->x.data[i], q[1] = pts->y.data[i], q[2] = pts->z.data[i];
    return true;
  };
  uint64_t pick[3];
  float weight[3];
  float total = 0;
  for (int k = 0; k < 3; ++k) {
    pick[k] = Fracture_draw_bounded(state, T);
    float q0[3], q1[3], q2[3];
    weight[k] = 0;
    // A triangle with an invalid index keeps weight zero and so cannot be chosen.
    if (corner(pick[k], 0, q0) && corner(pick[k], 1, q1) && corner(pick[k], 2, q2)) {
      const float a[3] = {q1[0] - q0[0], q1[1] - q0[1], q1[2] - q0[2]};
      const float b[3] = {q2[0] - q0[0], q2[1] - q0[1], q2[2] - q0[2]};
      const float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      weight[k] = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    total += weight[k];
  }
  if (total <= 1e-20f) return 0;
  float u = Fracture_draw_unit(state) * total;
  int chosen = -1;
  for (int k = 0; k < 3; ++k) {
    if (!(weight[k] > 0)) continue;
    // Set before the test, so that if rounding leaves u too large, the last usable triangle is
    // taken. With weights 1, 0 and 3 and u = 2.5, the first leaves 1.5, the second is passed over
    // and the third is chosen.
    chosen = k;
    if (u < weight[k]) break;
    u -= weight[k];
  }
  if (chosen < 0) return 0;
  float q0[3], q1[3], q2[3];
  // The results need no check, since a positive weight shows that all three indices were valid.
  corner(pick[chosen], 0, q0);
  corner(pick[chosen], 1, q1);
  corner(pick[chosen], 2, q2);
  const float s = std::sqrt(Fracture_draw_unit(state));
  const float t = Fracture_draw_unit(state) * s;
  float P[3];
  for (int a = 0; a < 3; ++a) P[a] = q0[a] * (1 - s) + q1[a] * (s - t) + q2[a] * t;
  float d[3];
  bool found = false;
  // Takes points from a cube until one falls in the unit ball, which avoids favouring the cube's
  // corners. The lower limit keeps the later division by the length sound.
  for (int tries = 0; tries < 16 && !found; ++tries) {
    for (float& c : d) c = 2 * Fracture_draw_unit(state) - 1;
    const float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    found = l2 > 1e-12f && l2 <= 1;
  }
  if (!found) return 0;
  // Offsets crowd towards the surface: a draw of 0.875 gives 1 - 0.5, half the radius, so seven
  // eighths of the points lie nearer than that.
  const float r = (1 - std::cbrt(1 - Fracture_draw_unit(state))) * g->radius;
  const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int a = 0; a < 3; ++a) out[a] = P[a] + d[a] / len * r;
  for (int a = 0; a < 3; ++a)
    if (!(out[a] >= bounds[a] && out[a] <= bounds[3 + a])) return 0;
  return 1;
}

// Works in batches: draw candidates, flag those inside, append until the target is met. Rejected
// candidates count as attempts, and the counter carries over between calls. Reaching the limit
// still returns 1, so callers must look at the count.
int FractureSites_sample(const Bvh* tree, int32_t closed, const float bounds[6], uint64_t target,
                         const FractureGuideItem* guide, uint64_t* state, uint64_t* attempts, uint64_t limit,
                         float** list, uint64_t* count, uint64_t* capacity) {
  HeapScope scope;
  float* cand = scope.alloc_array<float>(3 * kMaxBatch);
  uint8_t* flags = scope.alloc_array<uint8_t>(kMaxBatch);
  if (!cand || !flags) return 0;
  const uint64_t f = guide ? 3 : 2;
  while (*count < target && *attempts < limit) {
    // Asks for more than is missing, as some will be rejected: 100 missing sites give 216 uniform
    // candidates or 316 near a guide. Draws left over in a batch are spent, so changing this
    // formula changes the sites a seed produces.
    uint64_t batch = f * (target - *count) + 16;
    if (batch > kMaxBatch) batch = kMaxBatch;
    if (batch > limit - *attempts) batch = limit - *attempts;
    uint64_t made = 0;
    for (uint64_t i = 0; i < batch; ++i) {
      // A rejected guide candidate does not advance made, so the next one overwrites its slot.
      float* p = cand + 3 * made;
      if (guide) {
        if (FractureGuide_sample_point(guide, bounds, state, p)) ++made;
      } else {
        // One candidate uses three stream positions, x the last and z the first. Swapping them
        // would change the sites for every seed.
        const uint64_t s = *state;
        p[0] = bounds[0] + (bounds[3] - bounds[0]) * unit_at(s + 3 * kHashK2);
        p[1] = bounds[1] + (bounds[4] - bounds[1]) * unit_at(s + 2 * kHashK2);
        p[2] = bounds[2] + (bounds[5] - bounds[2]) * unit_at(s + kHashK2);
        *state = s + 3 * kHashK2;
        ++made;
      }
    }
    *attempts += batch;
    if (closed)
      FractureSites_inside_flags(tree, cand, made, flags);
    else
      std::memset(flags, 1, made);
    for (uint64_t i = 0; i < made && *count < target; ++i)
      if (flags[i] && !push_site(list, count, capacity, cand + 3 * i)) return 0;
    if (Parallel_is_cancelled()) return 0;
  }
  return 1;
}

// Picks cell counts that give roughly cubic cells, about n of them before oversampling and
// rounding up. For a 4 x 2 x 1 box with n = 64 and s = 1, l = cbrt(64 / 8) = 2 and the grid is 8 x
// 4 x 2.
void SiteGrid_dims(const float b[6], uint64_t n, float s, uint64_t* nx, uint64_t* ny, uint64_t* nz) {
  float e[3];
  float emax = 0;
  for (int a = 0; a < 3; ++a) {
    e[a] = b[3 + a] - b[a];
    emax = e[a] > emax ? e[a] : emax;
  }
  // An axis this thin next to the longest one gets a single layer and is left out of the volume,
  // which would otherwise come out near zero and inflate the other counts.
  const float flat_limit = std::fmax(emax * 1e-6f, 1e-9f);
  int live = 0;
  double prod = 1;
  for (int a = 0; a < 3; ++a) {
    if (!(e[a] > flat_limit)) {
      e[a] = 0;
    } else {
      ++live;
      prod *= e[a];
    }
  }
  double l;
  if (live == 3)
    l = std::cbrt(static_cast<double>(n) / std::fmax(prod, 1e-20));
  else if (live == 2)
    l = std::sqrt(static_cast<double>(n) / std::fmax(prod, 1e-20));
  else
    l = static_cast<double>(n) / std::fmax(static_cast<double>(emax), 1e-20);
  // Applied per axis, so with three live axes 1.15 gives about 1.52 times as many cells.
  l *= s;
  uint64_t* out[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    if (e[a] == 0) {
      *out[a] = 1;
      continue;
    }
    const double c = std::ceil(e[a] * l);
    *out[a] = c < 1 ? 1 : static_cast<uint64_t>(c);
  }
}

// Interleaves ten bits per axis, x lowest, so that points close in code tend to be close in space.
// Cells (3, 0, 1) give 1 + 4 + 8 = 13.
uint32_t Morton_code_in_box(const float p[3], const float b[6]) {
  uint32_t q[3];
  for (int a = 0; a < 3; ++a) {
    const float ext = b[3 + a] - b[a];
    // A flat axis gives every point the same value and so does not affect the order.
    float t = 0.5f;
    if (ext > 1e-20f) {
      t = (p[a] - b[a]) / ext;
      // The negated test also turns NaN into 0, keeping the cast to an integer defined.
      if (!(t > 0)) t = 0;
      if (t > 1) t = 1;
    }
    q[a] = static_cast<uint32_t>(t * 1023) & 1023;
  }
  uint32_t code = 0;
  for (int i = 0; i < 10; ++i)
    for (int a = 0; a < 3; ++a) code |= ((q[a] >> i) & 1u) << (3 * i + a);
  return code;
}

// Sorts sites and grid points along the same Morton curve and pairs them by rank, which stands in
// for a nearest-point search. If memory runs out it returns with the sites unmoved and reports
// nothing, as the sites are usable without it.
void FractureSites_relax(const Bvh* tree, int32_t closed, float factor, const float bounds[6], float* sites,
                         uint64_t first, uint64_t end) {
  const uint64_t n = end - first;
  if (!(factor > 0) || end < first + 2) return;
  uint64_t g[3];
  SiteGrid_dims(bounds, n, 1.15f, &g[0], &g[1], &g[2]);
  const uint64_t total = g[0] * g[1] * g[2];
  HeapScope scope;
  float* grid = scope.alloc_array<float>(3 * total);
  // Used first for the grid and later for the moved sites, so it is sized for the larger of the
  // two.
  uint8_t* flags = scope.alloc_array<uint8_t>(total > n ? total : n);
  if (!grid || !flags) return;
  uint64_t w = 0;
  for (uint64_t k = 0; k < g[2]; ++k)
    for (uint64_t j = 0; j < g[1]; ++j)
      for (uint64_t i = 0; i < g[0]; ++i) {
        const uint64_t idx[3] = {i, j, k};
        for (int a = 0; a < 3; ++a)
          grid[3 * w + a] =
              bounds[a] + static_cast<float>((idx[a] + 0.5) / static_cast<double>(g[a])) * (bounds[3 + a] - bounds[a]);
        ++w;
      }
  uint64_t m = total;
  if (closed) {
    FractureSites_inside_flags(tree, grid, total, flags);
    m = 0;
    for (uint64_t i = 0; i < total; ++i)
      if (flags[i]) {
        // Packs the inside points to the front in place. This works because m cannot pass i, so no
        // unread point is overwritten.
        for (int a = 0; a < 3; ++a) grid[3 * m + a] = grid[3 * i + a];
        ++m;
      }
  }
  if (m == 0) return;
  MortonKey* sk = scope.alloc_array<MortonKey>(n);
  MortonKey* gk = scope.alloc_array<MortonKey>(m);
  float* moved = scope.alloc_array<float>(3 * n);
  if (!sk || !gk || !moved) return;
  // The stored index counts from first, which is why first is added back when sites are read.
  for (uint64_t i = 0; i < n; ++i) sk[i] = {Morton_code_in_box(sites + 3 * (first + i), bounds), i};
  for (uint64_t i = 0; i < m; ++i) gk[i] = {Morton_code_in_box(grid + 3 * i, bounds), i};
  std::qsort(sk, n, sizeof(MortonKey), MortonKey_compare);
  std::qsort(gk, m, sizeof(MortonKey), MortonKey_compare);
  for (uint64_t r = 0; r < n; ++r) {
    // Spreads the ranks evenly over the grid points. With n = 4 and m = 10 the picks are 1, 3, 6
    // and 8; with fewer grid points than sites, several sites share one.
    uint64_t gi = static_cast<uint64_t>(std::floor((r + 0.5) * static_cast<double>(m) / static_cast<double>(n)));
    if (gi > m - 1) gi = m - 1;
    const float* site = sites + 3 * (first + sk[r].index);
    const float* target = grid + 3 * gk[gi].index;
    float* o = moved + 3 * sk[r].index;
    for (int a = 0; a < 3; ++a) o[a] = site[a] + (target[a] - site[a]) * factor;
  }
  if (closed) FractureSites_inside_flags(tree, moved, n, flags);
  // A site whose new position falls outside a closed shell keeps its old one. That is why the
  // results were gathered in moved first.
  for (uint64_t i = 0; i < n; ++i)
    if (!closed || flags[i])
      for (int a = 0; a < 3; ++a) sites[3 * (first + i) + a] = moved[3 * i + a];
}

// Places the guided share first and fills up to n with uniform sites, which also cover what the
// guides failed to place. On success the list can be null with a count of zero; on failure it is
// freed here and the outputs stay empty.
int FractureSites_generate(const Bvh* tree, int32_t closed, const float bounds[6], const FractureGuideItem* guides,
                           uint64_t guide_count, uint32_t n, uint64_t seed, float regularity, float** sites_out,
                           uint64_t* count_out) {
  *sites_out = nullptr;
  *count_out = 0;
  if (n == 0) return 1;
  uint64_t state = seed, attempts = 0, count = 0, capacity = 0;
  float* list = nullptr;
  uint64_t first_uniform = 0;
  if (guide_count) {
    float D = 1, sum = 0;
    for (uint64_t g = 0; g < guide_count; ++g) {
      D = std::fmax(D, guides[g].density);
      sum += std::fmax(guides[g].density - 1.0f, 0.0f);
    }
    // The highest density sets the guided share: density 4 with n = 100 gives 75 sites. Densities
    // of 1 or less give none.
    const float ng_f = std::floor((1.0f - 1.0f / D) * static_cast<float>(n) + 0.5f);
    const uint64_t ng = static_cast<uint64_t>(ng_f) < n ? static_cast<uint64_t>(ng_f) : n;
    for (uint64_t g = 0; g < guide_count && count < ng; ++g) {
      const uint64_t remaining = ng - count;
      // Shares follow density above 1, and the last guide takes whatever remains. Densities 4 and
      // 2 split 75 sites into 56 and 19.
      uint64_t share = remaining;
      if (g + 1 < guide_count)
        share = static_cast<uint64_t>(std::floor(std::fmax(guides[g].density - 1.0f, 0.0f) *
                                                     static_cast<float>(ng) / std::fmax(sum, 1e-20f) +
                                                 0.5f));
      if (!FractureSites_sample(tree, closed, bounds, count + (share < remaining ? share : remaining), &guides[g],
                                &state, &attempts, (uint64_t{n} + 1) * 4096, &list, &count, &capacity)) {
        Heap_free(list);
        return 0;
      }
    }
    // Sites before this index sit near guides and are left out of the relaxation, which would pull
    // them away.
    first_uniform = count;
  }
  // The attempt counter is not reset, but this limit is twice the guides' limit, so at least half
  // of it is left for uniform sites.
  if (!FractureSites_sample(tree, closed, bounds, n, nullptr, &state, &attempts, (uint64_t{n} + 1) * 8192, &list,
                            &count, &capacity)) {
    Heap_free(list);
    return 0;
  }
  if (list) FractureSites_relax(tree, closed, regularity, bounds, list, first_uniform, count);
  *sites_out = list;
  *count_out = count;
  return 1;
}

double FractureSites_spacing(const float* sites, uint32_t n, double fallback) {
  if (n <= 1) return fallback;
  VectorArray pts;
  VectorArray_init(&pts);
  KdTree tree;
  KdTree_init(&tree);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  // Memory failures give -1 rather than the fallback, so the caller does
  // not carry on with a spacing the sites never had.
  double result = -1.0;
  if (to_vectors(sites, n, &pts)) {
    KdTree_build(&tree, &pts, 16);
    if (!KdTree_is_empty(&tree)) {
      // Two neighbours are requested because each site is in the tree and normally finds itself.
      KdTree_k_nearest_each(&tree, &pts, 2, nullptr, 1, &nb);
      if (nb.indices.count == 2ull * n && nb.distances.count == 2ull * n) {
        result = fallback;
        double sum = 0;
        uint64_t counted = 0;
        for (uint32_t i = 0; i < n; ++i)
          for (int j = 0; j < 2; ++j) {
            const int32_t k = nb.indices.data[2 * i + j];
            // Skips the site itself and takes the first other neighbour. One at distance zero ends
            // the search for that site but is not counted, so duplicates do not pull the mean
            // down.
            if (k < 0 || static_cast<uint32_t>(k) == i || static_cast<uint32_t>(k) >= n) continue;
            const float d = nb.distances.data[2 * i + j];
            if (d > 0) {
              sum += d;
              ++counted;
            }
            break;
          }
        if (counted) result = sum / static_cast<double>(counted) / 0.554;
      }
    }
  }
  KdNeighbors_free(&nb);
  KdTree_free(&tree);
  VectorArray_free(&pts);
  return result;
}

void FractureSites_weights(uint64_t n, const float* d2, uint64_t seed, float variation, double* out) {
  // Zeros are written before the early return, so with no variation all cells are divided by plain
  // distance.
  for (uint64_t i = 0; i < n; ++i) out[i] = 0;
  if (n <= 1 || variation <= 1e-8f) return;
  double sum = 0;
  uint64_t counted = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (d2[i] > 1e-20f && d2[i] < 3.402823466e38f) {
      sum += d2[i];
      ++counted;
    }
  const double b = counted ? sum / static_cast<double>(counted) : 1.0;
  // Variation 0 gives x = 1 and variation 1 gives 0.05, so x stays positive for the division
  // below.
  const float x = 1.0f - std::fmin(std::fmax(variation, 0.0f), 1.0f) * 0.95f;
  uint64_t state = seed ^ kFractureStreamWeights;
  for (uint64_t k = 0; k < n; ++k) {
    const float U = Fracture_draw_unit(&state);
    // Spreads weights evenly on a logarithmic scale from 2bx up to 2b. With b = 1 and x = 0.05,
    // draws of 0, 0.5 and nearly 1 give 0.1, about 0.45 and nearly 2.
    out[k] = 2 * b * x * std::pow(1.0f / x, U);
  }
}

}  // namespace brim
