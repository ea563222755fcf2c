// Picking the contour segments near a card and stringing them into paths.
#include "opacity/card_paths/card_paths.h"

#include <algorithm>
#include <cmath>

namespace brim {

namespace {

// Strings the contour segments near a card into polylines in the card's frame. Selection shifts
// the card's box into the contour frame, walks the contour grid cells it covers and keeps the
// segments whose grown box meets a card triangle's box. Path building relies on that list being
// ascending and free of repeats, because it finds rings and runs by comparing neighbouring
// entries.
constexpr uint32_t kNone = UINT32_MAX;

// Compares before converting, because casting a double outside the int64_t range is undefined. The
// negated test also sends NaN to low.
int64_t Clamped_floor(double x, int64_t low, int64_t high) {
  const double f = std::floor(x);
  if (!(f > double(low))) return low;
  if (f > double(high)) return high;
  return int64_t(f);
}

}  // namespace

uint32_t Contours_next_point(const Contours* c, uint32_t i) {
  const uint32_t r = c->point_contour[i];
  const uint32_t start = c->contour_start[r], end = c->contour_start[r + 1];
  if (i + 1 < end) return i + 1;
  return c->contour_closed[r] ? start : kNone;
}

void OpacityCut_select_segments(const OpacityCutCardRun* run, std::vector<uint32_t>* picked) {
  picked->clear();
  const Contours* c = run->group->contours;
  if (c->x.empty() || c->grid_nx == 0 || c->grid_ny == 0) return;
  const double du = run->group->offset_u, dv = run->group->offset_v, m = run->margin;
  const double cell = c->grid_cell, gu = c->grid_min_x, gv = c->grid_min_y;
  const int64_t nx = int64_t(c->grid_nx), ny = int64_t(c->grid_ny);
  // Lower bounds clamp up to 0, upper bounds down to the last cell; a box
  // beyond the grid leaves an empty range.
  const double fu0 = std::floor((run->umin - du - 1 - gu) / cell), fu1 = std::floor((run->umax - du + 1 - gu) / cell);
  const double fv0 = std::floor((run->vmin - dv - 1 - gv) / cell), fv1 = std::floor((run->vmax - dv + 1 - gv) / cell);
  // Has to come before the clamping, which would pull a box lying wholly past the grid onto a
  // border cell. The negated comparisons return on a NaN bound too.
  if (!(fu1 >= 0) || !(fv1 >= 0) || !(fu0 <= double(nx - 1)) || !(fv0 <= double(ny - 1))) return;
  const int64_t cu0 = Clamped_floor(fu0, 0, nx - 1), cu1 = Clamped_floor(fu1, 0, nx - 1);
  const int64_t cv0 = Clamped_floor(fv0, 0, ny - 1), cv1 = Clamped_floor(fv1, 0, ny - 1);
  for (int64_t cv = cv0; cv <= cv1; ++cv)
    for (int64_t cu = cu0; cu <= cu1; ++cu) {
      const size_t cellid = size_t(cv * nx + cu);
      for (uint32_t i = c->grid_start[cellid]; i < c->grid_start[cellid + 1]; ++i) {
        const uint32_t s = c->grid_items[i], t = Contours_next_point(c, s);
        if (t == kNone) continue;
        const double u0 = du + std::min(c->x[s], c->x[t]) - m, u1 = du + std::max(c->x[s], c->x[t]) + m;
        const double v0 = dv + std::min(c->y[s], c->y[t]) - m, v1 = dv + std::max(c->y[s], c->y[t]) + m;
        if (OpacityCutTriangleGrid_any_overlap(&run->grid, u0, v0, u1, v1)) picked->push_back(s);
      }
    }
  // A segment listed in several cells is picked once per cell, so the repeats go here.
  std::sort(picked->begin(), picked->end());
  picked->erase(std::unique(picked->begin(), picked->end()), picked->end());
}

void OpacityCut_card_paths(const Contours* c, double du, double dv, const std::vector<uint32_t>& picked,
                           std::vector<OpacityCutCardPath>* paths) {
  paths->clear();
  auto add_point = [&](OpacityCutCardPath& p, uint32_t i) {
    p.u.push_back(c->x[i] + du);
    p.v.push_back(c->y[i] + dv);
  };
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (size_t g = 0; g < picked.size();) {
    const uint32_t r = c->point_contour[picked[g]];
    size_t h = g;
    while (h < picked.size() && c->point_contour[picked[h]] == r) ++h;
    const uint32_t start = c->contour_start[r], end = c->contour_start[r + 1];
    const bool closed = c->contour_closed[r] != 0;
    // Counting is enough to spot a whole ring, since picked holds no repeats. The first point is
    // not added again at the end; the closed flag implies the last segment.
    if (closed && h - g == end - start) {
      OpacityCutCardPath& p = paths->emplace_back();
      p.closed = 1;
      for (uint32_t i = start; i < end; ++i) add_point(p, i);
      g = h;
      continue;
    }
    runs.clear();
    for (size_t i = g; i < h; ++i) {
      if (!runs.empty() && runs.back().second + 1 == picked[i])
        runs.back().second = picked[i];
      else
        runs.push_back({picked[i], picked[i]});
    }
    // Joins the run that reaches the ring's last point to the one that begins at its start. With
    // points 10 to 19 and 10, 11, 18, 19 picked, runs (10, 11) and (18, 19) become (18, 11),
    // walked as 18, 19, 10, 11 and then 12.
    if (closed && runs.size() >= 2 && runs.front().first == start && runs.back().second == end - 1) {
      runs.front().first = runs.back().first;
      runs.pop_back();
    }
    for (auto [a, b] : runs) {
      OpacityCutCardPath& p = paths->emplace_back();
      // Ends on equality, not order, because a is greater than b in a joined run.
      for (uint32_t i = a;; i = (i + 1 == end ? start : i + 1)) {
        add_point(p, i);
        if (i == b) break;
      }
      // A segment is named by its first point, so the run's last segment still lacks its end
      // point.
      const uint32_t next = Contours_next_point(c, b);
      if (next != kNone) add_point(p, next);
    }
    g = h;
  }
}

}  // namespace brim
