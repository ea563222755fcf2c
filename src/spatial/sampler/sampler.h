// The blue-noise surface sampler: well-spaced points on the triangles of a
// mesh, optionally with a density that follows per-vertex weights, and
// optionally restricted to the inside of planar outlines.
//
// This contract holds the sampler's records (the option block, the result,
// the working context and its one-entry cache), the process-wide stage
// profile, the per-triangle weights with their alias tables, the dart
// throwers, the clip step and the write-out of selected darts in hash order.
//
// Ownership: a PoissonSamplerContext is one engine-heap record that owns a
// private copy of its mesh and everything derived from it; its creator (or
// the PoissonSamplerCache holding it) frees it. Options borrow every array
// and curve set they point at. A PoissonSamples result belongs to its caller
// (PoissonSamples_free). A context or cache is used by one thread at a time;
// the loops inside run on the engine pool and give the same results whatever
// the number of workers (float totals are summed in fixed chunks combined in
// index order).
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

struct Curves;
struct MpsState;  // the maximal Poisson engine (spatial/sampler/mps/mps.h)

// ------------------------------------------------------------ records

// Density modes of PoissonSamplerOptions::mode.
enum PoissonSamplerMode : int32_t {
  kPoissonUniform = 0,
  kPoissonSizes = 1,
  kPoissonVertexWeights = 2,
  kPoissonMeshDensity = 3,
  kPoissonRandom = 4,
  kPoissonProximity = 5,
};

// One outline set: its curves with at least three points are closed
// outlines, inclusion ones unless `exclude` is non-zero.
struct ClipShape {
  const Curves* curves;
  uint32_t exclude;
};

// Something whose nearness raises the density: its curves when given, else
// its points. A strength that is not finite counts as 1, one not above 0
// skips the object.
struct ProximityObject {
  const VectorArray* points;
  const Curves* curves;
  float strength;
};

// The caller's option block (PoissonSamplerOptions_init, then edited). The
// sampler only reads it; the pointers are borrowed.
struct PoissonSamplerOptions {
  float density;              // count exponent t: 100 x 100000^t points, t in 0..1
  float radius_weight;        // 0..1: how far `radius` replaces the derived spacing
  uint32_t max_points;        // 0 = 250000; above 10,000,000 taken as 10,000,000
  uint32_t trials_per_cell;   // darts the block filter tries per cell
  uint32_t seed;              // seed of every random choice
  uint32_t return_radius;     // non-zero: one radius per point
  float radius;               // explicit disk radius (spacing 2 x radius)
  int32_t mode;               // PoissonSamplerMode
  float size_min;             // sizes: smallest size (size_variation < 0)
  float size_max;             // sizes: largest size (size_variation < 0)
  float size_bias;            // sizes: bias of the size distribution
  uint32_t size_levels;       // sizes: levels (size_variation < 0)
  float size_spacing_offset;  // sizes: spacing factor max(0.05, 1 + value)
  const FloatArray* weights;  // vertex_weights: one weight per vertex
  float spacing_offset;       // spacing factor max(0.05, 1 + value)
  float weight_strength;      // 0 uniform .. 1 fully weighted
  float weight_contrast;      // exponent on normalised weights (1 when <= 0.01 or not finite, at most 8)
  float size_variation;       // sizes: 0..1 spread 8^value; negative: size_min..size_max
  const VectorArray* proximity_points;
  float proximity_radius;     // falloff distance; <= 0 or not finite: derived
  const Curves* clip_curves;  // one inclusion outline set
  const ClipShape* clip_shapes;
  uint32_t clip_shape_count;
  const ProximityObject* proximity_objects;
  uint32_t proximity_object_count;
  uint32_t invert_weights;  // non-zero: w becomes (min + max) - w
};

// Values of PoissonSamples::method.
enum PoissonSamplesMethod : uint32_t {
  kPoissonMethodRandom = 0,
  kPoissonMethodUniform = 1,
  kPoissonMethodSizes = 2,
  kPoissonMethodWeighted = 3,
  kPoissonMethodMaximal = 4,
};

// A sampling result, owned by the caller (PoissonSamples_free). In the
// intermediate sets handed between filters the `normals` slots carry the raw
// dart record (triangle index bits, b0, b1) instead of normals.
struct PoissonSamples {
  VectorArray positions;
  VectorArray normals;    // unit normals interpolated from the mesh
  FloatArray radii;       // only with return_radius, else empty
  IntArray triangles;     // source triangle, -1 where none
  uint32_t count;
  uint32_t method;        // PoissonSamplesMethod
  uint32_t grid_cells_x;  // block filter grid, 0 otherwise
  uint32_t grid_cells_y;
  uint32_t grid_cells_z;
};

// The sampler's working state over one mesh. Every array is an engine array
// owned by the context; the mesh views point into the owned copies.
struct PoissonSamplerContext {
  // Mesh views, valid after a successful load.
  const float* px;
  const float* py;
  const float* pz;
  uint64_t vertex_count;
  const float* nx;
  const float* ny;
  const float* nz;
  uint32_t vertex_normals;  // 1: a normal per vertex; 0: per corner slot 3t + k
  const uint32_t* triangle_indices;
  uint32_t triangle_count;

  // Owned mesh.
  VectorArray positions;
  VectorArray normals;  // vertex count or 3 x triangle count entries
  IntArray indices;

  // Areas and weights.
  double total_area;
  FloatArray triangle_areas;
  FloatArray area_alias_prob;
  IntArray area_alias_index;
  FloatArray weighted_alias_prob;
  IntArray weighted_alias_index;
  FloatArray triangle_weights;
  FloatArray mapped_weights;        // per vertex
  FloatArray mesh_density_weights;  // per vertex
  double weighted_area;
  float weight_norm;
  uint64_t weights_key;
  uint32_t weights_valid;
  uint32_t mesh_density_valid;
  float bounds[6];  // min x, y, z, max x, y, z; empty: +inf / -inf

  // Darts.
  int32_t dart_seed;        // -1: none
  uint64_t dart_weights_key;
  int32_t dart_alias_kind;  // -1: none
  uint64_t dart_marked_key;
  uint32_t random_count;    // points of the last `random` pass
  uint64_t dart_count;
  uint64_t clip_target_count;  // target of the last clipped throw
  VectorArray dart_positions;
  VectorArray dart_records;  // x: triangle index bits, y: b0, z: b1
  FloatArray dart_scales;    // radius scale per dart
  uint32_t* dart_ids;
  uint64_t dart_ids_capacity;
  uint32_t* saved_ids;
  uint64_t saved_ids_capacity;
  uint32_t* output_ids;  // dart id of each sample of the last output
  uint64_t output_id_count;
  uint64_t output_ids_capacity;
  // Retain set: open addressing over u64 slots, all ones = empty.
  uint64_t* retain_slots;
  uint64_t retain_count;
  uint64_t retain_slot_count;
  uint64_t retain_capacity;
  uint32_t retain_pending;
  uint64_t retain_key;
  uint64_t saved_dart_count;
  VectorArray saved_positions;
  VectorArray saved_records;
  FloatArray saved_scales;

  // Working arrays of the block and cell-level filters, created on first
  // use (spatial/sampler/sampler_pass.h).
  struct PoissonFilterWork* filter_work;

  // Filter cache: the last filtered result.
  VectorArray cache_positions;
  VectorArray cache_normals;
  FloatArray cache_radii;
  IntArray cache_triangles;
  uint32_t* cache_ids;
  uint64_t cache_id_count;
  uint64_t cache_ids_capacity;
  uint64_t filter_key;
  uint32_t cache_method;
  uint32_t cache_valid;
  uint32_t retain_consistent;
  uint32_t cache_radii_present;

  // Proximity.
  Bvh proximity_bvh;
  uint32_t proximity_bvh_valid;
  FloatArray proximity_weights;  // per vertex
  uint64_t proximity_key;
  uint32_t proximity_valid;
  ClosestHits closest;

  // Clipping: outlines projected to (u, v), back to back.
  Bvh clip_bvh;
  uint32_t clip_bvh_valid;
  FloatArray clip_u;
  FloatArray clip_v;
  IntArray clip_offsets;  // outline count + 1, first 0
  IntArray clip_exclude;  // per outline
  FloatArray clip_min_u, clip_max_u, clip_min_v, clip_max_v;
  uint32_t clip_outline_count;
  uint32_t clip_has_inclusion;
  uint32_t clip_axis;  // 0: (y, z), 1: (x, z), 2: (x, y)
  float inclusion_bounds[4];  // min u, max u, min v, max v
  FloatArray triangle_marks;  // 1 or 0 per triangle
  IntArray marked_triangles;  // ascending
  double marked_area;
  double inclusion_area;
  float clip_box[6];
  uint64_t clip_key;
  uint64_t applied_clip_key;
  uint64_t marked_key;
  uint32_t clip_active;
  uint64_t compacted_clip_key;  // clip the darts were compacted for

  // The maximal Poisson engine, created on first use.
  MpsState* mps;
};

// One-entry context cache keyed by the caller (a mesh's shape hash). Owns
// its context.
struct PoissonSamplerCache {
  uint64_t key;
  PoissonSamplerContext* context;
  uint32_t valid;
};

// ------------------------------------------------------------ life cycle

// Writes the defaults; every pointer and count zero. Null is ignored.
void PoissonSamplerOptions_init(PoissonSamplerOptions* options);
// Every array and field zero/empty (for a fresh record). Null is ignored.
void PoissonSamples_init(PoissonSamples* samples);
// Frees the four arrays and zeroes count, method and the grid fields; the
// record stays with the caller. Null is ignored.
void PoissonSamples_free(PoissonSamples* samples);

// A zeroed engine-heap context with empty arrays, dart seed and alias kind
// -1; null on allocation failure.
PoissonSamplerContext* PoissonSamplerContext_create();
// Frees everything the context owns, then the record. Null is ignored.
void PoissonSamplerContext_free(PoissonSamplerContext* ctx);
// Frees darts, saved darts, ids, the retain set and the filter cache, resets
// the maximal engine, then PoissonSamplerContext_reset_darts.
void PoissonSamplerContext_release_samples(PoissonSamplerContext* ctx);
// Empties every datum derived from the mesh (storage kept), then
// PoissonSamplerContext_reset_darts.
void PoissonSamplerContext_clear_derived(PoissonSamplerContext* ctx);
// Forgets the darts and the filter cache (storage kept).
void PoissonSamplerContext_reset_darts(PoissonSamplerContext* ctx);
// Frees the owned mesh, clears the views, then clear_derived. Every failed
// load ends here.
void PoissonSamplerContext_clear(PoissonSamplerContext* ctx);

// Mesh loading. Each setter validates (consistent arrays, counts, finite
// coordinates and normals, indices below the vertex count), copies, and
// computes areas, bounds and the area alias table; any failure leaves the
// context empty. Null context: nothing happens.
// One normal per triangle corner; copies all three arrays.
void PoissonSamplerContext_set_mesh(PoissonSamplerContext* ctx, const VectorArray* positions,
                                    const VectorArray* normals, const IntArray* indices);
// As set_mesh, but when the checks of the counts pass, the storage of
// `normals` and `indices` moves into the context (the caller's records are
// left empty); otherwise the caller keeps them.
void PoissonSamplerContext_adopt_mesh(PoissonSamplerContext* ctx, const VectorArray* positions, VectorArray* normals,
                                      IntArray* indices);
// One normal per vertex; copies positions and normals, takes `indices` over
// (as adopt_mesh). An empty index array gives a mesh without triangles.
void PoissonSamplerContext_set_mesh_vertex_normals(PoissonSamplerContext* ctx, const VectorArray* positions,
                                                   const VectorArray* normals, IntArray* indices);
// Frees out's storage, then moves the context's index storage into `out`
// (count 0) for a loader to refill; the context keeps no triangles and its
// derived data is cleared. Null context or out: nothing.
void PoissonSamplerContext_take_indices(PoissonSamplerContext* ctx, IntArray* out);

// A new empty cache (engine heap) or null.
PoissonSamplerCache* PoissonSamplerCache_create();
// Frees the cached context and the record. Null is ignored.
void PoissonSamplerCache_free(PoissonSamplerCache* cache);
// The cached context for `key`. *hit_out (optional) becomes 1 when the
// caller must load the mesh (new key or first use), else 0. The same
// context record serves every key. Null on allocation failure or null cache.
PoissonSamplerContext* PoissonSamplerCache_acquire(PoissonSamplerCache* cache, uint64_t key, uint32_t* hit_out);
// The key of a valid cache holding a context, else 0.
uint64_t PoissonSamplerCache_key(const PoissonSamplerCache* cache);
// The cached context's output ids when there are exactly `count`, else null.
const uint32_t* PoissonSamplerCache_sample_ids(const PoissonSamplerCache* cache, uint64_t count);

// ------------------------------------------------------------ profile
// One process-wide record of up to 32 timed stages and a note. Every
// operation takes the profile's lock, so concurrent sampling calls
// interleave their stages but never tear a line.

// Stage count 0, note emptied, the clock restarted.
void PoissonSamplerProfile_reset();
// Stores the time since the last mark under `name` (null as "", at most 39
// characters) while fewer than 32 stages are stored; always restarts the
// clock.
void PoissonSamplerProfile_mark(const char* name);
// Replaces the note with the formatted text (at most 255 characters); a
// null format empties it.
void PoissonSamplerProfile_note(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// Writes "  %-26s %9.3f\n" per stage, then "  %s\n" with a non-empty note,
// each only when it fits whole; returns the characters written (0 when out
// is null or capacity is below 2).
uint32_t PoissonSamplerProfile_format(char* out, uint64_t capacity);

// ------------------------------------------------------------ keys

// x = h XOR K2, y = v XOR K1, the 128-bit product folded to 64 bits.
inline uint64_t Poisson_fold_combine(uint64_t h, uint64_t v) { return Hash_fold(h ^ kHashK2, v ^ kHashK1); }
// Identity of a curve set: positions, closed flags and offsets hashed and
// fold-combined; 0 for null.
uint64_t Curves_shape_hash(const Curves* curves);

// ------------------------------------------------------------ areas, weights, alias tables
// A weight that is not above 0 or not finite counts as 0 everywhere.

inline float Poisson_sanitize_weight(float w) { return w > 0.0f && w <= 3.40282347e38f ? w : 0.0f; }

// Triangle areas, mesh bounds, total area (summed in triangle order) and
// the area alias table. 1 on success (also without triangles), 0 when an
// area is not finite, the total is not positive or the table fails.
int PoissonSamplerContext_compute_areas(PoissonSamplerContext* ctx);
// Vose's alias table over n weights summing to `total`. 0 when an argument
// is missing, n is 0, total is not above 0, or on allocation failure.
int AliasTable_build(const float* weights, uint64_t n, double total, FloatArray* probabilities,
                     IntArray* aliases);
// Draws from a table of n columns with u1, u2 in [0, 1); a table of another
// length draws the column uniformly; n = 0 gives 0.
uint32_t AliasTable_draw(const FloatArray* probabilities, const IntArray* aliases, uint64_t n, float u1, float u2);
// Table 0: area table; 1: weighted table; 2: uniform over the marked
// triangles (0 when none).
uint32_t PoissonSamplerContext_pick_triangle(const PoissonSamplerContext* ctx, float u1, float u2, int32_t table);

// Inverse mean incident triangle area per vertex, reused while valid. 0 on
// a non-finite result.
int PoissonSamplerContext_mesh_density_weights(PoissonSamplerContext* ctx);
// Falloff weights per vertex from the objects (or the point set as one
// object of strength 1) at falloff distance `radius`; reused while valid
// under `key`. 0 when the radius is unusable, the mesh has no vertices or
// nothing contributes.
int PoissonSamplerContext_proximity_weights(PoissonSamplerContext* ctx, const ProximityObject* objects,
                                            uint32_t object_count, const VectorArray* points, float radius,
                                            uint64_t key);
// Normalises per-vertex weights to the reference area, applies contrast and
// strength, sums the weighted area and (build_alias) builds the weighted
// alias table; reused while valid under `key`. Without build_alias, with
// clipping active and marked triangles, only the marked triangles count.
int PoissonSamplerContext_map_weights(PoissonSamplerContext* ctx, const FloatArray* vertex_weights, uint64_t key,
                                      float strength, float contrast, int build_alias);
// Per-dart radius scales 1 / sqrt(w x normalisation) from the interpolated
// vertex weights (clamped 2^-12..4096); 1 for a dart outside the mesh.
void PoissonSamplerContext_dart_weight_scales(PoissonSamplerContext* ctx, uint64_t dart_count,
                                              const float* vertex_weights, float normalisation);
// out = each sanitised weight w replaced by max(0, min + max - w), min and
// max over the values of `weights` that are not NaN (min at least 0). 0 when
// max is not above 0 or not finite, or on allocation failure.
int PoissonSampler_invert_weights(const FloatArray* weights, FloatArray* out);
// The weights key: the source identity, strength, contrast bits and
// inversion fold-combined; `marked_key` joins when not 0.
uint64_t PoissonSampler_weights_key(uint64_t source, const PoissonSamplerOptions* options, uint64_t marked_key);
// The falloff distance of the proximity mode: proximity_radius when usable,
// else a tenth of the largest inclusion outline diagonal (clipping active),
// else a tenth of the mesh diagonal, else 1.
float PoissonSamplerContext_proximity_radius(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options);
// The key of a proximity computation (radius, objects or points, mesh
// counts, and the marked-triangle key with clipping active).
uint64_t PoissonSamplerContext_proximity_key(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options,
                                             float radius);

// ------------------------------------------------------------ darts
// Every random number of a dart comes from the seed and the dart's key, so
// darts do not depend on scheduling and a longer list extends a shorter one.

// One drawn dart.
struct PoissonDart {
  uint32_t triangle;
  float b0, b1;
  float x, y, z;
  float scale;
};

// The four uniforms U_1..U_4 in [0, 1) of key k.
void PoissonDart_uniforms(uint32_t seed, uint32_t key, float u[4]);
// The extra pair E_1, E_2 of weighted darts.
void PoissonDart_extra(uint32_t seed, uint32_t key, float e[2]);
// ((high 64 bits of a b) >> 40 XOR (low 64 bits) >> 40) / 2^24.
float Poisson_fold24(uint64_t a, uint64_t b);
// Key of dart e of triangle t in a per-triangle throw.
uint32_t PoissonDart_triangle_key(uint32_t triangle, uint32_t e);

// Draws the dart with key k: on `triangle` when it is not 0xFFFFFFFF, else
// from the weighted table (weights given) or the area table. Weights are
// the per-vertex weights (vertex count entries) or null.
PoissonDart PoissonDart_draw(const PoissonSamplerContext* ctx, uint32_t seed, uint32_t key, uint32_t triangle,
                             const float* weights, float normalisation);
// Eight alias-table darts with keys first..first+7 from the weighted table,
// with vector instructions; equal to PoissonDart_draw up to rounding.
void PoissonDart_draw_weighted8(const PoissonSamplerContext* ctx, uint32_t seed, uint32_t first,
                                const float* weights, float normalisation, PoissonDart out[8]);

// Darts first..count-1 by alias table (keys = indices); darts below `first`
// are kept. 0 for a null context or malformed weights.
int PoissonSampler_throw_darts(PoissonSamplerContext* ctx, uint32_t count, uint32_t seed,
                               const FloatArray* vertex_weights, float normalisation, uint64_t first);
// A fresh dart list over the marked triangles (clipping active) or all
// triangles, each triangle taking area x density darts (randomly rounded),
// at most 22,500,000 in all. 0 when nothing can be thrown.
int PoissonSampler_throw_darts_per_triangle(PoissonSamplerContext* ctx, uint32_t seed, float density,
                                            uint64_t request, const FloatArray* vertex_weights, float normalisation);
// Pseudo-random priority of a dart id. While the retain set holds entries,
// bit 31 is set exactly for the ids in it, so kept darts outrank all others.
uint32_t PoissonSamplerContext_dart_priority(const PoissonSamplerContext* ctx, uint32_t id, uint32_t seed);
// Slot at which id d starts probing in a retain set of `slots` (a power of
// two) slots.
uint64_t PoissonRetain_slot(uint32_t id, uint64_t slots);
// 1 when the retain set holds `id`.
int PoissonSamplerContext_retain_contains(const PoissonSamplerContext* ctx, uint32_t id);

// ------------------------------------------------------------ clipping

// 0 no clipping (none requested or no usable outline), 1 clipping active, 2
// requested but no triangle qualifies (the call samples nothing).
int PoissonSampler_clip(PoissonSamplerContext* ctx, const PoissonSamplerOptions* options);
// The outlines of the sets (or of `curves` as one inclusion set when no set
// is given), projected along the context's clip axis, with bounds,
// inclusion area and clip box. 0 when no usable outline exists.
int PoissonSamplerContext_extract_outlines(PoissonSamplerContext* ctx, const ClipShape* shapes, uint32_t count,
                                           const Curves* curves);
// Marks the triangles in the inclusion outlines' boxes through the clip
// Bvh: 1 marked, 0 nothing marked, -1 not possible.
int PoissonSamplerContext_mark_triangles_bvh(PoissonSamplerContext* ctx, float margin);
// marked_triangles = the triangles whose mark is above 0.5; 0 when empty.
int PoissonSamplerContext_marks_to_list(PoissonSamplerContext* ctx);
// Darts to throw over the marked triangles so that `count` land in the
// outlines.
uint64_t PoissonSamplerContext_clip_dart_count(const PoissonSamplerContext* ctx, uint64_t count);
// 1 when the projected triangle may hold kept points (generous).
int Triangle_touches_clip(const PoissonSamplerContext* ctx, const float a[2], const float b[2], const float c[2]);
// The clip test of a projected point / of dart `dart` projected along `axis`.
int PoissonSamplerContext_point_inside_clip(const PoissonSamplerContext* ctx, float u, float v);
int PoissonSamplerContext_dart_inside_clip(const PoissonSamplerContext* ctx, uint32_t axis, uint64_t dart);
// mask[d] = the clip test of every dart (parallel above 4095 darts).
void PoissonSamplerContext_darts_inside_clip(const PoissonSamplerContext* ctx, uint32_t axis, uint8_t* mask);
// Projection axis of the smallest extent of a box (0 for an empty box).
uint32_t Poisson_projection_axis(const float bounds[6]);

// ------------------------------------------------------------ write-out

// Normal modes of PoissonSampler_write_output.
enum PoissonNormalMode : int32_t { kPoissonNormalsRaw = 0, kPoissonNormalsRecord = 1, kPoissonNormalsMesh = 2 };

// Output sample i takes dart selection[i] (or i): position, normal (mode 1:
// the raw record; 2: interpolated mesh normal; else the record as a
// normal), triangle, and with write_radii radius_scales[d] x scale (or
// default_radius). Records which dart id (from `ids` or the dart ids) each
// sample came from. 1 on success; 0 empties the result.
int PoissonSampler_write_output(PoissonSamplerContext* ctx, const uint32_t* selection, uint64_t count,
                                const float* x, const float* y, const float* z, const VectorArray* records,
                                const float* radius_scales, float scale, float default_radius,
                                PoissonSamples* result, int write_radii, int normal_mode, const uint32_t* ids);
// 32-bit hash of a point's coordinate bits and the seed.
uint32_t Poisson_point_hash(float x, float y, float z, uint32_t seed);
// Stable sort of `indices` by the hash of their points (reversed with
// descending). 1 on success or nothing to do; 0 (order unchanged) when its
// buffers cannot be allocated.
int PoissonSampler_hash_order(uint32_t* indices, uint64_t n, const float* x, const float* y, const float* z,
                              uint32_t seed, int descending);

}  // namespace brim
