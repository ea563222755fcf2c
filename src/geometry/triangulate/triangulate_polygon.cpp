// One face into n - 2 triangles: the fan, and the polygon triangulator
// with quad splits and Delaunay flips.
#include "geometry/triangulate/triangulate_polygon.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint32_t kStackCorners = 64;

struct PolyWork {
  double* x;
  double* y;
  uint32_t* prev;
  uint32_t* next;
  uint8_t* alive;
  uint32_t* tris;
  uint64_t* keys;
  uint32_t* values;
  uint32_t capacity;
};

uint32_t Table_capacity(uint32_t n) {
  uint32_t c = 16;
  while (c <= 3u * n) c <<= 1;
  return c;
}

// Working memory of one face: on the stack up to kStackCorners corners,
// else one heap block (null when it cannot be had).
struct PolyMemory {
  double x[kStackCorners], y[kStackCorners];
  uint32_t prev[kStackCorners], next[kStackCorners];
  uint8_t alive[kStackCorners];
  uint32_t tris[6 * kStackCorners];
  uint64_t keys[512];
  uint32_t values[512];
  void* heap = nullptr;

  ~PolyMemory() { Heap_free(heap); }

  bool get(uint32_t n, PolyWork* w) {
    w->capacity = Table_capacity(n);
    if (n <= kStackCorners) {
      *w = PolyWork{x, y, prev, next, alive, tris, keys, values, w->capacity};
      return true;
    }
    const size_t bytes = size_t{w->capacity} * (sizeof(uint64_t) + sizeof(uint32_t)) + size_t{n} * 2 * sizeof(double) +
                         size_t{n} * 8 * sizeof(uint32_t) + n;
    char* b = static_cast<char*>(Heap_alloc(bytes));
    if (!b) return false;
    heap = b;
    w->keys = reinterpret_cast<uint64_t*>(b);
    w->x = reinterpret_cast<double*>(w->keys + w->capacity);
    w->y = w->x + n;
    w->values = reinterpret_cast<uint32_t*>(w->y + n);
    w->prev = w->values + w->capacity;
    w->next = w->prev + n;
    w->tris = w->next + n;
    w->alive = reinterpret_cast<uint8_t*>(w->tris + 6ull * n);
    return true;
  }
};

// Records are counter-clockwise in the plane; a clockwise projection means
// the face runs the other way, so each record is turned back.
void Emit(const uint32_t* tris, uint32_t count, int sign, uint32_t* out) {
  for (uint32_t t = 0; t < count; ++t) {
    const uint32_t* r = tris + 6 * t;
    out[3 * t] = r[0];
    out[3 * t + 1] = sign > 0 ? r[1] : r[2];
    out[3 * t + 2] = sign > 0 ? r[2] : r[1];
  }
}

}  // namespace

void MeshOps_triangulate_polygon_fan(uint32_t n, uint32_t* out) {
  for (uint32_t k = 1; k + 1 < n; ++k) {
    out[3 * (k - 1)] = 0;
    out[3 * (k - 1) + 1] = k;
    out[3 * (k - 1) + 2] = k + 1;
  }
}

int MeshOps_triangulate_polygon(const VectorArray* positions, const uint32_t* ids, uint32_t n, uint32_t* out) {
  if (!ids || !out || n < 3) return 0;
  if (n == 3) {
    MeshOps_triangulate_polygon_fan(n, out);
    return 1;
  }
  if (n == 4 && MeshOps_quad_split_3d(positions, ids, out)) return 1;
  PolyMemory memory;
  PolyWork w{};
  int sign = 0;
  bool exact = memory.get(n, &w) && MeshOps_project_polygon_2d(positions, ids, n, w.x, w.y, &sign);
  if (exact && n == 4) {
    if (MeshOps_quad_split_2d(ids, w.x, w.y, sign, out)) return 1;
    exact = false;
  }
  exact = exact && MeshOps_ear_clip_2d(w.x, w.y, n, sign, w.prev, w.next, w.alive, w.tris) &&
          MeshOps_link_triangle_neighbors(w.tris, n - 2, w.keys, w.values, w.capacity) &&
          MeshOps_delaunay_flip_pass(w.tris, n - 2, ids, w.x, w.y);
  if (exact) {
    Emit(w.tris, n - 2, sign, out);
    return 1;
  }
  // The exact path gave up (a degenerate, non-finite or self-touching
  // face): the float path decides, and fans when it cannot.
  return MeshOps_triangulate_polygon_fast(positions, ids, n, out);
}

}  // namespace brim
