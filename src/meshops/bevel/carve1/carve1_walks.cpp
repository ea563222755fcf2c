// The walks stage: every segment's two ends located on the input surface
// and the path between them walked, its crossings kept as stops. Also the
// point locations the other stages share.
#include "meshops/bevel/carve1/carve1_walks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walker.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Works in two passes over the segments, then offers a later clean-up. The first pass turns both
// ends of a segment into surface locations. The second slices the surface with a plane through
// each pair and appends the crossings to one shared stop array, where a segment keeps only its
// offset and count. Locations of new points are cached in a table in CarveState, indexed by point
// number minus the input point count, so a point shared by several segments is located once.
// Carve_relabel_face_steps reads both the stops and that table, so it has to come last.
constexpr double kShortSegmentSnap = 0.25;
constexpr double kShortSegmentRelative = 1e-12;

bool is_new(const BevelState* s, uint32_t p) { return p >= s->mesh_point_count; }

const char* segment_kind(const CarveSegment& seg) { return seg.span == kBevelNone ? "run" : "rail"; }

}  // namespace

// An input point is its own location and never touches the table. A new point past the table's
// capacity yields an empty location instead of a read out of bounds.
CarveLocation Carve_point_location(const BevelState* s, const CarveState* c, uint32_t point) {
  if (point < s->mesh_point_count) {
    return CarveLocation{kCarveAtPoint, point, 0.0, Bevel_point_position(s, point)};
  }
  const uint32_t k = point - s->mesh_point_count;
  if (c->point_locations && k < c->point_location_capacity) return c->point_locations[k];
  return CarveLocation{};
}

int32_t Carve_grow_locations(BevelState* s, CarveState* c) {
  const uint64_t need = uint64_t{s->new_point_count} + 1;
  if (c->point_location_capacity >= need) return 1;
  uint64_t cap = c->point_location_capacity ? c->point_location_capacity : kBevelGrowMinimum;
  while (cap < need) cap *= 2;
  // The capacity is stored in 32 bits, so a larger value would be cut off by the cast below.
  if (cap > 0xFFFFFFFFull) return 0;
  void* grown = Heap_realloc(c->point_locations, cap * sizeof(CarveLocation));
  if (!grown) return 0;
  // Only the added tail is cleared; locations already stored keep their values. With capacity 64
  // and 130 new points, 131 slots are needed, the capacity becomes 256 and slots 64 to 255 are
  // zeroed.
  std::memset(static_cast<CarveLocation*>(grown) + c->point_location_capacity, 0,
              (cap - c->point_location_capacity) * sizeof(CarveLocation));
  c->point_locations = static_cast<CarveLocation*>(grown);
  c->point_location_capacity = static_cast<uint32_t>(cap);
  return 1;
}

// Adds the normals of the adjoining faces without area or angle weights. An unlocated point gives
// the zero vector.
Vec3d Carve_location_normal(const BevelState* s, const CarveLocation* l) {
  Vec3d sum{0.0, 0.0, 0.0};
  const uint32_t* faces = nullptr;
  uint32_t count = 0;
  switch (l->kind) {
    case kCarveInFace:
      return s->face_normals[l->index];
    case kCarveOnEdge:
      EdgeTopology_edge_faces(s->topology, l->index, &faces, &count);
      break;
    case kCarveAtPoint:
      EdgeTopology_vertex_faces(s->topology, l->index, &faces, &count);
      break;
    default:
      return sum;
  }
  for (uint32_t k = 0; k < count; ++k) sum = Vec3d_add(sum, s->face_normals[faces[k]]);
  return Bevel_normalize(sum);
}

uint32_t Carve_new_point_at(BevelState* s, CarveState* c, const CarveLocation* l) {
  uint32_t origin = kBevelNone;
  if (l->kind == kCarveOnEdge) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(s->topology, l->index, &a, &b);
    // The nearer end serves as origin: t = 0.3 picks a, and exactly 0.5 picks b.
    origin = l->t < 0.5 ? a : b;
  } else if (l->kind == kCarveInFace) {
    origin = s->corner_points[s->face_offsets[l->index]];
  }
  const uint32_t p = Bevel_new_point(s, origin);
  if (p == kBevelNone) return kBevelNone;
  s->new_points[p - s->mesh_point_count] = Vec3_of(l->position);
  if (!Carve_grow_locations(s, c)) return kBevelNone;
  c->point_locations[p - s->mesh_point_count] = *l;
  return p;
}

// Returns the cached location if there is one. Otherwise it walks from the owner's input point
// towards p, in the plane holding the slot normal, then moves p to where the walk ended and caches
// that. `out` is written only on success.
int32_t Carve_locate_point(BevelState* s, CarveState* c, uint32_t p, int32_t owner, int32_t slot,
                           CarveLocation* out) {
  const CarveLocation known = Carve_point_location(s, c, p);
  if (known.kind != kCarveNowhere) {
    *out = known;
    return 1;
  }
  // Rails pass owner -1, so their new points must already have a location. The test also keeps a
  // negative owner from indexing the vertices below.
  if (owner < 0 || p < s->mesh_point_count) return 0;
  const uint32_t v = s->vertices[owner].point;
  const Vec3d vector = Vec3d_sub(Bevel_point_position(s, p), Bevel_point_position(s, v));
  CarveLocation found;
  if (!Carve_sector_walk(s, v, vector, s->slot_normal[slot], 0, &found, nullptr)) return 0;
  if (!Carve_grow_locations(s, c)) return 0;
  const uint32_t k = p - s->mesh_point_count;
  c->point_locations[k] = found;
  s->new_points[k] = Vec3_of(found.position);
  // The walk ended on an input point, so p is merged into it rather than staying as a second point
  // at the same place.
  if (found.kind == kCarveAtPoint) s->point_merge[k] = found.index;
  *out = found;
  return 1;
}

int32_t Carve_walk_segments(BevelState* s, CarveState* c) {
  const uint32_t count = c->segment_count;
  // Segment i keeps its ends at 2i and 2i + 1. The walker is given pointers into this array, so it
  // is freed only after the last walk.
  CarveLocation* ends = static_cast<CarveLocation*>(Heap_calloc(2 * uint64_t{count ? count : 1}, sizeof(CarveLocation)));
  if (!ends) return 0;
  uint8_t* touched = static_cast<uint8_t*>(Heap_calloc(s->mesh_point_count ? s->mesh_point_count : 1, 1));
  if (!touched) {
    Heap_free(ends);
    return 0;
  }
  Heap_free(c->touched);
  c->touched = touched;
  const bool debug = Os_env_is_set("BRIM_BEVEL_DEBUG");
  for (uint32_t i = 0; i < count; ++i) {
    const CarveSegment& seg = c->segments[i];
    const bool run = seg.span == kBevelNone;
    // Until the second pass, a run holds its owner and slot in first_stop and stop_count. That
    // pass overwrites both, so this function cannot be repeated on the same segments.
    const int32_t owner = run ? static_cast<int32_t>(seg.first_stop) : -1;
    const int32_t slot = run ? static_cast<int32_t>(seg.stop_count) : -1;
    if (seg.point_a == seg.point_b) continue;
    if (!Carve_locate_point(s, c, seg.point_a, owner, slot, &ends[2 * i]) ||
        !Carve_locate_point(s, c, seg.point_b, owner, slot, &ends[2 * i + 1])) {
      c->message = "unlocated boundary point";
      if (debug) {
        const Vec3d a = Bevel_point_position(s, seg.point_a), b = Bevel_point_position(s, seg.point_b);
        std::fprintf(stderr, "seg %u (%s) a=%u (%.4f %.4f %.4f) b=%u (%.4f %.4f %.4f) owner %d\n", i,
                     segment_kind(seg), seg.point_a, a.x, a.y, a.z, seg.point_b, b.x, b.y, b.z, owner);
      }
      Heap_free(ends);
      return 0;
    }
    // Both ends of every segment are marked before the first walk starts, because walks run with
    // mark_and_pull set.
    Carve_mark_touched(s, &ends[2 * i]);
    Carve_mark_touched(s, &ends[2 * i + 1]);
  }
  for (uint32_t i = 0; i < count; ++i) {
    CarveSegment& seg = c->segments[i];
    // Set before any skip, so a collapsed or merged segment is left with an empty range instead of
    // its old owner and slot.
    seg.first_stop = c->stop_count;
    seg.stop_count = 0;
    if (seg.point_a == seg.point_b) continue;
    const CarveLocation& la = ends[2 * i];
    const CarveLocation& lb = ends[2 * i + 1];
    const Vec3d A = la.position, B = lb.position;
    const double e = Vec3d_length(Vec3d_sub(B, A));
    // The second limit grows with the distance from the origin: at |A| = 999 it is 1e-9.
    if (e <= kShortSegmentSnap * s->carve_snap || e <= (Vec3d_length(A) + 1.0) * kShortSegmentRelative) {
      // Earlier segments may have merged these points already, so the resolved ones are compared.
      // Only a new point is ever merged away, b before a; an input point always survives.
      const uint32_t ra = Bevel_resolve(s, seg.point_a), rb = Bevel_resolve(s, seg.point_b);
      if (ra == rb) continue;
      if (is_new(s, rb)) {
        s->point_merge[rb - s->mesh_point_count] = ra;
        continue;
      }
      if (is_new(s, ra)) {
        s->point_merge[ra - s->mesh_point_count] = rb;
        continue;
      }
      // Two distinct input points: walked however short.
    }
    // Coincident input points give a zero direction; both cross products below then vanish and the
    // stage stops with the degenerate plane message.
    const Vec3d d = e > 0.0 ? Vec3d_scale(Vec3d_sub(B, A), 1.0 / e) : Vec3d{0.0, 0.0, 0.0};
    Vec3d plane = Vec3d_cross(d, seg.normal);
    // With unit vectors this triggers when the sine of their angle is below 1e-9, meaning the
    // segment runs along its own normal. The surface normal at the start then spans the plane
    // instead.
    if (Vec3d_length_sq(plane) < 1e-18) plane = Vec3d_cross(d, Carve_location_normal(s, &la));
    if (Vec3d_length_sq(plane) < 1e-18) {
      c->message = "degenerate slice plane";
      Heap_free(ends);
      return 0;
    }
    CarveWalker w{};
    w.state = s;
    w.origin = A;
    w.direction = d;
    w.plane_normal = Bevel_normalize(plane);
    w.distance = e;
    w.target = &lb;
    w.start_vertex = kBevelNone;
    w.record_stops = 1;
    w.mark_and_pull = 1;
    if (!CarveWalker_walk(&w, &la)) {
      // Without a reason the walk ran out of memory, and c->message is left as it was.
      const bool lost = w.reason != nullptr;
      if (lost) {
        c->message = "walk lost its target";
        if (debug) {
          std::fprintf(stderr, "  len %.3g carve_snap %.3g\n", e, s->carve_snap);
          std::fprintf(stderr,
                       "seg %u (%s) a=%u loc(%u,%u,%.4f) (%.5f %.5f %.5f) -> b=%u loc(%u,%u,%.4f) (%.5f %.5f %.5f) "
                       "n=(%.3f %.3f %.3f) why=%s\n",
                       i, segment_kind(seg), seg.point_a, static_cast<uint32_t>(la.kind), la.index, la.t, A.x, A.y,
                       A.z, seg.point_b, static_cast<uint32_t>(lb.kind), lb.index, lb.t, B.x, B.y, B.z, seg.normal.x,
                       seg.normal.y, seg.normal.z, w.reason);
          for (uint32_t k = 0; k < w.stop_count; ++k) {
            const CarveStop& st = w.stops[k];
            std::fprintf(stderr, "   stop %u: loc(%u,%u) via f%d e%d (%.5f %.5f %.5f) fwd %.5f\n", k,
                         static_cast<uint32_t>(st.location.kind), st.location.index, st.via_face, st.via_edge,
                         st.location.position.x, st.location.position.y, st.location.position.z, st.fwd);
          }
        }
      }
      Heap_free(w.stops);
      Heap_free(ends);
      return 0;
    }
    // Growing may move the array, so c->stops is reassigned before the copy.
    void* buffer = c->stops;
    if (!Bevel_grow_buffer(&buffer, &c->stop_capacity, uint64_t{c->stop_count} + w.stop_count, sizeof(CarveStop))) {
      Heap_free(w.stops);
      Heap_free(ends);
      return 0;
    }
    c->stops = static_cast<CarveStop*>(buffer);
    std::memcpy(c->stops + c->stop_count, w.stops, sizeof(CarveStop) * w.stop_count);
    // c->stop_count is still the old total here. With 10 stops stored and 4 new ones, the ends are
    // stops 10 and 13, and the next segment starts at 14. The walk records its start first, so
    // there is at least one stop.
    c->stops[c->stop_count].point = seg.point_a;
    c->stops[c->stop_count + w.stop_count - 1].point = seg.point_b;
    seg.stop_count = w.stop_count;
    c->stop_count += w.stop_count;
    Heap_free(w.stops);
  }
  Heap_free(ends);
  return 1;
}

// Turns a step across a face into a step along an edge when both its points lie on one edge of
// that face. It compares point numbers, so the stops between a segment's ends need theirs assigned
// beforehand.
void Carve_relabel_face_steps(BevelState* s, CarveState* c) {
  // True if p is an end of the edge or a new point cached as lying on it. A new point cached at an
  // input point does not match, even if that input point is an end of the edge.
  auto holds = [&](uint32_t p, uint32_t edge, uint32_t ea, uint32_t eb) {
    if (p == ea || p == eb) return true;
    if (p < s->mesh_point_count) return false;
    const uint32_t k = p - s->mesh_point_count;
    return c->point_locations && k < c->point_location_capacity && c->point_locations[k].kind == kCarveOnEdge &&
           c->point_locations[k].index == edge;
  };
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& seg = c->segments[i];
    // A stop's via fields describe the step that arrives at it, so the first stop has none to
    // relabel.
    for (uint32_t j = 1; j < seg.stop_count; ++j) {
      CarveStop& stop = c->stops[seg.first_stop + j];
      if (stop.via_face < 0) continue;
      const uint32_t p = c->stops[seg.first_stop + j - 1].point, q = stop.point;
      const uint32_t f = static_cast<uint32_t>(stop.via_face);
      for (uint32_t k = s->face_offsets[f]; k < s->face_offsets[f + 1]; ++k) {
        const uint32_t edge = s->corner_edges[k];
        uint32_t ea = 0, eb = 0;
        EdgeTopology_edge_points(s->topology, edge, &ea, &eb);
        if (holds(p, edge, ea, eb) && holds(q, edge, ea, eb)) {
          stop.via_face = -1;
          stop.via_edge = static_cast<int32_t>(edge);
          break;
        }
      }
    }
  }
}

}  // namespace brim
