/*
 * Parses the struct catalogue into tables on the file and answers member lookups from them.
 * BlendFile_parse_sdna reads names, types, lengths and structs in that fixed order through a
 * bounds-checked Reader, then makes a second pass that decodes each member name and assigns
 * offsets. The second pass needs the complete type-to-struct table, because a struct may contain
 * one listed later. BlendFile_field searches the finished tables and returns a descriptor. The
 * name tables are views into the block's bytes, so those bytes must outlive the file's tables.
 */
#include <algorithm>

#include "blend/sdna/sdna.h"

namespace brim_blend {
namespace {

// Array dimensions and running offsets saturate here, far above anything a
// lookup returns, so that no product or sum can wrap.
constexpr int64_t kDnaSaturate = int64_t{1} << 40;

// Returns false so that callers can set the message and leave in one statement; error may be null.
bool fail(std::string* error, const char* text) {
  if (error) *error = text;
  return false;
}

// A cursor over the block. The primitive loads do no bounds checks here, so has() must succeed
// before bytes at pos are read.
struct Reader {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
  bool big;

  // Comparing n with size first keeps size - n from wrapping, and pos + n is never formed. With
  // size 10 and pos 7, asking for 4 fails because 7 > 6.
  bool has(uint64_t n) const { return n <= size && pos <= size - n; }
  // The cursor moves past the tag only on a match.
  bool tag(const char* t) {
    if (!has(4) || std::memcmp(data + pos, t, 4) != 0) return false;
    pos += 4;
    return true;
  }
  // Rounds up relative to the block's start: 13 becomes 16 and 16 stays. The result can pass size
  // by up to 3, after which has() fails even for 0 bytes.
  void align4() { pos = (pos + 3) & ~uint64_t{3}; }
};

// NAME and TYPE: a tag, a count, that many NUL-terminated texts, padding.
bool read_names(Reader& r, const char* tag, std::vector<std::string_view>* out) {
  if (!r.tag(tag) || !r.has(4)) return false;
  const uint32_t count = Blend_load_u32(r.data + r.pos, r.big);
  r.pos += 4;
  // Each text takes at least its terminating NUL, so a count above the block size cannot be
  // genuine. Refusing it here also bounds the reserve below.
  if (count > r.size) return false;
  out->clear();
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (r.pos >= r.size) return false;
    // The search is limited to the remaining bytes, so a text without a terminator fails instead
    // of running past the block.
    const void* nul = std::memchr(r.data + r.pos, 0, r.size - r.pos);
    if (!nul) return false;
    const uint64_t end = static_cast<const uint8_t*>(nul) - r.data;
    out->emplace_back(reinterpret_cast<const char*>(r.data + r.pos), end - r.pos);
    r.pos = end + 1;
  }
  r.align4();
  return true;
}

// Expects non-negative factors. Dividing first avoids the overflow: for 2^30 times 2^20 the limit
// divided by b is 2^20, which a exceeds, so the result is 2^40.
int64_t saturating_mul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a > kDnaSaturate / b) return kDnaSaturate;
  return std::min(a * b, kDnaSaturate);
}

// Fills the member's bare name, pointer depth, count and kind from its name.
void decode_member(const BlendFile* file, DnaField* f, std::string_view name) {
  // With 8-byte pointers, "*mat[4]" becomes bare name mat, depth 1, count 4 and 32 bytes in total;
  // "mat[4][4]" has depth 0 and count 16. A leading "(*" marks a function pointer, whose bare name
  // ends at the closing parenthesis.
  size_t i = 0;
  bool function = false;
  if (name.size() > 1 && name[0] == '(' && name[1] == '*') {
    function = true;
    i = 2;
  }
  uint8_t depth = 0;
  while (i < name.size() && name[i] == '*') {
    ++depth;
    ++i;
  }
  size_t end = i;
  while (end < name.size() && name[end] != '[' && name[end] != ')') ++end;
  f->bare_name = name.substr(i, end - i);
  int64_t count = 1;
  for (size_t k = end; k < name.size(); ++k) {
    if (name[k] != '[') continue;
    int64_t n = 0;
    size_t d = k + 1;
    while (d < name.size() && name[d] >= '0' && name[d] <= '9') {
      // Clamping at every digit keeps n * 10 within 64 bits however long the digit string is.
      n = std::min<int64_t>(n * 10 + (name[d] - '0'), kDnaSaturate);
      ++d;
    }
    // Dimensions multiply together, and an empty or zero one counts as 1.
    count = saturating_mul(count, n == 0 ? 1 : n);
  }
  f->pointer_depth = depth;
  // Type and name indices are stored as signed 16-bit values; casting back to unsigned restores
  // those above 32767, which would otherwise index negatively.
  const uint16_t type = static_cast<uint16_t>(f->type);
  const uint16_t type_length = file->dna_type_lengths[type];
  // A function pointer occupies one pointer, whatever brackets follow in its name.
  if (function) {
    f->kind = kDnaFunction;
    f->element_size = file->pointer_size;
    count = 1;
  } else if (depth > 0) {
    f->kind = kDnaPointer;
    f->element_size = file->pointer_size;
  } else {
    f->element_size = type_length;
    // A type that has a struct entry is a struct; otherwise its name decides the kind.
    f->kind = file->dna_type_struct[type] >= 0 ? kDnaStruct : Dna_kind_of_type(file->dna_types[type], type_length);
  }
  f->count = count;
  f->total_size = saturating_mul(f->element_size, count);
}

}  // namespace

// The length matters for "long" and "ulong" alone. Names must match exactly, and an unknown one
// gives kDnaOther.
DnaKind Dna_kind_of_type(std::string_view t, uint32_t length) {
  if (t == "char" || t == "int8_t") return kDnaInt8;
  if (t == "uchar" || t == "uint8_t" || t == "bool") return kDnaUInt8;
  if (t == "short" || t == "int16_t") return kDnaInt16;
  if (t == "ushort" || t == "uint16_t") return kDnaUInt16;
  if (t == "int" || t == "int32_t") return kDnaInt32;
  if (t == "uint" || t == "uint32_t") return kDnaUInt32;
  if (t == "long") return length == 8 ? kDnaInt64 : kDnaInt32;
  if (t == "ulong") return length == 8 ? kDnaUInt64 : kDnaUInt32;
  if (t == "int64_t") return kDnaInt64;
  if (t == "uint64_t") return kDnaUInt64;
  if (t == "float") return kDnaFloat;
  if (t == "double") return kDnaDouble;
  return kDnaOther;
}

// On failure the file's tables can be left partly filled, so they are usable only after a true
// result.
bool BlendFile_parse_sdna(BlendFile* file, const BlendBlock& block, std::string* error) {
  Reader r{block.data, block.length, 0, file->big_endian != 0};
  // The length test comes first so that the comparison does not read past a shorter block.
  if (block.length <= 3 || std::memcmp(block.data, "SDNA", 4) != 0) return fail(error, "blend: bad SDNA block");
  r.pos = 4;
  if (!read_names(r, "NAME", &file->dna_names)) return fail(error, "blend: bad SDNA NAME");
  if (!read_names(r, "TYPE", &file->dna_types)) return fail(error, "blend: bad SDNA TYPE");
  const size_t type_count = file->dna_types.size();
  const size_t name_count = file->dna_names.size();
  if (!r.tag("TLEN") || !r.has(uint64_t{2} * type_count)) return fail(error, "blend: bad SDNA TLEN");
  file->dna_type_lengths.resize(type_count);
  for (size_t i = 0; i < type_count; ++i) {
    file->dna_type_lengths[i] = Blend_load_u16(r.data + r.pos, r.big);
    r.pos += 2;
  }
  // Lengths take 2 bytes each, so an odd number of types leaves the cursor 2 bytes short of the
  // next tag.
  r.align4();
  if (!r.tag("STRC") || !r.has(4)) return fail(error, "blend: bad SDNA STRC");
  const uint32_t struct_count = Blend_load_u32(r.data + r.pos, r.big);
  r.pos += 4;
  if (struct_count > block.length) return fail(error, "blend: bad SDNA struct count");

  file->dna_structs.assign(struct_count, DnaStruct{});
  file->dna_type_struct.assign(type_count, -1);
  file->dna_fields.clear();
  for (uint32_t s = 0; s < struct_count; ++s) {
    if (!r.has(4)) return fail(error, "blend: truncated SDNA");
    const uint16_t type = Blend_load_u16(r.data + r.pos, r.big);
    const int16_t members = static_cast<int16_t>(Blend_load_u16(r.data + r.pos + 2, r.big));
    r.pos += 4;
    // The whole member list is checked for room at once, which is why the loop below reads without
    // further checks. A negative member count is refused too.
    if (type >= type_count || members < 0 || !r.has(uint64_t{4} * static_cast<uint64_t>(members)))
      return fail(error, "blend: corrupt SDNA struct");
    DnaStruct& st = file->dna_structs[s];
    st.type = static_cast<int16_t>(type);
    st.first_field = static_cast<int32_t>(file->dna_fields.size());
    st.field_count = members;
    for (int16_t m = 0; m < members; ++m) {
      const uint16_t ft = Blend_load_u16(r.data + r.pos, r.big);
      const uint16_t fn = Blend_load_u16(r.data + r.pos + 2, r.big);
      r.pos += 4;
      // Both indices are validated here, so the second pass and later lookups can index the tables
      // directly.
      if (ft >= type_count || fn >= name_count) return fail(error, "blend: corrupt SDNA field");
      DnaField f{};
      f.type = static_cast<int16_t>(ft);
      f.name = static_cast<int16_t>(fn);
      file->dna_fields.push_back(f);
    }
    // If a type is listed twice the later struct wins, and the name table built at the end follows
    // the same rule.
    file->dna_type_struct[type] = static_cast<int32_t>(s);
  }

  for (DnaStruct& st : file->dna_structs) {
    // The size comes from the type's declared length, not from adding up the members; lookups
    // compare the two.
    st.size = file->dna_type_lengths[static_cast<uint16_t>(st.type)];
    int64_t offset = 0;
    for (int32_t m = 0; m < st.field_count; ++m) {
      DnaField& f = file->dna_fields[st.first_field + m];
      decode_member(file, &f, file->dna_names[static_cast<uint16_t>(f.name)]);
      // Members follow one another with no padding inserted, so float loc[3] then float dloc[3]
      // get offsets 0 and 12.
      f.offset = offset;
      offset = std::min(offset + f.total_size, kDnaSaturate);
    }
  }

  file->dna_struct_by_name.clear();
  file->dna_struct_by_name.reserve(struct_count);
  for (uint32_t s = 0; s < struct_count; ++s)
    file->dna_struct_by_name[file->dna_types[static_cast<uint16_t>(file->dna_structs[s].type)]] = static_cast<int32_t>(s);
  return true;
}

int32_t BlendFile_struct_index(const BlendFile* file, std::string_view name) {
  const auto it = file->dna_struct_by_name.find(name);
  return it == file->dna_struct_by_name.end() ? -1 : it->second;
}

uint32_t BlendFile_struct_size(const BlendFile* file, int32_t s) {
  if (s < 0 || static_cast<size_t>(s) >= file->dna_structs.size()) return 0;
  return static_cast<uint32_t>(file->dna_structs[s].size);
}

int32_t BlendFile_block_struct(const BlendFile* file, uint32_t block) {
  if (block >= file->blocks.size()) return -1;
  const int32_t s = file->blocks[block].sdna;
  return (s >= 0 && static_cast<size_t>(s) < file->dna_structs.size()) ? s : -1;
}

// For "loc|location" every member is compared with loc before location is tried, so the order of
// alternatives outranks declaration order.
DnaFieldRef BlendFile_field(const BlendFile* file, int32_t s, std::string_view name) {
  if (s < 0 || static_cast<size_t>(s) >= file->dna_structs.size()) return DnaFieldRef{};
  const DnaStruct& st = file->dna_structs[s];
  size_t start = 0;
  while (true) {
    size_t bar = name.find('|', start);
    const std::string_view alt = name.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    for (int32_t m = 0; m < st.field_count; ++m) {
      const DnaField& f = file->dna_fields[st.first_field + m];
      if (f.bare_name != alt) continue;
      // This bound makes the 32-bit casts below lossless. A member that fails it or the next test
      // is passed over, and the search goes on.
      if (f.count > kDnaMaxExtent || f.total_size > kDnaMaxExtent || f.offset > kDnaMaxExtent) continue;
      if (f.offset + f.total_size > st.size) continue;
      DnaFieldRef ref;
      ref.offset = static_cast<int32_t>(f.offset);
      ref.total_size = static_cast<int32_t>(f.total_size);
      ref.element_size = static_cast<int32_t>(f.element_size);
      ref.count = static_cast<int32_t>(f.count);
      ref.kind = f.kind;
      ref.pointer_depth = f.pointer_depth;
      // For an embedded struct the reference carries a struct index, ready for another lookup; for
      // other kinds, pointers included, it carries the type index.
      ref.type = f.kind == kDnaStruct ? static_cast<int16_t>(file->dna_type_struct[static_cast<uint16_t>(f.type)]) : f.type;
      return ref;
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return DnaFieldRef{};
}

}  // namespace brim_blend
