// The box tree's build: internal nodes from the keys' common prefixes, then
// boxes bottom-up with one counter per internal node.
#include <atomic>
#include <bit>
#include <memory>

#include "foundation/geometry/boolean/box_tree/box_tree.h"

namespace brim_boolean {

namespace {

// Shared prefix length of leaves i and j; equal keys are told apart by the
// indices, which puts them below every differing key.
struct Prefix {
  const uint32_t* keys;
  int64_t n;
  int operator()(int64_t i, int64_t j) const {
    if (j < 0 || j >= n) return -1;
    if (keys[i] != keys[j]) return std::countl_zero(keys[i] ^ keys[j]);
    if (i == j) return 64;
    return 32 + std::countl_zero(static_cast<uint32_t>(i) ^ static_cast<uint32_t>(j));
  }
};

void BuildInternal(const Prefix& delta, int64_t i, BoxTree& t) {
  const int64_t d = delta(i, i + 1) > delta(i, i - 1) ? 1 : -1;
  const int dmin = delta(i, i - d);
  int64_t lmax = 128;
  while (delta(i, i + lmax * d) > dmin) lmax *= 4;
  int64_t l = 0;
  for (int64_t t2 = lmax / 2; t2 > 0; t2 /= 2)
    if (delta(i, i + (l + t2) * d) > dmin) l += t2;
  const int64_t first = std::min(i, i + l * d), last = std::max(i, i + l * d);
  const int dnode = delta(first, last);
  int64_t split = first, step = last - first;
  do {
    step = (step + 1) / 2;
    if (split + step < last && delta(first, split + step) > dnode) split += step;
  } while (step > 1);
  const int left = static_cast<int>(split == first ? 2 * split : 2 * split + 1);
  const int right = static_cast<int>(split + 1 == last ? 2 * (split + 1) : 2 * (split + 1) + 1);
  t.node_children[static_cast<uint64_t>(i)] = {left, right};
  t.node_parent[static_cast<uint64_t>(left)] = static_cast<int>(2 * i + 1);
  t.node_parent[static_cast<uint64_t>(right)] = static_cast<int>(2 * i + 1);
}

}  // namespace

BoxTree BoxTree::build(const AxisBox* boxes, const uint32_t* keys, uint64_t n) {
  BoxTree t;
  if (n == 0) return t;
  t.node_boxes.resize(2 * n - 1);
  t.node_parent.resize(2 * n - 1, -1);
  t.node_children.resize(n - 1, std::array<int, 2>{-1, -1});
  const uint64_t internal = n - 1;
  const Prefix delta{keys, static_cast<int64_t>(n)};

  if (internal <= 10000) {
    for (uint64_t i = 0; i < internal; ++i) BuildInternal(delta, static_cast<int64_t>(i), t);
  } else {
    brim_parallel::for_range({0, internal, 1}, [&](brim_parallel::IndexRange r) {
      for (uint64_t i = r.begin; i < r.end; ++i) BuildInternal(delta, static_cast<int64_t>(i), t);
    });
  }

  auto copy_leaves = [&](uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k) t.node_boxes[2 * k] = boxes[k];
  };
  if (n <= 1000000) copy_leaves(0, n);
  else brim_parallel::for_range({0, n, 10000}, [&](brim_parallel::IndexRange r) { copy_leaves(r.begin, r.end); });

  if (internal == 0) return t;
  // Climbing from the leaves, whichever child arrives last at a node merges
  // the two finished child boxes into it; the earlier arrival turns back.
  std::unique_ptr<std::atomic<uint32_t>[]> arrivals(new std::atomic<uint32_t>[internal]());
  auto climb = [&](uint64_t k) {
    int m = static_cast<int>(2 * k);
    while (m != 1) {
      m = t.node_parent[static_cast<uint64_t>(m)];
      if (arrivals[static_cast<uint64_t>(m - 1) / 2].fetch_add(1) == 0) return;
      const std::array<int, 2>& kids = t.node_children[static_cast<uint64_t>(m - 1) / 2];
      t.node_boxes[static_cast<uint64_t>(m)] =
          t.node_boxes[static_cast<uint64_t>(kids[0])].united(t.node_boxes[static_cast<uint64_t>(kids[1])]);
    }
  };
  brim_parallel::for_each_index(internal <= 1000 ? brim_parallel::ExecutionPolicy::Serial
                                                 : brim_parallel::ExecutionPolicy::Parallel,
                                0, n, nullptr, climb);
  return t;
}

}  // namespace brim_boolean
