// Every spec of a written layer as text, from the usda reader or the crate
// reader, so a layer written both ways can be compared spec by spec.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "usd/crate/crate.h"
#include "usd/crate_values/crate_values.h"
#include "usd/usda/usda_fixture.h"

namespace brim_usdw {

// Every spec's fields as text sorted by name, with crate arrays expanded
// first. The crate file states custom = false and varying variability,
// and a relationship's uniform variability, which usda text leaves unsaid:
// those defaults are dropped.
inline std::map<std::string, std::string> SpecDump(brim::UsdaTestLayer* r) {
  std::map<std::string, std::string> out;
  for (uint32_t s = 0; s < r->layer.recs.size(); ++s) {
    const brim::BrimUsdSpec& spec = r->layer.recs[s];
    std::set<std::string> fields;
    for (uint32_t k = 0; k < spec.field_count; ++k) {
      const brim::BrimUsdField& f = r->layer.fields[r->layer.field_indexes[spec.first_field + k]];
      bool readable = true;
      auto expand = [&](brim::BrimUsdFieldValue v) {
        if (v.kind != brim::kBrimUsdValueCrateArray) return v;
        brim::BrimUsdArrayView view{};
        if (!brim::BrimUsdLayer_array_view(&r->layer, &v, &view)) {
          readable = false;
          return v;
        }
        v.kind = brim::kBrimUsdValueArray;
        v.value_type = view.value_type;
        v.count = uint32_t(view.count);
        v.payload.pointer = view.data;
        return v;
      };
      brim::BrimUsdFieldValue v = expand(f.value);
      std::vector<brim::BrimUsdTimeSample> samples;
      if (v.kind == brim::kBrimUsdValueTimeSamples) {
        const auto* s = static_cast<const brim::BrimUsdTimeSample*>(v.payload.pointer);
        for (uint32_t i = 0; i < v.count; ++i) samples.push_back({s[i].time, expand(s[i].value)});
        v.payload.pointer = samples.data();
      }
      if (!readable) {
        fields.insert(r->tables.text(f.id) + "=unreadable");
        continue;
      }
      const std::string field = r->tables.text(f.id) + "=" + r->show_value(v);
      const bool unsaid = field == "custom=Bool:0" || field == "variability=Variability:0" ||
                          (spec.type == 8 && field == "variability=Variability:1");  // relationships are uniform
      if (!unsaid) fields.insert(field);
    }
    std::string& text = out[r->tables.str(spec.path)];
    text = std::to_string(spec.type);
    for (const std::string& field : fields) text += " " + field;
  }
  return out;
}

// SpecDump of a crate file read by the crate reader.
inline bool CrateSpecDump(const std::string& bytes, std::map<std::string, std::string>* out, std::string* error) {
  brim::UsdaTestLayer r("");
  brim::BrimUsdLayer_close(&r.layer);
  brim::BrimUsdLayer_init(&r.layer);
  r.layer.identifier = "layer.usdc";
  r.layer.tables = r.tables.t.get();
  if (!brim::BrimUsdCrate_read_layer(&r.layer, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error))
    return false;
  *out = SpecDump(&r);
  return true;
}

#if defined(BRIM_TINYUSDZ_MODULES) && defined(BRIM_SOURCE_DIR)
inline bool TinyusdzAvailable() {
  return std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm");
}

// tinyusdz reads each layer written both as usda and as usdc (one node run
// for all pairs, its prints under `dir`); the prims and defaults it prints
// from the crate file must be those it prints from the text. Returns one
// line per difference, and counts the compared keys in *compared.
inline std::vector<std::string> TinyusdzTextAndCrateDiffer(const std::string& dir,
                                                           const std::vector<std::pair<std::string, std::string>>& pairs,
                                                           size_t* compared) {
  std::vector<std::string> out;
  *compared = 0;
  const auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  std::filesystem::create_directories(dir);
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + dir;
  for (const auto& [usda, usdc] : pairs) command += " " + usda + " " + usdc;
  command += " > " + dir + "/failures.txt 2>&1";
  if (std::system(command.c_str()) != 0) return {"node failed: " + read(dir + "/failures.txt")};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const std::string printed[2] = {read(dir + "/" + std::to_string(2 * i) + ".usda"),
                                    read(dir + "/" + std::to_string(2 * i + 1) + ".usda")};
    if (printed[0].empty() || printed[1].empty()) {
      out.push_back(pairs[i].second + ": not read: " + read(dir + "/failures.txt"));
      continue;
    }
    brim::UsdaTestLayer from_text(printed[0]), from_crate(printed[1]);
    if (!from_text.ok || !from_crate.ok) {
      out.push_back(pairs[i].second + ": print not parsed: " + from_text.error + from_crate.error);
      continue;
    }
    const auto x = brim::UsdaTest_prim_and_default_texts(from_text);
    const auto y = brim::UsdaTest_prim_and_default_texts(from_crate);
    for (const auto& [key, value] : x) {
      const auto it = y.find(key);
      if (it == y.end()) {
        out.push_back(pairs[i].second + ": tinyusdz lacks in the crate file " + key);
        continue;
      }
      ++*compared;
      // tinyusdz reads the crate's class specifier (2, as our crate reader
      // and the usda text have it) as def; nothing else may differ.
      if (value.rfind("Specifier:2 ", 0) == 0 && it->second == "Specifier:0" + value.substr(11)) continue;
      if (!brim::UsdaTest_same_up_to_printing(value, it->second))
        out.push_back(pairs[i].second + ": " + key + ": " + value + " vs " + it->second);
    }
    for (const auto& [key, value] : y)
      if (!x.count(key)) out.push_back(pairs[i].second + ": tinyusdz adds in the crate file " + key);
  }
  return out;
}
#endif

}  // namespace brim_usdw
