// The usda serialiser: a layer's text as pieces, with its array jobs
// formatted on the pool, and the number formatting it uses.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"

namespace brim_usdw {

struct TextPiece {
  uint8_t kind = 1;  // 1 text, 0 array job
  std::string text;
  int32_t array = -1;
  uint64_t first = 0;
  uint64_t end = 0;
  uint64_t capacity = 0;
  std::unique_ptr<char[]> buffer;
  uint64_t length = 0;
};

struct UsdaWriter {
  const Layer* layer = nullptr;
  std::vector<TextPiece> pieces;
  std::string text;
};

// Always true; the text of `layer` as pieces.
bool BrimUsdWriter_serialize_usda(const Layer& layer, bool serial, PieceList* out);
void BrimUsdWriter_usda_header(UsdaWriter* w);
void BrimUsdWriter_usda_prim(UsdaWriter* w, int32_t index, int depth);
void BrimUsdWriter_usda_value(UsdaWriter* w, std::string* text, const Value& value);
void BrimUsdWriter_usda_list_op(UsdaWriter* w, const char* word, const std::vector<Reference>& list, int depth);
void BrimUsdWriter_usda_quote(std::string* text, std::string_view s);
void BrimUsdWriter_usda_asset(std::string* text, std::string_view s);
void BrimUsdWriter_usda_flush_text(UsdaWriter* w);
uint64_t BrimUsdWriter_format_array_job(const Layer& layer, TextPiece* job);

// Elements per array job of an array, and the text bound of one element.
uint64_t BrimUsdWriter_usda_element_bound(const ArraySource& array);
uint64_t BrimUsdWriter_usda_job_elements(const ArraySource& array);

// Shortest round-trip digits laid out in fixed or scientific notation; NaN
// "0", infinities the largest finite value, -0 "0". Each returns the end of
// what it wrote (at most 24, 15 and 20 characters).
char* BrimUsdWriter_format_double(char* dest, double x);
char* BrimUsdWriter_format_float(char* dest, float x);
char* BrimUsdWriter_format_int(char* dest, int64_t x);

}  // namespace brim_usdw
