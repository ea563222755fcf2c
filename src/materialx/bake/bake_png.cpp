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
  PngBytes bytes;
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

void Put_bytes(PngBytes* out, const uint8_t* data, size_t length) { out->insert(out->end(), data, data + length); }

void Put_chunk(PngBytes* out, const char* type, const uint8_t* data, size_t length) {
  uint8_t head[8];
  Png_put_u32_be(head, static_cast<uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  Put_bytes(out, head, 8);
  if (length) Put_bytes(out, data, length);
  const uLong crc = Crc_of(crc32(0L, reinterpret_cast<const Bytef*>(type), 4), data, length);
  uint8_t tail[4];
  Png_put_u32_be(tail, static_cast<uint32_t>(crc));
  Put_bytes(out, tail, 4);
}

// Feeds input to the compressor with the given flush, appending to out
// from *used (grown by doubling); false on a compressor error.
bool Deflate_feed(z_stream* z, const uint8_t* input, size_t length, int flush, PngBytes* out, size_t* used) {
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

struct Encoder {
  uint32_t width, height;
  const uint8_t* texels;
  size_t c, row_bytes;
  PngStripLayout layout;
};

// Filters and deflates one strip onto out from *used: a fresh stream that
// ends on a sync flush, or finishes for the last strip. `filtered` holds one
// row; the Adler-32 of the filtered rows goes to *adler.
// *length gets the strip's filtered byte count.
bool Deflate_strip(const Encoder& e, z_stream* z, uint64_t s, uint8_t* filtered, PngBytes* out, size_t* used,
                   uLong* adler, uint64_t* length) {
  const uint32_t y0 = static_cast<uint32_t>(s) * e.layout.rows_per_strip;
  const uint32_t y1 = std::min(e.height, y0 + e.layout.rows_per_strip);
  *length = uint64_t{e.row_bytes} * (y1 - y0);
  const size_t c = e.c, width = e.width;
  uLong a = adler32(0L, Z_NULL, 0);
  bool ok = true;
  for (uint32_t y = y0; y < y1 && ok; ++y) {
    const uint8_t* row = e.texels + size_t{y} * width * 4;
    uint8_t* o = filtered;
    *o++ = y == 0 ? kFilterNone : kFilterUp;
    if (c == 4) {
      // Whole texels go out: the row (or its difference) in one pass.
      const size_t n = width * 4;
      if (y == 0) {
        std::memcpy(o, row, n);
      } else {
        const uint8_t* up = row - n;
        for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(row[i] - up[i]);
      }
    } else if (y == 0) {
      for (size_t x = 0; x < width; ++x)
        for (size_t k = 0; k < c; ++k) *o++ = row[x * 4 + k];
    } else {
      const uint8_t* up = row - width * 4;
      for (size_t x = 0; x < width; ++x)
        for (size_t k = 0; k < c; ++k) *o++ = static_cast<uint8_t>(row[x * 4 + k] - up[x * 4 + k]);
    }
    a = Adler_of(a, filtered, e.row_bytes);
    ok = Deflate_feed(z, filtered, e.row_bytes, Z_NO_FLUSH, out, used);
  }
  const int flush = s + 1 == e.layout.strips ? Z_FINISH : Z_SYNC_FLUSH;
  ok = ok && Deflate_feed(z, nullptr, 0, flush, out, used);
  *adler = a;
  // A next strip starts a fresh stream on the byte boundary.
  return deflateReset(z) == Z_OK && ok;
}

void Put_header(PngBytes* out, const Encoder& e, int32_t channels) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Put_bytes(out, kSignature, 8);
  uint8_t ihdr[13];
  Png_put_u32_be(ihdr, e.width);
  Png_put_u32_be(ihdr + 4, e.height);
  ihdr[8] = 8;
  // Two channels go out as grey with alpha: plain grey (type 0) would
  // hold one byte a pixel and make the rows too long for the header.
  ihdr[9] = channels == 4 ? 6 : channels == 3 ? 2 : channels == 2 ? 4 : 0;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  Put_chunk(out, "IHDR", ihdr, sizeof(ihdr));
}

constexpr size_t kHeaderBytes = 8 + 25;
constexpr size_t kIdatHead = 10;  // length, type, zlib header

// The IDAT's zlib trailer and CRC, then IEND; the IDAT length goes in at
// idat_at.
bool Put_tail(PngBytes* out, size_t idat_at, uLong adler, uLong crc) {
  const size_t idat_length = out->size() - idat_at - 8 + 4;
  if (idat_length > 0x7fffffffu) return false;  // PNG chunk lengths are 31-bit
  Png_put_u32_be(out->data() + idat_at, static_cast<uint32_t>(idat_length));
  uint8_t sum[8];
  Png_put_u32_be(sum, static_cast<uint32_t>(adler));
  crc = crc32(crc, sum, 4);
  Png_put_u32_be(sum + 4, static_cast<uint32_t>(crc));
  Put_bytes(out, sum, 8);
  Put_chunk(out, "IEND", nullptr, 0);
  return true;
}

// Opens the IDAT chunk with its zlib header; the length is patched later.
uLong Put_idat_head(PngBytes* out) {
  uint8_t head[kIdatHead] = {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x78, 0x01};
  Put_bytes(out, head, kIdatHead);
  return crc32(0L, head + 4, 6);
}

// One thread: the strips deflate straight into the file, so no strip buffer
// is filled and copied. The bytes are those of the parallel path.
bool Encode_serial(const Encoder& e, int32_t channels, PngBytes* out) {
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  bool ok = true;
  try {
    // Most maps deflate to less than half; untouched room costs no pages.
    out->reserve(kHeaderBytes + kIdatHead + 8 + 12 + std::max<size_t>(e.row_bytes * e.height / 2, 4096));
    Put_header(out, e, channels);
    const size_t idat_at = out->size();
    uLong crc = Put_idat_head(out);
    uLong adler = 1;
    std::vector<uint8_t> filtered(e.row_bytes);
    size_t used = out->size();
    for (uint64_t s = 0; s < e.layout.strips && ok; ++s) {
      const size_t from = used;
      uLong a = 1;
      uint64_t length = 0;
      ok = Deflate_strip(e, &z, s, filtered.data(), out, &used, &a, &length);
      adler = s == 0 ? a : adler32_combine(adler, a, static_cast<z_off_t>(length));
      crc = Crc_of(crc, out->data() + from, used - from);
    }
    out->resize(used);
    ok = ok && Put_tail(out, idat_at, adler, crc);
  } catch (...) {
    ok = false;
  }
  deflateEnd(&z);
  return ok;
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

bool Png_encode_bake(uint32_t width, uint32_t height, const uint8_t* texels, int32_t channels, PngBytes* out) {
  if (!out || width == 0 || height == 0 || !texels || channels < 1 || channels > 4) return false;
  const Encoder e{width, height, texels, static_cast<size_t>(channels), 1 + size_t{width} * channels,
                  Png_bake_strip_layout(height)};
  // The checksum joins take a z_off_t length, 32 bits on Windows.
  if (uint64_t{e.row_bytes} * std::min(height, e.layout.rows_per_strip) > kMaxStripBytes) return false;
  out->clear();
  if (e.layout.strips == 1 || brim::Parallel_is_serial() || brim::Parallel_thread_count() == 1)
    return Encode_serial(e, channels, out);
  std::vector<Strip> strips;
  try {
    strips.resize(e.layout.strips);
  } catch (...) {
    return false;
  }
  std::atomic<int32_t> errors{0};
  brim::Parallel_for(0, e.layout.strips, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
      errors.fetch_add(1);
      return;
    }
    try {
      // One filtered row at a time: the row, its checksum and the
      // compressor's reads stay in cache.
      std::vector<uint8_t> filtered(e.row_bytes);
      for (uint64_t s = lo; s < hi; ++s) {
        Strip& st = strips[s];
        // Most maps deflate to less than half; untouched room costs no pages.
        st.bytes.resize(std::max<size_t>(e.row_bytes * e.layout.rows_per_strip / 2, 4096));
        size_t used = 0;
        uLong a = 1;
        if (!Deflate_strip(e, &z, s, filtered.data(), &st.bytes, &used, &a, &st.length)) errors.fetch_add(1);
        st.bytes.resize(used);
        st.adler = static_cast<uint32_t>(a);
        st.crc = static_cast<uint32_t>(Crc_of(crc32(0L, Z_NULL, 0), st.bytes.data(), st.bytes.size()));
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
    size_t total = kHeaderBytes + kIdatHead + 8 + 12;
    for (const Strip& s : strips) total += s.bytes.size();
    out->reserve(total);
    Put_header(out, e, channels);
    const size_t idat_at = out->size();
    // The strips' CRCs were taken in parallel and are joined here, so the
    // big chunk is neither copied twice nor read again.
    uLong crc = Put_idat_head(out);
    for (const Strip& s : strips) {
      Put_bytes(out, s.bytes.data(), s.bytes.size());
      crc = crc32_combine(crc, s.crc, static_cast<z_off_t>(s.bytes.size()));
    }
    return Put_tail(out, idat_at, adler, crc);
  } catch (...) {
    return false;
  }
}

bool Png_write_bake(const char* path, uint32_t width, uint32_t height, const uint8_t* texels, int32_t channels) {
  if (!path) return false;
  PngBytes bytes;
  if (!Png_encode_bake(width, height, texels, channels, &bytes)) return false;
  return brim::BrimFileIO_write_file(path, bytes.data(), bytes.size()) != 0;
}

}  // namespace brim_mtlx
