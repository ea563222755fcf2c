// The cut region of one card: its cut triangles and snapped contour pieces
// rebuilt as one constrained triangulation in an integer frame, with a
// vertex record per region vertex telling where it came from. The border
// of the cut triangles, the mesh edges that must survive (creases, polygon
// borders) and the contour pieces become constraints; later stages classify
// (region_classify), refine (region_refine) and emit (region_faces) it.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/card_cut/card_cut.h"
#include "opacity/index_map/index_map.h"
#include "opacity/region_cdt/region_cdt.h"
#include "opacity/snap/snap.h"

namespace brim {

// Record kinds besides the point reference kinds 0, 1 and 2.
constexpr uint8_t kOpacityCutEnclosingVertex = 255;

struct OpacityCutRegion {
  OpacityCutCardRun* run = nullptr;
  OpacityCutCdt cdt;
  double umin = 0.0, vmin = 0.0, scale = 1.0;  // frame units per pixel
  std::vector<OpacityCutVertexRecord> records;  // one per region vertex
  OpacityCutIndexMap refs;                      // packed point reference -> vertex
  std::vector<uint32_t> cut;                    // card-local cut triangles, card order
  std::vector<int32_t> partner;                 // per card triangle: quad partner, -1
  // Per region triangle, from the classification on.
  std::vector<int32_t> source;  // card-local card triangle, -1
  std::vector<int32_t> region;
  std::vector<uint8_t> inside;
  uint64_t anomalies = 0;  // failed contour pieces; the kernel keeps its own
};

// Frame of a pixel position (rounded) and back.
double OpacityCut_to_frame_x(const OpacityCutRegion* r, double u);
double OpacityCut_to_frame_y(const OpacityCutRegion* r, double v);
// (u, v) pixels of a point reference: UV vertex, merged edge point or free point.
void OpacityCut_point_of_ref(const OpacityCutCardRun* run, OpacityCutPointRef ref, double* u, double* v);
// The region vertex of a reference, inserted on first use; -1 when it
// cannot be placed (nothing mapped then).
int32_t OpacityCut_vertex_for_ref(OpacityCutRegion* r, OpacityCutPointRef ref);
// Records for the vertices the triangulation made itself (kind 2, no index).
void OpacityCut_register_vertices(OpacityCutRegion* r);
// Unit normal of a source triangle's 3D corners, single precision; the raw
// cross product when it is not longer than 1e-30.
void OpacityCut_triangle_normal(const Source* source, uint32_t triangle, float n[3]);
// Slot of a card triangle's longest UV side.
int OpacityCut_longest_edge(const Source* source, uint32_t triangle);
// Bit i of the low 21 bits moved to bit 3i.
uint64_t OpacityCut_spread_bits(uint64_t x);

// Builds the region of the run's cut triangles and the snap's constraint
// pieces. Throws std::bad_alloc.
void OpacityCut_build_region(OpacityCutCardRun* run, const OpacityCutSnap* snap, OpacityCutRegion* region);

}  // namespace brim
