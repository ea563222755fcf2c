// Darts: random numbers hashed from (seed, key), a mesh-wide throw through
// the alias tables, a per-triangle throw by expected count, and dart ranks
// that let retained samples win.
#include "runtime/hash/hash.h"
#include "spatial/sampler/sampler_internal.h"

namespace brim {

namespace {

constexpr uint64_t kDartGrain = 16384;
// Odd, so multiplying by it modulo 2^32 maps distinct ids to distinct products.
constexpr uint32_t kKeyMultiplier = 2135587861u;

// Upper half of the 128-bit product: 2^63 times 4 is 2^65, which gives 2.
inline uint64_t High64(uint64_t a, uint64_t b) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// The triangle number is stored as raw bits, since a float holds whole numbers exactly only up to
// 2^24. The third barycentric is left out, being 1 - b0 - b1. The arrays must already have room
// for slot `i`; distinct slots can then be written from several threads.
void WriteDart(PoissonSamplerContext* ctx, uint64_t i, const PoissonDart& d) {
  ctx->dart_positions.x.data[i] = d.x;
  ctx->dart_positions.y.data[i] = d.y;
  ctx->dart_positions.z.data[i] = d.z;
  ctx->dart_records.x.data[i] = Poisson_bits_float(d.triangle);
  ctx->dart_records.y.data[i] = d.b0;
  ctx->dart_records.z.data[i] = d.b1;
  ctx->dart_scales.data[i] = d.scale;
}

// Vertex weights usable by the throwers: null (none), or vertex count
// entries with data. Returns 0 when given but malformed.
int WeightsOf(const PoissonSamplerContext* ctx, const FloatArray* vertex_weights, const float** out) {
  *out = nullptr;
  if (!vertex_weights) return 1;
  if (!vertex_weights->data || vertex_weights->count != ctx->vertex_count) return 0;
  *out = vertex_weights->data;
  return 1;
}

}  // namespace

// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1). Top bits of
// 0xC00000 give 0.75.
float Poisson_fold24(uint64_t a, uint64_t b) { return static_cast<float>(Hash_fold(a, b) >> 40) * 0x1p-24f; }

// Four values in [0, 1) that depend on seed and key alone, so a dart comes out the same on
// whichever thread draws it. The shift by 41 leaves 23 bits, and the largest value is 1 - 2^-23.
void PoissonDart_uniforms(uint32_t seed, uint32_t key, float u[4]) {
  const uint64_t s = static_cast<uint64_t>(seed) ^ (static_cast<uint64_t>(key) * kHashK2);
  for (uint64_t j = 1; j <= 4; ++j) u[j - 1] = static_cast<float>(SplitMix64_at(s, j) >> 41) * 0x1p-23f;
}

// Two further uniforms that the weighted draw needs for its sort. The differing constants separate
// the two values, and the AVX2 path calls this same function.
void PoissonDart_extra(uint32_t seed, uint32_t key, float e[2]) {
  const uint64_t q = static_cast<uint64_t>(key) * kHashK2 + kHashK1;
  const uint64_t b = (static_cast<uint64_t>(seed) << 32) | key;
  e[0] = Poisson_fold24(q, b ^ 0x61c8864680b583ebull);
  e[1] = Poisson_fold24(q, b ^ 0xd1b54a32d192ed03ull);
}

// The key depends on the triangle and the dart's number within it, not on how many darts the
// triangle gets. If its count grows from 3 to 5, the first three keys stay as they were.
uint32_t PoissonDart_triangle_key(uint32_t triangle, uint32_t e) {
  const uint64_t v = (static_cast<uint64_t>(triangle) << 32) ^ e;
  return (e * kKeyMultiplier) ^ static_cast<uint32_t>(High64(kHashK2, v));
}

// Triangle 0xFFFFFFFF asks for a pick from the tables with u[0] and u[1]; any other value is used
// directly. The point itself comes from u[2] and u[3], plus the two extra uniforms when weights
// are given.
PoissonDart PoissonDart_draw(const PoissonSamplerContext* ctx, uint32_t seed, uint32_t key, uint32_t triangle,
                             const float* weights, float normalisation) {
  float u[4];
  PoissonDart_uniforms(seed, key, u);
  PoissonDart d{};
  d.triangle = triangle != 0xFFFFFFFFu ? triangle : PoissonSamplerContext_pick_triangle(ctx, u[0], u[1], weights ? 1 : 0);
  // Leaves before the index array is read. Such a dart keeps a zero position and a scale of 1.
  if (d.triangle >= ctx->triangle_count) {
    d.scale = 1.0f;
    return d;
  }
  const uint32_t* c = ctx->triangle_indices + 3 * static_cast<uint64_t>(d.triangle);
  float b0, b1, b2;
  if (!weights) {
    // The square root spreads points evenly over the area; without it they would crowd towards
    // corner 0. For u[2] = 0.25 and u[3] = 0.5, r is 0.5 and the barycentrics are 0.5, 0.25 and
    // 0.25.
    const float r = std::sqrt(u[2]);
    b0 = 1.0f - r;
    b1 = (1.0f - u[3]) * r;
    b2 = u[3] * r;
    d.scale = 1.0f;
  } else {
    const float w0 = Poisson_sanitize_weight(weights[c[0]]);
    const float w1 = Poisson_sanitize_weight(weights[c[1]]);
    const float w2 = Poisson_sanitize_weight(weights[c[2]]);
    // Picks a corner in proportion to its weight. Weights 1, 2, 1 with u[2] = 0.5 give h = 2,
    // which 1 does not exceed but 3 does, so corner 1 is taken. If all weights are zero, no strict
    // comparison holds and corner 2 is used.
    const float h = (w0 + w1 + w2) * u[2];
    const int corner = w0 > h ? 0 : (w0 + w1 > h ? 1 : 2);
    float e[2];
    PoissonDart_extra(seed, key, e);
    // Three uniforms sorted by a min/max network (the vector path's order).
    float lo = u[3], mid = e[0], hi = e[1];
    float t = lo < mid ? lo : mid;
    mid = lo < mid ? mid : lo;
    lo = t;
    t = mid < hi ? mid : hi;
    hi = mid < hi ? hi : mid;
    mid = t;
    t = lo < mid ? lo : mid;
    mid = lo < mid ? mid : lo;
    lo = t;
    // The sorted values cut [0, 1] into four gaps that sum to 1, and the chosen corner receives
    // two of them. This makes the point density follow the interpolated weight. Values 0.2, 0.5,
    // 0.9 give gaps 0.2, 0.3, 0.4, 0.1, and for corner 1 the barycentrics 0.2, 0.7, 0.1.
    const float g1 = lo, g2 = mid - lo, g3 = hi - mid, g4 = 1.0f - hi;
    b0 = corner == 0 ? g1 + g2 : g1;
    b1 = corner == 0 ? g3 : (corner == 1 ? g2 + g3 : g2);
    b2 = corner == 2 ? g3 + g4 : g4;
    float density = (b0 * w0 + b1 * w1 + b2 * w2) * normalisation;
    // The clamp to [2^-12, 4096] bounds the scale to [1/64, 64]. A NaN fails the first comparison
    // and ends at the lower limit. A density of 4 gives a scale of 0.5.
    density = density > 0x1p-12f ? (density < 4096.0f ? density : 4096.0f) : 0x1p-12f;
    d.scale = 1.0f / std::sqrt(density);
  }
  d.b0 = b0;
  d.b1 = b1;
  d.x = b0 * ctx->px[c[0]] + b1 * ctx->px[c[1]] + b2 * ctx->px[c[2]];
  d.y = b0 * ctx->py[c[0]] + b1 * ctx->py[c[1]] + b2 * ctx->py[c[2]];
  d.z = b0 * ctx->pz[c[0]] + b1 * ctx->pz[c[1]] + b2 * ctx->pz[c[2]];
  return d;
}

// Darts before `start` are kept, so the caller must pass a `first` up to which seed and weights
// are unchanged. With 1000 darts, first = 1000 and count = 1500, only 500 are drawn; count = 400
// just shortens the list.
int PoissonSampler_throw_darts(PoissonSamplerContext* ctx, uint32_t count, uint32_t seed,
                               const FloatArray* vertex_weights, float normalisation, uint64_t first) {
  if (!ctx) return 0;
  const float* w;
  if (!WeightsOf(ctx, vertex_weights, &w)) return 0;
  // Dart i depends on i alone; starting beyond the current list would leave
  // a hole, so `first` is clamped to the list length.
  uint64_t start = first < ctx->dart_count ? first : ctx->dart_count;
  start = start < count ? start : count;
  if (!VectorArray_resize_fill(&ctx->dart_positions, count, Vec3{0, 0, 0}) ||
      !VectorArray_resize_fill(&ctx->dart_records, count, Vec3{0, 0, 0}) ||
      !FloatArray_resize_fill(&ctx->dart_scales, count, 1.0f) ||
      !Heap_reserve_doubling(&ctx->dart_ids, &ctx->dart_ids_capacity, count > 0 ? count : 1)) {
    return 0;
  }
  // The vector path gathers with signed 32-bit indices. Below 2^29 triangles the largest index
  // position stays under 1610612736, which fits.
  const bool vector_path = w && ctx->triangle_count < (1u << 29) && ctx->vertex_count < (1ull << 31);
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    lo += start;
    hi += start;
    uint64_t i = lo;
    if (vector_path) {
      PoissonDart eight[8];
      for (; i + 8 <= hi; i += 8) {
        PoissonDart_draw_weighted8(ctx, seed, static_cast<uint32_t>(i), w, normalisation, eight);
        for (int k = 0; k < 8; ++k) WriteDart(ctx, i + k, eight[k]);
      }
    }
    // Takes the rest of a chunk, or all of it without the vector path: 20 darts are two groups of
    // eight and four single ones. Both paths must agree, or the result would depend on where
    // chunks are cut.
    for (; i < hi; ++i) {
      WriteDart(ctx, i, PoissonDart_draw(ctx, seed, static_cast<uint32_t>(i), 0xFFFFFFFFu, w, normalisation));
    }
    for (uint64_t k = lo; k < hi; ++k) ctx->dart_ids[k] = static_cast<uint32_t>(k);
  };
  Parallel_for(0, count - start, kDartGrain, body);
  ctx->dart_count = count;
  return 1;
}

// Counts the darts per triangle, turns the counts into offsets, then draws in parallel into
// disjoint ranges. The negated comparison also turns away a NaN density. `request` is tested for
// zero and otherwise has no effect on the count.
int PoissonSampler_throw_darts_per_triangle(PoissonSamplerContext* ctx, uint32_t seed, float density,
                                            uint64_t request, const FloatArray* vertex_weights,
                                            float normalisation) {
  if (!ctx || !(density > 0.0f) || request == 0) return 0;
  const float* w;
  if (!WeightsOf(ctx, vertex_weights, &w)) return 0;
  // With an active clip and a non-empty list, only marked triangles receive darts. Keys use the
  // real triangle number, so a triangle gets the same darts with or without the list, as long as
  // the cap below is not reached.
  const bool marked = ctx->clip_active && ctx->marked_triangles.count > 0 && ctx->marked_triangles.data;
  const uint64_t n = marked ? ctx->marked_triangles.count : ctx->triangle_count;
  if (n == 0 || ctx->triangle_areas.count < ctx->triangle_count) return 0;
  auto triangle_of = [&](uint64_t i) -> uint32_t {
    return marked ? static_cast<uint32_t>(ctx->marked_triangles.data[i]) : static_cast<uint32_t>(i);
  };
  HeapScope scope;
  // One extra entry holds the total, so the last triangle's count is also a difference of
  // neighbours.
  uint64_t* offsets = scope.alloc_array<uint64_t>(n + 1);
  if (!offsets) return 0;

  const uint64_t seed_high = static_cast<uint64_t>(seed) << 32;
  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t t = triangle_of(i);
    uint64_t c = 0;
    if (t < ctx->triangle_count) {
      const float e = ctx->triangle_areas.data[t] * density;
      // The range test gives infinite and NaN expectations a count of zero and keeps the dart
      // number within 32 bits.
      if (e > 0.0f && e < 4294967296.0f) {
        const float whole = std::floor(e);
        c = static_cast<uint64_t>(whole);
        const uint64_t a = static_cast<uint64_t>(t) * kHashK2 + kHashK1;
        // The fraction becomes the chance of one more dart: an expectation of 2.3 gives 2 darts,
        // or 3 in about 30 percent of cases. The average then matches the expectation even for
        // triangles far below one dart.
        if (e - whole > Poisson_fold24(a, (seed_high | t) ^ kHashK2)) ++c;
      }
    }
    offsets[i] = c;
    total += c;
  }
  if (total > kPoissonMaxDarts) {
    // Scales the counts down to the cap with the same random rounding, under a different hash
    // constant so that the first draw is not reused. At factor 0.5, a count of 5 becomes 2 or 3.
    const double factor = static_cast<double>(kPoissonMaxDarts) / static_cast<double>(total);
    total = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t t = triangle_of(i);
      const double x = static_cast<double>(offsets[i]) * factor;
      const double whole = std::floor(x);
      uint64_t c = static_cast<uint64_t>(whole);
      const uint64_t a = static_cast<uint64_t>(t) * kHashK2 + kHashK1;
      if (x - whole > Poisson_fold24(a, (seed_high | t) ^ kHashK1)) ++c;
      offsets[i] = c;
      total += c;
    }
    // Random rounding can still land slightly above the cap. Single darts are then taken from
    // non-empty triangles, last to first, until the total fits.
    while (total > kPoissonMaxDarts) {
      for (uint64_t i = n; i-- > 0 && total > kPoissonMaxDarts;) {
        if (offsets[i] > 0) {
          --offsets[i];
          --total;
        }
      }
    }
  }
  if (total == 0) return 0;
  // Counts 2, 0, 3 become starts 0, 2, 2, with the total 5 in the extra entry.
  offsets[n] = Parallel_exclusive_scan(offsets, n, 0);
  if (!VectorArray_resize(&ctx->dart_positions, total) || !VectorArray_resize(&ctx->dart_records, total) ||
      !PodArray_resize(AsPod(&ctx->dart_scales), total) ||
      !Heap_reserve_doubling(&ctx->dart_ids, &ctx->dart_ids_capacity, total)) {
    return 0;
  }
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t t = triangle_of(i);
      const uint64_t base = offsets[i];
      const uint64_t c = offsets[i + 1] - base;
      for (uint64_t e = 0; e < c; ++e) {
        const uint32_t key = PoissonDart_triangle_key(t, static_cast<uint32_t>(e));
        WriteDart(ctx, base + e, PoissonDart_draw(ctx, seed, key, t, w, normalisation));
        // The id is the key, not the list position as in the other throw, so a dart keeps its id
        // when the counts of other triangles change.
        ctx->dart_ids[base + e] = key;
      }
    }
  };
  Parallel_for(0, n, kDartGrain, body);
  ctx->dart_count = total;
  return 1;
}

// `slots` must be a power of two for the mask to work, and not zero; the lookup tests for zero
// before it calls this.
uint64_t PoissonRetain_slot(uint32_t id, uint64_t slots) {
  const uint32_t h = static_cast<uint32_t>(High64(kHashK2, static_cast<uint64_t>(id) + 0x713bc29100000000ull));
  return static_cast<uint64_t>(h ^ (id * kKeyMultiplier)) & (slots - 1);
}

// Linear probing that wraps at the end, from slot 7 of 8 back to 0. The empty marker has all 64
// bits set, which no 32-bit id can equal. The probe limit ends the search in a full table.
int PoissonSamplerContext_retain_contains(const PoissonSamplerContext* ctx, uint32_t id) {
  if (!ctx || ctx->retain_count == 0 || !ctx->retain_slots || ctx->retain_slot_count == 0) return 0;
  const uint64_t slots = ctx->retain_slot_count;
  uint64_t s = PoissonRetain_slot(id, slots);
  for (uint64_t probe = 0; probe < slots; ++probe) {
    const uint64_t v = ctx->retain_slots[s];
    if (v == ~0ull) return 0;
    if (v == id) return 1;
    s = (s + 1) & (slots - 1);
  }
  return 0;
}

uint32_t PoissonSamplerContext_dart_priority(const PoissonSamplerContext* ctx, uint32_t id, uint32_t seed) {
  const uint64_t v = (static_cast<uint64_t>(seed) << 32) | id;
  // The rank depends on id and seed alone until the retain set changes bit 31. A kept dart hashing
  // to 0x10000000 ranks as 0x90000000, while another hashing to 0x90000000 drops to 0x10000000.
  uint32_t p = (id * kKeyMultiplier) ^ static_cast<uint32_t>(High64(kHashK2, v));
  // Bit 31 marks a previously kept dart. While the retain set holds entries,
  // every other dart loses that bit, or about half of them would tie with or
  // outrank the kept ones.
  if (ctx && ctx->retain_count != 0) {
    if (PoissonSamplerContext_retain_contains(ctx, id))
      p |= 0x80000000u;
    else
      p &= 0x7fffffffu;
  }
  return p;
}

}  // namespace brim
