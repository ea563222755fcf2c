// Refitting reuses a tree for moved geometry: the nodes stay, only boxes
// change. Primitive boxes first, then nodes from the last to the root
// (children always follow their parent), then the 8-lane layer in place.
#include <algorithm>
#include <cstring>

#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

// The layer has two halves, packed triangle blocks and wide nodes, and an in-place update needs
// both. If one piece is missing it counts as no layer, and Bvh_refit_triangles frees whatever is
// left of it.
bool PackedLayerComplete(const Bvh* t) {
  return t->tri_blocks && t->packet_count && t->box_packets && t->node_first_packet && t->node_packet_count &&
         t->wide_nodes && t->wide_node_count;
}

// The copies and loops that follow index these arrays up to n without further checks, so every
// length must equal n exactly. A refit cannot add or drop primitives.
bool PrimitiveArraysAt(const Bvh* t, uint64_t n) {
  const FloatArray* prim[] = {&t->prim_min_x, &t->prim_min_y,    &t->prim_min_z,    &t->prim_max_x,   &t->prim_max_y,
                              &t->prim_max_z, &t->prim_centre_x, &t->prim_centre_y, &t->prim_centre_z};
  if (t->order.count != n) return false;
  for (const FloatArray* a : prim) {
    if (a->count != n) return false;
  }
  return true;
}

bool NodeArraysAt(const Bvh* t, uint64_t n) {
  const FloatArray* bounds[] = {&t->node_min_x, &t->node_min_y, &t->node_min_z,
                                &t->node_max_x, &t->node_max_y, &t->node_max_z};
  if (t->node_first.count != n || t->node_second.count != n) return false;
  for (const FloatArray* a : bounds) {
    if (a->count != n) return false;
  }
  return true;
}

// Union of the used lanes of wide node w into lane l of its parent.
void UniteLanes(const BvhWideNode& w, BvhWideNode* parent, uint32_t l) {
  float b[6] = {kBvhEmptyMin, kBvhEmptyMin, kBvhEmptyMin, kBvhEmptyMax, kBvhEmptyMax, kBvhEmptyMax};
  // The clamp keeps a count above 8 inside the lane arrays. A count of 0 leaves the parent lane
  // with the empty box that b starts from.
  for (uint32_t k = 0; k < w.count && k < 8; ++k) {
    b[0] = std::min(b[0], w.min_x[k]);
    b[1] = std::min(b[1], w.min_y[k]);
    b[2] = std::min(b[2], w.min_z[k]);
    b[3] = std::max(b[3], w.max_x[k]);
    b[4] = std::max(b[4], w.max_y[k]);
    b[5] = std::max(b[5], w.max_z[k]);
  }
  parent->min_x[l] = b[0];
  parent->min_y[l] = b[1];
  parent->min_z[l] = b[2];
  parent->max_x[l] = b[3];
  parent->max_y[l] = b[4];
  parent->max_z[l] = b[5];
}

}  // namespace

// Stops with 0 at the first index out of range. Nodes visited by then keep their new boxes while
// lower-numbered ones and root_bounds keep the old, so after a 0 the boxes no longer agree with
// each other.
int32_t Bvh_refit_nodes(Bvh* t) {
  if (!t || t->node_count == 0) return 0;
  const uint32_t nodes = t->node_count;
  const uint64_t slots = t->order.count;
  for (uint32_t i = nodes; i-- > 0;) {
    const uint32_t word = static_cast<uint32_t>(t->node_first.data[i]);
    const uint32_t second = static_cast<uint32_t>(t->node_second.data[i]);
    float b[6] = {kBvhEmptyMin, kBvhEmptyMin, kBvhEmptyMin, kBvhEmptyMax, kBvhEmptyMax, kBvhEmptyMax};
    if (word & kBvhLeafBit) {
      const uint32_t first = word & ~kBvhLeafBit;
      // Subtracting instead of adding keeps the test free of 32-bit wrap-around. With 10 slots,
      // first 8 and second 3 is refused because 3 > 2; first 10 and second 0 passes and yields the
      // empty box.
      if (first > slots || second > slots - first) return 0;
      for (uint32_t s = first; s < first + second; ++s) {
        const uint32_t p = static_cast<uint32_t>(t->order.data[s]);
        // The slot count doubles as the primitive count here. That needs box arrays as long as
        // order, which both refit entry points establish through PrimitiveArraysAt.
        if (p >= slots) return 0;
        b[0] = std::min(b[0], t->prim_min_x.data[p]);
        b[1] = std::min(b[1], t->prim_min_y.data[p]);
        b[2] = std::min(b[2], t->prim_min_z.data[p]);
        b[3] = std::max(b[3], t->prim_max_x.data[p]);
        b[4] = std::max(b[4], t->prim_max_y.data[p]);
        b[5] = std::max(b[5], t->prim_max_z.data[p]);
      }
    } else {
      if (word >= nodes || second >= nodes) return 0;
      // These child boxes were written earlier in this same pass, which holds only while both
      // child indices are greater than i.
      b[0] = std::min(t->node_min_x.data[word], t->node_min_x.data[second]);
      b[1] = std::min(t->node_min_y.data[word], t->node_min_y.data[second]);
      b[2] = std::min(t->node_min_z.data[word], t->node_min_z.data[second]);
      b[3] = std::max(t->node_max_x.data[word], t->node_max_x.data[second]);
      b[4] = std::max(t->node_max_y.data[word], t->node_max_y.data[second]);
      b[5] = std::max(t->node_max_z.data[word], t->node_max_z.data[second]);
    }
    t->node_min_x.data[i] = b[0];
    t->node_min_y.data[i] = b[1];
    t->node_min_z.data[i] = b[2];
    t->node_max_x.data[i] = b[3];
    t->node_max_y.data[i] = b[4];
    t->node_max_z.data[i] = b[5];
  }
  const float root[6] = {t->node_min_x.data[0], t->node_min_y.data[0], t->node_min_z.data[0],
                         t->node_max_x.data[0], t->node_max_y.data[0], t->node_max_z.data[0]};
  std::memcpy(t->root_bounds, root, sizeof root);
  return 1;
}

int32_t Bvh_refit_triangles(Bvh* t, const VectorArray* points, const IntArray* corners, int32_t keep_packets) {
  if (!t || !points || !corners || t->kind != kBvhTriangles) return 0;
  const bool keep = keep_packets && PackedLayerComplete(t);
  // A layer that will not be updated would keep the old positions, so it goes first. This happens
  // before the remaining checks, so a call that returns 0 may already have dropped it.
  if (!keep) {
    Bvh_free_packets(t);
    Bvh_free_wide_nodes(t);
  }
  if (t->node_count == 0) return 0;
  const uint64_t corner_count = corners->count;
  // The upper limit makes the triangle count fit 32 bits: the largest multiple of 3 it admits is
  // 0x2FFFFFFFD, which gives 0xFFFFFFFF triangles.
  if (corner_count % 3 != 0 || corner_count > 0x2FFFFFFFFull || corner_count < 3) return 0;
  const uint64_t n = corner_count / 3;
  if (!PrimitiveArraysAt(t, n) || !NodeArraysAt(t, t->node_count)) return 0;

  // The tree borrows both arrays, so they must outlive its use of them. They are set before the
  // box computation, which receives only the tree and a count, and after the checks, so a refused
  // call leaves the old sources in place.
  t->points = points;
  t->triangle_indices = corners;
  Bvh_compute_triangle_boxes(t, static_cast<uint32_t>(n), nullptr);
  if (!Bvh_refit_nodes(t)) return 0;
  if (!keep) return 1;

  BvhPackContext pack{t, points->x.data, points->y.data, points->z.data, corners->data};
  Bvh_pack_leaf_blocks(&pack, 0, t->node_count);
  // Bvh_build_wide_nodes numbers a wide child after its parent, so counting down finishes a
  // child's lanes before the parent unites them.
  for (uint32_t w = t->wide_node_count; w-- > 0;) {
    BvhWideNode& node = t->wide_nodes[w];
    for (uint32_t l = 0; l < node.count && l < 8; ++l) {
      const uint32_t child = node.child[l];
      if (child & kBvhLeafBit) {
        // A leaf lane holds the index of a binary node, not of a primitive, so its box comes
        // straight from the node arrays that Bvh_refit_nodes has just renewed.
        const uint32_t b = child & ~kBvhLeafBit;
        if (b >= t->node_count) continue;
        node.min_x[l] = t->node_min_x.data[b];
        node.min_y[l] = t->node_min_y.data[b];
        node.min_z[l] = t->node_min_z.data[b];
        node.max_x[l] = t->node_max_x.data[b];
        node.max_y[l] = t->node_max_y.data[b];
        node.max_z[l] = t->node_max_z.data[b];
      } else if (child < t->wide_node_count) {
        // An inner lane stores only a wide index and no link to its binary node, so its box is
        // rebuilt from the child's own lanes.
        UniteLanes(t->wide_nodes[child], &node, l);
      }
    }
  }
  return 1;
}

int32_t Bvh_refit(Bvh* tree, const VectorArray* points, const IntArray* indices) {
  return Bvh_refit_triangles(tree, points, indices, 1);
}

int32_t Bvh_refit_boxes(Bvh* t, const float* min_x, const float* min_y, const float* min_z, const float* max_x,
                        const float* max_y, const float* max_z, uint32_t count) {
  if (!t || !min_x || !min_y || !min_z || !max_x || !max_y || !max_z) return 0;
  // A tree with wide nodes is refused because this path renews only the binary boxes.
  if (t->kind != kBvhBoxes || count == 0 || t->node_count == 0 || t->wide_node_count != 0) return 0;
  if (!PrimitiveArraysAt(t, count)) return 0;
  // Entry i belongs to primitive i in the tree's numbering, not to leaf slot i. The inputs must
  // not overlap the tree's own arrays, since memcpy does not allow that.
  std::memcpy(t->prim_min_x.data, min_x, sizeof(float) * count);
  std::memcpy(t->prim_min_y.data, min_y, sizeof(float) * count);
  std::memcpy(t->prim_min_z.data, min_z, sizeof(float) * count);
  std::memcpy(t->prim_max_x.data, max_x, sizeof(float) * count);
  std::memcpy(t->prim_max_y.data, max_y, sizeof(float) * count);
  std::memcpy(t->prim_max_z.data, max_z, sizeof(float) * count);
  for (uint32_t i = 0; i < count; ++i) {
    t->prim_centre_x.data[i] = (min_x[i] + max_x[i]) * 0.5f;
    t->prim_centre_y.data[i] = (min_y[i] + max_y[i]) * 0.5f;
    t->prim_centre_z.data[i] = (min_z[i] + max_z[i]) * 0.5f;
  }
  return Bvh_refit_nodes(t);
}

}  // namespace brim
