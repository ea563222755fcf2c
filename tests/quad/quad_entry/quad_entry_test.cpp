// The quad remeshing export, its option mapping and the driver's statuses,
// with test builders in place of the quad builder and the field-aligned
// remesher; the environment readers under a comma locale.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "quad/quad_entry/quad_entry.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;

// What the last test builder call saw.
struct Seen {
  // BuilderScope sets this back to 0, so within one scope it tells whether the driver got as far
  // as the builder at all; the cancel test relies on it staying 0.
  int calls = 0;
  float scale = 0, curvature = 0, crease = 0;
  uint32_t face_limit = 0;
  int32_t orient = 0, boundary_is_feature = 0;
};
// Written by GridBuilder alone among the test builders. A second run in the same scope overwrites
// the recorded arguments, while the call count goes on.
Seen g_seen;

// A 10 x 10 grid of quads over 0.5 .. 9.25 on z = 0 (exact floats).
uint32_t GridBuilder(const QuadRemeshRunInput* in, QuadBuilderOutput* out) {
  // Clearing the whole record first leaves null and zero in whatever is not filled in below.
  std::memset(out, 0, sizeof(*out));
  ++g_seen.calls;
  g_seen.scale = in->scale;
  g_seen.curvature = in->curvature_weight;
  g_seen.crease = in->crease_angle;
  g_seen.face_limit = in->face_limit;
  g_seen.orient = in->orient_iterations;
  g_seen.boundary_is_feature = in->boundary_is_feature;
  const uint32_t n = 11 * 11, q = 100;
  // Nothing here frees these buffers: they go to the caller with the output record. A point takes
  // 12 bytes (three floats) and a quad 16 (four 32-bit indices); normals, tangents and kinds stay
  // zero.
  out->positions = static_cast<float*>(std::malloc(12 * n));
  out->normals = static_cast<float*>(std::calloc(n, 12));
  out->tangents = static_cast<float*>(std::calloc(n, 12));
  out->kinds = static_cast<uint8_t*>(std::calloc(n, 1));
  out->quads = static_cast<uint32_t*>(std::malloc(16 * q));
  for (uint32_t j = 0; j < 11; ++j) {
    for (uint32_t i = 0; i < 11; ++i) {
      float* p = out->positions + 3 * (j * 11 + i);
      // 0.5 and 0.875 are sums of powers of two, so each coordinate is exact: i = 3 gives 3.125, i
      // = 10 gives 9.25. The fixed hash further down needs such repeatable bits, and the points
      // stay inside the 0..10 input plane, clear of its border.
      p[0] = 0.5f + 0.875f * static_cast<float>(i);
      p[1] = 0.5f + 0.875f * static_cast<float>(j);
      p[2] = 0.0f;
    }
  }
  for (uint32_t j = 0; j < 10; ++j) {
    for (uint32_t i = 0; i < 10; ++i) {
      const uint32_t a = j * 11 + i;
      uint32_t* c = out->quads + 4 * (j * 10 + i);
      // A row holds 11 points, so a + 11 is the point one row up. The first quad is 0, 1, 12, 11,
      // counter-clockwise seen from +z.
      c[0] = a;
      c[1] = a + 1;
      c[2] = a + 12;
      c[3] = a + 11;
    }
  }
  out->vertex_count = n;
  out->quad_count = q;
  return kQuadOk;
}

uint32_t ThrowsBadAlloc(const QuadRemeshRunInput*, QuadBuilderOutput*) { throw std::bad_alloc(); }
uint32_t ThrowsOther(const QuadRemeshRunInput*, QuadBuilderOutput*) { throw std::runtime_error("boom"); }
// Hands back an emptied output with a failure code, which the driver is expected to pass on
// unchanged.
uint32_t ReturnsNine(const QuadRemeshRunInput*, QuadBuilderOutput* out) {
  std::memset(out, 0, sizeof(*out));
  return kQuadOverLimit;
}

// One quad whose last index is out of range, for the field-aligned path.
std::atomic<int> g_field_calls{0};
uint32_t BadIndexField(const float*, uint32_t, const uint32_t*, const int32_t*, uint32_t, float, float, int32_t,
                       uint32_t, uint32_t, int32_t, uint32_t, QuadFieldOutput* out) {
  std::memset(out, 0, sizeof(*out));
  ++g_field_calls;
  out->positions = static_cast<float*>(std::calloc(4, 12));
  out->quads = static_cast<uint32_t*>(std::malloc(16));
  out->crease_flags = static_cast<uint8_t*>(std::calloc(4, 1));
  // With four vertices the valid indices are 0 to 3, so 4 is the first one past the end. The
  // function still returns kQuadOk, which leaves it to the driver's own check of the output to
  // refuse the quad.
  const uint32_t q[4] = {0, 1, 2, 4};
  std::memcpy(out->quads, q, 16);
  out->vertex_count = 4;
  out->quad_count = 1;
  return kQuadOk;
}

// Installs a builder for one test and puts the stand-in back.
struct BuilderScope {
  explicit BuilderScope(QuadBuilderRunFn fn) {
    QuadRemesh_set_builder(fn);
    g_seen = Seen{};
  }
  // Installs null, not the builder that was there before. A scope nested in another therefore ends
  // the outer one's effect too, and a run after it no longer reaches the outer builder.
  ~BuilderScope() { QuadRemesh_set_builder(nullptr); }
};

struct EnvScope {
  const char* name;
  // Keeps the name pointer without copying it, so the string has to outlive the scope; literals
  // do. The final 1 makes setenv replace a value that is already there.
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  // Removes the variable instead of restoring an earlier value, so one set outside the test run is
  // gone afterwards.
  ~EnvScope() { unsetenv(name); }
};

// The plane 0..10 x 0..10 on z = 0 as 10 x 10 quads, with the planar UV
// mapping (x / 10, y / 10) and colours (x / 10, y / 10, 0.5) per point.
void PlanarPlane(Geometry* g) {
  test::Mesh_grid(g, 10, 10, false);
  const uint64_t n = Geometry_point_count(g);
  // A failed ASSERT returns from this helper only; the calling test carries on with the plane as
  // far as it got.
  ASSERT_TRUE(VectorArray_resize(&g->uvs, n));
  ASSERT_TRUE(VectorArray_resize(&g->colors, n));
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    // The mapping is linear in the position, so interpolating it anywhere on the plane gives the
    // same formula back. That lets a test check a remeshed point that is no input point: x = 3.125
    // must carry u = 0.3125.
    VectorArray_set(&g->uvs, i, Vec3{p.x / 10.0f, p.y / 10.0f, 0.0f});
    VectorArray_set(&g->colors, i, Vec3{p.x / 10.0f, p.y / 10.0f, 0.5f});
  }
  g->has_uvs = 1;
  g->has_colors = 1;
}

// Runs the driver once and returns its status. On failure it also demands an empty mesh, which
// means the driver has to leave a readable result record whatever went wrong. The status is copied
// out before the record is freed, and the freeing happens on success and failure alike.
uint32_t RunStatus(const Geometry* g, const QuadRemeshOptions& o) {
  QuadRemeshResult r;
  QuadRemesh_run(&r, g, &o);
  const uint32_t s = r.status;
  if (s != kQuadOk) {
    EXPECT_EQ(Geometry_point_count(&r.mesh), 0u);
    EXPECT_EQ(Geometry_face_count(&r.mesh), 0u);
  }
  QuadRemesh_free_result(&r);
  return s;
}

QuadRemeshOptions Defaults() {
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  return o;
}

TEST(QuadOptions, CallerRecordMapsOntoTheDriversOptions) {
  const QuadRemeshOptions d = QuadRemesh_map_api_options(nullptr);
  EXPECT_EQ(d.target_faces, 0u);
  EXPECT_EQ(d.crease_angle, 30.0f);
  EXPECT_EQ(d.orient_iterations, 6u);
  EXPECT_EQ(d.smooth_iterations, 3u);
  EXPECT_EQ(d.max_faces, 4000000u);
  // 2,147,483,648 bytes, that is 2 GiB.
  EXPECT_EQ(d.memory_budget, 1ull << 31);
  EXPECT_EQ(d.detect_features, 1u);
  EXPECT_EQ(d.free_boundary, 0u);
  EXPECT_EQ(d.transfer_attributes, 1u);
  EXPECT_EQ(d.subdivision_levels, 0u);

  struct Case {
    QuadRemeshApiOptions api;
    float edge_length;
    // What the mapping must give. The boundary flag is turned round: the caller's 7 and -1 mean
    // keep, so free_boundary is 0, while 0 gives 1. A face limit of 0 becomes 4,000,000, one of 1
    // or 999 is raised to 1000, and 1001 stays. An orient count of 0 becomes 1, but 40 passes
    // through here and is capped later by the driver.
    uint32_t detect, free_boundary, orient, max_faces;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{0, 0, 30, 0, 0, 0, 0, 0}, 0.0f, 0, 1, 1, 4000000},  // zeroed: orient 1, the default limit
      {{0, -1.0f, 30, 7, 7, 5, 3, 1}, 0.0f, 1, 0, 5, 1000},
      {{0, nan, 30, 1, 0, 40, 3, 999}, 0.0f, 1, 1, 40, 1000},
      {{0, 0.25f, 30, 0, 1, 6, 3, 1000}, 0.25f, 0, 0, 6, 1000},
      {{0, 2.0f, 30, -3, -1, 6, 3, 1001}, 2.0f, 1, 0, 6, 1001},
  };
  for (const Case& c : cases) {
    const QuadRemeshOptions o = QuadRemesh_map_api_options(&c.api);
    // Negative and NaN lengths are expected to arrive as 0, so this exact comparison never has a
    // NaN on either side.
    EXPECT_EQ(o.edge_length, c.edge_length);
    EXPECT_EQ(o.detect_features, c.detect);
    EXPECT_EQ(o.free_boundary, c.free_boundary);
    EXPECT_EQ(o.orient_iterations, c.orient);
    EXPECT_EQ(o.max_faces, c.max_faces);
    EXPECT_EQ(o.position_iterations, 0u);
    EXPECT_EQ(o.subdivision_levels, 0u);
    EXPECT_EQ(o.memory_budget, 1ull << 31);
  }
}

// GridBuilder succeeds on each call with the same 100 quads, so a refusal in this table comes from
// the driver's own checks and not from the builder. Each row starts from fresh defaults and
// changes only what its name says.
TEST(QuadDriver, StatusTable) {
  BuilderScope scope(&GridBuilder);
  Mesh square, flat, plane;
  test::Mesh_grid(square.get(), 1, 1, false);  // area 1
  // Four points in one place span no area, so no spacing can be derived from a face count.
  test::Mesh_set(flat.get(), {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}, {0, 2, 3}});
  PlanarPlane(plane.get());
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    const Geometry* g;
    // A plain function pointer accepts only lambdas that capture nothing, so the rows spell out
    // their infinities and NaNs themselves.
    void (*edit)(QuadRemeshOptions*);
    uint32_t status;
  };
  const Case cases[] = {
      {"defaults", plane.get(), [](QuadRemeshOptions*) {}, kQuadOk},
      {"null input", nullptr, [](QuadRemeshOptions*) {}, kQuadInvalid},
      {"edge length -1", plane.get(), [](QuadRemeshOptions* o) { o->edge_length = -1; }, kQuadInvalid},
      {"edge length NaN", plane.get(),
       [](QuadRemeshOptions* o) { o->edge_length = std::numeric_limits<float>::quiet_NaN(); }, kQuadInvalid},
      {"crease 200", plane.get(), [](QuadRemeshOptions* o) { o->crease_angle = 200; }, kQuadInvalid},
      {"crease -1", plane.get(), [](QuadRemeshOptions* o) { o->crease_angle = -1; }, kQuadInvalid},
      {"crease inf", plane.get(),
       [](QuadRemeshOptions* o) { o->crease_angle = std::numeric_limits<float>::infinity(); }, kQuadInvalid},
      {"crease NaN", plane.get(),
       [](QuadRemeshOptions* o) { o->crease_angle = std::numeric_limits<float>::quiet_NaN(); }, kQuadInvalid},
      {"crease 180", plane.get(), [](QuadRemeshOptions* o) { o->crease_angle = 180; }, kQuadOk},
      {"crease 0", plane.get(), [](QuadRemeshOptions* o) { o->crease_angle = 0; }, kQuadOk},
      {"subdivision 4", plane.get(), [](QuadRemeshOptions* o) { o->subdivision_levels = 4; }, kQuadInvalid},
      {"free boundary 2", plane.get(), [](QuadRemeshOptions* o) { o->free_boundary = 2; }, kQuadInvalid},
      {"unit square over 1000", square.get(), [](QuadRemeshOptions* o) { o->max_faces = 1000; }, kQuadOverLimit},
      {"unit square at 5000", square.get(), [](QuadRemeshOptions* o) { o->max_faces = 5000; }, kQuadOk},
      {"all points equal", flat.get(), [](QuadRemeshOptions*) {}, kQuadInvalid},
      // 121 points x 128 + 400 corners x 96 = 54,288 bytes.
      {"input over the budget", plane.get(), [](QuadRemeshOptions* o) { o->memory_budget = 54287; }, kQuadOverLimit},
      // 5000 expected quads x 16 x 512 bytes come on top.
      {"estimate over the budget", plane.get(), [](QuadRemeshOptions* o) { o->memory_budget = 1000000; },
       kQuadOverLimit},
      {"result over the face limit", plane.get(),
       [](QuadRemeshOptions* o) {
         // The plane has area 100, so edge length 1 asks for about 100 quads, and the grid has
         // exactly 100: one more than the limit of 99.
         o->edge_length = 1.0f;
         o->max_faces = 99;
       },
       kQuadOverLimit},
  };
  (void)inf;
  (void)nan;
  for (const Case& c : cases) {
    QuadRemeshOptions o = Defaults();
    c.edit(&o);
    EXPECT_EQ(RunStatus(c.g, o), c.status) << c.what;
  }
}

TEST(QuadDriver, SpacingAndArgumentsReachTheBuilder) {
  BuilderScope scope(&GridBuilder);
  Mesh square;
  test::Mesh_grid(square.get(), 1, 1, false);
  QuadRemeshOptions o = Defaults();
  // Each subdivision level halves the edges, so two levels need a lattice four times as coarse.
  // For area 1 and the default 5000 quads the spacing is 0.01414, and the builder must see
  // 0.05657.
  o.subdivision_levels = 2;
  // Set on the driver's options directly, 0 reaches the builder as 0; only the mapping of the
  // caller's record turns it into 4,000,000.
  o.max_faces = 0;
  o.orient_iterations = 40;
  EXPECT_EQ(RunStatus(square.get(), o), kQuadOk);
  EXPECT_FLOAT_EQ(g_seen.scale, 4.0f * std::sqrt(1.0f / 5000.0f));
  EXPECT_EQ(g_seen.orient, 32);
  EXPECT_EQ(g_seen.face_limit, 0u);
  EXPECT_EQ(g_seen.curvature, 1.0f);
  EXPECT_EQ(g_seen.crease, 30.0f);
  EXPECT_EQ(g_seen.boundary_is_feature, 1);
  o = Defaults();
  o.detect_features = 0;
  o.free_boundary = 1;
  o.edge_length = 0.5f;
  EXPECT_EQ(RunStatus(square.get(), o), kQuadOk);
  EXPECT_EQ(g_seen.scale, 0.5f);
  // Feature detection switched off reaches the builder as a crease angle of -1, although the
  // options still hold the default 30.
  EXPECT_EQ(g_seen.crease, -1.0f);
  EXPECT_EQ(g_seen.boundary_is_feature, 0);
}

// RunStatus catches nothing, so an exception that got out of the driver would fail the test.
// Running out of memory keeps a code of its own; another exception counts as bad output.
TEST(QuadDriver, EscapingExceptionsAndBuilderStatusesBecomeCodes) {
  Mesh plane;
  PlanarPlane(plane.get());
  const QuadRemeshOptions o = Defaults();
  {
    BuilderScope scope(&ThrowsBadAlloc);
    EXPECT_EQ(RunStatus(plane.get(), o), kQuadNoMemory);
  }
  {
    BuilderScope scope(&ThrowsOther);
    EXPECT_EQ(RunStatus(plane.get(), o), kQuadBadOutput);
  }
  {
    BuilderScope scope(&ReturnsNine);
    EXPECT_EQ(RunStatus(plane.get(), o), kQuadOverLimit);
  }
}

TEST(QuadDriver, SetCancelFlagStopsTheRun) {
  BuilderScope scope(&GridBuilder);
  Mesh plane;
  PlanarPlane(plane.get());
  std::atomic<uint32_t> flag{1};
  // The flag is a local variable, so the earlier pointer has to be put back before the test
  // returns. The check in between is an EXPECT, which does not leave the function early and skip
  // that.
  const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&flag);
  EXPECT_EQ(RunStatus(plane.get(), Defaults()), kQuadCancelled);
  Parallel_set_cancel_flag(old);
  EXPECT_EQ(g_seen.calls, 0);
}

TEST(QuadDriver, LegacySwitchCountsWhenEmptyAndOutputIsChecked) {
  Mesh plane;
  PlanarPlane(plane.get());
  QuadRemesh_set_field_remesher(&BadIndexField);
  g_field_calls = 0;
  {
    EnvScope legacy("BRIM_QUAD_LEGACY", "");
    EXPECT_EQ(RunStatus(plane.get(), Defaults()), kQuadBadOutput);
  }
  EXPECT_EQ(g_field_calls.load(), 1);
  // BuilderScope does not cover the field remesher, so it is taken out by hand, and before the
  // second run, which must not reach BadIndexField again.
  QuadRemesh_set_field_remesher(nullptr);
  {
    EnvScope legacy("BRIM_QUAD_LEGACY", "0");
    EXPECT_EQ(RunStatus(plane.get(), Defaults()), kQuadOk);  // the field-aligned remesher itself
  }
  EXPECT_EQ(g_field_calls.load(), 1);
}

TEST(QuadDriver, GridBuilderResultCarriesNormalsUvsColoursAndAStableHash) {
  BuilderScope scope(&GridBuilder);
  // Smoothing only projects the grid (already on the plane) and finds
  // nothing to repair, so the grid's own hash stands.
  EnvScope jacobi("QB_JACOBI", "");
  EnvScope relax("QB_RELAX", "0");
  Mesh plane;
  PlanarPlane(plane.get());
  uint64_t hashes[2] = {};
  for (uint64_t& h : hashes) {
    QuadRemeshResult r;
    QuadRemesh_run(&r, plane.get(), nullptr);
    ASSERT_EQ(r.status, kQuadOk);
    const Geometry& m = r.mesh;
    ASSERT_EQ(Geometry_point_count(&m), 121u);
    ASSERT_EQ(Geometry_face_count(&m), 100u);
    EXPECT_EQ(r.stats.output_faces, 100u);
    // The 100 input quads, split into two triangles each.
    EXPECT_EQ(r.stats.work_triangles, 200u);
    EXPECT_EQ(r.stats.input_points, 121u);
    // Normals by angle on a flat plane: one unit normal across the plane.
    ASSERT_TRUE(m.has_normals);
    ASSERT_EQ(VectorArray_length(&m.normals), 121u);
    const float nz = VectorArray_get(&m.normals, 0).z;
    // Either facing passes here; the loop below then requires the other points to face the same
    // way as point 0.
    EXPECT_NEAR(std::fabs(nz), 1.0f, 1e-6f);
    for (uint64_t i = 0; i < 121; ++i) EXPECT_FLOAT_EQ(VectorArray_get(&m.normals, i).z, nz);
    // UVs land per corner: the mapping of the corner's point.
    ASSERT_TRUE(m.has_uvs);
    const uint64_t nuv = VectorArray_length(&m.uvs);
    // Both layouts are accepted: one value per point (121) or one per corner (100 quads of 4). The
    // index k then means a point or a corner, and a corner is led to its point through
    // corner_points.
    ASSERT_TRUE(nuv == 121u || nuv == 400u);
    for (uint64_t k = 0; k < nuv; ++k) {
      const uint32_t p = nuv == 400u ? static_cast<uint32_t>(m.corner_points.data[k]) : static_cast<uint32_t>(k);
      const Vec3 pos = VectorArray_get(&m.positions, p), uv = VectorArray_get(&m.uvs, k);
      EXPECT_NEAR(uv.x, pos.x / 10.0f, 1e-5f);
      EXPECT_NEAR(uv.y, pos.y / 10.0f, 1e-5f);
    }
    ASSERT_TRUE(m.has_colors);
    const uint64_t nc = VectorArray_length(&m.colors);
    ASSERT_TRUE(nc == 121u || nc == 400u);
    for (uint64_t k = 0; k < nc; ++k) {
      const uint32_t p = nc == 400u ? static_cast<uint32_t>(m.corner_points.data[k]) : static_cast<uint32_t>(k);
      const Vec3 pos = VectorArray_get(&m.positions, p), c = VectorArray_get(&m.colors, k);
      EXPECT_NEAR(c.x, pos.x / 10.0f, 1e-5f);
      EXPECT_NEAR(c.y, pos.y / 10.0f, 1e-5f);
      EXPECT_NEAR(c.z, 0.5f, 1e-6f);
    }
    h = r.stats.result_hash;
    // The hash in the statistics must be that of the mesh handed out, so it is computed again from
    // the mesh.
    EXPECT_EQ(h, QuadRemesh_result_hash(&m));
    QuadRemesh_free_result(&r);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  // tests/quad/oracle/fnv1a_grid.py
  EXPECT_EQ(hashes[0], 0xba814a93880706afull);
}

// ------------------------------------------------------------ the export

TEST(QuadExport, ZeroedRecordGivesAHandleAndEveryFailureNull) {
  BuilderScope scope(&GridBuilder);
  // The handles take these records over.
  Geometry plane, square;
  Geometry_init(&plane);
  Geometry_init(&square);
  PlanarPlane(&plane);
  test::Mesh_grid(&square, 1, 1, false);
  GeometryHandle* in = CApi_wrap_geometry(&plane);
  ASSERT_NE(in, nullptr);
  GeometryHandle* sq = CApi_wrap_geometry(&square);
  ASSERT_NE(sq, nullptr);
  ::Geometry* h = reinterpret_cast<::Geometry*>(in);
  ::Geometry* s = reinterpret_cast<::Geometry*>(sq);

  // Succeeds because 0 is a valid crease angle and an edge length of 0 leaves the spacing to the
  // face count.
  const ::QuadRemeshApiOptions zeroed{};
  ::Geometry* out = Vevuvez_Geometry_remesh_quads(h, &zeroed);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(g_seen.face_limit, 4000000u);
  EXPECT_EQ(g_seen.orient, 1);
  Duvezaz_uravovu_didoradu(out);
  // The unit square: 5000 quads expected, over the 1000 that 999 becomes.
  ::QuadRemeshApiOptions limited{};
  limited.crease_angle = 30.0f;
  limited.max_faces = 999;
  EXPECT_EQ(Vevuvez_Geometry_remesh_quads(s, &limited), nullptr);
  // The limit is inclusive: 5000 expected quads pass at 5000.
  limited.max_faces = 5000;
  out = Vevuvez_Geometry_remesh_quads(s, &limited);
  EXPECT_NE(out, nullptr);
  Duvezaz_uravovu_didoradu(out);
  // A zeroed record succeeds where the unit square would before as well.
  out = Vevuvez_Geometry_remesh_quads(s, &zeroed);
  EXPECT_NE(out, nullptr);
  Duvezaz_uravovu_didoradu(out);

  out = Vevuvez_Geometry_remesh_quads(h, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Geometry_face_count(&reinterpret_cast<GeometryHandle*>(out)->geometry), 100u);
  Duvezaz_uravovu_didoradu(out);

  // A crease angle out of range is refused, unlike a negative edge length, which the mapping turns
  // into 0 before the driver, which would refuse -1, can see it.
  const float bad[] = {200.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (float c : bad) {
    ::QuadRemeshApiOptions o{};
    o.crease_angle = c;
    EXPECT_EQ(Vevuvez_Geometry_remesh_quads(h, &o), nullptr) << c;
  }
  ::QuadRemeshApiOptions negative{};
  negative.edge_length = -1.0f;
  out = Vevuvez_Geometry_remesh_quads(h, &negative);
  EXPECT_NE(out, nullptr);
  Duvezaz_uravovu_didoradu(out);
  EXPECT_EQ(Vevuvez_Geometry_remesh_quads(nullptr, &zeroed), nullptr);
  {
    BuilderScope nine(&ReturnsNine);
    EXPECT_EQ(Vevuvez_Geometry_remesh_quads(h, nullptr), nullptr);
  }
  // The input is left as it was.
  EXPECT_EQ(Geometry_face_count(&in->geometry), 100u);
  Duvezaz_uravovu_didoradu(h);
  Duvezaz_uravovu_didoradu(s);
}

// ------------------------------------------------------------ switches

// Puts the first comma-decimal locale installed in place, or none.
struct CommaLocale {
  std::string old;
  bool active = false;
  CommaLocale() {
    // Copied into a string because a later setlocale call may overwrite the text this pointer
    // leads to.
    old = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "de_DE",
                             "German_Germany.1252", "French_France.1252"}) {
      // setlocale gives null for a locale that is not installed. The decimal point is checked as
      // well, since an accepted name alone does not prove a comma.
      if (std::setlocale(LC_NUMERIC, name) && std::localeconv()->decimal_point[0] == ',') {
        active = true;
        return;
      }
    }
    // A name may have been accepted without having a comma, so the earlier locale is put back
    // before giving up.
    std::setlocale(LC_NUMERIC, old.c_str());
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, old.c_str()); }
};

TEST(QuadSwitches, NumbersReadWithoutTheLocale) {
  struct Case {
    const char* text;
    double value;
  };
  // Covers leading spaces, a sign, an exponent and trailing text: "  -2.25e1x" reads up to the x
  // and gives -22.5. Text without a number gives 0, an overflow gives HUGE_VAL, and hexadecimal is
  // understood.
  const Case floats[] = {{"0.5", 0.5}, {"  -2.25e1x", -22.5}, {"abc", 0.0}, {"", 0.0}, {"+.5", 0.5}, {"1e999", HUGE_VAL},
                         {"0x10", 16.0}};
  {
    CommaLocale comma;
    // Runs with or without a comma locale; where none is installed, the table is still checked
    // under the current one.
    for (const Case& c : floats) {
      EnvScope e("QB_CURV", c.text);
      EXPECT_EQ(Os_env_atof("QB_CURV"), c.value) << c.text;
    }
    if (comma.active) {
      // The driver hands the builder what QB_CURV says, whatever the locale.
      BuilderScope scope(&GridBuilder);
      Mesh plane;
      PlanarPlane(plane.get());
      EnvScope e("QB_CURV", "0.5");
      EXPECT_EQ(RunStatus(plane.get(), Defaults()), kQuadOk);
      EXPECT_EQ(g_seen.curvature, 0.5f);
    }
  }
  // An unset variable reads as 0, the same as text that holds no number.
  EXPECT_EQ(Os_env_atof("QB_UNSET_FOR_TEST"), 0.0);
  struct IntCase {
    const char* text;
    int32_t value;
  };
  // Numbers beyond the 32-bit range stop at INT_MAX or INT_MIN instead of wrapping, and the two
  // limits themselves read exactly.
  const IntCase ints[] = {{"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"12abc", 12}, {" -7", -7},
                          {"abc", 0},           {"2147483647", INT_MAX},   {"-2147483648", INT_MIN}};
  for (const IntCase& c : ints) {
    EnvScope e("QB_RELAX", c.text);
    EXPECT_EQ(Os_env_atoi("QB_RELAX"), c.value) << c.text;
  }
}

TEST(QuadSwitches, CurvatureWeightUnderACommaLocale) {
  CommaLocale comma;
  // Reports a skip where no such locale exists; the test above leaves its comma part out silently.
  if (!comma.active) GTEST_SKIP() << "no comma-decimal locale installed";
  EnvScope e("QB_CURV", "0.5");
  EXPECT_EQ(Os_env_atof("QB_CURV"), 0.5);
  // Under a comma locale atof stops at the point and returns the 0 before it. This also shows that
  // the locale is really in force, without which the line above would prove little.
  EXPECT_EQ(std::atof("0.5"), 0.0);  // what the host's reader makes of it
}

}  // namespace
}  // namespace brim
