// Subdivision: the layout of a pass, the linear and smooth rules on known
// shapes, the channels, flags and attributes that travel with it, failing
// passes, selected subdivision, and the edge table against a plain map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/subdivide/subdivide.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// An absolute tolerance. The coordinates here are mostly around 1 to 3, where neighbouring floats
// lie about 1e-7 to 2e-7 apart, so it leaves room for a few roundings.
constexpr float kEps = 1e-6f;

Vec3 Point(const Geometry* g, uint64_t i) { return VectorArray_get(&g->positions, i); }

void ExpectNear(Vec3 a, Vec3 b, float eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// Corner i sits at point i and side i runs from point i to the next one, so the tests can read
// corner, point and side numbers off each other.
void Unit_quad(Geometry* g) { Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}); }

// Everything a pass writes, for before/after comparisons.
struct Snapshot {
  std::vector<float> x, y, z, u, v, w;
  std::vector<int32_t> offsets, corners, flags;
  uint32_t has_uvs = 0, has_normals = 0;
  std::vector<float> nx;
  // Copies the values out, because a pass replaces the mesh's arrays and pointers into them would
  // not outlive it. A channel that is absent has count 0 and gives an empty vector.
  explicit Snapshot(const Geometry* g) {
    auto grab = [](const FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); };
    x = grab(g->positions.x), y = grab(g->positions.y), z = grab(g->positions.z);
    u = grab(g->uvs.x), v = grab(g->uvs.y), w = grab(g->uvs.z);
    nx = grab(g->normals.x);
    offsets.assign(g->face_offsets.data, g->face_offsets.data + g->face_offsets.count);
    corners.assign(g->corner_points.data, g->corner_points.data + g->corner_points.count);
    flags.assign(g->corner_flags.data, g->corner_flags.data + g->corner_flags.count);
    has_uvs = g->has_uvs;
    has_normals = g->has_normals;
  }
  bool operator==(const Snapshot& o) const {
    // Compares bits, so 0.0 and -0.0 count as different, and a NaN equals itself. The empty test
    // comes first because data() of an empty vector may be null, which memcmp must not be given.
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
    };
    return same(x, o.x) && same(y, o.y) && same(z, o.z) && same(u, o.u) && same(v, o.v) && same(w, o.w) &&
           same(nx, o.nx) && offsets == o.offsets && corners == o.corners && flags == o.flags &&
           has_uvs == o.has_uvs && has_normals == o.has_normals;
  }
};

// Sets the values but not the mesh's has_ flag, which the caller sets itself. The length of values
// decides whether the channel is per point or per corner. A failed ASSERT here leaves this helper,
// not the calling test.
void Set_channel(VectorArray* ch, const std::vector<Vec3>& values) {
  ASSERT_TRUE(VectorArray_resize(ch, values.size()));
  for (size_t i = 0; i < values.size(); ++i) VectorArray_set(ch, i, values[i]);
}

// ------------------------------------------------------------ layout

TEST(subdivide_Pass, OneQuadLinearGivesNinePointsAndFourQuads) {
  Mesh m;
  Unit_quad(m.get());
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivLinear, 0), 1);
  // New points come in three blocks: the old points, one per edge, one per face. Here that is 4 +
  // 4 + 1.
  ASSERT_EQ(Geometry_point_count(m.get()), 9u);
  ASSERT_EQ(Geometry_face_count(m.get()), 4u);
  ASSERT_EQ(Geometry_corner_count(m.get()), 16u);
  // Sides 0-1, 1-2, 2-3, 3-0 are edges 0..3, so points 4..7; centroid 8.
  const FaceList faces = Mesh_faces(m.get());
  // The quad of a corner is its old point, the midpoint of the side leaving it, the face point,
  // and the midpoint of the side arriving at it. For corner 0 these are 0, side 0-1 (4), 8 and
  // side 3-0 (7).
  EXPECT_EQ(faces[0], (std::vector<uint32_t>{0, 4, 8, 7}));
  EXPECT_EQ(faces[1], (std::vector<uint32_t>{1, 5, 8, 4}));
  EXPECT_EQ(faces[3], (std::vector<uint32_t>{3, 7, 8, 6}));
  // The offsets hold one entry more than there are faces, so i runs to 4 and the last entry is the
  // corner count, 16.
  for (uint64_t i = 0; i <= 4; ++i) EXPECT_EQ(m->face_offsets.data[i], static_cast<int32_t>(4 * i));
  const Vec3 want[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0, 0},
                       {1, 0.5f, 0}, {0.5f, 1, 0}, {0, 0.5f, 0}, {0.5f, 0.5f, 0}};
  for (uint64_t i = 0; i < 9; ++i) ExpectNear(Point(m.get(), i), want[i]);
  EXPECT_FALSE(m->has_normals);
}

TEST(subdivide_Pass, TriangleAndPentagonGiveOneQuadPerCorner) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 3, 0}, {-1, 1, 0}, {1, -2, 0}},
           {{0, 1, 2, 3, 4}, {0, 5, 1}});
  ASSERT_EQ(Subdivide_run(m.get(), kSubdivLinear, 1), 1);
  // Five corners and three corners give 5 + 3 quads. The faces have eight sides in all, but both
  // use 0-1, which leaves seven edges.
  EXPECT_EQ(Geometry_face_count(m.get()), 8u);
  // 6 old points, 7 edges, 2 face points.
  EXPECT_EQ(Geometry_point_count(m.get()), 6u + 7u + 2u);
  // Face points start at 6 + 7 = 13. The pentagon's is the mean of its five corners: x = (0 + 2 +
  // 3 + 1 - 1) / 5 = 1 and y = (0 + 0 + 1 + 3 + 1) / 5 = 1.
  ExpectNear(Point(m.get(), 13), {1, 1, 0});
  ExpectNear(Point(m.get(), 14), {1, -2.0f / 3.0f, 0}, 1e-6f);
}

// ------------------------------------------------------------ smooth rules

TEST(subdivide_Smooth, CubeCornersAndEdgesFollowTheInteriorRules) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_cube(-1.0f, 1.0f));
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  ASSERT_EQ(Geometry_point_count(m.get()), 8u + 12u + 6u);
  // Every corner of the cube has three edges and three faces: it lands at
  // 5/9 of its position; every edge point at 3/4 of the edge's midpoint
  // (its two face points pull it in); face points stay at face centres.
  for (uint64_t i = 0; i < 8; ++i) {
    // The originals are built again because the pass has already overwritten them in m; old points
    // keep their index. For (1, 1, 1) the face points average 1/3 and the edge midpoints 2/3 on
    // each axis, so (1/3 + 2 * 2/3) / 3 = 5/9.
    const Vec3 p = Cube_points(-1.0f, 1.0f)[i];
    ExpectNear(Point(m.get(), i), {p.x * 5 / 9, p.y * 5 / 9, p.z * 5 / 9});
  }
  for (uint64_t e = 8; e < 20; ++e) {
    const Vec3 q = Point(m.get(), e);
    // Counting coordinates avoids relying on the edge numbering. The edge between (1, 1, 1) and
    // (1, 1, -1) has face points (1, 0, 0) and (0, 1, 0); the four sum to (3, 3, 0), a quarter of
    // which is (0.75, 0.75, 0).
    int zeros = 0, quarters = 0;
    for (float c : {q.x, q.y, q.z}) {
      zeros += std::fabs(c) < kEps;
      quarters += std::fabs(std::fabs(c) - 0.75f) < kEps;
    }
    EXPECT_EQ(zeros, 1) << e;
    EXPECT_EQ(quarters, 2) << e;
  }
  for (uint64_t f = 20; f < 26; ++f) {
    // A face centre such as (0, -1, 0) has one coordinate of size 1 and two zeros, so the absolute
    // values add up to 1 whichever face it belongs to.
    const Vec3 q = Point(m.get(), f);
    EXPECT_NEAR(std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z), 1.0f, kEps);
  }
}

TEST(subdivide_Smooth, OpenGridBoundaryUsesTheCreaseRule) {
  Mesh m;
  Mesh_grid(m.get(), 2, 2, false);
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  // Points (i, j) row by row. A grid corner has one face and two boundary
  // edges, a side point two faces: both move by (6P + ends) / 8; the
  // centre is interior and regular, so it stays.
  ExpectNear(Point(m.get(), 0), {0.125f, 0.125f, 0});
  // The ends are the neighbours along the boundary. Point 1 has them at x = 0 and x = 2, so (6 * 1
  // + 0 + 2) / 8 = 1 and it stays. Point 2 at (2, 0) has (1, 0) and (2, 1), so x = (12 + 1 + 2) /
  // 8 = 1.875 and y = 1 / 8.
  ExpectNear(Point(m.get(), 1), {1, 0, 0});
  ExpectNear(Point(m.get(), 2), {1.875f, 0.125f, 0});
  ExpectNear(Point(m.get(), 4), {1, 1, 0});
  // Boundary edge points are midpoints; the first side 0-1 is edge 0.
  ExpectNear(Point(m.get(), 9 + 0), {0.5f, 0, 0});
  // The interior edge 1-4 (second side of face 0): ends' quarter plus the
  // quarter of both face points.
  ExpectNear(Point(m.get(), 9 + 1), {1, 0.5f, 0});
}

TEST(subdivide_Smooth, NonManifoldFinEdgesKeepTheirPoints) {
  // Three quads on the edge 0-1: its ends have three boundary edges
  // each, so they stay; the shared edge's point takes its three faces.
  Mesh m;
  Mesh_set(m.get(),
           {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, -1, 0}, {0, -1, 0}, {1, 0, 1}, {0, 0, 1}},
           {{0, 1, 2, 3}, {1, 0, 5, 4}, {0, 1, 6, 7}});
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  // Three quads have twelve sides, and three of those are the shared edge, which is stored once:
  // 12 - 2 = 10 edges.
  EXPECT_EQ(Geometry_point_count(m.get()), 8u + 10u + 3u);
  // Point 0 has 4 edges (3 boundary): b > 2 keeps it.
  ExpectNear(Point(m.get(), 0), {0, 0, 0});
  // Edge 0-1 (id 0) has k = 3 face entries: (a + b) / 4 + (sum of face
  // points) / 6.
  const Vec3 f0{0.5f, 0.5f, 0}, f1{0.5f, -0.5f, 0}, f2{0.5f, 0, 0.5f};
  // The face part is divided by 2k, so for k = 2 this is the ordinary mean of two ends and two
  // face points. With k = 3 the sum (1.5, 0, 0.5) over 6, plus 0.25 in x, gives (0.5, 0, 1/12).
  ExpectNear(Point(m.get(), 8), {0.25f + (f0.x + f1.x + f2.x) / 6, (f0.y + f1.y + f2.y) / 6, (f0.z + f1.z + f2.z) / 6});
}

TEST(subdivide_Smooth, ClosedNonManifoldSpineFollowsItsCrease) {
  // Three strips of quads around one ring of points: every ring point has
  // six faces, two ring edges with three faces each and three edges with
  // two, and no boundary edge, so the ring is a crease: each ring point
  // keeps 3/4 of itself and takes 1/8 of each ring neighbour.
  constexpr uint32_t n = 8;
  std::vector<Vec3> pts;
  // Appends n points, so ring number r occupies indices r * n to r * n + n - 1. The shared ring
  // has to be added first: the faces and the checks below address its points as 0 to 7.
  auto ring = [&](float r, float z) {
    for (uint32_t i = 0; i < n; ++i) {
      const double a = 2 * M_PI * i / n;
      pts.push_back({static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), z});
    }
  };
  ring(2, 0);
  ring(3, 0);
  ring(2, 1);
  ring(2, -1);
  FaceList faces;
  // Page p joins the shared ring to ring p. The modulo closes the strip: for i = 7 on page 1 the
  // face is {7, 0, 8, 15}. Without it the ring would stay open and its ends would have boundary
  // edges.
  for (uint32_t page = 1; page <= 3; ++page)
    for (uint32_t i = 0; i < n; ++i) faces.push_back({i, (i + 1) % n, page * n + (i + 1) % n, page * n + i});
  Mesh m;
  Mesh_set(m.get(), pts, faces);
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  for (uint32_t i = 0; i < n; ++i) {
    // The index is unsigned, so the previous neighbour is found by adding n - 1 instead of
    // subtracting 1: for i = 0 this gives 7. For point 0 at x = 2 both neighbours have x = 1.414,
    // so the new x is (12 + 2.828) / 8 = 1.854.
    const Vec3 p = pts[i], a = pts[(i + n - 1) % n], b = pts[(i + 1) % n];
    ExpectNear(Point(m.get(), i), {(6 * p.x + a.x + b.x) * 0.125f, (6 * p.y + a.y + b.y) * 0.125f, 0});
  }
}

// ------------------------------------------------------------ channels

TEST(subdivide_Channels, PerPointUvsAreSmoothedLikePositions) {
  Mesh m;
  Mesh_grid(m.get(), 3, 2, false);
  std::vector<Vec3> uv;
  // The UVs start equal to the positions, so they stay equal exactly when both go through the same
  // weights. No expected numbers are needed.
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) uv.push_back(Point(m.get(), i));
  Set_channel(&m->uvs, uv);
  m->has_uvs = 1;
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  ASSERT_EQ(VectorArray_length(&m->uvs), Geometry_point_count(m.get()));
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i)
    ExpectNear(VectorArray_get(&m->uvs, i), Point(m.get(), i));
}

TEST(subdivide_Channels, PerCornerUvsAreInterpolatedLinearlyInSmoothMode) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_cube(0.0f, 1.0f));
  std::vector<Vec3> uv;
  // 24 values on 8 points make the channel per corner. Adding f to u gives faces that meet at a
  // point different values there, as at a texture seam, so values mixed across faces would show.
  for (int f = 0; f < 6; ++f)
    for (Vec3 c : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}}) uv.push_back({c.x + f, c.y, 0});
  Set_channel(&m->uvs, uv);
  m->has_uvs = 1;
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  // 24 old corners give 24 quads of four corners. The values of old corner k start at 4 * k, hence
  // the index 4 below for corner 1.
  ASSERT_EQ(VectorArray_length(&m->uvs), 96u);
  // Quad of old corner 1 (face 0): (corner 1, mid 1-2, face mean, mid 0-1).
  ExpectNear(VectorArray_get(&m->uvs, 4), {1, 0, 0});
  ExpectNear(VectorArray_get(&m->uvs, 5), {1, 0.5f, 0});
  ExpectNear(VectorArray_get(&m->uvs, 6), {0.5f, 0.5f, 0});
  ExpectNear(VectorArray_get(&m->uvs, 7), {0.5f, 0, 0});
}

TEST(subdivide_Channels, NormalsOnlyWhenTheMeshHadThem) {
  for (bool had : {false, true}) {
    SCOPED_TRACE(had);
    Mesh m;
    Mesh_set(m.get(), PolyMesh_cube(-1.0f, 1.0f));
    if (had) {
      // A constant that suits no closed surface: it fails the outward check below at points with z
      // of zero or less. Old normals merely carried over would therefore be noticed.
      Set_channel(&m->normals, std::vector<Vec3>(8, Vec3{0, 0, 1}));
      m->has_normals = 1;
    }
    ASSERT_EQ(Subdivide_run(m.get(), kSubdivSmooth, 2), 1);
    EXPECT_EQ(m->has_normals != 0, had);
    if (!had) continue;
    ASSERT_EQ(VectorArray_length(&m->normals), Geometry_point_count(m.get()));
    // A symmetric closed surface: every normal points away from the centre.
    for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) {
      // The cube is centred on the origin, so a position is also its outward direction. The dot
      // product is len times the cosine of the angle between the two; a margin of 0.2 * len
      // accepts a cosine from 0.8 up, about 37 degrees. The next check holds the normal to unit
      // length.
      const Vec3 n = VectorArray_get(&m->normals, i), p = Point(m.get(), i);
      const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      EXPECT_NEAR(n.x * p.x + n.y * p.y + n.z * p.z, len, 0.2f * len);
      EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
    }
  }
}

TEST(subdivide_Channels, CornerFlagsStayOnBothHalvesOfTheirSide) {
  Mesh m;
  Unit_quad(m.get());
  ASSERT_TRUE(IntArray_resize_zero(&m->corner_flags, 4));
  // A flag belongs to the side that leaves its corner. That side is cut at its midpoint: the first
  // half leaves the old point in the quad of corner 1, and the second half arrives at point 2 in
  // the quad of corner 2.
  m->corner_flags.data[1] = 1;  // side 1-2
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivLinear, 0), 1);
  const std::vector<int32_t> flags(m->corner_flags.data, m->corner_flags.data + m->corner_flags.count);
  std::vector<int32_t> want(16, 0);
  want[4 + 0] = 1;  // quad of corner 1, at the old point
  want[8 + 3] = 1;  // quad of corner 2, at the edge point of side 1-2
  // Comparing the whole array also checks that the sides inside the old face have no flag.
  EXPECT_EQ(flags, want);
}

// ------------------------------------------------------------ attributes

template <class T>
AttributeEntry* Add(Geometry* g, const char* name, uint32_t type, int domain, const std::vector<T>& values) {
  // The count comes from the bytes given: 16 floats as kAttributeFloat2 make 64 / 8 = 8 elements.
  // The values must form whole elements, since the division rounds down while the copy below takes
  // them all. The count is not compared with the mesh, which lets a test add an entry of the wrong
  // length.
  const uint64_t count = values.size() * sizeof(T) / Attribute_element_size(type, 0);
  AttributeEntry* e = AttributeTable_add(&g->attributes, name, type, domain, count, 0);
  EXPECT_NE(e, nullptr);
  if (e) std::memcpy(e->data, values.data(), values.size() * sizeof(T));
  return e;
}

// Reads an entry back as a flat list of T, so 8 elements of two floats return 16 values. A missing
// entry gives an empty list, which makes the caller's comparison fail instead of reading through
// null.
template <class T>
std::vector<T> Values(const Geometry* g, const char* name, int domain) {
  const AttributeEntry* e = AttributeTable_find(&g->attributes, name, domain);
  if (!e) return {};
  const T* d = static_cast<const T*>(e->data);
  return std::vector<T>(d, d + e->count * Attribute_element_size(e->type, 0) / sizeof(T));
}

TEST(subdivide_Attributes, UvSeamStaysOnTheHalvesOfItsSide) {
  Mesh m;
  Unit_quad(m.get());
  // Both entries have the same type, domain and values, so the different results below come from
  // the name alone.
  Add<uint8_t>(m.get(), "uv_seam", kAttributeBool, kGeometryDomainCorner, {0, 0, 1, 0});
  Add<uint8_t>(m.get(), "mark", kAttributeBool, kGeometryDomainCorner, {0, 0, 1, 0});
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  std::vector<uint8_t> seam(16, 0);
  seam[8 + 0] = 1;   // quad of corner 2, at its old point
  seam[12 + 3] = 1;  // quad of corner 3, at the edge point of side 2-3
  EXPECT_EQ(Values<uint8_t>(m.get(), "uv_seam", kGeometryDomainCorner), seam);
  // Other bools: (i, i, first corner, previous).
  const std::vector<uint8_t> mark = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(Values<uint8_t>(m.get(), "mark", kGeometryDomainCorner), mark);
}

TEST(subdivide_Attributes, EveryDomainFollowsItsRule) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2, 3}, {1, 4, 5, 2}});
  Add<int64_t>(m.get(), "id", kAttributeInt64, kGeometryDomainPoint, {10, 11, 12, 13, 14, 15});
  Add<float>(m.get(), "heat", kAttributeFloat, kGeometryDomainPoint, {0, 1, 2, 3, 4, 5});
  Add<int64_t>(m.get(), "part", kAttributeInt64, kGeometryDomainFace, {7, 9});
  Add<float>(m.get(), "w", kAttributeFloat2, kGeometryDomainCorner, {0, 0, 1, 0, 1, 1, 0, 1, 2, 0, 3, 0, 3, 1, 2, 1});
  // Old topology edges: 0-1, 0-3, 1-2, 1-4, 2-3, 2-5, 4-5 (one value each).
  ASSERT_EQ(Geometry_element_count(m.get(), kGeometryDomainEdge), 7u);
  // Edge values follow the order of the old topology, sorted by lower and then higher point. The
  // pass numbers edges by first appearance: side 0-3 is second here but fourth there, so values
  // have to be matched by end points and not by number.
  AttributeEntry* crease = Add<float>(m.get(), "crease", kAttributeFloat, kGeometryDomainEdge,
                                      {1, 2, 3, 4, 5, 6, 7});
  // Read before the pass, because the entry that crease points to belongs to the old attribute
  // table; afterwards the entry is looked up again by name.
  const uint64_t version = crease->version;
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivLinear, 0), 1);
  // Points: 6 old, 7 edges, 2 faces. Edge ids by first appearance: 0-1,
  // 1-2, 2-3, 3-0, 1-4, 4-5, 5-2.
  const auto id = Values<int64_t>(m.get(), "id", kGeometryDomainPoint);
  ASSERT_EQ(id.size(), 15u);
  // Integers are not averaged: an edge point copies one end, the one with the lower point number.
  // Edge points start at 6 and face points at 6 + 7 = 13.
  EXPECT_EQ(id[6], 10);   // edge 0-1: its lower end
  EXPECT_EQ(id[12], 12);  // edge 5-2: lower end 2
  EXPECT_EQ(id[13], 10);  // face 0: its first corner's point
  EXPECT_EQ(id[14], 11);
  const auto heat = Values<float>(m.get(), "heat", kGeometryDomainPoint);
  // Floats are averaged. Edge 5-2 gives (5 + 2) / 2 = 3.5, and face 1 with points 1, 4, 5, 2 gives
  // (1 + 4 + 5 + 2) / 4 = 3.
  EXPECT_FLOAT_EQ(heat[12], 3.5f);
  EXPECT_FLOAT_EQ(heat[14], 3.0f);
  EXPECT_EQ(Values<int64_t>(m.get(), "part", kGeometryDomainFace), (std::vector<int64_t>{7, 7, 7, 7, 9, 9, 9, 9}));
  const auto w = Values<float>(m.get(), "w", kGeometryDomainCorner);
  ASSERT_EQ(w.size(), 64u);
  // A quad holds four corners of two floats, so the quad of old corner 1 is values 8 to 15: the
  // corner (1, 0), the middle towards (1, 1), the face mean, and the middle towards (0, 0).
  EXPECT_EQ(std::vector<float>(w.begin() + 8, w.begin() + 16),
            (std::vector<float>{1, 0, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0}));
  // Edges: both halves of an old edge keep its value, inner edges 0.
  const AttributeEntry* c = AttributeTable_find(&m->attributes, "crease", kGeometryDomainEdge);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->version, Attribute_version_next(version));
  ASSERT_EQ(c->count, Geometry_element_count(m.get(), kGeometryDomainEdge));
  std::map<float, int> seen;
  for (uint64_t i = 0; i < c->count; ++i) ++seen[static_cast<const float*>(c->data)[i]];
  // Counted by value, so the new edge numbering does not matter. Seven old edges give 14 halves,
  // and each of the two faces adds four edges from its face point to its sides' midpoints, which
  // makes the 8 zeros and 22 edges in all.
  EXPECT_EQ(seen, (std::map<float, int>{{0, 8}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}}));
}

TEST(subdivide_Attributes, FloatPointValuesAreSmoothedInSmoothPasses) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_cube(-1.0f, 1.0f));
  std::vector<float> pos;
  for (uint64_t i = 0; i < 8; ++i) {
    const Vec3 p = Point(m.get(), i);
    // Three components repeat the position and have to move with it. The fourth is the constant 2,
    // which survives only if the weights of the smooth rules sum to 1.
    pos.insert(pos.end(), {p.x, p.y, p.z, 2.0f});
  }
  Add<float>(m.get(), "rest", kAttributeFloat4, kGeometryDomainPoint, pos);
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  const auto rest = Values<float>(m.get(), "rest", kGeometryDomainPoint);
  ASSERT_EQ(rest.size(), 4 * Geometry_point_count(m.get()));
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) {
    ExpectNear({rest[4 * i], rest[4 * i + 1], rest[4 * i + 2]}, Point(m.get(), i));
    EXPECT_NEAR(rest[4 * i + 3], 2.0f, kEps);
  }
}

// ------------------------------------------------------------ failures

TEST(subdivide_Failures, BadMeshesLeaveTheMeshUnchanged) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    FaceList faces;
  };
  const std::vector<Vec3> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Case cases[] = {
      {"two corners", quad, {{0, 1, 2, 3}, {1, 2}}},
      {"repeated consecutive point", quad, {{0, 1, 1, 2}}},
      {"first and last the same", quad, {{0, 1, 2, 0}}},
      {"index out of range", quad, {{0, 1, 2, 4}}},
  };
  for (const Case& c : cases) {
    for (int32_t mode : {kSubdivLinear, kSubdivSmooth}) {
      SCOPED_TRACE(std::string(c.name) + (mode ? " smooth" : " linear"));
      Mesh m;
      Mesh_set(m.get(), c.points, c.faces);
      // Taken after the bad faces are in place, so it records the mesh just as the pass receives
      // it; the pass has to refuse without having replaced any of the arrays captured here.
      const Snapshot before(m.get());
      EXPECT_EQ(Subdivide_pass(m.get(), mode, 0), 0);
      EXPECT_TRUE(Snapshot(m.get()) == before);
    }
  }
}

TEST(subdivide_Failures, UnfitChannelsAndAttributesFailThePass) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Mesh m;
    Unit_quad(m.get());
    if (which == 0) {
      // Five values fit neither the four points nor the four corners of the quad, so the channel
      // belongs to no domain.
      Set_channel(&m->uvs, std::vector<Vec3>(5, Vec3{0, 0, 0}));
      m->has_uvs = 1;
    } else if (which == 1) {
      ASSERT_TRUE(IntArray_resize_zero(&m->corner_flags, 3));
    } else {
      // One value short of the four points.
      Add<float>(m.get(), "short", kAttributeFloat, kGeometryDomainPoint, {1, 2, 3});
    }
    const Snapshot before(m.get());
    EXPECT_EQ(Subdivide_pass(m.get(), kSubdivLinear, 0), 0);
    EXPECT_TRUE(Snapshot(m.get()) == before);
  }
}

TEST(subdivide_Run, ArgumentsAndEmptyMeshes) {
  Mesh m;
  Unit_quad(m.get());
  EXPECT_EQ(Subdivide_run(nullptr, 0, 1), 0);
  EXPECT_EQ(Subdivide_run(m.get(), 2, 1), 0);
  EXPECT_EQ(Subdivide_pass(m.get(), 2, 0), 0);
  // Zero levels is a success that does nothing. The face count that follows also shows that the
  // refused calls above left the single quad alone.
  EXPECT_EQ(Subdivide_run(m.get(), 0, 0), 1);
  EXPECT_EQ(Geometry_face_count(m.get()), 1u);
  EXPECT_EQ(Subdivide_run(m.get(), 1, 2), 1);
  // Two levels take one quad to 4 and then 16 faces.
  EXPECT_EQ(Geometry_face_count(m.get()), 16u);
  Mesh empty;
  EXPECT_EQ(Subdivide_pass(empty.get(), kSubdivSmooth, 1), 1);
  EXPECT_EQ(Geometry_point_count(empty.get()), 0u);
}

// ------------------------------------------------------------ selected

struct Selections {
  // Makes its own list the current one for the length of a test, so what the operation records can
  // be read from it. The destructor ends that before it frees the list, so the freed list is not
  // still the current one.
  OpSelectionList list{};
  Selections() { OpSelections_set_current(&list); }
  ~Selections() {
    OpSelections_reset_current();
    OpSelections_free(&list);
  }
};

// Returns an array that the caller has to free. Initialising it first gives an empty v a valid
// array of count 0. The values are copied, as v is often a temporary that is gone after the call.
IntArray Ints(const std::vector<int32_t>& v) {
  IntArray a;
  PodArray_init(AsPod(&a));
  if (!v.empty()) {
    EXPECT_TRUE(PodArray_from_buffer(AsPod(&a), v.data(), v.size()));
  }
  return a;
}

// The quads share side 1-2 and run along it in opposite directions: it leaves corner 1 in face 0
// and corner 7, the last one, in face 1. Corners 0 to 3 belong to face 0, and 4 to 7 to face 1.
void Two_quads(Geometry* g) {
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2, 3}, {1, 4, 5, 2}});
}

TEST(subdivide_Selected, OneOfTwoQuadsGivesFourQuadsAndAPentagon) {
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    Mesh m;
    Two_quads(m.get());
    Selections sel;
    // An older selection in the list. It has to be gone afterwards, as the list is expected to
    // hold a single item.
    IntArray stale = Ints({0});
    ASSERT_TRUE(OpSelections_add(&sel.list, "stale", nullptr, kOpSelectionPoints, &stale));
    // Index 7 does not exist and is ignored, and the second 1 has no further effect: the result is
    // that of listing face 1 once.
    IntArray faces = Ints({1, 7, 1});
    ASSERT_EQ(Subdivide_selected(m.get(), mode, 1, &faces), 1);
    PodArray_free(AsPod(&faces));
    const FaceList got = Mesh_faces(m.get());
    ASSERT_EQ(got.size(), 5u);
    // Face 0 keeps its corners, the shared side's midpoint inserted after
    // corner 1; face 1 becomes four quads. New points: split edges 1-2,
    // 1-4, 4-5, 5-2 as 6..9, the face point 10. No old point moves, even in
    // smooth mode.
    EXPECT_EQ(got[0], (std::vector<uint32_t>{0, 1, 6, 2, 3}));
    EXPECT_EQ(got[1], (std::vector<uint32_t>{1, 7, 10, 6}));
    EXPECT_EQ(got[4], (std::vector<uint32_t>{2, 6, 10, 9}));
    ExpectNear(Point(m.get(), 6), {1, 0.5f, 0});
    ExpectNear(Point(m.get(), 10), {1.5f, 0.5f, 0});
    Mesh ref;
    Two_quads(ref.get());
    for (uint64_t i = 0; i < 6; ++i) ExpectNear(Point(m.get(), i), Point(ref.get(), i));
    ASSERT_EQ(sel.list.count, 1u);
    EXPECT_STREQ(sel.list.items[0].key, "subdivided_faces");
    EXPECT_STREQ(sel.list.items[0].label, "Subdivided Faces");
    EXPECT_EQ(sel.list.items[0].domain, kOpSelectionFaces);
    const IntArray& idx = sel.list.items[0].indices;
    // Face 0 keeps its index and face 1 is replaced by four quads in its place, so the new faces
    // are 1 to 4. The list also stores the size of the resulting mesh: 1 + 4 faces and 6 + 4 + 1
    // points.
    EXPECT_EQ(std::vector<int32_t>(idx.data, idx.data + idx.count), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(sel.list.face_count, 5u);
    EXPECT_EQ(sel.list.point_count, 11u);
  }
}

TEST(subdivide_Selected, TwoLevelsRefineOnlyTheDescendants) {
  Mesh m;
  Two_quads(m.get());
  ASSERT_TRUE(IntArray_resize_zero(&m->corner_flags, 8));
  m->corner_flags.data[1] = 1;  // face 0's side 1-2, shared with face 1
  // Six values for six points and eight corners, so these are per point; each equals its point's
  // position.
  Set_channel(&m->uvs, std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
  m->has_uvs = 1;
  Selections sel;
  IntArray faces = Ints({1});
  ASSERT_EQ(Subdivide_selected(m.get(), 0, 2, &faces), 1);
  PodArray_free(AsPod(&faces));
  // Face 1 becomes 16 quads; face 0 gains the shared side's three new
  // points.
  const FaceList got = Mesh_faces(m.get());
  ASSERT_EQ(got.size(), 17u);
  // The shared side is halved twice, which puts 1 and then 2 more points on it: 4 + 1 + 2 = 7
  // corners.
  EXPECT_EQ(got[0].size(), 7u);
  ASSERT_EQ(sel.list.count, 1u);
  EXPECT_EQ(sel.list.items[0].indices.count, 16u);
  EXPECT_EQ(sel.list.items[0].indices.data[0], 1);
  // Per-point UVs follow the points linearly; here they equal them.
  ASSERT_EQ(VectorArray_length(&m->uvs), Geometry_point_count(m.get()));
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i)
    ExpectNear(VectorArray_get(&m->uvs, i), Point(m.get(), i));
  // The flag on side 1-2 of face 0 covers every piece of that side.
  const uint32_t s = static_cast<uint32_t>(m->face_offsets.data[0]);
  // Three inserted points cut the flagged side into four pieces, which leave corners 1 to 4.
  // Corner 5 is old point 2 again, where the next, unflagged side starts.
  for (uint32_t k = 1; k <= 4; ++k) EXPECT_EQ(m->corner_flags.data[s + k], 1) << k;
  EXPECT_EQ(m->corner_flags.data[s + 0], 0);
  EXPECT_EQ(m->corner_flags.data[s + 5], 0);
}

TEST(subdivide_Selected, AttributesFollowThePassMaps) {
  Mesh m;
  Two_quads(m.get());
  Add<int64_t>(m.get(), "id", kAttributeInt64, kGeometryDomainPoint, {10, 11, 12, 13, 14, 15});
  Add<int64_t>(m.get(), "part", kAttributeInt64, kGeometryDomainFace, {7, 9});
  Add<float>(m.get(), "w", kAttributeFloat, kGeometryDomainCorner, {0, 1, 2, 3, 4, 5, 6, 7});
  Add<uint8_t>(m.get(), "uv_seam", kAttributeBool, kGeometryDomainCorner, {0, 1, 0, 0, 0, 0, 0, 0});
  // Each old edge's value names its points: 10 lo + hi.
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  std::vector<float> crease;
  // The topology stores two point numbers per edge, lower one first. With points below 10 the
  // value is unique: edge 2-5 becomes 25, so a value found after the pass tells which old edge it
  // came from.
  for (uint32_t e = 0; e < t->edge_count; ++e)
    crease.push_back(10.0f * t->edges.data[2 * e] + t->edges.data[2 * e + 1]);
  Add<float>(m.get(), "crease", kAttributeFloat, kGeometryDomainEdge, crease);
  IntArray faces = Ints({1});
  ASSERT_EQ(Subdivide_selected(m.get(), 0, 1, &faces), 1);
  PodArray_free(AsPod(&faces));
  // Split edges 1-2, 1-4, 4-5, 5-2 take their lower end, the face point
  // its face's first point.
  const auto id = Values<int64_t>(m.get(), "id", kGeometryDomainPoint);
  // The new points are 6 to 10. The lower ends 1, 1, 4 and 2 give 11, 11, 14 and 12, and the face
  // point takes the value of point 1, the first of face 1.
  EXPECT_EQ(std::vector<int64_t>(id.begin() + 6, id.end()), (std::vector<int64_t>{11, 11, 14, 12, 11}));
  EXPECT_EQ(Values<int64_t>(m.get(), "part", kGeometryDomainFace), (std::vector<int64_t>{7, 9, 9, 9, 9}));
  // The kept face (0, 1, 6, 2, 3): the inserted corner takes the mean of
  // its neighbours, or for the seam the value before it.
  const auto w = Values<float>(m.get(), "w", kGeometryDomainCorner);
  // The inserted corner lies between the values 1 and 2, hence 1.5. Copying the preceding value
  // for the seam marks both halves of side 1-2, where a mean would not make sense for a bool.
  EXPECT_EQ(std::vector<float>(w.begin(), w.begin() + 5), (std::vector<float>{0, 1, 1.5f, 2, 3}));
  const auto seam = Values<uint8_t>(m.get(), "uv_seam", kGeometryDomainCorner);
  EXPECT_EQ(std::vector<uint8_t>(seam.begin(), seam.begin() + 5), (std::vector<uint8_t>{0, 1, 1, 0, 0}));
  std::map<float, int> seen;
  for (float v : Values<float>(m.get(), "crease", kGeometryDomainEdge)) ++seen[v];
  // The three edges that belong to face 0 alone stay whole and appear once. The four sides of face
  // 1 are cut and appear twice, and its four inner edges have 0: 3 + 8 + 4 = 15 edges.
  EXPECT_EQ(seen, (std::map<float, int>{{0, 4}, {1, 1}, {3, 1}, {23, 1}, {12, 2}, {14, 2}, {45, 2}, {25, 2}}));
}

TEST(subdivide_Selected, EveryFaceListedRunsWholePasses) {
  Mesh a, b;
  Mesh_set(a.get(), PolyMesh_cube(-1.0f, 1.0f));
  Mesh_set(b.get(), PolyMesh_cube(-1.0f, 1.0f));
  Selections sel;
  // Listed backwards, so the result may not depend on the order of the list: it has to equal the
  // whole-mesh run bit for bit.
  IntArray faces = Ints({5, 4, 3, 2, 1, 0});
  ASSERT_EQ(Subdivide_selected(a.get(), 1, 2, &faces), 1);
  PodArray_free(AsPod(&faces));
  ASSERT_EQ(Subdivide_run(b.get(), 1, 2), 1);
  EXPECT_TRUE(Snapshot(a.get()) == Snapshot(b.get()));
  ASSERT_EQ(sel.list.count, 1u);
  EXPECT_EQ(sel.list.items[0].indices.count, 96u);
}

TEST(subdivide_Selected, NothingToDoAndRefusals) {
  Mesh m;
  Two_quads(m.get());
  IntArray none = Ints({});
  IntArray out_of_range = Ints({9});
  IntArray one = Ints({0});
  EXPECT_EQ(Subdivide_selected(nullptr, 0, 1, &one), 0);
  EXPECT_EQ(Subdivide_selected(m.get(), 2, 1, &one), 0);
  // Zero levels, no list and an empty list count as success with nothing done, unlike a null mesh
  // or an unknown mode, which return 0.
  EXPECT_EQ(Subdivide_selected(m.get(), 0, 0, &one), 1);
  EXPECT_EQ(Subdivide_selected(m.get(), 0, 1, nullptr), 1);
  EXPECT_EQ(Subdivide_selected(m.get(), 0, 1, &none), 1);
  EXPECT_EQ(Geometry_face_count(m.get()), 2u);
  // Only ignored indices: the pass runs and changes nothing.
  EXPECT_EQ(Subdivide_selected(m.get(), 0, 1, &out_of_range), 1);
  EXPECT_EQ(Geometry_face_count(m.get()), 2u);
  EXPECT_EQ(Geometry_point_count(m.get()), 6u);
  for (IntArray* a : {&none, &out_of_range, &one}) PodArray_free(AsPod(a));
}

// ------------------------------------------------------------ edge table

// First-appearance numbering with a map, the table's definition.
struct RefEdge {
  // lo is the lower point number. face0 and face1 are the first two different faces met on the
  // edge, with face1 -1 until there is a second; count goes on rising past the two that are
  // remembered.
  uint32_t lo, hi;
  int32_t face0, face1, count;
};
// Walks the corners in order and gives an edge the next free number when it is first met.
// corner_edges is appended to, so it has to arrive empty; it then holds one edge number per
// corner.
std::vector<RefEdge> Reference_edges(const Geometry* g, std::vector<uint32_t>* corner_edges, bool* crowded) {
  *crowded = false;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> ids;
  std::vector<RefEdge> out;
  const uint64_t f = Geometry_face_count(g);
  for (uint64_t face = 0; face < f; ++face) {
    const uint32_t s = g->face_offsets.data[face], t = g->face_offsets.data[face + 1];
    for (uint32_t i = s; i < t; ++i) {
      // The last corner of a face pairs with its first. Swapping the ends into order then makes
      // 1-2 and 2-1 the same key.
      uint32_t a = g->corner_points.data[i], b = g->corner_points.data[i + 1 == t ? s : i + 1];
      if (a > b) std::swap(a, b);
      // out.size() is the number the edge will get if it is new. For a known key emplace changes
      // nothing and returns the existing entry, so the first number stays.
      auto [it, fresh] = ids.emplace(std::make_pair(a, b), static_cast<uint32_t>(out.size()));
      if (fresh) {
        out.push_back({a, b, static_cast<int32_t>(face), -1, 1});
      } else {
        RefEdge& e = out[it->second];
        const int32_t fc = static_cast<int32_t>(face);
        // Faces 4, 9 and 12 on one edge give face0 = 4, face1 = 9 and count = 3, which makes the
        // table crowded. A face that comes back to an edge where it is already remembered also
        // sets crowded, without raising the count.
        if (fc != e.face0 && fc != e.face1) {
          if (e.count == 1) e.face1 = fc;
          ++e.count;
          *crowded |= e.count > 2;
        } else {
          *crowded = true;
        }
      }
      corner_edges->push_back(it->second);
    }
  }
  return out;
}

// A grid of mixed faces with some points shuffled, some fins and a few
// faces repeated, so ids, face pairs and counts all matter.
void Mixed_mesh(Geometry* g, uint32_t n, uint64_t seed) {
  // The generator is seeded by the caller, so the same n and seed build the same mesh again. The
  // tests that compare two runs depend on that.
  PolyMesh grid = PolyMesh_grid(n, n);
  Rng rng(seed);
  FaceList faces;
  for (auto& q : grid.faces) {
    // About a third of the cells are split along the diagonal q[0]-q[2], which adds an edge and
    // shifts the numbering of what follows.
    if (rng.below(3) == 0) {
      faces.push_back({q[0], q[1], q[2]});
      faces.push_back({q[0], q[2], q[3]});
    } else {
      faces.push_back(q);
    }
    // About one cell in fifty gets a second quad on the same four points, wound the other way. It
    // reuses the cell's four sides, so a side that already has a neighbour gains a third face.
    if (rng.below(50) == 0) faces.push_back({q[1], q[0], q[3], q[2]});
  }
  Mesh_set(g, grid.points, faces);
}

TEST(subdivide_Edges, SerialAndBucketedTablesMatchTheDefinition) {
  // 20 and 200 cells: serial and above 65535 corners; with a few faces
  // given twice (crowded), or as plain grids.
  for (uint32_t n : {20u, 200u}) {
    for (bool twice : {true, false}) {
      SCOPED_TRACE(testing::Message() << n << (twice ? " crowded" : " plain"));
      Mesh m;
      if (twice) {
        Mixed_mesh(m.get(), n, n);
      } else {
        // For n = 200 this is 200 x 230 quads with 184,000 corners; for n = 20 it is 20 x 50 with
        // 4,000.
        Mesh_grid(m.get(), n, n + 30, false);
      }
      ASSERT_EQ(Subdivide_validate(m.get()), 1);
      std::vector<uint32_t> want_ce;
      bool crowded = false;
      const std::vector<RefEdge> want = Reference_edges(m.get(), &want_ce, &crowded);
      // Checks the test meshes themselves: the shuffled one has to contain a crowded edge and the
      // plain grid none, or one of the two paths would go untested.
      EXPECT_EQ(crowded, twice);
      SubdivEdgeTable t;
      ASSERT_EQ(Subdivide_build_edges(m.get(), &t), 1);
      EXPECT_EQ(t.crowded, crowded ? 1u : 0u);
      // The loop below indexes want by t.count, so a difference in size has to stop the test here.
      // Entries are compared in order, as the numbering is part of the table's definition.
      ASSERT_EQ(t.count, want.size());
      for (uint64_t e = 0; e < t.count; ++e) {
        const SubdivEdge& g = t.edges[e];
        ASSERT_EQ(g.point_lo, want[e].lo) << e;
        ASSERT_EQ(g.point_hi, want[e].hi) << e;
        ASSERT_EQ(g.face0, want[e].face0) << e;
        ASSERT_EQ(g.face1, want[e].face1) << e;
        ASSERT_EQ(g.face_count, want[e].count) << e;
      }
      ASSERT_EQ(t.corner_edges.count, want_ce.size());
      for (uint64_t c = 0; c < want_ce.size(); ++c)
        ASSERT_EQ(static_cast<uint32_t>(t.corner_edges.data[c]), want_ce[c]);
      SubdivEdgeTable_free(&t);
    }
  }
}

// ------------------------------------------------------------ workers

TEST(subdivide_Pass, SmoothPassIsTheSameOnOneWorkerWorkerCount) {
  // Large enough for the bucketed edge table and the parallel lists.
  for (int32_t mode : {kSubdivLinear, kSubdivSmooth}) {
    SCOPED_TRACE(mode);
    Mesh a, b;
    // Both meshes come from the same seed and are identical. 160 x 160 cells have at least 102,400
    // corners.
    Mixed_mesh(a.get(), 160, 7);
    Mixed_mesh(b.get(), 160, 7);
    for (Geometry* g : {a.get(), b.get()}) {
      std::vector<Vec3> uv;
      for (uint64_t i = 0; i < Geometry_point_count(g); ++i) uv.push_back({static_cast<float>(i % 17), 0.5f, 0});
      Set_channel(&g->uvs, uv);
      g->has_uvs = 1;
      Set_channel(&g->normals, std::vector<Vec3>(Geometry_point_count(g), Vec3{0, 0, 1}));
      g->has_normals = 1;
    }
    ASSERT_EQ(Subdivide_run(a.get(), mode, 2), 1);
    // The setter returns the previous setting, which is put back after the second run so that
    // later tests are not affected.
    const int32_t prev = Parallel_set_serial(1);
    ASSERT_EQ(Subdivide_run(b.get(), mode, 2), 1);
    Parallel_set_serial(prev);
    // The bits have to agree, so a sum of floats may not depend on how the work was divided:
    // adding the same numbers in another order can change the last bit.
    EXPECT_TRUE(Snapshot(a.get()) == Snapshot(b.get()));
  }
}

// Every map a pass builds on the pool (points, corners, faces, sides and
// edges), through colours per corner, flags and one entry per domain and
// a seam entry, whole-mesh and selected.
TEST(subdivide_Pass, CarriedValuesAreTheSameOnOneWorkerWorkerCount) {
  auto dress = [](Geometry* g) {
    const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g);
    std::vector<Vec3> colour;
    // Fractions such as 1 / (k + 1) are mostly inexact in float, so a change in the order of a sum
    // can show up in the result.
    for (uint64_t k = 0; k < K; ++k) colour.push_back({0.01f * static_cast<float>(k % 97), 1.0f / (k + 1), 0.5f});
    Set_channel(&g->colors, colour);
    g->has_colors = 1;
    ASSERT_TRUE(IntArray_zeros(&g->corner_flags, K));
    for (uint64_t k = 0; k < K; k += 5) g->corner_flags.data[k] = 1;
    struct Entry {
      const char* name;
      int type, domain;
    };
    for (const Entry& e : {Entry{"heat", kAttributeFloat2, kGeometryDomainPoint}, Entry{"id", kAttributeInt64, kGeometryDomainFace},
                           Entry{"uv_seam", kAttributeBool, kGeometryDomainCorner},
                           Entry{"shade", kAttributeFloat3, kGeometryDomainCorner},
                           Entry{"crease", kAttributeFloat, kGeometryDomainEdge}}) {
      AttributeEntry* a = Geometry_ensure_attribute(g, e.name, e.type, e.domain);
      ASSERT_NE(a, nullptr);
      const uint64_t bytes = a->count * Attribute_element_size(a->type, a->components);
      // Turns bytes into a number of single values: 1 byte for a bool, 8 for an integer and 4 for
      // a float component. An entry of two floats with 100 elements has 800 bytes and is filled as
      // 200 floats.
      for (uint64_t i = 0; i < bytes / (e.type == kAttributeBool ? 1 : e.type == kAttributeInt64 ? 8 : 4); ++i) {
        if (e.type == kAttributeBool)
          static_cast<uint8_t*>(a->data)[i] = static_cast<uint8_t>((i * 7 + P) % 3 == 0);
        else if (e.type == kAttributeInt64)
          static_cast<int64_t*>(a->data)[i] = static_cast<int64_t>(i * 3 + 1);
        else
          static_cast<float*>(a->data)[i] = 0.25f * static_cast<float>((i * 31) % 101) + 1.0f / static_cast<float>(i + 3);
      }
    }
  };
  // Flattens the carried values into one byte list, so that two meshes can be compared with a
  // single test. The element count goes in ahead of an entry's data, so entries of different
  // lengths are told apart.
  auto bytes_of = [](const Geometry* g) {
    std::vector<uint8_t> out;
    auto put = [&](const void* p, uint64_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      out.insert(out.end(), b, b + n);
    };
    for (const VectorArray* v : {&g->positions, &g->colors})
      for (const FloatArray* a : {&v->x, &v->y, &v->z}) put(a->data, a->count * 4);
    put(g->corner_flags.data, g->corner_flags.count * 4);
    for (uint64_t i = 0; i < g->attributes.count; ++i) {
      const AttributeEntry& e = g->attributes.entries[i];
      put(&e.count, sizeof(e.count));
      put(e.data, e.count * Attribute_element_size(e.type, e.components));
    }
    return out;
  };
  for (int32_t mode : {kSubdivLinear, kSubdivSmooth}) {
    for (bool selected : {false, true}) {
      SCOPED_TRACE(std::to_string(mode) + (selected ? " selected" : " whole"));
      std::vector<uint8_t> results[2];
      // serial is both the setting and the index of the result: results[0] comes from the worker
      // pool and results[1] from one thread. The mesh is built and dressed anew for each, as the
      // operation changes it.
      for (int32_t serial : {0, 1}) {
        Mesh m;
        Mixed_mesh(m.get(), 100, 11);
        dress(m.get());
        const int32_t prev = Parallel_set_serial(serial);
        if (selected) {
          IntArray faces{};
          // Listing one face in three leaves many kept faces beside refined ones, so the paths
          // that insert points into kept faces run too.
          for (uint64_t f = 0; f < Geometry_face_count(m.get()); f += 3) ASSERT_TRUE(IntArray_push(&faces, static_cast<int32_t>(f)));
          EXPECT_EQ(Subdivide_selected(m.get(), static_cast<uint32_t>(mode), 2, &faces), 1);
          PodArray_free(AsPod(&faces));
        } else {
          EXPECT_EQ(Subdivide_pass(m.get(), mode, 0), 1);
        }
        Parallel_set_serial(prev);
        results[serial] = bytes_of(m.get());
      }
      // Two empty results would be equal and prove nothing.
      ASSERT_FALSE(results[0].empty());
      EXPECT_TRUE(results[0] == results[1]);
    }
  }
}

TEST(subdivide_Pass, ProfileLineWhenTheSwitchIsSet) {
  Mesh m;
  Unit_quad(m.get());
  // Set before one pass and removed before the next, both inside the capture. The expected single
  // line therefore shows that the switch is looked up again for a later pass.
  setenv("BRIM_SUBDIV_PROFILE", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivSmooth, 0), 1);
  unsetenv("BRIM_SUBDIV_PROFILE");
  ASSERT_EQ(Subdivide_pass(m.get(), kSubdivLinear, 0), 1);
  const std::string text = testing::internal::GetCapturedStderr();
  // rfind with position 0 can match nowhere but at the start, so this is a prefix test. The
  // timings that follow vary and are not checked; the counts at the end of the line are those of
  // the input quad.
  EXPECT_EQ(text.rfind("subdiv profile ms [smooth]: edges=", 0), 0u) << text;
  EXPECT_NE(text.find("(in V=4 F=1 C=4 E=4)\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
}  // namespace brim::test
