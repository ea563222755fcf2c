// Records every fracture stage works on, their release, and the seeded
// random draws the stages share.
//
// The records are plain: each stage fills and reads the fields it names.
// Arrays inside them come from the engine heap. The driver owns the context,
// the shells and the shards; a FractureWorker is owned by its thread slot and
// released by FractureWorker_free. Draws are positional: a stream is a
// 64-bit SplitMix64 state derived from the options seed, the shell and a
// fixed per-purpose constant, so results never depend on the worker count.
#pragma once

#include <cstdint>

#include "cut/cap_cdt/cap_cdt.h"
#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "spatial/bvh/bvh.h"

namespace brim {

struct Geometry;

// ------------------------------------------------------------ options

// One guide entry of the caller.
struct FractureGuide {
  const Geometry* geometry;
  float radius;
  float density;
  float near_scale;
  float far_scale;
  int32_t scale_enabled;
};

// A guide as the site generation reads it: the guide's tree (borrowed) and
// its bounds.
struct FractureGuideItem {
  const Bvh* tree;
  float bounds[6];
  float radius;
  float density;
};

struct FractureOptions {
  const VectorArray* sites;  // explicit sites; null = generate
  uint32_t site_count;
  uint64_t seed;
  float piece_scale;
  float size_variation;
  int32_t caps;
  float cell_scale[3];
  const Geometry* guide;
  float guide_radius;
  float guide_density;
  float min_piece_fraction;
  int32_t scale_mode;
  float site_regularity;
  float axis[3];
  float axis_stretch;
  const FractureGuide* guides;
  uint64_t guide_count;
  float noise_amplitude;
  float noise_scale;
  float noise_detail;
  float noise_ridge;
  float extra_site_fraction;
  float cut_detail;
  float chip_amount;
};

inline constexpr uint32_t kFractureMaxSites = 65536;

// Writes the defaults and returns options.
FractureOptions* FractureOptions_init(FractureOptions* options);
// Writes a repaired copy of in (the defaults for null) to out and returns
// out; never fails. out may be in.
FractureOptions* FractureOptions_normalize(FractureOptions* out, const FractureOptions* in);
// A non-finite or negative value becomes 0, one above 1 becomes 1.
float Fracture_clamp01(float v);
// Guide radius and density repaired the way the options repair theirs.
float Fracture_guide_radius(float radius);
float Fracture_guide_density(float density);

// ------------------------------------------------------------ result

struct FractureResult {
  Geometry* geometry;
  IntArray shard_first_piece;
  IntArray piece_face_counts;
  IntArray piece_faces;
  IntArray piece_cap_counts;
  IntArray piece_cap_faces;
  FloatArray piece_area;
  FloatArray piece_volume;
  VectorArray piece_centroid;
};

void FractureResult_init(FractureResult* result);
// Releases every member (the geometry through Geometry_destroy) and empties
// the record; null is ignored.
void FractureResult_free(FractureResult* result);

// ------------------------------------------------------------ draws

// The shell streams: each starts from the shell seed XOR its constant.
inline constexpr uint64_t kFractureStreamFill = 0x51ull;
inline constexpr uint64_t kFractureStreamExtra = 0x2545F4914F6CDD1Dull;
inline constexpr uint64_t kFractureStreamChips = 0x3C6EF372FE94F82Bull;
inline constexpr uint64_t kFractureStreamNoise = 0xA0761D6478BD642Full;
inline constexpr uint64_t kFractureStreamWeights = 0xD1B54A32D192ED03ull;
inline constexpr uint64_t kFractureStreamGroups = 0x8EBC6AF09C88C6E3ull;

// Advances the state by the SplitMix64 step and returns its output.
inline uint64_t Fracture_draw(uint64_t* state) { return SplitMix64_next(state); }
// 23 random bits of z as a float in [0, 1).
float Fracture_unit_from_bits(uint64_t z);
inline float Fracture_draw_unit(uint64_t* state) { return Fracture_unit_from_bits(Fracture_draw(state)); }
// A uniform integer in [0, n) by the multiply-high method with rejection;
// n = 0 gives 0 without drawing.
uint64_t Fracture_draw_bounded(uint64_t* state, uint64_t n);
// The seed of shell `shell` among `shell_count`.
uint64_t Fracture_shell_seed(uint64_t seed, uint32_t shell_count, uint32_t shell);
// Jitter key of site k of a shell.
inline uint64_t Fracture_site_jitter_key(uint64_t shell_seed, uint64_t k) {
  return Hash_fmix64(shell_seed + k * kHashK2);
}

// A double turned into a lattice integer: NaN gives 0, and the value is
// clamped to +-2^62 before the conversion so far-off shells stay defined.
int64_t Fracture_lattice_index(double v);
// The same wrapped to 32 bits for the hashes that take 32-bit values.
inline uint32_t Fracture_lattice_u32(double v) { return static_cast<uint32_t>(static_cast<uint64_t>(Fracture_lattice_index(v))); }

// ------------------------------------------------------------ stamps

// Moves an array of `count` stamps to a new generation: every entry reads
// as unset afterwards. A stamp past 0xFFFFFFFF would wrap, so then the
// array is cleared and counting begins again at 1.
void FractureStamp_bump(uint32_t* stamps, uint64_t count, uint32_t* current);

// ------------------------------------------------------------ switches

// 1 when BRIM_FRACTURE_DEBUG / BRIM_FRACTURE_PROFILE is set, whatever its
// value. The environment is read once per process and the answer kept.
int FractureDebug_enabled();
int FractureProfile_enabled();

// ------------------------------------------------------------ noise warp

inline constexpr int kFractureMaxOctaves = 6;

struct FractureNoiseWarp {
  int32_t active;
  int32_t metric_identity;
  int32_t isotropic;
  int32_t octave_count;
  double frequency[kFractureMaxOctaves];
  double amplitude[kFractureMaxOctaves];
  float ridge[kFractureMaxOctaves];
  double offset[kFractureMaxOctaves][3][3];
  uint32_t seed[kFractureMaxOctaves][3];
  double axis_matrix[9];
  double metric[9];
  double metric_inverse[9];
  double feature_size;
  double smallest_wavelength;
  double first_norm;
  double other_norm;
};

// ------------------------------------------------------------ power cells

// Generator ids n + kPowerSide* name the six sides of the padded box.
enum : uint32_t {
  kPowerSideMinX = 0,
  kPowerSideMaxX = 1,
  kPowerSideMinY = 2,
  kPowerSideMaxY = 3,
  kPowerSideMinZ = 4,
  kPowerSideMaxZ = 5,
};

struct PowerDiagram {
  const double* sites;
  const double* weights;
  const double* lifted;  // |p|^2 - w
  uint32_t site_count;
  double max_weight;
  double bounds_min[3];
  double bounds_max[3];
};

struct PowerCellVertex {
  double x, y, z;
  double power;
  uint32_t ids[4];
};

struct PowerCell {
  PowerCellVertex* vertices;
  uint64_t vertex_count;
  uint64_t vertex_capacity;
  uint32_t* facet_generator;
  uint32_t* facet_first;
  uint32_t* facet_count;
  uint64_t facets;
  uint64_t facet_capacity;
  uint32_t* corners;
  uint64_t corner_count;
  uint64_t corner_capacity;
  double bounds[6];
};

struct PowerClipScratch {
  double* side;
  uint64_t side_capacity;
  uint32_t* new_id;
  uint64_t new_id_capacity;
  uint32_t* cut_lo;
  uint32_t* cut_hi;
  uint32_t* cut_id;
  uint64_t cut_count;
  uint64_t cut_lo_capacity;
  uint64_t cut_hi_capacity;
  uint64_t cut_id_capacity;
  uint32_t* segments;
  uint64_t segment_count;
  uint64_t segment_capacity;
  uint32_t* facet_buffer;
  uint64_t facet_buffer_capacity;
};

// Frees the cell's arrays and zeroes it.
void PowerCell_free(PowerCell* cell);
void PowerClipScratch_free(PowerClipScratch* scratch);

// ------------------------------------------------------------ shells

struct FractureShell {
  uint32_t point_count;
  uint32_t triangle_count;
  uint32_t edge_count;
  float* points;
  double* warped;
  uint32_t* corners;
  uint32_t* corner_edges;
  uint32_t* source_triangle;
  float* barycentrics;
  uint32_t* edge_ends;
  double* planes;
  int32_t closed;
  int32_t capped;
  int32_t flipped;
  int32_t edges_stale;
  Bvh tree;
  VectorArray tree_points;
  PodArray tree_corners;
  int32_t tree_built;
  const Bvh* tree_in_use;
  FractureNoiseWarp warp;
  PowerDiagram diagram;
  double* sites;
  double* weights;
  double* lifted;
  uint32_t* knn;
  uint32_t k;
  uint32_t site_count;
  uint32_t shard_count;
  uint32_t seed_site_count;
  uint32_t primary_site_count;
  uint32_t* satellite_parent;
  uint32_t first_chip_site;
  uint32_t chip_count;
  uint32_t* shard_offsets;
  uint32_t* shard_sites;
  uint32_t first_shard;
  double refine_length;
  double spacing;
  double time_sites, time_refine, time_bvh, time_knn, time_cluster;
  int32_t ok;
};

// ------------------------------------------------------------ shards

inline constexpr uint64_t kFractureKindShift = 60;
enum : uint8_t {
  kFractureVertexShellPoint = 1,
  kFractureVertexShellEdge = 2,
  kFractureVertexTriangle = 3,
  kFractureVertexCellCorner = 4,
  kFractureVertexCellEdge = 5,
  kFractureVertexFacet = 6,
};

struct FractureVertex {
  uint64_t key0, key1;
  double x, y, z;
  double power;
  uint32_t sites[4];
  uint8_t site_count;
  uint8_t kind;
  uint8_t used;
  uint32_t source;
  float t;
  float bary[2];
  float out[3];
  int32_t output_index;
  int32_t piece;
};

struct FractureTriangle {
  uint32_t v[3];
  uint32_t origin;  // shell triangle, or facet number for caps
  uint8_t cap;
};

struct FractureCapSegment {
  uint32_t neighbor;
  uint32_t end;
  uint32_t start;
};

struct FracturePierce {
  uint32_t lo, hi;
  uint32_t vertex;
  double normal[3];
};

// One undirected edge of a cell while its caps are built.
struct FractureCellEdge {
  uint32_t first, second;  // corners, first < second
  uint32_t lo, hi;         // facet generator and the edge's third generator
  uint32_t pierce_first, pierce_count;
  uint8_t state;  // of the first corner
  uint8_t ambiguous;
  uint8_t pad[2];
};

struct FractureShard {
  float* positions;
  uint32_t vertex_count;
  uint32_t* triangles;
  uint32_t triangle_count;
  uint32_t cap_triangle_count;
  uint32_t* source_triangle;
  float* barycentrics;
  float* normals;
  uint8_t* edge_flags;
  uint32_t* piece_offsets;
  uint32_t* piece_caps;
  float* piece_area;
  float* piece_centroid;
  uint32_t piece_count;
  uint32_t open_edges;
  int32_t ok;
};

// Frees the shard's arrays and zeroes it; null is ignored.
void FractureShard_free(FractureShard* shard);

// Open addressing from 64-bit keys (all ones is the empty mark and cannot
// be stored) to u32 values; capacity a power of two, at least 64.
struct PointIdMap {
  uint64_t* keys;
  uint32_t* values;
  uint64_t capacity;
  uint64_t count;
};

struct FractureVertexMap {
  uint64_t* keys;  // two per slot
  uint32_t* values;
  uint32_t* stamps;
  uint64_t slots;  // power of two
  uint64_t live;
  uint32_t stamp;
};

struct FractureWorker {
  FractureVertexMap map;

  uint32_t* point_vertex;
  uint32_t* point_stamps;
  uint64_t point_capacity;
  uint32_t point_stamp;
  uint32_t* inside_stamps;
  uint8_t* inside_flags;
  uint32_t inside_stamp;

  uint32_t* triangle_stamps;
  uint64_t triangle_capacity;
  uint32_t triangle_stamp;

  FractureVertex* vertices;
  uint64_t vertex_count;
  uint64_t vertex_capacity;

  PowerCell* cells;
  uint64_t cell_capacity;

  PowerCell spare_cell;
  PowerClipScratch clip_scratch;

  uint32_t* candidates;
  uint64_t candidate_count;
  uint64_t candidate_capacity;

  uint32_t* clip_ids[2];
  uint32_t* clip_labels[2];
  double* clip_values;
  uint64_t clip_ids_capacity[2];
  uint64_t clip_labels_capacity[2];
  uint64_t clip_values_capacity;

  FractureCapSegment* segments;
  uint64_t segment_count;
  uint64_t segment_capacity;
  FracturePierce* pierces;
  uint64_t pierce_count;
  uint64_t pierce_capacity;
  FractureTriangle* triangles;
  uint64_t triangle_count;
  uint64_t triangle_list_capacity;

  // Caps: the current facet's boundary (start, end vertex pairs) and the
  // facet list (cell site, neighbour site; position = facet number).
  uint32_t* facet_segments;
  uint64_t facet_segment_count;
  uint64_t facet_segment_capacity;
  uint32_t* facet_list;
  uint64_t facet_count;
  uint64_t facet_list_capacity;

  // Cell edges, corner states (0 out, 1 in, 2 undecided) and the pierce
  // points of each edge in parameter order.
  FractureCellEdge* cell_edges;
  uint64_t cell_edge_count;
  uint64_t cell_edge_capacity;
  uint32_t* corner_states;
  uint64_t corner_states_capacity;
  uint32_t* pierce_sorted;
  double* pierce_params;
  uint64_t pierce_sorted_capacity, pierce_params_capacity;

  // Facet triangulation scratch; only grows.
  uint32_t* local_ids;
  uint64_t local_count;
  uint64_t local_ids_capacity;
  double* local_u;
  double* local_v;
  uint64_t local_u_capacity, local_v_capacity;
  uint32_t* local_stamps;  // over vertex ids
  uint64_t local_stamps_capacity;
  uint32_t local_stamp;
  uint32_t* vertex_local;
  uint64_t vertex_local_capacity;
  uint32_t* local_segments;  // pairs
  uint64_t local_segments_capacity;
  uint32_t* order;
  uint32_t* order_scratch;
  uint64_t order_capacity, order_scratch_capacity;
  double* ranked_u;
  double* ranked_v;
  uint64_t ranked_u_capacity, ranked_v_capacity;
  uint32_t* rank;
  uint64_t rank_capacity;
  uint32_t* ranked_segments;  // pairs
  uint64_t ranked_segments_capacity;
  int32_t* cdt_out;
  uint64_t cdt_out_count;
  uint64_t cdt_out_capacity;
  CapCdt cdt;

  // Fallback loops of a facet whose CDT failed.
  uint32_t* loop_first;
  uint32_t* loop_size;
  uint64_t loop_first_capacity, loop_size_capacity;
  uint32_t* loop_ids;
  double* loop_u;
  double* loop_v;
  uint64_t loop_ids_capacity, loop_u_capacity, loop_v_capacity;
  uint8_t* visited;
  uint64_t visited_capacity;

  uint32_t* member_stamps;
  uint64_t member_capacity;
  uint32_t member_stamp;

  // Finish: the piece union-find, the half-edge map and the cap normal
  // accumulators with their stamps.
  uint32_t* parent;
  uint64_t parent_capacity;
  PointIdMap edge_map;
  double* normal_sums;
  uint64_t normal_sums_capacity;
  uint32_t* normal_stamps;
  uint64_t normal_stamps_capacity;
  uint32_t normal_stamp;

  double time_cells, time_clip, time_caps, time_cdt, time_finish, time_backmap;
  uint64_t cdt_points, cdt_triangles;
  int32_t profile;
};

// Releases every array the worker owns (cells first) and zeroes it.
void FractureWorker_free(FractureWorker* worker);

// ------------------------------------------------------------ context

struct FractureContext {
  const Geometry* source;
  FractureOptions options;
  float stretch_factor;  // 1 / (7 axis_stretch + 1)
  PodArray triangle_corners;
  uint64_t triangle_count;
  uint32_t* corner_face;
  uint32_t* shell_offsets;
  uint32_t* shell_triangles;
  uint32_t shell_count;
  double noise_norm[2];
  int32_t noise_norm_set;
  FractureShell* shells;
  FractureGuideItem* guides;
  uint64_t guide_count;
  uint32_t shard_count;
  FractureShard* shards;
  uint32_t* shard_shell;
  FractureWorker* workers;
  uint32_t worker_count;
  double extent;
  int32_t profile;
  double time_sites, time_refine, time_bvh, time_knn, time_cluster;
};

}  // namespace brim
