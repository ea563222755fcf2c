// The same scene written as usda and as usdc: the usda reader and the crate
// reader give the same specs and the same values.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "end_fixture.h"
#include "usd/crate/crate.h"
#include "usd/crate_values/crate_values.h"

namespace brim_usdw {
namespace {

// Every spec's fields as text sorted by name, with crate arrays expanded
// first. The crate file states custom = false and varying variability,
// and a relationship's uniform variability, which usda text leaves unsaid:
// those defaults are dropped.
std::map<std::string, std::string> Dump(brim::UsdaTestLayer* r) {
  std::map<std::string, std::string> out;
  for (uint32_t s = 0; s < r->layer.recs.size(); ++s) {
    const brim::BrimUsdSpec& spec = r->layer.recs[s];
    std::set<std::string> fields;
    for (uint32_t k = 0; k < spec.field_count; ++k) {
      const brim::BrimUsdField& f = r->layer.fields[r->layer.field_indexes[spec.first_field + k]];
      brim::BrimUsdFieldValue v = f.value;
      if (v.kind == brim::kBrimUsdValueCrateArray) {
        brim::BrimUsdArrayView view{};
        if (!brim::BrimUsdLayer_array_view(&r->layer, &f.value, &view)) {
          fields.insert(r->tables.text(f.id) + "=unreadable");
          continue;
        }
        v.kind = brim::kBrimUsdValueArray;
        v.value_type = view.value_type;
        v.count = uint32_t(view.count);
        v.payload.pointer = view.data;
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

TEST(UsdwUsdcRoundTrip, MeshMaterialAndMetadataReadTheSame) {
  const std::string dir = EndFolder("usdc_roundtrip");
  std::map<std::string, std::string> dumps[2];
  for (int format : {1, 2}) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.format = uint8_t(format);
    const std::string path = dir + (format == 1 ? "/s.usda" : "/s.usdc");
    BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
    BrimUsdMaterialDesc md;
    BrimUsdWriter_material_desc_init(&md);
    const uint32_t mat = BrimUsdWriter_add_material(w, &md);
    QuadData q;
    BrimUsdMeshDesc d = QuadDesc(q);
    d.material = mat;
    const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2.5f, 0, 1, 1};
    BrimUsdWriter_add_mesh(w, 0, "Quad", &d, t);
    BrimUsdWriter_set_time_range(w, 24, 0, 10);
    ASSERT_EQ(BrimUsdWriter_end(w, nullptr), 1) << BrimUsdWriter_last_error();
    const std::string bytes = FileText(path);
    if (format == 1) {
      brim::UsdaTestLayer r(bytes);
      ASSERT_TRUE(r.ok) << r.error;
      dumps[0] = Dump(&r);
    } else {
      brim::UsdaTestLayer r("");
      brim::BrimUsdLayer_close(&r.layer);
      brim::BrimUsdLayer_init(&r.layer);
      r.layer.identifier = "s.usdc";
      r.layer.tables = r.tables.t.get();
      std::string error;
      ASSERT_TRUE(brim::BrimUsdCrate_read_layer(&r.layer, reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size(), &error))
          << error;
      dumps[1] = Dump(&r);
    }
  }
  EXPECT_GT(dumps[0].size(), 5u);
  for (const auto& [path, text] : dumps[0]) EXPECT_EQ(dumps[1][path], text) << path;
  EXPECT_EQ(dumps[0].size(), dumps[1].size());
}

}  // namespace
}  // namespace brim_usdw
