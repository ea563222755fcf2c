// The standard node table and the text helpers every MaterialX module
// shares.
//
// The table maps each category the system understands to its input rows
// (name, type, default text). Being in the table makes a category known:
// a known category is never replaced by a graph implementation. It is built
// once, on first use from any thread, and only read afterwards, so every
// function here may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brim {

struct MtlxStdInput {
  const char* node;
  const char* input;
  const char* type;     // "T": the node's own output type
  const char* default_value;  // empty when there is no constant default
};

// Category -> its rows in table order (empty for categories known without
// rows).
using MtlxStdTable = std::unordered_map<std::string, std::vector<const MtlxStdInput*>>;

inline constexpr uint64_t kMtlxFnvOffset = 0xCBF29CE484222325ull;
inline constexpr uint64_t kMtlxFnvPrime = 0x100000001B3ull;

const MtlxStdTable& Mtlx_stdlib_table();

// USD and short spellings to MaterialX type names ("color3f" -> "color3",
// "token" -> "string", "float[]" -> "floatarray"); other names unchanged.
std::string Mtlx_normalize_type(std::string_view type);

// Splits "ND_<category>_<type>" (the longest known category wins; unknown
// ones shed trailing type suffixes). A name without "ND_" is its own
// category with no type, and the result says whether it is known; an "ND_"
// name always gives true. Type is empty unless it is one of the listed
// suffixes; "bsdf", "edf", "vdf" come back upper-case.
bool Mtlx_parse_nodedef_name(std::string_view name, std::string* category, std::string* type);

// In the table, or starting with "UsdPrimvarReader".
bool Mtlx_is_known_category(std::string_view category);

// The default text of the category's first row for that input, its type
// into *type when given; null (type untouched) when there is no such row.
// Every "UsdPrimvarReader..." category reads the "UsdPrimvarReader" rows.
const char* Mtlx_stdlib_default(std::string_view category, std::string_view input, std::string* type);

bool Mtlx_is_shader_type(std::string_view type);
// 1 for float, integer, boolean; 2, 3, 4 for vectors and colours; else 0.
int32_t Mtlx_type_channel_count(std::string_view type);

// Reads up to capacity numbers (and true/false words) from a value text,
// skipping blanks, commas, brackets and parentheses; stops at the first
// text that is not a number. True when at least one value was stored.
bool Mtlx_parse_floats(const char* text, float* values, size_t capacity, size_t* count);

std::string Mtlx_to_lower(std::string text);

// One FNV-1a pass over the bytes from the given start value.
uint64_t Mtlx_fnv1a(const void* bytes, size_t length, uint64_t start);

}  // namespace brim
