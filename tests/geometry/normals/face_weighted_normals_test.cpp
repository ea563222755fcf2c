// Face-weighted point normals and the selection helpers that limit a
// normal edit to some points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

struct Ints {
  IntArray a{};
  explicit Ints(const std::vector<int32_t>& v) {
    PodArray_init(AsPod(&a));
    EXPECT_TRUE(PodArray_resize(AsPod(&a), v.size()));
    for (size_t i = 0; i < v.size(); ++i) a.data[i] = v[i];
  }
  ~Ints() { PodArray_free(AsPod(&a)); }
  const IntArray* get() const { return &a; }
};

std::vector<float> Normals_of(const Geometry* g) {
  std::vector<float> out;
  for (uint64_t i = 0; i < VectorArray_length(&g->normals); ++i) {
    out.push_back(g->normals.x.data[i]);
    out.push_back(g->normals.y.data[i]);
    out.push_back(g->normals.z.data[i]);
  }
  return out;
}

std::vector<int32_t> Flags_of(const Geometry* g) {
  return std::vector<int32_t>(g->corner_flags.data, g->corner_flags.data + g->corner_flags.count);
}

// Brute-force oracle in double: the weighted sum at point p over the given
// faces, from the faces' own geometry.
Vec3 Oracle(const std::vector<Vec3>& pts, const FaceList& faces, uint32_t p, double fraction) {
  std::vector<double> area(faces.size());
  std::vector<Vec3> normal(faces.size());
  double largest = 0.0;
  for (size_t f = 0; f < faces.size(); ++f) {
    double n[3] = {0, 0, 0};
    const auto& fc = faces[f];
    for (size_t i = 0; i < fc.size(); ++i) {
      const Vec3 a = pts[fc[i]], b = pts[fc[(i + 1) % fc.size()]];
      n[0] += (double(a.y) - b.y) * (double(a.z) + b.z);
      n[1] += (double(a.z) - b.z) * (double(a.x) + b.x);
      n[2] += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    area[f] = len / 2;
    normal[f] = {float(n[0] / len), float(n[1] / len), float(n[2] / len)};
    largest = std::max(largest, area[f]);
  }
  const double t = fraction * largest;
  double s[3] = {0, 0, 0};
  for (size_t f = 0; f < faces.size(); ++f) {
    const auto& fc = faces[f];
    for (size_t i = 0; i < fc.size(); ++i) {
      if (fc[i] != p) continue;
      const Vec3 a = Vec3_sub(pts[fc[(i + fc.size() - 1) % fc.size()]], pts[p]);
      const Vec3 b = Vec3_sub(pts[fc[(i + 1) % fc.size()]], pts[p]);
      const double angle = std::acos(std::clamp(
          double(Vec3_dot(a, b)) / (double(Vec3_length(a)) * double(Vec3_length(b))), -1.0, 1.0));
      double w = area[f] * angle;
      if (t > 0 && area[f] < t) w *= (area[f] / t) * (area[f] / t);
      s[0] += w * normal[f].x;
      s[1] += w * normal[f].y;
      s[2] += w * normal[f].z;
      break;
    }
  }
  const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  return {float(s[0] / len), float(s[1] / len), float(s[2] / len)};
}

void Weighted(Geometry* g, float fraction, float angle = 180.0f, int flip = 0, const IntArray* sel = nullptr) {
  const FaceWeightedNormalsOptions o{fraction, angle, flip};
  Normals_face_weighted(g, &o, sel);
}

TEST(normal_ops_FaceWeighted, CubeCornersPointAlongTheDiagonal) {
  // Quads and the same box as triangles: a corner's three sides pull
  // equally either way, since the corner angles of a split side add up.
  for (bool triangles : {false, true}) {
    Mesh m;
    if (triangles) {
      Mesh_set(m.get(), TriMesh_cube(-1.0f, 1.0f));
    } else {
      Mesh_set(m.get(), PolyMesh_cube(-1.0f, 1.0f));
    }
    Weighted(m.get(), 0.0f);
    ASSERT_EQ(VectorArray_length(&m->normals), 8u);
    const float r = 1.0f / std::sqrt(3.0f);
    for (uint64_t i = 0; i < 8; ++i) {
      const Vec3 p = VectorArray_get(&m->positions, i);
      const Vec3 n = VectorArray_get(&m->normals, i);
      EXPECT_NEAR(n.x, std::copysign(r, p.x), 1e-6f) << triangles << " point " << i;
      EXPECT_NEAR(n.y, std::copysign(r, p.y), 1e-6f) << triangles << " point " << i;
      EXPECT_NEAR(n.z, std::copysign(r, p.z), 1e-6f) << triangles << " point " << i;
    }
  }
}

TEST(normal_ops_FaceWeighted, SmallFacesWeighByTheSquareOfTheirShare) {
  // Point 0 joins a big face (area 50, +z) and a sliver (area 1, -x), both
  // with a right angle at the point. Under a threshold of 0.1 x 50 = 5 the
  // sliver weighs (1/5)^2 of its plain weight.
  const std::vector<Vec3> pts = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 2}, {0, 1, 0}};
  const FaceList faces = {{0, 1, 2}, {0, 3, 4}};
  struct Case {
    float fraction;
    float x_over_z;  // the sliver's pull against the big face's
  };
  for (const Case c : {Case{0.1f, -0.04f / 50.0f}, Case{0.0f, -1.0f / 50.0f}, Case{0.01f, -1.0f / 50.0f},
                       Case{1.0f, -(1.0f / 2500.0f) / 50.0f}}) {
    Mesh m;
    Mesh_set(m.get(), pts, faces);
    Weighted(m.get(), c.fraction);
    const Vec3 n = VectorArray_get(&m->normals, 0);
    EXPECT_NEAR(n.x / n.z, c.x_over_z, 1e-6f) << c.fraction;
    EXPECT_EQ(n.y, 0.0f);
    const Vec3 want = Oracle(pts, faces, 0, c.fraction);
    EXPECT_NEAR(n.x, want.x, 1e-6f) << c.fraction;
    EXPECT_NEAR(n.z, want.z, 1e-6f) << c.fraction;
  }
}

TEST(normal_ops_FaceWeighted, MatchesTheOracleOnANoisySphereAndFlipNegates) {
  Mesh m;
  const PolyMesh sphere = PolyMesh_uv_sphere(12, 20, 2.0);
  PolyMesh noisy = sphere;
  Rng rng(7);
  for (Vec3& p : noisy.points) p = Vec3_scale(p, 1.0f + 0.2f * rng.uniform());
  Mesh_set(m.get(), noisy);
  Weighted(m.get(), 0.3f);
  const std::vector<float> plain = Normals_of(m.get());
  for (uint32_t p = 0; p < noisy.points.size(); p += 7) {
    const Vec3 want = Oracle(noisy.points, noisy.faces, p, 0.3);
    EXPECT_NEAR(plain[3 * p + 0], want.x, 2e-5f) << p;
    EXPECT_NEAR(plain[3 * p + 1], want.y, 2e-5f) << p;
    EXPECT_NEAR(plain[3 * p + 2], want.z, 2e-5f) << p;
  }
  Weighted(m.get(), 0.3f, 180.0f, 1);
  const std::vector<float> flipped = Normals_of(m.get());
  ASSERT_EQ(flipped.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(flipped[i], -plain[i]) << i;
}

TEST(normal_ops_FaceWeighted, AngleBelow180SetsHardFlagsAndNoFacesGiveSmoothNormals) {
  Mesh m;
  Mesh_unit_cube(m.get());
  Weighted(m.get(), 0.1f, 30.0f);
  const std::vector<int32_t> flags = Flags_of(m.get());
  ASSERT_EQ(flags.size(), 24u);
  for (int32_t f : flags) EXPECT_EQ(f, 1);
  Weighted(m.get(), 0.1f, 180.0f);
  EXPECT_EQ(m->corner_flags.count, 0u);

  Mesh bare;
  Mesh_set(bare.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  Weighted(bare.get(), 0.1f);
  EXPECT_EQ(bare->has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&bare->normals), 0u);
}

TEST(normal_ops_FaceWeighted, PointsWithoutFacesKeepTheSmoothFallback) {
  // Point 3 belongs to no face: its weighted sum is empty and it keeps the
  // smooth normal, which is zero there.
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  Weighted(m.get(), 0.1f);
  // Zero becomes +Z once the result is normalised on the way in.
  const Vec3 n3 = VectorArray_get(&m->normals, 3);
  EXPECT_EQ(n3.x, 0.0f);
  EXPECT_EQ(n3.y, 0.0f);
  EXPECT_EQ(n3.z, 1.0f);
  EXPECT_NEAR(VectorArray_get(&m->normals, 0).z, 1.0f, 1e-6f);
}

TEST(normal_ops_FaceWeighted, SelectionLimitsTheChange) {
  Mesh a, b;
  Mesh_set(a.get(), PolyMesh_uv_sphere(8, 12, 1.0));
  Mesh_set(b.get(), PolyMesh_uv_sphere(8, 12, 1.0));
  MeshOps_set_normals(a.get(), 1, 0, 0);  // flat flags to be kept outside the selection
  MeshOps_set_normals(b.get(), 1, 0, 0);
  const std::vector<float> before = Normals_of(a.get());
  const Ints sel({3, 5, 5, -1, 1000});
  Weighted(a.get(), 0.0f, 180.0f, 0, sel.get());
  Weighted(b.get(), 0.0f);
  const std::vector<float> after = Normals_of(a.get()), whole = Normals_of(b.get());
  for (uint32_t p = 0; p < a->positions.x.count; ++p) {
    const std::vector<float>& want = (p == 3 || p == 5) ? whole : before;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(after[3 * p + k], want[3 * p + k]) << p;
  }
  // Corners of points 3 and 5 lose their flags with the smooth shading.
  for (uint64_t c = 0; c < a->corner_points.count; ++c) {
    const int32_t p = a->corner_points.data[c];
    EXPECT_EQ(a->corner_flags.data[c], (p == 3 || p == 5) ? 0 : 1) << c;
  }
}

TEST(normal_ops_FaceWeighted, PackedTrianglesGiveTheGeneralWalksBits) {
  // Packed triangles take an eight-lane path; one quad of its own makes the
  // same triangles take the general walk. Points on whole numbers keep the
  // face measures of both layouts exact, so any difference would come from
  // the weights. Degenerate, repeated-point and out-of-range triangles are
  // in the mix.
  PolyMesh tri;
  Rng rng(12);
  const uint32_t side = 19;
  for (uint32_t j = 0; j <= side; ++j) {
    for (uint32_t i = 0; i <= side; ++i) tri.points.push_back({float(i), float(j), float(rng.next() % 4)});
  }
  for (uint32_t j = 0; j < side; ++j) {
    for (uint32_t i = 0; i < side; ++i) {
      const uint32_t a = j * (side + 1) + i, b = a + 1, c = a + side + 2, d = a + side + 1;
      tri.faces.push_back({a, b, c});
      tri.faces.push_back({a, c, d});
    }
  }
  tri.faces.push_back({3, 3, 4});
  tri.faces.push_back({5, 6, 5});
  tri.faces.push_back({7, 8, 100000});
  tri.faces.push_back({30, 31, 32});  // a sliver along a row: zero area
  PolyMesh mixed = tri;
  const uint32_t base = uint32_t(mixed.points.size());
  for (Vec3 p : {Vec3{50, 50, 5}, Vec3{51, 50, 5}, Vec3{51, 51, 5}, Vec3{50, 51, 5}}) mixed.points.push_back(p);
  mixed.faces.push_back({base, base + 1, base + 2, base + 3});
  for (float fraction : {0.0f, 0.3f, 1.0f}) {
    Mesh a, b;
    Mesh_set(a.get(), tri);
    Mesh_set(b.get(), mixed);
    ASSERT_EQ(MeshOps_implicit_face_size(a.get()), 3u);
    ASSERT_EQ(MeshOps_implicit_face_size(b.get()), 0u);
    Weighted(a.get(), fraction);
    Weighted(b.get(), fraction);
    const std::vector<float> na = Normals_of(a.get()), nb = Normals_of(b.get());
    ASSERT_EQ(nb.size(), na.size() + 12);
    for (size_t i = 0; i < na.size(); ++i) EXPECT_EQ(na[i], nb[i]) << fraction << " " << i;
  }
}

TEST(normal_ops_FaceWeighted, LargeMeshDoesNotDependOnWorkerCount) {
  Mesh a, b;
  PolyMesh s = PolyMesh_uv_sphere(150, 200, 1.0);
  Rng rng(3);
  for (Vec3& p : s.points) p = Vec3_scale(p, 1.0f + 0.05f * rng.uniform());
  Mesh_set(a.get(), s);
  Mesh_set(b.get(), s);
  Weighted(a.get(), 0.2f, 40.0f);
  const int32_t was = Parallel_set_serial(1);
  Weighted(b.get(), 0.2f, 40.0f);
  Parallel_set_serial(was);
  EXPECT_EQ(Normals_of(a.get()), Normals_of(b.get()));
  EXPECT_EQ(Flags_of(a.get()), Flags_of(b.get()));
}

TEST(normal_ops_FaceWeighted, PackedTrianglesOnOneThreadMatchThePoolBitForBit) {
  // One thread adds each triangle into its points; the pool gathers per
  // point. Large triangle meshes, with and without a cached topology, with
  // damping, flags, flip, points left without faces, points whose faces
  // all vanish (the smooth fallback then needs the lists) and a face with a
  // point out of range.
  PolyMesh sphere = PolyMesh_uv_sphere(120, 160, 1.0);
  Rng rng(7);
  for (Vec3& p : sphere.points) p = Vec3_scale(p, 1.0f + 0.05f * rng.uniform());
  PolyMesh tri_sphere{sphere.points, {}};
  for (const auto& f : sphere.faces) {
    for (size_t k = 1; k + 1 < f.size(); ++k) tri_sphere.faces.push_back({f[0], f[k], f[k + 1]});
  }
  PolyMesh grid;
  const uint32_t side = 90;
  for (uint32_t j = 0; j <= side; ++j) {
    for (uint32_t i = 0; i <= side; ++i) grid.points.push_back({float(i), float(j), 0.3f * rng.uniform()});
  }
  for (uint32_t j = 0; j < side; ++j) {
    for (uint32_t i = 0; i < side; ++i) {
      const uint32_t a = j * (side + 1) + i, b = a + 1, c = a + side + 2, d = a + side + 1;
      grid.faces.push_back({a, b, c});
      grid.faces.push_back({a, c, d});
    }
  }
  const uint32_t lone = uint32_t(grid.points.size());
  grid.points.push_back({5, 5, 5});     // in no face
  grid.points.push_back({6, 6, 6});     // only in a repeated-point face
  grid.points.push_back({7, 7, 7});     // with the next one, only in a zero-area face
  grid.points.push_back({7, 7, 7});
  grid.faces.push_back({lone + 1, lone + 1, 0});
  grid.faces.push_back({lone + 2, lone + 3, lone + 2});
  PolyMesh grid_bad = grid;
  grid_bad.faces.push_back({3, 4, 1000000});
  struct Case {
    const char* name;
    const PolyMesh* mesh;
    float fraction, angle;
    int flip;
    bool cached;
  };
  const Case cases[] = {
      {"sphere", &tri_sphere, 0.1f, 180.0f, 0, false},  {"sphere cached", &tri_sphere, 0.1f, 180.0f, 0, true},
      {"sphere flags", &tri_sphere, 0.5f, 30.0f, 1, false}, {"grid", &grid_bad, 0.0f, 180.0f, 0, false},
      {"grid cached", &grid, 1.0f, 180.0f, 1, true},       {"grid flags", &grid_bad, 0.2f, 10.0f, 0, false},
      {"grid flags cached", &grid, 0.2f, 10.0f, 0, true},
  };
  for (const Case& c : cases) {
    Mesh pooled, one;
    Mesh_set(pooled.get(), *c.mesh);
    Mesh_set(one.get(), *c.mesh);
    ASSERT_EQ(MeshOps_implicit_face_size(one.get()), 3u) << c.name;
    ASSERT_GT(Geometry_point_count(one.get()), 8192u) << c.name;
    if (c.cached) {
      ASSERT_NE(Geometry_edge_topology(pooled.get()), nullptr);
      ASSERT_NE(Geometry_edge_topology(one.get()), nullptr);
    }
    Weighted(pooled.get(), c.fraction, c.angle, c.flip);
    const int32_t was = Parallel_set_serial(1);
    Weighted(one.get(), c.fraction, c.angle, c.flip);
    Parallel_set_serial(was);
    const std::vector<float> a = Normals_of(pooled.get()), b = Normals_of(one.get());
    ASSERT_EQ(a.size(), b.size()) << c.name;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << c.name;
    EXPECT_EQ(Flags_of(pooled.get()), Flags_of(one.get())) << c.name;
  }
}

// ------------------------------------------------------------ selections

TEST(normal_ops_Selection, MaskMarksListedPointsOnly) {
  const Ints sel({2, 2, 0, -3, 7, 4});
  uint8_t* mask = Normals_selection_mask(5, sel.get());
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(mask, mask + 5), (std::vector<uint8_t>{1, 0, 1, 0, 1}));
  Heap_free(mask);
  uint8_t* none = Normals_selection_mask(0, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], 0);
  Heap_free(none);
}

TEST(normal_ops_Selection, EveryPointInOrderEqualsNoSelection) {
  Mesh a, b;
  Mesh_set(a.get(), PolyMesh_uv_sphere(10, 14, 1.0));
  Mesh_set(b.get(), PolyMesh_uv_sphere(10, 14, 1.0));
  std::vector<int32_t> all(a->positions.x.count);
  for (size_t i = 0; i < all.size(); ++i) all[i] = int32_t(i);
  const Ints sel(all);
  Normals_apply_mode(a.get(), 2, 20.0f, sel.get());
  Normals_apply_mode(b.get(), 2, 20.0f, nullptr);
  EXPECT_EQ(Normals_of(a.get()), Normals_of(b.get()));
  EXPECT_EQ(Flags_of(a.get()), Flags_of(b.get()));
}

TEST(normal_ops_Selection, EmptySelectionChangesNothing) {
  Mesh m;
  Mesh_unit_cube(m.get());
  m->has_normals = 0;
  const Ints empty({});
  Normals_apply_mode(m.get(), 1, 0.0f, empty.get());
  Weighted(m.get(), 0.1f, 30.0f, 0, empty.get());
  EXPECT_EQ(m->has_normals, 0u);
  EXPECT_EQ(m->corner_flags.count, 0u);
}

TEST(normal_ops_Selection, OutOfRangeOnlySelectionStillGivesSmoothNormals) {
  // Nothing is selected, but a mesh without normals gets smooth ones for
  // the points the edit leaves alone.
  Mesh m;
  Mesh_unit_cube(m.get());
  const Ints sel({8});
  Normals_apply_mode(m.get(), 1, 0.0f, sel.get());
  ASSERT_TRUE(Normals_usable(m.get()));
  const float r = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(VectorArray_get(&m->normals, 6).x, r, 1e-6f);
  for (int32_t f : Flags_of(m.get())) EXPECT_EQ(f, 0);
}

TEST(normal_ops_Selection, WithoutAMaskEverySavedNormalAndFlagComesBack) {
  // What the edits fall back on when the mask cannot be allocated: the saved
  // state comes back whole, so the call leaves no trace.
  struct Case {
    const char* name;
    int mode;  // the edit between taking and restoring
    bool flags_before;
  };
  for (const Case c : {Case{"smooth to flat", 1, false}, Case{"flat to smooth", 0, true},
                       Case{"flat to angle", 2, true}}) {
    Mesh m;
    Mesh_set(m.get(), PolyMesh_uv_sphere(6, 9, 1.0));
    MeshOps_set_normals(m.get(), c.flags_before ? 1 : 0, 0, 0);
    const std::vector<float> normals = Normals_of(m.get());
    const std::vector<int32_t> flags = Flags_of(m.get());
    NormalsSnapshot s;
    ASSERT_TRUE(Normals_snapshot_take(m.get(), 1, &s));
    MeshOps_set_normals(m.get(), c.mode, 25.0f, 1);
    Normals_restore_unselected(m.get(), &s.normals, nullptr);
    Normals_restore_unselected_flags(m.get(), &s.flags, nullptr);
    EXPECT_EQ(Normals_of(m.get()), normals) << c.name;
    EXPECT_EQ(Flags_of(m.get()), flags) << c.name;
    EXPECT_EQ(Geometry_corner_flags_summary(m.get()), c.flags_before ? 3u : 1u) << c.name;
    Normals_snapshot_free(&s);
  }
}

TEST(normal_ops_Selection, FlagsOfTheWrongLengthAreRebuiltFromTheSavedCopy) {
  Mesh m;
  Mesh_unit_cube(m.get());
  MeshOps_set_normals(m.get(), 1, 0, 0);
  IntArray saved;
  PodArray_init(AsPod(&saved));
  ASSERT_TRUE(PodArray_copy(AsPod(&m->corner_flags), AsPod(&saved)));
  Geometry_clear_corner_flags(m.get());
  uint8_t mask[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  Normals_restore_unselected_flags(m.get(), &saved, mask);
  ASSERT_EQ(m->corner_flags.count, 24u);
  for (uint64_t c = 0; c < 24; ++c) EXPECT_EQ(m->corner_flags.data[c], m->corner_points.data[c] == 0 ? 0 : 1) << c;
  // A saved copy of the wrong length as well: nothing happens.
  Geometry_clear_corner_flags(m.get());
  IntArray none;
  PodArray_init(AsPod(&none));
  Normals_restore_unselected_flags(m.get(), &none, mask);
  EXPECT_EQ(m->corner_flags.count, 0u);
  PodArray_free(AsPod(&saved));
}

}  // namespace
}  // namespace brim::test
