// Grammar, item typing and parse messages of the cable settings script.
// Numbers are read in the "C" locale from a bounded, NUL-terminated copy
// of the value; a NaN spelling never counts as a number.
#include <cmath>
#include <cstring>

#include "cables/run/cable_run.h"
#include "cables/script/cable_script.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Turns settings text into one typed record per line and hands each record to a callback.
// CableScript_parse cuts the text into lines, a line into its section name and items, and an item
// into key and value; CableScript_parse_item then converts the value by the type its key has in
// the section table. Each record starts from the section's defaults, so a key left out of a line
// gets its default, not the value an earlier line gave it. A rejected item is skipped, and only
// the callback can end the parse early.
constexpr char kEditorPrefix[] = "cable/";
constexpr size_t kEditorPrefixLength = sizeof(kEditorPrefix) - 1;
constexpr float kBendAngleMin = 2.0f;
constexpr float kBendAngleMax = 60.0f;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Shrinks the view from both ends without touching the text; an all-blank view ends with length 0.
// Because '\r' counts as space, lines ending in "\r\n" parse like those ending in "\n".
void trim(const char** s, size_t* n) {
  while (*n > 0 && is_space(**s)) ++*s, --*n;
  while (*n > 0 && is_space((*s)[*n - 1])) --*n;
}

// Reads one number at *p; advances *p past it. False when no number leads
// or the number is a NaN (then *p stays).
bool read_float(const char** p, float* v) {
  char* end = nullptr;
  float f = Os_strtof_c(*p, &end);
  // An unmoved end pointer means no digits were read. Infinity gets through here, so a key with a
  // range clamps it like any large number.
  if (end == *p || std::isnan(f)) return false;
  *p = end;
  *v = f;
  return true;
}

// The whole text is one number (leading white space allowed).
bool read_whole_float(const char* text, float* v) {
  const char* p = text;
  return read_float(&p, v) && *p == '\0';
}

}  // namespace

void CableSectionValues_init(CableSectionValues* values, int section) {
  // Zeroing comes first because sections differ in length: slots past the section's count, and the
  // list, must read as 0.
  memset(values, 0, sizeof(*values));
  values->section = section;
  if (section < 0 || section >= kCableSectionCount) return;
  const CableSection& s = kCableSections[section];
  for (uint32_t i = 0; i < s.count; ++i)
    for (int k = 0; k < 3; ++k) values->values[i][k] = s.params[i].defaults[k];
}

int CableScript_find_param(int section, const char* key, size_t key_length) {
  if (section < 0 || section >= kCableSectionCount || !key) return -1;
  const CableSection& s = kCableSections[section];
  for (uint32_t i = 0; i < s.count; ++i) {
    const char* name = s.params[i].name;
    // The length test comes first, so memcmp stays inside the name and a prefix such as "side"
    // does not match "sides".
    if (strlen(name) == key_length && memcmp(name, key, key_length) == 0) return static_cast<int>(i);
  }
  return -1;
}

void CableScript_parse_item(CableSectionValues* values, const char* key, size_t key_length, const char* value,
                            size_t value_length, int line, CableRunOutput* out) {
  if (!values || !key || values->section < 0 || values->section >= kCableSectionCount) return;
  // The value points into the middle of the script and has no terminator of its own, while the
  // number readers and strcmp need one; hence the copy, with one byte kept for the NUL.
  char text[kCableValueMax + 1];
  size_t n = value ? (value_length < kCableValueMax ? value_length : kCableValueMax) : 0;
  if (n) memcpy(text, value, n);
  text[n] = '\0';
  const CableSection& section = kCableSections[values->section];
  const int klen = static_cast<int>(key_length);
  int index = CableScript_find_param(values->section, key, key_length);
  if (index < 0) {
    // Keys of the stack section that have no row of their own but are still accepted: one is
    // ignored without a message, the others are written into the slots of "sides" and "divisions".
    // Those two rows must stay in the stack table, because the index found for them is used
    // unchecked. A value that is not a number falls through to the message below.
    if (values->section == kCableSectionStack) {
      auto is = [&](const char* name) { return strlen(name) == key_length && memcmp(name, key, key_length) == 0; };
      if (is("edge_length")) return;
      float number = 0.0f;
      if (read_whole_float(text, &number)) {
        if (is("sides_fewest") || is("sides_most")) {
          int sides = CableScript_find_param(kCableSectionStack, "sides", 5);
          values->values[sides][is("sides_fewest") ? 0 : 1] = number;
          return;
        }
        if (is("bend_angle")) {
          float angle = number < kBendAngleMin ? kBendAngleMin : (number > kBendAngleMax ? kBendAngleMax : number);
          int divisions = CableScript_find_param(kCableSectionStack, "divisions", 9);
          // A bend angle becomes a count of divisions per full turn, stored as both ends of the
          // range: 45 gives 360 / 45 = 8, and the clamp to 2..60 keeps the result within 6..180.
          values->values[divisions][0] = values->values[divisions][1] = 360.0f / angle;
          return;
        }
      }
    }
    if (out) CableRunOutput_log(out, "line %d: %s has no %.*s (skipped)", line, section.name, klen, key);
    return;
  }
  const CableParam& param = section.params[index];
  float* slot = values->values[index];
  switch (param.type) {
    case kCableParamFloat: {
      float number = 0.0f;
      if (!read_whole_float(text, &number)) {
        if (out) CableRunOutput_log(out, "line %d: %.*s: not a number: %s (skipped)", line, klen, key, text);
        return;
      }
      if (param.maximum >= param.minimum)
        number = number < param.minimum ? param.minimum : (number > param.maximum ? param.maximum : number);
      slot[0] = number;
      return;
    }
    case kCableParamInteger: {
      float number = 0.0f;
      // Whole is judged by value, not by spelling: "1e3" is taken as 1000, while "2.5" is rejected
      // since its floor is 2.
      if (!read_whole_float(text, &number) || number != std::floor(number)) {
        if (out) CableRunOutput_log(out, "line %d: %.*s: not an integer: %s (skipped)", line, klen, key, text);
        return;
      }
      slot[0] = number;
      return;
    }
    case kCableParamBool: {
      if (!strcmp(text, "true") || !strcmp(text, "1")) {
        slot[0] = 1.0f;
      } else if (!strcmp(text, "false") || !strcmp(text, "0")) {
        slot[0] = 0.0f;
      } else if (out) {
        CableRunOutput_log(out, "line %d: %.*s: not a bool: %s (skipped)", line, klen, key, text);
      }
      return;
    }
    case kCableParamRange:
    case kCableParamColour: {
      int count = param.type == kCableParamRange ? 2 : 3;
      const char* p = text;
      // Numbers are separated by white space, and reading stops at the first thing that is not a
      // number. Slots not reached keep their values, so "0.2" for a range of 0.5 to 0.9 gives 0.2
      // to 0.9, with no message.
      for (int k = 0; k < count; ++k) {
        float number = 0.0f;
        if (!read_float(&p, &number)) break;
        slot[k] = number;
      }
      return;
    }
    case kCableParamList: {
      // The item replaces the list instead of adding to it, so an empty value clears it. Zeros are
      // read but not stored and do not use up a place: "3 0 7" gives 3 and 7.
      values->list_count = 0;
      const char* p = text;
      while (values->list_count < static_cast<uint32_t>(kCableListMax)) {
        char* end = nullptr;
        long long v = Os_strtoll_c(p, &end, 10);
        if (end == p) break;
        p = end;
        if (v != 0) values->list[values->list_count++] = v;
      }
      return;
    }
    default:
      return;
  }
}

int CableScript_parse(const char* text, CableRunOutput* out, int report, CableScriptLineFn line_fn, void* context) {
  if (!text) text = "";
  CableRunOutput* sink = report ? out : nullptr;
  int line = 0;
  const char* p = text;
  // The second condition gives an empty text one pass. After a final newline the loop ends, so no
  // extra line is counted.
  while (*p || line == 0) {
    ++line;
    const char* end = strchr(p, '\n');
    size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
    const char* next = end ? end + 1 : p + length;
    // Only the first colon splits the line, so values may hold more of them. A line without a
    // colon, or with nothing before it, is passed over silently.
    const char* colon = static_cast<const char*>(memchr(p, ':', length));
    if (colon) {
      const char* name = p;
      size_t name_length = static_cast<size_t>(colon - p);
      trim(&name, &name_length);
      // The prefix is optional: "cable/stack" and "stack" name the same section. The strict length
      // test leaves a bare "cable/" whole, to be reported as an unknown name.
      if (name_length > kEditorPrefixLength && memcmp(name, kEditorPrefix, kEditorPrefixLength) == 0) {
        name += kEditorPrefixLength;
        name_length -= kEditorPrefixLength;
      }
      if (name_length > 0) {
        int section = -1;
        for (int s = 0; s < kCableSectionCount; ++s)
          if (strlen(kCableSections[s].name) == name_length && memcmp(kCableSections[s].name, name, name_length) == 0)
            section = s;
        if (section < 0) {
          // The message shows the name as typed, with the prefix that the lookup removed.
          const char* written = p;
          size_t written_length = static_cast<size_t>(colon - p);
          trim(&written, &written_length);
          if (sink)
            CableRunOutput_log(sink, "line %d: %.*s is not run outside the editor (skipped)", line,
                               static_cast<int>(written_length), written);
        } else {
          CableSectionValues values;
          CableSectionValues_init(&values, section);
          const char* item = colon + 1;
          const char* line_end = p + length;
          // The bound is inclusive so that the step past the last item, to line_end + 1, is what
          // ends the loop; an empty item between two semicolons has no '=' and is skipped.
          while (item <= line_end) {
            const char* semi = static_cast<const char*>(memchr(item, ';', static_cast<size_t>(line_end - item)));
            const char* item_end = semi ? semi : line_end;
            const char* eq = static_cast<const char*>(memchr(item, '=', static_cast<size_t>(item_end - item)));
            if (eq) {
              const char* key = item;
              size_t key_length = static_cast<size_t>(eq - item);
              const char* value = eq + 1;
              size_t value_length = static_cast<size_t>(item_end - value);
              trim(&key, &key_length);
              trim(&value, &value_length);
              if (key_length > 0)
                CableScript_parse_item(&values, key, key_length, value, value_length, line, sink);
            }
            item = item_end + 1;
          }
          // The record lives only for this pass of the loop, so a callback that needs it later
          // must copy it. When a key is repeated in the line, the last accepted value is the one
          // it sees.
          if (line_fn && !line_fn(&values, line, context)) return 0;
        }
      }
    }
    if (!end) break;
    p = next;
  }
  return 1;
}

}  // namespace brim
