// The profile polygon and the ring frames of every chain: transported
// normals reflected through each joint's bisector, the miter shear, radius
// and roll, and the twist that closes a closed chain.
#include <cmath>

#include "curves/tubes/tube_mesh_internal.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kTiny = 1e-12f;
// Below this length a chain keeps its raw arc length as v.
constexpr float kMinChainLength = 0.001f;
// The shear of very sharp joints is held to this factor.
constexpr float kMaxShear = 4.0f;
constexpr float kMinTwist = 1e-7f;


Vec3 Along(Vec3 a, Vec3 axis) { return Vec3_sub(a, Vec3_scale(axis, Vec3_dot(a, axis))); }

// Direction that stays usable: a vanishing one becomes +z, then unit.
Vec3 Direction(Vec3 d) {
  if (Vec3_length_sq(d) < kTiny) d = Vec3{0, 0, 1};
  return Vec3_normalize(d);
}

// Rodrigues: v turned by angle (cos, sin) about the unit axis k.
Vec3 Rotate(Vec3 v, Vec3 k, float cs, float sn) {
  const Vec3 kxv = Vec3_cross(k, v);
  const float kv = Vec3_dot(k, v);
  return Vec3_add(Vec3_add(Vec3_scale(v, cs), Vec3_scale(kxv, sn)), Vec3_scale(k, kv * (1.0f - cs)));
}

// The last ring's axis carried onto the first ring's bisector by the
// smallest rotation between the two bisectors.
Vec3 Carry(Vec3 a, Vec3 from, Vec3 to) {
  if (!(Vec3_length(from) > kTiny) || !(Vec3_length(to) > kTiny)) return a;
  const Vec3 axis = Vec3_cross(from, to);
  const float len = Vec3_length(axis);
  const float d = Math_clamp(Vec3_dot(from, to), -1.0f, 1.0f);
  if (len < 1e-8f) {
    if (d > 0) return a;
    Vec3 h = Vec3_cross(Vec3{0, 1, 0}, from);
    if (Vec3_length(h) < 1e-8f) h = Vec3_cross(Vec3{1, 0, 0}, from);
    return Rotate(a, Vec3_normalize(h), -1.0f, 0.0f);
  }
  const float angle = std::acos(d);
  return Rotate(a, Vec3_scale(axis, 1.0f / len), std::cos(angle), std::sin(angle));
}

void Store(float* dst, Vec3 v) {
  dst[0] = v.x;
  dst[1] = v.y;
  dst[2] = v.z;
}

// Turns a ring within its plane: A towards Bv by the angle (cs, sn).
void Turn(TubeRing& r, float cs, float sn) {
  auto turn = [&](float* a, float* b) {
    const Vec3 A = TubeMesh_load(a), B = TubeMesh_load(b);
    Store(a, Vec3_add(Vec3_scale(A, cs), Vec3_scale(B, sn)));
    Store(b, Vec3_sub(Vec3_scale(B, cs), Vec3_scale(A, sn)));
  };
  turn(r.A, r.Bv);
  turn(r.Ar, r.Br);
}

void Chain_frames(const TubeMeshContext& c, uint64_t chain_index) {
  const TubeChain& ch = c.chains[chain_index];
  const uint64_t r = ch.ring_count;
  const uint32_t* pts = c.chain_points + ch.ring_start;
  TubeRing* rings = c.rings + ch.first_ring;
  uint8_t* sharp = c.joint_sharp + ch.first_ring;
  const bool closed = ch.closed != 0;
  const Curves* cv = c.curves;

  // Arc length, then v.
  float length = 0;
  for (uint64_t i = 0; i < r; ++i) {
    if (i > 0) length += Vec3_distance(TubeMesh_point(cv, pts[i]), TubeMesh_point(cv, pts[i - 1]));
    rings[i].v = length;
  }
  float total = length;
  if (closed) total += Vec3_distance(TubeMesh_point(cv, pts[0]), TubeMesh_point(cv, pts[r - 1]));
  if (!(total < kMinChainLength)) {
    for (uint64_t i = 0; i < r; ++i) rings[i].v /= total;
  }

  Vec3 N_prev{1, 0, 0}, Bn_prev{1, 0, 0}, b_prev{0, 0, 1}, b_first{0, 0, 1}, b_last{0, 0, 1};
  for (uint64_t i = 0; i < r; ++i) {
    const uint64_t next = i + 1 < r ? i + 1 : (closed ? 0 : i);
    const uint64_t prev = i > 0 ? i - 1 : (closed ? r - 1 : 0);
    const Vec3 P = TubeMesh_point(cv, pts[i]);
    Vec3 in = Vec3_sub(P, TubeMesh_point(cv, pts[prev]));
    Vec3 out = Vec3_sub(TubeMesh_point(cv, pts[next]), P);
    if (!closed && i == 0) in = out;
    if (!closed && i == r - 1) out = in;
    in = Direction(in);
    out = Direction(out);
    Vec3 b = Vec3_add(in, out);
    if (Vec3_length_sq(b) < 1e-8f) b = out;
    b = Vec3_normalize(b);
    const Vec3 T = in;
    sharp[i] = c.sharp_c > Vec3_dot(out, in) ? 1 : 0;

    Vec3 N;
    if (i == 0) {
      const Vec3 up = T.x * T.x + T.z * T.z < 1e-10f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      N = Along(up, T);
      if (Vec3_length_sq(N) < kTiny) N = Vec3{1, 0, 0};
    } else {
      N = Along(Vec3_sub(N_prev, Vec3_scale(b_prev, 2.0f * Vec3_dot(N_prev, b_prev))), T);
      if (Vec3_length_sq(N) < kTiny) N = Along(N_prev, T);
      if (Vec3_length_sq(N) < kTiny) N = Vec3{1, 0, 0};
    }
    N = Vec3_normalize(N);
    const Vec3 nxt = Vec3_cross(N, T);
    const Vec3 Bn = Vec3_length_sq(nxt) < kTiny ? Bn_prev : Vec3_normalize(nxt);
    N = Vec3_normalize(Vec3_cross(T, Bn));

    float sB = 0, sN = 0;
    const float den = Vec3_dot(b, T);
    if (std::fabs(den) > 1e-6f) {
      sB = Math_clamp(Vec3_dot(Bn, b) / den, -kMaxShear, kMaxShear);
      sN = Math_clamp(Vec3_dot(N, b) / den, -kMaxShear, kMaxShear);
    }
    const uint32_t j = pts[i];
    const float radius = TubeMesh_point_radius(c, j);
    const float roll = j < cv->roll.count ? cv->roll.data[j] : 0.0f;
    const float cr = roll == 0.0f ? 1.0f : std::cos(roll);
    const float sr = roll == 0.0f ? 0.0f : std::sin(roll);
    const Vec3 Ar = Vec3_add(Vec3_scale(N, cr), Vec3_scale(Bn, sr));
    const Vec3 Br = Vec3_sub(Vec3_scale(Bn, cr), Vec3_scale(N, sr));
    Store(rings[i].A, Vec3_scale(Vec3_sub(Ar, Vec3_scale(T, cr * sN + sr * sB)), radius));
    Store(rings[i].Bv, Vec3_scale(Vec3_add(Br, Vec3_scale(T, sr * sN - cr * sB)), radius));
    Store(rings[i].Ar, Ar);
    Store(rings[i].Br, Br);

    N_prev = N;
    Bn_prev = Bn;
    b_prev = b;
    if (i == 0) b_first = b;
    b_last = b;
  }

  if (closed && r > 2) {
    // What the closing joint would hand ring 0, against what ring 0 has.
    const Vec3 carried = Carry(TubeMesh_load(rings[r - 1].A), b_last, b_first);
    const Vec3 a1 = Along(carried, b_first);
    const Vec3 a0 = TubeMesh_load(rings[0].A);
    if (Vec3_length_sq(a1) > kTiny && Vec3_length_sq(a0) > kTiny) {
      const Vec3 an = Vec3_normalize(a1), a0n = Vec3_normalize(a0);
      const float phi = std::atan2(Vec3_dot(Vec3_cross(an, a0n), b_first), Math_clamp(Vec3_dot(an, a0n), -1.0f, 1.0f));
      if (std::fabs(phi) > kMinTwist) {
        // Turning A towards Bv is a turn about +T only in a right-handed
        // ring frame. Bn = N x T makes (N, Bn, T) left-handed, where that
        // turn runs about -T and would double the mismatch.
        const float handed = Vec3_dot(Vec3_cross(TubeMesh_load(rings[0].Ar), TubeMesh_load(rings[0].Br)), b_first);
        const float sign = handed < 0 ? -1.0f : 1.0f;
        const float step = 1.0f / static_cast<float>(r - 1);
        for (uint64_t k = 1; k < r; ++k) {
          TubeRing& ring = rings[k];
          if (Vec3_length_sq(Vec3_cross(TubeMesh_load(ring.A), TubeMesh_load(ring.Bv))) < kTiny) continue;
          const float fk = sign * static_cast<float>(k) * step * phi;
          Turn(ring, std::cos(fk), std::sin(fk));
        }
      }
    }
  }

  if (ch.start_cap || ch.end_cap) {
    float* cap = c.cap_normals + 6 * chain_index;
    Store(cap, Vec3_scale(b_first, -1.0f));
    Store(cap + 3, b_last);
  }
}

}  // namespace

int TubeProfile_alloc(TubeProfile* p, uint32_t n, HeapScope* scope) {
  p->n = n;
  p->m = n >= 3 ? n : n - 1;
  p->px = scope->alloc_array<float>(n);
  p->py = scope->alloc_array<float>(n);
  p->u = scope->alloc_array<float>(uint64_t{n} + 1);
  p->R = scope->alloc_array<float>(n);
  p->S = scope->alloc_array<float>(n);
  p->nx = scope->alloc_array<float>(n);
  p->ny = scope->alloc_array<float>(n);
  p->sharp = scope->alloc_array<uint8_t>(n);
  return p->px && p->py && p->u && p->R && p->S && p->nx && p->ny && p->sharp;
}

void TubeProfile_fill(TubeProfile* p, float c) {
  const uint32_t n = p->n;
  const float inv = 1.0f / static_cast<float>(n);
  for (uint32_t k = 0; k < n; ++k) {
    const float theta = static_cast<float>(k) * kTwoPi * inv;
    p->px[k] = std::cos(theta);
    p->py[k] = std::sin(theta);
    p->u[k] = static_cast<float>(k) * inv;
    p->R[k] = p->px[k];
    p->S[k] = p->py[k];
  }
  p->u[n] = 1.0f;
  // Outward normal of the edge a -> b of a counter-clockwise polygon.
  auto edge_normal = [&](uint32_t a, uint32_t b, float* ex, float* ey) {
    const float dx = p->px[b] - p->px[a], dy = p->py[b] - p->py[a];
    const float len2 = dx * dx + dy * dy;
    if (len2 < 1e-20f) return false;
    const float inv_len = 1.0f / std::sqrt(len2);
    *ex = dy * inv_len;
    *ey = -dx * inv_len;
    return true;
  };
  for (uint32_t k = 0; k < n; ++k) {
    float ax = 0, ay = 0, bx = 0, by = 0;
    const bool has_prev = edge_normal((k + n - 1) % n, k, &ax, &ay);
    const bool has_next = edge_normal(k, (k + 1) % n, &bx, &by);
    float sx = ax + bx, sy = ay + by;
    const float len2 = sx * sx + sy * sy;
    if (len2 > 1e-12f) {
      const float inv_len = 1.0f / std::sqrt(len2);
      sx *= inv_len;
      sy *= inv_len;
    } else {
      sx = p->R[k];
      sy = p->S[k];
    }
    p->nx[k] = sx;
    p->ny[k] = sy;
    p->sharp[k] = has_prev && has_next && c > ax * bx + ay * by ? 1 : 0;
  }
}

float TubeMesh_point_radius(const TubeMeshContext& c, uint64_t j) {
  const Curves* cv = c.curves;
  float r = c.options.use_point_radius ? (j < cv->radius.count ? cv->radius.data[j] : 1.0f) : c.options.uniform_radius;
  r *= c.options.radius_scale;
  if (!(r >= 0)) r = 0;
  const FloatArray* f = c.options.radius_factors;
  if (f && j < f->count) r *= f->data[j];
  return r;
}

void TubeMesh_frames_body(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  const TubeMeshContext& c = *static_cast<const TubeMeshContext*>(ctx);
  for (uint64_t k = lo; k < hi; ++k) Chain_frames(c, k);
}

}  // namespace brim
