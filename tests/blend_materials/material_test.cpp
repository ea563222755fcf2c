// Material jobs end to end: the output node choice, the viewport fallback,
// emission, displacement, the bake into entries and their fix-ups, and the
// same entries from any number of workers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blend/material/material.h"
#include "runtime/parallel/parallel.h"
#include "../blend_shader/shader_trees.h"

namespace brim_blend {
namespace {

using test::kColor;
using test::kFloat;
using test::kShader;
using test::kVector;
using test::Sock;
using test::Tree;

// Builds small node trees and material records in memory, translates them without writing bakes,
// and checks the resulting entries, model names and messages. Helpers append nodes and return
// their indices, which the tests link by socket position before the material is translated. Two
// tests skip the tree translation and call the finishing step directly with a hand-filled
// translator. The last test translates one large scene serially and in parallel and requires the
// same entries from both.
constexpr int32_t kOpacity = 35, kAnisotropy = 7, kTangent = 39, kEmissionLuminance = 30;

int32_t Diffuse(Tree& t, std::vector<float> color = {0.2f, 0.4f, 0.6f, 1}) {
  return t.node("ShaderNodeBsdfDiffuse",
                {Sock("Color", kColor, color), Sock("Roughness", kFloat, {0}), Sock("Normal", kVector, {0, 0, 0})},
                {Sock("BSDF", kShader)});
}

// Returns the node index. Links address its inputs by position: 0 is Surface and 2 is
// Displacement.
int32_t Output(Tree& t, int32_t target = 0, int32_t flag = 0) {
  const int32_t n =
      t.node("ShaderNodeOutputMaterial", {Sock("Surface", kShader), Sock("Volume", kShader), Sock("Displacement", kVector)}, {});
  t[n].output_target = target;
  t[n].flag = flag;
  return n;
}

// The order of the sockets matters, because links name them by index: Alpha is input 4. Inserting
// a socket before it would send the opacity link of another test to the wrong input.
int32_t Principled(Tree& t, float anisotropic, float rotation, float alpha = 1) {
  return t.node("ShaderNodeBsdfPrincipled",
                {Sock("Base Color", kColor, {0.8f, 0.1f, 0.1f, 1}), Sock("Metallic", kFloat, {0}),
                 Sock("Roughness", kFloat, {0.5f}), Sock("IOR", kFloat, {1.5f}), Sock("Alpha", kFloat, {alpha}),
                 Sock("Normal", kVector), Sock("Specular IOR Level", kFloat, {0.5f}),
                 Sock("Anisotropic", kFloat, {anisotropic}), Sock("Anisotropic Rotation", kFloat, {rotation}),
                 Sock("Emission Color", kColor, {1, 1, 1, 1}), Sock("Emission Strength", kFloat, {0})},
                {Sock("BSDF", kShader)});
}

// A material on tree `tree` (-1: none), named after its index.
int32_t Add_material(BlendScene& s, int32_t tree, float alpha = 1) {
  BlendMaterialRecord m;
  // The size is read before the push, so the first material is "mat0" and the name's number equals
  // the returned index.
  m.name = "mat" + std::to_string(s.materials.size());
  m.node_tree = tree;
  m.base_color[0] = 0.9f;
  m.base_color[1] = 0.5f;
  m.base_color[2] = 0.25f;
  m.base_color[3] = alpha;
  m.roughness = 0.7f;
  m.metallic = 0.2f;
  s.materials.push_back(m);
  return static_cast<int32_t>(s.materials.size() - 1);
}

// Plain-value bakes only: nothing is written.
ImagePathContext No_bakes() {
  ImagePathContext c;
  c.bake_textures = 0;
  return c;
}

// Owns the entries of one result and frees them on scope exit, including when an ASSERT leaves the
// test early.
struct Job {
  BlendMaterialResult r;
  ~Job() { BlendMaterialResult_free_entries(&r); }
};

// Returns void because ASSERT macros need that. Besides success it checks that there is at least
// one entry, which Slot relies on, and exactly one tile number per entry.
void Translate(const BlendScene& s, int32_t material, Job* job) {
  const ImagePathContext c = No_bakes();
  ASSERT_TRUE(BlendMaterial_translate(&s, material, &c, &job->r));
  ASSERT_FALSE(job->r.entries.empty());
  ASSERT_EQ(job->r.entries.size(), job->r.udim_tiles.size());
}

// Reads one component of a parameter slot from the first entry only; c must be 0 to 2.
float Slot(const Job& j, int32_t slot, int c = 0) {
  float v[3];
  brim::MaterialParams_get(&j.r.entries[0].params, slot, v);
  return v[c];
}

TEST(BlendMaterial, OutputPriority) {
  struct Case {
    int32_t target[2], flag[2];
    const char* model;  // the first output feeds a Diffuse, the second an Emission
  };
  // Without flags, target 0 beats 1, and 2 beats 1 whichever comes first. Flag bit 0x40 outranks
  // the target: {1, 0} picks the second output when unflagged, but the first once that one carries
  // the bit. On a full tie, as in {0, 0} without flags, the first output wins.
  const Case cases[] = {
      {{1, 0}, {0, 0}, "emission"},    {{1, 2}, {0, 0}, "emission"}, {{0, 0}, {0, 0x40}, "emission"},
      {{1, 0}, {0x40, 0}, "diffuse"},  {{0, 0}, {0, 0}, "diffuse"},  {{2, 1}, {0, 0}, "diffuse"},
  };
  for (const Case& c : cases) {
    BlendScene s;
    Tree t = test::Add_tree(&s, "m");
    const int32_t d = Diffuse(t), e = t.emission({1, 0, 0, 1});
    const int32_t o1 = Output(t, c.target[0], c.flag[0]), o2 = Output(t, c.target[1], c.flag[1]);
    // Both outputs get a shader, so the reported model tells which of them was chosen.
    t.link(d, 0, o1, 0);
    t.link(e, 0, o2, 0);
    Job j;
    Translate(s, Add_material(s, 0), &j);
    EXPECT_EQ(j.r.model, c.model) << c.target[0] << "/" << c.flag[0] << " vs " << c.target[1] << "/" << c.flag[1];
  }
}

TEST(BlendMaterial, ViewportValuesWithoutAShader) {
  struct Case {
    bool tree, use_nodes;
    float alpha;
    const char* model;
  };
  // Without a tree the model is "legacy" even though use_nodes is true, and a tree with use_nodes
  // off is ignored in the same way. Only a tree in use whose output has no surface gives
  // "viewport". The values written are the same in all cases.
  for (const Case c : {Case{false, true, 0.5f, "legacy"}, Case{false, true, 1.0f, "legacy"},
                       Case{true, false, 0.5f, "legacy"}, Case{true, true, 0.5f, "viewport"}}) {
    BlendScene s;
    if (c.tree) {
      Tree t = test::Add_tree(&s, "m");
      (void)Diffuse(t);
      (void)Output(t);  // Surface left unlinked
    }
    const int32_t m = Add_material(s, c.tree ? 0 : -1, c.alpha);
    s.materials[m].use_nodes = c.use_nodes;
    Job j;
    Translate(s, m, &j);
    EXPECT_EQ(j.r.model, c.model);
    // The expected numbers are those set by Add_material: base colour in slot 1, roughness in slot
    // 6 and metallic in slot 2.
    EXPECT_NEAR(Slot(j, 1, 0), 0.9f, 1e-6f);
    EXPECT_NEAR(Slot(j, 1, 1), 0.5f, 1e-6f);
    EXPECT_NEAR(Slot(j, 6), 0.7f, 1e-6f);
    EXPECT_NEAR(Slot(j, 2), 0.2f, 1e-6f);
    // Full opacity is expressed by leaving the slot unset, not by writing 1.
    EXPECT_EQ(brim::MaterialParams_is_set(&j.r.entries[0].params, kOpacity) != 0, c.alpha < 1);
    if (c.alpha < 1) {
      EXPECT_NEAR(Slot(j, kOpacity), 0.5f, 1e-6f);
    }
    EXPECT_STREQ(j.r.entries[0].name, s.materials[m].name.c_str());
    EXPECT_EQ(j.r.entries[0].params.shading_model, 5);
  }
}

TEST(BlendMaterial, EmissionLuminanceIsStrengthTimesAThousand) {
  struct Case {
    std::vector<float> color;
    float strength;
    float luminance;  // 0: no emission written
  };
  // Strength 2 gives 2 * 1000 = 2000, and the half green channel does not lower it. A black colour
  // or a zero strength leaves no emission, whatever the other value is.
  for (const Case& c : {Case{{1, 0.5f, 0, 1}, 2, 2000}, Case{{0, 0, 0, 1}, 5, 0}, Case{{1, 1, 1, 1}, 0, 0}}) {
    BlendScene s;
    Tree t = test::Add_tree(&s, "m");
    const int32_t e = t.node("ShaderNodeEmission", {Sock("Color", kColor, c.color), Sock("Strength", kFloat, {c.strength})},
                             {Sock("Emission", kShader)});
    t.link(e, 0, Output(t), 0);
    Job j;
    Translate(s, Add_material(s, 0), &j);
    EXPECT_EQ(j.r.model, "emission");
    EXPECT_NEAR(Slot(j, kEmissionLuminance), c.luminance, 1e-3f) << c.strength;
  }
}

TEST(BlendMaterial, DisplacementOnlyFromADisplacementNode) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  const int32_t d = Diffuse(t), out = Output(t);
  const int32_t bump = t.node("ShaderNodeBump", {Sock("Strength", kFloat, {1}), Sock("Height", kFloat, {0})},
                              {Sock("Normal", kVector)});
  t.link(d, 0, out, 0);
  // Input 2 of the output is Displacement. A bump node yields a normal, so it cannot serve as
  // displacement there.
  t.link(bump, 0, out, 2);
  Job j;
  Translate(s, Add_material(s, 0), &j);
  EXPECT_EQ(j.r.model, "diffuse");
  // The rejected link costs only a message: the diffuse surface is still translated and slot 40
  // stays unset.
  EXPECT_NE(j.r.message.find("displacement from 'ShaderNodeBump' not imported\n"), std::string::npos) << j.r.message;
  EXPECT_FALSE(brim::MaterialParams_is_set(&j.r.entries[0].params, 40));
}

TEST(BlendMaterial, AlphaModes) {
  struct Case {
    int32_t blend_method, render_method, culling;
    float alpha;
    int32_t alpha_mode, alpha_blend;
    float cutoff;  // plain cutoff; -1 none
  };
  // All cases have a constant opacity of 0.5. Only blend method 3 gives mode 1 with a cutoff; the
  // others give mode 2 with blending on and a cutoff of -1, even where the render method is 0.
  const Case cases[] = {
      {3, -1, 0, 0.5f, 1, 0, 0.3f},  // clip: the material's threshold
      {0, 1, 0, 0.5f, 2, 1, -1},     // blended render method
      {0, 0, 1, 0.5f, 2, 1, -1},     // dithered, but a constant opacity
      {0, -1, 0, 0.5f, 2, 1, -1},
      {5, -1, 1, 0.5f, 2, 1, -1},
  };
  for (const Case& c : cases) {
    BlendScene s;
    const int32_t m = Add_material(s, -1, c.alpha);
    s.materials[m].blend_method = c.blend_method;
    s.materials[m].surface_render_method = c.render_method;
    // The threshold is set in every case, so the -1 expected for the blended ones shows that they
    // ignore it.
    s.materials[m].alpha_threshold = 0.3f;
    s.materials[m].backface_culling = c.culling;
    Job j;
    Translate(s, m, &j);
    const brim::ObjectsIOAssetMaterial& e = j.r.entries[0];
    EXPECT_EQ(e.params.alpha_mode, c.alpha_mode) << c.blend_method << "/" << c.render_method;
    EXPECT_EQ(e.alpha_blend, c.alpha_blend);
    EXPECT_FLOAT_EQ(e.mask_cutoff, c.cutoff);
    if (c.alpha_mode == 1) {
      EXPECT_FLOAT_EQ(e.params.alpha_cutoff, c.cutoff);
    }
    // The flag is kept both in the entry and in its parameters, and the two have to agree. Culling
    // on means single-sided.
    EXPECT_EQ(e.double_sided, c.culling ? 0 : 1);
    EXPECT_EQ(e.params.double_sided, c.culling ? 0 : 1);
  }
}

// Opacity from an image's alpha: the slot references the texture.
TEST(BlendMaterial, AlphaModesWithAnOpacityTexture) {
  struct Case {
    int32_t blend_method, render_method;
    int32_t alpha_mode;
    float cutoff;
  };
  // A textured opacity can vary, so render method 0, and blend method 0 without a render method,
  // now give mode 1 with cutoff 0.5 where a constant opacity gave mode 2. Blend method 3 takes the
  // material's 0.3 instead of 0.5. Render method 1 and blend method 5 still blend.
  const Case cases[] = {{0, 0, 1, 0.5f}, {0, -1, 1, 0.5f}, {0, 1, 2, -1}, {3, -1, 1, 0.3f}, {5, -1, 2, -1}};
  for (const Case& c : cases) {
    BlendScene s;
    BlendImage im;
    im.name = "wood";
    im.filepath = im.resolved_path = std::string(BRIM_BLEND_MATERIALS_FIXTURES) + "/material_textures/wood.png";
    im.colorspace = "sRGB";
    s.images.push_back(im);
    Tree t = test::Add_tree(&s, "m");
    const int32_t p = Principled(t, 0, 0);
    const int32_t img = t.node("ShaderNodeTexImage", {Sock("Vector", kVector, {0, 0, 0})},
                               {Sock("Color", kColor, {0, 0, 0, 1}), Sock("Alpha", kFloat, {1})});
    t[img].image = 0;
    // Output 1 of the image node is its alpha; output 0 would feed the colour instead.
    t.link(img, 1, p, 4);  // Alpha
    t.link(p, 0, Output(t), 0);
    const int32_t m = Add_material(s, 0);
    s.materials[m].blend_method = c.blend_method;
    s.materials[m].surface_render_method = c.render_method;
    s.materials[m].alpha_threshold = 0.3f;
    Job j;
    Translate(s, m, &j);
    const brim::ObjectsIOAssetMaterial& e = j.r.entries[0];
    // The mask has one bit per slot. The 64-bit one is needed because slot 35 lies beyond the
    // width of a plain int, where the shift would be undefined.
    ASSERT_TRUE(e.params.texture_mask & (uint64_t{1} << kOpacity)) << j.r.message;
    EXPECT_EQ(e.params.alpha_mode, c.alpha_mode) << c.blend_method << "/" << c.render_method;
    EXPECT_EQ(e.alpha_blend, c.alpha_mode == 2 ? 1 : 0);
    EXPECT_FLOAT_EQ(e.mask_cutoff, c.cutoff);
    if (c.alpha_mode == 1) {
      EXPECT_FLOAT_EQ(e.params.alpha_cutoff, c.cutoff);
    }
  }
}

TEST(BlendMaterial, NoOpacityLeavesTheBakesAlphaFields) {
  BlendScene s;
  const int32_t m = Add_material(s, -1, 1.0f);
  // Method 3 would select mode 1 for an opacity below 1. With alpha 1 there is no opacity to cut,
  // so the mode stays 0.
  s.materials[m].blend_method = 3;
  Job j;
  Translate(s, m, &j);
  EXPECT_EQ(j.r.entries[0].params.alpha_mode, 0);
  EXPECT_EQ(j.r.entries[0].alpha_blend, 0);
}

TEST(BlendMaterial, AnisotropyRotationIntoTheTangentSlot) {
  for (const float anisotropic : {0.5f, 0.0f}) {
    BlendScene s;
    Tree t = test::Add_tree(&s, "m");
    t.link(Principled(t, anisotropic, 0.25f), 0, Output(t), 0);
    Job j;
    Translate(s, Add_material(s, 0), &j);
    const brim::MaterialParams& p = j.r.entries[0].params;
    EXPECT_EQ(j.r.model, "principled");
    EXPECT_EQ(brim::MaterialParams_is_set(&p, kAnisotropy) != 0, anisotropic != 0);
    // The rotation is written only together with an anisotropy: with 0 there is nothing to rotate,
    // and the tangent slot stays unset despite the 0.25 on the socket.
    EXPECT_EQ((p.set_mask >> kTangent) & 1, anisotropic != 0 ? 1u : 0u);
    if (anisotropic != 0) {
      // The rotation is stored in the first component as the socket gives it, without conversion.
      EXPECT_FLOAT_EQ(p.slots[kTangent].value[0], 0.25f);
    }
  }
}

TEST(BlendMaterial, FailedGraphBuildKeepsTheViewportEntry) {
  BlendScene s;
  Tree t = test::Add_tree(&s, "m");
  (void)Output(t);
  const int32_t m = Add_material(s, 0);
  // The translator never walks the tree here. Its warnings, UV map names and unsupported count are
  // filled by hand to show how the finishing step carries each into the result.
  BlendShaderTranslator tr(&s, nullptr);
  tr.warn("a warning");
  tr.uv_maps = {"UVMap", "Second"};
  tr.unsupported_count = 2;
  BlendMaterialNotes notes;
  Job j;
  // No graph is passed, only an error text. The entry must then still hold the viewport values
  // from the material record.
  BlendMaterial_finish(&s, m, nullptr, nullptr, "no surface", tr, notes, &j.r);
  ASSERT_EQ(j.r.entries.size(), 1u);
  EXPECT_EQ(j.r.udim_tiles, std::vector<int32_t>{0});
  const brim::ObjectsIOAssetMaterial& e = j.r.entries[0];
  EXPECT_FLOAT_EQ(e.base_color_factor[0], 0.9f);
  EXPECT_FLOAT_EQ(e.roughness_factor, 0.7f);
  EXPECT_FLOAT_EQ(e.metalness_factor, 0.2f);
  EXPECT_FLOAT_EQ(e.opacity, 1.0f);
  EXPECT_FLOAT_EQ(e.normal_scale, 1.0f);
  // As in the alpha tests, -1 stands for no cutoff; 0 would be a real threshold.
  EXPECT_FLOAT_EQ(e.mask_cutoff, -1.0f);
  EXPECT_NEAR(Slot(j, 1, 2), 0.25f, 1e-6f);
  // The order is fixed: the translator's warnings, then the UV map note, then the build failure,
  // which has no trailing newline.
  EXPECT_EQ(j.r.message,
            "a warning\nseveral UV maps used by one material: render UV used for all textures\n"
            "graph build failed: no surface");
  // With two maps in use no single name can be given, so the field stays empty. The unsupported
  // count of 2 becomes the issue count.
  EXPECT_TRUE(j.r.uv_map.empty());
  EXPECT_EQ(j.r.issue_count, 2);
  EXPECT_STREQ(e.name, "mat0");
}

TEST(BlendMaterial, OneUvMapIsReported) {
  BlendScene s;
  const int32_t m = Add_material(s, -1);
  BlendShaderTranslator tr(&s, nullptr);
  // One map is unambiguous: its name goes into the result and no UV note is added to the message.
  tr.uv_maps = {"UVMap"};
  Job j;
  BlendMaterial_finish(&s, m, nullptr, nullptr, "x", tr, BlendMaterialNotes{}, &j.r);
  EXPECT_EQ(j.r.uv_map, "UVMap");
  EXPECT_EQ(j.r.message, "graph build failed: x");
}

TEST(BlendMaterial, IndexOutOfRange) {
  BlendScene s;
  (void)Add_material(s, -1);
  // The scene has one material, so 0 is the only valid index. The values try below the range, the
  // first index past the end, and far beyond it.
  for (const int32_t m : {-1, 1, 1000}) {
    Job j;
    // Old values are planted to show that a failed call also clears the result, so a reused one
    // cannot show the message of an earlier material.
    j.r.message = "stale";
    j.r.issue_count = 4;
    EXPECT_FALSE(BlendMaterial_translate(&s, m, nullptr, &j.r));
    EXPECT_TRUE(j.r.entries.empty());
    EXPECT_TRUE(j.r.message.empty());
    EXPECT_EQ(j.r.issue_count, 0);
    EXPECT_GE(j.r.elapsed_ms, 0.0);
  }
}

// Materials over varied trees, one job per material.
struct Batch {
  // Borrowed pointers shared by all workers through the context argument. The results vector must
  // already have one element per material.
  const BlendScene* scene;
  const ImagePathContext* images;
  std::vector<BlendMaterialResult>* results;
};

// Handles the half-open range from lo to hi. Each index writes only its own result and the scene
// is just read, so workers need no lock.
void Translate_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  Batch& b = *static_cast<Batch*>(ctx);
  for (uint64_t i = lo; i < hi; ++i)
    BlendMaterial_translate(b.scene, static_cast<int32_t>(i), b.images, &(*b.results)[i]);
}

TEST(BlendMaterialWorkerCount, SerialAndParallelEntriesAgree) {
  BlendScene s;
  constexpr int32_t kMaterials = 500;
  for (int32_t i = 0; i < kMaterials; ++i) {
    // The index is passed as the second argument, which varies the trees, and the third runs from
    // 6 to 14. The same loop therefore builds the same scene on every run.
    const int32_t tree = test::Build_varied_tree(&s, static_cast<uint64_t>(i), 6 + i % 9);
    Tree t{&s, tree};
    // Taken before Output appends its node, so it names the last generated node and not the output
    // itself.
    const int32_t last = static_cast<int32_t>(t.t().nodes.size()) - 1;
    t.link(last, 0, Output(t), 0);
    (void)Add_material(s, tree, i % 3 == 0 ? 0.5f : 1.0f);
  }
  const ImagePathContext c = No_bakes();
  // Sized up front: growing the vectors during the run would move elements that other workers are
  // writing.
  std::vector<BlendMaterialResult> serial(kMaterials), parallel(kMaterials);
  Batch a{&s, &c, &serial};
  // The serial pass runs the same callback over the full range, so only the splitting of the work
  // differs between the two.
  Translate_range(&a, 0, 0, kMaterials);
  Batch b{&s, &c, &parallel};
  brim::Parallel_for_each(0, kMaterials, Translate_range, &b);
  for (int32_t i = 0; i < kMaterials; ++i) {
    const BlendMaterialResult &x = serial[i], &y = parallel[i];
    // This has to stop the test, because the loop below indexes both lists with the size of the
    // first.
    ASSERT_EQ(x.entries.size(), y.entries.size()) << i;
    EXPECT_EQ(x.message, y.message) << i;
    EXPECT_EQ(x.model, y.model) << i;
    EXPECT_EQ(x.issue_count, y.issue_count) << i;
    EXPECT_EQ(x.udim_tiles, y.udim_tiles) << i;
    for (size_t k = 0; k < x.entries.size(); ++k) {
      const brim::ObjectsIOAssetMaterial &e = x.entries[k], &f = y.entries[k];
      EXPECT_STREQ(e.name, f.name);
      // Compared byte by byte, which is stricter than float equality: 0 and -0 count as different,
      // while identical NaN bits count as equal.
      EXPECT_EQ(std::memcmp(e.base_color_factor, f.base_color_factor, sizeof e.base_color_factor), 0) << i;
      EXPECT_EQ(e.params.set_mask, f.params.set_mask) << i;
      EXPECT_EQ(e.params.texture_mask, f.params.texture_mask) << i;
      for (int32_t slot = 0; slot < brim::kMaterialSlotCount; ++slot)
        EXPECT_EQ(std::memcmp(e.params.slots[slot].value, f.params.slots[slot].value, sizeof(float) * 3), 0) << i;
      EXPECT_EQ(e.alpha_blend, f.alpha_blend);
    }
  }
  // These results are not held in a Job, so they are freed by hand once compared.
  for (auto* list : {&serial, &parallel})
    for (BlendMaterialResult& r : *list) BlendMaterialResult_free_entries(&r);
}

}  // namespace
}  // namespace brim_blend
