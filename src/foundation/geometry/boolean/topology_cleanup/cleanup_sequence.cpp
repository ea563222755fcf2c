// The clean-up sequence: the repairs of finish_edit, then short-edge
// collapse, redundant seam vertices (simplify only) and sliver swaps.
// Candidates are gathered in parallel on large meshes; edits always run
// here, one after another, in ascending halfedge order.
#include <cstdint>

#include "foundation/geometry/boolean/per_thread/per_thread.h"
#include "foundation/geometry/boolean/pinched_edges/pinched_edges.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {
// Runs repairs, collapses and swaps in a fixed order, since each pass works on the mesh the one
// before it left. A pass first scans with a predicate that only reads, then edits from the
// finished list, so a candidate describes the mesh as it was before that pass's first edit. The
// vertex index f separates old vertices from new ones: the short-edge and redundant-vertex scans
// skip what lies wholly below it, and 0 admits the whole mesh. The constant is the largest
// halfedge count still scanned on one thread.
constexpr double kSerialCandidateScan = 100000.0;  // halfedges
}  // namespace

// pred runs on several threads at once for large meshes, so it must not write shared state.
template <class Pred>
Vec<uint64_t> Solid::Impl::collect_candidates(Pred&& pred) const {
  const uint64_t n = halfedges.size();
  Vec<uint64_t> out;
  if (!(static_cast<double>(n) > kSerialCandidateScan)) {
    for (uint64_t h = 0; h < n; ++h)
      if (pred(h)) out.push_back(h);
    return out;
  }
  PerThread<Vec<uint64_t>> lists([] { return Vec<uint64_t>(); });
  brim_parallel::for_range(brim_parallel::IndexRange{0, n, 1}, [&](brim_parallel::IndexRange r) {
    Vec<uint64_t>& mine = lists.local();
    for (uint64_t h = r.begin; h < r.end; ++h)
      if (pred(h)) mine.push_back(h);
  });
  out = PerThread_combine(lists);
  // Threads take ranges in no fixed order; sorting gives the same ascending list as the serial
  // branch.
  Reports_sort(out);
  return out;
}

bool Solid::Impl::is_short_edge(uint64_t h, double limit, int32_t f) const {
  if (halfedges.opposite[h] < 0) return false;
  const int a = halfedges.start_vertex[h];
  const int b = halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(static_cast<int>(h)))];
  if (a < f && b < f) return false;
  // Here at least one end is new. With f = 100, halfedge 120 to 40 is measured against limit, but
  // 40 to 120 against epsilon. Both halves of an edge are scanned, so a mixed edge gets the limit
  // test from its new end.
  const double m = b < f ? limit : epsilon;
  const linalg::double3 d = positions[static_cast<uint64_t>(a)] - positions[static_cast<uint64_t>(b)];
  // Comparing squares saves a root. The test is strict, so an edge exactly m long is kept, and NaN
  // positions never count as short.
  return m * m > d.x * d.x + d.y * d.y + d.z * d.z;
}

bool Solid::Impl::is_redundant_vertex(uint64_t hu, int32_t f) const {
  const int h = static_cast<int>(hu);
  const int* opp = halfedges.opposite.data();
  if (opp[h] < 0) return false;
  if (halfedges.start_vertex[hu] < f) return false;
  const TriSource* src = provenance.tri_sources.data();
  const TriSource first = src[h / 3];
  TriSource second{};
  bool has_second = false;
  // Steps round the start vertex through opposite and next, and ends only on returning to h, so
  // the triangles there must form a closed ring of paired halfedges. Sources A A B B A pass; A B C
  // fails on reaching C.
  for (int t = next_halfedge(opp[h]); t != h; t = next_halfedge(opp[t])) {
    const TriSource& s = src[t / 3];
    if (same_source(s, first)) continue;
    if (has_second && same_source(s, second)) continue;
    if (has_second) return false;
    second = s;
    has_second = true;
  }
  return true;
}

void Solid::Impl::collapse_short_edges(int32_t f) {
  // With f = 0, as Solid::simplify passes it, both limits are epsilon.
  const double limit = f != 0 ? tolerance : epsilon;
  const Vec<uint64_t> candidates = collect_candidates([&](uint64_t h) { return is_short_edge(h, limit, f); });
  Vec<int> scratch;
  for (uint64_t h : candidates) {
    collapse_edge(static_cast<int>(h), scratch, limit, f);
    scratch.resize(0);
  }
}

uint64_t Solid::Impl::collapse_redundant_vertices(int32_t f) {
  const Vec<uint64_t> candidates = collect_candidates([&](uint64_t h) { return is_redundant_vertex(h, f); });
  Vec<int> scratch;
  uint64_t collapsed = 0;
  for (uint64_t h : candidates) {
    collapsed += collapse_edge(static_cast<int>(h), scratch, -1, 0);
    scratch.resize(0);
  }
  return collapsed;
}

void Solid::Impl::swap_degenerate_edges(int32_t f) {
  Vec<int> visit;
  // Entries start at -1 and tags at 1, so no entry equals a tag before one is written.
  visit.resize(halfedges.size(), -1);
  int32_t tag = 0;
  Vec<int> stack, scratch;
  const Vec<uint64_t> candidates = collect_candidates([&](uint64_t h) { return is_swappable(h, f); });
  for (uint64_t h : candidates) {
    ++tag;
    swap_edge(static_cast<int>(h), tag, visit, stack, scratch);
    // Follow-up edges are worked off last in, first out, under the same tag, before the next
    // candidate starts.
    while (!stack.empty()) {
      const int e = stack.back();
      stack.resize(stack.size() - 1);
      swap_edge(e, tag, visit, stack, scratch);
    }
  }
}

void Solid::Impl::finish_edit() {
  if (halfedges.size() == 0) return;
  halfedges.make_unique();
  split_pinched_vertices();
  dedupe_edges();
}

void Solid::Impl::clean_topology(int32_t first_new_vertex) {
  if (halfedges.size() == 0) return;
  finish_edit();
  collapse_short_edges(first_new_vertex);
  swap_degenerate_edges(first_new_vertex);
  compute_vertex_normals();
}

void Solid::Impl::simplify_topology(int32_t first_new_vertex) {
  if (halfedges.size() == 0) return;
  finish_edit();
  collapse_short_edges(first_new_vertex);
  // A collapse can remove the last triangle of a source around a neighbouring vertex and make that
  // vertex redundant too, so passes repeat until one collapses nothing.
  while (collapse_redundant_vertices(first_new_vertex) != 0) {
  }
  swap_degenerate_edges(first_new_vertex);
  // Normals come last because the collapses and swaps change the triangles around the vertices.
  compute_vertex_normals();
}

}  // namespace brim_boolean
