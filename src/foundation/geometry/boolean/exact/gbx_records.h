// The state of one exact-kernel run with the prepared input that
// preparation builds inside it, on the boolean's shared option and result
// records.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/boolean_records/boolean_records.h"
#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_emit.h"
#include "foundation/geometry/boolean/exact/gbx_label.h"
#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "runtime/arrays/arrays.h"

namespace gbx {

struct OperandRecord {
  const brim::Geometry* geometry = nullptr;  // not owned
  HeapVector<uint32_t> point_map;            // operand point -> merged point id
  HeapVector<int32_t> face_triangles;        // face f's prepared triangles: [f], [f + 1])
  HeapVector<int32_t> corner_next;           // next corner of the same face, cyclic
  brim::VectorArray corner_normals{};        // filled by the attribute transfer
  uint8_t normals_computed = 0, normals_usable = 0, uvs_usable = 0, colors_usable = 0;

  OperandRecord() = default;
  OperandRecord(const OperandRecord&) = delete;
  OperandRecord& operator=(const OperandRecord&) = delete;
  OperandRecord(OperandRecord&& o) noexcept;
  OperandRecord& operator=(OperandRecord&&) = delete;
  ~OperandRecord();
};

// A generated triangle (hole filling, capping) has source face and corners -1.
struct PreparedTriangle {
  int32_t operand;
  int32_t source_face;
  int32_t corner[3];
};

// What the arrangement is built from, in scaled coordinates.
struct PreparedMesh {
  HeapVector<double> points;             // x, y, z per merged point, then cap vertices
  HeapVector<uint32_t> triangles;        // three point ids per prepared triangle
  HeapVector<int32_t> triangle_operand;  // operand of each prepared triangle
  uint32_t point_count() const { return static_cast<uint32_t>(points.size() / 3); }
  uint32_t triangle_count() const { return static_cast<uint32_t>(triangles.size() / 3); }
};

// Boundary half-edges of an operand: (from, to) merged ids, one per
// unmatched use, in the direction the operand's triangles use the edge.
using HalfEdgeList = HeapVector<std::pair<uint32_t, uint32_t>>;

// The state of one exact-kernel run: built on the caller's stack, filled
// stage by stage, gone before the run returns. Operand geometries are only
// read. Members of later stages join with those stages.
class Adapter {
 public:
  Adapter(const brim::Geometry* const* operands, uint32_t count, const brim::BooleanOptions& options, bool cutter);

  // Scales, merges and triangulates the operands and repairs open ones.
  // False only when a large face cannot be triangulated (or an operand
  // names a point it does not have).
  bool prepare();

  // Builds the arrangement of the prepared mesh: 1, or -1 on any failure.
  int32_t arrange(PairProbe probe = nullptr);
  // Builds and labels the arrangement and writes the GBX_DUMP file; false
  // when the arrangement cannot be built. A patch left unlabelled keeps
  // windings 0 and the run goes on.
  bool arrange_and_label();

  // One boolean of the labelled arrangement into `result` (reset first): 1
  // when written, including the min_face_area status 4; -1 on failure, with
  // partial data left for the caller to reset.
  int32_t emit(Selection selection, brim::BooleanResult* result);
  // Pairs the kept half-edges (oriented corner ids) into `opposite` and
  // merges their corners in `parent`; rebuilds unpaired_edges. Returns the
  // number of edges with three or more kept sides.
  uint64_t pair_edges(const HeapVector<int8_t>& orientation, HeapVector<uint32_t>& parent,
                      HeapVector<uint32_t>& opposite);
  // Pairs the sides of one such edge by their angular order about it.
  void pair_fan(HeapVector<uint32_t>& members, const HeapVector<int8_t>& orientation,
                HeapVector<uint32_t>& opposite) const;
  // The point of oriented corner c (a reversed triangle swaps corners 1, 2).
  uint32_t oriented_point(uint32_t c, const HeapVector<int8_t>& orientation) const;

  // Uvs, colours, carried normals and named attributes of the operands onto
  // the result through the corner and face origins; false when storage fails.
  bool carry_attributes(brim::BooleanResult* result, const HeapVector<CornerOrigin>& origins,
                        const HeapVector<FaceOrigin>& faces, const HeapVector<uint32_t>& first_corner);
  void operand_uv(uint32_t operand, uint32_t corner, float out[3]) const;
  void operand_color(uint32_t operand, uint32_t corner, float out[3]) const;
  void operand_normal(uint32_t operand, uint32_t corner, float out[3]) const;

  // The result's corner sharp flags from the cut lines, the operand seams
  // and the operands' own sharp edges; false when storage fails.
  bool mark_sharp_corners(brim::BooleanResult* result, const HeapVector<int8_t>& orientation,
                          const HeapVector<CornerOrigin>& origins, const HeapVector<FaceOrigin>& faces,
                          const HeapVector<uint32_t>& cid, const HeapVector<uint32_t>& opposite,
                          const HeapVector<int32_t>& face_of) const;
  // 1 / 0 when the output edge lies on a source edge marked sharp / not,
  // -1 when that cannot be told.
  int32_t input_edge_sharpness(const CornerOrigin& a, const CornerOrigin& b, int32_t input_edge) const;
  // Per-corner normals split at sharp edges; false when storage fails.
  bool compute_corner_normals(brim::BooleanResult* result, const HeapVector<uint32_t>& cid,
                              const HeapVector<uint32_t>& opposite, const HeapVector<uint32_t>& out_corner) const;
  // Faces of g whose area is below min_face_area.
  uint64_t count_small_faces(const brim::Geometry* g) const;

  // The GBX_PROFILE line on standard error; resets the exact-evaluation
  // counters.
  void print_profile(const LapList& emit_laps, uint64_t faces, uint64_t nonmanifold) const;
  // The labelled arrangement as text into the file GBX_DUMP names, when it
  // names one that can be opened.
  void dump() const;

  // One list per operand; operand -1 means all operands.
  void find_boundary_edges(HeapVector<HalfEdgeList>& lists, int32_t operand) const;
  void operand_boundary_edges(int32_t operand, HalfEdgeList& out) const;
  void repair_operand(int32_t operand);
  bool accept_open_cutter(int32_t operand);

  void add_generated_triangle(int32_t operand, uint32_t a, uint32_t b, uint32_t c);
  uint32_t add_snapped_vertex(const double base[3], const double offset[3]);
  void fill_loop(int32_t operand, const HeapVector<uint32_t>& loop);
  void cap_open_component(int32_t operand, const HeapVector<uint32_t>& triangles,
                          const HeapVector<uint32_t>& boundary_corners, double d);

  brim::BooleanOptions options;
  HeapVector<OperandRecord> operands;
  HeapVector<PreparedTriangle> prepared_triangles;
  HeapVector<uint8_t> operand_open;
  PreparedMesh mesh;
  int32_t operand_count = 0;
  PointStore arrangement;
  ArrangementStats arrangement_stats;
  LabelStats label_stats;
  HeapVector<double> windings;        // per output triangle and operand: front side
  HeapVector<int32_t> winding_steps;  // back minus front
  double scale = 1.0;
  double inverse_scale = 1.0;
  uint8_t cutter = 0;
  uint8_t has_open = 0;
  uint64_t generated = 0;
  double prepare_ms = 0;
  double arrangement_ms = 0;
  double label_ms = 0;
  LapList laps;
  HeapVector<uint32_t> unpaired_edges;  // oriented corner ids, rebuilt by every emission
  uint8_t profile = 0;

 private:
  void merge_points();
  bool triangulate_operand(uint32_t j);
};

// Inline: emission and edge pairing ask for it several times per corner.
inline uint32_t Adapter::oriented_point(uint32_t c, const HeapVector<int8_t>& orientation) const {
  const uint32_t t = c / 3;
  uint32_t m = c % 3;
  if (orientation[t] < 0 && m != 0) m = 3 - m;
  return arrangement.out_triangles[3 * t + m];
}

// A boolean of `count` operands: operations[i] folds operand i in (entry 0
// unread); all_three emits union, difference and intersection of two
// operands into results[0..2]. 1 when every result was emitted (one may
// carry status 4), 0 when an operand is open and may not be repaired, -1 on
// any failure (exceptions included).
int32_t exact_boolean(const brim::Geometry* const* operands, const int32_t* operations, uint32_t count,
                      int32_t all_three, const brim::BooleanOptions* options, brim::BooleanResult* results);

// 1 when g is closed without repair, does not cut itself and bounds winding
// 1 behind every face; 0 when not; -1 for null arguments or a failed run.
int32_t is_solid(const brim::Geometry* g, const brim::BooleanOptions* options);

// Which diagonal a quad of g (corners from slot `first`) is cut along:
// true for corners 1-3, false for 0-2.
bool quad_diagonal_13(const brim::Geometry* g, uint32_t first);

}  // namespace gbx
