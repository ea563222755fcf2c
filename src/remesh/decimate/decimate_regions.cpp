// Regions of exactly coplanar triangles: ids on the triangles of every
// large enough region and on their vertices, locks where three regions
// meet, and the tight marks of primitive vertices and softly bordered flats.
#include <atomic>
#include <cfloat>
#include <cmath>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_planar.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

constexpr double kCoplanarDot = 0.999999;
constexpr double kPlaneOffset = 1e-6;  // x diagonal
constexpr double kSoftDot = 0.95;
constexpr uint32_t kRegionAbove = 15;
// A region is a narrow strip when most of its outline blends softly into
// curved neighbours and it is thin for its perimeter and small.
constexpr double kStripSoftShare = 0.5;
constexpr double kStripAreaPerimeter = 0.025;
constexpr double kStripAreaDiagonal = 0.02;
constexpr double kStripAreaFar = 0.1;

}  // namespace

int Decimate_find_planar_regions(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count,
                                 const double* normals) {
  const uint64_t nt = s->triangle_count;
  if (nt == 0) return 1;
  HeapScope scope;
  uint32_t* parent = scope.alloc_array<uint32_t>(nt);
  uint32_t* rep = scope.alloc_array<uint32_t>(nt);
  uint32_t* count = scope.calloc_array<uint32_t>(nt);
  double* far = scope.calloc_array<double>(nt);
  double* area = scope.calloc_array<double>(nt);
  double* perimeter = scope.calloc_array<double>(nt);
  double* soft = scope.calloc_array<double>(nt);
  if (!parent || !rep || !count || !far || !area || !perimeter || !soft) return 0;
  Decimate_parallel_chunks(nt, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) parent[t] = static_cast<uint32_t>(t);
  });
  const double offset = kPlaneOffset * s->diagonal;
  const DecimateTriangle* tri = s->triangles;
  auto first_point = [&](uint32_t t) { return s->vertices[tri[t].v[0]].position; };
  // Unions stay serial in edge order: each join is judged against the two
  // current representatives, so the order decides the regions.
  for (uint64_t i = 0; i < edge_count; ++i) {
    const EdgeRecord& e = edges[i];
    if (e.key == ~uint64_t{0} || e.face_count != 2) continue;
    const double* n0 = normals + 3 * uint64_t{e.face[0]};
    const double* n1 = normals + 3 * uint64_t{e.face[1]};
    if (!(Array3d_dot(n0, n1) >= kCoplanarDot)) continue;
    const uint32_t ra = Decimate_find_root(parent, e.face[0]), rb = Decimate_find_root(parent, e.face[1]);
    if (ra == rb) continue;
    const double* na = normals + 3 * uint64_t{ra};
    const double* nb = normals + 3 * uint64_t{rb};
    const double* pa = first_point(ra);
    const double* pb = first_point(rb);
    const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    if (!(Array3d_dot(na, nb) >= kCoplanarDot) || !(std::fabs(Array3d_dot(na, d)) <= offset) ||
        !(std::fabs(Array3d_dot(nb, d)) <= offset))
      continue;
    if (ra < rb) parent[rb] = ra;
    else parent[ra] = rb;
  }
  // The counts are taken as the representatives are found.
  Decimate_parallel_chunks_alone(nt, [&](uint64_t, uint64_t lo, uint64_t hi, bool alone) {
    for (uint64_t t = lo; t < hi; ++t) {
      if (!tri[t].alive) {
        rep[t] = kDecimateNone;
        continue;
      }
      const uint32_t r = Decimate_find_root(parent, static_cast<uint32_t>(t));
      rep[t] = r;
      if (alone)
        ++count[r];
      else
        std::atomic_ref<uint32_t>(count[r]).fetch_add(1, std::memory_order_relaxed);
    }
  });
  // Dead triangles carry no region from here on, so the passes below read a
  // triangle record only when its region needs it.
  // Only regions above the size floor read their spread and area, and only
  // regions of two or more triangles their outline; each sum still runs in
  // triangle or edge order, so leaving the other regions out changes none.
  for (uint64_t t = 0; t < nt; ++t) {
    const uint32_t r = rep[t];
    if (r == kDecimateNone || count[r] <= kRegionAbove) continue;
    const double* o = first_point(r);
    for (uint32_t v : tri[t].v) {
      const double* p = s->vertices[v].position;
      const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      far[r] = std::fmax(far[r], Array3d_dot(d, d));
    }
    const float* av = tri[t].area_vector;
    area[r] += 0.5 * std::sqrt(double{av[0]} * av[0] + double{av[1]} * av[1] + double{av[2]} * av[2]);
  }
  for (uint64_t i = 0; i < edge_count; ++i) {
    const EdgeRecord& e = edges[i];
    if (e.key == ~uint64_t{0} || e.face_count < 1 || e.face_count > 2) continue;
    const uint32_t r0 = rep[e.face[0]];
    const uint32_t r1 = e.face_count == 2 ? rep[e.face[1]] : kDecimateNone;
    if (r0 == r1) continue;
    if (count[r0] < 2 && (r1 == kDecimateNone || count[r1] < 2)) continue;
    const double* a = s->vertices[static_cast<uint32_t>(e.key >> 32)].position;
    const double* b = s->vertices[static_cast<uint32_t>(e.key)].position;
    const double d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double len = std::sqrt(Array3d_dot(d, d));
    const bool is_soft = e.face_count == 2 && e.flags == 0 &&
                         Array3d_dot(normals + 3 * uint64_t{e.face[0]}, normals + 3 * uint64_t{e.face[1]}) > kSoftDot;
    for (uint32_t r : {r0, r1}) {
      if (r == kDecimateNone) continue;
      perimeter[r] += len;
      if (is_soft) soft[r] += len;
    }
  }
  for (uint64_t t = 0; t < nt; ++t) {
    const uint32_t r = rep[t];
    if (r == kDecimateNone) continue;
    DecimateTriangle& tr = s->triangles[t];
    if (s->triangle_primitive && s->triangle_primitive[t]) {
      for (uint32_t v : tr.v) s->vertices[v].flags |= kDecimateTight;
      continue;
    }
    if (count[r] < 2) continue;
    if (soft[r] > 0)
      for (uint32_t v : tr.v) s->vertices[v].flags |= kDecimateTight;
    if (count[r] <= kRegionAbove) continue;
    const double pr = perimeter[r];
    const bool strip = soft[r] > kStripSoftShare * pr && area[r] < kStripAreaPerimeter * pr * pr &&
                       (area[r] < kStripAreaDiagonal * s->diagonal_sq || area[r] < kStripAreaFar * far[r]);
    if (strip) continue;
    if (!s->region_ids) {
      s->region_ids = static_cast<uint32_t*>(Heap_calloc_array(3 * s->vertex_count, sizeof(uint32_t)));
      if (!s->region_ids) return 0;
    }
    const uint32_t id = r + 1;
    tr.region = id;
    for (uint32_t v : tr.v) {
      uint32_t* slots = s->region_ids + 3 * uint64_t{v};
      for (int k = 0; k < 3; ++k) {
        if (slots[k] == id) break;
        if (slots[k] == 0) {
          slots[k] = id;
          break;
        }
      }
      if (slots[2]) s->vertices[v].flags |= kDecimateLocked;
    }
  }
  return 1;
}

}  // namespace brim
