// Marching squares over the covered spans, the linking of segments across
// cell borders and the walk of the links into chains.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "opacity/contour_trace/contour_trace.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Rows per pool task; the cancel flag is polled once per row within it.
constexpr int64_t kMarchBandRows = 16;
// Length of the run of cells that is skipped at once when all its corners lie on the same side.
constexpr int64_t kSkipCells = 8;
constexpr uint32_t kNone = UINT32_MAX;

// Indexed by the exit edge (0 top, 1 right, 2 bottom, 3 left).
constexpr int32_t kColumnStep[4] = {0, 1, 0, -1};
constexpr int32_t kRowStep[4] = {-1, 0, 1, 0};
// The edge on which the neighbour is entered: leaving by the right edge (1) means entering the
// next cell by its left edge (3).
constexpr uint8_t kEntryEdge[4] = {2, 3, 0, 1};

// One directed piece of contour inside a cell. Its row is not stored; it follows from the
// segment's position between the row_count offsets.
struct ContourSegment {
  int32_t column;
  uint8_t entry, exit;
  float ex, ey;  // entry point, grid units
  float qx, qy;  // exit point
};

// Maps any index into 0 to size - 1; size must be positive. For size 4, index 4 becomes 3 when
// clamped, 3 when mirrored (the border pixel repeats) and 0 when repeated. C++ remainders keep the
// sign of the dividend, hence the correction for negative indices.
int64_t Wrap(int64_t i, int64_t size, int32_t mode) {
  if (mode == 0) return i < 0 ? 0 : (i >= size ? size - 1 : i);
  if (mode == 2) {
    int64_t m = i % (2 * size);
    if (m < 0) m += 2 * size;
    return m >= size ? 2 * size - m - 1 : m;
  }
  int64_t m = i % size;
  return m < 0 ? m + size : m;
}

bool Cancelled(const uint32_t* cancel) {
  // Relaxed order is enough because the flag guards no other data. The const_cast only satisfies
  // atomic_ref; the flag is never written here.
  return cancel && std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(cancel)).load(std::memory_order_relaxed) != 0;
}

// Fraction of the way from a to b at which the value passes zero: 0.2 and -0.3 give 0.4. The clamp
// keeps crossings off the grid corners, where segments could shrink to a point, and the negated
// test sends NaN to 0.001.
float Crossing(float a, float b) {
  const float t = a / (a - b);
  if (!(t >= 0.001f)) return 0.001f;
  return t > 0.999f ? 0.999f : t;
}

}  // namespace

// Samples n grid points of one row starting at pixel column x, every cell
// pixels; inside gets 8 extra copies of the last flag for the run skip.
void Contours_sample_row(const OpacityCutImage* image, const ContourGrid& grid, int64_t y, int64_t x, int64_t n,
                         std::vector<float>& values, std::vector<uint8_t>& inside) {
  values.resize(size_t(n));
  inside.resize(size_t(n + kSkipCells));
  const float* row = image->plane + Wrap(y, image->height, image->wrap_v) * image->width;
  const float threshold = image->threshold;
  // With one-pixel cells the columns inside the image are read in a run;
  // only the ends wrap.
  int64_t lo = n, hi = n;
  if (grid.cell == 1) {
    // Columns lo to hi - 1 need no wrapping. Width 100, x = -3 and n = 10 give lo = 3 and hi = 10.
    // For larger cells lo stays n, so the run is never entered.
    lo = std::clamp<int64_t>(-x, 0, n);
    hi = std::clamp<int64_t>(image->width - x, lo, n);
  }
  for (int64_t k = 0; k < n; ++k) {
    if (k == lo) {
      for (; k < hi; ++k) {
        const float v = row[x + k] - threshold;
        values[size_t(k)] = v;
        inside[size_t(k)] = v >= 0.0f;
      }
      // After the run k equals hi, so the code falls through to the wrapped read for that column
      // unless the row is finished.
      if (k == n) break;
    }
    const float v = row[Wrap(x + k * grid.cell, image->width, image->wrap_u)] - threshold;
    values[size_t(k)] = v;
    inside[size_t(k)] = v >= 0.0f;
  }
  // Reads the last flag, so n must be at least 1; Contours_march asks for two points or more.
  for (int64_t k = n; k < n + kSkipCells; ++k) inside[size_t(k)] = inside[size_t(n - 1)];
}

namespace {

struct Point2 {
  float x, y;
};

inline float Cross(Point2 a, Point2 b, Point2 k) { return (b.x - a.x) * (k.y - a.y) - (b.y - a.y) * (k.x - a.x); }

// Appends the segment between crossed edges s < u of cell (c, r), inside on
// its positive side: k is the corner it cuts off.
void Add_segment(std::vector<ContourSegment>& out, int32_t c, int64_t r, const Point2* pts, uint8_t s, uint8_t u,
                 Point2 k, bool k_inside) {
  // Picks the direction that puts the inside on the positive side. With corner (0,0) inside and
  // crossings at (0.5,0) and (0,0.5) the cross product is 0.25, so the segment enters at the top
  // and exits at the left. Consistent directions let segments of neighbouring cells join exit to
  // entry.
  const bool forward = (!k_inside) != (Cross(pts[s], pts[u], k) > 0.0f);
  const uint8_t a = forward ? s : u, b = forward ? u : s;
  out.push_back(ContourSegment{c, a, b, float(c) + pts[a].x, float(r) + pts[a].y, float(c) + pts[b].x,
                               float(r) + pts[b].y});
}

// The corner values run clockwise from the top left: e, f, g, h. Bit i of code is set when the
// corner at that place is inside.
void March_cell(std::vector<ContourSegment>& out, int32_t c, int64_t r, float e, float f, float g, float h) {
  const bool ie = e >= 0.0f, jf = f >= 0.0f, kg = g >= 0.0f, lh = h >= 0.0f;
  const int code = int(ie) | int(jf) << 1 | int(kg) << 2 | int(lh) << 3;
  if (code == 0 || code == 15) return;
  Point2 pts[4] = {};
  uint8_t crossed[4];
  int n = 0;
  // Horizontal edges are measured from left to right and vertical ones from top to bottom, so the
  // two cells sharing an edge compute the same crossing from the same two values.
  if (ie != jf) pts[0] = {Crossing(e, f), 0.0f}, crossed[n++] = 0;
  if (jf != kg) pts[1] = {1.0f, Crossing(f, g)}, crossed[n++] = 1;
  if (lh != kg) pts[2] = {Crossing(h, g), 1.0f}, crossed[n++] = 2;
  if (ie != lh) pts[3] = {0.0f, Crossing(e, h)}, crossed[n++] = 3;
  const Point2 E{0, 0}, F{1, 0}, G{1, 1}, H{0, 1};
  // With a single segment, E serves as the reference corner in all cases; only its side and its
  // flag matter, not whether it is the corner cut off.
  if (n == 2) {
    Add_segment(out, c, r, pts, crossed[0], crossed[1], E, ie);
    return;
  }
  // In a saddle opposite corners agree and all four edges are crossed. The mean decides whether
  // the inside corners connect: e = g = 0.4 and f = h = -0.1 average 0.15, so the centre is inside
  // and the outside corners F and H are cut off.
  const bool centre = (e + f + g + h) / 4.0f >= 0.0f;
  if ((code == 5) != centre) {
    Add_segment(out, c, r, pts, 0, 3, E, ie);
    Add_segment(out, c, r, pts, 1, 2, G, kg);
  } else {
    Add_segment(out, c, r, pts, 0, 1, F, jf);
    Add_segment(out, c, r, pts, 2, 3, H, lh);
  }
}

}  // namespace

bool Contours_march(const OpacityCutImage* image, const ContourGrid& grid, const ContourRowSpans& spans,
                    const uint32_t* cancel, ContourChains* chains, uint64_t* cells) {
  const int64_t ny = grid.ny;
  const uint64_t bands = uint64_t((ny + kMarchBandRows - 1) / kMarchBandRows);
  // Bands collect their segments separately and are joined in band order later, so scheduling does
  // not affect the order of the output.
  std::vector<std::vector<ContourSegment>> band_segments(bands);
  std::vector<uint32_t> row_count(size_t(ny) + 1, 0);
  std::atomic<uint64_t> examined{0};
  brim_parallel::for_carried(0, bands, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<std::pair<int32_t, int32_t>> merged;
    std::vector<float> top, bottom;
    std::vector<uint8_t> top_in, bottom_in;
    for (uint64_t b = lo; b < hi; ++b) {
      std::vector<ContourSegment>& out = band_segments[b];
      uint64_t band_cells = 0;
      bool stopped = false;
      const int64_t r0 = int64_t(b) * kMarchBandRows, r1 = std::min(r0 + kMarchBandRows, ny);
      for (int64_t r = r0; r < r1; ++r) {
        if (Cancelled(cancel)) {
          stopped = true;
          break;
        }
        merged.clear();
        for (uint32_t k = spans.row_start[size_t(r)]; k < spans.row_start[size_t(r) + 1]; ++k)
          merged.emplace_back(spans.spans[2 * size_t(k)], spans.spans[2 * size_t(k) + 1]);
        // Triangles produce overlapping spans. Merging them marches a cell only once, and leaves
        // the row's segments sorted by column, which the binary search below depends on. Spans
        // that merely touch are merged too: (2,5) and (6,9) become (2,9).
        std::sort(merged.begin(), merged.end());
        size_t m = 0;
        for (size_t k = 0; k < merged.size(); ++k) {
          if (m > 0 && int64_t(merged[k].first) <= int64_t(merged[m - 1].second) + 1) {
            merged[m - 1].second = std::max(merged[m - 1].second, merged[k].second);
          } else {
            merged[m++] = merged[k];
          }
        }
        merged.resize(m);
        const size_t before = out.size();
        for (const auto& [slo, shi] : merged) {
          // Cells slo to shi have corners at slo to shi + 1, one more point than cells.
          const int64_t n = int64_t(shi) - slo + 2;
          const int64_t px = grid.origin_x + int64_t(slo) * grid.cell;
          Contours_sample_row(image, grid, grid.origin_y + r * grid.cell, px, n, top, top_in);
          Contours_sample_row(image, grid, grid.origin_y + (r + 1) * grid.cell, px, n, bottom, bottom_in);
          band_cells += uint64_t(shi - slo + 1);
          for (int64_t c = slo; c <= shi;) {
            const size_t k = size_t(c - slo);
            if (shi - c + 1 >= kSkipCells) {
              const uint8_t first = top_in[k];
              bool uniform = true;
              // Eight cells have nine corners per row, so the test includes k + kSkipCells. If all
              // eighteen flags agree, none of these cells holds a contour.
              for (size_t q = k; q <= k + kSkipCells && uniform; ++q)
                uniform = top_in[q] == first && bottom_in[q] == first;
              if (uniform) {
                c += kSkipCells;
                continue;
              }
            }
            March_cell(out, int32_t(c), r, top[k], top[k + 1], bottom[k + 1], bottom[k]);
            ++c;
          }
        }
        row_count[size_t(r) + 1] = uint32_t(out.size() - before);
      }
      if (!stopped) examined.fetch_add(band_cells, std::memory_order_relaxed);
    }
  });
  // A stopped band leaves rows without segments, so nothing may be linked after a cancel; chains
  // and cells are still untouched at this point.
  if (Cancelled(cancel)) return false;
  *cells = examined.load();
  for (int64_t r = 0; r < ny; ++r) row_count[size_t(r) + 1] += row_count[size_t(r)];
  const uint32_t total = row_count.back();
  if (total == 0) return true;
  std::vector<ContourSegment> seg(total);
  brim_parallel::for_carried(0, bands, 4, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t b = lo; b < hi; ++b) {
      // A band's segments are already in row order, so the whole block goes to the offset of its
      // first row.
      std::copy(band_segments[b].begin(), band_segments[b].end(), seg.begin() + row_count[size_t(b) * kMarchBandRows]);
      // Swapping with an empty vector releases the band's memory right away, which clear() would
      // not do.
      std::vector<ContourSegment>().swap(band_segments[b]);
    }
  });
  // Index of the segment that continues this one, or kNone where the contour leaves the grid or
  // the covered cells.
  std::vector<uint32_t> next(total, kNone);
  brim_parallel::for_carried(0, uint64_t(ny), 32, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      for (uint32_t s = row_count[r]; s < row_count[r + 1]; ++s) {
        const uint8_t e = seg[s].exit;
        const int64_t nr = int64_t(r) + kRowStep[e];
        if (nr < 0 || nr >= ny) continue;
        const int32_t nc = seg[s].column + kColumnStep[e];
        const auto first = seg.begin() + row_count[size_t(nr)], last = seg.begin() + row_count[size_t(nr) + 1];
        // Finds the first segment of the neighbouring cell by column. A saddle cell holds two, so
        // the loop after it looks for the one that enters through the shared edge.
        auto it = std::lower_bound(first, last, nc, [](const ContourSegment& a, int32_t col) { return a.column < col; });
        for (; it != last && it->column == nc; ++it)
          if (it->entry == kEntryEdge[e]) {
            next[s] = uint32_t(it - seg.begin());
            break;
          }
      }
    }
  });
  std::vector<uint8_t> has_pred(total, 0), visited(total, 0);
  for (uint32_t s = 0; s < total; ++s)
    if (next[s] != kNone && next[s] != s) has_pred[next[s]] = 1;
  const double cell = double(grid.cell);
  const bool flip = image->flip_v != 0;
  auto emit = [&](float gx, float gy) {
    // Grid units become pixels, and the half pixel moves from pixel centres to pixel edges. With
    // height 100, y = 10 becomes 10.5, or 89.5 when flipped.
    const double x = double(gx) * cell + double(grid.origin_x) + 0.5;
    const double y = double(gy) * cell + double(grid.origin_y);
    chains->x.push_back(x);
    chains->y.push_back(flip ? double(image->height) - y - 0.5 : y + 0.5);
  };
  // Only entry points are emitted, as a segment's exit is the next one's entry. An open chain also
  // needs its final exit, so k segments give k + 1 points; a closed one gives k and does not
  // repeat its first.
  auto walk = [&](uint32_t s, bool closed) {
    uint32_t last = s;
    for (uint32_t cur = s; cur != kNone && !visited[cur]; cur = next[cur]) {
      visited[cur] = 1;
      emit(seg[cur].ex, seg[cur].ey);
      last = cur;
    }
    if (!closed) emit(seg[last].qx, seg[last].qy);
    chains->start.push_back(uint32_t(chains->x.size()));
    chains->closed.push_back(closed ? 1 : 0);
  };
  // Open chains go first, from segments without a predecessor. Whatever is unvisited afterwards
  // lies on loops and can start anywhere; the other order could cut an open chain in the middle
  // and mark it closed.
  for (uint32_t s = 0; s < total; ++s)
    if (!has_pred[s] && !visited[s]) walk(s, false);
  for (uint32_t s = 0; s < total; ++s)
    if (!visited[s]) walk(s, true);
  // Flipping y reverses the winding. Reversing the points restores it, so that loops around opaque
  // area keep a positive signed area and Contours_finish still recognises holes by their sign.
  if (flip) {
    for (size_t k = 0; k + 1 < chains->start.size(); ++k) {
      std::reverse(chains->x.begin() + chains->start[k], chains->x.begin() + chains->start[k + 1]);
      std::reverse(chains->y.begin() + chains->start[k], chains->y.begin() + chains->start[k + 1]);
    }
  }
  return true;
}

}  // namespace brim
