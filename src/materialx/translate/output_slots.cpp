// The 45 output slots of a translation: names, widths, defaults and the
// sets the baker reads.
#include <cstring>

#include "geometry/material/material_params.h"
#include "materialx/translate/translate.h"

namespace brim_mtlx {

namespace {

// Slots below this take their names from the material parameter table; the names of 42 to 44 are
// given in MtlxOutput_name.
constexpr int32_t kParamsSlots = 42;
// The shift is done in 64 bits because slot numbers go past 31.
constexpr uint64_t Bit(int32_t s) { return uint64_t{1} << s; }
constexpr uint64_t kThreeChannel = Bit(1) | Bit(5) | Bit(10) | Bit(12) | Bit(17) | Bit(19) | Bit(22) | Bit(28) |
                                   Bit(31) | Bit(37) | Bit(38) | Bit(39) | Bit(42);
constexpr uint64_t kFactor = Bit(1) | Bit(2) | Bit(6) | Bit(16) | Bit(31) | Bit(35) | Bit(37) | Bit(40);
constexpr uint64_t kDirection = Bit(37) | Bit(38) | Bit(39) | Bit(42);
constexpr uint64_t kUnbounded = Bit(8) | Bit(11) | Bit(12) | Bit(14) | Bit(15) | Bit(18) | Bit(19) | Bit(25) |
                                Bit(30) | Bit(31) | Bit(33) | Bit(34) | Bit(40) | Bit(43);

// The set tests must check this before calling Bit, as shifting by a negative or too large amount
// is undefined.
bool In_range(int32_t slot) { return slot >= 0 && slot < kMtlxOutputCount; }

// Defaults that differ from the parameter table's (slots 37-40) or exist
// only here (42-44).
struct OwnDefault {
  int32_t slot;
  float v[3];
};
constexpr OwnDefault kOwnDefaults[] = {{37, {0, 0, 1}}, {38, {0, 0, 1}}, {39, {1, 0, 0}}, {40, {0, 0, 0}},
                                       {42, {1, 0, 0}}, {43, {1, 0, 0}}, {44, {0, 0, 0}}};

}  // namespace

const char* MtlxOutput_name(int32_t slot) {
  if (slot >= 0 && slot < kParamsSlots) return brim::MaterialParams_name(slot);
  switch (slot) {
    case 42: return "geometry_coat_tangent";
    case 43: return "displacement_scale";
    case 44: return "displacement_midlevel";
    default: return "";
  }
}

// Needs room for three floats in out, whatever the slot's width, and returns that width. Slot 37
// writes (0, 0, 1) and returns 3; slot 43 writes (1, 0, 0) and returns 1, so only the first value
// counts. A slot out of range gives zeros and width 0.
int32_t MtlxOutput_default(int32_t slot, float* out) {
  out[0] = out[1] = out[2] = 0.0f;
  if (!In_range(slot)) return 0;
  bool own = false;
  for (const OwnDefault& d : kOwnDefaults)
    if (d.slot == slot) {
      std::memcpy(out, d.v, sizeof(d.v));
      own = true;
    }
  // The parameter table is asked only when no own default exists, so it can't overwrite one and is
  // never given slots 42 to 44.
  if (!own) brim::MaterialParams_default(slot, out);
  return (kThreeChannel & Bit(slot)) ? 3 : 1;
}

// These tests give false for a slot out of range. The sets overlap, so one slot can be in several:
// 37 is both a factor and a direction.
bool MtlxOutput_is_factor(int32_t slot) { return In_range(slot) && (kFactor & Bit(slot)); }
bool MtlxOutput_is_direction(int32_t slot) { return In_range(slot) && (kDirection & Bit(slot)); }
bool MtlxOutput_is_unbounded(int32_t slot) { return In_range(slot) && (kUnbounded & Bit(slot)); }

}  // namespace brim_mtlx
