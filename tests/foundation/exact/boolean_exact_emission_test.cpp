// The exact kernel's emission: whole faces with their corner order, cut
// faces as weighted pieces, cancelling coincident faces, edge pairing and
// its edge counts, the attribute stage, sharp corners and corner normals,
// and output points placed from exact coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "foundation/exact/boolean_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "geometry/normals/normals.h"

namespace gbx::test {
namespace {

using brim::test::Mesh;
using brim::test::Mesh_set;

Vec3 Point(const brim::Geometry* g, int32_t corner) {
  return brim::VectorArray_get(&g->positions, static_cast<uint32_t>(g->corner_points.data[corner]));
}

std::vector<Vec3> FacePoints(const brim::Geometry* g, uint64_t f) {
  std::vector<Vec3> out;
  for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) out.push_back(Point(g, c));
  return out;
}

bool Same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Unit normal of a planar face by Newell's sums.
Vec3 FaceNormal(const brim::Geometry* g, uint64_t f) {
  double n[3] = {0, 0, 0};
  const std::vector<Vec3> p = FacePoints(g, f);
  for (size_t k = 0; k < p.size(); ++k) {
    const Vec3 a = p[k], b = p[(k + 1) % p.size()];
    n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
    n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
    n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
  }
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return Vec3{float(n[0] / l), float(n[1] / l), float(n[2] / l)};
}

float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// ------------------------------------------------------------- faces

TEST(BooleanExactEmission, UncutQuadsComeBackWholeInTheirCornerOrder) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0.25f, 0.25f}, {1.5f, 0.75f, 0.75f}));  // through A's face x = 1 only
  Evaluated u(a.get(), b.get(), 0);
  ASSERT_EQ(u.r.status, 0);
  int whole_a = 0;
  for (uint64_t f = 0; f < u.r.face_flags.count; ++f) {
    const int32_t flags = u.r.face_flags.data[f];
    const std::vector<Vec3> got = FacePoints(u.g(), f);
    if ((flags & 32) == 0) {
      EXPECT_TRUE(flags == 5 || flags == 6) << flags;
      EXPECT_EQ(got.size(), 3u);
      continue;
    }
    if (u.r.face_operand.data[f] != 0) continue;
    ++whole_a;
    EXPECT_EQ(flags, 33);
    const int32_t s = u.r.face_source.data[f];
    ASSERT_EQ(got.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(Same(got[k], Point(a.get(), a->face_offsets.data[s] + k))) << k;
  }
  EXPECT_EQ(whole_a, 5);  // every face of A but the pierced one
}

TEST(BooleanExactEmission, ADifferenceKeepsTheCuttersFaceReversed) {
  Mesh a, b;
  Mesh_set(a.get(), Box({0, 0, 0}, {2, 2, 2}));
  Mesh_set(b.get(), Box({0.5f, 0.5f, 1}, {1.5f, 1.5f, 3}));  // B's floor lies inside A, uncut
  Evaluated d(a.get(), b.get(), 1);
  ASSERT_EQ(d.r.status, 0);
  int reversed = 0;
  for (uint64_t f = 0; f < d.r.face_flags.count; ++f) {
    if (d.r.face_flags.data[f] != 50) continue;
    ++reversed;
    ASSERT_EQ(d.r.face_operand.data[f], 1);
    const int32_t s = d.r.face_source.data[f], first = b->face_offsets.data[s];
    const std::vector<Vec3> got = FacePoints(d.g(), f);
    const int order[4] = {0, 3, 2, 1};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(Same(got[k], Point(b.get(), first + order[k]))) << k;
  }
  EXPECT_EQ(reversed, 1);
}

TEST(BooleanExactEmission, PiecesInterpolateWithBarycentricWeights) {
  Mesh a, b;
  Mesh_set(a.get(), Box({0, 0, 0}, {2, 2, 2}));
  Mesh_set(b.get(), TriBall({2, 1, 1}, 0.7));
  // A point attribute that is a linear function of the position: pieces
  // must reproduce it at the points the cut creates.
  for (brim::Geometry* g : {a.get(), b.get()}) {
    brim::AttributeEntry* e =
        brim::AttributeTable_add(&g->attributes, "lin", brim::kAttributeFloat, brim::kGeometryDomainPoint,
                                 brim::Geometry_point_count(g), 1);
    ASSERT_NE(e, nullptr);
    for (uint64_t i = 0; i < brim::Geometry_point_count(g); ++i)
      static_cast<float*>(e->data)[i] = 2 * g->positions.x.data[i] - g->positions.y.data[i] + 0.5f * g->positions.z.data[i];
  }
  Evaluated u(a.get(), b.get(), 0);
  ASSERT_EQ(u.r.status, 0);
  const brim::AttributeEntry* e = brim::AttributeTable_find(&u.g()->attributes, "lin", brim::kGeometryDomainPoint);
  ASSERT_NE(e, nullptr);
  int pieces = 0;
  for (uint64_t f = 0; f < u.r.face_flags.count; ++f) pieces += (u.r.face_flags.data[f] & 4) ? 1 : 0;
  EXPECT_GT(pieces, 20);
  for (uint64_t i = 0; i < brim::Geometry_point_count(u.g()); ++i) {
    const Vec3 p = brim::VectorArray_get(&u.g()->positions, i);
    EXPECT_NEAR(static_cast<const float*>(e->data)[i], 2 * p.x - p.y + 0.5f * p.z, 2e-5f) << i;
  }
}

TEST(BooleanExactEmission, CoincidentOppositeFacesCancel) {
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({1, 0, 0}, {2, 1, 1}));
  for (int op : {0, 2}) {
    Evaluated e(a.get(), b.get(), op);
    ASSERT_EQ(e.r.status, 0);
    for (uint64_t f = 0; f < brim::Geometry_face_count(e.g()); ++f) {
      bool all_on_plane = true;
      for (const Vec3& p : FacePoints(e.g(), f)) all_on_plane &= p.x == 1.0f;
      EXPECT_FALSE(all_on_plane) << "operation " << op << " face " << f;
    }
  }
}

// A labelled single-operand arrangement whose triangles are all kept in
// their input orientation, so pairing meets exactly the sides of the soup.
struct KeptSoup {
  Prepared prep;
  explicit KeptSoup(const PolyMesh& m) : prep({m}, false, 0) {}
  int32_t emit(brim::BooleanResult* r) {
    Adapter& ad = prep.adapter;
    if (!prep.ok || !ad.arrange_and_label()) return -2;
    const PointStore& st = ad.arrangement;
    std::fill(ad.operand_open.begin(), ad.operand_open.end(), 0);
    // Outside in front of the input triangle, inside behind it.
    for (size_t t = 0; t < ad.windings.size(); ++t)
      ad.windings[t] = st.coverage_signs[st.coverage_offsets[t]] > 0 ? 0.0 : 1.0;
    Selection sel;
    sel.ops = {0};
    return ad.emit(sel, r);
  }
};

TEST(BooleanExactEmission, PairingAndItsEdgeCounts) {
  const std::vector<Vec3> pts = {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, -1, 0}, {0.5f, 0, 1}, {0.5f, 0, -1}};
  struct Row {
    const char* name;
    FaceList faces;
    int open, nonmanifold;
    size_t unpaired;
  } rows[] = {
      // One triangle: three lone sides (anomaly 813 each).
      {"lone triangle", {{0, 1, 2}}, 3, 0, 3},
      // Two triangles on edge 0-1 in the same direction (anomaly 809): both
      // stay unpaired, so their points on that edge stay apart and all six
      // sides are open.
      {"same direction", {{0, 1, 2}, {0, 1, 3}}, 6, 0, 6},
      // A proper pair: the shared edge closes.
      {"opposite", {{0, 1, 2}, {1, 0, 3}}, 4, 0, 4},
      // Four triangles on edge 0-1, alternating: the fan pairs all four.
      {"fan of four", {{0, 1, 2}, {1, 0, 4}, {0, 1, 3}, {1, 0, 5}}, 8, 0, 12},
  };
  for (const Row& row : rows) {
    PolyMesh m{pts, row.faces};
    KeptSoup soup(m);
    brim::BooleanResult r;
    brim::Boolean_result_init(&r);
    ASSERT_EQ(soup.emit(&r), 1) << row.name;
    EXPECT_EQ(r.open_edge_count, row.open) << row.name;
    EXPECT_EQ(r.nonmanifold_edge_count, row.nonmanifold) << row.name;
    EXPECT_EQ(soup.prep.adapter.unpaired_edges.size(), row.unpaired) << row.name;
    EXPECT_EQ(brim::Geometry_face_count(&r.geometry), row.faces.size()) << row.name;
    const EdgeCounts own = CountEdges(&r.geometry);
    EXPECT_EQ(own.open, row.open) << row.name;
    brim::Boolean_result_free(&r);
  }
}

// ------------------------------------------------------------- attributes

struct AttributePair {
  Mesh a, b;
  AttributePair() {
    Mesh_set(a.get(), Box({0, 0, 0}, {2, 2, 2}));
    Mesh_set(b.get(), Box({1, 0.5f, 0.5f}, {3, 1.5f, 1.5f}));
  }
};

TEST(BooleanExactAttributes, UvsAndColoursWithDefaultsForOperandsWithout) {
  AttributePair p;
  brim::Geometry* a = p.a.get();
  ASSERT_TRUE(brim::VectorArray_resize(&a->uvs, brim::Geometry_point_count(a)));
  ASSERT_TRUE(brim::VectorArray_resize(&a->colors, brim::Geometry_point_count(a)));
  for (uint64_t i = 0; i < brim::Geometry_point_count(a); ++i) {
    brim::VectorArray_set(&a->uvs, i, Vec3{a->positions.x.data[i], a->positions.y.data[i], 0});
    brim::VectorArray_set(&a->colors, i, Vec3{0.25f, 0.5f, a->positions.z.data[i] / 2});
  }
  a->has_uvs = a->has_colors = 1;
  Evaluated u(p.a.get(), p.b.get(), 0);
  ASSERT_EQ(u.r.status, 0);
  const brim::Geometry* g = u.g();
  ASSERT_EQ(g->has_uvs, 1u);
  ASSERT_EQ(g->uvs.count, g->corner_points.count);
  ASSERT_EQ(g->colors.count, g->corner_points.count);
  for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f)
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      const Vec3 pt = Point(g, c), uv = brim::VectorArray_get(&g->uvs, c), col = brim::VectorArray_get(&g->colors, c);
      if (u.r.face_operand.data[f] == 0) {
        EXPECT_NEAR(uv.x, pt.x, 1e-6f);  // linear in the position, so pieces interpolate it exactly
        EXPECT_NEAR(uv.y, pt.y, 1e-6f);
        EXPECT_NEAR(col.z, pt.z / 2, 1e-6f);
      } else {
        EXPECT_TRUE(Same(uv, Vec3{0, 0, 0}));
        EXPECT_TRUE(Same(col, Vec3{1, 1, 1}));
      }
    }
  brim::BooleanOptions off = DefaultOptions();
  off.transfer_attributes = 0;
  Evaluated none(p.a.get(), p.b.get(), 0, &off);
  EXPECT_EQ(none.g()->has_uvs, 0u);
  EXPECT_EQ(none.g()->uvs.count, 0u);
  EXPECT_EQ(none.g()->colors.count, 0u);
}

TEST(BooleanExactAttributes, CarriedNormalsTurnWithReversedFaces) {
  AttributePair p;
  brim::Geometry* a = p.a.get();
  ASSERT_TRUE(brim::IntArray_fill(&a->corner_flags, a->corner_points.count, 1));  // every edge hard
  a->normals = brim::MeshOps_corner_normals_default(a);  // flat corner normals
  a->has_normals = 1;
  brim::BooleanOptions o = DefaultOptions();
  o.recompute_normals = 0;
  Evaluated d(p.a.get(), p.b.get(), 1, &o);
  ASSERT_EQ(d.r.status, 0);
  const brim::Geometry* g = d.g();
  ASSERT_EQ(g->normals.count, g->corner_points.count);
  int from_b = 0;
  for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f) {
    const Vec3 n = FaceNormal(g, f);
    const bool b_face = d.r.face_operand.data[f] == 1;
    from_b += b_face;
    // A's flat normals match the face; B's smooth ones, computed for the
    // transfer, only point the same way once negated on its reversed faces.
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c)
      EXPECT_GT(Dot(brim::VectorArray_get(&g->normals, c), n), b_face ? 0.5f : 0.99f) << "face " << f;
  }
  EXPECT_GT(from_b, 0);
}

TEST(BooleanExactAttributes, NamedAttributesByDomainAndType) {
  AttributePair p;
  brim::Geometry* a = p.a.get();
  brim::Geometry* b = p.b.get();
  const uint64_t na = brim::Geometry_point_count(a), nb = brim::Geometry_point_count(b);
  auto add = [](brim::Geometry* g, const char* name, uint32_t type, uint32_t domain, uint64_t n) {
    brim::AttributeEntry* e = brim::AttributeTable_add(&g->attributes, name, type, domain, n, 1);
    EXPECT_NE(e, nullptr);
    return e;
  };
  brim::AttributeEntry* flag = add(a, "flag", brim::kAttributeBool, brim::kGeometryDomainPoint, na);
  brim::AttributeEntry* count = add(a, "count", brim::kAttributeInt64, brim::kGeometryDomainPoint, na);
  brim::AttributeEntry* face = add(a, "id", brim::kAttributeFloat, brim::kGeometryDomainFace, 6);
  add(a, "mixed", brim::kAttributeFloat, brim::kGeometryDomainCorner, a->corner_points.count);
  add(b, "mixed", brim::kAttributeFloat3, brim::kGeometryDomainCorner, b->corner_points.count);
  add(b, "flag", brim::kAttributeFloat, brim::kGeometryDomainCorner, b->corner_points.count);
  for (uint64_t i = 0; i < na; ++i) {
    static_cast<uint8_t*>(flag->data)[i] = a->positions.x.data[i] > 1 ? 1 : 0;  // x = 2 side
    static_cast<int64_t*>(count->data)[i] = a->positions.x.data[i] > 1 ? 3 : 0;
  }
  for (int f = 0; f < 6; ++f) static_cast<float*>(face->data)[f] = float(10 + f);
  (void)nb;
  Evaluated u(a, b, 0);
  ASSERT_EQ(u.r.status, 0);
  const brim::Geometry* g = u.g();
  const brim::AttributeEntry* rf = brim::AttributeTable_find(&g->attributes, "flag", brim::kGeometryDomainPoint);
  const brim::AttributeEntry* rc = brim::AttributeTable_find(&g->attributes, "count", brim::kGeometryDomainPoint);
  const brim::AttributeEntry* rid = brim::AttributeTable_find(&g->attributes, "id", brim::kGeometryDomainFace);
  const brim::AttributeEntry* rm = brim::AttributeTable_find(&g->attributes, "mixed", brim::kGeometryDomainCorner);
  const brim::AttributeEntry* rbf = brim::AttributeTable_find(&g->attributes, "flag", brim::kGeometryDomainCorner);
  ASSERT_TRUE(rf && rc && rid && rm && rbf);
  EXPECT_EQ(rm->type, brim::kAttributeFloat);  // A's type wins; B's corners get 0
  EXPECT_EQ(rbf->type, brim::kAttributeFloat);
  // On A's face x = 2 the flag and count are interpolated between the x = 0
  // and x = 2 edges: true from 0.5 on, the count rounded half away from 0.
  for (uint64_t i = 0; i < brim::Geometry_point_count(g); ++i) {
    const float x = g->positions.x.data[i];
    if (x > 2.0f) continue;  // B's points: no source for A's attributes
    const double t = x / 2.0;
    EXPECT_EQ(static_cast<const uint8_t*>(rf->data)[i], t >= 0.5 ? 1 : 0) << x;
    EXPECT_EQ(static_cast<const int64_t*>(rc->data)[i], static_cast<int64_t>(std::round(3 * t))) << x;
  }
  for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f) {
    const float want = u.r.face_operand.data[f] == 0 ? float(10 + u.r.face_source.data[f]) : 0.0f;
    EXPECT_EQ(static_cast<const float*>(rid->data)[f], want) << f;
  }
  for (uint64_t c = 0; c < g->corner_points.count; ++c) EXPECT_EQ(static_cast<const float*>(rm->data)[c], 0.0f);
}

// Pieces of a generated triangle (a filled hole) read face attributes as 0.
TEST(BooleanExactAttributes, GeneratedTrianglesGetZero) {
  Mesh a, b;
  PolyMesh open = Box({0, 0, 0}, {2, 2, 2});
  open.faces.erase(open.faces.begin() + 1);  // the top, filled again by the repair
  Mesh_set(a.get(), open);
  Mesh_set(b.get(), Box({0.5f, 0.5f, 1.5f}, {1.5f, 1.5f, 3}));
  brim::AttributeEntry* e = brim::AttributeTable_add(&a->attributes, "id", brim::kAttributeFloat,
                                                     brim::kGeometryDomainFace, 5, 1);
  ASSERT_NE(e, nullptr);
  for (int f = 0; f < 5; ++f) static_cast<float*>(e->data)[f] = 7.0f;
  Evaluated u(a.get(), b.get(), 0);
  ASSERT_EQ(u.r.status, 0);
  const brim::AttributeEntry* r = brim::AttributeTable_find(&u.g()->attributes, "id", brim::kGeometryDomainFace);
  ASSERT_NE(r, nullptr);
  int generated = 0;
  for (uint64_t f = 0; f < brim::Geometry_face_count(u.g()); ++f) {
    if (u.r.face_operand.data[f] != 0) continue;
    const bool gen = u.r.face_source.data[f] < 0;
    generated += gen;
    EXPECT_EQ(static_cast<const float*>(r->data)[f], gen ? 0.0f : 7.0f) << f;
  }
  EXPECT_GT(generated, 0);
}

// ------------------------------------------------------------- sharpness and normals

// Boxes whose every edge is marked sharp: an output edge is sharp exactly
// where its two faces bend (cut lines and the boxes' own edges), never
// across the diagonal of a cut quad.
TEST(BooleanExactSharpness, SharpWhereTheSurfaceBendsAndNormalsSplitThere) {
  Mesh a, b;
  Mesh_set(a.get(), Box({0, 0, 0}, {2, 2, 2}));
  Mesh_set(b.get(), Box({1, 1, 1}, {3, 3, 3}, 0.3, {2, 2, 0}));
  for (brim::Geometry* g : {a.get(), b.get()}) ASSERT_TRUE(brim::IntArray_fill(&g->corner_flags, g->corner_points.count, 1));
  Evaluated u(a.get(), b.get(), 0);
  ASSERT_EQ(u.r.status, 0);
  const brim::Geometry* g = u.g();
  ASSERT_EQ(g->corner_flags.count, g->corner_points.count);
  std::map<std::pair<int32_t, int32_t>, uint64_t> face_of_edge;
  std::vector<uint64_t> face(g->corner_points.count);
  for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f)
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      const int32_t n = c + 1 == g->face_offsets.data[f + 1] ? g->face_offsets.data[f] : c + 1;
      face_of_edge[{g->corner_points.data[c], g->corner_points.data[n]}] = f;
      face[c] = f;
    }
  int sharp = 0, smooth = 0;
  for (uint64_t f = 0; f < brim::Geometry_face_count(g); ++f)
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      const int32_t n = c + 1 == g->face_offsets.data[f + 1] ? g->face_offsets.data[f] : c + 1;
      const auto other = face_of_edge.find({g->corner_points.data[n], g->corner_points.data[c]});
      ASSERT_NE(other, face_of_edge.end());
      // Rounding to floats can leave a sliver without a direction of its own.
      if (!std::isfinite(FaceNormal(g, f).x) || !std::isfinite(FaceNormal(g, other->second).x)) continue;
      const bool bends = Dot(FaceNormal(g, f), FaceNormal(g, other->second)) < 0.9999f;
      EXPECT_EQ(g->corner_flags.data[c] != 0, bends) << "face " << f;
      (bends ? sharp : smooth)++;
      // Flat regions between sharp edges: every corner normal is its face's.
      EXPECT_GT(Dot(brim::VectorArray_get(&g->normals, c), FaceNormal(g, f)), 0.9999f);
    }
  EXPECT_GT(sharp, 0);
  EXPECT_GT(smooth, 0);
}

TEST(BooleanExactSharpness, UncutSmoothOperandsGetNoFlagsAndSmoothNormals) {
  Mesh a, b;
  Mesh_set(a.get(), TriBall({0, 0, 0}, 1.0));
  Mesh_set(b.get(), TriBall({3, 0, 0}, 1.0));
  Evaluated u(a.get(), b.get(), 0);  // no cache: the kernel runs
  ASSERT_EQ(u.r.status, 0);
  const brim::Geometry* g = u.g();
  EXPECT_EQ(g->corner_flags.count, 0u);
  ASSERT_EQ(g->normals.count, g->corner_points.count);
  std::map<int32_t, Vec3> seen;
  for (uint64_t c = 0; c < g->corner_points.count; ++c) {
    const Vec3 n = brim::VectorArray_get(&g->normals, c);
    const auto [it, fresh] = seen.emplace(g->corner_points.data[c], n);
    if (!fresh) EXPECT_TRUE(Same(it->second, n)) << "point " << g->corner_points.data[c];
  }
}

// ------------------------------------------------------------- exact placement

// A crossing the floating filter cannot place keeps only a stand-in (the
// midpoint of its segment); its output position comes from the exact
// homogeneous coordinates instead.
TEST(BooleanExactEmission, UncertifiedPointsArePlacedFromExactCoordinates) {
  PointStore st;
  const double P[3] = {0.1, 0.2, -0.5}, Q[3] = {0.3, 0.7, 0.25}, A[3] = {0, 0, 0}, B[3] = {0.5, 0, 0.125},
               C[3] = {0, 0.5, -0.0625};
  PointRecord lpi{};
  lpi.kind = kLpi;
  const double* all[5] = {P, Q, A, B, C};
  for (uint32_t k = 0; k < 5; ++k) lpi.refs[k] = PointStore_add_entry(st, all[k][0], all[k][1], all[k][2]);
  lpi_approx(P, Q, A, B, C, lpi);
  ASSERT_TRUE(std::isfinite(lpi.err));
  const double want[3] = {lpi.x, lpi.y, lpi.z};
  // What the filter leaves when it cannot certify the crossing.
  lpi.x = (P[0] + Q[0]) / 2;
  lpi.y = (P[1] + Q[1]) / 2;
  lpi.z = (P[2] + Q[2]) / 2;
  lpi.err = std::numeric_limits<double>::infinity();
  double got[3];
  point_position(st, lpi, got);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-15) << k;
  // Certified records are used as they are.
  lpi.err = 0.0;
  point_position(st, lpi, got);
  EXPECT_EQ(got[0], (P[0] + Q[0]) / 2);
}

}  // namespace
}  // namespace gbx::test
