// Non-manifold repair after decimation: open edges of 4, 6, ... triangles
// whose windings alternate around the edge are paired off and the extra
// pairs split at a midpoint; vertices whose corners fall into separate
// fans are then split into one vertex per fan.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "foundation/geometry/boolean/union_find/union_find.h"
#include "quad/quad_carrier/quad_carrier.h"

namespace brim {
namespace {

// Turns edges shared by too many triangles into two-sided ones while keeping the surface in place.
// Corners without a twin are grouped by edge, ordered by angle around it and paired with a
// neighbour; each pair but one gets a midpoint vertex of its own, which parts it from the rest.
// Twins are then rebuilt, and union-find over them gathers the corners of each fan, so that
// surplus fans can take a copy of their vertex.
constexpr float kTinyLength = 1e-20f;

void Normalised(const float* v, float* out) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > kTinyLength) {
    out[0] = v[0] / l, out[1] = v[1] / l, out[2] = v[2] / l;
  } else {
    out[0] = 0.0f, out[1] = 0.0f, out[2] = 1.0f;
  }
}

uint32_t Third(uint32_t c) { return QuadCarrier_next_corner(QuadCarrier_next_corner(c)); }

}  // namespace

// Cuts the triangle from m on edge h to the opposite corner: (s, e, t) becomes (s, m, t) in place,
// and (m, e, t) is appended. Both halves of the edge keep its flag and the new inner edge gets 0.
// Twins are not updated, so the caller must rebuild them.
void QuadBuilder_split_triangle_at(QuadCarrier* c, uint32_t h, uint32_t m) {
  const uint32_t e_corner = QuadCarrier_next_corner(h), t_corner = Third(h);
  const uint32_t e = c->corners[e_corner], t = c->corners[t_corner];
  const uint8_t fh = c->corner_flags[h], fe = c->corner_flags[e_corner], ft = c->corner_flags[t_corner];
  c->corners[e_corner] = m;
  c->corner_flags[e_corner] = 0;
  c->corner_flags[t_corner] = ft;
  c->corners.insert(c->corners.end(), {m, e, t});
  c->corner_flags.insert(c->corner_flags.end(), {fh, fe, 0});
}

void QuadBuilder_repair_nonmanifold(QuadCarrier* c) {
  const uint32_t nc = static_cast<uint32_t>(c->corners.size());
  std::vector<std::pair<uint64_t, uint32_t>> open;
  for (uint32_t k = 0; k < nc; ++k)
    if (c->twins[k] == -1) open.emplace_back(QuadCarrier_edge_key(c->corners[k], c->corners[QuadCarrier_next_corner(k)]), k);
  if (open.empty()) return;
  std::sort(open.begin(), open.end());
  // Good only while the positions do not grow, which is why the split loop further down reads the
  // vector afresh.
  const float* p = c->positions.data();
  std::vector<uint64_t> pairs;
  std::vector<std::tuple<float, uint32_t, uint8_t>> around;  // angle, half-edge, same direction
  for (size_t i = 0; i < open.size();) {
    size_t j = i;
    while (j < open.size() && open[j].first == open[i].first) ++j;
    const size_t n = j - i;
    if (n >= 4 && n % 2 == 0) {
      const uint32_t f = open[i].second;
      const uint32_t L = c->corners[f], E = c->corners[QuadCarrier_next_corner(f)], T = c->corners[Third(f)];
      const float* pl = p + 3ull * L;
      const float de[3] = {p[3ull * E] - pl[0], p[3ull * E + 1] - pl[1], p[3ull * E + 2] - pl[2]};
      float d[3], u[3];
      Normalised(de, d);
      const float dt[3] = {p[3ull * T] - pl[0], p[3ull * T + 1] - pl[1], p[3ull * T + 2] - pl[2]};
      const float along = dt[0] * d[0] + dt[1] * d[1] + dt[2] * d[2];
      const float perp[3] = {dt[0] - along * d[0], dt[1] - along * d[1], dt[2] - along * d[2]};
      Normalised(perp, u);
      // d, u and w form a frame on the edge, with u pointing towards the first triangle's third
      // vertex, so the angles below put the triangles in order around the edge.
      const float w[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
      around.clear();
      for (size_t r = i; r < j; ++r) {
        const uint32_t h = open[r].second;
        const float* pt = p + 3ull * c->corners[Third(h)];
        const float rv[3] = {pt[0] - pl[0], pt[1] - pl[1], pt[2] - pl[2]};
        const float angle = std::atan2(w[0] * rv[0] + w[1] * rv[1] + w[2] * rv[2], u[0] * rv[0] + u[1] * rv[1] + u[2] * rv[2]);
        around.emplace_back(angle, h, static_cast<uint8_t>(c->corners[h] == L));
      }
      std::sort(around.begin(), around.end());
      // Neighbours must run opposite ways all round, the last against the first too; otherwise a
      // pair could hold two equal directions, which cannot become twins.
      bool alternate = true;
      for (size_t r = 0; r < n; ++r)
        if (std::get<2>(around[r]) == std::get<2>(around[(r + 1) % n])) alternate = false;
      if (alternate) {
        bool first = true;
        for (size_t r = 0; r < n; ++r) {
          if (!std::get<2>(around[r])) continue;
          if (first) {
            first = false;
            continue;
          }
          // Each forward triangle after the first takes the one just before it. With forward flags
          // 1, 0, 1, 0 in angle order, entry 2 pairs with entry 1, and entries 3 and 0 remain to
          // share the original edge.
          const uint32_t x = std::get<1>(around[r]), y = std::get<1>(around[(r + n - 1) % n]);
          pairs.push_back(static_cast<uint64_t>(x) | (static_cast<uint64_t>(y) << 32));
        }
      }
    }
    i = j;
  }
  if (pairs.empty()) return;
  std::vector<uint8_t> touched(nc / 3, 0);
  for (uint64_t pr : pairs) {
    const uint32_t x = static_cast<uint32_t>(pr), y = static_cast<uint32_t>(pr >> 32);
    // A split rewrites corners of its triangle, so a corner index in a later pair could by then
    // name a different edge. Such a pair is skipped and not split.
    if (touched[x / 3] || touched[y / 3]) continue;
    touched[x / 3] = touched[y / 3] = 1;
    const uint32_t a = c->corners[x], b = c->corners[QuadCarrier_next_corner(x)];
    const uint32_t m = static_cast<uint32_t>(c->positions.size() / 3);
    const float mid[3] = {(c->positions[3ull * a] + c->positions[3ull * b]) / 2,
                          (c->positions[3ull * a + 1] + c->positions[3ull * b + 1]) / 2,
                          (c->positions[3ull * a + 2] + c->positions[3ull * b + 2]) / 2};
    c->positions.insert(c->positions.end(), {mid[0], mid[1], mid[2]});
    c->vertex_flags.push_back(0);
    QuadBuilder_split_triangle_at(c, x, m);
    QuadBuilder_split_triangle_at(c, y, m);
  }
  uint32_t nv = static_cast<uint32_t>(c->positions.size() / 3);
  QuadCarrier_build_twins(c->corners, nv, &c->twins);

  // Fans: a corner joins the corner at the same vertex across the edge
  // coming into it.
  const uint32_t nc2 = static_cast<uint32_t>(c->corners.size());
  brim_boolean::UnionFind fans(nc2);
  for (uint32_t k = 0; k < nc2; ++k) {
    // Third(k) is the corner before k, whose edge ends at k's vertex. Its twin runs the other way
    // and so starts at that vertex, in the neighbouring triangle.
    const int32_t t = c->twins[Third(k)];
    if (t != -1) fans.unite(k, static_cast<uint32_t>(t));
  }
  std::vector<uint32_t> first_root(nv, 0xFFFFFFFFu), root_vertex(nc2, 0xFFFFFFFFu);
  bool added = false;
  for (uint32_t k = 0; k < nc2; ++k) {
    const uint32_t v = c->corners[k], r = fans.find(k);
    // The first fan met keeps the vertex. Each further fan gets one copy, recorded at its root so
    // that its other corners find it.
    if (first_root[v] == 0xFFFFFFFFu) first_root[v] = r;
    if (first_root[v] == r || root_vertex[r] != 0xFFFFFFFFu) continue;
    root_vertex[r] = static_cast<uint32_t>(c->positions.size() / 3);
    c->positions.insert(c->positions.end(), {c->positions[3ull * v], c->positions[3ull * v + 1], c->positions[3ull * v + 2]});
    c->vertex_flags.push_back(c->vertex_flags[v]);
    added = true;
  }
  if (!added) return;
  for (uint32_t k = 0; k < nc2; ++k) {
    const uint32_t r = fans.find(k);
    if (root_vertex[r] != 0xFFFFFFFFu) c->corners[k] = root_vertex[r];
  }
  nv = static_cast<uint32_t>(c->positions.size() / 3);
  QuadCarrier_build_twins(c->corners, nv, &c->twins);
}

}  // namespace brim
