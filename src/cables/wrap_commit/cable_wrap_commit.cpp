// The commit of a wrap line's new strands: all or nothing. Everything that
// can fail for want of memory (the ring attribute, the colour array, the
// emission) happens before or as the one append; after it only values are
// written, and should a check still fail the curve set is cut back.
#include <cmath>
#include <cstring>

#include "cables/batch/cable_batch.h"
#include "cables/wrap_commit/cable_wrap_commit.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "curves/attributes/curve_attributes.h"

namespace brim {
namespace {

constexpr const char* kRingAttribute = "cable_ring";
constexpr uint64_t kColorSalt = 0x3bf3664fb44df47ull;
constexpr float kColorSpread = 1.2f;

// The counts of every array the emission may grow, to cut the set back.
struct CurveCounts {
  uint64_t positions, radius, roll, normals, colors, offsets, closed, ids;
  uint64_t frames[3];
  uint32_t next_id;
};

void set_vector_count(VectorArray* a, uint64_t n) { a->count = a->x.count = a->y.count = a->z.count = n; }

CurveCounts counts_of(const Curves* c) {
  return {c->positions.count,
          c->radius.count,
          c->roll.count,
          c->normals.count,
          c->colors.count,
          c->offsets.count,
          c->closed.count,
          c->point_ids.count,
          {c->frame_tangents.count, c->frame_normals.count, c->frame_binormals.count},
          c->next_point_id};
}

// Shrinks every array and attribute back; arrays never shrink their
// storage, attributes may (a failure there leaves them longer, which the
// next sync fixes).
void cut_back(Curves* c, const CurveCounts& k) {
  set_vector_count(&c->positions, k.positions);
  c->radius.count = k.radius;
  c->roll.count = k.roll;
  set_vector_count(&c->normals, k.normals);
  set_vector_count(&c->colors, k.colors);
  c->offsets.count = k.offsets;
  c->closed.count = k.closed;
  c->point_ids.count = k.ids;
  c->next_point_id = k.next_id;
  set_vector_count(&c->frame_tangents, k.frames[0]);
  set_vector_count(&c->frame_normals, k.frames[1]);
  set_vector_count(&c->frame_binormals, k.frames[2]);
  (void)Curves_sync_attributes(c);
  Curves_free_caches(c);
}

AttributeEntry* ring_attribute(Curves* c) {
  AttributeEntry* e = Curves_find_attribute(c, kRingAttribute, kCurvesDomainCurve);
  return (e != nullptr && e->type == kAttributeInt64) ? e : nullptr;
}

// Sizes the colour array to the point count with (1, 1, 1).
bool size_colors(Curves* c) {
  const uint64_t n = c->positions.count, old = c->colors.count;
  if (old == n) return true;
  if (old < n && !VectorArray_reserve(&c->colors, n)) return false;
  set_vector_count(&c->colors, n);
  for (uint64_t i = old; i < n; ++i) c->colors.x.data[i] = c->colors.y.data[i] = c->colors.z.data[i] = 1.0f;
  return true;
}

float color_factor(uint32_t seed, uint64_t n, float random) {
  const uint64_t h = CableWrap_mix(uint64_t(seed) ^ CableWrap_mix(n));
  const float r = CableWrap_unit(SplitMix64_mix(h - kColorSalt));
  const float spread = std::isfinite(random) ? (random < 0.0f ? 0.0f : (random > 1.0f ? 1.0f : random)) : 0.0f;
  return (r - 0.5f) * spread * kColorSpread + 1.0f;
}

// Appends the batch and writes ring sizes and colours; false when anything
// fails, with the set possibly grown (the caller cuts it back).
bool emit_and_write(Curves* c, const CableBatch* batch, const CableWrapStrands* s, const uint32_t* committed,
                    uint64_t k, const CableWrapOptions* o) {
  // The ring attribute and the colours exist before the append, which
  // carries them; afterwards nothing is allocated on the in-place path.
  if (!Curves_get_or_add_attribute(c, kRingAttribute, kAttributeInt64, kCurvesDomainCurve)) return false;
  if (o->set_color && !size_colors(c)) return false;
  const uint64_t before = Curves_curve_count(c);
  const uint64_t first_point = c->positions.count;
  if (!CableBuilder_batch_emit(batch, c, CableBuilder_max_layer(c))) return false;
  if (Curves_curve_count(c) != before + k) return false;
  if (!Curves_get_or_add_attribute(c, kRingAttribute, kAttributeInt64, kCurvesDomainCurve)) return false;
  AttributeEntry* ring = ring_attribute(c);
  if (ring == nullptr || ring->count < Curves_curve_count(c)) return false;
  int64_t* values = static_cast<int64_t*>(ring->data);
  for (uint64_t i = 0; i < k; ++i) values[before + i] = int64_t(s->ring[committed[i]]);
  if (!o->set_color) return true;
  if (!size_colors(c)) return false;
  (void)first_point;
  for (uint64_t i = 0; i < k; ++i) {
    const float f = color_factor(o->seed, i, o->color_random);
    const float col[3] = {o->color[0] * f, o->color[1] * f, o->color[2] * f};
    const uint64_t lo = uint64_t(c->offsets.data[before + i]), hi = uint64_t(c->offsets.data[before + i + 1]);
    for (uint64_t p = lo; p < hi; ++p) {
      c->colors.x.data[p] = col[0];
      c->colors.y.data[p] = col[1];
      c->colors.z.data[p] = col[2];
    }
  }
  return true;
}

}  // namespace

int CableWrap_commit(Curves* c, CableWrapStrands* s, const uint8_t* drop, const CableWrapOptions* o) {
  if (c == nullptr || s == nullptr || o == nullptr) return 0;
  CableWrapNewStrands view;
  CableWrap_strands_view(s, &view);
  uint64_t k = 0;
  for (uint64_t i = 0; i < s->count; ++i)
    if (drop == nullptr || drop[i] == 0) ++k;
  if (k == 0) return 1;
  uint32_t* committed = static_cast<uint32_t*>(Heap_alloc(k * sizeof(uint32_t)));
  uint32_t* counts = static_cast<uint32_t*>(Heap_alloc(k * sizeof(uint32_t)));
  CableBatch batch{};
  int ok = committed != nullptr && counts != nullptr;
  if (ok) {
    uint64_t j = 0;
    for (uint64_t i = 0; i < s->count; ++i)
      if (drop == nullptr || drop[i] == 0) {
        committed[j] = uint32_t(i);
        counts[j] = s->first[i + 1] - s->first[i];
        ++j;
      }
    ok = CableBuilder_batch_alloc(&batch, k, counts);
  }
  if (ok) {
    const int64_t flags = o->shell ? kCableWrapShellFlags : kCableWrapBareFlags;
    for (uint64_t j = 0; j < k; ++j) {
      const uint32_t i = committed[j];
      const uint64_t at = batch.point_offsets[j], n = counts[j], from = s->first[i];
      memcpy(batch.x + at, s->x + from, n * sizeof(float));
      memcpy(batch.y + at, s->y + from, n * sizeof(float));
      memcpy(batch.z + at, s->z + from, n * sizeof(float));
      memcpy(batch.radius + at, s->radius + from, n * sizeof(float));
      for (uint64_t p = 0; p < n; ++p) batch.pin[at + p] = 1.0f;
      batch.id[j] = s->id[i];
      batch.parent[j] = s->parent[i];
      batch.flags[j] = uint64_t(flags);
      batch.style[j] = uint64_t(int64_t(o->style));
      batch.slot[j] = uint64_t(int64_t(o->slot));
      batch.flat[j] = s->flat[i];
      batch.closed[j] = s->closed[i];
    }
    // An empty set is replaced by the emission, so it is kept whole; any
    // other is cut back to its counts.
    Curves backup;
    Curves_init(&backup);
    const bool whole = c->positions.count == 0;
    const bool had_ring = ring_attribute(c) != nullptr;
    const CurveCounts old = counts_of(c);
    ok = !whole || Curves_copy(c, &backup);
    if (ok && !emit_and_write(c, &batch, s, committed, k, o)) {
      ok = 0;
      if (whole) {
        Curves_move(c, &backup);
      } else {
        if (!had_ring) (void)AttributeTable_remove(&c->attributes, kRingAttribute, kCurvesDomainCurve);
        cut_back(c, old);
      }
    }
    Curves_free(&backup);
  }
  CableBuilder_batch_free(&batch);
  Heap_free(committed);
  Heap_free(counts);
  return ok;
}

}  // namespace brim
