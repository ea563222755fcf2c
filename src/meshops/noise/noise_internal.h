// The displacement's per-call record and the kernels behind Noise_apply;
// only this folder includes it.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "meshops/noise/noise.h"
#include "runtime/math/noise.h"

namespace brim {

// Tables cover at most this many octaves; deeper octaves hash directly.
constexpr int32_t kNoiseSlotOctaves = 16;
constexpr int kNoiseSlotCount = 3 * kNoiseSlotOctaves;

// Channel seed offsets (x or the normal channel, y, z) and domain offsets.
constexpr uint32_t kNoiseChannelSeed[3] = {0x1234u, 0x2345u, 0x3456u};
constexpr float kNoiseChannelShift[3] = {19.19f, 47.77f, 73.73f};

// Lattice values of one octave and channel: a table over the cells the
// call's points can reach (kinds 1 and 4), or a one-cell memo of corner
// values (kinds 0, 2 and 3, in a chunk's private copy). Either holds the
// exact values the basis would hash, so it changes costs, never results.
struct NoiseLatticeSlot {
  FloatArray values;    // kind 1: size_x * size_y * size_z values; kind 4: three such grids (unit x, y, z)
  int32_t origin[3];    // lattice coordinates of the table's first cell
  int32_t size[3];      // cells along x (a multiple of 8), y, z
  uint32_t seed;        // octave and channel seed, before the kind constant
  int32_t kind;
  int32_t memo_cell[3];
  uint32_t memo_values[8];  // corner values (float bits) or gradient indices, corner dx + 2 dy + 4 dz
  uint32_t memo_seed;       // the seed with the kind constant folded in
  int32_t memo_state;       // -1 off for the rest of the chunk, 0 empty, 1 valid
  int32_t memo_misses;      // blocks in a row whose lanes spread over several cells
};

struct NoiseDisplaceSettings {
  int32_t kind;
  uint32_t seed;
  uint32_t warp_seed[3];
  float frequency;
  float amplitude;
  float inverse_scale[3];
  float limit;
  float softness;
  uint32_t threshold_mode;
  uint32_t shaping_on;
  int32_t octaves;
  float warp;
  uint32_t warp_on;
  int32_t drop_axis;
  uint32_t along_normals;
  uint64_t count;
  float* positions[3];
  const float* normals[3];
  const float* weights;
  const float* sizes;
  const uint32_t* selection;
  uint64_t selection_count;
  NoiseLatticeSlot slots[kNoiseSlotCount];
  uint32_t lattice_built;
  NoiseLatticeSlot* lattice;  // slots when lattice_built (or a private copy's memos), else null
};

// ---- one point at a time (the reference)
Vec3 Noise_domain(const NoiseDisplaceSettings& s, float x, float y, float z);
float Noise_shape(const NoiseDisplaceSettings& s, float v);
float Noise_channel(const NoiseDisplaceSettings& s, uint32_t seed_offset, Vec3 q, Vec3 shift);
void Noise_displace_point(const NoiseDisplaceSettings& s, uint64_t i);
void Noise_displace_points(const NoiseDisplaceSettings& s, uint64_t start, uint64_t end);

// ---- eight points at a time (kinds with lanes); equal to the reference
// lane by lane.
void Noise_displace_block8(NoiseDisplaceSettings& s, uint64_t first, uint32_t n);
void Noise_displace_gather8(NoiseDisplaceSettings& s, const uint32_t index[8]);
// One octave of the basis, read from the slot's lattice table or memo if
// the slot has one, computed otherwise.
__m256 Noise_basis8_slot(int32_t kind, uint32_t seed, __m256 x, __m256 y, __m256 z, NoiseLatticeSlot* slot);
// Through a filled table (kinds 1 and 4); lanes outside the table are
// hashed directly.
__m256 Noise_lattice_lookup8(const NoiseLatticeSlot& slot, __m256 x, __m256 y, __m256 z);
// Kinds 0, 2 and 3 through the slot's one-cell memo.
__m256 Noise_cell_memo8(int32_t kind, uint32_t seed, __m256 x, __m256 y, __m256 z, NoiseLatticeSlot* slot);

// ---- tables
// Fills table slots for kinds 1 and 4 on large calls (see the .cpp for the
// conditions); sets lattice_built. Returns the number of values built.
uint64_t Noise_build_lattice(NoiseDisplaceSettings& s, const VectorArray* target);
void Noise_free_lattice(NoiseDisplaceSettings& s);

}  // namespace brim
