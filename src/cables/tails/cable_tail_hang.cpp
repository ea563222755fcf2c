// Hanging one tail: its points become a chain from the inner neighbour of
// the anchor to the free end, densified, dropped in bend-limited rounds with
// every move pushed out of other cables, the ground and the meshes, then
// smoothed, bent into limits, unkinked and written back onto the tail.
#include <algorithm>
#include <cmath>

#include "cables/tails/cable_tails.h"
#include "cables/tubes/cable_tube_vec.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Hangs each selected tail on a private copy of its points and stores positions only once the
// chain has come to rest. The range body walks its share of the tail records, one chain buffer
// serving them in turn. Chain moves go through the contact resolver, which reads the shared grids
// and scene and reports how far a contact holds the point up; the falling rounds use that report
// to decide which points may stay put. Positions and pins are written only beyond the anchor, so
// tails that share no points can be hung in parallel.
constexpr float kDegenerate2 = 1e-20f;
constexpr float kUnmoved2 = 1e-14f;
constexpr float kInnerLift = 0.01f;     // reference point above an anchor without a neighbour
constexpr float kSpacingRadii = 1.5f;   // chain spacing in radii
constexpr float kMinSpacing = 0.008f;
constexpr float kBendRadii = 4.0f;      // bend length in radii
constexpr float kMinBend = 0.012f;
constexpr float kSettleRadii = 0.1f;    // settle threshold in radii
constexpr float kMinSettle = 0.0005f;
constexpr float kMinFallStep = 0.004f;
constexpr float kFallStepLengths = 4.0f;
constexpr float kFallStepShare = 8.0f;  // the fall step is at least L / 8
constexpr uint32_t kExtraRounds = 24;
constexpr uint32_t kMostRounds = 600;
constexpr uint32_t kCalmRounds = 3;
constexpr float kMoverShare = 0.2f;     // of S: the next round starts at such a mover
constexpr float kHeldSupport = 0.8f;
constexpr float kFlatHorizontal2 = 0.04f;
constexpr float kFlatShare = 0.7f;
constexpr float kKinkCos = 0.7071f;
constexpr float kKinkLength = 1e-7f;
constexpr uint32_t kKinkPasses = 12;
constexpr uint32_t kWrittenKinkPasses = 6;
// Kept below pi because the cosine rises again beyond it: a long segment with len / B = 6 would
// otherwise get a limit of about 0.96, nearly straight, instead of a loose one.
constexpr float kMaxBendAngle = 3.0f;

using cable_tube::V3;
inline V3 v3(const float p[3]) { return {p[0], p[1], p[2]}; }

// unit(a), or `fallback` when its squared length is kDegenerate2 or less:
// a tighter cut than the tube builders' unit_or, which the chain relies on.
inline V3 unit_or_degenerate(V3 a, V3 fallback) {
  const float l2 = dot(a, a);
  if (l2 <= kDegenerate2) return fallback;
  return a * (1.0f / std::sqrt(l2));
}

// d turned toward prev until their angle is acos(q), when it is wider.
inline V3 bend_limit(V3 d, V3 prev, float q) {
  const float c = dot(d, prev);
  if (c >= q) return d;
  // Both directions must be unit length. The result is rebuilt in the plane they span: with d
  // square to prev and q = 0.93 it is 0.93 prev + 0.37 d.
  V3 w = d - prev * c;
  const float wl = std::sqrt(dot(w, w));
  w = wl > 1e-7f ? w * (1.0f / wl) : V3{0, 0, 0};
  return prev * q + w * std::sqrt(std::max(0.0f, 1.0f - q * q));
}

// Fixed local storage of one tail.
struct Chain {
  uint32_t list[kCableTailMaxList];
  V3 p[kCableTailMaxChain];
  V3 origin[kCableTailMaxChain];
  V3 snap[kCableTailMaxChain];
  // len[k] is the rest length from point k to k + 1. Entry 0 joins the reference point to the
  // anchor and is not part of the tail length.
  float len[kCableTailMaxChain];
  uint32_t n;  // chain points
};

struct Tail {
  const CableHangContext* ctx;
  const CableUpFrame* mesh;  // for a near-mesh tail
  CableTail* rec;
  // The anchor's point index; the grid push-out uses it to recognise the tail's own curve.
  uint64_t owner;
  float r;
  V3 up, down;

  // Contacts only raise support and set ground, nothing here resets them, so a caller can gather
  // both over two calls.
  V3 resolve(V3 p, V3 previous, float* support, int32_t* ground) const {
    float q[3] = {p.x, p.y, p.z};
    const float pr[3] = {previous.x, previous.y, previous.z};
    CableWrap_resolve_tail_point(ctx, owner, r, q, pr, mesh, support, ground, rec);
    return v3(q);
  }
  V3 resolve_fresh(V3 p, V3 previous) const {
    float support = -1.0f;
    int32_t ground = 0;
    return resolve(p, previous, &support, &ground);
  }
  V3 horizontal(V3 a) const { return a - up * dot(up, a); }
};

// One pass of midpoint moves over the kinks at points from - 1 to n - 2 of
// get/set; whether one moved.
template <class Get, class Set>
bool unkink(const Tail& t, uint32_t from, uint32_t n, Get get, Set set) {
  bool changed = false;
  for (uint32_t k = from; k < n; ++k) {
    // The middle point of a triple that turns by more than about 45 degrees moves to the midpoint
    // of its neighbours. A right angle has a dot product of 0, below 0.7071 * la * lb, so it
    // qualifies. The next triple already sees the moved point, and the last point stays put.
    const V3 a = get(k - 1) - get(k - 2), b = get(k) - get(k - 1);
    const float la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b));
    if (la < kKinkLength || lb < kKinkLength || !(dot(a, b) < kKinkCos * la * lb)) continue;
    set(k - 1, t.resolve_fresh((get(k - 2) + get(k)) * 0.5f, get(k - 1)));
    changed = true;
  }
  return changed;
}

void hang_one(const CableHangContext* ctx, const CableUpFrame* frame, CableTail* rec, Chain& ch) {
  const double t0 = Clock_wall_ms();
  Curves* c = ctx->curves;
  float* X = c->positions.x.data;
  float* Y = c->positions.y.data;
  float* Z = c->positions.z.data;
  const int64_t a = rec->anchor, fe = rec->free_end, step = rec->step;
  const uint32_t v = uint32_t(a > fe ? a - fe : fe - a);
  // Returns before the record or any pin is touched. The limit also guarantees that the v + 2
  // listed points fit the list.
  if (v == 0 || v > kCableTailMaxPoints) return;
  const int64_t first = c->offsets.data[rec->curve], end = c->offsets.data[rec->curve + 1];
  const V3 up = v3(ctx->up), down = v3(ctx->down);
  Tail t{ctx, nullptr, rec, uint64_t(a), CableEndsGrid_radius(c, uint64_t(fe)), up, down};
  const float r = t.r;

  // 1-2. The point list and the two chains.
  const int64_t inner = a + step;
  // A neighbour that belongs to the curve's other tail is refused, since that tail may be moving.
  // The substitute lies straight above the anchor, so the chain then starts out pointing down.
  const bool has_inner = inner >= first && inner < end && !ctx->tail_mask[inner];
  ch.list[0] = uint32_t(has_inner ? inner : a);
  ch.list[1] = uint32_t(a);
  for (uint32_t k = 1; k <= v; ++k) ch.list[1 + k] = uint32_t(a - step * int64_t(k));
  const uint32_t nl = v + 2;
  for (uint32_t k = 0; k < nl; ++k) {
    const uint32_t i = ch.list[k];
    ch.p[k] = {X[i], Y[i], Z[i]};
    ch.origin[k] = ctx->pre_x ? V3{ctx->pre_x[i], ctx->pre_y[i], ctx->pre_z[i]} : ch.p[k];
  }
  if (!has_inner) {
    ch.p[0] = ch.p[1] + up * kInnerLift;
    ch.origin[0] = ch.origin[1] + up * kInnerLift;
  }
  // 3. Rest lengths, the tail length.
  float L = 0.0f;
  for (uint32_t k = 0; k + 1 < nl; ++k) {
    const V3 d = ch.p[k + 1] - ch.p[k];
    ch.len[k] = std::sqrt(dot(d, d));
    if (k >= 1) L += ch.len[k];
  }
  // 4. Pinned as hung.
  float* pin = ctx->view.attrs.pin;
  for (uint32_t k = 2; k < nl; ++k) pin[ch.list[k]] = kCableTailHungPin;

  // 5. Densify both chains, unless that would reach the storage's end.
  const float s = std::max(kSpacingRadii * r, kMinSpacing);
  double total = 2.0;
  // Counts the chain points: the two fixed ones plus at least one per segment. A 0.05 segment with
  // s = 0.015 gives ceil(3.33) = 4. The sum stops early once the storage would be full.
  for (uint32_t k = 2; k < nl && total < double(kCableTailMaxChain); ++k)
    total += std::max(1.0, std::ceil(double(ch.len[k - 1]) / double(s)));
  const bool densified = total < double(kCableTailMaxChain);
  if (densified) {
    // Written from the back so that each source pair is read before it is
    // overwritten.
    uint32_t at = uint32_t(total);
    // Each segment yields at least one point, so the write index stays at k or above while segment
    // k is expanded, and the sources for smaller k are still intact. Points 0 and 1 keep their
    // places.
    for (uint32_t k = nl - 1; k >= 2; --k) {
      const uint32_t cnt = uint32_t(std::max(1.0, std::ceil(double(ch.len[k - 1]) / double(s))));
      const V3 pa = ch.p[k - 1], pb = ch.p[k], oa = ch.origin[k - 1], ob = ch.origin[k];
      for (uint32_t j = cnt; j >= 1; --j) {
        const float f = float(j) / float(cnt);
        --at;
        ch.p[at] = pa + (pb - pa) * f;
        ch.origin[at] = oa + (ob - oa) * f;
      }
    }
    ch.n = uint32_t(total);
    for (uint32_t k = 0; k + 1 < ch.n; ++k) {
      const V3 d = ch.p[k + 1] - ch.p[k];
      ch.len[k] = std::sqrt(dot(d, d));
    }
  } else {
    ch.n = nl;
  }
  const uint32_t n = ch.n;
  const uint32_t h = n - 2;

  // 6-8. Bend length, settle threshold, near meshes, fall step, round cap.
  const float B = std::max(kBendRadii * r, kMinBend);
  const float S = std::max(kSettleRadii * r, kMinSettle);
  rec->near_meshes = 0;
  if (frame) {
    const float ap[3] = {ch.p[1].x, ch.p[1].y, ch.p[1].z};
    // No chain point can hang farther than about L from the anchor, so one test of that reach
    // decides for the whole tail whether the resolver queries meshes at all.
    if (!CableBuilder_grid_is_clear(frame, ap, dot(up, ch.p[1]) - L - r, r + L)) rec->near_meshes = 1;
  }
  t.mesh = rec->near_meshes ? frame : nullptr;
  float mean = 0.0f;
  for (uint32_t k = 1; k <= h; ++k) mean += ch.len[k];
  // The drop per round is four mean segments or an eighth of the tail, whichever is larger. With a
  // mean of 0.015 and L = 0.5 that is max(0.06, 0.0625) = 0.0625.
  const float F = std::max(h ? kFallStepLengths * std::max(mean / float(h), kMinFallStep) : 0.04f, L / kFallStepShare);
  // Since F is at least L / 8, 2L / F is at most 16, which keeps the cap at 40 rounds or fewer for
  // finite lengths.
  const double rounds_wanted = std::ceil(2.0 * double(L) / double(F)) + double(kExtraRounds);
  const uint32_t cap = rounds_wanted < double(kMostRounds) ? uint32_t(rounds_wanted) : kMostRounds;

  // 9. Rounds.
  const double r0 = Clock_wall_ms();
  const uint64_t q0 = rec->queries;
  // Points 0 and 1 are never moved: they fix the position and direction in which the tail leaves
  // the anchor.
  uint32_t M0 = 2, rounds = 0, calm = 0;
  while (M0 < n) {
    for (uint32_t k = M0; k < n; ++k) ch.snap[k] = ch.p[k];
    // The reference tells the push-out which side of a cable the point came from. The first round
    // uses the origins, which may predate the current positions; later rounds use the round's own
    // start.
    const V3* ref = rounds == 0 ? ch.origin : ch.snap;
    V3 prev = unit_or_degenerate(ch.p[M0 - 1] - ch.p[M0 - 2], down);
    float largest = 0.0f;
    uint32_t next = n;
    for (uint32_t M = M0; M < n; ++M) {
      const float len = ch.len[M - 1];
      const float Q = std::cos(std::min(len / B, kMaxBendAngle));
      // The point is pulled toward its old position lowered by F, but set exactly one rest length
      // from its already placed predecessor, so the fall swings the chain without stretching it.
      V3 dir = unit_or_degenerate(ch.p[M] + down * F - ch.p[M - 1], prev);
      dir = bend_limit(dir, prev, Q);
      ch.p[M] = ch.p[M - 1] + dir * len;
      float support = -1.0f;
      int32_t ground = 0;
      const V3 placed = ch.p[M];
      ch.p[M] = t.resolve(ch.p[M], ref[M], &support, &ground);
      const V3 moved = ch.p[M] - placed;
      if (dot(moved, moved) >= kUnmoved2) {
        V3 g = ch.p[M] - ch.p[M - 1];
        // A chain coming down steeply would pile up on the ground. If less than 70% of the segment
        // runs horizontally, it is laid out along the previous direction's horizontal part, helped
        // by the point's old offset when that part is short.
        if (ground) {
          V3 hp = t.horizontal(prev);
          if (dot(hp, hp) < kFlatHorizontal2) hp = hp + t.horizontal(ch.snap[M] - ch.p[M - 1]);
          const V3 gh = t.horizontal(g);
          if (std::sqrt(dot(gh, gh)) < kFlatShare * len && dot(hp, hp) > 1e-12f)
            g = up * dot(up, g) + unit_or_degenerate(hp, hp) * len;
        }
        const float gl = std::sqrt(dot(g, g));
        // The push changed the segment's length, so the point returns to the rest length along the
        // pushed direction. That may bring it back into contact, hence the second resolve, whose
        // result takes precedence over exact length.
        if (gl > 1e-9f) ch.p[M] = ch.p[M - 1] + g * (len / gl);
        ch.p[M] = t.resolve(ch.p[M], ref[M], &support, &ground);
      }
      if (support > kHeldSupport) {
        const V3 e = ch.snap[M] - ch.p[M - 1];
        const float d = std::sqrt(dot(e, e));
        // A point held from below goes back to where the round found it, provided that spot is
        // within 10% of the rest length and bends at most twice the normal limit. Without this,
        // resting points would keep creeping and delay settling.
        if (d > 0.9f * len && d < 1.1f * len && dot(e, prev) >= d * std::cos(std::min(2.0f * len / B, kMaxBendAngle)))
          ch.p[M] = ch.snap[M];
      }
      const V3 seg = ch.p[M] - ch.p[M - 1];
      if (dot(seg, seg) > kDegenerate2) prev = seg * (1.0f / std::sqrt(dot(seg, seg)));
      const V3 mv = ch.p[M] - ch.snap[M];
      const float movement = std::sqrt(dot(mv, mv));
      largest = std::max(largest, movement);
      // Points before the first one that moved at least 0.2 S are frozen for all later rounds, as
      // the start index never goes down. If none moved that far, next stays n and the loop ends.
      if (next == n && movement >= kMoverShare * S) next = M;
    }
    M0 = next;
    if (largest < S) {
      // The calm rounds must be consecutive; one movement of S or more starts the count again.
      if (++calm == kCalmRounds) break;
    } else {
      calm = 0;
    }
    if (++rounds >= cap) break;
  }
  // 10.
  rec->rounds = rounds;
  rec->round_cap = cap;
  rec->length = L;
  rec->round_work += float(Clock_wall_ms() - r0);
  rec->round_queries += rec->queries - q0;

  // 11.1 Smoothing: each pass reads the positions it started from.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t k = 0; k < n; ++k) ch.snap[k] = ch.p[k];
    // Moves points 2 to n - 2, so anchor and free end hold still. Reading from the snapshot keeps
    // the result independent of the order of the loop.
    for (uint32_t k = 3; k < n; ++k)
      ch.p[k - 1] = t.resolve_fresh(ch.snap[k - 2] * 0.25f + ch.snap[k - 1] * 0.5f + ch.snap[k] * 0.25f, ch.snap[k - 1]);
  }
  // 11.2 Bend limit.
  for (int pass = 0; pass < 2; ++pass) {
    // Works outward from the anchor, each corrected point feeding the next, and includes the free
    // end. It also restores the rest lengths that smoothing shortened; contacts can disturb them
    // again, which the second pass reduces.
    V3 prev = unit_or_degenerate(ch.p[1] - ch.p[0], down);
    for (uint32_t i = 0; i + 2 < n; ++i) {
      const float Q = std::cos(std::min(ch.len[i + 1] / B, kMaxBendAngle));
      V3 d = unit_or_degenerate(ch.p[i + 2] - ch.p[i + 1], prev);
      d = bend_limit(d, prev, Q);
      const V3 before = ch.p[i + 2];
      ch.p[i + 2] = t.resolve_fresh(ch.p[i + 1] + d * ch.len[i + 1], before);
      const V3 seg = ch.p[i + 2] - ch.p[i + 1];
      if (dot(seg, seg) > kDegenerate2) prev = seg * (1.0f / std::sqrt(dot(seg, seg)));
    }
  }
  // 11.3 Kinks.
  {
    auto get = [&](uint32_t k) { return ch.p[k]; };
    auto set = [&](uint32_t k, V3 q) { ch.p[k] = q; };
    for (uint32_t pass = 0; pass < kKinkPasses && unkink(t, 3, n, get, set); ++pass) {
    }
  }
  // 11.4 Write back.
  if (densified) {
    uint32_t seg = 1;
    float walked = 0.0f;  // rest arc at the start of segment `seg`
    for (uint32_t l = 2; l < nl; ++l) {
      // Listed points are spread evenly by rest arc, whatever their former spacing: with v = 4 and
      // L = 0.2 the targets are 0.05, 0.1, 0.15 and 0.2.
      const float target = L * float(l - 1) / float(v);
      while (seg + 1 < n && walked + ch.len[seg] < target) walked += ch.len[seg], ++seg;
      V3 q;
      // Rounding can carry the walk beyond the last segment; the chain's free end is then taken
      // rather than reading past the chain.
      if (seg + 1 >= n) {
        q = ch.p[n - 1];
      } else {
        const float sl = ch.len[seg];
        const float u = sl > 1e-9f ? std::clamp((target - walked) / sl, 0.0f, 1.0f) : 0.0f;
        q = ch.p[seg] + (ch.p[seg + 1] - ch.p[seg]) * u;
      }
      const uint32_t i = ch.list[l];
      X[i] = q.x, Y[i] = q.y, Z[i] = q.z;
    }
    // The written points lie farther apart than the chain's, so sampling can bring kinks back;
    // they are removed directly on the curve's positions.
    auto get = [&](uint32_t k) { return V3{X[ch.list[k + 1]], Y[ch.list[k + 1]], Z[ch.list[k + 1]]}; };
    auto set = [&](uint32_t k, V3 q) {
      const uint32_t i = ch.list[k + 1];
      X[i] = q.x, Y[i] = q.y, Z[i] = q.z;
    };
    // Listed points 1 (the anchor) to v + 1 (the free end).
    for (uint32_t pass = 0; pass < kWrittenKinkPasses && unkink(t, 2, v + 1, get, set); ++pass) {
    }
  } else {
    for (uint32_t l = 2; l < nl; ++l) {
      const uint32_t i = ch.list[l];
      X[i] = ch.p[l].x, Y[i] = ch.p[l].y, Z[i] = ch.p[l].z;
    }
  }
  // 11.5 Clear of the meshes, the anchor left alone.
  if (rec->near_meshes) {
    // The v points beyond the anchor are contiguous in memory: fe to a - 1 for a start end, a + 1
    // to fe for a finish end.
    const int64_t lo = step > 0 ? fe : a + 1;
    CableBuilder_push_out_of_meshes(ctx->scene, frame, r, 2.0f * r, X + lo, Y + lo, Z + lo, v);
  }
  // 12.
  rec->time = float(Clock_wall_ms() - t0);
  rec->points = densified ? h : v;
}

}  // namespace

void CableWrap_grid_push_out(const CableHangContext* ctx, const CableEndsGrid* grid, int32_t mode, uint64_t owner,
                             float r, float p[3], const float previous[3], float* support, CableTail* record) {
  if (record) ++record->queries;
  if (!grid || !grid->starts) return;
  const Curves* c = ctx->curves;
  const uint32_t owner_curve = ctx->point_curve[owner];
  uint64_t entries = 0;
  // The search stays centred on the incoming position although p moves during the visit. Each
  // contact works on p as the earlier ones left it, so the visiting order matters.
  const float start[3] = {p[0], p[1], p[2]};
  CableEndsGrid_visit_counting(grid, start, r, &entries, [&](uint32_t s) {
    if (mode == kCableTailGridTails) {
      if (ctx->point_curve[s] == owner_curve) return;
    } else {
      // Segments touching a tail point are skipped because their positions may be changing in a
      // parallel hang. On the own curve, segments within two of the anchor are skipped too: for
      // owner 10, segments 8 to 12.
      if (ctx->tail_mask[s] || ctx->tail_mask[s + 1]) return;
      const int64_t gap = int64_t(s) - int64_t(owner);
      if (ctx->point_curve[s] == owner_curve && gap > -3 && gap < 3) return;
    }
    const V3 A{grid->x[s], grid->y[s], grid->z[s]};
    const V3 E = V3{grid->x[s + 1], grid->y[s + 1], grid->z[s + 1]} - A;
    const V3 P = v3(p);
    const float len2 = dot(E, E);
    float t = 0.0f;
    if (len2 > kDegenerate2) t = std::clamp(dot(P - A, E) / len2, 0.0f, 1.0f);
    const V3 K = A + E * t;
    const float ra = CableEndsGrid_radius(c, s);
    const float R = ra + t * (CableEndsGrid_radius(c, uint64_t(s) + 1) - ra) + r;
    const V3 pk = P - K;
    const float d2 = dot(pk, pk);
    if (!(d2 < R * R)) return;
    V3 nrm = pk;
    const V3 bk = v3(previous) - K;
    // If the point has crossed the cable's axis since its previous position, or sits on it, it is
    // pushed out on the side it came from instead of being let through.
    if (dot(bk, pk) < 0.0f || d2 < 1e-12f) nrm = bk;
    nrm = unit_or_degenerate(nrm, v3(ctx->up));
    const V3 out = K + nrm * R;
    p[0] = out.x, p[1] = out.y, p[2] = out.z;
    *support = std::max(*support, dot(nrm, v3(ctx->up)));
  });
  if (record) record->entries += entries;
}

void CableWrap_resolve_tail_point(const CableHangContext* ctx, uint64_t owner, float r, float p[3],
                                  const float previous[3], const CableUpFrame* mesh_query, float* support,
                                  int32_t* ground, CableTail* record) {
  if (ctx->tails_grid)
    CableWrap_grid_push_out(ctx, ctx->tails_grid, kCableTailGridTails, owner, r, p, previous, support, record);
  CableWrap_grid_push_out(ctx, ctx->pieces, kCableTailGridPieces, owner, r, p, previous, support, record);
  const float* up = ctx->up;
  const CableScene* scene = ctx->scene;
  if (scene && scene->ground_on) {
    // Ground height is measured along up. With r = 0.01, ground at 0 and the point at height
    // 0.004, the lift is 0.006.
    const float lift = r + scene->ground_height - (up[0] * p[0] + up[1] * p[1] + up[2] * p[2]);
    if (lift > 0.0f) {
      p[0] += up[0] * lift, p[1] += up[1] * lift, p[2] += up[2] * lift;
      *support = 1.0f;
      *ground = 1;
    }
  }
  if (mesh_query && scene) {
    const float dx = p[0] - previous[0], dy = p[1] - previous[1], dz = p[2] - previous[2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    float x = p[0], y = p[1], z = p[2];
    // The search reach is the distance travelled since the previous position plus a small margin.
    // Working on copies lets the push be measured afterwards for its share of support.
    CableBuilder_push_out_of_meshes(scene, mesh_query, r, d + 0.005f, &x, &y, &z, 1);
    const float m[3] = {x - p[0], y - p[1], z - p[2]};
    const float ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    if (ml > 1e-7f) *support = std::max(*support, (m[0] * up[0] + m[1] * up[1] + m[2] * up[2]) / ml);
    p[0] = x, p[1] = y, p[2] = z;
  }
}

void CableWrap_hang_tails_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableHangContext* ctx = static_cast<const CableHangContext*>(context);
  CableUpFrame frame{};
  const CableUpFrame* mesh = nullptr;
  if (ctx->scene && ctx->scene->mesh) {
    CableBuilder_up_frame_init(&frame, ctx->scene, ctx->up);
    mesh = &frame;
  }
  // Not cleared between tails: hanging writes the entries it needs before reading them.
  Chain chain;
  for (uint64_t t = lo; t < hi; ++t) {
    CableTail* rec = ctx->tails + t;
    if (rec->anchor < 0 || (ctx->tail_flags && !ctx->tail_flags[t])) continue;
    hang_one(ctx, mesh, rec, chain);
  }
}

}  // namespace brim
