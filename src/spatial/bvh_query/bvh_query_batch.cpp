// Nearest points for an array of queries on the pool. The result is sized
// up front, so tasks write disjoint entries and need no locking.
#include <cstring>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// Each query is answered as Bvh_closest_point_hint answers it without a
// seed: a triangle tree takes its fast kernel (8-wide when packed), so a
// batch and single queries agree bit for bit, ties included.
void Bvh_closest_points_task(const Bvh* tree, const VectorArray* points, float max_distance, ClosestHits* out,
                             uint64_t lo, uint64_t hi) {
  const bool triangles = tree->kind == kBvhTriangles;
  for (uint64_t i = lo; i < hi; ++i) {
    const float q[3] = {points->x.data[i], points->y.data[i], points->z.data[i]};
    ClosestHit h;
    if (triangles) {
      Bvh_closest_point_triangles(&h, tree, q, max_distance, 0xFFFFFFFFu, nullptr);
    } else {
      Bvh_closest_point_generic(&h, tree, q, max_distance, 0xFFFFFFFFu);
    }
    out->found.data[i] = h.found ? 1 : 0;
    out->primitive.data[i] = h.primitive;
    out->distance2.data[i] = h.distance2;
    VectorArray_set(&out->point, i, Vec3{h.point[0], h.point[1], h.point[2]});
    VectorArray_set(&out->direction, i, Vec3{h.direction[0], h.direction[1], h.direction[2]});
    out->weight_a.data[i] = h.weights[0];
    out->weight_b.data[i] = h.weights[1];
    out->weight_c.data[i] = h.weights[2];
  }
}

// Sizes every array for n queries; 0 when one cannot be sized. No preset:
// the loop writes every field of every entry, found or not.
int SizeHits(ClosestHits* h, uint64_t n) {
  return PodArray_resize(AsPod(&h->found), n) && PodArray_resize(AsPod(&h->primitive), n) &&
         PodArray_resize(AsPod(&h->distance2), n) && VectorArray_resize(&h->point, n) &&
         VectorArray_resize(&h->direction, n) && PodArray_resize(AsPod(&h->weight_a), n) &&
         PodArray_resize(AsPod(&h->weight_b), n) && PodArray_resize(AsPod(&h->weight_c), n);
}

void Empty(ClosestHits* h) {
  h->count = 0;
  for (IntArray* a : {&h->found, &h->primitive}) a->count = 0;
  for (FloatArray* a : {&h->distance2, &h->weight_a, &h->weight_b, &h->weight_c}) a->count = 0;
  VectorArray_clear(&h->point);
  VectorArray_clear(&h->direction);
}

}  // namespace

void Bvh_closest_points_into(const Bvh* tree, ClosestHits* out, const VectorArray* points, float max_distance) {
  if (!tree || !out || !points) return;
  const uint64_t n = VectorArray_length(points);
  if (n == 0 || !SizeHits(out, n)) {
    Empty(out);
    return;
  }
  out->count = n;
  Parallel_for(0, n, 64, [&](uint32_t, uint64_t lo, uint64_t hi) {
    Bvh_closest_points_task(tree, points, max_distance, out, lo, hi);
  });
}

ClosestHits Bvh_closest_points(const Bvh* tree, const VectorArray* points, float max_distance) {
  ClosestHits h;
  std::memset(&h, 0, sizeof h);
  Bvh_closest_points_into(tree, &h, points, max_distance);
  return h;
}

void ClosestHits_free(ClosestHits* h) {
  if (!h) return;
  PodArray_free(AsPod(&h->found));
  PodArray_free(AsPod(&h->primitive));
  PodArray_free(AsPod(&h->distance2));
  VectorArray_free(&h->point);
  VectorArray_free(&h->direction);
  PodArray_free(AsPod(&h->weight_a));
  PodArray_free(AsPod(&h->weight_b));
  PodArray_free(AsPod(&h->weight_c));
  h->count = 0;
}

}  // namespace brim
