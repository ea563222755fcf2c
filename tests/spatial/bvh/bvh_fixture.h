// Degenerate meshes and tree records built in code for the hierarchy tests,
// and the structural checks every built tree must pass; the common shapes
// come from tests/support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/hash/hash.h"
#include "spatial/bvh/bvh.h"
#include "support/array_fixtures.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim::test {

// The hierarchy tests' name for a mesh in array form.
using Mesh = MeshArrays;

// n triangles whose corners all sit at one point.
inline void AllAtOnePoint(Mesh* m, uint32_t n) {
  // Meant for an empty mesh: the triangles below name point 0, which is this one only if no point
  // was added earlier.
  m->add_point(3.0f, -2.0f, 7.0f);
  for (uint32_t t = 0; t < n; ++t) m->add_triangle(0, 0, 0);
}

// n zero-area triangles, three points on the x axis each.
inline void ZeroArea(Mesh* m, uint32_t n) {
  for (uint32_t t = 0; t < n; ++t) {
    const float x = static_cast<float>(t);
    // Triangle t covers x from t to t + 2 with its centre at t + 1, so neighbours overlap while
    // their centres stay distinct and can still be split.
    const uint32_t a = m->add_point(x, 0, 0), b = m->add_point(x + 0.5f, 0, 0), c = m->add_point(x + 2.0f, 0, 0);
    m->add_triangle(a, b, c);
  }
}

// Hands over the six columns as plain pointers, so b must stay alive and unchanged during the
// call. The options pass through as they are, and null selects the defaults.
inline void BuildBoxes(Bvh* t, const Boxes& b, const BvhBuildOptions* o) {
  Bvh_build_boxes(t, b.v[0].data(), b.v[1].data(), b.v[2].data(), b.v[3].data(), b.v[4].data(), b.v[5].data(),
                  b.count(), o);
}

// A tree record freed when the test ends.
struct Tree {
  Bvh t;
  // The record must be initialised before a build or Bvh_free sees it; a test that never builds
  // still runs the destructor.
  Tree() { Bvh_init(&t); }
  // A copy would hold the same arrays as the original, and both destructors would free them.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { Bvh_free(&t); }
  Bvh* get() { return &t; }
  Bvh* operator->() { return &t; }
  const Bvh* operator->() const { return &t; }
};

// Begins from the defaults so that the fields not named here are set too. The four values are
// stored without any check, which lets tests pass a leaf size of 0 or builder 7 and see how the
// build treats them.
inline BvhBuildOptions Options(uint32_t builder, uint32_t leaf = 48, uint32_t grain = 32768, uint32_t bins = 12) {
  BvhBuildOptions o;
  BvhBuildOptions_init(&o);
  o.builder = builder;
  o.leaf_size = leaf;
  o.task_grain = grain;
  o.bin_count = bins;
  return o;
}

// The leaf bit is the sign bit of the stored word, so a leaf reads as negative. A leaf keeps its
// first slot in node_first and its count in node_second; an inner node keeps its two child numbers
// there.
inline bool IsLeaf(const Bvh& t, uint32_t node) { return t.node_first.data[node] < 0; }
// Meaningful for leaves only. A leaf starting at slot 5 stores the leaf bit combined with 5, and
// the mask brings back 5.
inline uint32_t LeafFirst(const Bvh& t, uint32_t node) {
  return static_cast<uint32_t>(t.node_first.data[node]) & ~kBvhLeafBit;
}
inline uint32_t Word(const IntArray& a, uint32_t i) { return static_cast<uint32_t>(a.data[i]); }

// b needs room for six floats, the three minima before the three maxima, so entries k and k + 3
// belong to the same axis.
inline void NodeBox(const Bvh& t, uint32_t i, float* b) {
  b[0] = t.node_min_x.data[i];
  b[1] = t.node_min_y.data[i];
  b[2] = t.node_min_z.data[i];
  b[3] = t.node_max_x.data[i];
  b[4] = t.node_max_y.data[i];
  b[5] = t.node_max_z.data[i];
}

// p is a primitive number, not a slot; a caller that holds a slot has to go through t.order first.
inline void PrimBox(const Bvh& t, uint32_t p, float* b) {
  b[0] = t.prim_min_x.data[p];
  b[1] = t.prim_min_y.data[p];
  b[2] = t.prim_min_z.data[p];
  b[3] = t.prim_max_x.data[p];
  b[4] = t.prim_max_y.data[p];
  b[5] = t.prim_max_z.data[p];
}

// Nodes reachable from the root, parents before children.
inline std::vector<uint32_t> Reachable(const Bvh& t) {
  // Starts at node 0 and keeps no record of visited nodes, so it needs a non-empty tree whose
  // links are in range and free of cycles. TreeIsValid does its own guarded walk before it relies
  // on this one.
  std::vector<uint32_t> out, stack{0};
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    out.push_back(i);
    if (!IsLeaf(t, i)) {
      // The second child is pushed first so that the first child is popped first, which gives a
      // left-first order.
      stack.push_back(Word(t.node_second, i));
      stack.push_back(Word(t.node_first, i));
    }
  }
  return out;
}

// Primitives below every node, sorted (only for the nodes reachable).
inline std::vector<std::vector<uint32_t>> PrimitivesBelow(const Bvh& t) {
  std::vector<std::vector<uint32_t>> below(t.node_count);
  const std::vector<uint32_t> nodes = Reachable(t);
  // Going backwards through a parents-first list means both children are complete when their
  // parent is merged.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    const uint32_t i = *it;
    std::vector<uint32_t>& v = below[i];
    if (IsLeaf(t, i)) {
      const uint32_t f = LeafFirst(t, i), c = Word(t.node_second, i);
      // Slots are positions in t.order, which maps them to primitive numbers. A leaf's numbers can
      // stand in any order there, hence the sort.
      for (uint32_t s = f; s < f + c; ++s) v.push_back(Word(t.order, s));
      std::sort(v.begin(), v.end());
    } else {
      const auto& a = below[Word(t.node_first, i)];
      const auto& b = below[Word(t.node_second, i)];
      v.resize(a.size() + b.size());
      // Merging two sorted lists keeps the result sorted and keeps duplicates, so a primitive
      // found twice still shows in the size.
      std::merge(a.begin(), a.end(), b.begin(), b.end(), v.begin());
    }
  }
  return below;
}

// The structural invariants of a built binary tree over n primitives:
// a tree of distinct nodes with children after parents, every slot in
// exactly one leaf, order a permutation, node boxes exactly the union of the
// boxes below, sizes, leaf limits and statistics as recorded. Unreached
// nodes must be fillers.
inline ::testing::AssertionResult TreeIsValid(const Bvh& t, uint32_t n, uint32_t leaf_size) {
  auto fail = [] { return ::testing::AssertionFailure(); };
  if (t.node_count == 0) return fail() << "no nodes";
  const uint64_t nc = t.node_count;
  const IntArray* ints[] = {&t.node_first, &t.node_second, &t.node_size};
  const FloatArray* floats[] = {&t.node_min_x, &t.node_min_y, &t.node_min_z,
                                &t.node_max_x, &t.node_max_y, &t.node_max_z};
  // Lengths come first because everything below indexes these arrays by node number.
  for (const IntArray* a : ints) {
    if (a->count != nc) return fail() << "node array of " << a->count << " entries, node count " << nc;
  }
  for (const FloatArray* a : floats) {
    if (a->count != nc) return fail() << "node bounds array of " << a->count << " entries, node count " << nc;
  }
  if (t.order.count != n) return fail() << "order holds " << t.order.count << " of " << n;
  // A binary tree with n non-empty leaves has at most 2n - 1 nodes, for example 7 for n = 4
  // against a limit of 8. The floor of 2 covers n = 0 and n = 1.
  if (nc > std::max<uint64_t>(2ull * n, 2)) return fail() << "node count " << nc << " above capacity";

  std::vector<uint8_t> seen(nc, 0), slot_seen(n, 0);
  std::vector<uint32_t> depth(nc, 0);
  std::vector<uint32_t> stack{0};
  uint32_t leaves = 0, deepest = 0;
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    // Catches a node with two parents and also ends the walk if the links form a loop.
    if (seen[i]) return fail() << "node " << i << " reached twice";
    seen[i] = 1;
    deepest = std::max(deepest, depth[i]);
    if (IsLeaf(t, i)) {
      ++leaves;
      const uint32_t f = LeafFirst(t, i), c = Word(t.node_second, i);
      // The sum is taken in 64 bits so that a corrupt first slot or count cannot wrap round and
      // look in range.
      if (static_cast<uint64_t>(f) + c > n) return fail() << "leaf " << i << " range past the end";
      if (c == 0 && n > 0) return fail() << "reachable empty leaf " << i;
      for (uint32_t s = f; s < f + c; ++s) {
        // The old value is tested, so the first visit passes and marks the slot, and a second one
        // fails.
        if (slot_seen[s]++) return fail() << "slot " << s << " in two leaves";
      }
      continue;
    }
    const uint32_t a = Word(t.node_first, i), b = Word(t.node_second, i);
    if (b != a + 1) return fail() << "node " << i << " children " << a << ", " << b << " not adjacent";
    // Children numbered above their parent rule out cycles, and the upper limit keeps depth and
    // seen in range for the two nodes pushed next.
    if (a <= i || b >= nc) return fail() << "node " << i << " children " << a << ", " << b << " out of order";
    depth[a] = depth[b] = depth[i] + 1;
    stack.push_back(a);
    stack.push_back(b);
  }
  // Together with the check for slots seen twice, this puts each slot in exactly one leaf.
  for (uint32_t s = 0; s < n; ++s) {
    if (!slot_seen[s]) return fail() << "slot " << s << " in no leaf";
  }
  std::vector<uint8_t> prim_seen(n, 0);
  for (uint32_t s = 0; s < n; ++s) {
    const uint32_t p = Word(t.order, s);
    // n values, all below n and none repeated, can only be a permutation. The range test stands
    // first because it guards the index into prim_seen.
    if (p >= n || prim_seen[p]++) return fail() << "order is not a permutation at slot " << s;
  }
  for (uint32_t i = 0; i < nc; ++i) {
    if (seen[i]) continue;
    float b[6];
    NodeBox(t, i, b);
    // A filler is an empty leaf: no first slot, count and size 0, and an inverted box, which
    // changes nothing when it is joined with another box.
    if (Word(t.node_first, i) != kBvhLeafBit || t.node_second.data[i] != 0 || t.node_size.data[i] != 0 ||
        b[0] != 1e30f || b[1] != 1e30f || b[2] != 1e30f || b[3] != -1e30f || b[4] != -1e30f || b[5] != -1e30f) {
      return fail() << "unreached node " << i << " is not a filler";
    }
  }

  // Boxes, sizes and leaf limits from the primitives below each node.
  const std::vector<std::vector<uint32_t>> below = PrimitivesBelow(t);
  for (uint32_t i = 0; i < nc; ++i) {
    // Unreached nodes have no primitive list and were already checked as fillers.
    if (!seen[i]) continue;
    const auto& prims = below[i];
    if (static_cast<uint32_t>(t.node_size.data[i]) != prims.size()) {
      return fail() << "node " << i << " size " << t.node_size.data[i] << ", " << prims.size() << " below";
    }
    // Starting from inverted boxes lets the first primitive set every bound without a special
    // case.
    float want[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f}, got[6], pb[6];
    float cmin[3] = {1e30f, 1e30f, 1e30f}, cmax[3] = {-1e30f, -1e30f, -1e30f};
    for (uint32_t p : prims) {
      PrimBox(t, p, pb);
      for (int k = 0; k < 3; ++k) {
        want[k] = std::min(want[k], pb[k]);
        want[k + 3] = std::max(want[k + 3], pb[k + 3]);
        const float c = (pb[k] + pb[k + 3]) * 0.5f;
        cmin[k] = std::min(cmin[k], c);
        cmax[k] = std::max(cmax[k], c);
      }
    }
    NodeBox(t, i, got);
    for (int k = 0; k < 6; ++k) {
      // Exact comparison is right here: a union only picks minima and maxima from the primitive
      // boxes, so nothing is rounded whatever order the builder joined them in.
      if (got[k] != want[k]) return fail() << "node " << i << " bound " << k << " " << got[k] << ", want " << want[k];
    }
    // A leaf may exceed the limit only if its centres practically coincide on every axis. With
    // leaf size 48, 49 triangles at one point pass, while 49 whose centres are 1 apart along x
    // fail.
    if (IsLeaf(t, i) && prims.size() > leaf_size) {
      for (int k = 0; k < 3; ++k) {
        if (cmax[k] - cmin[k] >= 1e-12f)
          return fail() << "leaf " << i << " of " << prims.size() << " above the leaf size";
      }
    }
  }

  if (t.leaf_count != leaves) return fail() << "leaf count " << t.leaf_count << ", " << leaves << " reached";
  if (t.max_depth != deepest) return fail() << "max depth " << t.max_depth << ", " << deepest << " reached";
  const float mean = leaves ? static_cast<float>(n) / static_cast<float>(leaves) : 0.0f;
  // Compared exactly, so the recorded mean has to be the same single float division; 49 primitives
  // in one leaf give 49.
  if (t.mean_leaf_size != mean) return fail() << "mean leaf size " << t.mean_leaf_size;
  float root[6];
  NodeBox(t, 0, root);
  for (int k = 0; k < 6; ++k) {
    if (t.root_bounds[k] != root[k]) return fail() << "root bound " << k << " differs from node 0";
  }
  return ::testing::AssertionSuccess();
}

// The tree as text, walked from the root left child first, without node
// numbers (which may depend on timing): per node its box and size, per
// leaf its primitives in slot order, or sorted when only the sets count.
inline std::string Canonical(const Bvh& t, bool sets_only) {
  std::string out;
  // An empty tree has no node 0 to start from, so its text is the empty string.
  if (t.node_count == 0) return out;
  std::vector<uint32_t> stack{0};
  char buf[160];
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    float b[6];
    NodeBox(t, i, b);
    // %a writes floats in hexadecimal without rounding, so two bounds that differ in the last bit
    // give different text.
    std::snprintf(buf, sizeof buf, "%c %a %a %a %a %a %a %d", IsLeaf(t, i) ? 'L' : 'I', b[0], b[1], b[2], b[3], b[4],
                  b[5], t.node_size.data[i]);
    out += buf;
    if (IsLeaf(t, i)) {
      const uint32_t f = LeafFirst(t, i), c = Word(t.node_second, i);
      std::vector<uint32_t> prims(t.order.data + f, t.order.data + f + c);
      // Sorting hides the order inside a leaf. Without it, two trees with the same leaf sets but
      // different slot orders compare as different.
      if (sets_only) std::sort(prims.begin(), prims.end());
      for (uint32_t p : prims) out += " " + std::to_string(p);
    } else {
      // Pushed in reverse so that the left subtree is written in full before the right one.
      stack.push_back(Word(t.node_second, i));
      stack.push_back(Word(t.node_first, i));
    }
    out += "\n";
  }
  return out;
}

inline uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xCBF29CE484222325ull;
  // Each byte is mixed in before the multiplication, which wraps modulo 2^64. Reading the
  // characters as unsigned keeps bytes above 127 from being sign-extended into the high bits.
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// The 8-wide nodes and packed blocks of a triangle tree describe the binary
// tree: every wide lane stands for one binary node (same box, same leaves
// below), every binary leaf is reached once, children come after parents,
// unused lanes are zero; every leaf owns ceil(count / 8) consecutive blocks
// in node order holding its triangles in slot order.
inline ::testing::AssertionResult PackedLayerMatches(const Bvh& t) {
  auto fail = [] { return ::testing::AssertionFailure(); };
  if (!t.tri_blocks || !t.box_packets || !t.node_first_packet || !t.node_packet_count || !t.wide_nodes ||
      t.wide_node_count == 0) {
    return fail() << "packed layer missing";
  }
  // 32 bytes is the size of one row of eight floats.
  if (reinterpret_cast<uintptr_t>(t.tri_blocks) % 32 != 0) return fail() << "blocks not 32-byte aligned";
  const uint32_t nc = t.node_count;

  // Blocks.
  uint32_t running = 0;
  for (uint32_t i = 0; i < nc; ++i) {
    // Rounds up: 48 triangles take 6 blocks and 49 take 7. Inner nodes own none.
    const uint32_t blocks = IsLeaf(t, i) ? (Word(t.node_second, i) + 7) / 8 : 0;
    if (t.node_packet_count[i] != blocks)
      return fail() << "node " << i << " has " << t.node_packet_count[i] << " blocks";
    // The first block is a running total over all nodes, inner ones included. If the leaves so far
    // hold 9 and 3 triangles, they own 2 and 1 blocks and the next node must record 3.
    if (t.node_first_packet[i] != running) return fail() << "node " << i << " first block " << t.node_first_packet[i];
    running += blocks;
  }
  if (t.packet_count != running) return fail() << "block count " << t.packet_count << ", want " << running;
  // The expected values come from the mesh the tree refers to, so that mesh must still be alive
  // and unchanged since the build.
  const float* x = t.points->x.data;
  const float* y = t.points->y.data;
  const float* z = t.points->z.data;
  const int32_t* c = t.triangle_indices->data;
  for (uint32_t i = 0; i < nc; ++i) {
    if (!IsLeaf(t, i)) continue;
    const uint32_t f = LeafFirst(t, i), count = Word(t.node_second, i);
    for (uint32_t j = 0; j < t.node_packet_count[i]; ++j) {
      const BvhTriangleBlock& blk = t.tri_blocks[t.node_first_packet[i] + j];
      const BvhBoxPacket& box = t.box_packets[t.node_first_packet[i] + j];
      for (uint32_t l = 0; l < 8; ++l) {
        // Block j covers eight slots from f + 8 * j. A leaf starting at slot 16 has slot 26 in
        // lane 2 of block 1.
        const uint32_t s = f + 8 * j + l;
        // Only the last block of a leaf can have empty lanes: with 49 triangles, the seventh block
        // uses lane 0 and leaves seven empty.
        if (s >= f + count) {
          const float rows[] = {blk.ax[l],  blk.ay[l],  blk.az[l],  blk.abx[l], blk.aby[l],
                                blk.abz[l], blk.acx[l], blk.acy[l], blk.acz[l]};
          for (float v : rows) {
            if (v != 0.0f) return fail() << "empty lane " << l << " of leaf " << i << " not zero";
          }
          // The empty lane is zero in the triangle block but an inverted box in the box packet. An
          // id of 0 does not mark a lane as empty, since it is also the number of the first
          // triangle.
          if (blk.id[l] != 0 || box.min_x[l] != 1e30f || box.min_y[l] != 1e30f || box.min_z[l] != 1e30f ||
              box.max_x[l] != -1e30f || box.max_y[l] != -1e30f || box.max_z[l] != -1e30f) {
            return fail() << "empty lane " << l << " of leaf " << i << " not the sentinel";
          }
          continue;
        }
        const uint32_t tri = Word(t.order, s);
        const uint32_t a = c[3 * tri], b = c[3 * tri + 1], d = c[3 * tri + 2];
        // A lane stores corner a and the two edges from it, b - a and d - a. The comparison is by
        // bytes, so the build must form the edges with these same float subtractions.
        const float want[] = {x[a],        y[a],        z[a],        x[b] - x[a], y[b] - y[a],
                              z[b] - z[a], x[d] - x[a], y[d] - y[a], z[d] - z[a]};
        const float got[] = {blk.ax[l],  blk.ay[l],  blk.az[l],  blk.abx[l], blk.aby[l],
                             blk.abz[l], blk.acx[l], blk.acy[l], blk.acz[l]};
        if (blk.id[l] != tri || std::memcmp(want, got, sizeof want) != 0) {
          return fail() << "lane " << l << " of block " << j << " of leaf " << i << " is not triangle " << tri;
        }
        float pb[6];
        PrimBox(t, tri, pb);
        const float gb[6] = {box.min_x[l], box.min_y[l], box.min_z[l], box.max_x[l], box.max_y[l], box.max_z[l]};
        if (std::memcmp(pb, gb, sizeof pb) != 0) return fail() << "box lane " << l << " of leaf " << i;
      }
    }
  }

  // Wide nodes: leaves below each binary node identify it.
  std::vector<std::vector<uint32_t>> leaves_below(nc);
  const std::vector<uint32_t> nodes = Reachable(t);
  // Children come later in the list than their parents, so the backward pass finds both child
  // lists ready.
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    const uint32_t i = *it;
    if (IsLeaf(t, i)) {
      leaves_below[i] = {i};
    } else {
      const auto& a = leaves_below[Word(t.node_first, i)];
      const auto& b = leaves_below[Word(t.node_second, i)];
      leaves_below[i].resize(a.size() + b.size());
      std::merge(a.begin(), a.end(), b.begin(), b.end(), leaves_below[i].begin());
    }
  }
  // Leaf lists work as keys because no two nodes share one: an inner node joins two non-empty,
  // separate lists, so its own is longer than either child's.
  std::map<std::vector<uint32_t>, uint32_t> node_of;
  for (uint32_t i : nodes) node_of[leaves_below[i]] = i;

  const uint32_t wc = t.wide_node_count;
  std::vector<std::vector<uint32_t>> wide_leaves(wc);
  std::vector<uint8_t> wide_seen(wc, 0);
  // No lane points at the root, so it is marked here; otherwise the final check would report it as
  // unreached.
  wide_seen[0] = 1;
  // Runs from the last wide node to the first. Children have higher numbers, so their leaf lists
  // are complete when a parent reads them.
  for (uint32_t w = wc; w-- > 0;) {
    const BvhWideNode& wn = t.wide_nodes[w];
    if (wn.count < 1 || wn.count > 8) return fail() << "wide node " << w << " count " << int(wn.count);
    for (uint32_t l = wn.count; l < 8; ++l) {
      if (wn.child[l] != 0 || wn.min_x[l] != 0 || wn.min_y[l] != 0 || wn.min_z[l] != 0 || wn.max_x[l] != 0 ||
          wn.max_y[l] != 0 || wn.max_z[l] != 0) {
        return fail() << "unused lane " << l << " of wide node " << w << " not zero";
      }
    }
    std::vector<uint32_t>& mine = wide_leaves[w];
    for (uint32_t l = 0; l < wn.count; ++l) {
      std::vector<uint32_t> lane;
      // With the leaf bit set, the rest of the word is the number of a binary node, not a slot as
      // in node_first.
      if (wn.child[l] & kBvhLeafBit) {
        const uint32_t b = wn.child[l] & ~kBvhLeafBit;
        if (b >= nc || !IsLeaf(t, b)) return fail() << "wide node " << w << " lane " << l << " is not a leaf";
        lane = {b};
      } else {
        const uint32_t cw = wn.child[l];
        // Besides keeping the index in range, cw > w guarantees that this child was already
        // handled by the backward loop.
        if (cw <= w || cw >= wc) return fail() << "wide node " << w << " child " << cw << " out of order";
        if (wide_seen[cw]++) return fail() << "wide node " << cw << " reached twice";
        lane = wide_leaves[cw];
      }
      // A lane that covers leaves 3 and 4 must match the binary node with exactly those two below
      // it; a grouping that no binary node has is an error. The box is then compared with that
      // node's bit for bit.
      auto it = node_of.find(lane);
      if (it == node_of.end()) return fail() << "wide node " << w << " lane " << l << " matches no binary node";
      float nb[6];
      NodeBox(t, it->second, nb);
      const float lb[6] = {wn.min_x[l], wn.min_y[l], wn.min_z[l], wn.max_x[l], wn.max_y[l], wn.max_z[l]};
      if (std::memcmp(nb, lb, sizeof nb) != 0) return fail() << "wide node " << w << " lane " << l << " box";
      mine.insert(mine.end(), lane.begin(), lane.end());
    }
    // Lanes may come in any order, but the keys of node_of are sorted, so the joined list must be
    // sorted before a parent looks it up.
    std::sort(mine.begin(), mine.end());
  }
  for (uint32_t w = 0; w < wc; ++w) {
    // No wide node was reached twice, so finding each one marked here means that every node but
    // the root has exactly one parent.
    if (!wide_seen[w]) return fail() << "wide node " << w << " unreached";
  }
  // Both lists are sorted, so equality shows that each binary leaf is covered, and covered once: a
  // repeated leaf would make the wide list longer.
  if (wide_leaves[0] != leaves_below[0]) return fail() << "the wide root does not cover every leaf";
  return ::testing::AssertionSuccess();
}

}  // namespace brim::test
