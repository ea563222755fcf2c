// Edge collapse and the local edits it shares with the swaps: closing a
// triangle, handing a fan to another vertex, removing a folded pair and
// splitting two edges that a merge would double.
#include <cmath>
#include <limits>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Below this dot product two face normals count as opposed at a seam.
constexpr double kOpposedNormals = -0.5;

double squared_distance(const linalg::double3& a, const linalg::double3& b) {
  const linalg::double3 d = a - b;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}
}  // namespace

// Joins the twins of t1 and t2 to each other, then marks all three halfedges dead with -1. The
// twin of t0 is left alone, so the caller must deal with that side itself. On a triangle already
// removed the call does nothing.
void Solid::Impl::collapse_triangle(int t0, int t1, int t2) {
  int* start = halfedges.start_vertex.vec().data();
  int* opp = halfedges.opposite.vec().data();
  if (opp[t1] == -1) return;
  link_opposites(opp, opp[t1], opp[t2]);
  for (int t : {t0, t1, t2}) {
    start[t] = -1;
    opp[t] = -1;
  }
}

// Walks the halfedges that end at the shared vertex and rewrites the start of the one after each.
// The `to` halfedge stops the walk before its own successor is touched, so `from` must reach it
// through the twins; equal ends change nothing.
void Solid::Impl::reassign_fan(int v, int from, int to) {
  int* start = halfedges.start_vertex.vec().data();
  const int* opp = halfedges.opposite.data();
  for (int t = from; t != to;) {
    const int u = next_halfedge(t);
    start[u] = v;
    t = opp[u];
  }
}

void Solid::Impl::remove_fold(int h) {
  int* start = halfedges.start_vertex.vec().data();
  int* opp = halfedges.opposite.vec().data();
  int* pv = halfedges.prop_vertex.vec().data();
  const int p = opp[h];
  const int h1 = next_halfedge(h), h2 = next_halfedge(h1);
  const int p1 = next_halfedge(p), p2 = next_halfedge(p1);
  // The dead check comes first because a removed h has -1 as twin, and p2 is then no index to read
  // with. Differing apexes mean the pair is not folded.
  if (opp[h1] == -1 || start[h2] != start[p2]) return;
  const linalg::double3 nan3{kNaN, kNaN, kNaN};
  // Vertices used by nothing but the folded pair get a NaN position. If both remaining sides are
  // glued to each other, the pair is a closed piece and all three go; if one is, only the vertex
  // between h and that side goes.
  if (opp[h1] == p2 && opp[h2] == p1) {
    positions[static_cast<uint64_t>(start[h])] = nan3;
    positions[static_cast<uint64_t>(start[h1])] = nan3;
    positions[static_cast<uint64_t>(start[h2])] = nan3;
  } else if (opp[h1] == p2) {
    positions[static_cast<uint64_t>(start[h1])] = nan3;
  } else if (opp[h2] == p1) {
    positions[static_cast<uint64_t>(start[p1])] = nan3;
  }
  link_opposites(opp, opp[h1], opp[p2]);
  link_opposites(opp, opp[h2], opp[p1]);
  for (int t : {h, h1, h2, p, p1, p2}) {
    start[t] = -1;
    opp[t] = -1;
    pv[t] = -1;
  }
}

// Splits two edges with the same ends into separate ones. Copies of both end points take over the
// part of each fan between a and b, then the four halfedges are paired anew, a with b's old twin
// and b with a's.
void Solid::Impl::separate_edges(int a, int b) {
  const int* opp = halfedges.opposite.data();
  const int* start = halfedges.start_vertex.data();
  const int va = static_cast<int>(positions.size());
  const int vb = va + 1;
  // Copied by value because the appends may move the array.
  const linalg::double3 pa = positions[static_cast<uint64_t>(start[a])];
  const linalg::double3 pb = positions[static_cast<uint64_t>(start[next_halfedge(a)])];
  positions.push_back(pa);
  positions.push_back(pb);
  const int oa = opp[a], ob = opp[b];
  reassign_fan(va, oa, ob);
  reassign_fan(vb, b, a);
  int* o = halfedges.opposite.vec().data();
  link_opposites(o, a, ob);
  link_opposites(o, b, oa);
  remove_fold(b);
}

bool Solid::Impl::collapse_edge(int h, Vec<int>& scratch, double limit, int32_t f) {
  if (limit < 0) limit = epsilon;
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  const int p = opp[h];
  if (p < 0) return false;
  const int h1 = next_halfedge(h), h2 = next_halfedge(h1);
  const int p1 = next_halfedge(p), p2 = next_halfedge(p1);
  const int x = start[h], k = start[h1], y = start[p2];
  // An end vertex k at or above f uses epsilon, a lower one the caller's limit: with f = 5, k = 7
  // gets epsilon and k = 3 gets limit.
  const double lim = k >= f ? epsilon : limit;
  int m = opp[p1];
  const TriSource* src = provenance.tri_sources.data();
  const linalg::double3& px = positions[static_cast<uint64_t>(x)];
  const linalg::double3& pk = positions[static_cast<uint64_t>(k)];

  // The shape checks run only when the edge is at least lim long; a shorter edge is collapsed
  // without them.
  if (lim * lim <= squared_distance(pk, px) && m != p) {
    int prev = y;
    const TriSource& a_src = src[h / 3];
    const linalg::double3 nb = face_normals[static_cast<uint64_t>(p / 3)];
    TriSource cur = src[p / 3];
    TriSource rec = cur;
    for (int w = next_halfedge(m);; w = next_halfedge(opp[w])) {
      const int e = start[next_halfedge(w)];
      const uint64_t t = static_cast<uint64_t>(w / 3);
      const linalg::double3 nt = face_normals[t];
      const AxisProjection proj = axis_projection(nt);
      const double2 pprev = proj(positions[static_cast<uint64_t>(prev)]);
      const double2 pkk = proj(pk);
      // Round the fan the source may change once, from that of p's triangle to that of h's. Where
      // face or mesh differs, or the normals are opposed, the seam point, x and k must also be
      // collinear within limit, so moving x to k keeps the seam straight.
      if (!same_source(src[t], cur)) {
        if (!same_source(src[t], a_src)) return false;
        if (src[t].mesh_id != rec.mesh_id || src[t].face_id != rec.face_id ||
            nt.x * nb.x + nt.y * nb.y + nt.z * nb.z < kOpposedNormals) {
          if (ccw(pprev, proj(px), pkk, limit) != 0) return false;
        }
        cur = src[t];
        rec = src[t];
      }
      // Tests the triangle as it will be with x replaced by k; a clockwise result would be a
      // flipped face.
      if (ccw(proj(positions[static_cast<uint64_t>(e)]), pprev, pkk, epsilon) == -1) return false;
      prev = e;
      if (w == h) break;
    }
  }

  // Gathers the halfedges leaving k before p's triangle is closed, since closing it clears p2, the
  // end of this walk.
  for (int o = opp[h1]; o != p2; o = opp[next_halfedge(o)]) scratch.push_back(next_halfedge(o));
  positions[static_cast<uint64_t>(x)] = {kNaN, kNaN, kNaN};
  collapse_triangle(p, p1, p2);

  const TriSource a_src = src[h / 3], b_src = src[p / 3];
  for (int t = m; t != h2;) {
    const int u = next_halfedge(t);
    if (prop_count != 0) {
      int* pv = halfedges.prop_vertex.vec().data();
      const TriSource& us = provenance.tri_sources[static_cast<uint64_t>(u / 3)];
      // pv[p] is still readable here, as collapse_triangle clears only starts and twins.
      if (same_source(us, a_src)) pv[u] = pv[h1];
      else if (same_source(us, b_src)) pv[u] = pv[p];
    }
    const int t2 = halfedges.opposite[static_cast<uint64_t>(u)];
    const int end_u = halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(u))];
    for (uint64_t i = 0; i < scratch.size(); ++i) {
      const int s = scratch[i];
      if (halfedges.start_vertex[static_cast<uint64_t>(next_halfedge(s))] == end_u) {
        separate_edges(s, u);
        // The entries from i on now belong to the copied vertex, and so does the part of x's fan
        // already walked; the rest starts at t2.
        scratch.resize(i);
        m = t2;
        break;
      }
    }
    t = t2;
  }
  reassign_fan(k, m, h2);
  collapse_triangle(h, h1, h2);
  remove_fold(m);
  return true;
}

}  // namespace brim_boolean
