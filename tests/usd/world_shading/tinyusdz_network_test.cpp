// tinyusdz (its wasm package in node) flattens the test data's
// TextureCoordinateTest stage to usda text; the shader prims, their ids and
// their input connections read off that text must be the nodes, ids and
// connections the network walk makes of our stage.
#ifdef BRIM_TEST_TINYUSDZ
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "usd/world/world_fixture.h"
#include "usd/world_shading/world_shading.h"

namespace brim {
namespace {

using Node = std::pair<std::string, std::string>;                              // path, id
using Link = std::tuple<std::string, std::string, std::string, std::string>;  // node, input, target node, output

// Shader prims and connections of a flattened usda text, by its lines.
void scan_flattened(const std::string& text, std::set<Node>* nodes, std::set<Link>* links) {
  struct Scope {
    std::string name, type;
  };
  // One entry for each open brace, whether or not it belongs to a prim, so that a closing brace
  // pops the scope it opened.
  std::vector<Scope> stack;
  // Holds a prim header whose opening brace comes on a later line, as it does when metadata in
  // parentheses stands between them.
  Scope pending;
  bool has_pending = false;
  const std::regex def(R"(^(def|over|class)\s+(\w+\s+)?\"([^\"]+)\")");
  const std::regex id(R"(info:id\s*=\s*\"([^\"]+)\")");
  const std::regex connect(R"(inputs:([\w:]+)\.connect\s*=\s*<([^>]+)\.(outputs|inputs):([\w:]+)>)");
  // Joins the names of the open scopes; nameless ones, such as dictionaries, add nothing to the
  // path.
  auto path = [&] {
    std::string p;
    for (const Scope& s : stack)
      if (!s.name.empty()) p += "/" + s.name;
    return p;
  };
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Trims blanks at both ends, and a carriage return at the end.
    const size_t a = line.find_first_not_of(" \t"), b = line.find_last_not_of(" \t\r");
    // Leaves only lines with some text, so t is never empty and t.back() below is valid.
    if (a == std::string::npos) continue;
    const std::string t = line.substr(a, b - a + 1);
    std::smatch m;
    if (std::regex_search(t, m, def)) {
      // The type group is optional and includes its trailing blank, so "Shader " is cut to
      // "Shader" and a header without a type gives an empty string.
      pending = {m[3], m[2].matched ? std::string(m[2]).substr(0, std::string(m[2]).find_first_of(" \t")) : ""};
      has_pending = true;
      if (t.back() == '{') {
        stack.push_back(pending);
        has_pending = false;
      }
      continue;
    }
    if (t == "{") {
      // A lone brace belongs to the waiting header if there is one. Dictionaries in the header's
      // metadata do not use it up, as they open with text before the brace.
      stack.push_back(has_pending ? pending : Scope{});
      has_pending = false;
      continue;
    }
    if (t.back() == '{') {
      stack.push_back(Scope{});  // a dictionary, in metadata or a value
      continue;
    }
    if (t == "}" || t == "},") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    // Only lines directly inside a Shader count: within a nested dictionary the top scope has no
    // type, so its lines are skipped.
    if (stack.empty() || stack.back().type != "Shader") continue;
    if (std::regex_search(t, m, id)) nodes->insert({path(), m[1]});
    // The third group, outputs or inputs, is matched but not kept, so a link records only the name
    // after it.
    if (std::regex_search(t, m, connect)) links->insert({path(), m[1], m[2], m[4]});
  }
}

TEST(UsdWorldNetworkTinyusdz, TextureCoordinateTestNodesAndConnectionsAgree) {
  const std::string file = world_testdata("test_assets/TextureCoordinateTest/TextureCoordinateTest.usda");
  if (!BrimPath_is_file(file.c_str()) ||
      !std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  WorldFolder out("tinyusdz_network");
  // File names are appended to out.root as it stands, without a separator in between. The script's
  // printed output goes to failures.txt.
  const std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/compose/oracle/tinyusdz_compose.mjs " +
                              BRIM_TINYUSDZ_MODULES + " " + out.root + " '" + file + "' > " + out.root +
                              "failures.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream printed(out.root + "0.usda", std::ios::binary);
  ASSERT_TRUE(printed) << "tinyusdz did not flatten the stage";
  const std::string text((std::istreambuf_iterator<char>(printed)), {});
  std::set<Node> their_nodes;
  std::set<Link> their_links;
  scan_flattened(text, &their_nodes, &their_links);
  // Guards against a scan that recognises little or nothing in the printed text.
  ASSERT_GE(their_nodes.size(), 10u);

  WorldStage s(file);
  ASSERT_EQ(s.result, 1) << BrimUsdStage_error(s.stage);
  // The first call, without a buffer, returns the count that sizes the vector; the second fills
  // it.
  std::vector<int32_t> shaders(BrimUsdStage_prims_of_type(s.stage, s.context.tokens.Shader, nullptr, 0));
  BrimUsdStage_prims_of_type(s.stage, s.context.tokens.Shader, shaders.data(), uint32_t(shaders.size()));
  BrimUsdShaderNetwork net;
  BrimUsdShaderNetwork_init(&net);
  std::vector<int32_t> work;
  // The work list is not drained, because the loop already visits every prim listed as a Shader.
  for (int32_t prim : shaders) BrimUsdWorld_read_shader_network(&s.context, &net, prim, &work);
  std::set<Node> our_nodes;
  std::set<Link> our_links;
  for (const BrimMtlxNodeDesc& n : net.nodes) {
    // Nodes without an id are left out, as the scan records a node only from an info:id line.
    if (n.id) our_nodes.insert({n.name, n.id});
    for (uint64_t i = 0; i < n.input_count; ++i)
      if (n.inputs[i].node) our_links.insert({n.name, n.inputs[i].name, n.inputs[i].node, n.inputs[i].output});
  }
  // Both sides are sets, so neither the order of the prims nor repeated entries affect the
  // comparison.
  EXPECT_EQ(our_nodes, their_nodes);
  EXPECT_EQ(our_links, their_links);
  // Two empty sets would also be equal, so this makes sure that links were really compared.
  EXPECT_FALSE(our_links.empty());
}

}  // namespace
}  // namespace brim
#endif
