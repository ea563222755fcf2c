// Value readers of the usda reader: untyped metadata values, typed scalars
// and arrays, dictionaries, time samples, array edits, layer offsets and
// references, each producing a field value whose payload lives in the
// layer's arena.
#include <algorithm>
#include <cstring>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/usda/usda.h"

namespace brim {

namespace {

// The value BrimUsda_parse_path yields for an empty path; given as an anchor, it makes that
// function pass 0.
constexpr uint32_t kNoPath = 0xFFFFFFFFu;
// Room for the largest element, a Matrix4d.
constexpr size_t kScalarBytes = 128;


// Everything not set here is zero, including array_flag and the payload. Callers assign the result
// first and fill the payload afterwards, since the assignment would wipe it.
BrimUsdFieldValue make_value(uint8_t kind, uint8_t type, uint32_t count) {
  BrimUsdFieldValue v{};
  v.kind = kind;
  v.value_type = type;
  v.count = count;
  return v;
}

BrimUsdFieldValue inline_bits(uint8_t type, uint64_t bits) {
  BrimUsdFieldValue v = make_value(kBrimUsdValueInline, type, 0);
  v.payload.bits = bits;
  return v;
}

// Requests at least one byte, so an empty payload still gets a non-null pointer and null means
// only that the arena failed. The copy is skipped for zero bytes because an empty vector may hand
// in a null pointer.
bool alloc_copy(BrimUsdaParser* p, const void* data, uint64_t bytes, uint64_t align, const void** out) {
  void* block = BrimUsdArena_alloc(p->arena, bytes ? bytes : 1, align);
  if (!block) return BrimUsda_error(p, "out of memory");
  if (bytes) std::memcpy(block, data, bytes);
  *out = block;
  return true;
}


// Stores one number as an element of the given scalar kind.
bool store_number(BrimUsdaParser* p, uint8_t kind, double v, uint8_t* dest) {
  switch (kind) {
    // Keeps the low 8 bits of the truncated number: 300 is stored as 44 and -1 as 255.
    case kBrimUsdScalarU8: dest[0] = uint8_t(BrimUsda_truncate_int64(v)); return true;
    case kBrimUsdScalarI32: {
      // Goes through 64 bits and keeps the low 32, so 3000000000 becomes -1294967296. Casting the
      // double straight to int32_t would be undefined for such a value.
      const int32_t x = int32_t(uint32_t(uint64_t(BrimUsda_truncate_int64(v))));
      std::memcpy(dest, &x, 4);
      return true;
    }
    case kBrimUsdScalarU32: {
      const uint32_t x = uint32_t(uint64_t(BrimUsda_truncate_int64(v)));
      std::memcpy(dest, &x, 4);
      return true;
    }
    case kBrimUsdScalarI64: {
      const int64_t x = BrimUsda_truncate_int64(v);
      std::memcpy(dest, &x, 8);
      return true;
    }
    case kBrimUsdScalarU64: {
      // Uses the unsigned conversion because the signed one clamps at INT64_MAX and would lose the
      // upper half of the range.
      const uint64_t x = BrimUsda_truncate_uint64(v);
      std::memcpy(dest, &x, 8);
      return true;
    }
    case kBrimUsdScalarHalf: {
      // The number is narrowed to float first, with out-of-range values handled by
      // BrimUsda_round_float, and then to half.
      const uint16_t x = BrimUsdCrate_float_to_half(BrimUsda_round_float(v));
      std::memcpy(dest, &x, 2);
      return true;
    }
    case kBrimUsdScalarF32: {
      const float x = BrimUsda_round_float(v);
      std::memcpy(dest, &x, 4);
      return true;
    }
    case kBrimUsdScalarF64: std::memcpy(dest, &v, 8); return true;
    default: return BrimUsda_error(p, "unsupported element type");
  }
}

// The distance in bytes between the components of a tuple. It must match what store_number writes
// for the same kind; the 32-bit kinds fall under the default.
uint32_t scalar_size(uint8_t kind) {
  switch (kind) {
    case kBrimUsdScalarBool:
    case kBrimUsdScalarU8: return 1;
    case kBrimUsdScalarHalf: return 2;
    case kBrimUsdScalarI64:
    case kBrimUsdScalarU64:
    case kBrimUsdScalarF64: return 8;
    default: return 4;
  }
}

bool read_component(BrimUsdaParser* p, uint8_t kind, uint8_t* dest) {
  double v = 0;
  if (!BrimUsda_parse_number(p, &v)) return false;
  return store_number(p, kind, v, dest);
}

// '(' n components ',' ... [','] ')'
bool read_tuple(BrimUsdaParser* p, uint8_t kind, uint32_t n, uint8_t* dest, bool quaternion) {
  if (!BrimUsda_expect_char(p, '(')) return false;
  const uint32_t size = scalar_size(kind);
  for (uint32_t i = 0; i < n; ++i) {
    // The comma is required between components, so a tuple that is too short fails here and one
    // that is too long fails at the closing ')'. One comma before the ')' is accepted.
    if (i && !BrimUsda_expect_char(p, ',')) return false;
    // (w, x, y, z) in the text, (x, y, z, w) in memory.
    const uint32_t slot = quaternion ? (i + n - 1) % n : i;
    // With n = 4 a quaternion's first number (i = 0) goes to slot 3 and the second (i = 1) to slot
    // 0. Other tuples keep the order of the text.
    if (!read_component(p, kind, dest + slot * size)) return false;
  }
  BrimUsda_accept_char(p, ',');
  return BrimUsda_expect_char(p, ')');
}

bool is_quaternion(uint32_t type) {
  return type == kBrimUsdTypeQuatd || type == kBrimUsdTypeQuatf || type == kBrimUsdTypeQuath;
}

// These types are written as nested tuples, one per row, unlike vectors, which are one flat tuple.
bool is_matrix(uint32_t type) {
  return type == kBrimUsdTypeMatrix2d || type == kBrimUsdTypeMatrix3d || type == kBrimUsdTypeMatrix4d;
}

}  // namespace

// For element data, which gets 16-byte alignment. The source may be a scratch buffer, since the
// bytes are copied.
bool BrimUsda_copy_array(BrimUsdaParser* p, const void* data, uint64_t bytes, const void** out) {
  return alloc_copy(p, data, bytes, 16, out);
}

// For records, path lists and single large scalars, which get 8-byte alignment. Records are copied
// byte for byte, so pointers inside them must already refer to memory that lasts, such as the
// arena.
bool BrimUsda_copy_block(BrimUsdaParser* p, const void* data, uint64_t bytes, const void** out) {
  return alloc_copy(p, data, bytes, 8, out);
}

// Writes one element to dest, which must have room for the type's element size. Multi-byte numbers
// and ids are stored with memcpy, so dest needs no alignment; array edits rely on this when they
// pack literals in a byte vector. It may overwrite p->scratch but not p->scratch_bytes, which
// BrimUsda_parse_typed_value is filling while it calls this.
bool BrimUsda_parse_scalar(BrimUsdaParser* p, uint32_t value_type, uint8_t* dest) {
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(value_type);
  BrimUsda_skip_space(p);
  if (row.scalar_kind == kBrimUsdScalarBool) {
    if (BrimUsda_accept_word(p, "true")) {
      dest[0] = 1;
      return true;
    }
    if (BrimUsda_accept_word(p, "false")) {
      dest[0] = 0;
      return true;
    }
    double v = 0;
    if (!BrimUsda_parse_number(p, &v)) return false;
    dest[0] = v != 0 ? 1 : 0;  // NaN compares unequal, so it reads as true
    return true;
  }
  if (row.scalar_kind == kBrimUsdScalarToken) {
    // An asset path may also be written as a quoted string; either form ends up in p->scratch and
    // is stored as a 4-byte token id.
    const bool quoted = p->cursor < p->end && (*p->cursor == '"' || *p->cursor == '\'');
    if (value_type == kBrimUsdTypeAssetPath && !quoted) {
      if (!BrimUsda_parse_asset_path(p)) return false;
    } else if (!BrimUsda_parse_string(p)) {
      return false;
    }
    uint32_t id = 0;
    if (!BrimUsda_intern(p, p->scratch, &id)) return false;
    std::memcpy(dest, &id, 4);
    return true;
  }
  if (row.components == 0) return BrimUsda_error(p, "unsupported value type");
  if (row.components == 1) {
    // 64-bit integers are tried exactly first, because a double has 53 bits of precision:
    // 9007199254740993 would come back as 9007199254740992. Forms the exact reader refuses, such
    // as 1e3 or 2.5, leave the cursor unmoved and go through a double below, giving 1000 and 2.
    if (row.scalar_kind == kBrimUsdScalarI64) {
      int64_t x = 0;
      if (BrimUsda_parse_exact_int64(p, &x)) {
        std::memcpy(dest, &x, 8);
        return true;
      }
    } else if (row.scalar_kind == kBrimUsdScalarU64) {
      uint64_t x = 0;
      // The exact reader refuses a minus sign here, so -1 goes through a double and wraps to the
      // largest 64-bit value.
      if (BrimUsda_parse_exact_uint64(p, &x)) {
        std::memcpy(dest, &x, 8);
        return true;
      }
    }
    return read_component(p, row.scalar_kind, dest);
  }
  if (is_matrix(value_type)) {
    const uint32_t n = value_type == kBrimUsdTypeMatrix2d ? 2 : value_type == kBrimUsdTypeMatrix3d ? 3 : 4;
    if (!BrimUsda_expect_char(p, '(')) return false;
    for (uint32_t r = 0; r < n; ++r) {
      if (r && !BrimUsda_expect_char(p, ',')) return false;
      // Rows are stored one after another as 8-byte numbers: in a Matrix3d row 1 starts at byte 24
      // and row 2 at byte 48.
      if (!read_tuple(p, row.scalar_kind, n, dest + r * n * 8, false)) return false;
    }
    BrimUsda_accept_char(p, ',');
    return BrimUsda_expect_char(p, ')');
  }
  return read_tuple(p, row.scalar_kind, row.components, dest, is_quaternion(value_type));
}

// Reads a value whose type is declared. None is tested before the type is looked at, so it can
// block a value of any type, and the block keeps the type and the array flag. The word "edit" has
// a meaning only for arrays.
bool BrimUsda_parse_typed_value(BrimUsdaParser* p, uint32_t value_type, bool is_array, BrimUsdFieldValue* out) {
  if (BrimUsda_accept_word(p, "None")) {
    *out = make_value(kBrimUsdValueBlock, uint8_t(value_type), 0);
    out->array_flag = is_array ? 1 : 0;
    return true;
  }
  if (value_type == kBrimUsdTypeDictionary) return BrimUsda_parse_dictionary(p, out);
  if (is_array && BrimUsda_accept_word(p, "edit")) return BrimUsda_parse_array_edits(p, value_type, out);
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(value_type);
  const uint32_t bytes = row.element_bytes;
  if (bytes == 0) return BrimUsda_error(p, "value of unsupported type");
  if (!is_array) {
    // Zeroed so that no stray bytes reach the payload, and sized for 16 doubles.
    alignas(16) uint8_t element[kScalarBytes] = {};
    if (!BrimUsda_parse_scalar(p, value_type, element)) return false;
    // Elements of up to 8 bytes live in the field value itself; larger ones, such as a matrix, go
    // to the arena and the payload holds a pointer. Readers must go by the kind to know which one
    // applies.
    if (bytes <= 8) {
      *out = make_value(kBrimUsdValueInline, uint8_t(value_type), 0);
      std::memcpy(&out->payload.bits, element, bytes);
      return true;
    }
    *out = make_value(kBrimUsdValueArenaScalar, uint8_t(value_type), 0);
    return BrimUsda_copy_block(p, element, bytes, &out->payload.pointer);
  }
  if (!BrimUsda_expect_char(p, '[')) return false;
  // A buffer shared by all arrays of this parser, which saves growing a new one each time. Its
  // content is good only until the next array is read, hence the copy into the arena at the end.
  std::vector<uint8_t>& scratch = p->scratch_bytes;
  scratch.clear();
  uint64_t count = 0;
  if (!BrimUsda_accept_char(p, ']')) {
    for (;;) {
      // The count is stored in 32 bits, so the limit is checked before another element is added.
      if (count >= 0xFFFFFFFFu) return BrimUsda_error(p, "array too long");
      scratch.resize(scratch.size() + bytes);
      // The address is worked out after the resize, which may have moved the buffer.
      if (!BrimUsda_parse_scalar(p, value_type, scratch.data() + scratch.size() - bytes)) return false;
      ++count;
      if (BrimUsda_accept_char(p, ',')) {
        // Accepts a comma before the closer, as in "[1, 2,]".
        if (BrimUsda_accept_char(p, ']')) break;
        continue;
      }
      if (!BrimUsda_expect_char(p, ']')) return false;
      break;
    }
  }
  *out = make_value(kBrimUsdValueArray, uint8_t(value_type), uint32_t(count));
  return BrimUsda_copy_array(p, scratch.data(), scratch.size(), &out->payload.pointer);
}

// Reads a value with no declared type and derives the type from its first byte. The words None,
// true and false must be tried before the general identifier case, which would turn them into
// tokens. anchor is handed to each path inside.
bool BrimUsda_parse_untyped_value(BrimUsdaParser* p, uint32_t anchor, BrimUsdFieldValue* out) {
  BrimUsda_skip_space(p);
  // Without this check the read of *p->cursor below could run past the end. The words tried in
  // between restore the cursor when they do not match, so it still stands on a byte that is not
  // blank.
  if (p->cursor == p->end) return BrimUsda_error(p, "expected value");
  if (BrimUsda_accept_word(p, "None")) {
    *out = make_value(kBrimUsdValueBlock, 0, 0);
    return true;
  }
  if (BrimUsda_accept_word(p, "true")) {
    *out = inline_bits(kBrimUsdTypeBool, 1);
    return true;
  }
  if (BrimUsda_accept_word(p, "false")) {
    *out = inline_bits(kBrimUsdTypeBool, 0);
    return true;
  }
  const char c = *p->cursor;
  uint32_t id = 0;
  if (c == '"' || c == '\'') {
    if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
    *out = inline_bits(kBrimUsdTypeString, id);
    return true;
  }
  if (c == '(' || c == '[') {
    // Lists and dictionaries can hold each other, so each level is counted to bound the recursion.
    BrimUsdaNestingScope nest(p);
    if (!nest.ok) return false;
    const char close = c == '(' ? ')' : ']';
    ++p->cursor;
    // Records the kind of the elements, which picks the vector that becomes the result.
    enum Class { kNone, kString, kAsset, kPath, kNumber } cls = kNone;
    std::vector<uint32_t> ids, path_ids;
    std::vector<double> numbers;
    for (;;) {
      BrimUsda_skip_space(p);
      if (p->cursor == p->end) return BrimUsda_error(p, "unterminated list");
      if (*p->cursor == close) break;
      const char e = *p->cursor;
      if (e == '"' || e == '\'') {
        if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
        ids.push_back(id);
        cls = kString;
      } else if (e == '(' || e == '[') {
        BrimUsdFieldValue inner{};
        if (!BrimUsda_parse_untyped_value(p, anchor, &inner)) return false;
        if (inner.kind == kBrimUsdValueArray && inner.value_type == kBrimUsdTypeDouble) {
          const auto* d = static_cast<const double*>(inner.payload.pointer);
          // Numbers of nested lists are flattened into this one: "((1, 2), (3, 4))" becomes one
          // array of four doubles, 1 2 3 4, and the inner grouping is not kept.
          numbers.insert(numbers.end(), d, d + inner.count);
          cls = kNumber;
        }
      } else if (e == '<') {
        uint32_t path = 0;
        if (!BrimUsda_parse_path(p, anchor, &path)) return false;
        // An empty path "<>" is kept as 0xFFFFFFFF here, while BrimUsda_parse_path_list drops it.
        path_ids.push_back(path);
        cls = kPath;
      } else if (e == '@') {
        if (!BrimUsda_parse_asset_path(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
        ids.push_back(id);
        cls = kAsset;
      } else if (BrimUsda_is_identifier_start(e)) {
        // A bare word in a list becomes a string element; outside a list it becomes a token.
        if (!BrimUsda_intern(p, BrimUsda_read_identifier(p), &id)) return false;
        ids.push_back(id);
        cls = kString;
      } else {
        double v = 0;
        if (!BrimUsda_parse_number(p, &v)) return false;
        numbers.push_back(v);
        cls = kNumber;
      }
      BrimUsda_skip_space(p);
      if (p->cursor == p->end) return BrimUsda_error(p, "unterminated list");
      if (*p->cursor == ',') {
        // The closer is tested again at the top of the loop, so a comma may stand before it.
        ++p->cursor;
        continue;
      }
      if (!BrimUsda_expect_char(p, close)) return false;
      // BrimUsda_expect_char has already consumed the closer. Stepping back makes both ways out of
      // the loop end on it, and the single increment below then passes it.
      --p->cursor;
      break;
    }
    ++p->cursor;  // the closer
    if (cls == kPath) {
      *out = make_value(kBrimUsdValuePathVector, 0, uint32_t(path_ids.size()));
      return BrimUsda_copy_block(p, path_ids.data(), path_ids.size() * 4, &out->payload.pointer);
    }
    if (cls == kString || cls == kAsset) {
      *out = make_value(kBrimUsdValueArray, cls == kString ? kBrimUsdTypeString : kBrimUsdTypeAssetPath,
                        uint32_t(ids.size()));
      return BrimUsda_copy_array(p, ids.data(), ids.size() * 4, &out->payload.pointer);
    }
    *out = make_value(kBrimUsdValueArray, kBrimUsdTypeDouble, uint32_t(numbers.size()));
    // An empty list also ends here, with cls still kNone: "[]" gives a double array with count 0
    // and a non-null pointer.
    return BrimUsda_copy_array(p, numbers.data(), numbers.size() * 8, &out->payload.pointer);
  }
  if (c == '<') {
    uint32_t path = 0;
    if (!BrimUsda_parse_path(p, anchor, &path)) return false;
    *out = make_value(kBrimUsdValuePathVector, 0, 1);
    return BrimUsda_copy_block(p, &path, 4, &out->payload.pointer);
  }
  if (c == '@') {
    if (!BrimUsda_parse_asset_path(p) || !BrimUsda_intern(p, p->scratch, &id)) return false;
    *out = inline_bits(kBrimUsdTypeAssetPath, id);
    return true;
  }
  if (BrimUsda_is_identifier_start(c)) {
    if (!BrimUsda_intern(p, BrimUsda_read_identifier(p), &id)) return false;
    *out = inline_bits(kBrimUsdTypeToken, id);
    return true;
  }
  if (c == '{') return BrimUsda_parse_dictionary(p, out);
  int64_t exact = 0;
  // Whole numbers that fit keep their exact value: 42 becomes an Int64. The exact reader refuses
  // 42.0 and 4e2, as well as integers beyond 64 bits, and these become doubles.
  if (BrimUsda_parse_exact_int64(p, &exact)) {
    *out = inline_bits(kBrimUsdTypeInt64, uint64_t(exact));
    return true;
  }
  double v = 0;
  if (!BrimUsda_parse_number(p, &v)) return false;
  uint64_t bits = 0;
  // The payload holds the bit pattern of the double, not its value converted to an integer.
  std::memcpy(&bits, &v, 8);
  *out = inline_bits(kBrimUsdTypeDouble, bits);
  return true;
}

// Reads entries of the form: type, optional "[]", key, '=', value. Separators after an entry are
// optional. Entries stay in the order of the text, and a repeated key gives a second entry.
bool BrimUsda_parse_dictionary(BrimUsdaParser* p, BrimUsdFieldValue* out) {
  BrimUsdaNestingScope nest(p);
  if (!nest.ok) return false;
  if (!BrimUsda_expect_char(p, '{')) return false;
  std::vector<BrimUsdDictEntry> entries;
  for (;;) {
    if (BrimUsda_accept_char(p, '}')) break;
    const std::string_view type_word = BrimUsda_read_identifier(p);
    // This also ends the loop when the text stops before '}', since no word can be read there.
    if (type_word.empty()) return BrimUsda_error(p, "expected dictionary value type");
    // The brackets decide whether the value is an array; the name looked up below does not contain
    // them.
    const bool marked = BrimUsda_accept_char(p, '[');
    if (marked && !BrimUsda_expect_char(p, ']')) return false;
    BrimUsdDictEntry entry{};
    BrimUsda_skip_space(p);
    if (p->cursor < p->end && (*p->cursor == '"' || *p->cursor == '\'')) {
      // The key is interned now because reading the value may overwrite p->scratch.
      if (!BrimUsda_parse_string(p) || !BrimUsda_intern(p, p->scratch, &entry.key)) return false;
    } else {
      const std::string_view key = BrimUsda_read_identifier(p);
      if (key.empty()) return BrimUsda_error(p, "expected dictionary key");
      if (!BrimUsda_intern(p, key, &entry.key)) return false;
    }
    if (!BrimUsda_expect_char(p, '=')) return false;
    if (type_word == "dictionary") {
      if (!BrimUsda_parse_dictionary(p, &entry.value)) return false;
    } else {
      uint8_t is_array = 0;
      const uint32_t type = BrimUsdValueType_from_name(type_word, &is_array);
      if (type == 0) {
        // Moves back to the type name so that the error gives its line and quotes it. This works
        // because the word is a view into the text.
        p->cursor = type_word.data();
        return BrimUsda_error(p, "unknown dictionary value type");
      }
      if (!BrimUsda_parse_typed_value(p, type, marked, &entry.value)) return false;
    }
    entries.push_back(entry);
    BrimUsda_accept_char(p, ';');
    BrimUsda_accept_char(p, ',');
  }
  *out = make_value(kBrimUsdValueDictionary, kBrimUsdTypeDictionary, uint32_t(entries.size()));
  // A plain byte copy is enough: the entries hold ids, inline bits and pointers into the arena,
  // nothing that the vector owns.
  return BrimUsda_copy_block(p, entries.data(), entries.size() * sizeof(BrimUsdDictEntry), &out->payload.pointer);
}

// Reads "{ time: value, ... }" where each value has the attribute's type. A sample may be None,
// which becomes a block at that time. The outer value has type 0; the type is carried by the
// samples.
bool BrimUsda_parse_time_samples(BrimUsdaParser* p, uint32_t value_type, bool is_array, BrimUsdFieldValue* out) {
  if (!BrimUsda_expect_char(p, '{')) return false;
  std::vector<BrimUsdTimeSample> samples;
  for (;;) {
    if (BrimUsda_accept_char(p, '}')) break;
    BrimUsdTimeSample sample{};
    if (!BrimUsda_parse_number(p, &sample.time) || !BrimUsda_expect_char(p, ':') ||
        !BrimUsda_parse_typed_value(p, value_type, is_array, &sample.value))
      return false;
    samples.push_back(sample);
    if (BrimUsda_accept_char(p, ',')) continue;
    if (!BrimUsda_expect_char(p, '}')) return false;
    break;
  }
  // Samples may be written in any order and are stored by rising time. The sort is stable, so
  // samples with equal times keep their order in the text.
  std::stable_sort(samples.begin(), samples.end(),
                   [](const BrimUsdTimeSample& a, const BrimUsdTimeSample& b) { return a.time < b.time; });
  *out = make_value(kBrimUsdValueTimeSamples, 0, uint32_t(samples.size()));
  return BrimUsda_copy_block(p, samples.data(), samples.size() * sizeof(BrimUsdTimeSample), &out->payload.pointer);
}

// The number is read as a double and truncated toward zero. Negative indices pass through, and
// nothing is compared with an array size here.
bool BrimUsda_parse_index(BrimUsdaParser* p, int64_t* out) {
  double v = 0;
  if (!BrimUsda_expect_char(p, '[') || !BrimUsda_parse_number(p, &v) || !BrimUsda_expect_char(p, ']')) return false;
  *out = BrimUsda_truncate_int64(v);
  return true;
}

// Called after the word "edit" has been consumed. Records the operations in order and does not
// apply them. Literal operands are packed in one byte buffer, and each edit refers to its own by
// offset.
bool BrimUsda_parse_array_edits(BrimUsdaParser* p, uint32_t value_type, BrimUsdFieldValue* out) {
  const uint32_t bytes = BrimUsdCrate_value_type(value_type).element_bytes;
  if (bytes == 0) return BrimUsda_error(p, "array edit of unsupported type");
  if (!BrimUsda_expect_char(p, '[')) return false;
  std::vector<BrimUsdArrayEdit> edits;
  std::vector<uint8_t> literals;
  // V: "[k]" names an element of the edited array, else a literal element.
  const auto read_value = [&](BrimUsdArrayEdit* edit) {
    edit->has_value = 1;
    BrimUsda_skip_space(p);
    // No element starts with '[', since tuples and matrices use '(', so this byte is enough to
    // tell an index from a literal.
    if (p->cursor < p->end && *p->cursor == '[') {
      edit->value_is_index = 1;
      return BrimUsda_parse_index(p, &edit->source_index);
    }
    if (literals.size() + bytes > 0xFFFFFFFFu) return BrimUsda_error(p, "array too long");
    // An offset is stored, not a pointer, because the buffer may move when later literals are
    // added.
    edit->literal_offset = uint32_t(literals.size());
    literals.resize(literals.size() + bytes);
    return BrimUsda_parse_scalar(p, value_type, literals.data() + edit->literal_offset);
  };
  const auto read_size = [&](BrimUsdArrayEdit* edit) {
    double v = 0;
    if (!BrimUsda_parse_number(p, &v)) return false;
    edit->argument = BrimUsda_truncate_int64(v);
    return true;
  };
  for (;;) {
    if (BrimUsda_accept_char(p, ']')) break;
    const std::string_view word = BrimUsda_read_identifier(p);
    BrimUsdArrayEdit edit{};
    bool ok = true;
    if (word == "write" || word == "insert") {
      const bool write = word == "write";
      edit.op = write ? kBrimUsdEditWrite : kBrimUsdEditInsert;
      ok = read_value(&edit);
      // The operand comes first and the target second: "write 5 to [3]" sets element 3, and "write
      // [2] to [0]" takes its value from element 2.
      if (ok && !BrimUsda_accept_word(p, write ? "to" : "at")) {
        // The failed match put the cursor back before the blanks. Skipping them again makes the
        // error quote the word that was found.
        BrimUsda_skip_space(p);
        return BrimUsda_error(p, write ? "bad write edit" : "bad insert edit");
      }
      ok = ok && BrimUsda_parse_index(p, &edit.argument);
    } else if (word == "erase") {
      edit.op = kBrimUsdEditErase;
      ok = BrimUsda_parse_index(p, &edit.argument);
    } else if (word == "append" || word == "prepend") {
      edit.op = word == "append" ? kBrimUsdEditAppend : kBrimUsdEditPrepend;
      ok = read_value(&edit);
    } else if (word == "minsize" || word == "maxsize" || word == "resize") {
      edit.op = word == "minsize" ? kBrimUsdEditMinSize : word == "maxsize" ? kBrimUsdEditMaxSize : kBrimUsdEditResize;
      ok = read_size(&edit);
      // The fill value is optional; without it has_value stays 0.
      if (ok && BrimUsda_accept_word(p, "fill")) ok = read_value(&edit);
    } else {
      // An empty word lands here too, so the loop ends when the text stops before ']'.
      return BrimUsda_error(p, "unknown array edit operation");
    }
    if (!ok) return false;
    edits.push_back(edit);
    BrimUsda_accept_char(p, ';');
  }
  // The result takes three blocks in the arena: the edits, the literals and this small header that
  // points to both. The header is copied last because it needs the other two addresses.
  BrimUsdArrayEditList list{};
  list.count = uint32_t(edits.size());
  const void* copied = nullptr;
  if (!BrimUsda_copy_block(p, edits.data(), edits.size() * sizeof(BrimUsdArrayEdit), &copied)) return false;
  list.edits = static_cast<const BrimUsdArrayEdit*>(copied);
  if (!BrimUsda_copy_array(p, literals.data(), literals.size(), &copied)) return false;
  list.literals = static_cast<const uint8_t*>(copied);
  *out = make_value(kBrimUsdValueArrayEdits, uint8_t(value_type), list.count);
  return BrimUsda_copy_block(p, &list, sizeof list, &out->payload.pointer);
}

// Reads the optional "(offset = 10; scale = 2)" after an asset or path. With no '(' it succeeds
// and leaves the neutral values 0 and 1. custom_data may be null when the caller has no place for
// it.
bool BrimUsda_parse_layer_offset(BrimUsdaParser* p, double* offset, double* scale, BrimUsdFieldValue* custom_data) {
  *offset = 0;
  *scale = 1;
  if (!BrimUsda_accept_char(p, '(')) return true;
  for (;;) {
    if (BrimUsda_accept_char(p, ')')) return true;
    const std::string_view key = BrimUsda_read_identifier(p);
    if (key.empty()) return BrimUsda_error(p, "expected layer offset key");
    if (!BrimUsda_expect_char(p, '=')) return false;
    if (key == "offset") {
      if (!BrimUsda_parse_number(p, offset)) return false;
    } else if (key == "scale") {
      if (!BrimUsda_parse_number(p, scale)) return false;
    } else if (key == "customData" && custom_data) {
      if (!BrimUsda_parse_dictionary(p, custom_data)) return false;
    } else {
      BrimUsdFieldValue dropped{};
      // Other keys must still have a well-formed value, because it has to be parsed to find where
      // it ends.
      if (!BrimUsda_parse_untyped_value(p, kNoPath, &dropped)) return false;
    }
    BrimUsda_accept_char(p, ';');
    BrimUsda_accept_char(p, ',');
  }
}

// Accepts an asset path, a prim path or both in that order, followed by an optional layer offset.
// prim_path stays kNoPath when none is given, since 0 is not used to mark absence.
bool BrimUsda_parse_reference(BrimUsdaParser* p, bool is_payload, uint32_t anchor, BrimUsdReference* out) {
  *out = BrimUsdReference{};
  out->prim_path = kNoPath;
  BrimUsda_skip_space(p);
  // A separate flag is needed because "<>" counts as a reference although it leaves prim_path at
  // kNoPath.
  bool any = false;
  if (p->cursor < p->end && *p->cursor == '@') {
    if (!BrimUsda_parse_asset_path(p) || !BrimUsda_intern(p, p->scratch, &out->asset_path)) return false;
    any = true;
    BrimUsda_skip_space(p);
  }
  if (p->cursor < p->end && *p->cursor == '<') {
    if (!BrimUsda_parse_path(p, anchor, &out->prim_path)) return false;
    any = true;
  }
  if (!any) return BrimUsda_error(p, "expected reference");
  return BrimUsda_parse_layer_offset(p, &out->layer_offset, &out->layer_scale,
                                     is_payload ? nullptr : &out->custom_data);
}

// Takes None, one reference or a bracketed list, in which a comma may stand before the closer.
// is_none tells None from "[]". When the result is false, out may hold the references read before
// the error.
bool BrimUsda_parse_reference_list(BrimUsdaParser* p, bool is_payload, uint32_t anchor,
                                   std::vector<BrimUsdReference>* out, bool* is_none) {
  out->clear();
  *is_none = false;
  if (BrimUsda_accept_word(p, "None")) {
    *is_none = true;
    return true;
  }
  // One item can serve the whole list because BrimUsda_parse_reference resets it first, so nothing
  // carries over from the previous reference.
  BrimUsdReference item{};
  if (!BrimUsda_accept_char(p, '[')) {
    if (!BrimUsda_parse_reference(p, is_payload, anchor, &item)) return false;
    out->push_back(item);
    return true;
  }
  for (;;) {
    if (BrimUsda_accept_char(p, ']')) return true;
    if (!BrimUsda_parse_reference(p, is_payload, anchor, &item)) return false;
    out->push_back(item);
    if (BrimUsda_accept_char(p, ',')) continue;
    return BrimUsda_expect_char(p, ']');
  }
}

}  // namespace brim
