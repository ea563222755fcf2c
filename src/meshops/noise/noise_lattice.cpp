// Lattice tables for the cubic value and cellular kinds on large calls:
// every lattice value an octave and channel can need, hashed once before
// the point loop instead of 64 or 27 times per point.
#include <cmath>

#include "meshops/noise/noise_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Precomputes lattice hashes into per-slot tables and reads them back for eight points at a time.
// Noise_build_lattice decides whether tables pay off, sizes one per octave and channel from the
// scaled bounds, and fills them row by row through FillRows. Noise_lattice_lookup8 then turns each
// lane's cell into an index and falls back to the direct basis when a lane leaves the table. Build
// has to finish before lookups start, and Noise_free_lattice ends the tables' life, so no lookup
// may follow it.
constexpr uint64_t kMinPoints = 131072;
constexpr uint64_t kBudget = 4194304;        // values per call (16 MiB)
constexpr uint64_t kParallelValues = 524288;  // fill on the pool from here
constexpr uint64_t kRowGrain = 32;

inline uint64_t Cells(const NoiseLatticeSlot& s) {
  return static_cast<uint64_t>(s.size[0]) * static_cast<uint64_t>(s.size[1]) * static_cast<uint64_t>(s.size[2]);
}

// Fills rows [first, end) of one slot; row r is (iy, iz) = (r mod size_y,
// r div size_y).
void FillRows(NoiseLatticeSlot& slot, uint64_t first, uint64_t end) {
  // The slot keeps its seed without the kind constant because the lookup's fallback passes that
  // same seed to Noise_basis8; the constant is folded in here only for the fill.
  const uint32_t folded = slot.seed ^ kNoiseKindSeedXor[slot.kind];
  const __m256i fold = _mm256_set1_epi32(static_cast<int32_t>(folded));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const uint64_t grid = Cells(slot);
  float* v = slot.values.data;
  for (uint64_t r = first; r < end; ++r) {
    // With size_y = 5, row 12 is iy = 2, iz = 2. The lookup's flat index relies on this same
    // order.
    const int32_t iy = static_cast<int32_t>(r % static_cast<uint64_t>(slot.size[1]));
    const int32_t iz = static_cast<int32_t>(r / static_cast<uint64_t>(slot.size[1]));
    const __m256i j = _mm256_set1_epi32(slot.origin[1] + iy);
    const __m256i k = _mm256_set1_epi32(slot.origin[2] + iz);
    float* row = v + r * static_cast<uint64_t>(slot.size[0]);
    // Stores write eight floats at a time; size[0] is a multiple of 8, so the last one ends
    // exactly at the row's end and cannot touch a row another worker fills.
    for (int32_t ix = 0; ix < slot.size[0]; ix += 8) {
      const __m256i i = _mm256_add_epi32(_mm256_set1_epi32(slot.origin[0] + ix), lane);
      const __m256i key = _mm256_xor_si256(Noise_lattice_hash8(i, j, k), fold);
      if (slot.kind == 1) {
        const __m256 u = Noise_unit8(Noise_mix8(key));
        // Stretches u to 2u - 1, so 0.25 becomes -0.5.
        _mm256_storeu_ps(row + ix, _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), u), _mm256_set1_ps(1.0f)));
      } else {
        // The feature point's offsets inside its cell, one grid per axis.
        const uint32_t axis[3] = {0x68BC21EBu, 0x02E5BE93u, 0xA24BAED4u};
        for (int a = 0; a < 3; ++a) {
          const __m256i sub = _mm256_xor_si256(key, _mm256_set1_epi32(static_cast<int32_t>(axis[a])));
          // The three grids lie one behind another, a whole grid apart; the lookup reads them at
          // v, v + grid and v + 2 * grid.
          _mm256_storeu_ps(row + a * grid + ix, Noise_unit8(Noise_mix8(sub)));
        }
      }
    }
  }
}

}  // namespace

uint64_t Noise_build_lattice(NoiseDisplaceSettings& s, const VectorArray* target) {
  const uint64_t moving = s.selection ? s.selection_count : s.count;
  // A warp or per-point sizes would move domain points out of the box computed from the bounds,
  // and octaves beyond the slots have nowhere to go. Only points that will move count towards the
  // minimum, so a small selection on a large mesh builds nothing.
  if ((s.kind != 1 && s.kind != 4) || s.warp_on || s.sizes || s.octaves > kNoiseSlotOctaves || moving < kMinPoints)
    return 0;
  if (Os_env_is_set("BRIM_NOISE_NO_LATTICE")) return 0;
  Vec3 lo, hi;
  VectorArray_bounds(target, &lo, &hi);
  float bmin[3] = {lo.x * s.inverse_scale[0], lo.y * s.inverse_scale[1], lo.z * s.inverse_scale[2]};
  float bmax[3] = {hi.x * s.inverse_scale[0], hi.y * s.inverse_scale[1], hi.z * s.inverse_scale[2]};
  Noise_drop_axis(s.drop_axis, &bmin[0], &bmin[1], &bmin[2]);
  Noise_drop_axis(s.drop_axis, &bmax[0], &bmax[1], &bmax[2]);
  uint64_t remaining = kBudget;
  const int channels = s.along_normals ? 1 : 3;
  float f = s.frequency;
  for (int32_t k = 0; k < s.octaves; ++k, f *= 2.0f) {
    for (int j = 0; j < channels; ++j) {
      // Three slots per octave: octave 2, channel 1 is slot 7. Along normals only the first of
      // each three is used.
      NoiseLatticeSlot& slot = s.slots[3 * k + j];
      // The corners of the box the points' domain coordinates fill, with
      // the same roundings a point goes through (shift, then frequency).
      float cmin[3], cmax[3];
      bool usable = true;
      for (int a = 0; a < 3; ++a) {
        const float shift = !s.along_normals && a == j ? kNoiseChannelShift[j] : 0.0f;
        cmin[a] = (bmin[a] + shift) * f;
        cmax[a] = (bmax[a] + shift) * f;
        // Rejects NaN and infinity, and keeps the floor values well inside int32_t for the casts
        // below.
        usable = usable && std::isfinite(cmin[a]) && std::isfinite(cmax[a]) && std::fabs(cmin[a]) <= 1e7f &&
                 std::fabs(cmax[a]) <= 1e7f;
      }
      if (!usable) continue;
      int32_t origin[3], size[3];
      // One cell of margin below and two above, as the cubic kind reads that far. For cmin 2.3 and
      // cmax 5.7 the origin is 1; y and z get 7 cells (1 to 7), and x gets 14 rounded down to 8 (1
      // to 8). The 10 is the same 3 plus 7, so the rounding never cuts off a needed cell.
      for (int a = 0; a < 3; ++a) origin[a] = static_cast<int32_t>(std::floor(cmin[a])) - 1;
      size[0] = (static_cast<int32_t>(std::floor(cmax[0])) - origin[0] + 10) & ~7;
      size[1] = static_cast<int32_t>(std::floor(cmax[1])) - origin[1] + 3;
      size[2] = static_cast<int32_t>(std::floor(cmax[2])) - origin[2] + 3;
      if (size[0] <= 0 || size[1] <= 0 || size[2] <= 0) continue;
      // Factor by factor, so the product cannot overflow.
      const uint64_t sx = static_cast<uint64_t>(size[0]), sy = static_cast<uint64_t>(size[1]),
                     sz = static_cast<uint64_t>(size[2]);
      if (sx > remaining || sy > remaining / sx || sz > remaining / (sx * sy)) continue;
      const uint64_t cells = sx * sy * sz;
      const uint64_t values = s.kind == 4 ? 3 * cells : cells;
      // The budget counts three values per cell for kind 4. The second test skips sparse tables:
      // with 131072 moving points, anything above 262144 cells is left to direct hashing.
      if (values > remaining || cells > 2 * moving) continue;
      PodArray_init(AsPod(&slot.values));
      // A refused allocation costs only this slot: the budget is not charged and later slots are
      // still tried.
      if (!PodArray_resize(AsPod(&slot.values), values)) {
        PodArray_free(AsPod(&slot.values));
        continue;
      }
      remaining -= values;
      for (int a = 0; a < 3; ++a) {
        slot.origin[a] = origin[a];
        slot.size[a] = size[a];
      }
      // Uses the channel offset that Noise_channel adds, plus the octave's step; unsigned
      // arithmetic wraps modulo 2^32.
      slot.seed = s.seed + kNoiseChannelSeed[j] - static_cast<uint32_t>(k) * kNoiseOctaveSeedStep;
      slot.kind = s.kind;
      s.lattice_built = 1;
    }
  }
  if (!s.lattice_built) return 0;
  // One row numbering over all filled slots, in slot order.
  uint64_t row_start[kNoiseSlotCount + 1];
  uint64_t total_rows = 0, total_values = 0;
  for (int n = 0; n < kNoiseSlotCount; ++n) {
    row_start[n] = total_rows;
    if (s.slots[n].values.count == 0) continue;
    total_rows += static_cast<uint64_t>(s.slots[n].size[1]) * static_cast<uint64_t>(s.slots[n].size[2]);
    total_values += s.slots[n].values.count;
  }
  row_start[kNoiseSlotCount] = total_rows;
  // Cuts a range of global rows into each slot's own rows. If three slots have 20, 0 and 12 rows,
  // the starts are 0, 20, 20 and 32, and the range [16, 24) fills rows 16 to 19 of the first and 0
  // to 3 of the third. Ranges that do not overlap write separate rows, so no locking is needed.
  auto fill = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (int n = 0; n < kNoiseSlotCount; ++n) {
      const uint64_t a = row_start[n], b = row_start[n + 1];
      if (b <= lo || a >= hi || s.slots[n].values.count == 0) continue;
      FillRows(s.slots[n], (lo > a ? lo : a) - a, (hi < b ? hi : b) - a);
    }
  };
  if (total_values >= kParallelValues)
    Parallel_for(0, total_rows, kRowGrain, fill);
  else
    fill(0, 0, total_rows);
  return total_values;
}

void Noise_free_lattice(NoiseDisplaceSettings& s) {
  for (NoiseLatticeSlot& slot : s.slots) PodArray_free(AsPod(&slot.values));
  s.lattice_built = 0;
  s.lattice = nullptr;
}

// Expects a slot already filled for kind 1 or 4; any other kind would be read as three cellular
// grids.
__m256 Noise_lattice_lookup8(const NoiseLatticeSlot& slot, __m256 x, __m256 y, __m256 z) {
  const NoiseCell8 cell = Noise_cell8(x, y, z);
  const __m256i lx = _mm256_sub_epi32(cell.i, _mm256_set1_epi32(slot.origin[0]));
  const __m256i ly = _mm256_sub_epi32(cell.j, _mm256_set1_epi32(slot.origin[1]));
  const __m256i lz = _mm256_sub_epi32(cell.k, _mm256_set1_epi32(slot.origin[2]));
  // Every lane needs cells from one below to two above its own.
  __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), lx),
                                _mm256_cmpgt_epi32(lx, _mm256_set1_epi32(slot.size[0] - 3)));
  out = _mm256_or_si256(out, _mm256_cmpgt_epi32(_mm256_set1_epi32(1), ly));
  out = _mm256_or_si256(out, _mm256_cmpgt_epi32(ly, _mm256_set1_epi32(slot.size[1] - 3)));
  out = _mm256_or_si256(out, _mm256_cmpgt_epi32(_mm256_set1_epi32(1), lz));
  out = _mm256_or_si256(out, _mm256_cmpgt_epi32(lz, _mm256_set1_epi32(slot.size[2] - 3)));
  // A single lane outside sends all eight to the direct basis. That changes the cost but not the
  // values, since the table holds the same hashes.
  if (!_mm256_testz_si256(out, out)) return Noise_basis8(slot.kind, slot.seed, x, y, z);
  const int32_t sx = slot.size[0], sxy = slot.size[0] * slot.size[1];
  // Index (lz * size_y + ly) * size_x + lx. In an 8 by 7 table, lx = 4, ly = 4, lz = 2 gives 18 *
  // 8 + 4 = 148. The value budget keeps this within 32 bits.
  const __m256i flat = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(lz, _mm256_set1_epi32(slot.size[1])), ly),
                         _mm256_set1_epi32(sx)),
      lx);
  // An all-zero permutation copies lane 0 into every lane, so one comparison tells whether all
  // lanes share a cell.
  const __m256i first = _mm256_permutevar8x32_epi32(flat, _mm256_setzero_si256());
  const bool shared = _mm256_movemask_epi8(_mm256_cmpeq_epi32(flat, first)) == -1;
  const int32_t base = _mm256_cvtsi256_si32(flat);
  const float* v = slot.values.data;
  // Value at offset `off` from each lane's cell, read once when all lanes
  // share the cell.
  auto at = [&](const float* grid, int32_t off) {
    if (shared) return _mm256_set1_ps(grid[base + off]);
    return _mm256_i32gather_ps(grid, _mm256_add_epi32(flat, _mm256_set1_epi32(off)), 4);
  };
  // The 4 x 4 x 4 neighbourhood starts one cell below, so the lane's own cell lands in p[21].
  if (slot.kind == 1) {
    __m256 p[64];
    for (int dz = 0; dz < 4; ++dz)
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) p[dx + 4 * dy + 16 * dz] = at(v, (dz - 1) * sxy + (dy - 1) * sx + (dx - 1));
    return Noise_cubic_values8(p, cell);
  }
  const uint64_t grid = Cells(slot);
  __m256 ux[27], uy[27], uz[27];
  for (int d = -1; d <= 1; ++d)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a) {
        // Offsets run from -1 to 1 on each axis; the lane's own cell is entry 13.
        const int n = (a + 1) + 3 * (b + 1) + 9 * (d + 1);
        const int32_t off = d * sxy + b * sx + a;
        ux[n] = at(v, off);
        uy[n] = at(v + grid, off);
        uz[n] = at(v + 2 * grid, off);
      }
  return Noise_cellular_features8(ux, uy, uz, cell);
}

}  // namespace brim
