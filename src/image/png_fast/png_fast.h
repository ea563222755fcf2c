// The fast PNG path: PNG files straight into packed RGBA8 or RGBA16, over
// its own DEFLATE decoder (two-level decode tables built from code lengths,
// whole-buffer inflation that publishes the bytes made at every block end)
// and a row stage that unfilters and converts rows as they become complete.
// It is opportunistic: anything outside its path is refused with 0 and no
// message, and the caller falls back to its other decoders.
#pragma once

#include <atomic>
#include <cstdint>

namespace brim {

// Decode-table entry: bits 0-7 the bits this level consumes; the flags
// below; bits 12-15 the extra bits of a base (for a link: the second-level
// table's index width); bits 16-31 the literal byte, the base length or
// distance, or a link's second-level start index. 0 marks a code that the
// lengths leave unused.
constexpr uint32_t kPngFastLiteral = 1u << 8;
constexpr uint32_t kPngFastEndOfBlock = 1u << 9;
constexpr uint32_t kPngFastLink = 1u << 10;
constexpr uint32_t kPngFastBase = 1u << 11;
// Table sizes: a first level of 2^11 (literal/length) or 2^8 (distance)
// entries plus room for every second-level table the longest codes can need.
constexpr uint32_t kPngFastLitLenBits = 11;
constexpr uint32_t kPngFastDistBits = 8;
constexpr uint32_t kPngFastLitLenEntries = 6656;
constexpr uint32_t kPngFastDistEntries = 4352;

// The symbol templates (literal values, end of block, the length and
// distance bases with their extra bits); built once per process.
void PngFast_init_static_tables();
// Fills table from code lengths (0 = unused) of count symbols whose templates
// are given: codes up to first_bits long directly, longer ones through second
// level tables placed after the first 2^first_bits entries. 0 for an
// over-subscribed set of lengths or one that needs more than capacity
// entries; an incomplete set is accepted (its holes stay 0).
[[nodiscard]] int PngFast_build_table(const uint8_t* lengths, uint32_t count, const uint32_t* templates,
                                      uint32_t first_bits, uint32_t* table, uint32_t capacity);
// Inflates raw DEFLATE data into exactly output_size bytes: 1 when the final
// block ends there, 0 for any fault (bad block type, bad tables, a distance
// before the start, output overflow, input exhausted) or a short result.
// progress (may be null) receives the bytes produced, with release order, at
// every block end; bytes below a published count are never written again.
[[nodiscard]] int PngFast_inflate(const uint8_t* input, uint64_t input_size, uint8_t* output, uint64_t output_size,
                                  std::atomic<uint64_t>* progress);

// Process-wide running totals of PngFast_inflate while BRIM_PNG_FAST_TIMING
// is set: dynamic blocks whose tables were built and the milliseconds spent
// building them. Never reset.
struct PngFastTotals {
  int64_t blocks;
  double table_ms;
};
PngFastTotals PngFast_inflate_totals();
// Milliseconds of the high-resolution performance counter.
double PngFast_now_ms();

// The record the inflating thread and the row stage share.
struct PngFastJob {
  uint32_t width, height, bit_depth, color_type, channels, bytes_per_pixel;
  uint64_t row_bytes;
  bool want_16bit, flip;
  uint8_t palette[256 * 4];     // R, G, B, A; unset entries (0, 0, 0, 255)
  const uint8_t* filtered;      // height rows of 1 + row_bytes bytes
  uint8_t* output;              // width * height pixels of 4 or 8 bytes
  std::atomic<uint64_t> progress;  // filtered bytes complete
  std::atomic<bool> abort;
  bool done;
};

// Undoes one row's filter in place (row holds the filtered bytes; prev the
// previous unfiltered row or null for the first); 0 for a type above 4.
[[nodiscard]] int PngFast_unfilter_row(uint8_t* row, const uint8_t* prev, uint64_t row_bytes, uint32_t bytes_per_pixel,
                                       uint32_t filter);
// Writes output row index (height - 1 - index when flipping) from an
// unfiltered row.
void PngFast_convert_row(PngFastJob* job, const uint8_t* row, uint32_t index);
// Every row in order, each once the progress counter covers it; stops when
// the abort flag rises or a filter type is bad; sets done after the last.
void PngFast_row_stage(PngFastJob* job);
// PNG bytes to a new engine-heap buffer (16 bytes of slack; the caller frees
// it with Image_free_pixels) of RGBA8, or RGBA16 in native order; flip puts
// the bottom row first. 0 with every output zero for anything outside the
// fast path: interlacing, depths other than 8 and 16, tRNS outside palettes,
// sides above 65536, sizes past the decode budget, bad zlib headers, corrupt
// data. The Adler-32 trailer is not checked.
// Images of 262144 pixels or more unfilter on a second thread while this one
// inflates. With BRIM_PNG_FAST_TIMING set (read on every call) a decoded
// file prints one "[png_fast]" line of stage times to standard error.
[[nodiscard]] int PngFast_decode(const uint8_t* bytes, uint64_t size, int32_t want_16bit, int32_t flip,
                                 uint8_t** pixels, uint32_t* width, uint32_t* height);
// The file through PngFast_decode; 0 without a message also when
// BRIM_PNG_FAST_DISABLE is set (read on every call).
[[nodiscard]] int Image_read_png_fast(const char* path, int32_t want_16bit, int32_t flip, uint8_t** pixels,
                                      uint32_t* width, uint32_t* height);

}  // namespace brim
