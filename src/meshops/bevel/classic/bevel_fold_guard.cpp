// The fold guard of the uncarved bevel: before the commit, the emitted mesh
// is compared with the input for edges whose two faces fold back on each
// other. Where the input already folds or crumples (zero-thickness flaps a
// remesh leaves of a wall that a hole nearly broke through, corners whose
// faces turn by more than a right angle), offsets, bands and vertex fills
// meet faces that face away from them and turn over. The guard marks the
// vertices whose new edges fold, so that the driver bevels again without
// them.
#include <algorithm>
#include <cmath>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Two faces fold when their normals part by more than this.
constexpr double kFoldDegrees = 120.0;

struct Side {
  uint64_t key;  // the welded ends, lower in the high half
  uint32_t face, a, b;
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

// The scratch of one check, freed by its scope.
struct Scratch {
  uint32_t* order = nullptr;
  uint32_t* weld = nullptr;
  Side* sides = nullptr;
  Vec3d* normals = nullptr;
  Fold* before = nullptr;
  Fold* after = nullptr;
  uint32_t* ends = nullptr;
  ~Scratch() {
    Heap_free(order);
    Heap_free(weld);
    Heap_free(sides);
    Heap_free(normals);
    Heap_free(before);
    Heap_free(after);
    Heap_free(ends);
  }
};

Vec3 at(const BevelState* s, uint32_t p) { return Vec3_of(Bevel_point_position(s, p)); }

Fold fold_of(const BevelState* s, uint32_t a, uint32_t b) {
  const Vec3 pa = at(s, a), pb = at(s, b);
  return position_less(pb, pa) ? Fold{pb, pa} : Fold{pa, pb};
}

// The edges of faces [0, faces) whose two faces fold, keyed by their ends'
// positions so that a split point hides no fold, into out (room for half
// the corners); their ends in ends (two per fold) when given. The count,
// or -1 when memory ran out.
int64_t folded_edges(const BevelState* s, const uint32_t* offsets, const uint32_t* points, uint64_t faces,
                     Scratch* w, Fold* out, uint32_t* ends) {
  const uint64_t corners = offsets[faces];
  const uint64_t all = uint64_t{s->mesh_point_count} + s->new_point_count;
  Heap_free(w->order);
  Heap_free(w->weld);
  Heap_free(w->sides);
  Heap_free(w->normals);
  w->order = static_cast<uint32_t*>(Heap_alloc_array(corners ? corners : 1, sizeof(uint32_t)));
  w->weld = static_cast<uint32_t*>(Heap_alloc_array(all ? all : 1, sizeof(uint32_t)));
  w->sides = static_cast<Side*>(Heap_alloc_array(corners ? corners : 1, sizeof(Side)));
  w->normals = static_cast<Vec3d*>(Heap_alloc_array(faces ? faces : 1, sizeof(Vec3d)));
  if (!w->order || !w->weld || !w->sides || !w->normals) return -1;

  // Welded ids: the used points in order of their single-precision position.
  for (uint64_t c = 0; c < corners; ++c) w->order[c] = points[c];
  std::sort(w->order, w->order + corners);
  const uint64_t used = static_cast<uint64_t>(std::unique(w->order, w->order + corners) - w->order);
  std::sort(w->order, w->order + used,
            [s](uint32_t a, uint32_t b) { return position_less(at(s, a), at(s, b)); });
  uint32_t next = 0;
  for (uint64_t i = 0; i < used; ++i) {
    if (i > 0 && !position_equal(at(s, w->order[i]), at(s, w->order[i - 1]))) ++next;
    w->weld[w->order[i]] = next;
  }

  uint64_t n = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t begin = offsets[f], end = offsets[f + 1];
    Vec3d normal{0, 0, 0};
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t p = points[c], q = points[c + 1 < end ? c + 1 : begin];
      const Vec3d a = Bevel_point_position(s, p), b = Bevel_point_position(s, q);
      normal.x += (a.y - b.y) * (a.z + b.z);
      normal.y += (a.z - b.z) * (a.x + b.x);
      normal.z += (a.x - b.x) * (a.y + b.y);
      const uint32_t wp = w->weld[p], wq = w->weld[q];
      if (wp == wq) continue;
      const uint64_t key = (uint64_t{std::min(wp, wq)} << 32) | std::max(wp, wq);
      w->sides[n++] = Side{key, static_cast<uint32_t>(f), p, q};
    }
    const double l = std::sqrt(Vec3d_length_sq(normal));
    w->normals[f] = l > 0.0 ? Vec3d_scale(normal, 1.0 / l) : normal;
  }
  std::sort(w->sides, w->sides + n,
            [](const Side& x, const Side& y) { return x.key != y.key ? x.key < y.key : x.face < y.face; });
  const double limit = std::cos(kFoldDegrees * kPi / 180.0);
  int64_t count = 0;
  for (uint64_t i = 0; i < n;) {
    uint64_t j = i;
    while (j < n && w->sides[j].key == w->sides[i].key) ++j;
    if (j - i == 2 && Vec3d_dot(w->normals[w->sides[i].face], w->normals[w->sides[i + 1].face]) < limit) {
      out[count] = fold_of(s, w->sides[i].a, w->sides[i].b);
      if (ends) {
        ends[2 * count] = w->sides[i].a;
        ends[2 * count + 1] = w->sides[i].b;
      }
      ++count;
    }
    i = j;
  }
  return count;
}

uint32_t origin_of(const BevelState* s, uint32_t p) {
  return p < s->mesh_point_count ? p : s->new_point_origin[p - s->mesh_point_count];
}

}  // namespace

int64_t BevelFoldGuard_mark(const BevelState* s, const uint32_t* offsets, const uint32_t* points, uint64_t faces,
                            uint8_t* marks) {
  Scratch w;
  const uint64_t corners_in = s->mesh_corner_count, corners_out = offsets[faces];
  w.before = static_cast<Fold*>(Heap_alloc_array(corners_in / 2 + 1, sizeof(Fold)));
  w.after = static_cast<Fold*>(Heap_alloc_array(corners_out / 2 + 1, sizeof(Fold)));
  w.ends = static_cast<uint32_t*>(Heap_alloc_array(corners_out + 2, sizeof(uint32_t)));
  if (!w.before || !w.after || !w.ends) return -1;
  const int64_t before = folded_edges(s, s->face_offsets, s->corner_points, s->mesh_face_count, &w, w.before, nullptr);
  if (before < 0) return -1;
  const int64_t after = folded_edges(s, offsets, points, faces, &w, w.after, w.ends);
  if (after < 0) return -1;
  if (after <= before) return 0;
  // A fold the input had between the same two positions is kept, not made.
  std::sort(w.before, w.before + before, fold_less);
  int64_t marked = 0;
  for (int64_t i = 0; i < after; ++i) {
    if (std::binary_search(w.before, w.before + before, w.after[i], fold_less)) continue;
    for (const uint32_t p : {origin_of(s, w.ends[2 * i]), origin_of(s, w.ends[2 * i + 1])}) {
      if (s->point_vertex[p] == kBevelNone || marks[p]) continue;
      marks[p] = 1;
      ++marked;
    }
  }
  return marked;
}

}  // namespace brim
