// Greedy placement on the occupancy bitmap: per-row longest free runs
// reject rows at once, rows are probed coarse to fine, the widest span is
// slid onto free cells first, and a conflict moves the mask past the
// occupied run it met, so the first conflict-free column is the leftmost.
#include <algorithm>
#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/raster/uv_raster.h"

namespace brim {

namespace {

constexpr double kFewCells = 36;
constexpr double kSomeCells = 1024;
constexpr int32_t kRowSteps = 12;

// First set bit in [lo, hi) of a row, or hi.
int32_t First_set(const uint64_t* row, int32_t lo, int32_t hi) {
  // An empty range must leave before the first read: with lo equal to the row size, word lo >> 6
  // already lies past the row.
  if (lo >= hi) return hi;
  int32_t w = lo >> 6;
  uint64_t word = row[w] & (~uint64_t{0} << (lo & 63));
  const int32_t last = (hi - 1) >> 6;
  for (;;) {
    if (word) {
      const int32_t at = (w << 6) + __builtin_ctzll(word);
      // The last word can hold set bits beyond the range, so a hit there is cut back to hi, which
      // callers read as no hit.
      return at < hi ? at : hi;
    }
    if (++w > last) return hi;
    word = row[w];
  }
}

// First clear bit at or after lo, or size.
int32_t First_clear(const uint64_t* row, int32_t lo, int32_t size) {
  if (lo >= size) return size;
  int32_t w = lo >> 6;
  uint64_t word = ~row[w] & (~uint64_t{0} << (lo & 63));
  // The scan works on whole words, so size is expected to be a multiple of 64, matching the size /
  // 64 words stored per row.
  const int32_t words = size >> 6;
  for (;;) {
    if (word) return (w << 6) + __builtin_ctzll(word);
    if (++w >= words) return size;
    word = ~row[w];
  }
}

void Set_range(uint64_t* row, int32_t lo, int32_t hi) {
  for (int32_t x = lo; x < hi;) {
    const int32_t w = x >> 6, b = x & 63;
    const int32_t n = std::min(64 - b, hi - x);
    // Shifting by 64 is undefined, hence the separate full-word case. For lo 60 and hi 70 the
    // first pass sets bits 60 to 63 of word 0 and the second sets bits 0 to 5 of word 1.
    const uint64_t bits = n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1) << b;
    row[w] |= bits;
    x += n;
  }
}

// Hops from one free run to the next with First_clear and First_set. The strict comparison keeps
// the leftmost of equal runs, and a full row yields start 0 and length 0.
void Longest_run(const uint64_t* row, int32_t size, int32_t* start, int32_t* length) {
  int32_t best = 0, best_start = 0;
  for (int32_t x = First_clear(row, 0, size); x < size;) {
    const int32_t end = First_set(row, x, size);
    if (end - x > best) best = end - x, best_start = x;
    x = First_clear(row, end, size);
  }
  *start = best_start;
  *length = best;
}

// Smallest power of two not below the height, which is what lets Probe_rows reach every row once.
// Height 6 gives 8 and the visiting order 0, 4, 2, 1, 3, 5.
int32_t Probe_step(int32_t height) {
  int32_t i = 1;
  while (i < height) i <<= 1;
  return i;
}

// Mask rows in the coarse-to-fine probe order: 0, then odd multiples of
// I/2, I/4, ..., 1 below the height. Calls visit(row); stops when it
// returns false.
template <class Visit>
bool Probe_rows(int32_t height, int32_t step, Visit&& visit) {
  if (!visit(0)) return false;
  for (int32_t h = step >> 1; h >= 1; h >>= 1) {
    for (int32_t r = h; r < height; r += 2 * h) {
      if (!visit(r)) return false;
    }
  }
  return true;
}

}  // namespace

int UvPacker_init(UvPacker* p, int32_t size, double margin) {
  // Zeroing comes first so that a failed allocation can hand the half-built packer to
  // UvPacker_free, which walks the masks and scratch pointers too. The bitmap and row runs get
  // their starting values in UvPacker_place_all.
  std::memset(p, 0, sizeof(*p));
  p->size = size;
  p->row_words = size / 64;
  p->margin = margin;
  p->bits = static_cast<uint64_t*>(Heap_alloc_array(uint64_t(size) * p->row_words, sizeof(uint64_t)));
  p->row_run_length = static_cast<int32_t*>(Heap_alloc_array(size, sizeof(int32_t)));
  p->row_run_start = static_cast<int32_t*>(Heap_alloc_array(size, sizeof(int32_t)));
  if (!p->bits || !p->row_run_length || !p->row_run_start) {
    UvPacker_free(p);
    return 0;
  }
  return 1;
}

void UvPacker_free(UvPacker* p) {
  Heap_free(p->bits);
  Heap_free(p->row_run_length);
  Heap_free(p->row_run_start);
  for (UvPackMask& k : p->masks) {
    Heap_free(k.row_first_span);
    Heap_free(k.spans);
    Heap_free(k.row_longest);
  }
  Heap_free(p->scratch_i);
  Heap_free(p->scratch_d);
  Heap_free(p->scratch_rows);
  Heap_free(p->scratch_sorted);
  std::memset(p, 0, sizeof(*p));
}

// Looks for the leftmost column where the mask fits with its top at row y; the caller guarantees
// that y plus the mask height stays within the bitmap. On failure skip tells how many rows to
// advance: a bitmap row whose longest run is below k->narrowest is taken to suit no mask row, so
// the mask has to start beneath it.
int UvPacker_find_x(const UvPacker* p, const UvPackMask* k, int32_t y, int32_t step, int32_t* out_x, int32_t* skip) {
  *skip = 1;
  const int32_t wr = k->widest_row;
  const int32_t wa = k->spans[2 * k->widest_span], wb = k->spans[2 * k->widest_span + 1];
  {
    const int32_t run = p->row_run_length[y + wr];
    if (run < wb - wa) {
      if (run < k->narrowest) *skip = wr + 1;
      return 0;
    }
  }
  // Comparing run lengths is necessary but not sufficient, since it ignores columns. It rejects
  // most hopeless rows without touching the bitmap.
  bool fits = Probe_rows(k->height, step, [&](int32_t r) {
    const int32_t run = p->row_run_length[y + r];
    if (run < k->row_longest[r]) {
      if (run < k->narrowest) *skip = r + 1;
      return false;
    }
    return true;
  });
  if (!fits) return 0;
  const int32_t size = p->size;
  int32_t x = 0;
  while (x + k->width <= size) {
    // The widest span first: it is the hardest to seat.
    const uint64_t* wrow = p->bits + uint64_t(y + wr) * p->row_words;
    const int32_t hit = First_set(wrow, x + wa, x + wb);
    if (hit < x + wb) {
      // Moves the span's left edge to the first free cell after the obstacle; each column jumped
      // over would still overlap that run. With wa 2, wb 10, x 0 and columns 5 to 8 occupied, hit
      // is 5, free is 9 and x becomes 7.
      const int32_t free = First_clear(wrow, hit, size);
      x = free - wa;
      if (free >= size || x + wb > size) return 0;
      continue;
    }
    bool moved = false;
    bool ended = false;
    // Tests all spans at this x and stops at the first conflict. The outer loop then starts again
    // with the widest span, because the shift may have put it on occupied cells. The free cell
    // lies right of the conflict, so x grows with each shift and the search ends.
    Probe_rows(k->height, step, [&](int32_t r) {
      const uint64_t* row = p->bits + uint64_t(y + r) * p->row_words;
      for (int32_t i = k->row_first_span[r]; i < k->row_first_span[r + 1]; ++i) {
        const int32_t a = k->spans[2 * i], b = k->spans[2 * i + 1];
        const int32_t at = First_set(row, x + a, x + b);
        if (at < x + b) {
          const int32_t free = First_clear(row, at, size);
          if (free >= size) {
            ended = true;
          } else {
            x = free - a;
          }
          moved = true;
          return false;
        }
      }
      return true;
    });
    if (ended) return 0;
    if (!moved) {
      *out_x = x;
      return 1;
    }
  }
  return 0;
}

// Places the charts one by one in the given order. Returns 1 when all are seated, 0 when one does
// not fit and -1 when rasterizing reports failure; in the last two cases placements written so far
// remain, so the result is incomplete.
int UvPacker_place_all(UvPacker* p, const UvPackChart* charts, const UvPackOrder* order, uint32_t chart_count,
                       const UvPackSegment* segments, double scale, int32_t orientations,
                       UvPackPlacement* placements) {
  const int32_t size = p->size;
  std::memset(p->bits, 0, sizeof(uint64_t) * uint64_t(size) * p->row_words);
  for (int32_t r = 0; r < size; ++r) p->row_run_start[r] = 0, p->row_run_length[r] = size;
  int64_t free_cells = int64_t(size) * size;
  const double m = p->margin;
  for (uint32_t i = 0; i < chart_count; ++i) {
    const UvPackChart& c = charts[order[i].chart];
    const double t = scale * c.scale;
    const double bw = (c.max_u - c.min_u) * t, bh = (c.max_v - c.min_v) * t;
    const double cells = (2 * m + bh) * (2 * m + bw);
    // Small charts gain little from turning. With margin 2 and a 1 by 1 chart the padded box has
    // 25 cells and gets one orientation; a 10 by 10 chart has 196 and gets at most two.
    const int32_t tried = cells < kFewCells ? 1 : (cells < kSomeCells && orientations > 2 ? 2 : orientations);
    bool built[4] = {false, false, false, false};
    int64_t best_top = INT64_MAX;
    int32_t best_x = 0, best_y = 0, best_o = -1;
    for (int32_t o = 0; o < tried; ++o) {
      // An orientation whose mask lacks memory is not one that cannot fit:
      // skipping it would place the chart elsewhere.
      const int got = o < 2 ? UvPacker_rasterize(p, o, segments + c.first_segment, c.segment_count, t, bw, bh)
                            : (built[o - 2] ? UvPacker_turn_mask(p, o - 2, o) : 0);
      if (got < 0) return -1;
      // Orientations 2 and 3 are turned from masks 0 and 1, so the loop must run upwards and
      // remember which masks were built.
      built[o] = got > 0;
      if (!built[o]) continue;
      const UvPackMask* k = &p->masks[o];
      if (k->cells > free_cells) return 0;
      const int32_t h = k->height;
      const int32_t step = std::max(1, h / kRowSteps);
      const int32_t probe = Probe_step(h);
      int32_t y = 0, last_fail = -1;
      // best_top carries over between orientations, so a later one wins only by ending on a
      // strictly smaller row.
      while (y + h <= size && y + h < best_top) {
        int32_t x, skip;
        if (UvPacker_find_x(p, k, y, probe, &x, &skip)) {
          int32_t fy = y;
          // A coarse step may have jumped over a fitting row, so the gap since the last failure is
          // searched from its start. With step 4, a failure at 8 and a hit at 12, rows 9, 10 and
          // 11 are tried first.
          for (int32_t r = last_fail + 1; r < y; ++r) {
            int32_t rx, rs;
            if (UvPacker_find_x(p, k, r, probe, &rx, &rs)) {
              fy = r, x = rx;
              break;
            }
          }
          best_top = fy + h, best_x = x, best_y = fy, best_o = o;
          break;
        }
        last_fail = y + skip - 1;
        y += std::max(skip, step);
      }
    }
    if (best_o < 0) return 0;
    const UvPackMask* k = &p->masks[best_o];
    for (int32_t r = 0; r < k->height; ++r) {
      const int32_t row_y = best_y + r;
      uint64_t* row = p->bits + uint64_t(row_y) * p->row_words;
      bool stale = false;
      const int32_t rs = p->row_run_start[row_y], re = rs + p->row_run_length[row_y];
      for (int32_t s = k->row_first_span[r]; s < k->row_first_span[r + 1]; ++s) {
        const int32_t a = best_x + k->spans[2 * s], b = best_x + k->spans[2 * s + 1];
        Set_range(row, a, b);
        // Filling cells outside the cached longest run cannot change it, so the row is rescanned
        // only when a new span overlaps that run.
        if (a < re && rs < b) stale = true;
      }
      if (stale) Longest_run(row, size, &p->row_run_start[row_y], &p->row_run_length[row_y]);
    }
    // Width and height are reported from mask 0 or 1, the one a turned orientation was made from,
    // not from the turned mask.
    const UvPackMask* shape = &p->masks[best_o & 1];
    placements[order[i].chart] = UvPackPlacement{best_x, best_y, best_o, shape->width, shape->height};
    free_cells -= k->cells;
  }
  return 1;
}

}  // namespace brim
