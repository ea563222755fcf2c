// Mesh segmentation by shape diameter: every face measures the thickness
// of the solid below it with a cone of inward rays, the values are filled,
// smoothed over face neighbours and normalised, a one-dimensional Gaussian
// mixture gives each face a probability per thickness class, and an
// alpha-expansion graph cut makes the labels coherent, preferring
// boundaries along concave creases. Connected runs of one label become
// segments numbered from the thinnest; the result goes into the mesh as the
// face attribute "segment_id", optionally "segment_sdf", and point colours.
//
// The face frames, rays and smoothing passes run on the pool, each face
// writing its own slot; the rest is serial, and the clustering seeds from a
// fixed generator, so labels do not depend on the worker count. Under
// BRIM_SEGMENT_DEBUG (non-empty, not starting with '0'; read on every call)
// "[segment-debug] ..." lines go to standard error.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// The caller's record: nine 4-byte fields in this order.
struct SegmentOptions {
  float cone_angle;
  int32_t ray_count;
  int32_t cluster_count;
  float smoothing_lambda;
  int32_t output_cluster_ids;
  int32_t write_segment_id;
  int32_t write_segment_sdf;
  int32_t write_colors;
  uint32_t color_seed;
};
static_assert(sizeof(SegmentOptions) == 36, "nine 4-byte fields");
SegmentOptions SegmentOptions_defaults();
// The record of Vevuvez_Geometry_segment and of its colour variant, from
// the caller's (NULL: defaults) with the fields each export fixes.
SegmentOptions SegmentOptions_for_ids(const SegmentOptions* caller);
SegmentOptions SegmentOptions_for_colors(const SegmentOptions* caller);

// Per-face output of Segment_run. Owns its arrays.
struct SegmentResult {
  IntArray segment_id;
  FloatArray sdf;  // smoothed, normalised to 0 .. 1
  uint32_t class_count;
  uint32_t segment_count;
};
void SegmentResult_init(SegmentResult* r);
void SegmentResult_free(SegmentResult* r);

// Segments the mesh and writes what the options ask for into it. 1 on
// success (also without faces, writing nothing); 0 for null arguments or a
// failure, the mesh then unchanged.
int Segment_run(Geometry* mesh, const SegmentOptions* options, SegmentResult* result);
// Segment_run with colours into a temporary result.
int Segment_colors(Geometry* mesh, const SegmentOptions* options);

// ---- shape diameter (per face)

struct EdgeTopology;
// Face adjacency through edges with exactly two distinct faces.
struct DualGraph {
  uint32_t* offsets;  // F + 1
  uint32_t* neighbors;
};
void DualGraph_free(DualGraph* g);
int DualGraph_build(const EdgeTopology* topology, uint32_t face_count, DualGraph* out);
// Raw shape diameter per face (-1 and invalid where nothing counts).
struct SegmentFaces {
  float* cx;
  float* cy;
  float* cz;
  float* nx;
  float* ny;
  float* nz;
  float* sdf;
  uint8_t* valid;
};
void Segment_face_frames(const Geometry* mesh, uint32_t face_count, SegmentFaces* f);
void Segment_shape_diameters(const Geometry* mesh, const struct Bvh* tree, uint32_t face_count, float cone_angle,
                             int32_t ray_count, SegmentFaces* f);
int Segment_fill_missing_sdf(const EdgeTopology* topology, float* sdf, uint8_t* valid, uint32_t face_count);
void Segment_smooth(const DualGraph* graph, float* sdf, uint32_t face_count);
void Segment_normalize(float* values, uint64_t count);

// ---- soft clustering

// Probabilities of up to k_req classes per face (class-major, k_req x F),
// classes by increasing mean. 0 for missing input or no memory.
int Segment_gmm(const float* values, uint32_t face_count, uint32_t k_req, float* probabilities, uint32_t* k_out);
// The i-th seeding draw of the clustering.
uint32_t Segment_gmm_draw(uint32_t i);

// ---- graph cut

struct SegmentDualEdge {
  uint32_t a, b;  // a < b
  float weight;
};
float Segment_dihedral_angle(const float p0[3], const float p1[3], const float b[3], const float a[3]);
// The corner after q when p, q are consecutive corners of the face; -1
// otherwise.
int64_t Segment_corner_after_edge(const Geometry* mesh, uint32_t face, uint32_t p, uint32_t q);
// Weighted neighbouring face pairs, sorted by (a, b), one per pair. 0 on
// allocation failure. *out from the engine heap.
int Segment_dual_edges(const Geometry* mesh, const EdgeTopology* topology, float lambda, SegmentDualEdge** out,
                       uint64_t* count);
float Segment_unary_cost(float p);
double Segment_energy(const uint32_t* labels, uint32_t face_count, uint32_t k, const float* probabilities,
                      const SegmentDualEdge* edges, uint64_t edge_count);
// Alpha expansion over the labels in place; 0 when the graph cannot grow.
int Segment_alpha_expansion(uint32_t* labels, uint32_t face_count, uint32_t k, const float* probabilities,
                            const SegmentDualEdge* edges, uint64_t edge_count);

// Push-relabel maximum flow on a graph of n nodes (source n - 2, sink
// n - 1). Arrays from the engine heap.
struct FlowGraph {
  int32_t n;
  int32_t* head;
  int32_t* reverse;
  float* residual;
  int32_t* next;
  int32_t* first;
  int64_t arc_capacity;
  int64_t arc_count;
  int32_t* label;
  int32_t* current;
  float* excess;
  uint8_t* queued;
  int32_t* queue;
};
int FlowGraph_init(FlowGraph* g, int32_t n, int64_t arcs);
void FlowGraph_free(FlowGraph* g);
void FlowGraph_clear(FlowGraph* g);
int FlowGraph_add_edge(FlowGraph* g, int32_t u, int32_t v, float cap);
float FlowGraph_max_flow(FlowGraph* g);
void FlowGraph_global_relabel(FlowGraph* g);
// side[i] = 1 for the nodes on the sink side of the minimum cut.
void FlowGraph_sink_side(const FlowGraph* g, uint8_t* side);

}  // namespace brim
