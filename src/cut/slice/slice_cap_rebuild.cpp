// The per-plane cap rebuild of the multi-plane slice: triangulated caps
// replaced by one polygon per loop or by refined patches built in parallel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cut/cap_loops/cap_loops.h"
#include "cut/caps/cut_caps.h"
#include "cut/edge_key_map/edge_key_map.h"
#include "cut/slice/slice.h"
#include "meshops/fill_holes/fill_holes.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Replaces the triangulated cap faces of a cut mesh by caps built afresh from their rims, plane by
// plane. Slice_rebuild_caps gives cap faces their plane, collects the edges used once per plane,
// deletes the old caps from a copy and caps the rims there. Detail 0 hands the rims to the polygon
// capper; higher detail goes through Slice_fill_caps_refined, where WalkStrict turns rims into
// loop jobs, Slice_fill_cap_job builds the patches and these are appended in job order. The copy
// moves over the input as the last step, so a failure on the way leaves the mesh as it was.
constexpr uint64_t kParallelJobsFrom = 4;
// Up to this many faces are all measured; beyond it Slice_cap_edge_length strides over them.
// 100000 faces give a step of (100000 >> 15) + 1 = 4, so 25000 samples.
constexpr uint64_t kEdgeSampleLimit = 32768;

// Both bounds are inclusive. A NaN distance fails both comparisons and counts as off the plane.
bool OnPlane(const CutPlane& k, Vec3 p, float tol) {
  const float s = k.n[0] * p.x + k.n[1] * p.y + k.n[2] * p.z - k.d;
  return -tol <= s && s <= tol;
}

// One rim loop and the patch that fills it. The job owns both; a worker writes just the jobs in
// its range, so no locking is needed.
struct CapJob {
  IntArray loop;
  HolePatch patch;
  float normal[3];
  int32_t ok;
};

struct JobContext {
  const Geometry* mesh;
  CapJob* jobs;
  int32_t level;
  double target;
};

// Expects an initialised patch in all counted jobs; WalkStrict ensures this by raising the count
// right after HolePatch_init.
void FreeJobs(CapJob* jobs, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    PodArray_free(AsPod(&jobs[i].loop));
    HolePatch_free(&jobs[i].patch);
  }
  Heap_free(jobs);
}

// A patch fills one loop whole, so a plane whose loops nest (a cap with a
// hole) cannot be refined; its triangulated caps stay.
bool HasNestedLoops(const Geometry* g, const CutPlane& plane, const CapJob* jobs, uint64_t count) {
  if (count < 2) return false;
  uint64_t total = 0;
  for (uint64_t j = 0; j < count; ++j) total += jobs[j].loop.count;
  HeapScope scope;
  int32_t* points = scope.alloc_array<int32_t>(total);
  uint64_t* starts = scope.alloc_array<uint64_t>(count + 1);
  int32_t* parent = scope.alloc_array<int32_t>(count);
  // Running out of memory is reported as nesting, which makes the rebuild fail and keeps the old
  // caps.
  if (!points || !starts || !parent) return true;
  starts[0] = 0;
  for (uint64_t j = 0; j < count; ++j) {
    std::memcpy(points + starts[j], jobs[j].loop.data, jobs[j].loop.count * sizeof(int32_t));
    starts[j + 1] = starts[j] + jobs[j].loop.count;
  }
  const Vec3 n{plane.n[0], plane.n[1], plane.n[2]};
  if (!Cut_cap_nest_loops(&g->positions, points, starts, count, n, parent)) return true;
  for (uint64_t j = 0; j < count; ++j) {
    if (parent[j] >= 0) return true;
  }
  return false;
}

// Walks one plane's rim strictly: any open chain, short loop or loop nested
// in another fails.
bool WalkStrict(const Geometry* g, const IntArray* edges, const CutPlane& plane, CapJob** jobs, uint64_t* count,
                uint64_t* capacity) {
  const uint64_t first_job = *count;
  // The rim is a flat list of point pairs: edge e sits in slots 2e and 2e + 1. An odd trailing
  // entry is dropped.
  const uint64_t slots = edges->count & ~uint64_t{1}, edge_count = slots / 2;
  const uint64_t points = Geometry_point_count(g);
  for (uint64_t i = 0; i < slots; ++i) {
    // Negative ids turn into huge unsigned values and fail here too, so the indexing of head below
    // stays in bounds.
    if (static_cast<uint32_t>(edges->data[i]) >= points) return false;
  }
  HeapScope scope;
  int32_t* head = scope.alloc_array<int32_t>(points);
  int32_t* next = scope.alloc_array<int32_t>(slots);
  uint8_t* visited = scope.calloc_array<uint8_t>(edge_count);
  if (!head || !next || !visited) return false;
  // Just the entries of points on the rim are set; the rest of head stays uninitialised and is not
  // read.
  for (uint64_t i = 0; i < slots; ++i) head[edges->data[i]] = -1;
  // Linking backwards leaves the slot list of a point in ascending order. With edges (5,6) and
  // (6,7), point 6 gets head 1 and next[1] = 2. The walk takes the first fitting slot, so this
  // order decides the path at points with more than two rim edges.
  for (uint64_t i = slots; i-- > 0;) {
    next[i] = head[edges->data[i]];
    head[edges->data[i]] = static_cast<int32_t>(i);
  }
  for (uint64_t k = 0; k < edge_count; ++k) {
    if (visited[k]) continue;
    visited[k] = 1;
    if (!Heap_reserve_doubling(jobs, capacity, *count + 1)) return false;
    // Taken after the reserve, which can move the job array. The count goes up before any later
    // step can fail, so the caller's FreeJobs also releases a half-filled loop.
    CapJob* job = &(*jobs)[*count];
    *job = CapJob{};
    HolePatch_init(&job->patch);
    std::memcpy(job->normal, plane.n, sizeof(job->normal));
    ++*count;
    const int32_t a = edges->data[2 * k];
    int32_t previous = a, current = edges->data[2 * k + 1];
    if (!IntArray_push(&job->loop, a)) return false;
    uint64_t steps = 0;
    while (current != a) {
      if (++steps > edge_count || !IntArray_push(&job->loop, current)) return false;
      int32_t taken = -1, back = -1;
      for (int32_t slot = head[current]; slot >= 0; slot = next[slot]) {
        const uint64_t e = static_cast<uint64_t>(slot) / 2;
        if (visited[e]) continue;
        // slot ^ 1 is the other end of the same edge. An edge leading on to a new point is
        // preferred; one that returns to the previous point is kept as a fallback, for rims that
        // hold the same edge twice.
        if (edges->data[slot ^ 1] != previous) {
          taken = static_cast<int32_t>(e);
          break;
        }
        back = static_cast<int32_t>(e);
      }
      if (taken < 0) taken = back;
      // No unvisited edge leaves this point, so the chain is open and cannot bound a cap.
      if (taken < 0) return false;
      visited[taken] = 1;
      const int32_t other = edges->data[2 * taken] == current ? edges->data[2 * taken + 1] : edges->data[2 * taken];
      previous = current;
      current = other;
    }
    // Two points joined by a doubled edge close a loop without area.
    if (job->loop.count <= 2) return false;
  }
  // Just the loops of this plane are compared, from first_job on; loops on other planes do not
  // count as nesting.
  return !HasNestedLoops(g, plane, *jobs + first_job, *count - first_job);
}

}  // namespace

void Slice_fill_cap_job(void* context, uint32_t, uint64_t first, uint64_t end) {
  const JobContext* c = static_cast<const JobContext*>(context);
  for (uint64_t i = first; i < end; ++i) {
    CapJob* job = &c->jobs[i];
    IntArray* loop = &job->loop;
    const Vec3 p0 = VectorArray_get(&c->mesh->positions, loop->data[0]);
    double ax = 0, ay = 0, az = 0;
    // Sums the cross products of a fan around the first point, which gives twice the signed area
    // even for concave loops. The unit square walked 0,0 - 1,0 - 1,1 - 0,1 sums to az = 2; against
    // the normal (0, 0, -1) that is -2, so the loop is reversed. Rim edges carry no direction,
    // hence the orientation has to be settled here.
    for (uint64_t k = 1; k + 1 < loop->count; ++k) {
      const Vec3 u = Vec3_sub(VectorArray_get(&c->mesh->positions, loop->data[k]), p0);
      const Vec3 v = Vec3_sub(VectorArray_get(&c->mesh->positions, loop->data[k + 1]), p0);
      ax += double(u.y) * v.z - double(u.z) * v.y;
      ay += double(u.z) * v.x - double(u.x) * v.z;
      az += double(u.x) * v.y - double(u.y) * v.x;
    }
    if (ax * job->normal[0] + ay * job->normal[1] + az * job->normal[2] < 0) IntArray_reverse(loop);
    job->ok = HolePatch_build(c->mesh, reinterpret_cast<const uint32_t*>(loop->data), loop->count, c->level,
                              c->target, &job->patch);
  }
}

// Needs a mesh the caller can discard: when an append fails, patches of earlier jobs may already
// be in g.
int Slice_fill_caps_refined(Geometry* g, const IntArray* rims, const CutPlane* planes, uint32_t count, int32_t level,
                            double target) {
  CapJob* jobs = nullptr;
  uint64_t job_count = 0, capacity = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (rims[i].count < 2) continue;
    if (!WalkStrict(g, &rims[i], planes[i], &jobs, &job_count, &capacity)) {
      FreeJobs(jobs, job_count);
      return 0;
    }
  }
  // Built after all rims are walked, because growing the job array can change the pointer stored
  // here.
  JobContext context{g, jobs, level, target};
  if (job_count < kParallelJobsFrom) {
    Slice_fill_cap_job(&context, 0, 0, job_count);
  } else {
    Parallel_for(0, job_count, 1, Slice_fill_cap_job, &context);
  }
  int ok = 1;
  // One failed patch rejects the whole set before anything is appended.
  for (uint64_t i = 0; i < job_count && ok; ++i) ok = jobs[i].ok;
  const uint64_t base = Geometry_point_count(g);
  for (uint64_t i = 0; i < job_count && ok; ++i) {
    const uint64_t before = Geometry_corner_count(g);
    // Patches were built against the point count before any was appended.
    ok = HolePatch_append(g, &jobs[i].patch, base);
    const uint64_t corners = Geometry_corner_count(g);
    // New cap corners take the flat plane normal. The count test limits this to normals stored one
    // per corner.
    if (ok && g->has_normals && g->normals.count == corners) {
      const Vec3 n = Vec3_normalize(Vec3{jobs[i].normal[0], jobs[i].normal[1], jobs[i].normal[2]});
      for (uint64_t c = before; c < corners; ++c) VectorArray_set(&g->normals, c, n);
    }
  }
  FreeJobs(jobs, job_count);
  return ok;
}

double Slice_cap_edge_length(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g), points = Geometry_point_count(g);
  const uint64_t step = faces <= kEdgeSampleLimit ? 1 : (faces >> 15) + 1;
  // The extra element covers the rounding: 10 faces at step 3 visit 0, 3, 6 and 9, which is 10 / 3
  // + 1 = 4 values.
  double* values = static_cast<double*>(Heap_alloc_array(faces / step + 1, sizeof(double)));
  if (!values) return 0;
  uint64_t n = 0;
  for (uint64_t f = 0; f < faces; f += step) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    double best = INFINITY;
    for (int32_t c = s; c < e; ++c) {
      const uint32_t a = static_cast<uint32_t>(g->corner_points.data[c]);
      const uint32_t b = static_cast<uint32_t>(g->corner_points.data[c + 1 < e ? c + 1 : s]);
      if (a >= points || b >= points) continue;
      const Vec3 d = Vec3_sub(VectorArray_get(&g->positions, a), VectorArray_get(&g->positions, b));
      const double len = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
      // Zero-length edges are passed over, so a collapsed edge does not pull the target length to
      // 0. A face without a usable edge keeps INFINITY and adds no sample.
      if (len > 0 && len < best) best = len;
    }
    if (std::isfinite(best)) values[n++] = best;
  }
  double r = 0;
  if (n > 0) {
    std::sort(values, values + n);
    // The index stays below n: 1 sample reads values[0], 9 samples read values[6].
    r = values[2 * n / 3];
  }
  Heap_free(values);
  return r;
}

int Slice_rebuild_caps(Geometry* mesh, const CutPlane* planes, uint32_t count, float tol, int32_t detail,
                       IntArray* cap_faces, const IntArray* cap_planes, double target) {
  const uint64_t faces = Geometry_face_count(mesh), points = Geometry_point_count(mesh);
  HeapScope scope;
  int32_t* assign = scope.alloc_array<int32_t>(faces + 1);
  if (!assign) return 0;
  for (uint64_t f = 0; f < faces; ++f) assign[f] = -1;
  const uint64_t candidates = cap_faces ? cap_faces->count : faces;
  uint64_t caps = 0;
  for (uint64_t j = 0; j < candidates; ++j) {
    const uint64_t f = cap_faces ? static_cast<uint32_t>(cap_faces->data[j]) : j;
    if (f >= faces) continue;
    int32_t plane = -1;
    // A given plane index wins over geometry. Without one, the first plane that holds all corners
    // within tol takes the face.
    if (cap_planes && j < cap_planes->count) {
      plane = cap_planes->data[j];
    } else {
      for (uint32_t k = 0; k < count && plane < 0; ++k) {
        bool all = true;
        for (int32_t c = mesh->face_offsets.data[f]; c < mesh->face_offsets.data[f + 1] && all; ++c) {
          const uint32_t p = static_cast<uint32_t>(mesh->corner_points.data[c]);
          all = p < points && OnPlane(planes[k], VectorArray_get(&mesh->positions, p), tol);
        }
        if (all) plane = static_cast<int32_t>(k);
      }
    }
    if (plane < 0 || plane >= static_cast<int32_t>(count)) continue;
    // A face listed twice is counted once and keeps the plane of its last entry.
    if (assign[f] < 0) ++caps;
    assign[f] = plane;
  }
  if (caps == 0) return 1;
  // Rim edges per plane: edges used once among that plane's cap faces.
  IntArray rims[kSliceMaxPlanes] = {};
  EdgeKeyMap counter;
  EdgeKeyMap_init(&counter);
  Geometry copy;
  Geometry_init(&copy);
  int ok = 1;
  for (uint32_t k = 0; k < count && ok; ++k) {
    EdgeKeyMap_clear(&counter);
    // Two cap triangles 0 1 2 and 0 2 3 use edge 0-2 twice and the other four once, so the rim is
    // the outline of the quad.
    for (uint64_t f = 0; f < faces && ok; ++f) {
      if (assign[f] != static_cast<int32_t>(k)) continue;
      const int32_t s = mesh->face_offsets.data[f], e = mesh->face_offsets.data[f + 1];
      for (int32_t c = s; c < e && ok; ++c) {
        const uint32_t a = static_cast<uint32_t>(mesh->corner_points.data[c]);
        const uint32_t b = static_cast<uint32_t>(mesh->corner_points.data[c + 1 < e ? c + 1 : s]);
        int32_t n = 0;
        EdgeKeyMap_find(&counter, EdgeKey_of(a, b), &n);
        ok = EdgeKeyMap_insert(&counter, EdgeKey_of(a, b), n + 1);
      }
    }
    for (uint64_t slot = 0; ok && counter.keys && slot < counter.capacity; ++slot) {
      if (counter.keys[slot] == kEdgeKeyEmpty || counter.values[slot] != 1) continue;
      // The key holds one point in its high and the other in its low 32 bits. Edges come out in
      // table order, not along the loop, so the cappers have to chain them.
      ok = IntArray_push(&rims[k], static_cast<int32_t>(counter.keys[slot] >> 32)) &&
           IntArray_push(&rims[k], static_cast<int32_t>(counter.keys[slot] & 0xFFFFFFFFull));
    }
  }
  EdgeKeyMap_free(&counter);
  if (ok) ok = Geometry_copy(mesh, &copy);
  if (ok) {
    IntArray drop{};
    for (uint64_t f = 0; f < faces && ok; ++f) {
      if (assign[f] >= 0) ok = IntArray_push(&drop, static_cast<int32_t>(f));
    }
    if (ok) MeshOps_delete_faces(&copy, &drop, 0, 0);
    PodArray_free(AsPod(&drop));
  }
  // Capping appends faces, so those from this index on are the new caps.
  const uint64_t first_new = Geometry_face_count(&copy);
  if (ok && detail >= 1) {
    ok = Slice_fill_caps_refined(&copy, rims, planes, count, detail, target);
  } else if (ok) {
    CapFillScratch scratch{};
    WeldGrid_zero(&scratch.grid);
    for (uint32_t k = 0; k < count && ok; ++k) {
      if (rims[k].count == 0) continue;
      CapFillScratch_init(&scratch);
      ok = CapLoops_from_edges(&copy, &rims[k], &planes[k], tol, &scratch, kCapModePolygon);
    }
    CapFillScratch_free(&scratch);
  }
  if (ok && cap_faces) {
    PodArray_clear(AsPod(cap_faces));
    for (uint64_t f = first_new; f < Geometry_face_count(&copy) && ok; ++f) {
      ok = IntArray_push(cap_faces, static_cast<int32_t>(f));
    }
  }
  for (IntArray& r : rims) PodArray_free(AsPod(&r));
  if (!ok) {
    Geometry_free(&copy);
    return 0;
  }
  Geometry_invalidate(&copy);
  // First change to the caller's mesh; the failure return above has already freed the copy
  // instead.
  Geometry_move(mesh, &copy);
  Geometry_free(&copy);
  return 1;
}

}  // namespace brim
