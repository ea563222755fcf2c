// Sine and cosine of eight floats in one call, used by the FloatArray
// trigonometry and by the mesh deformers.
#pragma once

#include <cstdint>

namespace brim {

// Writes the sine and/or cosine of x[0..7] to `s` and `c` (either may be
// null; nothing is written to a null output). Returns a mask with bit i set
// when |x[i]| > 8192 or x[i] is NaN; when the mask is non-zero all eight
// lanes come from the C library's sinf/cosf, otherwise from a reduction by
// the nearest multiple of pi/2 (a two-part constant) and single-precision
// polynomials: within 2 ulp of the library for results of magnitude 2^-12
// and above; near a zero of the function the error is absolute and grows
// with the argument (below 1e-10 up to 8192). No allocation, safe on any
// thread.
uint32_t MeshOps_sincos8(const float* x, float* s, float* c);

}  // namespace brim
