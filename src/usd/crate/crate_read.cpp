/*
 * Drives one crate read from header to finished layer, keeping its state in a BrimUsdCrateFile on
 * the caller's stack. Control passes through the steps chained in BrimUsdCrate_open, and the first
 * one to fail ends the read. Tokens come first because later steps turn file token indexes into
 * table ids through the layer's crate_token_map. The section step fills the raw arrays that the
 * field and record steps then check and convert into layer entries. Token interning and field
 * decoding are split into chunks, each writing its own range of slots in an array sized
 * beforehand.
 */
#include <cstring>
#include <memory>

#include "runtime/parallel/parallel.h"
#include "usd/crate/crate.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/stage/stage.h"

namespace brim {

namespace {

constexpr char kMagic[8] = {'P', 'X', 'R', '-', 'U', 'S', 'D', 'C'};
// Upper limit, 4 GiB, on the decompressed text size a file may state; it is checked before the
// buffer is allocated.
constexpr uint64_t kMaxTokenText = uint64_t(1) << 32;
constexpr uint64_t kTokenChunk = 2048;
constexpr uint64_t kFieldChunk = 1024;
constexpr uint32_t kFieldSetEnd = 0xFFFFFFFFu;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kRecTypeCount = 12;

}  // namespace

// The constant false lets a step report and stop in a single return. Text is appended, so messages
// already in the string remain, and a null error_text drops the message but not the failure.
bool BrimUsdCrate_fail(BrimUsdCrateFile* file, const char* message) {
  if (file->error_text) file->error_text->append(file->layer->identifier).append(": ").append(message).append("\n");
  return false;
}

// The comparison covers all 16 bytes, so the wanted name is NUL-padded to the same width and a
// prefix does not match: "FIELDS" is not found in "FIELDSETS". The pointer refers into
// file->sections and holds only while that vector is unchanged.
const BrimUsdCrateSection* BrimUsdCrate_find_section(const BrimUsdCrateFile* file, const char* name) {
  char wanted[16] = {};
  std::strncpy(wanted, name, 15);
  for (const BrimUsdCrateSection& s : file->sections) {
    if (std::memcmp(s.name, wanted, 16) == 0) return &s;
  }
  return nullptr;
}

bool BrimUsdCrate_read_toc(BrimUsdCrateFile* file) {
  const uint8_t* b = file->bytes;
  const uint64_t n = file->size;
  if (n < kBrimUsdCrateBootstrapBytes) return BrimUsdCrate_fail(file, "file too small for a crate bootstrap");
  if (std::memcmp(b, kMagic, 8) != 0) return BrimUsdCrate_fail(file, "not a crate file");
  // One byte per version part, so versions compare as plain integers: bytes 0, 8, 1 give 0x000801,
  // which is above the oldest accepted 0x000400.
  file->version = (uint32_t(b[8]) << 16) | (uint32_t(b[9]) << 8) | b[10];
  file->layer->crate_version = file->version;
  if (file->version < kBrimUsdCrateOldestVersion)
    return BrimUsdCrate_fail(file, "crate version older than 0.4.0 is not supported");
  if (b[8] != 0) return BrimUsdCrate_fail(file, "unsupported crate major version");
  const int64_t toc = BrimUsdCrate_load<int64_t>(b + 16);
  if (toc < 0 || uint64_t(toc) >= n) return BrimUsdCrate_fail(file, "bad TOC offset");
  // The offset is already known to lie inside the file, so this subtraction cannot wrap, and the
  // eight bytes of the count are there to load.
  if (n - uint64_t(toc) < 8) return BrimUsdCrate_fail(file, "bad TOC");
  const uint64_t count = BrimUsdCrate_load<uint64_t>(b + toc);
  if (count > kBrimUsdCrateMaxSections) return BrimUsdCrate_fail(file, "bad TOC");
  uint64_t at = uint64_t(toc) + 8;
  for (uint64_t i = 0; i < count; ++i, at += 32) {
    // The position never passes n, because each entry is checked before it is read and the step is
    // the same 32 bytes.
    if (n - at < 32) return BrimUsdCrate_fail(file, "truncated TOC");
    BrimUsdCrateSection s;
    std::memcpy(s.name, b + at, 16);
    s.name[15] = '\0';
    s.start = BrimUsdCrate_load<int64_t>(b + at + 16);
    s.size = BrimUsdCrate_load<int64_t>(b + at + 24);
    // Subtracting the start from n, instead of adding start and size, avoids overflow with huge
    // values. Later steps rely on this check when they form pointers from start and size without
    // testing them again. An empty section at the very end of the file is accepted.
    if (s.start < 0 || s.size < 0 || uint64_t(s.start) > n || uint64_t(s.size) > n - uint64_t(s.start))
      return BrimUsdCrate_fail(file, "section out of range");
    file->sections.push_back(s);
  }
  return true;
}

bool BrimUsdCrate_read_tokens(BrimUsdCrateFile* file) {
  const double start = BrimUsdProfile_now_ms();
  const BrimUsdCrateSection* s = BrimUsdCrate_find_section(file, "TOKENS");
  if (!s) return BrimUsdCrate_fail(file, "missing TOKENS section");
  const uint8_t* at = file->bytes + s->start;
  const uint64_t left = uint64_t(s->size);
  if (left < 24) return BrimUsdCrate_fail(file, "bad TOKENS section");
  const uint64_t count = BrimUsdCrate_load<uint64_t>(at);
  const uint64_t text_size = BrimUsdCrate_load<uint64_t>(at + 8);
  const uint64_t z = BrimUsdCrate_load<uint64_t>(at + 16);
  // Text of T bytes holds at most T + 1 tokens, the last one possibly empty, so a larger count is
  // refused before starts and the map are sized from it.
  if (z > left - 24 || text_size > kMaxTokenText || count > text_size + 1)
    return BrimUsdCrate_fail(file, "bad TOKENS section");
  std::unique_ptr<char[]> text(new (std::nothrow) char[text_size + 1]);
  if (!text) return BrimUsdCrate_fail(file, "TOKENS decompression failed");
  const int64_t got = BrimUsdCrate_lz4_decompress(at + 24, z, reinterpret_cast<uint8_t*>(text.get()), text_size + 1);
  if (got < 0 || uint64_t(got) != text_size) return BrimUsdCrate_fail(file, "TOKENS decompression failed");
  // The last token may lack its own terminator; this byte bounds the strlen calls below.
  text[text_size] = '\0';

  // Token i starts at starts[i]; its end is the next NUL or the text's end.
  std::vector<uint64_t> starts(count);
  // This scan is serial because each start depends on the end of the token before. With the text
  // "a\0b\0" of 4 bytes the starts are 0, 2 and 4, the third token being empty; a fourth would
  // start at 5 and fails the read.
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (offset > text_size) return BrimUsdCrate_fail(file, "TOKENS count mismatch");
    starts[i] = offset;
    const void* nul = std::memchr(text.get() + offset, '\0', text_size - offset);
    offset = (nul ? uint64_t(static_cast<const char*>(nul) - text.get()) : text_size) + 1;
  }
  std::vector<uint32_t>& map = file->layer->crate_token_map;
  // The map has its full size before the chunks run, so they store into separate slots and never
  // resize it.
  map.assign(count, 0);
  auto intern = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const char* t = text.get() + starts[i];
      map[i] = BrimUsdTokens_intern(&file->tables->tokens, t, std::strlen(t));
    }
  };
  Parallel_for_from(file->serial ? UINT64_MAX : kTokenChunk + 1, 0, count, kTokenChunk, intern);
  BrimUsdProfile_log("crate tokens", start, nullptr);
  return true;
}

bool BrimUsdCrate_read_fields(BrimUsdCrateFile* file) {
  const double start = BrimUsdProfile_now_ms();
  BrimUsdLayer* layer = file->layer;
  const uint64_t count = file->field_reps.size();
  // Both field arrays have this length, since the section step sizes them from one count; index i
  // therefore names the same field in field_names, field_reps and layer->fields.
  layer->fields.assign(count, BrimUsdField{});
  const BrimUsdCrateReader reader = BrimUsdCrate_reader_of_layer(layer);
  auto decode = [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Without an arena every value of the chunk stays undecoded (kind 14).
    BrimUsdArena* arena = BrimUsdLayer_borrow_arena(layer);
    for (uint64_t i = lo; i < hi; ++i) {
      BrimUsdField& f = layer->fields[i];
      const int32_t name = file->field_names[i];
      // A name index outside the token map becomes id 0 and does not fail the read.
      f.id = (name >= 0 && uint64_t(name) < layer->crate_token_map.size()) ? layer->crate_token_map[name] : 0;
      const uint64_t rep = file->field_reps[i];
      if (!arena || !BrimUsdCrate_read_value(&reader, rep, &f.value, arena, 0)) {
        // The value is reset first because a failed decode may have written part of it. The type
        // from the representation is kept, so the field still tells which type it had, and the
        // read goes on.
        f.value = BrimUsdFieldValue{};
        f.value.kind = kBrimUsdValueUnsupported;
        f.value.value_type = uint8_t(BrimUsdRep_type(rep));
        f.value.payload.bits = 0;
      }
    }
    BrimUsdLayer_return_arena(layer, arena);
  };
  Parallel_for_from(file->serial ? UINT64_MAX : kFieldChunk + 1, 0, count, kFieldChunk, decode);
  BrimUsdProfile_log("crate fields", start, nullptr);
  return true;
}

bool BrimUsdCrate_read_recs(BrimUsdCrateFile* file) {
  const double start = BrimUsdProfile_now_ms();
  BrimUsdLayer* layer = file->layer;
  const uint64_t count = file->rec_paths.size();
  const uint64_t sets = file->field_sets.size();
  layer->recs.assign(count, BrimUsdSpec{});
  for (uint64_t i = 0; i < count; ++i) {
    BrimUsdSpec& rec = layer->recs[i];
    const int32_t p = file->rec_paths[i];
    // A slot still holding kNone is a path index that the path tree never reached, so a record
    // naming it has no path.
    if (p < 0 || uint64_t(p) >= layer->crate_path_map.size() || layer->crate_path_map[p] == kNone)
      return BrimUsdCrate_fail(file, "spec references bad path / fieldset");
    rec.path = layer->crate_path_map[p];
    const int32_t type = file->rec_types[i];
    rec.type = (type >= 0 && type < kRecTypeCount) ? uint8_t(type) : 0;
    // The cast makes a negative index huge: -1 becomes 0xFFFFFFFF, which the range check refuses.
    // An index equal to the array length passes and gives a record without fields.
    const uint32_t first = uint32_t(file->rec_field_sets[i]);
    if (first > sets) return BrimUsdCrate_fail(file, "spec references bad path / fieldset");
    uint64_t end = first;
    // The run stops at the end marker or at the end of the array, and the marker is not counted.
    // With sets {4, 7, end, 2, end} and first = 3, end stops at 4 and the record has one field.
    // Each index is checked here against layer->fields.
    while (end < sets && file->field_sets[end] != kFieldSetEnd) {
      if (file->field_sets[end] >= layer->fields.size()) return BrimUsdCrate_fail(file, "fieldset references bad field");
      ++end;
    }
    rec.first_field = first;
    rec.field_count = uint32_t(end - first);
  }
  // The move comes after the loop, which still reads file->field_sets. Since the array is handed
  // over unchanged, first_field indexes it directly.
  layer->field_indexes = std::move(file->field_sets);
  BrimUsdLayer_build_spec_index(layer);
  BrimUsdProfile_log("crate specs+index", start, nullptr);
  return true;
}

// The order is fixed by data: sections need the token map, fields need the raw field arrays, and
// records need both the size of layer->fields and the path map.
bool BrimUsdCrate_open(BrimUsdCrateFile* file) {
  return BrimUsdCrate_read_toc(file) && BrimUsdCrate_read_tokens(file) && BrimUsdCrate_read_sections(file) &&
         BrimUsdCrate_read_fields(file) && BrimUsdCrate_read_recs(file);
}

bool BrimUsdCrate_read_layer(BrimUsdLayer* layer, const uint8_t* bytes, uint64_t size, std::string* error_text) {
  layer->keeps_mapping = 1;
  layer->crate_bytes = bytes;
  layer->crate_size = size;
  BrimUsdCrateFile file;
  file.layer = layer;
  file.tables = layer->tables;
  file.bytes = bytes;
  file.size = size;
  file.error_text = error_text;
  // Either the layer or its shared tables can demand a serial read; the flag then holds for every
  // chunked or task-based step.
  file.serial = layer->serial_read || (layer->tables && layer->tables->serial);
  return BrimUsdCrate_open(&file);
}

}  // namespace brim
