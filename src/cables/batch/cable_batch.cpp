// Batches: one heap block per batch; emission appends in place when it can
// (the output grown once, cables copied by parallel workers into ranges
// fixed beforehand) and through a new curve set otherwise.
#include "cables/batch/cable_batch.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Turns a filled batch of cables into curves with cable attributes. Allocation carves the arrays
// out of one zeroed block, and callers then fill them. Emission first marks the cables to keep,
// totals their curves and points, and checks the limits before it touches the output. Output that
// already has curves and carries no point ids is extended in place, with each kept cable's
// destination worked out before the workers start. Otherwise a separate curve set is built, then
// appended or moved in.
constexpr uint64_t kParallelFrom = 64;
constexpr uint64_t kKeepChunk = 64;
constexpr uint64_t kCopyChunk = 32;
constexpr float kRadiusMin = 1e-6f, kRadiusMax = 10000.0f;
constexpr uint64_t kDerivedIdStream = 17;
constexpr uint64_t kFillGrain = 65536;

// Tests the exponent bits, which are all ones for infinity and NaN. Working on the integer pattern
// keeps the answer independent of compiler modes that assume such values never occur.
bool finite_bits(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof(b));
  return (b & 0x7f800000u) != 0x7f800000u;
}

// A radius of 0 or below becomes 1e-6 and 20000 becomes 10000. A NaN fails the first comparison
// and would come out as the minimum.
float clamp_radius(float r) { return r > kRadiusMin ? (r < kRadiusMax ? r : kRadiusMax) : kRadiusMin; }

// Points of cable i that count: its allocated number, or its used_points entry when that is
// smaller. With 8 points allocated, an entry of 5 gives 5 and an entry of 12 gives 8, so reads
// stay inside the cable's own range.
uint32_t used(const CableBatch* b, uint64_t i) {
  const uint32_t n = b->point_offsets[i + 1] - b->point_offsets[i];
  return (b->used_points && b->used_points[i] < n) ? b->used_points[i] : n;
}

// Runs body over [0, count) as one call on the calling thread, or in chunks on workers from 64
// cables on. Body must therefore accept any split and write nothing that two cables share.
template <class Body>
void over_cables(uint64_t count, uint64_t chunk, Body body) {
  if (count >= kParallelFrom) {
    Parallel_for(0, count, chunk, [&](uint32_t, uint64_t lo, uint64_t hi) { body(lo, hi); });
  } else {
    body(0, count);
  }
}

// The attributes of kept cable i as curve `curve` of `c` (view `v`), its
// points from `first` on.
void write_attributes(const CableBatch* b, uint64_t i, uint64_t curve, uint64_t first, uint64_t layer,
                      const CableAttrView& v, bool derive_id) {
  v.layer[curve] = int64_t(layer);
  if (b->id[i] != 0)
    v.id[curve] = int64_t(b->id[i]);
  else if (derive_id)
    v.id[curve] = int64_t(CableBuilder_cable_id_hash(kDerivedIdStream, curve));
  v.flags[curve] = int64_t(b->flags[i]);
  v.style[curve] = int64_t(b->style[i]);
  v.slot[curve] = int64_t(b->slot[i]);
  v.parent[curve] = int64_t(b->parent[i]);
  // Written as a test for above 0 so that zero-filled, negative and NaN entries all end as 1.
  v.flat[curve] = b->flat[i] > 0.0f ? b->flat[i] : 1.0f;
  memcpy(v.pin + first, b->pin + b->point_offsets[i], used(b, i) * sizeof(float));
}

// Old counts of the output, to give back on a failure.
struct Counts {
  uint64_t positions, radius, roll, normals, colors, offsets, closed;
};

Counts counts_of(const Curves* c) {
  return {c->positions.count, c->radius.count, c->roll.count, c->normals.count,
          c->colors.count,    c->offsets.count, c->closed.count};
}

// Puts the counts back without releasing memory, so grown capacity stays. The planes of a vector
// array carry counts of their own and must be reset with it; the attributes are synced last,
// against the restored counts.
void restore(Curves* c, const Counts& k) {
  c->positions.count = c->positions.x.count = c->positions.y.count = c->positions.z.count = k.positions;
  c->radius.count = k.radius;
  c->roll.count = k.roll;
  c->normals.count = c->normals.x.count = c->normals.y.count = c->normals.z.count = k.normals;
  c->colors.count = c->colors.x.count = c->colors.y.count = c->colors.z.count = k.colors;
  c->offsets.count = k.offsets;
  c->closed.count = k.closed;
  (void)Curves_sync_attributes(c);
}

void set_vector_count(VectorArray* a, uint64_t n) { a->count = a->x.count = a->y.count = a->z.count = n; }

// Fills [from, to) of each array with `fill`, in parallel for long ranges.
void fill_range(float* const* arrays, int count, uint64_t from, uint64_t to, float fill) {
  if (to <= from) return;
  Parallel_for(from, to, kFillGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (int a = 0; a < count; ++a)
      for (uint64_t i = lo; i < hi; ++i) arrays[a][i] = fill;
  });
}

bool grow_vector(VectorArray* a, uint64_t n, float fill) {
  const uint64_t old = a->count;
  if (!VectorArray_reserve(a, n)) return false;
  set_vector_count(a, n);
  float* const planes[3] = {a->x.data, a->y.data, a->z.data};
  fill_range(planes, 3, old, n, fill);
  return true;
}

bool grow_float(FloatArray* a, uint64_t n, float fill) {
  const uint64_t old = a->count;
  if (!PodArray_reserve(AsPod(a), n)) return false;
  a->count = n;
  float* const plane[1] = {a->data};
  fill_range(plane, 1, old, n, fill);
  return true;
}

bool grow_int(IntArray* a, uint64_t n, int32_t fill) {
  const uint64_t old = a->count;
  if (!PodArray_reserve(AsPod(a), n)) return false;
  a->count = n;
  for (uint64_t i = old; i < n; ++i) a->data[i] = fill;
  return true;
}

// Appends the k kept cables and their m points behind the existing Q curves and P points.
// Reservations come first, then the counts, the attribute sync and the copying, so no array moves
// while workers write to it.
int emit_in_place(const CableBatch* b, Curves* c, uint64_t layer, const std::vector<uint8_t>& keep,
                  uint64_t k, uint64_t m) {
  if (!CableBuilder_cable_attrs_ensure(c)) return 0;
  const uint64_t P = c->positions.count, Q = Curves_curve_count(c);
  std::vector<uint64_t> rank(b->cable_count), before(b->cable_count);
  uint64_t r = 0, q = 0;
  // Running sums give each kept cable its curve and first point. With used counts 3, 5, 4 and the
  // middle cable dropped, rank is 0, 1, 1 and before is 0, 3, 3, so the third cable becomes curve
  // Q + 1 starting at point P + 3.
  for (uint64_t i = 0; i < b->cable_count; ++i) {
    rank[i] = r, before[i] = q;
    if (keep[i]) ++r, q += used(b, i);
  }
  const Counts old = counts_of(c);
  // Radius and closed may be shorter than the existing points and curves. They are padded to P and
  // Q first, because the copy below writes just the new entries and a gap would keep unset values.
  bool ok = grow_float(&c->radius, P, 1.0f) && grow_int(&c->closed, Q, 0);
  ok = ok && VectorArray_reserve(&c->positions, P + m) && PodArray_reserve(AsPod(&c->radius), P + m) &&
       grow_float(&c->roll, P + m, 0.0f) && grow_vector(&c->normals, P + m, 0.0f) &&
       grow_vector(&c->colors, P + m, 1.0f) && PodArray_reserve(AsPod(&c->offsets), Q + k + 1) &&
       PodArray_reserve(AsPod(&c->closed), Q + k);
  if (!ok) {
    restore(c, old);
    return 0;
  }
  set_vector_count(&c->positions, P + m);
  c->radius.count = P + m;
  c->offsets.count = Q + k + 1;
  c->closed.count = Q + k;
  CableAttrView v;
  // The view is taken after the sync, since pointers fetched before the attribute arrays grow
  // could be stale.
  if (!Curves_sync_attributes(c) || !CableBuilder_cable_attrs_get(c, &v)) {
    restore(c, old);
    return 0;
  }
  Curves_free_caches(c);
  over_cables(b->cable_count, kCopyChunk, [&](uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (!keep[i]) continue;
      const uint64_t curve = Q + rank[i], first = P + before[i], n = used(b, i), s = b->point_offsets[i];
      memcpy(c->positions.x.data + first, b->x + s, n * sizeof(float));
      memcpy(c->positions.y.data + first, b->y + s, n * sizeof(float));
      memcpy(c->positions.z.data + first, b->z + s, n * sizeof(float));
      for (uint64_t p = 0; p < n; ++p) c->radius.data[first + p] = clamp_radius(b->radius[s + p]);
      // Offsets hold curve ends. The start of this curve is the previous cable's end, possibly
      // written by another worker, so just the entry at curve + 1 is set here.
      c->offsets.data[curve + 1] = int32_t(first + n);
      c->closed.data[curve] = b->closed[i] ? 1 : 0;
      write_attributes(b, i, curve, first, layer, v, false);
      if (b->id[i] == 0) v.id[curve] = int64_t(CableBuilder_cable_id_hash(kDerivedIdStream, rank[i]));
    }
  });
  return Curves_curve_count(c) == Q + k ? 1 : 0;
}

// Builds the kept cables on one thread with running curve and point positions. The output stays
// untouched until fresh is complete, and fresh is freed on success and failure alike.
int emit_new_set(const CableBatch* b, Curves* c, uint64_t layer, const std::vector<uint8_t>& keep, uint64_t k,
                 uint64_t m) {
  Curves fresh;
  Curves_init(&fresh);
  bool ok = VectorArray_resize(&fresh.positions, m) && FloatArray_resize_fill(&fresh.radius, m, 1.0f) &&
            IntArray_resize_zero(&fresh.offsets, k + 1) && IntArray_resize_zero(&fresh.closed, k);
  if (ok) {
    uint64_t curve = 0, point = 0;
    for (uint64_t i = 0; i < b->cable_count; ++i) {
      if (!keep[i]) continue;
      const uint64_t n = used(b, i), s = b->point_offsets[i];
      for (uint64_t p = 0; p < n; ++p) {
        fresh.positions.x.data[point + p] = b->x[s + p];
        fresh.positions.y.data[point + p] = b->y[s + p];
        fresh.positions.z.data[point + p] = b->z[s + p];
        fresh.radius.data[point + p] = clamp_radius(b->radius[s + p]);
      }
      point += n;
      fresh.offsets.data[curve + 1] = int32_t(point);
      fresh.closed.data[curve] = b->closed[i] ? 1 : 0;
      ++curve;
    }
    ok = Curves_curve_count(&fresh) == k && CableBuilder_cable_attrs_ensure(&fresh);
  }
  CableAttrView v;
  ok = ok && CableBuilder_cable_attrs_get(&fresh, &v);
  if (ok) {
    // This walk must skip the same cables and advance by the same used() as the first one, or pins
    // would land on another cable's points.
    uint64_t curve = 0, point = 0;
    for (uint64_t i = 0; i < b->cable_count; ++i) {
      if (!keep[i]) continue;
      write_attributes(b, i, curve, point, layer, v, false);
      point += used(b, i);
      ++curve;
    }
    if (c->positions.count > 0) {
      const uint64_t before = Curves_curve_count(c);
      ok = CableBuilder_cable_attrs_ensure(c) && Curves_append(c, &fresh) && Curves_curve_count(c) == before + k;
    } else {
      Curves_move(c, &fresh);
    }
  }
  Curves_free(&fresh);
  return ok ? 1 : 0;
}

}  // namespace

// The record is zeroed without freeing anything, so a batch that still owns a block has to go
// through CableBuilder_batch_free first. Zero cables succeed without a block.
int CableBuilder_batch_alloc(CableBatch* batch, uint64_t cable_count, const uint32_t* counts) {
  if (!batch) return 0;
  memset(batch, 0, sizeof(*batch));
  if (cable_count == 0) return 1;
  if (cable_count > kCableBatchMaxCables || !counts) return 0;
  uint64_t points = 0;
  for (uint64_t i = 0; i < cable_count; ++i) points += counts[i];
  if (points > kCableBatchMaxPoints) return 0;
  const uint64_t n = cable_count, p = points;
  const uint64_t bytes = 5 * n * sizeof(uint64_t) + 5 * p * sizeof(float) + n * sizeof(float) +
                         (n + 1) * sizeof(uint32_t) + n * sizeof(uint8_t) + 64;
  char* block = static_cast<char*>(Heap_calloc(1, bytes));
  if (!block) return 0;
  char* at = block;
  auto take = [&](size_t size) {
    char* here = at;
    at += size;
    return here;
  };
  // Parts are handed out by falling element size, 8-byte arrays, then 4-byte ones, then bytes,
  // which keeps each pointer aligned without padding.
  batch->id = reinterpret_cast<uint64_t*>(take(n * 8));
  batch->flags = reinterpret_cast<uint64_t*>(take(n * 8));
  batch->style = reinterpret_cast<uint64_t*>(take(n * 8));
  batch->slot = reinterpret_cast<uint64_t*>(take(n * 8));
  batch->parent = reinterpret_cast<uint64_t*>(take(n * 8));
  batch->x = reinterpret_cast<float*>(take(p * 4));
  batch->y = reinterpret_cast<float*>(take(p * 4));
  batch->z = reinterpret_cast<float*>(take(p * 4));
  batch->radius = reinterpret_cast<float*>(take(p * 4));
  batch->pin = reinterpret_cast<float*>(take(p * 4));
  batch->flat = reinterpret_cast<float*>(take(n * 4));
  batch->point_offsets = reinterpret_cast<uint32_t*>(take((n + 1) * 4));
  batch->closed = reinterpret_cast<uint8_t*>(take(n));
  batch->block = block;
  batch->cable_count = n;
  batch->point_count = p;
  batch->point_offsets[0] = 0;
  for (uint64_t i = 0; i < n; ++i) batch->point_offsets[i + 1] = batch->point_offsets[i] + counts[i];
  return 1;
}

int CableBuilder_batch_emit(const CableBatch* b, Curves* c, uint64_t layer) {
  if (!b || b->cable_count == 0) return 1;
  if (!c) return 0;
  try {
    // Bytes rather than vector<bool>, whose packed bits would have two workers writing to the same
    // word.
    std::vector<uint8_t> keep(b->cable_count, 0);
    over_cables(b->cable_count, kKeepChunk, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        const uint32_t n = used(b, i), s = b->point_offsets[i];
        bool ok = n >= 2;
        for (uint32_t p = 0; ok && p < n; ++p)
          ok = finite_bits(b->x[s + p]) && finite_bits(b->y[s + p]) && finite_bits(b->z[s + p]) &&
               finite_bits(b->radius[s + p]);
        keep[i] = ok ? 1 : 0;
      }
    });
    uint64_t k = 0, m = 0;
    for (uint64_t i = 0; i < b->cable_count; ++i)
      if (keep[i]) ++k, m += used(b, i);
    if (k == 0) return 1;
    // Checked on existing plus kept cables, so dropped ones use up no room. The point limit also
    // keeps the later casts of offsets to int32_t in range.
    if (Curves_curve_count(c) + k > kCableBatchMaxCables || c->positions.count + m > kCableBatchMaxPoints) return 0;
    if (c->positions.count > 0 && Curves_curve_count(c) > 0 && !Curves_has_point_ids(c))
      return emit_in_place(b, c, layer, keep, k, m);
    return emit_new_set(b, c, layer, keep, k, m);
  } catch (...) {
    return 0;
  }
}

void CableBuilder_batch_free(CableBatch* batch) {
  if (!batch) return;
  Heap_free(batch->used_points);
  Heap_free(batch->block);
  memset(batch, 0, sizeof(*batch));
}

}  // namespace brim
