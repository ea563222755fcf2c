// The mirror cut: symmetry, closure and the seam weld.
#include <gtest/gtest.h>

#include <cmath>

#include "api/shapeforge.h"
#include "cut/slice/slice_fixture.h"
#include "runtime/attributes/attributes.h"
#include "support/alloc_failure.h"
#include "support/api_dressed.h"

namespace brim::test {
namespace {

MirrorCutOptions Mirror() {
  MirrorCutOptions o;
  MirrorCutOptions_init(&o);
  return o;
}

struct Mirrored {
  Mesh out;
  Selections sel;
};

void RunMirror(const Geometry* g, const MirrorCutOptions& o, Mirrored* m) {
  m->sel = WithSelections([&] {
    Geometry_free(m->out.get());
    MirrorCut_run(m->out.get(), g, &o);
  });
}

// The reflection of every point across n . p = d, done here in double.
void Reflect(const Geometry* g, Vec3 n, double d, Geometry* out) {
  ASSERT_TRUE(Geometry_copy(g, out));
  for (uint64_t i = 0; i < Geometry_point_count(out); ++i) {
    const Vec3 p = VectorArray_get(&out->positions, i);
    const double s = double(n.x) * p.x + double(n.y) * p.y + double(n.z) * p.z - d;
    VectorArray_set(&out->positions, i, Vec3{float(p.x - 2 * s * n.x), float(p.y - 2 * s * n.y), float(p.z - 2 * s * n.z)});
  }
}

// A lopsided closed mesh: a torus moved off the origin.
void Lopsided(Geometry* g) {
  TriMesh m = TriMesh_torus(24, 12, 1.0f, 0.4f);
  for (Vec3& p : m.points) p = Vec3{p.x + 0.3f, p.y - 0.2f, p.z * 1.5f + 0.1f};
  Mesh_set(g, m);
}

TEST(MirrorCut, ResultsAreSymmetricAndWatertight) {
  struct Case {
    Vec3 n;
    float position;
    uint32_t keep;
  } cases[] = {{{1, 0, 0}, 0.5f, 1}, {{0, -1, 0}, 0.3f, 0}, {{0.6f, 0, 0.8f}, 0.45f, 1}, {{1, 2, 2}, 0.6f, 0}};
  Mesh g;
  Lopsided(g.get());
  const double extent = Cut_extent(g.get());
  for (const Case& c : cases) {
    MirrorCutOptions o = Mirror();
    o.normal[0] = c.n.x, o.normal[1] = c.n.y, o.normal[2] = c.n.z;
    o.position = c.position;
    o.keep_positive = c.keep;
    Mirrored m;
    RunMirror(g.get(), o, &m);
    SCOPED_TRACE(testing::Message() << c.n.x << "," << c.n.y << "," << c.n.z);
    ASSERT_GT(Geometry_face_count(m.out.get()), 0u);
    EXPECT_EQ(OpenEdges(m.out.get()), 0u);
    // The plane: through the relative position along the unit normal.
    const Vec3 n = Vec3_normalize(c.n);
    double lo = INFINITY, hi = -INFINITY;
    for (uint64_t i = 0; i < Geometry_point_count(g.get()); ++i) {
      const double d = Vec3_dot(n, VectorArray_get(&g->positions, i));
      lo = std::min(lo, d), hi = std::max(hi, d);
    }
    const double d = lo + c.position * (hi - lo);
    Mesh r;
    Reflect(m.out.get(), n, d, r.get());
    EXPECT_LE(PointHausdorff(m.out.get(), r.get()), 1e-6 * extent);
    EXPECT_LE(PointHausdorff(r.get(), m.out.get()), 1e-6 * extent);
    EXPECT_TRUE(m.sel.sets.empty());  // cut mode leaves the list empty
  }
}

TEST(MirrorCut, DefaultKeepsTheUpperHalfAndSharesTheSeam) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube(0, 1));
  Mirrored m;
  RunMirror(g.get(), Mirror(), &m);
  // The kept half x in [0.5, 1] and its image in [0, 0.5]: the whole cube again.
  EXPECT_NEAR(SignedVolume(m.out.get()), 1.0, 1e-6);
  EXPECT_EQ(OpenEdges(m.out.get()), 0u);
  Vec3 mn, mx;
  VectorArray_bounds(&m.out->positions, &mn, &mx);
  EXPECT_FLOAT_EQ(mn.x, 0.0f);
  EXPECT_FLOAT_EQ(mx.x, 1.0f);
  // weld 0 leaves the seam points doubled.
  MirrorCutOptions o = Mirror();
  o.weld = 0;
  Mirrored open;
  RunMirror(g.get(), o, &open);
  EXPECT_GT(OpenEdges(open.out.get()), 0u);
  EXPECT_GT(Geometry_point_count(open.out.get()), Geometry_point_count(m.out.get()));
}

TEST(MirrorCut, PlanesAtTheEndsAndThroughTheOrigin) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube(1, 2));
  MirrorCutOptions o = Mirror();
  o.position = 1;
  Mirrored empty;
  RunMirror(g.get(), o, &empty);
  EXPECT_EQ(Geometry_face_count(empty.out.get()), 0u);
  EXPECT_EQ(Geometry_point_count(empty.out.get()), 0u);
  // Position 0: the whole cube (less the face in the plane) and its image
  // below x = 1, joined at that face's ring.
  o.position = 0;
  Mirrored both;
  RunMirror(g.get(), o, &both);
  EXPECT_NEAR(SignedVolume(both.out.get()), 2.0, 1e-5);
  EXPECT_EQ(OpenEdges(both.out.get()), 0u);
  // relative 0: the plane x = 0 whatever the position.
  o.relative = 0;
  o.position = 0.77f;
  Mirrored origin;
  RunMirror(g.get(), o, &origin);
  Vec3 mn, mx;
  VectorArray_bounds(&origin.out->positions, &mn, &mx);
  EXPECT_FLOAT_EQ(mn.x, -2.0f);
  EXPECT_FLOAT_EQ(mx.x, 2.0f);
  EXPECT_NEAR(SignedVolume(origin.out.get()), 2.0, 1e-5);
}

TEST(MirrorCut, FlatMeshInThePlaneLeavesNoFaces) {
  Mesh g;
  Mesh_grid(g.get(), 2, 2, true);
  MirrorCutOptions o = Mirror();
  o.normal[0] = 0, o.normal[2] = 1;
  Mirrored m;
  RunMirror(g.get(), o, &m);
  EXPECT_EQ(Geometry_face_count(m.out.get()), 0u);
}

TEST(MirrorCut, WithoutCutTheWholeMeshIsMirroredAndWelded) {
  // A box touching x = 0 on one face: mirrored about x = 0 with the seam welded.
  Mesh g;
  PolyMesh m = PolyMesh_cube(0, 1);
  m.faces.erase(m.faces.begin() + 5);  // the side x = lo, open towards the mirror
  Mesh_set(g.get(), m);
  MirrorCutOptions o = Mirror();
  o.cut = 0;
  o.relative = 0;
  Mirrored r;
  RunMirror(g.get(), o, &r);
  EXPECT_EQ(Geometry_face_count(r.out.get()), 10u);
  EXPECT_EQ(OpenEdges(r.out.get()), 0u);
  EXPECT_EQ(Geometry_point_count(r.out.get()), 12u);
  ASSERT_TRUE(r.sel.sets.count("merged_vertices"));
  EXPECT_FALSE(r.sel.sets.at("merged_vertices").empty());
}

TEST(MirrorCut, CornerNormalsAreReflectedNotNegated) {
  Mesh g;
  TriMesh t = TriMesh_cube(0, 1);
  Mesh_set(g.get(), t);
  // Every corner carries the normal (0.6, 0.8, 0) whatever its face.
  ASSERT_TRUE(VectorArray_fill(&g->normals, 36, Vec3{0.6f, 0.8f, 0}));
  g->has_normals = 1;
  Mirrored m;
  RunMirror(g.get(), Mirror(), &m);
  const Geometry* r = m.out.get();
  ASSERT_EQ(r->normals.count, Geometry_corner_count(r));
  uint64_t reflected = 0, kept = 0;
  for (uint64_t c = 0; c < r->normals.count; ++c) {
    const Vec3 v = VectorArray_get(&r->normals, c);
    if (v.x == -0.6f && v.y == 0.8f) ++reflected;
    if (v.x == 0.6f && v.y == 0.8f) ++kept;
  }
  EXPECT_EQ(reflected, kept);
  EXPECT_EQ(reflected + kept, r->normals.count);
}

TEST(MirrorCut, AttributesTakeTheGeneralAppend) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_cube(0, 1));
  AttributeEntry* e = AttributeTable_add(&g->attributes, "w", kAttributeFloat, kGeometryDomainPoint, 8, 1);
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 8; ++i) static_cast<float*>(e->data)[i] = VectorArray_get(&g->positions, i).y;
  Mirrored m;
  RunMirror(g.get(), Mirror(), &m);
  EXPECT_EQ(OpenEdges(m.out.get()), 0u);
  const AttributeEntry* r = Geometry_find_attribute(m.out.get(), "w", kGeometryDomainPoint);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->count, Geometry_point_count(m.out.get()));
  // y is unchanged by a mirror in x, so the attribute still equals y.
  for (uint64_t i = 0; i < r->count; ++i) {
    EXPECT_NEAR(static_cast<const float*>(r->data)[i], VectorArray_get(&m.out->positions, i).y, 1e-6f);
  }
}

TEST(MirrorCut, ShortNormalsMirrorLikeTheirDirection) {
  Mesh g;
  Lopsided(g.get());
  Mirrored ref;
  RunMirror(g.get(), Mirror(), &ref);
  MirrorCutOptions o = Mirror();
  o.normal[0] = 1e-7f;
  Mirrored tiny;
  RunMirror(g.get(), o, &tiny);
  EXPECT_EQ(SortedTriangles(tiny.out.get()), SortedTriangles(ref.out.get()));
  o.cut = 0;
  Mirrored whole_ref;
  RunMirror(g.get(), o, &tiny);
  MirrorCutOptions q = Mirror();
  q.cut = 0;
  RunMirror(g.get(), q, &whole_ref);
  EXPECT_EQ(SortedTriangles(tiny.out.get()), SortedTriangles(whole_ref.out.get()));
}

TEST(MirrorCut, DirectAndParallelReflectionsGiveTheFormula) {
  // 99999 points are reflected on the calling thread, 100000 through the
  // pool; cut 0 and weld 0 keep point i's image at P + i.
  for (uint64_t count : {99999ull, 100000ull}) {
    for (Vec3 n : {Vec3{-1, 0, 0}, Vec3{1, 2, 3}}) {
      TriMesh t;
      for (uint64_t i = 0; i < count; ++i) {
        t.add_point(Vec3{float(i % 1000) * 1e-3f, float(i / 1000) * 1e-2f, float(i % 13) * 0.1f});
      }
      t.add_triangle(0, 1, 1001);
      Mesh g;
      Mesh_set(g.get(), t);
      MirrorCutOptions o = Mirror();
      o.normal[0] = n.x, o.normal[1] = n.y, o.normal[2] = n.z;
      o.cut = 0, o.weld = 0, o.relative = 1, o.position = 0.4f;
      Mirrored m;
      RunMirror(g.get(), o, &m);
      ASSERT_EQ(Geometry_point_count(m.out.get()), 2 * count);
      const Vec3 u = Vec3_normalize(n);
      double lo = INFINITY, hi = -INFINITY;
      for (uint64_t i = 0; i < count; ++i) {
        const double d = Vec3_dot(u, VectorArray_get(&g->positions, i));
        lo = std::min(lo, d), hi = std::max(hi, d);
      }
      const double d = lo + 0.4 * (hi - lo);
      double worst = 0;
      for (uint64_t i = 0; i < count; ++i) {
        const Vec3 p = VectorArray_get(&g->positions, i);
        const Vec3 q = VectorArray_get(&m.out->positions, count + i);
        const double s = double(u.x) * p.x + double(u.y) * p.y + double(u.z) * p.z - d;
        worst = std::max({worst, std::fabs(q.x - (p.x - 2 * s * u.x)), std::fabs(q.y - (p.y - 2 * s * u.y)),
                          std::fabs(q.z - (p.z - 2 * s * u.z))});
      }
      EXPECT_LT(worst, 1e-5) << count;
    }
  }
}

// Memory refused in turn over drawn channel-rich tori (with and without
// attributes, so both joins run), planes, cut and weld switches: the mirror
// cut gives its result, corner normals, UVs and colours included, or the
// empty mesh; never a mesh short of a channel or with other points.
TEST(MirrorCut, RefusedAllocationsGiveTheResultOrAnEmptyMesh) {
  Rng draw(46510);
  for (int d = 0; d < 8; ++d) {
    const uint64_t seed = draw.next();
    const bool attributes = d % 2 == 1;
    const float nx = draw.uniform(0.2f, 1.0f), ny = draw.uniform(-0.5f, 0.5f), nz = draw.uniform(-0.3f, 0.3f);
    const float position = draw.uniform(0.2f, 0.8f);
    const int32_t cut = d % 4 == 3 ? 0 : 1, keep = static_cast<int32_t>(draw.below(2)), weld = d % 3 == 2 ? 0 : 1;
    const std::string what = "draw " + std::to_string(d) + (attributes ? " with attributes" : "");
    auto run = [&](uint64_t n, bool* refused) {
      ::Geometry* g = Api_dressed_torus(seed, attributes);
      ::Geometry* r = nullptr;
      {
        HeapFailScope fail(n);
        r = Vevuvez_Geometry_mirror_cut(g, nx, ny, nz, position, 1, cut, keep, weld, 1e-4f);
        *refused = n != 0 && fail.refused();
      }
      CallOutcome o;
      o.null = r == nullptr;
      o.answer = r ? 1 : 0;
      if (r) o.mesh = MeshState_of(Api_mesh_of(r));
      Duvezaz_uravovu_didoradu(r);
      Duvezaz_uravovu_didoradu(g);
      return o;
    };
    bool unused = false;
    const CallOutcome full = run(0, &unused);
    ASSERT_FALSE(full.null) << what;
    EXPECT_EQ(full.mesh.has_normals, 1u) << what;
    EXPECT_EQ(full.mesh.has_uvs, 1u) << what;
    EXPECT_EQ(full.mesh.has_colors, 1u) << what;
    Refusal_sweep(what, run, [](const CallOutcome& o) { return o.null || o.mesh.face_offsets.size() <= 1; });
  }
}

}  // namespace
}  // namespace brim::test
