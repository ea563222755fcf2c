// JPEG files through the platform's JPEG kit: Image_write_jpg (quality to the
// kit's three levels, RGB from the colour planes, alpha dropped) and
// Image_read_jpg (declared with the dispatch). Decodes are serialised by one
// process-wide lock, since the kit's decoder has one state; writes run
// concurrently.
#pragma once

#include <cstdint>

#include "image/dispatch/dispatch.h"

namespace brim {

// The encoder's output: data from the engine heap, ok cleared once growing failed.
struct JpegBuffer {
  uint8_t* data;
  uint64_t length;
  uint64_t capacity;
  int32_t ok;
};

// The kit level of a quality: up to 44 level 1 (0 and below too), 45 to 84
// level 2, 85 and above level 3.
int Jpeg_quality_level(int32_t quality);
// The kit's write callback over a JpegBuffer: ignored for a null buffer, a
// cleared flag or a count of 0 or less; capacity 4096 at first, then doubled
// (the exact size where doubling would overflow); a failed growth clears ok
// and drops the bytes.
void Jpeg_buffer_write(void* buffer, void* bytes, int count);
// Encodes and writes the file; 1 only when the encoder, the buffer and the
// write all succeeded.
[[nodiscard]] int Jpeg_encode_to_file(const char* path, int level, uint32_t width, uint32_t height,
                                      uint32_t components, const uint8_t* pixels);

}  // namespace brim
