// The transfer of a representative's cut onto a duplicate card.
#include "opacity/card_reuse/card_reuse.h"

#include <algorithm>

#include "opacity/index_map/index_map.h"

namespace brim {

namespace {

// Carries a finished cut from a representative card to a duplicate by matching triangles, UV
// vertices and edges through hash maps. The triangle pass builds the correspondence (match, perm,
// vertex_map, edge_map), and the later passes use it to rewrite edge points, vertex records and
// faces, so it must run first. A failed lookup or an inconsistent match abandons the transfer, and
// the partly written result is then emptied.
constexpr uint32_t kNone = UINT32_MAX;
// Shares a 32-bit edge_map value with the edge index, so indices must stay below 0x7fffffff: that
// index with this bit set would equal kNone.
constexpr uint32_t kReversed = 0x80000000u;

bool Transfer(const Source* s, const OpacityCutCardResult* R, uint32_t card, OpacityCutCardResult* out) {
  const uint32_t n = s->card_start[card + 1] - s->card_start[card];
  OpacityCutIndexMap rep_tri, vertex_map, edge_map, rep_pos;
  OpacityCutIndexMap_reset(&rep_tri, n);
  for (uint32_t q = 0; q < n; ++q) OpacityCutIndexMap_insert(&rep_tri, Source_triangle_key(s, R->card_triangles[q]), q);
  out->card_triangles.assign(s->card_triangles.begin() + s->card_start[card],
                             s->card_triangles.begin() + s->card_start[card + 1]);
  out->triangle_class.assign(n, 255);
  out->cut_flag.assign(n, 0);
  out->edge_class.assign(3 * size_t(n), 255);
  OpacityCutIndexMap_reset(&vertex_map, 3 * uint64_t(n) + 8);
  OpacityCutIndexMap_reset(&edge_map, 3 * uint64_t(n) + 8);
  std::vector<uint32_t> match(n, kNone);
  std::vector<uint8_t> perm(3 * size_t(n));
  int flip = -1;
  for (uint32_t p = 0; p < n; ++p) {
    const uint32_t t = out->card_triangles[p];
    const uint32_t q = OpacityCutIndexMap_find(&rep_tri, Source_triangle_key(s, t));
    // Each representative triangle may be taken once; as both cards have n triangles, finishing
    // the loop proves a one-to-one match.
    if (q == kNone || match[q] != kNone) return false;
    match[q] = p;
    const uint32_t RT = R->card_triangles[q];
    const uint32_t* tc = &s->corner_vertex[3 * size_t(t)];
    const uint32_t* rc = &s->corner_vertex[3 * size_t(RT)];
    for (int j = 0; j < 3; ++j) {
      const uint64_t key = Source_corner_key(s, tc[j]);
      int found = -1;
      for (int k = 2; k >= 0 && found < 0; --k)
        if (Source_corner_key(s, rc[k]) == key) found = k;
      if (found < 0) return false;
      perm[3 * size_t(p) + size_t(j)] = uint8_t(found);
      // The insert hands back the value already stored for a known key, so a representative vertex
      // that would map to two different vertices of this card ends the transfer.
      if (OpacityCutIndexMap_insert(&vertex_map, rc[found], tc[j]) != tc[j]) return false;
    }
    // Opposite area signs mean a mirrored triangle. The whole card must agree, because the faces
    // are later reversed all together or not at all.
    const int f = (s->triangle_area[RT] < 0) != (s->triangle_area[t] < 0) ? 1 : 0;
    if (flip < 0) flip = f;
    else if (flip != f) return false;
    for (int side = 0; side < 3; ++side) {
      const int a = perm[3 * size_t(p) + size_t(side)], b = perm[3 * size_t(p) + size_t((side + 1) % 3)];
      // Slot k joins corners k and k + 1, so the side's slot is whichever corner comes first in
      // cyclic order. Corners a = 2, b = 0 give slot 2; a = 1, b = 0 give slot 0.
      const int k = (a + 1) % 3 == b ? a : b;
      const uint32_t re = s->corner_edge[3 * size_t(RT) + size_t(k)];
      const uint32_t te = s->corner_edge[3 * size_t(t) + size_t(side)];
      if (OpacityCutIndexMap_find(&edge_map, re) == kNone) {
        // Both ends are already in vertex_map from the corner loop above. If the mapped low end is
        // not this edge's low end, the edge runs the other way and a parameter of 0.25 becomes
        // 0.75.
        const uint32_t low = OpacityCutIndexMap_find(&vertex_map, s->edge_low[re]);
        OpacityCutIndexMap_insert(&edge_map, re, te | (low != s->edge_low[te] ? kReversed : 0));
      }
      out->edge_class[3 * size_t(p) + size_t(side)] = R->edge_class[3 * size_t(q) + size_t(k)];
    }
    out->triangle_class[p] = R->triangle_class[q];
    out->cut_flag[p] = R->cut_flag[q];
  }
  out->edge_point_edges.resize(R->edge_point_edges.size());
  out->edge_point_parameters.resize(R->edge_point_edges.size());
  for (size_t i = 0; i < R->edge_point_edges.size(); ++i) {
    const uint32_t e = OpacityCutIndexMap_find(&edge_map, R->edge_point_edges[i]);
    if (e == kNone) return false;
    out->edge_point_edges[i] = e & ~kReversed;
    const double t = R->edge_point_parameters[i];
    out->edge_point_parameters[i] = e & kReversed ? 1.0 - t : t;
  }
  OpacityCutIndexMap_reset(&rep_pos, n);
  for (uint32_t q = 0; q < n; ++q) OpacityCutIndexMap_insert(&rep_pos, R->card_triangles[q], q);
  out->vertex_records = R->vertex_records;
  for (OpacityCutVertexRecord& rec : out->vertex_records) {
    // Only kind 0 names a UV vertex. Kind 1 indexes the edge point lists, which were rebuilt in
    // the same order, so its index still holds.
    if (rec.kind == 0) {
      rec.index = OpacityCutIndexMap_find(&vertex_map, rec.index);
      if (rec.index == kNone) return false;
    }
    if (rec.source_triangle == -1) continue;
    const uint32_t q = OpacityCutIndexMap_find(&rep_pos, uint32_t(rec.source_triangle));
    if (q == kNone) return false;
    const uint32_t p = match[q];
    rec.source_triangle = int32_t(out->card_triangles[p]);
    // Weights follow the corners. With b = 0.5 and c = 0.2 the weights are 0.3, 0.5, 0.2; if
    // corners 1 and 2 match representative corners 1 and 0, they become b = 0.5, c = 0.3.
    const float w[3] = {1.0f - rec.b - rec.c, rec.b, rec.c};
    rec.b = w[perm[3 * size_t(p) + 1]];
    rec.c = w[perm[3 * size_t(p) + 2]];
  }
  out->face_corners = R->face_corners;
  out->face_sizes = R->face_sizes;
  if (flip == 1) {
    size_t at = 0;
    for (uint8_t size : out->face_sizes) {
      // Keeps the first corner and reverses the rest, so a, b, c, d becomes a, d, c, b. Every face
      // size must be at least 1 for the range to be valid.
      std::reverse(out->face_corners.begin() + at + 1, out->face_corners.begin() + at + size);
      at += size;
    }
  }
  out->face_source.resize(R->face_source.size());
  for (size_t i = 0; i < R->face_source.size(); ++i) {
    const uint32_t q = OpacityCutIndexMap_find(&rep_pos, R->face_source[i]);
    if (q == kNone) return false;
    out->face_source[i] = out->card_triangles[match[q]];
  }
  out->free_point_u = R->free_point_u;
  out->free_point_v = R->free_point_v;
  out->anomaly_count = R->anomaly_count;
  out->cut_count = R->cut_count;
  return true;
}

}  // namespace

bool OpacityCut_reuse_card(const Source* s, const OpacityCutCardResult* from, uint32_t card, OpacityCutCardResult* to) {
  const uint32_t n = s->card_start[card + 1] - s->card_start[card];
  if (n != from->card_triangles.size()) return false;
  OpacityCutCardResult cleared;
  // The move leaves cleared empty again, so it can empty the result a second time after a failed
  // transfer.
  OpacityCutCardResult_move(to, &cleared);
  if (Transfer(s, from, card, to)) return true;
  OpacityCutCardResult_move(to, &cleared);
  return false;
}

}  // namespace brim
