// Gradient noise of the fracture warp, with its analytic gradient.
#include <cmath>

#include "cut/fracture_warp/fracture_warp.h"

namespace brim {

namespace {

// The first twelve rows are the directions to the edge midpoints of a cube. The last four repeat
// earlier rows to fill sixteen, so four hash bits index the table directly.
const float kGradients[16][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                 {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                 {1, 1, 0},  {-1, 1, 0},  {0, -1, 1}, {0, -1, -1}};

// Coordinates are folded in one after another with a multiply between them, so swapping x and y
// changes the result. All arithmetic wraps modulo 2^32.
inline uint32_t corner_index(uint32_t s, uint32_t x, uint32_t y, uint32_t z) {
  uint32_t a = s ^ (x * 0x8da6b343u) ^ 0x9e3779b9u;
  a = (a ^ (a >> 15)) * 0x2c1b3c6du;
  uint32_t b = a ^ (y * 0xd8163841u);
  b = (b ^ (b >> 12)) * 0x297a2d39u;
  uint32_t c = b ^ (z * 0xcb1ab31fu);
  c = (c ^ (c >> 15)) * 0x85ebca6bu;
  return (c ^ (c >> 16)) & 15u;
}

// 6t^5 - 15t^4 + 10t^3 runs from 0 to 1 with zero slope at both ends, so the noise gradient stays
// continuous across cell borders.
inline float fade(float t) { return t * t * t * (t * (6 * t - 15) + 10); }
inline float fade_slope(float t) { return 30 * t * t * (t - 1) * (t - 1); }

}  // namespace

float FractureNoise_gradient(double x, double y, double z, uint32_t seed, float gradient[3]) {
  const double flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  const uint32_t X = Fracture_lattice_u32(flx), Y = Fracture_lattice_u32(fly), Z = Fracture_lattice_u32(flz);
  // The subtraction is done in double before narrowing, so a large coordinate still keeps its fine
  // position within the cell.
  const float f[3] = {static_cast<float>(x - flx), static_cast<float>(y - fly), static_cast<float>(z - flz)};
  float n[8];
  const float* g[8];
  for (int c = 0; c < 8; ++c) {
    const int i = c & 1, j = (c >> 1) & 1, k = (c >> 2) & 1;
    g[c] = kGradients[corner_index(seed, X + i, Y + j, Z + k)];
    // Dot product of the corner's gradient with the vector from that corner to the point. It
    // vanishes at the corner itself, where the blend gives that corner full weight, hence the
    // zeros at lattice points.
    n[c] = g[c][0] * (f[0] - i) + g[c][1] * (f[1] - j) + g[c][2] * (f[2] - k);
  }
  const float u = fade(f[0]), v = fade(f[1]), w = fade(f[2]);
  // Corner c = i + 2j + 4k; weights of the trilinear blend.
  float weight[8];
  for (int c = 0; c < 8; ++c) {
    const int i = c & 1, j = (c >> 1) & 1, k = (c >> 2) & 1;
    weight[c] = (i ? u : 1 - u) * (j ? v : 1 - v) * (k ? w : 1 - w);
  }
  float value = 0;
  for (int c = 0; c < 8; ++c) value += weight[c] * n[c];
  if (gradient) {
    float d[3] = {0, 0, 0};
    // Product rule, first half: the corner gradients under the blend weights. The change of the
    // weights themselves is added below.
    for (int c = 0; c < 8; ++c)
      for (int a = 0; a < 3; ++a) d[a] += weight[c] * g[c][a];
    // Derivatives of the blend along u, v and w.
    float du = 0, dv = 0, dw = 0;
    for (int c = 0; c < 8; ++c) {
      const int i = c & 1, j = (c >> 1) & 1, k = (c >> 2) & 1;
      const float wu = i ? u : 1 - u, wv = j ? v : 1 - v, ww = k ? w : 1 - w;
      du += (i ? 1.0f : -1.0f) * wv * ww * n[c];
      dv += (j ? 1.0f : -1.0f) * wu * ww * n[c];
      dw += (k ? 1.0f : -1.0f) * wu * wv * n[c];
    }
    // du is taken along the faded coordinate u, so the chain rule multiplies it by the slope of
    // the fade.
    gradient[0] = d[0] + du * fade_slope(f[0]);
    gradient[1] = d[1] + dv * fade_slope(f[1]);
    gradient[2] = d[2] + dw * fade_slope(f[2]);
  }
  return value;
}

}  // namespace brim
