// Operands for the boolean core's suites and the brute-force answers they
// are held to: every forward edge against every triangle for the crossing
// tables, every vertex against every triangle for the winding numbers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/geometry/boolean/boolean_core/boolean_core.h"
#include "support/random.h"
#include "support/shapes.h"

namespace brim_boolean::test {

// A rigid motion x -> R x + t, R from an axis (unit or not) and an angle.
struct Motion {
  linalg::double3 axis{0, 0, 1};
  double angle = 0;
  linalg::double3 shift{0, 0, 0};
  double scale = 1;

  linalg::double3 operator()(const linalg::double3& p) const {
    const double n = linalg::length(axis);
    const linalg::double3 k = n > 0 ? axis / n : linalg::double3{0, 0, 1};
    const double c = std::cos(angle), s = std::sin(angle);
    const linalg::double3 r = p * c + linalg::cross(k, p) * s + k * (linalg::dot(k, p) * (1 - c));
    return r * scale + shift;
  }
};

// A solid through the constructor, from a triangle mesh moved by m.
inline std::unique_ptr<Solid::Impl> Solid_from(const brim::test::TriMesh& t, const Motion& m = {}) {
  SolidMesh mesh;
  for (const brim::Vec3& p : t.points) {
    const linalg::double3 q = m({p.x, p.y, p.z});
    mesh.vertex_data.insert(mesh.vertex_data.end(), {q.x, q.y, q.z});
  }
  for (uint32_t c : t.corners) mesh.triangles.push_back(c);
  auto s = std::make_unique<Solid::Impl>(mesh);
  EXPECT_EQ(s->status, kSolidOk);
  return s;
}

struct Entry {
  std::array<int, 2> pair;
  int sign;
  linalg::double3 point;
};

inline std::vector<Entry> Entries_of(const Intersections& t) {
  std::vector<Entry> out;
  for (uint64_t i = 0; i < t.size(); ++i) out.push_back({t.pairs[i], t.signs[i], t.points[i]});
  return out;
}

inline bool Same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Bit for bit, in order.
inline void Expect_same_table(const Intersections& got, const std::vector<Entry>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (uint64_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got.pairs[i], want[i].pair);
    ASSERT_EQ(got.signs[i], want[i].sign);
    ASSERT_TRUE(Same_bits(got.points[i].x, want[i].point.x) && Same_bits(got.points[i].y, want[i].point.y) &&
                Same_bits(got.points[i].z, want[i].point.z));
  }
}
inline void Expect_same_table(const Intersections& got, const Intersections& want) {
  Expect_same_table(got, Entries_of(want));
}

inline int Edge_end(const Solid::Impl& s, int h) {
  return s.halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(h))];
}

// Every forward edge of p against every triangle of q, then sorted by
// (edge, triangle).
template <Form kForm, int kSignA>
std::vector<Entry> Brute_crossings(const Solid::Impl& p, const Solid::Impl& q) {
  constexpr bool kA = kForm == Form::kAOnB;
  std::vector<Entry> out;
  for (int h = 0; h < static_cast<int>(p.halfedges.size()); ++h) {
    const int s = p.halfedges.start_vertex[static_cast<uint64_t>(h)], e = Edge_end(p, h);
    if (!(s < e)) continue;
    const linalg::double3 ps = p.positions[static_cast<uint64_t>(s)], pe = p.positions[static_cast<uint64_t>(e)];
    for (int f = 0; f < static_cast<int>(q.triangle_count()); ++f) {
      if (q.halfedges.start_vertex[3 * static_cast<uint64_t>(f)] < 0) continue;
      // Boxes apart on an axis (strictly) cannot meet; this keeps large
      // cases quick without judging any pair that touches.
      bool apart = false;
      for (int axis = 0; axis < 3 && !apart; ++axis) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (int k = 0; k < 3; ++k) {
          const double c = q.positions[static_cast<uint64_t>(q.halfedges.start_vertex[3 * static_cast<uint64_t>(f) +
                                                                                      static_cast<uint64_t>(k)])][axis];
          lo = std::min(lo, c);
          hi = std::max(hi, c);
        }
        apart = std::max(ps[axis], pe[axis]) < lo || std::min(ps[axis], pe[axis]) > hi;
      }
      if (apart) continue;
      const Crossing c = edge_face_crossing<kForm, kSignA>(p, h, s, e, q, f);
      if (c.sign == 0) continue;
      out.push_back({kA ? std::array<int, 2>{h, f} : std::array<int, 2>{f, h}, c.sign, c.point});
    }
  }
  const int first = kA ? 0 : 1;
  std::sort(out.begin(), out.end(), [first](const Entry& x, const Entry& y) {
    if (x.pair[first] != y.pair[first]) return x.pair[first] < y.pair[first];
    return x.pair[1 - first] < y.pair[1 - first];
  });
  return out;
}

// Each vertex of p on its own: the signed count of q's triangles on its
// vertical line.
template <Form kForm, int kSignA>
std::vector<int> Brute_windings(const Solid::Impl& p, const Solid::Impl& q) {
  std::vector<int> w(p.vertex_count(), 0);
  for (int v = 0; v < static_cast<int>(p.vertex_count()); ++v)
    for (int f = 0; f < static_cast<int>(q.triangle_count()); ++f) {
      if (q.halfedges.start_vertex[3 * static_cast<uint64_t>(f)] < 0) continue;
      const BelowFace c = vertex_below_face<kForm, kSignA>(p, v, q, f);
      if (std::isfinite(c.z)) w[static_cast<uint64_t>(v)] += kForm == Form::kAOnB ? c.count : -c.count;
    }
  return w;
}

inline std::vector<int> Std(const Vec<int>& v) { return {v.begin(), v.end()}; }

// Along every forward edge of p the winding changes by minus the sum of
// the edge's crossing signs: a +1 crossing leaves the other operand.
inline void Expect_edge_invariant(const Solid::Impl& p, const Vec<int>& w, const Intersections& t, int edge_side) {
  ASSERT_EQ(w.size(), p.vertex_count());
  std::vector<int> crossing_sum(p.halfedges.size(), 0);
  for (uint64_t i = 0; i < t.size(); ++i) crossing_sum[static_cast<uint64_t>(t.pairs[i][edge_side])] += t.signs[i];
  int faults = 0;
  for (int h = 0; h < static_cast<int>(p.halfedges.size()); ++h) {
    const int s = p.halfedges.start_vertex[static_cast<uint64_t>(h)], e = Edge_end(p, h);
    if (!(s < e)) continue;
    if (w[static_cast<uint64_t>(e)] - w[static_cast<uint64_t>(s)] != -crossing_sum[static_cast<uint64_t>(h)] &&
        ++faults <= 5)
      ADD_FAILURE() << "edge " << h << " (" << s << " -> " << e << "): windings " << w[static_cast<uint64_t>(s)]
                    << " -> " << w[static_cast<uint64_t>(e)] << ", crossing signs sum "
                    << crossing_sum[static_cast<uint64_t>(h)];
  }
  EXPECT_EQ(faults, 0);
}

// The table's own promises: sorted by (edge, triangle) with no pair twice,
// forward halfedges only, signs +-1, finite points.
inline void Expect_well_formed(const Solid::Impl& edges, const Intersections& t, int edge_side) {
  ASSERT_EQ(t.signs.size(), t.size());
  ASSERT_EQ(t.points.size(), t.size());
  for (uint64_t i = 0; i < t.size(); ++i) {
    const int h = t.pairs[i][edge_side];
    ASSERT_LT(edges.halfedges.start_vertex[static_cast<uint64_t>(h)], Edge_end(edges, h));
    ASSERT_TRUE(t.signs[i] == 1 || t.signs[i] == -1) << t.signs[i];
    ASSERT_TRUE(std::isfinite(t.points[i].x) && std::isfinite(t.points[i].y) && std::isfinite(t.points[i].z));
    if (i == 0) continue;
    const std::array<int, 2> x = t.pairs[i - 1], y = t.pairs[i];
    ASSERT_TRUE(x[edge_side] < y[edge_side] || (x[edge_side] == y[edge_side] && x[1 - edge_side] < y[1 - edge_side]))
        << "entry " << i;
  }
}

// Everything the core promises about A and B, checked against brute force.
template <int kSignA>
void Expect_core_matches_brute_force(const Solid::Impl& a, const Solid::Impl& b, const SolidBooleanCore& core) {
  ASSERT_TRUE(core.valid);
  {
    SCOPED_TRACE("A's edges");
    Expect_well_formed(a, core.crossings_ab, 0);
    Expect_same_table(core.crossings_ab, Brute_crossings<Form::kAOnB, kSignA>(a, b));
    EXPECT_EQ(Std(core.winding_a), (Brute_windings<Form::kAOnB, kSignA>(a, b)));
    Expect_edge_invariant(a, core.winding_a, core.crossings_ab, 0);
  }
  {
    SCOPED_TRACE("B's edges");
    Expect_well_formed(b, core.crossings_ba, 1);
    Expect_same_table(core.crossings_ba, Brute_crossings<Form::kBOnA, kSignA>(b, a));
    EXPECT_EQ(Std(core.winding_b), (Brute_windings<Form::kBOnA, kSignA>(b, a)));
    Expect_edge_invariant(b, core.winding_b, core.crossings_ba, 1);
  }
}

}  // namespace brim_boolean::test
