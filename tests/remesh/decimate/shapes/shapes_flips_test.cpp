// Edge flips: which diagonals of a triangle pair may turn (orientation,
// duplicates, flags, regions, primitives, coplanarity, uv layout, touched
// slots), the valence rule, and the screened walk against the plain one.
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_flips.h"
#include "remesh/decimate/shapes/shapes_fixtures.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::Mesh;
using test::P3;
using test::TriMesh;

constexpr double kPi = 3.14159265358979323846;

// The pair A = (f, g, h), B = (g, f, l) over the diagonal f-g, with l
// turned out of A's plane by `degrees` about that diagonal. The flipped
// pair (h, l, g), (l, h, f) is much better shaped than the wide originals.
struct PairOptions {
  double degrees = 0.0;
  bool same_winding = false;           // B runs f -> g like A
  std::vector<P3> extra_points;        // numbered from 4
  std::vector<uint32_t> extra_corners;  // f 0, g 1, h 2, l 3
};

TriMesh Pair_mesh(const PairOptions& o) {
  const double t = o.degrees * kPi / 180.0;
  const P3 pts[4] = {{-2, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, -std::cos(t), std::sin(t)}};
  TriMesh m;
  for (const P3& p : pts) m.points.push_back(Vec3{float(p.x), float(p.y), float(p.z)});
  for (const P3& p : o.extra_points) m.points.push_back(Vec3{float(p.x), float(p.y), float(p.z)});
  m.corners = {0, 1, 2};
  if (o.same_winding) m.corners.insert(m.corners.end(), {0, 1, 3});
  else m.corners.insert(m.corners.end(), {1, 0, 3});
  m.corners.insert(m.corners.end(), o.extra_corners.begin(), o.extra_corners.end());
  return m;
}

// The record after the topology stage with the edge lists and the walk's
// buffers of one flip iteration; flags and marks of the stage are cleared
// so each case sets only what it tests. The diagonal is made large so the
// pair counts as small against it.
struct PairState {
  Mesh in;
  std::unique_ptr<Topology> t;
  EdgeLists lists{};
  std::vector<int32_t> counts;
  std::vector<uint64_t> set;
  std::vector<uint8_t> touched;
  uint32_t v[4] = {0, 0, 0, 0};  // working ids of f, g, h, l

  explicit PairState(const PairOptions& o) {
    test::Mesh_set(in.get(), Pair_mesh(o));
    t = std::make_unique<Topology>(in.get(), 0.5f);
    DecimateState& s = t->s;
    for (uint64_t i = 0; i < s.triangle_count; ++i) {
      std::memset(s.triangles[i].edge_flags, 0, 3);
      s.triangles[i].region = 0;
    }
    for (uint64_t i = 0; i < s.vertex_count; ++i) s.vertices[i].flags &= ~(kDecimateTight | kDecimateLocked);
    s.diagonal = 1e4;
    s.final_pass = 0;
    // The loader keeps the input's order for these fresh points.
    for (int k = 0; k < 3; ++k) v[k] = s.triangles[0].v[k];
    v[3] = s.triangles[1].v[2];
    rebuild();
  }
  ~PairState() { EdgeLists_release(&lists); }
  void rebuild() {
    EdgeLists_release(&lists);
    DecimateState& s = t->s;
    ASSERT_EQ(Decimate_build_edge_lists(&s, &lists, 0, nullptr), 1);
    counts.assign(s.vertex_count, 0);
    for (uint64_t i = 0; i < s.vertex_count; ++i)
      counts[i] = static_cast<int32_t>(lists.vertex_offsets[i + 1] - lists.vertex_offsets[i]);
    set.assign(64, ~uint64_t{0});
    touched.assign(s.triangle_count, 0);
  }
  const EdgeRecord* edge(uint32_t a, uint32_t b) const {
    const uint64_t key = a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
    for (uint64_t i = 0; i < lists.edge_count; ++i)
      if (lists.edges[i].key == key) return &lists.edges[i];
    return nullptr;
  }
  // Walk form on the diagonal f-g.
  int test(bool with_touched = false, uint32_t a = 0, uint32_t b = 1) {
    FlipPass pass{&lists, counts.data(), nullptr, nullptr, set.data(), set.size() - 1};
    const EdgeRecord* e = edge(v[a], v[b]);
    EXPECT_NE(e, nullptr);
    if (!e) return -1;
    return Decimate_flip_test(&t->s, &t->s.serial_eval, &pass, e, with_touched ? touched.data() : nullptr, nullptr);
  }
  // One wedge per corner, uv an affine image of the position, corners of a
  // point joined unless `seam` (then f keeps two wedges).
  void set_uvs(bool seam, double l_shift) {
    DecimateState& s = t->s;
    const uint64_t n = 3 * s.triangle_count;
    s.wedges = static_cast<DecimateWedge*>(Heap_alloc_array(n, sizeof(DecimateWedge)));
    ASSERT_NE(s.wedges, nullptr);
    std::vector<uint32_t> first(s.vertex_count, kDecimateNone);
    for (uint64_t tr = 0; tr < s.triangle_count; ++tr)
      for (uint32_t k = 0; k < 3; ++k) {
        DecimateTriangle& T = s.triangles[tr];
        const uint32_t c = static_cast<uint32_t>(3 * tr + k), p = T.v[k];
        T.corner[k] = c;
        const double* x = s.vertices[p].position;
        s.wedges[c] = DecimateWedge{c, float(0.5 + x[0] / 8), float(0.5 + x[1] / 8), 0.0f};
        if (p == v[3]) s.wedges[c].u += float(l_shift);
        if (first[p] == kDecimateNone) first[p] = c;
        else if (!(seam && p == v[0])) s.wedges[c].parent = first[p];
      }
  }
};

// A flip hands corners to other triangle slots; whatever reads a slot's
// texture coordinate must go through the corner the slot now holds. Here
// the interpolation around h and l, whose corners both moved, against the
// affine map the UVs were made from.
TEST(SimplifyShapesFlips, FlippedSlotsReadTheWedgesOfTheirOwnCorners) {
  PairState p(PairOptions{});
  p.set_uvs(false, 0.0);
  DecimateState& s = p.t->s;
  ASSERT_EQ(Decimate_flip_edges(&s, 1), 2);
  // Corner chains by slot, as the next candidate build lays them.
  for (uint64_t v = 0; v < s.vertex_count; ++v) s.vertices[v].corner_head = kDecimateNone;
  for (uint32_t c = 0; c < 3 * s.triangle_count; ++c) {
    if (!s.triangles[c / 3].alive) continue;
    DecimateVertex& x = s.vertices[s.triangles[c / 3].v[c % 3]];
    s.corner_next[c] = x.corner_head;
    x.corner_head = c;
  }
  for (const uint32_t vertex : {p.v[2], p.v[3]}) {
    const uint32_t c = s.vertices[vertex].corner_head;
    ASSERT_NE(c, kDecimateNone);
    const uint32_t wedge = Wedge_find(&s, nullptr, s.triangles[c / 3].corner[c % 3]);
    for (const double x0 : {0.5, -0.5}) {
      SCOPED_TRACE(x0);
      const double x[3] = {x0, 0.125, 0.0};
      float out[3];
      ASSERT_TRUE(Decimate_interpolate_wedge(&s, &s.serial_eval, vertex, wedge, x, out));
      EXPECT_NEAR(out[0], 0.5 + x[0] / 8, 1e-6);
      EXPECT_NEAR(out[1], 0.5 + x[1] / 8, 1e-6);
    }
  }
}

TEST(SimplifyShapesFlips, PairCasesTable) {
  struct Case {
    const char* name;
    PairOptions options;
    std::function<void(PairState&)> edit;  // or empty
    int expected;
    std::function<int(PairState&)> run;  // or the walk test on f-g
  };
  auto opts = [](double deg) {
    PairOptions o;
    o.degrees = deg;
    return o;
  };
  PairOptions nonmanifold;
  nonmanifold.extra_points = {{0, 0, 3}};
  nonmanifold.extra_corners = {0, 1, 4};
  PairOptions duplicate;  // h-l already an edge of a third triangle
  duplicate.extra_points = {{5, 5, 5}};
  duplicate.extra_corners = {3, 2, 4};
  PairOptions inconsistent;
  inconsistent.same_winding = true;
  auto tight = [](PairState& p) { p.t->s.vertices[p.v[3]].flags |= kDecimateTight; };
  const Case cases[] = {
      {"flat pair flips", opts(0), nullptr, 1, nullptr},
      {"boundary edge stays", opts(0), nullptr, 0, [](PairState& p) { return p.test(false, 1, 2); }},
      {"non-manifold edge stays", nonmanifold, nullptr, 0, nullptr},
      {"same-direction faces stay", inconsistent, nullptr, 0, nullptr},
      {"existing edge h-l refuses", duplicate, nullptr, 0, nullptr},
      {"edge made earlier in the iteration refuses", opts(0),
       [](PairState& p) {
         const uint32_t h = p.v[2], l = p.v[3];
         const uint64_t key = h < l ? (uint64_t{h} << 32) | l : (uint64_t{l} << 32) | h;
         // Linear probing from the mixed key, as the pass stores it.
         for (uint64_t i = SplitMix64_mix(key) & (p.set.size() - 1);; i = (i + 1) & (p.set.size() - 1))
           if (p.set[i] == ~uint64_t{0}) {
             p.set[i] = key;
             break;
           }
       },
       0, nullptr},
      {"sharp edge stays", opts(0), [](PairState& p) { p.t->s.triangles[0].edge_flags[0] = 1; }, 0, nullptr},
      {"feature flag on B's side stays", opts(0),
       [](PairState& p) {
         const EdgeRecord* e = p.edge(p.v[0], p.v[1]);
         p.t->s.triangles[e->face[1]].edge_flags[e->slot[1]] = 2;
       },
       0, nullptr},
      {"region border stays", opts(0), [](PairState& p) { p.t->s.triangles[0].region = 1; }, 0, nullptr},
      {"primitive border stays", opts(0),
       [](PairState& p) {
         DecimateState& s = p.t->s;
         ASSERT_EQ(s.triangle_primitive, nullptr);
         s.triangle_primitive = static_cast<uint32_t*>(Heap_alloc_array(s.triangle_count, sizeof(uint32_t)));
         s.triangle_primitive[0] = 0;
         s.triangle_primitive[1] = 1;
       },
       0, nullptr},
      {"dihedral 11 flips", opts(11), nullptr, 1, nullptr},
      {"dihedral 12 stays", opts(12), nullptr, 0, nullptr},
      {"dihedral 18 with a tight vertex flips", opts(18), tight, 1, nullptr},
      {"dihedral 19 with a tight vertex stays", opts(19), tight, 0, nullptr},
      {"dihedral 11 off a small diagonal stays", opts(11), [](PairState& p) { p.t->s.diagonal = 10.0; }, 0, nullptr},
      {"touched slot stays", opts(0), [](PairState& p) { p.touched[1] = 1; }, 0,
       [](PairState& p) { return p.test(true); }},
      {"untouched with the mask flips", opts(0), nullptr, 1, [](PairState& p) { return p.test(true); }},
      {"uv layout without seam flips", opts(0), [](PairState& p) { p.set_uvs(false, 0.0); }, 1, nullptr},
      {"uv seam along the edge stays", opts(0), [](PairState& p) { p.set_uvs(true, 0.0); }, 0, nullptr},
      // The diagonals cross half way along h-l, so moving l's u by 2d
      // moves the crossing's uv by d.
      {"uv distortion 0.0005 flips", opts(0), [](PairState& p) { p.set_uvs(false, 0.001); }, 1, nullptr},
      {"uv distortion 0.002 stays", opts(0), [](PairState& p) { p.set_uvs(false, 0.004); }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairState p(c.options);
    ASSERT_TRUE(p.t->ok);
    if (c.edit) c.edit(p);
    EXPECT_EQ(c.run ? c.run(p) : p.test(), c.expected);
  }
}

// Corner counts n_f, n_g at the old diagonal and n_h, n_l at the new one:
// the valence change 2 (n_h + n_l - n_f - n_g) + 4 trades against quality.
TEST(SimplifyShapesFlips, ValenceRuleTable) {
  DecimateState s{};
  s.needle_quality = 0.1;
  struct Case {
    const char* name;
    int32_t f, g, h, l;
    double V, W;
    int angle;
    double old_angle, new_angle;
    int expected;
  };
  const Case cases[] = {
      {"8 8 -> 5 5, 4% worse", 8, 8, 5, 5, 0.5, 0.48, 0, 0, 0, 1},
      {"7 7 -> 5 5, 4% worse", 7, 7, 5, 5, 0.5, 0.48, 0, 0, 0, 0},
      {"8 8 -> 5 5, 6% worse", 8, 8, 5, 5, 0.5, 0.47, 0, 0, 0, 0},
      {"8 8 -> 5 5 below the needle quality", 8, 8, 5, 5, 0.09, 0.088, 0, 0, 0, 0},
      {"even valences, 6% better", 6, 6, 6, 6, 0.5, 0.53, 0, 0, 0, 1},
      {"even valences, 4% better", 6, 6, 6, 6, 0.5, 0.52, 0, 0, 0, 0},
      {"worse valences need 15%: 10%", 3, 3, 6, 6, 0.5, 0.55, 0, 0, 0, 0},
      {"worse valences need 15%: 16%", 3, 3, 6, 6, 0.5, 0.58, 0, 0, 0, 1},
      {"degenerate result", 8, 8, 5, 5, 1e-13, 1e-13, 0, 0, 0, 0},
      {"wider angle at no valence cost", 6, 6, 5, 5, 0.5, 0.5, 1, 0.1, 0.111, 1},
      {"angle gain too small", 6, 6, 5, 5, 0.5, 0.5, 1, 0.1, 0.11, 0},
      {"angle gain with the criterion off", 6, 6, 5, 5, 0.5, 0.5, 0, 0.1, 0.2, 0},
      {"angle gain against valences", 6, 6, 6, 6, 0.5, 0.5, 1, 0.1, 0.2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t counts[4] = {c.f, c.g, c.h, c.l};
    EXPECT_EQ(Flip_accept(&s, counts, 0, 1, 2, 3, c.V, c.W, c.angle, c.old_angle, c.new_angle), c.expected);
  }
}

// The flipped pair carries A's and B's corners, flags and the smaller
// quality floor in the positions the walk expects.
TEST(SimplifyShapesFlips, BuiltTrianglesKeepTheOuterEdgesFlags) {
  PairState p(PairOptions{});
  DecimateState& s = p.t->s;
  DecimateTriangle& A = s.triangles[0];
  DecimateTriangle& B = s.triangles[1];
  A.edge_flags[1] = 3;  // g -> h
  A.edge_flags[2] = 4;  // h -> f
  B.edge_flags[1] = 5;  // f -> l
  B.edge_flags[2] = 6;  // l -> g
  A.quality_floor = 0.3f;
  B.quality_floor = 0.2f;
  DecimateTriangle n1, n2;
  Flip_build_triangles(&s, p.edge(p.v[0], p.v[1]), &n1, &n2);
  const uint32_t f = p.v[0], g = p.v[1], h = p.v[2], l = p.v[3];
  EXPECT_EQ(std::vector<uint32_t>(n1.v, n1.v + 3), (std::vector<uint32_t>{h, l, g}));
  EXPECT_EQ(std::vector<uint32_t>(n2.v, n2.v + 3), (std::vector<uint32_t>{l, h, f}));
  EXPECT_EQ(std::vector<int>(n1.edge_flags, n1.edge_flags + 3), (std::vector<int>{0, 6, 3}));
  EXPECT_EQ(std::vector<int>(n2.edge_flags, n2.edge_flags + 3), (std::vector<int>{0, 4, 5}));
  EXPECT_EQ(n1.quality_floor, 0.2f);
  EXPECT_EQ(n2.quality_floor, 0.2f);
  EXPECT_EQ(n1.corner[0], A.corner[2]);
  EXPECT_EQ(n1.corner[1], B.corner[2]);
  EXPECT_EQ(n2.corner[2], A.corner[0]);
}

// A wavy grid of 8,192 triangles whose diagonals point every which way:
// the pooled pass screens, the serial one tests in the walk; both must
// make the same flips, and neither moves a point.
TEST(SimplifyShapesFlipsWorkerCount, ScreenedWalkMakesTheUnscreenedFlips) {
  const uint32_t n = 64;
  TriMesh m;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) {
      const double x = i + (i % n ? jitter(rng) : 0.0), y = j + (j % n ? jitter(rng) : 0.0);
      m.points.push_back(Vec3{float(x), float(y), float(0.02 * std::sin(x * 0.3) * std::cos(y * 0.2))});
    }
  std::bernoulli_distribution coin(0.5);
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      if (coin(rng)) m.corners.insert(m.corners.end(), {a, b, c, a, c, d});
      else m.corners.insert(m.corners.end(), {a, b, d, b, c, d});
    }
  Mesh in;
  test::Mesh_set(in.get(), m);
  Topology pooled(in.get(), 0.5f);
  const int32_t before = Parallel_set_serial(1);
  Topology serial(in.get(), 0.5f);
  Parallel_set_serial(before);
  ASSERT_GE(pooled.s.live_count, 4096u);
  ASSERT_EQ(pooled.s.triangle_count, serial.s.triangle_count);
  std::vector<double> points(3 * pooled.s.vertex_count);
  for (uint64_t v = 0; v < pooled.s.vertex_count; ++v) std::memcpy(&points[3 * v], pooled.s.vertices[v].position, 24);

  EXPECT_EQ(Decimate_flip_edges(&pooled.s, 3), 2);
  Parallel_set_serial(1);
  EXPECT_EQ(Decimate_flip_edges(&serial.s, 3), 2);
  Parallel_set_serial(before);
  for (uint64_t i = 0; i < pooled.s.triangle_count; ++i) {
    const DecimateTriangle &a = pooled.s.triangles[i], &b = serial.s.triangles[i];
    ASSERT_EQ(std::vector<uint32_t>(a.v, a.v + 3), std::vector<uint32_t>(b.v, b.v + 3)) << i;
    ASSERT_EQ(std::vector<uint32_t>(a.corner, a.corner + 3), std::vector<uint32_t>(b.corner, b.corner + 3)) << i;
  }
  for (uint64_t v = 0; v < pooled.s.vertex_count; ++v)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(pooled.s.vertices[v].position[k], points[3 * v + k]) << v;
}

TEST(SimplifyShapesFlips, NoIterationsReturnsAtOnce) {
  PairState p(PairOptions{});
  const DecimateTriangle before = p.t->s.triangles[0];
  EXPECT_EQ(Decimate_flip_edges(&p.t->s, 0), 1);
  EXPECT_EQ(std::memcmp(&before, &p.t->s.triangles[0], sizeof(before)), 0);
  // One iteration turns the flat pair.
  EXPECT_EQ(Decimate_flip_edges(&p.t->s, 1), 2);
  EXPECT_EQ(p.t->s.triangles[0].v[0], p.v[2]);
}

}  // namespace
}  // namespace brim
