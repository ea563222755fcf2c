// The remesh from its arguments: clamps, the offset step, NULL results,
// and whole remeshes of a sphere and a cube measured against their shapes
// (closedness, orientation and Hausdorff distance by the peer library).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "runtime/parallel/parallel.h"
#include "sdf_test_support.h"
#include "support/mesh_measure.h"

namespace brim {
namespace {

using test::Field;
using test::Mesh;

// Whole remeshes are run from their plain arguments and the resulting geometry is checked. The
// clamping of arguments is tested alone first, then its effect on real meshes. Sameness is judged
// on raw bytes through Bytes, which makes determinism, input orientation and the exported C
// function comparable in one step. Shape is judged by distance from the known sphere or cube, in
// fractions of a voxel. Environment and serial switches are process-wide, so tests that set them
// put them back.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct ClampCase {
  const char* name;
  float detail, band;
  int32_t min_res, max_res;
  float want_detail;
  uint32_t want_band, want_min, want_max;
};

class SdfEntryClamp : public ::testing::TestWithParam<ClampCase> {};

// The arguments that do not vary are checked here too. A keep flag of 7 is stored as 1, and
// voxel_size stays 0, so the resolution limits and the detail decide the voxel.
TEST_P(SdfEntryClamp, StoresTheClampedArguments) {
  const ClampCase& c = GetParam();
  SdfOptions f;
  SdfMeshOptions m;
  Remesh_sdf_options(c.detail, c.band, c.min_res, c.max_res, 0.25f, 7, &f, &m);
  EXPECT_EQ(f.detail, c.want_detail);
  EXPECT_EQ(f.band_voxels, c.want_band);
  EXPECT_EQ(f.min_resolution, c.want_min);
  EXPECT_EQ(f.max_resolution, c.want_max);
  EXPECT_EQ(m.iso, 0.25f);
  EXPECT_EQ(m.keep_main_shells, 1u);
  EXPECT_EQ(f.voxel_size, 0.0f);
  EXPECT_EQ(f.max_bricks, 1048576u);
}

// Bands round up to whole voxels and stay within 3 to 16: 2.5 gives 3, 7.2 gives 8, 20 gives 16,
// and a negative or NaN band gives 3. Resolutions are at least 8, and a maximum below the minimum
// is raised to it: 4 and 2 become 8 and 8, 50 and 20 become 50 and 50. Detail is held to 0 to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SdfEntryClamp,
    ::testing::Values(ClampCase{"band_2_5", 0.5f, 2.5f, 96, 768, 0.5f, 3, 96, 768},
                      ClampCase{"band_20", 0.5f, 20.0f, 96, 768, 0.5f, 16, 96, 768},
                      ClampCase{"band_negative", 0.5f, -1.0f, 96, 768, 0.5f, 3, 96, 768},
                      ClampCase{"band_nan", 0.5f, kNaN, 96, 768, 0.5f, 3, 96, 768},
                      ClampCase{"band_7_2", 0.5f, 7.2f, 96, 768, 0.5f, 8, 96, 768},
                      ClampCase{"resolutions_4_2", 0.5f, 6.0f, 4, 2, 0.5f, 6, 8, 8},
                      ClampCase{"max_below_min", 0.5f, 6.0f, 50, 20, 0.5f, 6, 50, 50},
                      ClampCase{"detail_negative", -1.0f, 6.0f, 96, 768, 0.0f, 6, 96, 768},
                      ClampCase{"detail_2", 2.0f, 6.0f, 96, 768, 1.0f, 6, 96, 768}),
    [](const auto& info) { return std::string(info.param.name); });

// Joins positions, corner points and face offsets into one byte string, with 4 bytes per element.
// Comparing these is stricter than comparing floats, as 0.0 and -0.0 differ. Normals are left out,
// so equal bytes say nothing about them.
std::vector<uint8_t> Bytes(const Geometry* g) {
  std::vector<uint8_t> b;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
  };
  put(g->positions.x.data, g->positions.count * 4);
  put(g->positions.y.data, g->positions.count * 4);
  put(g->positions.z.data, g->positions.count * 4);
  put(g->corner_points.data, g->corner_points.count * 4);
  put(g->face_offsets.data, g->face_offsets.count * 4);
  return b;
}

// Passing res as both minimum and maximum fixes the resolution, whatever the detail. The check is
// an EXPECT because gtest's ASSERT macros only work in functions that return void.
test::Output* Remesh(test::Output* out, const Geometry* in, int32_t res, int32_t offset = 0, float detail = 0.0f) {
  EXPECT_TRUE(Remesh_sdf(in, detail, 6.0f, res, res, 0.0f, offset, 0, out->get()));
  return out;
}

TEST(SdfEntry, DetailOutsideZeroOneEqualsItsClamp) {
  Mesh s;
  test::Mesh_set(s.get(), test::TriMesh_icosphere(2, 1.0f));
  test::Output a, b, c, d;
  ASSERT_TRUE(Remesh_sdf(s.get(), -1.0f, 6.0f, 16, 24, 0.0f, 0, 0, a.get()));
  ASSERT_TRUE(Remesh_sdf(s.get(), 0.0f, 6.0f, 16, 24, 0.0f, 0, 0, b.get()));
  ASSERT_TRUE(Remesh_sdf(s.get(), 2.0f, 6.0f, 16, 24, 0.0f, 0, 0, c.get()));
  ASSERT_TRUE(Remesh_sdf(s.get(), 1.0f, 6.0f, 16, 24, 0.0f, 0, 0, d.get()));
  EXPECT_EQ(Bytes(a.get()), Bytes(b.get()));
  EXPECT_EQ(Bytes(c.get()), Bytes(d.get()));
  // Guards the two checks above: if detail had no effect between resolutions 16 and 24, they would
  // pass without any clamping.
  EXPECT_NE(Bytes(a.get()), Bytes(c.get()));
}

// The offset moves every kept sample by exactly background / 2 when asked
// for more, clamped to the band; bricks left all far from the surface go.
TEST(SdfEntry, OffsetPastHalfTheBandMovesExactlyHalf) {
  Mesh s;
  test::Mesh_set(s.get(), test::TriMesh_icosphere(3, 1.0f));
  SdfOptions o;
  SdfOptions_init(&o);
  o.min_resolution = o.max_resolution = 32;
  Field before, after;
  ASSERT_TRUE(SdfField_evaluate(before.get(), s.get(), &o, nullptr, 0));
  ASSERT_TRUE(SdfField_copy(before.get(), after.get()));
  const float bg = before.get()->background;
  // The request is 100 backgrounds, but the loop below expects a shift of only half of one.
  ASSERT_TRUE(SdfField_offset(after.get(), 100.0f * bg));
  EXPECT_LT(after.get()->slot_count, before.get()->slot_count);
  const SdfField& a = *after.get();
  const SdfField& b = *before.get();
  for (uint64_t brick = 0; brick < b.brick_slot.count; ++brick) {
    const int32_t sb = b.brick_slot.data[brick], sa = a.brick_slot.data[brick];
    if (sb < 0) {
      EXPECT_LT(sa, 0);
      continue;
    }
    float nearest = INFINITY;
    for (uint32_t n = 0; n < 512; ++n) {
      // With background B, a sample of B becomes 0.5 B, 0 becomes -0.5 B, and -0.6 B would become
      // -1.1 B and is held at -B. No sample can end above 0.5 B, so the bricks that may be dropped
      // are those deep inside.
      const float want = std::fmax(-bg, std::fmin(bg, b.samples.data[uint64_t(sb) * 512 + n] - 0.5f * bg));
      if (sa >= 0) {
        ASSERT_EQ(a.samples.data[uint64_t(sa) * 512 + n], want);
      }
      nearest = std::fmin(nearest, std::fabs(want));
    }
    // A brick may lose its samples only if all of them ended at the far value; the factor 0.999
    // leaves room for rounding.
    if (sa < 0) {
      EXPECT_GE(nearest, 0.999f * bg);
    }
  }
  // The contoured sphere grows by half the band.
  test::Output grown;
  ASSERT_TRUE(Remesh_sdf(s.get(), 0.0f, 6.0f, 32, 32, 0.0f, 1000, 0, grown.get()));
  // The sphere is 2 across, so a voxel is 0.0625. Half of the 6-voxel band is 3 voxels, which puts
  // the grown surface at radius 1.1875, give or take 0.03125.
  const float voxel = 2.0f / 32.0f;
  for (uint64_t i = 0; i < grown->positions.count; ++i) {
    const Vec3 p = VectorArray_get(&grown->positions, i);
    EXPECT_NEAR(Vec3_length(p), 1.0f + 3.0f * voxel, 0.5f * voxel);
  }
}

// The exported handle type is opaque; the geometry inside belongs to the handle, so the result
// must not be used after the handle is released.
const Geometry* Mesh_of(::Geometry* h) { return &reinterpret_cast<GeometryHandle*>(h)->geometry; }

TEST(SdfEntry, ExportGivesNullForNullFacelessAndCoincidentInput) {
  EXPECT_EQ(Vevuvez_Geometry_remesh_sdf(nullptr, 0.5f, 6, 96, 768, 0, 0, 0), nullptr);
  Mesh none, same, ok;
  test::Mesh_set(none.get(), {{0, 0, 0}, {1, 1, 1}}, {});
  test::Mesh_set(same.get(), {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {{0, 1, 2}});
  test::Mesh_set(ok.get(), test::TriMesh_icosphere(2, 1.0f));
  for (Mesh* m : {&none, &same}) {
    ::Geometry* h = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(m->get()));
    // A null handle would also make the export return null, and the check below would then pass
    // for the wrong reason.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Vevuvez_Geometry_remesh_sdf(h, 0.5f, 6, 16, 16, 0, 0, 0), nullptr);
    Duvezaz_uravovu_didoradu(h);
  }
  ::Geometry* h = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(ok.get()));
  ::Geometry* got = Vevuvez_Geometry_remesh_sdf(h, 0.5f, 6, 16, 16, 0, 0, 0);
  ASSERT_NE(got, nullptr);
  test::Output direct;
  ASSERT_TRUE(Remesh_sdf(Mesh_of(h), 0.5f, 6, 16, 16, 0, 0, 0, direct.get()));
  // The export must give just what the direct call gives for the same arguments.
  EXPECT_EQ(Bytes(Mesh_of(got)), Bytes(direct.get()));
  EXPECT_GT(Geometry_face_count(Mesh_of(got)), 0u);
  Duvezaz_uravovu_didoradu(got);
  Duvezaz_uravovu_didoradu(h);
}

// A level past every sample: a field, but no surface.
TEST(SdfEntry, IsoOutsideTheBandGivesAnEmptyMesh) {
  Mesh s;
  test::Mesh_set(s.get(), test::TriMesh_icosphere(2, 1.0f));
  test::Output out;
  // The voxel is 2 / 16 = 0.125 and the band 6 voxels, so samples stay within 0.75 and none
  // reaches the level 10. The call still succeeds, unlike for input that gives no field.
  ASSERT_TRUE(Remesh_sdf(s.get(), 0.0f, 6.0f, 16, 16, 10.0f, 0, 0, out.get()));
  EXPECT_EQ(Geometry_face_count(out.get()), 0u);
}

TEST(SdfEntry, SphereIsClosedOutwardAndOnItsRadius) {
  Mesh s;
  test::Mesh_set(s.get(), test::TriMesh_icosphere(5, 1.0f));
  test::Output out;
  const int32_t res = 48;
  Remesh(&out, s.get(), res);
  // A voxel is 2 / 48, about 0.042, so vertices may lie up to about 0.021 off the unit radius.
  const float voxel = 2.0f / float(res);
  ASSERT_GT(Geometry_face_count(out.get()), 1000u);
  for (uint64_t i = 0; i < out->positions.count; ++i)
    ASSERT_NEAR(Vec3_length(VectorArray_get(&out->positions, i)), 1.0f, 0.5f * voxel) << i;
  EXPECT_EQ(out->normals.count, out->positions.count);
#if BRIM_TEST_CGAL
  const test::MeasureMesh mm = test::MeasureMesh_of(out.get());
  EXPECT_TRUE(test::Measure_is_closed(mm));
  EXPECT_TRUE(test::Measure_is_outward(mm));
#endif
  // Twice: the same bytes.
  test::Output again;
  Remesh(&again, s.get(), res);
  EXPECT_EQ(Bytes(out.get()), Bytes(again.get()));
  // Inside out: the same bytes too.
  Mesh r;
  test::Mesh_set(r.get(), test::Reversed(test::TriMesh_icosphere(5, 1.0f)));
  test::Output flipped;
  Remesh(&flipped, r.get(), res);
  // Inside is decided by the size of the winding number, so turning the input around must not
  // change the field or the direction of the output faces.
  EXPECT_EQ(Bytes(out.get()), Bytes(flipped.get()));
  ASSERT_EQ(out->positions.count, flipped->positions.count);
  // When the byte comparison fails, this loop tells how many vertices differ and by how much.
  float worst = 0.0f;
  uint64_t differ = 0;
  for (uint64_t i = 0; i < out->positions.count; ++i) {
    const float d = Vec3_length(Vec3_sub(VectorArray_get(&out->positions, i), VectorArray_get(&flipped->positions, i)));
    worst = std::fmax(worst, d);
    differ += d > 0.0f;
  }
  EXPECT_EQ(differ, 0u) << "worst " << worst << " of " << out->positions.count;
}

#if BRIM_TEST_CGAL
TEST(SdfEntry, CubeStaysWithinAQuarterVoxel) {
  Mesh c;
  test::Mesh_set(c.get(), test::TriMesh_cube(-0.5f, 0.5f));
  test::Output out;
  const int32_t res = 40;
  Remesh(&out, c.get(), res);
  const double voxel = 1.0 / res;
  const test::MeasureMesh got = test::MeasureMesh_of(out.get());
  EXPECT_TRUE(test::Measure_is_closed(got));
  EXPECT_TRUE(test::Measure_is_outward(got));
  // The cube has side 1, so a voxel is 0.025 and the limit 0.00625. The measurement's own
  // tolerance of 0.0005 is small beside it.
  EXPECT_LT(test::Measure_hausdorff(got, test::MeasureMesh_of(c.get()), 0.02 * voxel), 0.25 * voxel);
}
#endif

// Each cell then works out its own crossings: the cell vertices stay put
// up to rounding. A crossing moved by rounding can reach the other of two
// source triangles that are equally near, whose normal tilts the fit a
// little, so a few vertices may move by a small fraction of a voxel.
TEST(SdfEntry, UncachedHermiteChangesVerticesByRoundingOnly) {
  Mesh s;
  test::Mesh_set(s.get(), test::TriMesh_icosphere(3, 1.0f));
  test::Output a, b;
  Remesh(&a, s.get(), 32);
  // The switch is set around the second run only, so a is the cached result and b the uncached
  // one.
  setenv("BRIM_SDF_UNCACHED_HERMITE", "1", 1);
  Remesh(&b, s.get(), 32);
  unsetenv("BRIM_SDF_UNCACHED_HERMITE");
  // Vertices are paired by index below, which means something only if both runs give the same
  // number of them.
  ASSERT_EQ(a->positions.count, b->positions.count);
  ASSERT_EQ(Geometry_face_count(a.get()), Geometry_face_count(b.get()));
  const float voxel = 2.0f / 32.0f;
  uint64_t moved = 0;
  for (uint64_t i = 0; i < a->positions.count; ++i) {
    const float d = Vec3_length(Vec3_sub(VectorArray_get(&a->positions, i), VectorArray_get(&b->positions, i)));
    EXPECT_LT(d, 0.05f * voxel) << i;
    moved += d > 1e-5f * voxel;
  }
  // Two limits apply: no vertex may move by 0.05 voxel, and fewer than one in twenty may move by
  // more than 1e-5 voxel. Of 1000 vertices, 49 may move but not 50.
  EXPECT_LT(moved * 20, a->positions.count) << moved;
}

// A 200k-triangle sphere gives the same bytes on one worker and on all.
TEST(SdfEntryWorkerCount, SameBytesSerialAndParallel) {
  Mesh s;
  test::Mesh_set(s.get(), test::TriMesh_uv_sphere(301, 334, 1.0));
  ASSERT_GE(Geometry_face_count(s.get()), 200000u);
  test::Output serial, parallel;
  Parallel_set_serial(1);
  Remesh(&serial, s.get(), 40);
  // Parallel mode has to come back before the second run, or both runs would be serial and the
  // comparison would prove nothing.
  Parallel_set_serial(0);
  Remesh(&parallel, s.get(), 40);
  // Two empty meshes would also have equal bytes.
  EXPECT_GT(Geometry_face_count(serial.get()), 0u);
  EXPECT_EQ(Bytes(serial.get()), Bytes(parallel.get()));
}

}  // namespace
}  // namespace brim
