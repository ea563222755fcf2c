// The charting pipeline and the unwrap and seam operations end to end:
// every face in a flattened chart with paired seams and no flipped face,
// charts counted from the seams by brute force, the switches of the
// options, the empty and failing meshes, and the same UVs whatever the
// worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/api_geometry_frame.h"
#include "api/shapeforge.h"
#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"
#include "uv/ops/uv_ops.h"
#include "uv/unwrap_fixtures.h"

namespace brim {
namespace {

using test::kPi;

const int64_t* Seams(const Geometry* g) {
  const AttributeEntry* e = Geometry_find_attribute(g, "uv_seam", kGeometryDomainCorner);
  if (!e || e->type != kAttributeInt64 || e->count != g->corner_points.count) return nullptr;
  return static_cast<const int64_t*>(e->data);
}

// Brute force over the faces: corner twins by shared point pairs, charts as
// face components across non-seam edges; checks that seams pair up.
uint32_t Charts_from_seams(const Geometry* g, const int64_t* seam) {
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const uint64_t nf = g->face_offsets.count - 1;
  std::vector<uint32_t> face_of(g->corner_points.count), next(g->corner_points.count);
  for (uint64_t f = 0; f < nf; ++f)
    for (int32_t c = off[f]; c < off[f + 1]; ++c) face_of[c] = uint32_t(f), next[c] = c + 1 < off[f + 1] ? c + 1 : off[f];
  std::vector<uint32_t> parent(nf);
  for (uint64_t f = 0; f < nf; ++f) parent[f] = uint32_t(f);
  const auto find = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  std::vector<std::vector<uint32_t>> by_point(g->positions.x.count);
  for (uint64_t c = 0; c < g->corner_points.count; ++c) by_point[cp[c]].push_back(uint32_t(c));
  for (uint64_t c = 0; c < g->corner_points.count; ++c) {
    for (const uint32_t o : by_point[cp[next[c]]]) {
      if (cp[next[o]] != cp[c] || face_of[o] == face_of[c]) continue;
      EXPECT_EQ(seam[c], seam[o]) << "unpaired seam at corner " << c;
      if (!seam[c]) parent[find(face_of[c])] = find(face_of[o]);
    }
  }
  uint32_t n = 0;
  for (uint64_t f = 0; f < nf; ++f) n += find(uint32_t(f)) == f;
  return n;
}

// Every corner has a finite UV in the unit square and no face is flipped
// or collapsed (its polygon's signed area positive).
void Expect_unwrapped(const Geometry* g) {
  ASSERT_EQ(g->has_uvs, 1);
  ASSERT_EQ(g->uvs.x.count, g->corner_points.count);
  for (uint64_t c = 0; c < g->uvs.x.count; ++c) {
    ASSERT_TRUE(std::isfinite(g->uvs.x.data[c]) && std::isfinite(g->uvs.y.data[c]));
    EXPECT_GE(g->uvs.x.data[c], 0.0f);
    EXPECT_LE(g->uvs.x.data[c], 1.0f);
    EXPECT_GE(g->uvs.y.data[c], 0.0f);
    EXPECT_LE(g->uvs.y.data[c], 1.0f);
  }
  const int32_t* off = g->face_offsets.data;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    double s = 0;
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      const int32_t n = c + 1 < off[f + 1] ? c + 1 : off[f];
      s += double(g->uvs.x.data[c]) * g->uvs.y.data[n] - double(g->uvs.x.data[n]) * g->uvs.y.data[c];
    }
    EXPECT_GT(s, 0) << "face " << f;
  }
  ASSERT_NE(Seams(g), nullptr);
  Charts_from_seams(g, Seams(g));
}

// No flipped triangle by brute force: a triangle's UV area is positive, and
// a quad has a diagonal whose two triangles both are (the layout folds
// nothing, whichever diagonal the unwrap cut it along).
void Expect_no_flipped_triangle(const Geometry* g) {
  const int32_t* off = g->face_offsets.data;
  const float* u = g->uvs.x.data;
  const float* v = g->uvs.y.data;
  const auto area2 = [&](int32_t a, int32_t b, int32_t c) {
    return (double(u[b]) - u[a]) * (double(v[c]) - v[a]) - (double(v[b]) - v[a]) * (double(u[c]) - u[a]);
  };
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    const int32_t s = off[f], n = off[f + 1] - off[f];
    if (n == 3) {
      EXPECT_GT(area2(s, s + 1, s + 2), 0) << "face " << f;
    } else if (n == 4) {
      const bool first = area2(s, s + 1, s + 2) > 0 && area2(s, s + 2, s + 3) > 0;
      const bool second = area2(s + 1, s + 2, s + 3) > 0 && area2(s + 1, s + 3, s) > 0;
      EXPECT_TRUE(first || second) << "face " << f;
    }
  }
}

// A closed cube of k x k quads a side whose top has `folds` inner points
// moved within its plane past their neighbours, so that quads around them
// fold flat onto each other (edges of 180 degrees, faces crossing
// themselves), as a quad remesh can leave them.
void Folded_cube(Geometry* g, uint32_t k, uint32_t folds, double amount, test::Rng* rng) {
  std::vector<Vec3> p;
  const auto at = [&](uint32_t axis, int side, uint32_t i, uint32_t j) -> uint32_t {
    const uint32_t a = axis, b = (axis + 1) % 3, c = (axis + 2) % 3;
    float q[3];
    q[a] = -1.0f + 2.0f * float(i) / float(k);
    q[b] = -1.0f + 2.0f * float(j) / float(k);
    q[c] = float(side);
    const Vec3 x{q[0], q[1], q[2]};
    for (uint32_t n = 0; n < p.size(); ++n)
      if (p[n].x == x.x && p[n].y == x.y && p[n].z == x.z) return n;
    p.push_back(x);
    return uint32_t(p.size() - 1);
  };
  test::FaceList f;
  for (uint32_t axis = 0; axis < 3; ++axis)
    for (const int side : {1, -1})
      for (uint32_t i = 0; i < k; ++i)
        for (uint32_t j = 0; j < k; ++j) {
          std::vector<uint32_t> q = {at(axis, side, i, j), at(axis, side, i + 1, j), at(axis, side, i + 1, j + 1),
                                    at(axis, side, i, j + 1)};
          if (side < 0) std::swap(q[1], q[3]);
          f.push_back(q);
        }
  std::vector<uint32_t> inner;  // inside the top (z = 1)
  for (uint32_t n = 0; n < p.size(); ++n)
    if (p[n].z == 1.0f && std::fabs(p[n].x) < 1.0f && std::fabs(p[n].y) < 1.0f) inner.push_back(n);
  const int steps[6][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, 0}, {0, 1}};
  for (uint32_t n = 0; n < folds; ++n) {
    Vec3& q = p[inner[rng->below(uint32_t(inner.size()))]];
    const int* d = steps[rng->below(6)];
    q.x += float(d[0] * amount * 2 / k);
    q.y += float(d[1] * amount * 2 / k);
  }
  test::Mesh_set(g, p, f);
}

void Append(std::vector<Vec3>* p, test::FaceList* f, Geometry* part, float dx) {
  const uint32_t base = uint32_t(p->size());
  for (uint64_t i = 0; i < part->positions.x.count; ++i) {
    Vec3 q = VectorArray_get(&part->positions, i);
    q.x += dx;
    p->push_back(q);
  }
  for (auto face : test::Mesh_faces(part)) {
    for (auto& k : face) k += base;
    f->push_back(face);
  }
}

TEST(UvPipeline, PrimitivesUnwrapWithPairedSeams) {
  const auto run = [](const char* name, const std::function<void(Geometry*)>& make) {
    SCOPED_TRACE(name);
    test::Mesh g;
    make(g.get());
    ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
    Expect_unwrapped(g.get());
  };
  run("cube", [](Geometry* g) { test::Mesh_unit_cube(g); });
  run("sphere", [](Geometry* g) { test::Mesh_uv_sphere(g, 12, 24, 1.0f); });
  run("torus", [](Geometry* g) { test::Torus(g, 32, 12, 2.0, 0.6); });
  run("cylinder", [](Geometry* g) { test::Tube(g, 24, 6, 2 * kPi, true, 1.0, 1.0, 3.0); });
  run("cone", [](Geometry* g) { test::Tube(g, 24, 6, 2 * kPi, true, 1.5, 0.4, 2.0); });
  run("grid", [](Geometry* g) { test::Mesh_grid(g, 10, 7, true); });
  run("hemisphere", [](Geometry* g) { test::Sphere_cap(g, 24, 8, kPi / 2, 1.0); });
}

// A closed part without feature edges is solved whole: its handles are cut
// and it stays one chart. A sphere with a small hole is segmented instead.
TEST(UvPipeline, WholePartsAndSegmentedParts) {
  test::Mesh torus;
  test::Torus(torus.get(), 32, 12, 2.0, 0.6);
  const UvChartingOptions plain{66.0f, 0, 0};
  ASSERT_EQ(Uv_seam(torus.get(), &plain), 1);
  EXPECT_EQ(Charts_from_seams(torus.get(), Seams(torus.get())), 1u);

  test::Mesh holed;
  {
    test::Mesh sphere;
    test::Mesh_uv_sphere(sphere.get(), 12, 24, 1.0f);
    test::FaceList f = test::Mesh_faces(sphere.get());
    f.erase(f.begin());  // one fan triangle at the pole: a border far shorter than 2 sqrt(area)
    std::vector<Vec3> p;
    for (uint64_t i = 0; i < sphere->positions.x.count; ++i) p.push_back(VectorArray_get(&sphere->positions, i));
    test::Mesh_set(holed.get(), p, f);
  }
  ASSERT_EQ(Uv_seam(holed.get(), &plain), 1);
  EXPECT_GT(Charts_from_seams(holed.get(), Seams(holed.get())), 1u);
}

TEST(UvPipeline, SegmentIdAndHardFlagsMakeSeams) {
  // A flat grid of 8 x 4 quads: ids 0 left of x = 4, 1 right, -1 on the top
  // row (no seam against a negative id).
  test::Mesh g;
  test::Mesh_grid(g.get(), 8, 4, false);
  AttributeEntry* e = Geometry_ensure_attribute(g.get(), "segment_id", int(kAttributeInt64), kGeometryDomainFace);
  ASSERT_NE(e, nullptr);
  int64_t* id = static_cast<int64_t*>(e->data);
  const int32_t* off = g->face_offsets.data;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    double cx = 0, cy = 0;
    for (int32_t c = off[f]; c < off[f + 1]; ++c) {
      const Vec3 q = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[c]));
      cx += q.x / 4, cy += q.y / 4;
    }
    id[f] = cy > 3 ? -1 : (cx < 4 ? 0 : 1);
  }
  const UvChartingOptions plain{66.0f, 0, 0};
  ASSERT_EQ(Uv_seam(g.get(), &plain), 1);
  const int64_t* s = Seams(g.get());
  ASSERT_NE(s, nullptr);
  uint32_t inner = 0;
  for (uint64_t c = 0; c < g->corner_points.count; ++c) {
    const int32_t n = int32_t(c) + 1 < off[c / 4 + 1] ? int32_t(c) + 1 : off[c / 4];
    const Vec3 a = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[c]));
    const Vec3 b = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[n]));
    const bool border = (a.x == 0 && b.x == 0) || (a.x == 8 && b.x == 8) || (a.y == 0 && b.y == 0) ||
                        (a.y == 4 && b.y == 4);
    if (border) continue;
    const bool split = a.x == 4 && b.x == 4 && std::fmax(a.y, b.y) <= 3;
    if (s[c]) ++inner;
    if (split) EXPECT_EQ(s[c], 1) << c;
  }
  EXPECT_EQ(inner, 6u);  // three edges, both corners

  // Hard flags of the wrong length are ignored; of the right length they cut.
  for (const bool right : {false, true}) {
    test::Mesh h;
    test::Mesh_grid(h.get(), 6, 2, false);
    const uint64_t n = h->corner_points.count;
    ASSERT_TRUE(IntArray_resize_fill(&h->corner_flags, right ? n : n - 1, 0));
    // The edge x = 3 between the two rows' faces: flag every corner on it.
    for (uint64_t c = 0; c < (right ? n : n - 1); ++c) {
      const uint64_t f = c / 4;
      const int32_t nx = int32_t(c) + 1 < h->face_offsets.data[f + 1] ? int32_t(c) + 1 : h->face_offsets.data[f];
      const Vec3 a = VectorArray_get(&h->positions, uint64_t(h->corner_points.data[c]));
      const Vec3 b = VectorArray_get(&h->positions, uint64_t(h->corner_points.data[nx]));
      if (a.x == 3 && b.x == 3) h->corner_flags.data[c] = 1;
    }
    ASSERT_EQ(Uv_seam(h.get(), &plain), 1);
    uint32_t cut = 0;
    for (uint64_t c = 0; c < n; ++c) cut += Seams(h.get())[c] != 0 && Charts_from_seams(h.get(), Seams(h.get())) > 0;
    const uint32_t charts = Charts_from_seams(h.get(), Seams(h.get()));
    EXPECT_EQ(charts, right ? 2u : 1u) << right;
    (void)cut;
  }
}

// NaN reads as 66, 200 as 180 and -5 as 0: the same seams.
TEST(UvPipeline, FeatureAngleClamps) {
  const auto seams = [](float angle) {
    test::Mesh g;
    test::Mesh_unit_cube(g.get());
    const UvChartingOptions o{angle, 0, 0};
    EXPECT_EQ(Uv_seam(g.get(), &o), 1);
    const int64_t* s = Seams(g.get());
    return std::vector<int64_t>(s, s + g->corner_points.count);
  };
  EXPECT_EQ(seams(std::nanf("")), seams(66.0f));
  EXPECT_EQ(seams(200.0f), seams(180.0f));
  EXPECT_EQ(seams(-5.0f), seams(0.0f));
}

TEST(UvPipeline, NullOptionsAreTheDefaults) {
  test::Mesh a, b;
  test::Torus(a.get(), 24, 10, 2.0, 0.7);
  test::Torus(b.get(), 24, 10, 2.0, 0.7);
  const UvAutoUnwrapOptions d{66.0f, 0.002f, 0, 0, 1, 1, 1};
  ASSERT_EQ(Uv_auto_unwrap(a.get(), nullptr), 1);
  ASSERT_EQ(Uv_auto_unwrap(b.get(), &d), 1);
  ASSERT_EQ(a->uvs.x.count, b->uvs.x.count);
  EXPECT_EQ(std::memcmp(a->uvs.x.data, b->uvs.x.data, sizeof(float) * a->uvs.x.count), 0);
  EXPECT_EQ(std::memcmp(a->uvs.y.data, b->uvs.y.data, sizeof(float) * a->uvs.y.count), 0);
}

TEST(UvPipeline, EmptyMesh) {
  test::Mesh g;
  EXPECT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
  EXPECT_EQ(g->has_uvs, 0);
  EXPECT_EQ(g->uvs.x.count, 0u);
  const UvChartingOptions plain{66.0f, 0, 0};
  EXPECT_EQ(Uv_seam(g.get(), &plain), 0);
  EXPECT_EQ(Uv_unfold(g.get(), 0, 0), 0);
  EXPECT_EQ(Uv_pack(g.get(), nullptr), 0);
}

// One self-crossing face (a pentagram) lies flat but folds over itself:
// its projection flips fan triangles, and the solve lays each triangle out
// from its own shape instead, so the face unfolds.
TEST(UvPipeline, SelfCrossingFaceUnfolds) {
  test::Mesh g;
  std::vector<Vec3> p;
  for (int k = 0; k < 5; ++k) p.push_back(Vec3{float(std::cos(4 * kPi * k / 5)), float(std::sin(4 * kPi * k / 5)), 0});
  test::Mesh_set(g.get(), p, test::FaceList{{0, 1, 2, 3, 4}});
  ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
  Expect_unwrapped(g.get());
  // In UV the face is a simple polygon: no two edges that share no corner
  // cross (brute force over the pairs).
  const float* u = g->uvs.x.data;
  const float* v = g->uvs.y.data;
  const auto side = [&](int a, int b, int c) {
    return (double(u[b]) - u[a]) * (double(v[c]) - v[a]) - (double(v[b]) - v[a]) * (double(u[c]) - u[a]);
  };
  for (int i = 0; i < 5; ++i)
    for (int j = i + 2; j < 5; ++j) {
      if (i == 0 && j == 4) continue;
      const int a = i, b = (i + 1) % 5, c = j, d = (j + 1) % 5;
      const bool cross = side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
      EXPECT_FALSE(cross) << "edges " << i << " and " << j;
    }
}

// A mesh the working mesh refuses (a point not finite): the unwrap fails
// and leaves the mesh as it was.
TEST(UvPipeline, RefusedMeshFailsAndChangesNothing) {
  test::Mesh g;
  test::Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, std::nanf("")}, {0, 1, 0}}, test::FaceList{{0, 1, 2, 3}});
  EXPECT_EQ(Uv_auto_unwrap(g.get(), nullptr), 0);
  EXPECT_EQ(g->has_uvs, 0);
  EXPECT_EQ(Seams(g.get()), nullptr);
}

// A quad remesh result with its hard edges flagged by angle: the folded
// faces the remesh left are cut off by those edges into charts of their
// own, down to single faces, and each still flattens.
TEST(UvPipeline, QuadRemeshResultWithHardFlagsUnwraps) {
  const std::string path =
      std::string(BRIM_TESTS_SOURCE_DIR) + "/../../shared/testdata/outside-faults/unwrap_after_quad_remesh.ply";
  for (const float angle : {30.0f, 90.0f, 179.0f}) {
    SCOPED_TRACE(angle);
    ::Geometry* h = Vevuvez_Geometry_load(path.c_str());
    if (!h) {
      GTEST_SKIP() << "no " << path;
    }
    Geometry* g = Api_mesh(h);
    ASSERT_EQ(MeshOps_set_normals(g, 2, angle, 0), 1);
    uint64_t hard = 0;
    for (uint64_t c = 0; c < g->corner_flags.count; ++c) hard += g->corner_flags.data[c] != 0;
    ASSERT_GT(hard, 0u);
    ASSERT_EQ(Uv_auto_unwrap(g, nullptr), 1);
    EXPECT_EQ(g->face_offsets.count - 1, 2789u);
    Expect_unwrapped(g);
    Expect_no_flipped_triangle(g);
    Duvezaz_uravovu_didoradu(h);
  }
}

// The class of that input: closed quad meshes with faces folded flat onto
// each other and hard edges at angles drawn with a fixed seed; with the
// flags and without, every one unwraps.
TEST(UvPipeline, FoldedQuadMeshesWithHardFlagsUnwrap) {
  test::Rng rng(0x5eed0f01d);
  for (int trial = 0; trial < 16; ++trial) {
    const uint32_t k = 3 + rng.below(4);
    const uint32_t folds = 1 + rng.below(3);
    const double amount = rng.uniform_double(1.2, 1.9);
    const float angle = rng.uniform(20.0f, 179.0f);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " k " << k << " folds " << folds << " amount " << amount
                                    << " angle " << angle);
    for (const bool flags : {true, false}) {
      test::Mesh g;
      test::Rng fold_rng(uint64_t(trial) + 1);
      Folded_cube(g.get(), k, folds, amount, &fold_rng);
      if (flags) {
        ASSERT_EQ(MeshOps_set_normals(g.get(), 2, angle, 0), 1);
      }
      ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1) << "flags " << flags;
      Expect_unwrapped(g.get());
      Expect_no_flipped_triangle(g.get());
    }
  }
}

// Twice the signed UV area of face f's polygon, and its 3D area (Newell).
double Uv_area2(const Geometry* g, uint64_t f) {
  const int32_t* off = g->face_offsets.data;
  double s = 0;
  for (int32_t c = off[f]; c < off[f + 1]; ++c) {
    const int32_t n = c + 1 < off[f + 1] ? c + 1 : off[f];
    s += double(g->uvs.x.data[c]) * g->uvs.y.data[n] - double(g->uvs.x.data[n]) * g->uvs.y.data[c];
  }
  return s;
}

double Surface_area(const Geometry* g, uint64_t f) {
  const int32_t* off = g->face_offsets.data;
  double n[3] = {0, 0, 0};
  for (int32_t c = off[f]; c < off[f + 1]; ++c) {
    const int32_t d = c + 1 < off[f + 1] ? c + 1 : off[f];
    const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[c]);
    const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[d]);
    n[0] += double(a.y) * b.z - double(a.z) * b.y;
    n[1] += double(a.z) * b.x - double(a.x) * b.z;
    n[2] += double(a.x) * b.y - double(a.y) * b.x;
  }
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// A closed mesh drawn with a fixed seed (a cube of k x k quads a side, a
// sphere or a torus) and faces of no area: loose quads and triangles whose
// corners lie at one place or on one line, beside it or at one of its
// points, and faces of the mesh itself collapsed onto their centre (as a
// quad remesh of a cut terrain leaves them). The faces with area unwrap
// unfolded into the unit square; the faces of no area get UVs of no area.
TEST(UvPipeline, FacesOfNoAreaDoNotStopTheirNeighbours) {
  test::Rng rng(0x2e40a7ea);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    test::Mesh base;
    const uint32_t shape = rng.below(3);
    if (shape == 0) {
      test::Rng unused(1);
      Folded_cube(base.get(), 2 + rng.below(4), 0, 0, &unused);
    } else if (shape == 1) {
      test::Mesh_uv_sphere(base.get(), 6 + rng.below(8), 8 + rng.below(12), 1.0f);
    } else {
      test::Torus(base.get(), 12 + rng.below(12), 6 + rng.below(6), 2.0, 0.6);
    }
    std::vector<Vec3> p;
    test::FaceList f;
    Append(&p, &f, base.get(), 0.0f);
    // Collapsed faces of the mesh: every corner moved to the face's centre.
    const uint32_t collapsed = rng.below(3);
    for (uint32_t k = 0; k < collapsed; ++k) {
      const std::vector<uint32_t>& face = f[rng.below(uint32_t(f.size()))];
      Vec3 c{0, 0, 0};
      for (const uint32_t q : face) c = Vec3_add(c, p[q]);
      c = Vec3_scale(c, 1.0f / float(face.size()));
      for (const uint32_t q : face) p[q] = c;
    }
    // Loose faces of no area, of points of their own: at one place (away
    // from the mesh or at one of its points) or along a line.
    const uint32_t loose = 1 + rng.below(3);
    for (uint32_t k = 0; k < loose; ++k) {
      const uint32_t corners = 3 + rng.below(2);
      const uint32_t kind = rng.below(3);
      const Vec3 at = kind == 2 ? p[rng.below(uint32_t(p.size()))]
                                : Vec3{rng.uniform(3.0f, 5.0f), rng.uniform(-1.0f, 1.0f), rng.uniform(-1.0f, 1.0f)};
      const Vec3 step{rng.uniform(0.1f, 0.5f), 0.0f, 0.0f};  // exactly on a line
      std::vector<uint32_t> face;
      for (uint32_t c = 0; c < corners; ++c) {
        face.push_back(uint32_t(p.size()));
        p.push_back(kind == 1 ? Vec3_add(at, Vec3_scale(step, float(c % 3))) : at);
      }
      f.push_back(face);
    }
    test::Mesh g;
    test::Mesh_set(g.get(), p, f);
    const uint64_t faces = f.size();
    ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
    ASSERT_EQ(g->has_uvs, 1);
    ASSERT_EQ(g->uvs.x.count, g->corner_points.count);
    for (uint64_t c = 0; c < g->uvs.x.count; ++c) {
      ASSERT_TRUE(std::isfinite(g->uvs.x.data[c]) && std::isfinite(g->uvs.y.data[c])) << "corner " << c;
      EXPECT_GE(g->uvs.x.data[c], 0.0f);
      EXPECT_LE(g->uvs.x.data[c], 1.0f);
      EXPECT_GE(g->uvs.y.data[c], 0.0f);
      EXPECT_LE(g->uvs.y.data[c], 1.0f);
    }
    uint64_t flat = 0;
    for (uint64_t k = 0; k < faces; ++k) {
      if (Surface_area(g.get(), k) == 0) {
        ++flat;
        EXPECT_EQ(Uv_area2(g.get(), k), 0) << "face " << k << " of no area";
      } else {
        EXPECT_GT(Uv_area2(g.get(), k), 0) << "face " << k;
      }
    }
    EXPECT_GE(flat, loose);
    ASSERT_NE(Seams(g.get()), nullptr);
    Charts_from_seams(g.get(), Seams(g.get()));
    // Unfolding the charts those seams bound passes over the same faces.
    EXPECT_EQ(Uv_unfold(g.get(), 0, 0), 1);
    EXPECT_EQ(Uv_unfold(g.get(), 0, 1), 1);
  }
}

TEST(UvPipeline, WorkerCountSameUvs) {
  const auto run = [](int serial) {
    test::Mesh g;
    test::Mesh parts;
    std::vector<Vec3> p;
    test::FaceList f;
    for (int k = 0; k < 4; ++k) {
      test::Mesh one;
      test::Mesh_uv_sphere(one.get(), 24, 48, 1.0f);
      Append(&p, &f, one.get(), 3.0f * k);
    }
    test::Mesh_set(g.get(), p, f);
    Parallel_set_serial(serial);
    EXPECT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
    Parallel_set_serial(0);
    std::vector<float> out(g->uvs.x.data, g->uvs.x.data + g->uvs.x.count);
    out.insert(out.end(), g->uvs.y.data, g->uvs.y.data + g->uvs.y.count);
    return out;
  };
  const std::vector<float> a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0);
}

// Run by its own ctest entry with BRIM_UV_PROFILE set to an empty string.
TEST(UvProfileLine, PrintedInSlotOrder) {
  if (!std::getenv("BRIM_TEST_EXPECT_UV_PROFILE")) GTEST_SKIP() << "profile switch not set for this process";
  test::Mesh g;
  test::Mesh_uv_sphere(g.get(), 8, 16, 1.0f);
  testing::internal::CaptureStderr();
  ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const size_t line = err.find("[uv_profile] faces=128 ok=1 rounds=");
  ASSERT_NE(line, std::string::npos) << err;
  const size_t merge = err.find(" merge_charts=", line), mesh = err.find(" uv_mesh=", line);
  ASSERT_NE(merge, std::string::npos);
  ASSERT_NE(mesh, std::string::npos);
  EXPECT_LT(merge, mesh);
  EXPECT_NE(err.find(" total=", mesh), std::string::npos);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A torus of 100,000 quads with a bumpy minor radius: no feature edges,
// many charts; paired seams and no flipped face.
TEST(UvPipelineLarge, DisplacedTorusOf100kFaces) {
  test::Mesh g;
  std::vector<Vec3> p;
  const uint32_t major = 500, minor = 200;
  for (uint32_t i = 0; i < major; ++i) {
    for (uint32_t j = 0; j < minor; ++j) {
      const double a = 2 * kPi * i / major, b = 2 * kPi * j / minor;
      const double r = 0.6 + 0.05 * std::sin(7 * a) * std::cos(5 * b);
      const double d = 2.0 + r * std::cos(b);
      p.push_back(Vec3{float(d * std::cos(a)), float(d * std::sin(a)), float(r * std::sin(b))});
    }
  }
  test::FaceList f;
  for (uint32_t i = 0; i < major; ++i)
    for (uint32_t j = 0; j < minor; ++j)
      f.push_back({i * minor + j, ((i + 1) % major) * minor + j, ((i + 1) % major) * minor + (j + 1) % minor,
                   i * minor + (j + 1) % minor});
  test::Mesh_set(g.get(), p, f);
  ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
  Expect_unwrapped(g.get());
}

// Quads on a grid wrapping both ways, points p(a, b) for a, b in [0, 2 pi).
void Wrapped_grid(Geometry* g, uint32_t nu, uint32_t nv, const std::function<Vec3(double, double)>& point) {
  std::vector<Vec3> p;
  p.reserve(uint64_t(nu) * nv);
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j) p.push_back(point(2 * kPi * i / nu, 2 * kPi * j / nv));
  test::FaceList f;
  f.reserve(uint64_t(nu) * nv);
  for (uint32_t i = 0; i < nu; ++i)
    for (uint32_t j = 0; j < nv; ++j)
      f.push_back({i * nv + j, ((i + 1) % nu) * nv + j, ((i + 1) % nu) * nv + (j + 1) % nv, i * nv + (j + 1) % nv});
  test::Mesh_set(g, p, f);
}

// A tube of radius 0.35 round the trefoil knot, framed by the curve's
// derivatives (1000 x 100 quads).
Vec3 Trefoil_tube(double t, double s) {
  const auto c = [](double u, double q[3]) {
    q[0] = std::sin(u) + 2 * std::sin(2 * u), q[1] = std::cos(u) - 2 * std::cos(2 * u), q[2] = -std::sin(3 * u);
  };
  double a[3], b[3], m[3];
  c(t - 1e-4, a), c(t, m), c(t + 1e-4, b);
  double d[3], dd[3];
  for (int k = 0; k < 3; ++k) d[k] = (b[k] - a[k]) / 2e-4, dd[k] = (b[k] - 2 * m[k] + a[k]) / 1e-8;
  const auto cross = [](const double* x, const double* y, double* z) {
    z[0] = x[1] * y[2] - x[2] * y[1], z[1] = x[2] * y[0] - x[0] * y[2], z[2] = x[0] * y[1] - x[1] * y[0];
  };
  const auto unit = [](double* x) {
    const double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (int k = 0; k < 3; ++k) x[k] /= l;
  };
  double bn[3], n[3];
  cross(d, dd, bn), unit(bn), unit(d), cross(bn, d, n);
  const double r = 0.35;
  return Vec3{float(m[0] + r * (std::cos(s) * n[0] + std::sin(s) * bn[0])),
              float(m[1] + r * (std::cos(s) * n[1] + std::sin(s) * bn[1])),
              float(m[2] + r * (std::cos(s) * n[2] + std::sin(s) * bn[2]))};
}

Vec3 Bumpy_torus(double a, double b) {
  const double r = 0.6 + 0.05 * std::sin(7 * a) * std::cos(5 * b);
  const double d = 2.0 + r * std::cos(b);
  return Vec3{float(d * std::cos(a)), float(d * std::sin(a)), float(r * std::sin(b))};
}

TEST(UvPipelineLarge, TrefoilTubeOf100kFaces) {
  test::Mesh g;
  Wrapped_grid(g.get(), 1000, 100, Trefoil_tube);
  ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
  Expect_unwrapped(g.get());
}

TEST(UvPipelineLarge, DisplacedTorusOf1MFaces) {
  test::Mesh g;
  Wrapped_grid(g.get(), 1000, 1000, Bumpy_torus);
  ASSERT_EQ(Uv_auto_unwrap(g.get(), nullptr), 1);
  Expect_unwrapped(g.get());
}

}  // namespace
}  // namespace brim
