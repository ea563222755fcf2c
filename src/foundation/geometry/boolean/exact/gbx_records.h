// Records shared by the boolean front end and the exact kernel's stages:
// the options of one boolean with its optional per-operand caches, the
// result record, and the state of one exact-kernel run with the prepared
// input that preparation builds inside it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// The options record callers pass by pointer (or NULL). Its layout is part
// of the exported interface: four 4-byte fields, nothing else.
struct BooleanApiOptions {
  int32_t recompute_normals;
  int32_t spare_flag_a;
  int32_t spare_flag_b;
  float tolerance;
};
static_assert(sizeof(BooleanApiOptions) == 16, "the exported options record is 16 bytes");

// Cached answers about one operand, keyed by its content hashes and face
// count; owned by whoever points the options at it.
struct BooleanOperandCache {
  void* solid_conversion;
  uint64_t closed_topology_hash;
  uint64_t closed_points_hash;
  uint64_t closed_face_count;
  int32_t closed_valid;
  int32_t closed_value;
  uint64_t solid_topology_hash;
  uint64_t solid_points_hash;
  uint64_t solid_face_count;
  int32_t solid_valid;
  int32_t solid_value;
};

// One boolean's internal options. The spare_* fields travel with the
// options (two of them come from the public record) but no stage reads
// them; they stay so the record keeps its shape.
struct BooleanOptions {
  float tolerance;      // solid kernel only; <= 0 derives one
  float min_face_area;  // > 0: no shortcut, and smaller result faces reject the result
  float spare_real;
  int32_t recompute_normals;
  int32_t spare_flag_b;
  int32_t face_provenance;
  int32_t transfer_attributes;
  int32_t spare_flag_a;
  int32_t repair_open_inputs;  // fill holes / cap an open cutter instead of failing
  int32_t spare_count;
  BooleanOperandCache* cache_a;
  BooleanOperandCache* cache_b;
  int32_t swap_operands;
};

// Owns everything in it. Operation codes: 0 union, 1 difference (first
// minus second), 2 intersection.
struct BooleanResult {
  Geometry geometry;      // empty after any failure
  IntArray face_operand;  // per result face, or empty
  IntArray face_source;
  IntArray face_flags;
  int32_t status;  // 0 ok, 1 invalid input, 4 face below min_face_area, 5 kernel failure, 6 cancelled
  int32_t open_edge_count;
  int32_t nonmanifold_edge_count;
  const char* message;  // static text; NULL on success
};

// The defaults; returns options.
BooleanOptions* Boolean_options_init(BooleanOptions* options);
// An empty result: empty Geometry, empty arrays, status 0, no message. NULL ignored.
void Boolean_result_init(BooleanResult* result);
// Releases the geometry and arrays and clears the rest; initialise again
// before reuse. NULL ignored.
void Boolean_result_free(BooleanResult* result);

}  // namespace brim

namespace gbx {

struct OperandRecord {
  const brim::Geometry* geometry = nullptr;  // not owned
  std::vector<uint32_t> point_map;           // operand point -> merged point id
  std::vector<int32_t> face_triangles;       // face f's prepared triangles: [f], [f + 1])
  std::vector<int32_t> corner_next;          // next corner of the same face, cyclic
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
  std::vector<double> points;             // x, y, z per merged point, then cap vertices
  std::vector<uint32_t> triangles;        // three point ids per prepared triangle
  std::vector<int32_t> triangle_operand;  // operand of each prepared triangle
  uint32_t point_count() const { return static_cast<uint32_t>(points.size() / 3); }
  uint32_t triangle_count() const { return static_cast<uint32_t>(triangles.size() / 3); }
};

// Boundary half-edges of an operand: (from, to) merged ids, one per
// unmatched use, in the direction the operand's triangles use the edge.
using HalfEdgeList = std::vector<std::pair<uint32_t, uint32_t>>;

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

  // One list per operand; operand -1 means all operands.
  void find_boundary_edges(std::vector<HalfEdgeList>& lists, int32_t operand) const;
  void operand_boundary_edges(int32_t operand, HalfEdgeList& out) const;
  void repair_operand(int32_t operand);
  bool accept_open_cutter(int32_t operand);

  void add_generated_triangle(int32_t operand, uint32_t a, uint32_t b, uint32_t c);
  uint32_t add_snapped_vertex(const double base[3], const double offset[3]);
  void fill_loop(int32_t operand, const std::vector<uint32_t>& loop);
  void cap_open_component(int32_t operand, const std::vector<uint32_t>& triangles,
                          const std::vector<uint32_t>& boundary_corners, double d);

  brim::BooleanOptions options;
  std::vector<OperandRecord> operands;
  std::vector<PreparedTriangle> prepared_triangles;
  std::vector<uint8_t> operand_open;
  PreparedMesh mesh;
  int32_t operand_count = 0;
  PointStore arrangement;
  ArrangementStats arrangement_stats;
  double scale = 1.0;
  double inverse_scale = 1.0;
  uint8_t cutter = 0;
  uint8_t has_open = 0;
  uint64_t generated = 0;
  double prepare_ms = 0;
  double arrangement_ms = 0;
  double label_ms = 0;
  LapList laps;
  uint8_t profile = 0;

 private:
  void merge_points();
  bool triangulate_operand(uint32_t j);
};

// Which diagonal a quad of g (corners from slot `first`) is cut along:
// true for corners 1-3, false for 0-2.
bool quad_diagonal_13(const brim::Geometry* g, uint32_t first);

}  // namespace gbx
