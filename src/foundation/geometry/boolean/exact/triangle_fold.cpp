// The arrangement builder's driver and its first stage: triangles sorted by
// vertex set and folded, projection axes, boxes, the edge table and the box
// tree.
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/exact/gbx_sort.h"

namespace gbx {

namespace {

constexpr uint64_t kIndexLimit = uint64_t{1} << 30;
constexpr uint64_t kPackedBelow = uint64_t{1} << 21;

struct FoldRecord {
  uint32_t v[3];  // ascending
  uint32_t tri;
  FoldRecord() {}  // unset: the arrays of them are filled in full
  FoldRecord(uint32_t a, uint32_t b, uint32_t c, uint32_t t) : v{a, b, c}, tri(t) {}
};

bool same_set(const FoldRecord& a, const FoldRecord& b) {
  return a.v[0] == b.v[0] && a.v[1] == b.v[1] && a.v[2] == b.v[2];
}

}  // namespace

bool Builder::sort_and_fold(StageTimer& timer) {
  const PreparedMesh& m = *mesh_;
  const uint64_t nt = m.triangles.size() / 3;
  const uint64_t np = m.points.size() / 3;
  stats_->tris = nt;
  if (np >= kIndexLimit || nt >= kIndexLimit) return false;

  HeapVector<FoldRecord> recs;
  reserve_large(recs, nt);
  recs.resize(nt);
  parallel_range(nt, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      uint32_t a = m.triangles[3 * t], b = m.triangles[3 * t + 1], c = m.triangles[3 * t + 2];
      if (a > b) std::swap(a, b);
      if (b > c) std::swap(b, c);
      if (a > b) std::swap(a, b);
      recs[t] = {a, b, c, static_cast<uint32_t>(t)};
    }
  });
  if (np < kPackedBelow) {
    HeapVector<KeyedRecord> keys;
    reserve_large(keys, nt);
    keys.resize(nt);
    parallel_range(nt, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t t = lo; t < hi; ++t)
        keys[t] = {(uint64_t{recs[t].v[0]} << 42) | (uint64_t{recs[t].v[1]} << 21) | recs[t].v[2],
                   static_cast<uint32_t>(t), 0};
    });
    sort_keyed(keys);
    HeapVector<FoldRecord> sorted;
    reserve_large(sorted, nt);
    sorted.resize(nt);
    for (uint64_t i = 0; i < nt; ++i) sorted[i] = recs[keys[i].value];
    recs.swap(sorted);
  } else {
    std::sort(recs.begin(), recs.end(), [](const FoldRecord& a, const FoldRecord& b) {
      if (a.v[0] != b.v[0]) return a.v[0] < b.v[0];
      if (a.v[1] != b.v[1]) return a.v[1] < b.v[1];
      if (a.v[2] != b.v[2]) return a.v[2] < b.v[2];
      return a.tri < b.tri;
    });
  }
  timer.lap("geo_sort");

  PointStore& st = *store_;
  st.fold_offsets.clear();
  st.fold_members.clear();
  st.fold_signs.clear();
  folded_triangles.clear();
  // Room for every triangle up front: grown by doubling, each array was
  // copied several times over and the copies touched fresh pages.
  st.fold_offsets.reserve(nt + 1);
  st.fold_members.reserve(nt);
  st.fold_signs.reserve(nt);
  reserve_large(folded_triangles, 3 * nt);
  for (uint64_t i = 0; i < nt;) {
    uint64_t j = i + 1;
    while (j < nt && same_set(recs[i], recs[j])) ++j;
    const uint32_t first = recs[i].tri;
    const uint32_t a = m.triangles[3 * first], b = m.triangles[3 * first + 1], c = m.triangles[3 * first + 2];
    bool degenerate = a == b || b == c || a == c;
    if (!degenerate) {
      const double* pa = &m.points[3 * uint64_t{a}];
      const double* pb = &m.points[3 * uint64_t{b}];
      const double* pc = &m.points[3 * uint64_t{c}];
      static constexpr int kPlanes[3][2] = {{1, 2}, {2, 0}, {0, 1}};
      degenerate = true;
      for (const auto& uw : kPlanes)
        if (orient2d_explicit(pa[uw[0]], pa[uw[1]], pb[uw[0]], pb[uw[1]], pc[uw[0]], pc[uw[1]]) != 0) {
          degenerate = false;
          break;
        }
    }
    if (degenerate) {
      stats_->degenerate += j - i;
    } else {
      folded_triangles.insert(folded_triangles.end(), {a, b, c});
      st.fold_offsets.push_back(static_cast<uint32_t>(st.fold_members.size()));
      for (uint64_t r = i; r < j; ++r) {
        const uint32_t t = recs[r].tri;
        const uint32_t* v = &m.triangles[3 * uint64_t{t}];
        const int pos = v[0] == a ? 0 : (v[1] == a ? 1 : 2);
        st.fold_members.push_back(t);
        st.fold_signs.push_back(v[(pos + 1) % 3] == b ? int8_t{1} : int8_t{-1});
      }
    }
    i = j;
  }
  st.fold_offsets.push_back(static_cast<uint32_t>(st.fold_members.size()));
  const uint64_t nf = folded_triangles.size() / 3;
  stats_->geo = nf;
  st.folded_triangles = folded_triangles;
  timer.lap("geo_fold");

  axis.assign(nf, 0);
  orientation.assign(nf, 0);
  reserve_large(st.triangle_boxes, 6 * nf);
  st.triangle_boxes.assign(6 * nf, 0.0);
  parallel_range(nf, 4096, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const double* p[3];
      for (int k = 0; k < 3; ++k) p[k] = &m.points[3 * uint64_t{folded_triangles[3 * f + k]}];
      const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
      const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
      const double n[3] = {std::fabs(u[1] * v[2] - u[2] * v[1]), std::fabs(u[2] * v[0] - u[0] * v[2]),
                           std::fabs(u[0] * v[1] - u[1] * v[0])};
      // The axes by falling normal component, ties in axis order: a stable
      // sort of three, here without the sort's scratch allocation. The steps
      // are those of the library's buffered stable sort (the first two
      // ordered, then the third merged in from the back), so even NaN
      // components give the same order.
      int p0 = 0, p1 = 1;
      if (n[1] > n[0]) std::swap(p0, p1);
      int order[3] = {p0, p1, 2};
      if (n[2] > n[p1]) {
        order[2] = p1;
        if (n[2] > n[p0]) {
          order[1] = p0;
          order[0] = 2;
        } else {
          order[1] = 2;
        }
      }
      for (const int c : order) {
        const int a0 = (c + 1) % 3, a1 = (c + 2) % 3;
        const int32_t o = orient2d_explicit(p[0][a0], p[0][a1], p[1][a0], p[1][a1], p[2][a0], p[2][a1]);
        if (o != 0) {
          axis[f] = static_cast<uint8_t>(c);
          orientation[f] = static_cast<int8_t>(o);
          break;
        }
      }
      double* box = &st.triangle_boxes[6 * f];
      for (int k = 0; k < 3; ++k) {
        box[k] = std::min({p[0][k], p[1][k], p[2][k]});
        box[3 + k] = std::max({p[0][k], p[1][k], p[2][k]});
      }
    }
  });
  timer.lap("axes");

  HeapVector<KeyedRecord> edges;
  reserve_large(edges, 3 * nf);
  edges.resize(3 * nf);
  parallel_range(nf, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f)
      for (uint32_t k = 0; k < 3; ++k) {
        const uint64_t a = folded_triangles[3 * f + k], b = folded_triangles[3 * f + (k + 1) % 3];
        edges[3 * f + k] = {(std::min(a, b) << 32) | std::max(a, b), static_cast<uint32_t>(3 * f + k), 0};
      }
  });
  sort_keyed(edges);
  // Every corner is one record, so the walk below writes every entry.
  reserve_large(corner_edges, 3 * nf);
  corner_edges.resize(3 * nf);
  edge_vertices.clear();
  // A closed surface has three corners to every two edges: room for that
  // many edge ends up front instead of regrowth.
  edge_vertices.reserve(3 * nf);
  uint64_t edge_count = 0;
  for (size_t i = 0; i < edges.size();) {
    size_t j = i;
    while (j < edges.size() && edges[j].key == edges[i].key)
      corner_edges[edges[j++].value] = static_cast<uint32_t>(edge_count);
    edge_vertices.push_back(static_cast<uint32_t>(edges[i].key >> 32));
    edge_vertices.push_back(static_cast<uint32_t>(edges[i].key));
    ++edge_count;
    i = j;
  }
  // Point keys pack an edge id or a fold index into 31 bits; past that two
  // different points would share a key.
  if (!point_keys_fit(edge_count, nf)) return false;
  timer.lap("edges");

  st.box_tree.build(st.triangle_boxes);
  timer.lap("bvh");
  return true;
}

bool Builder::run() {
  StageTimer timer(&stats_->laps);
  const double start = brim::Clock_now_ms();
  if (!sort_and_fold(timer)) return false;
  const double sorted = brim::Clock_now_ms();
  stats_->sort_ms = sorted - start;
  classify_pairs();
  stats_->pairs_ms = brim::Clock_now_ms() - sorted;
  timer.lap("pairs");
  const double paired = brim::Clock_now_ms();
  make_points();
  timer.lap("points");
  sort_edges();
  timer.lap("edge_sort");
  const double sorted_edges = brim::Clock_now_ms();
  stats_->points_ms = sorted_edges - paired;
  build_clusters();
  const double clustered = brim::Clock_now_ms();
  stats_->clusters_ms = clustered - sorted_edges;
  timer.lap("clusters");
  assemble();
  stats_->assemble_ms = brim::Clock_now_ms() - clustered;
  timer.lap("assemble");
  return true;
}

bool build_arrangement(const PreparedMesh& mesh, PointStore& store, ArrangementStats* stats, PairProbe probe) {
  ArrangementStats local;
  ArrangementStats* s = stats ? stats : &local;
  *s = ArrangementStats{};
  Builder builder(&mesh, &store, s);
  builder.probe = probe;
  builder.release_spent_lists = true;
  return builder.run();
}

int32_t build_arrangement_checked(const PreparedMesh& mesh, PointStore& store, ArrangementStats* stats,
                                  PairProbe probe) {
  try {
    return build_arrangement(mesh, store, stats, probe) ? 1 : -1;
  } catch (...) {
    return -1;
  }
}

}  // namespace gbx
