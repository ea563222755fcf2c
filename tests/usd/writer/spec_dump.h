// Every spec of a written layer as text, from the usda reader or the crate
// reader, so a layer written both ways can be compared spec by spec.
#pragma once

#include <map>
#include <set>
#include <string>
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

}  // namespace brim_usdw
