// The displacement of one point: the reference every faster path matches.
#include <cmath>

#include "meshops/noise/noise_internal.h"

namespace brim {

// Moves one point by noise, in place. Noise_displace_point maps the position into the noise
// domain, divides by the point's size if there is one, and has Noise_channel sample the fractal
// and pass the scaled value through Noise_shape. The weighted result goes along the normal, or
// onto x, y and z from three channels with their own seeds and shifts.
Vec3 Noise_domain(const NoiseDisplaceSettings& s, float x, float y, float z) {
  Vec3 q{x * s.inverse_scale[0], y * s.inverse_scale[1], z * s.inverse_scale[2]};
  Noise_drop_axis(s.drop_axis, &q.x, &q.y, &q.z);
  if (s.warp_on) {
    // All three warp channels sample the same point; the array operations
    // warp one axis after another instead.
    const float wx = Noise_fractal_by_kind(2, s.warp_seed[0], s.octaves, s.frequency, q.x, q.y, q.z);
    const float wy = Noise_fractal_by_kind(1, s.warp_seed[1], s.octaves, s.frequency, q.x, q.y, q.z);
    const float wz = Noise_fractal_by_kind(0, s.warp_seed[2], s.octaves, s.frequency, q.x, q.y, q.z);
    q.x = q.x + s.warp * wx;
    q.y = q.y + s.warp * wy;
    q.z = q.z + s.warp * wz;
  }
  return q;
}

float Noise_shape(const NoiseDisplaceSettings& s, float v) {
  if (!s.shaping_on) return v;
  const float limit = s.limit;
  if (s.threshold_mode) {
    // Past the limit only the excess counts, and softness fades it in with a smoothstep. With
    // limit 1, softness 0.5 and v = 1.25: r = 0.25, u = 0.75, so t = 0.25 * 0.5625 * 1.5, about
    // 0.21.
    const float r = std::fabs(v) - limit;
    float t = r > 0.0f ? r : 0.0f;
    if (s.softness > 0.0f) {
      const float a = s.softness < 1.0f ? s.softness : 1.0f;
      const float den = 2.0f * limit * a;
      float u = 0.0f;
      if (den != 0.0f) {
        u = (r + limit * a) / den;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
      }
      t = t * u * u * (3.0f - 2.0f * u);
    }
    return v > 0.0f ? t : (v < 0.0f ? -t : 0.0f);
  }
  const float b = v / limit;
  const float c = b < -1.0f ? -1.0f : (b > 1.0f ? 1.0f : b);
  if (s.softness > 0.0f) {
    const float a = s.softness < 1.0f ? s.softness : 1.0f;
    // Blends the hard clamp with tanh: softness 1 or more gives limit * tanh(b). With limit 2, v =
    // 3 and softness 0.5 the result is about 1.905 instead of 2.
    return limit * (c + a * (std::tanh(b) - c));
  }
  return limit * c;
}

float Noise_channel(const NoiseDisplaceSettings& s, uint32_t seed_offset, Vec3 q, Vec3 shift) {
  const float v =
      Noise_fractal(s.kind, s.seed + seed_offset, s.octaves, s.frequency, q.x + shift.x, q.y + shift.y, q.z + shift.z);
  return Noise_shape(s, s.amplitude * v);
}

void Noise_displace_point(const NoiseDisplaceSettings& s, uint64_t i) {
  float& x = s.positions[0][i];
  float& y = s.positions[1][i];
  float& z = s.positions[2][i];
  Vec3 q = Noise_domain(s, x, y, z);
  if (s.sizes) {
    // The floor also catches zero, negative and NaN sizes, since fmax returns the other operand
    // for a NaN.
    const float m = std::fmax(s.sizes[i], 1e-6f);
    q = Vec3{q.x / m, q.y / m, q.z / m};
  }
  const float w = s.weights ? s.weights[i] : 1.0f;
  if (s.along_normals && s.normals[0] && s.normals[1] && s.normals[2]) {
    const float v = w * Noise_channel(s, kNoiseChannelSeed[0], q, Vec3{0.0f, 0.0f, 0.0f});
    x = x + v * s.normals[0][i];
    y = y + v * s.normals[1][i];
    z = z + v * s.normals[2][i];
    return;
  }
  // One domain point for all three channels, taken before any axis moves.
  x = x + w * Noise_channel(s, kNoiseChannelSeed[0], q, Vec3{kNoiseChannelShift[0], 0.0f, 0.0f});
  y = y + w * Noise_channel(s, kNoiseChannelSeed[1], q, Vec3{0.0f, kNoiseChannelShift[1], 0.0f});
  z = z + w * Noise_channel(s, kNoiseChannelSeed[2], q, Vec3{0.0f, 0.0f, kNoiseChannelShift[2]});
}

void Noise_displace_points(const NoiseDisplaceSettings& s, uint64_t start, uint64_t end) {
  for (uint64_t i = start; i < end; ++i) Noise_displace_point(s, i);
}

}  // namespace brim
