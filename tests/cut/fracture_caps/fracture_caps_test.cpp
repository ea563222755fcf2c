// The vertex store (shared identities, cached powers, map growth, site ids
// beyond 20 bits) and the facet caps (both sides alike, the lattice, the
// ear-clipping fallback with nested loops).
#include <algorithm>
#include <array>
#include <cmath>
#include <cfloat>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cut/fracture_caps/fracture_caps.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// A shell view with sites and, optionally, points and edges.
struct Scene {
  // The shell points into these vectors, so they must not be resized once it is set up. Moving a
  // Scene keeps their buffers and hence the pointers, which lets facet_scene return one by value;
  // a copy would still refer to the original's arrays.
  std::vector<double> sites, weights, lifted, warped;
  std::vector<uint32_t> edge_ends;
  FractureShell shell;
  explicit Scene(std::vector<double> s) : sites(std::move(s)) {
    std::memset(&shell, 0, sizeof shell);
    const size_t n = sites.size() / 3;
    weights.assign(n, 0.0);
    // The lifted value is the site's squared length. With all weights at 0 the power bisectors are
    // the ordinary perpendicular ones.
    for (size_t i = 0; i < n; ++i)
      lifted.push_back(sites[3 * i] * sites[3 * i] + sites[3 * i + 1] * sites[3 * i + 1] +
                       sites[3 * i + 2] * sites[3 * i + 2]);
    PowerDiagram& d = shell.diagram;
    d.sites = sites.data();
    d.weights = weights.data();
    d.lifted = lifted.data();
    d.site_count = static_cast<uint32_t>(n);
    shell.site_count = d.site_count;
  }
  // Takes over both arrays before pointing the shell at them, since moving first and taking data()
  // afterwards gives the final addresses. Points are xyz triples and edges are index pairs, so {0,
  // 1} is a single edge.
  void points(std::vector<double> p, std::vector<uint32_t> edges) {
    warped = std::move(p);
    edge_ends = std::move(edges);
    shell.warped = warped.data();
    shell.point_count = static_cast<uint32_t>(warped.size() / 3);
    shell.edge_ends = edge_ends.data();
    shell.edge_count = static_cast<uint32_t>(edge_ends.size() / 2);
  }
};

// A zeroed worker is a valid empty one that grows its arrays on demand. Copying is deleted because
// both copies would free the same arrays.
struct Worker {
  FractureWorker w;
  Worker() { std::memset(&w, 0, sizeof w); }
  ~Worker() { FractureWorker_free(&w); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
};

TEST(FractureVertexStore, BisectorCrossingIsOneVertexFromEitherCell) {
  std::vector<double> s;
  for (int i = 0; i < 8; ++i) s.insert(s.end(), {double(i), 0.0, 0.0});
  Scene sc(s);
  // One edge from (0, 1, 0) to (9, 1, 0), which runs past all eight sites and so crosses the
  // bisector of 3 and 7.
  sc.points({0, 1, 0, 9, 1, 0}, {0, 1});
  Worker k;
  ASSERT_EQ(FractureWorker_begin_shell(&k.w, &sc.shell), 1);
  // The same crossing is asked for with the sites in either order, as the cells on its two sides
  // would do. If the order entered the identity, the two pieces would get separate points along
  // their common cut.
  const int32_t v37 = FractureWorker_edge_vertex(&k.w, &sc.shell, 0, 3, 7);
  const int32_t v73 = FractureWorker_edge_vertex(&k.w, &sc.shell, 0, 7, 3);
  ASSERT_GE(v37, 0);
  EXPECT_EQ(v37, v73);
  const FractureVertex& v = k.w.vertices[v37];
  // The bisector of x = 3 and x = 7 is x = 5.
  EXPECT_DOUBLE_EQ(v.x, 5.0);
  // The crossing at x = 5 on an edge of length 9 lies at the fraction 5 / 9.
  EXPECT_FLOAT_EQ(v.t, 5.0f / 9.0f);
  // Both defining sites read the same cached power; another site does not.
  EXPECT_EQ(Fracture_vertex_power(&sc.shell.diagram, &v, 3), Fracture_vertex_power(&sc.shell.diagram, &v, 7));
  // Site 0 is not one of the two defining sites, so its power comes from the position: 5^2 + 1^2 =
  // 26.
  EXPECT_DOUBLE_EQ(Fracture_vertex_power(&sc.shell.diagram, &v, 0), 25.0 + 1.0);
  // Shell points are cached per shard and come back after begin_shell.
  const int32_t p0 = FractureWorker_source_vertex(&k.w, &sc.shell, 1);
  EXPECT_EQ(FractureWorker_source_vertex(&k.w, &sc.shell, 1), p0);
  // Beginning a shell empties the store and forgets cached source points, so point 1 is made anew
  // and gets the first id, 0.
  ASSERT_EQ(FractureWorker_begin_shell(&k.w, &sc.shell), 1);
  EXPECT_EQ(k.w.vertex_count, 0u);
  EXPECT_EQ(FractureWorker_source_vertex(&k.w, &sc.shell, 1), 0);
}

TEST(FractureVertexStore, CornerSitesBeyondTwentyBitsStayApart) {
  // No site positions: every id reads as a box plane for the cached power,
  // which leaves the identity test to the keys and the site lists.
  Scene sc({0, 0, 0});
  sc.shell.diagram.site_count = 0;
  Worker k;
  ASSERT_EQ(FractureWorker_begin_shell(&k.w, &sc.shell), 1);
  PowerCellVertex a{}, b{};
  // Ascending ids whose first three agree in their low 20 bits and whose
  // last is equal: both corners get the same keys.
  const uint32_t big = 1u << 20;
  // For example 5 and 5 + 2^20 have the same low 20 bits, so keys packed from those bits cannot
  // tell the corners apart.
  const uint32_t ida[4] = {5, 9, 12, 30 * big};
  const uint32_t idb[4] = {5 + big, 9 + big, 12 + big, 30 * big};
  std::memcpy(a.ids, ida, sizeof ida);
  std::memcpy(b.ids, idb, sizeof idb);
  const int32_t va = FractureWorker_corner_vertex(&k.w, &sc.shell.diagram, &a);
  const int32_t vb = FractureWorker_corner_vertex(&k.w, &sc.shell.diagram, &b);
  ASSERT_GE(va, 0);
  ASSERT_GE(vb, 0);
  // Equal keys are not enough for a match: the full site lists have to decide, or two distant
  // corners would merge into one vertex.
  EXPECT_NE(va, vb);
  // Looking each corner up again must lead past the colliding entry to its own.
  EXPECT_EQ(FractureWorker_corner_vertex(&k.w, &sc.shell.diagram, &a), va);
  EXPECT_EQ(FractureWorker_corner_vertex(&k.w, &sc.shell.diagram, &b), vb);
}

TEST(FractureVertexStore, MapDoublesKeepingEntriesAndStampEmpties) {
  Worker k;
  // Starts small on purpose, so that the 100 insertions below force the map to grow several times.
  ASSERT_EQ(FractureVertexMap_reserve(&k.w.map, 8), 1);
  for (uint32_t i = 0; i < 100; ++i) {
    int32_t fresh = 0;
    // The map hands back the slot and the caller stores the value in it. The slot is used at once,
    // because a later insertion may move the table.
    uint32_t* slot = FractureVertexMap_find_or_insert(&k.w, i * 7919ull, i, nullptr, 0, &fresh);
    ASSERT_TRUE(slot);
    EXPECT_EQ(fresh, 1);
    *slot = i;
  }
  // The table is kept at most half full: 100 live entries need at least 202 slots.
  EXPECT_GE(k.w.map.slots, 2 * k.w.map.live + 2);
  for (uint32_t i = 0; i < 100; ++i) {
    // Starts at the opposite of the expected answer, so the check fails if the lookup leaves it
    // untouched.
    int32_t fresh = 1;
    EXPECT_EQ(*FractureVertexMap_find_or_insert(&k.w, i * 7919ull, i, nullptr, 0, &fresh), i);
    EXPECT_EQ(fresh, 0);
  }
  uint32_t* keys_before = k.w.map.values;
  // Raising the stamp makes every entry stale without touching the table; the live count is
  // separate and has to be reset with it.
  FractureStamp_bump(k.w.map.stamps, k.w.map.slots, &k.w.map.stamp);
  k.w.map.live = 0;
  int32_t fresh = 0;
  FractureVertexMap_find_or_insert(&k.w, 0, 0, nullptr, 0, &fresh);
  // Key 0 was stored in the first loop, so a fresh slot shows that the old entry no longer counts.
  // The unchanged values pointer below shows that nothing was reallocated.
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(k.w.map.values, keys_before);
}

// ---------------------------------------------------------------- facets

// Sites at x = -1 and x = 1: their facet is the plane x = 0, where the
// frame's u is z and v is -y.
Scene facet_scene(double refine) {
  Scene sc({-1, 0, 0, 1, 0, 0});
  sc.shell.refine_length = refine;
  return sc;
}

// Corner vertices of the square |y|, |z| <= half in the plane x = 0, in the
// order (y, z) = (-h, -h), (-h, h), (h, h), (h, -h).
std::vector<uint32_t> add_square(FractureWorker* w, const PowerDiagram* d, double half, uint32_t first_id) {
  const double yz[4][2] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    PowerCellVertex c{};
    c.x = 0, c.y = yz[i][0], c.z = yz[i][1];
    // The first two ids are the facet's sites, and the other two are unique to the corner: with
    // first_id 2 they are 2 3, 4 5, 6 7 and 8 9. This keeps the corners from merging and the ids
    // ascending.
    c.ids[0] = 0, c.ids[1] = 1, c.ids[2] = first_id + 2 * i, c.ids[3] = first_id + 2 * i + 1;
    ids.push_back(static_cast<uint32_t>(FractureWorker_corner_vertex(w, d, &c)));
  }
  return ids;
}

void set_loop(FractureWorker* w, const std::vector<uint32_t>& ids, bool reverse) {
  w->facet_segment_count = 0;
  const size_t n = ids.size();
  // Room for one segment more than the loop needs; crossing_facet puts its extra segment there.
  ASSERT_TRUE(Heap_reserve_doubling(&w->facet_segments, &w->facet_segment_capacity, 2 * n + 2));
  for (size_t i = 0; i < n; ++i) {
    const uint32_t s = ids[i], e = ids[(i + 1) % n];
    // Reversing swaps the ends of each segment and leaves their order in the list, which is enough
    // to turn the loop's direction round.
    w->facet_segments[2 * i] = reverse ? e : s;
    w->facet_segments[2 * i + 1] = reverse ? s : e;
  }
  w->facet_segment_count = n;
}

using KeyTri = std::array<std::pair<uint64_t, uint64_t>, 3>;

KeyTri key_tri(const FractureWorker& w, uint32_t a, uint32_t b, uint32_t c) {
  // Vertex ids depend on the order in which a worker made them, so triangles of two workers are
  // compared by their keys.
  KeyTri t = {std::make_pair(w.vertices[a].key0, w.vertices[a].key1), std::make_pair(w.vertices[b].key0, w.vertices[b].key1),
              std::make_pair(w.vertices[c].key0, w.vertices[c].key1)};
  // Rotating the smallest key to the front makes the starting corner irrelevant but keeps the
  // winding: a b c equals b c a, but not a c b.
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

// The x component of the cross product is twice the signed area in the y-z plane, positive for a
// triangle that faces +x.
double normal_x(const FractureWorker& w, const FractureTriangle& t) {
  const FractureVertex &a = w.vertices[t.v[0]], &b = w.vertices[t.v[1]], &c = w.vertices[t.v[2]];
  return (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y);
}

TEST(FractureCaps, FacetFromBothCellsGivesTheSameTrianglesReversed) {
  // The first pass has no lattice points and the second has them, so both the plain and the
  // refined facet must agree between the cells.
  for (double refine : {0.0, 0.3}) {
    Scene sc = facet_scene(refine);
    Worker k0, k1;
    ASSERT_EQ(FractureWorker_begin_shell(&k0.w, &sc.shell), 1);
    ASSERT_EQ(FractureWorker_begin_shell(&k1.w, &sc.shell), 1);
    const std::vector<uint32_t> sq0 = add_square(&k0.w, &sc.shell.diagram, 1.0, 2);
    std::vector<uint32_t> sq1 = add_square(&k1.w, &sc.shell.diagram, 1.0, 2);
    // The second worker makes its corners in another order: ids differ,
    // keys do not.
    std::rotate(sq1.begin(), sq1.begin() + 1, sq1.end());
    set_loop(&k0.w, sq0, true);  // counter-clockwise in cell 0's frame
    set_loop(&k1.w, sq1, false);
    ASSERT_EQ(FractureCaps_triangulate_facet(&k0.w, &sc.shell, 0, 1, 0), 1);
    ASSERT_EQ(FractureCaps_triangulate_facet(&k1.w, &sc.shell, 1, 0, 0), 1);
    ASSERT_GT(k0.w.triangle_count, 0u);
    ASSERT_EQ(k0.w.triangle_count, k1.w.triangle_count);
    std::set<KeyTri> from0, from1;
    double area = 0;
    for (uint64_t t = 0; t < k0.w.triangle_count; ++t) {
      const FractureTriangle& tr = k0.w.triangles[t];
      from0.insert(key_tri(k0.w, tr.v[0], tr.v[1], tr.v[2]));
      const double nx = normal_x(k0.w, tr);
      EXPECT_GT(nx, 0) << "faces from cell 0 towards cell 1";
      area += 0.5 * nx;
      EXPECT_EQ(tr.cap, 1);
    }
    for (uint64_t t = 0; t < k1.w.triangle_count; ++t) {
      const FractureTriangle& tr = k1.w.triangles[t];
      // The last two corners are swapped to undo the opposite winding; the sets then match only if
      // both cells chose the same diagonals and the same lattice points.
      from1.insert(key_tri(k1.w, tr.v[0], tr.v[2], tr.v[1]));
    }
    EXPECT_EQ(from0, from1) << refine;
    EXPECT_NEAR(area, 4.0, 1e-12);
    // The four corners were made first, so whatever follows them in the store came from the
    // lattice.
    const uint64_t lattice = k0.w.vertex_count - 4;
    if (refine == 0) {
      EXPECT_EQ(lattice, 0u);
      EXPECT_EQ(k0.w.triangle_count, 2u);
    } else {
      EXPECT_GT(lattice, 10u);
      for (uint64_t i = 4; i < k0.w.vertex_count; ++i) {
        const FractureVertex& v = k0.w.vertices[i];
        EXPECT_EQ(v.kind, kFractureVertexFacet);
        // Distance to the nearest side of the square. Lattice points keep 0.42 of the spacing away
        // from the boundary, which is 0.126 at 0.3, so no sliver triangles arise along it.
        const double clearance = 1.0 - std::max(std::fabs(v.y), std::fabs(v.z));
        EXPECT_GE(clearance, 0.42 * refine - 1e-12);
      }
    }
  }
}

TEST(FractureCaps, NoLatticeAtTwoHundredThousandCandidates) {
  // That is 1003 columns by about 1160 rows, well over a million candidates, so the lattice is
  // left out and the square gets its two triangles without an error.
  Scene sc = facet_scene(0.002);  // (2 / 0.002 + 3) x ~1160 rows
  Worker k;
  ASSERT_EQ(FractureWorker_begin_shell(&k.w, &sc.shell), 1);
  set_loop(&k.w, add_square(&k.w, &sc.shell.diagram, 1.0, 2), false);
  ASSERT_EQ(FractureCaps_triangulate_facet(&k.w, &sc.shell, 0, 1, 3), 1);
  EXPECT_EQ(k.w.vertex_count, 4u);
  EXPECT_EQ(k.w.triangle_count, 2u);
  // The last argument is handed through to the triangles as their origin.
  EXPECT_EQ(k.w.triangles[0].origin, 3u);
}

// A facet far from the frame origin: lattice rows and columns near 4e12
// stay defined (their indices are clamped before conversion).
TEST(FractureCaps, FacetLatticeFarFromTheOriginStaysDefined) {
  Scene sc = facet_scene(0.3);
  Worker k;
  ASSERT_EQ(FractureWorker_begin_shell(&k.w, &sc.shell), 1);
  const double far = 1e12;
  // A square of side 2 around (1e12, 1e12). Rows lie about 0.26 apart, so their indices reach
  // nearly 4e12, far beyond 32 bits.
  const double yz[4][2] = {{far - 1, far - 1}, {far + 1, far - 1}, {far + 1, far + 1}, {far - 1, far + 1}};
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    PowerCellVertex c{};
    c.x = 0, c.y = yz[i][0], c.z = yz[i][1];
    c.ids[0] = 0, c.ids[1] = 1, c.ids[2] = 2 + 2 * i, c.ids[3] = 3 + 2 * i;
    ids.push_back(static_cast<uint32_t>(FractureWorker_corner_vertex(&k.w, &sc.shell.diagram, &c)));
  }
  set_loop(&k.w, ids, false);
  ASSERT_EQ(FractureCaps_triangulate_facet(&k.w, &sc.shell, 0, 1, 0), 1);
  EXPECT_GT(k.w.triangle_count, 0u);
  // More than four vertices means the lattice was still laid out and not just given up; each of
  // its points must also be finite.
  EXPECT_GT(k.w.vertex_count, 4u);
  for (uint64_t i = 4; i < k.w.vertex_count; ++i) EXPECT_TRUE(std::isfinite(k.w.vertices[i].y));
}

TEST(FractureCaps, UnderThreeSegmentsNothingIsCapped) {
  Scene sc = facet_scene(0);
  Worker k;
  ASSERT_EQ(FractureWorker_begin_shell(&k.w, &sc.shell), 1);
  const std::vector<uint32_t> sq = add_square(&k.w, &sc.shell.diagram, 1.0, 2);
  set_loop(&k.w, sq, false);
  // Only the count is cut back, leaving two sides that enclose no area. This counts as success
  // with nothing added, not as a failure.
  k.w.facet_segment_count = 2;
  EXPECT_EQ(FractureCaps_triangulate_facet(&k.w, &sc.shell, 0, 1, 0), 1);
  EXPECT_EQ(k.w.triangle_count, 0u);
}

// A square loop plus a segment crossing its side: the CDT fails and the
// square is ear-clipped alone. The loop runs counter-clockwise in the frame
// of the capped cell (u mirrored for the higher one).
void crossing_facet(Worker* k, Scene* sc, uint32_t cell) {
  ASSERT_EQ(FractureWorker_begin_shell(&k->w, &sc->shell), 1);
  std::vector<uint32_t> sq = add_square(&k->w, &sc->shell.diagram, 1.0, 2);
  // Runs from (0.2, 0.3) inside the square to (0.1, 2) outside it, so it crosses the side z = 1
  // between its corners.
  const double yz[2][2] = {{0.2, 0.3}, {0.1, 2.0}};
  std::vector<uint32_t> extra;
  for (int i = 0; i < 2; ++i) {
    PowerCellVertex c{};
    c.x = 0, c.y = yz[i][0], c.z = yz[i][1];
    c.ids[0] = 0, c.ids[1] = 1, c.ids[2] = 20 + 2 * i, c.ids[3] = 21 + 2 * i;
    extra.push_back(static_cast<uint32_t>(FractureWorker_corner_vertex(&k->w, &sc->shell.diagram, &c)));
  }
  set_loop(&k->w, sq, cell == 0);
  // Entries 8 and 9 are the fifth segment, in the spare room that set_loop reserved. The count is
  // raised to match, or the segment would be ignored.
  k->w.facet_segments[8] = extra[0];
  k->w.facet_segments[9] = extra[1];
  k->w.facet_segment_count = 5;
}

TEST(FractureCapsSwitch, FailedCdtFallsBackSilentlyWithoutDebug) {
  // This test and the next need opposite settings of the same switch, so one of them is skipped in
  // any run.
  if (FractureDebug_enabled()) GTEST_SKIP() << "BRIM_FRACTURE_DEBUG is set";
  Scene sc = facet_scene(0);
  Worker k;
  crossing_facet(&k, &sc, 0);
  testing::internal::CaptureStderr();
  // A failed CDT is not an error to the caller: the return value is still 1, and the square comes
  // out as two triangles facing from cell 0 to cell 1.
  ASSERT_EQ(FractureCaps_triangulate_facet(&k.w, &sc.shell, 0, 1, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(k.w.triangle_count, 2u);
  for (uint64_t t = 0; t < 2; ++t) EXPECT_GT(normal_x(k.w, k.w.triangles[t]), 0);
}

TEST(FractureCapsSwitch, FailedCdtNamesTheFacetWithDebug) {
  if (!FractureDebug_enabled()) GTEST_SKIP() << "BRIM_FRACTURE_DEBUG is unset";
  Scene sc = facet_scene(0);
  Worker k;
  crossing_facet(&k, &sc, 1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(FractureCaps_triangulate_facet(&k.w, &sc.shell, 1, 0, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Six points are the four corners and the two ends of the extra segment; five segments are the
  // four sides and the extra one. The cell being capped is named first, then its neighbour.
  EXPECT_NE(err.find("fracture debug: CDT failed facet c=1 j=0 points=6 segments=5\n"), std::string::npos) << err;
  ASSERT_EQ(k.w.triangle_count, 2u);
  // Capped from cell 1, the facet faces cell 0, so its normals point towards -x.
  for (uint64_t t = 0; t < 2; ++t) EXPECT_LT(normal_x(k.w, k.w.triangles[t]), 0);
}

// Loops from nested_loops_port.py; its shapely area of A - H1 + B - H2.
TEST(FractureCaps, FallbackGivesEachHoleToTheInnermostOuterLoop) {
  // In the order A, H1, B, H2, each loop inside the one before. Outer loops run counter-clockwise
  // and holes clockwise. H2 lies inside both A and B, so taking any enclosing outer loop would not
  // do: it has to go to B.
  const std::vector<std::array<double, 2>> loops[4] = {
      {{10.38354, 0.0}, {7.9793, 6.695428}, {1.597602, 9.060451}, {-5.19177, 8.99241}, {-9.788061, 3.562563},
       {-8.645381, -3.146662}, {-5.19177, -8.99241}, {1.808761, -10.257991}, {7.04778, -5.913789}},
      {{7.201359, -0.0}, {4.664776, -4.664776}, {0.0, -7.368585}, {-4.866134, -4.866134}, {-6.798641, -0.0},
       {-5.234719, 5.234719}, {-0.0, 6.631415}, {5.03336, 5.03336}},
      {{4.19177, 0.0}, {2.481195, 3.111321}, {-0.855619, 3.748713}, {-3.873769, 1.865509}, {-3.257088, -1.568531},
       {-0.97776, -4.283848}, {2.291271, -2.873163}},
      {{2.047943, -0.0}, {0.976029, -1.690531}, {-1.023971, -1.77357}, {-1.952057, -0.0}, {-1.023971, 1.77357},
       {0.976029, 1.690531}}};
  const double shapely_area = 183.574092429742;
  // Loop order with the holes first, so no order of discovery helps.
  const int order[4] = {3, 1, 2, 0};
  std::vector<double> u, v;
  std::vector<uint32_t> ids, first, size;
  Worker k;
  for (int o : order) {
    // All loops share the u, v and ids arrays, and first holds where each begins. In this order
    // the sizes are 6, 8, 7 and 9, so the loops start at 0, 6, 14 and 21.
    first.push_back(static_cast<uint32_t>(u.size()));
    size.push_back(static_cast<uint32_t>(loops[o].size()));
    for (const auto& p : loops[o]) {
      const int32_t id = FractureWorker_new_vertex(&k.w);
      ASSERT_GE(id, 0);
      k.w.vertices[id].y = p[0];
      k.w.vertices[id].z = p[1];
      ids.push_back(static_cast<uint32_t>(id));
      u.push_back(p[0]);
      v.push_back(p[1]);
    }
  }
  ASSERT_EQ(FractureCaps_fallback(&k.w, first.data(), size.data(), 4, u.data(), v.data(), ids.data(), 7), 1);
  double area = 0;
  std::vector<std::array<double, 6>> tris;
  for (uint64_t t = 0; t < k.w.triangle_count; ++t) {
    const FractureVertex &a = k.w.vertices[k.w.triangles[t].v[0]], &b = k.w.vertices[k.w.triangles[t].v[1]],
                         &c = k.w.vertices[k.w.triangles[t].v[2]];
    const double o = (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y);
    // Zero is allowed, since a triangle without area does no harm to the sum; a negative one would
    // be turned over.
    EXPECT_GE(o, 0) << "counter-clockwise";
    area += 0.5 * o;
    tris.push_back({a.y, a.z, b.y, b.z, c.y, c.z});
  }
  // The right total could still hide an overlap that makes up for a gap, so the samples below look
  // for points covered twice.
  EXPECT_NEAR(area, shapely_area, 1e-4);
  // No sample point lies inside two triangles.
  for (double y = -11; y <= 11; y += 0.173)
    for (double z = -11; z <= 11; z += 0.191) {
      int covered = 0;
      for (const auto& t : tris) {
        const double d1 = (t[2] - t[0]) * (z - t[1]) - (t[3] - t[1]) * (y - t[0]);
        const double d2 = (t[4] - t[2]) * (z - t[3]) - (t[5] - t[3]) * (y - t[2]);
        const double d3 = (t[0] - t[4]) * (z - t[5]) - (t[1] - t[5]) * (y - t[4]);
        // The tests are strict, so a sample on an edge shared by two triangles counts for neither
        // and cannot be reported as an overlap.
        covered += d1 > 0 && d2 > 0 && d3 > 0;
      }
      ASSERT_LE(covered, 1) << y << " " << z;
    }
}

TEST(FractureCaps, PointInFacetAndSortAreStable) {
  const double u[4] = {0, 2, 2, 0}, v[4] = {0, 0, 2, 2};
  // Segments are index pairs into u and v, here the four sides of a square of side 2.
  const uint32_t seg[8] = {0, 1, 1, 2, 2, 3, 3, 0};
  double d2;
  EXPECT_EQ(FractureCaps_point_in_facet(u, v, seg, 4, 1, 0.5, &d2), 1);
  // The distance is squared: (1, 0.5) is 0.5 from the side v = 0, which gives 0.25. It is reported
  // for points outside as well, where (3, 1) is 1 away from the side u = 2.
  EXPECT_DOUBLE_EQ(d2, 0.25);
  EXPECT_EQ(FractureCaps_point_in_facet(u, v, seg, 4, 3, 1, &d2), 0);
  EXPECT_DOUBLE_EQ(d2, 1.0);
  FractureCaps_point_in_facet(u, v, seg, 0, 1, 1, &d2);
  // With no segments there is no nearest one, and the distance stays at its largest value.
  EXPECT_EQ(d2, DBL_MAX);

  Worker k;
  std::vector<uint32_t> locals;
  for (uint32_t i = 0; i < 100; ++i) {
    const int32_t id = FractureWorker_new_vertex(&k.w);
    // The two keys repeat with periods 10 and 3, which makes 30 different pairs for 100 points.
    // Many points therefore tie on both keys and the order among them is put to the test.
    k.w.vertices[id].key0 = (i * 37) % 10;
    k.w.vertices[id].key1 = i % 3;
    ASSERT_TRUE(Heap_reserve_doubling(&k.w.local_ids, &k.w.local_ids_capacity, i + 1));
    // The sort moves local indices, and this table leads from a local index to the vertex that
    // holds the keys.
    k.w.local_ids[i] = static_cast<uint32_t>(id);
    locals.push_back(i);
  }
  std::vector<uint32_t> scratch(100);
  FractureCaps_sort_points(&k.w, locals.data(), 100, scratch.data());
  for (uint32_t i = 1; i < 100; ++i) {
    const FractureVertex &a = k.w.vertices[locals[i - 1]], &b = k.w.vertices[locals[i]];
    // Ties on both keys must keep ascending local indices, the order in which they were passed in,
    // so the result is fully determined.
    ASSERT_TRUE(a.key0 < b.key0 || (a.key0 == b.key0 && (a.key1 < b.key1 || (a.key1 == b.key1 && locals[i - 1] < locals[i]))));
  }
}

}  // namespace
}  // namespace brim
