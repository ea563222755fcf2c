// Normal filters over the point neighbours: blur, inflate and sharpen.
#include <cmath>

#include "geometry/topology/edge_topology.h"
#include "meshops/blur/blur.h"
#include "meshops/normal_ops/normal_ops_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Smooths or exaggerates normals using each point's neighbours. Normals_blur makes sure normals
// exist, hands the work to the shared attribute blur, and then keeps or undoes the held normals
// depending on its result. Inflate and sharpen share Normals_neighbour_filter, which alternates
// between two buffers so that each round reads only the previous round's normals, and writes the
// last one back to the mesh.
void Normals_blur(Geometry* g, int32_t iterations, float strength, const IntArray* selection) {
  // The blur limits itself to the selection; unlisted points still feed
  // their neighbours' means.
  if (!g || Normals_selection_empty(selection)) return;
  NormalsHeld held;
  if (!Normals_ensure_held(g, &held)) return;
  // Zero or negative iterations still blur once, whereas the neighbour filter does nothing for
  // them.
  const BlurOptions o{iterations <= 0 ? 1 : iterations, strength, 0};
  if (MeshOps_blur_attribute(g, kBlurNormals, &o, selection)) {
    Normals_held_keep(&held);
  } else {
    Normals_held_undo(g, &held);
  }
}

void Normals_inflate(Geometry* g, float strength, int32_t iterations, const IntArray* selection) {
  Normals_neighbour_filter(g, strength, iterations, 0, selection);
}

void Normals_sharpen(Geometry* g, float strength, int32_t iterations, const IntArray* selection) {
  Normals_neighbour_filter(g, strength, iterations, 1, selection);
}

void Normals_neighbour_filter(Geometry* g, float strength, int32_t iterations, int sharpen,
                              const IntArray* selection) {
  if (!g || iterations <= 0) return;
  Normals_with_selection(g, selection, [&] {
    const uint64_t n = VectorArray_length(&g->positions);
    EdgeTopology* t = Geometry_edge_topology(g);
    // Point i's neighbours lie in [off[i], off[i + 1]), so the offsets need n + 1 entries or the
    // last point would read past the end.
    if (!t || !EdgeTopology_vertex_neighbors(t) || t->point_count != n ||
        t->point_neighbor_offsets.count != n + 1) {
      return;
    }
    const float top = sharpen ? 2.0f : 1.0f;
    // A NaN strength fails the first comparison and becomes 0.
    const float s = strength > 0.0f ? (strength < top ? strength : top) : 0.0f;
    // Sharpening pushes away from the neighbours' direction.
    const float k = sharpen ? -s : s;
    VectorArray front, back;
    VectorArray_init(&front);
    VectorArray_init(&back);
    if (!VectorArray_copy(&g->normals, &front) || !VectorArray_resize(&back, n)) {
      VectorArray_free(&front);
      VectorArray_free(&back);
      return;
    }
    const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_neighbor_offsets.data);
    const uint32_t* nb = reinterpret_cast<const uint32_t*>(t->point_neighbors.data);
    for (int32_t it = 0; it < iterations; ++it) {
      const float* ix = front.x.data;
      const float* iy = front.y.data;
      const float* iz = front.z.data;
      float* ox = back.x.data;
      float* oy = back.y.data;
      float* oz = back.z.data;
      Parallel_for_from(kMeshOpsSerialBelow, 0, n, kNormalOpsGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          const float nx = ix[i], ny = iy[i], nz = iz[i];
          // The old normal is written first, so each `continue` below leaves a valid value in the
          // back buffer, which is the next round's input.
          ox[i] = nx;
          oy[i] = ny;
          oz[i] = nz;
          float sx = 0.0f, sy = 0.0f, sz = 0.0f;
          bool any = false;
          for (uint32_t q = off[i]; q < off[i + 1]; ++q) {
            const uint32_t j = nb[q];
            if (j >= n) continue;
            any = true;
            sx += ix[j];
            sy += iy[j];
            sz += iz[j];
          }
          if (!any) continue;
          float ax = nx, ay = ny, az = nz;
          const float l2 = sx * sx + sy * sy + sz * sz;
          // When the neighbours cancel out, the target stays the point's own normal and the step
          // changes nothing.
          if (l2 > 1e-20f) {
            const float inv = 1.0f / std::sqrt(l2);
            ax = sx * inv;
            ay = sy * inv;
            az = sz * inv;
          }
          // With normal (0, 1, 0) and target (1, 0, 0), k = 0.5 gives (0.5, 0.5, 0) and k = -0.5
          // gives (-0.5, 1.5, 0), before scaling to unit length.
          const float vx = nx + (ax - nx) * k, vy = ny + (ay - ny) * k, vz = nz + (az - nz) * k;
          const float v2 = vx * vx + vy * vy + vz * vz;
          if (v2 <= 1e-20f) continue;
          const float inv = 1.0f / std::sqrt(v2);
          ox[i] = vx * inv;
          oy[i] = vy * inv;
          oz[i] = vz * inv;
        }
      });
      // Swaps the array records, not the floats. Afterwards front holds the newest round, and each
      // buffer still has one owner to free it.
      VectorArray swap = front;
      front = back;
      back = swap;
    }
    (void)MeshOps_set_normals_from_array(g, &front, 1);
    VectorArray_free(&front);
    VectorArray_free(&back);
  });
}

}  // namespace brim
