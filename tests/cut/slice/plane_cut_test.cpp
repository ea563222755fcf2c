// The plane cut with caps, checked against closed forms and brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cut/slice/slice_fixture.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {
namespace {

struct Cut {
  Mesh out;
  Selections sel;
  PlanarCutStatus status = kPlanarCutDone;
};

void RunPlaneCut(const Geometry* in, CutPlane plane, const SliceOptions& o, Cut* c, float snap = 1e-6f,
                 const IntArray* in_labels = nullptr, IntArray* out_labels = nullptr, int32_t cap_label = 0,
                 int32_t raw = 0) {
  c->sel = WithSelections([&] {
    Geometry_free(c->out.get());
    PlaneCut_run(c->out.get(), in, &plane, snap, &o, in_labels, out_labels, cap_label, raw, &c->status);
  });
}

// Volume of the unit cube [0, 1]^3 on the side a x + b y + c z <= d, by
// exact integration over a fine grid in x and y (the plane is linear in z).
double CubeVolumeBelow(double a, double b, double c, double d) {
  const int n = 2000;
  double v = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double x = (i + 0.5) / n, y = (j + 0.5) / n;
      double h;
      if (std::fabs(c) < 1e-12) {
        h = a * x + b * y <= d ? 1 : 0;
      } else {
        const double z = (d - a * x - b * y) / c;
        h = c > 0 ? std::clamp(z, 0.0, 1.0) : 1 - std::clamp(z, 0.0, 1.0);
      }
      v += h;
    }
  }
  return v / (double(n) * n);
}

TEST(PlaneCut, CappedCutsOfClosedMeshesAreClosedWithTheRightVolume) {
  struct Plane {
    float a, b, c, d;
  } planes[] = {{1, 0, 0, 0.5f}, {0, 0, -1, -0.25f}, {0.6f, 0.8f, 0, 0.7f}, {0.48f, 0.6f, 0.64f, 0.9f}};
  for (bool quads : {false, true}) {
    for (const Plane& p : planes) {
      for (int32_t detail : {-1, 0}) {
        Mesh g;
        if (quads) {
          Mesh_set(g.get(), PolyMesh_cube(0, 1));
        } else {
          Mesh_set(g.get(), TriMesh_cube(0, 1));
        }
        SliceOptions o = DefaultSlice();
        o.cap_detail = detail;
        Cut c;
        RunPlaneCut(g.get(), CutPlane{{p.a, p.b, p.c}, p.d}, o, &c);
        SCOPED_TRACE(testing::Message() << "quads " << quads << " plane " << p.a << "," << p.b << "," << p.c << ","
                                        << p.d << " detail " << detail);
        ASSERT_EQ(c.status, kPlanarCutDone);
        EXPECT_EQ(OpenEdges(c.out.get()), 0u);
        EXPECT_NEAR(SignedVolume(c.out.get()), CubeVolumeBelow(p.a, p.b, p.c, p.d), 2e-3);
        // Caps are listed as hole faces and lie on the plane.
        const auto& holes = c.sel.sets.at("hole_faces");
        EXPECT_FALSE(holes.empty());
        for (int32_t f : holes) {
          for (int32_t k = c.out->face_offsets.data[f]; k < c.out->face_offsets.data[f + 1]; ++k) {
            const Vec3 q = VectorArray_get(&c.out->positions, c.out->corner_points.data[k]);
            EXPECT_NEAR(p.a * q.x + p.b * q.y + p.c * q.z - p.d, 0.0, 1e-5);
          }
        }
        if (detail == 0) {
          EXPECT_EQ(holes.size(), 1u);  // one polygon per loop
        }
        EXPECT_TRUE(c.sel.sets.at("boundary_loops").empty());
      }
    }
  }
}

TEST(PlaneCut, SphereAndTorusCapsCloseEveryLoop) {
  for (int shape = 0; shape < 2; ++shape) {
    for (int32_t detail : {-1, 0, 1}) {
      Mesh g;
      Mesh_set(g.get(), shape == 0 ? TriMesh_uv_sphere(24, 32, 1.0) : TriMesh_torus(40, 16, 1.0f, 0.35f));
      SliceOptions o = DefaultSlice();
      o.cap_detail = detail;
      Cut c;
      // Through the torus's hole the cut makes two loops.
      RunPlaneCut(g.get(), CutPlane{{0, 1, 0}, 0.1f}, o, &c);
      SCOPED_TRACE(testing::Message() << "shape " << shape << " detail " << detail);
      ASSERT_EQ(c.status, kPlanarCutDone);
      EXPECT_EQ(OpenEdges(c.out.get()), 0u);
      EXPECT_GT(SignedVolume(c.out.get()), 0.0);
    }
  }
}

TEST(PlaneCut, MissingPlanesCopyOrEmpty) {
  Mesh g;
  Mesh_set(g.get(), PolyMesh_cube(0, 1));
  SliceOptions o = DefaultSlice();
  Cut keep;
  RunPlaneCut(g.get(), CutPlane{{1, 0, 0}, 5}, o, &keep);
  EXPECT_EQ(Geometry_face_count(keep.out.get()), 6u);  // quads merged back
  EXPECT_EQ(Geometry_corner_count(keep.out.get()), 24u);
  EXPECT_EQ(keep.out->normals.count, 24u);  // per corner
  EXPECT_TRUE(keep.sel.sets.at("hole_faces").empty());
  Cut none;
  RunPlaneCut(g.get(), CutPlane{{1, 0, 0}, -5}, o, &none);
  EXPECT_EQ(Geometry_face_count(none.out.get()), 0u);
  EXPECT_TRUE(none.sel.sets.at("hole_faces").empty());
}

TEST(PlaneCut, CutPointsAreSharedAndWelded) {
  Mesh g;
  Mesh_two_triangles(g.get());  // edge 1-2 shared, x + y = 1
  SliceOptions o = DefaultSlice();
  o.cap = 0;
  Cut c;
  // x <= 0.5 cuts edges 0-1, 1-2 (shared) and 1-3.
  RunPlaneCut(g.get(), CutPlane{{1, 0, 0}, 0.5f}, o, &c);
  // Points kept: 0, 2; cut points: on 0-1, 1-2, 2-3 (the edge 1-3 lies at x = 1).
  EXPECT_EQ(Geometry_point_count(c.out.get()), 5u);
  // An input point on the plane (point 4, kept side) merges with the cut
  // point made 5e-6 beside it on edge 0-1; with raw_points it stays apart.
  Mesh h;
  Mesh_set(h.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0.5f, 5e-6f, 0}, {0.2f, -1, 0}},
           {{0, 1, 2}, {3, 5, 4}});
  for (int32_t raw : {0, 1}) {
    Cut d;
    RunPlaneCut(h.get(), CutPlane{{1, 0, 0}, 0.5f}, o, &d, 1e-6f, nullptr, nullptr, 0, raw);
    uint64_t on_plane = 0;
    for (uint64_t i = 0; i < Geometry_point_count(d.out.get()); ++i) {
      on_plane += std::fabs(VectorArray_get(&d.out->positions, i).x - 0.5f) < 1e-5f;
    }
    EXPECT_EQ(on_plane, raw ? 3u : 2u) << "raw " << raw;
  }
}

TEST(PlaneCut, TrianglesOnThePlaneAndTouchingIt) {
  // A flat triangle in z = 0 cut by z <= 0: kept whole, its edges are rim
  // edges, so with caps a cap is added on the same three points.
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}}, {{0, 1, 2}, {3, 4, 2}});
  SliceOptions o = DefaultSlice();
  o.cap = 0;
  Cut c;
  RunPlaneCut(g.get(), CutPlane{{0, 0, 1}, 0}, o, &c);
  // The second triangle touches the plane at point 2 only: no face.
  ASSERT_EQ(Geometry_face_count(c.out.get()), 1u);
  EXPECT_EQ(Geometry_point_count(c.out.get()), 3u);
  o.cap = 1;
  Cut d;
  RunPlaneCut(g.get(), CutPlane{{0, 0, 1}, 0}, o, &d);
  // The rim is the triangle itself: a convex loop, fanned from its centroid.
  EXPECT_EQ(Geometry_face_count(d.out.get()), 4u);
  EXPECT_EQ(d.sel.sets.at("hole_faces"), std::vector<int32_t>({1, 2, 3}));
}

TEST(PlaneCut, QuadsCutAcrossComeBackAsPolygons) {
  Mesh g;
  Mesh_grid(g.get(), 2, 1, false);  // two unit quads along x
  SliceOptions o = DefaultSlice();
  o.cap = 0;
  Cut c;
  RunPlaneCut(g.get(), CutPlane{{1, 0, 0}, 1.5f}, o, &c);
  ASSERT_EQ(Geometry_face_count(c.out.get()), 2u);
  // The uncut quad, and the cut one (which also holds the point cut on its
  // diagonal, where it met the other half's triangle).
  const int32_t* off = c.out->face_offsets.data;
  EXPECT_EQ(off[1] - off[0], 4);
  EXPECT_GE(off[2] - off[1], 4);
  EXPECT_LE(off[2] - off[1], 5);
}

// Attributes on a tetrahedron-free strip: one quad split in two triangles.
TEST(PlaneCut, AttributesFollowTheirDomainsRules) {
  Mesh g;
  Mesh_set(g.get(), {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  AttributeEntry* px = AttributeTable_add(&g->attributes, "px", kAttributeFloat, kGeometryDomainPoint, 4, 1);
  AttributeEntry* ci = AttributeTable_add(&g->attributes, "ci", kAttributeInt64, kGeometryDomainCorner, 6, 1);
  AttributeEntry* fi = AttributeTable_add(&g->attributes, "fi", kAttributeInt64, kGeometryDomainFace, 2, 1);
  ASSERT_TRUE(px && ci && fi);
  for (int i = 0; i < 4; ++i) static_cast<float*>(px->data)[i] = VectorArray_get(&g->positions, i).x * 10.0f;
  for (int i = 0; i < 6; ++i) static_cast<int64_t*>(ci->data)[i] = 100 + i;
  static_cast<int64_t*>(fi->data)[0] = 7;
  static_cast<int64_t*>(fi->data)[1] = 8;
  SliceOptions o = DefaultSlice();
  o.cap = 0;
  Cut c;
  RunPlaneCut(g.get(), CutPlane{{1, 0, 0}, 0.5f}, o, &c);  // keeps x <= 0.5
  const Geometry* r = c.out.get();
  const AttributeEntry* rp = Geometry_find_attribute(r, "px", kGeometryDomainPoint);
  const AttributeEntry* rc = Geometry_find_attribute(r, "ci", kGeometryDomainCorner);
  const AttributeEntry* rf = Geometry_find_attribute(r, "fi", kGeometryDomainFace);
  ASSERT_TRUE(rp && rc && rf);
  ASSERT_EQ(rp->count, Geometry_point_count(r));
  // The float is linear in x: every point carries 10 x.
  for (uint64_t i = 0; i < rp->count; ++i) {
    EXPECT_NEAR(static_cast<const float*>(rp->data)[i], 10.0f * VectorArray_get(&r->positions, i).x, 1e-4f);
  }
  // Corners: an int takes the nearer input corner, so each output corner's
  // value names an input corner on the same point or on the nearer end.
  ASSERT_EQ(rc->count, Geometry_corner_count(r));
  for (uint64_t k = 0; k < rc->count; ++k) {
    const int64_t v = static_cast<const int64_t*>(rc->data)[k];
    ASSERT_GE(v, 100);
    ASSERT_LE(v, 105);
    const uint32_t src_point = static_cast<uint32_t>(g->corner_points.data[v - 100]);
    const Vec3 p = VectorArray_get(&r->positions, r->corner_points.data[k]);
    const Vec3 q = VectorArray_get(&g->positions, src_point);
    // Cut points sit at x = 0.5, nearer to the x = 0 ends than to x = 2.
    EXPECT_EQ(q.x, 0.0f) << "corner " << k << " at " << p.x;
  }
  // Faces keep their source face's value.
  for (uint64_t f = 0; f < rf->count; ++f) {
    const int64_t v = static_cast<const int64_t*>(rf->data)[f];
    EXPECT_TRUE(v == 7 || v == 8);
  }
}

TEST(PlaneCut, EdgeAttributesSurviveAlongUncutEdges) {
  // A cube whose edges carry their own index plus 1; cut at z = 0.5.
  Mesh g;
  Mesh_set(g.get(), PolyMesh_cube(0, 1));
  const EdgeTopology* t = Geometry_edge_topology(g.get());
  ASSERT_NE(t, nullptr);
  const uint32_t edges = t->edge_count;
  std::map<std::pair<int, int>, int64_t> value;  // by z-rounded end points
  AttributeEntry* e = AttributeTable_add(&g->attributes, "w", kAttributeInt64, kGeometryDomainEdge, edges, 1);
  ASSERT_NE(e, nullptr);
  std::map<std::vector<float>, int64_t> by_points;
  for (uint32_t k = 0; k < edges; ++k) {
    static_cast<int64_t*>(e->data)[k] = k + 1;
    Vec3 a = VectorArray_get(&g->positions, t->edges.data[2 * k]), b = VectorArray_get(&g->positions, t->edges.data[2 * k + 1]);
    by_points[{a.x, a.y, a.z, b.x, b.y, b.z}] = k + 1;
    by_points[{b.x, b.y, b.z, a.x, a.y, a.z}] = k + 1;
  }
  SliceOptions o = DefaultSlice();
  Cut c;
  RunPlaneCut(g.get(), CutPlane{{0, 0, 1}, 0.5f}, o, &c);
  const AttributeEntry* r = Geometry_find_attribute(c.out.get(), "w", kGeometryDomainEdge);
  ASSERT_NE(r, nullptr);
  const EdgeTopology* to = Geometry_edge_topology(c.out.get());
  ASSERT_EQ(r->count, to->edge_count);
  int along = 0;
  for (uint32_t k = 0; k < to->edge_count; ++k) {
    const Vec3 a = VectorArray_get(&c.out->positions, to->edges.data[2 * k]);
    const Vec3 b = VectorArray_get(&c.out->positions, to->edges.data[2 * k + 1]);
    const int64_t v = static_cast<const int64_t*>(r->data)[k];
    // Bottom edges are input edges; vertical half edges lie along input
    // edges; the rim at z = 0.5 and cap edges are new.
    const bool vertical = a.x == b.x && a.y == b.y;
    if (a.z == 0 && b.z == 0 && by_points.count({a.x, a.y, a.z, b.x, b.y, b.z})) {
      const std::vector<float> key{a.x, a.y, a.z, b.x, b.y, b.z};
      EXPECT_EQ(v, by_points[key]);
      ++along;
    } else if (vertical) {
      const Vec3 top{a.x, a.y, 1};
      const Vec3 bottom{a.x, a.y, 0};
      const std::vector<float> key{bottom.x, bottom.y, bottom.z, top.x, top.y, top.z};
      EXPECT_EQ(v, by_points[key]);
      ++along;
    } else if (a.z == 0.5f && b.z == 0.5f) {
      EXPECT_EQ(v, 0);
    }
  }
  EXPECT_EQ(along, 8);
}

TEST(PlaneCut, NormalsModesAndCapChannels) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube(0, 1));
  // uvs and colours per point, a sharp flag on every corner.
  ASSERT_TRUE(VectorArray_fill(&g->uvs, 8, Vec3{0.25f, 0.5f, 0}));
  ASSERT_TRUE(VectorArray_fill(&g->colors, 8, Vec3{1, 0.5f, 0.25f}));
  g->has_uvs = g->has_colors = 1;
  ASSERT_TRUE(IntArray_resize_fill(&g->corner_flags, 36, 1));
  struct Case {
    int32_t mode;
    bool with_input_normals;
    bool normals_out;
  } cases[] = {{-1, true, false}, {0, false, true}, {0, true, true}, {1, true, true}};
  for (const Case& k : cases) {
    VectorArray_free(&g->normals);
    g->has_normals = 0;
    if (k.with_input_normals) {
      ASSERT_TRUE(VectorArray_fill(&g->normals, 36, Vec3{0, 0, 7}));  // deliberately odd
      g->has_normals = 1;
    }
    SliceOptions o = DefaultSlice();
    o.normals_mode = k.mode;
    Cut c;
    RunPlaneCut(g.get(), CutPlane{{1, 0, 0}, 0.5f}, o, &c);
    const Geometry* r = c.out.get();
    const uint64_t corners = Geometry_corner_count(r);
    EXPECT_EQ(r->has_normals != 0, k.normals_out) << k.mode;
    if (k.normals_out) {
      ASSERT_EQ(r->normals.count, corners);
      const bool carried = k.mode == 0 && k.with_input_normals;
      // The carried normals keep the odd value on cut faces; computed ones are unit.
      const Vec3 v = VectorArray_get(&r->normals, 0);
      EXPECT_EQ(v.z == 7.0f, carried) << k.mode;
    }
    const auto& holes = c.sel.sets.at("hole_faces");
    ASSERT_FALSE(holes.empty());
    ASSERT_EQ(r->uvs.count, corners);
    ASSERT_EQ(r->colors.count, corners);
    ASSERT_EQ(r->corner_flags.count, corners);
    const int32_t first_cap_corner = r->face_offsets.data[holes.front()];
    for (uint64_t q = 0; q < corners; ++q) {
      const bool cap = static_cast<int32_t>(q) >= first_cap_corner;
      EXPECT_EQ(VectorArray_get(&r->uvs, q).x, cap ? 0.0f : 0.25f);
      EXPECT_EQ(VectorArray_get(&r->colors, q).x, cap ? 0.0f : 1.0f);
      EXPECT_EQ(r->corner_flags.data[q], cap ? 0 : 1);
      if (cap && k.normals_out) {
        const Vec3 v = VectorArray_get(&r->normals, q);
        EXPECT_FLOAT_EQ(v.x, 1.0f);  // the unit plane normal, facing the removed side
      }
    }
  }
}

TEST(PlaneCut, LabelsFollowSourceFacesAndCapsTakeTheCapLabel) {
  Mesh g;
  Mesh_set(g.get(), PolyMesh_cube(0, 1));
  IntArray in{};
  for (int32_t f = 0; f < 6; ++f) IntArray_push(&in, 10 + f);
  IntArray out{};
  SliceOptions o = DefaultSlice();
  Cut c;
  RunPlaneCut(g.get(), CutPlane{{0, 0, 1}, 0.5f}, o, &c, 1e-6f, &in, &out, 99);
  ASSERT_EQ(out.count, Geometry_face_count(c.out.get()));
  const auto& holes = c.sel.sets.at("hole_faces");
  for (uint64_t f = 0; f < out.count; ++f) {
    const bool cap = std::find(holes.begin(), holes.end(), static_cast<int32_t>(f)) != holes.end();
    if (cap) {
      EXPECT_EQ(out.data[f], 99);
    } else {
      // The top (11) is gone; the rest keep their own face's label.
      EXPECT_TRUE(out.data[f] == 10 || (out.data[f] >= 12 && out.data[f] <= 15)) << out.data[f];
    }
  }
  PodArray_free(AsPod(&in));
  PodArray_free(AsPod(&out));
}

TEST(PlaneCut, EveryRefusedAllocationGivesAnEmptyResult) {
  Mesh g;
  Mesh_set(g.get(), PolyMesh_cube(0, 1));
  AttributeEntry* px = AttributeTable_add(&g->attributes, "px", kAttributeFloat, kGeometryDomainPoint, 8, 1);
  ASSERT_NE(px, nullptr);
  SliceOptions o = DefaultSlice();
  const int32_t was = Parallel_set_serial(1);
  uint32_t failures = 0;
  for (uint64_t n = 1; n < 400; ++n) {
    Mesh out;
    PlanarCutStatus status = kPlanarCutDone;
    const CutPlane plane{{0.6f, 0.8f, 0}, 0.7f};
    Geometry_free(out.get());
    Heap_fail_nth(n);
    PlaneCut_run(out.get(), g.get(), &plane, 1e-6f, &o, nullptr, nullptr, 0, 0, &status);
    const bool hit = Heap_fail_pending() == 0;
    Heap_fail_nth(0);
    if (status != kPlanarCutDone) {
      ++failures;
      EXPECT_EQ(Geometry_face_count(out.get()), 0u);
      EXPECT_EQ(Geometry_point_count(out.get()), 0u);
    } else {
      EXPECT_EQ(OpenEdges(out.get()), 0u) << n;
    }
    if (!hit) break;
  }
  Parallel_set_serial(was);
  EXPECT_GT(failures, 5u);
}

// ------------------------------------------------------------ in place

TEST(PlaneCutInPlace, GivesTheGeneralCutsTriangles) {
  struct Case {
    TriMesh mesh;
    CutPlane plane;
  } cases[] = {{TriMesh_uv_sphere(12, 16, 1.0), {{0, 0, 1}, 0.3f}},
               {TriMesh_uv_sphere(24, 32, 1.0), {{0.48f, 0.6f, 0.64f}, -0.2f}},
               {TriMesh_torus(32, 12, 1.0f, 0.3f), {{1, 0, 0}, 0.5f}},
               {TriMesh_cube(0, 1), {{0.6f, 0.8f, 0}, 0.7f}}};
  for (int32_t cap : {0, 1}) {
    for (Case& c : cases) {
      Mesh g;
      Mesh_set(g.get(), c.mesh);
      SliceOptions o = DefaultSlice();
      o.cap = cap;
      Cut general;
      RunPlaneCut(g.get(), c.plane, o, &general);
      ASSERT_EQ(general.status, kPlanarCutDone);
      Mesh m;
      ASSERT_TRUE(Geometry_copy(g.get(), m.get()));
      const uint64_t points_before = Geometry_point_count(m.get());
      ASSERT_EQ(PlaneCut_in_place(m.get(), &c.plane, 1e-6f, &o, 0, nullptr, 0, nullptr), 1);
      EXPECT_GE(Geometry_point_count(m.get()), points_before);  // points are never removed
      if (cap) {
        // Ear-clipped caps may start their loops elsewhere: the same closed
        // volume and face count, not necessarily the same cap triangles.
        EXPECT_EQ(OpenEdges(m.get()), 0u);
        EXPECT_NEAR(SignedVolume(m.get()), SignedVolume(general.out.get()), 1e-6);
        EXPECT_EQ(Geometry_face_count(m.get()), Geometry_face_count(general.out.get()));
      } else {
        EXPECT_EQ(SortedTriangles(m.get()), SortedTriangles(general.out.get()));
      }
    }
  }
}

TEST(PlaneCutInPlace, KeepsEverythingOrNothingAndRefusesOtherMeshes) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube(0, 1));
  SliceOptions o = DefaultSlice();
  const CutPlane all{{1, 0, 0}, 5}, none{{1, 0, 0}, -5};
  const uint64_t hash = Geometry_topology_key(g.get());
  ASSERT_EQ(PlaneCut_in_place(g.get(), &all, 1e-6f, &o, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(Geometry_topology_key(g.get()), hash);
  ASSERT_EQ(PlaneCut_in_place(g.get(), &none, 1e-6f, &o, 0, nullptr, 0, nullptr), 1);
  EXPECT_EQ(Geometry_face_count(g.get()), 0u);
  EXPECT_EQ(Geometry_point_count(g.get()), 8u);
  // Polygons or named attributes: refused, unchanged.
  Mesh q;
  Mesh_set(q.get(), PolyMesh_cube(0, 1));
  const CutPlane half{{1, 0, 0}, 0.5f};
  EXPECT_EQ(PlaneCut_in_place(q.get(), &half, 1e-6f, &o, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Geometry_face_count(q.get()), 6u);
  Mesh a;
  Mesh_set(a.get(), TriMesh_cube(0, 1));
  ASSERT_NE(AttributeTable_add(&a->attributes, "w", kAttributeFloat, kGeometryDomainPoint, 8, 1), nullptr);
  EXPECT_EQ(PlaneCut_in_place(a.get(), &half, 1e-6f, &o, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(Geometry_face_count(a.get()), 12u);
}

TEST(PlaneCutInPlace, FirstDropsZeroAreaTrianglesAndLabelsFollow) {
  Mesh g;
  TriMesh t = TriMesh_cube(0, 1);
  const uint32_t p = t.add_point(Vec3{0.1f, 0.1f, 0.1f});
  t.add_triangle(p, p, p);  // zero area, wholly kept
  Mesh_set(g.get(), t);
  SliceOptions o = DefaultSlice();
  const CutPlane plane{{0, 0, 1}, 0.5f};
  for (int32_t first : {0, 1}) {
    Mesh m;
    ASSERT_TRUE(Geometry_copy(g.get(), m.get()));
    IntArray labels{};
    for (int32_t f = 0; f < 13; ++f) IntArray_push(&labels, f + 1);
    ASSERT_EQ(PlaneCut_in_place(m.get(), &plane, 1e-6f, &o, first, &labels, -7, nullptr), 1);
    ASSERT_EQ(labels.count, Geometry_face_count(m.get()));
    bool has_degenerate = false;
    uint64_t caps = 0;
    for (uint64_t f = 0; f < Geometry_face_count(m.get()); ++f) {
      const int32_t* c = m->corner_points.data + 3 * f;
      has_degenerate |= c[0] == c[1] && c[1] == c[2];
      caps += labels.data[f] == -7;
      if (labels.data[f] == 3 || labels.data[f] == 4) ADD_FAILURE() << "a triangle of the top survived";
    }
    EXPECT_EQ(has_degenerate, first == 0);
    EXPECT_GT(caps, 0u);
    // Every face but the caps keeps a label of a face it came from.
    PodArray_free(AsPod(&labels));
  }
}

TEST(PlaneCutInPlace, ASequenceSharesOneScratch) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_uv_sphere(16, 24, 1.0));
  const CutPlane planes[3] = {{{1, 0, 0}, 0.5f}, {{0, 1, 0}, 0.4f}, {{-0.6f, 0, 0.8f}, 0.3f}};
  SliceOptions o = DefaultSlice();
  InplaceCutScratch s;
  InplaceCutScratch_init(&s);
  Mesh seq, fresh;
  ASSERT_TRUE(Geometry_copy(g.get(), seq.get()));
  ASSERT_TRUE(Geometry_copy(g.get(), fresh.get()));
  for (const CutPlane& p : planes) {
    ASSERT_EQ(PlaneCut_in_place(seq.get(), &p, 1e-6f, &o, 0, nullptr, 0, &s), 1);
    ASSERT_EQ(PlaneCut_in_place(fresh.get(), &p, 1e-6f, &o, 0, nullptr, 0, nullptr), 1);
  }
  InplaceCutScratch_free(&s);
  EXPECT_EQ(SortedTriangles(seq.get()), SortedTriangles(fresh.get()));
  EXPECT_EQ(OpenEdges(seq.get()), 0u);
}

TEST(PlaneCut, NestedRimsAreHolesInPlaceAndAfterARebuild) {
  // The multi-plane slice's own cut and its cap rebuilds: a rim inside a
  // rim stays a hole of the cap round it, whatever the cap form.
  const CutPlane plane{{0, 0, 1}, 0};
  for (const NestedRimCase& c : NestedRimCases()) {
    for (int32_t detail : {-1, 0, 2}) {
      SCOPED_TRACE(testing::Message() << c.name << " detail " << detail);
      Mesh m;
      Mesh_set(m.get(), c.mesh);
      const double volume = SignedVolume(m.get());
      SliceOptions o = DefaultSlice();
      ASSERT_EQ(PlaneCut_in_place(m.get(), &plane, 1e-6f, &o, 0, nullptr, 0, nullptr), 1);
      if (detail >= 0) {
        // A plane whose loops nest has no refined patches: the rebuild
        // fails and leaves the triangulated caps.
        const int rebuilt = Slice_rebuild_caps(m.get(), &plane, 1, 1e-6f, detail, nullptr, nullptr,
                                               Slice_cap_edge_length(m.get()));
        EXPECT_EQ(rebuilt, detail == 0 ? 1 : 0);
      }
      EXPECT_EQ(OrientationFaults(m.get()), 0u);
      EXPECT_NEAR(SignedVolume(m.get()), volume / 2, 1e-4);
      // The faces lying in the plane, on their own.
      std::vector<Vec3> points(m->positions.x.count);
      for (uint64_t i = 0; i < points.size(); ++i) points[i] = VectorArray_get(&m->positions, i);
      FaceList on_plane;
      for (uint64_t f = 0; f < Geometry_face_count(m.get()); ++f) {
        std::vector<uint32_t> face;
        bool flat = true;
        for (int32_t k = m->face_offsets.data[f]; k < m->face_offsets.data[f + 1]; ++k) {
          face.push_back(static_cast<uint32_t>(m->corner_points.data[k]));
          flat = flat && std::fabs(points[face.back()].z) < 1e-6f;
        }
        if (flat) on_plane.push_back(face);
      }
      Mesh caps;
      Mesh_set(caps.get(), points, on_plane);
      EXPECT_NEAR(FacesArea(caps.get(), 0), c.cap_area, 1e-4);
      for (const auto& [xy, hits] : c.probes) {
        EXPECT_EQ(FacesOverPoint(caps.get(), 0, xy.first, xy.second), hits) << xy.first << ", " << xy.second;
      }
    }
  }
}

}  // namespace
}  // namespace brim::test
