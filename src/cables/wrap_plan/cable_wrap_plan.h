// Wrap planning: the seeded candidates along the host cables and the curve
// utilities that the placement, densifying and the solver share.
#pragma once

#include <cstdint>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_grid/cable_wrap_grid.h"
#include "cables/wrap_rings/cable_wrap_rings.h"
#include "runtime/hash/hash.h"

namespace brim {

// The wrap's seeded values: splitmix64 with its increment, and the top 24
// bits as a float in [0, 1).
inline uint64_t CableWrap_mix(uint64_t x) { return SplitMix64_mix(x + kHashK2); }
inline float CableWrap_unit(uint64_t z) { return float(z >> 40) * (1.0f / 16777216.0f); }

inline constexpr uint32_t kCableWrapMaxSites = 64;
inline constexpr uint32_t kCableWrapMaxTouched = 64;
inline constexpr uint32_t kCableWrapMaxBands = 4;
inline constexpr uint32_t kCableWrapMaxSlots = 100000;
inline constexpr uint32_t kCableWrapMaxJobs = 20000;
// Cover ranges shorter than this give no candidates.
inline constexpr float kCableWrapMinCover = 0.0001f;

// One cable a wrap takes in.
struct CableWrapSite {
  uint32_t curve;
  float arc;
  float sign;  // +1 running as the host, -1 against it
  float radius;
  float path_distance;
  float clearance;
  uint8_t frozen;
};

// One candidate wrap on a host: made with its host, slot and seed, then
// filled by the placement and the parameter placement. `rows` (site count x
// (2K + 1) floats, column K the centre) is owned.
struct CableWrapCandidate {
  uint32_t host;
  uint32_t index;
  uint32_t slots;  // on the host, without the end extras
  float unused;
  uint64_t seed;
  float cover_start;
  float cover_end;
  int32_t placed;
  float position;
  float length;
  float half_length;
  float pitch;
  int32_t band_count;
  float band_width[kCableWrapMaxBands];
  float band_gap[kCableWrapMaxBands];
  uint32_t steps;  // K
  uint32_t steps_before;
  uint32_t steps_after;
  uint32_t touched_count;
  uint8_t in_ring;
  float centre[3];
  float axis[3];
  float radius;
  uint32_t touched_curve[kCableWrapMaxTouched];
  float touched_arc[kCableWrapMaxTouched];
  uint32_t site_count;
  CableWrapSite sites[kCableWrapMaxSites];
  float* rows;
};

// Candidates in host order; owned, freed (with their rows) by
// CableWrap_candidates_free.
struct CableWrapCandidates {
  CableWrapCandidate* items;
  uint64_t count;
  uint64_t capacity;
};

// Arc-length ranges already taken per curve: heads[curve] starts a list
// through next (-1 ends it); newest first. Owned; CableWrap_claims_free.
struct CableWrapClaims {
  int32_t* heads;  // one per curve
  uint64_t curve_count;
  float* lo;
  float* hi;
  int32_t* next;
  uint64_t count;
  uint64_t capacity;
};

// Heads for `curves` curves, no claims; 0 on failure.
int CableWrap_claims_init(CableWrapClaims* claims, uint64_t curves);
// Claims [lo, hi] on a curve; 0 when storage cannot grow.
int CableWrap_claims_add(CableWrapClaims* claims, uint32_t curve, float lo, float hi);
// Whether some claim of the curve holds x (ends included).
bool CableWrap_claimed(const CableWrapClaims* claims, uint32_t curve, float x);
void CableWrap_claims_free(CableWrapClaims* claims);

// An accepted band, for the overlap test of later ones.
struct CableWrapBandRecord {
  float centre[3];
  float axis[3];
  float radius;
  float half_length;
};

// Whether a candidate's shape comes too close to an accepted band or to a
// band ring already on the curves (sleeve rings are ignored); rings may be
// null.
bool CableWrap_candidate_overlaps(const CableWrapBandRecord* records, uint64_t count, const CableWrapRings* rings,
                                  const CableWrapCandidate* candidate);
// The rings' part of that test through the rings' hash (a scan over all of
// them without one); the same answer.
bool CableWrap_rings_overlap(const CableWrapRings* rings, const CableWrapCandidate* candidate);

// The accepted bands with a hash of their centres, so that the overlap
// test of a new candidate looks only at bands that can reach it; the
// answer is CableWrap_candidate_overlaps's. Owned; CableWrap_bands_free.
struct CableWrapBands {
  CableWrapBandRecord* records;
  uint64_t count;
  uint64_t capacity;
  uint64_t* key;  // per record, its centre's cell
  int32_t* next;  // per record, the next of its bucket (-1 ends)
  uint64_t key_capacity;
  uint64_t next_capacity;
  int32_t* heads;  // kCableWrapBandTable buckets
  float largest_half_length;
  float largest_radius;
};
inline constexpr uint32_t kCableWrapBandTable = 4096;
inline constexpr float kCableWrapBandCell = 0.25f;
int CableWrap_bands_init(CableWrapBands* bands);
// Appends an accepted band; 0 when storage cannot grow.
int CableWrap_bands_add(CableWrapBands* bands, const CableWrapBandRecord* record);
bool CableWrap_bands_overlap(const CableWrapBands* bands, const CableWrapRings* rings,
                             const CableWrapCandidate* candidate);
void CableWrap_bands_free(CableWrapBands* bands);

// Walks a wrap's sites step by step from `start` on the first site: row s
// (2K + 1 floats, column K the centre) gets site s's arc length at each
// cross-section; sites that leave their cable (or, checking claims with
// `whole`, drift too far or reach a claimed place) freeze. Each side ends at
// the window [low, high], at K steps, at a claimed host place or, checking
// claims, when too few sites remain. Returns the counted steps per side.
void CableWrap_place_params(const CableWrapCurves* view, const CableWrapClaims* claims, const CableWrapOptions* options,
                            CableWrapSite* sites, uint32_t site_count, float start, float low, float high, float pitch,
                            uint32_t steps, int check_claims, int whole, float* rows, uint32_t* steps_before,
                            uint32_t* steps_after);

// The seed of slot j on a host: from the line's seed and the host's id.
uint64_t CableWrap_slot_seed(uint32_t line_seed, int64_t cable_id, uint64_t slot);
// Makes the surviving candidate slots of every host (selection non-zero, not
// a wrap strand) in curve order. 0 on allocation failure.
int CableWrap_make_candidates(const CableWrapCurves* view, const CableWrapOptions* options, CableWrapCandidates* out);
void CableWrap_candidates_free(CableWrapCandidates* candidates);

// The point and unit direction at arc length s of a curve of at least two
// points (s clamped to the curve), and the segment holding it; each output
// optional.
void CableWrap_curve_point(const CableWrapCurves* view, uint64_t curve, float s, float point[3], float direction[3],
                           uint32_t* segment);
// The distance from q to the curve's segments from the one holding `start`
// until one starts past `end`, and the arc length of the nearest point.
float CableWrap_closest_on_curve_span(const CableWrapCurves* view, uint64_t curve, const float q[3], float start,
                                      float end, float* arc);
// Where the curve crosses the plane through `plane_point` with `normal`,
// by at most four Newton steps from `start` inside [low, high].
float CableWrap_plane_crossing(const CableWrapCurves* view, uint64_t curve, float start, const float plane_point[3],
                               const float normal[3], float low, float high);

// What the placement bodies share: read-only view, options, planning grid,
// rings (null for sleeves) and point-to-curve index; each body writes only
// its own candidates, and sets `failed` when it cannot get its scratch.
struct CableWrapPlaceContext {
  const CableWrapCurves* view;
  const CableWrapOptions* options;
  const CableWrapGrid* grid;
  const CableWrapRings* rings;
  const uint32_t* point_curve;
  int32_t sleeve;
  CableWrapCandidate* candidates;
  uint32_t failed;
};

// Draws a candidate's dimensions from its seed, places it on its host,
// gathers the cables it encloses, tests it against rings and held
// neighbours and sets `placed` when it may become a wrap.
void CableWrap_place_candidate(const CableWrapPlaceContext* context, CableWrapScratch* scratch,
                               CableWrapCandidate* candidate);
// ParallelBody over candidates [lo, hi) of a CableWrapPlaceContext.
void CableWrap_place_candidates_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

// One accepted wrap, 26 four-byte words. Site s of the job is site slot
// first_site + s of the job list; its parameter i is parameter slot
// first_param + s * per_site + i.
struct CableWrapJob {
  uint32_t host;
  uint32_t site_count;
  uint32_t first_site;
  uint32_t per_site;
  uint32_t first_param;
  float start_offset;  // -pitch x steps before
  float pitch;
  uint32_t band_count;  // 0 for sleeves
  float band_offset[kCableWrapMaxBands];
  float band_width[kCableWrapMaxBands];
  float band_slant[kCableWrapMaxBands];  // radians
  float band_phase[kCableWrapMaxBands];  // radians
  uint64_t seed;
};
static_assert(sizeof(CableWrapJob) == 104, "a wrap job is 26 four-byte words");

// The accepted jobs with their site curves and parameters; owned,
// CableWrap_jobs_free.
struct CableWrapJobList {
  CableWrapJob* jobs;
  uint64_t count;
  uint64_t capacity;
  uint32_t* site_curve;
  uint64_t site_count;
  uint64_t site_capacity;
  float* params;
  uint64_t param_count;
  uint64_t param_capacity;
};
void CableWrap_jobs_free(CableWrapJobList* jobs);

// The parameter placement of the band path: for candidates list[lo..hi)
// of a CableWrapParamsContext, allocates the rows and walks the sites
// without claims.
struct CableWrapParamsContext {
  const CableWrapCurves* view;
  const CableWrapOptions* options;
  CableWrapCandidate* candidates;
  const uint32_t* list;
};
void CableWrap_place_params_range(void* context, uint32_t worker, uint64_t lo, uint64_t hi);

// Accepts placed candidates in order, in batches of 64, into `jobs` while
// claims and the band overlap test allow and fewer than kCableWrapMaxJobs
// exist. `rings` (may be null) feeds the band overlap test; `sites`
// (optional) counts the candidates that passed the claim tests. 0 on an
// allocation failure.
int CableWrap_accept_candidates(const CableWrapCurves* view, const CableWrapOptions* options,
                                const CableWrapRings* rings, CableWrapCandidates* candidates, CableWrapJobList* jobs,
                                uint64_t* sites);

// A wrap line's run up to its working grid: the view, the clamped options,
// the jobs, the rings and the working grid with its saved positions and
// point-to-curve index, with the clock readings of the stages so far.
// Owned; CableWrap_run_free.
struct CableWrapRun {
  CableWrapCurves view;
  CableWrapOptions options;
  const CableScene* scene;
  int32_t stats;
  CableWrapJobList jobs;
  CableWrapRings rings;
  CableWrapGrid grid;
  CableWrapGridSaved saved;
  uint32_t* point_curve;
  uint64_t point_curve_capacity;
  uint64_t candidate_count;
  uint64_t sites;  // candidates past the claim tests, counted with statistics on
  double t0, t1, t2, t3, g0, g1, planned, densified, sagged;
};

// What the run reached: failed, nothing to wrap (no host or no job), or
// jobs ready for solving.
inline constexpr int kCableWrapRunFailed = 0;
inline constexpr int kCableWrapRunDone = 1;
inline constexpr int kCableWrapRunReady = 2;

// Runs a wrap line up to the working grid: attributes and view, clamps, the
// plan (printing its line with statistics on), densifying with the jobs
// carried over, sag, the rings and the working grid. The curve set keeps
// every change also on failure.
int CableWrap_run_prepare(CableWrapRun* run, Curves* curves, const CableWrapOptions* options,
                          const CableScene* scene);
void CableWrap_run_free(CableWrapRun* run);

}  // namespace brim
