// The fit's first step: each vertex moves out by a least-squares answer to
// the crossed planes around it, with coplanar triangles merged into one.
// A few passes at most; when moving breaks convexity, a fresh hull over the
// moved vertices takes the old triangulation's place.
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/union_find/union_find.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
// A plane that pulls on a vertex: its normal n and the distance e by which it should move out.
struct Plane {
  double n[3];
  double e;
};

inline void Normalise(double* v) {
  const double len = std::sqrt(Array3d_dot(v, v));
  if (len > 0) {
    v[0] /= len;
    v[1] /= len;
    v[2] /= len;
  }
}

// Displacement of one vertex from its group planes and single planes.
void Displacement(const Plane* groups, int group_count, const Plane* singles, int single_count, double d[3]) {
  // Group planes come first and are met as closely as possible; single planes then choose the
  // movement in the directions the groups leave free. A group with e = 0 still counts, as it keeps
  // the vertex from leaving that flat face.
  d[0] = d[1] = d[2] = 0;
  double largest = 0;
  for (int i = 0; i < group_count; ++i) largest = groups[i].e > largest ? groups[i].e : largest;
  for (int i = 0; i < single_count; ++i) largest = singles[i].e > largest ? singles[i].e : largest;
  // No plane around the vertex is crossed, so it stays.
  if (!(largest > 0)) return;
  double free_dirs[3][3];
  int free_count = 0;
  if (group_count == 0) {
    for (int a = 0; a < 3; ++a) {
      for (int r = 0; r < 3; ++r) free_dirs[a][r] = a == r ? 1.0 : 0.0;
    }
    free_count = 3;
  } else if (group_count == 1) {
    const Plane& g = groups[0];
    for (int r = 0; r < 3; ++r) d[r] = g.e * g.n[r];
    // The helper axis must not run along the normal. If |n.x| is below 0.6, x will do; otherwise
    // |n.y| is at most 0.8 for a unit normal, so the cross product has length 0.6 or more.
    const double ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0};
    Array3d_cross(g.n, std::fabs(g.n[0]) < 0.6 ? ax : ay, free_dirs[0]);
    Normalise(free_dirs[0]);
    Array3d_cross(g.n, free_dirs[0], free_dirs[1]);
    Normalise(free_dirs[1]);
    free_count = 2;
  } else {
    // Normal equations of n . d = e over the groups, solved through the eigenvectors of M. Groups
    // (1,0,0) with e = 0.2 and (0,1,0) with e = 0.1 give eigenvalues 1, 1 and 0: d becomes (0.2,
    // 0.1, 0) and z is left free.
    double M[9] = {0}, r[3] = {0, 0, 0};
    for (int i = 0; i < group_count; ++i) {
      const Plane& g = groups[i];
      for (int a = 0; a < 3; ++a) {
        r[a] += g.e * g.n[a];
        for (int b = 0; b < 3; ++b) M[3 * a + b] += g.n[a] * g.n[b];
      }
    }
    double values[3], vectors[9];
    Hull_symmetric_eigen(M, values, vectors);
    double top = 1;
    for (double v : values) top = v > top ? v : top;
    for (int k = 0; k < 3; ++k) {
      const double u[3] = {vectors[k], vectors[3 + k], vectors[6 + k]};
      // Dividing by a tiny eigenvalue would throw the vertex far along a direction the groups
      // hardly fix, so that direction is handed to the single planes.
      if (values[k] > 0.001 * top) {
        const double f = Array3d_dot(r, u) / values[k];
        for (int a = 0; a < 3; ++a) d[a] += f * u[a];
      } else {
        std::memcpy(free_dirs[free_count++], u, sizeof(u));
      }
    }
  }
  if (free_count > 0 && single_count > 0) {
    double A[3][3] = {{0}}, b[3] = {0, 0, 0};
    for (int i = 0; i < single_count; ++i) {
      const Plane& p = singles[i];
      double nf[3];
      for (int k = 0; k < free_count; ++k) nf[k] = Array3d_dot(p.n, free_dirs[k]);
      // What this plane still asks for after the groups' movement.
      const double rest = p.e - Array3d_dot(p.n, d);
      for (int k = 0; k < free_count; ++k) {
        b[k] += rest * nf[k];
        for (int m = 0; m < free_count; ++m) A[k][m] += nf[k] * nf[m];
      }
    }
    // The added term keeps the pivots positive even where no single plane fixes a direction, and
    // holds the movement there near zero. The elimination below depends on it.
    for (int k = 0; k < free_count; ++k) A[k][k] += 0.001;
    // Gaussian elimination without pivoting: A is symmetric positive definite.
    for (int k = 0; k < free_count; ++k) {
      for (int m = k + 1; m < free_count; ++m) {
        const double f = A[m][k] / A[k][k];
        for (int c = k; c < free_count; ++c) A[m][c] -= f * A[k][c];
        b[m] -= f * b[k];
      }
    }
    double x[3] = {0, 0, 0};
    for (int k = free_count - 1; k >= 0; --k) {
      double s = b[k];
      for (int c = k + 1; c < free_count; ++c) s -= A[k][c] * x[c];
      x[k] = s / A[k][k];
    }
    for (int k = 0; k < free_count; ++k) {
      for (int a = 0; a < 3; ++a) d[a] += x[k] * free_dirs[k][a];
    }
  }
  const double len = std::sqrt(Array3d_dot(d, d));
  // Planes that meet at a shallow angle can ask for a long move. It is cut to three times the
  // largest excess: with 0.1 as the largest, a move of 0.5 becomes 0.3 in the same direction.
  if (len > 3 * largest) {
    const double f = 3 * largest / len;
    for (int a = 0; a < 3; ++a) d[a] *= f;
  }
}

// Working arrays of the push, sized for the current hull.
struct PushState {
  // The triangles around vertex v are vt_list[vt_first[v]] up to, but not including,
  // vt_list[vt_first[v + 1]].
  uint32_t* vt_first;  // V + 1
  uint32_t* vt_list;   // 3T
  uint32_t* adjacent;  // 3T: triangle across edge k, or kHullNone
  // Union-find links between coplanar triangles, reset in each pass.
  uint32_t* parent;    // T
  // Size and excess of a group are meaningful at its root triangle only.
  uint32_t* group_size;
  double* group_excess;
  Plane* scratch;  // planes around one vertex
  uint64_t scratch_capacity;
};

// Clears the pointers and the scratch capacity too, so it can run on a zeroed state and
// BuildAdjacency can start over from it.
void FreeState(PushState* s) {
  Heap_free(s->vt_first);
  Heap_free(s->vt_list);
  Heap_free(s->adjacent);
  Heap_free(s->parent);
  Heap_free(s->group_size);
  Heap_free(s->group_excess);
  Heap_free(s->scratch);
  std::memset(static_cast<void*>(s), 0, sizeof(PushState));
}

// Depends on the triangles alone, not on vertex positions, so the result lasts until the
// triangulation is replaced. On failure the arrays already obtained stay in s for FreeState.
int BuildAdjacency(PushState* s, uint64_t V, const IntArray* triangles) {
  FreeState(s);
  const uint64_t T = triangles->count / 3;
  const uint32_t* tri = reinterpret_cast<const uint32_t*>(triangles->data);
  s->vt_first = static_cast<uint32_t*>(Heap_calloc(V + 1, sizeof(uint32_t)));
  s->vt_list = static_cast<uint32_t*>(Heap_alloc((3 * T + 1) * sizeof(uint32_t)));
  s->adjacent = static_cast<uint32_t*>(Heap_alloc((3 * T + 1) * sizeof(uint32_t)));
  s->parent = static_cast<uint32_t*>(Heap_alloc((T + 1) * sizeof(uint32_t)));
  s->group_size = static_cast<uint32_t*>(Heap_alloc((T + 1) * sizeof(uint32_t)));
  s->group_excess = static_cast<double*>(Heap_alloc((T + 1) * sizeof(double)));
  if (!s->vt_first || !s->vt_list || !s->adjacent || !s->parent || !s->group_size || !s->group_excess) return 0;
  // Counting one slot ahead lets the running sum turn counts into starts: two triangles at vertex
  // 0 and three at vertex 1 give 0, 2, 5.
  for (uint64_t i = 0; i < 3 * T; ++i) ++s->vt_first[tri[i] + 1];
  for (uint64_t v = 0; v < V; ++v) s->vt_first[v + 1] += s->vt_first[v];
  HeapScope scratch;
  uint32_t* at = scratch.alloc_array<uint32_t>(V + 1);
  if (!at) return 0;
  // Filling the lists advances the positions, so it works on a copy and vt_first keeps the starts.
  std::memcpy(at, s->vt_first, (V + 1) * sizeof(uint32_t));
  for (uint64_t t = 0; t < T; ++t) {
    for (int k = 0; k < 3; ++k) s->vt_list[at[tri[3 * t + k]]++] = static_cast<uint32_t>(t);
  }
  for (uint64_t t = 0; t < T; ++t) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = tri[3 * t + k], b = tri[3 * t + (k + 1) % 3];
      uint32_t found = kHullNone;
      // Triangles of one orientation run along a shared edge in opposite directions, so the
      // neighbour has b followed by a. It must contain b, which makes b's list enough to search.
      for (uint32_t i = s->vt_first[b]; i < s->vt_first[b + 1] && found == kHullNone; ++i) {
        const uint32_t u = s->vt_list[i];
        for (int m = 0; m < 3; ++m) {
          if (tri[3 * u + m] == b && tri[3 * u + (m + 1) % 3] == a) found = u;
        }
      }
      s->adjacent[3 * t + k] = found;
    }
  }
  return 1;
}

// The vertex of triangle u that is neither a nor b.
inline uint32_t OffEdge(const uint32_t* tri, uint32_t u, uint32_t a, uint32_t b) {
  for (int m = 0; m < 3; ++m) {
    const uint32_t v = tri[3 * u + m];
    if (v != a && v != b) return v;
  }
  // Reached when the triangle has no corner besides a and b.
  return tri[3 * u];
}

// Signed distance of vertex v from triangle t's plane, positive on the outer side.
inline double Above(const HullPlanes* p, uint64_t t, const VectorArray* verts, uint32_t v) {
  const double q[3] = {verts->x.data[v], verts->y.data[v], verts->z.data[v]};
  return Array3d_dot(p->normal + 3 * t, q) - p->offset[t];
}
}  // namespace

// Stops quietly when the points are held, the work grows too large or memory runs out, and leaves
// the last accepted hull for AffineFit to finish. Both arrays may be replaced, so pointers into
// them do not survive the call.
void HullFit_push(const HullPoint* points, uint64_t count, const SupportIndex* support, double eps,
                  VectorArray* vertices, IntArray* triangles) {
  const uint64_t V0 = vertices->x.count;
  const uint64_t T0 = triangles->count / 3;
  const int passes = V0 <= 128 ? 8 : 4;
  const uint64_t max_tris = 2 * V0 > T0 ? 2 * V0 : T0;
  PushState st;
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  HullPlanes before, after;
  std::memset(static_cast<void*>(&before), 0, sizeof(before));
  std::memset(static_cast<void*>(&after), 0, sizeof(after));
  VectorArray moved;
  VectorArray_init(&moved);
  bool adjacency = false;
  for (int pass = 0; pass < passes; ++pass) {
    const uint64_t V = vertices->x.count;
    const uint64_t T = triangles->count / 3;
    // Checked in each pass, because a fresh hull may have changed both counts.
    if (V > V0 || T > max_tris || static_cast<double>(T) * static_cast<double>(count) > 8e6) break;
    if (!HullPlanes_compute(&before, vertices, triangles) || !HullPlanes_excess(&before, points, count, support)) break;
    if (HullPlanes_max_excess(&before) <= eps) break;
    if (!adjacency) {
      if (!BuildAdjacency(&st, V, triangles)) break;
      adjacency = true;
    }
    // Fetched anew in each pass, since a rebuild swaps the triangle buffer.
    const uint32_t* tri = reinterpret_cast<const uint32_t*>(triangles->data);
    // Coplanar neighbours form one group under the smallest triangle index.
    for (uint64_t t = 0; t < T; ++t) st.parent[t] = static_cast<uint32_t>(t);
    for (uint64_t t = 0; t < T; ++t) {
      for (int k = 0; k < 3; ++k) {
        const uint32_t u = st.adjacent[3 * t + k];
        // A shared edge is handled once, from its lower-numbered triangle.
        if (u == kHullNone || u <= t) continue;
        const uint32_t off = OffEdge(tri, u, tri[3 * t + k], tri[3 * t + (k + 1) % 3]);
        // Two neighbours count as coplanar when the far corner of one lies within eps of the
        // other's plane.
        if (std::fabs(Above(&before, t, vertices, off)) > eps) continue;
        const uint32_t ra = UnionFind_root(st.parent, static_cast<uint32_t>(t)), rb = UnionFind_root(st.parent, u);
        if (ra == rb) continue;
        // The smaller root wins, so a group's root is its lowest triangle, whose normal stands for
        // the whole group below.
        if (ra < rb) {
          st.parent[rb] = ra;
        } else {
          st.parent[ra] = rb;
        }
      }
    }
    for (uint64_t t = 0; t < T; ++t) {
      st.group_size[t] = 0;
      st.group_excess[t] = 0;
    }
    for (uint64_t t = 0; t < T; ++t) {
      const uint32_t r = UnionFind_root(st.parent, static_cast<uint32_t>(t));
      ++st.group_size[r];
      st.group_excess[r] = before.excess[t] > st.group_excess[r] ? before.excess[t] : st.group_excess[r];
    }
    if (!VectorArray_resize(&moved, V)) break;
    bool ok = true;
    for (uint64_t v = 0; v < V && ok; ++v) {
      const uint32_t first = st.vt_first[v], last = st.vt_first[v + 1];
      const uint64_t around = last - first;
      // A triangle adds at most one entry, to either half, so twice their number is enough for
      // groups and singles together.
      if (!Heap_reserve_doubling(&st.scratch, &st.scratch_capacity, around * 2)) {
        ok = false;
        break;
      }
      Plane* groups = st.scratch;
      Plane* singles = st.scratch + around;
      int group_count = 0, single_count = 0;
      for (uint32_t i = first; i < last; ++i) {
        const uint32_t t = st.vt_list[i];
        const uint32_t r = UnionFind_root(st.parent, t);
        if (st.group_size[r] == 1) {
          Plane& p = singles[single_count++];
          std::memcpy(p.n, before.normal + 3 * t, sizeof(p.n));
          p.e = before.excess[t];
          continue;
        }
        // A flat face may touch the vertex with several triangles. It is entered once, or a square
        // cut along a diagonal would weigh double at the two corners on that diagonal.
        bool seen = false;
        for (uint32_t j = first; j < i && !seen; ++j) seen = UnionFind_root(st.parent, st.vt_list[j]) == r;
        if (seen) continue;
        Plane& p = groups[group_count++];
        std::memcpy(p.n, before.normal + 3 * r, sizeof(p.n));
        p.e = st.group_excess[r];
      }
      double d[3];
      Displacement(groups, group_count, singles, single_count, d);
      // Results go to a separate array, so each vertex is moved against the same hull whatever the
      // order.
      moved.x.data[v] = static_cast<float>(vertices->x.data[v] + d[0]);
      moved.y.data[v] = static_cast<float>(vertices->y.data[v] + d[1]);
      moved.z.data[v] = static_cast<float>(vertices->z.data[v] + d[2]);
    }
    if (!ok) break;
    // Keep the triangulation while the moved hull stays convex.
    bool convex = HullPlanes_compute(&after, &moved, triangles) != 0;
    for (uint64_t t = 0; t < T && convex; ++t) {
      // Written as a negation so that a zero normal or a NaN also counts as broken.
      if (!(Array3d_dot(after.normal + 3 * t, before.normal + 3 * t) > 0)) convex = false;
      for (int k = 0; k < 3 && convex; ++k) {
        const uint32_t u = st.adjacent[3 * t + k];
        // Across an open edge convexity cannot be checked, so it is taken as lost.
        if (u == kHullNone) {
          convex = false;
          break;
        }
        const uint32_t off = OffEdge(tri, u, tri[3 * t + k], tri[3 * t + (k + 1) % 3]);
        if (Above(&after, t, &moved, off) > eps) convex = false;
      }
    }
    if (convex) {
      std::memcpy(vertices->x.data, moved.x.data, V * sizeof(float));
      std::memcpy(vertices->y.data, moved.y.data, V * sizeof(float));
      std::memcpy(vertices->z.data, moved.z.data, V * sizeof(float));
      // The triangulation is unchanged, so the adjacency serves the next pass as well.
      continue;
    }
    VectorArray hv;
    IntArray ht;
    VectorArray_init(&hv);
    PodArray_init(AsPod(&ht));
    if (!ConvexHull_build(&moved, static_cast<uint32_t>(V), 0, nullptr, &hv, &ht)) break;
    // The old buffers are released first, then the new hull's are handed over by plain assignment;
    // hv and ht must not be freed after that.
    VectorArray_free(vertices);
    PodArray_free(AsPod(triangles));
    *vertices = hv;
    *triangles = ht;
    // The lists describe the old triangles, so the next pass has to rebuild them.
    adjacency = false;
  }
  FreeState(&st);
  HullPlanes_free(&before);
  HullPlanes_free(&after);
  VectorArray_free(&moved);
}

}  // namespace brim
