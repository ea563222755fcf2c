// The nineteen noise basis kinds over one integer lattice hash.
#include <cmath>
#include <cstring>

#include "runtime/hash/hash.h"
#include "runtime/math/noise.h"

namespace brim {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// Integer finaliser behind every lattice hash.
inline uint32_t Mix(uint32_t v) { return Hash_mix32(v); }

inline uint32_t Ax(uint32_t i) { return Mix(i + 0x9E3779B9u); }
inline uint32_t Ay(uint32_t j) { return Mix(j + 0x85EBCA6Bu); }
inline uint32_t Az(uint32_t k) { return Mix(k + 0xC2B2AE35u); }

// Cell key and cell hash of lattice point (i, j, k).
inline uint32_t Key(uint32_t s, uint32_t i, uint32_t j, uint32_t k) { return s ^ Ax(i) ^ Ay(j) ^ Az(k); }
inline uint32_t Hash(uint32_t s, uint32_t i, uint32_t j, uint32_t k) { return Mix(Key(s, i, j, k)); }

// Per-axis sub-streams of a key.
inline uint32_t SubX(uint32_t key) { return Mix(key ^ 0x68BC21EBu); }
inline uint32_t SubY(uint32_t key) { return Mix(key ^ 0x02E5BE93u); }
inline uint32_t SubZ(uint32_t key) { return Mix(key ^ 0xA24BAED4u); }

inline float Unit(uint32_t h) { return static_cast<float>(h & 0xFFFFFFu) * (1.0f / 16777216.0f); }
inline float Signed(uint32_t h) { return 2.0f * Unit(h) - 1.0f; }

// floor() as a 32-bit lattice coordinate. Values a 32-bit integer cannot
// hold (and NaN) give INT32_MIN, as the processor's conversion does.
inline int32_t LatticeOf(float f) {
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(f);
}
inline int32_t FloorI(float v) { return LatticeOf(std::floor(v)); }

inline float Smooth(float t) { return (3.0f - 2.0f * t) * t * t; }
inline float Fade(float t) { return ((6.0f * t - 15.0f) * t + 10.0f) * t * t * t; }
inline float Lerp(float a, float b, float t) { return a + (b - a) * t; }
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// A point split into its lattice cell and the fractions within it. Lattice
// coordinates are two's-complement bits kept unsigned, so stepping to a
// neighbour cell wraps at the edge of the range instead of overflowing.
struct Cell {
  uint32_t i, j, k;
  float fx, fy, fz;
};
inline Cell CellOf(float x, float y, float z) {
  const float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  return Cell{static_cast<uint32_t>(LatticeOf(flx)), static_cast<uint32_t>(LatticeOf(fly)), static_cast<uint32_t>(LatticeOf(flz)),
              x - flx, y - fly, z - flz};
}

// Trilinear blend of corner values c[dx + 2 dy + 4 dz]: x, then y, then z.
inline float Trilinear(const float c[8], float wx, float wy, float wz) {
  const float x00 = Lerp(c[0], c[1], wx);
  const float x10 = Lerp(c[2], c[3], wx);
  const float x01 = Lerp(c[4], c[5], wx);
  const float x11 = Lerp(c[6], c[7], wx);
  return Lerp(Lerp(x00, x10, wy), Lerp(x01, x11, wy), wz);
}

// Keys of the cell's 8 corners, corner dx + 2 dy + 4 dz. The axis hashes
// are shared between corners: 6 mixes instead of 24.
inline void CornerKeys(uint32_t s, const Cell& c, uint32_t key[8]) {
  const uint32_t ax[2] = {Ax(c.i), Ax(c.i + 1)};
  const uint32_t ay[2] = {Ay(c.j), Ay(c.j + 1)};
  const uint32_t az[2] = {Az(c.k), Az(c.k + 1)};
  for (int n = 0; n < 8; ++n) key[n] = s ^ ax[n & 1] ^ ay[(n >> 1) & 1] ^ az[n >> 2];
}

// Kind 0 with the kind constant already applied.
float ValueNoise(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  uint32_t key[8];
  CornerKeys(s, c, key);
  float v[8];
  for (int n = 0; n < 8; ++n) v[n] = Signed(Mix(key[n]));
  return Trilinear(v, Smooth(c.fx), Smooth(c.fy), Smooth(c.fz));
}

inline float CatmullRom(float p0, float p1, float p2, float p3, float t) {
  return p1 + t * (0.5f * (p2 - p0) +
                   t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3 + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

float CubicValueNoise(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  uint32_t ax[4], ay[4], az[4];
  for (int d = 0; d < 4; ++d) {
    ax[d] = Ax(c.i + d - 1);
    ay[d] = Ay(c.j + d - 1);
    az[d] = Az(c.k + d - 1);
  }
  float layers[4];
  for (int dz = 0; dz < 4; ++dz) {
    float rows[4];
    for (int dy = 0; dy < 4; ++dy) {
      float p[4];
      for (int dx = 0; dx < 4; ++dx) p[dx] = Signed(Mix(s ^ ax[dx] ^ ay[dy] ^ az[dz]));
      rows[dy] = CatmullRom(p[0], p[1], p[2], p[3], c.fx);
    }
    layers[dz] = CatmullRom(rows[0], rows[1], rows[2], rows[3], c.fy);
  }
  return CatmullRom(layers[0], layers[1], layers[2], layers[3], c.fz);
}

constexpr float kGradients[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0},  {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                     {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},   {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};

// Kind 2's function: the seed is used as given (callers apply constants).
float GradientNoise(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  uint32_t key[8];
  CornerKeys(s, c, key);
  float v[8];
  for (int n = 0; n < 8; ++n) {
    const int dx = n & 1, dy = (n >> 1) & 1, dz = n >> 2;
    const float* g = kGradients[Mix(key[n]) % 12u];
    v[n] = g[0] * (c.fx - static_cast<float>(dx)) + g[1] * (c.fy - static_cast<float>(dy)) +
           g[2] * (c.fz - static_cast<float>(dz));
  }
  return Trilinear(v, Fade(c.fx), Fade(c.fy), Fade(c.fz));
}

float SkewedGradientNoise(uint32_t s, float x, float y, float z) {
  const float skew = (x + y + z) * 0.3333333f;
  return GradientNoise(s, x + skew, y + skew, z + skew);
}

// Offset from the point to the feature point of the cell at (a, b, c) from
// the point's cell, as fraction-relative coordinates.
struct Feature {
  uint32_t key;
  float dx, dy, dz;
};
// Axis hashes of the cells within R of a point's cell, so that a search
// over (2R + 1)^3 cells mixes 3 (2R + 1) axis values instead of three per
// cell.
template <int R>
struct Around {
  uint32_t ax[2 * R + 1], ay[2 * R + 1], az[2 * R + 1];
  explicit Around(const Cell& c) {
    for (int d = -R; d <= R; ++d) {
      ax[d + R] = Ax(c.i + d);
      ay[d + R] = Ay(c.j + d);
      az[d + R] = Az(c.k + d);
    }
  }
  uint32_t key(uint32_t s, int a, int b, int d) const { return s ^ ax[a + R] ^ ay[b + R] ^ az[d + R]; }
};

template <int R>
inline Feature FeatureOf(uint32_t s, const Cell& c, const Around<R>& around, int a, int b, int d) {
  const uint32_t key = around.key(s, a, b, d);
  return Feature{key, static_cast<float>(a) + Unit(SubX(key)) - c.fx, static_cast<float>(b) + Unit(SubY(key)) - c.fy,
                 static_cast<float>(d) + Unit(SubZ(key)) - c.fz};
}

float Cellular(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  const Around<1> around(c);
  float best = 1e30f;
  for (int d = -1; d <= 1; ++d)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a) {
        const Feature f = FeatureOf(s, c, around, a, b, d);
        const float d2 = f.dx * f.dx + f.dy * f.dy + f.dz * f.dz;
        if (d2 < best) best = d2;
      }
  return (1.0f - std::fmin(std::sqrt(best), 1.0f)) * 2.0f - 1.0f;
}

// Feature points are built as Cellular builds them, from the seed as given:
// they are the points Cellular uses for seed s ^ 0x31415926, not the ones it
// uses for s.
float CellBlend(uint32_t s, float x, float y, float z) {
  const float sqrt3 = 1.7320508f;
  const Cell c = CellOf(x, y, z);
  const Around<1> around(c);
  float sw = 0.0f, swv = 0.0f;
  for (int d = -1; d <= 1; ++d)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a) {
        const Feature f = FeatureOf(s, c, around, a, b, d);
        const float r = std::sqrt(f.dx * f.dx + f.dy * f.dy + f.dz * f.dz);
        const float w = std::pow(Clamp01((sqrt3 - r) / sqrt3), 1.0f / 0.35f);
        sw += w;
        swv += w * Unit(Mix(f.key ^ 0x00051024u));
      }
  if (sw <= 1e-20f) return 0.0f;
  return (swv / sw) * 2.0f - 1.0f;
}

// The caller folds the kind's constant into s; every one of the 27 cells
// hashes its own key under that folded seed (the same as xoring the
// constant into each key).
float CellContrast(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  float centre = 0.0f, ring = 0.0f;
  for (int d = -1; d <= 1; ++d)
    for (int b = -1; b <= 1; ++b)
      for (int a = -1; a <= 1; ++a) {
        const float u = Unit(Hash(s, c.i + a, c.j + b, c.k + d));
        if (a == 0 && b == 0 && d == 0)
          centre = u;
        else
          ring += u;
      }
  const float m = Clamp01((1.125f * centre - 0.125f * ring) * 0.9f + 0.5f);
  return 2.0f * m - 1.0f;
}

float Hilbert(float xf, float yf) {
  // Signed wrap-around arithmetic on unsigned words; the rotation may move
  // coordinates below 0, which the masks of later steps read bitwise.
  uint32_t x = static_cast<uint32_t>(FloorI(xf)) & 511u;
  uint32_t y = static_cast<uint32_t>(FloorI(yf)) & 511u;
  uint32_t d = 0;
  for (uint32_t s = 256; s >= 1; s >>= 1) {
    const uint32_t rx = (x & s) != 0 ? 1u : 0u;
    const uint32_t ry = (y & s) != 0 ? 1u : 0u;
    d += s * s * ((3u * rx) ^ ry);
    if (ry == 0) {
      if (rx) {
        const uint32_t nx = s - 1u - y;
        y = s - 1u - x;
        x = nx;
      } else {
        const uint32_t t = x;
        x = y;
        y = t;
      }
    }
  }
  const uint32_t h = (d * static_cast<uint32_t>(-34383)) & 0x3FFFFu;
  return static_cast<float>(h) * (1.0f / 262144.0f) * 2.0f - 1.0f;
}

float RippleCells(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  const Around<2> around(c);
  float sw = 0.0f, sws = 0.0f;
  for (int d = -2; d <= 2; ++d)
    for (int b = -2; b <= 2; ++b)
      for (int a = -2; a <= 2; ++a) {
        const Feature f = FeatureOf(s, c, around, a, b, d);
        const float r = std::sqrt(f.dx * f.dx + f.dy * f.dy + f.dz * f.dz);
        const float w = std::exp(-4.0f * r);
        sw += w;
        sws += w * std::sin(kTwoPi * std::sqrt(std::fmax(r, 0.06f)));
      }
  if (sw <= 1e-20f) return 0.0f;
  return (std::fabs(sws) / sw) * 2.0f - 1.0f;
}

float SineLattice(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  float v[8];
  for (int n = 0; n < 8; ++n) {
    const int dx = n & 1, dy = (n >> 1) & 1, dz = n >> 2;
    const uint32_t key = Key(s, c.i + dx, c.j + dy, c.k + dz);
    const float dot = Signed(SubX(key)) * (c.fx - static_cast<float>(dx)) +
                      Signed(SubY(key)) * (c.fy - static_cast<float>(dy)) +
                      Signed(SubZ(key)) * (c.fz - static_cast<float>(dz));
    v[n] = std::sin(8.0f * dot);
  }
  return Trilinear(v, Smooth(c.fx), Smooth(c.fy), Smooth(c.fz));
}

float CellPlanes(uint32_t s, float x, float y, float z) {
  const Cell c = CellOf(x, y, z);
  const uint32_t key = Key(s, c.i, c.j, c.k);
  float ax = Signed(SubX(key)), ay = Signed(SubY(key)), az = Signed(SubZ(key));
  const float len = std::sqrt(ax * ax + ay * ay + az * az);
  if (len <= 1e-8f) {
    ax = 1.0f;
    ay = 0.0f;
    az = 0.0f;
  } else {
    ax /= len;
    ay /= len;
    az /= len;
  }
  const float qx = c.fx - 0.5f, qy = c.fy - 0.5f, qz = c.fz - 0.5f;
  const float w = std::sin(kTwoPi * (qy * ay + qz * az));
  const float j = Unit(Mix(key ^ 0x00001324u));
  const float v = Clamp01(1.0f - 12.0f * std::fabs(w * (j - 0.5f) * 0.35f + (qx * ax + qy * ay + qz * az)));
  return 2.0f * v - 1.0f;
}

// s arrives with the kind's constant folded in and serves all four inner
// octaves unchanged; only the point is rotated between them.
float WaveGrains(uint32_t s, float x, float y, float z) {
  float g = 1.0f, sum = 0.0f, wsum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float gx = g * x, gy = g * y, gz = g * z;
    const Cell c = CellOf(gx, gy, gz);
    const float qx = c.fx - 0.5f, qy = c.fy - 0.5f, qz = c.fz - 0.5f;
    const float theta = kTwoPi * Unit(Hash(s, c.i, c.j, c.k));
    const float ct = std::cos(theta), st = std::sin(theta);
    const float f = ct * qy + st * qx;
    const float w = ct * qx - st * qy;
    const float b = std::cos(0.618034f * theta) * f - std::sin(0.618034f * theta) * qz;
    const float bump = Clamp01(4.0f * (0.25f - (f * f + w * w + b * b) / 3.0f));
    sum += std::sin(10.0f * w) * bump / g;
    wsum += 1.0f / g;
    const float nx = 0.54f * x + 0.84f * y + 0.31f * z + static_cast<float>(i);
    const float ny = -0.84f * x + 0.54f * y + 0.42f * z;
    const float nz = 0.31f * x - 0.42f * y + 0.84f * z;
    x = nx;
    y = ny;
    z = nz;
    g *= 1.24f;
  }
  if (wsum <= 1e-20f) return 0.0f;
  return sum / wsum;
}

// Magnitude of the curl of three gradient potentials, by central
// differences of step 0.1.
float CurlMagnitude(uint32_t s, float x, float y, float z) {
  const float h = 0.1f;
  const uint32_t seeds[3] = {s ^ 0x3456u, s ^ 0x2345u, s ^ 0x1234u};
  float d[3][3];  // d[potential][axis]
  for (int p = 0; p < 3; ++p) {
    d[p][0] = (GradientNoise(seeds[p], x + h, y, z) - GradientNoise(seeds[p], x - h, y, z)) * 5.0f;
    d[p][1] = (GradientNoise(seeds[p], x, y + h, z) - GradientNoise(seeds[p], x, y - h, z)) * 5.0f;
    d[p][2] = (GradientNoise(seeds[p], x, y, z + h) - GradientNoise(seeds[p], x, y, z - h)) * 5.0f;
  }
  const float cx = d[2][2] - d[0][0];
  const float cy = d[0][1] - d[1][2];
  const float cz = d[1][0] - d[2][1];
  return Clamp01(0.57735026f * std::sqrt(cx * cx + cy * cy + cz * cz)) * 2.0f - 1.0f;
}

float InterleavedGradient(float x, float y) {
  const float t = 0.06711056f * x + 0.00583715f * y;
  uint32_t bits;
  std::memcpy(&bits, &t, sizeof bits);
  const float e = static_cast<float>(bits & 0xFFFFFFu) * (1.0f / 16777216.0f);
  const float v = 52.982918f * e;
  return (v - std::floor(v)) * 2.0f - 1.0f;
}

float CellHash(float x, float y) {
  const uint32_t h = static_cast<uint32_t>(FloorI(y)) * 0x91E10DA5u - static_cast<uint32_t>(FloorI(x)) * 0x3EC05657u;
  return static_cast<float>(h) * (1.0f / 4294967296.0f) * 2.0f - 1.0f;
}

}  // namespace

float Noise_basis(int32_t kind, uint32_t s, float x, float y, float z) {
  switch (kind) {
    case 1:
      return CubicValueNoise(s ^ 0x9E3779B9u, x, y, z);
    case 2:
      return GradientNoise(s ^ 0x27182818u, x, y, z);
    case 3:
      return SkewedGradientNoise(s ^ 0x13579BDFu, x, y, z);
    case 4:
      return Cellular(s ^ 0x31415926u, x, y, z);
    case 5:
      return CellBlend(s, x, y, z);
    case 6:
      return CellContrast(s ^ 0x31415926u, x, y, z);
    case 7:
      return Hilbert(x, y);
    case 8:
      return RippleCells(s, x, y, z);
    case 9:
      return SineLattice(s, x, y, z);
    case 10:
      return CellPlanes(s, x, y, z);
    case 11:
      return WaveGrains(s ^ 0x00023353u, x, y, z);
    case 12:
      return 0.35f * CurlMagnitude(s ^ 0x9E3779B9u, 8.0f * x, 8.0f * y, 8.0f * z) + 0.65f * GradientNoise(s, x, y, z);
    case 13:
      return CurlMagnitude(s, x, y, z);
    case 14: {
      const float n = Noise_fractal_point(13, s, 6, x, y, z);
      return Clamp01(0.35f * std::fabs(n) + 0.45f) * 2.0f - 1.0f;
    }
    case 15: {
      const float m = Noise_fractal_point(2, s ^ 0x68BC21EBu, 4, x, y, z);
      const float n = Noise_fractal_point(2, s ^ 0x02E5BE93u, 4, x + 17.0f, y, z);
      return Noise_fractal_point(2, s, 5, x + 0.4f * m, y + 0.4f * n, z);
    }
    case 16: {
      const float a = std::fabs(Noise_fractal_point(13, s ^ 0x68BC21EBu, 5, x, y, z));
      const float b = std::fabs(Noise_fractal_point(13, s ^ 0x02E5BE93u, 5, x + 31.0f, y, z));
      return Clamp01(std::fmax(a, b)) * 2.0f - 1.0f;
    }
    case 17:
      return InterleavedGradient(x, y);
    case 18:
      return CellHash(x, y);
    default:
      return ValueNoise(s ^ 0x7F4A7C15u, x, y, z);
  }
}

}  // namespace brim
