// Every material of the outside documents: those whose surface is one of
// the six mapped models translate without unsupported nodes, except for
// the categories listed here, which the node translator does not cover.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "materialx/material/material.h"
#include "materialx/translate/translate.h"
#include "mtlx_test_util.h"

using namespace brim_mtlx;

namespace {

const std::set<std::string> kModels = {"standard_surface", "open_pbr_surface", "gltf_pbr",
                                       "UsdPreviewSurface", "disney_principled", "surface_unlit"};

// Pattern categories outside the translator's families (graph-defined
// library nodes and the documents' own custom nodes).
const std::set<std::string> kUncovered = {
    "circle",   "crosshatch",          "extract_first_s_group", "extract_s",    "flake2d",
    "flake3d",  "gooch_shade",         "grid",                  "line",         "npr_test:toon_shade",
    "randomcolor", "tiledcircles",     "tiledcloverleafs",      "tiledhexagons", "trianglewave"};

// The category in "unsupported pattern node '<category>' (<name>) ...".
std::string Unsupported_category(const std::string& note) {
  static const std::string head = "unsupported pattern node '";
  if (note.rfind(head, 0) != 0) return "";
  const size_t end = note.find('\'', head.size());
  return end == std::string::npos ? "" : note.substr(head.size(), end - head.size());
}

}  // namespace

TEST(MtlxTranslateTestdata, ModelMaterialsHaveNoUnsupportedNodes) {
  BRIM_MTLX_NEED_TESTDATA();
  int32_t model_materials = 0;
  std::map<std::string, int32_t> uncovered_seen;
  for (const std::string& path : brim_test::Mtlx_testdata_documents()) {
    brim::MtlxDocument* doc = brim::Mtlx_document_read(path.c_str(), nullptr, 0);
    if (!doc) continue;
    for (const std::string& name : doc->materials) {
      brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, name.c_str(), nullptr, 0);
      if (!m) continue;
      if (m->surface >= 0 && kModels.count(m->nodes[m->surface].category)) {
        ++model_materials;
        ProgramBuilder b;
        MtlxSurfaceOutputs o;
        ASSERT_TRUE(Mtlx_translate_material(m, nullptr, &b, &o, nullptr, 0));
        int32_t uncovered = 0;
        for (const std::string& note : o.notes) {
          const std::string cat = Unsupported_category(note);
          if (cat.empty()) continue;
          EXPECT_TRUE(kUncovered.count(cat)) << path << " " << name << ": " << note;
          ++uncovered_seen[cat];
          ++uncovered;
        }
        if (uncovered == 0) {
          EXPECT_EQ(o.unsupported_count, 0) << path << " " << name;
        }
        for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
          if (o.slots[s].set) {
            EXPECT_GE(o.slots[s].value, 0) << path << " " << MtlxOutput_name(s);
          }
        }
      }
      brim::Mtlx_material_free(m);
    }
    brim::Mtlx_document_free(doc);
  }
  EXPECT_GT(model_materials, 10);
  for (const auto& [cat, count] : uncovered_seen) std::printf("uncovered category %s: %d notes\n", cat.c_str(), count);
}
