// Splitting of pinched vertices: every fan of a vertex but the one with the
// vertex's smallest outgoing halfedge gets a copy of the vertex. The
// parallel form claims vertices per fan, reports the losing fans, and
// splits them serially in ascending order, as the serial form does.
#include <atomic>
#include <mutex>

#include "foundation/geometry/boolean/per_thread/per_thread.h"
#include "foundation/geometry/boolean/pinched_edges/pinched_edges.h"
#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {
// Gives each surplus fan of a vertex a vertex of its own by rewriting start_vertex around the fan.
// Small meshes are handled in one ascending scan with a bitset for vertices and one for halfedges.
// Larger ones are searched in parallel without touching the mesh, and the edits follow on the
// calling thread once the reports are sorted.
constexpr uint64_t kSerialFanScan = 10000;  // halfedges
}  // namespace

void Solid::Impl::split_pinched_vertices() {
  const uint64_t n = halfedges.size(), nv = positions.size();
  // This raw pointer stays usable through the edits because they grow positions and leave the
  // halfedge arrays at their length.
  int* start = halfedges.start_vertex.vec().data();
  const int* opp = halfedges.opposite.data();
  auto new_vertex_for_fan = [&](int h) {
    const int w = static_cast<int>(positions.size());
    positions.push_back(positions[static_cast<uint64_t>(start[h])]);
    int t = h;
    do {
      start[t] = w;
      t = next_halfedge(opp[t]);
    } while (t != h);
  };

  if (n <= kSerialFanScan) {
    Vec<uint64_t> vbits = Bits_make(nv), hbits = Bits_make(n);
    for (uint64_t h = 0; h < n; ++h) {
      if (Bits_test(hbits, h)) continue;
      const int v = start[h];
      if (v == -1) continue;
      const int hi = static_cast<int>(h);
      if (!Bits_test(vbits, static_cast<uint64_t>(v))) {
        Bits_set(vbits, static_cast<uint64_t>(v));
        int t = hi;
        do {
          Bits_set(hbits, static_cast<uint64_t>(t));
          t = next_halfedge(opp[t]);
        } while (t != hi);
      } else {
        int t = hi;
        do {
          Bits_set(hbits, static_cast<uint64_t>(t));
          t = next_halfedge(opp[t]);
        } while (t != hi);
        // The fan's bits are set before this call, so the scan does not look up the new vertex
        // number, which lies beyond the nv bits of vbits.
        new_vertex_for_fan(hi);
      }
    }
    return;
  }

  Vec<uint64_t> fan_of_vertex(nv);
  uint64_t* fov = fan_of_vertex.data();
  brim_parallel::for_range(brim_parallel::IndexRange{0, nv, 1}, [&](brim_parallel::IndexRange r) {
    for (uint64_t i = r.begin; i < r.end; ++i) fov[i] = ~uint64_t{0};
  });
  PerThread<Vec<uint64_t>> bits([n] { return Bits_make(n); });
  Vec<uint64_t> reports;
  std::mutex lock;
  brim_parallel::for_range(brim_parallel::IndexRange{0, n, 1}, [&](brim_parallel::IndexRange r) {
    Vec<uint64_t>& mine = bits.local();
    Vec<uint64_t> local;
    for (uint64_t h = r.begin; h < r.end; ++h) {
      if (Bits_test(mine, h)) continue;
      Bits_set(mine, h);
      const int v = start[h];
      if (v == -1) continue;
      // A range may enter a fan in the middle, so the whole fan is walked: entering {12, 5003} at
      // 5003 still yields 12, and workers meeting the same fan agree on its name.
      uint64_t smallest = h;
      const int hi = static_cast<int>(h);
      for (int t = next_halfedge(opp[hi]); t != hi; t = next_halfedge(opp[t])) {
        Bits_set(mine, static_cast<uint64_t>(t));
        smallest = std::min(smallest, static_cast<uint64_t>(t));
      }
      uint64_t e = ~uint64_t{0};
      // On success e keeps the all-ones value; on failure it receives the fan that claimed the
      // vertex first.
      std::atomic_ref<uint64_t>(fov[v]).compare_exchange_strong(e, smallest);
      if (e == ~uint64_t{0} || e == smallest) continue;
      // Which fan claims first depends on timing, so both are reported. With fans 5, 12 and 40 and
      // 12 claiming first, the list becomes 5, 12, 40 after sorting; 5 keeps the vertex and the
      // others get copies.
      local.push_back(smallest);
      local.push_back(e);
    }
    if (!local.empty()) {
      std::lock_guard<std::mutex> g(lock);
      for (uint64_t x : local) reports.push_back(x);
    }
  });
  Reports_sort(reports);
  Reports_unique(reports);
  Vec<uint64_t> owned = Bits_make(nv);
  for (uint64_t r : reports) {
    // Each fan is listed once and edits rename just their own fan, so start[r] is still the
    // original vertex, below nv.
    const int v = start[r];
    if (!Bits_test(owned, static_cast<uint64_t>(v))) Bits_set(owned, static_cast<uint64_t>(v));
    else new_vertex_for_fan(static_cast<int>(r));
  }
}

}  // namespace brim_boolean
