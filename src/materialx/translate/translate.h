// Material translation helpers: colour spaces by name and their decoding of
// literal colours, and the place2d texture-coordinate transform built into
// a shader program. The working space is linear Rec. 709; colour spaces
// are names only, and a name not known is linear.
#pragma once

#include <cstdint>
#include <string>

#include "materialx/program/program.h"

namespace brim_mtlx {

enum MtlxTransfer : int32_t {
  kMtlxTransferLinear = 0,
  kMtlxTransferSrgb = 1,
  kMtlxTransferGamma22 = 2,
  kMtlxTransferGamma18 = 3,
};

struct MtlxColorSpace {
  int32_t transfer = kMtlxTransferLinear;
  const float* matrix = nullptr;  // nine floats, row-major, to linear Rec. 709; null for none
  bool known = true;
};

// By name regardless of case; the empty name is linear and known.
MtlxColorSpace Mtlx_colorspace_classify(const std::string& name);
// Decodes channels 0-2 of a literal colour in place: the transfer curve,
// then the matrix. Unknown names leave it as it is.
void Mtlx_colorspace_decode_literal(const std::string& name, float* rgb);
// One channel through a decode curve (the curve of literal colours).
float Mtlx_transfer_decode(int32_t transfer, float x);

// The decode curve of a texture whose colour space is decided from the
// file (UsdUVTexture): "srgb" and "raw" by name regardless of case; else
// the extension, sRGB for jpg, jpeg, png, webp, bmp and tga; a PNG read as
// deeper than 8 bits or grey (the first tile on disk for a UDIM path) is
// linear. A file that cannot be opened keeps its extension's curve.
int32_t Mtlx_image_auto_transfer(const std::string& path, const std::string& source_color_space);
// Index of the builder's image input with the same key, appending the
// record when there is none.
int32_t Mtlx_image_register(ProgramBuilder* b, const MtlxImageInput& input);

// R_a(v): (x cos r + y sin r, y cos r - x sin r), r = a degrees; v itself
// when a is the constant 0.
int32_t Mtlx_uv_rotate(ProgramBuilder* b, int32_t v, int32_t degrees);
// The place2d transform: p = uv - pivot; order 0: R(p / scale) - offset,
// otherwise R(p - offset) / scale; then + pivot. Two channels.
int32_t Mtlx_uv_transform(ProgramBuilder* b, int32_t uv, int32_t pivot, int32_t scale, int32_t rotate,
                          int32_t offset, int32_t order);

inline constexpr float kMtlxDegreesToRadians = 0.017453292f;

}  // namespace brim_mtlx
