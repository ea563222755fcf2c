// The points stage: where each slot's corner moves (its offset from the
// vertex and its kind), the shared point of a coplanar run, the merged
// point of two slides that nearly meet, and the corner profiles of inner
// and outer miters.
#include <cmath>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

constexpr double kWeakSine = 0.02;
constexpr double kOppositeCos = -0.95;
constexpr double kCarveOppositeCos = -0.985;
constexpr double kParallelSine = 1e-6;
// Two edges of a face closer than this (2 degrees) are taken as folded onto
// each other.
constexpr double kFoldedCos = 0.9993908270190958;
constexpr double kCoplanarDot = 0.99999;
// How far a face of a shared-point run may turn from the run's mean plane
// (about 37 degrees): a coarse hole's wall turns that much around a rim
// vertex, where keeping the vertex's own point between two slid ones folds
// the corner patch back over the middle face; a cube's corner (45) stays
// apart.
constexpr double kBentRunDot = 0.8;
// Each side of a run's one sharp spoke lies this close to its mean plane
// (about 26 degrees) to share a point on that spoke.
constexpr double kSplitRunDot = 0.9;
// Faces turned further than this (120 degrees) meet at a fold.
constexpr double kKeptFoldCos = -0.5;
// A spoke this close to a band's edge (about 6 degrees) takes no meeting
// point: the offset line runs nearly along it.
constexpr double kSpokeSine = 0.1;
constexpr double kPinchedFraction = 0.175;
constexpr double kPinchedSlack = 1e-12;
// Two bands' cross-sections at a vertex running this close to one line
// (the cosine between them) leave no room for a fill between them.
constexpr double kAlongOneLineCos = 0.985;
// Slides left apart keep the piece of spoke between them in the face with
// the shorter one; the fill beside that piece may turn from the face by no
// more than this (the cosine between their normals).
constexpr double kHeldPieceCos = 0.9;
constexpr double kArcCross = 1e-4;

Vec3d position(const BevelState* s, uint32_t p) {
  const VectorArray& v = s->geometry->positions;
  return Vec3d{v.x.data[p], v.y.data[p], v.z.data[p]};
}

bool bevelled(const BevelState* s, uint32_t edge) { return s->edge_bevel[edge] != kBevelNone; }

double width_of(const BevelState* s, uint32_t edge) {
  const uint32_t r = s->edge_bevel[edge];
  return r == kBevelNone ? 0.0 : s->bevel_edges[r].width;
}

// A corner's new point goes at most this many of its edges' widths from
// the vertex: slides along nearly straight unbevelled edges and offset
// lines that meet at a sliver's tip would otherwise fling it across the
// mesh.
constexpr double kOffsetReach = 17.0;

Vec3d within_reach(Vec3d off, double w) {
  const double l = Vec3d_length(off), reach = kOffsetReach * w;
  return l > reach && reach > 0.0 ? Vec3d_scale(off, reach / l) : off;
}

// With the clamp off, a slide goes at most this share of its edge's
// length: further on it leaves the surface past the edge's far end. (The
// clamp keeps slides shorter than that on its own.)
constexpr double kSlideShare = 0.98;

// The slide `off` along the unbevelled edge, no longer than the share of it
// when the clamp is off.
Vec3d within_edge(const BevelState* s, uint32_t edge, Vec3d off) {
  if (s->clamp != 0) return off;
  uint32_t a = 0, b = 0;
  EdgeTopology_edge_points(s->topology, edge, &a, &b);
  const double l = Vec3d_length(off), room = kSlideShare * Vec3d_length(Vec3d_sub(position(s, b), position(s, a)));
  return l > room && l > 0.0 ? Vec3d_scale(off, room / l) : off;
}

// The edge's own unit direction, scaled so that its part in the face's
// plane is as long as the in-plane unit direction d_in (the slide then
// moves as far across the bevelled edge as the in-plane one would); d_in
// itself when the edge stands off the plane by more than it lies in it.
Vec3d along_edge(Vec3d d, Vec3d d_in) {
  const Vec3d u = Vec3d_normalize(d);
  const double c = Vec3d_dot(u, d_in);
  return c > 0.5 ? Vec3d_scale(u, 1.0 / c) : d_in;
}

Vec3d in_plane(Vec3d d, Vec3d n) { return Vec3d_normalize(Vec3d_sub(d, Vec3d_scale(n, Vec3d_dot(d, n)))); }

// The slide along unbevelled edge `edge` (direction d, its shadow d_in in
// the face's plane) to where it lies w from the line of the bevelled edge
// (direction bev), sn being the sine between the two shadows. Where the
// edge runs within 60 degrees of the plane, the point goes onto the edge
// itself, w from the bevelled edge's line in space: on a face that is not
// flat, a bevelled edge standing out of the face's mean plane turns its
// shadow towards the other edge's, and the shadows' sine, far smaller than
// the edges' own, would slide the point many widths along the edge and
// twist the band.
Vec3d slide_point(const BevelState* s, uint32_t edge, Vec3d d, Vec3d d_in, Vec3d bev, double w, double sn) {
  const Vec3d u = Vec3d_normalize(d);
  const double across = Vec3d_length(Vec3d_cross(u, Vec3d_normalize(bev)));
  const Vec3d off = Vec3d_dot(u, d_in) > 0.5 && across > kWeakSine ? Vec3d_scale(u, w / across)
                                                                     : Vec3d_scale(along_edge(d, d_in), w / sn);
  return within_edge(s, edge, off);
}

// The point wi from line a and wj from line b, both through the vertex in
// the plane of n (a, b unit in-plane directions); the mean of the two
// perpendicular offsets when the lines are parallel.
Vec3d miter_point(Vec3d a, Vec3d b, Vec3d n, double wi, double wj, double* sine) {
  const Vec3d pa = Vec3d_cross(n, a), pb = Vec3d_cross(b, n);
  const double sn = Vec3d_dot(b, pa);
  *sine = sn;
  // Nearly in line, two different widths meet far out along the lines (as
  // far as their difference over the sine): the point the mean width away
  // from both lines stays beside the vertex, and is the same point when the
  // widths agree.
  const Vec3d sum = Vec3d_add(pa, pb);
  const double l2 = Vec3d_length_sq(sum);
  if (Vec3d_dot(a, b) < kCarveOppositeCos && l2 > 1.0) return Vec3d_scale(sum, (wi + wj) / l2);
  // Nearly folded onto each other (a sliver's tip), the two offset lines
  // meet as far out as the widths over the sine, thousands of widths for a
  // sliver of a remeshed surface: the point goes the mean width out along
  // the lines' common direction instead.
  if (Vec3d_dot(a, b) > kFoldedCos) {
    const Vec3d along = Vec3d_normalize(Vec3d_add(a, b));
    if (Vec3d_length_sq(along) > 0.0) return Vec3d_scale(along, 0.5 * (wi + wj));
  }
  if (std::fabs(sn) > kParallelSine) {
    return Vec3d_add(Vec3d_scale(b, (wj * Vec3d_dot(a, b) + wi) / sn), Vec3d_scale(pb, wj));
  }
  return Vec3d_scale(Vec3d_add(Vec3d_scale(pa, wi), Vec3d_scale(pb, wj)), 0.5);
}

// The mean normal of the faces of slots i + from .. i + to - 1 when each
// lies within the bent-run angle of it, else the zero vector.
Vec3d gentle_normal(const BevelState* s, const BevelVertex* vx, uint32_t i, uint32_t from, uint32_t to,
                    double within = kBentRunDot) {
  const uint32_t ne = vx->ne, base = vx->first_slot;
  Vec3d sum{0, 0, 0};
  for (uint32_t j = from; j < to; ++j) sum = Vec3d_add(sum, s->face_normals[s->slot_face[base + (i + j) % ne]]);
  const Vec3d nn = Vec3d_normalize(sum);
  if (!(Vec3d_length_sq(nn) > 0.0)) return Vec3d{0, 0, 0};
  for (uint32_t j = from; j < to; ++j) {
    if (!(Vec3d_dot(s->face_normals[s->slot_face[base + (i + j) % ne]], nn) >= within)) return Vec3d{0, 0, 0};
  }
  return nn;
}

// The slot before unbevelled spoke k of a closed fan when it and the slot
// after both slide along that spoke and have not merged, else kBevelNone.
uint32_t slides_apart(const BevelState* s, const BevelVertex* vx, uint32_t k) {
  const uint32_t ne = vx->ne, base = vx->first_slot;
  if (vx->open || ne == 2 || vx->face_count != ne || bevelled(s, s->slot_edge[base + k % ne])) return kBevelNone;
  const uint32_t p = base + (k + ne - 1) % ne, q = base + k % ne;
  if (s->slot_offset_kind[p] != kBevelOffsetOwn || s->slot_offset_kind[q] != kBevelOffsetNext) return kBevelNone;
  return s->slot_alias[p] == static_cast<int32_t>(q) ? kBevelNone : p;
}

// Both slides of a pair (slot p and the next) take their midpoint, one
// point on the spoke.
void meet_halfway(BevelState* s, const BevelVertex* vx, uint32_t p) {
  const uint32_t q = vx->first_slot + (p - vx->first_slot + 1) % vx->ne;
  const Vec3d mid = Vec3d_scale(Vec3d_add(s->slot_offset[p], s->slot_offset[q]), 0.5);
  s->slot_offset[p] = s->slot_offset[q] = mid;
  s->slot_alias[p] = static_cast<int32_t>(q);
}

// One side of a two-band vertex, slots `from` to `to` - 1 (fan order): true
// when it gives both bands one point, or will once its two slides along
// its one spoke merge (*pair then names the first of them).
bool one_point_side(const BevelState* s, const BevelVertex* vx, uint32_t from, uint32_t to, uint32_t* pair) {
  const uint32_t ne = vx->ne, base = vx->first_slot, m = (to + ne - from) % ne;
  *pair = m == 2 ? slides_apart(s, vx, from + 1) : kBevelNone;
  if (*pair != kBevelNone) return true;
  const Vec3d o = s->slot_offset[base + from];
  for (uint32_t j = 1; j < m; ++j) {
    const Vec3d w = s->slot_offset[base + (from + j) % ne];
    if (w.x != o.x || w.y != o.y || w.z != o.z) return false;
  }
  return true;
}

// A vertex of two bands whose sides each give them one point, but for a
// pair of slides left apart along one spoke: where the bands' two
// cross-sections then run along nearly one line (a box edge running
// straight on through the vertex, one band on each face beside it), the
// fill between them is a row of slivers that fold. The pairs merge, as
// close ones do, and the cross-sections share both ends.
void merge_along_one_line(BevelState* s, const BevelVertex* vx) {
  const uint32_t ne = vx->ne, base = vx->first_slot;
  if (vx->open || vx->nbev != 2 || vx->face_count != ne) return;
  uint32_t b1 = ne, b2 = ne;
  for (uint32_t k = 0; k < ne; ++k) {
    if (!bevelled(s, s->slot_edge[base + k])) continue;
    (b1 == ne ? b1 : b2) = k;
  }
  uint32_t pair1 = kBevelNone, pair2 = kBevelNone;
  if (b2 == ne || !one_point_side(s, vx, b1, b2, &pair1) || !one_point_side(s, vx, b2, b1, &pair2)) return;
  if (pair1 == kBevelNone && pair2 == kBevelNone) return;
  // Each band's cross-section, from its end on the side after b2 to its
  // end on the side after b1.
  const Vec3d c1 = Vec3d_sub(s->slot_offset[base + b1], s->slot_offset[base + (b1 + ne - 1) % ne]);
  const Vec3d c2 = Vec3d_sub(s->slot_offset[base + (b2 + ne - 1) % ne], s->slot_offset[base + b2]);
  const double l1 = Vec3d_length(c1), l2 = Vec3d_length(c2);
  if (!(l1 > 0.0 && l2 > 0.0) || Vec3d_dot(c1, c2) < kAlongOneLineCos * l1 * l2) return;
  for (const uint32_t p : {pair1, pair2}) {
    if (p != kBevelNone) meet_halfway(s, vx, p);
  }
}

// Two slides apart along an unbevelled spoke: the face with the shorter
// one holds the piece of the spoke between them, and the fill beside that
// piece, near the plane through it and the middle of the vertex's points,
// turns from that face as far as the two faces turn at the spoke. Only
// where it lies nearly in that face's plane (a cube corner with bands of
// different widths) do the slides stay apart; elsewhere the fill folds
// over the face, and they meet halfway.
void merge_folding_pairs(BevelState* s, const BevelVertex* vx) {
  const uint32_t ne = vx->ne, base = vx->first_slot;
  // The faces' way and the middle of the points, taken before any pair
  // merges and only at vertices that have one.
  bool summed = false;
  Vec3d outward{0, 0, 0}, middle{0, 0, 0};
  for (uint32_t k = 0; k < ne; ++k) {
    const uint32_t p = slides_apart(s, vx, k);
    if (p == kBevelNone) continue;
    if (!summed) {
      for (uint32_t j = 0; j < ne; ++j) {
        outward = Vec3d_add(outward, s->slot_normal[base + j]);
        middle = Vec3d_add(middle, s->slot_offset[base + j]);
      }
      middle = Vec3d_scale(middle, 1.0 / ne);
      summed = true;
    }
    const uint32_t q = base + k;
    const Vec3d a = s->slot_offset[p], b = s->slot_offset[q];
    Vec3d fill = Vec3d_cross(Vec3d_sub(b, a), Vec3d_sub(middle, a));
    if (Vec3d_dot(fill, outward) < 0.0) fill = Vec3d_scale(fill, -1.0);
    const Vec3d held = Vec3d_length_sq(a) < Vec3d_length_sq(b) ? s->slot_normal[p] : s->slot_normal[q];
    const double lf = Vec3d_length(fill), lh = Vec3d_length(held);
    if (lf > 0.0 && lh > 0.0 && Vec3d_dot(fill, held) < kHeldPieceCos * lf * lh) meet_halfway(s, vx, p);
  }
}

}  // namespace

void BevelOffsets_slot(BevelState* s, const BevelVertex* vx, uint32_t k) {
  const uint32_t p = vx->first_slot + k;
  const uint32_t q = vx->first_slot + (k + 1) % vx->ne;
  const Vec3d n = s->slot_normal[p];
  const Vec3d a = in_plane(s->slot_dir[p], n), b = in_plane(s->slot_dir[q], n);
  const Vec3d pa = Vec3d_cross(n, a), pb = Vec3d_cross(b, n);
  const double sn = Vec3d_dot(b, pa), c = Vec3d_dot(a, b);
  const bool weak = sn <= kWeakSine, opposite = c < kOppositeCos;
  const bool own = bevelled(s, s->slot_edge[p]), next = bevelled(s, s->slot_edge[q]);
  const double wk = width_of(s, s->slot_edge[p]), wn = width_of(s, s->slot_edge[q]);
  Vec3d off{0, 0, 0};
  uint8_t kind = kBevelOffsetNone;
  // A slide runs along the unbevelled edge itself, not along its shadow in
  // the face's mean plane: on a face that is not flat the two part, and a
  // point slid along the shadow of a rim edge leaves the mesh's outline.
  if (!own && next) {
    kind = kBevelOffsetNext;
    off = weak || (s->carve && opposite) ? Vec3d_scale(pb, wn)
                                         : slide_point(s, s->slot_edge[p], s->slot_dir[p], a, s->slot_dir[q], wn, sn);
  } else if (own && !next) {
    kind = kBevelOffsetOwn;
    off = weak || (s->carve && opposite) ? Vec3d_scale(pa, wk)
                                         : slide_point(s, s->slot_edge[q], s->slot_dir[q], b, s->slot_dir[p], wk, sn);
  } else if (own && next) {
    kind = kBevelOffsetBoth;
    s->slot_reflex[p] = sn < -kParallelSine;
    double unused = 0.0;
    off = miter_point(a, b, n, wk, wn, &unused);
  }
  s->slot_offset_kind[p] = kind;
  s->slot_offset[p] = within_reach(off, std::fmax(wk, wn));
  s->slot_alias[p] = -1;
}

// A band's offset line runs on through the faces beside it that lie in its
// face's plane (a flat face split into triangles, as booleans and scans leave
// them), up to the first spoke where the surface turns: a face there between
// two unbevelled spokes slides its corner along its far spoke to where the
// line meets it, as a band's own face does on the face's far edge. Keeping
// the vertex's point there instead pinches the band to the sharp corner
// across the flat faces, and the corner patch folds back over them.
void BevelOffsets_continue_flat(BevelState* s, const BevelVertex* vx) {
  // Marks the slots this pass gives an offset until it keeps or drops them.
  constexpr int32_t kContinued = -2;
  // A quad split by one diagonal: a longer flat fan would line up its slid
  // points along the band's edge, and the corner patch's rows across them
  // would lie flat.
  constexpr uint32_t kContinuedFaces = 1;
  const uint32_t nf = vx->face_count, ne = vx->ne, base = vx->first_slot;
  // Nearly square inward profiles merge their legs at the corner down to
  // the inner points, and a third side there folds them.
  if (nf < 2 || vx->nbev < 2 || vx->open || s->profile_exponent < kBevelSquareInExponent) return;
  // One unbevelled spoke where the surface turns (a box corner with two of
  // its edges bevelled): both lines end on it. With two, the lines would
  // end on both and the corner patch would have to bridge the band ends
  // across the vertex.
  uint32_t turns = 0;
  for (uint32_t k = 0; k < ne; ++k) {
    const uint32_t p = base + k;
    if (!bevelled(s, s->slot_edge[p]) &&
        Vec3d_dot(s->slot_normal[p], s->slot_normal[base + (k + nf - 1) % nf]) < kCoplanarDot) {
      ++turns;
    }
  }
  if (turns != 1) return;
  for (uint32_t k = 0; k < nf; ++k) {
    const uint32_t p = base + k;
    const uint8_t kind = s->slot_offset_kind[p];
    if (kind != kBevelOffsetOwn && kind != kBevelOffsetNext) continue;
    const bool forward = kind == kBevelOffsetOwn;
    // The band's edge: the slot's own spoke going forward, its next one back.
    const uint32_t band = forward ? p : base + (k + 1) % ne;
    // A band across a flat face (an edge between coplanar faces) has no
    // turn of its own to carry on.
    if (!bevelled(s, s->slot_edge[band]) || s->bevel_edges[s->edge_bevel[s->slot_edge[band]]].flat) continue;
    const double w = width_of(s, s->slot_edge[band]);
    const Vec3d n0 = s->slot_normal[p];
    auto slot_at = [&](uint32_t step) { return base + (forward ? (k + step) % nf : (k + nf - step) % nf); };
    // Where the band's line meets slot q's far spoke (its next one going
    // forward, its own one back); false where it runs nearly along it.
    auto meet = [&](uint32_t q, Vec3d* off) {
      const Vec3d n = s->slot_normal[q];
      const uint32_t spoke = forward ? base + (q - base + 1) % ne : q;
      const Vec3d a = in_plane(s->slot_dir[band], n), b = in_plane(s->slot_dir[spoke], n);
      const double sn = forward ? Vec3d_dot(b, Vec3d_cross(n, a)) : Vec3d_dot(a, Vec3d_cross(n, b));
      if (!(sn > kSpokeSine)) return false;
      *off = within_reach(within_edge(s, s->slot_edge[spoke], Vec3d_scale(along_edge(s->slot_dir[spoke], b), w / sn)), w);
      return true;
    };
    // The line goes on only as far as it reaches: a run that stops short
    // of a turn (the line misses a spoke, or it would cross more faces than
    // the limit) would leave the vertex's point between the slid ones, and
    // the run stays as it was.
    uint32_t count = 0;
    bool reached = false;
    Vec3d offs[kContinuedFaces];
    for (uint32_t step = 1; step < nf; ++step) {
      const uint32_t q = slot_at(step);
      if (s->slot_offset_kind[q] != kBevelOffsetNone || Vec3d_dot(s->slot_normal[q], n0) < kCoplanarDot) {
        reached = count > 0;
        break;
      }
      if (count == kContinuedFaces || !meet(q, &offs[count])) break;
      ++count;
    }
    if (!reached) continue;
    for (uint32_t step = 1; step <= count; ++step) {
      const uint32_t q = slot_at(step);
      s->slot_offset_kind[q] = kind;
      s->slot_offset[q] = offs[step - 1];
      s->slot_alias[q] = kContinued;
    }
  }
  // Only where the vertex's point goes from every face: a face that keeps
  // it beside continued ones closes its corner round the point between
  // slides that do not run along its own spokes.
  bool keeps = false;
  for (uint32_t k = 0; k < nf && !keeps; ++k) keeps = s->slot_offset_kind[base + k] == kBevelOffsetNone;
  for (uint32_t k = 0; k < nf; ++k) {
    const uint32_t q = base + k;
    if (s->slot_alias[q] != kContinued) continue;
    s->slot_alias[q] = -1;
    if (keeps) {
      s->slot_offset_kind[q] = kBevelOffsetNone;
      s->slot_offset[q] = Vec3d{0, 0, 0};
    }
  }
}

void BevelOffsets_merge_coplanar(BevelState* s, const BevelVertex* vx) {
  if (vx->open || vx->nbev < 2) return;
  const uint32_t ne = vx->ne, base = vx->first_slot;
  const Vec3d v = position(s, vx->point);
  for (uint32_t i = 0; i < ne; ++i) {
    const uint32_t ei = s->slot_edge[base + i];
    if (!bevelled(s, ei)) continue;
    uint32_t m = 0;
    for (uint32_t step = 1; step <= ne; ++step) {
      if (bevelled(s, s->slot_edge[base + (i + step) % ne])) {
        m = step;
        break;
      }
    }
    if (m < 2) continue;
    Vec3d nn = s->face_normals[s->slot_face[base + i]];
    uint32_t spoke = 0;
    bool flat = true;
    for (uint32_t j = 1; j < m && flat; ++j) {
      flat = Vec3d_dot(s->face_normals[s->slot_face[base + (i + j) % ne]], nn) >= kCoplanarDot;
    }
    if (!flat) {
      // Faces between the two bevelled edges of which some touches neither
      // would keep the vertex's own point between two slid ones: the bands
      // would pinch to the sharp corner there. Two faces slide their points
      // apart along the spoke between them when the edges turn, and the
      // corner patch between those points and the other side stands across
      // the bands. A gently bent run shares one point instead, met in the
      // plane of its mean normal.
      nn = gentle_normal(s, vx, i, 0, m);
      if (Vec3d_length_sq(nn) == 0.0) {
        // A run that turns sharply at one spoke only (an unbevelled crease
        // the chain turns off) may share a point on that spoke, where the
        // offset lines meet it: each side of it is gently bent, and the
        // vertex's own point kept between the slid ones would stand up out
        // of the corner patch. A fold of the input (a thin rim) keeps its
        // end where it is.
        double sharpest = 2.0;
        for (uint32_t j = 1; j < m && m > 2; ++j) {
          if (Vec3d_length_sq(gentle_normal(s, vx, i, 0, j, kSplitRunDot)) == 0.0 ||
              Vec3d_length_sq(gentle_normal(s, vx, i, j, m, kSplitRunDot)) == 0.0) {
            continue;
          }
          const double turn = Vec3d_dot(s->face_normals[s->slot_face[base + (i + j - 1) % ne]],
                                        s->face_normals[s->slot_face[base + (i + j) % ne]]);
          if (turn < sharpest) sharpest = turn, spoke = j;
        }
        if (spoke == 0 || !(sharpest >= kKeptFoldCos)) continue;
      }
    }
    const uint32_t ej = s->slot_edge[base + (i + m) % ne];
    uint32_t ia = 0, ib = 0, ja = 0, jb = 0;
    EdgeTopology_edge_points(s->topology, ei, &ia, &ib);
    EdgeTopology_edge_points(s->topology, ej, &ja, &jb);
    const Vec3d to_i = Vec3d_sub(position(s, ia == vx->point ? ib : ia), v);
    const Vec3d to_j = Vec3d_sub(position(s, ja == vx->point ? jb : ja), v);
    double sn = 0.0;
    const double wi = width_of(s, ei), wj = width_of(s, ej);
    Vec3d off{0, 0, 0};
    if (spoke != 0) {
      // Both bands' lines must meet the spoke ahead of the vertex, seen in
      // the faces beside them: where a side turns past a band's line (a
      // reflex corner of the run) the line meets it behind the vertex, and
      // one running nearly along it meets it far out. The point goes to the
      // nearer meeting; the other band's side closes in to it rather than
      // stretching past its line. On an edge, it is no miter's corner.
      const Vec3d d = Vec3d_normalize(s->slot_dir[base + (i + spoke) % ne]);
      const uint32_t fi = base + i, fl = base + (i + m - 1) % ne;
      const Vec3d ni = s->slot_normal[fi], nl = s->slot_normal[fl];
      const double ci = Vec3d_dot(in_plane(d, ni), Vec3d_cross(ni, in_plane(s->slot_dir[fi], ni)));
      const double cl = Vec3d_dot(in_plane(d, nl), Vec3d_cross(in_plane(s->slot_dir[base + (i + m) % ne], nl), nl));
      if (!(ci > kSpokeSine) || !(cl > kSpokeSine)) continue;
      off = Vec3d_scale(d, std::fmin(wi / ci, wj / cl));
    } else {
      off = miter_point(in_plane(to_i, nn), in_plane(to_j, nn), nn, wi, wj, &sn);
    }
    if (!flat && m == 2) {
      // One spoke between the bands: their offset lines meet on it, in the
      // faces on either side.
      const Vec3d d = Vec3d_normalize(s->slot_dir[base + (i + 1) % ne]);
      const Vec3d ua = Vec3d_normalize(to_i), ub = Vec3d_normalize(to_j);
      const double sa = Vec3d_length(Vec3d_cross(d, ua)), sb = Vec3d_length(Vec3d_cross(d, ub));
      if (sa > kSpokeSine && sb > kSpokeSine) off = Vec3d_scale(d, 0.5 * (wi / sa + wj / sb));
    } else if (!flat && spoke == 0) {
      // The point in the run's mean plane stands off a curved surface,
      // outside it where the surface bulges out: it goes into the plane of
      // the run's face whose corner it lies in.
      for (uint32_t j = 0; j < m; ++j) {
        const uint32_t f = base + (i + j) % ne;
        const Vec3d nf = s->slot_normal[f];
        const Vec3d o = Vec3d_sub(off, Vec3d_scale(nf, Vec3d_dot(off, nf)));
        if (Vec3d_dot(Vec3d_cross(s->slot_dir[f], o), nf) >= 0.0 &&
            Vec3d_dot(Vec3d_cross(o, s->slot_dir[base + (i + j + 1) % ne]), nf) >= 0.0) {
          off = o;
          break;
        }
      }
    }
    off = within_reach(off, std::fmax(wi, wj));
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t p = base + (i + j) % ne;
      s->slot_offset_kind[p] = kBevelOffsetCoplanar;
      s->slot_offset[p] = off;
      s->slot_reflex[p] = sn < -kParallelSine;
      s->slot_alias[p] = j == 0 ? -1 : static_cast<int32_t>(base + i);
    }
  }
}

void BevelOffsets_merge_pinched(BevelState* s, const BevelVertex* vx) {
  const uint32_t ne = vx->ne, nf = vx->face_count, base = vx->first_slot;
  if (nf == 0) return;
  for (uint32_t k = 0; k < ne; ++k) {
    if (bevelled(s, s->slot_edge[base + k])) continue;
    if (vx->open ? (k == 0 || k + 1 >= ne) : ne == 2) continue;
    const uint32_t p = base + (k + nf - 1) % nf, q = base + k;
    if (s->slot_offset_kind[p] != kBevelOffsetOwn || s->slot_offset_kind[q] != kBevelOffsetNext) continue;
    const Vec3d d = s->slot_dir[q];
    const double gap = std::fabs(Vec3d_dot(s->slot_offset[p], d) - Vec3d_dot(s->slot_offset[q], d));
    const double wn = width_of(s, s->slot_edge[base + (k + 1) % ne]);
    const double wp = width_of(s, s->slot_edge[p]);
    if (gap > (wn + wp) * kPinchedFraction + kPinchedSlack) continue;
    meet_halfway(s, vx, p);
  }
  merge_along_one_line(s, vx);
  merge_folding_pairs(s, vx);
}

void BevelOffsets_miter_arcs(BevelState* s, const BevelVertex* vx) {
  if (vx->open || vx->nbev < 2) return;
  const uint32_t ne = vx->ne, base = vx->first_slot, n = s->segments;
  if (s->inner_arc == 1 && s->spread > 0.0) {
    for (uint32_t k = 0; k < ne; ++k) {
      const uint32_t p = base + k, q = base + (k + 1) % ne;
      if (s->slot_offset_kind[p] != kBevelOffsetBoth || s->slot_reflex[p]) continue;
      const uint32_t rk = s->edge_bevel[s->slot_edge[p]], rn = s->edge_bevel[s->slot_edge[q]];
      if (s->bevel_edges[rk].flat || s->bevel_edges[rn].flat) continue;
      if (Vec3d_length_sq(Vec3d_cross(s->slot_dir[p], s->slot_dir[q])) < kArcCross) continue;
      const Vec3d miter = s->slot_offset[p];
      s->slot_profile_kind[p] = kBevelCornerArc;
      s->slot_step_lo[p] = 0;
      s->slot_step_hi[p] = n;
      s->slot_control[p] = miter;
      s->slot_end_b[p] = Vec3d_add(miter, Vec3d_scale(s->slot_dir[q], s->bevel_edges[rn].width * s->spread));
      s->slot_offset[p] = Vec3d_add(miter, Vec3d_scale(s->slot_dir[p], s->bevel_edges[rk].width * s->spread));
    }
  }
  if ((s->outer != 1 && s->outer != 2) || vx->nbev <= 2 || ne == 0) return;
  const uint32_t steps = s->outer == 1 ? 2 * n : n;
  for (uint32_t k = 0; k < ne; ++k) {
    const uint32_t p = base + k;
    if (!s->slot_reflex[p] || s->slot_profile_kind[p] != 0) continue;
    uint32_t m = 0;
    if (s->slot_offset_kind[p] == kBevelOffsetBoth) {
      m = 1;
    } else if (s->slot_offset_kind[p] == kBevelOffsetCoplanar && s->slot_alias[p] == -1) {
      m = 1;
      while (m < ne && s->slot_alias[base + (k + m) % ne] == static_cast<int32_t>(p)) ++m;
    } else {
      continue;
    }
    const uint32_t far = base + (k + m) % ne, prev = base + (k + ne - 1) % ne;
    const Vec3d mp = s->slot_offset[p];
    const Vec3d e = s->slot_profile_kind[prev] != 0 ? s->slot_end_b[prev] : s->slot_offset[prev];
    const Vec3d f = s->slot_offset[far];
    const Vec3d dk = s->slot_dir[p], df = s->slot_dir[far];
    const double la = Vec3d_dot(Vec3d_sub(e, mp), dk), lb = Vec3d_dot(Vec3d_sub(f, mp), df);
    if (!(la > 0.0) || !(lb > 0.0)) continue;
    const Vec3d p1 = Vec3d_add(mp, Vec3d_scale(dk, la)), p2 = Vec3d_add(mp, Vec3d_scale(df, lb));
    for (uint32_t j = 0; j < m; ++j) {
      const uint32_t r = base + (k + j) % ne;
      s->slot_profile_kind[r] = s->outer == 1 ? kBevelCornerLegs : kBevelCornerArc;
      s->slot_control[r] = mp;
      s->slot_offset[r] = p1;
      s->slot_end_b[r] = p2;
      s->slot_step_lo[r] = static_cast<uint32_t>(std::floor(double(j) * steps / m + 0.5));
      s->slot_step_hi[r] = static_cast<uint32_t>(std::floor(double(j + 1) * steps / m + 0.5));
    }
  }
}

void BevelOffsets_vertex(BevelState* s, uint64_t lo, uint64_t hi) {
  for (uint64_t i = lo; i < hi; ++i) {
    const BevelVertex* vx = &s->vertices[i];
    for (uint32_t k = 0; k < vx->face_count; ++k) BevelOffsets_slot(s, vx, k);
    if (!s->carve) BevelOffsets_continue_flat(s, vx);
    if (!s->carve) BevelOffsets_merge_coplanar(s, vx);
    BevelOffsets_merge_pinched(s, vx);
    BevelOffsets_miter_arcs(s, vx);
  }
}

}  // namespace brim
