// The structured quad patch: the rim is cut into four sides (two opposite
// pairs of equal edge counts) where the cut best matches lengths and sharp
// corners, and the inside is a Coons-blended grid of quads.
#include <cmath>

#include "meshops/fill_holes/fill_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;

Vec3 Sub(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
float Length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

}  // namespace

// Tries cuts of the rim into four sides, keeps the cheapest, fills the inside by blending the
// sides and appends points and quads once the cells pass the orientation test. A 0 can leave a
// partly filled patch if an append fails, so the caller has to clear it.
int HolePatch_quad_grid(const Geometry* geometry, const HoleProjection* projection, HolePatch* patch) {
  const uint64_t M = projection->count;
  // Opposite sides have equal edge counts, so the total k + (half - k), taken twice, must be even.
  if (M % 2 != 0 || M < 4 || M > 2048) return 0;
  const uint64_t half = M / 2;
  const double* u = projection->u;
  const double* v = projection->v;

  HeapScope scope;
  // The second lap lets a side run past the end of the rim without wrapping: the largest index
  // used is i + M, at most 2M - 1.
  double* along = scope.alloc_array<double>(2 * M + 1);  // cumulative rim length over two laps
  double* turn = scope.alloc_array<double>(M);
  if (!along || !turn) return 0;
  along[0] = 0.0;
  for (uint64_t j = 0; j < 2 * M; ++j) {
    const uint64_t a = j % M, b = (j + 1) % M;
    along[j + 1] = along[j] + std::hypot(u[b] - u[a], v[b] - v[a]);
  }
  const double perimeter = along[M];
  for (uint64_t i = 0; i < M; ++i) {
    const uint64_t p = (i + M - 1) % M, n = (i + 1) % M;
    const double ix = u[i] - u[p], iy = v[i] - v[p], ox = u[n] - u[i], oy = v[n] - v[i];
    // Signed change of direction at the point: pi / 2 at a square's corner on a counter-clockwise
    // rim, 0 on a straight run, negative where the rim bends inward.
    turn[i] = std::atan2(ix * oy - iy * ox, ix * ox + iy * oy);
  }

  // The cheapest cut into sides of k, half - k, k and half - k edges.
  const uint64_t stride = M > 128 ? M / 64 : 1;
  double best = 0.0;
  uint64_t best_i = 0, best_k = 0;
  bool found = false;
  for (uint64_t i = 0; i < M; ++i) {
    // Long rims try a subset of starting points, plus those with a clear turn. At M = 256 that is
    // one in 4, and a corner in between still counts if it turns by 0.3 or more.
    if (M > 128 && i % stride != 0 && turn[i] < 0.3) continue;
    // k * (half - k) is the number of cells. With half = 1024, k = 68 gives 65008 and k = 69 gives
    // 65895, which ends the loop.
    for (uint64_t k = 1; k < half && k * (half - k) <= 65536; ++k) {
      const double a1 = along[i + k] - along[i], b1 = along[i + half] - along[i + k];
      const double a2 = along[i + half + k] - along[i + half], b2 = along[i + M] - along[i + half + k];
      const double corners = std::fabs(turn[i] - kPi / 2) + std::fabs(turn[(i + k) % M] - kPi / 2) +
                             std::fabs(turn[(i + half) % M] - kPi / 2) + std::fabs(turn[(i + half + k) % M] - kPi / 2);
      // Adds up the difference in average edge length between the two side pairs, the length
      // differences within each pair, and how far the four corners are from right angles. A square
      // rim of 8 unit edges cut at its corners costs 0.
      const double cost = 0.1 * static_cast<double>(M) *
                              std::fabs((a1 + a2) / static_cast<double>(k) - (b1 + b2) / static_cast<double>(half - k)) +
                          std::fabs(a1 - a2) + std::fabs(b1 - b2) + 0.08 * perimeter * corners;
      // The strict comparison keeps the first of several equally cheap cuts.
      if (!found || cost < best) best = cost, best_i = i, best_k = k, found = true;
    }
  }
  if (!found) return 0;

  // Grid of (rows + 1) x (cols + 1) points; the border is the rim itself.
  const uint64_t cols = best_k, rows = half - best_k;
  const uint64_t width = cols + 1, height = rows + 1;
  const uint64_t N = Geometry_point_count(geometry);
  Vec3* grid = scope.alloc_array<Vec3>(width * height);
  int32_t* ids = scope.alloc_array<int32_t>(width * height);
  if (!grid || !ids) return 0;
  const VectorArray& pos = geometry->positions;
  // Places the rim point offset steps after the cut's start into a grid cell. Grid corners are
  // written by two of the loops below, both times with the same point.
  auto rim = [&](uint64_t offset, uint64_t r, uint64_t c) {
    const int32_t point = projection->points[(best_i + offset) % M];
    ids[r * width + c] = point;
    grid[r * width + c] = VectorArray_get(&pos, static_cast<uint64_t>(point));
  };
  for (uint64_t c = 0; c <= cols; ++c) rim(c, 0, c);                       // along the rim
  for (uint64_t r = 0; r <= rows; ++r) rim(cols + r, r, cols);              // up the far side
  // The rim runs against the column order here. With cols = 2 and rows = 3 the top row holds
  // offsets 7, 6, 5 from left to right, meeting the far side at 5 and the near side at 7.
  for (uint64_t c = 0; c <= cols; ++c) rim(half + cols - c, rows, c);       // back along the top
  for (uint64_t r = 0; r <= rows; ++r) rim(M - r, r, 0);                    // down the near side
  const Vec3 p00 = grid[0], p0k = grid[cols], pm0 = grid[rows * width], pmk = grid[rows * width + cols];
  // Inner points are computed from border points alone, so the filling order doesn't matter.
  for (uint64_t r = 1; r < rows; ++r) {
    const float t = static_cast<float>(r) / static_cast<float>(rows);
    const Vec3 left = grid[r * width], right = grid[r * width + cols];
    for (uint64_t c = 1; c < cols; ++c) {
      const float s = static_cast<float>(c) / static_cast<float>(cols);
      const Vec3 bottom = grid[c], top = grid[rows * width + c];
      Vec3& p = grid[r * width + c];
      // Coons patch: the left-right blend plus the bottom-top blend, less the bilinear blend of
      // the corners that both include. That makes the surface meet all four sides.
      p.x = (1 - s) * left.x + s * right.x + (1 - t) * bottom.x + t * top.x -
            ((1 - s) * (1 - t) * p00.x + s * (1 - t) * p0k.x + (1 - s) * t * pm0.x + s * t * pmk.x);
      p.y = (1 - s) * left.y + s * right.y + (1 - t) * bottom.y + t * top.y -
            ((1 - s) * (1 - t) * p00.y + s * (1 - t) * p0k.y + (1 - s) * t * pm0.y + s * t * pmk.y);
      p.z = (1 - s) * left.z + s * right.z + (1 - t) * bottom.z + t * top.z -
            ((1 - s) * (1 - t) * p00.z + s * (1 - t) * p0k.z + (1 - s) * t * pm0.z + s * t * pmk.z);
    }
  }

  // Every cell must turn the same way as the rim at each of its corners.
  const Vec3 n{projection->normal[0], projection->normal[1], projection->normal[2]};
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < cols; ++c) {
      const Vec3 q[4] = {grid[r * width + c], grid[r * width + c + 1], grid[(r + 1) * width + c + 1],
                         grid[(r + 1) * width + c]};
      for (int j = 0; j < 4; ++j) {
        const Vec3 next = Sub(q[(j + 1) & 3], q[j]), prev = Sub(q[(j + 3) & 3], q[j]);
        const Vec3 x{next.y * prev.z - next.z * prev.y, next.z * prev.x - next.x * prev.z,
                     next.x * prev.y - next.y * prev.x};
        // Compares the corner's sine, as seen along the normal, with 0.025. A collapsed edge makes
        // both sides 0 and fails too. Nothing has been added to the patch by this point.
        if (!(x.x * n.x + x.y * n.y + x.z * n.z > 0.025f * Length(next) * Length(prev))) return 0;
      }
    }
  }

  const uint64_t interior = (rows - 1) * (cols - 1);
  if (!VectorArray_reserve_more(&patch->points, interior)) return 0;
  for (uint64_t r = 1; r < rows; ++r)
    for (uint64_t c = 1; c < cols; ++c) {
      // The id is taken before the push, so it matches the slot the point lands in: with N = 100
      // and an empty patch the first is 100.
      ids[r * width + c] = static_cast<int32_t>(N + patch->points.count);
      if (!VectorArray_push(&patch->points, grid[r * width + c])) return 0;
    }
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      // The corners go around the cell in the rim's direction, the same order the orientation test
      // used.
      const int32_t quad[4] = {ids[r * width + c], ids[r * width + c + 1], ids[(r + 1) * width + c + 1],
                               ids[(r + 1) * width + c]};
      if (!HolePatch_add_polygon(patch, quad, 4)) return 0;
    }
  return 1;
}

}  // namespace brim
