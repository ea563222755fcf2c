// Graph descriptions: containers, file values, output names, ids, the
// depth bound and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "materialx/graph_desc/graph_desc.h"

namespace brim {
namespace {

// Owns the material for the length of a test: the constructor builds it and the destructor frees
// it, so an ASSERT that leaves the test early still releases it. After a failed build m is null
// and error holds the message to print.
struct Made {
  MtlxMaterial* m = nullptr;
  char error[256] = {};
  explicit Made(const BrimMtlxGraphDesc& d) { m = Mtlx_material_from_graph_desc(&d, error, sizeof error); }
  ~Made() { Mtlx_material_free(m); }
  // Needs a non-null m, so tests ASSERT that first. The pointer leads into m->nodes and is good
  // while this Made lives. Null means that no node has the name, which the container test uses as
  // an expected answer.
  const MtlxMaterialNode* node(const std::string& name) const {
    for (const auto& n : m->nodes) {
      if (n.name == name) return &n;
    }
    return nullptr;
  }
};

// Copies nothing: the result points into the vector and at the surface text, so both must outlive
// it and the vector must not grow afterwards. Fields not set here stay zero until a test fills
// them in.
BrimMtlxGraphDesc Desc(const std::vector<BrimMtlxNodeDesc>& nodes, const char* surface) {
  BrimMtlxGraphDesc d{};
  d.nodes = nodes.data();
  d.node_count = nodes.size();
  d.surface_node = surface;
  return d;
}

TEST(MtlxGraphDesc, PlainShaderWithLiterals) {
  // 0.25 is exact in binary and prints short; a third is not, and its nearest float needs nine
  // digits to be told from its neighbours, hence 0.333333343 in the check below.
  const float xy[2] = {0.25f, 1.0f / 3.0f};
  BrimMtlxInputDesc in[3] = {};
  in[0].name = "inputs:roughness";
  in[0].type = "float";
  in[0].value = "0.4";
  in[1].name = "st";
  in[1].type = "float2";
  in[1].values = xy;
  in[1].value_count = 2;
  // Has neither a value nor a connection, just a colorspace. It must still come out as the third
  // input.
  in[2].name = "inputs:diffuseColor";
  in[2].type = "color3f";
  in[2].colorspace = "srgb_texture";
  std::vector<BrimMtlxNodeDesc> nodes(1);
  nodes[0] = {};
  nodes[0].name = "/World/Looks/M/Shader";
  nodes[0].id = "UsdPreviewSurface";
  nodes[0].inputs = in;
  nodes[0].input_count = 3;
  const Made made(Desc(nodes, "/World/Looks/M/Shader"));
  ASSERT_NE(made.m, nullptr) << made.error;
  const MtlxMaterial& m = *made.m;
  // The description sets no name, so the material takes that of its surface node.
  EXPECT_EQ(m.name, "/World/Looks/M/Shader");
  EXPECT_EQ(m.surface, 0);
  ASSERT_EQ(m.nodes.size(), 1u);
  EXPECT_EQ(m.nodes[0].category, "UsdPreviewSurface");
  EXPECT_EQ(m.nodes[0].type, "surfaceshader");
  EXPECT_EQ(m.nodes[0].known, 1);
  ASSERT_EQ(m.nodes[0].inputs.size(), 3u);
  EXPECT_EQ(m.nodes[0].inputs[0].name, "roughness");
  EXPECT_EQ(m.nodes[0].inputs[0].value, "0.4");
  // The type names are brought to MaterialX's own: float2 is stored as vector2.
  EXPECT_EQ(m.nodes[0].inputs[1].type, "vector2");
  EXPECT_EQ(m.nodes[0].inputs[1].value, "0.25, 0.333333343");  // %.9g of the float
  EXPECT_EQ(m.nodes[0].inputs[2].colorspace, "srgb_texture");
  EXPECT_NE(m.graph_hash, 0u);
}

TEST(MtlxGraphDesc, ContainersFilesAndOutputNames) {
  // Shader <- NodeGraph output "outputs:rgb" <- image inside, whose "file"
  // comes from the container's literal interface input.
  BrimMtlxInputDesc graph_in[1] = {};
  graph_in[0].name = "inputs:tex";
  graph_in[0].type = "asset";
  graph_in[0].value = "@wood.png@";
  BrimMtlxOutputDesc graph_out[1] = {{"outputs:rgb", "color3f", "/M/NG/img", "outputs:out"}};
  // The image reaches back up to its container for "outputs:tex", while the container declares
  // "inputs:tex". The two names meet once their prefixes are off. The second input gives the same
  // file directly, so both must end at one path.
  BrimMtlxInputDesc img_in[2] = {};
  img_in[0].name = "file";
  img_in[0].type = "asset";
  img_in[0].node = "/M/NG";
  img_in[0].output = "outputs:tex";
  img_in[1].name = "file2";
  img_in[1].type = "asset";
  img_in[1].value = "@wood.png@";
  BrimMtlxInputDesc shader_in[2] = {};
  shader_in[0].name = "inputs:base_color";
  shader_in[0].type = "color3f";
  shader_in[0].node = "/M/NG";
  shader_in[0].output = "outputs:rgb";
  shader_in[1].name = "inputs:coat_color";
  shader_in[1].node = "/M/other";
  shader_in[1].output = "outputs:r";
  std::vector<BrimMtlxNodeDesc> nodes(4);
  for (auto& n : nodes) n = {};
  nodes[0].name = "/M/NG";
  nodes[0].category = "NodeGraph";
  nodes[0].inputs = graph_in;
  nodes[0].input_count = 1;
  nodes[0].outputs = graph_out;
  nodes[0].output_count = 1;
  nodes[1].name = "/M/NG/img";
  nodes[1].id = "ND_image_color3";
  nodes[1].inputs = img_in;
  nodes[1].input_count = 2;
  nodes[2].name = "/M/shader";
  nodes[2].id = "arnold:ND_standard_surface_surfaceshader";
  nodes[2].inputs = shader_in;
  nodes[2].input_count = 2;
  nodes[3].name = "/M/other";
  nodes[3].id = "ND_separate3_color3";
  BrimMtlxGraphDesc d = Desc(nodes, "/M/shader");
  // The folder is normalized before use: the "/./" and the last slash go, leaving "/assets/looks".
  // The file name then becomes that folder, a slash, the prefix "tex/" and "wood.png" without its
  // @ signs.
  d.base_dir = "/assets/./looks/";
  d.file_prefix = "tex/";
  d.name = "M";
  const Made made(d);
  ASSERT_NE(made.m, nullptr) << made.error;
  const MtlxMaterial& m = *made.m;
  EXPECT_EQ(m.name, "M");
  EXPECT_EQ(m.base_dir, "/assets/looks");
  const MtlxMaterialNode* shader = made.node("/M/shader");
  const MtlxMaterialNode* img = made.node("/M/NG/img");
  ASSERT_NE(shader, nullptr);
  ASSERT_NE(img, nullptr);
  // Category and type are cut out of the id. "arnold:" is dropped,
  // ND_standard_surface_surfaceshader stays as the nodedef and gives standard_surface;
  // ND_image_color3 likewise gives image and color3.
  EXPECT_EQ(shader->category, "standard_surface");
  EXPECT_EQ(shader->nodedef, "ND_standard_surface_surfaceshader");
  EXPECT_EQ(img->category, "image");
  EXPECT_EQ(img->type, "color3");
  EXPECT_EQ(made.node("/M/NG"), nullptr);  // containers never become nodes
  EXPECT_EQ(m.nodes[static_cast<size_t>(m.surface)].name, "/M/shader");
  ASSERT_EQ(shader->inputs.size(), 2u);
  // The shader named the container, but the stored link goes straight to the image behind the
  // container's output.
  EXPECT_EQ(m.nodes[static_cast<size_t>(shader->inputs[0].source)].name, "/M/NG/img");
  EXPECT_EQ(shader->inputs[0].source_output, "");  // "outputs:out" is the default output
  EXPECT_EQ(shader->inputs[1].source_output, "r");
  ASSERT_EQ(img->inputs.size(), 2u);
  // What arrives through the container is a literal, so the input counts as unconnected: source is
  // -1, value keeps the authored text with its @ signs, and the resolved path stands apart in
  // file.
  EXPECT_EQ(img->inputs[0].source, -1);
  EXPECT_EQ(img->inputs[0].value, "@wood.png@");
  EXPECT_EQ(img->inputs[0].file, "/assets/looks/tex/wood.png");
  EXPECT_EQ(img->inputs[1].file, "/assets/looks/tex/wood.png");
  // Two inputs use the file, yet it is listed once.
  EXPECT_EQ(m.textures, std::vector<std::string>{"/assets/looks/tex/wood.png"});
  EXPECT_TRUE(m.warnings.empty());
}

// The output a connection names: "out" with or without "outputs:" is the
// default output; others lose only the prefix. A node no description holds
// leaves the input unconnected with a warning.
TEST(MtlxGraphDesc, ConnectionOutputNamesAndUnknownNodes) {
  // "outx" shows that the default output is matched as a whole word, not as a leading "out". A
  // null output counts as the default too.
  const struct {
    const char* output;
    const char* stored;
  } cases[] = {{"out", ""}, {"outputs:out", ""}, {nullptr, ""}, {"outputs:r", "r"}, {"r", "r"}, {"outx", "outx"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output ? c.output : "null");
    BrimMtlxInputDesc in[2] = {};
    in[0].name = "inputs:base_color";
    in[0].node = "/M/sep";
    in[0].output = c.output;
    in[1].name = "inputs:coat_color";
    in[1].node = "/M/gone";
    std::vector<BrimMtlxNodeDesc> nodes(2);
    for (auto& n : nodes) n = {};
    nodes[0].name = "/M/shader";
    nodes[0].id = "ND_standard_surface_surfaceshader";
    nodes[0].inputs = in;
    nodes[0].input_count = 2;
    nodes[1].name = "/M/sep";
    nodes[1].id = "ND_separate3_color3";
    const Made made(Desc(nodes, "/M/shader"));
    ASSERT_NE(made.m, nullptr) << made.error;
    const MtlxMaterialNode* shader = made.node("/M/shader");
    ASSERT_NE(shader, nullptr);
    ASSERT_EQ(shader->inputs.size(), 2u);
    // Must stop here on -1: cast to size_t below, it would index far past the nodes.
    ASSERT_GE(shader->inputs[0].source, 0);
    EXPECT_EQ(made.m->nodes[static_cast<size_t>(shader->inputs[0].source)].name, "/M/sep");
    EXPECT_EQ(shader->inputs[0].source_output, c.stored);
    EXPECT_EQ(shader->inputs[1].source, -1);
    // Comparing the whole list also shows that the good connection adds no warning.
    EXPECT_EQ(made.m->warnings, std::vector<std::string>{"unresolved connection to '/M/gone'"});
  }
}

// A chain of n nodes, each one's "in" connected to the next.
struct Chain {
  // Holds the text that the descriptions point at, so it has to live as long as they do.
  std::vector<std::string> names;
  std::vector<BrimMtlxInputDesc> inputs;
  std::vector<BrimMtlxNodeDesc> nodes;
  // The vectors get their full size at once and do not grow later, which keeps &inputs[i] and the
  // c_str() pointers valid.
  explicit Chain(size_t n) : names(n), inputs(n), nodes(n) {
    // A pass of its own, because input i points at name i + 1. Assigning that name after its
    // c_str() was taken could invalidate the pointer.
    for (size_t i = 0; i < n; ++i) names[i] = "/n" + std::to_string(i);
    for (size_t i = 0; i < n; ++i) {
      inputs[i] = {};
      inputs[i].name = "in";
      inputs[i].type = "float";
      if (i + 1 < n) inputs[i].node = names[i + 1].c_str();
      nodes[i] = {};
      nodes[i].name = names[i].c_str();
      nodes[i].id = "ND_add_float";
      nodes[i].inputs = &inputs[i];
      nodes[i].input_count = 1;
    }
  }
};

TEST(MtlxGraphDesc, ConnectionsDeeperThan256LevelsEndSilently) {
  // 256 nodes just fit, 257 is the first length to lose one, and 5000 is far past the bound. The
  // surface node counts as the first level, so the last two both give 256 nodes.
  for (size_t n : {size_t(256), size_t(257), size_t(5000)}) {
    Chain c(n);
    const Made made(Desc(c.nodes, c.names[0].c_str()));
    ASSERT_NE(made.m, nullptr) << n;
    EXPECT_EQ(made.m->nodes.size(), std::min<size_t>(n, 256)) << n;
    EXPECT_TRUE(made.m->warnings.empty()) << n;
  }
}

TEST(MtlxGraphDesc, Failures) {
  char error[128];
  // The result is null on each failure, and the shared buffer holds the message of the latest
  // call.
  EXPECT_EQ(Mtlx_material_from_graph_desc(nullptr, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "graph desc needs nodes and surface_node");
  // A zeroed description has no nodes and no surface, and gives the same message as a null one.
  BrimMtlxGraphDesc d{};
  EXPECT_EQ(Mtlx_material_from_graph_desc(&d, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "graph desc needs nodes and surface_node");
  std::vector<BrimMtlxNodeDesc> nodes(1);
  nodes[0] = {};
  nodes[0].name = "/a";
  d = Desc(nodes, "/missing");
  EXPECT_EQ(Mtlx_material_from_graph_desc(&d, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "surface node '/missing' did not resolve to a shader");
  // A container whose output names no node gives -1 too.
  BrimMtlxOutputDesc out[1] = {{"out", nullptr, nullptr, nullptr}};
  // The category turns "/a" from a plain node into a container, so the surface name is now found
  // but leads to no shader.
  nodes[0].category = "Material";
  nodes[0].outputs = out;
  nodes[0].output_count = 1;
  d = Desc(nodes, "/a");
  // With no buffer to write to, the null result alone reports the failure.
  EXPECT_EQ(Mtlx_material_from_graph_desc(&d, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace brim
