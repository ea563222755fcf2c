// The UV scatter: instances spread by sampling a mesh's UV layout (rescaled
// so its area equals the surface area, so the density means what it means
// for the surface scatter) and mapped back onto the surface; or, with two
// or more subdivisions, a regular barycentric grid in every triangle.
//
// The sampled mode shares the surface scatter's process-wide sampler cache
// and takes its lock around cache creation and sampling only; the grid
// mode takes no lock. The result is built aside and moved into the
// caller's record only on success. The caller's mesh is never changed.
#pragma once

#include <cstdint>

#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

struct Geometry;

// Most subdivisions per triangle edge of the grid mode.
inline constexpr int32_t kUvScatterMaxSubdivisions = 64;

// Scatters into result (1), or fails with result untouched (0): null or
// empty surface, a failed copy or triangulation, corner UVs that do not
// match the corners, a UV layout flat up to rounding (sampled mode only),
// no sample or no placement, an allocation or object failure. Of the options it uses density, max_count, attempts, seed,
// scale, align, up and uv_subdivisions (null options: the defaults).
int Instancing_uv_scatter(const Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                          const ScatterOptions* options, Instancing* result);

}  // namespace brim
