// Accepting placed candidates into the job list: claims, band overlaps,
// the parameter rows of every site and the band angles.
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Number of candidates screened together before they are accepted one by one. It also sizes the
// index list on the stack.
constexpr uint64_t kBatch = 64;
constexpr uint64_t kSlantSalt = 0x9e5651b0ef953636ull;
constexpr uint64_t kPhaseSalt = 0xaeaf52febe706064ull;
constexpr uint64_t kAngleStep = 0xd6e8feb86659fd93ull;

// The arc length at the curve's last point, which is its whole length.
float last_arc(const CableWrapCurves* v, uint32_t curve) {
  return v->arc_length[v->curves->offsets.data[curve + 1] - 1];
}

// One row for each site, with a value for the centre and for each step on both sides. Three sites
// with 8 steps take 3 * 17 = 51 floats. The candidate owns the block, and
// CableWrap_candidates_free releases it.
float* alloc_rows(const CableWrapCandidate* k) {
  return static_cast<float*>(Heap_alloc(uint64_t(k->site_count) * (2 * uint64_t(k->steps) + 1) * sizeof(float)));
}

// The touched cables were noted before a partial bundle was chosen, so a claim on a cable that the
// wrap later left out still blocks the candidate.
bool claims_free(const CableWrapClaims* claims, const CableWrapCandidate* k) {
  if (CableWrap_claimed(claims, k->host, k->position)) return false;
  for (uint32_t i = 0; i < k->touched_count; ++i)
    if (CableWrap_claimed(claims, k->touched_curve[i], k->touched_arc[i])) return false;
  return true;
}

// Appends the job of candidate k with its usable sites, claiming their
// parameter ranges; 0 on an allocation failure.
int accept(const CableWrapOptions* o, const CableWrapCandidate* k, CableWrapJobList* jobs, CableWrapClaims* claims,
           bool sleeve) {
  const uint32_t b = k->steps_before, a = k->steps_after, width = 2 * k->steps + 1;
  uint32_t usable = 0;
  // Frozen sites count towards the wrap while it is being placed, but they get no parameters, no
  // claim and no place in the job.
  for (uint32_t i = 0; i < k->site_count; ++i) usable += k->sites[i].frozen == 0;
  // All three arrays grow before anything is written, so the appends below cannot run out of room
  // and a failed allocation leaves the list as it was.
  if (!CableWrap_grow_buffer(&jobs->jobs, &jobs->capacity, jobs->count + 1) ||
      !CableWrap_grow_buffer(&jobs->site_curve, &jobs->site_capacity, jobs->site_count + usable) ||
      !CableWrap_grow_buffer(&jobs->params, &jobs->param_capacity, jobs->param_count + uint64_t(usable) * (a + b + 1)))
    return 0;
  CableWrapJob j;
  memset(&j, 0, sizeof(j));
  j.host = k->sites[0].curve;
  j.site_count = usable;
  j.first_site = uint32_t(jobs->site_count);
  j.per_site = a + b + 1;
  j.first_param = uint32_t(jobs->param_count);
  j.start_offset = -k->pitch * float(b);
  j.pitch = k->pitch;
  j.seed = k->seed;
  if (!sleeve) {
    j.band_count = uint32_t(k->band_count);
    // Walks from one end of the wrap, adding each gap and width in turn. Widths 0.02 and 0.02 with
    // a gap of 0.01 make a length of 0.05 and centres at -0.015 and 0.015.
    float along = -k->half_length;
    for (uint32_t n = 0; n < j.band_count && n < kCableWrapMaxBands; ++n) {
      along += k->band_gap[n];
      j.band_offset[n] = along + 0.5f * k->band_width[n];
      along += k->band_width[n];
      j.band_width[n] = k->band_width[n];
      const float slant =
          CableWrap_unit(CableWrap_mix(CableWrap_mix(k->seed ^ kSlantSalt) + uint64_t(n) * kAngleStep));
      // Scales the draw to between a quarter and the whole of the slant option, then turns degrees
      // into radians. A draw of 0.5 with a slant of 10 gives 6.25 degrees.
      j.band_slant[n] = (slant * 0.75f + 0.25f) * o->slant * 0.017453292f;
      j.band_phase[n] =
          CableWrap_unit(CableWrap_mix(CableWrap_mix(k->seed ^ kPhaseSalt) + uint64_t(n) * kAngleStep)) * 6.2831855f;
    }
  }
  // Room claimed beyond each end. For bands it is half of the spacing that the random shift leaves
  // over: spacing 1 with a random share of 0.4 gives 0.3, but never less than the band gap.
  const float pad = sleeve ? o->spacing : std::fmax((1.0f - o->spacing_random) * 0.5f * o->spacing, o->band_gap);
  for (uint32_t i = 0; i < k->site_count; ++i) {
    if (k->sites[i].frozen) continue;
    // Rows are centred on index steps, so the used part begins b entries before it. With 8 steps
    // and 5 usable before the centre, copying starts at entry 3.
    const float* row = k->rows + uint64_t(i) * width + (k->steps - b);
    float lo = row[0], hi = row[0];
    for (uint32_t c = 0; c < a + b + 1; ++c) {
      jobs->params[jobs->param_count++] = row[c];
      // Parameters may fall along a row when a cable runs against the host, so both ends of the
      // claim come from a minimum and a maximum.
      lo = std::fmin(lo, row[c]);
      hi = std::fmax(hi, row[c]);
    }
    jobs->site_curve[jobs->site_count++] = k->sites[i].curve;
    if (!CableWrap_claims_add(claims, k->sites[i].curve, lo - pad, hi + pad)) return 0;
  }
  // The job is counted only after the claims of all its usable sites have gone in.
  jobs->jobs[jobs->count++] = j;
  return 1;
}

}  // namespace

void CableWrap_jobs_free(CableWrapJobList* jobs) {
  if (!jobs) return;
  Heap_free(jobs->jobs);
  Heap_free(jobs->site_curve);
  Heap_free(jobs->params);
  memset(jobs, 0, sizeof(*jobs));
}

// Takes positions in the list, not candidate indices. If the allocation fails, rows stays null,
// which the accepting loop reads as a candidate to skip.
void CableWrap_place_params_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi) {
  (void)worker;
  CableWrapParamsContext* x = static_cast<CableWrapParamsContext*>(context);
  for (uint64_t i = lo; i < hi; ++i) {
    CableWrapCandidate* k = &x->candidates[x->list[i]];
    k->rows = alloc_rows(k);
    if (!k->rows) continue;
    CableWrap_place_params(x->view, nullptr, x->options, k->sites, k->site_count, k->sites[0].arc, 0.0f,
                           last_arc(x->view, k->host), k->pitch, k->steps, 0, x->options->whole, k->rows,
                           &k->steps_before, &k->steps_after);
  }
}

// Accepts greedily in candidate order, so an earlier candidate wins over a later one that it
// collides with. Shared claims and bands change only in the serial loop, which keeps the result
// independent of the number of threads.
int CableWrap_accept_candidates(const CableWrapCurves* v, const CableWrapOptions* o, const CableWrapRings* rings,
                                CableWrapCandidates* cs, CableWrapJobList* jobs, uint64_t* sites) {
  const bool sleeve = o->type == 1;
  CableWrapClaims claims;
  if (!CableWrap_claims_init(&claims, v->curve_count)) return 0;
  CableWrapBands bands;
  if (!CableWrap_bands_init(&bands)) {
    CableWrap_claims_free(&claims);
    return 0;
  }
  uint32_t list[kBatch];
  int ok = 1;
  for (uint64_t first = 0; first < cs->count && ok && jobs->count < kCableWrapMaxJobs; first += kBatch) {
    const uint64_t end = first + kBatch < cs->count ? first + kBatch : cs->count;
    // Band records accepted before this batch; the screening saw them all.
    const uint64_t screened = bands.count;
    // Sleeves skip the screening because their steps are fitted against the claims, which change
    // with each sleeve accepted.
    if (!sleeve) {
      // Screening only reads the claims and bands as the batch found them,
      // so each candidate screens and places its parameters on its own.
      for (uint64_t i = first; i < end; ++i) list[i - first] = uint32_t(i);
      CableWrapParamsContext px{v, o, cs->items, list};
      Parallel_for(0, end - first, 1, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
        for (uint64_t j = lo; j < hi; ++j) {
          const CableWrapCandidate* k = &cs->items[list[j]];
          if (k->placed && claims_free(&claims, k) && !CableWrap_bands_overlap(&bands, rings, k))
            CableWrap_place_params_range(&px, worker, j, j + 1);
        }
      });
    }
    for (uint64_t i = first; i < end && jobs->count < kCableWrapMaxJobs; ++i) {
      CableWrapCandidate* k = &cs->items[i];
      // Claims are tested again even for screened candidates, since one accepted earlier in the
      // same batch may have claimed these arcs.
      if (!k->placed || !claims_free(&claims, k)) continue;
      // Counts candidates with free claims, before the tests on overlap, steps and usable cables,
      // so it can exceed the number of jobs.
      if (sites) ++*sites;
      if (sleeve) {
        k->rows = alloc_rows(k);
        if (!k->rows) break;
        // The cover range is measured along the host. If the first site is another cable, its
        // whole length is the range instead.
        const bool own = k->sites[0].curve == k->host;
        CableWrap_place_params(v, &claims, o, k->sites, k->site_count, k->sites[0].arc, own ? k->cover_start : 0.0f,
                               own ? k->cover_end : last_arc(v, k->sites[0].curve), k->pitch, k->steps, 1, o->whole,
                               k->rows, &k->steps_before, &k->steps_after);
      } else if (!k->rows || k->steps_before < k->steps || k->steps_after < k->steps ||
                 CableWrap_candidate_overlaps(bands.records + screened, bands.count - screened, nullptr, k)) {
        // With rows it passed the screening: the rings and the bands before
        // the batch are clear, only this batch's bands can overlap it now.
        continue;
      }
      uint32_t usable = 0;
      for (uint32_t s = 0; s < k->site_count; ++s) usable += k->sites[s].frozen == 0;
      if (usable < uint32_t(o->cables_min)) continue;
      if (sleeve && k->steps_before + k->steps_after == 0) continue;
      if (!sleeve) {
        CableWrapBandRecord r;
        memcpy(r.centre, k->centre, sizeof(r.centre));
        memcpy(r.axis, k->axis, sizeof(r.axis));
        r.radius = k->radius;
        r.half_length = k->half_length;
        // The record goes in before the next candidate is looked at, so later ones in this batch
        // are tested against this band.
        if (!CableWrap_bands_add(&bands, &r)) {
          ok = 0;
          break;
        }
      }
      if (!accept(o, k, jobs, &claims, sleeve)) {
        ok = 0;
        break;
      }
    }
  }
  CableWrap_bands_free(&bands);
  CableWrap_claims_free(&claims);
  return ok;
}

}  // namespace brim
