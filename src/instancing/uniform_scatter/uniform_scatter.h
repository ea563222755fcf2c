// The surface scatter: a blue-noise set of instances over a mesh, stood on
// its normals, optionally spread over prototype objects, each tagged with
// its spot on the surface.
//
// The sampler's working state lives in one process-wide cache behind one
// lock, shared with the UV scatter; the lock is held from the cache lookup
// until the placements are written and the profile line printed, and
// nothing under it calls back into a scatter. The result is built aside and
// moved into the caller's record only on success.
#pragma once

#include <cstdint>
#include <mutex>

#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/heap/heap.h"

namespace brim {

struct Geometry;

// The one record of the process: created on first use, never freed.
struct ScatterSamplerState {
  std::mutex lock;                    // serialises every use of the fields below
  PoissonSamplerCache* cache;         // made by the first scatter that finds it null
  uint64_t memo_key;                  // cache key the signature below belongs to
  uint64_t memo_signature;            // Geometry_hash of that surface
};
ScatterSamplerState& ScatterSamplerState_get();
// Drops the cache and the memo (the state as on first use). The caller
// holds the lock.
void ScatterSamplerState_forget(ScatterSamplerState& state);
// Held with the lock: when the call's watch saw memory refused by the time
// it ends, the state is forgotten, so that no half-built entry outlives it.
struct ScatterSamplerForget {
  ScatterSamplerState& state;
  const HeapRefusalWatch& watch;
  ~ScatterSamplerForget() {
    if (watch.refused()) ScatterSamplerState_forget(state);
  }
};

// The read-only context of the frames loop.
struct UniformScatterJob {
  const PoissonSamples* samples;
  Instancing* target;
  Vec3 up;                  // as given
  float align;              // clamped to [0, 1]
  float scale;
  uint32_t radius_scaled;   // scales from the per-sample radii
  uint64_t* ids_out;        // placement ids, or null
  const uint32_t* ids_in;   // the cache's stable sample ids, or null
  int32_t* source_out;
  int64_t* triangle_out;    // the three surface attributes, or null
  float* position_out;
  int64_t* signature_out;
  uint64_t signature;
};

// Instances of blocks [first_block, end_block) of eight (the last block may
// be short): ids, no source, surface tags, positions, normals, scales and
// rotations, full blocks through Euler_from_normal_x8. Blocks are counted
// from index 0, so the output does not depend on how a loop splits them.
void Instancing_uniform_scatter_frames(void* job, uint32_t worker, uint64_t first_block, uint64_t end_block);

// The per-point sampler weights of weight mode 2 without the caller's
// weights: 1 each, or the colours' luminance clamped at 0 when there is one
// colour per point. 0 when the array cannot be allocated.
int Scatter_colour_weights(const Geometry* surface, FloatArray* out);

// Scatters over the surface into result (1), or fails with result
// untouched (0): a null surface or result, no faces or points, no sample
// kept, an allocation failure. options null: the defaults.
int Instancing_uniform_scatter(const Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                               const ScatterOptions* options, Instancing* result);

}  // namespace brim
