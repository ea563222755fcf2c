// Reversing every curve in place: each per-point array that covers all
// points has each curve's run turned end for end.
#include <algorithm>
#include <cstring>

#include "curves/edit/curve_edit.h"

namespace brim {

namespace {

// The offsets stay valid because each run keeps its place and length: with offsets {0, 3, 5}, a b
// c d e becomes c b a e d. There is no length test here, so data must cover every point the
// offsets reach.
template <class T>
void ReverseRuns(T* data, const Curves* c) {
  const uint64_t k = Curves_curve_count(c);
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    if (Curves_point_range(c, i, &f, &e) && e - f >= 2) std::reverse(data + f, data + e);
  }
}

// The curve ranges index straight into the three component arrays, so a channel that is empty or
// of another length must be left alone.
bool Covers(const VectorArray* a, uint64_t n) {
  return VectorArray_length(a) == n && a->x.count == n && a->y.count == n && a->z.count == n && a->x.data &&
         a->y.data && a->z.data;
}

void ReverseVectors(VectorArray* a, const Curves* c, uint64_t n) {
  if (!Covers(a, n)) return;
  ReverseRuns(a->x.data, c);
  ReverseRuns(a->y.data, c);
  ReverseRuns(a->z.data, c);
}

// A reversed curve runs the other way: its tangents and binormals turn
// round with it, which keeps tangent x normal = binormal.
void NegateRuns(VectorArray* a, const Curves* c) {
  // Callers check Covers first, as nothing here does. Curves under two points are skipped just as
  // in ReverseRuns, so a lone point keeps its frame.
  const uint64_t k = Curves_curve_count(c);
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    if (!Curves_point_range(c, i, &f, &e) || e - f < 2) continue;
    for (uint64_t p = f; p < e; ++p) {
      a->x.data[p] = -a->x.data[p];
      a->y.data[p] = -a->y.data[p];
      a->z.data[p] = -a->z.data[p];
    }
  }
}

}  // namespace

void Curves_reverse_point_attributes(Curves* c) {
  if (!c) return;
  const uint64_t n = Curves_point_count(c);
  const uint64_t k = Curves_curve_count(c);
  for (uint64_t a = 0; a < c->attributes.count; ++a) {
    AttributeEntry& e = c->attributes.entries[a];
    if (e.name_hash == 0 || e.domain != kCurvesDomainPoint || !e.data || e.count != n) continue;
    const uint64_t size = Attribute_element_size(e.type, e.components);
    auto* bytes = static_cast<unsigned char*>(e.data);
    unsigned char tmp[64];
    // Swapping goes through tmp, so an element has to fit its 64 bytes, which is room for sixteen
    // floats.
    if (size > sizeof(tmp)) continue;
    for (uint64_t i = 0; i < k; ++i) {
      uint64_t f = 0, end = 0;
      if (!Curves_point_range(c, i, &f, &end) || end - f < 2) continue;
      // The two ends walk towards each other and a middle element stays put: five points take two
      // swaps. The length test above keeps end - 1 from falling below f.
      for (uint64_t lo = f, hi = end - 1; lo < hi; ++lo, --hi) {
        std::memcpy(tmp, bytes + lo * size, size);
        std::memcpy(bytes + lo * size, bytes + hi * size, size);
        std::memcpy(bytes + hi * size, tmp, size);
      }
    }
    e.version = Attribute_version_next(e.version);
  }
}

void Curves_reverse(Curves* c) {
  if (!c || Curves_curve_count(c) == 0 || Curves_point_count(c) == 0) return;
  Curves_free_caches(c);
  const uint64_t n = Curves_point_count(c);
  ReverseRuns(c->positions.x.data, c);
  ReverseRuns(c->positions.y.data, c);
  ReverseRuns(c->positions.z.data, c);
  if (c->radius.count == n && c->radius.data) ReverseRuns(c->radius.data, c);
  if (c->roll.count == n && c->roll.data) ReverseRuns(c->roll.data, c);
  ReverseVectors(&c->normals, c, n);
  ReverseVectors(&c->colors, c, n);
  if (c->point_ids.count == n && c->point_ids.data) ReverseRuns(c->point_ids.data, c);
  if (Covers(&c->frame_tangents, n)) {
    ReverseVectors(&c->frame_tangents, c, n);
    NegateRuns(&c->frame_tangents, c);
  }
  // Normals change order but not sign. With tangent (1, 0, 0), normal (0, 1, 0) and binormal (0,
  // 0, 1), the reversed frame is (-1, 0, 0), (0, 1, 0), (0, 0, -1), and the cross product still
  // holds.
  ReverseVectors(&c->frame_normals, c, n);
  if (Covers(&c->frame_binormals, n)) {
    ReverseVectors(&c->frame_binormals, c, n);
    NegateRuns(&c->frame_binormals, c);
  }
  Curves_reverse_point_attributes(c);
}

}  // namespace brim
