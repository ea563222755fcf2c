// Brute-force edge topology of a face list, the reference for the builders.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

// Derives edge numbers and adjacency lists directly from the faces with maps and plain loops, then
// compares a built EdgeTopology with them, list order included. Expect_matches_oracle reads the
// faces out of a Geometry and has Oracle_topology fill this struct from them. The edge number ties
// the struct together: it indexes keys and edge_faces, and is what corner_edges and point_edges
// store. Lookup_edge stays apart from the oracle and walks the record's own hash table.
struct OracleTopology {
  std::vector<uint64_t> keys;                       // by edge number
  std::vector<uint32_t> corner_edges;               // per corner, 0xFFFFFFFF for short faces
  std::vector<std::vector<uint32_t>> edge_faces;    // by edge number
  std::vector<std::vector<uint32_t>> point_faces;   // per point
  std::vector<std::vector<uint32_t>> point_edges;   // per point
};

// Edges numbered by first appearance, or (bucketed) by bucket first and
// first appearance within the bucket.
inline OracleTopology Oracle_topology(const FaceList& faces, uint32_t points, bool bucketed) {
  std::vector<uint64_t> first_seen;
  std::map<uint64_t, uint32_t> seen;
  for (const auto& f : faces) {
    if (f.size() < 2) continue;
    for (size_t j = 0; j < f.size(); ++j) {
      const uint64_t k = EdgeTopology_key(f[j], f[(j + 1) % f.size()]);
      // emplace refuses a key it already holds, so a shared edge keeps the place of its first
      // appearance.
      if (seen.emplace(k, uint32_t(first_seen.size())).second) first_seen.push_back(k);
    }
  }
  OracleTopology o;
  o.keys = first_seen;
  if (bucketed) {
    // Stability matters: edges of one bucket must keep their first-appearance order.
    std::stable_sort(o.keys.begin(), o.keys.end(),
                     [](uint64_t a, uint64_t b) { return EdgeTopology_bucket(a) < EdgeTopology_bucket(b); });
  }
  // Numbers are assigned after the sort, because bucketing moves keys away from their first-seen
  // positions.
  std::map<uint64_t, uint32_t> number;
  for (uint32_t e = 0; e < o.keys.size(); ++e) number[o.keys[e]] = e;
  o.edge_faces.resize(o.keys.size());
  o.point_faces.resize(points);
  o.point_edges.resize(points);
  for (uint32_t fi = 0; fi < faces.size(); ++fi) {
    const auto& f = faces[fi];
    for (size_t j = 0; j < f.size(); ++j) {
      // Done before the short-face test, so a one-corner face still counts for its point. A face
      // that repeats a point is listed there once per use.
      if (f[j] < points) o.point_faces[f[j]].push_back(fi);
      if (f.size() < 2) {
        // The filler keeps one entry per corner, so running corner offsets stay right past short
        // faces.
        o.corner_edges.push_back(0xFFFFFFFFu);
        continue;
      }
      const uint32_t e = number[EdgeTopology_key(f[j], f[(j + 1) % f.size()])];
      o.corner_edges.push_back(e);
      o.edge_faces[e].push_back(fi);
    }
  }
  for (uint32_t e = 0; e < o.keys.size(); ++e) {
    const uint32_t lo = uint32_t(o.keys[e] >> 32);
    const uint32_t hi = uint32_t(o.keys[e]);
    if (lo < points) o.point_edges[lo].push_back(e);
    if (hi < points) o.point_edges[hi].push_back(e);
  }
  return o;
}

inline std::vector<uint32_t> View(const uint32_t* p, uint32_t n) { return std::vector<uint32_t>(p, p + n); }

// Finds an edge through the record's lookup, whichever layout it has.
inline int64_t Lookup_edge(const EdgeTopology* t, uint32_t a, uint32_t b) {
  const uint64_t key = EdgeTopology_key(a, b);
  const uint64_t h = EdgeTopology_fmix64(key);
  const uint32_t lo = uint32_t(key >> 32);
  const uint32_t hi = uint32_t(key);
  const auto* values = reinterpret_cast<const uint32_t*>(t->lookup_values.data);
  const auto* ka = reinterpret_cast<const uint32_t*>(t->lookup_keys_a.data);
  const auto* kb = reinterpret_cast<const uint32_t*>(t->lookup_keys_b.data);
  const auto* pairs = reinterpret_cast<const uint32_t*>(t->edges.data);
  if (t->lookup_mask == kEdgeLookupBucketed) {
    // The top 10 bits of the hash pick a bucket from 0 to 1023. In this layout ka holds bucket
    // starts, not points, and the next start ends the bucket.
    const uint32_t bucket = uint32_t(h >> 54);
    const uint32_t start = ka[bucket];
    const uint32_t size = ka[bucket + 1] - start;
    if (size == 0) return -1;
    // Masking reaches every slot only if size is a power of two: with size 8 and first slot 6 the
    // order is 6, 7, 0, 1 and so on.
    for (uint32_t probe = 0, s = uint32_t(h & (size - 1)); probe < size; ++probe, s = (s + 1) & (size - 1)) {
      // Slots store the edge number plus one, leaving 0 for empty: v = 5 means edge 4, whose
      // points are pairs[8] and pairs[9].
      const uint32_t v = values[start + s];
      if (v == 0) return -1;
      if (pairs[2 * (v - 1)] == lo && pairs[2 * (v - 1) + 1] == hi) return v - 1;
    }
    return -1;
  }
  const uint64_t mask = t->lookup_mask;
  for (uint64_t probe = 0, s = h & mask; probe <= mask; ++probe, s = (s + 1) & mask) {
    if (values[s] == 0) return -1;
    if (ka[s] == lo && kb[s] == hi) return values[s] - 1;
  }
  return -1;
}

// Every array of a full build against the oracle.
inline void Expect_matches_oracle(const Geometry* g, const EdgeTopology* t, bool bucketed, bool point_lists = true) {
  const FaceList faces = Mesh_faces(g);
  const uint32_t points = uint32_t(Geometry_point_count(g));
  const OracleTopology o = Oracle_topology(faces, points, bucketed);
  // Fatal on mismatch, since the loops below index the oracle by the record's edge numbers.
  ASSERT_EQ(t->edge_count, o.keys.size());
  EXPECT_EQ(t->point_count, points);
  EXPECT_EQ(t->face_count, faces.size());
  EXPECT_EQ(t->corner_count, Geometry_corner_count(g));
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t a = 9, b = 9;
    ASSERT_NE(EdgeTopology_edge_points(t, e, &a, &b), nullptr);
    EXPECT_EQ((uint64_t{a} << 32) | b, o.keys[e]) << "edge " << e;
    const uint32_t* list;
    uint32_t n;
    ASSERT_TRUE(EdgeTopology_edge_faces(t, e, &list, &n));
    EXPECT_EQ(View(list, n), o.edge_faces[e]) << "edge " << e;
  }
  uint32_t corner = 0;
  for (uint32_t f = 0; f < faces.size(); ++f) {
    const uint32_t* list;
    uint32_t n;
    ASSERT_TRUE(EdgeTopology_face_edges(t, f, &list, &n));
    // corner advances by n, so a wrong length would shift the comparisons of later faces.
    ASSERT_EQ(n, faces[f].size());
    for (uint32_t k = 0; k < n; ++k) EXPECT_EQ(list[k], o.corner_edges[corner + k]) << "face " << f;
    corner += n;
  }
  // Leaving here skips the lookup check at the end as well.
  if (!point_lists) return;
  for (uint32_t p = 0; p < points; ++p) {
    const uint32_t* list;
    uint32_t n;
    ASSERT_TRUE(EdgeTopology_vertex_faces(t, p, &list, &n));
    EXPECT_EQ(View(list, n), o.point_faces[p]) << "point " << p;
    ASSERT_TRUE(EdgeTopology_vertex_edges(t, p, &list, &n));
    EXPECT_EQ(View(list, n), o.point_edges[p]) << "point " << p;
  }
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    EXPECT_EQ(Lookup_edge(t, uint32_t(o.keys[e] >> 32), uint32_t(o.keys[e])), e);
  }
}

}  // namespace brim::test
