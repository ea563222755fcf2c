// The finishing steps of the rows path: flips of flat caps and collapses of
// needles (the tidy), the split of concave polygons into triangles, the
// validation that refuses a cracked or doubled surface, and the debug
// consistency check run between the stages.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_finish.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_polygon.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Repairs the shared mesh in place, then judges or reports on it without changing it. Each
// function builds its own lookup from the mesh as it finds it and frees it on return, so the calls
// share nothing but the state. Half-edges run along a face's winding, which is why a neighbour is
// found by asking for the reversed pair. The flip and collapse passes do not renew their lookups
// after an edit; they mark what they changed in a touched array and leave it alone until the next
// call.
constexpr uint32_t kNeighbourRoom = 255;

// Faces in these two states make up the surface; eaten and deleted faces stay in the arrays but
// have to be skipped by each loop.
bool Takes(uint8_t state) { return state == kCarve2Kept || state == kCarve2Generated; }

// Frees the map on each way out of a function. The map starts zeroed because the destructor also
// runs when a function returns before reaching the init.
struct MapGuard {
  Carve2KeyMap map{};
  ~MapGuard() { Carve2KeyMap_free(&map); }
};

double Quality(const Carve2Mesh* m, uint32_t a, uint32_t b, uint32_t c) {
  return Carve2_triangle_quality(Carve2V_at(m, a), Carve2V_at(m, b), Carve2V_at(m, c));
}

// Unit normal by the winding a, b, c. Points on one line give the zero vector, whose dot product
// of 0 then fails the callers' 0.94 tests.
Carve2Vec TriangleNormal(const Carve2Mesh* m, uint32_t a, uint32_t b, uint32_t c) {
  const Carve2Vec p = Carve2V_at(m, a);
  return Carve2V_unit(Carve2V_cross(Carve2V_at(m, b) - p, Carve2V_at(m, c) - p));
}

bool FaceHas(const Carve2Mesh* m, uint32_t f, uint32_t v) {
  for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
    if (m->corner_vertices[c] == v) return true;
  return false;
}

}  // namespace

// Replaces the longest edge of a flat triangle by the other diagonal of the quad it forms with its
// neighbour. Both triangles are rewritten in their own slots, so face indices and counts hold. The
// allocations and map inserts come before the first edit, so a memory failure returns 0 with the
// mesh unchanged.
uint32_t Carve2_flip_caps(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  MapGuard half;
  HeapScope scope;
  auto* touched = scope.calloc_array<uint8_t>(m->face_count ? m->face_count : 1);
  // Every half-edge looked up has an end at a corner of a cap (a triangle
  // of quality below 0.05; a face is only changed once it is touched, so
  // the caps are known at the start): the map holds just those half-edges,
  // with the same answers as the map of all of them.
  auto* near_cap = scope.calloc_array<uint8_t>(m->vertex_count ? m->vertex_count : 1);
  if (!touched || !near_cap) return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Takes(m->face_states[f]) || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t* v = m->corner_vertices + m->face_offsets[f];
    if (Quality(m, v[0], v[1], v[2]) < 0.05) near_cap[v[0]] = near_cap[v[1]] = near_cap[v[2]] = 1;
  }
  // Counts with the same conditions as the insert loop below, so the map has room for each insert;
  // the two loops must be changed together.
  uint64_t keys = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Takes(m->face_states[f]) || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t* v = m->corner_vertices + m->face_offsets[f];
    for (int k = 0; k < 3; ++k) keys += near_cap[v[k]] || near_cap[v[(k + 1) % 3]];
  }
  if (!Carve2KeyMap_init(&half.map, keys ? keys : 1)) return 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!Takes(m->face_states[f]) || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t* v = m->corner_vertices + m->face_offsets[f];
    for (int k = 0; k < 3; ++k)
      if ((near_cap[v[k]] || near_cap[v[(k + 1) % 3]]) &&
          !Carve2KeyMap_insert(&half.map, Carve2_half_edge_key(v[k], v[(k + 1) % 3]), f))
        return 0;
  }
  uint32_t flips = 0;
  // The map keeps describing the triangles as they were before the first flip. Skipping touched
  // faces on both sides of an edge ensures that a face found through it still has the corners it
  // was entered with.
  for (uint32_t t = 0; t < m->face_count; ++t) {
    if (touched[t] || !Takes(m->face_states[t]) || Carve2Mesh_face_size(m, t) != 3) continue;
    uint32_t* tv = m->corner_vertices + m->face_offsets[t];
    const double qt = Quality(m, tv[0], tv[1], tv[2]);
    // Written as a negation so that a NaN quality is skipped as well.
    if (!(qt < 0.05)) continue;
    for (uint32_t k = 1; k <= 3; ++k) {
      // The edge under test runs i to kk along the winding and j is the corner opposite. For k = 3
      // these are corners 2, 0 and 1.
      const uint32_t i = tv[k - 1], kk = tv[k % 3], j = tv[(k + 1) % 3];
      // A neighbour wound the same way runs along the shared edge backwards, from kk to i. No
      // entry means a border or a neighbour that is not a triangle.
      const uint32_t n = Carve2KeyMap_find(&half.map, Carve2_half_edge_key(kk, i));
      if (n == kCarve2None || n == t || !Takes(m->face_states[n]) || Carve2Mesh_face_size(m, n) != 3 || touched[n])
        continue;
      const Carve2Vec pi = Carve2V_at(m, i), pk = Carve2V_at(m, kk), pj = Carve2V_at(m, j);
      const double ik = Carve2V_dot(pk - pi, pk - pi);
      // Only the longest edge may go, since the flat corner j lies across from it. Flipping a
      // shorter side would not remove the cap.
      if (!(Carve2V_dot(pj - pk, pj - pk) <= ik) || !(Carve2V_dot(pi - pj, pi - pj) <= ik)) continue;
      // A selected edge has to survive as an edge of the mesh, so it is not flipped away from a
      // triangle that is not generated.
      if (m->face_states[t] != kCarve2Generated &&
          Carve2KeyMap_find(&s->selected_map, Carve2_edge_key(i, kk)) != kCarve2None)
        continue;
      uint32_t* nv = m->corner_vertices + m->face_offsets[n];
      // Finds the corner of n that is off the shared edge. When it equals j, the two triangles lie
      // back to back on the same three points, and the flip would produce triangles with a
      // repeated corner.
      uint32_t mv = kCarve2None, mk = 0;
      for (uint32_t c = 0; c < 3; ++c)
        if (nv[c] != i && nv[c] != kk) {
          mv = nv[c];
          mk = c;
        }
      if (mv == kCarve2None || mv == j) continue;
      // If j and mv are already joined, in either direction, a second edge between them would
      // repeat a half-edge, which the validation rejects.
      if (Carve2KeyMap_find(&half.map, Carve2_half_edge_key(j, mv)) != kCarve2None ||
          Carve2KeyMap_find(&half.map, Carve2_half_edge_key(mv, j)) != kCarve2None)
        continue;
      const Carve2Vec nt = Carve2V_unit(Carve2Mesh_face_normal(m, t)), nn = Carve2V_unit(Carve2Mesh_face_normal(m, n));
      // 0.94 is the cosine of about 20 degrees: a sharper fold is shape that the flip would alter.
      // A face with a zero normal fails here too.
      if (!(Carve2V_dot(nt, nn) >= 0.94)) continue;
      const Carve2Vec mean = Carve2V_unit(nt + nn);
      // Both new triangles must face the same way as the old pair. In a quad that is not convex
      // one of them would turn over, and its dot product would be negative.
      if (!(Carve2V_dot(TriangleNormal(m, i, mv, j), mean) >= 0.94) ||
          !(Carve2V_dot(TriangleNormal(m, mv, kk, j), mean) >= 0.94))
        continue;
      const double qn = Quality(m, nv[0], nv[1], nv[2]);
      // The worse new triangle must beat the worse old one by half. With qualities 0.02 and 0.6
      // before, both new ones must exceed 0.03.
      if (!(std::fmin(Quality(m, i, mv, j), Quality(m, mv, kk, j)) > 1.5 * std::fmin(qt, qn))) continue;
      int32_t* ts = m->corner_sources + m->face_offsets[t];
      int32_t* ns = m->corner_sources + m->face_offsets[n];
      // The sources are copied out before the writes below overwrite them. The ends i and j keep
      // the values of t, while mv and kk take those of n.
      const int32_t si = ts[k - 1], sj = ts[(k + 1) % 3], sm = ns[mk];
      int32_t sk = ns[0];
      for (uint32_t c = 0; c < 3; ++c)
        if (nv[c] == kk) sk = ns[c];
      // Triangles (i, kk, j) and (kk, i, mv) become (i, mv, j) and (mv, kk, j). The four outer
      // half-edges keep their direction, so the faces around the quad still find their twins.
      tv[0] = i, tv[1] = mv, tv[2] = j;
      ts[0] = si, ts[1] = sm, ts[2] = sj;
      nv[0] = mv, nv[1] = kk, nv[2] = j;
      ns[0] = sm, ns[1] = sk, ns[2] = sj;
      touched[t] = touched[n] = 1;
      ++flips;
      break;
    }
  }
  return flips;
}

// Merges the two ends of a needle's shortest edge into one vertex and deletes the triangles on
// that edge. The tests for a candidate all run before its first write, so a refused needle leaves
// the mesh as it was. Returns the number of merges, or 0 when memory fails before any edit.
uint32_t Carve2_collapse_needles(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  Carve2EdgeTable table{};
  // A build refused half way leaves arrays behind: the guard frees them too.
  struct TableGuard {
    Carve2EdgeTable* t;
    ~TableGuard() { Carve2EdgeTable_free(t); }
  } guard{&table};
  // Only the faces around each vertex are read.
  if (!Carve2EdgeTable_build_vertex_faces(&table, m)) return 0;
  HeapScope scope;
  auto* touched = scope.calloc_array<uint8_t>(m->vertex_count ? m->vertex_count : 1);
  auto* around_c = scope.alloc_array<uint32_t>(kNeighbourRoom);
  auto* around_t = scope.alloc_array<uint32_t>(kNeighbourRoom);
  if (!touched || !around_c || !around_t) return 0;
  uint32_t collapses = 0;
  const uint32_t faces = m->face_count;
  for (uint32_t f = 0; f < faces; ++f) {
    if (!Takes(m->face_states[f]) || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t* v = m->corner_vertices + m->face_offsets[f];
    double shortest = 0, longest = 0;
    uint32_t c = 0, t = 0;
    for (int k = 0; k < 3; ++k) {
      const double l = Carve2V_length(Carve2V_at(m, v[(k + 1) % 3]) - Carve2V_at(m, v[k]));
      // The first edge seeds the minimum, and on a tie the earlier edge stays. c and t end up as
      // the two ends of the shortest edge.
      if (k == 0 || l < shortest) {
        shortest = l;
        c = v[k];
        t = v[(k + 1) % 3];
      }
      longest = std::fmax(longest, l);
    }
    // The edge must be short both against its triangle and against the smallest offset. Sides 1, 1
    // and 0.04 with a min_offset of 0.5 pass, as 0.04 is below both limits of 0.05; with a
    // min_offset of 0.3 the limit is 0.03 and the needle stays.
    if (!(shortest < 0.05 * longest) || !(shortest <= 0.1 * s->min_offset) || touched[c] || touched[t]) continue;
    // The lower index survives and keeps its position, so the merged point does not move to a
    // midpoint.
    const uint32_t keep = c < t ? c : t, drop = c < t ? t : c;
    // Counts the live faces that hold both ends: one on a border, two inside the surface. A larger
    // polygon among them refuses the collapse, because it would be left with the same vertex
    // twice.
    uint32_t shared = 0;
    bool ok = true;
    for (uint32_t k = table.vertex_face_offsets[c]; k < table.vertex_face_offsets[c + 1]; ++k) {
      const uint32_t g = table.vertex_faces[k];
      if (!Carve2_face_live(m->face_states[g]) || !FaceHas(m, g, t)) continue;
      if (Carve2Mesh_face_size(m, g) != 3) ok = false;
      ++shared;
    }
    if (!ok || shared < 1 || shared > 2) continue;
    const uint32_t nc = Carve2_vertex_neighbours(&table, m, c, around_c, kNeighbourRoom);
    // An empty result for t needs no test of its own: common then stays 0 and cannot equal shared,
    // which is at least 1.
    const uint32_t nt = Carve2_vertex_neighbours(&table, m, t, around_t, kNeighbourRoom);
    if (nc == 0) continue;
    // Each triangle on the edge accounts for one vertex adjacent to both ends. A further common
    // neighbour, say three against two triangles, closes a loop that has no face, and merging the
    // ends would fold two separate edges into one.
    uint32_t common = 0;
    for (uint32_t a = 0; a < nc; ++a) {
      if (around_c[a] == t || around_c[a] == c) continue;
      for (uint32_t b = 0; b < nt; ++b)
        if (around_t[b] == around_c[a]) {
          ++common;
          break;
        }
    }
    if (common != shared) continue;
    const Carve2Vec target = Carve2V_at(m, keep);
    // Tries the move on the faces that will survive, summing cross products around each with drop
    // at its old place and at the target. Nothing is written yet.
    for (uint32_t k = table.vertex_face_offsets[drop]; k < table.vertex_face_offsets[drop + 1] && ok; ++k) {
      const uint32_t g = table.vertex_faces[k];
      if (!Carve2_face_live(m->face_states[g]) || FaceHas(m, g, keep)) continue;
      Carve2Vec before{0, 0, 0}, after{0, 0, 0};
      const uint32_t begin = m->face_offsets[g], end = m->face_offsets[g + 1];
      for (uint32_t q = begin; q < end; ++q) {
        const uint32_t a = m->corner_vertices[q], b = m->corner_vertices[q + 1 < end ? q + 1 : begin];
        const Carve2Vec pa = Carve2V_at(m, a), pb = Carve2V_at(m, b);
        const Carve2Vec xa = a == drop ? target : pa, xb = b == drop ? target : pb;
        before = before + Carve2V_cross(pa, pb);
        after = after + Carve2V_cross(xa, xb);
      }
      // The sums are twice the area in length, so 0.01 on the squares refuses a face that shrinks
      // to a tenth of its area or less. A dot product of zero or below means the face would turn
      // over.
      if (Carve2V_dot(after, after) <= 0.01 * Carve2V_dot(before, before) || Carve2V_dot(before, after) <= 0) ok = false;
    }
    if (!ok) continue;
    // The triangles on the edge disappear and the other live faces are renamed to keep. Corner
    // sources and positions are left as they are.
    for (uint32_t k = table.vertex_face_offsets[drop]; k < table.vertex_face_offsets[drop + 1]; ++k) {
      const uint32_t g = table.vertex_faces[k];
      if (!Carve2_face_live(m->face_states[g])) continue;
      if (FaceHas(m, g, keep) && Carve2Mesh_face_size(m, g) == 3) {
        m->face_states[g] = kCarve2Deleted;
        continue;
      }
      for (uint32_t q = m->face_offsets[g]; q < m->face_offsets[g + 1]; ++q)
        if (m->corner_vertices[q] == drop) m->corner_vertices[q] = keep;
    }
    // The vertex-face table is now out of date: the list of keep lacks the faces taken over from
    // drop. Marking each corner of the faces around both ends bars those vertices from another
    // collapse in this call.
    for (uint32_t x : {keep, drop})
      for (uint32_t k = table.vertex_face_offsets[x]; k < table.vertex_face_offsets[x + 1]; ++k) {
        const uint32_t g = table.vertex_faces[k];
        for (uint32_t q = m->face_offsets[g]; q < m->face_offsets[g + 1]; ++q) touched[m->corner_vertices[q]] = 1;
      }
    touched[drop] = 1;
    ++collapses;
  }
  return collapses;
}

// Replaces each kept or generated polygon that has a concave corner by triangles. Returns how many
// were split; 0 also stands for a failed allocation, in which case no face was touched.
uint32_t Carve2_split_concave(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  const uint32_t faces = m->face_count;
  // A corner is concave when its turn runs against the face's area normal. In the quad (0,0),
  // (2,0), (0.5,0.5), (0,2) the turn at the third corner is -2 and the normal 2, so the product is
  // -4. A straight corner gives 0 and does not count.
  auto concave_face = [&](uint32_t f, Carve2Vec* normal) {
    const uint32_t n = Carve2Mesh_face_size(m, f);
    if (!Takes(m->face_states[f]) || n <= 3) return false;
    const Carve2Vec N = Carve2Mesh_face_normal(m, f);
    // A face without area has no direction to compare the turns with, so it is left as it is.
    if (N.x == 0 && N.y == 0 && N.z == 0) return false;
    const uint32_t begin = m->face_offsets[f];
    for (uint32_t k = 0; k < n; ++k) {
      // Adding n - 1 rather than subtracting 1 keeps the unsigned index from wrapping at k = 0.
      const Carve2Vec o = Carve2V_at(m, m->corner_vertices[begin + (k + n - 1) % n]);
      const Carve2Vec v = Carve2V_at(m, m->corner_vertices[begin + k]);
      const Carve2Vec w = Carve2V_at(m, m->corner_vertices[begin + (k + 1) % n]);
      if (Carve2V_dot(Carve2V_cross(v - o, w - v), N) < 0) {
        *normal = N;
        return true;
      }
    }
    return false;
  };
  // The concave faces are known before any is split (a split only deletes
  // its face and appends triangles), and a diagonal joins two of a concave
  // face's corners: the edge map holds just the edges between such
  // corners, with the same answers as the map of all edges.
  HeapScope scope;
  auto* concave_at = scope.calloc_array<uint8_t>(faces ? faces : 1);
  auto* corner_of = scope.calloc_array<uint8_t>(m->vertex_count ? m->vertex_count : 1);
  if (!concave_at || !corner_of) return 0;
  uint32_t concave_count = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    Carve2Vec N{};
    if (!concave_face(f, &N)) continue;
    concave_at[f] = 1;
    ++concave_count;
    for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c) corner_of[m->corner_vertices[c]] = 1;
  }
  if (concave_count == 0) return 0;
  MapGuard edges;
  // An edge between two faces is counted from both sides, so this is an upper bound on the
  // distinct edges entered.
  uint64_t keys = 0;
  for (uint32_t f = 0; f < faces; ++f) {
    if (!Takes(m->face_states[f])) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c)
      keys += corner_of[m->corner_vertices[c]] && corner_of[m->corner_vertices[c + 1 < end ? c + 1 : begin]];
  }
  if (!Carve2KeyMap_init(&edges.map, keys ? keys : 1)) return 0;
  for (uint32_t f = 0; f < faces; ++f) {
    if (!Takes(m->face_states[f])) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      // The key ignores direction, and since each value is 1 an entry tells only that the edge
      // exists.
      if (corner_of[a] && corner_of[b] && !Carve2KeyMap_insert(&edges.map, Carve2_edge_key(a, b), 1)) return 0;
    }
  }
  uint32_t split = 0;
  // The bound was taken at the start, so the triangles appended by the splits are not visited.
  for (uint32_t f = 0; f < faces; ++f) {
    if (!concave_at[f]) continue;
    Carve2Vec N{};
    // Run again because the first pass kept only the flag, and the split needs the normal.
    if (!concave_face(f, &N)) continue;
    // Only a face without scratch ends the pass; any other face that
    // cannot be split is passed by.
    const Carve2Replaced replaced = Carve2Mesh_replace_by_triangles(m, f, N, &edges.map);
    if (replaced == Carve2Replaced::kNoScratch) return split;
    if (replaced != Carve2Replaced::kDone) continue;
    ++split;
  }
  return split;
}

// Works in three passes over one map: enter the half-edges and count repeats, mark the vertices on
// borders that are accepted, then count the generated open edges that do not lie between marked
// vertices. Each corner starts one half-edge, so the corner count bounds the map.
int32_t Carve2_validate(Carve2State* s) {
  const Carve2Mesh* m = &s->mesh;
  MapGuard half;
  HeapScope scope;
  auto* marked = scope.calloc_array<uint8_t>(m->vertex_count ? m->vertex_count : 1);
  if (!marked || !Carve2KeyMap_init(&half.map, m->corner_count ? m->corner_count : 1)) return 0;
  // The map is far larger than the caches: each pass fetches the slots of
  // the faces a few ahead before their lookups.
  constexpr uint32_t kAhead = 16;
  uint32_t repeats = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (f + kAhead < m->face_count && Takes(m->face_states[f + kAhead]))
      Carve2KeyMap_prefetch_face(&half.map, m->face_offsets, m->corner_vertices, m->face_count, f + kAhead,
                                 Carve2_half_edge_key);
    if (!Takes(m->face_states[f])) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      bool failed = false;
      const uint64_t key = Carve2_half_edge_key(m->corner_vertices[c], m->corner_vertices[c + 1 < end ? c + 1 : begin]);
      // On a consistently wound surface each direction of an edge belongs to one face. A second
      // face with the same direction means a doubled face, a third face on the edge or a neighbour
      // wound the wrong way.
      if (Carve2KeyMap_find_or_insert(&half.map, key, f, &failed) != kCarve2None) ++repeats;
      if (failed) return 0;
    }
  }
  const auto twin_key = [](uint32_t a, uint32_t b) { return Carve2_half_edge_key(b, a); };
  // After the move the border pass has looked up the twin of every
  // generated corner already; the open-edge pass reads its answers. The
  // map does not change in between. Without room it looks them up again.
  const bool reuse = s->displaced == 1;
  uint8_t* twin_missing = reuse ? scope.alloc_array<uint8_t>(m->corner_count ? m->corner_count : 1) : nullptr;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (f + kAhead < m->face_count) {
      const uint8_t ahead = m->face_states[f + kAhead];
      if (ahead == kCarve2Kept || (ahead == kCarve2Generated && s->displaced == 1))
        Carve2KeyMap_prefetch_face(&half.map, m->face_offsets, m->corner_vertices, m->face_count, f + kAhead, twin_key);
    }
    const uint8_t st = m->face_states[f];
    // Kept faces always mark their open edges. Once displaced is 1 the generated faces mark theirs
    // too, so the last pass then finds nothing to count and the repeats alone decide.
    if (st != kCarve2Kept && !(st == kCarve2Generated && s->displaced == 1)) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      const bool missing = Carve2KeyMap_find(&half.map, Carve2_half_edge_key(b, a)) == kCarve2None;
      // The marks are on vertices, not edges, so a generated border may run between two marked
      // vertices even where no kept face has that same edge.
      if (missing) marked[a] = marked[b] = 1;
      if (twin_missing) twin_missing[c] = missing ? 1 : 0;
    }
  }
  const bool dups = Os_getenv("BRIM_BEVEL_CARVE2_DUPS") != nullptr;
  uint32_t open = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!twin_missing && f + kAhead < m->face_count && m->face_states[f + kAhead] == kCarve2Generated)
      Carve2KeyMap_prefetch_face(&half.map, m->face_offsets, m->corner_vertices, m->face_count, f + kAhead, twin_key);
    if (m->face_states[f] != kCarve2Generated) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      const bool missing =
          twin_missing ? twin_missing[c] != 0 : Carve2KeyMap_find(&half.map, Carve2_half_edge_key(b, a)) == kCarve2None;
      // With vertices 4 and 5 marked, an open generated edge 4 to 5 is accepted. One from 5 to 9
      // counts as a crack when 9 is unmarked.
      if (!missing || (marked[a] && marked[b])) continue;
      ++open;
      if (dups) {
        const double* p = m->positions + 3ull * a;
        std::fprintf(stderr, "  open generated edge %u->%u at %.6f %.6f %.6f\n", a, b, p[0], p[1], p[2]);
      }
    }
  }
  if (Carve2_debug_enabled())
    std::fprintf(stderr, "carve2: validate: %u repeated half-edges, %u open generated edges\n", repeats, open);
  return repeats == 0 && open == 0 ? 1 : 0;
}

// Prints counts under the given label and changes nothing, so it can stand between any two stages.
// It returns at once unless debugging is enabled, and gives no summary when the map runs out of
// memory.
void Carve2_check(Carve2State* s, const char* label, int32_t count_eaten) {
  if (!Carve2_debug_enabled()) return;
  const Carve2Mesh* m = &s->mesh;
  // Wider than the filter of the other passes: any state but deleted counts, and eaten faces join
  // in when count_eaten is 1.
  auto takes = [&](uint8_t st) { return st != kCarve2Deleted && (count_eaten == 1 || st != kCarve2Eaten); };
  // Lists the faces around one vertex, eaten ones included whatever count_eaten says. Text that is
  // not a number reads as 0 and so traces vertex 0.
  if (const char* trace = Os_getenv("BRIM_BEVEL_CARVE2_TRACEV")) {
    const uint32_t v = static_cast<uint32_t>(std::strtoul(trace, nullptr, 10));
    for (uint32_t f = 0; f < m->face_count; ++f) {
      if (m->face_states[f] == kCarve2Deleted || !FaceHas(m, f, v)) continue;
      const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
      std::fprintf(stderr, "  [%s] face %u st %u sheet %u src %u:", label, f, m->face_states[f], m->face_sheets[f],
                   static_cast<uint32_t>(m->corner_sources[begin]));
      for (uint32_t c = begin; c < end; ++c) std::fprintf(stderr, " %u", m->corner_vertices[c]);
      std::fprintf(stderr, "\n");
    }
  }
  MapGuard half;
  if (!Carve2KeyMap_init(&half.map, m->corner_count ? m->corner_count : 1)) return;
  const bool dups = Os_getenv("BRIM_BEVEL_CARVE2_DUPS") != nullptr;
  uint32_t duplicates = 0, lonely = 0;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!takes(m->face_states[f])) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      bool failed = false;
      const uint32_t earlier = Carve2KeyMap_find_or_insert(&half.map, Carve2_half_edge_key(a, b), f, &failed);
      if (failed) return;
      if (earlier == kCarve2None) continue;
      // Only the first three duplicates are printed in detail; the count goes on.
      if (dups && duplicates < 3) {
        const double* p = m->positions + 3ull * a;
        std::fprintf(stderr, "  dup %s: %u->%u faces %u(state %u) %u(state %u) at %.6f %.6f %.6f\n", label, a, b, earlier,
                     m->face_states[earlier], f, m->face_states[f], p[0], p[1], p[2]);
      }
      ++duplicates;
    }
  }
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (!takes(m->face_states[f])) continue;
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t a = m->corner_vertices[c], b = m->corner_vertices[c + 1 < end ? c + 1 : begin];
      // An open mesh has such edges by right, as a lone triangle reports 3, so the number is
      // printed for comparison between stages and not judged.
      if (Carve2KeyMap_find(&half.map, Carve2_half_edge_key(b, a)) == kCarve2None) ++lonely;
    }
  }
  std::fprintf(stderr, "carve2 check [%s]: %u duplicate half-edges, %u without twin\n", label, duplicates, lonely);
}

}  // namespace brim
