// Which points replace each face corner at a bevelled vertex, and the clamp
// that keeps the two replacements on one face edge from passing each other.
#include <algorithm>
#include <cmath>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr double kSlideSlack = 1e-12;
constexpr double kClampShare = 0.98;
constexpr double kClampSlack = 1.000000001;
constexpr uint32_t kClampPasses = 24;

bool bevelled(const BevelState* s, uint32_t edge) { return s->edge_bevel[edge] != kBevelNone; }

bool aliased(const BevelState* s, uint32_t a, uint32_t b) {
  return s->slot_alias[a] == static_cast<int32_t>(b) || s->slot_alias[b] == static_cast<int32_t>(a);
}

// How far slot r's point slides along d (0 without an offset).
double slide(const BevelState* s, uint32_t r, Vec3d d) {
  return s->slot_offset_kind[r] != kBevelOffsetNone ? Vec3d_dot(s->slot_offset[r], d) : 0.0;
}

// The cosine between an offset and its edge below which the offset runs
// across the edge rather than along it (about 78 degrees).
constexpr double kAheadCos = 0.2;

// The largest scale of offset o at one end of an edge of squared length
// len2, other being the offset at the far end and along the edge vector's
// projection onto o: the new point may go 98 % of the way to the plane
// across o through the far end's new point. 1 when o does not advance on
// it.
double ahead_share(Vec3d o, Vec3d other, double along, double len2) {
  const double closing = Vec3d_length_sq(o) - Vec3d_dot(o, other);
  if (!(along > 0.0) || !(closing > 0.0)) return 1.0;
  // Moving nearly across the edge, the point cannot pass the far end's
  // point along it; only the triangle turning over can stop it there,
  // which the across limits measure.
  if (along * along < kAheadCos * kAheadCos * Vec3d_length_sq(o) * len2) return 1.0;
  return std::fmin(1.0, kClampShare * along / closing);
}

Vec3d position(const BevelState* s, uint32_t p) {
  const VectorArray& v = s->geometry->positions;
  return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
}

// Faces longer than this are measured only along their edges.
constexpr uint32_t kAcrossCorners = 64;
// How far past its ends an edge still counts when a corner reaches it.
constexpr double kAlongSlack = 1e-9;

// The new points of a face must also stay clear of its other edges: an
// offset that leaves along no edge of the face (the meeting point of a
// coplanar run, a slide across a corner) or the offset line of a bevelled
// edge sweeping over the face can carry a corner past the far side of the
// face while every edge keeps its two new points apart. For each edge A B
// of the face and each corner X off it, X' keeps its side of A' B' (the
// replacements at scale s): the doubled area of A' B' X' along the face
// normal is f0 + f1 s + f2 s^2, and X' may close at most the share of its
// height above the edge that the edge measure allows. Corners on the outer
// side of an edge (where the face is not convex) are not measured against
// it.
struct AcrossLimit {
  uint32_t a, b, x;        // the edge's two corners and the corner off it
  Vec3d normal;            // the face's unit normal
  Vec3d pa, e, px;         // A, B - A and X
  Vec3d da, db, dx;        // their moves at scale 1
  bool polygon;            // the face has more than three corners
};

struct AcrossTerms {
  double f0, f1, f2;       // the doubled area as a polynomial in the scale
  double ca, cb, cx;       // f1's share of each corner's move
  Vec3d de;                // the edge's change per unit of scale
};

// The polynomial with A, B and X moved at scales sa, sb and sx.
AcrossTerms across_terms(const AcrossLimit& l, double sa, double sb, double sx) {
  auto turn = [&](Vec3d u, Vec3d v) { return Vec3d_dot(l.normal, Vec3d_cross(u, v)); };
  const Vec3d da = Vec3d_scale(l.da, sa), db = Vec3d_scale(l.db, sb), dx = Vec3d_scale(l.dx, sx);
  const Vec3d r = Vec3d_sub(l.px, l.pa), de = Vec3d_sub(db, da);
  AcrossTerms t;
  t.f0 = turn(l.e, r);
  t.ca = turn(da, Vec3d_sub(l.e, r));
  t.cb = turn(db, r);
  t.cx = turn(l.e, dx);
  t.f1 = t.ca + t.cb + t.cx;
  t.f2 = turn(de, Vec3d_sub(dx, da));
  t.de = de;
  return t;
}

template <typename Offset, typename Visit>
void visit_across(const BevelState* s, uint32_t begin, uint32_t end, Offset&& offset, Visit&& visit) {
  const uint32_t n = end - begin;
  if (n < 3 || n > kAcrossCorners) return;
  bool any = false;
  for (uint32_t k = begin; k < end && !any; ++k) any = s->point_vertex[s->corner_points[k]] != kBevelNone;
  if (!any) return;
  Vec3d normal{0, 0, 0};
  for (uint32_t k = begin; k < end; ++k) {
    const uint32_t k2 = k + 1 < end ? k + 1 : begin;
    normal = Vec3d_add(normal, Vec3d_cross(position(s, s->corner_points[k]), position(s, s->corner_points[k2])));
  }
  const double nl = Vec3d_length(normal);
  if (!(nl > 0.0)) return;
  normal = Vec3d_scale(normal, 1.0 / nl);
  auto moved = [&](uint32_t corner, int32_t side) {
    return s->point_vertex[s->corner_points[corner]] == kBevelNone ? Vec3d{0, 0, 0} : offset(corner, side);
  };
  for (uint32_t j = begin; j < end; ++j) {
    const uint32_t j2 = j + 1 < end ? j + 1 : begin;
    const Vec3d A = position(s, s->corner_points[j]);
    const Vec3d e = Vec3d_sub(position(s, s->corner_points[j2]), A);
    if (!(Vec3d_length_sq(e) > kVec3dZeroLength)) continue;
    // The replacements next to the edge: the end of A's, the start of B's.
    const Vec3d da = moved(j, 1), db = moved(j2, 0);
    for (uint32_t i = begin; i < end; ++i) {
      if (i == j || i == j2) continue;
      const Vec3d X = position(s, s->corner_points[i]);
      const double f0 = Vec3d_dot(normal, Vec3d_cross(e, Vec3d_sub(X, A)));
      if (!(f0 > 0.0) || !(f0 * f0 > kVec3dZeroLength * Vec3d_length_sq(e))) continue;
      const Vec3d d0 = moved(i, 0), d1 = moved(i, 1);
      visit(AcrossLimit{j, j2, i, normal, A, e, X, da, db, d0, n > 3});
      if (!(d0.x == d1.x && d0.y == d1.y && d0.z == d1.z)) visit(AcrossLimit{j, j2, i, normal, A, e, X, da, db, d1, n > 3});
    }
  }
}

// The smallest positive root of f0 + f1 s + f2 s^2, infinity without one.
double first_root(double f0, double f1, double f2) {
  double root = INFINITY;
  if (std::fabs(f2) <= 1e-12 * std::fabs(f1)) {
    if (f1 < 0.0) root = -f0 / f1;
    return root;
  }
  const double disc = f1 * f1 - 4.0 * f2 * f0;
  if (disc < 0.0) return root;
  const double q = -0.5 * (f1 + std::copysign(std::sqrt(disc), f1));
  const double r1 = q / f2, r2 = q != 0.0 ? f0 / q : INFINITY;
  if (r1 > 0.0) root = std::fmin(root, r1);
  if (r2 > 0.0) root = std::fmin(root, r2);
  return root;
}

// Whether X' meets the line A' B' within the edge at scale t of the terms'
// moves. A corner of a face of four or more corners that reaches the line
// beyond the edge only turns a corner of the face reflex; it folds
// nothing. A triangle turns over wherever its corner crosses.
bool reaches_edge(const AcrossLimit& l, double sa, double sb, double sx) {
  if (!l.polygon) return true;
  const Vec3d a = Vec3d_add(l.pa, Vec3d_scale(l.da, sa));
  const Vec3d b = Vec3d_add(Vec3d_add(l.pa, l.e), Vec3d_scale(l.db, sb));
  const Vec3d e = Vec3d_sub(b, a);
  const double t = Vec3d_dot(Vec3d_sub(Vec3d_add(l.px, Vec3d_scale(l.dx, sx)), a), e) / Vec3d_length_sq(e);
  return t >= -kAlongSlack && t <= 1.0 + kAlongSlack;
}

// The largest scale factor up to `upto`, applied on top of sa, sb and sx,
// at which X' keeps the unshared part of its height above A' B' (the
// height, not the area, so that a corner sliding straight at an edge stops
// where the edge measure would stop it).
double across_scale(const AcrossLimit& l, double sa, double sb, double sx, double upto) {
  const AcrossTerms t = across_terms(l, sa, sb, sx);
  if (!(t.f1 < 0.0) && !(t.f2 < 0.0)) return upto;
  const double h0 = t.f0 / Vec3d_length(l.e);
  auto room = [&](double r) {
    const double f = t.f0 + r * (t.f1 + r * t.f2);
    return f / Vec3d_length(Vec3d_add(l.e, Vec3d_scale(t.de, r))) - (1.0 - kClampShare) * h0;
  };
  double hi = std::fmin(upto, first_root(t.f0, t.f1, t.f2));
  if (room(hi) >= 0.0 && !(hi < upto)) return upto;
  double lo = 0.0;
  for (int k = 0; k < 60 && hi - lo > 1e-12 * hi; ++k) {
    const double mid = 0.5 * (lo + hi);
    (room(mid) >= 0.0 ? lo : hi) = mid;
  }
  return reaches_edge(l, lo * sa, lo * sb, lo * sx) ? lo : upto;
}

// The offset from a band's end vertex of entry i of the band's
// cross-section there, as the edge profile will place it (unscaled): its
// ends are the sides' offsets, its corner the vertex.
Vec3d section_offset(const BevelState* s, const BevelVertex* vx, uint32_t record, uint32_t i) {
  int32_t first = -1, last = -1;
  BevelEdge_side_slots(s, vx, record, &first, &last);
  const uint32_t edge = s->bevel_edges[record].edge;
  auto end = [&](int32_t slot) {
    if (slot < 0) return Vec3d{0, 0, 0};
    if (s->slot_profile_kind[slot] != 0 && s->slot_edge[slot] != edge) return s->slot_end_b[slot];
    return s->slot_offset[slot];
  };
  Vec3d out[kBevelMaxSegments + 1];
  BevelProfile_place(s, end(first), Vec3d{0, 0, 0}, end(last), s->bevel_edges[record].flat, out);
  return out[i];
}

// A face away from the only bevelled edge at its vertex takes a run of
// that edge's cross-section instead of the vertex (see the face
// emission): the offset of the run's first (side 0) or last entry.
Vec3d terminal_offset(const BevelState* s, const BevelVertex* vx, uint32_t a, int32_t side) {
  const uint32_t ne = vx->ne;
  if (ne > kBevelTerminalMaxSlots) return Vec3d{0, 0, 0};
  uint32_t bev = 0;
  for (uint32_t j = 0; j < ne; ++j) {
    if (bevelled(s, s->slot_edge[vx->first_slot + j])) {
      bev = j;
      break;
    }
  }
  uint32_t steps[kBevelTerminalMaxSlots];
  BevelTerminal_steps(s, vx, bev, steps);
  const uint32_t s0 = steps[a], s1 = steps[(a + 1) % ne];
  const uint32_t step = side ? std::max(s0, s1) : std::min(s0, s1);
  const uint32_t record = s->edge_bevel[s->slot_edge[vx->first_slot + bev]];
  const bool at_a = s->bevel_edges[record].point_a == vx->point;
  return section_offset(s, vx, record, at_a ? s->segments - step : step);
}

}  // namespace

uint32_t BevelSlot_entries(const BevelState* s, const BevelVertex* vx, uint32_t a, uint32_t* out) {
  const uint32_t base = vx->first_slot, p = base + a, nf = vx->face_count, ne = vx->ne;
  if (s->slot_profile_kind[p] != 0) {
    out[0] = p | kBevelEntryProfile;
    return 1;
  }
  if (s->slot_offset_kind[p] == kBevelOffsetCoplanar) {
    out[0] = p;
    return 1;
  }
  const uint8_t k = s->slot_offset_kind[p];
  uint32_t n = 0;
  const uint32_t next = base + (a + 1) % ne;
  if (nf != 0 && !bevelled(s, s->slot_edge[next]) && (!vx->open || a + 1 < nf)) {
    const uint32_t q = base + (a + 1) % nf;
    const Vec3d d = s->slot_dir[next];
    const double f = k == kBevelOffsetOwn ? Vec3d_dot(s->slot_offset[p], d) : 0.0;
    // A neighbour without an offset at a band's end whose faces share its
    // cross-section gives up the vertex there (see the other side below).
    const bool shares = vx->fill == kBevelFillTerminal && s->slot_offset_kind[q] == kBevelOffsetNone;
    // A neighbour that slides along its far spoke (a band's line continued
    // across a flat face) has no point on this edge.
    const double g = s->slot_offset_kind[q] == kBevelOffsetOwn ? 0.0 : slide(s, q, d);
    if (!shares && g > f + kSlideSlack && !aliased(s, p, q)) out[n++] = q;
  }
  out[n++] = k != kBevelOffsetNone ? p : kBevelEntryVertex;
  if (nf != 0 && !bevelled(s, s->slot_edge[p]) && !(vx->open && a == 0)) {
    const uint32_t r = base + (a + nf - 1) % nf;
    const Vec3d d = s->slot_dir[p];
    const double f = k == kBevelOffsetNext ? Vec3d_dot(s->slot_offset[p], d) : 0.0;
    // The complement of the neighbour's own test across this edge: when the
    // two points differ exactly one of the two faces takes the other's
    // point, or the faces would leave a sliver hole beside the edge. Two
    // slots without offsets both stand for the vertex.
    const bool same = k == kBevelOffsetNone && s->slot_offset_kind[r] == kBevelOffsetNone;
    // At a band's end whose faces share its cross-section, a neighbour that
    // keeps no offset of its own starts its share at this slot's point, not
    // at the vertex: taking the vertex here too (as a slot whose offset
    // leaves the edge perpendicular to the band does) would leave a
    // triangle open between the two faces.
    const bool shares = vx->fill == kBevelFillTerminal && s->slot_offset_kind[r] == kBevelOffsetNone;
    const double g = s->slot_offset_kind[r] == kBevelOffsetNext ? 0.0 : slide(s, r, d);
    if (!same && !shares && !(f > g + kSlideSlack) && !aliased(s, p, r)) out[n++] = r;
  }
  return n;
}

namespace {

// The terminal shares' offsets, taken once for all the clamp's passes (they
// do not change with the scales). Without them (memory ran short) each is
// worked out where it is asked for.
struct TerminalShares {
  uint32_t* first = nullptr;  // per vertex: its first pair, kBevelNone when not a terminal
  Vec3d* offsets = nullptr;   // per face slot of a terminal vertex: side 0, side 1
  TerminalShares() = default;
  TerminalShares(const TerminalShares&) = delete;
  TerminalShares& operator=(const TerminalShares&) = delete;
  ~TerminalShares() {
    Heap_free(first);
    Heap_free(offsets);
  }
};

Vec3d corner_offset(const BevelState* s, const TerminalShares* shares, uint32_t corner, int32_t side) {
  const uint32_t vi = s->point_vertex[s->corner_points[corner]];
  if (vi == kBevelNone) return Vec3d{0, 0, 0};
  const BevelVertex* vx = &s->vertices[vi];
  uint32_t a = kBevelNone;
  for (uint32_t j = 0; j < vx->face_count; ++j) {
    if (s->slot_corner[vx->first_slot + j] == static_cast<int32_t>(corner)) {
      a = j;
      break;
    }
  }
  if (a == kBevelNone) return Vec3d{0, 0, 0};
  if (vx->fill == kBevelFillTerminal && s->slot_offset_kind[vx->first_slot + a] == kBevelOffsetNone) {
    if (shares && shares->first && shares->first[vi] != kBevelNone) {
      return shares->offsets[shares->first[vi] + 2 * a + side];
    }
    return terminal_offset(s, vx, a, side);
  }
  uint32_t entries[3];
  const uint32_t n = BevelSlot_entries(s, vx, a, entries);
  const uint32_t e = side ? entries[n - 1] : entries[0];
  if (e == kBevelEntryVertex) return Vec3d{0, 0, 0};
  if (!(e & kBevelEntryProfile)) return s->slot_offset[e];
  const uint32_t p = e & ~kBevelEntryProfile;
  const bool legs = s->slot_profile_kind[p] == kBevelCornerLegs;
  const double count = legs ? 2.0 * s->segments : s->segments;
  const double t = (side ? s->slot_step_lo[p] : s->slot_step_hi[p]) / count;
  const Vec3d A = s->slot_offset[p], K = s->slot_control[p], B = s->slot_end_b[p];
  if (!legs) return Vec3d_add(A, Vec3d_scale(Vec3d_sub(B, A), t));
  if (t <= 0.5) return Vec3d_add(A, Vec3d_scale(Vec3d_sub(K, A), 2.0 * t));
  return Vec3d_add(K, Vec3d_scale(Vec3d_sub(B, K), 2.0 * t - 1.0));
}

// Fills the shares of every terminal vertex, or leaves them empty.
void take_terminal_shares(const BevelState* s, TerminalShares* t) {
  uint64_t count = 0;
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    const BevelVertex& vx = s->vertices[i];
    if (vx.fill == kBevelFillTerminal) count += 2 * uint64_t{vx.face_count};
  }
  if (count == 0 || count > UINT32_MAX) return;
  t->first = static_cast<uint32_t*>(Heap_alloc(s->vertex_count * sizeof(uint32_t)));
  t->offsets = static_cast<Vec3d*>(Heap_alloc(count * sizeof(Vec3d)));
  if (!t->first || !t->offsets) {
    Heap_free(t->first);
    Heap_free(t->offsets);
    t->first = nullptr;
    t->offsets = nullptr;
    return;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    const BevelVertex& vx = s->vertices[i];
    t->first[i] = kBevelNone;
    if (vx.fill != kBevelFillTerminal) continue;
    t->first[i] = at;
    for (uint32_t a = 0; a < vx.face_count; ++a, at += 2) {
      if (s->slot_offset_kind[vx.first_slot + a] != kBevelOffsetNone) continue;
      t->offsets[at] = terminal_offset(s, &vx, a, 0);
      t->offsets[at + 1] = terminal_offset(s, &vx, a, 1);
    }
  }
}

}  // namespace

Vec3d BevelClamp_corner_offset(const BevelState* s, uint32_t corner, int32_t side) {
  return corner_offset(s, nullptr, corner, side);
}

void Bevel_clamp(BevelState* s) {
  for (uint32_t i = 0; i < s->vertex_count; ++i) s->vertices[i].clamp_scale = 1.0f;
  if (s->clamp == 0) return;
  // The planning makes every vertex of one bevelled edge a terminal first;
  // the clamp measures the points such a vertex's faces take.
  for (uint32_t i = 0; i < s->vertex_count; ++i) {
    BevelVertex& vx = s->vertices[i];
    if (vx.nbev == 1) vx.fill = kBevelFillTerminal;
  }
  TerminalShares shares;
  take_terminal_shares(s, &shares);
  auto offset = [&](uint32_t corner, int32_t side) { return corner_offset(s, &shares, corner, side); };
  const bool per_vertex = s->clamp == 2;
  const uint32_t passes = per_vertex ? kClampPasses : 1;
  double smallest = 1.0;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    bool changed = false;
    for (uint32_t f = 0; f < s->mesh_face_count; ++f) {
      const uint32_t begin = s->face_offsets[f], end = s->face_offsets[f + 1];
      for (uint32_t k = begin; k < end; ++k) {
        const uint32_t k2 = k + 1 < end ? k + 1 : begin;
        const uint32_t pp = s->corner_points[k], qq = s->corner_points[k2];
        const uint32_t vp = s->point_vertex[pp], vq = s->point_vertex[qq];
        if (vp == kBevelNone && vq == kBevelNone) continue;
        const Vec3d pq = Vec3d_sub(position(s, qq), position(s, pp));
        const double len2 = Vec3d_length_sq(pq);
        if (len2 <= kVec3dZeroLength) continue;
        const Vec3d op = offset(k, 1), oq = offset(k2, 0);
        const double g = Vec3d_dot(pq, op);
        const double h = -Vec3d_dot(pq, oq);
        // Across an unbevelled edge of a triangle, each new point must also
        // stay short of the other end's new point along its own offset, not
        // only along the edge: an offset that leaves the edge (the shared
        // point of a coplanar run, a perpendicular one) would otherwise carry
        // the triangle's bevelled side past its far corner and turn the
        // triangle over.
        const bool across = end - begin == 3 && !bevelled(s, s->corner_edges[k]);
        const double fp = across ? ahead_share(op, oq, g, len2) : 1.0, fq = across ? ahead_share(oq, op, h, len2) : 1.0;
        const double limit = kClampShare * len2;
        if (!per_vertex) {
          if (g + h > 0.0) smallest = std::fmin(smallest, limit / (g + h));
          smallest = std::fmin(smallest, std::fmin(fp, fq));
          continue;
        }
        const double o = vp == kBevelNone ? 1.0 : s->vertices[vp].clamp_scale;
        const double t = vq == kBevelNone ? 1.0 : s->vertices[vq].clamp_scale;
        const double u = (h > 0.0 ? t * h : 0.0) + (g > 0.0 ? o * g : 0.0);
        if (limit * kClampSlack < u) {
          const double r = limit / u;
          if (g > 0.0 && vp != kBevelNone) s->vertices[vp].clamp_scale = static_cast<float>(r * o);
          if (h > 0.0 && vq != kBevelNone) s->vertices[vq].clamp_scale = static_cast<float>(r * t);
          changed = true;
        }
        if (vp != kBevelNone && s->vertices[vp].clamp_scale > static_cast<float>(fp)) {
          s->vertices[vp].clamp_scale = static_cast<float>(fp);
          changed = true;
        }
        if (vq != kBevelNone && s->vertices[vq].clamp_scale > static_cast<float>(fq)) {
          s->vertices[vq].clamp_scale = static_cast<float>(fq);
          changed = true;
        }
      }
    }
    for (uint32_t f = 0; f < s->mesh_face_count; ++f) {
      visit_across(s, s->face_offsets[f], s->face_offsets[f + 1], offset, [&](const AcrossLimit& l) {
        if (!per_vertex) {
          smallest = std::fmin(smallest, across_scale(l, 1.0, 1.0, 1.0, smallest));
          return;
        }
        // Per vertex: the factor on top of the scales so far, taken by the
        // corners that move in; the passes repeat until it holds.
        const uint32_t v[3] = {s->point_vertex[s->corner_points[l.a]], s->point_vertex[s->corner_points[l.b]],
                               s->point_vertex[s->corner_points[l.x]]};
        double sc[3];
        for (int k = 0; k < 3; ++k) sc[k] = v[k] == kBevelNone ? 1.0 : s->vertices[v[k]].clamp_scale;
        const double r = across_scale(l, sc[0], sc[1], sc[2], 1.0);
        if (!(r * kClampSlack < 1.0)) return;
        const AcrossTerms t = across_terms(l, sc[0], sc[1], sc[2]);
        const double c[3] = {t.ca, t.cb, t.cx};
        bool shrunk = false;
        for (int k = 0; k < 3; ++k) {
          if (!(c[k] < 0.0) || v[k] == kBevelNone) continue;
          if ((k > 0 && v[k] == v[0] && c[0] < 0.0) || (k > 1 && v[k] == v[1] && c[1] < 0.0)) continue;
          s->vertices[v[k]].clamp_scale = static_cast<float>(r * sc[k]);
          shrunk = true;
        }
        changed = changed || shrunk;
      });
    }
    if (per_vertex && !changed) break;
  }
  if (!per_vertex && smallest < 1.0) {
    for (uint32_t i = 0; i < s->vertex_count; ++i) s->vertices[i].clamp_scale = static_cast<float>(smallest);
  }
}

}  // namespace brim
