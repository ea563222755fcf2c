// The cut pass on hand-built states: a closed "pillow" (front triangle T
// in the band, a neighbour polygon G beyond it, a back B closing both) around one selected edge S0-S1 on x = 0 with offset 0.5, so that
// the cut line is x = 0.5 on the front. Nodes exist only for the sheets
// listed; B is a cone of triangles (sheet 2) from an apex below.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "carve2_rows_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_cut.h"
#include "meshops/bevel/carve2/carve2_geometry.h"

namespace brim::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

template <class T>
T* HeapArray(std::initializer_list<T> v) {
  T* p = static_cast<T*>(Heap_alloc_array(v.size(), sizeof(T)));
  std::copy(v.begin(), v.end(), p);
  return p;
}

struct Pillow {
  Carve2Scope sc;
  uint32_t S0 = 0, S1 = 1, X = 2;
  uint32_t T = 0, G = 1, B = 2;
  uint32_t g_corners = 0;
  // x_at: X's x coordinate; arc: points of G beyond the chord X-S1.
  Pillow(double x_at, uint32_t arc, std::vector<uint32_t> band_sheets) {
    Carve2State& s = sc.s;
    Carve2Mesh* m = &s.mesh;
    Carve2Mesh_add_vertex(m, 0, 0, 0);
    Carve2Mesh_add_vertex(m, 0, 1, 0);
    Carve2Mesh_add_vertex(m, x_at, 0.5, 0);
    const Carve2Vec pX{x_at, 0.5, 0}, pS1{0, 1, 0}, c = (pX + pS1) * 0.5;
    const Carve2Vec u = Carve2V_unit(pX - c), left = Carve2V_unit(Carve2V_cross({0, 0, 1}, pX - pS1));
    const double R = Carve2V_length(pX - c);
    std::vector<uint32_t> g{S1, X};
    for (uint32_t k = 1; k <= arc; ++k) {
      const double th = kPi * k / (arc + 1);
      const Carve2Vec q = c + u * (R * std::cos(th)) + left * (R * std::sin(th));
      g.push_back(Carve2Mesh_add_vertex(m, q.x, q.y, q.z));
    }
    g_corners = static_cast<uint32_t>(g.size());
    std::vector<uint32_t> outline{S0, X};
    for (size_t k = 2; k < g.size(); ++k) outline.push_back(g[k]);
    outline.push_back(S1);
    Carve2Mesh_add_face(m, std::vector<uint32_t>{S0, X, S1}.data(), 3, 10, nullptr, 0, kCarve2Kept);
    Carve2Mesh_add_face(m, g.data(), static_cast<uint32_t>(g.size()), 11, nullptr, 1, kCarve2Kept);
    // The back: a cone of triangles from an apex below the plane.
    const uint32_t apex = Carve2Mesh_add_vertex(m, 0.4, 0.6, -1);
    for (size_t k = 0; k < outline.size(); ++k) {
      const uint32_t tri[3] = {outline[(k + 1) % outline.size()], outline[k], apex};
      Carve2Mesh_add_face(m, tri, 3, 12, nullptr, 2, kCarve2Kept);
    }
    s.selected_count = s.selected_capacity = 1;
    s.selected_lo = HeapArray<uint32_t>({S0});
    s.selected_hi = HeapArray<uint32_t>({S1});
    s.selected_chain = HeapArray<uint32_t>({0});
    s.vertex_offset = HeapArray<double>({0.5, 0.5});
    s.vertex_offset_count = 2;
    s.min_offset = s.max_offset = 0.5;
    s.diagonal = 2;
    s.segments = 2;
    EXPECT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
    EXPECT_TRUE(Carve2KeyMap_init(&s.selected_map, 4));
    const int32_t e[1] = {0};
    for (uint32_t sheet : band_sheets)
      for (uint32_t v = 0; v < m->vertex_count; ++v) EXPECT_TRUE(Carve2_node_update(&s, v, sheet, e, 1, -1));
  }
  const Carve2Mesh& mesh() const { return sc.s.mesh; }
  // Live faces (kept and eaten) as vertex lists.
  FaceList live() const {
    FaceList out = sc.faces(kCarve2Kept);
    for (auto& f : sc.faces(kCarve2Eaten)) out.push_back(f);
    return out;
  }
  // The vertices at (x, y) on z = 0.
  std::vector<uint32_t> at(double x, double y) const {
    std::vector<uint32_t> out;
    for (uint32_t v = 0; v < mesh().vertex_count; ++v)
      if (std::fabs(mesh().positions[3 * v] - x) < 1e-9 && std::fabs(mesh().positions[3 * v + 1] - y) < 1e-9)
        out.push_back(v);
    return out;
  }
};

::testing::AssertionResult Closed(const FaceList& faces) {
  std::map<std::pair<uint32_t, uint32_t>, int> half;
  for (const auto& f : faces)
    for (size_t k = 0; k < f.size(); ++k)
      if (++half[{f[k], f[(k + 1) % f.size()]}] > 1)
        return ::testing::AssertionFailure() << "repeated " << f[k] << "->" << f[(k + 1) % f.size()];
  for (const auto& [k, n] : half)
    if (!half.count({k.second, k.first})) return ::testing::AssertionFailure() << "open " << k.first << "->" << k.second;
  return ::testing::AssertionSuccess();
}

#if BRIM_TEST_CGAL
bool PeerClosed(const Pillow& p) {
  MeasureMesh mm;
  for (uint32_t i = 0; i < 3 * p.mesh().vertex_count; ++i) mm.points.push_back(p.mesh().positions[i]);
  for (const auto& f : p.live())
    for (size_t k = 1; k + 1 < f.size(); ++k) mm.triangles.insert(mm.triangles.end(), {f[0], f[k], f[k + 1]});
  return Measure_is_closed(mm);
}
#endif

TEST(Carve2CutMend, ACrossingOnAnEdgeOfA64GonOutsideTheBandBecomesOneOfItsCorners) {
  Pillow p(1.0, 62, {0});
  ASSERT_EQ(p.g_corners, 64u);
  ASSERT_EQ(Carve2_cut_pass(&p.sc.s), 1);
  const std::vector<uint32_t> on_g = p.at(0.5, 0.75), on_b = p.at(0.5, 0.25);
  ASSERT_EQ(on_g.size(), 1u);
  ASSERT_EQ(on_b.size(), 1u);
  bool g_has = false, b_has = false;
  for (const auto& f : p.sc.faces(kCarve2Kept)) {
    const bool has_g = std::find(f.begin(), f.end(), on_g[0]) != f.end();
    const bool has_b = std::find(f.begin(), f.end(), on_b[0]) != f.end();
    if (f.size() == 65 && has_g) g_has = true;
    if (f.size() == 4 && has_b) b_has = true;
  }
  EXPECT_TRUE(g_has) << "the 64-gon takes the crossing of its edge X-S1";
  EXPECT_TRUE(b_has) << "so does the back triangle on S0-X";
  EXPECT_TRUE(Closed(p.live()));
#if BRIM_TEST_CGAL
  EXPECT_TRUE(PeerClosed(p));
#endif
}

// A flat 16-gon cap of radius 1 whose rim is selected all round (offset
// 0.25): the cut pass ear-clips it into long triangles whose corners all
// lie on the rim. Values inside them come from a brute-force distance to
// every rim edge, so a vertex the pass puts on the line, or inside or
// outside the band, is checked against the true field, not the corners'.
double RimValue(const Carve2Mesh* m, uint32_t n, double offset, const double* p) {
  double best = 1e300;
  for (uint32_t i = 0; i < n; ++i) {
    const double* a = m->positions + 3 * i;
    const double* b = m->positions + 3 * ((i + 1) % n);
    double d[3], q[3], dd = 0, t = 0;
    for (int k = 0; k < 3; ++k) {
      d[k] = b[k] - a[k];
      dd += d[k] * d[k];
      t += (p[k] - a[k]) * d[k];
    }
    t = std::clamp(t / dd, 0.0, 1.0);
    double len = 0;
    for (int k = 0; k < 3; ++k) {
      q[k] = a[k] + t * d[k] - p[k];
      len += q[k] * q[k];
    }
    best = std::min(best, std::sqrt(len) / offset);
  }
  return best;
}

TEST(Carve2CutMend, LongCapTrianglesReadTheFieldOfTheRimEdgesBetweenTheirCorners) {
  const uint32_t n = 16;
  const double offset = 0.25;
  Carve2Scope sc;
  Carve2State& s = sc.s;
  Carve2Mesh* m = &s.mesh;
  std::vector<uint32_t> cap;
  for (uint32_t i = 0; i < n; ++i)
    cap.push_back(Carve2Mesh_add_vertex(m, std::cos(2 * kPi * i / n), std::sin(2 * kPi * i / n), 0));
  Carve2Mesh_add_face(m, cap.data(), n, 10, nullptr, 0, kCarve2Kept);
  s.selected_count = s.selected_capacity = n;
  s.selected_lo = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  s.selected_hi = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  s.selected_chain = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
  s.vertex_offset = static_cast<double*>(Heap_alloc_array(n, sizeof(double)));
  for (uint32_t i = 0; i < n; ++i) {
    s.selected_lo[i] = std::min(i, (i + 1) % n);
    s.selected_hi[i] = std::max(i, (i + 1) % n);
    s.selected_chain[i] = 0;
    s.vertex_offset[i] = offset;
  }
  s.vertex_offset_count = n;
  s.min_offset = s.max_offset = offset;
  s.diagonal = 2;
  s.segments = 2;
  ASSERT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
  ASSERT_TRUE(Carve2KeyMap_init(&s.selected_map, 64));
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t e[2] = {static_cast<int32_t>((i + n - 1) % n), static_cast<int32_t>(i)};
    ASSERT_TRUE(Carve2_node_update(&s, i, 0, e, 2, -1));
  }
  ASSERT_EQ(Carve2_cut_pass(&s), 1);
  uint32_t on_line = 0, classified = 0;
  for (uint32_t v = n; v < m->vertex_count; ++v) {
    const double best = Carve2_node_best(&s, v, 0);
    if (!(best < 1e300)) continue;
    const double truth = RimValue(m, n, offset, m->positions + 3 * v);
    if (best == 1.0) {
      ++on_line;
      EXPECT_NEAR(truth, 1.0, 0.02) << "line vertex " << v;
    } else {
      ++classified;
      EXPECT_EQ(best < 1, truth < 1) << "vertex " << v << " reads " << best << ", true " << truth;
    }
  }
  EXPECT_GT(on_line, 0u);
  // Eaten faces lie inside the band, kept ones outside: their centroids.
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Eaten && m->face_states[f] != kCarve2Kept) continue;
    double g[3] = {0, 0, 0};
    const uint32_t size = Carve2Mesh_face_size(m, f);
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
      for (int k = 0; k < 3; ++k) g[k] += m->positions[3 * m->corner_vertices[c] + k] / size;
    const double truth = RimValue(m, n, offset, g);
    if (std::fabs(truth - 1) > 0.05)
      EXPECT_EQ(m->face_states[f] == kCarve2Eaten, truth < 1) << "face " << f << " centroid true " << truth;
  }
}

TEST(Carve2Cut, AQuadOutsideTheBandGainsTheCrossingAsAFifthCorner) {
  Pillow p(1.0, 2, {0});
  ASSERT_EQ(Carve2_cut_pass(&p.sc.s), 1);
  const std::vector<uint32_t> on_g = p.at(0.5, 0.75);
  ASSERT_EQ(on_g.size(), 1u);
  uint32_t fives = 0;
  for (const auto& f : p.sc.faces(kCarve2Kept))
    if (f.size() == 5 && std::find(f.begin(), f.end(), on_g[0]) != f.end()) ++fives;
  EXPECT_EQ(fives, 1u);
  EXPECT_TRUE(Closed(p.live()));
  // The band triangle is cut into an eaten piece by the edge and a kept one by X.
  const FaceList eaten = p.sc.faces(kCarve2Eaten);
  ASSERT_EQ(eaten.size(), 1u);
  EXPECT_EQ(std::set<uint32_t>(eaten[0].begin(), eaten[0].end()),
            (std::set<uint32_t>{p.S0, p.S1, on_g[0], p.at(0.5, 0.25)[0]}));
  EXPECT_EQ(p.sc.s.precut_vertex_count, 6u);
  EXPECT_EQ(p.sc.s.nodes[Carve2_node(&p.sc.s, on_g[0], 0, 0)].best, 1.0) << "a crossing lies on the line";
}

TEST(Carve2Cut, WithoutBandNodesOnlyTheEdgeIndexIsReset) {
  Pillow p(1.0, 2, {});
  p.sc.s.cut_record_count = 7;
  p.sc.s.cut_indexed_faces = 3;
  const uint32_t faces = p.mesh().face_count, vertices = p.mesh().vertex_count;
  ASSERT_EQ(Carve2_cut_pass(&p.sc.s), 1);
  EXPECT_EQ(p.mesh().face_count, faces);
  EXPECT_EQ(p.mesh().vertex_count, vertices);
  EXPECT_EQ(p.sc.s.cut_record_count, 0u);
  EXPECT_EQ(p.sc.s.cut_indexed_faces, 0u);
  EXPECT_EQ(p.sc.s.cut_edge_map.count, 0u);
}

TEST(Carve2Cut, AllInsideBecomesOneEatenTriangle) {
  Pillow p(0.4, 2, {0});  // X at x = 0.4: every corner of T inside
  ASSERT_EQ(Carve2_cut_pass(&p.sc.s), 1);
  const FaceList eaten = p.sc.faces(kCarve2Eaten);
  ASSERT_EQ(eaten.size(), 1u);
  EXPECT_EQ(eaten[0].size(), 3u);
  EXPECT_EQ(p.mesh().vertex_count, 6u) << "no crossing";
}

// X at x = 0.51 or 0.5002: the crossing at x = 0.5 is within
// max(diagonal 1e-7, 0.03 min_offset) = 0.015 of X along the edges and
// snaps onto it, whose node then reads exactly 1.
TEST(Carve2Cut, CrossingsNearAnEndSnapToIt) {
  Pillow p(0.51, 2, {0});
  ASSERT_EQ(Carve2_cut_pass(&p.sc.s), 1);
  EXPECT_EQ(p.mesh().vertex_count, 6u) << "no new vertex";
  EXPECT_EQ(p.sc.s.nodes[Carve2_node(&p.sc.s, p.X, 0, 0)].best, 1.0);
  EXPECT_TRUE(Closed(p.live()));
}

TEST(Carve2Cut, TheCrossingOfOneEdgeIsSharedAcrossSheets) {
  // The back polygon is in the band too (sheet 2): it is triangulated, and
  // its triangles on S0-X find the crossing T made there.
  Pillow p(1.0, 2, {0, 2});
  ASSERT_EQ(Carve2_cut_pass(&p.sc.s), 1);
  EXPECT_EQ(p.at(0.5, 0.25).size(), 1u);
  EXPECT_TRUE(Closed(p.live()));
}

TEST(Carve2Cut, RefusedAllocationsFailThePassAndLeaveAValidMesh) {
  for (uint64_t n = 1;; ++n) {
    Pillow p(1.0, 62, {0});
    int32_t r = 0;
    bool refused = false;
    {
      HeapFailScope fail(n);
      r = Carve2_cut_pass(&p.sc.s);
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(r, 1);
      break;
    }
    EXPECT_EQ(r, 0) << n;
    for (uint32_t f = 0; f < p.mesh().face_count; ++f)
      EXPECT_LE(p.mesh().face_offsets[f + 1], p.mesh().corner_count) << n;
    ASSERT_LT(n, 5000u);
  }
}


// One band triangle (P, Q, R) with only P inside, 0.02 from the line x = 0.5:
// with Q and R at 1e4 the inside piece is about 4e-12 of the triangle and
// the triangle stays whole (kept, with the two crossings); at 10 it splits.
TEST(Carve2Cut, ATinyInsidePieceKeepsTheTriangleWhole) {
  for (double far : {1e4, 10.0}) {
    Carve2Scope sc;
    Carve2State& s = sc.s;
    Carve2Fixture_add_vertices(&s.mesh, {{0, 0, 0}, {0, 1, 0}, {0.48f, 0.5f, 0}});
    Carve2Mesh_add_vertex(&s.mesh, far, 0.5 - far, 0);
    Carve2Mesh_add_vertex(&s.mesh, far, 0.5 + far, 0);
    Carve2Mesh_add_face(&s.mesh, std::vector<uint32_t>{2, 3, 4}.data(), 3, 0, nullptr, 0, kCarve2Kept);
    s.selected_count = s.selected_capacity = 1;
    s.selected_lo = HeapArray<uint32_t>({0});
    s.selected_hi = HeapArray<uint32_t>({1});
    s.selected_chain = HeapArray<uint32_t>({0});
    s.vertex_offset = HeapArray<double>({0.5, 0.5});
    s.vertex_offset_count = 2;
    s.min_offset = s.max_offset = 0.5;
    s.diagonal = 2 * far;
    s.segments = 2;
    ASSERT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
    ASSERT_TRUE(Carve2KeyMap_init(&s.selected_map, 4));
    const int32_t e[1] = {0};
    for (uint32_t v = 0; v < 5; ++v) ASSERT_TRUE(Carve2_node_update(&s, v, 0, e, 1, -1));
    ASSERT_EQ(Carve2_cut_pass(&s), 1);
    const FaceList kept = sc.faces(kCarve2Kept), eaten = sc.faces(kCarve2Eaten);
    if (far > 100) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].size(), 5u) << "the whole ring";
      EXPECT_TRUE(eaten.empty());
    } else {
      EXPECT_EQ(kept.size(), 1u);
      EXPECT_EQ(eaten.size(), 1u);
    }
  }
}

// The ring walk of the pieces phase on rings of classes (0 inside, 1
// outside, 2 on the line): only one outside run opened and closed on the
// line gives a cut; two runs, or a run without an on-line entry at either
// side, leave the triangle whole.
TEST(Carve2Cut, ARingWithTwoOutsideRunsIsNotSplit) {
  struct Case {
    std::vector<uint8_t> cls;
    int32_t valid;
    int64_t start, end;
  };
  const Case cases[] = {
      {{0, 2, 1, 2}, 1, 1, 3},
      {{0, 0, 2, 1, 1, 2}, 1, 2, 5},
      {{0, 2, 1, 2, 1, 2}, 1, 1, 5},       // an on-line entry inside one run
      {{1, 2, 0, 0, 2}, 1, 4, 1},          // the run wraps around the ring's start
      {{0, 2, 1, 2, 0, 2, 1, 2}, 0, 0, 0},  // two outside runs
      {{2, 1, 2, 0, 2, 1, 2, 0}, 0, 0, 0},  // two runs, first entry on the line
      {{0, 1, 2}, 0, 0, 0},                // a run opened without the line
      {{0, 2, 1, 0}, 0, 0, 0},             // a run closed without the line
  };
  for (const Case& c : cases) {
    uint32_t first_inside = 0;
    while (c.cls[first_inside] != 0) ++first_inside;
    int64_t start = -7, end = -7;
    const uint32_t n = static_cast<uint32_t>(c.cls.size());
    const int32_t valid = Carve2_cut_ring_walk(c.cls.data(), n, first_inside, &start, &end);
    EXPECT_EQ(valid, c.valid) << ::testing::PrintToString(c.cls);
    if (c.valid && valid) {
      EXPECT_EQ(start, c.start) << ::testing::PrintToString(c.cls);
      EXPECT_EQ(end, c.end) << ::testing::PrintToString(c.cls);
    }
  }
}

// ---------------------------------------------------------------- refinement

// A band triangle (A, B, M) whose edge A-B has both ends outside while its
// middle comes to 0.9 of the offset from S0: the edge is split at the
// minimum, which scipy's bounded minimize_scalar puts at t = 0.3333333347
// ((0.42990142104410328, -0.13298408996665978), fixtures/refine_split_reference.py).
struct Dip {
  Carve2Scope sc;
  uint32_t A, B, M;
  explicit Dip(double scale = 1) {
    Carve2State& s = sc.s;
    Carve2Mesh* m = &s.mesh;
    Carve2Mesh_add_vertex(m, 0, 0, 0);
    Carve2Mesh_add_vertex(m, 0, scale, 0);
    A = Carve2Mesh_add_vertex(m, 0.19348525477745107 * scale, -0.89725328429808771 * scale, 0);
    B = Carve2Mesh_add_vertex(m, 0.902733750764666 * scale, 1.395554289603367 * scale, 0);
    M = Carve2Mesh_add_vertex(m, 0.1 * scale, 0.5 * scale, 0);
    Carve2Mesh_add_face(m, std::vector<uint32_t>{A, B, M}.data(), 3, 0, nullptr, 0, kCarve2Kept);
    s.selected_count = s.selected_capacity = 1;
    s.selected_lo = HeapArray<uint32_t>({0});
    s.selected_hi = HeapArray<uint32_t>({1});
    s.selected_chain = HeapArray<uint32_t>({0});
    s.vertex_offset = HeapArray<double>({0.5 * scale, 0.5 * scale});
    s.vertex_offset_count = 2;
    s.min_offset = s.max_offset = 0.5 * scale;
    s.diagonal = 3 * scale;
    s.segments = 2;
    EXPECT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
    EXPECT_TRUE(Carve2KeyMap_init(&s.selected_map, 4));
    const int32_t e[1] = {0};
    for (uint32_t v = 0; v < m->vertex_count; ++v) EXPECT_TRUE(Carve2_node_update(&s, v, 0, e, 1, -1));
  }
};

TEST(Carve2Refine, AnEdgeDippingTo0_9IsSplitAtTheMinimum) {
  Dip d;
  const double want[2] = {0.42990142104410328, -0.13298408996665978};
  ASSERT_EQ(Carve2_cut_pass(&d.sc.s), 1);
  const Carve2Mesh& m = d.sc.s.mesh;
  double best = 1e300;
  uint32_t split = kCarve2None;
  for (uint32_t v = 5; v < m.vertex_count; ++v) {
    const double dist = std::hypot(m.positions[3 * v] - want[0], m.positions[3 * v + 1] - want[1]);
    if (dist < best) {
      best = dist;
      split = v;
    }
  }
  EXPECT_LT(best, 1e-6);
  ASSERT_NE(split, kCarve2None);
  const uint32_t node = Carve2_node(&d.sc.s, split, 0, 0);
  ASSERT_NE(node, kCarve2None) << "the new vertex has a node for the sheet of its faces";
  EXPECT_NEAR(d.sc.s.nodes[node].best, 0.9, 1e-9);
}

TEST(Carve2Refine, EdgesShorterThanATenthOfTheOffsetAreNotSplit) {
  // The same shape at a scale where A-B (2.4 long) is below 0.1 x min_offset:
  // the offsets stay 0.5 while the geometry shrinks 100 times.
  Dip d(0.01);
  d.sc.s.min_offset = d.sc.s.max_offset = 0.5;
  ASSERT_EQ(Carve2_cut_pass(&d.sc.s), 1);
  const Carve2Mesh& m = d.sc.s.mesh;
  for (uint32_t v = 5; v < m.vertex_count; ++v) {
    const double* p = m.positions + 3 * v;
    EXPECT_GT(std::hypot(p[0] - 0.0042990142, p[1] + 0.0013298409), 1e-5) << "no split vertex " << v;
  }
}

// Edge A-B lies far outside S0-S1's band; its middle comes to 0.9 of the
// offset of a second selected edge S2-S3. Face F1 (A, B, C1) sees only
// S0-S1 (no dip); F2 (B, A, C2) also sees S2-S3 through C2's node. F1 is
// examined first: with F2 in the same sheet the edge is never looked at
// again, in any refinement pass; with F2 in another sheet it is split at
// the dip's bottom (5, 0).
TEST(Carve2Refine, AnEdgeIsExaminedOncePerPassAndSheet) {
  for (uint32_t sheet2 : {0u, 1u}) {
    Carve2Scope sc;
    Carve2State& s = sc.s;
    Carve2Fixture_add_vertices(&s.mesh,
                               {{0, 0, 0}, {0, 1, 0}, {5, -0.45f, 0}, {5, -2, 0}, {4, 0, 0}, {6, 0, 0}, {0.2f, 0.5f, 0}, {5, -1, 0}});
    const uint32_t A = 4, B = 5, C1 = 6, C2 = 7;
    Carve2Mesh_add_face(&s.mesh, std::vector<uint32_t>{A, B, C1}.data(), 3, 0, nullptr, 0, kCarve2Kept);
    Carve2Mesh_add_face(&s.mesh, std::vector<uint32_t>{B, A, C2}.data(), 3, 0, nullptr, sheet2, kCarve2Kept);
    s.selected_count = s.selected_capacity = 2;
    s.selected_lo = HeapArray<uint32_t>({0, 2});
    s.selected_hi = HeapArray<uint32_t>({1, 3});
    s.selected_chain = HeapArray<uint32_t>({0, 1});
    s.vertex_offset = HeapArray<double>({0.5, 0.5, 0.5, 0.5});
    s.vertex_offset_count = 4;
    s.min_offset = s.max_offset = 0.5;
    s.diagonal = 8;
    s.segments = 2;
    ASSERT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
    ASSERT_TRUE(Carve2KeyMap_init(&s.selected_map, 4));
    const int32_t e0[1] = {0}, e1[1] = {1};
    for (uint32_t sheet : {0u, sheet2}) {
      for (uint32_t v : {A, B, C1}) ASSERT_TRUE(Carve2_node_update(&s, v, sheet, e0, 1, -1));
      ASSERT_TRUE(Carve2_node_update(&s, C2, sheet, e1, 1, -1));
    }
    ASSERT_EQ(Carve2_cut_pass(&s), 1);
    uint32_t at_dip = 0;
    for (uint32_t v = 8; v < s.mesh.vertex_count; ++v)
      if (std::hypot(s.mesh.positions[3 * v] - 5, s.mesh.positions[3 * v + 1]) < 1e-6) ++at_dip;
    EXPECT_EQ(at_dip, sheet2 == 0 ? 0u : 1u) << "sheet of F2 " << sheet2;
  }
}

// Two selected edges of two chains meeting at the origin, S0-S1 up the y
// axis and S0-S2 along x, offset 0.5: their band borders x = 0.5 and
// y = 0.5 meet at (0.5, 0.5) inside the band triangle (A, B, C). The first
// row puts a kink vertex there; later rows (recut 1) never do.
TEST(Carve2Refine, AKinkWhereTwoChainsMeetOnTheFirstRowOnly) {
  for (int32_t recut : {0, 1}) {
    Carve2Scope sc;
    Carve2State& s = sc.s;
    Carve2Fixture_add_vertices(&s.mesh, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0.2f, 0.2f, 0}, {1.5f, 0.3f, 0}, {0.3f, 1.5f, 0}});
    Carve2Mesh_add_face(&s.mesh, std::vector<uint32_t>{3, 4, 5}.data(), 3, 0, nullptr, 0, kCarve2Kept);
    s.selected_count = s.selected_capacity = 2;
    s.selected_lo = HeapArray<uint32_t>({0, 0});
    s.selected_hi = HeapArray<uint32_t>({1, 2});
    s.selected_chain = HeapArray<uint32_t>({0, 1});
    s.vertex_offset = HeapArray<double>({0.5, 0.5, 0.5});
    s.vertex_offset_count = 3;
    s.min_offset = s.max_offset = 0.5;
    s.diagonal = 2;
    s.segments = 3;
    s.recut = recut;
    ASSERT_TRUE(Carve2KeyMap_init(&s.node_map, 64));
    ASSERT_TRUE(Carve2KeyMap_init(&s.selected_map, 4));
    const int32_t e[2] = {0, 1};
    for (uint32_t v = 3; v < 6; ++v) ASSERT_TRUE(Carve2_node_update(&s, v, 0, e, 2, -1));
    ASSERT_EQ(Carve2_cut_pass(&s), 1);
    uint32_t at_kink = 0;
    for (uint32_t v = 6; v < s.mesh.vertex_count; ++v)
      if (std::hypot(s.mesh.positions[3 * v] - 0.5, s.mesh.positions[3 * v + 1] - 0.5) < 1e-6) ++at_kink;
    EXPECT_EQ(at_kink, recut ? 0u : 1u) << "recut " << recut;
  }
}

}  // namespace
}  // namespace brim::test
