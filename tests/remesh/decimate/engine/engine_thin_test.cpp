// Thin-part detection: which meshes keep a hierarchy and which vertices
// are flagged, against a brute-force probe over every triangle pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "remesh/decimate/decimate_thin_parts.h"
#include "remesh/decimate/engine/engine_fixtures.h"

namespace brim {
namespace {

using test::Loaded;
using test::TriMesh;


// Every pair (T, U) that the probe's hit rule accepts, without a tree.
std::vector<uint8_t> Brute_force_thin(const DecimateState* s) {
  // Flags are kept per vertex, so one accepted pair marks all six corners involved, whichever of
  // the two triangles did the probing.
  std::vector<uint8_t> thin(s->vertex_count, 0);
  const double r = 0.01 * s->diagonal;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const DecimateTriangle& T = s->triangles[t];
    if (!T.alive) continue;
    double c[3], n[3], len = 0;
    for (int k = 0; k < 3; ++k) {
      // The probe starts at the centroid of T and runs along its normal, both ways.
      c[k] = (s->vertices[T.v[0]].position[k] + s->vertices[T.v[1]].position[k] + s->vertices[T.v[2]].position[k]) / 3;
      len += double{T.area_vector[k]} * T.area_vector[k];
    }
    // A triangle without area gets a zero normal; dn is then 0 and the facing test below rejects
    // every partner.
    for (int k = 0; k < 3; ++k) n[k] = len > 0 ? T.area_vector[k] / std::sqrt(len) : 0;
    for (uint64_t u = 0; u < s->triangle_count; ++u) {
      const DecimateTriangle& U = s->triangles[u];
      if (u == t || !U.alive) continue;
      bool shared = false;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) shared |= T.v[i] == U.v[j];
      // Neighbours that share a vertex index always touch, so closeness says nothing about them.
      if (shared) continue;
      const double* p0 = s->vertices[U.v[0]].position;
      const double* p1 = s->vertices[U.v[1]].position;
      const double* p2 = s->vertices[U.v[2]].position;
      double e1[3], e2[3], N[3], w[3];
      for (int k = 0; k < 3; ++k) e1[k] = p1[k] - p0[k], e2[k] = p2[k] - p0[k], w[k] = c[k] - p0[k];
      N[0] = e1[1] * e2[2] - e1[2] * e2[1];
      N[1] = e1[2] * e2[0] - e1[0] * e2[2];
      N[2] = e1[0] * e2[1] - e1[1] * e2[0];
      const double nn = N[0] * N[0] + N[1] * N[1] + N[2] * N[2];
      const double dn = n[0] * N[0] + n[1] * N[1] + n[2] * N[2];
      // Accepts only normals more than about 104 degrees apart, whose cosine is below -0.25.
      // Written as a negated comparison, it also drops a U without area, where both sides are 0,
      // and NaN. Past this line dn and nn are nonzero, so the divisions below are defined.
      if (!(dn < -0.25 * std::sqrt(nn))) continue;
      // Solves (w + sd * n) . N = 0 for the distance along n to the plane of U. With T at z = 0
      // facing up and U at z = 0.005 facing down with N = (0, 0, -1), w . N is 0.005 and dn is -1,
      // so sd is 0.005.
      const double sd = -(w[0] * N[0] + w[1] * N[1] + w[2] * N[2]) / dn;
      // The upper bound is the reach of 1 % of the diagonal, on either side of T. The lower one
      // drops sheets that coincide.
      if (std::fabs(sd) > r || std::fabs(sd) < 1e-10 * s->diagonal) continue;
      double x[3];
      for (int k = 0; k < 3; ++k) x[k] = w[k] + sd * n[k];
      // Barycentric weights of x in U by least squares on the plane.
      const double d00 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
      const double d01 = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
      const double d11 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
      const double d20 = x[0] * e1[0] + x[1] * e1[1] + x[2] * e1[2];
      const double d21 = x[0] * e2[0] + x[1] * e2[1] + x[2] * e2[2];
      // Equals the squared length of N, which the facing test has already shown to be nonzero.
      const double den = d00 * d11 - d01 * d01;
      const double gamma = (d00 * d21 - d01 * d20) / den, beta = (d11 * d20 - d01 * d21) / den;
      // beta weighs p1 and gamma p2; the small slack lets a hit exactly on an edge or corner
      // count.
      if (beta < -1e-8 || gamma < -1e-8 || beta + gamma > 1.00000001) continue;
      for (int k = 0; k < 3; ++k) thin[T.v[k]] = thin[U.v[k]] = 1;
    }
  }
  return thin;
}

std::vector<uint8_t> Flags(const DecimateState* s) {
  std::vector<uint8_t> f(s->vertex_count);
  for (uint64_t v = 0; v < s->vertex_count; ++v) f[v] = (s->vertices[v].flags & kDecimateThin) != 0;
  return f;
}

TEST(SimplifyEngineThin, ClosedBoxWiderThanReachKeepsNoHierarchy) {
  Loaded l(test::TriMesh_cube());
  ASSERT_TRUE(l.t->ok);
  // The return value reports success, not a finding. Opposite sides of a cube are 58 % of its
  // diagonal apart, far beyond the 1 % reach, so no hierarchy is kept.
  EXPECT_EQ(Decimate_detect_thin_parts(l.s()), 1);
  EXPECT_EQ(l.s()->thin_bvh, nullptr);
  EXPECT_EQ(test::Thin_count(l.s()), 0u);
}

TEST(SimplifyEngineThin, UnconnectedFacingSheetsAreFlaggedWholeByComponent) {
  // Two facing sheets 0.5 % of the diagonal apart and a third far away;
  // only the probing patch meets its partner, yet both whole sheets are
  // flagged because no regions exist.
  TriMesh m = test::Facing_sheets(12, 12, 0.005f * 1.4142f);
  // At z = 0.6 this sheet stretches the diagonal to about 1.54 and the reach to 0.015, which still
  // covers the gap of 0.007 between the other two.
  TriMesh far = test::Sheet(4, 4, 1.0f, false, [](float, float) { return 0.6f; });
  m.append(far);
  Loaded l(m);
  ASSERT_TRUE(l.t->ok);
  DecimateState* s = l.s();
  ASSERT_EQ(Decimate_detect_thin_parts(s), 1);
  ASSERT_NE(s->thin_bvh, nullptr);
  // Twelve cells a side make 13 by 13 points, so the two facing sheets have 338.
  const uint64_t sheet_points = 2 * 13 * 13;
  for (uint64_t v = 0; v < s->vertex_count; ++v) {
    const bool on_far = s->vertices[v].position[2] > 0.5;
    EXPECT_EQ((s->vertices[v].flags & kDecimateThin) != 0, !on_far) << v;
  }
  EXPECT_EQ(test::Thin_count(s), sheet_points);
  EXPECT_NE(s->thin_bvh->wide_nodes, nullptr);
}

TEST(SimplifyEngineThin, WithRegionsTheProbeFlagsWhatBruteForceFinds) {
  // A small patch of the upper sheet dips to within reach; with regions
  // present no component mode runs, so only probing pairs are flagged.
  TriMesh m = test::Sheet(16, 16, 1.0f, false, [](float, float) { return 0.0f; });
  m.append(test::Sheet(16, 16, 1.0f, true, [](float x, float y) {
    const float d = (x - 0.4f) * (x - 0.4f) + (y - 0.6f) * (y - 0.6f);
    // The dip has a radius of about 0.17. The diagonal is near 1.42 and the reach 0.014, so 0.006
    // is within it and 0.1 is not.
    return d < 0.03f ? 0.006f : 0.1f;
  }));
  Loaded l(m, 0.5f, false);
  ASSERT_TRUE(l.t->ok);
  DecimateState* s = l.s();
  // The zeroed entries are enough here: the array's presence is what turns the component mode off.
  if (!s->region_ids) s->region_ids = static_cast<uint32_t*>(Heap_calloc_array(3 * s->vertex_count, sizeof(uint32_t)));
  ASSERT_NE(s->region_ids, nullptr);
  const std::vector<uint8_t> expect = Brute_force_thin(s);
  uint64_t expected = 0;
  for (uint8_t b : expect) expected += b;
  ASSERT_GT(expected, 0u);
  // Together with the check above, this rules out that flagging nothing or flagging everything
  // could pass.
  ASSERT_LT(expected, s->vertex_count / 2);
  ASSERT_EQ(Decimate_detect_thin_parts(s), 1);
  EXPECT_EQ(Flags(s), expect);
}

TEST(SimplifyEngineThin, ParallelProbeMatchesBruteForceWorkerCount) {
  // Needle sheets (strips 40 x 2) facing each other 0.5 % apart, both
  // wavy, with regions present: the pool's probe.
  auto wave = [](float x, float y) { return 0.01f * std::sin(9.0f * x + 3.0f * y); };
  TriMesh m = test::Sheet(60, 3, 1.0f, false, wave);
  // Both sheets follow the same wave, so the gap stays 0.007 throughout, while the different strip
  // counts keep the triangles from lining up one to one.
  m.append(test::Sheet(45, 4, 1.0f, true, [&](float x, float y) { return wave(x, y) + 0.007f; }));
  Loaded l(m, 0.5f, false);
  ASSERT_TRUE(l.t->ok);
  DecimateState* s = l.s();
  const std::vector<uint8_t> expect = Brute_force_thin(s);
  uint64_t counter = 0;
  // The record needs the tree; build it with probing switched off by
  // region presence, then clear and probe again on the pool.
  if (!s->region_ids) s->region_ids = static_cast<uint32_t*>(Heap_calloc_array(3 * s->vertex_count, sizeof(uint32_t)));
  ASSERT_EQ(Decimate_detect_thin_parts(s), 1);
  ASSERT_NE(s->thin_bvh, nullptr);
  EXPECT_EQ(Flags(s), expect);
  // Clears only the thin bit, so flags left by the first pass cannot stand in for what the pool's
  // probe finds.
  for (uint64_t v = 0; v < s->vertex_count; ++v) s->vertices[v].flags &= static_cast<uint8_t>(~kDecimateThin);
  ASSERT_EQ(ThinParts_probe_parallel(s, 0.01 * s->diagonal, 1e-6 * s->diagonal, &counter), 1);
  EXPECT_EQ(Flags(s), expect);
  uint64_t n = 0;
  for (uint8_t b : expect) n += b;
  EXPECT_GT(n, 0u);
  // The counter reports flagged vertices, not the triangle pairs that hit.
  EXPECT_EQ(counter, n);
}

struct NotThinCase {
  const char* name;
  TriMesh mesh;
};

TriMesh Fold(bool shared) {
  // Two triangles meeting at a point, the second bent back over the first
  // 0.4 % above it: facing, close, but joined at a vertex.
  TriMesh m;
  m.add_point(Vec3{0, 0, 0});
  m.add_point(Vec3{1, 0, 0});
  m.add_point(Vec3{0, 1, 0});
  // Sharing reuses index 0. Otherwise a new point goes in beside it, 0.004 higher, which leaves
  // the shape almost the same but takes away the common index.
  const uint32_t apex = shared ? 0 : m.add_point(Vec3{-0.001f, -0.001f, 0.004f});
  const uint32_t b = m.add_point(Vec3{0.1f, 1, 0.004f});
  const uint32_t c = m.add_point(Vec3{1, 0.1f, 0.004f});
  m.add_triangle(0, 1, 2);
  // Seen from above this one runs clockwise and the first counter-clockwise, so their normals
  // oppose each other as the facing test requires.
  m.add_triangle(apex, b, c);
  return m;
}

TEST(SimplifyEngineThin, CoincidentSheetsAndSharedVertexFoldsAreNotThin) {
  const NotThinCase cases[] = {
      {"coincident", test::Facing_sheets(6, 6, 1e-11f)},
      {"fold at a shared vertex", Fold(true)},
  };
  for (const NotThinCase& c : cases) {
    Loaded l(c.mesh);
    ASSERT_TRUE(l.t->ok) << c.name;
    EXPECT_EQ(Decimate_detect_thin_parts(l.s()), 1) << c.name;
    EXPECT_EQ(l.s()->thin_bvh, nullptr) << c.name;
    EXPECT_EQ(test::Thin_count(l.s()), 0u) << c.name;
  }
  // The same fold with its apex split off is thin: the shared vertex alone
  // kept the pair apart.
  Loaded split(Fold(false));
  ASSERT_TRUE(split.t->ok);
  EXPECT_EQ(Decimate_detect_thin_parts(split.s()), 1);
  // The gap of about 0.004 is well within the reach of 0.014.
  EXPECT_NE(split.s()->thin_bvh, nullptr);
}

TEST(SimplifyEngineThin, SingleLeafHierarchyKeepsBinaryNodesOnly) {
  Loaded l(test::Facing_sheets(1, 1, 0.005f));
  ASSERT_TRUE(l.t->ok);
  ASSERT_EQ(Decimate_detect_thin_parts(l.s()), 1);
  const ThinBvh* h = l.s()->thin_bvh;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->node_count, 1u);
  // A negative first marks a leaf, and second is then its triangle count: two sheets of one cell,
  // split in two, make 4. With the root itself a leaf there is nothing to gather into wide nodes.
  EXPECT_LT(h->nodes[0].first, 0);
  EXPECT_EQ(h->nodes[0].second, 4u);
  EXPECT_EQ(h->wide_nodes, nullptr);
  EXPECT_EQ(h->wide_slot, nullptr);
  EXPECT_EQ(h->stack_bound, 16u);
}

TEST(SimplifyEngineThin, HierarchyCoversEveryLiveTriangleOnce) {
  Loaded l(test::Facing_sheets(20, 20, 0.005f));
  ASSERT_TRUE(l.t->ok);
  DecimateState* s = l.s();
  ASSERT_EQ(Decimate_detect_thin_parts(s), 1);
  const ThinBvh* h = s->thin_bvh;
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->order.count, s->live_count);
  std::vector<int> seen(s->triangle_count, 0);
  for (uint32_t k = 0; k < h->node_count; ++k) {
    const ThinBvhNode& n = h->nodes[k];
    // In an inner node first and second are both child indices, and each child must point back to
    // this node.
    if (n.first >= 0) {
      EXPECT_EQ(h->parents[n.first], static_cast<int32_t>(k));
      EXPECT_EQ(h->parents[n.second], static_cast<int32_t>(k));
      continue;
    }
    // The top bit only marks the leaf; the other 31 give its first position in order, so
    // 0x80000004 starts at position 4.
    const uint32_t first = static_cast<uint32_t>(n.first) & 0x7FFFFFFFu;
    for (uint32_t i = 0; i < n.second; ++i) {
      const uint32_t t = static_cast<uint32_t>(h->order.data[first + i]);
      if (i) EXPECT_LT(static_cast<uint32_t>(h->order.data[first + i - 1]), t);  // ascending in a leaf
      ++seen[t];
      // slot_of_triangle and leaf_of_triangle are the way back from a triangle to its place, so
      // they have to agree with order exactly.
      EXPECT_EQ(h->slot_of_triangle[t], first + i);
      EXPECT_EQ(h->leaf_of_triangle[t], k);
      for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 3; ++a) {
          // Bounds are floats, three minima followed by three maxima, so the double position is
          // rounded to float before the comparison.
          const float x = static_cast<float>(s->vertices[s->triangles[t].v[j]].position[a]);
          EXPECT_LE(n.bounds[a], x);
          EXPECT_GE(n.bounds[a + 3], x);
        }
    }
  }
  // A live triangle in two leaves, or in none, fails here, and so does a dead one still listed.
  for (uint64_t t = 0; t < s->triangle_count; ++t) EXPECT_EQ(seen[t], s->triangles[t].alive ? 1 : 0);
  // Every wide lane's word names what its binary node holds.
  for (uint32_t k = 1; k < h->node_count; ++k) {
    const uint32_t ws = h->wide_slot[k];
    // A binary node without a lane was passed over when its descendants were gathered into a wide
    // node.
    if (ws == kDecimateNone) continue;
    // The slot packs the wide node and the lane as 8 * node + lane, so 19 is lane 3 of node 2.
    const ThinBvhWideNode& w = h->wide_nodes[ws / 8];
    const uint32_t word = w.child[ws % 8], lane = ws % 8;
    EXPECT_LT(lane, w.child_count);
    EXPECT_EQ(w.min_x[lane], h->nodes[k].bounds[0]);
    EXPECT_EQ(w.max_z[lane], h->nodes[k].bounds[5]);
    // A range word carries the leaf itself: the start in the low 27 bits and the count in the
    // three above. A leaf of 3 triangles starting at 40 has 40 + (3 << 27) below its flag bits.
    if (word & kThinWideRange && word & kThinWideLeaf) {
      EXPECT_EQ(word & 0x07FFFFFFu, static_cast<uint32_t>(h->nodes[k].first) & 0x7FFFFFFFu);
      EXPECT_EQ((word >> 27) & 7u, h->nodes[k].second);
    } else if (word & kThinWideLeaf) {
      // A leaf word without the range flag names the binary node, where the start and count are
      // then read.
      EXPECT_EQ(word & 0x7FFFFFFFu, k);
    } else {
      EXPECT_LT(word, h->wide_count);
    }
  }
}

TEST(SimplifyEngineThin, HierarchyBytesDoNotDependOnTheWorkerCount) {
  // 90,000 triangles: the build runs its parallel phase; the copy must
  // come out the same under the serial switch.
  TriMesh m = test::Facing_sheets(150, 150, 0.005f);
  auto snapshot = [&](bool serial) {
    // The switch covers both the loading and the detection, and is restored before the result is
    // read.
    const int32_t was = Parallel_set_serial(serial ? 1 : 0);
    Loaded l(m);
    EXPECT_TRUE(l.t->ok);
    EXPECT_EQ(Decimate_detect_thin_parts(l.s()), 1);
    Parallel_set_serial(was);
    const ThinBvh* h = l.s()->thin_bvh;
    std::string bytes;
    // A missing hierarchy gives an empty string, which the assertion on the serial snapshot turns
    // into a failure instead of a match of two empties.
    if (!h) return bytes;
    bytes.append(reinterpret_cast<const char*>(h->nodes), h->node_count * sizeof(ThinBvhNode));
    bytes.append(reinterpret_cast<const char*>(h->order.data), h->order.count * 4);
    // 24 bytes per position in order: a box of six floats.
    bytes.append(reinterpret_cast<const char*>(h->boxes), h->order.count * 24);
    bytes.append(reinterpret_cast<const char*>(h->wide_nodes), h->wide_count * sizeof(ThinBvhWideNode));
    bytes.append(reinterpret_cast<const char*>(h->wide_slot), h->node_count * 4);
    for (uint64_t v = 0; v < l.s()->vertex_count; ++v) bytes.push_back(static_cast<char>(l.s()->vertices[v].flags));
    return bytes;
  };
  const std::string serial = snapshot(true);
  ASSERT_FALSE(serial.empty());
  EXPECT_TRUE(serial == snapshot(false));
}

TEST(SimplifyEngineThin, StatsLineOncePerCallWithTheSwitch) {
  Loaded l(test::Facing_sheets(4, 4, 0.005f));
  ASSERT_TRUE(l.t->ok);
  ASSERT_EQ(Decimate_detect_thin_parts(l.s()), 1);
  auto lines = [&] {
    testing::internal::CaptureStderr();
    ThinParts_probe(l.s());
    const std::string out = testing::internal::GetCapturedStderr();
    size_t n = 0;
    // The search begins at the full line start but goes on with the bare tag, so a second tagged
    // line of another form would also be counted.
    for (size_t at = out.find("DECIMATE_THIN faces "); at != std::string::npos; at = out.find("DECIMATE_THIN", at + 1)) ++n;
    return n;
  };
  // The variable may come in from the surrounding environment, so it is removed before the silent
  // case is checked.
  unsetenv("BRIM_DECIMATE_THIN_STATS");
  EXPECT_EQ(lines(), 0u);
  setenv("BRIM_DECIMATE_THIN_STATS", "", 1);
  EXPECT_EQ(lines(), 1u);
  // The repeat shows that the line comes with each call and not once per process.
  EXPECT_EQ(lines(), 1u);
  // Also leaves the variable unset for tests that run later in the same process.
  unsetenv("BRIM_DECIMATE_THIN_STATS");
  EXPECT_EQ(lines(), 0u);
}

}  // namespace
}  // namespace brim
