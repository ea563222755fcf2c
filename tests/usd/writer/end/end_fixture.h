// Writers finished in tests: a folder per test, a small quad mesh, and the
// written usda read back by the engine's usda reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "usd/crate/crate.h"
#include "usd/crate_values/crate_values.h"
#include "usd/usda/usda_fixture.h"
#include "runtime/os/os.h"
#include "usd/writer/writer.h"
#include "support/scratch_cleanup.h"

namespace brim_usdw {

// This process's folders go when its tests have run.
inline ::testing::Environment* const kEndScratchCleanup =
    brim::test::RemoveScratchAtExit(::testing::TempDir(), "usdw_end_" + std::to_string(brim::Os_process_id()) + "_");

inline std::string EndFolder(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "usdw_end_" + std::to_string(brim::Os_process_id()) + "_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// A quad in the z = 0 plane, one face.
struct QuadData {
  float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  int32_t counts[1] = {4};
  int32_t indices[4] = {0, 1, 2, 3};
};

inline BrimUsdMeshDesc QuadDesc(const QuadData& q) {
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = q.points;
  d.points.count = 4;
  d.face_vertex_counts = q.counts;
  d.face_vertex_count_count = 1;
  d.face_vertex_indices = q.indices;
  d.face_vertex_index_count = 4;
  return d;
}

inline BrimUsdWriterOptions UsdaOptions() {
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = 1;
  return o;
}

// Ends the writer and returns the main layer's text; "" on failure, with
// the error text in the test's log.
inline std::string EndText(BrimUsdWriter* w, const std::string& path, BrimUsdWriteStats* stats = nullptr) {
  BrimUsdWriteStats local{};
  if (BrimUsdWriter_end(w, stats ? stats : &local) != 1) {
    ADD_FAILURE() << "BrimUsdWriter_end failed: " << BrimUsdWriter_last_error();
    return "";
  }
  return FileText(path);
}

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

// Property names of a prim in the order written, from the reader.
inline std::string Properties(brim::UsdaTestLayer& r, const std::string& prim) { return r.show(prim, "properties"); }

}  // namespace brim_usdw
