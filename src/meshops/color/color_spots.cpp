// Blue-noise spots: the falloff around samples that the surface sampler
// scatters over the mesh.
#include <algorithm>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/sampler/sampler.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

// Scatters Poisson samples over the mesh and gives each point a falloff value from its distance to
// the nearest sample. The sampler runs first, its sample positions then go into a k-d tree, and
// MeshOps_proximity_body turns the nearest distances into values. The field is zeroed up front, so
// a failed context, an empty sample set or an incomplete query all return zeros.
FloatArray* MeshOps_noisepoints_field(FloatArray* out, const Geometry* g, const NoisepointsFieldOptions* o) {
  PodArray_free(AsPod(out));
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || !FloatArray_zeros(out, n)) return out;

  PoissonSamplerOptions so;
  PoissonSamplerOptions_init(&so);
  so.density = std::clamp(std::isnan(o->density) ? 0.0f : o->density, 0.0f, 1.0f);
  so.max_points = o->sample_limit == 0 ? 250000u : static_cast<uint32_t>(o->sample_limit);
  so.seed = static_cast<uint32_t>(o->seed);
  // The radii requested here set the falloff radius further down.
  so.return_radius = 1;
  if (o->radius > 1e-9f) {
    // Spacing equal to the radius: the sampler's disk is half of it.
    so.radius_weight = 1.0f;
    so.radius = o->radius * 0.5f;
  }

  // The profile is process-wide; its own functions lock it, so concurrent
  // colourings only interleave their stages.
  PoissonSamplerProfile_reset();
  PoissonSamples samples;
  PoissonSamples_init(&samples);
  PoissonSamplerContext* ctx = PoissonSamplerContext_create();
  if (ctx) {
    PoissonSamplerContext_load_geometry(g, ctx);
    PoissonSamplerProfile_mark("geo.init");
    PoissonSampler_sample(ctx, &so, &samples);
    PoissonSamplerContext_free(ctx);
  }
  if (samples.count == 0 || samples.positions.count == 0) {
    PoissonSamples_free(&samples);
    return out;
  }

  // The first sample's radius serves for the whole field, times the spot scale: 0.05 with scale 2
  // gives 0.1. Without radii the requested radius is used, or 0.01 if that is too small.
  float first = samples.radii.count > 0 ? samples.radii.data[0] : (o->radius > 1e-9f ? o->radius : 0.01f);
  const float scale = o->spot_scale > 0.0f ? o->spot_scale : 1.0f;
  float r = first * scale;
  // The negated test also catches NaN.
  if (!(r > 1e-12f)) r = 1e-4f;
  const int32_t type = o->falloff >= 5 ? 2 : o->falloff;
  const float shape = std::clamp(std::isnan(o->shape) ? 0.5f : o->shape, 0.0f, 1.0f);
  const float cutoff = o->cutoff > 0.0f ? o->cutoff : 1e-4f;

  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, &samples.positions, 16);
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  if (!KdTree_is_empty(&tree)) KdTree_nearest_each(&tree, &g->positions, nullptr, 1, &nb);
  // An empty tree skips the query and leaves `nb` at count 0, which fails this test because n is
  // not zero.
  if (nb.indices.count == n && nb.distances.count == n) {
    // No mask is passed, since the samples are separate positions and not mesh points.
    const ProximityBodyContext c{out->data, nb.indices.data, nb.distances.data, nullptr, r, type, shape, cutoff};
    Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192,
                      [&](uint32_t, uint64_t lo, uint64_t hi) { MeshOps_proximity_body(c, lo, hi); });
  }
  KdNeighbors_free(&nb);
  KdTree_free(&tree);
  PoissonSamples_free(&samples);
  return out;
}

}  // namespace brim
