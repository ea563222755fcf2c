// The cumulative lengths of a curve set, built in one pass over its points.
#include <cstring>

#include "curves/arc_length/arc_length.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

float Distance(const VectorArray* p, uint64_t a, uint64_t b) {
  return Vec3_distance(VectorArray_get(p, a), VectorArray_get(p, b));
}

void ReleaseBuffers(ArcLengthCache* cache) {
  Heap_free(cache->curves);
  Heap_free(cache->lengths);
  Heap_free(cache->curve_starts);
  std::memset(cache, 0, sizeof(*cache));
}

}  // namespace

int ArcLengthCache_build(ArcLengthCache* cache, const Curves* c) {
  if (!cache) return 0;
  std::memset(cache, 0, sizeof(*cache));
  const uint64_t k = Curves_curve_count(c);
  if (k == 0 || !c->offsets.data || !c->positions.x.data) return 1;
  const uint64_t points = Curves_point_count(c);
  cache->curves = static_cast<ArcLengthCurve*>(Heap_alloc_array(k, sizeof(ArcLengthCurve)));
  cache->curve_starts = static_cast<float*>(Heap_alloc_array(k + 1, sizeof(float)));
  if (!cache->curves || !cache->curve_starts) {
    ReleaseBuffers(cache);
    return 0;
  }

  // The point count of curve i, 0 when its offsets run backwards; a curve
  // reaching past the points is cut at the last one.
  auto range = [&](uint64_t i, uint64_t* f, uint64_t* e) {
    *f = static_cast<uint32_t>(c->offsets.data[i]);
    uint64_t end = static_cast<uint32_t>(c->offsets.data[i + 1]);
    if (end > points) end = points;
    *e = end > *f ? end - *f : 0;
  };
  uint64_t n = 0;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f, e;
    range(i, &f, &e);
    if (e >= 2) n += Curves_is_closed(c, i) ? e + 1 : e;
  }
  if (n) {
    cache->lengths = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
    if (!cache->lengths) {
      ReleaseBuffers(cache);
      return 0;
    }
  }
  cache->curve_count = k;
  cache->length_count = n;
  cache->curve_starts[0] = 0.0f;
  const VectorArray* p = &c->positions;
  uint64_t r = 0;
  float total = 0.0f;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f, e;
    range(i, &f, &e);
    ArcLengthCurve& entry = cache->curves[i];
    entry = ArcLengthCurve{f, e, static_cast<uint32_t>(Curves_is_closed(c, i)), r, 0, 0.0f};
    if (e <= 1) {
      cache->curve_starts[i + 1] = total;
      continue;
    }
    float* v = cache->lengths + r;
    v[0] = 0.0f;
    const uint64_t m = entry.closed ? e + 1 : e;
    for (uint64_t j = 1; j < m; ++j) v[j] = v[j - 1] + Distance(p, f + (j % e), f + j - 1);
    entry.lengths_count = m;
    entry.length = v[m - 1];
    total += entry.length;
    cache->curve_starts[i + 1] = total;
    r += m;
  }
  cache->total_length = total;
  return 1;
}

ArcLengthCache* Curves_arc_length_cache(Curves* c) {
  if (!c) return nullptr;
  if (c->arc_length_cache) return c->arc_length_cache;
  auto* cache = static_cast<ArcLengthCache*>(Heap_calloc(1, sizeof(ArcLengthCache)));
  if (!cache) return nullptr;
  // A cache that could not be built is not kept: it would read as a set of
  // no length for as long as the set lives.
  if (!ArcLengthCache_build(cache, c)) {
    Heap_free(cache);
    return nullptr;
  }
  c->arc_length_cache = cache;
  return cache;
}

}  // namespace brim
