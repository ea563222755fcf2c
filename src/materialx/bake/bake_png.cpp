// PNG files of baked maps: strips of Up-filtered rows deflated in parallel,
// each ending on a byte boundary (sync flush) so that their outputs join
// into one stream, the last one finished; Adler-32 sums joined in order.
#include <zlib.h>

#include <atomic>
#include <cstring>

#include "materialx/bake/bake_png.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim_mtlx {

namespace {

constexpr uint32_t kMinRowsPerStrip = 8;
constexpr uint32_t kMaxStrips = 128;
constexpr int kDeflateLevel = 1;
constexpr int kWindowBits = -15;  // raw deflate, 32 KiB window
constexpr int kMemLevel = 8;
constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterUp = 2;
constexpr uint64_t kMaxStripBytes = 0x7fffffffu;

struct Strip {
  std::vector<uint8_t> bytes;
  uint32_t adler = 1;   // of the filtered bytes
  uint64_t length = 0;  // filtered bytes
  uint32_t crc = 0;     // of the deflated bytes, for the IDAT chunk's CRC
};

uLong Adler_of(uLong adler, const uint8_t* data, size_t length) {
  for (size_t done = 0; done < length;) {
    const uInt n = static_cast<uInt>(std::min<size_t>(length - done, 1u << 30));
    adler = adler32(adler, data + done, n);
    done += n;
  }
  return adler;
}

uLong Crc_of(uLong crc, const uint8_t* data, size_t length) {
  // crc32 takes a 32-bit length.
  for (size_t done = 0; done < length;) {
    const uInt n = static_cast<uInt>(std::min<size_t>(length - done, 1u << 30));
    crc = crc32(crc, data + done, n);
    done += n;
  }
  return crc;
}

void Put_chunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t length) {
  uint8_t head[8];
  Png_put_u32_be(head, static_cast<uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  out->insert(out->end(), head, head + 8);
  if (length) out->insert(out->end(), data, data + length);
  const uLong crc = Crc_of(crc32(0L, reinterpret_cast<const Bytef*>(type), 4), data, length);
  uint8_t tail[4];
  Png_put_u32_be(tail, static_cast<uint32_t>(crc));
  out->insert(out->end(), tail, tail + 4);
}

// Feeds input to the compressor with the given flush, appending to out
// from *used (grown by doubling); false on a compressor error.
bool Deflate_feed(z_stream* z, const uint8_t* input, size_t length, int flush, std::vector<uint8_t>* out,
                  size_t* used) {
  if (length > (1u << 31)) return false;
  z->next_in = const_cast<Bytef*>(input);
  z->avail_in = static_cast<uInt>(length);
  for (;;) {
    if (out->size() - *used < 256) out->resize(std::max<size_t>(out->size() * 2, 4096));
    z->next_out = out->data() + *used;
    z->avail_out = static_cast<uInt>(std::min<size_t>(out->size() - *used, 1u << 30));
    const uInt room = z->avail_out;
    const int rc = deflate(z, flush);
    *used += room - z->avail_out;
    if (rc == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH) {
      if (rc == Z_STREAM_END) return true;
    } else if (z->avail_in == 0 && z->avail_out > 0) {
      return true;
    }
    if (z->avail_out > 0 && rc != Z_OK) return false;  // no progress with room left
  }
}

}  // namespace

void Png_put_u32_be(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

PngStripLayout Png_bake_strip_layout(uint32_t height) {
  PngStripLayout l;
  if (height == 0) return l;
  l.rows_per_strip = std::max(kMinRowsPerStrip, (height + kMaxStrips - 1) / kMaxStrips);
  l.strips = (height + l.rows_per_strip - 1) / l.rows_per_strip;
  return l;
}

bool Png_encode_bake(uint32_t width, uint32_t height, const uint8_t* texels, int32_t channels,
                     std::vector<uint8_t>* out) {
  if (!out || width == 0 || height == 0 || !texels || channels < 1 || channels > 4) return false;
  const PngStripLayout layout = Png_bake_strip_layout(height);
  const size_t c = static_cast<size_t>(channels);
  const size_t row_bytes = 1 + size_t{width} * c;
  std::vector<Strip> strips;
  try {
    strips.resize(layout.strips);
  } catch (...) {
    return false;
  }
  std::atomic<int32_t> errors{0};
  brim::Parallel_for(0, layout.strips, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
      errors.fetch_add(1);
      return;
    }
    try {
      // One filtered row at a time: the row, its checksum and the
      // compressor's reads stay in cache.
      std::vector<uint8_t> filtered(row_bytes);
      for (uint64_t s = lo; s < hi; ++s) {
        const uint32_t y0 = static_cast<uint32_t>(s) * layout.rows_per_strip;
        const uint32_t y1 = std::min(height, y0 + layout.rows_per_strip);
        Strip& st = strips[s];
        st.length = uint64_t{row_bytes} * (y1 - y0);
        // The checksum joins take a z_off_t length, 32 bits on Windows.
        if (st.length > kMaxStripBytes) {
          errors.fetch_add(1);
          break;
        }
        st.bytes.resize(std::max<size_t>(st.length / 2, 4096));  // most maps deflate to less than half
        size_t used = 0;
        uLong a = adler32(0L, Z_NULL, 0);
        bool ok = true;
        for (uint32_t y = y0; y < y1 && ok; ++y) {
          const uint8_t* row = texels + size_t{y} * width * 4;
          uint8_t* o = filtered.data();
          *o++ = y == 0 ? kFilterNone : kFilterUp;
          if (c == 4) {
            // Whole texels go out: the row (or its difference) in one pass.
            const size_t n = size_t{width} * 4;
            if (y == 0) {
              std::memcpy(o, row, n);
            } else {
              const uint8_t* up = row - n;
              for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - up[i]);
            }
          } else if (y == 0) {
            for (uint32_t x = 0; x < width; ++x)
              for (size_t k = 0; k < c; ++k) *o++ = row[size_t{x} * 4 + k];
          } else {
            const uint8_t* up = row - size_t{width} * 4;
            for (uint32_t x = 0; x < width; ++x)
              for (size_t k = 0; k < c; ++k)
                *o++ = static_cast<uint8_t>(row[size_t{x} * 4 + k] - up[size_t{x} * 4 + k]);
          }
          a = Adler_of(a, filtered.data(), row_bytes);
          ok = Deflate_feed(&z, filtered.data(), row_bytes, Z_NO_FLUSH, &st.bytes, &used);
        }
        const int flush = s + 1 == layout.strips ? Z_FINISH : Z_SYNC_FLUSH;
        ok = ok && Deflate_feed(&z, nullptr, 0, flush, &st.bytes, &used);
        if (!ok) errors.fetch_add(1);
        st.bytes.resize(used);
        st.adler = static_cast<uint32_t>(a);
        st.crc = static_cast<uint32_t>(Crc_of(crc32(0L, Z_NULL, 0), st.bytes.data(), st.bytes.size()));
        // A worker's next strip starts a fresh stream on the byte boundary.
        if (deflateReset(&z) != Z_OK) errors.fetch_add(1);
      }
    } catch (...) {
      errors.fetch_add(1);
    }
    deflateEnd(&z);
  });
  if (errors.load() != 0) return false;
  uLong adler = strips[0].adler;
  for (size_t s = 1; s < strips.size(); ++s)
    adler = adler32_combine(adler, strips[s].adler, static_cast<z_off_t>(strips[s].length));
  try {
    size_t total = 8 + 25 + 12 + 12 + 6;
    for (const Strip& s : strips) total += s.bytes.size();
    out->clear();
    out->reserve(total);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out->insert(out->end(), kSignature, kSignature + 8);
    uint8_t ihdr[13];
    Png_put_u32_be(ihdr, width);
    Png_put_u32_be(ihdr + 4, height);
    ihdr[8] = 8;
    // Two channels go out as grey with alpha: plain grey (type 0) would
    // hold one byte a pixel and make the rows too long for the header.
    ihdr[9] = channels == 4 ? 6 : channels == 3 ? 2 : channels == 2 ? 4 : 0;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    Put_chunk(out, "IHDR", ihdr, sizeof(ihdr));
    // IDAT straight into the file: the strips' CRCs were taken in parallel
    // and are joined here, so the big chunk is neither copied twice nor
    // read again.
    size_t idat_length = 2 + 4;
    for (const Strip& s : strips) idat_length += s.bytes.size();
    if (idat_length > 0x7fffffffu) return false;  // PNG chunk lengths are 31-bit
    uint8_t head[10];
    Png_put_u32_be(head, static_cast<uint32_t>(idat_length));
    std::memcpy(head + 4, "IDAT", 4);
    head[8] = 0x78;
    head[9] = 0x01;
    out->insert(out->end(), head, head + 10);
    uLong crc = crc32(0L, head + 4, 6);
    for (const Strip& s : strips) {
      out->insert(out->end(), s.bytes.begin(), s.bytes.end());
      crc = crc32_combine(crc, s.crc, static_cast<z_off_t>(s.bytes.size()));
    }
    uint8_t sum[8];
    Png_put_u32_be(sum, static_cast<uint32_t>(adler));
    crc = crc32(crc, sum, 4);
    Png_put_u32_be(sum + 4, static_cast<uint32_t>(crc));
    out->insert(out->end(), sum, sum + 8);
    Put_chunk(out, "IEND", nullptr, 0);
  } catch (...) {
    return false;
  }
  return true;
}

bool Png_write_bake(const char* path, uint32_t width, uint32_t height, const uint8_t* texels, int32_t channels) {
  if (!path) return false;
  std::vector<uint8_t> bytes;
  if (!Png_encode_bake(width, height, texels, channels, &bytes)) return false;
  return brim::BrimFileIO_write_file(path, bytes.data(), bytes.size()) != 0;
}

}  // namespace brim_mtlx
