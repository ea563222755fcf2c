// The edge table, point welding and the half-edge arrays shared by the
// preparation, the orientation repair and the rebuild.
#include <cstring>
#include <vector>

#include "quad/quad_mesh/quad_mesh_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

uint32_t QuadRemesh_edge_capacity(uint64_t halfedges) {
  const uint64_t need = halfedges + halfedges / 2 + 1;
  uint64_t c = 1;
  while (c < need) c <<= 1;
  return static_cast<uint32_t>(c);
}

namespace {

uint64_t SplitMix(uint64_t k) {
  uint64_t z = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

uint32_t QuadRemesh_edge_slot(const QuadEdgeSlot* slots, uint32_t capacity, uint64_t key) {
  const uint32_t mask = capacity - 1;
  uint32_t s = static_cast<uint32_t>(SplitMix(key)) & mask;
  while (slots[s].count != 0 && slots[s].key != key) s = (s + 1) & mask;
  return s;
}

void QuadRemesh_position_remap(const float* xyz, uint32_t count, uint32_t* remap) {
  // Keys on the bit patterns with -0 folded onto 0; the coordinates are
  // finite, so bit equality is float equality.
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b == 0x80000000u ? 0u : b;
  };
  uint64_t cap = 1;
  while (cap < static_cast<uint64_t>(count) + count / 2 + 1) cap <<= 1;
  std::vector<uint32_t> table(cap, kQuadNone);
  const uint64_t mask = cap - 1;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = bits(xyz[3 * i]), y = bits(xyz[3 * i + 1]), z = bits(xyz[3 * i + 2]);
    uint64_t h = (static_cast<uint64_t>(x) * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(y) * 0xC2B2AE3D27D4EB4Full) ^
                 (static_cast<uint64_t>(z) * 0x165667B19E3779F9ull);
    h = SplitMix(h) & mask;
    for (;;) {
      const uint32_t j = table[h];
      if (j == kQuadNone) {
        table[h] = i;
        remap[i] = i;
        break;
      }
      if (bits(xyz[3 * j]) == x && bits(xyz[3 * j + 1]) == y && bits(xyz[3 * j + 2]) == z) {
        remap[i] = j;
        break;
      }
      h = (h + 1) & mask;
    }
  }
}

uint32_t QuadMesh_match_edges(const uint32_t* corners, uint32_t triangle_count, uint32_t* twins,
                              uint8_t* conflict_out) {
  const uint64_t m = 3ull * triangle_count;
  const uint32_t cap = QuadRemesh_edge_capacity(m);
  std::vector<QuadEdgeSlot> slots(cap, QuadEdgeSlot{0, 0, 0});
  uint32_t status = 0;
  uint8_t conflict = 0;
  for (uint64_t h = 0; h < m; ++h) twins[h] = kQuadNone;
  for (uint64_t h = 0; h < m; ++h) {
    const uint32_t a = corners[h], b = corners[h - h % 3 + (h % 3 + 1) % 3];
    const uint64_t key = QuadEdge_key(a, b);
    QuadEdgeSlot& s = slots[QuadRemesh_edge_slot(slots.data(), cap, key)];
    if (s.count == 0) {
      s.key = key;
      s.value = static_cast<uint32_t>(h);
      s.count = 1;
    } else if (s.count == 1) {
      twins[h] = s.value;
      twins[s.value] = static_cast<uint32_t>(h);
      if (corners[s.value] == a) conflict = 1;
      s.count = 2;
    } else {
      ++s.count;
      status = 2;
    }
  }
  if (conflict_out) *conflict_out = conflict;
  return status;
}

uint32_t QuadMesh_fill_halfedges(QuadRemeshMesh* mesh, const uint32_t* corners, const uint32_t* twins,
                                 QuadRemeshHalfedge* he, uint32_t* face_he, uint32_t* vertex_he) {
  const uint32_t m = 3 * mesh->triangle_count;
  for (uint32_t h = 0; h < m; ++h) {
    const uint32_t base = h - h % 3;
    he[h].vertex = corners[h];
    he[h].next = base + (h % 3 + 1) % 3;
    he[h].prev = base + (h % 3 + 2) % 3;
    he[h].twin = twins[h];
    he[h].face = h / 3;
    he[h].corner = h;
    he[h].boundary = twins[h] == kQuadNone ? 1 : 0;
  }
  for (uint32_t t = 0; t < mesh->triangle_count; ++t) face_he[t] = 3 * t;
  for (uint32_t v = 0; v < mesh->vertex_count; ++v) vertex_he[v] = kQuadNone;
  for (uint32_t h = 0; h < m; ++h) {
    uint32_t& slot = vertex_he[he[h].vertex];
    if (slot == kQuadNone || he[h].boundary) slot = h;
  }
  return 0;
}

void QuadRemesh_free_work_mesh(QuadRemeshMesh* mesh) {
  if (!mesh) return;
  Geometry_free(&mesh->mesh);
  Heap_free(mesh->halfedges);
  Heap_free(mesh->face_halfedge);
  Heap_free(mesh->vertex_halfedge);
  std::memset(static_cast<void*>(mesh), 0, sizeof(*mesh));
}

uint32_t QuadRemeshMesh_rebuild(QuadRemeshMesh* mesh) {
  if (!mesh) return kQuadInvalid;
  const Geometry* g = &mesh->mesh;
  const uint64_t points = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  if (points == 0 || faces == 0) return kQuadInvalid;
  if (faces > kQuadMaxTriangles) return kQuadOverLimit;
  try {
    const uint32_t t = static_cast<uint32_t>(faces);
    const uint32_t* corners = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    std::vector<uint32_t> twins(3ull * t);
    // A third use keeps no twin: it is recorded, not refused.
    const uint64_t m = 3ull * t;
    const uint32_t cap = QuadRemesh_edge_capacity(m);
    std::vector<QuadEdgeSlot> slots(cap, QuadEdgeSlot{0, 0, 0});
    uint32_t split = 0;
    for (uint64_t h = 0; h < m; ++h) twins[h] = kQuadNone;
    for (uint64_t h = 0; h < m; ++h) {
      const uint64_t key = QuadEdge_key(corners[h], corners[h - h % 3 + (h % 3 + 1) % 3]);
      QuadEdgeSlot& s = slots[QuadRemesh_edge_slot(slots.data(), cap, key)];
      if (s.count == 0) {
        s = QuadEdgeSlot{key, static_cast<uint32_t>(h), 1};
      } else if (s.count == 1) {
        twins[h] = s.value;
        twins[s.value] = static_cast<uint32_t>(h);
        s.count = 2;
      } else {
        ++s.count;
        ++split;
      }
    }
    auto* he = static_cast<QuadRemeshHalfedge*>(Heap_alloc_array(m, sizeof(QuadRemeshHalfedge)));
    auto* fh = static_cast<uint32_t*>(Heap_alloc_array(t, 4));
    auto* vh = static_cast<uint32_t*>(Heap_alloc_array(points, 4));
    if (!he || !fh || !vh) {
      Heap_free(he);
      Heap_free(fh);
      Heap_free(vh);
      return kQuadNoMemory;
    }
    Heap_free(mesh->halfedges);
    Heap_free(mesh->face_halfedge);
    Heap_free(mesh->vertex_halfedge);
    mesh->triangle_count = t;
    mesh->vertex_count = static_cast<uint32_t>(points);
    mesh->halfedge_count = static_cast<uint32_t>(m);
    QuadMesh_fill_halfedges(mesh, corners, twins.data(), he, fh, vh);
    mesh->halfedges = he;
    mesh->face_halfedge = fh;
    mesh->vertex_halfedge = vh;
    mesh->split_nonmanifold += split;
    return kQuadOk;
  } catch (const std::bad_alloc&) {
    return kQuadNoMemory;
  }
}

}  // namespace brim
