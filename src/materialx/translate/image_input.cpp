// Image inputs: the decode curve chosen from a texture file, and the
// registration of one record per distinct key.
#include <cstdio>
#include <string>

#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"
#include "materialx/udim/udim.h"
#include "runtime/fileio/fileio.h"

namespace brim_mtlx {

namespace {

// A PNG starts with an 8-byte signature, then the header chunk's length and type (4 bytes each),
// width and height (4 each). That puts the bit depth at byte 24 and the colour type at 25, so 26
// bytes are enough.
constexpr size_t kPngProbeBytes = 26;
constexpr size_t kPngDepthByte = 24;
constexpr size_t kPngColourTypeByte = 25;
constexpr int32_t kUdimPathCapacity = 4096;

// The file a probe reads: for a UDIM path the first tile present.
std::string Probe_path(const std::string& path) {
  // A path without a tile token is used as it is. A tiled one is also returned unchanged when no
  // tile is found or the substitution fails, and the open that follows decides.
  if (brim::Mtlx_udim_token_kind(path.c_str()) == 0) return path;
  int32_t first = 0;
  if (brim::Mtlx_udim_list_tiles(path.c_str(), &first, 1) <= 0) return path;
  std::string out(kUdimPathCapacity, '\0');
  if (!brim::Mtlx_udim_substitute(path.c_str(), first, out.data(), out.size())) return path;
  // The buffer was created at full capacity, so it is cut back to the text before its terminator.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// 0 when the PNG holds more than 8 bits per sample or grey texels.
int32_t Png_transfer(const std::string& path) {
  FILE* f = brim::BrimFileIO_fopen(Probe_path(path).c_str(), "rb");
  // A file that can't be opened, or is too short to hold the header, counts as sRGB, like an
  // ordinary 8-bit colour image.
  if (!f) return kMtlxTransferSrgb;
  unsigned char head[kPngProbeBytes];
  const size_t got = std::fread(head, 1, sizeof(head), f);
  std::fclose(f);
  if (got != kPngProbeBytes) return kMtlxTransferSrgb;
  const unsigned depth = head[kPngDepthByte], colour = head[kPngColourTypeByte];
  // Colour types 0 and 4 are grey without and with alpha. So 8-bit RGB gives sRGB, while 16-bit
  // RGB and 8-bit grey give linear.
  return depth > 8 || colour == 0 || colour == 4 ? kMtlxTransferLinear : kMtlxTransferSrgb;
}

}  // namespace

// Only "srgb" and "raw", in any letter case, settle the curve by name. Any other name, or an empty
// one, leaves it to the file extension, and only a PNG is opened to find out more.
int32_t Mtlx_image_auto_transfer(const std::string& path, const std::string& source_color_space) {
  const std::string name = brim::Mtlx_to_lower(source_color_space);
  if (name == "srgb") return kMtlxTransferSrgb;
  if (name == "raw") return kMtlxTransferLinear;
  const size_t dot = path.find_last_of('.');
  const std::string ext = brim::Mtlx_to_lower(dot == std::string::npos ? path : path.substr(dot + 1));
  // BMP stays in the list; a file the codecs cannot read samples its fallback.
  for (const char* e : {"jpg", "jpeg", "webp", "bmp", "tga"})
    if (ext == e) return kMtlxTransferSrgb;
  if (ext == "png") return Png_transfer(path);
  return kMtlxTransferLinear;
}

// Returns the index of the record with an equal key, or appends a new one. Indices already handed
// out stay valid here because records are only added at the end.
int32_t Mtlx_image_register(ProgramBuilder* b, const MtlxImageInput& input) {
  const std::string key = MtlxImageInput_key(input);
  for (size_t k = 0; k < b->images.size(); ++k)
    if (MtlxImageInput_key(b->images[k]) == key) return static_cast<int32_t>(k);
  b->images.push_back(input);
  return static_cast<int32_t>(b->images.size()) - 1;
}

}  // namespace brim_mtlx

namespace brim_mtlx {

int32_t Mtlx_image_input(MtlxTranslateContext* ctx, const std::string& path, const std::string& type, int32_t uv,
                         const float fallback[4], int32_t u_mode, int32_t v_mode, int32_t closest,
                         const std::string& colorspace, bool auto_srgb) {
  MtlxImageInput in;
  in.path = path;
  in.tiled = brim::Mtlx_udim_token_kind(path.c_str()) != 0;
  in.u_mode = u_mode;
  in.v_mode = v_mode;
  in.closest = closest;
  // A null fallback means zero in all four channels.
  for (int32_t c = 0; c < 4; ++c) in.fallback[c] = fallback ? fallback[c] : 0.0f;
  in.color_output = type == "color3" || type == "color4";
  const float* matrix = nullptr;
  // In automatic mode the colour space affects only the curve, and no primaries matrix is applied.
  // Otherwise only colour types are classified; other types keep the record's initial transfer.
  if (auto_srgb) {
    in.transfer = Mtlx_image_auto_transfer(path, colorspace);
  } else if (in.color_output) {
    // The input's own colour space wins, and the material's is used only when that is empty.
    const std::string& name = colorspace.empty() && ctx->material ? ctx->material->colorspace : colorspace;
    const MtlxColorSpace cs = Mtlx_colorspace_classify(name);
    if (cs.known) {
      in.transfer = cs.transfer;
      matrix = cs.matrix;
    } else {
      Mtlx_add_note(ctx, "unknown colorspace '" + name + "' treated as linear");
    }
  }
  int32_t v = ProgramBuilder_image(ctx->program, Mtlx_image_register(ctx->program, in), uv);
  // The matrix becomes a separate step on the sampled value, after the image step that carries the
  // decode curve.
  if (matrix) v = ProgramBuilder_matrix3(ctx->program, v, matrix);
  return v;
}

}  // namespace brim_mtlx
