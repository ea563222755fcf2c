// Texture files straight to packed RGBA buffers, and their sizes from their
// first bytes, without building a planar Image.
//
// PNG files try the fast PNG path first; TGA files go through the TGA
// codec; JPEG, PNG and WebP files otherwise go to the system's imaging
// component. Every entry reports only its result: 1, or 0 with every output
// zero, nothing allocated and the thread's image error text untouched.
// Buffers come from Image_malloc / the engine heap; the caller frees them
// with Image_free_pixels. RGBA16 samples are little-endian, 8-bit sources
// widened by 257.
#pragma once

#include <cstdint>

namespace brim {

// Whether the path's extension (after the last dot of the last component,
// ASCII case ignored) is "tga"; whether it is "jpg", "jpeg", "png" or "webp".
bool Image_path_is_tga(const char* path);
bool Wic_path_supported(const char* path);

// The size a decode limited to `largest` pixels a side aims for: the first
// of 1/2, 1/4, 1/8 that fits, else proportional with the longer side at
// `largest` (rounded to nearest when `round`, else truncated; at least 1).
// False, with the size unchanged, when the image fits already or largest is 0.
bool Image_reduction_target(uint32_t width, uint32_t height, uint32_t largest, bool round, uint32_t* target_width,
                            uint32_t* target_height);

// Width and height from at most 64 KiB of the file's start: PSD, OpenEXR by
// content, then PNG, JPEG (start-of-frame markers 0xC0 to 0xC3), DDS and TGA
// by extension, then PNG and JPEG by content. Never decodes pixels. BMP has
// no entry.
[[nodiscard]] int Image_probe_size(const char* path, uint32_t* width, uint32_t* height);

// Full-size RGBA16, top row first.
[[nodiscard]] int Image_decode_file_rgba16(const char* path, uint16_t** pixels, uint32_t* width, uint32_t* height);
// Full-size RGBA8; flip puts the bottom row first.
[[nodiscard]] int Image_decode_file_rgba8(const char* path, int32_t flip, uint8_t** pixels, uint32_t* width,
                                          uint32_t* height);
// RGBA8 reduced to at most `largest` pixels a side (0: full size). The sizes
// returned are those produced, which may differ from the aimed-for target
// where a codec scales natively.
[[nodiscard]] int Image_decode_file_rgba8_ex(const char* path, int32_t flip, uint32_t largest, uint8_t** pixels,
                                             uint32_t* width, uint32_t* height);

// The imaging component's decode of a JPEG, PNG or WebP file: the codec's
// own closest size first when reducing, then its planar Y/Cb/Cr transform,
// then a Fant scaler; RGBA16 when sixteen_bit. Sizes past the decode budget
// are refused before the pixels are allocated.
[[nodiscard]] int Wic_decode_file(const char* path, int32_t flip, uint32_t largest, void** pixels, uint32_t* width,
                                  uint32_t* height, int32_t sixteen_bit);
// A TGA file as RGBA8, box-filtered on the pool to the reduction target
// (rounded) when `largest` is below a side.
[[nodiscard]] int Tga_decode_file_scaled(const char* path, int32_t flip, uint32_t largest, uint8_t** pixels,
                                         uint32_t* width, uint32_t* height);
// Averages of the source rectangles each target pixel covers (integer
// bounds), rounded; the pool runs rows in blocks of 8.
void Image_box_filter_rgba8(const uint8_t* source, uint32_t width, uint32_t height, uint8_t* target,
                            uint32_t target_width, uint32_t target_height);

}  // namespace brim
