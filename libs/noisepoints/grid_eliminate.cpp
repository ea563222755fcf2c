// Grid elimination in phase groups: a grid of cells about r wide over the
// box, at most one sample per cell, and no two samples of neighbouring
// cells closer than r. Cells split into 27 groups by their coordinates
// modulo 3; no two cells of a group are neighbours, so a group is decided
// in parallel, and the groups run in a fixed order, which keeps the result
// independent of the worker count.
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "noisepoints_internal.h"
#include "parallel_patterns/parallel_patterns.h"

namespace noisepoints {

namespace {

// Cells per axis stay at or below 2^21, so a 64-bit key never wraps. Only a
// box more than two million radii long on an axis meets the cap; its cells
// then grow past r, which keeps the spacing and costs density.
constexpr int64_t kMaxCellsPerAxis = int64_t{1} << 21;
constexpr uint32_t kAccepted = 0x80000000u;
constexpr uint32_t kPositionMask = 0x7FFFFFFFu;

// Keys of neighbouring cells differ in their low bits only: mix them
// before the map's power-of-two buckets see them.
struct KeyHash {
  size_t operator()(uint64_t k) const noexcept {
    k ^= k >> 30;
    k *= 0xBF58476D1CE4E5B9ull;
    k ^= k >> 27;
    k *= 0x94D049BB133111EBull;
    k ^= k >> 31;
    return static_cast<size_t>(k);
  }
};
using CellMap = tsl::ordered_map<uint64_t, uint32_t, KeyHash, std::equal_to<uint64_t>,
                                 std::allocator<std::pair<uint64_t, uint32_t>>,
                                 std::vector<std::pair<uint64_t, uint32_t>>>;

// Truncation toward zero as the hardware does it: out of range or not a
// number gives the most negative integer.
int32_t truncate_to_int(float v) {
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

struct Cells {
  CellMap map;                                  // key -> cell number, ascending key
  std::vector<uint64_t> key;                    // per cell
  std::vector<uint32_t> first;                  // per cell, and one past the last
  std::unique_ptr<std::atomic<uint32_t>[]> state;  // per cell: position, accepted bit
  std::vector<uint32_t> group[27];              // cell numbers per phase group
};

void build_cells(const Grid& g, const CellDartVector& sorted, uint64_t valid, Cells& cells) {
  // The cells first (a cell starts where the key changes), so the map is
  // sized for the cells rather than the darts.
  for (uint64_t s = 0; s < valid; ++s) {
    if (s != 0 && sorted[s].key == sorted[s - 1].key) continue;
    cells.key.push_back(sorted[s].key);
    cells.first.push_back(static_cast<uint32_t>(s));
  }
  cells.first.push_back(static_cast<uint32_t>(valid));
  const uint32_t count = static_cast<uint32_t>(cells.key.size());
  std::vector<uint8_t> group(count);
  const uint64_t nx = static_cast<uint64_t>(g.n[0]), ny = static_cast<uint64_t>(g.n[1]);
  brim::pp::parallel_for(uint32_t{0}, count, [&](uint32_t c) {
    const uint64_t k = cells.key[c];
    const uint64_t ix = k % nx, iy = (k / nx) % ny, iz = k / (nx * ny);
    group[c] = static_cast<uint8_t>(ix % 3 + 3 * (iy % 3) + 9 * (iz % 3));
  });
  cells.map.max_load_factor(0.8f);
  cells.map.reserve(count);
  for (auto& list : cells.group) list.reserve(count / 27 + 16);
  for (uint32_t c = 0; c < count; ++c) {
    cells.map.insert({cells.key[c], c});
    cells.group[group[c]].push_back(c);
  }
  cells.state.reset(new std::atomic<uint32_t>[count]);
  for (uint32_t c = 0; c < count; ++c) cells.state[c].store(cells.first[c], std::memory_order_relaxed);
}

// Every trial offers each undecided cell its next dart, group by group.
// pos holds the darts' positions in sorted order: position s is the dart
// at sorted position s, so neighbouring cells read neighbouring memory.
void run_trials(const Grid& g, float r, const Vec3fVector& pos, float max_trials, Cells& cells) {
  // Each neighbour row holds the keys R - 1, R, R + 1 of one (dy, dz); in
  // the ascending cell list those that exist sit side by side, so one map
  // look-up finds the row and the rest is a short walk. Keys wrap exactly
  // as K + dx + nx (dy + ny dz) would.
  int64_t rows[8];
  int o = 0;
  for (int64_t dz = -1; dz <= 1; ++dz)
    for (int64_t dy = -1; dy <= 1; ++dy)
      if (dy || dz) rows[o++] = g.n[0] * (dy + g.n[1] * dz);
  const float r2 = r * r;
  const CellMap& map = cells.map;
  const uint64_t* key = cells.key.data();
  const uint32_t count = static_cast<uint32_t>(cells.key.size());
  std::atomic<uint32_t>* state = cells.state.get();

  for (uint32_t t = 0; max_trials > static_cast<float>(t); ++t) {
    std::atomic<bool> offered{false};
    for (auto& list : cells.group) {
      brim::pp::parallel_for(size_t{0}, list.size(), [&](size_t li) {
        const uint32_t cell = list[li];
        const uint32_t st = state[cell].load(std::memory_order_relaxed);
        if (st & kAccepted) return;
        const uint64_t c = static_cast<uint64_t>(st) + t;
        if (c >= cells.first[cell + 1]) return;
        if (!offered.load(std::memory_order_relaxed)) offered.store(true, std::memory_order_relaxed);
        const Vec3f& P = pos[c];
        const auto conflicts = [&](uint32_t other) {
          const uint32_t ns = state[other].load(std::memory_order_relaxed);
          if (!(ns & kAccepted)) return false;
          const Vec3f& Q = pos[ns & kPositionMask];
          const float dx = P[0] - Q[0], dy = P[1] - Q[1], dz = P[2] - Q[2];
          return r2 > dy * dy + dz * dz + dx * dx;
        };
        const uint64_t K = key[cell];
        // The cell's own row: its list neighbours, when their keys are K -+ 1.
        if (cell > 0 && key[cell - 1] == K - 1 && conflicts(cell - 1)) return;
        if (cell + 1 < count && key[cell + 1] == K + 1 && conflicts(cell + 1)) return;
        for (const int64_t row : rows) {
          const uint64_t R = K + static_cast<uint64_t>(row);
          auto it = map.find(R - 1);
          if (it == map.end()) it = map.find(R);
          if (it == map.end()) it = map.find(R + 1);
          if (it == map.end()) continue;
          for (uint32_t n = it->second; n < count && key[n] - (R - 1) <= 2; ++n)
            if (conflicts(n)) return;
        }
        state[cell].store(static_cast<uint32_t>(c) | kAccepted, std::memory_order_relaxed);
      });
    }
    if (!offered.load()) break;
    // Cells that are decided or out of darts drop out of later trials.
    for (auto& list : cells.group) {
      std::erase_if(list, [&](uint32_t cell) {
        const uint32_t st = state[cell].load(std::memory_order_relaxed);
        return (st & kAccepted) || static_cast<uint64_t>(st) + t + 1 >= cells.first[cell + 1];
      });
    }
  }
}

template <bool kWeighted>
void eliminate(float r, CellDartVector& cells_in, FinalSamples& out, const Box& box, float max_trials,
               bool return_radius) {
  const Grid g = Grid_setup(box, r);
  const uint64_t n = cells_in.size();
  brim::pp::parallel_for(uint64_t{0}, n, [&](uint64_t i) {
    CellDart& cd = cells_in[i];
    if (kWeighted && cd.key == kRejected) return;
    cd.key = Grid_key(g, out.positions[cd.dart]);
  });
  brim::pp::parallel_buffered_sort(cells_in.begin(), cells_in.end(), [](const CellDart& a, const CellDart& b) {
    return a.key < b.key || (a.key == b.key && a.dart < b.dart);
  });
  uint64_t valid = n;
  if (kWeighted)
    while (valid > 0 && cells_in[valid - 1].key == kRejected) --valid;

  Cells cells;
  build_cells(g, cells_in, valid, cells);
  {
    Vec3fVector sorted_pos;
    sorted_pos.resize(valid);
    brim::pp::parallel_for(uint64_t{0}, valid, [&](uint64_t i) { sorted_pos[i] = out.positions[cells_in[i].dart]; });
    run_trials(g, r, sorted_pos, max_trials, cells);
  }

  std::vector<uint32_t> picked;
  picked.reserve(static_cast<size_t>(static_cast<double>(cells.key.size()) / 1.5));
  for (size_t c = 0; c < cells.key.size(); ++c) {
    const uint32_t st = cells.state[c].load(std::memory_order_relaxed);
    if (st & kAccepted) picked.push_back(cells_in[st & kPositionMask].dart);
  }
  const uint64_t m = picked.size();
  Vec3fVector positions, normals;
  FloatVector radii;
  positions.resize(m);
  normals.resize(m);
  if (kWeighted) radii.resize(m);
  brim::pp::parallel_for(uint64_t{0}, m, [&](uint64_t j) {
    const uint32_t d = picked[j];
    positions[j] = out.positions[d];
    const Vec3f& nv = out.normals[d];
    const float len2 = nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2];
    if (len2 > 0.0f) {
      const float len = std::sqrt(len2);
      normals[j] = Vec3f(nv[0] / len, nv[1] / len, nv[2] / len);
    } else {
      normals[j] = nv;
    }
    if (kWeighted) radii[j] = out.radii[d] * r;
  });
  if (!kWeighted && return_radius) radii.resize(m, r);
  out.positions = std::move(positions);
  out.normals = std::move(normals);
  out.radii = std::move(radii);
  if (kWeighted) radius_eliminate(out, r);
}

}  // namespace

Grid Grid_setup(const Box& box, float r) {
  Grid g;
  for (int a = 0; a < 3; ++a) {
    const float e = box.max[a] - box.min[a];
    // Half-way quotients go to the even count (the default rounding mode).
    const float q = std::nearbyint(e / r);
    int64_t n = 1;
    if (q >= static_cast<float>(kMaxCellsPerAxis)) {
      n = kMaxCellsPerAxis;
    } else if (q >= 1.0f) {
      n = static_cast<int64_t>(q);
    }
    g.n[a] = n;
    g.origin[a] = box.min[a];
    g.inv_size[a] = 1.0f / (e / static_cast<float>(n));
  }
  return g;
}

uint64_t Grid_key(const Grid& g, const Vec3f& p) {
  int64_t j[3];
  for (int a = 0; a < 3; ++a) {
    int64_t v = truncate_to_int((p[a] - g.origin[a]) * g.inv_size[a]);
    if (v > g.n[a] - 1) v = g.n[a] - 1;
    if (v < 0) v = 0;
    j[a] = v;
  }
  return static_cast<uint64_t>(j[0] + g.n[0] * (j[1] + g.n[1] * j[2]));
}

void grid_eliminate(float r, CellDartVector& cells, FinalSamples& out, const Box& box, float max_trials,
                    bool return_radius) {
  eliminate<false>(r, cells, out, box, max_trials, return_radius);
}

void grid_eliminate_weighted(float r, CellDartVector& cells, FinalSamples& out, const Box& box, float max_trials,
                             bool return_radius) {
  eliminate<true>(r, cells, out, box, max_trials, return_radius);
}

}  // namespace noisepoints
