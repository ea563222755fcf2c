// A mesh laid along the path of a curve set: its axis mapped onto the arc
// length, its cross-section carried by transported frames.
#include <cmath>

#include "geometry/normals/normals.h"
#include "meshops/deform/deform.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Lays a mesh along a set of curves. CurvePath_build flattens the curves into one run of segments,
// each with end points, end frames and a starting arc length, and adds a lookup table over that
// length. Map_point turns a point's place on the chosen axis into a fraction of the length, gets
// the frame there from Path_frame and sets the point down by its two cross coordinates. A path
// needs CurvePath_init before the build and CurvePath_free afterwards, even when the build fails.
// During the mapping the path is only read, so the workers share one.
constexpr Vec3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
constexpr float kShortSegment = 1e-8f;

// v / |v| where the squared length reaches `min_sq`, else the zero vector.
Vec3 Unit(Vec3 v) { return Vec3_normalize(v); }
Vec3 Unit_or(Vec3 v, float min_sq, Vec3 fallback) {
  return Vec3_length_sq(v) < min_sq ? fallback : Vec3_normalize(v);
}

Vec3 Get(const VectorArray& a, uint64_t i) { return Vec3{a.x.data[i], a.y.data[i], a.z.data[i]}; }

int Push(VectorArray* a, Vec3 v) { return VectorArray_push(a, v); }

// Gives init, free and reserve one list to loop over, with k from 0 to 7. A new array in the path
// needs an entry here and a higher bound in those loops.
VectorArray* Arrays(CurvePath* p, int k) {
  VectorArray* all[] = {&p->start,     &p->end,       &p->normal0,  &p->normal1,
                        &p->binormal0, &p->binormal1, &p->tangent0, &p->tangent1};
  return all[k];
}

// The tangents and transported frames of one curve's points.
struct CurvePointFrames {
  Vec3* t;
  Vec3* n;
  Vec3* b;
};

// Fills m frames, where m is at least 2. Tangents come first, because each normal after the first
// is the previous one carried along by the turn between two neighbouring tangents; that keeps the
// cross-section from spinning about the curve.
void Point_frames(const Curves* c, uint64_t first, uint64_t m, bool closed, CurvePointFrames f) {
  auto p = [&](uint64_t i) { return Get(c->positions, first + i); };
  for (uint64_t i = 0; i < m; ++i) {
    // At the ends of an open curve the missing neighbour is the point itself, giving a zero
    // difference that the one-sided direction below replaces. A closed curve wraps round instead.
    const uint64_t prev = i > 0 ? i - 1 : (closed ? m - 1 : 0);
    const uint64_t next = i + 1 < m ? i + 1 : (closed ? 0 : m - 1);
    Vec3 back = Vec3_sub(p(i), p(prev)), fwd = Vec3_sub(p(next), p(i));
    if (!closed && i == 0) back = fwd;
    if (!closed && i + 1 == m) fwd = back;
    if (Vec3_length_sq(back) < 1e-20f) back = kZ;
    if (Vec3_length_sq(fwd) < 1e-20f) fwd = kZ;
    back = Unit(back);
    fwd = Unit(fwd);
    // Both directions have unit length, so a long segment weighs no more than a short one:
    // arriving along (1,0,0) and leaving along (0,1,0) gives (0.71,0.71,0). An exact reversal sums
    // to zero and takes the outgoing direction.
    Vec3 sum = Vec3_add(back, fwd);
    if (Vec3_length_sq(sum) < 1e-20f) sum = fwd;
    f.t[i] = Unit_or(Unit(sum), 1e-20f, kZ);
  }
  const Vec3 t0 = f.t[0];
  // A tangent running along Y would make the cross product with Y vanish, so X serves as up there.
  // For a tangent (1,0,0), b becomes (0,0,1) and the first normal (0,1,0).
  const Vec3 up = t0.x * t0.x + t0.z * t0.z < 1e-10f ? kX : kY;
  Vec3 b = Vec3_cross(t0, up);
  if (Vec3_length_sq(b) < 1e-12f) b = Vec3_cross(kZ, t0);
  if (Vec3_length_sq(b) < 1e-12f) b = kX;
  b = Unit(b);
  f.b[0] = b;
  f.n[0] = Unit_or(Vec3_cross(b, t0), 1e-12f, kY);
  for (uint64_t i = 1; i < m; ++i) {
    Vec3 n = Vec3_rotate_between(f.n[i - 1], f.t[i - 1], f.t[i]);
    // Removes the part along the tangent that rounding leaves behind, which would otherwise build
    // up from point to point.
    n = Vec3_sub(n, Vec3_scale(f.t[i], Vec3_dot(n, f.t[i])));
    if (Vec3_length_sq(n) < 1e-20f) n = f.n[i - 1];
    n = Unit(n);
    Vec3 bi = Vec3_cross(f.t[i], n);
    if (Vec3_length_sq(bi) < 1e-20f) bi = f.b[i - 1];
    f.b[i] = Unit(bi);
    f.n[i] = Unit_or(Vec3_cross(f.b[i], f.t[i]), 1e-20f, kY);
  }
}

// What the mapping body reads.
struct AlongContext {
  // The src pointers read the input mesh and the dst pointers write the copy, so no point sees
  // another's result. The normal pointers are set only when normals is nonzero.
  const float* src[3];  // axis, first cross, second cross
  const float* src_n[3];
  float* dst[3];
  float* dst_n[3];
  float axis_min, inv_extent, offset, span, centre1, centre2;
  const CurvePath* path;
  int normals;
};

// The frame at fraction x in plain floats: it runs once per mesh point, so
// it stays in one inlined body. Unit lengths follow Vec3_normalize (zero
// below a squared length of 1e-12), fallbacks below 1e-20.
struct PathFrame {
  float p[3], n[3], b[3], t[3];
};

inline void Cross3(const float* a, const float* b, float* out) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The zeroed vector fails the second test too, so anything with a squared length under 1e-12 ends
// as the fallback: (1e-7,0,0) has 1e-14 and is replaced.
inline void Unit3_or(float* v, float fx, float fy, float fz) {
  const float sq = Array3f_dot(v, v);
  if (sq < 1e-12f) {
    v[0] = v[1] = v[2] = 0.0f;
  } else {
    const float inv = 1.0f / std::sqrt(sq);
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
  }
  if (Array3f_dot(v, v) < 1e-20f) {
    v[0] = fx;
    v[1] = fy;
    v[2] = fz;
  }
}

// Finds the segment holding fraction x of the total length, and the fraction within it. The table
// gives a first guess, and the two walks correct it where the table is coarser than the segments
// or rounding put it one off. With segments of length 1 and 3, x = 0.5 means arc length 2, hence
// segment 1 and fraction (2 - 1) / 3 = 0.33.
inline void CurvePath_locate_inline(const CurvePath* path, float x, uint64_t* segment, float* fraction) {
  const float a = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  const uint64_t last = path->lookup_count - 1;
  float jf = a * static_cast<float>(last);
  uint64_t j = jf > 0.0f ? static_cast<uint64_t>(jf) : 0;
  if (j > last) j = last;
  uint64_t i = path->lookup[j];
  if (i >= path->segment_count) i = path->segment_count - 1;
  const float s = a * path->total;
  const float* starts = path->arc_start.data;
  while (i + 1 < path->segment_count && starts[i + 1] <= s) ++i;
  while (i > 0 && s < starts[i]) --i;
  float f = (s - starts[i]) * path->inverse_length.data[i];
  *segment = i;
  *fraction = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
}

// Blends the end frames of the located segment, then makes the result orthonormal again, since a
// blend of two unit frames is in general neither unit length nor square.
inline void Path_frame(const CurvePath* path, float x, PathFrame* out) {
  uint64_t i = 0;
  float f = 0.0f;
  CurvePath_locate_inline(path, x, &i, &f);
  auto lerp = [&](const VectorArray& a, const VectorArray& b, float* o) {
    o[0] = a.x.data[i] + (b.x.data[i] - a.x.data[i]) * f;
    o[1] = a.y.data[i] + (b.y.data[i] - a.y.data[i]) * f;
    o[2] = a.z.data[i] + (b.z.data[i] - a.z.data[i]) * f;
  };
  lerp(path->start, path->end, out->p);
  float* t = out->t;
  lerp(path->tangent0, path->tangent1, t);
  Unit3_or(t, 0, 0, 1);
  float* n = out->n;
  lerp(path->normal0, path->normal1, n);
  const float along = Array3f_dot(n, t);
  n[0] = n[0] - t[0] * along;
  n[1] = n[1] - t[1] * along;
  n[2] = n[2] - t[2] * along;
  // Opposed end normals can cancel in the blend. The binormal crossed with the tangent points the
  // same way as the normal, so it takes over.
  if (Array3f_dot(n, n) < 1e-20f) {
    float bi[3];
    lerp(path->binormal0, path->binormal1, bi);
    Cross3(bi, t, n);
  }
  Unit3_or(n, 0, 1, 0);
  float* b = out->b;
  Cross3(t, n, b);
  Unit3_or(b, 1, 0, 0);
  Cross3(b, t, n);
  Unit3_or(n, 0, 1, 0);
}

void Map_point(const AlongContext& k, uint64_t i) {
  // For an axis range of 0 to 2, a coordinate of 0.5 gives u = 0.25; with offset 0.25 and span 0.5
  // the point reads the path at 0.375. The clamp stops rounding from pushing a point outside its
  // stretch.
  float u = (k.src[0][i] - k.axis_min) * k.inv_extent;
  u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
  PathFrame f;
  Path_frame(k.path, k.offset + k.span * u, &f);
  const float c1 = k.src[1][i] - k.centre1, c2 = k.src[2][i] - k.centre2;
  for (int d = 0; d < 3; ++d) k.dst[d][i] = f.p[d] + c1 * f.n[d] + c2 * f.b[d];
  if (!k.normals) return;
  const float na = k.src_n[0][i], n1 = k.src_n[1][i], n2 = k.src_n[2][i];
  float o[3];
  for (int d = 0; d < 3; ++d) o[d] = na * f.t[d] + n1 * f.n[d] + n2 * f.b[d];
  const float len = std::sqrt(Array3f_dot(o, o));
  if (len != 0.0f)
    for (float& v : o) v *= 1.0f / len;
  if (Array3f_dot(o, o) < 1e-20f) o[0] = 0.0f, o[1] = 1.0f, o[2] = 0.0f;
  for (int d = 0; d < 3; ++d) k.dst_n[d][i] = o[d];
}

}  // namespace

// Rodrigues' rotation: k must have unit length, and c and s are the cosine and sine of the angle,
// so callers that already hold them need no trigonometry.
Vec3 Vec3_rotate_axis_angle(Vec3 v, Vec3 k, float c, float s) {
  const Vec3 kv = Vec3_cross(k, v);
  const float along = Vec3_dot(k, v) * (1.0f - c);
  return Vec3{v.x * c + kv.x * s + k.x * along, v.y * c + kv.y * s + k.y * along, v.z * c + kv.z * s + k.z * along};
}

// Applies to v the smallest rotation that takes the direction of a to that of b. The dot and cross
// products of the unit vectors supply cosine and sine directly. A zero a or b, or equal
// directions, return v unchanged.
Vec3 Vec3_rotate_between(Vec3 v, Vec3 a, Vec3 b) {
  const float la = Vec3_length(a), lb = Vec3_length(b);
  if (la <= 1e-12f || lb <= 1e-12f) return v;
  const Vec3 ua = Vec3_scale(a, 1.0f / la), ub = Vec3_scale(b, 1.0f / lb);
  const float c = Math_clamp(Vec3_dot(ua, ub), -1.0f, 1.0f);
  const Vec3 w = Vec3_cross(ua, ub);
  const float lw = Vec3_length(w);
  if (lw >= 1e-8f) return Vec3_rotate_axis_angle(v, Vec3_scale(w, 1.0f / lw), c, lw);
  if (c > 0.0f) return v;
  // Opposite directions leave the axis undefined, so any perpendicular serves for the half turn: Y
  // crossed with ua, or X when ua lies along Y.
  Vec3 axis = Vec3_cross(kY, ua);
  if (Vec3_length(axis) < 1e-8f) axis = Vec3_cross(kX, ua);
  const float l = Vec3_length(axis);
  if (l < 1e-8f) return v;
  return Vec3_rotate_axis_angle(v, Vec3_scale(axis, 1.0f / l), -1.0f, 0.0f);
}

void DeformAlongCurvesOptions_init(DeformAlongCurvesOptions* o) {
  if (o) *o = DeformAlongCurvesOptions{0, 0.5f, 1.0f};
}

void CurvePath_init(CurvePath* path) {
  *path = CurvePath{};
  for (int k = 0; k < 8; ++k) VectorArray_init(Arrays(path, k));
}

void CurvePath_free(CurvePath* path) {
  for (int k = 0; k < 8; ++k) VectorArray_free(Arrays(path, k));
  PodArray_free(AsPod(&path->arc_start));
  PodArray_free(AsPod(&path->inverse_length));
  Heap_free(path->lookup);
  path->lookup = nullptr;
  path->lookup_count = path->segment_count = 0;
  path->total = 0.0f;
}

// Expects a path fresh from CurvePath_init, because the pushes append and the lookup pointer is
// overwritten. Returns 0 when no usable segment exists or memory runs out, possibly with arrays
// part filled, which the caller still has to free.
int CurvePath_build(const Curves* c, CurvePath* path) {
  const uint64_t curves = Curves_curve_count(c);
  if (curves == 0 || Curves_point_count(c) == 0) return 0;
  uint64_t estimate = 0, longest = 0;
  for (uint64_t i = 0; i < curves; ++i) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(c, i, &first, &end) || end - first < 2) continue;
    // An upper bound, as short segments are dropped later: four points make four segments when
    // closed and three when open.
    estimate += Curves_is_closed(c, i) ? end - first : end - first - 1;
    longest = end - first > longest ? end - first : longest;
  }
  if (estimate == 0) return 0;
  for (int k = 0; k < 8; ++k)
    if (!VectorArray_reserve(Arrays(path, k), estimate)) return 0;
  if (!PodArray_reserve(AsPod(&path->arc_start), estimate) || !PodArray_reserve(AsPod(&path->inverse_length), estimate))
    return 0;
  Vec3* frames = static_cast<Vec3*>(Heap_alloc_array(3 * longest, sizeof(Vec3)));
  if (!frames) return 0;
  const CurvePointFrames f{frames, frames + longest, frames + 2 * longest};
  float total = 0.0f;
  int ok = 1;
  for (uint64_t i = 0; i < curves && ok; ++i) {
    uint64_t first = 0, end = 0;
    if (!Curves_point_range(c, i, &first, &end) || end - first < 2) continue;
    const uint64_t m = end - first;
    const bool closed = Curves_is_closed(c, i) != 0;
    Point_frames(c, first, m, closed, f);
    const uint64_t segments = closed ? m : m - 1;
    for (uint64_t k = 0; k < segments && ok; ++k) {
      const uint64_t k1 = k + 1 < m ? k + 1 : 0;
      const Vec3 a = Get(c->positions, first + k), b = Get(c->positions, first + k1);
      const float length = Vec3_distance(a, b);
      // Dropping these keeps 1 / length finite, and the negated test also rejects a NaN length.
      if (!(length > kShortSegment)) continue;
      ok = Push(&path->start, a) && Push(&path->end, b) && Push(&path->normal0, f.n[k]) &&
           Push(&path->normal1, f.n[k1]) && Push(&path->binormal0, f.b[k]) && Push(&path->binormal1, f.b[k1]) &&
           Push(&path->tangent0, f.t[k]) && Push(&path->tangent1, f.t[k1]) &&
           FloatArray_push(&path->arc_start, total) && FloatArray_push(&path->inverse_length, 1.0f / length);
      // The sum runs on across curves, so a gap between two curves takes up no length and the mesh
      // jumps from one end to the next start.
      total += length;
    }
  }
  Heap_free(frames);
  const uint64_t s = path->arc_start.count;
  if (!ok || s == 0 || !(total > kShortSegment)) return 0;
  path->segment_count = s;
  path->total = total;
  // Sixteen entries per segment within fixed limits: 10 segments get 1024, 100 get 1600 and 5000
  // get 65536. The lower limit also keeps count - 1 above zero in the division below.
  uint64_t count = 16 * s;
  count = count < 1024 ? 1024 : (count > 65536 ? 65536 : count);
  path->lookup = static_cast<uint32_t*>(Heap_alloc_array(count, sizeof(uint32_t)));
  if (!path->lookup) return 0;
  path->lookup_count = count;
  // Carried from entry to entry, since the sampled length only grows; the fill is one pass over
  // table and segments.
  uint64_t seg = 0;
  for (uint64_t j = 0; j < count; ++j) {
    const float at = static_cast<float>(j) / static_cast<float>(count - 1) * total;
    while (seg + 1 < s && at >= path->arc_start.data[seg + 1]) ++seg;
    path->lookup[j] = static_cast<uint32_t>(seg);
  }
  return 1;
}

void CurvePath_locate(const CurvePath* path, float x, uint64_t* segment, float* fraction) {
  CurvePath_locate_inline(path, x, segment, fraction);
}

void CurvePath_frame_at(const CurvePath* path, float x, Vec3* position, Vec3* normal, Vec3* binormal, Vec3* tangent) {
  PathFrame f;
  Path_frame(path, x, &f);
  *position = Vec3{f.p[0], f.p[1], f.p[2]};
  *normal = Vec3{f.n[0], f.n[1], f.n[2]};
  *binormal = Vec3{f.b[0], f.b[1], f.b[2]};
  *tangent = Vec3{f.t[0], f.t[1], f.t[2]};
}

Geometry MeshOps_deform_along_curves_ex(const Geometry* g, const Curves* curves,
                                        const DeformAlongCurvesOptions* options) {
  Geometry out;
  Geometry_init(&out);
  if (!g || !Geometry_copy(g, &out)) return out;
  const uint64_t n = Geometry_point_count(&out);
  if (!curves || n == 0 || Geometry_face_count(&out) == 0) return out;
  CurvePath path;
  CurvePath_init(&path);
  if (!CurvePath_build(curves, &path)) {
    CurvePath_free(&path);
    return out;
  }
  DeformAlongCurvesOptions o;
  DeformAlongCurvesOptions_init(&o);
  if (options) o = *options;
  float span = std::isfinite(o.span) ? o.span : 1.0f;
  float position = std::isfinite(o.position) ? o.position : 0.5f;
  position = Math_clamp(position, 0.0f, 1.0f);
  span = Math_clamp(span, 0.0001f, 1.0f);
  Vec3 lo, hi;
  VectorArray_bounds(&g->positions, &lo, &hi);
  const float e[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  // Compared before the shift, so no caller value can overflow it.
  int axis = o.axis >= 1 && o.axis <= 3 ? o.axis - 1 : -1;
  // Options 1, 2 and 3 pick x, y and z, and anything else the longest side of the bounds. Ties go
  // to the lower axis: sides 1, 3, 3 choose y.
  if (axis < 0) axis = e[2] > std::fmax(e[0], e[1]) ? 2 : (e[1] > e[0] ? 1 : 0);
  const int c1 = axis == 0 ? 1 : 0, c2 = axis == 2 ? 1 : 2;
  const float lo_a[3] = {lo.x, lo.y, lo.z}, hi_a[3] = {hi.x, hi.y, hi.z};
  const float* sp[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  const float* sn[3] = {g->normals.x.data, g->normals.y.data, g->normals.z.data};
  AlongContext k{};
  k.src[0] = sp[axis];
  k.src[1] = sp[c1];
  k.src[2] = sp[c2];
  const int normals = g->has_normals && out.has_normals && VectorArray_length(&g->normals) == n &&
                      VectorArray_length(&out.normals) == n;
  if (normals) {
    k.src_n[0] = sn[axis];
    k.src_n[1] = sn[c1];
    k.src_n[2] = sn[c2];
    k.dst_n[0] = out.normals.x.data;
    k.dst_n[1] = out.normals.y.data;
    k.dst_n[2] = out.normals.z.data;
  }
  k.dst[0] = out.positions.x.data;
  k.dst[1] = out.positions.y.data;
  k.dst[2] = out.positions.z.data;
  k.axis_min = lo_a[axis];
  // A mesh flat along the axis has zero extent; the floor keeps the inverse finite and every point
  // lands at u = 0.
  k.inv_extent = 1.0f / std::fmax(e[axis], 1e-20f);
  // Position slides the covered stretch within the room the span leaves, so offset + span stays
  // within 1: span 0.5 at position 1 covers 0.5 to 1.
  k.offset = (1.0f - span) * position;
  k.span = span;
  k.centre1 = (lo_a[c1] + hi_a[c1]) * 0.5f;
  k.centre2 = (lo_a[c2] + hi_a[c2]) * 0.5f;
  k.path = &path;
  k.normals = normals;
  // Every point takes the one formula, so no point's result depends on
  // which worker's range holds it.
  Parallel_for(0, n, 8192, [&](uint32_t, uint64_t lo_i, uint64_t hi_i) {
    for (uint64_t i = lo_i; i < hi_i; ++i) Map_point(k, i);
  });
  CurvePath_free(&path);
  // Normals that were not one per point could not be turned with the frames, so they are rebuilt
  // from the new positions.
  if (out.has_normals && !normals) {
    VectorArray fresh = MeshOps_vertex_normals(&out);
    VectorArray_free(&out.normals);
    out.normals = fresh;
    out.has_normals = 1;
  }
  Geometry_invalidate(&out);
  return out;
}

}  // namespace brim
