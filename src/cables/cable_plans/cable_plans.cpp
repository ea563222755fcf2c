// One cable's plan, step by step in a fixed order of seeded picks. Counts
// that script values or long sources make unbounded (tail points from the
// dangle range, loops from the sag) are clamped in floating point before
// they convert.
#include "cables/cable_plans/cable_plans.h"

#include <cmath>

#include "cables/draws/cable_draws.h"
#include "cables/loop_layout/cable_loop_layout.h"
#include "runtime/math/array3.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

constexpr float kTwoPi = 6.28318530717958647f;
constexpr uint64_t kClumpStream = 4410453;

// Salts of the cable's picks, one per quantity.
constexpr uint64_t kSaltRadius = 0x910a2dec89025cc1ull;
// Each salt belongs to one quantity, so adding a pick or skipping one leaves the other picks of
// the same cable unchanged. Changing a salt moves that quantity for existing seeds.
constexpr uint64_t kSaltTurns = 0x975835de1c9756ceull;
constexpr uint64_t kSaltPhase = 0x63033b0ca389c35aull;
constexpr uint64_t kSaltTwist = 0xbd64a5d9adefe000ull;
constexpr uint64_t kSaltSide = 0x6e73e372e2338acaull;
constexpr uint64_t kSaltDangle = 0x50f5647d2380309dull;
constexpr uint64_t kSaltGripRaise = 0x63cbe1e459320dd7ull;
constexpr uint64_t kSaltPosition = 0x943ff9fc99de8f03ull;
constexpr uint64_t kSaltClump = 0xc4ca37b7f8ad8affull;
constexpr uint64_t kSaltClumpChoice = 0x6aa9d61435dbe63eull;
constexpr uint64_t kSaltClumpSpread1 = 0x5de186dcba779207ull;
constexpr uint64_t kSaltClumpSpread2 = 0x875b9307abf55005ull;
constexpr uint64_t kSaltClumpCentre = 0xe220a8397b1dcdafull;
constexpr uint64_t kSaltLength1 = 0xaeaf52febe706064ull;
constexpr uint64_t kSaltLength2 = 0x88712be8a582fcaull;
constexpr uint64_t kSaltDirection = 0x1120b3d00955f032ull;
constexpr uint64_t kSaltCross = 0x808475f02ee37363ull;
constexpr uint64_t kSaltCrossDirection = 0x2c0e0fedbe2218a8ull;
constexpr uint64_t kSaltDropInstead = 0x89242d2dd9d4a40dull;
constexpr uint64_t kSaltDropLength = 0x9e5651b0ef953636ull;
constexpr uint64_t kSaltTailStart = 0xbc4075f2ef431a44ull;
constexpr uint64_t kSaltTailEnd = 0x362259904816818cull;

float pick(uint64_t n, uint64_t salt) { return CableDraw_U(n, salt); }
float pick3(uint64_t n, uint64_t salt) { return CableDraw_draw(CableDraw_sm(n ^ salt), 3); }
float sign_of(float u) { return u < 0.5f ? -1.0f : 1.0f; }

// Tries the drops of step t = 0 .. 5 from A; true on the first hit that
// lies on a run mesh far enough from the source and above the ground.
bool try_drop(const CableAlongContext* ctx, uint64_t n, const float A[3], float RA, float r, CablePlan* plan) {
  const CableScene* scene = ctx->scene;
  const CableMeshScene* mesh = scene->mesh;
  const float* up = ctx->up;
  // The helper axis is x unless up leans mostly along x, then y. It is never parallel to up, so
  // the cross product below does not vanish and U, V span the plane across up.
  const float a[3] = {std::fabs(up[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(up[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
  float U[3], V[3];
  Array3f_cross(up, a, U);
  const float u2 = Array3f_dot(U, U);
  if (u2 > 0.0f) {
    const float f = 1.0f / std::sqrt(u2);
    U[0] *= f, U[1] *= f, U[2] *= f;
  }
  Array3f_cross(up, U, V);
  const float reach = ctx->settings->cross_reach;
  for (uint64_t t = 0; t < 6; ++t) {
    const uint64_t K = CableDraw_key(n, 50 + t);
    const float theta = kTwoPi * CableDraw_draw(K, 0);
    // For a draw from 0 to 1 the elevation runs from -0.98 to 0.42 radians, and draws under 0.7
    // point below the horizontal, so most tries look downward.
    const float phi = (CableDraw_draw(K, 1) - 0.7f) * 1.4f;
    const float c = std::cos(theta), s = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    float e[3];
    for (int i = 0; i < 3; ++i) e[i] = (c * U[i] + s * V[i]) * cp + up[i] * sp;
    const float e2 = Array3f_dot(e, e);
    if (e2 > 1e-20f) {
      const float f = 1.0f / std::sqrt(e2);
      e[0] *= f, e[1] *= f, e[2] *= f;
    }
    const float delta = (0.4f + 0.6f * CableDraw_draw(K, 2)) * reach;
    const float target[3] = {A[0] + delta * e[0], A[1] + delta * e[1], A[2] + delta * e[2]};
    // The search starts from the target, not from A, so a hit may still lie beyond reach of A; rho
    // is tested again below.
    const ClosestHit hit = Bvh_closest_point(mesh->bvh, target, reach);
    if (!hit.found) continue;
    // Written as negated comparisons so that a NaN also fails. A hit without a usable direction is
    // dropped because the direction becomes the plan's hit normal.
    if (!(Array3f_dot(hit.direction, hit.direction) > 0.5f)) continue;
    if (!(mesh->run_area > 0.0f)) continue;
    // A nonzero run_triangles admits only primitives below that index; zero puts no limit on the
    // primitive.
    if (mesh->run_triangles != 0 && !(hit.primitive >= 0 && uint64_t(hit.primitive) < mesh->run_triangles)) continue;
    const float rho = Array3f_distance(hit.point, A);
    // With r = 0.1 and RA = 0.5 the hit must be at least 1.1 away, which leaves the cable room to
    // hang.
    if (!(rho <= reach) || !(rho >= 6.0f * r + RA)) continue;
    if (scene->ground_on && !(Array3f_dot(hit.point, up) >= 6.0f * r + scene->ground_height)) continue;
    for (int i = 0; i < 3; ++i) plan->hit[i] = hit.point[i], plan->hit_normal[i] = hit.direction[i];
    // The plan is written only once every test has passed, so a failed search leaves an earlier
    // crossing intact. A hit turns that crossing into a dangle whose tail length is the distance
    // to the mesh.
    plan->tail_end = rho;
    plan->drops = 1;
    plan->dangles = 1;
    plan->crosses = 0;
    plan->end_source = plan->source;
    return true;
  }
  return false;
}

// Skips the cable's own source and duplicates. Once the list is full, later sources are dropped
// silently, so the order of calls decides which ones are kept.
void add_near(CablePlan* plan, uint32_t k, uint32_t q) {
  if (q == k || plan->near_count >= kCablePlanNear) return;
  for (uint32_t i = 0; i < plan->near_count; ++i)
    if (plan->near[i] == q) return;
  plan->near[plan->near_count++] = q;
}

}  // namespace

uint32_t CableBuilder_plan_cable(const CableAlongContext* ctx, CablePlan* plan, uint32_t k, uint32_t N,
                                 uint32_t count) {
  const CablesSectionSettings* set = ctx->settings;
  const CableSources* src = ctx->sources;
  const CableSource& S = src->cables[k];
  const float L = S.length, lo = L * set->cover_range_min, hi = L * set->cover_range_max;
  const float ck = float(count > 0 ? count : 1);
  // One clump for each six cables plus one: 13 cables share 3 clumps.
  const uint32_t clumps = (count > 0 ? count : 1) / 6 + 1;
  const float Rk = S.max_radius;
  // Keyed by the source's id rather than its position k, so reordering the sources does not change
  // the key.
  const uint64_t source_key = CableDraw_key(uint64_t(uint32_t(set->seed)), S.id);
  const uint64_t n = CableDraw_seq(source_key, N);
  const bool closed = S.closed != 0;
  const float mess = CableDraw_unit_clamp(set->mess), wander = CableDraw_unit_clamp(set->wander);

  plan->source = plan->end_source = k;
  plan->index = N;
  plan->seed = n;
  const float r = ctx->radius_min + (ctx->radius_max - ctx->radius_min) * pick(n, kSaltRadius);
  plan->radius = r;
  // The exponential keeps the factor positive: at mess 0.5 a spread of 1 gives exp(0.8), about
  // 2.2, and -1 gives about 0.45. Zero mess gives exactly 1.
  const float m1 = mess > 0.0f ? std::exp(CableBuilder_rand_spread(n, 2, 301) * mess * 1.6f) : 1.0f;
  const float turns = ((pick(n, kSaltTurns) - 0.5f) * wander + 1.0f) * set->turns * m1;
  plan->turns = turns > 0.0f ? turns : 0.0f;
  // Each cable gets its own slice of the circle and a random place inside it. With 4 cables, index
  // 1 and a pick of 0.5, the phase is 1.5 / 4 of a turn, or 135 degrees.
  plan->phase = (pick(n, kSaltPhase) + float(N)) * kTwoPi / ck;
  switch (set->direction) {
    case 0: plan->twist = 1.0f; break;
    case 1: plan->twist = -1.0f; break;
    case 2: plan->twist = (N & 1u) ? -1.0f : 1.0f; break;
    default: plan->twist = sign_of(pick(n, kSaltTwist)); break;
  }
  plan->side = sign_of(pick(n, kSaltSide));
  const float dangle = CableDraw_unit_clamp(set->dangle);
  plan->dangles = dangle > pick(n, kSaltDangle) ? 1 : 0;

  float g = CableBuilder_rand_low(n, 7, 0, ctx->grip_min, ctx->grip_max);
  // Grips under 0.2 are replaced by a new draw starting at 0.2, unless the grip range tops out at
  // zero, which keeps an intended zero grip.
  if (ctx->grip_max > 0.0f && g < 0.2f) g = 0.2f + 0.35f * pick3(n, kSaltGripRaise);
  const float m2 = mess > 0.0f ? std::exp(CableBuilder_rand_spread(n, 7, 300) * mess * 1.6f) : 1.0f;
  const float G = g * m2;
  plan->pitch = CableBuilder_wrap_pitch(n, 7, 0, r, CableBuilder_base_pitch(n, 7, 0, r, wander), mess,
                                        kTwoPi * (r + Rk), G);

  // Positions are stratified like the phase: cable N lands in the Nth of ck equal parts of the
  // covered range, unless it joins a clump below.
  float q = (pick(n, kSaltPosition) + float(N)) / ck;
  if (CableDraw_unit_clamp(set->clump) > pick(n, kSaltClump)) {
    const uint32_t c = uint32_t(pick(n, kSaltClumpChoice) * float(clumps));
    // The centre depends on the source and clump number only, so all cables that choose clump c
    // gather round the same spot. The stream offset keeps clump sequences apart from those of
    // cable indices.
    const float centre = pick(CableDraw_seq(source_key, kClumpStream + c), kSaltClumpCentre);
    // The sum of two picks favours offsets near zero. With 3 clumps the offset stays within 0.21
    // of the centre.
    const float spread =
        (pick(n, kSaltClumpSpread1) + pick(n, kSaltClumpSpread2) - 1.0f) * (0.6f / float(clumps) + 0.01f);
    const float v = centre + spread;
    // Wraps past either end of the range: 1.05 becomes 0.05 and -0.1 becomes 0.9.
    q = v - std::floor(v);
  }
  const float step = set->loop_length, together = set->together;
  float W = lo + q * (hi - lo);
  // Pulls W towards the nearest multiple of the loop length counted from lo, so that cables line
  // up. With lo 0, step 2 and W 4.6 the grid point is 4, and together 0.5 gives 4.3.
  if (together > 0.0f && hi - lo > step) {
    const float X = lo + std::floor((W - lo) / step + 0.5f) * step;
    const float Y = X < lo ? lo : (X < hi ? X : hi);
    W = W + (Y - W) * together;
  }

  const bool has_meshes = ctx->scene && ctx->scene->mesh && ctx->scene->mesh->bvh;
  if (!plan->dangles) {
    if (set->whole) {
      plan->start = lo, plan->end = hi;
    } else {
      // Multiplying two picks favours short cables: two picks of 0.5 add only a quarter of the
      // length range.
      float len = pick(n, kSaltLength1) * pick(n, kSaltLength2) * (set->length_range_max - set->length_range_min) +
                  set->length_range_min;
      if (together > 0.0f) {
        const float loops = std::floor(len / step + 0.5f);
        len = len + ((loops > 1.0f ? loops : 1.0f) * step - len) * together;
      }
      const float sigma = sign_of(pick(n, kSaltDirection));
      float P;
      if (closed) {
        // On a closed source the cable may pass the seam, so P can be negative or exceed L; half
        // the loop is the longest run.
        P = W + sigma * (len < 0.5f * L ? len : 0.5f * L);
      } else {
        P = W + sigma * len;
        // On an open source a cable that would leave the covered range is laid the other way, then
        // clamped. With range 0 to 10, W 8 and length 5, the end at 13 becomes 3.
        if (P < lo || P > hi) P = W - sigma * len;
        P = P < lo ? lo : (P > hi ? hi : P);
      }
      plan->start = W < P ? W : P;
      plan->end = W < P ? P : W;
      const bool two = src->cable_count >= 2;
      if (set->hang > 0.0f && (two || has_meshes) && CableDraw_unit_clamp(set->cross) > pick(n, kSaltCross)) {
        CableSample A;
        CableBuilder_sources_sample(src, k, W, &A);
        const float reach = set->cross_reach;
        if (two) {
          for (uint64_t t = 0; t < 10; ++t) {
            // Drawing along the total length makes longer sources likelier partners. A draw that
            // lands on source k itself uses up one of the ten tries.
            const float D = CableDraw_draw(CableDraw_key(n, 40 + t), 0) * src->total_length;
            uint64_t j;
            float s;
            CableBuilder_sources_locate(src, D, &j, &s);
            if (j == k) continue;
            CableSample B;
            CableBuilder_sources_sample(src, j, s, &B);
            const float d = Array3f_distance(A.position, B.position);
            // The partner point must be within reach, yet leave a gap of at least 4 r between the
            // two source surfaces.
            if (d <= reach && d >= 4.0f * r + A.radius + B.radius) {
              plan->end_source = uint32_t(j);
              plan->end_at = s;
              plan->end_dir = sign_of(pick(n, kSaltCrossDirection));
              plan->crosses = 1;
              break;
            }
          }
        }
        // Without a crossing the drop is always tried; with one, only when the pick is below a
        // half. If no drop is found, the crossing stands.
        if (has_meshes && !(plan->crosses && pick(n, kSaltDropInstead) >= 0.5f))
          (void)try_drop(ctx, n, A.position, A.radius, r, plan);
      }
    }
  }
  // Cables already picked to dangle also come here, since their start and end are still zero. A
  // laid cable that is too short becomes a dangle, or gets no points when dangling is off.
  if (!plan->crosses && !plan->drops && plan->end - plan->start < 6.0f * r + 0.5f * Rk) {
    if (!(set->dangle > 0.0f)) return 0;
    plan->dangles = 1;
  }
  if (plan->dangles || plan->crosses) {
    // Hanging cables grip the source for G turns ending at W, and this replaces any stretch chosen
    // above. A grip under 0.08 turns is dropped and the cable leaves straight from W.
    float start = W - plan->pitch * G;
    if (!closed && start < 0.0f) start = 0.0f;
    if (G < 0.08f) start = W;
    plan->start = start;
    plan->end = W;
    if (plan->dangles) {
      if (!plan->drops)
        plan->tail_end =
            set->dangle_range_min + pick(n, kSaltDropLength) * (set->dangle_range_max - set->dangle_range_min);
      // Not above 6 r, or not a number: no room to hang.
      if (!(plan->tail_end > 6.0f * r)) return 0;
      // Asks for one point per 4 r of tail plus two, kept between 6 and 64: a tail of 8 at r 0.25
      // asks for 10.
      plan->tail_end_points = CableDraw_count_of(plan->tail_end / (4.0f * r) + 2.0f, 6, 64);
      if (!plan->drops && set->coil > 0.0f)
        plan->tail_end_points += CableDraw_count_of(14.0f * set->coil + 6.0f, 14, 200);
    } else {
      plan->loops = 1;
    }
  } else {
    const float span = plan->end - plan->start;
    plan->sag = span * set->hang;
    // A sag of 8 r or less is too shallow for loops, so the cable is laid without any.
    if (set->hang > 0.0f && plan->sag > 8.0f * r) {
      // Sag over loop length, rounded: a sag of 5 with loops of 2 gives 3 loops.
      plan->loops = CableDraw_count_of(plan->sag / step + 0.5f, 1, kCableMaxLoops);
    } else {
      plan->sag = 0.0f;
      plan->loops = 0;
    }
    const float ts = set->tail_range_min + pick(n, kSaltTailStart) * (set->tail_range_max - set->tail_range_min);
    const float te = set->tail_range_min + pick(n, kSaltTailEnd) * (set->tail_range_max - set->tail_range_min);
    // Closed sources have no free ends and so get no tails; neither do tails of 4 r or less.
    plan->tail_start = ts > 4.0f * r && !closed ? ts : 0.0f;
    plan->tail_end = te > 4.0f * r && !closed ? te : 0.0f;
    plan->tail_start_points = plan->tail_start > 0.0f ? 14 : 0;
    plan->tail_end_points = plan->tail_end > 0.0f ? 14 : 0;
    if (!(span > 1e-5f)) return 0;
  }

  CableLoopLayout layout;
  // Summed in 64 bits before the limit check. An oversized cable is refused whole, and planned
  // stays 0 although other fields are already filled, so readers must test planned first.
  const uint64_t points =
      uint64_t(CableBuilder_layout_cable(ctx, plan, &layout)) + plan->tail_start_points + plan->tail_end_points;
  if (points > kCableMaxPoints) return 0;
  plan->planned = 1;
  // The crossing partner goes in first so that a full near list cannot leave it out.
  if (plan->crosses) add_near(plan, k, plan->end_source);
  // Loops separate runs, so there is one more run than loops, hence the inclusive bound.
  for (uint32_t j = 0; j <= layout.loop_count; ++j) {
    add_near(plan, k, layout.run_source[j]);
    for (uint32_t i = 0; i < layout.gather_count[j]; ++i) add_near(plan, k, layout.gather_source[j][i]);
  }
  return uint32_t(points);
}

}  // namespace brim
