// The segmentation against CGAL's shape diameter function and its
// segmentation with the same defaults (120 degree cone, 25 rays, 5
// clusters, lambda 0.26): per-face diameters correlate, and the labellings
// agree by the Rand index.
#if defined(BRIM_TEST_CGAL)
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/mesh_segmentation.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "fitting/fitting_fixtures.h"
#include "fitting/segment/segment.h"

namespace brim {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using FaceIndex = SurfaceMesh::Face_index;

// A closed surface of revolution about z with radius profile r(z) on
// (z0, z1) and poles at both ends.
template <class Profile>
test::TriMesh Revolve(Profile r, double z0, double z1, uint32_t rings, uint32_t segments) {
  // Point 0 is the south pole, the rings 1 to rings - 1 follow with segments points each, and the
  // north pole comes last. With 120 rings and 48 segments that is 119 * 48 + 2 = 5714 points and
  // 11424 triangles.
  test::TriMesh m;
  const double tau = 6.283185307179586;
  const uint32_t south = m.add_point(Vec3{0, 0, static_cast<float>(z0)});
  for (uint32_t i = 1; i < rings; ++i) {
    // Rings spaced by angle so the poles are not starved.
    const double z = z0 + (z1 - z0) * 0.5 * (1 - std::cos(3.141592653589793 * i / rings));
    for (uint32_t j = 0; j < segments; ++j) {
      const double a = tau * j / segments;
      m.add_point(Vec3{static_cast<float>(r(z) * std::cos(a)), static_cast<float>(r(z) * std::sin(a)),
                       static_cast<float>(z)});
    }
  }
  const uint32_t north = m.add_point(Vec3{0, 0, static_cast<float>(z1)});
  // Ring i counts from 1, and the leading 1 skips the south pole. The modulo closes the ring: with
  // 48 segments at(1, 48) is point 1, the same as at(1, 0), so callers may pass j + 1 unguarded.
  auto at = [&](uint32_t i, uint32_t j) { return 1 + (i - 1) * segments + j % segments; };
  // The south fan takes j + 1 before j and the north fan the reverse, so both face outward and run
  // each shared edge against the neighbouring strip. Cgal() needs that, since add_face refuses a
  // face wound the same way as its neighbour.
  for (uint32_t j = 0; j < segments; ++j) m.add_triangle(south, at(1, j + 1), at(1, j));
  for (uint32_t i = 1; i + 1 < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      m.add_triangle(at(i, j), at(i, j + 1), at(i + 1, j + 1));
      m.add_triangle(at(i, j), at(i + 1, j + 1), at(i + 1, j));
    }
  for (uint32_t j = 0; j < segments; ++j) m.add_triangle(north, at(rings - 1, j), at(rings - 1, j + 1));
  return m;
}

// Unit bulbs centred at z = -2 and z = 2 with a tube of radius 0.3 between them: at z = 0 the bulb
// term is 0 and the radius 0.301, at z = 2 it is 1.001. The tube term stops at 2.9, where the bulb
// is still about 0.44 wide, so it never blunts the ends.
test::TriMesh Dumbbell() {
  return Revolve(
      [](double z) {
        const double bulb = std::sqrt(std::max(0.0, 1.0 - (std::fabs(z) - 2.0) * (std::fabs(z) - 2.0)));
        return std::max(bulb, std::fabs(z) < 2.9 ? 0.3 : 0.0) + 1e-3;
      },
      -3.0, 3.0, 120, 48);
}

// An ellipse of half length 3 scaled by a wave between 0.25 and 0.95, so the radius stays positive
// and the neck and belly blend without a crease.
test::TriMesh Vase() {
  return Revolve([](double z) { return std::sqrt(std::max(0.0, 1 - z * z / 9)) * (0.6 + 0.35 * std::sin(2 * z)) + 1e-3; },
                 -3.0, 3.0, 96, 48);
}

// Both vectors hold one entry per face, in the order the triangles were added.
struct Peer {
  std::vector<double> sdf;
  std::vector<size_t> ids;
};

// No face is ever removed, so sm.faces() visits them in the order of m.corners and entry i belongs
// to triangle i of our mesh. The caller compares by index and depends on this.
Peer Cgal(const test::TriMesh& m) {
  SurfaceMesh sm;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (const Vec3& p : m.points) v.push_back(sm.add_vertex(Kernel::Point_3(p.x, p.y, p.z)));
  for (size_t k = 0; k < m.corners.size(); k += 3) {
    const FaceIndex f = sm.add_face(v[m.corners[k]], v[m.corners[k + 1]], v[m.corners[k + 2]]);
    // A refused face comes back as null_face and would shift the later entries against our own.
    EXPECT_NE(f, SurfaceMesh::null_face());
  }
  auto sdf = sm.add_property_map<FaceIndex, double>("f:sdf").first;
  CGAL::sdf_values(sm, sdf);
  auto ids = sm.add_property_map<FaceIndex, std::size_t>("f:sid").first;
  CGAL::segmentation_from_sdf_values(sm, sdf, ids);
  Peer out;
  for (FaceIndex f : sm.faces()) {
    out.sdf.push_back(sdf[f]);
    out.ids.push_back(ids[f]);
  }
  return out;
}

// Pearson's coefficient, which ignores scale and offset, so the two diameters need only be
// linearly related. If either side is constant the result is NaN, which fails the caller's
// EXPECT_GT. b must be at least as long as a.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size(), mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

// The share of face pairs on which both labellings agree, together or apart; the label numbers
// themselves don't matter. It counts through group sizes rather than visiting pairs. For a = {0,
// 0, 1} and b = {0, 1, 1} there are 3 pairs, same_a = 1, same_b = 1 and same_both = 0, giving 1/3.
// It needs at least two entries.
double Rand_index(const std::vector<int64_t>& a, const std::vector<size_t>& b) {
  std::map<std::pair<int64_t, size_t>, double> joint;
  std::map<int64_t, double> ra;
  std::map<size_t, double> rb;
  for (size_t i = 0; i < a.size(); ++i) ++joint[{a[i], b[i]}], ++ra[a[i]], ++rb[b[i]];
  auto pairs = [](double n) { return n * (n - 1) / 2; };
  double same_both = 0, same_a = 0, same_b = 0;
  for (auto& [k, n] : joint) same_both += pairs(n);
  for (auto& [k, n] : ra) same_a += pairs(n);
  for (auto& [k, n] : rb) same_b += pairs(n);
  const double all = pairs(static_cast<double>(a.size()));
  // Pairs apart in both are all - same_a - same_b + same_both, since pairs together in both were
  // subtracted twice; adding same_both once more counts the pairs together in both.
  return (all - same_a - same_b + 2 * same_both) / all;
}

TEST(SegmentCgal, DiametersCorrelateAndLabelsAgreeOnClosedMeshes) {
  struct Case {
    const char* name;
    test::TriMesh mesh;
    // The lowest Rand index accepted; 0 leaves the labels unconstrained, so the vase is held to
    // the correlation alone.
    double min_rand;
  } cases[] = {{"dumbbell", Dumbbell(), 0.8}, {"vase", Vase(), 0.0}};
  for (const Case& c : cases) {
    test::Mesh g;
    test::Mesh_set(g.get(), c.mesh);
    SegmentOptions o = SegmentOptions_defaults();
    SegmentResult r;
    SegmentResult_init(&r);
    ASSERT_EQ(Segment_run(g.get(), &o, &r), 1);
    const Peer peer = Cgal(c.mesh);
    // Must stop the test on a mismatch, as the two helpers index both vectors by the length of the
    // first.
    ASSERT_EQ(peer.sdf.size(), r.sdf.count);
    std::vector<double> ours(r.sdf.data, r.sdf.data + r.sdf.count);
    std::vector<int64_t> ids(r.segment_id.data, r.segment_id.data + r.segment_id.count);
    const double corr = Correlation(ours, peer.sdf), rand = Rand_index(ids, peer.ids);
    std::printf("%s: faces %zu, diameter correlation %.4f, Rand index %.4f, segments %u\n", c.name, ours.size(), corr,
                rand, r.segment_count);
    EXPECT_GT(corr, 0.95) << c.name;
    EXPECT_GE(rand, c.min_rand) << c.name;
    SegmentResult_free(&r);
  }
}

}  // namespace
}  // namespace brim
#endif
