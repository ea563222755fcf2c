/*
 * Turns groups of faces with equal keys back into larger polygons by dropping the edges two faces
 * share and walking what remains. Cut_remerge_polygons sorts the faces by key, hands each group of
 * two or more to TraceGroup, and writes either the traced loops or the original faces to a fresh
 * Output. Each edge remembers the corner it came from, so the per-corner channels can be copied
 * along with the point. The mesh and the caller's arrays are swapped with Output only after the
 * last group has succeeded. Output faces come in ascending key order, not in input order.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "cut/edge_key_map/edge_key_map.h"
#include "cut/remerge/cut_remerge.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Up to this many edges a group is handled by pairwise scans and a short vector, above it by a
// sort and the hash map. Eleven triangles make 33 edges and take the second way.
constexpr uint64_t kSmallGroupEdges = 32;

// One directed face side. slot is the input index of its from corner and stays right when a sort
// moves the edges. interior marks a side paired with its reverse, visited one already placed in a
// loop.
struct GroupEdge {
  uint64_t key;
  uint32_t from;
  uint32_t to;
  uint32_t slot;
  uint8_t interior;
  uint8_t visited;
};

struct KeyFace {
  uint64_t key;
  uint32_t face;
};

// The rebuilt corner list and the channels that follow the corners.
struct Output {
  IntArray corners{};
  IntArray offsets{};
  VectorArray normals{};
  VectorArray uvs{};
  VectorArray colors{};
  IntArray flags{};
  IntArray a{};
  IntArray b{};
  FloatArray c{};
  // Set before the first corner is pushed. A channel whose flag is off stays empty and is not
  // swapped into the mesh.
  bool with_normals = false, with_uvs = false, with_colors = false, with_flags = false, with_extra = false;
  // Frees whatever the arrays hold at the end: partial results after a failure, or the mesh's
  // former arrays after the swaps.
  ~Output() {
    PodArray_free(reinterpret_cast<PodArray*>(&corners));
    PodArray_free(reinterpret_cast<PodArray*>(&offsets));
    VectorArray_free(&normals);
    VectorArray_free(&uvs);
    VectorArray_free(&colors);
    PodArray_free(reinterpret_cast<PodArray*>(&flags));
    PodArray_free(reinterpret_cast<PodArray*>(&a));
    PodArray_free(reinterpret_cast<PodArray*>(&b));
    PodArray_free(reinterpret_cast<PodArray*>(&c));
  }
};

struct Inputs {
  const Geometry* g;
  const IntArray* a;
  const IntArray* b;
  const FloatArray* c;
};

// Appends one input corner with its active channels, so that they keep the same length as corners.
// A failure midway leaves them uneven, so the caller must give up the whole Output.
int PushCorner(Output* o, const Inputs& in, uint32_t slot) {
  const Geometry* g = in.g;
  if (!IntArray_push(&o->corners, g->corner_points.data[slot])) return 0;
  if (o->with_normals && !VectorArray_push(&o->normals, VectorArray_get(&g->normals, slot))) return 0;
  if (o->with_uvs && !VectorArray_push(&o->uvs, VectorArray_get(&g->uvs, slot))) return 0;
  if (o->with_colors && !VectorArray_push(&o->colors, VectorArray_get(&g->colors, slot))) return 0;
  if (o->with_flags && !IntArray_push(&o->flags, g->corner_flags.data[slot])) return 0;
  if (o->with_extra) {
    if (!IntArray_push(&o->a, in.a->data[slot]) || !IntArray_push(&o->b, in.b->data[slot]) ||
        !FloatArray_push(&o->c, in.c->data[slot])) {
      return 0;
    }
  }
  return 1;
}

// Closes a face by recording the corner count as its end. Offsets begin with a 0, so a triangle
// and then a quad give 0, 3, 7.
int EndFace(Output* o) { return IntArray_push(&o->offsets, static_cast<int32_t>(o->corners.count)); }

int CopyFace(Output* o, const Inputs& in, uint32_t f) {
  const int32_t s = in.g->face_offsets.data[f], e = in.g->face_offsets.data[f + 1];
  for (int32_t k = s; k < e; ++k) {
    if (!PushCorner(o, in, static_cast<uint32_t>(k))) return 0;
  }
  return EndFace(o);
}

// Pairs the group's edges and traces its boundary loops; false rejects the
// group. loops receives edge indices, loop_ends the end of each loop.
bool TraceGroup(std::vector<GroupEdge>& e, EdgeKeyMap* map, std::vector<uint32_t>& loops,
                std::vector<uint32_t>& loop_ends, bool* failed) {
  const uint64_t m = e.size();
  if (m > kSmallGroupEdges) {
    // Brings sides with the same undirected key together. This reorders e itself, so the indices
    // put in loops refer to the sorted order.
    std::stable_sort(e.begin(), e.end(), [](const GroupEdge& x, const GroupEdge& y) { return x.key < y.key; });
    for (uint64_t i = 0; i < m;) {
      uint64_t j = i + 1;
      while (j < m && e[j].key == e[i].key) ++j;
      if (j - i == 2) {
        // Evenly wound neighbours run their shared side in opposite directions. The same direction
        // twice means one face is flipped, and the outline could not be walked.
        if (e[i].from == e[i + 1].from) return false;
        e[i].interior = e[i + 1].interior = 1;
      } else if (j - i > 2) {
        return false;
      }
      i = j;
    }
  } else {
    // Same rules as the sorted branch: one reverse partner makes both sides interior, a second
    // match rejects the group.
    for (uint64_t i = 0; i < m; ++i) {
      if (e[i].interior) continue;
      int64_t match = -1;
      for (uint64_t j = i + 1; j < m; ++j) {
        if (e[j].key != e[i].key) continue;
        if (match >= 0) return false;
        match = static_cast<int64_t>(j);
      }
      if (match < 0) continue;
      if (e[match].from == e[i].from || e[match].interior) return false;
      e[i].interior = e[match].interior = 1;
    }
  }
  std::vector<uint32_t> boundary;
  for (uint64_t i = 0; i < m; ++i) {
    if (!e[i].interior) boundary.push_back(static_cast<uint32_t>(i));
  }
  // Also catches a closed group, where every side is paired and nothing is left to trace.
  if (boundary.size() < 3) return false;
  // From point -> boundary edge.
  std::vector<std::pair<uint32_t, uint32_t>> small;
  const bool large = m > kSmallGroupEdges;
  // The map is reused from group to group, and edge indices left by an earlier one would mean
  // nothing here.
  if (large) EdgeKeyMap_clear(map);
  for (uint32_t i : boundary) {
    if (e[i].from == e[i].to) return false;
    if (large) {
      int32_t prev;
      if (!EdgeKeyMap_exchange(map, e[i].from, static_cast<int32_t>(i), &prev)) {
        *failed = true;
        return false;
      }
      // A point that starts two boundary edges, as where two discs touch at a corner, leaves the
      // walk no single way on.
      if (prev >= 0) return false;
    } else {
      for (const auto& p : small) {
        if (p.first == e[i].from) return false;
      }
      small.emplace_back(e[i].from, i);
    }
  }
  auto edge_from = [&](uint32_t point, int32_t* out) {
    if (large) return EdgeKeyMap_find(map, point, out) != 0;
    for (const auto& p : small) {
      if (p.first == point) {
        *out = static_cast<int32_t>(p.second);
        return true;
      }
    }
    return false;
  };
  // Each edge not yet visited starts a loop. Triangles 0 1 2 and 0 2 3 share 0-2, which leaves
  // 0-1, 1-2, 2-3 and 3-0, walked as one quad.
  for (uint32_t i : boundary) {
    if (e[i].visited) continue;
    const uint32_t start = e[i].from;
    uint32_t cur = i;
    uint64_t steps = 0;
    const uint64_t begin = loops.size();
    while (true) {
      if (e[cur].visited) return false;
      e[cur].visited = 1;
      loops.push_back(cur);
      if (++steps > boundary.size()) return false;
      if (e[cur].to == start) break;
      int32_t nxt;
      if (!edge_from(e[cur].to, &nxt)) return false;
      cur = static_cast<uint32_t>(nxt);
    }
    if (loops.size() - begin < 3) return false;
    loop_ends.push_back(static_cast<uint32_t>(loops.size()));
  }
  for (uint32_t i : boundary) {
    if (!e[i].visited) return false;
  }
  return true;
}

}  // namespace

int EdgeKey_compare(const void* a, const void* b) {
  const uint64_t x = *static_cast<const uint64_t*>(a), y = *static_cast<const uint64_t*>(b);
  // Compares instead of subtracting, as a 64-bit difference cut down to int could lose its sign.
  return x < y ? -1 : (x > y ? 1 : 0);
}

int Cut_remerge_polygons(Geometry* g, const uint64_t* keys, uint64_t face_count, int carry_corner_normals,
                         IntArray* extra_a, IntArray* extra_b, FloatArray* extra_c, int32_t* face_map) {
  if (!g || !keys || face_count == 0) return 1;
  // Face numbers are kept in 32 bits in KeyFace, hence the upper limit.
  if (face_count != Geometry_face_count(g) || face_count > 0xFFFFFFFFull) return 0;
  const uint64_t corners = Geometry_corner_count(g);
  const bool extra = extra_a || extra_b || extra_c;
  if (extra && (!extra_a || !extra_b || !extra_c || extra_a->count != corners || extra_b->count != corners ||
                extra_c->count != corners)) {
    return 0;
  }
  std::vector<KeyFace> order;
  try {
    order.resize(face_count);
  } catch (...) {
    return 0;
  }
  for (uint64_t f = 0; f < face_count; ++f) order[f] = KeyFace{keys[f], static_cast<uint32_t>(f)};
  // Ties go by face number, so the order within a group does not depend on how std::sort treats
  // equal keys.
  std::sort(order.begin(), order.end(), [](const KeyFace& a, const KeyFace& b) {
    return a.key < b.key || (a.key == b.key && a.face < b.face);
  });
  Output o;
  o.with_normals = carry_corner_normals && g->has_normals && g->normals.count == corners;
  // With as many corners as points, the count cannot tell per-corner from per-point data, so the
  // channel is not carried. The same goes for colors.
  o.with_uvs = g->has_uvs && g->uvs.count == corners && corners != Geometry_point_count(g);
  o.with_colors = g->has_colors && g->colors.count == corners && corners != Geometry_point_count(g);
  o.with_flags = g->corner_flags.count == corners && corners > 0;
  o.with_extra = extra;
  if (!PodArray_reserve(reinterpret_cast<PodArray*>(&o.corners), corners) ||
      !PodArray_reserve(reinterpret_cast<PodArray*>(&o.offsets), face_count + 1) ||
      !IntArray_push(&o.offsets, 0)) {
    return 0;
  }
  const Inputs in{g, extra_a, extra_b, extra_c};
  EdgeKeyMap map;
  EdgeKeyMap_init(&map);
  std::vector<GroupEdge> edges;
  std::vector<uint32_t> loops, loop_ends;
  bool failed = false;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  try {
    for (uint64_t i = 0; i < face_count && !failed;) {
      uint64_t j = i + 1;
      while (j < face_count && order[j].key == order[i].key) ++j;
      if (face_map) {
        for (uint64_t k = i; k < j; ++k) face_map[order[k].face] = static_cast<int32_t>(o.offsets.count - 1);
      }
      bool merged = false;
      if (j - i > 1) {
        edges.clear();
        loops.clear();
        loop_ends.clear();
        for (uint64_t k = i; k < j; ++k) {
          const uint32_t f = order[k].face;
          const int32_t s = off[f], e = off[f + 1];
          for (int32_t c = s; c < e; ++c) {
            const uint32_t a = static_cast<uint32_t>(cp[c]);
            const uint32_t b = static_cast<uint32_t>(cp[c + 1 < e ? c + 1 : s]);
            edges.push_back(GroupEdge{EdgeKey_of(a, b), a, b, static_cast<uint32_t>(c), 0, 0});
          }
        }
        // False with failed still unset is only a rejection: nothing of the group has reached o
        // yet, so its faces can be copied below.
        if (TraceGroup(edges, &map, loops, loop_ends, &failed)) {
          uint32_t begin = 0;
          for (uint32_t end : loop_ends) {
            for (uint32_t k = begin; k < end && !failed; ++k) failed = !PushCorner(&o, in, edges[loops[k]].slot);
            if (!failed) failed = !EndFace(&o);
            begin = end;
          }
          merged = true;
        }
      }
      if (!merged && !failed) {
        for (uint64_t k = i; k < j && !failed; ++k) failed = !CopyFace(&o, in, order[k].face);
      }
      i = j;
    }
  } catch (...) {
    // Vector growth can throw; catching it here lets the map be freed before the return.
    failed = true;
  }
  EdgeKeyMap_free(&map);
  if (failed) return 0;
  std::swap(g->corner_points, o.corners);
  std::swap(g->face_offsets, o.offsets);
  if (o.with_normals) std::swap(g->normals, o.normals);
  if (o.with_uvs) std::swap(g->uvs, o.uvs);
  if (o.with_colors) std::swap(g->colors, o.colors);
  if (o.with_flags) std::swap(g->corner_flags, o.flags);
  if (extra) {
    std::swap(*extra_a, o.a);
    std::swap(*extra_b, o.b);
    std::swap(*extra_c, o.c);
  }
  Geometry_invalidate(g);
  return 1;
}

}  // namespace brim
