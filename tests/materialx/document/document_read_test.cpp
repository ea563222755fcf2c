// The document reader: the outside documents, includes, legacy materials,
// inheritance and the path rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "materialx/document/document.h"
#include "mtlx_test_util.h"

namespace brim {
namespace {

// What the document entry point does: the normalised path goes into the
// include set first and is read at depth 0.
bool Read_doc(const std::string& path, MtlxDocument* doc, std::string* error) {
  MtlxReader r;
  r.doc = doc;
  doc->path = MtlxPath_resolve("", path);
  doc->dir = MtlxPath_dirname(doc->path);
  // Includes are checked against this set, so the main file has to be in it before reading starts.
  // Otherwise a file that includes itself, or is included back by another, would be read a second
  // time.
  r.included.insert(doc->path);
  const bool ok = MtlxReader_read_file(&r, doc->path, 0);
  // The text is copied on success too, so a caller can check that a good read left no error
  // behind.
  if (error) *error = r.error;
  return ok;
}

// A temporary folder of small documents, removed afterwards.
struct FixtureDir {
  std::filesystem::path dir;
  FixtureDir() {
    // The process id keeps test processes that run side by side apart. Within one process the name
    // is fixed, so only one FixtureDir may be alive at a time: a second would share the folder and
    // lose its files when the first is destroyed.
    dir = std::filesystem::temp_directory_path() / ("brim_mtlx_doc_" + std::to_string(brim_test::Mtlx_pid()));
    std::filesystem::create_directories(dir);
  }
  ~FixtureDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The name may contain subfolders, which are created first. The returned path is normalised, so
  // it can be compared directly with document paths and error texts. Writing the same name again
  // replaces the file.
  std::string write(const std::string& name, const std::string& text) const {
    const auto p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    brim_test::Mtlx_write_bytes(p.string(), text);
    return MtlxPath_normalize(p.string());
  }
};

// Passing root_attrs replaces the default version attribute, so an empty string gives a root
// element without a version.
std::string Doc(const std::string& body, const std::string& root_attrs = "version=\"1.38\"") {
  return "<?xml version=\"1.0\"?>\n<materialx " + root_attrs + ">\n" + body + "</materialx>\n";
}

// Returns null for an unknown name. The pointer refers into d.nodes, so it is valid only while the
// document lives and its node list is unchanged.
const MtlxDocNode* Node(const MtlxDocument& d, const std::string& name) {
  const auto it = d.node_index.find(name);
  return it == d.node_index.end() ? nullptr : &d.nodes[static_cast<size_t>(it->second)];
}

TEST(MtlxDocument, EveryTestdataDocumentReads) {
  BRIM_MTLX_NEED_TESTDATA();
  const auto docs = brim_test::Mtlx_testdata_documents();
  // An incomplete data folder would otherwise let the loop below pass after checking little or
  // nothing.
  ASSERT_GT(docs.size(), 200u);
  for (const auto& path : docs) {
    MtlxDocument d;
    std::string error;
    EXPECT_TRUE(Read_doc(path, &d, &error)) << path << ": " << error;
    EXPECT_EQ(d.path, MtlxPath_normalize(path));
  }
}

TEST(MtlxDocument, LegacyMaterialsOnlyUpTo137) {
  BRIM_MTLX_NEED_TESTDATA();
  const std::string src =
      brim_test::Mtlx_testdata_dir() + "/resources/Materials/TestSuite/stdlib/upgrade/syntax_1_37.mtlx";
  MtlxDocument legacy;
  std::string error;
  ASSERT_TRUE(Read_doc(src, &legacy, &error)) << error;
  EXPECT_EQ(legacy.version, "1.37");
  EXPECT_EQ(legacy.version_minor, 37);
  // The old material element turns into two nodes: a surfacematerial, and a separate shader node
  // that its surfaceshader input refers to by name.
  ASSERT_EQ(legacy.materials, std::vector<std::string>{"M_example_surface"});
  const MtlxDocNode* m = Node(legacy, "M_example_surface");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->category, "surfacematerial");
  EXPECT_EQ(m->type, "material");
  ASSERT_EQ(m->inputs.size(), 1u);
  EXPECT_EQ(m->inputs[0].name, "surfaceshader");
  EXPECT_EQ(m->inputs[0].type, "surfaceshader");
  EXPECT_EQ(m->inputs[0].nodename, "SR_example_surface");
  const MtlxDocNode* s = Node(legacy, "SR_example_surface");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->category, "example_surface");
  EXPECT_EQ(s->type, "surfaceshader");
  EXPECT_EQ(s->colorspace, "lin_rec709");
  ASSERT_EQ(s->inputs.size(), 1u);
  EXPECT_EQ(s->inputs[0].name, "diffuseColor");
  EXPECT_EQ(s->inputs[0].value, "0.2, 0.2, 0.6");
  // The shader comes before its material in the node list.
  EXPECT_LT(legacy.node_index.at("SR_example_surface"), legacy.node_index.at("M_example_surface"));

  std::string text = brim_test::Mtlx_read_bytes(src);
  const size_t v = text.find("version=\"1.37\"");
  ASSERT_NE(v, std::string::npos);
  FixtureDir fx;
  // The same text is read once marked 1.38 and once without a version, which defaults to minor 38.
  // Neither may be upgraded, so the material element stays an ordinary node of category "material"
  // and no shader node appears.
  for (const std::string& replacement : {std::string("version=\"1.38\""), std::string()}) {
    std::string marked = text;
    // 14 is the length of version="1.37", so the whole attribute is swapped or, with the empty
    // string, removed.
    marked.replace(v, 14, replacement);
    MtlxDocument d;
    ASSERT_TRUE(Read_doc(fx.write("syntax.mtlx", marked), &d, &error)) << error;
    EXPECT_EQ(d.version_minor, 38);
    EXPECT_TRUE(d.materials.empty());
    const MtlxDocNode* plain = Node(d, "M_example_surface");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->category, "material");
    EXPECT_EQ(Node(d, "SR_example_surface"), nullptr);
  }
}

TEST(MtlxDocument, IncludesOfLooksAndLibraries) {
  BRIM_MTLX_NEED_TESTDATA();
  // The stored source_dir values are normalised, so the root must be as well for the string
  // comparisons below to hold.
  const std::string root = MtlxPath_normalize(brim_test::Mtlx_testdata_dir());
  MtlxDocument d;
  std::string error;
  ASSERT_TRUE(Read_doc(root + "/resources/Materials/Examples/StandardSurface/standard_surface_look_brass_tiled.mtlx",
                       &d, &error))
      << error;
  EXPECT_EQ(d.version, "1.39");
  EXPECT_EQ(d.materials, (std::vector<std::string>{"Tiled_Brass", "Greysphere_Calibration"}));
  ASSERT_EQ(d.looks.size(), 1u);
  EXPECT_EQ(d.looks[0].name, "Brass_Look");
  ASSERT_EQ(d.looks[0].assigns.size(), 2u);
  EXPECT_EQ(d.looks[0].assigns[1].material, "Greysphere_Calibration");
  EXPECT_EQ(d.looks[0].assigns[1].geom, "Calibration_Mesh");
  ASSERT_NE(Node(d, "SR_brass1"), nullptr);
  EXPECT_EQ(Node(d, "SR_brass1")->source_dir, root + "/resources/Materials/Examples/StandardSurface");
  EXPECT_TRUE(d.graph_index.count("NG_brass1"));

  MtlxDocument metal;
  ASSERT_TRUE(Read_doc(root + "/resources/Materials/TestSuite/libraries/metal/brass_wire_mesh.mtlx", &metal, &error))
      << error;
  bool found = false;
  for (const auto& nd : metal.nodedefs) found |= nd.name == "ND_TestMetal";
  EXPECT_TRUE(found);
  ASSERT_TRUE(metal.graph_index.count("NG_TestMetal"));
  // The graph keeps the folder of the included file it was read from, here the libraries
  // subfolder, not the folder of the main document.
  EXPECT_EQ(metal.graphs[static_cast<size_t>(metal.graph_index.at("NG_TestMetal"))].source_dir,
            root + "/resources/Materials/TestSuite/libraries/metal/libraries");
}

TEST(MtlxDocument, IncludesThatFailLoopOrNestTooDeepVanish) {
  FixtureDir fx;
  // a includes itself, b (which includes a back), a missing file and a
  // malformed one; each node is read once.
  const std::string a = fx.write(
      "a.mtlx", Doc("<xi:include href=\"a.mtlx\"/><xi:include href=\"sub/b.mtlx\"/><include href=\"missing.mtlx\"/>"
                    "<xi:include href=\"bad.mtlx\"/><xi:include href=\"\"/><constant name=\"na\" type=\"float\"/>\n"));
  fx.write("sub/b.mtlx", Doc("<xi:include href=\"../a.mtlx\"/><constant name=\"nb\" type=\"float\"/>"));
  // The constant is never closed, so the file is malformed, and its node must not reach the
  // document even though it precedes the error.
  fx.write("bad.mtlx", Doc("<constant name=\"nbad\" type=\"float\">"));
  MtlxDocument d;
  std::string error;
  ASSERT_TRUE(Read_doc(a, &d, &error)) << error;
  // Failed includes are dropped silently: they neither fail the read nor leave a message in the
  // reader.
  EXPECT_EQ(error, "");
  ASSERT_EQ(d.nodes.size(), 2u);
  // The include stands before a's own constant, so nb takes its place in the list ahead of na.
  EXPECT_EQ(d.nodes[0].name, "nb");
  EXPECT_EQ(d.nodes[1].name, "na");
  EXPECT_EQ(d.nodes[0].source_dir, MtlxPath_dirname(a) + "/sub");

  // A chain of 20 files: the main file and 16 levels of includes are read.
  for (int i = 0; i < 20; ++i) {
    fx.write("chain" + std::to_string(i) + ".mtlx",
             Doc("<xi:include href=\"chain" + std::to_string(i + 1) + ".mtlx\"/><constant name=\"c" +
                 std::to_string(i) + "\" type=\"float\"/>"));
  }
  MtlxDocument chain;
  ASSERT_TRUE(Read_doc((fx.dir / "chain0.mtlx").string(), &chain, &error)) << error;
  // chain0 is read at depth 0 and chain16 at depth 16, which makes 17 nodes. The include of
  // chain17 would be depth 17 and is ignored without failing the read.
  EXPECT_EQ(chain.nodes.size(), 17u);
  EXPECT_EQ(Node(chain, "c16") != nullptr, true);
  EXPECT_EQ(Node(chain, "c17"), nullptr);
}

TEST(MtlxDocument, MainFileFailures) {
  FixtureDir fx;
  const struct {
    const char* name;
    const char* text;  // null: the file is not written
    const char* reason;
  } cases[] = {
      {"none.mtlx", nullptr, ""},
      {"noroot.mtlx", "<?xml version=\"1.0\"?>\n<other/>\n", "missing <materialx> root element"},
      {"broken.mtlx", "<materialx>\n<a x=1/>\n</materialx>", "XML: unquoted attribute at line 2"},
      {"empty.mtlx", "", "missing <materialx> root element"},
  };
  for (const auto& c : cases) {
    // The missing file still needs the normalised path, because the expected message quotes it.
    const std::string path = c.text ? fx.write(c.name, c.text) : MtlxPath_normalize((fx.dir / c.name).string());
    MtlxDocument d;
    std::string error;
    EXPECT_FALSE(Read_doc(path, &d, &error)) << c.name;
    // The faults that are ignored in an include are fatal in the main file. An unreadable file
    // gives "cannot read" and the path; otherwise the path comes first, then the reason. An empty
    // file can be read, so it fails for its missing root instead.
    EXPECT_EQ(error, c.text ? path + ": " + c.reason : "cannot read " + path) << c.name;
  }
}

TEST(MtlxDocument, VersionsElementsAndInheritance) {
  const struct {
    const char* attrs;
    int major, minor;
  } versions[] = {{"version=\"2\"", 2, 38}, {"version=\"abc\"", 1, 38}, {"", 1, 38},
                  {"version=\"1.36\"", 1, 36}, {"version=\"1.39.2\"", 1, 39}};
  FixtureDir fx;
  for (const auto& v : versions) {
    MtlxDocument d;
    ASSERT_TRUE(Read_doc(fx.write("v.mtlx", Doc("", v.attrs)), &d, nullptr));
    // Each part falls back by itself: "2" sets the major number and leaves the minor at 38, while
    // "abc" leaves both at 1 and 38. A third part, as in "1.39.2", is ignored.
    EXPECT_EQ(d.version_major, v.major) << v.attrs;
    EXPECT_EQ(d.version_minor, v.minor) << v.attrs;
  }

  const std::string body =
      "<nodedef name=\"ND_none\" node=\"n0\"/>"
      "<nodedef name=\"ND_one\" node=\"n1\"><input name=\"a\" type=\"color3f\" value=\"\"/><output name=\"o\" "
      "type=\"vector3\"/></nodedef>"
      "<nodedef name=\"ND_two\" node=\"n2\"><output name=\"o\" type=\"float\"/><output name=\"p\" "
      "type=\"float\"/></nodedef>"
      "<nodegraph name=\"g\" colorspace=\"srgb_texture\" fileprefix=\"tex/\">"
      "<image name=\"i1\" type=\"color3\"><input name=\"file\" type=\"filename\" value=\"a.png\"/>"
      "<input name=\"f2\" type=\"filename\" value=\"b.png\" fileprefix=\"\"/></image>"
      "<image name=\"i2\" type=\"color3\" colorspace=\"\"/>"
      "<comment name=\"c\"/><backdrop name=\"b\"/>"
      "<input name=\"gi\" type=\"float\" opgraph=\"old\"/><output name=\"out\" type=\"color3\" nodename=\"i1\"/>"
      "</nodegraph>"
      "<constant name=\"dup\" type=\"float\"/><constant name=\"dup\" type=\"integer\"/>"
      "<typedef name=\"t\"/><output name=\"o\"/><volumematerial name=\"vm\" type=\"material\"/>"
      "<implementation name=\"im\" nodedef=\"ND_one\" nodegraph=\"g\" target=\"\"/>";
  MtlxDocument d;
  std::string error;
  ASSERT_TRUE(Read_doc(fx.write("e.mtlx", Doc(body, "version=\"1.38\" colorspace=\"lin_rec709\"")), &d, &error))
      << error;
  ASSERT_EQ(d.nodedefs.size(), 3u);
  // The type of a nodedef follows from its outputs: none gives an empty type, one gives that
  // output's type, and two give "multioutput".
  EXPECT_EQ(d.nodedefs[0].type, "");
  EXPECT_EQ(d.nodedefs[1].type, "vector3");
  // The document says color3f, which is read as color3.
  EXPECT_EQ(d.nodedefs[1].inputs[0].type, "color3");
  // An empty value attribute still counts as a value. The graph input gi further down has no such
  // attribute, and there has_value is false.
  EXPECT_TRUE(d.nodedefs[1].inputs[0].has_value);
  EXPECT_EQ(d.nodedefs[2].type, "multioutput");
  ASSERT_EQ(d.graphs.size(), 1u);
  const MtlxNodeGraph& g = d.graphs[0];
  EXPECT_EQ(g.colorspace, "srgb_texture");
  // The graph has four elements besides its input and output, but comment and backdrop do not
  // become nodes.
  ASSERT_EQ(g.nodes.size(), 2u);
  EXPECT_EQ(g.nodes[0].colorspace, "srgb_texture");
  EXPECT_EQ(g.nodes[1].colorspace, "");  // its own empty attribute wins
  // The first input inherits the prefix of the graph; the second has its own empty fileprefix,
  // which overrides it.
  EXPECT_EQ(g.nodes[0].inputs[0].fileprefix, "tex/");
  EXPECT_EQ(g.nodes[0].inputs[1].fileprefix, "");
  EXPECT_FALSE(g.nodes[1].inputs.size());
  ASSERT_EQ(g.inputs.size(), 1u);
  // The opgraph attribute is accepted as another spelling of nodegraph.
  EXPECT_EQ(g.inputs[0].nodegraph, "old");
  EXPECT_FALSE(g.inputs[0].has_value);
  ASSERT_EQ(g.outputs.size(), 1u);
  // Positions in this index count within the graph's own node list, not the document's.
  EXPECT_EQ(g.node_index.at("i2"), 1);
  // Both nodes of one name stay; the index finds the later.
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_EQ(Node(d, "dup")->type, "integer");
  EXPECT_EQ(d.nodes[0].colorspace, "lin_rec709");
  // vm is the third node, after the two named dup. The top-level typedef and output add none.
  EXPECT_EQ(d.materials, std::vector<std::string>{"vm"});
  ASSERT_EQ(d.implementations.size(), 1u);
  EXPECT_EQ(d.implementations[0].nodegraph, "g");
}

TEST(MtlxDocument, PathRules) {
  const struct {
    const char* in;
    const char* out;
  } normal[] = {
      {"a\\b\\c.mtlx", "a/b/c.mtlx"},
      {"C:\\x\\.\\y\\..\\z", "C:/x/z"},
      {"C:x/../y", "C:y"},
      {"../../a/./b/../c", "../../a/c"},
      {"a/../../b", "../b"},
      {"/a/../../b", "/b"},
      {"C:/..", "C:/"},
      {"a/b/", "a/b"},
      {"//server/share/../x", "//server/x"},
      {"a//b", "a/b"},
      {"./", ""},
      {"", ""},
      {"/", "/"},
  };
  // Normalising works on the text alone. A ".." that has nothing left to remove is kept in a
  // relative path, so "a/../../b" gives "../b", but dropped at a root, so "/a/../../b" gives "/b".
  // "C:x" without a slash stays relative to its drive, and the server name of a "//" path is never
  // removed.
  for (const auto& c : normal) EXPECT_EQ(MtlxPath_normalize(c.in), c.out) << c.in;
  const struct {
    const char* base;
    const char* path;
    const char* out;
  } resolve[] = {
      {"/doc", "tex/a.png", "/doc/tex/a.png"}, {"/doc", "../a.png", "/a.png"}, {"/doc", "/abs/a.png", "/abs/a.png"},
      {"/doc", "D:\\a.png", "D:/a.png"},        {"", "x/./a.png", "x/a.png"},  {"/doc", "", ""},
      {"rel", "a.png", "rel/a.png"},
  };
  // A path with a leading slash or a drive ignores the base. An empty path stays empty instead of
  // turning into the base folder.
  for (const auto& c : resolve) EXPECT_EQ(MtlxPath_resolve(c.base, c.path), c.out) << c.base << " " << c.path;
  const struct {
    const char* in;
    const char* out;
  } dir[] = {{"a.mtlx", ""}, {"/a.mtlx", ""}, {"/x/a.mtlx", "/x"}, {"x\\y\\a.mtlx", "x\\y"}, {"x/", "x"}};
  // The separators are left as they were, so backslashes survive here. A file directly under "/"
  // gives an empty folder, the same as a bare file name.
  for (const auto& c : dir) EXPECT_EQ(MtlxPath_dirname(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brim
