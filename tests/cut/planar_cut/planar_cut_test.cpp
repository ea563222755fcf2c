// The planar cut end to end: modes, caps, re-formed polygons, the channels
// of the result, the output bound, failure statuses and worker counts.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "cut/caps/cut_caps.h"
#include "geometry/frame/meshops_frame.h"
#include "cut/clip/cut_clip.h"
#include "cut/planar_cut/planar_cut_fixture.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace brim::test {
namespace {

void Sphere(Geometry* g) { Mesh_set(g, TriMesh_uv_sphere(24, 32, 1.0)); }

TEST(PlanarCut, EmptyInputsGiveEmptyMeshes) {
  Mesh g;
  CutResult r;
  RunCut(g.get(), nullptr, &r);
  EXPECT_EQ(r.status, kPlanarCutRefused);
  EXPECT_EQ(Geometry_point_count(r.mesh.get()), 0u);
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  CutResult r2;
  RunCut(g.get(), nullptr, &r2);
  EXPECT_EQ(Geometry_point_count(r2.mesh.get()), 0u);
}

TEST(PlanarCut, ModeTable) {
  Mesh g;
  Sphere(g.get());
  const double full = SignedVolume(g.get());
  struct Case {
    const char* name;
    int32_t mode;
    uint32_t count;
    float gap;
    float position;
    bool empty;
    bool caps;
    bool closed;
    double volume_share;  // of the whole sphere, < 0 to skip
  };
  const Case cases[] = {
      {"keep_below_middle", 1, 1, 0.05f, 0.5f, false, true, true, 0.5},
      {"keep_below_all", 1, 1, 0.05f, 1.0f, false, false, true, 1.0},
      {"split_three", 0, 3, 0.0f, 0.5f, false, false, true, 1.0},
      {"gap_zero_no_caps", 2, 1, 0.0f, 0.5f, false, false, true, 1.0},
      {"slab_gap_zero_empty", 3, 1, 0.0f, 0.5f, true, false, true, -1},
      {"count_zero_as_one", 1, 0, 0.0f, 0.5f, false, true, true, 0.5},
      {"other_mode_splits", 9, 1, 0.0f, 0.5f, false, false, true, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanarCutOptions o = CutOptions();
    o.mode = c.mode;
    o.count = c.count;
    o.gap = c.gap;
    o.position = c.position;
    CutResult r;
    RunCut(g.get(), &o, &r);
    if (c.empty) {
      EXPECT_EQ(Geometry_face_count(r.mesh.get()), 0u);
      EXPECT_EQ(r.status, kPlanarCutNothingKept);
      continue;
    }
    ASSERT_EQ(r.status, kPlanarCutDone);
    EXPECT_EQ(!r.cap_faces.empty(), c.caps);
    if (c.closed) EXPECT_EQ(OpenEdges(r.mesh.get()), 0u);
    if (c.volume_share >= 0) EXPECT_NEAR(SignedVolume(r.mesh.get()), c.volume_share * full, 2e-3 * full);
    EXPECT_TRUE(r.mesh->has_normals);
  }
  // Mode 1 with the plane below the mesh keeps nothing.
  PlanarCutOptions o = CutOptions();
  o.mode = 1;
  o.relative = 0;
  o.origin[0] = -5.0f;
  CutResult r;
  RunCut(g.get(), &o, &r);
  EXPECT_EQ(Geometry_face_count(r.mesh.get()), 0u);
  EXPECT_EQ(r.status, kPlanarCutNothingKept);
}

TEST(PlanarCut, DefaultCutOfASphereIsClosedAndListsItsCaps) {
  Mesh g;
  Sphere(g.get());
  CutResult r;
  RunCut(g.get(), nullptr, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  EXPECT_EQ(OpenEdges(r.mesh.get()), 0u);
  EXPECT_TRUE(r.boundary.empty());
  ASSERT_FALSE(r.cap_faces.empty());
  EXPECT_EQ(r.cap_faces.back(), static_cast<int32_t>(Geometry_face_count(r.mesh.get()) - 1));
  // Cap faces lie on x = +-0.05 and face away from their piece.
  for (int32_t f : r.cap_faces) {
    const int32_t s = r.mesh->face_offsets.data[f];
    const float x = r.mesh->positions.x.data[r.mesh->corner_points.data[s]];
    EXPECT_NEAR(std::fabs(x), 0.05f, 1e-5f);
    const Vec3 n = MeshOps_face_normal(r.mesh.get(), static_cast<uint32_t>(f));
    if (n.x != 0) EXPECT_LT(n.x * x, 0.0f);
  }
}

TEST(PlanarCut, ShortNormalsCutLikeTheirDirection) {
  Mesh g;
  Sphere(g.get());
  const struct {
    Vec3 shortn, unit;
  } cases[] = {{{1e-7f, 0, 0}, {1, 0, 0}}, {{0, 3e-7f, 3e-7f}, {0, 1, 1}}};
  for (const auto& c : cases) {
    PlanarCutOptions a = CutOptions(), b = CutOptions();
    a.normal[0] = c.shortn.x, a.normal[1] = c.shortn.y, a.normal[2] = c.shortn.z;
    b.normal[0] = c.unit.x, b.normal[1] = c.unit.y, b.normal[2] = c.unit.z;
    CutResult ra, rb;
    RunCut(g.get(), &a, &ra);
    RunCut(g.get(), &b, &rb);
    ASSERT_EQ(ra.status, kPlanarCutDone);
    EXPECT_GT(ra.cap_faces.size(), 0u);
    EXPECT_EQ(Geometry_face_count(ra.mesh.get()), Geometry_face_count(rb.mesh.get()));
    EXPECT_NEAR(SignedVolume(ra.mesh.get()), SignedVolume(rb.mesh.get()), 1e-5);
  }
}

TEST(PlanarCut, ResultHoldsPositionsFacesAndNormalsOnly) {
  Mesh g;
  Sphere(g.get());
  Mesh_dress(g.get(), true);
  CutResult r;
  RunCut(g.get(), nullptr, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  EXPECT_EQ(r.mesh->has_uvs, 0u);
  EXPECT_EQ(r.mesh->has_colors, 0u);
  EXPECT_EQ(r.mesh->corner_flags.count, 0u);
  EXPECT_EQ(r.mesh->attributes.count, 0u);
  EXPECT_TRUE(r.mesh->has_normals);
  // Dressed with hard corners, the normals are per corner.
  EXPECT_EQ(r.mesh->normals.count, Geometry_corner_count(r.mesh.get()));
}

TEST(PlanarCut, QuadsComeBackAsPolygons) {
  Mesh g;
  Mesh_set(g.get(), PolyMesh_cube(-1.0f, 1.0f));
  PlanarCutOptions o = CutOptions();
  o.mode = 1;
  o.position = 1.0f;  // above the mesh: nothing is cut
  CutResult r;
  RunCut(g.get(), &o, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  ASSERT_EQ(Geometry_face_count(r.mesh.get()), 6u);
  for (uint64_t f = 0; f < 6; ++f) EXPECT_EQ(r.mesh->face_offsets.data[f + 1] - r.mesh->face_offsets.data[f], 4);
  // Cut through the middle: four side quads become two quads each, the
  // ends stay quads, and one quad cap closes each half.
  o.mode = 0;
  o.position = 0.5f;
  CutResult s;
  RunCut(g.get(), &o, &s);
  ASSERT_EQ(s.status, kPlanarCutDone);
  EXPECT_EQ(Geometry_face_count(s.mesh.get()), 10u);
  EXPECT_EQ(OpenEdges(s.mesh.get()), 0u);
}

TEST(PlanarCut, CubeMissingAFaceComesOutClosed) {
  PolyMesh m = PolyMesh_cube(-1.0f, 1.0f);
  m.faces.erase(m.faces.begin() + 1);  // the top
  Mesh g;
  Mesh_set(g.get(), m);
  PlanarCutOptions o = CutOptions();
  o.normal[0] = 0, o.normal[2] = 1;
  CutResult r;
  RunCut(g.get(), &o, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  EXPECT_EQ(OpenEdges(r.mesh.get()), 0u);
  EXPECT_NEAR(SignedVolume(r.mesh.get()), 8.0 * 0.95, 1e-4);
}

TEST(PlanarCut, BoxRimIsFannedFromItsFirstPoint) {
  // A triangulated box cut across its middle: each half's rim has eight
  // points (four on box edges, four on the side diagonals), fanned into six
  // triangles; a fan from a box-edge point has two of zero area.
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube(-1.0f, 1.0f));
  PlanarCutOptions o = CutOptions();
  o.mode = 1;
  CutResult r;
  RunCut(g.get(), &o, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  EXPECT_EQ(r.cap_faces.size(), 6u);
  EXPECT_EQ(OpenEdges(r.mesh.get()), 0u);
  double area = 0;
  int flat = 0;
  for (int32_t f : r.cap_faces) {
    const int32_t* c = r.mesh->corner_points.data + r.mesh->face_offsets.data[f];
    const Vec3 a = VectorArray_get(&r.mesh->positions, c[0]), b = VectorArray_get(&r.mesh->positions, c[1]),
               d = VectorArray_get(&r.mesh->positions, c[2]);
    const double nx = (double(b.y) - a.y) * (double(d.z) - a.z) - (double(b.z) - a.z) * (double(d.y) - a.y);
    area += 0.5 * std::fabs(nx);
    flat += std::fabs(nx) < 1e-9;
    EXPECT_GE(nx, -1e-9);  // faces +x, away from the kept half
  }
  EXPECT_TRUE(flat == 0 || flat == 2) << flat;
  EXPECT_NEAR(area, 4.0, 1e-5);
}

TEST(PlanarCut, ConcaveRimIsEarClipped) {
  // An L prism along x; its cap is the L of area 3.
  PolyMesh m;
  const float L[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  for (int k = 0; k < 6; ++k) m.points.push_back({-1, L[k][0], L[k][1]});
  for (int k = 0; k < 6; ++k) m.points.push_back({1, L[k][0], L[k][1]});
  m.faces.push_back({5, 4, 3, 2, 1, 0});
  m.faces.push_back({6, 7, 8, 9, 10, 11});
  for (uint32_t k = 0; k < 6; ++k) m.faces.push_back({k, (k + 1) % 6, 6 + (k + 1) % 6, 6 + k});
  Mesh g;
  Mesh_set(g.get(), m);
  ASSERT_GT(SignedVolume(g.get()), 0);
  PlanarCutOptions o = CutOptions();
  o.mode = 1;
  CutResult r;
  RunCut(g.get(), &o, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  EXPECT_EQ(OpenEdges(r.mesh.get()), 0u);
  EXPECT_NEAR(SignedVolume(r.mesh.get()), 3.0, 1e-5);
}

TEST(PlanarCut, FigureEightRimIsCappedLobeByLobe) {
  // Two open-topped boxes sharing one vertical edge (x = 0, y = 0): the rim
  // at the cut touches itself at that edge's cut point. Each lobe gets a cap
  // of its own, one unit square each, facing up, and no rim edge stays open.
  Mesh g;
  std::vector<Vec3> p;
  FaceList f;
  auto box = [&](float ox, float oy) {
    const uint32_t b = static_cast<uint32_t>(p.size());
    for (float z : {-1.0f, 1.0f}) {
      p.push_back({ox, oy, z});
      p.push_back({ox + 1, oy, z});
      p.push_back({ox + 1, oy + 1, z});
      p.push_back({ox, oy + 1, z});
    }
    for (uint32_t k = 0; k < 4; ++k) f.push_back({b + k, b + (k + 1) % 4, b + 4 + (k + 1) % 4, b + 4 + k});
  };
  box(0, 0);
  box(-1, -1);
  // Weld the shared vertical edge: (0,0,z) is point 0/4 of box one and 2/6 of box two.
  for (auto& face : f) {
    for (auto& v : face) {
      if (v == 10) v = 0;
      if (v == 14) v = 4;
    }
  }
  Mesh_set(g.get(), p, f);
  PlanarCutOptions o = CutOptions();
  o.mode = 1;
  o.normal[0] = 0, o.normal[2] = 1;
  CutResult r;
  RunCut(g.get(), &o, &r, true);
  ASSERT_EQ(r.status, kPlanarCutDone);
  ASSERT_FALSE(r.cap_faces.empty());
  const Geometry* m = r.mesh.get();
  const uint64_t first = static_cast<uint64_t>(r.cap_faces.front());
  EXPECT_NEAR(FacesArea(m, first), 2.0, 1e-5);
  EXPECT_EQ(FacesOverPoint(m, first, 0.31, 0.47), 1);
  EXPECT_EQ(FacesOverPoint(m, first, -0.53, -0.29), 1);
  EXPECT_EQ(FacesOverPoint(m, first, 0.41, -0.37), 0);
  for (uint64_t f = first; f < Geometry_face_count(m); ++f) {
    const int32_t s0 = m->face_offsets.data[f];
    const Vec3 a = VectorArray_get(&m->positions, m->corner_points.data[s0]);
    const Vec3 b = VectorArray_get(&m->positions, m->corner_points.data[s0 + 1]);
    const Vec3 c = VectorArray_get(&m->positions, m->corner_points.data[s0 + 2]);
    EXPECT_GE((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f) << "cap face " << f;
  }
  // Open edges are the boxes' bottoms only (8 sides), none at the cut.
  std::map<std::pair<int32_t, int32_t>, int> uses;
  for (uint64_t f = 0; f < Geometry_face_count(m); ++f) {
    const int32_t s0 = m->face_offsets.data[f], e = m->face_offsets.data[f + 1];
    for (int32_t c = s0; c < e; ++c) {
      int32_t a = m->corner_points.data[c], b = m->corner_points.data[c + 1 < e ? c + 1 : s0];
      if (a > b) std::swap(a, b);
      ++uses[{a, b}];
    }
  }
  for (const auto& [k, n] : uses) {
    if (n == 1) EXPECT_EQ(m->positions.z.data[k.first], -1.0f) << k.first << "-" << k.second;
  }
}

TEST(PlanarCut, OutputBoundFailsRunawayCuts) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(48, 64, 1.0));
  PlanarCutOptions o = CutOptions();
  o.mode = 0;
  o.count = 10000;
  o.spacing = 1e-4f;
  const uint64_t old = PlanarCut_set_corner_limit_for_test(300000);
#if defined(__linux__)
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
#endif
  CutResult r;
  RunCut(g.get(), &o, &r);
#if defined(__linux__)
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Peak resident growth in KiB: far below what 10,000 unbounded cuts of
  // this sphere would need.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 512 * 1024);
#endif
  PlanarCut_set_corner_limit_for_test(old);
  EXPECT_EQ(r.status, kPlanarCutPastLimit);
  EXPECT_EQ(Geometry_point_count(r.mesh.get()), 0u);
  // With the default limit the same cut fits.
  o.count = 50;
  CutResult ok;
  RunCut(g.get(), &o, &ok);
  EXPECT_EQ(ok.status, kPlanarCutDone);
}

int RunExecute(Geometry* g) {
  PlanarCutStatus st;
  PlanarCutOptions o = CutOptions();
  o.count = 3;
  Geometry out = PlanarCut_execute(g, &o, &st);
  if (st != kPlanarCutDone) {
    EXPECT_EQ(Geometry_point_count(&out), 0u);
    EXPECT_EQ(Geometry_face_count(&out), 0u);
    Geometry_free(&out);
    return 0;
  }
  Geometry_move(g, &out);
  Geometry_free(&out);
  return 1;
}

TEST(PlanarCut, AllocFailureSweepSeesTheStatus) {
  AllocFailureCase c{"planar_cut_execute", [](Geometry* g) { Mesh_set(g, TriMesh_uv_sphere(6, 8, 1.0)); },
                     &RunExecute, true};
  EXPECT_GT(AllocFailure_sweep(c), 0u);
  AllocFailureCase q{"planar_cut_execute_quads", [](Geometry* g) { Mesh_set(g, PolyMesh_cube(-1.0f, 1.0f)); },
                     &RunExecute, true};
  EXPECT_GT(AllocFailure_sweep(q), 0u);
}

TEST(PlanarCut, OutputIsTheSameForAnyWorkerCount) {
  // Around the parallel clip threshold and well above it.
  for (uint32_t segments : {0u, 1u, 2u}) {
    Mesh g;
    TriMesh m = TriMesh_uv_sphere(64, 33, 1.0);
    // Trim or pad to 4095, 4096 and more triangles with small extra triangles.
    const uint32_t want = segments == 0 ? 4095 : (segments == 1 ? 4096 : 20000);
    while (m.triangles() > want) m.corners.resize(m.corners.size() - 3);
    while (m.triangles() < want) {
      const float t = 2.0f + 0.001f * m.triangles();
      const uint32_t a = m.add_point({t, 0, 0}), b = m.add_point({t, 1, 0}), c = m.add_point({t, 0, 1});
      m.add_triangle(a, b, c);
    }
    Mesh_set(g.get(), m);
    PlanarCutOptions o = CutOptions();
    o.mode = 3;
    o.count = 7;
    o.gap = 0.05f;
    CutResult serial, par;
    const int32_t was = Parallel_set_serial(1);
    RunCut(g.get(), &o, &serial);
    Parallel_set_serial(was);
    RunCut(g.get(), &o, &par);
    ASSERT_EQ(serial.status, kPlanarCutDone);
    EXPECT_EQ(MeshState_of(serial.mesh.get()), MeshState_of(par.mesh.get()));
  }
}

TEST(PlanarCut, ScatteredCutsAreReproducible) {
  Mesh g;
  Sphere(g.get());
  PlanarCutOptions o = CutOptions();
  o.tilt = 1.0f;
  o.mode = 1;
  o.count = 5;
  CutResult a, b;
  RunCut(g.get(), &o, &a);
  RunCut(g.get(), &o, &b);
  ASSERT_EQ(a.status, kPlanarCutDone);
  EXPECT_EQ(MeshState_of(a.mesh.get()), MeshState_of(b.mesh.get()));
  EXPECT_EQ(OpenEdges(a.mesh.get()), 0u);
  // Mode 1 makes one tilted cut through the middle: about half the volume.
  EXPECT_NEAR(SignedVolume(a.mesh.get()), 0.5 * SignedVolume(g.get()), 0.05 * SignedVolume(g.get()));
  // Mode 3 gathers slabs; a negative tilt is no tilt.
  o.mode = 3;
  o.count = 3;
  o.spacing = 0.3f;
  CutResult s;
  RunCut(g.get(), &o, &s);
  ASSERT_EQ(s.status, kPlanarCutDone);
  EXPECT_EQ(OpenEdges(s.mesh.get()), 0u);
  o.tilt = -1.0f;
  CutResult flat, plain;
  RunCut(g.get(), &o, &flat);
  o.tilt = 0.0f;
  RunCut(g.get(), &o, &plain);
  EXPECT_EQ(MeshState_of(flat.mesh.get()), MeshState_of(plain.mesh.get()));
}

TEST(PlanarCut, CapDetailing) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(4, 6, 1.0));
  PlanarCutOptions o = CutOptions();
  o.mode = 1;
  CutResult plain;
  RunCut(g.get(), &o, &plain);
  o.cap_subdivisions = 20;
  CutResult twenty;
  RunCut(g.get(), &o, &twenty);
  o.cap_subdivisions = 8;
  CutResult eight;
  RunCut(g.get(), &o, &eight);
  ASSERT_EQ(eight.status, kPlanarCutDone);
  EXPECT_EQ(MeshState_of(twenty.mesh.get()), MeshState_of(eight.mesh.get()));
  EXPECT_GT(Geometry_face_count(eight.mesh.get()), Geometry_face_count(plain.mesh.get()));
  Sphere(g.get());
  o.cap_subdivisions = 3;
  o.noise_amplitude = 0.05f;
  for (float falloff : {0.0f, 1.0f}) {
    SCOPED_TRACE(falloff);
    o.noise_falloff = falloff;
    CutResult n;
    RunCut(g.get(), &o, &n);
    ASSERT_EQ(n.status, kPlanarCutDone);
    EXPECT_EQ(OpenEdges(n.mesh.get()), 0u);
    // The rim stays on the cut plane; some interior cap point moved off it.
    int moved = 0;
    for (uint64_t p = 0; p < Geometry_point_count(n.mesh.get()); ++p) {
      moved += std::fabs(n.mesh->positions.x.data[p]) > 1e-4f && std::fabs(n.mesh->positions.x.data[p]) < 0.2f &&
               n.mesh->positions.y.data[p] * n.mesh->positions.y.data[p] +
                       n.mesh->positions.z.data[p] * n.mesh->positions.z.data[p] <
                   0.8f;
    }
    EXPECT_GT(moved, 0);
  }
}

}  // namespace
}  // namespace brim::test

namespace brim::test {
namespace {

TEST(PlanarCutCaps, CubeCapsAreClosedAndOrientedWhereverTheCutIs) {
  // Rims with collinear corners are fanned from their first point, so some
  // cap triangles have no area; they must still wind with their loop.
  struct Case {
    int32_t mode;
    float gap;
    double volume_per_x, volume_at_0;  // kept volume = a x + b
  };
  const Case cases[] = {{1, 0.0f, 4.0, 4.0}, {2, 0.1f, 0.0, 8.0 - 0.4}};
  for (const Case& c : cases) {
    for (float x : {0.3f, -0.45f, 0.0f, 0.71f}) {
      for (int tri = 0; tri < 2; ++tri) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " x " << x << (tri ? " triangles" : " quads"));
        Mesh g;
        if (tri) {
          Mesh_set(g.get(), TriMesh_cube(-1.0f, 1.0f));
        } else {
          Mesh_set(g.get(), PolyMesh_cube(-1.0f, 1.0f));
        }
        PlanarCutOptions o = CutOptions();
        o.mode = c.mode;
        o.gap = c.gap;
        o.relative = 0;
        o.origin[0] = x;
        CutResult r;
        RunCut(g.get(), &o, &r);
        ASSERT_EQ(r.status, kPlanarCutDone);
        ASSERT_FALSE(r.cap_faces.empty());
        EXPECT_EQ(OrientationFaults(r.mesh.get()), 0u);
        EXPECT_NEAR(SignedVolume(r.mesh.get()), c.volume_per_x * x + c.volume_at_0, 1e-4);
      }
    }
  }
}

TEST(PlanarCutCaps, RimsInsideRimsAreHolesOfTheirCaps) {
  for (const NestedRimCase& c : NestedRimCases()) {
    for (int32_t fill_mode : {-1, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " fill_mode " << fill_mode);
      Mesh g;
      Mesh_set(g.get(), c.mesh);
      const double volume = SignedVolume(g.get());
      ASSERT_GT(volume, 0);
      PlanarCutOptions o = CutOptions();
      o.mode = 1;
      o.relative = 0;
      o.normal[0] = 0, o.normal[2] = 1;
      o.fill_mode = fill_mode;
      CutResult r;
      RunCut(g.get(), &o, &r);
      ASSERT_EQ(r.status, kPlanarCutDone);
      ASSERT_FALSE(r.cap_faces.empty());
      EXPECT_EQ(OrientationFaults(r.mesh.get()), 0u);
      // Both solids are mirror images of themselves in z = 0.
      EXPECT_NEAR(SignedVolume(r.mesh.get()), volume / 2, 1e-4);
      const uint64_t first = static_cast<uint64_t>(r.cap_faces.front());
      EXPECT_NEAR(FacesArea(r.mesh.get(), first), c.cap_area, 1e-4);
      for (const auto& [xy, hits] : c.probes) {
        EXPECT_EQ(FacesOverPoint(r.mesh.get(), first, xy.first, xy.second), hits) << xy.first << ", " << xy.second;
      }
    }
  }
}

TEST(PlanarCutSelections, ScatteredCutsLeaveTheLastCutsSelections) {
  // Two slightly tilted gap cuts near x = -0.4 and x = +0.4 (the second
  // cut works on the first one's result): the listed caps are the second
  // cut's, all near +0.4, though the first cut's caps near -0.4 remain.
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(24, 32, 1.0));
  PlanarCutOptions o = CutOptions();
  o.tilt = 0.05f;
  o.mode = 2;
  o.count = 2;
  o.spacing = 0.4f;  // of the x range 2
  CutResult r;
  RunCut(g.get(), &o, &r);
  ASSERT_EQ(r.status, kPlanarCutDone);
  ASSERT_FALSE(r.cap_faces.empty());
  EXPECT_EQ(r.cap_faces.back(), static_cast<int32_t>(Geometry_face_count(r.mesh.get()) - 1));
  auto centre_x = [&](uint64_t f) {
    double x = 0;
    const int32_t s = r.mesh->face_offsets.data[f], e = r.mesh->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) x += r.mesh->positions.x.data[r.mesh->corner_points.data[c]];
    return x / (e - s);
  };
  std::vector<bool> listed(Geometry_face_count(r.mesh.get()), false);
  for (int32_t f : r.cap_faces) {
    listed[f] = true;
    EXPECT_GT(centre_x(f), 0.2);
  }
  // Flat faces near the first cut that are not listed: its caps.
  int first_caps = 0;
  for (uint64_t f = 0; f < listed.size(); ++f) {
    const Vec3 n = MeshOps_face_normal(r.mesh.get(), static_cast<uint32_t>(f));
    if (!listed[f] && std::fabs(n.x) > 0.99f && centre_x(f) < -0.2 && centre_x(f) > -0.6) ++first_caps;
  }
  EXPECT_GT(first_caps, 0);
  EXPECT_TRUE(r.boundary.empty());
}

}  // namespace
}  // namespace brim::test
