// The need stage: every offset point of the bevel walks (or slides along a
// crease) from its vertex over the surface for the length of its offset.
// Where it arrives, it is placed there; where a crease stops it early, the
// fraction that fits lowers the carve's scale (a narrower retry), and a
// short crease is recorded so that the retry carves through it. A far probe
// looks beyond each point for another bevel that would leave too little room.
#include "meshops/bevel/carve1/carve1_need.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walker.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Carve_need visits the slots of each bevel vertex and hands their offset points one by one to
// Carve_need_point, which slides along a crease or walks across the sector. A point that fits gets
// its entry in point_locations, and that entry also marks it as done for later slots. A point that
// does not fit usually stays unlocated and lowers the shared scale, or the vertex's need_scale
// where two bevelled edges meet. Both outcomes return 1, so a caller has to look at the scale to
// learn whether everything fitted.
constexpr double kShareRoom = 0.49;   // two bevels share the room up to a bevelled crease
constexpr double kOwnRoom = 0.98;     // the room up to an unbevelled crease
// Reaches just past the distance where the shared room stops mattering: 0.49 * 2.05 is 1.0045, so
// a hit at the very end of the probe no longer asks for a lower scale.
constexpr double kFarProbe = 2.05;    // how far beyond an offset the probe looks
constexpr double kScaleFloor = 0.02;  // no narrower retry than this
constexpr double kSlideTurnCos = 0.5;
constexpr uint32_t kSlideMaxSteps = 1000000;
constexpr uint32_t kMaxCollectedCreases = 64;

// The buffer may move when it grows, so the pointer goes through a local and is stored back only
// on success. Duplicates are not filtered: two points stopped by one crease list it twice.
int32_t append_crease(CarveState* c, uint32_t edge) {
  void* v = c->small_creases;
  if (!Bevel_grow_buffer(&v, &c->small_crease_capacity, uint64_t{c->small_crease_count} + 1, sizeof(uint32_t))) {
    return 0;
  }
  c->small_creases = static_cast<uint32_t*>(v);
  c->small_creases[c->small_crease_count++] = edge;
  return 1;
}

// The scale only goes down during the stage, so the tightest point decides. A request of 0.005 is
// stored as 0.02.
void lower_scale(CarveState* c, double f) {
  if (f < c->scale) c->scale = std::max(f, kScaleFloor);
}

// Whether a walk's crease stop lies on a bevelled edge or at a bevelled
// vertex (other than `own`, kBevelNone for none).
bool stop_is_bevelled(const BevelState* s, const CarveLocation& l, uint32_t own) {
  if (l.kind == kCarveOnEdge) return s->edge_bevel[l.index] != kBevelNone;
  // The far probe passes its own vertex as `own`, so that coming back to it does not count as
  // meeting another bevel.
  if (l.kind == kCarveAtPoint) return s->point_vertex[l.index] != kBevelNone && l.index != own;
  return false;
}

// Debug output only. A border edge prints cosine 0, and the sliver flags print 0 when the mesh has
// no face_degenerate array.
void print_probe_hit(const BevelState* s, const CarveLocation& l) {
  if (l.kind != kCarveOnEdge) return;
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(s->topology, l.index, &a, &b);
  const Vec3d pa = Bevel_point_position(s, a), pb = Bevel_point_position(s, b);
  const uint32_t* faces = nullptr;
  uint32_t nf = 0;
  EdgeTopology_edge_faces(s->topology, l.index, &faces, &nf);
  const double cosine = nf >= 2 ? Vec3d_dot(s->face_normals[faces[0]], s->face_normals[faces[1]]) : 0.0;
  const uint32_t d0 = nf >= 1 && s->face_degenerate ? s->face_degenerate[faces[0]] : 0;
  const uint32_t d1 = nf >= 2 && s->face_degenerate ? s->face_degenerate[faces[1]] : 0;
  std::fprintf(stderr, "   hit edge %u (%.4f %.4f %.4f)-(%.4f %.4f %.4f) len %.4g cos %.4f sliver %u %u minoff %.4g\n",
               l.index, pa.x, pa.y, pa.z, pb.x, pb.y, pb.z, Vec3d_length(Vec3d_sub(pb, pa)), cosine, d0, d1,
               s->min_width);
}

}  // namespace

int32_t Carve_is_small_crease(const BevelState* s, uint32_t edge) {
  if (!s->crease_marks || s->edge_bevel[edge] != kBevelNone) return 0;
  const uint32_t* faces = nullptr;
  uint32_t nf = 0;
  EdgeTopology_edge_faces(s->topology, edge, &faces, &nf);
  if (nf != 2) return 0;
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(s->topology, edge, &a, &b);
  // The limit itself still counts as small: with min_width 0.1, a crease of length 0.2 passes and
  // one of 0.21 does not.
  if (Vec3d_length(Vec3d_sub(Bevel_point_position(s, b), Bevel_point_position(s, a))) > 2.0 * s->min_width) return 0;
  if (s->carve_corner_flags) {
    for (uint32_t i = 0; i < 2; ++i) {
      for (uint32_t k = s->face_offsets[faces[i]]; k < s->face_offsets[faces[i] + 1]; ++k) {
        if (s->corner_edges[k] == edge && s->carve_corner_flags[k] != 0) return 0;
      }
    }
  }
  return 1;
}

int32_t Carve_record_small_creases(BevelState* s, CarveState* c, const CarveLocation* l) {
  if (l->kind == kCarveOnEdge) {
    if (!BevelEdge_is_crease(s, l->index)) return 1;
    if (!Carve_is_small_crease(s, l->index)) return 0;
    return append_crease(c, l->index);
  }
  if (l->kind != kCarveAtPoint) return 0;
  const uint32_t* edges = nullptr;
  uint32_t n = 0;
  if (!EdgeTopology_vertex_edges(s->topology, l->index, &edges, &n)) return 0;
  // The creases at the point are gathered and tested before any is appended, so one that is not
  // small leaves the list untouched. A point without creases returns 1 with nothing recorded.
  uint32_t found[kMaxCollectedCreases];
  uint32_t count = 0;
  for (uint32_t i = 0; i < n && count < kMaxCollectedCreases; ++i) {
    if (BevelEdge_is_crease(s, edges[i])) found[count++] = edges[i];
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!Carve_is_small_crease(s, found[i])) return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!append_crease(c, found[i])) return 0;
  }
  return 1;
}

int32_t Carve_slide_edge(const BevelState* s, uint32_t vertex, uint32_t k) {
  const BevelVertex& vx = s->vertices[vertex];
  const uint32_t slot = vx.first_slot + k;
  if (s->slot_profile_kind[slot] != 0) return -1;
  // The edge the offset may run along is the slot's own for kBevelOffsetNext and the following
  // slot's for kBevelOffsetOwn. The slots wrap around the vertex: with ne = 4, slot 3 looks at
  // slot 0.
  uint32_t from = kBevelNone;
  if (s->slot_offset_kind[slot] == kBevelOffsetNext) from = slot;
  if (s->slot_offset_kind[slot] == kBevelOffsetOwn) from = vx.first_slot + (k + 1) % vx.ne;
  if (from == kBevelNone) return -1;
  const uint32_t edge = s->slot_edge[from];
  const Vec3d dir = s->slot_dir[from];
  if (!BevelEdge_is_crease(s, edge)) return -1;
  const Vec3d d = s->slot_offset[slot];
  const double len = Vec3d_length(d);
  if (!(len > 1e-300)) return -1;
  const double o = Vec3d_dot(d, dir);
  // The part of the offset across the edge may be at most a millionth of its length, and the
  // offset must point along the edge, not away from it. This reads o as a length, so slot_dir has
  // to be a unit vector.
  if (Vec3d_length(Vec3d_sub(d, Vec3d_scale(dir, o))) > len * 1e-6 || !(o > 0)) return -1;
  return static_cast<int32_t>(edge);
}

int32_t Carve_slide(BevelState* s, uint32_t a, uint32_t b, double x, CarveLocation* out, double* available,
                    int32_t* at_bevel) {
  // c is the point at which the current edge is entered, and travelled is the length of the edges
  // before it. With edges of 3 and 2 and x = 4, the second pass finds t = 5 and u = (4 - 3) / 2 =
  // 0.5.
  uint32_t c = a, edge = b;
  double travelled = 0;
  *at_bevel = 0;
  for (uint32_t step = 0;; ++step) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(s->topology, edge, &p, &q);
    const uint32_t e = p == c ? q : p;
    const Vec3d pc = Bevel_point_position(s, c), pe = Bevel_point_position(s, e);
    const double o = Vec3d_length(Vec3d_sub(pe, pc));
    const double t = travelled + o;
    if (x <= t) {
      const double u = o > 0 ? (x - travelled) / o : 1.0;
      // An end within 1% of the edge length from a point, capped by carve_snap, lands on that
      // point. Bevelled points are excluded, and so is the start a, so a short slide does not
      // collapse onto its own vertex.
      const double m = std::min(0.01 * o, s->carve_snap);
      if (m > (1 - u) * o && s->point_vertex[e] == kBevelNone) {
        *out = CarveLocation{kCarveAtPoint, e, 0.0, pe};
      } else if (m > u * o && c != a && s->point_vertex[c] == kBevelNone) {
        *out = CarveLocation{kCarveAtPoint, c, 0.0, pc};
      } else {
        // Stored in the edge's own orientation.
        const double te = p == c ? u : 1.0 - u;
        // te is measured from p: a slide that entered at q and covered a quarter of the edge
        // stores 0.75.
        const Vec3d pp = Bevel_point_position(s, p), pq = Bevel_point_position(s, q);
        *out = CarveLocation{kCarveOnEdge, edge, te, Vec3d_add(pp, Vec3d_scale(Vec3d_sub(pq, pp), te))};
      }
      *available = x;
      return 1;
    }
    *available = t;
    // Tested before looking for a continuation, so a slide does not run through another bevel's
    // vertex. *available then holds the whole length up to it.
    if (s->point_vertex[e] != kBevelNone) {
      *at_bevel = 1;
      *out = CarveLocation{kCarveAtPoint, e, 0.0, pe};
      return 0;
    }
    const uint32_t* edges = nullptr;
    uint32_t n = 0;
    if (!EdgeTopology_vertex_edges(s->topology, e, &edges, &n)) return 0;
    *out = CarveLocation{kCarveAtPoint, e, 0.0, pe};
    if (n == 0) return 0;
    const Vec3d in = Bevel_normalize(Vec3d_sub(pe, pc));
    uint32_t best = kBevelNone;
    // Starting at the limit makes it exclusive: a turn of exactly 60 degrees is refused. Among the
    // remaining unbevelled creases the straightest wins.
    double best_dot = kSlideTurnCos;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t w = edges[i];
      if (w == edge || !BevelEdge_is_crease(s, w) || s->edge_bevel[w] != kBevelNone) continue;
      uint32_t wp = 0, wq = 0;
      EdgeTopology_edge_points(s->topology, w, &wp, &wq);
      const uint32_t far = wp == e ? wq : wp;
      const double dot = Vec3d_dot(Bevel_normalize(Vec3d_sub(Bevel_point_position(s, far), pe)), in);
      if (dot > best_dot) best_dot = dot, best = w;
    }
    // A crease that ends or turns too sharply returns 0 with *at_bevel still 0, which the caller
    // treats as a crease that is too short. The step limit bounds slides that circle a closed
    // crease.
    if (best == kBevelNone || step + 1 >= kSlideMaxSteps) return 0;
    c = e, edge = best, travelled = t;
  }
}

int32_t Carve_need_point(BevelState* s, CarveState* c, uint32_t vertex, uint32_t k, uint32_t p, Vec3d d,
                         int32_t flags) {
  // Input mesh points are already in place. A new point located earlier keeps its first location,
  // which lets slots share points; the locations must be grown before that lookup.
  if (p == kBevelNone || p < s->mesh_point_count) return 1;
  if (!Carve_grow_locations(s, c)) return 0;
  if (Carve_point_location(s, c, p).kind != kCarveNowhere) return 1;
  BevelVertex& vx = s->vertices[vertex];
  const uint32_t slot = vx.first_slot + k;
  const Vec3d P = Bevel_point_position(s, vx.point);
  CarveLocation where{};
  // Flag 1 may only be set when Carve_slide_edge finds an edge for this slot, as Carve_need
  // checks. That also guarantees g > 0 for the division below.
  if (flags & 1) {
    const int32_t e = Carve_slide_edge(s, vertex, k);
    const double g = Vec3d_length(s->slot_offset[slot]);
    double available = 0;
    int32_t at_bevel = 0;
    if (!Carve_slide(s, vx.point, static_cast<uint32_t>(e), g, &where, &available, &at_bevel)) {
      if (Os_env_is_set("BRIM_BEVEL_DEBUG_NEED")) {
        std::fprintf(stderr, "need(slide): v=%u (%.5f %.5f %.5f) slot %u avail %.3g dist %.3g at_bevel %d ne %u nbev %u\n",
                     vx.point, P.x, P.y, P.z, k, available, g, at_bevel, vx.ne, vx.nbev);
      }
      if (!at_bevel && e >= 0 && Carve_is_small_crease(s, static_cast<uint32_t>(e))) {
        append_crease(c, static_cast<uint32_t>(e));  // a refused append only skips the record
      }
      // With an offset of 1.0 and 0.5 available, the scale drops to 0.49, or to 0.245 when a
      // bevelled vertex ended the slide. p stays unlocated although 1 is returned.
      lower_scale(c, (at_bevel ? kShareRoom : kOwnRoom) * available / g);
      return 1;
    }
  } else {
    const double L = Vec3d_length(d);
    const Vec3d ref = s->slot_normal[slot];
    // h stays negative when nothing stops the walk; otherwise it is the distance covered before
    // the stop.
    double h = -1.0;
    if (!Carve_sector_walk(s, vx.point, d, ref, 1, &where, &h)) {
      c->message = "cannot locate rail point";
      if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
        std::fprintf(stderr, "locate: v=%u (%.4f %.4f %.4f) slot %u kind %u d=(%.4f %.4f %.4f) n=(%.3f %.3f %.3f) ne=%u nf=%u\n",
                     vx.point, P.x, P.y, P.z, k, s->slot_offset_kind[slot], d.x, d.y, d.z, ref.x, ref.y, ref.z, vx.ne,
                     vx.face_count);
      }
      return 0;
    }
    if (h >= 0 && L > 0) {
      const bool bevelled = stop_is_bevelled(s, where, kBevelNone);
      const double f = (bevelled ? kShareRoom : kOwnRoom) * h / L;
      // Where exactly two edges meet and both are bevelled, a bevelled stop does not shrink the
      // whole carve. Only this vertex's need_scale falls, and a second walk that does not stop at
      // creases still locates p.
      if (!(bevelled && vx.nbev == 2 && vx.ne == 2)) {
        if (Os_env_is_set("BRIM_BEVEL_DEBUG_NEED")) {
          std::fprintf(stderr,
                       "need(probe): v=%u (%.5f %.5f %.5f) slot %u kind %u hit %.3g dl %.3g beveled %d ne %u nbev %u "
                       "L(%u,%u)\n",
                       vx.point, P.x, P.y, P.z, k, s->slot_offset_kind[slot], h, L, bevelled ? 1 : 0, vx.ne, vx.nbev,
                       static_cast<uint32_t>(where.kind), where.index);
          print_probe_hit(s, where);
        }
        // Creases are recorded only when the offset would shrink to less than half; a milder
        // squeeze is left to the scale alone.
        if (!bevelled && f < 0.5) Carve_record_small_creases(s, c, &where);
        lower_scale(c, f);
        return 1;
      }
      vx.need_scale = std::min(vx.need_scale, static_cast<float>(f));
      if (!Carve_sector_walk(s, vx.point, d, ref, 0, &where, nullptr)) {
        c->message = "cannot locate rail point";
        return 0;
      }
    } else if ((flags & 2) && L > 0) {
      // Reached only when the first walk met no stop. With L = 1 and another bevel at 1.5, r is
      // 0.735. Unlike the stops above, this lowers a scale and still places p, and a failed probe
      // is ignored.
      CarveLocation far{};
      double u = -1.0;
      if (Carve_sector_walk(s, vx.point, Vec3d_scale(d, kFarProbe), ref, 1, &far, &u) && u >= 0 &&
          stop_is_bevelled(s, far, vx.point)) {
        const double r = kShareRoom * u / L;
        if (r < 1) {
          if (vx.nbev == 2 && vx.ne == 2) {
            vx.need_scale = std::min(vx.need_scale, static_cast<float>(r));
          } else {
            lower_scale(c, r);
          }
        }
      }
    }
  }
  // The three arrays are indexed from the first new point, hence the subtraction. A point that
  // lands on a mesh point is also merged into it.
  c->point_locations[p - s->mesh_point_count] = where;
  s->new_points[p - s->mesh_point_count] = Vec3_of(where.position);
  if (where.kind == kCarveAtPoint) s->point_merge[p - s->mesh_point_count] = where.index;
  return 1;
}

int32_t Carve_need(BevelState* s) {
  CarveState* c = BevelState_carve(s);
  if (!c) return 0;
  const bool far_probe = !Os_env_is_set("BRIM_BEVEL_NO_FAR_PROBE");
  if (s->vertex_count == 0) return 1;
  // The walks here stop at creases and cross the same points again and
  // again: each point's answer is kept for this stage only.
  struct Memo {
    // The destructor drops the memo on every return, so later stages cannot read its answers.
    CarveState* c;
    ~Memo() {
      Heap_free(c->crease_point_memo);
      c->crease_point_memo = nullptr;
      c->crease_point_memo_count = 0;
    }
  } memo{c};
  Heap_free(c->crease_point_memo);
  // The memo is optional: if the allocation fails, the count is 0 and the stage carries on.
  c->crease_point_memo = static_cast<uint8_t*>(Heap_calloc(s->mesh_point_count ? s->mesh_point_count : 1, 1));
  c->crease_point_memo_count = c->crease_point_memo ? s->mesh_point_count : 0;
  // Reset for all vertices first, because measuring only ever takes minima of this value.
  for (uint32_t v = 0; v < s->vertex_count; ++v) s->vertices[v].need_scale = 1.0f;
  const uint32_t n = s->segments;
  for (uint32_t v = 0; v < s->vertex_count; ++v) {
    const BevelVertex& vx = s->vertices[v];
    const Vec3d P = Bevel_point_position(s, vx.point);
    for (uint32_t k = 0; k < vx.face_count; ++k) {
      const uint32_t slot = vx.first_slot + k;
      if (s->slot_offset_kind[slot] == kBevelOffsetNone || s->slot_alias[slot] != -1) continue;
      const int32_t flags = (Carve_slide_edge(s, v, k) != -1 ? 1 : 0) + (far_probe ? 2 : 0);
      if (!Carve_need_point(s, c, v, k, s->slot_point[slot], s->slot_offset[slot], flags)) return 0;
      const uint8_t profile = s->slot_profile_kind[slot];
      if (profile == 0) continue;
      // The second end, the control point and the inner points are measured with flags 0: no slide
      // and no far probe.
      if (!Carve_need_point(s, c, v, k, s->slot_point_b[slot], s->slot_end_b[slot], 0)) return 0;
      if (s->slot_point_control[slot] != kBevelNone &&
          !Carve_need_point(s, c, v, k, s->slot_point_control[slot], s->slot_control[slot], 0)) {
        return 0;
      }
      // For n = 4 an arc has 3 inner points and legs have 7. The guards keep n = 0 from wrapping
      // the unsigned counts.
      const uint32_t inner = profile == kBevelCornerArc ? (n > 0 ? n - 1 : 0) : (2 * n > 0 ? 2 * n - 1 : 0);
      for (uint32_t l = 0; l < inner; ++l) {
        const uint32_t base = s->slot_point_inner[slot];
        uint32_t q = base == kBevelNone ? kBevelNone : base + l;
        // The middle inner point of legs is the control point, which is not part of the run at
        // base. For n = 4, l = 0..2 map to base + 0..2, l = 3 to the control point and l = 4..6 to
        // base + 3..5.
        if (profile == kBevelCornerLegs) {
          if (l == n - 1) q = s->slot_point_control[slot];
          else if (l >= n) q = base == kBevelNone ? kBevelNone : base + l - 1;
        }
        if (q == kBevelNone || q < s->mesh_point_count) continue;
        // The offset is recovered from the position stored so far, which Carve_need_point
        // overwrites once it locates the point, so it must be read first.
        const Vec3d offset = Vec3d_sub(Vec3d_of(s->new_points[q - s->mesh_point_count]), P);
        if (!Carve_need_point(s, c, v, k, q, offset, 0)) return 0;
      }
    }
  }
  return 1;
}

}  // namespace brim
