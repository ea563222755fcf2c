// Mixed-mode corner normals: corners of a point are grouped across the
// edges that are not hard, and each group shares one normal.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "geometry/normals/normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 2048;
constexpr uint64_t kCornerFaceGrain = 4096;
constexpr uint32_t kStackCorners = 32;
constexpr uint32_t kPairwiseCorners = 16;  // points up to this many corners skip the sort
static_assert(kPairwiseCorners < 32);  // a bit a corner
constexpr uint32_t kNoFace = 0xFFFFFFFFu;
constexpr uint32_t kNoPoint = 0xFFFFFFFFu;  // fills neighbour lanes past a point's corners

// A corner of the point and the two sides of its face that meet there.
struct CornerRec {
  uint32_t corner;
  uint32_t face;
  uint32_t prev_point;
  uint32_t next_point;
  uint8_t prev_flag;  // the side towards prev_point leaves the previous corner
  uint8_t this_flag;  // the side towards next_point leaves this corner
};

// A side of a corner at the point, packed to sort by neighbour: the
// neighbour in the high half, the corner's place in the point's list
// above the flag bit in the low half.
using Side = uint64_t;
inline Side Side_of(uint32_t neighbour, uint32_t local, uint32_t flag) {
  return (uint64_t{neighbour} << 32) | (uint64_t{local} << 1) | (flag ? 1u : 0u);
}

// Working memory of one point: on the stack for small points.
struct PointWork {
  CornerRec* recs;
  uint32_t* group;
  uint32_t* parent;  // union-find links of the point's corners
  uint32_t* order;
  uint32_t* faces;
  uint32_t* group_start;
  Side* sides;
  Vec3* normals;  // each group's normal, when the pass welds
};

// The mesh, its lists and the face normals as the per-point pass reads
// them, and the corner normals it writes.
struct SplitPass {
  const Geometry* g;
  const VertexCorners* vc;
  const uint32_t* cp;
  const int32_t* flags;
  const uint32_t* off;
  const uint32_t* corner_face;  // null when the layout is implicit
  uint32_t face_size;           // 3 or 4 for implicit layouts
  FaceNormals n;
  VectorArray* out;
  // The weld, when vertex is set: `out` takes each vertex's normal at its
  // point's place plus its number, packed from the first list place of the
  // points' chunk, so a chunk never writes past its own corners.
  const float* const* keys;  // more per-corner planes that tell vertices apart
  uint32_t key_count;
  uint32_t* vertex;  // per list place
  uint64_t* counts;  // per point
  uint32_t* place;   // per point
};

inline bool Same_bits(const Vec3& a, const Vec3& b) {
  return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x) &&
         std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y) &&
         std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

// Most points: one group whose corners all carry the same keys, and so
// one vertex. False, with nothing written, for other keys.
inline bool Weld_as_one(const SplitPass& j, uint32_t p, const uint32_t* list, uint32_t m, const Vec3& normal,
                        uint32_t* next) {
  uint32_t differ = 0;
  for (uint32_t i = 0; i < j.key_count; ++i) {
    const uint32_t first = std::bit_cast<uint32_t>(j.keys[i][list[0]]);
    for (uint32_t k = 1; k < m; ++k) differ |= std::bit_cast<uint32_t>(j.keys[i][list[k]]) ^ first;
  }
  if (differ) return false;
  uint32_t* vertex = j.vertex + j.vc->offsets[p];
  for (uint32_t k = 0; k < m; ++k) vertex[k] = 0;
  VectorArray_set(j.out, *next, normal);
  j.place[p] = *next;
  j.counts[p] = 1;
  *next += 1;
  return true;
}

// The point's vertices in order of first appearance in its list: corners
// of one group share a normal, and other groups may still have its bits,
// as a weld by value sees them. `made` holds m places of scratch. The
// normals go from place *next on.
void Weld_point(const SplitPass& j, uint32_t p, const uint32_t* list, uint32_t m, const uint32_t* group,
                const Vec3* normals, uint32_t groups, uint32_t* made, uint32_t* next) {
  if (groups == 1 && Weld_as_one(j, p, list, m, normals[0], next)) return;
  uint32_t* vertex = j.vertex + j.vc->offsets[p];
  j.place[p] = *next;
  uint32_t count = 0;
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t c = list[k];
    const Vec3& n = normals[group[k]];
    uint32_t found = 0;
    for (; found < count; ++found) {
      const uint32_t l = made[found], d = list[l];
      if (group[l] != group[k] && !Same_bits(normals[group[l]], n)) continue;
      uint32_t i = 0;
      while (i < j.key_count && std::bit_cast<uint32_t>(j.keys[i][c]) == std::bit_cast<uint32_t>(j.keys[i][d])) ++i;
      if (i == j.key_count) break;
    }
    if (found == count) {
      made[count] = k;
      VectorArray_set(j.out, *next + count, n);
      ++count;
    }
    vertex[k] = found;
  }
  j.counts[p] = count;
  *next += count;
}

bool Describe(const SplitPass& j, uint32_t c, CornerRec* r) {
  uint32_t f = 0, s = 0, n = 0;
  if (j.face_size == 3) {
    f = c / 3;
    s = 3 * f;
    n = 3;
  } else if (j.face_size) {
    f = c / j.face_size;
    s = f * j.face_size;
    n = j.face_size;
  } else {
    f = j.corner_face[c];
    if (f == kNoFace) return false;
    s = j.off[f];
    n = j.off[f + 1] - s;
  }
  const uint32_t i = c - s;
  const uint32_t prev = s + (i == 0 ? n - 1 : i - 1);
  const uint32_t next = s + (i + 1 == n ? 0 : i + 1);
  *r = CornerRec{c, f, j.cp[prev], j.cp[next], uint8_t(j.flags[prev] != 0), uint8_t(j.flags[c] != 0)};
  return true;
}

// Whether any side at the point along the edge to w is flagged.
bool Hard_towards(const CornerRec* recs, uint32_t m, uint32_t w) {
  for (uint32_t l = 0; l < m; ++l) {
    if ((recs[l].prev_point == w && recs[l].prev_flag) || (recs[l].next_point == w && recs[l].this_flag)) return true;
  }
  return false;
}

// Whether the corners can be walked one by one, each to a corner whose
// previous point is its next point (a neighbour other than the point),
// until all are reached: with no hard side at the point, they are then one
// group. A closed fan walks so; other points answer false and are grouped
// in full.
bool One_fan(const CornerRec* recs, uint32_t p, uint32_t m) {
  uint32_t seen = 1, k = 0;
  for (uint32_t reached = 1; reached < m; ++reached) {
    const uint32_t v = recs[k].next_point;
    if (v == p) return false;
    uint32_t l = 0;
    while (l < m && recs[l].prev_point != v) ++l;
    if (l == m || (seen >> l & 1)) return false;
    seen |= 1u << l;
    k = l;
  }
  return true;
}

// The groups of a point whose corners close one fan, each neighbour once
// round it and no face twice at the point: each neighbour's two sides are
// then the only ones towards it, so the hard edges cut the fan into runs,
// and the runs are the groups (one for fewer than two cuts). Numbered by
// their lowest corner; 0 for other points.
uint32_t Fan_groups(const CornerRec* recs, uint32_t p, uint32_t m, uint32_t* group) {
  uint32_t walk[kPairwiseCorners], via[kPairwiseCorners];
  uint32_t seen = 1, k = 0;
  walk[0] = 0;
  for (uint32_t reached = 1; reached < m; ++reached) {
    const uint32_t v = recs[k].next_point;
    if (v == p || recs[reached].face == recs[reached - 1].face) return 0;
    uint32_t l = 0;
    while (l < m && recs[l].prev_point != v) ++l;
    if (l == m || (seen >> l & 1)) return 0;
    seen |= 1u << l;
    via[reached - 1] = v;
    walk[reached] = k = l;
  }
  via[m - 1] = recs[k].next_point;
  if (via[m - 1] != recs[0].prev_point || via[m - 1] == p) return 0;
  for (uint32_t a = 1; a < m; ++a) {
    for (uint32_t b = 0; b < a; ++b) {
      if (via[a] == via[b]) return 0;
    }
  }
  // Link i runs from walk[i] to walk[i + 1] round the fan.
  uint32_t cuts = 0, last_cut = 0;
  for (uint32_t i = 0; i < m; ++i) {
    if (recs[walk[i]].this_flag || recs[walk[(i + 1) % m]].prev_flag) {
      ++cuts;
      last_cut = i;
    }
  }
  if (cuts < 2) {
    for (uint32_t c = 0; c < m; ++c) group[c] = 0;
    return 1;
  }
  uint32_t run_of[kPairwiseCorners], run_group[kPairwiseCorners];
  for (uint32_t step = 0, run = 0; step < m; ++step) {
    const uint32_t i = (last_cut + 1 + step) % m;
    run_of[walk[i]] = run;
    if (recs[walk[i]].this_flag || recs[walk[(i + 1) % m]].prev_flag) ++run;
  }
  for (uint32_t r = 0; r < cuts; ++r) run_group[r] = kNoFace;
  uint32_t groups = 0;
  for (uint32_t c = 0; c < m; ++c) {
    uint32_t& g = run_group[run_of[c]];
    if (g == kNoFace) g = groups++;
    group[c] = g;
  }
  return groups;
}

// The groups of a small point, numbered by their lowest corner as the
// disjoint sets number them: pairs are compared directly, sooner than
// sides are sorted, into one bit mask of joined corners a corner, and a
// group grows from its lowest corner by or-ing masks. Two corners with a
// side to one soft neighbour join, as do the corners of one face, which
// sit next to each other in the ascending list.
uint32_t Group_small(const CornerRec* recs, uint32_t p, uint32_t m, uint32_t* group) {
  bool flagged = false;
  for (uint32_t k = 0; k < m; ++k) flagged |= (recs[k].prev_flag | recs[k].this_flag) != 0;
  if (!flagged && One_fan(recs, p, m)) {
    for (uint32_t k = 0; k < m; ++k) group[k] = 0;
    return 1;
  }
  if (flagged) {
    const uint32_t groups = Fan_groups(recs, p, m, group);
    if (groups) return groups;
  }
  uint32_t joined[kPairwiseCorners];
  joined[0] = 0;
  for (uint32_t k = 1; k < m; ++k) {
    const uint32_t a = recs[k].prev_point, b = recs[k].next_point;
    const bool soft_a = a != p && !(flagged && Hard_towards(recs, m, a));
    const bool soft_b = b != p && !(flagged && Hard_towards(recs, m, b));
    uint32_t mask = recs[k].face == recs[k - 1].face ? 1u << (k - 1) : 0u;
    for (uint32_t l = 0; l < k; ++l) {
      const uint32_t c = recs[l].prev_point, d = recs[l].next_point;
      mask |= uint32_t((soft_a && (c == a || d == a)) || (soft_b && (c == b || d == b))) << l;
    }
    joined[k] = mask;
    for (uint32_t bits = mask; bits; bits &= bits - 1) joined[std::countr_zero(bits)] |= 1u << k;
  }
  uint32_t groups = 0;
  for (uint32_t left = (1u << m) - 1; left;) {
    uint32_t members = left & (0u - left);
    for (uint32_t front = members; front;) {
      uint32_t grown = 0;
      for (uint32_t bits = front; bits; bits &= bits - 1) grown |= joined[std::countr_zero(bits)];
      front = grown & ~members;
      members |= grown;
    }
    for (uint32_t bits = members; bits; bits &= bits - 1) group[std::countr_zero(bits)] = groups;
    ++groups;
    left &= ~members;
  }
  return groups;
}

bool Split_point(const SplitPass& j, uint32_t p, PointWork& w, uint32_t m, uint32_t* next) {
  const uint32_t* list = j.vc->corners + j.vc->offsets[p];
  uint32_t* parent = w.parent;
  for (uint32_t k = 0; k < m; ++k) {
    if (!Describe(j, list[k], &w.recs[k])) return false;
    parent[k] = k;
  }
  // A group is a set joined by a face (its corners at the point are
  // adjacent in the ascending list) or by an edge to a neighbour that no
  // face marks hard: every corner with a side along that edge joins.
  uint32_t groups = 0;
  if (m <= kPairwiseCorners) {
    groups = Group_small(w.recs, p, m, w.group);
  } else {
    for (uint32_t k = 1; k < m; ++k) {
      if (w.recs[k].face == w.recs[k - 1].face) UnionFind_join(parent, k, k - 1);
    }
    uint32_t side_count = 0;
    for (uint32_t k = 0; k < m; ++k) {
      const CornerRec& r = w.recs[k];
      if (r.prev_point != p) w.sides[side_count++] = Side_of(r.prev_point, k, r.prev_flag);
      if (r.next_point != p) w.sides[side_count++] = Side_of(r.next_point, k, r.this_flag);
    }
    std::sort(w.sides, w.sides + side_count);
    for (uint32_t lo = 0, hi = 0; lo < side_count; lo = hi) {
      uint64_t hard = 0;
      for (hi = lo; hi < side_count && (w.sides[hi] >> 32) == (w.sides[lo] >> 32); ++hi) hard |= w.sides[hi];
      if (hard & 1) continue;
      const uint32_t first = static_cast<uint32_t>(w.sides[lo]) >> 1;
      for (uint32_t i = lo + 1; i < hi; ++i) UnionFind_join(parent, first, static_cast<uint32_t>(w.sides[i]) >> 1);
    }
    // Groups numbered by their lowest corner.
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t r = UnionFind_root(parent, k);
      w.group[k] = r == k ? groups++ : w.group[r];
    }
  }

  if (groups == 1) {
    // The lone group is the list itself.
    uint32_t face_count = 0;
    for (uint32_t k = 0; k < m; ++k) {
      const uint32_t f = w.recs[k].face;
      if (face_count == 0 || w.faces[face_count - 1] != f) w.faces[face_count++] = f;
    }
    const Vec3 normal = MeshOps_group_normal(j.n.x, j.n.y, j.n.z, w.faces, face_count);
    if (j.vertex) {
      w.normals[0] = normal;
    } else {
      for (uint32_t k = 0; k < m; ++k) VectorArray_set(j.out, w.recs[k].corner, normal);
    }
  } else {
    // Members of each group in ascending order, by counting. group_start[gi]
    // ends up as the end of group gi.
    for (uint32_t gi = 0; gi <= groups; ++gi) w.group_start[gi] = 0;
    for (uint32_t k = 0; k < m; ++k) ++w.group_start[w.group[k] + 1];
    for (uint32_t gi = 0; gi < groups; ++gi) w.group_start[gi + 1] += w.group_start[gi];
    for (uint32_t k = 0; k < m; ++k) w.order[w.group_start[w.group[k]]++] = k;
    uint32_t begin = 0;
    for (uint32_t gi = 0; gi < groups; ++gi) {
      const uint32_t end = w.group_start[gi];
      uint32_t face_count = 0;
      for (uint32_t q = begin; q < end; ++q) {
        const uint32_t f = w.recs[w.order[q]].face;
        if (face_count == 0 || w.faces[face_count - 1] != f) w.faces[face_count++] = f;
      }
      const Vec3 normal = MeshOps_group_normal(j.n.x, j.n.y, j.n.z, w.faces, face_count);
      if (j.vertex) {
        w.normals[gi] = normal;
      } else {
        for (uint32_t q = begin; q < end; ++q) VectorArray_set(j.out, w.recs[w.order[q]].corner, normal);
      }
      begin = end;
    }
  }
  if (j.vertex) Weld_point(j, p, list, m, w.group, w.normals, groups, w.order, next);
  return true;
}

// Most points of a triangle mesh in the implicit layout: at most eight
// corners, of as many faces, round one closed fan. Their groups come as
// Group_small gives them, read in one pass over the corners without lists
// and without following the fan step by step: each corner's follower is
// the first corner whose previous point is its next point (itself when
// none is), and powers of the followers by doubling give what a walk
// reaches in up to eight steps. A walk that reaches every corner does so
// in its first m - 1 steps. No face holds the point twice here, so no
// side leads back to the point, and a fan closes, each neighbour once
// round it, exactly when the followers are all different. False leaves
// the point to Split_point.
bool Fan_point(const SplitPass& j, uint32_t p, const uint32_t* list, uint32_t m, uint32_t* next) {
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), one = _mm256_set1_epi32(1);
  // Each corner's next point, lane by lane, and its previous one and its face.
  __m256i after = _mm256_set1_epi32(static_cast<int32_t>(kNoPoint));
  uint32_t before[8], face[8];
  uint32_t prev_hard = 0, this_hard = 0, same_face = 0, last_face = kNoFace;
  float sx = 0.0f, sy = 0.0f, sz = 0.0f;  // all the faces, for one group
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t c = list[k], f = c / 3, s = 3 * f, i = c - s;
    const uint32_t prev = i == 0 ? s + 2 : c - 1, nxt = i == 2 ? s : c + 1;
    prev_hard |= static_cast<uint32_t>(j.flags[prev] != 0) << k;
    this_hard |= static_cast<uint32_t>(j.flags[c] != 0) << k;
    same_face |= static_cast<uint32_t>(f == last_face);
    last_face = face[k] = f;
    const __m256i lane = _mm256_cmpeq_epi32(iota, _mm256_set1_epi32(static_cast<int32_t>(k)));
    after = _mm256_blendv_epi8(after, _mm256_set1_epi32(static_cast<int32_t>(j.cp[nxt])), lane);
    before[k] = j.cp[prev];
    sx += j.n.x[f];
    sy += j.n.y[f];
    sz += j.n.z[f];
  }
  if (same_face) return false;
  __m256i follower = iota;
  for (uint32_t l = m; l-- > 0;) {
    const __m256i hit = _mm256_cmpeq_epi32(after, _mm256_set1_epi32(static_cast<int32_t>(before[l])));
    follower = _mm256_blendv_epi8(follower, _mm256_set1_epi32(static_cast<int32_t>(l)), hit);
  }
  __m256i reached = _mm256_or_si256(_mm256_sllv_epi32(one, iota), _mm256_sllv_epi32(one, follower));
  __m256i step = follower;
  for (int round = 0; round < 3; ++round) {
    reached = _mm256_or_si256(reached, _mm256_permutevar8x32_epi32(reached, step));
    step = _mm256_permutevar8x32_epi32(step, step);
  }
  const uint32_t all = (1u << m) - 1;
  if ((static_cast<uint32_t>(_mm256_cvtsi256_si32(reached)) & all) != all) return false;

  uint32_t group[8] = {};
  uint32_t groups = 1;
  if (prev_hard | this_hard) {
    alignas(32) uint32_t to[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(to), follower);
    uint32_t taken = 0, cut = 0;
    for (uint32_t k = 0; k < m; ++k) {
      taken |= 1u << to[k];
      cut |= ((this_hard >> k | prev_hard >> to[k]) & 1u) << k;
    }
    if (taken != all) return false;  // an open fan, or a neighbour met twice round it
    if (std::popcount(cut) >= 2) {
      // The runs between cut links: each corner steps to its follower
      // unless its link is cut, and eight steps bring every corner of a run
      // to the run's last corner. Runs are numbered by their lowest corner.
      const __m256i cut_lanes = _mm256_cmpgt_epi32(
          _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(cut)), _mm256_sllv_epi32(one, iota)),
          _mm256_setzero_si256());
      __m256i end = _mm256_blendv_epi8(follower, iota, cut_lanes);
      for (int round = 0; round < 3; ++round) end = _mm256_permutevar8x32_epi32(end, end);
      alignas(32) uint32_t last[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(last), end);
      uint32_t run_group[8];
      for (uint32_t k = 0; k < m; ++k) run_group[k] = kNoFace;
      groups = 0;
      for (uint32_t k = 0; k < m; ++k) {
        uint32_t& g = run_group[last[k]];
        if (g == kNoFace) g = groups++;
        group[k] = g;
      }
    }
  }
  Vec3 normals[8];
  if (groups == 1) {
    normals[0] = MeshOps_group_normal_of_sum(sx, sy, sz);
  } else {
    // Each group's faces summed in list order, as MeshOps_group_normal sums them.
    float x[8] = {}, y[8] = {}, z[8] = {};
    for (uint32_t k = 0; k < m; ++k) {
      x[group[k]] += j.n.x[face[k]];
      y[group[k]] += j.n.y[face[k]];
      z[group[k]] += j.n.z[face[k]];
    }
    for (uint32_t g = 0; g < groups; ++g) normals[g] = MeshOps_group_normal_of_sum(x[g], y[g], z[g]);
  }
  if (j.vertex) {
    if (groups == 1 && Weld_as_one(j, p, list, m, normals[0], next)) return true;
    uint32_t made[8];
    Weld_point(j, p, list, m, group, normals, groups, made, next);
  } else {
    for (uint32_t q = 0; q < m; ++q) VectorArray_set(j.out, list[q], normals[group[q]]);
  }
  return true;
}

// Splits the points [lo, hi); false when one fails. Stops early once
// another chunk has failed.
bool Split_points(const SplitPass& j, uint64_t lo, uint64_t hi, const std::atomic<uint32_t>& failed) {
  CornerRec recs[kStackCorners];
  uint32_t group[kStackCorners], parent[kStackCorners], order[kStackCorners], faces[kStackCorners];
  uint32_t group_start[kStackCorners + 1];
  Side sides[2 * kStackCorners];
  Vec3 normals[kStackCorners];
  PointWork small{recs, group, parent, order, faces, group_start, sides, normals};
  uint32_t next = j.vc->offsets[lo];
  for (uint64_t p = lo; p < hi; ++p) {
    if (failed.load(std::memory_order_relaxed)) return true;
    const uint32_t m = j.vc->offsets[p + 1] - j.vc->offsets[p];
    if (m == 0) {
      if (j.vertex) {
        j.place[p] = next;
        j.counts[p] = 0;
      }
      continue;
    }
    if (m <= 8 && j.face_size == 3 &&
        Fan_point(j, static_cast<uint32_t>(p), j.vc->corners + j.vc->offsets[p], m, &next)) {
      continue;
    }
    if (m <= kStackCorners) {
      if (!Split_point(j, static_cast<uint32_t>(p), small, m, &next)) return false;
      continue;
    }
    // One block: group normals, records, five u32 lists (group_start needs
    // m + 1) and sides.
    const size_t bytes = m * sizeof(Vec3) + m * sizeof(CornerRec) + (5ull * m + 1) * sizeof(uint32_t) +
                         2ull * m * sizeof(Side) + 16;
    char* block = static_cast<char*>(Heap_alloc(bytes));
    if (!block) return false;
    PointWork big{};
    big.sides = reinterpret_cast<Side*>(block);
    big.recs = reinterpret_cast<CornerRec*>(block + 2ull * m * sizeof(Side));
    uint32_t* u = reinterpret_cast<uint32_t*>(big.recs + m);
    big.group = u;
    big.parent = u + m;
    big.order = u + 2 * m;
    big.faces = u + 3 * m;
    big.group_start = u + 4 * m;
    big.normals = reinterpret_cast<Vec3*>(u + 5 * m + 1);
    const bool ok = Split_point(j, static_cast<uint32_t>(p), big, m, &next);
    Heap_free(block);
    if (!ok) return false;
  }
  return true;
}

bool Usable(const VertexCorners* vc, const Geometry* g) {
  return vc && vc->offsets && vc->corners && vc->point_count == VectorArray_length(&g->positions) &&
         vc->corner_count == g->corner_points.count && vc->error == 0;
}


// The weld's outputs and keys; all null for the corner normals alone.
struct WeldArgs {
  const float* const* keys;
  uint32_t key_count;
  uint32_t* vertex;
  uint64_t* counts;
  uint32_t* place;
};

// Turns the welded vertex normals as MeshOps_orient_corner_normals turns
// corner normals: the same sampled corners, summed in the same order, each
// found in its point's list for its vertex.
void Orient_welded(const VectorArray* point_normals, const SplitPass& j, uint64_t points, uint64_t corners) {
  const uint64_t step = Normals_orient_step(corners);
  double sum = 0.0;
  uint64_t samples = 0;
  for (uint64_t c = 0; c < corners; c += step) {
    const uint32_t p = j.cp[c];
    if (p >= points) continue;
    uint32_t i = j.vc->offsets[p];
    while (j.vc->corners[i] != c) ++i;
    const Vec3 r = VectorArray_get(point_normals, p);
    const Vec3 n = VectorArray_get(j.out, j.place[p] + j.vertex[i]);
    sum += double(r.x) * double(n.x) + double(r.y) * double(n.y) + double(r.z) * double(n.z);
    ++samples;
  }
  if (samples == 0 || !(sum < 0.0)) return;
  VectorArray* out = j.out;
  Parallel_for(0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      for (uint64_t v = j.place[p], e = v + j.counts[p]; v < e; ++v) {
        out->x.data[v] = -out->x.data[v];
        out->y.data[v] = -out->y.data[v];
        out->z.data[v] = -out->z.data[v];
      }
    }
  });
}

int Split_corner_normals(const Geometry* g, const VectorArray* point_normals, VectorArray* out,
                         VertexCorners* vc_out, const VertexCorners* vc_in, const WeldArgs& weld) {
  if (!out) return 0;
  VectorArray_free(out);
  if (!g) return 0;
  const uint64_t points = VectorArray_length(&g->positions);
  const uint64_t corners = g->corner_points.count;
  const uint64_t faces = Geometry_face_count(g);
  if (points == 0 || corners == 0 || faces == 0 || g->corner_flags.count != corners || !g->corner_flags.data) {
    return 0;
  }

  VertexCorners built{};
  const VertexCorners* vc = vc_in;
  if (!vc) {
    if (!MeshOps_vertex_corners_build(g, &built)) return 0;
    vc = &built;
  }
  uint32_t* corner_face = nullptr;
  SplitPass j{};
  bool ok = Usable(vc, g);
  if (ok) {
    j.face_size = MeshOps_implicit_face_size(g);
    if (j.face_size == 0) {
      corner_face = static_cast<uint32_t*>(Heap_alloc(corners * sizeof(uint32_t)));
      ok = corner_face != nullptr;
      if (ok) {
        std::memset(corner_face, 0xFF, corners * sizeof(uint32_t));
        // The face of every corner; faces under 3 corners cannot be split.
        std::atomic<uint32_t> short_face{0};
        Parallel_for(0, faces, kCornerFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
          for (uint64_t f = lo; f < hi; ++f) {
            uint32_t s = 0;
            const uint32_t n = MeshOps_face_corners(g, f, &s);
            if (n < 3) {
              short_face.store(1, std::memory_order_relaxed);
              return;
            }
            for (uint32_t i = 0; i < n; ++i) corner_face[s + i] = static_cast<uint32_t>(f);
          }
        });
        ok = short_face.load() == 0;
      }
    }
  }
  ok = ok && FaceNormals_compute(g, &j.n);
  // Every listed corner gets its group's normal; only corners the lists
  // leave out (on missing points) need the zeros.
  ok = ok && (vc->error ? VectorArray_zeros(out, corners) : VectorArray_resize(out, corners));
  if (ok) {
    j.g = g;
    j.vc = vc;
    j.cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    j.flags = g->corner_flags.data;
    j.off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
    j.corner_face = corner_face;
    j.out = out;
    j.keys = weld.keys;
    j.key_count = weld.key_count;
    j.vertex = weld.vertex;
    j.counts = weld.counts;
    j.place = weld.place;
  }
  if (ok) {
    std::atomic<uint32_t> failed{0};
    Parallel_for(0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      if (!Split_points(j, lo, hi, failed)) failed.store(1, std::memory_order_relaxed);
    });
    ok = failed.load() == 0;
  }
  if (ok && j.vertex) {
    Orient_welded(point_normals, j, points, corners);
  } else if (ok) {
    const uint32_t* off = nullptr;
    const uint32_t* list = nullptr;
    const bool given = point_normals && VectorArray_length(point_normals) == points;
    ok = given || Normals_point_faces(g, points, &off, &list);
    if (ok) MeshOps_orient_corner_normals(g, point_normals, j.n.x, j.n.y, j.n.z, faces, off, list, out);
  }
  FaceNormals_free(&j.n);
  Heap_free(corner_face);
  if (!ok) VectorArray_free(out);
  if (vc == &built) {
    if (ok && vc_out) {
      *vc_out = built;
    } else {
      MeshOps_vertex_corners_clear(&built);
    }
  }
  return ok ? 1 : 0;
}

}  // namespace

int MeshOps_split_corner_normals(const Geometry* g, const VectorArray* point_normals, VectorArray* out,
                                 VertexCorners* vc_out, const VertexCorners* vc_in) {
  return Split_corner_normals(g, point_normals, out, vc_out, vc_in, WeldArgs{});
}

int MeshOps_split_corner_vertices(const Geometry* g, const VectorArray* point_normals, const VertexCorners* vc,
                                  const float* const* keys, uint32_t key_count, VectorArray* vertex_normals,
                                  uint32_t* vertex, uint64_t* counts, uint32_t* place) {
  if (!vertex_normals) return 0;
  const bool given = g && point_normals && VectorArray_length(point_normals) == VectorArray_length(&g->positions);
  if (!vc || !vertex || !counts || !place || (key_count && !keys) || !given) {
    VectorArray_free(vertex_normals);
    return 0;
  }
  return Split_corner_normals(g, point_normals, vertex_normals, nullptr, vc, WeldArgs{keys, key_count, vertex, counts, place});
}

}  // namespace brim
