// Distances of one allocated brick: one seeded closest-triangle query per
// node, capped at the band, signed by the node's vote.
#include <cmath>
#include <utility>

#include "remesh/sdf/sdf_internal.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

float SdfBrick_triangle_distance2(const SdfAccel* accel, int32_t triangle, const float point[3]) {
  const int32_t* c = accel->corners.data + 3 * static_cast<uint64_t>(triangle);
  int32_t k[3] = {c[0], c[1], c[2]};
  if (k[0] > k[1]) std::swap(k[0], k[1]);
  if (k[1] > k[2]) std::swap(k[1], k[2]);
  if (k[0] > k[1]) std::swap(k[0], k[1]);
  float corner[3][3];
  for (int i = 0; i < 3; ++i) {
    const Vec3 v = VectorArray_get(&accel->points, static_cast<uint64_t>(k[i]));
    corner[i][0] = v.x, corner[i][1] = v.y, corner[i][2] = v.z;
  }
  float at[3], weights[3], d2 = 0.0f;
  Bvh_triangle_closest_region(point, corner[0], corner[1], corner[2], at, weights, &d2);
  return d2;
}

std::atomic<uint32_t>* SdfBrick_counters() {
  static std::atomic<uint32_t> counters[4];
  return counters;
}

void SdfBrick_evaluate(const SdfBrickContext* c, uint64_t position) {
  SdfField* f = c->field;
  const uint32_t brick = static_cast<uint32_t>(c->bricks->data[position]);
  const uint32_t bx = brick % f->bricks_x;
  const uint32_t by = (brick / f->bricks_x) % f->bricks_y;
  const uint32_t bz = brick / f->bricks_x / f->bricks_y;
  float* out = f->samples.data + uint64_t{kSdfBrickNodes} * static_cast<uint32_t>(f->brick_slot.data[brick]);
  const float bg = c->background;
  uint32_t hint = 0xFFFFFFFFu;
  uint32_t queries = 0, misses = 0, winding = 0;
  for (uint32_t z = 0; z < 8; ++z)
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 8; ++x) {
        const uint64_t gx = 8 * bx + x, gy = 8 * by + y, gz = 8 * bz + z;
        const float p[3] = {f->origin_x + static_cast<float>(gx) * f->voxel_size,
                            f->origin_y + static_cast<float>(gy) * f->voxel_size,
                            f->origin_z + static_cast<float>(gz) * f->voxel_size};
        const ClosestHit hit = Bvh_closest_point_hint(&c->accel->bvh, p, bg, hint);
        ++queries;
        float d = bg;
        if (hit.found) {
          const float d2 = SdfBrick_triangle_distance2(c->accel, hit.primitive, p);
          const float e = std::sqrt(d2 > 0.0f ? d2 : 0.0f);
          d = e < bg ? e : bg;
          hint = static_cast<uint32_t>(hit.primitive);
        } else {
          ++misses;
        }
        const uint8_t vote = c->votes[gx + c->nx * (gy + c->ny * gz)];
        out[64 * z + 8 * y + x] = SdfVote_inside(c->accel, vote, p, &winding) ? -d : d;
      }
  if (c->profile) {
    std::atomic<uint32_t>* k = SdfBrick_counters();
    k[0].fetch_add(queries, std::memory_order_relaxed);
    k[1].fetch_add(misses, std::memory_order_relaxed);
    k[2].fetch_add(winding, std::memory_order_relaxed);
  }
}

}  // namespace brim
