// Shader prims walked into graph-description networks: nodes, inputs,
// outputs and connections, re-expressed tool nodes, texture nodes, and
// relationship paths.
#include <cstring>
#include <map>

#include "usd/world/world_fixture.h"
#include "usd/world_shading/world_shading.h"

namespace brim {
namespace {

// Walks shader prims of small stages into a network of node descriptions and checks what each
// node, input and output holds. The fixture writes this text and a small texture file to a scratch
// folder, opens the stage and hands each test an initialised, empty network. A test fills it by
// calling the reader on a prim index; the reader adds a node and puts the prims it connects to on
// a work list, which the caller drains. Nodes are then looked up by prim path, and their inputs
// and outputs by bare name. Two later tests open stages of their own, one for long relationship
// targets and one to build a material.
const char kNetwork[] = R"(#usda 1.0
def Material "Mat"
{
    token outputs:surface.connect = </Mat/Surface.outputs:surface>
    def Shader "Surface"
    {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor.connect = </Mat/Tex.outputs:rgb>
        float inputs:metallic.connect = </Mat/Tex.outputs:r>
        color3f inputs:emissiveColor = (1, 0, 0)
        color3f inputs:emissiveColor.connect = </Mat/Graph.outputs:out>
        float inputs:roughness = 0.25
        float[] inputs:weights = [1, 2]
        float inputs:ghost = 3
        float inputs:ghost.connect = </Nowhere.outputs:x>
        float inputs:unset.connect = </Nowhere.outputs:x>
        int inputs:useSpecularWorkflow = 1
        bool inputs:flag = 1
        matrix4d inputs:m = ((1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (5, 6, 7, 1))
        string inputs:label = "hello"
        float[] outputs:list
        token outputs:surface
        float notAnInput = 1
    }
    def Shader "Tex"
    {
        uniform token info:id = "UsdUVTexture"
        asset inputs:file = @./textures/wood.png@
        token inputs:sourceColorSpace = "sRGB"
        float2 inputs:st.connect = </Mat/Reader.outputs:result>
        float3 outputs:rgb
        float outputs:r
    }
    def Shader "Reader"
    {
        uniform token info:id = "UsdPrimvarReader_float2"
        token inputs:varname = "st"
        float2 outputs:result
    }
    def NodeGraph "Graph"
    {
        color3f outputs:out.connect = </Mat/Graph/Inner.outputs:out>
        def Shader "Inner"
        {
            uniform token info:id = "ND_constant_color3"
            color3f inputs:value = (0, 1, 0)
            color3f outputs:out
        }
    }
    def Shader "Maya"
    {
        uniform token info:id = "MayaND_fileTexture_float3"
        color3f inputs:inColor = (1, 1, 1)
        float inputs:other = 1
    }
    def Shader "ArnoldImage"
    {
        uniform token info:id = "arnold:image"
        asset inputs:filename = @./textures/wood.png@
        string inputs:color_space = "sRGB"
    }
    def Shader "ArnoldNormal"
    {
        uniform token info:id = "arnold:normal_map"
        float3 inputs:input = (0, 0, 1)
        float inputs:strength = 2
    }
    def Shader "ArnoldOther"
    {
        uniform token info:id = "arnold:standard_surface"
        float inputs:base = 1
    }
    def Shader "Src"
    {
        uniform token info:implementationSource = "sourceAsset"
    }
}
)";

struct Network : ::testing::Test {
  // Declared before the stage, so on destruction the stage goes first and the folder last.
  WorldFolder folder{"network"};
  std::unique_ptr<WorldStage> s;
  BrimUsdShaderNetwork net;
  std::string texture;
  void SetUp() override {
    // The content is three letters, not an image: the tests compare the path of this file and
    // decode nothing.
    texture = folder.put("textures/wood.png", "png");
    s = std::make_unique<WorldStage>(folder.put("network.usda", kNetwork));
    // A fatal failure in SetUp keeps the test body from running, so no test meets a stage that did
    // not open or a network without its init.
    ASSERT_EQ(s->result, 1) << BrimUsdStage_error(s->stage);
    BrimUsdShaderNetwork_init(&net);
  }
  // Walks from the prim as the material reader does.
  void walk(const char* start) {
    std::vector<int32_t> work{s->prim(start)};
    // Counts by index because the reader appends connection targets to work during the loop, and a
    // reallocation would invalidate iterators. The node limit ends the walk even if work still has
    // entries.
    for (size_t i = 0; i < work.size() && net.nodes.size() < kBrimUsdNetworkNodeLimit; ++i)
      BrimUsdWorld_read_shader_network(&s->context, &net, work[i], &work);
  }
  // Returns a pointer into net.nodes, so it holds only until a later read adds a node. Nodes
  // without a name are passed over, since comparing a string with a null pointer is undefined.
  const BrimMtlxNodeDesc* node(const std::string& path) const {
    for (const BrimMtlxNodeDesc& n : net.nodes)
      if (n.name && path == n.name) return &n;
    return nullptr;
  }
  // Accepts a null node and then returns null, so chained lookups do not crash here. A null result
  // can therefore mean a missing node as well as a missing input.
  static const BrimMtlxInputDesc* input(const BrimMtlxNodeDesc* n, const char* name) {
    for (uint64_t i = 0; n && i < n->input_count; ++i)
      if (std::strcmp(n->inputs[i].name, name) == 0) return &n->inputs[i];
    return nullptr;
  }
  static const BrimMtlxOutputDesc* output(const BrimMtlxNodeDesc* n, const char* name) {
    for (uint64_t i = 0; n && i < n->output_count; ++i)
      if (std::strcmp(n->outputs[i].name, name) == 0) return &n->outputs[i];
    return nullptr;
  }
};

// Each input of Surface in the stage text stands for one case: connected, valued, both, neither
// usable, or of a type that is not carried.
TEST_F(Network, NodesInputsOutputsAndConnections) {
  walk("/Mat/Surface");
  // The two connections to Tex give one node, and the targets under /Nowhere give none. Nodes keep
  // the order in which they were first read, so Surface has index 0 and Tex index 1.
  ASSERT_EQ(net.nodes.size(), 5u) << "Surface, Tex (reached twice), Graph, Reader, Inner";
  EXPECT_STREQ(net.nodes[0].name, "/Mat/Surface");
  EXPECT_STREQ(net.nodes[0].id, "UsdPreviewSurface");
  EXPECT_EQ(net.nodes[0].category, nullptr);
  const BrimMtlxNodeDesc* surface = node("/Mat/Surface");
  const BrimMtlxInputDesc* diffuse = input(surface, "diffuseColor");
  ASSERT_NE(diffuse, nullptr);
  // The target </Mat/Tex.outputs:rgb> is split into the prim path and the output name, with the
  // "outputs:" prefix dropped.
  EXPECT_STREQ(diffuse->node, "/Mat/Tex");
  EXPECT_STREQ(diffuse->output, "rgb");
  EXPECT_STREQ(diffuse->type, "color3f");
  EXPECT_EQ(diffuse->values, nullptr);
  EXPECT_STREQ(input(surface, "metallic")->node, "/Mat/Tex");
  const BrimMtlxInputDesc* emissive = input(surface, "emissiveColor");
  EXPECT_STREQ(emissive->node, "/Mat/Graph");
  EXPECT_EQ(emissive->values, nullptr) << "a connection carries no value beside it";
  EXPECT_EQ(emissive->value_count, 0u);
  const BrimMtlxInputDesc* rough = input(surface, "roughness");
  ASSERT_EQ(rough->value_count, 1u);
  // 0.25 has an exact binary form, so plain equality is sound here.
  EXPECT_EQ(rough->values[0], 0.25f);
  EXPECT_EQ(input(surface, "weights"), nullptr) << "array inputs are not carried";
  ASSERT_NE(output(surface, "list"), nullptr) << "array outputs are";
  EXPECT_STREQ(output(surface, "list")->type, "float[]");
  // Here a value and a connection are both authored, as for emissiveColor, but the target prim
  // does not exist, so the value 3 is kept.
  const BrimMtlxInputDesc* ghost = input(surface, "ghost");
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->node, nullptr) << "a target without a prim is no connection";
  EXPECT_EQ(ghost->values[0], 3.0f);
  // With a dead target and no value to fall back on, the input is left out altogether instead of
  // being listed empty.
  EXPECT_EQ(input(surface, "unset"), nullptr);
  // Int and bool inputs are carried as floats in values, so 1 and true both read back as 1.0.
  EXPECT_EQ(input(surface, "useSpecularWorkflow")->values[0], 1.0f);
  EXPECT_EQ(input(surface, "flag")->values[0], 1.0f);
  const BrimMtlxInputDesc* m = input(surface, "m");
  ASSERT_EQ(m->value_count, 16u);
  // Matrices are flattened row by row: the last row (5, 6, 7, 1) takes indexes 12 to 15, so its
  // first entry is at 12.
  EXPECT_EQ(m->values[12], 5.0f);
  // Text goes into value, while numbers go into values.
  EXPECT_STREQ(input(surface, "label")->value, "hello");
  // Attributes without the "inputs:" prefix do not become inputs.
  EXPECT_EQ(input(surface, "notAnInput"), nullptr);

  const BrimMtlxNodeDesc* tex = node("/Mat/Tex");
  ASSERT_NE(tex, nullptr);
  // The stage authors a relative path, but the node holds one that leads to the file in the
  // scratch folder. Both sides are normalised so that a difference in spelling does not matter.
  EXPECT_EQ(BrimUsdPath_normalize(input(tex, "file")->value), BrimUsdPath_normalize(texture.c_str()));
  EXPECT_STREQ(input(tex, "file")->type, "asset");
  EXPECT_STREQ(input(tex, "sourceColorSpace")->value, "sRGB");
  EXPECT_STREQ(input(tex, "st")->node, "/Mat/Reader");
  EXPECT_STREQ(input(tex, "st")->output, "result");
  EXPECT_EQ(tex->output_count, 2u);

  const BrimMtlxNodeDesc* graph = node("/Mat/Graph");
  // A NodeGraph has no info:id, so it is described by category; Surface is the other way round,
  // with an id and no category.
  EXPECT_EQ(graph->id, nullptr);
  EXPECT_STREQ(graph->category, "nodegraph");
  // Outputs can carry a connection too; this one leads the walk from the graph to Inner.
  EXPECT_STREQ(output(graph, "out")->node, "/Mat/Graph/Inner");
  // The returned number is the index in net.nodes, 1 for Tex. No work list is passed, as nothing
  // is to be followed.
  EXPECT_EQ(BrimUsdWorld_read_shader_network(&s->context, &net, s->prim("/Mat/Tex"), nullptr), 1u)
      << "a prim already walked returns its node";
  EXPECT_EQ(net.source_asset, 0);
}

TEST_F(Network, ToolNodesAreReExpressed) {
  std::vector<int32_t> work;
  // Reads each prim once without draining work, so the connection from /Mat to Surface is
  // collected but never followed.
  for (const char* p : {"/Mat/Maya", "/Mat/ArnoldImage", "/Mat/ArnoldNormal", "/Mat/ArnoldOther", "/Mat/Src", "/Mat"})
    BrimUsdWorld_read_shader_network(&s->context, &net, s->prim(p), &work);
  const BrimMtlxNodeDesc* maya = node("/Mat/Maya");
  EXPECT_EQ(maya->id, nullptr);
  // The Maya file texture node becomes a "dot": inColor is renamed to in, and the input called
  // other is dropped, which leaves one input.
  EXPECT_STREQ(maya->category, "dot");
  ASSERT_EQ(maya->input_count, 1u);
  EXPECT_STREQ(maya->inputs[0].name, "in");
  // at() throws for a missing path, so an unrecorded kind fails the test instead of creating an
  // entry.
  EXPECT_EQ(net.node_kinds.at("/Mat/Maya"), kBrimUsdNodeKindPassThrough);
  const BrimMtlxNodeDesc* image = node("/Mat/ArnoldImage");
  EXPECT_STREQ(image->id, "UsdUVTexture");
  // The type is "filename" here, where the authored UsdUVTexture node in the test above keeps
  // "asset". The inputs filename and color_space are renamed to file and sourceColorSpace.
  EXPECT_STREQ(input(image, "file")->type, "filename");
  EXPECT_EQ(BrimUsdPath_normalize(input(image, "file")->value), BrimUsdPath_normalize(texture.c_str()));
  EXPECT_STREQ(input(image, "sourceColorSpace")->value, "sRGB");
  EXPECT_EQ(net.node_kinds.at("/Mat/ArnoldImage"), kBrimUsdNodeKindTexture);
  const BrimMtlxNodeDesc* normal = node("/Mat/ArnoldNormal");
  EXPECT_EQ(normal->id, nullptr);
  EXPECT_STREQ(normal->category, "normalmap");
  EXPECT_NE(input(normal, "in"), nullptr);
  // The Arnold inputs input and strength become in and scale, and the strength of 2 is carried
  // over unchanged.
  EXPECT_EQ(input(normal, "scale")->values[0], 2.0f);
  // An Arnold id without a re-expression keeps its id and its input names.
  EXPECT_STREQ(node("/Mat/ArnoldOther")->id, "arnold:standard_surface");
  EXPECT_NE(input(node("/Mat/ArnoldOther"), "base"), nullptr);
  EXPECT_EQ(node("/Mat/Src")->id, nullptr);
  // The flag belongs to the whole network: one prim with a sourceAsset implementation, here Src,
  // is enough to set it.
  EXPECT_EQ(net.source_asset, 1);
  EXPECT_STREQ(node("/Mat")->category, "nodegraph") << "a Material prim is no Shader";
}

TEST_F(Network, TextureNodesForSourceInputs) {
  std::vector<BrimMtlxNodeDesc> made;
  BrimUsdTextureContext tc;
  tc.shader_path = "/Mat/Src";
  tc.network = &net;
  tc.texture_nodes = &made;
  BrimUsdSourceInput asset{"normalmap", {}, "/t/n.png", true};
  BrimUsdSourceInput plain{"roughness", {0.5f}, "", false};
  // A null source and a source that holds only a value both give null and append nothing, which
  // the size of 1 further down confirms.
  EXPECT_EQ(BrimUsdWorld_add_uv_texture_node(&tc, "normal", nullptr, "raw", true), nullptr);
  EXPECT_EQ(BrimUsdWorld_add_uv_texture_node(&tc, "rough", &plain, "raw", false), nullptr);
  const char* name = BrimUsdWorld_add_uv_texture_node(&tc, "normal", &asset, "raw", true);
  ASSERT_NE(name, nullptr);
  // The name joins the shader path, "/__tex_" and the name passed in the call, "normal", not the
  // source's own name, "normalmap".
  EXPECT_STREQ(name, "/Mat/Src/__tex_normal");
  ASSERT_EQ(made.size(), 1u);
  // This reference is good only until made grows, so its last use comes before the second node is
  // added.
  const BrimMtlxNodeDesc& n = made[0];
  EXPECT_STREQ(n.id, "UsdUVTexture");
  EXPECT_EQ(n.category, nullptr);
  EXPECT_EQ(n.output_count, 0u);
  ASSERT_EQ(n.input_count, 4u);
  EXPECT_STREQ(n.inputs[0].name, "file");
  EXPECT_STREQ(n.inputs[0].type, "asset");
  EXPECT_STREQ(n.inputs[0].value, "/t/n.png");
  EXPECT_STREQ(n.inputs[1].value, "raw");
  // The last argument, true, adds a scale and a bias that map a texel from 0..1 to -1..1: 0.5 * 2
  // - 1 = 0. The fourth channel uses 1 and 0 and stays as it is.
  EXPECT_EQ(std::vector<float>(n.inputs[2].values, n.inputs[2].values + 4), (std::vector<float>{2, 2, 2, 1}));
  EXPECT_EQ(std::vector<float>(n.inputs[3].values, n.inputs[3].values + 4), (std::vector<float>{-1, -1, -1, 0}));
  tc.texture_transform = true;
  tc.transform_node = "/Mat/Src/__xf";
  BrimUsdSourceInput colour{"diffuse", {}, "/t/c.png", true};
  BrimUsdWorld_add_uv_texture_node(&tc, "base", &colour, "sRGB", false);
  ASSERT_EQ(made.size(), 2u);
  // Without the normal mapping the scale and bias are absent, and the texture transform adds st as
  // the third input, connected to the transform node.
  ASSERT_EQ(made[1].input_count, 3u);
  EXPECT_STREQ(made[1].inputs[2].name, "st");
  EXPECT_STREQ(made[1].inputs[2].node, "/Mat/Src/__xf");
  EXPECT_STREQ(made[1].inputs[2].output, "result");
}

TEST(UsdWorldNetwork, RelationshipPathsAreCutTo1023Characters) {
  WorldFolder folder("long_target");
  const std::string name(1990, 'B');
  WorldStage s(folder.put("long.usda", "#usda 1.0\ndef Xform \"A\"\n{\n    rel targets = [</A/" + name +
                                           ">, </A>]\n}\n"));
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  std::vector<std::string> paths;
  BrimUsdWorld_relationship_paths(s.stage, s.prim("/A"), "targets", &paths);
  ASSERT_EQ(paths.size(), 2u);
  // The full path has 3 + 1990 = 1993 characters, so what remains is "/A/" and 1020 letters.
  EXPECT_EQ(paths[0], ("/A/" + name).substr(0, 1023));
  // The short target after the long one arrives whole, so the cut applies to each path by itself.
  EXPECT_EQ(paths[1], "/A");
  // Emptied first, so that the check below speaks only for the next call.
  paths.clear();
  BrimUsdWorld_relationship_paths(s.stage, s.prim("/A"), "notAToken", &paths);
  EXPECT_TRUE(paths.empty());
}

TEST(UsdWorldNetwork, TheTextureCoordinateTestNetworkMakesAMaterial) {
  const std::string path = world_testdata("test_assets/TextureCoordinateTest/TextureCoordinateTest.usda");
  if (!BrimPath_is_file(path.c_str())) GTEST_SKIP() << "no test data at " << path;
  WorldStage s(path);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  const char* material = "/Asset/Materials/UsdPreviewSurface/Materials/BottomLeftMat";
  const std::string surface = std::string(material) + "/UsdPreviewSurface";
  BrimUsdShaderNetwork net;
  BrimUsdShaderNetwork_init(&net);
  std::vector<int32_t> work{s.prim(surface.c_str())};
  // A path without a prim gives -1, which must not reach the reader.
  ASSERT_NE(work[0], -1);
  for (size_t i = 0; i < work.size(); ++i) BrimUsdWorld_read_shader_network(&s.context, &net, work[i], &work);
  // The chain runs surface, texture, primvar reader, and each node is found through the one before
  // it, which fixes the order checked below.
  ASSERT_EQ(net.nodes.size(), 3u);
  EXPECT_STREQ(net.nodes[0].id, "UsdPreviewSurface");
  EXPECT_STREQ(net.nodes[1].id, "UsdUVTexture");
  EXPECT_STREQ(net.nodes[2].id, "UsdPrimvarReader_float2");
  // Value-initialised, so the fields not set below are zero or null.
  BrimMtlxGraphDesc desc{};
  // The description borrows pointers from net and from the stage, so both must outlive the call
  // that builds the material.
  desc.nodes = net.nodes.data();
  desc.node_count = net.nodes.size();
  desc.surface_node = net.nodes[0].name;
  desc.base_dir = s.context.root_folder.c_str();
  char error[512] = "";
  MtlxMaterial* m = Mtlx_material_from_graph_desc(&desc, error, sizeof error);
  EXPECT_NE(m, nullptr) << error;
  Mtlx_material_free(m);
}

}  // namespace
}  // namespace brim
