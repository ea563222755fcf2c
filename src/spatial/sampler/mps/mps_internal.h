// Records and steps the engine's files share; callers use mps.h.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/hash/hash.h"
#include "runtime/thread_slots/thread_slots.h"
#include "spatial/sampler/mps/mps.h"

namespace brim {

// Cell edge over radius, a hair under 1/sqrt(3): with the cell's diagonal
// below the radius, two accepted samples can never share a cell.
constexpr float kMpsCellFactor = 0.57735026f * 0.99999f;
// The block size aims at this many blocks for each of a fixed, nominal
// number of threads. Taking the pool's real size instead would let the
// machine change the block level, and with it the samples.
constexpr double kMpsBlocksPerThread = 48.0;
constexpr double kMpsLevelThreads = 8.0;
constexpr uint32_t kMpsMaxLevel = 5;
constexpr uint32_t kMpsMinLevel = 2;
// Halo grid: side S = B + 4 <= 36 cells, rows of 40 cells.
constexpr uint32_t kMpsHaloStride = 40;
constexpr uint32_t kMpsHaloSide = 36;
constexpr uint32_t kMpsHaloCells = kMpsHaloStride * kMpsHaloSide * kMpsHaloSide;
constexpr uint32_t kMpsHaloRows = kMpsHaloSide * kMpsHaloSide;
// Published lists: at most 65,535 samples, placed in chunks of 65,536.
constexpr uint32_t kMpsMaxList = 65535;
constexpr uint32_t kMpsArenaChunk = 65536;
constexpr uint32_t kMpsZones = 27;
constexpr uint32_t kMpsRounds = 2;
// Grid limits along one axis.
constexpr double kMpsMaxBlocksPerAxis = 2097148.0;
constexpr double kMpsMaxCellsPerAxis = 8000000.0;
constexpr uint32_t kMpsKeyBits = 21;
constexpr uint64_t kMpsKeyMask = (uint64_t{1} << kMpsKeyBits) - 1;
constexpr uint64_t kMpsEmptyKey = ~uint64_t{0};

// A sample with its triangle; b0 and b1 weigh corners 0 and 1, corner 2 has
// the rest.
struct MpsSample {
  float x, y, z;
  uint32_t triangle;
  float b0, b1;
};
static_assert(sizeof(MpsSample) == 24, "six 32-bit words");

// A block's accepted samples of one round, sorted by zone: zone z holds
// samples[zones[z] .. zones[z + 1]).
struct MpsRoundSlot {
  const MpsSample* samples;
  uint32_t count;
  uint16_t zones[kMpsZones + 1];
};

struct MpsBlock {
  uint64_t key;  // x | y << 21 | z << 42 in block coordinates
  uint32_t first_pair;
  uint32_t end_pair;
  MpsRoundSlot round[kMpsRounds];
};

// A triangle prepared for binning and dart throwing. Coordinates (u, v) are
// the projection axes a1, a2 of the dominant axis a0 of the normal.
struct MpsTriangle {
  uint32_t index;
  uint32_t a0, a1, a2;
  double q0, qu, qv;       // barycentric weight of corner 1: q0 + qu u + qv v
  double r0, ru, rv;       // of corner 2
  double k0, k1, k2;       // the plane: a0 = k0 + k1 u + k2 v
  double pu[3], pv[3];     // projected corners
  double slope[3];         // du / dv of edge i -> i + 1 (0 when horizontal)
  float pmin[2], pmax[2];  // projected bounds on a1, a2
  float bmin[3], bmax[3];
  float normal[3];
  float offset;  // normal . p of the plane
  float rho;     // true area over projected area, >= 1
};

struct MpsArenaChunk {
  MpsSample* records;  // kMpsArenaChunk records
  uint32_t fill;
};

// Per-thread working state, zero-initialised and kept between runs.
struct MpsWorkspace {
  // Positions held by the block and the two cells around it, as a grid of
  // side S; local cell (x, y, z), offset by +2, sits at
  // (z * S + y) * kMpsHaloStride + x.
  float hx[kMpsHaloCells];
  float hy[kMpsHaloCells];
  float hz[kMpsHaloCells];
  uint64_t occupancy[kMpsHaloRows];  // bit x of row z * S + y
  uint32_t side;                     // S = B + 4

  MpsTriangle* triangles;
  uint64_t triangle_capacity;
  uint64_t triangle_count;
  MpsSample* candidates;
  uint64_t candidate_capacity;
  uint64_t candidate_count;
  MpsSample* accepted;
  uint64_t accepted_capacity;
  uint64_t accepted_count;

  MpsArenaChunk* chunks;
  uint64_t chunk_capacity;
  uint64_t chunk_count;
  uint64_t chunk_current;

  uint32_t* scratch;  // sort keys of the write-out
  uint64_t scratch_capacity;

  uint64_t strata[kMpsRounds];
  uint64_t darts[kMpsRounds];
  uint64_t accepted_total[kMpsRounds];
  uint64_t cycles[4];  // halo, darts, acceptance, shuffle
  uint32_t zone_counts[kMpsZones];
};

enum MpsCycles : uint32_t { kMpsCyclesHalo = 0, kMpsCyclesDarts = 1, kMpsCyclesAccept = 2, kMpsCyclesShuffle = 3 };

struct MpsState {
  // Grid.
  float origin[3];
  float cell;
  float inv_cell;
  float radius;
  float radius2;
  uint32_t blocks_per_axis[3];
  uint32_t level;
  uint32_t block_side;  // B = 2^level cells
  uint32_t side;        // B + 4
  uint32_t seed;
  uint32_t rounds;
  uint64_t seed_key;

  // Borrowed input.
  const float* x;
  const float* y;
  const float* z;
  uint64_t vertex_count;
  const uint32_t* indices;
  uint32_t triangle_count;

  // Binning.
  uint32_t* pair_offsets;  // triangle count + 1
  uint64_t pair_offsets_capacity;
  uint64_t* keys;
  uint64_t* keys_second;
  uint32_t* pair_triangles;
  uint32_t* pair_triangles_second;
  uint64_t pair_capacity;
  uint64_t pair_count;

  // Blocks.
  MpsBlock* blocks;
  uint64_t block_capacity;
  uint64_t block_count;
  uint64_t* hash_keys;
  uint32_t* hash_values;
  uint64_t hash_capacity;
  uint64_t hash_size;
  int32_t* neighbors;  // 26 per block
  uint64_t neighbor_capacity;
  uint32_t* phase_order;
  uint64_t phase_capacity;
  uint64_t phase_offsets[9];

  // One workspace per pool thread, indexed by the loop's worker; made on
  // the first run and kept with their buffers for the next ones.
  ParallelSlots<MpsWorkspace>* workspaces;

  uint64_t* sample_offsets;  // block count + 1
  uint64_t sample_offsets_capacity;
  uint64_t total;

  uint16_t* hilbert;  // 2^(3 level) entries
  uint32_t hilbert_level;

  MpsStats stats;
};

// ------------------------------------------------------------ helpers

// Global cell index of a coordinate on one axis. Coordinates far outside
// the grid are clamped so that the conversion stays defined.
inline int64_t Mps_cell_of(const MpsState* s, float p, uint32_t axis) {
  float v = (p - s->origin[axis]) * s->inv_cell;
  v = v < -1e9f ? -1e9f : (v > 1e9f ? 1e9f : v);
  return static_cast<int64_t>(std::floor(v));
}

inline uint32_t Mps_key_x(uint64_t key) { return static_cast<uint32_t>(key & kMpsKeyMask); }
inline uint32_t Mps_key_y(uint64_t key) { return static_cast<uint32_t>((key >> kMpsKeyBits) & kMpsKeyMask); }
inline uint32_t Mps_key_z(uint64_t key) { return static_cast<uint32_t>((key >> (2 * kMpsKeyBits)) & kMpsKeyMask); }
inline uint64_t Mps_key(uint64_t x, uint64_t y, uint64_t z) {
  return x | (y << kMpsKeyBits) | (z << (2 * kMpsKeyBits));
}

// Index of a block key in the hash table, or -1.
int32_t Mps_find_block(const MpsState* s, uint64_t key);

// ------------------------------------------------------------ triangles

// Prepares triangle t for binning and darts; 0 when it is degenerate (no
// usable normal, or flat in its projection).
[[nodiscard]] int Mps_triangle_setup(const MpsState* s, uint32_t t, MpsTriangle* out);

// The triangle's u span over the band [vlo, vhi]; 0 when it misses the band.
[[nodiscard]] int Mps_triangle_span(const MpsTriangle* tri, double vlo, double vhi, double* ulo, double* uhi);

// ------------------------------------------------------------ binning

// Number of blocks triangle t touches; with keys and triangles given, also
// writes one (key, t) pair per block there.
uint64_t Mps_triangle_blocks(const MpsState* s, uint32_t t, uint64_t* keys, uint32_t* triangles);

// Bins the triangles into blocks: pairs, sorted blocks, the key hash table,
// neighbours and the parity phase order. 0 on failure.
[[nodiscard]] int Mps_bin(MpsState* s);

// ------------------------------------------------------------ blocks

// Makes one workspace per pool thread, or resets the existing ones for a
// new run. 0 on allocation failure.
[[nodiscard]] int Mps_prepare_workspaces(MpsState* s, uint32_t thread_count);

// Runs block `block` for round `round`; 0 without memory or when the block
// accepts more samples than a list can hold.
[[nodiscard]] int Mps_block(MpsState* s, MpsWorkspace* ws, uint32_t block, uint32_t round);

// The dart of stratum (l, k) of a triangle in a round, given the stratum
// side w and the block bounds; 1 when valid (inside the triangle and the
// block and kept by the tilt thinning).
[[nodiscard]] int Mps_dart(const MpsState* s, const MpsTriangle* tri, uint32_t round, int64_t l, int64_t k, double w,
                           const float lo[3], const float hi[3], MpsSample* out);

// Fill the halo grid from a list: the block's own lists whole, a
// neighbour's only in the zones that face the block (offset -1 reads zone
// class 2, +1 class 0, 0 every class). `first` is the block's corner cell.
void Mps_load_samples(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], const MpsSample* records,
                      uint32_t count);
void Mps_load_neighbor(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], const MpsRoundSlot* slot, int dx,
                       int dy, int dz);

// Copies the accepted samples into `slot`, grouped by zone; 0 when they are
// more than kMpsMaxList or memory runs out.
[[nodiscard]] int Mps_publish(const MpsState* s, MpsWorkspace* ws, const int64_t first[3], MpsRoundSlot* slot);

// Frees a workspace's buffers; the workspace itself is its slot's.
void Mps_workspace_release(MpsWorkspace* ws);

// ------------------------------------------------------------ output

// 1 when the Hilbert table of the state's level exists or was built.
int Mps_hilbert_table(MpsState* s);
void Mps_write_sample(const MpsOutput* out, uint32_t index, const MpsSample& sample);

}  // namespace brim
