/*
 * Turns planned cables into batch points: runs wound round their sources, loops hanging between
 * the runs, and a tail at either end. One LayState per cable is passed through a fixed chain of
 * steps, each reading what earlier ones left in it. Signs and offsets place the loop anchors, the
 * anchors give the angles the runs must start and end at, and the runs reserve the slots the loops
 * fill. Tails grow from body points already written, and taper and pins come last because they
 * work on finished points. Every cable writes between its own two point offsets, so the order in
 * which cables are laid does not matter here.
 */
#include "cables/along_route/cable_along_route.h"

#include <cmath>
#include <cstring>

#include "cables/builder/cable_builder.h"
#include "cables/colliders/cable_colliders.h"
#include "cables/drape/cable_drape.h"
#include "cables/draws/cable_draws.h"
#include "cables/loop_layout/cable_loop_layout.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/route_planner/cable_route_planner.h"
#include "cables/source_queries/cable_source_queries.h"
#include "cables/spans/cable_spans.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
constexpr uint32_t kFixedRun = 256;  // run points kept on the stack
constexpr uint32_t kFixedTail = 64;  // start-tail points kept on the stack

// Salts of the cable's noise.
constexpr uint64_t kSaltRate = 3, kSaltWander = 17, kSaltLoose = 23, kSaltLoop = 29;

// Returns the length from before the division. A vector of 1e-20 or shorter is left unscaled,
// which is why callers test the result and put another direction in its place.
inline float norm_into(float* v) {
  const float l = std::sqrt(Array3f_dot(v, v));
  if (l > 1e-20f) v[0] /= l, v[1] /= l, v[2] /= l;
  return l;
}
inline float smoothstep(float t) {
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return (3.0f - 2.0f * t) * t * t;
}
// Shifts x by whole turns into the turn that starts at a. With a = 0, 7 becomes about 0.717 and -1
// about 5.283; with a = -pi the result is the shorter signed angle.
inline float wrap_from(float x, float a) { return x - std::floor((x - a) / kTwoPi) * kTwoPi; }
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The settings this body uses, clamped once per call.
struct Tuning {
  float w4, w1, ws, loose, taper, mess, stub, stiffness;
  int32_t colliders, meshes;
};

// Most values that are not finite become a default here, so the steps after it can use them
// without testing again.
Tuning tune(const CableAlongContext* c) {
  const CablesSectionSettings& s = *c->settings;
  Tuning t{};
  t.w4 = clampf(finite_or(s.wander, 0.0f), 0.0f, 4.0f);
  // The same wander held to 1, for use in the winding rate, where a larger share would swing the
  // rate too far.
  t.w1 = t.w4 < 1.0f ? t.w4 : 1.0f;
  // Noise positions are divided by this scale, so it must stay above zero. An infinite scale is
  // kept: every position then divides to 0 and the noise becomes constant.
  t.ws = std::isnan(s.wander_scale) ? 0.001f : (s.wander_scale < 0.001f ? 0.001f : s.wander_scale);
  t.loose = clampf(finite_or(s.loose, 0.0f), 0.0f, 40.0f);
  t.taper = clampf(finite_or(s.taper, 0.0f), 0.0f, 0.95f);
  t.mess = clampf(finite_or(s.mess, 0.0f), 0.0f, 1.0f);
  t.stub = std::isnan(s.stub) ? 0.0f : (s.stub < 0.0f ? 0.0f : s.stub);
  t.stiffness = std::isfinite(s.stiffness) ? clampf(s.stiffness, 0.0f, 100.0f) : 8.0f;
  t.colliders = CableBuilder_scene_has_colliders(c->scene);
  // A mesh without a bvh counts as no mesh, because the closest-point search in the end tail reads
  // the bvh directly.
  t.meshes = c->scene && c->scene->mesh && c->scene->mesh->bvh ? 1 : 0;
  return t;
}

// Scratch of n floats on the stack for short runs, the engine heap past it.
struct Scratch {
  float* p = nullptr;
  bool heap = false;
  // n counts floats, not points. After a heap request p may be null, and the callers test for that
  // and take a simpler path; n = 0 stays on the stack.
  Scratch(float* fixed, uint32_t fixed_n, uint64_t n) {
    if (n <= fixed_n) {
      p = fixed;
    } else {
      p = static_cast<float*>(Heap_alloc_array(n, sizeof(float)));
      heap = true;
    }
  }
  ~Scratch() {
    if (heap && p) Heap_free(p);
  }
  // A copy would hold the same heap block and free it a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

struct Lay {
  const CableAlongContext* c;
  const Tuning* t;
  const CablePlan* plan;
  const CableLoopLayout* lay;
  // down is the negated up of the context, kept here because offsets, looseness and tails all fall
  // along it.
  float r, down[3];
  uint64_t seed;
};

// Source and distance of local run distance x on run k.
void run_map(const Lay& L, uint32_t k, float x, uint32_t* source, float* s) {
  // Run 1 of a crossing cable is placed from the plan: start 2, end_dir -1 and x 0.5 give 1.5 on
  // end_source. Other runs use the layout: start 2, run_dir -1, run_offset 5 and x 0.5 give -(2 +
  // 0.5) + 5 = 2.5.
  if (L.plan->crosses && k == 1) {
    *source = L.plan->end_source;
    *s = L.lay->runs[1].start + L.plan->end_dir * x;
    return;
  }
  *source = L.lay->run_source[k];
  *s = L.lay->run_dir[k] * (L.lay->runs[k].start + x) + L.lay->run_offset[k];
}

// The seed is the cable's own, and each use has its own salt, so rate, wander, looseness and loops
// do not move in step.
float noise(const Lay& L, float x, uint64_t salt) { return CableBuilder_value_noise(L.seed, salt, x); }

// d is stored as the lift direction, so a zero d leaves the point with no direction to be lifted
// in. Radius and pin are left to the steps that own them.
void write_point(const CableAlongContext* c, uint64_t q, const float p[3], const float d[3], uint8_t state,
                 uint32_t source, float s, float angle) {
  CableBatch* b = c->batch;
  b->x[q] = p[0], b->y[q] = p[1], b->z[q] = p[2];
  c->point_state[q] = state;
  c->wind_source[q] = source;
  c->wind_s[q] = s;
  c->wind_angle[q] = angle;
  c->lift_x[q] = d[0], c->lift_y[q] = d[1], c->lift_z[q] = d[2];
}

// A point resting on the scene is lifted straight up, not away from a source as a wound point is.
void set_up_direction(const CableAlongContext* c, uint64_t q) {
  c->lift_x[q] = c->up[0], c->lift_y[q] = c->up[1], c->lift_z[q] = c->up[2];
}

// Smooths the winding u over the window W along d (ends kept).
void smooth_winding(float* u, const float* d, uint32_t n, float W, float D, float* out) {
  // Both window ends move forward only, which makes one pass enough but needs d in ascending
  // order. W must be above zero, as it is divided by below; the caller checks that.
  uint32_t lo = 0, hi = 0;
  for (uint32_t i = 0; i < n; ++i) {
    while (d[lo] < d[i] - W) ++lo;
    while (hi + 1 < n && d[hi + 1] <= d[i] + W) ++hi;
    double sum = 0.0, wsum = 0.0;
    for (uint32_t j = lo; j <= hi; ++j) {
      // Each sample counts by the length it covers, half the gap to either side, so crowded points
      // do not outweigh sparse ones. The small addition keeps a group of coincident points from
      // having no weight at all.
      const float dm = d[j > 0 ? j - 1 : 0], dp = d[j + 1 < n ? j + 1 : n - 1];
      const float du = 0.5f * (dp - dm) + 1e-6f;
      // The weight is 1 at the centre, 0.5625 half a window away and 0 at the window's edge.
      const float e = (d[j] - d[i]) / W, f = 1.0f - e * e;
      const double w = double(f * f) * double(du);
      sum += w * double(u[j]), wsum += w;
    }
    const float a = wsum > 0.0 ? float(sum / wsum) : u[i];
    // The blend follows the distance to the nearer end: nothing at the first and last point, full
    // smoothing from W inwards. The total winding of the run therefore stays the same.
    const float m = d[i] < D - d[i] ? d[i] : D - d[i];
    out[i] = u[i] + smoothstep(m / W) * (a - u[i]);
  }
  // Results are gathered in out first, since the windows of later points still read the unsmoothed
  // u behind them.
  memcpy(u, out, n * sizeof(float));
}

// Resamples (s, u) at n equal lengths of the polyline (s, u Lt).
void even_spacing(float* s, float* u, uint32_t n, float Lt, float* scratch) {
  // scratch must hold 3 * n floats, one third each for the running length, the new s and the new
  // u. n must be at least 2.
  float* len = scratch;
  float* ns = scratch + n;
  float* nu = scratch + 2 * n;
  len[0] = 0.0f;
  for (uint32_t i = 1; i < n; ++i) {
    // u is in turns, and Lt is the length of one turn, so the step is measured on the unrolled
    // surface: 3 along the source and 4 round it make 5.
    const float a = s[i] - s[i - 1], b = (u[i] - u[i - 1]) * Lt;
    len[i] = len[i - 1] + std::sqrt(a * a + b * b);
  }
  const float total = len[n - 1];
  uint32_t j = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The last point is copied, not interpolated, so rounding cannot shift the angle at which the
    // run meets its loop.
    if (i == n - 1) {
      ns[i] = s[n - 1], nu[i] = u[n - 1];
      break;
    }
    const float want = total * float(i) / float(n - 1);
    while (j + 2 < n && len[j + 1] < want) ++j;
    // j goes no further than n - 2, so j + 1 is a valid index. A segment of zero length takes its
    // first point.
    const float seg = len[j + 1] - len[j];
    const float f = seg > 0.0f ? clampf((want - len[j]) / seg, 0.0f, 1.0f) : 0.0f;
    ns[i] = s[j] + f * (s[j + 1] - s[j]);
    nu[i] = u[j] + f * (u[j + 1] - u[j]);
  }
  memcpy(s, ns, n * sizeof(float));
  memcpy(u, nu, n * sizeof(float));
}

// Rodrigues' rotation. The axis must have unit length, or the result is scaled as well as turned.
void rotate_about(const float* p, const float* origin, const float* axis, float angle, float* out) {
  float v[3] = {p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]}, kxv[3];
  Array3f_cross(axis, v, kxv);
  const float cs = std::cos(angle), sn = std::sin(angle), kd = Array3f_dot(axis, v) * (1.0f - cs);
  for (int a = 0; a < 3; ++a) out[a] = origin[a] + v[a] * cs + kxv[a] * sn + axis[a] * kd;
}

// The run's (s, u) point by point (local parameterisation, gathering
// factor applied), so that a run without room for its values can be
// walked again.
struct RunWalk {
  // A walker is used up by walking: each point builds on the one before, so next() has to be
  // called cnt times in order, and a second pass needs a new walker.
  const Lay* L;
  const CableRun* run;
  uint32_t k, idx = 0, cnt;
  float j1, j2, w, gf, ws, mess, w1;
  float x_prev = 0.0f, u_prev = 0.0f, u_free = 0.0f;
  uint32_t source = 0;
  RunWalk(const Lay& l, uint32_t run_k, const Tuning& t) : L(&l), run(&l.lay->runs[run_k]), k(run_k) {
    // One starting point plus the steps of the three parts. AlongRoute_wound_runs counts the same
    // way when it gives out slots, so the two sums must stay equal.
    cnt = run->points_start + 1 + run->points_free + run->points_end;
    j1 = CableBuilder_jitter(uint32_t(l.seed), k + 70, 11, t.mess);
    j2 = CableBuilder_jitter(uint32_t(l.seed), k + 70, 12, t.mess);
    w = l.plan->turns;
    // Scales the turns of a run that winds round gathered sources; a run without gathering keeps
    // 1.
    gf = l.lay->gather_count[k] > 0 ? l.lay->gather_factor[k] : 1.0f;
    ws = t.ws, mess = t.mess, w1 = t.w1;
    float s0;
    run_map(l, k, 0.0f, &source, &s0);
  }
  void put(float x, float uu, float* s, float* u) {
    run_map(*L, k, x, &source, s);
    *u = lay_u(uu);
    // u_prev keeps the turns before the gathering factor. Were the scaled value kept, the factor
    // would be applied again at each step.
    x_prev = x, u_prev = uu;
  }
  float lay_u(float uu) const { return gf != 1.0f ? uu * gf : uu; }
  void next(float* s, float* u) {
    const uint32_t ps = run->points_start, pf = run->points_free, pe = run->points_end;
    const uint32_t i = idx++;
    if (ps > 0 && i <= ps) {
      const float tt = float(i) / float(ps);
      // The jitter term vanishes at tt = 0 and tt = 1, so the wrap begins at 0 and ends at
      // grip_start whatever j1 is. With j1 = 0.2 the halfway point has 0.55 of the grip instead of
      // 0.5.
      put(run->wrap_start * tt, (tt + j1 * tt * (1.0f - tt)) * run->grip_start, s, u);
    } else if (pf > 0 && i <= ps + pf) {
      // Without a start wrap no earlier point has set these, and the first free step needs a place
      // and a winding to advance from.
      if (ps == 0 && i == 0) x_prev = run->wrap_start, u_prev = run->grip_start;
      const float x = run->wrap_start + float(i - ps) * run->free / float(pf);
      // Turns per unit length, varied by noise along the source. Mess and wander together weigh
      // the noise by up to 1.75, so a strongly negative value could turn the rate round; the floor
      // of a twentieth of w on the line after keeps the winding going forward.
      const float rate0 =
          w * (1.0f + CableBuilder_value_noise(L->seed, kSaltRate, (run->start + x) / ws) * (0.9f * mess + 0.85f * w1));
      const float rate = rate0 > 0.05f * w ? rate0 : 0.05f * w;
      put(x, (i == 0 ? run->grip_start : u_prev + rate * (x - x_prev)), s, u);
    } else if (pe > 0 && i < cnt) {
      // Remembers the winding reached before the end wrap, which then adds its own turns to it.
      // With 4 start and 10 free steps the first end-wrap point is 15; with neither, it is point 0
      // and the wrap starts from zero.
      if (i == (ps > 0 || pf > 0 ? ps + pf + 1 : 0)) u_free = i > 0 ? u_prev : 0.0f;  // the first end-wrap point
      const float tt = float(i - ps - pf) / float(pe);
      put(run->wrap_start + run->free + run->wrap_end * tt, u_free + (tt + j2 * tt * (1.0f - tt)) * run->grip_end, s,
          u);
    } else {
      put(x_prev, u_prev, s, u);  // a run with nothing to wind: one point
    }
  }
};

struct LoopSpan {
  CableSpan span;
  // A is the anchor the loop leaves from and chord the unit direction to the other anchor. a is
  // the angle of leaving, and s_a and s_b are the distances along the two sources.
  float A[3], chord[3], a, s_a, s_b;
};

// What the steps of one cable's lay share: its plan and point slots, its
// layout, and the signs, offsets, spans and angles one step leaves for the
// next.
struct LayState {
  const CableAlongContext* c;
  const Tuning* t;
  const CablePlan* plan;
  CableBatch* b;
  const CableSources* src;
  uint64_t p0, p1;
  float r, R_src;
  uint64_t seed;
  CableLoopLayout lay;
  uint32_t n;
  Lay L;
  // n loops separate n + 1 runs, hence one more entry here than for loops: loop j lies between run
  // j and run j + 1.
  float sign[kCableMaxLoops + 1];
  float off[kCableMaxLoops + 1][3];
  uint8_t has_off[kCableMaxLoops + 1];
  LoopSpan spans[kCableMaxLoops];
  // The angle at which run k takes over from loop k - 1. Run 0 has no loop before it and does not
  // read its entry.
  float entry[kCableMaxLoops + 1] = {};
  CableWrapOutlineCache cache;
  float a0, dangle_dir[3];
  // Zero means the loop was never given slots. No real loop can start at slot 0, because a run of
  // at least one point comes before it.
  uint64_t loop_first[kCableMaxLoops] = {};
};

// The tails are laid against the scene only when it has something to lay on.
bool lays_on_scene(const LayState& S) { return S.c->scene && (S.t->colliders || S.t->meshes); }

void AlongRoute_write_attributes(const LayState& S, uint32_t i) {
  const CablesSectionSettings& st = *S.c->settings;
  const CablePlan* plan = S.plan;
  CableBatch* b = S.b;
  const CableSource& source = S.src->cables[plan->source];
  const uint64_t seed_s = uint64_t(uint32_t(st.seed));
  // The id is made from the seed, the source's id and the cable's index on that source, not from
  // its place in the batch, so cables planned on other sources do not change it.
  b->id[i] = CableDraw_id(CableDraw_seq(CableDraw_key(seed_s ^ 0xC0FFEEull, source.id), plan->index));
  b->parent[i] = source.id;
  b->style[i] = uint64_t(int64_t(st.style));
  b->slot[i] = uint64_t(int64_t(st.slot));
  b->flat[i] = 1.0f;
  // Set for every slot beforehand, since tail and unfilled slots get no source from the later
  // steps. Taper lowers some of these radii afterwards.
  for (uint64_t q = S.p0; q < S.p1; ++q) b->radius[q] = S.r, S.c->wind_source[q] = plan->source;
}

void AlongRoute_lay_out(LayState& S) {
  const CableAlongContext* c = S.c;
  CableBuilder_layout_cable(c, S.plan, &S.lay);
  // The arrays of LayState have fixed sizes, so loops past kCableMaxLoops are left out instead of
  // written beyond them.
  S.n = S.lay.loop_count < kCableMaxLoops ? S.lay.loop_count : kCableMaxLoops;
  // L points into S itself, so S must not be copied or moved from here on, and its radius and seed
  // have to be set already.
  S.L = Lay{c, S.t, S.plan, &S.lay, S.r, {-c->up[0], -c->up[1], -c->up[2]}, S.seed};
}

void AlongRoute_winding_signs(LayState& S) {
  const CablePlan* plan = S.plan;
  const uint32_t n = S.n;
  float* sign = S.sign;
  sign[0] = plan->twist;
  for (uint32_t k = 1; k <= n; ++k) {
    sign[k] = sign[k - 1];
    // With direction 3 each loop gives an even chance of reversing the winding, and later runs
    // carry the new sense on until the next reversal. The draw depends on the run's number, not on
    // the draws before it.
    if (S.c->settings->direction == 3 && CableDraw_draw(CableDraw_key(S.seed, k + 90), 5) < 0.5f) sign[k] = -sign[k];
  }
  // On a crossing the planned side replaces whatever sign the loop above gave run 1.
  if (plan->crosses && n >= 1) sign[1] = plan->side;
}

// A messy run with nothing to wind is moved off its source in a drawn
// direction turned away from below, then kept clear of meshes and ground.
void AlongRoute_mess_offsets(LayState& S) {
  const CableAlongContext* c = S.c;
  const Tuning& t = *S.t;
  const CablePlan* plan = S.plan;
  const float r = S.r;
  const Lay& L = S.L;
  for (uint32_t k = 0; k <= S.n; ++k) {
    float* off = S.off[k];
    off[0] = off[1] = off[2] = 0.0f;
    S.has_off[k] = 0;
    const CableRun& run = S.lay.runs[k];
    // The zeros are compared exactly: any grip or free length, however small, means the run winds
    // and stays on its source.
    if (!(t.mess > 0.0f) || plan->crosses || plan->dangles || run.grip_start != 0.0f || run.grip_end != 0.0f ||
        run.free != 0.0f)
      continue;
    const uint64_t K = CableDraw_key(S.seed, k + 70);
    const float angle = kTwoPi * CableDraw_draw(K, 0);
    // Between a quarter and all of mess * r. A draw of 0.6 with mess 0.5 and radius 0.02 gives 0.7
    // * 0.5 * 0.02 = 0.007.
    const float amp = (0.75f * CableDraw_draw(K, 1) + 0.25f) * t.mess * r;
    uint32_t rs;
    float s0;
    run_map(L, k, 0.0f, &rs, &s0);
    CableSample F;
    CableBuilder_sources_sample(S.src, rs, s0, &F);
    float d[3], g[3];
    for (int a = 0; a < 3; ++a) d[a] = std::cos(angle) * F.normal[a] + std::sin(angle) * F.binormal[a];
    const float dt = Array3f_dot(L.down, F.tangent);
    for (int a = 0; a < 3; ++a) g[a] = L.down[a] - dt * F.tangent[a];
    // g is the part of down that is square to the source. A drawn direction with a negative share
    // of g is mirrored in the plane square to g, which flips that share and keeps the length. On a
    // nearly vertical source g vanishes and the draw stands.
    const float g2 = Array3f_dot(g, g), dg = Array3f_dot(d, g);
    if (dg < 0.0f && g2 > 1e-6f)
      for (int a = 0; a < 3; ++a) d[a] -= 2.0f * dg / g2 * g[a];
    float P[3];
    for (int a = 0; a < 3; ++a) P[a] = F.position[a] + amp * d[a];
    // P is the shifted centre line, not the cable. The cable lies r plus the source radius away
    // from it, and its far side another r, so the clearance is the source radius plus two cable
    // radii; the ground test below uses the same sum.
    if (t.meshes) CableBuilder_push_out_all(c->scene, 2.0f * r + F.radius, &P[0], &P[1], &P[2], 1);
    if (c->scene && c->scene->ground_on) {
      const float floor = c->scene->ground_height + F.radius + 2.0f * r, h = Array3f_dot(P, c->up);
      if (h < floor)
        for (int a = 0; a < 3; ++a) P[a] += (floor - h) * c->up[a];
    }
    // Measured after the pushes, so the stored offset already includes them. has_off also switches
    // looseness off and gives the run's points state 3.
    for (int a = 0; a < 3; ++a) off[a] = P[a] - F.position[a];
    S.has_off[k] = 1;
  }
}

// Each loop's span between its anchors, the anchors set twice so the
// sides follow the span's own end tangents, and the angles the loop
// leaves and re-enters its sources at.
void AlongRoute_loop_spans(LayState& S) {
  const CableAlongContext* c = S.c;
  const CablePlan* plan = S.plan;
  const CableSources* src = S.src;
  const CableLoopLayout& lay = S.lay;
  const float r = S.r;
  const float* sign = S.sign;
  CableWrapOutlineCache& cache = S.cache;
  for (uint32_t j = 0; j < S.n; ++j) {
    const CableLoop& loop = lay.loops[j];
    uint32_t sa = lay.run_source[j], sb;
    // Distances here must follow the same mapping as run_map, or the loop would start away from
    // the end of its run.
    const float da = lay.run_dir[j] * loop.start + lay.run_offset[j];
    float db;
    if (plan->crosses && j == 0) {
      sb = plan->end_source, db = loop.end;
    } else {
      sb = lay.run_source[j + 1], db = lay.run_dir[j + 1] * loop.end + lay.run_offset[j + 1];
    }
    CableSample FA, FB;
    CableBuilder_sources_sample(src, sa, da, &FA);
    CableBuilder_sources_sample(src, sb, db, &FB);
    float A[3], B[3], sideA[3], sideB[3], tan[3];
    memcpy(A, FA.position, sizeof A);
    memcpy(B, FB.position, sizeof B);
    CableSpan span;
    // The first pass runs from source centre to source centre, just to learn roughly how the span
    // leaves them. The second starts from anchors on the surfaces, so its tangents, and the sides
    // chosen from them, fit the real span better.
    for (int pass = 0; pass < 2; ++pass) {
      float ab[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
      // The length is the straight distance plus slack: anchors 2 apart with slack 0.1 get 2.2.
      CableSpan_init(&span, A, B, std::sqrt(Array3f_dot(ab, ab)) * (1.0f + loop.slack), c->up);
      CableSpan_tangent(&span, 0.0f, tan);
      CableBuilder_side_direction(&FA, tan, sign[j], c->up, sideA);
      CableSpan_tangent(&span, span.length, tan);
      // The far anchor belongs to the next run, so it takes that run's sign.
      CableBuilder_side_direction(&FB, tan, sign[j + 1], c->up, sideB);
      for (int a = 0; a < 3; ++a) {
        A[a] = FA.position[a] + (r + FA.radius) * sideA[a] + S.off[j][a];
        B[a] = FB.position[a] + (r + FB.radius) * sideB[a] + S.off[j + 1][a];
      }
      for (int end = 0; end < 2; ++end) {
        const uint32_t k = j + uint32_t(end);
        const uint32_t g = lay.gather_count[k];
        if (!g) continue;
        const CableSample& F = end ? FB : FA;
        const float* side = end ? sideB : sideA;
        float at[kCableGatherMax], pt[3], dir[3], pos, ang;
        memcpy(at, lay.gather_at[k], sizeof at);
        // The cached outline may belong to another run or to the other end, so it is dropped
        // before each use.
        cache.valid = 0;
        const float angle = std::atan2(Array3f_dot(side, F.binormal), Array3f_dot(side, F.normal));
        CableBuilder_wrap_outline_point(src, &F, angle, r, lay.gather_source[k], at, g, c->reach, pt, dir, &pos, &ang,
                                        &cache, end ? db : da);
        memcpy(end ? B : A, pt, sizeof pt);
      }
    }
    float ab[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    // The second pass moved the anchors once more, so the span is built again from their final
    // places.
    CableSpan_init(&span, A, B, std::sqrt(Array3f_dot(ab, ab)) * (1.0f + loop.slack), c->up);
    LoopSpan& ls = S.spans[j];
    ls.span = span;
    memcpy(ls.A, A, sizeof A);
    memcpy(ls.chord, ab, sizeof ab);
    // Coincident anchors have no chord; up takes its place, because the sway needs a unit axis to
    // turn about.
    if (!(norm_into(ls.chord) > 1e-20f)) memcpy(ls.chord, c->up, sizeof ls.chord);
    // Both angles are measured from the normal towards the binormal of the sampled frame, as the
    // runs measure theirs. Run j has to end at ls.a and run j + 1 begins at the entry angle set
    // below.
    ls.a = std::atan2(Array3f_dot(sideA, FA.binormal), Array3f_dot(sideA, FA.normal));
    ls.s_a = da, ls.s_b = db;
    S.entry[j + 1] = std::atan2(Array3f_dot(sideB, FB.binormal), Array3f_dot(sideB, FB.normal));
  }
}

// The angle the last run ends at and, for a dangling cable, the direction
// its end tail falls in.
void AlongRoute_dangling_end(LayState& S) {
  const CableAlongContext* c = S.c;
  const CablePlan* plan = S.plan;
  const float* sign = S.sign;
  S.a0 = S.n > 0 ? S.spans[0].a : 0.0f;
  float* dangle_dir = S.dangle_dir;
  dangle_dir[0] = dangle_dir[1] = dangle_dir[2] = 0.0f;
  if (plan->dangles) {
    CableSample F;
    CableBuilder_sources_sample(S.src, plan->source, plan->end, &F);
    float side[3];
    CableBuilder_side_direction(&F, S.L.down, sign[0], c->up, side);
    // Within about 18 degrees of vertical, down runs nearly along the source and picks no clear
    // side, so an angle is drawn from the cable's seed instead.
    if (std::fabs(Array3f_dot(F.tangent, c->up)) > 0.95f) {
      const float ang = kTwoPi * CableDraw_U(S.seed, 0xd7599677879feaeaull);
      float kxn[3];
      Array3f_cross(F.tangent, F.normal, kxn);
      for (int a = 0; a < 3; ++a) side[a] = std::cos(ang) * F.normal[a] + std::sin(ang) * kxn[a];
    }
    S.a0 = std::atan2(Array3f_dot(side, F.binormal), Array3f_dot(side, F.normal));
    // The direction round the source at the release point, turned by the winding sense, so the
    // tail leaves the way the cable was winding.
    Array3f_cross(F.tangent, side, dangle_dir);
    for (int a = 0; a < 3; ++a) dangle_dir[a] *= sign[0];
  }
}

// One run's winding as its emission reads it: the stored (s, u, d, f)
// arrays when there was room, smoothed, turned to meet the next loop and
// resampled; else only the figures the re-walk needs.
struct RunValues {
  uint32_t cnt, src_k, g;
  // correct says the run must be turned by ck radians to meet its end angle; folded says that turn
  // is already in u and must not be added a second time.
  bool into_loop, stored, correct, folded;
  float *s, *u, *d, *f;
  float s0, s_last, u_last, D, ck;
};

float run_fraction(const RunValues& v, uint32_t ii, float di) {
  // A run of zero length has no distances to divide by, so the share comes from the index: point 2
  // of 5 gives 0.5.
  return v.D > 0.0f ? di / v.D : (v.cnt > 1 ? float(ii) / float(v.cnt - 1) : 0.0f);
}

void AlongRoute_run_values(const LayState& S, uint32_t k, RunWalk& walk, const Scratch& arrays, const Scratch& work,
                           RunValues& v) {
  const Tuning& t = *S.t;
  const float r = S.r;
  const uint32_t cnt = v.cnt;
  // Without room for the run's own values they are walked again point by
  // point: the run is then emitted unsmoothed and unresampled.
  const bool stored = arrays.p != nullptr;
  v.stored = stored;
  float *s = nullptr, *u = nullptr, *d = nullptr, *f = nullptr;
  float s0 = 0.0f, s_last = 0.0f, u_last = 0.0f;
  if (stored) {
    // One block cut in four parts of cnt floats, which is why the caller asks for 4 * cnt.
    s = arrays.p, u = s + cnt, d = u + cnt, f = d + cnt;
    for (uint32_t ii = 0; ii < cnt; ++ii) walk.next(&s[ii], &u[ii]);
    s0 = s[0], s_last = s[cnt - 1], u_last = u[cnt - 1];
  } else {
    for (uint32_t ii = 0; ii < cnt; ++ii) {
      float sv, uv;
      walk.next(&sv, &uv);
      if (ii == 0) s0 = sv;
      s_last = sv, u_last = uv;
    }
  }
  v.src_k = walk.source;
  v.g = S.lay.gather_count[k];
  const float D = std::fabs(s_last - s0);
  v.D = D;
  // The smoothing window grows with the cable: stiffness 8 and radius 0.01 give 0.08 to either
  // side of a point. A stiffness of 0 leaves the winding as walked.
  const float W = t.stiffness * r;
  if (stored) {
    for (uint32_t ii = 0; ii < cnt; ++ii) d[ii] = std::fabs(s[ii] - s0);
    if (W > 0.0f && cnt > 2 && D > 0.0f && work.p) smooth_winding(u, d, cnt, W, D, work.p);
    u_last = u[cnt - 1];
  }
  // Angle continuity: the run ends at its loop's start angle.
  float ck = 0.0f;
  // Run 0 needs no correction, since it is measured backwards from its end angle. A last run that
  // does not dangle has no angle to meet.
  const bool correct = k > 0 && v.into_loop;
  if (correct) {
    const float ak = k < S.n ? S.spans[k].a : S.a0;
    // The missing part of a turn, from 0 up to a full one, and so added forwards. Entry 1, target
    // 2, sign +1 and a quarter turn wound give 1 - 1.571 = -0.571, wrapped to 5.712; the run then
    // ends at 8.283, which is 2 plus one turn.
    ck = wrap_from((ak - S.entry[k]) * S.sign[k] - kTwoPi * u_last, 0.0f);
  }
  if (stored)
    for (uint32_t ii = 0; ii < cnt; ++ii) f[ii] = run_fraction(v, ii, d[ii]);
  bool folded = false;
  if (stored && cnt >= 3 && work.p) {
    // The length of one turn at the cable's centre line, made 90 percent longer for each gathered
    // source because the outline round them is longer.
    const float Lt = kTwoPi * (r + S.src->cables[v.src_k].max_radius) * (1.0f + 0.9f * float(v.g));
    if (correct)
      for (uint32_t ii = 0; ii < cnt; ++ii) u[ii] += ck * f[ii] / kTwoPi;
    // The correction has to be in u before this, so that the extra turn is spread into the spacing
    // too. s changes here, hence the new distances below.
    even_spacing(s, u, cnt, Lt, work.p);
    folded = true;
    for (uint32_t ii = 0; ii < cnt; ++ii) d[ii] = std::fabs(s[ii] - s[0]);
    u_last = u[cnt - 1];
  }
  v.s = s, v.u = u, v.d = d, v.f = f;
  v.s0 = s0, v.s_last = s_last, v.u_last = u_last;
  v.ck = ck, v.correct = correct, v.folded = folded;
}

// Writes the run's points at q: each at its winding angle round the
// source (or the gathered outline), faded wander and looseness added.
void AlongRoute_emit_run(LayState& S, uint32_t k, RunWalk& walk, const RunValues& v, uint64_t q) {
  const CableAlongContext* c = S.c;
  const Tuning& t = *S.t;
  const CablePlan* plan = S.plan;
  const CableSources* src = S.src;
  const CableLoopLayout& lay = S.lay;
  const CableRun& run = lay.runs[k];
  const Lay& L = S.L;
  const float r = S.r;
  const float* sign = S.sign;
  const float* entry = S.entry;
  const float a0 = S.a0;
  const uint32_t cnt = v.cnt, src_k = v.src_k, g = v.g;
  const bool stored = v.stored, into_loop = v.into_loop, correct = v.correct, folded = v.folded;
  const float s0 = v.s0, u_last = v.u_last, ck = v.ck;
  const float total = run.wrap_start + run.free + run.wrap_end;
  // Fifteen cable radii; the small addition keeps a radius of zero from causing a division by
  // zero.
  const float fade_len = 15.0f * r + 1e-5f;
  CableWrapOutlineCache& cache = S.cache;
  cache.valid = 0;
  float at[kCableGatherMax];
  memcpy(at, lay.gather_at[k], sizeof at);
  for (uint32_t ii = 0; ii < cnt; ++ii) {
    float si, ui, di, fi;
    if (stored) {
      si = v.s[ii], ui = v.u[ii], di = v.d[ii], fi = v.f[ii];
    } else {
      walk.next(&si, &ui);
      di = std::fabs(si - s0), fi = run_fraction(v, ii, di);
    }
    // A first run that leads into a loop is counted back from a0, so its last point, where ui
    // equals u_last, lands on that angle. Without a loop it starts at the planned phase. Later
    // runs count forwards from their entry angle.
    float th;
    if (k == 0)
      th = into_loop ? a0 - (u_last - ui) * kTwoPi * sign[0] : kTwoPi * sign[0] * ui + plan->phase;
    else
      th = entry[k] + sign[k] * kTwoPi * ui + (correct && !folded ? sign[k] * fi * ck : 0.0f);
    // Wander and looseness fade out where the run meets a loop, because the loop's anchors were
    // placed without them. The outer ends of the winding are not faded.
    float fade = 1.0f;
    if (k > 0) fade *= smoothstep(di / fade_len);
    if (into_loop) fade *= smoothstep((total - di) / fade_len);
    if (t.w4 > 0.0f) th += 1.2f * t.w4 * noise(L, si / t.ws, kSaltWander) * fade;
    CableSample F;
    CableBuilder_sources_sample(src, src_k, si, &F);
    float dir[3], P[3];
    for (int a = 0; a < 3; ++a) dir[a] = std::cos(th) * F.normal[a] + std::sin(th) * F.binormal[a];
    float lift = 0.0f;
    if (t.loose > 0.0f && !S.has_off[k] && g == 0)
      lift = ((0.5f * noise(L, 1.7f * si / t.ws, kSaltLoose) + 0.5f) * 0.7f + 0.3f) * t.loose * r * fade;
    // With noise from -1 to 1 the lift is 0.3 to 1 times loose * r before fading. Gathered and
    // offset runs get none.
    for (int a = 0; a < 3; ++a) P[a] = F.position[a] + (r + F.radius + lift) * dir[a] + S.off[k][a];
    // The same lift is added once more downwards, square to the source. On top of a level source
    // the two cancel and the cable rests on it; underneath they add up, so the slack hangs below.
    if (lift > 0.0f) {
      const float dt = Array3f_dot(L.down, F.tangent);
      for (int a = 0; a < 3; ++a) P[a] += lift * (L.down[a] - dt * F.tangent[a]);
    }
    uint8_t state = S.has_off[k] ? 3 : 1;
    uint32_t ws_src = src_k;
    float ws_s = si;
    if (g > 0) {
      float pt[3], od[3], pos = 0.0f, ang = th;
      const int32_t res = CableBuilder_wrap_outline_point(src, &F, th, r, lay.gather_source[k], at, g, c->reach, pt,
                                                          od, &pos, &ang, &cache, si);
      // A result of 0 or more picks the gathered source that the point is recorded on, with the
      // distance and angle on that source. -1 changes the angle and keeps the point found above.
      // Any other result takes the outline's point but marks it free, as wound on none of them.
      if (res >= 0) {
        memcpy(P, pt, sizeof P);
        memcpy(dir, od, sizeof dir);
        ws_src = lay.gather_source[k][res];
        ws_s = pos;
        th = ang;
      } else if (res == -1) {
        th = ang;
      } else {
        memcpy(P, pt, sizeof P);
        memcpy(dir, od, sizeof dir);
        state = 0;
      }
    }
    write_point(c, q + ii, P, dir, state, ws_src, ws_s, th);
  }
}

void AlongRoute_lay_run(LayState& S, uint32_t k, uint32_t cnt, uint64_t q) {
  RunValues v{};
  v.cnt = cnt;
  // A dangling cable counts as leading into a loop, because its last run also has a set angle to
  // end at: the one its tail falls from.
  v.into_loop = k < S.n || S.plan->dangles;
  // Runs of up to 256 points stay on the stack; one of 257 goes to the heap.
  float fs[4 * kFixedRun], fscratch[3 * kFixedRun];
  Scratch arrays(fs, 4 * kFixedRun, 4ull * cnt);
  Scratch work(fscratch, 3 * kFixedRun, arrays.p ? 3ull * cnt : 0);
  RunWalk walk(S.L, k, *S.t);
  AlongRoute_run_values(S, k, walk, arrays, work, v);
  // Finding the run's end figures has used the walker up, so emission starts with a new one and
  // gets the same values again.
  if (!v.stored) walk = RunWalk(S.L, k, *S.t);
  AlongRoute_emit_run(S, k, walk, v, q);
}

// The runs in order, each followed by the slots of the loop after it; a
// run that does not fit the cable's slots ends the winding.
void AlongRoute_wound_runs(LayState& S) {
  uint64_t q = S.p0 + S.plan->tail_start_points;
  for (uint32_t k = 0; k <= S.n; ++k) {
    const CableRun& run = S.lay.runs[k];
    const uint32_t cnt = run.points_start + 1 + run.points_free + run.points_end;
    // Loops after the break keep a zero loop_first, and that is how AlongRoute_hanging_loops knows
    // to skip them.
    if (q + cnt > S.p1) break;
    AlongRoute_lay_run(S, k, cnt, q);
    q += cnt;
    if (k < S.n) {
      // The loop's slots are only reserved here. Draping a loop also reads the first point of the
      // run after it, so all runs are written before any loop is hung.
      S.loop_first[k] = q;
      q += S.lay.loops[k].points;
    }
  }
}

// The loop's points along its span, swayed about the chord and wandering
// sideways.
void AlongRoute_hang_points(const LayState& S, uint32_t j, uint64_t Lj, uint32_t m) {
  const CableAlongContext* c = S.c;
  const Tuning& t = *S.t;
  const CableLoop& loop = S.lay.loops[j];
  const LoopSpan& ls = S.spans[j];
  const float len = ls.span.length;
  float side[3];
  Array3f_cross(ls.chord, c->up, side);
  // A vertical chord gives no sideways direction. The x axis then supplies one, or the y axis when
  // up itself lies close to x.
  if (!(norm_into(side) > 1e-6f)) {
    const float ax[3] = {1, 0, 0}, ay[3] = {0, 1, 0};
    Array3f_cross(std::fabs(c->up[0]) < 0.9f ? ax : ay, c->up, side);
    norm_into(side);
  }
  for (uint32_t p = 1; p <= m; ++p) {
    // The anchors belong to the runs, so the loop takes the inner points only: m = 3 gives 0.25,
    // 0.5 and 0.75.
    const float tt = float(p) / float(m + 1);
    float P[3];
    CableSpan_point(&ls.span, tt * len, P);
    if (loop.sway != 0.0f) {
      float R[3];
      // The sine is 0 at both anchors and 1 in the middle, so the loop swings about its chord
      // while its ends stay attached.
      rotate_about(P, ls.A, ls.chord, std::sin(kPi * tt) * loop.sway, R);
      memcpy(P, R, sizeof P);
    }
    if (t.w4 > 0.0f) {
      const float m_off = std::sin(kPi * tt) * t.w4 * 0.03f * len * noise(S.L, tt * len / t.ws + 3.7f, kSaltLoop);
      for (int a = 0; a < 3; ++a) P[a] += m_off * side[a];
    }
    const float zero[3] = {0, 0, 0};
    // State 0 and a zero direction: a hanging point is neither pinned nor given a way to be
    // lifted.
    write_point(c, Lj + p - 1, P, zero, 0, S.plan->source, 0.0f, 0.0f);
  }
}

// Whether a loop that leaves and re-enters the same source sinks into it
// somewhere along its hang.
bool AlongRoute_loop_sinks_in(const LayState& S, uint32_t j, uint64_t Lj, uint32_t m) {
  const CableBatch* b = S.b;
  const LoopSpan& ls = S.spans[j];
  const uint32_t sj = S.lay.run_source[j];
  bool laid_back = false;
  if (!S.plan->crosses && sj == S.lay.run_source[j + 1]) {
    for (uint32_t p = 1; p <= 5 && !laid_back; ++p) {
      // Five samples at sixths of the loop, ends left out: m = 12 tests points 2, 4, 6, 8 and 10.
      const uint64_t qq = Lj + (uint64_t(p) * m) / 6;
      const float pt[3] = {b->x[qq], b->y[qq], b->z[qq]};
      float cp[3], cr = 0.0f;
      CableBuilder_sources_closest(S.src, sj, pt, 0.5f * (ls.s_a + ls.s_b), cp, &cr);
      const float dv[3] = {pt[0] - cp[0], pt[1] - cp[1], pt[2] - cp[2]};
      // A cable lying on the source has its centre at cr + r. Closer than cr + r / 2 means it has
      // sunk in by more than half its radius.
      if (std::sqrt(Array3f_dot(dv, dv)) < 0.5f * S.r + cr) laid_back = true;
    }
  }
  return laid_back;
}

// Lays the loop back on its source, turning the shorter way from the
// loop's start angle to the next run's entry.
void AlongRoute_lay_loop_back(const LayState& S, uint32_t j, uint64_t Lj, uint32_t m) {
  const LoopSpan& ls = S.spans[j];
  const uint32_t sj = S.lay.run_source[j];
  // The result lies between -pi and pi: leaving at 3 and entering at -3 gives +0.283, not -6.
  const float delta = wrap_from(S.entry[j + 1] - ls.a, -kPi);
  for (uint32_t p = 1; p <= m; ++p) {
    const float tt = float(p) / float(m + 1);
    const float sd = ls.s_a + tt * (ls.s_b - ls.s_a), th = ls.a + tt * delta;
    CableSample F;
    CableBuilder_sources_sample(S.src, sj, sd, &F);
    float dir[3], P[3];
    for (int a = 0; a < 3; ++a) {
      dir[a] = std::cos(th) * F.normal[a] + std::sin(th) * F.binormal[a];
      P[a] = F.position[a] + (F.radius + S.r) * dir[a];
    }
    // State 1 makes these points count as wound on the source, so they are pinned like those of a
    // run.
    write_point(S.c, Lj + p - 1, P, dir, 1, sj, sd, th);
  }
}

// Drapes the hanging loop, with the body points either side, over the
// scene; its ends are smoothed into the runs.
void AlongRoute_drape_loop(const LayState& S, uint64_t Lj, uint32_t m) {
  const CableAlongContext* c = S.c;
  CableBatch* b = S.b;
  const float r = S.r;
  // Starts one point before the loop, which is always the last point of the run that precedes it.
  float *x = b->x + (Lj - 1), *y = b->y + (Lj - 1), *z = b->z + (Lj - 1);
  // Takes in the first point of the next run as well, unless the loop ends at the cable's last
  // slot.
  const uint32_t np = m + 2 <= uint32_t(S.p1 - (Lj - 1)) ? m + 2 : m + 1;
  if (S.t->colliders) CableBuilder_avoid_colliders(c->scene, c->up, r, x, y, z, np, 0);
  if (CableBuilder_drape(c->scene, c->up, r, x, y, z, np, 0, c->point_state + (Lj - 1), 4)) {
    // Pushes the loop's own m points and leaves out the neighbours, which must stay on their
    // source.
    CableBuilder_push_out_all(c->scene, r, b->x + Lj, b->y + Lj, b->z + Lj, m);
    for (uint32_t p = 0; p < m; ++p)
      if (c->point_state[Lj + p] == 4) set_up_direction(c, Lj + p);
  }
  // Above six points the two smoothed stretches stay apart: with m = 7 they are Lj - 1 to Lj + 2
  // and Lj + 4 to Lj + 7.
  if (m > 6) {
    CableBuilder_smooth_polyline(b->x, b->y, b->z, uint32_t(Lj - 1), uint32_t(Lj + 2), 2);
    CableBuilder_smooth_polyline(b->x, b->y, b->z, uint32_t(Lj + m - 3), uint32_t(Lj + m), 2);
  }
}

void AlongRoute_hanging_loops(const LayState& S) {
  for (uint32_t j = 0; j < S.n; ++j) {
    const uint32_t m = S.lay.loops[j].points;
    const uint64_t Lj = S.loop_first[j];
    if (m == 0 || Lj == 0 || Lj + m > S.p1) continue;
    AlongRoute_hang_points(S, j, Lj, m);
    // The test reads the points just hung, so it has to come before draping moves them. A loop
    // laid back on its source is not draped.
    if (AlongRoute_loop_sinks_in(S, j, Lj, m)) {
      AlongRoute_lay_loop_back(S, j, Lj, m);
      continue;
    }
    if (!S.c->scene) continue;
    AlongRoute_drape_loop(S, Lj, m);
  }
}

// Start tail, planned from the body outwards and stored from the free end.
void AlongRoute_start_tail(const LayState& S) {
  const CableAlongContext* c = S.c;
  const Tuning& t = *S.t;
  const CablePlan* plan = S.plan;
  CableBatch* b = S.b;
  const uint64_t p0 = S.p0;
  const float r = S.r;
  const uint32_t ts = plan->tail_start_points;
  // Two body points are needed after the tail: the one it starts from and the next, which gives
  // the direction.
  if (!(ts > 0 && p0 + ts + 1 < S.p1)) return;
  const uint64_t body = p0 + ts;
  float P[3] = {b->x[body], b->y[body], b->z[body]};
  // Points from the second body point through the first, so the tail carries the cable on
  // outwards.
  float dir[3] = {P[0] - b->x[body + 1], P[1] - b->y[body + 1], P[2] - b->z[body + 1]};
  if (!(norm_into(dir) > 1e-20f)) memcpy(dir, S.L.down, sizeof dir);
  float fixed[4 * (kFixedTail + 1)];
  Scratch sc(fixed, 4 * (kFixedTail + 1), 4ull * (ts + 1));
  if (!sc.p) return;
  float *tx = sc.p, *ty = tx + ts + 1, *tz = ty + ts + 1;
  uint8_t fixed_states[kFixedTail + 1];
  // If this allocation gives null the tail is still planned and stored, but not draped, and its
  // points stay in state 0.
  uint8_t* states = ts + 1 <= kFixedTail + 1 ? fixed_states : static_cast<uint8_t*>(Heap_alloc(ts + 1));
  // Entry 0 is the body point itself, so the scene steps see the joint. It is not copied back,
  // which is why the copy below starts at p + 1.
  tx[0] = P[0], ty[0] = P[1], tz[0] = P[2];
  const float zero[3] = {0, 0, 0};
  float start[3] = {P[0], P[1], P[2]};
  CableBuilder_plan_route(start, dir, plan->tail_start, 4.0f * (r + S.R_src), r, S.seed ^ 0x5bull, c->scene, c->up,
                          ts, tx + 1, ty + 1, tz + 1, 0.0f, 0.0f, zero, nullptr);
  if (states) memset(states, 0, ts + 1);
  if (lays_on_scene(S)) {
    if (t.colliders && CableBuilder_avoid_colliders(c->scene, c->up, r, tx, ty, tz, ts + 1, 1))
      CableBuilder_push_out_all(c->scene, r, tx + 1, ty + 1, tz + 1, ts);
    if (states) CableBuilder_drape(c->scene, c->up, r, tx, ty, tz, ts + 1, 1, states, 4);
  }
  for (uint32_t p = 0; p < ts; ++p) {
    // Reverses the order: with ts = 5 the first planned point goes to slot p0 + 4, beside the
    // body, and the last to p0, the free end.
    const uint64_t slot = p0 + ts - 1 - p;
    b->x[slot] = tx[p + 1], b->y[slot] = ty[p + 1], b->z[slot] = tz[p + 1];
    if (states && states[p + 1] == 4) c->point_state[slot] = 4, set_up_direction(c, slot);
  }
  if (states && states != fixed_states) Heap_free(states);
}

// A dropping end: a span from the last body point Q to the stub above the
// planned hit, ending on the hit itself, then laid against the scene.
void AlongRoute_drop_tail(const LayState& S, uint64_t Q, uint64_t qe, uint32_t te) {
  const CableAlongContext* c = S.c;
  const CablePlan* plan = S.plan;
  CableBatch* b = S.b;
  const float r = S.r;
  float *x = b->x + Q, *y = b->y + Q, *z = b->z + Q;
  float target[3], Qp[3] = {*x, *y, *z};
  // The span aims above the surface by the cable's radius plus the stub: 0.01 and 0.05 put the
  // target 0.06 along the hit normal.
  for (int a = 0; a < 3; ++a) target[a] = plan->hit[a] + (r + S.t->stub) * plan->hit_normal[a];
  const float dv[3] = {target[0] - Qp[0], target[1] - Qp[1], target[2] - Qp[2]};
  CableSpan span;
  CableSpan_init(&span, Qp, target, std::sqrt(Array3f_dot(dv, dv)), c->up);
  // Dividing by te - 1 needs te of at least 2, which the caller checks. te = 4 puts three points
  // at thirds of the span, the third on the target, and leaves the last slot for the hit.
  for (uint32_t p = 1; p < te; ++p) {
    float P[3];
    CableSpan_point(&span, float(p) * span.length / float(te - 1), P);
    b->x[qe + p - 1] = P[0], b->y[qe + p - 1] = P[1], b->z[qe + p - 1] = P[2];
  }
  b->x[qe + te - 1] = plan->hit[0], b->y[qe + te - 1] = plan->hit[1], b->z[qe + te - 1] = plan->hit[2];
  if (c->scene) {
    if (S.t->colliders) CableBuilder_avoid_colliders(c->scene, c->up, r, x, y, z, te + 1, 0);
    CableBuilder_drape(c->scene, c->up, r, x, y, z, te + 1, 0, nullptr, 0);
    // The last three points are left out, because pushing them clear of the surface would pull the
    // end off its hit.
    if (te > 4) CableBuilder_push_out_all(c->scene, r, b->x + qe, b->y + qe, b->z + qe, te - 3);
  }
}

// A free end: a planned route from Q along the cable (or the dangle
// direction), coiled towards the nearest mesh for a dangler, then laid
// against the scene.
void AlongRoute_route_tail(const LayState& S, uint64_t Q, uint64_t qe, uint32_t te) {
  const CableAlongContext* c = S.c;
  const CablesSectionSettings& st = *c->settings;
  const Tuning& t = *S.t;
  const CablePlan* plan = S.plan;
  CableBatch* b = S.b;
  const float r = S.r;
  float *x = b->x + Q, *y = b->y + Q, *z = b->z + Q;
  float dir[3];
  if (plan->dangles) {
    memcpy(dir, S.dangle_dir, sizeof dir);
  } else if (Q > S.p0) {
    // The tail carries on in the direction of the last body segment.
    dir[0] = *x - b->x[Q - 1], dir[1] = *y - b->y[Q - 1], dir[2] = *z - b->z[Q - 1];
  } else {
    dir[0] = dir[1] = dir[2] = 0.0f;  // no point before Q: straight down
  }
  if (!(norm_into(dir) > 1e-20f)) memcpy(dir, S.L.down, sizeof dir);
  float toward[3] = {0, 0, 0};
  const float coil = plan->dangles ? st.coil : 0.0f;
  if (plan->dangles && coil > 0.0f && t.meshes) {
    const float Qp[3] = {*x, *y, *z};
    const ClosestHit hit = Bvh_closest_point(c->scene->mesh->bvh, Qp, st.coil_size + 0.15f);
    if (hit.found) {
      // The offset from the mesh point to Q with its upward part removed. If almost nothing is
      // left, because the mesh is straight above or below, toward stays zero.
      float h[3] = {Qp[0] - hit.point[0], Qp[1] - hit.point[1], Qp[2] - hit.point[2]};
      const float hu = Array3f_dot(h, c->up);
      for (int a = 0; a < 3; ++a) h[a] -= hu * c->up[a];
      if (Array3f_dot(h, h) > 1e-10f) norm_into(h), memcpy(toward, h, sizeof toward);
    }
  }
  float start[3] = {*x, *y, *z};
  const float fall = (r + S.R_src) * (plan->dangles ? 3.0f : 4.0f);
  // The end tail of a cable that does not dangle has another constant mixed into its seed than the
  // start tail, so the two do not take the same shape.
  CableBuilder_plan_route(start, dir, plan->tail_end, fall, r, plan->dangles ? S.seed : S.seed ^ 0x5dull, c->scene,
                          c->up, te, b->x + qe, b->y + qe, b->z + qe, coil, st.coil_size, toward,
                          c->point_state + qe);
  if (c->scene && t.colliders && CableBuilder_avoid_colliders(c->scene, c->up, r, x, y, z, te + 1, 1))
    CableBuilder_push_out_all(c->scene, r, b->x + qe, b->y + qe, b->z + qe, te);
  if (lays_on_scene(S)) {
    CableBuilder_drape(c->scene, c->up, r, x, y, z, te + 1, 1, c->point_state + Q, 4);
    // Draping may have put tail points on the scene; those now need the upward lift direction in
    // place of whatever was stored.
    for (uint32_t p = 0; p < te; ++p)
      if (c->point_state[qe + p] == 4) set_up_direction(c, qe + p);
  }
}

// End tail after the last body point Q.
void AlongRoute_end_tail(const LayState& S) {
  const uint32_t te = S.plan->tail_end_points;
  // The tail takes the cable's last te slots, wherever the winding stopped.
  const uint64_t qe = S.p1 - te;
  // A dangler may hang from a single body point: Q is then the cable's
  // first slot and the tail still falls from it.
  if (!(te > 0 && qe > S.p0)) return;
  const uint64_t Q = qe - 1;
  // A dropping tail of a single point has no room for both the target and the hit, so it is routed
  // as a free end.
  if (S.plan->drops && te >= 2)
    AlongRoute_drop_tail(S, Q, qe, te);
  else
    AlongRoute_route_tail(S, Q, qe, te);
}

void AlongRoute_taper(const LayState& S) {
  const Tuning& t = *S.t;
  const CablePlan* plan = S.plan;
  CableBatch* b = S.b;
  const uint64_t p0 = S.p0, p1 = S.p1;
  const float r = S.r;
  const uint32_t ts = plan->tail_start_points;
  const uint32_t te = plan->tail_end_points;
  const uint64_t qe = p1 - te;
  // The outermost point of a tail is the thinnest, at r * (1 - taper). With taper 0.5 and ts = 4,
  // point 0 has 0.5 r and point 2 about 0.78 r. A dropping end keeps its full radius down to the
  // hit.
  if (t.taper > 0.0f) {
    for (uint32_t p = 0; p < ts && p0 + p < p1; ++p)
      b->radius[p0 + p] = r * (1.0f - t.taper * std::pow(1.0f - float(p) / float(ts), 1.2f));
    if (!plan->drops && te > 0 && qe > p0)
      for (uint32_t p = 1; p <= te; ++p)
        b->radius[qe + p - 1] = r * (1.0f - t.taper * std::pow(float(p) / float(te), 1.2f));
  }
}

void AlongRoute_pins(const LayState& S) {
  CableBatch* b = S.b;
  // Has to follow every step that sets a state: wound, offset and resting points are pinned,
  // hanging and free ones are not.
  for (uint64_t qq = S.p0; qq < S.p1; ++qq) b->pin[qq] = S.c->point_state[qq] != 0 ? 1.0f : 0.0f;
  // The drop is draped without recording states, so the point on the hit is pinned by hand.
  if (S.plan->drops) b->pin[S.p1 - 1] = 1.0f;
}

void lay_cable(const CableAlongContext* c, const Tuning& t, uint32_t i) {
  const CablePlan* plan = &c->plans[i];
  CableBatch* b = c->batch;
  const uint64_t p0 = b->point_offsets[i], p1 = b->point_offsets[i + 1];
  // An unplanned cable, or one without slots, is left as the batch had it: no id, no points, no
  // pins.
  if (!plan->planned || p1 <= p0) return;
  LayState S;
  S.c = c, S.t = &t, S.plan = plan, S.b = b, S.src = c->sources;
  S.p0 = p0, S.p1 = p1;
  S.r = plan->radius, S.seed = plan->seed;
  S.R_src = c->sources->cables[plan->source].max_radius;
  // The order matters: anchors need the signs and offsets, runs need the anchors' angles, loops
  // need the runs' slots, and tails start from the first and last body points.
  AlongRoute_write_attributes(S, i);
  AlongRoute_lay_out(S);
  AlongRoute_winding_signs(S);
  AlongRoute_mess_offsets(S);
  AlongRoute_loop_spans(S);
  AlongRoute_dangling_end(S);
  AlongRoute_wound_runs(S);
  AlongRoute_hanging_loops(S);
  AlongRoute_start_tail(S);
  AlongRoute_end_tail(S);
  AlongRoute_taper(S);
  AlongRoute_pins(S);
}

}  // namespace

void CableBuilder_lay_along_base_body(const CableAlongContext* context, uint32_t, uint64_t first, uint64_t end) {
  // The settings are the same for every cable of the context, so they are cleaned once per range,
  // not per cable.
  const Tuning t = tune(context);
  for (uint64_t i = first; i < end; ++i) lay_cable(context, t, uint32_t(i));
}

}  // namespace brim
