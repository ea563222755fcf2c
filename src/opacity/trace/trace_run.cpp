// The two output modes of the opacity trace (island outlines walked along
// pixel edges, convex hulls of region pixel corners) and the driver that
// checks the image, clamps the options and writes the mesh.
#include <algorithm>
#include <cmath>
#include <new>

#include "opacity/trace/trace.h"

namespace brim {

namespace {

constexpr uint64_t kMaxPixels = 4294967295ull;
constexpr uint64_t kMaxPoints = 4294967295ull;
// Points a simplification gap holds before they are cut down to their hull.
constexpr size_t kRawGap = 16;

// Faces gathered as flat lists, moved into the mesh at the end.
struct TraceFaces {
  std::vector<double> xy;          // x, y per point
  std::vector<uint64_t> offsets{0};  // point offsets per face
  std::vector<int32_t> regions;
};

struct Transform {
  double half_w, half_h, height, scale;
  bool centre, flip;
  void apply(double x, double y, double* ox, double* oy) const {
    if (centre) {
      x -= half_w;
      y -= half_h;
    }
    if (flip) y = centre ? -y : height - y;
    *ox = x * scale;
    *oy = y * scale;
  }
  bool mirrors() const { return flip; }
};

double Signed_area(const double* xy, size_t n) {
  double a = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = i + 1 == n ? 0 : i + 1;
    a += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
  }
  return 0.5 * a;
}

void Add_face(TraceFaces* f, const std::vector<double>& xy, int32_t region) {
  f->xy.insert(f->xy.end(), xy.begin(), xy.end());
  f->offsets.push_back(f->xy.size() / 2);
  f->regions.push_back(region);
}

// Calls emit(x) for every column x0 <= x < x1 that no run of a neighbouring
// row covers, its runs being k .. k_end - 1; k moves past the runs that end
// before x0, so the runs of one row are met in order.
template <class Emit>
inline void Uncovered(const uint32_t* run_x, uint32_t& k, uint32_t k_end, uint32_t x0, uint32_t x1, Emit&& emit) {
  while (k < k_end && run_x[2 * k + 1] <= x0) ++k;
  uint32_t x = x0;
  for (uint32_t j = k; j < k_end && run_x[2 * j] < x1; ++j) {
    for (; x < run_x[2 * j]; ++x) emit(x);
    x = std::max(x, run_x[2 * j + 1]);
  }
  for (; x < x1; ++x) emit(x);
}

// The run ranges of the rows above and below row y (empty past the image).
struct RowNeighbours {
  uint32_t up, up_end, down, down_end;
};
inline RowNeighbours Row_neighbours(const OpacityTraceLabels& lab, uint32_t y) {
  const std::vector<uint32_t>& rr = lab.row_runs;
  return {y > 0 ? rr[y - 1] : 0, y > 0 ? rr[y] : 0, y + 1 < lab.height ? rr[y + 1] : 0,
          y + 1 < lab.height ? rr[y + 2] : 0};
}

struct Corner {
  int32_t region;
  uint32_t x, y;
};

inline int64_t Cross(const Corner& o, const Corner& a, const Corner& b) {
  return (int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - (int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
}

void Trace_hulls(const OpacityTraceLabels& lab, const Transform& tf, TraceFaces* faces) {
  const uint32_t h = lab.height;
  std::vector<Corner> pts;
  const uint32_t* run_x = lab.run_x.data();
  // A pixel off the interior is a run end, in the first or last row, or
  // uncovered by the row above or below; one met twice is dropped with the
  // repeated corners below.
  for (uint32_t y = 0; y < h; ++y) {
    RowNeighbours nb = Row_neighbours(lab, y);
    for (uint32_t k = lab.row_runs[y]; k < lab.row_runs[y + 1]; ++k) {
      const int32_t r = lab.region[size_t(lab.run_label[k])];
      if (r < 0) continue;
      const uint32_t x0 = run_x[2 * k], x1 = run_x[2 * k + 1];
      auto corners = [&](uint32_t x) {
        pts.push_back({r, x, y});
        pts.push_back({r, x + 1, y});
        pts.push_back({r, x, y + 1});
        pts.push_back({r, x + 1, y + 1});
      };
      if (y == 0 || y + 1 == h) {
        for (uint32_t x = x0; x < x1; ++x) corners(x);
        continue;
      }
      corners(x0);
      if (x1 - 1 > x0) corners(x1 - 1);
      Uncovered(run_x, nb.up, nb.up_end, x0 + 1, x1 - 1, corners);
      Uncovered(run_x, nb.down, nb.down_end, x0 + 1, x1 - 1, corners);
    }
  }
  auto less = [](const Corner& a, const Corner& b) {
    if (a.region != b.region) return a.region < b.region;
    if (a.x != b.x) return a.x < b.x;
    return a.y < b.y;
  };
  std::sort(pts.begin(), pts.end(), less);
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](const Corner& a, const Corner& b) { return a.region == b.region && a.x == b.x && a.y == b.y; }),
            pts.end());
  std::vector<Corner> hull;
  std::vector<double> xy;
  for (size_t lo = 0; lo < pts.size();) {
    size_t hi = lo;
    while (hi < pts.size() && pts[hi].region == pts[lo].region) ++hi;
    const size_t n = hi - lo;
    hull.assign(2 * n, Corner{});
    size_t k = 0;
    for (size_t i = lo; i < hi; ++i) {
      while (k >= 2 && Cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
      hull[k++] = pts[i];
    }
    const size_t lower = k + 1;
    for (size_t i = hi - 1; i-- > lo;) {
      while (k >= lower && Cross(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
      hull[k++] = pts[i];
    }
    if (k > 1) --k;  // the chain ends where it began
    xy.clear();
    for (size_t i = 0; i < k; ++i) {
      double px, py;
      tf.apply(double(hull[i].x), double(hull[i].y), &px, &py);
      xy.push_back(px);
      xy.push_back(py);
    }
    if (k > 2) {
      if (Signed_area(xy.data(), k) < 0.0) {
        for (size_t i = 0, j = k - 1; i < j; ++i, --j) {
          std::swap(xy[2 * i], xy[2 * j]);
          std::swap(xy[2 * i + 1], xy[2 * j + 1]);
        }
      }
      if (faces->xy.size() / 2 + k > kMaxPoints) throw std::bad_alloc();
      Add_face(faces, xy, pts[lo].region);
    }
    lo = hi;
  }
}

// Moves the gathered faces into the result; false when memory runs out.
bool Write_mesh(const TraceFaces& f, OpacityTraceResult* result) {
  Geometry* g = &result->mesh;
  const uint64_t points = f.xy.size() / 2;
  const uint64_t face_count = f.regions.size();
  if (!VectorArray_resize(&g->positions, points)) return false;
  if (!PodArray_resize(AsPod(&g->corner_points), points)) return false;
  if (!PodArray_resize(AsPod(&g->face_offsets), face_count + 1)) return false;
  if (!PodArray_resize(AsPod(&result->face_regions), face_count)) return false;
  for (uint64_t i = 0; i < points; ++i) {
    VectorArray_set(&g->positions, i, Vec3{float(f.xy[2 * i]), float(f.xy[2 * i + 1]), 0.0f});
    g->corner_points.data[i] = int32_t(i);
  }
  for (uint64_t i = 0; i <= face_count; ++i) g->face_offsets.data[i] = int32_t(f.offsets[i]);
  for (uint64_t i = 0; i < face_count; ++i) result->face_regions.data[i] = f.regions[i];
  if (points > 0) {
    if (!VectorArray_fill(&g->normals, points, Vec3{0.0f, 0.0f, 1.0f})) return false;
    g->has_normals = 1;
  }
  Geometry_invalidate(g);
  return true;
}

float Clamp_or(float v, float lo, float hi, float fallback) {
  if (std::isnan(v)) return fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

// The living points of a loop bucketed in square cells, with the count of
// living points per cell at every level of a pyramid of cells twice as wide
// each: a drop must find every living point inside the triangle it cuts
// off, and the pyramid skips the long stretches along a chord whose points
// earlier drops removed.
struct PointGrid {
  double cell = 1.0, x0 = 0.0, y0 = 0.0;
  std::vector<int64_t> cols, rows;               // per level
  std::vector<std::vector<uint32_t>> alive_in;    // per level, per cell
  // Finest cell c: its living points first in points[first[c] ..
  // first[c + 1]), alive_in[0][c] of them; where each point sits there.
  std::vector<uint32_t> first, points;
  std::vector<uint32_t> cell_of, slot_of;        // per point

  void build(const std::vector<double>& xy, const std::vector<uint8_t>& alive, double size) {
    const size_t n = alive.size();
    double x1 = -INFINITY, y1 = -INFINITY;
    x0 = y0 = INFINITY;
    for (size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      x0 = std::min(x0, xy[2 * i]), y0 = std::min(y0, xy[2 * i + 1]);
      x1 = std::max(x1, xy[2 * i]), y1 = std::max(y1, xy[2 * i + 1]);
    }
    cell = size;
    // At most about four cells per point: a sparse loop over a wide mask
    // takes larger cells.
    int64_t c0 = 1, r0 = 1;
    for (;;) {
      c0 = int64_t((x1 - x0) / cell) + 1, r0 = int64_t((y1 - y0) / cell) + 1;
      if (double(c0) * double(r0) <= 4.0 * double(n) + 16.0) break;
      cell *= 2.0;
    }
    cols.assign(1, c0);
    rows.assign(1, r0);
    while (cols.back() > 2 || rows.back() > 2) {
      cols.push_back((cols.back() + 1) / 2);
      rows.push_back((rows.back() + 1) / 2);
    }
    if (alive_in.size() < cols.size()) alive_in.resize(cols.size());
    for (size_t l = 0; l < cols.size(); ++l) alive_in[l].assign(size_t(cols[l] * rows[l]), 0);
    first.assign(size_t(c0 * r0) + 1, 0);
    cell_of.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      const int64_t c = col(xy[2 * i]), r = row(xy[2 * i + 1]);
      cell_of[i] = uint32_t(r * c0 + c);
      ++first[cell_of[i] + 1];
      for (size_t l = 0; l < cols.size(); ++l) ++alive_in[l][size_t((r >> l) * cols[l] + (c >> l))];
    }
    for (size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
    points.resize(first.back());
    slot_of.assign(n, 0);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      slot_of[i] = fill[cell_of[i]]++;
      points[slot_of[i]] = uint32_t(i);
    }
  }
  int64_t col(double x) const { return std::clamp<int64_t>(int64_t(std::floor((x - x0) / cell)), 0, cols[0] - 1); }
  int64_t row(double y) const { return std::clamp<int64_t>(int64_t(std::floor((y - y0) / cell)), 0, rows[0] - 1); }

  // A point that a drop removed no longer counts.
  void remove(uint32_t i) {
    const uint32_t cell_index = cell_of[i];
    // The cell's last living point takes i's place.
    const uint32_t last = first[cell_index] + alive_in[0][cell_index] - 1, moved = points[last];
    points[slot_of[i]] = moved;
    slot_of[moved] = slot_of[i];
    points[last] = i;
    slot_of[i] = last;
    const int64_t c = int64_t(cell_index % uint64_t(cols[0])), r = int64_t(cell_index / uint64_t(cols[0]));
    for (size_t l = 0; l < cols.size(); ++l) --alive_in[l][size_t((r >> l) * cols[l] + (c >> l))];
  }

  // The segment a query follows and how near a cell must come to it.
  struct Segment {
    double ax, ay, dx, dy, inv_len2, reach;
    // Whether the square at (lx, ly) of width w may hold a point within
    // reach of the segment: its centre within reach plus half its diagonal.
    bool near(double lx, double ly, double w) const {
      const double px = lx + 0.5 * w - ax, py = ly + 0.5 * w - ay;
      double t = (px * dx + py * dy) * inv_len2;
      t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
      const double ex = px - t * dx, ey = py - t * dy, limit = reach + 0.7072 * w;
      return ex * ex + ey * ey <= limit * limit;
    }
  };

  // Calls fn(point) for the living points of every cell that segment a-b
  // comes within reach of, until fn answers true; that answer.
  template <class F>
  bool any_near(double ax, double ay, double bx, double by, double reach, F&& fn) const {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    const Segment seg{ax, ay, dx, dy, len2 > 0.0 ? 1.0 / len2 : 0.0, reach};
    // From the finest level whose cells are as wide as the segment's box,
    // where a few cells cover it.
    const int64_t c0 = col(std::min(ax, bx) - reach), c1 = col(std::max(ax, bx) + reach);
    const int64_t r0 = row(std::min(ay, by) - reach), r1 = row(std::max(ay, by) + reach);
    size_t l = 0;
    while (l + 1 < cols.size() && ((c1 >> l) - (c0 >> l) > 1 || (r1 >> l) - (r0 >> l) > 1)) ++l;
    for (int64_t r = r0 >> l; r <= (r1 >> l); ++r)
      for (int64_t c = c0 >> l; c <= (c1 >> l); ++c)
        if (visit(l, c, r, seg, fn)) return true;
    return false;
  }

  template <class F>
  bool visit(size_t l, int64_t c, int64_t r, const Segment& seg, F& fn) const {
    if (alive_in[l][size_t(r * cols[l] + c)] == 0) return false;
    const double w = cell * double(int64_t{1} << l);
    if (!seg.near(x0 + double(c) * w, y0 + double(r) * w, w)) return false;
    if (l == 0) {
      const size_t k = size_t(r * cols[0] + c);
      for (uint32_t j = first[k]; j < first[k] + alive_in[0][k]; ++j)
        if (fn(points[j])) return true;
      return false;
    }
    for (int64_t rr = 2 * r; rr <= std::min(2 * r + 1, rows[l - 1] - 1); ++rr)
      for (int64_t cc = 2 * c; cc <= std::min(2 * c + 1, cols[l - 1] - 1); ++cc)
        if (visit(l - 1, cc, rr, seg, fn)) return true;
    return false;
  }
};

// How far the triangle a, i, b reaches from its side a-b: i's distance to
// that segment, which bounds every point of it (not i's distance to the
// line, which misses the corner of a triangle obtuse at a or b), with a
// little slack for the rounding.
double Triangle_reach(double ax, double ay, double ix, double iy, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((ix - ax) * dx + (iy - ay) * dy) / len2 : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return std::hypot(ix - ax - t * dx, iy - ay - t * dy) * (1.0 + 1e-9) + 1e-9;
}

// Whether a living point other than a, i and b lies inside or on the
// closed triangle a, i, b (lattice points: the signs are exact). A point at
// the position of a corner counts: the loop touches itself there, and a
// side turned about it could cross the other pass.
bool Blocks_drop(const std::vector<double>& xy, const PointGrid& grid, const std::vector<uint8_t>& alive, uint32_t a,
                 uint32_t i, uint32_t b) {
  const double ax = xy[2 * a], ay = xy[2 * a + 1], ix = xy[2 * i], iy = xy[2 * i + 1];
  const double bx = xy[2 * b], by = xy[2 * b + 1];
  auto side = [](double ox, double oy, double px, double py, double qx, double qy) {
    const double c = (px - ox) * (qy - oy) - (py - oy) * (qx - ox);
    return (c > 0.0) - (c < 0.0);
  };
  const int turn = side(ax, ay, ix, iy, bx, by);
  // A point in line between its neighbours goes without moving a side
  // (one that turns back is never dropped).
  if (turn == 0) return false;
  const double reach = Triangle_reach(ax, ay, ix, iy, bx, by);
  return grid.any_near(ax, ay, bx, by, reach, [&](uint32_t k) {
    if (k == a || k == i || k == b || !alive[k]) return false;
    const double px = xy[2 * k], py = xy[2 * k + 1];
    const int s1 = side(ax, ay, ix, iy, px, py), s2 = side(ix, iy, bx, by, px, py), s3 = side(bx, by, ax, ay, px, py);
    return s1 * turn >= 0 && s2 * turn >= 0 && s3 * turn >= 0;
  });
}

// Whether a point of another outline stands in the way of dropping i
// between a and b: inside or on the closed triangle a, i, b but not at a's
// or b's position; and, where the triangle is added to the loop's inside
// (inside_turn, the turn of a, i, b at which it lies inside, is not the
// turn), also at i's position, or at both a's and b's, where a side of the
// other could run along a-b. Outlines that meet at a lattice corner meet
// only there, each turning away from the other, so the other's sides at a
// corner of the triangle stay out of it unless one of its points is inside.
// A point in line between its neighbours always goes.
bool Obstacle_blocks(const std::vector<double>& xy, const std::vector<double>& oxy, const PointGrid& grid, uint32_t a,
                     uint32_t i, uint32_t b, int inside_turn) {
  const double ax = xy[2 * a], ay = xy[2 * a + 1], ix = xy[2 * i], iy = xy[2 * i + 1];
  const double bx = xy[2 * b], by = xy[2 * b + 1];
  auto side = [](double ox, double oy, double px, double py, double qx, double qy) {
    const double c = (px - ox) * (qy - oy) - (py - oy) * (qx - ox);
    return (c > 0.0) - (c < 0.0);
  };
  const int turn = side(ax, ay, ix, iy, bx, by);
  if (turn == 0) return false;
  const bool cut_off = turn == inside_turn;
  // A lattice triangle of area one half holds no lattice point but its
  // corners, which cannot stop a drop that cuts it off.
  if (cut_off && std::fabs((ix - ax) * (by - ay) - (iy - ay) * (bx - ax)) == 1.0 && ax == std::floor(ax) &&
      ay == std::floor(ay) && ix == std::floor(ix) && iy == std::floor(iy) && bx == std::floor(bx) &&
      by == std::floor(by))
    return false;
  bool at_a = false, at_b = false;
  return grid.any_near(ax, ay, bx, by, Triangle_reach(ax, ay, ix, iy, bx, by), [&](uint32_t k) {
    const double px = oxy[2 * k], py = oxy[2 * k + 1];
    if (px == ax && py == ay) {
      at_a = true;
      return at_b && !cut_off;
    }
    if (px == bx && py == by) {
      at_b = true;
      return at_a && !cut_off;
    }
    if (cut_off && px == ix && py == iy) return false;
    const int s1 = side(ax, ay, ix, iy, px, py), s2 = side(ix, iy, bx, by, px, py), s3 = side(bx, by, ax, ay, px, py);
    return s1 * turn >= 0 && s2 * turn >= 0 && s3 * turn >= 0;
  });
}

}  // namespace

void OpacityTraceOptions_init(OpacityTraceOptions* o) {
  *o = OpacityTraceOptions{0.5f, 12.0f, 2.0f, 1.0f, 1.0f, 2, 16, 4, 1, 1};
}

void OpacityTraceResult_init(OpacityTraceResult* r) {
  Geometry_init(&r->mesh);
  PodArray_init(AsPod(&r->face_regions));
  r->region_count = 0;
  r->island_count = 0;
}

void OpacityTrace_result_free(OpacityTraceResult* r) {
  Geometry_free(&r->mesh);
  PodArray_free(AsPod(&r->face_regions));
  r->region_count = 0;
  r->island_count = 0;
}

namespace {

// The working arrays of the simplification, kept from one loop to the next
// of a trace.
struct SimplifyScratch {
  struct Gap {
    uint32_t at = 0, len = 0, cut = 0;  // cut: its length after its last cut
  };
  std::vector<uint32_t> prev, next, queue, pool, chain, kept;
  std::vector<uint8_t> alive, ones;
  std::vector<Gap> gaps;
  std::vector<double> out;
  PointGrid grid, fixed;
};

// straight_merged: the loop has no point in line between its neighbours
// (a trace's outline, walked corner to corner), so the first stage, which
// merges straight runs, has nothing to do.
void Simplify(std::vector<double>& xy, double distance, bool guarded, const std::vector<double>* obstacles,
              bool straight_merged, SimplifyScratch& ws, uint64_t* measured) {
  const size_t n = xy.size() / 2;
  if (measured) *measured = 0;
  if (n <= 3) return;
  std::vector<uint32_t>& prev = ws.prev;
  std::vector<uint32_t>& next = ws.next;
  std::vector<uint8_t>& alive = ws.alive;
  prev.resize(n);
  next.resize(n);
  alive.assign(n, 1);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = uint32_t(i == 0 ? n - 1 : i - 1);
    next[i] = uint32_t(i + 1 == n ? 0 : i + 1);
  }
  // A drop must keep every original point between its neighbours within the
  // distance of the new chord. Straight runs merge first, at distance 0,
  // where a drop needs only its own point on the chord: the runs merged into
  // its two sides lie on them. Every original point then lies between two
  // points that stage kept, and the points within the distance of a segment
  // form a convex region, so from there a drop need only measure the points
  // dropped between its neighbours: each kept point holds those between it
  // and its next neighbour (its gap), and a drop joins two gaps and the
  // dropped point. A gap that has doubled since it was last cut is cut down
  // to the corners of its convex hull, which is all the region test needs:
  // measuring every point instead grows with the square of a long straight
  // run, whose hull stays a handful of corners. The gaps live in one pool; a
  // gap that ends the pool grows in place, another is copied to the end, and
  // the pool is compacted when stale gaps outweigh the live ones.
  using Gap = SimplifyScratch::Gap;
  std::vector<Gap>& gaps = ws.gaps;
  std::vector<uint32_t>& pool = ws.pool;
  std::vector<uint32_t>& chain = ws.chain;
  PointGrid& grid = ws.grid;
  PointGrid& fixed = ws.fixed;
  pool.clear();
  if (obstacles && obstacles->empty()) obstacles = nullptr;
  // A loop of positive area has its inside on the left of its sides.
  const int inside_turn = obstacles && Signed_area(xy.data(), n) < 0.0 ? -1 : 1;
  size_t live = 0;  // points in the gaps
  auto before = [&](uint32_t p, uint32_t q) {
    const double px = xy[2 * p], qx = xy[2 * q];
    return px < qx || (px == qx && xy[2 * p + 1] < xy[2 * q + 1]);
  };
  auto turns_left = [&](uint32_t o, uint32_t p, uint32_t q) {
    return (xy[2 * p] - xy[2 * o]) * (xy[2 * q + 1] - xy[2 * o + 1]) -
               (xy[2 * p + 1] - xy[2 * o + 1]) * (xy[2 * q] - xy[2 * o]) > 0.0;
  };
  auto cut = [&](Gap& g) {
    uint32_t* p = pool.data() + g.at;
    const size_t m = g.len;
    std::sort(p, p + m, before);
    // Monotone chains; a corner in line with its neighbours is no corner.
    chain.resize(2 * m);
    size_t k = 0;
    for (size_t j = 0; j < m; ++j) {
      while (k >= 2 && !turns_left(chain[k - 2], chain[k - 1], p[j])) --k;
      chain[k++] = p[j];
    }
    const size_t lower = k;
    for (size_t j = m - 1; j-- > 0;) {
      while (k > lower && !turns_left(chain[k - 2], chain[k - 1], p[j])) --k;
      chain[k++] = p[j];
    }
    if (k > lower) --k;  // the upper chain ends where the lower one began
    std::copy(chain.begin(), chain.begin() + ptrdiff_t(k), p);
    if (size_t(g.at) + m == pool.size()) pool.resize(g.at + k);
    live -= m - k;
    g.len = g.cut = uint32_t(k);
  };
  auto compact = [&] {
    std::vector<uint32_t>& kept = ws.kept;
    kept.clear();
    kept.reserve(live + n);
    for (Gap& g : gaps) {
      if (g.len == 0) continue;
      kept.insert(kept.end(), pool.begin() + g.at, pool.begin() + g.at + g.len);
      g.at = uint32_t(kept.size() - g.len);
    }
    pool.swap(kept);
  };
  // Straight runs are merged first, losing nothing; the drops at the full
  // distance then measure chords between real corners, so a square keeps
  // its corners instead of being cut from the first one queued.
  std::vector<uint32_t>& queue = ws.queue;
  queue.resize(3 * n);
  size_t remaining = n;
  uint64_t count = 0;
  const double stages[2] = {0.0, distance};
  // Whether the corner q turns straight back towards p, or sits on p or r.
  auto folds = [&](uint32_t p, uint32_t q, uint32_t r) {
    const double ux = xy[2 * q] - xy[2 * p], uy = xy[2 * q + 1] - xy[2 * p + 1];
    const double vx = xy[2 * r] - xy[2 * q], vy = xy[2 * r + 1] - xy[2 * q + 1];
    return ux * vy - uy * vx == 0.0 && ux * vx + uy * vy <= 0.0;
  };
  for (size_t stage = straight_merged ? 1 : 0; stage < (distance > 0.0 ? 2u : 1u); ++stage) {
    if (stage == 1) {
      gaps.assign(n, Gap{});
      if (guarded) grid.build(xy, alive, std::max(2.0, 2.0 * distance));
      if (obstacles) {
        ws.ones.assign(obstacles->size() / 2, 1);
        fixed.build(*obstacles, ws.ones, std::max(2.0, 2.0 * distance));
      }
    }
    size_t head = 0, tail = 0;
    for (size_t i = 0; i < n; ++i)
      if (alive[i]) queue[tail++] = uint32_t(i);
    const double d2 = stages[stage] * stages[stage];
    while (remaining > 3 && head < tail) {
      const uint32_t i = queue[head++];
      if (!alive[i]) continue;
      const uint32_t a = prev[i], b = next[i];
      // No drop may fold the loop back along a line at a or b: the two sides
      // of a one-pixel sliver would close into an edge without width.
      if (folds(prev[a], a, b) || folds(a, b, next[b])) continue;
      const double ax = xy[2 * a], ay = xy[2 * a + 1], bx = xy[2 * b], by = xy[2 * b + 1];
      const double dx = bx - ax, dy = by - ay;
      const double len2 = dx * dx + dy * dy;
      // Compared without dividing, so that a point on the chord of a lattice
      // loop measures exactly 0 and a straight run always merges.
      auto off_chord = [&](uint32_t k) {
        const double px = xy[2 * k] - ax, py = xy[2 * k + 1] - ay;
        const double along = px * dx + py * dy;
        if (len2 <= 1e-20 || along <= 0.0) return px * px + py * py > d2;
        if (along >= len2) {
          const double qx = xy[2 * k] - bx, qy = xy[2 * k + 1] - by;
          return qx * qx + qy * qy > d2;
        }
        const double across = px * dy - py * dx;
        return across * across > d2 * len2;
      };
      ++count;
      if (off_chord(i)) continue;
      if (stage == 1) {
        const Gap &l = gaps[a], &r = gaps[i];
        count += l.len + r.len;
        bool off = false;
        for (uint32_t j = l.at, end = l.at + l.len; j < end && !off; ++j) off = off_chord(pool[j]);
        for (uint32_t j = r.at, end = r.at + r.len; j < end && !off; ++j) off = off_chord(pool[j]);
        if (off) continue;
        // A living point inside or on the triangle a, i, b (other than its
        // corners) would end up on the other side of the new side a-b, or
        // on it: the loop would cross or touch itself there. With none, the
        // new side crosses nothing, since a side that entered the triangle
        // would have to cross a-i or i-b.
        if (guarded && Blocks_drop(xy, grid, alive, a, i, b)) continue;
        // The same for the other outlines' corners, which never move: the
        // outlines then meet after every drop only where they met before.
        if (obstacles && Obstacle_blocks(xy, *obstacles, fixed, a, i, b, inside_turn)) continue;
      }
      alive[i] = 0;
      if (stage == 1 && guarded) grid.remove(i);
      next[a] = b;
      prev[b] = a;
      --remaining;
      if (tail < queue.size()) queue[tail++] = a;
      if (tail < queue.size()) queue[tail++] = b;
      if (stage == 0) continue;
      if (pool.size() > 2 * live + n) compact();
      Gap &l = gaps[a], &r = gaps[i];
      if (l.len == 0 || size_t(l.at) + l.len != pool.size()) {
        const size_t at = pool.size();
        for (size_t j = 0; j < l.len; ++j) {
          const uint32_t v = pool[l.at + j];
          pool.push_back(v);
        }
        l.at = uint32_t(at);
      }
      pool.push_back(i);
      for (size_t j = 0; j < r.len; ++j) {
        const uint32_t v = pool[r.at + j];
        pool.push_back(v);
      }
      l.len += 1 + r.len;
      l.cut += r.cut;
      r.len = r.cut = 0;
      ++live;
      if (l.len >= std::max<size_t>(kRawGap, 2 * size_t(l.cut))) cut(l);
    }
  }
  if (measured) *measured = count;
  size_t start = 0;
  while (!alive[start]) ++start;
  std::vector<double>& out = ws.out;
  out.clear();
  out.reserve(2 * remaining);
  size_t i = start;
  do {
    out.push_back(xy[2 * i]);
    out.push_back(xy[2 * i + 1]);
    i = next[i];
  } while (i != start);
  xy.swap(out);
}

// Whether two sides of the closed loop cross, or one's corner lies on the
// other's inside, or collinear sides overlap; sides that meet at a corner
// they share (neighbours, or two passes through one lattice corner) do not
// count. A sweep along x over the sides' boxes.
bool Crosses_itself(const std::vector<double>& xy) {
  const size_t k = xy.size() / 2;
  if (k < 4) return false;
  auto X = [&](size_t p) { return xy[2 * (p % k)]; };
  auto Y = [&](size_t p) { return xy[2 * (p % k) + 1]; };
  auto orient = [&](size_t o, size_t p, size_t q) {
    const double c = (X(p) - X(o)) * (Y(q) - Y(o)) - (Y(p) - Y(o)) * (X(q) - X(o));
    return (c > 0.0) - (c < 0.0);
  };
  auto same = [&](size_t p, size_t q) { return X(p) == X(q) && Y(p) == Y(q); };
  auto inside = [&](size_t p, size_t q, size_t r) {
    if (orient(p, q, r) != 0 || same(r, p) || same(r, q)) return false;
    return std::min(X(p), X(q)) <= X(r) && X(r) <= std::max(X(p), X(q)) && std::min(Y(p), Y(q)) <= Y(r) &&
           Y(r) <= std::max(Y(p), Y(q));
  };
  std::vector<uint32_t> order(k);
  for (size_t i = 0; i < k; ++i) order[i] = uint32_t(i);
  auto lo = [&](size_t i) { return std::min(X(i), X(i + 1)); };
  std::sort(order.begin(), order.end(), [&](uint32_t p, uint32_t q) { return lo(p) < lo(q); });
  std::vector<uint32_t> active;
  for (const uint32_t i : order) {
    const double x = lo(i);
    size_t kept = 0;
    for (const uint32_t j : active)
      if (std::max(X(j), X(j + 1)) >= x) active[kept++] = j;
    active.resize(kept);
    const double ylo = std::min(Y(i), Y(i + 1)), yhi = std::max(Y(i), Y(i + 1));
    for (const uint32_t j : active) {
      if (std::max(Y(j), Y(j + 1)) < ylo || std::min(Y(j), Y(j + 1)) > yhi) continue;
      const size_t a = i, b = i + 1, c = j, d = j + 1;
      if ((b % k) == (c % k) || (d % k) == (a % k)) continue;  // neighbours
      const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
      if ((o1 * o2 < 0 && o3 * o4 < 0) || inside(a, b, c) || inside(a, b, d) || inside(c, d, a) || inside(c, d, b))
        return true;
    }
    active.push_back(i);
  }
  // Two passes through one corner cross there when their sides alternate
  // around it.
  std::vector<uint32_t> at(k);
  for (size_t i = 0; i < k; ++i) at[i] = uint32_t(i);
  std::sort(at.begin(), at.end(), [&](uint32_t p, uint32_t q) { return X(p) != X(q) ? X(p) < X(q) : Y(p) < Y(q); });
  auto angle = [&](size_t o, size_t p) { return std::atan2(Y(p) - Y(o), X(p) - X(o)); };
  for (size_t s = 0; s + 1 < k; ++s) {
    for (size_t t = s + 1; t < k && same(at[s], at[t]); ++t) {
      const size_t p = at[s], q = at[t];
      const double base = angle(p, p + k - 1);
      auto turn = [&](size_t o, size_t r) {
        double v = angle(o, r) - base;
        while (v < 0.0) v += 6.283185307179586;
        return v;
      };
      const double p_out = turn(p, p + 1), q_in = turn(q, q + k - 1), q_out = turn(q, q + 1);
      // Crossing: exactly one of q's sides lies strictly between p's two.
      const bool in1 = q_in > 0.0 && q_in < p_out, in2 = q_out > 0.0 && q_out < p_out;
      if (in1 != in2 || q_in == 0.0 || q_out == 0.0 || q_in == p_out || q_out == p_out) return true;
    }
  }
  return false;
}

}  // namespace

namespace {

// The plain drops rarely make a loop cross itself: the result is checked,
// and only a loop that crosses is simplified again from its trace with
// every drop kept from cutting off a point of the loop.
void Simplify_checked(std::vector<double>& xy, double distance, const std::vector<double>* obstacles,
                      bool straight_merged, SimplifyScratch& ws, std::vector<double>& traced, uint64_t* measured) {
  if (distance > 0.0) traced = xy;
  Simplify(xy, distance, false, obstacles, straight_merged, ws, measured);
  if (distance > 0.0 && Crosses_itself(xy) && !Crosses_itself(traced)) {
    uint64_t again = 0;
    xy.swap(traced);
    Simplify(xy, distance, true, obstacles, straight_merged, ws, &again);
    if (measured) *measured += again;
  }
}


// The kept outer loops of a trace on the lattice, gathered before any is
// simplified: each one's drops must leave the others' corners alone.
struct Loops {
  std::vector<double> xy;            // x, y per point
  std::vector<uint64_t> offsets{0};  // point offsets per loop
  std::vector<int32_t> labels;
  std::vector<double> box;           // x0, y0, x1, y1 per loop
};

// Per loop, the corners of the other loops near it. A drop's triangle lies
// within the tolerance of its new side, and that side within the tolerance
// of the loop's traced outline, so only corners within twice the tolerance
// of the outline can be in a drop's way; they are read from square cells at
// least that wide around the outline (more may come along, which changes
// nothing). A triangle also lies in its loop's box, so loops whose boxes
// meet no other box have nothing in their way and take no part.
void Loop_obstacles(const Loops& loops, double tolerance, std::vector<std::vector<double>>* obstacles) {
  const size_t count = loops.labels.size();
  obstacles->assign(count, {});
  const std::vector<double>& box = loops.box;
  if (count < 2) return;
  // Loops whose boxes meet another's, looked for among the loops whose
  // boxes cover the same coarse cells, the cells as wide as keeps them
  // about as many as the loops.
  double gx0 = INFINITY, gy0 = INFINITY, gx1 = -INFINITY, gy1 = -INFINITY;
  for (size_t l = 0; l < count; ++l) {
    gx0 = std::min(gx0, box[4 * l]), gy0 = std::min(gy0, box[4 * l + 1]);
    gx1 = std::max(gx1, box[4 * l + 2]), gy1 = std::max(gy1, box[4 * l + 3]);
  }
  double coarse = 16.0;
  while ((std::floor((gx1 - gx0) / coarse) + 1.0) * (std::floor((gy1 - gy0) / coarse) + 1.0) > 4.0 * double(count) + 1024.0)
    coarse *= 2.0;
  const int64_t gcols = int64_t((gx1 - gx0) / coarse) + 1;
  const size_t gcells = size_t(gcols * (int64_t((gy1 - gy0) / coarse) + 1));
  auto each_cell = [&](size_t l, auto&& fn) {
    const int64_t c0 = int64_t((box[4 * l] - gx0) / coarse), c1 = int64_t((box[4 * l + 2] - gx0) / coarse);
    const int64_t r0 = int64_t((box[4 * l + 1] - gy0) / coarse), r1 = int64_t((box[4 * l + 3] - gy0) / coarse);
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c)
        if (fn(size_t(r * gcols + c))) return;
  };
  std::vector<uint64_t> cell_at(gcells + 1, 0);
  for (size_t l = 0; l < count; ++l)
    each_cell(l, [&](size_t c) {
      ++cell_at[c + 1];
      return false;
    });
  for (size_t c = 0; c < gcells; ++c) cell_at[c + 1] += cell_at[c];
  std::vector<uint32_t> in_cell(cell_at[gcells]);
  {
    std::vector<uint64_t> fill(cell_at.begin(), cell_at.end() - 1);
    for (size_t l = 0; l < count; ++l)
      each_cell(l, [&](size_t c) {
        in_cell[fill[c]++] = uint32_t(l);
        return false;
      });
  }
  std::vector<uint8_t> wanted(count, 0);
  for (size_t l = 0; l < count; ++l)
    each_cell(l, [&](size_t c) {
      for (uint64_t j = cell_at[c]; j < cell_at[c + 1]; ++j) {
        const uint32_t k = in_cell[j];
        if (k != l && box[4 * k] <= box[4 * l + 2] && box[4 * l] <= box[4 * k + 2] && box[4 * k + 1] <= box[4 * l + 3] &&
            box[4 * l + 1] <= box[4 * k + 3]) {
          wanted[l] = 1;
          return true;
        }
      }
      return false;
    });
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY;
  for (size_t l = 0; l < count; ++l)
    if (wanted[l]) x0 = std::min(x0, box[4 * l]), y0 = std::min(y0, box[4 * l + 1]), x1 = std::max(x1, box[4 * l + 2]);
  if (!(x0 <= x1)) return;
  // Cells of one more than twice the tolerance (lattice units), keyed by
  // row then column.
  const double cell = std::max(4.0, std::ceil(2.0 * tolerance) + 1.0);
  const int64_t cols = int64_t((x1 - x0) / cell) + 3;
  auto key = [&](double x, double y) {
    return uint64_t((int64_t((y - y0) / cell) + 1) * cols + int64_t((x - x0) / cell) + 1);
  };
  struct Item {
    uint64_t key;
    uint32_t loop;
    uint64_t at;  // point index in loops.xy
  };
  std::vector<Item> items;
  for (size_t l = 0; l < count; ++l) {
    if (!wanted[l]) continue;
    for (uint64_t p = loops.offsets[l]; p < loops.offsets[l + 1]; ++p)
      items.push_back({key(loops.xy[2 * p], loops.xy[2 * p + 1]), uint32_t(l), p});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key < b.key : a.at < b.at;
  });
  auto gather = [&](size_t l, uint64_t k0, uint64_t k1, std::vector<double>& out) {
    auto it = std::lower_bound(items.begin(), items.end(), k0, [](const Item& a, uint64_t v) { return a.key < v; });
    for (; it != items.end() && it->key <= k1; ++it)
      if (it->loop != l) {
        out.push_back(loops.xy[2 * it->at]);
        out.push_back(loops.xy[2 * it->at + 1]);
      }
  };
  std::vector<uint64_t> near;
  for (size_t l = 0; l < count; ++l) {
    if (!wanted[l]) continue;
    std::vector<double>& out = (*obstacles)[l];
    const uint64_t first = loops.offsets[l], n = loops.offsets[l + 1] - first;
    // Shifted cell rows and columns of the box, grown by one cell.
    const int64_t br0 = int64_t((box[4 * l + 1] - y0) / cell), br1 = int64_t((box[4 * l + 3] - y0) / cell) + 2;
    const int64_t bc0 = int64_t((box[4 * l] - x0) / cell), bc1 = int64_t((box[4 * l + 2] - x0) / cell) + 2;
    double length = 0.0;
    for (uint64_t p = 0; p < n; ++p) {
      const uint64_t q = p + 1 == n ? 0 : p + 1;
      length += std::fabs(loops.xy[2 * (first + q)] - loops.xy[2 * (first + p)]) +
                std::fabs(loops.xy[2 * (first + q) + 1] - loops.xy[2 * (first + p) + 1]);
    }
    // A small box is read whole, a row of cells at a time; a box large for
    // its outline (a ring, a long diagonal) only around the outline, so the
    // corners read stay in proportion to the outline.
    if (double(br1 - br0 + 1) * double(bc1 - bc0 + 1) <= 8.0 * (length / cell + 1.0)) {
      for (int64_t r = br0; r <= br1; ++r) gather(l, uint64_t(r * cols + bc0), uint64_t(r * cols + bc1), out);
      continue;
    }
    // The cells the loop's sides pass through (they run along rows and
    // columns between corners) and their neighbours.
    near.clear();
    for (uint64_t p = 0; p < n; ++p) {
      const double* a = &loops.xy[2 * (first + p)];
      const double* b = &loops.xy[2 * (first + (p + 1 == n ? 0 : p + 1))];
      const int64_t r0 = int64_t((std::min(a[1], b[1]) - y0) / cell), r1 = int64_t((std::max(a[1], b[1]) - y0) / cell);
      const int64_t c0 = int64_t((std::min(a[0], b[0]) - x0) / cell), c1 = int64_t((std::max(a[0], b[0]) - x0) / cell);
      for (int64_t r = r0; r <= r1 + 2; ++r)
        for (int64_t c = c0; c <= c1 + 2; ++c) near.push_back(uint64_t(r * cols + c));
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (const uint64_t k : near) gather(l, k, k, out);
  }
}

void Trace_outlines(const OpacityTraceLabels& lab, const Transform& tf, double tolerance, TraceFaces* faces) {
  const uint32_t w = lab.width, h = lab.height;
  const uint64_t row = uint64_t(w) + 1;
  const uint32_t* run_x = lab.run_x.data();
  // An edge is its start vertex and its direction in the order of its end
  // vertex (up, left, right, down), one key that sorts as (start, end).
  const int64_t step[4] = {-int64_t(row), -1, 1, int64_t(row)};
  enum : uint64_t { kUp = 0, kLeft = 1, kRight = 2, kDown = 3 };
  struct Tagged {
    int32_t label;
    uint64_t key;
  };
  std::vector<Tagged> tagged;
  const size_t labels = lab.region.size();
  std::vector<uint64_t> label_at(labels + 1, 0);
  // A run's sides face transparent pixels at its two ends and, above and
  // below, where no run of the neighbouring row covers it.
  for (uint32_t y = 0; y < h; ++y) {
    const uint64_t top = uint64_t(y) * row, bottom = top + row;
    RowNeighbours nb = Row_neighbours(lab, y);
    for (uint32_t k = lab.row_runs[y]; k < lab.row_runs[y + 1]; ++k) {
      const int32_t l = lab.run_label[k];
      if (lab.region[size_t(l)] < 0) continue;
      const uint32_t x0 = run_x[2 * k], x1 = run_x[2 * k + 1];
      const size_t before = tagged.size();
      Uncovered(run_x, nb.up, nb.up_end, x0, x1, [&](uint32_t x) { tagged.push_back({l, (top + x + 1) * 4 + kLeft}); });
      tagged.push_back({l, (top + x0) * 4 + kDown});
      Uncovered(run_x, nb.down, nb.down_end, x0, x1,
                [&](uint32_t x) { tagged.push_back({l, (bottom + x) * 4 + kRight}); });
      tagged.push_back({l, (bottom + x1) * 4 + kUp});
      label_at[size_t(l) + 1] += tagged.size() - before;
    }
  }
  // Grouped by label, then sorted within each label's short list.
  for (size_t l = 0; l < labels; ++l) label_at[l + 1] += label_at[l];
  std::vector<uint64_t> keys(tagged.size());
  {
    std::vector<uint64_t> fill(label_at.begin(), label_at.end() - 1);
    for (const Tagged& t : tagged) keys[fill[size_t(t.label)]++] = t.key;
  }
  tagged = std::vector<Tagged>();
  for (size_t l = 0; l < labels; ++l)
    std::sort(keys.begin() + ptrdiff_t(label_at[l]), keys.begin() + ptrdiff_t(label_at[l + 1]));
  std::vector<uint8_t> used(keys.size(), 0);
  Loops loops;
  int32_t l = 0;
  for (size_t e0 = 0; e0 < keys.size(); ++e0) {
    if (used[e0]) continue;
    while (label_at[size_t(l) + 1] <= e0) ++l;
    const uint64_t lo = label_at[size_t(l)], hi = label_at[size_t(l) + 1];
    const uint64_t first = keys[e0] >> 2;
    const size_t at = loops.xy.size();
    size_t e = e0;
    bool closed = false;
    // Only the corners are kept: a point the walk passes straight through
    // comes out of no simplification.
    uint64_t dir = 4;
    for (;;) {
      const uint64_t from = keys[e] >> 2;
      if ((keys[e] & 3) != dir) {
        loops.xy.push_back(double(from % row));
        loops.xy.push_back(double(from / row));
        dir = keys[e] & 3;
      }
      used[e] = 1;
      const uint64_t v = uint64_t(int64_t(from) + step[keys[e] & 3]);
      if (v == first) {
        closed = true;
        // The first point is a corner unless the last edge runs on into
        // the first.
        if ((keys[e0] & 3) == dir) loops.xy.erase(loops.xy.begin() + ptrdiff_t(at), loops.xy.begin() + ptrdiff_t(at + 2));
        break;
      }
      // The edges from v: beside this one for a step along the row, else
      // found by halving the label's list without branches.
      size_t k = SIZE_MAX;
      const uint64_t d = keys[e] & 3;
      if (d == kLeft) {
        if (e >= lo + 1 && (keys[e - 1] >> 2) == v) k = e >= lo + 2 && (keys[e - 2] >> 2) == v ? e - 2 : e - 1;
      } else if (d == kRight) {
        if (e + 1 < hi && (keys[e + 1] >> 2) == v) k = e + 1;
        else if (e + 2 < hi && (keys[e + 2] >> 2) == v) k = e + 2;
      }
      if (k == SIZE_MAX) {
        const uint64_t target = v * 4;
        const uint64_t* base = keys.data() + lo;
        for (size_t len = size_t(hi - lo); len > 1;) {
          const size_t half = len / 2;
          base = base[half] < target ? base + half : base;
          len -= half;
        }
        k = size_t(base - keys.data()) + (*base < target ? 1 : 0);
      }
      size_t next = SIZE_MAX;
      for (; k < hi && (keys[k] >> 2) == v; ++k)
        if (!used[k]) {
          next = k;
          break;
        }
      if (next == SIZE_MAX) break;
      e = next;
    }
    // On the lattice (x right, rows down) an island's outline has a negative
    // shoelace area and a hole's a positive one. Loops are told apart and
    // simplified there, on exact lattice points, and transformed after: the
    // flip and the centre move the same outlines and never choose them.
    const size_t count = (loops.xy.size() - at) / 2;
    if (!closed || count <= 2 || !(Signed_area(loops.xy.data() + at, count) < 0.0)) {
      loops.xy.resize(at);
      continue;
    }
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (size_t i = at; i < loops.xy.size(); i += 2) {
      x0 = std::min(x0, loops.xy[i]), x1 = std::max(x1, loops.xy[i]);
      y0 = std::min(y0, loops.xy[i + 1]), y1 = std::max(y1, loops.xy[i + 1]);
    }
    loops.offsets.push_back(loops.xy.size() / 2);
    loops.labels.push_back(l);
    loops.box.insert(loops.box.end(), {x0, y0, x1, y1});
  }
  keys = std::vector<uint64_t>();
  used = std::vector<uint8_t>();
  // Simplified on its own, an outline may cut across a neighbour's: the
  // other outlines' corners near it are obstacles its drops must leave be.
  std::vector<std::vector<double>> obstacles;
  if (tolerance > 0.0) Loop_obstacles(loops, tolerance, &obstacles);
  std::vector<double> loop, scratch;
  SimplifyScratch ws;
  for (size_t l = 0; l < loops.labels.size(); ++l) {
    const auto first = loops.xy.begin() + ptrdiff_t(2 * loops.offsets[l]);
    const auto end = loops.xy.begin() + ptrdiff_t(2 * loops.offsets[l + 1]);
    loop.assign(first, end);
    const std::vector<double>* others = tolerance > 0.0 && !obstacles[l].empty() ? &obstacles[l] : nullptr;
    Simplify_checked(loop, tolerance, others, true, ws, scratch, nullptr);
    // Three points that end up in a row (a sliver of an island) would make a
    // face without area: such a loop keeps its exact outline, its straight
    // runs merged.
    if (loop.size() / 2 <= 2 || !(Signed_area(loop.data(), loop.size() / 2) < 0.0)) loop.assign(first, end);
    const size_t kept = loop.size() / 2;
    for (size_t i = 0; i < kept; ++i) tf.apply(loop[2 * i], loop[2 * i + 1], &loop[2 * i], &loop[2 * i + 1]);
    // Faces wind counter-clockwise about their up normals: an outline the
    // flip has not mirrored turns round, keeping its first point.
    if (!tf.mirrors()) {
      for (size_t i = 1, j = kept - 1; i < j; ++i, --j) {
        std::swap(loop[2 * i], loop[2 * j]);
        std::swap(loop[2 * i + 1], loop[2 * j + 1]);
      }
    }
    if (faces->xy.size() / 2 + kept > kMaxPoints) throw std::bad_alloc();
    Add_face(faces, loop, lab.region[size_t(loops.labels[l])]);
  }
}

}  // namespace

void OpacityTrace_simplify(std::vector<double>& xy, double distance, uint64_t* measured,
                           const std::vector<double>* obstacles) {
  SimplifyScratch ws;
  std::vector<double> traced;
  Simplify_checked(xy, distance, obstacles, false, ws, traced, measured);
}

bool OpacityTrace_run(const Image* image, const OpacityTraceOptions* options_in, OpacityTraceResult* result,
                      int32_t mode) {
  if (!image || !options_in || !result) return false;
  const uint64_t n = uint64_t(image->width) * image->height;
  if (n == 0 || n > kMaxPixels) return false;
  if (VectorArray_length(&image->rgb) != n || image->rgb.x.count != n || image->rgb.y.count != n ||
      image->rgb.z.count != n || image->alpha.count != n)
    return false;
  OpacityTraceOptions o = *options_in;
  o.threshold = Clamp_or(o.threshold, 0.0f, 1.0f, 0.5f);
  o.merge_distance = Clamp_or(o.merge_distance, 0.0f, INFINITY, 12.0f);
  o.merge_ratio = Clamp_or(o.merge_ratio, 1.0f, INFINITY, 2.0f);
  o.tolerance = Clamp_or(o.tolerance, 0.0f, INFINITY, 1.0f);
  if (!(o.scale > 0.0f) || !std::isfinite(o.scale)) o.scale = 1.0f;
  if (o.connectivity != 4) o.connectivity = 8;
  OpacityTrace_result_free(result);
  OpacityTraceResult_init(result);
  try {
    OpacityTraceLabels lab;
    OpacityTrace_label(image, &o, &lab);
    const Transform tf{image->width * 0.5, image->height * 0.5, double(image->height), double(o.scale),
                       o.centre != 0, o.flip_v != 0};
    TraceFaces faces;
    if (mode == 1) {
      // The scale is uniform: a tolerance of `tolerance` pixels is the
      // tolerance times scale in output units.
      Trace_outlines(lab, tf, double(o.tolerance), &faces);
    } else {
      Trace_hulls(lab, tf, &faces);
    }
    result->region_count = lab.region_count;
    result->island_count = lab.island_count;
    if (!Write_mesh(faces, result)) {
      OpacityTrace_result_free(result);
      OpacityTraceResult_init(result);
      return false;
    }
  } catch (const std::bad_alloc&) {
    OpacityTrace_result_free(result);
    OpacityTraceResult_init(result);
    return false;
  }
  return true;
}

}  // namespace brim
