// The geometry of the band for each attempt: the selected edges' offsets
// and chains, the sheets the surface falls into between selected edges and
// creases, and the field of nearest and second-nearest selected edges that
// spreads over each sheet from the selected edges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_field.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Fills Carve2State in three steps, each reading what the one before it left there. The chain step
// turns the angle between the two faces at a selected edge into an offset and strings the edges
// into runs with arc lengths. The sheet step reads the smallest of those offsets and unites faces
// across edges that are neither selected nor creased. The field step reads the sheet ids, makes
// one node per vertex and sheet, gives nodes at selected edges the value 0 and spreads values
// outward through a min-heap. So the order is chains, sheets, field; a return of 0 means storage
// could not be had.
constexpr double kCos35 = 0.8191520442889918;
constexpr double kSliver = 1e-4;
constexpr double kShortCrease = 0.25;
constexpr double kReach = 2.5;
constexpr double kUnreached = 1e300;
constexpr uint32_t kSeen = 64;

Carve2Vec Between(const double* a, const double* b) { return Carve2_unit({b[0] - a[0], b[1] - a[1], b[2] - a[2]}); }

double Length(const double* a, const double* b) {
  return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
}

// Replaces the array with a new one, so the old contents are gone even when the allocation fails.
// A count of 0 still asks for one element, which lets a null pointer mean failure and nothing
// else.
template <class T>
bool Fresh(T** array, uint64_t count, bool zero = false) {
  Heap_free(*array);
  *array = static_cast<T*>(zero ? Heap_calloc_array(count ? count : 1, sizeof(T))
                                : Heap_alloc_array(count ? count : 1, sizeof(T)));
  return *array != nullptr;
}

}  // namespace

// ---------------------------------------------------------------- chains

int32_t Carve2_build_chains(Carve2State* s) {
  const Carve2Mesh* m = &s->mesh;
  const Carve2EdgeTable* t = &s->edges;
  const uint32_t nv = m->vertex_count, n = s->selected_count;
  // The counts drop to 0 before the arrays are replaced, and vertex_offset_count returns to nv
  // once the three vertex arrays exist. A failed allocation therefore leaves no count that
  // promises entries in a freed array.
  s->vertex_offset_count = 0;
  s->chain_count = s->chain_edge_count = 0;
  if (!Fresh(&s->vertex_offset, nv, true) || !Fresh(&s->vertex_degree, nv, true) || !Fresh(&s->vertex_node, nv, true))
    return 0;
  s->vertex_offset_count = nv;
  // With nothing selected this stays at 1e300. The sheet step then asks for edges of at least
  // 2.5e299 before it calls one a crease, so creases do not split sheets in that case.
  s->min_offset = 1e300;
  s->max_offset = 0;
  if (!Fresh(&s->selected_offset, n) || !Fresh(&s->selected_chain, n) || !Fresh(&s->selected_arc_lo, n) ||
      !Fresh(&s->selected_arc_hi, n) || !Fresh(&s->selected_bisector, 3ull * n))
    return 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t e = Carve2KeyMap_find(&t->map, Carve2_edge_key(s->selected_lo[j], s->selected_hi[j]));
    // A normal stays zero when the edge is not in the table or lacks a face on that side. The dot
    // product below is then 0, and the edge gets the offset of a right angle.
    Carve2Vec a{0, 0, 0}, b{0, 0, 0};
    if (e != kCarve2None) {
      if (t->edge_faces[2 * e] >= 0) a = Carve2_unit(Carve2Mesh_face_normal(m, static_cast<uint32_t>(t->edge_faces[2 * e])));
      if (t->edge_faces[2 * e + 1] >= 0)
        b = Carve2_unit(Carve2Mesh_face_normal(m, static_cast<uint32_t>(t->edge_faces[2 * e + 1])));
    }
    const double c = std::min(1.0, a.x * b.x + a.y * b.y + a.z * b.z);
    const double half = std::sqrt(std::max(0.0, (c + 1) / 2));
    // Here half is the cosine of half the angle between the two normals. With weight 1 and width
    // 0.2, coplanar faces give 0.2 / 2 = 0.1 and faces at a right angle give 0.2 / (2 * 0.7071) =
    // 0.1414. The floor of 0.25 caps the offset at twice the width, here 0.4, where the normals
    // almost oppose each other and the division would blow up.
    const double offset = std::fabs(s->selected_weight[j]) * s->options->width / (2 * std::max(0.25, half));
    s->selected_offset[j] = offset;
    const Carve2Vec bis = Carve2_unit({a.x + b.x, a.y + b.y, a.z + b.z});
    s->selected_bisector[3ull * j] = bis.x;
    s->selected_bisector[3ull * j + 1] = bis.y;
    s->selected_bisector[3ull * j + 2] = bis.z;
    s->min_offset = std::min(s->min_offset, offset);
    s->max_offset = std::max(s->max_offset, offset);
    s->selected_chain[j] = kCarve2None;
    s->selected_arc_lo[j] = s->selected_arc_hi[j] = 0;
  }

  // Selected edges of each vertex, in index order.
  HeapScope scope;
  // Counts go one slot up so that the prefix sum turns them into start positions. For edges 0 =
  // (0, 1) and 1 = (1, 2) the counts are 0, 1, 2, 1, the starts become 0, 1, 3, 4, and around
  // holds 0, 0, 1, 1: vertex 1 owns slots 1 and 2.
  auto* first = scope.calloc_array<uint32_t>(nv + 1ull);
  auto* around = scope.alloc_array<uint32_t>(2ull * (n ? n : 1));
  auto* visited = scope.calloc_array<uint8_t>(n ? n : 1);
  if (!first || !around || !visited) return 0;
  for (uint32_t j = 0; j < n; ++j) {
    ++first[s->selected_lo[j] + 1];
    ++first[s->selected_hi[j] + 1];
  }
  for (uint32_t v = 0; v < nv; ++v) first[v + 1] += first[v];
  {
    auto* cursor = scope.alloc_array<uint32_t>(nv ? nv : 1);
    if (!cursor) return 0;
    // The fill advances its own copy of the starts, because first is still needed unchanged for
    // the degrees and for the walk.
    std::memcpy(cursor, first, sizeof(uint32_t) * nv);
    for (uint32_t j = 0; j < n; ++j) {
      around[cursor[s->selected_lo[j]]++] = j;
      around[cursor[s->selected_hi[j]]++] = j;
    }
    scope.free(cursor);
  }
  auto other = [&](uint32_t j, uint32_t v) { return s->selected_lo[j] == v ? s->selected_hi[j] : s->selected_lo[j]; };
  for (uint32_t v = 0; v < nv; ++v) {
    const uint32_t d = first[v + 1] - first[v];
    s->vertex_degree[v] = static_cast<int32_t>(d);
    double sum = 0;
    for (uint32_t k = first[v]; k < first[v + 1]; ++k) sum += s->selected_offset[around[k]];
    s->vertex_offset[v] = d ? sum / d : 0;
    // A node is a vertex where chains stop: an end, a junction, or a vertex without selected
    // edges. A vertex with exactly two becomes one as well when the path turns by more than 35
    // degrees there.
    if (d != 2) {
      s->vertex_node[v] = 1;
      continue;
    }
    const double* p = m->positions + 3ull * v;
    // One direction runs into the vertex and the other out of it, so a straight path gives a dot
    // product of 1 and a sharper turn a smaller one.
    const Carve2Vec in = Between(m->positions + 3ull * other(around[first[v]], v), p);
    const Carve2Vec out = Between(p, m->positions + 3ull * other(around[first[v] + 1], v));
    s->vertex_node[v] = in.x * out.x + in.y * out.y + in.z * out.z < kCos35 ? 1 : 0;
  }

  // Follows selected edges from start, beginning with edge e, until it reaches a node or runs out
  // of unvisited edges, then appends one chain record. The chain's edges lie next to each other in
  // chain_edges because no other walk runs in between.
  auto walk = [&](uint32_t start, uint32_t e) -> bool {
    Carve2Chain chain{start, start, s->chain_edge_count, 0, 0, 0};
    const uint32_t index = s->chain_count;
    uint32_t v = start;
    double arc = 0;
    while (true) {
      visited[e] = 1;
      s->selected_chain[e] = index;
      void* slots = s->chain_edges;
      if (!Carve2_grow(&slots, &s->chain_edge_capacity, static_cast<uint64_t>(s->chain_edge_count) + 1,
                       sizeof(uint32_t)))
        return false;
      s->chain_edges = static_cast<uint32_t*>(slots);
      s->chain_edges[s->chain_edge_count++] = e;
      ++chain.edge_count;
      const uint32_t w = other(e, v);
      const double length = Length(m->positions + 3ull * v, m->positions + 3ull * w);
      // The arc values belong to the lo and hi vertices, whatever the walking direction. Take
      // edges of length 2 and 3, the first walked from lo and the second from hi: the first gets
      // lo 0 and hi 2, the second hi 2 and lo 5. Code that interpolates between them needs no
      // direction flag.
      if (v == s->selected_lo[e]) {
        s->selected_arc_lo[e] = arc;
        s->selected_arc_hi[e] = arc + length;
      } else {
        s->selected_arc_hi[e] = arc;
        s->selected_arc_lo[e] = arc + length;
      }
      arc += length;
      chain.end_vertex = w;
      // This test comes before the closing test, so a loop that returns to a start which is itself
      // a node keeps closed at 0 although its start and end vertices are equal.
      if (s->vertex_node[w]) break;
      uint32_t next = kCarve2None;
      for (uint32_t k = first[w]; k < first[w + 1] && next == kCarve2None; ++k)
        if (around[k] != e && !visited[around[k]]) next = around[k];
      if (next == kCarve2None) {
        chain.closed = w == start ? 1 : 0;
        break;
      }
      v = w;
      e = next;
    }
    chain.length = arc;
    void* records = s->chains;
    if (!Carve2_grow(&records, &s->chain_capacity, static_cast<uint64_t>(s->chain_count) + 1, sizeof(Carve2Chain)))
      return false;
    s->chains = static_cast<Carve2Chain*>(records);
    s->chains[s->chain_count++] = chain;
    return true;
  };
  // Chains that touch a node are walked first, from their node end. What remains unvisited after
  // this pass consists of loops without a node, which can start anywhere. Run the other way round,
  // the loop pass could start in the middle of an open chain and cut it in two.
  for (uint32_t j = 0; j < n; ++j) {
    if (visited[j]) continue;
    const uint32_t lo = s->selected_lo[j], hi = s->selected_hi[j];
    if (s->vertex_node[lo]) {
      if (!walk(lo, j)) return 0;
    } else if (s->vertex_node[hi]) {
      if (!walk(hi, j)) return 0;
    }
  }
  for (uint32_t j = 0; j < n; ++j)
    if (!visited[j] && !walk(s->selected_lo[j], j)) return 0;
  // One flag per chain, cleared on each rebuild because chain indices are handed out anew.
  if (!Fresh(&s->chain_failed, s->chain_count, true)) return 0;
  return 1;
}

// ---------------------------------------------------------------- sheets

int32_t Carve2_build_sheets(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  const Carve2EdgeTable* t = &s->edges;
  HeapScope scope;
  auto* sliver = scope.alloc_array<uint8_t>(m->face_count ? m->face_count : 1);
  auto* parent = scope.alloc_array<uint32_t>(m->face_count ? m->face_count : 1);
  // Each face's Newell normal and its length, computed once for both tests.
  auto* normal = scope.alloc_array<double>(4ull * (m->face_count ? m->face_count : 1));
  auto* selected = scope.calloc_array<uint8_t>(t->edge_count ? t->edge_count : 1);
  if (!sliver || !Fresh(&s->edge_sheet_border, t->edge_count, true) || !parent || !normal || !selected) return 0;
  // The selection is stored as vertex pairs while the border loop runs over table edges, so it is
  // marked by edge index once instead of being looked up for each edge.
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    const uint32_t e = Carve2KeyMap_find(&t->map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i]));
    if (e != kCarve2None) selected[e] = 1;
  }
  for (uint32_t f = 0; f < m->face_count; ++f) {
    parent[f] = f;
    sliver[f] = 0;
    if (!Carve2_face_live(m->face_states[f])) continue;
    const Carve2Vec n = Carve2Mesh_face_normal(m, f);
    normal[4ull * f] = n.x;
    normal[4ull * f + 1] = n.y;
    normal[4ull * f + 2] = n.z;
    normal[4ull * f + 3] = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    double longest = 0;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const double* p = m->positions + 3ull * m->corner_vertices[c];
      const double* q = m->positions + 3ull * m->corner_vertices[c + 1 < end ? c + 1 : begin];
      const double l = Length(p, q);
      // The longest side is kept squared so that it compares with the normal's length, which grows
      // like an area; the test then does not depend on the model's scale. With a longest side of 2
      // the face is a sliver when its normal is no longer than 1e-4 * 4 = 0.0004.
      longest = std::max(longest, l * l);
    }
    sliver[f] = normal[4ull * f + 3] <= kSliver * longest ? 1 : 0;
  }
  // Carve2_face_cosine's expression over the stored normals.
  auto cosine = [&](uint32_t f, uint32_t g) {
    const double* a = normal + 4ull * f;
    const double* b = normal + 4ull * g;
    if (a[3] <= kCarve2ZeroLength || b[3] <= kCarve2ZeroLength) return 0.0;
    return (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (a[3] * b[3]);
  };
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t a = t->edge_vertices[2 * e], b = t->edge_vertices[2 * e + 1];
    bool border = t->edge_face_counts[e] != 2 || selected[e];
    // A missing face is negative in the table and becomes a huge index here. An edge without
    // exactly two faces is already a border at this point, and the tests on border below keep such
    // an index from being used.
    const uint32_t f = static_cast<uint32_t>(t->edge_faces[2 * e]), g = static_cast<uint32_t>(t->edge_faces[2 * e + 1]);
    // A crease counts only between two faces that are not slivers and along an edge at least a
    // quarter of the smallest offset long. Slivers have unreliable normals and tiny edges often
    // bend sharply, and either would otherwise cut a sheet apart.
    if (!border && !sliver[f] && !sliver[g] &&
        Length(m->positions + 3ull * a, m->positions + 3ull * b) >= kShortCrease * s->min_offset &&
        cosine(f, g) < s->cos_crease)
      border = true;
    s->edge_sheet_border[e] = border ? 1 : 0;
    if (border) continue;
    const uint32_t rf = Carve2_find(parent, f), rg = Carve2_find(parent, g);
    // The lower face index becomes the root, so the result does not depend on the order of the
    // unions: joining faces 5 and 3 sets parent[5] to 3.
    if (rf != rg) parent[std::max(rf, rg)] = std::min(rf, rg);
  }
  auto* id = scope.alloc_array<uint32_t>(m->face_count ? m->face_count : 1);
  if (!id) return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) id[f] = kCarve2None;
  uint32_t sheets = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    // Sheet ids run without gaps from 0, in the order in which live faces first meet them. Faces
    // that are not live keep whatever id they had, so readers have to check the face state first.
    if (!Carve2_face_live(m->face_states[f])) continue;
    const uint32_t r = Carve2_find(parent, f);
    if (id[r] == kCarve2None) id[r] = sheets++;
    m->face_sheets[f] = id[r];
  }
  s->sheet_count = sheets;
  return 1;
}

// ---------------------------------------------------------------- field

namespace {

struct HeapEntry {
  double value;
  uint32_t node;
};

// A binary heap ordered by value that owns its storage. It cannot lower an entry already inside: a
// node whose value improves is pushed again, and the field loop discards the older entry when it
// comes out.
struct MinHeap {
  HeapEntry* data = nullptr;
  uint32_t count = 0, capacity = 0;
  ~MinHeap() { Heap_free(data); }
  bool push(double value, uint32_t node) {
    void* p = data;
    if (!Carve2_grow(&p, &capacity, static_cast<uint64_t>(count) + 1, sizeof(HeapEntry))) return false;
    data = static_cast<HeapEntry*>(p);
    uint32_t i = count++;
    while (i > 0) {
      const uint32_t up = (i - 1) / 2;
      // Moves parents down into the gap instead of swapping, and writes the new entry once at the
      // end. Equal values stop the climb.
      if (!(value < data[up].value)) break;
      data[i] = data[up];
      i = up;
    }
    data[i] = {value, node};
    return true;
  }
  // The heap must not be empty. The last entry is taken off the end and sunk from the root; when
  // it was the sole entry, count is now 0 and nothing is written back.
  HeapEntry pop() {
    const HeapEntry top = data[0];
    const HeapEntry last = data[--count];
    uint32_t i = 0;
    while (true) {
      uint32_t child = 2 * i + 1;
      if (child >= count) break;
      if (child + 1 < count && data[child + 1].value < data[child].value) ++child;
      if (!(data[child].value < last.value)) break;
      data[i] = data[child];
      i = child;
    }
    if (count) data[i] = last;
    return top;
  }
};

// The field's update of node t by value D from edge u; false when the push
// could not grow the heap.
bool Offer(Carve2State* s, MinHeap* heap, uint32_t t, double D, int32_t u) {
  Carve2Node& node = s->nodes[t];
  // The two slots of a node hold different edges, and best is at most second. An offer from an
  // edge that does not hold the best slot can therefore improve second or take over best, while
  // one from the best edge can lower best alone.
  if (u != node.best_edge) {
    if (!(D < node.best)) {
      if (u == node.second_edge) {
        node.second = std::min(node.second, D);
      } else if (D < node.second) {
        node.second = D;
        node.second_edge = u;
      }
      // A change to second queues nothing; it travels on with the node's two slots when an entry
      // for its best value is popped.
      return true;
    }
    // The old best moves down before it is overwritten. With best 0.4 from edge 7 and second 0.9
    // from edge 2, an offer of 0.3 from edge 5 leaves 0.3 from edge 5 and 0.4 from edge 7, and the
    // 0.9 is dropped.
    node.second = node.best;
    node.second_edge = node.best_edge;
    node.best_edge = u;
    node.best = D;
    return heap->push(D, t);
  }
  if (D < node.best) {
    node.best = D;
    return heap->push(D, t);
  }
  return true;
}

// Looks at the two sides of face f that meet at v and tells whether either is selected. It reads
// selected_map, which has to match the current selection.
bool FaceHasSelectedAt(const Carve2State* s, uint32_t f, uint32_t v) {
  const Carve2Mesh* m = &s->mesh;
  const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
  for (uint32_t c = begin; c < end; ++c) {
    if (m->corner_vertices[c] != v) continue;
    const uint32_t next = m->corner_vertices[c + 1 < end ? c + 1 : begin];
    const uint32_t prev = m->corner_vertices[c > begin ? c - 1 : end - 1];
    if (Carve2KeyMap_find(&s->selected_map, Carve2_edge_key(v, next)) != kCarve2None ||
        Carve2KeyMap_find(&s->selected_map, Carve2_edge_key(v, prev)) != kCarve2None)
      return true;
  }
  return false;
}

}  // namespace

int32_t Carve2_build_field(Carve2State* s) {
  const Carve2Mesh* m = &s->mesh;
  const Carve2EdgeTable* t = &s->edges;
  Carve2KeyMap_free(&s->node_map);
  s->node_count = 0;
  Carve2_drop_node_lists(s);
  if (!Carve2KeyMap_init(&s->node_map, m->corner_count ? m->corner_count : 1)) return 0;
  HeapScope scope;
  auto* corner_node = scope.alloc_array<uint32_t>(m->corner_count ? m->corner_count : 1);
  // Nodes of one vertex are found through a short list per vertex rather
  // than the map; the map then takes every node in index order, each slot
  // fetched ahead. The nodes and their order are those of one Carve2_node
  // call per corner.
  auto* head = scope.alloc_array<uint32_t>(m->vertex_count ? m->vertex_count : 1);
  // A node is made for at most one corner each, so the corner count bounds the links even though
  // the number of nodes is not yet known.
  auto* next = scope.alloc_array<uint32_t>(m->corner_count ? m->corner_count : 1);
  if (!corner_node || !head || !next) return 0;
  for (uint32_t v = 0; v < m->vertex_count; ++v) head[v] = kCarve2None;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    const bool live = Carve2_face_live(m->face_states[f]);
    const uint32_t sheet = m->face_sheets[f];
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
      corner_node[c] = kCarve2None;
      if (!live) continue;
      const uint32_t v = m->corner_vertices[c];
      uint32_t k = head[v];
      while (k != kCarve2None && s->nodes[k].sheet != sheet) k = next[k];
      if (k == kCarve2None) {
        void* grown = s->nodes;
        if (!Carve2_grow(&grown, &s->node_capacity, static_cast<uint64_t>(s->node_count) + 1, sizeof(Carve2Node)))
          return 0;
        s->nodes = static_cast<Carve2Node*>(grown);
        k = s->node_count++;
        s->nodes[k] = {v, sheet, kUnreached, kUnreached, -1, -1};
        next[k] = head[v];
        head[v] = k;
      }
      corner_node[c] = k;
    }
  }
  // Each vertex's list of nodes, where Carve2_node_find looks. Without
  // room every lookup goes to node_map.
  auto* first = static_cast<uint32_t*>(Heap_alloc_array(m->vertex_count ? m->vertex_count : 1, sizeof(uint32_t)));
  void* chain = nullptr;
  uint32_t chain_capacity = 0;
  if (first && Carve2_grow(&chain, &chain_capacity, s->node_count ? s->node_count : 1, sizeof(uint32_t))) {
    auto* node_next = static_cast<uint32_t*>(chain);
    for (uint32_t v = 0; v < m->vertex_count; ++v) first[v] = kCarve2None;
    // Walked down so that each list starts at the vertex's first node.
    for (uint32_t k = s->node_count; k-- > 0;) {
      node_next[k] = first[s->nodes[k].vertex];
      first[s->nodes[k].vertex] = k;
    }
    // From here the state owns both arrays, and Carve2_drop_node_lists at the next build gives
    // them up. Failing to get them is not an error, which is why the other branch frees what it
    // has and goes on.
    s->vertex_first_node = first;
    s->vertex_first_node_count = m->vertex_count;
    s->node_next = node_next;
    s->node_next_capacity = chain_capacity;
  } else {
    Heap_free(first);
    Heap_free(chain);
  }
  constexpr uint32_t kAhead = 16;
  for (uint32_t k = 0; k < s->node_count; ++k) {
    if (k + kAhead < s->node_count) {
      const Carve2Node& ahead = s->nodes[k + kAhead];
      Carve2KeyMap_prefetch(&s->node_map, (static_cast<uint64_t>(ahead.vertex) << 32) | ahead.sheet);
    }
    // The key holds the vertex in the upper 32 bits and the sheet in the lower 32, so two
    // different pairs cannot share a key.
    if (!Carve2KeyMap_insert(&s->node_map, (static_cast<uint64_t>(s->nodes[k].vertex) << 32) | s->nodes[k].sheet, k))
      return 0;
  }
  MinHeap heap;
  const bool debug = Carve2_debug_enabled() != 0;
  for (uint32_t i = 0; i < s->selected_count; ++i) {
    const uint32_t e = Carve2KeyMap_find(&t->map, Carve2_edge_key(s->selected_lo[i], s->selected_hi[i]));
    for (int end = 0; end < 2; ++end) {
      const uint32_t v = end == 0 ? s->selected_lo[i] : s->selected_hi[i];
      if (e == kCarve2None) {
        if (debug)
          std::fprintf(stderr, "carve2: field: selected edge %u-%u is not an edge\n", s->selected_lo[i],
                       s->selected_hi[i]);
        continue;
      }
      const uint32_t s0 = t->edge_faces[2 * e] >= 0 ? m->face_sheets[t->edge_faces[2 * e]] : kCarve2None;
      const uint32_t s1 = t->edge_faces[2 * e + 1] >= 0 ? m->face_sheets[t->edge_faces[2 * e + 1]] : kCarve2None;
      for (uint32_t k = t->vertex_face_offsets[v]; k < t->vertex_face_offsets[v + 1]; ++k) {
        const uint32_t sheet = m->face_sheets[t->vertex_faces[k]];
        // The sheets on both sides of the edge are seeded at v without further tests. Another
        // sheet that touches v is seeded too, unless one of its faces there has a selected side at
        // v: that sheet already gets a 0 from its own edge.
        if (sheet != s0 && sheet != s1) {
          bool blocked = false;
          for (uint32_t q = t->vertex_face_offsets[v]; q < t->vertex_face_offsets[v + 1] && !blocked; ++q)
            blocked = m->face_sheets[t->vertex_faces[q]] == sheet && FaceHasSelectedAt(s, t->vertex_faces[q], v);
          if (blocked) continue;
        }
        // The node of (v, this face's sheet) is the one of the face's corner at v.
        const uint32_t f = t->vertex_faces[k];
        uint32_t node = kCarve2None;
        for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1] && node == kCarve2None; ++c)
          if (m->corner_vertices[c] == v) node = corner_node[c];
        // Several edges can seed one node with 0. The first becomes best, the next different one
        // becomes second, and later ones change nothing because 0 is not below 0; ties thus go to
        // the lower selection index.
        if (node != kCarve2None && !Offer(s, &heap, node, 0, static_cast<int32_t>(i))) return 0;
      }
    }
  }
  while (heap.count) {
    const HeapEntry top = heap.pop();
    const Carve2Node here = s->nodes[top.node];
    // The first test drops entries that a later improvement made stale. The second stops the
    // spread at kReach: a node at 2.4 may give a neighbour 2.7, and the neighbour keeps that value
    // but passes nothing on.
    if (top.value > here.best || here.best > kReach) continue;
    // A target met again through another face would get the same offers,
    // which change nothing the second time: each is offered once.
    uint32_t seen[kSeen];
    uint32_t seen_count = 0;
    for (uint32_t k = t->vertex_face_offsets[here.vertex]; k < t->vertex_face_offsets[here.vertex + 1]; ++k) {
      const uint32_t f = t->vertex_faces[k];
      // Staying on faces of the node's own sheet keeps values from crossing a border. Within a
      // face the offers go to all its other corners, not just to the two beside this one.
      if (m->face_sheets[f] != here.sheet) continue;
      for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) {
        const uint32_t target = corner_node[c];
        if (target == top.node || target == kCarve2None) continue;
        bool again = false;
        for (uint32_t q = 0; q < seen_count && !again; ++q) again = seen[q] == target;
        if (again) continue;
        // Beyond 64 targets new ones are no longer remembered. They may be offered again, which
        // costs time and not correctness.
        if (seen_count < kSeen) seen[seen_count++] = target;
        const double* p = m->positions + 3ull * s->nodes[target].vertex;
        // This node's slots as they stand now: an offer to another node cannot change them.
        const Carve2Node& now = s->nodes[top.node];
        const int32_t edges[2] = {now.best_edge, now.second_edge};
        const double values[2] = {now.best, now.second};
        for (int slot = 0; slot < 2; ++slot) {
          if (edges[slot] < 0) continue;
          // D is at least this node's value: when that already fails to
          // beat the slot it would enter, the offer changes nothing.
          const Carve2Node& to = s->nodes[target];
          // The target is read again for each slot, since the first offer may have shifted its
          // best into second.
          if (values[slot] >= (edges[slot] == to.best_edge ? to.best : to.second)) continue;
          // The maximum keeps values from falling along a path: a node at 0.6 passes on 0.6 even
          // where the edge's own value at the target is 0.5. Without it a node could be popped
          // before its lowest best value is known, and it would have to spread again.
          const double D = std::max(values[slot], Carve2_field_value(s, static_cast<uint32_t>(edges[slot]), p));
          if (!Offer(s, &heap, target, D, edges[slot])) return 0;
        }
      }
    }
  }
  return 1;
}

}  // namespace brim
