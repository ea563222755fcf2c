// The border stage's regions step: the kept pieces with an edge on the
// carve line (border pieces), joined across smooth, seamless edges that
// touch the carve line into regions; each region's boundary loops and the
// shape class that tells the zip how to rebuild it.
#include "meshops/bevel/carve1/carve1_border_regions.h"

#include <cmath>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_attributes.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// The order of the points matters: (2, 5) and (5, 2) give different keys. A directed edge's twin
// is therefore found by looking up the swapped pair.
uint64_t pair_key(uint32_t a, uint32_t b) { return (uint64_t{a} << 32) | b; }

const CarveCorner& piece_corner(const CarveState* c, uint32_t piece, uint32_t j) {
  // Callers step at most one past the end: the remainder's division only for larger j.
  const uint32_t n = c->piece_corner_count[piece];
  // With n = 4, j = 3 stays 3, j = 4 becomes 0 by subtraction, and j = 9 takes the remainder and
  // becomes 1.
  const uint32_t k = j < n ? j : (j - n < n ? j - n : j % n);
  return c->piece_corners[c->piece_first_corner[piece] + k];
}

// Union-find with path halving; unite makes the smaller root the parent.
uint32_t find_root(uint32_t* parent, uint32_t x) {
  while (parent[x] != x) {
    // Halving writes to the parent array, so even a plain lookup changes it; the roots stay the
    // same.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}
void unite(uint32_t* parent, uint32_t a, uint32_t b) {
  a = find_root(parent, a);
  b = find_root(parent, b);
  if (a == b) return;
  // With the smaller root on top, a set's root is its lowest member, whatever order the unions
  // came in.
  if (a < b) parent[b] = a;
  else parent[a] = b;
}

template <typename T>
T* alloc(uint64_t n, bool zero = false) {
  // A request for zero elements still takes one, so callers can read a null result as a failed
  // allocation even when a count is zero.
  return static_cast<T*>(zero ? Heap_calloc_array(n ? n : 1, sizeof(T)) : Heap_alloc_array(n ? n : 1, sizeof(T)));
}

}  // namespace

// Edges are directed, from one stop to the next along a segment. The flag test answers for points
// off the line without a table probe, and points beyond the flag array count as off the line. On a
// hit *stop gets the index of the stop at the edge's end.
int32_t CarveBorder_is_c_edge(const CarveBorder* b, uint32_t from, uint32_t to, uint64_t* stop) {
  if (from >= b->point_flag_count || to >= b->point_flag_count) return 0;
  if (!(b->point_flags[from] & 1) || !(b->point_flags[to] & 1)) return 0;
  return CarveBorder_table_find(&b->c_edge, pair_key(from, to), stop);
}

// An edge bounds its region when it lies on the carve line, has no reversed half-edge among the
// border pieces, or has its twin in another region. The twin outputs are written only when the
// result is 0. The piece must be a border piece, and the regions must already be numbered.
int32_t CarveBorder_is_boundary(const CarveState* c, const CarveBorder* b, uint32_t piece, uint32_t corner,
                                uint32_t* twin_piece, uint32_t* twin_corner) {
  const uint32_t x = piece_corner(c, piece, corner).point, y = piece_corner(c, piece, corner + 1).point;
  if (CarveBorder_is_c_edge(b, x, y, nullptr)) return 1;
  uint64_t v = 0;
  if (!CarveBorder_table_find(&b->half_edge, pair_key(y, x), &v)) return 1;
  const uint32_t q = static_cast<uint32_t>(v >> 32);
  if (b->border_region[b->piece_border[q]] != b->border_region[b->piece_border[piece]]) return 1;
  if (twin_piece) *twin_piece = q;
  if (twin_corner) *twin_corner = static_cast<uint32_t>(v);
  return 0;
}

// Turns around the end point of the given edge. It starts at the piece's next edge, and while that
// edge is interior it crosses to the twin and takes the edge after it, which starts at the same
// point again. The first boundary edge met continues the loop.
int32_t CarveBorder_next_boundary(const CarveState* c, const CarveBorder* b, uint32_t* piece, uint32_t* corner) {
  uint32_t p = *piece;
  uint32_t k = (*corner + 1) % c->piece_corner_count[p];
  for (uint32_t moves = 0;; ++moves) {
    uint32_t q = 0, j = 0;
    if (CarveBorder_is_boundary(c, b, p, k, &q, &j)) break;
    // The cap ends a turn that never meets a boundary edge. On failure *piece and *corner keep
    // their old values.
    if (moves >= 4095) return 0;
    p = q;
    k = (j + 1) % c->piece_corner_count[q];
  }
  *piece = p;
  *corner = k;
  return 1;
}

// An edge is smooth when it has exactly two faces, carries no bevel, has normals no further apart
// than the crease angle, and has no carve flag on its corner in either face.
int32_t CarveBorder_edge_is_smooth(const BevelState* s, uint32_t edge) {
  const uint32_t* faces = nullptr;
  uint32_t n = 0;
  EdgeTopology_edge_faces(s->topology, edge, &faces, &n);
  if (n != 2 || s->edge_bevel[edge] != kBevelNone) return 0;
  // A smaller cosine means a wider angle, so a dot product below the crease cosine is a crease.
  if (Vec3d_dot(s->face_normals[faces[0]], s->face_normals[faces[1]]) < s->crease_cos) return 0;
  if (s->carve_corner_flags) {
    for (uint32_t i = 0; i < 2; ++i) {
      for (uint32_t k = s->face_offsets[faces[i]]; k < s->face_offsets[faces[i] + 1]; ++k) {
        if (s->corner_edges[k] == edge && s->carve_corner_flags[k] != 0) return 0;
      }
    }
  }
  return 1;
}

// Finds the input edge that a piece edge lies on, even if it covers only part of it. Returns -1
// when no edge of the face holds both points, as for an edge running through the face's inside.
int32_t CarveBorder_face_edge(const BevelState* s, const CarveState* c, uint32_t face, uint32_t x, uint32_t y) {
  auto on_edge = [&](uint32_t p, uint32_t e, uint32_t a, uint32_t bb) {
    if (p == a || p == bb) return true;
    // Points numbered from mesh_point_count upward are new ones, with their location stored at the
    // number less that count. An input point can match only as an end of the edge.
    if (p < s->mesh_point_count || !c->point_locations) return false;
    const CarveLocation& l = c->point_locations[p - s->mesh_point_count];
    return l.kind == kCarveOnEdge && l.index == e;
  };
  for (uint32_t k = s->face_offsets[face]; k < s->face_offsets[face + 1]; ++k) {
    const uint32_t e = s->corner_edges[k];
    uint32_t a = 0, bb = 0;
    EdgeTopology_edge_points(s->topology, e, &a, &bb);
    if (on_edge(x, e, a, bb) && on_edge(y, e, a, bb)) return static_cast<int32_t>(e);
  }
  return -1;
}

// Takes the most direct source: the stored value for an input corner (kind 0), a blend of two
// stored values for a point along an edge (kind 1), and otherwise an evaluation within the face at
// the point's resolved position.
Vec3 CarveCorner_channel_value(const BevelState* s, const CarveCorner* x, int32_t channel) {
  const CarveState* c = s->carve_state;
  const VectorArray* values = s->channel_source[channel];
  auto moved = [&](uint32_t p) {
    // Input points with a moved index do not use their stored corner values; corners that rest on
    // them go to the evaluation at the end.
    return c && c->point_moved_index && p < s->mesh_point_count && c->point_moved_index[p] != kBevelNone;
  };
  if (x->kind == 0 && !moved(s->corner_points[x->corner])) return VectorArray_get(values, x->corner);
  if (x->kind == 1) {
    const uint32_t lo = s->face_offsets[x->face], hi = s->face_offsets[x->face + 1];
    // The edge after the face's last corner leads back to its first: with corners 8 to 11, corner
    // 11 pairs with 8.
    const uint32_t next = x->corner + 1 < hi ? x->corner + 1 : lo;
    if (!moved(s->corner_points[x->corner]) && !moved(s->corner_points[next])) {
      const Vec3 a = VectorArray_get(values, x->corner);
      Vec3 b = VectorArray_get(values, next);
      if (s->channel_periodic[channel] == 1) {
        // Periodic coordinates take the short way round.
        float* bc[2] = {&b.x, &b.y};
        const float ac[2] = {a.x, a.y};
        // Only x and y wrap. With a = 0.9 and b = 0.1, b becomes 1.1, so t = 0.5 gives 1.0 and not
        // 0.5. The result is not brought back into the 0 to 1 range.
        for (int i = 0; i < 2; ++i) {
          if (*bc[i] - ac[i] > 0.5f) *bc[i] -= 1.0f;
          else if (ac[i] - *bc[i] > 0.5f) *bc[i] += 1.0f;
        }
      }
      const float t = x->t;
      return Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
    }
  }
  return Carve_corner_attribute_at(s, values, x->face, s->face_offsets[x->face],
                                   Bevel_point_position(s, Bevel_resolve(s, x->point)));
}

// Decides whether two pieces may join across a shared edge, which is corner a of p and corner bq
// of q. The faces must not differ by more than the crease angle, an input edge between them must
// be smooth, and every channel must agree at both ends.
int32_t CarveBorder_pieces_compatible(const BevelState* s, const CarveState* c, uint32_t p, uint32_t a, uint32_t q,
                                      uint32_t bq) {
  const uint32_t fp = c->piece_face[p], fq = c->piece_face[q];
  if (Vec3d_dot(s->face_normals[fp], s->face_normals[fq]) < s->crease_cos) return 0;
  // Two pieces of one input face are parted by a cut and not by an input edge, so the smoothness
  // test applies only across faces. If no input edge holds the shared edge, the pieces stay apart.
  if (fp != fq) {
    const int32_t e = CarveBorder_face_edge(s, c, fp, piece_corner(c, p, a).point, piece_corner(c, p, a + 1).point);
    if (e < 0 || !CarveBorder_edge_is_smooth(s, static_cast<uint32_t>(e))) return 0;
  }
  for (int32_t ch = 0; ch < s->channel_count; ++ch) {
    // The twins run in opposite directions, so the start of p's edge meets the end of q's, and the
    // other way round.
    const CarveCorner* pairs[2][2] = {{&piece_corner(c, q, bq + 1), &piece_corner(c, p, a)},
                                      {&piece_corner(c, q, bq), &piece_corner(c, p, a + 1)}};
    for (const auto& pr : pairs) {
      const Vec3 vq = CarveCorner_channel_value(s, pr[0], ch), vp = CarveCorner_channel_value(s, pr[1], ch);
      const float cq[3] = {vq.x, vq.y, vq.z}, cp[3] = {vp.x, vp.y, vp.z};
      for (int i = 0; i < 3; ++i) {
        // The tolerance grows with the value: 1e-5 near 0 and 4e-5 at 3. One component beyond it
        // makes the edge a seam.
        if (std::fabs(double(cq[i]) - cp[i]) > (std::fabs(double(cp[i])) + 1) * 1e-5) return 0;
      }
    }
  }
  return 1;
}

namespace {

// The step's own blocks, freed on every exit. The groups' blocks go as soon
// as the region lists are taken; parent stays as their write positions.
struct RegionScratch {
  // Union-find over the segments; segments under the same root belong to one carve line.
  uint32_t* seg_parent;
  uint8_t* mixed;    // per border piece: it touches two carve lines
  uint32_t* parent;  // per border piece
  // End point to the first segment found ending there.
  CarveBorderTable ends;
  uint8_t* broken;   // per region: a loop could not be closed
  uint8_t* visited;  // per piece corner
  // Per piece corner of a kept piece: the stop of its C edge, or none. The
  // table probes miss the cache, and the step asks about each edge often.
  uint32_t* c_stop;
  // Per corner of a border piece: the value of its reversed half-edge, or
  // all ones when it is a C edge or has no twin.
  uint64_t* twin;
  // Runs on every return from CarveBorder_regions. It relies on the scratch starting zeroed and on
  // blocks freed early having their pointers cleared.
  ~RegionScratch() {
    Heap_free(broken);
    Heap_free(visited);
    Heap_free(c_stop);
    Heap_free(twin);
    Heap_free(seg_parent);
    Heap_free(mixed);
    Heap_free(parent);
    CarveBorderTable_free(&ends);
  }
};

// Point flags and per-stop tables of the carve line, and its C edges.
int32_t mark_carve_line(CarveState* c, CarveBorder* b, uint32_t points) {
  const uint32_t stops = c->stop_count;
  b->stop_segment = alloc<uint32_t>(stops);
  b->stop_kind = alloc<uint8_t>(stops, true);
  b->stop_used = alloc<uint8_t>(stops, true);
  b->stop_region = alloc<uint32_t>(stops);
  b->point_flags = alloc<uint8_t>(points, true);
  if (!b->stop_segment || !b->stop_kind || !b->stop_used || !b->stop_region || !b->point_flags) return 0;
  // CarveBorder_is_c_edge checks points against this count, so it is set only once the flags
  // exist.
  b->point_flag_count = points;
  // Each stop adds at most one edge, the one that ends at it, so the stop count bounds the number
  // of entries.
  if (!CarveBorder_table_init(&b->c_edge, stops)) return 0;
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& g = c->segments[i];
    for (uint32_t k = g.first_stop; k < g.first_stop + g.stop_count; ++k) {
      b->stop_segment[k] = i;
      b->stop_region[k] = kBevelNone;
      // Asks early for the slot that the loop will fill eight stops later; it has no effect on the
      // result.
      if (k + 8 < g.first_stop + g.stop_count) {
        CarveBorder_table_prefetch(&b->c_edge, pair_key(c->stops[k + 7].point, c->stops[k + 8].point));
      }
      const uint32_t p = c->stops[k].point;
      if (p < points) {
        // Bit 1 marks a point on the carve line, bit 2 one met at more than one stop, and bit 4
        // one on a segment with a span. A closed segment that repeats its first point at the end
        // sets bit 2 on it.
        b->point_flags[p] |= (b->point_flags[p] & 1) ? 2 : 1;
        if (g.span != kBevelNone) b->point_flags[p] |= 4;
      }
      // Neighbouring stops on the same point make no edge. The stored value is the index of the
      // later stop, from which stop_segment gives the segment. The same directed edge met again
      // fails the step, as one key can name only one stop.
      if (k > g.first_stop && p != c->stops[k - 1].point &&
          !CarveBorder_table_insert(&b->c_edge, pair_key(c->stops[k - 1].point, p), k)) {
        c->message = "border: C edge used twice";
        return 0;
      }
    }
  }
  return 1;
}

// The kept pieces with an edge on the carve line; *corners gets their corner
// total. Every corner of a kept piece gets its C-edge stop in w->c_stop.
int32_t find_border_pieces(const CarveState* c, CarveBorder* b, RegionScratch* w, uint64_t* corners) {
  b->piece_border = alloc<uint32_t>(c->piece_count);
  b->border_pieces = alloc<uint32_t>(c->piece_count);
  w->c_stop = alloc<uint32_t>(c->piece_corner_total);
  if (!b->piece_border || !b->border_pieces || !w->c_stop) return 0;
  for (uint32_t piece = 0; piece < c->piece_count; ++piece) {
    b->piece_border[piece] = kBevelNone;
    // Pieces with another label are skipped, so their c_stop entries stay unset and must not be
    // read.
    if (c->piece_label[piece] != 1) continue;
    const uint32_t n = c->piece_corner_count[piece];
    uint32_t* stop = w->c_stop + c->piece_first_corner[piece];
    bool on_line = false;
    for (uint32_t j = 0; j < n; ++j) {
      uint64_t k = 0;
      const bool on =
          CarveBorder_is_c_edge(b, piece_corner(c, piece, j).point, piece_corner(c, piece, j + 1).point, &k);
      stop[j] = on ? static_cast<uint32_t>(k) : kBevelNone;
      on_line = on_line || on;
    }
    if (!on_line) continue;
    // The two arrays are inverses: piece_border gives a piece's border number, and border_pieces
    // leads back. Border numbers follow ascending piece order, which later steps keep.
    b->piece_border[piece] = b->border_piece_count;
    b->border_pieces[b->border_piece_count++] = piece;
    *corners += n;
  }
  return 1;
}

// Segment groups: segments meeting at an end point are one carve line; a
// border piece on two of them is mixed. Also takes the piece union's block.
int32_t group_segments(const CarveState* c, const CarveBorder* b, RegionScratch* w) {
  const uint32_t nb = b->border_piece_count;
  w->seg_parent = alloc<uint32_t>(c->segment_count);
  w->mixed = alloc<uint8_t>(nb, true);
  w->parent = alloc<uint32_t>(nb);
  if (!w->seg_parent || !w->mixed || !w->parent) return 0;
  // Each segment enters at most its two end points.
  if (!CarveBorder_table_init(&w->ends, 2 * c->segment_count)) return 0;
  uint32_t* seg_parent = w->seg_parent;
  for (uint32_t i = 0; i < c->segment_count; ++i) seg_parent[i] = i;
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& g = c->segments[i];
    if (g.stop_count == 0) continue;
    // A segment with a single stop visits the same point twice; the second visit finds the segment
    // itself and changes nothing.
    for (const uint32_t k : {g.first_stop, g.first_stop + g.stop_count - 1}) {
      uint64_t other = 0;
      if (CarveBorder_table_find(&w->ends, c->stops[k].point, &other)) {
        unite(seg_parent, i, static_cast<uint32_t>(other));
      } else {
        // The first segment at a point stands for all that end there. With segments running 5 to
        // 9, 9 to 12 and 12 to 5, the second joins at 9 and the third at 12, so all three share
        // root 0.
        CarveBorder_table_insert(&w->ends, c->stops[k].point, i);
      }
    }
  }
  for (uint32_t bp = 0; bp < nb; ++bp) {
    const uint32_t piece = b->border_pieces[bp];
    uint32_t group = kBevelNone;
    const uint32_t* stop = w->c_stop + c->piece_first_corner[piece];
    for (uint32_t j = 0; j < c->piece_corner_count[piece]; ++j) {
      const uint32_t k = stop[j];
      if (k == kBevelNone) continue;
      // Roots are compared and not segment numbers, so a piece may touch several segments of one
      // line without being mixed.
      const uint32_t gk = find_root(seg_parent, b->stop_segment[k]);
      if (group == kBevelNone) group = gk;
      else if (gk != group) {
        w->mixed[bp] = 1;
        break;
      }
    }
  }
  return 1;
}

// Asks for the half-edge slots of a piece's edges, or of their twins.
void prefetch_piece_keys(const CarveState* c, const CarveBorderTable* table, uint32_t piece, bool twins) {
  const uint32_t n = c->piece_corner_count[piece];
  const CarveCorner* pc = c->piece_corners + c->piece_first_corner[piece];
  for (uint32_t j = 0; j < n; ++j) {
    // The last corner's edge leads back to corner 0.
    const uint32_t x = pc[j].point, y = pc[j + 1 < n ? j + 1 : 0].point;
    CarveBorder_table_prefetch(table, twins ? pair_key(y, x) : pair_key(x, y));
  }
}

// Every border piece edge in the half-edge table.
int32_t fill_half_edges(CarveState* c, CarveBorder* b, uint64_t corners) {
  // A corner total above a quarter of the u32 range is refused before the narrowing cast; no
  // message is set in that case.
  if (corners > UINT32_MAX / 4 || !CarveBorder_table_init(&b->half_edge, static_cast<uint32_t>(corners))) return 0;
  for (uint32_t bp = 0; bp < b->border_piece_count; ++bp) {
    const uint32_t piece = b->border_pieces[bp];
    if (bp + 2 < b->border_piece_count) prefetch_piece_keys(c, &b->half_edge, b->border_pieces[bp + 2], false);
    for (uint32_t j = 0; j < c->piece_corner_count[piece]; ++j) {
      const uint64_t key = pair_key(piece_corner(c, piece, j).point, piece_corner(c, piece, j + 1).point);
      // The value packs the piece in the high half and the corner in the low half. In consistently
      // wound pieces a directed edge occurs once, so a repeat would leave its twin ambiguous and
      // ends the step.
      if (!CarveBorder_table_insert(&b->half_edge, key, (uint64_t{piece} << 32) | j)) {
        c->message = "border: half-edge used twice";
        return 0;
      }
    }
  }
  return 1;
}

// Piece numbers stay below the piece count, so a packed piece and corner does not take this value.
constexpr uint64_t kNoTwin = ~uint64_t{0};

// CarveBorder_is_boundary from the step's per-corner answers.
bool is_boundary(const CarveState* c, const CarveBorder* b, const RegionScratch* w, uint32_t piece, uint32_t corner,
                 uint32_t* twin_piece, uint32_t* twin_corner) {
  const uint32_t at = c->piece_first_corner[piece] + corner % c->piece_corner_count[piece];
  const uint64_t v = w->twin[at];
  if (v == kNoTwin) return true;
  const uint32_t q = static_cast<uint32_t>(v >> 32);
  // Regions are compared at the time of the question, because the twins are recorded before the
  // regions are numbered.
  if (b->border_region[b->piece_border[q]] != b->border_region[b->piece_border[piece]]) return true;
  *twin_piece = q;
  *twin_corner = static_cast<uint32_t>(v);
  return false;
}

// CarveBorder_next_boundary from the step's per-corner answers.
bool next_boundary(const CarveState* c, const CarveBorder* b, const RegionScratch* w, uint32_t* piece,
                   uint32_t* corner) {
  uint32_t p = *piece;
  uint32_t k = (*corner + 1) % c->piece_corner_count[p];
  for (uint32_t moves = 0;; ++moves) {
    uint32_t q = 0, j = 0;
    if (is_boundary(c, b, w, p, k, &q, &j)) break;
    // Same limit as in CarveBorder_next_boundary; the caller marks the region broken when it is
    // reached.
    if (moves >= 4095) return false;
    p = q;
    k = (j + 1) % c->piece_corner_count[q];
  }
  *piece = p;
  *corner = k;
  return true;
}

// Border pieces joined across compatible edges that touch the carve line.
// Fills w->twin for every border piece corner.
void unite_pieces(const BevelState* s, const CarveState* c, const CarveBorder* b, RegionScratch* w, uint32_t points) {
  const uint32_t nb = b->border_piece_count;
  uint32_t* parent = w->parent;
  const uint8_t* mixed = w->mixed;
  for (uint32_t bp = 0; bp < nb; ++bp) parent[bp] = bp;
  for (uint32_t bp = 0; bp < nb; ++bp) {
    const uint32_t p = b->border_pieces[bp];
    if (bp + 2 < nb) prefetch_piece_keys(c, &b->half_edge, b->border_pieces[bp + 2], true);
    const uint32_t* stop = w->c_stop + c->piece_first_corner[p];
    uint64_t* twin = w->twin + c->piece_first_corner[p];
    for (uint32_t j = 0; j < c->piece_corner_count[p]; ++j) {
      // Set before any test, so that both a C edge and an edge without a twin end up with this
      // mark.
      twin[j] = kNoTwin;
      const uint32_t x = piece_corner(c, p, j).point, y = piece_corner(c, p, j + 1).point;
      // The carve line is never crossed: pieces on its two sides cannot join through a C edge.
      if (stop[j] != kBevelNone) continue;
      uint64_t v = 0;
      if (!CarveBorder_table_find(&b->half_edge, pair_key(y, x), &v)) continue;
      // Recorded before the joining tests, since an edge that fails them may still become interior
      // when its two pieces reach the same region by way of others.
      twin[j] = v;
      const uint32_t q = static_cast<uint32_t>(v >> 32), k = static_cast<uint32_t>(v);
      // Pieces join only across edges with an end on the carve line, which keeps a region close to
      // the cut.
      const bool touches = (x < points && (b->point_flags[x] & 1)) || (y < points && (b->point_flags[y] & 1));
      const uint32_t bq = b->piece_border[q];
      // Each shared edge is tested once, from the piece with the lower number. A mixed piece stays
      // a region of its own.
      if (!touches || q < p || mixed[bp] || mixed[bq]) continue;
      // Pieces already in one set skip the compatibility test, which evaluates channel values and
      // costs far more than two root lookups.
      if (find_root(parent, bp) == find_root(parent, bq)) continue;
      if (CarveBorder_pieces_compatible(s, c, p, j, q, k)) unite(parent, bp, bq);
    }
  }
}

// Regions numbered in the order of their first border piece.
int32_t number_regions(CarveBorder* b, RegionScratch* w) {
  // Turns the union-find roots into dense region numbers. Border pieces with roots 0, 1, 0, 3 get
  // regions 0, 1, 0, 2. The parent array must still hold the unions here, as the next step
  // overwrites it.
  const uint32_t nb = b->border_piece_count;
  b->border_region = alloc<uint32_t>(nb);
  uint32_t* root_region = alloc<uint32_t>(nb);
  if (!b->border_region || !root_region) {
    Heap_free(root_region);
    return 0;
  }
  for (uint32_t bp = 0; bp < nb; ++bp) root_region[bp] = kBevelNone;
  for (uint32_t bp = 0; bp < nb; ++bp) {
    const uint32_t r = find_root(w->parent, bp);
    if (root_region[r] == kBevelNone) root_region[r] = b->region_count++;
    b->border_region[bp] = root_region[r];
  }
  Heap_free(root_region);
  return 1;
}

// Each region's pieces and its smallest input face; the groups' blocks go.
int32_t list_region_pieces(const CarveState* c, CarveBorder* b, RegionScratch* w) {
  const uint32_t nb = b->border_piece_count, nr = b->region_count;
  b->region_offsets = alloc<uint32_t>(uint64_t{nr} + 2, true);
  b->region_pieces = alloc<uint32_t>(nb);
  b->region_face = alloc<uint32_t>(nr);
  b->region_kind = alloc<uint8_t>(nr, true);
  b->region_zip = alloc<uint8_t>(nr, true);
  b->region_first_loop = alloc<uint32_t>(uint64_t{nr} + 1);
  w->broken = alloc<uint8_t>(nr, true);
  w->visited = alloc<uint8_t>(c->piece_corner_total, true);
  // The grouping blocks have served their purpose once the pieces are united. Clearing the
  // pointers keeps the scratch destructor from freeing them again.
  Heap_free(w->seg_parent);
  Heap_free(w->mixed);
  w->seg_parent = nullptr;
  w->mixed = nullptr;
  if (!b->region_offsets || !b->region_pieces || !b->region_face || !b->region_kind || !b->region_zip ||
      !b->region_first_loop || !w->broken || !w->visited) {
    return 0;
  }
  // Counts go one slot up so that the running sum turns them into start offsets: regions of 2, 1
  // and 3 pieces give 0, 2, 3, 6.
  for (uint32_t bp = 0; bp < nb; ++bp) ++b->region_offsets[b->border_region[bp] + 1];
  for (uint32_t r = 0; r < nr; ++r) b->region_offsets[r + 1] += b->region_offsets[r];
  b->region_offsets[nr + 1] = b->region_offsets[nr];
  for (uint32_t r = 0; r < nr; ++r) b->region_face[r] = kBevelNone;
  // There are never more regions than border pieces, so the block is large enough. The unions are
  // lost from here on.
  uint32_t* fill = w->parent;  // reused as per-region write positions
  for (uint32_t r = 0; r < nr; ++r) fill[r] = b->region_offsets[r];
  // Border pieces are visited in ascending order, so each region's list is ascending too.
  for (uint32_t bp = 0; bp < nb; ++bp) {
    const uint32_t r = b->border_region[bp], piece = b->border_pieces[bp];
    b->region_pieces[fill[r]++] = piece;
    if (c->piece_face[piece] < b->region_face[r]) b->region_face[r] = c->piece_face[piece];
  }
  return 1;
}

// Each region's boundary loops, walked from every unvisited boundary edge;
// a loop that does not close marks its region broken.
int32_t walk_loops(const CarveState* c, CarveBorder* b, RegionScratch* w) {
  const uint32_t nr = b->region_count;
  uint8_t* broken = w->broken;
  uint8_t* visited = w->visited;
  // Stores the end of the loop just walked, which is also the start of the next. It writes at
  // loop_count + 1, so the caller raises loop_count only afterwards. Loops of 4 and 6 edges give
  // offsets 0, 4, 10.
  auto push_loop_offset = [&](uint32_t value) {
    if (!Bevel_grow_buffer(reinterpret_cast<void**>(&b->loop_offsets), &b->loop_offset_capacity,
                           uint64_t{b->loop_count} + 2, sizeof(uint32_t))) {
      return false;
    }
    b->loop_offsets[b->loop_count + 1] = value;
    return true;
  };
  // The leading zero is stored even when there are no regions, so the first loop has a start
  // offset.
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&b->loop_offsets), &b->loop_offset_capacity, 1, sizeof(uint32_t))) {
    return 0;
  }
  b->loop_offsets[0] = 0;
  for (uint32_t r = 0; r < nr; ++r) {
    b->region_first_loop[r] = b->loop_count;
    for (uint32_t i = b->region_offsets[r]; i < b->region_offsets[r + 1] && !broken[r]; ++i) {
      const uint32_t piece = b->region_pieces[i];
      for (uint32_t k = 0; k < c->piece_corner_count[piece] && !broken[r]; ++k) {
        uint32_t tq = 0, tj = 0;
        // A loop is started only from a boundary edge that no earlier loop has taken; interior
        // edges are passed over.
        if (visited[c->piece_first_corner[piece] + k] || !is_boundary(c, b, w, piece, k, &tq, &tj)) continue;
        uint32_t p = piece, j = k, length = 0;
        for (;;) {
          // The edge is marked before the walk moves on, so a walk that returns anywhere but its
          // start is noticed below.
          visited[c->piece_first_corner[p] + j] = 1;
          if (!Bevel_grow_buffer(reinterpret_cast<void**>(&b->loop_half_edges), &b->loop_half_edge_capacity,
                                 uint64_t{b->loop_half_edge_count} + 1, sizeof(uint64_t))) {
            return 0;
          }
          b->loop_half_edges[b->loop_half_edge_count++] = (uint64_t{p} << 32) | j;
          ++length;
          if (!next_boundary(c, b, w, &p, &j)) {
            broken[r] = 1;
            break;
          }
          // The loop is closed only on reaching the very edge it began with. This test must come
          // before the visited test, since the starting edge is already marked.
          if (p == piece && j == k) break;
          // A visited edge here means the walk ran into itself or into an earlier loop. The length
          // test bounds the walk by the number of piece corners.
          if (visited[c->piece_first_corner[p] + j] || length > c->piece_corner_total) {
            broken[r] = 1;
            break;
          }
        }
        // A broken loop is recorded as well, because its edges are already in loop_half_edges and
        // the next loop's start must lie after them.
        if (!push_loop_offset(b->loop_half_edge_count)) return 0;
        ++b->loop_count;
      }
    }
  }
  // The closing entry lets the last region find the end of its loops like the others.
  b->region_first_loop[nr] = b->loop_count;
  return 1;
}

// Kinds: one loop with one run of C edges (run); one loop of C edges only,
// every piece within 8 degrees of the region's face and every point on the
// carve line (closed); two loops, one all C edges and one none (annulus);
// anything else stays kept.
void classify_regions(const BevelState* s, const CarveState* c, CarveBorder* b, const RegionScratch& w,
                      uint32_t points) {
  // Kinds start at 0, which means kept, so a region that is broken or has no loop or more than two
  // keeps that value.
  for (uint32_t r = 0; r < b->region_count; ++r) {
    const uint32_t first = b->region_first_loop[r], loops = b->region_first_loop[r + 1] - first;
    if (w.broken[r] || loops < 1 || loops > 2) continue;
    // Per loop, n counts the edges and cc those on the carve line; runs counts the unbroken
    // stretches of C edges.
    uint32_t n[2] = {0, 0}, cc[2] = {0, 0}, runs = 0;
    for (uint32_t l = 0; l < loops; ++l) {
      const uint32_t lo = b->loop_offsets[first + l], hi = b->loop_offsets[first + l + 1];
      n[l] = hi - lo;
      auto on_line = [&](uint64_t h) {
        return w.c_stop[c->piece_first_corner[uint32_t(h >> 32)] + uint32_t(h)] != kBevelNone;
      };
      bool prev_c = false;
      for (uint32_t i = 0; i < n[l]; ++i) {
        // The edge before the first is the last one. Adding n - 1 instead of subtracting 1 keeps
        // the unsigned index from going below zero.
        prev_c = on_line(b->loop_half_edges[lo + (i + n[l] - 1) % n[l]]);
        if (on_line(b->loop_half_edges[lo + i])) {
          ++cc[l];
          // A run starts where a C edge follows one that is not. With C C - - C, edges 0 and 4
          // belong to one run through the wrap, so the count is 1. A loop of C edges alone has no
          // such start and counts 0.
          if (loops == 1 && !prev_c) ++runs;
        }
      }
    }
    // The loop needs both kinds of edges, with the C edges in one stretch. Two separate stretches
    // leave the region kept.
    if (loops == 1 && cc[0] > 0 && cc[0] < n[0] && runs == 1) {
      b->region_kind[r] = 1;
    } else if (loops == 1 && cc[0] == n[0] && n[0] >= 3) {
      // The region's smallest input face serves as the reference, so the angle is measured against
      // that one face and not between neighbours.
      const Vec3d base = s->face_normals[b->region_face[r]];
      bool closed = true;
      for (uint32_t i = b->region_offsets[r]; i < b->region_offsets[r + 1] && closed; ++i) {
        const uint32_t piece = b->region_pieces[i];
        closed = Vec3d_dot(s->face_normals[c->piece_face[piece]], base) >= 0.990268;
        for (uint32_t j = 0; j < c->piece_corner_count[piece] && closed; ++j) {
          const uint32_t p = piece_corner(c, piece, j).point;
          // A point off the carve line, even inside the region, rules out the closed kind.
          closed = p < points && (b->point_flags[p] & 1);
        }
      }
      if (closed) b->region_kind[r] = 3;
    } else if (loops == 2 && n[0] >= 3 && n[1] >= 3 &&
               ((cc[0] == n[0] && cc[1] == 0) || (cc[1] == n[1] && cc[0] == 0))) {
      // Either loop may be the one on the carve line, as their order depends only on where the
      // walk began.
      b->region_kind[r] = 2;
    }
  }
}

}  // namespace

// The steps run in a fixed order, since each reads what the earlier ones filled. The border record
// must come in with zero counts, because the piece, region and loop counts are raised from their
// present values. On a failure the arrays built so far stay in b, for CarveBorder_free to release.
int32_t CarveBorder_regions(BevelState* s, CarveState* c, CarveBorder* b) {
  // New points are numbered straight after the mesh points, so the sum covers both.
  const uint32_t points = s->mesh_point_count + s->new_point_count;
  if (!mark_carve_line(c, b, points)) return 0;
  uint64_t corners = 0;
  RegionScratch w{};
  if (!find_border_pieces(c, b, &w, &corners)) return 0;
  if (!group_segments(c, b, &w)) return 0;
  if (!fill_half_edges(c, b, corners)) return 0;
  // Indexed like piece_corners, but only the entries of border pieces are filled.
  w.twin = alloc<uint64_t>(c->piece_corner_total);
  if (!w.twin) return 0;
  unite_pieces(s, c, b, &w, points);
  // The walk and the classification compare regions through border_region, so the numbering must
  // come before them and after all unions.
  if (!number_regions(b, &w)) return 0;
  if (!list_region_pieces(c, b, &w)) return 0;
  if (!walk_loops(c, b, &w)) return 0;
  classify_regions(s, c, b, w, points);
  return 1;
}

}  // namespace brim
