/*
 * Turns a 64-bit value representation into a field value, placing what does not fit in the value
 * itself in the caller's arena. decode is the hub: it checks the depth, pays for the value and
 * switches on the type, while dictionaries, time samples and Value jumps come back to it one level
 * deeper. One Decoder serves one top-level call, so all nesting levels draw on the same budget. A
 * nested value that fails becomes an unsupported entry and its siblings survive, but a spent
 * budget fails the whole field. Array representations that reach decode are recorded, not read.
 */
#include <cstring>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"

namespace brim {

namespace {

// The same bit pattern as an unset path_map entry (-1), so an unset path and an out-of-range index
// look alike to the consumer.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kMaxDictEntries = 0x1000000;
// 67,108,864, well below 2^32, so the casts of checked counts to uint32_t lose nothing.
constexpr uint64_t kMaxItems = 0x4000000;  // list-op lists, vectors, time samples
// A dictionary entry takes at least a key and a jump in the file.
constexpr uint64_t kMinDictEntryBytes = 12;
// Version 0.8.0 in the reader's packing: (0 << 16) | (8 << 8) | 0.
constexpr uint32_t kVersionPayloadOffsets = 0x800;

// The list presence bits of a list-op header, in list order.
constexpr uint8_t kListBits[kBrimUsdListOpLists] = {0x02, 0x04, 0x20, 0x40, 0x08, 0x10};

// Wipes whatever a failed decode left behind and keeps only the type id, so no half-filled kind or
// pointer reaches the consumer.
void set_unsupported(BrimUsdFieldValue* v, uint64_t rep) {
  *v = BrimUsdFieldValue{};
  v->kind = kBrimUsdValueUnsupported;
  v->value_type = uint8_t(BrimUsdRep_type(rep));
}

// Converts a small signed integer to one component of a scalar kind.
void store_component(uint8_t kind, int8_t v, uint8_t* at) {
  // The copies go through memcpy because the destination is a plain byte buffer. The caller spaces
  // the components by the table's scalar size, which must agree with the 8, 4 or 2 bytes written
  // here.
  switch (kind) {
    case kBrimUsdScalarF64: {
      const double d = v;
      std::memcpy(at, &d, 8);
      break;
    }
    case kBrimUsdScalarF32: {
      const float f = v;
      std::memcpy(at, &f, 4);
      break;
    }
    case kBrimUsdScalarHalf: {
      const uint16_t h = BrimUsdCrate_float_to_half(float(v));
      std::memcpy(at, &h, 2);
      break;
    }
    default: {  // the integer vectors
      const int32_t i = v;
      std::memcpy(at, &i, 4);
      break;
    }
  }
}

// One field's decoding: the reader, the arena and what is left of the
// field's item budget. Once the budget runs out every level fails.
struct Decoder {
  const BrimUsdCrateReader* r;
  BrimUsdArena* arena;
  uint64_t budget;
  // Tells a spent budget from an ordinary decoding failure: the first must fail the whole field,
  // the second costs just one nested value.
  bool exhausted = false;

  // Pays for n items before they are decoded. An overdraft also zeroes the budget, so any later
  // charge of one or more fails too; a charge of 0 still passes.
  bool charge(uint64_t n) {
    if (n > budget) {
      exhausted = true;
      budget = 0;
      return false;
    }
    budget -= n;
    return true;
  }
  // Compares by subtraction because at + n could wrap for offsets taken from the file. With size
  // 100, at 96 and n 8, only 4 bytes remain, so the answer is false.
  bool fits(uint64_t at, uint64_t n) const { return at <= r->size && n <= r->size - at; }
  uint64_t left(uint64_t at) const { return at <= r->size ? r->size - at : 0; }
  // Copies instead of casting the pointer, since file offsets need not be aligned for T. On
  // failure *out is left untouched.
  template <typename T>
  bool read(uint64_t at, T* out) const {
    if (!fits(at, sizeof(T))) return false;
    std::memcpy(out, r->bytes + at, sizeof(T));
    return true;
  }
  // at + delta inside the file.
  bool offset(uint64_t at, int64_t delta, uint64_t* out) const {
    // The magnitude of a negative delta is built as -(delta + 1) + 1, because negating INT64_MIN
    // directly would overflow. From 100, a delta of -100 reaches 0 and -101 fails. The unsigned
    // addition that follows wraps to the right result for negative deltas. The result may equal
    // the file size, so the caller still needs a checked read there.
    if (delta < 0 ? uint64_t(-(delta + 1)) + 1 > at : uint64_t(delta) > left(at)) return false;
    *out = at + uint64_t(delta);
    return true;
  }
  // Out-of-range token and string indexes fall back to id 0 and path indexes to kNone, so a bad
  // index does not fail the value that holds it.
  uint32_t token(uint32_t i) const { return i < r->token_count ? r->token_map[i] : 0; }
  uint32_t string(uint32_t i) const { return i < r->string_count ? r->string_map[i] : 0; }
  uint32_t path(uint32_t i) const { return i < r->path_count ? r->path_map[i] : kNone; }
  // The multiplication is unchecked, so callers must cap n first. The memory belongs to the arena;
  // a decode that fails later does not hand it back.
  template <typename T>
  T* alloc(uint64_t n) {
    return static_cast<T*>(BrimUsdArena_alloc(arena, n * sizeof(T), alignof(T)));
  }

  // The representation a jump at `at` leads to, and the position after it.
  bool follow_jump(uint64_t at, uint64_t* rep, uint64_t* after) const {
    // A jump is a signed distance from its own position. It must be at least 8 so that it clears
    // its own bytes, and nested data may lie in between: a jump of 20 at 100 finds the
    // representation at 120 and continues at 128.
    int64_t j;
    uint64_t target;
    if (!read(at, &j) || j < 8 || !offset(at, j, &target) || !read(target, rep)) return false;
    *after = target + 8;
    return true;
  }

  bool decode(uint64_t rep, BrimUsdFieldValue* out, uint32_t depth);
  bool dictionary_at(uint64_t* cursor, BrimUsdFieldValue* out, uint32_t depth);
  bool reference_at(uint64_t* cursor, bool payload, BrimUsdReference* ref, uint32_t depth);
  bool list_op(uint64_t at, uint32_t type, BrimUsdFieldValue* out, uint32_t depth);
  bool time_samples(uint64_t at, BrimUsdFieldValue* out, uint32_t depth);
  bool vector(uint64_t rep, uint32_t type, BrimUsdFieldValue* out);
  bool small_scalar(uint64_t rep, uint32_t type, BrimUsdFieldValue* out);
  bool composite_scalar(uint64_t rep, uint32_t type, BrimUsdFieldValue* out);
};

// Reads a 64-bit count, then per entry a 32-bit key index and a jump to the value's
// representation. The cursor moves only on success, to the byte after the last entry, which lets
// reference_at read a dictionary embedded in a list.
bool Decoder::dictionary_at(uint64_t* cursor, BrimUsdFieldValue* out, uint32_t depth) {
  uint64_t c = *cursor, count;
  if (!read(c, &count)) return false;
  c += 8;
  // Bounded by the bytes too, so a small file cannot ask for a huge block.
  if (count > kMaxDictEntries || count > left(c) / kMinDictEntryBytes || !charge(count)) return false;
  // An empty dictionary succeeds with a null entry pointer, so consumers must go by the count.
  BrimUsdDictEntry* entries = nullptr;
  if (count && !(entries = alloc<BrimUsdDictEntry>(count))) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t key;
    if (!read(c, &key)) return false;
    c += 4;
    entries[i].key = string(key);
    uint64_t rep, after;
    // The jump gives the end of the entry whether or not its value decodes, so an unsupported
    // value is marked and the walk goes on with the next key. A spent budget ends the walk
    // instead.
    if (follow_jump(c, &rep, &after)) {
      if (!decode(rep, &entries[i].value, depth + 1)) {
        if (exhausted) return false;
        set_unsupported(&entries[i].value, rep);
      }
      c = after;
    } else {
      // Without a usable jump there is no representation to take a type from, so just the kind is
      // set and reading resumes right behind the eight jump bytes.
      if (!fits(c, 8)) return false;
      entries[i].value = BrimUsdFieldValue{};
      entries[i].value.kind = kBrimUsdValueUnsupported;
      c += 8;
    }
  }
  *out = BrimUsdFieldValue{};
  out->kind = kBrimUsdValueDictionary;
  out->value_type = kBrimUsdTypeDictionary;
  out->count = uint32_t(count);
  out->payload.pointer = entries;
  *cursor = c;
  return true;
}

// Reads the record shared by references and payloads: asset string index, prim path index, then
// the optional offset and scale, then custom data for references only. Records in a list have no
// length field, so *cursor must end exactly behind this one or the following items are misread.
bool Decoder::reference_at(uint64_t* cursor, bool payload, BrimUsdReference* ref, uint32_t depth) {
  uint64_t c = *cursor;
  uint32_t asset, prim;
  if (!read(c, &asset) || !read(c + 4, &prim)) return false;
  c += 8;
  ref->asset_path = string(asset);
  const uint32_t p = path(prim);
  ref->prim_path = p == 0 ? kNone : p;  // the absolute root names no prim
  ref->layer_offset = 0.0;
  ref->layer_scale = 1.0;
  ref->custom_data = BrimUsdFieldValue{};
  // References carry the two doubles in all versions, payloads only from 0.8.0 on. An older
  // payload keeps offset 0 and scale 1 and takes 8 bytes in all.
  if (!payload || r->version >= kVersionPayloadOffsets) {
    if (!read(c, &ref->layer_offset) || !read(c + 8, &ref->layer_scale)) return false;
    c += 16;
  }
  if (!payload) {
    // The dictionary has to be read even when it is empty, since its count still occupies the
    // file. An empty one leaves custom_data at its default value, so it looks the same as none.
    BrimUsdFieldValue data;
    if (!dictionary_at(&c, &data, depth)) return false;
    if (data.count) ref->custom_data = data;
  }
  *cursor = c;
  return true;
}

// A list op is one header byte followed by the lists whose bits are set, each a 64-bit count and
// its items. Absent lists take no bytes, so the order of kListBits decides which list the next
// count belongs to.
bool Decoder::list_op(uint64_t at, uint32_t type, BrimUsdFieldValue* out, uint32_t depth) {
  uint8_t item_kind;
  switch (type) {
    case kBrimUsdTypeTokenListOp: item_kind = kBrimUsdItemToken; break;
    case kBrimUsdTypeStringListOp: item_kind = kBrimUsdItemString; break;
    case kBrimUsdTypePathListOp: item_kind = kBrimUsdItemPath; break;
    case kBrimUsdTypeReferenceListOp: item_kind = kBrimUsdItemReference; break;
    case kBrimUsdTypePayloadListOp: item_kind = kBrimUsdItemPayload; break;
    case kBrimUsdTypeIntListOp: item_kind = kBrimUsdItemInt; break;
    case kBrimUsdTypeInt64ListOp: item_kind = kBrimUsdItemInt64; break;
    case kBrimUsdTypeUIntListOp: item_kind = kBrimUsdItemUInt; break;
    default: item_kind = kBrimUsdItemUInt64; break;
  }
  uint8_t header;
  if (!read(at, &header)) return false;
  uint64_t c = at + 1;
  // Built on the stack and copied to the arena at the end, so out gets its pointer only after all
  // lists have been read.
  BrimUsdListOp local{};
  BrimUsdListOp* op = &local;
  op->is_explicit = header & 1;
  op->item_kind = item_kind;
  for (int l = 0; l < kBrimUsdListOpLists; ++l) {
    if (!(header & kListBits[l])) continue;
    uint64_t count;
    if (!read(c, &count)) return false;
    c += 8;
    if (count > kMaxItems || !charge(count)) return false;
    const bool references = item_kind == kBrimUsdItemReference || item_kind == kBrimUsdItemPayload;
    // For references 8 is just the minimum, the two indexes, and reference_at checks the rest of
    // each record. For the other kinds it is the exact size, which makes the unchecked memcpy
    // calls below stay inside the file: 16 bytes left allow four tokens or two 64-bit integers.
    const uint64_t item_bytes =
        references ? 8 : (item_kind == kBrimUsdItemInt64 || item_kind == kBrimUsdItemUInt64) ? 8 : 4;
    if (count > left(c) / item_bytes) return false;
    op->counts[l] = uint32_t(count);
    if (!count) continue;
    if (references) {
      BrimUsdReference* refs = alloc<BrimUsdReference>(count);
      if (!refs) return false;
      for (uint64_t i = 0; i < count; ++i) {
        if (!reference_at(&c, item_kind == kBrimUsdItemPayload, &refs[i], depth)) return false;
      }
      op->items[l] = refs;
    } else if (item_bytes == 8) {
      uint64_t* items = alloc<uint64_t>(count);
      if (!items) return false;
      std::memcpy(items, r->bytes + c, count * 8);
      c += count * 8;
      op->items[l] = items;
    } else {
      uint32_t* items = alloc<uint32_t>(count);
      if (!items) return false;
      std::memcpy(items, r->bytes + c, count * 4);
      c += count * 4;
      // Maps file indexes to stage ids in place. Int and UInt items are already plain values and
      // pass through unchanged.
      for (uint64_t i = 0; i < count; ++i) {
        if (item_kind == kBrimUsdItemToken) items[i] = token(items[i]);
        else if (item_kind == kBrimUsdItemString) items[i] = string(items[i]);
        else if (item_kind == kBrimUsdItemPath) items[i] = path(items[i]);
      }
      op->items[l] = items;
    }
  }
  if (!(op = alloc<BrimUsdListOp>(1))) return false;
  *op = local;
  // value_type holds the item kind here, replacing the type id that decode stored.
  out->kind = kBrimUsdValueListOp;
  out->value_type = item_kind;
  out->payload.pointer = op;
  return true;
}

// The layout is a jump to the times' representation, then directly behind that a second jump to a
// count and the value representations. With the first jump 40 at 100, the times are at 140 and the
// second jump at 148; if that is 8, the count is at 156 and the values start at 164. Unlike
// follow_jump, these jumps may be zero or negative.
bool Decoder::time_samples(uint64_t at, BrimUsdFieldValue* out, uint32_t depth) {
  int64_t j1, j2;
  uint64_t times_at, second, q, times_rep, n;
  if (!read(at, &j1) || !offset(at, j1, &times_at) || !read(times_at, &times_rep)) return false;
  second = times_at + 8;
  if (!read(second, &j2) || !offset(second, j2, &q) || !read(q, &n)) return false;
  q += 8;
  if (n > kMaxItems || n > left(q) / 8 || !charge(n)) return false;
  BrimUsdTimeSample* samples = nullptr;
  if (n && !(samples = alloc<BrimUsdTimeSample>(n))) return false;

  const uint32_t times_type = BrimUsdRep_type(times_rep);
  const uint64_t times_payload = BrimUsdRep_payload(times_rep);
  // A double vector stores its count in front of the doubles. An inlined or zero-payload one is
  // empty and so matches only a sample count of 0.
  if (times_type == kBrimUsdTypeDoubleVector && !BrimUsdRep_is_array(times_rep)) {
    uint64_t count = 0, c = times_payload;
    if (times_payload && !BrimUsdRep_is_inlined(times_rep)) {
      if (!read(c, &count)) return false;
      c += 8;
    }
    if (count != n || count > left(c) / 8) return false;
    for (uint64_t i = 0; i < n; ++i) std::memcpy(&samples[i].time, r->bytes + c + 8 * i, 8);
  } else if (times_type == kBrimUsdTypeDouble && BrimUsdRep_is_array(times_rep)) {
    // Wraps the times in a temporary crate-array value so that the layer's array reader handles
    // them, including its cache. This path needs a layer; the double-vector path above does not.
    BrimUsdFieldValue array{};
    array.kind = kBrimUsdValueCrateArray;
    array.value_type = kBrimUsdTypeDouble;
    array.payload.bits = times_rep;
    BrimUsdArrayView view;
    if (!r->layer || !BrimUsdLayer_read_crate_array(r->layer, &array, &view) || view.count != n) return false;
    // The view may point straight into the file at an unaligned address, hence the bytewise copy.
    for (uint64_t i = 0; i < n; ++i) std::memcpy(&samples[i].time, static_cast<const uint8_t*>(view.data) + 8 * i, 8);
  } else {
    return false;
  }

  for (uint64_t i = 0; i < n; ++i) {
    uint64_t rep;
    // No bounds check is needed here: n was already limited to the bytes left behind the count.
    std::memcpy(&rep, r->bytes + q + 8 * i, 8);
    if (!decode(rep, &samples[i].value, depth + 1)) {
      if (exhausted) return false;
      set_unsupported(&samples[i].value, rep);
    }
  }
  out->kind = kBrimUsdValueTimeSamples;
  out->count = uint32_t(n);
  out->payload.pointer = samples;
  return true;
}

// The kind is set before the emptiness test, so an empty vector still returns its proper kind,
// with count 0. Both the string vector and the token vector become ordinary arrays of u32 ids.
bool Decoder::vector(uint64_t rep, uint32_t type, BrimUsdFieldValue* out) {
  uint64_t item_bytes = 4;
  switch (type) {
    case kBrimUsdTypePathVector: out->kind = kBrimUsdValuePathVector; break;
    case kBrimUsdTypeTokenVector:
      out->kind = kBrimUsdValueArray;
      out->value_type = kBrimUsdTypeToken;
      break;
    case kBrimUsdTypeStringVector:
      out->kind = kBrimUsdValueArray;
      out->value_type = kBrimUsdTypeString;
      break;
    case kBrimUsdTypeDoubleVector:
      out->kind = kBrimUsdValueArray;
      out->value_type = kBrimUsdTypeDouble;
      item_bytes = 8;
      break;
    case kBrimUsdTypeLayerOffsetVector:
      out->kind = kBrimUsdValueLayerOffsets;
      item_bytes = 16;
      break;
    case kBrimUsdTypeVariantSelectionMap:
      out->kind = kBrimUsdValueVariantSelections;
      // Each item is a pair of 32-bit string indexes; relocates below are pairs of path indexes.
      item_bytes = 8;
      break;
    default:  // Relocates
      out->kind = kBrimUsdValueRelocates;
      item_bytes = 8;
      break;
  }
  const uint64_t at = BrimUsdRep_payload(rep);
  if (BrimUsdRep_is_inlined(rep) || at == 0) return true;
  uint64_t count;
  if (!read(at, &count)) return false;
  if (count == 0) return true;
  const uint64_t c = at + 8;
  // The charge comes last so that an impossible count fails only this value. Charged first, it
  // could mark the budget as spent and bring down the whole field.
  if (count > kMaxItems || count > left(c) / item_bytes || !charge(count)) return false;
  // Aligned to 8 for the doubles, although the id vectors need only 4.
  auto* items = static_cast<uint8_t*>(BrimUsdArena_alloc(arena, count * item_bytes, 8));
  if (!items) return false;
  std::memcpy(items, r->bytes + c, count * item_bytes);
  if (type != kBrimUsdTypeDoubleVector && type != kBrimUsdTypeLayerOffsetVector) {
    auto* ids = reinterpret_cast<uint32_t*>(items);
    // Counts ids, not items: three relocates of 8 bytes give 3 * 8 / 4 = 6 path indexes to map.
    for (uint64_t i = 0; i < count * item_bytes / 4; ++i) {
      if (type == kBrimUsdTypePathVector || type == kBrimUsdTypeRelocates) ids[i] = path(ids[i]);
      else if (type == kBrimUsdTypeTokenVector) ids[i] = token(ids[i]);
      else ids[i] = string(ids[i]);
    }
  }
  out->count = uint32_t(count);
  out->payload.pointer = items;
  return true;
}

// Bool, UChar, Int, UInt, Half, Float, Vec2h, Int64, UInt64, Double, TimeCode.
bool Decoder::small_scalar(uint64_t rep, uint32_t type, BrimUsdFieldValue* out) {
  // An inlined value sits in the low 32 bits of the representation.
  const uint32_t low = uint32_t(rep);
  uint64_t bits = 0;
  if (BrimUsdRep_is_inlined(rep)) {
    if (type == kBrimUsdTypeInt64) {
      // Sign-extends the 32-bit form, so 0xFFFFFFFF becomes -1 and not 4294967295.
      bits = uint64_t(int64_t(int32_t(low)));
    } else if (type == kBrimUsdTypeDouble || type == kBrimUsdTypeTimeCode) {
      // Inlined doubles are stored as floats: 0x3FC00000 is read as 1.5f and widened to the bits
      // of the double 1.5.
      float f;
      std::memcpy(&f, &low, 4);
      const double d = f;
      std::memcpy(&bits, &d, 8);
    } else {
      // The upper half stays zero, also for a negative Int: -1 leaves 0x00000000FFFFFFFF in the
      // bits.
      bits = low;
    }
  } else {
    // The types decode sends here have elements of at most 8 bytes, so the copy fits in bits.
    // Adding a wider type to that case list would write past it.
    const uint64_t bytes = BrimUsdCrate_value_type(type).element_bytes;
    const uint64_t at = BrimUsdRep_payload(rep);
    if (!fits(at, bytes)) return false;
    std::memcpy(&bits, r->bytes + at, bytes);
  }
  // Reduces any nonzero byte to 1, so bools can be compared by their bits.
  if (type == kBrimUsdTypeBool) bits = bits != 0;
  out->kind = kBrimUsdValueInline;
  out->payload.bits = bits;
  return true;
}

// Matrices, quaternions and the vectors but Vec2h: inlined as small signed
// integers (a matrix's diagonal), else element-size bytes in the file.
bool Decoder::composite_scalar(uint64_t rep, uint32_t type, BrimUsdFieldValue* out) {
  const BrimUsdCrateValueType& row = BrimUsdCrate_value_type(type);
  // 128 bytes is the largest element in the table, Matrix4d. The zero fill also supplies the
  // off-diagonal elements of an inlined matrix.
  uint8_t value[128] = {};
  if (BrimUsdRep_is_inlined(rep)) {
    const uint64_t payload = BrimUsdRep_payload(rep);
    const bool matrix = type >= kBrimUsdTypeMatrix2d && type <= kBrimUsdTypeMatrix4d;
    // The three matrix types are consecutive ids, so the subtraction gives dimensions 2, 3 and 4.
    const uint32_t dim = matrix ? uint32_t(type - kBrimUsdTypeMatrix2d + 2) : row.components;
    const uint32_t scalar_bytes = row.element_bytes / row.components;
    for (uint32_t i = 0; i < dim; ++i) {
      // One signed byte per component, lowest first: a Vec3f payload of 0x0302FF decodes to (-1,
      // 2, 3).
      const auto v = int8_t(uint8_t(payload >> (8 * i)));
      // The diagonal of a dim x dim matrix is dim + 1 slots apart. For Matrix3d the slots are 0, 4
      // and 8, at byte offsets 0, 32 and 64.
      const uint32_t slot = matrix ? i * (dim + 1) : i;
      store_component(row.scalar_kind, v, value + slot * scalar_bytes);
    }
  } else {
    const uint64_t at = BrimUsdRep_payload(rep);
    if (!fits(at, row.element_bytes)) return false;
    std::memcpy(value, r->bytes + at, row.element_bytes);
  }
  // Elements of up to 8 bytes, such as Vec2f or Quath, travel in the value itself; larger ones
  // need an arena copy and the other kind, so a consumer must check the kind before using the
  // payload.
  if (row.element_bytes <= 8) {
    out->kind = kBrimUsdValueInline;
    std::memcpy(&out->payload.bits, value, row.element_bytes);
    return true;
  }
  void* copy = BrimUsdArena_alloc(arena, row.element_bytes, 8);
  if (!copy) return false;
  std::memcpy(copy, value, row.element_bytes);
  out->kind = kBrimUsdValueArenaScalar;
  out->payload.pointer = copy;
  return true;
}

bool Decoder::decode(uint64_t rep, BrimUsdFieldValue* out, uint32_t depth) {
  // Depth 32 still decodes and 33 fails. The limit is what ends a chain of values whose payload
  // offsets lead back to themselves. *out is not yet written at this point.
  if (depth > kBrimUsdMaxValueDepth) return false;
  const uint32_t type = BrimUsdRep_type(rep);
  *out = BrimUsdFieldValue{};
  out->value_type = uint8_t(type);
  // Each value costs one item here, on top of what its container was charged, so a shared value is
  // paid for each time it is reached.
  if (!charge(1) || BrimUsdRep_is_array_edit(rep)) return false;
  // Only the representation is stored; the elements are read later through
  // BrimUsdLayer_read_crate_array. Types without an element size cannot form arrays and fail at
  // once.
  if (BrimUsdRep_is_array(rep)) {
    if (BrimUsdCrate_value_type(type).element_bytes == 0) return false;
    out->kind = kBrimUsdValueCrateArray;
    out->payload.bits = rep;
    return true;
  }
  const uint64_t payload = BrimUsdRep_payload(rep);
  const uint32_t low = uint32_t(rep);
  switch (type) {
    case kBrimUsdTypeBool:
    case kBrimUsdTypeUChar:
    case kBrimUsdTypeInt:
    case kBrimUsdTypeUInt:
    case kBrimUsdTypeHalf:
    case kBrimUsdTypeFloat:
    case kBrimUsdTypeVec2h:
    case kBrimUsdTypeInt64:
    case kBrimUsdTypeUInt64:
    case kBrimUsdTypeDouble:
    case kBrimUsdTypeTimeCode:
      return small_scalar(rep, type, out);
    case kBrimUsdTypeString:
    case kBrimUsdTypePathExpression:
      out->kind = kBrimUsdValueInline;
      out->payload.bits = string(low);
      return true;
    case kBrimUsdTypeToken:
    case kBrimUsdTypeAssetPath:
      out->kind = kBrimUsdValueInline;
      out->payload.bits = token(low);
      return true;
    case kBrimUsdTypeSpecifier:
    case kBrimUsdTypePermission:
    case kBrimUsdTypeVariability:
      out->kind = kBrimUsdValueInline;
      out->payload.bits = low;
      return true;
    case kBrimUsdTypeDictionary: {
      // An inlined or zero payload means an empty dictionary, so offset 0 is not read as a count.
      if (BrimUsdRep_is_inlined(rep) || payload == 0) {
        out->kind = kBrimUsdValueDictionary;
        return true;
      }
      uint64_t c = payload;
      return dictionary_at(&c, out, depth);
    }
    case kBrimUsdTypeTokenListOp:
    case kBrimUsdTypeStringListOp:
    case kBrimUsdTypePathListOp:
    case kBrimUsdTypeReferenceListOp:
    case kBrimUsdTypeIntListOp:
    case kBrimUsdTypeInt64ListOp:
    case kBrimUsdTypeUIntListOp:
    case kBrimUsdTypeUInt64ListOp:
    case kBrimUsdTypePayloadListOp:
      return list_op(payload, type, out, depth);
    case kBrimUsdTypeTimeSamples:
      return time_samples(payload, out, depth);
    case kBrimUsdTypePayload: {
      // true selects the payload layout, which has no custom data and whose offset depends on the
      // version.
      BrimUsdReference* ref = alloc<BrimUsdReference>(1);
      uint64_t c = payload;
      if (!ref || !reference_at(&c, true, ref, depth)) return false;
      out->kind = kBrimUsdValuePayload;
      out->payload.pointer = ref;
      return true;
    }
    case kBrimUsdTypeValueBlock:
      out->kind = kBrimUsdValueBlock;
      return true;
    case kBrimUsdTypeValue: {
      // The inner decode resets *out, so the result carries the type of the wrapped value and no
      // trace of the Value wrapper.
      uint64_t inner, after;
      return follow_jump(payload, &inner, &after) && decode(inner, out, depth + 1);
    }
    case kBrimUsdTypeUnregisteredValue:
      // Just the inlined form, a string index, is supported. The type id is changed to String so
      // that consumers treat it as ordinary text.
      if (!BrimUsdRep_is_inlined(rep)) return false;
      out->kind = kBrimUsdValueInline;
      out->value_type = kBrimUsdTypeString;
      out->payload.bits = string(low);
      return true;
    case kBrimUsdTypePathVector:
    case kBrimUsdTypeTokenVector:
    case kBrimUsdTypeStringVector:
    case kBrimUsdTypeDoubleVector:
    case kBrimUsdTypeLayerOffsetVector:
    case kBrimUsdTypeVariantSelectionMap:
    case kBrimUsdTypeRelocates:
      return vector(rep, type, out);
    default:
      // Relies on the enum keeping matrices, quaternions and vectors contiguous. Vec2h lies inside
      // this range too, but its own case above has already taken it.
      if (type >= kBrimUsdTypeMatrix2d && type <= kBrimUsdTypeVec4i) return composite_scalar(rep, type, out);
      return false;  // Invalid, unsupported and unknown types
  }
}

}  // namespace

// Borrows the layer's bytes and index maps without copying them, so the reader must not outlive
// the layer or a change that reallocates one of the maps. The layer must not be null.
BrimUsdCrateReader BrimUsdCrate_reader_of_layer(BrimUsdLayer* layer) {
  BrimUsdCrateReader r{};
  r.layer = layer;
  r.bytes = layer->crate_bytes;
  r.size = layer->crate_size;
  r.version = layer->crate_version;
  r.token_map = layer->crate_token_map.data();
  r.token_count = layer->crate_token_map.size();
  r.string_map = layer->crate_string_map.data();
  r.string_count = layer->crate_string_map.size();
  r.path_map = layer->crate_path_map.data();
  r.path_count = layer->crate_path_map.size();
  return r;
}

bool BrimUsdCrate_read_value(const BrimUsdCrateReader* reader, uint64_t rep, BrimUsdFieldValue* value,
                             BrimUsdArena* arena, uint32_t depth) {
  // Null bytes are accepted with size 0: file reads then fail, while inlined values can still be
  // decoded.
  if (!reader || !value || !arena || (reader->size && !reader->bytes)) return false;
  // Each call starts a fresh budget, so a 4096-byte file allows 1048576 + 4096 = 1052672 items per
  // field.
  Decoder decoder{reader, arena, kBrimUsdValueItemBudget + reader->size};
  return decoder.decode(rep, value, depth);
}

}  // namespace brim
