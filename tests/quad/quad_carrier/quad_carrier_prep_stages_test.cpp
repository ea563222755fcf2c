// The carrier preparation stages on small hand-built carriers: refinement,
// pruning, feature transfer and the non-manifold repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"
#include "support/shapes.h"

namespace brim {
namespace {

// Flags start at zero and are set by the tests afterwards. corner_flags[k] belongs to the
// half-edge from corner k to the next corner of its triangle, which is how all helpers below read
// it.
QuadCarrier Carrier(const std::vector<Vec3>& pts, const std::vector<uint32_t>& corners) {
  QuadCarrier c;
  for (const Vec3& p : pts) c.positions.insert(c.positions.end(), {p.x, p.y, p.z});
  c.corners = corners;
  c.corner_flags.assign(corners.size(), 0);
  c.vertex_flags.assign(pts.size(), 0);
  QuadCarrier_build_twins(c.corners, static_cast<uint32_t>(pts.size()), &c.twins);
  return c;
}

// Grid vertex (i, j) of an n x n unit grid.
uint32_t G(uint32_t n, uint32_t i, uint32_t j) { return j * (n + 1) + i; }

// Flags both half-edges of every edge along the vertex path.
void FlagPath(QuadCarrier* c, const std::vector<uint32_t>& path) {
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    bool found = false;
    // The scan goes on after a match because an inner edge has a second half-edge in the
    // neighbouring triangle. The key ignores direction, so one comparison finds both.
    for (uint32_t k = 0; k < c->corners.size(); ++k) {
      if (QuadCarrier_edge_key(c->corners[k], c->corners[QuadCarrier_next_corner(k)]) ==
          QuadCarrier_edge_key(path[i], path[i + 1]))
        c->corner_flags[k] = 1, found = true;
    }
    // Stops on a path step that is no mesh edge, such as a diagonal the grid does not have or the
    // same vertex twice in a row.
    ASSERT_TRUE(found) << path[i] << "-" << path[i + 1];
  }
}

// Lists the grid vertices from one end to the other, both included: (4, 4) to (6, 4) gives three
// vertices and so two edges. The run must be horizontal, vertical or at 45 degrees; any other pair
// steps past its end point and the loop does not stop there.
std::vector<uint32_t> Line(uint32_t n, uint32_t i0, uint32_t j0, uint32_t i1, uint32_t j1) {
  std::vector<uint32_t> out;
  // Each difference of two comparisons is -1, 0 or 1, so the unsigned coordinates are never
  // subtracted and lines may run downwards.
  const int di = (i1 > i0) - (i1 < i0), dj = (j1 > j0) - (j1 < j0);
  for (int i = static_cast<int>(i0), j = static_cast<int>(j0);; i += di, j += dj) {
    out.push_back(G(n, static_cast<uint32_t>(i), static_cast<uint32_t>(j)));
    if (i == static_cast<int>(i1) && j == static_cast<int>(j1)) break;
  }
  return out;
}

// The set of undirected keys counts an edge once, whether one or both of its half-edges carry the
// flag.
uint32_t FlaggedEdges(const QuadCarrier& c) {
  std::set<uint64_t> keys;
  for (uint32_t k = 0; k < c.corners.size(); ++k)
    if (c.corner_flags[k]) keys.insert(QuadCarrier_edge_key(c.corners[k], c.corners[QuadCarrier_next_corner(k)]));
  return static_cast<uint32_t>(keys.size());
}

// Each twin link must be mutual, and the twin must start at the vertex where half-edge k ends.
// Negative entries are open edges and are skipped.
void ExpectTwinsSymmetric(const QuadCarrier& c) {
  ASSERT_EQ(c.twins.size(), c.corners.size());
  for (uint32_t k = 0; k < c.corners.size(); ++k) {
    const int32_t t = c.twins[k];
    if (t < 0) continue;
    ASSERT_EQ(c.twins[static_cast<uint32_t>(t)], static_cast<int32_t>(k));
    EXPECT_EQ(c.corners[static_cast<uint32_t>(t)], c.corners[QuadCarrier_next_corner(k)]);
  }
}

// ------------------------------------------------------------ refinement

TEST(QuadCarrierRefine, EdgesOfLengthLStayAndTheDiagonalSplitsAtItsMidpoint) {
  // A unit square cut along 0-2. Its sides are exactly 1 long and must stay at a limit of 1, so
  // only edges strictly longer are split; the diagonal measures about 1.414.
  QuadCarrier c = Carrier({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  QuadBuilder_refine(&c, 1.0f);
  // Only the diagonal is longer than 1; its ends are on the open boundary.
  ASSERT_EQ(c.positions.size(), 15u);
  EXPECT_FLOAT_EQ(c.positions[12], 0.5f);
  EXPECT_FLOAT_EQ(c.positions[13], 0.5f);
  EXPECT_FLOAT_EQ(c.positions[14], 0.0f);
  EXPECT_EQ(QuadCarrier_triangle_count(&c), 4u);
  // Each of the four triangles uses vertex 4 once. Had the two sides of the diagonal made separate
  // midpoints, the square would be torn open along it.
  EXPECT_EQ(std::count(c.corners.begin(), c.corners.end(), 4u), 4) << "both triangles share the new vertex";
  ExpectTwinsSymmetric(c);

  QuadCarrier same = Carrier({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  const QuadCarrier before = same;
  // A limit of 1.5 lies above the diagonal's 1.414, so refinement has nothing to split and must
  // leave the arrays as they were.
  QuadBuilder_refine(&same, 1.5f);
  EXPECT_EQ(same.corners, before.corners);
  EXPECT_EQ(same.positions, before.positions);
}

TEST(QuadCarrierRefine, SmoothEdgesBendTowardsTheSurfaceOthersStayStraight) {
  // On an icosphere the angle-weighted normals are radial by symmetry, so
  // the bent midpoint has a closed form.
  const test::TriMesh m = test::TriMesh_icosphere(1, 1.0f);
  QuadCarrier c = Carrier(m.points, m.corners);
  const uint32_t a = c.corners[0], b = c.corners[1];
  const float pa[3] = {c.positions[3 * a], c.positions[3 * a + 1], c.positions[3 * a + 2]};
  const float pb[3] = {c.positions[3 * b], c.positions[3 * b + 1], c.positions[3 * b + 2]};
  const float e[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  const float len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  double want[3];
  {
    // On a sphere of radius 1 about the origin the radial normal at a vertex equals its position,
    // so the positions serve as normals.
    const double na[3] = {pa[0], pa[1], pa[2]}, nb[3] = {pb[0], pb[1], pb[2]};
    const double da = na[0] * e[0] + na[1] * e[1] + na[2] * e[2], db = nb[0] * e[0] + nb[1] * e[1] + nb[2] * e[2];
    // Straight midpoint plus a correction from the slope of the edge against each end normal. On
    // the unit sphere da is negative and db positive, so the correction points outward: for ends
    // 36 degrees apart the midpoint's radius grows from about 0.951 to 0.996.
    for (int k = 0; k < 3; ++k) want[k] = (pa[k] + pb[k]) / 2.0 - (da * na[k] - db * nb[k]) / 8.0;
  }
  const size_t nv = c.positions.size() / 3;
  // Longest edge first: all edges of this icosphere are within 20 %.
  QuadBuilder_refine(&c, 0.99f * len * 0.8f);
  bool seen = false;
  // Refinement appends its vertices behind the nv old ones, so the search starts there. The
  // tolerance covers the gap between float results and the double formula.
  for (size_t v = nv; v < c.positions.size() / 3; ++v) {
    const float* p = &c.positions[3 * v];
    if (std::fabs(p[0] - want[0]) < 1e-5 && std::fabs(p[1] - want[1]) < 1e-5 && std::fabs(p[2] - want[2]) < 1e-5) seen = true;
  }
  EXPECT_TRUE(seen) << "the bent midpoint of edge " << a << "-" << b;
  // The bend moves midpoints outward, towards the sphere.
  const double r = std::sqrt(want[0] * want[0] + want[1] * want[1] + want[2] * want[2]);
  const double plain = std::sqrt(0.25 * ((pa[0] + pb[0]) * (pa[0] + pb[0]) + (pa[1] + pb[1]) * (pa[1] + pb[1]) +
                                         (pa[2] + pb[2]) * (pa[2] + pb[2])));
  EXPECT_GT(r, plain);
  ExpectTwinsSymmetric(c);

  struct Case {
    const char* what;
    bool feature;
    float fold_degrees;  // normals differ by this much at the edge's ends
  } cases[] = {{"feature edge", true, 0.0f}, {"normals 90 degrees apart", false, 90.0f}};
  for (const Case& k : cases) {
    // A closed wedge: two flanks meeting along the edge (0, 1).
    const float t = k.fold_degrees * 3.14159265f / 180.0f;
    // Vertex 3 turns about the edge 0-1: at 0 degrees it lies at (1, -1, 0), at 90 degrees at (1,
    // 0, 1) up to rounding. The edge is 2 long and so exceeds the limit of 1.9 used below.
    QuadCarrier w = Carrier({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, -std::cos(t), std::sin(t)}},
                            {0, 1, 2, 1, 0, 3, 0, 2, 3, 1, 3, 2});
    if (k.feature) FlagPath(&w, {0, 1});
    QuadBuilder_refine(&w, 1.9f);
    bool exact = false;
    // A straight split of 0-1 gives exactly (1, 0, 0), so plain equality is enough; a bent
    // midpoint would miss it.
    for (size_t v = 4; v < w.positions.size() / 3; ++v)
      if (w.positions[3 * v] == 1.0f && w.positions[3 * v + 1] == 0.0f && w.positions[3 * v + 2] == 0.0f) exact = true;
    EXPECT_TRUE(exact) << k.what;
  }
}

// ------------------------------------------------------------ pruning

TEST(QuadCarrierPrune, Table) {
  // Grid cells have side 1, so the number of straight edges in a path is also its length, to be
  // compared with the spacing L.
  const uint32_t n = 12;
  const test::TriMesh grid = test::TriMesh_grid(n, n, 1.0f);
  struct Case {
    const char* what;
    std::vector<std::vector<uint32_t>> paths;
    float spacing;
    // Number of flagged edges that go, not of chains.
    uint32_t removed;
  };
  // Open pieces go when shorter than L: length 1 goes at L = 1.5, length 2 stays at L = 2. Loops
  // are measured against 3 L: the 2 x 1 loop has length 6 and goes at L = 6 / 2.9 but stays at L =
  // 2. Pieces on the open boundary, and pieces held by three-line corners at both ends, stay even
  // when short.
  const Case cases[] = {
      {"single short edge", {Line(n, 4, 4, 5, 4)}, 1.5f, 1},
      {"dangling piece of exactly L", {Line(n, 4, 4, 6, 4)}, 2.0f, 0},
      {"loop of 2.9 L", {Line(n, 3, 3, 5, 3), Line(n, 5, 3, 5, 4), Line(n, 5, 4, 3, 4), Line(n, 3, 4, 3, 3)}, 6.0f / 2.9f, 6},
      {"loop of 3 L", {Line(n, 3, 3, 5, 3), Line(n, 5, 3, 5, 4), Line(n, 5, 4, 3, 4), Line(n, 3, 4, 3, 3)}, 2.0f, 0},
      {"short piece on the open boundary", {Line(n, 0, 4, 0, 5)}, 3.0f, 0},
      {"bar between two three-line corners",
       {Line(n, 2, 2, 2, 8), Line(n, 6, 2, 6, 8), Line(n, 2, 2, 6, 2), Line(n, 2, 8, 6, 8), Line(n, 2, 5, 3, 5),
        Line(n, 3, 5, 6, 5)},
       5.0f, 0},
      {"stub into a three-line corner", {Line(n, 5, 5, 5, 9), Line(n, 5, 5, 9, 5), Line(n, 5, 5, 4, 5)}, 2.0f, 1},
      // The stubs at J = (4, 5) go first; the piece J-K then dangles and
      // goes in the second pass.
      {"second pass",
       {Line(n, 5, 5, 5, 8), Line(n, 5, 5, 8, 5), Line(n, 5, 5, 4, 5), Line(n, 4, 5, 4, 6), Line(n, 4, 5, 4, 4)},
       2.0f, 3},
  };
  for (const Case& k : cases) {
    QuadCarrier c = Carrier(grid.points, grid.corners);
    for (const auto& p : k.paths) FlagPath(&c, p);
    const uint32_t before = FlaggedEdges(c);
    const std::vector<uint32_t> corners = c.corners;
    const std::vector<float> positions = c.positions;
    // The returned count must agree with the loss seen in the flags, which the next line checks on
    // its own.
    EXPECT_EQ(QuadBuilder_prune_features(&c, k.spacing), k.removed) << k.what;
    EXPECT_EQ(FlaggedEdges(c), before - k.removed) << k.what;
    // Both halves of an edge must be cleared together; a flag left on one side would make later
    // stages see different features from the two triangles.
    for (uint32_t i = 0; i < c.corners.size(); ++i) {
      if (c.twins[i] < 0) continue;
      EXPECT_EQ(c.corner_flags[i], c.corner_flags[static_cast<uint32_t>(c.twins[i])]) << k.what;
    }
    // Pruning may change flags only, never the mesh itself.
    EXPECT_EQ(c.corners, corners);
    EXPECT_EQ(c.positions, positions);
  }
}

// ------------------------------------------------------------ transfer

TEST(QuadCarrierTransfer, ChainsLinkTheirSurvivingVertices) {
  const uint32_t n = 10;
  const test::TriMesh grid = test::TriMesh_grid(n, n, 1.0f);
  const uint32_t nv = static_cast<uint32_t>(grid.points.size());
  auto key = [](uint32_t a, uint32_t b) { return QuadCarrier_edge_key(a, b); };
  {
    // A crease between two corners, its inside gone but for one vertex.
    QuadCarrier c = Carrier(grid.points, grid.corners);
    // Eight edges from (1, 5) to (9, 5). With only the two ends in use they shrink to a single
    // link.
    FlagPath(&c, Line(n, 1, 5, 9, 5));
    c.vertex_flags[G(n, 1, 5)] = c.vertex_flags[G(n, 9, 5)] = 2;
    std::vector<uint8_t> used(nv, 0);
    used[G(n, 1, 5)] = used[G(n, 9, 5)] = 1;
    std::vector<uint64_t> out;
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    EXPECT_EQ(out, (std::vector<uint64_t>{key(G(n, 1, 5), G(n, 9, 5))}));
    used[G(n, 4, 5)] = 1;
    // `out` still holds the previous result here, so the comparison also requires each call to
    // replace the list rather than append to it.
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    std::vector<uint64_t> want{key(G(n, 1, 5), G(n, 4, 5)), key(G(n, 4, 5), G(n, 9, 5))};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(out, want);
    // Ends removed: no link reaches past the last used vertex.
    used.assign(nv, 0);
    used[G(n, 3, 5)] = used[G(n, 6, 5)] = 1;
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    EXPECT_EQ(out, (std::vector<uint64_t>{key(G(n, 3, 5), G(n, 6, 5))}));
  }
  {
    // A closed loop without corners: a ring among its used vertices.
    QuadCarrier c = Carrier(grid.points, grid.corners);
    // Each further side starts one vertex past the end of the one before, because a repeated
    // vertex would make a step that is no edge. The last side runs back to (2, 2) and so closes
    // the loop.
    std::vector<uint32_t> loop = Line(n, 2, 2, 6, 2);
    for (uint32_t v : Line(n, 6, 3, 6, 6)) loop.push_back(v);
    for (uint32_t v : Line(n, 5, 6, 2, 6)) loop.push_back(v);
    for (uint32_t v : Line(n, 2, 5, 2, 2)) loop.push_back(v);
    FlagPath(&c, loop);
    std::vector<uint8_t> used(nv, 0);
    // One vertex on the bottom, right and left side, named in the order the loop meets them, so
    // the ring must consist of a-b, b-d and d-a.
    const uint32_t a = G(n, 4, 2), b = G(n, 6, 5), d = G(n, 2, 4);
    used[a] = used[b] = used[d] = 1;
    std::vector<uint64_t> out;
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    std::vector<uint64_t> want{key(a, b), key(b, d), key(d, a)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(out, want);
    used.assign(nv, 0);
    // Going round the loop from its one used vertex leads back to the same vertex, and such a link
    // from a vertex to itself must not be written.
    used[b] = 1;
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    EXPECT_TRUE(out.empty()) << "a loop with one used vertex links nothing";
  }
  {
    // Only the flag of an edge's lower-indexed half-edge counts.
    QuadCarrier c = Carrier(grid.points, grid.corners);
    // An inner grid edge has two half-edges. The scan below finds the smaller and the larger of
    // their indices, so each can be flagged alone.
    const uint32_t u = G(n, 4, 4), v = G(n, 5, 4);
    uint32_t lower = 0xFFFFFFFFu, upper = 0;
    for (uint32_t k = 0; k < c.corners.size(); ++k)
      if (key(c.corners[k], c.corners[QuadCarrier_next_corner(k)]) == key(u, v)) lower = std::min(lower, k), upper = std::max(upper, k);
    ASSERT_NE(lower, upper);
    c.corner_flags[upper] = 1;
    // With every vertex in use, the empty result can only come from the missing flag on the lower
    // half-edge.
    std::vector<uint8_t> used(nv, 1);
    std::vector<uint64_t> out;
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    EXPECT_TRUE(out.empty());
    c.corner_flags[lower] = 1;
    c.corner_flags[upper] = 0;
    QuadBuilder_transfer_feature_edges(&c, used.data(), &out);
    EXPECT_EQ(out, (std::vector<uint64_t>{key(u, v)}));
  }
}

// ------------------------------------------------------------ non-manifold

// n fins on the edge (0, 1) along x, the k-th third vertex at angle
// 2 pi k / n, winding alternating when `alternate`.
QuadCarrier Fins(uint32_t n, bool alternate) {
  std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}};
  std::vector<uint32_t> corners;
  for (uint32_t k = 0; k < n; ++k) {
    const float a = 6.2831853f * k / n;
    pts.push_back({0.5f, std::cos(a), std::sin(a)});
    // Alternating fins run 0-1 for even k and 1-0 for odd k, so neighbours around the edge oppose
    // each other. Otherwise the first half runs 0-1 and the rest 1-0: for n = 4 the counts are two
    // and two as well, but fins of equal direction sit side by side.
    const bool same = alternate ? k % 2 == 0 : k < n / 2;
    if (same) corners.insert(corners.end(), {0, 1, k + 2});
    else corners.insert(corners.end(), {1, 0, k + 2});
  }
  return Carrier(pts, corners);
}

// Edges with more than two half-edges; vertices whose corners fall into
// several fans (by brute force over the twins).
void Census(const QuadCarrier& c, uint32_t* nonmanifold_edges, uint32_t* multi_fan_vertices) {
  std::map<uint64_t, int> count;
  for (uint32_t k = 0; k < c.corners.size(); ++k) ++count[QuadCarrier_edge_key(c.corners[k], c.corners[QuadCarrier_next_corner(k)])];
  *nonmanifold_edges = 0;
  // Adds 1 for each edge used by three or more half-edges; two is the normal inner edge, one an
  // open edge.
  for (const auto& [key, n] : count) *nonmanifold_edges += n > 2;
  const uint32_t nc = static_cast<uint32_t>(c.corners.size());
  // Every corner starts as its own fan and takes the smaller label of each neighbour until nothing
  // changes. Labels only go down, so the loop ends.
  std::vector<uint32_t> fan(nc);
  for (uint32_t k = 0; k < nc; ++k) fan[k] = k;
  for (bool changed = true; changed;) {
    changed = false;
    for (uint32_t k = 0; k < nc; ++k) {
      // Two steps on from k is the corner before it, whose half-edge runs into the vertex of k.
      // Its twin starts at that vertex, so corner t belongs to the same vertex in the neighbouring
      // triangle, and both are in one fan.
      const int32_t t = c.twins[QuadCarrier_next_corner(QuadCarrier_next_corner(k))];
      if (t < 0) continue;
      const uint32_t m = std::min(fan[k], fan[static_cast<uint32_t>(t)]);
      if (fan[k] != m || fan[static_cast<uint32_t>(t)] != m) fan[k] = fan[static_cast<uint32_t>(t)] = m, changed = true;
    }
  }
  std::map<uint32_t, std::set<uint32_t>> fans;
  // Collects the distinct labels at each vertex; more than one means that its triangles meet there
  // without being joined through edges.
  for (uint32_t k = 0; k < nc; ++k) fans[c.corners[k]].insert(fan[k]);
  *multi_fan_vertices = 0;
  for (const auto& [v, f] : fans) *multi_fan_vertices += f.size() > 1;
}

TEST(QuadCarrierRepair, AlternatingFinsUnzipOthersStay) {
  struct Case {
    uint32_t fins;
    bool alternate;
    uint32_t midpoints;  // new midpoint vertices
  } cases[] = {{4, true, 1}, {6, true, 2}, {3, true, 0}, {5, true, 0}, {4, false, 0}};
  // An even, alternating set of n fins is taken apart with n / 2 - 1 midpoints. Odd counts, and
  // fins of equal direction side by side, must come back unchanged.
  for (const Case& k : cases) {
    QuadCarrier c = Fins(k.fins, k.alternate);
    const QuadCarrier before = c;
    QuadBuilder_repair_nonmanifold(&c);
    if (k.midpoints == 0) {
      EXPECT_EQ(c.corners, before.corners) << k.fins;
      EXPECT_EQ(c.positions, before.positions) << k.fins;
      continue;
    }
    // Each midpoint cuts two triangles in two and so adds two: six fins with two midpoints give 6
    // + 2 * 2 = 10.
    EXPECT_EQ(QuadCarrier_triangle_count(&c), k.fins + 2 * k.midpoints) << k.fins;
    uint32_t mids = 0;
    // The input has 2 + fins vertices, so only added ones are looked at. Halfway between (0, 0, 0)
    // and (1, 0, 0) is exact in floats, and added vertices anywhere else are not counted.
    for (size_t v = 2 + k.fins; v < c.positions.size() / 3; ++v)
      mids += c.positions[3 * v] == 0.5f && c.positions[3 * v + 1] == 0.0f && c.positions[3 * v + 2] == 0.0f;
    EXPECT_EQ(mids, k.midpoints) << k.fins;
    uint32_t bad_edges = 0, bad_vertices = 0;
    // After the repair no edge may have more than two half-edges, and no vertex may hold together
    // fans that are otherwise separate.
    Census(c, &bad_edges, &bad_vertices);
    EXPECT_EQ(bad_edges, 0u) << k.fins;
    EXPECT_EQ(bad_vertices, 0u) << k.fins;
    ExpectTwinsSymmetric(c);
    // The fan holding corner 0 keeps vertex 0.
    EXPECT_EQ(c.corners[0], 0u);
  }
}

TEST(QuadCarrierRepair, SplitTriangleKeepsFlagsWithTheirEdges) {
  QuadCarrier c = Carrier({{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 0}}, {0, 1, 2});
  // Three different values show where each flag goes: 1 on the edge 0-1, 2 on 1-2 and 3 on 2-0.
  c.corner_flags = {1, 2, 3};
  QuadBuilder_split_triangle_at(&c, 0, 3);
  // The first half takes the old triangle's place and the second is appended, both wound as
  // before.
  EXPECT_EQ(c.corners, (std::vector<uint32_t>{0, 3, 2, 3, 1, 2}));
  // Both parts of the split edge, 0-3 and 3-1, inherit its flag 1, and the outer edges keep 2 and
  // 3. The new inner edge 3-2 gets 0 on both sides, since it was no feature.
  EXPECT_EQ(c.corner_flags, (std::vector<uint8_t>{1, 0, 3, 1, 2, 0}));
}

}  // namespace
}  // namespace brim
