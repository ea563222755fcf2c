// The outline a winding cable follows round a base curve: the base circle
// pushed out over the neighbouring cables already lying there, blended in
// by their distance so that the outline grows smoothly as they come near.
#include <cmath>

#include "cables/source_queries/cable_source_queries.h"
#include "cables/spans/cable_spans.h"
#include "runtime/math/math.h"

namespace brim {
namespace {

// Finds the point, outward direction and supporting cable for a cable wound at a given angle round
// another cable's cross-section. The helper build samples a closed outline in the plane of the
// frame's normal and binormal, noting which neighbour holds each sample and the running length.
// The public function reads the angle as a fraction of that length, so equal angles cover equal
// distances along the outline, and interpolates between two samples. A caller's cache lets nearby
// calls share one outline; without a cache each call builds its own.
constexpr float kTwoPi = 6.28318530717958647f;
constexpr int kSides = kCableOutlineSamples - 1;
constexpr uint32_t kMaxNeighbours = 64;
constexpr float kOwnerKeep = 0.15f;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }

void build(const CableSources* sources, const CableSample* f, float radius, const uint32_t* nsrc, float* npos,
           uint32_t count, float blend, CableWrapOutlineCache* out) {
  const Vec3 P = V(f->position), T = V(f->tangent), N = V(f->normal), B = V(f->binormal);
  Vec3 c[kMaxNeighbours];
  float weight[kMaxNeighbours], reach[kMaxNeighbours];
  if (count > kMaxNeighbours) count = kMaxNeighbours;
  for (uint32_t j = 0; j < count; ++j) {
    float q[3], rj;
    npos[j] = CableBuilder_sources_closest(sources, nsrc[j], f->position, npos[j], q, &rj);
    Vec3 off = Vec3_sub(V(q), P);
    // Dropping the part along the tangent puts every neighbour centre in the cross-section plane,
    // where the outline is built.
    off = Vec3_sub(off, Vec3_scale(T, Vec3_dot(off, T)));
    c[j] = off;
    const float D = Vec3_length(off) - f->radius - rj;
    // D is the gap between the two surfaces. The weight is 1 up to blend and falls smoothly to 0
    // at about 1.5 times blend: with blend 0.2, a gap of 0.25 gives t near 0.5 and a weight near
    // 0.5. The 1e-4 keeps the division valid when blend is 0.
    if (D <= blend) {
      weight[j] = 1.0f;
    } else {
      float t = (D - blend) / (0.5f * blend + 1e-4f);
      t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
      weight[j] = 1.0f - (3.0f - 2.0f * t) * t * t;
    }
    reach[j] = rj + radius;
  }
  const float R = radius + f->radius;
  for (int i = 0; i < kCableOutlineSamples; ++i) {
    const float ang = float(i) * kTwoPi / float(kSides);
    const Vec3 d = Vec3_add(Vec3_scale(N, std::cos(ang)), Vec3_scale(B, std::sin(ang)));
    const Vec3 circle = Vec3_scale(d, R);
    Vec3 sample = circle;
    float E = R;
    int32_t owner = -1;
    for (uint32_t j = 0; j < count; ++j) {
      const float v = weight[j];
      if (!(v > 0.0f)) continue;
      // F is how far the blended disc reaches along d, and the neighbour reaching farthest wins.
      // With R 1, a centre 2 away along d and reach 1, F is 3 at weight 1 and 2 at weight 0.5. The
      // sample below has exactly this extent along d.
      const float F = R + v * (Vec3_dot(d, c[j]) + reach[j] - R);
      if (F > E) {
        sample = Vec3_add(circle, Vec3_scale(Vec3_sub(Vec3_add(c[j], Vec3_scale(d, reach[j])), circle), v));
        E = F;
        // A neighbour blended in by half or less shapes the outline but does not own it; the
        // sample then counts as lying on the base curve.
        owner = v > 0.5f ? int32_t(j) : -1;
      }
    }
    out->u[i] = Vec3_dot(sample, N);
    out->v[i] = Vec3_dot(sample, B);
    out->owner[i] = owner;
    if (i == 0) {
      out->length[i] = 0.0f;
    } else {
      const float du = out->u[i] - out->u[i - 1], dv = out->v[i] - out->v[i - 1];
      out->length[i] = out->length[i - 1] + std::sqrt(du * du + dv * dv);
    }
  }
}

}  // namespace

// Returns the index into nsrc of the neighbour the point rests on, -1 when it rests on the base
// curve, or -2 between two owners.
int32_t CableBuilder_wrap_outline_point(const CableSources* sources, const CableSample* frame, float angle,
                                        float radius, const uint32_t* nsrc, float* npos, uint32_t count,
                                        float blend, float out_point[3], float out_direction[3],
                                        float* out_position, float* out_angle, CableWrapOutlineCache* cache,
                                        float key) {
  CableWrapOutlineCache local;
  CableWrapOutlineCache* o = cache ? cache : &local;
  // The outline is stored relative to the frame, so it stays in use until key has moved more than
  // the two radii together; a NaN key rebuilds. Neighbours are not compared, and cached owners are
  // indices into nsrc, so the caller must keep that list's order while the cache is valid.
  if (!cache || !cache->valid || !(std::fabs(key - cache->key) <= radius + frame->radius)) {
    build(sources, frame, radius, nsrc, npos, count, blend, o);
    o->valid = 1;
    o->key = key;
  }
  const float total = o->length[kSides];
  float turns = angle / kTwoPi;
  // Wraps any finite angle into one turn: minus a quarter turn becomes 0.75.
  turns -= std::floor(turns);
  const float H = turns * total;
  int lo = 0, hi = kSides;  // the interval [lo, lo + 1] holding H
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (o->length[mid] <= H)
      lo = mid;
    else
      hi = mid;
  }
  // The search ends with hi at most kSides, so h + 1 is a valid sample even when H equals the
  // whole length.
  const int h = lo;
  const float span = o->length[h + 1] - o->length[h];
  float t = span > 0.0f ? (H - o->length[h]) / span : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const Vec3 P = V(frame->position), N = V(frame->normal), B = V(frame->binormal);
  const float u = o->u[h] + (o->u[h + 1] - o->u[h]) * t;
  const float v = o->v[h] + (o->v[h + 1] - o->v[h]) * t;
  const Vec3 point = Vec3_add(P, Vec3_add(Vec3_scale(N, u), Vec3_scale(B, v)));
  const float a0 = float(h) * kTwoPi / float(kSides), a1 = float(h + 1) * kTwoPi / float(kSides);
  const Vec3 d0 = Vec3_add(Vec3_scale(N, std::cos(a0)), Vec3_scale(B, std::sin(a0)));
  const Vec3 d1 = Vec3_add(Vec3_scale(N, std::cos(a1)), Vec3_scale(B, std::sin(a1)));
  Vec3 dir = Vec3_lerp(d0, d1, t);
  const float l2 = Vec3_length_sq(dir);
  dir = l2 > 1e-20f ? Vec3_scale(dir, 1.0f / std::sqrt(l2)) : N;
  out_point[0] = point.x, out_point[1] = point.y, out_point[2] = point.z;
  out_direction[0] = dir.x, out_direction[1] = dir.y, out_direction[2] = dir.z;
  int32_t owner = o->owner[h];
  // Near either end of the interval that end's owner is taken: t 0.1 keeps the first, t 0.9 takes
  // the second. Between them the answer is -2, with point and direction written but out_position
  // and out_angle left alone.
  if (o->owner[h] != o->owner[h + 1]) {
    if (t > 1.0f - kOwnerKeep)
      owner = o->owner[h + 1];
    else if (!(t < kOwnerKeep))
      return -2;
  }
  if (owner < 0) {
    if (out_angle) *out_angle = std::atan2(Vec3_dot(dir, B), Vec3_dot(dir, N));
    return -1;
  }
  float q[3], rj;
  // A cached outline skips build, so the owner's position is found again for this frame before its
  // own frame is sampled.
  npos[owner] = CableBuilder_sources_closest(sources, nsrc[owner], frame->position, npos[owner], q, &rj);
  CableSample nf;
  CableBuilder_sources_sample(sources, nsrc[owner], npos[owner], &nf);
  if (out_position) *out_position = npos[owner];
  if (out_angle) *out_angle = std::atan2(Vec3_dot(dir, V(nf.binormal)), Vec3_dot(dir, V(nf.normal)));
  return owner;
}

}  // namespace brim
