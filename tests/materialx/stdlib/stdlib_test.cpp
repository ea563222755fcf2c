// The standard node table against the library nodedefs of the test data,
// and the text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "materialx/stdlib/stdlib.h"
#include "materialx/xml/xml.h"
#include "mtlx_test_util.h"

namespace brim {
namespace {

// Checks the standard node table for its size, for having one instance across threads and for
// looking up defaults, and then the helpers that classify categories, split nodedef names,
// normalize type names, parse number lists and hash text. The helper tests mostly run an array of
// cases through one loop, so a new case is a new row. The last test depends on the library files
// of the test data: it gathers their nodedef inputs into a nested map, compares the table rows
// with it and accepts only the differences listed in `kept`.
TEST(MtlxStdlib, TableHoldsItsRowsAndCategories) {
  const MtlxStdTable& t = Mtlx_stdlib_table();
  size_t rows = 0, with_rows = 0;
  for (const auto& [cat, list] : t) {
    rows += list.size();
    // A category can be present with an empty list, known by name only, so those with rows are
    // counted apart from the size of the map. The three totals must be updated together when rows
    // or names are added: 132 + 48 - 17 gives 163 keys.
    with_rows += !list.empty();
    for (const MtlxStdInput* r : list) EXPECT_EQ(cat, r->node);
  }
  EXPECT_EQ(rows, 451u);
  EXPECT_EQ(with_rows, 132u);
  // 48 further names, 17 of which already have rows.
  EXPECT_EQ(t.size(), 132u + 48u - 17u);
  for (const char* c : {"surface", "standard_surface", "open_pbr_surface", "surface_unlit", "UsdPreviewSurface"})
    EXPECT_TRUE(Mtlx_is_known_category(c)) << c;
  EXPECT_FALSE(Mtlx_is_known_category("vevuvez"));
}

TEST(MtlxStdlib, TableIsBuiltOnceUnderConcurrentFirstUseWorkerCount) {
  // The vector has its full size before a thread starts and each thread writes only its own
  // element, so the writes need no lock.
  std::vector<const MtlxStdTable*> seen(15);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop goes on changing it while the threads run.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Mtlx_stdlib_table(); });
  for (auto& th : threads) th.join();
  // Equal addresses show that all the threads got the same table, not merely equal copies.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(MtlxStdlib, DefaultsFollowTheFirstRow) {
  std::string type = "untouched";
  EXPECT_STREQ(Mtlx_stdlib_default("multiply", "in2", &type), "1");
  // "T" marks an input that takes the output type of its node; RowsAgainstLibraryNodedefs resolves
  // it that way.
  EXPECT_EQ(type, "T");
  // multiply lists in1 twice; the first row answers.
  EXPECT_STREQ(Mtlx_stdlib_default("multiply", "in1", nullptr), "0");
  const char* file = Mtlx_stdlib_default("image", "file", &type);
  // An empty default is still a result. Null is kept for inputs the table doesn't have, so callers
  // must test the pointer and not the text.
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file, "");
  EXPECT_EQ(type, "filename");
  type = "untouched";
  // A failed lookup returns null and leaves the caller's type string as it was, whether the input
  // or the whole node is missing.
  EXPECT_EQ(Mtlx_stdlib_default("image", "nosuch", &type), nullptr);
  EXPECT_EQ(Mtlx_stdlib_default("nosuchnode", "in", &type), nullptr);
  EXPECT_EQ(type, "untouched");
  // Reader categories match by prefix, so even a made-up suffix such as "Anything" finds the
  // shared rows.
  EXPECT_STREQ(Mtlx_stdlib_default("UsdPrimvarReader_float3", "fallback", &type), "0");
  EXPECT_STREQ(Mtlx_stdlib_default("UsdPrimvarReaderAnything", "varname", nullptr), "");
  EXPECT_STREQ(Mtlx_stdlib_default("standard_surface", "base_color", nullptr), "0.8, 0.8, 0.8");
}

TEST(MtlxStdlib, KnownCategories) {
  const struct {
    const char* category;
    // Matching is exact and case-sensitive apart from the reader prefix: "UsdPrimvarReader_half9"
    // passes on the prefix alone, while "UsdPrimvarReade" is one letter short of it and fails.
    bool known;
  } cases[] = {{"image", true},        {"UsdPrimvarReader_float2", true}, {"UsdPrimvarReader_half9", true},
               {"UsdPrimvarReade", false}, {"frame", true},              {"volumematerial", true},
               {"Image", false},       {"", false},                     {"mycustomnode", false}};
  for (const auto& c : cases) EXPECT_EQ(Mtlx_is_known_category(c.category), c.known) << c.category;
}

TEST(MtlxStdlib, NodedefNames) {
  // After "ND_" a known category is taken whole, and what follows it can be the type. In
  // "ND_dielectric_bsdf" the category uses up the name, so the type is empty, while
  // "ND_layer_bsdf" leaves "bsdf", reported as "BSDF". An unknown category ends before the first
  // type name. Two trailing types, as in "ND_mynode_vector3_color3", leave the type empty.
  const struct {
    const char* name;
    const char* category;
    const char* type;
    bool result;
  } cases[] = {
      {"ND_image_color3", "image", "color3", true},
      {"ND_standard_surface_surfaceshader", "standard_surface", "surfaceshader", true},
      {"ND_open_pbr_surface_surfaceshader", "open_pbr_surface", "surfaceshader", true},
      // The longest known prefix wins over a shorter one ("surface").
      {"ND_surface_unlit", "surface_unlit", "", true},
      {"ND_mynode_color3", "mynode", "color3", true},
      {"ND_mynode_vector3_color3", "mynode", "", true},
      {"ND_mix_color3_color3", "mix", "", true},
      {"ND_dielectric_bsdf", "dielectric_bsdf", "", true},
      {"ND_layer_bsdf", "layer", "BSDF", true},
      {"ND_mymix_edf", "mymix", "EDF", true},
      {"ND_add_float", "add", "float", true},
      {"ND_", "", "", true},
      {"ND_color3", "color3", "", true},
      {"image", "image", "", true},
      {"mynode", "mynode", "", false},
  };
  for (const auto& c : cases) {
    // The starting values show that both strings are overwritten in each case, also when the
    // result is false or a part is empty.
    std::string category = "x", type = "y";
    // Without the "ND_" prefix the result tells whether the name is a known category: "image"
    // gives true and "mynode" false, yet both are copied to the category.
    EXPECT_EQ(Mtlx_parse_nodedef_name(c.name, &category, &type), c.result) << c.name;
    EXPECT_EQ(category, c.category) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // Either output may be null when the caller only wants the result.
  EXPECT_TRUE(Mtlx_parse_nodedef_name("ND_image_color3", nullptr, nullptr));
}

TEST(MtlxStdlib, TypeNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"color3f", "color3"},   {"texCoord2f", "vector2"}, {"normal3f", "vector3"}, {"int", "integer"},
               {"bool", "boolean"},     {"asset", "filename"},     {"token", "string"},     {"half", "float"},
               {"matrix4d", "matrix44"}, {"terminal", "surfaceshader"}, {"color3", "color3"},
               {"surfaceshader", "surfaceshader"}, {"myType", "myType"}, {"", ""}, {"float[]", "floatarray"},
               {"color3f[]", "color3farray"}, {"[]", "[]"}, {"Color3f", "Color3f"}};
  // Aliases are matched with case and unknown names pass through unchanged. An array suffix is
  // handled after its base: "color3f[]" becomes "color3" plus "array", while "[]" has no base and
  // stays as it is.
  for (const auto& c : cases) EXPECT_EQ(Mtlx_normalize_type(c.in), c.out) << c.in;
}

TEST(MtlxStdlib, ShaderTypesAndChannelCounts) {
  for (const char* t : {"BSDF", "EDF", "VDF", "surfaceshader", "volumeshader", "displacementshader", "lightshader",
                        "material"})
    EXPECT_TRUE(Mtlx_is_shader_type(t)) << t;
  // Shader types are compared with case, so "bsdf" isn't one although "BSDF" is.
  for (const char* t : {"bsdf", "color3", "", "surface"}) EXPECT_FALSE(Mtlx_is_shader_type(t)) << t;
  const struct {
    const char* type;
    int32_t n;
  } counts[] = {{"float", 1}, {"integer", 1}, {"boolean", 1}, {"vector2", 2}, {"color3", 3},
                {"vector3", 3}, {"color4", 4}, {"vector4", 4}, {"string", 0}, {"matrix33", 0}};
  // A count of 0 marks types that aren't handled as one to four channels, such as strings and
  // matrices.
  for (const auto& c : counts) EXPECT_EQ(Mtlx_type_channel_count(c.type), c.n) << c.type;
}

TEST(MtlxStdlib, ValueTexts) {
  // Parsing stops at the first token that isn't a number or a boolean and keeps what came before:
  // "1, x, 3" yields one value and succeeds, "yes 1" yields none and fails. Numbers out of range
  // become infinity or 0 and don't end the list.
  const struct {
    const char* text;
    std::vector<float> values;
  } cases[] = {
      {"0.8, 0.8,0.8", {0.8f, 0.8f, 0.8f}},
      {"[1 2.5 -3e2]", {1.0f, 2.5f, -300.0f}},
      {"(0.5, 1)", {0.5f, 1.0f}},
      {"True", {1.0f}},
      {"false", {0.0f}},
      {"true, 2", {1.0f, 2.0f}},
      {"yes 1", {}},
      {"", {}},
      {"1, x, 3", {1.0f}},
      {"+4 .5", {4.0f, 0.5f}},
      {"+-4", {}},
      {"1e999 -1e999 1e-999", {INFINITY, -INFINITY, 0.0f}},
      {"1 2 3 4 5 6", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    float v[4] = {-7, -7, -7, -7};
    // The odd starting count shows that the count is written on failure too, as 0.
    size_t n = 99;
    // The capacity is 4, so the six-number text fills four values, drops the rest and still
    // succeeds.
    EXPECT_EQ(Mtlx_parse_floats(c.text, v, 4, &n), !c.values.empty()) << c.text;
    // This has to stop the test on a mismatch, since n then bounds the reads from the expected
    // values.
    ASSERT_EQ(n, c.values.size()) << c.text;
    for (size_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(v[i], c.values[i]) << c.text << " #" << i;
  }
  float one;
  // The count pointer is optional, and a null text is a plain failure.
  EXPECT_TRUE(Mtlx_parse_floats("3", &one, 1, nullptr));
  EXPECT_FALSE(Mtlx_parse_floats(nullptr, &one, 1, nullptr));
}

TEST(MtlxStdlib, LowerCaseAndFnv) {
  // Only ASCII letters change. The last two bytes are the UTF-8 form of an accented capital and
  // must come through untouched.
  EXPECT_EQ(Mtlx_to_lower("AbC_Z9\xC3\x89"), "abc_z9\xC3\x89");
  // Published FNV-1a 64 values.
  EXPECT_EQ(Mtlx_fnv1a("", 0, kMtlxFnvOffset), 0xCBF29CE484222325ull);
  EXPECT_EQ(Mtlx_fnv1a("a", 1, kMtlxFnvOffset), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(Mtlx_fnv1a("foobar", 6, kMtlxFnvOffset), 0x85944171F73967E8ull);
  // The hash can be continued: feeding the hash of "foo" in as the start for "bar" gives the hash
  // of "foobar", so a key can be hashed in pieces.
  EXPECT_EQ(Mtlx_fnv1a("bar", 3, Mtlx_fnv1a("foo", 3, kMtlxFnvOffset)), 0x85944171F73967E8ull);
}

// A nodedef input from the library files.
struct LibInput {
  // Overloads of a node declare the same input with different types, so one input name collects
  // several of these. The output type is kept to resolve rows typed "T".
  std::string nodedef, output_type, type, value;
};

// Compares a table default with a library default, first as text, which covers file names and
// other strings, then as numbers. The arguments aren't interchangeable: "0" for ours matches "0.0,
// 0.0, 0.0", but not the other way round.
bool Same_default(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return true;
  float a[16], b[16];
  size_t na = 0, nb = 0;
  const bool fa = Mtlx_parse_floats(ours.c_str(), a, 16, &na), fb = Mtlx_parse_floats(theirs.c_str(), b, 16, &nb);
  // Texts that differ can only be equal as numbers, so both sides must parse. This also means that
  // each count below is at least 1.
  if (!fa || !fb) return false;
  // A single value stands for every channel of a T-typed input.
  for (size_t i = 0; i < nb; ++i) {
    // Differing counts fail at i = 0 unless ours is a single value, so the index never passes the
    // values that were parsed.
    if (std::fabs(a[na == 1 ? 0 : i] - b[i]) > 1e-6f || (na != 1 && na != nb)) return false;
  }
  return true;
}

TEST(MtlxStdlib, RowsAgainstLibraryNodedefs) {
  BRIM_MTLX_NEED_TESTDATA();
  std::map<std::string, std::map<std::string, std::vector<LibInput>>> lib;  // category -> input -> nodedefs
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(brim_test::Mtlx_testdata_dir()) / "libraries")) {
    if (e.path().extension() != ".mtlx") continue;
    const std::string bytes = brim_test::Mtlx_read_bytes(e.path().string());
    std::vector<MtlxXmlNode> nodes;
    ASSERT_TRUE(MtlxXml_parse(bytes.data(), bytes.size(), nodes, nullptr)) << e.path();
    // The parser fills one flat vector and children are indices into it, so this loop needs no
    // recursion.
    for (const auto& n : nodes) {
      if (n.name != "nodedef") continue;
      // The type is settled before the inputs are read, because an output may follow them. An
      // attribute on the nodedef wins, otherwise the first output that has a type.
      std::string out_type = MtlxXmlNode_attribute(n, "type");
      for (int32_t c : n.children) {
        if (nodes[c].name == "output" && out_type.empty()) out_type = MtlxXmlNode_attribute(nodes[c], "type");
      }
      for (int32_t c : n.children) {
        const auto& port = nodes[c];
        // Tokens are gathered like inputs, as the table makes no difference between them.
        if (port.name != "input" && port.name != "token") continue;
        lib[MtlxXmlNode_attribute(n, "node")][MtlxXmlNode_attribute(port, "name")].push_back(
            {MtlxXmlNode_attribute(n, "name"), out_type, MtlxXmlNode_attribute(port, "type"),
             MtlxXmlNode_attribute(port, "value")});
      }
    }
  }
  // Where the table knowingly differs from the library files.
  const std::set<std::string> kept = {
      "UsdUVTexture.wrapS: default 'periodic'",
      "UsdUVTexture.wrapT: default 'periodic'",
      "UsdUVTexture.fallback: type",
      "UsdUVTexture.scale: type",
      "UsdUVTexture.bias: type",
      "UsdUVTexture.sourceColorSpace: no such input",
      "swizzle.in: no nodedef",
      "swizzle.channels: no nodedef",
      "gltf_normalmap.factor: no such input",
      "geompropvalueuniform.default: default ''",
      "place2d.texcoord: default '0.0, 0.0'",
      "disney_principled.basecolor: no such input",
      "convert.in: type",
      "conductor_bsdf.ior: default '0.183, 0.421, 1.373'",
      "conductor_bsdf.extinction: default '3.424, 2.346, 1.770'",
      "atan2.in1: no such input",
      "atan2.in2: no such input",
      "normalmap.space: no such input",
      "premult.in: default '0.0, 0.0, 0.0, 1.0'",
      "unpremult.in: default '0.0, 0.0, 0.0, 1.0'",
      "gltf_pbr.attenuation_distance: default ''",
      "thin_film_bsdf.thickness: no nodedef",
      "thin_film_bsdf.ior: no nodedef",
      "gltf_colorimage.factor: no such input",
  };
  std::vector<std::string> differences;
  // Each row gets at most one reason, from the broadest to the narrowest: no nodedef, no such
  // input, type, default.
  for (const auto& [cat, rows] : Mtlx_stdlib_table()) {
    for (const MtlxStdInput* r : rows) {
      const std::string key = cat + "." + r->input;
      const auto c = lib.find(cat);
      std::string why;
      if (c == lib.end()) {
        why = "no nodedef";
      } else if (!c->second.count(r->input)) {
        why = "no such input";
      } else {
        bool type_ok = false, value_ok = false;
        std::string seen;
        for (const LibInput& in : c->second.at(r->input)) {
          // One matching overload is enough. A "T" row matches the overloads whose input type
          // equals their own output type.
          const bool t = std::string(r->type) == "T" ? in.type == in.output_type : in.type == r->type;
          type_ok |= t;
          // Defaults are compared only where the type matched, so the right value on an overload
          // of another type doesn't count.
          if (t && Same_default(r->default_value, in.value)) value_ok = true;
          // The first default that isn't empty is quoted in the message, so '' in an entry means
          // that no matching overload gave one.
          if (t && seen.empty()) seen = in.value;
        }
        if (!type_ok) why = "type";
        else if (!value_ok) why = "default '" + seen + "'";
      }
      // This text must equal an entry of `kept` to the letter. As it quotes the library's default,
      // a changed default there shows up as a new difference.
      if (!why.empty()) differences.push_back(key + ": " + why);
    }
  }
  for (const auto& d : differences) EXPECT_TRUE(kept.count(d)) << d;
}

}  // namespace
}  // namespace brim
