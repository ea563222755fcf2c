// The flat exchange below the exports: writing channels a descriptor cannot
// read back (per-corner colours), the refusals of the writer, and what the
// signature does and does not see.
#include "geometry/exchange/zw_exchange.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim {
namespace {

using test::Mesh;

struct Out {
  std::vector<float> px, py, pz, r, g, b, nx, ny, nz;
  std::vector<int32_t> sizes, corners;
  ZwMesh Desc(uint64_t points, uint64_t faces, uint64_t corners_n) {
    for (auto* v : {&px, &py, &pz, &r, &g, &b, &nx, &ny, &nz}) v->assign(points, -7.0f);
    sizes.assign(faces, -7);
    corners.assign(corners_n, -7);
    ZwMesh m{};
    m.positions_x = px.data(), m.positions_y = py.data(), m.positions_z = pz.data();
    m.face_sizes = sizes.data(), m.corner_indices = corners.data();
    m.colors_r = r.data(), m.colors_g = g.data(), m.colors_b = b.data();
    return m;
  }
};

// Two triangles sharing points 1 and 2; colour of corner c is (c, 0, 0).
void CornerColoured(Geometry* g) {
  test::Mesh_two_triangles(g);  // corners 0 1 2 | 2 1 3
  ASSERT_TRUE(VectorArray_resize(&g->colors, 6));
  for (uint32_t c = 0; c < 6; ++c) VectorArray_set(&g->colors, c, Vec3{float(c), 0, 0});
  g->has_colors = 1;
}

TEST(ZwExchange, PerCornerColoursGoToPointsLastCornerWins) {
  Mesh m;
  CornerColoured(m.get());
  Out out;
  ZwMesh d = out.Desc(4, 2, 6);
  ASSERT_EQ(ZwMesh_from_geometry(m.get(), &d), 1);
  EXPECT_EQ(d.has_colors, 1u);
  // Point 2 is corners 2 and 3, point 1 corners 1 and 4.
  EXPECT_EQ(out.r, (std::vector<float>{0, 4, 3, 5}));
  EXPECT_EQ(out.sizes, (std::vector<int32_t>{3, 3}));
}

// As many points as corners: a colour channel of that length is per corner,
// as it is everywhere else in the record, unless the corners are the points
// in order. Seeded permutations of a triangle soup, each point used once.
TEST(ZwExchange, ColoursAsLongAsBothCountsAreReadPerCorner) {
  test::Rng rng(0x197c01u);
  for (int draw = 0; draw < 16; ++draw) {
    const uint32_t triangles = 1 + rng.below(5), n = 3 * triangles;
    std::vector<Vec3> points;
    for (uint32_t i = 0; i < n; ++i) points.push_back({float(i), 0, 0});
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    if (draw > 0) rng.shuffle(order.begin(), order.end());  // draw 0: the identity
    test::FaceList faces;
    for (uint32_t t = 0; t < triangles; ++t) faces.push_back({order[3 * t], order[3 * t + 1], order[3 * t + 2]});
    Mesh m;
    test::Mesh_set(m.get(), points, faces);
    ASSERT_TRUE(VectorArray_resize(&m->colors, n));
    for (uint32_t c = 0; c < n; ++c) VectorArray_set(&m->colors, c, Vec3{float(100 + c), 0, 0});
    m->has_colors = 1;
    Out out;
    ZwMesh d = out.Desc(n, triangles, n);
    ASSERT_EQ(ZwMesh_from_geometry(m.get(), &d), 1);
    for (uint32_t c = 0; c < n; ++c) EXPECT_EQ(out.r[order[c]], float(100 + c)) << "draw " << draw << " corner " << c;
  }
}

TEST(ZwExchange, ScatteredColoursRefuseACornerBeyondThePoints) {
  Mesh m;
  CornerColoured(m.get());
  m->corner_points.data[4] = 9;
  Out out;
  ZwMesh d = out.Desc(4, 2, 6);
  EXPECT_EQ(ZwMesh_from_geometry(m.get(), &d), 0);
  EXPECT_EQ(d.point_count, 4u);  // counts were written first
}

TEST(ZwExchange, ColoursNeitherPerPointNorPerCornerAreRefused) {
  Mesh m;
  CornerColoured(m.get());
  VectorArray_truncate(&m->colors, 5);
  Out out;
  ZwMesh d = out.Desc(4, 2, 6);
  EXPECT_EQ(ZwMesh_from_geometry(m.get(), &d), 0);
}

TEST(ZwExchange, MoreNormalsThanPointsAreRefused) {
  Mesh m;
  test::Mesh_two_triangles(m.get());
  ASSERT_TRUE(VectorArray_zeros(&m->normals, 5));
  m->has_normals = 1;
  Out out;
  ZwMesh d = out.Desc(4, 2, 6);
  d.normals_x = out.nx.data(), d.normals_y = out.ny.data(), d.normals_z = out.nz.data();
  EXPECT_EQ(ZwMesh_from_geometry(m.get(), &d), 0);
  EXPECT_EQ(d.has_point_normals, 1u);
}

TEST(ZwExchange, SignatureSeesTopologyPointCountAndUvsOnly) {
  GeometryHandle* h = GeometryHandle_create();
  ASSERT_NE(h, nullptr);
  test::Mesh_two_triangles(&h->geometry);
  const uint64_t base = GeometryHandle_zw_signature(h);
  EXPECT_EQ(base, GeometryHandle_zw_signature(h));

  h->geometry.positions.x.data[0] = 9;  // positions: not seen
  ASSERT_TRUE(VectorArray_ones(&h->geometry.normals, 4));
  h->geometry.has_normals = 1;          // normals: not seen
  EXPECT_EQ(GeometryHandle_zw_signature(h), base);

  ASSERT_TRUE(VectorArray_zeros(&h->geometry.uvs, 4));
  EXPECT_EQ(GeometryHandle_zw_signature(h), base);  // uvs without the flag
  h->geometry.has_uvs = 1;
  const uint64_t with_uvs = GeometryHandle_zw_signature(h);
  EXPECT_NE(with_uvs, base);
  h->geometry.uvs.y.data[2] = 0.5f;
  EXPECT_NE(GeometryHandle_zw_signature(h), with_uvs);
  h->geometry.has_uvs = 0;

  h->geometry.corner_points.data[5] = 0;
  EXPECT_NE(GeometryHandle_zw_signature(h), base);
  h->geometry.corner_points.data[5] = 3;
  EXPECT_EQ(GeometryHandle_zw_signature(h), base);
  ASSERT_TRUE(VectorArray_push(&h->geometry.positions, Vec3{0, 0, 0}));
  EXPECT_NE(GeometryHandle_zw_signature(h), base);
  GeometryHandle_release(h);
}

TEST(ZwExchange, ReadIntsAndFloatsAcceptNullOnlyWhenEmpty) {
  IntArray a{};
  FloatArray f{};
  const int32_t src[] = {4, 5};
  EXPECT_EQ(ZwMesh_read_ints(&a, nullptr, 0), 1);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(ZwMesh_read_ints(&a, nullptr, 2), 0);
  EXPECT_EQ(ZwMesh_read_ints(nullptr, src, 2), 0);
  ASSERT_EQ(ZwMesh_read_ints(&a, src, 2), 1);
  EXPECT_EQ(a.data[1], 5);
  EXPECT_EQ(ZwMesh_read_floats(&f, nullptr, 1), 0);
  PodArray_free(AsPod(&a));
}

TEST(ZwExchange, FailedReadLeavesAnEmptyMesh) {
  std::vector<float> x = {0, 1, 0}, y = {0, 0, 1}, z = {0, 0, 0};
  std::vector<int32_t> sizes = {3}, corners = {0, 1, 2}, uv_idx = {0, 1, 5};
  std::vector<float> u = {0, 1, 2};
  ZwMesh d{};
  d.point_count = 3, d.face_count = 1, d.corner_count = 3, d.uv_count = 3;
  d.positions_x = x.data(), d.positions_y = y.data(), d.positions_z = z.data();
  d.face_sizes = sizes.data(), d.corner_indices = corners.data();
  d.uv_u = d.uv_v = d.uv_w = u.data();
  d.uv_indices = uv_idx.data();
  Mesh m;
  Geometry_free(m.get());
  EXPECT_EQ(ZwMesh_to_geometry(m.get(), &d), 0);  // uv index 5 of 3
  EXPECT_EQ(Geometry_point_count(m.get()), 0u);
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  EXPECT_EQ(m->has_uvs, 0u);
  uv_idx[2] = 2;
  Geometry_free(m.get());
  EXPECT_EQ(ZwMesh_to_geometry(m.get(), &d), 1);
  EXPECT_EQ(m->uvs.x.count, 3u);  // indexed like the corners: per point
}

}  // namespace
}  // namespace brim
