// Sampling a Geometry: with a context made for the call, or with a cached
// one that keeps areas, weights, darts and the last result for as long as
// the shape hash stays the same.
#include "geometry/hash/geometry_hash.h"
#include "geometry/record/geometry.h"
#include "spatial/sampler/sampler_pass_internal.h"

namespace brim {

PoissonSamples* PoissonSampler_sample_geometry(const Geometry* g, const PoissonSamplerOptions* options,
                                               PoissonSamples* result) {
  if (!result) return nullptr;
  PoissonSamples_free(result);
  PoissonSamplerProfile_reset();
  HeapRefusalWatch watch;
  PoissonSamplerContext* ctx = PoissonSamplerContext_create();
  if (!ctx) return result;
  PoissonSamplerContext_load_geometry(g, ctx);
  PoissonSamplerProfile_mark("geo.init");
  PoissonSampler_sample(ctx, options, result);
  PoissonSamplerContext_free(ctx);
  if (watch.refused()) PoissonSamples_free(result);
  return result;
}

PoissonSamples* PoissonSampler_sample_geometry_cached(const Geometry* g, const PoissonSamplerOptions* options,
                                                      PoissonSamplerCache* cache, PoissonSamples* result) {
  if (!result) return nullptr;
  PoissonSamples_free(result);
  if (!cache || !g) return result;
  PoissonSamplerProfile_reset();
  // The context's steps give up quietly when memory runs short (a mesh not
  // loaded, a filter cache not stored): such a context must not serve the
  // next call under the same key, nor such samples this one.
  HeapRefusalWatch watch;
  uint32_t load = 0;
  PoissonSamplerContext* ctx = PoissonSamplerCache_acquire(cache, Geometry_shape_hash(g), &load);
  PoissonSamplerProfile_mark("geo.hash");
  if (ctx) {
    if (load) PoissonSamplerContext_load_geometry(g, ctx);
    PoissonSamplerProfile_mark("geo.init");
    PoissonSampler_sample(ctx, options, result);
  }
  if (watch.refused()) {
    PoissonSamplerCache_forget(cache);
    PoissonSamples_free(result);
  }
  return result;
}

}  // namespace brim
