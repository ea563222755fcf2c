// Swaps of the longest edge of sliver triangles, with follow-up steps on
// the edges around each swap and a collapse when two slivers leave a new
// diagonal below the tolerance.
#include "foundation/geometry/boolean/edge_swap/edge_swap.h"

#include <algorithm>
#include <cmath>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {
double distance(double2 p, double2 q) { return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)); }
}  // namespace

// Answers whether h is the longest side of a sliver and its neighbour allows a swap. swap_edge
// also tests the two new triangles when the neighbour is a proper one, so true here does not
// promise a swap.
bool Solid::Impl::is_swappable(uint64_t hu, int32_t f) const {
  const int h = static_cast<int>(hu);
  const int* start = halfedges.start_vertex.data();
  const int p = halfedges.opposite[hu];
  if (p < 0) return false;
  const int h1 = next_halfedge(h), h2 = next_halfedge(h1), p2 = next_halfedge(next_halfedge(p));
  const int w0 = start[h], w1 = start[h1], w2 = start[h2], w3 = start[p2];
  if (w0 < f && w1 < f && w2 < f && w3 < f) return false;
  const AxisProjection pf = axis_projection(face_normals[hu / 3]);
  auto at = [&](const AxisProjection& pr, int v) { return pr(positions[static_cast<uint64_t>(v)]); };
  const double2 a = at(pf, w0), b = at(pf, w1), c = at(pf, w2);
  if (ccw(a, b, c, tolerance) == 1) return false;
  if (!is_longest_edge(a, b, c)) return false;
  const AxisProjection pg = axis_projection(face_normals[static_cast<uint64_t>(p / 3)]);
  const double2 a2 = at(pg, w1), b2 = at(pg, w0), d2 = at(pg, w3);
  // A neighbour with real area is accepted at once; a sliver neighbour must have the same edge as
  // its longest.
  if (ccw(a2, b2, d2, tolerance) == 1) return true;
  return is_longest_edge(a2, b2, d2);
}

void Solid::Impl::swap_edge(int h, int32_t& tag, Vec<int>& visit, Vec<int>& stack, Vec<int>& scratch) {
  if (h < 0) return;
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  const int p = opp[h];
  if (p < 0) return;
  // Both halves carrying the current tag were already flipped in this round, which keeps a pair
  // from being flipped back and forth.
  if (visit[static_cast<uint64_t>(h)] == tag && visit[static_cast<uint64_t>(p)] == tag) return;
  const int h1 = next_halfedge(h), h2 = next_halfedge(h1);
  const int p1 = next_halfedge(p), p2 = next_halfedge(p1);
  const int w0 = start[h], w1 = start[h1], w2 = start[h2], w3 = start[p2];
  auto at = [&](const AxisProjection& pr, int v) { return pr(positions[static_cast<uint64_t>(v)]); };
  const AxisProjection pf = axis_projection(face_normals[static_cast<uint64_t>(h / 3)]);
  {
    const double2 a = at(pf, w0), b = at(pf, w1), c = at(pf, w2);
    if (ccw(a, b, c, tolerance) == 1) return;
    if (!is_longest_edge(a, b, c)) return;
  }
  const AxisProjection pg = axis_projection(face_normals[static_cast<uint64_t>(p / 3)]);
  const double2 a = at(pg, w0), b = at(pg, w1), c = at(pg, w2), d = at(pg, w3);
  if (ccw(b, a, d, tolerance) == 1) {
    // Both triangles made by the new diagonal must turn counterclockwise in the neighbour's plane,
    // otherwise the flip would fold the surface.
    if (ccw(a, d, c, tolerance) == 1 && ccw(b, c, d, tolerance) == 1) {
      flip_diagonal(h, a, b, c);
      visit[static_cast<uint64_t>(h)] = tag;
      visit[static_cast<uint64_t>(p)] = tag;
      // These are the outer twins of the sliver's two short sides. A removed side gives -1, which
      // swap_edge returns on at once.
      stack.push_back(halfedges.opposite[static_cast<uint64_t>(p)]);
      stack.push_back(halfedges.opposite[static_cast<uint64_t>(h1)]);
    }
    return;
  }
  if (!is_longest_edge(b, a, d)) return;
  flip_diagonal(h, a, b, c);
  const double2 dc{d.x - c.x, d.y - c.y};
  // With tolerance 0.01, a diagonal of (0.02, 0) is kept and its four surrounding sides are
  // queued, while (0.003, 0.004) has length 0.005 and is collapsed.
  if (dc.x * dc.x + dc.y * dc.y >= tolerance * tolerance) {
    visit[static_cast<uint64_t>(h)] = tag;
    visit[static_cast<uint64_t>(p)] = tag;
    for (int e : {p1, p, h1, h}) stack.push_back(e);
  } else {
    // A new tag voids the marks set so far, so edges around the collapse can be tried again.
    ++tag;
    // After the flip h2 runs from w2 to w3, so w2 is merged into w3. The -1 selects epsilon as
    // limit; the collapse may still refuse, and the diagonal then stays.
    collapse_edge(h2, scratch, -1, 0);
    scratch.resize(0);
  }
}

// Replaces edge w0-w1 by w2-w3 in the same six slots: h, h1, h2 become w3-w1-w2 and p, p1, p2
// become w2-w0-w3, with h2 and p2 as the new twins.
void Solid::Impl::flip_diagonal(int h, double2 a, double2 b, double2 c) {
  int* start = halfedges.start_vertex.vec().data();
  int* opp = halfedges.opposite.vec().data();
  const int p = opp[h];
  const int h1 = next_halfedge(h), h2 = next_halfedge(h1);
  const int p1 = next_halfedge(p), p2 = next_halfedge(p1);
  const int w2 = start[h2], w3 = start[p2];
  start[h] = w3;
  start[p] = w2;
  // Both outer twins are read first because the links below overwrite them.
  const int oh2 = opp[h2], op2 = opp[p2];
  link_opposites(opp, h, op2);
  link_opposites(opp, p, oh2);
  link_opposites(opp, h2, p2);
  const uint64_t tf = static_cast<uint64_t>(h / 3), tg = static_cast<uint64_t>(p / 3);
  // The sliver's own plane is given up; both triangles now count as part of the neighbour's face.
  face_normals[tf] = face_normals[tg];
  provenance.tri_sources[tf] = provenance.tri_sources[tg];
  if (!props.empty()) {
    int* pv = halfedges.prop_vertex.vec().data();
    pv[h1] = pv[p];
    pv[h] = pv[p2];
    // The property row for w2 is interpolated along the old edge: a = (0, 0), b = (4, 0), c = (1,
    // 0) gives t = 0.25, so three quarters come from w0. Coinciding points give 0/0, hence the NaN
    // case.
    double t = distance(c, a) / distance(b, a);
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    const uint64_t width = static_cast<uint64_t>(prop_count);
    const uint64_t r = props.size() / width;
    const uint64_t r0 = static_cast<uint64_t>(pv[p1]) * width, r1 = static_cast<uint64_t>(pv[p]) * width;
    for (uint64_t j = 0; j < width; ++j) {
      // Read before the append: the rows may move when props grows.
      const double v = (1 - t) * props[r0 + j] + t * props[r1 + j];
      props.push_back(v);
    }
    pv[p] = static_cast<int>(r);
    pv[h2] = static_cast<int>(r);
  }
  // A second w2-w3 edge elsewhere in w2's fan would be a duplicate.
  for (int g = opp[p]; g != h1;) {
    g = next_halfedge(g);
    if (start[next_halfedge(g)] == w3) {
      // Splits the doubled edge, then drops h2's pair if it has become a fold. The walk ends here
      // because its links have changed.
      separate_edges(h2, g);
      remove_fold(h2);
      return;
    }
    g = opp[g];
  }
}

}  // namespace brim_boolean
