// Oracles of the scatter and selection tests, written from the published
// algorithms and closed forms, in double where it matters.
#pragma once

#include <cmath>
#include <cstdint>

namespace brim::test {

// SplitMix64 as published: state += golden step, then the two multiply-xor
// rounds. Checked against its reference outputs in the steps test.
struct RefSplitMix64 {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Top 23 bits as a fraction of 2^23.
  double NextUnit() { return static_cast<double>(Next() >> 41) / 8388608.0; }
};

struct D3 {
  double x, y, z;
};

// Ry(y) Rx(x) Rz(z) applied to v, angles in degrees, in double.
inline D3 RotateEuler(double xd, double yd, double zd, D3 v) {
  const double k = 3.14159265358979323846 / 180.0;
  const double cx = std::cos(xd * k), sx = std::sin(xd * k);
  const double cy = std::cos(yd * k), sy = std::sin(yd * k);
  const double cz = std::cos(zd * k), sz = std::sin(zd * k);
  // Rz
  D3 a{cz * v.x - sz * v.y, sz * v.x + cz * v.y, v.z};
  // Rx
  D3 b{a.x, cx * a.y - sx * a.z, sx * a.y + cx * a.z};
  // Ry
  return D3{cy * b.x + sy * b.z, b.y, -sy * b.x + cy * b.z};
}

inline double Length(D3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline D3 Unit(D3 v) {
  const double l = Length(v);
  return D3{v.x / l, v.y / l, v.z / l};
}
inline double Dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace brim::test
