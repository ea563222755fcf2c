// Row-major arrays to and from the column-major matrix records.
#include "runtime/math/math.h"

namespace brim {

void Mat3_from_row_major(const float* src, Mat3* dst) {
  Mat3 t;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t.m[3 * c + r] = src[3 * r + c];
  *dst = t;  // built aside: src may overlap dst
}

void Mat3_to_row_major(const Mat3& src, float* dst) {
  Mat3 t = src;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) dst[3 * r + c] = t.m[3 * c + r];
}

void Mat4_from_row_major(const float* src, Mat4* dst) {
  Mat4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t.m[4 * c + r] = src[4 * r + c];
  *dst = t;
}

void Mat4_to_row_major(const Mat4& src, float* dst) {
  Mat4 t = src;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dst[4 * r + c] = t.m[4 * c + r];
}

}  // namespace brim
