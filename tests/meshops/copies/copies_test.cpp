// Copies to points and components: counts and placement, the Euler
// convention checked against an independent Ry·Rx·Rz product, normal
// handling under scale, channel agreement, component frames, selections
// and reproducible jitter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/components/components.h"
#include "geometry/frame/meshops_frame.h"
#include "meshops/copies/copies.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Places small meshes on points or on the points, faces and corners of a cube, and compares the
// results with values worked out by hand or by a second route. Copy and Components wrap the two
// calls under test: they turn plain vectors into the arrays those calls take, free the old
// contents of the output, run the copy and release the inputs. Because copies are laid out one
// after another in the output, the tests find point i of copy k at k times the source's point
// count plus i.
constexpr float kEps = 1e-5f;

// Owns the array for as long as the object is in scope, so &a stays valid during the call it is
// passed to.
struct Vecs {
  VectorArray a;
  explicit Vecs(const std::vector<Vec3>& v) {
    VectorArray_init(&a);
    EXPECT_TRUE(VectorArray_resize(&a, v.size()));
    for (size_t i = 0; i < v.size(); ++i) VectorArray_set(&a, i, v[i]);
  }
  ~Vecs() { VectorArray_free(&a); }
};

void Expect_near(Vec3 a, Vec3 b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Point 0 is the origin and points 1 and 2 are the unit x and y axes. After a copy, point 0
// therefore shows the translation, and the differences to points 1 and 2 show where the transform
// sends each axis.
void Triangle(Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}); }

// Ry(y)·Rx(x)·Rz(z) from the elementary rotations, row-major.
std::vector<double> Euler_matrix(Vec3 deg) {
  const double k = M_PI / 180.0, x = deg.x * k, y = deg.y * k, z = deg.z * k;
  const double Rx[9] = {1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x)};
  const double Ry[9] = {std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
  const double Rz[9] = {std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1};
  auto mul = [](const double* a, const double* b) {
    std::vector<double> c(9, 0);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col)
        for (int i = 0; i < 3; ++i) c[r * 3 + col] += a[r * 3 + i] * b[i * 3 + col];
    return c;
  };
  const auto yx = mul(Ry, Rx);
  // For column vectors the rightmost factor acts first: z, then x, then y.
  return mul(yx.data(), Rz);
}

// An empty rot or scl goes in as a null pointer, not as an array of length zero. Freeing out first
// lets the same Mesh take several copies in turn.
Geometry* Copy(Geometry* out, const Geometry* src, const std::vector<Vec3>& pos, const std::vector<Vec3>& rot = {},
               const std::vector<Vec3>& scl = {}) {
  Vecs p(pos), r(rot), s(scl);
  const Geometry* sources[1] = {src};
  Geometry_free(out);
  return MeshOps_copy_to_points(out, sources, 1, &p.a, rot.empty() ? nullptr : &r.a,
                                scl.empty() ? nullptr : &s.a, nullptr);
}

TEST(extrude_copy_Copies, CubeOntoThreePoints) {
  Mesh cube, out;
  Mesh_unit_cube(cube.get());
  Copy(out.get(), cube.get(), {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}});
  // Three cubes of 8 points, 6 quads and 24 corners give 24, 18 and 72.
  EXPECT_EQ(Geometry_point_count(out.get()), 24u);
  EXPECT_EQ(Geometry_face_count(out.get()), 18u);
  EXPECT_EQ(Geometry_corner_count(out.get()), 72u);
  const FaceList f = Mesh_faces(out.get()), c = Mesh_faces(cube.get());
  // Copy k owns faces 6k to 6k + 5, and its point indices are the cube's shifted by 8k.
  for (size_t k = 0; k < 3; ++k)
    for (size_t i = 0; i < 6; ++i)
      for (size_t j = 0; j < 4; ++j) EXPECT_EQ(f[6 * k + i][j], c[i][j] + 8 * k);
  // Point 6 of the cube is (1, 1, 1), and the second copy moves it by (5, 0, 0).
  Expect_near(VectorArray_get(&out->positions, 8 + 6), {6, 1, 1});
}

TEST(extrude_copy_Copies, EulerRotationsMatchTheElementaryProduct) {
  // Single-axis turns come first, then mixed ones, which would expose a wrong order of factors.
  // The last has x close to the -90 degree pole and z beyond 180.
  const Vec3 angles[] = {{0, 90, 0}, {90, 0, 0}, {0, 0, 90}, {30, -50, 120}, {-89, 10, 200}};
  for (const Vec3& a : angles) {
    Mesh tri, out;
    Triangle(tri.get());
    Copy(out.get(), tri.get(), {{0, 0, 0}}, {a});
    const auto R = Euler_matrix(a);
    // Point 0 sits at the origin and stays there under any rotation, so it has nothing to show.
    for (int p = 1; p <= 2; ++p) {
      const Vec3 q = VectorArray_get(&out->positions, p);
      const int col = p - 1;  // the point is the unit axis x (p = 1) or y (p = 2)
      Expect_near(q, {float(R[0 * 3 + col]), float(R[1 * 3 + col]), float(R[2 * 3 + col])});
    }
  }
  // The named cases: +X towards -Z, +Y towards +Z, +X towards +Y.
  Mesh tri, out;
  Triangle(tri.get());
  Copy(out.get(), tri.get(), {{0, 0, 0}}, {{0, 90, 0}});
  // The first column of Ry(90) is (cos 90, 0, -sin 90) = (0, 0, -1).
  Expect_near(VectorArray_get(&out->positions, 1), {0, 0, -1});
}

TEST(extrude_copy_Copies, EulerAnglesOfAFrameRoundTrip) {
  const Vec3 normals[] = {{0, 1, 0}, {0, 0, 1}, {1, 2, 3}, {-0.3f, -0.9f, 0.1f}, {0, -1, 0}};
  const Vec3 tangents[] = {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {0, 0, 1}};
  for (int i = 0; i < 5; ++i) {
    // Tangent and normal with the same index form a pair, and the tangent is the first argument.
    const Mat3 f = MeshOps_frame_from_normal_tangent(tangents[i], normals[i]);
    const auto R = Euler_matrix(Mat3_to_euler_degrees(f));
    // R is stored row by row and f.m column by column, hence the two index formulas for the same
    // element. Comparing matrices instead of angles accepts any angle triple that gives the same
    // rotation.
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(R[row * 3 + col], f.m[3 * col + row], 1e-4) << i;
  }
  // Rx(90) takes +Y to +Z and leaves +X alone, so the normal ends up as the frame's second axis
  // and the tangent as its first.
  Expect_near(Mat3_to_euler_degrees(MeshOps_frame_from_normal_tangent({1, 0, 0}, {0, 0, 1})), {90, 0, 0}, 1e-4f);
}

TEST(extrude_copy_Copies, NormalsUnderScale) {
  struct Case {
    Vec3 scale, normal, want;
  };
  // Normals are divided by the scale and made unit length again: (1, 1, 0) under (2, 1, 1) becomes
  // (0.5, 1, 0), of length 1.118, which gives (0.447, 0.894, 0). A zero scale along the normal
  // leaves no direction to divide out, and the expected result is then +Y.
  const Case cases[] = {{{2, 1, 1}, {1, 0, 0}, {1, 0, 0}},
                        {{2, 1, 1}, {1, 1, 0}, {0.4472136f, 0.8944272f, 0}},
                        {{0, 1, 1}, {1, 0, 0}, {0, 1, 0}}};
  for (const Case& c : cases) {
    Mesh tri, out;
    Triangle(tri.get());
    ASSERT_TRUE(VectorArray_resize(&tri->normals, 3));
    for (int i = 0; i < 3; ++i) VectorArray_set(&tri->normals, i, c.normal);
    tri->has_normals = 1;
    Copy(out.get(), tri.get(), {{0, 0, 0}}, {}, {c.scale});
    ASSERT_EQ(out->has_normals, 1u);
    Expect_near(VectorArray_get(&out->normals, 0), c.want);
  }
}

TEST(extrude_copy_Copies, SourcesAlternateAndMasksSkip) {
  Mesh a, b, out;
  Triangle(a.get());
  Mesh_unit_cube(b.get());
  Vecs pos({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  const Geometry* sources[2] = {a.get(), b.get()};
  Geometry_free(out.get());
  MeshOps_copy_to_points(out.get(), sources, 2, &pos.a, nullptr, nullptr, nullptr);
  // Positions 0 and 2 take the triangle, 1 and 3 the cube, since sources are used in turn.
  EXPECT_EQ(Geometry_face_count(out.get()), 1u + 6u + 1u + 6u);
  // The mask has one entry for four points, and the expected result is no copies at all, not just
  // none at point 0.
  IntArray mask;
  PodArray_init(AsPod(&mask));
  ASSERT_TRUE(IntArray_push(&mask, 1));
  Geometry_free(out.get());
  MeshOps_copy_to_points(out.get(), sources, 1, &pos.a, nullptr, nullptr, &mask);
  EXPECT_EQ(Geometry_point_count(out.get()), 0u);
  PodArray_free(AsPod(&mask));
}

TEST(extrude_copy_Copies, ChannelsStayOnlyWhenAllSourcesAgree) {
  Mesh a, b, c, out;
  Triangle(a.get());  // per-point UVs
  ASSERT_TRUE(VectorArray_resize(&a->uvs, 3));
  a->has_uvs = 1;
  // The unused fourth point sets the point count apart from the corner count, so three uvs can
  // only mean one per corner. On the plain triangle both counts are 3.
  Mesh_set(b.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}});  // 4 points, 3 corners
  ASSERT_TRUE(VectorArray_resize(&b->uvs, 3));
  b->has_uvs = 1;
  ASSERT_TRUE(IntArray_resize_fill(&b->corner_flags, 3, 1));
  Mesh_set(c.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}});
  ASSERT_TRUE(VectorArray_resize(&c->uvs, 3));
  c->has_uvs = 1;
  Vecs pos({{0, 0, 0}, {1, 0, 0}});
  {
    const Geometry* s[2] = {a.get(), b.get()};  // per point + per corner: dropped; flags only on one
    Geometry_free(out.get());
    MeshOps_copy_to_points(out.get(), s, 2, &pos.a, nullptr, nullptr, nullptr);
    EXPECT_EQ(out->has_uvs, 0u);
    EXPECT_EQ(out->corner_flags.count, 0u);
  }
  {
    const Geometry* s[2] = {b.get(), c.get()};  // both per corner: kept
    Geometry_free(out.get());
    MeshOps_copy_to_points(out.get(), s, 2, &pos.a, nullptr, nullptr, nullptr);
    EXPECT_EQ(out->has_uvs, 1u);
    // Two copies of three corners each.
    EXPECT_EQ(VectorArray_length(&out->uvs), 6u);
  }
}

// An empty sel passes an empty list, which selects every component of the kind. Scale is fixed at
// 1, so any change of size comes from sj.
Geometry* Components(Geometry* out, const Geometry* mesh, Geometry* target, int32_t kind, int32_t fixed, Vec3 rot,
                     float rj, float sj, uint32_t seed, const std::vector<int32_t>& sel) {
  IntArray list;
  PodArray_init(AsPod(&list));
  for (int32_t v : sel) EXPECT_TRUE(IntArray_push(&list, v));
  Geometry_free(out);
  MeshOps_copy_to_components(out, mesh, target, kind, fixed, rot, {1, 1, 1}, rj, sj, seed, &list);
  PodArray_free(AsPod(&list));
  return out;
}

TEST(extrude_copy_Copies, TriangleOnCubeFacesPointsUpTheNormals) {
  Mesh tri, cube, out;
  Triangle(tri.get());
  Mesh_unit_cube(cube.get());
  Components(out.get(), tri.get(), cube.get(), 2, 0, {}, 0, 0, 0, {});
  ASSERT_EQ(Geometry_face_count(out.get()), 6u);
  // Point 0 of each copy is the face centre; point 2 (local +Y) one unit
  // further along the face's outward normal.
  for (uint32_t f = 0; f < 6; ++f) {
    const Vec3 c = VectorArray_get(&out->positions, 3 * f), up = VectorArray_get(&out->positions, 3 * f + 2);
    const Vec3 d{up.x - c.x, up.y - c.y, up.z - c.z};
    const Vec3 n = MeshOps_face_normal(cube.get(), f);
    Expect_near(d, n);
    // A face centre of the unit cube has one coordinate at 0 or 1 and the other two at 0.5, so the
    // distances from the middle add up to 0.5.
    EXPECT_NEAR(std::fabs(c.x - 0.5f) + std::fabs(c.y - 0.5f) + std::fabs(c.z - 0.5f), 0.5f, kEps);
  }
  // The per-component path (a selection of every face) agrees.
  Mesh again;
  Components(again.get(), tri.get(), cube.get(), 2, 0, {}, 0, 0, 0, {0, 1, 2, 3, 4, 5});
  for (uint64_t i = 0; i < 18; ++i)
    Expect_near(VectorArray_get(&again->positions, i), VectorArray_get(&out->positions, i));
}

TEST(extrude_copy_Copies, KindsSelectionsAndFixedRotation) {
  Mesh tri, cube, out;
  Triangle(tri.get());
  Mesh_unit_cube(cube.get());
  // Kinds 5 and -1 lie outside the known range and act like kind 0, giving one triangle for each
  // of the cube's 8 points.
  for (int32_t kind : {5, -1, 0}) {
    Components(out.get(), tri.get(), cube.get(), kind, 0, {}, 0, 0, 0, {});
    EXPECT_EQ(Geometry_face_count(out.get()), 8u) << kind;
  }
  // A repeated index makes a copy each time it appears, while 100 is past the last point and is
  // dropped. That leaves two copies, both on cube point 3 at (0, 1, 0).
  Components(out.get(), tri.get(), cube.get(), 0, 0, {}, 0, 0, 0, {3, 3, 100});
  ASSERT_EQ(Geometry_face_count(out.get()), 2u);
  Expect_near(VectorArray_get(&out->positions, 0), {0, 1, 0});
  Expect_near(VectorArray_get(&out->positions, 3), {0, 1, 0});
  // With fixed set, the given rotation replaces the face frame, so all six copies point alike:
  // Ry(45) sends +X to (h, 0, -h).
  Components(out.get(), tri.get(), cube.get(), 2, 1, {0, 45, 0}, 0, 0, 0, {});
  const float h = std::sqrt(0.5f);
  for (uint32_t f = 0; f < 6; ++f) {
    const Vec3 c = VectorArray_get(&out->positions, 3 * f), x = VectorArray_get(&out->positions, 3 * f + 1);
    Expect_near({x.x - c.x, x.y - c.y, x.z - c.z}, {h, 0, -h});
  }
  EXPECT_EQ(Geometry_face_count(out.get()), 6u);
  Components(out.get(), tri.get(), cube.get(), 3, 0, {}, 0, 0, 0, {});
  // Kind 3 goes by face corner: 6 quads times 4.
  EXPECT_EQ(Geometry_face_count(out.get()), 24u);
}

TEST(extrude_copy_Copies, SeededJitterReproducesAndStaysInRange) {
  Mesh tri, cube;
  Triangle(tri.get());
  Mesh_unit_cube(cube.get());
  // Seed 0 is an ordinary seed and has to jitter as well, not switch the jitter off.
  for (uint32_t seed : {0u, 7u}) {
    Mesh a, b, plain;
    Components(a.get(), tri.get(), cube.get(), 0, 1, {0, 0, 0}, 0, 0.5f, seed, {});
    Components(b.get(), tri.get(), cube.get(), 0, 1, {0, 0, 0}, 0, 0.5f, seed, {});
    Components(plain.get(), tri.get(), cube.get(), 0, 1, {0, 0, 0}, 0, 0, seed, {});
    ASSERT_EQ(Geometry_point_count(a.get()), 24u);
    bool differs = false;
    for (uint64_t i = 0; i < 24; ++i) {
      const Vec3 p = VectorArray_get(&a->positions, i), q = VectorArray_get(&b->positions, i);
      // Exact equality is intended: the same seed must give identical floats.
      EXPECT_EQ(p.x, q.x);
      EXPECT_EQ(p.y, q.y);
      EXPECT_EQ(p.z, q.z);
      differs = differs || std::fabs(p.x - VectorArray_get(&plain->positions, i).x) > 1e-6f;
    }
    EXPECT_TRUE(differs) << seed;
    // No rotation: the copy's x extent is its scale factor, in [0.5, 1.5).
    for (uint32_t k = 0; k < 8; ++k) {
      const float sx = VectorArray_get(&a->positions, 3 * k + 1).x - VectorArray_get(&a->positions, 3 * k).x;
      EXPECT_GE(sx, 0.5f);
      EXPECT_LT(sx, 1.5f);
    }
  }
  // Rotation jitter 10 keeps every angle within 10 degrees: the rotated
  // +X axis stays within 10 * sqrt(3) degrees of where it was.
  Mesh r;
  Components(r.get(), tri.get(), cube.get(), 0, 1, {0, 0, 0}, 10, 0, 3, {});
  for (uint32_t k = 0; k < 8; ++k) {
    const Vec3 o = VectorArray_get(&r->positions, 3 * k), x = VectorArray_get(&r->positions, 3 * k + 1);
    // 10 * sqrt(3) is about 17.3 degrees, whose cosine is about 0.955. The factor 0.0174533 turns
    // degrees into radians.
    EXPECT_GT(x.x - o.x, std::cos(10 * std::sqrt(3.0f) * 0.0174533f) - 1e-4f);
  }
}

}  // namespace
}  // namespace brim::test
