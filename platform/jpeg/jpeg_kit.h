// Stand-in for the baseline JPEG kits the image library is built against:
// an encoder that emits a whole baseline JFIF file through a write callback
// at three quality levels, and a decoder with one process-wide state.
//
// The decoder's state is shared by the whole process: callers serialise
// every call from JpegKit_decoder_init to JpegKit_decoder_release.
#pragma once

#include <cstdint>

namespace brim {

// Receives the file in pieces, in order.
using JpegKitWrite = void (*)(void* context, void* data, int size);

// Encodes width x height pixels of 3 (R, G, B) or 4 (R, G, B, ignored)
// 8-bit components, rows from the top. Level 1 is the coarsest, 3 the
// finest; chroma is kept at full resolution. 0 for a level outside 1..3,
// another component count, a side of 0 or above 65535, or a failed encode.
int JpegKit_encode(JpegKitWrite write, void* context, int level, int width, int height, int components,
                   const unsigned char* pixels);

// Clears the decoder's state (frees nothing: call release first); later
// decodes refuse pictures of more than max_pixels pixels before allocating.
void JpegKit_decoder_init(uint64_t max_pixels);
// Decodes a whole baseline or progressive file: 0 on success, any other
// value a failure. Grey files stay one component, all others become R, G, B.
int JpegKit_decode(const void* data, int size);
int JpegKit_width();
int JpegKit_height();
// 1 for greyscale, 3 for colour; 0 before a successful decode.
int JpegKit_components();
// Rows packed at the width, JpegKit_components() samples per pixel.
unsigned char* JpegKit_image();
// Frees the decoded image and clears the state.
void JpegKit_decoder_release();
// 0 when this build has no JPEG library behind the kit (every call fails).
int JpegKit_available();

}  // namespace brim
