// Text to rows and vectors of a search model: folding, word pieces (ASCII
// words split at lower-to-upper changes, non-ASCII words, dictionary-cut CJK
// segments), the tokenizer and the sum-of-words encoders. Everything here
// only reads the model and allocates nothing: word buffers, the used-row list
// and the segment table live on the stack.
#pragma once

#include <cstdint>

#include "ml/search_model/search_model.h"

namespace brim {

constexpr int32_t kSearchWordMax = 95;
constexpr int32_t kSearchUsedRows = 256;

enum SearchEncodeFlag : uint32_t {
  kSearchExpandNeighbours = 1,
  kSearchFallbacks = 2,
  kSearchFrequencyWeight = 4,
};

// Folds at most `length` bytes of text (stopping early at a zero byte) into
// out[96]: ASCII capitals and the Latin-1 capitals U+00C0-U+00DE (not U+00D7)
// lower-cased, at most 95 bytes written. Returns the bytes written; out is
// zero-terminated.
int32_t SearchML_fold_text(const char* text, uint64_t length, char* out);

// Code point at `pos` and the end of its sequence (clamped to length);
// following bytes are not validated.
uint32_t SearchML_decode_utf8(const uint8_t* text, int64_t length, int64_t pos, int64_t* end);
bool SearchML_is_cjk(uint32_t code_point);
// End of the longest dictionary surface among the first eight characters
// from start (inside [start, run_end)); one character when none is found.
int64_t SearchML_segment_cjk(const SearchMLModel* model, const uint8_t* text, int64_t run_end, int64_t start);

enum class SearchPieceKind { kAscii, kWord, kCjk };
struct SearchPiece {
  SearchPieceKind kind;
  int64_t start;
  int32_t length;  // at most 95
};
// The next piece at or after *pos; false at the end. *pos moves past it.
bool SearchML_next_piece(const SearchMLModel* model, const uint8_t* text, int64_t length, int64_t* pos,
                         SearchPiece* piece);

int32_t SearchML_id(const SearchMLModel* model, const char* text);
int32_t SearchML_lookup(const SearchMLModel* model, const char* text, float* out);
int32_t SearchML_expand(const SearchMLModel* model, const char* text, int32_t* out, int32_t max);
int32_t SearchML_tokenize(const SearchMLModel* model, const char* text, int32_t* out, int32_t max);

// Smooth inverse frequency of a row: 1 for a negative row or R <= 0.
float SearchML_frequency_weight(int32_t row, int32_t rows);
// Scales to unit length when the sum of squares is above 0.
void SearchML_normalize(float* v, int32_t length);
// Row found by stripping one prefix or suffix (with the e/y stem repairs).
int32_t SearchML_strip_affixes(const SearchMLModel* model, const char* word, int32_t length);
// Adds one word's row (or n-grams) to out; 1 for a hit.
int32_t SearchML_encode_word(const SearchMLModel* model, const char* word, int32_t length, float* out, uint32_t flags,
                             int32_t* used, int32_t* used_count);

int32_t SearchML_encode_ex(const SearchMLModel* model, const char* const* texts, int32_t count, float* out,
                           uint32_t flags, int32_t* missing);
int32_t SearchML_encode_text_ex(const SearchMLModel* model, const char* text, float* out, uint32_t flags,
                                int32_t* missing);

}  // namespace brim
