// The surface scatter: placements on a grid plane against the sampler's
// spacing and Blender's coverage, rotations against the normals, warm and
// cold calls, worker counts, objects, surface tags, weights and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/curves/curves.h"
#include "geometry/hash/geometry_hash.h"
#include "instancing/frame/instancing_frame.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "instancing/uniform_scatter/uniform_scatter.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// A scatter result freed on scope exit.
struct Scattered {
  Instancing inst;
  int ok = 0;
  Scattered(const Geometry* g, const ScatterOptions* o, const ObjectPair* pairs = nullptr, uint64_t n = 0) {
    Instancing_init(&inst);
    ok = Instancing_uniform_scatter(g, pairs, n, o, &inst);
  }
  ~Scattered() { Instancing_free(&inst); }
  Scattered(const Scattered&) = delete;
  Scattered& operator=(const Scattered&) = delete;
  uint64_t count() const { return inst.points.count; }
};

ScatterOptions Options(float radius, uint32_t seed = 3) {
  ScatterOptions o;
  ScatterOptions_init(&o);
  o.radius = radius;
  o.seed = seed;
  return o;
}

bool SameFloats(const FloatArray& a, const FloatArray& b) {
  return a.count == b.count && (a.count == 0 || std::memcmp(a.data, b.data, 4 * a.count) == 0);
}
bool SameVectors(const VectorArray& a, const VectorArray& b) {
  return SameFloats(a.x, b.x) && SameFloats(a.y, b.y) && SameFloats(a.z, b.z);
}

// Bit for bit: every per-instance array, the ids, sources and attributes.
void ExpectSameSet(const Instancing& a, const Instancing& b) {
  ASSERT_EQ(a.points.count, b.points.count);
  const uint64_t n = a.points.count;
  EXPECT_TRUE(SameVectors(a.points.positions, b.points.positions));
  EXPECT_TRUE(SameVectors(a.points.rotations, b.points.rotations));
  EXPECT_TRUE(SameVectors(a.points.scales, b.points.scales));
  EXPECT_TRUE(SameVectors(a.points.normals, b.points.normals));
  EXPECT_EQ(Bits(a.points.enabled), Bits(b.points.enabled));
  EXPECT_EQ(Sources(a), Sources(b));
  ASSERT_EQ(a.points.placement_ids.data != nullptr, b.points.placement_ids.data != nullptr);
  if (a.points.placement_ids.data) {
    EXPECT_EQ(std::memcmp(a.points.placement_ids.data, b.points.placement_ids.data, 8 * n), 0);
  }
  ASSERT_EQ(a.points.attributes.count, b.points.attributes.count);
  for (uint64_t k = 0; k < a.points.attributes.count; ++k) {
    const AttributeEntry& x = a.points.attributes.entries[k];
    const AttributeEntry& y = b.points.attributes.entries[k];
    EXPECT_STREQ(x.name, y.name);
    ASSERT_EQ(x.count, y.count);
    EXPECT_EQ(std::memcmp(x.data, y.data, Attribute_element_size(x.type, x.components) * x.count), 0) << x.name;
  }
}

// The plane of the tests: 100 x 100 unit quads on z = 0, normal +Z.
struct Plane {
  Mesh m;
  Plane() { Mesh_grid(m.get(), 100, 100, false); }
};

// n x n quads over size x size, turned by tilt radians about the x axis:
// normal (0, -sin tilt, cos tilt).
void TiltedGrid(Geometry* g, uint32_t n, double size, double tilt) {
  GridFrame f;
  f.size_x = f.size_y = size;
  f.tilt = tilt;
  Mesh_set(g, PolyMesh_grid(n, n, f));
}

// Blender 3.4.1's Distribute Points on Faces (Poisson Disk, Density Max
// 10) on the same plane, seeds 0, 1, 2, at Distance Min 1.1842705, the
// minimum distance the sampler's maximal path keeps for a spacing of 1:
// 5063, 5050 and 5037 points (blender_poisson_plane.py beside this file,
// arguments 1.1842705 10 0 1 2).
constexpr double kBlenderPerArea = (5063.0 + 5050.0 + 5037.0) / 3.0 / 10000.0;
constexpr float kMaximalDistance = 1.1842705f;

TEST(UniformScatter, GridPlaneInstancesStandOnTheirNormalsAtTheSamplersSpacing) {
  Plane p;
  const ScatterOptions o = Options(0.5f);  // spacing 2 x radius = 1
  Scattered s(p.m.get(), &o);
  ASSERT_EQ(s.ok, 1);
  const uint64_t n = s.count();
  ASSERT_GT(n, 1000u);
  const PointsRecord& r = s.inst.points;
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 e = VectorArray_get(&r.rotations, i);
    const Vec3 nn = VectorArray_get(&r.normals, i);
    const D3 y = RotateEuler(e.x, e.y, e.z, D3{0, 1, 0});
    ASSERT_NEAR(y.x, nn.x, 1e-5) << i;
    ASSERT_NEAR(y.y, nn.y, 1e-5) << i;
    ASSERT_NEAR(y.z, nn.z, 1e-5) << i;
    ASSERT_NEAR(nn.z, 1.0f, 1e-6);
    const Vec3 q = VectorArray_get(&r.positions, i);
    ASSERT_TRUE(q.x >= 0 && q.x <= 100 && q.y >= 0 && q.y <= 100 && q.z == 0.0f);
  }
  // No pair closer than the spacing, through the k-d tree.
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, &r.positions, 16);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_k_nearest_each(&tree, &r.positions, 2, nullptr, 1, &nb);
  ASSERT_EQ(nb.distances.count, 2 * n);
  float closest = INFINITY;
  for (uint64_t i = 0; i < n; ++i) closest = std::fmin(closest, nb.distances.data[2 * i + 1]);
  EXPECT_GE(closest, kMaximalDistance * (1.0f - 1e-5f));
  KdNeighbors_free(&nb);
  KdTree_free(&tree);
  // Coverage per unit area: at most a little above Blender's, and at least
  // what any maximal set at this distance needs, since disks of that radius
  // around its points must cover the plane (N pi d^2 >= area).
  const double per_area = static_cast<double>(n) / 10000.0;
  const double d = kMaximalDistance;
  EXPECT_GE(per_area, 1.0 / (3.14159265358979 * d * d));
  EXPECT_LT(per_area, 1.10 * kBlenderPerArea);
}

TEST(UniformScatter, TiltedPlaneRotationsTakeYToTheNormalAndLeanZTowardsUp) {
  Mesh g;
  TiltedGrid(g.get(), 15, 30.0, 0.7);
  ScatterOptions o = Options(0.6f);
  o.up[0] = 0.2f;
  o.up[1] = 0.3f;
  o.up[2] = 0.9f;
  Scattered s(g.get(), &o);
  ASSERT_EQ(s.ok, 1);
  ASSERT_GT(s.count(), 200u);
  const D3 want_n{0, -std::sin(0.7), std::cos(0.7)};
  const D3 u = Unit(D3{0.2, 0.3, 0.9});
  const double d = Dot(want_n, u);
  const D3 want_z = Unit(D3{u.x - d * want_n.x, u.y - d * want_n.y, u.z - d * want_n.z});
  for (uint64_t i = 0; i < s.count(); ++i) {
    const Vec3 e = VectorArray_get(&s.inst.points.rotations, i);
    const D3 y = RotateEuler(e.x, e.y, e.z, D3{0, 1, 0});
    const D3 z = RotateEuler(e.x, e.y, e.z, D3{0, 0, 1});
    ASSERT_NEAR(Dot(y, want_n), 1.0, 1e-5) << i;
    ASSERT_NEAR(Dot(z, want_z), 1.0, 1e-5) << i;
  }
}

TEST(UniformScatter, AWarmCallIsBitIdenticalToTheColdOne) {
  Plane p;
  Mesh other;
  Mesh_grid(other.get(), 7, 5, true);
  const ScatterOptions o = Options(0.5f, 21);
  Scattered rekey(other.get(), &o);  // the cache now holds another mesh
  ASSERT_EQ(rekey.ok, 1);
  Scattered cold(p.m.get(), &o);
  Scattered warm(p.m.get(), &o);
  ASSERT_EQ(cold.ok, 1);
  ASSERT_EQ(warm.ok, 1);
  ExpectSameSet(cold.inst, warm.inst);
}

TEST(UniformScatter, ResultIsTheSameOnAnyWorkerCount) {
  Plane p;
  ScatterOptions o = Options(0.5f, 8);
  o.up[0] = 1.0f;  // rotations through the eight-lane form
  Scattered pooled(p.m.get(), &o);
  const int32_t old = Parallel_set_serial(1);
  Scattered serial(p.m.get(), &o);
  Parallel_set_serial(old);
  ASSERT_EQ(pooled.ok, 1);
  ASSERT_EQ(serial.ok, 1);
  ExpectSameSet(pooled.inst, serial.inst);
}

TEST(UniformScatter, AlignScalesTheEulerAngles) {
  Mesh g;
  TiltedGrid(g.get(), 10, 20.0, 1.1);
  ScatterOptions o = Options(0.8f);
  Scattered full(g.get(), &o);
  o.align = 0.5f;
  Scattered half(g.get(), &o);
  o.align = 0.0f;
  Scattered none(g.get(), &o);
  o.align = 4.0f;  // clamped to 1
  Scattered over(g.get(), &o);
  ASSERT_TRUE(full.ok && half.ok && none.ok && over.ok);
  ASSERT_EQ(full.count(), half.count());
  for (uint64_t i = 0; i < full.count(); ++i) {
    const Vec3 a = VectorArray_get(&full.inst.points.rotations, i);
    const Vec3 b = VectorArray_get(&half.inst.points.rotations, i);
    const Vec3 c = VectorArray_get(&none.inst.points.rotations, i);
    ASSERT_EQ(b.x, 0.5f * a.x);
    ASSERT_EQ(b.y, 0.5f * a.y);
    ASSERT_EQ(b.z, 0.5f * a.z);
    ASSERT_TRUE(c.x == 0.0f && c.y == 0.0f && c.z == 0.0f);
    ASSERT_NE(a.x, 0.0f);
  }
  EXPECT_TRUE(SameVectors(full.inst.points.rotations, over.inst.points.rotations));
}

TEST(UniformScatter, ObjectsAreDrawnWithSeedPlusSeventeen) {
  Plane p;
  const ScatterOptions o = Options(2.0f, 0xfffffff0u);
  const ObjectPair pairs[] = {{FakeId(1), nullptr}, {FakeId(2), nullptr}, {FakeId(3), nullptr}};
  Scattered a(p.m.get(), &o, pairs, 3);
  Scattered b(p.m.get(), &o, pairs, 3);
  ASSERT_EQ(a.ok, 1);
  EXPECT_EQ(a.inst.object_count, 3u);
  RefSplitMix64 ref{uint64_t{0xfffffff0u + 17u}};
  for (uint64_t i = 0; i < a.count(); ++i) ASSERT_EQ(a.inst.source_index.data[i], static_cast<int32_t>(ref.Next() % 3));
  EXPECT_EQ(Sources(a.inst), Sources(b.inst));
  // Pairs with a count of 0: no table, no sources.
  Scattered none(p.m.get(), &o, pairs, 0);
  ASSERT_EQ(none.ok, 1);
  EXPECT_EQ(none.inst.object_count, 0u);
  for (int32_t v : Sources(none.inst)) ASSERT_EQ(v, -1);
}

TEST(UniformScatter, RevisionsAdvanceOnceFromTheFreshRecord) {
  Plane p;
  const ScatterOptions o = Options(3.0f);
  Scattered s(p.m.get(), &o);
  ASSERT_EQ(s.ok, 1);
  EXPECT_EQ(s.inst.points.positions_revision, 2u);
  EXPECT_EQ(s.inst.points.mask_revision, 2u);
  EXPECT_EQ(s.inst.objects_revision, 2u);
  EXPECT_EQ(BitArray_count(&s.inst.points.enabled), s.count());
  EXPECT_EQ(Instancing_is_valid(&s.inst), 1);
}

TEST(UniformScatter, SurfaceTagsCarryTriangleTheSampledSpotAndTheSignature) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_grid(12, 9, 2.0f));
  const ScatterOptions o = Options(0.4f);
  Scattered s(g.get(), &o);
  ASSERT_EQ(s.ok, 1);
  const AttributeTable& t = s.inst.points.attributes;
  const AttributeEntry* tri = AttributeTable_find(&t, "__brim_vevuvez_triangle", kPointsDomain);
  const AttributeEntry* pos = AttributeTable_find(&t, "__brim_vevuvez_position", kPointsDomain);
  const AttributeEntry* sig = AttributeTable_find(&t, "__brim_vevuvez_signature", kPointsDomain);
  ASSERT_TRUE(tri && pos && sig);
  EXPECT_EQ(tri->type, kAttributeInt64);
  EXPECT_EQ(pos->type, kAttributeFloat3);
  EXPECT_EQ(sig->type, kAttributeInt64);
  const int64_t* tris = static_cast<const int64_t*>(tri->data);
  const float* at = static_cast<const float*>(pos->data);
  const int64_t* sigs = static_cast<const int64_t*>(sig->data);
  const uint64_t faces = Geometry_face_count(g.get());
  for (uint64_t i = 0; i < s.count(); ++i) {
    const Vec3 q = VectorArray_get(&s.inst.points.positions, i);
    ASSERT_EQ(at[3 * i], q.x);
    ASSERT_EQ(at[3 * i + 1], q.y);
    ASSERT_EQ(at[3 * i + 2], q.z);
    ASSERT_EQ(static_cast<uint64_t>(sigs[i]), Geometry_hash(g.get()));
    // The spot lies on its triangle (barycentric weights in [0, 1]).
    ASSERT_LT(static_cast<uint64_t>(tris[i]), faces);
    const int32_t* corners = g->corner_points.data + g->face_offsets.data[tris[i]];
    const Vec3 a = VectorArray_get(&g->positions, corners[0]);
    const Vec3 b = VectorArray_get(&g->positions, corners[1]);
    const Vec3 c = VectorArray_get(&g->positions, corners[2]);
    const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    const double u = ((q.x - a.x) * (c.y - a.y) - (c.x - a.x) * (q.y - a.y)) / det;
    const double v = ((b.x - a.x) * (q.y - a.y) - (q.x - a.x) * (b.y - a.y)) / det;
    ASSERT_GE(u, -1e-5);
    ASSERT_GE(v, -1e-5);
    ASSERT_LE(u + v, 1 + 1e-5);
  }
}

TEST(UniformScatter, SamplesWithoutTrianglesGiveNoTags) {
  // A request of a handful of candidates keeps one point and no triangles.
  Mesh g;
  Mesh_grid(g.get(), 1, 1, false);
  const ScatterOptions o = Options(5.0f);
  Scattered s(g.get(), &o);
  ASSERT_EQ(s.ok, 1);
  ASSERT_EQ(s.count(), 1u);
  const AttributeTable& t = s.inst.points.attributes;
  EXPECT_EQ(AttributeTable_find(&t, "__brim_vevuvez_triangle", kPointsDomain), nullptr);
  EXPECT_EQ(AttributeTable_find(&t, "__brim_vevuvez_position", kPointsDomain), nullptr);
  EXPECT_EQ(AttributeTable_find(&t, "__brim_vevuvez_signature", kPointsDomain), nullptr);
  // Placement ids only where the cache has stable ids for exactly the kept samples.
  ScatterSamplerState& state = ScatterSamplerState_get();
  std::lock_guard<std::mutex> hold(state.lock);
  const bool stable = PoissonSamplerCache_sample_ids(state.cache, s.count()) != nullptr;
  EXPECT_EQ(s.inst.points.placement_ids.data != nullptr, stable);
}

TEST(UniformScatter, AColourOnlyEditKeepsTheMemoisedSignature) {
  Mesh g;
  Mesh_grid(g.get(), 20, 20, false);
  const ScatterOptions o = Options(0.7f);
  Scattered before(g.get(), &o);
  ASSERT_EQ(before.ok, 1);
  const uint64_t old_hash = Geometry_hash(g.get());
  const uint64_t shape = Geometry_shape_hash(g.get());
  ASSERT_TRUE(VectorArray_resize_fill(&g->colors, Geometry_point_count(g.get()), Vec3{0.2f, 0.4f, 0.6f}));
  g->has_colors = 1;
  ASSERT_NE(Geometry_hash(g.get()), old_hash);
  ASSERT_EQ(Geometry_shape_hash(g.get()), shape);
  Scattered after(g.get(), &o);
  ASSERT_EQ(after.ok, 1);
  const AttributeEntry* sig = AttributeTable_find(&after.inst.points.attributes, "__brim_vevuvez_signature", kPointsDomain);
  ASSERT_NE(sig, nullptr);
  // The memo is keyed by the shape: the old full hash stays.
  EXPECT_EQ(static_cast<uint64_t>(static_cast<const int64_t*>(sig->data)[0]), old_hash);
}

TEST(UniformScatter, PlacementIdsAreTheCachesStableSampleIds) {
  Plane p;
  const ScatterOptions o = Options(1.5f, 77);
  Scattered s(p.m.get(), &o);
  ASSERT_EQ(s.ok, 1);
  ScatterSamplerState& state = ScatterSamplerState_get();
  std::lock_guard<std::mutex> hold(state.lock);
  const uint32_t* ids = PoissonSamplerCache_sample_ids(state.cache, s.count());
  if (!ids) {
    EXPECT_EQ(s.inst.points.placement_ids.data, nullptr);
    return;
  }
  ASSERT_NE(s.inst.points.placement_ids.data, nullptr);
  ASSERT_EQ(s.inst.points.placement_ids.count, s.count());
  for (uint64_t i = 0; i < s.count(); ++i) ASSERT_EQ(s.inst.points.placement_ids.data[i], ids[i]);
}

TEST(UniformScatter, VariableRadiusFitsScalesToRadiiAndHalfDiagonals) {
  Plane p;
  ScatterOptions o = Options(0.0f, 12);
  o.weight_mode = 1;
  o.density = 0.3f;
  o.scale = 1.5f;
  Scattered bare(p.m.get(), &o);
  ASSERT_EQ(bare.ok, 1);
  Mesh cube;
  Mesh_unit_cube(cube.get());  // half diagonal sqrt(3) / 2
  Mesh flat;                   // no points: no size
  const ObjectPair pairs[] = {{FakeId(1), cube.get()}, {FakeId(2), nullptr}, {FakeId(3), flat.get()}};
  Scattered fitted(p.m.get(), &o, pairs, 3);
  ASSERT_EQ(fitted.ok, 1);
  ASSERT_EQ(fitted.count(), bare.count());
  const double half = std::sqrt(3.0) / 2.0;
  int cubes = 0;
  for (uint64_t i = 0; i < bare.count(); ++i) {
    // Without objects the scale is 2 x radius x scale.
    const double r = VectorArray_get(&bare.inst.points.scales, i).x / (2.0 * 1.5);
    const double s = VectorArray_get(&fitted.inst.points.scales, i).x;
    if (fitted.inst.source_index.data[i] == 0) {
      ++cubes;
      ASSERT_NEAR(s, r * 1.5 / half, 1e-5 * s);
    } else {
      ASSERT_NEAR(s, 2.0 * r * 1.5, 1e-5 * s);
    }
  }
  EXPECT_GT(cubes, 0);
}

TEST(UniformScatter, ColourWeights) {
  Mesh g;
  Mesh_grid(g.get(), 2, 1, false);  // 6 points
  FloatArray w{nullptr, 0, 0};
  // No colours: all 1.
  ASSERT_EQ(Scatter_colour_weights(g.get(), &w), 1);
  ASSERT_EQ(w.count, 6u);
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(w.data[i], 1.0f);
  // One colour per point: luminance, negative clamped to 0.
  const Vec3 colours[] = {{1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, -1, 2}, {-2, 0.1f, 0.1f}};
  ASSERT_TRUE(VectorArray_resize(&g->colors, 6));
  for (uint64_t i = 0; i < 6; ++i) VectorArray_set(&g->colors, i, colours[i]);
  g->has_colors = 1;
  ASSERT_EQ(Scatter_colour_weights(g.get(), &w), 1);
  for (uint64_t i = 0; i < 6; ++i) {
    const double l = 0.2126 * colours[i].x + 0.7152 * colours[i].y + 0.0722 * colours[i].z;
    EXPECT_NEAR(w.data[i], std::fmax(0.0, l), 1e-6) << i;
    EXPECT_GE(w.data[i], 0.0f);
  }
  // One colour per corner: ignored.
  ASSERT_TRUE(VectorArray_resize_fill(&g->colors, Geometry_corner_count(g.get()), Vec3{0, 0, 0}));
  ASSERT_EQ(Scatter_colour_weights(g.get(), &w), 1);
  for (uint64_t i = 0; i < 6; ++i) EXPECT_EQ(w.data[i], 1.0f);
  PodArray_free(AsPod(&w));
}

TEST(UniformScatter, WeightModeTwoFollowsTheColours) {
  // Left half black, right half white: the weighted scatter keeps to the
  // right.
  Mesh g;
  Mesh_grid(g.get(), 40, 10, false);
  const uint64_t n = Geometry_point_count(g.get());
  ASSERT_TRUE(VectorArray_resize(&g->colors, n));
  for (uint64_t i = 0; i < n; ++i) {
    const float c = VectorArray_get(&g->positions, i).x > 20.0f ? 1.0f : 0.0f;
    VectorArray_set(&g->colors, i, Vec3{c, c, c});
  }
  g->has_colors = 1;
  ScatterOptions o = Options(0.0f);
  o.weight_mode = 2;
  o.density = 0.5f;
  Scattered s(g.get(), &o);
  ASSERT_EQ(s.ok, 1);
  uint64_t right = 0;
  for (uint64_t i = 0; i < s.count(); ++i) right += VectorArray_get(&s.inst.points.positions, i).x > 20.5f;
  EXPECT_GT(right, 3 * (s.count() - right));
}

TEST(UniformScatter, Failures) {
  Mesh empty;
  const ScatterOptions o = Options(0.5f);
  EXPECT_EQ(Scattered(nullptr, &o).ok, 0);
  EXPECT_EQ(Scattered(empty.get(), &o).ok, 0);
  Plane p;
  EXPECT_EQ(Instancing_uniform_scatter(p.m.get(), nullptr, 0, &o, nullptr), 0);
  // A clip outline far away keeps no sample: failure, the result untouched.
  Curves far;
  Curves_init(&far);
  VectorArray square;
  VectorArray_init(&square);
  for (Vec3 v : {Vec3{1000, 1000, 0}, Vec3{1001, 1000, 0}, Vec3{1001, 1001, 0}, Vec3{1000, 1001, 0}})
    VectorArray_push(&square, v);
  ASSERT_TRUE(Curves_add_curve(&far, &square, 1));
  ScatterOptions clipped = o;
  clipped.clip_curve = &far;
  TestSet keep(3);
  EXPECT_EQ(Instancing_uniform_scatter(p.m.get(), nullptr, 0, &clipped, keep.get()), 0);
  EXPECT_EQ(keep->points.count, 3u);
  VectorArray_free(&square);
  Curves_free(&far);
}

// ------------------------------------------------------------ exports

struct HandleScatter {
  ::Instancing* h;
  explicit HandleScatter(::Instancing* x) : h(x) {}
  ~HandleScatter() { Vevuvez_release_instancing(h); }
};

::Geometry* PlaneHandle() {
  static ::Geometry* g = [] {
    ::Geometry* h = Vevuvez_Geometry_create();
    for (int j = 0; j <= 10; ++j)
      for (int i = 0; i <= 10; ++i) Vevuvez_Geometry_add_point(h, float(i), float(j), 0);
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 10; ++i) {
        const int a = j * 11 + i;
        Vevuvez_Geometry_add_tri(h, a, a + 1, a + 12);
        Vevuvez_Geometry_add_tri(h, a, a + 12, a + 11);
      }
    return h;
  }();
  return g;
}

TEST(UniformScatterExport, HandlesObjectsAndDefaults) {
  const ::ObjectPair pairs[] = {{FakeId(1), nullptr}, {FakeId(2), nullptr}};
  EXPECT_EQ(Vevuvez_Instancing_uniform_scatter(PlaneHandle(), nullptr, 2, nullptr), nullptr);
  HandleScatter d(Vevuvez_Instancing_uniform_scatter(PlaneHandle(), nullptr, 0, nullptr));
  ASSERT_NE(d.h, nullptr);
  EXPECT_GT(Vevuvez_Instancing_count(d.h), 10u);
  ::ScatterOptions o;
  ScatterOptions_init(reinterpret_cast<ScatterOptions*>(&o));
  o.radius = 0.4f;
  HandleScatter w(Vevuvez_Instancing_uniform_scatter(PlaneHandle(), pairs, 2, &o));
  ASSERT_NE(w.h, nullptr);
  EXPECT_EQ(Vevuvez_Instancing_source_index_at(w.h, 0) >= 0, true);
  EXPECT_EQ(Vevuvez_Instancing_validate(w.h), 1);
}

}  // namespace
}  // namespace brim::test
