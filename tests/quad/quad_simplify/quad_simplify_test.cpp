// The simplifier: argument checks, counts near the target, locks, the
// border rules, facing, shape regularisation, determinism, and its surface
// error against the installed mesh optimiser's simplifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "quad/quad_simplify/quad_simplify.h"
#include "support/shapes.h"

#if BRIM_TEST_MESHOPT
#include <meshoptimizer.h>
#endif

namespace brim {
namespace {

// Packs the points as x, y, z floats with no padding, so vertex v starts at p[3 * v] and the
// stride handed to the simplifier is 12 bytes.
std::vector<float> Flat(const std::vector<Vec3>& pts) {
  std::vector<float> out;
  for (const Vec3& p : pts) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

// The function-local static is built on the first call and then shared by reference, so the tests
// that use this large sphere pay for it once and must not change it.
const test::TriMesh& Sphere200k() {
  static const test::TriMesh m = test::TriMesh_uv_sphere(250, 400, 1.0);
  return m;
}

// Triangle quality 4 sqrt(3) area / sum of squared edges (1 equilateral).
double Quality(const float* a, const float* b, const float* c) {
  // The three edges run a to b, b to c and c to a; u and v are consecutive, so their cross product
  // has twice the triangle's area as its length.
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]},
               w[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double l2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2] + v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + w[0] * w[0] +
                    w[1] * w[1] + w[2] * w[2];
  // That doubled area turns the factor 4 into 2. With unit sides the cross product has length
  // 0.866 and l2 is 3, giving 2 * 1.732 * 0.866 / 3 = 1. Three coincident corners give l2 = 0 and
  // take the 0 branch instead of dividing by zero.
  return l2 > 0 ? 2.0 * std::sqrt(3.0) * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / l2 : 0.0;
}

// Sorts the qualities in ascending order and reads the entry one hundredth of the way in: with 250
// triangles that is index 2, the third worst. The list must hold at least one triangle, since an
// entry is read whatever its length.
double FirstPercentileQuality(const std::vector<uint32_t>& idx, const std::vector<float>& p) {
  std::vector<double> q;
  for (size_t t = 0; t < idx.size(); t += 3) q.push_back(Quality(&p[3 * idx[t]], &p[3 * idx[t + 1]], &p[3 * idx[t + 2]]));
  std::sort(q.begin(), q.end());
  return q[q.size() / 100];
}

// Largest distance below the unit sphere over points spread on every
// triangle (the vertices lie on it, so the chord depth is the error).
double SphereDepth(const std::vector<uint32_t>& idx, const std::vector<float>& p) {
  double worst = 0.0;
  for (size_t t = 0; t < idx.size(); t += 3) {
    const float* a = &p[3 * idx[t]];
    const float* b = &p[3 * idx[t + 1]];
    const float* c = &p[3 * idx[t + 2]];
    // i and j are barycentric weights in sixths, and i + j <= 6 keeps the third weight q from
    // going negative. That makes 28 samples per triangle, corners and edges included; i = j = 2 is
    // the centroid.
    for (int i = 0; i <= 6; ++i)
      for (int j = 0; i + j <= 6; ++j) {
        const double s = i / 6.0, r = j / 6.0, q = 1.0 - s - r;
        const double x = q * a[0] + s * b[0] + r * c[0], y = q * a[1] + s * b[1] + r * c[1],
                     z = q * a[2] + s * b[2] + r * c[2];
        // Starting from 0 and taking the maximum means that samples on or outside the unit sphere
        // add nothing; only depth below it counts.
        worst = std::max(worst, 1.0 - std::sqrt(x * x + y * y + z * z));
      }
  }
  return worst;
}

// The open half-edges of an index list.
std::set<std::pair<uint32_t, uint32_t>> OpenEdges(const std::vector<uint32_t>& idx) {
  // Half-edges are directed. Two neighbours with the same winding store their common edge as (a,
  // b) and (b, a), so an edge is open when its reverse is absent. The direction is kept, which
  // lets callers tell a vertex's outgoing open edge from its incoming one.
  std::set<std::pair<uint32_t, uint32_t>> half, open;
  for (size_t t = 0; t < idx.size(); t += 3)
    for (int k = 0; k < 3; ++k) half.insert({idx[t + k], idx[t + (k + 1) % 3]});
  for (const auto& h : half)
    if (!half.count({h.second, h.first})) open.insert(h);
  return open;
}

// A square grid mapped onto the unit disc: its rim is a circle.
test::TriMesh Disc(uint32_t n) {
  test::TriMesh m = test::TriMesh_grid(n, n, 2.0f / n);
  for (Vec3& p : m.points) {
    // Both coordinates are copied before p is overwritten, because each new coordinate needs both
    // old ones. The shift centres the square on the origin, with sides at -1 and 1.
    const float x = p.x - 1.0f, y = p.y - 1.0f;
    // On the side x = 1 the squared radius is (1 - y * y / 2) + y * y / 2 = 1, so the whole side
    // lands on the unit circle; the corner (1, 1) goes to about (0.707, 0.707).
    p = Vec3{x * std::sqrt(1.0f - y * y / 2.0f), y * std::sqrt(1.0f - x * x / 2.0f), 0.0f};
  }
  return m;
}

// Each case spoils one argument and leaves the others usable, so a failure points at the check
// named in its label.
TEST(QuadSimplify, BadArgumentsGiveZero) {
  const test::TriMesh m = test::TriMesh_grid(4, 4);
  const std::vector<float> p = Flat(m.points);
  std::vector<uint32_t> out(m.corners.size());
  std::vector<uint32_t> bad_index = m.corners;
  // The point count itself is the smallest index out of range, so this also catches a comparison
  // that is off by one.
  bad_index[5] = static_cast<uint32_t>(m.points.size());
  struct Case {
    const char* what;
    const uint32_t* indices;
    size_t count;
    size_t stride;
    const float* positions;
  } cases[] = {
      {"count not a multiple of 3", m.corners.data(), m.corners.size() - 1, 12, p.data()},
      {"stride below 12", m.corners.data(), m.corners.size(), 8, p.data()},
      {"stride not a multiple of 4", m.corners.data(), m.corners.size(), 14, p.data()},
      {"index out of range", bad_index.data(), bad_index.size(), 12, p.data()},
      {"no positions", m.corners.data(), m.corners.size(), 12, nullptr},
      {"no indices", nullptr, m.corners.size(), 12, p.data()},
  };
  for (const Case& c : cases) {
    float err = -1.0f;
    EXPECT_EQ(QuadSimplify_run(out.data(), c.indices, c.count, c.positions, m.points.size(), c.stride, nullptr, 3, 3.4e38f,
                               0, &err),
              0u)
        << c.what;
  }
}

TEST(QuadSimplify, SphereReachesItsTargetWithLockedVerticesKept) {
  const test::TriMesh& m = Sphere200k();
  ASSERT_GT(m.triangles(), 195000u);
  const std::vector<float> p = Flat(m.points);
  std::vector<uint8_t> lock(m.points.size(), 0);
  // The fixed seed and a plain remainder pick the same vertices on every standard library, about
  // one in a hundred.
  std::mt19937 rng(7);
  std::vector<uint32_t> locked;
  for (uint32_t v = 0; v < lock.size(); ++v)
    if (rng() % 100 == 0) lock[v] = 1, locked.push_back(v);
  for (uint32_t options : {0u, kQuadSimplifyRegularize}) {
    std::vector<uint32_t> out(m.corners.size());
    float err = -1.0f;
    // Targets and results count indices, not triangles: 60000 here, so the accepted range below is
    // 54000 to 66000.
    const size_t target = 3 * 20000;
    const size_t got = QuadSimplify_run(out.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                        lock.data(), target, 3.4e38f, options, &err);
    out.resize(got);
    EXPECT_EQ(got % 3, 0u);
    EXPECT_GE(got, target * 9 / 10) << options;
    EXPECT_LE(got, target * 11 / 10) << options;
    EXPECT_GT(err, 0.0f);
    EXPECT_LT(err, 0.01f);
    // The output refers to the input's own vertex numbers, so a locked vertex has survived if some
    // output triangle still names it. The range assertion must come before the write into used.
    std::vector<uint8_t> used(m.points.size(), 0);
    for (uint32_t v : out) {
      ASSERT_LT(v, m.points.size());
      used[v] = 1;
    }
    for (uint32_t v : locked) EXPECT_TRUE(used[v]) << "locked vertex " << v << " gone";
    // The input faces outward everywhere: so must every output triangle.
    for (size_t t = 0; t < out.size(); t += 3) {
      // The sphere is centred on the origin, so the sum of the corners points outward; a positive
      // dot product with the normal means that the winding was kept. A zero-area triangle fails
      // too, as the comparison is strict.
      const float* a = &p[3 * out[t]];
      const float* b = &p[3 * out[t + 1]];
      const float* c = &p[3 * out[t + 2]];
      const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double g[3] = {a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
      ASSERT_GT(n[0] * g[0] + n[1] * g[1] + n[2] * g[2], 0.0) << "triangle " << t / 3;
    }
    EXPECT_TRUE(OpenEdges(out).empty());
  }
}

// The two runs differ only in the error bound. The target of 60 indices is low enough for the
// bound to decide where the second run ends; the last check shows that it still removed something.
TEST(QuadSimplify, ErrorBoundStopsEarly) {
  const test::TriMesh m = test::TriMesh_uv_sphere(40, 80, 1.0);
  const std::vector<float> p = Flat(m.points);
  std::vector<uint32_t> out(m.corners.size());
  float err = -1.0f;
  const size_t loose = QuadSimplify_run(out.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                        nullptr, 60, 3.4e38f, 0, &err);
  const size_t tight = QuadSimplify_run(out.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                        nullptr, 60, 1e-3f, 0, &err);
  EXPECT_LT(loose, tight);
  // err was overwritten by the second call, so this is the bounded run's error.
  EXPECT_LE(err, 1e-3f);
  EXPECT_LT(tight, m.corners.size());
}

TEST(QuadSimplify, BorderLockedOrSlidingAlongTheRim) {
  const test::TriMesh m = Disc(40);
  const std::vector<float> p = Flat(m.points);
  const auto open_in = OpenEdges(m.corners);
  std::set<uint32_t> rim;
  // The rim is a closed loop, so each of its vertices starts an open edge and collecting the first
  // ends finds them all.
  for (const auto& e : open_in) rim.insert(e.first);
  {
    std::vector<uint32_t> out(m.corners.size());
    const size_t got = QuadSimplify_run(out.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                        nullptr, 300, 3.4e38f, kQuadSimplifyLockBorder, nullptr);
    out.resize(got);
    EXPECT_EQ(OpenEdges(out), open_in) << "the locked rim keeps every edge";
  }
  {
    std::vector<uint32_t> out(m.corners.size());
    const size_t got = QuadSimplify_run(out.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                        nullptr, 300, 3.4e38f, 0, nullptr);
    out.resize(got);
    const auto open_out = OpenEdges(out);
    EXPECT_LT(open_out.size(), open_in.size()) << "the rim is simplified too";
    for (const auto& e : open_out) EXPECT_TRUE(rim.count(e.first)) << "rim vertex " << e.first << " left the rim";
    // One loop still: every rim vertex has one open edge out and one in.
    std::map<uint32_t, int> out_deg, in_deg;
    // A rim that touched itself at a vertex would give that vertex two open edges out and two in,
    // so degrees of 1 rule out such pinches.
    for (const auto& e : open_out) ++out_deg[e.first], ++in_deg[e.second];
    for (const auto& [v, d] : out_deg) EXPECT_EQ(d, 1) << v;
    for (const auto& [v, d] : in_deg) EXPECT_EQ(d, 1) << v;
  }
}

TEST(QuadSimplify, NonManifoldVerticesStay) {
  // Two grids sharing one corner vertex (a bow tie through vertex 0 of the
  // second, welded to the first's far corner).
  test::TriMesh a = test::TriMesh_grid(6, 6, 1.0f), b = test::TriMesh_grid(6, 6, 1.0f);
  const uint32_t na = static_cast<uint32_t>(a.points.size());
  const uint32_t pin = na - 1;  // (6, 6)
  std::vector<uint32_t> corners = a.corners;
  std::vector<Vec3> pts = a.points;
  // The shift by 6 puts the second grid's vertex 0 at pin's position. The height is 0 there and
  // grows to 0.5 at the far corner, so the second grid is curved while the first is flat.
  for (const Vec3& q : b.points) pts.push_back(Vec3{q.x + 6.0f, q.y + 6.0f, 0.5f * q.x * q.y / 36.0f});
  // Only vertex 0 is redirected to pin; the rest move up by na. The copy of vertex 0 stored at
  // index na is therefore used by no triangle.
  for (uint32_t v : b.corners) corners.push_back(v == 0 ? pin : v + na);
  const std::vector<float> p = Flat(pts);
  std::vector<uint32_t> out(corners.size());
  // A target of a single triangle presses for every collapse allowed, so pin has to survive by
  // rule and not because the run ended early.
  const size_t got =
      QuadSimplify_run(out.data(), corners.data(), corners.size(), p.data(), pts.size(), 12, nullptr, 3, 3.4e38f, 0, nullptr);
  out.resize(got);
  EXPECT_NE(std::find(out.begin(), out.end(), pin), out.end());
}

TEST(QuadSimplify, RegularizeRaisesWorstShapes) {
  // A jittered grid simplified half way: the worst percentile improves.
  test::TriMesh m = test::TriMesh_grid(120, 120, 1.0f / 120);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> jitter(-0.3f / 120, 0.3f / 120);
  // Only z is disturbed, by up to 0.3 of a cell. The distribution's exact values may differ
  // between standard libraries, so the test compares two runs on the same mesh and expects no
  // fixed quality.
  for (Vec3& q : m.points) q.z = 0.02f * std::sin(7.0f * q.x) * std::cos(5.0f * q.y) + jitter(rng);
  const std::vector<float> p = Flat(m.points);
  std::vector<uint32_t> plain(m.corners.size()), even(m.corners.size());
  const size_t target = m.corners.size() / 4;
  plain.resize(QuadSimplify_run(plain.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                nullptr, target, 3.4e38f, kQuadSimplifyLockBorder, nullptr));
  even.resize(QuadSimplify_run(even.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12, nullptr,
                               target, 3.4e38f, kQuadSimplifyLockBorder | kQuadSimplifyRegularize, nullptr));
  const double qp = FirstPercentileQuality(plain, p), qe = FirstPercentileQuality(even, p);
  EXPECT_GT(qe, qp) << "plain " << qp << " regularised " << qe;
}

TEST(QuadSimplify, SameBytesTwiceAndOnFifteenThreadsAtOnce) {
  const test::TriMesh m = test::TriMesh_uv_sphere(60, 120, 1.0);
  const std::vector<float> p = Flat(m.points);
  // The buffer is refilled with zeros at full size before each run, so nothing from an earlier
  // result can carry over.
  auto run = [&](std::vector<uint32_t>* out) {
    out->assign(m.corners.size(), 0);
    out->resize(QuadSimplify_run(out->data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                 nullptr, 3000, 3.4e38f, kQuadSimplifyRegularize, nullptr));
  };
  std::vector<uint32_t> first, second;
  run(&first);
  run(&second);
  EXPECT_EQ(first, second);
  // All 15 vectors exist before the first thread starts, so the pointers passed to the threads
  // stay valid. Each thread writes its own vector and only reads m and p, which outlive the joins.
  std::vector<std::vector<uint32_t>> results(15);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back(run, &r);
  for (std::thread& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, first);
}

TEST(QuadSimplify, WideFansStayClosedAndFacingOut) {
  // A double cone: two apexes of valence 300 over a rippled ring, closed.
  const uint32_t n = 300;
  std::vector<Vec3> pts{{0, 0, 1}, {0, 0, -1}};
  std::vector<uint32_t> idx;
  for (uint32_t i = 0; i < n; ++i) {
    // The radius swings between 0.9 and 1.1 in five waves, enough to make parts of the ring
    // concave, where a careless collapse could turn a triangle over.
    const float a = 6.2831853f * i / n, r = 1.0f + 0.1f * std::sin(5.0f * a);
    pts.push_back({r * std::cos(a), r * std::sin(a), 0.0f});
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = 2 + i, b = 2 + (i + 1) % n;
    // The upper triangle uses the ring edge as (a, b) and the lower one as (b, a), so the two
    // cones close against each other. For i = 299 the edge wraps from vertex 301 back to 2.
    idx.insert(idx.end(), {0, a, b, 1, b, a});
  }
  const std::vector<float> p = Flat(pts);
  std::vector<uint32_t> out(idx.size());
  out.resize(QuadSimplify_run(out.data(), idx.data(), idx.size(), p.data(), pts.size(), 12, nullptr, 3 * 60, 3.4e38f, 0,
                              nullptr));
  // The target is 60 triangles; the result may exceed it by a tenth but may fall as low as 20,
  // because collapses around such wide fans are harder to steer.
  EXPECT_LE(out.size(), 3u * 66);
  EXPECT_GE(out.size(), 3u * 20);
  EXPECT_TRUE(OpenEdges(out).empty());
  for (size_t t = 0; t < out.size(); t += 3) {
    const float* a = &p[3 * out[t]];
    const float* b = &p[3 * out[t + 1]];
    const float* c = &p[3 * out[t + 2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double nn[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // The origin lies inside the double cone, so the corner sum serves as the outward direction
    // here as it does for the sphere.
    const double g[3] = {a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]};
    EXPECT_GT(nn[0] * g[0] + nn[1] * g[1] + nn[2] * g[2], 0.0) << t / 3;
  }
}

// The second run reads and writes the same buffer, so it would differ from the first if output
// were written over indices still to be read.
TEST(QuadSimplify, DestinationMayBeTheInput) {
  const test::TriMesh m = test::TriMesh_uv_sphere(20, 40, 1.0);
  const std::vector<float> p = Flat(m.points);
  std::vector<uint32_t> apart(m.corners.size()), inplace = m.corners;
  const size_t a = QuadSimplify_run(apart.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12,
                                    nullptr, 300, 3.4e38f, 0, nullptr);
  const size_t b = QuadSimplify_run(inplace.data(), inplace.data(), inplace.size(), p.data(), m.points.size(), 12,
                                    nullptr, 300, 3.4e38f, 0, nullptr);
  // The counts must agree before the vectors are cut to length; entries past the returned count
  // are not part of the result.
  ASSERT_EQ(a, b);
  apart.resize(a);
  inplace.resize(b);
  EXPECT_EQ(apart, inplace);
}

#if BRIM_TEST_MESHOPT
TEST(QuadSimplify, SurfaceErrorNearTheInstalledSimplifier) {
  const test::TriMesh& m = Sphere200k();
  const std::vector<float> p = Flat(m.points);
  std::vector<uint32_t> theirs(m.corners.size()), ours(m.corners.size());
  theirs.resize(meshopt_simplify(theirs.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12, 60000,
                                 1e30f, 0, nullptr));
  // The other simplifier's actual count becomes the target, not the 60000 asked of it, so the two
  // errors are compared at nearly equal triangle counts. Fewer triangles would mean deeper chords.
  ours.resize(QuadSimplify_run(ours.data(), m.corners.data(), m.corners.size(), p.data(), m.points.size(), 12, nullptr,
                               theirs.size(), 3.4e38f, 0, nullptr));
  ASSERT_NEAR(static_cast<double>(ours.size()), static_cast<double>(theirs.size()), 0.1 * theirs.size());
  const double d_ours = SphereDepth(ours, p), d_theirs = SphereDepth(theirs, p);
  EXPECT_LE(d_ours, 1.1 * d_theirs) << "ours " << d_ours << " theirs " << d_theirs;
}
#endif

}  // namespace
}  // namespace brim
