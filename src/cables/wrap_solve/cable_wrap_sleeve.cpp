// The sleeve path of the solve: stored profiles every third ring (site rings
// also gather fixed points and push other cables out), then every ring
// blended between its stored profiles, tapered at the ends, sagged on its
// down side and wrinkled.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "cables/wrap_solve/cable_wrap_solve.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

constexpr uint64_t kSleeveIdSalt = 0x434F5652ull;
constexpr uint64_t kIndexK = 0xD6E8FEB86659FD93ull;
constexpr uint64_t kCellSalt = 0x74D910CA481DB52Bull;

float Smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// The wrinkle noises o (around the ring, ten cells) and q (diagonal) of
// point i at along-coordinate z.
void Wrinkle(uint64_t seed, uint32_t i, float z, float* o, float* q) {
  // Ring position in cells, 0 to 10. The modulo makes the last cell blend back into the first:
  // alpha 9.5 mixes cells 9 and 0, so this noise closes round the ring.
  const float alpha = 10.0f * float(i) / float(kCableWrapSleeveRing);
  const float fa = std::floor(alpha);
  const uint64_t k0 = uint64_t(int64_t(fa)) % 10, k1 = (k0 + 1) % 10;
  float t = alpha - fa;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float s = Smoothstep(t);
  float W[2];
  const uint64_t ks[2] = {k0, k1};
  for (int c = 0; c < 2; ++c) {
    const uint64_t A = SplitMix64_mix(CableWrap_mix(CableWrap_mix(ks[c]) ^ seed) + kCellSalt);
    // Weights of 0.7 and 0.3 keep W within [-1, 1], so the folded value o lies in 0 to 1 and peaks
    // where the noise crosses zero.
    W[c] = 0.7f * CableWrap_value_noise(z, A) + 0.3f * CableWrap_value_noise(2.17f * z + 3.1f, A ^ 0x5BD1E995ull);
  }
  *o = 1.0f - std::fabs(W[0] + (W[1] - W[0]) * s);
  // Mixing ring position with z makes these ridges run diagonally.
  const float r = 3.7f * float(i) / float(kCableWrapSleeveRing) + 1.8f * z;
  *q = 1.0f - std::fabs(0.7f * CableWrap_value_noise(r, seed ^ 0x46ull) +
                        0.3f * CableWrap_value_noise(2.17f * r + 3.1f, seed ^ 0x5BD1E9D3ull));
}

}  // namespace

// Works in two passes. The first builds hull profiles at every third ring and the last one; the
// second walks all rings, blends the two nearest stored profiles, shapes them and emits points.
// Failures after the buffers are allocated clear ok and fall through to the frees at the end.
bool CableWrap_solve_sleeve(const CableWrapBundle* b, CableWrapSolveResult* result) {
  const CableWrapSolveContext* ctx = b->context;
  const CableWrapOptions* o = ctx->options;
  const CableWrapJob* job = b->job;
  CableWrapSolveScratch* scratch = b->scratch;
  const uint32_t Y = b->samples, L = b->lanes;
  const float pitch = job->pitch;
  const float thick = b->thickness;
  const float R = b->radius;
  const float length = float(Y - 1) * pitch;
  // Step between rings in samples, aiming at 0.02 of length but kept within 0.05 to 1. A pitch of
  // 0.04 gives 0.5, so 11 samples make 21 rings.
  const float q = 0.02f / std::max(pitch, 1e-5f);
  float step = q < 0.05f ? 0.05f : std::min(1.0f, q);
  uint32_t rings = uint32_t(std::ceil(float(Y - 1) / step)) + 1;
  // At the cap the step widens, so the rings still span the whole length.
  if (rings > kCableWrapSleeveMaxRings) {
    step = float(Y - 1) / float(kCableWrapSleeveMaxRings - 1);
    rings = kCableWrapSleeveMaxRings;
  }
  const float d = std::max(step * pitch, 1e-5f);
  // Bundle radius measured in ring spacings, from 1 to 64. NaN passes both comparisons, hence the
  // separate test.
  float mr = std::roundf(R / d);
  mr = mr < 1.0f ? 1.0f : (mr > 64.0f ? 64.0f : mr);
  if (!(mr == mr)) mr = 1.0f;
  // Rounds up to a multiple of 3 (4 becomes 6), because the first pass visits multiples of 3 and
  // must land on the site rings.
  const uint32_t stride = (uint32_t(mr) + 2) / 3 * 3;
  const int64_t host_id = ctx->view->attrs.id[job->host];
  const uint64_t value =
      CableWrap_mix(CableWrap_mix(CableWrap_mix(uint64_t(host_id)) ^ kSleeveIdSalt ^ uint64_t(o->seed)) +
                    b->job_index * kIndexK);
  if (!CableWrap_strands_begin(&result->strands, 1.0f, 0, uint64_t(host_id), (value >> 2) | 1u,
                               kCableWrapSleeveRing))
    return false;
  // Room for the multiples of 3 plus a separate last ring: 21 rings store 0, 3, ... 18 and 20,
  // which is 8 entries, and 20 / 3 + 2 = 8.
  const uint32_t store_max = (rings - 1) / 3 + 2;
  float* store = static_cast<float*>(Heap_alloc(size_t(store_max) * kCableWrapSleeveRing * 2 * sizeof(float)));
  uint32_t* store_ring = static_cast<uint32_t*>(Heap_alloc(size_t(store_max) * sizeof(uint32_t)));
  if (!store || !store_ring) {
    Heap_free(store);
    Heap_free(store_ring);
    return false;
  }
  // The last ring is pinned to the final sample, whatever the step rounds to.
  auto position_of = [&](uint32_t ring) {
    return ring == rings - 1 ? float(Y - 1) : std::min(float(ring) * step, float(Y - 1));
  };
  float x[kCableWrapCircleCapacity], y[kCableWrapCircleCapacity], r[kCableWrapCircleCapacity];
  float centre[3], T[3], N[3], B[3];
  // Sites are one stride apart and reach 0.6 of a stride to either side, so neighbouring slabs
  // overlap and leave no gap.
  const float half = float(stride) * 0.6f * step * pitch;
  uint32_t stored = 0;
  bool ok = true;
  for (uint32_t c = 0; ok && c < rings;) {
    CableWrap_bundle_section(b, position_of(c), centre, T, N, B, x, y, r);
    // The stored rings between sites reuse the points gathered at the latest site. Ring 0 is a
    // site, so the list is filled before its first use.
    if (c % stride == 0) {
      float Rs = 0.0f;
      for (uint32_t m = 0; m < L; ++m) Rs = std::max(Rs, std::sqrt(x[m] * x[m] + y[m] * y[m]) + r[m]);
      if (!CableWrap_gather_fixed(ctx->view, ctx->grid, ctx->point_curve, &scratch->query, centre, T, Rs + thick,
                                  half + R, &scratch->fixed, ctx->rings)) {
        ok = false;
        break;
      }
    }
    float g = 0.0f;
    for (uint32_t m = 0; m < L; ++m) {
      r[m] += thick * 0.5f;
      g = std::max(g, std::sqrt(x[m] * x[m] + y[m] * y[m]) + r[m]);
    }
    float width = 0.0f;
    const uint32_t np = CableWrapRings_project(ctx->rings, ctx->curves, centre, N, B, T, pitch, g, thick * 0.5f,
                                               scratch->ring_points, kCableWrapSolveRingPoints, true, &width);
    float* hull = nullptr;
    uint32_t hn = CableWrap_circle_hull(x, y, r, L, scratch->ring_points, np, &hull);
    if (hn < 3) {
      Heap_free(hull);
      ok = false;
      break;
    }
    const uint32_t count = CableWrap_add_obstacles(&scratch->fixed, centre, N, B, T, half, thick * 0.5f, hull, hn,
                                                   x, y, r, L, kCableWrapCircleCapacity, false);
    // Obstacles were appended after the lanes, so the hull is rebuilt to take them in.
    if (count > L) {
      Heap_free(hull);
      hull = nullptr;
      hn = CableWrap_circle_hull(x, y, r, count, scratch->ring_points, np, &hull);
      if (hn < 3) {
        Heap_free(hull);
        ok = false;
        break;
      }
    }
    float* profile = store + size_t(stored) * kCableWrapSleeveRing * 2;
    CableWrap_resample_loop(hull, hn, kCableWrapSleeveRing, profile);
    Heap_free(hull);
    store_ring[stored++] = c;
    // Other cables are pushed out at site rings, once the profile they must clear is stored.
    if (c % stride == 0 &&
        !CableWrap_push_out_of_profile(ctx->view, ctx->grid, ctx->point_curve, &scratch->query, &result->holds,
                                       b->lane_curve, L, centre, N, B, T, profile, kCableWrapSleeveRing, half,
                                       thick * 0.5f, ctx->rings)) {
      ok = false;
      break;
    }
    if (c == rings - 1) break;
    // Clamping the step of 3 makes the last ring a stored one: with 21 rings, 18 is followed by
    // 20.
    c += 3;
    if (c >= rings) c = rings - 1;
  }
  const float up[3] = {ctx->up[0], ctx->up[1], ctx->up[2]};
  float P[kCableWrapSleeveRing * 2];
  for (uint32_t l = 0; ok && l < rings; ++l) {
    // Finds the first stored ring beyond l. Ring 7 between stored 6 and 9 gets weight 1/3; the
    // last ring finds none and takes the final profile unblended.
    uint32_t k = 1;
    while (k < stored && store_ring[k] <= l) ++k;
    float wgt = 0.0f;
    const float* p0;
    const float* p1;
    if (k >= stored) {
      p0 = p1 = store + size_t(stored - 1) * kCableWrapSleeveRing * 2;
    } else {
      p0 = store + size_t(k - 1) * kCableWrapSleeveRing * 2;
      p1 = store + size_t(k) * kCableWrapSleeveRing * 2;
      const uint32_t a = store_ring[k - 1], e = store_ring[k];
      wgt = e == a ? 0.0f : float(l - a) / float(e - a);
    }
    for (uint32_t i = 0; i < 2 * kCableWrapSleeveRing; ++i) P[i] = p0[i] + wgt * (p1[i] - p0[i]);
    const float at = position_of(l);
    CableWrap_bundle_section(b, at, centre, T, N, B, x, y, r);
    // A blend of two hulls can cut into the lanes at this ring, so points inside a lane's padded
    // circle are moved radially onto it. The lower bound on s2 avoids dividing by zero at a lane
    // centre.
    if (wgt > 0.0f) {
      for (uint32_t m = 0; m < L; ++m) {
        const float reach = r[m] + thick * 0.5f;
        for (uint32_t i = 0; i < kCableWrapSleeveRing; ++i) {
          const float dx = P[2 * i] - x[m], dy = P[2 * i + 1] - y[m];
          const float s2 = dx * dx + dy * dy;
          if (s2 > 1e-14f && s2 < reach * reach) {
            const float f = reach / std::sqrt(s2);
            P[2 * i] = x[m] + dx * f;
            P[2 * i + 1] = y[m] + dy * f;
          }
        }
      }
    }
    const float a = at * pitch;
    const float e = std::min(a, length - a);
    // Sag and wrinkles fade to nothing at both ends. With length 1 and R = 0.05 the span is 0.15,
    // so the taper is 0.5 at 0.075 from an end.
    const float span = std::min(0.2f * length, 3.0f * R);
    float taper = 1.0f;
    if (span > 1e-6f) {
      float t = e / span;
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      taper = Smoothstep(t);
    }
    float down[2] = {-Array3f_dot(up, N), -Array3f_dot(up, B)};
    const float dl = std::sqrt(down[0] * down[0] + down[1] * down[1]);
    // Where the bundle runs along the up axis the section has no down side. A zero vector then
    // leaves just the even part of the sag.
    if (dl > 1e-6f) {
      down[0] /= dl;
      down[1] /= dl;
    } else {
      down[0] = down[1] = 0.0f;
    }
    float cx = 0.0f, cy = 0.0f;
    for (uint32_t i = 0; i < kCableWrapSleeveRing; ++i) cx += P[2 * i], cy += P[2 * i + 1];
    cx /= float(kCableWrapSleeveRing);
    cy /= float(kCableWrapSleeveRing);
    const float amp = (o->gap * 0.5f + 0.22f) * o->wrinkle * R * taper;
    const float z = a / o->wrinkle_scale;
    for (uint32_t i = 0; i < kCableWrapSleeveRing; ++i) {
      const float dx = P[2 * i] - cx, dy = P[2 * i + 1] - cy;
      const float len = std::sqrt(dx * dx + dy * dy);
      if (len < 1e-9f) continue;
      const float ux = dx / len, uy = dy / len;
      const float f = std::max(0.0f, ux * down[0] + uy * down[1]);
      // The point facing straight down gets the full R * gap * taper, and those on the sides and
      // top a quarter of it.
      const float sag = R * o->gap * taper * (0.75f * f * f + 0.25f);
      float noise = 0.0f;
      if (amp > 0.0f) {
        float on, qn;
        Wrinkle(job->seed, i, z, &on, &qn);
        // With both noises in 0 to 1 the bracket runs from -0.4 to 1, so wrinkles can also pull
        // inward. The maximum below keeps at least 15% of the sag.
        noise = (0.5f * qn * qn * qn * qn + 0.9f * on * on * on - 0.4f) * amp;
      }
      const float move = std::max(sag + noise, 0.15f * sag);
      P[2 * i] += ux * move;
      P[2 * i + 1] += uy * move;
    }
    for (uint32_t i = 0; ok && i < kCableWrapSleeveRing; ++i) {
      // The first ring is jittered backward along T and the last forward, which makes the sleeve's
      // ends uneven.
      float j = 0.0f;
      if (l == 0)
        j = -std::fabs(CableWrap_value_noise(0.4f * float(i), job->seed ^ 97u)) * o->wrinkle * 0.012f;
      else if (l == rings - 1)
        j = std::fabs(CableWrap_value_noise(0.4f * float(i), job->seed ^ 98u)) * o->wrinkle * 0.012f;
      float p[3];
      for (int k2 = 0; k2 < 3; ++k2) p[k2] = centre[k2] + P[2 * i] * N[k2] + P[2 * i + 1] * B[k2] + j * T[k2];
      // A failed append ends both loops through ok, and the buffers are still freed.
      ok = CableWrap_strands_add_point(&result->strands, p, thick * 0.5f) != 0;
    }
  }
  Heap_free(store);
  Heap_free(store_ring);
  return ok;
}

}  // namespace brim
