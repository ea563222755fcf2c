// The broad phase: segments sorted by the cell of their midpoint into slots
// that carry their inflated boxes and everything the narrow phase reads.
// The cell geometry and the slot order survive passes in which the segments
// barely move.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "curves/detangle/detangle_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Sorts segments by midpoint cell with a counting sort and fills per-slot arrays with inflated
// boxes and end data. Arrays are reserved once for a segment count, then a build must succeed
// before refreshes rewrite listed slots in place. A build measures midpoints and the largest half
// extent, keeps or replaces the cell geometry, assigns cells, re-sorts if a cell changed and
// writes the slots. Refreshes leave the cell of each slot alone and report whether the midpoints
// stayed near it. Pooled passes share no locks: workers write separate segments, slots or rows,
// and bounds go to per-worker records merged afterwards.
constexpr uint64_t kPassChunk = 128;
constexpr uint64_t kMaxCells = 16777216;
constexpr float kEmptyLow = 1e30f;
constexpr float kEmptyHigh = -1e30f;
constexpr uint32_t kPad = 8;
constexpr uint64_t kRowChunk = 16;
// A refresh rewrites a few dozen bytes per segment: below this many the pool
// costs more than it saves.
constexpr uint64_t kPooledRefreshFrom = 4096;

// Runs body(worker, lo, hi) over the segments, on the pool or inline.
template <class Body>
void SegmentPass(uint64_t n, int32_t parallel, Body&& body) {
  // The pool hands out chunks of 128 while the inline path passes the whole range as worker 0, so
  // a body must give the same result however the range is cut.
  if (parallel)
    Parallel_for(0, n, kPassChunk, body);
  else if (n)
    body(uint32_t{0}, uint64_t{0}, n);
}

// With a positive separation each box grows by half of it, so two boxes start to touch when the
// gap between the segments reaches the full distance: 0.2 gives 0.1 on each side. Otherwise the
// larger end radius is used for the whole segment, so radii 0.1 and 0.3 inflate by 0.3.
float Inflation(const DetangleSegment& g, float separation) {
  return separation > 0.0f ? separation * 0.5f : (g.r0 > g.r1 ? g.r0 : g.r1);
}

void WriteBox(DetangleGrid* g, uint64_t k, const float a[3], const float b[3], float o) {
  g->box_min_x[k] = (a[0] < b[0] ? a[0] : b[0]) - o;
  g->box_min_y[k] = (a[1] < b[1] ? a[1] : b[1]) - o;
  g->box_min_z[k] = (a[2] < b[2] ? a[2] : b[2]) - o;
  g->box_max_x[k] = (a[0] < b[0] ? b[0] : a[0]) + o;
  g->box_max_y[k] = (a[1] < b[1] ? b[1] : a[1]) + o;
  g->box_max_z[k] = (a[2] < b[2] ? b[2] : a[2]) + o;
}

void Ends(const Curves* c, const DetangleSegment& s, float a[3], float b[3]) {
  a[0] = c->positions.x.data[s.p0];
  a[1] = c->positions.y.data[s.p0];
  a[2] = c->positions.z.data[s.p0];
  b[0] = c->positions.x.data[s.p1];
  b[1] = c->positions.y.data[s.p1];
  b[2] = c->positions.z.data[s.p1];
}

// New cell geometry for midpoints in [lo, hi] and largest half extent e.
// Counts are worked out in double precision, so a wide span over a tiny cell
// is capped by doubling the cell instead of overflowing. 0 when the span is
// not finite.
int ChooseGeometry(DetangleGrid* g, const float lo[3], const float hi[3], float e, uint64_t segment_count) {
  // A box reaches at most e from its midpoint on an axis, so the midpoints of two overlapping
  // boxes are at most 2e apart. A cell 1.15 times that wide keeps such pairs in the same or
  // adjacent cells and lets e grow by about 15 % before the geometry has to change.
  const float d = 2.0f * e;
  // Room for drift on both sides, so later builds can keep this geometry. The 1e-6 floors keep the
  // cell size above zero when the segments have no extent.
  const float margin = 6.0f * (d > 1e-6f ? d : 1e-6f);
  float s = 1.15f * d > 1e-6f ? 1.15f * d : 1e-6f;
  float span[3];
  for (int k = 0; k < 3; ++k) {
    span[k] = (hi[k] + margin) - (lo[k] - margin);
    if (!std::isfinite(span[k])) return 0;
  }
  const double cap = static_cast<double>(DetangleGrid_cell_cap(segment_count));
  double n[3];
  // With e = 0.5 and midpoints spanning 10, the margin is 6, the span 22 and the cell 1.15, which
  // gives trunc(19.13) + 3 = 22 cells on that axis. Doubling the cell ends the loop because the
  // counts sink towards 3 per axis, 27 in all, well below the smallest cap of 1024.
  for (;;) {
    const float inv = 1.0f / s;
    for (int k = 0; k < 3; ++k) n[k] = std::trunc(static_cast<double>(span[k] * inv)) + 3.0;
    if (n[0] * n[1] * n[2] <= cap) break;
    s *= 2.0f;
    if (!std::isfinite(s)) return 0;
  }
  g->nx = static_cast<int32_t>(n[0]);
  g->ny = static_cast<int32_t>(n[1]);
  g->nz = static_cast<int32_t>(n[2]);
  // The extra cell below the margin puts the lowest midpoint more than six cells in, clear of the
  // border ring that builds leave empty.
  for (int k = 0; k < 3; ++k) g->origin[k] = lo[k] - margin - s;
  g->inv_cell = 1.0f / s;
  g->half_cell = s * 0.5f;
  g->cell_count = static_cast<uint64_t>(g->nx) * static_cast<uint64_t>(g->ny) * static_cast<uint64_t>(g->nz);
  // One entry more than the cells, since the end of a cell is read as the start of the next. Each
  // new pointer is stored as soon as it is obtained, but the capacity rises only after both arrays
  // have grown, so a failure on the second leads to another attempt at both.
  if (g->cell_capacity < g->cell_count + 1) {
    uint32_t* start = static_cast<uint32_t*>(Heap_realloc(g->cell_start, (g->cell_count + 1) * sizeof(uint32_t)));
    if (!start) return 0;
    g->cell_start = start;
    uint32_t* cursor = static_cast<uint32_t*>(Heap_realloc(g->cell_cursor, (g->cell_count + 1) * sizeof(uint32_t)));
    if (!cursor) return 0;
    g->cell_cursor = cursor;
    g->cell_capacity = g->cell_count + 1;
  }
  return 1;
}

// Occupancy is the difference of neighbouring starts: starts 0, 1, 1, 3 mean cells of 1, 0 and 2
// segments, so 2 occupied, a largest of 2 and a mean of 1.5. Valid only after a successful build,
// and it visits every cell.
void ProfileLine(const DetangleGrid* g, uint64_t n) {
  uint64_t occupied = 0, largest = 0;
  for (uint64_t c = 0; c < g->cell_count; ++c) {
    const uint64_t k = g->cell_start[c + 1] - g->cell_start[c];
    occupied += k != 0;
    if (k > largest) largest = k;
  }
  std::fprintf(stderr,
               "[detangle_grid] edges=%zu grid=%dx%dx%d cells=%zu cell_size=%.6f occupied=%zu max_cell=%zu "
               "mean_occupied=%.2f\n",
               static_cast<size_t>(n), g->nx, g->ny, g->nz, static_cast<size_t>(g->cell_count), 1.0 / g->inv_cell,
               static_cast<size_t>(occupied), static_cast<size_t>(largest),
               occupied ? static_cast<double>(n) / static_cast<double>(occupied) : 0.0);
}

int BuildOnce(const Curves* c, const DetangleSegments* segs, DetangleGrid* g, const float* mobility, float separation,
              ParallelSlots<DetangleBoundsRecord>& records, int32_t parallel, int* rebuild) {
  const uint64_t n = segs->segment_count;
  const uint32_t m = records.count();
  *rebuild = 0;
  // Inverted bounds and a zero extent are neutral in the merge below, so a worker that received no
  // chunk does not affect it.
  for (uint32_t r = 0; r < m; ++r) {
    records.at(r) = {};
    for (int k = 0; k < 3; ++k) {
      records[r].min[k] = kEmptyLow;
      records[r].max[k] = kEmptyHigh;
    }
  }
  SegmentPass(n, parallel, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    DetangleBoundsRecord& rec = records[worker < m ? worker : 0];
    for (uint64_t i = lo; i < hi; ++i) {
      const DetangleSegment& s = segs->segments[i];
      float a[3], b[3];
      Ends(c, s, a, b);
      const float mid[3] = {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f, (a[2] + b[2]) * 0.5f};
      g->mid_x[i] = mid[0];
      g->mid_y[i] = mid[1];
      g->mid_z[i] = mid[2];
      for (int k = 0; k < 3; ++k) {
        // Comparisons with NaN are false, so a NaN midpoint leaves the bounds untouched instead of
        // spoiling them.
        if (mid[k] < rec.min[k]) rec.min[k] = mid[k];
        if (mid[k] > rec.max[k]) rec.max[k] = mid[k];
      }
      const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
      // Half the length plus the inflation bounds the reach of the box on every axis, whatever the
      // direction of the segment.
      const float h = std::sqrt(dx * dx + dy * dy + dz * dz) * 0.5f + Inflation(s, separation);
      if (h > rec.half_extent) rec.half_extent = h;
    }
  });
  float lo[3] = {kEmptyLow, kEmptyLow, kEmptyLow}, hi[3] = {kEmptyHigh, kEmptyHigh, kEmptyHigh}, e = 0.0f;
  for (uint32_t r = 0; r < m; ++r) {
    for (int k = 0; k < 3; ++k) {
      if (records[r].min[k] < lo[k]) lo[k] = records[r].min[k];
      if (records[r].max[k] > hi[k]) hi[k] = records[r].max[k];
    }
    if (records[r].half_extent > e) e = records[r].half_extent;
  }
  // Bounds still inverted on an axis mean that no midpoint had a usable coordinate there.
  if (!(hi[0] >= lo[0]) || !(hi[1] >= lo[1]) || !(hi[2] >= lo[2])) return 0;

  // The old cells stay while the largest half extent still fits half a cell, with 0.1 % of slack.
  // Positions are checked separately, once the cells have been assigned.
  const bool kept = g->valid == 1 && g->inv_cell > 0.0f && e <= g->half_cell * 1.001f;
  if (!kept && !ChooseGeometry(g, lo, hi, e, n)) return 0;

  for (uint32_t r = 0; r < m; ++r) records[r].out_of_range = 0;
  SegmentPass(n, parallel, [&](uint32_t worker, uint64_t lo_i, uint64_t hi_i) {
    DetangleBoundsRecord& rec = records[worker < m ? worker : 0];
    uint32_t outside = 0;
    for (uint64_t i = lo_i; i < hi_i; ++i) {
      // Clamping to 1 .. n - 2 keeps the outermost ring empty, so every segment's cell has a
      // neighbour on both sides of each axis. The flag gathers all three axes.
      const int32_t cx = DetangleGrid_cell_coordinate(g->mid_x[i], g->origin[0], g->inv_cell, 1, g->nx - 2, &outside);
      const int32_t cy = DetangleGrid_cell_coordinate(g->mid_y[i], g->origin[1], g->inv_cell, 1, g->ny - 2, &outside);
      const int32_t cz = DetangleGrid_cell_coordinate(g->mid_z[i], g->origin[2], g->inv_cell, 1, g->nz - 2, &outside);
      g->segment_cell[i] = static_cast<uint32_t>((cz * g->ny + cy) * g->nx + cx);
    }
    if (outside) rec.out_of_range = 1;
  });
  // A midpoint clamped in kept geometry may sit in the wrong cell, so the attempt stops before
  // slots are touched and asks for new cells. Freshly chosen geometry already covers the measured
  // bounds, so the flag is not consulted there.
  if (kept) {
    for (uint32_t r = 0; r < m; ++r) {
      if (records[r].out_of_range) {
        *rebuild = 1;
        return 0;
      }
    }
  }

  // If every segment is still in the cell its slot was filed under, the starts and slot numbers
  // remain right and the sort is skipped. The test against n comes first, because the slot number
  // is then used as an index.
  bool same_order = kept;
  for (uint64_t s = 0; s < n && same_order; ++s)
    same_order = g->segment_slot[s] < n && g->slot_cell[g->segment_slot[s]] == g->segment_cell[s];
  if (!same_order) {
    std::memset(g->cell_start, 0, (g->cell_count + 1) * sizeof(uint32_t));
    // Counts go one entry late so that the running sum turns them into starts. Segments in cells
    // 2, 0, 2 of three cells give 0, 1, 0, 2, then 0, 1, 1, 3, and take slots 1, 0, 2. Segments
    // sharing a cell keep their index order.
    for (uint64_t s = 0; s < n; ++s) ++g->cell_start[g->segment_cell[s] + 1];
    for (uint64_t cidx = 0; cidx < g->cell_count; ++cidx) g->cell_start[cidx + 1] += g->cell_start[cidx];
    // The sort advances the copy, leaving the starts intact for the search.
    std::memcpy(g->cell_cursor, g->cell_start, (g->cell_count + 1) * sizeof(uint32_t));
    for (uint64_t s = 0; s < n; ++s) g->segment_slot[s] = g->cell_cursor[g->segment_cell[s]]++;
  }

  // Runs even when the order was kept, since positions, radii and mobility may have changed. The
  // slot numbers are a permutation of the segments, so no two workers write the same slot.
  SegmentPass(n, parallel, [&](uint32_t, uint64_t lo_i, uint64_t hi_i) {
    for (uint64_t i = lo_i; i < hi_i; ++i) {
      const DetangleSegment& s = segs->segments[i];
      const uint32_t k = g->segment_slot[i];
      DetangleSlot& slot = g->slots[k];
      Ends(c, s, slot.p0, slot.p1);
      WriteBox(g, k, slot.p0, slot.p1, Inflation(s, separation));
      slot.r0 = s.r0;
      slot.r1 = s.r1;
      slot.w0 = mobility[s.p0];
      slot.w1 = mobility[s.p1];
      slot.segment = static_cast<uint32_t>(i);
      slot.curve = s.curve;
      slot.local = s.local;
      g->slot_curve[k] = static_cast<float>(s.curve);
      g->slot_local[k] = static_cast<float>(s.local);
      g->slot_cell[k] = g->segment_cell[i];
    }
  });
  g->valid = 1;
  return 1;
}

// There is no x extent, because a row runs along the whole x axis of the grid.
void Widen(float* b, uint64_t k, const DetangleGrid* g) {
  if (g->box_min_y[k] < b[0]) b[0] = g->box_min_y[k];
  if (g->box_max_y[k] > b[1]) b[1] = g->box_max_y[k];
  if (g->box_min_z[k] < b[2]) b[2] = g->box_min_z[k];
  if (g->box_max_z[k] > b[3]) b[3] = g->box_max_z[k];
}

// After a refresh: the row extents from every slot when they are not set up
// yet, else widened by the refreshed boxes (an extent only grows, so it keeps
// covering every box a row has held). Without room the extents stay unset
// and the search reads every row.
void UpdateRowBounds(DetangleGrid* g, const uint32_t* list, uint64_t count, int32_t parallel) {
  // A cell number divided by nx is its row, cz * ny + cy, and the cells of a row are consecutive.
  // The slots of a row therefore form one run in the sorted order.
  const uint64_t rows = static_cast<uint64_t>(g->ny) * static_cast<uint64_t>(g->nz);
  const uint64_t nx = static_cast<uint64_t>(g->nx);
  if (!g->row_bounds_valid) {
    if (g->row_capacity < rows) {
      float* b = static_cast<float*>(Heap_realloc(g->row_bounds, rows * 4 * sizeof(float)));
      if (!b) return;
      g->row_bounds = b;
      g->row_capacity = rows;
    }
    // Every slot once, row by row: each row's extent is its own worker's.
    auto set_up = [g, nx](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t r = lo; r < hi; ++r) {
        float* b = g->row_bounds + 4 * r;
        // A row without slots keeps this inverted extent, which no ordinary query box overlaps.
        b[0] = b[2] = kEmptyLow;
        b[1] = b[3] = kEmptyHigh;
        for (uint64_t k = g->cell_start[r * nx]; k < g->cell_start[(r + 1) * nx]; ++k) Widen(b, k, g);
      }
    };
    if (parallel)
      Parallel_for(0, rows, kRowChunk, set_up);
    else
      set_up(0, 0, rows);
    g->row_bounds_valid = 1;
    return;
  }
  // Stays on the calling thread, because several listed segments can share a row and would widen
  // the same four floats.
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t k = g->segment_slot[list[i]];
    Widen(g->row_bounds + 4 * (g->slot_cell[k] / nx), k, g);
  }
}

}  // namespace

int32_t DetangleGrid_cell_coordinate(float v, float origin, float inv_cell, int32_t lo, int32_t hi, uint32_t* outside) {
  const float f = (v - origin) * inv_cell;
  // Written as a negated comparison so that NaN fails it and lands in the lowest cell with the
  // flag set.
  if (!(f >= static_cast<float>(lo))) {
    *outside = 1;
    return lo;
  }
  // Cell hi covers values up to but not including hi + 1: with hi = 3, 3.4 is inside and 4.0 is
  // clamped. The flag is never cleared here, so one variable can serve several calls.
  if (f >= static_cast<float>(hi) + 1.0f) {
    *outside = 1;
    return hi;
  }
  return static_cast<int32_t>(f);
}

// 1000 segments allow 3024 cells; from 8388096 segments on the fixed ceiling applies. That ceiling
// also keeps cell numbers well within 32 bits.
uint64_t DetangleGrid_cell_cap(uint64_t segment_count) {
  const uint64_t want = 2 * segment_count + 1024;
  return want < kMaxCells ? want : kMaxCells;
}

void DetangleGrid_free(DetangleGrid* g) {
  if (!g) return;
  void* blocks[] = {g->cell_start,   g->cell_cursor, g->box_min_x,    g->box_min_y,  g->box_min_z, g->box_max_x,
                    g->box_max_y,    g->box_max_z,   g->slots,        g->mid_x,      g->mid_y,     g->mid_z,
                    g->segment_cell, g->slot_cell,   g->segment_slot, g->slot_curve, g->slot_local,
                    g->row_bounds};
  for (void* b : blocks) Heap_free(b);
  // Zeroing leaves the record in the state a new reserve expects, with null pointers and no
  // capacity.
  std::memset(g, 0, sizeof *g);
}

// The record must be zeroed first: existing pointers would be overwritten, and a failure part way
// releases everything the record holds. The cell arrays are not sized here, since their length
// depends on geometry that the first build chooses.
int DetangleGrid_reserve(DetangleGrid* g, uint64_t n) {
  float** padded[] = {&g->box_min_x, &g->box_min_y, &g->box_min_z,  &g->box_max_x,
                      &g->box_max_y, &g->box_max_z, &g->slot_curve, &g->slot_local};
  for (float** a : padded) {
    *a = static_cast<float*>(Heap_alloc_array(n + kPad, sizeof(float)));
    if (!*a) return DetangleGrid_free(g), 0;
  }
  // Padding boxes are inverted, with the minimum far above the maximum, so an overlap test on a
  // padded lane fails for ordinary coordinates.
  for (uint32_t k = 0; k < kPad; ++k) {
    g->box_min_x[n + k] = g->box_min_y[n + k] = g->box_min_z[n + k] = kEmptyLow;
    g->box_max_x[n + k] = g->box_max_y[n + k] = g->box_max_z[n + k] = kEmptyHigh;
    g->slot_curve[n + k] = g->slot_local[n + k] = -1e30f;
  }
  float** mids[] = {&g->mid_x, &g->mid_y, &g->mid_z};
  for (float** a : mids) {
    *a = static_cast<float*>(Heap_alloc_array(n ? n : 1, sizeof(float)));
    if (!*a) return DetangleGrid_free(g), 0;
  }
  uint32_t** cells[] = {&g->segment_cell, &g->slot_cell, &g->segment_slot};
  for (uint32_t** a : cells) {
    *a = static_cast<uint32_t*>(Heap_alloc_array(n ? n : 1, sizeof(uint32_t)));
    if (!*a) return DetangleGrid_free(g), 0;
  }
  g->slots = static_cast<DetangleSlot*>(Heap_alloc_array(n ? n : 1, sizeof(DetangleSlot)));
  if (!g->slots) return DetangleGrid_free(g), 0;
  g->capacity = n;
  g->valid = 0;
  return 1;
}

int DetangleGrid_build(const Curves* c, const DetangleSegments* segs, DetangleGrid* g, const float* mobility,
                       float separation, ParallelSlots<DetangleBoundsRecord>* records, int32_t parallel) {
  if (!records || records->count() == 0 || segs->segment_count == 0 || segs->segment_count > g->capacity) return 0;
  // Dropped before the boxes are rewritten, since the extents describe the previous slot contents;
  // the next successful refresh sets them up again.
  g->row_bounds_valid = 0;
  int rebuild = 0;
  int ok = BuildOnce(c, segs, g, mobility, separation, *records, parallel, &rebuild);
  // Clearing valid forces new geometry, and only kept geometry can ask for a rebuild, so there are
  // at most two attempts.
  if (!ok && rebuild) {
    g->valid = 0;
    ok = BuildOnce(c, segs, g, mobility, separation, *records, parallel, &rebuild);
  }
  if (ok && Detangle_profile_enabled()) ProfileLine(g, segs->segment_count);
  return ok;
}

// Needs a completed build, because it divides by the grid dimensions and looks up slots. Mobility,
// indices and the slot's cell keep their values from that build. On a 0 result the listed slots
// have still been rewritten.
int DetangleGrid_refresh(const Curves* c, const DetangleSegments* segs, DetangleGrid* g, const uint32_t* list,
                         uint64_t count, float separation, int32_t parallel) {
  const int32_t nxy = g->nx * g->ny;
  // Listed segments are distinct, so each slot is rewritten by one worker;
  // the result is an AND of the chunks' results.
  std::atomic<int> moved{0};
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    int result = 1;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t s = list[i];
      const DetangleSegment& seg = segs->segments[s];
      const uint32_t k = g->segment_slot[s];
      DetangleSlot& slot = g->slots[k];
      Ends(c, seg, slot.p0, slot.p1);
      uint32_t ignored = 0;
      // The range here includes the border ring, so a drift from cell 1 into cell 0 is measured as
      // one step.
      const int32_t cx = DetangleGrid_cell_coordinate((slot.p0[0] + slot.p1[0]) * 0.5f, g->origin[0], g->inv_cell, 0,
                                                      g->nx - 1, &ignored);
      const int32_t cy = DetangleGrid_cell_coordinate((slot.p0[1] + slot.p1[1]) * 0.5f, g->origin[1], g->inv_cell, 0,
                                                      g->ny - 1, &ignored);
      const int32_t cz = DetangleGrid_cell_coordinate((slot.p0[2] + slot.p1[2]) * 0.5f, g->origin[2], g->inv_cell, 0,
                                                      g->nz - 1, &ignored);
      const int32_t cell = static_cast<int32_t>(g->slot_cell[k]);
      // Undoes the cell numbering: with nx = 22 and ny = 10, cell 531 is x = 531 % 22 = 3, y = 91
      // / 22 = 4 and z = 531 / 220 = 2.
      const int32_t sx = cell % g->nx, sy = (cell % nxy) / g->nx, sz = cell / nxy;
      // The comparison is with the cell from the last build, not the last refresh, so small moves
      // over several refreshes add up until one exceeds a cell.
      if (std::abs(cx - sx) > 1 || std::abs(cy - sy) > 1 || std::abs(cz - sz) > 1) result = 0;
      WriteBox(g, k, slot.p0, slot.p1, Inflation(seg, separation));
      slot.r0 = seg.r0;
      slot.r1 = seg.r1;
    }
    if (!result) moved.store(1, std::memory_order_relaxed);
  };
  if (parallel)
    Parallel_for_from(kPooledRefreshFrom, 0, count, kPassChunk, body);
  else if (count)
    body(0, 0, count);
  const int result = moved.load(std::memory_order_relaxed) ? 0 : 1;
  // The extents may only be used if they cover the boxes just written. When a segment moved too
  // far they are not widened, so they are marked unset.
  if (result)
    UpdateRowBounds(g, list, count, parallel);
  else
    g->row_bounds_valid = 0;
  return result;
}

int Detangle_profile_enabled() {
  // A function-local static is initialised once even when several threads arrive together, so
  // later calls just read the stored answer.
  static const int on = Os_env_is_set("BRIM_CURVES_DETANGLE_PROFILE") ? 1 : 0;
  return on;
}

}  // namespace brim
