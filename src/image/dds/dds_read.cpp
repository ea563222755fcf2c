// The DDS reader: header checks, then the block rows decoded in parallel.
#include <cmath>
#include <cstring>

#include "image/dds/dds.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Turns DDS bytes into float planes. Image_read_dds loads a file and passes it to
// Image_read_dds_memory, which checks signature, size, FourCC, decode budget and data length in
// that order before it resizes the image. Block rows are then decoded in parallel through
// Decode_block. Once the image pointer is known to be non-null, each failure releases the image.
constexpr uint64_t kDdsHeaderBytes = 128;
constexpr uint64_t kDdsFourccOffset = 84;
// Block rows per chunk, and the row count below which one thread decodes.
constexpr uint64_t kDdsRowGrain = 16;
constexpr uint64_t kDdsParallelFrom = 64;

enum class DdsKind { kBc1, kBc3, kBc5 };

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter.
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Returns 0 so that callers can return its result directly; both readers rule out a null image
// first.
int Fail(Image* image, const char* message) {
  Image_set_error(message);
  Image_free(image);
  return 0;
}

// Blue of a BC5 normal from its two stored components.
inline uint8_t Bc5_blue(uint8_t red, uint8_t green) {
  const float x = static_cast<float>(red) / 255.0f * 2.0f - 1.0f;
  const float y = static_cast<float>(green) / 255.0f * 2.0f - 1.0f;
  const float zz = 1.0f - x * x - y * y;
  // Red and green of 255 give zz = -1, which has no real root; z becomes 0 and blue 128.
  const float z = zz > 0.0f ? std::sqrt(zz) : 0.0f;
  return static_cast<uint8_t>((z * 0.5f + 0.5f) * 255.0f + 0.5f);
}

// The 16 RGBA pixels of one block.
void Decode_block(DdsKind kind, const uint8_t* block, uint8_t rgba[16][4]) {
  uint8_t rgb[16][3], alpha[16];
  switch (kind) {
    case DdsKind::kBc1:
      Dds_decode_bc1_block(block, rgb, alpha);
      break;
    case DdsKind::kBc3: {
      // Receives the colour block's own alpha, which is dropped: in BC3 the first 8 bytes supply
      // alpha.
      uint8_t colour_alpha[16];
      Dds_decode_bc4_block(block, alpha);
      Dds_decode_bc1_block(block + 8, rgb, colour_alpha);
      break;
    }
    case DdsKind::kBc5: {
      uint8_t red[16], green[16];
      Dds_decode_bc4_block(block, red);
      Dds_decode_bc4_block(block + 8, green);
      for (int i = 0; i < 16; ++i) {
        rgb[i][0] = red[i];
        rgb[i][1] = green[i];
        rgb[i][2] = Bc5_blue(red[i], green[i]);
        alpha[i] = 255;
      }
      break;
    }
  }
  for (int i = 0; i < 16; ++i) {
    rgba[i][0] = rgb[i][0];
    rgba[i][1] = rgb[i][1];
    rgba[i][2] = rgb[i][2];
    rgba[i][3] = alpha[i];
  }
}
}  // namespace

int Image_read_dds_memory(const uint8_t* bytes, uint64_t size, Image* image) {
  if (!image) {
    Image_set_error("Image_read_dds: null image");
    return 0;
  }
  // The size test comes before memcmp, and it also covers the later header reads, which end at
  // byte 88.
  if (!bytes || size < kDdsHeaderBytes || std::memcmp(bytes, "DDS ", 4) != 0)
    return Fail(image, "Image_read_dds: not a DDS file");
  const uint32_t height = Le32(bytes + 12), width = Le32(bytes + 16);
  if (width == 0 || height == 0) return Fail(image, "Image_read_dds: invalid size");
  const uint8_t* fourcc = bytes + kDdsFourccOffset;
  DdsKind kind;
  uint64_t block_bytes;
  if (std::memcmp(fourcc, "DX10", 4) == 0) return Fail(image, "Image_read_dds: DX10 DDS not supported");
  if (std::memcmp(fourcc, "DXT1", 4) == 0) {
    kind = DdsKind::kBc1;
    block_bytes = 8;
  } else if (std::memcmp(fourcc, "DXT5", 4) == 0) {
    kind = DdsKind::kBc3;
    block_bytes = 16;
  } else if (std::memcmp(fourcc, "ATI2", 4) == 0) {
    kind = DdsKind::kBc5;
    block_bytes = 16;
  } else {
    return Fail(image, "Image_read_dds: unsupported FourCC");
  }
  // The budget bounds the block count, so the byte count below cannot wrap
  // and a header of huge sides never reaches an allocation.
  if (!Image_check_decode_budget(width, height, "Image_read_dds")) {
    // Fail is not used here because it would set another error message after the check.
    Image_free(image);
    return 0;
  }
  // Partial blocks count as whole ones: a 5x5 DXT1 image has 2 x 2 blocks, or 32 bytes.
  const uint64_t blocks_x = (uint64_t{width} + 3) / 4, blocks_y = (uint64_t{height} + 3) / 4;
  const uint64_t data_bytes = blocks_x * blocks_y * block_bytes;
  // The subtraction cannot wrap, as size is at least the header length by now. Extra bytes after
  // the top level are accepted and ignored.
  if (size - kDdsHeaderBytes < data_bytes) return Fail(image, "Image_read_dds: truncated pixel data");
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(image, width, height, black, 0.0f)) {
    Image_free(image);
    return 0;
  }
  float* r = image->rgb.x.data;
  float* g = image->rgb.y.data;
  float* b = image->rgb.z.data;
  float* a = image->alpha.data;
  const uint8_t* blocks = bytes + kDdsHeaderBytes;
  // Each block row writes its own four pixel rows, and rgba is local to the call, so chunks share
  // no output.
  Parallel_for_from(kDdsParallelFrom, 0, blocks_y, kDdsRowGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint8_t rgba[16][4];
    for (uint64_t by = lo; by < hi; ++by) {
      for (uint64_t bx = 0; bx < blocks_x; ++bx) {
        Decode_block(kind, blocks + (by * blocks_x + bx) * block_bytes, rgba);
        for (uint32_t py = 0; py < 4; ++py) {
          const uint64_t y = by * 4 + py;
          // Drops the part of an edge block that lies outside the image: at height 5, the second
          // block row keeps only y = 4.
          if (y >= height) break;
          for (uint32_t px = 0; px < 4; ++px) {
            const uint64_t x = bx * 4 + px;
            if (x >= width) break;
            const uint64_t at = y * width + x;
            const uint8_t* p = rgba[py * 4 + px];
            r[at] = static_cast<float>(p[0]) * kImageU8Scale;
            g[at] = static_cast<float>(p[1]) * kImageU8Scale;
            b[at] = static_cast<float>(p[2]) * kImageU8Scale;
            a[at] = static_cast<float>(p[3]) * kImageU8Scale;
          }
        }
      }
    }
  });
  image->channels = 4;
  image->bits = 8;
  return 1;
}

int Image_read_dds(const char* path, Image* image) {
  if (!path || !image) {
    Image_set_error("Image_read_dds: null pointer");
    if (image) Image_free(image);
    return 0;
  }
  char* data = nullptr;
  size_t size = 0;
  if (!BrimFileIO_read_file(path, &data, &size)) return Fail(image, "Image_read_dds: failed to open file");
  const int ok = Image_read_dds_memory(reinterpret_cast<const uint8_t*>(data), size, image);
  // The file bytes are freed whether or not decoding worked; the pixels were converted into the
  // image's own planes, so nothing there refers to them.
  Heap_free(data);
  return ok;
}

}  // namespace brim
