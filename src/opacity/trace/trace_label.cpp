// The front end both tracing modes share: the luminance mask as runs of
// opaque pixels, the islands by union-find in bands of rows, their labels and
// statistics, and the merge of small islands into large neighbours.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "opacity/trace/trace.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

constexpr uint64_t kParallelPixels = 16384;  // below it the passes run inline
constexpr uint32_t kBandRows = 64;

// Thresholds one row into bits, pixel x at bit x % 64 of word x / 64, set
// when opaque. The lanes sum the luminance in the order of the plain
// expression the tail uses, so both give the same bit, NaN never opaque.
inline void Row_mask(const float* r, const float* g, const float* b, uint32_t w, float t, uint64_t* bits) {
  const __m256 cr = _mm256_set1_ps(0.2126f), cg = _mm256_set1_ps(0.7152f), cb = _mm256_set1_ps(0.0722f);
  const __m256 ct = _mm256_set1_ps(t);
  uint32_t x = 0, k = 0;
  for (; x + 64 <= w; x += 64, ++k) {
    uint64_t v = 0;
    for (uint32_t j = 0; j < 64; j += 8) {
      const __m256 l = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(cr, _mm256_loadu_ps(r + x + j)),
                                                   _mm256_mul_ps(cg, _mm256_loadu_ps(g + x + j))),
                                     _mm256_mul_ps(cb, _mm256_loadu_ps(b + x + j)));
      v |= uint64_t(uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(ct, l, _CMP_LE_OQ)))) << j;
    }
    bits[k] = v;
  }
  if (x < w) {
    uint64_t v = 0;
    for (uint32_t j = 0; x + j < w; ++j)
      v |= uint64_t(t <= 0.2126f * r[x + j] + 0.7152f * g[x + j] + 0.0722f * b[x + j]) << j;
    bits[k] = v;
  }
}

// Writes the runs of set bits of one row of w bits (the bits past w clear)
// as (first, end) column pairs and gives their number.
inline uint32_t Row_runs(const uint64_t* bits, uint32_t w, uint32_t* out) {
  const uint32_t words = (w + 63) / 64;
  uint32_t k = 0, i = 0;
  uint64_t v = bits[0];
  for (;;) {
    while (v == 0) {
      if (++i == words) return k;
      v = bits[i];
    }
    const uint32_t x0 = i * 64 + uint32_t(std::countr_zero(v));
    uint64_t c = ~bits[i] & (~0ull << (x0 & 63));
    while (c == 0) {
      if (++i == words) {
        out[2 * k] = x0;
        out[2 * k + 1] = w;
        return k + 1;
      }
      c = ~bits[i];
    }
    const uint32_t x1 = i * 64 + uint32_t(std::countr_zero(c));
    out[2 * k] = x0;
    out[2 * k + 1] = x1;
    ++k;
    v = bits[i] & (~0ull << (x1 & 63));
  }
}

// Joins the runs [b0, b1) of a row with the runs [a0, b0) of the row above
// that share a column with them (or, with 8-connectivity, touch them at a
// corner). A run is a set already: its pixels join their left neighbours.
inline void Join_rows(uint32_t* parent, const uint32_t* run_x, uint32_t a0, uint32_t b0, uint32_t b1, uint32_t reach) {
  uint32_t a = a0, b = b0;
  while (a < b0 && b < b1) {
    const uint32_t ax0 = run_x[2 * a], ax1 = run_x[2 * a + 1], bx0 = run_x[2 * b], bx1 = run_x[2 * b + 1];
    if (ax0 < bx1 + reach && bx0 < ax1 + reach) UnionFind_join(parent, a, b);
    if (ax1 <= bx1) {
      ++a;
    } else {
      ++b;
    }
  }
}

// Squared gap between two pixel boxes (0 when they overlap along an axis).
inline double Box_gap2(const OpacityTraceLabelStats& a, const OpacityTraceLabelStats& b) {
  auto axis = [](uint32_t a_min, uint32_t a_max, uint32_t b_min, uint32_t b_max) -> double {
    if (int64_t(b_min) - int64_t(a_max) > 0) return double(int64_t(b_min) - int64_t(a_max));
    if (int64_t(a_min) - int64_t(b_max) > 0) return double(int64_t(a_min) - int64_t(b_max));
    return 0.0;
  };
  const double gx = axis(a.min_x, a.max_x, b.min_x, b.max_x);
  const double gy = axis(a.min_y, a.max_y, b.min_y, b.max_y);
  return gx * gx + gy * gy;
}

}  // namespace

void OpacityTrace_label(const Image* image, const OpacityTraceOptions* options, OpacityTraceLabels* out) {
  const uint32_t w = image->width, h = image->height;
  const uint64_t n = uint64_t(w) * h;
  const uint32_t reach = options->connectivity == 8 ? 1 : 0;
  out->width = w;
  out->height = h;
  const float* r = image->rgb.x.data;
  const float* g = image->rgb.y.data;
  const float* b = image->rgb.z.data;
  const float threshold = options->threshold;
  const bool pooled = n >= kParallelPixels && (h + kBandRows - 1) / kBandRows > 1;
  // Each band thresholds one row at a time into its thread's row of bits
  // and reads the runs off it while the row is in cache.
  const uint64_t row_words = (uint64_t(w) + 63) / 64;
  std::vector<uint64_t> scratch(uint64_t(pooled ? Parallel_thread_count() : 1) * row_words);
  auto mask_row = [&](uint32_t worker, uint32_t y) {
    uint64_t* bits = scratch.data() + uint64_t(worker) * row_words;
    const uint64_t i0 = uint64_t(y) * w;
    Row_mask(r + i0, g + i0, b + i0, w, threshold, bits);
    return bits;
  };

  // The union-find runs over runs of opaque pixels (a run's pixels are
  // joined through their left neighbours already), numbered in row-major
  // order, so a set's smallest run holds its first pixel. Each band finds
  // and joins its runs in a slot of its own, sized for the most runs its
  // rows can hold, so no band allocates; only touched pages cost memory.
  const uint64_t row_slot = (uint64_t(w) + 1) / 2;
  std::unique_ptr<uint32_t[]> slot_x(new uint32_t[2 * row_slot * h]);
  std::unique_ptr<uint32_t[]> slot_parent(new uint32_t[row_slot * h]);
  std::vector<uint32_t>& row_runs = out->row_runs;
  row_runs.assign(uint64_t(h) + 1, 0);
  const uint32_t bands = (h + kBandRows - 1) / kBandRows;
  auto join_band = [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    for (uint64_t band = lo; band < hi; ++band) {
      const uint32_t y0 = uint32_t(band) * kBandRows, y1 = std::min(h, y0 + kBandRows);
      uint32_t* bx = slot_x.get() + 2 * row_slot * y0;
      uint32_t* bp = slot_parent.get() + row_slot * y0;
      uint32_t count = 0, above = 0;
      for (uint32_t y = y0; y < y1; ++y) {
        const uint32_t first = count;
        count += Row_runs(mask_row(worker, y), w, bx + 2 * count);
        for (uint32_t k = first; k < count; ++k) bp[k] = k;
        if (y > y0) Join_rows(bp, bx, above, first, count, reach);
        row_runs[y + 1] = count - first;
        above = first;
      }
    }
  };
  if (pooled) {
    Parallel_for(0, bands, 1, join_band);
  } else {
    join_band(0, 0, bands);
  }
  for (uint32_t y = 0; y < h; ++y) row_runs[y + 1] += row_runs[y];
  const uint32_t runs = row_runs[h];
  // Compact the slots into one list of runs, parents shifted to match.
  out->run_x.resize(2 * uint64_t(runs));
  std::vector<uint32_t> parent(runs);
  uint32_t* run_x = out->run_x.data();
  uint32_t* p = parent.data();
  auto compact = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t band = lo; band < hi; ++band) {
      const uint32_t y0 = uint32_t(band) * kBandRows, y1 = std::min(h, y0 + kBandRows);
      const uint32_t base = row_runs[y0], count = row_runs[y1] - base;
      if (count == 0) continue;  // run_x may have no storage at all
      std::memcpy(run_x + 2 * uint64_t(base), slot_x.get() + 2 * row_slot * y0, 8 * uint64_t(count));
      const uint32_t* bp = slot_parent.get() + row_slot * y0;
      for (uint32_t k = 0; k < count; ++k) p[base + k] = base + bp[k];
    }
  };
  if (pooled) {
    Parallel_for(0, bands, 1, compact);
  } else {
    compact(0, 0, bands);
  }
  slot_x.reset();
  slot_parent.reset();
  // Seams between bands: the first row of each band reaches into the last
  // row of the band above.
  for (uint32_t band = 1; band < bands; ++band) {
    const uint32_t y = band * kBandRows;
    Join_rows(p, run_x, row_runs[y - 1], row_runs[y], row_runs[y + 1], reach);
  }

  // A set's root is its smallest run, so it is met first in row order and
  // labels are numbered by that first pixel whatever the join order.
  out->run_label.resize(runs);
  int32_t* run_label = out->run_label.data();
  out->stats.clear();
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t k = row_runs[y]; k < row_runs[y + 1]; ++k) {
      const uint32_t root = UnionFind_root(p, k);
      int32_t l;
      if (root == k) {
        l = int32_t(out->stats.size());
        out->stats.push_back(OpacityTraceLabelStats{0, UINT32_MAX, UINT32_MAX, 0, 0});
      } else {
        l = run_label[root];
      }
      run_label[k] = l;
      OpacityTraceLabelStats& s = out->stats[size_t(l)];
      const uint32_t x0 = run_x[2 * k], x1 = run_x[2 * k + 1];
      s.pixels += x1 - x0;
      s.min_x = std::min(s.min_x, x0);
      s.min_y = std::min(s.min_y, y);
      s.max_x = std::max(s.max_x, x1 - 1);
      s.max_y = std::max(s.max_y, y);
    }
  }
  parent = std::vector<uint32_t>();
  const uint32_t labels = uint32_t(out->stats.size());
  out->island_count = labels;

  // Merge and filter: candidates largest first; each picks the nearest
  // earlier candidate large enough to absorb it.
  const std::vector<OpacityTraceLabelStats>& st = out->stats;
  out->region.assign(labels, -1);
  std::vector<uint32_t> cand;
  const uint32_t min_island = uint32_t(options->min_island_pixels);
  for (uint32_t l = 0; l < labels; ++l)
    if (st[l].pixels >= min_island) cand.push_back(l);
  std::stable_sort(cand.begin(), cand.end(), [&](uint32_t a, uint32_t b) { return st[a].pixels > st[b].pixels; });
  const double ratio = options->merge_ratio;
  const double reach2 = double(options->merge_distance) * double(options->merge_distance);
  std::vector<int32_t> up(cand.size(), -1);  // parent candidate position
  for (size_t k = 1; k < cand.size(); ++k) {
    const OpacityTraceLabelStats& me = st[cand[k]];
    const double need = ratio * double(me.pixels);
    double best = 0.0;
    int32_t best_q = -1;
    // Candidates are sorted by size, so the large-enough ones form a prefix.
    for (size_t q = 0; q < k && double(st[cand[q]].pixels) >= need; ++q) {
      const double g2 = Box_gap2(me, st[cand[q]]);
      if (g2 > reach2) continue;
      if (best_q < 0 || g2 < best || (g2 == best && cand[q] < cand[size_t(best_q)])) {
        best = g2;
        best_q = int32_t(q);
      }
    }
    up[k] = best_q;
  }
  // Parents come earlier in candidate order, so one forward pass resolves
  // every chain to its root.
  std::vector<uint32_t> root(cand.size());
  std::vector<uint64_t> sum(cand.size(), 0);
  for (size_t k = 0; k < cand.size(); ++k) {
    root[k] = up[k] < 0 ? uint32_t(k) : root[size_t(up[k])];
    sum[root[k]] += st[cand[k]].pixels;
  }
  std::vector<int32_t> root_region(cand.size(), -1);
  const uint32_t min_region = uint32_t(options->min_region_pixels);
  uint32_t regions = 0;
  for (size_t k = 0; k < cand.size(); ++k) {
    if (sum[root[k]] < min_region) continue;
    if (root_region[root[k]] < 0) root_region[root[k]] = int32_t(regions++);
    out->region[cand[k]] = root_region[root[k]];
  }
  out->region_count = regions;
}

}  // namespace brim
