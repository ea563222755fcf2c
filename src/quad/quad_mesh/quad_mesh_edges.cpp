// The edge table, point welding and the half-edge arrays shared by the
// preparation, the orientation repair and the rebuild.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "runtime/parallel/parallel.h"

#include "quad/quad_mesh/quad_mesh_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

// Welds equal points, pairs the two uses of each edge, and turns those pairs into the half-edge,
// face and vertex arrays. Welding and pairing follow one pattern: count items per bucket, turn the
// counts into start offsets, scatter in index order, then work the buckets independently on the
// pool. Because the scatter keeps index order, the lowest index wins however the work is divided.
// A rebuild runs pairing, allocation and filling in that order and installs the new arrays last.
// The edge table's lookup depends on the capacity computed here, a power of two with at least a
// third of its slots spare.
uint32_t QuadRemesh_edge_capacity(uint64_t halfedges) {
  // For 12 half-edges the need is 12 + 6 + 1 = 19 slots, which rounds up to 32.
  const uint64_t need = halfedges + halfedges / 2 + 1;
  uint64_t c = 1;
  while (c < need) c <<= 1;
  return static_cast<uint32_t>(c);
}

namespace {

// Every step can be undone (a shift-xor or an odd multiplication), so different keys never share a
// full 64-bit result. The mixing matters because callers take only the low or the top bits.
uint64_t SplitMix(uint64_t k) {
  uint64_t z = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

// Linear probing that wraps with the mask, so capacity must be a power of two, and at least one
// slot must be empty or a search for an absent key would not end. The caller tells a hit from a
// free slot by its count; the key of an empty slot is never looked at.
uint32_t QuadRemesh_edge_slot(const QuadEdgeSlot* slots, uint32_t capacity, uint64_t key) {
  const uint32_t mask = capacity - 1;
  uint32_t s = static_cast<uint32_t>(SplitMix(key)) & mask;
  while (slots[s].count != 0 && slots[s].key != key) s = (s + 1) & mask;
  return s;
}

void QuadRemesh_position_remap(const float* xyz, uint32_t count, uint32_t* remap) {
  // Keys on the bit patterns with -0 folded onto 0; the coordinates are
  // finite, so bit equality is float equality. Equal points share a hash,
  // so they share a part: parts are welded on the pool, each scanning its
  // points in index order, and the first index wins as in one scan.
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b == 0x80000000u ? 0u : b;
  };
  auto hash_of = [&](uint32_t i) {
    // Each coordinate has its own multiplier, so points that merely swap coordinates do not cancel
    // out to the same value.
    const uint64_t h = (static_cast<uint64_t>(bits(xyz[3 * i])) * 0x9E3779B97F4A7C15ull) ^
                       (static_cast<uint64_t>(bits(xyz[3 * i + 1])) * 0xC2B2AE3D27D4EB4Full) ^
                       (static_cast<uint64_t>(bits(xyz[3 * i + 2])) * 0x165667B19E3779F9ull);
    return SplitMix(h);
  };
  constexpr uint32_t kParts = 256;
  // Each part's keys are packed together, so its weld reads them in order
  // and its table stays small enough for the cache.
  struct Key {
    uint64_t hash;
    uint32_t x, y, z, index;
  };
  std::vector<uint64_t> hashes(count);
  Parallel_for(0, count, kWeldGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) hashes[i] = hash_of(static_cast<uint32_t>(i));
  });
  std::vector<uint32_t> offsets(kParts + 1, 0);
  // The top hash byte picks the part, leaving the low bits to spread keys within that part's
  // table. Counting one place ahead lets the running sum leave each part's start in offsets[p]:
  // counts 2, 0, 3 become 0, 2, 2, 5.
  for (uint32_t i = 0; i < count; ++i) ++offsets[(hashes[i] >> 56) + 1];
  for (uint32_t p = 0; p < kParts; ++p) offsets[p + 1] += offsets[p];
  std::vector<Key> keys(count);
  {
    std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    // This scatter must stay in index order: the weld below keeps whichever key of a part it meets
    // first.
    for (uint32_t i = 0; i < count; ++i)
      keys[cursor[hashes[i] >> 56]++] = Key{hashes[i], bits(xyz[3 * i]), bits(xyz[3 * i + 1]), bits(xyz[3 * i + 2]), i};
  }
  Parallel_for(0, kParts, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<uint32_t> table;
    for (uint64_t p = lo; p < hi; ++p) {
      const uint32_t s = offsets[p], e = offsets[p + 1];
      // At least twice as many slots as keys, plus one, so probing always meets an empty slot.
      // Three keys get 8 slots and an empty part gets 1.
      uint64_t cap = 1;
      while (cap < static_cast<uint64_t>(e - s) * 2 + 1) cap <<= 1;
      table.assign(cap, kQuadNone);
      const uint64_t mask = cap - 1;
      for (uint32_t k = s; k < e; ++k) {
        const Key& q = keys[k];
        for (uint64_t slot = q.hash & mask;; slot = (slot + 1) & mask) {
          const uint32_t j = table[slot];
          if (j == kQuadNone) {
            // The table holds positions in keys, not point indices. A first-seen point maps to
            // itself, so every remap entry leads straight to a final point, with no chains to
            // follow.
            table[slot] = k;
            remap[q.index] = q.index;
            break;
          }
          const Key& r = keys[j];
          // The coordinates are compared too, so two different points with equal hashes are never
          // welded.
          if (r.hash == q.hash && r.x == q.x && r.y == q.y && r.z == q.z) {
            remap[q.index] = r.index;
            break;
          }
        }
      }
    }
  });
}

// Corner values must be below vertex_count, since they index the buckets unchecked, and twins must
// hold three entries per triangle. After giving up, twins is only partly filled and extra_uses is
// incomplete.
QuadMatch QuadMesh_match_edges(const uint32_t* corners, uint32_t triangle_count, uint32_t vertex_count,
                               uint32_t* twins, uint32_t bucket_limit) {
  // Half-edges bucketed by their smaller end, each bucket sorted by (larger
  // end, half-edge): a group's first two entries are the edge's first two
  // uses in half-edge order, the pair an edge table in that order would
  // make. Buckets are independent, so they are paired on the pool.
  const uint32_t m = 3 * triangle_count;
  QuadMatch result{};
  for (uint32_t h = 0; h < m; ++h) twins[h] = kQuadNone;
  if (m == 0) return result;
  // The end is the next corner of the same triangle, wrapping round: half-edge 5 is corner 2 of
  // triangle 1, so it ends at corner entry 3.
  auto end_of = [corners](uint32_t h) { return corners[h - h % 3 + (h % 3 + 1) % 3]; };
  std::vector<uint32_t> offsets(static_cast<size_t>(vertex_count) + 1, 0), entries(m);
  // Bucketing by the smaller end puts both directions of an edge in the same bucket.
  for (uint32_t h = 0; h < m; ++h) ++offsets[std::min(corners[h], end_of(h)) + 1];
  for (uint32_t v = 0; v < vertex_count; ++v) offsets[v + 1] += offsets[v];
  {
    std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
    for (uint32_t h = 0; h < m; ++h) entries[cursor[std::min(corners[h], end_of(h))]++] = h;
  }
  std::atomic<uint32_t> conflict{0}, gave_up{0};
  std::atomic<uint64_t> extra{0};
  Parallel_for(0, vertex_count, kQuadTwinGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<uint64_t> keys;
    uint64_t local_extra = 0;
    for (uint64_t v = lo; v < hi; ++v) {
      const uint32_t s = offsets[v], e = offsets[v + 1];
      if (bucket_limit != 0 && e - s > bucket_limit) {
        gave_up.store(1, std::memory_order_relaxed);
        return;
      }
      keys.clear();
      for (uint32_t i = s; i < e; ++i) {
        const uint32_t h = entries[i];
        // With the larger end in the high half and the half-edge in the low half, one integer
        // comparison groups equal edges and orders their uses.
        keys.push_back((static_cast<uint64_t>(std::max(corners[h], end_of(h))) << 32) | h);
      }
      // Keys are unique because they contain the half-edge, so both sorts give the same order.
      if (keys.size() <= kQuadInsertionSort) {
        for (size_t i = 1; i < keys.size(); ++i) {
          const uint64_t x = keys[i];
          size_t j = i;
          for (; j > 0 && keys[j - 1] > x; --j) keys[j] = keys[j - 1];
          keys[j] = x;
        }
      } else {
        std::sort(keys.begin(), keys.end());
      }
      for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && (keys[j] >> 32) == (keys[i] >> 32)) ++j;
        if (j - i >= 2) {
          const uint32_t h1 = static_cast<uint32_t>(keys[i]), h2 = static_cast<uint32_t>(keys[i + 1]);
          twins[h1] = h2;
          twins[h2] = h1;
          // Neighbours that agree run their shared edge in opposite directions; equal start
          // vertices mean that one of them is reversed.
          if (corners[h1] == corners[h2]) conflict.store(1, std::memory_order_relaxed);
          if (j - i >= 3) {
            if (bucket_limit != 0) {
              gave_up.store(1, std::memory_order_relaxed);
              return;
            }
            // A group of four uses pairs the first two and adds 2 here.
            local_extra += j - i - 2;
          }
        }
        i = j;
      }
    }
    extra.fetch_add(local_extra, std::memory_order_relaxed);
  });
  result.gave_up = gave_up.load() != 0;
  result.conflict = conflict.load() != 0;
  result.extra_uses = extra.load();
  return result;
}

// Reads only the counts from mesh and writes only to the arrays passed in, so the record's own
// arrays can stay in place until this is done.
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
    // Going upwards, the first outgoing half-edge holds the slot until a boundary one takes it,
    // and later boundary ones take it again. With outgoing 2, 7 (open) and 9, the result is 7.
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

// Reads three corners per face without looking at the face offsets, so every face must already be
// a triangle. The record is untouched until all three allocations succeed; on failure the old
// arrays and counts remain.
uint32_t QuadRemeshMesh_rebuild(QuadRemeshMesh* mesh) {
  if (!mesh) return kQuadInvalid;
  const Geometry* g = &mesh->mesh;
  const uint64_t points = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  if (points == 0 || faces == 0) return kQuadInvalid;
  // The largest count allowed gives 4294967295 half-edges, so the last index is still one below
  // kQuadNone.
  if (faces > kQuadMaxTriangles) return kQuadOverLimit;
  try {
    const uint32_t t = static_cast<uint32_t>(faces);
    const uint32_t* corners = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    std::vector<uint32_t> twins(3ull * t);
    // A third use keeps no twin: it is counted, not refused.
    const uint64_t m = 3ull * t;
    const uint32_t split = static_cast<uint32_t>(
        QuadMesh_match_edges(corners, t, static_cast<uint32_t>(points), twins.data(), 0).extra_uses);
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
    // Added to the earlier total, unlike the counts above, which are replaced.
    mesh->split_nonmanifold += split;
    return kQuadOk;
  } catch (const std::bad_alloc&) {
    return kQuadNoMemory;
  }
}

}  // namespace brim
