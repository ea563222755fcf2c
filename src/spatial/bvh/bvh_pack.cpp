// The 8-lane layer of a triangle tree: each leaf's triangles copied into
// blocks of eight, as a corner and two edges, with their boxes beside them,
// so that the query kernels read one block instead of chasing indices.
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {

// Turns the leaves of a finished triangle tree into blocks of eight lanes, with tri_blocks and
// box_packets filled under the same index. Bvh_pack_triangles first walks the nodes in order and
// gives each leaf a run of blocks, then hands node ranges to parallel tasks that call
// Bvh_pack_leaf_blocks. Since the runs do not overlap, tasks write without locks, but the starts
// and counts must be complete before the first task runs. The tree owns the results, and
// Bvh_free_packets releases them.
void Bvh_pack_leaf_blocks(const BvhPackContext* ctx, uint32_t first_node, uint32_t end_node) {
  Bvh* t = ctx->tree;
  for (uint32_t node = first_node; node < end_node; ++node) {
    const uint32_t word = static_cast<uint32_t>(t->node_first.data[node]);
    if (!(word & kBvhLeafBit)) continue;
    const uint32_t first = word & ~kBvhLeafBit;
    const uint32_t count = static_cast<uint32_t>(t->node_second.data[node]);
    const uint32_t blocks = t->node_packet_count[node];
    for (uint32_t j = 0; j < blocks; ++j) {
      BvhTriangleBlock& blk = t->tri_blocks[t->node_first_packet[node] + j];
      BvhBoxPacket& box = t->box_packets[t->node_first_packet[node] + j];
      // A leaf of 11 triangles has two blocks: j = 0 sees rest 11 and fills 8 lanes, j = 1 sees
      // rest 3 and fills 3.
      const uint32_t rest = count - 8 * j;
      const uint32_t used = rest < 8 ? rest : 8;
      std::memset(&blk, 0, sizeof blk);
      // Unused lanes get the empty box, while their triangle fields stay zero from the memset. Id
      // 0 is also a real triangle number, so the id alone cannot tell an unused lane.
      for (uint32_t l = used; l < 8; ++l) {
        box.min_x[l] = box.min_y[l] = box.min_z[l] = kBvhEmptyMin;
        box.max_x[l] = box.max_y[l] = box.max_z[l] = kBvhEmptyMax;
      }
      for (uint32_t l = 0; l < used; ++l) {
        const uint32_t tri = static_cast<uint32_t>(t->order.data[first + 8 * j + l]);
        // Widened before the multiply, because three times a triangle number above 1431655765 no
        // longer fits 32 bits.
        const uint64_t c = 3ull * tri;
        const uint32_t i0 = static_cast<uint32_t>(ctx->corners[c]);
        const uint32_t i1 = static_cast<uint32_t>(ctx->corners[c + 1]);
        const uint32_t i2 = static_cast<uint32_t>(ctx->corners[c + 2]);
        const float ax = ctx->x[i0], ay = ctx->y[i0], az = ctx->z[i0];
        blk.ax[l] = ax;
        blk.ay[l] = ay;
        blk.az[l] = az;
        blk.abx[l] = ctx->x[i1] - ax;
        blk.aby[l] = ctx->y[i1] - ay;
        blk.abz[l] = ctx->z[i1] - az;
        blk.acx[l] = ctx->x[i2] - ax;
        blk.acy[l] = ctx->y[i2] - ay;
        blk.acz[l] = ctx->z[i2] - az;
        blk.id[l] = tri;
        box.min_x[l] = t->prim_min_x.data[tri];
        box.min_y[l] = t->prim_min_y.data[tri];
        box.min_z[l] = t->prim_min_z.data[tri];
        box.max_x[l] = t->prim_max_x.data[tri];
        box.max_y[l] = t->prim_max_y.data[tri];
        box.max_z[l] = t->prim_max_z.data[tri];
      }
    }
  }
}

int32_t Bvh_pack_triangles(Bvh* t) {
  if (!t || t->kind != kBvhTriangles || !t->points || !t->triangle_indices || t->node_count == 0) return 0;
  // Earlier packets go first, so packing again does not leak them; if a later step fails, they are
  // not brought back.
  Bvh_free_packets(t);
  const uint32_t nodes = t->node_count;
  t->node_first_packet = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * nodes));
  t->node_packet_count = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * nodes));
  if (!t->node_first_packet || !t->node_packet_count) {
    Bvh_free_packets(t);
    return 0;
  }
  // Summed in 64 bits so that a total past the 32-bit range still shows in the test after the
  // loop.
  uint64_t total = 0;
  for (uint32_t i = 0; i < nodes; ++i) {
    const uint32_t word = static_cast<uint32_t>(t->node_first.data[i]);
    // Rounds up, so 9 triangles take (9 + 7) / 8 = 2 blocks. An inner node gets none, since its
    // node_second holds a child index and not a count.
    const uint32_t blocks = (word & kBvhLeafBit) ? (static_cast<uint32_t>(t->node_second.data[i]) + 7) / 8 : 0;
    t->node_first_packet[i] = static_cast<uint32_t>(total);
    t->node_packet_count[i] = blocks;
    total += blocks;
  }
  if (total == 0 || total > 0xFFFFFFFFull) return 0;
  t->tri_blocks = static_cast<BvhTriangleBlock*>(Os_aligned_alloc(32, sizeof(BvhTriangleBlock) * total));
  t->box_packets = static_cast<BvhBoxPacket*>(Heap_alloc(sizeof(BvhBoxPacket) * total));
  if (!t->tri_blocks || !t->box_packets) {
    Os_aligned_free(t->tri_blocks);
    Heap_free(t->box_packets);
    t->tri_blocks = nullptr;
    t->box_packets = nullptr;
    return 0;
  }
  t->packet_count = static_cast<uint32_t>(total);
  BvhPackContext ctx{t, t->points->x.data, t->points->y.data, t->points->z.data, t->triangle_indices->data};
  Parallel_for(0, nodes, 2048, [&ctx](uint32_t, uint64_t lo, uint64_t hi) {
    Bvh_pack_leaf_blocks(&ctx, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  });
  return 1;
}

}  // namespace brim
