/*
 * Turns a layer's prims, attributes and relationships into the deduplicated index tables of a USD
 * crate file: tokens, strings, paths, fields, field sets, specs and value blobs. build walks the
 * layer from the pseudo-root and, for a spec, collects field indices that add_spec folds into a
 * shared field set. Values pass through encode_value, which packs small ones into a 64-bit rep and
 * moves larger ones to a blob whose index sits in the rep's low bits. The tables refer to one
 * another by position, so entries are appended and not reordered. encode_paths comes after build
 * and flattens the finished path tree.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/parallel/parallel.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/writer/writer_crate.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_layer.h"

namespace brim_usdw {

using namespace brim;

namespace {

// Crate value type ids the tables emit.
constexpr uint32_t kBool = 1, kInt = 3, kHalf = 7, kFloat = 8, kDouble = 9, kString = 10, kToken = 11, kAsset = 12;
constexpr uint32_t kMatrix4d = 15, kQuatd = 16, kQuath = 18, kDictionary = 31, kTokenListOp = 32;
constexpr uint32_t kPathListOp = 34, kReferenceListOp = 35, kTokenVector = 41, kSpecifier = 42;
constexpr uint32_t kVariability = 44, kTimeSamples = 46, kDoubleVector = 48, kPayloadListOp = 55;

// Header byte that opens a list-op blob, ahead of the 64-bit item count. It is typed uint8_t so
// that put writes one byte.
constexpr uint8_t kListExplicit = 0x03;
constexpr uint8_t kListPrepended = 0x20;

// Appends the object bytes of v in host byte order. The argument's type sets how many bytes are
// written, which is why callers cast: a count must go in as uint64_t to take eight bytes. memcpy
// is used because the write position may not be aligned for T.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

// The four bytes of the float, zero-extended so they can serve as a rep payload.
uint64_t float_bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Between -128 and 127 and integral; -0.0 counts as 0 and NaN never passes.
bool is_int8(double v, int8_t* out) {
  // Written as a negated range test so that NaN is rejected here too. It must come before the int
  // conversion, which is undefined for values an int cannot hold.
  if (!(v >= -128.0 && v <= 127.0)) return false;
  const int iv = int(v);
  // Rejects fractions: 1.5 converts to 1, which no longer equals 1.5.
  if (double(iv) != v) return false;
  *out = int8_t(iv);
  return true;
}

}  // namespace

// The index returned is the token's position in tokens, so an entry must keep its place once
// handed out. Equal text gets the same index.
uint32_t CrateTables::intern_token(std::string_view text) {
  auto it = token_map.find(std::string(text));
  if (it != token_map.end()) return it->second;
  const uint32_t index = uint32_t(tokens.size());
  tokens.emplace_back(text);
  token_map.emplace(tokens.back(), index);
  return index;
}

// A cache in front of intern_token for names that arrive as C strings. A miss falls through to
// intern_token, so the same text ends up with the same token index whichever of the two functions
// is called.
uint32_t CrateTables::intern_static_token(const char* text) {
  auto it = static_tokens.find(text);
  if (it != static_tokens.end()) return it->second;
  const uint32_t index = intern_token(text);
  static_tokens.emplace(text, index);
  return index;
}

// The strings table holds token indices, and the result is a position in strings, not in tokens.
// If the text is token 5 and the first string interned, strings[0] becomes 5 and the result is 0.
// Mixing up the two index spaces would silently name other text.
uint32_t CrateTables::intern_string(std::string_view text) {
  const uint32_t token = intern_token(text);
  auto it = string_map.find(token);
  if (it != string_map.end()) return it->second;
  const uint32_t index = uint32_t(strings.size());
  strings.push_back(token);
  string_map.emplace(token, index);
  return index;
}

uint32_t CrateTables::path_child(uint32_t parent, uint32_t token, uint8_t property) {
  // The parent fills the high 32 bits, the token is shifted up by one, and bit 0 tells a property
  // from a prim of the same name. Parent 2, token 5 and a property give 2 << 32 | 11. Keys stay
  // distinct as long as token indices are below 2^31.
  const uint64_t key = uint64_t(parent) << 32 | uint64_t(token) << 1 | (property ? 1 : 0);
  auto it = path_child_map.find(key);
  if (it != path_child_map.end()) return it->second;
  const uint32_t index = uint32_t(path_entries.size());
  CratePathEntry entry;
  entry.parent = int32_t(parent);
  entry.token = token;
  entry.property = property ? 1 : 0;
  path_entries.push_back(std::move(entry));
  // The parent is looked up after the push_back, which may have moved path_entries. The map check
  // above keeps a child from being listed twice under its parent.
  path_entries[parent].children.push_back(index);
  path_child_map.emplace(key, index);
  return index;
}

// Splits absolute path text into components and walks them down the tree from entry 0, creating
// what is missing. "/A/B.x" gives prim A, prim B below it, then property x. Entry 0 must exist
// already, which build sees to.
uint32_t CrateTables::intern_path(const std::string& text) {
  if (text.empty()) {
    // The empty path gets one entry of its own, made on first use. It is in no parent's child
    // list, so the walk in encode_paths does not reach it.
    if (empty_path < 0) {
      empty_path = int32_t(path_entries.size());
      CratePathEntry entry;
      entry.parent = -2;
      path_entries.push_back(std::move(entry));
    }
    return uint32_t(empty_path);
  }
  auto it = path_text_map.find(text);
  if (it != path_text_map.end()) return it->second;
  const size_t slash = text.rfind('/');
  // The search for the property dot starts at the last slash, so a dot in an earlier component is
  // not taken for it. Without a dot the result is npos, and the substr below keeps the whole text.
  const size_t dot = text.find('.', slash == std::string::npos ? 0 : slash);
  const std::string_view prim_part = std::string_view(text).substr(0, dot);
  uint32_t current = 0;
  // Skips the leading slash, which the text is expected to have.
  size_t pos = 1;
  while (pos <= prim_part.size()) {
    size_t end = prim_part.find('/', pos);
    if (end == std::string_view::npos) end = prim_part.size();
    // Empty components, as from a doubled or trailing slash, are passed over. For "/A/B" the loop
    // takes positions 1 to 2 and 3 to 4, then stops at pos 5.
    if (end > pos) current = path_child(current, intern_token(prim_part.substr(pos, end - pos)), 0);
    pos = end + 1;
  }
  if (dot != std::string::npos) current = path_child(current, intern_token(std::string_view(text).substr(dot + 1)), 1);
  path_text_map.emplace(text, current);
  return current;
}

void CrateTables::add_field(std::vector<uint32_t>& fields, const char* name, uint64_t rep, int32_t blob) {
  const uint32_t token = intern_static_token(name);
  // Fields are shared by name token and rep. The blob index need not be in the key, because a rep
  // that uses a blob carries that index in its low bits.
  auto it = field_map.find({token, rep});
  if (it != field_map.end()) {
    fields.push_back(it->second);
    return;
  }
  const uint32_t index = uint32_t(field_tokens.size());
  field_tokens.push_back(token);
  field_reps.push_back(rep);
  // Kept in step with field_tokens and field_reps; -1 marks a field whose rep refers to no blob.
  field_blobs.push_back(blob);
  field_map.emplace(std::make_pair(token, rep), index);
  fields.push_back(index);
}

void CrateTables::add_blob_field(std::vector<uint32_t>& fields, const char* name, uint32_t type_id, uint32_t blob,
                                 bool array, bool compressed) {
  // Rep layout: type id from bit 48 up, the array and compressed flags, and the blob index in the
  // low bits.
  const uint64_t rep = uint64_t(type_id) << 48 | (array ? kBrimUsdRepArray : 0) |
                       (compressed ? kBrimUsdRepCompressed : 0) | uint64_t(blob);
  add_field(fields, name, rep, int32_t(blob));
}

void CrateTables::add_value_field(std::vector<uint32_t>& fields, const char* name, const Value& value) {
  // A value of kind None adds no field at all, so an attribute without a default simply has no
  // "default" entry.
  if (value.kind == ValueKind::None) return;
  int32_t blob = -1;
  const uint64_t rep = encode_value(value, &blob);
  add_field(fields, name, rep, blob);
}

// Field sets lie end to end in one array, each closed by -1, and a set is named by its start
// position. Fields {4, 7} are stored as 4, 7, -1. Order counts: {7, 4} is a different set.
uint32_t CrateTables::intern_fieldset(const std::vector<uint32_t>& fields) {
  const uint64_t hash = BrimUsdCrate_hash_bytes(fields.data(), fields.size() * sizeof(uint32_t));
  auto range = fieldset_map.equal_range(hash);
  // Different sets can share a hash, so candidates are compared in full. The compare cannot run
  // past a stored set, since its closing -1 matches no field index.
  for (auto it = range.first; it != range.second; ++it) {
    const uint32_t start = it->second;
    size_t k = 0;
    while (k < fields.size() && fieldsets[start + k] == int32_t(fields[k])) ++k;
    // The terminator check rejects a stored set that merely begins with the same fields, such as
    // {4, 7, 9} when looking for {4, 7}.
    if (k == fields.size() && fieldsets[start + k] == -1) return start;
  }
  const uint32_t start = uint32_t(fieldsets.size());
  for (uint32_t f : fields) fieldsets.push_back(int32_t(f));
  fieldsets.push_back(-1);
  fieldset_map.emplace(hash, start);
  return start;
}

void CrateTables::add_spec(uint32_t path, const std::vector<uint32_t>& fields, uint32_t spec_type) {
  const uint32_t set = intern_fieldset(fields);
  // Three parallel arrays: one position in them describes one spec, so they must grow together.
  spec_paths.push_back(path);
  spec_fieldsets.push_back(set);
  spec_types.push_back(spec_type);
}

// Shares blobs with identical content, so repeated values cost one copy. Blobs that stand for a
// layer array or hold references to other blobs are appended elsewhere and take no part in this
// sharing.
uint32_t CrateTables::intern_blob(std::vector<uint8_t> bytes) {
  const uint64_t hash = BrimUsdCrate_hash_bytes(bytes.data(), bytes.size());
  auto range = blob_map.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    const CrateBlob& b = blobs[it->second];
    if (b.pool_array < 0 && b.fixups.empty() && b.bytes == bytes) return it->second;
  }
  const uint32_t index = uint32_t(blobs.size());
  CrateBlob blob;
  // Must be read before the move below empties the vector.
  blob.file_size = bytes.size();
  blob.bytes = std::move(bytes);
  blobs.push_back(std::move(blob));
  blob_map.emplace(hash, index);
  return index;
}

// Returns the 64-bit rep for a value. *blob receives the index of the blob it depends on, or stays
// -1 when the rep is complete in itself; callers use it to record the dependency. May append
// tokens, strings and blobs.
uint64_t CrateTables::encode_value(const Value& value, int32_t* blob) {
  *blob = -1;
  const double x = value.numbers[0];
  switch (value.kind) {
    case ValueKind::None:
      return 0;
    case ValueKind::Bool:
      return BrimUsdCrate_inline_rep(kBool, x != 0 ? 1 : 0);
    case ValueKind::Int: {
      // Truncated toward zero, kept as 32-bit two's complement; values
      // outside the int32 range saturate instead of being undefined.
      int32_t i = 0;
      // NaN fails the three tests and stays 0. 1e10 becomes INT32_MAX, and -2.9 becomes -2.
      if (x >= 2147483647.0) i = INT32_MAX;
      else if (x <= -2147483648.0) i = INT32_MIN;
      else if (x == x) i = int32_t(x);
      return BrimUsdCrate_inline_rep(kInt, uint32_t(i));
    }
    case ValueKind::Float:
      return BrimUsdCrate_inline_rep(kFloat, float_bits(float(x)));
    case ValueKind::Double: {
      const float f = float(x);
      // A double goes inline when a float holds it exactly: 0.5 does, 0.1 does not and takes an
      // eight-byte blob. NaN compares unequal and also takes the blob.
      if (double(f) == x) return BrimUsdCrate_inline_rep(kDouble, float_bits(f));
      std::vector<uint8_t> bytes;
      put(bytes, x);
      *blob = int32_t(intern_blob(std::move(bytes)));
      return uint64_t(kDouble) << 48 | uint64_t(*blob);
    }
    case ValueKind::Half:
      return BrimUsdCrate_inline_rep(kHalf, BrimUsdCrate_float_to_half(float(x)));
    case ValueKind::Token:
      return BrimUsdCrate_inline_rep(kToken, intern_token(value.text));
    case ValueKind::String:
      return BrimUsdCrate_inline_rep(kString, intern_string(value.text));
    // Asset paths carry a token index like tokens do, while strings go through the strings table.
    case ValueKind::Asset:
      return BrimUsdCrate_inline_rep(kAsset, intern_token(value.text));
    case ValueKind::TokenList: {
      // An empty list has no blob: the payload is 0 and *blob stays -1.
      if (value.text_list.empty()) return kBrimUsdRepArray | uint64_t(kToken) << 48;
      std::vector<uint32_t> indexes;
      indexes.reserve(value.text_list.size());
      for (const std::string& t : value.text_list) indexes.push_back(intern_token(t));
      std::vector<uint8_t> bytes;
      // List layout: a 64-bit count, then one 32-bit token index per item.
      put(bytes, uint64_t(indexes.size()));
      for (uint32_t i : indexes) put(bytes, i);
      *blob = int32_t(intern_blob(std::move(bytes)));
      return kBrimUsdRepArray | uint64_t(kToken) << 48 | uint64_t(*blob);
    }
    case ValueKind::Tuple: {
      const uint32_t t = value.tuple_type;
      // The cap keeps k within small, which has 16 slots.
      const uint32_t c = std::min<uint32_t>(value.tuple_count, 16);
      int8_t small[16];
      // A matrix goes inline when it is diagonal with int8 entries, and then just the diagonal is
      // packed. The identity packs as 1, 1, 1, 1; a translation of 5 leaves a nonzero off the
      // diagonal and forces a blob.
      if (t == kMatrix4d && c == 16) {
        bool inline_ok = true;
        for (uint32_t r = 0; r < 4 && inline_ok; ++r)
          for (uint32_t col = 0; col < 4 && inline_ok; ++col) {
            const double v = value.numbers[r * 4 + col];
            if (r == col) inline_ok = is_int8(v, &small[r]);
            else inline_ok = v == 0;
          }
        if (inline_ok) return BrimUsdCrate_inline_rep(t, BrimUsdCrate_pack_int8s(small, 4));
      } else if (t != kMatrix4d && (t < kQuatd || t > kQuath) && c <= 6) {
        // Other tuples of up to six components go inline when the components are small integers:
        // (0, 1, -3) does, (0.5, 0, 0) does not. Type ids 16 to 18, the quaternions, are kept out
        // by the test above and go to a blob.
        bool inline_ok = true;
        for (uint32_t k = 0; k < c && inline_ok; ++k) inline_ok = is_int8(value.numbers[k], &small[k]);
        if (inline_ok) return BrimUsdCrate_inline_rep(t, BrimUsdCrate_pack_int8s(small, c));
      }
      const uint8_t scalar = BrimUsdCrate_value_type(t).scalar_kind;
      std::vector<uint8_t> bytes;
      for (uint32_t k = 0; k < c; ++k) {
        // The scalar kind picks the stored width, so a 4x4 double matrix takes 16 * 8 = 128 bytes.
        if (scalar == 9) put(bytes, value.numbers[k]);
        else if (scalar == 7) put(bytes, BrimUsdCrate_float_to_half(float(value.numbers[k])));
        else put(bytes, float(value.numbers[k]));
      }
      *blob = int32_t(intern_blob(std::move(bytes)));
      return uint64_t(t) << 48 | uint64_t(*blob);
    }
    case ValueKind::Array: {
      const ArraySource& a = layer->arrays[size_t(value.array)];
      const uint64_t t = a.element_type;
      if (a.count == 0) return kBrimUsdRepArray | t << 48;
      uint32_t index;
      // One blob per layer array, so values that name the same array share it. The blob records
      // the array's index and size but copies no elements.
      auto it = pool_blobs.find(value.array);
      if (it != pool_blobs.end()) {
        index = it->second;
      } else {
        index = uint32_t(blobs.size());
        CrateBlob b;
        b.pool_array = value.array;
        // Uncompressed size: an eight-byte count plus the elements. 100 elements of 12 bytes give
        // 1208.
        b.file_size = uint64_t(a.element_size) * a.count + 8;
        b.compress = compress_ints && a.storage == ArrayStorage::Ints && a.components == 1 && a.count >= 16;
        blobs.push_back(std::move(b));
        pool_blobs.emplace(value.array, index);
      }
      *blob = int32_t(index);
      // The compressed flag is read back from the blob, so that rep and blob agree even when the
      // blob was made by an earlier call.
      return kBrimUsdRepArray | (blobs[index].compress ? kBrimUsdRepCompressed : 0) | t << 48 | index;
    }
  }
  return 0;
}

// Builds two blobs: the sample times, interned so attributes with the same times share them, and
// the sample table that refers to them. Samples are written in the order given, without sorting.
void CrateTables::add_time_samples(std::vector<uint32_t>& fields, const std::vector<TimeSample>& samples) {
  std::vector<uint8_t> times;
  put(times, uint64_t(samples.size()));
  for (const TimeSample& s : samples) put(times, s.time);
  const uint32_t times_blob = intern_blob(std::move(times));
  CrateBlob b;
  put(b.bytes, int64_t(8));
  put(b.bytes, uint64_t(kDoubleVector) << 48 | times_blob);
  // A fixup pairs a byte offset in this blob with the blob that the rep at that offset refers to.
  // The times rep follows the first int64, hence offset 8.
  b.fixups.emplace_back(8, times_blob);
  put(b.bytes, int64_t(8));
  put(b.bytes, uint64_t(samples.size()));
  for (const TimeSample& s : samples) {
    int32_t target = -1;
    const uint64_t rep = encode_value(s.value, &target);
    // Recorded before the rep is appended, while the size still equals the rep's offset. The fixed
    // part takes 32 bytes, so the first sample's rep is at 32 and the second at 40.
    if (target >= 0) b.fixups.emplace_back(uint32_t(b.bytes.size()), uint32_t(target));
    put(b.bytes, rep);
  }
  b.file_size = b.bytes.size();
  // Read only after the loop, since encode_value may have appended blobs of its own.
  const uint32_t index = uint32_t(blobs.size());
  blobs.push_back(std::move(b));
  add_field(fields, "timeSamples", uint64_t(kTimeSamples) << 48 | index, int32_t(index));
}

// Keeps the order and any duplicates of the input.
uint32_t CrateTables::token_vector_blob(const std::vector<std::string_view>& texts) {
  std::vector<uint32_t> indexes;
  indexes.reserve(texts.size());
  for (std::string_view t : texts) indexes.push_back(intern_token(t));
  std::vector<uint8_t> bytes;
  put(bytes, uint64_t(indexes.size()));
  for (uint32_t i : indexes) put(bytes, i);
  return intern_blob(std::move(bytes));
}

// Header byte, 64-bit count, then path indices: three paths take 1 + 8 + 12 = 21 bytes. Interning
// can add path entries for targets that have no spec.
uint32_t CrateTables::path_list_blob(const std::vector<std::string>& paths, bool explicit_list) {
  std::vector<uint32_t> indexes;
  indexes.reserve(paths.size());
  for (const std::string& p : paths) indexes.push_back(intern_path(p));
  std::vector<uint8_t> bytes;
  put(bytes, uint8_t(explicit_list ? kListExplicit : kListPrepended));
  put(bytes, uint64_t(indexes.size()));
  for (uint32_t i : indexes) put(bytes, i);
  return intern_blob(std::move(bytes));
}

// Expects layer to be set and the tables to be empty, because entry 0 of the paths must become the
// root.
void CrateTables::build() {
  const Layer& L = *layer;
  // Takes token index 0 ahead of the prim and property names. encode_paths marks a property by
  // negating its token index, and 0 has no negative.
  intern_token("");
  // Entry 0 is the pseudo-root, the starting point of intern_path and encode_paths.
  path_entries.push_back(CratePathEntry{});
  path_text_map.emplace("/", 0);

  double t0 = Clock_now_ms();
  // A prim taken out of its parent's children (an empty scope the
  // finishing step dropped) is not written, as in the usda text: only
  // prims reached from the pseudo-root get paths and specs.
  std::vector<uint8_t> reached(L.prims.size(), 0);
  if (!L.prims.empty()) reached[0] = 1;
  // A single forward pass is enough because it relies on children having higher indices than their
  // parent. A child placed earlier would be marked after its own turn had passed.
  for (size_t i = 0; i < L.prims.size(); ++i) {
    if (!reached[i]) continue;
    for (const int32_t c : L.prims[i].children) reached[size_t(c)] = 1;
  }
  std::vector<uint32_t> prim_path(L.prims.size(), 0);
  for (size_t i = 1; i < L.prims.size(); ++i) {
    if (!reached[i]) continue;
    const PrimSpec& p = L.prims[i];
    // Relies on the same order: the parent's path index must be filled in before its children ask
    // for it.
    prim_path[i] = path_child(prim_path[size_t(p.parent)], intern_token(p.name), 0);
  }
  ms_prim_paths = Clock_now_ms() - t0;

  // The views point into the layer's prim names, so the layer must not change while they are in
  // use.
  auto child_names = [&](const PrimSpec& p) {
    std::vector<std::string_view> names;
    names.reserve(p.children.size());
    for (int32_t c : p.children) names.push_back(L.prims[size_t(c)].name);
    return names;
  };

  // One buffer reused for all specs and captured by the helpers below, so it has to be cleared
  // before the next spec is started.
  std::vector<uint32_t> fields;
  if (!L.creator.empty()) {
    const uint32_t key = intern_string("creator");
    const uint32_t text = intern_string(L.creator);
    std::vector<uint8_t> bytes;
    // A dictionary with one entry: count, the key's string index, an int64, then the value's
    // inline rep, 28 bytes together.
    put(bytes, uint64_t(1));
    put(bytes, key);
    put(bytes, int64_t(8));
    put(bytes, BrimUsdCrate_inline_rep(kString, text));
    add_blob_field(fields, "customLayerData", kDictionary, intern_blob(std::move(bytes)), false, false);
  }
  auto add_inline = [&](const char* name, uint32_t type, uint64_t payload) {
    const uint64_t rep = BrimUsdCrate_inline_rep(type, payload);
    add_field(fields, name, rep, -1);
  };
  // Goes through encode_value, so a value such as 24 stays inline while 0.01 gets a blob.
  auto add_double = [&](const char* name, double v) {
    Value value;
    value.kind = ValueKind::Double;
    value.numbers[0] = v;
    add_value_field(fields, name, value);
  };
  if (!L.default_prim.empty()) add_inline("defaultPrim", kToken, intern_token(L.default_prim));
  if (!L.doc.empty()) add_inline("documentation", kString, intern_string(L.doc));
  add_double("metersPerUnit", L.meters_per_unit);
  // Without a positive rate none of the four time fields is written. Both rate fields take the
  // same number.
  if (L.time_codes_per_second > 0) {
    add_double("endTimeCode", L.end_time_code);
    add_double("framesPerSecond", L.time_codes_per_second);
    add_double("startTimeCode", L.start_time_code);
    add_double("timeCodesPerSecond", L.time_codes_per_second);
  }
  add_inline("upAxis", kToken, intern_token(L.up_axis));
  if (!L.prims.empty() && !L.prims[0].children.empty())
    add_blob_field(fields, "primChildren", kTokenVector, token_vector_blob(child_names(L.prims[0])), false, false);
  // The root's spec comes first; below, a prim's spec is followed by those of its attributes and
  // then its relationships.
  add_spec(0, fields, kCrateSpecPseudoRoot);

  for (size_t i = 1; i < L.prims.size(); ++i) {
    if (!reached[i]) continue;
    const PrimSpec& p = L.prims[i];
    t0 = Clock_now_ms();
    fields.clear();
    add_inline("specifier", kSpecifier, p.specifier);
    if (!p.type_name.empty()) add_inline("typeName", kToken, intern_token(p.type_name));
    if (!p.kind.empty()) add_inline("kind", kToken, intern_token(p.kind));
    // A negative value means the layer states no opinion, and the field is left out. The same
    // holds for active.
    if (p.instanceable >= 0) add_inline("instanceable", kBool, p.instanceable ? 1 : 0);
    if (p.active >= 0) add_inline("active", kBool, p.active ? 1 : 0);
    if (!p.api_schemas.empty()) {
      std::vector<uint32_t> indexes;
      for (const std::string& s : p.api_schemas) indexes.push_back(intern_token(s));
      std::vector<uint8_t> bytes;
      put(bytes, kListPrepended);
      put(bytes, uint64_t(indexes.size()));
      for (uint32_t x : indexes) put(bytes, x);
      add_blob_field(fields, "apiSchemas", kTokenListOp, intern_blob(std::move(bytes)), false, false);
    }
    auto arc_list = [&](const std::vector<Reference>& arcs, bool with_custom_data) {
      std::vector<std::pair<uint32_t, uint32_t>> items;
      for (const Reference& r : arcs) {
        const uint32_t asset = intern_string(r.asset_path);
        items.emplace_back(asset, intern_path(r.prim_path));
      }
      std::vector<uint8_t> bytes;
      put(bytes, kListPrepended);
      put(bytes, uint64_t(items.size()));
      // An item takes 24 bytes, or 32 with the trailing zero count that references carry and
      // payloads do not. The 0.0 and 1.0 must stay double literals, as put writes by type.
      for (const auto& [asset, path] : items) {
        put(bytes, asset);
        put(bytes, path);
        put(bytes, 0.0);
        put(bytes, 1.0);
        if (with_custom_data) put(bytes, uint64_t(0));
      }
      return intern_blob(std::move(bytes));
    };
    if (!p.references.empty())
      add_blob_field(fields, "references", kReferenceListOp, arc_list(p.references, true), false, false);
    if (!p.payloads.empty())
      add_blob_field(fields, "payload", kPayloadListOp, arc_list(p.payloads, false), false, false);
    if (!p.children.empty())
      add_blob_field(fields, "primChildren", kTokenVector, token_vector_blob(child_names(p)), false, false);
    if (!p.properties.empty() || !p.relationships.empty()) {
      std::vector<std::string_view> names;
      // Attributes are named first and relationships after, the order in which their specs follow.
      for (const Property& a : p.properties) names.push_back(a.name);
      for (const Relationship& r : p.relationships) names.push_back(r.name);
      add_blob_field(fields, "properties", kTokenVector, token_vector_blob(names), false, false);
    }
    add_spec(prim_path[i], fields, kCrateSpecPrim);
    const double t1 = Clock_now_ms();
    ms_prim_fields += t1 - t0;

    for (const Property& a : p.properties) {
      fields.clear();
      add_inline("custom", kBool, a.custom ? 1 : 0);
      add_inline("typeName", kToken, intern_static_token(a.type_name));
      add_inline("variability", kVariability, a.uniform ? 1 : 0);
      add_value_field(fields, "default", a.value);
      if (!a.time_samples.empty()) add_time_samples(fields, a.time_samples);
      if (!a.connections.empty())
        add_blob_field(fields, "connectionPaths", kPathListOp, path_list_blob(a.connections, true), false, false);
      if (a.interpolation) add_inline("interpolation", kToken, intern_static_token(a.interpolation));
      if (a.element_size > 0) add_inline("elementSize", kInt, uint32_t(a.element_size));
      if (a.color_space) add_inline("colorSpace", kToken, intern_static_token(a.color_space));
      // path_child returns the existing entry if an earlier connection or target already interned
      // this path.
      add_spec(path_child(prim_path[i], intern_token(a.name), 1), fields, kCrateSpecAttribute);
    }
    for (const Relationship& r : p.relationships) {
      fields.clear();
      add_inline("variability", kVariability, 1);
      if (!r.targets.empty())
        add_blob_field(fields, "targetPaths", kPathListOp, path_list_blob(r.targets, true), false, false);
      add_spec(path_child(prim_path[i], intern_token(r.name), 1), fields, kCrateSpecRelationship);
    }
    ms_property_specs += Clock_now_ms() - t1;
  }
  if (BrimUsdWriter_profile_enabled())
    std::fprintf(stderr, "[brimusd crate] tables: prim paths %.1f ms, prim fields %.1f ms, property specs %.1f ms\n",
                 ms_prim_paths, ms_prim_fields, ms_property_specs);
}

// Lists the tree depth first as three parallel arrays: path index, token and jump. Entries that
// cannot be reached from entry 0 are left out. Child lists are reordered in place, but path
// indices do not change.
CrateEncodedPaths CrateTables::encode_paths() {
  // Property children come before prim children, each group in creation order.
  for (CratePathEntry& e : path_entries) {
    std::stable_partition(e.children.begin(), e.children.end(),
                          [&](uint32_t c) { return path_entries[c].property != 0; });
  }
  CrateEncodedPaths out;
  out.paths.push_back(0);
  out.tokens.push_back(int32_t(path_entries[0].token));
  out.jumps.push_back(-2);
  // One open node of the walk: its path entry, its place in the output and the next child to
  // visit. An explicit stack keeps deep trees off the call stack.
  struct Frame {
    uint32_t entry;
    size_t position;
    size_t next_child;
  };
  std::vector<Frame> stack;
  stack.push_back({0, 0, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const CratePathEntry& e = path_entries[f.entry];
    if (f.next_child < e.children.size()) {
      const uint32_t child = e.children[f.next_child++];
      const bool last = f.next_child == e.children.size();
      const CratePathEntry& c = path_entries[child];
      const size_t position = out.paths.size();
      out.paths.push_back(int32_t(child));
      // A negative token marks a property.
      out.tokens.push_back(c.property ? -int32_t(c.token) : int32_t(c.token));
      // Provisional value for a leaf: -2 for a last sibling, 0 when the next sibling follows
      // directly. A node with children is corrected once its subtree is done.
      out.jumps.push_back(last ? -2 : 0);
      // The push may move the stack and invalidate f and its frame reference, so the loop restarts
      // at once.
      stack.push_back({child, position, 0});
      continue;
    }
    if (!e.children.empty()) {
      // The subtree is complete here, so the output's end is where the next sibling will go. With
      // root children A and C, and B under A, the order is root, A, B, C: A gets 3 - 1 = 2, B and
      // C keep -2, and the root turns from -2 to -1.
      int32_t& jump = out.jumps[f.position];
      jump = jump == -2 ? -1 : int32_t(out.paths.size() - f.position);
    }
    stack.pop_back();
  }
  return out;
}

}  // namespace brim_usdw
