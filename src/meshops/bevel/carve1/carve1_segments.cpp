// The segments stage: the two rails of every span and the runs along the
// face sides of every vertex patch, each with a vector its cutting plane
// must contain.
#include <algorithm>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_segments.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Marks a slot entry that stands for the slot's second point, slot_point_b, instead of slot_point.
constexpr uint32_t kEntryLegB = 1u << 30;
// Cosine of roughly 45 degrees, the furthest a rail's plane vector may lean from the surface
// normal.
constexpr double kRailPlaneCos = 0.7;

// The array may move, so no pointer into the segments may be held across a call.
int32_t append_segment(CarveState* c, const CarveSegment& seg) {
  void* buffer = c->segments;
  if (!Bevel_grow_buffer(&buffer, &c->segment_capacity, uint64_t{c->segment_count} + 1, sizeof(CarveSegment))) {
    return 0;
  }
  c->segments = static_cast<CarveSegment*>(buffer);
  c->segments[c->segment_count++] = seg;
  return 1;
}

// The resolved point of a profile step of slot q's corner profile.
uint32_t corner_profile_point(const BevelState* s, uint32_t q, uint32_t step) {
  const uint32_t n = s->segments;
  uint32_t p;
  if (step == 0) {
    p = s->slot_point[q];
  } else if (s->slot_profile_kind[q] == kBevelCornerLegs) {
    // A profile with legs has 2n steps with the control point at step n. The inner points are
    // stored without it, so the index drops by 2 beyond the middle: for n = 4, step 3 reads inner
    // point 2 and step 5 reads inner point 3.
    if (step >= 2 * n) p = s->slot_point_b[q];
    else if (step == n) p = s->slot_point_control[q];
    else if (step < n) p = s->slot_point_inner[q] + step - 1;
    else p = s->slot_point_inner[q] + step - 2;
  } else {
    // Other profiles have n steps, with slot_point_b at the end and n - 1 inner points between.
    p = step >= n ? s->slot_point_b[q] : s->slot_point_inner[q] + step - 1;
  }
  return Bevel_resolve(s, p);
}

// Input points locate at themselves, new points through their stored entry.
CarveLocation rail_location(const BevelState* s, const CarveState* c, uint32_t p) {
  return Carve_point_location(s, c, p);
}

}  // namespace

// Three sources supply the chain: a fixed pair for one bevelled edge at a two-edge vertex, a
// stretch of the profile for a terminal side without an offset, and the slot's entries otherwise.
// Neighbouring points can be equal after resolving; Carve_build_segments drops such runs.
uint32_t Carve_fan_side_chain(const BevelState* s, uint32_t vertex, uint32_t j, uint32_t* out) {
  const BevelVertex* vx = &s->vertices[vertex];
  const uint32_t p = vx->first_slot + j;
  if (vx->nbev == 1 && vx->ne == 2 && !vx->open) {
    const uint32_t sp = Bevel_resolve(s, s->slot_point[p]);
    // The order of the pair depends on whether this slot's own edge is the bevelled one.
    const bool bevelled = s->edge_bevel[s->slot_edge[p]] != kBevelNone;
    out[0] = bevelled ? vx->point : sp;
    out[1] = bevelled ? sp : vx->point;
    return 2;
  }
  if (vx->fill == kBevelFillTerminal && s->slot_offset_kind[p] == kBevelOffsetNone) {
    // The step array below has a fixed size; a larger vertex gets an empty chain.
    if (vx->ne > kBevelTerminalMaxSlots) return 0;
    uint32_t a = 0;
    for (uint32_t k = 0; k < vx->ne; ++k) {
      if (s->edge_bevel[s->slot_edge[vx->first_slot + k]] != kBevelNone) {
        a = k;
        break;
      }
    }
    uint32_t steps[kBevelTerminalMaxSlots];
    BevelTerminal_steps(s, vx, a, steps);
    const uint32_t s0 = steps[j], s1 = steps[(j + 1) % vx->ne];
    uint32_t n = 0;
    // Runs upwards whichever of the two slots has the lower step, so steps 5 and 2 give 2, 3, 4,
    // 5.
    for (uint32_t step = std::min(s0, s1); step <= std::max(s0, s1); ++step) {
      out[n++] = BevelTerminal_profile_point(s, vx, a, step);
    }
    return n;
  }
  uint32_t entries[4];
  const uint32_t count = BevelSlot_entries(s, vx, j, entries);
  uint32_t n = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t e = entries[k];
    if (e == kBevelEntryVertex) {
      out[n++] = vx->point;
    } else if (e & kBevelEntryProfile) {
      const uint32_t q = e & ~kBevelEntryProfile;
      // Goes from the high step down to the low one, both included. The counter is unsigned, so it
      // starts one above and is tested before it drops, which lets a low step of 0 end the loop.
      for (uint32_t b = s->slot_step_hi[q] + 1; b-- > s->slot_step_lo[q];) out[n++] = corner_profile_point(s, q, b);
    } else if (e & kEntryLegB) {
      out[n++] = Bevel_resolve(s, s->slot_point_b[e & ~kEntryLegB]);
    } else {
      out[n++] = Bevel_resolve(s, s->slot_point[e]);
    }
  }
  return n;
}

// The rails must be appended before any patch run, because Carve_build_sections finds those of
// span i at 2i and 2i + 1.
int32_t Carve_build_segments(BevelState* s, CarveState* c) {
  const uint32_t n = s->segments;
  uint32_t* chain = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (4 * uint64_t{n} + 300)));
  if (!chain) return 0;
  for (uint32_t i = 0; i < c->span_count; ++i) {
    // Gives the two outer points of a profile row in the span's direction, the same points
    // Carve_row_point returns for j = 0 and j = n.
    auto row_of = [&](uint32_t record, uint32_t end_point, uint32_t from, uint32_t* first, uint32_t* last) {
      const BevelEdgeRecord& r = s->bevel_edges[record];
      const uint32_t end = r.point_a == end_point ? 0 : 1;
      const uint32_t* row = s->edge_profile_points + (2 * uint64_t{record} + end) * (n + 1);
      const bool forward = from == r.point_a;
      *first = Bevel_resolve(s, forward ? row[0] : row[n]);
      *last = Bevel_resolve(s, forward ? row[n] : row[0]);
    };
    uint32_t J, L, K, M;
    row_of(c->span_start_edge[i], c->span_start_point[i], c->span_start_from[i], &J, &L);
    row_of(c->span_end_edge[i], c->span_end_point[i], c->span_end_from[i], &K, &M);
    const CarveLocation lj = rail_location(s, c, J), lk = rail_location(s, c, K);
    const CarveLocation ll = rail_location(s, c, L), lm = rail_location(s, c, M);
    // The surface normals at both ends of the rail are averaged, to serve as reference and as
    // fallback for its plane vector.
    const Vec3d nA = Bevel_normalize(Vec3d_add(Carve_location_normal(s, &lk), Carve_location_normal(s, &lj)));
    const Vec3d nB = Bevel_normalize(Vec3d_add(Carve_location_normal(s, &lm), Carve_location_normal(s, &ll)));
    const Vec3d start = Bevel_point_position(s, c->span_start_point[i]);
    const Vec3d end = Bevel_point_position(s, c->span_end_point[i]);
    const Vec3d d = Bevel_normalize(Vec3d_sub(end, start));
    // A unit vector square to the span's direction and to the line from the span's centre to the
    // rail point.
    auto perp = [&](uint32_t p, Vec3d from) {
      return Bevel_normalize(Vec3d_cross(d, Vec3d_sub(Bevel_point_position(s, p), from)));
    };
    Vec3d sA = Vec3d_add(perp(J, start), perp(K, end));
    Vec3d sB = Vec3d_add(perp(L, start), perp(M, end));
    // The cross product's sign depends on the side the rail lies on, so the sum is turned towards
    // the surface normal before it is compared with it.
    if (Vec3d_dot(sA, nA) < 0.0) sA = Vec3d_scale(sA, -1.0);
    if (Vec3d_dot(sB, nB) < 0.0) sB = Vec3d_scale(sB, -1.0);
    auto plane_vector = [](Vec3d sum, Vec3d normal) {
      // Two unit vectors add up to a squared length above 1 only when they are less than 120
      // degrees apart, so ends that disagree strongly fall back to the normal, as does a sum
      // leaning too far from it.
      if (Vec3d_length_sq(sum) > 1.0 && Vec3d_dot(Bevel_normalize(sum), normal) > kRailPlaneCos) {
        return Bevel_normalize(sum);
      }
      return normal;
    };
    // The first rail runs with the span and the second against it, which is why the sections step
    // turns the second one's fractions round.
    if (!append_segment(c, CarveSegment{J, K, plane_vector(sA, nA), 0, 0, i, 0}) ||
        !append_segment(c, CarveSegment{M, L, plane_vector(sB, nB), 0, 0, i, 1})) {
      Heap_free(chain);
      return 0;
    }
  }
  for (uint32_t v = 0; v < s->vertex_count; ++v) {
    const BevelVertex& vx = s->vertices[v];
    if (vx.fill == kBevelFillInLine || vx.span_inner) continue;
    for (uint32_t j = 0; j < vx.face_count; ++j) {
      const uint32_t count = Carve_fan_side_chain(s, v, j, chain);
      for (uint32_t k = 1; k < count; ++k) {
        // Points merged by resolving would give a run of no length, which has no direction to cut
        // along.
        if (chain[k - 1] == chain[k]) continue;
        const uint32_t slot = vx.first_slot + j;
        // Patch runs carry kBevelNone where rails carry their span number, and the slot's normal
        // serves as the plane vector.
        if (!append_segment(c, CarveSegment{chain[k - 1], chain[k], s->slot_normal[slot], v, slot, kBevelNone, 0})) {
          Heap_free(chain);
          return 0;
        }
      }
    }
  }
  Heap_free(chain);
  return 1;
}

}  // namespace brim
