// The cut: the walked stops become cut points per edge, chords along edges
// and chords across faces; the touched faces are split in blocks (through
// the pool when there are many), and a flood from the bevelled edges labels
// every region kept or band.
#include "meshops/bevel/carve1/carve1_cut.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Range of key `key` in a grouped table, by bisection.
int32_t key_range(const uint32_t* keys, const uint32_t* offsets, uint32_t key_count, uint32_t key, uint32_t* first,
                  uint32_t* last) {
  // Bisection needs the keys ascending and free of repeats, as Carve_group_by_key leaves them when
  // its records are sorted. With keys {3, 7} and offsets {0, 2, 5}, key 7 gives the range 2 to 5.
  // For a key that is not listed, *first and *last stay untouched, so a caller that ignores the
  // result has to preset them.
  if (!keys || key_count == 0) return 0;
  const uint32_t* at = std::lower_bound(keys, keys + key_count, key);
  if (at == keys + key_count || *at != key) return 0;
  const uint32_t k = static_cast<uint32_t>(at - keys);
  *first = offsets[k];
  *last = offsets[k + 1];
  return *last > *first;
}

// Gives the same answer as key_range with one table read instead of a bisection. The key indexes
// the table unchecked, so it must lie below the limit given to make_groups. The outputs are left
// alone when the key has no group.
int32_t group_range(const uint32_t* group, const uint32_t* offsets, uint32_t key, uint32_t* first, uint32_t* last) {
  const uint32_t k = group[key];
  if (k == kBevelNone) return 0;
  *first = offsets[k];
  *last = offsets[k + 1];
  return *last > *first;
}

// Per key below `limit`: its group in a grouped table, or kBevelNone.
uint32_t* make_groups(const uint32_t* keys, uint32_t key_count, uint32_t limit) {
  uint32_t* g = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (limit ? limit : 1)));
  if (!g) return nullptr;
  // Filling with 0xFF bytes sets every entry to kBevelNone, so keys that are not listed read as
  // having no group.
  std::memset(g, 0xFF, sizeof(uint32_t) * limit);
  for (uint32_t k = 0; k < key_count; ++k) {
    if (keys[k] < limit) g[keys[k]] = k;
  }
  return g;
}

// Flood nodes share one numbering: values below mesh_face_count are mesh faces, and higher ones
// are pieces shifted up by that count. With 100 faces, node 42 is face 42 and node 103 is piece 3.
uint32_t node_face(const BevelState* s, const CarveState* c, uint32_t node) {
  return node < s->mesh_face_count ? node : c->piece_face[node - s->mesh_face_count];
}

uint8_t node_label(const BevelState* s, const CarveState* c, uint32_t node) {
  return node < s->mesh_face_count ? c->face_label[node] : c->piece_label[node - s->mesh_face_count];
}

void print_conflict(const BevelState* s, const CarveState* c, uint32_t node, uint8_t label) {
  const uint32_t from = c->flood_node;
  const uint32_t from_face = from == kBevelNone ? kBevelNone : node_face(s, c, from);
  std::fprintf(stderr, "flood conflict: node %u (face %u, has %u) gets %u from node %u (face %u)\n", node,
               node_face(s, c, node), node_label(s, c, node), label, from, from_face);
  // While the bevelled edges are still being seeded there is no source node, and a whole face has
  // no pieces to list, so the dump ends here in both cases.
  if (from == kBevelNone || from < s->mesh_face_count) return;
  const uint32_t f = from_face;
  for (uint32_t p = c->face_first_piece[f]; p < c->face_first_piece[f] + c->face_piece_count[f]; ++p) {
    std::fprintf(stderr, "  poly %u status %u:", p, c->piece_label[p]);
    for (uint32_t k = 0; k < c->piece_corner_count[p]; ++k) {
      const CarveCorner& cc = c->piece_corners[c->piece_first_corner[p] + k];
      std::fprintf(stderr, " %u(k%u c%u %.3f)", cc.point, cc.kind, cc.corner, cc.t);
    }
    std::fprintf(stderr, "\n");
  }
}

// Breadth-first label spreading over whole faces and pieces. A node enters the queue when its
// label changes from 0, which happens once, or as a piece that was labelled 2 beforehand. The
// queue therefore needs one slot per face and piece, and visit appends without a bounds check.
struct Flood {
  const BevelState* s;
  CarveState* c;
  uint32_t* queue;
  uint32_t count;

  // 1 when the node takes the label or has it; 0 on a conflict.
  int32_t visit(int32_t node, uint8_t label) {
    // A negative node means there is nothing across the edge. That ends the spread in this
    // direction and counts as success, not as a conflict.
    if (node < 0) return 1;
    const uint32_t n = static_cast<uint32_t>(node);
    uint8_t* slot = n < s->mesh_face_count ? &c->face_label[n] : &c->piece_label[n - s->mesh_face_count];
    if (*slot == label) return 1;
    // Label 0 means not reached yet. A node that already has the same label is not queued again,
    // which is what makes the flood end.
    if (*slot == 0) {
      *slot = label;
      queue[count++] = n;
      return 1;
    }
    if (Os_env_is_set("BRIM_BEVEL_DEBUG")) print_conflict(s, c, n, label);
    c->message = "region on both sides of the cut";
    c->failing_face = static_cast<int32_t>(node_face(s, c, n));
    return 0;
  }
};

// Steps to the following corner of the face and wraps at the end of its row. For a face whose
// corners are 4 to 7, the corner after 7 is 4.
uint32_t next_corner(const BevelState* s, uint32_t face, uint32_t corner) {
  return corner + 1 < s->face_offsets[face + 1] ? corner + 1 : s->face_offsets[face];
}

// The face across each corner's edge, as CarveCut_neighbour finds it
// (kBevelNone unless the edge has two faces, one of them the corner's),
// listed per corner. The flood visits faces in no spatial order, so its
// edge face lookups missed the cache on every corner; this pass walks the
// corners in order and asks for the edge lists a little ahead. Null when
// memory ran out.
uint32_t* faces_across(const BevelState* s) {
  const uint32_t F = s->mesh_face_count;
  const uint32_t corners = F ? s->face_offsets[F] : 0;
  uint32_t* across = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (corners ? corners : 1)));
  if (!across) return nullptr;
  const EdgeTopology* t = s->topology;
  const uint32_t* ef_offsets = nullptr;
  const uint32_t* ef_list = nullptr;
  // The last edge reads its end offset at index edge_count, so the offsets array must hold one
  // entry more than there are edges. If the lists do not meet this, the loop below asks
  // EdgeTopology_edge_faces for every corner instead.
  if (t && t->edge_face_offsets.data && t->edge_faces.data &&
      t->edge_face_offsets.count >= uint64_t{t->edge_count} + 1) {
    ef_offsets = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
    ef_list = reinterpret_cast<const uint32_t*>(t->edge_faces.data);
  }
  if (!ef_offsets) {
    for (uint32_t f = 0; f < F; ++f) {
      for (uint32_t cc = s->face_offsets[f]; cc < s->face_offsets[f + 1]; ++cc) {
        uint32_t nf = 0;
        const uint32_t* faces = nullptr;
        EdgeTopology_edge_faces(t, s->corner_edges[cc], &faces, &nf);
        across[cc] = nf != 2 || (faces[0] != f && faces[1] != f) ? kBevelNone : faces[0] == f ? faces[1] : faces[0];
      }
    }
    return across;
  }
  // The lists read directly, with the checks EdgeTopology_edge_faces makes.
  const uint32_t edges = t->edge_count;
  const uint64_t listed = t->edge_faces.count;
  constexpr uint32_t kAhead = 128;
  for (uint32_t f = 0; f < F; ++f) {
    for (uint32_t cc = s->face_offsets[f]; cc < s->face_offsets[f + 1]; ++cc) {
      // Prefetching runs in two stages: the offset entry is requested 256 corners ahead, and the
      // list it points to 128 corners ahead, when the offset has had time to arrive. The second
      // stage really reads ef_offsets[e1], so the edge index is checked first. The last 256
      // corners go without prefetching, which changes speed but not results.
      if (cc + 2 * kAhead < corners) {
        const uint32_t e2 = s->corner_edges[cc + 2 * kAhead];
        if (e2 < edges) __builtin_prefetch(ef_offsets + e2);
        const uint32_t e1 = s->corner_edges[cc + kAhead];
        if (e1 < edges) __builtin_prefetch(ef_list + ef_offsets[e1]);
      }
      const uint32_t e = s->corner_edges[cc];
      uint32_t other = kBevelNone;
      if (e < edges) {
        const uint32_t lo = ef_offsets[e], hi = ef_offsets[e + 1];
        // Accepts exactly two listed faces that lie inside the list. Widening lo to 64 bits keeps
        // lo + 2 from wrapping around near the top of the 32-bit range.
        if (uint64_t{lo} + 2 == hi && hi <= listed) {
          const uint32_t a = ef_list[lo], b = ef_list[lo + 1];
          if (a == f || b == f) other = a == f ? b : a;
        }
      }
      across[cc] = other;
    }
  }
  return across;
}

// CarveCut_neighbour for a corner whose face across is known.
int32_t neighbour_across(const BevelState* s, const CarveState* c, uint32_t face, uint32_t corner, uint32_t other) {
  if (other == kBevelNone) return -1;
  if (c->face_first_piece[other] == kBevelNone) return static_cast<int32_t>(other);
  // The points are passed in reverse order because a neighbour with matching winding walks the
  // shared edge the other way. If this face goes from point 5 to 9, the piece sought has a side
  // from 9 to 5. No match gives -1, and the flood does not cross there.
  const int32_t p =
      CarveCut_find_piece(c, other, s->corner_points[next_corner(s, face, corner)], s->corner_points[corner]);
  return p < 0 ? -1 : static_cast<int32_t>(s->mesh_face_count + static_cast<uint32_t>(p));
}

// Seeds the queue with pieces already labelled 2 and with the regions beside active bevelled
// edges, then spreads from it. Each queued node carries label 2, so 2 is the one label handed on,
// and a conflict means reaching a piece that the split gave another nonzero label. Returns 0 on a
// conflict or when the queue cannot be allocated.
int32_t run_flood(const BevelState* s, CarveState* c) {
  const uint32_t F = s->mesh_face_count;
  Flood fl{s, c, static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (uint64_t{c->piece_count} + F + 1))), 0};
  if (!fl.queue) return 0;
  uint32_t* across = faces_across(s);
  // When the table of opposite faces could not be allocated, each lookup goes through the
  // topology. The answers are the same, so running out of memory there costs speed and does not
  // fail the cut.
  auto neighbour = [&](uint32_t face, uint32_t corner) {
    return across ? neighbour_across(s, c, face, corner, across[corner]) : CarveCut_neighbour(s, c, face, corner);
  };
  c->flood_node = kBevelNone;
  int32_t ok = 1;
  for (uint32_t p = 0; p < c->piece_count; ++p) {
    // These pieces go straight into the queue because visit would see their label as already set
    // and skip them, and their neighbours would then not be reached from them.
    if (c->piece_label[p] == 2) fl.queue[fl.count++] = F + p;
  }
  for (uint32_t m = 0; ok && m < s->bevel_edge_count; ++m) {
    if (!BevelState_active(s, m)) continue;
    const uint32_t e = s->bevel_edges[m].edge;
    const uint32_t* faces = nullptr;
    uint32_t nf = 0;
    EdgeTopology_edge_faces(s->topology, e, &faces, &nf);
    for (uint32_t i = 0; ok && i < nf; ++i) {
      const uint32_t k = faces[i];
      if (c->face_first_piece[k] == kBevelNone) {
        ok = fl.visit(static_cast<int32_t>(k), 2);
        continue;
      }
      // In a split face, the seed is the piece that holds the bevelled edge as one unbroken side.
      // If no piece has both end points next to each other in that direction, nothing is seeded at
      // this corner. The loop covers all corners, so a face that uses the edge twice is handled at
      // both places.
      for (uint32_t cc = s->face_offsets[k]; ok && cc < s->face_offsets[k + 1]; ++cc) {
        if (s->corner_edges[cc] != e) continue;
        const int32_t p =
            CarveCut_find_piece(c, k, s->corner_points[cc], s->corner_points[next_corner(s, k, cc)]);
        if (p >= 0) ok = fl.visit(static_cast<int32_t>(F + p), 2);
      }
    }
  }
  // The queue grows while it is being read, so fl.count must be read again on every pass.
  for (uint32_t h = 0; ok && h < fl.count; ++h) {
    const uint32_t node = fl.queue[h];
    // Remembered so that print_conflict can tell which node the label came from.
    c->flood_node = node;
    // Queued faces lie anywhere: their corner rows are asked for ahead.
    if (across && h + 32 < fl.count) {
      const uint32_t far_node = fl.queue[h + 32];
      if (far_node < F) __builtin_prefetch(s->face_offsets + far_node);
      const uint32_t near_node = fl.queue[h + 16];
      if (near_node < F) __builtin_prefetch(across + s->face_offsets[near_node]);
      const uint32_t next = fl.queue[h + 8];
      if (next < F) {
        for (uint32_t cc = s->face_offsets[next]; cc < s->face_offsets[next + 1]; ++cc) {
          if (across[cc] == kBevelNone) continue;
          __builtin_prefetch(c->face_first_piece + across[cc]);
          __builtin_prefetch(c->face_label + across[cc]);
        }
      }
    }
    if (node < F) {
      for (uint32_t cc = s->face_offsets[node]; ok && cc < s->face_offsets[node + 1]; ++cc) {
        ok = fl.visit(neighbour(node, cc), c->face_label[node]);
      }
      continue;
    }
    const uint32_t p = node - F;
    const uint32_t face = c->piece_face[p];
    const CarveCorner* pc = c->piece_corners + c->piece_first_corner[p];
    const uint32_t n = c->piece_corner_count[p];
    for (uint32_t k = 0; ok && k < n; ++k) {
      const CarveCorner& a = pc[k];
      const CarveCorner& b = pc[(k + 1) % n];
      // A piece passes its label on just through sides that are a complete mesh edge: both ends of
      // kind 0, and the second the face corner directly after the first. In a face with corners 8
      // to 11, the side from 11 to 8 qualifies through the wrap, while one from 8 to 10 does not.
      if (a.kind != 0 || b.kind != 0 || b.corner != next_corner(s, face, a.corner)) continue;
      uint32_t lo = 0, hi = 0;
      // A chord running along this edge makes the edge itself part of the cut, so the label must
      // not cross it.
      if (CarveCut_edge_chords(c, s->corner_edges[a.corner], &lo, &hi)) continue;
      ok = fl.visit(neighbour(face, a.corner), c->piece_label[p]);
    }
  }
  c->flood_node = kBevelNone;
  Heap_free(across);
  Heap_free(fl.queue);
  return ok;
}

// Frees the piece arrays of one block record.
void free_block(CarveState* b) {
  Heap_free(b->piece_first_corner);
  Heap_free(b->piece_corner_count);
  Heap_free(b->piece_label);
  Heap_free(b->piece_face);
  Heap_free(b->piece_corners);
}

// Chords across faces, grouped by face. Chords offsets[k] to offsets[k + 1] - 1 belong to face
// keys[k], and from and to hold their end points at the same index.
struct FaceChords {
  uint32_t* keys;
  uint32_t* offsets;
  uint32_t key_count;
  uint32_t* from;
  uint32_t* to;
};

// Compares all four fields, so two records that tie are equal in each of them. std::sort is not
// stable, and this keeps its result independent of the library's sorting method. The order field
// must not be NaN, which would break the strict ordering std::sort relies on.
bool record_less(const CarveSortRecord& x, const CarveSortRecord& y) {
  if (x.key != y.key) return x.key < y.key;
  if (x.order != y.order) return x.order < y.order;
  if (x.a != y.a) return x.a < y.a;
  return x.b < y.b;
}

// The order of Carve_sort_records for keys below key_limit: records are
// bucketed by key through `scratch` (n records) and `counts` (key_limit + 1),
// then each bucket is sorted on its own; few records share a key.
void sort_by_buckets(CarveSortRecord* r, uint32_t n, uint32_t key_limit, CarveSortRecord* scratch, uint32_t* counts) {
  for (uint32_t i = 0; i < n; ++i) {
    // Keys index the counts directly, so a single key beyond the limit sends the whole array to
    // the comparison sort, which gives the same order.
    if (r[i].key >= key_limit) return Carve_sort_records(r, n);
  }
  std::memset(counts, 0, sizeof(uint32_t) * (uint64_t{key_limit} + 1));
  // Counting one slot higher lets the running sum turn counts[k] into the start of bucket k. For
  // keys 2, 0, 2 with limit 3, the counts 0, 1, 0, 2 become 0, 1, 1, 3, so key 0 takes slot 0 and
  // key 2 takes slots 1 and 2.
  for (uint32_t i = 0; i < n; ++i) ++counts[r[i].key + 1];
  for (uint32_t k = 0; k < key_limit; ++k) counts[k + 1] += counts[k];
  for (uint32_t i = 0; i < n; ++i) scratch[counts[r[i].key]++] = r[i];
  std::memcpy(r, scratch, sizeof(CarveSortRecord) * n);
  for (uint32_t lo = 0; lo < n;) {
    uint32_t hi = lo + 1;
    while (hi < n && r[hi].key == r[lo].key) ++hi;
    if (hi - lo > 1) std::sort(r + lo, r + hi, record_less);
    lo = hi;
  }
}

}  // namespace

void Carve_sort_records(CarveSortRecord* r, uint32_t n) { std::sort(r, r + n, record_less); }

// Finds the runs of equal keys, so the records must already be sorted by key. Keys 3, 3, 7 give
// the list {3, 7} and offsets {0, 2, 3}. The arrays are sized for all keys being different, plus
// one closing offset.
int32_t Carve_group_by_key(const CarveSortRecord* r, uint32_t n, uint32_t** keys, uint32_t** offsets,
                           uint32_t* key_count) {
  uint32_t* k = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (n ? n : 1)));
  uint32_t* o = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (uint64_t{n} + 1)));
  if (!k || !o) {
    Heap_free(k);
    Heap_free(o);
    return 0;
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (i == 0 || r[i].key != r[i - 1].key) {
      k[count] = r[i].key;
      o[count] = i;
      ++count;
    }
  }
  o[count] = n;
  // The old tables are released once both new ones exist, so a failed allocation leaves the
  // caller's tables as they were. The pointers passed in must therefore be null or own heap
  // memory.
  Heap_free(*keys);
  Heap_free(*offsets);
  *keys = k;
  *offsets = o;
  *key_count = count;
  return 1;
}

int32_t CarveCut_edge_cut_points(const CarveState* c, uint32_t edge, uint32_t* first, uint32_t* last) {
  // The direct table exists after CarveCut_run has built it; while it is null, the lookup bisects
  // the key list.
  if (c->edge_cut_group) return group_range(c->edge_cut_group, c->edge_cut_offsets, edge, first, last);
  return key_range(c->edge_cut_keys, c->edge_cut_offsets, c->edge_cut_key_count, edge, first, last);
}

int32_t CarveCut_edge_chords(const CarveState* c, uint32_t edge, uint32_t* first, uint32_t* last) {
  if (c->edge_chord_group) return group_range(c->edge_chord_group, c->edge_chord_offsets, edge, first, last);
  return key_range(c->edge_chord_keys, c->edge_chord_offsets, c->edge_chord_key_count, edge, first, last);
}

// Searches the pieces of a split face for a side running from one point directly to the other,
// including the side that closes the loop. Direction matters: a side from `to` to `from` does not
// match. A face that is not split gives -1, as does a side that is not found.
int32_t CarveCut_find_piece(const CarveState* c, uint32_t face, uint32_t from, uint32_t to) {
  if (c->face_first_piece[face] == kBevelNone) return -1;
  const uint32_t first = c->face_first_piece[face];
  for (uint32_t p = first; p < first + c->face_piece_count[face]; ++p) {
    const CarveCorner* pc = c->piece_corners + c->piece_first_corner[p];
    const uint32_t n = c->piece_corner_count[p];
    for (uint32_t k = 0; k < n; ++k) {
      if (pc[k].point == from && pc[(k + 1) % n].point == to) return static_cast<int32_t>(p);
    }
  }
  return -1;
}

// Returns a flood node: the face number itself for an unsplit neighbour, or mesh_face_count plus
// the piece number for a split one. Gives -1 unless the edge has exactly two faces, one of them
// this face.
int32_t CarveCut_neighbour(const BevelState* s, const CarveState* c, uint32_t face, uint32_t corner) {
  uint32_t nf = 0;
  const uint32_t* faces = nullptr;
  EdgeTopology_edge_faces(s->topology, s->corner_edges[corner], &faces, &nf);
  if (nf != 2 || (faces[0] != face && faces[1] != face)) return -1;
  const uint32_t other = faces[0] == face ? faces[1] : faces[0];
  if (c->face_first_piece[other] == kBevelNone) return static_cast<int32_t>(other);
  const int32_t p =
      CarveCut_find_piece(c, other, s->corner_points[next_corner(s, face, corner)], s->corner_points[corner]);
  return p < 0 ? -1 : static_cast<int32_t>(s->mesh_face_count + static_cast<uint32_t>(p));
}

// The order of stages matters: cut points and chords are grouped first, the split of the touched
// faces uses them, the merge gives pieces their final numbers, and the flood needs those numbers.
// Returns 0 on failure; a failed split or a flood conflict also sets message and failing_face.
int32_t CarveCut_run(BevelState* s, CarveState* c) {
  const bool profiling = Os_env_is_set("BRIM_BEVEL_PROFILE");
  double t0 = profiling ? Clock_wall_ms() : 0.0, t1 = 0, t2 = 0, t3 = 0;
  const uint32_t F = s->mesh_face_count;
  // Earlier contents are not kept.
  void* old[] = {c->face_first_piece, c->face_piece_count, c->face_label, c->piece_first_corner,
                 c->piece_corner_count, c->piece_label, c->piece_face, c->piece_corners};
  for (void* b : old) Heap_free(b);
  c->face_first_piece = c->face_piece_count = c->piece_first_corner = c->piece_corner_count = c->piece_face = nullptr;
  c->face_label = c->piece_label = nullptr;
  c->piece_corners = nullptr;
  c->piece_count = c->piece_capacity = c->piece_corner_total = c->piece_corner_capacity = 0;

  c->face_first_piece = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (F ? F : 1)));
  c->face_piece_count = static_cast<uint32_t*>(Heap_calloc(F ? F : 1, sizeof(uint32_t)));
  c->face_label = static_cast<uint8_t*>(Heap_calloc(F ? F : 1, 1));
  uint8_t* touched = static_cast<uint8_t*>(Heap_calloc(F ? F : 1, 1));
  const uint32_t nstops = c->stop_count;
  CarveSortRecord* rec = static_cast<CarveSortRecord*>(Heap_alloc(sizeof(CarveSortRecord) * (nstops ? nstops : 1)));
  CarveSortRecord* rec_scratch =
      static_cast<CarveSortRecord*>(Heap_alloc(sizeof(CarveSortRecord) * (nstops ? nstops : 1)));
  // The same buckets serve records keyed by edge and records keyed by face, so they are sized for
  // the larger of the two counts.
  const uint32_t key_limit = std::max(s->mesh_edge_count, F);
  uint32_t* buckets = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (uint64_t{key_limit} + 1)));
  uint32_t* touched_list = nullptr;
  CarveState* blocks = nullptr;
  uint32_t block_count = 0;
  FaceChords fc{};
  uint32_t* face_group = nullptr;
  int32_t ok = 0;
  // Every exit after this point goes through here. The captures are by reference and the pointers
  // start out null, so it releases whatever has been allocated by then.
  auto finish = [&](int32_t result) {
    Heap_free(touched);
    Heap_free(rec);
    Heap_free(rec_scratch);
    Heap_free(buckets);
    Heap_free(touched_list);
    if (blocks) {
      for (uint32_t b = 0; b < block_count; ++b) free_block(&blocks[b]);
      Heap_free(blocks);
    }
    Heap_free(face_group);
    Heap_free(fc.keys);
    Heap_free(fc.offsets);
    Heap_free(fc.from);
    Heap_free(fc.to);
    return result;
  };
  if (!c->face_first_piece || !c->face_piece_count || !c->face_label || !touched || !rec || !rec_scratch || !buckets) {
    return finish(0);
  }
  // Marks all faces as unsplit; the lookups treat kBevelNone here as a whole face.
  std::memset(c->face_first_piece, 0xFF, sizeof(uint32_t) * F);

  // Cut points. Equal parameters sort by point and stop too, so that one
  // point seen by two stops lands next to itself and is dropped, and the
  // order is the same on every runtime.
  uint32_t n = 0;
  for (uint32_t i = 0; i < nstops; ++i) {
    const CarveStop& st = c->stops[i];
    if (st.location.kind == kCarveOnEdge) rec[n++] = CarveSortRecord{st.location.index, st.point, i, st.location.t};
  }
  sort_by_buckets(rec, n, key_limit, rec_scratch, buckets);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Compares edge and point with the last record kept and ignores the parameter, so the one with
    // the smallest parameter stays. Stops 3 and 7 both placing point 9 on edge 5 at 0.25 leave one
    // cut point, from stop 3.
    if (kept && rec[kept - 1].key == rec[i].key && rec[kept - 1].a == rec[i].a) continue;
    rec[kept++] = rec[i];
  }
  // These tables hold positions in the key lists that are about to be replaced. Clearing them
  // sends lookups back to bisection until new tables are built.
  Heap_free(c->edge_cut_group);
  Heap_free(c->edge_chord_group);
  c->edge_cut_group = c->edge_chord_group = nullptr;
  if (!Carve_group_by_key(rec, kept, &c->edge_cut_keys, &c->edge_cut_offsets, &c->edge_cut_key_count)) return finish(0);
  Heap_free(c->cut_point_points);
  Heap_free(c->cut_point_params);
  c->cut_point_points = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (kept ? kept : 1)));
  c->cut_point_params = static_cast<double*>(Heap_alloc(sizeof(double) * (kept ? kept : 1)));
  if (!c->cut_point_points || !c->cut_point_params) return finish(0);
  for (uint32_t i = 0; i < kept; ++i) {
    c->cut_point_points[i] = rec[i].a;
    c->cut_point_params[i] = rec[i].order;
  }

  // Chords along edges, then across faces, each in walk order.
  auto collect = [&](bool along_edge) {
    uint32_t m = 0;
    for (uint32_t g = 0; g < c->segment_count; ++g) {
      const CarveSegment& seg = c->segments[g];
      // A stop's via fields describe the step that arrives at it, so the first stop of a segment
      // makes no chord. A step with a face set counts as a face chord even if an edge is set too,
      // so no step is collected twice.
      for (uint32_t l = 1; l < seg.stop_count; ++l) {
        const CarveStop& st = c->stops[seg.first_stop + l];
        const uint32_t prev = c->stops[seg.first_stop + l - 1].point;
        if (along_edge ? (st.via_face < 0 && st.via_edge >= 0) : st.via_face >= 0) {
          const uint32_t key = static_cast<uint32_t>(along_edge ? st.via_edge : st.via_face);
          // The running number serves as the sort order, which keeps chords with the same key in
          // the order they were walked.
          rec[m] = CarveSortRecord{key, prev, st.point, static_cast<double>(m)};
          ++m;
        }
      }
    }
    sort_by_buckets(rec, m, key_limit, rec_scratch, buckets);
    return m;
  };
  n = collect(true);
  if (!Carve_group_by_key(rec, n, &c->edge_chord_keys, &c->edge_chord_offsets, &c->edge_chord_key_count)) {
    return finish(0);
  }
  Heap_free(c->edge_chord_pairs);
  c->edge_chord_pairs = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * 2 * (n ? n : 1)));
  if (!c->edge_chord_pairs) return finish(0);
  for (uint32_t i = 0; i < n; ++i) c->edge_chord_pairs[2 * i] = rec[i].a, c->edge_chord_pairs[2 * i + 1] = rec[i].b;
  c->edge_cut_group = make_groups(c->edge_cut_keys, c->edge_cut_key_count, s->mesh_edge_count);
  c->edge_chord_group = make_groups(c->edge_chord_keys, c->edge_chord_key_count, s->mesh_edge_count);
  if (!c->edge_cut_group || !c->edge_chord_group) return finish(0);
  // This overwrites rec, so the edge chords must already have been copied to edge_chord_pairs.
  n = collect(false);
  if (!Carve_group_by_key(rec, n, &fc.keys, &fc.offsets, &fc.key_count)) return finish(0);
  fc.from = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (n ? n : 1)));
  fc.to = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (n ? n : 1)));
  if (!fc.from || !fc.to) return finish(0);
  face_group = make_groups(fc.keys, fc.key_count, F);
  if (!face_group) return finish(0);
  for (uint32_t i = 0; i < n; ++i) fc.from[i] = rec[i].a, fc.to[i] = rec[i].b;
  if (profiling) t1 = Clock_wall_ms();

  // Touched faces.
  auto touch_edge = [&](int64_t e) {
    uint32_t nf = 0;
    const uint32_t* faces = nullptr;
    EdgeTopology_edge_faces(s->topology, static_cast<uint32_t>(e), &faces, &nf);
    for (uint32_t i = 0; i < nf; ++i) touched[faces[i]] = 1;
  };
  // The stops name edges in walk order: their face lists are asked for a
  // few stops ahead, the offsets first.
  const EdgeTopology* t = s->topology;
  const bool fetch =
      t && t->edge_face_offsets.data && t->edge_faces.data && t->edge_face_offsets.count >= uint64_t{t->edge_count} + 1;
  const uint32_t* ef_offsets = fetch ? reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data) : nullptr;
  const uint32_t* ef_list = fetch ? reinterpret_cast<const uint32_t*>(t->edge_faces.data) : nullptr;
  auto stop_edge = [&](const CarveStop& st, int which) -> int64_t {
    // Selector 0 gives the edge the stop lies on and 1 the edge it arrived along, with a negative
    // value for none. These are the same edges that touch_edge is given below.
    return which == 0 ? (st.location.kind == kCarveOnEdge ? int64_t{st.location.index} : -1) : st.via_edge;
  };
  constexpr uint32_t kAhead = 16;
  for (uint32_t i = 0; i < nstops; ++i) {
    const CarveStop& st = c->stops[i];
    if (fetch && i + 2 * kAhead < nstops) {
      for (int which = 0; which < 2; ++which) {
        const int64_t e2 = stop_edge(c->stops[i + 2 * kAhead], which);
        if (e2 >= 0 && e2 < t->edge_count) __builtin_prefetch(ef_offsets + e2);
        const int64_t e1 = stop_edge(c->stops[i + kAhead], which);
        if (e1 >= 0 && e1 < t->edge_count) __builtin_prefetch(ef_list + ef_offsets[e1]);
      }
    }
    if (st.via_face >= 0 && static_cast<uint32_t>(st.via_face) < F) touched[st.via_face] = 1;
    if (st.location.kind == kCarveOnEdge) touch_edge(st.location.index);
    if (st.via_edge >= 0) touch_edge(st.via_edge);
  }
  uint32_t touched_count = 0;
  for (uint32_t f = 0; f < F; ++f) touched_count += touched[f];
  touched_list = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (touched_count ? touched_count : 1)));
  if (!touched_list) return finish(0);
  touched_count = 0;
  // The list comes out in ascending face order, and that order fixes the block contents and the
  // final piece numbers.
  for (uint32_t f = 0; f < F; ++f) {
    if (touched[f]) touched_list[touched_count++] = f;
  }
  // Rounds up so that a partly filled last block is counted: with 100 faces to a block, 250
  // touched faces would make 3 blocks. No touched faces make no blocks.
  block_count = (touched_count + kCarveCutBlock - 1) / kCarveCutBlock;
  blocks = static_cast<CarveState*>(Heap_calloc(block_count ? block_count : 1, sizeof(CarveState)));
  if (!blocks) return finish(0);
  // Zeroed memory would name face 0 as the failing one.
  for (uint32_t b = 0; b < block_count; ++b) blocks[b].failing_face = -1;

  // Each block writes its pieces to its own CarveState, and a touched face belongs to one block,
  // so workers do not share output. The scratch is reused across the blocks of one call.
  auto worker = [&](uint32_t, uint64_t lo, uint64_t hi) {
    CarveFaceScratch scratch{};
    for (uint64_t b = lo; b < hi; ++b) {
      CarveState* out = &blocks[b];
      const uint32_t end = std::min<uint32_t>(touched_count, static_cast<uint32_t>(b + 1) * kCarveCutBlock);
      for (uint32_t i = static_cast<uint32_t>(b) * kCarveCutBlock; i < end; ++i) {
        const uint32_t f = touched_list[i];
        uint32_t first = 0, last = 0;
        // The result can be ignored because both bounds start at 0: a face touched just through
        // its edges is split with an empty chord list.
        group_range(face_group, fc.offsets, f, &first, &last);
        if (!CarveFace_split(s, c, out, &scratch, f, fc.from + first, fc.to + first, last - first)) {
          // The check after the split looks at the message alone, so a failure must carry one.
          if (!out->message) out->message = "split";
          out->failing_face = static_cast<int32_t>(f);
          break;
        }
      }
    }
    CarveFaceScratch_free(&scratch);
  };
  if (block_count <= kCarveCutInlineBlocks) {
    if (block_count) worker(0, 0, block_count);
  } else {
    Parallel_for(0, block_count, 1, worker);
  }
  for (uint32_t b = 0; b < block_count; ++b) {
    // The lowest failing block is reported. Other blocks still run after one fails, so the
    // reported face does not depend on thread timing.
    if (blocks[b].message) {
      c->message = blocks[b].message;
      c->failing_face = blocks[b].failing_face;
      return finish(0);
    }
  }

  // Merge the blocks in block order.
  uint64_t pieces = 0, corners = 0;
  for (uint32_t b = 0; b < block_count; ++b) pieces += blocks[b].piece_count, corners += blocks[b].piece_corner_total;
  // The totals are summed in 64 bits because pieces and corners are stored with 32-bit indices,
  // which a larger result would overflow.
  if (pieces > UINT32_MAX || corners > UINT32_MAX) return finish(0);
  const uint64_t pn = pieces ? pieces : 1;
  c->piece_first_corner = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * pn));
  c->piece_corner_count = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * pn));
  c->piece_label = static_cast<uint8_t*>(Heap_alloc(pn));
  c->piece_face = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * pn));
  c->piece_corners = static_cast<CarveCorner*>(Heap_alloc(sizeof(CarveCorner) * (corners ? corners : 1)));
  if (!c->piece_first_corner || !c->piece_corner_count || !c->piece_label || !c->piece_face || !c->piece_corners) {
    return finish(0);
  }
  c->piece_capacity = static_cast<uint32_t>(pieces);
  c->piece_corner_capacity = static_cast<uint32_t>(corners);
  for (uint32_t b = 0; b < block_count; ++b) {
    const CarveState& r = blocks[b];
    const uint32_t pbase = c->piece_count, cbase = c->piece_corner_total;
    for (uint32_t p = 0; p < r.piece_count; ++p) {
      c->piece_first_corner[pbase + p] = r.piece_first_corner[p] + cbase;
      c->piece_corner_count[pbase + p] = r.piece_corner_count[p];
      c->piece_label[pbase + p] = r.piece_label[p];
      c->piece_face[pbase + p] = r.piece_face[p];
    }
    if (r.piece_corner_total) std::memcpy(c->piece_corners + cbase, r.piece_corners, sizeof(CarveCorner) * r.piece_corner_total);
    const uint32_t end = std::min<uint32_t>(touched_count, (b + 1) * kCarveCutBlock);
    // The split numbers pieces from the start of their block, so the pieces merged so far are
    // added. If block 0 made 5 pieces, a face in block 1 whose first piece was 2 now starts at 7.
    for (uint32_t i = b * kCarveCutBlock; i < end; ++i) c->face_first_piece[touched_list[i]] += pbase;
    c->piece_count += r.piece_count;
    c->piece_corner_total += r.piece_corner_total;
  }
  if (profiling) t2 = Clock_wall_ms();

  if (!run_flood(s, c)) return finish(0);
  if (profiling) t3 = Clock_wall_ms();
  // Pieces the flood did not reach are on the kept side. This has to wait until the flood is done,
  // because 0 is how visit recognises a region that is still free. Whole faces that were not
  // reached keep 0 in face_label.
  for (uint32_t p = 0; p < c->piece_count; ++p) {
    if (c->piece_label[p] == 0) c->piece_label[p] = 1;
  }
  ok = 1;
  if (profiling) {
    std::fprintf(stderr, "  carve cut ms: setup=%.3f split=%.3f flood=%.3f final=%.3f (polys %u)\n", t1 - t0,
                 t2 - t1, t3 - t2, Clock_wall_ms() - t3, c->piece_count);
  }
  return finish(ok);
}

}  // namespace brim
