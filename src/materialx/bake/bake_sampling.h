// Texture inputs of a bake: the decoded image of one input (or of one UDIM
// tile of a tiled input), the process-wide decode and encode tables, texel
// fetch, sampling with address modes, bilinear filtering and a mip chain
// built on first need, and the span sampler behind OP_IMAGE. Also the
// bake's side of UDIM tiles: the file of a tile and the tile list.
// Sampling only reads; many workers may sample one image at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "materialx/program/program.h"

namespace brim_mtlx {

// Planes of a span register are this many floats apart.
inline constexpr int32_t kGridSpanStride = 256;

inline constexpr int32_t kImgPixelU8 = 0;
inline constexpr int32_t kImgPixelU16 = 1;
inline constexpr int32_t kImgPixelF32 = 2;

struct ImgMipLevel {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // 4 channels of the image's pixel type; empty for entry 0
};

// One decoded image, held by shared pointer by the image table of a bake
// or of a tile. Pixels are RGBA, rows top to bottom; freed with the record.
struct ImgData {
  std::string path;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pixel_type = kImgPixelU8;
  void* pixels = nullptr;
  uint8_t ok = 0;
  const float* lut = nullptr;  // decode table of the 8- and 16-bit types, or null
  int32_t transfer = 0;        // 0 linear, 1 sRGB, 2 gamma 2.2, 3 gamma 1.8
  std::vector<ImgMipLevel> mips;  // entry 0 stands for the base image
  std::once_flag mip_once;
  ImgData() = default;
  ImgData(const ImgData&) = delete;
  ImgData& operator=(const ImgData&) = delete;
  ~ImgData();
};

// Built once per process on first use.
struct ColorLuts {
  float u8[4][256];              // sRGB decode, identity, x^2.2, x^1.8
  std::vector<float> u16[3];     // 65536 entries each: sRGB decode, x^2.2, x^1.8
  uint8_t encode_srgb[16385];    // linear [0, 1] in 1/16384 steps to sRGB bytes
};
const ColorLuts& ColorLuts_get();
// Index into encode_srgb for a linear value (clamped to [0, 1]; NaN reads 0).
int32_t ColorLuts_encode_index(float v);

// One entry of a grid run's image table per image input record of the
// builder: the record, the decoded image of an untiled input, and the
// decoded image per tile id of a tiled one.
struct ImgTableEntry {
  const MtlxImageInput* input = nullptr;
  std::shared_ptr<ImgData> shared;
  std::map<int32_t, std::shared_ptr<ImgData>> tiles;
};

// A record for the input's file at the tile (0 for an untiled input); not
// decoded yet.
std::shared_ptr<ImgData> ImgData_create(const MtlxImageInput& input, int32_t tile);
// Decodes the file (16-bit PNGs as RGBA16, the usual 8-bit formats as
// RGBA8, else floats, else bytes through the general reader) and returns
// the ok flag. Adds the milliseconds spent to *elapsed_ms when given.
bool ImgData_load(ImgData* data, std::atomic<double>* elapsed_ms);
// Bit depth from a PNG header (byte 24; colour type from byte 25 into
// *color_type, -1 for a file that is no PNG, which reads as depth 8); 0 when
// the file cannot be opened.
int32_t Png_probe_bit_depth(const char* path, int32_t* color_type);
// Texel (x, y) of a level's pixels (level_width texels a row) as linear
// RGBA floats through the image's decode curve.
void ImgData_fetch(const ImgData& data, const void* level_pixels, uint32_t level_width, uint32_t x, uint32_t y,
                   float out[4]);
// One sample of mip level `level` at (u, v) (v grows upwards) with the
// input's address modes, filter and fallback.
void ImgData_sample_level(const ImgData& data, int32_t level, float u, float v, const MtlxImageInput& input,
                          float out[4]);
// The OP_IMAGE step of a grid run over `count` texels: the UV value of
// uv_channels planes (stride 256) to four output planes (stride 256).
// footprint < 0: no level selection; otherwise the span's texel spacing
// in u for a one-texel span. A non-finite UV samples the fallback.
void ImgData_sample_span(const std::vector<ImgTableEntry>& table, const ProgramInstr& instr, float* out,
                         const float* uv, int32_t uv_channels, int32_t count, float footprint);
// The mip chain down to a level with no side of 2 or more; once per image.
void ImgData_build_mips(ImgData* data);

// The file of an image input at a tile: its path with the tile substituted
// when the tile is positive and the result fits 4096 bytes, else the path.
std::string MtlxBake_input_path(const MtlxImageInput& input, int32_t tile);
// The tiles of a bake from the values of its slots (-1 for none; constants
// read nothing): the tiles on disk of every tiled image input read, at most
// 128 per input, ascending. Returns true (UDIM) when there are any; else
// the list is the single tile 0.
bool MtlxBake_plan_tile_list(const ProgramBuilder* b, const int32_t* slot_values, int32_t slot_count,
                             std::vector<int32_t>* tiles);

inline constexpr int32_t kMtlxBakePathCapacity = 4096;
inline constexpr int32_t kMtlxBakeTilesPerInput = 128;

}  // namespace brim_mtlx
