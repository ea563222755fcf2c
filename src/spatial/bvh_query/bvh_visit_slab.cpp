// Candidates for cutting a mesh with a plane: the blocks of every leaf whose
// box reaches within h of the plane. The box test may over-report; the
// callback decides per triangle.
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// Signed plane distance ranges over the box from its corner least and its
// corner most along n; the box meets the slab when that range does.
bool BoxMeetsSlab(const float p[3], const float n[3], float h, float x0, float y0, float z0, float x1, float y1,
                  float z1) {
  const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  float most = 0.0f, least = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float a = (lo[k] - p[k]) * n[k];
    const float b = (hi[k] - p[k]) * n[k];
    most += a > b ? a : b;
    least += a < b ? a : b;
  }
  return most >= -h && least <= h;
}

}  // namespace

void Bvh_ray_visit_packets(const Bvh* t, const float p[3], const float n[3], float h, BvhBlockFn callback, void* user) {
  if (!t || !p || !n || !callback || t->node_count == 0 || t->kind != kBvhTriangles) return;
  const bool packed = t->wide_node_count > 0 && t->wide_nodes && t->tri_blocks && t->box_packets &&
                      t->node_first_packet && t->node_packet_count && t->packet_count > 0;
  if (!packed) {
    const float lo[3] = {t->root_bounds[0], t->root_bounds[1], t->root_bounds[2]};
    const float hi[3] = {t->root_bounds[3], t->root_bounds[4], t->root_bounds[5]};
    Bvh_query_box_triangles(t, lo, hi, callback, user);
    return;
  }
  BvhWordStack stack;
  stack.push(0);
  uint32_t word;
  while (stack.pop(&word)) {
    if (word & kBvhLeafBit) {
      const uint32_t leaf = word & ~kBvhLeafBit;
      if (leaf >= t->node_count) continue;
      const uint32_t count = static_cast<uint32_t>(t->node_second.data[leaf]);
      uint32_t fb, nb;
      if (!Bvh_leaf_blocks(t, leaf, &fb, &nb)) continue;
      for (uint32_t j = 0; j < nb; ++j) {
        const uint64_t before = 8ull * j;
        if (count <= before) break;
        const uint32_t mask = count - before >= 8 ? 0xFFu : (1u << (count - before)) - 1u;
        if (!callback(&t->tri_blocks[fb + j], mask, user)) return;
      }
      continue;
    }
    if (word >= t->wide_node_count) continue;
    const BvhWideNode& w = t->wide_nodes[word];
    const uint32_t k = w.count < 8 ? w.count : 8;
    for (uint32_t l = 0; l < k; ++l) {
      if (BoxMeetsSlab(p, n, h, w.min_x[l], w.min_y[l], w.min_z[l], w.max_x[l], w.max_y[l], w.max_z[l])) {
        stack.push(w.child[l]);
      }
    }
  }
}

}  // namespace brim
