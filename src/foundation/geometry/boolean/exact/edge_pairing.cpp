// The emission's edge pairing: the kept half-edges of every arrangement edge
// are matched with their opposites (by angular order about the edge where
// three or more meet), and the corners joined across matched edges become
// one output point each.
#include <algorithm>
#include <atomic>

#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/per_thread/per_thread.h"
#include "runtime/parallel/parallel.h"

namespace gbx {

namespace {

// Matches each kept half-edge with one running the other way along the same edge, then merges the
// corners that matched edges bring together. A half-edge is named by the corner it starts from,
// and kNone in opposite marks one without a partner. pair_edges handles the groups in parallel,
// settling pairs directly and passing groups of three or more to pair_fan. The corners are united
// serially afterwards, because parent is shared by all groups.
constexpr const char* kPairSource = "src/foundation/geometry/boolean/exact/edge_pairing";
constexpr int kSiteSameDirection = 809;
constexpr int kSiteLoneSide = 813;
constexpr uint64_t kGroupGrain = 4096;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Steps within the same triangle, so corner 5 is followed by 3.
inline uint32_t next_corner(uint32_t c) { return 3 * (c / 3) + (c % 3 + 1) % 3; }

}  // namespace

// Sorts the triangles around the edge by angle, starting from the first member's, and joins
// neighbours that run in opposite directions. Forward means running from the lower point index to
// the higher. If the directions do not balance, the surplus members keep kNone.
void Adapter::pair_fan(HeapVector<uint32_t>& members, const HeapVector<int8_t>& orientation,
                       HeapVector<uint32_t>& opposite) const {
  const PointStore& st = arrangement;
  const uint32_t s = oriented_point(members[0], orientation);
  const uint32_t e = oriented_point(next_corner(members[0]), orientation);
  const uint32_t lo = std::min(s, e), hi = std::max(s, e);
  struct Member {
    uint32_t id;
    uint32_t apex;
    bool forward;
    int cls;
  };
  HeapVector<Member> fan(members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    const uint32_t id = members[k];
    fan[k] = {id, oriented_point(next_corner(next_corner(id)), orientation), oriented_point(id, orientation) == lo, 0};
  }
  const PointRecord& plo = st.points[lo];
  const PointRecord& phi = st.points[hi];
  const PointRecord& apex0 = st.points[fan[0].apex];
  static constexpr int kPairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
  int32_t h = 0;
  int pa = 0, pb = 1;
  for (const auto& pair : kPairs) {
    // Takes the first projection in which the edge and the first apex are not collinear; h then
    // tells which side that apex is on.
    pa = pair[0];
    pb = pair[1];
    h = st.orient2d(plo, phi, apex0, pa, pb);
    if (h != 0) break;
  }
  for (size_t k = 1; k < fan.size(); ++k) {
    const PointRecord& ap = st.points[fan[k].apex];
    const int32_t o = st.orient3d(plo, phi, apex0, ap);
    // Classes follow the turn: 0 in the first half-plane, 1 on its positive side, 2 in the
    // opposite half-plane, 3 on the negative side. Only within 1 or 3, each spanning less than
    // half a turn, does orient3d give a consistent order.
    if (o > 0)
      fan[k].cls = 1;
    else if (o < 0)
      fan[k].cls = 3;
    else
      fan[k].cls = (h != 0 && st.orient2d(plo, phi, ap, pa, pb) == h) ? 0 : 2;
  }
  std::stable_sort(fan.begin(), fan.end(), [&](const Member& x, const Member& y) {
    if (x.cls != y.cls) return x.cls < y.cls;
    // Members of class 0 or 2 share one half-plane, and the stable sort leaves them in input
    // order.
    if (x.cls == 0 || x.cls == 2) return false;
    return st.orient3d(plo, phi, st.points[x.apex], st.points[y.apex]) > 0;
  });

  const size_t n = fan.size();
  HeapVector<uint8_t> paired(n, 0);
  auto join = [&](size_t a, size_t b) {
    opposite[fan[a].id] = fan[b].id;
    opposite[fan[b].id] = fan[a].id;
    paired[a] = paired[b] = 1;
  };
  // Adjacent pairs come first, each forward member taking the backward one just before it,
  // cyclically. In the order F B B F this joins 3 with 2; the second pass then steps back from 0
  // past 3 and 2 and joins it with 1.
  for (size_t k = 0; k < n; ++k) {
    const size_t prev = (k + n - 1) % n;
    if (fan[k].forward && !paired[k] && !fan[prev].forward && !paired[prev]) join(k, prev);
  }
  for (size_t k = 0; k < n; ++k) {
    if (!fan[k].forward || paired[k]) continue;
    for (size_t step = 1; step < n; ++step) {
      const size_t j = (k + n - step) % n;
      if (!fan[j].forward && !paired[j]) {
        join(k, j);
        break;
      }
    }
  }
}

uint64_t Adapter::pair_edges(const HeapVector<int8_t>& orientation, HeapVector<uint32_t>& parent,
                             HeapVector<uint32_t>& opposite) {
  const PointStore& st = arrangement;
  const uint64_t C = st.out_triangles.size();
  parent.resize(C);
  for (uint64_t i = 0; i < C; ++i) parent[i] = static_cast<uint32_t>(i);
  opposite.assign(C, kNone);
  brim_boolean::PerThread<HeapVector<uint32_t>> slots([] { return HeapVector<uint32_t>(); });
  std::atomic<uint64_t> nonmanifold{0};
  const uint64_t G = st.group_offsets.empty() ? 0 : st.group_offsets.size() - 1;
  parallel_range(G, kGroupGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    HeapVector<uint32_t> members;
    HeapVector<uint32_t>& out = slots.local();
    for (uint64_t g = lo; g < hi; ++g) {
      members.clear();
      for (uint32_t k = st.group_offsets[g]; k < st.group_offsets[g + 1]; ++k) {
        const uint32_t h = st.group_corners[k], t = h / 3;
        if (orientation[t] == 0) continue;
        // A reversed triangle lists its corners in the other order, so the half-edge is
        // renumbered: in triangle 4, corner 12 becomes 14 and 13 stays 13.
        members.push_back(orientation[t] > 0 ? h : 3 * t + 2 - h % 3);
      }
      if (members.size() == 2) {
        const uint32_t a = members[0], b = members[1];
        if (oriented_point(a, orientation) == oriented_point(b, orientation)) {
          report_anomaly(kPairSource, kSiteSameDirection);
          out.push_back(a);
          out.push_back(b);
        } else {
          opposite[a] = b;
          opposite[b] = a;
        }
      } else if (members.size() == 1) {
        report_anomaly(kPairSource, kSiteLoneSide);
        out.push_back(members[0]);
      } else if (members.size() >= 3) {
        nonmanifold.fetch_add(1, std::memory_order_relaxed);
        pair_fan(members, orientation, opposite);
        // All members of a fan are listed in unpaired_edges, including those that found a partner.
        out.insert(out.end(), members.begin(), members.end());
      }
    }
  });
  unpaired_edges.clear();
  slots.for_each([&](uint64_t, const HeapVector<uint32_t>& s) {
    unpaired_edges.insert(unpaired_edges.end(), s.begin(), s.end());
  });
  for (uint64_t i = 0; i < C; ++i) {
    const uint32_t e = opposite[i];
    // Each pair is handled once, from its lower index. Opposites run in reverse, so the start of
    // one is united with the end of the other.
    if (e == kNone || e < i) continue;
    unite(parent, static_cast<uint32_t>(i), next_corner(e));
    unite(parent, next_corner(static_cast<uint32_t>(i)), e);
  }
  return nonmanifold.load();
}

}  // namespace gbx
