// The support a point rests on, the bundle members' closest core points,
// the polyline helpers and the per-point sway weights of free spans.
#include <algorithm>
#include <cmath>

#include "cables/sway/cable_sway.h"
#include "runtime/hash/hash.h"

namespace brim {

namespace {

constexpr uint64_t kG = 0x9E3779B97F4A7C15ull;

// One SplitMix64 step: advance by the increment, then mix.
uint64_t mix_inc(uint64_t x) { return SplitMix64_mix(x + kG); }
float unit(uint64_t z) { return float(z >> 40) * (1.0f / 16777216.0f); }

float radius_at(const Curves* c, uint64_t i) { return i < c->radius.count ? c->radius.data[i] : 0.01f; }

void point(const Curves* c, uint64_t i, float p[3]) {
  p[0] = c->positions.x.data[i];
  p[1] = c->positions.y.data[i];
  p[2] = c->positions.z.data[i];
}

float dist2(const Curves* c, uint64_t i, const float q[3]) {
  const float dx = c->positions.x.data[i] - q[0], dy = c->positions.y.data[i] - q[1], dz = c->positions.z.data[i] - q[2];
  return dx * dx + dy * dy + dz * dz;
}

// Floors rather than truncates, so -0.05 with a cell of 0.1 falls in cell -1. The limits come
// before the cast because converting an out-of-range float to int is undefined; NaN ends at the
// lower limit. They also leave room to add a few cells without overflow.
int32_t cell_of(float v, float cell) {
  const float c = std::floor(v / cell);
  if (!(c >= -1e9f)) return -1000000000;
  if (c > 1e9f) return 1000000000;
  return int32_t(c);
}

bool lex_less(float a0, float a1, float a2, float b0, float b1, float b2) {
  if (a0 != b0) return a0 < b0;
  if (a1 != b1) return a1 < b1;
  return a2 < b2;
}

}  // namespace

// Full scan; ties keep the lowest index and an empty range returns first.
uint64_t CableSway_nearest_point_index(const Curves* c, uint64_t first, uint64_t end, const float q[3]) {
  uint64_t best = first;
  float bd = 3.4e38f;
  for (uint64_t i = first; i < end; ++i) {
    const float d = dist2(c, i, q);
    if (d < bd) bd = d, best = i;
  }
  return best;
}

// Walks downhill from s, moving to the best point within 16 on either side until none is closer.
// The distance falls strictly at each move, so the loop ends. It can settle in a local minimum,
// which is why callers seed it with a full scan and then follow neighbouring points. The start
// must lie inside the range.
uint64_t CableSway_nearest_point_local(const Curves* c, uint64_t first, uint64_t end, uint64_t s, const float q[3]) {
  if (end <= first) return first;
  for (;;) {
    // Compares before subtracting, as the unsigned index would wrap near the start.
    const uint64_t lo = s >= first + 16 ? s - 16 : first, hi = std::min(s + 16, end - 1);
    uint64_t best = s;
    float bd = dist2(c, s, q);
    for (uint64_t i = lo; i <= hi; ++i) {
      const float d = dist2(c, i, q);
      if (d < bd) bd = d, best = i;
    }
    if (best == s) return s;
    s = best;
  }
}

// Refines a nearest point to a place on the two segments that meet there. The result is a
// segment's first point and a t in 0 to 1; when neither segment is closer, it is the point itself
// with t 0, so index + 1 may only be used when t is above zero.
uint64_t CableSway_closest_on_polyline(const Curves* c, uint64_t first, uint64_t end, uint64_t index,
                                       const float q[3], float* t_out, float* d2_out) {
  uint64_t seg = index;
  float t = 0.0f, best = dist2(c, index, q);
  auto try_segment = [&](uint64_t a) {
    float pa[3], pb[3];
    point(c, a, pa);
    point(c, a + 1, pb);
    const float d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Segments of almost no length are skipped to avoid dividing by zero; the negated test rejects
    // NaN as well.
    if (!(dd > 1e-20f)) return;
    const float u = std::clamp(((q[0] - pa[0]) * d[0] + (q[1] - pa[1]) * d[1] + (q[2] - pa[2]) * d[2]) / dd, 0.0f, 1.0f);
    const float x = pa[0] + u * d[0] - q[0], y = pa[1] + u * d[1] - q[1], z = pa[2] + u * d[2] - q[2];
    const float e = x * x + y * y + z * z;
    if (e < best) best = e, seg = a, t = u;
  };
  if (index > first) try_segment(index - 1);
  if (index + 1 < end) try_segment(index);
  if (t_out) *t_out = t;
  if (d2_out) *d2_out = best;
  return seg;
}

// Blends the four motion values into the target and returns the rest flag of the nearer end for
// the caller to store. With t 0.3 between weights 0.2 and 0.6 the target gets 0.32 and the flag of
// the first end.
uint8_t CableSway_lerp_point(CableSwayContext* x, uint64_t i, float t, uint64_t target) {
  // At t 0 the next point is not read, since it may belong to another cable or lie past the end.
  const uint64_t j = t > 0.0f ? i + 1 : i;
  x->weight[target] = x->weight[i] + (x->weight[j] - x->weight[i]) * t;
  x->phase[target] = x->phase[i] + (x->phase[j] - x->phase[i]) * t;
  x->value[target] = x->value[i] + (x->value[j] - x->value[i]) * t;
  x->span[target] = x->span[i] + (x->span[j] - x->span[i]) * t;
  return t < 0.5f ? x->rest[i] : x->rest[j];
}

// Finds, for each member point, the place on its core that bundle_merge and bundle_lerp_body use.
// Only the first point needs a full scan; the others start from their predecessor's result.
void CableSway_core_points_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  const Curves* c = x->curves;
  const int32_t* off = c->offsets.data;
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t m = x->members[k];
    const int32_t core = x->core[m];
    if (core < 0) continue;
    const uint64_t cf = uint64_t(off[core]), ce = uint64_t(off[core + 1]);
    const uint64_t mf = uint64_t(off[m]), me = uint64_t(off[m + 1]);
    if (cf == ce || mf == me) continue;
    float q[3];
    point(c, mf, q);
    uint64_t idx = CableSway_nearest_point_index(c, cf, ce, q);
    for (uint64_t p = mf; p < me; ++p) {
      point(c, p, q);
      idx = CableSway_nearest_point_local(c, cf, ce, idx, q);
      float t = 0.0f;
      x->core_seg[p] = uint32_t(CableSway_closest_on_polyline(c, cf, ce, idx, q, &t, nullptr));
      x->core_t[p] = t;
    }
  }
}

// Returns the support with the least motion within contact range, not the closest one. When
// nothing qualifies, found stays 0 and the huge starting weight remains.
CableSwaySupport CableSway_grid_nearest(const CableSwayContext* x, uint32_t own, uint64_t pi) {
  CableSwaySupport best{0, 3.4e38f, 0.0f, 0.0f};
  const CableSwayGrid* g = x->grid;
  if (!g || !g->level_mask) return best;
  const Curves* c = x->curves;
  float q[3];
  point(c, pi, q);
  const float r = radius_at(c, pi), e = r * x->contact;
  const bool pinned = x->pin[pi] != 0;
  for (int32_t L = kCableSwayLevels - 1; L >= 0; --L) {
    if (!(g->level_mask & (1u << L))) continue;
    // Cells double in size per level: with c0 at 0.08, level 3 has cells of 0.64.
    const float cell = g->c0 * float(1u << L);
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = cell_of(q[a] - e, cell);
      // At most eight cells per axis are visited, which bounds the work for a thick point among
      // small cells.
      hi[a] = std::min(cell_of(q[a] + e, cell), lo[a] + 7);
    }
    for (int32_t cz = lo[2]; cz <= hi[2]; ++cz)
      for (int32_t cy = lo[1]; cy <= hi[1]; ++cy)
        for (int32_t cx = lo[0]; cx <= hi[0]; ++cx) {
          // A bucket may hold segments of unrelated cells, and a segment may turn up again in a
          // neighbouring one. The distance test below drops the former, and a repeat cannot change
          // a minimum.
          const uint32_t b = CableSway_cell_bucket(cx, cy, cz, uint32_t(L), g->table_mask);
          for (uint32_t k = g->buckets[b]; k < g->buckets[b + 1]; ++k) {
            const uint32_t seg = g->entries[k];
            const uint32_t sc = x->seg_cable[seg];
            if (sc == own) continue;
            // Pass 0 searches a grid of all layers, so it filters here; the grids of later passes
            // were already limited to this layer by propagate.
            if (!(x->cls[sc] == 2 || x->pass != 0 || x->view.layer[sc] < x->layer)) continue;
            const uint64_t s = x->seg_start[seg];
            float pa[3], pb[3];
            point(c, s, pa);
            point(c, s + 1, pb);
            const float d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
            const float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            float t = 0.0f;
            if (dd > 1e-20f)
              t = std::clamp(((q[0] - pa[0]) * d[0] + (q[1] - pa[1]) * d[1] + (q[2] - pa[2]) * d[2]) / dd, 0.0f, 1.0f);
            const float v[3] = {q[0] - (pa[0] + t * d[0]), q[1] - (pa[1] + t * d[1]), q[2] - (pa[2] + t * d[2])};
            const float dist = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // The support's radius is taken at the contact place, so tapered cables touch where
            // they are thick.
            const float rs = radius_at(c, s) + (radius_at(c, s + 1) - radius_at(c, s)) * t;
            if (!(dist <= (rs + r) * x->contact)) continue;
            // The vector runs from the support to the point, so a support may lie below, beside or
            // up to about 44 degrees above the horizontal, given a unit up vector. A pinned point
            // accepts one from any side.
            if (!pinned && !(x->up[0] * v[0] + x->up[1] * v[1] + x->up[2] * v[2] >= -0.7f * dist)) continue;
            float u = 0.0f, ph = 0.0f, o = 0.0f;
            if (x->cls[sc] != 2) {
              // Lower layers already have final weights in pass 0. Cables of the same layer do not
              // yet, so later passes read the support values their points rest on.
              const float* W = x->pass == 0 ? x->weight : x->rest_w;
              const float* P = x->pass == 0 ? x->phase : x->rest_p;
              const float* V = x->pass == 0 ? x->value : x->rest_v;
              u = W[s] + (W[s + 1] - W[s]) * t;
              // The weight is interpolated, while phase and value are taken whole from the nearer
              // end.
              const uint64_t nr = t < 0.5f ? s : s + 1;
              ph = P[nr];
              o = V[nr];
              // Still supports all compare as equal once phase and value are cleared too.
              if (!(u > 0.0f)) u = ph = o = 0.0f;
            }
            if (lex_less(u, ph, o, best.weight, best.phase, best.value)) best.weight = u, best.phase = ph, best.value = o;
            best.found = 1;
            // No support can have less motion than a still one, so the search stops here.
            if (u <= 0.0f) return best;
          }
        }
  }
  return best;
}

// Turns rests into motion for each cable of a layer: settle which rests count, give resting points
// their support's motion, then fill the free stretches between them. The steps need this order, as
// the stretches read the weights at their ends.
void CableSway_weight_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableSwayContext* x = static_cast<CableSwayContext*>(ctx);
  const CableSwayOptions& o = x->options;
  const float falloff = std::isfinite(o.falloff) ? std::clamp(o.falloff, 0.05f, 20.0f) : 1.0f;
  const float stiff = std::isfinite(o.stiffness) ? std::clamp(o.stiffness, 0.0f, 1.0f) : 0.0f;
  const float vary = std::isfinite(o.vary) ? std::clamp(o.vary, 0.0f, 1.0f) : 0.0f;
  const float min_rest = std::isfinite(o.min_rest) ? o.min_rest : 0.0f;
  const float full = std::isfinite(o.full_length) ? o.full_length : 0.0f;
  const float reach = std::isfinite(o.reach) ? o.reach : 0.0f;
  const Curves* c = x->curves;
  const int32_t* off = c->offsets.data;
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t ci = x->work[k];
    // Bundle members get their values from the core in bundle_lerp_body.
    if (x->core[ci] >= 0) continue;
    const uint64_t g = uint64_t(off[ci]), e = uint64_t(off[ci + 1]);
    if (g == e) continue;
    const uint64_t id = uint64_t(x->view.id[ci]);
    const float w = CableSway_random(id, uint32_t(o.seed), kCableSwayPhaseSalt);
    const float uval = x->random[ci];
    const uint64_t m1 = mix_inc(id);
    float R = 0.0f;
    for (uint64_t p = g; p < e; ++p) {
      // A pinned point that touches nothing is held as if on a still support.
      if (x->pin[p] && !x->rest[p]) x->rest[p] = 1, x->rest_w[p] = x->rest_p[p] = x->rest_v[p] = 0.0f;
      float here[3];
      point(c, p, here);
      x->arc[p] = p == g ? 0.0f : x->arc[p - 1] + std::sqrt(dist2(c, p - 1, here));
      R = std::max(R, radius_at(c, p));
    }
    const float F = x->max_radius;
    // Damps cables by relative thickness: at stiffness 0.5, a cable half as thick as the widest
    // one keeps 0.75 of its motion.
    const float G = F > 0.0f ? 1.0f - stiff * std::clamp(R / F, 0.0f, 1.0f) : 1.0f;
    if (min_rest > 0.0f) {
      for (uint64_t p = g; p < e;) {
        if (!x->rest[p]) {
          ++p;
          continue;
        }
        uint64_t q = p;
        bool pinned = false;
        while (q < e && x->rest[q]) pinned = pinned || x->pin[q], ++q;
        // Contacts shorter than min_rest along the cable are released unless a pin lies within
        // them. A single point has length 0, so any positive minimum releases it.
        if (!pinned && x->arc[q - 1] - x->arc[p] < min_rest)
          for (uint64_t z = p; z < q; ++z) x->rest[z] = 0;
        p = q;
      }
    }
    for (uint64_t p = g; p < e; ++p) {
      if (!x->rest[p]) continue;
      const float sw = x->rest_w[p];
      x->weight[p] = std::clamp(sw, 0.0f, 1.0f);
      // On a still support there is no motion to follow, so the cable's own phase and value are
      // used.
      x->phase[p] = sw > 0.0f ? x->rest_p[p] : w;
      x->value[p] = sw > 0.0f ? x->rest_v[p] : uval;
      x->span[p] = 0.0f;
    }
    for (uint64_t m = g; m < e;) {
      if (x->rest[m]) {
        ++m;
        continue;
      }
      uint64_t H = m;
      while (H < e && !x->rest[H]) ++H;
      const bool has_l = m > g, has_r = H < e;
      // A stretch without a rest on one side is measured from the cable's own end instead.
      const uint64_t lp = has_l ? m - 1 : g, rp = has_r ? H : e - 1;
      const float D = x->arc[rp] - x->arc[lp];
      // Draws depend on the cable id, the seed and the offset of the rest to the left, so each
      // stretch has its own and threads cannot alter them. A stretch without a left rest uses the
      // largest 32-bit number.
      const uint64_t j = has_l ? uint64_t(uint32_t(lp - g)) : uint64_t(0xFFFFFFFFu);
      const uint64_t kk = mix_inc(mix_inc(m1 ^ uint64_t(uint32_t(o.seed)) ^ 0x5357ull) + j * 0xd6e8feb86659fd93ull);
      const float a = unit(mix_inc(mix_inc(kk ^ 0x910a2dec89025cc1ull)));
      const float b = unit(mix_inc(mix_inc(kk ^ 0x975835de1c9756ceull)));
      // With vary 0.2 and a draw of 0.5, the amplitude is 0.9 before stiffness.
      const float A = (1.0f - b * vary) * G;
      const float WL = has_l ? x->weight[lp] : 0.0f, WR = has_r ? x->weight[rp] : 0.0f;
      const float PL = has_l && WL > 0.0f ? x->phase[lp] : a, PR = has_r && WR > 0.0f ? x->phase[rp] : a;
      const float VL = has_l && WL > 0.0f ? x->value[lp] : uval, VR = has_r && WR > 0.0f ? x->value[rp] : uval;
      float O = 1.0f;
      // Short spans move less. A loose end counts as half of a span held at both ends: with full
      // length 1, a stretch of 0.3 scales by 0.3 between two rests and by 0.6 with one.
      if (o.measure != 1 && full > 0.0f) O = std::clamp(((has_l && has_r) ? D : 2.0f * D) / full, 0.0f, 1.0f);
      for (uint64_t p = m; p < H; ++p) {
        const float l = x->arc[p] - x->arc[lp], r = x->arc[rp] - x->arc[p];
        float s, xx, base, ph, val;
        if (has_l && has_r) {
          s = D > 0.0f ? l / D : 0.5f;
          // Rises from 0 at either rest to 1 midway: a quarter of the way along gives 0.5.
          xx = D > 0.0f ? 2.0f * std::min(l, r) / D : 1.0f;
          base = WL + (WR - WL) * s, ph = PL + (PR - PL) * s, val = VL + (VR - VL) * s;
        } else if (has_l) {
          // With one rest the factor grows from 0 there to 1 at the loose end.
          s = xx = D > 0.0f ? l / D : 1.0f;
          base = WL, ph = PL, val = VL;
        } else if (has_r) {
          s = xx = D > 0.0f ? r / D : 1.0f;
          base = WR, ph = PR, val = VR;
        } else {
          s = D > 0.0f ? l / D : 0.0f;
          xx = 1.0f, base = 0.0f, ph = a, val = uval;
        }
        if (o.measure == 1) {
          // Measure 1 uses the true distance to the nearest rest, full at reach; with no rest at
          // all it is full throughout.
          const float dn = (has_l && has_r) ? std::min(l, r) : has_l ? l : has_r ? r : reach;
          xx = reach > 0.0f ? dn / reach : 1.0f;
        }
        const float f = std::pow(std::clamp(xx, 0.0f, 1.0f), falloff);
        // Adds the span's own motion to what the supports already have, scaled into the room left
        // below 1: base 0.2 and own motion 0.5 give 0.6. The weight thus never drops below the
        // base.
        x->weight[p] = std::clamp(f * O * A * (1.0f - base) + base, 0.0f, 1.0f);
        x->phase[p] = ph;
        x->value[p] = val;
        x->span[p] = std::clamp(s, 0.0f, 1.0f);
      }
      m = H;
    }
  }
}

}  // namespace brim
