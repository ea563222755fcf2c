// The planar wrap: each closed curve becomes a convex loop around the
// target's cut by a thin slab around the curve's plane, pushed out by the
// wrap distance (mitred), or a polygon circumscribed around that cut.
#include <cmath>
#include <cstring>
#include <vector>

#include "curves/projection/curve_projection.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Uv {
  float u, v;
};

Vec3 UnitOrZero(Vec3 v) {
  if (Vec3_length_sq(v) == 0.0f) return Vec3{0.0f, 0.0f, 0.0f};
  return Vec3_normalized(v);
}

// n points laid along the closed polygon `corners` from corner `start`:
// every corner kept, the x = n - k extra points spread over the edges in
// proportion to their lengths. Empty when the polygon has no length.
std::vector<Uv> LayAlong(const std::vector<Uv>& corners, size_t start, size_t n) {
  // Needs n >= k, since n - k is unsigned. The callers test this or pass a polygon with fewer
  // corners than n.
  const size_t k = corners.size();
  std::vector<float> len(k);
  double total = 0.0;
  for (size_t j = 0; j < k; ++j) {
    const Uv a = corners[j], b = corners[(j + 1) % k];
    len[j] = std::sqrt((b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v));
    total += len[j];
  }
  std::vector<Uv> out;
  if (!(total > 1e-8)) return out;
  const double extra = static_cast<double>(n - k);
  double running = 0.0;
  int64_t taken = 0;
  out.reserve(n);
  for (size_t j = 0; j < k; ++j) {
    running += len[(start + j) % k] * extra / total;
    // The last edge takes whatever is left, so rounding cannot change the count. For a square and
    // n = 10, running goes 1.5, 3, 4.5, 6, and the edges emit 2, 3, 2 and 3 points.
    const int64_t upto = j + 1 == k ? static_cast<int64_t>(n - k) : static_cast<int64_t>(std::floor(running));
    const int64_t q = upto - taken + 1;
    taken = upto;
    const Uv a = corners[(start + j) % k], b = corners[(start + j + 1) % k];
    // m = 0 is the corner itself; the far end belongs to the next edge.
    for (int64_t m = 0; m < q; ++m) {
      const float f = static_cast<float>(m) / static_cast<float>(q);
      out.push_back(Uv{a.u + f * (b.u - a.u), a.v + f * (b.v - a.v)});
    }
  }
  return out;
}

}  // namespace

// Stores the point in plane coordinates divided by the scale, dropping its height above the plane.
// A failed push is remembered, and 0 then tells the callers to stop.
int32_t Shrinkwrap_section_add_point(ShrinkwrapSection* s, const float x[3]) {
  if (s->failed) return 0;
  const float d[3] = {x[0] - s->centre[0], x[1] - s->centre[1], x[2] - s->centre[2]};
  const Vec3 q{Array3f_dot(d, s->axis_u) / s->scale, Array3f_dot(d, s->axis_v) / s->scale, 0.0f};
  if (!VectorArray_push(&s->points, q)) s->failed = 1;
  return s->failed ? 0 : 1;
}

// Adds the points that outline the part of the triangle inside the slab; the hull later needs no
// more than these. Triangles with indices out of range are passed over with 1, because 0 is kept
// for running out of memory.
int32_t Shrinkwrap_section_triangle(uint32_t triangle, ShrinkwrapSection* s) {
  const Bvh* t = s->tree;
  if (!t->triangle_indices || !t->points || 3ull * triangle + 2 >= t->triangle_indices->count) return 1;
  float v[3][3], d[3];
  const uint64_t np = VectorArray_length(t->points);
  for (int k = 0; k < 3; ++k) {
    const uint32_t i = static_cast<uint32_t>(t->triangle_indices->data[3ull * triangle + k]);
    if (i >= np) return 1;
    v[k][0] = t->points->x.data[i], v[k][1] = t->points->y.data[i], v[k][2] = t->points->z.data[i];
    const float r[3] = {v[k][0] - s->centre[0], v[k][1] - s->centre[1], v[k][2] - s->centre[2]};
    d[k] = Array3f_dot(s->normal, r);
  }
  const float w = s->half_width, tol = s->tolerance;
  auto along = [&](int k, int k1, float f) {
    const float x[3] = {v[k][0] + f * (v[k1][0] - v[k][0]), v[k][1] + f * (v[k1][1] - v[k][1]),
                        v[k][2] + f * (v[k1][2] - v[k][2])};
    return Shrinkwrap_section_add_point(s, x);
  };
  for (int k = 0; k < 3; ++k) {
    const int k1 = (k + 1) % 3;
    const float a = d[k], b = d[k1];
    if (w > 0.0f) {
      // Corners inside the slab are kept, and edges are cut where they cross either face. From a =
      // -1 to b = 3 the face at 1 gives f = -2 / -4 = 0.5, and -1 + 0.5 * 4 = 1.
      if (std::fabs(a) <= tol + w && !Shrinkwrap_section_add_point(s, v[k])) return 0;
      for (const float level : {-w, w})
        if (((a < level && level < b) || (b < level && level < a)) && !along(k, k1, (a - level) / (a - b))) return 0;
    } else {
      // Without a width, corners within the tolerance count as lying on the plane. An edge is cut
      // only if both its ends are beyond the tolerance, so one that ends on the plane adds no
      // second point there.
      if (std::fabs(a) <= tol && !Shrinkwrap_section_add_point(s, v[k])) return 0;
      if (((a < -tol && b > tol) || (b < -tol && a > tol)) && !along(k, k1, a / (a - b))) return 0;
    }
  }
  return 1;
}

// Quick test of up to eight triangles by the heights of their corners above the plane. The reach
// is one tolerance wider than the exact test needs, so rounding here does not lose a triangle.
int32_t Shrinkwrap_section_block(const BvhTriangleBlock* block, uint32_t lane_mask, void* user) {
  auto* s = static_cast<ShrinkwrapSection*>(user);
  const float* n = s->normal;
  const float reach = 2.0f * s->tolerance + s->half_width;
  for (int l = 0; l < 8; ++l) {
    if (!(lane_mask >> l & 1u)) continue;
    const float h0 = n[0] * (block->ax[l] - s->centre[0]) + n[1] * (block->ay[l] - s->centre[1]) +
                     n[2] * (block->az[l] - s->centre[2]);
    const float h1 = h0 + (n[0] * block->abx[l] + n[1] * block->aby[l] + n[2] * block->abz[l]);
    const float h2 = h0 + (n[0] * block->acx[l] + n[1] * block->acy[l] + n[2] * block->acz[l]);
    if (std::fmax(h0, std::fmax(h1, h2)) >= -reach && std::fmin(h0, std::fmin(h1, h2)) <= reach)
      if (!Shrinkwrap_section_triangle(block->id[l], s)) return 0;
  }
  return 1;
}

// Nothing is written until every check has passed, so an early return leaves this curve in the
// output as it was.
void Shrinkwrap_wrap_curve(const ShrinkwrapContext* ctx, uint64_t c) {
  const Curves* src = ctx->source;
  uint64_t s, e;
  if (!Curves_point_range(src, c, &s, &e) || !Curves_is_closed(src, c) || e - s < 3) return;
  const CurvesShrinkwrapOptions& o = ctx->options;
  const bool wide = o.collide != 0;
  // A curve without a half-width gets 0, and the slab becomes a plain plane cut.
  const float w = ctx->half_widths && c < ctx->half_widths->count ? std::fmax(ctx->half_widths->data[c], 0.0f) : 0.0f;
  const VectorArray* P = &src->positions;
  auto at = [&](uint64_t i) { return Vec3{P->x.data[i], P->y.data[i], P->z.data[i]}; };
  uint64_t n = e - s;
  Vec3 lo = at(s), hi = at(s);
  double sum[3] = {0.0, 0.0, 0.0};
  for (uint64_t i = s; i < e; ++i) {
    const Vec3 p = at(i);
    lo = Vec3_min(lo, p), hi = Vec3_max(hi, p);
    sum[0] += p.x, sum[1] += p.y, sum[2] += p.z;
  }
  const float D = Vec3_length(Vec3_sub(hi, lo));
  // Turns away curves without size, and NaN or infinite extents.
  if (!(D > 1e-12f) || !std::isfinite(D)) return;
  const bool repeats = Vec3_length_sq(Vec3_sub(at(e - 1), at(s))) <= (D * 1e-6f) * (D * 1e-6f);
  if (repeats) {
    n -= 1;
    if (n < 3) return;
    const Vec3 last = at(e - 1);
    // The closing copy must not count twice, or the centre would be drawn towards the seam.
    sum[0] -= last.x, sum[1] -= last.y, sum[2] -= last.z;
  }
  float W = o.offset;
  if (wide) {
    float largest = 0.0f;
    for (uint64_t i = s; i < e && i < src->radius.count; ++i) largest = std::fmax(largest, src->radius.data[i]);
    // The widest radius on the curve counts for the whole loop, and a negative offset is ignored.
    // Without collide, the offset is used with its sign.
    W = std::fmax(o.offset, 0.0f) + largest;
  }
  const Vec3 centre{static_cast<float>(sum[0] / static_cast<double>(n)), static_cast<float>(sum[1] / static_cast<double>(n)),
                    static_cast<float>(sum[2] / static_cast<double>(n))};
  Vec3 N{0.0f, 0.0f, 0.0f};
  // Adds up the cross products of a fan around the centre, so slightly bent curves still get an
  // average plane. N follows the curve's direction, and its length is twice the enclosed area in
  // units of D squared.
  for (uint64_t k = 1; k <= n; ++k) {
    const Vec3 a = Vec3_scale(Vec3_sub(at(s + k - 1), centre), 1.0f / D);
    const Vec3 b = Vec3_scale(Vec3_sub(at(s + k % n), centre), 1.0f / D);
    N = Vec3_add(N, Vec3_cross(a, b));
  }
  if (Vec3_length_sq(N) < 1e-16f) return;
  N = Vec3_length_sq(N) < 1e-12f ? Vec3{0.0f, 0.0f, 0.0f} : Vec3_normalized(N);
  const Vec3 r0 = Vec3_sub(at(s), centre);
  // The u axis points from the centre to the first point, which puts that point at angle 0. If the
  // point lies on the centre the axis is zero, and the curve is left alone.
  const Vec3 axis_u = UnitOrZero(Vec3_sub(r0, Vec3_scale(N, Vec3_dot(r0, N))));
  if (Vec3_length_sq(axis_u) < 0.5f) return;
  const Vec3 axis_v = Vec3_cross(N, axis_u);

  // The root box cut down to the slab along N's dominant axis.
  const Bounds box = Bvh_bounds(ctx->tree);
  const float bmin[3] = {box.min.x, box.min.y, box.min.z}, bmax[3] = {box.max.x, box.max.y, box.max.z};
  const float nv[3] = {N.x, N.y, N.z}, cv[3] = {centre.x, centre.y, centre.z};
  // Dividing by the largest component of the unit normal stays well conditioned, as it is never
  // below about 0.577.
  int dom = std::fabs(N.y) >= std::fabs(N.x) ? 1 : 0;
  if (std::fabs(N.z) > std::fabs(nv[dom])) dom = 2;
  const int o1 = (dom + 1) % 3, o2 = (dom + 2) % 3;
  float lo_d = INFINITY, hi_d = -INFINITY;
  // Finds where the plane meets the four lines along which the box runs in the dominant direction;
  // their range bounds the cut.
  for (int corner = 0; corner < 4; ++corner) {
    float q[3];
    q[dom] = bmin[dom];
    q[o1] = corner & 1 ? bmax[o1] : bmin[o1];
    q[o2] = corner & 2 ? bmax[o2] : bmin[o2];
    const float r[3] = {cv[0] - q[0], cv[1] - q[1], cv[2] - q[2]};
    const float x = q[dom] + Array3f_dot(r, nv) / nv[dom];
    lo_d = std::fmin(lo_d, x), hi_d = std::fmax(hi_d, x);
  }
  // The half-width is measured along N, so it covers more along the axis: 0.4 with a component of
  // 0.8 becomes 0.5.
  lo_d -= w / std::fabs(nv[dom]);
  hi_d += w / std::fabs(nv[dom]);
  lo_d = std::fmin(std::fmax(lo_d, bmin[dom]), bmax[dom]);
  hi_d = std::fmin(std::fmax(hi_d, bmin[dom]), bmax[dom]);
  if (lo_d > hi_d + D * 1e-6f) return;
  float cut_min[3] = {bmin[0], bmin[1], bmin[2]}, cut_max[3] = {bmax[0], bmax[1], bmax[2]};
  cut_min[dom] = lo_d, cut_max[dom] = hi_d;
  // The diagonal of the cut box is the unit of the 2D coordinates, which keeps the fixed limits
  // below independent of the model's size. For 10 the tolerance is 1e-5.
  const float scale = Vec3_length(Vec3{cut_max[0] - cut_min[0], cut_max[1] - cut_min[1], cut_max[2] - cut_min[2]});
  if (!(scale > 1e-12f)) return;

  ShrinkwrapSection sec{};
  sec.tree = ctx->tree;
  std::memcpy(sec.centre, cv, sizeof cv);
  sec.axis_u[0] = axis_u.x, sec.axis_u[1] = axis_u.y, sec.axis_u[2] = axis_u.z;
  sec.axis_v[0] = axis_v.x, sec.axis_v[1] = axis_v.y, sec.axis_v[2] = axis_v.z;
  std::memcpy(sec.normal, nv, sizeof nv);
  sec.scale = scale;
  sec.tolerance = scale * 1e-6f;
  sec.half_width = w;
  VectorArray_init(&sec.points);
  const Uv start{Vec3_dot(r0, axis_u) / scale, Vec3_dot(r0, axis_v) / scale};

  // Declared outside the lambda, so that the hull and the section points are freed whichever
  // return is taken.
  Curves hull;
  Curves_init(&hull);
  [&] {
    // The margin is wider than the block test's, which is wider than the triangle test's, so each
    // stage passes on at least what the next one needs.
    Bvh_ray_visit_packets(ctx->tree, cv, nv, 4.0f * sec.tolerance + w, Shrinkwrap_section_block, &sec);
    if (sec.failed && ctx->curve_no_memory) ctx->curve_no_memory[c] = 1;
    // With fewer than three points the target hardly meets the slab, and the curve stays as it is.
    // That is no error, unlike the failure recorded just before.
    if (sec.failed || VectorArray_length(&sec.points) < 3) return;
    if (!Curves_point_convex(&sec.points, 2, &hull)) {
      // Three or more points always have an outline: only memory can fail it.
      if (ctx->curve_no_memory) ctx->curve_no_memory[c] = 1;
      return;
    }
    if (Curves_curve_count(&hull) != 1 || !Curves_is_closed(&hull, 0)) return;
    const size_t k = static_cast<size_t>(Curves_point_count(&hull));
    if (k < 3) return;
    std::vector<Uv> H(k), Ho(k);
    for (size_t j = 0; j < k; ++j) H[j] = Uv{hull.positions.x.data[j], hull.positions.y.data[j]};
    // In collide mode the distance is added to the tangent lines of the polygon further down, so
    // it must not be applied here as well.
    const float off = (wide ? 0.0f : W) / scale;
    size_t j0 = 0;
    float best = INFINITY;
    for (size_t j = 0; j < k; ++j) {
      const Uv a = H[(j + k - 1) % k], b = H[j], cn = H[(j + 1) % k];
      const Vec3 t1 = UnitOrZero(Vec3{b.u - a.u, b.v - a.v, 0.0f});
      const Vec3 t2 = UnitOrZero(Vec3{cn.u - b.u, cn.v - b.v, 0.0f});
      const float bend = 1.0f + (t1.x * t2.x + t1.y * t2.y);
      // The edges turn back on themselves here, and the mitre would grow without bound.
      if (bend <= 1e-7f) return;
      // Moves both adjoining edges of a counterclockwise hull outwards by off. At a right angle
      // with t1 = (1, 0) and t2 = (0, 1), bend is 1 and the corner moves by off * (1, -1).
      Ho[j] = Uv{b.u + (off / bend) * (t1.y + t2.y), b.v + (off / bend) * -(t1.x + t2.x)};
      const float d2 = (Ho[j].u - start.u) * (Ho[j].u - start.u) + (Ho[j].v - start.v) * (Ho[j].v - start.v);
      // The corner nearest the curve's first point becomes the first output point, which keeps the
      // numbering close to the source.
      if (d2 < best) best = d2, j0 = j;
    }
    double T = 0.0;
    for (size_t j = 0; j < k; ++j) {
      const Uv a = Ho[j], b = Ho[(j + 1) % k], ha = H[j], hb = H[(j + 1) % k];
      // An edge that now runs backwards means that a negative offset was too large for the shape:
      // a side of 1 moved in by 0.6 at both ends would have length -0.2.
      if (!((b.u - a.u) * (hb.u - ha.u) + (b.v - a.v) * (hb.v - ha.v) > 0.0f)) return;
      T += std::sqrt((b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v));
    }
    if (!(T > 1e-8)) return;
    std::vector<Uv> Q;
    // Enough points for every corner: the offset hull is followed exactly. Otherwise a polygon
    // with fewer corners is put around it.
    if (n >= k && !wide) {
      Q = LayAlong(Ho, j0, n);
    } else {
      // In collide mode a third of the points become corners and the rest are spread along the
      // edges. For n = 24 there are 8 corners and 16 points between them.
      const size_t q = wide ? std::max<size_t>(n / 3, 3) : n;
      const double delta = kPi / static_cast<double>(q);
      std::vector<Uv> poly(q);
      for (size_t i = 0; i < q; ++i) {
        const double theta = static_cast<double>(i) * 2.0 * kPi / static_cast<double>(q);
        // Corner i is where two tangent lines meet, with normals half a turn step to either side
        // of theta. The second line of one corner is the first of the next, so the corners join
        // into one polygon.
        const float alpha = static_cast<float>(theta - delta), beta = static_cast<float>(theta + delta);
        const float ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
        float sup_a = -INFINITY, sup_b = -INFINITY;
        for (const Uv& h : Ho) {
          // The farthest extent of the hull in each direction; lines placed there touch it without
          // cutting it.
          sup_a = std::fmax(sup_a, h.u * ca + h.v * sa);
          sup_b = std::fmax(sup_b, h.u * cb + h.v * sb);
        }
        // Moves the tangent lines out by W, so the edges keep that distance from the cut as well
        // as the corners.
        if (wide) sup_a += W / scale, sup_b += W / scale;
        // This is the sine of the angle between the two normals, 2 * pi / q, and is above 0
        // because q is at least 3.
        const float den = sb * ca - cb * sa;
        poly[i] = Uv{(sup_a * sb - sup_b * sa) / den, (sup_b * ca - sup_a * cb) / den};
      }
      if (wide && q < n)
        Q = LayAlong(poly, 0, n);
      else
        Q = poly;
    }
    if (Q.size() != n) return;
    std::vector<Vec3> X(n);
    for (uint64_t l = 0; l < n; ++l) {
      X[l] = Vec3_add(centre, Vec3_scale(Vec3_add(Vec3_scale(axis_u, Q[l].u), Vec3_scale(axis_v, Q[l].v)), scale));
      // One point beyond max_distance rejects the whole curve, so no loop is left half wrapped. A
      // limit of 0 or less turns the test off.
      if (o.max_distance > 0.0f && Vec3_distance(X[l], at(s + l)) > o.max_distance) return;
    }
    VectorArray* out = &ctx->output->positions;
    for (uint64_t l = 0; l < n; ++l) VectorArray_set(out, s + l, X[l]);
    // Keeps the repeated closing point on the first one.
    if (repeats) VectorArray_set(out, e - 1, X[0]);
  }();
  Curves_free(&hull);
  VectorArray_free(&sec.points);
}

// Output starts as a copy of the source, and curves that cannot be wrapped stay that way. Returns
// 0 if the copy or an allocation failed, and 1 otherwise, also when there was nothing to do.
int32_t Curves_shrinkwrap_project(const Curves* source, Geometry* target, const CurvesShrinkwrapOptions* options,
                                  const FloatArray* half_widths, Curves* output, const Bvh* tree) {
  if (!source || !options || !output || source == output) return 1;
  if (!Curves_copy(source, output) || Curves_point_count(output) != Curves_point_count(source)) return 0;
  if (!tree && target) tree = Shrinkwrap_target_index(target);
  if (!tree || Bvh_is_empty(tree)) return 1;
  const uint64_t curves = Curves_curve_count(output);
  // Asks for at least one element, so that an empty input is not mistaken for a failed allocation.
  // Each curve has its own slot, so workers need no lock.
  int32_t* no_memory = static_cast<int32_t*>(Heap_calloc(curves ? curves : 1, sizeof(int32_t)));
  if (!no_memory) return 0;
  ShrinkwrapContext ctx{};
  ctx.tree = tree;
  ctx.source = source;
  ctx.output = output;
  ctx.half_widths = half_widths;
  ctx.options = *options;
  // Set on the context's copy, so the caller's options do not change. Curves wrapped from here
  // therefore take the circumscribed polygon.
  ctx.options.collide = 1;
  ctx.curve_no_memory = no_memory;
  Parallel_for_each(
      0, curves,
      [](void* c, uint32_t, uint64_t lo, uint64_t) { Shrinkwrap_wrap_curve(static_cast<const ShrinkwrapContext*>(c), lo); },
      &ctx);
  // The workers wrote positions directly, so anything cached from the copied ones is out of date.
  Curves_free_caches(output);
  int32_t ok = 1;
  // A failure on one curve does not undo the others: output may hold wrapped curves even when 0 is
  // returned.
  for (uint64_t c = 0; c < curves; ++c)
    if (no_memory[c]) ok = 0;
  Heap_free(no_memory);
  return ok;
}

}  // namespace brim
