/*
 * Unpacks the sections that follow the tokens into raw arrays and index maps.
 * BrimUsdCrate_read_sections runs one task per section, on the pool or in sequence, and each task
 * walks its bytes through a Cursor that refuses to pass the section's end. The tasks write to
 * separate vectors and share the token map, which must be complete before they start; the path
 * task also adds to the stage's token and path tables. A task only returns false on bad input, and
 * the message is chosen after all have ended.
 */
#include <cstring>
#include <utility>

#include "runtime/parallel/parallel.h"
#include "usd/crate/crate.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/stage/stage.h"

namespace brim {

namespace {

// With these limits the byte sizes computed from a count, such as count * 4 or count * 8, cannot
// overflow 64 bits.
constexpr uint64_t kMaxStrings = uint64_t(1) << 30;
constexpr uint64_t kMaxFields = uint64_t(1) << 30;
constexpr uint64_t kMaxEntries = uint64_t(1) << 31;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// LZ4 turns one byte into at most about 255, and the integer coding needs at
// least a quarter byte per value: arrays longer than this many values per
// compressed byte (plus the frame's slack) cannot be in the file, so they
// are refused before their storage is allocated.
constexpr uint64_t kMaxValuesPerByte = 1024;
constexpr uint64_t kValueSlack = 8192;

// A read position bounded by the end of its section.
struct Cursor {
  const uint8_t* at;
  uint64_t left;
  bool u64(uint64_t* out) {
    if (left < 8) return false;
    *out = BrimUsdCrate_load<uint64_t>(at);
    at += 8;
    left -= 8;
    return true;
  }
  // A u64 byte count S and S bytes of an LZ4 frame of the integer coding.
  bool ints32(uint64_t n, std::vector<int32_t>* out) {
    uint64_t s = 0;
    if (!u64(&s) || s > left) return false;
    // The stated length s has been checked against the section, so the limit follows real bytes: s
    // = 10 allows 10 * 1024 + 8192 = 18432 values.
    if (n > s * kMaxValuesPerByte + kValueSlack) return false;
    out->assign(n, 0);
    const bool ok = n == 0 || BrimUsdCrate_decompress_ints32(at, s, n, out->data(), nullptr, 0) == 1;
    // The cursor moves by the stated length, not by what the decoder used, so the next stream is
    // found even if this one has spare bytes or n is 0.
    at += s;
    left -= s;
    return ok;
  }
};

bool section_cursor(const BrimUsdCrateFile* file, const char* name, Cursor* out) {
  const BrimUsdCrateSection* s = BrimUsdCrate_find_section(file, name);
  if (!s) return false;
  *out = Cursor{file->bytes + s->start, uint64_t(s->size)};
  return true;
}

bool read_strings(BrimUsdCrateFile* file) {
  Cursor c;
  // This section is optional: without it the string map is left alone and the read goes on. The
  // other four sections must be present.
  if (!section_cursor(file, "STRINGS", &c)) return true;
  uint64_t count = 0;
  if (!c.u64(&count) || count > kMaxStrings || count * 4 > c.left) return false;
  const std::vector<uint32_t>& tokens = file->layer->crate_token_map;
  std::vector<uint32_t>& map = file->layer->crate_string_map;
  map.assign(count, 0);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t t = BrimUsdCrate_load<uint32_t>(c.at + 4 * i);
    // A string is stored as a token index; the map translates it straight to the table id, with 0
    // for an index out of range.
    map[i] = t < tokens.size() ? tokens[t] : 0;
  }
  return true;
}

bool read_fields(BrimUsdCrateFile* file) {
  Cursor c;
  uint64_t count = 0;
  if (!section_cursor(file, "FIELDS", &c) || !c.u64(&count) || count > kMaxFields) return false;
  if (count == 0) return true;
  if (!c.ints32(count, &file->field_names)) return false;
  uint64_t s = 0;
  // The representations are a second frame with its own length, holding plain 64-bit words without
  // the integer coding. The result must fill the array exactly, as a short one would leave zero
  // words that look like data.
  if (!c.u64(&s) || s > c.left || count > s * kMaxValuesPerByte + kValueSlack) return false;
  file->field_reps.assign(count, 0);
  const int64_t got = BrimUsdCrate_lz4_decompress(c.at, s, reinterpret_cast<uint8_t*>(file->field_reps.data()),
                                                  count * 8);
  return got >= 0 && uint64_t(got) == count * 8;
}

bool read_field_sets(BrimUsdCrateFile* file) {
  Cursor c;
  uint64_t count = 0;
  if (!section_cursor(file, "FIELDSETS", &c) || !c.u64(&count) || count > kMaxEntries) return false;
  if (count == 0) return true;
  std::vector<int32_t> sets;
  if (!c.ints32(count, &sets)) return false;
  file->field_sets.resize(count);
  // The bits are copied unchanged from signed to unsigned, so a decoded -1 becomes 0xFFFFFFFF, the
  // marker that ends a field set.
  std::memcpy(file->field_sets.data(), sets.data(), count * 4);
  return true;
}

bool read_recs(BrimUsdCrateFile* file) {
  Cursor c;
  uint64_t count = 0;
  if (!section_cursor(file, "SPECS", &c) || !c.u64(&count) || count > kMaxEntries) return false;
  if (count == 0) return true;
  // The three streams lie one after another, and each call moves the cursor to the next, so the
  // order of the calls is the order in the file.
  return c.ints32(count, &file->rec_paths) && c.ints32(count, &file->rec_field_sets) &&
         c.ints32(count, &file->rec_types);
}

// The path a tree entry's element appends to its parent; -1 for a malformed
// variant element or a path the table refuses.
uint32_t append_element(BrimUsdCrateFile* file, uint32_t parent, int32_t element) {
  BrimUsdTables* t = file->tables;
  const std::vector<uint32_t>& tokens = file->layer->crate_token_map;
  // The sign marks a property and the magnitude is the token index. Widening before the negation
  // keeps the lowest 32-bit value from overflowing.
  const uint64_t index = element < 0 ? uint64_t(-int64_t(element)) : uint64_t(element);
  const uint32_t token = index < tokens.size() ? tokens[index] : 0;
  if (element < 0) return BrimUsdPaths_append(&t->paths, parent, kBrimUsdPathProperty, token, 0);
  uint32_t length = 0;
  const char* text = BrimUsdTokens_text(&t->tokens, token, &length);
  if (length > 0 && text[0] == '{') {
    const char* eq = static_cast<const char*>(std::memchr(text, '=', length));
    const char* close = static_cast<const char*>(std::memchr(text, '}', length));
    // Both marks must exist, in that order, or the lengths below would be negative. "{shade=red}"
    // has '=' at 6 and '}' at 10, giving the set "shade" (5 bytes) and the selection "red" (3
    // bytes).
    if (!eq || !close || close < eq) return kNone;
    const uint32_t set = BrimUsdTokens_intern(&t->tokens, text + 1, size_t(eq - text - 1));
    const uint32_t selection = BrimUsdTokens_intern(&t->tokens, eq + 1, size_t(close - eq - 1));
    if (set == kBrimUsdTokenFailed || selection == kBrimUsdTokenFailed) return kNone;
    return BrimUsdPaths_append(&t->paths, parent, kBrimUsdPathVariantSelection, set, selection);
  }
  if (length > 0 && text[0] == '[') {
    // The brackets are cut off before parsing, so "[/A/B]" parses "/A/B". A target that does not
    // parse becomes 0 and the element is still appended with its token.
    uint32_t target = length >= 2 ? BrimUsdPaths_parse(&t->paths, &t->tokens, text + 1, length - 2, 0) : kNone;
    if (target == kNone) target = 0;
    return BrimUsdPaths_append(&t->paths, parent, kBrimUsdPathTarget, token, target);
  }
  return BrimUsdPaths_append(&t->paths, parent, kBrimUsdPathPrim, token, 0);
}

bool read_paths(BrimUsdCrateFile* file) {
  Cursor c;
  uint64_t paths = 0, entries = 0;
  if (!section_cursor(file, "PATHS", &c) || !c.u64(&paths) || !c.u64(&entries)) return false;
  // The map is sized from the path count; keep it in proportion to the file.
  if (paths > kMaxEntries || entries > kMaxEntries || paths > entries + file->size) return false;
  std::vector<uint32_t>& map = file->layer->crate_path_map;
  // Slots the walk does not reach keep kNone, which is how the record step recognises a path index
  // without a path.
  map.assign(paths, kNone);
  if (entries == 0) return true;
  std::vector<int32_t> indexes, elements, jumps;
  if (!c.ints32(entries, &indexes) || !c.ints32(entries, &elements) || !c.ints32(entries, &jumps)) return false;

  // Holds the siblings still to visit, each with its parent. The parent kNone marks the top of the
  // tree, which takes path 0 without reading its element.
  std::vector<std::pair<uint64_t, uint32_t>> stack{{0, kNone}};
  uint64_t visited = 0;
  while (!stack.empty()) {
    auto [i, parent] = stack.back();
    stack.pop_back();
    for (;;) {
      // Jumps only lead forward, but branches can overlap and visit the same entries again and
      // again. Capping the visits at the entry count bounds the work and the stack.
      if (i >= entries || ++visited > entries) return false;
      const uint32_t path = parent == kNone ? 0 : append_element(file, parent, elements[i]);
      if (path == kNone) return false;
      const int32_t index = indexes[i];
      if (index < 0 || uint64_t(index) >= paths) return false;
      map[index] = path;
      const int32_t jump = jumps[i];
      // A positive jump means a child in the next entry and a sibling that many entries on; -1
      // means a child only, 0 a sibling only in the next entry, and -2 or less neither. With jumps
      // {-1, 2, -2, -2}, entry 1 is a child of entry 0, entry 2 a child of entry 1, and entry 3,
      // taken from the stack, the sibling of entry 1.
      if (jump > 0) {
        stack.emplace_back(i + uint64_t(jump), parent);
        parent = path;
      } else if (jump == -1) {
        parent = path;
      } else if (jump <= -2) {
        break;
      }
      ++i;
    }
  }
  return true;
}

}  // namespace

bool BrimUsdCrate_read_sections(BrimUsdCrateFile* file) {
  const double start = BrimUsdProfile_now_ms();
  // The order must match kMessages below, because the task index selects the message.
  bool (*const tasks[])(BrimUsdCrateFile*) = {read_strings, read_fields, read_field_sets, read_paths, read_recs};
  constexpr uint64_t kTasks = sizeof(tasks) / sizeof(tasks[0]);
  bool ok[kTasks] = {};
  auto run = [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Each task stores its result in its own slot and leaves the error text alone, since appending
    // to one string from several threads would be a race.
    for (uint64_t t = lo; t < hi; ++t) ok[t] = tasks[t](file);
  };
  if (file->serial) {
    run(0, 0, kTasks);
  } else {
    Parallel_tasks(kTasks, run);
  }
  BrimUsdProfile_log("crate sections", start, nullptr);
  static const char* const kMessages[kTasks] = {"bad STRINGS section", "bad FIELDS section", "bad FIELDSETS section",
                                                "bad PATHS section", "bad SPECS section"};
  // Every task has ended by now; the first failure in table order is reported, so the message does
  // not depend on which task finished first.
  for (uint64_t t = 0; t < kTasks; ++t) {
    if (!ok[t]) return BrimUsdCrate_fail(file, kMessages[t]);
  }
  return true;
}

}  // namespace brim
