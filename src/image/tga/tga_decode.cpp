// TGA bytes to packed RGBA8: header and footer parsing, the pixel formats,
// and row placement. RLE data is walked once in order to find where every
// chunk's first packet starts, so the chunks then decode in parallel.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "image/tga/tga.h"
#include "image/tga/tga_format.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Turns TGA bytes into RGBA8 rows. Tga_decode has Tga_parse_header fill a TgaInfo, checks the
// pixel budget, then takes the flat or the RLE path, and lastly settles the alpha channel. Both
// paths convert pixels with Tga_convert and place rows with Tga_output_row. The bounds checks sit
// in the parser and the RLE scan, so the parallel loops read without checking and must run after
// them. Problems travel upwards as static texts, with null meaning success.
constexpr uint64_t kTgaRowGrain = 16;
constexpr uint64_t kTgaAlphaGrain = 32;

// Kinds of file pixel, chosen from image type, depth and alpha bits. kTgaWord15 serves both 15-bit
// and 16-bit pixels, and the two index kinds are handled by the default case of Tga_convert.
enum TgaPixelFormat : uint32_t {
  kTgaBgr = 0,
  kTgaBgra = 1,
  kTgaWord15 = 2,
  kTgaGrey = 3,
  kTgaGreyWord = 4,
  kTgaGreyAlpha = 5,
  kTgaIndex8 = 6,
  kTgaIndex16 = 7,
};

// Parsed header plus a borrowed pointer to the file bytes, which must outlive the decode. The
// palette already holds RGBA8 entries and is freed by Tga_decode, not by the parser.
struct TgaInfo {
  const uint8_t* data;
  uint64_t size;
  uint32_t width;
  uint32_t height;
  uint32_t bytes_per_pixel;
  uint32_t format;
  bool rle;
  bool grey;
  bool top_origin;
  bool right_to_left;
  bool has_alpha;
  bool premultiplied;
  uint64_t pixel_offset;
  uint8_t* palette;
  uint32_t palette_length;
  uint32_t first_index;
};


// Copies the top bits into the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132, and 0 stays 0.
inline uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// One file pixel (or colour-map entry) of a format to RGBA8.
inline void Tga_convert(const TgaInfo& info, uint32_t format, const uint8_t* s, uint8_t* d) {
  switch (format) {
    case kTgaBgr:
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      return;
    case kTgaBgra:
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = info.has_alpha ? s[3] : 255;
      return;
    case kTgaWord15: {
      const uint32_t w = Image_le16(s);
      d[0] = Expand5((w >> 10) & 31), d[1] = Expand5((w >> 5) & 31), d[2] = Expand5(w & 31);
      // The top bit counts as alpha only when has_alpha is set; otherwise the pixel is opaque
      // whatever the bit says.
      d[3] = !info.has_alpha || (w & 0x8000) ? 255 : 0;
      return;
    }
    case kTgaGrey:
      d[0] = d[1] = d[2] = s[0], d[3] = 255;
      return;
    case kTgaGreyWord:
      // Without alpha bits the two bytes are one little-endian grey value, and its high byte is
      // kept.
      d[0] = d[1] = d[2] = s[1], d[3] = 255;
      return;
    case kTgaGreyAlpha:
      d[0] = d[1] = d[2] = s[0], d[3] = info.has_alpha ? s[1] : 255;
      return;
    default: {
      const uint32_t index = format == kTgaIndex8 ? s[0] : Image_le16(s);
      // The unsigned subtraction lets one comparison cover both ends. With first_index 10, index
      // 12 reads entry 2, while index 9 wraps to 4294967295 and fails the test. Indices outside
      // the palette become opaque black.
      const uint32_t at = index - info.first_index;
      if (at < info.palette_length) {
        std::memcpy(d, info.palette + uint64_t{at} * 4, 4);
      } else {
        d[0] = d[1] = d[2] = 0, d[3] = 255;
      }
      return;
    }
  }
}

// Reads the header, footer and palette; the palette is the only allocation.
const char* Tga_parse_header(const uint8_t* data, uint64_t size, TgaInfo* info) {
  *info = TgaInfo{};
  // The fixed fields below are read without further checks, so all 18 header bytes must be
  // present. The info was reset first, which leaves palette null for the caller's cleanup on an
  // early return.
  if (!data || size < kTgaHeaderBytes) return "truncated TGA header";
  const uint32_t id_length = data[0], map_type = data[1], type = data[2];
  const uint32_t first_index = Image_le16(data + 3), map_length = Image_le16(data + 5), entry_bits = data[7];
  const uint32_t width = Image_le16(data + 12), height = Image_le16(data + 14), depth = data[16], descriptor = data[17];
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
    return "unsupported TGA image type";
  if (width == 0 || height == 0) return "empty TGA image";
  if (map_type >= 2) return "unsupported TGA colour map type";
  if (descriptor >= 64) return "interleaved TGA rows are not supported";
  // A colour map is stepped over even when the image type does not use it. Entry sizes round up to
  // whole bytes: 256 entries of 15 bits take 512 bytes, which puts the pixels at offset 530 when
  // there is no id field.
  const uint64_t map_bytes = map_type == 1 ? uint64_t{map_length} * ((entry_bits + 7) / 8) : 0;
  const uint64_t pixel_offset = kTgaHeaderBytes + id_length + map_bytes;
  // Passing this check keeps the palette reads in bounds and makes size - pixel_offset further
  // down safe from wrapping.
  if (size < pixel_offset) return "truncated TGA colour map";

  bool ignore_alpha = false, premultiplied = false;
  // The signature fills the last 18 bytes of the 26-byte footer, whose first four bytes give the
  // extension area's offset. The footer must lie wholly behind the header and colour map.
  if (size >= pixel_offset + kTgaFooterBytes && std::memcmp(data + size - 18, kTgaSignature, 18) == 0) {
    const uint64_t ext = Image_le32(data + size - kTgaFooterBytes);
    // The extension area has to fit between the header and the footer. An offset of 0 fails the
    // first test, and then the alpha flags keep their defaults.
    if (ext >= kTgaHeaderBytes && ext + kTgaExtensionBytes <= size - kTgaFooterBytes &&
        Image_le16(data + ext) >= kTgaExtensionBytes) {
      const uint32_t attributes = data[ext + kTgaAttributesAt];
      ignore_alpha = attributes <= 2;
      premultiplied = attributes == 4;
    }
  }

  const uint32_t alpha_bits = descriptor & 15;
  info->data = data;
  info->size = size;
  info->width = width;
  info->height = height;
  info->bytes_per_pixel = (depth + 7) / 8;
  // The type check above lets through just 9, 10 and 11 from this range, the RLE counterparts of
  // 1, 2 and 3.
  info->rle = type >= 9;
  info->grey = type == 3 || type == 11;
  info->top_origin = (descriptor & 0x20) != 0;
  info->right_to_left = (descriptor & 0x10) != 0;
  info->premultiplied = premultiplied;
  info->pixel_offset = pixel_offset;

  if (type == 1 || type == 9) {
    if (map_type == 0 || map_length == 0) return "colour-mapped TGA without a colour map";
    if (depth != 8 && depth != 16) return "unsupported TGA colour index size";
    uint32_t entry_format;
    switch (entry_bits) {
      case 24: entry_format = kTgaBgr; break;
      case 32: entry_format = kTgaBgra; break;
      case 15:
      case 16: entry_format = kTgaWord15; break;
      default: return "unsupported TGA colour map entry size";
    }
    info->format = depth == 8 ? kTgaIndex8 : kTgaIndex16;
    // has_alpha must be settled before the entries are converted, because Tga_convert consults it.
    // 15-bit entries never carry alpha, and 16-bit ones need alpha bits in the descriptor.
    info->has_alpha = !ignore_alpha && (entry_bits == 32 || (entry_bits == 16 && alpha_bits > 0));
    // Storage is four bytes per entry whatever the file's entry size, so index pixels can later be
    // copied straight from it.
    info->palette = static_cast<uint8_t*>(Heap_alloc(size_t{map_length} * 4));
    if (!info->palette) return "out of memory";
    info->palette_length = map_length;
    info->first_index = first_index;
    const uint8_t* entries = data + kTgaHeaderBytes + id_length;
    const uint32_t entry_bytes = (entry_bits + 7) / 8;
    for (uint32_t i = 0; i < map_length; ++i)
      Tga_convert(*info, entry_format, entries + uint64_t{i} * entry_bytes, info->palette + uint64_t{i} * 4);
  } else if (type == 2 || type == 10) {
    switch (depth) {
      case 24: info->format = kTgaBgr; break;
      case 32:
        info->format = kTgaBgra;
        info->has_alpha = !ignore_alpha;
        break;
      case 15: info->format = kTgaWord15; break;
      case 16:
        info->format = kTgaWord15;
        info->has_alpha = alpha_bits > 0 && !ignore_alpha;
        break;
      default: return "unsupported TGA pixel depth";
    }
  } else {
    if (depth == 8) {
      info->format = kTgaGrey;
    } else if (depth == 16) {
      // The alpha bits alone decide the byte layout. A file whose attributes say to ignore alpha
      // still keeps its grey in the first byte, so the format stays kTgaGreyAlpha while has_alpha
      // turns false.
      info->format = alpha_bits > 0 ? kTgaGreyAlpha : kTgaGreyWord;
      info->has_alpha = alpha_bits > 0 && !ignore_alpha;
    } else {
      return "unsupported TGA grayscale depth";
    }
  }
  // This one comparison covers every read in Tga_decode_flat. RLE data has no size known in
  // advance and is checked packet by packet in Tga_scan_rle.
  if (!info->rle && size - pixel_offset < uint64_t{width} * height * info->bytes_per_pixel) {
    return "truncated TGA pixel data";
  }
  return nullptr;
}

// Output row of file row r.
inline uint64_t Tga_output_row(const TgaInfo& info, bool flip, uint64_t r) {
  // Rows keep their order when exactly one of top_origin and flip is set. For a bottom-origin file
  // of height 4 without flip, file row 0 goes to output row 3.
  return info.top_origin != flip ? r : info.height - 1 - r;
}

// Swaps whole 4-byte pixels, so the channel order within a pixel is preserved.
inline void Reverse_row(uint8_t* row, uint32_t width) {
  uint32_t* px = reinterpret_cast<uint32_t*>(row);
  std::reverse(px, px + width);
}

// Where each RLE chunk starts: the packet holding its first pixel, and how
// many of that packet's pixels belong to earlier chunks.
struct RleStarts {
  // Both arrays have one entry per chunk. The destructor covers the early returns of
  // Tga_decode_rle, including the case where just one allocation succeeded.
  uint64_t* offsets = nullptr;
  uint32_t* skips = nullptr;
  ~RleStarts() {
    Heap_free(offsets);
    Heap_free(skips);
  }
};

// Walks the packets until they cover the image, checking that each lies inside the file. The chunk
// decoder depends on this and does no checks of its own.
const char* Tga_scan_rle(const TgaInfo& info, uint64_t chunk_pixels, uint64_t chunks, RleStarts* starts) {
  const uint64_t total = uint64_t{info.width} * info.height;
  const uint64_t bpp = info.bytes_per_pixel;
  uint64_t pos = info.pixel_offset, pixel = 0, next = 0;
  while (pixel < total) {
    if (pos >= info.size) return "truncated TGA RLE data";
    const uint32_t header = info.data[pos];
    const uint64_t count = (header & 127) + 1;
    // A run stores one pixel value, a raw packet stores count of them. With 3-byte pixels, header
    // 0x83 means 4 pixels in 4 bytes, and 0x03 means 4 pixels in 13 bytes.
    const uint64_t need = 1 + ((header & 128) ? bpp : count * bpp);
    // Comparing with the remaining bytes cannot wrap, as pos is known to be below size here.
    if (need > info.size - pos) return "truncated TGA RLE data";
    // Records the chunks whose first pixel falls in this packet. With chunks of 16384 pixels, a
    // packet of 100 starting at pixel 16300 reaches 16400, so chunk 1 starts here with a skip of
    // 84. Earlier starts are already recorded, so the subtraction never goes negative.
    while (next < chunks && next * chunk_pixels < pixel + count) {
      starts->offsets[next] = pos;
      starts->skips[next] = static_cast<uint32_t>(next * chunk_pixels - pixel);
      ++next;
    }
    pixel += count;
    pos += need;
  }
  return nullptr;
}

// Decodes file pixels [lo, hi) starting at a validated packet.
void Tga_decode_rle_chunk(const TgaInfo& info, bool flip, uint64_t offset, uint64_t skip, uint64_t lo,
                          uint64_t hi, uint8_t* out) {
  const uint64_t bpp = info.bytes_per_pixel, width = info.width;
  uint64_t pos = offset, pixel = lo;
  while (pixel < hi) {
    const uint32_t header = info.data[pos++];
    const bool run = (header & 128) != 0;
    // The skip applies to the chunk's first packet and is then cleared. It is below that packet's
    // count, so at least one pixel remains.
    uint64_t count = (header & 127) + 1 - skip;
    // In a raw packet the skipped pixels have their own bytes and must be stepped over; in a run
    // they share the single value. pos moves past the whole packet in both cases, regardless of
    // the skip.
    const uint8_t* value = info.data + pos + (run ? 0 : skip * bpp);
    pos += run ? bpp : ((header & 127) + 1) * bpp;
    skip = 0;
    // A packet may reach beyond this chunk. Its remaining pixels are left to the next chunk, which
    // decodes the same packet with its own skip, or are dropped at the image's end.
    count = std::min(count, hi - pixel);
    uint8_t rgba[4];
    if (run) Tga_convert(info, info.format, value, rgba);
    for (uint64_t i = 0; i < count; ++i, ++pixel) {
      // Packets may cross row ends, so the row is worked out again for every pixel.
      const uint64_t r = pixel / width, x = pixel - r * width;
      uint8_t* d = out + (Tga_output_row(info, flip, r) * width + x) * 4;
      if (run) {
        std::memcpy(d, rgba, 4);
      } else {
        Tga_convert(info, info.format, value + i * bpp, d);
      }
    }
  }
}

// The packets are checked before the output exists, so a short file with a
// large header never gets its pixels allocated.
const char* Tga_decode_rle(const TgaInfo& info, bool flip, uint8_t** pixels) {
  const uint32_t k = Image_rows_per_chunk(info.height, uint64_t{info.width} * 4);
  const uint64_t chunks = (info.height + uint64_t{k} - 1) / k;
  // Chunks are made of whole rows, so no two workers write the same output row and each chunk can
  // mirror its own rows.
  const uint64_t chunk_pixels = uint64_t{k} * info.width;
  RleStarts starts;
  starts.offsets = static_cast<uint64_t*>(Heap_alloc(chunks * sizeof(uint64_t)));
  starts.skips = static_cast<uint32_t*>(Heap_alloc(chunks * sizeof(uint32_t)));
  if (!starts.offsets || !starts.skips) return "out of memory";
  if (const char* message = Tga_scan_rle(info, chunk_pixels, chunks, &starts)) return message;
  const uint64_t total = uint64_t{info.width} * info.height;
  uint8_t* out = static_cast<uint8_t*>(Image_malloc(total * 4));
  if (!out) return "out of memory";
  *pixels = out;
  Parallel_tasks(chunks, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint64_t first = c * chunk_pixels, last = std::min(first + chunk_pixels, total);
      Tga_decode_rle_chunk(info, flip, starts.offsets[c], starts.skips[c], first, last, out);
      // Mirroring waits until the chunk's pixels are all written, because a row may be assembled
      // from several packets.
      if (!info.right_to_left) continue;
      for (uint64_t r = first / info.width; r < last / info.width; ++r)
        Reverse_row(out + Tga_output_row(info, flip, r) * info.width * 4, info.width);
    }
  });
  return nullptr;
}

void Tga_decode_flat(const TgaInfo& info, bool flip, uint8_t* out) {
  const uint64_t width = info.width, bpp = info.bytes_per_pixel;
  Parallel_for(0, info.height, kTgaRowGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t r = lo; r < hi; ++r) {
      const uint8_t* s = info.data + info.pixel_offset + r * width * bpp;
      uint8_t* d = out + Tga_output_row(info, flip, r) * width * 4;
      for (uint64_t x = 0; x < width; ++x) Tga_convert(info, info.format, s + x * bpp, d + x * 4);
      if (info.right_to_left) Reverse_row(d, info.width);
    }
  });
}

// An alpha plane of zeros means the writer left it unset: such files are
// opaque. Premultiplied colours are divided back by their alpha.
bool Tga_settle_alpha(const TgaInfo& info, uint8_t* out) {
  const uint64_t row = uint64_t{info.width} * 4;
  std::atomic<bool> any_alpha{false};
  Parallel_for(0, info.height, kTgaAlphaGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The flag just saves work: a range that starts after alpha was found has nothing to add. No
    // other data is published through it, so relaxed order is enough.
    if (any_alpha.load(std::memory_order_relaxed)) return;
    for (uint64_t i = lo * row + 3; i < hi * row; i += 4) {
      if (out[i] != 0) {
        any_alpha.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (!any_alpha.load()) {
    Parallel_for(0, info.height, kTgaAlphaGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo * row + 3; i < hi * row; i += 4) out[i] = 255;
    });
    // The caller then reports the image without an alpha channel, although the buffer keeps four
    // bytes per pixel.
    return false;
  }
  if (info.premultiplied) {
    Parallel_for(0, info.height, kTgaAlphaGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo * row; i < hi * row; i += 4) {
        const uint32_t a = out[i + 3];
        // Zero alpha would divide by zero, and full alpha leaves the colour as it is.
        if (a == 0 || a == 255) continue;
        // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
        // colour above its alpha would exceed 255 and is clamped.
        for (int c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>(std::min<uint32_t>(255, (out[i + c] * 255u + a / 2) / a));
      }
    });
  }
  return true;
}

}  // namespace

// With 8 threads, 1000 rows of 4000 bytes give 1000 / 32 = 31 rows, which is 124000 bytes and
// enough. With rows of 100 bytes, 31 rows are too few, so the count rises to 656. The result is 0
// for zero rows, so callers that divide by it must reject an empty image first.
uint32_t Image_rows_per_chunk(uint32_t rows, uint64_t bytes_per_row) {
  uint64_t threads = Parallel_thread_count();
  if (threads == 0) threads = 1;
  uint64_t r = rows / (4 * threads);
  if (bytes_per_row > 0 && bytes_per_row * r < 65536) r = (65536 + bytes_per_row - 1) / bytes_per_row;
  return static_cast<uint32_t>(std::min<uint64_t>(rows, std::max<uint64_t>(r, 1)));
}

// Clears the outputs before any check and sets them again just before returning 1, so a failure at
// any step leaves them zero.
int Tga_decode(const uint8_t* data, uint64_t size, bool flip, uint8_t** pixels, uint32_t* width, uint32_t* height,
               uint32_t* channels, const char** message) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (channels) *channels = 0;
  if (message) *message = nullptr;
  auto fail = [&](const char* text) {
    if (message) *message = text;
    return 0;
  };
  if (!pixels || !width || !height) return fail("null pointer");
  TgaInfo info;
  const char* problem = Tga_parse_header(data, size, &info);
  // Declared ahead of the problem check because the parser can fail after allocating the palette,
  // as it does for a colour-mapped file with too few pixel bytes. The palette stays alive until
  // both decode paths are done with it.
  struct PaletteScope {
    TgaInfo& info;
    ~PaletteScope() { Heap_free(info.palette); }
  } palette_scope{info};
  if (problem) return fail(problem);
  // Sides up to 65535 would ask for 16 GiB; the library's limit comes first.
  if (uint64_t{info.width} * info.height > kImageDecodePixelBudget) return fail("image dimensions exceed decode budget");
  uint8_t* out = nullptr;
  if (info.rle) {
    if (const char* text = Tga_decode_rle(info, flip, &out)) return fail(text);
  } else {
    out = static_cast<uint8_t*>(Image_malloc(uint64_t{info.width} * info.height * 4));
    if (!out) return fail("out of memory");
    Tga_decode_flat(info, flip, out);
  }
  bool alpha = info.has_alpha;
  // Can turn alpha off again when the whole plane is zero, so the channel count below has to use
  // this result rather than info.has_alpha.
  if (alpha) alpha = Tga_settle_alpha(info, out);
  *pixels = out;
  *width = info.width;
  *height = info.height;
  if (channels) *channels = (info.grey ? 1u : 3u) + (alpha ? 1u : 0u);
  return 1;
}

}  // namespace brim
