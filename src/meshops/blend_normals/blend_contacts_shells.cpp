// Contacts between the shells of one mesh: every point looks for the
// closest spot on the other shells whose boxes come within d of its own
// shell. Each shell gets its own triangle tree; the pairs are searched one
// after another (each search is itself spread over the pool) so that ties
// go to the lower shell index.
#include <algorithm>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/shells/geometry_shells.h"
#include "geometry/triangulate/triangulate.h"
#include "meshops/blend_normals/blend_normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Finds, for the points of each shell, the nearest contact on any other shell of the same mesh, in
// three stages. Shells are first built in parallel into private point lists, boxes and trees.
// Ordered pairs of nearby shells are then searched one by one, each keeping the best hit per mesh
// point in a shared array. Only when all pairs are done does a last parallel pass turn the winners
// into normals and distances, so that work is done once per point.
constexpr uint32_t kTrianglesMethod = 2;
constexpr int32_t kShellTreePreset = 3;

// Entry k of positions belongs to mesh point points[k], which is how query results find their way
// back to the mesh.
struct BlendShell {
  Bvh bvh;
  IntArray tris;    // three point ids per triangle
  IntArray points;  // the shell's points, each once
  VectorArray positions;
  Bounds box;
  // Set only at the end of a build that produced a non-empty tree; shells left at 0 are neither
  // searched nor searched from.
  uint32_t valid;
};

// Best hit so far for one mesh point. The triangle index counts within the tris of the hit shell,
// not within the whole mesh, so it means nothing without shell.
struct ShellContact {
  float distance2;
  float b[3];
  uint32_t triangle;
  uint32_t shell;
  uint32_t found;
};

// Expects a zeroed shell with an initialised tree and an inverted box. Each early return leaves
// valid at 0.
void Shell_build(const Geometry* a, const IntArray* faces, BlendShell* s) {
  const uint64_t n = Geometry_point_count(a);
  s->tris = MeshOps_triangle_vertex_indices(a, kTrianglesMethod, faces);
  if (s->tris.count <= 2) return;
  // The point list's order does not matter to the answers (each query
  // stands alone), so sorting stands in for tracking first sight.
  if (!PodArray_copy(AsPod(&s->tris), AsPod(&s->points))) return;
  IntArray_sort_unique(&s->points);
  uint64_t kept = 0;
  for (uint64_t i = 0; i < s->points.count; ++i) {
    const uint32_t p = static_cast<uint32_t>(s->points.data[i]);
    // Compacts in place; kept never passes i, so no unread id is overwritten. The cast makes
    // negative ids huge: with n = 100, the ids -1, 4, 7 shrink to 4, 7.
    if (p < n) s->points.data[kept++] = static_cast<int32_t>(p);
  }
  PodArray_truncate(AsPod(&s->points), kept);
  if (!VectorArray_resize(&s->positions, kept)) {
    PodArray_clear(AsPod(&s->points));
    return;
  }
  for (uint64_t i = 0; i < kept; ++i) {
    const Vec3 p = VectorArray_get(&a->positions, static_cast<uint32_t>(s->points.data[i]));
    VectorArray_set(&s->positions, i, p);
    s->box.min = Vec3{std::fmin(s->box.min.x, p.x), std::fmin(s->box.min.y, p.y), std::fmin(s->box.min.z, p.z)};
    s->box.max = Vec3{std::fmax(s->box.max.x, p.x), std::fmax(s->box.max.y, p.y), std::fmax(s->box.max.z, p.z)};
  }
  // The tree reads every corner unchecked.
  for (uint64_t i = 0; i < s->tris.count; ++i) {
    if (static_cast<uint32_t>(s->tris.data[i]) >= n) return;
  }
  BvhBuildOptions options;
  BvhBuildOptions_preset(&options, kShellTreePreset);
  Bvh_build_triangles(&s->bvh, &a->positions, &s->tris, &options);
  s->valid = !Bvh_is_empty(&s->bvh);
}

void Shell_free(BlendShell* s) {
  Bvh_free(&s->bvh);
  PodArray_free(AsPod(&s->tris));
  PodArray_free(AsPod(&s->points));
  VectorArray_free(&s->positions);
}

// Boxes count as near when the gap on every axis is at most d. With a ending at x = 1 and d = 0.5,
// a b starting at 1.4 passes and one at 1.6 doesn't.
bool Near(const Bounds& a, const Bounds& b, float d) {
  return b.min.x <= a.max.x + d && a.min.x - d <= b.max.x && b.min.y <= a.max.y + d && a.min.y - d <= b.max.y &&
         b.min.z <= a.max.z + d && a.min.z - d <= b.max.z;
}

}  // namespace

// normals must hold one entry per point of a, since it is read by point id. Returns 0 only if the
// working arrays can't be allocated; a mesh with a single shell returns 1 and leaves out
// untouched.
int BlendNormals_contacts_shells(Geometry* a, const VectorArray* normals, float d, BlendContacts* out) {
  const uint64_t n = Geometry_point_count(a);
  if (n == 0 || Geometry_face_count(a) == 0) return 1;
  IndexLists shells = Geometry_shell_faces(a);
  if (shells.count <= 1) {
    IndexLists_free(&shells);
    return 1;
  }
  const uint64_t count = shells.count;
  HeapScope scope;
  auto* list = scope.calloc_array<BlendShell>(count);
  auto* hits = scope.calloc_array<ShellContact>(n);
  if (!list || !hits) {
    IndexLists_free(&shells);
    return 0;
  }
  for (uint64_t i = 0; i < count; ++i) {
    Bvh_init(&list[i].bvh);
    // An inverted box lets the first point set both ends through fmin and fmax.
    list[i].box.min = Vec3{INFINITY, INFINITY, INFINITY};
    list[i].box.max = Vec3{-INFINITY, -INFINITY, -INFINITY};
  }
  Parallel_for(0, count, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) Shell_build(a, &shells.items[i], &list[i]);
  });

  const float d2 = d * d;
  for (uint64_t i = 0; i < count; ++i) {
    const BlendShell& si = list[i];
    if (!si.valid) continue;
    // Both orders of a pair are visited, because a search from i to j only answers for the points
    // of i.
    for (uint64_t j = 0; j < count; ++j) {
      const BlendShell& sj = list[j];
      if (j == i || !sj.valid || !Near(si.box, sj.box, d)) continue;
      ClosestHits h = Bvh_closest_points(&sj.bvh, &si.positions, d);
      // The result arrays are read side by side, so the loop stops at the shortest of them and of
      // the shell's point list.
      uint64_t m = h.count;
      m = std::min<uint64_t>(m, h.found.count);
      m = std::min<uint64_t>(m, h.primitive.count);
      m = std::min<uint64_t>(m, h.distance2.count);
      m = std::min<uint64_t>(m, std::min(h.weight_a.count, std::min(h.weight_b.count, h.weight_c.count)));
      m = std::min<uint64_t>(m, si.points.count);
      for (uint64_t k = 0; k < m; ++k) {
        const float s = h.distance2.data[k];
        if (!h.found.data[k] || !(s >= 0.0f && s <= d2)) continue;
        ShellContact& c = hits[static_cast<uint32_t>(si.points.data[k])];
        // Only a strictly smaller distance replaces a hit: 0.25 from shell 1 survives an equal
        // 0.25 from shell 3, because j rises.
        if (c.found && !(s < c.distance2)) continue;
        c = ShellContact{s,
                         {h.weight_a.data[k], h.weight_b.data[k], h.weight_c.data[k]},
                         static_cast<uint32_t>(h.primitive.data[k]),
                         static_cast<uint32_t>(j),
                         1};
      }
      ClosestHits_free(&h);
    }
  }

  Parallel_for_from(kBlendParallelFrom, 0, n, kBlendGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      const ShellContact& c = hits[p];
      if (!c.found || c.shell >= count || !list[c.shell].valid) continue;
      const BlendShell& s = list[c.shell];
      if (3 * uint64_t{c.triangle} + 2 >= s.tris.count) continue;
      // Widened to 64 bits before multiplying, so a large triangle index can't wrap round to a
      // wrong offset.
      const uint32_t* t = reinterpret_cast<const uint32_t*>(s.tris.data) + 3 * uint64_t{c.triangle};
      const uint32_t ids[3] = {t[0], t[1], t[2]};
      const Vec3 m[3] = {VectorArray_get(normals, ids[0]), VectorArray_get(normals, ids[1]),
                         VectorArray_get(normals, ids[2])};
      Vec3 spot, nrm, face;
      if (!BlendNormals_interpolate(&a->positions, ids, m, c.b, &spot, &nrm, &face)) continue;
      const Vec3 q = VectorArray_get(&a->positions, p);
      out->distance[p] = std::sqrt(c.distance2);
      out->signed_distance[p] = (q.x - spot.x) * face.x + (q.y - spot.y) * face.y + (q.z - spot.z) * face.z;
      out->tx[p] = nrm.x;
      out->ty[p] = nrm.y;
      out->tz[p] = nrm.z;
      // Shell 0 is stored as 1, which keeps 0 for points without a contact.
      out->source[p] = c.shell + 1;
      out->found[p] = 1;
    }
  });

  // The scope handed out only the list and hits arrays; the trees and arrays inside each shell
  // need their own release, also for shells that never became valid.
  for (uint64_t i = 0; i < count; ++i) Shell_free(&list[i]);
  IndexLists_free(&shells);
  return 1;
}

}  // namespace brim
