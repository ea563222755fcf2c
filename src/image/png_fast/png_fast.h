// The fast PNG path's own DEFLATE decoder: two-level decode tables built
// from code lengths (entries in the layout below), whole-buffer inflation of
// raw DEFLATE data with the count of bytes produced published at every block
// end, so a second thread can follow the output. The decoder itself and its
// row thread arrive with the fast PNG reader.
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
// every block end.
[[nodiscard]] int PngFast_inflate(const uint8_t* input, uint64_t input_size, uint8_t* output, uint64_t output_size,
                                  std::atomic<uint64_t>* progress);

}  // namespace brim
