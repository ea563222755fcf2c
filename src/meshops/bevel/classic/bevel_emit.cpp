// The face builder and the emitters of the bevelled mesh: rebuilt input
// faces, band quads and vertex fills, staged corner by corner and closed
// into triangles, quads or polygons. The count pass and the write pass run
// the same code, so their decisions match.
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_attributes.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr uint32_t kTriangulateMax = 512;
constexpr double kZeroSq = 1e-300;
constexpr double kEarFloor = 1e-18;

Vec3d staged_position(const BevelFaceBuilder* b, uint32_t i) { return Bevel_point_position(b->state, b->points[i]); }

void drop(BevelFaceBuilder* b, uint32_t i) {
  const uint32_t rest = b->count - i - 1;
  std::memmove(b->points + i, b->points + i + 1, sizeof(uint32_t) * rest);
  std::memmove(b->flags + i, b->flags + i + 1, sizeof(int32_t) * rest);
  for (int32_t c = 0; c < b->state->channel_count; ++c) {
    std::memmove(b->values[c] + 3 * i, b->values[c] + 3 * (i + 1), sizeof(float) * 3 * rest);
  }
  --b->count;
}

void write3(BevelFaceBuilder* b, uint32_t i0, uint32_t i1, uint32_t i2) {
  const uint32_t l[3] = {i0, i1, i2};
  BevelFace_write(b, l, 3);
}

Vec3 table_value(const BevelState* s, BevelChannelTable table, int32_t c, uint64_t index) {
  const float* v = s->channel_values[table][c] + 3 * index;
  return Vec3{v[0], v[1], v[2]};
}

// Stages a point whose values come from a channel table entry.
void stage_from(BevelFaceBuilder* b, uint32_t point, BevelChannelTable table, uint64_t index) {
  const BevelState* s = b->state;
  Vec3 values[kBevelMaxChannels];
  if (!b->count_only) {
    for (int32_t c = 0; c < s->channel_count; ++c) values[c] = table_value(s, table, c, index);
  }
  BevelFace_stage(b, Bevel_resolve(s, point), values, 0);
}

// Stages a point of a rebuilt face with values extrapolated from its corner.
void stage_at_corner(BevelFaceBuilder* b, uint32_t face, uint32_t corner, uint32_t point, int32_t flag) {
  const BevelState* s = b->state;
  point = Bevel_resolve(s, point);
  Vec3 values[kBevelMaxChannels];
  if (!b->count_only) {
    const Vec3d p = Bevel_point_position(s, point);
    for (int32_t c = 0; c < s->channel_count; ++c) values[c] = BevelChannel_at_corner(s, s->channel_source[c], face, corner, p);
  }
  BevelFace_stage(b, point, values, flag);
}

constexpr uint32_t kPlainMax = 8;

// A point of a leg lies on its line when it is this close to it, as a
// share of the leg's length, beyond kLegFloatSteps float steps of its
// coordinates.
constexpr double kLegLineShare = 1e-6;
constexpr double kLegFloatSteps = 4.0;

// The point that slot entry e of vertex vx stands for, resolved;
// kBevelNone for a corner-profile run.
uint32_t entry_point(const BevelState* s, const BevelVertex* vx, uint32_t e) {
  if (e == kBevelEntryVertex) return vx->point;
  if (e & kBevelEntryProfile) return kBevelNone;
  return Bevel_resolve(s, s->slot_point[e]);
}

// Whether some rebuilt face at vertex vx runs straight from point p to
// point q within one corner (two entries in a row).
bool face_runs(const BevelState* s, const BevelVertex* vx, uint32_t p, uint32_t q) {
  uint32_t entries[4];
  for (uint32_t a = 0; a < vx->face_count; ++a) {
    const uint32_t m = BevelSlot_entries(s, vx, a, entries);
    for (uint32_t e = 1; e < m; ++e) {
      if (entry_point(s, vx, entries[e - 1]) == p && entry_point(s, vx, entries[e]) == q) return true;
    }
  }
  return false;
}

// At ring position i of a split fill vertex vx, its own point v: when the
// points up to the ring's next pass through v run out from v along one line
// and back (a square profile's leg lying on an unbevelled spoke, whose far
// end slid along it), that loop has no area, and the rebuilt face along the
// spoke, running straight between v and the far end, takes the leg's
// points instead. Their count then (*far_first: the ring meets the far end
// first), else 0.
uint32_t leg_length(const BevelState* s, const BevelVertex* vx, uint32_t i, int32_t* far_first) {
  const uint32_t n = vx->nloop, v = vx->point;
  auto at = [&](uint32_t k) { return Bevel_resolve(s, s->ring_points[vx->ring_start + k % n]); };
  if (vx->fill != kBevelFillSplit || n < 4 || i >= n || at(i) != v) return 0;
  uint32_t k = 1;
  while (k < n && at(i + k) != v) ++k;
  const uint32_t m = k - 1;  // the points between this and the next pass through v
  if (m < 2 || k == n) return 0;
  const Vec3d o = Bevel_point_position(s, v);
  const uint32_t a = at(i + 1), z = at(i + m);
  const Vec3d pa = Bevel_point_position(s, a), pz = Bevel_point_position(s, z);
  const bool first = Vec3d_length_sq(Vec3d_sub(pa, o)) > Vec3d_length_sq(Vec3d_sub(pz, o));
  const uint32_t far = first ? a : z;
  const Vec3d d = Vec3d_sub(first ? pa : pz, o);
  const double l2 = Vec3d_length_sq(d);
  if (far < s->mesh_point_count || !(l2 > 0.0)) return 0;
  double reach = std::fmax(std::fabs(o.x), std::fmax(std::fabs(o.y), std::fabs(o.z)));
  reach = std::fmax(reach, std::fmax(std::fabs(o.x + d.x), std::fmax(std::fabs(o.y + d.y), std::fabs(o.z + d.z))));
  const double slack =
      kLegLineShare * std::sqrt(l2) + kLegFloatSteps * reach * std::numeric_limits<float>::epsilon();
  // From v out to the far end, every point farther than the one before and
  // on the line, and no point of the leg anywhere else on the ring.
  double last = 0.0;
  for (uint32_t j = 1; j <= m; ++j) {
    const uint32_t q = at(first ? i + m + 1 - j : i + j);
    if (q < s->mesh_point_count) return 0;
    const Vec3d w = Vec3d_sub(Bevel_point_position(s, q), o);
    const double t = Vec3d_dot(w, d) / l2;
    if (!(t > last) || t > 1.0 + kLegLineShare) return 0;
    if (Vec3d_length(Vec3d_sub(w, Vec3d_scale(d, t))) > slack) return 0;
    last = t;
    for (uint32_t r = k + 1; r < n; ++r) {
      if (at(i + r) == q) return 0;
    }
  }
  // The rebuilt face along the leg crosses it the other way: far end to v
  // when the ring leaves v for the far end, else v to it.
  if (!(first ? face_runs(s, vx, far, v) : face_runs(s, vx, v, far))) return 0;
  *far_first = first ? 1 : 0;
  return m;
}

// Between the entries for points p and q of a rebuilt face's corner at
// vertex vx: the points of a leg that its split fill leaves to this face.
void stage_leg(BevelFaceBuilder* b, uint32_t face, uint32_t corner, const BevelVertex* vx, uint32_t p, uint32_t q) {
  const BevelState* s = b->state;
  const uint32_t n = vx->nloop, v = vx->point;
  if (vx->fill != kBevelFillSplit || p == q || (p != v && q != v) || p == kBevelNone || q == kBevelNone) return;
  auto at = [&](uint32_t k) { return Bevel_resolve(s, s->ring_points[vx->ring_start + k % n]); };
  for (uint32_t i = 0; i < n; ++i) {
    int32_t far_first = 0;
    const uint32_t m = at(i) == v ? leg_length(s, vx, i, &far_first) : 0;
    if (m == 0) continue;
    if (far_first && q == v && p == at(i + 1)) {
      for (uint32_t j = 2; j <= m; ++j) stage_at_corner(b, face, corner, at(i + j), 0);
      return;
    }
    if (!far_first && p == v && q == at(i + m)) {
      for (uint32_t j = 1; j < m; ++j) stage_at_corner(b, face, corner, at(i + j), 0);
      return;
    }
  }
}

// An uncut input face that the builder would write back as it is (no
// repeated or spiked corners, no snapped splits to insert) goes straight to
// the output; 0 leaves it to the builder.
bool plain_face(BevelFaceBuilder* b, uint32_t f) {
  const BevelState* s = b->state;
  const CarveState* c = s->carve_state;
  if (c->split_size != 0 && c->split_snap_count != 0) return false;
  const uint32_t begin = s->face_offsets[f], n = s->face_offsets[f + 1] - begin;
  if (n < 3 || n > kPlainMax || b->count != 0 || b->capacity < n) return false;
  const uint32_t* p = s->corner_points + begin;
  // Neighbours by compare, not remainder: every face of the mesh passes here twice.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t prev = p[i ? i - 1 : n - 1], next = p[i + 1 < n ? i + 1 : 0];
    if (p[i] == prev || (n > 3 && prev == next)) return false;
  }
  if (!b->count_only) {
    b->out_offsets[b->out_face] = static_cast<uint32_t>(b->out_corner);
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t o = b->out_corner + k;
      const uint32_t point = p[k];
      b->out_points[o] = point;
      if (b->out_flags) b->out_flags[o] = s->geometry->corner_flags.data[begin + k];
      if (s->channel_count == 0) continue;
      const bool moved = c->point_moved_index && c->point_moved_index[point] != kBevelNone;
      const Vec3d at = Bevel_point_position(s, point);
      for (int32_t ch = 0; ch < s->channel_count; ++ch) {
        const Vec3 v = moved ? Carve_corner_attribute_at(s, s->channel_source[ch], f, begin + k, at)
                             : VectorArray_get(s->channel_source[ch], begin + k);
        float* out = b->out_values[ch] + 3 * o;
        out[0] = v.x, out[1] = v.y, out[2] = v.z;
      }
    }
    ++b->out_face;
    b->out_corner += n;
  }
  ++b->faces;
  b->corners += n;
  return true;
}

uint32_t profile_step_point(const BevelState* s, uint32_t q, uint32_t g) {
  const bool legs = s->slot_profile_kind[q] == kBevelCornerLegs;
  const uint32_t n = s->segments, last = legs ? 2 * n : n;
  if (g == 0) return s->slot_point[q];
  if (g == last) return s->slot_point_b[q];
  if (!legs) return s->slot_point_inner[q] + g - 1;
  if (g < n) return s->slot_point_inner[q] + g - 1;
  if (g == n) return s->slot_point_control[q];
  return s->slot_point_inner[q] + g - 2;
}

// Twice the area vector of the first n staged corners, summed over the
// triangles from corner 0.
Vec3d staged_area(const BevelFaceBuilder* b, uint32_t n) {
  const Vec3d p0 = staged_position(b, 0);
  Vec3d area{0, 0, 0};
  for (uint32_t i = 1; i + 1 < n; ++i) {
    area = Vec3d_add(area, Vec3d_cross(Vec3d_sub(staged_position(b, i), p0), Vec3d_sub(staged_position(b, i + 1), p0)));
  }
  return area;
}

// A fan triangle whose angle at the fan's corner has a sine below this
// (its far side in line with that corner) is a sliver that can turn either
// way.
constexpr double kFanSliver = 1e-6;
// A fan triangle tilted more than 60 degrees from the polygon's normal does
// not count as turning its way: within that, no two cells of the fan fold
// past 120 degrees against each other, and a cell on three points of a
// band's cross-section (steep against the band) is never the first.
constexpr double kFanTiltCos = 0.5;
// How many corners a long polygon's fan is tried from, each try walking the
// whole polygon.
constexpr uint32_t kFanStarts = 64;

// The corner a polygon's fan of quads starts from: the first one (of the
// first kFanStarts) from which every triangle of the fan turns the
// polygon's way (no sliver, within kFanTiltCos of its normal), n when none
// does (the polygon is then written whole). From
// a corner in line with its neighbours (a square profile's legs running
// into the vertex's own point) the fan stands on slivers that fold. A
// polygon of no area (legs out and back along one line) has no such corner
// and keeps its fan from corner 0.
uint32_t fan_start(const BevelFaceBuilder* b, uint32_t n) {
  const Vec3d normal = staged_area(b, n);
  double perimeter = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    perimeter += Vec3d_length(Vec3d_sub(staged_position(b, (i + 1) % n), staged_position(b, i)));
  }
  const double length = Vec3d_length(normal);
  if (!(length > kBevelLineArea * perimeter * perimeter)) return 0;
  const uint32_t starts = n < kFanStarts ? n : kFanStarts;
  for (uint32_t r = 0; r < starts; ++r) {
    const Vec3d o = staged_position(b, r);
    bool turns = true;
    for (uint32_t i = 1; i + 1 < n && turns; ++i) {
      const Vec3d p = Vec3d_sub(staged_position(b, (r + i) % n), o);
      const Vec3d q = Vec3d_sub(staged_position(b, (r + i + 1) % n), o);
      const Vec3d c = Vec3d_cross(p, q);
      const double along = Vec3d_dot(c, normal);
      turns = along > kFanSliver * Vec3d_length(p) * Vec3d_length(q) * length &&
              along > kFanTiltCos * Vec3d_length(c) * length;
    }
    if (turns) return r;
  }
  return n;
}

}  // namespace

void BevelFace_stage(BevelFaceBuilder* b, uint32_t point, const Vec3* values, int32_t flag) {
  if (b->count == b->capacity) {
    b->overflow = 1;
    return;
  }
  b->points[b->count] = point;
  if (!b->count_only) {
    b->flags[b->count] = flag;
    for (int32_t c = 0; c < b->state->channel_count; ++c) {
      float* v = b->values[c] + 3 * b->count;
      v[0] = values[c].x, v[1] = values[c].y, v[2] = values[c].z;
    }
  }
  ++b->count;
}

bool BevelFace_quad_is_folded(const BevelFaceBuilder* b, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
  const Vec3d q0 = staged_position(b, i0), q1 = staged_position(b, i1), q2 = staged_position(b, i2),
              q3 = staged_position(b, i3);
  const Vec3d d = Vec3d_sub(q2, q0);
  return Vec3d_dot(Vec3d_cross(Vec3d_sub(q3, q0), d), Vec3d_cross(d, Vec3d_sub(q1, q0))) < 0.0;
}

void BevelFace_write(BevelFaceBuilder* b, const uint32_t* list, uint32_t count) {
  if (!b->count_only) {
    b->out_offsets[b->out_face] = static_cast<uint32_t>(b->out_corner);
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = list[k];
      const uint64_t o = b->out_corner + k;
      b->out_points[o] = b->points[i];
      if (b->out_flags) b->out_flags[o] = b->flags[i];
      for (int32_t c = 0; c < b->state->channel_count; ++c) {
        std::memcpy(b->out_values[c] + 3 * o, b->values[c] + 3 * i, 3 * sizeof(float));
      }
    }
    ++b->out_face;
    b->out_corner += count;
  }
  ++b->faces;
  b->corners += count;
}

namespace {

// How well the two triangles of quad (i0..i3) split along i0-i2 agree: the
// cosine between their normals, -2 when one has no area.
double split_agreement(const BevelFaceBuilder* b, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
  const Vec3d q0 = staged_position(b, i0), d = Vec3d_sub(staged_position(b, i2), q0);
  const Vec3d m = Vec3d_cross(Vec3d_sub(staged_position(b, i1), q0), d);
  const Vec3d n = Vec3d_cross(d, Vec3d_sub(staged_position(b, i3), q0));
  const double lm = Vec3d_length(m), ln = Vec3d_length(n);
  return lm > 0.0 && ln > 0.0 ? Vec3d_dot(m, n) / (lm * ln) : -2.0;
}

// A quad, whole where its halves along i0-i2 turn the same way; otherwise
// as two triangles. A corner fill's quad through the vertex's own point
// (the one input point among its corners) runs from there along the face
// that keeps that point: split along the diagonal joining the point's two
// neighbours, it lays a triangle on that face, turned over, so it splits
// through the point. Any other quad splits along whichever diagonal bends
// it least.
void write_quad(BevelFaceBuilder* b, uint32_t i0, uint32_t i1, uint32_t i2, uint32_t i3) {
  if (!BevelFace_quad_is_folded(b, i0, i1, i2, i3)) {
    const uint32_t q[4] = {i0, i1, i2, i3};
    BevelFace_write(b, q, 4);
    return;
  }
  const uint32_t input = b->state->mesh_point_count;
  const uint32_t corners[4] = {i0, i1, i2, i3};
  uint32_t kept = 4, inputs = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    if (b->points[corners[k]] < input) kept = k, ++inputs;
  }
  const bool along02 = inputs == 1 ? kept % 2 == 0
                                   : split_agreement(b, i0, i1, i2, i3) > split_agreement(b, i1, i2, i3, i0);
  if (along02) {
    write3(b, i0, i1, i2);
    write3(b, i0, i2, i3);
  } else {
    write3(b, i1, i2, i3);
    write3(b, i1, i3, i0);
  }
}

}  // namespace

bool BevelFace_triangulate(BevelFaceBuilder* b, uint32_t count) {
  if (count < 3 || count > kTriangulateMax) return false;
  const Vec3d p0 = staged_position(b, 0);
  Vec3d nn = staged_area(b, count);
  const double l2 = Vec3d_length_sq(nn);
  if (l2 <= kZeroSq) return false;
  nn = Vec3d_scale(nn, 1.0 / std::sqrt(l2));
  const Vec3d h = std::fabs(nn.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  Vec3d u = Vec3d_cross(nn, h);
  const double lu = Vec3d_length(u);
  u = lu > 1e-300 ? Vec3d_scale(u, 1.0 / lu) : Vec3d{0, 0, 0};
  const Vec3d w = Vec3d_cross(nn, u);
  double ps[kTriangulateMax], pt[kTriangulateMax];
  uint32_t left[kTriangulateMax], tris[3 * kTriangulateMax];
  for (uint32_t i = 0; i < count; ++i) {
    const Vec3d d = Vec3d_sub(staged_position(b, i), p0);
    ps[i] = Vec3d_dot(u, d);
    pt[i] = Vec3d_dot(w, d);
    left[i] = i;
  }
  auto cross = [&](uint32_t a, uint32_t c, uint32_t q) {
    return (ps[c] - ps[a]) * (pt[q] - pt[a]) - (pt[c] - pt[a]) * (ps[q] - ps[a]);
  };
  uint32_t m = count, found = 0;
  const uint64_t limit = 4ull * count * count;
  for (uint64_t pass = 0; m > 3; ++pass) {
    if (pass >= limit) return false;
    bool ear = false;
    for (uint32_t k = 0; k < m && !ear; ++k) {
      const uint32_t p = left[(k + m - 1) % m], c = left[k], q = left[(k + 1) % m];
      if (!(cross(p, c, q) > kEarFloor)) continue;
      bool empty = true;
      for (uint32_t r = 0; r < m && empty; ++r) {
        const uint32_t x = left[r];
        if (x == p || x == c || x == q) continue;
        empty = !(cross(p, c, x) >= 0 && cross(c, q, x) >= 0 && cross(q, p, x) >= 0);
      }
      if (!empty) continue;
      tris[3 * found] = p, tris[3 * found + 1] = c, tris[3 * found + 2] = q;
      ++found;
      std::memmove(left + k, left + k + 1, sizeof(uint32_t) * (m - k - 1));
      --m;
      ear = true;
    }
    if (!ear) return false;
  }
  tris[3 * found] = left[0], tris[3 * found + 1] = left[1], tris[3 * found + 2] = left[2];
  ++found;
  for (uint32_t t = 0; t < found; ++t) BevelFace_write(b, tris + 3 * t, 3);
  return true;
}

uint32_t BevelFace_insert_splits(BevelFaceBuilder* b, uint32_t count, uint8_t snap) {
  const BevelState* s = b->state;
  const CarveState* c = s->carve_state;
  if (!c || c->split_size == 0 || !b->split_points) return count;
  const int32_t channels = s->channel_count;
  uint32_t n = 0;
  auto append = [&](uint32_t from, uint32_t point, double t, int32_t flag, uint32_t to) {
    if (n == b->capacity) return false;
    b->split_points[n] = point;
    if (!b->count_only) {
      b->split_flags[n] = flag;
      for (int32_t k = 0; k < channels; ++k) {
        const float* va = b->values[k] + 3 * from;
        const float* vb = b->values[k] + 3 * to;
        float* out = b->split_values[k] + 3 * n;
        for (int e = 0; e < 3; ++e) out[e] = static_cast<float>(va[e] + (vb[e] - va[e]) * t);
      }
    }
    ++n;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t j = (i + 1) % count;
    const uint32_t pi = b->points[i], pj = b->points[j];
    if (!append(i, pi, 0.0, b->count_only ? 0 : b->flags[i], i)) {
      b->overflow = 1;
      return count;
    }
    const uint32_t slot = CarveSplit_find(c, pi, pj);
    if (slot == kBevelNone || c->split_snap[slot] != snap) continue;
    const Vec3d a = Bevel_point_position(s, pi), e = Bevel_point_position(s, pj);
    const double length = Vec3d_length(Vec3d_sub(e, a));
    const uint32_t first = c->split_first[slot], m = c->split_counts[slot];
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t stored = c->split_points[first + (pi < pj ? k : m - 1 - k)];
      const uint32_t q = Bevel_resolve(s, stored);
      if (q == b->split_points[n - 1] || q == pj) continue;
      const double t = length > 0.0 ? Vec3d_length(Vec3d_sub(Bevel_point_position(s, q), a)) / length : 0.5;
      if (!append(i, q, t, 0, j)) {
        b->overflow = 1;
        return count;
      }
    }
  }
  std::memcpy(b->points, b->split_points, sizeof(uint32_t) * n);
  if (!b->count_only) {
    std::memcpy(b->flags, b->split_flags, sizeof(int32_t) * n);
    for (int32_t k = 0; k < channels; ++k) std::memcpy(b->values[k], b->split_values[k], sizeof(float) * 3 * n);
  }
  b->count = n;
  return n;
}

void BevelFace_finish(BevelFaceBuilder* b, int32_t kind) {
  for (uint32_t i = 1; i < b->count;) {
    if (b->points[i] == b->points[i - 1]) drop(b, i);
    else ++i;
  }
  while (b->count > 1 && b->points[b->count - 1] == b->points[0]) drop(b, b->count - 1);
  // A spike x, y, x (a sliver face whose two slid points were merged) runs
  // the edge x-y both ways within one face; without it the face keeps
  // every other corner and each edge keeps its two faces.
  for (uint32_t i = 0; i < b->count && b->count > 3;) {
    const uint32_t n = b->count, next = (i + 1) % n;
    if (b->points[(i + n - 1) % n] != b->points[next]) {
      ++i;
      continue;
    }
    drop(b, next > i ? next : i);
    drop(b, next > i ? i : next);
    i = 0;
  }
  const CarveState* carve = b->state->carve_state;
  const bool splits = carve && carve->split_size != 0;
  if (kind == 0 && splits && carve->split_snap_count != 0) BevelFace_insert_splits(b, b->count, 1);
  if (kind != 0 && splits && b->count >= 3) {
    const uint32_t before = b->count;
    const uint32_t grown = BevelFace_insert_splits(b, before, 0);
    if (grown > 4 && grown > before && BevelFace_triangulate(b, grown)) {
      b->count = 0;
      return;
    }
  }
  const uint32_t n = b->count;
  uint32_t list[kTriangulateMax];
  if (kind == 0) {
    // A rebuilt face keeps every corner, whatever is left of it.
    if (n != 0) {
      uint32_t* all = n <= kTriangulateMax ? list : nullptr;
      if (all) {
        for (uint32_t i = 0; i < n; ++i) all[i] = i;
        BevelFace_write(b, all, n);
      } else {
        // Too long for the stack list: write it in place, corner by corner.
        if (!b->count_only) b->out_offsets[b->out_face] = static_cast<uint32_t>(b->out_corner);
        for (uint32_t i = 0; i < n; ++i) {
          if (b->count_only) continue;
          const uint64_t o = b->out_corner + i;
          b->out_points[o] = b->points[i];
          if (b->out_flags) b->out_flags[o] = b->flags[i];
          for (int32_t c = 0; c < b->state->channel_count; ++c) {
            std::memcpy(b->out_values[c] + 3 * o, b->values[c] + 3 * i, 3 * sizeof(float));
          }
        }
        if (!b->count_only) {
          ++b->out_face;
          b->out_corner += n;
        }
        ++b->faces;
        b->corners += n;
      }
    }
    b->count = 0;
    return;
  }
  if (n < 3) {
    b->count = 0;
    return;
  }
  if (n == 3) {
    write3(b, 0, 1, 2);
  } else if (n == 4) {
    write_quad(b, 0, 1, 2, 3);
  } else if (const uint32_t r = b->state->miter != 0 ? fan_start(b, n) : n; r < n) {
    auto at = [&](uint32_t i) { return (i + r) % n; };
    for (uint32_t i = 3; i - 1 < n; i += 2) {
      if (i < n) {
        write_quad(b, at(0), at(i - 2), at(i - 1), at(i));
      } else {
        write3(b, at(0), at(i - 2), at(i - 1));
      }
    }
  } else if (n <= kTriangulateMax) {
    for (uint32_t i = 0; i < n; ++i) list[i] = i;
    BevelFace_write(b, list, n);
  } else {
    // Polygons over the stack list's size are written through the same
    // path as a long rebuilt face.
    BevelFace_finish(b, 0);
  }
  b->count = 0;
}

void BevelEmit_rebuilt_face(BevelFaceBuilder* b, uint32_t f) {
  const BevelState* s = b->state;
  const uint32_t begin = s->face_offsets[f], end = s->face_offsets[f + 1];
  for (uint32_t c = begin; c < end; ++c) {
    const uint32_t p = s->corner_points[c];
    const int32_t flag = b->out_flags && !b->count_only ? s->geometry->corner_flags.data[c] : 0;
    const uint32_t vi = s->point_vertex[p];
    if (vi == kBevelNone) {
      Vec3 values[kBevelMaxChannels];
      if (!b->count_only) {
        for (int32_t k = 0; k < s->channel_count; ++k) values[k] = VectorArray_get(s->channel_source[k], c);
      }
      BevelFace_stage(b, p, values, flag);
      continue;
    }
    const BevelVertex* vx = &s->vertices[vi];
    uint32_t a = kBevelNone;
    for (uint32_t j = 0; j < vx->face_count; ++j) {
      if (s->slot_corner[vx->first_slot + j] == static_cast<int32_t>(c)) {
        a = j;
        break;
      }
    }
    if (a == kBevelNone) {
      stage_at_corner(b, f, c, p, flag);
      continue;
    }
    const uint32_t slot = vx->first_slot + a;
    if (vx->fill != kBevelFillTerminal || s->slot_offset_kind[slot] != kBevelOffsetNone) {
      uint32_t entries[4];
      const uint32_t m = BevelSlot_entries(s, vx, a, entries);
      for (uint32_t e = 0; e < m; ++e) {
        const bool last_entry = e + 1 == m;
        const uint32_t entry = entries[e];
        if (e > 0) stage_leg(b, f, c, vx, entry_point(s, vx, entries[e - 1]), entry_point(s, vx, entry));
        if (entry == kBevelEntryVertex) {
          stage_at_corner(b, f, c, vx->point, last_entry ? flag : 0);
        } else if (!(entry & kBevelEntryProfile)) {
          stage_at_corner(b, f, c, s->slot_point[entry], last_entry ? flag : 0);
        } else {
          const uint32_t q = entry & ~kBevelEntryProfile;
          for (uint32_t g = s->slot_step_hi[q] + 1; g-- > s->slot_step_lo[q];) {
            const bool last = last_entry && g == s->slot_step_lo[q];
            stage_at_corner(b, f, c, profile_step_point(s, q, g), last ? flag : 0);
          }
        }
      }
      continue;
    }
    if (vx->ne > kBevelTerminalMaxSlots) {
      b->overflow = 1;
      continue;
    }
    uint32_t steps[kBevelTerminalMaxSlots];
    uint32_t bev = 0;
    for (uint32_t j = 0; j < vx->ne; ++j) {
      if (s->edge_bevel[s->slot_edge[vx->first_slot + j]] != kBevelNone) {
        bev = j;
        break;
      }
    }
    BevelTerminal_steps(s, vx, bev, steps);
    const uint32_t s0 = steps[a], s1 = steps[(a + 1) % vx->ne];
    const uint32_t lo = s0 < s1 ? s0 : s1, hi = s0 < s1 ? s1 : s0;
    for (uint32_t g = lo; g <= hi; ++g) {
      stage_at_corner(b, f, c, BevelTerminal_profile_point(s, vx, bev, g), g == hi ? flag : 0);
    }
  }
  BevelFace_finish(b, 0);
}

void BevelEmit_band_faces(BevelFaceBuilder* b, uint32_t e) {
  const BevelState* s = b->state;
  if (!BevelState_active(s, e) || s->segments == 0) return;
  const uint32_t n = s->segments;
  const uint64_t r0 = 2 * uint64_t{e} * (n + 1), r1 = r0 + n + 1;
  const uint32_t* pts = s->edge_profile_points;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t at[4] = {r0 + k, r0 + k + 1, r1 + k + 1, r1 + k};
    for (uint64_t i : at) stage_from(b, pts[i], kBevelChannelEdgeProfile, i);
    BevelFace_finish(b, 1);
  }
}

void BevelEmit_carved_face(BevelFaceBuilder* b, uint32_t f) {
  const BevelState* s = b->state;
  const CarveState* c = s->carve_state;
  const bool flags = b->out_flags && !b->count_only;
  if (c->face_first_piece[f] == kBevelNone) {
    if (c->face_label[f] == 2) return;
    if (plain_face(b, f)) return;
    for (uint32_t k = s->face_offsets[f]; k < s->face_offsets[f + 1]; ++k) {
      const uint32_t p = s->corner_points[k];
      Vec3 values[kBevelMaxChannels];
      if (!b->count_only) {
        const bool moved = c->point_moved_index && c->point_moved_index[p] != kBevelNone;
        const Vec3d at = Bevel_point_position(s, p);
        for (int32_t ch = 0; ch < s->channel_count; ++ch) {
          values[ch] = moved ? Carve_corner_attribute_at(s, s->channel_source[ch], f, k, at)
                             : VectorArray_get(s->channel_source[ch], k);
        }
      }
      BevelFace_stage(b, p, values, flags ? s->geometry->corner_flags.data[k] : 0);
    }
    BevelFace_finish(b, 0);
    return;
  }
  const uint32_t first = c->face_first_piece[f];
  for (uint32_t piece = first; piece < first + c->face_piece_count[f]; ++piece) {
    if (c->piece_label[piece] != 1) continue;
    const CarveCorner* pc = c->piece_corners + c->piece_first_corner[piece];
    const uint32_t n = c->piece_corner_count[piece];
    for (uint32_t k = 0; k < n; ++k) {
      const CarveCorner& x = pc[k];
      const CarveCorner& y = pc[(k + 1) % n];
      const uint32_t p = Bevel_resolve(s, x.point);
      Vec3 values[kBevelMaxChannels];
      int32_t flag = 0;
      if (!b->count_only) {
        for (int32_t ch = 0; ch < s->channel_count; ++ch) values[ch] = CarveCorner_channel_value(s, &x, ch);
        // The corner's flag belongs to the stretch of its input edge.
        const uint32_t next = x.corner + 1 < s->face_offsets[x.face + 1] ? x.corner + 1 : s->face_offsets[x.face];
        const bool along = x.kind != 2 && y.kind != 2 && x.face == y.face &&
                           ((y.kind == 1 && y.corner == x.corner && y.t > x.t) || (y.kind == 0 && y.corner == next));
        if (flags && along) flag = s->geometry->corner_flags.data[x.corner];
      }
      BevelFace_stage(b, p, values, flag);
    }
    BevelFace_finish(b, 0);
  }
}

void BevelEmit_carved_band_faces(BevelFaceBuilder* b, uint32_t e) {
  const BevelState* s = b->state;
  const CarveState* c = s->carve_state;
  if (!c->edge_span || e >= s->bevel_edge_count) return;
  const int32_t span = c->edge_span[e];
  if (span < 0 || static_cast<uint32_t>(span) >= c->span_count) return;
  const uint32_t sp = static_cast<uint32_t>(span);
  if (!c->span_section_count || c->span_section_count[sp] < 2) return;
  const uint32_t n = s->segments;
  auto row_of = [&](uint32_t record, uint32_t at, uint32_t from, uint32_t step) {
    const BevelEdgeRecord& r = s->bevel_edges[record];
    const uint32_t end = r.point_a == at ? 0 : 1;
    return (uint64_t{2} * record + end) * (n + 1) + (r.point_a == from ? step : n - step);
  };
  const uint32_t first = c->span_first_section[sp], count = c->span_section_count[sp];
  for (uint32_t r = 0; r + 1 < count; ++r) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t cells[4][2] = {{r, k}, {r, k + 1}, {r + 1, k + 1}, {r + 1, k}};
      for (const auto& cell : cells) {
        const uint32_t section = first + cell[0], col = cell[1];
        const uint32_t point = Bevel_resolve(s, c->section_points[uint64_t{section} * (n + 1) + col]);
        Vec3 values[kBevelMaxChannels];
        if (!b->count_only) {
          const uint32_t named = col > 0 && col < n && c->section_order ? c->section_order[section] : section;
          const double t0 = c->section_params[2 * named], t1 = c->section_params[2 * named + 1];
          const double g = t0 + (t1 - t0) * s->profile_t[col];
          const uint64_t ia = row_of(c->span_start_edge[sp], c->span_start_point[sp], c->span_start_from[sp], col);
          const uint64_t ib = row_of(c->span_end_edge[sp], c->span_end_point[sp], c->span_end_from[sp], col);
          for (int32_t ch = 0; ch < s->channel_count; ++ch) {
            const float* va = s->channel_values[kBevelChannelEdgeProfile][ch] + 3 * ia;
            const float* vb = s->channel_values[kBevelChannelEdgeProfile][ch] + 3 * ib;
            values[ch] = Vec3{static_cast<float>(va[0] + (vb[0] - va[0]) * g),
                              static_cast<float>(va[1] + (vb[1] - va[1]) * g),
                              static_cast<float>(va[2] + (vb[2] - va[2]) * g)};
          }
        }
        BevelFace_stage(b, point, values, 0);
      }
      BevelFace_finish(b, 1);
    }
  }
}

void BevelEmit_fill_faces(BevelFaceBuilder* b, uint32_t v) {
  const BevelState* s = b->state;
  const BevelVertex* vx = &s->vertices[v];
  const uint32_t n = vx->nloop, segs = s->segments;
  auto ring = [&](uint32_t i) {
    i %= n;
    stage_from(b, s->ring_points[vx->ring_start + i], kBevelChannelRing, vx->ring_start + i);
  };
  auto ring_point = [&](uint32_t i) { return Bevel_resolve(s, s->ring_points[vx->ring_start + i % n]); };
  switch (vx->fill) {
    case kBevelFillPolygon:
      for (uint32_t i = 0; i < n; ++i) ring(i);
      BevelFace_finish(b, 1);
      break;
    case kBevelFillFan:
      for (uint32_t i = 0; i < n; ++i) {
        ring(i);
        ring(i + 1);
        stage_from(b, vx->centre_point, kBevelChannelVertex, v);
        BevelFace_finish(b, 1);
      }
      break;
    case kBevelFillPatch: {
      const uint32_t h = segs / 2, f = h + 1, sides = vx->grid_count / (f * f);
      auto grid = [&](uint32_t side, uint32_t k, uint32_t j) {
        const uint64_t e = vx->grid_start + uint64_t{side} * f * f + k * f + j;
        stage_from(b, static_cast<uint32_t>(s->grid_points[e]), kBevelChannelGrid, e);
      };
      for (uint32_t i = 0; i < sides; ++i) {
        for (uint32_t k = 0; k < h; ++k) {
          for (uint32_t j = 0; j < h; ++j) {
            grid(i, k + 1, j);
            grid(i, k + 1, j + 1);
            grid(i, k, j + 1);
            grid(i, k, j);
            BevelFace_finish(b, 1);
          }
        }
      }
      if (segs % 2) {
        for (uint32_t i = 0; i < sides; ++i) {
          const uint32_t p = (i + sides - 1) % sides;
          for (uint32_t c = h; c >= 1; --c) {
            grid(p, 0, c);
            grid(i, c, 0);
            grid(i, c - 1, 0);
            grid(p, 0, c - 1);
            BevelFace_finish(b, 1);
          }
        }
        for (uint32_t i = 0; i < sides; ++i) grid(i, 0, 0);
        BevelFace_finish(b, 1);
      }
      break;
    }
    case kBevelFillStrip: {
      const int32_t w = s->ring_profile[vx->ring_start];
      uint32_t m = kBevelNone;
      if (vx->zipped) {
        m = segs;
      } else {
        for (uint32_t i = 1; i < n && m == kBevelNone; ++i) {
          const int32_t p = s->ring_profile[vx->ring_start + i];
          if (p != -1 && p != w) m = i;
        }
      }
      if (m == kBevelNone || m < segs) {
        for (uint32_t i = 0; i < n; ++i) ring(i);
        BevelFace_finish(b, 1);
        break;
      }
      for (uint32_t pos = 0; pos < segs; ++pos) {
        const uint32_t g = (segs + m - pos) % n, d = (g + n - 1) % n;
        ring(pos);
        ring(pos + 1);
        if (pos + 1 == segs) {
          // Only the points between the two cross-sections; none when they
          // share an end, so the loop never wraps round the ring.
          for (uint32_t k = pos + 2; k < d; ++k) ring(k);
        }
        ring(d);
        ring(g);
        if (pos == 0 && g != 0) {
          for (uint32_t k = g + 1; k < n; ++k) ring(k);
        }
        BevelFace_finish(b, 1);
      }
      break;
    }
    case kBevelFillQuadFan: {
      if (n < 3) break;
      uint32_t p = 0;
      for (uint32_t i = 0; i < n; ++i) {
        if (ring_point(i) == vx->point) p = i;
      }
      for (uint32_t k = 2;; k += 2) {
        ring(p + k - 1);
        ring(p + k);
        if (k < n - 1) ring(p + k + 1);
        ring(p);
        BevelFace_finish(b, 1);
        if (k + 1 >= n - 1) break;
      }
      break;
    }
    case kBevelFillSplit: {
      // The ring passes some point more than once: it is cut there into
      // simple loops, each closed on its own around its first point, so no
      // edge at the pinch gets more than two faces. The walk starts at the
      // vertex's own first plain entry when it has one.
      uint32_t first = kBevelNone;
      for (uint32_t i = 0; i < n && first == kBevelNone; ++i) {
        if (s->ring_profile[vx->ring_start + i] == -1 && ring_point(i) == vx->point) first = i;
      }
      if (first == kBevelNone) first = 0;
      auto close_loop = [&](const uint32_t* loop, uint32_t m) {
        if (m < 3) return;
        int32_t far_first = 0;
        if (ring_point(loop[0]) == vx->point && leg_length(s, vx, loop[0], &far_first) == m - 1) return;
        // A longer loop is one polygon, whose fan of quads starts where it
        // folds nothing: from its first point (the vertex's own, in line
        // with its neighbours along a square profile's legs or a band's
        // slid points) the fan can stand on slivers. Nearly square inward
        // profiles, whose legs were merged, keep the quads from that point.
        if (s->miter != 0 && m > 4 && s->profile_exponent >= kBevelSquareInExponent) {
          for (uint32_t k = 0; k < m; ++k) ring(loop[k]);
          BevelFace_finish(b, 1);
        } else if (s->miter != 0) {
          for (uint32_t k = 1; k < m; k += 2) {
            ring(loop[k]);
            ring(loop[k + 1]);
            if (k + 2 < m) ring(loop[k + 2]);
            ring(loop[0]);
            BevelFace_finish(b, 1);
            if (k + 3 >= m) break;
          }
        } else {
          for (uint32_t k = 0; k < m; ++k) ring(loop[k]);
          BevelFace_finish(b, 1);
        }
      };
      uint32_t* open = b->loop;
      uint32_t top = 0;
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = (first + k) % n;
        const uint32_t p = ring_point(i);
        uint32_t t = top;
        while (t > 0 && ring_point(open[t - 1]) != p) --t;
        if (t == 0) {
          open[top++] = i;
          continue;
        }
        close_loop(open + t - 1, top - t + 1);
        open[t - 1] = i;
        top = t;
      }
      close_loop(open, top);
      break;
    }
    default:
      break;
  }
}

void BevelEmit_worker(BevelEmitJobs* jobs, uint64_t lo, uint64_t hi) {
  BevelState* s = jobs->state;
  BevelFaceBuilder b{};
  b.state = s;
  b.count_only = jobs->count_pass;
  b.capacity = jobs->capacity;
  b.points = static_cast<uint32_t*>(Heap_alloc_array(b.capacity, sizeof(uint32_t)));
  b.flags = static_cast<int32_t*>(Heap_calloc_array(b.capacity, sizeof(int32_t)));
  b.loop = static_cast<uint32_t*>(Heap_alloc_array(b.capacity, sizeof(uint32_t)));
  bool ok = b.points && b.flags && b.loop;
  for (int32_t c = 0; c < s->channel_count; ++c) {
    b.values[c] = static_cast<float*>(Heap_alloc_array(3 * uint64_t{b.capacity}, sizeof(float)));
    ok = ok && b.values[c];
    b.out_values[c] = jobs->out_values[c];
  }
  if (s->carve_state) {
    b.split_points = static_cast<uint32_t*>(Heap_alloc_array(b.capacity, sizeof(uint32_t)));
    b.split_flags = static_cast<int32_t*>(Heap_calloc_array(b.capacity, sizeof(int32_t)));
    ok = ok && b.split_points && b.split_flags;
    for (int32_t c = 0; c < s->channel_count; ++c) {
      b.split_values[c] = static_cast<float*>(Heap_alloc_array(3 * uint64_t{b.capacity}, sizeof(float)));
      ok = ok && b.split_values[c];
    }
  }
  b.out_offsets = jobs->out_offsets;
  b.out_points = jobs->out_points;
  b.out_flags = jobs->out_flags;
  if (!b.count_only && !jobs->corner_flags_present) b.out_flags = nullptr;
  // The carved emitters take over once the cut has laid out the pieces.
  const bool carved = s->carve_state && s->carve_state->face_first_piece;
  if (ok) {
    for (uint64_t j = lo; j < hi; ++j) {
      b.faces = b.corners = 0;
      b.count = 0;
      if (!b.count_only) {
        b.out_face = jobs->faces[j];
        b.out_corner = jobs->corners[j];
      }
      if (j < jobs->face_jobs) {
        if (carved) BevelEmit_carved_face(&b, static_cast<uint32_t>(j));
        else BevelEmit_rebuilt_face(&b, static_cast<uint32_t>(j));
      } else if (j < uint64_t{jobs->face_jobs} + jobs->band_jobs) {
        if (carved) BevelEmit_carved_band_faces(&b, static_cast<uint32_t>(j - jobs->face_jobs));
        else BevelEmit_band_faces(&b, static_cast<uint32_t>(j - jobs->face_jobs));
      } else {
        BevelEmit_fill_faces(&b, static_cast<uint32_t>(j - jobs->face_jobs - jobs->band_jobs));
      }
      if (b.count_only) {
        jobs->faces[j] = b.faces;
        jobs->corners[j] = b.corners;
      }
      if (b.overflow) break;
    }
  }
  if (!ok || b.overflow) __atomic_store_n(&jobs->failed, 1, __ATOMIC_RELAXED);
  Heap_free(b.points);
  Heap_free(b.flags);
  Heap_free(b.loop);
  for (int32_t c = 0; c < s->channel_count; ++c) Heap_free(b.values[c]);
  Heap_free(b.split_points);
  Heap_free(b.split_flags);
  for (int32_t c = 0; c < s->channel_count; ++c) Heap_free(b.split_values[c]);
}

}  // namespace brim
