// Sizing the voxel grid and getting a mesh's triangle list.
#include <cmath>
#include <cstring>

#include "geometry/triangulate/triangulate.h"
#include "instancing/voxelize/voxel_grid.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
constexpr float kMinDensity = 1e-12f;
constexpr float kMinExtent = 1e-12f;
constexpr float kCubeRootTwo = 1.259921f;

// Cells of edge h needed to cover the extent: 1.1 at h 0.25 gives ceil(4.4) = 5. A flat axis gets
// one cell at any h. 513 stands for every count past the limit and tells the caller to widen h.
uint32_t Axis_cells(float extent, float h) {
  if (extent < kMinExtent) extent = h;
  const float n = std::ceil(extent / h);
  // Written as a negation so that a NaN also ends up as one cell.
  if (!(n >= 1.0f)) return 1;
  // The limit is tested on the float, since converting one too big for uint32_t is undefined.
  return n > static_cast<float>(kVoxelAxisLimit) ? kVoxelAxisLimit + 1 : static_cast<uint32_t>(n);
}
}  // namespace

void VolumeSampleOptions_init(VolumeSampleOptions* options) {
  if (!options) return;
  *options = VolumeSampleOptions{64.0f, 0, 0.0f, 1.0f, 1, 0};
}

void VoxelGrid_free(VoxelGrid* grid) {
  if (!grid) return;
  Heap_free(grid->cells);
  *grid = VoxelGrid{};
}

int VoxelGrid_dimensions(Bounds bounds, float density, uint32_t max_cells, float* cell, uint32_t* nx,
                         uint32_t* ny, uint32_t* nz) {
  // Extents stay zero for an inverted or NaN box, which gives one cell per axis.
  float e[3] = {0.0f, 0.0f, 0.0f};
  if (bounds.max.x >= bounds.min.x && bounds.max.y >= bounds.min.y && bounds.max.z >= bounds.min.z) {
    e[0] = bounds.max.x - bounds.min.x;
    e[1] = bounds.max.y - bounds.min.y;
    e[2] = bounds.max.z - bounds.min.z;
  }
  const float d = density <= kMinDensity ? 1.0f : density;
  // The edge is the cube root of the volume per cell: density 64 gives 1/64 and an edge of about
  // 0.25.
  float h = std::pow(1.0f / d, 0.33333334f);
  // A NaN density passes the test above and is caught here.
  if (!(h > kMinExtent) || !std::isfinite(h)) return 0;
  const uint64_t limit = max_cells ? max_cells : kVoxelDefaultBudget;
  uint32_t n[3];
  const auto size_axes = [&] {
    for (int k = 0; k < 3; ++k) n[k] = Axis_cells(e[k], h);
  };
  size_axes();
  // An axis longer than 512 cells would leave the far part of the mesh
  // outside the grid: widen the cells so the longest axis fits.
  if (n[0] > kVoxelAxisLimit || n[1] > kVoxelAxisLimit || n[2] > kVoxelAxisLimit) {
    const float longest = std::fmax(e[0], std::fmax(e[1], e[2]));
    h = std::fmax(h, longest / static_cast<float>(kVoxelAxisLimit));
    size_axes();
    // Rounding in the division can still give 513 cells, so h moves up one float at a time until
    // the longest axis fits.
    while (n[0] > kVoxelAxisLimit || n[1] > kVoxelAxisLimit || n[2] > kVoxelAxisLimit) {
      h = std::nextafter(h, INFINITY);
      size_axes();
    }
    if (!std::isfinite(h)) return 0;
  }
  // Each step roughly halves the product while all axes are long. It ends because the counts
  // shrink towards 1 x 1 x 1 and the limit is at least 1.
  while (static_cast<uint64_t>(n[0]) * n[1] * n[2] > limit) {
    h *= kCubeRootTwo;
    if (!std::isfinite(h)) return 0;
    size_axes();
  }
  *cell = h;
  *nx = n[0];
  *ny = n[1];
  *nz = n[2];
  return 1;
}

// Borrowed ids point into the mesh, so it must outlive `out` unchanged. Callers free `out` either
// way; `owned` is empty when the ids are borrowed.
int VoxelTriangles_get(const Geometry* g, VoxelTriangles* out) {
  *out = VoxelTriangles{};
  const uint64_t face_count = Geometry_face_count(g);
  const uint64_t corners = g ? g->corner_points.count : 0;
  if (face_count == 0 || !g->corner_points.data) return 0;
  const IntArray& off = g->face_offsets;
  bool all_triangles = false;
  // Without usable offsets the corner count decides: 4 faces with exactly 12 corners are taken as
  // triangles.
  if (off.count != face_count + 1 || !off.data) {
    all_triangles = corners == 3 * face_count;
  } else if (off.data[0] == 0 && corners >= 3 * face_count) {
    all_triangles = true;
    for (uint64_t f = 0; f < face_count && all_triangles; ++f)
      all_triangles = off.data[f + 1] - off.data[f] == 3;
  }
  if (all_triangles && face_count <= UINT32_MAX) {
    out->ids = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    out->count = static_cast<uint32_t>(face_count);
    return 1;
  }
  // Any other mesh is triangulated, and `ids` then points into `owned`.
  out->owned = MeshOps_triangle_vertex_indices(g, 0, nullptr);
  const uint64_t ids = out->owned.count;
  if (ids < 3 || ids % 3 != 0 || ids / 3 > UINT32_MAX || !out->owned.data) {
    VoxelTriangles_free(out);
    return 0;
  }
  out->ids = reinterpret_cast<const uint32_t*>(out->owned.data);
  out->count = static_cast<uint32_t>(ids / 3);
  return 1;
}

void VoxelTriangles_free(VoxelTriangles* t) {
  if (!t) return;
  PodArray_free(AsPod(&t->owned));
  *t = VoxelTriangles{};
}

}  // namespace brim
