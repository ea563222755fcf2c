// Write-out: blocks by key, samples inside a block by the Hilbert index of
// their cell, so that output neighbours tend to be spatial neighbours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/sampler/mps/mps_internal.h"

namespace brim {

namespace {

constexpr uint64_t kWriteGrain = 64;
// Running numbers of a block's samples (two lists of at most 65,535) fit in
// the low 17 bits of a sort key, the Hilbert index of the cell above them.
constexpr uint32_t kRunningBits = 17;

// The Hilbert index of a cell, from the curve's transpose form: the axes
// are transformed in place, Gray-coded, then their bits interleaved.
uint32_t HilbertIndex(uint32_t level, uint32_t x, uint32_t y, uint32_t z) {
  uint32_t v[3] = {x, y, z};
  const uint32_t top = 1u << (level - 1);
  for (uint32_t q = top; q > 1; q >>= 1) {
    const uint32_t p = q - 1;
    for (int i = 0; i < 3; ++i) {
      if (v[i] & q) {
        v[0] ^= p;
      } else {
        const uint32_t t = (v[0] ^ v[i]) & p;
        v[0] ^= t;
        v[i] ^= t;
      }
    }
  }
  v[1] ^= v[0];
  v[2] ^= v[1];
  uint32_t t = 0;
  for (uint32_t q = top; q > 1; q >>= 1)
    if (v[2] & q) t ^= q - 1;
  for (uint32_t& c : v) c ^= t;
  uint32_t index = 0;
  for (int b = static_cast<int>(level) - 1; b >= 0; --b)
    index = (index << 3) | (((v[0] >> b) & 1) << 2) | (((v[1] >> b) & 1) << 1) | ((v[2] >> b) & 1);
  return index;
}

inline const MpsSample& SampleAt(const MpsBlock& b, uint32_t n) {
  return n < b.round[0].count ? b.round[0].samples[n] : b.round[1].samples[n - b.round[0].count];
}

// Ascending sort into tmp: bucket by 8 bits from `shift` (the high Hilbert
// bits), then insertion sort, which only meets short disorder.
void SortKeys(uint32_t* keys, uint32_t* tmp, uint32_t n, uint32_t shift) {
  uint32_t counts[257] = {};
  for (uint32_t i = 0; i < n; ++i) ++counts[((keys[i] >> shift) & 255) + 1];
  for (int d = 0; d < 256; ++d) counts[d + 1] += counts[d];
  for (uint32_t i = 0; i < n; ++i) tmp[counts[(keys[i] >> shift) & 255]++] = keys[i];
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t k = tmp[i];
    uint32_t j = i;
    for (; j > 0 && tmp[j - 1] > k; --j) tmp[j] = tmp[j - 1];
    tmp[j] = k;
  }
}

// Writes blocks [lo, hi), sorting each block's samples on the worker's
// scratch; without scratch a block keeps its acceptance order.
void Mps_write_body(MpsState* s, const MpsOutput* out, uint32_t worker, uint64_t lo, uint64_t hi) {
  MpsWorkspace* ws = s->workspaces && worker < s->workspaces->count() ? &(*s->workspaces)[worker] : nullptr;
  const uint32_t level = s->level, b = s->block_side;
  for (uint64_t bi = lo; bi < hi; ++bi) {
    const MpsBlock& blk = s->blocks[bi];
    uint32_t count = 0;
    for (uint32_t j = 0; j < s->rounds; ++j) count += blk.round[j].count;
    const uint32_t base = static_cast<uint32_t>(s->sample_offsets[bi]);
    const bool hilbert =
        count > 1 && ws && s->hilbert && s->hilbert_level == level &&
        Mps_grow(reinterpret_cast<void**>(&ws->scratch), &ws->scratch_capacity, uint64_t{2} * count, sizeof(uint32_t));
    if (!hilbert) {
      for (uint32_t n = 0; n < count; ++n) Mps_write_sample(out, base + n, SampleAt(blk, n));
      continue;
    }
    const int64_t first[3] = {int64_t{Mps_key_x(blk.key)} * b, int64_t{Mps_key_y(blk.key)} * b,
                              int64_t{Mps_key_z(blk.key)} * b};
    uint32_t* keys = ws->scratch;
    for (uint32_t n = 0; n < count; ++n) {
      const MpsSample& r = SampleAt(blk, n);
      const float p[3] = {r.x, r.y, r.z};
      uint32_t c[3];
      for (uint32_t a = 0; a < 3; ++a)
        c[a] = static_cast<uint32_t>(std::clamp<int64_t>(Mps_cell_of(s, p[a], a) - first[a], 0, b - 1));
      const uint32_t h = s->hilbert[(c[0] << (2 * level)) | (c[1] << level) | c[2]];
      keys[n] = (h << kRunningBits) | n;
    }
    const uint32_t shift = std::max<uint32_t>(kRunningBits, 3 * level + 9);
    SortKeys(keys, keys + count, count, shift);
    const uint32_t* sorted = keys + count;
    for (uint32_t n = 0; n < count; ++n)
      Mps_write_sample(out, base + n, SampleAt(blk, sorted[n] & ((1u << kRunningBits) - 1)));
  }
}

}  // namespace

int Mps_hilbert_table(MpsState* s) {
  const uint32_t level = s->level;
  if (s->hilbert && s->hilbert_level == level) return 1;
  Heap_free(s->hilbert);
  s->hilbert = nullptr;
  s->hilbert_level = 0;
  const uint32_t side = 1u << level;
  uint16_t* table = static_cast<uint16_t*>(Heap_alloc(sizeof(uint16_t) * side * side * side));
  if (!table) return 0;
  for (uint32_t x = 0; x < side; ++x)
    for (uint32_t y = 0; y < side; ++y)
      for (uint32_t z = 0; z < side; ++z)
        table[(x << (2 * level)) | (y << level) | z] = static_cast<uint16_t>(HilbertIndex(level, x, y, z));
  s->hilbert = table;
  s->hilbert_level = level;
  return 1;
}

void Mps_write_sample(const MpsOutput* out, uint32_t i, const MpsSample& r) {
  out->x[i] = r.x;
  out->y[i] = r.y;
  out->z[i] = r.z;
  if (out->triangles) out->triangles[i] = static_cast<int32_t>(r.triangle);
  if (out->indices) out->indices[i] = i;
  if (!out->nx) return;
  uint64_t slot[3];
  for (uint32_t k = 0; k < 3; ++k) {
    slot[k] = uint64_t{r.triangle} * 3 + k;
    if (out->corner_indices) slot[k] = out->corner_indices[slot[k]];
  }
  const float b2 = 1.0f - r.b0 - r.b1;
  float n[3];
  const float* src[3] = {out->source_nx, out->source_ny, out->source_nz};
  for (int a = 0; a < 3; ++a) n[a] = r.b0 * src[a][slot[0]] + r.b1 * src[a][slot[1]] + b2 * src[a][slot[2]];
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len > 1e-12f)
    for (float& v : n) v /= len;
  out->nx[i] = n[0];
  out->ny[i] = n[1];
  out->nz[i] = n[2];
}

void Mps_write(MpsState* s, const MpsOutput* out) {
  if (!s || !out || s->total == 0 || !out->x || !out->y || !out->z) return;
  if (out->nx && (!out->ny || !out->nz || !out->source_nx || !out->source_ny || !out->source_nz)) return;
  Parallel_for(0, s->block_count, kWriteGrain,
               [&](uint32_t worker, uint64_t lo, uint64_t hi) { Mps_write_body(s, out, worker, lo, hi); });
}

}  // namespace brim
