// The isotropic remesh entries and driver: clamped settings of both
// entries, the allocation budget, the driver's schedule on its current
// stages (the triangulated input comes back with normals and channels),
// sizing, empty results for bad input, diagnostics, and results that do not
// depend on the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <limits>
#include <string>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/triangulate/triangulate.h"
#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "runtime/os/os.h"
#include "support/mesh_fixtures.h"
#include "support/scratch_cleanup.h"
#include "remesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::MeshState_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An environment switch set for one scope.
struct EnvScope {
  // Only the pointer is kept, so the string passed as n must outlive the scope; the callers here
  // pass literals.
  const char* name;
  // The last argument 1 makes setenv overwrite a value that is already there. setenv copies the
  // value, so the caller's buffer may die before the scope ends.
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  // The variable is removed, not put back to an earlier value, so two scopes for the same name
  // must not be nested.
  ~EnvScope() { unsetenv(name); }
};

// ------------------------------------------------------------ the uniform entry's settings

struct UniformCase {
  // Printed with a failing expectation, since one loop checks the whole table and the line number
  // alone would not tell the rows apart.
  const char* name;
  float resolution;
  int32_t target_faces, iterations;
  float angle;
  int32_t face_limit;
  // Inputs come first and the want fields after them. The rows are filled by position, so a new
  // field needs a value at the same place in each row.
  uint32_t want_target, want_limit;
  int32_t want_iterations;
  float want_angle;
  uint32_t want_angle_features;
};

// A positive target_faces wins; otherwise the target is the resolution squared: 100 gives 10000, 3
// with target -7 gives 9, and 0.5 gives 1 instead of 0.25. NaN ends as 0 and infinity as
// 2147483647. The face limit has a floor of 1000, iterations a floor of 1, and an angle of 0 or
// less turns angle features off.
TEST(RemeshOptions, UniformEntryClampsItsArguments) {
  const UniformCase cases[] = {
      {"resolution 100", 100.0f, 0, 2, 30.0f, 4000000, 10000, 4000000, 2, 30.0f, 1},
      {"resolution 0.5", 0.5f, 0, 2, 30.0f, 4000000, 1, 4000000, 2, 30.0f, 1},
      {"resolution NaN", kNaN, 0, 2, 30.0f, 4000000, 0, 4000000, 2, 30.0f, 1},
      {"resolution inf", kInf, 0, 2, 30.0f, 4000000, 2147483647u, 4000000, 2, 30.0f, 1},
      {"target given", 100.0f, 500, 2, 30.0f, 4000000, 500, 4000000, 2, 30.0f, 1},
      {"negative target", 3.0f, -7, 2, 30.0f, 4000000, 9, 4000000, 2, 30.0f, 1},
      {"face limit 0", 10.0f, 0, 2, 30.0f, 0, 100, 1000, 2, 30.0f, 1},
      {"face limit 500", 10.0f, 0, 2, 30.0f, 500, 100, 1000, 2, 30.0f, 1},
      {"iterations -3", 10.0f, 0, -3, 30.0f, 4000000, 100, 4000000, 1, 30.0f, 1},
      {"negative angle", 10.0f, 0, 2, -5.0f, 4000000, 100, 4000000, 2, 0.0f, 0},
      {"angle 0", 10.0f, 0, 2, 0.0f, 4000000, 100, 4000000, 2, 0.0f, 0},
  };
  for (const UniformCase& c : cases) {
    RemeshOptions o;
    // The arguments 1 and 0.25f are the weld switch and its distance, the same in each row, and
    // come back unchanged in the two last expectations below.
    Remesh_isotropic_options(&o, c.resolution, c.target_faces, c.iterations, c.angle, 1, 0.25f, c.face_limit);
    EXPECT_EQ(o.target_face_count, c.want_target) << c.name;
    EXPECT_EQ(o.face_limit, c.want_limit) << c.name;
    EXPECT_EQ(o.iterations, c.want_iterations) << c.name;
    EXPECT_EQ(o.feature_angle, c.want_angle) << c.name;
    EXPECT_EQ(o.angle_features, c.want_angle_features) << c.name;
    // From here on the expected values are the same for each row: this entry sets no edge length
    // and no adaptivity, and keeps sharp edges and the boundary whatever the arguments are.
    EXPECT_EQ(o.target_edge_length, 0.0f) << c.name;
    EXPECT_EQ(o.keep_sharp_edges, 1u) << c.name;
    EXPECT_EQ(o.sharp_boundary, 1u) << c.name;
    EXPECT_EQ(o.adaptivity, 0.0f) << c.name;
    EXPECT_EQ(o.smoothing, 1.0f) << c.name;
    EXPECT_EQ(o.weld, 1u) << c.name;
    EXPECT_EQ(o.weld_distance, 0.25f) << c.name;
  }
}

// ------------------------------------------------------------ the adaptive entry's settings

struct PoissonCase {
  // As in the uniform table, this names the row in a failure message.
  const char* name;
  RemeshPoissonOptions in;
  uint32_t want_target, want_limit;
  float want_angle;
  uint32_t want_angle_features, want_keep_sharp;
  float want_smoothing;
};

TEST(RemeshOptions, AdaptiveEntryClampsItsRecord) {
  // Filled by position, so it depends on the field order of the record. The rows below differ from
  // it only in the fields they name.
  const RemeshPoissonOptions d{0, 256.0f, 2, 30.0f, 0.5f, 1, 1, 4000000};
  // Edits a copy of d and returns it, so one row's change cannot leak into the next. The generic
  // parameter lets each row pass its own lambda.
  auto with = [&](auto edit) {
    RemeshPoissonOptions r = d;
    edit(r);
    return r;
  };
  const PoissonCase cases[] = {
      {"defaults", d, 65536, 4000000, 30.0f, 1, 1, 0.65f},
      {"resolution 1.5", with([](auto& r) { r.resolution = 1.5f; }), 4, 4000000, 30.0f, 1, 1, 0.65f},
      {"resolution NaN", with([](auto& r) { r.resolution = kNaN; }), 4, 4000000, 30.0f, 1, 1, 0.65f},
      {"resolution 1e6", with([](auto& r) { r.resolution = 1e6f; }), 4000000, 4000000, 30.0f, 1, 1, 0.65f},
      {"target 2", with([](auto& r) { r.target_face_count = 2; }), 4, 4000000, 30.0f, 1, 1, 0.65f},
      {"target -5", with([](auto& r) { r.target_face_count = -5; }), 4000000, 4000000, 30.0f, 1, 1, 0.65f},
      {"target over limit", with([](auto& r) { r.target_face_count = 5000, r.face_limit = 3000; }), 3000, 3000, 30.0f,
       1, 1, 0.65f},
      {"mode 7", with([](auto& r) { r.feature_mode = 7; }), 65536, 4000000, 30.0f, 1, 1, 0.65f},
      {"mode -1", with([](auto& r) { r.feature_mode = -1; }), 65536, 4000000, 30.0f, 0, 1, 0.65f},
      {"mode 1", with([](auto& r) { r.feature_mode = 1; }), 65536, 4000000, 30.0f, 1, 0, 0.65f},
      {"angle NaN", with([](auto& r) { r.feature_angle = kNaN; }), 65536, 4000000, 30.0f, 1, 1, 0.65f},
      {"angle 200", with([](auto& r) { r.feature_angle = 200.0f; }), 65536, 4000000, 180.0f, 1, 1, 0.65f},
      {"angle -4", with([](auto& r) { r.feature_angle = -4.0f; }), 65536, 4000000, 0.0f, 0, 1, 0.65f},
      {"angle 0 in mode 2", with([](auto& r) { r.feature_angle = 0.0f; }), 65536, 4000000, 0.0f, 0, 1, 0.65f},
      {"limit -1", with([](auto& r) { r.face_limit = -1, r.resolution = 1e6f; }), 16000000, 16000000, 30.0f, 1, 1,
       0.65f},
      {"limit 0", with([](auto& r) { r.face_limit = 0; }), 65536, 4000000, 30.0f, 1, 1, 0.65f},
      {"smoothing NaN", with([](auto& r) { r.smoothing = kNaN; }), 65536, 4000000, 30.0f, 1, 1, 0.65f},
      {"smoothing 2", with([](auto& r) { r.smoothing = 2.0f; }), 65536, 4000000, 30.0f, 1, 1, 1.0f},
      {"smoothing -1", with([](auto& r) { r.smoothing = -1.0f; }), 65536, 4000000, 30.0f, 1, 1, 0.3f},
  };
  for (const PoissonCase& c : cases) {
    RemeshOptions o;
    Remesh_poisson_options(&o, &c.in);
    EXPECT_EQ(o.target_face_count, c.want_target) << c.name;
    EXPECT_EQ(o.face_limit, c.want_limit) << c.name;
    EXPECT_EQ(o.feature_angle, c.want_angle) << c.name;
    EXPECT_EQ(o.angle_features, c.want_angle_features) << c.name;
    EXPECT_EQ(o.keep_sharp_edges, c.want_keep_sharp) << c.name;
    // Compared with a tolerance of a few units in the last place because this value is computed
    // from the input; the clamped fields around it can be compared exactly.
    EXPECT_FLOAT_EQ(o.smoothing, c.want_smoothing) << c.name;
    EXPECT_EQ(o.adaptivity, 1.0f) << c.name;
    EXPECT_EQ(o.iterations, 2) << c.name;
    EXPECT_EQ(o.lock_boundary, 0u) << c.name;
    EXPECT_EQ(o.weld, 0u) << c.name;
    EXPECT_EQ(o.target_edge_length, 0.0f) << c.name;
  }
  RemeshPoissonOptions sharp = d;
  // A flag other than 0 or 1 shows that the entry turns it into exactly 1 and does not copy it
  // through.
  sharp.sharp_boundary = 5;
  RemeshOptions o;
  // The call's returned pointer is read here, so the entry has to hand back a filled record as
  // well as take one.
  EXPECT_EQ(Remesh_poisson_options(&o, &sharp)->sharp_boundary, 1u);
  sharp.sharp_boundary = 0;
  EXPECT_EQ(Remesh_poisson_options(&o, &sharp)->sharp_boundary, 0u);
}

// A run makes iterations + 2 cycles, plus one when adaptivity is above 0. The adaptive defaults
// have 2 iterations and adaptivity 1, hence 2 + 2 + 1 = 5; the uniform entry has adaptivity 0, so
// 1 iteration gives 3.
TEST(RemeshOptions, NullRecordMeansTheDefaultsAndFiveCycles) {
  RemeshOptions o;
  Remesh_poisson_options(&o, nullptr);
  EXPECT_EQ(o.target_face_count, 65536u);
  EXPECT_EQ(o.face_limit, 4000000u);
  EXPECT_EQ(o.feature_angle, 30.0f);
  EXPECT_EQ(o.angle_features, 1u);
  EXPECT_EQ(o.keep_sharp_edges, 1u);
  EXPECT_FLOAT_EQ(o.smoothing, 0.65f);
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  RemeshBuildReport report;
  Geometry out = Remesh_isotropic_run(cube.g, &o, &report);
  EXPECT_EQ(report.cycles, 5u);
  // The run's result belongs to the caller, so it is freed before out is assigned again.
  Geometry_free(&out);

  // The same record is filled a second time. The adaptivity of 1 left by the first entry has to be
  // overwritten with 0, or the run below would make 4 cycles.
  Remesh_isotropic_options(&o, 10.0f, 0, -3, 30.0f, 0, 0.0f, 0);
  out = Remesh_isotropic_run(cube.g, &o, &report);
  EXPECT_EQ(report.cycles, 3u) << "iterations -3 read as 1";
  Geometry_free(&out);
}

// The settings record holds smoothing as the user gives it, 0.5, while the options record starts
// from 1.0, the value the driver works with. The two sets of defaults are separate and have to be
// changed separately.
TEST(RemeshOptions, SettingsRecordDefaults) {
  RemeshPoissonSettings s;
  RemeshPoissonSettings_init(&s);
  EXPECT_EQ(s.target_face_count, 0);
  EXPECT_EQ(s.resolution, 256.0f);
  EXPECT_EQ(s.feature_mode, 2);
  EXPECT_EQ(s.feature_angle, 30.0f);
  EXPECT_EQ(s.smoothing, 0.5f);
  EXPECT_EQ(s.sharp_boundary, 1);
  EXPECT_EQ(s.lock_boundary, 0u);
  EXPECT_EQ(s.reserved, 1);
  EXPECT_EQ(s.face_limit, 4000000);
  EXPECT_EQ(s.adaptivity, 1.0f);
  // A null record has to be accepted; the check is only that the call returns.
  RemeshPoissonSettings_init(nullptr);
  RemeshOptions o;
  RemeshOptions_init(o);
  EXPECT_EQ(o.face_limit, 4000000u);
  EXPECT_EQ(o.iterations, 2);
  EXPECT_EQ(o.smoothing, 1.0f);
  EXPECT_EQ(o.sharp_boundary, 1u);
  EXPECT_EQ(o.lock_boundary, 0u);
}

// ------------------------------------------------------------ budget

TEST(RemeshBudget, InitialisesWithTheDefaultLimit) {
  // Starts from nonzero fields so that the zeros below can only come from the init call.
  MemoryBudget b{1, 2, 3, 1, 1};
  // A limit of 0 is read as a request for the default, 2 GiB, and not as a budget that refuses
  // everything.
  MemoryBudget_init(&b, 0);
  EXPECT_EQ(b.limit, 2147483648ull);
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(b.peak, 0u);
  EXPECT_EQ(b.alloc_failed, 0u);
  EXPECT_EQ(b.over_limit, 0u);
  MemoryBudget_init(&b, 1234);
  EXPECT_EQ(b.limit, 1234u);
  MemoryBudget_init(nullptr, 5);
}

// Walks one budget of 100 bytes through its rules: memory comes back zeroed, a request that
// exactly fills the limit passes, and a refusal leaves used alone but sets a flag that stays set.
TEST(RemeshBudget, ChargesAndRefuses) {
  MemoryBudget b;
  MemoryBudget_init(&b, 100);
  void* p = MemoryBudget_calloc(&b, 60);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(static_cast<unsigned char*>(p)[i], 0);
  EXPECT_EQ(b.used, 60u);
  EXPECT_EQ(b.peak, 60u);
  void* q = MemoryBudget_calloc(&b, 40);
  ASSERT_NE(q, nullptr) << "exactly up to the limit";
  EXPECT_EQ(b.used, 100u);
  // All 100 bytes are in use, so one more byte is refused. Only over_limit is set: alloc_failed is
  // kept for the heap itself saying no.
  EXPECT_EQ(MemoryBudget_calloc(&b, 1), nullptr);
  EXPECT_EQ(b.over_limit, 1u);
  EXPECT_EQ(b.alloc_failed, 0u);
  // The flag is cleared and used is set by hand to reach the next case directly. With 10 of 100 in
  // use, 90 bytes are left and a request for 91 has to fail.
  b.over_limit = 0;
  b.used = 10;
  EXPECT_EQ(MemoryBudget_calloc(&b, 91), nullptr) << "limit - used below the request";
  EXPECT_EQ(b.over_limit, 1u);
  // One byte would fit in the 90 that are left, so this refusal comes from the flag alone.
  EXPECT_EQ(MemoryBudget_calloc(&b, 1), nullptr) << "a set flag refuses everything";
  EXPECT_EQ(b.used, 10u);
  b.over_limit = 0;
  // A used count above the limit must be caught before limit - used is formed. Asking for 0 bytes
  // shows that the state is refused whatever the size of the request.
  b.used = 200;
  EXPECT_EQ(MemoryBudget_calloc(&b, 0), nullptr) << "used above the limit";
  EXPECT_EQ(b.over_limit, 1u);
  // Heap_free is given no budget, so the counts edited above have no bearing on releasing the two
  // blocks.
  Heap_free(p);
  Heap_free(q);
  // With no budget the request goes through uncounted, here for 1 MiB.
  void* untracked = MemoryBudget_calloc(nullptr, 1 << 20);
  EXPECT_NE(untracked, nullptr);
  Heap_free(untracked);
}

TEST(RemeshBudget, RefusedAllocationSetsAllocFailed) {
  MemoryBudget b;
  // The default limit is far above 64 bytes, so a failure below cannot be blamed on the budget.
  MemoryBudget_init(&b, 0);
  void* p = nullptr;
  {
    // Refuses the first allocation made inside this block. The block ends before the last request
    // of the test, so that one is refused by the flag and not by the heap.
    test::HeapFailScope refuse(1);
    p = MemoryBudget_calloc(&b, 64);
    EXPECT_TRUE(refuse.refused());
  }
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(b.alloc_failed, 1u);
  EXPECT_EQ(b.over_limit, 0u);
  // A request the heap refused must not stay charged.
  EXPECT_EQ(b.used, 0u);
  EXPECT_EQ(MemoryBudget_calloc(&b, 64), nullptr) << "a set flag refuses everything";
}

// ------------------------------------------------------------ the driver on its current stages

// Per-point UVs, colours and a point attribute that a closest-point lookup
// at the point itself must give back.
void Dress_per_point(Geometry* g) {
  // The channels get one value per point, not one per corner. A failed ASSERT here leaves only
  // this helper, not the calling test, and the has_uvs and has_colors flags then stay as they
  // were.
  const uint64_t n = Geometry_point_count(g);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, n));
  ASSERT_TRUE(VectorArray_resize(&g->colors, n));
  AttributeEntry* weight = Geometry_ensure_attribute(g, "weight", kAttributeFloat, kGeometryDomainPoint);
  ASSERT_NE(weight, nullptr);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    // These formulas have to stay the same as Uv_at, Color_at and Weight_at below, which the
    // checks use to work out the expected values. The point (2, 1, 0) gets uv (0.5, 0.5) and
    // weight 1 + 2 + 2 = 5.
    VectorArray_set(&g->uvs, i, Vec3{p.x * 0.25f + p.z, p.y * 0.5f, 0.0f});
    VectorArray_set(&g->colors, i, Vec3{0.1f * p.x, 0.2f * p.y + 0.1f, 0.3f * p.z + 0.2f});
    static_cast<float*>(weight->data)[i] = 1.0f + p.x + 2.0f * p.y + 3.0f * p.z;
  }
  g->has_uvs = 1;
  g->has_colors = 1;
}

// Moves a result into a test mesh, releasing what the mesh held.
void Take(Mesh* m, Geometry g) {
  // g comes in by value and is freed here after the move, so callers pass a run's result straight
  // in and do not free it themselves.
  Geometry_move(m->get(), &g);
  Geometry_free(&g);
}

// Without options the run falls back to its own defaults; without a report nothing is written
// back.
Geometry Remesh_run(const Geometry& in, const RemeshOptions* o = nullptr, RemeshBuildReport* report = nullptr) {
  return Remesh_isotropic_run(in, o, report);
}

// The dressing of Dress_per_point as a function of the position: linear,
// so a closest-point transfer on a flat face gives it back exactly.
Vec3 Uv_at(Vec3 p) { return Vec3{p.x * 0.25f + p.z, p.y * 0.5f, 0.0f}; }
Vec3 Color_at(Vec3 p) { return Vec3{0.1f * p.x, 0.2f * p.y + 0.1f, 0.3f * p.z + 0.2f}; }
float Weight_at(Vec3 p) { return 1.0f + p.x + 2.0f * p.y + 3.0f * p.z; }

// Checks the driver in two steps: first the build and output alone, which must give back the
// input's points and triangles exactly, then a whole run, whose points may differ, so its channels
// are compared with the linear formulas at the output positions. Since these ASSERTs return only
// from this function, the calling tests make it their last statement.
void Expect_triangulated_input(Geometry* in) {
  SCOPED_TRACE(testing::Message() << Geometry_face_count(in) << " faces");
  Dress_per_point(in);
  // The working mesh's own round trip keeps points and triangles.
  Mesh trip;
  // No passes run between build and output here, so a difference below is in the conversion and
  // not in the remeshing.
  Take(&trip, Remesh_build_and_output(*in, nullptr));
  ASSERT_EQ(Geometry_point_count(trip.get()), Geometry_point_count(in));
  for (uint64_t i = 0; i < Geometry_point_count(in); ++i) {
    const Vec3 a = VectorArray_get(&in->positions, i), b = VectorArray_get(&trip->positions, i);
    // Exact comparison on purpose: the round trip has no reason to do arithmetic on a position.
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << "point " << i;
  }
  // The same triangulation mode, 2, is used by the other helpers of this file, so triangle order
  // and choice of diagonal can be compared corner by corner.
  IntArray tri = MeshOps_triangle_vertex_indices(in, 2, nullptr);
  ASSERT_EQ(trip->corner_points.count, tri.count);
  for (uint64_t c = 0; c < tri.count; ++c) EXPECT_EQ(trip->corner_points.data[c], tri.data[c]) << "corner " << c;
  // A mesh of t triangles has t + 1 offsets, hence the <=: two triangles give 0, 3, 6.
  for (uint64_t f = 0; f <= tri.count / 3; ++f) EXPECT_EQ(trip->face_offsets.data[f], static_cast<int32_t>(3 * f));
  PodArray_free(AsPod(&tri));

  // The whole remesh: normals of its own faces, channels carried over.
  Mesh out;
  Take(&out, Remesh_run(*in));
  ASSERT_GT(Geometry_face_count(out.get()), 0u);
  ASSERT_TRUE(out->has_normals);
  // Recomputed from the output's own faces and compared bit for bit, so normals carried over from
  // the input or taken before the last change of the mesh would show.
  VectorArray normals = MeshOps_vertex_normals(out.get());
  ASSERT_EQ(VectorArray_length(&normals), Geometry_point_count(out.get()));
  for (uint64_t i = 0; i < normals.count; ++i) {
    const Vec3 a = VectorArray_get(&normals, i), b = VectorArray_get(&out->normals, i);
    EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << "normal " << i;
  }
  VectorArray_free(&normals);
  ASSERT_TRUE(out->has_uvs && out->has_colors);
  const AttributeEntry* w_out = AttributeTable_find(&out->attributes, "weight", kGeometryDomainPoint);
  ASSERT_NE(w_out, nullptr);
  ASSERT_EQ(w_out->count, Geometry_point_count(out.get()));
  ASSERT_EQ(VectorArray_length(&out->colors), Geometry_point_count(out.get()));
  const uint64_t uv_count = VectorArray_length(&out->uvs);
  // UVs may come back one per corner or one per point; both layouts are accepted, and the count
  // tells which one it is.
  ASSERT_TRUE(uv_count == out->corner_points.count || uv_count == Geometry_point_count(out.get()));
  for (uint64_t c = 0; c < uv_count; ++c) {
    // In the corner layout entry c belongs to the point that corner c refers to; in the point
    // layout c is the point itself.
    const uint64_t p = uv_count == out->corner_points.count ? static_cast<uint64_t>(out->corner_points.data[c]) : c;
    const Vec3 a = Uv_at(VectorArray_get(&out->positions, p)), b = VectorArray_get(&out->uvs, c);
    // Values fetched from the input surface go through interpolation, so they are compared within
    // 1e-4 and not exactly.
    EXPECT_NEAR(a.x, b.x, 1e-4f) << "uv " << c;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << "uv " << c;
  }
  for (uint64_t i = 0; i < Geometry_point_count(out.get()); ++i) {
    const Vec3 p = VectorArray_get(&out->positions, i);
    const Vec3 a = Color_at(p), b = VectorArray_get(&out->colors, i);
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
    EXPECT_NEAR(Weight_at(p), static_cast<const float*>(w_out->data)[i], 1e-4f);
  }
}

// 5 x 3 quads, so the input's triangulation has 30 triangles. The grid is flat, which is what
// makes the linear channels exact across it.
TEST(RemeshDriver, QuadGridComesBackTriangulatedWithNormalsAndChannels) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 5, 3, false);
  Expect_triangulated_input(grid.get());
}

// The closed case: each point is shared by three sides, but the dressing depends on position
// alone, so it has no jumps at the edges.
TEST(RemeshDriver, CubeComesBackTriangulatedWithNormalsAndChannels) {
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  Expect_triangulated_input(cube.get());
}

TEST(RemeshDriver, UnusedPointIsDropped) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 3, 3, true);
  const uint64_t n = Geometry_point_count(grid.get());
  // n was read before this push, so it leaves out the stray point, which no face uses. The result
  // must have n points and the 3 x 3 x 2 = 18 triangles of the grid.
  ASSERT_TRUE(VectorArray_push(&grid->positions, Vec3{9.0f, 9.0f, 9.0f}));
  Mesh out;
  Take(&out, Remesh_run(grid.g));
  EXPECT_EQ(Geometry_point_count(out.get()), n);
  EXPECT_EQ(Geometry_face_count(out.get()), 18u);
}

TEST(RemeshDriver, GeometryOnlyHasNoNormalsAndNoChannels) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 3, 2, false);
  // The input is given channels so that their absence in the result comes from geometry_only and
  // not from an input that had none.
  Dress_per_point(grid.get());
  RemeshOptions o;
  RemeshOptions_init(o);
  o.geometry_only = 1;
  Mesh out;
  Take(&out, Remesh_run(grid.g, &o));
  EXPECT_EQ(Geometry_face_count(out.get()), 12u);
  EXPECT_FALSE(out->has_normals);
  EXPECT_FALSE(out->has_uvs);
  EXPECT_FALSE(out->has_colors);
  EXPECT_EQ(out->attributes.count, 0u);
}

// V - E + F of a triangle mesh, edges counted once per vertex pair.
int64_t Euler_of(const Geometry* g) {
  std::set<std::pair<int32_t, int32_t>> edges;
  const uint64_t nf = Geometry_face_count(g);
  for (uint64_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k) {
      const int32_t a = g->corner_points.data[3 * f + k], b = g->corner_points.data[3 * f + (k + 1) % 3];
      // The smaller index goes first, so the two triangles that run along a shared edge in
      // opposite directions insert the same pair.
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  return static_cast<int64_t>(Geometry_point_count(g)) - static_cast<int64_t>(edges.size()) + static_cast<int64_t>(nf);
}

// Each grid has 9 points and 8 triangles. The second is moved by 2 in x, so its left column lies
// on the right column of the first and 3 points are doubled among the 18.
TEST(RemeshDriver, WeldJoinsTheCopyNotTheInput) {
  // Two grids side by side whose touching column of points is doubled.
  Mesh a;
  test::Mesh_grid(a.get(), 2, 2, true);
  Mesh b;
  test::Mesh_grid(b.get(), 2, 2, true);
  Mesh both;
  std::vector<Vec3> points;
  test::FaceList faces;
  for (int side = 0; side < 2; ++side) {
    const Geometry* g = side ? b.get() : a.get();
    // Taken before this grid's points are added, so it shifts the face indices to the right block:
    // 0 for the first grid, 9 for the second.
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
      Vec3 p = VectorArray_get(&g->positions, i);
      p.x += 2.0f * side;
      points.push_back(p);
    }
    for (const auto& f : test::Mesh_faces(g)) {
      std::vector<uint32_t> h;
      for (uint32_t i : f) h.push_back(base + i);
      faces.push_back(h);
    }
  }
  test::Mesh_set(both.get(), points, faces);
  RemeshOptions o;
  RemeshOptions_init(o);
  o.weld = 1;
  o.weld_distance = 1e-3f;
  // Nudge one doubled point so only the tolerant weld joins it; the
  // working mesh's own boundary weld is exact.
  bool nudged = false;
  // Indices 9 to 17 are the second grid's points, so the nudge opens a gap of 1e-5 between the two
  // copies, well inside the weld distance of 1e-3.
  for (uint64_t i = 9; i < 18 && !nudged; ++i) {
    const Vec3 p = VectorArray_get(&both->positions, i);
    if (p.x == 2.0f && p.y == 1.0f) {
      VectorArray_set(&both->positions, i, Vec3{2.0f + 1e-5f, p.y, p.z});
      nudged = true;
    }
  }
  ASSERT_TRUE(nudged) << "the middle of the seam";
  Mesh out;
  Take(&out, Remesh_run(both.g, &o));
  EXPECT_EQ(Euler_of(out.get()), 1) << "one sheet: the seam joined";
  EXPECT_EQ(Geometry_point_count(both.get()), 18u) << "the input stays as it was";
  o.weld_distance = 0.0f;
  Mesh unwelded;
  Take(&unwelded, Remesh_run(both.g, &o));
  // With the middle apart the two grids have no edge in common, only the two end points. Left
  // shared, those would give 16 - 32 + 16 = 0; split, each sheet counts 1, so the sum is 2.
  EXPECT_EQ(Euler_of(unwelded.get()), 2) << "no weld without a distance: two sheets, the fan split parts the shared ends";
}

// ------------------------------------------------------------ sizing

// The area by brute force in long double.
long double Area_of(const Geometry* g) {
  // An independent reference for the area the driver reports: half the length of the cross product
  // of two edges, summed over the triangles. (0,0,0), (1,0,0), (0,1,0) gives 0.5.
  IntArray tri = MeshOps_triangle_vertex_indices(g, 2, nullptr);
  long double sum = 0;
  for (uint64_t t = 0; t < tri.count; t += 3) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = VectorArray_get(&g->positions, static_cast<uint64_t>(tri.data[t + k]));
    // The cast widens the operands before the subtraction, so no digits are lost to float
    // rounding.
    const long double ux = p[1].x - (long double)p[0].x, uy = p[1].y - (long double)p[0].y,
                      uz = p[1].z - (long double)p[0].z;
    const long double wx = p[2].x - (long double)p[0].x, wy = p[2].y - (long double)p[0].y,
                      wz = p[2].z - (long double)p[0].z;
    const long double nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
    sum += 0.5L * std::sqrt(nx * nx + ny * ny + nz * nz);
  }
  PodArray_free(AsPod(&tri));
  return sum;
}

// The expected count E comes from the edge length if one is given, else from the target, else from
// the input's own triangle count, and is then cut to the face limit. The report also has to agree
// with itself: h0 is 1.07 times the edge of an equilateral triangle of area / E.
TEST(RemeshSizing, ExpectedCountFollowsTargetLimitAndLength) {
  Mesh sphere;
  test::Mesh_uv_sphere(sphere.get(), 24, 32, 1.5f);
  const long double area = Area_of(sphere.get());
  IntArray tri = MeshOps_triangle_vertex_indices(sphere.get(), 2, nullptr);
  const double input_triangles = static_cast<double>(tri.count / 3);
  PodArray_free(AsPod(&tri));
  struct Case {
    const char* name;
    uint32_t target;
    uint32_t limit;
    float length;
    double want;  // E
  };
  // The area of an equilateral triangle with edge 1, so an edge L covers this times L squared.
  const double equilateral = std::sqrt(3.0) / 4.0;
  // Solves area / (equilateral x L x L) = 2 for L, so passing this length has to give back an
  // expected count of 2.
  const float two_faces_length = static_cast<float>(std::sqrt(static_cast<double>(area) / (equilateral * 2.0)));
  const Case cases[] = {
      {"default: the input's own count", 0, 4000000, 0.0f, input_triangles},
      {"target", 700, 4000000, 0.0f, 700.0},
      {"target above the limit", 5000, 1000, 0.0f, 1000.0},
      {"length below the limit's", 0, 1000, 1e-4f, 1000.0},
      {"length given", 0, 4000000, two_faces_length, 2.0},
  };
  for (const Case& c : cases) {
    RemeshOptions o;
    RemeshOptions_init(o);
    o.target_face_count = c.target;
    o.face_limit = c.limit;
    o.target_edge_length = c.length;
    RemeshBuildReport report;
    Geometry out = Remesh_run(sphere.g, &o, &report);
    // Only the report is checked in this test, so the mesh is freed at once.
    Geometry_free(&out);
    EXPECT_NEAR(report.area, static_cast<double>(area), 1e-5 * static_cast<double>(area)) << c.name;
    EXPECT_NEAR(report.expected_faces, c.want, 1e-4 * c.want) << c.name;
    // Built from the reported count and not from c.want, so this line checks h0 against the count
    // the driver really used.
    const double length = std::sqrt(static_cast<double>(area) / (equilateral * report.expected_faces));
    EXPECT_NEAR(report.h0, 1.07 * length, 1e-5 * length) << c.name;
  }
}

// ------------------------------------------------------------ bad input

void Set_points(Geometry* g, std::vector<Vec3> points, test::FaceList faces) { test::Mesh_set(g, points, faces); }

// Each row breaks one thing, from index and offset errors to meshes that are well formed but have
// no area. The driver has to answer with no points and no faces.
TEST(RemeshDriver, BadInputGivesAnEmptyMesh) {
  const std::vector<Vec3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas cannot capture; the square's points are passed in
    // for that reason.
    void (*make)(Geometry*, const std::vector<Vec3>&);
  };
  const Case cases[] = {
      {"two points", [](Geometry* g, const std::vector<Vec3>&) { Set_points(g, {{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}); }},
      {"no faces", [](Geometry* g, const std::vector<Vec3>& s) { Set_points(g, s, {}); }},
      {"NaN point",
       [](Geometry* g, const std::vector<Vec3>& s) {
         std::vector<Vec3> p = s;
         // One bad coordinate in one point is enough; the other three points and the face stay
         // valid.
         p[2].y = kNaN;
         Set_points(g, p, {{0, 1, 2, 3}});
       }},
      {"corner out of range", [](Geometry* g, const std::vector<Vec3>& s) { Set_points(g, s, {{0, 1, 4}}); }},
      {"negative corner",
       [](Geometry* g, const std::vector<Vec3>& s) {
         // A valid mesh is made first and then damaged in place, because the face lists passed to
         // Mesh_set hold unsigned indices and cannot carry a -1.
         Set_points(g, s, {{0, 1, 2}});
         g->corner_points.data[1] = -1;
       }},
      {"first offset not 0",
       [](Geometry* g, const std::vector<Vec3>& s) {
         Set_points(g, s, {{0, 1, 2}, {0, 2, 3}});
         // The offsets were 0, 3, 6; starting at 1 would leave the first corner outside all faces.
         g->face_offsets.data[0] = 1;
       }},
      {"falling offset",
       [](Geometry* g, const std::vector<Vec3>& s) {
         Set_points(g, s, {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}});
         // Turns the offsets 0, 3, 6, 9 into 0, 7, 6, 9, so the second face would end before it
         // starts although the first and last entries are right.
         g->face_offsets.data[1] = 7;
       }},
      {"last offset short",
       [](Geometry* g, const std::vector<Vec3>& s) {
         Set_points(g, s, {{0, 1, 2}, {0, 2, 3}});
         // The offsets end at 5 while there are 6 corners, so the last entry no longer matches the
         // corner array.
         g->face_offsets.data[2] = 5;
       }},
      {"collinear points",
       [](Geometry* g, const std::vector<Vec3>&) {
         // The points are distinct and the indices in range, so only the zero area of both
         // triangles makes this input unusable.
         Set_points(g, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {{0, 1, 2}, {1, 2, 3}});
       }},
      {"only degenerate triangles", [](Geometry* g, const std::vector<Vec3>& s) { Set_points(g, s, {{0, 1, 1}}); }},
      {"lines only", [](Geometry* g, const std::vector<Vec3>& s) { Set_points(g, s, {{0, 1}, {2, 3}}); }},
  };
  for (const Case& c : cases) {
    Mesh in;
    c.make(in.get(), square);
    Mesh out;
    Take(&out, Remesh_run(in.g));
    EXPECT_EQ(Geometry_point_count(out.get()), 0u) << c.name;
    EXPECT_EQ(Geometry_face_count(out.get()), 0u) << c.name;
  }
}

TEST(RemeshDriver, SetCancelFlagGivesAnEmptyMesh) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 4, 4, true);
  // Already set before the run starts, so the result does not depend on when a worker looks at it.
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* before = Parallel_set_cancel_flag(&flag);
  Mesh out;
  Take(&out, Remesh_run(grid.g));
  // The flag lives on this test's stack. Putting the earlier pointer back keeps later tests from
  // reading it after it is gone.
  Parallel_set_cancel_flag(before);
  EXPECT_EQ(Geometry_point_count(out.get()), 0u);
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
}

// Runs the same remesh again and again, refusing allocation 1, then 2, and so on, until a run
// finishes before its nth allocation. A refusal may end in an empty mesh or in the same shape as
// the full run, but not in something between.
TEST(RemeshDriver, RefusedAllocationsGiveAnEmptyMeshOrTheWholeResult) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 4, 3, false);
  Dress_per_point(grid.get());
  RemeshOptions o;
  RemeshOptions_init(o);
  o.weld = 1;
  o.weld_distance = 1e-4f;
  Mesh full;
  Take(&full, Remesh_run(grid.g, &o));
  // 4 x 3 quads give 24 triangles. A broken reference run stops the test here, before the loop
  // compares against it.
  ASSERT_EQ(Geometry_face_count(full.get()), 24u);
  const test::MeshState whole = MeshState_of(full.get());
  uint32_t empty = 0;
  for (uint64_t n = 1;; ++n) {
    // Declared outside the refusing block, so the result can be examined, and its state copied,
    // with allocations working again.
    Mesh out;
    bool refused = false;
    {
      test::HeapFailScope refuse(n);
      Take(&out, Remesh_run(grid.g, &o));
      refused = refuse.refused();
    }
    // The only way out of the loop: n has passed the number of allocations a run makes, so nothing
    // was refused.
    if (!refused) break;
    if (Geometry_point_count(out.get()) == 0) {
      EXPECT_EQ(Geometry_face_count(out.get()), 0u) << "allocation " << n;
      ++empty;
      continue;
    }
    // A transfer that ran short is ignored: the shape stays whole.
    const test::MeshState got = MeshState_of(out.get());
    // Only the three arrays of the shape are compared. Normals and channels are left out, since
    // they may be missing when a transfer ran short.
    EXPECT_EQ(got.positions, whole.positions) << "allocation " << n;
    EXPECT_EQ(got.corner_points, whole.corner_points) << "allocation " << n;
    EXPECT_EQ(got.face_offsets, whole.face_offsets) << "allocation " << n;
  }
  // Keeps the test from passing without effect, for example if refusals no longer reached the
  // build.
  EXPECT_GT(empty, 10u);
}

// ------------------------------------------------------------ diagnostics

uint32_t Cycle_lines(const Geometry& in, int32_t iterations, float adaptivity) {
  RemeshOptions o;
  RemeshOptions_init(o);
  o.iterations = iterations;
  o.adaptivity = adaptivity;
  EnvScope profile("BRIM_REMESH_PROFILE", "");
  const std::string err = test::Stderr_of([&] {
    Geometry out = Remesh_run(in, &o);
    Geometry_free(&out);
  });
  return test::Count_lines_starting(err, "  cycle ");
}

// The lines follow iterations + 2, plus 1 with adaptivity above 0, and the 40 is cut to 32: 32 + 2
// = 34 and 32 + 2 + 1 = 35.
TEST(RemeshDiagnostics, OneCycleLinePerCycle) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 4, 4, true);
  EXPECT_EQ(Cycle_lines(grid.g, 1, 0.0f), 3u);
  EXPECT_EQ(Cycle_lines(grid.g, 40, 0.0f), 34u);
  EXPECT_EQ(Cycle_lines(grid.g, 2, 0.0f), 4u);
  EXPECT_EQ(Cycle_lines(grid.g, 1, 0.5f), 4u);
  EXPECT_EQ(Cycle_lines(grid.g, 40, 1.0f), 35u);
}

TEST(RemeshDiagnostics, ClosedCubeBuildLine) {
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  EnvScope profile("BRIM_REMESH_PROFILE", "1");
  const std::string err = test::Stderr_of([&] {
    Geometry out = Remesh_run(cube.g);
    Geometry_free(&out);
  });
  // A triangulated cube has 18 edges, so 8 - 18 + 12 = 2. The blank at the end of the pattern
  // keeps euler=2 from matching a longer number such as 20.
  EXPECT_NE(err.find("remesh core build: V=8 F=12 boundary=0 euler=2 "), std::string::npos) << err;
  EXPECT_EQ(test::Count_lines_starting(err, "remesh core build ms: weld="), 1u) << err;
  EXPECT_EQ(test::Count_lines_starting(err, "remesh core passes: split "), 1u) << err;
  EXPECT_NE(err.find(" corners=8 chains=12\n"), std::string::npos) << err;
  // The default options have 2 iterations and no adaptivity, hence 2 + 2 = 4 cycles.
  EXPECT_EQ(test::Count_lines_starting(err, "remesh core: 4 cycles, faces "), 1u) << err;
  EXPECT_EQ(test::Count_lines_starting(err, "remesh core ms: build="), 1u) << err;
  // The column padding is part of the patterns, so a change to the spacing of the printed table
  // has to be made here too.
  for (const char* kind : {"  split    cand ", "  collapse cand ", "  flip     cand ", "  shorten  cand "})
    EXPECT_EQ(test::Count_lines_starting(err, kind), 1u) << kind;
}

TEST(RemeshDiagnostics, OpenGridBuildLineCountsItsBoundary) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 3, 2, true);
  EnvScope profile("BRIM_REMESH_PROFILE", "1");
  const std::string err = test::Stderr_of([&] {
    Geometry out = Remesh_run(grid.g);
    Geometry_free(&out);
  });
  // 12 points, 12 triangles, 10 boundary edges: 12 + 12 - (36 + 10) / 2 = 1.
  EXPECT_NE(err.find("remesh core build: V=12 F=12 boundary=10 euler=1 "), std::string::npos) << err;
}

// The default run has to be silent. This holds only if the profile switch is not set in the
// environment the tests are started from.
TEST(RemeshDiagnostics, NothingWithoutSwitches) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 3, 2, true);
  const std::string err = test::Stderr_of([&] {
    Geometry out = Remesh_run(grid.g);
    Geometry_free(&out);
  });
  EXPECT_EQ(err, "");
}

TEST(RemeshDiagnostics, ValidatorIsSilentOnALargeCleanRun) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 224, 224, false);  // 100,352 triangles
  EnvScope validate("BRIM_REMESH_VALIDATE", "");
  Mesh out;
  // out is declared outside the lambda, so the mesh is still there for the face count after the
  // capture ends.
  const std::string err = test::Stderr_of([&] { Take(&out, Remesh_run(grid.g)); });
  EXPECT_EQ(err, "");
  // With no target the driver aims at the input's own triangle count, 224 x 224 x 2; the result
  // may be off by a tenth.
  EXPECT_NEAR(static_cast<double>(Geometry_face_count(out.get())), 100352.0, 0.1 * 100352.0);
}

// This process's dump files go when its tests have run.
const std::string kScratchPrefix = "remesh_entry_" + std::to_string(Os_process_id()) + "_";
::testing::Environment* const kScratchCleanup = test::RemoveScratchAtExit(testing::TempDir(), kScratchPrefix);

TEST(RemeshDiagnostics, ChainDumpIsWrittenOnEveryCallAndABadPathSkipped) {
  // The folder name starts with the scratch prefix, so the cleanup registered above finds it.
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / (kScratchPrefix + "dump");
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "chains.obj").string();
  // If the dump were appended to the old file, or not written at all, this line would remain and
  // fail the check below, which accepts only v and l lines.
  std::ofstream(path) << "stale\n";
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  {
    EnvScope dump("BRIM_REMESH_DUMP_CHAINS", path.c_str());
    Mesh out;
    Take(&out, Remesh_run(cube.g));
    EXPECT_GT(Geometry_face_count(out.get()), 0u);
  }
  // Every cube edge is one chain of consecutive points.
  std::ifstream text(path);
  std::string line;
  uint32_t points = 0, lines = 0, next = 1;
  while (std::getline(text, line)) {
    if (line.rfind("v ", 0) == 0) {
      ++points;
      continue;
    }
    ASSERT_EQ(line.rfind("l", 0), 0u) << line;
    ++lines;
    std::istringstream ids(line.substr(1));
    uint32_t id = 0, n = 0;
    while (ids >> id) {
      // The ids run on from one chain to the next without a gap or a repeat, so each chain writes
      // its own points. A cube corner where three chains meet therefore appears three times.
      EXPECT_EQ(id, next++) << line;
      ++n;
    }
    EXPECT_GE(n, 2u) << line;
  }
  EXPECT_EQ(lines, 12u);
  // next is one past the last id used, so the chains refer to exactly the points written.
  EXPECT_EQ(next - 1, points);
  // The folder named missing is not created, so the file cannot be opened. The temporary string
  // dies at the end of this statement, which is fine because setenv has copied it.
  EnvScope bad("BRIM_REMESH_DUMP_CHAINS", (folder / "missing" / "chains.obj").string().c_str());
  Mesh out;
  Take(&out, Remesh_run(cube.g));
  EXPECT_GT(Geometry_face_count(out.get()), 0u) << "an unopenable path is skipped";
}

// ------------------------------------------------------------ workers

// A seamed surface: a grid bent into half a tube, large enough to run the
// parallel paths.
// With holes: every seventh quad and every cell of a checkerboard patch is
// dropped, which leaves pinched points where two holes touch at a corner.
void Bent_grid(Geometry* g, uint32_t nx, uint32_t ny) {
  // Supplies the faces and the flat layout. Its points run from 0 to nx in x, which the bend below
  // turns into an angle from 0 to pi on a radius of 30; y stays the length of the tube.
  test::Mesh_grid(g, nx, ny, false);
  std::vector<Vec3> points;
  for (uint64_t i = 0; i < Geometry_point_count(g); ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    const float a = p.x / static_cast<float>(nx) * 3.14159265f;
    points.push_back(Vec3{30.0f * std::cos(a), p.y, 30.0f * std::sin(a)});
  }
  test::FaceList kept;
  const test::FaceList faces = test::Mesh_faces(g);
  for (size_t f = 0; f < faces.size(); ++f) {
    // Faces are stored row by row, so the remainder gives the column and the quotient the row.
    const uint32_t i = static_cast<uint32_t>(f % nx), j = static_cast<uint32_t>(f / nx);
    const bool checker = i < 12 && j < 12 && (i + j) % 2 == 0;
    // Drops quads 3, 10, 17 and so on, plus the 72 cells of the 12 x 12 patch whose i + j is even.
    // Those cells touch only at corners, and that makes the pinched points.
    if (f % 7 != 3 && !checker) kept.push_back(faces[f]);
  }
  test::Mesh_set(g, points, kept);
  // Comes after Mesh_set so that the channels are worked out from the bent positions.
  Dress_per_point(g);
}

// Of 5,400 quads at most 771 + 72 are dropped, which leaves at least 9,114 triangles, enough for
// the parallel passes. The serial run has to take the same path and give the same bytes.
TEST(RemeshWorkerCount, GridAndBytesMatchSerialAndPooled) {
  Mesh in;
  Bent_grid(in.get(), 90, 60);
  RemeshBuildReport pooled_report;
  Mesh pooled;
  Take(&pooled, Remesh_run(in.g, nullptr, &pooled_report));
  // Returns the earlier setting, which is put back after the run so that later tests use the pool
  // again.
  const int32_t was = Parallel_set_serial(1);
  RemeshBuildReport serial_report;
  Mesh serial;
  Take(&serial, Remesh_run(in.g, nullptr, &serial_report));
  Parallel_set_serial(was);

  EXPECT_EQ(pooled_report.partition_slots, 256u);
  EXPECT_EQ(serial_report.partition_slots, 256u);
  EXPECT_EQ(pooled_report.parallel, 1u) << "over 9,000 live faces";
  EXPECT_EQ(serial_report.parallel, 1u) << "decided by the face count alone";
  EXPECT_EQ(pooled_report.cell_size, serial_report.cell_size);
  const double area = pooled_report.area;
  // The partition's cell is the larger of 24 edge lengths and the square root of area / 768,
  // worked out here from the reported values.
  const double want_cell = std::max(24.0 * pooled_report.h0, std::sqrt(area / 768.0));
  EXPECT_NEAR(pooled_report.cell_size, want_cell, 1e-5 * want_cell);
  EXPECT_EQ(pooled_report.area, serial_report.area);
  EXPECT_GT(Geometry_face_count(pooled.get()), 0u);
  const test::MeshState a = MeshState_of(pooled.get()), b = MeshState_of(serial.get());
  EXPECT_TRUE(a == b) << test::MeshState_difference(a, b);
}

// At least 51,357 of the 60,000 quads remain, which is 308,142 corners and past the threshold.
TEST(RemeshWorkerCount, LargeBuildMatchesSerialAndPooled) {
  // Past 262,144 corners the corner tables fill on the pool and sort.
  Mesh in;
  Bent_grid(in.get(), 300, 200);
  Mesh pooled;
  Take(&pooled, Remesh_build_and_output(in.g, nullptr));
  const int32_t was = Parallel_set_serial(1);
  Mesh serial;
  Take(&serial, Remesh_build_and_output(in.g, nullptr));
  Parallel_set_serial(was);
  // Guards the premise: if the shape shrank below the threshold, the comparison would no longer
  // cover the large path.
  ASSERT_GT(serial->corner_points.count, 262144u);
  EXPECT_GT(Geometry_point_count(serial.get()), Geometry_point_count(in.get())) << "pinched points split";
  const test::MeshState a = MeshState_of(pooled.get()), b = MeshState_of(serial.get());
  EXPECT_TRUE(a == b) << test::MeshState_difference(a, b);
  // The whole remesh, real passes included, on the pool and serially.
  Mesh whole;
  Take(&whole, Remesh_run(in.g));
  const int32_t before = Parallel_set_serial(1);
  Mesh whole_serial;
  Take(&whole_serial, Remesh_run(in.g));
  Parallel_set_serial(before);
  const test::MeshState c = MeshState_of(whole.get()), d = MeshState_of(whole_serial.get());
  EXPECT_TRUE(c == d) << test::MeshState_difference(c, d);
}

// 200 triangles stay below the size at which the passes go parallel, while the partition still has
// its 256 slots.
TEST(RemeshWorkerCount, SmallMeshesRunSerialPasses) {
  Mesh grid;
  test::Mesh_grid(grid.get(), 10, 10, true);
  RemeshBuildReport report;
  Geometry out = Remesh_run(grid.g, nullptr, &report);
  Geometry_free(&out);
  EXPECT_EQ(report.parallel, 0u);
  EXPECT_EQ(report.partition_slots, 256u);
}

// ------------------------------------------------------------ exports

TEST(RemeshExport, NullHandleGivesNull) {
  EXPECT_EQ(Vevuvez_Geometry_remesh_isotropic(nullptr, 10.0f, 0, 2, 30.0f, 0, 0.0f, 0), nullptr);
  EXPECT_EQ(Vevuvez_Geometry_remesh_poisson(nullptr, nullptr), nullptr);
}

// Inside this namespace plain Geometry is the mesh and ::Geometry the handle type of the exports,
// hence the cast. The pointer leads into the handle, so it is good only as long as the handle is.
const Geometry* Mesh_of(::Geometry* h) { return &reinterpret_cast<GeometryHandle*>(h)->geometry; }

// Runs each export and the core with the settings that its entry builds from the same arguments,
// and expects equal meshes. An argument passed on in the wrong place would show as a difference.
TEST(RemeshExport, ExportsEqualTheCoreWithTheirSettings) {
  Mesh cube;
  test::Mesh_unit_cube(cube.get());
  ::Geometry* in = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(cube.get()));
  ASSERT_NE(in, nullptr);
  RemeshOptions o;
  Remesh_isotropic_options(&o, 20.0f, 0, 3, 45.0f, 0, 0.0f, 0);
  Mesh want;
  Take(&want, Remesh_isotropic_core(*Mesh_of(in), &o));
  ::Geometry* got = Vevuvez_Geometry_remesh_isotropic(in, 20.0f, 0, 3, 45.0f, 0, 0.0f, 0);
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(MeshState_of(Mesh_of(got)) == MeshState_of(want.get()));
  // Resolution 20 asks for 20 x 20 = 400 faces; the result may miss that by a quarter.
  EXPECT_NEAR(static_cast<double>(Geometry_face_count(Mesh_of(got))), 400.0, 100.0) << "resolution 20";
  Duvezaz_uravovu_didoradu(got);

  // A null record on both sides, so this compares the defaults of the adaptive entry as well.
  Remesh_poisson_options(&o, nullptr);
  Mesh want_poisson;
  Take(&want_poisson, Remesh_isotropic_core(*Mesh_of(in), &o));
  ::Geometry* poisson = Vevuvez_Geometry_remesh_poisson(in, nullptr);
  ASSERT_NE(poisson, nullptr);
  EXPECT_TRUE(MeshState_of(Mesh_of(poisson)) == MeshState_of(want_poisson.get()));
  Duvezaz_uravovu_didoradu(poisson);
  Duvezaz_uravovu_didoradu(in);
}

TEST(RemeshExport, FailedRemeshGivesAHandleToAnEmptyMesh) {
  Mesh line;
  // Three points on one line: the indices are valid but the triangle has no area, so the remesh
  // has nothing to work on.
  test::Mesh_set(line.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  ::Geometry* in = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(line.get()));
  ASSERT_NE(in, nullptr);
  for (::Geometry* out : {Vevuvez_Geometry_remesh_isotropic(in, 10.0f, 0, 2, 30.0f, 1, 0.1f, 0),
                          Vevuvez_Geometry_remesh_poisson(in, nullptr)}) {
    // Callers tell a failed remesh by its empty mesh, not by a null pointer.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Geometry_point_count(Mesh_of(out)), 0u);
    EXPECT_EQ(Geometry_face_count(Mesh_of(out)), 0u);
    Duvezaz_uravovu_didoradu(out);
  }
  Duvezaz_uravovu_didoradu(in);
}

}  // namespace
}  // namespace brim
