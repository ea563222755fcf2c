// The own EXR decoder: chunk table checks over the mapped file, then one
// chunk per task (raw, RLE or zlib, predictor, byte halves interleaved)
// into the planes. Files it declines go to tinyexr (exr_tinyexr.cpp).
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/exr/exr.h"
#include "image/exr/exr_tinyexr.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
constexpr uint32_t kExrZipLines = 16;

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t Le64(const uint8_t* p) { return uint64_t{Le32(p)} | (uint64_t{Le32(p + 4)} << 32); }

// A negative count copies that many bytes as they are; a count of zero or more repeats the next
// byte count + 1 times. The bytes FE 41 42 02 07 unpack to 41 42 07 07 07. Input that gives more
// or less than `expected` throws.
void Rle_decode(const uint8_t* in, uint64_t size, uint8_t* out, uint64_t expected) {
  uint64_t i = 0, o = 0;
  while (i < size) {
    const int8_t count = static_cast<int8_t>(in[i++]);
    if (count < 0) {
      const uint64_t n = static_cast<uint64_t>(-static_cast<int32_t>(count));
      // Checked before the copy, against the room left; o does not exceed expected, so the
      // subtraction cannot wrap.
      if (n > expected - o) throw std::runtime_error("EXR RLE overflow");
      if (n > size - i) throw std::runtime_error("truncated EXR RLE literal");
      std::memcpy(out + o, in + i, n);
      i += n;
      o += n;
    } else {
      const uint64_t n = static_cast<uint64_t>(count) + 1;
      if (n > expected - o) throw std::runtime_error("EXR RLE overflow");
      if (i >= size) throw std::runtime_error("truncated EXR RLE run");
      std::memset(out + o, in[i++], n);
      o += n;
    }
  }
  if (o != expected) throw std::runtime_error("short EXR RLE block");
}

// Undoes the byte predictor and interleaves the two halves into out.
void Unpredict_interleave(uint8_t* t, uint64_t n, uint8_t* out) {
  // Each byte holds its difference from the one before plus 128, so this must run forwards over
  // values already restored: 10, 130, 127 becomes 10, 12, 11.
  for (uint64_t i = 1; i < n; ++i) t[i] = static_cast<uint8_t>(t[i - 1] + t[i] - 128);
  // With an odd length the first half has the extra byte: for n = 5 the second half starts at 3
  // and the output order is t0, t3, t1, t4, t2.
  const uint64_t second = (n + 1) / 2;
  for (uint64_t k = 0; k < n / 2; ++k) {
    out[2 * k] = t[k];
    out[2 * k + 1] = t[second + k];
  }
  if (n % 2) out[n - 1] = t[n / 2];
}

// One chunk after its checks. The data pointer borrows from the input buffer, which must stay in
// place until decoding is done.
struct ChunkRef {
  const uint8_t* data;
  uint64_t size;
  uint32_t first_row, rows;
};

// Checks the complete chunk table before it sizes the image, then unpacks the chunks in parallel.
// Returns 1 or -1 and reports failures by throwing, which Image_read_exr_memory turns into 0.
int Decode(const uint8_t* data, uint64_t size, Image* image) {
  if (!data || !image) throw std::runtime_error("null image");
  const ExrHeader header = Exr_parse_header(data, size);
  if (!header.own_reader) return -1;
  const uint32_t lines = header.compression == kExrZip ? kExrZipLines : 1;
  // Rounded up: 40 rows in ZIP make 3 chunks, the last with 8 rows.
  const uint64_t chunks = (uint64_t{header.height} + lines - 1) / lines;
  // Confirms that the table is in the data before refs is allocated with that many entries.
  if (size - header.header_size < chunks * 8) throw std::runtime_error("truncated EXR chunk table");
  const uint64_t table_end = header.header_size + chunks * 8;
  std::vector<ChunkRef> refs(chunks);
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t off = Le64(data + header.header_size + 8 * i);
    // The order matters: size - off is meaningful once off > size has been ruled out. Offsets
    // pointing back into the header or the table are refused.
    if (off < table_end || off > size || size - off < 8) throw std::runtime_error("invalid EXR chunk offset");
    const int64_t y = static_cast<int32_t>(Le32(data + off));
    // Entry i must start at row ymin + i * lines. This gives each chunk its own rows, so the tasks
    // below can write to the planes without a lock.
    if (y - header.ymin != static_cast<int64_t>(i * lines)) throw std::runtime_error("inconsistent EXR scanline table");
    const int32_t stored = static_cast<int32_t>(Le32(data + off + 4));
    if (stored <= 0 || static_cast<uint64_t>(stored) > size - off - 8) throw std::runtime_error("truncated EXR pixels");
    const uint32_t first = static_cast<uint32_t>(i * lines);
    refs[i] = ChunkRef{data + off + 8, static_cast<uint64_t>(stored), first, std::min(lines, header.height - first)};
  }
  const float black[3] = {0.0f, 0.0f, 0.0f};
  // Black and alpha 1 are passed because the decoder writes just the planes that have a channel in
  // the file.
  if (!Image_resize(image, header.width, header.height, black, 1.0f)) throw std::runtime_error("allocation failed");
  float* planes[4] = {image->rgb.x.data, image->rgb.y.data, image->rgb.z.data, image->alpha.data};
  const float* half = Exr_half_table();
  const uint64_t width = header.width, bps = header.bytes_per_scanline;
  std::atomic<bool> failed{false};
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Exceptions are caught within the task and leave it as a flag. The particular reason is lost,
    // and the caller's thread throws one general message instead.
    try {
      // Kept outside the loop so that chunks of the same task reuse the memory.
      std::vector<uint8_t> unpacked, samples;
      for (uint64_t ci = lo; ci < hi; ++ci) {
        const ChunkRef& c = refs[ci];
        const uint64_t expected = bps * c.rows;
        const uint8_t* p = c.data;
        // The sizes tell how a chunk is stored: exactly `expected` bytes means raw data, even in a
        // compressed file, fewer means packed, and more is an error.
        if (c.size > expected) throw std::runtime_error("oversized EXR chunk");
        if (c.size < expected) {
          unpacked.resize(expected);
          samples.resize(expected);
          if (header.compression == kExrRle) {
            Rle_decode(c.data, c.size, unpacked.data(), expected);
          } else if (header.compression == kExrZips || header.compression == kExrZip) {
            uLongf got = static_cast<uLongf>(expected);
            // `got` goes in as the room available and comes back as the bytes written, so a stream
            // that unpacks too short is refused as well.
            if (uncompress(unpacked.data(), &got, c.data, static_cast<uLong>(c.size)) != Z_OK || got != expected)
              throw std::runtime_error("invalid EXR ZIP block");
          } else {
            throw std::runtime_error("truncated uncompressed EXR chunk");
          }
          Unpredict_interleave(unpacked.data(), expected, samples.data());
          p = samples.data();
        }
        // A chunk holds its rows one after another, and within a row one run of `width` samples
        // per channel in header order.
        for (uint32_t r = 0; r < c.rows; ++r) {
          const uint64_t row = uint64_t{c.first_row} + r;
          for (const ExrChannel& ch : header.channels) {
            const uint64_t step = ch.pixel_type == kExrHalf ? 2 : 4;
            if (ch.slot >= 0) {
              // Luminance is decoded into red first and then copied to green and blue.
              float* dst = planes[ch.slot == 4 ? 0 : ch.slot] + row * width;
              if (ch.pixel_type == kExrHalf) {
                // The two little-endian bytes form the index into the table of 65536 floats.
                for (uint64_t x = 0; x < width; ++x) dst[x] = half[p[2 * x] | (p[2 * x + 1] << 8)];
              } else if (ch.pixel_type == kExrFloat) {
                std::memcpy(dst, p, width * 4);
              } else {
                for (uint64_t x = 0; x < width; ++x) dst[x] = static_cast<float>(Le32(p + 4 * x));
              }
              if (ch.slot == 4) {
                std::memcpy(planes[1] + row * width, dst, width * 4);
                std::memcpy(planes[2] + row * width, dst, width * 4);
              }
            }
            // Has to happen for ignored channels too, or the next channel would read their
            // samples.
            p += width * step;
          }
        }
      }
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) throw std::runtime_error("invalid EXR pixel block");
  bool all_half = true;
  for (const ExrChannel& ch : header.channels) all_half = all_half && ch.pixel_type == kExrHalf;
  // Counts the channels of the file, including those that had no slot.
  image->channels = static_cast<uint32_t>(header.channels.size());
  image->bits = all_half ? 16 : 32;
  return 1;
}
}  // namespace

int Image_read_exr_memory(const uint8_t* data, uint64_t size, Image* image) {
  try {
    const int got = Decode(data, size, image);
    // A declined file leaves a freed image behind, so the caller can start afresh with tinyexr.
    if (got < 0) Image_free(image);
    return got;
  } catch (const std::exception& e) {
    Image_free(image);
    return Image_set_exception_error("Image_read_exr", e);
  }
}

// Maps the file and tries the own decoder; just a result of -1 leads on to tinyexr, so a file
// found to be damaged is not tried a second time.
int Image_read_exr(const char* path, Image* image, char* message, uint64_t message_size) {
  // A null or zero-sized message buffer is allowed, and snprintf cuts the text to fit with its
  // NUL.
  const auto say = [&](const char* format, const char* text) {
    if (message && message_size) std::snprintf(message, message_size, format, text);
  };
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!path || !BrimFileIO_map_readonly(path, &map)) {
    Image_free(image);
    say("Image_read_exr: %s", "cannot open image");
    return 0;
  }
  // A mapping without data still passes a valid pointer, so that a size of 0 is reported as a
  // truncated image and not as a null one.
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = map.data ? reinterpret_cast<const uint8_t*>(map.data) : &kNothing;
  const int got = Image_read_exr_memory(bytes, map.size, image);
  // The stored text already has its prefix, so it is copied without adding another.
  if (got == 0) say("%s", Image_last_error());
  int ok = got;
  if (got < 0) {
    std::string reason;
    ok = Exr_tinyexr_read(path, image, &reason);
    if (!ok) {
      Image_free(image);
      say("Image_read_exr: %s", reason.c_str());
    }
  }
  // Comes after both decoders, as the chunk references point into the mapping while the own one
  // runs.
  BrimFileIO_unmap(&map);
  return ok;
}

}  // namespace brim
