// Splitting one face along the chords the walks drew across it: chains
// from boundary to boundary cut a polygon in two, closed chains inside the
// face add an island, and each piece takes its first label from the
// direction in which the chords run along its boundary.
#include <cmath>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_cut.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Must compare above every real index: the edge labelling step rejects absent items with the same
// test as items off the cycle.
constexpr uint32_t kNotFound = kBevelNone;

// Items on the face cycle are stored first, so a point on the boundary is found there and never as
// an inside item. A point that occurs twice gives its first occurrence.
uint32_t find_item(const CarveFaceScratch* sc, uint32_t point) {
  for (uint32_t i = 0; i < sc->item_count; ++i) {
    if (sc->items[i].point == point) return i;
  }
  return kNotFound;
}

Vec3d item_position(const BevelState* s, const CarveFaceScratch* sc, uint32_t item) {
  return Bevel_point_position(s, sc->items[item].point);
}

// Returns a position within the polygon, not an index into the shared pool.
uint32_t position_in(const CarveFaceScratch* sc, uint32_t polygon, uint32_t item) {
  const uint32_t* q = sc->pool + sc->polygon_start[polygon];
  for (uint32_t k = 0; k < sc->polygon_size[polygon]; ++k) {
    if (q[k] == item) return k;
  }
  return kNotFound;
}

int32_t push_item(CarveFaceScratch* sc, CarveCorner item) {
  if (!Carve_grow(sc->items, sc->item_capacity, uint64_t{sc->item_count} + 1)) return 0;
  sc->items[sc->item_count++] = item;
  return 1;
}

int32_t push_path(CarveFaceScratch* sc, uint32_t item) {
  if (!Carve_grow(sc->path, sc->path_capacity, uint64_t{sc->path_count} + 1)) return 0;
  sc->path[sc->path_count++] = item;
  return 1;
}

// The first unused chord leaving `item`, or kNotFound.
uint32_t next_chord(const CarveFaceScratch* sc, uint32_t item) {
  for (uint32_t j = 0; j < sc->chord_count; ++j) {
    if (!sc->chord_used[j] && sc->chord_from[j] == item) return j;
  }
  return kNotFound;
}

// Diagnostic output, reached only when BRIM_BEVEL_DEBUG is set.
void print_open_chord(const CarveFaceScratch* sc, uint32_t face) {
  std::fprintf(stderr, "face %u: ncyc %u items:", face, sc->ncyc);
  for (uint32_t i = 0; i < sc->item_count; ++i) std::fprintf(stderr, " %u(k%u)", sc->items[i].point, sc->items[i].kind);
  std::fprintf(stderr, "\n pieces:");
  for (uint32_t j = 0; j < sc->chord_count; ++j) {
    std::fprintf(stderr, " %u->%u", sc->items[sc->chord_from[j]].point, sc->items[sc->chord_to[j]].point);
  }
  std::fprintf(stderr, "\n");
}

void print_both_sides(const BevelState* s, const CarveFaceScratch* sc, uint32_t face) {
  std::fprintf(stderr, "face %u: dp:", face);
  for (uint32_t k = 0; k < sc->directed_count; ++k) {
    std::fprintf(stderr, " %u->%u", sc->directed[2 * k], sc->directed[2 * k + 1]);
  }
  std::fprintf(stderr, "\n");
  for (uint32_t p = 0; p < sc->polygon_count; ++p) {
    if (sc->polygon_dead[p]) continue;
    std::fprintf(stderr, " poly %u:", p);
    const uint32_t* q = sc->pool + sc->polygon_start[p];
    for (uint32_t k = 0; k < sc->polygon_size[p]; ++k) {
      const Vec3d x = item_position(s, sc, q[k]);
      std::fprintf(stderr, " %u(k%u %.3f,%.3f,%.3f)", sc->items[q[k]].point, sc->items[q[k]].kind, x.x, x.y, x.z);
    }
    std::fprintf(stderr, "\n");
  }
}

// Sets the message that tells a face that cannot be divided from an allocation failure, which also
// returns 0 but leaves the message alone.
int32_t fail(CarveState* out, const char* reason) {
  out->message = reason;
  return 0;
}

// Appends one live polygon to `out` as a piece; 0 on allocation failure.
int32_t emit_piece(const BevelState* s, CarveState* carve, CarveState* out, const CarveFaceScratch* sc,
                   uint32_t face, uint32_t polygon, uint8_t label) {
  const uint32_t first_corner = s->face_offsets[face];
  const uint32_t end_corner = s->face_offsets[face + 1];
  const uint32_t* q = sc->pool + sc->polygon_start[polygon];
  const uint32_t n = sc->polygon_size[polygon];
  // Start at the corner-order-first item so a piece's corners never depend
  // on where its chain happened to begin.
  uint32_t start = 0, best = kBevelNone;
  // Keys follow the face's corner order in steps of four: the corner at index 2 gets 8, a new
  // point that originates from it 9, and a cut point on its edge 10. On equal keys the first in
  // polygon order wins, so several cuts on one edge still give a definite start.
  for (uint32_t k = 0; k < n; ++k) {
    const CarveCorner& it = sc->items[q[k]];
    uint32_t key = kBevelNone;
    if (it.kind != 2) {
      key = 4 * (it.corner - first_corner) + (it.kind == 1 ? 2 : 0);
    } else if (it.point >= s->mesh_point_count && s->new_point_origin) {
      // An inside item has no corner of its own, so it is placed by the input point it came from,
      // if that is a corner of this face.
      const uint32_t origin = s->new_point_origin[it.point - s->mesh_point_count];
      for (uint32_t c = first_corner; c < end_corner; ++c) {
        if (s->corner_points[c] == origin) {
          key = 4 * (c - first_corner) + 1;
          break;
        }
      }
    }
    if (key < best) best = key, start = k;
  }
  const uint32_t pc = out->piece_count;
  // Four arrays share one stored capacity. Each grows from a copy of the old value, as the first
  // would otherwise make the rest look large enough already; the shared value changes only once
  // all have succeeded.
  uint32_t cap = out->piece_capacity;
  if (!Carve_grow(out->piece_first_corner, cap, uint64_t{pc} + 1)) return 0;
  cap = out->piece_capacity;
  if (!Carve_grow(out->piece_corner_count, cap, uint64_t{pc} + 1)) return 0;
  cap = out->piece_capacity;
  if (!Carve_grow(out->piece_label, cap, uint64_t{pc} + 1)) return 0;
  cap = out->piece_capacity;
  if (!Carve_grow(out->piece_face, cap, uint64_t{pc} + 1)) return 0;
  out->piece_capacity = cap;
  if (!Carve_grow(out->piece_corners, out->piece_corner_capacity, uint64_t{out->piece_corner_total} + n)) return 0;
  out->piece_first_corner[pc] = out->piece_corner_total;
  out->piece_corner_count[pc] = n;
  out->piece_label[pc] = label;
  out->piece_face[pc] = face;
  for (uint32_t k = 0; k < n; ++k) {
    // Rotates the polygon so the chosen item comes first, leaving its direction unchanged.
    CarveCorner c = sc->items[q[(start + k) % n]];
    c.face = face;
    out->piece_corners[out->piece_corner_total + k] = c;
  }
  out->piece_corner_total += n;
  out->piece_count = pc + 1;
  // The pieces go to `out`, but the count per face is kept in `carve`.
  ++carve->face_piece_count[face];
  return 1;
}

}  // namespace

void CarveFaceScratch_free(CarveFaceScratch* sc) {
  void* blocks[] = {sc->items,         sc->chord_from,   sc->chord_to,     sc->chord_used,
                    sc->path,          sc->pool,         sc->polygon_start, sc->polygon_size,
                    sc->polygon_dead,  sc->polygon_island, sc->directed,   sc->buffer};
  // The reset that follows also clears the counts and capacities, so the scratch can be used again
  // afterwards.
  for (void* b : blocks) Heap_free(b);
  *sc = CarveFaceScratch{};
}

// `items` must not point into the pool, which may move while it grows; callers pass the buffer or
// the path. The count rises only when every array has room, so a failure adds no polygon.
int32_t CarveFace_add_polygon(CarveFaceScratch* sc, const uint32_t* items, uint32_t n) {
  const uint64_t want = uint64_t{sc->polygon_count} + 1;
  if (!Carve_grow(sc->polygon_start, sc->polygon_capacity, want) || !Carve_grow(sc->polygon_size, sc->polygon_size_capacity, want) ||
      !Carve_grow(sc->polygon_dead, sc->polygon_dead_capacity, want) ||
      !Carve_grow(sc->polygon_island, sc->polygon_island_capacity, want) ||
      !Carve_grow(sc->pool, sc->pool_capacity, uint64_t{sc->pool_count} + n)) {
    return 0;
  }
  const uint32_t p = sc->polygon_count++;
  sc->polygon_start[p] = sc->pool_count;
  sc->polygon_size[p] = n;
  sc->polygon_dead[p] = 0;
  sc->polygon_island[p] = 0;
  for (uint32_t k = 0; k < n; ++k) sc->pool[sc->pool_count + k] = items[k];
  sc->pool_count += n;
  return 1;
}

// Pairs hold point numbers, not item indices, and their order is the direction in which the chord
// runs. Labelling compares both points, so direction matters.
int32_t CarveFace_push_directed(CarveFaceScratch* sc, uint32_t from, uint32_t to) {
  if (!Carve_grow(sc->directed, sc->directed_capacity, 2 * (uint64_t{sc->directed_count} + 1))) return 0;
  sc->directed[2 * sc->directed_count] = from;
  sc->directed[2 * sc->directed_count + 1] = to;
  ++sc->directed_count;
  return 1;
}

// Projects onto two axes in the face's plane and counts the edges crossed by a ray from the point;
// an odd count means inside. For the square from 0 to 4 and the point (1, 1), only the edge at 4
// lies beyond it, so the result is 1.
int32_t CarveFace_point_in_polygon(const BevelState* s, const CarveFaceScratch* sc, uint32_t face, uint32_t polygon,
                                   Vec3d point) {
  const Vec3d n = s->face_normals[face];
  // Takes another axis when the normal is close to x, since the cross product would nearly vanish.
  const Vec3d axis = std::fabs(n.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  const Vec3d u = Bevel_normalize(Vec3d_cross(n, axis));
  const Vec3d w = Vec3d_cross(n, u);
  const double pu = Vec3d_dot(point, u), pw = Vec3d_dot(point, w);
  const uint32_t* q = sc->pool + sc->polygon_start[polygon];
  const uint32_t size = sc->polygon_size[polygon];
  int32_t inside = 0;
  for (uint32_t k = 0; k < size; ++k) {
    const Vec3d a = item_position(s, sc, q[k]);
    const Vec3d b = item_position(s, sc, q[(k + 1) % size]);
    const double au = Vec3d_dot(a, u), aw = Vec3d_dot(a, w);
    const double bu = Vec3d_dot(b, u), bw = Vec3d_dot(b, w);
    // Counting only one end as level with the ray makes a corner at that height count once. Edges
    // parallel to the ray are passed over, so the division never meets a zero.
    if ((aw < pw) != (bw < pw)) {
      const double at = au + (pw - aw) / (bw - aw) * (bu - au);
      if (pu < at) inside ^= 1;
    }
  }
  return inside;
}

// `a` and `b` are item indices. Two polygons can hold both after an earlier cut between the same
// items, and then the probe decides. If it lies in none of them the last candidate is returned,
// and -1 when there is no candidate.
int32_t CarveFace_find_polygon(const BevelState* s, const CarveFaceScratch* sc, uint32_t face, uint32_t a, uint32_t b,
                               Vec3d probe) {
  int32_t last = -1;
  uint32_t candidates = 0;
  for (uint32_t p = 0; p < sc->polygon_count; ++p) {
    if (sc->polygon_dead[p] || position_in(sc, p, a) == kNotFound || position_in(sc, p, b) == kNotFound) continue;
    last = static_cast<int32_t>(p);
    ++candidates;
  }
  if (candidates <= 1) return last;
  for (uint32_t p = 0; p < sc->polygon_count; ++p) {
    if (sc->polygon_dead[p] || position_in(sc, p, a) == kNotFound || position_in(sc, p, b) == kNotFound) continue;
    if (CarveFace_point_in_polygon(s, sc, face, p, probe)) return static_cast<int32_t>(p);
  }
  return last;
}

// Replaces the polygon by the pieces on either side of the path, whose ends must be two different
// items of it. Splitting {0, 1, 2, 3} along the path {1, 7, 3} gives {1, 7, 3, 0} and {3, 7, 1,
// 2}. The path runs forwards in the first and backwards in the second, which is what later gives
// them different labels.
int32_t CarveFace_split_polygon(CarveFaceScratch* sc, uint32_t polygon) {
  const uint32_t m = sc->path_count;
  if (m < 2) return 0;
  const uint32_t n = sc->polygon_size[polygon];
  const uint32_t i = position_in(sc, polygon, sc->path[0]);
  const uint32_t j = position_in(sc, polygon, sc->path[m - 1]);
  if (i == kNotFound || j == kNotFound || i == j) return 0;
  if (!Carve_grow(sc->buffer, sc->buffer_capacity, uint64_t{m} + n)) return 0;
  // Dead polygons keep their place, so indices held elsewhere stay valid; later loops pass over
  // them.
  sc->polygon_dead[polygon] = 1;
  // The pool may move while polygons are added: copy Q's part first.
  const uint32_t start = sc->polygon_start[polygon];
  uint32_t count = 0;
  for (uint32_t k = 0; k < m; ++k) sc->buffer[count++] = sc->path[k];
  for (uint32_t k = (j + 1) % n; k != i; k = (k + 1) % n) sc->buffer[count++] = sc->pool[start + k];
  if (!CarveFace_add_polygon(sc, sc->buffer, count)) return 0;
  count = 0;
  for (uint32_t k = m; k-- > 0;) sc->buffer[count++] = sc->path[k];
  for (uint32_t k = (i + 1) % n; k != j; k = (k + 1) % n) sc->buffer[count++] = sc->pool[start + k];
  return CarveFace_add_polygon(sc, sc->buffer, count);
}

// The stages depend on their order: the cycle must exist before chords are matched to it, chains
// are taken out before the remaining chords are read as loops, and all directed pairs must be
// recorded before labelling. Returns 0 with a message when the chords do not divide the face, and
// without one when memory ran out.
int32_t CarveFace_split(const BevelState* s, CarveState* carve, CarveState* out, CarveFaceScratch* sc, uint32_t face,
                        const uint32_t* from, const uint32_t* to, uint32_t count) {
  // Only the counts are cleared, so the buffers of the previous face are reused.
  sc->item_count = sc->chord_count = sc->path_count = sc->pool_count = 0;
  sc->polygon_count = sc->directed_count = 0;
  const uint32_t first_corner = s->face_offsets[face];
  const uint32_t end_corner = s->face_offsets[face + 1];

  // 1. The face cycle, with the cut points of each face edge in the face's
  // direction of travel.
  for (uint32_t c = first_corner; c < end_corner; ++c) {
    // Kind 0 is a corner, 1 a cut point on the edge after that corner, and 2 a point inside the
    // face.
    if (!push_item(sc, CarveCorner{s->corner_points[c], face, c, 0.0f, 0})) return 0;
    const uint32_t e = s->corner_edges[c];
    uint32_t lo = 0, hi = 0;
    if (!CarveCut_edge_cut_points(carve, e, &lo, &hi)) continue;
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(s->topology, e, &a, &b);
    const bool forward = s->corner_points[c] == a;
    for (uint32_t k = 0; k < hi - lo; ++k) {
      // Cut points are stored along the edge from its first point to its second. A face that
      // travels the other way reads them from the back and turns the parameter round, so 0.2 and
      // 0.7 become 0.3 and 0.8.
      const uint32_t at = forward ? lo + k : hi - 1 - k;
      const double t = forward ? carve->cut_point_params[at] : 1.0 - carve->cut_point_params[at];
      if (!push_item(sc, CarveCorner{carve->cut_point_points[at], face, c, static_cast<float>(t), 1})) return 0;
    }
  }
  // From here on an item index below ncyc means a point on the face's boundary.
  sc->ncyc = sc->item_count;
  if (!Carve_grow(sc->buffer, sc->buffer_capacity, sc->ncyc)) return 0;
  for (uint32_t i = 0; i < sc->ncyc; ++i) sc->buffer[i] = i;
  if (!CarveFace_add_polygon(sc, sc->buffer, sc->ncyc)) return 0;

  // 3. Chords between items; points not on the cycle become inside items.
  for (uint32_t j = 0; j < count; ++j) {
    // A chord of no length would lead a chain back to the item it is on.
    if (from[j] == to[j]) continue;
    uint32_t ends[2] = {from[j], to[j]};
    for (uint32_t& e : ends) {
      // Chords that share a point receive the same item, which is what lets next_chord link them.
      // Checking from[j] before to[j] also catches an end added a moment earlier.
      const uint32_t item = find_item(sc, e);
      if (item != kNotFound) {
        e = item;
        continue;
      }
      if (!push_item(sc, CarveCorner{e, face, first_corner, 0.0f, 2})) return 0;
      e = sc->item_count - 1;
    }
    const uint64_t want = uint64_t{sc->chord_count} + 1;
    if (!Carve_grow(sc->chord_from, sc->chord_capacity, want) || !Carve_grow(sc->chord_to, sc->chord_to_capacity, want) ||
        !Carve_grow(sc->chord_used, sc->chord_used_capacity, want)) {
      return 0;
    }
    sc->chord_from[sc->chord_count] = ends[0];
    sc->chord_to[sc->chord_count] = ends[1];
    sc->chord_used[sc->chord_count] = 0;
    ++sc->chord_count;
  }
  // Bounds the walks below, since each chord can be used only once.
  const uint32_t step_limit = sc->chord_count + 1;

  // 4. Chains from the boundary back to the boundary.
  for (uint32_t b = 0; b < sc->chord_count; ++b) {
    // A chain may begin only at a chord leaving the boundary; the others are reached from it or
    // left for the loops.
    if (sc->chord_used[b] || sc->chord_from[b] >= sc->ncyc) continue;
    sc->path_count = 0;
    if (!push_path(sc, sc->chord_from[b])) return 0;
    uint32_t cur = b, steps = 0;
    for (;;) {
      sc->chord_used[cur] = 1;
      const uint32_t at = sc->chord_to[cur];
      if (!push_path(sc, at)) return 0;
      // The first boundary item ends the chain, so a path touches the boundary only at its two
      // ends.
      if (at < sc->ncyc) break;
      if (++steps >= step_limit) return fail(out, "open chord");
      cur = next_chord(sc, at);
      if (cur == kNotFound) {
        if (Os_env_is_set("BRIM_BEVEL_DEBUG")) print_open_chord(sc, face);
        return fail(out, "open chord");
      }
    }
    // Recorded before the polygon is looked up, so a chord that cuts nothing off still helps to
    // label the piece beside it.
    for (uint32_t k = 1; k < sc->path_count; ++k) {
      if (!CarveFace_push_directed(sc, sc->items[sc->path[k - 1]].point, sc->items[sc->path[k]].point)) return 0;
    }
    const uint32_t first = sc->path[0], last = sc->path[sc->path_count - 1];
    if (first == last) return fail(out, "chord returns to its start");
    // Halfway along the first chord, a place within the polygon that the chain crosses, for use
    // when both ends belong to several.
    const Vec3d probe =
        Vec3d_scale(Vec3d_add(item_position(s, sc, sc->path[0]), item_position(s, sc, sc->path[1])), 0.5);
    const int32_t q = CarveFace_find_polygon(s, sc, face, first, last, probe);
    if (q < 0) return fail(out, "chord ends in different pieces");
    if (sc->path_count == 2) {
      const uint32_t n = sc->polygon_size[q];
      const uint32_t i = position_in(sc, q, first), j = position_in(sc, q, last);
      // A single chord between neighbours runs along the polygon's border; splitting there would
      // leave a piece of only two items.
      if ((i + 1) % n == j || (j + 1) % n == i) continue;
    }
    if (!CarveFace_split_polygon(sc, static_cast<uint32_t>(q))) return fail(out, "split");
  }

  // 5. Closed loops inside the face become islands.
  for (uint32_t b = 0; b < sc->chord_count; ++b) {
    // Chords that no chain has used must form closed loops.
    if (sc->chord_used[b]) continue;
    sc->path_count = 0;
    uint32_t cur = b, last_chord = b, steps = 0;
    while (cur != kNotFound) {
      sc->chord_used[cur] = 1;
      last_chord = cur;
      // Stores only where each chord starts, so the closing point is not repeated at the end.
      if (!push_path(sc, sc->chord_from[cur])) return 0;
      if (++steps > step_limit) break;
      cur = next_chord(sc, sc->chord_to[cur]);
    }
    // The loop is closed only if its last chord ends at the first item.
    if (sc->chord_to[last_chord] != sc->path[0]) return fail(out, "open loop");
    const Vec3d p0 = item_position(s, sc, sc->path[0]);
    Vec3d sum{0, 0, 0};
    // The sum points along the loop's normal with twice its area. It must agree with the face
    // normal, meaning that the loop runs the same way round as the face; a loop running the other
    // way is refused, as is one without area.
    for (uint32_t k = 2; k < sc->path_count; ++k) {
      sum = Vec3d_add(sum, Vec3d_cross(Vec3d_sub(item_position(s, sc, sc->path[k - 1]), p0),
                                       Vec3d_sub(item_position(s, sc, sc->path[k]), p0)));
    }
    if (!(Vec3d_dot(sum, s->face_normals[face]) > 0.0)) return fail(out, "hole in a face");
    // Marks the polygons around the loop before the loop itself is added, so it cannot mark
    // itself. The mark matters because a surrounding polygon may touch no chord from which to take
    // a label.
    for (uint32_t p = 0; p < sc->polygon_count; ++p) {
      if (!sc->polygon_dead[p] && CarveFace_point_in_polygon(s, sc, face, p, p0)) sc->polygon_island[p] = 1;
    }
    for (uint32_t k = 0; k < sc->path_count; ++k) {
      const uint32_t a = sc->items[sc->path[k]].point;
      const uint32_t c = sc->items[sc->path[(k + 1) % sc->path_count]].point;
      if (!CarveFace_push_directed(sc, a, c)) return 0;
    }
    if (!CarveFace_add_polygon(sc, sc->path, sc->path_count)) return 0;
  }

  // 6. Chords along the face's own edges label the pieces beside them.
  for (uint32_t c = first_corner; c < end_corner; ++c) {
    const uint32_t e = s->corner_edges[c];
    uint32_t lo = 0, hi = 0;
    if (!CarveCut_edge_chords(carve, e, &lo, &hi)) continue;
    uint32_t cut_lo = 0, cut_hi = 0;
    const uint32_t m = CarveCut_edge_cut_points(carve, e, &cut_lo, &cut_hi) ? cut_hi - cut_lo : 0;
    uint32_t k = kNotFound;
    // Finds the corner's place in the cycle; its cut points follow it directly, and then the next
    // corner.
    for (uint32_t i = 0; i < sc->ncyc; ++i) {
      if (sc->items[i].kind == 0 && sc->items[i].corner == c) k = i;
    }
    if (k == kNotFound) continue;
    const uint32_t nc = sc->ncyc;
    for (uint32_t h = lo; h < hi; ++h) {
      const uint32_t ia = find_item(sc, carve->edge_chord_pairs[2 * h]);
      const uint32_t ib = find_item(sc, carve->edge_chord_pairs[2 * h + 1]);
      if (ia >= nc || ib >= nc) continue;
      // Positions counted from the corner: 0 is the corner, 1 to m its cut points, m + 1 the next
      // corner. The remainder carries the last edge round to the start: with nc = 6, k = 4 and m =
      // 1, item 0 gets position 2.
      const uint32_t M = (ia + nc - k) % nc, N = (ib + nc - k) % nc;
      // Skips a chord with an end off this edge, or with both ends at one item.
      if (M > m + 1 || N > m + 1 || M == N) continue;
      if (M < N) {
        // A chord may pass over cut points, so it is broken into steps between neighbouring items;
        // labelling only matches pairs that are adjacent in a polygon.
        for (uint32_t i = ia; i != ib; i = (i + 1) % nc) {
          if (!CarveFace_push_directed(sc, sc->items[i].point, sc->items[(i + 1) % nc].point)) return 0;
        }
      } else {
        for (uint32_t i = ib; i != ia; i = (i + 1) % nc) {
          // The chord runs against the face, so each step is recorded backwards.
          if (!CarveFace_push_directed(sc, sc->items[(i + 1) % nc].point, sc->items[i].point)) return 0;
        }
      }
    }
  }

  // 7. Label and append every live polygon.
  carve->face_first_piece[face] = out->piece_count;
  carve->face_piece_count[face] = 0;
  for (uint32_t p = 0; p < sc->polygon_count; ++p) {
    if (sc->polygon_dead[p]) continue;
    // A polygon around an island starts with 2, because the loop's chords run with the island and
    // so against what surrounds it. Other polygons start with 0, which stays if no chord touches
    // them.
    uint8_t label = sc->polygon_island[p] ? 2 : 0;
    const uint32_t* q = sc->pool + sc->polygon_start[p];
    const uint32_t n = sc->polygon_size[p];
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t a = sc->items[q[k]].point, b = sc->items[q[(k + 1) % n]].point;
      for (uint32_t d = 0; d < sc->directed_count; ++d) {
        uint8_t side = 0;
        // A chord running in the polygon's own order gives 1 and one running against it gives 2.
        // The two pieces made by one chain see it from opposite sides and so receive different
        // labels.
        if (sc->directed[2 * d] == a && sc->directed[2 * d + 1] == b) side = 1;
        if (sc->directed[2 * d] == b && sc->directed[2 * d + 1] == a) side = 2;
        if (!side) continue;
        // All chords along a piece must agree, and also with the value an island set; otherwise
        // the face is refused rather than given an arbitrary label.
        if (label && label != side) {
          if (Os_env_is_set("BRIM_BEVEL_DEBUG")) print_both_sides(s, sc, face);
          return fail(out, "piece on both sides");
        }
        label = side;
      }
    }
    if (!emit_piece(s, carve, out, sc, face, p, label)) return 0;
  }
  return 1;
}

}  // namespace brim
