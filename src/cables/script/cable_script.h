// The cable settings script: one section per line, "name: key=value; ...".
// Holds the vocabulary (sections and their typed keys), the parser, the
// record of one parsed line and the parse messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

struct CableRunOutput;

enum : uint32_t {
  kCableParamFloat = 0,    // one number, clamped when the row has a range
  kCableParamInteger = 1,  // one whole number held as a float, not clamped
  kCableParamBool = 2,     // "true"/"1" or "false"/"0"
  kCableParamRange = 3,    // up to two numbers
  kCableParamColour = 4,   // up to three numbers
  kCableParamList = 5,     // up to 16 non-zero integers
};

struct CableParam {
  const char* name;
  uint32_t type;
  float defaults[3];
  float minimum;  // the clamp applies only when maximum >= minimum
  float maximum;
};

struct CableSection {
  const char* name;
  const CableParam* params;
  uint32_t count;
};

inline constexpr int kCableSectionCount = 11;
inline constexpr int kCableSectionStack = 0;
inline constexpr int kCableMaxParams = 59;
inline constexpr int kCableListMax = 16;
// Longest value text an item reads; the rest is cut off.
inline constexpr size_t kCableValueMax = 255;

// Row i is section index i: stack, cables, bundle, route, settle, fittings,
// style, color, collide, sway, wrap.
extern const CableSection kCableSections[kCableSectionCount];

// One parsed line. Slot i holds parameter i of the section.
struct CableSectionValues {
  int32_t section;
  float values[kCableMaxParams][3];
  uint32_t list_count;
  int64_t list[kCableListMax];
};

// Called once per line of a known section; returning 0 ends the parse.
using CableScriptLineFn = int (*)(const CableSectionValues* values, int line, void* context);

// Zeroes the record and loads the section's defaults. A section index
// outside the table leaves every slot 0.
void CableSectionValues_init(CableSectionValues* values, int section);
// Parses the whole text (null = empty), calling `line_fn` for each line of a
// known section. Messages go to out's log when `report` is set and out is
// not null. 1 after the last line, 0 as soon as a callback returns 0.
int CableScript_parse(const char* text, CableRunOutput* out, int report, CableScriptLineFn line_fn,
                      void* context);
// Index of the key among the section's parameters (exact bytes), -1 when
// absent or the section is unknown.
int CableScript_find_param(int section, const char* key, size_t key_length);
// Parses one key=value item into the record; a rejected item leaves the
// record as it was and, with out given, logs why.
void CableScript_parse_item(CableSectionValues* values, const char* key, size_t key_length, const char* value,
                            size_t value_length, int line, CableRunOutput* out);

}  // namespace brim
