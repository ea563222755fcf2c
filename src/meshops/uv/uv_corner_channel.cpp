// UVs per corner, and making or clearing the UV channel.
#include <cstring>

#include "geometry/frame/meshops_frame.h"
#include "meshops/uv/uv.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Reads the UV channel in per-corner form and manages its size and its switch. MeshOps_corner_uvs
// returns a fresh array and leaves the mesh alone, using MeshOps_uv_gather_corners when values are
// stored per point; the clear and ensure functions change the mesh's own channel.
constexpr uint64_t kCornerGrain = 8192;

}  // namespace

void MeshOps_uv_gather_corners(float* du, float* dv, float* dw, const float* su, const float* sv, const float* sw,
                               const int32_t* corner_points, uint64_t corner_count, uint64_t point_count) {
  if (!du || !dv || !dw || !corner_points || corner_count == 0) return;
  // Without a source every corner is out of range.
  if (!su || !sv || !sw) point_count = 0;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(corner_points);
  Parallel_for_from(kMeshOpsSerialBelow, 0, corner_count, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t p = cp[c];
      // With point_count forced to 0 this is false for each corner, so a null source is never
      // dereferenced.
      const bool ok = p < point_count;
      du[c] = ok ? su[p] : 0.0f;
      dv[c] = ok ? sv[p] : 0.0f;
      dw[c] = ok ? sw[p] : 0.0f;
    }
  });
}

VectorArray MeshOps_corner_uvs(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t corners = Geometry_corner_count(g);
  if (corners == 0) return out;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t uvs = g->has_uvs ? VectorArray_length(&g->uvs) : 0;
  // Tested before the per-point case, so when a mesh has as many corners as points, say 4 and 4,
  // the channel is read as per corner.
  if (uvs == corners) {
    if (!VectorArray_resize(&out, corners)) return out;
    Parallel_for_from(kMeshOpsSerialBelow, 0, corners, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      const size_t bytes = (hi - lo) * sizeof(float);
      std::memcpy(out.x.data + lo, g->uvs.x.data + lo, bytes);
      std::memcpy(out.y.data + lo, g->uvs.y.data + lo, bytes);
      std::memcpy(out.z.data + lo, g->uvs.z.data + lo, bytes);
    });
  } else if (uvs == points && uvs > 0) {
    if (!VectorArray_resize(&out, corners)) return out;
    MeshOps_uv_gather_corners(out.x.data, out.y.data, out.z.data, g->uvs.x.data, g->uvs.y.data, g->uvs.z.data,
                              g->corner_points.data, corners, points);
  } else {
    // Covers a channel that is switched off, empty or of a length matching neither count.
    VectorArray_zeros(&out, corners);
  }
  return out;
}

void MeshOps_clear_uvs(Geometry* g) {
  if (!g) return;
  VectorArray_free(&g->uvs);
  g->has_uvs = 1;
}

int MeshOps_ensure_uvs(Geometry* g, uint64_t n) {
  if (!g) return 0;
  // The switch is not consulted: a channel that was off but has the right length returns with its
  // old values. The flag is set only once the size is right.
  if (VectorArray_length(&g->uvs) != n && !VectorArray_resize(&g->uvs, n)) return 0;
  g->has_uvs = 1;
  return 1;
}

}  // namespace brim
