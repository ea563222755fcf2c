// The front end both tracing modes share: the luminance mask, the islands
// by union-find in bands of rows, their labels and statistics, and the merge
// of small islands into large neighbours.
#include <algorithm>
#include <memory>
#include <new>

#include "opacity/trace/trace.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

constexpr uint64_t kParallelPixels = 16384;  // below it the passes run inline
constexpr uint64_t kMaskGrain = 65536;
constexpr uint32_t kBandRows = 64;

// Joins pixel (x, y) with its opaque neighbours above and to the left;
// `top` is the first row the join may reach up into.
inline void Join_neighbours(uint32_t* parent, const uint8_t* mask, uint32_t width, uint32_t x, uint32_t y,
                            uint32_t top, bool eight) {
  const uint64_t i = uint64_t(y) * width + x;
  if (x > 0 && mask[i - 1]) UnionFind_join(parent, uint32_t(i), uint32_t(i - 1));
  if (y <= top) return;
  const uint64_t up = i - width;
  if (mask[up]) UnionFind_join(parent, uint32_t(i), uint32_t(up));
  if (!eight) return;
  if (x > 0 && mask[up - 1]) UnionFind_join(parent, uint32_t(i), uint32_t(up - 1));
  if (x + 1 < width && mask[up + 1]) UnionFind_join(parent, uint32_t(i), uint32_t(up + 1));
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
  const bool eight = options->connectivity == 8;
  out->width = w;
  out->height = h;
  out->mask.assign(n, 0);
  uint8_t* mask = out->mask.data();
  const float* r = image->rgb.x.data;
  const float* g = image->rgb.y.data;
  const float* b = image->rgb.z.data;
  const float threshold = options->threshold;
  Parallel_for_from(kParallelPixels, 0, n, kMaskGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) mask[i] = threshold <= 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
  });

  // Every band sets its own pixels' parents first, so the array starts
  // unset rather than zero-filled.
  std::unique_ptr<uint32_t[]> parent(new uint32_t[n]);
  uint32_t* p = parent.get();
  const uint32_t bands = (h + kBandRows - 1) / kBandRows;
  auto join_band = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t band = lo; band < hi; ++band) {
      const uint32_t y0 = uint32_t(band) * kBandRows, y1 = std::min(h, y0 + kBandRows);
      for (uint64_t i = uint64_t(y0) * w; i < uint64_t(y1) * w; ++i) p[i] = uint32_t(i);
      for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = 0; x < w; ++x)
          if (mask[uint64_t(y) * w + x]) Join_neighbours(p, mask, w, x, y, y0, eight);
    }
  };
  if (n >= kParallelPixels && bands > 1) {
    Parallel_for(0, bands, 1, join_band);
  } else {
    join_band(0, 0, bands);
  }
  // Seams between bands: the first row of each band reaches into the last
  // row of the band above (the left neighbour was joined already).
  for (uint32_t band = 1; band < bands; ++band) {
    const uint32_t y = band * kBandRows;
    for (uint32_t x = 0; x < w; ++x) {
      const uint64_t i = uint64_t(y) * w + x;
      if (!mask[i]) continue;
      const uint64_t up = i - w;
      if (mask[up]) UnionFind_join(p, uint32_t(i), uint32_t(up));
      if (!eight) continue;
      if (x > 0 && mask[up - 1]) UnionFind_join(p, uint32_t(i), uint32_t(up - 1));
      if (x + 1 < w && mask[up + 1]) UnionFind_join(p, uint32_t(i), uint32_t(up + 1));
    }
  }

  // A set's root is its smallest pixel, so it is met first in row order and
  // labels are numbered by that first pixel whatever the join order.
  out->label.assign(n, -1);
  int32_t* label = out->label.data();
  out->stats.clear();
  for (uint64_t i = 0; i < n; ++i) {
    if (!mask[i]) continue;
    const uint32_t root = UnionFind_root(p, uint32_t(i));
    int32_t l;
    if (root == i) {
      l = int32_t(out->stats.size());
      out->stats.push_back(OpacityTraceLabelStats{0, UINT32_MAX, UINT32_MAX, 0, 0});
    } else {
      l = label[root];
    }
    label[i] = l;
    OpacityTraceLabelStats& s = out->stats[size_t(l)];
    const uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
    ++s.pixels;
    s.min_x = std::min(s.min_x, x);
    s.min_y = std::min(s.min_y, y);
    s.max_x = std::max(s.max_x, x);
    s.max_y = std::max(s.max_y, y);
  }
  parent.reset();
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
