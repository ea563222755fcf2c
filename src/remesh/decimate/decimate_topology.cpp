// The topology stage: duplicate triangles removed, edge lists with face
// normals and plane quadrics, edge classification with constraint planes
// and uv seams, vertex locks, the seeded candidate list, curvature and
// per-point normals.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_load.h"
#include "remesh/decimate/decimate_planar.h"
#include "remesh/decimate/decimate_shapes.h"
#include "remesh/decimate/decimate_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Constraint plane weights of a one-face edge and of a feature edge.
constexpr double kBoundaryPlaneWeight = 64.0;
constexpr double kFeaturePlaneWeight = 32.0;
// Texture coordinates this close count as one wedge value.
constexpr float kWedgeMatch = 1e-6f;
// From this many edges the classification runs in two phases.
constexpr uint64_t kParallelClassifyFrom = 65536;

// Edge-classification marks of the two-phase form.
constexpr uint8_t kNeedsSeam = 0x01;
constexpr uint8_t kNeedsPlane = 0x02;

void Unit(const double* a, double* out) {
  const double l = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  if (!(l > DBL_MIN) || !std::isfinite(l)) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const double inv = 1.0 / std::sqrt(l);
  out[0] = a[0] * inv;
  out[1] = a[1] * inv;
  out[2] = a[2] * inv;
}

uint8_t Saturate(uint32_t v) { return static_cast<uint8_t>(v > 3 ? 3 : v); }

// Sub-steps 1 and 2: sharp flags onto the vertices and triangles, the
// dihedral test. Returns whether the edge is a constraint candidate;
// sharp_vertex gets the vertices to flag (the two-phase form defers it).
bool Classify_flags(DecimateState* s, EdgeRecord& e, const double* normals, uint8_t* sharp_vertex) {
  const uint32_t a = static_cast<uint32_t>(e.key >> 32), b = static_cast<uint32_t>(e.key);
  const uint32_t faces = e.face_count < 2 ? e.face_count : 2;
  if (e.flags) {
    if (e.flags & kDecimateEdgeSharp) {
      if (sharp_vertex) {
        sharp_vertex[a] = sharp_vertex[b] = 1;
      } else {
        s->vertices[a].flags |= kDecimateSharp;
        s->vertices[b].flags |= kDecimateSharp;
      }
    }
    for (uint32_t f = 0; f < faces; ++f) s->triangles[e.face[f]].edge_flags[e.slot[f]] |= e.flags;
  }
  bool constraint = e.flags != 0;
  if (e.face_count == 2) {
    const double* n0 = normals + 3 * uint64_t{e.face[0]};
    const double* n1 = normals + 3 * uint64_t{e.face[1]};
    if (s->cos_angle > n0[0] * n1[0] + n0[1] * n1[1] + n0[2] * n1[2]) {
      constraint = true;
      if (s->preserve_features && s->region_ids &&
          (s->condition_fans || s->triangles[e.face[0]].region || s->triangles[e.face[1]].region)) {
        e.flags |= kDecimateEdgeFeature;
        s->triangles[e.face[0]].edge_flags[e.slot[0]] |= kDecimateEdgeFeature;
        s->triangles[e.face[1]].edge_flags[e.slot[1]] |= kDecimateEdgeFeature;
      }
    }
  }
  return constraint;
}

bool Wants_plane(const DecimateState* s, const EdgeRecord& e, bool constraint) {
  return (e.face_count == 1 && s->preserve_boundary) || (constraint && s->preserve_features);
}

// The corners of face f of an edge at its two ends a and b: the face's
// half-edge of the edge starts at its slot and runs to the next one, and a
// live triangle names each vertex once.
void Edge_corners(const DecimateState* s, const EdgeRecord& e, int f, uint32_t a, uint32_t* at_a, uint32_t* at_b) {
  const DecimateTriangle& tr = s->triangles[e.face[f]];
  const uint32_t k = e.slot[f], next = k == 2 ? 0 : k + 1;
  const bool from_a = tr.v[k] == a;
  *at_a = tr.corner[from_a ? k : next];
  *at_b = tr.corner[from_a ? next : k];
}

bool Wedges_match(const DecimateWedge& x, const DecimateWedge& y) {
  return std::fabs(x.u - y.u) <= kWedgeMatch && std::fabs(x.v - y.v) <= kWedgeMatch &&
         std::fabs(x.w - y.w) <= kWedgeMatch;
}

// Sub-step 3: joins the two faces' wedges at both ends when their values
// agree at both, else marks a seam through both ends.
void Classify_seam(DecimateState* s, const EdgeRecord& e) {
  const uint32_t a = static_cast<uint32_t>(e.key >> 32), b = static_cast<uint32_t>(e.key);
  const EvalScratch* serial = &s->serial_eval;
  uint32_t a0, b0, a1, b1;
  Edge_corners(s, e, 0, a, &a0, &b0);
  Edge_corners(s, e, 1, a, &a1, &b1);
  const uint32_t ra0 = Wedge_find(s, serial, a0);
  const uint32_t ra1 = Wedge_find(s, serial, a1);
  const uint32_t rb0 = Wedge_find(s, serial, b0);
  const uint32_t rb1 = Wedge_find(s, serial, b1);
  DecimateWedge* w = s->wedges;
  if (Wedges_match(w[ra0], w[ra1]) && Wedges_match(w[rb0], w[rb1])) {
    w[ra1].parent = ra0;
    w[rb1].parent = rb0;
  } else {
    s->vertices[a].seam = 1;
    s->vertices[b].seam = 1;
  }
}

// Sub-step 6: the plane through the edge, perpendicular to its faces.
void Classify_plane(DecimateState* s, const EdgeRecord& e, const double* normals) {
  const uint32_t a = static_cast<uint32_t>(e.key >> 32), b = static_cast<uint32_t>(e.key);
  const double* pa = s->vertices[a].position;
  const double* pb = s->vertices[b].position;
  const double d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  double dir[3], m[3];
  Unit(d, dir);
  const double* n0 = normals + 3 * uint64_t{e.face[0]};
  if (e.face_count == 1) {
    m[0] = n0[0];
    m[1] = n0[1];
    m[2] = n0[2];
  } else {
    const double* n1 = normals + 3 * uint64_t{e.face[1]};
    const double sum[3] = {n0[0] + n1[0], n0[1] + n1[1], n0[2] + n1[2]};
    Unit(sum, m);
  }
  const double c[3] = {dir[1] * m[2] - dir[2] * m[1], dir[2] * m[0] - dir[0] * m[2], dir[0] * m[1] - dir[1] * m[0]};
  double p[3];
  Unit(c, p);
  if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0) return;
  const double w = e.face_count == 1 ? kBoundaryPlaneWeight : kFeaturePlaneWeight;
  const double off = -(p[0] * pa[0] + p[1] * pa[1] + p[2] * pa[2]);
  for (uint32_t v : {a, b}) {
    double* q = s->quadrics[v].q;
    q[0] += w * p[0] * p[0];
    q[1] += w * p[0] * p[1];
    q[2] += w * p[0] * p[2];
    q[3] += w * p[0] * off;
    q[4] += w * p[1] * p[1];
    q[5] += w * p[1] * p[2];
    q[6] += w * p[1] * off;
    q[7] += w * p[2] * p[2];
    q[8] += w * p[2] * off;
    q[9] += w * off * off;
    s->quadrics[v].weight += w;
  }
}

void Classify_serial(DecimateState* s, EdgeRecord* edges, uint64_t count, const double* normals) {
  for (uint64_t i = 0; i < count; ++i) {
    EdgeRecord& e = edges[i];
    if (e.key == ~uint64_t{0}) continue;
    const uint32_t a = static_cast<uint32_t>(e.key >> 32), b = static_cast<uint32_t>(e.key);
    const bool constraint = Classify_flags(s, e, normals, nullptr);
    if (e.face_count == 2 && s->wedges) Classify_seam(s, e);
    if (e.face_count == 1) {
      s->has_boundary = 1;
      s->vertices[a].boundary_count = Saturate(s->vertices[a].boundary_count + 1u);
      s->vertices[b].boundary_count = Saturate(s->vertices[b].boundary_count + 1u);
    }
    if (e.flags) {
      s->vertices[a].marked_count = Saturate(s->vertices[a].marked_count + 1u);
      s->vertices[b].marked_count = Saturate(s->vertices[b].marked_count + 1u);
    }
    if (Wants_plane(s, e, constraint)) Classify_plane(s, e, normals);
  }
}

// The same result in two phases: the order-free parts in parallel chunks,
// then the uv unions and quadric sums serially in edge order.
int Classify_parallel(DecimateState* s, EdgeRecord* edges, uint64_t count, const double* normals) {
  const uint64_t nv = s->vertex_count;
  HeapScope scope;
  uint32_t* boundary = scope.calloc_array<uint32_t>(nv);
  uint32_t* marked = scope.calloc_array<uint32_t>(nv);
  uint8_t* sharp = scope.calloc_array<uint8_t>(nv);
  uint8_t* marks = scope.alloc_array<uint8_t>(count);
  uint64_t* listed = scope.alloc_array<uint64_t>(count);
  const uint64_t chunks = Decimate_chunk_count(count);
  uint8_t* saw_boundary = scope.calloc_array<uint8_t>(chunks);
  if (!boundary || !marked || !sharp || !marks || !listed || !saw_boundary) return 0;
  Decimate_parallel_chunks(count, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      EdgeRecord& e = edges[i];
      marks[i] = 0;
      if (e.key == ~uint64_t{0}) continue;
      const uint32_t a = static_cast<uint32_t>(e.key >> 32), b = static_cast<uint32_t>(e.key);
      const bool constraint = Classify_flags(s, e, normals, sharp);
      if (e.face_count == 1) {
        saw_boundary[c] = 1;
        std::atomic_ref<uint32_t>(boundary[a]).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(boundary[b]).fetch_add(1, std::memory_order_relaxed);
      }
      if (e.flags) {
        std::atomic_ref<uint32_t>(marked[a]).fetch_add(1, std::memory_order_relaxed);
        std::atomic_ref<uint32_t>(marked[b]).fetch_add(1, std::memory_order_relaxed);
      }
      uint8_t m = 0;
      if (e.face_count == 2 && s->wedges) m |= kNeedsSeam;
      if (Wants_plane(s, e, constraint)) m |= kNeedsPlane;
      marks[i] = m;
    }
  });
  const uint64_t n = Parallel_count_scan_write(
      count, Decimate_chunk_size(count),
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t k = 0;
        for (uint64_t i = lo; i < hi; ++i) k += marks[i] != 0;
        return k;
      },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        for (uint64_t i = lo; i < hi; ++i)
          if (marks[i]) listed[first++] = i;
      });
  for (uint64_t j = 0; j < n; ++j) {
    const EdgeRecord& e = edges[listed[j]];
    if (marks[listed[j]] & kNeedsSeam) Classify_seam(s, e);
    if (marks[listed[j]] & kNeedsPlane) Classify_plane(s, e, normals);
  }
  Decimate_parallel_chunks(nv, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      DecimateVertex& x = s->vertices[v];
      x.boundary_count = Saturate(x.boundary_count + boundary[v]);
      x.marked_count = Saturate(x.marked_count + marked[v]);
      if (sharp[v]) x.flags |= kDecimateSharp;
    }
  });
  for (uint64_t c = 0; c < chunks; ++c)
    if (saw_boundary[c]) s->has_boundary = 1;
  return 1;
}

void Lock_vertices(DecimateState* s) {
  for (uint64_t v = 0; v < s->vertex_count; ++v) {
    DecimateVertex& x = s->vertices[v];
    if (s->condition_fans && !s->region_ids) x.flags |= kDecimateTight;
    if (x.flags & kDecimateLocked) continue;
    const bool boundary_end = s->preserve_boundary && x.boundary_count != 0 && x.boundary_count != 2;
    const bool feature_end = s->preserve_features && (s->region_ids || (x.flags & kDecimateSharp)) &&
                             x.marked_count != 0 && x.marked_count != 2;
    if (boundary_end || feature_end) x.flags |= kDecimateLocked;
  }
}

// One entry per edge of at most two faces; a failed growth sets stop and
// skips the edge. 0 only when the first allocation fails.
int Seed_candidates(DecimateState* s, const EdgeRecord* edges, uint64_t count, uint64_t capacity) {
  if (s->candidate_capacity < capacity) {
    CollapseCandidate* c = static_cast<CollapseCandidate*>(Heap_alloc_array(capacity, sizeof(CollapseCandidate)));
    if (!c) return 0;
    Heap_free(s->candidates);
    s->candidates = c;
    s->candidate_capacity = capacity;
  }
  s->candidate_count = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const EdgeRecord& e = edges[i];
    if (e.key == ~uint64_t{0} || e.face_count > 2) continue;
    if (s->candidate_count == s->candidate_capacity) {
      const uint64_t cap = s->candidate_capacity ? s->candidate_capacity + s->candidate_capacity / 2 + 64 : 256;
      void* grown = Heap_realloc(s->candidates, cap * sizeof(CollapseCandidate));
      if (!grown) {
        s->stop = 1;
        continue;
      }
      s->candidates = static_cast<CollapseCandidate*>(grown);
      s->candidate_capacity = cap;
    }
    s->candidates[s->candidate_count++] = {0.0, static_cast<uint32_t>(e.key >> 32), static_cast<uint32_t>(e.key)};
  }
  return 1;
}

// Per-point normals: the input's own when it has one per working vertex,
// otherwise the normalised sum of the area vectors of the vertex's live
// triangles along its corner chain ((0, 1, 0) for a zero sum), which the
// edge-list build has already written.
void Point_normals(DecimateState* s) {
  const uint64_t n = s->vertex_count;
  const Geometry* in = s->input;
  const bool input_normals = in && in->has_normals && VectorArray_length(&in->normals) == n;
  if (!input_normals) return;
  Decimate_parallel_chunks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t v = lo; v < hi; ++v) {
      const DecimateVertex& vx = s->vertices[v];
      float* out = s->vertex_normals + 3 * v;
      if (!(vx.flags & kDecimateValid) || vx.corner_head == kDecimateNone) continue;
      const Vec3 nv = VectorArray_get(&in->normals, v);
      if (std::isfinite(nv.x) && std::isfinite(nv.y) && std::isfinite(nv.z)) {
        out[0] = nv.x;
        out[1] = nv.y;
        out[2] = nv.z;
      }
    }
  });
}

}  // namespace

int Decimate_build_topology(DecimateState* s) {
  const uint64_t nt = s->triangle_count;
  if (!s->quadrics) {
    s->quadrics = static_cast<DecimateQuadric*>(Heap_calloc_array(s->vertex_count, sizeof(DecimateQuadric)));
    if (!s->quadrics) return 0;
  } else {
    std::memset(static_cast<void*>(s->quadrics), 0, s->vertex_count * sizeof(DecimateQuadric));
  }
  // The per-point normals are summed by the edge-list build, so their
  // array is in place before it.
  Heap_free(s->vertex_normals);
  s->vertex_normals = static_cast<float*>(Heap_calloc_array(s->vertex_count * 3, sizeof(float)));
  if (!s->vertex_normals) return 0;
  HeapScope scope;
  double* normals = scope.alloc_array<double>(3 * (nt ? nt : 1));
  if (!normals) return 0;
  uint64_t g = 16;
  while (g <= 3 * s->live_count) g <<= 1;
  const uint64_t seed_capacity = g / 2;
  Decimate_topology_mark(kDecimateTopoAlloc);

  if (!Decimate_remove_duplicate_triangles(s, nullptr)) return 0;
  Decimate_topology_mark(kDecimateTopoDedupe);

  EdgeLists lists;
  if (!Decimate_build_edge_lists(s, &lists, kEdgeListsOwnerOrderOnly, normals)) return 0;
  // Only the owner-corner order is needed from here on.
  EdgeRecord* edges = lists.edges_by_corner;
  const uint64_t edge_count = lists.edge_count;
  lists.edges_by_corner = nullptr;
  EdgeLists_release(&lists);
  Decimate_topology_mark(kDecimateTopoEdges);
  if (s->ratio < 1.0f && !Decimate_detect_primitives(s, edges, edge_count, normals)) {
    Heap_free(edges);
    return 0;
  }
  Decimate_topology_mark(kDecimateTopoPrimitives);
  Decimate_detect_closed_shape(s, edges, edge_count);
  Decimate_topology_mark(kDecimateTopoRound);
  if (s->preserve_features && !Decimate_find_planar_regions(s, edges, edge_count, normals)) {
    Heap_free(edges);
    return 0;
  }
  Decimate_topology_mark(kDecimateTopoPlanar);

  int ok = 1;
  if (edge_count >= kParallelClassifyFrom && !Parallel_is_serial()) ok = Classify_parallel(s, edges, edge_count, normals);
  else Classify_serial(s, edges, edge_count, normals);
  Decimate_topology_mark(kDecimateTopoClassify);
  scope.free(normals);
  if (ok) {
    Lock_vertices(s);
    ok = Seed_candidates(s, edges, edge_count, seed_capacity);
  }
  Heap_free(edges);
  Decimate_topology_mark(kDecimateTopoLocks);
  if (!ok) return 0;
  if (!s->stop && !Decimate_compute_curvature(s)) return 0;
  Decimate_topology_mark(kDecimateTopoShape);
  if (!s->stop) Point_normals(s);
  Decimate_topology_mark(kDecimateTopoPointNormals);
  return s->stop ? 0 : 1;
}

}  // namespace brim
