// Joining one plane's segments: ends that fall in one cell are one vertex
// (an open-addressing table keyed on the cell), the two ends of a segment
// shorter than the weld distance are one vertex too (a union over the
// vertices), each vertex lists its ends newest first, and polylines grow
// forward from each free segment and then backward from their start.
#include <cmath>

#include "curves/cross_section/cross_section.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Cells are never smaller than this, whatever the tolerance.
constexpr float kMinCell = 1e-7f;
// Cell coordinates are clamped here, far inside int64 and past any float
// coordinate over the smallest cell.
constexpr double kCellLimit = 4611686018427387904.0;  // 2^62

int64_t CellOf(float x, float c) {
  double f = std::floor(static_cast<double>(x / c));
  if (!(f >= -kCellLimit)) f = -kCellLimit;
  if (f > kCellLimit) f = kCellLimit;
  return static_cast<int64_t>(f);
}

struct CellKey {
  int64_t x, y, z;
};

uint64_t CellHash(const CellKey& k) {
  return SplitMix64_mix((static_cast<uint64_t>(k.x) * kHashK1) ^ (static_cast<uint64_t>(k.y) * kHashK2) ^
                        Hash_fold(static_cast<uint64_t>(k.z), kHashK1));
}

struct Polyline {
  VectorArray forward;   // start of the first segment onwards
  VectorArray backward;  // points put before the start, nearest first
  Polyline() {
    VectorArray_init(&forward);
    VectorArray_init(&backward);
  }
  ~Polyline() {
    VectorArray_free(&forward);
    VectorArray_free(&backward);
  }
};

Vec3 At(const float p[3]) { return Vec3{p[0], p[1], p[2]}; }

int32_t Root(int32_t* parent, int32_t v) {
  while (parent[v] != v) v = parent[v] = parent[parent[v]];
  return v;
}

}  // namespace

int CrossSection_join(SectionSegment* segments, uint64_t count, float eps, int32_t join, Curves* out) {
  if (!segments || count == 0) return 1;
  Polyline line;
  if (!join) {
    for (uint64_t k = 0; k < count; ++k) {
      if (segments[k].used == kSectionWeldOnly) continue;
      VectorArray_clear(&line.forward);
      if (!VectorArray_push(&line.forward, At(segments[k].start)) ||
          !VectorArray_push(&line.forward, At(segments[k].end)) || !Curves_append_curve(out, &line.forward, 0))
        return 0;
    }
    return 1;
  }

  const float cell = std::fmax(eps, kMinCell);
  const uint64_t ends = 2 * count;
  if (ends > INT32_MAX) return 0;
  uint64_t capacity = 1;
  while (capacity <= 4 * count) capacity <<= 1;
  HeapScope scope;
  CellKey* keys = scope.alloc_array<CellKey>(capacity);
  int32_t* slots = scope.alloc_array<int32_t>(capacity);
  int32_t* end_vertex = scope.alloc_array<int32_t>(ends);
  int32_t* head = scope.alloc_array<int32_t>(ends);
  int32_t* next = scope.alloc_array<int32_t>(ends);
  int32_t* parent = scope.alloc_array<int32_t>(ends);
  if (!keys || !slots || !end_vertex || !head || !next || !parent) return 0;
  for (uint64_t i = 0; i < capacity; ++i) slots[i] = -1;
  int32_t vertices = 0;
  auto vertex_of = [&](const float p[3]) {
    const CellKey k{CellOf(p[0], cell), CellOf(p[1], cell), CellOf(p[2], cell)};
    uint64_t i = CellHash(k) & (capacity - 1);
    while (slots[i] >= 0) {
      if (keys[i].x == k.x && keys[i].y == k.y && keys[i].z == k.z) return slots[i];
      i = (i + 1) & (capacity - 1);
    }
    keys[i] = k;
    head[vertices] = -1;
    parent[vertices] = vertices;
    return slots[i] = vertices++;
  };
  for (uint64_t k = 0; k < count; ++k) {
    SectionSegment& s = segments[k];
    s.start_vertex = vertex_of(s.start);
    s.end_vertex = vertex_of(s.end);
    // Too short to keep, but its ends stay joined: dropping it outright
    // would open a loop wherever its ends fall in different cells.
    if (s.used == kSectionWeldOnly) {
      const int32_t a = Root(parent, s.start_vertex), b = Root(parent, s.end_vertex);
      if (a != b) parent[a < b ? b : a] = a < b ? a : b;
    }
  }
  for (uint64_t k = 0; k < count; ++k) {
    SectionSegment& s = segments[k];
    s.start_vertex = Root(parent, s.start_vertex);
    s.end_vertex = Root(parent, s.end_vertex);
    s.used = s.used == kSectionWeldOnly || s.start_vertex == s.end_vertex;
    if (s.used) continue;
    for (uint64_t e = 2 * k; e < 2 * k + 2; ++e) {
      const int32_t v = (e & 1) ? s.end_vertex : s.start_vertex;
      end_vertex[e] = v;
      next[e] = head[v];
      head[v] = static_cast<int32_t>(e);
    }
  }
  // The newest free end at v, its segment marked used; -1 when none is left.
  auto take_free = [&](int32_t v) -> int64_t {
    for (int32_t e = head[v]; e >= 0; e = next[e]) {
      SectionSegment& s = segments[e >> 1];
      if (!s.used) {
        s.used = 1;
        return e;
      }
    }
    return -1;
  };
  auto other_end = [&](int64_t e) -> const float* {
    const SectionSegment& s = segments[e >> 1];
    return (e & 1) ? s.start : s.end;
  };
  // Grows a polyline from vertex *at until it reaches goal (1) or runs out of
  // free segments there (0); -1 when memory runs out.
  auto extend = [&](int32_t* at, int32_t goal, VectorArray* points) {
    for (;;) {
      const int64_t e = take_free(*at);
      if (e < 0) return 0;
      if (!VectorArray_push(points, At(other_end(e)))) return -1;
      *at = end_vertex[e ^ 1];
      if (*at == goal) return 1;
    }
  };
  const float eps2 = eps * eps;
  for (uint64_t k = 0; k < count; ++k) {
    SectionSegment& s = segments[k];
    if (s.used) continue;
    s.used = 1;
    VectorArray_clear(&line.forward);
    VectorArray_clear(&line.backward);
    if (!VectorArray_push(&line.forward, At(s.start)) || !VectorArray_push(&line.forward, At(s.end))) return 0;
    const int32_t first = s.start_vertex;
    int32_t last = s.end_vertex, front = first;
    int closed = extend(&last, first, &line.forward);
    if (closed == 0) closed = extend(&front, last, &line.backward);
    if (closed < 0) return 0;
    // Polyline = backward reversed, then forward.
    const uint64_t nb = VectorArray_length(&line.backward), nf = VectorArray_length(&line.forward);
    VectorArray* pts = &line.forward;
    if (nb) {
      if (!VectorArray_resize(&line.backward, nb + nf)) return 0;
      VectorArray& b = line.backward;
      for (uint64_t i = 0; i < nb / 2; ++i) {
        const Vec3 lo = VectorArray_get(&b, i), hi = VectorArray_get(&b, nb - 1 - i);
        VectorArray_set(&b, i, hi);
        VectorArray_set(&b, nb - 1 - i, lo);
      }
      for (uint64_t i = 0; i < nf; ++i) VectorArray_set(&b, nb + i, VectorArray_get(&line.forward, i));
      pts = &b;
    }
    uint64_t n = nb + nf;
    if (closed && n >= 2 && Vec3_length_sq(Vec3_sub(VectorArray_get(pts, 0), VectorArray_get(pts, n - 1))) <= eps2) {
      --n;
      VectorArray_resize(pts, n);
    }
    if (n >= (closed ? 3u : 2u) && !Curves_append_curve(out, pts, closed)) return 0;
  }
  return 1;
}

}  // namespace brim
