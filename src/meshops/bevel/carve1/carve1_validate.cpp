// Checks of a carve's output before it is committed (every examined
// half-edge used once, none of zero length, each with a twin or an excuse
// along an open boundary), the flat-corner test of a vertex where one band
// ends, and the OBJ dump of a failed carve.
#include "meshops/bevel/carve1/carve1_validate.h"

#include <cmath>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_walks.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Decides whether a carve's output faces close up, by walking their directed half-edges twice. The
// first pass of Carve_validate_output fills a HalfEdgeSet and rejects zero-length or repeated
// half-edges; the second needs the complete set, and looks up each half-edge's reverse before
// trying the excuses for a missing one. The first failure stops the check and leaves its reason in
// the carve's message, which Carve_dump_obj later prints with the segments.
// Carve_flat_corner_profile stands apart and only reads the bevel state.
constexpr double kZeroEdgeSq = 1e-24;
constexpr double kFlatCos = 0.99999;
constexpr double kPlaneSlack = 1e-4;
constexpr double kAngleSlack = 1e-4;

// Open-addressed set of directed half-edges. The all-ones key marks an empty slot, and the set
// must be initialised with at least the number of keys to be inserted, since the probe loops end
// only at a match or an empty slot.
struct HalfEdgeSet {
  uint64_t* keys = nullptr;
  uint64_t mask = 0;

  int32_t init(uint64_t corners) {
    // For 100 corners the bound is 216, which gives 256 slots and a mask of 255.
    uint64_t size = 64;
    while (size < 2 * corners + 16) size *= 2;
    keys = static_cast<uint64_t*>(Heap_alloc(sizeof(uint64_t) * size));
    if (!keys) return 0;
    for (uint64_t i = 0; i < size; ++i) keys[i] = ~uint64_t{0};
    mask = size - 1;
    return 1;
  }
  ~HalfEdgeSet() { Heap_free(keys); }
  // Unlike the split table's key, this one keeps the direction: 3 -> 8 and 8 -> 3 are different
  // entries, which is what lets a twin be looked up.
  static uint64_t key(uint32_t o, uint32_t t) { return uint64_t{o} << 32 | t; }
  uint64_t slot(uint64_t k) const { return ((k * 0x9E3779B97F4A7C15ull) >> 32) & mask; }
  bool contains(uint64_t k) const {
    for (uint64_t i = slot(k);; i = (i + 1) & mask) {
      if (keys[i] == k) return true;
      if (keys[i] == ~uint64_t{0}) return false;
    }
  }
  // False when already present.
  bool insert(uint64_t k) {
    for (uint64_t i = slot(k);; i = (i + 1) & mask) {
      if (keys[i] == k) return false;
      if (keys[i] == ~uint64_t{0}) {
        keys[i] = k;
        return true;
      }
    }
  }
};

uint32_t edge_face_count(const BevelState* s, uint32_t e) {
  const uint32_t* faces = nullptr;
  uint32_t n = 0;
  EdgeTopology_edge_faces(s->topology, e, &faces, &n);
  return n;
}

// The input edge joining input points a and b, or kBevelNone.
uint32_t edge_between(const BevelState* s, uint32_t a, uint32_t b) {
  const uint32_t* edges = nullptr;
  uint32_t n = 0;
  if (!EdgeTopology_vertex_edges(s->topology, a, &edges, &n)) return kBevelNone;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(s->topology, edges[i], &p, &q);
    if ((p == a && q == b) || (p == b && q == a)) return edges[i];
  }
  return kBevelNone;
}

// Points below mesh_point_count are input points and lie on an edge only as one of its ends;
// higher ones are placed by their carve location.
bool on_edge(const BevelState* s, const CarveState* c, uint32_t point, uint32_t e, bool new_only) {
  if (point < s->mesh_point_count) {
    if (new_only) return false;
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(s->topology, e, &p, &q);
    return point == p || point == q;
  }
  const CarveLocation l = Carve_point_location(s, c, point);
  return l.kind == kCarveOnEdge && l.index == e;
}

// Excuse 1: both ends on one open input edge.
bool along_open_edge(const BevelState* s, const CarveState* c, uint32_t o, uint32_t t) {
  // Only a new point's location names an edge, so each end in turn is tried as the one that
  // supplies it. Two input points fall through to false here and are left to twin_in_uncut_face.
  for (uint32_t side = 0; side < 2; ++side) {
    const uint32_t a = side ? t : o, b = side ? o : t;
    if (a < s->mesh_point_count) continue;
    const CarveLocation l = Carve_point_location(s, c, a);
    if (l.kind != kCarveOnEdge) continue;
    if (on_edge(s, c, b, l.index, false) && edge_face_count(s, l.index) == 1) return true;
  }
  return false;
}

// Excuse 3: an input edge whose twin survives in an uncut face.
bool twin_in_uncut_face(const BevelState* s, const CarveState* c, uint32_t o, uint32_t t) {
  if (o >= s->mesh_point_count || t >= s->mesh_point_count) return false;
  const uint32_t e = edge_between(s, o, t);
  if (e == kBevelNone) return false;
  const uint32_t* faces = nullptr;
  uint32_t n = 0;
  EdgeTopology_edge_faces(s->topology, e, &faces, &n);
  // An input edge with a single face never had a twin, so none can be missing.
  if (n == 1) return true;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t f = faces[i];
    // Faces with pieces are replaced in the output, so their input corners no longer count as
    // twins; faces labelled 2 are passed over as well.
    if (c->face_first_piece && c->face_first_piece[f] != kBevelNone) continue;
    if (c->face_label && c->face_label[f] == 2) continue;
    const uint32_t lo = s->face_offsets[f], hi = s->face_offsets[f + 1];
    for (uint32_t k = lo; k < hi; ++k) {
      const uint32_t next = k + 1 < hi ? k + 1 : lo;
      // The twin runs the other way, so the face must go from t to o, with the last corner
      // wrapping to the first.
      if (s->corner_points[k] == t && s->corner_points[next] == o) return true;
    }
  }
  return false;
}

void location_code(const BevelState* s, const CarveState* c, uint32_t p, uint32_t* kind, uint32_t* index) {
  if (p < s->mesh_point_count) {
    *kind = kCarveAtPoint, *index = p;
    return;
  }
  const CarveLocation l = Carve_point_location(s, c, p);
  *kind = static_cast<uint32_t>(l.kind), *index = l.kind ? l.index : 0;
}

// Angle from a to b, counter-clockwise about n, in the range 0 to 2 pi. It expects n of unit
// length and a and b perpendicular to it. With n = z, a = x and b = -y, atan2(-1, 0) gives -pi/2,
// which becomes 3 pi/2.
double angle_about(Vec3d n, Vec3d a, Vec3d b) {
  double x = std::atan2(Vec3d_dot(n, Vec3d_cross(a, b)), Vec3d_dot(a, b));
  if (x < 0) x += 2 * M_PI;
  return x;
}

// Whether a..b lies on the one-faced input edge e.
bool along_end_edge(const BevelState* s, uint32_t e, Vec3d a, Vec3d b) {
  uint32_t p = 0, q = 0;
  EdgeTopology_edge_points(s->topology, e, &p, &q);
  const Vec3d pp = Bevel_point_position(s, p);
  const Vec3d d = Vec3d_sub(Bevel_point_position(s, q), pp);
  const double len2 = Vec3d_length_sq(d);
  // Written as a negated comparison so that a NaN length is refused along with a degenerate edge,
  // before the division below.
  if (!(len2 > 1e-300)) return false;
  // The allowed distance scales with the edge: a length of 2 allows 2e-6. The parameter u has its
  // own slack of 1e-6 beyond either end.
  const double tol = 1e-6 * std::sqrt(len2);
  bool fits = true;
  for (const Vec3d x : {a, b}) {
    const double u = Vec3d_dot(Vec3d_sub(x, pp), d) / len2;
    const Vec3d foot = Vec3d_add(pp, Vec3d_scale(d, u));
    if (u < -1e-6 || u > 1.000001 || Vec3d_length(Vec3d_sub(x, foot)) > tol) fits = false;
  }
  return fits;
}

// Calls fn(e) for each one-faced end edge of an open bevelled vertex (its
// first and last slot's edges), in vertex order, until fn returns true;
// true when it did.
template <typename Fn>
bool ForEachOpenEndEdge(const BevelState* s, Fn fn) {
  for (uint32_t v = 0; v < s->vertex_count; ++v) {
    const BevelVertex& vx = s->vertices[v];
    // The test for no edges also protects the last-slot computation, where ne - 1 would wrap
    // around.
    if (!vx.open || vx.ne == 0) continue;
    // With a single edge both entries are the same slot, so fn may see that edge twice.
    const uint32_t slots[2] = {vx.first_slot, vx.first_slot + vx.ne - 1};
    for (uint32_t slot : slots) {
      const uint32_t e = s->slot_edge[slot];
      if (edge_face_count(s, e) == 1 && fn(e)) return true;
    }
  }
  return false;
}

// The one-faced end edges of the open bevelled vertices, in vertex order:
// listed once per validation, since a scan of every vertex per twinless
// half-edge made the check quadratic.
struct OpenEndEdges {
  uint32_t* edges = nullptr;
  uint32_t count = 0;

  int32_t init(const BevelState* s) {
    // Room for two edges per vertex, the most the walk can report; the extra one keeps the size
    // above zero.
    edges = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (2 * uint64_t{s->vertex_count} + 1)));
    if (!edges) return 0;
    ForEachOpenEndEdge(s, [&](uint32_t e) {
      edges[count++] = e;
      // Returning false keeps the walk going, so that every end edge is listed.
      return false;
    });
    return 1;
  }
  ~OpenEndEdges() { Heap_free(edges); }
  bool contains(const BevelState* s, Vec3d a, Vec3d b) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (along_end_edge(s, edges[i], a, b)) return true;
    }
    return false;
  }
};

}  // namespace

// One-off form of the test in OpenEndEdges: it walks the vertices directly and allocates nothing.
int32_t Carve_on_open_boundary(const BevelState* s, Vec3d a, Vec3d b) {
  return ForEachOpenEndEdge(s, [&](uint32_t e) { return along_end_edge(s, e, a, b); }) ? 1 : 0;
}

// Face f's corners are points[offsets[f]] up to points[offsets[f + 1]], and input face i produced
// the output faces first_face[i] up to first_face[i + 1]. Those from first_face[F] on are the
// generated ones. Returns 1 when the output passes; running out of memory also returns 0, but sets
// no message.
int32_t Carve_validate_output(BevelState* s, CarveState* c, const uint32_t* offsets, const uint32_t* points,
                              const uint32_t* first_face, uint32_t face_count) {
  const uint32_t F = s->mesh_face_count;
  // Snap entries can put points on edges of faces that were not cut, so one such entry widens the
  // check from the cut faces to all input faces.
  const bool all_inputs = c->split_snap_count != 0;
  auto examined = [&](uint32_t input) {
    return all_inputs || (c->face_first_piece && c->face_first_piece[input] != kBevelNone);
  };
  // Visits every examined output face: input faces in order, then the generated ones.
  auto each_face = [&](auto&& body) {
    for (uint32_t i = 0; i < F; ++i) {
      if (!examined(i)) continue;
      for (uint32_t f = first_face[i]; f < first_face[i + 1]; ++f) {
        if (!body(f, false)) return false;
      }
    }
    for (uint32_t f = first_face[F]; f < face_count; ++f) {
      if (!body(f, true)) return false;
    }
    return true;
  };
  // Counting first sizes both the set and the visit list; each corner contributes one half-edge.
  uint64_t corners = 0, visits = 0;
  each_face([&](uint32_t f, bool) {
    corners += offsets[f + 1] - offsets[f];
    ++visits;
    return true;
  });
  HalfEdgeSet set;
  if (!set.init(corners)) return 0;
  // The set's slots are scattered: the passes list the faces they visit and
  // ask for the slots of a face a few visits ahead.
  uint32_t* order = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (visits ? visits : 1)));
  // The list only serves prefetching. If it cannot be allocated, each_face_ahead falls back to the
  // plain walk, with the same result.
  if (order) {
    uint64_t j = 0;
    each_face([&](uint32_t f, bool) {
      order[j++] = f;
      return true;
    });
  }
  auto each_face_ahead = [&](bool twin, auto&& body) {
    if (!order) return each_face(body);
    constexpr uint64_t kAhead = 8;
    for (uint64_t j = 0; j < visits; ++j) {
      if (j + kAhead < visits) {
        const uint32_t g = order[j + kAhead];
        for (uint32_t k = offsets[g]; k < offsets[g + 1]; ++k) {
          const uint32_t o = points[k], t = points[k + 1 < offsets[g + 1] ? k + 1 : offsets[g]];
          // The hint must name the key the pass will probe: o -> t while inserting, t -> o while
          // looking for twins.
          __builtin_prefetch(set.keys + set.slot(twin ? HalfEdgeSet::key(t, o) : HalfEdgeSet::key(o, t)));
        }
      }
      const uint32_t f = order[j];
      if (!body(f, f >= first_face[F])) return false;
    }
    return true;
  };
  // Frees the visit list on each of the returns below.
  struct OrderFree {
    uint32_t* p;
    ~OrderFree() { Heap_free(p); }
  } order_free{order};
  OpenEndEdges open_ends;
  if (!open_ends.init(s)) return 0;
  const bool debug = Os_env_is_set("BRIM_BEVEL_DEBUG");
  auto kind_name = [](bool generated) { return generated ? "generated" : "kept piece"; };
  const bool first_pass = each_face_ahead(false, [&](uint32_t f, bool generated) {
    for (uint32_t k = offsets[f]; k < offsets[f + 1]; ++k) {
      const uint32_t o = points[k], t = points[k + 1 < offsets[f + 1] ? k + 1 : offsets[f]];
      // The bound is a squared length, so edges up to 1e-12 long fail. Positions are compared
      // rather than indices, which catches two different points at one place as well as a repeated
      // corner.
      if (Vec3d_length_sq(Vec3d_sub(Bevel_point_position(s, o), Bevel_point_position(s, t))) <= kZeroEdgeSq) {
        c->message = "zero-length edge";
        if (debug) {
          std::fprintf(stderr, "zero-length edge %u -> %u in output face %u (%s) vcount %u\n", o, t, f,
                       kind_name(generated), s->mesh_point_count);
        }
        return false;
      }
      // Two faces running along an edge in the same direction overlap or disagree in orientation,
      // so a second insertion fails the carve.
      if (!set.insert(HalfEdgeSet::key(o, t))) {
        c->message = "half-edge used twice";
        return false;
      }
    }
    return true;
  });
  if (!first_pass) return 0;
  const bool second_pass = each_face_ahead(true, [&](uint32_t f, bool generated) {
    for (uint32_t k = offsets[f]; k < offsets[f + 1]; ++k) {
      const uint32_t o = points[k], t = points[k + 1 < offsets[f + 1] ? k + 1 : offsets[f]];
      // The set lookup settles the ordinary case, so positions and the slower excuses are needed
      // only for half-edges without a twin.
      if (set.contains(HalfEdgeSet::key(t, o))) continue;
      const Vec3d po = Bevel_point_position(s, o), pt = Bevel_point_position(s, t);
      if (along_open_edge(s, c, o, t)) continue;
      // Excuse 2 is for generated faces alone: the half-edge lies on an open end edge by position,
      // whatever locations its points carry.
      if (generated && open_ends.contains(s, pt, po)) continue;
      if (twin_in_uncut_face(s, c, o, t)) continue;
      c->message = "hole along the cut";
      if (debug) {
        uint32_t ko = 0, io = 0, kt = 0, it = 0;
        location_code(s, c, o, &ko, &io);
        location_code(s, c, t, &kt, &it);
        std::fprintf(stderr,
                     "no twin for %u (%.4f %.4f %.4f) -> %u (%.4f %.4f %.4f) in output face %u (%s) locs %u:%u "
                     "%u:%u vcount %u\n",
                     o, po.x, po.y, po.z, t, pt.x, pt.y, pt.z, f, kind_name(generated), ko, io, kt, it,
                     s->mesh_point_count);
      }
      return false;
    }
    return true;
  });
  return second_pass ? 1 : 0;
}

// Returns 1 when the profile starting from a stays in the flat faces around the vertex. For each
// slot of offset kind 0, the face normals must agree with the slot's, and the inner profile points
// must lie in the slot's plane and between its two edges. The dot products expect unit normals.
int32_t Carve_flat_corner_profile(const BevelState* s, const BevelVertex* vx, uint32_t a) {
  if (vx->face_count == 0) return 1;
  const Vec3d v = Bevel_point_position(s, vx->point);
  for (uint32_t j = 0; j < vx->face_count; ++j) {
    const uint32_t slot = vx->first_slot + j;
    if (s->slot_offset_kind[slot] != 0) continue;
    const Vec3d n = s->slot_normal[slot];
    const uint32_t f0 = s->slot_face[slot], f1 = s->slot_face_last[slot];
    if (f0 == kBevelNone || f1 == kBevelNone) return 0;
    // A cosine of 0.99999 allows a tilt of about 0.26 degrees.
    if (Vec3d_dot(n, s->face_normals[f0]) < kFlatCos || Vec3d_dot(n, s->face_normals[f1]) < kFlatCos) return 0;
    // The wrap uses ne, the number of edges, so a last sector closes back onto the first slot.
    const uint32_t next = vx->first_slot + (j + 1) % vx->ne;
    auto flatten = [&](Vec3d d) { return Vec3d_sub(d, Vec3d_scale(n, Vec3d_dot(n, d))); };
    const Vec3d e1 = flatten(s->slot_dir[slot]), e2 = flatten(s->slot_dir[next]);
    const double sector = angle_about(n, e1, e2);
    // Steps 0 and segments, the profile's ends, are left out; with one segment only the normals
    // are tested.
    for (uint32_t step = 1; step < s->segments; ++step) {
      const Vec3d w = Vec3d_sub(Bevel_point_position(s, BevelTerminal_profile_point(s, vx, a, step)), v);
      // The slack grows with the distance from the vertex; the small constant covers points
      // practically on it.
      if (std::fabs(Vec3d_dot(n, w)) > kPlaneSlack * Vec3d_length(w) + 1e-12) return 0;
      const Vec3d wf = flatten(w);
      // A point that flattens onto the vertex has no direction to measure.
      if (Vec3d_length_sq(wf) < 1e-24) continue;
      const double b = angle_about(n, e1, wf);
      // Slack applies on both sides, and an angle just short of 2 pi means just before the first
      // edge. In a sector of 1.5708, an angle of 6.28315 passes and 3.0 fails.
      if (b > sector + kAngleSlack && b < 2 * M_PI - kAngleSlack) return 0;
    }
  }
  return 1;
}

int32_t Carve_dump_obj(const BevelState* s, const char* path) {
  const CarveState* c = s->carve_state;
  if (!c || !path) return 0;
  FILE* f = Os_stdio_open(path, "w");
  if (!f) return 0;
  std::fprintf(f, "# carve fail: %s face %u\n", c->message ? c->message : "none",
               static_cast<uint32_t>(c->failing_face));
  // OBJ numbers vertices from 1 across the whole file, so this running count offsets each element:
  // a first segment of 3 stops writes "l 1 2 3", and a two-point one after it "l 4 5".
  uint32_t written = 0;
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& g = c->segments[i];
    const bool rail = g.span != kBevelNone;
    std::fprintf(f, "o seg%u_%s%u_a%u_b%u\n", i, rail ? "rail" : "run", rail ? g.span : 0u, g.point_a, g.point_b);
    // A failed carve may have stopped before the stops were filled in. Such a segment is drawn as
    // a straight line between its end points instead.
    if (g.stop_count >= 2 && c->stops && uint64_t{g.first_stop} + g.stop_count <= c->stop_count) {
      for (uint32_t k = 0; k < g.stop_count; ++k) {
        const Vec3d x = c->stops[g.first_stop + k].location.position;
        std::fprintf(f, "v %.9g %.9g %.9g\n", x.x, x.y, x.z);
      }
      std::fprintf(f, "l");
      for (uint32_t k = 0; k < g.stop_count; ++k) std::fprintf(f, " %u", written + 1 + k);
      std::fprintf(f, "\n");
      written += g.stop_count;
    } else {
      const Vec3d a = Bevel_point_position(s, g.point_a), b = Bevel_point_position(s, g.point_b);
      std::fprintf(f, "v %.9g %.9g %.9g\nv %.9g %.9g %.9g\nl %u %u\n", a.x, a.y, a.z, b.x, b.y, b.z, written + 1,
                   written + 2);
      written += 2;
    }
  }
  // A negative failing face means none is recorded; the outline written here is the input face,
  // not its pieces.
  if (c->failing_face >= 0 && static_cast<uint32_t>(c->failing_face) < s->mesh_face_count) {
    const uint32_t face = static_cast<uint32_t>(c->failing_face);
    std::fprintf(f, "o failface%u\n", face);
    const uint32_t lo = s->face_offsets[face], hi = s->face_offsets[face + 1];
    for (uint32_t k = lo; k < hi; ++k) {
      const Vec3d x = Bevel_point_position(s, s->corner_points[k]);
      std::fprintf(f, "v %.9g %.9g %.9g\n", x.x, x.y, x.z);
    }
    std::fprintf(f, "f");
    for (uint32_t k = lo; k < hi; ++k) std::fprintf(f, " %u", written + 1 + (k - lo));
    std::fprintf(f, "\n");
  }
  Os_stdio_close(f);
  return 1;
}

}  // namespace brim
