// The packing driver. Eight trial scales run at once per search step, each
// on a raster packer of its own; the bracket between the largest scale that
// placed every chart and the smallest that did not shrinks to a ninth per
// step. Charts the float finish cannot keep are enlarged and the whole
// packing runs again.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/finish/uv_finish.h"
#include "uv/orient/uv_orient.h"
#include "uv/pack/uv_pack.h"
#include "uv/raster/uv_raster.h"

namespace brim {

namespace {

// Packs the charts by searching for the largest global scale at which the raster packer places
// them all. Each attempt reloads the starting UVs, turns and measures the charts, lists their
// border segments, and runs eight trial scales at a time, each with its own packer and placement
// block. The best placement is mapped back onto the corners and stretched to the unit square. If
// the float checks then reject it, the failing charts are doubled in size and the attempt starts
// over, which is why the starting UVs must stay intact until the result is stored.
constexpr uint32_t kSmallRasterCharts = 4096;
constexpr int32_t kSmallRaster = 1024;
constexpr int32_t kLargeRaster = 2048;
constexpr double kLargestMargin = 0.25;
constexpr uint32_t kTrials = 8;
constexpr uint32_t kSearchSteps = 8;
// The first step probes from 0.52 to 0.94 of the upper bound, in steps of 0.06.
constexpr double kFirstProbe = 0.52;
constexpr double kProbeStep = 0.06;
constexpr double kBracketStop = 0.01;
constexpr uint32_t kRetries = 8;
// Limit on the area-weighted variance of the logarithms of the chart multipliers.
constexpr double kDensitySpread = 0.04;
constexpr uint64_t kParallelCorners = 8192;

// Tested once or twice per corner of the mesh: kept inline.
[[gnu::always_inline]] inline bool Border(const UvMesh* m, uint32_t c) {
  const uint32_t t = m->twin[c];
  return t == kUvNone || m->seam[c] || m->seam[t] ||
         m->face_chart[m->corner_face[t]] != m->face_chart[m->corner_face[c]];
}

// Frees the packers on every return path. ready counts only those whose init succeeded, so it must
// be raised after each init and not before.
struct Packers {
  UvPacker p[kTrials];
  uint32_t ready = 0;
  ~Packers() {
    for (uint32_t i = 0; i < ready; ++i) UvPacker_free(&p[i]);
  }
};

}  // namespace

double UvPack_margin(float margin) {
  // Infinities take the default as NaN does; finite values are clamped, so -1 becomes 0 and 0.6
  // becomes 0.25.
  if (!std::isfinite(margin)) return kUvPackDefaultMargin;
  return std::max(0.0, std::min(kLargestMargin, static_cast<double>(margin)));
}

int UvMesh_pack(UvMesh* mesh, const UvPackOptions* options, int mode) {
  const UvPackOptions opt = options ? *options : UvPackOptions{kUvPackDefaultMargin, 1, 1};
  // A shallow copy: changes to plain members stay local, while writes through its pointers, u and
  // v among them, reach the caller's mesh.
  UvMesh work = *mesh;
  UvMesh* m = &work;
  Geometry* g = m->geometry;
  if (!g) return 0;
  const uint32_t corners = m->corner_count, faces = m->face_count;
  HeapScope scope;
  double* saved_u = nullptr;
  double* saved_v = nullptr;
  if (mode == 1) {
    if (!g->has_uvs || g->uvs.x.count != corners || g->uvs.y.count != corners) return 0;
    UvMesh_seams_from_input(m, 1);
  } else {
    // Every attempt overwrites u and v, so mode 0 keeps a copy to restart from. Mode 1 needs none,
    // because it rereads the Geometry, which is written only on success.
    saved_u = scope.alloc_array<double>(corners);
    saved_v = scope.alloc_array<double>(corners);
    if (!saved_u || !saved_v) return 0;
    std::memcpy(saved_u, m->u, sizeof(double) * corners);
    std::memcpy(saved_v, m->v, sizeof(double) * corners);
  }
  const uint32_t n = UvMesh_components(m);
  const int32_t X = n <= kSmallRasterCharts ? kSmallRaster : kLargeRaster;
  // Half the gap, in raster cells, goes around each chart, so two neighbours add up to the whole
  // gap: 0.002 on a raster of 1024 gives 1.024 cells per side.
  const double margin_cells = UvPack_margin(opt.margin) * 0.5 * X;
  const int32_t orientations = opt.orient_charts ? 4 : 1;

  UvPackChart* charts = scope.alloc_array<UvPackChart>(n);
  UvPackOrder* order = scope.alloc_array<UvPackOrder>(n);
  double* multiplier = scope.alloc_array<double>(n);
  uint8_t* failed = scope.alloc_array<uint8_t>(n);
  uint32_t* border_count = scope.alloc_array<uint32_t>(uint64_t{n} + 1);
  // One block of n placements per trial, and a last one that keeps the best so far.
  UvPackPlacement* placements = scope.alloc_array<UvPackPlacement>(uint64_t{kTrials + 1} * n);
  if (!charts || !order || !multiplier || !failed || !border_count || !placements) return 0;
  uint64_t borders = 0;
  for (uint32_t c = 0; c < corners; ++c) borders += Border(m, c);
  UvPackSegment* segments = scope.alloc_array<UvPackSegment>(borders);
  // The borders do not change between retries: listed once, in corner order.
  uint32_t* border_corners = scope.alloc_array<uint32_t>(borders);
  if ((!segments || !border_corners) && borders) return 0;
  for (uint32_t c = 0, i = 0; c < corners; ++c) {
    if (Border(m, c)) border_corners[i++] = c;
  }
  Packers packers;
  for (uint32_t i = 0; i < kTrials; ++i) {
    if (!UvPacker_init(&packers.p[i], X, margin_cells)) return 0;
    packers.ready = i + 1;
  }
  for (uint32_t k = 0; k < n; ++k) multiplier[k] = 1.0;
  uint32_t retries = 0;
  uint64_t previous_failed = UINT64_MAX;
  for (;;) {
    std::memset(failed, 0, n);
    for (uint32_t c = 0; c < corners; ++c) {
      const double u = mode == 1 ? double(g->uvs.x.data[c]) : saved_u[c];
      const double v = mode == 1 ? double(g->uvs.y.data[c]) : saved_v[c];
      if (!std::isfinite(u) || !std::isfinite(v)) return 0;
      m->u[c] = u;
      m->v[c] = v;
    }
    if (opt.orient_charts && !UvPack_orient_charts(m, n)) return 0;
    for (uint32_t k = 0; k < n; ++k) charts[k] = UvPackChart{0, 0, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, 1, 0, 0};
    const int32_t* off = g->face_offsets.data;
    for (uint32_t f = 0; f < faces; ++f) {
      UvPackChart& ch = charts[m->face_chart[f]];
      ch.surface_area += m->face_area[f];
      const uint32_t first = static_cast<uint32_t>(off[f]), end = static_cast<uint32_t>(off[f + 1]);
      double twice = 0;
      for (uint32_t c = first; c < end; ++c) {
        ch.min_u = std::min(ch.min_u, m->u[c]), ch.max_u = std::max(ch.max_u, m->u[c]);
        ch.min_v = std::min(ch.min_v, m->v[c]), ch.max_v = std::max(ch.max_v, m->v[c]);
        // Shoelace sum over a fan from the face's first corner. A unit square adds 1 for each of
        // its two triangles, so twice = 2 and the area is 1.
        if (c > first && c + 1 < end) {
          twice += (m->u[c] - m->u[first]) * (m->v[c + 1] - m->v[first]) -
                   (m->v[c] - m->v[first]) * (m->u[c + 1] - m->u[first]);
        }
      }
      // Taken absolute per face, so mirrored faces add to the chart's area instead of cancelling
      // others.
      ch.uv_area += std::fabs(0.5 * twice);
    }
    double total = 0;
    bool degenerate = false;
    for (uint32_t k = 0; k < n; ++k) {
      UvPackChart& ch = charts[k];
      // A chart with no area in 3D or in UV is carried along at scale 1 and left out of total. One
      // that lacks only its UV area, or has a flat box, fails the packing below.
      if (ch.uv_area == 0 && ch.surface_area == 0) {
        degenerate = true;
        ch.scale = 1;
      } else {
        const double w = ch.max_u - ch.min_u, h = ch.max_v - ch.min_v;
        if (!(w > 0) || !(h > 0) || !(ch.uv_area > 0)) return 0;
        // Surface area 4 over UV area 1 gives scale 2, after which the chart's UV area equals its
        // surface area, as it does for every other chart before the multiplier.
        double s = opt.uniform_density ? std::sqrt(ch.surface_area / ch.uv_area) : 1.0;
        s *= multiplier[k];
        if (!(s > 0) || !std::isfinite(s)) return 0;
        ch.scale = s;
        total += s * s * ch.uv_area;
      }
      // Negated box area, so that the ascending sort puts the largest chart first.
      order[k] = UvPackOrder{k, -((ch.max_u - ch.min_u) * (ch.max_v - ch.min_v) * ch.scale * ch.scale)};
    }
    // When every chart is without area there is nothing to scale, and the coordinates are stored
    // as they stand; a mesh without charts returns 0.
    if (!(total > 0)) return degenerate ? UvMesh_store_uvs(m) : 0;

    std::memset(border_count, 0, sizeof(uint32_t) * (uint64_t{n} + 1));
    for (uint64_t i = 0; i < borders; ++i) ++border_count[m->face_chart[m->corner_face[border_corners[i]]] + 1];
    // Turns counts into start offsets in place; entry k + 1 must be read as a count before the
    // running sum is added to it. Counts of 3 and 2 give starts 0 and 3.
    for (uint32_t k = 0; k < n; ++k) {
      charts[k].first_segment = border_count[k];
      charts[k].segment_count = border_count[k + 1];
      border_count[k + 1] += border_count[k];
    }
    for (uint64_t i = 0; i < borders; ++i) {
      const uint32_t c = border_corners[i];
      const uint32_t k = m->face_chart[m->corner_face[c]];
      const UvPackChart& ch = charts[k];
      const uint32_t nc = m->next_corner[c];
      // border_count[k] now serves as chart k's write cursor and is ruined as an offset, hence the
      // clearing on each attempt. Segments are relative to the chart's box corner and still
      // unscaled.
      segments[border_count[k]++] =
          UvPackSegment{m->u[c] - ch.min_u, m->v[c] - ch.min_v, m->u[nc] - ch.min_u, m->v[nc] - ch.min_v};
    }
    // The chart index breaks ties, so the order does not depend on how the sort treats equal keys.
    std::sort(order, order + n, [](const UvPackOrder& a, const UvPackOrder& b) {
      return a.key != b.key ? a.key < b.key : a.chart < b.chart;
    });

    // At this scale the charts' UV areas add up to the whole raster, X * X cells, which makes it
    // the starting upper end of the bracket.
    const double M = X / std::sqrt(total);
    double best = 0, upper = M;
    double probes[kTrials];
    int results[kTrials];
    UvPackPlacement* best_place = placements + uint64_t{kTrials} * n;
    const bool parallel = n > 2 || corners >= kParallelCorners;
    for (uint32_t step = 0; step < kSearchSteps; ++step) {
      for (uint32_t i = 0; i < kTrials; ++i) {
        // Later steps cut the bracket into ninths. With best at 0.64 M and upper at 0.70 M the
        // probes lie about 0.0067 M apart, so one more step brings the bracket under the stop
        // width.
        probes[i] = step == 0 ? M * (kFirstProbe + kProbeStep * i) : best + (upper - best) * (i + 1) / 9.0;
      }
      const auto trial = [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          results[i] = UvPacker_place_all(&packers.p[i], charts, order, n, segments, probes[i], orientations,
                                          placements + i * n);
        }
      };
      if (parallel) {
        Parallel_tasks(kTrials, trial);
      } else {
        trial(0, 0, kTrials);
      }
      for (uint32_t i = 0; i < kTrials; ++i)
        if (results[i] < 0) return 0;
      for (uint32_t i = 0; i < kTrials; ++i) {
        if (results[i] > 0 && probes[i] > best) {
          best = probes[i];
          // Copied out because the next step reuses the trial blocks.
          std::memcpy(best_place, placements + uint64_t{i} * n, sizeof(UvPackPlacement) * n);
        }
      }
      double smallest = DBL_MAX;
      for (uint32_t i = 0; i < kTrials; ++i) {
        // Fitting need not be monotonic in scale: a failure below a larger success is ignored, and
        // only failures above best lower the upper end.
        if (!results[i] && probes[i] > best) smallest = std::min(smallest, probes[i]);
      }
      if (smallest != DBL_MAX) upper = smallest;
      if (best > 0 && upper - best <= kBracketStop * M) break;
    }
    if (!(best > 0)) return 0;

    for (uint32_t c = 0; c < corners; ++c) {
      const uint32_t k = m->face_chart[m->corner_face[c]];
      const UvPackChart& ch = charts[k];
      const UvPackPlacement& pl = best_place[k];
      const double N = best * ch.scale;
      const double du = (m->u[c] - ch.min_u) * N, dv = (m->v[c] - ch.min_v) * N;
      double px, py;
      // Bit 0 is a quarter turn, (du, dv) to (height - dv, du), shifted so that the coordinates
      // stay non-negative. A corner at (10, 0) in a 10 by 4 chart lands on (4, 10).
      if (pl.orientation & 1) {
        px = (ch.max_v - ch.min_v) * N - dv, py = du;
      } else {
        px = du, py = dv;
      }
      px += margin_cells, py += margin_cells;
      // Orientations 2 and 3 add a half turn within the placed rectangle. The margin has to be
      // added first, since the mirroring uses the full placed width and height.
      if (pl.orientation >= 2) px = pl.width - px, py = pl.height - py;
      m->u[c] = (pl.x + px) / X;
      m->v[c] = (pl.y + py) / X;
    }
    double lo_u = DBL_MAX, lo_v = DBL_MAX, hi_u = -DBL_MAX, hi_v = -DBL_MAX;
    for (uint32_t c = 0; c < corners; ++c) {
      lo_u = std::min(lo_u, m->u[c]), hi_u = std::max(hi_u, m->u[c]);
      lo_v = std::min(lo_v, m->v[c]), hi_v = std::max(hi_v, m->v[c]);
    }
    const double r = margin_cells / X;
    const double S = std::max(hi_u - lo_u, hi_v - lo_v) + 2 * r;
    // Only ever enlarges. With corners from 0.001 to 0.799 and r = 0.001, S is 0.8 and they end up
    // between 0.00125 and 0.99875.
    if (S > 0 && S < 1) {
      for (uint32_t c = 0; c < corners; ++c) {
        m->u[c] = (m->u[c] - lo_u + r) / S;
        m->v[c] = (m->v[c] - lo_v + r) / S;
      }
    }

    if (UvMesh_check_float_uvs(m, failed) || UvMesh_quantize_uvs(m, 1)) {
      // Enlarged charts break the equal density, and too much spread is refused. One doubled chart
      // with 5 percent of the surface gives a variance near 0.023 and passes; with 20 percent it
      // gives about 0.077 and fails.
      if (retries > 0 && opt.uniform_density) {
        double wsum = 0, mean = 0, squares = 0;
        for (uint32_t k = 0; k < n; ++k) {
          const double a = charts[k].surface_area, l = std::log(multiplier[k]);
          wsum += a, mean += a * l, squares += a * l * l;
        }
        if (wsum > 0) {
          mean /= wsum;
          if (squares / wsum - mean * mean > kDensitySpread) return 0;
        }
      }
      return UvMesh_store_uvs(m);
    }
    uint64_t failed_count = 0;
    for (uint32_t k = 0; k < n; ++k) failed_count += failed[k];
    if (!opt.uniform_density) return 0;
    // The first two retries are unconditional; after that the number of failed charts has to fall
    // each time, up to eight retries.
    if (!(retries < kRetries && (retries < 2 || failed_count < previous_failed))) return 0;
    previous_failed = failed_count;
    ++retries;
    for (uint32_t k = 0; k < n; ++k) {
      // Doubling compounds over retries. The larger total lowers M on the next attempt, so the
      // other charts give up room.
      if (failed[k]) multiplier[k] *= 2;
    }
  }
}

}  // namespace brim
