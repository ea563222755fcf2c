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
                     Fold* out, uint32_t* ends) {
  const uint64_t corners = offsets[faces];
  const uint64_t all = uint64_t{s->mesh_point_count} + s->new_point_count;
  HeapScope scope;
  uint32_t* order = scope.alloc_array<uint32_t>(corners ? corners : 1);
  uint32_t* weld = scope.alloc_array<uint32_t>(all ? all : 1);
  Side* sides = scope.alloc_array<Side>(corners ? corners : 1);
  Vec3d* normals = scope.alloc_array<Vec3d>(faces ? faces : 1);
  if (!order || !weld || !sides || !normals) return -1;

  // Welded ids: the used points in order of their single-precision position.
  for (uint64_t c = 0; c < corners; ++c) order[c] = points[c];
  std::sort(order, order + corners);
  const uint64_t used = static_cast<uint64_t>(std::unique(order, order + corners) - order);
  std::sort(order, order + used,
            [s](uint32_t a, uint32_t b) { return position_less(at(s, a), at(s, b)); });
  uint32_t next = 0;
  for (uint64_t i = 0; i < used; ++i) {
    if (i > 0 && !position_equal(at(s, order[i]), at(s, order[i - 1]))) ++next;
    weld[order[i]] = next;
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
      const uint32_t wp = weld[p], wq = weld[q];
      if (wp == wq) continue;
      const uint64_t key = (uint64_t{std::min(wp, wq)} << 32) | std::max(wp, wq);
      sides[n++] = Side{key, static_cast<uint32_t>(f), p, q};
    }
    const double l = std::sqrt(Vec3d_length_sq(normal));
    normals[f] = l > 0.0 ? Vec3d_scale(normal, 1.0 / l) : normal;
  }
  std::sort(sides, sides + n,
            [](const Side& x, const Side& y) { return x.key != y.key ? x.key < y.key : x.face < y.face; });
  const double limit = std::cos(kFoldDegrees * kPi / 180.0);
  int64_t count = 0;
  for (uint64_t i = 0; i < n;) {
    uint64_t j = i;
    while (j < n && sides[j].key == sides[i].key) ++j;
    if (j - i == 2 && Vec3d_dot(normals[sides[i].face], normals[sides[i + 1].face]) < limit) {
      out[count] = fold_of(s, sides[i].a, sides[i].b);
      if (ends) {
        ends[2 * count] = sides[i].a;
        ends[2 * count + 1] = sides[i].b;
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
  HeapScope scope;
  const uint64_t corners_in = s->mesh_corner_count, corners_out = offsets[faces];
  Fold* folds_in = scope.alloc_array<Fold>(corners_in / 2 + 1);
  Fold* folds_out = scope.alloc_array<Fold>(corners_out / 2 + 1);
  uint32_t* ends = scope.alloc_array<uint32_t>(corners_out + 2);
  if (!folds_in || !folds_out || !ends) return -1;
  const int64_t before = folded_edges(s, s->face_offsets, s->corner_points, s->mesh_face_count, folds_in, nullptr);
  if (before < 0) return -1;
  const int64_t after = folded_edges(s, offsets, points, faces, folds_out, ends);
  if (after < 0) return -1;
  if (after <= before) return 0;
  // A fold the input had between the same two positions is kept, not made.
  std::sort(folds_in, folds_in + before, fold_less);
  int64_t marked = 0;
  for (int64_t i = 0; i < after; ++i) {
    if (std::binary_search(folds_in, folds_in + before, folds_out[i], fold_less)) continue;
    for (const uint32_t p : {origin_of(s, ends[2 * i]), origin_of(s, ends[2 * i + 1])}) {
      if (s->point_vertex[p] == kBevelNone || marks[p]) continue;
      marks[p] = 1;
      ++marked;
    }
  }
  return marked;
}

}  // namespace brim
