// Packed 8-bit pixels to a TGA 2.0 file: chunks of rows are encoded in
// parallel into buffers sized for the worst case, then copied behind one
// header into the file, followed by the extension area and the footer.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "image/tga/tga.h"
#include "image/tga/tga_format.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Encodes pixels as a TGA file held in memory. Chunks of rows are converted to file byte order and
// optionally packed, each into its own buffer; a running sum of their sizes then gives the offsets
// at which they are copied into the output in parallel. ChunkBuffers owns the intermediate memory
// on every return path. The output parameters are set at the very end, so a failure leaves them
// null and zero.
constexpr uint32_t kTgaMaxSide = 65535;
constexpr uint64_t kTgaTrailerBytes = kTgaExtensionBytes + kTgaFooterBytes;
// A packet header keeps count - 1 in seven bits, which limits a packet to 128 pixels.
constexpr uint32_t kTgaMaxPacket = 128;
constexpr char kTgaSoftwareId[] = "Shapeforge";

inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
}
// Writes the low half first, so the bytes are little-endian whatever the host's byte order.
inline void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v & 0xFFFF), Put16(p + 2, v >> 16);
}

// One input row in the file's byte order: grey stays, grey and alpha become
// B = G = R = grey plus alpha, colour is swapped to B, G, R(, A).
void Tga_row_to_bgr(const uint8_t* src, uint32_t width, uint32_t channels, uint8_t* dst) {
  for (uint64_t x = 0; x < width; ++x) {
    const uint8_t* s = src + x * channels;
    switch (channels) {
      case 1: dst[x] = s[0]; break;
      case 2:
        dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = s[0];
        dst[4 * x + 3] = s[1];
        break;
      case 3:
        dst[3 * x] = s[2], dst[3 * x + 1] = s[1], dst[3 * x + 2] = s[0];
        break;
      default:
        dst[4 * x] = s[2], dst[4 * x + 1] = s[1], dst[4 * x + 2] = s[0], dst[4 * x + 3] = s[3];
        break;
    }
  }
}

inline bool Tga_pixels_equal(const uint8_t* a, const uint8_t* b, uint32_t bytes) { return std::memcmp(a, b, bytes) == 0; }

// Run and raw packets of one row, never crossing its end; returns the bytes written.
uint64_t Tga_rle_row(const uint8_t* row, uint32_t width, uint32_t bpp, uint8_t* out) {
  // For single bytes a run of 2 costs as much as the two raw bytes and could split a raw packet,
  // so runs start at 3. Wider pixels already gain at 2: with 3-byte pixels, 4 bytes replace 6.
  const uint32_t min_run = bpp == 1 ? 3 : 2;
  uint64_t n = 0;
  uint32_t e = 0;
  while (e < width) {
    const uint8_t* p = row + uint64_t{e} * bpp;
    uint32_t k = 1;
    while (k < kTgaMaxPacket && e + k < width && Tga_pixels_equal(p, row + uint64_t{e + k} * bpp, bpp)) ++k;
    if (k >= min_run) {
      // The high bit marks a run: 5 equal pixels give header 132, followed by one pixel value.
      out[n++] = static_cast<uint8_t>(128 + k - 1);
      std::memcpy(out + n, p, bpp);
      n += bpp;
      e += k;
      continue;
    }
    uint32_t count = 0;
    while (count < kTgaMaxPacket && e + count < width) {
      const uint32_t at = e + count;
      // The first pixel is taken without a test, since the search above found no run there; this
      // also guarantees progress. Later pixels are tested for a starting run, and the width check
      // keeps the look-ahead inside the row.
      if (count > 0 && width - at >= min_run) {
        const uint8_t* q = row + uint64_t{at} * bpp;
        bool run = true;
        for (uint32_t j = 1; j < min_run && run; ++j) run = Tga_pixels_equal(q, q + uint64_t{j} * bpp, bpp);
        if (run) break;
      }
      ++count;
    }
    // count is at least 1 here, and the clear high bit marks a raw packet.
    out[n++] = static_cast<uint8_t>(count - 1);
    std::memcpy(out + n, p, uint64_t{count} * bpp);
    n += uint64_t{count} * bpp;
    e += count;
  }
  return n;
}

// Per-chunk buffers, their used sizes and their places in the file. Entries of data may still be
// null when an encode stops early.
struct ChunkBuffers {
  uint8_t** data = nullptr;
  uint64_t* sizes = nullptr;
  uint64_t* offsets = nullptr;
  uint64_t count = 0;
  ~ChunkBuffers() {
    // count is set before the arrays are allocated, so data itself can be null while count is not.
    if (data)
      for (uint64_t i = 0; i < count; ++i) Heap_free(data[i]);
    Heap_free(data);
    Heap_free(sizes);
    Heap_free(offsets);
  }
};

}  // namespace

int Tga_encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint64_t row_stride, uint32_t channels,
               bool rle, uint8_t** file, uint64_t* size) {
  if (file) *file = nullptr;
  if (size) *size = 0;
  if (!pixels || !file || !size || width == 0 || height == 0 || width > kTgaMaxSide || height > kTgaMaxSide)
    return 0;
  if (channels < 1 || channels > 4) return 0;
  const uint64_t packed = uint64_t{width} * channels;
  if (row_stride != 0 && row_stride < packed) return 0;
  const uint64_t stride = row_stride ? row_stride : packed;
  // Grey with alpha is widened to four channels, because the file is written as 32-bit colour in
  // that case.
  const uint32_t file_channels = channels == 2 ? 4 : channels;
  const uint64_t row_bytes = uint64_t{width} * file_channels;
  // The worst case for RLE is one header per 128 pixels: 300 pixels of 3 bytes need 900 + 3. A raw
  // packet cut short is followed by a run that saves at least the extra header byte, so this bound
  // holds.
  const uint64_t row_capacity = row_bytes + (rle ? (width + kTgaMaxPacket - 1) / kTgaMaxPacket : 0);

  const uint32_t k = Image_rows_per_chunk(height, row_bytes);
  ChunkBuffers chunks;
  chunks.count = (height + uint64_t{k} - 1) / k;
  // Zeroed, so that chunks never reached after a failure are null when the destructor walks the
  // array.
  chunks.data = static_cast<uint8_t**>(Heap_calloc(chunks.count, sizeof(uint8_t*)));
  chunks.sizes = static_cast<uint64_t*>(Heap_calloc(chunks.count, sizeof(uint64_t)));
  chunks.offsets = static_cast<uint64_t*>(Heap_calloc(chunks.count, sizeof(uint64_t)));
  if (!chunks.data || !chunks.sizes || !chunks.offsets) return 0;

  // Raised by whichever chunk fails to get its buffer; read once the loop is done.
  std::atomic<bool> failed{false};
  Parallel_tasks(chunks.count, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint64_t first = c * k, last = std::min<uint64_t>(first + k, height);
      uint8_t* buffer = static_cast<uint8_t*>(Heap_alloc(std::max<uint64_t>(1, (last - first) * row_capacity)));
      // Packing needs a converted row to compare pixels in, while the uncompressed path converts
      // straight into the chunk buffer.
      uint8_t* scratch = rle ? static_cast<uint8_t*>(Heap_alloc(row_bytes)) : nullptr;
      if (!buffer || (rle && !scratch)) {
        // Neither buffer has been stored in chunks yet, so both have to be released here.
        Heap_free(buffer);
        Heap_free(scratch);
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      chunks.data[c] = buffer;
      uint64_t n = 0;
      for (uint64_t i = first; i < last; ++i) {
        // i counts file rows from the bottom: with height 4, file row 0 reads input row 3.
        const uint8_t* src = pixels + (height - 1 - i) * stride;
        if (rle) {
          Tga_row_to_bgr(src, width, channels, scratch);
          n += Tga_rle_row(scratch, width, file_channels, buffer + n);
        } else {
          Tga_row_to_bgr(src, width, channels, buffer + n);
          n += row_bytes;
        }
      }
      chunks.sizes[c] = n;
      Heap_free(scratch);
    }
  });
  if (failed.load()) return 0;

  // Offsets start behind the header and add up the actual sizes, so the copies below touch
  // separate ranges.
  uint64_t end = kTgaHeaderBytes;
  for (uint64_t c = 0; c < chunks.count; ++c) {
    chunks.offsets[c] = end;
    end += chunks.sizes[c];
  }
  // The footer stores the extension offset in 32 bits, so pixel data ending beyond that range
  // cannot be described.
  if (end > 0xFFFFFFFFu) return 0;
  uint8_t* out = static_cast<uint8_t*>(Image_malloc(end + kTgaTrailerBytes));
  if (!out) return 0;
  std::memset(out, 0, kTgaHeaderBytes);
  const bool grey = file_channels == 1;
  // Gives 2 for colour and 3 for grey, or 10 and 11 with RLE.
  out[2] = static_cast<uint8_t>((rle ? 10 : 2) + (grey ? 1 : 0));
  Put16(out + 12, width);
  Put16(out + 14, height);
  out[16] = static_cast<uint8_t>(8 * file_channels);
  // Declares 8 alpha bits for four channels. The origin bits stay clear, which matches the
  // bottom-up row order.
  out[17] = file_channels == 4 ? 8 : 0;
  Parallel_tasks(chunks.count, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) std::memcpy(out + chunks.offsets[c], chunks.data[c], chunks.sizes[c]);
  });
  uint8_t* ext = out + end;
  std::memset(ext, 0, kTgaTrailerBytes);
  Put16(ext, static_cast<uint32_t>(kTgaExtensionBytes));
  // The copy leaves out the terminating NUL; the cleared area already supplies it.
  std::memcpy(ext + kTgaSoftwareIdAt, kTgaSoftwareId, sizeof kTgaSoftwareId - 1);
  // The decoder here ignores alpha for attribute values up to 2 and divides colours for 4, so 3 is
  // what brings unmultiplied alpha back unchanged.
  ext[kTgaAttributesAt] = file_channels == 4 ? 3 : 0;
  uint8_t* footer = ext + kTgaExtensionBytes;
  Put32(footer, static_cast<uint32_t>(end));
  std::memcpy(footer + 8, kTgaSignature, 18);
  *file = out;
  *size = end + kTgaTrailerBytes;
  return 1;
}

}  // namespace brim
