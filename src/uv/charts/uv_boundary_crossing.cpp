// Self-crossing of a chart's UV boundary and the general 2D segment sweep;
// both sort by the lower x (u) end and test only overlapping neighbours.
#include <algorithm>
#include <cmath>

#include "runtime/heap/heap.h"
#include "uv/charts/uv_charts.h"

namespace brim {

namespace {

// Relative limit: the determinant equals the product of both lengths times the sine of the angle
// between them, so pairs whose sine is at most 1e-14 count as parallel, at any scale.
constexpr double kParallelTolerance = 1e-14;
// Both intersection parameters must lie strictly between these two bounds, so a segment that
// merely touches another at its end is not counted as a crossing.
constexpr double kInteriorLow = 1e-9;
constexpr double kInteriorHigh = 0.999999999;

struct BoundarySegment {
  uint32_t start, end;  // 2 x UV vertex number
  double min_u, max_u, min_v, max_v;
};

// Tests only with <, so nothing can overflow as a subtraction could, and a NaN on either side
// yields 0.
template <class T>
int Sign3(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Collects the boundary edges in two passes, one to size the array and one to fill it, then sweeps
// them in order of lower u.
int UvChart_boundary_overlaps(const UvMesh* m, const uint32_t* faces, uint32_t count, const uint32_t* corner_root,
                              const uint32_t* vertex_number, const double* uv, uint32_t vertex_count,
                              uint32_t crossing[4]) {
  (void)vertex_count;
  const int32_t* off = m->geometry->face_offsets.data;
  uint64_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      // The filling pass below must keep the same condition, since it writes exactly as many
      // segments as are counted here.
      const uint32_t t = m->twin[c];
      if (t == kUvNone || m->seam[c] || m->seam[t] || m->face_chart[m->corner_face[t]] != m->face_chart[f]) ++n;
    }
  }
  if (n == 0) return 0;
  HeapScope scope;
  BoundarySegment* s = scope.alloc_array<BoundarySegment>(n);
  // A failed allocation returns 0 as a crossing does, but leaves `crossing` unwritten.
  if (!s) return 0;
  uint64_t k = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      const uint32_t t = m->twin[c];
      if (!(t == kUvNone || m->seam[c] || m->seam[t] || m->face_chart[m->corner_face[t]] != m->face_chart[f])) {
        continue;
      }
      // Doubling the vertex number gives the index of its u in uv, with v right after it. The edge
      // of corner c runs to the next corner of the same face.
      const uint32_t a = 2 * vertex_number[corner_root[c]];
      const uint32_t b = 2 * vertex_number[corner_root[m->next_corner[c]]];
      s[k++] = BoundarySegment{a, b, std::min(uv[a], uv[b]), std::max(uv[a], uv[b]), std::min(uv[a + 1], uv[b + 1]),
                               std::max(uv[a + 1], uv[b + 1])};
    }
  }
  std::sort(s, s + n, [](const BoundarySegment& x, const BoundarySegment& y) {
    if (x.min_u != y.min_u) return x.min_u < y.min_u;
    return x.start < y.start;
  });
  for (uint64_t i = 0; i < n; ++i) {
    const BoundarySegment& S = s[i];
    const double px = uv[S.start], py = uv[S.start + 1];
    const double d1x = uv[S.end] - px, d1y = uv[S.end + 1] - py;
    // With min_u ascending, the first segment starting at or beyond S.max_u ends the scan, as all
    // later ones start at least as far right. The strict test drops boxes that only touch, which
    // cannot cross in their interiors.
    for (uint64_t j = i + 1; j < n && s[j].min_u < S.max_u; ++j) {
      const BoundarySegment& T = s[j];
      if (!(T.min_v < S.max_v && S.min_v < T.max_v)) continue;
      // Consecutive boundary edges meet at a common vertex. They are recognised by vertex number,
      // so two distinct vertices at equal UVs do not exempt a pair.
      if (T.start == S.start || T.start == S.end || T.end == S.start || T.end == S.end) continue;
      const double qx = uv[T.start], qy = uv[T.start + 1];
      const double d2x = uv[T.end] - qx, d2y = uv[T.end + 1] - qy;
      const double den = d1x * d2y - d1y * d2x;
      // Using <= also skips zero-length segments, where both sides are 0, and so keeps the
      // divisions below from dividing by zero.
      if (std::fabs(den) <= std::hypot(d1x, d1y) * std::hypot(d2x, d2y) * kParallelTolerance) continue;
      const double wx = qx - px, wy = qy - py;
      // Solves p + a d1 = q + b d2. For (0,0)-(2,2) against (0,2)-(2,0), den is -8 and w is (0,2),
      // so a = -4 / -8 = 0.5 and b = 0.5: they cross at both midpoints.
      const double a = (wx * d2y - wy * d2x) / den;
      const double b = (wx * d1y - wy * d1x) / den;
      if (a > kInteriorLow && a < kInteriorHigh && b > kInteriorLow && b < kInteriorHigh) {
        if (crossing) {
          crossing[0] = S.start, crossing[1] = S.end, crossing[2] = T.start, crossing[3] = T.end;
        }
        return 0;
      }
    }
  }
  return 1;
}

// Reorders the caller's array in place. min_x and max_x are read, not computed, so they must
// already hold each segment's x range.
int UvSegments_any_crossing(UvSegment2* seg, uint32_t count) {
  std::sort(seg, seg + count, [](const UvSegment2& a, const UvSegment2& b) { return a.min_x < b.min_x; });
  for (uint32_t i = 0; i < count; ++i) {
    const UvSegment2& A = seg[i];
    const double aylo = std::min(A.y0, A.y1), ayhi = std::max(A.y0, A.y1);
    for (uint32_t j = i + 1; j < count && seg[j].min_x <= A.max_x; ++j) {
      const UvSegment2& B = seg[j];
      if (A.id0 == B.id0 || A.id0 == B.id1 || A.id1 == B.id0 || A.id1 == B.id1) continue;
      if (aylo > std::max(B.y0, B.y1) || ayhi < std::min(B.y0, B.y1)) continue;
      const auto side = [](double ox, double oy, double ex, double ey, double x, double y) {
        return (ex - ox) * (y - oy) - (ey - oy) * (x - ox);
      };
      // A negative product means the two ends lie on opposite sides of the other segment's line.
      // For (0,0)-(2,2) against (0,2)-(2,0) the sides are 4 and -4, so s1 = -16, and s2 is -16
      // too. A touching end or a collinear overlap gives 0 and does not count.
      const double s1 = side(A.x0, A.y0, A.x1, A.y1, B.x0, B.y0) * side(A.x0, A.y0, A.x1, A.y1, B.x1, B.y1);
      const double s2 = side(B.x0, B.y0, B.x1, B.y1, A.x0, A.y0) * side(B.x0, B.y0, B.x1, B.y1, A.x1, A.y1);
      if (s1 < 0 && s2 < 0) return 1;
    }
  }
  return 0;
}

int Uv_compare_f64(const void* a, const void* b) {
  return Sign3(*static_cast<const double*>(a), *static_cast<const double*>(b));
}
int Uv_compare_i32(const void* a, const void* b) {
  return Sign3(*static_cast<const int32_t*>(a), *static_cast<const int32_t*>(b));
}
// Lexicographic: the second number is compared only when the first ones are equal.
int Uv_compare_u32_pair(const void* a, const void* b) {
  const uint32_t* x = static_cast<const uint32_t*>(a);
  const uint32_t* y = static_cast<const uint32_t*>(b);
  const int s = Sign3(x[0], y[0]);
  return s ? s : Sign3(x[1], y[1]);
}
int Uv_compare_u32_triple(const void* a, const void* b) {
  const uint32_t* x = static_cast<const uint32_t*>(a);
  const uint32_t* y = static_cast<const uint32_t*>(b);
  for (int k = 0; k < 3; ++k) {
    if (const int s = Sign3(x[k], y[k])) return s;
  }
  return 0;
}
// The id breaks ties between equal keys, so records with distinct ids and no NaN keys have a
// single sorted order.
int Uv_compare_f64_u32(const void* a, const void* b) {
  const UvKeyed* x = static_cast<const UvKeyed*>(a);
  const UvKeyed* y = static_cast<const UvKeyed*>(b);
  const int s = Sign3(x->key, y->key);
  return s ? s : Sign3(x->id, y->id);
}
int Uv_compare_min_x(const void* a, const void* b) {
  return Sign3(static_cast<const UvSegment2*>(a)->min_x, static_cast<const UvSegment2*>(b)->min_x);
}

}  // namespace brim
