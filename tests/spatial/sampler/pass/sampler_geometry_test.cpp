// Sampling a Geometry: the choice between per-vertex and per-corner normals,
// triangulation of larger faces, and the cached front end that reloads only
// when the mesh's shape changes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/normals/normals.h"
#include "pass_fixture.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// The radius is requested because the spacing check below compares against it.
PoissonSamplerOptions Options(float density = 0.4f) {
  PoissonSamplerOptions o;
  PoissonSamplerOptions_init(&o);
  o.density = density;
  o.return_radius = 1;
  return o;
}

// A cache freed on scope exit.
struct Cache {
  PoissonSamplerCache* c = PoissonSamplerCache_create();
  ~Cache() { PoissonSamplerCache_free(c); }
  // Declaring the deleted copy constructor suppresses the implicit default constructor, so it has
  // to be asked for explicitly.
  Cache() = default;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
};

TEST(SamplerGeometry, SmoothQuadMeshSamplesWithInterpolatedVertexNormals) {
  Mesh g;
  Mesh_uv_sphere(g.get(), 24, 48, 2.0f);  // quads between triangle fans
  Context ctx;
  PoissonSamplerContext_load_geometry(g.get(), ctx.get());
  EXPECT_EQ(ctx->vertex_normals, 1u);
  // Each pole is a fan of 48 triangles, and the 22 rows between hold 48 quads of two triangles
  // each: 96 + 2112 = 2208.
  EXPECT_EQ(ctx->triangle_count, 2u * 48 + 2u * 48 * 22);
  // Equal counts show that points are shared between faces and not split per corner.
  EXPECT_EQ(ctx->vertex_count, Geometry_point_count(g.get()));
  PoissonSamplerOptions o = Options();
  Samples out;
  // This call takes no context and loads the mesh itself; the context above serves only to inspect
  // how the mesh was loaded.
  PoissonSampler_sample_geometry(g.get(), &o, out.get());
  ASSERT_GT(out.s.count, 500u);
  for (uint32_t i = 0; i < out.s.count; ++i) {
    const float x = out.s.positions.x.data[i], y = out.s.positions.y.data[i], z = out.s.positions.z.data[i];
    const float len = std::sqrt(x * x + y * y + z * z);
    // The sphere is centred on the origin, so position / len is the exact outward direction. The
    // limit 0.995 allows the normal to lean by about 5.7 degrees.
    const float dot = (x * out.s.normals.x.data[i] + y * out.s.normals.y.data[i] + z * out.s.normals.z.data[i]) / len;
    ASSERT_GT(dot, 0.995f) << i;
  }
  // In this mode the radius is the full distance between two samples, so it is compared directly
  // and not as a sum of two radii.
  EXPECT_GE(MinSpacing(out.s), out.s.radii.data[0] * (1 - 1e-5f));
}

TEST(SamplerGeometry, FlatMeshSamplesCarryTheirFaceNormal) {
  Mesh g;
  Mesh_unit_cube(g.get());
  MeshOps_set_normals(g.get(), 1, 0.0f, 0);  // every corner flagged: flat
  Context ctx;
  PoissonSamplerContext_load_geometry(g.get(), ctx.get());
  EXPECT_EQ(ctx->vertex_normals, 0u);
  EXPECT_EQ(ctx->triangle_count, 12u);
  PoissonSamplerOptions o = Options(0.5f);
  Samples out;
  PoissonSampler_sample_geometry(g.get(), &o, out.get());
  ASSERT_GT(out.s.count, 200u);
  for (uint32_t i = 0; i < out.s.count; ++i) {
    const float p[3] = {out.s.positions.x.data[i], out.s.positions.y.data[i], out.s.positions.z.data[i]};
    const float n[3] = {out.s.normals.x.data[i], out.s.normals.y.data[i], out.s.normals.z.data[i]};
    // The face's normal: the one axis along which the point sits on 0 or 1.
    int axis = -1;
    // Picks the dominant axis of the normal. For (0, -1, 0) that is axis 1, and the sample must
    // then lie at y = 0; with (0, 1, 0) it must lie at y = 1. If no component exceeds 0.5, axis
    // stays -1 and the check after the loop stops before it is used as an index.
    for (int k = 0; k < 3; ++k) {
      if (std::fabs(n[k]) > 0.5f) axis = k;
    }
    ASSERT_GE(axis, 0) << i;
    ASSERT_NEAR(std::fabs(n[axis]), 1.0f, 1e-6f);
    ASSERT_NEAR(p[axis], n[axis] > 0 ? 1.0f : 0.0f, 1e-6f) << i;
  }
}

TEST(SamplerGeometry, StoredCornerNormalsAreUsed) {
  // Two triangles with stored corner normals that differ from the faces'.
  Mesh g;
  Mesh_set(g.get(), {Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}, Vec3{4, 4, 0}}, {{0, 1, 2}, {2, 1, 3}});
  // One normal for each of the 2 * 3 corners. The vector has unit length, and the true face normal
  // is (0, 0, 1), so samples that ignored the stored values would show z = 1 and not 0.8.
  ASSERT_EQ(VectorArray_fill(&g->normals, 6, Vec3{0, 0.6f, 0.8f}), 1);
  g->has_normals = 1;
  Context ctx;
  PoissonSamplerContext_load_geometry(g.get(), ctx.get());
  EXPECT_EQ(ctx->vertex_normals, 0u);
  ASSERT_EQ(ctx->triangle_count, 2u);
  PoissonSamplerOptions o = Options(0.3f);
  Samples out;
  PoissonSampler_sample_geometry(g.get(), &o, out.get());
  ASSERT_GT(out.s.count, 10u);
  for (uint32_t i = 0; i < out.s.count; ++i) {
    // The corners of a triangle agree, so any barycentric mix of them gives back the same vector,
    // wherever the sample falls.
    ASSERT_NEAR(out.s.normals.y.data[i], 0.6f, 1e-6f);
    ASSERT_NEAR(out.s.normals.z.data[i], 0.8f, 1e-6f);
  }
}

TEST(SamplerGeometry, MeshesWithoutTrianglesSampleNothing) {
  Mesh points_only;
  Geometry_add_point(points_only.get(), Vec3{1, 2, 3});
  Mesh empty;
  PoissonSamplerOptions o = Options();
  for (Geometry* g : {points_only.get(), empty.get()}) {
    Samples out;
    // The return value is the output pointer itself, even when there is nothing to sample. It is
    // null only in the last case below, where no output was passed.
    EXPECT_EQ(PoissonSampler_sample_geometry(g, &o, out.get()), out.get());
    EXPECT_EQ(out.s.count, 0u);
  }
  Samples out;
  EXPECT_EQ(PoissonSampler_sample_geometry(nullptr, &o, out.get()), out.get());
  EXPECT_EQ(out.s.count, 0u);
  EXPECT_EQ(PoissonSampler_sample_geometry(points_only.get(), &o, nullptr), nullptr);
}

TEST(SamplerGeometry, CacheReusesAnUnchangedMeshAndReloadsAnEditedOne) {
  Mesh g;
  Mesh_uv_sphere(g.get(), 16, 32, 1.5f);
  Cache cache;
  PoissonSamplerOptions o = Options();
  Samples first, second, moved, fresh;
  PoissonSampler_sample_geometry_cached(g.get(), &o, cache.c, first.get());
  ASSERT_GT(first.s.count, 100u);
  // The stage init.triangles appears when a mesh is loaded. The profile describes the latest call,
  // so it has to be read before the next sampling call replaces it.
  EXPECT_TRUE(HasStage(Stages(), "init.triangles"));

  PoissonSampler_sample_geometry_cached(g.get(), &o, cache.c, second.get());
  const std::vector<std::string> stages = Stages();
  EXPECT_TRUE(HasStage(stages, "geo.hash"));
  EXPECT_TRUE(HasStage(stages, "geo.init"));
  // Hashing still takes place, but the triangle setup is skipped, which is the sign of a reused
  // context.
  EXPECT_FALSE(HasStage(stages, "init.triangles"));
  ExpectSameSamples(first.s, second.s);
  EXPECT_NE(PoissonSamplerCache_sample_ids(cache.c, second.s.count), nullptr);

  // A transform changes the shape hash: the mesh is loaded again and sampled
  // as a fresh context would sample it.
  Geometry_translate(g.get(), Vec3{5, 0, 0});
  PoissonSampler_sample_geometry_cached(g.get(), &o, cache.c, moved.get());
  EXPECT_TRUE(HasStage(Stages(), "init.triangles"));
  PoissonSampler_sample_geometry(g.get(), &o, fresh.get());
  ExpectSameSamples(moved.s, fresh.s);
  // The sphere of radius 1.5 now spans x from 3.5 to 6.5, so a sample at 3.4 or below would come
  // from the old position.
  for (uint32_t i = 0; i < moved.s.count; ++i) ASSERT_GT(moved.s.positions.x.data[i], 3.4f);
}

TEST(SamplerGeometry, CacheGivesNothingForAnEmptyMeshAfterAFullOne) {
  Mesh full, empty;
  Mesh_grid(full.get(), 6, 6, false);
  Cache cache;
  PoissonSamplerOptions o = Options();
  Samples a, b;
  PoissonSampler_sample_geometry_cached(full.get(), &o, cache.c, a.get());
  ASSERT_GT(a.s.count, 0u);
  // The cache still holds the grid's context at this point; none of its samples may show up in the
  // result for the empty mesh.
  PoissonSampler_sample_geometry_cached(empty.get(), &o, cache.c, b.get());
  EXPECT_EQ(b.s.count, 0u);
  // Null cache or mesh: an empty result.
  Samples c;
  EXPECT_EQ(PoissonSampler_sample_geometry_cached(full.get(), &o, nullptr, c.get()), c.get());
  EXPECT_EQ(c.s.count, 0u);
  EXPECT_EQ(PoissonSampler_sample_geometry_cached(nullptr, &o, cache.c, c.get()), c.get());
  EXPECT_EQ(c.s.count, 0u);
}

TEST(SamplerGeometry, SizesModeThroughTheCacheIsTheSameForAnyWorkerCount) {
  Mesh g;
  Mesh_grid(g.get(), 12, 9, false);
  PoissonSamplerOptions o = Options();
  o.mode = kPoissonSizes;
  Samples pooled, serial;
  {
    // Each run gets a new cache, since a shared one would let the serial run reuse what the pooled
    // run had loaded.
    Cache cache;
    PoissonSampler_sample_geometry_cached(g.get(), &o, cache.c, pooled.get());
  }
  Serially([&] {
    Cache cache;
    PoissonSampler_sample_geometry_cached(g.get(), &o, cache.c, serial.get());
  });
  // Two empty results would compare equal, so a minimum count comes first.
  ASSERT_GT(pooled.s.count, 100u);
  ExpectSameSamples(pooled.s, serial.s);
}

}  // namespace
}  // namespace brim::test
