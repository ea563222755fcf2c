// The band path of the solve: per band three ring profiles (back edge,
// middle, front edge) round the lanes, the rings on the curves and the
// fixed points, their hull as the band's profile, wound in layers; a band
// over a sleeve while cinching also leaves a cinch record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "cables/wrap_solve/cable_wrap_solve.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// The turn count and start phase of a band both derive from the job seed, so separate salts keep
// the two draws independent. kIndexK then spreads the band index over the key.
constexpr uint64_t kIndexK = 0xD6E8FEB86659FD93ull;
constexpr uint64_t kTurnsSalt = 0x088712BE8A582FCAull;
constexpr uint64_t kPhaseSalt = 0x50F5647D2380309Dull;
constexpr uint64_t kBandSeedSalt = 0x79C548EFFB14664Cull;
constexpr uint64_t kBandIdSalt = 0x57524150ull;
constexpr uint64_t kBandIdJob = 0x48B80A3CCD301368ull;
constexpr uint32_t kRing = kCableWrapBandRing;

float Unit(uint64_t x) { return CableWrap_unit(CableWrap_mix(x)); }

}  // namespace

// Appends one cinch record: the frame is copied and the three rings of ring_points become (N, B)
// offsets from the one shared origin. ring_points is read as three rows spaced kCableWrapCinchRing
// points apart, even when n is smaller. The count rises last, so a failed growth leaves it
// unchanged.
bool CableWrap_cinch_append(CableWrapCinch** list, uint64_t* count, uint64_t* capacity, const float origin[3],
                            const float N[3], const float B[3], const float T[3], float half_length, float falloff,
                            const float* ring_points, uint32_t n, float offset) {
  // Grows before taking the record's address, since growth may move the list.
  if (!CableWrap_grow_buffer(list, capacity, *count + 1)) return false;
  CableWrapCinch* c = &(*list)[*count];
  std::memset(c, 0, sizeof(*c));
  for (int k = 0; k < 3; ++k) {
    c->origin[k] = origin[k];
    c->N[k] = N[k];
    c->B[k] = B[k];
    c->T[k] = T[k];
  }
  c->half_length = half_length;
  c->falloff = std::max(falloff, 0.001f);
  c->offset = offset;
  c->n = std::min(n, kCableWrapCinchRing);
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t i = 0; i < c->n; ++i) {
      // Point 2 of ring 1 is point kCableWrapCinchRing + 2, at three floats a point.
      const float* p = ring_points + 3 * (size_t(r) * kCableWrapCinchRing + i);
      const float d[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
      c->ring[r][i][0] = Array3f_dot(d, N);
      c->ring[r][i][1] = Array3f_dot(d, B);
    }
  ++*count;
  return true;
}

// Handles the bands one after another: draw the layer count, find a sleeve ring to cinch, gather
// obstacles, build three ring profiles, merge them into one hull and emit the wound strand. A
// false return stops at once and leaves the strands of earlier bands in the result.
bool CableWrap_solve_bands(const CableWrapBundle* b, CableWrapSolveResult* result) {
  const CableWrapSolveContext* ctx = b->context;
  const CableWrapOptions* o = ctx->options;
  const CableWrapJob* job = b->job;
  CableWrapSolveScratch* scratch = b->scratch;
  const CableWrapRings* rings = ctx->rings;
  const uint32_t L = b->lanes;
  // The floor keeps the divisions that turn distances into sample positions finite.
  const float pitch = std::max(job->pitch, 1e-9f);
  const float thick = b->thickness;
  const uint64_t s = job->seed;
  const uint32_t bands = std::min(job->band_count, kCableWrapMaxBands);
  const int64_t host_id = ctx->view->attrs.id[job->host];
  const float largest = ctx->view->largest_selected_radius;
  float x[kCableWrapCircleCapacity], y[kCableWrapCircleCapacity], r[kCableWrapCircleCapacity];
  float profile[3][kRing * 2];
  float kept[3 * kRing * 3];
  for (uint32_t band = 0; band < bands; ++band) {
    float t = o->turns_min + Unit(CableWrap_mix(s ^ kTurnsSalt) + band * kIndexK) * (o->turns_max - o->turns_min);
    // A draw of 2.3 gives two layers all round and a third over 0.3 of the ring. Below one turn
    // the band is still closed: 0.6 becomes exactly one layer.
    float whole = std::floor(t), frac = t - whole;
    if (whole < 1.0f) whole = 1.0f, frac = 0.0f;
    const float psi = Unit(CableWrap_mix(s ^ kPhaseSalt) + band * kIndexK);
    const uint64_t band_seed = SplitMix64_mix(CableWrap_mix(CableWrap_mix(band) ^ s) - kBandSeedSalt);
    const float width = job->band_width[band];
    const float slant = job->band_slant[band], phase = job->band_phase[band];
    const float tan_slant = std::tan(slant);
    float Q[3], T[3], N[3], B[3];
    // Q and its axes are the band's fixed frame. The later sections at the edges are expressed in
    // it too.
    CableWrap_bundle_section(b, (job->band_offset[band] - job->start_offset) / pitch, Q, T, N, B, x, y, r);
    float e = 0.0f;
    // Radius about Q that encloses the lane circles of the middle section.
    for (uint32_t m = 0; m < L; ++m) e = std::max(e, std::sqrt(x[m] * x[m] + y[m] * y[m]) + r[m]);
    // The sleeve ring under the band, when cinching.
    int64_t picked = -1;
    float picked_sum = 0.0f, picked_axial = 3e38f;
    if (o->cinch != 0.0f && rings && rings->count > 0) {
      for (uint32_t k = 0; k < rings->count; ++k) {
        // A ring qualifies when it is flagged, overlaps the band along its axis and has Q within
        // its radius; the axially nearest wins, and a tie keeps the lower index. With width 0.04
        // and half width 0.01, the axial limit is 0.03.
        if (!rings->flag[k]) continue;
        const float* c = rings->centre + 3 * k;
        const float* n = rings->axis + 3 * k;
        const float d[3] = {Q[0] - c[0], Q[1] - c[1], Q[2] - c[2]};
        const float ax = Array3f_dot(d, n);
        const float axial = std::fabs(ax);
        if (axial > 0.5f * width + rings->half_width[k]) continue;
        const float p[3] = {d[0] - ax * n[0], d[1] - ax * n[1], d[2] - ax * n[2]};
        const float inplane = std::sqrt(Array3f_dot(p, p));
        if (inplane > rings->radius[k]) continue;
        if (axial < picked_axial) {
          picked_axial = axial;
          picked = k;
          // Distance from Q to the far side of the ring's circle, so the search below covers the
          // whole ring even when Q is off its centre.
          picked_sum = inplane + rings->radius[k];
        }
      }
    }
    // Half the width plus an allowance for the slant: width 0.05 at a tangent of 0.4 gives 0.025 +
    // 0.005 = 0.03.
    const float obstacle_half = std::fabs(tan_slant) * 0.25f * width + 0.5f * width;
    CableWrapFixedPoints* fixed = &scratch->fixed;
    if (!CableWrap_gather_fixed(ctx->view, ctx->grid, ctx->point_curve, &scratch->query, Q, T,
                                std::max(e + thick, picked_sum), obstacle_half + largest, fixed, rings))
      return false;
    // The search radius may have been widened for the ring, so points are dropped unless they lie
    // within the ring's cylinder or within e + thick of Q. Compaction is in place: w never passes
    // i, so unread entries are not overwritten.
    if (picked >= 0) {
      const float* c = rings->centre + 3 * picked;
      const float* n = rings->axis + 3 * picked;
      const float rr = rings->radius[picked];
      uint32_t w = 0;
      for (uint32_t i = 0; i < fixed->count; ++i) {
        const float* p = fixed->position + 3 * i;
        const float d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        const float ax = Array3f_dot(d, n);
        const float off[3] = {d[0] - ax * n[0], d[1] - ax * n[1], d[2] - ax * n[2]};
        const float q[3] = {p[0] - Q[0], p[1] - Q[1], p[2] - Q[2]};
        const float lim = e + thick;
        if (Array3f_dot(off, off) <= rr * rr || Array3f_dot(q, q) <= lim * lim) {
          for (int k = 0; k < 3; ++k) fixed->position[3 * w + k] = p[k];
          fixed->radius[w++] = fixed->radius[i];
        }
      }
      fixed->count = w;
    }
    float O[3][3];
    float sleeve_width_mid = 0.0f;
    for (uint32_t ring = 0; ring < 3; ++ring) {
      // Offsets are -width/2, 0 and +width/2 for rings 0, 1 and 2.
      const float off = (0.5f * float(ring) - 0.5f) * width;
      float C[3], Tr[3], Nr[3], Br[3];
      CableWrap_bundle_section(b, (off + job->band_offset[band] - job->start_offset) / pitch, C, Tr, Nr, Br, x, y, r);
      // Ring origins lie on the straight line through Q along T, while the section centre C
      // follows the bundle. Re-expressing the lanes about O in the shared N and B lets the three
      // profiles be merged as plain 2D points.
      for (int k = 0; k < 3; ++k) O[ring][k] = Q[k] + off * T[k];
      float g = 0.0f;
      for (uint32_t m = 0; m < L; ++m) {
        float p[3];
        for (int k = 0; k < 3; ++k) p[k] = C[k] + x[m] * Nr[k] + y[m] * Br[k] - O[ring][k];
        x[m] = Array3f_dot(p, N);
        y[m] = Array3f_dot(p, B);
        // Half a thickness puts the profile on the tape's middle surface. Each section call
        // refills r, so the growth does not build up from ring to ring.
        r[m] += 0.5f * thick;
        g = std::max(g, std::sqrt(x[m] * x[m] + y[m] * y[m]) + r[m]);
      }
      float wr = 0.0f;
      const uint32_t np =
          CableWrapRings_project(rings, ctx->curves, O[ring], N, B, T, job->pitch, g, 0.5f * thick,
                                 scratch->ring_points, kCableWrapSolveRingPoints, o->cinch <= 0.0f, &wr);
      if (wr > 0.0f)
        for (uint32_t m = 0; m < L; ++m) r[m] += wr;
      float* hull = nullptr;
      uint32_t hn = CableWrap_circle_hull(x, y, r, L, scratch->ring_points, np, &hull);
      if (hn < 3) {
        Heap_free(hull);
        return false;
      }
      const uint32_t count = CableWrap_add_obstacles(fixed, O[ring], N, B, T, obstacle_half, 0.5f * thick, hull, hn,
                                                     x, y, r, L, kCableWrapCircleCapacity, picked >= 0);
      // Circles from L on are the added obstacles. They get the wr growth that the lanes already
      // have, then the hull is rebuilt around both.
      if (count > L) {
        if (wr > 0.0f)
          for (uint32_t m = L; m < count; ++m) r[m] += wr;
        Heap_free(hull);
        hull = nullptr;
        hn = CableWrap_circle_hull(x, y, r, count, scratch->ring_points, np, &hull);
        if (hn < 3) {
          Heap_free(hull);
          return false;
        }
      }
      CableWrap_resample_loop(hull, hn, kRing, profile[ring]);
      Heap_free(hull);
      // The push needs the finished middle profile, so it runs after the resampling. It is done
      // once per band, with a half length that spans the band's width.
      if (ring == 1) {
        sleeve_width_mid = wr;
        if (!CableWrap_push_out_of_profile(ctx->view, ctx->grid, ctx->point_curve, &scratch->query, &result->holds,
                                           b->lane_curve, L, O[1], N, B, T, profile[1], kRing, obstacle_half,
                                           0.5f * thick, rings))
          return false;
      }
    }
    // The band's profile: the hull of the three ring profiles.
    float* hull = nullptr;
    // The three profiles lie back to back in memory, so they pass as one run of 3 * kRing points
    // with no circles. One common hull gives the three rings the same cross-section.
    const uint32_t hn = CableWrap_circle_hull(nullptr, nullptr, nullptr, 0, &profile[0][0], 3 * kRing, &hull);
    if (hn < 3) {
      Heap_free(hull);
      return false;
    }
    float P[kRing * 2];
    CableWrap_resample_loop(hull, hn, kRing, P);
    Heap_free(hull);
    float cx = 0.0f, cy = 0.0f, E = 0.0f;
    for (uint32_t i = 0; i < kRing; ++i) {
      cx += P[2 * i];
      cy += P[2 * i + 1];
      E = std::max(E, std::sqrt(P[2 * i] * P[2 * i] + P[2 * i + 1] * P[2 * i + 1]));
    }
    cx /= float(kRing);
    cy /= float(kRing);
    // Without a sleeve ring, a profile that obstacles have blown up too far drops the band: e =
    // 0.04 and thick = 0.002 allow 0.112. The test comes before strands_begin, so no empty strand
    // is opened.
    if (picked < 0 && E > 1.5f * e + 0.05f + thick) continue;
    // The id depends on host, option seed, band and job index, so equal input gives equal ids. The
    // shift clears the top two bits and the or makes the value odd, hence nonzero.
    const uint64_t value = CableWrap_mix(
        CableWrap_mix(CableWrap_mix(uint64_t(host_id)) ^ kBandIdSalt ^ uint64_t(o->seed)) + band * kIndexK -
        b->job_index * kBandIdJob);
    if (!CableWrap_strands_begin(&result->strands, 1.0f, 0, uint64_t(host_id), (value >> 2) | 1u, kRing))
      return false;
    const float sp = std::sin(phase), cp = std::cos(phase);
    // Narrow bands bulge less: a width of 0.02 scales by 0.4, and 0.05 or more by 1.
    const float edge_scale = std::min(std::max(width / 0.05f, 0.0f), 1.0f);
    float Ex = 0.0f;
    for (uint32_t ring = 0; ring < 3; ++ring) {
      for (uint32_t i = 0; i < kRing; ++i) {
        const float px = P[2 * i], py = P[2 * i + 1];
        // Shearing along T in proportion to the position along the phase direction tilts the ring
        // by the slant. Ex keeps the largest such reach for the cinch length.
        const float along = py * sp + px * cp;
        Ex = std::max(Ex, std::fabs(along));
        const float si = along * tan_slant;
        const uint32_t ip = (i + 1) % kRing, im = (i + kRing - 1) % kRing;
        // The normal is the chord between the two neighbours turned a quarter. Coincident
        // neighbours fall back to the direction from the centroid, and the flip below makes the
        // normal point outward for either winding.
        float nx = P[2 * ip + 1] - P[2 * im + 1], ny = -(P[2 * ip] - P[2 * im]);
        float nl = std::sqrt(nx * nx + ny * ny);
        if (nl < 1e-9f) {
          nx = px - cx;
          ny = py - cy;
          nl = std::sqrt(nx * nx + ny * ny) + 1e-9f;
        }
        nx /= nl;
        ny /= nl;
        if ((px - cx) * nx + (py - cy) * ny < 0.0f) nx = -nx, ny = -ny;
        const float phase_pos = float(i) / float(kRing) - psi;
        // Subtracting the floor wraps the position into one turn: i/kRing = 0.1 with psi = 0.8
        // gives -0.7, which wraps to 0.3, so a frac of 0.25 adds no layer there.
        const float layers = phase_pos - std::floor(phase_pos) < frac ? whole + 1.0f : whole;
        // Lift and point radius grow together, so the inner surface stays put: one layer has lift
        // 0 and radius thick/2, three layers have lift thick and radius 1.5 thick.
        float lift = (layers - 1.0f) * 0.5f * thick;
        float z;
        // The middle ring bulges outward by up to 0.6 thick, with negative noise cut to 0. The
        // edge rings shift along T instead, by up to 3.5% of the width.
        if (ring == 1) {
          lift += std::max(CableWrap_value_noise(0.45f * float(i), band_seed ^ 0x43u), 0.0f) * 0.6f * thick *
                  edge_scale;
          z = si;
        } else {
          z = CableWrap_value_noise(0.3f * float(i), band_seed ^ ring) * (ring == 0 ? -1.0f : 1.0f) * 0.035f * width +
              si;
        }
        float p[3];
        for (int k = 0; k < 3; ++k) {
          p[k] = O[ring][k] + (px + lift * nx) * N[k] + (py + lift * ny) * B[k] + z * T[k];
          // The cinch record gets the bare profile, without layers, noise or slant.
          kept[3 * (ring * kRing + i) + k] = O[ring][k] + px * N[k] + py * B[k];
        }
        if (!CableWrap_strands_add_point(&result->strands, p, layers * 0.5f * thick)) return false;
      }
    }
    // The half length covers the sheared reach, half the width and the edge noise (0.5 + 0.035,
    // rounded up to 0.54), plus a thickness.
    if (sleeve_width_mid > 0.0f &&
        !CableWrap_cinch_append(&result->cinch, &result->cinch_count, &result->cinch_capacity, O[1], N, B, T,
                                std::fabs(tan_slant) * Ex + 0.54f * width + thick, 0.25f * width + 1.5f * b->radius,
                                kept, kRing, 0.5f * thick + sleeve_width_mid))
      return false;
  }
  return true;
}

}  // namespace brim
