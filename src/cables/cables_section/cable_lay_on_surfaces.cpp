// The generator of cables over the meshes and on the ground: serial
// per-cable draws (radius, length, turns, start; plugged and cross cables),
// one batch, the crawling or walking body in parallel, the stacking, the hanging stretches, the
// collision flags and emission.
#include <cmath>
#include <cstring>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/collide/cable_collide.h"
#include "cables/colliders/cable_colliders.h"
#include "cables/draws/cable_draws.h"
#include "cables/surface_lay/cable_surface_lay.h"
#include "cables/surface_stack/cable_surface_stack.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Lays cables over meshes or on the ground and emits them as a new layer. The settings are clamped
// once, then every cable draws its layout and point count from its own key. Those counts size one
// batch, whose flat point arrays the laying, stacking, draping, collision and emission steps share
// through the surface context. The flag bytes change meaning on the way: they first mark hanging
// points and are later overwritten with collision kinds, so the order of the steps in the entry
// matters.
constexpr float kPi = 3.14159265358979323846f;
// Part of every cable's key, so another value changes all layouts for the same seed.
constexpr uint64_t kCableKeyStream = 4997465;
// Close to the lowest float, so any ordinary height passes a test against it.
constexpr float kNoFloor = -3e38f;
// A cable must be longer than this many radii: at radius 0.02 it needs more than 0.12.
constexpr float kMinLengthRadii = 6.0f;
constexpr uint32_t kMinPoints = 4, kMaxPoints = 4096;
constexpr uint64_t kBodyGrain = 2;
constexpr uint64_t kSpanGrain = 4;
constexpr uint64_t kSetupGrain = 64;
// Batches up to this many points get three collide passes, larger two.
constexpr uint64_t kFewCollidePoints = 12000;

// One salt per drawn quantity; the sampler's streams are fixed.
enum Salt : uint64_t {
  kSaltRadius = 1,
  kSaltLength = 2,
  kSaltLengthShare = 3,
  kSaltDirection = 4,
  kSaltHeading = 5,
  kSaltTurnRate = 6,
  kSaltAngle = 7,
  kSaltDiskRadius = 8,
  kSaltDiskAngle = 9,
  kSaltSourceDistance = 10,
  kSaltPlugged = 11,
  kSaltCross = 12,
  // Eight tries of four draws use salts 40 to 71, clear of the surface salt at 20 and the face
  // salts from 100.
  kSaltCrossAttempt = 40,  // + 4 x attempt + 0 .. 3
  kSaltSurface = 20,
  kSaltTopFace = 100,
  kSaltAnyFace = 101,  // .. 104
};

// A NaN value fails both comparisons and comes back unchanged, which is why callers that may hold
// one go through nan_to first.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
float nan_to(float v, float fallback) { return std::isnan(v) ? fallback : v; }

struct Sanitised {
  float area, radius_min, radius_max, length_min, length_max, turns, hang, loop_length, slack_min, slack_max;
};

// Each maximum is clamped against its already clamped minimum, so a reversed range collapses onto
// the minimum: lengths 2.5 to 0.4 become 2.5 to 2.5. A NaN maximum does the same.
Sanitised sanitise(const CablesSectionSettings* s) {
  Sanitised z;
  z.area = clampf(nan_to(s->area, 1.0f), 0.0f, 100000.0f);
  z.radius_min = clampf(nan_to(s->radius_range_min, 0.01f), 1e-5f, 100.0f);
  z.radius_max = clampf(nan_to(s->radius_range_max, z.radius_min), z.radius_min, 100.0f);
  z.length_min = clampf(nan_to(s->length_range_min, 1.0f), 0.0f, 100000.0f);
  z.length_max = clampf(nan_to(s->length_range_max, z.length_min), z.length_min, 100000.0f);
  z.turns = clampf(nan_to(s->turns, 0.0f), 0.0f, 500.0f);
  z.hang = clampf(nan_to(s->hang, 0.0f), 0.0f, 1.0f);
  z.loop_length = clampf(nan_to(s->loop_length, 1.0f), 0.001f, 1000000.0f);
  z.slack_min = clampf(nan_to(s->slack_range_min, 0.1f), 0.0f, 20.0f);
  z.slack_max = clampf(nan_to(s->slack_range_max, z.slack_min), z.slack_min, 20.0f);
  return z;
}

// The blocks of one call, freed together.
struct Blocks {
  CableLayout* layouts = nullptr;
  uint32_t* counts = nullptr;
  float* side = nullptr;
  CableBatch batch{};
  CableSources sources{};
  // Runs on every return of the entry, so none of its early exits frees anything by hand.
  ~Blocks() {
    Heap_free(layouts);
    Heap_free(counts);
    Heap_free(side);
    CableBuilder_batch_free(&batch);
    CableBuilder_sources_free(&sources);
  }
};

// The frame the bodies lay in: up, the two ground axes across it, and the
// section's clamped figures.
void CablesSection_surface_context(const CablesSectionSettings* st, const CableScene* scene, const Sanitised& z,
                                   CableSources* sources, CableSurfaceContext* out) {
  CableSurfaceContext& ctx = *out;
  ctx.settings = st;
  ctx.scene = scene;
  const float default_up[3] = {0.0f, 1.0f, 0.0f};
  memcpy(ctx.up, scene ? scene->up : default_up, sizeof(ctx.up));
  const float* up = ctx.up;
  // Takes the x axis unless up leans mostly along it, so the cross product of a unit up cannot
  // vanish. With up (0, 1, 0), u becomes (0, 0, -1) and v becomes (-1, 0, 0).
  const float ref[3] = {std::fabs(up[0]) < 0.7f ? 1.0f : 0.0f, std::fabs(up[0]) < 0.7f ? 0.0f : 1.0f, 0.0f};
  float* u = ctx.u_axis;
  u[0] = up[1] * ref[2] - up[2] * ref[1];
  u[1] = up[2] * ref[0] - up[0] * ref[2];
  u[2] = up[0] * ref[1] - up[1] * ref[0];
  const float ul = std::sqrt(Array3f_dot(u, u));
  // A zero up gives zero axes here instead of a division by zero.
  for (int k = 0; k < 3; ++k) u[k] = ul > 0.0f ? u[k] / ul : 0.0f;
  float* v = ctx.v_axis;
  // Needs no normalising while up has unit length, because u is already unit and perpendicular to
  // it.
  v[0] = up[1] * u[2] - up[2] * u[1];
  v[1] = up[2] * u[0] - up[0] * u[2];
  v[2] = up[0] * u[1] - up[1] * u[0];
  // Cling counts only over meshes; with on 4 the cables walk whatever it says.
  ctx.crawling = st->on == 3 && st->cling ? 1 : 0;
  ctx.has_colliders = CableBuilder_scene_has_any_collider(scene);
  ctx.hang = z.hang;
  ctx.loop_length = z.loop_length;
  ctx.slack_min = z.slack_min;
  ctx.slack_max = z.slack_max;
  // An empty set becomes null, so the set-up tests only the pointer.
  ctx.sources = sources->cable_count ? sources : nullptr;
}

// What every cable's set-up reads, clamped once.
struct SetupFigures {
  // The pointers here reach into the entry's settings, Sanitised and context, so this struct must
  // not outlive them. The parallel set-up only reads it.
  const CablesSectionSettings* st;
  const Sanitised* z;
  const CableMeshScene* mesh;
  const CableSources* sources;
  const float *up, *u, *v;
  bool crawling;
  float wander, turn_wander, spread, cross, cross_reach, dangle, coil, floor;
  uint32_t seed;
};

SetupFigures CablesSection_setup_figures(const CablesSectionSettings* st, const Sanitised& z,
                                         const CableSurfaceContext& ctx, const CableScene* scene) {
  SetupFigures f;
  f.st = st;
  f.z = &z;
  f.mesh = scene ? scene->mesh : nullptr;
  f.sources = ctx.sources;
  f.up = ctx.up, f.u = ctx.u_axis, f.v = ctx.v_axis;
  f.crawling = ctx.crawling != 0;
  f.wander = nan_to(st->wander, 0.0f);
  // The limit keeps the turn rate's variation bounded; the set-up uses the raw wander only to ask
  // whether it is above 0.
  f.turn_wander = clampf(f.wander, 0.0f, 1.0f);
  f.spread = clampf(nan_to(st->heading_spread, 1.0f), 0.0f, 1.0f);
  f.seed = uint32_t(st->seed);
  f.cross = clampf(nan_to(st->cross, 0.0f), 0.0f, 1.0f);
  f.cross_reach = clampf(nan_to(st->cross_reach, 2.0f), 0.0f, 100000.0f);
  f.dangle = clampf(nan_to(st->dangle, 0.0f), 0.0f, 1.0f);
  f.coil = clampf(nan_to(st->coil, 0.0f), 0.0f, 12.0f);
  // Sampled points must clear the ground by eight of the largest radii: with ground at 0 and
  // radius 0.02, the floor is 0.16.
  f.floor = scene && scene->ground_on ? 8.0f * z.radius_max + scene->ground_height : kNoFloor;
  return f;
}

// One cable's own draws, before its kind is chosen.
struct CableDraws {
  uint64_t key;
  // t is turns per unit of length, rho the radius of the circle those turns make, phi how much of
  // the set-back applies (0 to 1), and leash the area radius widened for that circle. angle_draw
  // is a raw draw that serves as the length of a plugged cable or the start angle of a walking
  // one.
  float r, length, sign, heading, t, rho, phi, leash, angle_draw;
};

CableDraws CablesSection_draw_cable(const SetupFigures& f, uint64_t i, CableLayout& l) {
  const CablesSectionSettings* st = f.st;
  const Sanitised& z = *f.z;
  CableDraws d;
  const uint64_t key = CableDraw_seq(CableDraw_key(f.seed, i), kCableKeyStream);
  d.key = key;
  l.key = key;
  d.r = z.radius_min + CableDraw_U(key, kSaltRadius) * (z.radius_max - z.radius_min);
  // Multiplying two draws favours short cables: with a range of 0.4 to 2.5 and both draws at 0.5,
  // the length is 0.4 + 0.25 x 2.1 = 0.925.
  d.length = z.length_min + CableDraw_U(key, kSaltLength) * CableDraw_U(key, kSaltLengthShare) *
                                (z.length_max - z.length_min);
  switch (st->direction) {
    case 0: d.sign = 1.0f; break;
    case 1: d.sign = -1.0f; break;
    case 2: d.sign = i % 2 == 0 ? 1.0f : -1.0f; break;
    default: d.sign = CableDraw_U(key, kSaltDirection) < 0.5f ? -1.0f : 1.0f; break;
  }
  // The setting is in degrees, the result in radians. Spread 1 allows the full circle, 0.5 allows
  // 90 degrees to either side, and 0 gives all cables the same heading.
  d.heading =
      nan_to(st->heading, 0.0f) * kPi / 180.0f + (CableDraw_U(key, kSaltHeading) - 0.5f) * 2.0f * kPi * f.spread;
  // Full wander varies the rate by up to a quarter either way.
  d.t = (1.0f + (CableDraw_U(key, kSaltTurnRate) - 0.5f) * 0.5f * f.turn_wander) * z.turns;
  // One turn per unit of length gives a circle of circumference 1, so rho is about 0.159. Nearly
  // straight cables get 0, which also avoids dividing by a tiny rate.
  d.rho = d.t > 1e-4f ? 1.0f / (2.0f * kPi * d.t) : 0.0f;
  // Stays 0 up to half a turn over the whole cable and reaches 1 at one and a half turns.
  d.phi = clampf(d.t * d.length - 0.5f, 0.0f, 1.0f);
  d.leash = z.area + 1.3f * d.rho * d.phi;
  // Set even for a cable that later finds no start, because the mean radius is taken over all
  // cables.
  l.radius = d.r;
  d.angle_draw = CableDraw_U(key, kSaltAngle);
  return d;
}

// A plugged cable hangs from a sampled surface point; its length comes
// from the dangle range.
void CablesSection_set_up_plugged(const SetupFigures& f, CableDraws d, CableLayout& l, uint32_t& count) {
  const CablesSectionSettings* st = f.st;
  const float r = d.r;
  const float length = st->dangle_range_min + d.angle_draw * (st->dangle_range_max - st->dangle_range_min);
  // The dangle range is used unclamped, so its length may be NaN; that fails the comparison and
  // the cable stays at count 0.
  if (length > kMinLengthRadii * r &&
      CableMeshScene_sample_surface(f.mesh, f.up, st->facing, f.floor, d.key, kSaltSurface, l.start, l.start_normal)) {
    // Clamped in float first: the dangle range is not bounded.
    const float body = clampf(std::trunc(length / (4.0f * r) + 1.0f), 5.0f, 63.0f);
    // Length 1 at radius 0.02 gives 1 / 0.08 + 1 = 13.5, cut to 13, so 15 points and a step of
    // 1/14. A coil of 1 adds 20 more points.
    float points = body + 2.0f;
    if (f.coil > 0.0f) points += clampf(std::trunc(14.0f * f.coil + 6.0f), 14.0f, 200.0f);
    l.plugged = 1;
    l.radius = r;
    l.length = length;
    l.point_count = uint32_t(points);
    l.step = length / (points - 1.0f);
    l.heading = d.heading;
    l.turn_sign = d.sign;
    l.turn_rate = d.t;
    l.leash = d.leash;
    count = l.point_count;
  }
}

// A cross cable spans from a sampled surface point to another surface up
// to the reach away, tried in eight drawn directions about the normal;
// false when none lands.
bool CablesSection_set_up_cross(const SetupFigures& f, const CableDraws& d, CableLayout& l, uint32_t& count) {
  const uint64_t key = d.key;
  const float r = d.r, cross_reach = f.cross_reach;
  const float* up = f.up;
  float P[3], N[3];
  if (!CableMeshScene_sample_surface(f.mesh, up, f.st->facing, f.floor, key, kSaltSurface, P, N)) return false;
  bool made = false;
  for (uint64_t j = 0; j < 8 && !made; ++j) {
    const uint64_t base = kSaltCrossAttempt + 4 * j;
    // Tilts the unit normal by up to 0.8 on each axis, a new direction for every try.
    float w[3] = {N[0] + 1.6f * (CableDraw_U(key, base) - 0.5f), N[1] + 1.6f * (CableDraw_U(key, base + 1) - 0.5f),
                  N[2] + 1.6f * (CableDraw_U(key, base + 2) - 0.5f)};
    const float w2 = Array3f_dot(w, w);
    if (w2 > 1e-20f) {
      const float inv = 1.0f / std::sqrt(w2);
      for (float& x : w) x *= inv;
    } else {
      // The offsets can cancel a diagonal normal, whose parts are only about 0.58 each, so the
      // plain normal stands in.
      for (int k = 0; k < 3; ++k) w[k] = N[k];
    }
    // The probe goes out 35 to 100 percent of the reach: 0.7 to 2 for a reach of 2.
    const float q = (0.35f + 0.65f * CableDraw_U(key, base + 3)) * cross_reach;
    const float probe[3] = {P[0] + q * w[0], P[1] + q * w[1], P[2] + q * w[2]};
    const ClosestHit hit = Bvh_closest_point(f.mesh->bvh, probe, cross_reach);
    // The direction becomes the end normal, so a hit with a zero or NaN one is skipped.
    if (!hit.found || !(Array3f_dot(hit.direction, hit.direction) > 0.5f)) continue;
    const float dv[3] = {hit.point[0] - P[0], hit.point[1] - P[1], hit.point[2] - P[2]};
    const float dist = std::sqrt(Array3f_dot(dv, dv));
    // The closest surface may be the one beside the start, so short spans are refused. With radius
    // 0.02 and reach 2, the distance must lie between 0.24 and 2.
    if (!(dist >= std::fmax(10.0f * r, 0.12f * cross_reach) && dist <= cross_reach)) continue;
    if (!(Array3f_dot(hit.point, up) >= f.floor)) continue;
    // The layout is written only after every test has passed, so a cable without a span reaches
    // the walking set-up with nothing left over from the tries.
    made = true;
    for (int k = 0; k < 3; ++k) {
      l.start[k] = P[k];
      l.start_normal[k] = N[k];
      l.end[k] = hit.point[k];
      l.end_normal[k] = hit.direction[k];
    }
    const uint32_t n = uint32_t(clampf(std::trunc(dist / (4.0f * r) + 6.0f), 8.0f, 96.0f));
    l.cross = 1;
    l.radius = r;
    l.length = dist;
    l.point_count = n;
    l.step = dist / float(n - 1);
    l.heading = d.heading;
    l.turn_sign = d.sign;
    l.turn_rate = d.t;
    l.leash = d.leash;
    count = n;
  }
  return made;
}

// A crawling or walking cable: its step fine enough for its turns, wander
// and hangs, and its start on a surface, a top face, or a disc about the
// centre (or a point of the source cables), set back by its first turn.
void CablesSection_set_up_walk(const SetupFigures& f, CableDraws d, CableLayout& l, uint32_t& count) {
  const CablesSectionSettings* st = f.st;
  const Sanitised& z = *f.z;
  const uint64_t key = d.key;
  const float r = d.r, length = d.length, rho = d.rho, phi = d.phi, sign = d.sign;
  const float *up = f.up, *u = f.u, *v = f.v;
  const CableMeshScene* mesh = f.mesh;
  float heading = d.heading;
  // Starts at eight segments and lets each feature ask for finer ones: 22 to a turn, seven to the
  // wander scale, twelve to a hanging stretch.
  float step = length / 8.0f;
  if (rho > 0.0f) step = std::fmin(step, std::fmax(rho, 3.0f * r) * 2.0f * kPi / 22.0f);
  if (f.wander > 0.0f) step = std::fmin(step, std::fmax(nan_to(st->wander_scale, 0.01f), 0.01f) / 7.0f);
  if (z.hang > 0.0f) step = std::fmin(step, std::fmin(z.loop_length, length * z.hang) / 12.0f);
  // Applied last, so thickness overrules the finer wishes. For length 2, one turn per unit and
  // radius 0.03, the turns ask for 0.045 but the step becomes 0.075, which gives 27 points.
  step = std::fmax(step, 2.5f * r);
  // Clamped in float before it converts: L / s reaches 4e9.
  const uint32_t n = uint32_t(clampf(std::trunc(length / step + 1.0f), float(kMinPoints), float(kMaxPoints)));
  if (f.crawling) {
    // Uses the same salt, facing and floor as the cross set-up, so a cable that found no span
    // crawls from the very point it tried to span from.
    if (!CableMeshScene_sample_surface(mesh, up, st->facing, f.floor, key, kSaltSurface, l.start, l.start_normal))
      return;
  } else if (st->on == 3) {
    // The normal is dropped: a walking cable keeps only the point. Top faces are tried first, then
    // any face under four more salts, with no height floor.
    float normal[3];
    bool found = CableMeshScene_sample_surface(mesh, up, 2, kNoFloor, key, kSaltTopFace, l.start, normal);
    for (uint64_t k = 0; !found && k < 4; ++k)
      found = CableMeshScene_sample_surface(mesh, up, 0, kNoFloor, key, kSaltAnyFace + k, l.start, normal);
    if (!found) return;
  } else {
    float centre[3] = {st->center[0], st->center[1], st->center[2]};
    if (f.sources) {
      uint64_t cable = 0;
      float local = 0.0f;
      // Drawing along the total length gives longer source cables proportionally more starts.
      CableBuilder_sources_locate(f.sources, CableDraw_U(key, kSaltSourceDistance) * f.sources->total_length, &cable,
                                  &local);
      CableSample sample;
      CableBuilder_sources_sample(f.sources, cable, local, &sample);
      memcpy(centre, sample.position, sizeof(centre));
      l.source_cable = uint32_t(cable);
      l.source_distance = local;
    }
    // The square root spreads starts evenly over the disc; without it they would crowd the centre.
    // A draw of 0.25 lands at half the radius.
    const float dd = z.area * std::sqrt(CableDraw_U(key, kSaltDiskRadius));
    const float a = 2.0f * kPi * CableDraw_U(key, kSaltDiskAngle);
    for (int k = 0; k < 3; ++k) l.start[k] = centre[k] + dd * (std::cos(a) * u[k] + std::sin(a) * v[k]);
    if (phi > 0.0f) {
      const float th = 2.0f * kPi * d.angle_draw;
      // The heading is set a quarter turn from the direction of the set-back, so the cable leaves
      // along the circle around its disc point. This replaces the drawn heading, which therefore
      // holds only for cables of up to half a turn.
      heading = sign * kPi / 2.0f + th;
      for (int k = 0; k < 3; ++k) l.start[k] += rho * phi * (std::cos(th) * u[k] + std::sin(th) * v[k]);
    }
  }
  l.radius = r;
  l.length = length;
  // Worked out again from the whole point count, so the segments add up to the length; n is at
  // least 4, so the divisor is never 0.
  l.step = length / float(n - 1);
  l.heading = heading;
  l.turn_sign = sign;
  l.turn_rate = d.t;
  l.leash = d.leash;
  l.point_count = n;
  count = n;
}

// One cable's layout and point count; a cable that finds no start keeps
// count 0 and only its key and radius.
void CablesSection_set_up_cable(const SetupFigures& f, uint64_t i, CableLayout& l, uint32_t& count) {
  const CableDraws d = CablesSection_draw_cable(f, i, l);
  // A plugged cable that finds no surface point stays empty; it does not fall back to crawling.
  if (f.crawling && CableDraw_U(d.key, kSaltPlugged) < f.dangle) {
    CablesSection_set_up_plugged(f, d, l, count);
    return;
  }
  if (!(d.length > kMinLengthRadii * d.r)) return;
  // A failed span falls through to the walking set-up, unlike a failed plug.
  if (f.crawling && CableDraw_U(d.key, kSaltCross) < f.cross && CablesSection_set_up_cross(f, d, l, count)) return;
  CablesSection_set_up_walk(f, d, l, count);
}

// The mean radius of all the cables (in cable order), and the heights the
// bodies lay between.
float CablesSection_height_range(const CableScene* scene, const CableLayout* layouts, uint64_t count,
                                 CableSurfaceContext* ctx) {
  double radius_sum = 0.0;
  for (uint64_t i = 0; i < count; ++i) radius_sum += layouts[i].radius;
  // The entry returns before this when count is 0, so the division holds.
  const float mean_radius = float(radius_sum / double(count));
  const CableMeshScene* mesh = scene ? scene->mesh : nullptr;
  const float* up = ctx->up;
  const float ground = scene ? scene->ground_height : 0.0f;
  const bool ground_on = scene && scene->ground_on;
  ctx->top = ground_on ? ground + 1.0f : 1.0f;
  if (mesh) {
    const float* bmax = mesh->bounds_max;
    float reach = 0.0f;
    for (int k = 0; k < 3; ++k) reach += std::fmax(std::fabs(up[k]) * bmax[k], 0.0f);
    // With up (0, 1, 0) and a highest mesh y of 3, top is 4, unless the ground plus 1 is higher.
    ctx->top = std::fmax(ctx->top, std::fmax(Array3f_dot(up, bmax), reach) + 1.0f);
  }
  ctx->base = ground_on ? ground : (mesh ? Array3f_dot(up, mesh->bounds_min) : 0.0f);
  return mean_radius;
}

// Side block: three normal arrays, then one flag byte a point.
bool CablesSection_side_block(Blocks* blk, CableSurfaceContext* ctx, uint64_t points) {
  // Three floats and one byte make 13 bytes a point; the extra float covers the remainder of the
  // division by 4. Five points need 65 bytes and get 68. The zero fill matters too: a zero normal
  // later means the point is on no surface.
  blk->side = static_cast<float*>(Heap_calloc_array(points * 13 / 4 + 1, sizeof(float)));
  if (!blk->side) return false;
  ctx->normal_x = blk->side;
  ctx->normal_y = blk->side + points;
  ctx->normal_z = blk->side + 2 * points;
  ctx->flags = reinterpret_cast<uint8_t*>(blk->side + 3 * points);
  return true;
}

// Flags the inner points of every hanging stretch, which the bodies leave
// for the drape.
void CablesSection_flag_spans(const CableSurfaceContext* ctx, const Blocks& blk, uint64_t count) {
  CableSpanRange spans[kCableMaxSpans];
  for (uint64_t c = 0; c < count; ++c) {
    if (!blk.counts[c]) continue;
    const uint32_t m = CableBuilder_cable_spans(ctx, &blk.layouts[c], spans);
    const uint32_t o = blk.batch.point_offsets[c];
    // The ends are left out because they belong to the laid parts: a stretch from point 4 to 9
    // flags 5 to 8.
    for (uint32_t j = 0; j < m; ++j)
      for (uint32_t p = spans[j].first + 1; p < spans[j].last; ++p) ctx->flags[o + p] = 1;
  }
}

// The collision flags: with collide, pinned points are fixed and points on
// a surface rest on it; without, every point but the hanging ones is fixed.
void CablesSection_collision_flags(const CablesSectionSettings* st, const CableSurfaceContext* ctx,
                                   const CableBatch& batch, uint64_t points) {
  const bool crawling = ctx->crawling != 0;
  for (uint64_t k = 0; k < points; ++k) {
    const bool pinned = batch.pin[k] >= 0.5f;
    if (st->collide) {
      const bool on_surface = ctx->normal_x[k] != 0.0f || ctx->normal_y[k] != 0.0f || ctx->normal_z[k] != 0.0f;
      // Reads the hanging mark and overwrites it in the same byte, so this may run only once per
      // batch. A pinned point gets 1, an unflagged point with a normal gets 2 when crawling and 1
      // when walking, and the rest get 0.
      ctx->flags[k] = pinned ? 1 : (ctx->flags[k] == 0 && on_surface ? (crawling ? 2 : 1) : 0);
    } else {
      ctx->flags[k] = (pinned || ctx->flags[k] == 0) ? 1 : 0;
    }
  }
}

// The collide pass over the new cables; resting points are guided along
// their surface normals or lifts.
bool CablesSection_collide(Curves* strands, const CableScene* scene, const Blocks& blk,
                           const CableSurfaceContext& ctx, uint64_t count, uint64_t points) {
  CableCollidePassInput req{};
  req.curves = strands;
  req.moving_count = count;
  req.moving_offsets = blk.batch.point_offsets;
  req.x = blk.batch.x;
  req.y = blk.batch.y;
  req.z = blk.batch.z;
  req.radius = blk.batch.radius;
  req.kinds = ctx.flags;
  req.guide_x = ctx.normal_x;
  req.guide_y = ctx.normal_y;
  req.guide_z = ctx.normal_z;
  req.scene = scene;
  req.margin = 0.0f;
  req.stiffness = 8.0f;
  req.passes = points <= kFewCollidePoints ? 3 : 2;
  req.meshes = 1;
  req.guide_flag = 1;
  return CableCollide_pass(&req) != 0;
}

}  // namespace

int CableBuilder_lay_cables_on_surfaces(Curves* strands, const CablesSectionSettings* st, const CableScene* scene) {
  if (!strands || !st) return 0;
  Blocks blk;
  int32_t ok = 1;
  const uint64_t count = CableBuilder_surface_cable_count(strands, st, scene, &blk.sources, &ok);
  // Tested before the count, because a failed read also reports 0 cables and would pass for
  // nothing to lay.
  if (!ok) return 0;
  if (count == 0) return 1;
  const Sanitised z = sanitise(st);
  CableSurfaceContext ctx{};
  CablesSection_surface_context(st, scene, z, &blk.sources, &ctx);

  blk.layouts = static_cast<CableLayout*>(Heap_calloc_array(count, sizeof(CableLayout)));
  blk.counts = static_cast<uint32_t*>(Heap_calloc_array(count, sizeof(uint32_t)));
  if (!blk.layouts || !blk.counts) return 0;
  const SetupFigures f = CablesSection_setup_figures(st, z, ctx, scene);
  // Every draw is keyed by its cable, so the set-up runs in any order; the
  // radius sum is added up afterwards in cable order.
  Parallel_for(0, count, kSetupGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) CablesSection_set_up_cable(f, i, blk.layouts[i], blk.counts[i]);
  });
  // Needs every radius from the set-up, and must set top and base before the bodies run.
  const float mean_radius = CablesSection_height_range(scene, blk.layouts, count, &ctx);

  if (!CableBuilder_batch_alloc(&blk.batch, count, blk.counts)) return 0;
  ctx.batch = &blk.batch;
  ctx.layouts = blk.layouts;
  const uint64_t points = blk.batch.point_count;
  // Every cable may have failed to find a start; the steps that need points are then skipped.
  if (points == 0) return CableBuilder_batch_emit(&blk.batch, strands, CableBuilder_max_layer(strands) + 1);
  if (!CablesSection_side_block(&blk, &ctx, points)) return 0;
  // Cross cables need their spans flagged and draped even when the hang share is 0.
  const bool hangs = z.hang > 0.0f || f.cross > 0.0f;
  if (hangs) CablesSection_flag_spans(&ctx, blk, count);
  if (f.crawling) {
    Parallel_for(0, count, kBodyGrain, CableBuilder_crawl_body, &ctx);
    // Takes all the cables at once, so it waits until the parallel bodies are done.
    CableBuilder_stack_on_surfaces(&ctx, blk.counts, count, mean_radius);
  } else {
    Parallel_for(0, count, kBodyGrain, CableBuilder_walk_body, &ctx);
    CableBuilder_stack_on_ground(&ctx, blk.counts, count, mean_radius);
  }
  // Follows the stacking, so the stretches are draped between ends that already have their stacked
  // place.
  if (hangs) Parallel_for(0, count, kSpanGrain, CableBuilder_drape_spans_body, &ctx);
  CablesSection_collision_flags(st, &ctx, blk.batch, points);
  if (st->collide && !CablesSection_collide(strands, scene, blk, ctx, count, points)) return 0;
  // Runs with collide off as well; the flags then leave only unpinned hanging points free.
  if (!CableBuilder_batch_resolve_colliders(scene, &blk.batch, ctx.flags)) return 0;
  return CableBuilder_batch_emit(&blk.batch, strands, CableBuilder_max_layer(strands) + 1);
}

}  // namespace brim
