// New vertices on edges, the face sizes and the halfedges of every result
// face: cut edges, crossing edges and uncut edges, each pair of opposite
// halfedges taking one slot in each of the two faces it separates.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "foundation/geometry/boolean/boolean_result/result_steps.h"

namespace brim_boolean::result_detail {

namespace {

// Turns kept vertices and edge-face crossings into linked halfedges grouped by result face.
// Crossings are first collected into lists per cut edge and per triangle pair; each operand
// triangle's halfedges are then counted to lay out the slots, and a dry count checks that the
// lists fill them exactly. The three writing steps share one cursor per face, so each takes the
// next slots of the two faces beside its edge. Cut edges must be written before uncut ones,
// because that step clears the flags by which the uncut step picks its edges.
constexpr uint64_t kPollEvery = 1024;
// Larger than a crossing id in practice, so at equal positions an edge's own end vertices sort
// after the crossings.
constexpr int32_t kOwnVertex = INT32_MAX;

// The absolute value of INT_MIN does not fit an int, so that count is treated as zero copies.
// Sizing, checking and writing go through this function, which keeps their totals in agreement.
int Magnitude(int c) { return c == INT_MIN ? 0 : std::abs(c); }

// Copies of one crossing compare equal here, so callers rely on stable sorting to keep their
// order.
bool Edge_order(const EdgePos& x, const EdgePos& y) {
  if (x.position != y.position) return x.position < y.position;
  return x.collision < y.collision;
}

// Joins the k-th start to the k-th end along the edge: starts at 1 and 5 with ends at 3 and 7 give
// 1-3 and 5-7. The list must hold as many starts as ends, since ends are read from the middle
// onwards; slots_add_up checks this beforehand. The result edge runs start to end in the left face
// and backwards in the right one.
void Pair_edge_positions(Slots& w, std::vector<EdgePos>& list, int left, int right, TriSource left_source,
                         TriSource right_source) {
  // Starts first, by the swapping partition.
  uint64_t i = 0, j = list.size();
  // Here j is one past the unexamined range. After a swap neither index moves, as the next pass
  // steps over both exchanged items.
  for (;;) {
    while (i < j && list[i].is_start) ++i;
    while (j > i && !list[j - 1].is_start) --j;
    if (i >= j) break;
    std::swap(list[i], list[j - 1]);
  }
  const uint64_t starts = i;
  std::stable_sort(list.begin(), list.begin() + static_cast<int64_t>(starts), Edge_order);
  std::stable_sort(list.begin() + static_cast<int64_t>(starts), list.end(), Edge_order);
  const uint64_t half = list.size() / 2;
  for (uint64_t k = 0; k < half; ++k) {
    const EdgePos& s = list[k];
    const EdgePos& e = list[half + k];
    // Both cursors are advanced one after the other, so the two slots differ even when left and
    // right are the same face.
    const int x = w.cursors[left]++;
    const int y = w.cursors[right]++;
    // Each record holds its start, its end, the slot of its opposite and a property vertex, which
    // is simply 0 on these new edges.
    w.records[x] = {s.vertex, e.vertex, y, 0};
    w.sources[x] = left_source;
    w.records[y] = {e.vertex, s.vertex, x, 0};
    w.sources[y] = right_source;
  }
}

int End_vertex(const Halfedges& h, int e) { return h.start_vertex[static_cast<uint64_t>(next_halfedge(e))]; }

}  // namespace

// Each kept crossing of edge e with face f enters three lists: that of e and those of f paired
// with the two triangles beside e. With forward set, e belongs to A and f to B; otherwise the
// roles swap, but the pair key stays (A's triangle, B's triangle). For a forward count of -2 with
// first vertex 40, vertices 40 and 41 are starts on e and on the across pair, and ends on the own
// pair.
void add_new_edge_verts(std::map<int32_t, std::vector<EdgePos>>& edges,
                        std::map<std::pair<int32_t, int32_t>, std::vector<EdgePos>>& face_pairs,
                        const Vec<std::array<int, 2>>& pairs, const Vec<int>& counts, const Vec<int>& first,
                        const Halfedges& cut, bool forward, int32_t collision_offset,
                        const ExecutionContext::Impl* exec) {
  for (uint64_t i = 0; i < pairs.size(); ++i) {
    if (cancelled(exec)) return;
    const int c = counts[i];
    const int m = Magnitude(c);
    // Skipped before the map is indexed, since indexing would create an empty list and make the
    // edge count as cut.
    if (m == 0) continue;
    const int e = forward ? pairs[i][0] : pairs[i][1];
    const int f = forward ? pairs[i][1] : pairs[i][0];
    const int g = e / 3, h = cut.opposite[static_cast<uint64_t>(e)] / 3;
    const std::pair<int32_t, int32_t> across = forward ? std::make_pair(h, f) : std::make_pair(f, h);
    const std::pair<int32_t, int32_t> own = forward ? std::make_pair(g, f) : std::make_pair(f, g);
    // The offset keeps ids of the two passes apart where they meet in one face pair list: after 5
    // crossings in the first pass, crossing 0 of the second gets id 5.
    const int32_t id = static_cast<int32_t>(i) + collision_offset;
    const bool negative = c < 0;
    std::vector<EdgePos>& on_edge = edges[e];
    // The position 0.0 is a placeholder, as the direction to measure along is chosen only when the
    // list is paired.
    for (int k = 0; k < m; ++k) on_edge.push_back({0.0, first[i] + k, id, negative});
    std::vector<EdgePos>& on_across = face_pairs[across];
    // This flag and the one for the own pair are opposite for every sign, so the intersection line
    // leaves one triangle beside e where it enters the other.
    for (int k = 0; k < m; ++k) on_across.push_back({0.0, first[i] + k, id, !forward != negative});
    std::vector<EdgePos>& on_own = face_pairs[own];
    for (int k = 0; k < m; ++k) on_own.push_back({0.0, first[i] + k, id, forward != negative});
  }
}

// Counts the sides of each operand triangle without building any edge, then numbers the triangles
// that have some. Every kept end or crossing on an edge is half of a result edge, so these halves
// sum to whole sides per face.
FaceLayout size_result_faces(Solid::Impl& out, const Operand& a, const Operand& b, const Vec<int>& counts_ab,
                             const Vec<int>& counts_ba, const Vec<std::array<int, 2>>& pairs_ab,
                             const Vec<std::array<int, 2>>& pairs_ba, bool difference,
                             const ExecutionContext::Impl* exec) {
  FaceLayout l;
  const uint64_t ta = a.solid.triangle_count(), tb = b.solid.triangle_count();
  l.face_sides.resize(ta + tb, 0);
  for (const Operand* o : {&a, &b}) {
    const int* start = o->solid.halfedges.start_vertex.data();
    for (uint64_t t = 0; t < o->solid.triangle_count(); ++t) {
      int sum = 0;
      // A corner touches two sides of its triangle and supplies half an edge to each, hence one
      // side per kept copy.
      for (uint64_t k = 0; k < 3; ++k) sum += Magnitude(o->counts[static_cast<uint64_t>(start[3 * t + k])]);
      l.face_sides[static_cast<uint64_t>(o->face_offset) + t] += sum;
    }
  }
  const int* opp_a = a.solid.halfedges.opposite.data();
  const int* opp_b = b.solid.halfedges.opposite.data();
  for (uint64_t i = 0; i < pairs_ab.size(); ++i) {
    const int m = Magnitude(counts_ab[i]);
    const int e = pairs_ab[i][0], f = pairs_ab[i][1];
    // Face f gains half a side per copy from each of its two pair lists. Each triangle beside e
    // gains half from the list of e and half from its pair with f. All three therefore grow by m.
    l.face_sides[ta + static_cast<uint64_t>(f)] += m;
    l.face_sides[static_cast<uint64_t>(e / 3)] += m;
    l.face_sides[static_cast<uint64_t>(opp_a[e] / 3)] += m;
  }
  for (uint64_t i = 0; i < pairs_ba.size(); ++i) {
    const int m = Magnitude(counts_ba[i]);
    const int f = pairs_ba[i][0], e = pairs_ba[i][1];
    l.face_sides[static_cast<uint64_t>(f)] += m;
    l.face_sides[ta + static_cast<uint64_t>(e / 3)] += m;
    l.face_sides[ta + static_cast<uint64_t>(opp_b[e] / 3)] += m;
  }
  if (cancelled(exec)) {
    // Leaves a single zero entry, so reading the last element of face_starts still works on a
    // cancelled layout.
    l.face_starts.resize(1, 0);
    return l;
  }
  l.face_map = Vec<int>(ta + tb);
  int faces = 0;
  for (uint64_t t = 0; t < ta + tb; ++t) {
    // A triangle without sides gets the number of the next kept face, so the map is meaningful
    // only where face_sides is positive. Sides 3, 0, 4 give the map 0, 1, 1 and the starts 0, 3,
    // 7.
    l.face_map[t] = faces;
    if (l.face_sides[t] > 0) ++faces;
  }
  out.face_normals = Vec<linalg::double3>(static_cast<uint64_t>(faces));
  uint64_t at = 0;
  // Normals are appended in the same triangle order that numbered the faces, which ties entry n to
  // result face n.
  for (uint64_t t = 0; t < ta; ++t)
    if (l.face_sides[t] > 0) out.face_normals[at++] = a.solid.face_normals[t];
  for (uint64_t t = 0; t < tb; ++t)
    if (l.face_sides[ta + t] > 0) {
      const linalg::double3 n = b.solid.face_normals[t];
      // A difference keeps B's surface turned inside out, so its normals are negated.
      out.face_normals[at++] = difference ? linalg::double3{-n.x, -n.y, -n.z} : n;
    }
  l.face_starts = Vec<int>(static_cast<uint64_t>(faces) + 1);
  l.face_starts[0] = 0;
  at = 0;
  for (uint64_t t = 0; t < ta + tb; ++t)
    if (l.face_sides[t] > 0) {
      l.face_starts[at + 1] = l.face_starts[at] + l.face_sides[t];
      ++at;
    }
  return l;
}

// Repeats the arithmetic of the three writing steps without writing, and must change along with
// them. Equal starts and ends make the pairing valid, and matching totals keep every cursor inside
// its own face.
bool slots_add_up(const FaceLayout& layout, const EdgeMaps& maps, const Operand& a, const Operand& b) {
  const uint64_t ta = a.solid.triangle_count();
  std::vector<int64_t> written(ta + b.solid.triangle_count(), 0);
  auto face_of = [&](const Operand& o, int triangle) { return static_cast<uint64_t>(o.face_offset + triangle); };
  for (const Operand* o : {&a, &b}) {
    const Halfedges& h = o->solid.halfedges;
    const std::map<int32_t, std::vector<EdgePos>>& edges = o->mesh_id == 0 ? maps.edges_a : maps.edges_b;
    std::vector<uint8_t> cut(h.size(), 0);
    for (const auto& [e, list] : edges) {
      const int s = h.start_vertex[static_cast<uint64_t>(e)], t = End_vertex(h, e);
      const int cs = o->counts[static_cast<uint64_t>(s)], ct = o->counts[static_cast<uint64_t>(t)];
      // The start vertex opens an edge when its count is positive and the end vertex when
      // negative, the same rule by which add_cut_edges flags them.
      int64_t starts = (cs > 0 ? Magnitude(cs) : 0) + (ct < 0 ? Magnitude(ct) : 0);
      int64_t n = Magnitude(cs) + Magnitude(ct);
      for (const EdgePos& p : list) starts += p.is_start;
      n += static_cast<int64_t>(list.size());
      if (2 * starts != n) return false;
      written[face_of(*o, e / 3)] += n / 2;
      written[face_of(*o, h.opposite[static_cast<uint64_t>(e)] / 3)] += n / 2;
      cut[static_cast<uint64_t>(e)] = cut[static_cast<uint64_t>(h.opposite[static_cast<uint64_t>(e)])] = 1;
    }
    for (uint64_t e = 0; e < h.size(); ++e) {
      const int s = h.start_vertex[e], t = End_vertex(h, static_cast<int>(e));
      // Of two opposite halfedges only the one going from the lower to the higher vertex passes,
      // so an edge is counted once.
      if (cut[e] || !(s < t)) continue;
      const int m = Magnitude(o->counts[static_cast<uint64_t>(s)]);
      written[face_of(*o, static_cast<int>(e / 3))] += m;
      written[face_of(*o, h.opposite[e] / 3)] += m;
    }
  }
  for (const auto& [key, list] : maps.face_pairs) {
    int64_t starts = 0;
    for (const EdgePos& p : list) starts += p.is_start;
    if (2 * starts != static_cast<int64_t>(list.size())) return false;
    written[static_cast<uint64_t>(key.first)] += starts;
    written[ta + static_cast<uint64_t>(key.second)] += starts;
  }
  for (uint64_t t = 0; t < written.size(); ++t)
    if (written[t] != layout.face_sides[t]) return false;
  return true;
}

// Orders the crossings on each cut edge together with the kept copies of its end vertices, then
// pairs them into result edges between the two triangles beside it.
void add_cut_edges(Slots& w, Vec<uint8_t>& whole, const std::map<int32_t, std::vector<EdgePos>>& edges,
                   const Operand& o, const Vec<int>& face_map, const ExecutionContext::Impl* exec) {
  const Halfedges& h = o.solid.halfedges;
  for (const auto& [e, stored] : edges) {
    if (cancelled(exec)) return;
    std::vector<EdgePos> list = stored;
    // Positions are still all 0.0 at this point, so this orders by crossing id and gives the
    // partition a fixed input order.
    std::stable_sort(list.begin(), list.end(), Edge_order);
    const int partner = h.opposite[static_cast<uint64_t>(e)];
    // Both halves are cleared so that add_uncut_edges does not write this edge again.
    whole[static_cast<uint64_t>(e)] = whole[static_cast<uint64_t>(partner)] = 0;
    const int s = h.start_vertex[static_cast<uint64_t>(e)], t = End_vertex(h, e);
    const linalg::double3 d = o.solid.positions[static_cast<uint64_t>(t)] - o.solid.positions[static_cast<uint64_t>(s)];
    // The direction is not normalised, because only the order of the projections matters.
    auto along = [&](int v) { return linalg::dot(d, w.positions[static_cast<uint64_t>(v)]); };
    for (EdgePos& p : list) p.position = along(p.vertex);
    for (const auto& [v, starting] : {std::make_pair(s, true), std::make_pair(t, false)}) {
      const int c = o.counts[static_cast<uint64_t>(v)];
      const int first = o.first[static_cast<uint64_t>(v)];
      // All copies of a vertex have the same coordinates, so the first one gives the position for
      // the rest.
      const double at = along(first);
      for (int k = 0; k < Magnitude(c); ++k) list.push_back({at, first + k, kOwnVertex, starting ? c > 0 : c < 0});
    }
    const int g = e / 3, across = partner / 3;
    Pair_edge_positions(w, list, face_map[static_cast<uint64_t>(o.face_offset + g)],
                        face_map[static_cast<uint64_t>(o.face_offset + across)], {static_cast<MeshId>(o.mesh_id), -1, g, -1},
                        {static_cast<MeshId>(o.mesh_id), -1, across, -1});
  }
}

// Writes the edges along which a triangle of A meets a triangle of B, one halfedge going to each
// of the two faces.
void add_crossing_edges(Slots& w, const std::map<std::pair<int32_t, int32_t>, std::vector<EdgePos>>& face_pairs,
                        const Vec<int>& face_map, int32_t a_triangles, const ExecutionContext::Impl* exec) {
  for (const auto& [key, stored] : face_pairs) {
    if (cancelled(exec)) return;
    std::vector<EdgePos> list = stored;
    std::stable_sort(list.begin(), list.end(), Edge_order);
    AxisBox box;
    for (const EdgePos& p : list) {
      const linalg::double3 q = w.positions[static_cast<uint64_t>(p.vertex)];
      box = box.united({q, q});
    }
    const linalg::double3 ext = box.max - box.min;
    // The points lie along one line, so a single coordinate can order them, and the axis of
    // largest extent separates them best. Ties fall to the later axis.
    const int axis = ext.x > ext.y && ext.x > ext.z ? 0 : (ext.y > ext.z ? 1 : 2);
    for (EdgePos& p : list) p.position = w.positions[static_cast<uint64_t>(p.vertex)][axis];
    Pair_edge_positions(w, list, face_map[static_cast<uint64_t>(key.first)],
                        face_map[static_cast<uint64_t>(a_triangles + key.second)], {0, -1, key.first, -1},
                        {1, -1, key.second, -1});
  }
}

// Copies edges without crossings, once per kept copy. With s first at 10, t first at 20 and a
// count of -2, the triangle of e gets 20 to 10 and 21 to 11, and its neighbour gets the reverse.
void add_uncut_edges(Slots& w, const Vec<uint8_t>& whole, const Operand& o, const Vec<int>& face_map,
                     const ExecutionContext::Impl* exec) {
  const Halfedges& h = o.solid.halfedges;
  for (uint64_t eu = 0; eu < h.size(); ++eu) {
    if (eu && eu % kPollEvery == 0 && cancelled(exec)) return;
    const int e = static_cast<int>(eu);
    const int s = h.start_vertex[eu], t = End_vertex(h, e);
    if (!whole[eu] || !(s < t)) continue;
    // The count of s stands for both ends, which relies on it being equal at t when nothing
    // crosses the edge.
    const int c = o.counts[static_cast<uint64_t>(s)];
    if (c == 0 || c == INT_MIN) continue;
    const int from = o.first[static_cast<uint64_t>(c > 0 ? s : t)], to = o.first[static_cast<uint64_t>(c > 0 ? t : s)];
    const int partner = h.opposite[eu];
    const int g = e / 3, across = partner / 3;
    const int left = face_map[static_cast<uint64_t>(o.face_offset + g)];
    const int right = face_map[static_cast<uint64_t>(o.face_offset + across)];
    for (int k = 0; k < Magnitude(c); ++k) {
      const int x = w.cursors[left]++;
      const int y = w.cursors[right]++;
      w.records[x] = {from + k, to + k, y, h.prop_vertex[eu]};
      w.sources[x] = {static_cast<MeshId>(o.mesh_id), -1, g, -1};
      w.records[y] = {to + k, from + k, x, h.prop_vertex[static_cast<uint64_t>(partner)]};
      w.sources[y] = {static_cast<MeshId>(o.mesh_id), -1, across, -1};
    }
  }
}

}  // namespace brim_boolean::result_detail
