// A chart's mask: its outline segments covered row by row, grown by the
// margin in both directions, the inside filled by the even-odd rule at row
// centres, and each row's intervals merged into sorted disjoint spans.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "runtime/heap/heap.h"
#include "uv/raster/uv_raster.h"

namespace brim {

namespace {

// Ensures room for need elements, passing a minimum step of 64 while the array is still empty. It
// may move the array, so pointers into it must be taken after the call. Callers treat zero as
// running out of memory.
template <class T>
int Grow(T** data, uint64_t* capacity, uint64_t need) {
  return Heap_reserve_doubling(data, capacity, need, *capacity == 0 ? 64 : 1);
}

// Rounds toward minus infinity, where a plain cast would turn -0.3 into column 0 instead of -1.
// Callers clamp afterwards, so the value must already fit an int32_t.
int32_t Floor_i(double x) { return static_cast<int32_t>(std::floor(x)); }

// A row holds few crossings or intervals: insertion sort up to
// kShortRow, the general sort past it.
constexpr ptrdiff_t kShortRow = 24;
// Less must be a strict ordering. The order of equal elements is not guaranteed on the long path,
// which does no harm here: equal crossings are interchangeable and merging takes the larger end.
template <class T, class Less>
void Sort_short(T* first, T* last, Less less) {
  if (last - first > kShortRow) {
    std::sort(first, last, less);
    return;
  }
  for (T* i = first + 1; i < last; ++i) {
    const T x = *i;
    T* j = i;
    for (; j > first && less(x, *(j - 1)); --j) *j = *(j - 1);
    *j = x;
  }
}

// Reserves the mask's row arrays for `rows` rows and `spans` spans.
int Mask_reserve(UvPackMask* k, uint64_t rows, uint64_t spans) {
  return Grow(&k->row_first_span, &k->row_capacity, rows + 1) && Grow(&k->row_longest, &k->longest_capacity, rows) &&
         Grow(&k->spans, &k->span_capacity, 2 * spans);
}

// Needs width, height, row offsets and spans already filled in. narrowest is the smallest of the
// rows' longest spans, so rows whose longest spans are 5 and 3 give 3, and a row without spans
// gives 0. On a tie the earliest widest span is kept.
void Mask_summary(UvPackMask* k) {
  k->narrowest = k->width;
  k->cells = 0;
  k->widest_row = 0;
  k->widest_span = 0;
  int32_t widest = -1;
  for (int32_t r = 0; r < k->height; ++r) {
    int32_t longest = 0;
    for (int32_t i = k->row_first_span[r]; i < k->row_first_span[r + 1]; ++i) {
      const int32_t len = k->spans[2 * i + 1] - k->spans[2 * i];
      k->cells += len;
      longest = std::max(longest, len);
      if (len > widest) widest = len, k->widest_row = r, k->widest_span = i;
    }
    k->row_longest[r] = longest;
    k->narrowest = std::min(k->narrowest, longest);
  }
}

}  // namespace

int UvPacker_rasterize(UvPacker* p, int32_t o, const UvPackSegment* seg, uint32_t count, double s, double bw,
                       double bh) {
  UvPackMask* k = &p->masks[o];
  const double m = p->margin;
  const double ew = (o == 0 ? bw : bh) + 2 * m;
  const double eh = (o == 0 ? bh : bw) + 2 * m;
  // Written as negated comparisons so that a NaN extent is rejected too, before anything is cast
  // to an integer.
  if (!(p->size > ew) || !(p->size > eh)) return 0;
  const int32_t width = Floor_i(ew) + 1, height = Floor_i(eh) + 1;
  if (width > p->size || height > p->size) return 0;
  k->width = width;
  k->height = height;
  // Without an outline the whole grown box counts as covered, one full-width span per row.
  if (count == 0) {
    if (!Mask_reserve(k, height, height)) return -1;
    for (int32_t r = 0; r < height; ++r) {
      k->row_first_span[r] = r;
      k->spans[2 * r] = 0;
      k->spans[2 * r + 1] = width;
    }
    k->row_first_span[height] = height;
    Mask_summary(k);
    return 1;
  }
  // Intervals as (row, start, end) triples, then grouped by row.
  uint64_t n = 0;
  const auto push = [&](int32_t r, int32_t a, int32_t b) {
    if (!Grow(&p->scratch_i, &p->scratch_i_capacity, 3 * (n + 1))) return false;
    p->scratch_i[3 * n] = r, p->scratch_i[3 * n + 1] = a, p->scratch_i[3 * n + 2] = b;
    ++n;
    return true;
  };
  uint64_t crossings = 0;
  for (uint32_t i = 0; i < count; ++i) {
    double xa, ya, xb, yb;
    if (o == 0) {
      xa = seg[i].u0 * s + m, ya = seg[i].v0 * s + m, xb = seg[i].u1 * s + m, yb = seg[i].v1 * s + m;
    } else {
      // The quarter turn maps (u, v) to (bh - v, u), which keeps the chart inside a bh by bw box:
      // in a 4 by 2 box the corner (4, 0) lands on (2, 4).
      xa = bh - seg[i].v0 * s + m, ya = seg[i].u0 * s + m, xb = bh - seg[i].v1 * s + m, yb = seg[i].u1 * s + m;
    }
    const double lo_y = std::min(ya, yb), hi_y = std::max(ya, yb);
    const int32_t r0 = std::max(0, Floor_i(lo_y - m)), r1 = std::min(Floor_i(hi_y + m), height - 1);
    for (int32_t r = r0; r <= r1; ++r) {
      int32_t a, b;
      if (ya != yb) {
        const auto column = [&](double y) {
          const double t = std::clamp((y - ya) / (yb - ya), 0.0, 1.0);
          return xa + t * (xb - xa);
        };
        // Only the part of the segment within the margin of row r matters. With margin 1, a
        // segment from (2, 1) to (6, 5) and row 3, y runs from 2 to 5 and the columns from 3 to 6;
        // widening gives [2, 8).
        const double c0 = column(std::max(lo_y, r - m)), c1 = column(std::min(hi_y, r + 1 + m));
        a = std::max(0, Floor_i(std::min(c0, c1) - m));
        b = std::min(Floor_i(std::max(c0, c1) + m) + 1, width);
      } else {
        // A level segment has no slope to divide by, so its full column range is used for each row
        // it reaches.
        a = std::max(0, Floor_i(std::min(xa, xb) - m));
        b = std::min(Floor_i(std::max(xa, xb) + m) + 1, width);
      }
      if (!push(r, a, b)) return -1;
    }
    if (ya != yb) {
      // Takes rows whose centre lies in [lo_y, hi_y). The half-open range stops a vertex exactly
      // on a centre from counting twice where the outline passes through: 1.5 to 3.5 takes rows 1
      // and 2, and a segment going on from 3.5 starts at row 3.
      const int32_t c0 = std::max(0, static_cast<int32_t>(std::ceil(lo_y - 0.5)));
      const int32_t c1 = std::min(height, static_cast<int32_t>(std::ceil(hi_y - 0.5)));
      for (int32_t r = c0; r < c1; ++r) {
        if (!Grow(&p->scratch_d, &p->scratch_d_capacity, 2 * (crossings + 1))) return -1;
        p->scratch_d[2 * crossings] = r;
        p->scratch_d[2 * crossings + 1] = xa + (r + 0.5 - ya) * (xb - xa) / (yb - ya);
        ++crossings;
      }
    }
  }
  // Crossings grouped by row (counting sort), each row's columns sorted;
  // pairs fill the inside.
  if (crossings) {
    // The first two thirds keep the (row, column) pairs and the last third receives the grouped
    // columns.
    if (!Grow(&p->scratch_d, &p->scratch_d_capacity, 3 * crossings) ||
        !Grow(&p->scratch_rows, &p->scratch_rows_capacity, uint64_t(height) + 1)) {
      return -1;
    }
    int32_t* rows = p->scratch_rows;
    std::memset(rows, 0, sizeof(int32_t) * (uint64_t(height) + 1));
    const double* cr = p->scratch_d;
    double* xs = p->scratch_d + 2 * crossings;
    for (uint64_t i = 0; i < crossings; ++i) ++rows[static_cast<int32_t>(cr[2 * i]) + 1];
    for (int32_t r = 0; r < height; ++r) rows[r + 1] += rows[r];
    // Scattering advances rows[r] from the start of row r to its end, which is why the loop below
    // reads ends and carries begin along. Counts 2, 0, 1 give starts 0, 2, 2 and then ends 2, 2,
    // 3.
    for (uint64_t i = 0; i < crossings; ++i) xs[rows[static_cast<int32_t>(cr[2 * i])]++] = cr[2 * i + 1];
    int32_t begin = 0;
    for (int32_t r = 0; r < height; ++r) {
      const int32_t end = rows[r];
      Sort_short(xs + begin, xs + end, [](double x, double y) { return x < y; });
      for (int32_t q = begin; q + 1 < end; q += 2) {
        // Cells touched by either crossing are included: 2.3 and 5.6 give [2, 6).
        const int32_t a = std::max(0, Floor_i(xs[q]));
        const int32_t b = std::min(Floor_i(xs[q + 1]) + 1, width);
        if (!push(r, a, b)) return -1;
      }
      begin = end;
    }
  }
  // Group by row (counting sort), sort each row by start, merge.
  if (!Grow(&p->scratch_rows, &p->scratch_rows_capacity, uint64_t(height) + 1) ||
      !Grow(&p->scratch_sorted, &p->scratch_sorted_capacity, 2 * n + 2) || !Mask_reserve(k, height, n)) {
    return -1;
  }
  int32_t* rows = p->scratch_rows;
  std::memset(rows, 0, sizeof(int32_t) * (uint64_t(height) + 1));
  for (uint64_t i = 0; i < n; ++i) ++rows[p->scratch_i[3 * i] + 1];
  for (int32_t r = 0; r < height; ++r) rows[r + 1] += rows[r];
  int32_t* sorted = p->scratch_sorted;
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t at = rows[p->scratch_i[3 * i]]++;
    sorted[2 * at] = p->scratch_i[3 * i + 1];
    sorted[2 * at + 1] = p->scratch_i[3 * i + 2];
  }
  struct Interval {
    int32_t a, b;
  };
  // Views each start and end as one element so that sorting moves them together.
  Interval* iv = reinterpret_cast<Interval*>(sorted);
  int32_t spans = 0, begin = 0;
  for (int32_t r = 0; r < height; ++r) {
    const int32_t end = rows[r];
    Sort_short(iv + begin, iv + end, [](const Interval& x, const Interval& y) { return x.a < y.a; });
    k->row_first_span[r] = spans;
    // An end of -1 means no span is open; real ends are above zero because starts are clamped to
    // zero and empty intervals are skipped.
    int32_t cur_a = 0, cur_b = -1;
    for (int32_t i = begin; i < end; ++i) {
      if (iv[i].b <= iv[i].a) continue;
      // Touching intervals join as well, [2, 5) and [5, 8) becoming [2, 8), so a gap of at least
      // one cell separates the spans of a row.
      if (cur_b >= 0 && iv[i].a <= cur_b) {
        cur_b = std::max(cur_b, iv[i].b);
        continue;
      }
      if (cur_b >= 0) k->spans[2 * spans] = cur_a, k->spans[2 * spans + 1] = cur_b, ++spans;
      cur_a = iv[i].a, cur_b = iv[i].b;
    }
    if (cur_b >= 0) k->spans[2 * spans] = cur_a, k->spans[2 * spans + 1] = cur_b, ++spans;
    begin = end;
  }
  // The closing offset must be set before the summary, which reads it as the end of the last row.
  k->row_first_span[height] = spans;
  Mask_summary(k);
  return 1;
}

// The source mask must be built already. Rows are read bottom up and spans right to left, so the
// result stays sorted without another sort, and the summary values carry over unchanged.
int UvPacker_turn_mask(UvPacker* p, int32_t source, int32_t target) {
  const UvPackMask* s = &p->masks[source];
  UvPackMask* t = &p->masks[target];
  const int32_t spans = s->row_first_span[s->height];
  if (!Mask_reserve(t, s->height, spans)) return -1;
  t->width = s->width;
  t->height = s->height;
  t->narrowest = s->narrowest;
  t->cells = s->cells;
  int32_t out = 0;
  for (int32_t r = 0; r < s->height; ++r) {
    const int32_t from = s->height - 1 - r;
    t->row_first_span[r] = out;
    t->row_longest[r] = s->row_longest[from];
    for (int32_t i = s->row_first_span[from + 1]; i-- > s->row_first_span[from];) {
      // Follows the source's widest span to its new row and index, so no new search is needed.
      if (i == s->widest_span) t->widest_row = r, t->widest_span = out;
      // Mirroring swaps the roles of start and end: at width 10, [2, 5) becomes [5, 8).
      t->spans[2 * out] = s->width - s->spans[2 * i + 1];
      t->spans[2 * out + 1] = s->width - s->spans[2 * i];
      ++out;
    }
  }
  t->row_first_span[s->height] = out;
  return 1;
}

}  // namespace brim
