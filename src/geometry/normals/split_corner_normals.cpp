// Mixed-mode corner normals: corners of a point are grouped across the
// edges that are not hard, and each group shares one normal.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "geometry/normals/normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 2048;
constexpr uint64_t kCornerFaceGrain = 4096;
constexpr uint32_t kStackCorners = 32;
constexpr uint32_t kSortedSidesFrom = 25;
constexpr uint32_t kNoFace = 0xFFFFFFFFu;

// A corner of the point and the two sides of its face that meet there.
struct CornerRec {
  uint32_t corner;
  uint32_t face;
  uint32_t prev_point;
  uint32_t next_point;
  uint8_t prev_flag;  // the side towards prev_point leaves the previous corner
  uint8_t this_flag;  // the side towards next_point leaves this corner
};

struct Side {
  uint32_t neighbour;
  uint32_t local;  // index into the point's corner list
  uint32_t which;  // 0 towards the previous point, 1 towards the next
  uint32_t flag;
};

// Working memory of one point: on the stack for small points.
struct PointWork {
  CornerRec* recs;
  uint32_t* group;
  uint32_t* stack;
  uint32_t* order;
  uint32_t* faces;
  uint32_t* group_start;
  Side* sides;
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
};

struct Neighbours {
  const Side* sides;
  uint32_t count;
  bool sorted;
  // [*lo, *hi) of the sides towards w (sorted), or the whole table.
  void range(uint32_t w, uint32_t* lo, uint32_t* hi) const {
    if (!sorted) {
      *lo = 0;
      *hi = count;
      return;
    }
    const Side* b =
        std::lower_bound(sides, sides + count, w, [](const Side& s, uint32_t v) { return s.neighbour < v; });
    const Side* e = b;
    while (e < sides + count && e->neighbour == w) ++e;
    *lo = static_cast<uint32_t>(b - sides);
    *hi = static_cast<uint32_t>(e - sides);
  }
  bool hard(uint32_t w) const {
    uint32_t lo = 0, hi = 0;
    range(w, &lo, &hi);
    for (uint32_t i = lo; i < hi; ++i) {
      if (sides[i].neighbour == w && sides[i].flag) return true;
    }
    return false;
  }
};

bool Describe(const SplitPass& j, uint32_t c, CornerRec* r) {
  uint32_t f = 0, s = 0, n = 0;
  if (j.face_size) {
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

void Join(uint32_t k, uint32_t gid, PointWork& w, uint32_t* top) {
  if (w.group[k] != kNoFace) return;
  w.group[k] = gid;
  w.stack[(*top)++] = k;
}

bool Split_point(const SplitPass& j, uint32_t p, PointWork& w, uint32_t m) {
  const uint32_t* list = j.vc->corners + j.vc->offsets[p];
  for (uint32_t k = 0; k < m; ++k) {
    if (!Describe(j, list[k], &w.recs[k])) return false;
    w.group[k] = kNoFace;
  }
  uint32_t side_count = 0;
  for (uint32_t k = 0; k < m; ++k) {
    const CornerRec& r = w.recs[k];
    if (r.prev_point != p) w.sides[side_count++] = Side{r.prev_point, k, 0, r.prev_flag};
    if (r.next_point != p) w.sides[side_count++] = Side{r.next_point, k, 1, r.this_flag};
  }
  const bool sorted = m >= kSortedSidesFrom;
  if (sorted) {
    std::sort(w.sides, w.sides + side_count, [](const Side& a, const Side& b) {
      if (a.neighbour != b.neighbour) return a.neighbour < b.neighbour;
      if (a.local != b.local) return a.local < b.local;
      return a.which < b.which;
    });
  }
  const Neighbours nb{w.sides, side_count, sorted};

  // Flood fill in ascending corner order. Corners of one face are adjacent
  // in the ascending list and always share a group.
  uint32_t groups = 0;
  for (uint32_t k = 0; k < m; ++k) {
    if (w.group[k] != kNoFace) continue;
    const uint32_t gid = groups++;
    uint32_t top = 0;
    Join(k, gid, w, &top);
    while (top > 0) {
      const uint32_t i = w.stack[--top];
      for (uint32_t q = i; q > 0 && w.recs[q - 1].face == w.recs[i].face; --q) Join(q - 1, gid, w, &top);
      for (uint32_t q = i + 1; q < m && w.recs[q].face == w.recs[i].face; ++q) Join(q, gid, w, &top);
      for (uint32_t which = 0; which < 2; ++which) {
        const uint32_t v = which ? w.recs[i].next_point : w.recs[i].prev_point;
        if (v == p || nb.hard(v)) continue;
        uint32_t lo = 0, hi = 0;
        nb.range(v, &lo, &hi);
        for (uint32_t s = lo; s < hi; ++s) {
          if (w.sides[s].neighbour == v) Join(w.sides[s].local, gid, w, &top);
        }
      }
    }
  }

  // Members of each group in ascending order, by counting.
  std::memset(w.group_start, 0, (groups + 1) * sizeof(uint32_t));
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
    for (uint32_t q = begin; q < end; ++q) VectorArray_set(j.out, w.recs[w.order[q]].corner, normal);
    begin = end;
  }
  return true;
}

// Splits the points [lo, hi); false when one fails. Stops early once
// another chunk has failed.
bool Split_points(const SplitPass& j, uint64_t lo, uint64_t hi, const std::atomic<uint32_t>& failed) {
  CornerRec recs[kStackCorners];
  uint32_t group[kStackCorners], stack[kStackCorners], order[kStackCorners], faces[kStackCorners];
  uint32_t group_start[kStackCorners + 1];
  Side sides[2 * kStackCorners];
  PointWork small{recs, group, stack, order, faces, group_start, sides};
  for (uint64_t p = lo; p < hi; ++p) {
    if (failed.load(std::memory_order_relaxed)) return true;
    const uint32_t m = j.vc->offsets[p + 1] - j.vc->offsets[p];
    if (m == 0) continue;
    if (m <= kStackCorners) {
      if (!Split_point(j, static_cast<uint32_t>(p), small, m)) return false;
      continue;
    }
    // One block: records, five u32 lists (group_start needs m + 1) and sides.
    const size_t bytes = m * sizeof(CornerRec) + (5ull * m + 1) * sizeof(uint32_t) + 2ull * m * sizeof(Side) + 16;
    char* block = static_cast<char*>(Heap_alloc(bytes));
    if (!block) return false;
    PointWork big{};
    big.sides = reinterpret_cast<Side*>(block);
    big.recs = reinterpret_cast<CornerRec*>(block + 2ull * m * sizeof(Side));
    uint32_t* u = reinterpret_cast<uint32_t*>(big.recs + m);
    big.group = u;
    big.stack = u + m;
    big.order = u + 2 * m;
    big.faces = u + 3 * m;
    big.group_start = u + 4 * m;
    const bool ok = Split_point(j, static_cast<uint32_t>(p), big, m);
    Heap_free(block);
    if (!ok) return false;
  }
  return true;
}

bool Usable(const VertexCorners* vc, const Geometry* g) {
  return vc && vc->offsets && vc->corners && vc->point_count == VectorArray_length(&g->positions) &&
         vc->corner_count == g->corner_points.count && vc->error == 0;
}

}  // namespace

int MeshOps_split_corner_normals(const Geometry* g, const VectorArray* point_normals, VectorArray* out,
                                 VertexCorners* vc_out, const VertexCorners* vc_in) {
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
  ok = ok && FaceNormals_compute(g, &j.n) && VectorArray_zeros(out, corners);
  if (ok) {
    j.g = g;
    j.vc = vc;
    j.cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
    j.flags = g->corner_flags.data;
    j.off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
    j.corner_face = corner_face;
    j.out = out;
    std::atomic<uint32_t> failed{0};
    Parallel_for(0, points, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      if (!Split_points(j, lo, hi, failed)) failed.store(1, std::memory_order_relaxed);
    });
    ok = failed.load() == 0;
  }
  if (ok) {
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

}  // namespace brim
