// Compaction of a solid: removed vertices and triangles go, the rest is
// put into Morton order (vertices by position, triangles by centroid,
// equal keys in their old order), the box tree is rebuilt from the sorted
// triangle boxes and unused property rows are dropped. Every sort is the
// stable radix sort by key, so the order does not depend on the worker
// count.
#include <algorithm>
#include <array>

#include "foundation/geometry/boolean/morton/morton.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;
using linalg::double3;

// A null context means the work cannot be cancelled. Relaxed order is enough because the flag only
// stops work and publishes no other data.
bool Cancelled(const ExecutionContext::Impl* ctx) { return ctx && ctx->cancel.load(std::memory_order_relaxed); }

// body(i) over [0, n): serial up to serial_max items, polling the context
// before the first item and every 1,024 after; else in parallel, polling at
// the start of every chunk.
template <class F>
void ForItems(uint64_t n, uint64_t serial_max, const ExecutionContext::Impl* ctx, F&& body) {
  // Passing n as serial_max forces the serial path, 0 the parallel one. A cancelled run returns
  // with items left undone and reports nothing, so callers ask Cancelled again before they use the
  // results.
  if (n <= serial_max) {
    for (uint64_t i = 0; i < n; ++i) {
      if (i % 1024 == 0 && Cancelled(ctx)) return;
      body(i);
    }
    return;
  }
  brim_parallel::for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
    if (Cancelled(ctx)) return;
    for (uint64_t i = r.begin; i < r.end; ++i) body(i);
  });
}

// The length of perm up to its first removed key; removed keys sort last.
uint64_t KeptPrefix(const Vec<int>& perm, const Vec<uint32_t>& keys) {
  // The binary search needs perm already sorted by key. The keys themselves are looked up through
  // perm, so they must still be in their old order: call this before keys.permute.
  const int* at = std::partition_point(perm.begin(), perm.end(),
                                       [&](int i) { return keys[static_cast<uint64_t>(i)] != kMortonRemoved; });
  return static_cast<uint64_t>(at - perm.begin());
}

Vec<int> Identity(uint64_t n) {
  Vec<int> perm(n);
  brim_parallel::iota(perm.begin(), perm.end());
  return perm;
}

}  // namespace

// The steps depend on each other: triangle boxes read the renumbered vertices, and property rows
// are counted only once removed triangles are gone. A cancelled call returns with the solid half
// rewritten; the constructor's build notices this at its next stage and empties the solid.
void Solid::Impl::compact(const ExecutionContext::Impl* ctx) {
  if (halfedges.size() == 0) {
    tree = BoxTree{};
    return;
  }
  // The steps below write the halfedge arrays in place, so they must not be shared with another
  // solid.
  halfedges.make_unique();
  sort_vertices(ctx);
  if (Cancelled(ctx)) return;
  Vec<AxisBox> boxes;
  Vec<uint32_t> keys;
  triangle_boxes_and_keys(boxes, keys, ctx);
  if (Cancelled(ctx)) return;
  Vec<int> perm = Identity(keys.size());
  radix_sort_by_key(perm, keys);
  // Cutting perm before it is applied drops the removed triangles from keys, boxes and halfedges
  // alike, so leaf k of the tree is triangle k.
  perm.resize(KeptPrefix(perm, keys));
  keys.permute(perm);
  boxes.permute(perm);
  reorder_triangles(perm, ctx);
  if (Cancelled(ctx)) return;
  const uint64_t t = halfedges.size() / 3;
  if (t == 0) {
    tree = BoxTree{};
    return;
  }
  tree = BoxTree::build(boxes.data(), keys.data(), t);
  // The root's box encloses every kept triangle: node 1, or leaf node 0 for a single triangle. The
  // Morton keys were taken against the old bounds, so this replacement has to wait until both
  // sorts are done.
  bounds = tree.node_boxes[t >= 2 ? 1 : 0];
  drop_unused_properties(ctx);
}

void Solid::Impl::sort_vertices(const ExecutionContext::Impl* ctx) {
  const uint64_t v = positions.size();
  Vec<uint32_t> keys(v);
  ForItems(v, 100000, ctx, [&](uint64_t i) { keys[i] = morton_code(positions[i], bounds); });
  if (Cancelled(ctx)) return;
  Vec<int> perm = Identity(v);
  radix_sort_by_key(perm, keys);
  // Renumbering takes the whole permutation, before the cut, so that inv has an entry for every
  // old index. Removed vertices sort last, hence the kept ones are numbered from 0 without gaps.
  renumber_vertices(perm, v, ctx);
  if (Cancelled(ctx)) return;
  perm.resize(KeptPrefix(perm, keys));
  positions.permute(perm);
  // Normals follow only when there is one per old vertex; v still holds the count from before the
  // cut.
  if (vertex_normals.size() == v) vertex_normals.permute(perm);
}

void Solid::Impl::renumber_vertices(const Vec<int>& perm, uint64_t old_count, const ExecutionContext::Impl* ctx) {
  Vec<int> inv(old_count);
  // Inverts perm: with perm {2, 0, 1}, inv becomes {1, 2, 0}, so old vertex 2 is now vertex 0.
  brim_parallel::scatter_sequence(0, old_count, perm.data(), inv.data());
  int* sv = halfedges.start_vertex.vec().data();
  int* pv = halfedges.prop_vertex.vec().data();
  const bool same_rows = prop_count == 0;  // the property vertex is the vertex itself
  const uint64_t h = halfedges.size();
  auto renumber = [&](uint64_t i) {
    // A negative start marks a removed halfedge and stays as it is.
    if (sv[i] < 0) return;
    sv[i] = inv[static_cast<uint64_t>(sv[i])];
    if (same_rows) pv[i] = sv[i];
  };
  // The vertex count picks the path here, not the number of halfedges; passing h as the limit
  // keeps the loop serial but still polled.
  if (old_count <= 100000) {
    ForItems(h, h, ctx, renumber);
  } else {
    brim_parallel::for_range(IndexRange{0, h, 1}, [&](IndexRange r) {
      if (Cancelled(ctx)) return;
      for (uint64_t i = r.begin; i < r.end; ++i) renumber(i);
    });
  }
}

void Solid::Impl::triangle_boxes_and_keys(Vec<AxisBox>& boxes, Vec<uint32_t>& keys,
                                          const ExecutionContext::Impl* ctx) {
  const uint64_t t = halfedges.size() / 3;
  boxes.resize(t, AxisBox{});
  keys.resize(t);
  const int* sv = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  ForItems(t, 100000, ctx, [&](uint64_t f) {
    // The first halfedge's opposite decides for the whole triangle. Its box stays empty and is cut
    // away together with its key.
    if (opp[3 * f] < 0) {
      keys[f] = kMortonRemoved;
      return;
    }
    AxisBox& b = boxes[f];
    double3 sum{0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      const double3& p = positions[static_cast<uint64_t>(sv[3 * f + j])];
      b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
      b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
      sum = sum + p;
    }
    keys[f] = morton_code(sum / 3.0, bounds);
  });
}

void Solid::Impl::reorder_triangles(const Vec<int>& perm, const ExecutionContext::Impl* ctx) {
  const uint64_t old_t = halfedges.size() / 3;
  const uint64_t new_t = perm.size();
  if (provenance.tri_sources.size() == old_t) provenance.tri_sources.permute(perm);
  if (face_normals.size() == old_t) face_normals.permute(perm);

  // The old arrays are moved aside as a read-only source, since writing in place would overwrite
  // corners not yet copied.
  Halfedges old{std::move(halfedges.start_vertex), std::move(halfedges.opposite), std::move(halfedges.prop_vertex)};
  Vec<std::array<double, 4>> old_tangents = std::move(tangents);
  Vec<int> o2n(old_t);
  // Only kept triangles get an entry, so the opposite of a kept halfedge must lie in a kept
  // triangle too.
  brim_parallel::scatter_sequence(0, new_t, perm.data(), o2n.data());

  halfedges.start_vertex = SharedVec<int>(Vec<int>(3 * new_t));
  halfedges.opposite = SharedVec<int>(Vec<int>(3 * new_t));
  halfedges.prop_vertex = SharedVec<int>(Vec<int>(3 * new_t));
  if (!old_tangents.empty()) tangents.resize(3 * new_t);
  int* sv = halfedges.start_vertex.vec().data();
  int* op = halfedges.opposite.vec().data();
  int* pv = halfedges.prop_vertex.vec().data();
  const int* osv = old.start_vertex.data();
  const int* oop = old.opposite.data();
  const int* opv = old.prop_vertex.data();
  const bool with_tangents = !old_tangents.empty();
  auto rebuild = [&](uint64_t i) {
    const uint64_t b = static_cast<uint64_t>(perm[i]);
    for (uint64_t j = 0; j < 3; ++j) {
      const uint64_t c = 3 * b + j, x = 3 * i + j;
      const int o = oop[c];
      sv[x] = osv[c];
      // The corner within the triangle stays, the triangle number changes: if triangle 2 moves to
      // place 5, opposite 7 (triangle 2, corner 1) becomes 16.
      op[x] = o % 3 + 3 * o2n[static_cast<uint64_t>(o / 3)];
      pv[x] = opv[c];
      // A record may carry fewer tangents than corners, and edits append
      // halfedges without any; those corners get a zero tangent.
      if (with_tangents) tangents[x] = c < old_tangents.size() ? old_tangents[c] : std::array<double, 4>{};
    }
  };
  if (new_t <= 100000) {
    ForItems(new_t, new_t, ctx, rebuild);
  } else {
    brim_parallel::for_range(IndexRange{0, new_t, 1}, [&](IndexRange r) {
      if (Cancelled(ctx)) return;
      for (uint64_t i = r.begin; i < r.end; ++i) rebuild(i);
    });
  }
}

void Solid::Impl::drop_unused_properties(const ExecutionContext::Impl* ctx) {
  if (prop_count == 0) return;
  const uint64_t width = static_cast<uint64_t>(prop_count);
  const uint64_t p = props.size() / width;
  const uint64_t h = halfedges.size();
  int* pv = halfedges.prop_vertex.vec().data();
  const bool serial = p <= 100000;
  Vec<int> used(0);
  used.resize(p, 0);
  int* u = used.data();
  // Corners may share a row, so parallel workers can store to the same slot; the atomic store
  // makes that defined, and all of them write 1.
  ForItems(h, serial ? h : 0, ctx, [&](uint64_t i) { std::atomic_ref<int>(u[pv[i]]).store(1, std::memory_order_relaxed); });
  if (Cancelled(ctx)) return;

  // Running count of used rows: used {1, 0, 1, 1} gives {0, 1, 1, 2, 3}, so row 3 moves to 2 and
  // the last entry, 3, is the new row count.
  Vec<int> new_index(p + 1);
  new_index[0] = 0;
  if (serial) {
    int sum = 0;
    for (uint64_t i = 0; i < p; ++i) new_index[i + 1] = sum += u[i];
  } else {
    brim_parallel::inclusive_scan(IndexRange{0, p, 1}, 0, u, new_index.data() + 1);
  }
  // Rows are read from a copy because the resize cuts off the tail, and parallel moves could
  // overwrite rows not yet read.
  Vec<double> old(props.size());
  brim_parallel::copy(props.size() <= 10000 ? brim_parallel::ExecutionPolicy::Serial
                                            : brim_parallel::ExecutionPolicy::Parallel,
                      props.begin(), props.end(), old.begin());
  props.resize(width * static_cast<uint64_t>(new_index[p]));
  ForItems(p, serial ? p : 0, ctx, [&](uint64_t i) {
    // An unused row has the same new index as the next used one and would overwrite it.
    if (!u[i]) return;
    std::copy(old.data() + i * width, old.data() + (i + 1) * width,
              props.data() + static_cast<uint64_t>(new_index[i]) * width);
  });
  if (Cancelled(ctx)) return;
  ForItems(h, serial ? h : 0, ctx, [&](uint64_t i) { pv[i] = new_index[static_cast<uint64_t>(pv[i])]; });
}

// ------------------------------------------------------------ corner rotation

void Solid::Impl::per_triangle_pass(const ExecutionContext::Impl* ctx) {
  // Rotates each triangle so that its smallest start vertex comes first, keeping the winding, then
  // repairs the opposites. The repair is a separate pass because it reads neighbours, which must
  // all have been rotated.
  const uint64_t h = halfedges.size();
  const uint64_t t = h / 3;
  halfedges.make_unique();
  int* sv = halfedges.start_vertex.vec().data();
  int* op = halfedges.opposite.vec().data();
  int* pv = halfedges.prop_vertex.vec().data();
  ForItems(t, h < 30003 ? t : 0, ctx, [&](uint64_t f) {
    const uint64_t b = 3 * f;
    if (sv[b] < 0) return;
    // Starts (7, 3, 5) give k = 1 and become (3, 5, 7); opposites and property vertices turn with
    // them.
    int k = 0;
    if (sv[b + 1] < sv[b + k]) k = 1;
    if (sv[b + 2] < sv[b + k]) k = 2;
    if (k == 0) return;
    const int s[3] = {sv[b], sv[b + 1], sv[b + 2]};
    const int o[3] = {op[b], op[b + 1], op[b + 2]};
    const int p[3] = {pv[b], pv[b + 1], pv[b + 2]};
    for (int j = 0; j < 3; ++j) {
      const int from = (k + j) % 3;
      sv[b + j] = s[from];
      op[b + j] = o[from];
      pv[b + j] = p[from];
    }
  });
  if (Cancelled(ctx)) return;
  ForItems(t, t <= 10000 ? t : 0, ctx, [&](uint64_t f) {
    for (uint64_t j = 0; j < 3; ++j) {
      const int a = sv[3 * f + j];
      if (a < 0) return;
      // Triangles have not moved, so the old opposite still names the right neighbour, only
      // perhaps the wrong corner.
      const int q = op[3 * f + j] / 3;
      for (int k = 0; k < 3; ++k) {
        // The opposite of a halfedge starting at a is the one that ends at a. In a neighbour with
        // starts (2, 4, 9) and a = 4, that is k = 0.
        if (sv[3 * q + (k + 1) % 3] == a) {
          op[3 * f + j] = 3 * q + k;
          break;
        }
      }
    }
  });
}

}  // namespace brim_boolean
