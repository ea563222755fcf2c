// NULL handles and NULL pointer arguments to the Geometry exports.
#include <cstring>

#include "api/null_safety.h"
#include "api/null_safety_live.h"
#include "api/shapeforge.h"

namespace {

// Turns an export's result into the int64_t that a row compares; Vec3 results take the overload
// below instead, since a non-template function wins over a template on an equal match. The table
// calls exports with one pointer NULL and takes any other pointer from the shared live objects or
// buffers. Those live objects are reused from row to row, so a refused call must not change them.
// The closing test checks this for the triangle by its counts and hash.
template <class T>
int64_t V(T v) {
  return NullSafety_value(v);
}

// 0 when all three components are +0.0 (bit for bit), else 1.
int64_t V(Vec3 v) {
  const Vec3 zero{0, 0, 0};
  // Compares bytes because == treats -0.0f and 0.0f as equal: {0, -0.0f, 0} differs in its sign
  // bit and gives 1. This relies on Vec3 having no padding bytes.
  return std::memcmp(&v, &zero, sizeof(Vec3)) == 0 ? 0 : 1;
}

// One triangle over points 0, 1 and 2, used where the mesh or point array is the NULL argument. It
// stands at namespace scope so that lambdas without captures can name it.
const int32_t kTri[3] = {0, 1, 2};
// Output for the index and offset writers; its 8 entries match the 8 those rows pass.
int32_t g_ints[8];
// 24 floats hold 8 xyz triples, matching the 8 passed to write_positions_xyz.
float g_floats[24];

// A live handle for rows whose second pointer is the NULL one; released at
// process end.
Geometry* Live() { return NullSafety_live_triangle(); }

// Gives from_faces a real point array when its index list is the NULL argument.
VectorArray* LivePoints() {
  // The lambda is called on the spot, so the whole setup runs once, on the first call, and later
  // calls return the same handle.
  static VectorArray* v = [] {
    // Nine floats make the three points (0,0,0), (1,0,0) and (0,1,0), hence the count of 3 below.
    const float xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    return Vevuvez_VectorArray_from_xyz(xyz, 3);
  }();
  return v;
}

// One-element selection for the shrink rows whose mesh is NULL, created on first use and then
// shared.
IntArray* LiveSelection() {
  static IntArray* a = Vevuvez_IntArray_from_size(1);
  return a;
}

// The first row uses the comma operator to drop whatever its call gives and yield 0, so it checks
// only that the call returns. add_point is the one row that expects -1; the others expect 0.
// Results that are handles, counts, floats or vectors all pass through V, so a Vec3 row expects 0
// for a vector whose bits are all zero. The _null_ suffixes keep names distinct where an export
// has two rows.
const NullSafetyRow kGeometryRows[] = {
    {"Duvezaz_uravovu_didoradu", [] { return Duvezaz_uravovu_didoradu(nullptr), int64_t{0}; }, 0},
    {"Vevuvez_Geometry_copy", [] { return V(Vevuvez_Geometry_copy(nullptr)); }, 0},
    {"Vevuvez_Geometry_hash", [] { return V(Vevuvez_Geometry_hash(nullptr)); }, 0},
    {"Vevuvez_Geometry_native", [] { return V(Vevuvez_Geometry_native(nullptr)); }, 0},
    {"Vevuvez_Geometry_vertex_count", [] { return V(Vevuvez_Geometry_vertex_count(nullptr)); }, 0},
    {"Vevuvez_Geometry_point_count", [] { return V(Vevuvez_Geometry_point_count(nullptr)); }, 0},
    {"Vevuvez_Geometry_face_count", [] { return V(Vevuvez_Geometry_face_count(nullptr)); }, 0},
    {"Vevuvez_Geometry_corner_count", [] { return V(Vevuvez_Geometry_corner_count(nullptr)); }, 0},

    {"Vevuvez_Geometry_add_point", [] { return V(Vevuvez_Geometry_add_point(nullptr, 1, 2, 3)); }, -1},
    {"Vevuvez_Geometry_add_face", [] { return V(Vevuvez_Geometry_add_face(nullptr, kTri, 3)); }, 0},
    {"Vevuvez_Geometry_add_face_null_indices", [] { return V(Vevuvez_Geometry_add_face(Live(), nullptr, 3)); }, 0},
    {"Vevuvez_Geometry_add_tri", [] { return V(Vevuvez_Geometry_add_tri(nullptr, 0, 1, 2)); }, 0},
    {"Vevuvez_Geometry_add_quad", [] { return V(Vevuvez_Geometry_add_quad(nullptr, 0, 1, 2, 3)); }, 0},
    {"Vevuvez_Geometry_add_faces", [] { return V(Vevuvez_Geometry_add_faces(nullptr, kTri, 3)); }, 0},
    {"Vevuvez_Geometry_add_faces_null_indices", [] { return V(Vevuvez_Geometry_add_faces(Live(), nullptr, 3)); }, 0},
    {"Vevuvez_Geometry_append", [] { return V(Vevuvez_Geometry_append(nullptr, Live())); }, 0},
    {"Vevuvez_Geometry_append_null_other", [] { return V(Vevuvez_Geometry_append(Live(), nullptr)); }, 0},
    {"Vevuvez_Geometry_weld", [] { return V(Vevuvez_Geometry_weld(nullptr, 0.1f)); }, 0},
    {"Vevuvez_Geometry_rotate", [] { return V(Vevuvez_Geometry_rotate(nullptr, 90, 0, 0)); }, 0},
    {"Vevuvez_Geometry_scale", [] { return V(Vevuvez_Geometry_scale(nullptr, 2, 2, 2)); }, 0},
    {"Vevuvez_Geometry_scale_xyz", [] { return V(Vevuvez_Geometry_scale_xyz(nullptr, 2, 2, 2)); }, 0},
    {"Vevuvez_Geometry_translate", [] { return V(Vevuvez_Geometry_translate(nullptr, 1, 1, 1)); }, 0},
    {"Vevuvez_Geometry_merge", [] { return V(Vevuvez_Geometry_merge(nullptr, Live())); }, 0},
    {"Vevuvez_Geometry_merge_null_other", [] { return V(Vevuvez_Geometry_merge(Live(), nullptr)); }, 0},
    {"Vevuvez_Geometry_from_faces", [] { return V(Vevuvez_Geometry_from_faces(nullptr, kTri, 3)); }, 0},
    {"Vevuvez_Geometry_from_faces_null_indices",
     [] { return V(Vevuvez_Geometry_from_faces(LivePoints(), nullptr, 3)); }, 0},
    {"Vevuvez_Geometry_area", [] { return V(Vevuvez_Geometry_area(nullptr)); }, 0},
    {"Vevuvez_Geometry_volume", [] { return V(Vevuvez_Geometry_volume(nullptr)); }, 0},
    {"Vevuvez_Geometry_center", [] { return V(Vevuvez_Geometry_center(nullptr)); }, 0},
    {"Vevuvez_Geometry_extent", [] { return V(Vevuvez_Geometry_extent(nullptr)); }, 0},
    {"Vevuvez_Geometry_min", [] { return V(Vevuvez_Geometry_min(nullptr)); }, 0},
    {"Vevuvez_Geometry_max", [] { return V(Vevuvez_Geometry_max(nullptr)); }, 0},
    {"Vevuvez_Geometry_shell_count", [] { return V(Vevuvez_Geometry_shell_count(nullptr)); }, 0},
    {"Vevuvez_Geometry_shells", [] { return V(Vevuvez_Geometry_shells(nullptr)); }, 0},
    {"Vevuvez_Geometry_shrink_faces", [] { return V(Vevuvez_Geometry_shrink_faces(nullptr, LiveSelection(), 1)); }, 0},
    {"Vevuvez_Geometry_shrink_faces_null_selection",
     [] { return V(Vevuvez_Geometry_shrink_faces(Live(), nullptr, 1)); }, 0},
    {"Vevuvez_Geometry_shrink_vertices",
     [] { return V(Vevuvez_Geometry_shrink_vertices(nullptr, LiveSelection(), 1)); }, 0},
    {"Vevuvez_Geometry_shrink_vertices_null_selection",
     [] { return V(Vevuvez_Geometry_shrink_vertices(Live(), nullptr, 1)); }, 0},

    {"Vevuvez_Geometry_from_zw", [] { return V(Vevuvez_Geometry_from_zw(nullptr)); }, 0},
    {"Vevuvez_Geometry_to_zw",
     [] {
       // A zeroed mesh on the stack gives the export a valid second pointer, so a 0 here is down
       // to the NULL handle.
       ZwMesh m{};
       return V(Vevuvez_Geometry_to_zw(nullptr, &m));
     },
     0},
    {"Vevuvez_Geometry_to_zw_null_mesh", [] { return V(Vevuvez_Geometry_to_zw(Live(), nullptr)); }, 0},
    {"Vevuvez_Geometry_write_corner_indices",
     [] { return V(Vevuvez_Geometry_write_corner_indices(nullptr, g_ints, 8)); }, 0},
    {"Vevuvez_Geometry_write_corner_indices_null_out",
     [] { return V(Vevuvez_Geometry_write_corner_indices(Live(), nullptr, 8)); }, 0},
    {"Vevuvez_Geometry_write_face_offsets", [] { return V(Vevuvez_Geometry_write_face_offsets(nullptr, g_ints, 8)); },
     0},
    {"Vevuvez_Geometry_write_face_offsets_null_out",
     [] { return V(Vevuvez_Geometry_write_face_offsets(Live(), nullptr, 8)); }, 0},
    {"Vevuvez_Geometry_write_positions_xyz",
     [] { return V(Vevuvez_Geometry_write_positions_xyz(nullptr, g_floats, 8)); }, 0},
    {"Vevuvez_Geometry_write_positions_xyz_null_out",
     [] { return V(Vevuvez_Geometry_write_positions_xyz(Live(), nullptr, 8)); }, 0},
};

// The prefix must differ from the others used with NullSafety in the same program, such as
// GeometryRender.
INSTANTIATE_TEST_SUITE_P(Geometry, NullSafety, ::testing::ValuesIn(kGeometryRows), NullSafetyName);

// A NULL argument changes nothing: the live mesh keeps its counts and hash.
TEST(NullSafetyGeometry, NullArgumentsLeaveTheLiveMeshUnchanged) {
  // This is the same triangle the table rows use, so the counts of 3 points and 1 face below also
  // fail if an earlier test in the process changed it.
  Geometry* g = Live();
  // Taken before the refused calls, as the value to compare with at the end.
  const uint64_t hash = Vevuvez_Geometry_hash(g);
  EXPECT_EQ(Vevuvez_Geometry_add_face(g, nullptr, 3), 0);
  EXPECT_EQ(Vevuvez_Geometry_append(g, nullptr), 0);
  EXPECT_EQ(Vevuvez_Geometry_to_zw(g, nullptr), 0);
  // The counts show a stray point or face directly, where a changed hash alone would only say that
  // something differs.
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), 3u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), 1u);
  Vevuvez_Geometry_native(g);  // forces the hash to be computed afresh
  // Must come after the native call: a hash kept from before would match even if the mesh had
  // changed.
  EXPECT_EQ(Vevuvez_Geometry_hash(g), hash);
}

}  // namespace
