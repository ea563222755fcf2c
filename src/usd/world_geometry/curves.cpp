// BasisCurves and NurbsCurves prims into curve sets: cubic and rational
// curves evaluated into polylines of world-space points with a width each.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "usd/world_geometry/world_geometry.h"

namespace brim {

namespace {

// Reads a curves prim into flat arrays that run in step: three floats and one width per point, one
// count and one closed flag per curve. BrimUsdWorld_read_curves loads the attributes, then sends
// each curve through evaluate_nurbs, the cubic segment loop or emit_control_points. All three
// write through Output, which turns points into world space and counts them until finish ends the
// curve. A last pass removes curves that are too short, and only then are the pointers in the head
// set.
double axis_length(const double m[16], int r) {
  return std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
}

using Point = std::array<double, 3>;

// Rows: coefficients of t^3, t^2, t, 1; columns: the segment's four points.
constexpr double kBezier[4][4] = {{-1, 3, -3, 1}, {3, -6, 3, 0}, {-3, 3, 0, 0}, {1, 0, 0, 0}};
// At t = 0 the weights are 1/6, 2/3, 1/6 and 0, so the curve passes near its control points and
// not through them.
constexpr double kBspline[4][4] = {{-1.0 / 6, 0.5, -0.5, 1.0 / 6},
                                   {0.5, -1, 0.5, 0},
                                   {-0.5, 0, 0.5, 0},
                                   {1.0 / 6, 2.0 / 3, 1.0 / 6, 0}};
// At t = 0 the weights are 0, 1, 0, 0: a segment starts exactly at its second point and ends at
// its third.
constexpr double kCatmullRom[4][4] = {{-0.5, 1.5, -1.5, 0.5}, {1, -2.5, 2, -0.5}, {-0.5, 0, 0.5, 0}, {0, 1, 0, 0}};

}  // namespace

// The point is scaled by unit_scale before the matrix, whose translation already carries that
// scale.
void BrimUsdWorld_emit_curve_point(BrimUsdCurveReading* reading, const double point[3]) {
  const double s = reading->unit_scale;
  const double x = point[0] * s, y = point[1] * s, z = point[2] * s;
  const double* m = reading->world;
  reading->points->push_back(float(x * m[0] + y * m[4] + z * m[8] + m[12]));
  reading->points->push_back(float(x * m[1] + y * m[5] + z * m[9] + m[13]));
  reading->points->push_back(float(x * m[2] + y * m[6] + z * m[10] + m[14]));
}

// Width at fraction x (0 to 1) along the curve whose n control points begin at index first.
float BrimUsdWorld_curve_width(const BrimUsdCurveReading* reading, uint64_t first, uint64_t n, double x) {
  const uint64_t w = reading->width_count;
  if (reading->widths == nullptr || w == 0) return 0.0f;
  const float* widths = reading->widths;
  const uint32_t stride = reading->width_stride;
  // Any count other than one width per point falls back to the first width for the whole prim.
  if (w == 1 || w != reading->point_count || n == 0) return float(widths[0] * reading->width_scale);
  const double y = double(n - 1) * x;
  // With n = 4 and x = 0.5, y is 1.5, so i is 1 and f is 0.5: the mean of the second and third
  // widths. At x = 1 both indices clamp to the last point.
  const uint64_t i = std::min<uint64_t>(n - 1, uint64_t(std::max(0.0, std::floor(y))));
  const double f = y - double(i);
  const double a = widths[(first + i) * stride];
  const double b = widths[(first + std::min<uint64_t>(n - 1, i + 1)) * stride];
  return float((a * (1 - f) + b * f) * reading->width_scale);
}

namespace {

// Adds a width with every point, so the two arrays cannot drift apart. finish also records a curve
// that received no points; the clean-up pass needs that zero.
struct Output {
  BrimUsdCurveReading* reading;
  BrimUsdCurveWork* work;
  uint32_t emitted = 0;

  void emit(const double p[3], float width) {
    BrimUsdWorld_emit_curve_point(reading, p);
    work->widths.push_back(width);
    ++emitted;
  }
  void finish(uint8_t closed) {
    work->vertex_counts.push_back(emitted);
    work->closed.push_back(closed);
    emitted = 0;
  }
};

double weight_of(const std::vector<double>& weights, uint64_t i) { return weights.empty() ? 1.0 : weights[i]; }

// De Boor in homogeneous form over the curve's knots t (at least n + K of
// them), S samples per span.
void evaluate_nurbs(Output& out, const float* points, uint64_t first, uint64_t n, uint32_t order, const double* t,
                    const std::vector<double>& weights, uint32_t samples) {
  // p is the degree. The caller guarantees an order of at least 2, n of at least the order, and n
  // + order knots from t onwards.
  const uint64_t p = order - 1;
  const double begin = t[p], end = t[n];
  // Samples are spread evenly over the whole parameter range t[p] to t[n]. Five points of order 4
  // with 8 samples give 16 intervals and so 17 points.
  const uint64_t intervals = uint64_t(samples) * (n - p);
  std::vector<std::array<double, 4>> d(order);
  for (uint64_t s = 0; s <= intervals; ++s) {
    const double u = double(s) * (end - begin) / double(intervals) + begin;
    uint64_t e = p;
    // At the end parameter the ordinary search would stop at the last span, which is empty when
    // end knots repeat more than usual. This picks the last span that starts before the end.
    if (s == intervals && p < n - 1) {
      e = p;
      for (uint64_t k = n - 1; k > p; --k)
        if (t[k] < end) {
          e = k;
          break;
        }
    } else {
      while (e + 1 < n && t[e + 1] <= u) ++e;
    }
    for (uint64_t j = 0; j <= p; ++j) {
      const uint64_t i = first + e - p + j;
      const double w = weight_of(weights, i);
      // Multiplying by the weight makes the blending below linear in all four components; the
      // division at the end undoes it.
      d[j] = {points[3 * i] * w, points[3 * i + 1] * w, points[3 * i + 2] * w, w};
    }
    for (uint64_t r = 1; r <= p; ++r)
      for (uint64_t j = p; j >= r; --j) {
        // j runs downwards because d is updated in place: d[j - 1] must still hold the previous
        // round's value when d[j] is computed.
        const double a = t[e + j - p], b = t[e + j - r + 1];
        // Repeated knots give an empty span; alpha 0 avoids dividing by zero.
        const double alpha = b - a > 1e-30 ? (u - a) / (b - a) : 0.0;
        for (int c = 0; c < 4; ++c) d[j][c] = (1 - alpha) * d[j - 1][c] + alpha * d[j][c];
      }
    const double h[3] = {d[p][0] / d[p][3], d[p][1] / d[p][3], d[p][2] / d[p][3]};
    out.emit(h, BrimUsdWorld_curve_width(out.reading, first, n, double(s) / double(intervals)));
  }
}

// Emits the first m of n control points. The width fraction still runs over n, so leaving out a
// repeated last point does not shift the widths of the others.
void emit_control_points(Output& out, const float* points, uint64_t first, uint64_t n, uint64_t m,
                         bool width_at_zero) {
  for (uint64_t i = 0; i < m; ++i) {
    const double p[3] = {points[3 * (first + i)], points[3 * (first + i) + 1], points[3 * (first + i) + 2]};
    const double x = width_at_zero || n < 2 ? 0.0 : double(i) / double(n - 1);
    out.emit(p, BrimUsdWorld_curve_width(out.reading, first, n, x));
  }
}

}  // namespace

void BrimUsdWorld_read_curves(BrimUsdWorldContext* context, const BrimUsdCurvesEntry* entry, BrimUsdCurveWork* work) {
  const BrimUsdWorldTokens& tk = context->tokens;
  const int32_t prim = int32_t(entry->prim);
  // Clearing everything first means that an early return below leaves an empty set with a curve
  // count of 0.
  work->points.clear();
  work->widths.clear();
  work->vertex_counts.clear();
  work->closed.clear();
  BrimUsdCurveSet& h = work->head;
  h = BrimUsdCurveSet{};
  const uint32_t name = BrimUsdStage_prim_name(context->stage, prim);
  const char* name_text = name ? BrimUsdStage_token_text(context->stage, name) : nullptr;
  h.name = name_text ? name_text : "";
  h.node = entry->walk_node;
  h.visible = entry->visible;

  BrimUsdValue value;
  std::vector<float> point_scratch, width_scratch;
  std::vector<int32_t> count_scratch;
  const float* points = nullptr;
  uint64_t point_count = 0;
  uint32_t components = 0;
  if (!tk.points || !BrimUsdWorld_has_value(context, prim, tk.points, &value) ||
      !BrimUsdWorld_read_float_array(&value, &point_scratch, &points, &point_count, &components) || components != 3)
    return;
  const int32_t* counts = nullptr;
  uint64_t curve_count = 0;
  if (!tk.curveVertexCounts || !BrimUsdWorld_has_value(context, prim, tk.curveVertexCounts, &value) ||
      !BrimUsdWorld_read_int_array(&value, &count_scratch, &counts, &curve_count))
    return;

  double world[16];
  BrimUsdWorld_to_world_space(context, entry->world, world);
  BrimUsdCurveReading reading{};
  // Points at the local matrix above, so reading must not outlive this call.
  reading.world = world;
  reading.unit_scale = context->unit_scale;
  reading.points = &work->points;
  reading.point_count = point_count;
  const double axes = axis_length(entry->world, 0) * axis_length(entry->world, 1) * axis_length(entry->world, 2);
  // A width is one number, so it is scaled by the geometric mean of the three axis lengths: scales
  // of 1, 2 and 4 give a factor of 2. The floor keeps the product above zero.
  reading.width_scale = std::cbrt(std::max(axes, 1e-30)) * context->unit_scale;
  bool has_widths = false;
  uint32_t width_components = 0;
  if (tk.widths && BrimUsdWorld_has_value(context, prim, tk.widths, &value) &&
      BrimUsdWorld_read_float_array(&value, &width_scratch, &reading.widths, &reading.width_count,
                                    &width_components)) {
    has_widths = true;
    reading.width_stride = std::max<uint32_t>(width_components, 1);
  } else {
    // Discards whatever a failed read may have left in these two fields.
    reading.widths = nullptr;
    reading.width_count = 0;
  }

  const uint32_t samples = context->options.curve_samples != 0 ? context->options.curve_samples : 8;
  const bool keep_control_points = (context->options.flags & kBrimUsdWorldCurvesFlag) != 0;
  Output out{&reading, work};
  const uint32_t type = BrimUsdStage_prim_type(context->stage, prim);

  if (type != 0 && type == tk.NurbsCurves) {
    // Basis codes set in this function: 0 linear, 1 Bezier, 2 B-spline, 3 Catmull-Rom, 4 NURBS.
    h.basis = 4;
    std::vector<int32_t> order_scratch;
    const int32_t* orders = nullptr;
    uint64_t order_count = 0;
    if (!tk.order || !BrimUsdWorld_has_value(context, prim, tk.order, &value) ||
        !BrimUsdWorld_read_int_array(&value, &order_scratch, &orders, &order_count))
      orders = nullptr, order_count = 0;
    std::vector<double> knots, weights;
    if (tk.knots && BrimUsdWorld_has_value(context, prim, tk.knots, &value)) {
      knots.resize(value.count);
      // Shrinks to the number of values that were really converted, so the knot check below counts
      // real knots.
      knots.resize(BrimUsdValue_to_doubles(&value, knots.data(), knots.size()));
    }
    if (tk.pointWeights && BrimUsdWorld_has_value(context, prim, tk.pointWeights, &value)) {
      weights.resize(value.count);
      weights.resize(BrimUsdValue_to_doubles(&value, weights.data(), weights.size()));
      // Weights that do not match the points one to one are ignored, and every point then weighs
      // 1.
      if (weights.size() != point_count) weights.clear();
    }
    // Signed: a negative order moves the offset back, and a curve whose
    // knots would start before the array is drawn as its control polygon.
    int64_t knot_offset = 0;
    uint64_t first = 0;
    for (uint64_t k = 0; k < curve_count; ++k) {
      const int64_t c = counts[k];
      const uint64_t n = uint64_t(std::max<int64_t>(c, 0));
      // Stops at the first curve that wants more points than are left; the curves before it are
      // kept.
      if (first + n > point_count) break;
      const int64_t order = orders != nullptr && k < order_count ? orders[k] : 4;
      const bool evaluate = !keep_control_points && order > 1 && int64_t(n) >= order && knot_offset >= 0 &&
                            int64_t(knots.size()) >= knot_offset + int64_t(n) + order;
      if (evaluate)
        evaluate_nurbs(out, points, first, n, uint32_t(order), knots.data() + knot_offset, weights, samples);
      else if (c > 0)
        emit_control_points(out, points, first, n, n, false);
      out.finish(0);
      // Each curve uses up n + order knots, whether or not it was evaluated: 5 points of order 4
      // take 9.
      knot_offset += int64_t(n) + order;
      first += n;
    }
  } else {
    const bool linear = tk.linear != 0 && BrimUsdWorld_read_token(context, prim, tk.type) == tk.linear;
    const uint32_t basis_token = BrimUsdWorld_read_token(context, prim, tk.basis);
    const uint32_t wrap = BrimUsdWorld_read_token(context, prim, tk.wrap);
    const bool periodic = wrap != 0 && wrap == tk.periodic;
    const bool pinned = wrap != 0 && wrap == tk.pinned;
    uint32_t basis = 3;
    // A missing basis means Bezier, while any token other than the two tested here leaves
    // Catmull-Rom.
    if (basis_token == 0 || basis_token == tk.bezier) basis = 1;
    else if (basis_token == tk.bspline) basis = 2;
    h.basis = linear ? 0 : basis;
    const double(*matrix)[4] = basis == 1 ? kBezier : basis == 2 ? kBspline : kCatmullRom;
    std::vector<Point> q;
    uint64_t first = 0;
    for (uint64_t k = 0; k < curve_count; ++k) {
      const int64_t c = counts[k];
      const uint64_t n = uint64_t(std::max<int64_t>(c, 0));
      if (first + n > point_count) break;
      // A cubic segment needs four points, so shorter curves are drawn as their control polygon.
      if (linear || keep_control_points || n < 4) {
        uint64_t m = n;
        // A periodic curve that repeats its first point at the end loses the duplicate, because
        // the closed flag already joins the ends. The comparison is exact.
        if (periodic && n > 1 && points[3 * first] == points[3 * (first + n - 1)] &&
            points[3 * first + 1] == points[3 * (first + n - 1) + 1] &&
            points[3 * first + 2] == points[3 * (first + n - 1) + 2])
          m = n - 1;
        emit_control_points(out, points, first, n, m, c < 2);
        // Two points cannot enclose anything, so closing starts at three.
        out.finish(periodic && m > 2 ? 1 : 0);
        first += n;
        continue;
      }
      q.clear();
      // Pinned curves get an extra point mirrored at each end, 2a - b: with a at 0 and b at 1 it
      // lies at -1. Both B-spline and Catmull-Rom then start exactly at a. Bezier curves meet
      // their end points without this.
      const bool phantoms = pinned && basis != 1;
      auto at = [&](uint64_t i) {
        return Point{points[3 * (first + i)], points[3 * (first + i) + 1], points[3 * (first + i) + 2]};
      };
      if (phantoms) {
        const Point a = at(0), b = at(1);
        q.push_back({2 * a[0] - b[0], 2 * a[1] - b[1], 2 * a[2] - b[2]});
      }
      for (uint64_t i = 0; i < n; ++i) q.push_back(at(i));
      if (phantoms) {
        const Point a = at(n - 1), b = at(n - 2);
        q.push_back({2 * a[0] - b[0], 2 * a[1] - b[1], 2 * a[2] - b[2]});
      }
      const uint64_t size = q.size();
      // Neighbouring Bezier segments share one end point, so they advance by three; the other
      // bases slide along by one.
      const uint64_t step = basis == 1 ? 3 : 1;
      uint64_t segments;
      // Seven open Bezier points give (7 - 4) / 3 + 1 = 2 segments, and six periodic ones give 6 /
      // 3 = 2.
      if (periodic) segments = basis == 1 ? size / 3 : size;
      else segments = size < 4 ? 0 : (size - 4) / step + 1;
      const bool per_point_widths = reading.widths != nullptr && reading.width_count != 0 &&
                                    reading.width_count != 1 && reading.width_count == point_count;
      for (uint64_t g = 0; g < segments; ++g) {
        // The last sample of a periodic curve would repeat its first point, so it is left out. Two
        // segments of 8 samples give 17 points when open and 16 when periodic.
        const uint64_t last_sample = periodic && g + 1 == segments ? samples - 1 : samples;
        // Later segments skip s = 0, which the segment before has already emitted as its last
        // sample.
        for (uint64_t s = g == 0 ? 0 : 1; s <= last_sample; ++s) {
          const double t = double(s) / double(samples);
          double p[3] = {0, 0, 0};
          for (int j = 0; j < 4; ++j) {
            const double w = t * t * t * matrix[0][j] + t * t * matrix[1][j] + t * matrix[2][j] + matrix[3][j];
            // The modulo wraps the closing segments of a periodic curve back to its first points;
            // open curves stay below size.
            const Point& c_point = q[(g * step + uint64_t(j)) % size];
            for (int a = 0; a < 3; ++a) p[a] += w * c_point[a];
          }
          float width = 0.0f;
          if (per_point_widths)
            width = BrimUsdWorld_curve_width(&reading, first, n, (double(g) + t) / double(segments));
          else if (reading.widths != nullptr && reading.width_count != 0)
            width = float(reading.widths[0] * reading.width_scale);
          out.emit(p, width);
        }
      }
      out.finish(periodic ? 1 : 0);
      first += n;
    }
  }

  // Curves of fewer than two points go, with their points, widths and flag.
  uint64_t read_point = 0, write_point = 0, write_curve = 0;
  for (uint64_t k = 0; k < work->vertex_counts.size(); ++k) {
    const uint32_t v = work->vertex_counts[k];
    if (v >= 2) {
      // Curves move down in place, so ranges may overlap and memmove is needed. For counts 4, 1, 3
      // the last curve moves from point 5 to point 4.
      if (write_point != read_point) {
        std::memmove(work->points.data() + 3 * write_point, work->points.data() + 3 * read_point,
                     size_t(v) * 3 * sizeof(float));
        std::memmove(work->widths.data() + write_point, work->widths.data() + read_point, size_t(v) * sizeof(float));
      }
      work->vertex_counts[write_curve] = v;
      work->closed[write_curve] = work->closed[k];
      ++write_curve;
      write_point += v;
    }
    read_point += v;
  }
  work->points.resize(3 * write_point);
  work->widths.resize(write_point);
  work->vertex_counts.resize(write_curve);
  work->closed.resize(write_curve);
  // Pointers are taken after the last resize, so no later change to the vectors invalidates them
  // here.
  h.points = work->points.data();
  h.point_count = uint32_t(write_point);
  h.vertex_counts = work->vertex_counts.data();
  h.curve_count = uint32_t(write_curve);
  h.closed = work->closed.data();
  // Null tells readers that no widths were read, as opposed to widths of zero.
  h.widths = has_widths ? work->widths.data() : nullptr;
}

}  // namespace brim
