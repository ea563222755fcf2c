// Vertex-mesh planning: how each bevelled vertex's hole is closed, the
// rings stored for the emitters, the patch grids and interior points, the
// centres of fan fills, and the carried channels along the rings.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr double kFlatArea = 1e-3;
constexpr double kMergeDistance = 1e-10;
constexpr double kLegMerge = 0.5;
// A ring whose points lie less than this many float steps (of the bevel's
// largest coordinate) from their vertex is written as one point: float
// writes them at the vertex's own place. A step out, the band already
// stands apart from its edge.
constexpr double kFloatSteps = 1.0;
constexpr uint32_t kMergeRingLimit = 4096;
constexpr double kTerminalReach = 0.2;
// The cosine by which a terminal's polygon may face past square to a face
// at the vertex (about a degree).
constexpr double kSquareCapCos = 0.02;
// Profiles above this exponent are square to within a hundredth of a leg.
constexpr float kLegExponent = 100.0f;
// A fan triangle of a terminal fill must span at least this share of the
// cross-section's squared half width over the segment count.
constexpr double kFanTurnShare = 1e-3;
constexpr double kZipFloor = 1e-8;
constexpr double kZipAngle = 1e-3;
constexpr double kCentreBulge = 0.88366;
// Two neighbouring fan triangles fold when their normals part by more
// than 120 degrees.
constexpr double kFanFoldCos = -0.5;
constexpr double kExponentFloor = 1e-6;
constexpr uint64_t kRingMinimum = 1024;

bool is_record(const BevelState* s, int32_t profile) {
  return profile >= 0 && static_cast<uint32_t>(profile) < s->bevel_edge_count;
}

bool is_new(const BevelState* s, uint32_t p) { return p >= s->mesh_point_count; }

const uint32_t* row_at(const BevelState* s, uint32_t record, uint32_t point) {
  const bool at_a = s->bevel_edges[record].point_a == point;
  return s->edge_profile_points + (2 * uint64_t{record} + (at_a ? 0 : 1)) * (s->segments + 1);
}

void merge_into(BevelState* s, uint32_t from, uint32_t into) {
  if (from == into || !is_new(s, from)) return;
  s->point_merge[from - s->mesh_point_count] = into;
}

// Rotates the ring so that it starts at `first`.
void rotate(BevelRingEntry* ring, BevelRingEntry* scratch, uint32_t n, uint32_t first) {
  if (first == 0 || n == 0) return;
  for (uint32_t i = 0; i < n; ++i) scratch[i] = ring[(first + i) % n];
  std::memcpy(ring, scratch, sizeof(BevelRingEntry) * n);
}

double perimeter(const BevelState* s, const BevelRingEntry* ring, uint32_t n) {
  double l = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    const Vec3d a = Bevel_point_position(s, Bevel_resolve(s, ring[i].point));
    const Vec3d b = Bevel_point_position(s, Bevel_resolve(s, ring[(i + 1) % n].point));
    l += Vec3d_length(Vec3d_sub(b, a));
  }
  return l;
}

double segment_distance(Vec3d p, Vec3d a, Vec3d b) {
  const Vec3d ab = Vec3d_sub(b, a);
  const double l2 = Vec3d_length_sq(ab);
  double t = l2 > 0.0 ? Vec3d_dot(Vec3d_sub(p, a), ab) / l2 : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(ab, t))));
}

uint32_t bevelled_slot(const BevelState* s, const BevelVertex* vx) {
  for (uint32_t j = 0; j < vx->ne; ++j) {
    if (s->edge_bevel[s->slot_edge[vx->first_slot + j]] != kBevelNone) return j;
  }
  return 0;
}

bool grow_rings(BevelState* s, uint64_t need) {
  if (need <= s->ring_capacity) return true;
  uint64_t cap = s->ring_capacity ? s->ring_capacity : kRingMinimum;
  while (cap < need) cap *= 2;
  if (cap > UINT32_MAX) return false;
  uint64_t c0 = s->ring_capacity, c1 = s->ring_capacity, c2 = s->ring_capacity;
  if (!Heap_reserve_doubling(&s->ring_points, &c0, cap, kRingMinimum) ||
      !Heap_reserve_doubling(&s->ring_profile, &c1, cap, kRingMinimum) ||
      !Heap_reserve_doubling(&s->ring_param, &c2, cap, kRingMinimum)) {
    return false;
  }
  s->ring_capacity = static_cast<uint32_t>(cap);
  return true;
}

// Step 1 of the first pass for a vertex of two bands: when both
// cross-sections share their two ends, the second takes the first's inner
// points. True when the vertex got the in-line fill.
bool pass_through(BevelState* s, BevelVertex* vx, const BevelRingEntry* ring, uint32_t n,
                  const BevelRingSummary& sum) {
  if (vx->nbev != 2 || sum.plain != 0 || sum.runs != 2) return false;
  const int32_t e1 = ring[sum.first_run].profile;
  int32_t e2 = -1;
  for (uint32_t i = 1; i < n && e2 < 0; ++i) {
    const int32_t p = ring[(sum.first_run + i) % n].profile;
    if (p != e1) e2 = p;
  }
  if (!is_record(s, e1) || !is_record(s, e2)) return false;
  const uint32_t segs = s->segments;
  const uint32_t* r1 = row_at(s, static_cast<uint32_t>(e1), vx->point);
  const uint32_t* r2 = row_at(s, static_cast<uint32_t>(e2), vx->point);
  const uint32_t s0 = Bevel_resolve(s, r1[0]), sn = Bevel_resolve(s, r1[segs]);
  const uint32_t q0 = Bevel_resolve(s, r2[0]), qn = Bevel_resolve(s, r2[segs]);
  const bool same = s0 == q0 && sn == qn, reversed = s0 == qn && sn == q0;
  if (!(same || reversed) || s0 == sn) return false;
  // The second row keeps its own indices and only merges them: the
  // edge-profile workers place each row's own roots, so no two of them
  // write one point; everything downstream resolves the merge.
  for (uint32_t i = 1; i < segs; ++i) merge_into(s, r2[i], Bevel_resolve(s, r1[same ? i : segs - i]));
  vx->fill = kBevelFillInLine;
  return true;
}

// Step 6 of the second pass: slides the points on both sides of a reflex
// split of a patch candidate onto one plane and merges them pairwise.
// The new entry count, or 0 when the vertex loses its fill.
uint32_t zip(BevelState* s, BevelVertex* vx, BevelRingEntry* ring, BevelRingEntry* scratch, uint32_t n,
             uint32_t* sides) {
  const uint32_t segs = s->segments;
  const Vec3d v = Bevel_point_position(s, vx->point);
  bool zipped = false;
  for (uint32_t side = 0; side < n / segs; ++side) {
    const uint32_t q = (segs * (side + 1)) % n;
    const uint32_t at = Bevel_resolve(s, ring[q].point);
    bool split = false;
    for (uint32_t j = 0; j < vx->face_count && !split; ++j) {
      const uint32_t sl = vx->first_slot + j;
      split = Bevel_resolve(s, s->slot_point[sl]) == at && s->slot_reflex[sl] && s->slot_profile_kind[sl] == 0;
    }
    if (!split) continue;
    const int32_t e1 = ring[(q + n - 1) % n].profile, e2 = ring[(q + 1) % n].profile;
    if (!is_record(s, e1) || !is_record(s, e2) || e1 == e2) continue;
    auto towards_v = [&](int32_t e) {
      const BevelEdgeRecord& r = s->bevel_edges[e];
      const uint32_t far = r.point_a == vx->point ? r.point_b : r.point_a;
      return Vec3d_normalize(Vec3d_sub(v, Bevel_point_position(s, far)));
    };
    const Vec3d d1 = towards_v(e1), d2 = towards_v(e2);
    const Vec3d diff = Vec3d_sub(d1, d2);
    if (Vec3d_length_sq(diff) <= kZipFloor) continue;
    const Vec3d nn = Vec3d_normalize(diff);
    const double n1 = Vec3d_dot(nn, d1), n2 = Vec3d_dot(nn, d2);
    if (std::fabs(n1) < kZipAngle || std::fabs(n2) < kZipAngle) continue;
    const Vec3d x = Bevel_point_position(s, at);
    for (uint32_t j = 1; j <= segs / 2; ++j) {
      const uint32_t a = Bevel_resolve(s, ring[(q + n - j) % n].point);
      const uint32_t b = Bevel_resolve(s, ring[(q + j) % n].point);
      if (a == b || !is_new(s, a) || !is_new(s, b)) continue;
      const Vec3d pa = Bevel_point_position(s, a), pb = Bevel_point_position(s, b);
      const double t1 = -Vec3d_dot(Vec3d_sub(pa, x), nn) / n1;
      const double t2 = -Vec3d_dot(Vec3d_sub(pb, x), nn) / n2;
      const Vec3d m = Vec3d_scale(Vec3d_add(Vec3d_add(pa, Vec3d_scale(d1, t1)), Vec3d_add(pb, Vec3d_scale(d2, t2))), 0.5);
      s->new_points[a - s->mesh_point_count] = Vec3_of(m);
      merge_into(s, b, a);
      zipped = true;
    }
  }
  if (!zipped) return n;
  n = BevelRings_compact(s, ring, n);
  uint32_t start = kBevelNone;
  for (uint32_t i = 0; i < n && start == kBevelNone; ++i) {
    for (uint32_t j = 0; j < vx->face_count; ++j) {
      const uint32_t sl = vx->first_slot + j;
      if (s->slot_offset_kind[sl] != kBevelOffsetNone && !s->slot_reflex[sl] && s->slot_profile_kind[sl] == 0 &&
          Bevel_resolve(s, s->slot_point[sl]) == ring[i].point) {
        start = i;
        break;
      }
    }
  }
  if (start != kBevelNone) rotate(ring, scratch, n, start);
  vx->zipped = 1;
  *sides = n / segs;
  if (n < 3) {
    vx->fill = kBevelFillNone;
  } else if (start == kBevelNone || n % segs != 0 || n < 2 * segs) {
    vx->fill = kBevelFillFan;
  } else if (n == 2 * segs) {
    vx->fill = kBevelFillStrip;
  }
  return vx->fill == kBevelFillNone ? 0 : n;
}

// Whether the ring passes one point twice, apart from neighbours (two bands
// whose cross-sections share both ends beside a third): one fan or polygon
// over it would give the edges at that point four faces.
bool pinched(const BevelState* s, const BevelRingEntry* ring, uint32_t n) {
  if (n > kMergeRingLimit) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t a = Bevel_resolve(s, ring[i].point);
    for (uint32_t j = i + 2; j < n; ++j) {
      if ((j + 1) % n != i && Bevel_resolve(s, ring[j].point) == a) return true;
    }
  }
  return false;
}

// A ring the clamp shrank to under `reach` (kFloatSteps float steps of the
// bevel's coordinates, Bevel_float_step): float cannot place such a band
// apart from its edge, and the points it would write land on each other,
// its faces of no area. The ring's points all become
// the vertex's own point, which the bands then end on as fans, and a band
// whose two ends collapsed leaves its edge as it was; true when that was
// done. The reach is the bevel's, not the vertex's: a band near the origin
// as narrow as one far out is no wider in the mesh.
bool collapse_ring(BevelState* s, const BevelVertex* vx, const BevelRingEntry* ring, uint32_t n, double reach) {
  const Vec3d v = Bevel_point_position(s, vx->point);
  if (n == 0 || !(reach > 0.0)) return false;
  // Offsets the clamp left below the reach: whatever the ring's points
  // came to (meeting points of nearly parallel offsets stray further), the
  // bevel has nothing to show here.
  double widest = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    if (is_record(s, ring[i].profile)) widest = std::fmax(widest, s->bevel_edges[ring[i].profile].width);
  }
  bool within = widest > 0.0 && widest * vx->clamp_scale < reach;
  for (uint32_t i = 0; i < n && !within; ++i) {
    const Vec3d d = Vec3d_sub(Bevel_point_position(s, Bevel_resolve(s, ring[i].point)), v);
    if (!(std::fabs(d.x) < reach && std::fabs(d.y) < reach && std::fabs(d.z) < reach)) return false;
  }
  for (uint32_t i = 0; i < n; ++i) merge_into(s, Bevel_resolve(s, ring[i].point), vx->point);
  return true;
}

// The same for a vertex where two bands run on in line and share their
// rows: rows the clamp left within the reach become the vertex's point, and
// so do all rows of offsets the clamp left below it, wherever their
// meeting points strayed.
void collapse_in_line(BevelState* s, const BevelVertex* vx, double reach) {
  if (!(reach > 0.0)) return;
  const Vec3d v = Bevel_point_position(s, vx->point);
  const uint32_t segs = s->segments;
  double widest = 0.0;
  for (uint32_t j = 0; j < vx->ne; ++j) {
    const uint32_t record = s->edge_bevel[s->slot_edge[vx->first_slot + j]];
    if (record != kBevelNone) widest = std::fmax(widest, s->bevel_edges[record].width);
  }
  const bool within = widest > 0.0 && widest * vx->clamp_scale < reach;
  for (uint32_t pass = within ? 1 : 0; pass < 2; ++pass) {
    for (uint32_t j = 0; j < vx->ne; ++j) {
      const uint32_t record = s->edge_bevel[s->slot_edge[vx->first_slot + j]];
      if (record == kBevelNone) continue;
      const uint32_t* row = row_at(s, record, vx->point);
      for (uint32_t k = 0; k <= segs; ++k) {
        const uint32_t p = Bevel_resolve(s, row[k]);
        if (pass == 1) {
          merge_into(s, p, vx->point);
          continue;
        }
        const Vec3d d = Vec3d_sub(Bevel_point_position(s, p), v);
        if (!(std::fabs(d.x) < reach && std::fabs(d.y) < reach && std::fabs(d.z) < reach)) return;
      }
    }
  }
}

// Merges the close new points of a nearly flat ring. False when the vertex
// loses its fill; the count may shrink.
bool merge_degenerate(BevelState* s, BevelVertex* vx, BevelRingEntry* ring, uint32_t* count) {
  uint32_t n = *count;
  const double area = Vec3d_length(BevelRings_area(s, ring, n));
  const double l = perimeter(s, ring, n);
  if (!((area <= kFlatArea * l * l) || s->profile_exponent < kBevelSquareInExponent) || n > kMergeRingLimit) return true;
  bool merged = false;
  // The concave square profile's legs of neighbouring bands run side by
  // side into the corner (one line at a box's corner): points of two legs
  // closer than a share of the ring's mean step are one point, or the fill
  // between them would stand on slivers that fold back.
  const double step = l / n;
  const double limit = s->profile_exponent < kBevelSquareInExponent ? kLegMerge * kLegMerge * step * step : kMergeDistance * l * l;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t j = i + 1; j < n; ++j) {
      const uint32_t a = Bevel_resolve(s, ring[i].point), b = Bevel_resolve(s, ring[j].point);
      if (a == b || !is_new(s, a) || !is_new(s, b)) continue;
      if (Vec3d_length_sq(Vec3d_sub(Bevel_point_position(s, a), Bevel_point_position(s, b))) > limit) continue;
      merge_into(s, a > b ? a : b, a > b ? b : a);
      merged = true;
    }
  }
  if (!merged) return true;
  n = BevelRings_compact(s, ring, n);
  *count = n;
  // More than two distinct points still bound a hole, however thin: it gets
  // its faces, or the mesh opens there.
  if (n > 2) {
    vx->fill = s->miter != 0 ? kBevelFillFan : kBevelFillPolygon;
    return true;
  }
  vx->fill = kBevelFillNone;
  return false;
}

// Fill 2 at a vertex where one band ends: whether the neighbouring faces
// can share its cross-section, else a polygon or a quad fan.
bool terminal_keeps_sharing(BevelState* s, BevelVertex* vx, const BevelRingSummary& sum, const BevelRingEntry* ring,
                            uint32_t count) {
  const uint32_t a = bevelled_slot(s, vx);
  uint32_t k = 0;
  for (uint32_t j = 0; j < vx->face_count; ++j) k += s->slot_offset_kind[vx->first_slot + j] == kBevelOffsetNone;
  if (vx->face_count == 0 || k == 0) {
    vx->fill = kBevelFillNone;
    return true;
  }
  const uint32_t n = s->segments;
  const Vec3d v = Bevel_point_position(s, vx->point);
  // The cross-section's points, from the vertex.
  Vec3d at[kBevelMaxSegments + 1];
  for (uint32_t i = 0; i <= n; ++i) at[i] = Vec3d_sub(Bevel_point_position(s, BevelTerminal_profile_point(s, vx, a, i)), v);
  const double h = 0.5 * Vec3d_length(Vec3d_sub(at[n], at[0]));
  const Vec3d origin{0.0, 0.0, 0.0};
  double g = INFINITY;
  for (uint32_t i = 1; i <= n; ++i) g = std::fmin(g, segment_distance(origin, at[i - 1], at[i]));
  bool far = k > 1 && g > kTerminalReach * h && sum.needs_fill;
  if (far) {
    // The polygon between the vertex and the cross-section faces the way
    // its ring turns. Where the cross-section lies in the plane of the
    // unbevelled edges (a ridge that flattens out along a curved surface),
    // that plane cuts through the surface and the polygon faces away from
    // some face at the vertex: it would fold against it. The faces share
    // the cross-section instead. A polygon standing square to a face folds
    // nothing: a band ending on an unbevelled box edge closes with a cap
    // across that edge, and sharing would bend the faces above the cap
    // over the box's corner. Only the faces beside the polygon count: one
    // whose neighbours both keep the vertex too meets the polygon at the
    // vertex alone, and on a spike it faces away from it across the tip,
    // where sharing bends it over the tip against the band.
    const Vec3d area = BevelRings_area(s, ring, count);
    const double square = -kSquareCapCos * Vec3d_length(area);
    const uint32_t nf = vx->face_count, base = vx->first_slot;
    auto keeps = [&](uint32_t j) { return s->slot_offset_kind[base + j] == kBevelOffsetNone; };
    for (uint32_t j = 0; j < nf && far; ++j) {
      const bool prev = (vx->open && j == 0) || keeps((j + nf - 1) % nf);
      const bool next = (vx->open && j + 1 == nf) || keeps((j + 1) % nf);
      if (keeps(j) && prev && next) continue;
      far = Vec3d_dot(area, s->slot_normal[base + j]) > square;
    }
  }
  if (far) {
    // Seen from the vertex, the cross-section must turn one way all along:
    // a square profile whose legs run along the side edges back into the
    // vertex (odd segment counts cut its corner just past the reach) puts
    // leg points in line with the vertex, and the fan's slivers there fold.
    // Those faces share the cross-section instead, as a profile through the
    // vertex does.
    Vec3d turn = {0.0, 0.0, 0.0};
    for (uint32_t i = 1; i <= n; ++i) turn = Vec3d_add(turn, Vec3d_cross(at[i - 1], at[i]));
    const double length = Vec3d_length(turn);
    const double floor = kFanTurnShare * h * h / n;
    far = length > 0.0;
    for (uint32_t i = 1; i <= n && far; ++i) far = Vec3d_dot(Vec3d_cross(at[i - 1], at[i]), turn) > floor * length;
  }
  const bool carve_corner = s->carve && k == 1 && sum.needs_fill && Carve_flat_corner_profile(s, vx, a) == 0;
  if (far || carve_corner) {
    vx->fill = s->miter != 0 ? kBevelFillQuadFan : kBevelFillPolygon;
    return false;
  }
  return true;
}

int32_t store_ring(BevelState* s, BevelPlan* plan, BevelVertex* vx, const BevelRingEntry* ring, uint32_t n) {
  if (!grow_rings(s, uint64_t{s->ring_count} + n)) return 0;
  vx->ring_start = s->ring_count;
  vx->nloop = n;
  for (uint32_t i = 0; i < n; ++i) {
    s->ring_points[s->ring_count + i] = ring[i].point;
    s->ring_profile[s->ring_count + i] = ring[i].profile;
    s->ring_param[s->ring_count + i] = ring[i].param;
  }
  s->ring_count += n;
  if (n > plan->largest_ring) plan->largest_ring = n;
  return 1;
}

int32_t reserve_patch(BevelState* s, BevelPlan* plan, uint32_t vertex, uint32_t sides) {
  BevelVertex* vx = &s->vertices[vertex];
  const uint32_t n = s->segments, h = n / 2;
  vx->grid_start = static_cast<uint32_t>(s->grid_count);
  vx->grid_count = (h + 1) * (h + 1) * sides;
  if (!BevelGrid_reserve(s, vx->grid_count)) return 0;
  const uint32_t interior = n % 2 ? sides * h * h : sides * h * (h - 1) + 1;
  const uint32_t first = Bevel_new_points(s, interior, vx->point);
  if (first == kBevelNone) return 0;
  vx->interior_start = first;
  if (n % 2 == 0) vx->centre_point = first;
  plan->patches[plan->patch_count++] = vertex;
  return 1;
}

// Whether the fan from `at` is sound: every triangle to a side of the ring
// has area and turns the ring's way (its area vector), and no two
// neighbours fold against each other. A centre outside the ring's kernel,
// or in line with a nearly straight cross-section, fails.
bool fan_sees_ring(const BevelState* s, const BevelRingEntry* ring, uint32_t n, Vec3d at) {
  Vec3d area{0, 0, 0};
  auto side = [&](uint32_t i) {
    const Vec3d a = Bevel_point_position(s, Bevel_resolve(s, ring[i % n].point));
    const Vec3d b = Bevel_point_position(s, Bevel_resolve(s, ring[(i + 1) % n].point));
    return Vec3d_cross(Vec3d_sub(a, at), Vec3d_sub(b, at));
  };
  for (uint32_t i = 0; i < n; ++i) area = Vec3d_add(area, side(i));
  const Vec3d first = side(0);
  Vec3d t = first;
  for (uint32_t i = 0; i < n; ++i) {
    const Vec3d next = i + 1 < n ? side(i + 1) : first;
    const double lt = std::sqrt(Vec3d_length_sq(t)), ln = std::sqrt(Vec3d_length_sq(next));
    if (!(lt > 0.0) || Vec3d_dot(t, area) < 0.0) return false;
    if (Vec3d_dot(t, next) < kFanFoldCos * lt * ln) return false;
    t = next;
  }
  return true;
}

// The fan's centre; 2 when neither it nor the ring's mean sees the whole
// ring, so that the ring is better written as one polygon.
int32_t place_fan_centre(BevelState* s, BevelVertex* vx, const BevelRingEntry* ring, uint32_t n) {
  const uint32_t segs = s->segments;
  bool plain = false;
  for (uint32_t i = 0; i < n; ++i) plain |= ring[i].profile == -1;
  Vec3d at{};
  const uint32_t sides = n / segs;
  if (!plain && segs > 1 && n % segs == 0 && sides >= 3 && sides <= kBevelPatchMaxSides) {
    BevelPatch patch{};
    BevelPatchAttributes attributes{};
    if (!BevelPatch_alloc(&patch, &attributes)) return 0;
    BevelVertexMesh_boundary(s, vx, &patch, &attributes);
    at = patch.centre;
    BevelPatch_free(&patch, &attributes);
  } else {
    Vec3d m{0, 0, 0};
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (ring[i].profile != -1 && ring[i].param != 0 && ring[i].param != segs) continue;
      m = Vec3d_add(m, Bevel_point_position(s, Bevel_resolve(s, ring[i].point)));
      ++count;
    }
    if (count && !vx->zipped) {
      const double e = s->profile_exponent;
      const double w = e <= kExponentFloor ? 0.0 : std::pow(0.5, 1.0 / e);
      const Vec3d v = Bevel_point_position(s, vx->point);
      m = Vec3d_scale(m, 1.0 / count);
      at = Vec3d_add(m, Vec3d_scale(Vec3d_sub(v, m), (2.0 * w - 1.0) * kCentreBulge));
    } else {
      // Only inner profile points are left (the square profile's legs
      // merged where neighbouring bands share them), or the ring was zipped
      // across a reflex split, where its ends no longer stand round the
      // vertex: the bulge has no ends to measure from, so the fan lies in
      // the ring.
      m = Vec3d{0, 0, 0};
      for (uint32_t i = 0; i < n; ++i) m = Vec3d_add(m, Bevel_point_position(s, Bevel_resolve(s, ring[i].point)));
      at = Vec3d_scale(m, 1.0 / n);
    }
  }
  if (!fan_sees_ring(s, ring, n, at)) {
    Vec3d m{0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) m = Vec3d_add(m, Bevel_point_position(s, Bevel_resolve(s, ring[i].point)));
    m = Vec3d_scale(m, 1.0 / n);
    if (!fan_sees_ring(s, ring, n, m)) return 2;
    at = m;
  }
  const uint32_t c = Bevel_new_point(s, vx->point);
  if (c == kBevelNone) return 0;
  vx->centre_point = c;
  s->new_points[c - s->mesh_point_count] = Vec3_of(at);
  return 1;
}

}  // namespace

int32_t BevelPlan_init(const BevelState* s, BevelPlan* plan) {
  *plan = BevelPlan{};
  uint32_t valence = 0;
  for (uint32_t i = 0; i < s->vertex_count; ++i) valence = s->vertices[i].ne > valence ? s->vertices[i].ne : valence;
  plan->capacity = BevelRings_capacity(s->segments, valence);
  plan->ring = static_cast<BevelRingEntry*>(Heap_alloc_array(2 * plan->capacity, sizeof(BevelRingEntry)));
  plan->patches = static_cast<uint32_t*>(Heap_alloc_array(s->vertex_count ? s->vertex_count : 1, sizeof(uint32_t)));
  return plan->ring && plan->patches;
}

void BevelPlan_free(BevelPlan* plan) {
  Heap_free(plan->ring);
  Heap_free(plan->patches);
  *plan = BevelPlan{};
}

void BevelPlan_first_pass(BevelState* s, BevelPlan* plan) {
  const uint32_t segs = s->segments;
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    BevelVertex* vx = &s->vertices[i];
    vx->fill = kBevelFillNone;
    uint32_t n = BevelRings_build(s, vx, plan->ring);
    const BevelRingSummary sum = BevelRings_summary(vx, plan->ring, &n);
    if (vx->nbev == 1) {
      vx->fill = kBevelFillTerminal;
      continue;
    }
    if (pass_through(s, vx, plan->ring, n, sum)) continue;
    if (!sum.needs_fill || n <= 2) continue;
    if (s->miter == 1) {
      vx->fill = kBevelFillFan;
    } else if (s->miter == 0 || segs == 1) {
      vx->fill = kBevelFillPolygon;
    } else if (sum.plain == 0 && sum.runs >= 3 && n == sum.runs * segs) {
      vx->fill = kBevelFillPatch;
    } else {
      vx->fill = sum.runs == 2 ? kBevelFillStrip : kBevelFillFan;
    }
    if (sum.runs >= 3 && sum.plain == 0) vx->project_centre = 1;
  }
}

int32_t BevelPlan_second_pass(BevelState* s, BevelPlan* plan) {
  const uint32_t segs = s->segments;
  BevelRingEntry* ring = plan->ring;
  BevelRingEntry* scratch = plan->ring + plan->capacity;
  plan->patch_count = 0;
  const double reach = kFloatSteps * Bevel_float_step(s);
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    BevelVertex* vx = &s->vertices[i];
    if (vx->fill == kBevelFillInLine) collapse_in_line(s, vx, reach);
    if (vx->fill == kBevelFillNone || vx->fill == kBevelFillInLine) continue;
    uint32_t n = BevelRings_build(s, vx, ring);
    BevelRingSummary sum = BevelRings_summary(vx, ring, &n);
    rotate(ring, scratch, n, sum.first_run);
    uint32_t sides = sum.runs;
    if (s->carve && vx->nbev == 1 && vx->ne == 2 && !vx->open) {
      const uint32_t a = bevelled_slot(s, vx);
      n = BevelRings_add_edge_profile(s, vx, s->edge_bevel[s->slot_edge[vx->first_slot + a]], ring, 0);
      if (n == 0 || ring[n - 1].point != vx->point) ring[n++] = BevelRingEntry{vx->point, -1, 0};
      sum.needs_fill = 1;
      sides = 1;
      vx->fill = s->miter != 0 ? kBevelFillQuadFan : kBevelFillPolygon;
    }
    // Before any fill is chosen: a terminal vertex's cross-section can be
    // shrunk to nothing as well, and its faces would then meet the faces
    // that keep the vertex's point across a hole of no area.
    if (vx->fill != kBevelFillQuadFan && collapse_ring(s, vx, ring, n, reach)) {
      vx->fill = kBevelFillNone;
      continue;
    }
    if (vx->fill == kBevelFillTerminal && terminal_keeps_sharing(s, vx, sum, ring, n)) continue;
    if (vx->fill != kBevelFillQuadFan && !merge_degenerate(s, vx, ring, &n)) continue;
    uint32_t seen = 0;
    for (uint32_t k = 0; k < n; ++k) seen += ring[k].profile == -1 && ring[k].point == vx->point;
    // A strip through the vertex's own point folds its last corner back over
    // the faces that keep that point, and a fan's centre beside that point
    // stands on slivers that fold: the split fill closes the ring around the
    // point instead, which joins every cross-section to it. The square
    // profile's legs run straight into the point, so that the split fill's
    // faces there would lie flat along them and a fan's centre beside it
    // folds: its ring is one polygon.
    const bool through = seen == 1 && (vx->fill == kBevelFillStrip || vx->fill == kBevelFillFan);
    if (seen > 1 || pinched(s, ring, n)) {
      vx->fill = kBevelFillSplit;
    } else if (through) {
      vx->fill = s->profile_exponent >= kLegExponent ? kBevelFillPolygon : kBevelFillSplit;
    }
    if (vx->fill == kBevelFillPatch && segs > 1 && n >= segs && (n = zip(s, vx, ring, scratch, n, &sides)) == 0) {
      continue;
    }
    if (!store_ring(s, plan, vx, ring, n)) return 0;
    if (vx->fill == kBevelFillPatch) {
      if (sides <= kBevelPatchMaxSides) {
        if (!reserve_patch(s, plan, i, sides)) return 0;
      } else {
        vx->fill = kBevelFillFan;
      }
    }
    if (vx->fill == kBevelFillFan) {
      const int32_t placed = place_fan_centre(s, vx, ring, n);
      if (placed == 0) return 0;
      if (placed == 2) vx->fill = kBevelFillPolygon;
    }
  }
  return 1;
}

int32_t BevelPlan_ring_channels(BevelState* s) {
  for (int32_t c = 0; c < s->channel_count; ++c) {
    float*& ring = s->channel_values[kBevelChannelRing][c];
    float*& vertex = s->channel_values[kBevelChannelVertex][c];
    ring = static_cast<float*>(Heap_calloc_array(3 * uint64_t(s->ring_count ? s->ring_count : 1), sizeof(float)));
    vertex = static_cast<float*>(Heap_calloc_array(3 * uint64_t(s->vertex_count ? s->vertex_count : 1), sizeof(float)));
    if (!ring || !vertex) return 0;
    for (uint32_t i = 0; i < s->vertex_count; ++i) {
      const BevelVertex* vx = &s->vertices[i];
      double sum[3] = {0, 0, 0};
      for (uint32_t k = 0; k < vx->nloop; ++k) {
        const uint32_t e = vx->ring_start + k;
        const uint32_t p = Bevel_resolve(s, s->ring_points[e]);
        const Vec3 value = s->ring_profile[e] == -1
                               ? BevelRings_point_attribute(s, static_cast<uint32_t>(c), vx, p)
                               : BevelRings_attribute(s, static_cast<uint32_t>(c), vx, s->ring_profile[e],
                                                      s->ring_param[e], p);
        ring[3 * uint64_t{e} + 0] = value.x;
        ring[3 * uint64_t{e} + 1] = value.y;
        ring[3 * uint64_t{e} + 2] = value.z;
        sum[0] += value.x, sum[1] += value.y, sum[2] += value.z;
      }
      if (vx->fill == kBevelFillFan && vx->nloop) {
        for (int k = 0; k < 3; ++k) vertex[3 * uint64_t{i} + k] = static_cast<float>(sum[k] / vx->nloop);
      }
    }
  }
  return 1;
}

namespace {

// The weld runs after the fills are chosen: a square profile's middle rows
// landing on the vertex's own place become that point, and a polygon's
// ring can then pass it twice. One face through it would list the point
// twice, and its fan of quads would give the edges there more than two
// faces; such a ring is cut at the repeat, as the split fill cuts its
// rings. 0 on an allocation failure.
int32_t cut_pinched_polygons(BevelState* s) {
  uint32_t longest = 0;
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    if (s->vertices[i].fill == kBevelFillPolygon) longest = std::max(longest, s->vertices[i].nloop);
  }
  if (longest < 2) return 1;
  uint32_t* seen = static_cast<uint32_t*>(Heap_alloc_array(longest, sizeof(uint32_t)));
  if (!seen) return 0;
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    BevelVertex* vx = &s->vertices[i];
    if (vx->fill != kBevelFillPolygon) continue;
    for (uint32_t k = 0; k < vx->nloop; ++k) seen[k] = Bevel_resolve(s, s->ring_points[vx->ring_start + k]);
    std::sort(seen, seen + vx->nloop);
    if (std::adjacent_find(seen, seen + vx->nloop) != seen + vx->nloop) vx->fill = kBevelFillSplit;
  }
  Heap_free(seen);
  return 1;
}

}  // namespace

int32_t BevelPlan_weld_coincident(BevelState* s) {
  const uint32_t count = s->new_point_count, base = s->mesh_point_count;
  if (count == 0) return 1;
  uint32_t* order = static_cast<uint32_t*>(Heap_alloc_array(count, sizeof(uint32_t)));
  if (!order) return 0;
  auto key = [&](uint32_t i) {
    const Vec3 p = s->new_points[i];
    // +0 and -0 are one place.
    return std::array<float, 3>{p.x == 0.0f ? 0.0f : p.x, p.y == 0.0f ? 0.0f : p.y, p.z == 0.0f ? 0.0f : p.z};
  };
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (Bevel_resolve(s, base + i) != base + i) continue;
    const Vec3 p = s->new_points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    const uint32_t origin = s->new_point_origin[i];
    if (origin < base) {
      const Vec3d o = Bevel_point_position(s, origin);
      if (float(o.x) == p.x && float(o.y) == p.y && float(o.z) == p.z) {
        s->point_merge[i] = origin;
        continue;
      }
    }
    order[n++] = i;
  }
  std::sort(order, order + n, [&](uint32_t a, uint32_t b) {
    if (s->new_point_origin[a] != s->new_point_origin[b]) return s->new_point_origin[a] < s->new_point_origin[b];
    const auto ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a < b;
  });
  for (uint32_t i = 1; i < n; ++i) {
    const uint32_t a = order[i - 1], b = order[i];
    if (s->new_point_origin[a] != s->new_point_origin[b] || key(a) != key(b)) continue;
    // Runs are in index order: every later one joins the run's first.
    s->point_merge[b] = Bevel_resolve(s, base + a);
  }
  Heap_free(order);
  return cut_pinched_polygons(s);
}

}  // namespace brim
