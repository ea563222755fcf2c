// The chains' last stage: smoothing, Douglas-Peucker simplification with the
// margin's size filters, repair of crossings between simplified contours,
// and the emission into the record.
#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "opacity/contour_trace/contour_trace.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Chains handed to one pool task at a time, since a single chain is often too little work to be
// worth a task.
constexpr uint64_t kChainGrain = 64;
constexpr int kRepairPasses = 12;
// Share of the way a point moves toward the midpoint of its neighbours. The positive sweep
// flattens a zigzag of +1, -1 to 0 at once (1 + 0.5 * (-1 - 1) = 0) but also shrinks loops; the
// slightly stronger negative sweep pushes the broad shape back out.
constexpr double kEvenSweep = 0.5;
constexpr double kOddSweep = -0.53;

// Squared distance from p to the segment a-b, not to its infinite line: t is clamped, so a point
// beyond an end measures to that end. A segment of nearly no length keeps t at 0 and measures to
// a, which avoids dividing by zero.
double Segment_d2(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
  double t = 0.0;
  if (len2 > 1e-30) t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  const double cx = ax + t * dx - px, cy = ay + t * dy - py;
  return cx * cx + cy * cy;
}

// Runs 2 * level sweeps over points a to b - 1 in place, x and y independently. Chains under four
// points stay as they are, and an open chain keeps its two ends fixed.
void Smooth_chain(ContourChains* ch, uint32_t a, uint32_t b, bool closed, int32_t level, std::vector<double>& tmp) {
  const uint32_t n = b - a;
  if (n < 4) return;
  for (double* v : {ch->x.data() + a, ch->y.data() + a}) {
    for (int32_t sweep = 0; sweep < 2 * level; ++sweep) {
      const double c = sweep % 2 == 0 ? kEvenSweep : kOddSweep;
      // Neighbours are read from this copy, so a point already moved in the current sweep does not
      // influence the next one and the result does not depend on direction.
      tmp.assign(v, v + n);
      for (uint32_t j = 0; j < n; ++j) {
        if (!closed && (j == 0 || j + 1 == n)) continue;
        // Adding n before subtracting keeps the unsigned index from wrapping below zero: j = 0
        // gives n - 1, the last point of the loop.
        const double p = tmp[(j + n - 1) % n], q = tmp[(j + 1) % n];
        v[j] = tmp[j] + c * ((p + q) / 2 - tmp[j]);
      }
    }
  }
}

// A stretch of simplified contour from kept point a to the next kept point b, both indices into
// the chain arrays. On the closing chord of a loop b is smaller than a.
struct Chord {
  uint32_t a, b, chain;
};

// Twice the signed area of triangle a, b, c. The sign tells on which side of the line a-b the
// point c lies, and zero means collinear.
inline double Orient(const double* x, const double* y, uint32_t a, uint32_t b, uint32_t c) {
  return (x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]);
}

}  // namespace

// Only sets flags in keep and never clears any; the two ends are not flagged here, so the caller
// must do that. An explicit stack replaces recursion, so a long chain cannot exhaust the call
// stack.
void Contours_douglas_peucker(const double* x, const double* y, const uint32_t* idx, uint32_t first, uint32_t last,
                              double tolerance, uint8_t* keep, std::vector<std::pair<uint32_t, uint32_t>>& stack) {
  const double t2 = tolerance * tolerance;
  stack.clear();
  stack.emplace_back(first, last);
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    if (j <= i + 1) continue;
    const uint32_t pi = idx[i], pj = idx[j];
    const double dx = x[pj] - x[pi], dy = y[pj] - y[pi];
    // When both ends coincide there is no direction to measure against, so distance to that one
    // point is used instead.
    const bool segment = dx * dx + dy * dy > 1e-30;
    double best = -1.0;
    uint32_t bk = i;
    for (uint32_t k = i + 1; k < j; ++k) {
      const uint32_t p = idx[k];
      const double d = segment ? Segment_d2(x[p], y[p], x[pi], y[pi], x[pj], y[pj])
                               : (x[p] - x[pi]) * (x[p] - x[pi]) + (y[p] - y[pi]) * (y[p] - y[pi]);
      if (d > best) best = d, bk = k;
    }
    // The comparison is strict, so a point exactly at the tolerance is dropped. For (0,0),
    // (1,0.4), (2,0) the squared distance is 0.16: dropped at tolerance 0.5 (0.25), kept at 0.3
    // (0.09).
    if (t2 < best) {
      keep[idx[bk]] = 1;
      stack.emplace_back(i, bk);
      stack.emplace_back(bk, j);
    }
  }
}

// Smoothing rewrites the chains in place and must be complete before anything is measured, because
// area, width and simplification below all use the smoothed points.
void Contours_finish(ContourChains* ch, double tolerance, double margin, int32_t level, Contours* out) {
  const uint32_t chains = uint32_t(ch->closed.size());
  const uint32_t* start = ch->start.data();
  if (level > 0) {
    brim_parallel::for_carried(0, chains, kChainGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      std::vector<double> tmp;
      for (uint64_t k = lo; k < hi; ++k) Smooth_chain(ch, start[k], start[k + 1], ch->closed[k] != 0, level, tmp);
    });
  }
  const double* x = ch->x.data();
  const double* y = ch->y.data();
  // One byte per flag, not vector<bool>, so that workers on different chains can write
  // neighbouring flags without touching the same memory.
  std::vector<uint8_t> keep(ch->x.size(), 0), drop(chains, 0);
  brim_parallel::for_carried(0, chains, kChainGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    std::vector<uint32_t> idx;
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t a = start[k], n = start[k + 1] - a;
      if (!ch->closed[k]) {
        if (n <= 1) {
          drop[k] = 1;
          continue;
        }
        // Open chains skip the size filters below; they only need two points, and both ends always
        // survive.
        keep[a] = keep[a + n - 1] = 1;
        idx.resize(n);
        for (uint32_t i = 0; i < n; ++i) idx[i] = a + i;
        Contours_douglas_peucker(x, y, idx.data(), 0, n - 1, tolerance, keep.data(), stack);
        continue;
      }
      if (n < 3) {
        drop[k] = 1;
        continue;
      }
      // Shoelace sum: s is twice the signed area, positive for loops around opaque area and
      // negative for holes, given the direction Contours_march leaves the points in.
      double s = 0.0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = a + i, q = a + (i + 1) % n;
        s += x[p] * y[q] - x[q] * y[p];
      }
      // With margin 3 a loop of less than 9 square pixels goes; one of exactly 9 stays.
      if (margin * margin > std::fabs(s) * 0.5) {
        drop[k] = 1;
        continue;
      }
      // For a long thin hole, twice the area over the perimeter is close to its width. With margin
      // 4 the limit is 3: a 4 x 40 hole gives 320 / 88 = 3.64 and stays, a 3 x 40 hole gives 240 /
      // 86 = 2.79 and is dropped although its area passes.
      if (s < 0.0) {
        double perimeter = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t p = a + i, q = a + (i + 1) % n;
          perimeter += std::hypot(x[q] - x[p], y[q] - y[p]);
        }
        if (perimeter > 0.0 && std::fabs(s) / perimeter < 0.75 * std::fabs(margin)) {
          drop[k] = 1;
          continue;
        }
      }
      // A loop has no ends to simplify between, so it is split at its first point and the point
      // farthest from it, and the two halves are simplified as open runs.
      uint32_t far = 0;
      double far_d = -1.0;
      for (uint32_t i = 0; i < n; ++i) {
        const double d = (x[a + i] - x[a]) * (x[a + i] - x[a]) + (y[a + i] - y[a]) * (y[a + i] - y[a]);
        if (d > far_d) far_d = d, far = i;
      }
      keep[a] = keep[a + far] = 1;
      // One entry more than the loop has points, because the second run repeats the anchor at its
      // end.
      idx.resize(n + 1);
      for (uint32_t i = 0; i <= far; ++i) idx[i] = a + i;
      Contours_douglas_peucker(x, y, idx.data(), 0, far, tolerance, keep.data(), stack);
      // far, the points after it, then the anchor again.
      uint32_t m = 0;
      for (uint32_t i = far; i < n; ++i) idx[m++] = a + i;
      idx[m++] = a;
      Contours_douglas_peucker(x, y, idx.data(), 0, m - 1, tolerance, keep.data(), stack);
      uint32_t kept = 0;
      for (uint32_t i = 0; i < n; ++i) kept += keep[a + i];
      // A loop reduced to two points would enclose nothing. The point farthest from the line
      // anchor-far is put back to make a triangle; if all points are collinear none is found and
      // the emission below discards the loop.
      if (kept <= 2) {
        double best = 0.0;
        uint32_t bi = UINT32_MAX;
        for (uint32_t i = 1; i < n; ++i) {
          if (i == far) continue;
          const double c = std::fabs((x[a + i] - x[a]) * (y[a + far] - y[a]) - (y[a + i] - y[a]) * (x[a + far] - x[a]));
          if (c > best) best = c, bi = i;
        }
        if (bi != UINT32_MAX) keep[a + bi] = 1;
      }
    }
  });

  // Crossing repair: chords between kept points, filed in a uniform grid,
  // tested pairwise per cell; a crossing chord gets its farthest point back.
  std::vector<Chord> chords;
  std::vector<uint8_t> marked;
  std::vector<uint32_t> cell_start, cell_items;
  // Restoring a point can create a new crossing elsewhere, so chords are rebuilt from the flags
  // and tested again each pass.
  for (int pass = 0; pass < kRepairPasses; ++pass) {
    chords.clear();
    for (uint32_t k = 0; k < chains; ++k) {
      if (drop[k]) continue;
      uint32_t first = UINT32_MAX, prev = UINT32_MAX;
      for (uint32_t p = start[k]; p < start[k + 1]; ++p) {
        if (!keep[p]) continue;
        if (prev != UINT32_MAX) chords.push_back({prev, p, k});
        if (first == UINT32_MAX) first = p;
        prev = p;
      }
      if (ch->closed[k] && first != UINT32_MAX && prev != first) chords.push_back({prev, first, k});
    }
    if (chords.size() < 2) break;
    double bx0 = x[chords[0].a], bx1 = bx0, by0 = y[chords[0].a], by1 = by0, length = 0.0;
    for (const Chord& c : chords) {
      for (uint32_t p : {c.a, c.b}) {
        bx0 = std::min(bx0, x[p]), bx1 = std::max(bx1, x[p]);
        by0 = std::min(by0, y[p]), by1 = std::max(by1, y[p]);
      }
      length += std::hypot(x[c.b] - x[c.a], y[c.b] - y[c.a]);
    }
    // Cells about as wide as a mean chord keep the number of cells per chord low. Doubling g then
    // bounds the grid: 100 chords allow 1424 cells, so a 200 x 200 box goes from g = 2 (101 x 101)
    // through 4 (51 x 51) to 8 (26 x 26).
    double g = std::max(length / double(chords.size()), 2.0);
    uint64_t cols = uint64_t(std::trunc((bx1 - bx0) / g)) + 1, rows = uint64_t(std::trunc((by1 - by0) / g)) + 1;
    while (cols * rows > 4 * chords.size() + 1024) {
      g *= 2.0;
      cols = uint64_t(std::trunc((bx1 - bx0) / g)) + 1;
      rows = uint64_t(std::trunc((by1 - by0) / g)) + 1;
    }
    auto col_of = [&](double v) { return std::min(uint64_t(std::trunc((v - bx0) / g)), cols - 1); };
    auto row_of = [&](double v) { return std::min(uint64_t(std::trunc((v - by0) / g)), rows - 1); };
    cell_start.assign(cols * rows + 1, 0);
    // The first round counts entries per cell, one slot ahead, so the running sum yields start
    // offsets; the second writes chord indices through a cursor copy that leaves those offsets
    // intact.
    for (int fill = 0; fill < 2; ++fill) {
      std::vector<uint32_t> cursor;
      if (fill) {
        for (uint64_t k = 0; k < cols * rows; ++k) cell_start[k + 1] += cell_start[k];
        cell_items.assign(cell_start.back(), 0);
        cursor.assign(cell_start.begin(), cell_start.end() - 1);
      }
      for (uint32_t i = 0; i < chords.size(); ++i) {
        const Chord& c = chords[i];
        // A chord is filed in all cells its bounding box meets, so two crossing chords share at
        // least the cell of their crossing. A pair may be tested in several cells, which merely
        // sets the same marks again.
        const uint64_t c0 = col_of(std::min(x[c.a], x[c.b])), c1 = col_of(std::max(x[c.a], x[c.b]));
        const uint64_t r0 = row_of(std::min(y[c.a], y[c.b])), r1 = row_of(std::max(y[c.a], y[c.b]));
        for (uint64_t r = r0; r <= r1; ++r)
          for (uint64_t q = c0; q <= c1; ++q) {
            if (fill) {
              cell_items[cursor[q + r * cols]++] = i;
            } else {
              ++cell_start[q + r * cols + 1];
            }
          }
      }
    }
    marked.assign(chords.size(), 0);
    bool crossing = false;
    for (uint64_t cell = 0; cell < cols * rows; ++cell) {
      for (uint32_t i = cell_start[cell]; i < cell_start[cell + 1]; ++i) {
        const Chord& p = chords[cell_items[i]];
        for (uint32_t j = i + 1; j < cell_start[cell + 1]; ++j) {
          const Chord& q = chords[cell_items[j]];
          // Chords with a common kept point meet there by construction and do not count as
          // crossing.
          if (p.a == q.a || p.a == q.b || p.b == q.a || p.b == q.b) continue;
          const double o1 = Orient(x, y, p.a, p.b, q.a), o2 = Orient(x, y, p.a, p.b, q.b);
          const double o3 = Orient(x, y, q.a, q.b, p.a), o4 = Orient(x, y, q.a, q.b, p.b);
          // Each chord's ends must lie strictly on opposite sides of the other. (0,0)-(2,2)
          // against (0,2)-(2,0) gives 4 * -4 and -4 * 4, a crossing; mere touching gives a zero
          // product and is ignored.
          if (o1 * o2 < 0.0 && o3 * o4 < 0.0) {
            marked[cell_items[i]] = marked[cell_items[j]] = 1;
            crossing = true;
          }
        }
      }
    }
    if (!crossing) break;
    bool added = false;
    for (uint32_t i = 0; i < chords.size(); ++i) {
      if (!marked[i]) continue;
      const Chord& c = chords[i];
      const uint32_t s = start[c.chain], e = start[c.chain + 1];
      double best = -1.0;
      uint32_t bp = UINT32_MAX;
      // Visits the dropped points between a and b, wrapping at the chain's end: in a chain of
      // points 10 to 15 the chord 14-11 visits 15, then 10. Adjacent points leave nothing to visit
      // and bp unset.
      for (uint32_t p = c.a + 1 == e ? s : c.a + 1; p != c.b; p = p + 1 == e ? s : p + 1) {
        const double d = Segment_d2(x[p], y[p], x[c.a], y[c.a], x[c.b], y[c.b]);
        if (d > best) best = d, bp = p;
      }
      if (bp != UINT32_MAX && !keep[bp]) {
        keep[bp] = 1;
        added = true;
      }
    }
    // With no point left to restore, another pass would find the same chords.
    if (!added) break;
  }

  for (uint32_t k = 0; k < chains; ++k) {
    if (drop[k]) continue;
    const size_t before = out->x.size();
    for (uint32_t p = start[k]; p < start[k + 1]; ++p)
      if (keep[p]) out->x.push_back(x[p]), out->y.push_back(y[p]);
    const size_t kept = out->x.size() - before;
    // A closed contour needs three points and an open one two; anything less is rolled back so
    // that the point arrays still end at the last contour_start entry.
    if (kept > (ch->closed[k] ? 2u : 1u)) {
      out->contour_start.push_back(uint32_t(out->x.size()));
      out->contour_closed.push_back(ch->closed[k]);
    } else {
      out->x.resize(before);
      out->y.resize(before);
    }
  }
  Contours_build_index(out);
}

}  // namespace brim
