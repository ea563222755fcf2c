// Winding numbers of one operand's vertices: vertices joined by an edge
// that crosses nothing share a side, so one representative per group
// counts the other operand's triangles on the vertical line through it and
// the rest copy its number.
#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "foundation/geometry/boolean/union_find/union_find.h"

namespace brim_boolean {

namespace {

using brim_parallel::ExecutionPolicy;

// Computes one number per vertex of p in three phases: unite vertices along uncrossed edges, count
// q's faces at each set's root, then copy the root's number to the other members. Each phase reads
// what the previous one finished, so their order is fixed. Cancellation is checked between phases
// and gives an empty vector, since a stopped loop leaves partial data. The constants are the
// largest sizes still run serially.
constexpr uint64_t kSerialUnite = 10000;    // halfedges
constexpr uint64_t kSerialSpread = 10000;   // vertices
constexpr uint64_t kSerialCount = 512;      // representatives

// The limit itself is still serial: 512 representatives run on one thread, 513 in parallel.
ExecutionPolicy policy(uint64_t n, uint64_t serial_max) {
  return n <= serial_max ? ExecutionPolicy::Serial : ExecutionPolicy::Parallel;
}

}  // namespace

template <Form kForm, int kSignA>
Vec<int> winding_numbers(const Solid::Impl& p, const Solid::Impl& q, const Vec<std::array<int, 2>>& pairs,
                         const ExecutionContext::Impl* exec) {
  const std::atomic<uint8_t>* cancel = exec ? &exec->cancel : nullptr;
  auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed) != 0; };
  // The slot of each pair that holds p's halfedge; the other slot belongs to q.
  constexpr int kEdgeSide = kForm == Form::kAOnB ? 0 : 1;

  const uint64_t halfedges = p.halfedges.size(), vertices = p.vertex_count();
  Vec<uint8_t> crossed;
  crossed.resize(halfedges, 0);
  for (const std::array<int, 2>& pair : pairs) crossed[static_cast<uint64_t>(pair[kEdgeSide])] = 1;

  const int* start = p.halfedges.start_vertex.data();
  UnionFind groups(vertices);
  brim_parallel::for_each_index(policy(halfedges, kSerialUnite), 0, halfedges, cancel, [&](uint64_t h) {
    const int s = start[h], e = start[next_halfedge(static_cast<int>(h))];
    // Of an edge's two halfedges only the one running from lower to higher vertex passes s < e, so
    // each edge is united once. The crossed mark is read on that halfedge alone, so pairs must
    // name the forward one.
    if (s < e && !crossed[h]) groups.unite(static_cast<uint32_t>(s), static_cast<uint32_t>(e));
  });
  crossed = Vec<uint8_t>();
  if (cancelled()) return {};

  // The unions are complete, so the roots are the elements that are their
  // own parent.
  Vec<int> roots;
  // Only a capacity guess, capped by the vertex count: 5 pairs and 8 vertices reserve 8.
  roots.reserve(std::min<uint64_t>(pairs.size() + 16, vertices));
  for (uint64_t i = 0; i < vertices; ++i)
    if (UnionFind::parent_of(groups.word(static_cast<uint32_t>(i))) == i) roots.push_back(static_cast<int>(i));
  if (cancelled()) return {};

  Vec<int> w;
  w.resize(vertices, 0);
  // With no tree there is nothing to count, and the zeros already in w stand.
  if (!q.tree.node_children.empty()) {
    brim_parallel::for_each_index(policy(roots.size(), kSerialCount), 0, roots.size(), cancel, [&](uint64_t k) {
      const int v = roots[k];
      const linalg::double3 at = p.positions[static_cast<uint64_t>(v)];
      int sum = 0;
      q.tree.visit_vertical_line(at.x, at.y, [&](uint32_t f) {
        const BelowFace c = vertex_below_face<kForm, kSignA>(p, v, q, static_cast<int>(f));
        // A face with a non-finite z adds nothing. The sign flips with the form: counts 1, 1 and
        // -1 sum to 1 for kAOnB and to -1 otherwise.
        if (std::isfinite(c.z)) sum += kForm == Form::kAOnB ? c.count : -c.count;
      });
      // Each root writes only its own slot, so the loop needs no lock.
      w[static_cast<uint64_t>(v)] = sum;
    });
  }
  if (cancelled()) return {};

  brim_parallel::for_each_index(policy(vertices, kSerialSpread), 0, vertices, cancel, [&](uint64_t i) {
    const uint32_t r = groups.find(static_cast<uint32_t>(i));
    // Roots are skipped, so w[r] is only read here while other slots are written. In a set {2, 5,
    // 9} with root 2 and w[2] = 1, slots 5 and 9 become 1.
    if (r != i) w[i] = w[r];
  });
  if (cancelled()) return {};
  return w;
}

// The template body lives in this source file, so the combinations other files link against have
// to be instantiated here.
template Vec<int> winding_numbers<Form::kAOnB, 1>(const Solid::Impl&, const Solid::Impl&,
                                                  const Vec<std::array<int, 2>>&, const ExecutionContext::Impl*);
template Vec<int> winding_numbers<Form::kAOnB, -1>(const Solid::Impl&, const Solid::Impl&,
                                                   const Vec<std::array<int, 2>>&, const ExecutionContext::Impl*);
template Vec<int> winding_numbers<Form::kBOnA, 1>(const Solid::Impl&, const Solid::Impl&,
                                                  const Vec<std::array<int, 2>>&, const ExecutionContext::Impl*);
template Vec<int> winding_numbers<Form::kBOnA, -1>(const Solid::Impl&, const Solid::Impl&,
                                                   const Vec<std::array<int, 2>>&, const ExecutionContext::Impl*);

}  // namespace brim_boolean
