// Joining of coincident vertices on open edges. Directed edges cancel
// against their reverses one for one; the starts of what is left are
// grouped through a box tree over tolerance boxes in Morton order and a
// union-find over all vertices.
#include "foundation/geometry/boolean/open_merge/open_merge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/geometry/boolean/morton/morton.h"
#include "foundation/geometry/boolean/union_find/union_find.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;
using linalg::double3;

// The start sits in the high half, so sorting keys orders by start, then end. The unsigned cast
// keeps the end from sign-extending into it.
uint64_t EdgeKey(int s, int e) { return uint64_t{static_cast<uint32_t>(s)} << 32 | static_cast<uint32_t>(e); }

// The starts of the edges no reverse cancels, ascending by (start, end),
// with repeats. For each vertex pair only the surplus direction survives
// (and an odd number of loops on one vertex leaves one).
Vec<int> OpenStarts(const std::vector<uint64_t>& tris, const std::vector<int>& map) {
  const uint64_t t = tris.size() / 3;
  std::vector<uint64_t> edges(3 * t);
  // Ends go through map first, so sides that meet only by way of an existing merge pair already
  // cancel.
  for (uint64_t f = 0; f < t; ++f)
    for (uint64_t k = 0; k < 3; ++k)
      edges[3 * f + k] = EdgeKey(map[static_cast<uint32_t>(tris[3 * f + k])],
                                 map[static_cast<uint32_t>(tris[3 * f + (k + 1) % 3])]);
  std::sort(edges.begin(), edges.end());
  // Counts by binary search, which relies on the sort just above.
  auto count_of = [&](uint64_t key) {
    auto [lo, hi] = std::equal_range(edges.begin(), edges.end(), key);
    return static_cast<uint64_t>(hi - lo);
  };
  Vec<int> starts(0);
  for (uint64_t i = 0; i < edges.size();) {
    uint64_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    const int s = static_cast<int>(edges[i] >> 32), e = static_cast<int>(static_cast<uint32_t>(edges[i]));
    const uint64_t here = j - i;
    // With 2 to 5 present three times and 5 to 2 once, two are open and vertex 2 is pushed twice;
    // the group of 5 to 2 then yields none.
    const uint64_t open = s == e ? here % 2 : (here > count_of(EdgeKey(e, s)) ? here - count_of(EdgeKey(e, s)) : 0);
    for (uint64_t k = 0; k < open; ++k) starts.push_back(s);
    i = j;
  }
  return starts;
}

}  // namespace

// Returns false and leaves the mesh untouched when no edge is open. Otherwise it rewrites only the
// merge pairs and returns true, even if no new vertices were joined. The stride must be nonzero
// and the merge lists of equal length with indices in range.
bool SolidMesh_merge_open_vertices(SolidMesh& mesh) {
  const uint64_t stride = mesh.stride;
  const uint64_t v = mesh.vertex_data.size() / stride;
  std::vector<int> map(v);
  for (uint64_t i = 0; i < v; ++i) map[i] = static_cast<int>(i);
  for (uint64_t k = 0; k < mesh.merge_from.size(); ++k)
    map[static_cast<uint32_t>(mesh.merge_from[k])] = static_cast<int>(static_cast<uint32_t>(mesh.merge_to[k]));

  Vec<int> open = OpenStarts(mesh.triangles, map);
  if (open.empty()) return false;
  const uint64_t n = open.size();
  const double* data = mesh.vertex_data.data();
  auto point = [&](uint64_t i) { return double3{data[i * stride], data[i * stride + 1], data[i * stride + 2]}; };

  // The box of every vertex, one axis at a time.
  AxisBox box;
  for (int c = 0; c < 3; ++c) {
    auto fold = [&](IndexRange r, std::array<double, 2> a) {
      // A NaN coordinate fails both comparisons and so leaves the bounds as they were.
      for (uint64_t i = r.begin; i < r.end; ++i) {
        const double x = data[i * stride + static_cast<uint64_t>(c)];
        a[0] = std::min(a[0], x);
        a[1] = std::max(a[1], x);
      }
      return a;
    };
    const double inf = std::numeric_limits<double>::infinity();
    std::array<double, 2> mm{inf, -inf};
    if (v <= 100000) {
      mm = fold(IndexRange{0, v, 1}, mm);
    } else {
      mm = brim_parallel::reduce(IndexRange{0, v, 10000}, mm, fold, [](std::array<double, 2> a, std::array<double, 2> b) {
        return std::array<double, 2>{std::min(a[0], b[0]), std::max(a[1], b[1])};
      });
    }
    box.min[c] = mm[0];
    box.max[c] = mm[1];
  }
  double largest = 0.0;
  for (int c = 0; c < 3; ++c) largest = std::max({largest, std::fabs(box.min[c]), std::fabs(box.max[c])});
  // The tolerance has a floor relative to the coordinates: a largest magnitude of 1000 gives at
  // least 1e-9, even if the mesh asks for zero.
  const double tol = std::max(1e-12 * largest, mesh.tolerance);

  Vec<AxisBox> leaves(n);
  Vec<uint32_t> keys(n);
  auto leaf = [&](uint64_t i) {
    const double3 p = point(static_cast<uint64_t>(open[i]));
    // Half the tolerance on each side makes two boxes overlap when their points lie within tol on
    // every axis. With tol 0.1, points at 0 and 0.08 reach to 0.05 and down to 0.03, so they meet.
    const double3 h{tol / 2, tol / 2, tol / 2};
    leaves[i] = AxisBox{p - h, p + h};
    keys[i] = morton_code(p, box);
  };
  brim_parallel::for_each_index(
      n <= 100000 ? brim_parallel::ExecutionPolicy::Serial : brim_parallel::ExecutionPolicy::Parallel, 0, n, nullptr,
      leaf);
  Vec<int> order(n);
  brim_parallel::iota(order.begin(), order.end());
  radix_sort_by_key(order, keys);
  // Keys, boxes and vertex numbers all take the same permutation, so index i means the same vertex
  // in each, and the tree receives its keys in ascending order.
  keys.permute(order);
  leaves.permute(order);
  open.permute(order);

  const BoxTree tree = BoxTree::build(leaves.data(), keys.data(), n);
  UnionFind sets(v);
  if (n >= 2) {
    for (uint64_t i = 0; i < n; ++i) {
      // Every box finds itself, hence the j != i test. Unions are transitive, so a chain of close
      // vertices becomes one group even if its ends are further apart than tol.
      tree.visit_overlaps(leaves[i], [&](uint32_t j) {
        if (j != i) sets.unite(static_cast<uint32_t>(open[i]), static_cast<uint32_t>(open[j]));
      });
    }
  }
  // The old pairs are united as well, because the lists are about to be replaced and would
  // otherwise lose them.
  for (uint64_t k = 0; k < mesh.merge_from.size(); ++k)
    sets.unite(static_cast<uint32_t>(mesh.merge_from[k]), static_cast<uint32_t>(mesh.merge_to[k]));

  std::vector<uint64_t> from, to;
  for (uint64_t i = 0; i < v; ++i) {
    // Each vertex that is not a root is paired directly with its root: a group of 3, 7 and 9 with
    // root 3 gives 7 to 3 and 9 to 3.
    const uint32_t r = sets.find(static_cast<uint32_t>(i));
    if (r != i) {
      from.push_back(i);
      to.push_back(r);
    }
  }
  mesh.merge_from = std::move(from);
  mesh.merge_to = std::move(to);
  return true;
}

}  // namespace brim_boolean
