// Smooth triangle groups handed to the primitive fits: the smooth groups
// themselves, then the sub-groups of smooth groups that mix large flat
// facets with curved parts (a fillet beside a flat face).
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_edge_lists.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_shapes.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// For unit normals this allows about 18 degrees between neighbouring triangles.
constexpr double kSmoothDot = 0.95;
// About 0.026 degrees for unit normals, so only practically coplanar neighbours join.
constexpr double kFlatDot = 0.9999999;
// A flat group of more than this many triangles is a large flat facet.
constexpr uint32_t kLargeFlatAbove = 3;
constexpr uint32_t kFitMinTriangles = 32;
constexpr uint64_t kParallelFrom = 65536;
constexpr double kQualityMargin = 0.999999;
constexpr double kApexSquared = 1e-10;
// Pass-one mask of a group holding both large-flat and other triangles.
constexpr uint8_t kMixedMask = 3;

// Only edges between exactly two faces and without flags may join groups, so a flagged edge
// separates them however flat it is. A key of all ones marks an entry to skip.
bool Qualifies(const EdgeRecord& e) { return e.key != ~uint64_t{0} && e.face_count == 2 && e.flags == 0; }

double Normal_dot(const double* normals, const EdgeRecord& e) {
  return Array3d_dot(normals + 3 * uint64_t{e.face[0]}, normals + 3 * uint64_t{e.face[1]});
}

// The profile's sub-columns of the parallel form: setup, union, roots,
// lists, fit.
struct SubMarks {
  // Null turns every mark into a no-op.
  DecimateProfile* p;
  void mark(int column) {
    if (!p) return;
    const double now = Clock_wall_ms();
    // Adds to the column, because the union and fit phases run more than once per call.
    // last_mark_ms lives in the profile, so time is charged from the last mark made there.
    p->primitives_ms[column] += now - p->last_mark_ms;
    p->last_mark_ms = now;
  }
};

}  // namespace

// Tries sphere or cylinder, then cone, then ellipsoid, and keeps the first that fits. No fit is
// still success with the mesh unchanged; 0 means an allocation failed.
int Decimate_fit_primitive(DecimateState* s, const uint32_t* list, uint32_t count, const double* normals) {
  DecimatePrimitive P;
  std::memset(&P, 0, sizeof(P));
  if (!Primitive_fit_sphere_or_cylinder(s, list, count, normals, &P) && !Primitive_fit_cone(s, list, count, normals, &P) &&
      !Primitive_fit_ellipsoid(s, list, count, normals, &P))
    return 1;
  // A band no longer than its radius gives the axial metric nothing to keep.
  if (P.kind == kPrimitiveCylinder && P.axial_scale >= 1.0) return 1;
  // The id arrays are created on the first fit and start zeroed, which reads as no primitive.
  // Other code must allow for a null triangle_primitive until then.
  if (!s->triangle_primitive) {
    s->triangle_primitive = static_cast<uint32_t*>(Heap_calloc_array(s->triangle_count, sizeof(uint32_t)));
    s->vertex_primitive = static_cast<uint32_t*>(Heap_calloc_array(s->vertex_count, sizeof(uint32_t)));
    if (!s->triangle_primitive || !s->vertex_primitive) return 0;
  }
  void* grown = Heap_realloc(s->primitives, (uint64_t{s->primitive_count} + 1) * sizeof(DecimatePrimitive));
  if (!grown) return 0;
  s->primitives = static_cast<DecimatePrimitive*>(grown);
  s->primitives[s->primitive_count++] = P;
  // Ids are one above the index in primitives, so the first primitive gets 1 and 0 stays free for
  // none.
  const uint32_t id = s->primitive_count;
  const double t2 = double{s->needle_quality} * s->needle_quality;
  const bool axial = P.kind == kPrimitiveCylinder || P.kind == kPrimitiveCone;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t t = list[i];
    DecimateTriangle& tr = s->triangles[t];
    s->triangle_primitive[t] = id;
    double floor = t2;
    if (axial) {
      const double q = Triangle_quality_on_primitive(&P, s->vertices[tr.v[0]].position, s->vertices[tr.v[1]].position,
                                                     s->vertices[tr.v[2]].position);
      // A triangle already thinner than the needle limit, measured on the primitive, gets its own
      // quality as floor. With a limit of 0.5, a quality of 0.4 gives 0.16, while 0.8 gives 0.25.
      // The margin then lowers the floor slightly, so rounding does not put the triangle below it.
      floor = std::fmin(q * q, t2);
    }
    tr.quality_floor = static_cast<float>(floor * kQualityMargin);
  }
  if (P.kind == kPrimitiveCone) {
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t v : s->triangles[list[i]].v) {
        const double* p = s->vertices[v].position;
        const double d[3] = {p[0] - P.origin[0], p[1] - P.origin[1], p[2] - P.origin[2]};
        const double h = Array3d_dot(d, P.axis);
        // Removes the part of d along the axis, which leaves the offset from it; this relies on a
        // unit axis.
        const double r[3] = {d[0] - h * P.axis[0], d[1] - h * P.axis[1], d[2] - h * P.axis[2]};
        // Locks vertices that lie practically on the cone's axis, as the apex does. The squared
        // limit means 1e-5 of the radius: 2e-5 for a radius of 2.
        if (Array3d_dot(r, r) < P.radius * P.radius * kApexSquared) s->vertices[v].flags |= kDecimateLocked;
      }
  }
  return 1;
}

// Needs both id arrays, so it is called only once a primitive exists. The first nonzero id met at
// a vertex becomes its primitive.
void Decimate_assign_vertex_primitives(DecimateState* s) {
  uint32_t* vp = s->vertex_primitive;
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive) continue;
    const uint32_t id = s->triangle_primitive[t];
    for (uint32_t v : tr.v) {
      // A border vertex touches two primitives, or a primitive and a plain triangle. Ids 0 then 3
      // flag it at the 0 and store 3; ids 3 then 0 give the same result.
      if (id == 0 || (vp[v] != 0 && vp[v] != id)) s->vertices[v].flags |= kDecimatePrimitiveBorder;
      if (vp[v] == 0) vp[v] = id;
    }
  }
  // Vertices with only plain triangles were flagged by the id 0 test as well; their primitive is
  // still 0, so the flag is taken back.
  for (uint64_t v = 0; v < s->vertex_count; ++v)
    if (vp[v] == 0) s->vertices[v].flags &= static_cast<uint8_t>(~kDecimatePrimitiveBorder);
}

// Runs three groupings over the same scratch arrays: smooth groups, which are fitted, then flat
// groups, which only classify triangles, then smooth groups split at large flat facets, which are
// fitted where the first pass left mixed groups without a primitive.
int Decimate_detect_primitives(DecimateState* s, const EdgeRecord* edges, uint64_t edge_count, const double* normals) {
  const uint64_t nt = s->triangle_count;
  if (nt == 0) return 1;
  HeapScope scope;
  uint32_t* parent = scope.alloc_array<uint32_t>(nt);
  uint32_t* first_root = scope.alloc_array<uint32_t>(nt);
  uint32_t* roots = scope.alloc_array<uint32_t>(nt);
  uint32_t* counts = scope.alloc_array<uint32_t>(nt);
  uint8_t* masks = scope.alloc_array<uint8_t>(nt);
  uint8_t* large_flat = scope.alloc_array<uint8_t>(nt);
  uint32_t* head = scope.alloc_array<uint32_t>(nt);
  uint32_t* next = scope.alloc_array<uint32_t>(nt);
  uint32_t* list = scope.alloc_array<uint32_t>(nt);
  if (!parent || !first_root || !roots || !counts || !masks || !large_flat || !head || !next || !list) return 0;
  const bool parallel = nt >= kParallelFrom && !Parallel_is_serial();
  DecimateProfile* profile = Decimate_profile();
  SubMarks marks{parallel && profile->enabled ? profile : nullptr};

  // Union-find by smallest root in both forms, so the groups and their
  // representatives are the same whether chunks run together or not.
  auto unite = [&](auto&& joins) {
    // Every triangle starts as its own root, which discards the previous grouping.
    Decimate_parallel_chunks(nt, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t t = lo; t < hi; ++t) parent[t] = static_cast<uint32_t>(t);
    });
    auto body = [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const EdgeRecord& e = edges[i];
        if (Qualifies(e) && joins(e)) Decimate_unite_roots(parent, e.face[0], e.face[1]);
      }
    };
    if (parallel) Decimate_parallel_chunks(edge_count, body);
    else body(0, 0, edge_count);
    marks.mark(1);
    Decimate_parallel_chunks(nt, [&](uint64_t, uint64_t lo, uint64_t hi) {
      for (uint64_t t = lo; t < hi; ++t) {
        // Roots are read only after all unions are done. Zeroing counts here matters to both
        // users: the list builder and the flat group count add to it without clearing it.
        roots[t] = Decimate_find_root(parent, static_cast<uint32_t>(t));
        counts[t] = 0;
      }
    });
    marks.mark(2);
  };
  // Lists of the wanted live triangles per representative, in decreasing
  // index, fitted in increasing order of representatives.
  auto fit_groups = [&](auto&& wanted) -> int {
    for (uint64_t t = 0; t < nt; ++t) head[t] = kDecimateNone;
    for (uint64_t t = 0; t < nt; ++t) {
      if (!s->triangles[t].alive || !wanted(t)) continue;
      const uint32_t r = roots[t];
      next[t] = head[r];
      head[r] = static_cast<uint32_t>(t);
      ++counts[r];
    }
    marks.mark(3);
    // Indices that represent no group have a count of 0 and are skipped with the small groups.
    for (uint64_t r = 0; r < nt; ++r) {
      if (counts[r] < kFitMinTriangles) continue;
      uint32_t n = 0;
      for (uint32_t t = head[r]; t != kDecimateNone; t = next[t]) list[n++] = t;
      if (!Decimate_fit_primitive(s, list, n, normals)) return 0;
    }
    marks.mark(4);
    return 1;
  };

  marks.mark(0);
  unite([&](const EdgeRecord& e) { return Normal_dot(normals, e) >= kSmoothDot; });
  // The next grouping overwrites roots, but the mixed test still needs to know each triangle's
  // smooth group.
  std::memcpy(first_root, roots, nt * sizeof(uint32_t));
  if (!fit_groups([](uint64_t) { return true; })) return 0;

  unite([&](const EdgeRecord& e) { return Normal_dot(normals, e) >= kFlatDot; });
  Decimate_parallel_chunks(nt, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      masks[t] = 0;
      // A group can span several chunks, so its counter is shared and the increment is atomic.
      if (s->triangles[t].alive) std::atomic_ref<uint32_t>(counts[roots[t]]).fetch_add(1, std::memory_order_relaxed);
    }
  });
  // A separate pass, since the group sizes must be complete and all masks cleared before either is
  // used.
  Decimate_parallel_chunks(nt, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      // A flat group of 3 triangles gives 0 and one of 4 gives 1. The mask bit is then 1 or 2, and
      // a smooth group holding both kinds ends at 3, which is kMixedMask.
      large_flat[t] = counts[roots[t]] > kLargeFlatAbove;
      if (s->triangles[t].alive)
        std::atomic_ref<uint8_t>(masks[first_root[t]]).fetch_or(static_cast<uint8_t>(1u << large_flat[t]),
                                                               std::memory_order_relaxed);
    }
  });
  marks.mark(0);

  auto free_of_primitive = [&](uint32_t t) { return !s->triangle_primitive || s->triangle_primitive[t] == 0; };
  // Joins large flat triangles only with each other and the rest only with the rest, so a fillet
  // separates from the face beside it. Triangles that already have a primitive stay out.
  unite([&](const EdgeRecord& e) {
    return large_flat[e.face[0]] == large_flat[e.face[1]] && Normal_dot(normals, e) >= kSmoothDot &&
           free_of_primitive(e.face[0]) && free_of_primitive(e.face[1]);
  });
  if (!fit_groups([&](uint64_t t) {
        // Groups of a single kind were offered whole in the first pass, so only mixed ones are
        // tried again.
        return free_of_primitive(static_cast<uint32_t>(t)) && masks[first_root[t]] == kMixedMask;
      }))
    return 0;

  if (s->primitive_count) Decimate_assign_vertex_primitives(s);
  return 1;
}

}  // namespace brim
