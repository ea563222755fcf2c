// libFuzzer target: arbitrary text through the cable settings script parser
// with its messages kept, then as a whole run of the builder. Every line
// handed on must hold a known section, clamped floats inside their range,
// no NaN in any number slot and at most 16 list values; the log stays
// NUL-terminated inside its 1024 bytes; a run succeeds or fails, and a
// successful one stays within 8,000,000 faces.
// Built by build_cable_script_fuzz.sh; the seed corpus also runs as a test.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cables/builder/cable_builder.h"
#include "cables/run/cable_run.h"
#include "cables/script/cable_script.h"

namespace {

int check_line(const brim::CableSectionValues* v, int line, void*) {
  if (line < 1 || v->section < 0 || v->section >= brim::kCableSectionCount) __builtin_trap();
  if (v->list_count > static_cast<uint32_t>(brim::kCableListMax)) __builtin_trap();
  const brim::CableSection& s = brim::kCableSections[v->section];
  for (uint32_t i = 0; i < s.count; ++i) {
    const brim::CableParam& p = s.params[i];
    for (int k = 0; k < 3; ++k)
      if (std::isnan(v->values[i][k])) __builtin_trap();
    if (p.type == brim::kCableParamFloat && p.maximum >= p.minimum &&
        (v->values[i][0] < p.minimum || v->values[i][0] > p.maximum))
      __builtin_trap();
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  static brim::CableRunOutput out{};
  out.log[0] = '\0';
  brim::CableScript_parse(text.c_str(), &out, 1, check_line, nullptr);
  if (memchr(out.log, '\0', sizeof(out.log)) == nullptr) __builtin_trap();
  brim::CableScript_parse(text.c_str(), &out, 0, check_line, nullptr);
  static brim::CableBuilder* builder = brim::CableBuilder_create();
  if (!builder) __builtin_trap();
  const brim::CableRunArgs args{-1, 0.0f, 0.0f, 1};
  const int ok = brim::CableBuilder_run(builder->core, text.c_str(), &args, &builder->output);
  if (ok != 0 && ok != 1) __builtin_trap();
  if (memchr(builder->output.log, '\0', sizeof(builder->output.log)) == nullptr) __builtin_trap();
  if (ok && builder->output.mesh_faces > brim::kCableTubeBudgetMax + 1000000u) __builtin_trap();
  return 0;
}
