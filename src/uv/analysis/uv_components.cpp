// Face components across unflagged edges. Every union links the larger
// root under the smaller, so a component's root is its lowest face whatever
// order the joins ran in; large meshes join lock-free on the pool.
#include <atomic>

#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"
#include "uv/analysis/uv_analysis.h"

namespace brim {

namespace {

// Labels every face with a dense component id and groups faces by such ids. UvMesh_components
// makes each face its own root in face_link, joins the two faces of every twin pair with neither
// corner flagged in seam, points each face straight at its root, and numbers the roots in one
// serial sweep. From 16384 faces on, the passes before the numbering run through Parallel_for with
// atomic access to the shared parent array. UvMesh_component_lists is a counting sort over
// whatever id array it is given.
constexpr uint64_t kComponentsParallelFrom = 16384;
constexpr uint64_t kFaceGrain = 4096;
constexpr uint64_t kJoinSerialBelow = 32768;
constexpr uint64_t kJoinGrain = 8192;

uint32_t Load(uint32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// Halves the path while climbing: with parents 9 to 7 to 4, a search from 9 sets parent[9] to 4
// and goes on from 4. The result of the exchange is ignored, since losing the race only costs a
// shortcut.
uint32_t Find_shared(uint32_t* parent, uint32_t x) {
  for (;;) {
    const uint32_t p = Load(&parent[x]);
    if (p == x) return x;
    const uint32_t gp = Load(&parent[p]);
    if (gp != p) {
      uint32_t expected = p;
      __atomic_compare_exchange_n(&parent[x], &expected, gp, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }
    x = gp;
  }
}

void Join_shared(uint32_t* parent, uint32_t a, uint32_t b) {
  for (;;) {
    a = Find_shared(parent, a);
    b = Find_shared(parent, b);
    if (a == b) return;
    if (a > b) {
      const uint32_t t = a;
      a = b;
      b = t;
    }
    uint32_t expected = b;
    // Succeeds only while b is still a root. If another thread has linked b meanwhile, a plain
    // store would lose that link, so the loop looks up both roots again.
    if (__atomic_compare_exchange_n(&parent[b], &expected, a, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) return;
  }
}

}  // namespace

uint32_t UvMesh_components(UvMesh* m) {
  const uint32_t faces = m->face_count, corners = m->corner_count;
  uint32_t* parent = m->face_link;
  if (faces < kComponentsParallelFrom) {
    for (uint32_t f = 0; f < faces; ++f) parent[f] = f;
    for (uint32_t c = 0; c < corners; ++c) {
      const uint32_t o = m->twin[c];
      // The o < c test handles each twin pair once, from its lower corner.
      if (o == kUvNone || o < c || m->seam[c] || m->seam[o]) continue;
      uint32_t a = UnionFind_root(parent, m->corner_face[c]);
      uint32_t b = UnionFind_root(parent, m->corner_face[o]);
      if (a == b) continue;
      if (a < b) parent[b] = a;
      else parent[a] = b;
    }
    for (uint32_t f = 0; f < faces; ++f) parent[f] = UnionFind_root(parent, f);
  } else {
    Parallel_for(0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) parent[f] = static_cast<uint32_t>(f);
    });
    Parallel_for_from(kJoinSerialBelow, 0, corners, kJoinGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        const uint32_t o = m->twin[c];
        if (o == kUvNone || o < c || m->seam[c] || m->seam[o]) continue;
        Join_shared(parent, m->corner_face[c], m->corner_face[o]);
      }
    });
    Parallel_for(0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        const uint32_t r = Find_shared(parent, static_cast<uint32_t>(f));
        // Other threads may be climbing through this entry, so the store is atomic.
        __atomic_store_n(&parent[f], r, __ATOMIC_RELAXED);
      }
    });
  }
  uint32_t count = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    // A root is its component's lowest face, so its id is written before any other member reads
    // it: parents 0,0,2,0,2 give ids 0,0,1,0,1.
    m->face_chart[f] = parent[f] == f ? count++ : m->face_chart[parent[f]];
  }
  return count;
}

int UvMesh_component_lists(const uint32_t* ids, uint32_t face_count, uint32_t count, uint32_t* offsets,
                           uint32_t* faces) {
  for (uint32_t i = 0; i <= count; ++i) offsets[i] = 0;
  for (uint32_t f = 0; f < face_count; ++f) ++offsets[ids[f] + 1];
  for (uint32_t i = 0; i < count; ++i) offsets[i + 1] += offsets[i];
  // Filled from the back, each list ends up ascending.
  // offsets[id + 1] walks down from the end of list id to its start.
  for (uint32_t f = face_count; f-- > 0;) faces[--offsets[ids[f] + 1]] = f;
  // After the fill each start sits one slot too high. For ids 1,0,1 the offsets are 0,0,1 here and
  // become 0,1,3, with faces 1,0,2.
  for (uint32_t i = 0; i < count; ++i) offsets[i] = offsets[i + 1];
  offsets[count] = face_count;
  return 1;
}

}  // namespace brim
