// Every material of the outside documents: those whose surface is one of
// the six mapped models translate without unsupported nodes, except for
// the categories listed here, which the node translator does not cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "materialx/material/material.h"
#include "materialx/stdlib/stdlib.h"
#include "materialx/translate/translate.h"
#include "mtlx_test_util.h"

using namespace brim_mtlx;

namespace {

// Translates materials from the test data documents and checks the results at three depths. The
// first test takes each material whose surface category is in this set and sorts its notes through
// Unsupported_category: a category from the uncovered list is tolerated and tallied, another one
// fails. The second compares slot values with literals that a Python script reads from the same
// file. The third only asks that the pbrlib closure graphs translate and settle their alpha mode.
// Each test ends its work with a minimum count, so that skipped documents can't make it pass on
// nothing.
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
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  if (note.rfind(head, 0) != 0) return "";
  const size_t end = note.find('\'', head.size());
  // The prefix ends with the opening quote, so the search above finds the closing one. For
  // "unsupported pattern node 'grid' (n1)" the prefix is 26 long and end is 30, which gives the 4
  // letters of "grid". A missing closing quote gives the empty string, which the caller treats
  // like a note of another kind.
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
      // The sign test has to come first, because surface is -1 when there is no surface shader and
      // would index outside nodes.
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
        // A tolerated category may raise the unsupported count, so zero is demanded only when no
        // such note was seen. This also catches an unsupported node that was counted under a
        // different note.
        if (uncovered == 0) {
          EXPECT_EQ(o.unsupported_count, 0) << path << " " << name;
        }
        for (int32_t s = 0; s < kMtlxOutputCount; ++s) {
          // A set slot must refer to a value in the program, and a negative index is no value.
          // Slots that are not set are left unchecked.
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
  // The tally is printed, not tested, so a listed category that no longer turns up doesn't fail
  // the test.
  for (const auto& [cat, count] : uncovered_seen) std::printf("uncovered category %s: %d notes\n", cat.c_str(), count);
}

// The literal inputs of the default examples, read by xml.etree, reach
// their slots unchanged (values compared before the clean-up drops flags).
TEST(MtlxTranslateTestdata, DefaultExamplesCarryTheirLiterals) {
  BRIM_MTLX_NEED_TESTDATA();
#if defined(_WIN32)
  GTEST_SKIP() << "Python oracles run on Linux";
#else
  struct Doc {
    const char* path;
    std::map<std::string, int32_t> slots;  // input name -> slot; empty: the slot of that name
  } docs[] = {
      {"resources/Materials/Examples/StandardSurface/standard_surface_default.mtlx",
       {{"base", 0}, {"base_color", 1}, {"diffuse_roughness", 3}, {"metalness", 2}, {"specular_color", 5},
        {"specular_roughness", 6}, {"specular_IOR", 8}, {"specular_anisotropy", 7}, {"transmission", 9},
        {"transmission_color", 10}, {"transmission_depth", 11}, {"transmission_scatter", 12},
        {"transmission_scatter_anisotropy", 13}, {"subsurface", 16}, {"subsurface_color", 17},
        {"subsurface_scale", 18}, {"subsurface_radius", 19}, {"subsurface_anisotropy", 20}, {"sheen", 27},
        {"sheen_color", 28}, {"sheen_roughness", 29}, {"coat", 21}, {"coat_color", 22}, {"coat_roughness", 23},
        {"coat_anisotropy", 24}, {"coat_IOR", 25}, {"coat_affect_color", 26}, {"emission_color", 31},
        {"thin_walled", 36}}},
      {"resources/Materials/Examples/OpenPbr/open_pbr_default.mtlx", {}},
      {"resources/Materials/Examples/UsdPreviewSurface/usd_preview_surface_default.mtlx",
       {{"diffuseColor", 1}, {"metallic", 2}, {"roughness", 6}, {"ior", 8}, {"opacity", 35}, {"occlusion", 41},
        {"clearcoat", 21}, {"clearcoatRoughness", 23}}},
  };
  for (const Doc& d : docs) {
    const std::string path = brim_test::Mtlx_testdata_dir() + "/" + d.path;
    SCOPED_TRACE(path);
    // The script's output is read as one "name|value" pair per line. Empty output fails at once,
    // as there would be nothing to compare.
    const std::string lines = brim_test::Mtlx_python("translate/oracle/surface_literals.py", path);
    ASSERT_FALSE(lines.empty()) << "oracle did not run";
    brim::MtlxDocument* doc = brim::Mtlx_document_read(path.c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr);
    brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, nullptr, nullptr, 0);
    ASSERT_NE(m, nullptr);
    ProgramBuilder b;
    MtlxSurfaceOutputs o;
    Mtlx_translate_material(m, nullptr, &b, &o, nullptr, 0);
    int32_t compared = 0;
    size_t start = 0;
    while (start < lines.size()) {
      size_t end = lines.find('\n', start);
      // A last line without a newline ends at the end of the text; start then becomes size + 1 and
      // the loop stops.
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(start, end - start);
      start = end + 1;
      const size_t bar = line.find('|');
      if (bar == std::string::npos) continue;
      const std::string name = line.substr(0, bar), value = line.substr(bar + 1);
      int32_t slot = -1;
      // With no table the input name itself must be a slot name, looked up among slots 0 to 36.
      // Otherwise the table decides, as with "metallic", which goes to slot 2.
      if (d.slots.empty()) {
        for (int32_t s = 0; s <= 36; ++s)
          if (name == MtlxOutput_name(s)) slot = s;
      } else if (auto it = d.slots.find(name); it != d.slots.end()) {
        slot = it->second;
      }
      // Inputs without a slot are passed over, so only the count after the loop notices if too
      // many names fail to match.
      if (slot < 0) continue;
      float expect[16] = {0};
      size_t k = 0;
      // k receives the number of floats parsed, and so tells a scalar from a colour in the
      // comparison below.
      brim::Mtlx_parse_floats(value.c_str(), expect, 16, &k);
      ASSERT_GE(k, 1u) << name;
      float got[4];
      // The slot's value is evaluated without looking at its set flag, so a slot whose flag was
      // dropped is still compared. A literal doesn't vary over the surface, so one point is
      // enough.
      ASSERT_TRUE(Program_eval_at(&b, o.slots[slot].value, 0.5f, 0.5f, got)) << name;
      // A scalar such as "0.8" compares one channel and a colour three; a fourth channel is never
      // compared.
      for (size_t c = 0; c < std::min<size_t>(k, 3); ++c) EXPECT_NEAR(got[c], expect[c], 1e-6f) << name << " " << c;
      ++compared;
    }
    // The UsdPreviewSurface table has exactly 8 entries, so there each mapped input has to be
    // found, unless a name comes twice.
    EXPECT_GE(compared, 8);
    brim::Mtlx_material_free(m);
    brim::Mtlx_document_free(doc);
  }
#endif
}

// Every material of the pbrlib test documents: their closure graphs
// flatten without a fault, each ending with a decided alpha mode.
TEST(MtlxTranslateTestdata, PbrlibClosureGraphsTranslate) {
  BRIM_MTLX_NEED_TESTDATA();
  int32_t graphs = 0;
  for (const std::string& path : brim_test::Mtlx_testdata_documents()) {
    // Keeps only paths with this folder in them; the match needs forward slashes.
    if (path.find("/TestSuite/pbrlib/") == std::string::npos) continue;
    brim::MtlxDocument* doc = brim::Mtlx_document_read(path.c_str(), nullptr, 0);
    if (!doc) continue;
    for (const std::string& name : doc->materials) {
      brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, name.c_str(), nullptr, 0);
      if (!m) continue;
      ProgramBuilder b;
      MtlxSurfaceOutputs o;
      ASSERT_TRUE(Mtlx_translate_material(m, nullptr, &b, &o, nullptr, 0));
      EXPECT_NE(o.alpha_mode, -1) << path << " " << name;
      // The comparison adds 1 for a closure graph and 0 for a material that took another route,
      // such as a mapped model or no surface. Those must still translate, but they don't count
      // towards the minimum below.
      graphs += o.model == "BSDF graph";
      brim::Mtlx_material_free(m);
    }
    brim::Mtlx_document_free(doc);
  }
  EXPECT_GT(graphs, 5);
}
