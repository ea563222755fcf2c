// The two passes of the cross section and the driver that picks one.
//
// Shared normal: one pass over the triangles in chunks of fixed size; each
// chunk cuts its triangles against the planes its corner offsets bracket
// and keeps the segments with their plane, then a counting sort by plane
// (chunk order within a plane) lays every plane's segments out in
// triangulation order. Own normals: each plane walks the triangle tree.
// Either way the planes are then joined in batches on the pool, each into a
// set of its own, and appended in plane order.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "curves/cross_section/cross_section.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

constexpr float kDefaultTolerance = 1e-5f;
constexpr float kMinSegmentLength2 = 1e-14f;
constexpr float kMinPlaneTolerance = 1e-7f;
constexpr uint32_t kTriangulationMethod = 2;
constexpr int32_t kTreePreset = 4;
// Triangles per chunk of the shared-normal pass; doubled while chunks times
// planes would make the sort's table larger than kMaxSortCells.
constexpr uint64_t kCutChunk = 16384;
constexpr uint64_t kMaxSortCells = uint64_t{1} << 22;
// Planes joined side by side before their sets are appended.
constexpr uint64_t kJoinBatch = 256;
constexpr uint32_t kNoPlane = 0xffffffffu;

struct Tolerances {
  float eps;   // joining cell and closing distance
  float t;     // on-plane distance
  float min2;  // shortest kept segment, squared
};

Tolerances Derive(const CrossSectionOptions& o) {
  Tolerances v;
  v.eps = o.tolerance > 0.0f ? o.tolerance : kDefaultTolerance;
  const float w = o.weld_distance > 0.0f ? o.weld_distance : v.eps;
  v.min2 = std::fmax(w * w, kMinSegmentLength2);
  v.t = std::fmax(v.eps / 4.0f, kMinPlaneTolerance);
  return v;
}

uint64_t PlaneCount(const CrossSectionOptions& o) {
  const uint64_t n = VectorArray_length(o.origins);
  return n ? n : 1;
}

Vec3 PlaneOrigin(const CrossSectionOptions& o, uint64_t i) {
  if (VectorArray_length(o.origins)) return VectorArray_get(o.origins, i);
  return Vec3{o.origin[0], o.origin[1], o.origin[2]};
}

Vec3 PlaneNormal(const CrossSectionOptions& o, uint64_t i) {
  const uint64_t n = VectorArray_length(o.rotations);
  float r[3] = {o.rotation[0], o.rotation[1], o.rotation[2]};
  if (n) {
    const Vec3 e = VectorArray_get(o.rotations, i < n - 1 ? i : n - 1);
    r[0] = e.x;
    r[1] = e.y;
    r[2] = e.z;
  }
  return CrossSection_plane_normal(r, o.axis);
}

struct SegmentList {
  SectionSegment* data = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  ~SegmentList() { Heap_free(data); }
  bool push(const SectionSegment& s) {
    if (!Heap_reserve_doubling(&data, &capacity, count + 1, 256)) return false;
    data[count++] = s;
    return true;
  }
};

// Joins planes [0, n) in batches: segments(p, list or null) hands plane p's
// segments (in a list of its own, or already laid out), each plane joins
// into a set of its own on the pool, and the sets are appended in order.
template <class Segments>
int JoinPlanes(uint64_t n, const Tolerances& v, int32_t join, Curves* out, Segments&& segments) {
  HeapScope scope;
  Curves* sets = scope.alloc_array<Curves>(kJoinBatch);
  if (!sets) return 0;
  for (uint64_t first = 0; first < n; first += kJoinBatch) {
    const uint64_t count = std::min(kJoinBatch, n - first);
    for (uint64_t i = 0; i < count; ++i) Curves_init(&sets[i]);
    std::atomic<int> ok{1};
    Parallel_tasks(count, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        SegmentList own;
        SectionSegment* s = nullptr;
        uint64_t k = 0;
        if (!segments(first + i, &own, &s, &k) || !CrossSection_join(s, k, v.eps, join, &sets[i]))
          ok.store(0, std::memory_order_relaxed);
      }
    });
    int appended = ok.load();
    for (uint64_t i = 0; i < count; ++i) {
      if (appended && Curves_point_count(&sets[i]) && !Curves_append(out, &sets[i])) appended = 0;
      Curves_free(&sets[i]);
    }
    if (!appended) return 0;
  }
  return 1;
}

struct PlaneKey {
  float d;
  uint32_t index;
};

// The shared-normal pass; 0 when memory ran out.
int ParallelPlanes(Geometry* mesh, const CrossSectionOptions& o, Vec3 n, const Tolerances& v, Curves* out) {
  IntArray tri = MeshOps_triangle_vertex_indices(mesh, kTriangulationMethod, nullptr);
  struct FreeTri {
    IntArray* a;
    ~FreeTri() { PodArray_free(AsPod(a)); }
  } free_tri{&tri};
  if (tri.count < 3) return 0;
  const uint64_t triangles = tri.count / 3;
  const uint64_t np = Geometry_point_count(mesh);
  const uint64_t planes = PlaneCount(o);
  HeapScope scope;
  float* along = scope.alloc_array<float>(np);
  PlaneKey* keys = scope.alloc_array<PlaneKey>(planes);
  uint32_t* sorted_of = scope.alloc_array<uint32_t>(planes);
  if (!along || !keys || !sorted_of || planes > kNoPlane) return 0;
  const float* px = mesh->positions.x.data;
  const float* py = mesh->positions.y.data;
  const float* pz = mesh->positions.z.data;
  Parallel_for(0, np, 0, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) along[i] = Vec3_dot(Vec3{px[i], py[i], pz[i]}, n);
  });
  for (uint64_t i = 0; i < planes; ++i) keys[i] = PlaneKey{Vec3_dot(PlaneOrigin(o, i), n), static_cast<uint32_t>(i)};
  // Offsets that are not numbers go last and are never bracketed.
  std::sort(keys, keys + planes, [](const PlaneKey& a, const PlaneKey& b) {
    const bool an = std::isnan(a.d), bn = std::isnan(b.d);
    if (an != bn) return bn;
    if (!an && a.d != b.d) return a.d < b.d;
    return a.index < b.index;
  });
  uint64_t numeric = planes;
  while (numeric && std::isnan(keys[numeric - 1].d)) --numeric;
  for (uint64_t b = 0; b < planes; ++b) sorted_of[keys[b].index] = static_cast<uint32_t>(b);

  struct Cut {
    uint32_t plane;  // sorted position
    SectionSegment segment;
  };
  struct ChunkCuts {
    Cut* data;
    uint64_t count;
    uint64_t capacity;
  };
  uint64_t chunk = kCutChunk;
  while (Parallel_chunk_count(triangles, chunk) * planes > kMaxSortCells && chunk < triangles) chunk *= 2;
  const uint64_t chunks = Parallel_chunk_count(triangles, chunk);
  ChunkCuts* cuts = scope.calloc_array<ChunkCuts>(chunks);
  if (!cuts) return 0;
  struct FreeCuts {
    ChunkCuts* c;
    uint64_t n;
    ~FreeCuts() {
      for (uint64_t i = 0; i < n; ++i) Heap_free(c[i].data);
    }
  } free_cuts{cuts, chunks};
  std::atomic<int> ok{1};
  const int32_t* corners = tri.data;
  Parallel_for_chunks(0, triangles, chunk, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    ChunkCuts& mine = cuts[c];
    for (uint64_t k = lo; k < hi; ++k) {
      const uint32_t idx[3] = {static_cast<uint32_t>(corners[3 * k]), static_cast<uint32_t>(corners[3 * k + 1]),
                               static_cast<uint32_t>(corners[3 * k + 2])};
      if (idx[0] >= np || idx[1] >= np || idx[2] >= np) continue;
      const float a[3] = {along[idx[0]], along[idx[1]], along[idx[2]]};
      const float lo_d = std::fmin(a[0], std::fmin(a[1], a[2])) - v.t;
      const float hi_d = std::fmax(a[0], std::fmax(a[1], a[2])) + v.t;
      const PlaneKey* first = std::lower_bound(keys, keys + numeric, lo_d,
                                               [](const PlaneKey& p, float x) { return p.d < x; });
      const PlaneKey* last = std::upper_bound(keys, keys + numeric, hi_d,
                                              [](float x, const PlaneKey& p) { return x < p.d; });
      if (first >= last) continue;
      const Vec3 p[3] = {{px[idx[0]], py[idx[0]], pz[idx[0]]},
                         {px[idx[1]], py[idx[1]], pz[idx[1]]},
                         {px[idx[2]], py[idx[2]], pz[idx[2]]}};
      for (const PlaneKey* q = first; q < last; ++q) {
        const float s[3] = {a[0] - q->d, a[1] - q->d, a[2] - q->d};
        SectionSegment seg;
        if (!CrossSection_triangle_segment(p, idx, s, v.t, v.min2, &seg)) continue;
        if (!Heap_reserve_doubling(&mine.data, &mine.capacity, mine.count + 1, 256)) {
          ok.store(0, std::memory_order_relaxed);
          return;
        }
        mine.data[mine.count++] = Cut{static_cast<uint32_t>(q - keys), seg};
      }
    }
  });
  if (!ok.load()) return 0;
  uint64_t total = 0;
  for (uint64_t c = 0; c < chunks; ++c) total += cuts[c].count;
  SectionSegment* laid = scope.alloc_array<SectionSegment>(total ? total : 1);
  uint64_t* plane_start = scope.alloc_array<uint64_t>(planes + 1);
  if (!laid || !plane_start) return 0;
  // One item per chunk, so each plane's segments keep chunk order.
  if (!Parallel_bucket_scan_write(
          chunks, 1, static_cast<uint32_t>(planes), plane_start,
          [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
            for (uint64_t c = lo; c < hi; ++c)
              for (uint64_t i = 0; i < cuts[c].count; ++i) ++row[cuts[c].data[i].plane];
          },
          [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t* row) {
            for (uint64_t c = lo; c < hi; ++c)
              for (uint64_t i = 0; i < cuts[c].count; ++i) laid[row[cuts[c].data[i].plane]++] = cuts[c].data[i].segment;
          }))
    return 0;
  if (total) {
    // Two points per segment at most; growth takes over if this fails.
    (void)VectorArray_reserve(&out->positions, Curves_point_count(out) + 2 * total);
  }
  return JoinPlanes(planes, v, o.join, out, [&](uint64_t p, SegmentList*, SectionSegment** s, uint64_t* k) {
    const uint32_t b = sorted_of[p];
    *s = laid + plane_start[b];
    *k = plane_start[b + 1] - plane_start[b];
    return 1;
  });
}

// Plane (o, n)'s segments from the triangle tree, depth first, first child
// first. 0 when memory ran out.
int TreePlaneSegments(const Bvh* tree, Vec3 o, Vec3 n, const Tolerances& v, SegmentList* list) {
  const uint64_t np = VectorArray_length(tree->points);
  const float* px = tree->points->x.data;
  const float* py = tree->points->y.data;
  const float* pz = tree->points->z.data;
  const int32_t* corners = tree->triangle_indices->data;
  const Vec3 an{std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  uint32_t* stack = nullptr;
  uint64_t capacity = 0, depth = 0;
  struct FreeStack {
    uint32_t** s;
    ~FreeStack() { Heap_free(*s); }
  } free_stack{&stack};
  auto push = [&](uint32_t node) {
    if (!Heap_reserve_doubling(&stack, &capacity, depth + 1, 64)) return false;
    stack[depth++] = node;
    return true;
  };
  if (!push(0)) return 0;
  while (depth) {
    const uint32_t node = stack[--depth];
    const Vec3 lo{tree->node_min_x.data[node], tree->node_min_y.data[node], tree->node_min_z.data[node]};
    const Vec3 hi{tree->node_max_x.data[node], tree->node_max_y.data[node], tree->node_max_z.data[node]};
    const Vec3 centre = Vec3_scale(Vec3_add(lo, hi), 0.5f);
    const Vec3 half = Vec3_scale(Vec3_sub(hi, lo), 0.5f);
    if (!(std::fabs(Vec3_dot(Vec3_sub(centre, o), n)) <= Vec3_dot(half, an) + v.t)) continue;
    const uint32_t first = static_cast<uint32_t>(tree->node_first.data[node]);
    const uint32_t second = static_cast<uint32_t>(tree->node_second.data[node]);
    if (!(first & kBvhLeafBit)) {
      if (!push(second) || !push(first)) return 0;
      continue;
    }
    const uint32_t slot = first & ~kBvhLeafBit;
    for (uint32_t k = slot; k < slot + second; ++k) {
      const uint32_t prim = static_cast<uint32_t>(tree->order.data[k]);
      const uint32_t idx[3] = {static_cast<uint32_t>(corners[3 * prim]), static_cast<uint32_t>(corners[3 * prim + 1]),
                               static_cast<uint32_t>(corners[3 * prim + 2])};
      if (idx[0] >= np || idx[1] >= np || idx[2] >= np) continue;
      Vec3 p[3];
      float s[3];
      for (int j = 0; j < 3; ++j) {
        p[j] = Vec3{px[idx[j]], py[idx[j]], pz[idx[j]]};
        s[j] = Vec3_dot(Vec3_sub(p[j], o), n);
      }
      SectionSegment seg;
      if (CrossSection_triangle_segment(p, idx, s, v.t, v.min2, &seg) && !list->push(seg)) return 0;
    }
  }
  return 1;
}

void TreePlanes(Geometry* mesh, const CrossSectionOptions& o, const Tolerances& v, Curves* out) {
  BvhBuildOptions build;
  BvhBuildOptions_preset(&build, kTreePreset);
  Bvh tree;
  Bvh_init(&tree);
  Geometry_build_triangle_bvh(mesh, &tree, &build, kTriangulationMethod);
  if (!Bvh_is_empty(&tree) && tree.triangle_indices && tree.points)
    JoinPlanes(PlaneCount(o), v, o.join, out, [&](uint64_t p, SegmentList* own, SectionSegment** s, uint64_t* k) {
      const int got = TreePlaneSegments(&tree, PlaneOrigin(o, p), PlaneNormal(o, p), v, own);
      *s = own->data;
      *k = own->count;
      return got;
    });
  Bvh_free(&tree);
}

}  // namespace

void CrossSectionOptions_init(CrossSectionOptions* o) {
  if (!o) return;
  *o = CrossSectionOptions{};
  o->axis = 2;
  o->tolerance = kDefaultTolerance;
  o->join = 1;
}

void Curves_cross_section(Geometry* mesh, const CrossSectionOptions* options, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!mesh || Geometry_point_count(mesh) == 0 || Geometry_face_count(mesh) == 0 || Geometry_corner_count(mesh) < 3)
    return;
  CrossSectionOptions o;
  CrossSectionOptions_init(&o);
  if (options) o = *options;
  const Tolerances v = Derive(o);
  if (VectorArray_length(o.rotations) < 2) {
    if (ParallelPlanes(mesh, o, PlaneNormal(o, 0), v, out)) {
      Curves_sync_attributes(out);
      return;
    }
    Curves_clear(out);
  }
  TreePlanes(mesh, o, v, out);
  Curves_sync_attributes(out);
}

}  // namespace brim
