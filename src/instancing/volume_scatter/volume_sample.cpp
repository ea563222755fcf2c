// Sample positions inside a closed mesh: one per inside voxel cell, then
// extra samples in the cells of thin regions.
#include <algorithm>
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "instancing/volume_scatter/volume_scatter.h"
#include "meshops/color/color.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

constexpr uint32_t kInlineCells = 8192;
// A boost at or below this counts as off: Points_volume_sample then measures no thickness, writes
// no thickness attribute and adds no extras.
constexpr float kBoostOff = 1e-6f;
// Upper limit per cell, on top of the one base sample, so a cell holds at most eight samples.
constexpr int32_t kMostExtraSamples = 7;
constexpr uint32_t kJitterPrimes[3] = {73856093u, 19349663u, 83492791u};  // x, y, z
constexpr uint32_t kJitterSaltY = 0x9e3779b9u;
constexpr uint32_t kJitterSaltZ = 0x85ebca6bu;
constexpr uint32_t kExtraSaltZ = 0xc2b2ae35u;
// Triangulation of the closest-point tree.
constexpr uint32_t kTreeTriangulation = 2;

// Keeps the top 24 bits, which a float holds exactly, so the result is in [0, 1) and never rounds
// up to 1. For example 0x80000000 gives 8388608 / 16777216 = 0.5.
float Unit32(uint32_t v) { return static_cast<float>(v >> 8) * (1.0f / 16777216.0f); }

// Borrowed view of the voxel grid: both arrays belong to the HeapScope of Points_volume_sample and
// must outlive every use. Cell (x, y, z) has index x + nx * (y + ny * z); `cells` holds 0 or 1 for
// each, and `inside` lists the indices of the 1 cells in ascending order.
struct SampleGrid {
  const uint8_t* cells;
  const uint32_t* inside;
  uint32_t nx, ny, nz;
  float h;
  Vec3 origin;
  uint32_t seed;  // 0 already replaced by 1
  bool jitter;
};

// Cells on the grid's border return false before any neighbour is read, which keeps k - layer and
// k + layer within the array. With nx = 5, x must lie in 1 to 3.
bool Surrounded(const SampleGrid& g, uint32_t x, uint32_t y, uint32_t z, uint64_t k) {
  if (x < 1 || y < 1 || z < 1 || x + 2 > g.nx || y + 2 > g.ny || z + 2 > g.nz) return false;
  const uint64_t row = g.nx, layer = static_cast<uint64_t>(g.nx) * g.ny;
  return g.cells[k - 1] && g.cells[k + 1] && g.cells[k - row] && g.cells[k + row] && g.cells[k - layer] &&
         g.cells[k + layer];
}

// Sample i at the centre of the i-th inside cell, jittered by a hash of its
// coordinates when all six neighbours are inside too.
void Points_volume_sample_cells(const SampleGrid& g, PointsRecord* points, uint64_t lo, uint64_t hi) {
  float* px = points->positions.x.data;
  float* py = points->positions.y.data;
  float* pz = points->positions.z.data;
  const float h = g.h;
  for (uint64_t i = lo; i < hi; ++i) {
    const uint64_t k = g.inside[i];
    // Undoes the linear index: with nx = 4 and ny = 3, k = 17 gives x = 1, y = 4 % 3 = 1, z = 17 /
    // 12 = 1.
    const uint32_t x = static_cast<uint32_t>(k % g.nx), y = static_cast<uint32_t>((k / g.nx) % g.ny),
                   z = static_cast<uint32_t>(k / (static_cast<uint64_t>(g.nx) * g.ny));
    float jx = 0.0f, jy = 0.0f, jz = 0.0f;
    // The offset is in [-h/2, h/2) on each axis, so a jittered sample stays in its own cell. Cells
    // at the edge of the shape keep their exact centre.
    if (g.jitter && Surrounded(g, x, y, z, k)) {
      const uint32_t m = Hash_mix32((x * kJitterPrimes[0]) ^ (z * kJitterPrimes[2]) ^ (y * kJitterPrimes[1]) ^ g.seed);
      jx = (Unit32(m) - 0.5f) * h;
      jy = (Unit32(Hash_mix32(m ^ kJitterSaltY)) - 0.5f) * h;
      jz = (Unit32(Hash_mix32(m ^ kJitterSaltZ)) - 0.5f) * h;
    }
    px[i] = static_cast<float>(x) * h + g.origin.x + h / 2.0f + jx;
    py[i] = static_cast<float>(y) * h + g.origin.y + h / 2.0f + jy;
    pz[i] = static_cast<float>(z) * h + g.origin.z + h / 2.0f + jz;
  }
}

// Thickness at every sample from its closest surface point, then the extra
// samples of thin cells. Any trouble here only leaves the extras out.
void Thickness_and_extras(PointsRecord* points, const Geometry* g, const FloatArray& thickness,
                          const SampleGrid& grid, uint64_t base, float boost, float power, bool regular) {
  const uint64_t vertex_count = VectorArray_length(&g->positions);
  if (thickness.count != vertex_count || !thickness.data) return;
  Bvh tree;
  Bvh_init(&tree);
  BvhBuildOptions build;
  BvhBuildOptions_init(&build);
  Geometry_build_triangle_bvh(g, &tree, &build, kTreeTriangulation);
  if (Bvh_is_empty(&tree) || !tree.triangle_indices || !tree.triangle_indices->data) {
    Bvh_free(&tree);
    return;
  }
  ClosestHits hits = Bvh_closest_points(&tree, &points->positions, -1.0f);
  AttributeEntry* a = AttributeTable_find(&points->attributes, kVolumeThicknessAttribute, kPointsDomain);
  if (!a || a->type != kAttributeFloat) {
    a = Points_add_attribute(points, kVolumeThicknessAttribute, kAttributeFloat, kPointsDomain);
  } else if (a->count != base && !Attribute_resize(a, base)) {
    a = nullptr;
  }
  // The loop indexes the hit arrays and the attribute by sample, so both must hold exactly `base`
  // entries.
  if (a && a->data && hits.count == base) {
    float* t = static_cast<float*>(a->data);
    const int32_t* ids = tree.triangle_indices->data;
    const uint64_t id_count = tree.triangle_indices->count;
    for (uint64_t j = 0; j < base; ++j) {
      const int32_t prim = hits.found.data[j] ? hits.primitive.data[j] : -1;
      // Triangle prim owns three consecutive ids, so prim 2 reads entries 6, 7 and 8. A prim of -1
      // wraps to a huge value here, but the test below rejects it first.
      const uint64_t first = 3 * static_cast<uint64_t>(prim);
      if (prim < 0 || first + 2 >= id_count) {
        t[j] = 1.0f;
        continue;
      }
      const uint32_t ia = static_cast<uint32_t>(ids[first]), ib = static_cast<uint32_t>(ids[first + 1]),
                     ic = static_cast<uint32_t>(ids[first + 2]);
      if (ia >= vertex_count || ib >= vertex_count || ic >= vertex_count) {
        t[j] = 1.0f;
        continue;
      }
      // Blends the corner thicknesses by the hit's weights: weights 0.5, 0.25, 0.25 on thicknesses
      // 2, 4, 4 give 3.
      t[j] = hits.weight_a.data[j] * thickness.data[ia] + hits.weight_b.data[j] * thickness.data[ib] +
             hits.weight_c.data[j] * thickness.data[ic];
    }
  }
  ClosestHits_free(&hits);
  Bvh_free(&tree);
  // A regular grid keeps the thickness attribute just written and only goes without the extras.
  if (regular || !a || !a->data) return;

  HeapScope scope;
  float* values = scope.alloc_array<float>(base);
  int32_t* extra = scope.alloc_array<int32_t>(base);
  if (!values || !extra) return;
  // A private copy, because Points_resize below may move or change the attribute's storage while
  // the base values are still needed.
  std::copy_n(static_cast<const float*>(a->data), base, values);
  float tmax = 1e-6f;
  for (uint64_t j = 0; j < base; ++j) tmax = std::fmax(tmax, values[j]);
  uint64_t total = 0;
  for (uint64_t j = 0; j < base; ++j) {
    extra[j] = VolumeSample_extra_count(tmax, values[j], power, boost);
    total += static_cast<uint64_t>(extra[j]);
  }
  if (total == 0) return;
  if (!Points_resize(points, base + total)) {
    // No half-made extras at the origin: back to the samples there were.
    Points_resize(points, base);
    return;
  }
  // Looked up again since the resize can invalidate the old entry. If its length does not match
  // the new count, the extras still get positions but no thickness.
  a = AttributeTable_find(&points->attributes, kVolumeThicknessAttribute, kPointsDomain);
  float* t = a && a->count == base + total ? static_cast<float*>(a->data) : nullptr;
  const float h = grid.h;
  uint64_t out = base;
  // Base sample j sits in cell inside[j], so its thickness decides that cell's extras. They are
  // appended after the base samples, which keep their indices.
  for (uint64_t j = 0; j < base; ++j) {
    if (extra[j] == 0) continue;
    const uint32_t k = grid.inside[j];
    const uint32_t x = k % grid.nx, y = (k / grid.nx) % grid.ny, z = k / (grid.nx * grid.ny);
    const Vec3 c{(static_cast<float>(x) + 0.5f) * h + grid.origin.x, (static_cast<float>(y) + 0.5f) * h + grid.origin.y,
                 (static_cast<float>(z) + 0.5f) * h + grid.origin.z};
    for (int32_t e = 1; e <= extra[j]; ++e, ++out) {
      // Cell, extra number and seed all enter the hash, so extras of one cell differ and the same
      // input repeats the same positions.
      const uint32_t m = Hash_mix32((kJitterSaltY * static_cast<uint32_t>(e)) ^ k ^ grid.seed);
      VectorArray_set(&points->positions, out,
                      Vec3{c.x + (Unit32(m) - 0.5f) * h, c.y + (Unit32(Hash_mix32(m ^ kJitterSaltZ)) - 0.5f) * h,
                           c.z + (Unit32(Hash_mix32(m ^ kExtraSaltZ)) - 0.5f) * h});
      if (t) t[out] = values[j];
    }
  }
}

}  // namespace

// With power 1 and boost 1, tmax = 4 and t = 1 give 4 / 1 - 1 = 3 extras; t = 0.25 gives 15, cut
// to 7; t = tmax gives 0. The floor on t avoids division by zero, the negated test also turns NaN
// into 0, and the cap is applied before the cast so that a huge ratio still fits the integer.
int32_t VolumeSample_extra_count(float tmax, float t, float power, float boost) {
  const float e = std::trunc((std::pow(tmax / std::fmax(t, 1e-6f), power) - 1.0f) * boost);
  if (!(e > 0.0f)) return 0;
  return static_cast<int32_t>(std::fmin(e, static_cast<float>(kMostExtraSamples)));
}

// Empties the record first, so a failure leaves it empty, not as it was. The mesh is then
// voxelized, the inside cells are listed, one sample is placed per listed cell, and the thickness
// pass runs last. Returns 1 on success, 0 on failure.
int Points_volume_sample(PointsRecord* points, const Geometry* g, const VolumeSampleOptions* options) {
  if (!points) return 0;
  Points_free(points);
  Points_init(points);
  const auto fail = [points] {
    Points_free(points);
    Points_init(points);
    return 0;
  };
  if (!g) return 0;
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  if (options) o = *options;
  const float boost = std::fmax(o.thickness_boost, 0.0f);
  const float power = o.thickness_power > 0.0f ? o.thickness_power : 1.0f;
  if (Geometry_face_count(g) == 0 || VectorArray_length(&g->positions) == 0) return fail();
  const Bounds bounds = Geometry_bounds(g);
  SampleGrid grid{};
  if (!VoxelGrid_dimensions(bounds, o.density, o.max_cells, &grid.h, &grid.nx, &grid.ny, &grid.nz)) return fail();
  grid.origin = bounds.min;
  // Seeds 0 and 1 therefore give the same samples.
  grid.seed = o.seed == 0 ? 1u : static_cast<uint32_t>(o.seed);
  grid.jitter = o.regular == 0;

  VoxelTriangles tris;
  if (!VoxelTriangles_get(g, &tris)) return fail();
  HeapScope scope;
  const uint64_t cell_count = static_cast<uint64_t>(grid.nx) * grid.ny * grid.nz;
  uint8_t* cells = scope.calloc_array<uint8_t>(cell_count);
  if (!cells) {
    VoxelTriangles_free(&tris);
    return fail();
  }
  const int32_t passes = Voxelize_passes(tris.count);
  const uint8_t threshold = Voxelize_threshold(passes);
  const uint64_t point_count = VectorArray_length(&g->positions);
  Voxelize_mesh(g->positions.x.data, g->positions.y.data, g->positions.z.data, tris.ids, tris.count,
                static_cast<uint32_t>(std::min<uint64_t>(point_count, UINT32_MAX)), bounds, grid.h, grid.nx, grid.ny,
                grid.nz, passes, cells);
  VoxelTriangles_free(&tris);
  uint64_t inside_count = 0;
  // Turns the voxelizer's values into 0 or 1, so their sum is the number of inside cells and
  // Surrounded can read them as flags.
  for (uint64_t k = 0; k < cell_count; ++k) {
    cells[k] = cells[k] >= threshold ? 1 : 0;
    inside_count += cells[k];
  }
  if (inside_count == 0) return fail();
  uint32_t* inside = scope.alloc_array<uint32_t>(inside_count);
  if (!inside) return fail();
  for (uint64_t k = 0, n = 0; k < cell_count; ++k)
    if (cells[k]) inside[n++] = static_cast<uint32_t>(k);
  grid.cells = cells;
  grid.inside = inside;

  FloatArray thickness{nullptr, 0, 0};
  if (boost > kBoostOff) {
    const ThicknessOptions t{0.0f, 0.0f, 1, 0.0f, 0, 1.0f, 0, 0};
    MeshOps_thickness(&thickness, const_cast<Geometry*>(g), &t);
  }
  if (!Points_resize(points, inside_count)) {
    PodArray_free(AsPod(&thickness));
    return fail();
  }
  // Each sample depends only on its index and writes only its own slot, so the split into ranges
  // does not affect the result.
  Parallel_for_from(kInlineCells, 0, inside_count, kInlineCells, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Points_volume_sample_cells(grid, points, lo, hi);
  });
  // Must follow the loop above: the closest-point query reads the finished base positions. Its
  // failures are not reported, so the call still succeeds.
  if (boost > kBoostOff)
    Thickness_and_extras(points, g, thickness, grid, inside_count, boost, power, o.regular != 0);
  PodArray_free(AsPod(&thickness));
  // Positions were written straight through their arrays, so this comes after the last write,
  // extras included.
  Points_touch_positions(points);
  return 1;
}

}  // namespace brim
