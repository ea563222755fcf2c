// The working mesh: which corners pair across an edge, which become seams,
// what the build refuses, its triangles and areas, the two lookup
// strategies, seams read from the input and the UV store.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "geometry/topology/edge_topology.h"
#include "support/alloc_failure.h"
#include "uv/uv_test_support.h"

namespace brim::test {
namespace {

// Checks how the working mesh is built from a geometry and how seams and UVs travel in and out of
// it. A corner stands for the edge to the next corner of its face, and twin links it to the corner
// that runs along the same edge the other way, or holds kUvNone. Small tables and random triangle
// soups are compared with Brute_twins, a separate pairing, under both lookup strategies. Later
// tests read seams from UVs or an attribute, store results back into the geometry and refuse
// allocations one at a time. UvMesh_force_edge_table sets a switch that outlasts a single build,
// so tests that use it set it back to 0.
struct BuildCase {
  const char* name;
  std::vector<Vec3> points;
  FaceList faces;
  bool builds;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // every paired corner couple (lower first)
};

// Lists a pair once, from its lower corner, in ascending order, so the result can be compared
// directly with the table. A link held only by the higher corner would be missed here, which is
// why the table test also checks that twins point back at each other.
std::vector<std::pair<uint32_t, uint32_t>> Pairs(const UvMesh& m) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t c = 0; c < m.corner_count; ++c) {
    if (m.twin[c] != kUvNone && c < m.twin[c]) out.emplace_back(c, m.twin[c]);
  }
  return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The float just above 1, used to show that points weld only when their coordinates are equal,
// with no tolerance.
const float kNextToOne = std::nextafter(1.0f, 2.0f);

TEST(UvMeshBuild, PairsAndRefusesAsTheTableSays) {
  // In the first case corner 1 runs from point 1 to 2 and corner 3 from 2 to 1, hence the pair {1,
  // 3}. Pairing needs exactly two faces of non-zero area that run along the edge in opposite
  // directions. In the minus zero case the edge between points 1 and 2 is used by corners 1, 5 and
  // 7, so it stays unpaired while the other two edges pair.
  const std::vector<BuildCase> cases = {
      {"shared points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}}, true, {{1, 3}}},
      {"welded copies", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}, {5, 4, 3}}, true, {{1, 3}}},
      {"last bit apart", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {kNextToOne, 0, 0}, {0, 1, 0}},
       {{0, 1, 2}, {5, 4, 3}}, true, {}},
      {"minus zero welds", {{-0.0f, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.0f, 0, -0.0f}, {1, 0, 0}},
       {{0, 1, 2}, {1, 3, 2}, {4, 2, 5}}, true, {{0, 8}, {2, 6}}},
      {"three faces on an edge", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}},
       {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}}, true, {}},
      {"inconsistent winding", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 2, 3}}, true, {}},
      {"zero-area neighbour", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 0}},
       {{0, 1, 2}, {1, 0, 3}, {1, 4, 2}}, true, {{1, 8}}},
      {"two corners", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1}}, false, {}},
      {"NaN position", {{0, 0, 0}, {kNaN, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, false, {}},
      {"index past the points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}, false, {}},
      {"no faces", {{0, 0, 0}}, {}, false, {}},
  };
  for (const BuildCase& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh g;
    Mesh_set(g.get(), k.points, k.faces);
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), k.builds ? 1 : 0);
    if (!k.builds) {
      // A refused build must leave the mesh empty, not half filled.
      EXPECT_EQ(m->corner_count, 0u);
      EXPECT_EQ(m->twin, nullptr);
      continue;
    }
    EXPECT_EQ(Pairs(m.m), k.pairs);
    const std::vector<uint32_t> brute = Brute_twins(g.get());
    for (uint32_t c = 0; c < m->corner_count; ++c) {
      EXPECT_EQ(m->twin[c], brute[c]) << "corner " << c;
      // Straight after the build the seams are exactly the unpaired corners; input UVs and
      // attributes come in later, through UvMesh_seams_from_input.
      EXPECT_EQ(m->seam[c], m->twin[c] == kUvNone ? 1 : 0);
      if (m->twin[c] != kUvNone) {
        EXPECT_EQ(m->twin[m->twin[c]], c);
      }
    }
  }
}

TEST(UvMeshBuild, ZeroAreaFaceLeavesItsNeighboursAsSeams) {
  Mesh g;
  // Face 1 is a sliver of zero area on the edge 0-1 of face 0.
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0, 0}}, {{0, 1, 2}, {1, 0, 3}});
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  // Were the area not zero, corners 0 and 3 would pair along the edge 0-1; instead all six corners
  // end up as seams.
  EXPECT_EQ(m->face_area[1], 0.0);
  for (uint32_t c = 0; c < 6; ++c) EXPECT_EQ(m->seam[c], 1) << c;
}

TEST(UvMeshBuild, TrianglesAreTheIdentityOrTwoPerQuad) {
  {
    Mesh g;
    Mesh_grid(g.get(), 3, 2, true);
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
    // With triangles as input, the list needs one entry per corner and simply repeats the corner
    // numbers.
    ASSERT_EQ(m->triangles.count, m->corner_count);
    const uint32_t* t = static_cast<const uint32_t*>(m->triangles.data);
    for (uint32_t i = 0; i < m->corner_count; ++i) EXPECT_EQ(t[i], i);
  }
  // A quad bent along its diagonal 0-2: areas of its two triangles, by hand.
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 4}}, {{0, 1, 2, 3}});
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  ASSERT_EQ(m->triangles.count, 6u);
  EXPECT_EQ(m->face_triangle_start[0], 0u);
  // The starts count corner entries in the triangle list, not triangles: one quad gives two
  // triangles and so ends at 6.
  EXPECT_EQ(m->face_triangle_start[1], 6u);
  // The two triangles of either diagonal, by hand: 0-2 gives 3 + sqrt(244) / 2,
  // 1-3 gives 5 + sqrt(180) / 2.
  const double along_02 = 3 + std::sqrt(244.0) / 2, along_13 = 5 + std::sqrt(180.0) / 2;
  const double area = m->face_area[0];
  // The two sums are about 10.81 and 11.71, far enough apart that the test accepts either diagonal
  // but no wrong area.
  EXPECT_TRUE(std::fabs(area - along_02) < 1e-12 || std::fabs(area - along_13) < 1e-12) << area;
  EXPECT_DOUBLE_EQ(m->total_area, area);
}

// A fan of 200 triangles around one centre point: with the centre as the
// last point every spoke's lower end is a rim point (short chains); with it
// first, the centre ends 400 corner edges (the table). Both strategies and
// the forced table give the pairing of the definition.
TEST(UvMeshBuild, BothLookupStrategiesPairAFanAlike) {
  for (bool centre_first : {false, true}) {
    SCOPED_TRACE(centre_first ? "centre first" : "centre last");
    constexpr uint32_t kSpokes = 200;
    std::vector<Vec3> pts;
    const uint32_t centre = centre_first ? 0 : kSpokes;
    const uint32_t rim0 = centre_first ? 1 : 0;
    if (centre_first) pts.push_back({0, 0, 0});
    for (uint32_t i = 0; i < kSpokes; ++i) {
      const double a = 2 * M_PI * i / kSpokes;
      pts.push_back({float(std::cos(a)), float(std::sin(a)), 0});
    }
    if (!centre_first) pts.push_back({0, 0, 0});
    FaceList faces;
    // The modulo joins the last rim point to the first, so each spoke, the last one included, lies
    // between two triangles.
    for (uint32_t i = 0; i < kSpokes; ++i) faces.push_back({rim0 + i, rim0 + (i + 1) % kSpokes, centre});
    Mesh g;
    Mesh_set(g.get(), pts, faces);
    std::vector<uint32_t> twins[2];
    for (int forced : {0, 1}) {
      UvMesh_force_edge_table(forced);
      UvMeshScope m;
      ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
      twins[forced].assign(m->twin, m->twin + m->corner_count);
    }
    // The switch would otherwise stay on for the tests that run after this one.
    UvMesh_force_edge_table(0);
    EXPECT_EQ(twins[0], twins[1]);
    EXPECT_EQ(twins[0], Brute_twins(g.get()));
    uint32_t paired = 0;
    for (uint32_t t : twins[0]) paired += t != kUvNone;
    // Each of the 200 spokes pairs two corners, 400 of the 600; the other 200 are rim edges with
    // one face.
    EXPECT_EQ(paired, 2 * kSpokes);
  }
}

TEST(UvMeshBuild, RandomSoupsPairAsTheDefinitionSays) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    // Points on a coarse lattice so that many edges coincide, some twice.
    Mesh g;
    std::vector<Vec3> pts;
    for (int i = 0; i < 27; ++i) pts.push_back({float(i % 3), float((i / 3) % 3), float(i / 9)});
    FaceList faces;
    uint64_t s = seed * 0x9e3779b97f4a7c15ull;
    for (int f = 0; f < 60; ++f) {
      // The shift keeps the top 5 bits, 0 to 31, and the modulo folds them onto the 27 points, so
      // 30 becomes 3. Corners of a face may repeat a point, and the build must still succeed on
      // such faces.
      uint32_t a = static_cast<uint32_t>((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 59) % 27;
      uint32_t b = static_cast<uint32_t>((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 59) % 27;
      uint32_t c = static_cast<uint32_t>((s = s * 6364136223846793005ull + 1442695040888963407ull) >> 59) % 27;
      faces.push_back({a, b, c});
    }
    Mesh_set(g.get(), pts, faces);
    for (int forced : {0, 1}) {
      UvMesh_force_edge_table(forced);
      UvMeshScope m;
      ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
      EXPECT_EQ(std::vector<uint32_t>(m->twin, m->twin + m->corner_count), Brute_twins(g.get()));
    }
    UvMesh_force_edge_table(0);
  }
}

// Two quads side by side with per-corner UVs; the shared edge is corners
// 1-2 of face 0 and 7-4 of face 1.
void Strip(Geometry* g, float du) {
  // Corners 1 and 2 have u = 0 and corners 4 and 7 have u = du, so du is the gap across the shared
  // edge. Placing that edge at 0 keeps tiny gaps intact: floats just above 0.5 are about 6e-8
  // apart, and a gap of 5e-8 would be rounded there.
  Mesh_set(g, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2, 3}, {1, 4, 5, 2}});
  Mesh_set_corner_uvs(g, {{0, 0}, {0.0f, 0}, {0.0f, 1}, {0, 1}, {0.0f + du, 0}, {1, 0}, {1, 1}, {0.0f + du, 1}});
}

TEST(UvMeshSeams, FromInputUvsAndTheSeamAttribute) {
  struct SeamCase {
    const char* name;
    float du;
    int attribute;  // 0 none, 1 int64 corner, 2 float corner, 3 int64 point
    int pack_mode;
    uint8_t seam;
  };
  const SeamCase cases[] = {
      {"equal UVs", 0, 0, 1, 0},
      {"within 1e-7", 5e-8f, 0, 1, 0},
      {"past 1e-7", 2e-7f, 0, 1, 1},
      {"declared seam, pack", 0, 1, 1, 1},
      {"declared seam, unfold", 2e-7f, 1, 0, 1},
      {"float attribute ignored", 0, 2, 1, 0},
      {"point attribute ignored", 0, 3, 0, 0},
  };
  for (const SeamCase& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh g;
    Strip(g.get(), k.du);
    if (k.attribute == 1 || k.attribute == 2) {
      AttributeEntry* e = Geometry_ensure_attribute(g.get(), "uv_seam", k.attribute == 1 ? kAttributeInt64 : kAttributeFloat,
                                                    kGeometryDomainCorner);
      ASSERT_NE(e, nullptr);
      // Only corner 1 is marked, but the checks below expect a seam at corner 7 as well, so a
      // declared seam has to reach both sides of its edge.
      if (k.attribute == 1) static_cast<int64_t*>(e->data)[1] = 1;
      else static_cast<float*>(e->data)[1] = 1;
    } else if (k.attribute == 3) {
      AttributeEntry* e = Geometry_ensure_attribute(g.get(), "uv_seam", kAttributeInt64, kGeometryDomainPoint);
      ASSERT_NE(e, nullptr);
      // All points are marked, so a reader that accepted the point domain would turn the shared
      // edge into a seam and fail the case.
      for (uint64_t i = 0; i < e->count; ++i) static_cast<int64_t*>(e->data)[i] = 1;
    }
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
    ASSERT_EQ(m->twin[1], 7u);
    UvMesh_seams_from_input(m.get(), k.pack_mode);
    EXPECT_EQ(m->seam[1], k.seam);
    EXPECT_EQ(m->seam[7], k.seam);
    EXPECT_EQ(m->seam[0], 1);  // borders stay seams
  }
}

TEST(UvMeshStore, RefusesValuesAFloatCannotHold) {
  // NaN, a value above FLT_MAX (about 3.4e38) and minus infinity.
  for (double bad : {std::nan(""), 1e39, -HUGE_VAL}) {
    Mesh g;
    Strip(g.get(), 0.5f);
    const MeshState before = MeshState_of(g.get());
    UvMeshScope m;
    ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
    for (uint32_t c = 0; c < m->corner_count; ++c) m->u[c] = c, m->v[c] = 0.25;
    // The bad value sits at corner 5, after good ones, so a store that wrote as it went would
    // already have changed the geometry when it met it.
    m->v[5] = bad;
    EXPECT_EQ(UvMesh_store_uvs(m.get()), 0);
    EXPECT_EQ(MeshState_of(g.get()), before);
    // The largest finite float is still accepted, and the same working mesh can be stored after a
    // refusal.
    m->v[5] = FLT_MAX;
    EXPECT_EQ(UvMesh_store_uvs(m.get()), 1);
    EXPECT_EQ(g->uvs.y.data[5], FLT_MAX);
    EXPECT_EQ(g->uvs.x.data[7], 7.0f);
  }
}

TEST(UvMeshStore, SeamsGoToTheCornerAttribute) {
  Mesh g;
  Strip(g.get(), 0.5f);
  UvMeshScope m;
  ASSERT_EQ(UvMesh_build(m.get(), g.get()), 1);
  UvMesh_seams_from_input(m.get(), 1);
  // Taken just before the store, so that the rise checked at the end comes from writing the
  // attribute.
  const uint64_t table_version = g->attributes.version;
  ASSERT_EQ(UvMesh_store_seams(m.get()), 1);
  const AttributeEntry* e = Geometry_find_attribute(g.get(), "uv_seam", kGeometryDomainCorner);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->type, kAttributeInt64);
  const int64_t* s = static_cast<const int64_t*>(e->data);
  // Six corners are borders, and corners 1 and 7 are seams through the UV gap of 0.5.
  for (uint32_t c = 0; c < 8; ++c) EXPECT_EQ(s[c], 1) << c;  // every edge a border or a UV seam
  EXPECT_GT(g->attributes.version, table_version);
}

TEST(UvMeshBuild, RefusedAllocationsLeaveNothingBuilt) {
  Mesh g;
  Mesh_grid(g.get(), 4, 3, false);
  for (uint64_t n = 1;; ++n) {
    // A plain UvMesh, freed by hand only after a successful build. After a refusal the test frees
    // nothing, so the build has to release what it had already allocated and reset the fields
    // checked below.
    UvMesh m;
    int ok;
    bool refused;
    {
      HeapFailScope fail(n);
      ok = UvMesh_build(&m, g.get());
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(ok, 1);
      UvMesh_free(&m);
      break;
    }
    EXPECT_EQ(ok, 0) << "allocation " << n;
    EXPECT_EQ(m.corner_count, 0u);
    EXPECT_EQ(m.twin, nullptr);
    EXPECT_EQ(m.triangles.data, nullptr);
    // Ends the loop if the build keeps being refused however large n gets.
    ASSERT_LT(n, 1000u);
  }
}

}  // namespace
}  // namespace brim::test
