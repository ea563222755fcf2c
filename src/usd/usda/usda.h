// The usda text reader: one pass over a layer's text in memory (a byte range,
// not terminated) that fills a BrimUsdLayer's path records and fields. Texts become
// ids of the stage's token table, paths ids of its path table, and every
// payload that does not fit in a field value is copied into the layer's main
// arena, so nothing refers to the text once the read is over.
//
// Every reader below reads at the parser's cursor (after skipping blanks and
// comments unless it says otherwise) and returns true on success, or false
// once an error has been reported with BrimUsda_error; only the first error
// of a read is reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "usd/layer/layer.h"

namespace brim {

// Prims, variant bodies, metadata blocks, lists and dictionaries together
// nest at most this deep; deeper text fails with "nesting too deep" instead
// of exhausting the stack.
inline constexpr uint32_t kBrimUsdaMaxNesting = 2048;

// One distinct path met in the text, in order of first appearance.
struct BrimUsdaPendingSpec {
  uint32_t path;
  uint8_t type;                        // BrimUsdSpecType, fixed at creation
  std::vector<BrimUsdField> fields;    // in order of first setting
  std::vector<uint32_t> children;      // child prim names, repeats allowed
  std::vector<uint32_t> properties;    // property names, each once
  std::vector<uint32_t> variants;      // variant-set or variant names, each once
};

// The state of one read; lives for one BrimUsda_read_layer call.
struct BrimUsdaParser {
  BrimUsdLayer* layer = nullptr;
  BrimUsdTokenTable* tokens = nullptr;
  BrimUsdPathTable* paths = nullptr;
  BrimUsdArena* arena = nullptr;  // the layer's main arena
  const char* begin = nullptr;
  const char* cursor = nullptr;
  const char* end = nullptr;
  std::string* error_text = nullptr;  // the caller's, or none
  bool error_reported = false;
  uint32_t nesting = 0;  // current depth of nested blocks, lists and values
  std::vector<BrimUsdaPendingSpec> pending;
  std::unordered_map<uint32_t, uint32_t> pending_of_path;
  std::vector<uint8_t> scratch_bytes;  // elements of the typed array being read
  std::string scratch;                 // the last string or asset path read
};

// --- reader entry ------------------------------------------------------------

// Reads a usda text of size bytes into a freshly initialised layer whose
// identifier and tables are set. On failure one line (identifier, ':', line,
// ": ", message, optionally " near '...'") is appended to error_text when
// given, and the layer's path records, field indexes and fields stay empty; tokens
// and paths interned before the error stay in the tables.
bool BrimUsda_read_layer(BrimUsdLayer* layer, const char* text, size_t size, std::string* error_text);

// --- parser state and lexical readers ------------------------------------------

void BrimUsdaParser_init(BrimUsdaParser* parser, BrimUsdLayer* layer, const char* text, size_t size,
                         std::string* error_text);
void BrimUsdaParser_release(BrimUsdaParser* parser);
// Reports the first error of the read and returns false; later calls add nothing.
bool BrimUsda_error(BrimUsdaParser* p, std::string_view message);
// Enters one nesting level; false after "nesting too deep". Pair with BrimUsda_leave.
bool BrimUsda_enter(BrimUsdaParser* p);
inline void BrimUsda_leave(BrimUsdaParser* p) { --p->nesting; }
// One nesting level for a scope: ok is false after "nesting too deep".
struct BrimUsdaNestingScope {
  BrimUsdaParser* parser;
  bool ok;
  explicit BrimUsdaNestingScope(BrimUsdaParser* p) : parser(p), ok(BrimUsda_enter(p)) {}
  ~BrimUsdaNestingScope() {
    if (ok) BrimUsda_leave(parser);
  }
  BrimUsdaNestingScope(const BrimUsdaNestingScope&) = delete;
  BrimUsdaNestingScope& operator=(const BrimUsdaNestingScope&) = delete;
};
// A-Z, a-z, '_' and every byte from 0x80: where an identifier may start.
inline bool BrimUsda_is_identifier_start(char c) {
  const auto u = uint8_t(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

void BrimUsda_skip_space(BrimUsdaParser* p);
// The identifier at the cursor (empty when there is none), consumed.
std::string_view BrimUsda_read_identifier(BrimUsdaParser* p);
// Whether the identifier at the cursor is this whole word; consumed when it is.
bool BrimUsda_accept_word(BrimUsdaParser* p, std::string_view word);
// Consumes c, else reports "expected 'c'".
bool BrimUsda_expect_char(BrimUsdaParser* p, char c);
// Consumes c when it is the next character; no error otherwise.
bool BrimUsda_accept_char(BrimUsdaParser* p, char c);
bool BrimUsda_parse_number(BrimUsdaParser* p, double* out);
// An exact base-10 integer not followed by '.', 'e' or 'E'; the cursor is
// left where it was when the text is not one (no error).
bool BrimUsda_parse_exact_int64(BrimUsdaParser* p, int64_t* out);
bool BrimUsda_parse_exact_uint64(BrimUsdaParser* p, uint64_t* out);
bool BrimUsda_parse_string(BrimUsdaParser* p);      // into p->scratch
bool BrimUsda_parse_asset_path(BrimUsdaParser* p);  // into p->scratch
// A path relative to anchor (-1: the root); *out -1 for an empty path.
bool BrimUsda_parse_path(BrimUsdaParser* p, uint32_t anchor, uint32_t* out);
// None, one path or a [list]; empty paths are left out.
bool BrimUsda_parse_path_list(BrimUsdaParser* p, uint32_t anchor, std::vector<uint32_t>* out, bool* is_none);
bool BrimUsda_skip_block(BrimUsdaParser* p, char open, char close);
// Interns p->scratch or a span; false after "token table full".
bool BrimUsda_intern(BrimUsdaParser* p, std::string_view text, uint32_t* out);

// --- value readers -----------------------------------------------------------------

// Arena copies: typed arrays 16-byte aligned (empty ones get one byte), the rest 8.
bool BrimUsda_copy_array(BrimUsdaParser* p, const void* data, uint64_t bytes, const void** out);
bool BrimUsda_copy_block(BrimUsdaParser* p, const void* data, uint64_t bytes, const void** out);

bool BrimUsda_parse_untyped_value(BrimUsdaParser* p, uint32_t anchor, BrimUsdFieldValue* out);
// One element of value_type into dest (the type's element bytes).
bool BrimUsda_parse_scalar(BrimUsdaParser* p, uint32_t value_type, uint8_t* dest);
bool BrimUsda_parse_typed_value(BrimUsdaParser* p, uint32_t value_type, bool is_array, BrimUsdFieldValue* out);
bool BrimUsda_parse_dictionary(BrimUsdaParser* p, BrimUsdFieldValue* out);
bool BrimUsda_parse_time_samples(BrimUsdaParser* p, uint32_t value_type, bool is_array, BrimUsdFieldValue* out);
bool BrimUsda_parse_array_edits(BrimUsdaParser* p, uint32_t value_type, BrimUsdFieldValue* out);
bool BrimUsda_parse_index(BrimUsdaParser* p, int64_t* out);
// Defaults (0, 1) when no '(' follows. custom_data null: customData is read and dropped.
bool BrimUsda_parse_layer_offset(BrimUsdaParser* p, double* offset, double* scale, BrimUsdFieldValue* custom_data);
bool BrimUsda_parse_reference(BrimUsdaParser* p, bool is_payload, uint32_t anchor, BrimUsdReference* out);
bool BrimUsda_parse_reference_list(BrimUsdaParser* p, bool is_payload, uint32_t anchor,
                                   std::vector<BrimUsdReference>* out, bool* is_none);

// Double to integer conversions that truncate toward zero and never fault:
// NaN gives 0, values past the range the nearest end.
int64_t BrimUsda_truncate_int64(double value);
uint64_t BrimUsda_truncate_uint64(double value);
// Double to float, rounding to nearest, infinite past the float range.
float BrimUsda_round_float(double value);

// --- grammar -------------------------------------------------------------------

bool BrimUsda_parse(BrimUsdaParser* p);
bool BrimUsda_parse_layer_metadata(BrimUsdaParser* p);
bool BrimUsda_parse_prim(BrimUsdaParser* p, uint32_t parent_path, uint32_t parent_pending);
bool BrimUsda_parse_prim_body(BrimUsdaParser* p, uint32_t path, uint32_t pending);
bool BrimUsda_parse_spec_metadata(BrimUsdaParser* p, uint32_t pending, uint32_t path);
bool BrimUsda_parse_property(BrimUsdaParser* p, uint32_t prim_path, uint32_t pending);
bool BrimUsda_parse_variant_set(BrimUsdaParser* p, uint32_t prim_path, uint32_t pending);
// slot: 0 without a list-op prefix (the explicit list), else 1 add .. 5 reorder.
bool BrimUsda_parse_metadata_entry(BrimUsdaParser* p, uint32_t pending, uint32_t anchor, int slot,
                                   bool layer_level);
// The list-op slot a prefix word names (add 1, prepend 2, append 3, delete
// 4, reorder 5); 0 for any other word.
int BrimUsda_list_op_prefix(std::string_view word);
// The pending path record of a path, created with spec_type when new.
uint32_t BrimUsda_pending_spec(BrimUsdaParser* p, uint32_t path, uint8_t spec_type);
void BrimUsda_set_field(BrimUsdaParser* p, uint32_t pending, uint32_t field_id, const BrimUsdFieldValue& value);
// Stores items in one slot of the field's list op of item_kind (slot 0:
// the explicit list, after emptying every slot).
bool BrimUsda_set_list_op_items(BrimUsdaParser* p, uint32_t pending, uint32_t field_id, uint8_t item_kind, int slot,
                                const void* items, uint32_t count, uint32_t item_size);

}  // namespace brim
