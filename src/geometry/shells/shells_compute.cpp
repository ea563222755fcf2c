// Connected face groups by union-find over the edges of the mesh's topology.
#include <cstring>

#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Roots are found without path compression: linking by rank keeps the
// trees shallow, and the parents then stay exactly as linked.
inline uint32_t Find_root(const uint32_t* parent, uint32_t i) {
  while (parent[i] != i) i = parent[i];
  return i;
}

// Links two different roots and returns the root of the union.
inline uint32_t Link(uint32_t* parent, uint8_t* rank, uint32_t a, uint32_t b) {
  if (rank[a] < rank[b]) {
    parent[a] = b;
    return b;
  }
  if (rank[a] > rank[b]) {
    parent[b] = a;
    return a;
  }
  const uint32_t low = a < b ? a : b, high = a < b ? b : a;
  parent[high] = low;
  ++rank[low];
  return low;
}

// A topology whose edge-face lists can be walked for n faces.
bool Usable(const EdgeTopology* t, uint64_t n) {
  return t && t->face_count == n && t->edge_count > 0 && t->edge_face_offsets.data &&
         t->edge_face_offsets.count >= uint64_t{t->edge_count} + 1;
}

// Turns a shell number per face into a face list per shell.
IndexLists Lists_from_numbers(const uint32_t* number, uint64_t n, uint64_t shells) {
  IndexLists out{};
  uint64_t* sizes = static_cast<uint64_t*>(Heap_calloc(shells, sizeof(uint64_t)));
  out.items = static_cast<IntArray*>(Heap_calloc(shells, sizeof(IntArray)));
  if (!sizes || !out.items) {
    Heap_free(sizes);
    Heap_free(out.items);
    return IndexLists{};
  }
  out.count = shells;
  for (uint64_t f = 0; f < n; ++f) ++sizes[number[f]];
  for (uint64_t s = 0; s < shells; ++s) {
    if (!PodArray_reserve(AsPod(&out.items[s]), sizes[s])) {
      IndexLists_free(&out);
      Heap_free(sizes);
      return IndexLists{};
    }
  }
  Heap_free(sizes);
  for (uint64_t f = 0; f < n; ++f) {
    IntArray* list = &out.items[number[f]];
    list->data[list->count++] = static_cast<int32_t>(f);
  }
  return out;
}

}  // namespace

IndexLists Geometry_compute_shells(Geometry* g) {
  const uint64_t n = Geometry_face_count(g);
  if (n == 0 || n > 0xFFFFFFFFull) return IndexLists{};

  uint32_t* parent = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  uint8_t* rank = static_cast<uint8_t*>(Heap_calloc(n, 1));
  uint32_t* number = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  if (!parent || !rank || !number) {
    Heap_free(parent);
    Heap_free(rank);
    Heap_free(number);
    return IndexLists{};
  }
  for (uint64_t i = 0; i < n; ++i) parent[i] = static_cast<uint32_t>(i);

  const EdgeTopology* t = Geometry_edge_topology(g);
  if (Usable(t, n)) {
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      const uint32_t* faces = nullptr;
      uint32_t count = 0;
      if (!EdgeTopology_edge_faces(t, e, &faces, &count) || count < 2 || faces[0] >= n) continue;
      uint32_t root = Find_root(parent, faces[0]);
      for (uint32_t k = 1; k < count; ++k) {
        if (faces[k] >= n) continue;
        const uint32_t r = Find_root(parent, faces[k]);
        if (r != root) root = Link(parent, rank, root, r);
      }
    }
  }

  // Renumber so shell ids follow each shell's smallest face.
  constexpr uint32_t kUnnumbered = 0xFFFFFFFFu;
  uint32_t* root_number = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  if (!root_number) {
    Heap_free(parent);
    Heap_free(rank);
    Heap_free(number);
    return IndexLists{};
  }
  std::memset(root_number, 0xFF, n * sizeof(uint32_t));
  uint64_t shells = 0;
  for (uint64_t f = 0; f < n; ++f) {
    const uint32_t r = Find_root(parent, static_cast<uint32_t>(f));
    if (root_number[r] == kUnnumbered) root_number[r] = static_cast<uint32_t>(shells++);
    number[f] = root_number[r];
  }
  Heap_free(root_number);
  Heap_free(parent);
  Heap_free(rank);

  IndexLists out = Lists_from_numbers(number, n, shells);
  Heap_free(number);
  return out;
}

}  // namespace brim
