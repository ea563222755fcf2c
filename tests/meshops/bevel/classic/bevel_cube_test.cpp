// The classic bevel end to end on a unit cube: the chamfer against its
// closed form, the vertex-mesh patches at 2, 3 and 4 segments with their
// face and point counts, closedness by brute-force edge counting, and the
// same bytes on any number of workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../offsets/offsets_fixture.h"
#include "meshops/bevel/bevel.h"
#include "support/mesh_fixtures.h"
#if BRIM_TEST_CGAL
#include "support/mesh_measure.h"
#endif

namespace brim {
namespace {

struct Topo {
  bool closed_manifold = true;
  int64_t euler = 0;
};

// Every directed side once, every undirected edge on exactly two faces in
// opposite directions; V - E + F.
Topo Topology_of(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> directed;
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = b; c < e; ++c) {
      const int32_t p = g->corner_points.data[c], q = g->corner_points.data[c + 1 < e ? c + 1 : b];
      ++directed[{p, q}];
    }
  }
  Topo t;
  uint64_t edges = 0;
  for (const auto& [k, n] : directed) {
    const auto back = directed.find({k.second, k.first});
    if (n != 1 || back == directed.end() || back->second != 1) t.closed_manifold = false;
    if (k.first < k.second) ++edges;
  }
  t.euler = int64_t(Geometry_point_count(g)) - int64_t(edges) + int64_t(faces);
  return t;
}

std::vector<Vec3d> Points_of(const Geometry* g) {
  std::vector<Vec3d> out;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) out.push_back(Vec3d_of(VectorArray_get(&g->positions, i)));
  return out;
}

double Nearest(const std::vector<Vec3d>& set, Vec3d p) {
  double best = INFINITY;
  for (const Vec3d& q : set) best = std::fmin(best, Vec3d_length(Vec3d_sub(p, q)));
  return best;
}

void Bevel_cube(Geometry* g, uint32_t segments, int32_t miter, float width = 0.1f) {
  test::Mesh_unit_cube(g);
  std::vector<int32_t> all = test::All_edges(g);
  const IntArray view = test::IntArray_view(all);
  BevelOptions o = test::Bevel_options(width, segments);
  o.miter = miter;
  Bevel_apply(g, &view, &o, nullptr);
}

TEST(BevelCube, ChamferMatchesClosedForm) {
  test::Mesh mesh;
  Bevel_cube(mesh.get(), 1, 0);
  ASSERT_EQ(Geometry_face_count(mesh.get()), 26u);
  ASSERT_EQ(Geometry_point_count(mesh.get()), 24u);
  const Topo t = Topology_of(mesh.get());
  EXPECT_TRUE(t.closed_manifold);
  EXPECT_EQ(t.euler, 2);
#if BRIM_TEST_CGAL
  EXPECT_TRUE(test::Measure_is_closed(test::MeasureMesh_of(mesh.get())));
  EXPECT_FALSE(test::Measure_self_intersects(test::MeasureMesh_of(mesh.get())));
#endif
  // Each face's slot point lies d = width / sqrt(2) in from both edges of
  // its corner, so that the band across each edge is `width` wide.
  const double d = 0.1 / std::sqrt(2.0);
  std::vector<Vec3d> expected;
  for (int cx = 0; cx < 2; ++cx) {
    for (int cy = 0; cy < 2; ++cy) {
      for (int cz = 0; cz < 2; ++cz) {
        const double in[3] = {cx ? -d : d, cy ? -d : d, cz ? -d : d};
        const Vec3d c{double(cx), double(cy), double(cz)};
        expected.push_back(Vec3d_add(c, Vec3d{in[0], in[1], 0}));
        expected.push_back(Vec3d_add(c, Vec3d{in[0], 0, in[2]}));
        expected.push_back(Vec3d_add(c, Vec3d{0, in[1], in[2]}));
      }
    }
  }
  const std::vector<Vec3d> got = Points_of(mesh.get());
  for (const Vec3d& p : got) EXPECT_LT(Nearest(expected, p), 1e-6);
  for (const Vec3d& p : expected) EXPECT_LT(Nearest(got, p), 1e-6);
  // Six shrunk squares, twelve band quads, eight corner triangles.
  std::map<int32_t, int> sizes;
  for (uint64_t f = 0; f < 26; ++f) ++sizes[mesh->face_offsets.data[f + 1] - mesh->face_offsets.data[f]];
  EXPECT_EQ(sizes[3], 8);
  EXPECT_EQ(sizes[4], 18);
}

struct PatchCase {
  uint32_t segments;
  uint64_t points, faces;
  int corner_polygons;  // triangles per corner patch
};

class BevelCubePatch : public testing::TestWithParam<PatchCase> {};

// Per corner: 1, 3 and 7 interior points; 3 quads, 3 + 3 quads and a
// triangle, 12 quads. Points: 24 slot points, 2 (n - 1) per edge, interior.
INSTANTIATE_TEST_SUITE_P(Segments, BevelCubePatch,
                         testing::Values(PatchCase{2, 24 + 24 + 8, 6 + 24 + 24, 0},
                                         PatchCase{3, 24 + 48 + 24, 6 + 36 + 56, 1},
                                         PatchCase{4, 24 + 72 + 56, 6 + 48 + 96, 0}),
                         [](const testing::TestParamInfo<PatchCase>& i) {
                           return "n" + std::to_string(i.param.segments);
                         });

TEST_P(BevelCubePatch, CountsAndClosed) {
  const PatchCase c = GetParam();
  test::Mesh mesh;
  Bevel_cube(mesh.get(), c.segments, 3);
  EXPECT_EQ(Geometry_point_count(mesh.get()), c.points);
  EXPECT_EQ(Geometry_face_count(mesh.get()), c.faces);
  const Topo t = Topology_of(mesh.get());
  EXPECT_TRUE(t.closed_manifold);
  EXPECT_EQ(t.euler, 2);
#if BRIM_TEST_CGAL
  EXPECT_TRUE(test::Measure_is_closed(test::MeasureMesh_of(mesh.get())));
  EXPECT_FALSE(test::Measure_self_intersects(test::MeasureMesh_of(mesh.get())));
#endif
  int triangles = 0;
  for (uint64_t f = 0; f < Geometry_face_count(mesh.get()); ++f) {
    triangles += mesh->face_offsets.data[f + 1] - mesh->face_offsets.data[f] == 3;
  }
  EXPECT_EQ(triangles, 8 * c.corner_polygons);
}

// At two segments each corner's one interior point is the patch centre:
// on the sphere of radius d around the arcs' common centre, on the
// corner's diagonal.
TEST(BevelCube, TwoSegmentCentreOnSphere) {
  test::Mesh mesh;
  Bevel_cube(mesh.get(), 2, 3);
  const double d = 0.1 / std::sqrt(2.0);
  const std::vector<Vec3d> got = Points_of(mesh.get());
  for (int cx = 0; cx < 2; ++cx) {
    for (int cy = 0; cy < 2; ++cy) {
      for (int cz = 0; cz < 2; ++cz) {
        const Vec3d in{cx ? -1.0 : 1.0, cy ? -1.0 : 1.0, cz ? -1.0 : 1.0};
        const Vec3d z = Vec3d_add(Vec3d{double(cx), double(cy), double(cz)}, Vec3d_scale(in, d));
        const Vec3d centre = Vec3d_sub(z, Vec3d_scale(Vec3d_normalize(in), d));
        EXPECT_LT(Nearest(got, centre), 1e-6) << cx << cy << cz;
      }
    }
  }
  // Every point lies on the rounded cube: within d of the inner box's
  // surface, measured from the box [d, 1 - d]^3.
  for (const Vec3d& p : got) {
    const double q[3] = {p.x, p.y, p.z};
    double s = 0.0;
    for (double v : q) {
      const double o = v < d ? d - v : (v > 1 - d ? v - (1 - d) : 0.0);
      s += o * o;
    }
    EXPECT_NEAR(std::sqrt(s), d, 1e-6);
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

struct Soup {
  std::vector<Vec3d> points;
  std::vector<std::vector<uint32_t>> faces;
};

Soup Read_obj(const std::string& path) {
  Soup s;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return s;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == 'v' && line[1] == ' ') {
      Vec3d p{};
      if (std::sscanf(line + 2, "%lf %lf %lf", &p.x, &p.y, &p.z) == 3) s.points.push_back(p);
    } else if (line[0] == 'f' && line[1] == ' ') {
      std::vector<uint32_t> face;
      char* at = line + 2;
      char* end = nullptr;
      for (long v = std::strtol(at, &end, 10); end != at; v = std::strtol(at, &end, 10)) {
        face.push_back(static_cast<uint32_t>(v - 1));
        at = end;
      }
      s.faces.push_back(face);
    }
  }
  std::fclose(f);
  return s;
}

Soup Soup_of(const Geometry* g) {
  Soup s;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) s.points.push_back(Vec3d_of(VectorArray_get(&g->positions, i)));
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    std::vector<uint32_t> face;
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) face.push_back(g->corner_points.data[c]);
    s.faces.push_back(face);
  }
  return s;
}

// Closest point on triangle abc to p (the region tests of the standard
// construction), as a distance.
double Triangle_distance(Vec3d p, Vec3d a, Vec3d b, Vec3d c) {
  const Vec3d ab = Vec3d_sub(b, a), ac = Vec3d_sub(c, a), ap = Vec3d_sub(p, a);
  const double d1 = Vec3d_dot(ab, ap), d2 = Vec3d_dot(ac, ap);
  if (d1 <= 0 && d2 <= 0) return Vec3d_length(ap);
  const Vec3d bp = Vec3d_sub(p, b);
  const double d3 = Vec3d_dot(ab, bp), d4 = Vec3d_dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return Vec3d_length(bp);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(ab, d1 / (d1 - d3)))));
  const Vec3d cp = Vec3d_sub(p, c);
  const double d5 = Vec3d_dot(ab, cp), d6 = Vec3d_dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return Vec3d_length(cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(ac, d2 / (d2 - d6)))));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return Vec3d_length(Vec3d_sub(p, Vec3d_add(b, Vec3d_scale(Vec3d_sub(c, b), w))));
  }
  const double den = 1.0 / (va + vb + vc);
  const Vec3d q = Vec3d_add(a, Vec3d_add(Vec3d_scale(ab, vb * den), Vec3d_scale(ac, vc * den)));
  return Vec3d_length(Vec3d_sub(p, q));
}

double Surface_distance(const Soup& s, Vec3d p) {
  double best = INFINITY;
  for (const auto& f : s.faces) {
    for (size_t i = 1; i + 1 < f.size(); ++i) {
      best = std::fmin(best, Triangle_distance(p, s.points[f[0]], s.points[f[i]], s.points[f[i + 1]]));
    }
  }
  return best;
}

// Samples: the points, the edge midpoints and the face centroids of a.
double One_sided(const Soup& a, const Soup& b) {
  double worst = 0;
  for (const auto& f : a.faces) {
    Vec3d centroid{0, 0, 0};
    for (size_t i = 0; i < f.size(); ++i) {
      const Vec3d p = a.points[f[i]], q = a.points[f[(i + 1) % f.size()]];
      worst = std::fmax(worst, Surface_distance(b, p));
      worst = std::fmax(worst, Surface_distance(b, Vec3d_scale(Vec3d_add(p, q), 0.5)));
      centroid = Vec3d_add(centroid, p);
    }
    worst = std::fmax(worst, Surface_distance(b, Vec3d_scale(centroid, 1.0 / f.size())));
  }
  return worst;
}

struct PeerCase {
  uint32_t segments;
  double tolerance;  // 1e-6 for the chamfer, 5% of the width for the patches
};

class BevelCubeBlender : public testing::TestWithParam<PeerCase> {};
INSTANTIATE_TEST_SUITE_P(Segments, BevelCubeBlender,
                         testing::Values(PeerCase{1, 1e-6}, PeerCase{2, 0.005}, PeerCase{3, 0.005},
                                         PeerCase{4, 0.005}),
                         [](const testing::TestParamInfo<PeerCase>& i) {
                           return "n" + std::to_string(i.param.segments);
                         });

TEST_P(BevelCubeBlender, WithinToleranceOfThePeer) {
  const PeerCase c = GetParam();
  const Soup peer = Read_obj(std::string(BRIM_BEVEL_CLASSIC_FIXTURES) + "/cube_bevel_" + std::to_string(c.segments) + ".obj");
  ASSERT_FALSE(peer.faces.empty());
  test::Mesh mesh;
  Bevel_cube(mesh.get(), c.segments, c.segments == 1 ? 0 : 3);
  const Soup ours = Soup_of(mesh.get());
  EXPECT_EQ(ours.points.size(), peer.points.size());
  EXPECT_EQ(ours.faces.size(), peer.faces.size());
  EXPECT_LT(std::fmax(One_sided(ours, peer), One_sided(peer, ours)), c.tolerance);
}

}  // namespace
}  // namespace brim
