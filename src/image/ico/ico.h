// Windows icon files: Image_read_ico (the best entry: 32-bit ones first, then
// the largest; PNG or uncompressed 24/32-bit DIB data, the AND mask unread)
// and Image_write_ico (one 32-bit DIB entry of at most 256 x 256), both
// declared with the dispatch.
#pragma once

#include <cstdint>

#include "image/dispatch/dispatch.h"

namespace brim {

// Decodes icon file bytes into image (made empty first); 1, or 0 with the
// message set and the image empty. Image_read_ico reads the file and calls it.
[[nodiscard]] int Image_read_ico_memory(const uint8_t* bytes, uint64_t size, Image* image);

}  // namespace brim
