// The clean-up between the import and the selection: duplicate faces go,
// T-junction cracks are zipped, windings are made consistent per connected
// component and vertices whose faces form separate fans are split, so that the
// later stages can rely on twin half-edges.
//
// Each operation returns how much it changed; an allocation failure stops
// it with the count so far and the mesh valid.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cleanup.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Repairs the mesh in place through four operations that meet only in the state's mesh and in an
// edge table describing it. Each table-based operation comes as a wrapper that builds and frees
// its own table and an `_on` form that works with the caller's. The zip replaces faces by
// appending new ones, so a table built before it does not describe the result. Orientation turns
// the table along with the faces, which lets the same table go on to the fan split. The fan split
// trusts edge directions and therefore belongs after orientation; it rewrites corners without
// touching the table, which is stale once a vertex has been split.
constexpr uint64_t kZipCellLimit = 4096;
constexpr uint32_t kZipPerHalfEdge = 256;
constexpr double kZipEps = 1e-6;
constexpr uint32_t kFanGroupsRemembered = 64;

// Frees the table on every way out of a wrapper, including the return after a failed build.
struct TableGuard {
  Carve2EdgeTable t{};
  ~TableGuard() { Carve2EdgeTable_free(&t); }
};

// The key does not depend on the order of the vertices, because both accumulators are commutative:
// (1, 2, 3), (2, 3, 1) and (3, 2, 1) give the same value. Different sets can collide, so equal
// keys only nominate candidates. The unsigned arithmetic is meant to wrap.
uint64_t VertexSetKey(const uint32_t* v, uint32_t n) {
  uint64_t sum = 0, acc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t h = static_cast<uint64_t>(v[i]) * 0x9e3779b97f4a7c15ull;
    sum += h;
    acc ^= (h >> 29) + h * 0xc2b2ae3d27d4eb4full;
  }
  return static_cast<uint64_t>(n) ^ (acc * 0x165667b19e3779f9ull) ^ sum;
}

// Orders by cell first and vertex last. All entries of a cell are then adjacent, and a probe with
// vertex 0 lands on the first of them.
bool CellLess(const Carve2CellEntry& a, const Carve2CellEntry& b) {
  if (a.cx != b.cx) return a.cx < b.cx;
  if (a.cy != b.cy) return a.cy < b.cy;
  if (a.cz != b.cz) return a.cz < b.cz;
  return a.vertex < b.vertex;
}

}  // namespace

// Three-way form of the same order, with the signature that qsort expects.
int Carve2_compare_keys(const void* pa, const void* pb) {
  const auto& a = *static_cast<const Carve2CellEntry*>(pa);
  const auto& b = *static_cast<const Carve2CellEntry*>(pb);
  return CellLess(a, b) ? -1 : (CellLess(b, a) ? 1 : 0);
}

// ---------------------------------------------------------------- duplicates

uint32_t Carve2_remove_duplicate_faces(Carve2State* s) {
  // Sorts the kept faces by vertex-set key, so possible duplicates form runs, and compares within
  // each run. Winding is ignored: a face and its mirror image count as duplicates. Removal only
  // sets the state, so face indices stay valid.
  Carve2Mesh* m = &s->mesh;
  struct Pair {
    uint64_t key;
    uint32_t face;
  };
  HeapScope scope;
  auto* pairs = scope.alloc_array<Pair>(m->face_count ? m->face_count : 1);
  if (!pairs) return 0;
  uint32_t n = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    pairs[n++] = {VertexSetKey(m->corner_vertices + m->face_offsets[f], Carve2Mesh_face_size(m, f)), f};
  }
  // Ties are ordered by face index, so every face is compared with lower-numbered ones and the
  // lowest face of a duplicate set survives.
  std::sort(pairs, pairs + n, [](const Pair& a, const Pair& b) { return a.key != b.key ? a.key < b.key : a.face < b.face; });
  uint32_t removed = 0;
  uint32_t run_start = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (pairs[i].key != pairs[i - 1].key) {
      run_start = i;
      continue;
    }
    const uint32_t f = pairs[i].face;
    const uint32_t nf = Carve2Mesh_face_size(m, f);
    const uint32_t* fv = m->corner_vertices + m->face_offsets[f];
    // The whole run before i is searched, not just the neighbour, since colliding keys can
    // interleave different sets, as in A, B, A. Faces already deleted are skipped; the one they
    // duplicated is still in the run.
    for (uint32_t j = i; j-- > run_start;) {
      const uint32_t g = pairs[j].face;
      if (m->face_states[g] != kCarve2Kept || Carve2Mesh_face_size(m, g) != nf) continue;
      const uint32_t* gv = m->corner_vertices + m->face_offsets[g];
      bool all = true;
      for (uint32_t a = 0; a < nf && all; ++a) {
        bool found = false;
        for (uint32_t b = 0; b < nf; ++b)
          if (gv[b] == fv[a]) {
            found = true;
            break;
          }
        all = found;
      }
      if (all) {
        m->face_states[f] = kCarve2Deleted;
        ++removed;
        break;
      }
    }
  }
  return removed;
}

// ---------------------------------------------------------------- T-junction zip

uint32_t Carve2_zip_t_junctions(Carve2State* s) {
  TableGuard guard;
  if (!Carve2EdgeTable_build(&guard.t, &s->mesh)) return 0;
  return Carve2_zip_t_junctions_on(s, &guard.t);
}

// Finds vertices lying in the interior of open edges and inserts them into the face that owns the
// edge. Candidates are collected completely before any face is changed. The result is the number
// of inserted corners, not of faces.
uint32_t Carve2_zip_t_junctions_on(Carve2State* s, const Carve2EdgeTable* t) {
  Carve2Mesh* m = &s->mesh;
  HeapScope scope;
  auto* open_vertex = scope.calloc_array<uint8_t>(m->vertex_count ? m->vertex_count : 1);
  if (!open_vertex) return 0;
  uint32_t open_edges = 0;
  double longest = 0;
  const double* P = m->positions;
  auto length_of = [&](uint32_t e) {
    const double* a = P + 3ull * t->edge_vertices[2 * e];
    const double* b = P + 3ull * t->edge_vertices[2 * e + 1];
    return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
  };
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    // An edge with exactly one face is open. Only such edges can receive vertices, and only their
    // end vertices are candidates, which keeps the grid small.
    if (t->edge_face_counts[e] != 1) continue;
    ++open_edges;
    open_vertex[t->edge_vertices[2 * e]] = open_vertex[t->edge_vertices[2 * e + 1]] = 1;
    longest = std::max(longest, length_of(e));
  }
  if (!open_edges) return 0;
  // The tolerance follows the model's size: a diagonal of 100 gives 1e-4. Without a positive
  // diagonal the bare factor is used as a length.
  const double eps = s->diagonal > 0 ? kZipEps * s->diagonal : kZipEps;
  // With cells an eighth of the longest open edge, the padded box of an edge spans at most about
  // ten cells per axis. The second term keeps the cell positive and larger than the padding.
  const double cell = std::max(longest / 8, 4 * eps);

  uint32_t open_count = 0;
  for (uint32_t v = 0; v < m->vertex_count; ++v) open_count += open_vertex[v];
  auto* cells = scope.alloc_array<Carve2CellEntry>(open_count ? open_count : 1);
  if (!cells) return 0;
  uint32_t k = 0;
  for (uint32_t v = 0; v < m->vertex_count; ++v) {
    if (!open_vertex[v]) continue;
    const double* p = P + 3ull * v;
    cells[k++] = {static_cast<int64_t>(std::floor(p[0] / cell)), static_cast<int64_t>(std::floor(p[1] / cell)),
                  static_cast<int64_t>(std::floor(p[2] / cell)), v};
  }
  std::sort(cells, cells + open_count, CellLess);

  // One vertex found on one open edge. Because t runs in the direction in which the owning face
  // walks the edge, ascending t is the order in which the vertices must be inserted.
  struct Accepted {
    uint64_t half_edge;  // directed key
    double t;            // from the half-edge's start
    uint32_t vertex;
  };
  Accepted* accepted = nullptr;
  uint64_t accepted_count = 0, accepted_capacity = 0;
  struct AcceptedGuard {
    Accepted** p;
    ~AcceptedGuard() { Heap_free(*p); }
  } accepted_guard{&accepted};

  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (t->edge_face_counts[e] != 1) continue;
    const double L = length_of(e);
    if (!(L > 0)) continue;
    const uint32_t lo = t->edge_vertices[2 * e], hi = t->edge_vertices[2 * e + 1];
    // Tells whether the single face walks the edge from lo to hi. The search below always measures
    // from lo, so the opposite case needs its key and parameter reversed.
    const bool forward = Carve2EdgeTable_face_with(t, m, e, lo, hi) != kCarve2None;
    const double* a = P + 3ull * lo;
    const double* b = P + 3ull * hi;
    int64_t c0[3], c1[3];
    uint64_t span = 1;
    for (int i = 0; i < 3; ++i) {
      c0[i] = static_cast<int64_t>(std::floor((std::min(a[i], b[i]) - eps) / cell));
      c1[i] = static_cast<int64_t>(std::floor((std::max(a[i], b[i]) + eps) / cell));
      span *= static_cast<uint64_t>(c1[i] - c0[i] + 1);
      // Leaving the loop at once keeps the product from growing towards overflow: spans of 100 and
      // 100 already exceed the limit before the third axis. An edge over the limit is skipped, and
      // nothing is inserted on it.
      if (span > kZipCellLimit) break;
    }
    if (span > kZipCellLimit) continue;
    const double d[3] = {(b[0] - a[0]) / L, (b[1] - a[1]) / L, (b[2] - a[2]) / L};
    for (int64_t x = c0[0]; x <= c1[0]; ++x)
      for (int64_t y = c0[1]; y <= c1[1]; ++y)
        for (int64_t z = c0[2]; z <= c1[2]; ++z) {
          const Carve2CellEntry probe{x, y, z, 0};
          Carve2CellEntry* it = std::lower_bound(cells, cells + open_count, probe, CellLess);
          for (; it != cells + open_count && it->cx == x && it->cy == y && it->cz == z; ++it) {
            const uint32_t v = it->vertex;
            if (v == lo || v == hi) continue;
            const double* p = P + 3ull * v;
            const double w[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
            const double along = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
            const double r[3] = {w[0] - along * d[0], w[1] - along * d[1], w[2] - along * d[2]};
            const double dist = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            const double tt = along / L;
            // Accepts a vertex within eps of the line and more than eps away from both ends; the
            // negated tests also reject NaN. On an edge of length 10, a vertex 4 from lo has tt =
            // 0.4, stored as 0.6 if the face walks from hi to lo.
            if (dist > eps || !(tt * L > eps) || !((1 - tt) * L > eps)) continue;
            if (!Heap_reserve_doubling(&accepted, &accepted_capacity, accepted_count + 1, 64)) return 0;
            accepted[accepted_count++] = forward ? Accepted{Carve2_half_edge_key(lo, hi), tt, v}
                                                 : Accepted{Carve2_half_edge_key(hi, lo), 1 - tt, v};
          }
        }
  }
  if (!accepted_count) return 0;
  // Brings the records of one half-edge together, in walking order. Records with equal t keep the
  // order in which they were found.
  std::stable_sort(accepted, accepted + accepted_count, [](const Accepted& x, const Accepted& y) {
    return x.half_edge != y.half_edge ? x.half_edge < y.half_edge : x.t < y.t;
  });
  Carve2KeyMap runs{};
  struct MapGuard {
    Carve2KeyMap* m;
    ~MapGuard() { Carve2KeyMap_free(m); }
  } runs_guard{&runs};
  if (!Carve2KeyMap_init(&runs, accepted_count)) return 0;
  // Only the first record of each run goes into the map. A lookup yields its index, and the reader
  // walks on until the key changes.
  for (uint64_t i = 0; i < accepted_count; ++i)
    if (i == 0 || accepted[i].half_edge != accepted[i - 1].half_edge)
      if (!Carve2KeyMap_insert(&runs, accepted[i].half_edge, static_cast<uint32_t>(i))) return 0;

  uint32_t inserted = 0;
  uint32_t* face = nullptr;
  int32_t* sources = nullptr;
  uint64_t face_capacity = 0, source_capacity = 0;
  struct FaceGuard {
    uint32_t** f;
    int32_t** s;
    ~FaceGuard() {
      Heap_free(*f);
      Heap_free(*s);
    }
  } face_guard{&face, &sources};
  // The split map lives in the state and outlasts this call, so it is created only when it has no
  // storage yet and entries from earlier calls are kept.
  if (!s->split_map.keys && !Carve2KeyMap_init(&s->split_map, 64)) return 0;
  // New faces are appended during the loop. The count taken beforehand keeps them from being
  // visited in turn.
  const uint32_t faces = m->face_count;
  for (uint32_t f = 0; f < faces; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    bool touched = false;
    // A first pass over the sides avoids rebuilding faces that have nothing to insert.
    for (uint32_t c = begin; c < end && !touched; ++c)
      touched = Carve2KeyMap_find(&runs, Carve2_half_edge_key(m->corner_vertices[c],
                                                              m->corner_vertices[c + 1 < end ? c + 1 : begin])) !=
                kCarve2None;
    if (!touched) continue;
    uint64_t n = 0;
    uint32_t face_inserted = 0;
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t va = m->corner_vertices[c], vb = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      // Reserves room for the corner and the largest possible number of insertions after it, so
      // the inner loop can write without checking again.
      if (!Heap_reserve_doubling(&face, &face_capacity, n + 1 + kZipPerHalfEdge, 64) ||
          !Heap_reserve_doubling(&sources, &source_capacity, n + 1 + kZipPerHalfEdge, 64))
        return inserted;
      face[n] = va;
      sources[n++] = m->corner_sources[c];
      const uint64_t key = Carve2_half_edge_key(va, vb);
      const uint32_t first = Carve2KeyMap_find(&runs, key);
      if (first == kCarve2None) continue;
      uint32_t taken = 0;
      // The vertices go in between va and vb. A face (a, b, c) with v on the side from a to b
      // becomes (a, v, b, c); b follows as the next corner of the outer loop.
      for (uint64_t i = first; i < accepted_count && accepted[i].half_edge == key && taken < kZipPerHalfEdge; ++i) {
        ++taken;
        const uint32_t v = accepted[i].vertex;
        if (face[n - 1] == v) continue;
        face[n] = v;
        // An inserted corner takes the source of the corner that starts the side, so all pieces of
        // the side carry the same one.
        sources[n++] = m->corner_sources[c];
        ++face_inserted;
        // Keyed by the undirected edge, and only the first vertex is recorded; further vertices on
        // the same edge do not replace it.
        if (Carve2KeyMap_find(&s->split_map, Carve2_edge_key(va, vb)) == kCarve2None &&
            !Carve2KeyMap_insert(&s->split_map, Carve2_edge_key(va, vb), v))
          return inserted;
      }
    }
    // The replacement is added before the old face is deleted. If adding fails, the old face is
    // still in place and the count covers finished faces only.
    if (Carve2Mesh_add_face(m, face, static_cast<uint32_t>(n), 0, sources, kCarve2None, kCarve2Kept) == kCarve2None)
      return inserted;
    m->face_states[f] = kCarve2Deleted;
    inserted += face_inserted;
  }
  return inserted;
}

// ---------------------------------------------------------------- orientation

uint32_t Carve2_orient_faces(Carve2State* s) {
  TableGuard guard;
  if (!Carve2EdgeTable_build(&guard.t, &s->mesh)) return 0;
  return Carve2_orient_faces_on(s, &guard.t);
}

// Walks each connected component breadth first and decides for every face whether it must be
// turned relative to the start face. The decisions are applied at the end, so direction
// comparisons during the walk always see the stored windings.
uint32_t Carve2_orient_faces_on(Carve2State* s, Carve2EdgeTable* t) {
  Carve2Mesh* m = &s->mesh;
  HeapScope scope;
  const uint64_t nf = m->face_count ? m->face_count : 1;
  auto* visited = scope.calloc_array<uint8_t>(nf);
  auto* flip = scope.calloc_array<uint8_t>(nf);
  auto* queue = scope.alloc_array<uint32_t>(nf);
  if (!visited || !flip || !queue) return 0;
  for (uint32_t start = 0; start < m->face_count; ++start) {
    if (m->face_states[start] != kCarve2Kept || visited[start]) continue;
    uint32_t head = 0, tail = 0;
    queue[tail++] = start;
    visited[start] = 1;
    // Sums the lengths of the face normals separately for faces to be left (0) and faces to be
    // turned (1).
    double area[2] = {0, 0};
    while (head < tail) {
      const uint32_t f = queue[head++];
      const Carve2Vec nrm = Carve2Mesh_face_normal(m, f);
      area[flip[f]] += std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
      const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
      for (uint32_t c = begin; c < end; ++c) {
        const uint32_t e = t->corner_edges[c];
        // Only edges with exactly two faces connect a component. Across an open edge, or one with
        // three or more faces, no orientation is passed on.
        if (t->edge_face_counts[e] != 2) continue;
        const int32_t g0 = t->edge_faces[2 * e], g1 = t->edge_faces[2 * e + 1];
        const int32_t gi = g0 == static_cast<int32_t>(f) ? g1 : g0;
        if (gi < 0 || gi == static_cast<int32_t>(f)) continue;
        const uint32_t g = static_cast<uint32_t>(gi);
        if (visited[g] || m->face_states[g] != kCarve2Kept) continue;
        const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
        // The same direction in both faces means one of them is turned.
        const uint32_t gb = m->face_offsets[g], ge = m->face_offsets[g + 1];
        bool same = false;
        for (uint32_t k = gb; k < ge; ++k)
          if (m->corner_vertices[k] == a && m->corner_vertices[k + 1 < ge ? k + 1 : gb] == b) {
            same = true;
            break;
          }
        // The stored directions are compared, so the decision for f has to be carried along. If f
        // is to be turned and both faces walk a to b, g gets 1 ^ 1 = 0 and stays.
        flip[g] = same ? static_cast<uint8_t>(flip[f] ^ 1) : flip[f];
        visited[g] = 1;
        queue[tail++] = g;
      }
    }
    // Inverting every decision keeps the component consistent while turning the side with the
    // smaller sum. On a tie the start face keeps its winding. After the walk, the queue from 0 to
    // tail lists exactly this component.
    if (area[0] < area[1])
      for (uint32_t i = 0; i < tail; ++i) flip[queue[i]] ^= 1;
  }
  uint32_t flipped = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept || !flip[f]) continue;
    const uint32_t begin = m->face_offsets[f], n = m->face_offsets[f + 1] - begin;
    std::reverse(m->corner_vertices + begin, m->corner_vertices + begin + n);
    std::reverse(m->corner_sources + begin, m->corner_sources + begin + n);
    // New corner i runs along the side old corner n - 2 - i ran along, so
    // the table stays the table of the turned mesh.
    uint32_t* ce = t->corner_edges + begin;
    // For corners (a, b, c, d) the edges are (ab, bc, cd, da). Reversed corners (d, c, b, a) need
    // (cd, bc, ab, da), which is the reversed edge list (da, cd, bc, ab) rotated by one.
    std::reverse(ce, ce + n);
    if (n > 1) std::rotate(ce, ce + 1, ce + n);
    ++flipped;
  }
  return flipped;
}

// ---------------------------------------------------------------- non-manifold fans

uint32_t Carve2_split_nonmanifold_fans(Carve2State* s) {
  TableGuard guard;
  if (!Carve2EdgeTable_build(&guard.t, &s->mesh)) return 0;
  return Carve2_split_nonmanifold_fans_on(s, &guard.t);
}

// Groups the faces around each vertex by the proper edges they share there. The first group keeps
// the vertex and the other groups move to copies at the same position. Returns the number of
// vertices created.
uint32_t Carve2_split_nonmanifold_fans_on(Carve2State* s, const Carve2EdgeTable* t) {
  Carve2Mesh* m = &s->mesh;
  HeapScope scope;
  auto* good = scope.alloc_array<uint8_t>(t->edge_count ? t->edge_count : 1);
  if (!good) return 0;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t lo = t->edge_vertices[2 * e], hi = t->edge_vertices[2 * e + 1];
    // An edge joins two faces only if it has exactly two and they walk it in opposite directions.
    // This is settled for all edges up front, because later corner rewrites would change the
    // answer.
    good[e] = t->edge_face_counts[e] == 2 && Carve2EdgeTable_face_with(t, m, e, lo, hi) != kCarve2None &&
              Carve2EdgeTable_face_with(t, m, e, hi, lo) != kCarve2None;
  }
  uint32_t* parent = nullptr;
  uint32_t* group_vertex = nullptr;
  uint64_t parent_capacity = 0, group_capacity = 0;
  struct Guard {
    uint32_t** a;
    uint32_t** b;
    ~Guard() {
      Heap_free(*a);
      Heap_free(*b);
    }
  } g_guard{&parent, &group_vertex};
  uint32_t created = 0;
  // Vertices added below have no entry in the table's offsets, so the loop stops at the original
  // count.
  const uint32_t vertices = m->vertex_count;
  for (uint32_t v = 0; v < vertices; ++v) {
    const uint32_t* around = t->vertex_faces + t->vertex_face_offsets[v];
    const uint32_t d = t->vertex_face_offsets[v + 1] - t->vertex_face_offsets[v];
    if (d <= 1) continue;
    if (!Heap_reserve_doubling(&parent, &parent_capacity, d, 64)) return created;
    for (uint32_t i = 0; i < d; ++i) parent[i] = i;
    auto find = [&](uint32_t x) { return Carve2_find(parent, x); };
    // Maps a face number to its position around v by binary search, which relies on the table
    // listing a vertex's faces in ascending order. For a face not in the list it gives an
    // insertion position, hence the check after the call.
    auto local = [&](uint32_t f) {
      return static_cast<uint32_t>(std::lower_bound(around, around + d, f) - around);
    };
    for (uint32_t i = 0; i < d; ++i) {
      const uint32_t f = around[i];
      const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
      for (uint32_t c = begin; c < end; ++c) {
        if (m->corner_vertices[c] != v) continue;
        // The two sides that meet at corner c: the one leaving it, and the one arriving from the
        // previous corner, wrapping round at the face's start.
        const uint32_t touching[2] = {t->corner_edges[c], t->corner_edges[c > begin ? c - 1 : end - 1]};
        for (uint32_t e : touching) {
          if (!good[e]) continue;
          const int32_t g0 = t->edge_faces[2 * e], g1 = t->edge_faces[2 * e + 1];
          const int32_t other = g0 == static_cast<int32_t>(f) ? g1 : g0;
          if (other < 0) continue;
          const uint32_t j = local(static_cast<uint32_t>(other));
          if (j >= d || around[j] != static_cast<uint32_t>(other)) continue;
          const uint32_t ri = find(i), rj = find(j);
          // The smaller root always wins, so a group's root is its lowest position and the group
          // of the first face is the one that keeps v. Two cones touching at their tips, with
          // faces at positions 0 to 3 and 4 to 7, end with roots 0 and 4; only the second group
          // gets a new vertex.
          if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
        }
      }
    }
    const uint32_t keep = find(0);
    bool split = false;
    for (uint32_t i = 1; i < d && !split; ++i) split = find(i) != keep;
    if (!split) continue;
    // Roots seen so far and their new vertices, the first 64 remembered.
    uint32_t roots[kFanGroupsRemembered], root_vertex[kFanGroupsRemembered];
    uint32_t root_count = 0;
    const double* p = m->positions + 3ull * v;
    // The coordinates are copied because adding a vertex may move the position array and leave `p`
    // dangling.
    const double px = p[0], py = p[1], pz = p[2];
    for (uint32_t i = 0; i < d; ++i) {
      const uint32_t r = find(i);
      if (r == keep) continue;
      uint32_t w = kCarve2None;
      for (uint32_t k = 0; k < root_count; ++k)
        if (roots[k] == r) w = root_vertex[k];
      // A group's first face creates the vertex and later faces of the group find it by root. Once
      // the memory is full, a face with an unremembered root gets a vertex of its own.
      if (w == kCarve2None) {
        w = Carve2Mesh_add_vertex(m, px, py, pz);
        if (w == kCarve2None) return created;
        ++created;
        if (root_count < kFanGroupsRemembered) {
          roots[root_count] = r;
          root_vertex[root_count++] = w;
        }
      }
      const uint32_t f = around[i];
      // Every corner of the face that names v is redirected, so a face that visits v twice stays
      // with one copy.
      for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
        if (m->corner_vertices[c] == v) m->corner_vertices[c] = w;
    }
  }
  (void)group_capacity;
  return created;
}

}  // namespace brim
