// Image files by extension, and plain pixel buffers to and from files.
//
// Image_read and Image_write pick the codec by the path's extension (ASCII
// case ignored); a listed extension never falls back to another codec. A
// path without a listed extension is tried as PNG, JPEG, Radiance HDR and
// ICO in that order. Pixel buffers handed out come from Image_malloc and go
// back through Image_free_pixels.
#pragma once

#include <cstdint>

#include "image/pixel_source/pixel_source.h"
#include "image/record/image.h"

namespace brim {

// Channel count of a layout; 0 outside 1..10.
uint32_t PixelLayout_channels(uint32_t layout);

// True when text equals the lower-case name ignoring ASCII case; false when
// either is null.
bool Image_ext_equals(const char* text, const char* lower_name);

// out is made empty first and holds the picture on success.
[[nodiscard]] int Image_read(const char* path, Image* out);
// Only the opacity of a file: RGBA PNGs are read for their alpha alone,
// anything else through Image_read. Outputs zeroed first.
[[nodiscard]] int Image_read_alpha_plane(const char* path, FloatArray* plane, uint32_t* width, uint32_t* height,
                                         uint32_t* channels, uint32_t* bits);
// The file as a buffer of the layout and type; a non-zero flip puts the
// bottom row first.
[[nodiscard]] int Image_read_pixels(const char* path, uint32_t layout, uint32_t type, int32_t flip, void** pixels,
                                    int32_t* width, int32_t* height, int32_t* channels);
// Desired channels 1, 2, 3 give grey, grey+alpha, RGB; 0 and 4 give RGBA.
[[nodiscard]] int Image_load_f32(const char* path, uint32_t desired_channels, int32_t flip, float** pixels,
                                 int32_t* width, int32_t* height, int32_t* channels);
[[nodiscard]] int Image_load_u8(const char* path, uint32_t desired_channels, int32_t flip, uint8_t** pixels,
                                int32_t* width, int32_t* height, int32_t* channels);
// bits selects 8 or 16 where the codec offers both; quality is JPEG's.
[[nodiscard]] int Image_write(const Image* image, const char* path, uint32_t bits, int32_t quality);
[[nodiscard]] int Image_write_pixels(const char* path, const void* pixels, uint32_t width, uint32_t height,
                                     uint32_t layout, uint32_t type, int32_t flip, uint32_t bits, int32_t quality);

// Pixels [lo, hi) of the image into / out of a buffer of the layout and
// type (buffers of width*height pixels; planar layouts hold whole planes).
// From pixels, a non-zero flip reads destination row y from source row
// height - 1 - y.
void Image_to_pixels_range(const Image* image, uint32_t layout, uint32_t type, void* pixels, uint64_t lo,
                           uint64_t hi);
void Image_from_pixels_range(Image* image, const void* pixels, uint32_t layout, uint32_t type, int32_t flip,
                             uint64_t lo, uint64_t hi);
// Reverses the row order in place: rows of width*channels elements for
// interleaved layouts, each plane on its own for planar ones.
void Pixels_flip_rows_u8(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels, bool planar);
void Pixels_flip_rows_f32(float* pixels, uint32_t width, uint32_t height, uint32_t channels, bool planar);

// A decoder of whole files in memory: fills the image or leaves it empty
// with its message set.
using ImageMemoryReader = int (*)(const uint8_t* bytes, uint64_t size, Image* image);
// Reads the whole file and decodes its bytes; a file that cannot be read
// leaves the image empty with open_message as the error text.
[[nodiscard]] int Image_read_file_with(const char* path, Image* image, ImageMemoryReader decode,
                                       const char* open_message);

// The codecs each format's module defines.
[[nodiscard]] int Image_read_jpg(const char* path, Image* image);
[[nodiscard]] int Image_read_hdr(const char* path, Image* image);
[[nodiscard]] int Image_read_ico(const char* path, Image* image);
[[nodiscard]] int Image_read_tga(const char* path, Image* image);
[[nodiscard]] int Image_write_jpg(const Image* image, const char* path, int32_t quality);
[[nodiscard]] int Image_write_hdr(const Image* image, const char* path);
[[nodiscard]] int Image_write_ico(const Image* image, const char* path);
[[nodiscard]] int Image_write_tga(const Image* image, const char* path);

}  // namespace brim
