// The solver's loop body and scratch, and the bundle set-up of one job:
// lane samples, the shaped centreline and its frames, the packed section,
// the lift clear of ground and meshes, and the lane holds.
#include "cables/wrap_solve/cable_wrap_solve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "cables/frames/cable_frames.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Each loop call builds one scratch and reuses it for every job in its range, and each job writes
// its own result slot. A job samples its lanes into heap arrays, derives the centreline and frames
// in the scratch work area, packs the section once at the middle sample, and then moves the
// centreline clear of obstacles. Lane holds are measured against that final centreline, so the
// order of these steps matters. The sleeve or band path then reads everything through a bundle
// that only borrows these arrays, which ends its use when the job returns.
constexpr float kFixedWeight = 1000.0f;

// The radius array may be shorter than the point list, and any index past its end gets the default
// radius.
float PointRadius(const Curves* c, uint64_t p) {
  return p < c->radius.count ? c->radius.data[p] : kCableWrapMissingRadius;
}

void SetFailed(int32_t* flag) { std::atomic_ref<int32_t>(*flag).store(1, std::memory_order_relaxed); }

// Three passes of a centred moving average over window h; each pass reads
// the last one's values, the ends keep their place.
void Smooth(float* c, float* tmp, uint32_t Y, uint32_t h) {
  for (int pass = 0; pass < 3; ++pass) {
    for (uint32_t i = 0; i < Y; ++i) {
      // The window shrinks symmetrically near the ends so that it stays centred: with Y = 5 and h
      // = 2 the half-widths are 0, 1, 2, 1, 0. A half-width of 0 is what keeps both end values
      // fixed.
      const uint32_t w = std::min({i, h, Y - 1 - i});
      float sum = 0.0f;
      for (uint32_t k = i - w; k <= i + w; ++k) sum += c[k];
      tmp[i] = sum / float(2 * w + 1);
    }
    std::memcpy(c, tmp, Y * sizeof(float));
  }
}

// The least-squares straight line over the sample index.
void FitLine(float* c, uint32_t Y) {
  // The sum runs in double so that a long lane far from the origin does not lose its small
  // differences.
  double mean = 0.0;
  for (uint32_t i = 0; i < Y; ++i) mean += c[i];
  const float m = float(mean / Y);
  // Indices are taken about their middle, where they sum to zero, so the mean and the slope can be
  // solved separately. For Y = 4 the values of t are -1.5, -0.5, 0.5 and 1.5, and den is 5.
  const float mid = float(Y - 1) * 0.5f;
  float num = 0.0f, den = 0.0f;
  for (uint32_t i = 0; i < Y; ++i) {
    const float t = float(i) - mid;
    num += (c[i] - m) * t;
    den += t * t;
  }
  const float slope = num / std::max(den, 1e-12f);
  for (uint32_t i = 0; i < Y; ++i) c[i] = m + slope * (float(i) - mid);
}

}  // namespace

int CableWrap_solve_scratch_init(CableWrapSolveScratch* s, uint64_t curve_count, int work_area) {
  // Zeroed before anything can fail, so the clean-up below meets null pointers and not garbage for
  // whatever was not allocated.
  std::memset(s, 0, sizeof(*s));
  if (!CableWrap_scratch_init(&s->query, curve_count)) return 0;
  if (work_area) {
    s->work = static_cast<float*>(Heap_alloc(size_t(kCableWrapSolveSamples) * kCableWrapSolveArrays * sizeof(float)));
    s->ring_points = static_cast<float*>(Heap_alloc(size_t(kCableWrapSolveRingPoints) * 2 * sizeof(float)));
    if (!s->work || !s->ring_points) {
      CableWrap_solve_scratch_free(s);
      return 0;
    }
  }
  return 1;
}

void CableWrap_solve_scratch_free(CableWrapSolveScratch* s) {
  CableWrap_scratch_free(&s->query);
  Heap_free(s->work);
  Heap_free(s->ring_points);
  CableWrapFixedPoints_free(&s->fixed);
  // Zeroing lets the loop body call this again after an init that has already cleaned up, without
  // the old pointers being freed twice.
  std::memset(s, 0, sizeof(*s));
}

void CableWrapSolveResult_free(CableWrapSolveResult* r) {
  CableWrap_strands_free(&r->strands);
  CableWrap_holds_free(&r->holds);
  Heap_free(r->cinch);
  std::memset(r, 0, sizeof(*r));
}

void CableWrap_solve_body(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableWrapSolveContext* ctx = static_cast<const CableWrapSolveContext*>(context);
  CableWrapSolveScratch scratch;
  // Item stamps sized to the grid first: a query refused them would find
  // nothing, and the jobs would go on as if no cable were near.
  if (!CableWrap_solve_scratch_init(&scratch, ctx->view->curve_count, 1) ||
      !CableWrap_scratch_fit(&scratch.query, ctx->grid)) {
    CableWrap_solve_scratch_free(&scratch);
    SetFailed(ctx->failed);
    return;
  }
  // A failed job only raises the shared flag; the remaining jobs in the range still run.
  for (uint64_t j = lo; j < hi; ++j)
    if (!CableWrap_solve(ctx, &scratch, j, &ctx->results[j])) SetFailed(ctx->failed);
  CableWrap_solve_scratch_free(&scratch);
}

void CableWrap_bundle_section(const CableWrapBundle* b, float at, float centre[3], float T[3], float N[3], float B[3],
                              float* x, float* y, float* radius) {
  const uint32_t Y = b->samples;
  float pos = at < 0.0f ? 0.0f : at;
  if (pos > float(Y - 1)) pos = float(Y - 1);
  // A NaN passes both clamps above, because its comparisons are false, and must be caught before
  // the conversion to an integer.
  if (!(pos == pos)) pos = 0.0f;
  const uint32_t i0 = std::min(uint32_t(pos), Y - 1);
  // At the last sample both indices are the same and f is 0, so nothing past the end is read. In
  // between, a position of 2.25 blends samples 2 and 3 with f = 0.25.
  const uint32_t i1 = i0 + 1 < Y ? i0 + 1 : i0;
  const float f = pos - float(i0);
  for (int k = 0; k < 3; ++k) {
    centre[k] = b->centre[k][i0] + (b->centre[k][i1] - b->centre[k][i0]) * f;
    T[k] = b->tangent[k][i0] + (b->tangent[k][i1] - b->tangent[k][i0]) * f;
    N[k] = b->normal[k][i0] + (b->normal[k][i1] - b->normal[k][i0]) * f;
  }
  const float t2 = Array3f_dot(T, T);
  if (t2 > 1e-20f) {
    const float inv = 1.0f / std::sqrt(t2);
    for (int k = 0; k < 3; ++k) T[k] *= inv;
  }
  // Blending leaves N neither unit length nor square to T, so its part along T is removed before
  // it is normalised.
  const float nt = Array3f_dot(N, T);
  for (int k = 0; k < 3; ++k) N[k] -= nt * T[k];
  const float n2 = Array3f_dot(N, N);
  if (n2 > 1e-8f) {
    const float inv = 1.0f / std::sqrt(n2);
    for (int k = 0; k < 3; ++k) N[k] *= inv;
  } else {
    // When N has collapsed onto T, a new one is made from the x axis, or from the y axis if T
    // already leans along x, which keeps the cross product from vanishing.
    const float H[3] = {std::fabs(T[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(T[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
    Array3f_cross(T, H, N);
    const float l = std::sqrt(Array3f_dot(N, N));
    if (l > 0.0f)
      for (int k = 0; k < 3; ++k) N[k] /= l;
  }
  Array3f_cross(T, N, B);
  for (uint32_t m = 0; m < b->lanes; ++m) {
    const uint64_t a0 = uint64_t(m) * Y + i0, a1 = uint64_t(m) * Y + i1;
    // The flag of the lower sample decides for the whole interval up to the next one. A held lane
    // is projected from its real position, dropping any part along T, while a free lane has the
    // same packed place at every sample.
    if (b->lane_held[a0]) {
      float d[3];
      for (int k = 0; k < 3; ++k) {
        const float p0 = b->lane_position[3 * a0 + k], p1 = b->lane_position[3 * a1 + k];
        d[k] = p0 + (p1 - p0) * f - centre[k];
      }
      x[m] = Array3f_dot(d, N);
      y[m] = Array3f_dot(d, B);
    } else {
      x[m] = b->u[m];
      y[m] = b->v[m];
    }
    radius[m] = b->lane_radius[a0] + (b->lane_radius[a1] - b->lane_radius[a0]) * f;
  }
}

bool CableWrap_solve(const CableWrapSolveContext* ctx, CableWrapSolveScratch* scratch, uint64_t job_index,
                     CableWrapSolveResult* result) {
  const CableWrapJob* job = &ctx->jobs->jobs[job_index];
  const CableWrapCurves* view = ctx->view;
  const Curves* curves = ctx->curves;
  // These clamps keep the lanes within the fixed 64-entry section arrays and the samples within
  // the 2048-float slots of the work area.
  const uint32_t L = std::min(job->site_count, kCableWrapPackMax);
  const uint32_t Y = std::min(job->per_site, kCableWrapSolveSamples);
  // An empty job counts as solved and leaves its result untouched.
  if (L == 0 || Y == 0) return true;
  const uint64_t n = uint64_t(L) * Y;
  float* lane_pos = static_cast<float*>(Heap_alloc(n * 3 * sizeof(float)));
  uint8_t* held = static_cast<uint8_t*>(Heap_alloc(n));
  float* lane_r = static_cast<float*>(Heap_alloc(n * sizeof(float)));
  if (!lane_pos || !held || !lane_r) {
    Heap_free(lane_pos);
    Heap_free(held);
    Heap_free(lane_r);
    return false;
  }
  const uint32_t* lane_curve = ctx->jobs->site_curve + job->first_site;
  const float* params = ctx->jobs->params + job->first_param;
  const float* pin = view->attrs.pin;
  const bool has_rings = ctx->rings && ctx->rings->count > 0;
  bool any_held = false, any_fixed = false;
  for (uint32_t m = 0; m < L; ++m) {
    const uint32_t c = lane_curve[m];
    const bool fixed = view->selection[c] == kCableWrapFixedHost;
    any_fixed |= fixed;
    for (uint32_t i = 0; i < Y; ++i) {
      const uint64_t a = uint64_t(m) * Y + i;
      uint32_t s = 0;
      float* p = lane_pos + 3 * a;
      // The parameters keep the job's own stride, per_site, while the lane arrays use the clamped
      // Y. With per_site 3000, lane 1 starts at parameter 3000 but at array entry 2048.
      CableWrap_curve_point(view, c, params[uint64_t(m) * job->per_site + i], p, nullptr, &s);
      // The larger radius of the two points around the sample is used, so a taper is never taken
      // as thinner than it is.
      lane_r[a] = std::max(PointRadius(curves, s), PointRadius(curves, s + 1));
      // A sample is held if its curve is a fixed host, or if a curve that is not a child has a pin
      // of at least 0.5 at either neighbouring point. The ring test runs only for samples still
      // free after that.
      bool h = fixed || (!view->child[c] && (pin[s] >= 0.5f || pin[s + 1] >= 0.5f));
      if (!h && has_rings && CableWrapRings_contains(ctx->rings, curves, p)) h = true;
      held[a] = h ? 1 : 0;
      any_held |= h;
    }
  }
  // Work-area arrays.
  float* w = scratch->work;
  // The work area is cut into slots of 2048 floats. The bundle points straight into them, so they
  // must stay untouched until the sleeve or band path has returned.
  float* C[3] = {w, w + kCableWrapSolveSamples, w + 2 * kCableWrapSolveSamples};
  float* tmp = w + 3 * kCableWrapSolveSamples;
  float* T[3] = {w + 6 * kCableWrapSolveSamples, w + 7 * kCableWrapSolveSamples, w + 8 * kCableWrapSolveSamples};
  float* N[3] = {w + 9 * kCableWrapSolveSamples, w + 10 * kCableWrapSolveSamples, w + 11 * kCableWrapSolveSamples};
  float* hold_arc = w + 12 * kCableWrapSolveSamples;
  // Three floats per sample take slots 13 to 15, which reaches exactly the end of the sixteen
  // arrays.
  float* hold_off = w + 13 * kCableWrapSolveSamples;  // three per sample
  for (uint32_t i = 0; i < Y; ++i) {
    float sw = 0.0f, s[3] = {0.0f, 0.0f, 0.0f};
    for (uint32_t m = 0; m < L; ++m) {
      // A fixed host all but dictates the centre: with one fixed lane at 0 and one free lane at 1,
      // the centre lies at 1/1001. Lanes held only by pins or rings still weigh 1.
      const float wt = view->selection[lane_curve[m]] == kCableWrapFixedHost ? kFixedWeight : 1.0f;
      const float* p = lane_pos + 3 * (uint64_t(m) * Y + i);
      sw += wt;
      for (int k = 0; k < 3; ++k) s[k] += wt * p[k];
    }
    for (int k = 0; k < 3; ++k) C[k][i] = s[k] / sw;
  }
  const uint32_t mid = Y / 2;
  const CableWrapOptions* o = ctx->options;
  // With a fixed host present the centreline has to follow it, so no shaping is done. Two samples
  // or fewer have no bend to take out.
  if (!any_fixed && Y > 2) {
    if (ctx->sleeve) {
      float spread = 0.0f;
      for (uint32_t m = 0; m < L; ++m) {
        const uint64_t a = uint64_t(m) * Y + mid;
        const float* p = lane_pos + 3 * a;
        const float d[3] = {p[0] - C[0][mid], p[1] - C[1][mid], p[2] - C[2][mid]};
        spread = std::max(spread, std::sqrt(Array3f_dot(d, d)) + lane_r[a]);
      }
      // The half-window grows with the bundle's width and the stiffness, counted in samples
      // through the pitch. A spread of 0.02, stiffness 4 and pitch 0.005 give 0.02 * 4 / 0.005 *
      // 0.5 = 8, so up to 17 samples are averaged.
      float h = std::max(spread, 0.001f) * std::max(o->stiffness, 1.0f) / std::max(job->pitch, 0.0001f) * 0.5f;
      h = std::min(std::max(h, 1.0f), float(Y / 2));
      const uint32_t window = std::max(uint32_t(h), 1u);
      for (int k = 0; k < 3; ++k) Smooth(C[k], tmp, Y, window);
    } else {
      // Fitting each axis against the same sample index gives one straight line in space.
      for (int k = 0; k < 3; ++k) FitLine(C[k], Y);
    }
  }
  // The frames are taken from the shaped centreline, so this has to follow the smoothing or the
  // line fit.
  CableBuilder_polyline_frames(C[0], C[1], C[2], Y, 0, ctx->up, T[0], T[1], T[2], N[0], N[1], N[2]);
  CableWrapBundle b;
  std::memset(&b, 0, sizeof(b));
  b.context = ctx;
  b.scratch = scratch;
  b.job = job;
  b.job_index = job_index;
  b.lanes = L;
  b.samples = Y;
  b.lane_curve = lane_curve;
  for (int k = 0; k < 3; ++k) b.centre[k] = C[k], b.tangent[k] = T[k], b.normal[k] = N[k];
  b.lane_position = lane_pos;
  b.lane_held = held;
  b.lane_radius = lane_r;
  b.thickness = o->thickness;
  float radius_mid[kCableWrapPackMax];
  uint8_t held_mid[kCableWrapPackMax];
  {
    const float t[3] = {T[0][mid], T[1][mid], T[2][mid]};
    const float nn[3] = {N[0][mid], N[1][mid], N[2][mid]};
    float bb[3];
    Array3f_cross(t, nn, bb);
    for (uint32_t m = 0; m < L; ++m) {
      const uint64_t a = uint64_t(m) * Y + mid;
      const float* p = lane_pos + 3 * a;
      const float d[3] = {p[0] - C[0][mid], p[1] - C[1][mid], p[2] - C[2][mid]};
      // The offset from the centre, split along N and B, is the lane's starting place in the
      // section.
      b.u[m] = Array3f_dot(d, nn);
      b.v[m] = Array3f_dot(d, bb);
      radius_mid[m] = lane_r[a];
      held_mid[m] = held[a];
    }
  }
  // Packing rewrites b.u and b.v in place, and this one section serves the whole length of the
  // bundle.
  CableWrap_pack_section(b.u, b.v, radius_mid, held_mid, L, o->tightness, job->seed);
  float R = 0.0f;
  // R reaches the outer edge of the furthest lane: a centre at (0.03, 0.04) with radius 0.01 gives
  // 0.06.
  for (uint32_t m = 0; m < L; ++m) R = std::max(R, std::sqrt(b.u[m] * b.u[m] + b.v[m] * b.v[m]) + radius_mid[m]);
  b.radius = R;
  const CableScene* scene = ctx->scene;
  // One held sample anywhere keeps the whole bundle where it is, since held lanes cannot follow a
  // lift.
  if (!any_held && scene) {
    if (scene->ground_on) {
      for (uint32_t i = 0; i < Y; ++i) {
        const float t[3] = {T[0][i], T[1][i], T[2][i]};
        const float nn[3] = {N[0][i], N[1][i], N[2][i]};
        float bb[3];
        Array3f_cross(t, nn, bb);
        float depth = 0.0f;
        for (uint32_t m = 0; m < L; ++m) {
          const float off[3] = {b.u[m] * nn[0] + b.v[m] * bb[0], b.u[m] * nn[1] + b.v[m] * bb[1],
                                b.u[m] * nn[2] + b.v[m] * bb[2]};
          // Depth is how far the lowest lane surface hangs below the centre, measured along up.
          depth = std::max(depth, lane_r[uint64_t(m) * Y + i] - Array3f_dot(off, ctx->up));
        }
        const float c[3] = {C[0][i], C[1][i], C[2][i]};
        // With depth 0.05, thickness 0.01, ground at 0 and the centre at height 0.02, the lift is
        // 0.04. The sum relies on up being a unit vector.
        const float lift = depth + o->thickness + scene->ground_height - Array3f_dot(c, ctx->up);
        if (lift > 0.0f)
          for (int k = 0; k < 3; ++k) C[k][i] += lift * ctx->up[k];
      }
    }
    // Meshes can lie on any side, so the clearance is the full bundle radius and not the downward
    // depth used for the ground.
    if (scene->mesh) CableBuilder_push_out_all(scene, o->thickness + R, C[0], C[1], C[2], Y);
  }
  // Lane holds: each free lane drawn to its packed place along the wrap.
  bool ok = true;
  float D = 0.0f;
  // The first pass only finds D, the largest offset over all host lanes; the second adds the
  // holds. The falloff needs the final D, so that a large shift fades over a longer stretch: D =
  // 0.05 with release 0.1 gives 0.2.
  for (int pass = 0; pass < 2 && ok; ++pass) {
    const float falloff = std::max(o->release, 4.0f * D);
    for (uint32_t m = 0; m < L && ok; ++m) {
      const uint32_t c = lane_curve[m];
      if (view->selection[c] != kCableWrapHost) continue;
      for (uint32_t i = 0; i < Y; ++i) {
        const uint64_t a = uint64_t(m) * Y + i;
        float* off = hold_off + 3 * i;
        if (held[a]) {
          // Held samples stay in the span with a zero offset, so the hold does not pull them from
          // their place.
          off[0] = off[1] = off[2] = 0.0f;
        } else {
          const float t[3] = {T[0][i], T[1][i], T[2][i]};
          const float nn[3] = {N[0][i], N[1][i], N[2][i]};
          float bb[3];
          Array3f_cross(t, nn, bb);
          for (int k = 0; k < 3; ++k)
            off[k] = C[k][i] + b.u[m] * nn[k] + b.v[m] * bb[k] - lane_pos[3 * a + k];
        }
        hold_arc[i] = params[uint64_t(m) * job->per_site + i];
        if (pass == 0) D = std::max(D, std::sqrt(Array3f_dot(off, off)));
      }
      if (pass == 0) continue;
      // A lane running against the bundle has falling arc values. Turning it round first leaves
      // the insertion sort below little to move, where it would otherwise take quadratic time.
      if (hold_arc[Y - 1] < hold_arc[0]) {
        std::reverse(hold_arc, hold_arc + Y);
        for (uint32_t i = 0, j = Y - 1; i < j; ++i, --j)
          for (int k = 0; k < 3; ++k) std::swap(hold_off[3 * i + k], hold_off[3 * j + k]);
      }
      // The sort puts any remaining disorder into rising arc order and moves each offset triple
      // along with its arc value. Equal values keep their order.
      for (uint32_t i = 1; i < Y; ++i) {
        const float key = hold_arc[i];
        const float ko[3] = {hold_off[3 * i], hold_off[3 * i + 1], hold_off[3 * i + 2]};
        uint32_t j = i;
        while (j > 0 && hold_arc[j - 1] > key) {
          hold_arc[j] = hold_arc[j - 1];
          for (int k = 0; k < 3; ++k) hold_off[3 * j + k] = hold_off[3 * (j - 1) + k];
          --j;
        }
        hold_arc[j] = key;
        for (int k = 0; k < 3; ++k) hold_off[3 * j + k] = ko[k];
      }
      ok = CableWrap_holds_add(&result->holds, c, hold_arc, hold_off, Y, kCableWrapHoldLane, falloff);
    }
  }
  // The lane arrays are freed right after this call, so neither path may keep pointers from the
  // bundle in the result.
  if (ok) ok = ctx->sleeve ? CableWrap_solve_sleeve(&b, result) : CableWrap_solve_bands(&b, result);
  Heap_free(lane_pos);
  Heap_free(held);
  Heap_free(lane_r);
  return ok;
}

}  // namespace brim
