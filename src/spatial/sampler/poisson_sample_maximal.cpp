// The surface sampler's maximal path: minimum distance from the spacing and
// the budget, the context's filter cache, the engine run, the write-out into
// a PoissonSamples result, the cut to the budget by the seeded hash order,
// and the statistics for the profile and the log.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "spatial/sampler/mps/mps.h"
#include "spatial/sampler/sampler.h"
#include "spatial/sampler/sampler_pass.h"

namespace brim {

namespace {

// The switches are cached in plain atomics; two threads racing on the
// first read just read the same value twice.
std::atomic<int> g_legacy{-1};  // -1 unread, 0 path on, 1 path off
std::atomic<int> g_rounds{-1};  // re-read while negative

// An unset or empty variable, or one starting with 0, leaves the maximal path on; anything else
// turns it off. The answer is kept for the life of the process, so later changes to the
// environment have no effect.
bool LegacyPath() {
  int v = g_legacy.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* s = Os_getenv("BRIM_NOISEPOINTS_LEGACY");
    v = (s && s[0] != '\0' && s[0] != '0') ? 1 : 0;
    g_legacy.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

// Unset, empty or non-numeric text yields 0, which is cached like any other non-negative number. A
// negative value is stored too, but sends the next call back to the environment.
int RoundsSetting() {
  int v = g_rounds.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* s = Os_getenv("BRIM_BN_MPS_ROUNDS");
    long parsed = (s && s[0]) ? std::strtol(s, nullptr, 10) : 0;
    // long may be wider than int, so 3000000000 becomes 2147483647 here instead of wrapping in the
    // cast.
    parsed = std::clamp<long>(parsed, INT32_MIN, INT32_MAX);
    v = static_cast<int>(parsed);
    g_rounds.store(v, std::memory_order_relaxed);
  }
  return v;
}

// Folds the request into one key, the radius by its exact bits. The mesh enters through its two
// counts alone, so equal keys prove nothing across a mesh change; the caller has to test
// cache_valid as well.
uint64_t CacheKey(uint32_t max_points, uint32_t seed, float r, const PoissonSamplerContext* ctx, int return_radius,
                  int rounds) {
  uint64_t h = Hash_fold(((uint64_t{max_points} << 32) ^ seed) ^ kHashK2, 0x8fe2fd627495a61full) ^ kHashK2;
  h = Hash_fold(uint64_t{std::bit_cast<uint32_t>(r)} ^ kHashK1, h) ^ kHashK2;
  h = Hash_fold(((ctx->vertex_count << 32) ^ ctx->triangle_count) ^ kHashK1, h) ^ kHashK2;
  h = Hash_fold(uint64_t{return_radius ? 1u : 0u} ^ kHashK1, h) ^ kHashK2;
  const uint64_t key = Hash_fold(uint64_t{static_cast<uint32_t>(rounds)} ^ kHashK1, h);
  return key ? key : 1;
}

// Lowers the counts and leaves storage alone, so n must not exceed the current count. Radii are
// not touched, because they are filled after the cut.
void TruncateResult(PoissonSamples* r, uint64_t n) {
  VectorArray* v[2] = {&r->positions, &r->normals};
  for (VectorArray* a : v) {
    a->count = n;
    a->x.count = a->y.count = a->z.count = n;
  }
  r->triangles.count = n;
  r->count = static_cast<uint32_t>(n);
}

// Keeps the max_points samples first in the descending hash order, in their
// output order. Allocation failures keep every sample.
void CutToBudget(PoissonSamplerContext* ctx, PoissonSamples* r, uint32_t seed, uint32_t max_points) {
  const uint64_t n = r->count;
  HeapScope scope;
  uint32_t* order = scope.alloc_array<uint32_t>(n);
  if (!order) return;
  for (uint64_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  if (!PoissonSampler_hash_order(order, n, r->positions.x.data, r->positions.y.data, r->positions.z.data, seed, 1)) {
    return;
  }
  // The first max_points entries are the winners by hash; sorting them by index brings back output
  // order. With a budget of 3 and winners 7, 2, 5 this gives 2, 5, 7, which then move to slots 0,
  // 1, 2. The caller ensures n > max_points, so the prefix exists.
  std::sort(order, order + max_points);
  // Ascending sources never lie behind their destinations, so the compaction
  // works in place.
  float* arrays[6] = {r->positions.x.data, r->positions.y.data, r->positions.z.data,
                      r->normals.x.data,   r->normals.y.data,   r->normals.z.data};
  for (uint32_t i = 0; i < max_points; ++i) {
    const uint32_t from = order[i];
    for (float* a : arrays) a[i] = a[from];
    r->triangles.data[i] = r->triangles.data[from];
    // The ids were positions in the uncut output, so they are renumbered to match the compacted
    // one.
    ctx->output_ids[i] = i;
  }
  TruncateResult(r, max_points);
  ctx->output_id_count = max_points;
}

}  // namespace

// Returns 1 with a filled result, from the cache or a fresh run, and 0 if this path is off, its
// input is unusable or a step fails. The first checks leave the result as it was; a failure from
// the engine run onwards empties it.
int PoissonSampler_sample_maximal(PoissonSamplerContext* ctx, uint32_t seed, uint32_t max_points, float spacing,
                                  double area, int return_radius, PoissonSamples* result) {
  if (LegacyPath()) return 0;
  if (!ctx || !result || !ctx->px || !ctx->py || !ctx->pz || !ctx->triangle_indices || !(area > 0.0)) return 0;
  const int rounds = RoundsSetting();

  // A budget of 0 divides to infinity, which the finiteness test on r then rejects.
  const float budget_term = static_cast<float>(area * 0.5 / static_cast<double>(max_points));
  // The larger term wins. Area 100 with 5000 points gives a budget term of 0.01 and hence 0.102; a
  // spacing of 0.05 gives only 0.059, so r is 0.102. fmax also passes over a NaN spacing in favour
  // of the budget.
  const float r = std::fmax(1.1842705f * spacing, 1.02f * std::sqrt(budget_term));
  if (!(r > 0.0f) || !std::isfinite(r)) return 0;

  const uint64_t key = CacheKey(max_points, seed, r, ctx, return_radius, rounds);
  // A failed restore falls through to a full run.
  if (ctx->cache_valid && ctx->filter_key == key &&
      PoissonSamplerContext_restore_filter_cache(ctx, result, return_radius)) {
    PoissonSamplerProfile_mark("mps: cache");
    return 1;
  }

  // The engine stays with the context and serves later calls.
  if (!ctx->mps && !(ctx->mps = Mps_create())) return 0;
  MpsInput in{};
  in.x = ctx->px;
  in.y = ctx->py;
  in.z = ctx->pz;
  in.vertex_count = ctx->vertex_count;
  in.indices = ctx->triangle_indices;
  in.triangle_count = ctx->triangle_count;
  for (int a = 0; a < 3; ++a) {
    in.bounds_min[a] = ctx->bounds[a];
    in.bounds_max[a] = ctx->bounds[3 + a];
  }
  in.area = area;
  in.radius = r;
  in.seed = seed;
  in.rounds = rounds;
  uint64_t n = 0;
  if (!Mps_run(ctx->mps, &in, &n)) {
    PoissonSamples_free(result);
    return 0;
  }
  PoissonSamplerProfile_mark("mps: sample");

  PoissonSamples_free(result);
  // At least one id slot is reserved, even when the run produced no samples.
  const uint64_t ids = std::max<uint64_t>(n, 1);
  if (!VectorArray_resize(&result->positions, n) || !VectorArray_resize(&result->normals, n) ||
      !PodArray_resize(AsPod(&result->triangles), n)) {
    PoissonSamples_free(result);
    return 0;
  }
  if (!Heap_reserve_doubling(&ctx->output_ids, &ctx->output_ids_capacity, ids)) {
    PoissonSamples_free(result);
    return 0;
  }

  MpsOutput out{};
  out.x = result->positions.x.data;
  out.y = result->positions.y.data;
  out.z = result->positions.z.data;
  // Mps_write writes nothing at all if nx is set while another normal array is missing, so the
  // outputs are set only when all three sources exist. Otherwise the normals are zeroed here.
  if (ctx->nx && ctx->ny && ctx->nz) {
    out.nx = result->normals.x.data;
    out.ny = result->normals.y.data;
    out.nz = result->normals.z.data;
    out.source_nx = ctx->nx;
    out.source_ny = ctx->ny;
    out.source_nz = ctx->nz;
    // Corner 1 of triangle 5 is slot 16. Per-corner normals are read at 16 directly, per-vertex
    // normals at triangle_indices[16].
    out.corner_indices = ctx->vertex_normals ? ctx->triangle_indices : nullptr;
  } else if (n) {
    for (float* a : {result->normals.x.data, result->normals.y.data, result->normals.z.data})
      std::memset(a, 0, sizeof(float) * n);
  }
  out.triangles = result->triangles.data;
  out.indices = ctx->output_ids;
  Mps_write(ctx->mps, &out);
  result->count = static_cast<uint32_t>(n);
  result->method = kPoissonMethodMaximal;
  ctx->output_id_count = n;

  // Dropping samples cannot bring the remaining ones closer together, so the minimum distance
  // survives the cut.
  if (n > max_points) CutToBudget(ctx, result, seed, max_points);

  // Filled after the cut so that the length matches the final count; every sample gets the same r.
  if (return_radius) {
    if (!FloatArray_fill(&result->radii, result->count, r)) {
      PoissonSamples_free(result);
      return 0;
    }
  }
  PoissonSamplerProfile_mark("mps: write");

  if (result->count > 0) {
    PoissonSamplerContext_store_filter_cache(ctx, result, key, return_radius);
    ctx->cache_method = kPoissonMethodMaximal;
    // Ids from this path are output positions, not darts, so the retain set is emptied along with
    // its key and flags.
    ctx->retain_count = 0;
    ctx->retain_pending = 0;
    ctx->retain_key = 0;
    ctx->retain_consistent = 0;
  }
  PoissonSamplerProfile_mark("mps: cache_store");

  const MpsStats* st = Mps_stats(ctx->mps);
  if (Os_env_is_set("BRIM_BN_MPS_LOG")) {
    std::fprintf(stderr, "[mps] bin=%.1fms Mcycles halo=%.1f darts=%.1f accept=%.1f shuffle=%.1f\n", st->bin_ms,
                 st->halo_cycles / 1e6, st->dart_cycles / 1e6, st->accept_cycles / 1e6, st->shuffle_cycles / 1e6);
    for (int32_t k = 0; k < st->rounds; ++k)
      std::fprintf(stderr, "[mps] round %u ms=%.1f strata=%llu darts=%llu accepted=%llu\n", static_cast<unsigned>(k),
                   st->round_ms[k], static_cast<unsigned long long>(st->strata[k]),
                   static_cast<unsigned long long>(st->darts[k]), static_cast<unsigned long long>(st->accepted[k]));
  }
  const uint64_t darts = st->darts[0] + st->darts[1] + st->darts[2] + st->darts[3];
  // Here kept is the count after the budget cut, so it can be lower than the accepted totals in
  // the log. A cache hit returns earlier and sets no note.
  PoissonSamplerProfile_note(
      "mps tris=%u d=%.5g blocks=%llu pairs=%llu darts=%llu kept=%llu rounds=%u bin=%.1f r0=%.1f r1=%.1f area=%.0f",
      ctx->triangle_count, static_cast<double>(r), static_cast<unsigned long long>(st->blocks),
      static_cast<unsigned long long>(st->pairs), static_cast<unsigned long long>(darts),
      static_cast<unsigned long long>(result->count), static_cast<unsigned>(st->rounds), st->bin_ms, st->round_ms[0],
      st->round_ms[1], area);
  return 1;
}

}  // namespace brim
