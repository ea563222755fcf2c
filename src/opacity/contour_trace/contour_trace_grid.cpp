// The trace's entry, its sampling grid and the column spans of the rows the
// triangles cover.
#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "opacity/contour_trace/contour_trace.h"
#include "opacity/cut/cut.h"
#include "opacity/index_map/index_map.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Rows per pool task. A row belongs to exactly one band, so tasks never write the same row's
// counter or spans.
constexpr int64_t kCoverBandRows = 32;

// A pool loop whose bodies' exceptions come back to this thread.
uint64_t Triangle_key(const OpacityCutTraceTriangle& t) {
  // Corners are rounded to 1/64 pixel, so triangles that differ by less can share a key: x = 10.5
  // and x = 10.503 both give 672.
  int64_t p[3][2] = {{std::llround(64 * t.x0), std::llround(64 * t.y0)},
                     {std::llround(64 * t.x1), std::llround(64 * t.y1)},
                     {std::llround(64 * t.x2), std::llround(64 * t.y2)}};
  auto less = [](const int64_t* a, const int64_t* b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; };
  // The hash depends on the order of its input, so the corners are sorted first; the same triangle
  // listed from another corner or wound the other way then gets the same key.
  const int64_t* s[3] = {p[0], p[1], p[2]};
  std::sort(s, s + 3, less);
  uint64_t h = kHashK2;
  for (const int64_t* q : s) {
    h = Hash_fold(h ^ uint64_t(q[0]), kHashK1);
    h = Hash_fold(h ^ uint64_t(q[1]), kHashK1);
  }
  return h;
}

// Grid rows a triangle can reach, both ends included and already clamped to the grid.
struct RowRange {
  int64_t lo, hi;
};

// The x range where the triangle meets the strip [y0, y1]; false when none.
bool Strip_x(const OpacityCutTraceTriangle& t, double y0, double y1, double* xmin, double* xmax) {
  // The part of a triangle inside a strip has its leftmost and rightmost points on the triangle's
  // edges, so clipping the three edges to the strip is enough.
  const double xs[3] = {t.x0, t.x1, t.x2}, ys[3] = {t.y0, t.y1, t.y2};
  bool any = false;
  for (int e = 0; e < 3; ++e) {
    int a = e, b = (e + 1) % 3;
    if (ys[b] < ys[a]) std::swap(a, b);
    if (y0 > ys[b] || y1 < ys[a]) continue;
    const double dy = ys[b] - ys[a];
    // Fractions of the edge, from its lower y, where it enters and leaves the strip. An edge from
    // (0,0) to (8,4) and the strip 1 to 2 give t0 = 0.25 and t1 = 0.5, thus x from 2 to 4.
    double t0 = std::max((y0 - ys[a]) / dy, 0.0), t1 = std::min((y1 - ys[a]) / dy, 1.0);
    // A level edge lies in the strip as a whole; this also replaces the infinity or NaN that the
    // division by a zero dy leaves.
    if (dy <= 1e-12) t0 = 0.0, t1 = 1.0;
    const double xa = xs[a] + t0 * (xs[b] - xs[a]), xb = xs[a] + t1 * (xs[b] - xs[a]);
    // The first edge that meets the strip seeds the range. When none does, xmin and xmax stay
    // unset, so callers must check the result.
    if (!any) *xmin = *xmax = xa;
    *xmin = std::min({*xmin, xa, xb});
    *xmax = std::max({*xmax, xa, xb});
    any = true;
  }
  return any;
}

}  // namespace

void OpacityCutImage_init(OpacityCutImage* image) { *image = OpacityCutImage{nullptr, 0, 0, 1, 1, 1, 0.5f}; }

// Leaves a border of two cells around the box, room for the one-cell widening in Contours_cover.
// For x from 10.3 to 20.7, cell 1 gives origin 8 and nx = ceil(12.7) + 2 = 15; cell 2 gives origin
// 6 and nx = ceil(7.35) + 2 = 10.
ContourGrid Contours_grid(double min_x, double min_y, double max_x, double max_y, uint64_t budget) {
  ContourGrid g{1, 0, 0, 0, 0};
  auto place = [&] {
    g.origin_x = int64_t(std::floor(min_x)) - 2 * g.cell;
    g.origin_y = int64_t(std::floor(min_y)) - 2 * g.cell;
    g.nx = int64_t(std::ceil((max_x - double(g.origin_x)) / double(g.cell))) + 2;
    g.ny = int64_t(std::ceil((max_y - double(g.origin_y)) / double(g.cell))) + 2;
  };
  place();
  // Origin and counts both depend on the cell size, so they are placed anew after each doubling.
  // Spans below kContourMaxSpan keep the product near 1e18 at most, within 64 bits.
  while (uint64_t(g.nx) * uint64_t(g.ny) > budget && g.cell < kContourMaxCell) {
    g.cell *= 2;
    place();
  }
  return g;
}

void Contours_cover(const std::vector<OpacityCutTraceTriangle>& triangles, const ContourGrid& g,
                    ContourRowSpans* out) {
  const double cell = double(g.cell);
  // Duplicates (the same three points in any order) are rasterised once.
  OpacityCutIndexMap seen;
  OpacityCutIndexMap_reset(&seen, triangles.size());
  std::vector<uint32_t> kept;
  std::vector<RowRange> rows;
  for (uint32_t i = 0; i < triangles.size(); ++i) {
    if (OpacityCutIndexMap_insert(&seen, Triangle_key(triangles[i]), i) != i) continue;
    const OpacityCutTraceTriangle& t = triangles[i];
    const double lo_y = std::min({t.y0, t.y1, t.y2}), hi_y = std::max({t.y0, t.y1, t.y2});
    // One row is added above and below, matching the three-row strip tested in visit. A triangle
    // between 5.2 and 5.8 cells below the origin reaches rows 4 to 6.
    const int64_t lo = std::max(int64_t(std::floor((lo_y - double(g.origin_y)) / cell)) - 1, int64_t{0});
    const int64_t hi = std::min(int64_t(std::floor((hi_y - double(g.origin_y)) / cell)) + 1, g.ny - 1);
    if (hi < lo) continue;
    kept.push_back(i);
    rows.push_back({lo, hi});
  }
  // Band lists in triangle order by a counting pass.
  const uint64_t bands = uint64_t((g.ny + kCoverBandRows - 1) / kCoverBandRows);
  // A triangle is listed in all bands its rows touch: rows 30 to 33 put it in bands 0 and 1.
  // Entries index kept and rows, not the original triangle list.
  std::vector<uint32_t> band_start(bands + 1, 0);
  for (const RowRange& r : rows)
    for (int64_t b = r.lo / kCoverBandRows; b <= r.hi / kCoverBandRows; ++b) ++band_start[size_t(b) + 1];
  for (uint64_t b = 0; b < bands; ++b) band_start[b + 1] += band_start[b];
  std::vector<uint32_t> band_items(band_start.back());
  {
    // Writing advances the cursors, so they are a copy; visit still needs band_start as it was.
    std::vector<uint32_t> cursor(band_start.begin(), band_start.end() - 1);
    for (uint32_t k = 0; k < rows.size(); ++k)
      for (int64_t b = rows[k].lo / kCoverBandRows; b <= rows[k].hi / kCoverBandRows; ++b) band_items[cursor[size_t(b)]++] = k;
  }
  // Each band visits its triangles twice: once to count its rows' spans,
  // once to write them into the flat list.
  auto visit = [&](uint64_t band, auto&& emit) {
    // Rows are cut to the band, so a triangle spanning two bands reports a given row only once.
    const int64_t r0 = int64_t(band) * kCoverBandRows, r1 = std::min(r0 + kCoverBandRows, g.ny) - 1;
    for (uint32_t j = band_start[band]; j < band_start[band + 1]; ++j) {
      const uint32_t k = band_items[j];
      const OpacityCutTraceTriangle& t = triangles[kept[k]];
      for (int64_t r = std::max(rows[k].lo, r0); r <= std::min(rows[k].hi, r1); ++r) {
        // The strip runs from one row above the cell row to one row below it, so contours just
        // outside a triangle's edge are still marched.
        const double y0 = double(g.origin_y) + double(r - 1) * cell, y1 = double(g.origin_y) + double(r + 2) * cell;
        double xmin, xmax;
        if (!Strip_x(t, y0, y1, &xmin, &xmax)) continue;
        // Columns get the same one-cell widening and clamp. Spans are inclusive at both ends, and
        // nx stays small enough for int32_t because the traced box is limited to kContourMaxSpan.
        const int64_t lo = std::max(int64_t(std::floor((xmin - double(g.origin_x)) / cell)) - 1, int64_t{0});
        const int64_t hi = std::min(int64_t(std::floor((xmax - double(g.origin_x)) / cell)) + 1, g.nx - 1);
        if (hi >= lo) emit(r, int32_t(lo), int32_t(hi));
      }
    }
  };
  // Counts sit one slot ahead, at r + 1, so the running sum turns them into the start of row r.
  std::vector<uint32_t> counts(size_t(g.ny) + 1, 0);
  brim_parallel::for_carried(0, bands, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) visit(b, [&](int64_t r, int32_t, int32_t) { ++counts[size_t(r) + 1]; });
  });
  for (int64_t r = 0; r < g.ny; ++r) counts[size_t(r) + 1] += counts[size_t(r)];
  // The starts must be copied out now: the second pass uses counts as write cursors and moves
  // them. Both passes visit the same spans in the same order, so the slots fit exactly. A row's
  // spans may overlap; Contours_march merges them.
  out->row_start = counts;
  out->spans.assign(size_t(counts.back()) * 2, 0);
  brim_parallel::for_carried(0, bands, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b)
      visit(b, [&](int64_t r, int32_t slo, int32_t shi) {
        const uint32_t at = counts[size_t(r)]++;
        out->spans[2 * size_t(at)] = slo;
        out->spans[2 * size_t(at) + 1] = shi;
      });
  });
}

// Bounds, grid, cover, march and finish run strictly in that order, each on the result of the one
// before.
bool Contours_trace(const std::vector<OpacityCutTraceTriangle>& triangles, const OpacityCutTraceParams* params,
                    Contours* out) {
  Contours_init(out);
  // A lone 0 describes a record without contours, so the early returns below leave valid, empty
  // offsets; Contours_finish appends one end offset per contour.
  out->contour_start = {0};
  if (triangles.empty()) return true;
  double min_x = triangles[0].x0, max_x = min_x, min_y = triangles[0].y0, max_y = min_y;
  for (const OpacityCutTraceTriangle& t : triangles) {
    min_x = std::min({min_x, t.x0, t.x1, t.x2});
    max_x = std::max({max_x, t.x0, t.x1, t.x2});
    min_y = std::min({min_y, t.y0, t.y1, t.y2});
    max_y = std::max({max_y, t.y0, t.y1, t.y2});
  }
  // Written as a negated less-than so that an extent that comes out as NaN is refused as well. It
  // must precede the grid, whose integer conversions rely on a bounded box.
  if (!(max_x - min_x < kContourMaxSpan) || !(max_y - min_y < kContourMaxSpan)) return false;
  const uint64_t budget = std::min(params->pixel_budget, uint64_t(kOpacityCutMaxPixelBudget));
  const ContourGrid grid = Contours_grid(min_x, min_y, max_x, max_y, budget);
  ContourRowSpans spans;
  Contours_cover(triangles, grid, &spans);
  ContourChains chains;
  uint64_t cells = 0;
  // Cancellation is not reported as a failure: the partial chains are discarded and out stays
  // empty.
  if (!Contours_march(params->image, grid, spans, params->cancel, &chains, &cells)) return true;
  out->cells_marched = cells;
  if (chains.closed.empty()) return true;
  Contours_finish(&chains, params->tolerance, params->margin, params->level, out);
  return true;
}

}  // namespace brim
