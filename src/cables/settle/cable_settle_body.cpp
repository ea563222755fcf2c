// The per-cable settling: pins at a spacing, parabolic sag between pins,
// seeded sideways wobble, and rest on what lies below with a raise-only
// smoothing of the lifted heights.
#include <cmath>

#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/run/cable_run.h"
#include "cables/settle/cable_settle.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// Shapes one cable at a time, in place, from its points, its pins and a seed drawn from its id.
// Arc lengths and pins are worked out first, then free points drop between pins, shift sideways,
// and are lifted onto whatever supports them. The order matters: the heights stored before the sag
// tell the rest step where the cable came from, and the arc lengths stay those of the unsettled
// cable throughout. Random values are hashed from the seed and a counter, so the outcome does not
// depend on which worker takes a cable. Resting points are marked in the context for the stacking
// that follows.
constexpr uint64_t kG = kHashK2;
constexpr uint64_t kPinTag = 0x75207871E5A479A8ull;
constexpr uint64_t kSlackTag = 0x4C09772A4BFE773Bull;

uint64_t mix(uint64_t x) { return SplitMix64_mix(x); }
// Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1.
float unit(uint64_t x) { return static_cast<float>(x >> 40) * (1.0f / 16777216.0f); }
float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }  // NaN gives lo

uint64_t cable_seed(uint64_t id, uint64_t seed) { return mix(mix((mix(id + kG) ^ seed) + kG) - 0x7AE40F01732CB0AFull); }
// The tag t separates the streams: pin number 3 and span number 3 of one cable get unrelated
// values.
float draw(uint64_t e, uint64_t c, uint64_t t) { return unit(mix(mix((mix(c + kG) ^ e) + kG) + t)); }
float lattice(uint64_t e, int64_t i, uint64_t q) {
  return 2.0f * unit(mix(mix((mix(static_cast<uint64_t>(i) + kG) ^ q ^ e) + kG) + 0x7E9670C44BC06B1Aull)) - 1.0f;
}
// Smooth noise in -1..1: lattice values at the whole numbers around y, blended with the curve f *
// f * (3 - 2f). With a = -0.5, b = 0.5 and f = 0.25 the weight is 0.15625 and the result about
// -0.344.
float noise(uint64_t e, float y, uint64_t q) {
  // Far-off or non-finite arguments land on the lattice's outer cells.
  const double fl = std::floor(static_cast<double>(y));
  const double cl = fl > 4.0e18 ? 4.0e18 : (fl < -4.0e18 ? -4.0e18 : (fl == fl ? fl : 0.0));
  // The clamp to 4e18 keeps both this conversion and the i + 1 below inside int64.
  const int64_t i = static_cast<int64_t>(cl);
  float f = static_cast<float>(static_cast<double>(y) - cl);
  f = clampf(f, 0.0f, 1.0f);
  const float a = lattice(e, i, q), b = lattice(e, i + 1, q);
  return a + (b - a) * (3.0f - 2.0f * f) * f * f;
}

Vec3 unit_of(Vec3 a) {
  const float l = Vec3_length(a);
  return l > 0.0f ? Vec3_scale(a, 1.0f / l) : a;
}

void settle_one(const CableSettleContext* ctx, uint32_t curve) {
  Curves* c = ctx->curves;
  const SettleSectionSettings* st = ctx->settings;
  const uint64_t first = static_cast<uint64_t>(c->offsets.data[curve]);
  const uint64_t end = static_cast<uint64_t>(c->offsets.data[curve + 1]);
  // A cable of two points or fewer has no inner point to move.
  if (end <= first + 2) return;
  const uint32_t n = static_cast<uint32_t>(end - first);
  // Arc lengths, targets, the smoothing's scratch row and the pin bytes.
  uint8_t* block = static_cast<uint8_t*>(Heap_alloc(static_cast<size_t>(n) * 13));
  if (!block) return;
  float* s = reinterpret_cast<float*>(block);
  float* h = s + n;
  float* scratch = h + n;
  uint8_t* pinned = block + static_cast<size_t>(n) * 12;
  float* X = c->positions.x.data + first;
  float* Y = c->positions.y.data + first;
  float* Z = c->positions.z.data + first;
  const uint64_t radius_count = c->radius.count;
  // The radius array may be shorter than the points; a point past its end takes the cable's first
  // radius, or 0.01 when that is absent too.
  const float r0 = first < radius_count ? c->radius.data[first] : 0.01f;
  auto radius = [&](uint32_t k) { return first + k < radius_count ? c->radius.data[first + k] : r0; };
  const Vec3 u{ctx->up[0], ctx->up[1], ctx->up[2]};
  const uint64_t E = cable_seed(static_cast<uint64_t>(ctx->ids[curve]), st->seed);

  s[0] = 0.0f;
  for (uint32_t k = 0; k < n; ++k) {
    if (k) {
      const float dx = X[k] - X[k - 1], dy = Y[k] - Y[k - 1], dz = Z[k] - Z[k - 1];
      s[k] = s[k - 1] + std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    pinned[k] = ctx->pins[first + k] >= 0.5f ? 1 : 0;
  }
  const float length = s[n - 1];

  // Pins are added to those already set and written back to the attribute. The next target is
  // measured from the point just pinned, so pins fall on existing points: with points 0.3 apart,
  // spacing 1 and no jitter they land at 0, 1.2 and 2.4. A pin_random of 0.3 varies each gap's
  // target by up to 15 percent either way.
  if (st->pin_spacing > 1e-4f && length > st->pin_spacing) {
    pinned[0] = pinned[n - 1] = 1;
    ctx->pins[first] = ctx->pins[first + n - 1] = 1.0f;
    const float jitter = clampf(st->pin_random, 0.0f, 1.0f);
    float T = 0.0f;
    uint64_t count = 1;
    for (uint32_t k = 0; k < n; ++k) {
      if (!(s[k] >= T)) continue;
      pinned[k] = 1;
      ctx->pins[first + k] = 1.0f;
      T = s[k] + st->pin_spacing * (1.0f + (draw(E, count, kPinTag) - 0.5f) * jitter);
      ++count;
    }
  }

  for (uint32_t k = 0; k < n; ++k) h[k] = X[k] * u.x + Y[k] * u.y + Z[k] * u.z;

  if (st->slack > 0.0f) {
    const float spread = 1.6f * clampf(st->slack_random, 0.0f, 1.0f);
    uint64_t span = 0;
    int64_t a = -1;
    for (uint32_t b = 0; b < n; ++b) {
      if (!pinned[b]) continue;
      if (a >= 0 && b > static_cast<uint32_t>(a) + 1) {
        const uint32_t ia = static_cast<uint32_t>(a);
        const float dx = X[b] - X[ia], dy = Y[b] - Y[ia], dz = Z[b] - Z[ia];
        const float chord = std::sqrt(dx * dx + dy * dy + dz * dz);
        const float w = s[b] - s[ia];
        // D is the extra length of the span as a share of its chord. A shallow parabola of sag F
        // is longer than its chord by 8/3 * (F / chord)^2, which gives the root below: D = 0.05
        // over a chord of 2 sags about 0.27 in the middle.
        const float D = st->slack * (1.0f + (draw(E, span, kSlackTag) - 0.5f) * spread);
        const float F = D > 0.0f ? std::sqrt(0.375f * D) * chord : 0.0f;
        // Only spans with a free point between their pins use up a draw. Points before the first
        // pin or after the last one do not sag.
        ++span;
        if (w > 1e-9f)
          for (uint32_t k = ia + 1; k < b; ++k) {
            const float x = (s[k] - s[ia]) / w;
            const float drop = 4.0f * F * x * (1.0f - x);
            X[k] -= drop * u.x;
            Y[k] -= drop * u.y;
            Z[k] -= drop * u.z;
          }
      }
      a = b;
    }
  }

  if (st->wobble > 0.0f && st->wobble_scale > 1e-4f) {
    for (uint32_t k = 1; k + 1 < n; ++k) {
      if (pinned[k]) continue;
      Vec3 t{X[k + 1] - X[k - 1], Y[k + 1] - Y[k - 1], Z[k + 1] - Z[k - 1]};
      t = Vec3_dot(t, t) > 0.0f ? unit_of(t) : u;
      Vec3 side = Vec3_cross(t, u);
      // A cable running along the up axis has no sideways direction from the cross product, so a
      // world axis that is not close to the tangent takes its place.
      if (Vec3_dot(side, side) <= 1e-20f) side = std::fabs(t.x) < 0.7f ? Vec3_cross(t, Vec3{1, 0, 0}) : Vec3_cross(t, Vec3{0, 1, 0});
      side = unit_of(side);
      const float x = s[k] / st->wobble_scale;
      // The weights add up to 1, so the shift stays within wobble times the first radius.
      float o = r0 * st->wobble * (0.3f * noise(E, 2.17f * x + 3.1f, 0x5BD1E980ull) + 0.7f * noise(E, x, 0x15ull));
      if (pinned[k - 1] || pinned[k + 1]) o *= 0.35f;
      X[k] += o * side.x;
      Y[k] += o * side.y;
      Z[k] += o * side.z;
    }
  }

  const CableScene* scene = ctx->scene;
  const bool supports = scene && (scene->ground_on || (scene->mesh && scene->mesh->bvh));
  if (st->rest && supports) {
    bool lifted = false;
    for (uint32_t k = 0; k < n; ++k) {
      const float v = X[k] * u.x + Y[k] * u.y + Z[k] * u.z;
      const float before = h[k];
      h[k] = v;
      ctx->rest[first + k] = 0;
      if (pinned[k]) continue;
      const float rk = radius(k);
      const float p[3] = {X[k], Y[k], Z[k]};
      float S = 0.0f;
      // The query height starts from the higher of the old and the sagged position, so it stays
      // above a surface the sag has carried the point through.
      if (!CableBuilder_support_height(scene, p, 4.0f * rk + (before > v ? before : v) + 0.05f, &S)) continue;
      if (v < S + rk) {
        h[k] = S + rk;
        lifted = true;
      }
      // Counts as resting up to half a radius above contact: with S = 1 and a radius of 0.01,
      // contact is at 1.01 and the limit at 1.015.
      if (h[k] <= S + 1.5f * rk) ctx->rest[first + k] = 1;
    }
    if (lifted) {
      const float ks = clampf(st->stiffness, 0.5f, 400.0f) * r0;
      // Expresses the stiff length in point steps: stiffness 8 with radius 0.01 is 0.08, and 101
      // points over a length of 2 give m = 4, hence 9 passes.
      const float m = length > 0.0f ? static_cast<float>(n - 1) * ks / length : 1.0f;
      // A short, stiff cable asks for a huge count: clamped before the
      // conversion (NaN takes one pass).
      const float passes = clampf(0.5f * m * m + 1.0f, 1.0f, 16.0f);
      CableBuilder_profile_raise_smooth(h, n, static_cast<uint32_t>(passes), scratch);
      for (uint32_t k = 0; k < n; ++k) {
        if (pinned[k]) continue;
        const float w = h[k] - (X[k] * u.x + Y[k] * u.y + Z[k] * u.z);
        // Smoothing may only lift a free point further; one already at or above its smoothed
        // height is left alone.
        if (!(w > 0.0f)) continue;
        X[k] += w * u.x;
        Y[k] += w * u.y;
        Z[k] += w * u.z;
      }
    }
  }
  Heap_free(block);
}

}  // namespace

void CableSettle_cable_body(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableSettleContext* ctx = static_cast<const CableSettleContext*>(context);
  for (uint64_t i = lo; i < hi; ++i) settle_one(ctx, ctx->selected[i]);
}

}  // namespace brim
