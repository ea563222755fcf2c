// Whole-set edits of a curve set: copy, move, clear, appending curves and
// sets, and the counts and ranges every reader goes through.
#include <cstring>

#include "geometry/curves/curves.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kNoId = 0xffffffffull;
constexpr Vec3 kNoNormal{0.0f, 0.0f, 0.0f};
constexpr Vec3 kWhite{1.0f, 1.0f, 1.0f};

int32_t Offset(const Curves* c, uint64_t i) { return c->offsets.data[i]; }

// Grows a channel to n with its default; a channel already that long or
// longer is left alone.
int GrowFloat(FloatArray* a, uint64_t n, float v) { return a->count >= n ? 1 : FloatArray_resize_fill(a, n, v); }
int GrowVec(VectorArray* a, uint64_t n, Vec3 v) {
  return VectorArray_length(a) >= n ? 1 : VectorArray_resize_fill(a, n, v);
}

// Exactly n values: cut or grown with the default.
int FitFloat(FloatArray* a, uint64_t n, float v) { return a->count == n ? 1 : FloatArray_resize_fill(a, n, v); }
int FitVec(VectorArray* a, uint64_t n, Vec3 v) {
  return VectorArray_length(a) == n ? 1 : VectorArray_resize_fill(a, n, v);
}

// dst's channel takes src's n values when src has exactly n, otherwise
// dst grows to `total` with the default.
int AppendFloat(FloatArray* dst, const FloatArray* src, uint64_t n, uint64_t total, float v) {
  if (src->count == n && n) return PodArray_append(AsPod(dst), AsPod(src));
  return GrowFloat(dst, total, v);
}
int AppendVec(VectorArray* dst, const VectorArray* src, uint64_t n, uint64_t total, Vec3 v) {
  if (VectorArray_length(src) == n && n) return VectorArray_append(dst, src);
  return GrowVec(dst, total, v);
}

}  // namespace

int Curves_copy(const Curves* src, Curves* dst) {
  if (!src || !dst || src == dst) return 1;
  Curves_free_caches(dst);
  const int ok =
      VectorArray_copy(&src->positions, &dst->positions) && PodArray_copy(AsPod(&src->radius), AsPod(&dst->radius)) &&
      PodArray_copy(AsPod(&src->roll), AsPod(&dst->roll)) && VectorArray_copy(&src->normals, &dst->normals) &&
      VectorArray_copy(&src->colors, &dst->colors) && VectorArray_copy(&src->frame_tangents, &dst->frame_tangents) &&
      VectorArray_copy(&src->frame_normals, &dst->frame_normals) &&
      VectorArray_copy(&src->frame_binormals, &dst->frame_binormals) &&
      AttributeTable_copy(&src->attributes, &dst->attributes) &&
      PodArray_copy(AsPod(&src->offsets), AsPod(&dst->offsets)) &&
      PodArray_copy(AsPod(&src->closed), AsPod(&dst->closed)) &&
      PodArray_copy(AsPod(&src->point_ids), AsPod(&dst->point_ids));
  if (!ok) {
    // A half-made copy would pass for the source; hand back nothing instead.
    Curves_free(dst);
    Curves_init(dst);
    return 0;
  }
  dst->next_point_id = Curves_has_point_ids(src) ? src->next_point_id : 0;
  return 1;
}

void Curves_move(Curves* dst, Curves* src) {
  if (!dst || !src || dst == src) return;
  Curves_free(dst);
  std::memcpy(static_cast<void*>(dst), src, sizeof(Curves));
  Curves_init(src);
}

void Curves_clear(Curves* c) {
  if (!c) return;
  Curves_free_caches(c);
  VectorArray* vecs[] = {&c->positions,      &c->normals,       &c->colors,
                         &c->frame_tangents, &c->frame_normals, &c->frame_binormals};
  for (VectorArray* v : vecs) VectorArray_clear(v);
  PodArray_clear(AsPod(&c->radius));
  PodArray_clear(AsPod(&c->roll));
  AttributeTable_clear(&c->attributes);
  PodArray_clear(AsPod(&c->offsets));
  IntArray_push(&c->offsets, 0);
  PodArray_clear(AsPod(&c->closed));
  PodArray_free(AsPod(&c->point_ids));
  c->next_point_id = 0;
}

int Curves_append_curve(Curves* c, const VectorArray* points, int closed) {
  if (!c || !points || VectorArray_length(points) == 0) return 1;
  const uint64_t n = VectorArray_length(points);
  const uint64_t old = Curves_point_count(c);
  const uint64_t total = old + n;
  const int ids = Curves_has_point_ids(c);
  if (total > kCurvesMaxPoints || (ids && c->next_point_id + n > kNoId)) return 0;
  if (!VectorArray_reserve(&c->positions, total) || !PodArray_reserve(AsPod(&c->offsets), c->offsets.count + 1) ||
      !PodArray_reserve(AsPod(&c->closed), c->closed.count + 1) ||
      (ids && !PodArray_reserve(AsPod(&c->point_ids), total)))
    return 0;
  Curves_free_caches(c);
  if (!VectorArray_append(&c->positions, points)) return 0;
  if (!GrowFloat(&c->radius, total, 1.0f) || !GrowFloat(&c->roll, total, 0.0f) ||
      !GrowVec(&c->normals, total, kNoNormal) || !GrowVec(&c->colors, total, kWhite))
    return 0;
  IntArray_push(&c->offsets, static_cast<int32_t>(total));
  IntArray_push(&c->closed, closed ? 1 : 0);
  if (ids) {
    for (uint64_t i = 0; i < n; ++i) IntArray_push(&c->point_ids, static_cast<int32_t>(c->next_point_id++));
  }
  return 1;
}

int Curves_add_curve(Curves* c, const VectorArray* points, int closed) {
  const int ok = Curves_append_curve(c, points, closed);
  return Curves_sync_attributes(c) && ok;
}

int Curves_append(Curves* dst, Curves* src) {
  if (!dst || !src) return 0;
  const uint64_t a = Curves_point_count(dst);
  const uint64_t cd = Curves_curve_count(dst);
  const uint64_t n = Curves_point_count(src);
  const uint64_t cs = Curves_curve_count(src);
  if (n == 0 || cs == 0) return 1;
  // int32 offsets: past this the offsets would wrap and readers would
  // leave the points.
  if (a + n > kCurvesMaxPoints) return 0;
  if (dst == src) {
    Curves tmp;
    Curves_init(&tmp);
    int ok = Curves_copy(src, &tmp) && Curves_append(dst, &tmp);
    Curves_free(&tmp);
    return ok;
  }
  if (!Curves_ensure_point_arrays(dst) || !Curves_ensure_point_arrays(src)) return 0;
  if (a == 0 || cd == 0) return Curves_copy(src, dst);

  const int dst_ids = Curves_has_point_ids(dst);
  const int src_ids = Curves_has_point_ids(src);
  // Every refusal is decided before dst changes: a set without ids would
  // get ids 0..a-1 first, so its next id counts as a.
  const uint64_t d = dst_ids ? dst->next_point_id : a;
  if (dst_ids && !src_ids && d + n > kNoId) return 0;
  if (src_ids && d + src->next_point_id > kNoId) return 0;
  const int any_ids = dst_ids || src_ids;
  if (!VectorArray_reserve(&dst->positions, a + n) || !PodArray_reserve(AsPod(&dst->offsets), cd + 1 + cs) ||
      !PodArray_reserve(AsPod(&dst->closed), cd + cs) || (any_ids && !PodArray_reserve(AsPod(&dst->point_ids), a + n)))
    return 0;
  // Missing flags read as open, so filling them in changes nothing yet.
  if (dst->closed.count != cd && !IntArray_resize_fill(&dst->closed, cd, 0)) return 0;
  if (src_ids && !dst_ids && !Curves_assign_point_ids(dst)) return 0;

  Curves_free_caches(dst);
  VectorArray_append(&dst->positions, &src->positions);
  AppendFloat(&dst->radius, &src->radius, n, a + n, 1.0f);
  AppendFloat(&dst->roll, &src->roll, n, a + n, 0.0f);
  AppendVec(&dst->normals, &src->normals, n, a + n, kNoNormal);
  AppendVec(&dst->colors, &src->colors, n, a + n, kWhite);
  for (uint64_t j = 0; j < cs; ++j) {
    IntArray_push(&dst->offsets, static_cast<int32_t>(a + static_cast<uint32_t>(Offset(src, j + 1))));
    IntArray_push(&dst->closed, Curves_is_closed(src, j));
  }
  if (any_ids) {
    const uint32_t base = static_cast<uint32_t>(d);
    if (src_ids) {
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t id = i < src->point_ids.count ? static_cast<uint32_t>(src->point_ids.data[i]) : 0xffffffffu;
        IntArray_push(&dst->point_ids, static_cast<int32_t>(base + id));
      }
      dst->next_point_id = base + src->next_point_id;
    } else {
      for (uint64_t i = 0; i < n; ++i) IntArray_push(&dst->point_ids, static_cast<int32_t>(base + i));
      dst->next_point_id = static_cast<uint32_t>(base + n);
    }
  }
  Curves_append_attributes(dst, src, a, cd);
  return 1;
}

int Curves_set_single_curve(Curves* c, int closed) {
  if (!c) return 0;
  const uint64_t n = Curves_point_count(c);
  if (n == 0 || n > kCurvesMaxPoints) return 0;
  if (!GrowFloat(&c->radius, n, 1.0f) || !GrowFloat(&c->roll, n, 0.0f) || !GrowVec(&c->normals, n, kNoNormal) ||
      !GrowVec(&c->colors, n, kWhite))
    return 0;
  if (c->offsets.count <= 1) {
    if (c->offsets.count == 0 && !IntArray_push(&c->offsets, 0)) return 0;
    if (!IntArray_push(&c->offsets, static_cast<int32_t>(n))) return 0;
  } else {
    c->offsets.data[1] = static_cast<int32_t>(n);
  }
  return IntArray_push(&c->closed, closed ? 1 : 0);
}

int Curves_ensure_point_arrays(Curves* c) {
  if (!c) return 0;
  const uint64_t n = Curves_point_count(c);
  return FitFloat(&c->radius, n, 1.0f) && FitFloat(&c->roll, n, 0.0f) && FitVec(&c->normals, n, kNoNormal) &&
         FitVec(&c->colors, n, kWhite);
}

uint64_t Curves_point_count(const Curves* c) { return c ? VectorArray_length(&c->positions) : 0; }

int Curves_is_closed(const Curves* c, uint64_t i) {
  return c && c->closed.data && i < c->closed.count && c->closed.data[i] != 0 ? 1 : 0;
}

int Curves_has_point_ids(const Curves* c) { return c && c->point_ids.data && c->point_ids.count ? 1 : 0; }

int Curves_point_range(const Curves* c, uint64_t i, uint64_t* first, uint64_t* end) {
  if (!c || i >= Curves_curve_count(c)) return 0;
  const uint64_t f = static_cast<uint32_t>(Offset(c, i));
  const uint64_t e = static_cast<uint32_t>(Offset(c, i + 1));
  if (e < f || e > Curves_point_count(c)) return 0;
  if (first) *first = f;
  if (end) *end = e;
  return 1;
}

uint64_t Curves_segment_count(const Curves* c) {
  if (!c) return 0;
  const uint64_t points = Curves_point_count(c);
  const uint64_t k = Curves_curve_count(c);
  uint64_t total = 0;
  for (uint64_t i = 0; i < k; ++i) {
    const uint64_t f = static_cast<uint32_t>(Offset(c, i));
    const uint64_t e = static_cast<uint32_t>(Offset(c, i + 1));
    if (!(f + 1 < e && e <= points)) continue;
    const uint64_t n = e - f;
    total += Curves_is_closed(c, i) && n > 2 ? n : n - 1;
  }
  return total;
}

void Curves_bounds(const Curves* c, Vec3* min, Vec3* max) {
  Vec3 lo{0, 0, 0}, hi{0, 0, 0};
  if (c && Curves_point_count(c)) VectorArray_bounds(&c->positions, &lo, &hi);
  if (min) *min = lo;
  if (max) *max = hi;
}

int Curves_assign_point_ids(Curves* c) {
  if (!c) return 0;
  const uint64_t n = Curves_point_count(c);
  if (n == 0) {
    PodArray_free(AsPod(&c->point_ids));
    c->next_point_id = 0;
    Curves_free_caches(c);
    return 1;
  }
  if (n > kNoId) return 0;
  if (c->point_ids.data && c->point_ids.count == n && c->next_point_id != 0) return 1;
  Curves_free_caches(c);
  if (!PodArray_resize(AsPod(&c->point_ids), n)) return 0;
  for (uint64_t i = 0; i < n; ++i) c->point_ids.data[i] = static_cast<int32_t>(i);
  c->next_point_id = static_cast<uint32_t>(n);
  return 1;
}

int Curves_compact_point_ids(Curves* c) {
  if (!c || !Curves_has_point_ids(c)) return 1;
  const uint64_t n = Curves_point_count(c);
  if (c->point_ids.count != n || c->next_point_id == 0) return 0;
  const uint32_t limit = c->next_point_id;
  for (uint64_t i = 0; i < n; ++i)
    if (static_cast<uint32_t>(c->point_ids.data[i]) >= limit) return 0;
  auto* map = static_cast<uint32_t*>(Heap_alloc_array(limit, sizeof(uint32_t)));
  if (!map) return 0;
  std::memset(map, 0xff, static_cast<size_t>(limit) * sizeof(uint32_t));
  uint32_t next = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t& slot = map[static_cast<uint32_t>(c->point_ids.data[i])];
    if (slot == 0xffffffffu) slot = next++;
    c->point_ids.data[i] = static_cast<int32_t>(slot);
  }
  Heap_free(map);
  c->next_point_id = next;
  Curves_free_caches(c);
  return 1;
}

}  // namespace brim
