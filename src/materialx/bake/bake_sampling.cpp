// Decoded texture inputs of a bake: decode, the colour tables, texel fetch,
// address modes, bilinear sampling, the mip chain and the span sampler.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/record/image.h"
#include "image/syscodec/syscodec.h"
#include "materialx/bake/bake_sampling.h"
#include "materialx/udim/udim.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim_mtlx {

namespace {

constexpr int32_t kModeClamp = 0;
constexpr int32_t kModePeriodic = 1;
constexpr int32_t kModeMirror = 2;
constexpr int32_t kModeConstant = 3;
constexpr float kMipThreshold = 1.5f;
constexpr float kMaxMipLevel = 64.0f;
constexpr uint64_t kMipRowGrain = 16;
constexpr int32_t kEncodeSteps = 16384;

double Now_ms() {
  return static_cast<double>(brim::Os_perf_counter()) * 1e3 / static_cast<double>(brim::Os_perf_frequency());
}

double Srgb_decode(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

ColorLuts* ColorLuts_build() {
  auto* l = new ColorLuts();
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    l->u8[0][i] = static_cast<float>(Srgb_decode(x));
    l->u8[1][i] = static_cast<float>(x);
    l->u8[2][i] = static_cast<float>(std::pow(x, 2.2));
    l->u8[3][i] = static_cast<float>(std::pow(x, 1.8));
  }
  for (auto& t : l->u16) t.resize(65536);
  for (int i = 0; i < 65536; ++i) {
    const double x = i / 65535.0;
    l->u16[0][i] = static_cast<float>(Srgb_decode(x));
    l->u16[1][i] = static_cast<float>(std::pow(x, 2.2));
    l->u16[2][i] = static_cast<float>(std::pow(x, 1.8));
  }
  for (int i = 0; i <= kEncodeSteps; ++i) {
    const double x = static_cast<double>(i) / kEncodeSteps;
    const double y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
    l->encode_srgb[i] = static_cast<uint8_t>(std::lround(std::min(std::max(y, 0.0), 1.0) * 255.0));
  }
  return l;
}

// Wraps index i into [0, size) by the mode; *outside is set for the
// constant mode when i lies outside.
int64_t Wrap(int64_t i, int64_t size, int32_t mode, bool* outside) {
  switch (mode) {
    case kModePeriodic:
      return ((i % size) + size) % size;
    case kModeMirror: {
      const int64_t p = 2 * size;
      int64_t m = ((i % p) + p) % p;
      return m >= size ? p - 1 - m : m;
    }
    case kModeConstant:
      if (i < 0 || i >= size) *outside = true;
      [[fallthrough]];
    default:
      return i < 0 ? 0 : i >= size ? size - 1 : i;
  }
}

// floor of a float coordinate as int64, saturated so that wrapping stays
// defined for any finite value.
int64_t Floor_i64(float x) {
  const double f = std::floor(static_cast<double>(x));
  constexpr double kLimit = 4.0e18;
  return f <= -kLimit ? static_cast<int64_t>(-kLimit) : f >= kLimit ? static_cast<int64_t>(kLimit) : static_cast<int64_t>(f);
}

uint32_t Texel_bytes(int32_t type) { return type == kImgPixelU8 ? 4u : type == kImgPixelU16 ? 8u : 16u; }

template <class T>
void Downsample_rows(const T* src, uint32_t sw, uint32_t sh, T* dst, uint32_t dw, uint64_t lo, uint64_t hi) {
  for (uint64_t y = lo; y < hi; ++y) {
    const uint32_t y0 = std::min<uint32_t>(static_cast<uint32_t>(2 * y), sh - 1);
    const uint32_t y1 = std::min<uint32_t>(static_cast<uint32_t>(2 * y + 1), sh - 1);
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
      const T* a = src + (uint64_t{y0} * sw + x0) * 4;
      const T* b = src + (uint64_t{y0} * sw + x1) * 4;
      const T* c = src + (uint64_t{y1} * sw + x0) * 4;
      const T* d = src + (uint64_t{y1} * sw + x1) * 4;
      T* o = dst + (y * dw + x) * 4;
      for (int k = 0; k < 4; ++k) {
        if constexpr (std::is_same_v<T, float>) {
          o[k] = (a[k] + b[k] + c[k] + d[k]) * 0.25f;
        } else {
          o[k] = static_cast<T>((uint32_t{a[k]} + b[k] + c[k] + d[k] + 2) >> 2);
        }
      }
    }
  }
}

}  // namespace

ImgData::~ImgData() {
  if (pixels) brim::Image_free_pixels(pixels);
}

const ColorLuts& ColorLuts_get() {
  static const ColorLuts* luts = ColorLuts_build();
  return *luts;
}

int32_t ColorLuts_encode_index(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return kEncodeSteps;
  return static_cast<int32_t>(v * kEncodeSteps + 0.5f);
}

std::shared_ptr<ImgData> ImgData_create(const MtlxImageInput& input, int32_t tile) {
  auto d = std::make_shared<ImgData>();
  d->path = MtlxBake_input_path(input, input.tiled ? tile : 0);
  d->transfer = input.transfer;
  return d;
}

int32_t Png_probe_bit_depth(const char* path, int32_t* color_type) {
  if (color_type) *color_type = -1;
  FILE* f = path ? brim::Os_stdio_open(path, "rb") : nullptr;
  if (!f) return 0;
  uint8_t head[26];
  const size_t n = brim::Os_stdio_read(f, head, sizeof(head));
  brim::Os_stdio_close(f);
  if (n < sizeof(head) || head[0] != 0x89 || head[1] != 'P') return 8;
  if (color_type) *color_type = head[25];
  return head[24];
}

bool ImgData_load(ImgData* data, std::atomic<double>* elapsed_ms) {
  if (!data) return false;
  const double start = Now_ms();
  const std::string& path = data->path;
  std::string ext;
  const size_t dot = path.find_last_of('.');
  if (dot != std::string::npos) ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  void* pixels = nullptr;
  uint32_t w = 0, h = 0;
  int32_t type = kImgPixelU8;
  if (ext == "png" && Png_probe_bit_depth(path.c_str(), nullptr) == 16) {
    uint16_t* p = nullptr;
    if (brim::Image_decode_file_rgba16(path.c_str(), &p, &w, &h)) {
      pixels = p;
      type = kImgPixelU16;
    }
  }
  if (!pixels && (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "bmp" || ext == "tga" || ext == "webp")) {
    uint8_t* p = nullptr;
    if (brim::Image_decode_file_rgba8(path.c_str(), 0, &p, &w, &h)) {
      pixels = p;
      type = kImgPixelU8;
    }
  }
  if (!pixels) {
    int32_t iw = 0, ih = 0, ch = 0;
    float* f = nullptr;
    uint8_t* b = nullptr;
    if (brim::Image_load_f32(path.c_str(), 4, 0, &f, &iw, &ih, &ch)) {
      pixels = f;
      type = kImgPixelF32;
    } else if (brim::Image_load_u8(path.c_str(), 4, 0, &b, &iw, &ih, &ch)) {
      pixels = b;
      type = kImgPixelU8;
    }
    w = static_cast<uint32_t>(std::max(iw, 0));
    h = static_cast<uint32_t>(std::max(ih, 0));
  }
  if (data->pixels) brim::Image_free_pixels(data->pixels);
  data->pixels = pixels;
  data->width = w;
  data->height = h;
  data->pixel_type = type;
  data->ok = pixels && w && h ? 1 : 0;
  const ColorLuts& luts = ColorLuts_get();
  data->lut = nullptr;
  if (type == kImgPixelU8) {
    const int32_t t = data->transfer;
    data->lut = t == 1 ? luts.u8[0] : t == 2 ? luts.u8[2] : t == 3 ? luts.u8[3] : luts.u8[1];
  } else if (type == kImgPixelU16 && data->transfer >= 1 && data->transfer <= 3) {
    data->lut = luts.u16[data->transfer - 1].data();
  }
  if (elapsed_ms) elapsed_ms->fetch_add(Now_ms() - start);
  return data->ok != 0;
}

void ImgData_fetch(const ImgData& data, const void* level_pixels, uint32_t level_width, uint32_t x, uint32_t y,
                   float out[4]) {
  const uint64_t i = (uint64_t{y} * level_width + x) * 4;
  if (data.pixel_type == kImgPixelU8) {
    const uint8_t* p = static_cast<const uint8_t*>(level_pixels) + i;
    for (int k = 0; k < 3; ++k) out[k] = data.lut ? data.lut[p[k]] : p[k] / 255.0f;
    out[3] = p[3] / 255.0f;
  } else if (data.pixel_type == kImgPixelU16) {
    const uint16_t* p = static_cast<const uint16_t*>(level_pixels) + i;
    for (int k = 0; k < 3; ++k) out[k] = data.lut ? data.lut[p[k]] : p[k] / 65535.0f;
    out[3] = p[3] / 65535.0f;
  } else {
    const float* p = static_cast<const float*>(level_pixels) + i;
    for (int k = 0; k < 4; ++k) out[k] = p[k];
    if (data.transfer == 1)
      for (int k = 0; k < 3; ++k) out[k] = static_cast<float>(Srgb_decode(static_cast<double>(p[k])));
  }
}

void ImgData_sample_level(const ImgData& data, int32_t level, float u, float v, const MtlxImageInput& input,
                          float out[4]) {
  const void* pixels = data.pixels;
  uint32_t w = data.width, h = data.height;
  if (level > 0 && data.mips.size() > 1) {
    const ImgMipLevel& m = data.mips[std::min<size_t>(static_cast<size_t>(level), data.mips.size() - 1)];
    if (!m.pixels.empty()) {
      pixels = m.pixels.data();
      w = m.width;
      h = m.height;
    }
  }
  const float x = u * static_cast<float>(w) - 0.5f;
  const float y = (1.0f - v) * static_cast<float>(h) - 0.5f;
  const int64_t W = w, H = h;
  // Coordinates too large for a float texel position have no texel.
  if (!std::isfinite(x) || !std::isfinite(y)) {
    std::memcpy(out, input.fallback, 4 * sizeof(float));
    return;
  }
  if (input.closest) {
    bool out_u = false, out_v = false;
    const int64_t cx = Wrap(Floor_i64(x + 0.5f), W, input.u_mode, &out_u);
    const int64_t cy = Wrap(Floor_i64(y + 0.5f), H, input.v_mode, &out_v);
    if (out_u || out_v) {
      std::memcpy(out, input.fallback, 4 * sizeof(float));
      return;
    }
    ImgData_fetch(data, pixels, w, static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), out);
    return;
  }
  const int64_t fx0 = Floor_i64(x), fy0 = Floor_i64(y);
  bool outside = false;
  const int64_t x0 = Wrap(fx0, W, input.u_mode, &outside), x1 = Wrap(fx0 + 1, W, input.u_mode, &outside);
  const int64_t y0 = Wrap(fy0, H, input.v_mode, &outside), y1 = Wrap(fy0 + 1, H, input.v_mode, &outside);
  if (outside && (u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f)) {
    std::memcpy(out, input.fallback, 4 * sizeof(float));
    return;
  }
  const float fx = x - std::floor(x), fy = y - std::floor(y);
  float t00[4], t10[4], t01[4], t11[4];
  ImgData_fetch(data, pixels, w, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0), t00);
  if (fx == 0.0f && fy == 0.0f) {
    std::memcpy(out, t00, sizeof(t00));
    return;
  }
  ImgData_fetch(data, pixels, w, static_cast<uint32_t>(x1), static_cast<uint32_t>(y0), t10);
  ImgData_fetch(data, pixels, w, static_cast<uint32_t>(x0), static_cast<uint32_t>(y1), t01);
  ImgData_fetch(data, pixels, w, static_cast<uint32_t>(x1), static_cast<uint32_t>(y1), t11);
  for (int k = 0; k < 4; ++k) {
    const float top = t00[k] + (t10[k] - t00[k]) * fx;
    const float bottom = t01[k] + (t11[k] - t01[k]) * fx;
    out[k] = top + (bottom - top) * fy;
  }
}

void ImgData_build_mips(ImgData* data) {
  if (!data || !data->ok) return;
  const uint32_t tb = Texel_bytes(data->pixel_type);
  std::vector<ImgMipLevel> levels(1);
  levels[0].width = data->width;
  levels[0].height = data->height;
  while (levels.back().width >= 2 || levels.back().height >= 2) {
    const ImgMipLevel& prev = levels.back();
    ImgMipLevel next;
    next.width = std::max(1u, prev.width / 2);
    next.height = std::max(1u, prev.height / 2);
    next.pixels.resize(uint64_t{next.width} * next.height * tb);
    const void* src = levels.size() == 1 ? data->pixels : static_cast<const void*>(prev.pixels.data());
    const uint32_t sw = prev.width, sh = prev.height, dw = next.width;
    void* dst = next.pixels.data();
    const int32_t type = data->pixel_type;
    brim::Parallel_for(0, next.height, kMipRowGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      if (type == kImgPixelU8)
        Downsample_rows(static_cast<const uint8_t*>(src), sw, sh, static_cast<uint8_t*>(dst), dw, lo, hi);
      else if (type == kImgPixelU16)
        Downsample_rows(static_cast<const uint16_t*>(src), sw, sh, static_cast<uint16_t*>(dst), dw, lo, hi);
      else
        Downsample_rows(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, lo, hi);
    });
    levels.push_back(std::move(next));
  }
  data->mips = std::move(levels);
}

void ImgData_sample_span(const std::vector<ImgTableEntry>& table, const ProgramInstr& instr, float* out,
                         const float* uv, int32_t uv_channels, int32_t count, float footprint) {
  static const MtlxImageInput kNoInput{};
  const bool known = instr.image >= 0 && static_cast<size_t>(instr.image) < table.size() && table[instr.image].input;
  const ImgTableEntry* entry = known ? &table[instr.image] : nullptr;
  const MtlxImageInput& input = entry ? *entry->input : kNoInput;
  const float* us = uv;
  const float* vs = uv_channels >= 2 ? uv + kGridSpanStride : uv;
  int32_t cached_tile = 0;
  bool have_cached = false;
  ImgData* cached = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    float u = us[i], v = vs[i];
    float texel[4];
    ImgData* img = nullptr;
    if (std::isfinite(u) && std::isfinite(v) && entry) {
      if (input.tiled) {
        int64_t cu = 0, cv = 0;
        brim::Mtlx_udim_cell(u, &cu);
        brim::Mtlx_udim_cell(v, &cv);
        const int32_t tile = brim::Mtlx_udim_tile_id(cu, cv);
        if (!have_cached || tile != cached_tile) {
          const auto it = entry->tiles.find(tile);
          cached = it != entry->tiles.end() ? it->second.get() : nullptr;
          cached_tile = tile;
          have_cached = true;
        }
        img = cached;
        u -= static_cast<float>(cu);
        v -= static_cast<float>(cv);
      } else {
        img = entry->shared.get();
      }
    }
    if (!img || !img->ok) {
      std::memcpy(texel, input.fallback, sizeof(texel));
    } else {
      int32_t level = 0;
      float blend = 0.0f;
      if (footprint >= 0.0f && !input.closest) {
        float t = footprint;
        if (count > 1) {
          const int32_t j = i + 1 < count ? i + 1 : i - 1;
          const float du = std::fabs(us[j] - us[i]), dv = std::fabs(vs[j] - vs[i]);
          t = std::max(static_cast<float>(img->height) * dv, static_cast<float>(img->width) * du);
        } else {
          t = static_cast<float>(img->width) * footprint;
        }
        if (t > kMipThreshold) {
          std::call_once(img->mip_once, [img] { ImgData_build_mips(img); });
          const float l = std::min(std::log2(t), kMaxMipLevel);  // t may be infinite
          level = static_cast<int32_t>(l);
          blend = l - static_cast<float>(level);
        }
      }
      ImgData_sample_level(*img, level, u, v, input, texel);
      if (blend > 0.0f) {
        float next[4];
        ImgData_sample_level(*img, level + 1, u, v, input, next);
        for (int k = 0; k < 4; ++k) texel[k] += (next[k] - texel[k]) * blend;
      }
    }
    for (int k = 0; k < 4; ++k) out[k * kGridSpanStride + i] = texel[k];
  }
}

}  // namespace brim_mtlx
