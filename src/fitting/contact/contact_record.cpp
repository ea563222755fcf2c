// The contact record: its caches sized to the mesh, its triangle and edge
// lists, and the connected components the step runs over.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "fitting/contact/contact.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "geometry/triangulate/triangulate.h"

namespace brim {
namespace {

// Builds the data that the contact passes run on: a triangle list, the unique edges of those
// triangles, the caches of last checked positions, and the grouping of points, edges and triangles
// by connected component. Preparation comes first, because component sizes are measured on the
// rest positions it copies and the grouping reads its edge and triangle lists. Band partners must
// be known before that, since they decide how quads are split. The record owns its arrays and only
// borrows mesh, target, tree and topology.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Lets the release loop walk the integer arrays by number. The bound here and the loop count in
// ShrinkwrapContact_free must change together when an array is added; the two exclusion arrays are
// released separately there.
IntArray* Int_arrays(ShrinkwrapContact* c, int k) {
  IntArray* all[] = {&c->hint,         &c->triangles,       &c->edges,
                     &c->partner,      &c->component,       &c->component_points,
                     &c->component_point_offsets, &c->component_edges, &c->component_edge_offsets,
                     &c->component_triangles,     &c->component_triangle_offsets};
  return k < 11 ? all[k] : nullptr;
}

// An empty partner list fails the count test, so on a mesh without bands no edge is a rung.
bool Is_rung(const ShrinkwrapContact* c, int32_t p, int32_t q) {
  return c->partner.count > static_cast<uint64_t>(p) && c->partner.data[p] == q;
}

}  // namespace

// Overwrites the record without releasing anything, so it must not be called on one that still
// owns storage.
void ShrinkwrapContact_init(ShrinkwrapContact* c) {
  if (!c) return;
  *c = ShrinkwrapContact{};
  for (VectorArray* v : {&c->rest, &c->contact_normal, &c->checked, &c->edge_a, &c->edge_b, &c->corner_cache})
    VectorArray_init(v);
  Bvh_init(&c->own_tree);
}

void ShrinkwrapContactCache_init(ShrinkwrapContactCache* cache) {
  if (!cache) return;
  *cache = ShrinkwrapContactCache{};
  for (VectorArray* v : {&cache->contact_normal, &cache->checked, &cache->edge_a, &cache->edge_b, &cache->corner_cache})
    VectorArray_init(v);
}

void ShrinkwrapContactCache_free(ShrinkwrapContactCache* cache) {
  if (!cache) return;
  for (VectorArray* v : {&cache->contact_normal, &cache->checked, &cache->edge_a, &cache->edge_b, &cache->corner_cache})
    VectorArray_free(v);
  PodArray_free(AsPod(&cache->signed_distance));
  PodArray_free(AsPod(&cache->hint));
}

// Arrays that came from a cache have to be handed back before this call, or the cache would lose
// them. The raw pointers are cleared so that a second call does not release them twice.
void ShrinkwrapContact_free(ShrinkwrapContact* c) {
  if (!c) return;
  for (VectorArray* v : {&c->rest, &c->contact_normal, &c->checked, &c->edge_a, &c->edge_b, &c->corner_cache})
    VectorArray_free(v);
  for (FloatArray* f : {&c->signed_distance, &c->component_diagonal, &c->component_result}) PodArray_free(AsPod(f));
  for (int k = 0; k < 11; ++k) PodArray_free(AsPod(Int_arrays(c, k)));
  for (FloatArray* f : {&c->envelope, &c->demand, &c->new_envelope}) PodArray_free(AsPod(f));
  PodArray_free(AsPod(&c->exclusion_offsets));
  PodArray_free(AsPod(&c->exclusion));
  Bvh_free(&c->own_tree);
  Heap_free(c->pinned);
  Heap_free(c->edge_contacts);
  Heap_free(c->geodesic_distance);
  Heap_free(c->geodesic_stamp);
  Heap_free(c->heap);
  c->pinned = nullptr;
  c->edge_contacts = nullptr;
  c->geodesic_distance = nullptr;
  c->geodesic_stamp = nullptr;
  c->heap = nullptr;
}

int32_t ShrinkwrapContact_prepare(ShrinkwrapContact* c) {
  Geometry* g = c->mesh;
  const uint64_t n = Geometry_point_count(g);
  // NaN compares unequal to everything, itself included, so an item that was never checked cannot
  // pass for one that has not moved.
  const Vec3 nan{kNaN, kNaN, kNaN};
  if (!VectorArray_resize_fill(&c->contact_normal, n, Vec3{0, 1, 0}) || !VectorArray_resize_fill(&c->checked, n, nan) ||
      !FloatArray_resize_fill(&c->signed_distance, n, 0.0f) || !IntArray_resize_fill(&c->hint, n, -1) ||
      !VectorArray_copy(&g->positions, &c->rest))
    return 0;
  if (c->triangles.count == 0) {
    const uint64_t faces = Geometry_face_count(g);
    bool large = false;
    for (uint64_t f = 0; f < faces; ++f) large = large || g->face_offsets.data[f + 1] - g->face_offsets.data[f] > 4;
    if (large) {
      PodArray_free(AsPod(&c->triangles));
      c->triangles = MeshOps_triangle_vertex_indices(g, 2, nullptr);
      // At least one face has more than four corners here, so an empty list can only mean that the
      // triangulation failed.
      if (c->triangles.count == 0) return 0;
    }
    const int32_t* cp = g->corner_points.data;
    for (uint64_t f = 0; f < faces; ++f) {
      const int32_t b = g->face_offsets.data[f], k = g->face_offsets.data[f + 1] - b;
      const int32_t* q = cp + b;
      std::vector<int32_t> add;
      if (k == 4) {
        // A band quad has two parallel rungs: one diagonal is enough.
        int32_t r[2][2], found = 0;
        // A point has at most one partner, so two rung edges of a quad cannot share a corner and
        // must be opposite sides.
        for (int e = 0; e < 4 && found < 2; ++e)
          if (Is_rung(c, q[e], q[(e + 1) % 4])) r[found][0] = q[e], r[found++][1] = q[(e + 1) % 4];
        bool band = false;
        if (found == 2) {
          const Vec3 u = Vec3_sub(VectorArray_get(&g->positions, r[0][1]), VectorArray_get(&g->positions, r[0][0]));
          const Vec3 v = Vec3_sub(VectorArray_get(&g->positions, r[1][1]), VectorArray_get(&g->positions, r[1][0]));
          // Compares squared sines: the rungs count as parallel when the sine of their angle is at
          // most 1e-5. Two parallel opposite sides make the quad flat, so both diagonals would
          // describe the same surface. A rung of zero length passes too, as both sides are then 0.
          band = Vec3_length_sq(Vec3_cross(u, v)) <= 1e-10f * Vec3_length_sq(u) * Vec3_length_sq(v);
        }
        add = {q[0], q[1], q[2], q[0], q[2], q[3]};
        // A quad that may be bent gets the other diagonal as well, four triangles in all, so
        // contact sees both ways it can fold.
        if (!band) add.insert(add.end(), {q[0], q[1], q[3], q[1], q[2], q[3]});
      } else if (k == 3 && !large) {
        // Skipped when the general triangulation ran, since that list already holds the
        // three-cornered faces.
        add = {q[0], q[1], q[2]};
      }
      for (int32_t v : add)
        if (!IntArray_push(&c->triangles, v)) return 0;
    }
  }
  const uint64_t tris = c->triangles.count / 3;
  std::vector<uint64_t> keys;
  keys.reserve(3 * tris);
  for (uint64_t t = 0; t < tris; ++t)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = uint32_t(c->triangles.data[3 * t + k]), b = uint32_t(c->triangles.data[3 * t + (k + 1) % 3]);
      // The lower point goes in the high half, so an edge gets the same key from either direction:
      // 7-3 and 3-7 both become 3 << 32 | 7. Sorting the keys orders edges by lower point, then by
      // higher, and puts duplicates side by side for unique.
      keys.push_back(uint64_t(std::min(a, b)) << 32 | std::max(a, b));
    }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (!IntArray_resize_zero(&c->edges, 2 * keys.size())) return 0;
  for (size_t e = 0; e < keys.size(); ++e) {
    c->edges.data[2 * e] = int32_t(keys[e] >> 32);
    c->edges.data[2 * e + 1] = int32_t(keys[e] & 0xFFFFFFFFu);
  }
  if (!VectorArray_resize_fill(&c->edge_a, keys.size(), nan) || !VectorArray_resize_fill(&c->edge_b, keys.size(), nan) ||
      !VectorArray_resize_fill(&c->corner_cache, 3 * tris, nan))
    return 0;
  return 1;
}

int32_t Shrinkwrap_components(ShrinkwrapContact* c) {
  const EdgeTopology* t = c->topology;
  const uint64_t n = Geometry_point_count(c->mesh);
  // The search below reads offsets p and p + 1 for each point, so a topology without neighbour
  // lists of matching size is refused.
  if (!t || t->point_neighbor_offsets.count != n + 1) return 0;
  if (!IntArray_resize_fill(&c->component, n, -1) || !IntArray_resize_zero(&c->component_points, n)) return 0;
  PodArray_clear(AsPod(&c->component_point_offsets));
  if (!IntArray_push(&c->component_point_offsets, 0)) return 0;
  int32_t count = 0;
  uint64_t head = 0, tail = 0;
  for (uint64_t s = 0; s < n; ++s) {
    if (c->component.data[s] >= 0) continue;
    c->component.data[s] = count;
    // component_points is both the search queue and the result. A point is labelled when it is
    // queued, so it enters once, tail never passes n, and each component ends up as one contiguous
    // run. With 0-1 linked and 2 alone, the offsets become 0, 2, 3.
    c->component_points.data[tail++] = int32_t(s);
    while (head < tail) {
      const int32_t p = c->component_points.data[head++];
      for (int32_t k = t->point_neighbor_offsets.data[p]; k < t->point_neighbor_offsets.data[p + 1]; ++k) {
        const int32_t q = t->point_neighbors.data[k];
        if (c->component.data[q] >= 0) continue;
        c->component.data[q] = count;
        c->component_points.data[tail++] = q;
      }
    }
    ++count;
    if (!IntArray_push(&c->component_point_offsets, int32_t(tail))) return 0;
  }
  if (!FloatArray_zeros(&c->component_diagonal, count) || !FloatArray_zeros(&c->component_result, count)) return 0;
  for (int32_t k = 0; k < count; ++k) {
    Bounds b = Bounds_empty();
    for (int32_t i = c->component_point_offsets.data[k]; i < c->component_point_offsets.data[k + 1]; ++i)
      b = Bounds_include_point(b, VectorArray_get(&c->rest, c->component_points.data[i]));
    const float box[6] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    c->component_diagonal.data[k] = Bounds_diagonal(box);
  }
  // Edges by the component of their first point, triangles of their first corner.
  auto group = [&](const IntArray& items, int stride, IntArray* grouped, IntArray* offsets) {
    // A counting sort: count per component one slot ahead, sum the counts into start offsets, then
    // place each item through a copy of the starts. Items of components 0, 1, 0 give offsets 0, 2,
    // 3 and the grouped list 0, 2, 1, so items keep their order within a component.
    const uint64_t m = items.count / stride;
    if (!IntArray_resize_zero(offsets, count + 1) || !IntArray_resize_zero(grouped, m)) return false;
    for (uint64_t i = 0; i < m; ++i) ++offsets->data[c->component.data[items.data[stride * i]] + 1];
    for (int32_t k = 0; k < count; ++k) offsets->data[k + 1] += offsets->data[k];
    std::vector<int32_t> fill(offsets->data, offsets->data + count);
    for (uint64_t i = 0; i < m; ++i) grouped->data[fill[c->component.data[items.data[stride * i]]]++] = int32_t(i);
    return true;
  };
  if (!group(c->edges, 2, &c->component_edges, &c->component_edge_offsets) ||
      !group(c->triangles, 3, &c->component_triangles, &c->component_triangle_offsets))
    return 0;
  return 1;
}

}  // namespace brim
