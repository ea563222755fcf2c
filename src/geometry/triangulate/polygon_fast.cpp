// The float triangulation of one face: the quad fold rule, a dominant-axis
// projection, and ear clipping with a fixed tolerance. Cheaper than the
// exact path and used where speed matters more than the best triangles.
#include <cmath>

#include "geometry/triangulate/triangulate_polygon.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Triangulates one face in single precision, writing triangles as positions within the face, not
// as point ids. MeshOps_triangulate_polygon_fast fans triangles, gives quads to the fold rule, and
// projects larger faces to a plane, where convex ones are fanned and the others go to
// MeshOps_ear_clip_fast. When points are unusable, memory runs out or clipping fails on a larger
// face, it still requests a fan but returns 0. Small faces keep their working arrays on the stack.
constexpr uint32_t kStackCorners = 64;
// An absolute bound on Turn's result, which is twice a signed triangle area.
constexpr float kTolerance = 1e-7f;

struct F3 {
  float x, y, z;
};

inline F3 Sub(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline F3 Cross(F3 a, F3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Dot(F3 a, F3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline F3 Point(const VectorArray* p, uint32_t id) { return {p->x.data[id], p->y.data[id], p->z.data[id]}; }

// True when every id names a point of an array that has storage.
bool Points_usable(const VectorArray* p, const uint32_t* ids, uint32_t n) {
  if (!p || !p->x.data || !p->y.data || !p->z.data) return false;
  const uint64_t count = VectorArray_length(p);
  for (uint32_t k = 0; k < n; ++k) {
    if (ids[k] >= count) return false;
  }
  return true;
}

// (b - a) x (c - a) in the plane: > 0 for a counter-clockwise turn.
inline float Turn(const float* u, const float* v, uint32_t a, uint32_t b, uint32_t c) {
  return (u[b] - u[a]) * (v[c] - v[a]) - (v[b] - v[a]) * (u[c] - u[a]);
}

inline bool Convex(float turn, bool ccw) { return ccw ? turn > kTolerance : turn < -kTolerance; }

inline void Put(uint32_t* out, uint32_t t, uint32_t a, uint32_t b, uint32_t c) {
  out[3 * t] = a;
  out[3 * t + 1] = b;
  out[3 * t + 2] = c;
}

}  // namespace

void MeshOps_quad_fold_split(const VectorArray* positions, const uint32_t* ids, uint32_t* out) {
  static constexpr uint32_t k02[6] = {0, 1, 2, 0, 2, 3};
  static constexpr uint32_t k13[6] = {0, 1, 3, 1, 2, 3};
  // Stays false when the points are unusable, so the quad is then split along 0-2.
  bool d13 = false;
  if (Points_usable(positions, ids, 4)) {
    F3 p[4];
    for (int k = 0; k < 4; ++k) p[k] = Point(positions, ids[k]);
    F3 n{0.0f, 0.0f, 0.0f};
    // Sums the edges into a normal for the whole quad, which works even when its corners are not
    // coplanar.
    for (int i = 0; i < 4; ++i) {
      const F3 a = p[i], b = p[(i + 1) & 3];
      n.x += (a.y - b.y) * (a.z + b.z);
      n.y += (a.z - b.z) * (a.x + b.x);
      n.z += (a.x - b.x) * (a.y + b.y);
    }
    const F3 c012 = Cross(Sub(p[1], p[0]), Sub(p[2], p[0]));
    const F3 c023 = Cross(Sub(p[2], p[0]), Sub(p[3], p[0]));
    const F3 c013 = Cross(Sub(p[1], p[0]), Sub(p[3], p[0]));
    const F3 c123 = Cross(Sub(p[2], p[1]), Sub(p[3], p[1]));
    // A diagonal is valid only if both of its triangles face the same way as the quad's normal.
    const bool valid02 = Dot(n, c012) > 0.0f && Dot(n, c023) > 0.0f;
    const bool valid13 = Dot(n, c013) > 0.0f && Dot(n, c123) > 0.0f;
    // The dot products favour the split whose triangles are large and fold least; a tie keeps 0-2.
    // For the dart (0,0), (2,1), (4,0), (2,4), c012 has z = -4 against a normal of +12, so 0-2 is
    // invalid, while c013 and c123 both have z = 6, so 1-3 is taken.
    d13 = valid13 && (!valid02 || Dot(c013, c123) > Dot(c012, c023));
  }
  for (int i = 0; i < 6; ++i) out[i] = d13 ? k13[i] : k02[i];
}

int MeshOps_ear_clip_fast(const float* u, const float* v, uint32_t n, int ccw, uint32_t* out) {
  if (n < 3) return 0;
  uint32_t stack_links[2 * kStackCorners];
  uint32_t* links = stack_links;
  HeapScope scope;
  // One block holds both link arrays, prev in the first n entries and next in the rest.
  if (n > kStackCorners && !(links = scope.alloc_array<uint32_t>(2ull * n))) return 0;
  uint32_t* prev = links;
  uint32_t* next = links + n;
  for (uint32_t i = 0; i < n; ++i) {
    prev[i] = i == 0 ? n - 1 : i - 1;
    next[i] = i + 1 == n ? 0 : i + 1;
  }
  const bool is_ccw = ccw != 0;
  // A corner on or inside the ear blocks it; the tolerance makes corners
  // just outside block too, so near-degenerate ears are left for later.
  auto blocks = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t p) {
    const float t0 = Turn(u, v, a, b, p), t1 = Turn(u, v, b, c, p), t2 = Turn(u, v, c, a, p);
    return is_ccw ? (t0 >= -kTolerance && t1 >= -kTolerance && t2 >= -kTolerance)
                  : (t0 <= kTolerance && t1 <= kTolerance && t2 <= kTolerance);
  };
  const uint32_t total = n - 2;
  uint32_t written = 0, remaining = n, f = 0, examined = 0;
  while (remaining > 3) {
    // The count restarts after each cut, because removing a corner can turn a rejected one into an
    // ear.
    if (examined == remaining) {
      // A full lap without an ear: fan what is left from here.
      for (uint32_t a = next[f], b = next[a]; b != f && written < total; a = b, b = next[b]) {
        Put(out, written++, f, a, b);
      }
      // With n = 7 and five corners left, two ears are written and the fan adds three, making the
      // total of 5. A result of 1 thus means the triangle count is complete, not that every
      // triangle passed the ear test.
      return written == total ? 1 : 0;
    }
    const uint32_t a = prev[f], c = next[f];
    bool ear = Convex(Turn(u, v, a, f, c), is_ccw);
    for (uint32_t p = next[c]; ear && p != a; p = next[p]) {
      if (blocks(a, f, c, p)) ear = false;
    }
    if (!ear) {
      f = c;
      ++examined;
      continue;
    }
    Put(out, written++, a, f, c);
    next[a] = c;
    prev[c] = a;
    --remaining;
    f = c;
    examined = 0;
  }
  Put(out, written++, f, next[f], next[next[f]]);
  return written == total ? 1 : 0;
}

int MeshOps_triangulate_polygon_fast(const VectorArray* positions, const uint32_t* ids, uint32_t n, uint32_t* out) {
  if (!ids || !out || n < 3) return 0;
  if (n == 3) {
    MeshOps_triangulate_polygon_fan(n, out);
    return 1;
  }
  if (n == 4) {
    MeshOps_quad_fold_split(positions, ids, out);
    return 1;
  }
  if (!Points_usable(positions, ids, n)) {
    MeshOps_triangulate_polygon_fan(n, out);
    return 0;
  }
  const F3 p0 = Point(positions, ids[0]);
  F3 normal{0.0f, 0.0f, 0.0f};
  // The cross products of a fan from corner 0 add up to twice the area vector, so reflex corners
  // cancel out correctly.
  for (uint32_t i = 1; i + 1 < n; ++i) {
    const F3 c = Cross(Sub(Point(positions, ids[i]), p0), Sub(Point(positions, ids[i + 1]), p0));
    normal = {normal.x + c.x, normal.y + c.y, normal.z + c.z};
  }
  // A nearly zero area gives no usable direction, so the face is treated as lying in the xy plane.
  if (Dot(normal, normal) < 1e-12f) normal = {0.0f, 0.0f, 1.0f};
  const float ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  // Drop the axis the normal leans on most.
  const int drop = ax > ay && ax > az ? 0 : (ay > az ? 1 : 2);

  float stack_uv[2 * kStackCorners];
  float* uv = stack_uv;
  HeapScope scope;
  if (n > kStackCorners && !(uv = scope.alloc_array<float>(2ull * n))) {
    MeshOps_triangulate_polygon_fan(n, out);
    return 0;
  }
  float* u = uv;
  float* v = uv + n;
  for (uint32_t k = 0; k < n; ++k) {
    const F3 p = Point(positions, ids[k]);
    // A normal of (0, -3, 2) drops y, leaving u = x and v = z. Dropping an axis may mirror the
    // face, which is why the winding is measured from the projected area below and not taken from
    // the normal.
    u[k] = drop == 0 ? p.y : p.x;
    v[k] = drop == 2 ? p.y : p.z;
  }
  float area = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t j = k + 1 == n ? 0 : k + 1;
    area += u[k] * v[j] - u[j] * v[k];
  }
  const bool ccw = area >= 0.0f;
  bool convex = true;
  for (uint32_t i = 0; i < n && convex; ++i) {
    // A straight corner does not count as convex, so a face with one goes to ear clipping, not to
    // the fan, which could produce flat triangles.
    convex = Convex(Turn(u, v, i == 0 ? n - 1 : i - 1, i, i + 1 == n ? 0 : i + 1), ccw);
  }
  if (convex) {
    MeshOps_triangulate_polygon_fan(n, out);
    return 1;
  }
  if (MeshOps_ear_clip_fast(u, v, n, ccw ? 1 : 0, out)) return 1;
  MeshOps_triangulate_polygon_fan(n, out);
  return 0;
}

}  // namespace brim
