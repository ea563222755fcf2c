// The XML reader: the outside documents against Python's xml.etree, the
// error reasons, and the constructs the reader skips.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "materialx/xml/xml.h"
#include "mtlx_test_util.h"

namespace brim {
namespace {

// Parses the bytes from a block of exactly their size, so a read past the
// given length is a fault the sanitizer sees.
bool Parse_exact(const std::string& bytes, std::vector<MtlxXmlNode>& nodes, std::string* error) {
  // An empty input gets a block of one byte while the length passed on stays 0. No NUL follows the
  // last byte, so a parser that relied on one would read outside the block.
  std::unique_ptr<char[]> block(new char[bytes.size() ? bytes.size() : 1]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return MtlxXml_parse(block.get(), bytes.size(), nodes, error);
}

// "name(parent)[k=v,...]" per element after the root, blank-separated.
std::string Tree_text(const std::vector<MtlxXmlNode>& nodes) {
  std::string out;
  // Node 0 is the "#root" entry, so the elements start at 1. Parents are indices into the same
  // vector: <a><b/></a> reads "a(0) b(1)", where 0 means top level.
  for (size_t i = 1; i < nodes.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += nodes[i].name + "(" + std::to_string(nodes[i].parent) + ")";
    if (nodes[i].attributes.empty()) continue;
    out += '[';
    for (size_t k = 0; k < nodes[i].attributes.size(); ++k) {
      if (k) out += ',';
      out += nodes[i].attributes[k].first + "=" + nodes[i].attributes[k].second;
    }
    out += ']';
  }
  return out;
}

// Each text must fail with exactly the message given, which fixes both the reason and the line
// where the reader places it.
TEST(MtlxXml, ErrorsCarryTheirReasonAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"<", "XML: truncated tag at line 1"},
      {"ab\n<", "XML: truncated tag at line 2"},
      {"<?xml version=\"1.0\"", "XML: unterminated processing instruction at line 1"},
      {"<!-- x --", "XML: unterminated comment at line 1"},
      {"<!-->", "XML: unterminated comment at line 1"},
      {"<!--->", "XML: unterminated comment at line 1"},
      {"<a><![CDATA[x]]</a>", "XML: unterminated CDATA at line 1"},
      {"</a>", "XML: unbalanced closing tag at line 1"},
      {"<a>\n</b>", "XML: mismatched closing tag </b> at line 2"},
      {"<a></ab>", "XML: mismatched closing tag </ab> at line 1"},
      {"<a></>", "XML: mismatched closing tag </> at line 1"},
      {"< a/>", "XML: bad tag name at line 1"},
      {"<a / >", "XML: bad '/' in tag at line 1"},
      {"<a /", "XML: bad '/' in tag at line 1"},
      {"<a =\"1\"/>", "XML: bad attribute name at line 1"},
      {"<a x/>", "XML: attribute without value at line 1"},
      {"<a x>", "XML: attribute without value at line 1"},
      {"<a x", "XML: attribute without value at line 1"},
      {"<a x=1/>", "XML: unquoted attribute at line 1"},
      {"<a x=", "XML: unquoted attribute at line 1"},
      {"<a x=\"1/>", "XML: unterminated attribute value at line 1"},
      {"<a x='1\"/>", "XML: unterminated attribute value at line 1"},
      {"<a", "XML: unterminated tag at line 1"},
      {"<a x=\"1\" ", "XML: unterminated tag at line 1"},
      {"<a>", "XML: unclosed element <a> at line 1"},
      {"<a>\n</a>\n<b>\n", "XML: unclosed element <b> at line 4"},
      {"<a><b></b>", "XML: unclosed element <a> at line 1"},
      // Only line feeds count: CRLF lines number like LF lines.
      {"<a>\r\n<b/>\r\n<c x=1/></a>", "XML: unquoted attribute at line 3"},
      // An attribute error is placed at its tag's '<'.
      {"<a\n\n x=1/>", "XML: unquoted attribute at line 1"},
  };
  for (const Case& c : cases) {
    std::vector<MtlxXmlNode> nodes;
    std::string error;
    EXPECT_FALSE(Parse_exact(c.text, nodes, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
    // The error pointer is optional: without it the verdict must be the same.
    EXPECT_FALSE(Parse_exact(c.text, nodes, nullptr)) << c.text;
  }
}

// The tree is in the form Tree_text writes. A row with well_formed false must still be accepted by
// MtlxXml_parse; the flag only decides whether xmllint gets to see it.
struct TreeCase {
  const char* text;
  const char* tree;
  bool well_formed;  // xmllint accepts it as a document
};

// The reader is more lenient than XML: several top-level elements, plain text, a repeated
// attribute and an unfinished DOCTYPE all parse. Text, CDATA, comments and processing instructions
// leave no node, and a '>' inside a quoted entity value doesn't end the DOCTYPE. Character
// references become UTF-8: &#233; is 0xE9 and gives the bytes C3 A9.
const TreeCase kTrees[] = {
    {"", "", false},
    {"plain text, no tags", "", false},
    {"<a/><b></b>", "a(0) b(0)", false},
    {"<m><a/><b></b></m>", "m(0) a(1) b(1)", true},
    {"<a><b/><c><d/></c></a>", "a(0) b(1) c(1) d(3)", true},
    {"\xEF\xBB\xBF<a/>", "a(0)", true},
    // The mark is only skipped at the start; elsewhere its bytes are name bytes.
    {"<a><\xEF\xBB\xBF/></a>", "a(0) \xEF\xBB\xBF(1)", false},
    {"<a x = 'q\"<>' y=\"\n\" ></a >", "a(0)[x=q\"<>,y=\n]", false},
    {"<a x = 'q\"&lt;&gt;' ></a >", "a(0)[x=q\"<>]", true},
    {"<a v=\"&amp;&#65;&#x42;&quot;&apos;\"/>", "a(0)[v=&AB\"']", true},
    {"<a v=\"&#X43;\"/>", "a(0)[v=C]", false},
    {"<a v=\"&#233;&#x20AC;&#128512;\"/>", "a(0)[v=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80]", true},
    // Unknown names stay; a ';' beyond twelve bytes leaves a literal '&'.
    {"<a v='&foo; &abcdefghijk; &abcdefghijkl; &; x&y'/>", "a(0)[v=&foo; &abcdefghijk; &abcdefghijkl; &; x&y]", false},
    {"<?xml version=\"1.0\"?><!-- <b/> --><a><![CDATA[<c/>]]>text &amp; more</a><?pi?>", "a(0)", true},
    {"<?><a/>", "a(0)", false},
    {"<!---->\n<a/>", "a(0)", true},
    {"<!DOCTYPE m [ <!ELEMENT m (a)*> <!ENTITY e \"x>y\"> ]><m><a/></m>", "m(0) a(1)", true},
    {"<!DOCTYPE m [ <!ELEMENT m ANY> ]", "", false},
    {"<mx:a xmlns:mx='u' mx:k='1' _b.c-d='2'/>", "mx:a(0)[xmlns:mx=u,mx:k=1,_b.c-d=2]", true},
    {"<a x=\"1\" x=\"2\"/>", "a(0)[x=1,x=2]", false},
};

TEST(MtlxXml, ReadsElementsAndSkipsTheRest) {
  for (const TreeCase& c : kTrees) {
    std::vector<MtlxXmlNode> nodes;
    std::string error;
    // An ASSERT, because the checks below index nodes[0] and follow parent indices, which mean
    // nothing after a failed parse.
    ASSERT_TRUE(Parse_exact(c.text, nodes, &error)) << c.text << ": " << error;
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0].name, "#root");
    EXPECT_EQ(nodes[0].parent, -1);
    EXPECT_EQ(Tree_text(nodes), c.tree) << c.text;
    // Children lists mirror the parent links, in document order.
    for (size_t i = 1; i < nodes.size(); ++i) {
      // The root alone has parent -1, so from node 1 on the parent must be a usable index into
      // nodes.
      const auto& sib = nodes[static_cast<size_t>(nodes[i].parent)].children;
      EXPECT_NE(std::find(sib.begin(), sib.end(), static_cast<int32_t>(i)), sib.end());
    }
  }
}

TEST(MtlxXml, HandWrittenFixturesAreWellFormedToXmllint) {
#if defined(_WIN32)
  GTEST_SKIP() << "xmllint runs on the Linux build";
#else
  // The shell's "command -v" returns nonzero when the program isn't found, which skips the test
  // instead of failing it.
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint missing";
  // One file is rewritten for each row; the process id in its name keeps test processes running
  // side by side from overwriting each other's text.
  const auto path = std::filesystem::temp_directory_path() / ("brim_mtlx_xml_" + std::to_string(brim_test::Mtlx_pid()) + ".xml");
  for (const TreeCase& c : kTrees) {
    // The rows marked false hold what xmllint would refuse, such as two top-level elements or a
    // raw '<' in a value.
    if (!c.well_formed) continue;
    brim_test::Mtlx_write_bytes(path.string(), c.text);
    const std::string cmd = "xmllint --noout " + path.string() + " 2>/dev/null";
    // An EXPECT lets the loop go on to the later rows and to the removal of the file below.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << c.text;
  }
  std::filesystem::remove(path);
#endif
}

TEST(MtlxXml, NoSearchRunsPastTheLength) {
  // The bytes after the length close every construct; none may be seen.
  const std::string text = "<?xml?><!-- --><![CDATA[ ]]><a x='1'/>";
  // The constructs end at offsets 7, 15, 28 and 38, and each length cuts inside one of them. 13
  // leaves "<!-- -", 26 leaves "<![CDATA[ ]", 34 stops just after the opening quote, 36 just after
  // the closing one, and 37 after the '/' with its '>' gone.
  const struct {
    size_t length;
    const char* message;
  } cases[] = {
      {5, "XML: unterminated processing instruction at line 1"},
      {13, "XML: unterminated comment at line 1"},
      {26, "XML: unterminated CDATA at line 1"},
      {34, "XML: unterminated attribute value at line 1"},
      {36, "XML: unterminated tag at line 1"},
      {37, "XML: bad '/' in tag at line 1"},
  };
  for (const auto& c : cases) {
    std::vector<MtlxXmlNode> nodes;
    std::string error;
    EXPECT_FALSE(Parse_exact(text.substr(0, c.length), nodes, &error)) << c.length;
    EXPECT_EQ(error, c.message) << c.length;
  }
}

TEST(MtlxXml, CharacterReferencesWithoutDigitsGiveCodePointZero) {
  // The expected string is built with its length of 3, since a plain C string would end at the
  // first NUL. Both empty references, decimal and hexadecimal, give a zero byte.
  EXPECT_EQ(MtlxXml_decode_entities("&#;x&#x;", 8), std::string("\0x\0", 3));
  // Digits are read up to the first character that isn't one; the rest up to the ';' is dropped,
  // so 65 gives "A".
  EXPECT_EQ(MtlxXml_decode_entities("&#65x;", 6), "A");
}

TEST(MtlxXml, MissingAndEmptyAttributesReadAlike) {
  std::vector<MtlxXmlNode> nodes;
  ASSERT_TRUE(MtlxXml_parse("<a x=\"\" y=\"v\" y=\"w\"/>", 22, nodes, nullptr));
  const MtlxXmlNode& a = nodes[1];
  // MtlxXmlNode_attribute gives an empty string both for x, which is there, and for z, which
  // isn't. Code that must tell them apart needs MtlxXmlNode_find_attribute, which returns null
  // only for z.
  EXPECT_EQ(MtlxXmlNode_attribute(a, "x"), "");
  EXPECT_EQ(MtlxXmlNode_attribute(a, "z"), "");
  ASSERT_NE(MtlxXmlNode_find_attribute(a, "x"), nullptr);
  EXPECT_EQ(MtlxXmlNode_find_attribute(a, "z"), nullptr);
  // Both y attributes stay in the list and a lookup takes the first. Names are compared with their
  // case, so "Y" finds nothing.
  EXPECT_EQ(MtlxXmlNode_attribute(a, "y"), "v");
  EXPECT_EQ(MtlxXmlNode_find_attribute(a, "Y"), nullptr);
}

// Names and values may hold blanks, line feeds or '=', which would break the blank-separated line
// format; as hex digits they can't. An empty string becomes "-" so that its field doesn't vanish:
// "A\n" gives "410a".
std::string Hex(const std::string& s) {
  if (s.empty()) return "-";
  static const char* d = "0123456789abcdef";
  std::string out;
  // Read as unsigned: a UTF-8 byte of 0x80 or more could be negative as a plain char, and the
  // shift would index before the digit table.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The oracle's line format for our tree; namespace declarations are left
// out as ElementTree does.
std::vector<std::string> Oracle_lines(const std::string& path, const std::vector<MtlxXmlNode>& nodes) {
  std::vector<std::string> out{"F " + path};
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::vector<std::string> attrs;
    for (const auto& a : nodes[i].attributes) {
      // rfind with position 0 is a prefix test, so "xmlns:mx" goes but a name like "xmlnsfoo"
      // stays.
      if (a.first == "xmlns" || a.first.rfind("xmlns:", 0) == 0) continue;
      attrs.push_back(Hex(a.first) + "=" + Hex(a.second));
    }
    // The count is of the attributes left after the filter, which is why they are collected before
    // the line is begun. <m><a x="1"/></m> gives "E 0 6d 0" and "E 1 61 1 78=31".
    std::string line = "E " + std::to_string(nodes[i].parent) + " " + Hex(nodes[i].name) + " " + std::to_string(attrs.size());
    for (const auto& a : attrs) line += " " + a;
    out.push_back(line);
  }
  return out;
}

TEST(MtlxXml, TestdataMatchesElementTree) {
  BRIM_MTLX_NEED_TESTDATA();
  const auto docs = brim_test::Mtlx_testdata_documents();
  // Guards against a nearly empty folder, with which the loops below would pass while comparing
  // next to nothing.
  ASSERT_GT(docs.size(), 200u);
  std::map<std::string, std::vector<std::string>> ours;
  for (const auto& path : docs) {
    const std::string bytes = brim_test::Mtlx_read_bytes(path);
    std::vector<MtlxXmlNode> nodes;
    std::string error;
    ASSERT_TRUE(Parse_exact(bytes, nodes, &error)) << path << ": " << error;
    ASSERT_GT(nodes.size(), 1u) << path;
    ours[path] = Oracle_lines(path, nodes);
  }
#if defined(_WIN32)
  // The parsing above has already been checked here; the skip only leaves out the comparison.
  GTEST_SKIP() << "xml.etree comparison runs on the Linux build";
#else
  std::string names;
  for (const auto& p : docs) names += p + "\n";
  // A single run of the script gets all the paths, one per line, and answers for all of them.
  const std::string answer = brim_test::Mtlx_python("xml/oracle/xml_oracle.py", names);
  ASSERT_FALSE(answer.empty()) << "the xml.etree oracle did not run";
  std::map<std::string, std::vector<std::string>> theirs;
  std::istringstream in(answer);
  std::string line, current;
  while (std::getline(in, line)) {
    // An "F" line opens a document and is stored with it, as in Oracle_lines. Output before the
    // first "F" would land under an empty path and upset the size check below.
    if (line.rfind("F ", 0) == 0) current = line.substr(2);
    theirs[current].push_back(line);
  }
  ASSERT_EQ(theirs.size(), ours.size());
  // ElementTree refuses a raw '<' inside an attribute value, which this
  // reader takes as part of the value; those documents are named here and
  // must be refused there.
  const std::set<std::string> raw_lt = {"resources/Materials/TestSuite/stdlib/texture/udim.mtlx"};
  // Document paths start with this folder, and the length of root is cut off to compare them with
  // the relative names in raw_lt.
  const std::string root = brim_test::Mtlx_testdata_dir() + "/";
  for (const auto& [path, lines] : ours) {
    // A path the oracle didn't answer for gets an empty list here and so fails the comparison.
    const auto& answer = theirs[path];
    if (raw_lt.count(path.substr(root.size()))) {
      // A refusal is two lines: the "F" line and one "X" line with the reason.
      ASSERT_EQ(answer.size(), 2u) << path;
      EXPECT_EQ(answer[1].rfind("X not well-formed", 0), 0u) << path;
      continue;
    }
    EXPECT_EQ(answer, lines) << path;
  }
#endif
}

}  // namespace
}  // namespace brim
