// The clusters stage (pair results in shared point roots, coplanar sets,
// each set that needs it triangulated) and the assembly of the arrangement
// output: shared crossing points, a sweep that merges coincident implicit
// points, output triangles with coverage, edge chains, edge groups.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/exact/gbx_sort.h"

namespace gbx {

namespace {

constexpr int32_t kStageAssemble = 5;
constexpr uint64_t kClusterGrain = 8;
constexpr uint64_t kKeepGrain = 16;
constexpr uint64_t kCountGrain = 8192;
constexpr uint64_t kWriteGrain = 4096;
constexpr uint64_t kCornerGrain = 16384;
constexpr uint64_t kMatchGrain = 4096;
constexpr uint64_t kNewIndexMask = kNewPointBit - 1;
// The backstop's window: relative slack of the approximations, margin on
// their error bounds, and an absolute floor.
constexpr double kSweepRelative = 4e-16;
constexpr double kSweepErrFactor = 1.0001;
constexpr double kSweepFloor = 1e-300;

inline double coord(const PointRecord& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }
// The lower point goes in the high half, so both directions of a side share a key, and sorted keys
// run by lower point: 7 to 3 and 3 to 7 both give (3 << 32) | 7.
inline uint64_t side_key(uint32_t a, uint32_t b) {
  return (uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

// Exclusive prefix sums of `counts` in place; returns the total.
uint64_t exclusive_scan(HeapVector<uint32_t>& counts) {
  uint64_t sum = 0;
  // Counts 2, 0, 3 become starts 0, 2, 2 with total 5.
  for (uint32_t& c : counts) {
    const uint32_t v = c;
    c = static_cast<uint32_t>(sum);
    sum += v;
  }
  return sum;
}

}  // namespace

// Gathers what the pair workers found into flat lists per folded triangle, joins coplanar
// triangles into sets and triangulates the sets that something crosses. Point ids are replaced by
// their roots before sorting, so duplicates found by different pairs fall together.
void Builder::build_clusters() {
  PointStore& st = *store_;
  const uint32_t np = static_cast<uint32_t>(point_map.size());
  for (uint32_t p = 0; p < np; ++p) find_root(point_map, p);
  const uint64_t nf = folded_triangles.size() / 3;

  HeapVector<std::pair<uint32_t, uint32_t>> face;
  for (const PairWorker& w : workers)
    for (const FacePoint& f : w.face_points) face.emplace_back(f.fold, find_root(point_map, key_index(f.key)));
  std::sort(face.begin(), face.end());
  face.erase(std::unique(face.begin(), face.end()), face.end());
  face_point_offsets.assign(nf + 1, 0);
  face_point_ids.resize(face.size());
  for (size_t i = 0; i < face.size(); ++i) {
    // Counts go one slot ahead, so after the running sum triangle f owns the ids from offsets[f]
    // up to offsets[f + 1]. Points on triangles 0, 0, 2 of three give 0, 2, 2, 3.
    ++face_point_offsets[face[i].first + 1];
    face_point_ids[i] = face[i].second;
  }
  for (uint64_t f = 0; f < nf; ++f) face_point_offsets[f + 1] += face_point_offsets[f];

  segment_records.clear();
  for (const PairWorker& w : workers)
    for (const PairSegment& s : w.segments) {
      const uint32_t p = find_root(point_map, key_index(s.key0)), q = find_root(point_map, key_index(s.key1));
      // A segment whose ends share a root has no length left and is dropped.
      if (p != q) segment_records.push_back({s.fold, s.other, p, q});
    }
  // All four fields take part in the order, so the list does not depend on which worker found a
  // segment.
  std::sort(segment_records.begin(), segment_records.end(), [](const SegmentRecord& a, const SegmentRecord& b) {
    return std::tie(a.triangle, a.p, a.q, a.other) < std::tie(b.triangle, b.p, b.q, b.other);
  });
  segment_offsets.assign(nf + 1, 0);
  for (const SegmentRecord& s : segment_records) ++segment_offsets[s.triangle + 1];
  for (uint64_t f = 0; f < nf; ++f) segment_offsets[f + 1] += segment_offsets[f];

  for (HeapVector<uint32_t>& chain : edge_chains)
    for (uint32_t& p : chain) p = find_root(point_map, p);

  cluster_parent.resize(nf);
  for (uint64_t f = 0; f < nf; ++f) cluster_parent[f] = static_cast<uint32_t>(f);
  for (const PairWorker& w : workers)
    for (const CoplanarPair& c : w.coplanar_pairs) unite(cluster_parent, c.a, c.b);
  cluster_root.resize(nf);
  for (uint64_t f = 0; f < nf; ++f) cluster_root[f] = find_root(cluster_parent, static_cast<uint32_t>(f));

  cluster_index.assign(nf, -1);
  int32_t count = 0;
  for (uint64_t i = 0; i < nf; ++i) {
    const uint32_t r = cluster_root[i];
    // A set of several triangles always has a member that is not its own root, so every such set
    // is selected. A lone triangle needs a point, a segment or a crossed edge.
    bool needs = r != i || face_point_offsets[i + 1] > face_point_offsets[i] ||
                 segment_offsets[i + 1] > segment_offsets[i];
    for (int k = 0; k < 3 && !needs; ++k) needs = !edge_chains[corner_edges[3 * i + static_cast<uint64_t>(k)]].empty();
    // The number is stored at the root alone; other members keep -1, so every lookup has to go
    // through cluster_root first.
    if (needs && cluster_index[r] < 0) cluster_index[r] = count++;
  }
  HeapVector<HeapVector<uint32_t>> members(static_cast<size_t>(count));
  for (uint64_t j = 0; j < nf; ++j)
    if (const int32_t c = cluster_index[cluster_root[j]]; c >= 0) members[static_cast<size_t>(c)].push_back(static_cast<uint32_t>(j));

  clusters.assign(static_cast<size_t>(count), ClusterResult{});
  std::atomic<uint64_t> split{0}, multi{0};
  parallel_range(static_cast<uint64_t>(count), kClusterGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      // Relaxed order is enough for the counters: they guard no other data and are read after the
      // parallel range. Each cluster writes only its own result slot.
      split.fetch_add(1, std::memory_order_relaxed);
      if (members[c].size() > 1) multi.fetch_add(1, std::memory_order_relaxed);
      triangulate_cluster(members[c], clusters[c]);
    }
  });
  take_cluster_laps(stats_->laps);
  stats_->split = split.load();
  stats_->multi = multi.load();
  (void)st;
}

// Finds points that lie at the same place but still have different roots. Windows on the
// approximate coordinates pick the candidates, and same_point makes the decision before anything
// is joined. Implicit points are compared with each other first, then with the explicit points
// that cluster triangles use.
void Builder::merge_backstop() {
  const PointStore& st = *store_;
  const uint32_t np = static_cast<uint32_t>(st.points.size());
  HeapVector<uint32_t> implicit;
  for (uint32_t p = st.explicit_count; p < np; ++p) implicit.push_back(p);
  if (implicit.empty()) return;

  // Sweep along the axis the points spread on most: on one axis only, a
  // model cut by a plane x = c puts every cut point in one window.
  int a = 0;
  // Starting below zero lets the first axis win even when all points coincide and every spread is
  // 0.
  double best = -1;
  for (int k = 0; k < 3; ++k) {
    double lo = INFINITY, hi = -INFINITY;
    for (const uint32_t p : implicit) {
      lo = std::min(lo, coord(st.points[p], k));
      hi = std::max(hi, coord(st.points[p], k));
    }
    if (hi - lo > best) {
      best = hi - lo;
      a = k;
    }
  }
  const int b = (a + 1) % 3, c = (a + 2) % 3;
  // Equal coordinates fall back to the index, which keeps the order and therefore the merges
  // repeatable.
  auto by_axis = [&](uint32_t x, uint32_t y) {
    const double cx = coord(st.points[x], a), cy = coord(st.points[y], a);
    return cx < cy || (cx == cy && x < y);
  };
  std::sort(implicit.begin(), implicit.end(), by_axis);
  auto merge = [&](uint32_t p, uint32_t q) {
    // Points already joined skip the costlier test and are not counted as a merge again.
    if (find_root(point_map, p) == find_root(point_map, q)) return;
    if (!st.same_point(st.points[p], st.points[q])) return;
    unite(point_map, p, q);
    ++stats_->merges;
  };
  for (size_t m = 0; m < implicit.size(); ++m) {
    const PointRecord& pm = st.points[implicit[m]];
    for (size_t w = m + 1; w < implicit.size(); ++w) {
      const PointRecord& pw = st.points[implicit[w]];
      // The window grows with coordinate size and with both error bounds. Two points near 1.0 with
      // no error get about 8e-16.
      const double tx = (std::fabs(coord(pw, a)) + std::fabs(coord(pm, a))) * kSweepRelative +
                        (pw.err + pm.err) * kSweepErrFactor + kSweepFloor;
      // The list is sorted along this axis, so the first gap wider than the window ends the scan
      // for m.
      if (coord(pw, a) - coord(pm, a) > tx) break;
      auto apart = [&](int k) {
        return std::fabs(coord(pw, k) - coord(pm, k)) >
               (std::fabs(coord(pm, k)) + std::fabs(coord(pw, k))) * kSweepRelative + tx;
      };
      if (apart(b) || apart(c)) continue;
      merge(implicit[m], implicit[w]);
    }
  }

  // An explicit point that no cluster triangle has as a corner is left out of the second sweep.
  HeapVector<uint8_t> used(st.explicit_count, 0);
  for (const ClusterResult& r : clusters)
    for (const uint64_t id : r.corner_ids)
      if (id < st.explicit_count) used[id] = 1;
  HeapVector<uint32_t> marked;
  for (uint32_t v = 0; v < st.explicit_count; ++v)
    if (used[v]) marked.push_back(v);
  std::sort(marked.begin(), marked.end(), by_axis);
  for (const uint32_t p : implicit) {
    const PointRecord& pp = st.points[p];
    // Only the implicit point brings an error bound here. At 2.0 with err 0 the window reaches
    // about 8e-16 to either side.
    const double d = std::fabs(coord(pp, a)) * kSweepRelative + pp.err * kSweepErrFactor + kSweepFloor;
    const double from = coord(pp, a) - d, to = coord(pp, a) + d;
    // The binary search relies on `marked` being sorted along the same axis.
    auto it = std::partition_point(marked.begin(), marked.end(),
                                   [&](uint32_t v) { return coord(st.points[v], a) < from; });
    for (; it != marked.end() && coord(st.points[*it], a) <= to; ++it) {
      const PointRecord& pv = st.points[*it];
      auto near = [&](int k) {
        return std::fabs(coord(pv, k) - coord(pp, k)) <= std::fabs(coord(pp, k)) * kSweepRelative + d;
      };
      if (near(b) && near(c)) merge(p, *it);
    }
  }
}

// Builds the output in a fixed order: all point merges come first, then one table of final roots
// is taken, and triangles, chains and groups are derived from it. A merge made after that table
// would not reach the output.
void Builder::assemble() {
  *stage_tag_slot() = kStageAssemble;
  StageTimer timer(&stats_->laps);
  PointStore& st = *store_;
  const size_t nc = clusters.size();

  // a.tpi: one shared point per distinct plane triple.
  HeapVector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>> entries;
  for (size_t c = 0; c < nc; ++c)
    for (size_t k = 0; k < clusters[c].new_point_planes.size(); ++k) {
      const auto& t = clusters[c].new_point_planes[k];
      entries.emplace_back(t[0], t[1], t[2], static_cast<uint32_t>(c), static_cast<uint32_t>(k));
    }
  // Equal plane triples become neighbours, with the lowest cluster and slot first, so the point
  // that is kept does not depend on thread timing. Triples match position by position, so the same
  // planes must be listed in the same order.
  std::sort(entries.begin(), entries.end());
  HeapVector<HeapVector<uint32_t>> new_index(nc);
  for (size_t c = 0; c < nc; ++c) new_index[c].resize(clusters[c].new_points.size());
  for (size_t i = 0; i < entries.size();) {
    const auto& [t0, t1, t2, c0, k0] = entries[i];
    const uint32_t index = static_cast<uint32_t>(st.points.size());
    // If cluster 2 slot 0 and cluster 5 slot 3 hold the same triple, the point of cluster 2 is
    // stored and both slots map to its index.
    st.points.push_back(clusters[c0].new_points[k0]);
    ++stats_->tpi;
    size_t j = i;
    for (; j < entries.size() && std::get<0>(entries[j]) == t0 && std::get<1>(entries[j]) == t1 &&
           std::get<2>(entries[j]) == t2;
         ++j)
      new_index[std::get<3>(entries[j])][std::get<4>(entries[j])] = index;
    i = j;
  }
  // Each appended point starts as its own root; without these entries the merges below would index
  // past the map.
  for (uint32_t p = static_cast<uint32_t>(point_map.size()); p < st.points.size(); ++p) point_map.push_back(p);
  // Turns a cluster's point id into a global index. Ids with the new-point bit count within their
  // own cluster, so the cluster number is needed too.
  auto resolve = [&](size_t c, uint64_t id) {
    return (id & kNewPointBit) ? new_index[c][id & kNewIndexMask] : static_cast<uint32_t>(id);
  };
  for (size_t c = 0; c < nc; ++c) {
    stats_->anomalies += clusters[c].anomalies;
    for (const auto& [existing, merged] : clusters[c].merges) unite(point_map, resolve(c, existing), resolve(c, merged));
  }
  timer.lap("a.tpi");

  // Runs after the new points are stored and the clusters' own merges applied, so it covers them
  // all and skips pairs already joined.
  merge_backstop();
  timer.lap("a.backstop");

  // a.tris
  const uint32_t np = static_cast<uint32_t>(st.points.size());
  // A flat copy of the roots lets the parallel ranges below look points up without going through
  // the map.
  HeapVector<uint32_t> root(np);
  for (uint32_t p = 0; p < np; ++p) root[p] = find_root(point_map, p);
  HeapVector<HeapVector<std::array<uint32_t, 3>>> kept(nc);
  HeapVector<HeapVector<uint32_t>> kept_at(nc);
  parallel_range(nc, kKeepGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const ClusterResult& r = clusters[c];
      const size_t n = r.corner_ids.size() / 3;
      for (size_t t = 0; t < n; ++t) {
        std::array<uint32_t, 3> tri;
        for (int k = 0; k < 3; ++k) tri[k] = root[resolve(c, r.corner_ids[3 * t + static_cast<size_t>(k)])];
        // Merging can pull two corners together, and such a triangle has no area left. The
        // original number of each survivor is kept because source_starts is indexed by it.
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
        kept[c].push_back(tri);
        kept_at[c].push_back(static_cast<uint32_t>(t));
      }
    }
  });
  for (size_t c = 0; c < nc; ++c) stats_->anomalies += clusters[c].corner_ids.size() / 3 - kept[c].size();

  const uint64_t nf = folded_triangles.size() / 3;
  // The last triangle may have no closing entry, and its sources then run to the end of the list:
  // starts 0, 2 with five ids give triangle 1 the ids 2 to 4.
  auto source_end = [&](const ClusterResult& r, uint32_t t) {
    return t + 1 < r.source_starts.size() ? r.source_starts[t + 1] : static_cast<uint32_t>(r.source_ids.size());
  };
  // First of two passes. An untouched triangle counts one output; a cluster's whole output is
  // booked on its root triangle and its other members count zero.
  HeapVector<uint32_t> tri_first(nf), cov_first(nf);
  parallel_range(nf, kCountGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int32_t c = cluster_index[cluster_root[f]];
      if (c < 0) {
        tri_first[f] = 1;
        cov_first[f] = st.fold_offsets[f + 1] - st.fold_offsets[f];
      } else if (cluster_root[f] == f) {
        const ClusterResult& r = clusters[static_cast<size_t>(c)];
        uint32_t cov = 0;
        for (const uint32_t t : kept_at[static_cast<size_t>(c)]) cov += source_end(r, t) - r.source_starts[t];
        tri_first[f] = static_cast<uint32_t>(kept[static_cast<size_t>(c)].size());
        cov_first[f] = cov;
      } else {
        tri_first[f] = cov_first[f] = 0;
      }
    }
  });
  // The counts become write positions, so the second pass can fill disjoint stretches in parallel.
  // It must take the same branches as the counting pass, or the stretches would overlap or leave
  // gaps.
  const uint64_t T = exclusive_scan(tri_first), N = exclusive_scan(cov_first);
  reserve_large(st.out_triangles, 3 * T);
  st.out_triangles.resize(3 * T);
  st.out_axis.resize(T);
  st.out_source.resize(T);
  st.coverage_offsets.resize(T + 1);
  st.coverage_triangles.resize(N);
  st.coverage_signs.resize(N);
  st.split_flags.assign(stats_->tris, 0);
  parallel_range(nf, kWriteGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int32_t c = cluster_index[cluster_root[f]];
      uint64_t t = tri_first[f], e = cov_first[f];
      if (c < 0) {
        const uint32_t* v = &folded_triangles[3 * f];
        const int32_t s = orientation[f];
        st.out_triangles[3 * t] = v[0];
        // An orientation below 1 swaps the last two corners: (5, 8, 9) with -1 is written as (5,
        // 9, 8).
        st.out_triangles[3 * t + 1] = s >= 1 ? v[1] : v[2];
        st.out_triangles[3 * t + 2] = s >= 1 ? v[2] : v[1];
        st.out_axis[t] = axis[f];
        st.out_source[t] = static_cast<uint32_t>(f);
        st.coverage_offsets[t] = static_cast<uint32_t>(e);
        for (uint32_t i = st.fold_offsets[f]; i < st.fold_offsets[f + 1]; ++i, ++e) {
          st.coverage_triangles[e] = st.fold_members[i];
          // The two signs multiply, so a member folded in reverse under a reversed triangle comes
          // out as +1.
          st.coverage_signs[e] = static_cast<int8_t>(s * st.fold_signs[i]);
        }
      } else if (cluster_root[f] == f) {
        const size_t ci = static_cast<size_t>(c);
        const ClusterResult& r = clusters[ci];
        for (size_t i = 0; i < kept[ci].size(); ++i, ++t) {
          for (int k = 0; k < 3; ++k) st.out_triangles[3 * t + static_cast<uint64_t>(k)] = kept[ci][i][static_cast<size_t>(k)];
          st.out_axis[t] = r.axis;
          st.out_source[t] = r.first_member;
          st.coverage_offsets[t] = static_cast<uint32_t>(e);
          const uint32_t at = kept_at[ci][i];
          for (uint32_t s = r.source_starts[at]; s < source_end(r, at); ++s, ++e) {
            st.coverage_triangles[e] = r.source_ids[s];
            st.coverage_signs[e] = r.source_signs[s];
          }
        }
      }
    }
  });
  // The closing entry gives the last triangle an end like all others.
  st.coverage_offsets[T] = static_cast<uint32_t>(N);
  // Six corner ids mean at least two triangles, so a source is flagged only if its cluster was
  // really divided. The count is taken before collapsed triangles were dropped.
  for (const ClusterResult& r : clusters)
    if (r.corner_ids.size() >= 6)
      for (const uint32_t s : r.source_ids) st.split_flags[s] = 1;
  stats_->out = T;
  timer.lap("a.tris");

  // a.chains
  reserve_large(st.edge_vertices, edge_vertices.size());
  st.edge_vertices = edge_vertices;
  const uint64_t ne = edge_vertices.size() / 2;
  HeapVector<uint32_t> chain_first(ne);
  parallel_range(ne, kCountGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      // Neighbouring points with the same root count once: roots 3, 7, 7, 5 give length 3 and so
      // two sides. An edge whose points all merged has length 1 and no side.
      uint32_t length = 1, prev = root[edge_vertices[2 * e]];
      for (const uint32_t p : edge_chains[e]) {
        if (root[p] != prev) ++length;
        prev = root[p];
      }
      if (prev != root[edge_vertices[2 * e + 1]]) ++length;
      chain_first[e] = length;
    }
  });
  const uint64_t chain_total = exclusive_scan(chain_first);
  st.chain_offsets.assign(chain_first.begin(), chain_first.end());
  st.chain_offsets.push_back(static_cast<uint32_t>(chain_total));
  st.chain_points.resize(chain_total);
  // Repeats the skipping rule of the count above exactly; a difference would write into the next
  // edge's part.
  parallel_range(ne, kCountGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      uint32_t* out = &st.chain_points[st.chain_offsets[e]];
      size_t n = 0;
      out[n++] = root[edge_vertices[2 * e]];
      for (const uint32_t p : edge_chains[e])
        if (root[p] != out[n - 1]) out[n++] = root[p];
      if (root[edge_vertices[2 * e + 1]] != out[n - 1]) out[n++] = root[edge_vertices[2 * e + 1]];
    }
  });
  timer.lap("a.chains");

  // From here on only the output triangles, the chains and the edge table
  // are read: what the pair, point and cluster stages left behind goes
  // back to the heap now, so the side records and the groups can take its
  // memory instead of adding to it.
  if (release_spent_lists) {
    release(edge_chains);
    release(corner_edges);
    release(face_point_offsets);
    release(face_point_ids);
    release(segment_offsets);
    release(segment_records);
    release(cluster_parent);
    release(cluster_root);
    release(cluster_index);
    release(clusters);
    release(implicit_keys);
    release(point_map);
    release(folded_triangles);
    release(axis);
    release(orientation);
  }
  // These lists belong to this call and go in either case. The resolve and source_end helpers hold
  // references to such data, so they must not be used from here on.
  release(root);
  release(kept);
  release(kept_at);
  release(tri_first);
  release(cov_first);
  release(new_index);
  release(entries);

  // a.groups
  const uint64_t nk = 3 * T;
  HeapVector<KeyedRecord> sides;
  reserve_large(sides, nk);
  sides.resize(nk);
  parallel_range(T, kCountGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t)
      for (uint64_t k = 0; k < 3; ++k)
        sides[3 * t + k] = {side_key(st.out_triangles[3 * t + k], st.out_triangles[3 * t + (k + 1) % 3]),
                            static_cast<uint32_t>(3 * t + k), 0};
  });
  sort_keyed(sides);
  // One pass in order finds where each group starts and its key; then each
  // group writes its own corners. No per-corner group number is kept.
  st.group_offsets.clear();
  st.group_offsets.reserve(nk + 1);
  HeapVector<uint64_t> group_keys;
  group_keys.reserve(nk);
  for (uint64_t i = 0; i < nk; ++i)
    if (i == 0 || sides[i].key != sides[i - 1].key) {
      st.group_offsets.push_back(static_cast<uint32_t>(i));
      group_keys.push_back(sides[i].key);
    }
  const uint32_t groups = static_cast<uint32_t>(group_keys.size());
  // Closes the last group; with no triangles the offsets hold just this 0.
  st.group_offsets.push_back(static_cast<uint32_t>(nk));
  reserve_large(st.corner_group, nk);
  st.corner_group.resize(nk);
  reserve_large(st.group_corners, nk);
  st.group_corners.resize(nk);
  parallel_range(groups, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t g = lo; g < hi; ++g)
      for (uint32_t i = st.group_offsets[g]; i < st.group_offsets[g + 1]; ++i) {
        // Each corner occurs once among the sides, so no two groups write the same slot.
        st.corner_group[sides[i].value] = static_cast<uint32_t>(g);
        st.group_corners[i] = sides[i].value;
      }
  });
  timer.lap("a.groups");

  // a.input_edges
  st.group_input_edge.assign(groups, -1);
  // One slot per chain point, for the side that starts there. A chain's last point starts none and
  // keeps -1.
  HeapVector<int32_t> slot(chain_total, -1);
  // The keys are in order, so the groups whose lower point is v run from
  // first_group[v] to first_group[v + 1]; a side is looked up among those
  // few instead of across all groups.
  const uint64_t nv = st.points.size();
  HeapVector<uint32_t> first_group(nv + 2);
  {
    uint32_t g = 0;
    // Runs one step past nv so that the end of the last range can be read too. Groups with lower
    // points 0, 0, 2 give 0, 2, 2, 3 for v from 0 to 3.
    for (uint64_t v = 0; v <= nv + 1; ++v) {
      while (g < groups && (group_keys[g] >> 32) < v) ++g;
      first_group[v] = g;
    }
  }
  parallel_range(ne, kMatchGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e)
      for (uint32_t i = st.chain_offsets[e]; i + 1 < st.chain_offsets[e + 1]; ++i) {
        const uint64_t key = side_key(st.chain_points[i], st.chain_points[i + 1]);
        const uint64_t lower = key >> 32;
        auto from = group_keys.begin(), to = group_keys.end();
        if (lower <= nv) {
          from = group_keys.begin() + first_group[lower];
          to = group_keys.begin() + first_group[lower + 1];
        }
        const auto it = std::lower_bound(from, to, key);
        // A side that no output triangle has keeps -1 and is passed over below.
        if (it != to && *it == key) slot[i] = static_cast<int32_t>(it - group_keys.begin());
      }
  });
  // Done serially in edge order: when several input edges run along one group, the lowest edge
  // number wins, whatever order the parallel lookup ran in.
  for (uint64_t e = 0; e < ne; ++e)
    for (uint32_t i = st.chain_offsets[e]; i + 1 < st.chain_offsets[e + 1]; ++i)
      if (slot[i] >= 0 && st.group_input_edge[static_cast<size_t>(slot[i])] < 0)
        st.group_input_edge[static_cast<size_t>(slot[i])] = static_cast<int32_t>(e);
  timer.lap("a.input_edges");
}

}  // namespace gbx
