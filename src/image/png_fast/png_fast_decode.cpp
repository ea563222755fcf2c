// The fast PNG reader: chunk scan, gathering of the image data, inflation
// into the filtered rows, then the row stage (unfilter and convert).
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/png/png.h"
#include "image/png_fast/png_fast.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Decodes a PNG held in memory into packed RGBA pixels. PngFast_decode walks the chunks twice,
// first to read the header and palette and add up the IDAT sizes, then to join the IDAT data into
// one buffer, which is inflated into filtered rows. PngFast_row_stage turns those rows into output
// pixels, either after inflation or on a second thread that follows the job's progress counter.
// The job must be filled in before that thread starts, and the thread joined before the buffers
// are freed.
constexpr uint32_t kPngFastMaxSide = 65536;
constexpr uint64_t kPngFastGatherSlack = 32;
constexpr uint64_t kPngFastFilteredSlack = 64;
constexpr uint64_t kPngFastRowSlack = 32;
constexpr uint64_t kPngFastOutputSlack = 16;
// DEFLATE makes at most 258 bytes from two bits: data that cannot fill the
// image is refused before its buffers exist.
constexpr uint64_t kDeflateMaxExpansion = 1032;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Each byte is widened before its shift, so a high first byte cannot run into the sign of an int.
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Frees every buffer of one decode on the way out.
struct Buffers {
  // The null defaults let the destructor run from any return, whichever buffers exist by then.
  uint8_t* gathered = nullptr;
  uint8_t* filtered = nullptr;
  uint8_t* output = nullptr;
  ~Buffers() {
    Heap_free(gathered);
    Heap_free(filtered);
    Heap_free(output);
  }
};

// Relies on a little-endian host, where the first two bytes of v are its low 16 bits.
inline void Put16(uint8_t* d, uint32_t v) { std::memcpy(d, &v, 2); }

// Images from this many pixels up unfilter on a second thread while the
// calling thread inflates.
constexpr uint64_t kPngFastRowThreadPixels = 262144;

// Gives the row stage the void* signature that a thread start takes.
void PngFast_row_thread(void* job) { PngFast_row_stage(static_cast<PngFastJob*>(job)); }

}  // namespace

// At 10,000,000 ticks a second, 25,000 ticks come out as 2.5 ms.
double PngFast_now_ms() {
  return static_cast<double>(Os_perf_counter()) * 1000.0 / static_cast<double>(Os_perf_frequency());
}

void PngFast_convert_row(PngFastJob* job, const uint8_t* row, uint32_t index) {
  const uint64_t w = job->width;
  // With height 4 and flip set, row 0 goes to output row 3.
  const uint64_t y = job->flip ? job->height - 1 - index : index;
  const uint32_t ch = job->channels;
  uint8_t* out = job->output + y * w * (job->want_16bit ? 8 : 4);
  const bool deep = job->bit_depth == 16;
  // Sample s of pixel x as 16 bits (8-bit sources scaled by 257).
  auto sample16 = [&](uint64_t x, uint32_t s) -> uint32_t {
    if (deep) return uint32_t{row[(x * ch + s) * 2]} << 8 | row[(x * ch + s) * 2 + 1];
    // Multiplying by 257 repeats the byte, 0xAB to 0xABAB, so 255 reaches 65535 and the later
    // shift by 8 gives back the exact source byte.
    return row[x * ch + s] * 257u;
  };
  for (uint64_t x = 0; x < w; ++x) {
    uint32_t r, g, b, a;
    if (job->color_type == 3) {
      // The palette has 256 entries, so no index byte can reach past it; entries the file leaves
      // out read as opaque black.
      const uint8_t* e = job->palette + uint64_t{row[x]} * 4;
      r = e[0] * 257u, g = e[1] * 257u, b = e[2] * 257u, a = e[3] * 257u;
    } else if (ch <= 2) {
      // One or two channels mean grey, with the second as alpha; without one the pixel is opaque.
      r = g = b = sample16(x, 0);
      a = ch == 2 ? sample16(x, 1) : 65535;
    } else {
      r = sample16(x, 0), g = sample16(x, 1), b = sample16(x, 2);
      a = ch == 4 ? sample16(x, 3) : 65535;
    }
    if (job->want_16bit) {
      uint8_t* d = out + x * 8;
      Put16(d, r), Put16(d + 2, g), Put16(d + 4, b), Put16(d + 6, a);
    } else {
      // Sixteen-bit samples keep their high byte.
      uint8_t* d = out + x * 4;
      d[0] = static_cast<uint8_t>(r >> 8), d[1] = static_cast<uint8_t>(g >> 8);
      d[2] = static_cast<uint8_t>(b >> 8), d[3] = static_cast<uint8_t>(a >> 8);
    }
  }
}

void PngFast_row_stage(PngFastJob* job) {
  const uint64_t stride = job->row_bytes + 1;
  // Two buffers are enough, because a filter refers to no row older than the previous one.
  uint8_t* rows[2] = {static_cast<uint8_t*>(Heap_alloc(job->row_bytes + kPngFastRowSlack)),
                      static_cast<uint8_t*>(Heap_alloc(job->row_bytes + kPngFastRowSlack))};
  struct RowScope {
    uint8_t** rows;
    ~RowScope() {
      Heap_free(rows[0]);
      Heap_free(rows[1]);
    }
  } scope{rows};
  // Leaves done false, which PngFast_decode takes as failure.
  if (!rows[0] || !rows[1]) return;
  job->done = false;
  for (uint32_t i = 0; i < job->height; ++i) {
    // Row i is complete once i + 1 strides exist: with a stride of 9, row 2 needs 27 bytes.
    const uint64_t need = stride * (uint64_t{i} + 1);
    // Acquire pairs with the release store in the inflater, so the bytes below the count are
    // visible here.
    while (job->progress.load(std::memory_order_acquire) < need) {
      // Relaxed order is enough, since the flag publishes no other data.
      if (job->abort.load(std::memory_order_relaxed)) return;
      Os_cpu_pause();
      if (job->progress.load(std::memory_order_acquire) < need) Os_yield();
    }
    const uint8_t* src = job->filtered + stride * i;
    uint8_t* row = rows[i & 1];
    // Unfiltering works on a copy because the inflater may still read these filtered bytes as the
    // source of later matches.
    std::memcpy(row, src + 1, job->row_bytes);
    // The buffers alternate by row parity, so the other one still holds the previous row
    // unfiltered.
    if (!PngFast_unfilter_row(row, i ? rows[(i - 1) & 1] : nullptr, job->row_bytes, job->bytes_per_pixel, src[0]))
      return;
    PngFast_convert_row(job, row, i);
  }
  job->done = true;
}

int PngFast_decode(const uint8_t* bytes, uint64_t size, int32_t want_16bit, int32_t flip, uint8_t** pixels,
                   uint32_t* width, uint32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  const double t0 = PngFast_now_ms();
  // The size test also keeps the first unsigned `size - at` below from wrapping.
  if (!bytes || !pixels || !width || !height || size <= 32 || std::memcmp(bytes, kPngSignature, 8) != 0) return 0;
  uint32_t w = 0, h = 0, depth = 0, color = 0, interlace = 1;
  bool have_header = false, have_palette = false, have_trns = false;
  uint64_t idat_total = 0;
  auto job = std::make_unique<PngFastJob>();
  // Every alpha starts opaque, and tRNS may then replace the first entries.
  for (uint32_t i = 0; i < 256; ++i) job->palette[i * 4 + 3] = 255;
  for (uint64_t at = 8; size - at >= 12;) {
    const uint64_t length = Be32(bytes + at);
    const uint8_t* type = bytes + at + 4;
    const uint8_t* data = bytes + at + 8;
    // The 12 bytes are length, type and CRC. This check keeps `at` within size after each step, so
    // the subtraction in the loop condition cannot wrap.
    if (length > size - at - 12) return 0;
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
      w = Be32(data), h = Be32(data + 4), depth = data[8], color = data[9], interlace = data[12];
      have_header = true;
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      if (length / 3 > 256) return 0;
      // Copies three of every four bytes, leaving alias alpha bytes as they were.
      for (uint64_t e = 0; e < length / 3; ++e) std::memcpy(job->palette + e * 4, data + e * 3, 3);
      have_palette = true;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      have_trns = true;
      // The colour type is known only once IHDR has been read; until then color is 0 and the
      // alphas are ignored.
      if (color == 3)
        for (uint64_t e = 0; e < length && e < 256; ++e) job->palette[e * 4 + 3] = data[e];
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      idat_total += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + length;
  }
  if (!have_header || w == 0 || h == 0 || w > kPngFastMaxSide || h > kPngFastMaxSide || interlace != 0) return 0;
  if ((depth != 8 && depth != 16) || (color != 0 && color != 2 && color != 3 && color != 4 && color != 6)) return 0;
  if (color == 3 && (depth != 8 || !have_palette)) return 0;
  if (have_trns && color != 3) return 0;
  // The zlib header alone takes two bytes, which are skipped before inflating.
  if (idat_total < 2) return 0;
  // The library's decode limit, before anything the size asks for exists.
  if (uint64_t{w} * h > kImageDecodePixelBudget) return 0;
  const uint32_t channels = color == 0 || color == 3 ? 1 : color == 2 ? 3 : color == 4 ? 2 : 4;
  // Colour type 2 at 16 bits has 3 channels and so 6 bytes per pixel, the distance filters look
  // back.
  const uint32_t bpp = channels * depth / 8;
  const uint64_t row_bytes = uint64_t{w} * bpp;
  // A 1000x1000 RGBA8 image needs 4,001,000 filtered bytes, so fewer than 3876 bytes of IDAT data
  // are refused.
  if ((row_bytes + 1) * h > (idat_total + 1) * kDeflateMaxExpansion) return 0;

  Buffers buf;
  buf.gathered = static_cast<uint8_t*>(Heap_alloc(idat_total + kPngFastGatherSlack));
  if (!buf.gathered) return 0;
  uint64_t gathered = 0;
  // Steps and stops exactly as the first walk did, so the copies add up to idat_total and the
  // lengths need no second check.
  for (uint64_t at = 8; size - at >= 12;) {
    const uint64_t length = Be32(bytes + at);
    const uint8_t* type = bytes + at + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      std::memcpy(buf.gathered + gathered, bytes + at + 8, length);
      gathered += length;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    }
    at += 12 + length;
  }
  std::memset(buf.gathered + gathered, 0, kPngFastGatherSlack);
  const uint8_t cmf = buf.gathered[0], flg = buf.gathered[1];
  // Requires method 8 (deflate), a header divisible by 31 and no preset dictionary: 78 01 passes,
  // as 0x7801 is 30721 = 31 * 991.
  if ((cmf & 15) != 8 || ((uint32_t{cmf} << 8) | flg) % 31 != 0 || (flg & 0x20)) return 0;

  const uint64_t filtered_size = (row_bytes + 1) * h;
  buf.filtered = static_cast<uint8_t*>(Heap_alloc(filtered_size + kPngFastFilteredSlack));
  buf.output = static_cast<uint8_t*>(Heap_alloc(uint64_t{w} * h * (want_16bit ? 8 : 4) + kPngFastOutputSlack));
  if (!buf.filtered || !buf.output) return 0;
  std::memset(buf.filtered + filtered_size, 0, kPngFastFilteredSlack);
  job->width = w, job->height = h, job->bit_depth = depth, job->color_type = color;
  job->channels = channels, job->bytes_per_pixel = bpp, job->row_bytes = row_bytes;
  job->want_16bit = want_16bit != 0, job->flip = flip != 0;
  job->filtered = buf.filtered;
  job->output = buf.output;
  job->progress.store(0);
  job->abort.store(false);
  job->done = false;
  const double t1 = PngFast_now_ms();
  OsThread row_thread;
  // 512x512 is just large enough. If the thread cannot start, threaded is false and the rows are
  // done on this thread after inflation.
  const bool threaded = uint64_t{w} * h >= kPngFastRowThreadPixels &&
                        Os_thread_start_joinable(&row_thread, PngFast_row_thread, job.get());
  const int inflated =
      PngFast_inflate(buf.gathered + 2, gathered - 2, buf.filtered, filtered_size, threaded ? &job->progress : nullptr);
  const double t2 = PngFast_now_ms();
  if (threaded) {
    // A row stage still waiting for bytes that will never come must stop.
    if (!inflated) job->abort.store(true, std::memory_order_relaxed);
    // The join must come before any return, since the thread uses the job and the buffers; it also
    // makes its write to done visible here.
    Os_thread_join(&row_thread);
    if (!inflated) return 0;
  } else {
    if (!inflated) return 0;
    // Publishes all bytes at once, so the row stage runs through without waiting.
    job->progress.store(filtered_size, std::memory_order_release);
    PngFast_row_stage(job.get());
  }
  // Catches what the row stage reports no other way: a bad filter type or a failed row allocation.
  if (!job->done) return 0;
  if (Os_env_is_set("BRIM_PNG_FAST_TIMING")) {
    // The totals cover every inflation timed so far in the process, while the inflate and
    // rows_done times both count from t1 and overlap.
    const PngFastTotals totals = PngFast_inflate_totals();
    std::fprintf(stderr,
                 "[png_fast] %ux%u depth=%u color=%u gather=%.1f inflate=%.1f rows_done=%.1f ms in=%.1fMB "
                 "blocks=%ld tables=%.1fms\n",
                 w, h, depth, color, t1 - t0, t2 - t1, PngFast_now_ms() - t1, static_cast<double>(idat_total) / 1e6,
                 static_cast<long>(totals.blocks), totals.table_ms);
  }
  *pixels = buf.output;
  // The caller owns the pixels now; without this the destructor would free them.
  buf.output = nullptr;
  *width = w;
  *height = h;
  return 1;
}

int Image_read_png_fast(const char* path, int32_t want_16bit, int32_t flip, uint8_t** pixels, uint32_t* width,
                        uint32_t* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !pixels || !width || !height || Os_env_is_set("BRIM_PNG_FAST_DISABLE")) return 0;
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!BrimFileIO_map_readonly(path, &map)) return 0;
  const int ok = PngFast_decode(reinterpret_cast<const uint8_t*>(map.data), map.size, want_16bit, flip, pixels,
                                width, height);
  // The pixels are in their own heap buffer, so the mapping can go before they are used.
  BrimFileIO_unmap(&map);
  return ok;
}

}  // namespace brim
