// Grids of instances laid on a mesh's flat areas. Edge-connected faces whose normals and planes agree form a
// region; each region gets a 2D frame on its plane, a grid over its extent
// (fixed to the world, or to the region), and one instance per cell whose
// centre lies on one of its triangles.
//
// Runs on the caller's thread and keeps no global state; the new set is
// filled aside and replaces the caller's record only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

struct Geometry;

// The caller's options (64 bytes, little-endian; the layout is the
// exported interface's).
struct PlanarGridOptions {
  float spacing_u;     // cell size along the region's first axis
  float spacing_v;     // <= 1e-8: spacing_u
  float margin;        // kept free inside the extent on all sides
  float offset_u;      // grid shift along the axes
  float offset_v;
  float angle;         // degrees between joined faces' normals; <= 0: 5, at most 89
  uint32_t stagger;    // odd rows shifted half a cell
  uint32_t steep_only;  // only steep regions, when there is one
  uint32_t anchored;   // cells on a lattice from the world origin
  int32_t max_count;   // <= 0: 16384, at most 65536
  uint32_t seed;       // objects use seed + 23
  float scale;
  float align;
  float up[3];
};
static_assert(sizeof(PlanarGridOptions) == 64);
static_assert(offsetof(PlanarGridOptions, stagger) == 24);
static_assert(offsetof(PlanarGridOptions, max_count) == 36);
static_assert(offsetof(PlanarGridOptions, up) == 52);

// Most cells a grid has along one axis.
inline constexpr int32_t kPlanarGridAxisLimit = 256;

// spacing_u 1, angle 5, anchored 1, max_count 16384, seed 1337, scale 1,
// align 1, up (0, 1, 0), everything else 0. Null is ignored.
void PlanarGridOptions_init(PlanarGridOptions* options);

// Cell counts of a width x height extent: each axis at most axis_limit
// (the spacing widened to fit), their product within budget (both
// spacings enlarged by at least 1% a round, 33 rounds at most). The
// spacings come back as used. Counts are worked out in double precision,
// so a tiny spacing cannot overflow them.
void PlanarGrid_fit_counts(float width, float height, float* spacing_u, float* spacing_v, int32_t axis_limit,
                           uint64_t budget, int32_t* count_u, int32_t* count_v);

// Scatters into result (1), or fails with result untouched (0): null
// surface or result, an allocation or object-table failure. A surface
// without faces or fitting regions gives an empty instance set and 1.
// options null: the defaults.
int Instancing_planar_grid_scatter(Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                   const PlanarGridOptions* options, Instancing* result);

}  // namespace brim
