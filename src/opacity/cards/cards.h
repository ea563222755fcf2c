// The card stage of the opacity cut: the records passed between the
// pipeline and the per-card cut, the signatures that find cards laid out
// identically in UV space, and the stage that cuts one card of each such
// family and hands the others its result.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/contour_trace/contour_trace.h"
#include "opacity/contours/contours.h"
#include "opacity/source/source.h"

namespace brim {

// One card of the source, in card order.
struct OpacityCutGroup {
  uint32_t card = 0;
  const Contours* contours = nullptr;  // borrowed: the card's region
  double offset_u = 0.0;               // tile offset, pixels
  double offset_v = 0.0;
};

// Shared read-only by every card of one cut.
struct OpacityCutCardParams {
  const Source* source = nullptr;
  const OpacityCutImage* image = nullptr;
  double tolerance = 0.0;
  double snap_distance = 0.0;
  double edge_snap_distance = 0.0;
  double merge_distance = 0.0;
  double border_snap_distance = 0.0;
  double crease_angle = 12.0;  // degrees
  double min_angle = 0.0;      // degrees
  uint32_t* cancel = nullptr;  // read with atomic loads
  uint8_t emit_quads = 0;
};

// A vertex of a card's new faces.
struct OpacityCutVertexRecord {
  uint8_t kind = 0;  // 0 source triangle corner, 1 on a source UV edge, 2 inside a source triangle
  uint32_t index = 0;  // kind 1: position in the edge point lists
  double u = 0.0, v = 0.0;
  int32_t source_triangle = -1;
  float b = 0.0f, c = 0.0f;  // weights of corners 1 and 2
};

// What one card's cut hands back; every per-triangle list is indexed by the
// position in card_triangles.
struct OpacityCutCardResult {
  std::vector<uint32_t> card_triangles;
  std::vector<uint8_t> triangle_class;  // 255 unknown, 0 outside, 1 inside
  std::vector<uint8_t> cut_flag;
  std::vector<uint8_t> edge_class;      // 3 per triangle
  std::vector<OpacityCutVertexRecord> vertex_records;
  std::vector<uint32_t> face_corners;
  std::vector<uint8_t> face_sizes;
  std::vector<uint32_t> face_source;
  std::vector<double> free_point_u, free_point_v;
  std::vector<uint32_t> free_point_source;
  std::vector<uint32_t> edge_point_edges;
  std::vector<double> edge_point_parameters;
  uint64_t anomaly_count = 0;
  uint64_t cut_count = 0;
};

// Empties every list, counts 0.
void OpacityCutCardResult_init(OpacityCutCardResult* result);
// to takes from's lists; from is left empty.
void OpacityCutCardResult_move(OpacityCutCardResult* to, OpacityCutCardResult* from);

// The parameters of a cut at this tolerance, margin and angle.
OpacityCutCardParams OpacityCut_card_params(const Source* source, const OpacityCutImage* image, double tolerance,
                                            double margin, double min_angle, uint32_t* cancel, uint8_t emit_quads);

// The crease above which two triangles of a card keep their shared edge in
// the signature, radians (12 degrees).
constexpr double kOpacityCutCreaseRadians = 0.20943951023931953;

// Unit normal of every source triangle (zero-length normals stay as they
// are). Throws std::bad_alloc.
void OpacityCut_triangle_normals(const Source* source, std::vector<float>* normals);
// The 64-bit layout signature of card j (never all ones).
uint64_t OpacityCut_card_signature(const Source* source, const std::vector<float>& normals, uint32_t card,
                                   uint32_t region, double offset_u, double offset_v, std::vector<uint64_t>* scratch);
// The representative of every card (the first card with its signature) and
// the ascending list of representatives. Throws std::bad_alloc.
void OpacityCut_card_representatives(const Source* source, const std::vector<uint32_t>& card_region,
                                     const std::vector<double>& offset_u, const std::vector<double>& offset_v,
                                     std::vector<uint32_t>* representative, std::vector<uint32_t>* list);

// Cuts every card: each representative once (costliest first, in parallel),
// then the duplicates. results gets one record per card. Pool bodies'
// exceptions are rethrown here. Throws std::bad_alloc.
void OpacityCut_cut_cards(const std::vector<OpacityCutGroup>& groups, const OpacityCutCardParams& params,
                          const std::vector<uint32_t>& representative, const std::vector<uint32_t>& list,
                          std::vector<OpacityCutCardResult>* results);

}  // namespace brim
