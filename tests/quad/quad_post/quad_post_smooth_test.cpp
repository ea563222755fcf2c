// The smoothing stage on quad grids over a flat triangle surface: the
// iteration schedule, fitted squares by closed form, projections and
// refusals, the local repairs, cancellation and refused allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_post/quad_post.h"
#include "quad/quad_post/quad_post_internal.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvScope() { unsetenv(name); }
};

// A quad grid of nx x ny unit cells over the triangulated plane of the
// same extent; kinds mark the grid's corners 2 and its other boundary
// vertices 1, with tangents along the boundary.
struct Scene {
  Geometry mesh, plane;
  Bvh surface;
  QuadRemeshProjector projector;  // the grid's outline and its four corners
  uint32_t nx, ny;
  std::vector<uint8_t> kinds;
  std::vector<float> normals, tangents;
  // The context the stage would build, for calling the passes directly.
  std::vector<uint32_t> offsets, list;
  std::vector<float> fitted, working_normals;
  std::vector<uint8_t> working_kinds;
  QuadRemeshSmoothContext ctx{};

  Scene(uint32_t x, uint32_t y) : nx(x), ny(y) {
    Geometry_init(&mesh);
    Geometry_init(&plane);
    test::Mesh_grid(&mesh, nx, ny, false);
    test::Mesh_grid(&plane, nx, ny, true);
    Bvh_init(&surface);
    BvhBuildOptions bo;
    BvhBuildOptions_init(&bo);
    Bvh_build_triangles(&surface, &plane.positions, &plane.corner_points, &bo);
    BuildProjector(&bo);
    const uint32_t n = Points();
    kinds.assign(n, 0);
    tangents.assign(3 * n, 0.0f);
    normals.assign(3 * n, 0.0f);
    for (uint32_t v = 0; v < n; ++v) {
      normals[3 * v + 2] = Up();
      const float px = mesh.positions.x.data[v], py = mesh.positions.y.data[v];
      const bool ex = px == 0.0f || px == static_cast<float>(nx);
      const bool ey = py == 0.0f || py == static_cast<float>(ny);
      kinds[v] = ex && ey ? 2 : (ex || ey ? 1 : 0);
      if (kinds[v] == 1) tangents[3 * v + (ex ? 1 : 0)] = 1.0f;
    }
  }
  void BuildProjector(const BvhBuildOptions* bo) {
    QuadRemesh_init_projector(&projector);
    const float X = static_cast<float>(nx), Y = static_cast<float>(ny);
    const Vec3 corner[4] = {{0, 0, 0}, {X, 0, 0}, {X, Y, 0}, {0, Y, 0}};
    IntArray es{}, ee{}, cs{}, ce{};
    for (int i = 0; i < 4; ++i) {
      const int32_t id = static_cast<int32_t>(projector.segments.positions.count);
      ASSERT_TRUE(VectorArray_push(&projector.segments.positions, corner[i]));
      ASSERT_TRUE(IntArray_push(&es, id) && IntArray_push(&ee, (id + 1) % 4));
      ASSERT_TRUE(IntArray_push(&cs, id) && IntArray_push(&ce, id));
    }
    Bvh_build_segments(&projector.edge_bvh, &projector.segments, &es, &ee, nullptr, nullptr, bo);
    Bvh_build_segments(&projector.corner_bvh, &projector.segments, &cs, &ce, nullptr, nullptr, bo);
    for (IntArray* a : {&es, &ee, &cs, &ce}) PodArray_free(AsPod(a));
  }
  ~Scene() {
    QuadRemesh_free_projector(&projector);
    Bvh_free(&surface);
    Geometry_free(&mesh);
    Geometry_free(&plane);
  }
  Scene(const Scene&) = delete;
  uint32_t Points() const { return static_cast<uint32_t>(mesh.positions.count); }
  uint32_t Quads() const { return static_cast<uint32_t>(mesh.corner_points.count / 4); }
  const uint32_t* Corners() const { return reinterpret_cast<const uint32_t*>(mesh.corner_points.data); }
  // The sign of the surface's normal along z, as the queries report it.
  float Up() const {
    const float p[3] = {0.5f, 0.5f, 1.0f};
    return Bvh_closest_point(&surface, p, INFINITY).direction[2] > 0 ? 1.0f : -1.0f;
  }
  std::vector<float> Positions() const {
    std::vector<float> p(3 * Points());
    for (uint32_t v = 0; v < Points(); ++v) {
      p[3 * v] = mesh.positions.x.data[v];
      p[3 * v + 1] = mesh.positions.y.data[v];
      p[3 * v + 2] = mesh.positions.z.data[v];
    }
    return p;
  }
  void Set(uint32_t v, float x, float y, float z) { VectorArray_set(&mesh.positions, v, Vec3{x, y, z}); }
  // Interior vertices moved in the plane by up to `amount` and lifted by z.
  void Jitter(float amount, float z, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amount, amount);
    for (uint32_t v = 0; v < Points(); ++v) {
      if (kinds[v] != 0) continue;
      Set(v, mesh.positions.x.data[v] + u(rng), mesh.positions.y.data[v] + u(rng), z);
    }
  }
  uint32_t Smooth(uint32_t count) {
    return QuadRemesh_smooth(&mesh, kinds.data(), normals.data(), tangents.data(), &surface, &projector, 1.0, count);
  }
  QuadRemeshSmoothContext* Context(float* positions) {
    const uint32_t n = Points(), q = Quads();
    offsets.assign(n + 1, 0);
    list.clear();
    for (uint32_t v = 0; v < n; ++v) {
      for (uint32_t c = 0; c < 4 * q; ++c) {
        if (Corners()[c] == v) list.push_back(c);
      }
      offsets[v + 1] = static_cast<uint32_t>(list.size());
    }
    fitted.assign(12 * q, 0.0f);
    working_normals = normals;
    working_kinds = kinds;
    ctx = QuadRemeshSmoothContext{};
    ctx.mesh = &mesh;
    ctx.corner_offsets = offsets.data();
    ctx.corner_list = list.data();
    ctx.kinds = working_kinds.data();
    ctx.surface = &surface;
    ctx.projector = &projector;
    ctx.source = positions;
    ctx.destination = positions;
    ctx.normals = working_normals.data();
    ctx.tangents = tangents.data();
    ctx.fitted = fitted.data();
    ctx.length = 1.0f;
    ctx.snap_radius = 0.3f;
    ctx.flip_distance2 = 0.01f;
    ctx.surface_radius = 0.5f;
    return &ctx;
  }
};

TEST(QuadSmooth, GlobalIterationSchedule) {
  EXPECT_EQ(QuadRemesh_global_iterations(60), 12);  // 16 clamped
  EXPECT_EQ(QuadRemesh_global_iterations(4), 2);
  EXPECT_EQ(QuadRemesh_global_iterations(20), 6);
  const struct {
    const char* value;
    int32_t expect;
  } cases[] = {{"0", 2}, {"1", 2}, {"5", 5}, {"100", 12}, {"-5", 12}};
  for (const auto& c : cases) {
    EnvScope git("QB_GIT", c.value);
    EXPECT_EQ(QuadRemesh_global_iterations(60), c.expect) << c.value;
  }
}

// A square of side 1 turned by 30 degrees fits itself (h = (1 + a) / 4
// with a = 1); a 2 x 1 rectangle fits the axis-aligned square of side
// (sqrt 2 + 1) / 2 about its centre; collinear corners are kept.
TEST(QuadSmooth, FittedSquaresClosedForms) {
  Scene s(1, 1);
  const float c30 = std::cos(0.5235988f), s30 = std::sin(0.5235988f);
  const uint32_t* corners = s.Corners();
  const float turned[4][2] = {{0, 0}, {c30, s30}, {c30 - s30, s30 + c30}, {-s30, c30}};
  std::vector<float> p(12, 0.0f);
  for (int k = 0; k < 4; ++k) {
    p[3 * corners[k]] = turned[k][0];
    p[3 * corners[k] + 1] = turned[k][1];
  }
  QuadRemeshSmoothContext* ctx = s.Context(p.data());
  QuadRemesh_fit_squares_range(ctx, 0, 1);
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.fitted[3 * k + c], p[3 * corners[k] + c], 1e-5f) << k;
  }
  // Rectangle listed in the grid's own corner order.
  std::vector<float> r(12);
  const float rect[4][2] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) {
    r[3 * corners[k]] = rect[k][0];
    r[3 * corners[k] + 1] = rect[k][1];
  }
  ctx = s.Context(r.data());
  QuadRemesh_fit_squares_range(ctx, 0, 1);
  const float h = (std::sqrt(2.0f) + 1.0f) / 4.0f;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(s.fitted[3 * k], 1.0f + (rect[k][0] > 1 ? h : -h), 1e-5f) << k;
    EXPECT_NEAR(s.fitted[3 * k + 1], 0.5f + (rect[k][1] > 0.5f ? h : -h), 1e-5f) << k;
  }
  std::vector<float> line = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  ctx = s.Context(line.data());
  QuadRemesh_fit_squares_range(ctx, 0, 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.fitted[i], line[3 * corners[i / 3] + i % 3]) << i;
}

// Back-facing hits are refused beyond 0.1 a outside the initial pass only;
// a kind-2 vertex without a projector goes to the surface.
TEST(QuadSmooth, ProjectionRefusals) {
  Scene s(2, 2);
  std::vector<float> p = s.Positions();
  QuadRemeshSmoothContext* ctx = s.Context(p.data());
  const float down = -s.Up();
  const struct {
    float z;
    int32_t initial;
    bool refused;
  } cases[] = {{0.05f, 0, false}, {0.2f, 0, true}, {0.2f, 1, false}, {-0.2f, 0, true}};
  for (const auto& c : cases) {
    ctx->initial = c.initial;
    const float at[3] = {0.7f, 0.6f, c.z};
    float normal[3] = {0, 0, down};
    int32_t refused = 0;
    float out[3];
    QuadRemesh_project_vertex(ctx, 4, at, normal, &refused, out);
    EXPECT_EQ(refused != 0, c.refused) << c.z << " " << c.initial;
    EXPECT_NEAR(out[2], c.refused ? c.z : 0.0f, 1e-6f);
    EXPECT_NEAR(normal[2], c.refused ? down : -down, 1e-6f);
  }
  ctx->initial = 0;
  ctx->kinds[0] = 2;
  float out[3];
  // No corner within 0.3 a: the outline's edge y = 0 catches it.
  const float near_edge[3] = {0.5f, 0.05f, 0.1f};
  QuadRemesh_project_vertex(ctx, 0, near_edge, nullptr, nullptr, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-6f);
  EXPECT_NEAR(out[1], 0.0f, 1e-6f);
  EXPECT_NEAR(out[2], 0.0f, 1e-6f);
  const float near_corner[3] = {0.1f, 0.1f, 0.1f};
  QuadRemesh_project_vertex(ctx, 0, near_corner, nullptr, nullptr, out);
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[1], 0.0f, 1e-6f);
  // Without a projector a corner vertex goes to the surface.
  ctx->projector = nullptr;
  QuadRemesh_project_vertex(ctx, 0, near_edge, nullptr, nullptr, out);
  EXPECT_NEAR(out[0], 0.5f, 1e-6f);
  EXPECT_NEAR(out[1], 0.05f, 1e-6f);
  EXPECT_NEAR(out[2], 0.0f, 1e-6f);
}

// A jittered, lifted 8 x 8 grid comes back onto the plane with no bad
// quad; corner vertices stay; boundary vertices slide along their edge;
// the result is the same on one worker as on many.
TEST(QuadSmooth, JitteredGridSmoothsOntoThePlaneWorkerCount) {
  std::vector<float> results[2];
  for (int run = 0; run < 2; ++run) {
    Scene s(8, 8);
    s.Jitter(0.35f, 0.05f, 160);
    const std::vector<float> before = s.Positions();
    const int32_t serial = Parallel_set_serial(run == 0 ? 1 : 0);
    ASSERT_EQ(s.Smooth(60), 0u);
    Parallel_set_serial(serial);
    results[run] = s.Positions();
    const std::vector<float>& p = results[run];
    EXPECT_EQ(QuadRemesh_count_bad_quads(p.data(), s.Corners(), s.Quads()), 0u);
    float worst = 1.0f;
    for (uint32_t f = 0; f < s.Quads(); ++f) worst = std::min(worst, QuadRemesh_quad_quality(p.data(), s.Corners(), f));
    EXPECT_GT(worst, 0.9f);
    for (uint32_t v = 0; v < s.Points(); ++v) {
      EXPECT_NEAR(p[3 * v + 2], 0.0f, 1e-5f) << v;
      if (s.kinds[v] == 2) {
        EXPECT_EQ(p[3 * v], before[3 * v]) << v;
        EXPECT_EQ(p[3 * v + 1], before[3 * v + 1]) << v;
      }
      if (s.kinds[v] == 1) {
        const int fixed = s.tangents[3 * v] == 1.0f ? 1 : 0;  // the coordinate across the edge
        EXPECT_NEAR(p[3 * v + fixed], before[3 * v + fixed], 1e-5f) << v;
      }
    }
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST(QuadSmooth, CancelledInRelaxationKeepsInputPositions) {
  Scene s(4, 4);
  s.Jitter(0.2f, 0.05f, 7);
  const std::vector<float> before = s.Positions();
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&flag);
  const uint32_t status = s.Smooth(60);
  Parallel_set_cancel_flag(old);
  EXPECT_EQ(status, 12u);
  EXPECT_EQ(s.Positions(), before);
}

// Refusing each of the working buffers gives 10 with the mesh unchanged;
// the hints alone are optional.
TEST(QuadSmooth, RefusedBuffersLeaveTheMesh) {
  Scene s(3, 3);
  s.Jitter(0.2f, 0.05f, 11);
  const std::vector<float> before = s.Positions();
  for (uint64_t nth = 1; nth <= 8; ++nth) {
    uint32_t status;
    {
      test::HeapFailScope fail(nth);
      status = s.Smooth(8);
      ASSERT_TRUE(fail.refused()) << nth;
    }
    EXPECT_EQ(status, 10u) << nth;
    EXPECT_EQ(s.Positions(), before) << nth;
  }
  {
    test::HeapFailScope fail(9);
    EXPECT_EQ(s.Smooth(8), 0u);
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_NE(s.Positions(), before);
}

TEST(QuadSmooth, CleanMeshPassesMoveNothing) {
  Scene s(3, 3);
  std::vector<float> p = s.Positions(), scratch(p.size(), -7.0f);
  const std::vector<float> before = p;
  QuadRemeshSmoothContext* ctx = s.Context(p.data());
  float* current = p.data();
  float* other = scratch.data();
  EXPECT_EQ(QuadRemesh_untangle(ctx, &current, &other, s.Points(), s.Quads()), 0u);
  EXPECT_EQ(current, p.data());
  EXPECT_EQ(QuadRemesh_convexify(ctx, p.data(), s.Points(), s.Quads()), 0u);
  QuadRemesh_separate(ctx, p.data(), s.Points());
  EXPECT_EQ(p, before);
}

// Three vertices at one position: the smallest index stays, the other two
// move; a vertex in no quad is never moved.
TEST(QuadSmooth, SeparateMovesAllButTheSmallestIndex) {
  Scene s(2, 2);
  std::vector<float> p = s.Positions();
  p.insert(p.end(), {1, 1, 0});  // vertex 9, in no quad, on the centre
  ASSERT_TRUE(VectorArray_push(&s.mesh.positions, Vec3{1, 1, 0}));
  s.kinds.push_back(0);
  s.normals.insert(s.normals.end(), {0, 0, s.Up()});
  s.tangents.insert(s.tangents.end(), {0, 0, 0});
  QuadRemeshSmoothContext* ctx = s.Context(p.data());
  // The centre is vertex 4; put 5 and 7 on it too.
  for (uint32_t v : {5u, 7u}) {
    for (int c = 0; c < 3; ++c) p[3 * v + c] = p[3 * 4 + c];
  }
  const std::vector<float> before = p;
  QuadRemesh_separate(ctx, p.data(), s.Points());
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(p[3 * 4 + c], before[3 * 4 + c]);
    EXPECT_EQ(p[3 * 9 + c], before[3 * 9 + c]);
  }
  for (uint32_t v : {5u, 7u}) {
    EXPECT_FALSE(p[3 * v] == before[3 * v] && p[3 * v + 1] == before[3 * v + 1]) << v;
    EXPECT_NEAR(p[3 * v + 2], 0.0f, 1e-6f);
  }
  EXPECT_FALSE(p[15] == p[21] && p[16] == p[22]);
}

// The relaxation projects surface vertices only on its projecting
// iterations, feature-line vertices on every one, and never moves corners.
TEST(QuadSmooth, RelaxationProjectsByKindAndIteration) {
  Scene s(2, 2);
  std::vector<float> p = s.Positions(), out(p.size(), -9.0f);
  for (uint32_t v = 0; v < s.Points(); ++v) p[3 * v + 2] = 0.05f;  // all lifted
  QuadRemeshSmoothContext* ctx = s.Context(p.data());
  ctx->destination = out.data();
  QuadRemesh_fit_squares_range(ctx, 0, s.Quads());
  for (int32_t now : {0, 1}) {
    ctx->project_now = now;
    QuadRemesh_relax_range(ctx, 0, s.Points());
    for (uint32_t v = 0; v < s.Points(); ++v) {
      const float z = out[3 * v + 2];
      if (s.kinds[v] == 2) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * v + c], p[3 * v + c]) << v;
      } else if (s.kinds[v] == 1 || now) {
        EXPECT_NEAR(z, 0.0f, 1e-6f) << v << " " << now;
      } else {
        EXPECT_NEAR(z, 0.05f, 1e-6f) << v;  // moved in its tangent plane only
      }
    }
  }
}

}  // namespace
}  // namespace brim
