// The solid kernel's adapter between Geometry operands and solids: the
// property columns a boolean carries, operand conversion with its repairs,
// the per-thread and persistent conversion caches, the run with its repair
// of float-degenerate results, the difference with an open cutter, and the
// result's conversion back into a Geometry. SolidBool_run and
// SolidBool_difference_open_cutter (declared with the front end's other
// solid entries) are built here.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/boolean_records/boolean_records.h"
#include "foundation/geometry/boolean/solid/solid.h"
#include "runtime/attributes/attributes.h"
#include "runtime/hash/hash.h"

namespace brim {

// Layout flag bits.
inline constexpr uint32_t kSolidLayoutNormals = 1;
inline constexpr uint32_t kSolidLayoutUvs = 2;
inline constexpr uint32_t kSolidLayoutColors = 4;
inline constexpr uint32_t kSolidLayoutAttributes = 8;

// One carried attribute. Point and corner slots own `width` property
// columns from `offset`; face slots own none. `name` points into the first
// operand entry that has one and is not owned.
struct SolidAttributeSlot {
  uint64_t name_hash = 0;
  uint32_t type = 0;
  uint32_t domain = 0;
  uint32_t components = 0;
  uint32_t offset = 0;
  uint32_t width = 0;
  const char* name = nullptr;
  uint32_t name_length = 0;
};

// The property columns both operands of one boolean share: x, y, z, then
// the carried channels (three columns each), then the attribute columns.
struct SolidPropertyLayout {
  uint32_t flags = 0;
  int32_t normal_offset = 0;
  int32_t uv_offset = 0;
  int32_t color_offset = 0;
  uint32_t stride = 3;
  uint64_t hash = 0;
  std::vector<SolidAttributeSlot> attributes;
};

// One converted operand. Copies share the solid.
struct SolidOperand {
  brim_boolean::Solid solid;
  int32_t mesh_id = 0;
  uint64_t face_count = 0;
};

// Serial disjoint sets with path compression and union by rank; on a tie
// the first argument's root stays the root.
struct PropertyUnionFind {
  std::vector<uint64_t> parent;
  std::vector<uint8_t> rank;
  explicit PropertyUnionFind(uint64_t n);
  uint64_t find(uint64_t x);
  void unite(uint64_t a, uint64_t b);
};

// One row of a run's operand table: the converted operand and the Geometry
// it came from, which result faces map back to.
struct SolidOperandEntry {
  SolidOperand operand;
  const Geometry* source = nullptr;
};

// The float repair's local collapse: property vertex pairs to join and the
// triangles to drop.
struct FloatCollapse {
  std::vector<std::pair<uint64_t, uint64_t>> joins;
  std::vector<uint8_t> removed;
  uint64_t removed_count = 0;
};

// Combines v into h as the layout and attribute hashes do.
inline uint64_t SolidBool_hash_combine(uint64_t h, uint64_t v) {
  const uint64_t m = SplitMix64_mix(v + kHashK2);
  return h ^ (m + (h << 6) + (h >> 2));
}

// ---- operand conversion

// The columns of both operands (a, b). Without options or without
// transfer_attributes only positions travel (stride 3, hash 0).
SolidPropertyLayout SolidBool_property_layout(const Geometry* a, const Geometry* b, const BooleanOptions* options);
// The matching entry of g for a slot (type, domain, components and element
// count checked), or null.
const AttributeEntry* SolidBool_find_attribute(const Geometry* g, const SolidAttributeSlot& slot);
// g as an indexed mesh in the layout's columns, with a single run of id
// mesh_id. False, with `out` left fresh, for bad faces, indices, points or
// sizes.
bool SolidBool_to_solid_mesh(const Geometry* g, int32_t mesh_id, const SolidPropertyLayout& layout,
                             brim_boolean::SolidMesh& out);
// Builds the solid, merging open vertices and then dropping fins when it
// does not close; may change the mesh. True when the solid is ok.
bool SolidBool_make_solid(brim_boolean::SolidMesh& mesh, brim_boolean::Solid& out);
// Drops triangles with two edges used once and one used more than twice.
// True when one was dropped.
bool SolidMesh_remove_fins(brim_boolean::SolidMesh& mesh);
// One operand, filled by hole filling when it does not close and repair is
// on. True with `out` filled when the solid is ok.
bool SolidBool_operand_to_solid(const Geometry* g, int32_t mesh_id, const SolidPropertyLayout& layout, bool repair,
                                SolidOperand& out);

// ---- conversion caches

// Per-thread cache limits, and the operand size above which it is bypassed.
inline constexpr uint64_t kSolidCacheEntries = 8;
inline constexpr uint64_t kSolidCacheTriangles = 300000;
inline constexpr uint64_t kSolidCacheBypass = 100000;

// Hash of the carried point and corner attributes of g.
uint64_t SolidBool_attribute_hash(const Geometry* g, const SolidPropertyLayout& layout);
// One operand through the persistent slot (when given) or the calling
// thread's cache; a miss converts with a fresh mesh id.
bool SolidBool_cached_operand(const Geometry* g, const SolidPropertyLayout& layout, void** slot, bool repair,
                              SolidOperand& out);
// Releases what a persistent slot holds and clears it; null is ignored.
void SolidBool_slot_free(void** slot);
// Frees the calling thread's cache down to room for `triangles` more.
void SolidBool_cache_evict(uint64_t triangles);
// What the calling thread's cache holds (entries, triangles).
void SolidBool_cache_stats(uint64_t* entries, uint64_t* triangles);
// Both operands, serially or side by side; true when both converted.
bool SolidBool_convert_operands(const Geometry* a, const Geometry* b, const SolidPropertyLayout& layout,
                                const BooleanOptions* options, SolidOperand& out_a, SolidOperand& out_b);

// ---- the run

// Solid profile lines are wanted (looked up on every call).
bool SolidBool_profile_enabled();
// Diagonal of the axis box of both operands' points, in double.
double SolidBool_joint_diagonal(const Geometry* a, const Geometry* b);
// The options' tolerance when positive, else 1e-6 of the joint box
// diagonal (at least 1e-12).
float SolidBool_common_tolerance(const Geometry* a, const Geometry* b, const BooleanOptions* options);
// Triangles whose area, with corners rounded to float, is at most c.
uint64_t SolidBool_count_float_degenerate(const brim_boolean::SolidMesh& mesh, double c);
// Joins the exactly coincident corners of the `expected` degenerate
// triangles when each join is a plain edge collapse; false otherwise.
bool SolidBool_local_collapse(const brim_boolean::SolidMesh& mesh, double c, uint64_t expected, FloatCollapse& out);
// Exports, repairs and converts a kernel result: 1, or -1 with status and
// message.
int32_t SolidBool_extract_result(BooleanResult* result, const std::vector<SolidOperandEntry>& operands,
                                 const brim_boolean::Solid& solid, const BooleanOptions& options,
                                 const SolidPropertyLayout& layout, const char* operation);

// ---- open cutters

// B swept 2D behind itself along its vertex normals (D the joint box
// diagonal of a and b) and closed by walls along its boundary loops. False
// when B is no oriented open cutter, or when the sweep would fold an edge
// back on itself.
bool SolidBool_open_cutter_solid(const Geometry* a, const Geometry* b, int32_t mesh_id,
                                 const SolidPropertyLayout& layout, SolidOperand& out);

// The kernel's boolean of two converted operands of a and b, extracted
// into result with the run's tolerance: what SolidBool_run and the
// open-cutter difference share after their conversions.
int32_t SolidBool_run_converted(BooleanResult* result, const Geometry* a, const Geometry* b, const SolidOperand& oa,
                                const SolidOperand& ob, uint8_t op, const BooleanOptions* options,
                                const SolidPropertyLayout& layout, const char* operation);

// ---- result conversion

// One kept triangle as it is written: its points from corner `rotation`.
struct SolidFaceRecord {
  uint32_t triangle = 0;
  uint32_t operand = 0;
  uint32_t source_face = 0xFFFFFFFFu;
  uint8_t rotation = 0;
  uint8_t reversed = 0;
  uint32_t va = 0, vb = 0, vc = 0;
};

// Writes the mesh into result->geometry (which must be empty). False leaves
// a partly written result for the caller to discard.
bool SolidBool_mesh_to_geometry(BooleanResult* result, const std::vector<SolidOperandEntry>& operands,
                                const brim_boolean::SolidMesh& mesh, const SolidPropertyLayout& layout,
                                bool emit_face_data, const FloatCollapse* collapse);
bool SolidBool_build_face_records(const brim_boolean::SolidMesh& mesh, const std::vector<uint32_t>& point_of,
                                  const std::vector<SolidOperandEntry>& operands, const FloatCollapse* collapse,
                                  std::vector<SolidFaceRecord>& out);
// By va, vb, vc, operand, source face, ties in triangle order.
void SolidBool_sort_face_records(std::vector<SolidFaceRecord>& records);
// One element of a carried attribute from property vertex v's columns.
bool SolidBool_write_attribute_value(AttributeEntry* entry, uint64_t element, const brim_boolean::SolidMesh& mesh,
                                     uint64_t v, const SolidAttributeSlot& slot);

}  // namespace brim
