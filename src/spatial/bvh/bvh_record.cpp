// The tree record itself: creation, release, moves, option defaults,
// renumbering and the read-only accessors.
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "spatial/bvh/bvh_internal.h"

namespace brim {
namespace {

// Fields 5 to 27 of the record: every array a build fills.
template <typename Fn>
void ForEachBuildArray(Bvh* t, Fn fn) {
  // Freeing, clearing, shrinking and byte counting all go through this walk, so an array added to
  // the record but not here would leak in Bvh_free. The callers handle owned_indices and
  // primitive_remap themselves.
  fn(AsPod(&t->segment_start));
  fn(AsPod(&t->segment_end));
  fn(AsPod(&t->segment_curve));
  fn(AsPod(&t->segment_radius));
  fn(AsPod(&t->order));
  FloatArray* prim[] = {&t->prim_min_x, &t->prim_min_y,    &t->prim_min_z,    &t->prim_max_x,   &t->prim_max_y,
                        &t->prim_max_z, &t->prim_centre_x, &t->prim_centre_y, &t->prim_centre_z};
  for (FloatArray* a : prim) fn(AsPod(a));
  FloatArray* node[] = {&t->node_min_x, &t->node_min_y, &t->node_min_z, &t->node_max_x, &t->node_max_y, &t->node_max_z};
  for (FloatArray* a : node) fn(AsPod(a));
  fn(AsPod(&t->node_first));
  fn(AsPod(&t->node_second));
  fn(AsPod(&t->node_size));
}

}  // namespace

// Overwrites without releasing anything, so it suits raw memory or a record whose arrays are
// already freed or moved away.
void Bvh_init(Bvh* tree) {
  if (!tree) return;
  std::memset(tree, 0, sizeof *tree);
}

// tri_blocks comes from Os_aligned_alloc and must go back through its own release call; the other
// three are heap blocks. The pointers and the count are reset together, so byte counting and a
// later release see no stale packets.
void Bvh_free_packets(Bvh* tree) {
  Os_aligned_free(tree->tri_blocks);
  Heap_free(tree->box_packets);
  Heap_free(tree->node_first_packet);
  Heap_free(tree->node_packet_count);
  tree->tri_blocks = nullptr;
  tree->box_packets = nullptr;
  tree->node_first_packet = nullptr;
  tree->node_packet_count = nullptr;
  tree->packet_count = 0;
}

void Bvh_free_wide_nodes(Bvh* tree) {
  Heap_free(tree->wide_nodes);
  tree->wide_nodes = nullptr;
  tree->wide_node_count = 0;
  tree->wide_node_capacity = 0;
}

// Leaves points, triangle_indices and curves alone, because the tree only borrows them. The record
// ends up zeroed and can be built into again.
void Bvh_free(Bvh* tree) {
  if (!tree) return;
  PodArray_free(AsPod(&tree->owned_indices));
  ForEachBuildArray(tree, [](PodArray* a) { PodArray_free(a); });
  Bvh_free_packets(tree);
  Bvh_free_wide_nodes(tree);
  PodArray_free(AsPod(&tree->primitive_remap));
  Bvh_init(tree);
}

// Ownership passes by copying the bytes and then zeroing src without freeing, so each array keeps
// a single owner. Moving a tree onto itself returns early, since freeing dst first would destroy
// the data.
void Bvh_move(Bvh* dst, Bvh* src) {
  if (!dst || !src || dst == src) return;
  Bvh_free(dst);
  std::memcpy(static_cast<void*>(dst), src, sizeof(Bvh));
  Bvh_init(src);
  // Needed when a source pointer refers into the record itself, for instance triangle_indices
  // aimed at src's owned_indices. src serves only as an address here, so having cleared it does no
  // harm.
  Bvh_rebind_sources(dst, src, dst, sizeof(Bvh));
}

// Shifts source pointers that fall inside a block of size bytes that has moved, keeping their
// offset: a field at old_base + 24 becomes new_base + 24. Pointers outside the block, including
// one at its very end, stay as they are.
void Bvh_rebind_sources(Bvh* tree, const void* old_base, const void* new_base, size_t size) {
  if (!tree) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(old_base);
  const uintptr_t to = reinterpret_cast<uintptr_t>(new_base);
  auto rebase = [&](auto*& field) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(field);
    // The lower bound is tested first, as at - from would wrap around for an address below the
    // block.
    if (field && at >= from && at - from < size) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(to + (at - from));
    }
  };
  rebase(tree->points);
  rebase(tree->triangle_indices);
  rebase(tree->curves);
}

void Bvh_shrink_to_fit(Bvh* tree) {
  if (!tree) return;
  auto shrink = [](PodArray* a) { PodArray_shrink_to_fit(a); };
  shrink(AsPod(&tree->owned_indices));
  ForEachBuildArray(tree, shrink);
  shrink(AsPod(&tree->primitive_remap));
  // Reallocates only when less than half is in use: 40 nodes of 100 are shrunk, 50 of 100 are
  // left.
  if (tree->wide_nodes && tree->wide_node_count > 0 && tree->wide_node_count < tree->wide_node_capacity / 2) {
    void* data = Heap_realloc(tree->wide_nodes, uint64_t{tree->wide_node_count} * sizeof(BvhWideNode));
    // A failed reallocation leaves the old block valid, so the tree simply keeps it.
    if (data) {
      tree->wide_nodes = static_cast<BvhWideNode*>(data);
      tree->wide_node_capacity = tree->wide_node_count;
    }
  }
}

// Counts array capacity rather than filled length, since that is what is held. Borrowed sources
// and the record itself are not included.
uint64_t Bvh_retained_bytes(const Bvh* tree) {
  if (!tree) return 0;
  uint64_t elements = 0;
  Bvh* t = const_cast<Bvh*>(tree);  // the walk only reads
  auto add = [&](PodArray* a) { elements += a->capacity; };
  add(AsPod(&t->owned_indices));
  ForEachBuildArray(t, add);
  add(AsPod(&t->primitive_remap));
  // Holds only while every array in the walk has 4-byte elements; one with wider elements would
  // need its own term.
  uint64_t bytes = 4 * elements;
  bytes += uint64_t{tree->packet_count} * (sizeof(BvhTriangleBlock) + sizeof(BvhBoxPacket));
  if (tree->node_first_packet) bytes += uint64_t{tree->node_count} * sizeof(uint32_t);
  if (tree->node_packet_count) bytes += uint64_t{tree->node_count} * sizeof(uint32_t);
  if (tree->wide_nodes) bytes += uint64_t{tree->wide_node_capacity} * sizeof(BvhWideNode);
  return bytes;
}

// Unlike Bvh_free, this calls PodArray_clear on the arrays instead of freeing them, while packets
// and wide nodes are released. The source pointers are dropped, not freed.
void Bvh_clear(Bvh* tree) {
  if (!tree) return;
  tree->kind = kBvhEmpty;
  tree->points = nullptr;
  tree->triangle_indices = nullptr;
  tree->curves = nullptr;
  PodArray_clear(AsPod(&tree->owned_indices));
  ForEachBuildArray(tree, [](PodArray* a) { PodArray_clear(a); });
  PodArray_clear(AsPod(&tree->primitive_remap));
  Bvh_free_packets(tree);
  Bvh_free_wide_nodes(tree);
  tree->node_count = 0;
  tree->leaf_count = 0;
  tree->max_depth = 0;
  tree->mean_leaf_size = 0.0f;
  for (float& b : tree->root_bounds) b = 0.0f;
  tree->builder_used = 0;
}

// The values are matched to fields by position, so reordering BvhBuildOptions would change these
// defaults and the presets below.
void BvhBuildOptions_init(BvhBuildOptions* options) {
  if (!options) return;
  *options = {48, 12, 0.125f, 1.0f, 2, 32768};
}

// An unknown preset is not an error, but it does not give the BvhBuildOptions_init values either:
// its first value is 32, not 48.
void BvhBuildOptions_preset(BvhBuildOptions* options, int32_t preset) {
  if (!options) return;
  switch (preset) {
    case 0:
      *options = {16, 8, 1.0f, 1.0f, 2, 32768};
      break;
    case 1:
      *options = {16, 16, 1.0f, 1.2f, 2, 32768};
      break;
    case 2:
      *options = {12, 12, 1.0f, 1.0f, 2, 32768};
      break;
    case 3:
      *options = {24, 12, 0.5f, 1.0f, 2, 32768};
      break;
    default:
      *options = {32, 8, 0.25f, 1.0f, 2, 32768};
      break;
  }
}

// Null options mean the defaults. Zero or out-of-range counts are replaced rather than refused,
// while the two costs pass through unchecked.
BvhOptionsInEffect BvhBuildOptions_normalise(const BvhBuildOptions* options) {
  BvhBuildOptions o;
  BvhBuildOptions_init(&o);
  if (options) o = *options;
  BvhOptionsInEffect e;
  e.leaf_size = o.leaf_size ? o.leaf_size : 1;
  // Keeps the bin count within 4 to 16, so 0 becomes 4 and 40 becomes 16.
  e.bin_count = o.bin_count < 4 ? 4 : (o.bin_count > 16 ? 16 : o.bin_count);
  e.weight_a = o.traversal_cost;
  e.weight_b = o.primitive_cost;
  // An unknown builder falls back to 0, although the default options ask for 2.
  e.builder = o.builder > 2 ? 0 : o.builder;
  const uint64_t grain = o.task_grain ? o.task_grain : 32768;
  // The grain is at least two full leaves: a leaf size of 20000 raises 32768 to 40000. Doubling in
  // 64 bits avoids wrap-around, and the result is then capped to fit 32 bits.
  const uint64_t twice_leaf = 2ull * e.leaf_size;
  const uint64_t in_effect = grain > twice_leaf ? grain : twice_leaf;
  e.grain = in_effect > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(in_effect);
  return e;
}

// ------------------------------------------------------------ numbering

void Bvh_set_primitive_remap(Bvh* tree, IntArray* remap) {
  // A null remap leaves the current one in place. Any other is consumed on every path, whether
  // stored or freed, so the caller must not free it afterwards.
  if (!remap) return;
  if (!tree) {
    PodArray_free(AsPod(remap));
    return;
  }
  PodArray_free(AsPod(&tree->primitive_remap));
  // A remap must have one entry per ordered primitive. On a mismatch the old one is already gone,
  // so Bvh_original_index returns indices unchanged.
  if (remap->count == tree->order.count) {
    tree->primitive_remap = *remap;
    *remap = IntArray{};
  } else {
    PodArray_free(AsPod(remap));
  }
}

// 0xFFFFFFFF stands for no primitive and passes straight through. Without a remap, or beyond its
// end, the index is its own original.
uint32_t Bvh_original_index(const Bvh* tree, uint32_t primitive) {
  if (!tree || primitive == 0xFFFFFFFFu) return 0xFFFFFFFFu;
  if (tree->primitive_remap.data && primitive < tree->primitive_remap.count) {
    return static_cast<uint32_t>(tree->primitive_remap.data[primitive]);
  }
  return primitive;
}

uint32_t Bvh_primitive_at(const Bvh* tree, uint32_t position) {
  if (!tree || position >= tree->order.count) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(tree->order.data[position]);
}

// ------------------------------------------------------------ inspection

int32_t Bvh_is_empty(const Bvh* tree) { return !tree || tree->node_count == 0; }

int32_t Bvh_is_triangles(const Bvh* tree) { return tree && tree->kind == kBvhTriangles; }

// A null tree gives the empty bounds, but a cleared one gives whatever its zeroed root_bounds
// convert to.
Bounds Bvh_bounds(const Bvh* tree) { return tree ? Bounds_from_floats(tree->root_bounds) : Bounds_empty(); }

uint32_t Bvh_node_count(const Bvh* tree) { return tree ? tree->node_count : 0; }

// Testing the sign relies on kBvhLeafBit being the top bit of the stored word.
int32_t Bvh_node_is_leaf(const Bvh* tree, uint32_t node) {
  return tree && node < tree->node_count && tree->node_first.data[node] < 0;
}

// Does not check that the node is a leaf; for an inner node the two values are child indices. A
// bad node leaves the outputs untouched, so callers should set them beforehand.
void Bvh_node_leaf_range(const Bvh* tree, uint32_t node, uint32_t* first, uint32_t* count) {
  if (!tree || node >= tree->node_count) return;
  if (first) *first = static_cast<uint32_t>(tree->node_first.data[node]) & ~kBvhLeafBit;
  if (count) *count = static_cast<uint32_t>(tree->node_second.data[node]);
}

void Bvh_node_bounds(const Bvh* tree, uint32_t node, float* min_x, float* min_y, float* min_z, float* max_x,
                     float* max_y, float* max_z) {
  // All six outputs are required: if one is null, none is written.
  if (!tree || node >= tree->node_count || !min_x || !min_y || !min_z || !max_x || !max_y || !max_z) return;
  *min_x = tree->node_min_x.data[node];
  *min_y = tree->node_min_y.data[node];
  *min_z = tree->node_min_z.data[node];
  *max_x = tree->node_max_x.data[node];
  *max_y = tree->node_max_y.data[node];
  *max_z = tree->node_max_z.data[node];
}

// Meaningful for inner nodes only. On a leaf the first value still carries the leaf bit and the
// second is a primitive count, so ask Bvh_node_is_leaf before using them.
void Bvh_node_children(const Bvh* tree, uint32_t node, uint32_t* first, uint32_t* second) {
  if (!tree || node >= tree->node_count || !first || !second) return;
  *first = static_cast<uint32_t>(tree->node_first.data[node]);
  *second = static_cast<uint32_t>(tree->node_second.data[node]);
}

}  // namespace brim
