// Plane of best fit of a mesh's points and the planar raster of its faces.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "instancing/partition_domain/partition_domain.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {

namespace {
// Turns a flat mesh into a grid of cell flags in two stages that share one frame. The fit finds
// the axes and the extents along them; the raster lays a grid over those extents and marks the
// cells whose centres lie in a projected triangle. The extents are dot products with world
// positions, not offsets from the mean, so scaling the axes by them gives world points again. The
// raster first sorts triangles by grid row, so that rows can be filled in parallel without sharing
// output bytes.
constexpr float kMinPlaneExtent = 1e-7f;
constexpr float kMinPlaneCell = 1e-9f;
// A triangle spanning more rows than this goes to one shared list instead of the row lists, so no
// triangle adds more than 64 entries to them.
constexpr int32_t kTallTriangleRows = 64;
constexpr uint32_t kParallelRows = 64;
constexpr uint64_t kParallelTriangles = 256;
constexpr uint32_t kRasterTriangulation = 2;

Vec3 Normalize_or_zero(Vec3 v) { return Vec3_normalize(v); }
}  // namespace

int Geometry_plane_fit(const Geometry* g, float tolerance, Vec3* axis_u, Vec3* normal, Vec3* axis_w, float* min_u,
                       float* max_u, float* min_w, float* max_w, float* min_n, float* max_n) {
  const uint64_t n = g ? VectorArray_length(&g->positions) : 0;
  if (n < 3) return 0;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  float sx = 0, sy = 0, sz = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sx += px[i];
    sy += py[i];
    sz += pz[i];
  }
  const float inv = 1.0f / static_cast<float>(n);
  const Vec3 m{sx * inv, sy * inv, sz * inv};
  double cov[9] = {};
  // The sums are not divided by n, since scaling a matrix leaves its eigenvectors unchanged. They
  // are taken about the mean; otherwise the mesh's distance from the world origin would count as
  // spread.
  for (uint64_t i = 0; i < n; ++i) {
    const double d[3] = {px[i] - m.x, py[i] - m.y, pz[i] - m.z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) cov[3 * r + c] += d[r] * d[c];
  }
  const Vec3 nv = Mat3_smallest_eigenvector(cov);
  const float ax = std::fabs(nv.x), ay = std::fabs(nv.y), az = std::fabs(nv.z);
  // The world axis least aligned with the normal is the start, so removing its part along the
  // normal cannot leave a vector near zero. A normal of (0, 1, 0) picks x and gives u = (1, 0, 0),
  // w = (0, 0, 1).
  const Vec3 seed = (ax <= ay && ax <= az) ? Vec3{1, 0, 0} : (ay <= az) ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
  const Vec3 u = Normalize_or_zero(Vec3_sub(seed, Vec3_scale(nv, Vec3_dot(seed, nv))));
  // u cross normal: (u, normal, w) is right-handed in that order, which the placement relies on
  // when it uses the three as the columns of a rotation.
  const Vec3 w = Normalize_or_zero(Vec3{u.y * nv.z - u.z * nv.y, u.z * nv.x - u.x * nv.z, u.x * nv.y - u.y * nv.x});
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p{px[i], py[i], pz[i]};
    const float v[3] = {Vec3_dot(u, p), Vec3_dot(w, p), Vec3_dot(nv, p)};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], v[k]);
      hi[k] = std::fmax(hi[k], v[k]);
    }
  }
  *axis_u = u;
  *normal = nv;
  *axis_w = w;
  *min_u = lo[0];
  *max_u = hi[0];
  *min_w = lo[1];
  *max_w = hi[1];
  *min_n = lo[2];
  *max_n = hi[2];
  // The outputs are already written when this test fails. With an in-plane extent of 2 and a
  // tolerance of 0.01, a spread of up to 0.02 along the normal passes.
  const float l = std::fmax(hi[0] - lo[0], hi[1] - lo[1]);
  return l > kMinPlaneExtent && std::fmax(1e-6f, l * tolerance) >= hi[2] - lo[2];
}

// Each value is the cross product of an edge with the vector from its start to the point, so its
// sign tells the side. All three on one side means inside, and testing both signs makes the
// winding irrelevant.
bool Triangle2_contains(float x, float y, const float t[6]) {
  const float e0 = (t[2] - t[0]) * (y - t[1]) - (t[3] - t[1]) * (x - t[0]);
  const float e1 = (t[4] - t[2]) * (y - t[3]) - (t[5] - t[3]) * (x - t[2]);
  const float e2 = (t[0] - t[4]) * (y - t[5]) - (t[1] - t[5]) * (x - t[4]);
  return (e0 >= -1e-6f && e1 >= -1e-6f && e2 >= -1e-6f) || (e0 <= 1e-6f && e1 <= 1e-6f && e2 <= 1e-6f);
}

namespace {
struct Triangle2 {
  float p[6];
  int32_t c0, c1, r0, r1;  // column and row ranges, inclusive; r1 < r0 drops it
};
}  // namespace

int PartitionDomain_rasterize_plane(const Geometry* g, int32_t resolution, uint32_t max_cells, Vec3 axis_u,
                                    Vec3 normal, Vec3 axis_w, float min_u, float max_u, float min_w, float max_w,
                                    float min_n, float max_n, PartitionDomain* domain) {
  PartitionDomain_free(domain);
  const float du = max_u - min_u, dw = max_w - min_w;
  // The negated comparisons also refuse NaN extents.
  if (!(du > kMinPlaneExtent) || !(dw > kMinPlaneExtent) || resolution <= 0) return 0;
  float h = std::fmax(du, dw) / static_cast<float>(resolution);
  if (!(h > kMinPlaneCell)) return 0;
  // Extents 8 and 3 at resolution 16 give h = 0.5 and a grid of 16 by 6.
  uint64_t nu = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(du / h)));
  uint64_t nw = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(dw / h)));
  const uint64_t limit = max_cells ? max_cells : kPartitionDefaultBudget;
  if (nu * nw > limit) {
    // The cell count falls with the square of the cell size, hence the root: 512 by 512 cells
    // against a limit of 65,536 is four times too many, so h doubles and the grid becomes 256 by
    // 256.
    h = h * std::sqrt(static_cast<float>(nu * nw) / static_cast<float>(limit));
    nu = static_cast<uint64_t>(std::ceil(du / h));
    nw = static_cast<uint64_t>(std::ceil(dw / h));
  }
  MeshTriangles mt;
  MeshTriangles_init(&mt);
  if (!MeshTriangles_build(g, kRasterTriangulation, &mt) || mt.corners.count < 3) {
    MeshTriangles_free(&mt);
    return 0;
  }
  const uint64_t tcount = mt.corners.count / 3;
  HeapScope scope;
  Triangle2* tris = scope.alloc_array<Triangle2>(tcount);
  uint64_t* offsets = scope.calloc_array<uint64_t>(nw + 1);
  uint64_t* cursor = scope.alloc_array<uint64_t>(nw + 1);
  uint32_t* tall = scope.alloc_array<uint32_t>(tcount);
  // The flags outlive this call in the domain, so they come from the heap and not from the scope;
  // every failure below has to free them by hand.
  uint8_t* cells = static_cast<uint8_t*>(Heap_calloc_array(nu * nw, 1));
  if (!tris || !offsets || !cursor || !tall || !cells) {
    Heap_free(cells);
    MeshTriangles_free(&mt);
    return 0;
  }
  const uint64_t points = VectorArray_length(&g->positions);
  uint64_t tall_count = 0;
  // Clamping keeps indices inside the grid: a point on the upper border divides to n, one past the
  // last cell.
  const auto cell_range = [h](float lo, float hi, float origin, uint64_t n, int32_t* a, int32_t* b) {
    const float top = static_cast<float>(n - 1);
    *a = static_cast<int32_t>(std::clamp(std::floor((lo - origin) / h), 0.0f, top));
    *b = static_cast<int32_t>(std::clamp(std::floor((hi - origin) / h), 0.0f, top));
  };
  for (uint64_t t = 0; t < tcount; ++t) {
    Triangle2& q = tris[t];
    // An empty row range until the corners prove valid, so the later passes skip a dropped
    // triangle.
    q.r0 = 0;
    q.r1 = -1;
    bool valid = true;
    for (int k = 0; k < 3 && valid; ++k) {
      // Triangles name mesh corners, and those name points; a bad index at either step drops the
      // whole triangle.
      const int32_t corner = mt.corners.data[3 * t + k];
      const uint32_t v = corner >= 0 && static_cast<uint64_t>(corner) < g->corner_points.count
                             ? static_cast<uint32_t>(g->corner_points.data[corner])
                             : UINT32_MAX;
      if (v >= points) {
        valid = false;
        break;
      }
      const Vec3 p = VectorArray_get(&g->positions, v);
      q.p[2 * k] = Vec3_dot(axis_u, p);
      q.p[2 * k + 1] = Vec3_dot(axis_w, p);
    }
    if (!valid) continue;
    cell_range(std::fmin(q.p[0], std::fmin(q.p[2], q.p[4])), std::fmax(q.p[0], std::fmax(q.p[2], q.p[4])), min_u, nu,
               &q.c0, &q.c1);
    cell_range(std::fmin(q.p[1], std::fmin(q.p[3], q.p[5])), std::fmax(q.p[1], std::fmax(q.p[3], q.p[5])), min_w, nw,
               &q.r0, &q.r1);
    if (q.r1 - q.r0 + 1 > kTallTriangleRows) {
      tall[tall_count++] = static_cast<uint32_t>(t);
    } else {
      // Counts go one slot up, so the running sum below turns them into row starts. Triangles on
      // rows 0..1 and 1..1 count as 0, 1, 2 and sum to 0, 1, 3: row 0 owns entry 0, row 1 entries
      // 1 and 2.
      for (int32_t r = q.r0; r <= q.r1; ++r) ++offsets[r + 1];
    }
  }
  for (uint64_t r = 0; r < nw; ++r) offsets[r + 1] += offsets[r];
  uint32_t* row_tris = scope.alloc_array<uint32_t>(std::max<uint64_t>(1, offsets[nw]));
  if (!row_tris) {
    Heap_free(cells);
    MeshTriangles_free(&mt);
    return 0;
  }
  // The cursors advance as the lists fill, while the offsets stay as the row bounds read later.
  // The skip test below must match the one used for counting, or entries would spill into the next
  // row.
  std::copy_n(offsets, nw + 1, cursor);
  for (uint64_t t = 0; t < tcount; ++t) {
    const Triangle2& q = tris[t];
    if (q.r1 < q.r0 || q.r1 - q.r0 + 1 > kTallTriangleRows) continue;
    for (int32_t r = q.r0; r <= q.r1; ++r) row_tris[cursor[r]++] = static_cast<uint32_t>(t);
  }
  const auto fill = [&](const Triangle2& q, uint64_t r, float y) {
    for (int32_t j = q.c0; j <= q.c1; ++j)
      if (Triangle2_contains((static_cast<float>(j) + 0.5f) * h + min_u, y, q.p)) cells[r * nu + j] = 1;
  };
  // A row writes only its own nu bytes and reads shared data that no longer changes, so rows may
  // run in any order or at once.
  const auto rows = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const float y = (static_cast<float>(r) + 0.5f) * h + min_w;
      for (uint64_t i = offsets[r]; i < offsets[r + 1]; ++i) fill(tris[row_tris[i]], r, y);
      for (uint64_t i = 0; i < tall_count; ++i) {
        const Triangle2& q = tris[tall[i]];
        if (static_cast<int64_t>(r) >= q.r0 && static_cast<int64_t>(r) <= q.r1) fill(q, r, y);
      }
    }
  };
  if (nw >= kParallelRows && tcount >= kParallelTriangles)
    Parallel_for(0, nw, 8, rows);
  else
    rows(0, 0, nw);
  MeshTriangles_free(&mt);
  domain->cells = cells;
  domain->nx = static_cast<uint32_t>(nu);
  domain->ny = static_cast<uint32_t>(nw);
  domain->nz = 1;
  domain->cell = h;
  // The grid's corner in the plane, set at the middle of the depth, so boxes placed from it are
  // centred between min_n and max_n.
  domain->origin = Vec3_add(Vec3_add(Vec3_scale(axis_u, min_u), Vec3_scale(axis_w, min_w)),
                            Vec3_scale(normal, (min_n + max_n) / 2.0f));
  domain->axis0 = axis_u;
  domain->axis1 = axis_w;
  domain->axis2 = normal;
  domain->thickness = max_n - min_n;
  domain->planar = 1;
  return 1;
}

}  // namespace brim
