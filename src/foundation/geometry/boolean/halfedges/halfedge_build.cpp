// Pairing of halfedges by sorting them by edge.
//
// All backward halfedges (end < start) come first, ordered by (end, start,
// index), then all forward ones by (start, end, index). On a closed oriented
// surface every edge has as many halfedges each way, so the two halves line
// up run by run and slot i pairs with slot half + i. Small vertex counts
// order by a stable sort of 64-bit edge keys; large ones by a counting sort
// into two buckets per vertex, which is linear and avoids sorting by key.
// Both give the same order.
#include <algorithm>
#include <array>
#include <atomic>
#include <utility>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;

// The apex (the triangle's third vertex) rides along, so the opposed-pair
// pass reads one record per candidate instead of two.
struct HalfedgeEnds {
  int start_vertex;
  int end_vertex;
  int prop_vertex;
  int apex;
};

struct EdgeBucketEntry {
  uint32_t far_vertex;
  int triangle;
  int halfedge;
};

constexpr uint64_t kSerialTriangles = 100000;
constexpr int64_t kBucketMethodVertices = 0x40000;

template <class F>
void ForTriangles(uint64_t n, F&& body) {
  if (n <= kSerialTriangles) {
    for (uint64_t t = 0; t < n; ++t) body(t);
    return;
  }
  brim_parallel::for_range(IndexRange{0, n, 1}, [&](IndexRange r) {
    for (uint64_t t = r.begin; t < r.end; ++t) body(t);
  });
}

// Exclusive prefix sum of int counters in place.
struct CounterScan {
  int* a;
  int sum;
  CounterScan fresh() const { return {a, 0}; }
  void pre_pass(uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) sum += a[i];
  }
  void final_pass(uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const int v = a[i];
      a[i] = sum;
      sum += v;
    }
  }
  void absorb(const CounterScan& o) { sum += o.sum; }
};

void OrderByKeys(const int* pos, const int* prop, uint64_t n, Vec<HalfedgeEnds>& ends, Vec<int>& order) {
  const uint64_t h = 3 * n;
  Vec<uint64_t> keys(h);
  ForTriangles(n, [&](uint64_t t) {
    for (int i = 0; i < 3; ++i) {
      const uint64_t x = 3 * t + i;
      const int s = pos[x], e = pos[3 * t + (i + 1) % 3];
      ends[x] = {s, e, prop[x], pos[3 * t + (i + 2) % 3]};
      const uint32_t lo = static_cast<uint32_t>(std::min(s, e)) | (s < e ? 0x80000000u : 0u);
      keys[x] = uint64_t{lo} << 32 | static_cast<uint32_t>(std::max(s, e));
    }
  });
  brim_parallel::iota(order.begin(), order.end());
  auto before = [k = keys.data()](int a, int b) { return k[a] < k[b]; };
  if (h > 10000) {
    Vec<int> scratch(h);
    brim_parallel::copy(brim_parallel::ExecutionPolicy::Parallel, order.begin(), order.end(), scratch.begin());
    brim_parallel::merge_sort(scratch.data(), order.data(), 0, h, before);
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
}

void OrderByBuckets(const int* pos, const int* prop, uint64_t n, int v, Vec<HalfedgeEnds>& ends, Vec<int>& order) {
  const uint64_t h = 3 * n;
  const uint64_t buckets = 2 * static_cast<uint64_t>(v);
  const bool serial = n <= kSerialTriangles;
  Vec<int> counter(0);
  counter.resize(buckets, 0);
  int* c = counter.data();
  auto bucket = [v](int s, int e) { return static_cast<uint64_t>(e < s ? e : v + s); };
  ForTriangles(n, [&](uint64_t t) {
    for (int i = 0; i < 3; ++i) {
      const uint64_t x = 3 * t + i;
      const int s = pos[x], e = pos[3 * t + (i + 1) % 3];
      ends[x] = {s, e, prop[x], pos[3 * t + (i + 2) % 3]};
      if (serial) ++c[bucket(s, e)];
      else std::atomic_ref<int>(c[bucket(s, e)]).fetch_add(1, std::memory_order_relaxed);
    }
  });
  CounterScan scan{c, 0};
  brim_parallel::scan(IndexRange{0, buckets, 1}, scan);

  Vec<EdgeBucketEntry> entries(h);
  ForTriangles(n, [&](uint64_t t) {
    for (int i = 0; i < 3; ++i) {
      const uint64_t x = 3 * t + i;
      const HalfedgeEnds& he = ends[x];
      const uint64_t b = bucket(he.start_vertex, he.end_vertex);
      const int slot = serial ? c[b]++ : std::atomic_ref<int>(c[b]).fetch_add(1, std::memory_order_relaxed);
      entries[static_cast<uint64_t>(slot)] = {static_cast<uint32_t>(std::max(he.start_vertex, he.end_vertex)),
                                              static_cast<int>(t), static_cast<int>(x)};
    }
  });
  // Entries of one bucket share their near vertex; no two share both far
  // vertex and triangle, so any sort gives one answer.
  auto by_edge = [](const EdgeBucketEntry& a, const EdgeBucketEntry& b) {
    const int fa = static_cast<int>(a.far_vertex), fb = static_cast<int>(b.far_vertex);
    return fa != fb ? fa < fb : a.triangle < b.triangle;
  };
  auto sort_bucket = [&](uint64_t k) {
    const uint64_t lo = k ? static_cast<uint64_t>(c[k - 1]) : 0, hi = static_cast<uint64_t>(c[k]);
    EdgeBucketEntry* e = entries.data();
    if (hi - lo <= 16) {
      for (uint64_t i = lo + 1; i < hi; ++i) {
        const EdgeBucketEntry x = e[i];
        uint64_t j = i;
        for (; j > lo && by_edge(x, e[j - 1]); --j) e[j] = e[j - 1];
        e[j] = x;
      }
    } else {
      std::sort(e + lo, e + hi, by_edge);
    }
    for (uint64_t r = lo; r < hi; ++r) order[r] = e[r].halfedge;
  };
  if (serial) {
    for (uint64_t k = 0; k < buckets; ++k) sort_bucket(k);
  } else {
    brim_parallel::for_range(IndexRange{0, buckets, 1}, [&](IndexRange r) {
      for (uint64_t k = r.begin; k < r.end; ++k) sort_bucket(k);
    });
  }
}

}  // namespace

void Solid::Impl::build_halfedges(VecView<const int> prop_triples, VecView<const int> position_triples) {
  const int* prop = prop_triples.data;
  const int* pos = position_triples.size ? position_triples.data : prop;
  const uint64_t n = prop_triples.size / 3;
  const uint64_t h = 3 * n;
  const int v = static_cast<int>(positions.size());

  Vec<HalfedgeEnds> ends(h);
  Vec<int> order(h);
  if (v < kBucketMethodVertices) OrderByKeys(pos, prop, n, ends, order);
  else OrderByBuckets(pos, prop, n, v, ends, order);

  Vec<uint8_t> flags(0);
  flags.resize(h, uint8_t{0});

  // Ranges of the first half that never split a run of one edge, so each
  // range owns its runs in both halves.
  const int half = static_cast<int>(h / 2);
  const int threads = static_cast<int>(std::max<uint32_t>(brim::Parallel_thread_count(), 1));
  int grain = std::max(1024, (half / threads) / 2);
  grain = std::min(grain, half);
  auto same_edge = [&](int a, int b) {
    return ends[a].start_vertex == ends[b].start_vertex && ends[a].end_vertex == ends[b].end_vertex;
  };
  Vec<std::array<int, 2>> ranges(0);
  ranges.reserve(128);
  for (int t = 0; t < half;) {
    int j = std::min(t + grain, half);
    while (j < half && same_edge(order[j - 1], order[j])) ++j;
    ranges.push_back({t, j});
    t = j;
  }

  // Two triangles on one vertex triple with opposite orientation meet on
  // all three edges; their halfedges are flagged in aligned slots and later
  // removed. The rest keep their order within each run.
  auto opposed = [&](uint64_t r) {
    const int lo = ranges[r][0], hi = ranges[r][1];
    int b = lo;
    for (int i = lo; i < hi; ++i) {
      const int p = order[i];
      const HalfedgeEnds& pe = ends[p];
      for (int j = b + half; j < hi + half; ++j) {
        const int c = order[j];
        if (ends[c].start_vertex != pe.end_vertex || ends[c].end_vertex != pe.start_vertex) break;
        if (flags[c] || ends[c].apex != pe.apex) continue;
        flags[p] = flags[c] = 1;
        const int s = half + i;
        // c takes slot s; the unflagged entries between shift one
        // unflagged slot towards j.
        int carry = c;
        if (j > s) {
          for (int u = s; u < j; ++u)
            if (!flags[order[u]]) std::swap(carry, order[u]);
        } else {
          for (int u = s; u > j; --u)
            if (!flags[order[u]]) std::swap(carry, order[u]);
        }
        order[j] = carry;
        break;
      }
      if (i + 1 < hi && !same_edge(order[i + 1], p)) b = i + 1;
    }
  };
  // About two ranges per thread, each a task of its own: a loop over so few
  // items would stay on this thread. Ranges share nothing, so the result is
  // the same however they are spread.
  if (n <= kSerialTriangles) {
    for (uint64_t r = 0; r < ranges.size(); ++r) opposed(r);
  } else {
    brim_parallel::run_tasks(ranges.size(), opposed);
  }

  halfedges.start_vertex = SharedVec<int>(Vec<int>(h));
  halfedges.opposite = SharedVec<int>(Vec<int>(h));
  halfedges.prop_vertex = SharedVec<int>(Vec<int>(h));
  int* sv = halfedges.start_vertex.vec().data();
  int* op = halfedges.opposite.vec().data();
  int* pv = halfedges.prop_vertex.vec().data();
  auto write = [&](uint64_t i) {
    const int p = order[i], q = order[half + i];
    if (flags[p]) {
      sv[p] = sv[q] = -1;
      op[p] = op[q] = -1;
      pv[p] = pv[q] = 0;
      return;
    }
    sv[p] = ends[p].start_vertex;
    pv[p] = ends[p].prop_vertex;
    sv[q] = ends[q].start_vertex;
    pv[q] = ends[q].prop_vertex;
    op[p] = q;
    op[q] = p;
  };
  brim_parallel::for_each_index(
      n <= kSerialTriangles ? brim_parallel::ExecutionPolicy::Serial : brim_parallel::ExecutionPolicy::Parallel, 0,
      static_cast<uint64_t>(half), nullptr, write);
  // With an odd count the last slot has no partner. It keeps its corner but
  // no opposite, which the halfedge check rejects.
  if (h % 2 == 1) {
    const int x = order[h - 1];
    sv[x] = ends[x].start_vertex;
    pv[x] = ends[x].prop_vertex;
    op[x] = -1;
  }
}

}  // namespace brim_boolean
