// Point sets spread evenly over a triangle mesh: no two points closer than a
// spacing, optionally denser where vertex weights say so, optionally kept
// inside planar outlines.
//
// A PoissonSamplerContext owns a copy of its mesh plus everything computed
// from it (areas, alias tables, darts, the last filtered result); whoever
// created it frees it, or the PoissonSamplerCache that holds it. Options
// only borrow what they point at; results belong to the caller. One thread
// drives a context at a time. The pool loops inside are arranged so that
// the output is bit-identical on any worker count.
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

// A set of outlines; every curve with three points or more counts as a
// closed polygon that keeps points in (or, with `exclude`, out).
struct ClipShape {
  const Curves* curves;
  uint32_t exclude;
};

// An object that attracts points: its curves if it has any, else its
// points. Non-finite strength means 1; strength <= 0 drops the object.
struct ProximityObject {
  const VectorArray* points;
  const Curves* curves;
  float strength;
};

// Start from PoissonSamplerOptions_init and edit. Read-only to the sampler;
// pointers are borrowed.
struct PoissonSamplerOptions {
  float density;              // t in 0..1 asks for roughly 100 x 100000^t points
  float radius_weight;        // 0..1: blend of the derived spacing towards 2 x radius
  uint32_t max_points;        // point budget; 0 means 250000, capped at 10,000,000
  uint32_t trials_per_cell;   // block filter: darts tried in each cell
  uint32_t seed;              // every random choice derives from it
  uint32_t return_radius;     // non-zero: fill PoissonSamples::radii
  float radius;               // explicit disk radius, weighed in by radius_weight
  int32_t mode;               // a PoissonSamplerMode
  float size_min;             // sizes mode, size_variation < 0: size range low end
  float size_max;             // sizes mode, size_variation < 0: size range high end
  float size_bias;            // sizes mode: 0 favours small sizes, 1 large ones
  uint32_t size_levels;       // sizes mode, size_variation < 0: number of levels
  float size_spacing_offset;  // sizes mode: spacing times max(0.05, 1 + value)
  const FloatArray* weights;  // vertex weights mode: one value per vertex
  float spacing_offset;       // spacing times max(0.05, 1 + value)
  float weight_strength;      // 0 ignores the weights, 1 follows them fully
  float weight_contrast;      // power on normalised weights, at most 8; 1 if <= 0.01 or not finite
  float size_variation;       // sizes mode: 0..1 spreads sizes over 8^value; < 0 uses size_min..size_max
  const VectorArray* proximity_points;
  float proximity_radius;     // proximity falloff; derived when <= 0 or not finite
  const Curves* clip_curves;  // a single set of inclusion outlines
  const ClipShape* clip_shapes;
  uint32_t clip_shape_count;
  const ProximityObject* proximity_objects;
  uint32_t proximity_object_count;
  uint32_t invert_weights;  // non-zero: each weight w turns into min + max - w
};

// Values of PoissonSamples::method.
enum PoissonSamplesMethod : uint32_t {
  kPoissonMethodRandom = 0,
  kPoissonMethodUniform = 1,
  kPoissonMethodSizes = 2,
  kPoissonMethodWeighted = 3,
  kPoissonMethodMaximal = 4,
};

// The caller's result (PoissonSamples_free). Between two filters the
// `normals` arrays hold raw dart records (triangle bits, b0, b1) instead.
struct PoissonSamples {
  VectorArray positions;
  VectorArray normals;    // mesh normals interpolated at the point, unit length
  FloatArray radii;       // empty unless return_radius
  IntArray triangles;     // triangle the point lies on, or -1
  uint32_t count;
  uint32_t method;        // PoissonSamplesMethod
  uint32_t grid_cells_x;  // cells of the block filter's grid; 0 when it did not run
  uint32_t grid_cells_y;
  uint32_t grid_cells_z;
};

// Everything the sampler keeps for one mesh. The context owns every array in
// it; the raw pointers below are views into its own mesh copy.
struct PoissonSamplerContext {
  // Views of the loaded mesh (null until a load succeeds).
  const float* px;
  const float* py;
  const float* pz;
  uint64_t vertex_count;
  const float* nx;
  const float* ny;
  const float* nz;
  uint32_t vertex_normals;  // 1: normals per vertex; 0: per corner, slot 3t + k
  const uint32_t* triangle_indices;
  uint32_t triangle_count;

  // Owned mesh.
  VectorArray positions;
  VectorArray normals;  // per vertex or per corner, see vertex_normals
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
  float bounds[6];  // Bounds layout; Bounds_empty() without a mesh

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

  // The filters' reusable buffers (sampler_pass.h), made when first needed.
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

// Remembers one context under a caller's key (a mesh shape hash) and owns it.
struct PoissonSamplerCache {
  uint64_t key;
  PoissonSamplerContext* context;
  uint32_t valid;
};

// ------------------------------------------------------------ life cycle

// Default options, with all pointers and counts zero. Null: no-op.
void PoissonSamplerOptions_init(PoissonSamplerOptions* options);
// Zeroes a fresh result record. Null: no-op.
void PoissonSamples_init(PoissonSamples* samples);
// Releases the arrays and zeroes the scalars; the record stays the
// caller's. Null: no-op.
void PoissonSamples_free(PoissonSamples* samples);

// A new empty context without darts (seed and alias kind -1), or null.
PoissonSamplerContext* PoissonSamplerContext_create();
// Releases the context and all it owns. Null: no-op.
void PoissonSamplerContext_free(PoissonSamplerContext* ctx);
// Gives back the memory of darts, ids, retain set, filter cache, filter
// buffers and maximal engine; the mesh stays. Ends in reset_darts.
void PoissonSamplerContext_release_samples(PoissonSamplerContext* ctx);
// Invalidates what was computed from the mesh, keeping the storage; ends in
// reset_darts.
void PoissonSamplerContext_clear_derived(PoissonSamplerContext* ctx);
// Invalidates the darts and the filter cache, keeping the storage.
void PoissonSamplerContext_reset_darts(PoissonSamplerContext* ctx);
// Drops the mesh copy and its views, then clear_derived; where every failed
// load lands.
void PoissonSamplerContext_clear(PoissonSamplerContext* ctx);

// Loading. The setters check the input (array lengths agree, values are
// finite, indices address a vertex), store it and prepare triangle areas,
// the box and the area-weighted alias table. On any failure the context
// ends up without a mesh. A null context is ignored.
// Normals per corner; all three arrays are copied.
void PoissonSamplerContext_set_mesh(PoissonSamplerContext* ctx, const VectorArray* positions,
                                    const VectorArray* normals, const IntArray* indices);
// set_mesh that takes over the storage of `normals` and `indices` (leaving
// the caller's records empty) once their lengths check out; when they do not,
// the caller keeps both.
void PoissonSamplerContext_adopt_mesh(PoissonSamplerContext* ctx, const VectorArray* positions, VectorArray* normals,
                                      IntArray* indices);
// Normals per vertex. Positions and normals are copied, `indices` taken over
// like adopt_mesh; no indices means no triangles.
void PoissonSamplerContext_set_mesh_vertex_normals(PoissonSamplerContext* ctx, const VectorArray* positions,
                                                   const VectorArray* normals, IntArray* indices);
// Hands the context's index buffer to `out` (count 0, its old storage
// freed) so a loader can refill it without a new allocation. The context is
// left without triangles and derived data. Null arguments: no-op.
void PoissonSamplerContext_take_indices(PoissonSamplerContext* ctx, IntArray* out);

// An empty cache, or null.
PoissonSamplerCache* PoissonSamplerCache_create();
// Releases the cache and its context. Null: no-op.
void PoissonSamplerCache_free(PoissonSamplerCache* cache);
// The context to use for `key`; one context is recycled across keys.
// *hit_out, when given, is 1 if the caller has to (re)load the mesh because
// the key changed or the cache is new. Null for a null cache or when no
// context can be made.
PoissonSamplerContext* PoissonSamplerCache_acquire(PoissonSamplerCache* cache, uint64_t key, uint32_t* hit_out);
// Drops the context and the key, as if the cache were new. Null: no-op.
void PoissonSamplerCache_forget(PoissonSamplerCache* cache);
// The current key, or 0 when the cache holds nothing usable.
uint64_t PoissonSamplerCache_key(const PoissonSamplerCache* cache);
// The last output's dart ids if there are `count` of them, else null.
const uint32_t* PoissonSamplerCache_sample_ids(const PoissonSamplerCache* cache, uint64_t count);

// ------------------------------------------------------------ profile
// A single process-wide timing record (32 stages and one note). It is
// locked per call: two sampling calls may mix their stages, but a line is
// always whole.

// Drops stages and note and restarts the clock.
void PoissonSamplerProfile_reset();
// Records the time elapsed since the last mark as stage `name` (null
// reads as "", cut to 39 characters) unless 32 stages are stored already;
// the clock restarts either way.
void PoissonSamplerProfile_mark(const char* name);
// Sets the note to the printf-formatted text, cut to 255 characters; null
// clears it.
void PoissonSamplerProfile_note(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// Stages come out as "  %-26s %9.3f\n", then a non-empty note as "  %s\n";
// a line that would not fit entirely is left out. Returns the length
// written; 0 for a null buffer or capacity under 2.
uint32_t PoissonSamplerProfile_format(char* out, uint64_t capacity);

// ------------------------------------------------------------ keys

// Folds v into the running key h: Hash_fold(h ^ K2, v ^ K1).
inline uint64_t Poisson_fold_combine(uint64_t h, uint64_t v) { return Hash_fold(h ^ kHashK2, v ^ kHashK1); }
// A key for a curve set's shape from its positions, closed flags and
// offsets; 0 for null.
uint64_t Curves_shape_hash(const Curves* curves);

// ------------------------------------------------------------ areas, weights, alias tables
// Weights that are NaN, infinite or <= 0 are read as 0 throughout.

inline float Poisson_sanitize_weight(float w) { return w > 0.0f && w <= 3.40282347e38f ? w : 0.0f; }

// Fills triangle_areas, bounds, total_area (added up triangle by triangle)
// and the area-weighted alias table. 1 also for a mesh without triangles; 0
// for a non-finite area, a total <= 0 or a failed table.
[[nodiscard]] int PoissonSamplerContext_compute_areas(PoissonSamplerContext* ctx);
// Builds an alias table (Vose) for n weights whose sum is `total`. 0 for a
// null argument, n == 0, total <= 0 or no memory.
[[nodiscard]] int AliasTable_build(const float* weights, uint64_t n, double total, FloatArray* probabilities,
                                   IntArray* aliases);
// One draw with u1, u2 in [0, 1). A table without n entries is bypassed and
// the column (uniform) returned; n == 0 gives 0.
uint32_t AliasTable_draw(const FloatArray* probabilities, const IntArray* aliases, uint64_t n, float u1, float u2);
// A triangle from table 0 (by area), 1 (by mapped weight) or 2 (uniform
// among the marked triangles; 0 if there are none).
uint32_t PoissonSamplerContext_pick_triangle(const PoissonSamplerContext* ctx, float u1, float u2, int32_t table);

// Per vertex: the number of its triangles over their summed area (dense
// tessellation, high weight). Kept until the mesh changes; 0 if any value
// is not finite.
[[nodiscard]] int PoissonSamplerContext_mesh_density_weights(PoissonSamplerContext* ctx);
// Per-vertex attraction towards the objects (or towards `points`, treated
// as a single strength-1 object), falling off over `radius`. Kept while `key`
// matches. 0 for a bad radius, an empty mesh or when no object counts.
[[nodiscard]] int PoissonSamplerContext_proximity_weights(PoissonSamplerContext* ctx, const ProximityObject* objects,
                                                          uint32_t object_count, const VectorArray* points,
                                                          float radius, uint64_t key);
// Turns raw vertex weights into mapped_weights (scaled so their area
// integral matches the sampled area, then contrast and strength applied),
// sums the weighted area and, with build_alias, builds the weighted alias
// table. Kept while `key` matches. Without build_alias and with an active
// clip, only the marked triangles take part.
[[nodiscard]] int PoissonSamplerContext_map_weights(PoissonSamplerContext* ctx, const FloatArray* vertex_weights,
                                                    uint64_t key, float strength, float contrast, int build_alias);
// dart_scales[d] = 1 / sqrt(w * normalisation), w interpolated from the
// vertex weights at the dart and clamped to [2^-12, 4096]; 1 for a dart
// whose triangle is not in the mesh.
void PoissonSamplerContext_dart_weight_scales(PoissonSamplerContext* ctx, uint64_t dart_count,
                                              const float* vertex_weights, float normalisation);
// Flips weights around their range: out[i] = max(0, lo + hi - w[i]), lo and
// hi taken over the non-NaN inputs (lo clamped to 0), w[i] sanitised. 0 if
// hi is <= 0 or infinite, or without memory.
[[nodiscard]] int PoissonSampler_invert_weights(const FloatArray* weights, FloatArray* out);
// Key of a weight mapping: source key, strength, contrast and inversion,
// plus `marked_key` unless it is 0.
uint64_t PoissonSampler_weights_key(uint64_t source, const PoissonSamplerOptions* options, uint64_t marked_key);
// Proximity falloff: the option when it is usable; otherwise a tenth of
// the widest inclusion outline (clip active) or of the mesh diagonal; 1 as
// the last resort.
float PoissonSamplerContext_proximity_radius(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options);
// Key of a proximity weighting: radius, objects or points, mesh counts and,
// under an active clip, the marked-triangle key.
uint64_t PoissonSamplerContext_proximity_key(const PoissonSamplerContext* ctx, const PoissonSamplerOptions* options,
                                             float radius);

// ------------------------------------------------------------ darts
// A dart's random numbers are a function of (seed, key) alone. Scheduling
// cannot change them, and throwing more darts only appends.

// One drawn dart.
struct PoissonDart {
  uint32_t triangle;
  float b0, b1;
  float x, y, z;
  float scale;
};

// Four uniforms in [0, 1) for `key`.
void PoissonDart_uniforms(uint32_t seed, uint32_t key, float u[4]);
// Two more uniforms, used by weighted darts only.
void PoissonDart_extra(uint32_t seed, uint32_t key, float e[2]);
// 24 bits of Hash_fold(a, b), scaled into [0, 1).
float Poisson_fold24(uint64_t a, uint64_t b);
// The key of the e-th dart thrown on `triangle`.
uint32_t PoissonDart_triangle_key(uint32_t triangle, uint32_t e);

// The dart for `key` on `triangle`, or, for triangle 0xFFFFFFFF, on one
// drawn from the weighted table (when `weights`, one per vertex, are given)
// or the area table.
PoissonDart PoissonDart_draw(const PoissonSamplerContext* ctx, uint32_t seed, uint32_t key, uint32_t triangle,
                             const float* weights, float normalisation);
// PoissonDart_draw for keys first..first+7 on the weighted table, eight
// lanes at once; may differ from the scalar path in the last bits.
void PoissonDart_draw_weighted8(const PoissonSamplerContext* ctx, uint32_t seed, uint32_t first,
                                const float* weights, float normalisation, PoissonDart out[8]);

// Makes the dart list `count` long, drawing from the alias tables with the
// index as key; existing darts below `first` stay. 0 for a null context or
// weights that do not fit the mesh.
[[nodiscard]] int PoissonSampler_throw_darts(PoissonSamplerContext* ctx, uint32_t count, uint32_t seed,
                                             const FloatArray* vertex_weights, float normalisation, uint64_t first);
// Replaces the dart list: each triangle (only marked ones under an active
// clip) gets area x density darts, the fraction rounded at random, the
// whole scaled down to kPoissonMaxDarts if needed. 0 if no dart results.
[[nodiscard]] int PoissonSampler_throw_darts_per_triangle(PoissonSamplerContext* ctx, uint32_t seed, float density,
                                                          uint64_t request, const FloatArray* vertex_weights,
                                                          float normalisation);
// A dart id's pseudo-random rank. With a non-empty retain set the top bit
// marks membership, so retained darts beat every other.
uint32_t PoissonSamplerContext_dart_priority(const PoissonSamplerContext* ctx, uint32_t id, uint32_t seed);
// Home slot of `id` in a retain table of `slots` (power of two) entries.
uint64_t PoissonRetain_slot(uint32_t id, uint64_t slots);
// 1 when the retain set contains `id`.
int PoissonSamplerContext_retain_contains(const PoissonSamplerContext* ctx, uint32_t id);

// ------------------------------------------------------------ clipping

// Applies the options' outlines. 0: nothing to clip with; 1: clip active;
// 2: outlines given but no triangle can hold a point, so sample nothing.
[[nodiscard]] int PoissonSampler_clip(PoissonSamplerContext* ctx, const PoissonSamplerOptions* options);
// Projects the outline sets (or `curves` alone, as inclusion outlines) onto
// the clip plane and records their boxes, the inclusion area and the clip
// box. 0 if no outline is usable.
[[nodiscard]] int PoissonSamplerContext_extract_outlines(PoissonSamplerContext* ctx, const ClipShape* shapes,
                                                         uint32_t count, const Curves* curves);
// Collects the triangles under the inclusion outlines' boxes with the clip
// hierarchy. 1: some found; 0: none; -1: could not run.
[[nodiscard]] int PoissonSamplerContext_mark_triangles_bvh(PoissonSamplerContext* ctx, float margin);
// Lists the triangles marked in triangle_marks; 0 if the list is empty.
[[nodiscard]] int PoissonSamplerContext_marks_to_list(PoissonSamplerContext* ctx);
// How many darts the marked triangles need for about `count` to fall
// inside the outlines.
uint64_t PoissonSamplerContext_clip_dart_count(const PoissonSamplerContext* ctx, uint64_t count);
// Conservative: 0 only when the projected triangle surely keeps nothing.
int Triangle_touches_clip(const PoissonSamplerContext* ctx, const float a[2], const float b[2], const float c[2]);
// Whether a projected point, or dart `dart` projected along `axis`, is kept.
int PoissonSamplerContext_point_inside_clip(const PoissonSamplerContext* ctx, float u, float v);
int PoissonSamplerContext_dart_inside_clip(const PoissonSamplerContext* ctx, uint32_t axis, uint64_t dart);
// The dart test for every dart into mask[d].
void PoissonSamplerContext_darts_inside_clip(const PoissonSamplerContext* ctx, uint32_t axis, uint8_t* mask);
// The axis along which the box is thinnest (0 for an empty box).
uint32_t Poisson_projection_axis(const float bounds[6]);

// ------------------------------------------------------------ write-out

// How PoissonSampler_write_output fills normals.
enum PoissonNormalMode : int32_t { kPoissonNormalsRaw = 0, kPoissonNormalsRecord = 1, kPoissonNormalsMesh = 2 };

// Fills `result` from darts selection[i] (or i when null): position;
// normal as the raw record (mode 1), the interpolated mesh normal (mode 2)
// or the record normalised; triangle; and, with write_radii,
// radius_scales[d] * scale or default_radius. The context notes the dart
// id behind every point (`ids`, else its dart ids). 0 leaves `result`
// empty.
int PoissonSampler_write_output(PoissonSamplerContext* ctx, const uint32_t* selection, uint64_t count,
                                const float* x, const float* y, const float* z, const VectorArray* records,
                                const float* radius_scales, float scale, float default_radius,
                                PoissonSamples* result, int write_radii, int normal_mode, const uint32_t* ids);
// A 32-bit hash of the point's float bits and the seed.
uint32_t Poisson_point_hash(float x, float y, float z, uint32_t seed);
// Reorders `indices` by Poisson_point_hash of their points, ties in input
// order; `descending` reverses the result. 0, with the order untouched, when
// scratch memory is short; 1 otherwise.
int PoissonSampler_hash_order(uint32_t* indices, uint64_t n, const float* x, const float* y, const float* z,
                              uint32_t seed, int descending);

}  // namespace brim
