// DDS textures to an Image: the top mipmap level of the first surface in
// one of three block compressions (DXT1 = BC1, DXT5 = BC3, ATI2 = BC5 with
// its blue rebuilt from red and green). There is no DDS writer. Calls share
// nothing, so any number of threads may read at once.
#pragma once

#include <cstdint>

#include "image/record/image.h"

namespace brim {

// Reads the whole file and decodes it with Image_read_dds_memory.
[[nodiscard]] int Image_read_dds(const char* path, Image* image);
// Decodes DDS bytes: 4 channels of 8 bits. The size is checked against the
// decode budget, and the block data against the file length in 64 bits,
// before anything is allocated. On failure the image is released.
[[nodiscard]] int Image_read_dds_memory(const uint8_t* bytes, uint64_t size, Image* image);

// One 8-byte colour block: 16 RGB triples (row-major) and 16 alphas, alpha 0
// only for index 3 when c0 <= c1.
void Dds_decode_bc1_block(const uint8_t* block, uint8_t rgb[16][3], uint8_t alpha[16]);
// One 8-byte single-channel block: 16 values, row-major.
void Dds_decode_bc4_block(const uint8_t* block, uint8_t out[16]);

}  // namespace brim
