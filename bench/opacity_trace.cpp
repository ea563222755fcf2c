// The opacity trace export on two 8192^2 masks and Contours_trace on a
// 4096^2 alpha plane, serial (the serial switch) and on the pool, beside
// OpenCV and scikit-image.
//
// The trace's peer makes the same outlines from the same planes: the
// luminance of the three colour planes at the same threshold
// (cv::addWeighted, cv::scaleAdd, cv::compare; its share of the time is the
// mask_ms counter), the 8-connected outer outlines with the holes told apart
// (cv::findContours, RETR_CCOMP, so that islands inside holes count too),
// islands of fewer than 64 pixels dropped, and each remaining outline fitted
// within 1 pixel (cv::approxPolyDP). Ours returns a mesh of one face per
// outline, OpenCV a list of point lists. Before the first timed run on a
// mask, both sides' outlines are checked to be the same: their count, the
// box and pixel area of each before fitting, and the fitted areas within the
// tolerance's band; the check prints one line, and a mismatch stops both
// runs. The earlier peer, which also labels every pixel with statistics
// (cv::connectedComponentsWithStats) and fits the hole outlines, nothing
// dropped, stays as its own row on mask 0.
//
// scikit-image's find_contours of the alpha plane runs in Debian's python3
// (bench/opacity_trace_peer.py, timed inside the interpreter). The table at
// the end gives each peer's time over ours beside both thread counts:
// serial rows run ours with the serial switch and OpenCV with
// cv::setNumThreads(1), pool rows both at the pool's thread count.
//
//   build/bench/bench/bench_opacity_trace --benchmark_min_time=2 --benchmark_repetitions=5
//
// The long-run rows (BM_TraceLongRuns) trace single large shapes without a
// peer; --benchmark_filter=BM_TraceLongRuns runs them alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/shapeforge.h"
#include "opacity/contour_trace/contour_trace.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

// Discs of random radii (4 to 4 + reach) and places, as 0..1 opacity with a
// soft rim.
std::vector<float> Blobs(int64_t w, int64_t h, int count, uint64_t seed, int64_t reach) {
  std::vector<float> v(size_t(w * h), 0.0f);
  uint64_t s = seed;
  auto next = [&] { return (s = s * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int b = 0; b < count; ++b) {
    const double cx = double(next() % uint64_t(w)), cy = double(next() % uint64_t(h));
    const double r = 4 + double(next() % uint64_t(reach));
    for (int64_t y = std::max<int64_t>(0, int64_t(cy - r - 1)); y < std::min<int64_t>(h, int64_t(cy + r + 2)); ++y)
      for (int64_t x = std::max<int64_t>(0, int64_t(cx - r - 1)); x < std::min<int64_t>(w, int64_t(cx + r + 2)); ++x) {
        const float a = float(std::clamp(r - std::hypot(double(x) - cx, double(y) - cy) + 0.5, 0.0, 1.0));
        float& p = v[size_t(y * w + x)];
        p = std::max(p, a);
      }
  }
  return v;
}

constexpr uint32_t kMask = 8192;
// Both sides: opaque at luminance >= 0.5, 8-connected islands, islands of
// fewer pixels dropped, outlines fitted within this many pixels.
constexpr float kThreshold = 0.5f;
constexpr int32_t kMinIslandPixels = 64;
constexpr double kTolerance = 1.0;

// Where two opaque pixels meet only at a corner, the two tracers part ways:
// OpenCV's walk passes through the corner, ours may turn about either pixel
// and close two loops there. The masks fill one of the two clear pixels of
// every such corner (until none is left), so that both sides must give the
// same outlines.
size_t Fill_corner_contacts(std::vector<uint8_t>& m) {
  size_t filled = 0;
  for (bool again = true; again;) {
    again = false;
    for (size_t y = 0; y + 1 < kMask; ++y) {
      uint8_t* a = &m[y * kMask];
      uint8_t* b = a + kMask;
      for (size_t x = 0; x + 1 < kMask; ++x) {
        if (a[x] && b[x + 1] && !a[x + 1] && !b[x]) {
          a[x + 1] = 255;
        } else if (a[x + 1] && b[x] && !a[x] && !b[x + 1]) {
          a[x] = 255;
        } else {
          continue;
        }
        ++filled;
        again = true;
      }
    }
  }
  return filled;
}

// The 8192^2 masks both sides trace, 255 where the blobs reach 0.5: mask 0
// is one island over nearly all of the image with 52 holes, mask 1 about
// 2,650 islands of up to 36 pixels' radius, 82 of them too small to keep.
// Each is made when first asked for, and kept.
constexpr int kKinds = 2;
struct MaskInput {
  std::vector<uint8_t> pixels;
  size_t filled = 0;  // corner contacts filled
};
const MaskInput& Input(int kind) {
  static MaskInput inputs[kKinds];
  MaskInput& in = inputs[kind];
  if (in.pixels.empty()) {
    const std::vector<float> a = Blobs(kMask, kMask, 3000, 7, kind == 0 ? kMask / 24 : 32);
    in.pixels.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) in.pixels[i] = a[i] >= 0.5f ? 255 : 0;
    in.filled = Fill_corner_contacts(in.pixels);
  }
  return in;
}
const std::vector<uint8_t>& Mask(int kind) { return Input(kind).pixels; }

// ---- ours

Texture* MaskTexture(int kind) {
  static Texture* textures[kKinds] = {};
  if (!textures[kind]) {
    const std::vector<uint8_t>& m = Mask(kind);
    std::vector<uint8_t> rgba(m.size() * 4);
    for (size_t i = 0; i < m.size(); ++i) {
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = m[i];
      rgba[4 * i + 3] = 255;
    }
    textures[kind] = Vevuvez_Texture_from_rgba8(kMask, kMask, rgba.data());
  }
  return textures[kind];
}

// Islands stand alone (no island is ever large enough to take another in),
// so the region minimum is the island minimum; not centred, v up.
Geometry* OursTrace(int kind, double tolerance) {
  return Vevuvez_Texture_trace_opacity(MaskTexture(kind), kThreshold, 1, float(tolerance), 0, INFINITY,
                                       kMinIslandPixels, kMinIslandPixels, 8, 0, 1);
}

// ---- OpenCV

// The texture's colour planes as the peer reads them: red, green and blue
// of the same 0..1 values, each plane its own memory.
struct Planes {
  std::vector<float> r, g, b;
};
const Planes& CvPlanes(int kind) {
  static Planes planes[kKinds];
  Planes& p = planes[kind];
  if (p.r.empty()) {
    const std::vector<uint8_t>& m = Mask(kind);
    p.r.resize(m.size());
    for (size_t i = 0; i < m.size(); ++i) p.r[i] = float(m[i]) / 255.0f;
    p.g = p.r;
    p.b = p.r;
  }
  return p;
}

cv::Mat Wrap(const std::vector<float>& plane) {
  return cv::Mat{int(kMask), int(kMask), CV_32F, const_cast<float*>(plane.data())};
}

// Pixels of an island that an outer outline through pixel centres encloses
// (its holes counted in): the polygon's area plus half its lattice steps
// plus one, by Pick's theorem. Ours counts the island's own pixels; the two
// keep different islands only when a hole lifts an island over the minimum,
// which the outlines check would show.
double Enclosed_pixels(const std::vector<cv::Point>& c) {
  double steps = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const cv::Point d = c[(i + 1) % c.size()] - c[i];
    steps += std::max(std::abs(d.x), std::abs(d.y));
  }
  return cv::contourArea(c) + steps / 2 + 1;
}

struct CvOutlines {
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  std::vector<std::vector<cv::Point>> fitted;  // per contour; empty for holes and dropped islands
};

// Mask by row bands and fits by outline on OpenCV's threads; the contour
// walk itself is OpenCV's serial one. mask_seconds, when given, gets the
// time the mask took.
void CvTrace(const Planes& p, CvOutlines* out, double* mask_seconds = nullptr) {
  const int64_t start = cv::getTickCount();
  const cv::Mat r = Wrap(p.r), g = Wrap(p.g), b = Wrap(p.b);
  cv::Mat mask(static_cast<int>(kMask), static_cast<int>(kMask), CV_8U);
  constexpr int kRows = 8;  // a band's luminance stays in cache
  cv::parallel_for_(
      cv::Range(0, int(kMask)),
      [&](const cv::Range& band) {
        cv::Mat lum;
        for (int y = band.start; y < band.end; y += kRows) {
          const cv::Range rows(y, std::min(y + kRows, band.end));
          cv::addWeighted(r.rowRange(rows), 0.2126, g.rowRange(rows), 0.7152, 0.0, lum);
          cv::scaleAdd(b.rowRange(rows), 0.0722, lum, lum);
          cv::Mat opaque = mask.rowRange(rows);
          cv::compare(lum, double(kThreshold), opaque, cv::CMP_GE);
        }
      },
      double(kMask) / 64);
  if (mask_seconds) *mask_seconds = double(cv::getTickCount() - start) / cv::getTickFrequency();
  cv::findContours(mask, out->contours, out->hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
  out->fitted.assign(out->contours.size(), {});
  cv::parallel_for_(cv::Range(0, int(out->contours.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      // Top-level outlines are outer ones, islands inside holes included.
      if (out->hierarchy[size_t(i)][3] >= 0) continue;
      if (Enclosed_pixels(out->contours[size_t(i)]) < kMinIslandPixels) continue;
      cv::approxPolyDP(out->contours[size_t(i)], out->fitted[size_t(i)], kTolerance, true);
    }
  });
}

// ---- the outlines check

// One outline: its box on the pixel-corner lattice (x right, rows down),
// the pixels it encloses, its length, and its fitted area and points.
struct Outline {
  int64_t x0, y0, x1, y1;
  double pixels, length, fitted, centre_area;
  size_t points;
  bool operator<(const Outline& o) const {
    return std::tie(x0, y0, x1, y1, pixels) < std::tie(o.x0, o.y0, o.x1, o.y1, o.pixels);
  }
};

double Shoelace(const std::vector<double>& xy) {
  double a = 0;
  const size_t n = xy.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    a += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
  }
  return std::abs(0.5 * a);
}

// Per face of a trace mesh, its points on the lattice (the flip undone).
std::vector<std::vector<double>> Faces(const Geometry* g) {
  const uint64_t faces = Vevuvez_Geometry_face_count(g), points = Vevuvez_Geometry_point_count(g);
  std::vector<int32_t> offsets(faces + 1), corners(Vevuvez_Geometry_corner_count(g));
  std::vector<float> xyz(3 * points);
  Vevuvez_Geometry_write_face_offsets(g, offsets.data(), offsets.size());
  Vevuvez_Geometry_write_corner_indices(g, corners.data(), corners.size());
  Vevuvez_Geometry_write_positions_xyz(g, xyz.data(), points);
  std::vector<std::vector<double>> out(faces);
  for (uint64_t f = 0; f < faces; ++f)
    for (int32_t c = offsets[f]; c < offsets[f + 1]; ++c) {
      const size_t p = size_t(corners[size_t(c)]);
      out[f].push_back(xyz[3 * p]);
      out[f].push_back(double(kMask) - xyz[3 * p + 1]);
    }
  return out;
}

struct OutlineCheck {
  bool same = false;
  std::string line;
};

// Both sides' outlines, once: the same count; each outline before fitting
// the same box and pixel area (OpenCV's through pixel centres, moved to
// pixel corners by Pick's theorem); and, pairing them so, the fitted areas
// no farther apart than the tolerance times both outlines' lengths, the
// band within which each fit keeps its outline.
OutlineCheck Check_outlines(int kind) {
  std::vector<Outline> ours, theirs;
  size_t outer = 0, holes = 0;
  {
    Geometry* exact = OursTrace(kind, 0.0);
    Geometry* fitted = OursTrace(kind, kTolerance);
    const auto e = Faces(exact), f = Faces(fitted);
    Duvezaz_uravovu_didoradu(exact);
    Duvezaz_uravovu_didoradu(fitted);
    if (e.size() != f.size()) return {false, "outline check: MISMATCH, our exact and fitted faces differ in count"};
    for (size_t i = 0; i < e.size(); ++i) {
      Outline o{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN, Shoelace(e[i]), 0, Shoelace(f[i]), 0, f[i].size() / 2};
      const size_t n = e[i].size() / 2;
      for (size_t k = 0; k < n; ++k) {
        const double x = e[i][2 * k], y = e[i][2 * k + 1];
        o.x0 = std::min(o.x0, int64_t(x));
        o.y0 = std::min(o.y0, int64_t(y));
        o.x1 = std::max(o.x1, int64_t(x));
        o.y1 = std::max(o.y1, int64_t(y));
        const size_t j = (k + 1) % n;
        o.length += std::hypot(e[i][2 * j] - x, e[i][2 * j + 1] - y);
      }
      ours.push_back(o);
    }
  }
  {
    CvOutlines cv_out;
    CvTrace(CvPlanes(kind), &cv_out);
    for (size_t i = 0; i < cv_out.contours.size(); ++i) {
      ++(cv_out.hierarchy[i][3] < 0 ? outer : holes);
      if (cv_out.fitted[i].empty()) continue;
      const std::vector<cv::Point>& c = cv_out.contours[i];
      const cv::Rect box = cv::boundingRect(c);
      Outline o{box.x, box.y, box.x + box.width, box.y + box.height, Enclosed_pixels(c), cv::arcLength(c, true),
                cv::contourArea(cv_out.fitted[i]), cv::contourArea(c), cv_out.fitted[i].size()};
      theirs.push_back(o);
    }
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  char text[640];
  if (ours.size() != theirs.size()) {
    std::snprintf(text, sizeof text, "outline check, mask %d: MISMATCH, ours %zu outlines, OpenCV %zu", kind,
                  ours.size(), theirs.size());
    return {false, text};
  }
  size_t exact_same = 0, fits_within = 0, points_ours = 0, points_cv = 0;
  double total_ours = 0, total_cv = 0, worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const Outline &a = ours[i], &b = theirs[i];
    if (a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1 && a.pixels == b.pixels) ++exact_same;
    // OpenCV's fit lies half a pixel inside ours: move it out by what the
    // exact outlines differ by.
    const double theirs_on_corners = b.fitted + (b.pixels - b.centre_area);
    const double band = kTolerance * (a.length + b.length);
    const double off = std::abs(a.fitted - theirs_on_corners);
    if (off <= band) ++fits_within;
    worst = std::max(worst, off / band);
    total_ours += a.fitted;
    total_cv += theirs_on_corners;
    points_ours += a.points;
    points_cv += b.points;
  }
  const bool same = exact_same == ours.size() && fits_within == ours.size();
  std::snprintf(text, sizeof text,
                "outline check, mask %d (%zu corner contacts filled): %s: %zu outlines each (OpenCV: of %zu "
                "outer ones and %zu holes), %zu of them the same box and pixel area before fitting, %zu fitted "
                "within the band (worst %.2f of it); fitted area ours %.0f, OpenCV %.0f on pixel corners "
                "(%+.4f%%); points ours %zu, OpenCV %zu",
                kind, Input(kind).filled, same ? "same" : "MISMATCH", ours.size(), outer, holes, exact_same,
                fits_within, worst, total_ours, total_cv, 100.0 * (total_cv - total_ours) / total_ours, points_ours,
                points_cv);
  return {same, text};
}

const OutlineCheck& Checked(int kind) {
  static OutlineCheck checks[kKinds];
  static bool done[kKinds] = {};
  if (!done[kind]) {
    checks[kind] = Check_outlines(kind);
    done[kind] = true;
    std::fprintf(stderr, "%s\n", checks[kind].line.c_str());
  }
  return checks[kind];
}

// ---- the runs

void BM_TraceOpacity(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bool serial = state.range(1) == 1;
  if (!Checked(kind).same) {
    state.SkipWithError("outlines differ from OpenCV's (see the outline check)");
    return;
  }
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    Geometry* g = OursTrace(kind, kTolerance);
    benchmark::DoNotOptimize(g);
    Duvezaz_uravovu_didoradu(g);
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : double(brim::Parallel_thread_count());
}

// Both masks, each serial and on the pool.
void MasksAndThreads(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mask", "serial"})->ArgsProduct({{0, 1}, {1, 0}});
}
BENCHMARK(BM_TraceOpacity)->Apply(MasksAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same outlines from the same planes (see the top of the file).
void BM_OpenCvTrace(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bool serial = state.range(1) == 1;
  if (!Checked(kind).same) {
    state.SkipWithError("outlines differ from ours (see the outline check)");
    return;
  }
  const Planes& planes = CvPlanes(kind);
  const int old = cv::getNumThreads();
  cv::setNumThreads(serial ? 1 : int(brim::Parallel_thread_count()));
  const int threads = cv::getNumThreads();
  size_t points = 0;
  double mask_seconds = 0;
  for (auto _ : state) {
    CvOutlines out;
    double s = 0;
    CvTrace(planes, &out, &s);
    mask_seconds += s;
    points = 0;
    for (const auto& f : out.fitted) points += f.size();
    benchmark::DoNotOptimize(out.fitted.data());
  }
  cv::setNumThreads(old);
  state.counters["points"] = double(points);
  state.counters["threads"] = threads;
  // How much of the time is the luminance threshold, the rest being the
  // contours and the fits.
  state.counters["mask_ms"] = benchmark::Counter(1e3 * mask_seconds, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenCvTrace)->Apply(MasksAndThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The earlier peer, not like with like, on mask 0: from the ready mask, a
// label image with per-island statistics that the trace never makes, then
// outer and hole contours, every one fitted within 1 pixel, none dropped.
void BM_OpenCvComponentsTrace(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  const cv::Mat mask{int(kMask), int(kMask), CV_8UC1, const_cast<uint8_t*>(Mask(0).data())};
  const int old = cv::getNumThreads();
  cv::setNumThreads(serial ? 1 : int(brim::Parallel_thread_count()));
  const int threads = cv::getNumThreads();
  size_t points = 0;
  for (auto _ : state) {
    cv::Mat labels, stats, centroids;
    const int islands = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    points = 0;
    std::vector<cv::Point> fitted;
    for (const auto& c : contours) {
      cv::approxPolyDP(c, fitted, kTolerance, true);
      points += fitted.size();
    }
    benchmark::DoNotOptimize(islands);
  }
  cv::setNumThreads(old);
  state.counters["points"] = double(points);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_OpenCvComponentsTrace)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContoursTrace(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  static const std::vector<float> alpha = Blobs(4096, 4096, 1500, 11, 4096 / 24);
  brim::OpacityCutImage image{alpha.data(), 4096, 4096, 1, 1, 0, 0.5f};
  const brim::OpacityCutTraceParams params{&image, 0.01, 0.0, 64000000, 0, nullptr};
  const std::vector<brim::OpacityCutTraceTriangle> whole = {{-0.5, 4095.5, 4095.5, -0.5, -0.5, 4095.5},
                                                           {-0.5, 4095.5, -0.5, -0.5, 4095.5, 4095.5}};
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    brim::Contours c;
    benchmark::DoNotOptimize(brim::Contours_trace(whole, &params, &c));
    state.counters["points"] = double(c.x.size());
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : double(brim::Parallel_thread_count());
}
BENCHMARK(BM_ContoursTrace)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- long straight runs

// One opaque shape 0.9 of an N x N image across, traced whole: a diamond
// (one-pixel staircase steps along all four sides), a disc, and a slope
// (that square cut along a line of 0.37 pixels a column: steps of two and
// three pixels along its whole width). Tolerance 0 is the trace alone,
// straight runs merged and nothing else; tolerances 1 and 3 add the
// simplification, whose share should stay small and grow with the outline
// (4 times from N = 3,000 to 12,000, where the labelling grows 16 times).
// The rows use only the exports, so this file also builds against earlier
// code of the trace for a before and after.
Texture* LongRunsTexture(int shape, uint32_t n) {
  static Texture* texture = nullptr;
  static int held_shape = -1;
  static uint32_t held_n = 0;
  if (texture && held_shape == shape && held_n == n) return texture;
  if (texture) Vevuvez_release_texture(texture);  // 12,000^2 planes are large: one at a time
  std::vector<uint8_t> rgba(size_t(n) * n * 4, 0);
  const double c = n / 2.0, r = 0.45 * n;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const double px = x + 0.5 - c, py = y + 0.5 - c;
      const bool on = shape == 0   ? std::fabs(px) + std::fabs(py) <= r
                      : shape == 1 ? px * px + py * py <= r * r
                                   : py > -r + 0.37 * (px + r) && std::fabs(px) <= r && py <= r;
      uint8_t* p = &rgba[(size_t(y) * n + x) * 4];
      p[0] = p[1] = p[2] = on ? 255 : 0;
      p[3] = 255;
    }
  texture = Vevuvez_Texture_from_rgba8(n, n, rgba.data());
  held_shape = shape;
  held_n = n;
  return texture;
}

void BM_TraceLongRuns(benchmark::State& state) {
  const int shape = int(state.range(0));
  const uint32_t n = uint32_t(state.range(1));
  const float tolerance = float(state.range(2));
  Texture* t = LongRunsTexture(shape, n);
  uint64_t points = 0;
  for (auto _ : state) {
    Geometry* g = Vevuvez_Texture_trace_opacity(t, 0.5f, 1.0f, tolerance, 0.0f, 1.0f, 1, 1, 8, 0, 1);
    points = Vevuvez_Geometry_point_count(g);
    Duvezaz_uravovu_didoradu(g);
  }
  state.counters["points"] = double(points);
  state.counters["threads"] = double(brim::Parallel_thread_count());
}
// shape 0 diamond, 1 disc, 2 slope; tolerance 0 is the trace alone. The
// tolerances of one image run one after the other, so each image is made
// once.
void ShapesSizesTolerances(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "n", "tolerance"});
  for (int shape : {0, 1, 2})
    for (int n : {3000, 12000})
      for (int tolerance : {0, 1, 3}) b->Args({shape, n, tolerance});
}
BENCHMARK(BM_TraceLongRuns)->Apply(ShapesSizesTolerances)->Unit(benchmark::kMillisecond)->UseRealTime();

// scikit-image's find_contours of the same alpha at the same level, one
// thread; the peer script loads the plane once and prints its median.
void BM_SkimageFindContours(benchmark::State& state) {
  static const std::string path = [] {
    const std::vector<float> alpha = Blobs(4096, 4096, 1500, 11, 4096 / 24);
    const std::string p = "/dev/shm/brim_bench_opacity_alpha.f32";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(alpha.data()),
                                              std::streamsize(alpha.size() * sizeof(float)));
    return p;
  }();
  const std::string command =
      "/usr/bin/python3 " + std::string(BRIM_BENCH_DIR) + "/opacity_trace_peer.py " + path + " 4096 4096 2>&1";
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double ms = -1, points = 0;
    char line[512];
    while (p && std::fgets(line, sizeof(line), p))
      if (std::sscanf(line, "FIND_CONTOURS_MS %lf %lf", &ms, &points) == 2) break;
    while (p && std::fgets(line, sizeof(line), p)) {
    }
    if (p) pclose(p);
    if (ms < 0) {
      state.SkipWithError("scikit-image gave no time (python3-skimage)");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    state.counters["points"] = points;
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_SkimageFindContours)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"trace mask 0 / OpenCV (goal >= 1)", "BM_TraceOpacity/mask:0/serial:1/real_time",
        "BM_OpenCvTrace/mask:0/serial:1/real_time", false},
       {"trace mask 0, pool / OpenCV (goal >= 1)", "BM_TraceOpacity/mask:0/serial:0/real_time",
        "BM_OpenCvTrace/mask:0/serial:0/real_time", false},
       {"trace mask 1 / OpenCV (goal >= 1)", "BM_TraceOpacity/mask:1/serial:1/real_time",
        "BM_OpenCvTrace/mask:1/serial:1/real_time", false},
       {"trace mask 1, pool / OpenCV (goal >= 1)", "BM_TraceOpacity/mask:1/serial:0/real_time",
        "BM_OpenCvTrace/mask:1/serial:0/real_time", false},
       {"trace mask 0 / OpenCV +components, earlier", "BM_TraceOpacity/mask:0/serial:1/real_time",
        "BM_OpenCvComponentsTrace/serial:1/real_time", false},
       {"trace mask 0, pool / OpenCV +components", "BM_TraceOpacity/mask:0/serial:0/real_time",
        "BM_OpenCvComponentsTrace/serial:0/real_time", false},
       {"contours 4096^2, one thread / scikit-image", "BM_ContoursTrace/1/real_time",
        "BM_SkimageFindContours/iterations:1/manual_time", false},
       {"long runs: diamond 3000^2, trace alone / at 1", "BM_TraceLongRuns/shape:0/n:3000/tolerance:1/real_time",
        "BM_TraceLongRuns/shape:0/n:3000/tolerance:0/real_time", false},
       {"long runs: diamond 12000^2, trace alone / at 1", "BM_TraceLongRuns/shape:0/n:12000/tolerance:1/real_time",
        "BM_TraceLongRuns/shape:0/n:12000/tolerance:0/real_time", false},
       {"long runs: diamond 3000^2, trace alone / at 3", "BM_TraceLongRuns/shape:0/n:3000/tolerance:3/real_time",
        "BM_TraceLongRuns/shape:0/n:3000/tolerance:0/real_time", false},
       {"long runs: diamond 12000^2, trace alone / at 3", "BM_TraceLongRuns/shape:0/n:12000/tolerance:3/real_time",
        "BM_TraceLongRuns/shape:0/n:12000/tolerance:0/real_time", false},
       {"long runs: disc 3000^2, trace alone / at 1", "BM_TraceLongRuns/shape:1/n:3000/tolerance:1/real_time",
        "BM_TraceLongRuns/shape:1/n:3000/tolerance:0/real_time", false},
       {"long runs: disc 12000^2, trace alone / at 1", "BM_TraceLongRuns/shape:1/n:12000/tolerance:1/real_time",
        "BM_TraceLongRuns/shape:1/n:12000/tolerance:0/real_time", false},
       {"long runs: disc 3000^2, trace alone / at 3", "BM_TraceLongRuns/shape:1/n:3000/tolerance:3/real_time",
        "BM_TraceLongRuns/shape:1/n:3000/tolerance:0/real_time", false},
       {"long runs: disc 12000^2, trace alone / at 3", "BM_TraceLongRuns/shape:1/n:12000/tolerance:3/real_time",
        "BM_TraceLongRuns/shape:1/n:12000/tolerance:0/real_time", false},
       {"long runs: slope 3000^2, trace alone / at 1", "BM_TraceLongRuns/shape:2/n:3000/tolerance:1/real_time",
        "BM_TraceLongRuns/shape:2/n:3000/tolerance:0/real_time", false},
       {"long runs: slope 12000^2, trace alone / at 1", "BM_TraceLongRuns/shape:2/n:12000/tolerance:1/real_time",
        "BM_TraceLongRuns/shape:2/n:12000/tolerance:0/real_time", false},
       {"long runs: slope 3000^2, trace alone / at 3", "BM_TraceLongRuns/shape:2/n:3000/tolerance:3/real_time",
        "BM_TraceLongRuns/shape:2/n:3000/tolerance:0/real_time", false},
       {"long runs: slope 12000^2, trace alone / at 3", "BM_TraceLongRuns/shape:2/n:12000/tolerance:3/real_time",
        "BM_TraceLongRuns/shape:2/n:12000/tolerance:0/real_time", false}});
}
