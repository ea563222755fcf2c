// Vertex fans (faces and edges around a point in rotational order), the
// carve-mode slot selection and the edge measures the slots use.
#include <atomic>
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

// Turns the loose faces and edges at a vertex into an ordered fan, then decides which fan edges
// become slots in carve mode. The collector refuses a vertex whose faces do not form one closed
// ring or one open strip; the selection expects arrays in the layout it writes, where face k lies
// between edges k and k + 1. Edge classes are worked out on demand and cached in the state, and
// the chosen slots go into the state's per-slot arrays from the vertex's first slot on.
constexpr double kPi = 3.14159265358979323846;
// About a quarter of a degree of turn counts as a bend.
constexpr double kSectorDot = 0.99999;
constexpr double kCreaseLength = 0.25;
constexpr double kCreaseHeight = 0.1;
// Compared with a squared length, so normals shorter than 1e-6 count as zero.
constexpr float kZeroNormal = 1e-12f;

constexpr uint8_t kClassUnknown = kBevelEdgeClassUnknown;
constexpr uint8_t kClassPlain = 1;
constexpr uint8_t kClassSlot = kBevelEdgeClassSlot;

Vec3d position(const BevelState* s, uint32_t p) {
  const VectorArray& v = s->geometry->positions;
  return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
}

// Sector normal: the first face's, unless the sector bends, then the
// normalised sum of its first and last face's.
Vec3d sector_normal(const BevelState* s, const uint32_t* faces, uint32_t first, uint32_t count, uint32_t fan_faces) {
  const Vec3d n0 = s->face_normals[faces[first]];
  // Each face is compared with the first, not with its neighbour, so a slow turn adds up and is
  // still noticed. Indices wrap, as a sector may run past the end of the fan arrays.
  for (uint32_t i = 1; i < count; ++i) {
    if (Vec3d_dot(s->face_normals[faces[(first + i) % fan_faces]], n0) < kSectorDot) {
      const Vec3d nl = s->face_normals[faces[(first + count - 1) % fan_faces]];
      return Vec3d_normalize(Vec3d_add(n0, nl));
    }
  }
  return n0;
}

}  // namespace

// Returns 1 with the fan in winding order, 0 when the vertex is no simple fan; the counts and the
// open flag are written only on success, though the arrays may be partly filled by then. The
// scratch buffer needs four times the capacity.
int32_t BevelFans_collect(const BevelState* s, uint32_t v, uint32_t* edges, uint32_t* faces, uint32_t* corners,
                          uint32_t capacity, uint32_t* scratch, uint32_t* ne_out, uint32_t* nf_out, uint8_t* open_out) {
  const EdgeTopology* t = s->topology;
  const uint32_t* vf = nullptr;
  const uint32_t* ve = nullptr;
  uint32_t nf = 0, ne = 0;
  EdgeTopology_vertex_faces(t, v, &vf, &nf);
  EdgeTopology_vertex_edges(t, v, &ve, &ne);
  if (nf == 0 || ne <= 1) return 0;
  if (capacity < nf + 1 || capacity < ne) return 0;
  uint32_t boundary = 0;
  for (uint32_t i = 0; i < ne; ++i) {
    const uint32_t* ef = nullptr;
    uint32_t n = 0;
    EdgeTopology_edge_faces(t, ve[i], &ef, &n);
    if (n == 0 || n > 2) return 0;
    boundary += n == 1;
  }
  const bool open = boundary != 0;
  // A ring has as many edges as faces (a cube corner: 3 and 3); a strip has one more, with two
  // boundary edges (a grid's corner: 1 face, 2 edges).
  if (!open && ne != nf) return 0;
  if (open && (boundary != 2 || ne != nf + 1)) return 0;

  // Per fan face: its corner at v, outgoing and incoming edge, used flag.
  uint32_t* corner = scratch;
  uint32_t* out = scratch + capacity;
  uint32_t* in = scratch + 2 * capacity;
  uint32_t* used = scratch + 3 * capacity;
  uint32_t start = 0, starts = 0;
  for (uint32_t i = 0; i < nf; ++i) {
    const uint32_t f = vf[i];
    const uint32_t begin = s->face_offsets[f], end = s->face_offsets[f + 1];
    uint32_t found = kBevelNone, hits = 0;
    for (uint32_t c = begin; c < end; ++c) {
      if (s->corner_points[c] == v) {
        found = c;
        ++hits;
      }
    }
    // A face that passes through the vertex twice has no single corner to place in the fan.
    if (hits != 1) return 0;
    corner[i] = found;
    out[i] = s->corner_edges[found];
    // A corner's edge leads to the next corner, so the edge arriving here belongs to the previous
    // one, wrapping within the face: for corners 8 to 11, corner 8 takes the edge of corner 11.
    in[i] = s->corner_edges[found == begin ? end - 1 : found - 1];
    used[i] = 0;
    if (open) {
      const uint32_t* ef = nullptr;
      uint32_t n = 0;
      EdgeTopology_edge_faces(t, out[i], &ef, &n);
      // The walk goes from outgoing to incoming edge, so a strip can only start at the face whose
      // outgoing edge is on the boundary. Mixed winding can give no such face or two, and is
      // refused below.
      if (n == 1) {
        start = i;
        ++starts;
      }
    }
  }
  if (open && starts != 1) return 0;

  uint32_t cur = start, count = 0;
  for (;;) {
    used[cur] = 1;
    faces[count] = vf[cur];
    corners[count] = corner[cur];
    edges[count] = out[cur];
    ++count;
    if (count == nf) break;
    uint32_t next = kBevelNone;
    for (uint32_t i = 0; i < nf; ++i) {
      if (out[i] == in[cur]) {
        // Coming back to a used face before all are placed means that several separate fans touch
        // at this point.
        if (used[i]) return 0;
        next = i;
        break;
      }
    }
    if (next == kBevelNone) return 0;
    cur = next;
  }
  if (open) {
    const uint32_t* ef = nullptr;
    uint32_t n = 0;
    EdgeTopology_edge_faces(t, in[cur], &ef, &n);
    if (n != 1) return 0;
    // A strip's last face adds the closing edge that no face has as its outgoing one.
    edges[count] = in[cur];
  } else if (in[cur] != edges[0]) {
    return 0;
  }
  *ne_out = ne;
  *nf_out = nf;
  *open_out = open;
  return 1;
}

// The point must be one of the edge's ends; the direction leads away from it.
Vec3d BevelEdge_direction(const BevelState* s, uint32_t edge, uint32_t point) {
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(s->topology, edge, &a, &b);
  const uint32_t other = a == point ? b : a;
  return Vec3d_normalize(Vec3d_sub(position(s, other), position(s, point)));
}

// Takes the reach of the shallower face from the edge's line, capped at the minimum width, times
// the sine between the normals. With a minimum width of 2 and faces reaching 3 and 1, a right
// angle gives 1 and a 30 degree turn 0.5.
double BevelEdge_crease_height(const BevelState* s, uint32_t edge, uint32_t fa, uint32_t fb) {
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(s->topology, edge, &a, &b);
  const Vec3d pa = position(s, a);
  const Vec3d d = Vec3d_sub(position(s, b), pa);
  const double len2 = Vec3d_length_sq(d);
  if (len2 <= kVec3dZeroLength) return 0.0;
  const Vec3d u = Vec3d_scale(d, 1.0 / std::sqrt(len2));
  double height = s->min_width;
  for (uint32_t f : {fa, fb}) {
    double far = 0.0;
    for (uint32_t c = s->face_offsets[f]; c < s->face_offsets[f + 1]; ++c) {
      const Vec3d w = Vec3d_sub(position(s, s->corner_points[c]), pa);
      far = std::fmax(far, std::sqrt(Vec3d_length_sq(Vec3d_cross(w, u))));
    }
    height = std::fmin(height, far);
  }
  const double dot = Vec3d_dot(s->face_normals[fa], s->face_normals[fb]);
  // Rounding can push the dot product past 1; the clamp keeps the root from becoming NaN.
  return height * std::sqrt(std::fmax(0.0, 1.0 - dot * dot));
}

bool BevelEdge_classify_crease(const BevelState* s, uint32_t edge) {
  // Threads may classify the same edge at once: with unchanged inputs they store the same byte,
  // and no other data hangs on it, so relaxed order is enough.
  std::atomic_ref<uint8_t> cached(s->edge_class[edge]);
  const uint8_t known = cached.load(std::memory_order_relaxed);
  if (known != kClassUnknown) return known == kClassSlot;
  const uint32_t* ef = nullptr;
  uint32_t n = 0;
  EdgeTopology_edge_faces(s->topology, edge, &ef, &n);
  uint8_t cls = kClassPlain;
  // Tested before the marks, so that a mark cannot take the slot from a bevelled or boundary edge.
  if (s->edge_bevel[edge] != kBevelNone || n != 2) {
    cls = kClassSlot;
  } else if (s->crease_marks && s->crease_marks[edge]) {
    cls = kClassPlain;
  } else if (ef[0] == ef[1]) {
    cls = kClassSlot;
  } else {
    const uint32_t fa = ef[0], fb = ef[1];
    bool crease = false;
    // The angle first: most edges are flat and need no point positions.
    if (!s->face_degenerate[fa] && !s->face_degenerate[fb] &&
        Vec3d_dot(s->face_normals[fa], s->face_normals[fb]) < s->crease_cos) {
      uint32_t a = 0, b = 0;
      EdgeTopology_edge_points(s->topology, edge, &a, &b);
      const double len = std::sqrt(Vec3d_length_sq(Vec3d_sub(position(s, b), position(s, a))));
      // With a minimum width of 2, the edge must be at least 0.5 long and its height at least 0.2.
      crease = len >= kCreaseLength * s->min_width &&
               BevelEdge_crease_height(s, edge, fa, fb) >= kCreaseHeight * s->min_width;
    }
    if (crease) {
      cls = kClassSlot;
    } else if (s->carve_corner_flags) {
      for (uint32_t f : {fa, fb}) {
        for (uint32_t c = s->face_offsets[f]; c < s->face_offsets[f + 1]; ++c) {
          // An edge that fails the crease test still gets a slot when a flagged corner on either
          // side owns it.
          if (s->corner_edges[c] == edge && s->carve_corner_flags[c] != 0) cls = kClassSlot;
        }
      }
    }
  }
  cached.store(cls, std::memory_order_relaxed);
  return cls == kClassSlot;
}

double BevelEdge_dihedral_cos(const Geometry* g, const EdgeTopology* t, uint32_t edge) {
  const uint32_t* ef = nullptr;
  uint32_t n = 0;
  EdgeTopology_edge_faces(t, edge, &ef, &n);
  // Lies outside the range of a cosine, so callers can tell it from a real angle.
  if (n != 2) return 2.0;
  Vec3 nn[2];
  for (int i = 0; i < 2; ++i) {
    Vec3 v = MeshOps_face_normal(g, ef[i]);
    const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
    if (l2 < kZeroNormal) {
      v = Vec3{0, 0, 0};
    } else {
      const float l = std::sqrt(l2);
      v = Vec3{v.x / l, v.y / l, v.z / l};
    }
    nn[i] = v;
  }
  // Only the second normal needs the test: a zero first one makes the sum zero anyway.
  if (nn[1].x == 0.0f && nn[1].y == 0.0f && nn[1].z == 0.0f) return 0.0;
  return static_cast<double>(nn[0].x) * nn[1].x + static_cast<double>(nn[0].y) * nn[1].y +
         static_cast<double>(nn[0].z) * nn[1].z;
}

// The kept list holds fan positions, not edge ids, and needs room for all the fan's edges.
void BevelSlots_select_carve(BevelState* s, BevelVertex* vx, const uint32_t* edges, const uint32_t* faces,
                             const uint32_t* corners, uint32_t ne, uint32_t nf, uint8_t open, uint32_t* kept) {
  const uint32_t v = vx->point;
  uint32_t count = 0;
  for (uint32_t k = 0; k < ne; ++k) {
    if (BevelEdge_is_crease(s, edges[k])) kept[count++] = k;
  }
  const uint32_t base = vx->first_slot;
  uint32_t slots = 0, slot_faces = 0;
  bool sides = false;
  Vec3d side_dir[2]{};
  if (count == 0) {
    kept[0] = 0;
    slots = 1;
    // A lone slot takes the whole ring as its sector; in a strip there is no second slot to end
    // one.
    slot_faces = open ? 0 : 1;
  } else if (!open && count == 1 && ne > 2) {
    Vec3d n{0, 0, 0};
    for (uint32_t i = 0; i < nf; ++i) n = Vec3d_add(n, s->face_normals[faces[i]]);
    n = Vec3d_normalize(n);
    const uint32_t k0 = kept[0];
    const Vec3d d0 = BevelEdge_direction(s, edges[k0], v);
    // Flattened against the mean normal, the kept edge becomes angle zero, and the other edges are
    // measured around that normal.
    const Vec3d d = Vec3d_normalize(Vec3d_sub(d0, Vec3d_scale(n, Vec3d_dot(d0, n))));
    const Vec3d w = Vec3d_cross(n, d);
    uint32_t quarter = kBevelNone, three = kBevelNone;
    double best_q = 0.0, best_t = 0.0;
    for (uint32_t j = 1; j < ne; ++j) {
      const uint32_t k = (k0 + j) % ne;
      const Vec3d e = BevelEdge_direction(s, edges[k], v);
      double ang = std::atan2(Vec3d_dot(e, w), Vec3d_dot(e, d));
      // Moves the angle into 0 to 360 degrees, so that -90 becomes 270 and compares directly with
      // the three-quarter mark.
      if (ang < 0.0) ang += 2.0 * kPi;
      const double dq = std::fabs(ang - kPi / 2.0), dt = std::fabs(ang - 3.0 * kPi / 2.0);
      if (quarter == kBevelNone || dq < best_q) quarter = k, best_q = dq;
      if (three == kBevelNone || dt < best_t) three = k, best_t = dt;
    }
    // Fan order counted from the kept edge.
    const uint32_t oq = (quarter + ne - k0) % ne, ot = (three + ne - k0) % ne;
    if (quarter != kBevelNone && three != kBevelNone && oq < ot) {
      kept[1] = quarter;
      kept[2] = three;
      slots = slot_faces = 3;
      sides = true;
      const Vec3d na = s->face_normals[faces[k0]];
      const Vec3d nb = s->face_normals[faces[(k0 + nf - 1) % nf]];
      // Side slots point square to the kept edge within its two faces, not along the fan edges
      // that bound their sectors.
      side_dir[0] = Vec3d_normalize(Vec3d_cross(na, d0));
      side_dir[1] = Vec3d_normalize(Vec3d_cross(d0, nb));
    } else {
      slots = 1;
      slot_faces = 1;
    }
  } else {
    slots = count;
    slot_faces = open ? count - 1 : count;
  }
  for (uint32_t j = 0; j < slots; ++j) {
    const uint32_t p = base + j;
    const uint32_t k = kept[j];
    s->slot_edge[p] = edges[k];
    s->slot_dir[p] = sides && j > 0 ? side_dir[j - 1] : BevelEdge_direction(s, edges[k], v);
    if (j >= slot_faces) {
      s->slot_face[p] = s->slot_face_last[p] = kBevelNone;
      s->slot_corner[p] = s->slot_corner_last[p] = -1;
      s->slot_normal[p] = Vec3d{0, 0, 0};
      continue;
    }
    // The sector runs from this fan position up to the next slot's.
    // Side slots need not ascend in fan position, so closed fans count modulo nf.
    uint32_t span = 0;
    if (open) {
      span = kept[j + 1] - k;
    } else {
      // From position 5 to 1 in a ring of 6 the span is 2: faces 5 and 0. A lone slot gets 0,
      // which stands for the full ring.
      span = (kept[(j + 1) % slots] + nf - k) % nf;
      if (span == 0) span = nf;
    }
    const uint32_t last = (k + span - 1) % nf;
    s->slot_face[p] = faces[k];
    s->slot_corner[p] = static_cast<int32_t>(corners[k]);
    s->slot_face_last[p] = faces[last];
    s->slot_corner_last[p] = static_cast<int32_t>(corners[last]);
    s->slot_normal[p] = sector_normal(s, faces, k, span, nf);
  }
  vx->ne = slots;
  vx->face_count = slot_faces;
}

}  // namespace brim
