// Planar steps: which flat regions are rebuilt as fans and which are left
// alone, with area and texture coordinates checked in closed form.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "remesh/decimate/decimate_planar.h"
#include "remesh/decimate/engine/engine_fixtures.h"

namespace brim {
namespace {

using test::TriMesh;

// The unit square bounded by its corners with three interior points.
TriMesh Square_with_three_inside() {
  // Points are added before any triangle because the triangles name them by index, and the
  // constants below follow the order of the list: A to D are the corners, P, Q and R the interior
  // points.
  TriMesh m;
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}, Vec3{0.3f, 0.3f, 0}, Vec3{0.7f, 0.4f, 0},
                 Vec3{0.5f, 0.75f, 0}})
    m.add_point(p);
  const uint32_t A = 0, B = 1, C = 2, D = 3, P = 4, Q = 5, R = 6;
  // Every triangle winds counter-clockwise seen from +z, so each adds a positive share in
  // Live_area. Seven points with four on the outline give 2 * 7 - 2 - 4 = 8 triangles.
  for (auto t : {std::array<uint32_t, 3>{A, B, P}, {B, Q, P}, {B, C, Q}, {C, R, Q}, {C, D, R}, {D, A, P}, {D, P, R},
                 {P, Q, R}})
    m.add_triangle(t[0], t[1], t[2]);
  return m;
}

// Keeps the mesh beside the topology built from it, since tests still change mesh flags after the
// build. The destructor body deletes t before the member g is destroyed.
struct Planar {
  test::Mesh g;
  Topology* t;
  explicit Planar(const TriMesh& m, bool uvs) {
    test::Mesh_set(g.get(), m);
    if (uvs) {
      // Point uvs linear over the plane: (x, y, 0).
      const uint64_t n = Geometry_point_count(g.get());
      EXPECT_EQ(VectorArray_resize(&g->uvs, n), 1);
      for (uint64_t i = 0; i < n; ++i) {
        const Vec3 p = VectorArray_get(&g->positions, i);
        VectorArray_set(&g->uvs, i, Vec3{p.x, p.y, 0.0f});
      }
      // Raised before the Topology is constructed below, so that the build already sees a mesh
      // with uvs.
      g->has_uvs = 1;
    }
    t = new Topology(g.get(), 0.5f);
    // Regions this small are below the region stage's size; give every
    // live triangle and vertex region 1 by hand.
    DecimateState* st = &t->s;
    if (!st->region_ids) {
      // Three slots per vertex: slot 3 * v gets region 1 and the other two stay 0 from the zeroed
      // allocation. Seven vertices make 21 entries, with ones at 0, 3, up to 18.
      st->region_ids = static_cast<uint32_t*>(Heap_calloc_array(3 * st->vertex_count, sizeof(uint32_t)));
      for (uint64_t v = 0; v < st->vertex_count; ++v) st->region_ids[3 * v] = 1;
      for (uint64_t i = 0; i < st->triangle_count; ++i) st->triangles[i].region = 1;
    }
  }
  ~Planar() { delete t; }
  DecimateState* s() { return &t->s; }
};

// Sums signed areas in the xy plane, ignoring z, so a clockwise triangle subtracts. Moving an
// interior vertex leaves the sum unchanged, because what one triangle gains its neighbours lose; a
// hole or a moved outline changes it.
double Live_area(const DecimateState* s) {
  double a = 0;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    if (!s->triangles[t].alive) continue;
    const double* p0 = s->vertices[s->triangles[t].v[0]].position;
    const double* p1 = s->vertices[s->triangles[t].v[1]].position;
    const double* p2 = s->vertices[s->triangles[t].v[2]].position;
    a += 0.5 * ((p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]));
  }
  return a;
}

TEST(SimplifyEnginePlanar, FlatSquareWithThreeInsideBecomesFourAroundTheCentre) {
  for (bool uvs : {false, true}) {
    Planar pl(Square_with_three_inside(), uvs);
    ASSERT_TRUE(pl.t->ok);
    DecimateState* s = pl.s();
    ASSERT_EQ(s->live_count, 8u);
    ASSERT_EQ(Decimate_rebuild_planar_regions(s), 1);
    // A fan has one triangle per outline edge, and the square has four.
    EXPECT_EQ(s->live_count, 4u) << uvs;
    EXPECT_NEAR(Live_area(s), 1.0, 1e-12);
    // The centre is the one interior point still used, now at (0.5, 0.5).
    std::vector<int> uses(s->vertex_count, 0);
    for (uint64_t t = 0; t < s->triangle_count; ++t)
      if (s->triangles[t].alive)
        for (uint32_t v : s->triangles[t].v) ++uses[v];
    uint32_t centre = kDecimateNone, unused = 0;
    for (uint32_t v = 0; v < s->vertex_count; ++v) {
      const double* p = s->vertices[v].position;
      // Exact comparison works because 0 and 1 are exact in floating point and the corners must
      // not move at all.
      const bool corner = (p[0] == 0 || p[0] == 1) && (p[1] == 0 || p[1] == 1);
      if (corner) continue;
      if (uses[v]) centre = v;
      else ++unused;
    }
    ASSERT_NE(centre, kDecimateNone);
    // Three interior points went in and one serves as the centre, so two are left without a live
    // triangle.
    EXPECT_EQ(unused, 2u);
    EXPECT_EQ(uses[centre], 4);
    EXPECT_DOUBLE_EQ(s->vertices[centre].position[0], 0.5);
    EXPECT_DOUBLE_EQ(s->vertices[centre].position[1], 0.5);
    if (uvs) {
      // Every live corner's uv is its point's (x, y).
      for (uint64_t t = 0; t < s->triangle_count; ++t) {
        if (!s->triangles[t].alive) continue;
        for (int k = 0; k < 3; ++k) {
          // Uvs are looked up through the corner's wedge, not by vertex. The input uvs are linear
          // over the plane, so the right value at the new centre is again its own (x, y).
          const DecimateWedge& w = s->wedges[Wedge_find(s, &s->serial_eval, s->triangles[t].corner[k])];
          const double* p = s->vertices[s->triangles[t].v[k]].position;
          EXPECT_NEAR(w.u, p[0], 1e-6);
          EXPECT_NEAR(w.v, p[1], 1e-6);
        }
      }
    }
    // Every corner chain names live corners of its own vertex.
    for (uint32_t v = 0; v < s->vertex_count; ++v)
      for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
        // A corner index is 3 * triangle + slot, so corner 14 is slot 2 of triangle 4. A chain
        // still holding a corner of a removed triangle fails here.
        EXPECT_TRUE(s->triangles[c / 3].alive);
        EXPECT_EQ(s->triangles[c / 3].v[c % 3], v);
      }
  }
}

// Index of the live triangle with these three points (any rotation).
uint32_t Triangle_with(const DecimateState* s, std::array<Vec3, 3> want) {
  for (uint32_t t = 0; t < s->triangle_count; ++t) {
    int hits = 0;
    // Each vertex is compared with all three wanted points, so three hits mean a full match in any
    // order as long as the points are distinct. The wanted floats are widened to double, since
    // 0.3f and 0.3 differ as doubles.
    for (uint32_t v : s->triangles[t].v)
      for (const Vec3& w : want)
        hits += s->vertices[v].position[0] == double{w.x} && s->vertices[v].position[1] == double{w.y};
    if (hits == 3) return t;
  }
  return kDecimateNone;
}

TEST(SimplifyEnginePlanar, SmallRegionsColoursForeignTrianglesAndInnerSharpEdgesAreLeftAlone) {
  TriMesh four;
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{1, 1, 0}, Vec3{0, 1, 0}, Vec3{0.4f, 0.45f, 0}}) four.add_point(p);
  for (auto t : {std::array<uint32_t, 3>{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}) four.add_triangle(t[0], t[1], t[2]);
  // The change runs after the topology is built and before the rebuild. It is a plain function
  // pointer, so the lambdas cannot capture anything.
  struct Case {
    const char* name;
    TriMesh mesh;
    void (*change)(Planar&);
    uint64_t live;
  } cases[] = {
      {"four triangles", four, [](Planar&) {}, 4},
      {"the square as given", Square_with_three_inside(), [](Planar&) {}, 4},
      {"colours", Square_with_three_inside(), [](Planar& p) { p.g->has_colors = 1; }, 8},
      {"a foreign triangle at an interior point", Square_with_three_inside(),
       [](Planar& p) {
         const uint32_t t = Triangle_with(p.s(), {Vec3{0, 1, 0}, Vec3{0.3f, 0.3f, 0}, Vec3{0.5f, 0.75f, 0}});
         ASSERT_NE(t, kDecimateNone);
         // Only this triangle's region changes, which leaves two interior points, (0.3, 0.3) and
         // (0.5, 0.75), touching both region 1 and region 2.
         p.s()->triangles[t].region = 2;
       },
       8},
      {"an inner sharp edge", Square_with_three_inside(),
       [](Planar& p) {
         p.s()->preserve_features = 1;
         const uint32_t t = Triangle_with(p.s(), {Vec3{0.3f, 0.3f, 0}, Vec3{0.7f, 0.4f, 0}, Vec3{0.5f, 0.75f, 0}});
         ASSERT_NE(t, kDecimateNone);
         // This triangle joins the three interior points, so all its edges are inner ones and slot
         // 0 is a fitting choice whichever rotation the record stores.
         p.s()->triangles[t].edge_flags[0] = kDecimateEdgeSharp;
       },
       8},
  };
  for (Case& c : cases) {
    Planar pl(c.mesh, false);
    ASSERT_TRUE(pl.t->ok) << c.name;
    c.change(pl);
    // Leaving a region alone still counts as success; only the live count tells the cases apart.
    ASSERT_EQ(Decimate_rebuild_planar_regions(pl.s()), 1) << c.name;
    EXPECT_EQ(pl.s()->live_count, c.live) << c.name;
    if (pl.g->has_colors) EXPECT_EQ(Decimate_relax_flat_vertices(pl.s()), 0u) << c.name;
    // The test raised this flag without supplying colours, so it is lowered before the mesh is
    // destroyed.
    pl.g->has_colors = 0;
  }
}

TEST(SimplifyEnginePlanar, RelaxationMovesOnlyEligibleInteriorVertices) {
  // A flat grid with one interior vertex pushed aside: relaxing moves it
  // towards its ring unless it lies on a seam, a boundary or a feature.
  struct Case {
    const char* name;
    void (*mark)(DecimateVertex&);
    bool moves;
  } cases[] = {
      {"eligible", [](DecimateVertex&) {}, true},
      {"on a seam", [](DecimateVertex& v) { v.seam = 1; }, false},
      {"on a boundary", [](DecimateVertex& v) { v.boundary_count = 2; }, false},
      {"on a feature edge", [](DecimateVertex& v) { v.marked_count = 2; }, false},
      {"thin", [](DecimateVertex& v) { v.flags |= kDecimateThin; }, false},
  };
  for (const Case& c : cases) {
    TriMesh m = test::TriMesh_grid(4, 4, 0.25f);
    // The vertex at (0.5, 0.5) goes to (0.62, 0.55), still inside its ring, whose coordinates run
    // from 0.25 to 0.75, so no triangle flips.
    for (Vec3& p : m.points)
      if (std::fabs(p.x - 0.5f) < 1e-6f && std::fabs(p.y - 0.5f) < 1e-6f) p = Vec3{0.62f, 0.55f, 0};
    Planar pl(m, false);
    ASSERT_TRUE(pl.t->ok);
    DecimateState* s = pl.s();
    uint32_t pushed = kDecimateNone;
    for (uint32_t v = 0; v < s->vertex_count; ++v)
      if (std::fabs(s->vertices[v].position[0] - 0.62) < 1e-6) pushed = v;
    ASSERT_NE(pushed, kDecimateNone);
    c.mark(s->vertices[pushed]);
    std::vector<double> before(3 * s->vertex_count);
    // 24 bytes are the three doubles of one position.
    for (uint64_t v = 0; v < s->vertex_count; ++v) std::memcpy(&before[3 * v], s->vertices[v].position, 24);
    Decimate_relax_flat_vertices(s);
    const bool moved = s->vertices[pushed].position[0] != before[3 * pushed];
    EXPECT_EQ(moved, c.moves) << c.name;
    if (moved) EXPECT_LT(s->vertices[pushed].position[0], 0.62) << c.name;
    for (uint64_t v = 0; v < s->vertex_count; ++v) {
      // Marking the pushed vertex as boundary brings it into this check too. The comparison is
      // exact: boundary points may not drift even by rounding.
      if (!s->vertices[v].boundary_count) continue;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(s->vertices[v].position[k], before[3 * v + k]) << c.name << " " << v;
    }
    EXPECT_NEAR(Live_area(s), 1.0, 1e-9) << c.name;
  }
}

}  // namespace
}  // namespace brim
