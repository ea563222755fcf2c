// Channel and attribute transfer at output samples, shared edge points,
// face statistics, and the two mends: short attribute entries and the
// index limit.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "opacity/output/output.h"
#include "output_fixture.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

using test::AlphaImage;
using test::CardMesh;
using test::Cut;
using test::Defaults;
using test::GridMesh;
using test::GridSpec;

// Hands back the new entry's storage typed as T, so T has to match the attribute type passed
// beside it; nothing here checks that. EXPECT is used because ASSERT can only leave functions that
// return void, so a failed add is reported and yields null.
template <class T>
T* Add(Geometry* g, const char* name, uint32_t type, uint32_t domain, uint64_t count) {
  AttributeEntry* e = AttributeTable_add(&g->attributes, name, type, domain, count, 1);
  EXPECT_NE(e, nullptr);
  return e ? static_cast<T*>(e->data) : nullptr;
}

// The count is written only when the entry exists, so after a miss the caller's variable still
// holds the value from the previous lookup.
template <class T>
const T* Find(const Geometry* g, const char* name, uint32_t domain, uint64_t* count) {
  const AttributeEntry* e = AttributeTable_find(&g->attributes, name, domain);
  EXPECT_NE(e, nullptr) << name;
  if (!e) return nullptr;
  *count = e->count;
  return static_cast<const T*>(e->data);
}

// Works out the expected float blend with the third weight derived as 1 - w0 - w1. The order of
// the sums is part of the expectation: results are compared bit by bit, and regrouping the terms
// could round to a neighbouring float.
float Blend(float w0, float w1, float v0, float v1, float v2) {
  const float w2 = 1.0f - w0 - w1;
  const float a = w0 * v0;
  const float b = a + w1 * v1;
  return b + w2 * v2;
}

TEST(OpacityCutTransfer, SamplesCarryElementsBlendsAndLargestWeightWinners) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
  Geometry& g = mesh.g;  // 4 points, 2 triangle faces, 6 corners
  int64_t* id = Add<int64_t>(&g, "id", kAttributeInt64, kGeometryDomainPoint, 4);
  uint8_t* flag = Add<uint8_t>(&g, "flag", kAttributeBool, kGeometryDomainPoint, 4);
  float* f = Add<float>(&g, "f", kAttributeFloat, kGeometryDomainPoint, 4);
  int64_t* cid = Add<int64_t>(&g, "cid", kAttributeInt64, kGeometryDomainCorner, 6);
  float* ff = Add<float>(&g, "ff", kAttributeFloat, kGeometryDomainFace, 2);
  (void)Add<float>(&g, "edge", kAttributeFloat, kGeometryDomainEdge, 5);
  (void)Add<float>(&g, "other", kAttributeFloat, 7, 3);
  const float fv[4] = {0.3f, 1.7f, -2.25f, 9.5f};
  // Ids are 10, 20, 30 and 40 and only points 1 and 2 are flagged. No id is 0, so the zero
  // expected from the sample without a source cannot be mistaken for a copied id.
  for (int i = 0; i < 4; ++i) id[i] = 10 * (i + 1), flag[i] = uint8_t(i == 1 || i == 2), f[i] = fv[i];
  for (int c = 0; c < 6; ++c) cid[c] = 100 + c;
  ff[0] = 5, ff[1] = 7;
  OpacityCutOutput out;
  // (0.4, 0.4, 0.2) picks corner 0; (0.2, 0.4, 0.4) corner 1; an element
  // copies; no triangle is zero.
  out.points = {{-1, 0, 0.4f, 0.4f}, {-1, 0, 0.2f, 0.4f}, {2, 0, 0, 0}, {-1, -1, 0.3f, 0.3f}};
  // The corner samples reuse the point samples, but the copied element becomes 4, because here an
  // element counts corners and not points. The expected value is cid[4] = 104.
  out.corner_samples = out.points;
  out.corner_samples[2].element = 4;
  out.face_sources = {1};
  out.face_offsets = {0, 4};
  out.corner_points = {0, 1, 2, 3};
  Geometry res;
  Geometry_init(&res);
  uint64_t skipped = 0;
  ASSERT_TRUE(OpacityCut_transfer_attributes(&mesh.source, out, &res, &skipped));
  EXPECT_EQ(skipped, 2u) << "the edge and the other-domain entries";
  EXPECT_EQ(AttributeTable_find(&res.attributes, "edge", kGeometryDomainEdge), nullptr);
  // Two lookups lead to a point: the triangle holds corner slots, and corner_points turns a slot
  // into a point index. Corner attributes stop after the first step, point attributes need both.
  const int32_t* slot = mesh.source.triangles.corners.data;  // triangle 0's corner slots
  auto point_of = [&](int k) { return g.corner_points.data[slot[k]]; };
  uint64_t n = 0;
  const int64_t* rid = Find<int64_t>(&res, "id", kGeometryDomainPoint, &n);
  ASSERT_EQ(n, 4u);
  // Integers and flags are not blended. The first sample ties corners 0 and 1 at 0.4 and the
  // earlier one wins; the second has 0.2, 0.4 and a derived 0.4, so corner 1 wins over corner 2.
  EXPECT_EQ(rid[0], id[point_of(0)]);
  EXPECT_EQ(rid[1], id[point_of(1)]);
  EXPECT_EQ(rid[2], id[2]);
  // Both element and triangle are -1 here, so the weights 0.3 and 0.3 must not matter and the
  // value stays 0.
  EXPECT_EQ(rid[3], 0);
  const uint8_t* rflag = Find<uint8_t>(&res, "flag", kGeometryDomainPoint, &n);
  EXPECT_EQ(rflag[0], flag[point_of(0)]);
  EXPECT_EQ(rflag[1], flag[point_of(1)]);
  const float* rf = Find<float>(&res, "f", kGeometryDomainPoint, &n);
  const float want0 = Blend(0.4f, 0.4f, f[point_of(0)], f[point_of(1)], f[point_of(2)]);
  const float want1 = Blend(0.2f, 0.4f, f[point_of(0)], f[point_of(1)], f[point_of(2)]);
  EXPECT_EQ(std::memcmp(&rf[0], &want0, 4), 0) << rf[0] << " " << want0;
  EXPECT_EQ(std::memcmp(&rf[1], &want1, 4), 0);
  EXPECT_EQ(rf[2], f[2]);
  EXPECT_EQ(rf[3], 0.0f);
  const int64_t* rc = Find<int64_t>(&res, "cid", kGeometryDomainCorner, &n);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(rc[0], cid[slot[0]]);
  EXPECT_EQ(rc[1], cid[slot[1]]);
  EXPECT_EQ(rc[2], cid[4]);
  EXPECT_EQ(rc[3], 0);
  const float* rff = Find<float>(&res, "ff", kGeometryDomainFace, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(rff[0], 7.0f) << "a face takes its source polygon's value";
  Geometry_free(&res);
}

TEST(OpacityCutTransfer, NormalisedChannelsLeaveZeroVectorsAlone) {
  CardMesh mesh({GridSpec{1, 1, 0, 0, 32}}, 32);
  VectorArray normals, out;
  VectorArray_init(&normals), VectorArray_init(&out);
  // Blending zero normals gives a vector of length 0. Dividing by that length would give NaN,
  // which compares unequal to 0 and so fails the checks below.
  ASSERT_TRUE(VectorArray_zeros(&normals, 4));
  OpacityCutList<OpacityCutSample> samples = {{-1, 0, 0.3f, 0.3f}, {1, 0, 0, 0}};
  ASSERT_TRUE(OpacityCut_transfer_channel(&mesh.source, &normals, samples, false, true, &out));
  ASSERT_EQ(VectorArray_length(&out), 2u);
  for (uint64_t i = 0; i < 2; ++i) {
    const Vec3 v = VectorArray_get(&out, i);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
  }
  // The normals now have lengths 2, 3, 4 and 5 along z. The copied element 1 has length 3 and
  // still has to come back as 1, so copies are normalised as well as blends.
  for (uint64_t i = 0; i < 4; ++i) VectorArray_set(&normals, i, Vec3{0, 0, 2.0f + float(i)});
  ASSERT_TRUE(OpacityCut_transfer_channel(&mesh.source, &normals, samples, false, true, &out));
  EXPECT_NEAR(VectorArray_get(&out, 0).z, 1.0f, 1e-6);
  EXPECT_NEAR(VectorArray_get(&out, 1).z, 1.0f, 1e-6);
  VectorArray_free(&normals), VectorArray_free(&out);
}

TEST(OpacityCutTransfer, CardsCuttingOneEdgeAtOneParameterShareThePoint) {
  OpacityCutEdgePointMap m;
  OpacityCutIndexMap_reset(&m.map, 1);
  OpacityCutList<OpacityCutSample> points;
  const uint32_t a = OpacityCut_edge_point(&m, &points, 7, 0.25, 3, 0.75f, 0.25f);
  // Triangle 9 and its weights differ from the first call, but only the edge 7 and the parameter
  // 0.25 decide the match, so the stored sample keeps triangle 3.
  const uint32_t b = OpacityCut_edge_point(&m, &points, 7, 0.25, 9, 0.0f, 0.75f);
  EXPECT_EQ(a, b) << "the second card finds the first card's point";
  EXPECT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].triangle, 3);
  EXPECT_NE(OpacityCut_edge_point(&m, &points, 7, 0.5, 3, 0.5f, 0.5f), a);
  EXPECT_NE(OpacityCut_edge_point(&m, &points, 8, 0.25, 3, 0.5f, 0.5f), a);
  // Growing past the first capacity keeps every key.
  for (uint32_t e = 100; e < 200; ++e) OpacityCut_edge_point(&m, &points, e, 0.5, 0, 0.5f, 0.5f);
  const size_t made = points.size();
  // Three points came before the first loop, so edge 100 got index 3 and edge 199 index 102.
  // Asking again must return those indices and add nothing.
  for (uint32_t e = 100; e < 200; ++e) EXPECT_EQ(OpacityCut_edge_point(&m, &points, e, 0.5, 0, 0.5f, 0.5f), e - 100 + 3);
  EXPECT_EQ(points.size(), made);
  EXPECT_EQ(m.created, made);
}

TEST(OpacityCutTransfer, FaceStatisticsCountShapesAndTheWorstNewTriangle) {
  Geometry g;
  Geometry_init(&g);
  const float h = std::sqrt(3.0f) / 2;
  const Vec3 p[] = {{0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {0, 1, 0}};
  for (const Vec3& v : p) ASSERT_TRUE(VectorArray_push(&g.positions, v));
  // equilateral (new), collinear (new), collinear (copied), quad.
  const std::vector<std::vector<int32_t>> faces = {{0, 1, 2}, {3, 4, 5}, {3, 4, 5}, {0, 1, 2, 6}};
  for (const auto& f : faces) {
    for (int32_t c : f) ASSERT_TRUE(IntArray_push(&g.corner_points, c));
    ASSERT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
  }
  // A 1 marks a face as new. Only the equilateral triangle and the quad are marked, and the quad
  // has no part in the triangle quality.
  OpacityCutFaceStats st = OpacityCut_face_stats(&g, {1, 0, 0, 1}, true);
  EXPECT_EQ(st.triangles, 3u);
  EXPECT_EQ(st.quads, 1u);
  EXPECT_NEAR(st.min_quality, 1.0f, 1e-6) << "the equilateral new triangle; the copied flat one is not measured";
  // Face 1 is now marked too. It uses the same flat points as face 2, so only the mark makes the
  // minimum drop from 1 to 0.
  st = OpacityCut_face_stats(&g, {1, 1, 0, 1}, true);
  EXPECT_EQ(st.min_quality, 0.0f) << "a degenerate new triangle";
  st = OpacityCut_face_stats(&g, {1, 1, 0, 1}, false);
  EXPECT_EQ(st.min_quality, 1.0f) << "not measured with quads asked for";
  Geometry_free(&g);
}

TEST(OpacityCutTransfer, ShortAttributeEntriesComeBackZero) {
  // Mend: an entry shorter than its domain is not read past its end.
  GridMesh mesh({{4, 4, 0, 0, 16, 64, false}}, 64);
  Geometry& g = mesh.g;
  const uint64_t faces = Geometry_face_count(&g), corners = g.corner_points.count;
  float* half = Add<float>(&g, "half", kAttributeFloat, kGeometryDomainFace, faces / 2);
  int64_t* short_corner = Add<int64_t>(&g, "short", kAttributeInt64, kGeometryDomainCorner, corners - 1);
  float* full = Add<float>(&g, "full", kAttributeFloat, kGeometryDomainFace, faces);
  for (uint64_t i = 0; i < faces / 2; ++i) half[i] = 3.0f;
  for (uint64_t i = 0; i + 1 < corners; ++i) short_corner[i] = 11;
  for (uint64_t i = 0; i < faces; ++i) full[i] = 1.0f;
  AlphaImage img(64, 64, test::Disc(32, 32, 20));
  Cut cut(&g, &img.image, Defaults());
  ASSERT_EQ(cut.r.status, 0);
  const Geometry* m = &cut.r.mesh;
  uint64_t n = 0;
  const float* h = Find<float>(m, "half", kGeometryDomainFace, &n);
  ASSERT_EQ(n, Geometry_face_count(m));
  // Faces whose source lies in the stored half are expected to be 0 as well: a short entry is
  // dropped as a whole, while the output entry still has one value per output face.
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(h[i], 0.0f);
  const int64_t* s = Find<int64_t>(m, "short", kGeometryDomainCorner, &n);
  ASSERT_EQ(n, m->corner_points.count);
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(s[i], 0);
  const float* fl = Find<float>(m, "full", kGeometryDomainFace, &n);
  for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(fl[i], 1.0f) << "a whole entry is carried";
}

TEST(OpacityCutTransfer, CountsPastTheIndexLimitFailWithStatus2) {
  // Mend: the sums are 64-bit and checked against the mesh's index limit.
  GridMesh mesh({{4, 4, 0, 0, 16, 64, false}}, 64);
  AlphaImage img(64, 64, test::Disc(32, 32, 20));
  uint64_t most = 0;
  {
    Cut cut(&mesh.g, &img.image, Defaults());
    ASSERT_EQ(cut.r.status, 0);
    const Geometry* m = &cut.r.mesh;
    most = std::max({Geometry_point_count(m), Geometry_face_count(m), uint64_t(m->corner_points.count)});
  }
  // The setter returns the limit it replaces. It is kept and put back at the end, since the limit
  // outlives this test; the checks in between are EXPECT, because an ASSERT would return before
  // the restore.
  const uint64_t old = OpacityCut_set_index_limit(most - 1);
  {
    Cut cut(&mesh.g, &img.image, Defaults());
    EXPECT_EQ(cut.r.status, 2);
    EXPECT_EQ(Geometry_point_count(&cut.r.mesh), 0u);
    EXPECT_EQ(Geometry_face_count(&cut.r.mesh), 0u);
  }
  // A limit equal to the largest count still passes, so the bound is inclusive.
  OpacityCut_set_index_limit(most);
  {
    Cut cut(&mesh.g, &img.image, Defaults());
    EXPECT_EQ(cut.r.status, 0);
    const Geometry* m = &cut.r.mesh;
    EXPECT_EQ(std::max({Geometry_point_count(m), Geometry_face_count(m), uint64_t(m->corner_points.count)}), most);
  }
  OpacityCut_set_index_limit(old);
}

}  // namespace
}  // namespace brim
