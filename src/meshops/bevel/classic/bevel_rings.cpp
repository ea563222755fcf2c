// The new-point table with its merge chains, the grid index table, and the
// rings: the closed list of points around each bevelled vertex's hole.
#include <cmath>
#include <cstring>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr uint64_t kTableMinimum = 1024;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSpanFloor = 1e-9;

bool bevelled(const BevelState* s, uint32_t edge) { return s->edge_bevel[edge] != kBevelNone; }

// Grows one array of a table that doubles from kTableMinimum.
template <class T>
bool grow(T** data, uint32_t capacity, uint64_t need) {
  uint64_t cap = capacity;
  return Heap_reserve_doubling(data, &cap, need, kTableMinimum) != 0;
}

uint64_t doubled(uint32_t capacity, uint64_t need) {
  uint64_t cap = capacity ? capacity : kTableMinimum;
  while (cap < need) cap *= 2;
  return cap;
}

uint32_t slot_point_of(const BevelState* s, const BevelVertex* vx, uint32_t p) {
  return s->slot_offset_kind[p] != kBevelOffsetNone ? s->slot_point[p] : vx->point;
}

// Appends p as a plain entry unless the last entry holds it already.
uint32_t append_plain(const BevelState* s, BevelRingEntry* ring, uint32_t n, uint32_t p) {
  p = Bevel_resolve(s, p);
  if (n && ring[n - 1].point == p) return n;
  ring[n] = BevelRingEntry{p, -1, 0};
  return n + 1;
}

// Appends a profile entry, or retags the last entry when it holds the point.
uint32_t append_on(const BevelState* s, BevelRingEntry* ring, uint32_t n, uint32_t p, int32_t profile,
                   uint32_t param) {
  p = Bevel_resolve(s, p);
  if (n && ring[n - 1].point == p) {
    ring[n - 1].profile = profile;
    ring[n - 1].param = param;
    return n;
  }
  ring[n] = BevelRingEntry{p, profile, param};
  return n + 1;
}

Vec3d project_unit(Vec3d d, Vec3d n) { return Vec3d_normalize(Vec3d_sub(d, Vec3d_scale(n, Vec3d_dot(d, n)))); }

}  // namespace

uint32_t Bevel_new_points(BevelState* s, uint32_t count, uint32_t origin) {
  const uint64_t need = uint64_t{s->new_point_count} + count;
  if (need > s->new_point_capacity) {
    const uint64_t cap = doubled(s->new_point_capacity, need);
    if (cap + s->mesh_point_count > UINT32_MAX - 2) return kBevelNone;
    // Each array grows to the same capacity; the count moves only once all have.
    if (!grow(&s->new_points, s->new_point_capacity, cap) || !grow(&s->new_point_origin, s->new_point_capacity, cap) ||
        !grow(&s->point_merge, s->new_point_capacity, cap)) {
      return kBevelNone;
    }
    s->new_point_capacity = static_cast<uint32_t>(cap);
  }
  const uint32_t first = s->new_point_count;
  for (uint32_t i = 0; i < count; ++i) {
    s->new_points[first + i] = Vec3{0, 0, 0};
    s->new_point_origin[first + i] = origin;
    s->point_merge[first + i] = s->mesh_point_count + first + i;
  }
  s->new_point_count = first + count;
  return s->mesh_point_count + first;
}

uint32_t Bevel_new_point(BevelState* s, uint32_t origin) { return Bevel_new_points(s, 1, origin); }

int32_t BevelGrid_reserve(BevelState* s, uint32_t count) {
  const uint64_t need = uint64_t(s->grid_count) + count;
  if (need > INT32_MAX) return 0;
  if (need > uint64_t(s->grid_capacity)) {
    const uint64_t cap = doubled(static_cast<uint32_t>(s->grid_capacity), need);
    if (cap > INT32_MAX) return 0;
    if (!grow(&s->grid_points, static_cast<uint32_t>(s->grid_capacity), cap)) return 0;
    for (int32_t c = 0; c < s->channel_count; ++c) {
      float** values = &s->channel_values[kBevelChannelGrid][c];
      uint64_t vcap = uint64_t(s->grid_capacity) * 3;
      if (!Heap_reserve_doubling(values, &vcap, cap * 3, kTableMinimum * 3)) return 0;
    }
    s->grid_capacity = static_cast<int32_t>(cap);
  }
  for (uint32_t i = 0; i < count; ++i) s->grid_points[s->grid_count + i] = -1;
  for (int32_t c = 0; c < s->channel_count; ++c) {
    std::memset(s->channel_values[kBevelChannelGrid][c] + 3 * uint64_t(s->grid_count), 0,
                3 * sizeof(float) * count);
  }
  s->grid_count += static_cast<int32_t>(count);
  return 1;
}

uint32_t BevelRings_add_edge_profile(const BevelState* s, const BevelVertex* vx, uint32_t record,
                                     BevelRingEntry* ring, uint32_t n) {
  const uint32_t segs = s->segments;
  const bool at_a = s->bevel_edges[record].point_a == vx->point;
  const uint32_t* row = s->edge_profile_points + (2 * uint64_t{record} + (at_a ? 0 : 1)) * (segs + 1);
  for (uint32_t j = 0; j <= segs; ++j) {
    const uint32_t m = at_a ? segs - j : j;
    n = append_on(s, ring, n, row[m], static_cast<int32_t>(record), m);
  }
  return n;
}

uint32_t BevelRings_build(const BevelState* s, const BevelVertex* vx, BevelRingEntry* ring) {
  const uint32_t base = vx->first_slot, ne = vx->ne, nf = vx->face_count, segs = s->segments;
  const int32_t records = static_cast<int32_t>(s->bevel_edge_count);
  uint32_t n = 0;
  for (uint32_t k = 0; k < ne; ++k) {
    const uint32_t edge = s->slot_edge[base + k];
    if (bevelled(s, edge)) {
      n = BevelRings_add_edge_profile(s, vx, s->edge_bevel[edge], ring, n);
    } else {
      const bool has_q = nf != 0 && (!vx->open || k > 0);
      const bool has_p = k < nf;
      const uint32_t q = has_q ? base + (k + nf - 1) % nf : kBevelNone;
      const uint32_t p = base + k;
      if (has_q && has_p && s->slot_profile_kind[q] != 0 && s->slot_profile_kind[p] != 0) {
        // Both corner profiles meet on the edge; they bring their own ends.
      } else if (has_q && has_p) {
        n = append_plain(s, ring, n, slot_point_of(s, vx, q));
        n = append_plain(s, ring, n, slot_point_of(s, vx, p));
      } else if (has_p) {
        n = append_plain(s, ring, n, slot_point_of(s, vx, p));
      } else if (has_q) {
        n = append_plain(s, ring, n, slot_point_of(s, vx, q));
      }
    }
    if (k >= nf) continue;
    const uint32_t p = base + k;
    if (s->slot_profile_kind[p] == 0) {
      n = append_plain(s, ring, n, slot_point_of(s, vx, p));
      continue;
    }
    if (s->slot_alias[p] != -1) continue;
    const int32_t id = records + 2 * static_cast<int32_t>(p);
    n = append_on(s, ring, n, s->slot_point[p], id, 0);
    for (uint32_t i = 0; i + 1 < segs; ++i) n = append_on(s, ring, n, s->slot_point_inner[p] + i, id, i + 1);
    int32_t end_id = id;
    if (s->slot_profile_kind[p] == kBevelCornerLegs) {
      end_id = id + 1;
      n = append_on(s, ring, n, s->slot_point_control[p], end_id, 0);
      for (uint32_t i = 0; i + 1 < segs; ++i) {
        n = append_on(s, ring, n, s->slot_point_inner[p] + segs - 1 + i, end_id, i + 1);
      }
    }
    n = append_on(s, ring, n, s->slot_point_b[p], end_id, segs);
  }
  if (!vx->open) {
    while (n >= 2 && ring[n - 1].point == ring[0].point) --n;
  }
  return n;
}

uint32_t BevelRings_compact(const BevelState* s, BevelRingEntry* ring, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    BevelRingEntry e = ring[i];
    e.point = Bevel_resolve(s, e.point);
    if (n && ring[n - 1].point == e.point) continue;
    if (n >= 2 && ring[n - 2].point == e.point) {
      --n;
      continue;
    }
    ring[n++] = e;
  }
  while (n > 2) {
    if (ring[0].point == ring[n - 1].point) {
      --n;
    } else if (ring[0].point == ring[n - 2].point) {
      n -= 2;
    } else if (ring[n - 1].point == ring[1].point) {
      std::memmove(ring, ring + 1, sizeof(BevelRingEntry) * (n - 2));
      n -= 2;
    } else {
      break;
    }
  }
  return n;
}

BevelRingSummary BevelRings_summary(const BevelVertex* vx, BevelRingEntry* ring, uint32_t* count) {
  BevelRingSummary r{};
  uint32_t n = *count;
  bool closed_here = false;
  if (vx->open && n > 1 && ring[0].point == ring[n - 1].point) {
    --n;
    closed_here = true;
  }
  *count = n;
  bool first = true;
  for (uint32_t i = 0; i < n; ++i) {
    if (ring[i].profile == -1) {
      ++r.plain;
      if (ring[i].point == vx->point) r.vertex_seen = 1;
      continue;
    }
    const int32_t before = ring[(i + n - 1) % n].profile;
    if (n == 1 || before != ring[i].profile) {
      ++r.runs;
      if (first) r.first_run = i;
      first = false;
    }
  }
  r.needs_fill = !vx->open || closed_here || r.vertex_seen;
  return r;
}

Vec3d BevelRings_area(const BevelState* s, const BevelRingEntry* ring, uint32_t count) {
  Vec3d a{0, 0, 0};
  if (count <= 2) return a;
  const Vec3d p0 = Bevel_point_position(s, ring[0].point);
  for (uint32_t i = 2; i < count; ++i) {
    const Vec3d u = Vec3d_sub(Bevel_point_position(s, ring[i - 1].point), p0);
    const Vec3d w = Vec3d_sub(Bevel_point_position(s, ring[i].point), p0);
    a = Vec3d_add(a, Vec3d_cross(u, w));
  }
  return Vec3d_scale(a, 0.5);
}

Vec3 BevelRings_attribute(const BevelState* s, uint32_t channel, const BevelVertex* vx, int32_t profile,
                          uint32_t param, uint32_t point) {
  const int32_t records = static_cast<int32_t>(s->bevel_edge_count);
  if (profile >= 0 && profile < records) {
    const bool at_a = s->bevel_edges[profile].point_a == vx->point;
    const uint64_t row = 2 * uint64_t(profile) + (at_a ? 0 : 1);
    const float* v = s->channel_values[kBevelChannelEdgeProfile][channel] + 3 * (row * (s->segments + 1) + param);
    return Vec3{v[0], v[1], v[2]};
  }
  const uint32_t slot = static_cast<uint32_t>((profile - records) / 2);
  return BevelChannel_at_corner(s, s->channel_source[channel], s->slot_face[slot],
                                static_cast<uint32_t>(s->slot_corner[slot]), Bevel_point_position(s, point));
}

Vec3 BevelRings_point_attribute(const BevelState* s, uint32_t channel, const BevelVertex* vx, uint32_t point) {
  const uint32_t base = vx->first_slot;
  uint32_t slot = kBevelNone;
  for (uint32_t j = 0; j < vx->face_count && slot == kBevelNone; ++j) {
    if (Bevel_resolve(s, s->slot_point[base + j]) == point) slot = base + j;
  }
  for (uint32_t j = 0; j < vx->face_count && slot == kBevelNone; ++j) {
    if (s->slot_face[base + j] != kBevelNone) slot = base + j;
  }
  if (slot == kBevelNone) return Vec3{0, 0, 0};
  return BevelChannel_at_corner(s, s->channel_source[channel], s->slot_face[slot],
                                static_cast<uint32_t>(s->slot_corner[slot]), Bevel_point_position(s, point));
}

void BevelTerminal_steps(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t* steps) {
  const uint32_t base = vx->first_slot, ne = vx->ne, n = s->segments;
  Vec3d nn{0, 0, 0};
  for (uint32_t j = 0; j < vx->face_count; ++j) nn = Vec3d_add(nn, s->slot_normal[base + j]);
  nn = Vec3d_normalize(nn);
  const Vec3d A = project_unit(s->slot_dir[base + (a + 1) % ne], nn);
  const Vec3d I = project_unit(s->slot_dir[base + (a + ne - 1) % ne], nn);
  double span = std::atan2(Vec3d_dot(Vec3d_cross(A, I), nn), Vec3d_dot(A, I));
  if (span <= kSpanFloor) span += 2.0 * kPi;
  for (uint32_t j = 0; j < ne; ++j) steps[j] = 0;
  steps[(a + 1) % ne] = n;
  uint32_t previous = n;
  for (uint32_t j = 3; j < ne; ++j) {
    const uint32_t sl = (a + j - 1) % ne;
    const Vec3d U = project_unit(s->slot_dir[base + sl], nn);
    double theta = std::atan2(Vec3d_dot(Vec3d_cross(A, U), nn), Vec3d_dot(A, U));
    if (theta < 0.0) theta += 2.0 * kPi;
    double frac = theta / span;
    frac = frac < 0.0 ? 0.0 : (frac > 1.0 ? 1.0 : frac);
    const uint32_t x = static_cast<uint32_t>(std::floor((1.0 - frac) * n + 0.5));
    previous = x < previous ? x : previous;
    steps[sl] = previous;
  }
  steps[(a + ne - 1) % ne] = 0;
}

uint32_t BevelTerminal_profile_point(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t step) {
  const uint32_t record = s->edge_bevel[s->slot_edge[vx->first_slot + a]];
  const bool at_a = s->bevel_edges[record].point_a == vx->point;
  const uint32_t n = s->segments;
  const uint32_t* row = s->edge_profile_points + (2 * uint64_t{record} + (at_a ? 0 : 1)) * (n + 1);
  return Bevel_resolve(s, row[at_a ? n - step : step]);
}

}  // namespace brim
