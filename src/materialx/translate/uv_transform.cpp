// Texture-coordinate rotation and the place2d transform, built from the
// builder's helpers so constant parts fold.
#include "materialx/translate/translate.h"

namespace brim_mtlx {

// Values are builder indices, and a negative one means absent, so v comes back untouched without
// an angle or for a constant 0. By the signs used, 90 degrees takes (1, 0) to (0, -1).
int32_t Mtlx_uv_rotate(ProgramBuilder* b, int32_t v, int32_t degrees) {
  if (v < 0 || degrees < 0 || ProgramBuilder_is_const_value(b, degrees, 0.0f)) return v;
  const int32_t r = ProgramBuilder_mul(b, degrees, ProgramBuilder_scalar(b, kMtlxDegreesToRadians));
  const int32_t s = ProgramBuilder_unary(b, OP_SIN, r), c = ProgramBuilder_unary(b, OP_COS, r);
  const int32_t x = ProgramBuilder_swizzle(b, v, "x"), y = ProgramBuilder_swizzle(b, v, "y");
  const int32_t rx = ProgramBuilder_add(b, ProgramBuilder_mul(b, x, c), ProgramBuilder_mul(b, y, s));
  const int32_t ry = ProgramBuilder_sub(b, ProgramBuilder_mul(b, y, c), ProgramBuilder_mul(b, x, s));
  return ProgramBuilder_combine(b, rx, ry, -1, -1);
}

int32_t Mtlx_uv_transform(ProgramBuilder* b, int32_t uv, int32_t pivot, int32_t scale, int32_t rotate,
                          int32_t offset, int32_t order) {
  const int32_t p = ProgramBuilder_sub(b, uv, pivot);
  int32_t q;
  // Order 0 scales, rotates, then offsets; any other order runs the reverse. With uv 0.75, pivot
  // 0.5, scale 2, offset 0.1 and no rotation, order 0 gives 0.525 and the other 0.575.
  if (order == 0) {
    q = ProgramBuilder_sub(b, Mtlx_uv_rotate(b, ProgramBuilder_div(b, p, scale), rotate), offset);
  } else {
    q = ProgramBuilder_div(b, Mtlx_uv_rotate(b, ProgramBuilder_sub(b, p, offset), rotate), scale);
  }
  return ProgramBuilder_add(b, q, pivot);
}

}  // namespace brim_mtlx
