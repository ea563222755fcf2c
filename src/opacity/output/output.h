// The opacity cut's output mesh from the card results: source polygons no
// contour touches and that lie inside are copied whole, the cards' new faces
// follow, and every output point and corner is a sample of the source (one
// of its elements, or barycentric weights in one of its triangles). The
// channels and named attributes are carried through the rebuild record at
// those samples; points that two cards make at one parameter of one source
// edge are one point.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/cards/cards.h"
#include "opacity/cut/cut.h"
#include "opacity/index_map/index_map.h"
#include "opacity/source/source.h"
#include "runtime/arrays/unset_vector.h"

namespace brim {

// Plain data on purpose: the output lists are sized without being zeroed
// and the pool writes them, so their pages are first touched in parallel.
struct OpacityCutSample {
  int32_t element;   // source point or corner; -1 blended
  int32_t triangle;  // blended: source triangle, -1 none; 0 for an element sample
  float w0, w1;
};

// On the engine heap (whose freed blocks come back without new page
// faults), with resize leaving trivial elements uninitialised.
template <class T>
using OpacityCutList = UnsetHeapVector<T>;

struct OpacityCutOutput {
  OpacityCutList<OpacityCutSample> points;
  OpacityCutList<uint32_t> corner_points;
  OpacityCutList<OpacityCutSample> corner_samples;
  OpacityCutList<uint32_t> face_offsets;  // starts with 0
  OpacityCutList<uint32_t> face_sources;  // source polygon per face
  std::vector<uint8_t> new_face;          // 1: made by a card
  uint64_t kept_faces = 0;
};

// Edge key -> output point, with the number of points it made.
struct OpacityCutEdgePointMap {
  OpacityCutIndexMap map;
  uint64_t created = 0;
};

// The output point of parameter t on source edge `edge`: the point another
// card made there, else a new blended sample {-1, triangle, w0, w1}.
uint32_t OpacityCut_edge_point(OpacityCutEdgePointMap* map, OpacityCutList<OpacityCutSample>* points, uint32_t edge,
                               double t, int32_t triangle, float w0, float w1);

// Assembles the output lists from the card results (which are released).
// false when a count passes the index limit.
bool OpacityCut_assemble(const Source* source, std::vector<OpacityCutCardResult>* cards, OpacityCutOutput* out,
                         OpacityCutResult* result);

// One channel through the samples: per corner (the triangle's corner slots)
// or per point (slots mapped to points), unit length above 1e-40 squared
// with normalise. false on memory.
bool OpacityCut_transfer_channel(const Source* source, const VectorArray* channel,
                                 const OpacityCutList<OpacityCutSample>& samples, bool per_corner, bool normalise,
                                 VectorArray* out);
// The source mesh's point, face and corner attributes onto `mesh` (whose
// table is replaced); entries of other domains count in *skipped. An entry
// shorter than its domain comes back zero. false on memory.
bool OpacityCut_transfer_attributes(const Source* source, const OpacityCutOutput& out, Geometry* mesh,
                                    uint64_t* skipped);

struct OpacityCutFaceStats {
  uint64_t triangles = 0, quads = 0;
  float min_quality = 1.0f;
};
// Triangle and quad counts; with quality measured, the smallest quality
// of the new triangles (1 for equilateral, 0 for degenerate).
OpacityCutFaceStats OpacityCut_face_stats(const Geometry* mesh, const std::vector<uint8_t>& new_face, bool quality);

// The whole output stretch into result->mesh: the status (0, or 2 with an
// empty mesh).
int32_t OpacityCut_output(const Source* source, std::vector<OpacityCutCardResult>* cards,
                          const OpacityCutOptions& options, OpacityCutResult* result);

// Test hook: the most points, faces or corners an output may hold
// (kGeometryIndexMax unless lowered); returns the previous limit.
uint64_t OpacityCut_set_index_limit(uint64_t limit);

}  // namespace brim
