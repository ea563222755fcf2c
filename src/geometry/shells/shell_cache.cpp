// Keeping a Geometry's shells and areas cached: rebuilt when the faces
// change, areas redone when only points move; built unlocked, swapped in
// under the cache lock.
#include <algorithm>
#include <cstring>

#include "geometry/shells/geometry_shells.h"
#include "geometry/frame/meshops_frame.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

enum class ShellState { kStale, kAreasStale, kCurrent };

struct ShellKeys {
  uint64_t faces;
  uint64_t topology;
  uint64_t positions;
};

// Read under the cache lock.
ShellState State_of(const Geometry* g, const ShellKeys& k) {
  if (!g->shells_valid || g->shell_face_count != k.faces || g->shell_topology_key != k.topology) {
    return ShellState::kStale;
  }
  return g->shell_position_key == k.positions ? ShellState::kCurrent : ShellState::kAreasStale;
}

struct ShellBuild {
  IndexLists shells;
  IntArray face_shell;
  FloatArray face_areas;
};

void ShellBuild_free(ShellBuild* b) {
  IndexLists_free(&b->shells);
  PodArray_free(AsPod(&b->face_shell));
  PodArray_free(AsPod(&b->face_areas));
}

int Compute_areas(const Geometry* g, uint64_t n, FloatArray* areas) {
  // Zeros first: the measure writes nothing for a mesh without positions.
  if (!FloatArray_zeros(areas, n)) return 0;
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, areas->data);
  return 1;
}

int Compute_face_shell(const IndexLists* shells, uint64_t n, IntArray* face_shell) {
  if (!IntArray_fill(face_shell, n, -1)) return 0;
  for (uint64_t s = 0; s < shells->count; ++s) {
    const IntArray* list = &shells->items[s];
    for (uint64_t i = 0; i < list->count; ++i) {
      const uint32_t f = static_cast<uint32_t>(list->data[i]);
      if (f < n) face_shell->data[f] = static_cast<int32_t>(s);
    }
  }
  return 1;
}

// Everything that needs the pool, done before the lock is taken.
int Build_shells(Geometry* g, uint64_t n, ShellBuild* b) {
  b->shells = Geometry_compute_shells(g);
  return b->shells.count > 0 && Compute_face_shell(&b->shells, n, &b->face_shell) &&
         Compute_areas(g, n, &b->face_areas);
}

// Under the lock: frees the shell fields and zeroes their keys.
void Empty_shell_fields(Geometry* g) {
  PodArray_free(AsPod(&g->face_areas));
  IndexLists_free(&g->shell_faces);
  PodArray_free(AsPod(&g->face_shell));
  PodArray_free(AsPod(&g->shell_values));
  g->shell_face_count = 0;
  g->shell_topology_key = 0;
  g->shell_position_key = 0;
  g->shells_valid = 0;
}

// Under the lock, for shells built for other faces: the summaries without a
// key described those faces too, and their next reader recomputes them (the
// fan total with the face kind). The triangle cache has keys of its own and
// may be in use by lock-free readers, so it is left to revalidate itself.
void Drop_stale_face_summaries(Geometry* g) {
  Geometry_flag_publish(&g->face_kind, 0);
  Geometry_flag_publish(&g->corner_flag_summary, 0);
}

// Under the lock: installs areas for the installed face_shell and the sums
// per shell. 0 when the values cannot be allocated.
int Install_areas(Geometry* g, FloatArray* areas, uint64_t position_key) {
  FloatArray values{};
  if (!FloatArray_zeros(&values, g->shell_faces.count)) return 0;
  const uint64_t n = std::min(areas->count, g->face_shell.count);
  for (uint64_t f = 0; f < n; ++f) {
    const uint32_t s = static_cast<uint32_t>(g->face_shell.data[f]);
    if (s < values.count) values.data[s] += areas->data[f];
  }
  PodArray_free(AsPod(&g->face_areas));
  PodArray_free(AsPod(&g->shell_values));
  g->face_areas = *areas;
  *areas = FloatArray{};
  g->shell_values = values;
  g->shell_position_key = position_key;
  return 1;
}

// Copies made under the lock stay on this thread: the array copies of the
// runtime spread large blocks over the pool.
int Serial_copy(const PodArray* src, PodArray* dst) {
  const uint64_t n = src->data ? src->count : 0;
  if (!PodArray_resize(dst, n)) return 0;
  if (n) std::memcpy(dst->data, src->data, n * 4);
  return 1;
}

IndexLists Serial_copy_lists(const IndexLists* src) {
  if (!src->items || src->count == 0) return IndexLists{};
  IndexLists out{static_cast<IntArray*>(Heap_calloc(src->count, sizeof(IntArray))), src->count};
  if (!out.items) return IndexLists{};
  for (uint64_t i = 0; i < src->count; ++i) {
    if (!Serial_copy(AsPod(&src->items[i]), AsPod(&out.items[i]))) {
      IndexLists_free(&out);
      return IndexLists{};
    }
  }
  return out;
}

}  // namespace

int Geometry_ensure_shells(Geometry* g) {
  const uint64_t n = Geometry_face_count(g);
  if (n == 0) return 0;
  const ShellKeys keys{n, Geometry_topology_key(g), Geometry_position_hash(g)};

  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  const ShellState before = State_of(g, keys);
  Geometry_unlock_caches(slot);
  if (before == ShellState::kCurrent) return 1;

  ShellBuild b{};
  const int built = before == ShellState::kAreasStale ? Compute_areas(g, n, &b.face_areas) : Build_shells(g, n, &b);

  int result = 0;
  slot = Geometry_lock_caches(g);
  const ShellState now = State_of(g, keys);
  if (now == ShellState::kCurrent) {
    result = 1;  // another reader installed the same cache meanwhile
  } else if (!built) {
    Empty_shell_fields(g);
  } else if (now == ShellState::kAreasStale) {
    // The shells are in place (ours were computed only when they were not,
    // and another reader's equal ones won): only the areas are new.
    result = Install_areas(g, &b.face_areas, keys.positions);
    if (!result) Empty_shell_fields(g);
  } else if (before == ShellState::kAreasStale) {
    // The shells went away while the areas were computed: start over.
    Geometry_unlock_caches(slot);
    ShellBuild_free(&b);
    return Geometry_ensure_shells(g);
  } else {
    if (g->shells_valid || g->shell_face_count != 0) Drop_stale_face_summaries(g);
    Empty_shell_fields(g);
    g->shell_faces = b.shells;
    b.shells = IndexLists{};
    g->face_shell = b.face_shell;
    b.face_shell = IntArray{};
    g->shell_face_count = static_cast<uint32_t>(n);
    g->shell_topology_key = keys.topology;
    if (Install_areas(g, &b.face_areas, keys.positions)) {
      g->shells_valid = 1;
      result = 1;
    } else {
      Empty_shell_fields(g);
    }
  }
  Geometry_unlock_caches(slot);
  ShellBuild_free(&b);
  return result;
}

ShellRange Geometry_shell_range(Geometry* g) {
  ShellRange r{0, 0.0f, 0.0f};
  if (Geometry_face_count(g) == 0 || !Geometry_ensure_shells(g)) return r;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  if (g->shells_valid) {
    r.count = static_cast<uint32_t>(g->shell_faces.count);
    const FloatArray* v = &g->shell_values;
    if (v->count > 0 && v->data) {
      r.smallest = r.largest = v->data[0];
      for (uint64_t i = 1; i < v->count; ++i) {
        r.smallest = std::min(r.smallest, v->data[i]);
        r.largest = std::max(r.largest, v->data[i]);
      }
    }
  }
  Geometry_unlock_caches(slot);
  return r;
}

uint32_t Geometry_shell_count(Geometry* g) { return Geometry_shell_range(g).count; }

IndexLists Geometry_shell_faces(Geometry* g) {
  if (Geometry_face_count(g) == 0) return IndexLists{};
  if (!Geometry_ensure_shells(g)) return Geometry_compute_shells(g);
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  IndexLists copy = g->shells_valid ? Serial_copy_lists(&g->shell_faces) : IndexLists{};
  Geometry_unlock_caches(slot);
  return copy;
}

FloatArray Geometry_shell_values(Geometry* g) {
  FloatArray copy{};
  if (Geometry_face_count(g) == 0 || !Geometry_ensure_shells(g)) return copy;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  if (g->shells_valid && !Serial_copy(AsPod(&g->shell_values), AsPod(&copy))) PodArray_free(AsPod(&copy));
  Geometry_unlock_caches(slot);
  return copy;
}

IntArray Geometry_face_shells(Geometry* g) {
  IntArray copy{};
  if (Geometry_face_count(g) == 0 || !Geometry_ensure_shells(g)) return copy;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  if (g->shells_valid && !Serial_copy(AsPod(&g->face_shell), AsPod(&copy))) PodArray_free(AsPod(&copy));
  Geometry_unlock_caches(slot);
  return copy;
}

}  // namespace brim
