/*
 * Triangulates a loop by cutting off one ear at a time. The remaining loop lives in prev and next
 * links, and each cut removes a corner and refreshes the reflex flags of its two neighbours.
 * Corners sorted by x limit which ones an ear is tested against. Loops of either winding are
 * accepted, while the triangles come out counter-clockwise.
 */
#include <algorithm>

#include "cut/earclip/cut_earclip.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kTol = 1e-12;

// Twice the signed area of (o, a, b), positive for a left turn: (0,0), (1,0), (0,1) gives 1.
// Widening before the subtraction keeps float rounding out of the differences.
inline double Cross(const float* x, const float* y, int32_t o, int32_t a, int32_t b) {
  return (static_cast<double>(x[a]) - x[o]) * (static_cast<double>(y[b]) - y[o]) -
         (static_cast<double>(y[a]) - y[o]) * (static_cast<double>(x[b]) - x[o]);
}

struct XEntry {
  float x;
  int32_t corner;
};

}  // namespace

void TriangleList_init(TriangleList* l) {
  l->items = nullptr;
  l->count = l->capacity = 0;
}

void TriangleList_free(TriangleList* l) {
  if (!l) return;
  Heap_free(l->items);
  TriangleList_init(l);
}

// When growing fails, the list keeps its old buffer and triangles.
int TriangleList_push(TriangleList* l, int32_t a, int32_t b, int32_t c) {
  if (l->count == l->capacity) {
    const uint64_t cap = l->capacity ? 2 * l->capacity : 64;
    void* p = Heap_realloc(l->items, cap * 3 * sizeof(int32_t));
    if (!p) return 0;
    l->items = static_cast<int32_t*>(p);
    l->capacity = cap;
  }
  int32_t* t = l->items + 3 * l->count++;
  t[0] = a;
  t[1] = b;
  t[2] = c;
  return 1;
}

int EarClip2D_point_in_triangle(const float* x, const float* y, int32_t a, int32_t b, int32_t c, int32_t p,
                                double tolerance) {
  return Cross(x, y, a, b, p) >= -tolerance && Cross(x, y, b, c, p) >= -tolerance &&
         Cross(x, y, c, a, p) >= -tolerance;
}

int EarClip2D_triangulate(const float* x, const float* y, uint64_t n, TriangleList* list) {
  if (!x || !y || !list || n <= 2 || n > 0x7FFFFFFF) return 0;
  HeapScope scope;
  int32_t* prev = scope.alloc_array<int32_t>(n);
  int32_t* next = scope.alloc_array<int32_t>(n);
  uint8_t* active = scope.alloc_array<uint8_t>(n);
  uint8_t* reflex = scope.alloc_array<uint8_t>(n);
  XEntry* sorted = scope.alloc_array<XEntry>(n);
  if (!prev || !next || !active || !reflex || !sorted) return 0;
  double area = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t j = (i + 1) % n;
    prev[i] = static_cast<int32_t>((i + n - 1) % n);
    next[i] = static_cast<int32_t>(j);
    active[i] = 1;
    sorted[i] = XEntry{x[i], static_cast<int32_t>(i)};
    area += static_cast<double>(x[i]) * y[j] - static_cast<double>(x[j]) * y[i];
  }
  std::sort(sorted, sorted + n, [](const XEntry& a, const XEntry& b) {
    return a.x < b.x || (a.x == b.x && a.corner < b.corner);
  });
  // Only the sign of the doubled area matters; a loop of zero area counts as counter-clockwise.
  const bool ccw = area >= 0;
  auto set_reflex = [&](int32_t k) {
    const double c = Cross(x, y, prev[k], k, next[k]);
    // Straight corners count as reflex too, so they can also block an ear.
    reflex[k] = ccw ? c <= kTol : c >= -kTol;
  };
  for (uint64_t i = 0; i < n; ++i) set_reflex(static_cast<int32_t>(i));
  // Every written triangle is counter-clockwise in the plane.
  auto push = [&](int32_t a, int32_t b, int32_t c) {
    if (Cross(x, y, a, b, c) < 0) std::swap(b, c);
    return TriangleList_push(list, a, b, c);
  };
  auto is_ear = [&](int32_t p, int32_t a, int32_t q) {
    const double c = Cross(x, y, p, a, q);
    if (ccw ? !(c > kTol) : !(c < -kTol)) return false;
    const int32_t t0 = p, t1 = ccw ? a : q, t2 = ccw ? q : a;
    const float xmin = std::min({x[p], x[a], x[q]}), xmax = std::max({x[p], x[a], x[q]});
    const float ymin = std::min({y[p], y[a], y[q]}), ymax = std::max({y[p], y[a], y[q]});
    // Entries left of the ear's box are skipped by binary search and the scan ends at its right
    // side. Cut corners stay in the sorted array, which is why active is checked. Testing reflex
    // corners is enough, because a simple loop that enters the ear has one inside it.
    const XEntry* lo = std::lower_bound(sorted, sorted + n, xmin, [](const XEntry& e, float v) { return e.x < v; });
    for (const XEntry* e = lo; e < sorted + n && e->x <= xmax; ++e) {
      const int32_t o = e->corner;
      if (o == p || o == a || o == q || !active[o] || !reflex[o]) continue;
      if (y[o] < ymin || y[o] > ymax) continue;
      // A copy of a corner (a bridge end, a point the loop passes twice)
      // touches the ear without lying in it.
      const auto at = [&](int32_t c) { return x[o] == x[c] && y[o] == y[c]; };
      if (at(p) || at(a) || at(q)) continue;
      if (EarClip2D_point_in_triangle(x, y, t0, t1, t2, o, kTol)) return false;
    }
    return true;
  };
  uint64_t k = n;
  int32_t a = 0;
  while (k > 3) {
    bool found = false;
    // One full round without an ear ends the search. A cut restarts the round at q, as the changed
    // neighbours may have become ears.
    for (uint64_t s = 0; s < k; ++s) {
      const int32_t p = prev[a], q = next[a];
      if (is_ear(p, a, q)) {
        if (!push(p, a, q)) return 0;
        active[a] = 0;
        next[p] = q;
        prev[q] = p;
        set_reflex(p);
        set_reflex(q);
        --k;
        a = q;
        found = true;
        break;
      }
      a = q;
    }
    if (!found) {
      // The fan around a turns the k remaining corners into k - 2 triangles, so the total is still
      // n - 2.
      for (int32_t b = next[a]; next[b] != a; b = next[b]) {
        if (!push(a, b, next[b])) return 0;
      }
      return 1;
    }
  }
  return push(prev[a], a, next[a]);
}

}  // namespace brim
