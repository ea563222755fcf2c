// The fold guard of the uncarved bevel: before the commit, the emitted mesh
// is compared with the input for edges whose two faces fold back on each
// other. Where the input already folds or crumples (zero-thickness flaps a
// remesh leaves of a wall that a hole nearly broke through, corners whose
// faces turn by more than a right angle), offsets, bands and vertex fills
// meet faces that face away from them and turn over. The guard marks the
// vertices whose new edges fold, so that the driver bevels again with
// narrower offsets there, or, where those fold as well, without them.
//
// Only the crumpled vertices (and the ends of bands an earlier round
// narrowed) are measured: the input faces there and their edge neighbours,
// against their rebuilt faces and the bands and fills of those vertices.
// Edges are keyed by their ends' positions (hashed, not sorted), so that a
// split point hides no fold.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Two faces fold when their normals part by more than this.
constexpr double kFoldDegrees = 120.0;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;
// Faces taken across one edge of a region face (a manifold edge has two).
constexpr uint32_t kBevelRegionNeighbours = 2;
// Faces whose normals part by more than this (about 84 degrees), within a
// vertex's fan or across an edge of one of its faces, make the vertex
// crumpled: the flaps and shoved points beside a box edge turn that much
// against the box's own square faces. Smoothly curved sharp edges (tori,
// cylinders, rounded terrain) stay below it.
constexpr double kCrumpledCos = 0.1;
// Edges along the chains from a later round's new mark whose crumpled
// ends go with it.
constexpr uint32_t kFloodSteps = 2;

// One edge by welded ends, in the order first seen.
struct SideSlot {
  uint32_t face, other;  // the first two faces, numbered in the listed order
  uint32_t a, b;         // the first side's ends
  uint32_t count;        // sides with this key
};

struct Fold {
  Vec3 lo, hi;  // the ends' positions, lower first
};

bool position_less(Vec3 a, Vec3 b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

bool position_equal(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool fold_less(const Fold& a, const Fold& b) {
  if (!position_equal(a.lo, b.lo)) return position_less(a.lo, b.lo);
  return position_less(a.hi, b.hi);
}

Vec3 at(const BevelState* s, uint32_t p) { return Vec3_of(Bevel_point_position(s, p)); }

uint64_t table_size(uint64_t n) {
  uint64_t size = 16;
  while (size < 2 * n) size <<= 1;
  return size;
}

uint64_t position_hash(Vec3 p) {
  uint32_t bits[3];
  // +0 and -0 weld: both hash as +0.
  const float c[3] = {p.x == 0.0f ? 0.0f : p.x, p.y == 0.0f ? 0.0f : p.y, p.z == 0.0f ? 0.0f : p.z};
  std::memcpy(bits, c, sizeof bits);
  return Hash_fmix64((uint64_t{bits[0]} * 0x9E3779B97F4A7C15ull) ^ (uint64_t{bits[1]} << 21) ^
                     (uint64_t{bits[2]} * 0xC2B2AE3D27D4EB4Full));
}

// A list of face ranges [first, last) of one face numbering.
struct Ranges {
  const uint64_t* first;
  const uint64_t* last;
  uint64_t count;
};

// The edges of the listed faces whose two listed faces fold, keyed by
// their ends' positions, into out (room for one per corner); their ends in
// ends (two per fold) when given. The count, or -1 when memory ran out.
int64_t folded_edges(const BevelState* s, const uint32_t* offsets, const uint32_t* points, Ranges faces, Fold* out,
                     uint32_t* ends) {
  uint64_t corners = 0, face_count = 0;
  for (uint64_t r = 0; r < faces.count; ++r) {
    face_count += faces.last[r] - faces.first[r];
    corners += offsets[faces.last[r]] - offsets[faces.first[r]];
  }
  if (corners == 0) return 0;
  HeapScope scope;
  // Welded ids by position: an open-addressed table of representative
  // points, looked up once per point index.
  const uint64_t all = uint64_t{s->mesh_point_count} + s->new_point_count;
  const uint64_t weld_size = table_size(std::min(corners, all));
  uint32_t* weld_point = scope.alloc_array<uint32_t>(weld_size);
  uint32_t* point_weld = scope.alloc_array<uint32_t>(all ? all : 1);
  uint32_t* corner_weld = scope.alloc_array<uint32_t>(corners);
  // Sides: keyed by the two welded ids (never 0: the ids differ) in a
  // table of bare keys, small enough to stay in cache, that points into
  // the sides in the order first seen: the first side's face and ends, and
  // how many sides share the key.
  const uint64_t side_size = table_size(corners / 2 + 1);
  uint64_t* side_keys = scope.calloc_array<uint64_t>(side_size);
  uint32_t* side_of = scope.alloc_array<uint32_t>(side_size);
  SideSlot* sides = scope.alloc_array<SideSlot>(corners);
  Vec3d* normals = scope.alloc_array<Vec3d>(face_count ? face_count : 1);
  // The sides that got a second face, in the order they got it: only
  // those can hold a fold.
  uint32_t* pairs = scope.alloc_array<uint32_t>(corners);
  uint64_t n_pairs = 0, n_sides = 0;
  if (!weld_point || !point_weld || !corner_weld || !side_keys || !side_of || !sides || !normals || !pairs) {
    return -1;
  }
  std::fill(weld_point, weld_point + weld_size, kEmpty);
  std::fill(point_weld, point_weld + all, kEmpty);
  const uint64_t weld_mask = weld_size - 1, side_mask = side_size - 1;
  auto weld_of = [&](uint32_t p) {
    if (point_weld[p] != kEmpty) return point_weld[p];
    const Vec3 q = at(s, p);
    uint64_t h = position_hash(q) & weld_mask;
    while (weld_point[h] != kEmpty && !position_equal(at(s, weld_point[h]), q)) h = (h + 1) & weld_mask;
    if (weld_point[h] == kEmpty) weld_point[h] = p;
    return point_weld[p] = static_cast<uint32_t>(h);
  };

  uint64_t k = 0, local = 0;
  for (uint64_t r = 0; r < faces.count; ++r) {
    for (uint64_t f = faces.first[r]; f < faces.last[r]; ++f, ++local) {
      const uint32_t begin = offsets[f], end = offsets[f + 1];
      Vec3d normal{0, 0, 0};
      if (end > begin) {
        // Each corner's position read once: the next corner's is carried.
        const Vec3d first = Bevel_point_position(s, points[begin]);
        Vec3d a = first;
        for (uint32_t c = begin; c < end; ++c) {
          const Vec3d b = c + 1 < end ? Bevel_point_position(s, points[c + 1]) : first;
          normal.x += (a.y - b.y) * (a.z + b.z);
          normal.y += (a.z - b.z) * (a.x + b.x);
          normal.z += (a.x - b.x) * (a.y + b.y);
          corner_weld[k + (c - begin)] = weld_of(points[c]);
          a = b;
        }
      }
      const double l = std::sqrt(Vec3d_length_sq(normal));
      normals[local] = l > 0.0 ? Vec3d_scale(normal, 1.0 / l) : normal;
      const uint32_t m = end - begin;
      for (uint32_t c = 0; c < m; ++c) {
        const uint32_t wp = corner_weld[k + c], wq = corner_weld[k + (c + 1 < m ? c + 1 : 0)];
        if (wp == wq) continue;
        const uint64_t key = (uint64_t{std::min(wp, wq)} << 32) | std::max(wp, wq);
        uint64_t h = Hash_fmix64(key) & side_mask;
        while (side_keys[h] && side_keys[h] != key) h = (h + 1) & side_mask;
        if (!side_keys[h]) {
          side_keys[h] = key;
          side_of[h] = static_cast<uint32_t>(n_sides);
          sides[n_sides++] = SideSlot{static_cast<uint32_t>(local), 0, points[begin + c],
                                      points[begin + (c + 1 < m ? c + 1 : 0)], 1};
          continue;
        }
        SideSlot& slot = sides[side_of[h]];
        if (slot.count == 1) {
          slot.other = static_cast<uint32_t>(local);
          pairs[n_pairs++] = side_of[h];
        }
        ++slot.count;
      }
      k += m;
    }
  }
  const double limit = std::cos(kFoldDegrees * kPi / 180.0);
  int64_t count = 0;
  for (uint64_t i = 0; i < n_pairs; ++i) {
    const SideSlot& slot = sides[pairs[i]];
    if (slot.count != 2 || Vec3d_dot(normals[slot.face], normals[slot.other]) >= limit) continue;
    const Vec3 pa = at(s, slot.a), pb = at(s, slot.b);
    out[count] = position_less(pb, pa) ? Fold{pb, pa} : Fold{pa, pb};
    if (ends) {
      ends[2 * count] = slot.a;
      ends[2 * count + 1] = slot.b;
    }
    ++count;
  }
  return count;
}

uint32_t origin_of(const BevelState* s, uint32_t p) {
  return p < s->mesh_point_count ? p : s->new_point_origin[p - s->mesh_point_count];
}

// Appends run [first, last) to the ranges, joining it to the previous one
// when they touch.
void add_range(uint64_t* first, uint64_t* last, uint64_t* n, uint64_t a, uint64_t b) {
  if (a == b) return;
  if (*n && last[*n - 1] == a) {
    last[*n - 1] = b;
    return;
  }
  first[*n] = a;
  last[*n] = b;
  ++*n;
}

}  // namespace

int64_t BevelFoldGuard_mark(const BevelState* s, const uint32_t* offsets, const uint32_t* points, uint64_t faces,
                            const uint64_t* job_faces, uint8_t* marks) {
  const uint32_t nf = s->mesh_face_count, records = s->bevel_edge_count;
  const EdgeTopology* t = s->topology;
  HeapScope scope;
  // Crumpled vertices: faces that turn steeply at or next to the vertex.
  // Elsewhere the stages keep their faces turned the input's way, and
  // nothing is measured. Per face: 0 not looked at, 1 bent, 2 not; and
  // later the region flag in the high bit.
  uint8_t* face_state = scope.calloc_array<uint8_t>(nf ? nf : 1);
  uint8_t* crumpled = scope.calloc_array<uint8_t>(uint64_t{s->mesh_point_count} + 1);
  if (!face_state || !crumpled) return -1;
  // A face is bent where it parts that much from an edge neighbour.
  auto bent_face = [&](uint32_t f) {
    if (face_state[f]) return face_state[f] == 1;
    const Vec3d n = s->face_normals[f];
    face_state[f] = 2;
    for (uint32_t c = s->face_offsets[f]; c < s->face_offsets[f + 1] && face_state[f] == 2; ++c) {
      const uint32_t* list = nullptr;
      uint32_t count = 0;
      EdgeTopology_edge_faces(t, s->corner_edges[c], &list, &count);
      for (uint32_t j = 0; j < count; ++j) {
        if (Vec3d_dot(n, s->face_normals[list[j]]) < kCrumpledCos) face_state[f] = 1;
      }
    }
    return face_state[f] == 1;
  };
  bool any = false;
  for (uint32_t v = 0; v < s->vertex_count; ++v) {
    const BevelVertex& vx = s->vertices[v];
    bool bent = false;
    for (uint32_t i = 0; i < vx.face_count && !bent; ++i) bent = bent_face(s->slot_face[vx.first_slot + i]);
    for (uint32_t i = 0; i < vx.face_count && !bent; ++i) {
      const Vec3d a = s->face_normals[s->slot_face[vx.first_slot + i]];
      for (uint32_t j = i + 1; j < vx.face_count && !bent; ++j) {
        bent = Vec3d_dot(a, s->face_normals[s->slot_face[vx.first_slot + j]]) < kCrumpledCos;
      }
    }
    if (!bent) continue;
    crumpled[vx.point] = 1;
    any = true;
  }
  // A band narrowed at one end tapers to its other: both ends are
  // measured, crumpled or not.
  if (const uint8_t* shrink = s->fold_shrink) {
    for (uint32_t e = 0; e < records; ++e) {
      const BevelEdgeRecord& r = s->bevel_edges[e];
      if (!shrink[r.point_a] && !shrink[r.point_b]) continue;
      crumpled[r.point_a] = crumpled[r.point_b] = 1;
      any = true;
    }
  }
  if (!any) return 0;

  // The region: input faces at a crumpled vertex and their edge neighbours
  // (flagged, then read in face order), the bands that end there and the
  // vertices' fills.
  uint64_t n_region = 0;
  auto take = [&](uint32_t f) {
    if (face_state[f] & 0x80) return;
    face_state[f] |= 0x80;
    ++n_region;
  };
  for (uint32_t v = 0; v < s->vertex_count; ++v) {
    const BevelVertex& vx = s->vertices[v];
    if (!crumpled[vx.point]) continue;
    for (uint32_t i = 0; i < vx.face_count; ++i) {
      const uint32_t f = s->slot_face[vx.first_slot + i];
      take(f);
      for (uint32_t c = s->face_offsets[f]; c < s->face_offsets[f + 1]; ++c) {
        const uint32_t* list = nullptr;
        uint32_t count = 0;
        EdgeTopology_edge_faces(t, s->corner_edges[c], &list, &count);
        for (uint32_t j = 0; j < count && j < kBevelRegionNeighbours; ++j) take(list[j]);
      }
    }
  }
  const uint64_t out_room = n_region + records + s->vertex_count + 1;
  uint64_t* in_first = scope.alloc_array<uint64_t>(n_region + 1);
  uint64_t* in_last = scope.alloc_array<uint64_t>(n_region + 1);
  uint64_t* out_first = scope.alloc_array<uint64_t>(out_room);
  uint64_t* out_last = scope.alloc_array<uint64_t>(out_room);
  if (!in_first || !in_last || !out_first || !out_last) return -1;
  uint64_t n_in = 0, n_out = 0, region_corners = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    if (!(face_state[f] & 0x80)) continue;
    add_range(in_first, in_last, &n_in, f, f + 1);
    add_range(out_first, out_last, &n_out, job_faces[f], job_faces[f + 1]);
    region_corners += s->face_offsets[f + 1] - s->face_offsets[f];
  }
  for (uint32_t e = 0; e < records; ++e) {
    const BevelEdgeRecord& r = s->bevel_edges[e];
    if (!crumpled[r.point_a] && !crumpled[r.point_b]) continue;
    add_range(out_first, out_last, &n_out, job_faces[nf + e], job_faces[nf + e + 1]);
  }
  for (uint32_t v = 0; v < s->vertex_count; ++v) {
    if (!crumpled[s->vertices[v].point]) continue;
    const uint64_t j = uint64_t{nf} + records + v;
    add_range(out_first, out_last, &n_out, job_faces[j], job_faces[j + 1]);
  }
  uint64_t out_corners = 0;
  for (uint64_t r = 0; r < n_out; ++r) out_corners += offsets[out_last[r]] - offsets[out_first[r]];

  // The output first: where the region folds nothing, the input's folds
  // need no counting.
  Fold* folds_out = scope.alloc_array<Fold>(out_corners + 1);
  uint32_t* ends = scope.alloc_array<uint32_t>(2 * out_corners + 2);
  if (!folds_out || !ends) return -1;
  const int64_t after = folded_edges(s, offsets, points, Ranges{out_first, out_last, n_out}, folds_out, ends);
  if (after <= 0) return after < 0 ? -1 : 0;
  Fold* folds_in = scope.alloc_array<Fold>(region_corners + 1);
  if (!folds_in) return -1;
  const int64_t before =
      folded_edges(s, s->face_offsets, s->corner_points, Ranges{in_first, in_last, n_in}, folds_in, nullptr);
  if (before < 0) return -1;
  if (after <= before) return 0;
  // A fold the input had between the same two positions is kept, not made.
  std::sort(folds_in, folds_in + before, fold_less);
  // Marks from an earlier round are at points whose edges were dropped;
  // this round's are told apart from them.
  bool again = false;
  for (uint32_t p = 0; p < s->mesh_point_count; ++p) {
    again = again || marks[p] != 0;
    marks[p] = marks[p] ? 1 : 0;
  }
  const uint8_t fresh = again ? 2 : 1;
  int64_t marked = 0;
  auto blame = [&](uint32_t p) {
    if (s->fold_tally && s->fold_tally[p] < UINT8_MAX) ++s->fold_tally[p];
    if (marks[p]) return;
    marks[p] = fresh;
    ++marked;
  };
  for (int64_t i = 0; i < after; ++i) {
    if (std::binary_search(folds_in, folds_in + before, folds_out[i], fold_less)) continue;
    const uint32_t pa = origin_of(s, ends[2 * i]), pb = origin_of(s, ends[2 * i + 1]);
    const bool a = s->point_vertex[pa] != kBevelNone, b = s->point_vertex[pb] != kBevelNone;
    if (a) blame(pa);
    if (b) blame(pb);
    if (a || b || !s->fold_shrink) continue;
    // An edge between two unbevelled points folds where a corner whose
    // edges an earlier round dropped meets the bands that now end beside
    // it: the vertices at the far ends of its edges placed those bands.
    for (const uint32_t p : {pa, pb}) {
      if (!s->fold_shrink[p]) continue;
      const uint32_t* list = nullptr;
      uint32_t count = 0;
      EdgeTopology_vertex_edges(t, p, &list, &count);
      for (uint32_t j = 0; j < count; ++j) {
        uint32_t x = 0, y = 0;
        EdgeTopology_edge_points(t, list[j], &x, &y);
        const uint32_t q = x == p ? y : x;
        if (s->point_vertex[q] != kBevelNone) blame(q);
      }
    }
  }
  // Dropping a marked vertex's edges ends its chains at their other ends,
  // and a crumpled one folds there in turn, one vertex a round: from the
  // second round on, crumpled vertices a few edges along the chains from a
  // new mark go in the same round, so that the rounds stay few.
  for (uint32_t step = 0; again && marked > 0 && step < kFloodSteps; ++step) {
    for (uint32_t e = 0; e < records; ++e) {
      const BevelEdgeRecord& r = s->bevel_edges[e];
      for (const auto& [p, q] : {std::pair{r.point_a, r.point_b}, std::pair{r.point_b, r.point_a}}) {
        if (marks[p] == fresh + step && crumpled[q] && !marks[q]) {
          marks[q] = static_cast<uint8_t>(fresh + step + 1);
          ++marked;
        }
      }
    }
  }
  return marked;
}

}  // namespace brim
