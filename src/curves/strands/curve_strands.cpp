// Strands on a sampled shape: build the shape, sample it, grow one strand
// per sample.
#include "curves/strands/curve_strands.h"

#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "meshops/primitives/primitives.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

namespace {

constexpr float kStrandMinSize = 1e-4f;
constexpr float kStrandMinDensity = 1e-6f;
constexpr float kStrandDefaultDensity = 0.25f;
constexpr uint32_t kStrandMaxCount = 100000;
constexpr int32_t kDiskSegments = 48;
constexpr int32_t kSphereRings = 24;
constexpr int32_t kSphereSegments = 16;
constexpr int32_t kPlaneCells = 16;
// A normal this short (squared) points up; one a little longer, nowhere.
constexpr float kNormalUp2 = 1e-20f;
constexpr float kNormalZero2 = 1e-12f;

// The caller passes the square root of a squared length of at least 1e-12, so the division never
// meets zero.
Vec3 UnitOf(Vec3 n, float length) { return Vec3{n.x / length, n.y / length, n.z / length}; }

}  // namespace

void Curves_create_noisepoints_strands(Vec3 centre, float size, float density, float length, int32_t segments,
                                       int32_t shape, uint32_t seed, uint32_t max_count, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  // Written as a negated comparison so that a NaN size also becomes 1; the density test below
  // treats NaN the same way.
  if (!(size > kStrandMinSize)) size = 1.0f;
  // At least one segment keeps the divisor fs above zero and gives each strand a root and a tip.
  const int32_t s = segments < 1 ? 1 : segments;
  if (max_count == 0) max_count = 1;
  if (max_count > kStrandMaxCount) max_count = kStrandMaxCount;

  Geometry mesh;
  if (shape == 1)
    Primitives_create_disk(&mesh, 1, 1.0f, size, kDiskSegments);
  else if (shape == 2)
    Primitives_create_sphere(&mesh, 1, 1.0f, size, kSphereRings, kSphereSegments);
  else
    Primitives_create_plane(&mesh, 1, 1.0f, 2.0f * size, 2.0f * size, kPlaneCells, kPlaneCells);
  if (Vec3_length_sq(centre) > 1e-20f) Geometry_translate(&mesh, centre);

  PoissonSamplerOptions options;
  PoissonSamplerOptions_init(&options);
  options.density = density > kStrandMinDensity ? density : kStrandDefaultDensity;
  options.max_points = max_count;
  options.seed = seed;
  PoissonSamples samples;
  PoissonSamples_init(&samples);
  PoissonSampler_sample_geometry(&mesh, &options, &samples);
  Geometry_free(&mesh);

  const uint64_t count = samples.count;
  const uint64_t per_strand = static_cast<uint64_t>(s) + 1;
  // Both factors are 64-bit, so the product is exact before it meets the limit. A field that is
  // too large leaves out empty instead of being cut short.
  if (count * per_strand <= kCurvesMaxPoints) {
    VectorArray strand;
    VectorArray_init(&strand);
    const uint64_t normal_count = VectorArray_length(&samples.normals);
    const float fs = static_cast<float>(s);
    for (uint64_t i = 0; i < count; ++i) {
      const Vec3 root = VectorArray_get(&samples.positions, i);
      const Vec3 n = i < normal_count ? VectorArray_get(&samples.normals, i) : Vec3{0.0f, 1.0f, 0.0f};
      const float n2 = Vec3_length_sq(n);
      Vec3 dir{0.0f, 1.0f, 0.0f};
      // A squared length of 1e-16 lies between the two limits and gives a zero direction, which
      // puts all points of that strand on its root. At or below 1e-20 the +Y set above stays.
      if (n2 > kNormalUp2) dir = n2 < kNormalZero2 ? Vec3{0.0f, 0.0f, 0.0f} : UnitOf(n, std::sqrt(n2));
      VectorArray_clear(&strand);
      bool ok = true;
      // k runs through s inclusive: with 4 segments and length 2 the points lie 0, 0.5, 1, 1.5 and
      // 2 from the root. A negative length grows against the normal.
      for (int32_t k = 0; ok && k <= s; ++k)
        ok = VectorArray_push(&strand, Vec3_add(root, Vec3_scale(dir, static_cast<float>(k) / fs * length))) != 0;
      // Running out of room ends the loop; strands already appended stay in out.
      if (!ok || !Curves_append_curve(out, &strand, 0)) break;
    }
    VectorArray_free(&strand);
  }
  PoissonSamples_free(&samples);
  Curves_sync_attributes(out);
}

}  // namespace brim
