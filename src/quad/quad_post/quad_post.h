// The post stages of quad remeshing that shape a finished quad mesh: the
// smoothing stage (projection, global solve, Jacobi relaxation, untangle,
// separate, convexify), its global solver and the quad measures.
#pragma once

#include <cstdint>

namespace brim {

struct Bvh;
struct Geometry;
struct QuadRemeshProjector;
struct QuadRemeshStats;
struct QuadRemeshOptions;
struct MemoryBudget;

// Least-squares compromise between each quad's fitted square and each
// vertex's anchor: A = sum of the quads' centring blocks (I4 - 1/4) plus
// diag(max(w, 1e-6)), factorised once at creation; every solve reuses it.
struct QuadBuilderGlobal;

// corners: 4 per quad; weights: one per vertex (0, negative and NaN act as
// 1e-6). Null when the matrix has a zero pivot or memory runs out.
QuadBuilderGlobal* QuadBuilderGlobal_create(uint32_t n, uint32_t q, const uint32_t* corners, const float* weights);
// offsets: 12 per quad (each fitted corner minus the quad's current mean);
// positions: the current 3n positions. 1 with the new positions in out; 0
// (out untouched) for a null or unready solver, a non-finite solution or
// an allocation failure.
int32_t QuadBuilderGlobal_solve(const QuadBuilderGlobal* solver, uint32_t q, const uint32_t* corners,
                                const float* offsets, const float* positions, float* out);
// Null is accepted.
void QuadBuilderGlobal_free(QuadBuilderGlobal* solver);

// Scaled Jacobian of quad f against the normal of its own diagonals: the
// smallest sine of its corner angles, -1 when degenerate.
float QuadRemesh_quad_quality(const float* positions, const uint32_t* corners, uint32_t f);
// The same against a reference normal (the sum of the corners' normals),
// with no degeneracy test on it.
float QuadRemesh_quad_quality_normal(const float* positions, const uint32_t* corners, uint32_t f,
                                     const float normal[3]);
// min(quality, the fold cosines across both diagonals); -1 when a fold
// triangle is flat.
float QuadRemesh_quad_convexity(const float* positions, const uint32_t* corners, uint32_t f);
// Quads of quality <= 0 (NaN not counted).
uint32_t QuadRemesh_count_bad_quads(const float* positions, const uint32_t* corners, uint32_t q);
// The sorted-quality percentiles: values[(q - 1) / 100] and values[q / 2];
// false (outputs untouched) when q is 0 or memory runs out.
bool QuadRemesh_quality_percentiles(const float* positions, const uint32_t* corners, uint32_t q, double* p1,
                                    double* median);

// What every smoothing body reads and writes. Arrays are per vertex unless
// said; bodies write only their own vertex (or quad) in the destination,
// normals and hints. The stage owns all buffers.
struct QuadRemeshSmoothContext {
  Geometry* mesh;
  uint32_t* corner_offsets;  // n + 1: incident corners of v at [off[v], off[v+1])
  uint32_t* corner_list;     // 4q corner ids, ascending per vertex
  uint8_t* kinds;            // 0 surface, 1 feature line, 2 feature corner
  const Bvh* surface;
  const QuadRemeshProjector* projector;
  const float* source;      // 3 per vertex
  float* destination;       // 3 per vertex
  float* normals;           // 3 per vertex
  const float* fallback;    // 3 per vertex or null: taken when a projection is refused
  int32_t initial;          // 1 during the first projection pass only
  const float* tangents;    // 3 per vertex or null
  float* fitted;            // 12 per quad
  float length;             // a
  float snap_radius;        // 0.3 a
  float flip_distance2;     // 0.01 a^2
  int32_t* hints;           // last surface triangle per vertex, or null
  float surface_radius;     // 0.5 a
  int32_t project_now;
};

// Snaps p onto a feature corner (kind 2) or line (kind 1) within the snap
// radius, else onto the surface; normal (may be null) becomes the surface
// normal there. Outside the initial pass a back-facing hit beyond the flip
// distance is refused: p comes back unchanged and refused (may be null)
// is set. A query that finds nothing leaves p.
void QuadRemesh_project_vertex(QuadRemeshSmoothContext* ctx, uint32_t v, const float p[3], float* normal,
                               int32_t* refused, float out[3]);
// QuadRemesh_quad_quality against the sum of the corners' context normals.
float QuadRemesh_quad_quality_normals(const QuadRemeshSmoothContext* ctx, const float* positions, uint32_t f);
// Smallest convexity of the quads around v; 1 without incident corners.
float QuadRemesh_vertex_convexity(const QuadRemeshSmoothContext* ctx, const float* positions, uint32_t v);
// Smooths an all-quad mesh (face f at corners 4f .. 4f+3) on the surface,
// keeping feature vertices (kinds: 0 surface, 1 line, 2 corner) on their
// features; a is the target edge length, count the relaxation iterations.
// 0 done; 10 a working buffer failed, nothing changed; 12 cancelled in the
// relaxation, the positions left as they were. Only points move.
uint32_t QuadRemesh_smooth(Geometry* mesh, const uint8_t* kinds, const float* normals, const float* tangents,
                           const Bvh* surface, const QuadRemeshProjector* projector, double a, uint32_t count);

// Rotates edges shared by two quads whose worse quality-times-edge-ratio
// is at most 0.3 to another diagonal of their hexagon, when that gains more
// than 0.025 (to above 0.1), keeps the new edge's midpoint within 0.3
// spacing of the surface and raises no valence; at most 5 passes. Kinds:
// non-zero on a feature. Does nothing when its work arrays fail.
void QuadRemesh_rotate_edges(Geometry* mesh, const uint8_t* vertex_kinds, const Bvh* surface_bvh, double spacing);
// The quad face's quality (1 for a convex planar square, -1 degenerate),
// and that times its shortest over its longest edge when positive.
double QuadRemesh_face_quality(const Geometry* mesh, uint32_t face);
double QuadRemesh_face_quality_ratio(const Geometry* mesh, uint32_t face);
// Twice the quad's vector area, from the corner array.
void QuadRemesh_quad_area_vector(const Geometry* mesh, uint32_t quad, float out[3]);

// Subdivides the quad mesh levels (at most 3) times, linearly, putting the
// new points back on the feature lines (projector's edges) or the surface
// and undoing projections that fold or distort quads; then writes the
// quality and distance figures into stats. 0 done; 1 more than 3 levels,
// an empty mesh or a face other than a quad; 9 the result would exceed max_faces,
// 2^30 - 1 faces or 512 bytes a face of memory_budget; 10 no memory.
uint32_t QuadRemesh_subdivide_and_project(Geometry* mesh, const Bvh* surface_bvh, const QuadRemeshProjector* projector,
                                          double spacing, uint32_t levels, uint32_t max_faces, uint64_t memory_budget,
                                          QuadRemeshStats* stats);

// The field-aligned path's relaxation: builds `surface_bvh` over the
// input's valid fan triangles, then min(smooth_iterations, 64) rounds move
// every point of `result` half way to its edge neighbours' mean and onto
// that surface, at most 8 more rounds move only the corners of folded
// quads, and flat quads are dropped. 0; 1 for a null input, options or
// result; 10 when memory runs out (the tree is released then).
uint32_t QuadRemesh_relax_project(const Geometry* input, const QuadRemeshOptions* options, MemoryBudget* budget,
                                  Geometry* result, QuadRemeshStats* stats, Bvh* surface_bvh);
// Its parallel body (a RelaxContext of the stage): one step of points [lo, hi).
void QuadRemesh_surface_relax_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

// Quads folded for both diagonals. Each four-corner face with valid
// indices is first turned by one corner when its P1-P3 diagonal fits
// better, so that corners 0-2 carry the better diagonal; `marks` (one byte
// per point, may be null) is cleared and set for the corners of every
// folded quad.
uint32_t QuadRemesh_count_folded_quads(Geometry* mesh, uint8_t* marks);
uint32_t QuadRemesh_count_folded_quads(Geometry* mesh);
// Removes the four-corner faces with valid indices whose two triangle
// areas (from corner 0) sum to at most 1e-20, keeping every other face in
// order; returns how many went. Derived caches are released when any did.
uint32_t QuadRemesh_drop_flat_quads(Geometry* mesh);

// The vertex-to-quad incidence of an all-quad mesh (quad q at corners
// 4q .. 4q+3): the quads of v are quads[offsets[v] .. offsets[v+1]), in
// quad order.
struct QuadRemeshIncidence {
  const uint32_t* offsets;  // point count + 1
  const uint32_t* quads;
};

// The field-aligned path's repair of an all-quad mesh: closes the holes
// (required when `closed`), snaps the marked vertices (feature_marks: one
// byte per point on entry, may be null) onto the projector's corners and
// lines, relaxes and searches vertex and quad moves that raise the worse
// ratio quality around them, separates coincident vertices, rotates edges,
// turns each quad to its better diagonal and writes the quality and
// distance figures into stats (may be null). 0; 8 when `closed` and a hole
// cannot be closed (or a face is not a quad); 10 when memory runs out.
uint32_t QuadRemesh_fix_quads(Geometry* mesh, const Bvh* surface_bvh, const QuadRemeshProjector* projector,
                              const uint8_t* feature_marks, double spacing, uint32_t smooth_iterations, bool closed,
                              QuadRemeshStats* stats);
// Closes every boundary loop of an all-quad mesh with quads oriented like
// their neighbours: 4 corners one quad, more a centre on the surface and a
// fan of quads. False for an edge of three faces, a loop that does not
// close within 64 edges, an odd loop or a failed append (the mesh may then
// hold part of the fill).
bool QuadRemesh_fill_quad_holes(Geometry* mesh, const Bvh* surface_bvh);
// Moves one of each pair of vertices at exactly equal positions (never a
// kind-2 vertex) a short way towards a corner of its quads, when the quads
// neither turn over nor lose quality; qualities (ratio quality per quad)
// are kept up to date.
void QuadRemesh_separate_coincident(Geometry* mesh, const uint8_t* kinds, const Bvh* surface_bvh,
                                    const QuadRemeshProjector* projector, double spacing,
                                    const QuadRemeshIncidence* incidence, double* qualities);

// Quads of the mesh's current positions with quality <= 0 (0 when memory
// runs out).
uint32_t QuadRemesh_has_bad_quads(const Geometry* mesh);
// distance_rms and distance_max against the surface (when given), and the
// quality median and first percentile; a field whose condition fails keeps
// its value.
void QuadRemesh_measure_result(const Geometry* mesh, const Bvh* surface, QuadRemeshStats* stats);

}  // namespace brim
