// The normal operation and blur exports: what the skin itself promises
// (NULL, the stale hash, option filling, shared implementations).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "meshops/normal_ops/normal_ops.h"

namespace {

// The public Geometry pointer is opaque; the cast relies on it pointing at a GeometryHandle, which
// gives the tests access to hash_valid.
const brim::GeometryHandle* Rec(const Geometry* g) { return reinterpret_cast<const brim::GeometryHandle*>(g); }
// Gives the engine's mesh inside the handle, writable, so a test can run internal functions on it
// or set up a state directly.
brim::Geometry* Mesh(Geometry* g) { return &reinterpret_cast<brim::GeometryHandle*>(g)->geometry; }

// Every Handle builds the same sphere, which is what lets a test run an export on one and the
// internal function on another and compare the results exactly.
struct Handle {
  Geometry* g;
  Handle() : g(Vevuvez_Geometry_create_sphere(1.0f, 8, 12)) { EXPECT_NE(g, nullptr); }
  ~Handle() { Duvezaz_uravovu_didoradu(g); }
};

// Loops over the normals' own count, not the point count, because normals can also be stored per
// corner. The result is x, y, z triples, compared exactly.
std::vector<float> Normals_of(Geometry* g) {
  const brim::Geometry* m = Mesh(g);
  std::vector<float> out;
  for (uint64_t i = 0; i < m->normals.x.count; ++i) {
    out.push_back(m->normals.x.data[i]);
    out.push_back(m->normals.y.data[i]);
    out.push_back(m->normals.z.data[i]);
  }
  return out;
}

// A mesh without corner flags gives an empty vector, which differs from one holding all zeros.
std::vector<int32_t> Flags_of(Geometry* g) {
  const brim::Geometry* m = Mesh(g);
  return std::vector<int32_t>(m->corner_flags.data, m->corner_flags.data + m->corner_flags.count);
}

// Brings exports with different parameters to one shape, mesh plus selection, so that a single
// loop can check them all. call returns the export's own status.
struct Export {
  const char* name;
  std::function<int32_t(Geometry*, const IntArray*)> call;
};

// The remaining arguments are fixed in each lambda. An export added here is also held to the empty
// selection, stale hash and NULL geometry checks.
std::vector<Export> Exports() {
  return {
      {"soften", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_soften_normals(g, s); }},
      {"reset", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_reset_normals(g, s); }},
      {"harden", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_harden_normals(g, s); }},
      {"angle", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_set_normals_angle(g, 20, s); }},
      {"face_weighted",
       [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_face_weighted_normals(g, 0.1f, 30, 1, s); }},
      {"bounded", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_bounded_normals(g, 0, 0.1f, 0.5f, s); }},
      {"blur", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_blur_normals(g, 2, 0.5f, s); }},
      {"inflate", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_inflate_normals(g, 0.5f, 2, s); }},
      {"sharpen", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_sharpen_normals(g, 0.5f, 2, s); }},
      {"flip", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_flip_normals(g, s); }},
      {"orient", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_orient_normals(g, 10, 20, 30, 1, s); }},
      {"planar", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_planar_normals(g, 1, 0, 0, 0.5f, s); }},
      {"spherify",
       [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_spherify_normals(g, 0, 0, 0, 1, 0.5f, s); }},
      {"cylindrify",
       [](Geometry* g, const IntArray* s) {
         return Vevuvez_Geometry_cylindrify_normals(g, 0, 1, 0, 0, 0, 0, 0, 0.5f, s);
       }},
      {"blur_colors", [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_blur_colors(g, 2, 0.5f, s); }},
      {"blur_attribute",
       [](Geometry* g, const IntArray* s) { return Vevuvez_Geometry_blur_attribute(g, 1, 2, 0.5f, 0, s); }},
  };
}

TEST(normal_ops_Exports, EmptySelectionChangesNothingButTheHashGoesStale) {
  // An empty array selects nothing, unlike a NULL selection, which stands for the whole mesh.
  IntArray* empty = Vevuvez_IntArray_from_size(0);
  ASSERT_NE(empty, nullptr);
  for (const Export& e : Exports()) {
    Handle h;
    // Set before the snapshots, so the comparison is with the exact state the export receives.
    ASSERT_EQ(Vevuvez_Geometry_set_normals(h.g, 2, 20, 0), 1);
    const std::vector<float> normals = Normals_of(h.g);
    const std::vector<int32_t> flags = Flags_of(h.g);
    // Hashing turns hash_valid on. Without it, the check for 0 after the call could pass even if
    // the export never cleared the flag.
    Vevuvez_Geometry_hash(h.g);
    ASSERT_EQ(Rec(h.g)->hash_valid, 1);
    EXPECT_EQ(e.call(h.g, empty), 1) << e.name;
    // The flag drops on a successful call even though no normal moved, so it tells that an export
    // ran, not that data changed.
    EXPECT_EQ(Rec(h.g)->hash_valid, 0) << e.name;
    EXPECT_EQ(Normals_of(h.g), normals) << e.name;
    EXPECT_EQ(Flags_of(h.g), flags) << e.name;
    EXPECT_EQ(e.call(nullptr, nullptr), 0) << e.name;
  }
  Vevuvez_release_int_array(empty);
}

TEST(normal_ops_Exports, ResetIsSoftenAndComputeIsSoftenOfEveryPoint) {
  Handle a, b, c;
  // All three meshes start from the same hardened state, so differing results could only come from
  // the calls that follow.
  for (Geometry* g : {a.g, b.g, c.g}) ASSERT_EQ(Vevuvez_Geometry_harden_normals(g, nullptr), 1);
  EXPECT_EQ(Vevuvez_Geometry_reset_normals(a.g, nullptr), 1);
  EXPECT_EQ(Vevuvez_Geometry_soften_normals(b.g, nullptr), 1);
  EXPECT_EQ(Vevuvez_Geometry_compute_normals(c.g), 1);
  EXPECT_EQ(Normals_of(a.g), Normals_of(b.g));
  EXPECT_EQ(Normals_of(a.g), Normals_of(c.g));
  // Softening everything leaves a flag array of length 0, not one of zeros.
  EXPECT_TRUE(Flags_of(a.g).empty());
  EXPECT_TRUE(Flags_of(c.g).empty());
}

TEST(normal_ops_Exports, OptionRecordsAreFilledFromTheArguments) {
  // Bounded: 0 points means the default cap of 64, the fallback stays on.
  Handle a, b, c, d;
  EXPECT_EQ(Vevuvez_Geometry_bounded_normals(a.g, 0, 0.2f, 0.7f, nullptr), 1);
  brim::BoundedNormalsOptions o;
  // Defaults are filled first and only inflation and strength are replaced, so the cap and the
  // fallback keep the values the export must use when it is given 0 points.
  brim::Normals_bounded_defaults(&o);
  o.inflation = 0.2f;
  o.strength = 0.7f;
  brim::Normals_bounded(Mesh(b.g), &o, nullptr);
  EXPECT_EQ(Normals_of(a.g), Normals_of(b.g));
  // Face-weighted: all three arguments.
  EXPECT_EQ(Vevuvez_Geometry_face_weighted_normals(c.g, 0.3f, 25.0f, 1, nullptr), 1);
  // Initialised by position, so the values must follow the field order of the struct.
  const brim::FaceWeightedNormalsOptions f{0.3f, 25.0f, 1};
  brim::Normals_face_weighted(Mesh(d.g), &f, nullptr);
  EXPECT_EQ(Normals_of(c.g), Normals_of(d.g));
  EXPECT_EQ(Flags_of(c.g), Flags_of(d.g));
}

TEST(blur_Exports, AttributeCodesAreClampedAndFailuresReported) {
  // The comparison below covers only the return codes. Both calls blur the same mesh, one after
  // the other, so its contents are not compared.
  Handle h;
  // Code 7 reads as 3 (UVs): the sphere has them, so the blur runs.
  EXPECT_EQ(Vevuvez_Geometry_blur_attribute(h.g, 7, 1, 0.5f, 0, nullptr),
            Vevuvez_Geometry_blur_attribute(h.g, 3, 1, 0.5f, 0, nullptr));
  // Normals per corner cannot be blurred.
  ASSERT_EQ(Vevuvez_Geometry_set_normals(h.g, 1, 0, 0), 1);
  // Points into the handle, so it also shows what later exports do to the mesh.
  brim::Geometry* m = Mesh(h.g);
  // Stores one normal per corner. The blur of normals then has to report 0, which is the failure
  // half of this test.
  ASSERT_TRUE(brim::VectorArray_fill(&m->normals, m->corner_points.count, {0, 1, 0}));
  EXPECT_EQ(Vevuvez_Geometry_blur_attribute(h.g, 1, 1, 0.5f, 0, nullptr), 0);
  // Code -3 reads as 0 (positions).
  const float x0 = m->positions.x.data[20];
  // With strength 1 the blur must move the x of point 20, saved just before; that shows the code
  // -3 really reached the positions, which a return of 1 alone would not.
  EXPECT_EQ(Vevuvez_Geometry_blur_attribute(h.g, -3, 1, 1.0f, 0, nullptr), 1);
  EXPECT_NE(m->positions.x.data[20], x0);
}

}  // namespace
