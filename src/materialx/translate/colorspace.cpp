// Colour-space names, their decode curves and primaries matrices, and the
// decoding of literal colours into linear Rec. 709.
#include <cmath>
#include <cstring>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

// The matrices are stored row by row and applied to linear values. Each row sums to about 1, here
// 1.70505 - 0.62179 - 0.08326 = 1.0, so neutral greys and white stay neutral.
constexpr float kAp1[9] = {1.70505f, -0.62179f, -0.08326f, -0.13026f, 1.14080f, -0.01055f, -0.02400f, -0.12897f, 1.15297f};
constexpr float kAp0[9] = {2.52169f, -1.13413f, -0.38756f, -0.27648f, 1.37272f, -0.09624f, -0.01538f, -0.15298f, 1.16835f};
constexpr float kDisplayP3[9] = {1.22494f, -0.22494f, 0.0f, -0.04206f, 1.04206f, 0.0f, -0.01964f, -0.07864f, 1.09828f};
constexpr float kAdobeRgb[9] = {1.39835f, -0.39835f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -0.04294f, 1.04294f};

struct Row {
  const char* name;
  int32_t transfer;
  // Null when no change of primaries is needed. Otherwise it points at one of the constant arrays
  // above, so a copied pointer stays valid.
  const float* matrix;
};

// Names must be written in lower case, because Mtlx_colorspace_classify lowers only the name it is
// given before comparing.
constexpr Row kRows[] = {
    {"lin_rec709", kMtlxTransferLinear, nullptr},
    {"linear", kMtlxTransferLinear, nullptr},
    {"raw", kMtlxTransferLinear, nullptr},
    {"none", kMtlxTransferLinear, nullptr},
    {"utility - raw", kMtlxTransferLinear, nullptr},
    {"linear rec.709 (srgb)", kMtlxTransferLinear, nullptr},
    {"lin_srgb", kMtlxTransferLinear, nullptr},
    {"scene-linear rec.709-srgb", kMtlxTransferLinear, nullptr},
    {"data", kMtlxTransferLinear, nullptr},
    {"non-color", kMtlxTransferLinear, nullptr},
    {"srgb_texture", kMtlxTransferSrgb, nullptr},
    {"srgb", kMtlxTransferSrgb, nullptr},
    {"srgb - texture", kMtlxTransferSrgb, nullptr},
    {"srgb encoded rec.709 (srgb)", kMtlxTransferSrgb, nullptr},
    {"utility - srgb - texture", kMtlxTransferSrgb, nullptr},
    {"srgb_rec709", kMtlxTransferSrgb, nullptr},
    {"rec709_display", kMtlxTransferSrgb, nullptr},
    {"srgb_tx", kMtlxTransferSrgb, nullptr},
    {"srgb gamma", kMtlxTransferSrgb, nullptr},
    {"g22_rec709", kMtlxTransferGamma22, nullptr},
    {"gamma22", kMtlxTransferGamma22, nullptr},
    {"gamma 2.2", kMtlxTransferGamma22, nullptr},
    {"g18_rec709", kMtlxTransferGamma18, nullptr},
    {"gamma18", kMtlxTransferGamma18, nullptr},
    {"acescg", kMtlxTransferLinear, kAp1},
    {"lin_ap1", kMtlxTransferLinear, kAp1},
    {"aces - acescg", kMtlxTransferLinear, kAp1},
    {"acescg linear", kMtlxTransferLinear, kAp1},
    {"lin_ap1_scene", kMtlxTransferLinear, kAp1},
    {"g22_ap1", kMtlxTransferGamma22, kAp1},
    {"aces2065-1", kMtlxTransferLinear, kAp0},
    {"lin_ap0", kMtlxTransferLinear, kAp0},
    {"lin_displayp3", kMtlxTransferLinear, kDisplayP3},
    {"srgb_displayp3", kMtlxTransferSrgb, kDisplayP3},
    {"lin_adobergb", kMtlxTransferLinear, kAdobeRgb},
    {"adobergb", kMtlxTransferGamma22, kAdobeRgb},
};

}  // namespace

MtlxColorSpace Mtlx_colorspace_classify(const std::string& name) {
  MtlxColorSpace cs;
  if (name.empty()) return cs;
  const std::string lower = brim::Mtlx_to_lower(name);
  for (const Row& r : kRows) {
    if (lower == r.name) {
      cs.transfer = r.transfer;
      cs.matrix = r.matrix;
      return cs;
    }
  }
  // An unlisted name is flagged instead of being passed off as linear, so that a caller can react:
  // Mtlx_image_input adds a note, and Mtlx_colorspace_decode_literal leaves the colour alone.
  cs.known = false;
  return cs;
}

float Mtlx_transfer_decode(int32_t transfer, float x) {
  switch (transfer) {
    case kMtlxTransferSrgb:
      // An input of 0.5 takes the power branch: (0.555 / 1.055)^2.4 is about 0.214. Negative
      // inputs take the straight segment and never reach pow.
      return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    case kMtlxTransferGamma22:
      // Zero and negative values pass through, since pow of a negative base with a fractional
      // exponent gives NaN.
      return x > 0.0f ? std::pow(x, 2.2f) : x;
    case kMtlxTransferGamma18:
      return x > 0.0f ? std::pow(x, 1.8f) : x;
    default:
      return x;
  }
}

// Changes three floats in place. The curve must be undone before the matrix, which is only valid
// on linear values. Results are not clamped: (1, 0, 0) in "acescg" becomes (1.70505, -0.13026,
// -0.024), outside the 0 to 1 range.
void Mtlx_colorspace_decode_literal(const std::string& name, float* rgb) {
  const MtlxColorSpace cs = Mtlx_colorspace_classify(name);
  if (!cs.known) return;
  for (int32_t c = 0; c < 3; ++c) rgb[c] = Mtlx_transfer_decode(cs.transfer, rgb[c]);
  if (!cs.matrix) return;
  const float* m = cs.matrix;
  // The inputs are copied first because each assignment below overwrites a channel that the next
  // rows still need.
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  rgb[0] = m[0] * r + m[1] * g + m[2] * b;
  rgb[1] = m[3] * r + m[4] * g + m[5] * b;
  rgb[2] = m[6] * r + m[7] * g + m[8] * b;
}

}  // namespace brim_mtlx
