// The crossing search: every forward edge of one operand walks the other's
// box tree, each thread collects its crossings in a list of its own, and
// the joined lists are put in (edge, triangle) order by a stable sort of
// an index permutation, so the table does not depend on the worker count.
#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "foundation/geometry/boolean/per_thread/per_thread.h"

namespace brim_boolean {

namespace {

using brim_parallel::ExecutionPolicy;
using brim_parallel::IndexRange;

constexpr uint64_t kSerialEdgeLoop = 512;          // halfedges
constexpr uint64_t kSerialPermutation = 100000;    // entries filled or gathered on this thread
constexpr uint64_t kSerialSort = 10000;            // entries

bool cancelled(const ExecutionContext::Impl* exec) {
  return exec && exec->cancel.load(std::memory_order_relaxed) != 0;
}

// The constructed slots' arrays in slot order, each at the running total
// of the slots before it.
Intersections join(PerThread<Intersections>& lists) {
  uint64_t total = 0;
  lists.for_each([&](uint64_t, Intersections& l) { total += l.size(); });
  Intersections out;
  out.pairs = Vec<std::array<int, 2>>(total);
  out.signs = Vec<int>(total);
  out.points = Vec<linalg::double3>(total);
  uint64_t at = 0;
  lists.for_each([&](uint64_t, Intersections& l) {
    Intersections mine = std::move(l);
    brim_parallel::copy_auto(mine.pairs.begin(), mine.pairs.end(), out.pairs.data() + at);
    brim_parallel::copy_auto(mine.signs.begin(), mine.signs.end(), out.signs.data() + at);
    brim_parallel::copy_auto(mine.points.begin(), mine.points.end(), out.points.data() + at);
    at += mine.size();
  });
  return out;
}

// Puts the table in order of (key first, key second), the edge's entry of
// pairs first.
void sort_by_edge(Intersections& t, int edge_side) {
  const uint64_t n = t.size();
  Vec<uint64_t> perm(n);
  auto fill = [&](uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) perm[i] = i;
  };
  if (n <= kSerialPermutation) fill(0, n);
  else brim_parallel::for_range(IndexRange{0, n, 1}, [&](IndexRange r) { fill(r.begin, r.end); });

  const std::array<int, 2>* pairs = t.pairs.data();
  const int first = edge_side, second = 1 - edge_side;
  auto before = [pairs, first, second](uint64_t i, uint64_t j) {
    const std::array<int, 2>& x = pairs[i];
    const std::array<int, 2>& y = pairs[j];
    if (x[first] != y[first]) return x[first] < y[first];
    return x[second] < y[second];
  };
  if (n <= kSerialSort) {
    std::stable_sort(perm.begin(), perm.end(), before);
  } else {
    Vec<uint64_t> scratch(n);
    brim_parallel::copy(ExecutionPolicy::Parallel, perm.begin(), perm.end(), scratch.data());
    brim_parallel::merge_sort(scratch.data(), perm.data(), 0, n, before);
  }
  t.pairs.permute(perm);
  t.signs.permute(perm);
  t.points.permute(perm);
}

}  // namespace

template <Form kForm, int kSignA>
Intersections find_crossings(const Solid::Impl& p, const Solid::Impl& q, const ExecutionContext::Impl* exec) {
  constexpr bool kA = kForm == Form::kAOnB;
  PerThread<Intersections> lists([] { return Intersections{}; });
  if (q.tree.node_children.empty()) return {};

  const int* start = p.halfedges.start_vertex.data();
  const uint64_t halfedges = p.halfedges.size();
  brim_parallel::for_each_index(
      halfedges <= kSerialEdgeLoop ? ExecutionPolicy::Serial : ExecutionPolicy::Parallel, 0, halfedges,
      exec ? &exec->cancel : nullptr, [&](uint64_t hu) {
        const int h = static_cast<int>(hu);
        const int s = start[h], e = start[next_halfedge(h)];
        if (!(s < e)) return;
        const linalg::double3 ps = p.positions[static_cast<uint64_t>(s)];
        const linalg::double3 pe = p.positions[static_cast<uint64_t>(e)];
        AxisBox box;
        box.min = {ps.x < pe.x ? ps.x : pe.x, ps.y < pe.y ? ps.y : pe.y, ps.z < pe.z ? ps.z : pe.z};
        box.max = {ps.x > pe.x ? ps.x : pe.x, ps.y > pe.y ? ps.y : pe.y, ps.z > pe.z ? ps.z : pe.z};
        if (box.min.x == std::numeric_limits<double>::infinity()) return;
        Intersections& mine = lists.local();
        q.tree.visit_overlaps(box, [&](uint32_t k) {
          const int f = static_cast<int>(k);
          const Crossing c = edge_face_crossing<kForm, kSignA>(p, h, s, e, q, f);
          if (!std::isfinite(c.point.x)) return;
          mine.push_back(kA ? std::array<int, 2>{h, f} : std::array<int, 2>{f, h}, c.sign, c.point);
        });
      });
  if (cancelled(exec)) return {};

  Intersections out = join(lists);
  sort_by_edge(out, kA ? 0 : 1);
  return out;
}

template Intersections find_crossings<Form::kAOnB, 1>(const Solid::Impl&, const Solid::Impl&,
                                                       const ExecutionContext::Impl*);
template Intersections find_crossings<Form::kAOnB, -1>(const Solid::Impl&, const Solid::Impl&,
                                                        const ExecutionContext::Impl*);
template Intersections find_crossings<Form::kBOnA, 1>(const Solid::Impl&, const Solid::Impl&,
                                                       const ExecutionContext::Impl*);
template Intersections find_crossings<Form::kBOnA, -1>(const Solid::Impl&, const Solid::Impl&,
                                                        const ExecutionContext::Impl*);

}  // namespace brim_boolean
