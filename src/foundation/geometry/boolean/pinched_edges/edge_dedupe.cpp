// Separation of duplicate edges: two edges between one pair of vertices.
// Within one fan the second edge gets a copy of its end vertex and two
// zero-area triangles close the gap; across fans the fan is split off.
#include <mutex>

#include "foundation/geometry/boolean/per_thread/per_thread.h"
#include "foundation/geometry/boolean/pinched_edges/pinched_edges.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {
// Looks for halfedges that run between the same two vertices as a lower-numbered one of their fan,
// and pulls such pairs apart by adding vertices. dedupe_edges works in rounds: a read-only search
// fills a report list, on one thread or over the pool, and dedupe_edge then edits the mesh report
// by report on the calling thread. Edits append vertices and triangles and renumber no halfedge,
// so the remaining reports of a round stay valid indices.
constexpr uint64_t kSerialFanScan = 10000;  // halfedges
}  // namespace

void Solid::Impl::find_duplicate_edges(uint64_t lo, uint64_t hi, Vec<uint64_t>& bits, Vec<uint64_t>& out) const {
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  auto end_of = [&](int t) { return start[next_halfedge(t)]; };
  EndVertexMap ends;
  for (uint64_t au = lo; au < hi; ++au) {
    const int a = static_cast<int>(au);
    if (Bits_test(bits, au) || start[a] == -1 || end_of(a) == -1) continue;
    ends.clear();
    int t = a;
    // The first lap steps from one halfedge leaving the vertex to the next and covers the whole
    // fan, even outside [lo, hi), so the smallest halfedge per end vertex does not depend on where
    // the lap began.
    do {
      Bits_set(bits, static_cast<uint64_t>(t));
      if (start[t] != -1 && end_of(t) != -1) ends.record(end_of(t), t);
      t = next_halfedge(opp[t]);
    } while (t != a);
    // The second lap needs the finished table: if 10 and 31 both end at vertex 7, ends holds 7 ->
    // 10 and 31 is reported.
    do {
      if (start[t] != -1 && end_of(t) != -1 && ends.find(end_of(t)) != t) out.push_back(static_cast<uint64_t>(t));
      t = next_halfedge(opp[t]);
    } while (t != a);
  }
}

void Solid::Impl::dedupe_edges() {
  for (;;) {
    const uint64_t n = halfedges.size();
    Vec<uint64_t> reports;
    if (n <= kSerialFanScan) {
      Vec<uint64_t> bits = Bits_make(n);
      find_duplicate_edges(0, n, bits, reports);
    } else {
      // Each worker marks its own bitset, so a fan reaching into several ranges can be reported
      // more than once; sorting and the unique step remove the repeats.
      PerThread<Vec<uint64_t>> bits([n] { return Bits_make(n); });
      std::mutex lock;
      brim_parallel::for_range(brim_parallel::IndexRange{0, n, 1}, [&](brim_parallel::IndexRange r) {
        Vec<uint64_t> local;
        find_duplicate_edges(r.begin, r.end, bits.local(), local);
        if (local.empty()) return;
        std::lock_guard<std::mutex> g(lock);
        for (uint64_t x : local) reports.push_back(x);
      });
    }
    if (reports.empty()) return;
    // Both sizes edit in ascending halfedge order, so the result does not
    // depend on which side of the threshold the mesh falls.
    Reports_sort(reports);
    Reports_unique_serial(reports);
    for (uint64_t h : reports) dedupe_edge(static_cast<int>(h));
  }
}

void Solid::Impl::dedupe_edge(int h) {
  Vec<int>& start = halfedges.start_vertex.vec();
  Vec<int>& opp = halfedges.opposite.vec();
  Vec<int>& pv = halfedges.prop_vertex.vec();
  auto S = [&](int i) -> int& { return start[static_cast<uint64_t>(i)]; };
  auto O = [&](int i) -> int& { return opp[static_cast<uint64_t>(i)]; };
  auto copy_vertex = [&](int v) {
    const int w = static_cast<int>(positions.size());
    positions.push_back(positions[static_cast<uint64_t>(v)]);
    if (!vertex_normals.empty()) vertex_normals.push_back(vertex_normals[static_cast<uint64_t>(v)]);
    return w;
  };
  auto give_fan = [&](int from, int w) {
    int t = from;
    do {
      S(t) = w;
      t = next_halfedge(O(t));
    } while (t != from);
  };
  // The new partners are -1 until the caller links them; like is a halfedge of the triangle whose
  // source and normal are copied.
  auto append_triangle = [&](int s0, int s1, int s2, int p0, int p1, int p2, int like) {
    for (int s : {s0, s1, s2}) start.push_back(s);
    for (int i = 0; i < 3; ++i) opp.push_back(-1);
    for (int p : {p0, p1, p2}) pv.push_back(p);
    const uint64_t t = static_cast<uint64_t>(like / 3);
    if (!provenance.tri_sources.empty()) provenance.tri_sources.push_back(provenance.tri_sources[t]);
    if (!face_normals.empty()) face_normals.push_back(face_normals[t]);
  };

  const int vs = S(h), h1 = next_halfedge(h), ve = S(h1);
  const int pe = pv[static_cast<uint64_t>(h1)], o = O(h1);
  bool same_fan = false;
  // c steps through the halfedges ending at ve. One that starts at vs is the other edge; arriving
  // back at h means this fan does not hold it.
  int c = o;
  for (;;) {
    if (c == h) break;
    if (S(c) == vs) {
      same_fan = true;
      break;
    }
    c = O(next_halfedge(c));
  }
  bool separate_unit = !same_fan;
  if (same_fan) {
    const int w = copy_vertex(ve);
    const int cp = O(next_halfedge(c));
    // The halfedges leaving ve from next(cp) through h1 move to w, so h now ends at w while c
    // still ends at ve.
    for (int t = cp; t != o;) {
      const int u = next_halfedge(t);
      S(u) = w;
      t = O(u);
    }
    const int nh = static_cast<int>(start.size());
    append_triangle(ve, w, S(cp), pe, pe, pv[static_cast<uint64_t>(cp)], cp);
    // O(cp) must be read before the next link overwrites it.
    link_opposites(opp.data(), nh + 2, O(cp));
    link_opposites(opp.data(), nh + 1, cp);
    append_triangle(w, ve, S(o), pe, pe, pv[static_cast<uint64_t>(o)], o);
    link_opposites(opp.data(), nh + 5, O(o));
    link_opposites(opp.data(), nh + 4, o);
    link_opposites(opp.data(), nh + 3, nh);
    separate_unit = cp == h;
  }
  if (separate_unit) give_fan(h1, copy_vertex(ve));
  // Read after the links above, because O(h) has become nh + 1 when cp == h.
  const int q = O(h);
  // An edge from ve still arriving in this fan means both edges share the fan of vs, which then
  // stays whole; otherwise h's fan gets its own vs.
  for (int t = O(next_halfedge(q)); t != q; t = O(next_halfedge(t)))
    if (S(t) == ve) return;
  give_fan(next_halfedge(q), copy_vertex(vs));
}

}  // namespace brim_boolean
