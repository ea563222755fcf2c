// Grid of rotated, scaled and jittered copies of a curve set.
#include "curves/array/curve_array.h"

#include <cmath>
#include <cstring>

#include "runtime/hash/hash.h"

namespace brim {

namespace {

// Builds the whole grid in a separate set and moves it over the source at the end, so the source
// can be read throughout the loop. Curves_array first bounds the number of copies and points, then
// sizes the result once through Size_result and fills it by index, copy v starting at point v * n
// and curve v * m. The running scale and the jitter state pass from one copy to the next, so the
// copies must be made in order.
constexpr float kDegToRad = 0.017453292f;

// Top 23 bits of the next output as a float in [0, 1).
float Jitter_unit(uint64_t* state) {
  const uint64_t z = SplitMix64_next(state);
  // The bits fill the mantissa of a float in [1, 2), whose exponent is fixed by 0x3f800000; a
  // mantissa of 0x400000 reads as 1.5 and returns 0.5.
  const uint32_t bits = 0x3f800000u | static_cast<uint32_t>(z >> 41);
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f - 1.0f;
}

// Stops at the first array that cannot be sized, so after a 0 some arrays may already hold memory
// and the caller has to free the set.
int Size_result(Curves* out, uint64_t points, uint64_t offsets, uint64_t curves) {
  return VectorArray_resize(&out->positions, points) && FloatArray_resize_fill(&out->radius, points, 1.0f) &&
         VectorArray_resize(&out->normals, points) && VectorArray_resize(&out->colors, points) &&
         IntArray_resize_zero(&out->offsets, offsets) && IntArray_resize_zero(&out->closed, curves);
}

}  // namespace

void Curves_array(Curves* c, int32_t nx, int32_t ny, int32_t nz, Vec3 step, Vec3 rotation, Vec3 scale,
                  int32_t centre, Vec3 jitter, uint32_t seed) {
  if (!c) return;
  const uint64_t cx = nx < 1 ? 1 : static_cast<uint64_t>(nx);
  const uint64_t cy = ny < 1 ? 1 : static_cast<uint64_t>(ny);
  const uint64_t cz = nz < 1 ? 1 : static_cast<uint64_t>(nz);
  const uint64_t n = Curves_point_count(c), m = Curves_curve_count(c);
  if (n == 0 || m == 0) return;
  if (!Curves_ensure_point_arrays(c)) return;
  // Each count is below 2^31, so every product checked here fits 64 bits.
  uint64_t copies = cx * cy;
  // Bounding cx * cy before cz is multiplied in matters, since three counts near 2^31 would
  // overflow 64 bits.
  if (copies > kCurvesMaxPoints) return;
  copies *= cz;
  if (copies < 2 || copies > kCurvesMaxPoints || copies * n > kCurvesMaxPoints) return;
  Curves out;
  Curves_init(&out);
  if (!Size_result(&out, copies * n, copies * m + 1, copies * m)) {
    Curves_free(&out);
    return;
  }
  // Moves the grid back by half its extent: 3 copies at step 2 get a shift of -2 and sit at -2, 0
  // and 2.
  const Vec3 shift = centre ? Vec3{-static_cast<float>(cx - 1) * 0.5f * step.x, -static_cast<float>(cy - 1) * 0.5f * step.y,
                                   -static_cast<float>(cz - 1) * 0.5f * step.z}
                            : Vec3{0, 0, 0};
  const bool jittered = jitter.x * jitter.x + jitter.y * jitter.y + jitter.z * jitter.z >= 1e-20f;
  uint64_t state = seed;
  Vec3 s{1, 1, 1};
  const float *px = c->positions.x.data, *py = c->positions.y.data, *pz = c->positions.z.data;
  const float *qx = c->normals.x.data, *qy = c->normals.y.data, *qz = c->normals.z.data;
  out.offsets.data[0] = 0;
  uint64_t v = 0;
  for (uint64_t iz = 0; iz < cz; ++iz)
    for (uint64_t iy = 0; iy < cy; ++iy)
      for (uint64_t ix = 0; ix < cx; ++ix, ++v) {
        Vec3 j{0, 0, 0};
        if (jittered) {
          // The draws run z, y, x, and changing that order would change the layout a seed gives. A
          // draw of 0.75 with a jitter of 2 moves the copy by 2 * (1.5 - 1) = 1.
          j.z = std::fabs(jitter.z) * (2.0f * Jitter_unit(&state) - 1.0f);
          j.y = std::fabs(jitter.y) * (2.0f * Jitter_unit(&state) - 1.0f);
          j.x = std::fabs(jitter.x) * (2.0f * Jitter_unit(&state) - 1.0f);
        }
        const Vec3 t{static_cast<float>(ix) * step.x + shift.x + j.x, static_cast<float>(iy) * step.y + shift.y + j.y,
                     static_cast<float>(iz) * step.z + shift.z + j.z};
        const float fv = static_cast<float>(v);
        const Mat4 r = Mat4_euler(fv * rotation.x * kDegToRad, fv * rotation.y * kDegToRad, fv * rotation.z * kDegToRad);
        // A radius has no axes, so the largest factor is used: a running scale of (1, -3, 2)
        // triples it.
        const float g = std::fmax(std::fmax(std::fabs(s.x), std::fabs(s.y)), std::fabs(s.z));
        const uint64_t base = v * n;
        for (uint64_t i = 0; i < n; ++i) {
          const Vec3 p = Vec3_add(Mat4_transform_direction(r, Vec3{s.x * px[i], s.y * py[i], s.z * pz[i]}), t);
          // Normals turn with the copy but take no scale.
          const Vec3 q = Mat4_transform_direction(r, Vec3{qx[i], qy[i], qz[i]});
          out.positions.x.data[base + i] = p.x;
          out.positions.y.data[base + i] = p.y;
          out.positions.z.data[base + i] = p.z;
          out.normals.x.data[base + i] = q.x;
          out.normals.y.data[base + i] = q.y;
          out.normals.z.data[base + i] = q.z;
          out.radius.data[base + i] = g * c->radius.data[i];
          out.colors.x.data[base + i] = c->colors.x.data[i];
          out.colors.y.data[base + i] = c->colors.y.data[i];
          out.colors.z.data[base + i] = c->colors.z.data[i];
        }
        for (uint64_t k = 0; k < m; ++k) {
          // Only end offsets are written; entry 0 was set before the loop. With n = 10 and source
          // offsets 0, 4, 10, copy 1 writes 14 and 20 to entries 3 and 4.
          out.offsets.data[v * m + k + 1] = static_cast<int32_t>(static_cast<uint64_t>(c->offsets.data[k + 1]) + base);
          out.closed.data[v * m + k] = Curves_is_closed(c, k) ? c->closed.data[k] : 0;
        }
        // Updated after the copy, so copy 0 keeps its size: a scale of 0.5 gives 1, 0.5, 0.25.
        s = Vec3{s.x * scale.x, s.y * scale.y, s.z * scale.z};
      }
  Curves_move(c, &out);
  Curves_free(&out);
}

}  // namespace brim
