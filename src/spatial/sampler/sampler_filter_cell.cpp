// Filtering points of different sizes: kept points a, b stay
// (r_a + r_b) x (1 + s) apart. Radii are grouped into geometric levels, each
// with a grid a little coarser than two of its radii, so a search only
// looks at the neighbouring cells. Big levels settle first; within a level
// the eight parity classes run one after another, each across the pool,
// since same-class cells are out of each other's reach and bigger levels
// no longer change. A cell's candidates go by falling rank; the retain set
// is accepted before anything else.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

namespace {

constexpr uint32_t kMaxLevels = 16;
// Two below 2^20: coordinates fit 20 bits and the field never reads all ones, so even a key on
// level 15 differs from the empty marker ~0.
constexpr uint32_t kMaxCoord = 1048574;
// A budget shared by the dense grids of all levels, counted in list heads of four bytes.
constexpr uint64_t kMaxDense = 1500000;
constexpr uint64_t kCandidateGrain = 8192;
constexpr uint64_t kSortGrain = 256;
constexpr uint64_t kResolveGrain = 512;
constexpr uint64_t kSkippedGrain = 16384;
constexpr uint64_t kGroupChunk = 16384;
// Has three uses: a candidate on a skipped level, a cell absent from the table, and a table slot
// without a cell number.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

struct Level {
  float radius;      // R_l
  float inv_cell;    // 1 / C_l
  // Highest cell coordinate, not a count: the axis has dims + 1 cells.
  uint32_t dims[3];  // D_l per axis
  int64_t dense;     // offset of its dense grid, -1 for the sparse table
  bool skipped;
};

struct Levels {
  uint32_t count;
  float s;  // spacing adjustment
  float min[3];
  Level level[kMaxLevels];
  float sep[kMaxLevels][kMaxLevels];  // S_lm in level-m cells
  // False when the prefilter radius already covers the pair's spacing.
  bool test[kMaxLevels][kMaxLevels];
};

inline uint64_t CellKey(uint64_t x, uint64_t y, uint64_t z, uint64_t level) {
  return x | y << 20 | z << 40 | level << 60;
}
inline uint64_t TableHash(uint64_t key) { return Hash_fold(key ^ kHashK1, key ^ kHashK2); }

// Clamps to dim itself, as dims holds the last coordinate. NaN and negative values go to 0.
inline uint32_t Coord(float p, float min, float inv, uint32_t dim) {
  const float v = (p - min) * inv;
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(dim)) return dim;
  return static_cast<uint32_t>(v);
}

bool IsWeighted(int32_t mode) {
  return mode == kPoissonVertexWeights || mode == kPoissonMeshDensity || mode == kPoissonProximity;
}

struct CellFilter {
  PoissonSamplerContext* ctx;
  PoissonFilterWork* w;
  Levels lv;
  uint64_t n;
  bool processed[kMaxLevels];
  // Levels holding an accepted sample; a search skips the others. A sample
  // that matters to a search was accepted before its class began.
  std::atomic<bool> occupied[kMaxLevels];

  // Slot of a cell key, or kNoSlot. CellFilter_table keeps at least two thirds of the slots empty,
  // so the probe ends.
  uint32_t Find(uint64_t key) const {
    const uint64_t mask = w->table_slots - 1;
    uint64_t s = TableHash(key) & mask;
    for (;;) {
      const uint64_t k = w->table_keys[s];
      if (k == key) return static_cast<uint32_t>(s);
      if (k == ~0ull) return kNoSlot;
      s = (s + 1) & mask;
    }
  }

  // Reference to a cell's list head, x running fastest. Valid for levels with dense >= 0.
  uint32_t& DenseHead(const Level& L, uint32_t x, uint32_t y, uint32_t z) const {
    const uint64_t dx = uint64_t{L.dims[0]} + 1, dy = uint64_t{L.dims[1]} + 1;
    return w->dense[static_cast<uint64_t>(L.dense) + (z * dy + y) * dx + x];
  }

  // Marks i kept and links it into its cell's list.
  void Accept(uint64_t i) {
    const uint32_t slot = w->cand_slots[i];
    w->keep[i] = 1;
    // A candidate on a skipped level has no cell, so the keep flag is all that is recorded.
    if (slot == kNoSlot) return;
    occupied[w->levels[i]].store(true, std::memory_order_relaxed);
    // Pushes the candidate onto the front of its list. Indices are stored plus one, so that 0 ends
    // a list and cleared memory means empty. Plain writes suffice during the resolve, as one
    // worker handles a cell.
    w->cand_next[i] = w->table_heads[slot];
    w->table_heads[slot] = static_cast<uint32_t>(i + 1);
    const Level& L = lv.level[w->levels[i]];
    if (L.dense >= 0) {
      // The dense grid holds a copy of the list head, placed by taking the cell coordinates back
      // out of the key; searches on such a level then need no hash lookup.
      const uint64_t key = w->table_keys[slot];
      const uint64_t m20 = (uint64_t{1} << 20) - 1;
      DenseHead(L, key & m20, (key >> 20) & m20, (key >> 40) & m20) = static_cast<uint32_t>(i + 1);
    }
  }

  // True when an accepted sample on the candidate's level or a larger one is too close. Smaller
  // levels are not looked at: they settle later and run this test themselves.
  bool Conflicts(uint64_t i) const {
    const float* p = w->records + i * 4;
    const uint32_t l = w->levels[i];
    const float rp = p[3];
    const float grow = 1.0f + lv.s;
    for (uint32_t m = l; m < lv.count; ++m) {
      if (!lv.test[l][m] || (m != l && !processed[m]) || !occupied[m].load(std::memory_order_relaxed)) continue;
      const Level& L = lv.level[m];
      const float S = lv.sep[l][m];
      uint32_t lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        const float v = (p[k] - lv.min[k]) * L.inv_cell;
        const float a = v - S, b = v + S;
        // The window covers v - S to v + S, clamped to 0..dims just as Coord clamps, so a sample
        // stored in a border cell is still found. The comparisons come before the casts, since a
        // negative float has no unsigned value. Within one level S is just under 1: v = 5.5 gives
        // cells 4 to 6.
        lo[k] = a > 0.0f ? (a < static_cast<float>(L.dims[k]) ? static_cast<uint32_t>(a) : L.dims[k]) : 0;
        hi[k] = b > 0.0f ? (b < static_cast<float>(L.dims[k]) ? static_cast<uint32_t>(b) : L.dims[k]) : 0;
      }
      for (uint32_t cz = lo[2]; cz <= hi[2]; ++cz) {
        for (uint32_t cy = lo[1]; cy <= hi[1]; ++cy) {
          for (uint32_t cx = lo[0]; cx <= hi[0]; ++cx) {
            uint32_t head;
            if (L.dense >= 0) {
              head = DenseHead(L, cx, cy, cz);
            } else {
              const uint32_t slot = Find(CellKey(cx, cy, cz, m));
              head = slot == kNoSlot ? 0 : w->table_heads[slot];
            }
            for (uint32_t a = head; a; a = w->cand_next[a - 1]) {
              const float* q = w->records + uint64_t{a - 1} * 4;
              const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
              // The real radii decide, not those of the levels: with radii 1 and 2 and s = 0.1 the
              // limit is 3.3, compared as 10.89 without a square root.
              const float lim = (rp + q[3]) * grow;
              if (dy * dy + dx * dx + dz * dz < lim * lim) return true;
            }
          }
        }
      }
    }
    return false;
  }
};

// Smallest positive and largest value of 2 x radii[i] x scale.
void SizeRange(const float* radii, uint64_t n, float scale, float* lo, float* hi) {
  float b = INFINITY, c = -INFINITY;
  for (uint64_t i = 0; i < n; ++i) {
    const float s = 2.0f * radii[i] * scale;
    // Zero, negative and NaN sizes do not count towards the minimum; with no positive size it
    // stays infinite and CellFilter_sizes replaces it.
    if (s > 0.0f) b = std::fmin(b, s);
    c = std::fmax(c, s);
  }
  *lo = b;
  *hi = c;
}

bool Fail(PoissonSamples* result) {
  PoissonSamples_free(result);
  return false;
}

// What the stages of one filtering call share: the hot record the resolve
// reads, the input and options, and what each stage hands to the next.
struct CellRun {
  CellFilter f{};
  const PoissonSamples* input;
  const PoissonSamplerOptions* options;
  float prefilter_radius;
  float radius_scale;
  bool weighted;
  float b;  // smallest size
  float q;  // largest over smallest size
  const float* px;
  const float* py;
  const float* pz;
  uint64_t counted;      // candidates on levels that are not skipped
  uint64_t dense_total;  // cells of the direct-indexed grids
  const uint32_t* ids;   // dart or output ids covering the candidates, or null
  uint64_t cells;
  // Start of each (level, class) bucket in cell_order, with one more entry so that bucket b ends
  // at group[b + 1].
  uint64_t group[kMaxLevels * 8 + 1];
};

bool CellFilter_input_valid(const PoissonSamples* input, uint64_t n, bool weighted) {
  const VectorArray& pos = input->positions;
  const VectorArray& rec = input->normals;
  // The limit on n leaves room for index + 1 in the cell lists and keeps 0xFFFFFFFF free as a
  // marker.
  if (pos.x.count < n || pos.y.count < n || pos.z.count < n || !pos.x.data || !pos.y.data || !pos.z.data ||
      rec.x.count < n || !rec.x.data || !rec.y.data || !rec.z.data || n > 0xFFFFFFFEull) {
    return false;
  }
  return !(weighted && (input->radii.count < n || !input->radii.data));
}

// The size range [b, c], its level count and the spacing adjustment: from
// the size options, or from the candidates' radii when weighted.
void CellFilter_sizes(CellRun& r) {
  const PoissonSamplerOptions* options = r.options;
  const bool weighted = r.weighted;
  Levels& lv = r.f.lv;
  const float sv = options->size_variation;
  float b, c;
  uint32_t L;
  if (!weighted) {
    if (sv >= 0.0f) {
      // Rounded to 1 to 8 levels: sv = 0 gives 1, 0.5 gives 5, 1 gives 8.
      L = static_cast<uint32_t>(std::fmin(1.0f, sv) * 7.0f + 0.5f) + 1;
    } else {
      L = options->size_levels;
    }
    b = options->size_min;
    c = options->size_max;
    if (sv >= 0.0f) {
      // Two samples of the smallest size, with the offset added, then need just the prefilter
      // radius: radius 1.1 and offset 0.1 give b = 1. The 0.05 floor matches the -0.95 limit on
      // lv.s below.
      b = r.prefilter_radius / std::fmax(0.05f, 1.0f + options->spacing_offset);
      c = b * std::pow(8.0f, std::fmin(1.0f, sv));
    }
  } else {
    SizeRange(r.input->radii.data, r.f.n, r.radius_scale, &b, &c);
    L = 1;
  }
  if (L == 0) L = 1;
  if (L > kMaxLevels) L = kMaxLevels;
  // Negated comparisons, so that NaN also takes the default; an infinite minimum from SizeRange
  // ends here too.
  if (!(b > 1e-8f) || !Poisson_finite(b)) b = 0.1f;
  if (!(c > 1e-8f) || !Poisson_finite(c)) c = b;
  if (b > c) std::swap(b, c);
  const float q = c / b;
  // The lower limit keeps 1 + s at about 0.05 or more, so spacings stay positive.
  lv.s = std::fmax(-0.95f, weighted || sv >= 0.0f ? options->spacing_offset : options->size_spacing_offset);
  // Weighted runs replace the placeholder 1: enough levels that neighbouring radii differ by at
  // most a factor of two, until the cap of eight. A ratio of 5 gives ceil(2.32) + 1 = 4.
  if (weighted)
    L = q > 1.000001f ? std::min<uint32_t>(8, static_cast<uint32_t>(std::ceil(std::log(q) / std::log(2.0f))) + 1) : 1;
  lv.count = L;
  r.b = b;
  r.q = q;
}

// Each level's radius, cell and grid over the sampling bounds, and which
// level pairs still need a distance test.
void CellFilter_levels(CellRun& r, const float* bounds) {
  Levels& lv = r.f.lv;
  const uint32_t L = lv.count;
  const float b = r.b, q = r.q;
  const bool empty = bounds[0] > bounds[3] || bounds[1] > bounds[4] || bounds[2] > bounds[5];
  float extent[3];
  for (int k = 0; k < 3; ++k) {
    lv.min[k] = empty ? 0.0f : bounds[k];
    extent[k] = empty ? 0.0f : bounds[k + 3] - bounds[k];
  }
  const float grow = 1.0f + lv.s;
  for (uint32_t l = 0; l < L; ++l) {
    Level& lev = lv.level[l];
    // Sizes grow geometrically from b to b * q: b = 1, q = 4 and three levels give 1, 2, 4. A
    // single level is handled apart, as L - 1 would be a zero divisor.
    const float zl =
        L == 1 ? b : static_cast<float>(std::pow(static_cast<double>(q), static_cast<double>(l) / (L - 1))) * b;
    lev.radius = zl / 2.0f;
    // Slightly wider than the spacing of two samples with the level's radius, so the same-level
    // reach stays below one cell. The parity classes rely on that.
    const float cell = zl * grow * 1.000001f;
    lev.inv_cell = cell > 1e-12f ? 1.0f / cell : 1.0f;
    for (int k = 0; k < 3; ++k) {
      const float d = extent[k] * lev.inv_cell;
      // The last coordinate is capped so that it fits the key; points beyond it share the border
      // cell.
      lev.dims[k] = d > 0.0f ? (d < static_cast<float>(kMaxCoord) ? static_cast<uint32_t>(d) : kMaxCoord) : 0;
    }
    lev.dense = -1;
  }
  for (uint32_t l = 0; l < L; ++l) {
    for (uint32_t m = 0; m < L; ++m) {
      const float sep = (lv.level[l].radius + lv.level[m].radius) * grow;
      lv.sep[l][m] = sep * lv.level[m].inv_cell;
      // Compares with the spacing the candidates are taken to have already: with prefilter radius
      // 1, two radii of 0.5 and s = 0 need 1 and are not tested.
      lv.test[l][m] = r.prefilter_radius < sep;
    }
    // Skipped means no tests inside the level; its candidates are still checked against larger
    // levels.
    lv.level[l].skipped = !lv.test[l][l];
  }
  PoissonSamplerProfile_mark("cells: levels");
}

// Direct-indexed grids go to the coarse levels first, while the budget
// lasts; then the per-candidate blocks.
bool CellFilter_reserve(CellRun& r) {
  Levels& lv = r.f.lv;
  PoissonFilterWork* w = r.f.w;
  const uint64_t n = r.f.n;
  uint64_t dense_total = 0;
  for (uint32_t l = lv.count; l-- > 0;) {
    Level& lev = lv.level[l];
    if (lev.skipped) continue;
    const uint64_t cells = (uint64_t{lev.dims[0]} + 1) * (uint64_t{lev.dims[1]} + 1) * (uint64_t{lev.dims[2]} + 1);
    // A level whose grid does not fit stays at dense = -1 and is served by the sparse table.
    if (cells <= kMaxDense && dense_total + cells <= kMaxDense) {
      lev.dense = static_cast<int64_t>(dense_total);
      dense_total += cells;
    }
  }
  if (!Heap_reserve_doubling(&w->records, &w->records_capacity, n * 4) ||
      !Heap_reserve_doubling(&w->levels, &w->levels_capacity, n) ||
      !Heap_reserve_doubling(&w->cand_slots, &w->cand_slots_capacity, n) ||
      !Heap_reserve_doubling(&w->cand_priority, &w->cand_priority_capacity, n) ||
      !Heap_reserve_doubling(&w->cand_next, &w->cand_next_capacity, n) ||
      !Heap_reserve_doubling(&w->cand_cell, &w->cand_cell_capacity, n) ||
      !Heap_reserve_doubling(&w->cell_members, &w->cell_members_capacity, n) ||
      !Heap_reserve_doubling(&w->keep, &w->keep_capacity, n) ||
      !Heap_reserve_doubling(&w->dense, &w->dense_capacity, dense_total + 1)) {
    return false;
  }
  if (dense_total) std::memset(w->dense, 0, dense_total * sizeof(uint32_t));
  r.dense_total = dense_total;
  return true;
}

// Each candidate's level and radius: by its own radius when weighted, else
// drawn from its position's hash under the size bias.
void CellFilter_candidates(CellRun& run) {
  PoissonFilterWork* w = run.f.w;
  const Levels& lv = run.f.lv;
  const uint32_t L = lv.count;
  const bool weighted = run.weighted;
  const float radius_scale = run.radius_scale;
  const float* px = run.px;
  const float* py = run.py;
  const float* pz = run.pz;
  const float* radii = weighted ? run.input->radii.data : nullptr;
  const uint32_t seed = run.options->seed;
  const float bias = std::clamp(run.options->size_bias, 0.0f, 1.0f);
  // Runs from 4 at bias 0 to 0.25 at bias 1; NaN counts as 0. A power above 1 pushes u towards 0
  // and so to small levels, one below 1 towards large ones.
  const float exponent = 4.0f - 3.75f * (bias == bias ? bias : 0.0f);
  std::atomic<uint64_t> counted{0};
  auto candidates = [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint64_t local = 0;
    for (uint64_t i = lo; i < hi; ++i) {
      uint32_t level;
      float r;
      if (weighted) {
        r = radii[i] * radius_scale;
        // Binary search for the first level whose radius is at least r, so the level's radius
        // bounds the candidate's and the search window is wide enough. With radii 0.5, 1, 2 a
        // candidate of 0.7 goes to level 1; one above them all goes to the last.
        uint32_t a = 0, e = L - 1;
        while (a < e) {
          const uint32_t mid = (a + e) / 2;
          if (lv.level[mid].radius >= r) {
            e = mid;
          } else {
            a = mid + 1;
          }
        }
        level = a;
      } else {
        const uint32_t h = Poisson_point_hash(px[i], py[i], pz[i], seed);
        // The top 24 bits over 2^24 give u in [0, 1), exact in a float.
        const float u = static_cast<float>(Hash_fold(h, kHashK1) >> 40) * (1.0f / 16777216.0f);
        // For u = 0.5 and four levels, exponent 4 gives t = 0.25 and level 0, exponent 0.25 gives
        // t = 3.36 and level 3.
        const float t = std::pow(u, exponent) * static_cast<float>(L);
        level = t < static_cast<float>(L - 1) ? static_cast<uint32_t>(t) : L - 1;
        r = lv.level[level].radius;
      }
      float* rec4 = w->records + i * 4;
      rec4[0] = px[i];
      rec4[1] = py[i];
      rec4[2] = pz[i];
      rec4[3] = r;
      w->levels[i] = static_cast<uint8_t>(level);
      w->keep[i] = 0;
      w->cand_next[i] = 0;
      if (!lv.level[level].skipped) ++local;
    }
    // One atomic addition per chunk instead of one per candidate; the total sizes the cell table.
    counted.fetch_add(local, std::memory_order_relaxed);
  };
  Parallel_for(0, run.f.n, kCandidateGrain, candidates);
  run.counted = counted.load();
}

// Sparse table of occupied cells, claimed with compare-and-swap.
bool CellFilter_table(CellRun& r) {
  PoissonFilterWork* w = r.f.w;
  const Levels& lv = r.f.lv;
  // Grows to at least three slots per counted candidate, so the table is at most a third full:
  // 1000 candidates need 3064 and get 4096.
  uint64_t slots = 1024;
  while (slots < 3 * r.counted + 64) slots *= 2;
  // Reallocated when too small, and also when more than four times too large, to give memory back.
  // The old arrays go first and the fields are cleared, so a failed allocation leaves null
  // pointers and a capacity of 0.
  if (w->table_capacity < slots || w->table_capacity > 4 * slots) {
    Heap_free(w->table_keys);
    Heap_free(w->table_heads);
    Heap_free(w->table_cells);
    w->table_keys = nullptr;
    w->table_heads = w->table_cells = nullptr;
    w->table_capacity = 0;
    HeapScope scope;
    uint64_t* keys = scope.alloc_array<uint64_t>(slots);
    uint32_t* heads = scope.alloc_array<uint32_t>(slots);
    uint32_t* cells = scope.alloc_array<uint32_t>(slots);
    if (!keys || !heads || !cells) return false;
    w->table_keys = scope.keep(keys);
    w->table_heads = scope.keep(heads);
    w->table_cells = scope.keep(cells);
    w->table_capacity = slots;
  }
  w->table_slots = slots;
  std::memset(w->table_keys, 0xFF, slots * sizeof(uint64_t));
  std::memset(w->table_cells, 0xFF, slots * sizeof(uint32_t));
  std::memset(w->table_heads, 0, slots * sizeof(uint32_t));
  auto insert = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t l = w->levels[i];
      const Level& lev = lv.level[l];
      if (lev.skipped) {
        w->cand_slots[i] = kNoSlot;
        continue;
      }
      const float* p = w->records + i * 4;
      const uint64_t key =
          CellKey(Coord(p[0], lv.min[0], lev.inv_cell, lev.dims[0]), Coord(p[1], lv.min[1], lev.inv_cell, lev.dims[1]),
                  Coord(p[2], lv.min[2], lev.inv_cell, lev.dims[2]), l);
      uint64_t s = TableHash(key) & (slots - 1);
      for (;;) {
        uint64_t seen = __atomic_load_n(&w->table_keys[s], __ATOMIC_ACQUIRE);
        if (seen == key) break;
        if (seen == ~0ull) {
          // A failed exchange loads the slot's current key into seen. If another worker has just
          // stored the same cell, its slot is shared; with a different key the probe moves on.
          if (__atomic_compare_exchange_n(&w->table_keys[s], &seen, key, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            break;
          if (seen == key) break;
        }
        s = (s + 1) & (slots - 1);
      }
      w->cand_slots[i] = static_cast<uint32_t>(s);
    }
  };
  Parallel_for(0, r.f.n, kCandidateGrain, insert);
  PoissonSamplerProfile_mark("cells: allocate/levels");
  return true;
}

// Priorities: the darts' own when ids cover the candidates, else the
// position hash.
void CellFilter_priorities(CellRun& r) {
  PoissonSamplerContext* ctx = r.f.ctx;
  PoissonFilterWork* w = r.f.w;
  const uint64_t n = r.f.n;
  const float* px = r.px;
  const float* py = r.py;
  const float* pz = r.pz;
  const uint32_t seed = r.options->seed;
  const uint32_t* ids = nullptr;
  // Ids are used if their count equals n exactly, because they are matched to candidates by index.
  // Dart ids come before output ids.
  if (ctx->dart_ids && ctx->dart_count == n) {
    ids = ctx->dart_ids;
  } else if (ctx->output_ids && ctx->output_id_count == n) {
    ids = ctx->output_ids;
  }
  auto priorities = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (w->cand_slots[i] == kNoSlot) continue;
      w->cand_priority[i] =
          ids ? PoissonSamplerContext_dart_priority(ctx, ids[i], seed) : Poisson_point_hash(px[i], py[i], pz[i], seed);
    }
  };
  Parallel_for(0, n, kCandidateGrain, priorities);
  r.ids = ids;
}

// Number the cells as their first candidate appears; sort each cell's
// candidates by rank, falling, the higher index first on ties.
bool CellFilter_sort_cells(CellRun& r) {
  PoissonFilterWork* w = r.f.w;
  const uint64_t n = r.f.n;
  uint64_t cells = 0;
  // Slot positions depend on which worker came first; numbering the cells in candidate order
  // removes that dependence from what follows.
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t s = w->cand_slots[i];
    if (s == kNoSlot) continue;
    if (w->table_cells[s] == kNoSlot) w->table_cells[s] = static_cast<uint32_t>(cells++);
    w->cand_cell[i] = w->table_cells[s];
  }
  if (!Heap_reserve_doubling(&w->cell_offsets, &w->cell_offsets_capacity, cells + 2) ||
      !Heap_reserve_doubling(&w->cell_slot_of, &w->cell_slot_of_capacity, cells + 1) ||
      !Heap_reserve_doubling(&w->cell_order, &w->cell_order_capacity, cells + 1)) {
    return false;
  }
  uint32_t* offsets = w->cell_offsets;
  std::memset(offsets, 0, (cells + 2) * sizeof(uint32_t));
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t s = w->cand_slots[i];
    if (s == kNoSlot) continue;
    // Counts sit two places ahead, so that after the sum offsets[k + 1] is the start of cell k
    // and, once the fill has advanced it, the end. Sizes 2 and 3 give 0, 0, 2, 5 after the sum and
    // 0, 2, 5, 5 after the fill.
    ++offsets[w->cand_cell[i] + 2];
    w->cell_slot_of[w->cand_cell[i]] = s;
  }
  for (uint64_t k = 2; k < cells + 2; ++k) offsets[k] += offsets[k - 1];
  for (uint64_t i = 0; i < n; ++i) {
    if (w->cand_slots[i] != kNoSlot) w->cell_members[offsets[w->cand_cell[i] + 1]++] = static_cast<uint32_t>(i);
  }
  const uint32_t* prio = w->cand_priority;
  auto sort_cells = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) {
      // The index settles ties, so no two candidates compare equal and the order is fully
      // determined.
      std::sort(w->cell_members + offsets[k], w->cell_members + offsets[k + 1],
                [&](uint32_t a, uint32_t b2) { return prio[a] != prio[b2] ? prio[a] > prio[b2] : a > b2; });
    }
  };
  Parallel_for(0, cells, kSortGrain, sort_cells);
  r.cells = cells;
  return true;
}

// Regroup by (level, parity class), keeping the order of first candidates.
bool CellFilter_group_cells(CellRun& r) {
  PoissonFilterWork* w = r.f.w;
  uint64_t* group = r.group;
  auto group_of = [&](uint64_t cell) {
    // The key holds the level in its top four bits, and the lowest bit of each coordinate gives
    // the class. Cell (3, 4, 5) on level 2 goes to bucket 2 * 8 + 5 = 21.
    const uint64_t key = w->table_keys[w->cell_slot_of[cell]];
    const uint64_t cls = (key & 1) | ((key >> 20) & 1) << 1 | ((key >> 40) & 1) << 2;
    return (key >> 60) * 8 + cls;
  };
  const int grouped = Parallel_bucket_scan_write(
      r.cells, kGroupChunk, kMaxLevels * 8, group,
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t k = lo; k < hi; ++k) ++row[group_of(k)];
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
        for (uint64_t k = lo; k < hi; ++k) w->cell_order[row[group_of(k)]++] = static_cast<uint32_t>(k);
      });
  if (!grouped) return false;
  PoissonSamplerProfile_mark("cells: sparse binning");
  return true;
}

// Samples the previous result kept are accepted without a test.
void CellFilter_accept_retained(CellRun& r) {
  CellFilter& f = r.f;
  PoissonSamplerContext* ctx = f.ctx;
  PoissonFilterWork* w = f.w;
  const uint32_t* ids = r.ids;
  // Needs ids to recognise a candidate. Runs serially, as two retained samples may share a cell
  // and Accept links without locking.
  if (ctx->retain_count > 0 && ids) {
    for (uint64_t i = 0; i < f.n; ++i) {
      if (!PoissonSamplerContext_retain_contains(ctx, ids[i])) continue;
      f.Accept(i);
      if (w->cand_slots[i] != kNoSlot) f.processed[w->levels[i]] = true;
    }
  }
}

// Resolve, from the largest level down.
void CellFilter_resolve(CellRun& r) {
  CellFilter& f = r.f;
  PoissonFilterWork* w = f.w;
  const Levels& lv = f.lv;
  const uint32_t L = lv.count;
  const uint64_t n = f.n;
  const uint64_t* group = r.group;
  const uint32_t* offsets = w->cell_offsets;
  bool any_skipped = false;
  // Larger levels go first, because Conflicts searches them for the smaller ones and needs them
  // settled.
  for (uint32_t l = L; l-- > 0;) {
    if (lv.level[l].skipped) {
      any_skipped = true;
      continue;
    }
    // Two cells of one class are at least two apart along some axis, and a same-level search
    // reaches one cell, so workers do not read the lists others change. The next class needs the
    // finished lists of this one.
    for (uint32_t cls = 0; cls < 8; ++cls) {
      const uint64_t first = group[l * 8 + cls], last = group[l * 8 + cls + 1];
      auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t k = first + lo; k < first + hi; ++k) {
          const uint32_t cell = w->cell_order[k];
          for (uint32_t j = offsets[cell]; j < offsets[cell + 1]; ++j) {
            const uint32_t i = w->cell_members[j];
            // Retained samples are already linked; a second Accept would push them onto the list
            // again.
            if (!w->keep[i] && !f.Conflicts(i)) f.Accept(i);
          }
        }
      };
      Parallel_for(0, last - first, kResolveGrain, body);
    }
    f.processed[l] = true;
  }
  if (any_skipped) {
    // Skipped levels never test each other, so their candidates decide
    // independently against the final larger levels.
    auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        // Sets the flag without linking: the lists stay unchanged during this pass, so the order
        // of the candidates does not matter.
        if (lv.level[w->levels[i]].skipped && !w->keep[i] && !f.Conflicts(i)) w->keep[i] = 1;
      }
    };
    Parallel_for(0, n, kSkippedGrain, body);
  }
  PoissonSamplerProfile_mark("cells: resolve");
}

// Compact in candidate order, cut to the budget, and write the output with
// the ids that cover the candidates (none: no output ids). Returns 0 with
// the result freed, or with the writer's own result when it fails.
int CellFilter_write(CellRun& r, PoissonSamples* result) {
  PoissonSamplerContext* ctx = r.f.ctx;
  PoissonFilterWork* w = r.f.w;
  const uint64_t n = r.f.n;
  const PoissonSamplerOptions* options = r.options;
  const float* px = r.px;
  const float* py = r.py;
  const float* pz = r.pz;
  const uint32_t* ids = r.ids;
  if (!Heap_reserve_doubling(&w->selection, &w->selection_capacity, n + 1)) return Fail(result);
  uint64_t count = Poisson_kept_indices(w->keep, n, w->selection);
  PoissonSamplerProfile_mark("cells: compact");
  const uint32_t budget = options->max_points;
  if (budget != 0 && count > budget) {
    PoissonSampler_hash_order(w->selection, count, px, py, pz, options->seed, 1);
    count = budget;
  }

  uint32_t* saved_dart_ids = ctx->dart_ids;
  const bool no_ids = ids == nullptr;
  // Without ids covering the candidates the writer must not see the dart ids. The pointer is put
  // back before ok is looked at, so a failed write restores it too.
  if (no_ids) ctx->dart_ids = nullptr;
  const int ok = PoissonSampler_write_output(ctx, w->selection, count, px, py, pz, &r.input->normals, nullptr, 1.0f,
                                             0.0f, result, 0, kPoissonNormalsMesh, ids);
  if (no_ids) ctx->dart_ids = saved_dart_ids;
  if (!ok) return 0;
  if (options->return_radius) {
    if (!PodArray_resize(AsPod(&result->radii), count)) return Fail(result);
    // Read after the budget cut, so entry i belongs to the i-th selected candidate.
    for (uint64_t i = 0; i < count; ++i) result->radii.data[i] = w->records[uint64_t{w->selection[i]} * 4 + 3];
  }
  result->method = r.weighted ? kPoissonMethodWeighted : kPoissonMethodSizes;
  result->grid_cells_x = r.input->grid_cells_x;
  result->grid_cells_y = r.input->grid_cells_y;
  result->grid_cells_z = r.input->grid_cells_z;
  PoissonSamplerProfile_mark("cells: output");
  return 1;
}

}  // namespace

int PoissonSampler_cell_filter(PoissonSamplerContext* ctx, const PoissonSamples* input,
                               const PoissonSamplerOptions* options, float prefilter_radius, float radius_scale,
                               PoissonSamples* result) {
  if (!result) return 0;
  if (!ctx || !input || !options || input == result) return Fail(result);
  const uint64_t n = input->count;
  // No candidates counts as success, and the result is left as it came.
  if (n == 0) return 1;
  const bool weighted = IsWeighted(options->mode);
  if (!CellFilter_input_valid(input, n, weighted)) return Fail(result);
  PoissonFilterWork* w = PoissonSamplerContext_filter_work(ctx);
  if (!w) return Fail(result);

  CellRun r{};
  r.f.ctx = ctx;
  r.f.w = w;
  r.f.n = n;
  r.input = input;
  r.options = options;
  r.prefilter_radius = prefilter_radius;
  r.radius_scale = radius_scale;
  r.weighted = weighted;
  r.px = input->positions.x.data;
  r.py = input->positions.y.data;
  r.pz = input->positions.z.data;
  // The order matters: sizes set the levels, levels the grids, and the candidate count the size of
  // the table. Priorities need the slots from the table, sorting needs the priorities, and
  // retained samples go in before the others compete.
  CellFilter_sizes(r);
  CellFilter_levels(r, ctx->bounds);
  if (!CellFilter_reserve(r)) return Fail(result);
  CellFilter_candidates(r);
  if (!CellFilter_table(r)) return Fail(result);
  CellFilter_priorities(r);
  if (!CellFilter_sort_cells(r) || !CellFilter_group_cells(r)) return Fail(result);
  CellFilter_accept_retained(r);
  CellFilter_resolve(r);
  return CellFilter_write(r, result);
}

}  // namespace brim
