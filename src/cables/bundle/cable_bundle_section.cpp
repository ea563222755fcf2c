// The bundle line's defaults and driver: per guide the slots, the end
// obstacles and the cables, each over the pool with every guide writing
// only its own records and batch range.
#include <algorithm>
#include <cmath>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/batch/cable_batch.h"
#include "cables/bundle/cable_bundle.h"
#include "cables/draws/cable_draws.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/route/cable_route.h"
#include "cables/sources/cable_sources.h"
#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr float kTwoPi = 6.28318530718f;
// The tags separate draws made with the same cable key, so radius, trims, fray direction and ring
// jitter do not share one number. Changing a tag changes the layout that a given seed produces.
constexpr uint64_t kRadiusTag = 0x910A2DEC89025CC1ull;
constexpr uint64_t kStartTag = 0x975835DE1C9756CEull;
constexpr uint64_t kEndTag = 0x1D0B14E4DB018FEDull;
constexpr uint64_t kFrayTag = 0x63033B0CA389C35Aull;
constexpr uint64_t kRingTag = 0x6E73E372E2338ACAull;
constexpr uint32_t kEndObstacles = 16;

float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }  // NaN gives lo
Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

// The obstacles nearest to one guide end, sorted by rising distance. index points into
// Context::obstacles, so that vector must not change once these are filled; lo and hi are boxes
// for quick rejection.
struct EndObstacles {
  uint32_t count;
  uint32_t index[kEndObstacles];
  float distance[kEndObstacles];
  Vec3 lo[kEndObstacles], hi[kEndObstacles];
};

// Everything the parallel passes share; the pointers are borrowed from CableBundle_run_section,
// which outlives them. Cable k of guide g has index g * count + k in both slots and batch: with 12
// cables, guide 2 owns 24 to 35.
struct Context {
  const BundleSectionSettings* st;
  const CableScene* scene;
  const CableSources* guides;
  Vec3 up;
  uint64_t seed;
  uint32_t count;
  float rmin, rmax, spread;
  bool fraying;
  CableBundleSlot* slots;  // count per guide
  float* extent;           // per guide
  uint32_t* points;        // per guide
  const std::vector<CableBundleObstacle>* obstacles;
  EndObstacles* ends;  // two per guide, or null
  CableBatch* batch;
};

// Keyed by the guide's id rather than its index, so the draws do not depend on the guide's place
// in the list.
uint64_t guide_stream(const Context& c, uint64_t guide) { return CableDraw_key(c.seed, c.guides->cables[guide].id); }

// Smooth value noise of the wander, keyed by the tag and the cable.
float noise(float x, uint64_t tag, uint64_t tk) {
  const double fl = std::floor(static_cast<double>(x));
  // The clamp comes before the cast because converting an out-of-range double or a NaN to int64_t
  // is undefined. It also leaves room for j + 1 below; NaN becomes cell 0.
  const double cl = fl > 4.0e18 ? 4.0e18 : (fl < -4.0e18 ? -4.0e18 : (fl == fl ? fl : 0.0));
  const int64_t j = static_cast<int64_t>(cl);
  const float f = clampf(static_cast<float>(static_cast<double>(x) - cl), 0.0f, 1.0f);
  auto lattice = [&](int64_t i) {
    return 2.0f * CableDraw_unit(SplitMix64_mix(CableDraw_key(tag ^ tk, static_cast<uint64_t>(i)) + 0x7E9670C44BC06B1Aull)) - 1.0f;
  };
  const float a = lattice(j), b = lattice(j + 1);
  // The smoothstep weight has zero slope at both lattice points, so neighbouring cells join
  // without a kink. For x = 2.25, j is 2, f is 0.25 and the weight of b is 0.0625 * 2.5 = 0.156.
  return a + (b - a) * f * f * (3.0f - 2.0f * f);
}

// Draws all radii and trims first, because the placement of one cable depends on the radii or
// number of the others. Then it places them by shape and derives the station count from the
// resulting extent. It writes only guide gi's entries, which lets guides run in parallel.
void layout_guide(Context& c, uint64_t gi) {
  const CableSource& g = c.guides->cables[gi];
  const uint64_t stream = guide_stream(c, gi);
  CableBundleSlot* slots = c.slots + gi * c.count;
  // Halved because both ends are trimmed: at the 0.95 limit each end loses at most 0.475 of the
  // length, so a piece of the cable remains.
  const float trim = clampf(c.st->length_random, 0.0f, 0.95f) * 0.5f;
  for (uint32_t k = 0; k < c.count; ++k) {
    const uint64_t tk = CableDraw_seq(stream, k);
    CableBundleSlot& s = slots[k];
    s = CableBundleSlot{};
    s.radius = c.rmin + CableDraw_U(tk, kRadiusTag) * (c.rmax - c.rmin);
    s.start_trim = CableDraw_U(tk, kStartTag) * trim;
    s.end_trim = CableDraw_U(tk, kEndTag) * trim;
  }
  float extent = 0.0f;
  const int32_t shape = c.st->shape;
  if (shape == 1) {
    // Cables sit edge to edge, centred on the guide. Radii 1 and 2 with spread 1 give W = 6 and
    // centres at -2 and 1, so they cover -3 to -1 and -1 to 3.
    float W = 0.0f;
    for (uint32_t k = 0; k < c.count; ++k) W += 2.0f * slots[k].radius * c.spread;
    float before = 0.0f;
    for (uint32_t k = 0; k < c.count; ++k) {
      slots[k].x = -0.5f * W + before + slots[k].radius * c.spread;
      before += 2.0f * slots[k].radius * c.spread;
    }
    extent = 0.5f * W;
  } else if (shape == 2) {
    const float m = 0.5f * (c.rmin + c.rmax);
    const uint32_t first = CableBundle_first_ring(m, g.max_radius, c.spread);
    uint32_t k = 0, j = 0;
    const uint64_t ring_stream = SplitMix64_mix(stream + 0x424C1730485BC14Cull);
    while (k < c.count) {
      // Each ring has room for three more cables than the one inside it. With first = 6 and 12
      // cables, ring 0 takes 6 and ring 1, which could hold 9, takes the remaining 6 spaced
      // evenly. first is at least 1, so the loop always advances.
      const uint64_t want = static_cast<uint64_t>(first) + 3ull * j;
      const uint32_t here = static_cast<uint32_t>(std::min<uint64_t>(want, c.count - k));
      const float phase = kTwoPi * CableDraw_U(ring_stream ^ CableDraw_sm(j), 0);
      for (uint32_t i = 0; i < here; ++i, ++k) {
        const uint64_t tk = CableDraw_seq(stream, k);
        // The jitter is at most 0.175 of a step either way, so neighbours on a ring keep their
        // order. The whole ring is then turned by phase.
        slots[k].x = ((CableDraw_U(tk, kRingTag) - 0.5f) * 0.35f + static_cast<float>(i)) * kTwoPi /
                         static_cast<float>(here) + phase;
        slots[k].ring = static_cast<int32_t>(j);
      }
      ++j;
    }
    // Here j is the number of rings, so this is the outer edge for mean-sized cables: m = 0.01,
    // two rings and a guide radius of 0.05 give 0.09.
    extent = 2.0f * m * static_cast<float>(j) + g.max_radius;
  } else {
    // Any shape other than 1 or 2 ends up here as the circular pack.
    std::vector<float> r(c.count), xy(2 * c.count);
    for (uint32_t k = 0; k < c.count; ++k) r[k] = slots[k].radius;
    extent = CableBundle_pack_circle(r.data(), c.count, c.spread, xy.data());
    for (uint32_t k = 0; k < c.count; ++k) slots[k].x = xy[2 * k], slots[k].y = xy[2 * k + 1];
  }
  c.extent[gi] = extent;
  c.points[gi] = CableBundle_station_count(g.length, g.count, extent, c.st->twist, c.st->wander, c.st->wander_scale,
                                           c.st->fray);
}

// Closest point of segment ab to p: parameter and squared distance.
float segment_t(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = Vec3_sub(b, a);
  const float l2 = Vec3_length_sq(ab);
  // A segment of zero length would divide by zero, so it counts as its point a.
  return l2 > 0.0f ? clampf(Vec3_dot(Vec3_sub(p, a), ab) / l2, 0.0f, 1.0f) : 0.0f;
}

// Finds what a drooping end could touch, once per guide end instead of once per cable. Entry 2 *
// gi is the start and 2 * gi + 1 the end, the same indexing build_cable uses. The search point is
// the untrimmed end of the guide.
void gather_ends(Context& c, uint64_t gi) {
  const CableSource& g = c.guides->cables[gi];
  // Covers the fanned-out cross-section plus the length that can hang. Extent 0.05, fray_spread 2
  // and fray 0.3 give 0.24 + 0.66 + 0.02 = 0.92.
  const float reach = (1.0f + c.st->fray_spread) * c.extent[gi] * 1.6f + 2.2f * c.st->fray + 0.02f;
  for (int end = 0; end < 2; ++end) {
    EndObstacles& e = c.ends[2 * gi + end];
    e.count = 0;
    CableSample s;
    CableBuilder_sources_sample(c.guides, gi, end ? g.length : 0.0f, &s);
    const Vec3 p = V(s.position);
    const std::vector<CableBundleObstacle>& obs = *c.obstacles;
    for (uint32_t i = 0; i < obs.size(); ++i) {
      const float t = segment_t(p, obs[i].a, obs[i].b);
      const Vec3 q = Vec3_add(obs[i].a, Vec3_scale(Vec3_sub(obs[i].b, obs[i].a), t));
      // Distance to the capsule's surface, with its radius interpolated at t; it is negative when
      // the end lies inside.
      const float d = Vec3_distance(p, q) - (obs[i].ra + (obs[i].rb - obs[i].ra) * t);
      if (!(d <= reach)) continue;
      if (e.count == kEndObstacles && !(d < e.distance[kEndObstacles - 1])) continue;
      uint32_t at = e.count < kEndObstacles ? e.count++ : kEndObstacles - 1;
      // Insertion keeps the list sorted; once it is full, the farthest entry is the one
      // overwritten. Adding 0.2 to 0.1, 0.3 moves 0.3 up one place and gives 0.1, 0.2, 0.3.
      while (at > 0 && e.distance[at - 1] > d) {
        e.distance[at] = e.distance[at - 1];
        e.index[at] = e.index[at - 1];
        --at;
      }
      e.distance[at] = d;
      e.index[at] = i;
    }
    for (uint32_t k = 0; k < e.count; ++k) {
      const CableBundleObstacle& o = obs[e.index[k]];
      // The larger radius grows the whole box, so it encloses a tapered capsule at either end.
      const float grow = std::max(o.ra, o.rb);
      e.lo[k] = Vec3_sub(Vec3_min(o.a, o.b), Vec3{grow, grow, grow});
      e.hi[k] = Vec3_add(Vec3_max(o.a, o.b), Vec3{grow, grow, grow});
    }
  }
}

// One cross-section of a guide, shared by cables with equal trims. c and s hold the twist rotation
// and w the fray weight, 1 at an open end and 0 from the fray length inward. dir points away from
// the middle station, and turning it by angle about axis brings it to straight down.
struct Station {
  float arc, c, s, w;
  Vec3 p, n, b;
  float radius;
  // Droop frame.
  Vec3 dir, axis;
  float seg, angle, half_sin;
  bool dir_ok, axis_ok;
};

void sample_stations(const Context& c, uint64_t gi, uint32_t n, float start_trim, float end_trim,
                     std::vector<Station>* out) {
  const CableSource& g = c.guides->cables[gi];
  const float L = g.length;
  // A closed guide has no ends, so trims are ignored and the full loop is used.
  const float a = g.closed ? 0.0f : L * start_trim;
  const float z = g.closed ? L : L * (1.0f - end_trim);
  out->resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    // A closed loop divides by n so that the last station does not repeat the first: n = 4 gives
    // 0, 0.25, 0.5, 0.75. An open cable divides by n - 1 to reach both ends.
    const float f = g.closed ? static_cast<float>(i) / static_cast<float>(n)
                             : (n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1));
    Station& st = (*out)[i];
    st = Station{};
    st.arc = a + (z - a) * f;
    // twist is in turns per unit of length, measured from the guide's start, so trimming a cable
    // does not rotate it against its neighbours.
    const float theta = kTwoPi * c.st->twist * st.arc;
    st.c = std::cos(theta), st.s = std::sin(theta);
    if (c.st->fray > 1e-5f && !g.closed) {
      // Measured to the guide's own end, not to the trimmed one. With fray 0.4, a station 0.1 from
      // the end has e = 0.25, q = 0.844 and w = 0.712.
      const float e = clampf(std::min(st.arc, L - st.arc) / c.st->fray, 0.0f, 1.0f);
      const float q = 1.0f - e * e * (3.0f - 2.0f * e);
      st.w = q * q;
    }
    CableSample smp;
    CableBuilder_sources_sample(c.guides, gi, st.arc, &smp);
    st.p = V(smp.position), st.n = V(smp.normal), st.b = V(smp.binormal), st.radius = smp.radius;
  }
  if (c.fraying && !g.closed && n > 2) {
    const uint32_t mid = n / 2;
    const Vec3 down = Vec3_scale(c.up, -1.0f);
    for (uint32_t i = 0; i < n; ++i) {
      if (i == mid) continue;
      Station& st = (*out)[i];
      // Each half looks to its neighbour nearer the middle, so the droop can walk outward from a
      // tie. The middle station gets no direction, and the ties in build_cable must stay on their
      // own side of it.
      const uint32_t nb = i < mid ? i + 1 : i - 1;
      const Vec3 d = Vec3_sub(st.p, (*out)[nb].p);
      const float l = Vec3_length(d);
      // Coincident stations have no direction; dir_ok stays false and droop_end carries the last
      // bend across them.
      if (!(l > 1e-9f)) continue;
      st.dir = Vec3_scale(d, 1.0f / l);
      st.seg = l;
      st.dir_ok = true;
      const Vec3 ax = Vec3_cross(st.dir, down);
      // A direction along up or down has no unique axis, so droop_end chooses one per cable
      // instead.
      if (Vec3_length_sq(ax) > 1e-20f) st.axis = Vec3_normalized(ax), st.axis_ok = true;
      st.angle = std::acos(clampf(Vec3_dot(st.dir, down), -1.0f, 1.0f));
      st.half_sin = std::sin(0.5f * st.angle);
    }
  }
}

Vec3 any_perpendicular(Vec3 v) {
  const float x[3] = {1, 0, 0}, a[3] = {v.x, v.y, v.z}, z[3] = {0, 0, 1};
  float out[3];
  CableRoute_side_vector(x, a, z, out);
  return V(out);
}

// Droops the stations from tie T outward (step -1 to the start, +1 to the
// end) of the cable whose points start at `first` in the batch.
void droop_end(const Context& c, const std::vector<Station>& st, uint32_t T, int step, uint64_t stream, float r,
               const EndObstacles* ends, CableBatch* b, uint64_t first) {
  const uint32_t n = static_cast<uint32_t>(st.size());
  const Vec3 h0 = any_perpendicular(c.up);
  // Each cable end gets its own heading about up. It decides which way an upright piece falls and
  // which side a cable balanced on an obstacle takes.
  const float turn = kTwoPi * CableDraw_U(stream, 0xE220A8397B1DCDAFull);
  const Vec3 h = Vec3_rotate_axis_angle(h0, c.up, std::cos(turn), std::sin(turn));
  // The drooped centre line is rebuilt in P because the stations are shared with other cables and
  // must stay unchanged.
  Vec3 P = st[T].p;
  Vec3 axis{0, 0, 1};
  float bend = 0.0f, walked = 0.0f;
  uint32_t lo = T, hi = T;
  for (int64_t G = static_cast<int64_t>(T) + step; G >= 0 && G < static_cast<int64_t>(n); G += step) {
    const Station& s = st[static_cast<size_t>(G)];
    if (s.dir_ok) {
      walked += s.seg;
      // The bend grows with the square of the walked length and is larger for thin cables; the cap
      // at s.angle stops it at straight down. A level cable (half_sin 0.707) with r = 0.01 bends
      // 0.5 rad after 0.2 units, and after 0.4 the value 2.0 is capped to 1.571.
      const float q = s.half_sin * walked / (20.0f * r);
      bend = std::min(s.angle, q * q);
      if (s.axis_ok) {
        axis = s.axis;
      } else {
        const Vec3 a = Vec3_cross(s.dir, h);
        axis = Vec3_length_sq(a) > 1e-20f ? Vec3_normalized(a) : any_perpendicular(s.dir);
      }
      // Rotating the original step keeps its length, so drooping does not stretch the centre line.
      P = Vec3_add(P, Vec3_scale(Vec3_rotate_axis_angle(s.dir, axis, std::cos(bend), std::sin(bend)), s.seg));
    }
    const uint64_t k = first + static_cast<uint64_t>(G);
    // The cable's offset from the guide turns with the centre line, which keeps the fanned
    // cross-section instead of shearing it.
    const Vec3 off = Vec3_sub(Vec3{b->x[k], b->y[k], b->z[k]}, s.p);
    const Vec3 q = Vec3_add(P, Vec3_rotate_axis_angle(off, axis, std::cos(bend), std::sin(bend)));
    b->x[k] = q.x, b->y[k] = q.y, b->z[k] = q.z;
    lo = std::min(lo, static_cast<uint32_t>(G));
    hi = std::max(hi, static_cast<uint32_t>(G));
  }
  // Nothing lies beyond the tie. Returning here also keeps T - 1 below from wrapping when T is 0.
  if (lo == hi) return;
  const uint32_t from = step < 0 ? lo : T + 1, to = step < 0 ? T - 1 : hi;  // inclusive
  if (ends && ends->count) {
    // Set at the first contact and then kept for all stations and both passes, so neighbouring
    // points do not slide off opposite sides of an obstacle.
    float sign = 0.0f;
    const std::vector<CableBundleObstacle>& obs = *c.obstacles;
    // Leaving one obstacle can push a point into another, so the list is walked a second time.
    for (int pass = 0; pass < 2; ++pass)
      for (uint32_t i = from; i <= to; ++i) {
        const uint64_t k = first + i;
        Vec3 p{b->x[k], b->y[k], b->z[k]};
        for (uint32_t e = 0; e < ends->count; ++e) {
          const float g = r * 1.01f + 1e-4f;
          if (p.x < ends->lo[e].x - g || p.y < ends->lo[e].y - g || p.z < ends->lo[e].z - g ||
              p.x > ends->hi[e].x + g || p.y > ends->hi[e].y + g || p.z > ends->hi[e].z + g)
            continue;
          const CableBundleObstacle& o = obs[ends->index[e]];
          const float t = segment_t(p, o.a, o.b);
          const Vec3 cp = Vec3_add(o.a, Vec3_scale(Vec3_sub(o.b, o.a), t));
          const float clear = o.ra + (o.rb - o.ra) * t + r;
          Vec3 off = Vec3_sub(p, cp);
          if (!(Vec3_length(off) < clear)) continue;
          const Vec3 ab = Vec3_sub(o.b, o.a);
          const Vec3 ax = Vec3_length_sq(ab) > 0.0f ? Vec3_normalized(ab) : c.up;
          const Vec3 side = Vec3_cross(ax, c.up);
          const Vec3 S0 = Vec3_length_sq(side) > 1e-20f ? Vec3_normalized(side) : any_perpendicular(ax);
          if (sign == 0.0f) {
            const float along = Vec3_dot(off, S0);
            // Within 5% of the clearance from the centre the offset is too small to pick a side,
            // so the cable's heading h decides. For a clearance of 0.05 that band is 0.0025 wide
            // on each side.
            sign = std::fabs(along) < 0.05f * clear ? (Vec3_dot(h, S0) < 0.0f ? -1.0f : 1.0f)
                                                      : (along < 0.0f ? -1.0f : 1.0f);
          }
          const Vec3 S = Vec3_scale(S0, sign);
          const float o_s = Vec3_dot(off, S);
          // A point on the wrong side is mirrored across the obstacle before being pushed out: o_s
          // = -0.01 becomes +0.01.
          if (o_s < 0.0f) off = Vec3_sub(off, Vec3_scale(S, 2.0f * o_s));
          const float ol = Vec3_length(off);
          // Directly on the axis there is no direction to scale, so the point leaves along S.
          p = Vec3_add(cp, Vec3_scale(ol < 1e-7f ? S : Vec3_scale(off, 1.0f / ol), clear));
        }
        b->x[k] = p.x, b->y[k] = p.y, b->z[k] = p.z;
      }
  }
  const uint64_t m = to - from + 1;
  if (c.scene && c.scene->mesh && c.scene->mesh->bvh)
    CableBuilder_push_out_all(c.scene, r, b->x + first + from, b->y + first + from, b->z + first + from, m);
  // The ground comes after obstacles and mesh because either may push points down. Points are
  // lifted along up until the cable's underside touches: ground 0 and r = 0.01 put the centre at
  // 0.01.
  if (c.scene && c.scene->ground_on)
    for (uint64_t i = first + from; i <= first + to; ++i) {
      const float hgt = b->x[i] * c.up.x + b->y[i] * c.up.y + b->z[i] * c.up.z;
      const float floor = c.scene->ground_height + r;
      if (!(hgt < floor)) continue;
      b->x[i] += (floor - hgt) * c.up.x;
      b->y[i] += (floor - hgt) * c.up.y;
      b->z[i] += (floor - hgt) * c.up.z;
    }
}

// Writes one cable into its batch range: records, then points from slot, twist, wander and fray,
// then the ties with the droop beyond them. Points must be complete first, since droop_end reads
// them back as offsets from the guide.
void build_cable(const Context& c, uint64_t gi, uint32_t k, const std::vector<Station>& st) {
  const CableSource& g = c.guides->cables[gi];
  const CableBundleSlot& slot = c.slots[gi * c.count + k];
  const uint64_t stream = guide_stream(c, gi);
  const uint64_t tk = CableDraw_seq(stream, k);
  CableBatch* b = c.batch;
  const uint64_t cable = gi * c.count + k;
  const uint32_t n = static_cast<uint32_t>(st.size());
  // The range was sized from points[gi]; writing a different number of points would spill into the
  // next cable's range or leave gaps.
  if (b->point_offsets[cable + 1] - b->point_offsets[cable] != n) return;
  const uint64_t first = b->point_offsets[cable];
  const float phi = kTwoPi * CableDraw_U(tk, kFrayTag);
  // Built from the seed, the guide's id and k, so a rerun with the same seed gives the same cable
  // the same id.
  b->id[cable] = CableDraw_id(CableDraw_seq(CableDraw_key(c.seed ^ 0xC0FFEEull, g.id), k));
  b->parent[cable] = g.id;
  b->flags[cable] = static_cast<uint64_t>(kCableFlagBundle);
  b->style[cable] = static_cast<uint64_t>(c.st->style);
  b->slot[cable] = static_cast<uint64_t>(c.st->slot);
  b->flat[cable] = 1.0f;
  b->closed[cable] = g.closed ? 1 : 0;
  const float r = slot.radius, E = c.extent[gi], fs = c.st->fray_spread;
  const bool wander = c.st->wander > 0.0f && c.st->wander_scale > 1e-4f;
  for (uint32_t i = 0; i < n; ++i) {
    const Station& s = st[i];
    float hw = 0.0f, vw = 0.0f;
    if (wander) {
      const float q = s.arc / c.st->wander_scale;
      // Wander scales with the cable's own radius, so thick cables stray farther: wander 0.3 on r
      // = 0.01 gives an amplitude of 0.003.
      const float amp = c.st->wander * r;
      hw = (0.3f * noise(2.17f * (q + 9.7f) + 3.1f, 0x5BD1E982ull, tk) + 0.7f * noise(q + 9.7f, 0x17ull, tk)) * amp;
      vw = (0.7f * noise(q, 0xBull, tk) + 0.3f * noise(2.17f * q + 3.1f, 0x5BD1E99Eull, tk)) * amp;
    }
    float a, bb;
    if (c.st->shape == 2) {
      // Uses the guide's radius at this station, so rings follow its thickness. With r = 0.01,
      // spread 1 and guide radius 0.05, ring 0 lies at 0.06, touching the guide, and ring 1 at
      // 0.08.
      const float rho = (2.0f * static_cast<float>(slot.ring) + 1.0f) * r * c.st->spread + s.radius;
      // vw is a length along the ring; dividing by rho turns it into an angle, and the floor
      // avoids division by zero.
      const float psi = vw / std::max(rho, 1e-5f) + kTwoPi * c.st->twist * s.arc + slot.x;
      // The absolute value lets wander move a cable only outward, never into the guide.
      const float dist = 0.5f * std::fabs(hw) + fs * s.w * (s.radius + r) + rho;
      a = std::cos(psi) * dist, bb = std::sin(psi) * dist;
    } else {
      a = slot.x * s.c - slot.y * s.s + vw;
      bb = slot.y * s.c + slot.x * s.s + hw;
      if (s.w > 0.0f) {
        // Fray both scales the cross-section and shifts each cable along its own angle phi. At the
        // very end (w = 1) with fray_spread 2, offsets triple and the shift is 1.2 times the
        // extent.
        a = std::cos(phi) * s.w * fs * E * 0.6f + (fs * s.w + 1.0f) * a;
        bb = std::sin(phi) * s.w * fs * E * 0.6f + (fs * s.w + 1.0f) * bb;
      }
    }
    const Vec3 p = Vec3_add(s.p, Vec3_add(Vec3_scale(s.n, a), Vec3_scale(s.b, bb)));
    b->x[first + i] = p.x, b->y[first + i] = p.y, b->z[first + i] = p.z;
    b->radius[first + i] = r;
    b->pin[first + i] = 0.0f;
  }
  if (g.closed) return;
  // A and Z are the tied stations; without fray they are the cable's two ends.
  uint32_t A = 0, Z = n - 1;
  if (c.fraying && n > 2) {
    A = n / 2;
    for (uint32_t i = 0; i < n; ++i)
      if (st[i].arc >= c.st->fray) {
        // The first station at least fray from the guide's start, held at or before the middle.
        // With length 1, 11 stations, no trims and fray 0.25, A is 3 (arc 0.3) and Z below is 7
        // (arc 0.7).
        A = std::min(i, n / 2);
        break;
      }
    Z = n / 2;
    for (uint32_t i = n; i-- > 0;)
      if (g.length - st[i].arc >= c.st->fray) {
        Z = std::max(i, n / 2);
        break;
      }
    // The two ends use different keys, so they draw their headings separately.
    if (A > 0) droop_end(c, st, A, -1, tk ^ 0x3Dull, r, c.ends ? &c.ends[2 * gi] : nullptr, b, first);
    if (Z < n - 1) droop_end(c, st, Z, +1, tk ^ 0x43ull, r, c.ends ? &c.ends[2 * gi + 1] : nullptr, b, first);
  }
  b->pin[first + A] = 1.0f;
  b->pin[first + Z] = 1.0f;
}

void build_guide(const Context& c, uint64_t gi) {
  const uint32_t n = c.points[gi];
  if (n == 0) return;
  const CableBundleSlot* slots = c.slots + gi * c.count;
  // Equal trims put every cable on the same stations, so they are sampled once per guide. This is
  // the case when length_random is 0; otherwise each cable needs its own set.
  bool shared = true;
  for (uint32_t k = 1; k < c.count && shared; ++k)
    shared = slots[k].start_trim == slots[0].start_trim && slots[k].end_trim == slots[0].end_trim;
  std::vector<Station> st;
  if (shared) sample_stations(c, gi, n, slots[0].start_trim, slots[0].end_trim, &st);
  for (uint32_t k = 0; k < c.count; ++k) {
    if (!shared) sample_stations(c, gi, n, slots[k].start_trim, slots[k].end_trim, &st);
    build_cable(c, gi, k, st);
  }
}

// Capsules along runs of nearly straight segments of constant radius.
void collect_obstacles(const Curves* strands, const CableAttrView& view, const CableSources& guides, bool keep_target,
                       std::vector<CableBundleObstacle>* out) {
  const uint64_t curves = Curves_curve_count(strands);
  if (strands->radius.count != Curves_point_count(strands)) return;
  std::vector<uint8_t> is_guide(curves, 0);
  for (uint64_t j = 0; j < guides.cable_count; ++j) is_guide[guides.cables[j].curve] = 1;
  const float* X = strands->positions.x.data;
  const float* Y = strands->positions.y.data;
  const float* Z = strands->positions.z.data;
  const float* R = strands->radius.data;
  for (uint64_t i = 0; i < curves; ++i) {
    const int64_t f = view.flags[i];
    if (!(f & (kCableFlagBase | kCableFlagRigid)) || (f & (kCableFlagHidden | kCableFlagNoLayer))) continue;
    // A guide that is about to be hidden must not act as an obstacle to its own bundle.
    if (is_guide[i] && !keep_target) continue;
    const int64_t first = strands->offsets.data[i], end = strands->offsets.data[i + 1];
    if (end - first < 2) continue;
    // Starts as a single point; open turns true once it has length, so a curve whose points all
    // coincide adds nothing.
    CableBundleObstacle cur{Vec3{X[first], Y[first], Z[first]}, Vec3{X[first], Y[first], Z[first]}, R[first], R[first]};
    bool open = false;
    for (int64_t p = first + 1; p < end; ++p) {
      const Vec3 q{X[p], Y[p], Z[p]};
      const Vec3 step = Vec3_sub(q, cur.b);
      const float sl = Vec3_length(step);
      if (!(sl >= 1e-9f)) continue;
      if (open) {
        const Vec3 d = Vec3_sub(cur.b, cur.a);
        const float dl = Vec3_length(d);
        // The cosine 0.9986 allows a turn of about 3 degrees, measured against the whole capsule
        // so far rather than its last segment.
        const bool straight = dl > 0.0f && Vec3_dot(d, step) / (dl * sl) > 0.9986f;
        if (straight && std::fabs(R[p] - cur.rb) <= 0.02f * cur.rb) {
          cur.b = q, cur.rb = R[p];
          continue;
        }
        out->push_back(cur);
        // The next capsule starts where the last one ended, so a bent curve leaves no gap.
        cur.a = cur.b, cur.ra = cur.rb;
      }
      cur.b = q, cur.rb = R[p];
      open = true;
    }
    if (open) out->push_back(cur);
  }
}

}  // namespace

void CableBundle_settings_init(BundleSectionSettings* s) {
  if (!s) return;
  *s = BundleSectionSettings{};
  s->seed = 1;
  s->on = 1;
  s->count = 12;
  s->radius_range_min = 0.006f;
  s->radius_range_max = 0.012f;
  s->shape = 0;
  s->spread = 1.0f;
  s->twist = 0.0f;
  s->wander = 0.3f;
  s->wander_scale = 0.6f;
  s->fray = 0.0f;
  s->fray_spread = 2.0f;
  s->length_random = 0.0f;
}

void BundleSectionSettings_init(BundleSectionSettings* settings) { CableBundle_settings_init(settings); }

// Returns 1 also when there is nothing to do, as with a count of zero or less or no matching
// guides. The order matters: layout gives the station counts, these size the batch, and only then
// can cables be built in parallel.
int CableBundle_run_section(Curves* strands, const BundleSectionSettings* st, const CableScene* scene) {
  if (!strands || !st || !CableBuilder_cable_attrs_ensure(strands)) return 0;
  const uint32_t count = st->count <= 0 ? 0u : (st->count > 512 ? 512u : static_cast<uint32_t>(st->count));
  if (count == 0) return 1;
  const float upa[3] = {scene ? scene->up[0] : 0.0f, scene ? scene->up[1] : 1.0f, scene ? scene->up[2] : 0.0f};
  CableSources guides{};
  if (!CableBuilder_sources_build(strands, st->on, upa, &guides)) return 0;
  // Releases the guides and the batch on every return below, early failures included.
  struct Free {
    CableSources* g;
    CableBatch b{};
    ~Free() {
      CableBuilder_sources_free(g);
      CableBuilder_batch_free(&b);
    }
  } hold{&guides};
  const uint64_t G = guides.cable_count;
  if (G == 0) return 1;
  Context c{};
  c.st = st;
  c.scene = scene;
  c.guides = &guides;
  c.up = V(upa);
  c.seed = static_cast<uint32_t>(st->seed);
  c.count = count;
  // The lower limit keeps every radius above zero, which droop_end needs because it divides by it.
  // A maximum below the minimum is raised to it, giving all cables one radius.
  c.rmin = std::isfinite(st->radius_range_min) ? clampf(st->radius_range_min, 1e-5f, 100.0f) : 0.005f;
  c.rmax = std::isfinite(st->radius_range_max) ? st->radius_range_max : c.rmin;
  c.rmax = c.rmax < c.rmin ? c.rmin : (c.rmax > 100.0f ? 100.0f : c.rmax);
  c.spread = std::isfinite(st->spread) ? clampf(st->spread, 0.5f, 20.0f) : 1.0f;
  c.fraying = st->fray > 1e-5f;
  const uint64_t total = static_cast<uint64_t>(count) * G;
  // Refused as a whole rather than cut short: 512 cables along 390 guides make 199680 and pass,
  // while 391 guides make 200192 and fail.
  if (total > kCableBundleMaxCables) return 0;
  std::vector<CableBundleSlot> slots(total);
  std::vector<float> extent(G);
  std::vector<uint32_t> points(G);
  c.slots = slots.data();
  c.extent = extent.data();
  c.points = points.data();
  Parallel_for(0, G, total >= 2048 ? 8 : G, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t g = lo; g < hi; ++g) layout_guide(c, g);
  });
  std::vector<uint32_t> counts(total);
  for (uint64_t g = 0; g < G; ++g)
    for (uint32_t k = 0; k < count; ++k) counts[g * count + k] = points[g];
  if (!CableBuilder_batch_alloc(&hold.b, total, counts.data())) return 0;
  c.batch = &hold.b;
  std::vector<CableBundleObstacle> obstacles;
  std::vector<EndObstacles> ends;
  c.obstacles = &obstacles;
  CableAttrView view{};
  if (!CableBuilder_cable_attrs_get(strands, &view)) return 0;
  if (c.fraying) {
    // Gathered before the build, while strands holds only the curves that were there before this
    // bundle.
    collect_obstacles(strands, view, guides, st->keep_target != 0, &obstacles);
    ends.resize(2 * G);
    c.ends = ends.data();
    Parallel_for(0, G, 8, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t g = lo; g < hi; ++g) gather_ends(c, g);
    });
  }
  std::vector<uint64_t> cost(G);
  // Work is weighed by the points to write, so long guides do not unbalance the threads: 12 cables
  // of 40 stations cost 481. The 1 keeps a guide without stations from having zero cost.
  for (uint64_t g = 0; g < G; ++g) cost[g] = static_cast<uint64_t>(count) * points[g] + 1;
  ParallelItemOptions options{cost.data(), nullptr, 1, 4096, 0};
  struct Build {
    const Context* c;
  } build{&c};
  Parallel_for_each_weighted(
      G, &options,
      [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
        const Build* b = static_cast<const Build*>(ctx);
        for (uint64_t g = lo; g < hi; ++g) build_guide(*b->c, g);
      },
      &build);
  // Guides are hidden through the view before batch_emit adds curves to strands.
  if (!st->keep_target)
    for (uint64_t g = 0; g < G; ++g) view.flags[guides.cables[g].curve] |= kCableFlagHidden;
  return CableBuilder_batch_emit(&hold.b, strands, CableBuilder_max_layer(strands) + 1ull);
}

}  // namespace brim
