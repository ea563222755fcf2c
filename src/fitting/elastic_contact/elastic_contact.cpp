// ElasticContact_run: seeds where the mesh meets the target, a geodesic
// spread of their moves from all seeds at once, smoothing, the falloff and
// the bulge, then a check that nothing free ended up inside the target.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fitting/elastic_contact/elastic_contact.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {
namespace {

constexpr uint64_t kMaxPoints = 0xFFFFFFFFull;
constexpr uint64_t kMaxCorners = (1ull << 60) - 1;
constexpr double kMinEdge = 1e-12;
constexpr double kZeroNormal = 1e-30;
constexpr float kInsideEpsilon = 1e-6f;
constexpr int kSmoothPasses = 64;
constexpr uint64_t kSmoothGrain = 8192;
constexpr double kRootTolerance = 1e-8;
constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kVerifyDepth2 = 1e-10;

enum : uint8_t { kFree = 0, kSeed = 1, kHeld = 2 };

struct HeapEntry {
  uint32_t point;
  float distance;
};

bool Before(const HeapEntry& a, const HeapEntry& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.point < b.point);
}

// A binary min-heap over preallocated storage.
struct MinHeap {
  HeapEntry* data;
  uint64_t size;
  void push(HeapEntry e) {
    uint64_t i = size++;
    while (i > 0) {
      const uint64_t parent = (i - 1) / 2;
      if (!Before(e, data[parent])) break;
      data[i] = data[parent];
      i = parent;
    }
    data[i] = e;
  }
  HeapEntry pop() {
    const HeapEntry top = data[0];
    const HeapEntry last = data[--size];
    uint64_t i = 0;
    for (;;) {
      uint64_t c = 2 * i + 1;
      if (c >= size) break;
      if (c + 1 < size && Before(data[c + 1], data[c])) ++c;
      if (!Before(data[c], last)) break;
      data[i] = data[c];
      i = c;
    }
    if (size > 0) data[i] = last;
    return top;
  }
};

double Det3(const double a[3], const double b[3], const double c[3]) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

bool Finite3(const VectorArray* v, uint64_t i) {
  return std::isfinite(v->x.data[i]) && std::isfinite(v->y.data[i]) && std::isfinite(v->z.data[i]);
}

// The tree released at the end when the target's cached one could not be
// used.
struct OwnedTree {
  Bvh tree;
  bool used = false;
  OwnedTree() { Bvh_init(&tree); }
  ~OwnedTree() { Bvh_free(&tree); }
};

struct Queries {
  SdfClosestResult closest;
  IntArray inside{};
  Queries() { SdfClosestResult_init(&closest); }
  ~Queries() {
    SdfClosestResult_free(&closest);
    PodArray_free(AsPod(&inside));
  }
};

// The answer of the argument check when the run goes on.
constexpr int32_t kGoOn = -1;

// 0 for invalid arguments, 1 when there is nothing to do, else kGoOn.
int32_t CheckArguments(const Geometry* mesh, const Geometry* target, float radius, float bulge, float strength,
                       float surface_offset, const FloatArray* weights) {
  if (!mesh || !target || mesh == target) return 0;
  if (!std::isfinite(radius) || radius <= 0 || !std::isfinite(bulge) || bulge < 0 || !std::isfinite(strength) ||
      strength < 0 || strength > 1 || !std::isfinite(surface_offset) || surface_offset < 0)
    return 0;
  const uint64_t n = Geometry_point_count(mesh);
  const uint64_t corners = Geometry_corner_count(mesh);
  if (n > kMaxPoints || corners > kMaxCorners) return 0;
  if (weights && weights->count != n) return 0;
  if (n == 0) return 1;
  for (uint64_t i = 0; i < n; ++i)
    if (!Finite3(&mesh->positions, i)) return 0;
  if (weights)
    for (uint64_t i = 0; i < n; ++i)
      if (!std::isfinite(weights->data[i]) || weights->data[i] < 0 || weights->data[i] > 1) return 0;
  if (corners == 0 || Geometry_face_count(target) == 0 || strength == 0) return 1;
  return kGoOn;
}

// What the steps share: the mesh's sizes and triangles, and the working
// blocks, all from the run's scope. Positions are flat xyz triples.
struct ContactRun {
  uint64_t n;
  uint64_t corners;
  const int32_t* cp;  // the mesh's corner points
  const MeshTriangles* tris;
  uint64_t tri_count;
  double* rest;
  EdgeKey* keys;
  uint64_t key_count;
  uint64_t* row;  // neighbour rows: n + 1 starts into nbr and nbr_w
  uint32_t* nbr;
  float* nbr_w;  // inverse edge lengths
  double* normal;
  float* dist;  // geodesic distance to the nearest seed
  uint8_t* state;
  double* disp;
  double* disp2;
  double* pos;
  double* bdir;
  HeapEntry* heap_data;
  uint64_t* fill;
  double c[3];  // centroid of the rest positions
};

bool Allocate(HeapScope& scope, const Geometry* mesh, const MeshTriangles* tris, ContactRun* r) {
  const uint64_t n = r->n = Geometry_point_count(mesh);
  const uint64_t corners = r->corners = Geometry_corner_count(mesh);
  r->cp = mesh->corner_points.data;
  r->tris = tris;
  r->tri_count = tris->corners.count / 3;
  r->rest = scope.alloc_array<double>(3 * n);
  r->keys = scope.alloc_array<EdgeKey>(corners);
  r->row = scope.calloc_array<uint64_t>(n + 1);
  r->nbr = scope.alloc_array<uint32_t>(2 * corners);
  r->nbr_w = scope.alloc_array<float>(2 * corners);
  r->normal = scope.calloc_array<double>(3 * n);
  r->dist = scope.alloc_array<float>(n);
  r->state = scope.calloc_array<uint8_t>(n);
  r->disp = scope.calloc_array<double>(3 * n);
  r->disp2 = scope.calloc_array<double>(3 * n);
  r->pos = scope.alloc_array<double>(3 * n);
  r->bdir = scope.calloc_array<double>(3 * n);
  r->heap_data = scope.alloc_array<HeapEntry>(n + 2 * corners);
  r->fill = scope.calloc_array<uint64_t>(n);
  return r->rest && r->keys && r->row && r->nbr && r->nbr_w && r->normal && r->dist && r->state && r->disp &&
         r->disp2 && r->pos && r->bdir && r->heap_data && r->fill;
}

// Every point starts unreached.
void RestAndCentroid(const Geometry* mesh, ContactRun* r) {
  const uint64_t n = r->n;
  double* rest = r->rest;
  double* c = r->c;
  c[0] = c[1] = c[2] = 0;
  for (uint64_t i = 0; i < n; ++i) {
    rest[3 * i] = mesh->positions.x.data[i];
    rest[3 * i + 1] = mesh->positions.y.data[i];
    rest[3 * i + 2] = mesh->positions.z.data[i];
    for (int k = 0; k < 3; ++k) c[k] += rest[3 * i + k] / static_cast<double>(n);
  }
  for (uint64_t i = 0; i < n; ++i) r->dist[i] = FLT_MAX;
}

// One record per face corner, for the edge to the next corner; false for a
// face or corner out of range or an edge with one point.
bool EdgeRecords(const Geometry* mesh, ContactRun* r) {
  const uint64_t n = r->n, corners = r->corners;
  const uint64_t faces = Geometry_face_count(mesh);
  const int32_t* off = mesh->face_offsets.data;
  const int32_t* cp = r->cp;
  EdgeKey* keys = r->keys;
  uint64_t key_count = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int64_t b = off[f], e = off[f + 1];
    if (b < 0 || b > e || static_cast<uint64_t>(e) > corners) return false;
    for (int64_t k = b; k < e; ++k) {
      const uint32_t a = static_cast<uint32_t>(cp[k]);
      const uint32_t d = static_cast<uint32_t>(cp[k + 1 < e ? k + 1 : b]);
      if (a >= n || d >= n || a == d) return false;
      keys[key_count++] = EdgeKey{a < d ? a : d, a < d ? d : a, a < d ? 1 : -1};
    }
  }
  r->key_count = key_count;
  return true;
}

// Sorts the records and counts each distinct edge in both its points'
// degrees; true when every edge has two faces running it opposite ways.
bool DistinctEdges(ContactRun* r) {
  EdgeKey* keys = r->keys;
  const uint64_t key_count = r->key_count;
  uint64_t* row = r->row;
  std::qsort(keys, key_count, sizeof(EdgeKey), ElasticContact_edge_key_compare);
  bool closed = true;
  for (uint64_t i = 0; i < key_count;) {
    uint64_t j = i;
    int32_t sum = 0;
    while (j < key_count && keys[j].lower == keys[i].lower && keys[j].higher == keys[i].higher) sum += keys[j++].direction;
    if (j - i != 2 || sum != 0) closed = false;
    ++row[keys[i].lower + 1];
    ++row[keys[i].higher + 1];
    i = j;
  }
  return closed;
}

// The degrees become row starts; each distinct edge goes into both rows,
// weighted by its inverse rest length.
void NeighbourRows(ContactRun* r) {
  const uint64_t n = r->n, key_count = r->key_count;
  const EdgeKey* keys = r->keys;
  const double* rest = r->rest;
  uint64_t* row = r->row;
  uint32_t* nbr = r->nbr;
  float* nbr_w = r->nbr_w;
  uint64_t* fill = r->fill;
  for (uint64_t i = 0; i < n; ++i) row[i + 1] += row[i];
  for (uint64_t i = 0; i < key_count;) {
    uint64_t j = i;
    while (j < key_count && keys[j].lower == keys[i].lower && keys[j].higher == keys[i].higher) ++j;
    const uint32_t a = keys[i].lower, b = keys[i].higher;
    const double dx = rest[3 * a] - rest[3 * b], dy = rest[3 * a + 1] - rest[3 * b + 1], dz = rest[3 * a + 2] - rest[3 * b + 2];
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float w = static_cast<float>(1.0 / (len > kMinEdge ? len : kMinEdge));
    nbr[row[a] + fill[a]] = b;
    nbr_w[row[a] + fill[a]++] = w;
    nbr[row[b] + fill[b]] = a;
    nbr_w[row[b] + fill[b]++] = w;
    i = j;
  }
}

void TrianglePoints(const ContactRun& r, uint64_t t, uint32_t q[3]) {
  for (int m = 0; m < 3; ++m) q[m] = static_cast<uint32_t>(r.cp[r.tris->corners.data[3 * t + m]]);
}

// Unit area-weighted point normals; returns the rest volume about the
// centroid.
double AreaNormals(ContactRun* r) {
  const uint64_t n = r->n, tri_count = r->tri_count;
  const double* rest = r->rest;
  const double* c = r->c;
  double* normal = r->normal;
  double v0 = 0;
  for (uint64_t t = 0; t < tri_count; ++t) {
    uint32_t q[3];
    TrianglePoints(*r, t, q);
    double e1[3], e2[3], x[3][3];
    for (int k = 0; k < 3; ++k) {
      e1[k] = rest[3 * q[1] + k] - rest[3 * q[0] + k];
      e2[k] = rest[3 * q[2] + k] - rest[3 * q[0] + k];
      for (int m = 0; m < 3; ++m) x[m][k] = rest[3 * q[m] + k] - c[k];
    }
    const double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (int m = 0; m < 3; ++m)
      for (int k = 0; k < 3; ++k) normal[3 * q[m] + k] += cr[k];
    v0 += Det3(x[0], x[1], x[2]) / 6.0;
  }
  for (uint64_t i = 0; i < n; ++i) {
    double* v = normal + 3 * i;
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) v[k] = len > kZeroNormal ? v[k] / len : 0.0;
  }
  return v0;
}

// The target's cached tree, or one built into `own` when that cannot be
// used; null when the target has no triangles to build from.
const Bvh* TargetTree(Geometry* target, OwnedTree* own) {
  const Bvh* tree = nullptr;
  if (Geometry_ensure_triangle_bvh_corners_locked(target)) tree = Geometry_cached_bvh(target);
  if (!tree || Bvh_is_empty(tree)) {
    BvhBuildOptions options;
    BvhBuildOptions_init(&options);
    Geometry_build_triangle_bvh(target, &own->tree, &options, 0);
    tree = &own->tree;
    if (Bvh_is_empty(tree)) return nullptr;
  }
  return tree;
}

// Closest target points and insideness of the rest positions.
bool ContactQuery(const Bvh* tree, const Geometry* mesh, uint64_t n, Queries* q) {
  sdf_closest(tree, &q->closest, &mesh->positions, -1.0f);
  q->inside = Bvh_points_inside(tree, &mesh->positions, kInsideEpsilon);
  return q->closest.count == n && q->inside.count == n && q->closest.found.count == n;
}

// A point inside the target or nearer than the offset, and not weighted
// out, moves onto the surface plus the offset along its normal and seeds
// the spread; a weighted-out point inside is held. Returns the deepest move.
double Seeds(const ContactRun& r, const Queries& rest_q, const FloatArray* weights, float surface_offset,
             MinHeap* heap) {
  const uint64_t n = r.n;
  const double* rest = r.rest;
  double* disp = r.disp;
  uint8_t* state = r.state;
  double deepest = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const float d2 = rest_q.closest.distance2.data[i];
    const double d = std::sqrt(d2 > 0 ? static_cast<double>(d2) : 0.0);
    const float w = weights ? weights->data[i] : 1.0f;
    const bool inside = rest_q.inside.data[i] != 0;
    if (weights && w == 0.0f && inside) state[i] = kHeld;
    if (!rest_q.closest.found.data[i] || w == 0.0f || !(inside || d < surface_offset)) continue;
    const Vec3 np = VectorArray_get(&rest_q.closest.normal, i);
    double nn[3] = {np.x, np.y, np.z};
    const double len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
    for (int k = 0; k < 3; ++k) nn[k] = len > kZeroNormal ? nn[k] / len : 0.0;
    const Vec3 cp3 = VectorArray_get(&rest_q.closest.point, i);
    const double s[3] = {cp3.x, cp3.y, cp3.z};
    double length2 = 0;
    for (int k = 0; k < 3; ++k) {
      disp[3 * i + k] = s[k] + surface_offset * nn[k] - rest[3 * i + k];
      length2 += disp[3 * i + k] * disp[3 * i + k];
    }
    deepest = std::fmax(deepest, std::sqrt(length2));
    state[i] = kSeed;
    r.dist[i] = 0;
    heap->push(HeapEntry{static_cast<uint32_t>(i), 0.0f});
  }
  return deepest;
}

// Geodesic spread from all seeds at once: each point within the radius
// takes the move of its nearest seed.
void Spread(const ContactRun& r, float radius, MinHeap* heap) {
  const uint64_t* row = r.row;
  const uint32_t* nbr = r.nbr;
  const float* nbr_w = r.nbr_w;
  float* dist = r.dist;
  double* disp = r.disp;
  while (heap->size > 0) {
    const HeapEntry e = heap->pop();
    if (e.distance != dist[e.point]) continue;
    for (uint64_t k = row[e.point]; k < row[e.point + 1]; ++k) {
      const uint32_t q = nbr[k];
      const float candidate = e.distance + 1.0f / nbr_w[k];
      if (candidate < radius && candidate < dist[q]) {
        dist[q] = candidate;
        for (int m = 0; m < 3; ++m) disp[3 * q + m] = disp[3 * e.point + m];
        heap->push(HeapEntry{q, candidate});
      }
    }
  }
}

// Free points within the radius take the weighted mean of their reached
// neighbours' moves; returns the block holding the last pass.
const double* Smooth(const ContactRun& r, float radius) {
  const uint64_t n = r.n;
  const uint8_t* state = r.state;
  const float* dist = r.dist;
  const uint64_t* row = r.row;
  const uint32_t* nbr = r.nbr;
  const float* nbr_w = r.nbr_w;
  double* src = r.disp;
  double* dst = r.disp2;
  for (int pass = 0; pass < kSmoothPasses; ++pass) {
    Parallel_for(0, n, kSmoothGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        double sum[3] = {0, 0, 0}, total = 0;
        if (state[i] == kFree && dist[i] < radius) {
          for (uint64_t k = row[i]; k < row[i + 1]; ++k) {
            const uint32_t q = nbr[k];
            if (!(dist[q] < radius)) continue;
            total += nbr_w[k];
            for (int m = 0; m < 3; ++m) sum[m] += nbr_w[k] * src[3 * q + m];
          }
        }
        for (int m = 0; m < 3; ++m) dst[3 * i + m] = total > 0 ? sum[m] / total : src[3 * i + m];
      }
    });
    double* t = src;
    src = dst;
    dst = t;
  }
  return src;
}

// The moves taper off with the distance to their seed; the bulge direction
// of a free point peaks half way out.
void Falloff(const ContactRun& r, const double* moves, float radius, float strength, const FloatArray* weights) {
  const uint64_t n = r.n;
  const float* dist = r.dist;
  const uint8_t* state = r.state;
  const double* rest = r.rest;
  const double* normal = r.normal;
  double* pos = r.pos;
  double* bdir = r.bdir;
  for (uint64_t i = 0; i < n; ++i) {
    const double s = std::fmin(static_cast<double>(dist[i]) / radius, 1.0);
    const double z = static_cast<double>(weights ? weights->data[i] : 1.0f) * strength;
    const double u = z * (1 - (10 * s * s * s - 15 * s * s * s * s + 6 * s * s * s * s * s));
    const double k = state[i] == kFree ? 16 * s * s * (1 - s) * (1 - s) * z : 0.0;
    for (int m = 0; m < 3; ++m) {
      pos[3 * i + m] = rest[3 * i + m] + u * moves[3 * i + m];
      bdir[3 * i + m] = normal[3 * i + m] * k;
    }
  }
}

// The bulge step that brings the volume of pos + t bdir back to the rest
// volume v0: the smallest root of that volume as a cubic in t. False when
// the rest volume is nil or there is no root within reach.
bool VolumeStep(const ContactRun& r, double v0, float radius, double deepest, double* t) {
  if (std::fabs(v0) < 1e-18) return false;
  const double* pos = r.pos;
  const double* bdir = r.bdir;
  const double* c = r.c;
  double a[4] = {-v0, 0, 0, 0};
  for (uint64_t tri = 0; tri < r.tri_count; ++tri) {
    uint32_t q[3];
    TrianglePoints(r, tri, q);
    double x[3][3], y[3][3];
    for (int m = 0; m < 3; ++m)
      for (int k = 0; k < 3; ++k) {
        x[m][k] = pos[3 * q[m] + k] - c[k];
        y[m][k] = bdir[3 * q[m] + k];
      }
    a[0] += Det3(x[0], x[1], x[2]) / 6.0;
    a[1] += (Det3(y[0], x[1], x[2]) + Det3(x[0], y[1], x[2]) + Det3(x[0], x[1], y[2])) / 6.0;
    a[2] += (Det3(x[0], y[1], y[2]) + Det3(y[0], x[1], y[2]) + Det3(y[0], y[1], x[2])) / 6.0;
    a[3] += Det3(y[0], y[1], y[2]) / 6.0;
  }
  return Cubic_smallest_root(a, 8.0 * (radius + deepest), std::fabs(v0) * kRootTolerance, t) != 0;
}

// Adds the bulge: a factor of the deepest move, or the volume step.
bool Bulge(const ContactRun& r, int32_t preserve_volume, float bulge, double deepest, double v0, float radius) {
  double* pos = r.pos;
  const double* bdir = r.bdir;
  const uint64_t n = r.n;
  if (!preserve_volume) {
    for (uint64_t i = 0; i < 3 * n; ++i) pos[i] += bdir[i] * (bulge * deepest);
  } else {
    double t = 0;
    if (!VolumeStep(r, v0, radius, deepest, &t)) return false;
    for (uint64_t i = 0; i < 3 * n; ++i) pos[i] += bdir[i] * (bulge * t);
  }
  return true;
}

// The new positions as floats in `result`; false when one does not fit.
bool BackToFloat(const ContactRun& r, const Geometry* mesh, VectorArray* result, bool* changed) {
  const uint64_t n = r.n;
  const double* pos = r.pos;
  for (uint64_t i = 0; i < n; ++i) {
    float v[3];
    for (int m = 0; m < 3; ++m) {
      const double x = pos[3 * i + m];
      if (!std::isfinite(x) || std::fabs(x) > kFloatMax) return false;
      v[m] = static_cast<float>(x);
    }
    VectorArray_set(result, i, Vec3{v[0], v[1], v[2]});
    if (v[0] != mesh->positions.x.data[i] || v[1] != mesh->positions.y.data[i] || v[2] != mesh->positions.z.data[i])
      *changed = true;
  }
  return true;
}

// Nothing free may end up inside the target, nor, at full strength, a
// fully weighted seed; a point barely inside counts as on the surface.
bool NothingFreeInside(const ContactRun& r, const Bvh* tree, const VectorArray* result, float radius, float strength,
                       const FloatArray* weights) {
  const uint64_t n = r.n;
  const uint8_t* state = r.state;
  const float* dist = r.dist;
  Queries after;
  after.inside = Bvh_points_inside(tree, result, kInsideEpsilon);
  if (after.inside.count != n) return false;
  const bool full = strength == 1.0f;
  auto needs_check = [&](uint64_t i) {
    if (!after.inside.data[i] || state[i] == kHeld || !(dist[i] < radius)) return false;
    if (state[i] == kFree) return true;
    return full && (!weights || weights->data[i] == 1.0f);
  };
  bool any = false;
  for (uint64_t i = 0; i < n && !any; ++i) any = needs_check(i);
  if (any) {
    sdf_closest(tree, &after.closest, result, -1.0f);
    if (after.closest.count != n) return false;
    const double limit = static_cast<double>(radius) * radius * kVerifyDepth2;
    for (uint64_t i = 0; i < n; ++i)
      if (needs_check(i) && after.closest.distance2.data[i] > limit) return false;
  }
  return true;
}

// Same length, so a plain overwrite: nothing can fail half way.
void Commit(Geometry* mesh, const VectorArray* result, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&mesh->positions, i, VectorArray_get(result, i));
  VectorArray_clear(&mesh->normals);
  mesh->has_normals = 0;
  Geometry_release_caches(mesh);
}

}  // namespace

int ElasticContact_edge_key_compare(const void* a, const void* b) {
  const EdgeKey& x = *static_cast<const EdgeKey*>(a);
  const EdgeKey& y = *static_cast<const EdgeKey*>(b);
  if (x.lower != y.lower) return x.lower < y.lower ? -1 : 1;
  if (x.higher != y.higher) return x.higher < y.higher ? -1 : 1;
  return 0;
}

int32_t ElasticContact_run(Geometry* mesh, Geometry* target, float radius, float bulge, float strength,
                           float surface_offset, int32_t preserve_volume, const FloatArray* weights) {
  const int32_t checked = CheckArguments(mesh, target, radius, bulge, strength, surface_offset, weights);
  if (checked != kGoOn) return checked;
  const uint64_t n = Geometry_point_count(mesh);

  MeshTriangles tris;
  MeshTriangles_init(&tris);
  struct TrisGuard {
    MeshTriangles* t;
    ~TrisGuard() { MeshTriangles_free(t); }
  } tris_guard{&tris};
  if (!MeshTriangles_build(mesh, 0, &tris) || tris.corners.count < 3) return 0;
  VectorArray result;
  VectorArray_init(&result);
  struct VecGuard {
    VectorArray* v;
    ~VecGuard() { VectorArray_free(v); }
  } result_guard{&result};
  if (!VectorArray_zeros(&result, n)) return 0;
  HeapScope scope;
  ContactRun r{};
  if (!Allocate(scope, mesh, &tris, &r)) return 0;

  RestAndCentroid(mesh, &r);
  if (!EdgeRecords(mesh, &r)) return 0;
  const bool closed = DistinctEdges(&r);
  if (preserve_volume && !closed) return 0;
  NeighbourRows(&r);
  const double v0 = AreaNormals(&r);

  OwnedTree own;
  const Bvh* tree = TargetTree(target, &own);
  if (!tree) return 0;
  Queries rest_q;
  if (!ContactQuery(tree, mesh, n, &rest_q)) return 0;
  MinHeap heap{r.heap_data, 0};
  const double deepest = Seeds(r, rest_q, weights, surface_offset, &heap);
  if (heap.size == 0) return 1;

  Spread(r, radius, &heap);
  const double* moves = Smooth(r, radius);
  Falloff(r, moves, radius, strength, weights);
  if (!Bulge(r, preserve_volume, bulge, deepest, v0, radius)) return 0;
  bool changed = false;
  if (!BackToFloat(r, mesh, &result, &changed)) return 0;
  if (!NothingFreeInside(r, tree, &result, radius, strength, weights)) return 0;
  if (changed) Commit(mesh, &result, n);
  return 1;
}

}  // namespace brim
