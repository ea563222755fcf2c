// Blur: per-point values moved towards the mean of their neighbours' (the
// points joined to them by an edge), a number of times over. Channels of
// floats, the colours, and a mesh's positions, normals, colours or UVs.
//
// Every round reads only the previous round's values, so the result does
// not depend on the worker count. A point list limits the change to the
// listed points, while every point still feeds its neighbours' means. The
// blurs reuse two per-thread buffers (a point mask and a second value
// buffer) across calls.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim {

struct BlurOptions {
  int32_t iterations;  // below 1 counts as 1
  float strength;      // 0 keeps, 1 takes the neighbours' mean; negative changes nothing; above 1 is 1
  int32_t clamp;       // non-zero: every result clamped to [0, 1]
};
// What a null options record stands for: {1, 0.5, 0}.
inline constexpr BlurOptions kBlurDefaults{1, 0.5f, 0};

// Blurs `channel_count` (1..4) channels of n floats each in place over the
// mesh's point neighbours; n must be the mesh's point count. Neighbours at
// or past n are left out of the mean; a point without neighbours keeps its
// values. Returns 1 on success, a zero strength included; 0, with
// the channels unchanged, for null or mismatched input or no memory.
[[nodiscard]] int32_t MeshOps_blur_channels(Geometry* g, float* const* channels, uint32_t channel_count, uint64_t n,
                                            const BlurOptions* options, const IntArray* points);

// The colours, first made one per point (MeshOps_ensure_point_colors),
// blurred with results held to [0, 1]. Nothing for a mesh without points.
void MeshOps_blur_colors(Geometry* g, int32_t iterations, float strength, const IntArray* points);

// Attribute codes of MeshOps_blur_attribute.
inline constexpr int32_t kBlurPositions = 0;
inline constexpr int32_t kBlurNormals = 1;
inline constexpr int32_t kBlurColors = 2;
inline constexpr int32_t kBlurUvs = 3;

// Blurs one attribute of the mesh:
//   positions: x, y, z (the clamp option clamps coordinates);
//   normals: only per-point normals (0 otherwise), made unit afterwards
//     (with a point list, only the listed ones);
//   colours: as MeshOps_blur_colors with these iterations and strength;
//   UVs: MeshOps_blur_uvs.
// 0 for null, a mesh without points or an unknown code, else the blur's
// result.
[[nodiscard]] int32_t MeshOps_blur_attribute(Geometry* g, int32_t attribute, const BlurOptions* options,
                                             const IntArray* points);

// u and v blurred, w untouched. Per-point UVs blur as they are. Per-corner
// UVs are first averaged per point (a point without corners reads (0, 0)),
// blurred, and written back to every corner of the point, so UV seams are
// not kept. 0 without UVs, with UVs of another length, or no memory.
[[nodiscard]] int32_t MeshOps_blur_uvs(Geometry* g, const BlurOptions* options, const IntArray* points);

// Every per-point normal with |n|^2 > 1e-20 made unit length.
void MeshOps_normalize_normals(Geometry* g);

}  // namespace brim
