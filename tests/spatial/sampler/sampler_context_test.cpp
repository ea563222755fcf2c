// The sampler context: option defaults, mesh loading with its validation,
// taking the index buffer back, clearing, and the one-entry cache.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "spatial/sampler/sampler_fixture.h"

namespace brim {
namespace {

using test::Context;
using test::TriMesh;

// Checks the raw views as well as the owned arrays: a view left set after its array was emptied
// would point at storage the context no longer holds.
void ExpectEmpty(const PoissonSamplerContext* ctx) {
  EXPECT_EQ(ctx->triangle_count, 0u);
  EXPECT_EQ(ctx->vertex_count, 0u);
  EXPECT_EQ(ctx->positions.x.count, 0u);
  EXPECT_EQ(ctx->indices.count, 0u);
  EXPECT_EQ(ctx->px, nullptr);
  EXPECT_EQ(ctx->triangle_indices, nullptr);
  EXPECT_EQ(ctx->total_area, 0.0);
  EXPECT_EQ(ctx->area_alias_prob.count, 0u);
}

TEST(PoissonSamplerOptions, DefaultsAndZeroedPointers) {
  PoissonSamplerOptions o;
  // Fills the record with a nonzero pattern first, so a field that init forgets shows up as
  // garbage instead of passing as an accidental zero.
  std::memset(&o, 0xAB, sizeof(o));
  PoissonSamplerOptions_init(&o);
  EXPECT_EQ(o.density, 0.25f);
  EXPECT_EQ(o.max_points, 250000u);
  EXPECT_EQ(o.trials_per_cell, 10u);
  EXPECT_EQ(o.seed, 1337u);
  EXPECT_EQ(o.mode, kPoissonUniform);
  EXPECT_EQ(o.size_min, 0.1f);
  EXPECT_EQ(o.size_max, 1.0f);
  EXPECT_EQ(o.size_bias, 0.5f);
  EXPECT_EQ(o.size_levels, 4u);
  EXPECT_EQ(o.size_spacing_offset, 0.05f);
  EXPECT_EQ(o.weight_strength, 1.0f);
  EXPECT_EQ(o.weight_contrast, 1.0f);
  EXPECT_EQ(o.size_variation, -1.0f);
  EXPECT_EQ(o.radius_weight, 0.0f);
  EXPECT_EQ(o.radius, 0.0f);
  EXPECT_EQ(o.weights, nullptr);
  EXPECT_EQ(o.proximity_points, nullptr);
  EXPECT_EQ(o.clip_curves, nullptr);
  EXPECT_EQ(o.clip_shapes, nullptr);
  EXPECT_EQ(o.clip_shape_count, 0u);
  EXPECT_EQ(o.proximity_objects, nullptr);
  EXPECT_EQ(o.proximity_object_count, 0u);
  EXPECT_EQ(o.invert_weights, 0u);
  // A null record is accepted and ignored.
  PoissonSamplerOptions_init(nullptr);
}

TEST(PoissonSamplerContext, CreatedEmptyWithNoDarts) {
  Context c;
  ASSERT_NE(c.get(), nullptr);
  ExpectEmpty(c.get());
  // The empty state is -1, not 0, because 0 is a usable alias kind and could pass for darts
  // already thrown.
  EXPECT_EQ(c->dart_seed, -1);
  EXPECT_EQ(c->dart_alias_kind, -1);
  // Lower bounds start at plus infinity and upper ones at minus infinity, so the first point
  // folded in by minimum and maximum replaces both.
  EXPECT_TRUE(std::isinf(c->bounds[0]) && c->bounds[0] > 0);
  EXPECT_TRUE(std::isinf(c->bounds[3]) && c->bounds[3] < 0);
  PoissonSamplerContext_free(nullptr);
}

TEST(PoissonSamplerContext, LoadsAMeshWithAreasBoundsAndAliasTable) {
  Context c;
  // 3 x 2 cells give 12 triangles and 4 x 3 = 12 vertices, so the two counts agree by coincidence.
  // The area is 6 cells of 0.25, or 1.5.
  TriMesh m = test::TriMesh_grid(3, 2, 0.5f);
  test::Load(c.get(), m);
  EXPECT_EQ(c->triangle_count, 12u);
  EXPECT_EQ(c->vertex_count, 12u);
  EXPECT_EQ(c->vertex_normals, 0u);
  EXPECT_DOUBLE_EQ(c->total_area, 1.5);
  EXPECT_EQ(c->area_alias_prob.count, 12u);
  const float expected[6] = {0, 0, 0, 1.5f, 1.0f, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(c->bounds[k], expected[k]) << k;
  // The views point into the context's own copies.
  EXPECT_EQ(c->px, c->positions.x.data);
  EXPECT_EQ(c->nz, c->normals.z.data);
  // Indices are stored signed and viewed unsigned; the cast changes the type and not the storage.
  EXPECT_EQ(c->triangle_indices, reinterpret_cast<const uint32_t*>(c->indices.data));
}

// Each case breaks one rule of the setters; every one leaves the context
// empty, also when it held a mesh before.
struct BadMesh {
  const char* name;
  // Edits a fresh valid grid, so that each case differs from a loadable mesh by its own damage
  // alone.
  std::function<void(TriMesh*)> damage;
};

TEST(PoissonSamplerContext, RejectsMalformedMeshesAndEndsEmpty) {
  const BadMesh cases[] = {
      {"five_normals_six_indices",
       [](TriMesh* m) {
         // Six corners are two whole triangles, so the divisibility rule holds and the missing
         // sixth normal is what breaks the mesh.
         m->corners.resize(6);
         m->normals.resize(5);
       }},
      {"index_count_not_multiple_of_three",
       [](TriMesh* m) {
         // Five corners with five normals satisfy the count match, which leaves the
         // multiple-of-three rule as the one broken.
         m->corners.resize(5);
         m->normals.resize(5);
       }},
      {"nan_coordinate", [](TriMesh* m) { m->points[2].y = NAN; }},
      {"infinite_coordinate", [](TriMesh* m) { m->points[0].x = INFINITY; }},
      {"nan_normal", [](TriMesh* m) { m->normals[3].z = NAN; }},
      {"index_equal_to_vertex_count", [](TriMesh* m) { m->corners[4] = static_cast<uint32_t>(m->points.size()); }},
      {"all_triangles_zero_area",
       [](TriMesh* m) {
         // All corners coincide, yet every coordinate is finite and every index valid, so the mesh
         // can be refused just for its zero total area.
         for (Vec3& p : m->points) p = Vec3{1, 2, 3};
       }},
      {"area_overflows",
       [](TriMesh* m) {
         // Coordinates reach 2e30, still finite as floats, so the coordinate check passes.
         // Products of two edges are near 1e60, far beyond the float range.
         for (Vec3& p : m->points) p = Vec3{p.x * 1e30f, p.y * 1e30f, 0};
       }},
  };
  for (const BadMesh& bad : cases) {
    SCOPED_TRACE(bad.name);
    Context c;
    // A good mesh goes in first, so an empty context afterwards proves that the rejected load also
    // removed the old one.
    test::Load(c.get(), test::TriMesh_grid(2, 2));
    ASSERT_EQ(c->triangle_count, 8u);
    TriMesh m = test::TriMesh_grid(2, 2);
    bad.damage(&m);
    test::Load(c.get(), m);
    ExpectEmpty(c.get());
  }
}

TEST(PoissonSamplerContext, RejectsInconsistentOrMissingArrays) {
  Context c;
  TriMesh m = test::TriMesh_grid(1, 1);
  VectorArray p, n;
  IntArray idx;
  test::ToVectorArray(m.points, &p);
  test::ToVectorArray(m.normals, &n);
  test::ToIntArray(m.corners, &idx);

  test::Load(c.get(), m);
  // Lowers the count and leaves the storage as it is. It is restored before the next call, so the
  // second rejection is due to the null normals and nothing else.
  p.y.count -= 1;  // components of differing counts
  PoissonSamplerContext_set_mesh(c.get(), &p, &n, &idx);
  ExpectEmpty(c.get());
  p.y.count += 1;

  test::Load(c.get(), m);
  PoissonSamplerContext_set_mesh(c.get(), &p, nullptr, &idx);
  ExpectEmpty(c.get());

  PoissonSamplerContext_set_mesh(nullptr, &p, &n, &idx);  // nothing happens
  VectorArray_free(&p);
  VectorArray_free(&n);
  PodArray_free(AsPod(&idx));
}

TEST(PoissonSamplerContext, AdoptTakesNormalsAndIndicesOver) {
  Context c;
  TriMesh m = test::TriMesh_grid(2, 1);
  VectorArray p, n;
  IntArray idx;
  test::ToVectorArray(m.points, &p);
  test::ToVectorArray(m.normals, &n);
  test::ToIntArray(m.corners, &idx);
  // Noted before the call, because adopting empties the caller's arrays and these addresses are
  // the way to show that storage moved instead of being copied.
  const float* normal_storage = n.x.data;
  const int32_t* index_storage = idx.data;
  PoissonSamplerContext_adopt_mesh(c.get(), &p, &n, &idx);
  EXPECT_EQ(c->triangle_count, 4u);
  EXPECT_EQ(c->nx, normal_storage);
  EXPECT_EQ(c->indices.data, index_storage);
  EXPECT_EQ(n.x.data, nullptr);
  EXPECT_EQ(n.x.count, 0u);
  EXPECT_EQ(idx.data, nullptr);
  EXPECT_EQ(idx.count, 0u);
  EXPECT_NE(c->px, p.x.data);  // positions are copied
  // Positions alone remain the caller's to free. Normals and indices now belong to the context,
  // and the caller's records for them are null.
  VectorArray_free(&p);
}

TEST(PoissonSamplerContext, AdoptRejectedByCountsLeavesTheCallersArrays) {
  Context c;
  TriMesh m = test::TriMesh_grid(2, 1);
  VectorArray p, n;
  IntArray idx;
  test::ToVectorArray(m.points, &p);
  test::ToVectorArray(m.normals, &n);
  test::ToIntArray(m.corners, &idx);
  // 12 corners become 9, still a multiple of three, so the load can fail on the mismatch with the
  // 12 normals alone.
  idx.count -= 3;  // one normal per corner no longer holds
  PoissonSamplerContext_adopt_mesh(c.get(), &p, &n, &idx);
  ExpectEmpty(c.get());
  // A count mismatch is found before ownership moves, so after this rejection the caller still has
  // all three arrays to free.
  EXPECT_NE(n.x.data, nullptr);
  EXPECT_NE(idx.data, nullptr);
  VectorArray_free(&p);
  VectorArray_free(&n);
  PodArray_free(AsPod(&idx));
}

TEST(PoissonSamplerContext, VertexNormalsWithoutTrianglesGiveAnEmptyButLoadedMesh) {
  Context c;
  TriMesh m = test::TriMesh_grid(1, 1);
  VectorArray p, n;
  IntArray idx;
  test::ToVectorArray(m.points, &p);
  test::ToVectorArray(std::vector<Vec3>(m.points.size(), Vec3{0, 0, 1}), &n);
  // An empty index array is valid here. The vertex count of 4 tells this loaded mesh from a
  // rejected one, which would report 0 vertices as well as 0 triangles.
  PodArray_init(AsPod(&idx));
  PoissonSamplerContext_set_mesh_vertex_normals(c.get(), &p, &n, &idx);
  EXPECT_EQ(c->vertex_normals, 1u);
  EXPECT_EQ(c->vertex_count, 4u);
  EXPECT_EQ(c->triangle_count, 0u);
  EXPECT_EQ(c->total_area, 0.0);

  // One normal per vertex is required.
  n.x.count = n.y.count = n.z.count = 3;
  // Supplies the four triangle-corner sets' worth of usable indices from the grid, so the three
  // normals for four vertices are the fault that gets the mesh refused.
  test::ToIntArray(m.corners, &idx);
  PoissonSamplerContext_set_mesh_vertex_normals(c.get(), &p, &n, &idx);
  ExpectEmpty(c.get());
  VectorArray_free(&p);
  VectorArray_free(&n);
  PodArray_free(AsPod(&idx));
}

TEST(PoissonSamplerContext, TakeIndicesHandsTheBufferBackForAReload) {
  Context c;
  TriMesh m = test::TriMesh_grid(4, 4);
  m.vertex_normals = true;
  m.normals.assign(m.points.size(), Vec3{0, 0, 1});
  test::Load(c.get(), m);
  ASSERT_EQ(c->triangle_count, 32u);
  // Set by hand, so that their reset below shows that taking the indices also drops what was
  // derived from the mesh.
  c->weights_valid = 1;
  c->clip_key = 77;

  IntArray out;
  // The array passed in already owns storage; the call replaces it with the context's buffer.
  test::ToIntArray({1, 2, 3}, &out);
  const int32_t* storage = c->indices.data;
  PoissonSamplerContext_take_indices(c.get(), &out);
  EXPECT_EQ(out.data, storage);
  // The buffer comes back empty but with its capacity kept: 32 triangles need 96 entries, so a
  // mesh of the same size can be refilled without new storage.
  EXPECT_EQ(out.count, 0u);
  EXPECT_GE(out.capacity, 96u);
  EXPECT_EQ(c->triangle_count, 0u);
  EXPECT_EQ(c->indices.data, nullptr);
  EXPECT_EQ(c->weights_valid, 0u);
  EXPECT_EQ(c->clip_key, 0u);

  // Refill and hand it back: the context takes the same storage.
  ASSERT_EQ(PodArray_resize(AsPod(&out), m.corners.size()), 1);
  for (size_t i = 0; i < m.corners.size(); ++i) out.data[i] = static_cast<int32_t>(m.corners[i]);
  VectorArray p, n;
  test::ToVectorArray(m.points, &p);
  test::ToVectorArray(m.normals, &n);
  PoissonSamplerContext_set_mesh_vertex_normals(c.get(), &p, &n, &out);
  EXPECT_EQ(c->triangle_count, 32u);
  // The index buffer is taken over, so its address survives the round trip. Positions and normals
  // are still the caller's and are freed below.
  EXPECT_EQ(c->indices.data, storage);
  EXPECT_EQ(out.data, nullptr);
  VectorArray_free(&p);
  VectorArray_free(&n);
  PoissonSamplerContext_take_indices(nullptr, &out);
  PoissonSamplerContext_take_indices(c.get(), nullptr);
  EXPECT_EQ(c->triangle_count, 32u);
}

TEST(PoissonSamplerContext, ReloadingForgetsEverythingDerived) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 500, 9, nullptr, 1.0f, 0), 1);
  // The fields from here on are written directly, so the test covers the reset of each one without
  // having to run weighting, proximity or clipping.
  c->dart_seed = 9;
  c->dart_alias_kind = 0;
  c->weights_valid = 1;
  c->proximity_valid = 1;
  c->clip_active = 1;
  c->clip_key = 5;
  c->marked_area = 3.0;
  c->cache_valid = 1;
  c->output_id_count = 10;
  test::Load(c.get(), test::TriMesh_grid(2, 2));
  EXPECT_EQ(c->triangle_count, 8u);
  EXPECT_EQ(c->dart_count, 0u);
  EXPECT_EQ(c->dart_positions.x.count, 0u);
  EXPECT_EQ(c->dart_seed, -1);
  EXPECT_EQ(c->dart_alias_kind, -1);
  EXPECT_EQ(c->weights_valid, 0u);
  EXPECT_EQ(c->proximity_valid, 0u);
  EXPECT_EQ(c->clip_active, 0u);
  EXPECT_EQ(c->clip_key, 0u);
  EXPECT_EQ(c->marked_area, 0.0);
  EXPECT_EQ(c->cache_valid, 0u);
  EXPECT_EQ(c->output_id_count, 0u);
  // Four unit cells. A total that was added to instead of restarted would be 16 + 4 = 20.
  EXPECT_DOUBLE_EQ(c->total_area, 4.0);
}

TEST(PoissonSamplerContext, ReleaseSamplesFreesDartsButKeepsTheMesh) {
  Context c;
  test::Load(c.get(), test::TriMesh_grid(4, 4));
  ASSERT_EQ(PoissonSampler_throw_darts(c.get(), 300, 1, nullptr, 1.0f, 0), 1);
  PoissonSamplerContext_release_samples(c.get());
  // A null pointer shows that the storage was given back; a reset that just zeroed the counts
  // would leave it set.
  EXPECT_EQ(c->dart_positions.x.data, nullptr);
  EXPECT_EQ(c->dart_ids, nullptr);
  EXPECT_EQ(c->dart_count, 0u);
  EXPECT_EQ(c->triangle_count, 32u);
  EXPECT_GT(c->total_area, 0.0);
  // Still usable.
  EXPECT_EQ(PoissonSampler_throw_darts(c.get(), 10, 1, nullptr, 1.0f, 0), 1);
}

TEST(PoissonSamplerCache, AcquireReusesOneContextAcrossKeys) {
  PoissonSamplerCache* cache = PoissonSamplerCache_create();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(PoissonSamplerCache_key(cache), 0u);
  // Starts at a value the call does not produce, so reading 1 afterwards proves that the flag was
  // written.
  uint32_t hit = 7;
  PoissonSamplerContext* a = PoissonSamplerCache_acquire(cache, 42, &hit);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hit, 1u);  // first use: load the mesh
  EXPECT_EQ(PoissonSamplerCache_key(cache), 42u);
  PoissonSamplerContext* b = PoissonSamplerCache_acquire(cache, 42, &hit);
  EXPECT_EQ(b, a);
  // The flag means that the mesh must be loaded: 1 for a new key, 0 when the context already
  // belongs to this key.
  EXPECT_EQ(hit, 0u);
  PoissonSamplerContext* d = PoissonSamplerCache_acquire(cache, 43, &hit);
  // A new key gets the same context back, so a pointer kept from key 42 now stands for key 43. The
  // caller has to reload the mesh before using it.
  EXPECT_EQ(d, a);
  EXPECT_EQ(hit, 1u);
  EXPECT_EQ(PoissonSamplerCache_key(cache), 43u);
  EXPECT_EQ(PoissonSamplerCache_acquire(cache, 43, nullptr), a);

  EXPECT_EQ(PoissonSamplerCache_acquire(nullptr, 1, &hit), nullptr);
  // The flag is cleared even when no context is returned, so 0 means a usable mesh only together
  // with a non-null result.
  EXPECT_EQ(hit, 0u);
  EXPECT_EQ(PoissonSamplerCache_key(nullptr), 0u);
  PoissonSamplerCache_free(cache);
  PoissonSamplerCache_free(nullptr);
}

TEST(PoissonSamplerCache, SampleIdsOnlyForTheMatchingCount) {
  PoissonSamplerCache* cache = PoissonSamplerCache_create();
  PoissonSamplerContext* ctx = PoissonSamplerCache_acquire(cache, 1, nullptr);
  test::Load(ctx, test::TriMesh_grid(3, 3));
  ASSERT_EQ(PoissonSampler_throw_darts(ctx, 20, 3, nullptr, 1.0f, 0), 1);
  test::Samples out;
  // Indices into the thrown darts. Nothing reorders the darts before the output is written, so the
  // ids read back are these same numbers.
  const uint32_t selection[3] = {4, 9, 17};
  ASSERT_EQ(PoissonSampler_write_output(ctx, selection, 3, ctx->dart_positions.x.data, ctx->dart_positions.y.data,
                                        ctx->dart_positions.z.data, &ctx->dart_records, nullptr, 1.0f, 0.0f,
                                        out.get(), 0, kPoissonNormalsMesh, nullptr),
            1);
  const uint32_t* ids = PoissonSamplerCache_sample_ids(cache, 3);
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids[0], 4u);
  EXPECT_EQ(ids[1], 9u);
  EXPECT_EQ(ids[2], 17u);
  // Three ids are stored, but asking for two gives null and not a shortened list; the count has to
  // match the last output exactly.
  EXPECT_EQ(PoissonSamplerCache_sample_ids(cache, 2), nullptr);
  EXPECT_EQ(PoissonSamplerCache_sample_ids(nullptr, 3), nullptr);
  PoissonSamplerCache_free(cache);
}

TEST(PoissonSamples, FreeEmptiesTheRecord) {
  test::Samples s;
  // Real storage and nonzero scalars are put in first, so the checks after the free cannot pass on
  // a record that was empty from the start.
  ASSERT_EQ(VectorArray_resize(&s.s.positions, 4), 1);
  ASSERT_EQ(FloatArray_fill(&s.s.radii, 4, 1.0f), 1);
  s.s.count = 4;
  s.s.method = 3;
  s.s.grid_cells_x = s.s.grid_cells_y = s.s.grid_cells_z = 2;
  PoissonSamples_free(&s.s);
  EXPECT_EQ(s.s.positions.x.data, nullptr);
  EXPECT_EQ(s.s.radii.data, nullptr);
  EXPECT_EQ(s.s.count, 0u);
  EXPECT_EQ(s.s.method, 0u);
  EXPECT_EQ(s.s.grid_cells_x + s.s.grid_cells_y + s.s.grid_cells_z, 0u);
  PoissonSamples_free(nullptr);
}

}  // namespace
}  // namespace brim
