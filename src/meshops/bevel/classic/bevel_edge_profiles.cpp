// Cross-sections of the bevel band at both ends of every bevelled edge:
// which slots give their ends, the profile arc between the two ends, and
// the carried corner channels along it.
#include <cmath>

#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

// The test value kk below equals l1 * l2 times the squared sine of the corner angle, so this floor
// treats corners with a sine under about 1e-6 as having no area.
constexpr double kBarycentricFloor = 1e-12;
constexpr float kWrapHalf = 0.5f;

// The cross-section end a slot gives: the far end of a corner profile
// that belongs to another edge, else the slot point.
uint32_t end_point(const BevelState* s, const BevelVertex* vx, int32_t slot, uint32_t edge) {
  if (slot < 0) return vx->point;
  if (s->slot_profile_kind[slot] != 0 && s->slot_edge[slot] != edge) return s->slot_point_b[slot];
  return s->slot_point[slot];
}

}  // namespace

// Slot base + j is the sector after spoke j and the one before it is the sector on the other side.
// An edge not found among the spokes leaves both results at -1, and so does a side without a
// sector at an open vertex.
void BevelEdge_side_slots(const BevelState* s, const BevelVertex* vx, uint32_t record, int32_t* first,
                          int32_t* last) {
  *first = *last = -1;
  const uint32_t edge = s->bevel_edges[record].edge, base = vx->first_slot, nf = vx->face_count;
  uint32_t j = kBevelNone;
  for (uint32_t k = 0; k < vx->ne; ++k) {
    if (s->slot_edge[base + k] == edge) {
      j = k;
      break;
    }
  }
  if (j == kBevelNone) return;
  const int32_t after = j < nf ? static_cast<int32_t>(base + j) : -1;
  int32_t before = -1;
  if (!vx->open) {
    // At a closed vertex the sectors wrap: with nf = 4 and j = 0, the slot before is base + 3.
    if (nf != 0) before = static_cast<int32_t>(base + (j + nf - 1) % nf);
  } else if (j > 0) {
    before = static_cast<int32_t>(base + j - 1);
  }
  // Swapping at point_b keeps step k on the same side of the edge in both rows; band quads join
  // step k of one row to step k of the other and would twist otherwise.
  const bool at_a = vx->point == s->bevel_edges[record].point_a;
  *first = at_a ? after : before;
  *last = at_a ? before : after;
}

// Fills n + 1 points from a to b, bulging by the profile around corner k, or evenly along the
// chord when the profile is flat, has one segment, has exponent 1, or the corner gives no
// parallelogram.
void BevelProfile_place(const BevelState* s, Vec3d a, Vec3d k, Vec3d b, int32_t flat, Vec3d* out) {
  const uint32_t n = s->segments;
  Vec3d origin{}, leg_a{}, leg_b{};
  const bool straight = flat || n < 2 || s->profile_exponent == 1.0f ||
                        !Bevel_parallelogram_corner(a, k, b, &origin, &leg_a, &leg_b);
  if (straight) {
    for (uint32_t i = 0; i <= n; ++i) out[i] = Vec3d_add(a, Vec3d_scale(Vec3d_sub(b, a), double(i) / n));
  } else {
    // Bevel_parallelogram_corner gives a + b - k and the legs k - a, k - b.
    for (uint32_t i = 0; i <= n; ++i) {
      out[i] = Vec3d_add(origin, Vec3d_add(Vec3d_scale(leg_a, s->profile_x[i]), Vec3d_scale(leg_b, s->profile_y[i])));
    }
  }
  // The ends are set exactly, since the sampled sums above may round away from the points they
  // must meet.
  out[0] = a;
  out[n] = b;
  if (!s->profile_nonuniform) return;
  // Resampling reads neighbours of the even row, so it needs a copy. With n = 4 and profile_t =
  // 0.3, h is 1.2, giving the point a fifth of the way from line[1] to line[2].
  Vec3d line[kBevelMaxSegments + 1];
  for (uint32_t i = 0; i <= n; ++i) line[i] = out[i];
  for (uint32_t i = 0; i <= n; ++i) {
    const double h = double(n) * s->profile_t[i];
    const uint32_t l = static_cast<uint32_t>(std::floor(h));
    out[i] = l < n ? Vec3d_add(line[l], Vec3d_scale(Vec3d_sub(line[l + 1], line[l]), h - l)) : b;
  }
}

// Places the inner points of one row from its two end points, which must already have their
// positions.
void BevelEdgeProfile_points(BevelState* s, uint32_t record, uint32_t end) {
  const BevelEdgeRecord& r = s->bevel_edges[record];
  const uint32_t vpoint = end == 0 ? r.point_a : r.point_b;
  const BevelVertex* vx = &s->vertices[s->point_vertex[vpoint]];
  const uint32_t n = s->segments;
  const uint64_t row = 2 * uint64_t{record} + end;
  const uint32_t* pts = s->edge_profile_points + row * (n + 1);
  const Vec3d v = Bevel_point_position(s, vpoint);
  const Vec3d a = Bevel_point_position(s, pts[0]), b = Bevel_point_position(s, pts[n]);
  Vec3d k = v;
  if (vx->project_centre) {
    // The centre slides along the edge to the mean of both ends' projections: 0.2 and 0.4 put it
    // 0.3 from the vertex.
    const Vec3d d = BevelEdge_direction(s, r.edge, vpoint);
    k = Vec3d_add(v, Vec3d_scale(d, (Vec3d_dot(Vec3d_sub(b, v), d) + Vec3d_dot(Vec3d_sub(a, v), d)) / 2.0));
  }
  s->edge_profile_centres[row] = k;
  Vec3d out[kBevelMaxSegments + 1];
  BevelProfile_place(s, a, k, b, r.flat, out);
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t p = pts[i];
    // Input points are never moved here, and a new point merged into another is left to the point
    // it resolves to.
    if (p < s->mesh_point_count) continue;
    const uint32_t slot = p - s->mesh_point_count;
    if (s->point_merge[slot] != p) continue;
    s->new_points[slot] = Vec3_of(out[i]);
  }
}

// Shifts last by whole units until it is within half a unit of first. For 0.9 and 0.1, d is -0.8,
// units is -1 and the result is 1.1. A gap of exactly half stays, and non-finite input is returned
// as it is.
float BevelChannel_unwrap(float first, float last) {
  const double d = double(last) - double(first);
  if (!std::isfinite(d)) return last;
  double units = 0.0;
  if (d > kWrapHalf) units = std::ceil(d - kWrapHalf);
  else if (d < -kWrapHalf) units = std::floor(d + kWrapHalf);
  return units == 0.0 ? last : static_cast<float>(double(last) - units);
}

// Extends the channel linearly from the corner and its two neighbours: u and t are the coordinates
// of p, projected onto their plane, along the two sides. They are not clamped, so points outside
// the face extrapolate.
Vec3 BevelChannel_at_corner(const BevelState* s, const VectorArray* ch, uint32_t face, uint32_t corner, Vec3d p) {
  const uint32_t begin = s->face_offsets[face], end = s->face_offsets[face + 1];
  const uint32_t next = corner + 1 < end ? corner + 1 : begin;
  const uint32_t prev = corner > begin ? corner - 1 : end - 1;
  const Vec3d p0 = Bevel_point_position(s, s->corner_points[corner]);
  const Vec3d e1 = Vec3d_sub(Bevel_point_position(s, s->corner_points[next]), p0);
  const Vec3d e2 = Vec3d_sub(Bevel_point_position(s, s->corner_points[prev]), p0);
  const Vec3 v0 = VectorArray_get(ch, corner);
  const double l1 = Vec3d_length_sq(e1), l2 = Vec3d_length_sq(e2), d12 = Vec3d_dot(e1, e2);
  const double kk = l1 * l2 - d12 * d12;
  // Written as negated comparisons so that NaN lengths also fall back to the corner's own value.
  if (!(l1 > 0.0) || !(l2 > 0.0) || !(kk > kBarycentricFloor * l1 * l2)) return v0;
  const Vec3d w = Vec3d_sub(p, p0);
  const double d1 = Vec3d_dot(e1, w), d2 = Vec3d_dot(e2, w);
  const double u = (d1 * l2 - d2 * d12) / kk, t = (d2 * l1 - d1 * d12) / kk;
  const Vec3 v1 = VectorArray_get(ch, next), v2 = VectorArray_get(ch, prev);
  return Vec3{static_cast<float>(v0.x + u * (v1.x - v0.x) + t * (v2.x - v0.x)),
              static_cast<float>(v0.y + u * (v1.y - v0.y) + t * (v2.y - v0.y)),
              static_cast<float>(v0.z + u * (v1.z - v0.z) + t * (v2.z - v0.z))};
}

void BevelEdgeProfile_channels(BevelState* s, uint32_t record, uint32_t end) {
  const BevelEdgeRecord& r = s->bevel_edges[record];
  const uint32_t vpoint = end == 0 ? r.point_a : r.point_b;
  const BevelVertex* vx = &s->vertices[s->point_vertex[vpoint]];
  const uint32_t n = s->segments;
  const uint64_t row = 2 * uint64_t{record} + end;
  int32_t first = -1, last = -1;
  BevelEdge_side_slots(s, vx, record, &first, &last);
  // Step 0 lies on the far face of its slot's sector unless that slot is
  // this edge's own; the last step the other way round.
  auto face_corner = [&](int32_t slot, bool own_first, uint32_t* face, uint32_t* corner) {
    const bool own = s->slot_edge[slot] == r.edge;
    if (own == own_first) {
      *face = s->slot_face[slot];
      *corner = static_cast<uint32_t>(s->slot_corner[slot]);
    } else {
      *face = s->slot_face_last[slot];
      *corner = static_cast<uint32_t>(s->slot_corner_last[slot]);
    }
  };
  const Vec3d v = Bevel_point_position(s, vpoint);
  for (int32_t c = 0; c < s->channel_count; ++c) {
    const VectorArray* ch = s->channel_source[c];
    Vec3 lo{0, 0, 0}, hi{0, 0, 0};
    uint32_t f0 = 0, c0 = 0, f1 = 0, c1 = 0;
    if (first >= 0) face_corner(first, true, &f0, &c0);
    if (last >= 0) face_corner(last, true, &f1, &c1);
    if (first >= 0) {
      lo = BevelChannel_at_corner(s, ch, f0, c0, Bevel_point_position(s, end_point(s, vx, first, r.edge)));
    }
    if (last >= 0) {
      hi = BevelChannel_at_corner(s, ch, f1, c1, Bevel_point_position(s, end_point(s, vx, last, r.edge)));
    }
    // A side without a slot borrows the other side's face, evaluated at the vertex itself; with
    // neither side, both ends stay zero.
    if (first < 0 && last >= 0) lo = BevelChannel_at_corner(s, ch, f1, c1, v);
    if (last < 0 && first >= 0) hi = BevelChannel_at_corner(s, ch, f0, c0, v);
    // This has to precede the blend: from 0.9 to 0.1 the midpoint becomes 1.0, where without the
    // shift it would be 0.5, running back across the whole period. The third component is not
    // wrapped.
    if (s->channel_periodic[c]) {
      hi.x = BevelChannel_unwrap(lo.x, hi.x);
      hi.y = BevelChannel_unwrap(lo.y, hi.y);
    }
    // Each row holds n + 1 triples, the layout the band emitters index with the same row and step.
    float* out = s->channel_values[kBevelChannelEdgeProfile][c] + 3 * row * (n + 1);
    for (uint32_t j = 0; j <= n; ++j) {
      const float t = s->profile_t[j];
      out[3 * j + 0] = lo.x + (hi.x - lo.x) * t;
      out[3 * j + 1] = lo.y + (hi.y - lo.y) * t;
      out[3 * j + 2] = lo.z + (hi.z - lo.z) * t;
    }
  }
}

// Index i packs record and end, so 7 means end 1 of record 3. Rows of inactive records are left
// untouched.
void BevelEdgeProfile_worker(BevelState* s, uint64_t lo, uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) {
    const uint32_t record = static_cast<uint32_t>(i / 2), end = static_cast<uint32_t>(i % 2);
    if (!BevelState_active(s, record)) continue;
    BevelEdgeProfile_points(s, record, end);
    if (s->channel_count != 0) BevelEdgeProfile_channels(s, record, end);
  }
}

}  // namespace brim
