// Flat buffers and engine arrays into curve sets, and curve sets back out.
#include "curves/exchange/curves_exchange.h"

#include <cstring>

namespace brim {

int Curves_from_zw(Curves* out, const ZwCurves* d) {
  if (!out) return 0;
  Curves_init(out);
  if (!d) return 0;
  const uint64_t k = d->curve_count;
  if (k == 0) return 1;
  if (!d->x || !d->y || !d->z || !d->points_per_curve) return 0;
  // All counts are checked before anything is allocated, so the returns up to the resize leave out
  // as it was initialised.
  int64_t sum = 0;
  for (uint64_t j = 0; j < k; ++j) {
    const int32_t n = d->points_per_curve[j];
    if (n < 0) return 0;
    sum += n;
    // Running sums go into int32 offsets: stop before they could wrap.
    if (static_cast<uint64_t>(sum) > kCurvesMaxPoints) return 0;
  }
  // A point_count of 0 means the caller did not state one, and the sum is used instead.
  if (d->point_count != 0 && d->point_count != static_cast<uint64_t>(sum)) return 0;
  const uint64_t n = static_cast<uint64_t>(sum);
  // A resize may fail after others succeeded; this frees what was made and leaves out empty and
  // usable.
  auto fail = [&] {
    Curves_free(out);
    Curves_init(out);
    return 0;
  };
  if (!VectorArray_resize(&out->positions, n) || !PodArray_resize(AsPod(&out->offsets), k + 1) ||
      !PodArray_resize(AsPod(&out->closed), k))
    return fail();
  if (n) {
    std::memcpy(out->positions.x.data, d->x, n * sizeof(float));
    std::memcpy(out->positions.y.data, d->y, n * sizeof(float));
    std::memcpy(out->positions.z.data, d->z, n * sizeof(float));
  }
  int32_t running = 0;
  out->offsets.data[0] = 0;
  // Counts become running ends: {3, 2} gives offsets {0, 3, 5}. Any non-zero flag is stored as 1,
  // and without a flag buffer every curve is open.
  for (uint64_t j = 0; j < k; ++j) {
    running += d->points_per_curve[j];
    out->offsets.data[j + 1] = running;
    out->closed.data[j] = d->closed && d->closed[j] != 0 ? 1 : 0;
  }
  return 1;
}

int Curves_to_zw(const Curves* c, ZwCurves* d) {
  if (!c || !d) return 0;
  const uint64_t k = Curves_curve_count(c);
  const uint64_t n = Curves_point_count(c);
  d->curve_count = k;
  d->point_count = n;
  d->closed_valid = c->closed.count == k ? 1u : 0u;
  // The counts are already written here, so a caller asks with x null, allocates point_count
  // floats per axis and curve_count ints, then calls again.
  if (!d->x) return 1;
  if (!d->y || !d->z || !d->points_per_curve) return 0;
  if (n) {
    std::memcpy(d->x, c->positions.x.data, n * sizeof(float));
    std::memcpy(d->y, c->positions.y.data, n * sizeof(float));
    std::memcpy(d->z, c->positions.z.data, n * sizeof(float));
  }
  for (uint64_t j = 0; j < k; ++j) d->points_per_curve[j] = c->offsets.data[j + 1] - c->offsets.data[j];
  if (d->closed)
    for (uint64_t j = 0; j < k; ++j) d->closed[j] = j < c->closed.count ? c->closed.data[j] : 0;
  return 1;
}

// Clearing comes before the inputs are read, so they must not be arrays of out itself. Unusable
// offsets return 1 with out empty; 0 is kept for failed allocations.
int Curves_create_from_arrays(const VectorArray* positions, const IntArray* offsets, const IntArray* closed,
                              Curves* out) {
  if (!out) return 0;
  Curves_clear(out);
  if (!positions || !offsets || !offsets->data || offsets->count == 0) return 1;
  const uint64_t n = VectorArray_length(positions);
  const uint64_t m = offsets->count;
  if (offsets->data[0] != 0 || static_cast<uint32_t>(offsets->data[m - 1]) != n) return 1;
  // Comparing as unsigned also catches negatives. In {0, -1, 5} the -1 reads as 4294967295 and
  // passes its own test, but the 5 after it is smaller and ends the check.
  for (uint64_t j = 1; j < m; ++j)
    if (static_cast<uint32_t>(offsets->data[j]) < static_cast<uint32_t>(offsets->data[j - 1])) return 1;
  if (!VectorArray_copy(positions, &out->positions) || !PodArray_copy(AsPod(offsets), AsPod(&out->offsets))) {
    Curves_clear(out);
    return 0;
  }
  const uint64_t k = m - 1;
  // Flags that do not match the curve count are ignored as a whole, and all curves become open.
  int ok = closed && closed->count == k ? PodArray_copy(AsPod(closed), AsPod(&out->closed))
                                        : IntArray_fill(&out->closed, k, 0);
  ok = ok && Curves_ensure_point_arrays(out) && Curves_sync_attributes(out);
  if (!ok) Curves_clear(out);
  return ok;
}

int Curves_from_points(const VectorArray* points, Curves* out) {
  if (!out) return 0;
  Curves_clear(out);
  if (!points || VectorArray_length(points) == 0) return 1;
  return Curves_add_curve(out, points, 0);
}

}  // namespace brim
