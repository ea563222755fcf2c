// Surface voxelization of triangles and the flood fill of the grid.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "fitting/voxels/voxels.h"
#include "geometry/measure/geometry_measure.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim::vhacd {
namespace {

// Turns a triangle mesh into a cubic grid of cells coded surface, inside or outside.
// VoxelGrid_voxelize sizes the grid from the mesh bounds, lets workers mark touched cells in byte
// grids of their own and merges these into the codes, which then hold only surface and empty.
// VoxelGrid_fill has to come after it: it floods the empty cells from the grid's border as outside
// and calls inside whatever the flood can't reach. The flood works on whole runs along z and falls
// back to a cell-by-cell queue when its vector can't grow.
constexpr uint64_t kWorkerGridBytes = uint64_t{1} << 28;
constexpr uint64_t kSerialTriangles = 1024;
constexpr uint64_t kMarkGrain = 512;
constexpr uint64_t kMergeGrain = 16384;

// Separating test on one axis: the triangle's projection [lo, hi] against
// the box radius; only strictly outside separates.
bool Separated(float p0, float p1, float p2, float rad) {
  const float lo = std::fmin(p0, std::fmin(p1, p2)), hi = std::fmax(p0, std::fmax(p1, p2));
  return lo > rad || hi < -rad;
}

// Takes the two box corners lying lowest and highest along n and asks whether they straddle the
// plane through v. A triangle without area has n = 0, both values come out 0 and the test passes,
// leaving the decision to the other axes.
bool Plane_box(const float n[3], const float v[3], const float half[3]) {
  float vmin[3], vmax[3];
  for (int q = 0; q < 3; ++q) {
    if (n[q] > 0.0f) {
      vmin[q] = -half[q] - v[q];
      vmax[q] = half[q] - v[q];
    } else {
      vmin[q] = half[q] - v[q];
      vmax[q] = -half[q] - v[q];
    }
  }
  const float dmin = n[0] * vmin[0] + n[1] * vmin[1] + n[2] * vmin[2];
  const float dmax = n[0] * vmax[0] + n[1] * vmax[1] + n[2] * vmax[2];
  return dmin <= 0.0f && dmax >= 0.0f;
}

// Cell range of one axis widened by a cell, or false when it is empty.
bool Axis_range(float lo, float hi, float origin, float inv, uint32_t dim, uint32_t* first, uint32_t* last) {
  // With origin 0, inv 10 and dim 8, the extent 0.25 to 0.31 falls in cells 2 to 3 and is widened
  // to 1 to 4. The spare cells absorb rounding here; the exact overlap test discards those not
  // touched.
  float a = std::floor((lo - origin) * inv) - 1.0f;
  float b = std::floor((hi - origin) * inv) + 1.0f;
  // Written as a negation so that NaN is refused too.
  if (!(a <= b)) return false;
  const float top = static_cast<float>(dim - 1);
  if (a < 0.0f) a = 0.0f;
  if (b > top) b = top;
  // Checked while still in float, because converting a negative or oversized float to an unsigned
  // integer is undefined.
  if (a > top || b < 0.0f || a > b) return false;
  *first = static_cast<uint32_t>(a);
  *last = static_cast<uint32_t>(b);
  return true;
}

// A few ulps of the largest coordinate the grid reaches, its span included.
float Touch_slack(const VoxelGrid* g) {
  const float span = g->voxel_size * static_cast<float>(g->dim);
  float reach = 0.0f;
  for (int a = 0; a < 3; ++a) reach = std::fmax(reach, std::fmax(std::fabs(g->origin[a]), std::fabs(g->origin[a] + span)));
  // 2^-20 is eight times the float epsilon of 2^-23. An origin of -1 on each axis and a span of 2
  // give (1 + 2) * 2^-20, about 2.9e-6.
  return (reach + span) * 0x1p-20f;
}

// Only ever sets bytes to 1, so triangles may share cells in any order. The byte grid must belong
// to the calling worker.
void Mark_triangle(const VoxelGrid* g, float inv, const float p[3][3], uint8_t* bytes) {
  uint32_t first[3], last[3];
  for (int a = 0; a < 3; ++a) {
    const float lo = std::fmin(p[0][a], std::fmin(p[1][a], p[2][a]));
    const float hi = std::fmax(p[0][a], std::fmax(p[1][a], p[2][a]));
    if (!Axis_range(lo, hi, g->origin[a], inv, g->dim, &first[a], &last[a])) return;
  }
  // A face lying on a cell boundary must touch the cell, but the centre and
  // the differences round: with s = 2 / 97 the faces of a box at the grid's
  // maximum miss the last cells by an ulp, the fill leaks in through them and
  // the solid comes out hollow. The half extents take the rounding on board.
  const float s = g->voxel_size, h = s * 0.5f + Touch_slack(g), half[3] = {h, h, h};
  for (uint32_t x = first[0]; x <= last[0]; ++x)
    for (uint32_t y = first[1]; y <= last[1]; ++y)
      for (uint32_t z = first[2]; z <= last[2]; ++z) {
        const float c[3] = {g->origin[0] + (static_cast<float>(x) + 0.5f) * s,
                            g->origin[1] + (static_cast<float>(y) + 0.5f) * s,
                            g->origin[2] + (static_cast<float>(z) + 0.5f) * s};
        if (TriangleBox_overlap(c, half, p[0], p[1], p[2])) bytes[VoxelGrid_index(g, x, y, z)] = 1;
      }
}

// A run of cells in the column (x, y), with z0 and z1 both included. Its cells are already coded
// outside when it is queued.
struct Span {
  int32_t x, y, z0, z1;
};

// Marks the run of empty cells along z around (x, y, z) outside and queues it.
void Take_run(VoxelGrid* g, uint32_t x, uint32_t y, uint32_t z, std::vector<Span>* queue) {
  // z is the fastest index of the grid, so a column is contiguous and can be walked through one
  // pointer.
  int32_t* line = g->codes + VoxelGrid_index(g, x, y, 0);
  uint32_t z0 = z, z1 = z;
  while (z0 > 0 && line[z0 - 1] == kVoxelEmpty) --z0;
  while (z1 + 1 < g->dim && line[z1 + 1] == kVoxelEmpty) ++z1;
  // Marking before queueing means no cell can enter two runs, which bounds the queue and ends the
  // flood.
  for (uint32_t k = z0; k <= z1; ++k) line[k] = kVoxelOutside;
  queue->push_back(Span{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z0),
                        static_cast<int32_t>(z1)});
}

void Fill_spans(VoxelGrid* g) {
  const uint32_t d = g->dim;
  std::vector<Span> queue;
  queue.reserve(1024);
  // Border edges and corners belong to several faces and are offered more than once; after the
  // first time their code is no longer empty and they are skipped.
  auto seed = [&](uint32_t x, uint32_t y, uint32_t z) {
    if (g->codes[VoxelGrid_index(g, x, y, z)] == kVoxelEmpty) Take_run(g, x, y, z, &queue);
  };
  for (uint32_t x = 0; x < d; ++x)
    for (uint32_t y = 0; y < d; ++y) {
      seed(x, y, 0);
      seed(x, y, d - 1);
    }
  for (uint32_t x = 0; x < d; ++x)
    for (uint32_t z = 0; z < d; ++z) {
      seed(x, 0, z);
      seed(x, d - 1, z);
    }
  for (uint32_t y = 0; y < d; ++y)
    for (uint32_t z = 0; z < d; ++z) {
      seed(0, y, z);
      seed(d - 1, y, z);
    }
  for (size_t head = 0; head < queue.size(); ++head) {
    // Copied rather than referenced, since Take_run appends to the queue and may move its storage.
    const Span s = queue[head];
    // Four neighbouring columns are enough: a run already extends along z until a filled cell or
    // the border stops it.
    const int32_t nx[4] = {s.x - 1, s.x + 1, s.x, s.x};
    const int32_t ny[4] = {s.y, s.y, s.y - 1, s.y + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || ny[k] < 0 || nx[k] >= static_cast<int32_t>(d) || ny[k] >= static_cast<int32_t>(d)) continue;
      const int32_t* line = g->codes + VoxelGrid_index(g, static_cast<uint32_t>(nx[k]), static_cast<uint32_t>(ny[k]), 0);
      for (int32_t z = s.z0; z <= s.z1; ++z) {
        if (line[z] != kVoxelEmpty) continue;
        Take_run(g, static_cast<uint32_t>(nx[k]), static_cast<uint32_t>(ny[k]), static_cast<uint32_t>(z), &queue);
        // Resumes after the run just taken. For a span of 2 to 9 beside empty cells 0 to 4 and 7
        // to 12, z = 2 takes the first run and jumps to 4, then z = 7 takes the second and jumps
        // to 12, ending the scan.
        z = queue.back().z1;
      }
    }
  }
}

}  // namespace

void VoxelGrid_init(VoxelGrid* grid) { std::memset(grid, 0, sizeof(*grid)); }

// Also runs first in VoxelGrid_voxelize, so a grid must have gone through VoxelGrid_init before
// its first use, or a stray pointer would be freed.
void VoxelGrid_free(VoxelGrid* grid) {
  Heap_free(grid->codes);
  VoxelGrid_init(grid);
}

// Separating axis test over 13 directions: nine edge crosses, three box axes and the triangle's
// normal. One separating direction proves there is no overlap. Mere contact counts as overlap,
// which the voxelizer needs for faces lying on cell boundaries.
int TriangleBox_overlap(const float centre[3], const float half[3], const float a[3], const float b[3],
                        const float c[3]) {
  float v0[3], v1[3], v2[3], e0[3], e1[3], e2[3];
  for (int q = 0; q < 3; ++q) {
    v0[q] = a[q] - centre[q];
    v1[q] = b[q] - centre[q];
    v2[q] = c[q] - centre[q];
  }
  for (int q = 0; q < 3; ++q) {
    e0[q] = v1[q] - v0[q];
    e1[q] = v2[q] - v1[q];
    e2[q] = v0[q] - v2[q];
  }
  const float* edges[3] = {e0, e1, e2};
  const float* vs[3] = {v0, v1, v2};
  // The nine edge x box-axis directions.
  for (int e = 0; e < 3; ++e) {
    const float* ed = edges[e];
    for (int axis = 0; axis < 3; ++axis) {
      float dir[3] = {0, 0, 0};
      // unit axis `axis` crossed with the edge
      const int u = (axis + 1) % 3, w = (axis + 2) % 3;
      // For axis 0 this gives (0, -ed[2], ed[1]). An edge parallel to the axis gives a zero
      // direction, where projections and radius are all 0 and nothing separates.
      dir[u] = -ed[w];
      dir[w] = ed[u];
      float p[3];
      for (int k = 0; k < 3; ++k) p[k] = dir[0] * vs[k][0] + dir[1] * vs[k][1] + dir[2] * vs[k][2];
      const float rad = half[0] * std::fabs(dir[0]) + half[1] * std::fabs(dir[1]) + half[2] * std::fabs(dir[2]);
      if (Separated(p[0], p[1], p[2], rad)) return 0;
    }
  }
  // Along the box axes this compares the triangle's own bounding box with the cell.
  for (int q = 0; q < 3; ++q)
    if (Separated(v0[q], v1[q], v2[q], half[q])) return 0;
  // Left unnormalised, as Plane_box looks only at signs.
  const float n[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2], e0[0] * e1[1] - e0[1] * e1[0]};
  return Plane_box(n, v0, half) ? 1 : 0;
}

int VoxelGrid_voxelize(VoxelGrid* grid, const Geometry* mesh, const IntArray* triangles, uint32_t dim) {
  VoxelGrid_free(grid);
  // The limit of 1024 keeps the cell count at 2^30 or less, so that a cell index fits the uint32_t
  // queue of the breadth-first fill.
  if (!mesh || !triangles || dim == 0 || dim > 1024) return 0;
  const Bounds b = Geometry_bounds(mesh);
  const float bmin[3] = {b.min.x, b.min.y, b.min.z}, bmax[3] = {b.max.x, b.max.y, b.max.z};
  float L = 0.0f;
  bool ordered = true;
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(bmin[a]) || !std::isfinite(bmax[a])) return 0;
    if (!(bmax[a] >= bmin[a])) ordered = false;
  }
  if (ordered)
    for (int a = 0; a < 3; ++a) L = std::fmax(L, bmax[a] - bmin[a]);
  // Only the longest side has to be positive, so a flat mesh is accepted while a single point is
  // not.
  if (!(L > 0.0f) || !std::isfinite(L)) return 0;
  const uint64_t cells = uint64_t{dim} * dim * dim;
  grid->codes = static_cast<int32_t*>(Heap_alloc(cells * sizeof(int32_t)));
  if (!grid->codes) return 0;
  grid->dim = dim;
  // Cells are cubes sized by the longest side. A 4 x 2 x 1 box at dim 8 gets cells of 0.5 and
  // spans 8 x 4 x 2 of them; the rest of the cube stays empty.
  grid->voxel_size = L / static_cast<float>(dim);
  for (int a = 0; a < 3; ++a) {
    grid->origin[a] = bmin[a];
    grid->maximum[a] = bmax[a];
  }
  uint32_t workers = Parallel_thread_count();
  if (workers < 1) workers = 1;
  // Every worker grid takes one byte per cell, 2^28 bytes in total at most. At dim 256 there are
  // 2^24 cells, so up to 16 workers get a grid; with more, a single grid is used.
  if (kWorkerGridBytes / cells < workers) workers = 1;
  std::vector<uint8_t*> bytes(workers, nullptr);
  bool ok = true;
  for (uint32_t w = 0; w < workers && ok; ++w) {
    bytes[w] = static_cast<uint8_t*>(Heap_calloc(cells, 1));
    ok = bytes[w] != nullptr;
  }
  if (!ok) {
    for (uint8_t* p : bytes) Heap_free(p);
    VoxelGrid_free(grid);
    return 0;
  }
  const float inv = 1.0f / grid->voxel_size;
  const uint64_t tri_count = triangles->count / 3;
  const uint64_t points = VectorArray_length(&mesh->positions);
  auto mark = [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    uint8_t* out = bytes[worker < workers ? worker : 0];
    for (uint64_t t = lo; t < hi; ++t) {
      float p[3][3];
      bool good = true;
      for (int k = 0; k < 3 && good; ++k) {
        const uint32_t i = static_cast<uint32_t>(triangles->data[3 * t + k]);
        // A negative index turns into a huge unsigned one and is caught here as well. The triangle
        // is dropped and the others still count.
        if (i >= points) {
          good = false;
          break;
        }
        const Vec3 v = VectorArray_get(&mesh->positions, i);
        p[k][0] = v.x, p[k][1] = v.y, p[k][2] = v.z;
        good = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
      }
      if (good) Mark_triangle(grid, inv, p, out);
    }
  };
  // A single grid can't be shared by threads, so it is marked serially. With few triangles the
  // other grids simply stay zero and add nothing to the merge.
  if (workers < 2 || tri_count < kSerialTriangles)
    mark(0, 0, tri_count);
  else
    Parallel_for(0, tri_count, kMarkGrain, mark);
  auto merge = [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Eight cells at a time: OR the worker grids word by word.
    uint64_t i = lo;
    for (; i + 8 <= hi; i += 8) {
      uint64_t any = 0;
      for (uint32_t w = 0; w < workers; ++w) {
        uint64_t word;
        std::memcpy(&word, bytes[w] + i, 8);
        any |= word;
      }
      // Pairs byte k of the word with cell i + k, which relies on little-endian order: any =
      // 0x0100 makes cell i + 1 surface.
      for (uint64_t k = 0; k < 8; ++k)
        grid->codes[i + k] = ((any >> (8 * k)) & 0xFF) ? kVoxelSurface : kVoxelEmpty;
    }
    // Handles the rest of a range that isn't a multiple of eight: of 27 cells, 24 go by words and
    // 3 singly.
    for (; i < hi; ++i) {
      int32_t code = kVoxelEmpty;
      for (uint32_t w = 0; w < workers; ++w)
        if (bytes[w][i]) {
          code = kVoxelSurface;
          break;
        }
      grid->codes[i] = code;
    }
  };
  if (cells > kMergeGrain - 1)
    Parallel_for(0, cells, kMergeGrain, merge);
  else
    merge(0, 0, cells);
  for (uint8_t* p : bytes) Heap_free(p);
  return 1;
}

void VoxelGrid_fill(VoxelGrid* grid) {
  if (!grid->codes || grid->dim == 0) return;
  const uint64_t cells = uint64_t{grid->dim} * grid->dim * grid->dim;
  try {
    Fill_spans(grid);
  } catch (const std::bad_alloc&) {
    // The fallback starts only from empty border cells, so outside marks left by the broken-off
    // flood would block it and must be undone first.
    for (uint64_t i = 0; i < cells; ++i)
      if (grid->codes[i] == kVoxelOutside) grid->codes[i] = kVoxelEmpty;
    VoxelGrid_fill_breadth_first(grid);
    return;
  }
  for (uint64_t i = 0; i < cells; ++i)
    if (grid->codes[i] == kVoxelEmpty) grid->codes[i] = kVoxelInside;
}

void VoxelGrid_fill_breadth_first(VoxelGrid* grid) {
  if (!grid->codes || grid->dim == 0) return;
  const uint32_t d = grid->dim;
  const uint64_t cells = uint64_t{d} * d * d;
  // One entry per cell is enough, because a cell is coded outside before it is queued and so
  // enters at most once.
  auto* queue = static_cast<uint32_t*>(Heap_alloc(cells * sizeof(uint32_t)));
  if (!queue) return;
  uint64_t tail = 0;
  for (uint32_t x = 0; x < d; ++x)
    for (uint32_t y = 0; y < d; ++y)
      for (uint32_t z = 0; z < d; ++z) {
        const bool edge = x == 0 || y == 0 || z == 0 || x == d - 1 || y == d - 1 || z == d - 1;
        const uint64_t i = VoxelGrid_index(grid, x, y, z);
        if (edge && grid->codes[i] == kVoxelEmpty) {
          grid->codes[i] = kVoxelOutside;
          queue[tail++] = static_cast<uint32_t>(i);
        }
      }
  for (uint64_t head = 0; head < tail; ++head) {
    const uint32_t i = queue[head];
    // Undoes the index: with d = 10, i = 347 is x = 3, y = 4, z = 7.
    const uint32_t x = i / (d * d), y = (i / d) % d, z = i % d;
    // The signed 64-bit constants make the neighbour below 0 come out as -1 instead of wrapping
    // around.
    const int64_t nb[6][3] = {{x - 1LL, y, z}, {x + 1LL, y, z}, {x, y - 1LL, z},
                              {x, y + 1LL, z}, {x, y, z - 1LL}, {x, y, z + 1LL}};
    for (const auto& c : nb) {
      if (c[0] < 0 || c[1] < 0 || c[2] < 0 || c[0] >= d || c[1] >= d || c[2] >= d) continue;
      const uint64_t j = VoxelGrid_index(grid, static_cast<uint32_t>(c[0]), static_cast<uint32_t>(c[1]),
                                         static_cast<uint32_t>(c[2]));
      if (grid->codes[j] == kVoxelEmpty) {
        grid->codes[j] = kVoxelOutside;
        queue[tail++] = static_cast<uint32_t>(j);
      }
    }
  }
  Heap_free(queue);
  for (uint64_t i = 0; i < cells; ++i)
    if (grid->codes[i] == kVoxelEmpty) grid->codes[i] = kVoxelInside;
}

}  // namespace brim::vhacd
