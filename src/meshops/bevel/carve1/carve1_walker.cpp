// The surface walker: from a location on the input mesh, face by face
// inside a slicing plane, to a target, a distance or a crease, recording
// the edges and points it crosses. It may pull a flat unbevelled point onto
// the plane so that the cut runs through it instead of next to it.
#include "meshops/bevel/carve1/carve1_walker.h"

#include <cmath>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// Each pass of the walk loop follows one edge or crosses one face and counts as one step. A walk
// that circles without reaching its end stops here with "too many steps" instead of looping for
// good.
constexpr uint32_t kMaxSteps = 200000;
// A walk towards a target fails once its progress passes 1.25 times the distance plus the slack:
// with distance 2 the limit is just above 2.5. The slack keeps the limit above zero when the
// distance is zero.
constexpr double kOvershoot = 1.25;
constexpr double kOvershootSlack = 1e-9;
// Snapping reaches 1% of the edge length, or of a face's mean side, but at most carve_snap.
constexpr double kSnapSideFraction = 0.01;
// A point is pulled only if the crossing lies within 20% of the edge length from it and also
// within 20 times carve_snap.
constexpr double kPullEdgeFraction = 0.2;
constexpr double kPullSnapFactor = 20.0;
// A cosine: face normals may differ by about 0.026 degrees and still count as flat.
constexpr double kFlatDot = 0.9999999;
constexpr double kPullMinArea = 0.3;
constexpr double kPullMinGain = 0.5;
// Cosine of 60 degrees: an exit that turns further than this from the heading is refused.
constexpr double kEdgeStartCos = 0.5;
constexpr double kInPlaneHeading = 0.98;
constexpr double kInPlaneScore = 0.9999;
constexpr double kWedgeMinDot = 0.2;
// In radians: a direction that misses a face's wedge by less than this may still use that face
// when no wedge contains it.
constexpr double kWedgeFallback = 0.5;
constexpr double kSameParameter = 1e-12;
// One float step at a coordinate's magnitude: a point closer than this to a
// mesh point is stored on top of it.
constexpr double kFloatStep = 1.1920928955078125e-7;

Vec3d point_at(const BevelState* s, uint32_t p) {
  const VectorArray& v = s->geometry->positions;
  return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
}

// Progress along the walk and signed distance from the slicing plane, both measured from the
// origin. They are lengths only while direction and plane_normal are unit vectors, as
// Carve_sector_walk makes them.
double fwd_of(const CarveWalker* w, Vec3d p) { return Vec3d_dot(Vec3d_sub(p, w->origin), w->direction); }
double offset_of(const CarveWalker* w, Vec3d p) { return Vec3d_dot(Vec3d_sub(p, w->origin), w->plane_normal); }

CarveLocation at_point(const BevelState* s, uint32_t p) {
  return CarveLocation{kCarveAtPoint, p, 0.0, point_at(s, p)};
}

bool has_vertex(const BevelState* s, uint32_t p) { return s->point_vertex && s->point_vertex[p] != kBevelNone; }

// How near a crossing must come to point p to be stored on top of it.
double float_reach(Vec3d p) {
  // The step scales with the largest coordinate: at 8 the reach is about 9.5e-7, at 0.5 about
  // 6e-8.
  return kFloatStep * std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z)));
}

// Angle from a to b about n, in [0, 2 pi).
double angle_about(Vec3d a, Vec3d b, Vec3d n) {
  // The lengths of a and b cancel inside atan2, so neither has to be normalized, but both should
  // be perpendicular to n. With a along x, b along -y and n along z, atan2 gives -pi/2, which
  // becomes 3 pi/2.
  double ang = std::atan2(Vec3d_dot(Vec3d_cross(a, b), n), Vec3d_dot(a, b));
  if (ang < 0.0) ang += kTwoPi;
  return ang;
}

// Stops are kept only if record_stops is set; otherwise this succeeds without storing anything. It
// returns 0 only when the buffer can't grow, and then leaves w->reason as it was, so a failed walk
// with a null reason ran out of memory. A -1 for via_face or via_edge means the walk did not
// arrive that way.
int32_t record_stop(CarveWalker* w, const CarveLocation& at, int32_t via_face, int32_t via_edge) {
  if (!w->record_stops) return 1;
  void* buffer = w->stops;
  // The needed count is computed in 64 bits so that adding one can't wrap.
  if (!Bevel_grow_buffer(&buffer, &w->stop_capacity, uint64_t{w->stop_count} + 1, sizeof(CarveStop))) return 0;
  w->stops = static_cast<CarveStop*>(buffer);
  CarveStop& stop = w->stops[w->stop_count++];
  stop.location = at;
  stop.via_face = via_face;
  stop.via_edge = via_edge;
  stop.point = kBevelNone;
  stop.fwd = fwd_of(w, at.position);
  return 1;
}

int32_t fail(CarveWalker* w, const char* reason) {
  w->reason = reason;
  return 0;
}

// Ends a walk whose current location and target both belong to face f. If both also lie on one
// edge, that edge is recorded as the way taken, otherwise the face is. The distinction tells a
// reader of the stops whether the last leg runs along an existing edge or cuts through the face.
int32_t finish_in_face(CarveWalker* w, const CarveLocation& cur, uint32_t f) {
  const BevelState* s = w->state;
  const CarveLocation& target = *w->target;
  uint32_t link = kBevelNone;
  if (cur.kind == kCarveOnEdge) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(s->topology, cur.index, &a, &b);
    if ((target.kind == kCarveOnEdge && target.index == cur.index) ||
        (target.kind == kCarveAtPoint && (target.index == a || target.index == b))) {
      link = cur.index;
    }
  } else if (cur.kind == kCarveAtPoint) {
    if (target.kind == kCarveOnEdge) {
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(s->topology, target.index, &a, &b);
      if (a == cur.index || b == cur.index) link = target.index;
    } else if (target.kind == kCarveAtPoint) {
      // Only sides of f can link two points. Opposite corners of a quad find none, so their leg is
      // recorded as running through the face.
      const uint32_t lo = s->face_offsets[f], n = s->face_offsets[f + 1] - lo;
      for (uint32_t k = 0; k < n && link == kBevelNone; ++k) {
        const uint32_t p = s->corner_points[lo + k], q = s->corner_points[lo + (k + 1) % n];
        if ((p == cur.index && q == target.index) || (q == cur.index && p == target.index)) {
          link = s->corner_edges[lo + k];
        }
      }
    }
  }
  w->result = target;
  if (link == kBevelNone) return record_stop(w, target, static_cast<int32_t>(f), -1);
  return record_stop(w, target, -1, static_cast<int32_t>(link));
}

void print_no_exit(const CarveWalker* w, uint32_t f, uint32_t from_v, uint32_t from_e, const CarveLocation& cur,
                   double f0) {
  const BevelState* s = w->state;
  const Vec3d n = s->face_normals[f];
  std::fprintf(stderr,
               "no exit: face %u from_v %d from_e %d cur(%u,%u) f0 %.6g shift %.3g dir(%.3f %.3f %.3f) "
               "m(%.3f %.3f %.3f) n(%.3f %.3f %.3f)\n",
               f, static_cast<int32_t>(from_v), static_cast<int32_t>(from_e), static_cast<uint32_t>(cur.kind),
               cur.index, f0, offset_of(w, cur.position), w->direction.x, w->direction.y, w->direction.z,
               w->plane_normal.x, w->plane_normal.y, w->plane_normal.z, n.x, n.y, n.z);
  // Lists each corner's plane offset (s) and progress (fwd), the two values the exit search
  // decides on. An exit needs offsets of opposite sign, or near zero, at a progress beyond f0.
  for (uint32_t c = s->face_offsets[f]; c < s->face_offsets[f + 1]; ++c) {
    const uint32_t p = s->corner_points[c];
    const Vec3d q = point_at(s, p);
    std::fprintf(stderr, "   v%u (%.5f %.5f %.5f) s %.3g fwd %.5g\n", p, q.x, q.y, q.z, offset_of(w, q),
                 fwd_of(w, q));
  }
}

}  // namespace

Vec3d Bevel_normalize(Vec3d v) {
  const double len = std::sqrt(Vec3d_dot(v, v));
  // Written as a negated test so that a NaN length also gives the zero vector. Callers that need a
  // direction must rule out tiny input first.
  if (!(len > 1e-300)) return Vec3d{0.0, 0.0, 0.0};
  return Vec3d_scale(v, 1.0 / len);
}

// An in-face location belongs to its own face alone, while a point or an edge belongs to each face
// that lists it. Any other kind gives false, so an unset location matches no face.
bool Carve_face_has_location(const BevelState* s, uint32_t face, const CarveLocation* l) {
  if (l->kind == kCarveInFace) return l->index == face;
  if (l->kind != kCarveAtPoint && l->kind != kCarveOnEdge) return false;
  for (uint32_t c = s->face_offsets[face]; c < s->face_offsets[face + 1]; ++c) {
    if (l->kind == kCarveAtPoint ? s->corner_points[c] == l->index : s->corner_edges[c] == l->index) return true;
  }
  return false;
}

double Carve_face_mean_side(const BevelState* s, uint32_t f) {
  const uint32_t lo = s->face_offsets[f], n = s->face_offsets[f + 1] - lo;
  if (n == 0) return 0.0;
  double sum = 0.0;
  for (uint32_t k = 0; k < n; ++k) {
    sum +=
        Vec3d_length(Vec3d_sub(point_at(s, s->corner_points[lo + (k + 1) % n]), point_at(s, s->corner_points[lo + k])));
  }
  return sum / n;
}

// Turns a free position in f into a location, trying corners first, then sides, then the interior.
// The reach is the smaller of 1% of the mean side and carve_snap: with a mean side of 2 and a
// carve_snap of 0.05 it is 0.02. Snapping replaces the position too, so the result can differ from
// p by up to that reach.
CarveLocation Carve_locate_in_face(const BevelState* s, uint32_t f, Vec3d p) {
  const double m = std::fmin(kSnapSideFraction * Carve_face_mean_side(s, f), s->carve_snap);
  const uint32_t lo = s->face_offsets[f], n = s->face_offsets[f + 1] - lo;
  uint32_t best = kBevelNone;
  double best_d = m;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t q = s->corner_points[lo + k];
    const double d = Vec3d_length(Vec3d_sub(p, point_at(s, q)));
    // Corners that carry a bevelled vertex are passed over, so a walk's end is not merged into
    // one. The strict comparison keeps the earlier corner on a tie.
    if (d < best_d && !has_vertex(s, q)) best = q, best_d = d;
  }
  if (best != kBevelNone) return at_point(s, best);
  CarveLocation edge{kCarveInFace, f, 0.0, p};
  best_d = m;
  bool found = false;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t e = s->corner_edges[lo + k];
    uint32_t a = 0, b = 0;
    // The ends are taken in the topology's order, not the face's, because t in an on-edge location
    // counts from the edge's first point.
    EdgeTopology_edge_points(s->topology, e, &a, &b);
    const Vec3d pa = point_at(s, a), d = Vec3d_sub(point_at(s, b), pa);
    const double dd = Vec3d_dot(d, d);
    if (!(dd > 0.0)) continue;
    const double t = Vec3d_dot(Vec3d_sub(p, pa), d) / dd;
    // Feet at or beyond an end are left out, so an on-edge location found here has t strictly
    // between 0 and 1.
    if (!(t > 0.0 && t < 1.0)) continue;
    const Vec3d at = Vec3d_add(pa, Vec3d_scale(d, t));
    const double dist = Vec3d_length(Vec3d_sub(p, at));
    if (dist < best_d) {
      best_d = dist;
      edge = CarveLocation{kCarveOnEdge, e, t, at};
      found = true;
    }
  }
  if (found) return edge;
  return CarveLocation{kCarveInFace, f, 0.0, p};
}

// A point is a crease point if any edge around it is a crease. The memo holds 0 for not yet known,
// 1 for no and 2 for yes, so a repeated question costs one read. An answer stays in the memo, so
// it holds only while the edges' crease state doesn't change. A failed edge lookup counts as no
// and is remembered as well.
bool Carve_is_crease_point(const BevelState* s, uint32_t p) {
  CarveState* c = s->carve_state;
  uint8_t* memo = c && c->crease_point_memo && p < c->crease_point_memo_count ? c->crease_point_memo + p : nullptr;
  if (memo && *memo) return *memo == 2;
  const uint32_t* edges = nullptr;
  uint32_t count = 0;
  bool crease = false;
  if (EdgeTopology_vertex_edges(s->topology, p, &edges, &count)) {
    // The cached classes are scattered: ask for all of them before the first test.
    const uint32_t* edge_face_offsets = reinterpret_cast<const uint32_t*>(s->topology->edge_face_offsets.data);
    for (uint32_t k = 0; k < count; ++k) {
      Heap_prefetch(s->edge_class + edges[k]);
      if (edge_face_offsets) Heap_prefetch(edge_face_offsets + edges[k]);
      // The in-plane test at this point reads the pairs next.
      Heap_prefetch(reinterpret_cast<const uint32_t*>(s->topology->edges.data) + 2 * uint64_t{edges[k]});
    }
    for (uint32_t k = 0; k < count && !crease; ++k) crease = BevelEdge_is_crease(s, edges[k]);
  }
  if (memo) *memo = crease ? 2 : 1;
  return crease;
}

// Sets the lowest touched bit on the points that fix this location: the point itself, both ends of
// the edge, or all corners of the face. Carve_pull_point_to_plane refuses points with any bit set,
// so a location already walked through is not shifted by a later pull.
void Carve_mark_touched(BevelState* s, const CarveLocation* l) {
  CarveState* c = s->carve_state;
  if (!c || !c->touched) return;
  if (l->kind == kCarveAtPoint) {
    c->touched[l->index] |= 1;
  } else if (l->kind == kCarveOnEdge) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(s->topology, l->index, &a, &b);
    c->touched[a] |= 1;
    c->touched[b] |= 1;
  } else if (l->kind == kCarveInFace) {
    for (uint32_t k = s->face_offsets[l->index]; k < s->face_offsets[l->index + 1]; ++k) {
      c->touched[s->corner_points[k]] |= 1;
    }
  }
}

// Slides point p within its flat surroundings onto the slicing plane. Returns 1 if it moved and 0
// if it was refused, in which case its position is unchanged. Points already touched, carrying a
// bevelled vertex, on a crease or between faces that aren't coplanar are refused, because moving
// them would disturb another cut or change the surface's shape.
int32_t Carve_pull_point_to_plane(BevelState* s, const CarveWalker* w, uint32_t p) {
  CarveState* c = s->carve_state;
  if (!c || !c->touched || c->touched[p] != 0 || has_vertex(s, p)) return 0;
  const uint32_t* faces = nullptr;
  uint32_t face_count = 0;
  if (!EdgeTopology_vertex_faces(s->topology, p, &faces, &face_count) || face_count == 0) return 0;
  const uint32_t* edges = nullptr;
  uint32_t edge_count = 0;
  if (!EdgeTopology_vertex_edges(s->topology, p, &edges, &edge_count)) return 0;
  for (uint32_t k = 0; k < edge_count; ++k) {
    if (BevelEdge_is_crease(s, edges[k])) return 0;
  }
  const Vec3d first = s->face_normals[faces[0]];
  for (uint32_t k = 0; k < face_count; ++k) {
    if (Vec3d_dot(s->face_normals[faces[k]], first) < kFlatDot) return 0;
  }
  const Vec3d n = w->plane_normal;
  // m is the part of the plane normal that lies in the surface, so moving along it keeps p in its
  // faces' plane. Dividing by g makes the offset exactly zero. For a surface normal (0,0,1), a
  // plane normal (0.8,0,0.6) and an offset of 0.4, m is (0.8,0,0), g is 0.64 and p moves by -0.5
  // in x, which changes the offset by -0.4.
  const Vec3d m = Vec3d_sub(n, Vec3d_scale(first, Vec3d_dot(first, n)));
  const double g = Vec3d_dot(n, m);
  if (!(g >= kPullMinGain)) return 0;
  const Vec3d old_at = point_at(s, p);
  const Vec3d new_at = Vec3d_sub(old_at, Vec3d_scale(m, offset_of(w, old_at) / g));
  for (uint32_t k = 0; k < face_count; ++k) {
    const uint32_t f = faces[k];
    const uint32_t lo = s->face_offsets[f], cn = s->face_offsets[f + 1] - lo;
    // Reads a corner as it is now or as it would be after the move, so each face can be tried
    // before anything is written.
    auto at = [&](uint32_t j, bool moved) {
      const uint32_t q = s->corner_points[lo + j % cn];
      return q == p && moved ? new_at : point_at(s, q);
    };
    Vec3d before{0, 0, 0}, after{0, 0, 0};
    const Vec3d b0 = at(0, false), a0 = at(0, true);
    for (uint32_t j = 0; j < cn; ++j) {
      // The move must not put p on top of a neighbouring corner, which would leave a side of no
      // length.
      if (Vec3d_length_sq(Vec3d_sub(at(j + 1, true), at(j, true))) <= 1e-24) return 0;
      // The cross products, fanned from corner 0, add up to twice the face's area vector, which
      // also holds for concave faces. The factor of two drops out of the comparisons below.
      before = Vec3d_add(before, Vec3d_cross(Vec3d_sub(at(j, false), b0), Vec3d_sub(at(j + 1, false), b0)));
      after = Vec3d_add(after, Vec3d_cross(Vec3d_sub(at(j, true), a0), Vec3d_sub(at(j + 1, true), a0)));
    }
    // A negative or zero product means the move would turn the face over or flatten it. The next
    // test also refuses a face that would keep less than 30% of its area.
    if (!(Vec3d_dot(after, before) > 0.0)) return 0;
    if (!(Vec3d_length(after) >= kPullMinArea * Vec3d_length(before))) return 0;
  }
  // Noted before the coordinates are written, so a failure here leaves the mesh untouched.
  if (!CarveState_note_move(c, s->geometry, p)) return 0;
  VectorArray& pos = s->geometry->positions;
  pos.x.data[p] = static_cast<float>(new_at.x);
  pos.y.data[p] = static_cast<float>(new_at.y);
  pos.z.data[p] = static_cast<float>(new_at.z);
  // The value includes the bit set by Carve_mark_touched, so a pulled point can't be pulled again
  // onto another plane.
  c->touched[p] = 3;
  return 1;
}

// Finds an edge at v that the walk can follow instead of cutting a face. It has to lead forward,
// run parallel to the slicing plane, keep near the current heading and match the line in which the
// plane meets one of its faces. The best match wins; kBevelNone sends the walk to
// CarveWalker_wedge_face.
uint32_t CarveWalker_edge_in_plane(const CarveWalker* w, uint32_t v) {
  const BevelState* s = w->state;
  const uint32_t* edges = nullptr;
  uint32_t count = 0;
  if (!EdgeTopology_vertex_edges(s->topology, v, &edges, &count)) return kBevelNone;
  const Vec3d pv = point_at(s, v);
  const double off_v = offset_of(w, pv);
  // The lists name only edges in range: the pairs are read directly.
  const uint32_t* pairs = reinterpret_cast<const uint32_t*>(s->topology->edges.data);
  // The pairs and the far ends' positions are scattered: all asked for first.
  const VectorArray& pos = s->geometry->positions;
  const EdgeTopology* t = s->topology;
  const uint32_t* edge_face_offsets = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* point_edge_offsets = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  for (uint32_t k = 0; k < count; ++k) {
    Heap_prefetch(pairs + 2 * uint64_t{edges[k]});
    if (edge_face_offsets) Heap_prefetch(edge_face_offsets + edges[k]);
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t* pair = pairs + 2 * uint64_t{edges[k]};
    const uint32_t other = pair[0] == v ? pair[1] : pair[0];
    Heap_prefetch(pos.x.data + other);
    Heap_prefetch(pos.y.data + other);
    Heap_prefetch(pos.z.data + other);
    // The walk goes on from one of them along the edge.
    Heap_prefetch(point_edge_offsets + other);
  }
  uint32_t best = kBevelNone;
  double best_score = kInPlaneScore;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t* pair = pairs + 2 * uint64_t{edges[k]};
    const uint32_t other = pair[0] == v ? pair[1] : pair[0];
    const Vec3d pw = point_at(s, other), d = Vec3d_sub(pw, pv);
    // Edges behind the walk are dropped before the square root.
    if (Vec3d_dot(d, w->direction) <= 0.0) continue;
    const double len_sq = Vec3d_length_sq(d);
    // Measured relative to v and not to the plane itself, so a walk that has drifted slightly off
    // the plane can still follow an edge parallel to it.
    const double off = std::fabs(offset_of(w, pw) - off_v);
    // Edges clearly out of the plane are dropped before the square root too;
    // the margin keeps every edge the exact test below might keep.
    if (len_sq > 1e-200 && off * off > len_sq * 1e-14 * (1.0 + 1e-9)) continue;
    const double len = std::sqrt(len_sq);
    if (!(len > 1e-300)) continue;
    if (off > len * 1e-7) continue;
    const Vec3d e = Vec3d_scale(d, 1.0 / len);
    // The heading is that of the last leg, which bends with the surface, while direction stays
    // fixed for the whole walk. The limit allows a turn of about 11 degrees.
    if (Vec3d_dot(e, w->heading) < kInPlaneHeading) continue;
    // The walk likely goes on from here: its edge list is asked for.
    Heap_prefetch(reinterpret_cast<const uint32_t*>(t->point_edges.data) + point_edge_offsets[other]);
    const uint32_t* faces = nullptr;
    uint32_t face_count = 0;
    EdgeTopology_edge_faces(s->topology, edges[k], &faces, &face_count);
    for (uint32_t j = 0; j < face_count; ++j) {
      const Vec3d cr = Vec3d_cross(w->plane_normal, s->face_normals[faces[j]]);
      // A face parallel to the slicing plane has no line of intersection to compare with. An edge
      // whose faces are all like this, or that has no face, is not chosen.
      if (Vec3d_length_sq(cr) < 1e-18) continue;
      const double score = std::fabs(Vec3d_dot(e, Bevel_normalize(cr)));
      if (score > best_score) best_score = score, best = edges[k];
    }
  }
  return best;
}

// Picks the face around v into which the walk continues, by testing whether its direction falls
// between the two sides that meet at v. Sound faces are tried in the first pass and degenerate
// ones only if none fits. The near miss remembered from the first pass is returned only when both
// passes find no wedge.
uint32_t CarveWalker_wedge_face(const CarveWalker* w, uint32_t v) {
  const BevelState* s = w->state;
  const uint32_t* faces = nullptr;
  uint32_t count = 0;
  if (!EdgeTopology_vertex_faces(s->topology, v, &faces, &count)) return kBevelNone;
  uint32_t fallback = kBevelNone;
  double fallback_value = kWedgeFallback;
  for (int pass = 0; pass < 2; ++pass) {
    uint32_t wedge = kBevelNone;
    double best = -1.0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      const uint8_t degenerate = s->face_degenerate ? s->face_degenerate[f] : 0;
      if (degenerate != pass) continue;
      const uint32_t lo = s->face_offsets[f], n = s->face_offsets[f + 1] - lo;
      uint32_t k = n;
      for (uint32_t j = 0; j < n; ++j) {
        if (s->corner_points[lo + j] == v) {
          k = j;
          break;
        }
      }
      if (k == n) continue;
      const Vec3d normal = s->face_normals[f];
      // The line in which the plane meets the face, turned to point along the walk. A face where
      // it runs more than about 78 degrees away from the direction is dropped below.
      Vec3d c = Vec3d_cross(w->plane_normal, normal);
      if (Vec3d_dot(c, w->direction) < 0.0) c = Vec3d_scale(c, -1.0);
      if (Vec3d_length_sq(c) < 1e-18) continue;
      const Vec3d uc = Bevel_normalize(c);
      if (Vec3d_dot(uc, w->direction) < kWedgeMinDot) continue;
      const Vec3d pv = point_at(s, v);
      Vec3d a = Vec3d_sub(point_at(s, s->corner_points[lo + (k + 1) % n]), pv);
      Vec3d b = Vec3d_sub(point_at(s, s->corner_points[lo + (k + n - 1) % n]), pv);
      // On a non-planar face the sides may leave the plane of its normal. They are flattened into
      // it so that both angles are measured in one plane.
      a = Vec3d_sub(a, Vec3d_scale(normal, Vec3d_dot(a, normal)));
      b = Vec3d_sub(b, Vec3d_scale(normal, Vec3d_dot(b, normal)));
      // A is the opening from the next side to the previous one and B the angle of the walk from
      // that same side. The walk enters the face when B lies between 0 and A.
      const double A = angle_about(a, b, normal), B = angle_about(a, uc, normal);
      const double tilt = std::fabs(Vec3d_dot(normal, w->direction));
      if (B > 1e-9 && B < A - 1e-9) {
        // Prefers a direction well inside the wedge and a face that doesn't stand across the walk.
        // The first term stays below pi and the tilt costs at most 4, so the bonus of 10 ranks any
        // face with tilt under 0.7 above any steeper one.
        const double score = std::fmin(B, A - B) + (tilt < 0.7 ? 10.0 : 0.0) - 4.0 * tilt;
        if (score > best) best = score, wedge = f;
      } else if (pass == 0) {
        // How far the direction misses the wedge, the smallest miss winning. With A 1.5 and B 1.7
        // the miss is 0.2, which is accepted; on the wedge's border the value is zero or below, so
        // it beats a real miss.
        const double value = B < A ? -B : std::fmin(B - A, kTwoPi - B);
        if (value < fallback_value) fallback_value = value, fallback = f;
      }
    }
    if (wedge != kBevelNone) return wedge;
  }
  return fallback;
}

// Finds where the slicing plane, moved by shift along its normal, leaves face f: the nearest
// crossing with progress beyond f0. Sides on from_edge or touching from_vertex are skipped, since
// the walk came from there. Returns 0 and leaves both outputs alone if nothing lies ahead.
int32_t CarveWalker_face_exit(const CarveWalker* w, uint32_t f, uint32_t from_vertex, uint32_t from_edge, double f0,
                              double shift, CarveLocation* exit, double* exit_fwd) {
  const BevelState* s = w->state;
  const uint32_t lo = s->face_offsets[f], n = s->face_offsets[f + 1] - lo;
  double best = 1e300;
  bool found = false;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t edge = s->corner_edges[lo + k];
    const uint32_t p0 = s->corner_points[lo + k], p1 = s->corner_points[lo + (k + 1) % n];
    if (edge == from_edge || p0 == from_vertex || p1 == from_vertex) continue;
    const Vec3d a = point_at(s, p0), b = point_at(s, p1);
    const double sa = offset_of(w, a) - shift, sb = offset_of(w, b) - shift;
    const double len = Vec3d_length(Vec3d_sub(b, a));
    // A corner within a billionth of the side's length from the plane counts as lying on it. Both
    // ends can, and then both are candidates.
    const double tol = (len + 1e-30) * 1e-9;
    const bool on_a = std::fabs(sa) <= tol, on_b = std::fabs(sb) <= tol;
    CarveLocation candidates[2];
    uint32_t cn = 0;
    if (on_a) candidates[cn++] = at_point(s, p0);
    if (on_b) candidates[cn++] = at_point(s, p1);
    if (!on_a && !on_b) {
      if ((sa > 0.0) == (sb > 0.0)) continue;
      // The crossing as a fraction of the way from a to b: offsets of 0.3 and -0.1 give 0.75. The
      // signs differ here, so the divisor can't be zero.
      const double r = sa / (sa - sb);
      const double m = std::fmin(kSnapSideFraction * len, s->carve_snap);
      // A crossing the floats cannot tell from a corner is that corner, even
      // one that carries a bevelled vertex (the cross-section at a band's
      // end may pass right through its kept point): a new point there would
      // give a zero-length edge.
      if (r * len <= float_reach(a) && p0 != from_vertex && fwd_of(w, a) > f0) {
        candidates[cn++] = at_point(s, p0);
      } else if ((1.0 - r) * len <= float_reach(b) && p1 != from_vertex && fwd_of(w, b) > f0) {
        candidates[cn++] = at_point(s, p1);
      } else if (m > r * len && !has_vertex(s, p0) && p0 != from_vertex && fwd_of(w, a) > f0) {
        candidates[cn++] = at_point(s, p0);
      } else if (m > (1.0 - r) * len && !has_vertex(s, p1) && p1 != from_vertex && fwd_of(w, b) > f0) {
        candidates[cn++] = at_point(s, p1);
      } else {
        uint32_t ea = 0, eb = 0;
        EdgeTopology_edge_points(s->topology, edge, &ea, &eb);
        // r counts along the face's side and t along the stored edge. If the edge is stored from
        // p1 to p0, an r of 0.75 becomes a t of 0.25.
        const double t = ea == p0 ? r : 1.0 - r;
        candidates[cn++] = CarveLocation{kCarveOnEdge, edge, t, Vec3d_add(a, Vec3d_scale(Vec3d_sub(b, a), r))};
      }
    }
    for (uint32_t j = 0; j < cn; ++j) {
      if (candidates[j].kind == kCarveAtPoint && candidates[j].index == from_vertex) continue;
      const double fm = fwd_of(w, candidates[j].position);
      // The small margin, relative to f0 and the side's length, keeps rounding from returning the
      // place the walk stands on as its own exit.
      if (fm > f0 + (std::fabs(f0) + len) * 1e-10 && fm < best) {
        best = fm;
        *exit = candidates[j];
        found = true;
      }
    }
  }
  if (found) *exit_fwd = best;
  return found ? 1 : 0;
}

// Moves cur from stop to stop until it reaches the target, the distance or a crease. nf carries
// the face to enter next and is kBevelNone when that must be chosen afresh. Returns 1 with
// w->result set, or 0 with a reason, which stays null if recording a stop failed. The stop buffer
// is reused by a repeated walk and belongs to the caller, also after a failure.
int32_t CarveWalker_walk(CarveWalker* w, const CarveLocation* start) {
  BevelState* s = w->state;
  w->heading = w->direction;
  // Stays at -1 unless the walk ends at a crease, which is how a caller tells the two endings
  // apart.
  w->crease_fwd = -1.0;
  w->stop_count = 0;
  w->reason = nullptr;
  if (!record_stop(w, *start, -1, -1)) return 0;
  CarveLocation cur = *start;
  uint32_t nf = kBevelNone;
  const CarveLocation* target = w->target;
  for (uint32_t steps = 0;;) {
    uint32_t from_v = kBevelNone, from_e = kBevelNone;
    // Equal indices settle it for a point, and an edge also needs the same parameter. Two
    // locations in one face can differ, so that case is left to finish_in_face.
    if (target && cur.kind == target->kind && cur.index == target->index && cur.kind != kCarveInFace) {
      if (cur.kind != kCarveOnEdge || std::fabs(cur.t - target->t) < kSameParameter) {
        w->result = cur;
        return 1;
      }
    }
    bool face_step = true;
    if (cur.kind == kCarveAtPoint) {
      const uint32_t v = cur.index;
      if (target) {
        const uint32_t* faces = nullptr;
        uint32_t count = 0;
        EdgeTopology_vertex_faces(s->topology, v, &faces, &count);
        // If a face around this point holds the target, the walk goes straight to it without
        // searching for an edge or an exit.
        for (uint32_t k = 0; k < count; ++k) {
          if (Carve_face_has_location(s, faces[k], target)) return finish_in_face(w, cur, faces[k]);
        }
      }
      const uint32_t e = CarveWalker_edge_in_plane(w, v);
      if (e != kBevelNone) {
        uint32_t ea = 0, eb = 0;
        EdgeTopology_edge_points(s->topology, e, &ea, &eb);
        const uint32_t other = ea == v ? eb : ea;
        const Vec3d pw = point_at(s, other);
        const double a = fwd_of(w, cur.position), b = fwd_of(w, pw);
        // A walk may set out along a crease from its start vertex, but elsewhere it stops where it
        // would begin to follow one. The current point is already among the stops, so nothing is
        // added.
        if (w->stop_at_creases && BevelEdge_is_crease(s, e) && v != w->start_vertex) {
          w->result = cur;
          w->crease_fwd = a;
          return 1;
        }
        if (!target && b >= w->distance) {
          // The distance ends on this edge: with progress 1 at this point, 3 at the far one and a
          // distance of 2.5, q is 0.75. The end snaps to the far point when the rest is short
          // enough and that point carries no bevelled vertex.
          const double q = (w->distance - a) / (b - a);
          CarveLocation end;
          if (std::fmin(kSnapSideFraction * (b - a), s->carve_snap) > (1.0 - q) * (b - a) && !has_vertex(s, other)) {
            end = at_point(s, other);
          } else {
            end = CarveLocation{kCarveOnEdge, e, ea == v ? q : 1.0 - q,
                                Vec3d_add(cur.position, Vec3d_scale(Vec3d_sub(pw, cur.position), q))};
          }
          w->result = end;
          return record_stop(w, end, -1, static_cast<int32_t>(e));
        }
        w->heading = Bevel_normalize(Vec3d_sub(pw, cur.position));
        cur = at_point(s, other);
        if (!record_stop(w, cur, -1, static_cast<int32_t>(e))) return 0;
        if (w->mark_and_pull) Carve_mark_touched(s, &cur);
        if (w->stop_at_creases && Carve_is_crease_point(s, other)) {
          w->result = cur;
          w->crease_fwd = b;
          return 1;
        }
        if (target && b > kOvershoot * w->distance + kOvershootSlack) return fail(w, "overshoot along edge");
        // The walk now stands on a point, so the next pass must look for an edge or a wedge again.
        nf = kBevelNone;
        face_step = false;
      } else {
        nf = CarveWalker_wedge_face(w, v);
        if (nf == kBevelNone) return fail(w, "no wedge face at vertex");
        from_v = v;
      }
    } else if (cur.kind == kCarveInFace) {
      nf = cur.index;
    } else if (cur.kind == kCarveOnEdge) {
      const uint32_t e = cur.index;
      from_e = e;
      // After crossing an edge nf already names the face beyond it. It is unset here only when the
      // walk starts on an edge, and then a face holding the target is preferred to the one whose
      // exit lies nearest the heading.
      if (nf == kBevelNone) {
        const uint32_t* faces = nullptr;
        uint32_t count = 0;
        EdgeTopology_edge_faces(s->topology, e, &faces, &count);
        if (target) {
          for (uint32_t k = 0; k < count && nf == kBevelNone; ++k) {
            if (Carve_face_has_location(s, faces[k], target)) nf = faces[k];
          }
        }
        if (nf == kBevelNone) {
          if (count == 0) return fail(w, "no face from edge start");
          double best = -2.0;
          // The trial exits use the plane moved through the start itself, so a start slightly off
          // the slicing plane doesn't spoil the comparison.
          const double f0 = fwd_of(w, cur.position), shift = offset_of(w, cur.position);
          for (uint32_t k = 0; k < count; ++k) {
            CarveLocation x;
            double u = 0.0;
            if (!CarveWalker_face_exit(w, faces[k], kBevelNone, e, f0, shift, &x, &u)) continue;
            const Vec3d step = Vec3d_sub(x.position, cur.position);
            const double len = Vec3d_length(step);
            const double score = len > 0.0 ? Vec3d_dot(step, w->heading) / len : -1.0;
            if (score > best) best = score, nf = faces[k];
          }
          if (nf == kBevelNone || best < kEdgeStartCos) return fail(w, "no face from edge start");
        }
      }
    } else {
      return fail(w, "bad location");
    }

    if (face_step) {
      if (target && Carve_face_has_location(s, nf, target)) return finish_in_face(w, cur, nf);
      const double f0 = fwd_of(w, cur.position);
      CarveLocation x;
      double u = 0.0;
      const double shift = offset_of(w, cur.position);
      // Tries the true slicing plane first, which pulls a drifted walk back onto it. Only if that
      // gives no exit is the parallel plane through the current position used.
      auto exit_of = [&](uint32_t face, CarveLocation* out, double* out_fwd) {
        return CarveWalker_face_exit(w, face, from_v, from_e, f0, 0.0, out, out_fwd) ||
               (shift != 0.0 && CarveWalker_face_exit(w, face, from_v, from_e, f0, shift, out, out_fwd));
      };
      bool found = exit_of(nf, &x, &u);
      if (!found && from_v != kBevelNone) {
        // On a non-planar face the wedge test, made in the face's own plane,
        // can pick the face beside the one the plane enters when the walk
        // runs almost along their shared edge; the corners' offsets then
        // give it no exit. The face around the point whose exit steps most
        // nearly along the heading is taken instead, as at an edge start.
        const uint32_t* faces = nullptr;
        uint32_t count = 0;
        EdgeTopology_vertex_faces(s->topology, from_v, &faces, &count);
        double best = -2.0;
        for (uint32_t k = 0; k < count; ++k) {
          CarveLocation y;
          double v = 0.0;
          if (faces[k] == nf || !exit_of(faces[k], &y, &v)) continue;
          const Vec3d step = Vec3d_sub(y.position, cur.position);
          const double len = Vec3d_length(step);
          const double score = len > 0.0 ? Vec3d_dot(step, w->heading) / len : -1.0;
          if (score > best) best = score, nf = faces[k], x = y, u = v;
        }
        // If no other face gave an exit, best is still -2 and this fails. One that turns more than
        // 60 degrees from the heading is refused too.
        found = best >= kEdgeStartCos;
      }
      if (!found) {
        if (Os_env_is_set("BRIM_BEVEL_DEBUG")) print_no_exit(w, nf, from_v, from_e, cur, f0);
        return fail(w, "no exit");
      }
      if (!target && u >= w->distance) {
        // The distance ends inside this face, so the end is interpolated by progress: from 1 to an
        // exit at 3, a distance of 2 lies halfway. Carve_locate_in_face may then snap it to a
        // corner or a side.
        const Vec3d end = Vec3d_add(cur.position, Vec3d_scale(Vec3d_sub(x.position, cur.position),
                                                               (w->distance - f0) / (u - f0)));
        w->result = Carve_locate_in_face(s, nf, end);
        return record_stop(w, w->result, static_cast<int32_t>(nf), -1);
      }
      if (w->mark_and_pull && x.kind == kCarveOnEdge) {
        uint32_t ea = 0, eb = 0;
        EdgeTopology_edge_points(s->topology, x.index, &ea, &eb);
        const double len = Vec3d_length(Vec3d_sub(point_at(s, eb), point_at(s, ea)));
        const double t = x.t;
        const uint32_t p = t < 0.5 ? ea : eb;
        // With an edge length of 1 and a carve_snap of 0.005 the reach is the smaller of 0.2 and
        // 0.1. A crossing at t 0.93 is 0.07 from the second end, so that end is tried.
        if (p != from_v && std::fmin(kPullEdgeFraction * len, kPullSnapFactor * s->carve_snap) > std::fmin(t, 1.0 - t) * len &&
            Carve_pull_point_to_plane(s, w, p)) {
          // Read back from the mesh because the coordinates were rounded to float when stored.
          const Vec3d moved = point_at(s, p);
          // A pulled point replaces the crossing only if it still lies ahead; stepping to one
          // behind would turn the walk back.
          if (fwd_of(w, moved) > f0) {
            x = at_point(s, p);
            u = fwd_of(w, moved);
          }
        }
      }
      // Tested after the pull, since that may have changed the crossing into a point. The crease
      // location is handed over in result and crease_fwd and is not recorded as a stop.
      if (w->stop_at_creases && ((x.kind == kCarveOnEdge && BevelEdge_is_crease(s, x.index)) ||
                                 (x.kind == kCarveAtPoint && Carve_is_crease_point(s, x.index)))) {
        w->result = x;
        w->crease_fwd = u;
        return 1;
      }
      if (target && u > kOvershoot * w->distance + kOvershootSlack) return fail(w, "overshoot");
      if (!record_stop(w, x, static_cast<int32_t>(nf), -1)) return 0;
      if (w->mark_and_pull) Carve_mark_touched(s, &x);
      const uint32_t here = nf;
      if (x.kind == kCarveOnEdge) {
        const uint32_t* faces = nullptr;
        uint32_t count = 0;
        EdgeTopology_edge_faces(s->topology, x.index, &faces, &count);
        // The walk can go on only where exactly two faces share the edge. A border edge has no
        // face beyond it, and with three or more the next face would be ambiguous.
        if (count != 2 || (faces[0] != here && faces[1] != here)) return fail(w, "open boundary");
        nf = faces[0] == here ? faces[1] : faces[0];
      } else {
        nf = kBevelNone;
      }
      // A step shorter than 1e-12 has no reliable direction, so the previous heading is kept.
      if (Vec3d_length_sq(Vec3d_sub(x.position, cur.position)) > 1e-24) {
        w->heading = Bevel_normalize(Vec3d_sub(x.position, cur.position));
      }
      cur = x;
    }
    if (++steps >= kMaxSteps) return fail(w, "too many steps");
  }
}

// Walks the length of vector from point p, inside the plane spanned by vector and reference. No
// target, stop recording or pulling is set, so it ends at the distance or a crease and leaves
// point positions as they are. Returns 0 if the walk fails.
int32_t Carve_sector_walk(BevelState* s, uint32_t p, Vec3d vector, Vec3d reference, int32_t stop_at_creases,
                          CarveLocation* out, double* crease_distance) {
  const double len = Vec3d_length(vector);
  // A zero vector is a valid request and ends where it starts, with -1 for no crease.
  if (!(len > 1e-300)) {
    *out = at_point(s, p);
    if (crease_distance) *crease_distance = -1.0;
    return 1;
  }
  CarveWalker w{};
  w.state = s;
  w.direction = Vec3d_scale(vector, 1.0 / len);
  const Vec3d cr = Vec3d_cross(w.direction, reference);
  // If vector and reference are parallel they span no plane. This return leaves out and
  // crease_distance unwritten.
  if (Vec3d_length_sq(cr) < 1e-18) return 0;
  w.plane_normal = Bevel_normalize(cr);
  w.origin = point_at(s, p);
  w.distance = len;
  w.stop_at_creases = stop_at_creases;
  // Lets the walk leave p along a crease without stopping at once.
  w.start_vertex = p;
  const CarveLocation start = at_point(s, p);
  const int32_t ok = CarveWalker_walk(&w, &start);
  if (ok) {
    *out = w.result;
  } else if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
    std::fprintf(stderr, "sector walk from %u failed: %s after %u stops\n", p, w.reason ? w.reason : "?",
                 w.stop_count);
  }
  // Written after a failed walk too, where it is -1, because crease_fwd is set only just before a
  // successful return.
  if (crease_distance) *crease_distance = w.crease_fwd;
  Heap_free(w.stops);
  return ok;
}

}  // namespace brim
