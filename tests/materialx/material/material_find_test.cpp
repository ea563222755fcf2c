// Resolved materials: the example documents, the graph hash, the bounds on
// pathological graphs and the entry points' messages.
#include <gtest/gtest.h>

#include <cstring>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "materialx/material/material.h"
#include "mtlx_test_util.h"

namespace brim {
namespace {

// Writes the text to a temporary .mtlx file, since the reader takes a path. The tag becomes part
// of the name: "threads" gives "mat_threads".
struct DocFile : brim_test::MtlxTempFile {
  explicit DocFile(const std::string& text, const std::string& tag = "m") : MtlxTempFile(text, "mat_" + tag, ".mtlx") {}
};

// Puts the body inside a root element as it is, so it must be well-formed XML. The root's
// colorspace applies to the whole document.
std::string Doc(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<materialx version=\"1.38\" colorspace=\"lin_rec709\">\n" + body + "</materialx>\n";
}

// Runs a text through both entry points and owns what they return. mat is null if either step
// fails, and error then tells why, so tests ASSERT on mat before they look inside.
struct Resolved {
  MtlxDocument* doc = nullptr;
  MtlxMaterial* mat = nullptr;
  std::string error;
  // A null name leaves the choice of material to the resolver. Both steps share one buffer; when
  // the read fails the search is skipped, so the read's message survives.
  Resolved(const std::string& text, const char* name = nullptr) {
    const DocFile f(text);
    char buf[512] = {};
    doc = Mtlx_document_read(f.path.string().c_str(), buf, sizeof buf);
    if (doc) mat = Mtlx_find_material(doc, name, buf, sizeof buf);
    error = buf;
  }
  // Frees in reverse order of creation. Either pointer may be null after a failure, which both
  // functions accept.
  ~Resolved() {
    Mtlx_material_free(mat);
    Mtlx_document_free(doc);
  }
  // Gives an index, not a pointer, so that it can be compared with an input's source. Not found is
  // -1, the same value as an unconnected source, so callers must check for >= 0 first or two
  // misses would compare equal.
  int32_t find(const std::string& node) const {
    for (size_t i = 0; i < mat->nodes.size(); ++i) {
      if (mat->nodes[i].name == node) return static_cast<int32_t>(i);
    }
    return -1;
  }
};

// A shader fed by a graph whose image is shared by two outputs.
const char* kGraph =
    "<nodegraph name=\"NG\">"
    "<image name=\"img\" type=\"color3\"><input name=\"file\" type=\"filename\" value=\"wood.png\"/></image>"
    "<multiply name=\"mul\" type=\"color3\"><input name=\"in1\" type=\"color3\" nodename=\"img\"/>"
    "<input name=\"in2\" type=\"color3\" value=\"0.5, 0.5, 0.5\"/></multiply>"
    "<output name=\"color\" type=\"color3\" nodename=\"mul\"/>"
    "<output name=\"rough\" type=\"float\" nodename=\"img\" />"
    "</nodegraph>"
    "<standard_surface name=\"shader\" type=\"surfaceshader\">"
    "<input name=\"base_color\" type=\"color3\" nodegraph=\"NG\" output=\"color\"/>"
    "<input name=\"specular_roughness\" type=\"float\" nodegraph=\"NG\" output=\"rough\" channels=\"r\"/>"
    "<input name=\"metalness\" type=\"float\" value=\"1\"/>"
    "</standard_surface>"
    "<surfacematerial name=\"mat\" type=\"material\">"
    "<input name=\"surfaceshader\" type=\"surfaceshader\" nodename=\"shader\"/></surfacematerial>";

// Nodes inside a graph carry its name as a scope, "NG/img", while top-level ones keep their own.
// The surfacematerial gives the material its name but makes no node.
TEST(MtlxMaterial, GraphNodesAreSharedAndNamedByScope) {
  const Resolved r(Doc(kGraph));
  ASSERT_NE(r.mat, nullptr) << r.error;
  const MtlxMaterial& m = *r.mat;
  EXPECT_EQ(m.name, "mat");
  EXPECT_TRUE(m.warnings.empty());
  const int32_t shader = r.find("shader"), img = r.find("NG/img"), mul = r.find("NG/mul");
  // channels="r" on the connection turns into a swizzle node of its own, placed between the image
  // and the shader and named after the shader and its input.
  const int32_t swz = r.find("shader/specular_roughness_channels");
  ASSERT_GE(shader, 0);
  ASSERT_GE(img, 0);
  ASSERT_GE(mul, 0);
  ASSERT_GE(swz, 0);
  EXPECT_EQ(m.surface, shader);
  EXPECT_EQ(m.nodes.size(), 4u);  // the image appears once for both outputs
  const auto& in = m.nodes[static_cast<size_t>(shader)].inputs;
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].source, mul);
  EXPECT_EQ(in[1].source, swz);
  // The graph's output name "rough" is used up while resolving: the link goes to the swizzle's
  // default output.
  EXPECT_EQ(in[1].source_output, "");
  EXPECT_EQ(in[2].source, -1);
  EXPECT_EQ(in[2].value, "1");
  const auto& s = m.nodes[static_cast<size_t>(swz)];
  EXPECT_EQ(s.category, "swizzle");
  ASSERT_EQ(s.inputs.size(), 2u);
  EXPECT_EQ(s.inputs[0].source, img);
  // The swizzle's second input carries the channels text.
  EXPECT_EQ(s.inputs[1].value, "r");
  ASSERT_EQ(m.textures.size(), 1u);
  // The relative file name is taken against the folder of the document, not the working directory.
  EXPECT_EQ(m.textures[0], MtlxPath_dirname(MtlxPath_normalize(r.doc->path)) + "/wood.png");
  EXPECT_EQ(m.nodes[static_cast<size_t>(img)].inputs[0].file, m.textures[0]);
  EXPECT_EQ(m.nodes[static_cast<size_t>(shader)].type, "surfaceshader");
}

// Renames every node and graph of kGraph; the hash must not move.
std::string Renamed(std::string text) {
  // The quotes are part of each search text, so that just whole attribute values match: "shader"
  // is replaced in name and nodename, while "surfaceshader" and the element names stay.
  // Definitions and references change together, which keeps the links whole.
  const std::pair<const char*, const char*> names[] = {
      {"\"NG\"", "\"Graph_B\""}, {"\"img\"", "\"picture\""}, {"\"mul\"", "\"times\""},
      {"\"shader\"", "\"surf\""}, {"\"mat\"", "\"material_two\""}};
  for (const auto& [from, to] : names) {
    // The search goes on one character after the last hit. It ends because no new name contains
    // the quoted old one.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) text.replace(at, std::strlen(from), to);
  }
  return text;
}

TEST(MtlxMaterial, GraphHashIgnoresNamesAndSeesContent) {
  // The first two are separate reads of one text and show that the hash repeats; the third differs
  // in names alone.
  const Resolved a(Doc(kGraph)), again(Doc(kGraph)), renamed(Doc(Renamed(kGraph)));
  ASSERT_NE(a.mat, nullptr);
  ASSERT_NE(renamed.mat, nullptr);
  EXPECT_EQ(renamed.mat->name, "material_two");
  EXPECT_EQ(a.mat->graph_hash, again.mat->graph_hash);
  EXPECT_EQ(a.mat->graph_hash, renamed.mat->graph_hash);
  const std::string g = kGraph;
  // Each entry makes one edit to kGraph: a literal, an added colorspace, a connection swapped for
  // a literal, and another graph output. The last makes base_color read the image instead of the
  // multiply.
  const struct {
    const char* from;
    const char* to;
  } changes[] = {
      {"value=\"0.5, 0.5, 0.5\"", "value=\"0.5, 0.5, 0.6\""},
      {"type=\"filename\" value=\"wood.png\"", "type=\"filename\" value=\"wood.png\" colorspace=\"srgb_texture\""},
      {"name=\"in1\" type=\"color3\" nodename=\"img\"", "name=\"in1\" type=\"color3\" value=\"1, 1, 1\""},
      {"output=\"color\"", "output=\"rough\""},
  };
  for (const auto& c : changes) {
    std::string t = g;
    const size_t at = t.find(c.from);
    // Without this an edit whose text is not found would leave the document as it was, and the
    // failure below would blame the hash.
    ASSERT_NE(at, std::string::npos) << c.from;
    t.replace(at, std::strlen(c.from), c.to);
    const Resolved changed(Doc(t));
    ASSERT_NE(changed.mat, nullptr);
    EXPECT_NE(changed.mat->graph_hash, a.mat->graph_hash) << c.to;
  }
}

// A text as hash_oracle.py reads it: 'x' and its bytes in hex.
std::string Hex(const std::string& t) {
  static const char digits[] = "0123456789abcdef";
  // The leading x keeps an empty text visible as a field, so the columns split at spaces do not
  // shift. Hex also hides spaces and line breaks inside values: "wood" becomes x776f6f64.
  std::string out = "x";
  // Unsigned matters: a byte of 0x80 or more as a signed char would shift to a negative index into
  // digits.
  for (const unsigned char c : t) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The fields of a finished material, for hash_oracle.py.
std::string Hash_fields(const MtlxMaterial& m) {
  std::string out = "M " + Hex(m.colorspace) + " " + std::to_string(m.surface) + "\n";
  for (const MtlxMaterialNode& n : m.nodes) {
    out += "N " + Hex(n.category) + " " + Hex(n.type) + " " + Hex(n.colorspace) + "\n";
    for (const MtlxMaterialInput& in : n.inputs)
      out += "I " + Hex(in.name) + " " + Hex(in.type) + " " + Hex(in.value) + " " + Hex(in.colorspace) + " " +
             Hex(in.file) + " " + std::to_string(in.source) + " " + Hex(in.source_output) + "\n";
  }
  return out;
}

// Every example material's hash against one computed apart from the engine
// from the same fields: the byte layout is the identity of baked results.
TEST(MtlxMaterial, GraphHashBytesMatchAnIndependentHash) {
  BRIM_MTLX_NEED_TESTDATA();
#if defined(_WIN32)
  GTEST_SKIP() << "the Python hash runs on the Linux build";
#else
  std::vector<uint64_t> ours;
  // The fields of all materials are gathered into one text so that Python runs once. ours grows in
  // the same order, which is what pairs the answers with the hashes later.
  std::string fields;
  const Resolved graph(Doc(kGraph));
  ASSERT_NE(graph.mat, nullptr);
  fields += Hash_fields(*graph.mat);
  ours.push_back(graph.mat->graph_hash);
  for (const auto& path : brim_test::Mtlx_testdata_documents()) {
    if (path.find("/resources/Materials/Examples/") == std::string::npos) continue;
    MtlxDocument* doc = Mtlx_document_read(path.c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr) << path;
    for (const std::string& name : doc->materials) {
      MtlxMaterial* m = Mtlx_find_material(doc, name.c_str(), nullptr, 0);
      ASSERT_NE(m, nullptr) << path << " " << name;
      fields += Hash_fields(*m);
      ours.push_back(m->graph_hash);
      Mtlx_material_free(m);
    }
    Mtlx_document_free(doc);
  }
  std::istringstream answer(brim_test::Mtlx_python("material/oracle/hash_oracle.py", fields));
  std::vector<uint64_t> theirs;
  // Reading stops at the first thing that is not a number, such as an error text. The list is then
  // short, and the size check reports it.
  for (uint64_t h; answer >> h;) theirs.push_back(h);
  ASSERT_EQ(theirs.size(), ours.size()) << "the Python hash did not run through";
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "material " << i;
  // Guards against a pass on almost nothing: if no example document were found, kGraph alone would
  // still agree.
  EXPECT_GT(ours.size(), 40u);
#endif
}

// The threads share one document while each owns the material it resolves, so resolving must not
// depend on state that another thread changes.
TEST(MtlxMaterial, ThreadsResolvingOneDocumentAgreeWorkerCount) {
  const DocFile f(Doc(kGraph), "threads");
  MtlxDocument* doc = Mtlx_document_read(f.path.string().c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  // Sized before any thread starts. Each thread writes its own element, so no lock is needed and
  // nothing moves under a writer.
  std::vector<uint64_t> hashes(15);
  std::vector<size_t> counts(15);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < hashes.size(); ++i) {
    // i is taken by value because the loop goes on changing it. The rest is taken by reference and
    // stays alive until the joins below.
    threads.emplace_back([&, i] {
      MtlxMaterial* m = Mtlx_find_material(doc, "mat", nullptr, 0);
      // A failed resolve is recorded as 0 and judged on the main thread after the join.
      hashes[i] = m ? m->graph_hash : 0;
      counts[i] = m ? m->nodes.size() : 0;
      Mtlx_material_free(m);
    });
  }
  // All threads must be done before their results are read and before the document is freed.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], hashes[0]);
    EXPECT_EQ(counts[i], 4u);
  }
  // Equal hashes could all be the 0 of a failure, so that value is ruled out.
  EXPECT_NE(hashes[0], 0u);
  Mtlx_document_free(doc);
}

// The same on real documents: 15 threads each resolving every example
// material give the hashes and node counts of one serial pass.
TEST(MtlxMaterial, ThreadsResolvingTheExamplesAgreeWorkerCount) {
  BRIM_MTLX_NEED_TESTDATA();
  std::vector<MtlxDocument*> docs;
  for (const auto& path : brim_test::Mtlx_testdata_documents()) {
    if (path.find("/resources/Materials/Examples/") == std::string::npos) continue;
    docs.push_back(Mtlx_document_read(path.c_str(), nullptr, 0));
    ASSERT_NE(docs.back(), nullptr) << path;
  }
  // Lists hash and node count by document, then by material, so two passes can be compared element
  // by element. It only reads docs and frees each material it makes, which lets many threads run
  // it at once.
  const auto pass = [&docs] {
    std::vector<std::pair<uint64_t, size_t>> out;
    for (const MtlxDocument* doc : docs) {
      for (const std::string& name : doc->materials) {
        MtlxMaterial* m = Mtlx_find_material(doc, name.c_str(), nullptr, 0);
        out.emplace_back(m ? m->graph_hash : 0, m ? m->nodes.size() : 0);
        Mtlx_material_free(m);
      }
    }
    return out;
  };
  const auto serial = pass();
  EXPECT_GT(serial.size(), 40u);
  // One slot per thread, made up front so the references taken below stay valid.
  std::vector<std::vector<std::pair<uint64_t, size_t>>> seen(15);
  std::vector<std::thread> threads;
  // Capturing s by reference binds to the vector's element, not to the loop variable, so each
  // thread fills its own slot.
  for (auto& s : seen) threads.emplace_back([&s, &pass] { s = pass(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, serial);
  for (MtlxDocument* doc : docs) Mtlx_document_free(doc);
}

// The shader "s" with one float input connected by `connection`.
std::string Shader_on(const std::string& connection) {
  // The connection is attribute text pasted in as it is, for example nodename="n0" or
  // nodegraph="G0".
  return "<standard_surface name=\"s\" type=\"surfaceshader\"><input name=\"base\" type=\"float\" " + connection +
         "/></standard_surface>";
}

// A shader "s" over a chain of `adds` add nodes n0 -> n1 -> ...; the shader
// is the first level of nesting, n_i the (i + 2)-th.
std::string Chain(int adds) {
  std::string body;
  for (int i = 0; i < adds; ++i) {
    body += "<add name=\"n" + std::to_string(i) + "\" type=\"float\">";
    // Points at a node that comes later in the text, so names must resolve whatever the order of
    // the elements. The last add gets no input and ends the chain: two adds give s -> n0 -> n1,
    // three nodes in all.
    if (i + 1 < adds) body += "<input name=\"in1\" type=\"float\" nodename=\"n" + std::to_string(i + 1) + "\"/>";
    body += "</add>";
  }
  return body + Shader_on("nodename=\"n0\"");
}

// The documents hold no surfacematerial; the shader is asked for by its name "s" and stands in for
// one.
TEST(MtlxMaterial, NestingIsCountedInNodesAndStopsPast1024) {
  const struct {
    int adds;
    size_t nodes;  // the shader and every add within 1024 levels
    bool warned;
  } cases[] = {
      {100, 101, false},
      {1023, 1024, false},  // exactly 1024 levels
      {1024, 1024, true},   // the last add would be level 1025
      {5000, 1024, true},   // deep enough to overflow an unbounded recursion
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adds);
    const Resolved r(Doc(Chain(c.adds)), "s");
    ASSERT_NE(r.mat, nullptr) << r.error;
    // The shader is created before the nodes it reads, so it has index 0 here.
    EXPECT_EQ(r.mat->surface, 0);
    EXPECT_EQ(r.mat->nodes.size(), c.nodes);
    if (!c.warned) {
      EXPECT_TRUE(r.mat->warnings.empty());
      continue;
    }
    ASSERT_EQ(r.mat->warnings.size(), 1u);  // once per resolution
    EXPECT_EQ(r.mat->warnings[0], "graph nesting deeper than 1024 levels");
    // The deepest node made keeps its connection, which now leads nowhere.
    const int32_t last = r.find("n1022");
    ASSERT_GE(last, 0);
    // n1022 is at level 1022 + 2 = 1024, the last one allowed. Its input stays in the list, but
    // n1023 behind it was not made.
    ASSERT_EQ(r.mat->nodes[static_cast<size_t>(last)].inputs.size(), 1u);
    EXPECT_EQ(r.mat->nodes[static_cast<size_t>(last)].inputs[0].source, -1);
    EXPECT_EQ(r.find("n1023"), -1);
  }
}

// Graphs G0 ... whose input x reads the next graph (the last holds 0.5) and
// feeds an add node; the shader reads G0. They nest without a node between.
std::string Graph_chain(int graphs) {
  std::string body;
  for (int i = 0; i < graphs; ++i) {
    body += "<nodegraph name=\"G" + std::to_string(i) + "\">";
    // Each x takes the default output of the next graph, and the last one holds the literal. With
    // three graphs, G0's x leads to G1/c, G1's x to G2/c, and G2/c receives 0.5.
    body += i + 1 < graphs ? "<input name=\"x\" type=\"float\" nodegraph=\"G" + std::to_string(i + 1) + "\"/>"
                           : std::string("<input name=\"x\" type=\"float\" value=\"0.5\"/>");
    body += "<add name=\"c\" type=\"float\"><input name=\"in1\" type=\"float\" interfacename=\"x\"/></add>"
            "<output name=\"out\" type=\"float\" nodename=\"c\"/></nodegraph>";
  }
  return body + Shader_on("nodegraph=\"G0\"");
}

// No node stands between one graph input and the next, so the depth limit has to count these steps
// as well, not just connections between nodes.
TEST(MtlxMaterial, GraphInputsChainedThroughGraphsStopAtTheNestingLimit) {
  const int graphs = 5000;
  const Resolved r(Doc(Graph_chain(graphs)), "s");
  ASSERT_NE(r.mat, nullptr) << r.error;
  ASSERT_EQ(r.mat->warnings.size(), 1u);
  EXPECT_EQ(r.mat->warnings[0], "graph nesting deeper than 1024 levels");
  // Pins only that the chain was cut short, not how many nodes fit within the limit.
  EXPECT_LT(r.mat->nodes.size(), static_cast<size_t>(graphs));
  // A short chain of graphs resolves whole and the last value reaches its node.
  const Resolved ok(Doc(Graph_chain(3)), "s");
  ASSERT_NE(ok.mat, nullptr);
  EXPECT_TRUE(ok.mat->warnings.empty());
  // The shader and the node c of each of the three graphs.
  EXPECT_EQ(ok.mat->nodes.size(), 4u);
  const int32_t c0 = ok.find("G0/c"), c1 = ok.find("G1/c"), c2 = ok.find("G2/c");
  ASSERT_GE(c0, 0);
  ASSERT_GE(c1, 0);
  ASSERT_GE(c2, 0);
  EXPECT_EQ(ok.mat->nodes[static_cast<size_t>(c0)].inputs[0].source, c1);
  EXPECT_EQ(ok.mat->nodes[static_cast<size_t>(c1)].inputs[0].source, c2);
  EXPECT_EQ(ok.mat->nodes[static_cast<size_t>(c2)].inputs[0].value, "0.5");
}

// A's output names B's and B's names A's, and no node lies on the loop that could end it.
TEST(MtlxMaterial, GraphsNamingEachOtherEnd) {
  const std::string body =
      "<nodegraph name=\"A\"><output name=\"out\" type=\"float\" nodegraph=\"B\" output=\"out\"/></nodegraph>"
      "<nodegraph name=\"B\"><output name=\"out\" type=\"float\" nodegraph=\"A\" output=\"out\"/></nodegraph>"
      "<standard_surface name=\"s\" type=\"surfaceshader\"><input name=\"base\" type=\"float\" nodegraph=\"A\"/>"
      "</standard_surface>";
  const Resolved r(Doc(body), "s");
  ASSERT_NE(r.mat, nullptr);
  // The shader is the only node that can arise here, so it is at index 0.
  const auto& in = r.mat->nodes[0].inputs;
  ASSERT_EQ(in.size(), 1u);
  // The input is kept, unconnected, instead of being dropped.
  EXPECT_EQ(in[0].source, -1);
  // The spent budget ends the loop without a warning.
  EXPECT_TRUE(r.mat->warnings.empty());
}

// The node t has a nodedef with a graph behind it and is replaced by that graph's nodes, under the
// scope "t". cs has a nodedef from the colortransform group and no graph, and becomes a single
// stub.
TEST(MtlxMaterial, CustomNodesExpandAndColourTransformsBecomeStubs) {
  const std::string body =
      "<nodedef name=\"ND_tint\" node=\"tint\"><input name=\"amount\" type=\"float\" value=\"0.25\"/>"
      "<input name=\"src\" type=\"color3\" value=\"1, 0, 0\"/>"
      "<output name=\"a\" type=\"color3\"/><output name=\"b\" type=\"color3\"/></nodedef>"
      "<nodegraph name=\"NG_tint\" nodedef=\"ND_tint\">"
      "<constant name=\"shared\" type=\"color3\"><input name=\"value\" type=\"color3\" interfacename=\"src\"/></constant>"
      "<multiply name=\"ma\" type=\"color3\"><input name=\"in1\" type=\"color3\" nodename=\"shared\"/>"
      "<input name=\"in2\" type=\"float\" interfacename=\"amount\"/></multiply>"
      "<add name=\"mb\" type=\"color3\"><input name=\"in1\" type=\"color3\" nodename=\"shared\"/></add>"
      "<output name=\"a\" type=\"color3\" nodename=\"ma\"/><output name=\"b\" type=\"color3\" nodename=\"mb\"/>"
      "</nodegraph>"
      "<nodedef name=\"ND_acescg_to_lin\" node=\"acescg_to_lin\" nodegroup=\"colortransform\">"
      "<input name=\"in\" type=\"color3\" value=\"0, 0, 0\"/><output name=\"out\" type=\"color3\"/></nodedef>"
      "<tint name=\"t\" type=\"multioutput\"><input name=\"amount\" type=\"float\" value=\"0.5\"/></tint>"
      "<acescg_to_lin name=\"cs\" type=\"color3\"/>"
      "<standard_surface name=\"s\" type=\"surfaceshader\">"
      "<input name=\"base_color\" type=\"color3\" nodename=\"t\" output=\"a\"/>"
      "<input name=\"coat_color\" type=\"color3\" nodename=\"t\" output=\"b\"/>"
      "<input name=\"specular_color\" type=\"color3\" nodename=\"cs\"/></standard_surface>";
  const Resolved r(Doc(body), "s");
  ASSERT_NE(r.mat, nullptr) << r.error;
  const MtlxMaterial& m = *r.mat;
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_EQ(r.find("t"), -1);  // the custom node itself is never a node
  // The shader reads both outputs of t, yet t is expanded once: t/shared feeds both branches and
  // must exist a single time.
  const int32_t shared = r.find("t/shared"), ma = r.find("t/ma"), mb = r.find("t/mb"), cs = r.find("cs");
  ASSERT_GE(shared, 0);
  ASSERT_GE(ma, 0);
  ASSERT_GE(mb, 0);
  ASSERT_GE(cs, 0);
  EXPECT_EQ(m.nodes.size(), 5u);  // s, t/shared, t/ma, t/mb, cs
  const auto& s = m.nodes[static_cast<size_t>(m.surface)];
  EXPECT_EQ(s.inputs[0].source, ma);
  EXPECT_EQ(s.inputs[1].source, mb);
  // The node's own value and the nodedef's default reach the graph's interface.
  const auto& mul = m.nodes[static_cast<size_t>(ma)];
  ASSERT_EQ(mul.inputs.size(), 2u);
  // The 0.5 written on t wins over the 0.25 in ND_tint. src is not set on t, so the constant gets
  // the nodedef's 1, 0, 0.
  EXPECT_EQ(mul.inputs[1].value, "0.5");
  EXPECT_EQ(m.nodes[static_cast<size_t>(shared)].inputs[0].value, "1, 0, 0");
  const auto& stub = m.nodes[static_cast<size_t>(cs)];
  // The category is replaced, so what the node was can be read only from its nodedef name.
  EXPECT_EQ(stub.category, "colortransform_stub");
  EXPECT_EQ(stub.known, 0);
  EXPECT_EQ(stub.nodedef, "ND_acescg_to_lin");
  ASSERT_EQ(stub.inputs.size(), 1u);  // the nodedef's default for the missing input
  EXPECT_EQ(stub.inputs[0].name, "in");
  EXPECT_EQ(stub.inputs[0].value, "0, 0, 0");
}

TEST(MtlxMaterial, SilentMinusOnesAndUnresolvedSurfaces) {
  // An interface name nothing binds, at the top level: -1, no warning.
  const Resolved r(Doc("<standard_surface name=\"s\" type=\"surfaceshader\">"
                       "<input name=\"base\" type=\"float\" interfacename=\"nothing\"/></standard_surface>"
                       "<surfacematerial name=\"m\" type=\"material\">"
                       "<input name=\"surfaceshader\" type=\"surfaceshader\" nodename=\"s\"/></surfacematerial>"));
  ASSERT_NE(r.mat, nullptr);
  EXPECT_EQ(r.mat->nodes[0].inputs[0].source, -1);
  EXPECT_TRUE(r.mat->warnings.empty());
  // A surface that names a missing node: still returned, one warning per attempt.
  const Resolved missing(Doc("<surfacematerial name=\"m\" type=\"material\">"
                             "<input name=\"surfaceshader\" type=\"surfaceshader\" nodename=\"gone\"/>"
                             "<input name=\"displacementshader\" type=\"displacementshader\" nodename=\"gone\"/>"
                             "</surfacematerial>"));
  ASSERT_NE(missing.mat, nullptr);
  // A material can come back without a surface, so a caller has to check surface for -1 besides
  // checking the pointer.
  EXPECT_EQ(missing.mat->surface, -1);
  // The surface and the displacement input are tried one after the other, and equal warnings are
  // not merged.
  EXPECT_EQ(missing.mat->warnings, (std::vector<std::string>{"missing node 'gone'", "missing node 'gone'"}));
  const Resolved volume(Doc("<volumematerial name=\"v\" type=\"material\"/>"));
  ASSERT_NE(volume.mat, nullptr);
  EXPECT_EQ(volume.mat->surface, -1);
  // A volume material is found and named like any other, but ends with surface -1 and a warning
  // that says why.
  EXPECT_EQ(volume.mat->warnings, std::vector<std::string>{"volume material: no surface"});
}

// The body leaves out many types on purpose of the checks below: missing ones are filled in from
// the node's category, the input's table row or the node's own type.
TEST(MtlxMaterial, FinishTypesInputsAndPrefixesJoinFileNames) {
  const std::string body =
      "<image name=\"a\" type=\"color3\" fileprefix=\"tex/\"><input name=\"file\" value=\"w.png\"/>"
      "<input name=\"default\" value=\"0.1, 0.2, 0.3\"/><input name=\"mystery\" value=\"1\"/></image>"
      "<image name=\"b\" type=\"color3\" fileprefix=\"tex\"><input name=\"file\" type=\"filename\" value=\"w.png\"/></image>"
      "<image name=\"c\" type=\"color3\" fileprefix=\"tex/\"><input name=\"file\" type=\"filename\" value=\"w.png\"/></image>"
      "<standard_surface name=\"s\"><input name=\"base_color\" type=\"color3f\" nodename=\"a\"/>"
      "<input name=\"coat_color\" type=\"color3\" nodename=\"b\"/>"
      "<input name=\"sheen_color\" type=\"color3\" nodename=\"c\"/><input name=\"coat\" value=\"1\"/></standard_surface>"
      "<surfacematerial name=\"m\"><input name=\"surfaceshader\" nodename=\"s\"/></surfacematerial>";
  const Resolved r(Doc(body), "m");
  ASSERT_NE(r.mat, nullptr) << r.error;
  ASSERT_GE(r.mat->surface, 0);
  const MtlxMaterial& m = *r.mat;
  const auto& s = m.nodes[static_cast<size_t>(m.surface)];
  EXPECT_EQ(s.type, "surfaceshader");  // from its category
  // Written as color3f in the document and stored under the MaterialX name.
  EXPECT_EQ(s.inputs[0].type, "color3");
  EXPECT_EQ(s.inputs[3].type, "float");  // from the table row
  const auto& a = m.nodes[static_cast<size_t>(r.find("a"))];
  EXPECT_EQ(a.inputs[0].type, "filename");
  EXPECT_EQ(a.inputs[1].type, "color3");  // "T": the node's type
  // No table row knows this input, so its type stays empty instead of being guessed.
  EXPECT_EQ(a.inputs[2].type, "");
  const std::string dir = MtlxPath_dirname(r.doc->path);
  EXPECT_EQ(a.inputs[0].file, dir + "/tex/w.png");
  // A prefix is put before the name as plain text, with no slash added: "tex/" gives tex/w.png,
  // while "tex" gives texw.png.
  EXPECT_EQ(m.nodes[static_cast<size_t>(r.find("b"))].inputs[0].file, dir + "/texw.png");
  // Three images but two paths: a and c lead to the same file, which is listed at its first use.
  EXPECT_EQ(m.textures, (std::vector<std::string>{dir + "/tex/w.png", dir + "/texw.png"}));
}

// Graph inputs holding file names resolve them with the input's prefix, else
// the graph's, against the graph's folder; absolute names take no prefix.
TEST(MtlxMaterial, GraphInputFilesTakeThePrefixOfInputOrGraph) {
  // The graph sets a prefix and a colorspace for its inputs. "own" overrides both, "abs" has an
  // absolute name, and "again" repeats the file of "f".
  const std::string body =
      "<nodegraph name=\"G\" fileprefix=\"g/\" colorspace=\"srgb_texture\">"
      "<input name=\"f\" type=\"filename\" value=\"a.png\"/>"
      "<input name=\"own\" type=\"filename\" value=\"a.png\" fileprefix=\"own_\" colorspace=\"raw\"/>"
      "<input name=\"abs\" type=\"filename\" value=\"/abs/b.png\"/>"
      "<input name=\"again\" type=\"filename\" value=\"a.png\"/>"
      "<image name=\"i1\" type=\"color3\"><input name=\"file\" type=\"filename\" interfacename=\"f\"/></image>"
      "<image name=\"i2\" type=\"color3\"><input name=\"file\" type=\"filename\" interfacename=\"own\"/></image>"
      "<image name=\"i3\" type=\"color3\"><input name=\"file\" type=\"filename\" interfacename=\"abs\"/></image>"
      "<image name=\"i4\" type=\"color3\"><input name=\"file\" type=\"filename\" interfacename=\"again\"/></image>"
      "<output name=\"o1\" type=\"color3\" nodename=\"i1\"/><output name=\"o2\" type=\"color3\" nodename=\"i2\"/>"
      "<output name=\"o3\" type=\"color3\" nodename=\"i3\"/><output name=\"o4\" type=\"color3\" nodename=\"i4\"/>"
      "</nodegraph>"
      "<standard_surface name=\"s\" type=\"surfaceshader\">"
      "<input name=\"base_color\" type=\"color3\" nodegraph=\"G\" output=\"o1\"/>"
      "<input name=\"coat_color\" type=\"color3\" nodegraph=\"G\" output=\"o2\"/>"
      "<input name=\"sheen_color\" type=\"color3\" nodegraph=\"G\" output=\"o3\"/>"
      "<input name=\"specular_color\" type=\"color3\" nodegraph=\"G\" output=\"o4\"/></standard_surface>";
  const Resolved r(Doc(body), "s");
  ASSERT_NE(r.mat, nullptr) << r.error;
  EXPECT_TRUE(r.mat->warnings.empty());
  const std::string dir = MtlxPath_dirname(MtlxPath_normalize(r.doc->path));
  // The input's prefix replaces the graph's instead of following it: own_a.png, not g/own_a.png.
  // The absolute name drops the prefix but still takes the graph's colorspace.
  const struct {
    const char* node;
    std::string file;
    const char* colorspace;
  } cases[] = {
      {"G/i1", dir + "/g/a.png", "srgb_texture"},
      {"G/i2", dir + "/own_a.png", "raw"},
      {"G/i3", "/abs/b.png", "srgb_texture"},
      {"G/i4", dir + "/g/a.png", "srgb_texture"},
  };
  for (const auto& c : cases) {
    const int32_t at = r.find(c.node);
    ASSERT_GE(at, 0) << c.node;
    const MtlxMaterialInput& in = r.mat->nodes[static_cast<size_t>(at)].inputs[0];
    // The graph input hands the image a literal, not a node, so there is no source.
    EXPECT_EQ(in.source, -1) << c.node;
    EXPECT_EQ(in.file, c.file) << c.node;
    // value keeps the text as written, without prefix or folder; the full path is in file alone.
    EXPECT_EQ(in.value, c.file == "/abs/b.png" ? "/abs/b.png" : "a.png") << c.node;
    EXPECT_EQ(in.colorspace, c.colorspace) << c.node;
  }
  // Each path once, in the order the graph's inputs were bound.
  EXPECT_EQ(r.mat->textures, (std::vector<std::string>{dir + "/g/a.png", dir + "/own_a.png", "/abs/b.png"}));
}

// Which nodedef a node takes: its named one, else the first of its category
// and type whose declared input types agree, else the last of that category
// and type, else the first of its category. The chosen nodedef's defaults
// are what the node gains.
TEST(MtlxMaterial, NodedefChoiceFollowsCategoryTypeAndInputAgreement) {
  // The first three nodedefs share category and output type and differ in the type of k; ND_d
  // differs in output type. The "from" default marks each one, so the test can see which was
  // applied.
  const std::string defs =
      "<nodedef name=\"ND_a\" node=\"blend_x\"><input name=\"k\" type=\"vector2\" value=\"1, 1\"/>"
      "<input name=\"from\" type=\"string\" value=\"a\"/><output name=\"out\" type=\"float\"/></nodedef>"
      "<nodedef name=\"ND_b\" node=\"blend_x\"><input name=\"k\" type=\"float\" value=\"2\"/>"
      "<input name=\"from\" type=\"string\" value=\"b\"/><output name=\"out\" type=\"float\"/></nodedef>"
      "<nodedef name=\"ND_c\" node=\"blend_x\"><input name=\"k\" type=\"vector3\" value=\"3, 3, 3\"/>"
      "<input name=\"from\" type=\"string\" value=\"c\"/><output name=\"out\" type=\"float\"/></nodedef>"
      "<nodedef name=\"ND_d\" node=\"blend_x\"><input name=\"from\" type=\"string\" value=\"d\"/>"
      "<output name=\"out\" type=\"color3\"/></nodedef>";
  // For example, k as float passes over ND_a, whose k is vector2, and takes ND_b. A vector4 k
  // agrees with none of the float nodedefs, so their last, ND_c, is taken. A node of type vector2
  // matches no output type and falls back to ND_a.
  const struct {
    const char* node;
    const char* chosen;   // the nodedef whose defaults the node gains
    const char* nodedef;  // the node's nodedef name: its attribute, else the chosen one
  } cases[] = {
      {"<blend_x name=\"n\" type=\"float\"><input name=\"k\" type=\"float\" value=\"5\"/></blend_x>", "ND_b", "ND_b"},
      {"<blend_x name=\"n\" type=\"float\"><input name=\"k\" type=\"vector3\" value=\"5, 5, 5\"/></blend_x>", "ND_c",
       "ND_c"},
      // An untyped input and one no nodedef declares agree with any.
      {"<blend_x name=\"n\" type=\"float\"><input name=\"k\" value=\"5\"/>"
       "<input name=\"extra\" type=\"integer\" value=\"1\"/></blend_x>",
       "ND_a", "ND_a"},
      {"<blend_x name=\"n\" type=\"float\"/>", "ND_a", "ND_a"},
      {"<blend_x name=\"n\" type=\"float\"><input name=\"k\" type=\"vector4\" value=\"5, 5, 5, 5\"/></blend_x>", "ND_c",
       "ND_c"},
      {"<blend_x name=\"n\" type=\"vector2\"/>", "ND_a", "ND_a"},
      {"<blend_x name=\"n\" type=\"float\" nodedef=\"ND_d\"/>", "ND_d", "ND_d"},
      // A nodedef attribute that names nothing falls through to the scan.
      {"<blend_x name=\"n\" type=\"float\" nodedef=\"ND_gone\"/>", "ND_a", "ND_gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    const Resolved r(Doc(defs + c.node + Shader_on("nodename=\"n\"")), "s");
    ASSERT_NE(r.mat, nullptr) << r.error;
    const int32_t n = r.find("n");
    ASSERT_GE(n, 0);
    const MtlxMaterialNode& node = r.mat->nodes[static_cast<size_t>(n)];
    EXPECT_EQ(node.category, "blend_x");
    // Finding a nodedef does not make the node known.
    EXPECT_EQ(node.known, 0);
    // In the last case the two names differ: the node keeps its own attribute, ND_gone, though its
    // defaults come from ND_a.
    EXPECT_EQ(node.nodedef, c.nodedef);
    // Each nodedef's "from" default is its last letter.
    std::string from;
    // The node itself never sets this input, so its value can only come from the chosen nodedef.
    // If no defaults were added, from stays empty and the check fails.
    for (const auto& in : node.inputs) {
      if (in.name == "from") from = in.value;
    }
    // Index 3 is the letter after "ND_": for ND_b it is b.
    EXPECT_EQ(from, std::string(1, c.chosen[3]));
  }
}

// Custom nodes expand while their scope is less than 12 deep; deeper, the
// node stays a plain, unknown node. Node-graph scopes count toward the depth.
TEST(MtlxMaterial, ExpansionStopsTwelveScopesDeep) {
  // The graph behind rec holds another rec, so expansion would go on without end if the depth were
  // not bounded.
  const std::string defs =
      "<nodedef name=\"ND_rec\" node=\"rec\"><input name=\"w\" type=\"float\" value=\"0.5\"/>"
      "<output name=\"out\" type=\"float\"/></nodedef>"
      "<nodegraph name=\"NG_rec\" nodedef=\"ND_rec\"><rec name=\"inner\" type=\"float\"/>"
      "<output name=\"out\" type=\"float\" nodename=\"inner\"/></nodegraph>"
      "<nodegraph name=\"G\"><rec name=\"x\" type=\"float\"/><output name=\"out\" type=\"float\" nodename=\"x\"/>"
      "</nodegraph>";
  // From the top level, r expands in scope 0 and the node with eleven "/inner" in scope 11; the
  // twelfth lies in scope 12 and stays plain. Inside G, x already starts in scope 1, so one
  // "/inner" fewer is reached.
  std::string inner12, inner11;
  for (int i = 0; i < 12; ++i) inner12 += "/inner";
  for (int i = 0; i < 11; ++i) inner11 += "/inner";
  const struct {
    const char* connection;
    std::string plain;  // the one node that did not expand
  } cases[] = {
      {"nodename=\"r\"", "r" + inner12},   // expansions in scopes 0 to 11
      {"nodegraph=\"G\"", "G/x" + inner11},  // the graph's scope is the first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    const Resolved r(Doc(defs + "<rec name=\"r\" type=\"float\"/>" + Shader_on(c.connection)), "s");
    ASSERT_NE(r.mat, nullptr) << r.error;
    EXPECT_TRUE(r.mat->warnings.empty());
    // The shader and the one plain node. The instances that did expand leave nothing behind.
    ASSERT_EQ(r.mat->nodes.size(), 2u);
    const MtlxMaterialNode& plain = r.mat->nodes[1];
    EXPECT_EQ(plain.name, c.plain);
    EXPECT_EQ(plain.category, "rec");
    EXPECT_EQ(plain.nodedef, "ND_rec");
    EXPECT_EQ(plain.known, 0);
    ASSERT_EQ(plain.inputs.size(), 1u);  // the nodedef's default
    EXPECT_EQ(plain.inputs[0].value, "0.5");
    // The shader's link passes through all the expanded levels straight to the plain node.
    EXPECT_EQ(r.mat->nodes[0].inputs[0].source, 1);
  }
}

TEST(MtlxMaterial, EntryPointMessages) {
  char buf[64];
  EXPECT_EQ(Mtlx_document_read(nullptr, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "null path");
  // An empty path fails like a null one, but its message is not pinned here.
  EXPECT_EQ(Mtlx_document_read("", buf, sizeof buf), nullptr);
  EXPECT_EQ(Mtlx_find_material(nullptr, "x", buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "null document");
  // With room for one character just the terminator fits. The x set before the call proves that it
  // was written.
  buf[0] = 'x';
  EXPECT_EQ(Mtlx_find_material(nullptr, "x", buf, 1), nullptr);
  EXPECT_EQ(buf[0], '\0');
  // A null buffer is left alone even when the size given is not zero.
  EXPECT_EQ(Mtlx_find_material(nullptr, "x", nullptr, 10), nullptr);
  // Size 4 leaves room for three characters and the terminator, so the text is cut to "abc".
  Mtlx_copy_text_out(buf, 4, "abcdef");
  EXPECT_STREQ(buf, "abc");

  // A constant is no material and no shader to stand in for one. Asking by no name and by a name
  // gives different messages.
  const Resolved none(Doc("<constant name=\"c\" type=\"float\"/>"));
  EXPECT_EQ(none.mat, nullptr);
  EXPECT_EQ(none.error, "document has no material");
  const Resolved named(Doc("<constant name=\"c\" type=\"float\"/>"), "nope");
  EXPECT_EQ(named.error, "material 'nope' not found");
  // A lone shader stands in for a material, by no name or by its name; a
  // scene path ending in a material's name finds it.
  const char* shader = "<standard_surface name=\"s\" type=\"surfaceshader\"/>";
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // let it be deduced.
  for (const char* name : {static_cast<const char*>(nullptr), "s", "/World/Looks/s"}) {
    const Resolved r(Doc(shader), name);
    // The null name is swapped for a text, since a null char pointer must not be streamed.
    ASSERT_NE(r.mat, nullptr) << (name ? name : "null");
    EXPECT_EQ(r.mat->surface, 0);
    EXPECT_EQ(r.mat->name, "s");
  }
  // Freeing null does nothing. Resolved counts on this when a read or a search has failed.
  Mtlx_material_free(nullptr);
  Mtlx_document_free(nullptr);
}

TEST(MtlxMaterial, EveryExampleMaterialResolves) {
  BRIM_MTLX_NEED_TESTDATA();
  size_t materials = 0;
  for (const auto& path : brim_test::Mtlx_testdata_documents()) {
    if (path.find("/resources/Materials/Examples/") == std::string::npos) continue;
    char buf[512] = {};
    MtlxDocument* doc = Mtlx_document_read(path.c_str(), buf, sizeof buf);
    ASSERT_NE(doc, nullptr) << buf;
    for (const std::string& name : doc->materials) {
      MtlxMaterial* m = Mtlx_find_material(doc, name.c_str(), buf, sizeof buf);
      ASSERT_NE(m, nullptr) << path << " " << name << ": " << buf;
      EXPECT_GE(m->surface, 0) << path << " " << name;
      // Reports every warning as a failure of its own and goes on, so one run shows them all.
      for (const auto& w : m->warnings) ADD_FAILURE() << path << " " << name << ": " << w;
      ++materials;
      Mtlx_material_free(m);
    }
    Mtlx_document_free(doc);
  }
  // The checks sit inside loops, and this makes sure the loops ran over the examples.
  EXPECT_GT(materials, 40u);
}

// Every material of the examples and the test suite, legacy shaderref ones
// too, against a resolver of its own: node names in creation order, every
// connection, the surface and the texture paths.
TEST(MtlxMaterial, MaterialsMatchAnIndependentResolver) {
  BRIM_MTLX_NEED_TESTDATA();
#if defined(_WIN32)
  GTEST_SKIP() << "the Python resolver runs on the Linux build";
#else
  std::vector<std::string> examples;
  for (const auto& path : brim_test::Mtlx_testdata_documents()) {
    // A wider filter than in the other tests: it takes everything below Materials, so the test
    // suite's documents as well as the examples.
    if (path.find("/resources/Materials/") != std::string::npos) examples.push_back(path);
  }
  std::string names;
  // The resolver gets one path per line and answers with one line per material.
  for (const auto& p : examples) names += p + "\n";
  const std::string answer = brim_test::Mtlx_python("material/oracle/resolve_oracle.py", names);
  // An empty answer would give the loop below nothing to compare.
  ASSERT_FALSE(answer.empty()) << "the Python resolver did not run";
  std::istringstream in(answer);
  std::string line;
  size_t checked = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string path, name, count, surface, textures, nodes, files;
    // Seven columns split at tabs, so spaces in paths and names do no harm. The order of these
    // reads has to match the order in which the script writes them.
    std::getline(f, path, '\t');
    std::getline(f, name, '\t');
    std::getline(f, count, '\t');
    std::getline(f, surface, '\t');
    std::getline(f, textures, '\t');
    std::getline(f, nodes, '\t');
    std::getline(f, files, '\t');
    // Each line stands for one material, so a document with several is read anew for each.
    MtlxDocument* doc = Mtlx_document_read(path.c_str(), nullptr, 0);
    ASSERT_NE(doc, nullptr) << path;
    MtlxMaterial* m = Mtlx_find_material(doc, name.c_str(), nullptr, 0);
    ASSERT_NE(m, nullptr) << path << " " << name;
    EXPECT_EQ(std::to_string(m->nodes.size()), count) << path << " " << name;
    EXPECT_EQ(std::to_string(m->surface), surface) << path << " " << name;
    EXPECT_EQ(std::to_string(m->textures.size()), textures) << path << " " << name;
    // Names in creation order and where each node's inputs connect.
    std::string ours;
    // Builds the script's format: nodes joined by ";", each as its name, ">" and the indices of
    // its sources joined by ",". A shader s that reads nodes 1 and 2 gives "s>1,2;a>;b>".
    // Unconnected inputs are left out.
    for (const MtlxMaterialNode& n : m->nodes) {
      if (!ours.empty()) ours += ";";
      ours += n.name + ">";
      bool first = true;
      for (const MtlxMaterialInput& in : n.inputs) {
        if (in.source < 0) continue;
        ours += (first ? "" : ",") + std::to_string(in.source);
        first = false;
      }
    }
    EXPECT_EQ(ours, nodes) << path << " " << name;
    std::string paths;
    // Paths are joined by "|" in the order of textures, so a changed order fails even when the
    // counts agree.
    for (const std::string& t : m->textures) paths += (paths.empty() ? "" : "|") + t;
    EXPECT_EQ(paths, files) << path << " " << name;
    Mtlx_material_free(m);
    Mtlx_document_free(doc);
    ++checked;
  }
  // Fails if the answer covered too few materials for the comparison to mean much.
  EXPECT_GT(checked, 100u);
#endif
}

TEST(MtlxMaterial, LegacyMaterialResolvesThroughItsShaderref) {
  BRIM_MTLX_NEED_TESTDATA();
  const std::string path =
      brim_test::Mtlx_testdata_dir() + "/resources/Materials/TestSuite/stdlib/upgrade/syntax_1_37.mtlx";
  MtlxDocument* doc = Mtlx_document_read(path.c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  // No name is given, so the resolver has to find the document's legacy material by itself.
  MtlxMaterial* m = Mtlx_find_material(doc, nullptr, nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->name, "M_example_surface");
  // An index of 0 or more means that a shader was reached through the old syntax; -1 would be a
  // material without a surface.
  ASSERT_GE(m->surface, 0);
  Mtlx_material_free(m);
  Mtlx_document_free(doc);
}

}  // namespace
}  // namespace brim
