// The points stage (one line-plane record per distinct implicit key) and the
// edge-sort stage (the points inside each edge ordered along it, coincident
// ones merged).
#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/exact/gbx_builder.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

namespace {

// Builds the point list from the keys the pair workers left, then orders the points along each
// edge. make_points has to run first: it sorts the implicit keys that key_index searches and makes
// every point its own root in point_map. sort_edges then groups points by edge, has
// sort_edge_range order the chains in parallel, and joins coincident points with unite after the
// loop.
constexpr const char* kPointsSource = "src/foundation/geometry/boolean/exact/intersection_points";
constexpr int kSiteAxisTie = 691;
constexpr uint64_t kEdgeGrain = 256;
constexpr int32_t kStageSort = 4;
constexpr uint64_t kKindMask = kKeyEdgeEdge | kKeyEdgeFace;
constexpr uint64_t kFieldMask = kKeyFieldLimit - 1;

inline double coord(const PointRecord& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// The axis of the largest |d| component; a later axis wins only when strictly larger.
int dominant_axis(const double d[3]) {
  int k = 0;
  if (std::fabs(d[1]) > std::fabs(d[k])) k = 1;
  if (std::fabs(d[2]) > std::fabs(d[k])) k = 2;
  return k;
}

}  // namespace

uint32_t find_root(HeapVector<uint32_t>& parent, uint32_t p) {
  while (parent[p] != p) {
    parent[p] = parent[parent[p]];
    p = parent[p];
  }
  return p;
}

// The smaller index becomes the root. Explicit points precede implicit ones in the point list, so
// a merged group in point_map that holds an explicit point is represented by one.
bool unite(HeapVector<uint32_t>& parent, uint32_t a, uint32_t b) {
  const uint32_t ra = find_root(parent, a), rb = find_root(parent, b);
  if (ra == rb) return false;
  if (ra < rb)
    parent[rb] = ra;
  else
    parent[ra] = rb;
  return true;
}

// An explicit key is its own point index; an implicit one becomes its rank behind the explicit
// points: with 100 of those, the third key gives 102. A match is not checked, so the key must be
// one make_points collected.
uint32_t Builder::key_index(PointKey key) const {
  if ((key & kKindMask) == 0) return static_cast<uint32_t>(key);
  const auto it = std::lower_bound(implicit_keys.begin(), implicit_keys.end(), key);
  return store_->explicit_count + static_cast<uint32_t>(it - implicit_keys.begin());
}

void Builder::make_points() {
  implicit_keys.clear();
  for (const PairWorker& w : workers) {
    for (const EdgePoint& e : w.edge_points) implicit_keys.push_back(e.key);
    for (const FacePoint& f : w.face_points) implicit_keys.push_back(f.key);
    for (const PairSegment& s : w.segments) {
      implicit_keys.push_back(s.key0);
      implicit_keys.push_back(s.key1);
    }
  }
  implicit_keys.erase(std::remove_if(implicit_keys.begin(), implicit_keys.end(),
                                     [](PointKey k) { return (k & kKindMask) == 0; }),
                      implicit_keys.end());
  // Besides bringing duplicates together, the sort makes the numbering independent of which worker
  // found a key, and key_index needs it for its binary search.
  std::sort(implicit_keys.begin(), implicit_keys.end());
  implicit_keys.erase(std::unique(implicit_keys.begin(), implicit_keys.end()), implicit_keys.end());

  PointStore& st = *store_;
  const HeapVector<double>& coords = mesh_->points;
  const uint32_t n = static_cast<uint32_t>(coords.size() / 3);
  st.explicit_coords = coords;
  st.points.clear();
  reserve_large(st.points, uint64_t{n} + implicit_keys.size());
  for (uint32_t i = 0; i < n; ++i) {
    PointRecord r{};
    r.x = coords[3 * uint64_t{i}];
    r.y = coords[3 * uint64_t{i} + 1];
    r.z = coords[3 * uint64_t{i} + 2];
    r.refs[0] = i;
    r.kind = kExplicit;
    st.points.push_back(r);
  }
  st.explicit_count = n;

  for (const PointKey key : implicit_keys) {
    PointRecord r{};
    r.kind = kLpi;
    // The field from bit 31 up names the edge that forms the line; the low field names a triangle
    // for an edge-face key and a second edge otherwise.
    const uint32_t hi_field = static_cast<uint32_t>((key >> 31) & kFieldMask);
    const uint32_t lo_field = static_cast<uint32_t>(key & kFieldMask);
    const uint32_t a0 = edge_vertices[2 * uint64_t{hi_field}], a1 = edge_vertices[2 * uint64_t{hi_field} + 1];
    uint32_t plane[3];
    if (key & kKeyEdgeFace) {
      for (int k = 0; k < 3; ++k) plane[k] = folded_triangles[3 * uint64_t{lo_field} + k];
    } else {
      const uint32_t b0 = edge_vertices[2 * uint64_t{lo_field}], b1 = edge_vertices[2 * uint64_t{lo_field} + 1];
      const double *A0 = point(a0), *A1 = point(a1), *B0 = point(b0), *B1 = point(b1);
      const double da[3] = {A1[0] - A0[0], A1[1] - A0[1], A1[2] - A0[2]};
      const double db[3] = {B1[0] - B0[0], B1[1] - B0[1], B1[2] - B0[2]};
      const double nrm[3] = {da[1] * db[2] - da[2] * db[1], da[2] * db[0] - da[0] * db[2],
                             da[0] * db[1] - da[1] * db[0]};
      const int k = dominant_axis(nrm);
      // A point off edge B's line along the axis the two edges' normal
      // leans on most: the plane through B and it contains B but not A.
      double s[3] = {B0[0], B0[1], B0[2]};
      // Stepping towards zero and past it keeps a coordinate between -1 and 1 in that range: 0.75
      // becomes -0.25, and 0 becomes 1.
      s[k] += B0[k] > 0 ? -1.0 : 1.0;
      plane[0] = b0;
      plane[1] = b1;
      plane[2] = PointStore_add_entry(st, s[0], s[1], s[2]);
    }
    r.refs[0] = a0;
    r.refs[1] = a1;
    r.refs[2] = plane[0];
    r.refs[3] = plane[1];
    r.refs[4] = plane[2];
    lpi_approx(st.entry(a0), st.entry(a1), st.entry(plane[0]), st.entry(plane[1]), st.entry(plane[2]), r);
    st.points.push_back(r);
  }
  stats_->implicit = implicit_keys.size();
  point_map.resize(st.points.size());
  for (uint32_t i = 0; i < point_map.size(); ++i) point_map[i] = i;
}

void Builder::sort_edges() {
  *stage_tag_slot() = kStageSort;
  HeapVector<std::pair<uint32_t, uint32_t>> pairs;
  for (const PairWorker& w : workers)
    for (const EdgePoint& e : w.edge_points) pairs.emplace_back(e.edge, key_index(e.key));
  std::sort(pairs.begin(), pairs.end());
  // The same point can be reported on an edge more than once; the chain must hold it only once.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  const uint64_t ne = edge_vertices.size() / 2;
  reserve_large(edge_chains, ne);
  edge_chains.assign(ne, {});
  for (const auto& [edge, p] : pairs) edge_chains[edge].push_back(p);

  brim_boolean::PerThread<HeapVector<std::pair<uint32_t, uint32_t>>> merge_lists(
      [] { return HeapVector<std::pair<uint32_t, uint32_t>>(); });
  // sort_edge_range reaches the lists through this pointer to a local object, so it can run only
  // until the pointer is cleared below.
  sort_merges_ = &merge_lists;
  parallel_range(ne, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { sort_edge_range(lo, hi); });
  sort_merges_ = nullptr;
  // Merges wait until here because unite changes point_map, which all edges share; inside the loop
  // each thread fills only its own list.
  merge_lists.for_each([&](uint64_t, const HeapVector<std::pair<uint32_t, uint32_t>>& list) {
    for (const auto& [kept, dropped] : list) unite(point_map, kept, dropped);
  });
  stats_->anomalies += edge_anomalies.load(std::memory_order_relaxed);
}

void Builder::sort_edge_range(uint64_t first, uint64_t last) {
  const PointStore& st = *store_;
  auto& merges = sort_merges_->local();
  for (uint64_t e = first; e < last; ++e) {
    HeapVector<uint32_t>& chain = edge_chains[e];
    if (chain.empty()) continue;
    const double *p0 = point(edge_vertices[2 * e]), *p1 = point(edge_vertices[2 * e + 1]);
    const double d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const int axis = dominant_axis(d);
    // Flips the comparison for an edge that runs down the axis, so each chain goes from the edge's
    // first vertex to its second.
    const int direction = p1[axis] > p0[axis] ? 1 : -1;
    std::sort(chain.begin(), chain.end(), [&](uint32_t a, uint32_t b) {
      return st.compare_axis(st.points[a], st.points[b], axis) * direction < 0;
    });
    size_t j = 1;
    // Here j counts the kept points, and chain[j - 1] is the last of them. For a, b, c with b
    // equal to a, b is queued to merge into a, c moves to index 1, and the chain ends as a, c.
    for (size_t i = 1; i < chain.size(); ++i) {
      const PointRecord &L = st.points[chain[j - 1]], &N = st.points[chain[i]];
      bool differ;
      if (L.kind == kExplicit && N.kind == kExplicit) {
        differ = coord(L, axis) != coord(N, axis);
      } else {
        // Stored coordinates settle clear gaps cheaply. Only a gap within the tolerance, which
        // covers both points' error terms, needs compare_axis.
        const double diff = coord(L, axis) - coord(N, axis);
        const double tol =
            (std::fabs(diff) * kApproxEps + (L.err + N.err) + kApproxTiny) * kCertifyFactor + kApproxTiny;
        differ = std::fabs(diff) > tol || st.compare_axis(L, N, axis) != 0;
      }
      if (differ) {
        chain[j++] = chain[i];
      } else if (st.same_point(L, N)) {
        merges.emplace_back(chain[j - 1], chain[i]);
      } else {
        report_anomaly(kPointsSource, kSiteAxisTie);
        edge_anomalies.fetch_add(1, std::memory_order_relaxed);
      }
    }
    chain.resize(j);
  }
}

}  // namespace gbx
