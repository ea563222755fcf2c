// The translation entry: dispatch labels, notes and counts.
#include <gtest/gtest.h>

#include <string>

#include "materialx/material/material.h"
#include "materialx/translate/translate.h"
#include "mtlx_test_util.h"

using namespace brim_mtlx;

namespace {

// Runs Mtlx_translate_material on small hand-made materials and on documents from the test data,
// and checks what it reports besides the program itself. Material builds the one-node input: the
// node is pushed in either case, but an empty category sets surface to -1, so the material counts
// as having no surface. The table test then compares label, notes, unsupported count, alpha mode
// and set slots, with a fresh builder and outputs for each case. The second test holds the same
// entry to looser rules on real documents.
brim::MtlxMaterial Material(const std::string& category, const std::string& type) {
  brim::MtlxMaterial m;
  brim::MtlxMaterialNode n;
  n.name = "shader1";
  n.category = category;
  n.type = type;
  m.nodes.push_back(n);
  m.surface = category.empty() ? -1 : 0;
  return m;
}

}  // namespace

TEST(MtlxTranslate, EntryLabelsNotesAndCounts) {
  struct Case {
    const char* category;
    const char* type;
    const char* model;
    const char* note;
    int32_t unsupported;
  } cases[] = {
      {"", "", "none", "material has no surface shader: OpenPBR defaults", 0},
      {"phong_shader", "surfaceshader", "phong_shader", "unsupported surface shader 'phong_shader': OpenPBR defaults", 1},
      {"standard_surface", "surfaceshader", "standard_surface", nullptr, 0},
      {"UsdPreviewSurface", "surfaceshader", "UsdPreviewSurface", nullptr, 0},
      {"surface", "surfaceshader", "BSDF graph", nullptr, 0},
      {"oren_nayar_diffuse_bsdf", "BSDF", "BSDF graph", nullptr, 0},
      {"Standard_Surface", "surfaceshader", "Standard_Surface", "unsupported surface shader 'Standard_Surface': OpenPBR defaults", 1},
  };
  for (const Case& c : cases) {
    brim::MtlxMaterial m = Material(c.category, c.type);
    // The same warning goes in twice while the expected notes hold "graph: w1" once, so this also
    // checks that repeats are merged.
    m.warnings.push_back("w1");
    m.warnings.push_back("w1");
    ProgramBuilder b;
    MtlxSurfaceOutputs o;
    // The buffer starts as "x" to show that a successful call leaves it untouched, even when the
    // shader is unsupported.
    char err[8] = "x";
    EXPECT_TRUE(Mtlx_translate_material(&m, nullptr, &b, &o, err, sizeof err));
    EXPECT_STREQ(err, "x");
    EXPECT_EQ(o.model, c.model) << c.category;
    EXPECT_EQ(o.unsupported_count, c.unsupported) << c.category;
    EXPECT_EQ(o.alpha_mode, 0) << c.category;
    // The model maps write their model's own defaults, which differ from
    // the slots' defaults; every other path leaves the slots alone.
    // An unconnected bsdf applies the empty closure: a white base colour
    // and no specular weight.
    const std::string cat = c.category;
    const bool mapped = cat == "standard_surface" || cat == "UsdPreviewSurface" || cat == "oren_nayar_diffuse_bsdf";
    if (!mapped) {
      for (int32_t k = 0; k < kMtlxOutputCount; ++k)
        EXPECT_EQ(o.slots[k].set, cat == "surface" && (k == 1 || k == 4)) << c.category << " " << k;
    }
    // Vector equality fixes order as well as content: for phong_shader the unsupported note comes
    // first, then "graph: w1".
    std::vector<std::string> notes;
    if (c.note) notes.push_back(c.note);
    if (std::string(c.category) != "") notes.push_back("graph: w1");  // no surface: warnings are skipped
    EXPECT_EQ(o.notes, notes) << c.category;
    ASSERT_FALSE(b.instrs.empty());
    EXPECT_EQ(b.instrs[0].op, OP_TEXCOORD);
  }
}

TEST(MtlxTranslate, EntryOnEveryTestdataMaterial) {
  BRIM_MTLX_NEED_TESTDATA();
  int32_t translated = 0;
  for (const std::string& path : brim_test::Mtlx_testdata_documents()) {
    brim::MtlxDocument* doc = brim::Mtlx_document_read(path.c_str(), nullptr, 0);
    if (!doc) continue;
    brim::MtlxMaterial* m = brim::Mtlx_find_material(doc, nullptr, nullptr, 0);
    if (m) {
      ProgramBuilder b;
      MtlxSurfaceOutputs o;
      EXPECT_TRUE(Mtlx_translate_material(m, nullptr, &b, &o, nullptr, 0)) << path;
      EXPECT_NE(o.alpha_mode, -1) << path;
      if (m->surface < 0) {
        EXPECT_EQ(o.model, "none") << path;
      } else if (o.model != "BSDF graph") {
        // An unsupported category passes too, since the label repeats the category whether or not
        // a model map exists for it.
        EXPECT_EQ(o.model, m->nodes[m->surface].category) << path;
      }
      ++translated;
      brim::Mtlx_material_free(m);
    }
    brim::Mtlx_document_free(doc);
  }
  // Unreadable documents and those without a material are skipped above, so this floor keeps the
  // test from passing on almost no input.
  EXPECT_GT(translated, 10);
}
