// Geometry handles through the exports: creating, changing in place (the
// cached hash goes stale), handing back new handles, copying and releasing;
// measures, shells and the single-channel writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "api/api_geometry_frame.h"
#include "api/shapeforge.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/handle/geometry_handle.h"

namespace {

// Exercises mesh handles from creation to release, with most calls going through the C exports.
// Rec views a handle as its internal record, which lets the tests see whether the cached hash is
// valid. That cache drives many of the checks: asking for the hash stores it, and in-place edits
// or taking the native pointer mark it stale. Tests therefore read hash_valid before they ask for
// the hash again. Handles are raw pointers here, so each test releases the meshes and arrays it
// creates.
const brim::GeometryHandle* Rec(const Geometry* g) { return reinterpret_cast<const brim::GeometryHandle*>(g); }

// Unit square in z = 0 as one quad, through the exports.
Geometry* Quad() {
  // add_point returns the index of the new point, while add_quad returns 1 for success. The caller
  // owns the mesh and must release it.
  Geometry* g = Vevuvez_Geometry_create();
  EXPECT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_add_point(g, 0, 0, 0), 0);
  EXPECT_EQ(Vevuvez_Geometry_add_point(g, 1, 0, 0), 1);
  EXPECT_EQ(Vevuvez_Geometry_add_point(g, 1, 1, 0), 2);
  EXPECT_EQ(Vevuvez_Geometry_add_point(g, 0, 1, 0), 3);
  EXPECT_EQ(Vevuvez_Geometry_add_quad(g, 0, 1, 2, 3), 1);
  return g;
}

// Copies the array out without taking ownership; the caller still releases the handle.
std::vector<int32_t> Ints(const IntArray* a) {
  std::vector<int32_t> out(Vevuvez_IntArray_len(a));
  if (!out.empty()) {
    EXPECT_EQ(Vevuvez_IntArray_to_zw(a, out.data(), out.size()), 1);
  }
  return out;
}

// ------------------------------------------------------------ frame

// Nothing thrown inside an operation escapes: the in-place form reports 0
// (the hash already stale), the creating form frees what it built (the
// sanitizer build's leak check sees any leftover).
TEST(ApiGeometryFrame, AThrowInsideAnOperationIsAFailure) {
  Geometry* g = Quad();
  // Fills the hash cache first, so that the 0 read after the throw shows the call cleared it.
  Vevuvez_Geometry_hash(g);
  EXPECT_EQ(brim::Api_geometry_in_place(g, [](brim::Geometry*) { throw std::runtime_error("inside"); }), 0);
  EXPECT_EQ(Rec(g)->hash_valid, 0);
  // A null handle gives 0 before the operation runs; the callback would record a failure if it
  // were called.
  EXPECT_EQ(brim::Api_geometry_in_place(nullptr, [](brim::Geometry*) { ADD_FAILURE(); }), 0);
  EXPECT_EQ(brim::Api_geometry_result([](brim::Geometry* m) {
              // Adds a point before throwing, so there is storage in the half-built mesh that has
              // to be freed.
              brim::Geometry_add_point(m, brim::Vec3{1, 2, 3});
              throw std::runtime_error("inside");
            }),
            nullptr);
  // An operation that fails in its own way still hands back its (empty) mesh.
  Geometry* empty = brim::Api_geometry_result([](brim::Geometry*) {});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(empty), 0u);
  EXPECT_EQ(brim::Api_clamp(7, 0, 4), 4);
  EXPECT_EQ(brim::Api_clamp(-1, 0, 4), 0);
  Duvezaz_uravovu_didoradu(empty);
  Duvezaz_uravovu_didoradu(g);
}

// ------------------------------------------------------------ create / hash

TEST(ApiGeometry, CreateGivesAnEmptyMeshWithoutAValidHash) {
  Geometry* g = Vevuvez_Geometry_create();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), 0u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), 0u);
  EXPECT_EQ(Vevuvez_Geometry_corner_count(g), 0u);
  // A new mesh has no stored hash; it is worked out on the first request.
  EXPECT_EQ(Rec(g)->hash_valid, 0);
  EXPECT_EQ(Rec(g)->zw_uvs_cached, 0);
  EXPECT_EQ(Rec(g)->zw_alpha_cached, 0);
  Duvezaz_uravovu_didoradu(g);
}

TEST(ApiGeometry, HashIsComputedOnceWhileTheMeshIsUnchanged) {
  Geometry* g = Quad();
  const uint64_t h = Vevuvez_Geometry_hash(g);
  ASSERT_EQ(Rec(g)->hash_valid, 1);
  // A second call returns the stored value: plant a marker to see it is not
  // recomputed.
  const_cast<brim::GeometryHandle*>(Rec(g))->hash = h ^ 1;
  EXPECT_EQ(Vevuvez_Geometry_hash(g), h ^ 1);
  // Fetching the native pointer marks the hash stale, since the holder could change the mesh
  // through it. The next request recomputes, and the planted marker gives way to the real value.
  Vevuvez_Geometry_native(g);
  EXPECT_EQ(Vevuvez_Geometry_hash(g), h);
  Duvezaz_uravovu_didoradu(g);
}

// ------------------------------------------------------------ in place

struct InPlaceCase {
  // Also serves as the test name suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Receives the mesh under test and a second, shifted quad, which only the append case uses.
  std::function<int32_t(Geometry*, Geometry* other)> run;
  // The expected return value: 1 for success, except for add_point, which returns the new index, 4
  // after the quad's points 0 to 3.
  int32_t result;
  // False for calls that mark the hash stale yet leave the mesh as it was; the recomputed hash
  // must then equal the old one.
  bool changes_content;
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class ApiGeometryInPlace : public ::testing::TestWithParam<InPlaceCase> {};

// Every in-place export returns its result, marks the hash stale, and a
// change of content gives a new hash.
TEST_P(ApiGeometryInPlace, MarksTheHashStale) {
  const InPlaceCase& c = GetParam();
  Geometry* g = Quad();
  Geometry* other = Quad();
  // Moves the second quad away so that it does not coincide with the first when appended.
  Vevuvez_Geometry_translate(other, 5, 0, 0);
  // Besides giving the value to compare with, this call makes the cache valid, without which the
  // stale check below would prove nothing.
  const uint64_t before = Vevuvez_Geometry_hash(g);
  ASSERT_EQ(Rec(g)->hash_valid, 1);
  EXPECT_EQ(c.run(g, other), c.result);
  // Must come before the next hash request, which would make the cache valid again.
  EXPECT_EQ(Rec(g)->hash_valid, 0);
  if (c.changes_content)
    EXPECT_NE(Vevuvez_Geometry_hash(g), before);
  else
    EXPECT_EQ(Vevuvez_Geometry_hash(g), before);
  Duvezaz_uravovu_didoradu(other);
  Duvezaz_uravovu_didoradu(g);
}

const int32_t kTri[] = {0, 1, 2};
// A -1 separates faces: seven entries describe two triangles.
const int32_t kTwoFaces[] = {0, 1, 2, -1, 0, 2, 3};

// Each case starts from a fresh quad. The weld distance of 2 exceeds the square's diagonal of
// about 1.41, so that points do merge and the content changes. To cover another in-place export,
// add a case with its result and whether the mesh content differs afterwards.
INSTANTIATE_TEST_SUITE_P(
    Exports, ApiGeometryInPlace,
    ::testing::Values(
        InPlaceCase{"add_point", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_add_point(g, 2, 2, 2); }, 4,
                    true},
        InPlaceCase{"add_face", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_add_face(g, kTri, 3); }, 1, true},
        // Too short: nothing is added, the result is still 1.
        InPlaceCase{"add_face_short", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_add_face(g, kTri, 2); }, 1,
                    false},
        InPlaceCase{"add_tri", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_add_tri(g, 0, 1, 2); }, 1, true},
        InPlaceCase{"add_quad", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_add_quad(g, 3, 2, 1, 0); }, 1,
                    true},
        InPlaceCase{"add_faces", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_add_faces(g, kTwoFaces, 7); },
                    1, true},
        InPlaceCase{"append", [](Geometry* g, Geometry* o) { return Vevuvez_Geometry_append(g, o); }, 1, true},
        InPlaceCase{"weld", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_weld(g, 2.0f); }, 1, true},
        InPlaceCase{"rotate", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_rotate(g, 0, 0, 90); }, 1, true},
        InPlaceCase{"scale", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_scale(g, 2, 3, 4); }, 1, true},
        InPlaceCase{"scale_xyz", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_scale_xyz(g, 2, 1, 1); }, 1,
                    true},
        InPlaceCase{"translate", [](Geometry* g, Geometry*) { return Vevuvez_Geometry_translate(g, 0, 0, 1); }, 1,
                    true},
        InPlaceCase{"native",
                    [](Geometry* g, Geometry*) { return Vevuvez_Geometry_native(g) == g ? int32_t{1} : int32_t{0}; },
                    1, false}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.name); });

TEST(ApiGeometry, TransformsActOnThePoints) {
  Geometry* g = Quad();
  EXPECT_EQ(Vevuvez_Geometry_rotate(g, 0, 0, 90), 1);  // degrees
  // A quarter turn about z through the origin takes (x, y) to (-y, x), so the unit square then
  // spans -1 to 0 in x and 0 to 1 in y.
  const Vec3 lo = Vevuvez_Geometry_min(g), hi = Vevuvez_Geometry_max(g);
  EXPECT_NEAR(lo.x, -1, 1e-5);
  EXPECT_NEAR(hi.x, 0, 1e-5);
  EXPECT_NEAR(hi.y, 1, 1e-5);
  EXPECT_EQ(Vevuvez_Geometry_scale(g, 2, 3, 1), 1);
  EXPECT_EQ(Vevuvez_Geometry_translate(g, 10, 0, 0), 1);
  // Scaling gives x from -2 to 0 and y from 0 to 3; the shift moves x to 8 to 10. Hence size 2 by
  // 3, centre x 9 and area 6.
  const Vec3 size = Vevuvez_Geometry_extent(g), mid = Vevuvez_Geometry_center(g);
  EXPECT_NEAR(size.x, 2, 1e-5);
  EXPECT_NEAR(size.y, 3, 1e-5);
  EXPECT_NEAR(mid.x, 9, 1e-5);
  EXPECT_NEAR(Vevuvez_Geometry_area(g), 6, 1e-5);
  Duvezaz_uravovu_didoradu(g);
}

// The mesh box and the array bounds give one answer, each axis the least
// and greatest value that is not NaN (an infinity counts), +-inf where the
// axis holds no number. Brute force over points drawn with a fixed seed:
// mixed axes, axes of NaN alone, of NaN and one infinity, of the largest
// finite floats, at sizes that take the serial and the pooled scans.
TEST(ApiGeometry, MeshBoxAndArrayBoundsAgreeOnNonFiniteAxes) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN(),
              big = std::numeric_limits<float>::max();
  std::mt19937 rng(20270103);
  for (const uint64_t n : {1ull, 3ull, 17ull, 1000ull, 70001ull}) {
    for (int draw = 0; draw < 8; ++draw) {
      std::vector<float> xyz(3 * n);
      float want_lo[3], want_hi[3];
      for (int a = 0; a < 3; ++a) {
        // The axis's kind: 0 mixed, 1 NaN only, 2 NaN and +inf, 3 NaN and
        // -inf, 4 NaN and +-big.
        const uint32_t kind = rng() % 5;
        // Starting from the reversed infinities gives the expected answer for an axis of NaN
        // alone: no value updates them, so lo stays +inf and hi stays -inf.
        float lo = inf, hi = -inf;
        for (uint64_t i = 0; i < n; ++i) {
          const uint32_t r = rng() % 8;
          float v = nan;
          // Rolls 4 to 7 give quarter steps from -100 to 100, which floats hold exactly; rolls 0
          // to 3 give the special values.
          if (kind == 0) v = r == 0 ? nan : r == 1 ? inf : r == 2 ? -inf : r == 3 ? big : float(int(rng() % 801) - 400) / 4;
          // For kinds 2 to 4 only rolls 0 to 2 replace the NaN, so at small sizes such an axis may
          // still hold no number at all.
          if (kind == 2 && r < 3) v = inf;
          if (kind == 3 && r < 3) v = -inf;
          if (kind == 4 && r < 3) v = r == 0 ? -big : big;
          xyz[3 * i + a] = v;
          if (std::isnan(v)) continue;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        want_lo[a] = lo, want_hi[a] = hi;
      }
      // Adds the size and draw to failure messages, since the checks below name only the axis.
      SCOPED_TRACE(::testing::Message() << n << " points, draw " << draw);
      VectorArray* points = Vevuvez_VectorArray_from_xyz(xyz.data(), n);
      ASSERT_NE(points, nullptr);
      float lo[3], hi[3];
      ASSERT_EQ(Vevuvez_VectorArray_bounds(points, &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2]), 1);
      // The face list is empty, so the box has to come from the points alone; the variable only
      // supplies a real address to pass.
      const int32_t no_faces = 0;
      Geometry* g = Vevuvez_Geometry_from_faces(points, &no_faces, 0);
      ASSERT_NE(g, nullptr);
      ASSERT_EQ(Vevuvez_Geometry_point_count(g), n);
      const Vec3 box_lo = Vevuvez_Geometry_min(g), box_hi = Vevuvez_Geometry_max(g);
      const float mesh_lo[3] = {box_lo.x, box_lo.y, box_lo.z}, mesh_hi[3] = {box_hi.x, box_hi.y, box_hi.z};
      for (int a = 0; a < 3; ++a) {
        // Exact comparison works for infinities, and a NaN that leaked into a bound would fail it
        // because NaN equals nothing.
        EXPECT_EQ(lo[a], want_lo[a]) << "axis " << a;
        EXPECT_EQ(hi[a], want_hi[a]) << "axis " << a;
        EXPECT_EQ(mesh_lo[a], want_lo[a]) << "axis " << a;
        EXPECT_EQ(mesh_hi[a], want_hi[a]) << "axis " << a;
      }
      Duvezaz_uravovu_didoradu(g);
      Vevuvez_release_vector_array(points);
    }
  }
}

// ------------------------------------------------------------ new handles

TEST(ApiGeometry, MergeReturnsAThirdHandleAndLeavesBothUnchanged) {
  Geometry* a = Quad();
  Geometry* b = Quad();
  Vevuvez_Geometry_translate(b, 3, 0, 0);
  // Taken after the shift and before the merge, as the reference for both sources.
  const uint64_t ha = Vevuvez_Geometry_hash(a), hb = Vevuvez_Geometry_hash(b);
  Geometry* m = Vevuvez_Geometry_merge(a, b);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m, a);
  EXPECT_NE(m, b);
  EXPECT_EQ(Vevuvez_Geometry_point_count(m), 8u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(m), 2u);
  // Merging joins the lists without connecting the quads, so they remain two shells. In x they
  // cover 0 to 1 and 3 to 4, an extent of 4.
  EXPECT_EQ(Vevuvez_Geometry_shell_count(m), 2);
  EXPECT_NEAR(Vevuvez_Geometry_extent(m).x, 4, 1e-6);
  // Drops the cached hashes so that the comparison below recomputes them from the content; a
  // stored value would match even if the merge had changed a source.
  Vevuvez_Geometry_native(a);
  Vevuvez_Geometry_native(b);
  EXPECT_EQ(Vevuvez_Geometry_hash(a), ha);
  EXPECT_EQ(Vevuvez_Geometry_hash(b), hb);
  EXPECT_EQ(Rec(m)->hash_valid, 0);
  Duvezaz_uravovu_didoradu(m);
  Duvezaz_uravovu_didoradu(a);
  Duvezaz_uravovu_didoradu(b);
}

TEST(ApiGeometry, FromFacesBuildsTheListedPolygons) {
  const float xyz[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1};
  VectorArray* points = Vevuvez_VectorArray_from_xyz(xyz, 5);
  // A quad and a triangle split by -1: eight entries but seven corners, as the separator is not
  // one. Their areas are 1 and 0.5.
  const int32_t faces[] = {0, 1, 2, 3, -1, 0, 1, 4};
  Geometry* g = Vevuvez_Geometry_from_faces(points, faces, 8);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(g), 5u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(g), 2u);
  EXPECT_EQ(Vevuvez_Geometry_corner_count(g), 7u);
  EXPECT_NEAR(Vevuvez_Geometry_area(g), 1.5f, 1e-6);
  Duvezaz_uravovu_didoradu(g);
  Vevuvez_release_vector_array(points);
}

TEST(ApiGeometry, CopyIsIndependentAndKeepsAValidHash) {
  Geometry* g = Quad();
  const uint64_t h = Vevuvez_Geometry_hash(g);
  Geometry* c = Vevuvez_Geometry_copy(g);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Rec(c)->hash_valid, 1);
  EXPECT_EQ(Rec(c)->hash, h);
  // Moves and then frees the source. The copy's least x must stay 0, which it would not if the two
  // shared point storage.
  Vevuvez_Geometry_translate(g, 1, 0, 0);
  Duvezaz_uravovu_didoradu(g);  // the copy owns all of its storage
  EXPECT_EQ(Vevuvez_Geometry_point_count(c), 4u);
  EXPECT_NEAR(Vevuvez_Geometry_min(c).x, 0, 0);
  // Forces a recomputation, so the match below covers the copied content and not just the
  // carried-over hash.
  Vevuvez_Geometry_native(c);
  EXPECT_EQ(Vevuvez_Geometry_hash(c), h);
  Duvezaz_uravovu_didoradu(c);

  // An unhashed source gives an unhashed copy.
  Geometry* fresh = Quad();
  Geometry* fresh_copy = Vevuvez_Geometry_copy(fresh);
  EXPECT_EQ(Rec(fresh_copy)->hash_valid, 0);
  EXPECT_EQ(Vevuvez_Geometry_hash(fresh_copy), Vevuvez_Geometry_hash(fresh));
  Duvezaz_uravovu_didoradu(fresh_copy);
  Duvezaz_uravovu_didoradu(fresh);
}

// ------------------------------------------------------------ shells

TEST(ApiGeometry, ShellsNumberTheConnectedParts) {
  Geometry* g = Quad();
  // These three points take indices 4 to 6, and the triangle on them shares none with the quad,
  // which makes it a second shell.
  Vevuvez_Geometry_add_point(g, 5, 0, 0);
  Vevuvez_Geometry_add_point(g, 6, 0, 0);
  Vevuvez_Geometry_add_point(g, 5, 1, 0);
  Vevuvez_Geometry_add_tri(g, 4, 5, 6);
  EXPECT_EQ(Vevuvez_Geometry_shell_count(g), 2);
  IntArray* shells = Vevuvez_Geometry_shells(g);
  ASSERT_NE(shells, nullptr);
  // The list has one shell number per face, counted from 0: the quad is in shell 0, the triangle
  // in shell 1.
  EXPECT_EQ(Ints(shells), (std::vector<int32_t>{0, 1}));
  Vevuvez_release_int_array(shells);
  Duvezaz_uravovu_didoradu(g);

  Geometry* empty = Vevuvez_Geometry_create();
  EXPECT_EQ(Vevuvez_Geometry_shell_count(empty), 0);
  IntArray* none = Vevuvez_Geometry_shells(empty);
  ASSERT_NE(none, nullptr);  // an empty list, not NULL
  EXPECT_EQ(Vevuvez_IntArray_len(none), 0u);
  Vevuvez_release_int_array(none);
  Duvezaz_uravovu_didoradu(empty);
}

TEST(ApiGeometry, ShrinkRemovesTheOuterRing) {
  // 3 x 3 quads: points (x, y) at index 4y + x.
  Geometry* g = Vevuvez_Geometry_create();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) Vevuvez_Geometry_add_point(g, float(x), float(y), 0);
  // Faces are numbered 3y + x, and each quad goes round its cell starting at the corner with the
  // lowest x and y.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) Vevuvez_Geometry_add_quad(g, 4 * y + x, 4 * y + x + 1, 4 * y + x + 5, 4 * y + x + 4);
  IntArray* all_faces = Vevuvez_IntArray_from_size(9);
  IntArray* inner = Vevuvez_Geometry_shrink_faces(g, all_faces, 1);
  ASSERT_NE(inner, nullptr);
  // The mesh border is not a neighbour outside the selection: with every
  // face selected nothing is removed.
  EXPECT_EQ(Ints(inner).size(), 9u);
  Vevuvez_release_int_array(inner);

  // The 2 x 2 block at the origin. Face 1 borders 2, face 3 borders 6, and face 4 borders 5 and 7,
  // all unselected; only face 0 has its neighbours inside the selection.
  const int32_t corner_block[] = {0, 1, 3, 4};
  IntArray* block = Vevuvez_IntArray_from_buffer(corner_block, 4);
  IntArray* kept = Vevuvez_Geometry_shrink_faces(g, block, 1);
  EXPECT_EQ(Ints(kept), (std::vector<int32_t>{0}));
  Vevuvez_release_int_array(kept);

  // The points with x and y from 0 to 2. Those at x = 2 or y = 2 have neighbours outside the
  // selection and go, leaving the four with both coordinates at most 1.
  const int32_t some_points[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
  IntArray* pts = Vevuvez_IntArray_from_buffer(some_points, 9);
  IntArray* kept_points = Vevuvez_Geometry_shrink_vertices(g, pts, 1);
  EXPECT_EQ(Ints(kept_points), (std::vector<int32_t>{0, 1, 4, 5}));
  Vevuvez_release_int_array(kept_points);
  Vevuvez_release_int_array(pts);
  Vevuvez_release_int_array(block);
  Vevuvez_release_int_array(all_faces);
  Duvezaz_uravovu_didoradu(g);
}

// ------------------------------------------------------------ channel writes

TEST(ApiGeometry, SingleChannelWritesCheckTheirCapacity) {
  Geometry* g = Quad();
  Vevuvez_Geometry_add_tri(g, 0, 1, 2);
  // The quad and the triangle have 4 + 3 = 7 corners; the eighth slot keeps its marker to show
  // that nothing is written past the end.
  int32_t ints[8] = {-9, -9, -9, -9, -9, -9, -9, -9};
  EXPECT_EQ(Vevuvez_Geometry_write_corner_indices(g, ints, 6), 0);
  // With too little room the call reports 0 and writes nothing, not even the part that would fit.
  EXPECT_EQ(ints[0], -9);
  EXPECT_EQ(Vevuvez_Geometry_write_corner_indices(g, ints, 7), 1);
  EXPECT_EQ(std::vector<int32_t>(ints, ints + 8), (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, -9}));

  // Offsets need one entry more than there are faces: face f covers corners offsets[f] up to
  // offsets[f + 1], so the last entry, 7, is the corner total.
  int32_t offsets[4] = {-9, -9, -9, -9};
  EXPECT_EQ(Vevuvez_Geometry_write_face_offsets(g, offsets, 2), 0);
  EXPECT_EQ(Vevuvez_Geometry_write_face_offsets(g, offsets, 3), 1);
  EXPECT_EQ(std::vector<int32_t>(offsets, offsets + 4), (std::vector<int32_t>{0, 4, 7, -9}));

  // Four points take twelve floats, and the thirteenth is a guard. The capacity passed below
  // counts points, not floats: 3 is too few and 4 is enough.
  float xyz[13];
  xyz[12] = -9;
  EXPECT_EQ(Vevuvez_Geometry_write_positions_xyz(g, xyz, 3), 0);
  EXPECT_EQ(Vevuvez_Geometry_write_positions_xyz(g, xyz, 4), 1);
  EXPECT_EQ(std::vector<float>(xyz, xyz + 13), (std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, -9}));

  // Nothing to write: 1 without touching the buffer.
  Geometry* empty = Vevuvez_Geometry_create();
  EXPECT_EQ(Vevuvez_Geometry_write_corner_indices(empty, ints, 0), 1);
  EXPECT_EQ(Vevuvez_Geometry_write_positions_xyz(empty, xyz, 0), 1);
  Duvezaz_uravovu_didoradu(empty);
  Duvezaz_uravovu_didoradu(g);
}

}  // namespace
