// The simplify export and its driver: the seamed cube at ratio 1, option
// clamps, the fallback to the repaired input, the corner-id limit, refused
// allocations and results independent of the workers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "meshops/repair/repair.h"
#include "remesh/decimate/decimate_fixtures.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/os/os.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

using test::Mesh;
using test::MeshState;
using test::MeshState_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

DecimateOptions Options(float ratio) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = ratio;
  return o;
}

// Runs the driver; the result is freed with the Mesh.
void Simplify(const Geometry* in, Mesh* out, float ratio) {
  const DecimateOptions o = Options(ratio);
  Geometry_free(out->get());
  Decimate_run(out->get(), in, &o);
}

Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// ------------------------------------------------------------ the seamed cube

TEST(SimplifyCube, SeamedCubeAtRatioOneStitchesToEightPointsWithCornerUvs) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Mesh out;
  Simplify(in.get(), &out, 1.0f);
  ASSERT_EQ(Geometry_point_count(out.get()), 8u);
  ASSERT_EQ(Geometry_face_count(out.get()), 12u);
  ASSERT_EQ(out->corner_points.count, 36u);
  EXPECT_TRUE(out->has_uvs);
  ASSERT_EQ(VectorArray_length(&out->uvs), 36u) << "stitched seams turn per-point UVs into per-corner ones";
  // Faces keep the order of the quads they come from, two triangles each:
  // every output corner is a corner of its quad with that position and UV.
  for (uint64_t f = 0; f < 12; ++f) {
    const uint64_t quad = f / 2;
    for (int k = 0; k < 3; ++k) {
      const uint64_t c = 3 * f + k;
      const Vec3 p = VectorArray_get(&out->positions, out->corner_points.data[c]);
      const Vec3 uv = VectorArray_get(&out->uvs, c);
      bool found = false;
      for (int q = 0; q < 4; ++q) {
        const uint32_t src = in->corner_points.data[4 * quad + q];
        const Vec3 sp = VectorArray_get(&in->positions, src), su = VectorArray_get(&in->uvs, src);
        found |= sp.x == p.x && sp.y == p.y && sp.z == p.z && su.x == uv.x && su.y == uv.y && su.z == uv.z;
      }
      EXPECT_TRUE(found) << "face " << f << " corner " << k;
    }
  }
}

// The two halves of an 8 x 8 grid over [-1, 1]^2, each with points of its own
// and its own linear UV map, so x = 0 is a texture seam.
Vec3 Half_uv(bool left, float x, float y) {
  return left ? Vec3{0.2f * (x + 1.0f), 0.5f * (y + 1.0f), 0.0f}
              : Vec3{0.6f + 0.4f * x, 0.1f + 0.25f * (y + 1.0f), 0.0f};
}

void Seamed_halves(Geometry* g) {
  std::vector<Vec3> points, uvs;
  test::FaceList faces;
  for (int half = 0; half < 2; ++half) {
    const uint32_t base = static_cast<uint32_t>(points.size());
    for (int y = 0; y <= 8; ++y)
      for (int x = 0; x <= 4; ++x) {
        const float px = static_cast<float>(x + 4 * half - 4) / 4.0f, py = static_cast<float>(y - 4) / 4.0f;
        points.push_back({px, py, 0.0f});
        uvs.push_back(Half_uv(half == 0, px, py));
      }
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t a = base + y * 5 + x, b = a + 1, c = a + 6, d = a + 5;
        faces.push_back({a, b, c});
        faces.push_back({a, c, d});
      }
  }
  test::Mesh_set(g, points, faces);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, uvs.size()));
  for (uint32_t i = 0; i < uvs.size(); ++i) VectorArray_set(&g->uvs, i, uvs[i]);
  g->has_uvs = 1;
}

// Flips and the planar rebuild move corners between triangle slots; each
// output corner must still carry the UV of the half its face lies in, which
// on a flat grid is that half's map at the corner's position.
TEST(SimplifySeam, EveryCornerUvIsItsHalfsMapAtTheCornersPoint) {
  Mesh in;
  Seamed_halves(in.get());
  Mesh out;
  Simplify(in.get(), &out, 0.9f);
  const uint64_t faces = Geometry_face_count(out.get());
  ASSERT_GT(faces, 0u);
  ASSERT_LT(faces, 128u);
  ASSERT_EQ(VectorArray_length(&out->uvs), 3 * faces);
  uint64_t wrong = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = VectorArray_get(&out->positions, out->corner_points.data[3 * f + k]);
    const float cx = (p[0].x + p[1].x + p[2].x) / 3.0f;
    ASSERT_NE(cx, 0.0f) << "face " << f << " lies on the seam";
    for (int k = 0; k < 3; ++k) {
      const Vec3 want = Half_uv(cx < 0.0f, p[k].x, p[k].y), got = VectorArray_get(&out->uvs, 3 * f + k);
      const bool ok = std::fabs(got.x - want.x) < 1e-4f && std::fabs(got.y - want.y) < 1e-4f &&
                      std::fabs(got.z - want.z) < 1e-4f;
      wrong += !ok;
      EXPECT_TRUE(ok) << "face " << f << " corner " << k << " at (" << p[k].x << ", " << p[k].y << ") has ("
                      << got.x << ", " << got.y << ") for (" << want.x << ", " << want.y << ")";
    }
  }
  EXPECT_EQ(wrong, 0u) << "of " << 3 * faces << " corners";
}

TEST(SimplifyCube, PointNormalsAreTheUnitSumOfEachPointsAreaVectors) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Mesh out;
  Simplify(in.get(), &out, 1.0f);
  ASSERT_TRUE(out->has_normals);
  const uint64_t n = Geometry_point_count(out.get());
  ASSERT_EQ(VectorArray_length(&out->normals), n);
  // Brute force over the output's own triangles.
  std::vector<double> sum(3 * n, 0.0);
  for (uint64_t f = 0; f < Geometry_face_count(out.get()); ++f) {
    const int32_t* c = out->corner_points.data + 3 * f;
    const Vec3 p0 = VectorArray_get(&out->positions, c[0]), p1 = VectorArray_get(&out->positions, c[1]),
               p2 = VectorArray_get(&out->positions, c[2]);
    const Vec3 a = Cross(Sub(p1, p0), Sub(p2, p0));
    for (int k = 0; k < 3; ++k) {
      sum[3 * c[k]] += a.x;
      sum[3 * c[k] + 1] += a.y;
      sum[3 * c[k] + 2] += a.z;
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    const double len = std::sqrt(sum[3 * i] * sum[3 * i] + sum[3 * i + 1] * sum[3 * i + 1] + sum[3 * i + 2] * sum[3 * i + 2]);
    const Vec3 nv = VectorArray_get(&out->normals, i);
    EXPECT_NEAR(nv.x, sum[3 * i] / len, 1e-6) << i;
    EXPECT_NEAR(nv.y, sum[3 * i + 1] / len, 1e-6) << i;
    EXPECT_NEAR(nv.z, sum[3 * i + 2] / len, 1e-6) << i;
    EXPECT_NEAR(std::sqrt(nv.x * nv.x + nv.y * nv.y + nv.z * nv.z), 1.0, 1e-6);
  }
}

TEST(SimplifyCube, SharpCubeEdgesComeBackOnBothCornersAndDiagonalsStayClear) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  ASSERT_TRUE(IntArray_fill(&in->corner_flags, in->corner_points.count, 1));
  Mesh out;
  Simplify(in.get(), &out, 1.0f);
  ASSERT_EQ(out->corner_flags.count, 36u);
  int flagged = 0;
  for (uint64_t c = 0; c < 36; ++c) {
    const uint64_t f = c / 3, k = c % 3;
    const Vec3 a = VectorArray_get(&out->positions, out->corner_points.data[c]);
    const Vec3 b = VectorArray_get(&out->positions, out->corner_points.data[3 * f + (k + 1) % 3]);
    // A cube edge changes one coordinate, a face diagonal two.
    const int changed = (a.x != b.x) + (a.y != b.y) + (a.z != b.z);
    EXPECT_EQ(out->corner_flags.data[c], changed == 1 ? 1 : 0) << "corner " << c;
    flagged += out->corner_flags.data[c];
  }
  EXPECT_EQ(flagged, 24) << "12 edges, both corners each";
}

TEST(SimplifyCube, NoFlagArrayWithoutASurvivingSharpEdge) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Mesh out;
  Simplify(in.get(), &out, 1.0f);
  EXPECT_EQ(out->corner_flags.count, 0u);
  // Flags on the inner diagonal of a quad only: the fan's diagonal is no
  // polygon edge, so nothing survives.
  Mesh quad;
  test::Mesh_set(quad.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  ASSERT_TRUE(IntArray_fill(&quad->corner_flags, 6, 0));
  quad->corner_flags.data[2] = 1;  // 2 -> 0 of the first triangle: a real edge of that face
  Simplify(quad.get(), &out, 1.0f);
  EXPECT_EQ(out->corner_flags.count, 6u);
  Mesh pent;
  test::Mesh_set(pent.get(), {{0, 0, 0}, {1, 0, 0}, {1.5f, 1, 0}, {0.5f, 1.5f, 0}, {-0.5f, 1, 0}}, {{0, 1, 2, 3, 4}});
  Simplify(pent.get(), &out, 1.0f);
  EXPECT_EQ(out->corner_flags.count, 0u);
}

// ------------------------------------------------------------ options

struct ClampRow {
  const char* name;
  DecimateOptions given;
  float ratio, tolerance, feature_angle, needle_quality;
};

TEST(SimplifyOptions, EveryOptionIsClampedAndNonFiniteValuesTakeTheDefault) {
  const ClampRow rows[] = {
      {"defaults", {0.5f, 1.0f, 45.0f, 0.18f, 1, 1, 1, nullptr}, 0.5f, 1.0f, 45.0f, 0.18f},
      {"nan", {kNaN, kNaN, kNaN, kNaN, 1, 1, 1, nullptr}, 0.5f, 1.0f, 45.0f, 0.18f},
      {"+inf", {kInf, kInf, kInf, kInf, 1, 1, 1, nullptr}, 0.5f, 1.0f, 45.0f, 0.18f},
      {"-inf", {-kInf, -kInf, -kInf, -kInf, 1, 1, 1, nullptr}, 0.5f, 1.0f, 45.0f, 0.18f},
      {"low", {-1.0f, -2.0f, 0.0f, 0.0f, 1, 1, 1, nullptr}, 0.0f, 0.0f, 1.0f, 1e-6f},
      {"high", {3.0f, 7.0f, 500.0f, 1.0f, 1, 1, 1, nullptr}, 1.0f, 1.0f, 179.0f, 0.2f},
      {"inside", {0.25f, 0.01f, 30.0f, 0.1f, 1, 1, 1, nullptr}, 0.25f, 0.01f, 30.0f, 0.1f},
  };
  for (const ClampRow& r : rows) {
    const DecimateOptions o = Decimate_clamp_options(&r.given);
    EXPECT_EQ(o.ratio, r.ratio) << r.name;
    EXPECT_EQ(o.tolerance, r.tolerance) << r.name;
    EXPECT_EQ(o.feature_angle, r.feature_angle) << r.name;
    EXPECT_EQ(o.needle_quality, r.needle_quality) << r.name;
  }
  const DecimateOptions d = Decimate_clamp_options(nullptr);
  EXPECT_EQ(d.ratio, 0.5f);
  EXPECT_EQ(d.transfer_attributes, 1);
}

TEST(SimplifyOptions, DerivedValues) {
  struct Row {
    float ratio, tolerance;
    double primitive_tolerance;
  } rows[] = {{0.5f, 1.0f, 0.005}, {0.01f, 1.0f, 0.0002 / static_cast<double>(0.01f)}, {0.01f, 0.001f, 0.001f},
              {0.0f, 0.3f, 0.3f}};
  for (const Row& r : rows) {
    DecimateOptions o = Options(r.ratio);
    o.tolerance = r.tolerance;
    DecimateState s{};
    Decimate_apply_options(&s, &o);
    EXPECT_DOUBLE_EQ(s.primitive_tolerance, r.primitive_tolerance) << r.ratio << " " << r.tolerance;
    EXPECT_DOUBLE_EQ(s.cos_angle, std::cos(45.0 * M_PI / 180.0));
    EXPECT_EQ(s.normal_change_limit, 0.1);
  }
}

TEST(SimplifyOptions, TargetCounts) {
  EXPECT_EQ(Decimate_target_count(1000, 0.0f), 1u) << "ratio 0 keeps one triangle";
  EXPECT_EQ(Decimate_target_count(10, 0.25f), 3u) << "ceil of 2.5";
  EXPECT_EQ(Decimate_target_count(10, 1.0f), 10u);
  EXPECT_EQ(Decimate_target_count(3, 0.5f), 2u);
}

// Ten separate triangles of which `needles` are needles (quality 0.05).
void Needle_soup(Geometry* g, int needles) {
  std::vector<Vec3> points;
  test::FaceList faces;
  for (int i = 0; i < 10; ++i) {
    const float x = 3.0f * static_cast<float>(i);
    const uint32_t b = static_cast<uint32_t>(points.size());
    points.push_back({x, 0, 0});
    points.push_back({x + 1, 0, 0});
    points.push_back(i < needles ? Vec3{x + 0.5f, 0.05f, 0} : Vec3{x, 1, 0});
    faces.push_back({b, b + 1, b + 2});
  }
  test::Mesh_set(g, points, faces);
}

TEST(SimplifyOptions, NeedlesAboveAFifthTakeTheConditionedPath) {
  EXPECT_FALSE(Decimate_wants_condition_fans(0.5f, 2, 10));
  EXPECT_TRUE(Decimate_wants_condition_fans(0.5f, 3, 10));
  EXPECT_FALSE(Decimate_wants_condition_fans(1.0f, 10, 10)) << "no collapse, no conditioning";
  for (int needles : {2, 3}) {
    Mesh in;
    Needle_soup(in.get(), needles);
    Mesh out;
    Simplify(in.get(), &out, 0.5f);
    EXPECT_EQ(Decimate_profile()->condition_fans, needles == 3 ? 1 : 0) << needles;
    EXPECT_EQ(Geometry_face_count(out.get()), 10u);
  }
}

// Heap allocations one run makes (the first refusal that never happens).
uint64_t Allocations(const Geometry* in, float ratio) {
  for (uint64_t n = 1;; ++n) {
    Mesh out;
    test::HeapFailScope fail(n);
    Simplify(in, &out, ratio);
    if (!fail.refused()) return n - 1;
  }
}

TEST(SimplifyOptions, RatioOneOrMoreSetsUpNoCollapse) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  const uint64_t one = Allocations(in.get(), 1.0f);
  EXPECT_EQ(Allocations(in.get(), 2.0f), one);
  // Below 1 the topology stage adds the curvature values with their two
  // scratch blocks, and the collapse stage its rejection slots, version
  // counters and dirty list (no collapse of the cube passes, so no rebuild);
  // the primitive search its nine group blocks (no face group is large
  // enough to fit) and the closing flip pass its buffers and one
  // iteration's edge lists, which flip nothing on the cube: 29 together.
  EXPECT_EQ(Allocations(in.get(), 0.5f), one + 6 + 29);
}

// ------------------------------------------------------------ failure is never NULL

TEST(SimplifyExport, NullHandleGivesNull) { EXPECT_EQ(Vevuvez_Geometry_simplify(nullptr, 0.5f, 1.0f), nullptr); }

TEST(SimplifyExport, EmptyInputGivesAnEmptyHandle) {
  ::Geometry* h = Vevuvez_Geometry_create();
  ::Geometry* r = Vevuvez_Geometry_simplify(h, 0.5f, 1.0f);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, h);
  EXPECT_EQ(Vevuvez_Geometry_point_count(r), 0u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(r), 0u);
  Duvezaz_uravovu_didoradu(r);
  Duvezaz_uravovu_didoradu(h);
}

// The export's result for g and the repaired copy it falls back to.
MeshState Export_state(const Geometry* g, float ratio, float tolerance) {
  GeometryHandle* h = GeometryHandle_create();
  EXPECT_TRUE(Geometry_copy(g, &h->geometry));
  ::Geometry* r = Vevuvez_Geometry_simplify(reinterpret_cast<::Geometry*>(h), ratio, tolerance);
  EXPECT_NE(r, nullptr);
  const MeshState st = r ? MeshState_of(&reinterpret_cast<GeometryHandle*>(r)->geometry) : MeshState{};
  GeometryHandle_release(reinterpret_cast<GeometryHandle*>(r));
  GeometryHandle_release(h);
  return st;
}
MeshState Repaired_state(const Geometry* g) {
  Mesh copy;
  EXPECT_TRUE(Geometry_copy(g, copy.get()));
  RepairStats ignored;
  (void)Repair_mesh(copy.get(), nullptr, &ignored);
  return MeshState_of(copy.get());
}

TEST(SimplifyExport, AllDegenerateInputGivesTheRepairedCopy) {
  Mesh in;
  // Repeated indices, zero area and a non-finite point: no live triangle.
  test::Mesh_set(in.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {kNaN, 0, 0}, {0, 1, 0}},
                 {{0, 0, 1}, {0, 1, 2}, {3, 1, 4}});
  Mesh out;
  Simplify(in.get(), &out, 0.5f);
  EXPECT_EQ(Geometry_point_count(out.get()), 0u) << "the driver yields nothing";
  EXPECT_EQ(Export_state(in.get(), 0.5f, 1.0f), Repaired_state(in.get()));
}

TEST(SimplifyExport, ExportResultIsTheDriversResult) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Mesh out;
  Simplify(in.get(), &out, 1.0f);
  EXPECT_EQ(Export_state(in.get(), 1.0f, 1.0f), MeshState_of(out.get()));
  // Non-finite arguments pass through to the driver, which reads them as
  // the defaults.
  EXPECT_EQ(Export_state(in.get(), kNaN, kNaN), Export_state(in.get(), 0.5f, 1.0f));
}

TEST(SimplifyExport, CancellationGivesTheRepairedCopy) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  int32_t cancel = 1;
  DecimateOptions o = Options(0.5f);
  o.cancel = &cancel;
  Mesh out;
  Geometry_free(out.get());
  Decimate_run(out.get(), in.get(), &o);
  EXPECT_EQ(Geometry_point_count(out.get()), 0u);
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
}

// Corner ids are 32-bit: a triangulation above the limit fails before any
// table is keyed by them, and the export hands back the repaired copy.
TEST(SimplifyExport, TriangulationAboveTheCornerIdLimitFails) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  const uint64_t old = Decimate_set_triangle_limit(11);
  Mesh out;
  Simplify(in.get(), &out, 1.0f);
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
  EXPECT_EQ(Export_state(in.get(), 1.0f, 1.0f), Repaired_state(in.get()));
  Decimate_set_triangle_limit(12);
  Simplify(in.get(), &out, 1.0f);
  EXPECT_EQ(Geometry_face_count(out.get()), 12u) << "exactly at the limit runs";
  Decimate_set_triangle_limit(old);
  EXPECT_EQ(Decimate_set_triangle_limit(0), kDecimateMaxTriangles);
  // The last corner id of the largest run stays below both sentinels; one
  // triangle more would reach the first of them.
  EXPECT_LT(kDecimateMaxTriangles * 3 - 1, uint64_t{kDecimateManyCorners});
  EXPECT_GE((kDecimateMaxTriangles + 1) * 3 - 1, uint64_t{kDecimateManyCorners});
}

// Every refused allocation in the driver leaves its result empty (the
// export's fallback) or whole.
TEST(SimplifyAllocation, RefusedAllocationsGiveNothingOrTheWholeResult) {
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  ASSERT_TRUE(IntArray_fill(&in->corner_flags, in->corner_points.count, 1));
  Mesh full;
  Simplify(in.get(), &full, 1.0f);
  const MeshState want = MeshState_of(full.get());
  const MeshState repaired = Repaired_state(in.get());
  int empties = 0;
  for (uint64_t n = 1;; ++n) {
    Mesh out;
    bool refused;
    {
      test::HeapFailScope fail(n);
      Simplify(in.get(), &out, 1.0f);
      refused = fail.refused();
    }
    if (!refused) break;
    const MeshState got = MeshState_of(out.get());
    if (Geometry_point_count(out.get()) == 0) ++empties;
    else EXPECT_EQ(got, want) << "allocation " << n;
  }
  EXPECT_GT(empties, 5);
  // Through the export: a refusal gives NULL (the copy or the handle), the
  // repaired copy, or the full result.
  for (uint64_t n = 1; n < 200; ++n) {
    GeometryHandle* h = GeometryHandle_create();
    ASSERT_TRUE(Geometry_copy(in.get(), &h->geometry));
    ::Geometry* r;
    bool refused;
    {
      test::HeapFailScope fail(n);
      r = Vevuvez_Geometry_simplify(reinterpret_cast<::Geometry*>(h), 1.0f, 1.0f);
      refused = fail.refused();
    }
    if (r) {
      const MeshState got = MeshState_of(&reinterpret_cast<GeometryHandle*>(r)->geometry);
      EXPECT_TRUE(got == want || got == repaired) << "allocation " << n;
    }
    GeometryHandle_release(reinterpret_cast<GeometryHandle*>(r));
    GeometryHandle_release(h);
    if (!refused) break;
  }
}

// ------------------------------------------------------------ workers

TEST(SimplifyWorkerCount, ResultBytesMatchSerialAndPooled) {
  Mesh in;
  test::Decimate_seamed_sphere(in.get(), 200, 400);  // 159,200 triangles
  ASSERT_TRUE(IntArray_fill(&in->corner_flags, in->corner_points.count, 0));
  for (uint64_t c = 0; c < in->corner_points.count; c += 7) in->corner_flags.data[c] = 1;
  Mesh pooled, serial;
  Simplify(in.get(), &pooled, 1.0f);
  const int32_t was = Parallel_set_serial(1);
  Simplify(in.get(), &serial, 1.0f);
  Parallel_set_serial(was);
  ASSERT_GT(Geometry_face_count(pooled.get()), 0u);
  EXPECT_EQ(MeshState_of(pooled.get()), MeshState_of(serial.get()))
      << test::MeshState_difference(MeshState_of(pooled.get()), MeshState_of(serial.get()));
  EXPECT_EQ(Geometry_point_count(pooled.get()), 199u * 400u + 2u);
}

// ------------------------------------------------------------ profile

// Runs in a process of its own with BRIM_DECIMATE_PROFILE set (empty on
// Linux): the switch is read once per process.
TEST(SimplifyProfileSwitch, ProfileLinesNameTheDirectPath) {
  if (!Os_env_is_set("BRIM_DECIMATE_PROFILE")) GTEST_SKIP() << "BRIM_DECIMATE_PROFILE is not set";
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Mesh out;
  ::testing::internal::CaptureStderr();
  Simplify(in.get(), &out, 1.0f);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[decimate_profile] direct ratio=1.000 faces=12 tri=", 0), 0u) << err;
  EXPECT_NE(err.find("[decimate_profile]   calling thread: "), std::string::npos) << err;
  EXPECT_NE(err.find("[decimate_profile]   collapse: pre_scan="), std::string::npos) << err;
  EXPECT_NE(err.find("[decimate_profile]   scan: window_validate="), std::string::npos) << err;
  EXPECT_EQ(err.find("collision (calling thread)"), std::string::npos) << "no hierarchy, no collision line";
  // An empty input ends the call at the input check: the ratio is printed
  // as given.
  Mesh empty;
  ::testing::internal::CaptureStderr();
  Simplify(empty.get(), &out, 2.0f);
  const std::string err2 = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err2.rfind("[decimate_profile] direct ratio=2.000 faces=0 ", 0), 0u) << err2;
}

TEST(SimplifyProfileSwitch, UnsetSwitchPrintsNothing) {
  if (Os_env_is_set("BRIM_DECIMATE_PROFILE")) GTEST_SKIP() << "BRIM_DECIMATE_PROFILE is set";
  Mesh in;
  test::Decimate_seamed_cube(in.get());
  Mesh out;
  ::testing::internal::CaptureStderr();
  Simplify(in.get(), &out, 1.0f);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace brim
