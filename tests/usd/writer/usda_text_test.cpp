// The usda serialiser: the layer text byte for byte, the array jobs, the
// quoting and asset rules, and the same bytes on one thread and on many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_usda.h"

namespace brim_usdw {
namespace {

// Builds small layers by hand and compares the serialised text with literal strings, so a change
// in spacing, key order or number format shows up here. Text runs the serialiser and joins its
// spans, and Body also checks and cuts off the default header so that tests can spell out only the
// prims. One test stops after the header stage to look at how arrays are split into jobs. The last
// one compares the joined bytes of a serial and a parallel run on a large layer.
std::string Joined(const PieceList& pieces) {
  std::string out;
  uint64_t total = 0;
  for (const auto& [p, n] : pieces.spans) {
    out.append(p, n);
    total += n;
  }
  // The total reported by the serialiser must match the sum of the span lengths, so each test that
  // joins pieces checks this too.
  EXPECT_EQ(total, pieces.total);
  return out;
}

std::string Text(const Layer& l, bool serial = true) {
  PieceList pieces;
  EXPECT_TRUE(BrimUsdWriter_serialize_usda(l, serial, &pieces));
  return Joined(pieces);
}

// A layer with nothing set still writes its unit scale and up axis. Tests that change either one
// must use Text, because Body expects exactly this header.
const char kHeader[] = "#usda 1.0\n(\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n";

// The text after the header, for layers made with the default header.
std::string Body(const Layer& l) {
  const std::string t = Text(l);
  EXPECT_EQ(t.compare(0, sizeof kHeader - 1, kHeader), 0) << t;
  // sizeof counts the closing zero byte, hence the minus 1. The check above does not stop the
  // test, and substr throws if the text is shorter than the header.
  return t.substr(sizeof kHeader - 1);
}

// The storage of a list as the pool's shared byte buffer.
template <class T>
std::shared_ptr<const void> Bytes(const std::shared_ptr<std::vector<T>>& list) {
  // The result points at the first element but shares ownership of the whole vector, so the
  // storage lives as long as an array refers to it. The vector must not grow afterwards, since
  // that could move the elements.
  return std::shared_ptr<const void>(list, list->data());
}

TEST(UsdaText, ExampleLayerByteForByte) {
  Layer l;
  l.default_prim = "Root";
  l.creator = "BrimUSD";
  l.doc = "Written by BrimUSD (Zarnwell BrimEngine)";
  const int32_t root = l.add_prim_spec(0, "Root", "Xform", 0);
  l.prims[root].kind = "assembly";
  const int32_t mesh = l.add_prim_spec(root, "Mesh", "Mesh", 0);
  // Six floats with 3 components make two tuples, the minimum and maximum corner.
  const int32_t extent = l.add_float_array({-1, -1, 0, 1, 1, 0}, 3, 24);
  const int32_t counts = l.add_int_array({4});
  l.prims[mesh].add_array_property("extent", "float3[]", extent, false);
  l.prims[mesh].add_array_property("faceVertexCounts", "int[]", counts, false);
  l.prims[mesh].add_relationship_target("material:binding", "/Root/Materials/M");
  // The header keys come out in alphabetical order, whatever order the fields were set in. The
  // first child follows the opening brace without a blank line.
  const char* expect =
      "#usda 1.0\n"
      "(\n"
      "    customLayerData = {\n"
      "        string creator = \"BrimUSD\"\n"
      "    }\n"
      "    defaultPrim = \"Root\"\n"
      "    doc = \"Written by BrimUSD (Zarnwell BrimEngine)\"\n"
      "    metersPerUnit = 1\n"
      "    upAxis = \"Y\"\n"
      ")\n"
      "\n"
      "def Xform \"Root\" (\n"
      "    kind = \"assembly\"\n"
      ")\n"
      "{\n"
      "    def Mesh \"Mesh\"\n"
      "    {\n"
      "        float3[] extent = [(-1, -1, 0), (1, 1, 0)]\n"
      "        int[] faceVertexCounts = [4]\n"
      "        rel material:binding = </Root/Materials/M>\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(Text(l), expect);
  // The parallel path must give the same text even for a layer this small.
  EXPECT_EQ(Text(l, false), expect);
}

TEST(UsdaText, HeaderAloneAndTimeCodes) {
  Layer l;
  EXPECT_EQ(Text(l), kHeader);
  l.up_axis = "Z";
  l.meters_per_unit = 0.01;
  // This one rate is written under two keys, framesPerSecond and timeCodesPerSecond.
  l.time_codes_per_second = 24;
  l.start_time_code = 1;
  l.end_time_code = 240.5;
  EXPECT_EQ(Text(l),
            "#usda 1.0\n(\n    endTimeCode = 240.5\n    framesPerSecond = 24\n    metersPerUnit = 0.01\n"
            "    startTimeCode = 1\n    timeCodesPerSecond = 24\n    upAxis = \"Z\"\n)\n");
  // A negative rate drops all four time keys, although the start and end codes are still set from
  // above.
  l.time_codes_per_second = -1;
  EXPECT_EQ(Text(l), "#usda 1.0\n(\n    metersPerUnit = 0.01\n    upAxis = \"Z\"\n)\n");
}

TEST(UsdaText, BlankLinesBetweenChildren) {
  Layer l;
  // The last argument picks the specifier: 0 writes def, 1 over and 2 class. A null type leaves
  // the type name out. Blank lines go before a root prim, between siblings and between the
  // properties and the first child.
  const int32_t a = l.add_prim_spec(0, "A", "Xform", 0);
  l.add_prim_spec(a, "B", nullptr, 0);
  l.add_prim_spec(a, "C", "Scope", 1);
  const int32_t d = l.add_prim_spec(0, "D", nullptr, 2);
  l.prims[d].add_int_property("n", 3);
  l.add_prim_spec(d, "E", nullptr, 0);
  EXPECT_EQ(Body(l),
            "\ndef Xform \"A\"\n{\n    def \"B\"\n    {\n    }\n\n    over Scope \"C\"\n    {\n    }\n}\n"
            "\nclass \"D\"\n{\n    int n = 3\n\n    def \"E\"\n    {\n    }\n}\n");
}

TEST(UsdaText, PrimMetadataInOrder) {
  Layer l;
  const int32_t p = l.add_prim_spec(0, "P", "Xform", 0);
  PrimSpec& s = l.prims[p];
  s.kind = "component";
  // Setting active to 0 writes active = false. A prim that leaves the field alone, as in the other
  // tests, gets no such line.
  s.active = 0;
  s.instanceable = 1;
  // Metadata is ordered by key with the word prepend ignored, so apiSchemas comes right after
  // active.
  s.api_schemas = {"MaterialBindingAPI", "SkelBindingAPI"};
  s.payloads = {{"./a.usda", ""}};
  // Each reference is an asset and a prim path. An empty asset leaves just the path in angle
  // brackets, and the empty path of the payload above leaves just the asset.
  s.references = {{"./p.usda", "/Proto"}, {"", "/Local"}};
  EXPECT_EQ(Body(l),
            "\ndef Xform \"P\" (\n    active = false\n"
            "    prepend apiSchemas = [\"MaterialBindingAPI\", \"SkelBindingAPI\"]\n"
            "    instanceable = true\n    kind = \"component\"\n    prepend payload = @./a.usda@\n"
            "    prepend references = [@./p.usda@</Proto>, </Local>]\n)\n{\n}\n");
  // One reference has no brackets.
  l.prims[p] = PrimSpec{};
  // Assigning a fresh PrimSpec cleared the name as well, so it is set again. The type stays empty,
  // which is why the text says def with no type name.
  l.prims[p].name = "P";
  l.prims[p].references = {{"", "/Local"}};
  EXPECT_EQ(Body(l), "\ndef \"P\" (\n    prepend references = </Local>\n)\n{\n}\n");
}

TEST(UsdaText, PropertyForms) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "S", "Shader", 0)];
  s.add_declaration("outputs:surface", "token");
  s.add_connection("inputs:diffuseColor", "color3f", "/M/T.outputs:rgb");
  Property& both = s.add_float_property("inputs:roughness", 0.5f, "float");
  // A property with both a value and connections takes two lines, the value first. Two targets
  // need brackets, while the single one above has none.
  both.connections = {"/M/A.outputs:r", "/M/B.outputs:r"};
  Property& pv = s.add_token_property("info:id", "UsdPreviewSurface", true);
  pv.custom = 1;
  Property& prim = s.add_array_property("primvars:st", "texCoord2f[]", l.add_float_array({0, 1}, 2, 20), false);
  // The three metadata fields are set in one order and written in alphabetical order: colorSpace,
  // elementSize, interpolation.
  prim.interpolation = "faceVarying";
  prim.element_size = 2;
  prim.color_space = "raw";
  Property& ts = s.add_property("xformOp:translate", "double3");
  Value v;
  v.kind = ValueKind::Tuple;
  v.tuple_type = 23;
  v.tuple_count = 3;
  v.numbers[0] = 0.1;
  v.numbers[1] = 2;
  v.numbers[2] = -3;
  // With samples but no default value, the property first gets a plain declaration line and then
  // the timeSamples block. The uniform keyword appears only on the declaration.
  ts.time_samples = {{1, v}, {2.5, v}};
  ts.uniform = 1;
  EXPECT_EQ(Body(l),
            "\ndef Shader \"S\"\n{\n"
            "    token outputs:surface\n"
            "    color3f inputs:diffuseColor.connect = </M/T.outputs:rgb>\n"
            "    float inputs:roughness = 0.5\n"
            "    float inputs:roughness.connect = [</M/A.outputs:r>, </M/B.outputs:r>]\n"
            "    custom uniform token info:id = \"UsdPreviewSurface\"\n"
            "    texCoord2f[] primvars:st = [(0, 1)] (\n"
            "        colorSpace = \"raw\"\n        elementSize = 2\n        interpolation = \"faceVarying\"\n    )\n"
            "    uniform double3 xformOp:translate\n"
            "    double3 xformOp:translate.timeSamples = {\n        1: (0.1, 2, -3),\n        2.5: (0.1, 2, -3),\n    }\n"
            "}\n");
}

TEST(UsdaText, RepeatedPropertiesAreWrittenTwice) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "M", "Mesh", 0)];
  // Array properties are not merged by name, so both adds reach the text in the order they were
  // made.
  s.add_array_property("points", "point3f[]", l.add_float_array({1, 2, 3}, 3, 24), false);
  s.add_array_property("points", "point3f[]", l.add_float_array({4, 5, 6}, 3, 24), false);
  // An empty target declares the relationship without a value.
  s.add_relationship_target("proxyPrim", "");
  s.add_relationship_target("targets", "/A");
  // Relationships do merge by name: the second target joins the first in one bracketed list.
  s.add_relationship_target("targets", "/B");
  EXPECT_EQ(Body(l),
            "\ndef Mesh \"M\"\n{\n    point3f[] points = [(1, 2, 3)]\n    point3f[] points = [(4, 5, 6)]\n"
            "    rel proxyPrim\n    rel targets = [</A>, </B>]\n}\n");
}

TEST(UsdaText, QuotingAndAssets) {
  // Control characters below 0x20 are dropped, except the newline, which becomes a backslash and
  // n. So a carriage return and newline pair leaves only the newline escape. Byte 0x7f and the
  // bytes of UTF-8 text pass through unchanged.
  const struct {
    const char* in;
    const char* quoted;
  } quotes[] = {
      {"a\tb\nc", "\"ab\\nc\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""}, {"back\\slash", "\"back\\\\slash\""},
      {"\x01\x1f\x7f", "\"\x7f\""}, {"caf\xc3\xa9", "\"caf\xc3\xa9\""}, {"", "\"\""}, {"\r\n", "\"\\n\""},
  };
  for (const auto& q : quotes) {
    std::string t;
    BrimUsdWriter_usda_quote(&t, q.in);
    EXPECT_EQ(t, q.quoted);
  }
  // An @ inside the path switches the delimiter from one @ to three. Quotes and backslashes are
  // not escaped here, unlike in quoted strings.
  const struct {
    const char* in;
    const char* asset;
  } assets[] = {
      {"tex/a.png", "@tex/a.png@"}, {"a@b.png", "@@@a@b.png@@@"}, {"", "@@"}, {"q\"\\", "@q\"\\@"},
  };
  for (const auto& a : assets) {
    std::string t;
    BrimUsdWriter_usda_asset(&t, a.in);
    EXPECT_EQ(t, a.asset);
  }
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "T", nullptr, 0)];
  // The same rules must hold when the values are reached through properties and not by calling the
  // helpers directly.
  s.add_string_property("s", "one\ttwo\nthree");
  s.add_asset_property("inputs:file", "pkg[a@b].png");
  EXPECT_EQ(Body(l), "\ndef \"T\"\n{\n    string s = \"onetwo\\nthree\"\n    asset inputs:file = @@@pkg[a@b].png@@@\n}\n");
}

TEST(UsdaText, ScalarAndTupleValues) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "V", nullptr, 0)];
  // Each call adds another property named v. This works because repeated names are all written, so
  // the expected text lists the cases in call order.
  auto add = [&](const char* type, ValueKind kind, std::initializer_list<double> nums, uint8_t tuple = 0) {
    Property& p = s.add_property("v", type);
    p.value.kind = kind;
    p.value.tuple_type = tuple;
    p.value.tuple_count = static_cast<uint8_t>(nums.size());
    int i = 0;
    for (double d : nums) p.value.numbers[i++] = d;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN is not equal to zero, so as a bool it is written as 1.
  add("bool", ValueKind::Bool, {nan});
  add("bool", ValueKind::Bool, {0});
  // -9e18 fits in 64 bits and is exact as a double, so all its digits can be checked.
  add("int64", ValueKind::Int, {-9e18});
  add("float", ValueKind::Float, {0.1});
  // Text has no form here for values that are not finite: NaN becomes 0 and an infinity becomes
  // the largest finite number of its type. 1e300 is too large for a float and is clamped the same
  // way.
  add("float", ValueKind::Float, {nan});
  add("float", ValueKind::Float, {-inf});
  add("float", ValueKind::Float, {1e300});
  add("half", ValueKind::Half, {-0.0});
  add("double", ValueKind::Double, {0.1});
  add("double", ValueKind::Double, {inf});
  add("double", ValueKind::Double, {-0.0});
  // The real part is last in numbers and first in the text, so {0.25, 0.5, 0.75, 1} is written as
  // (1, 0.25, 0.5, 0.75). All three quaternion types do this.
  add("quatf", ValueKind::Tuple, {0.25, 0.5, 0.75, 1}, 17);
  add("quatd", ValueKind::Tuple, {0.1, 0.2, 0.3, 0.9}, 16);
  add("quath", ValueKind::Tuple, {0, 0, 0, 1}, 18);
  add("double3", ValueKind::Tuple, {0.1, 1e-5, 3}, 23);
  // The same numbers as in the double3 above give the same text, since 0.1 narrowed to float has
  // 0.1 as its shortest digits. The exponent has at least two digits, as in 1e-05.
  add("float3", ValueKind::Tuple, {0.1, 1e-5, 3}, 24);
  add("int2", ValueKind::Tuple, {3, -4}, 22);
  Property& list = s.add_token_list_property("l", {"a", "b\"c"}, false);
  (void)list;
  // An empty list still writes its brackets, so it differs from a property without a value.
  s.add_token_list_property("e", {}, true);
  EXPECT_EQ(Body(l),
            "\ndef \"V\"\n{\n"
            "    bool v = 1\n    bool v = 0\n    int64 v = -9000000000000000000\n"
            "    float v = 0.1\n    float v = 0\n    float v = -3.4028235e+38\n    float v = 3.4028235e+38\n"
            "    half v = 0\n    double v = 0.1\n    double v = 1.7976931348623157e+308\n    double v = 0\n"
            "    quatf v = (1, 0.25, 0.5, 0.75)\n    quatd v = (0.9, 0.1, 0.2, 0.3)\n    quath v = (1, 0, 0, 0)\n"
            "    double3 v = (0.1, 1e-05, 3)\n    float3 v = (0.1, 1e-05, 3)\n    int2 v = (3, -4)\n"
            "    token[] l = [\"a\", \"b\\\"c\"]\n    uniform token[] e = []\n}\n");
}

TEST(UsdaText, MatrixValueAndMatrixArray) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "X", "Xform", 0)];
  const double m[16] = {1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1, 0, 10.5, 0.1f, -3, 1};
  // One call produces two properties, the matrix itself and the uniform xformOpOrder that names
  // it.
  s.set_transform(m);
  auto buf = std::make_shared<std::vector<double>>(m, m + 16);
  // The buffer now holds two matrices of 16 doubles. Changing element 16, the first of the second
  // matrix, tells the two apart in the text.
  buf->insert(buf->end(), m, m + 16);
  (*buf)[16] = 2;
  // One element spans 16 doubles of 8 bytes, hence the stride of 128. In an array the widened 0.1f
  // keeps its full double digits, while the single matrix above writes it as 0.1. The bracket
  // spacing of the two forms differs as well.
  const int32_t arr = l.add_packed_array(15, 128, Bytes(buf), 2);
  s.add_array_property("m", "matrix4d[]", arr, false);
  // 0.1 as a double is no float, 0.1f widened is: each number picks its form.
  EXPECT_EQ(Body(l),
            "\ndef Xform \"X\"\n{\n"
            "    matrix4d xformOp:transform = ( (1, 0, 0, 0), (0, 0.1, 0, 0), (0, 0, 1, 0), (10.5, 0.1, -3, 1) )\n"
            "    uniform token[] xformOpOrder = [\"xformOp:transform\"]\n"
            "    matrix4d[] m = [((1, 0, 0, 0), (0, 0.1, 0, 0), (0, 0, 1, 0), (10.5, 0.10000000149011612, -3, 1)), "
            "((2, 0, 0, 0), (0, 0.1, 0, 0), (0, 0, 1, 0), (10.5, 0.10000000149011612, -3, 1))]\n}\n");
}

TEST(UsdaText, PackedArrays) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "P", nullptr, 0)];
  // Elements are given with the real part last, so 0.5, 0.25, 0, 1 is written as (1, 0.5, 0.25,
  // 0).
  s.add_array_property("q", "quath[]", l.add_quath_array({0.5f, 0.25f, 0, 1, 0, 0, 0, -1}), false);
  auto quatf = std::make_shared<std::vector<float>>(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f});
  s.add_array_property("f", "quatf[]", l.add_packed_array(17, 16, Bytes(quatf), 1), false);
  // The next two arrays share this buffer. The first reads four halves at a stride of 2 bytes, and
  // the second reads one tuple of three at a stride of 6, so the infinity at the end is not part
  // of it.
  auto halves = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>{0x3c00, 0xc000, 0x3555, 0x7c00});
  s.add_array_property("h", "half[]", l.add_packed_array(7, 2, Bytes(halves), 4), false);
  s.add_array_property("v", "half3[]", l.add_packed_array(25, 6, Bytes(halves), 1), false);
  auto doubles = std::make_shared<std::vector<double>>(std::vector<double>{0.1, -2, 1e100});
  s.add_array_property("d", "double[]", l.add_packed_array(9, 8, Bytes(doubles), 3), false);
  s.add_array_property("empty", "int[]", l.add_int_array({}), false);
  // Half 0x3555 is 0.333251953125, which a float writes as 0.33325195; the
  // half infinity becomes the largest float.
  EXPECT_EQ(Body(l),
            "\ndef \"P\"\n{\n    quath[] q = [(1, 0.5, 0.25, 0), (-1, 0, 0, 0)]\n"
            "    quatf[] f = [(0.4, 0.1, 0.2, 0.3)]\n    half[] h = [1, -2, 0.33325195, 3.4028235e+38]\n"
            "    half3[] v = [(1, -2, 0.33325195)]\n    double[] d = [0.1, -2, 1e+100]\n    int[] empty = []\n}\n");
}

TEST(UsdaText, NanAndNegativeZeroInArrays) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "A", nullptr, 0)];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 1e-45f is the smallest subnormal float, about 1.4e-45, and one digit is enough to name it.
  s.add_array_property("f", "float[]", l.add_float_array({nan, -0.0f, inf, -inf, 1e-45f}, 1, 8), false);
  EXPECT_EQ(Body(l), "\ndef \"A\"\n{\n    float[] f = [0, 0, 3.4028235e+38, -3.4028235e+38, 1e-45]\n}\n");
}

std::vector<int32_t> Ints(size_t n) {
  std::vector<int32_t> v(n);
  uint64_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The upper half of the state is used because the low bits of such a generator repeat after
    // short periods.
    v[i] = static_cast<int32_t>(x >> 32);
  }
  // The lowest int has no positive counterpart in 32 bits, which a digit routine that negates
  // first would trip over. The line needs n to be at least 1.
  v[0] = std::numeric_limits<int32_t>::min();
  return v;
}

TEST(UsdaText, ArrayJobsOfIntsAndFloats) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "J", nullptr, 0)];
  const std::vector<int32_t> ints = Ints(200000);
  s.add_array_property("i", "int[]", l.add_int_array(ints), false);
  std::vector<float> floats(500);
  for (int i = 0; i < 500; ++i) floats[i] = static_cast<float>(i) / 7.0f;
  s.add_array_property("f", "float[]", l.add_float_array(floats, 1, 8), false);
  // Only the header stage is run here. It lays out the pieces of the text, and those of kind 0
  // carry a range of array elements to format later.
  UsdaWriter w;
  w.layer = &l;
  BrimUsdWriter_usda_header(&w);
  std::vector<std::pair<uint64_t, uint64_t>> jobs;
  for (const TextPiece& p : w.pieces)
    if (p.kind == 0) jobs.emplace_back(p.first, p.end);
  // Ranges are half open and each starts where the last one ended. The 200000 ints make two jobs
  // of 80659 and a rest of 38682, while the 500 floats fit in one job.
  EXPECT_EQ(jobs, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 80659}, {80659, 161318}, {161318, 200000}, {0, 500}}));
  // Joined jobs read like the array written in one piece.
  std::string expect = "\ndef \"J\"\n{\n    int[] i = [";
  // The expected text is built in one pass, so a separator lost or doubled at element 80659 or
  // 161318 would show.
  for (size_t i = 0; i < ints.size(); ++i) expect += (i ? ", " : "") + std::to_string(ints[i]);
  expect += "]\n    float[] f = [";
  for (size_t i = 0; i < floats.size(); ++i) {
    char b[32];
    // The returned length limits the string, so the buffer needs no closing zero.
    expect += (i ? ", " : "") + std::string(b, BrimUsdWriter_format_float(b, floats[i]));
  }
  expect += "]\n}\n";
  EXPECT_EQ(Body(l), expect);
}

TEST(UsdaText, ComponentArraysWithTransforms) {
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "C", nullptr, 0)];
  // The rows of the matrix turn (x, y, z) into (x, -z, y), and 100 is the scale. So (1, 2, 3)
  // becomes (1, -3, 2), or (100, -300, 200) once scaled.
  static const AxisTransform kYupToZup{{1, 0, 0, 0, 0, -1, 0, 1, 0}, 100.0f, 0};
  const std::vector<float> xyz = {1, 2, 3, -1, 0.5f, 0};
  ComponentView v;
  for (int k = 0; k < 3; ++k) {
    // Each component has its own pointer, one float further on, and steps 12 bytes to the next of
    // the interleaved triples.
    v.pointers[k] = xyz.data() + k;
    v.strides[k] = 12;
  }
  v.count = 2;
  v.components = 3;
  s.add_array_property("points", "point3f[]", l.add_component_array(v, 24, 1, &kYupToZup), false);
  // Mode 1 above turns and scales, while mode 2 only turns, as suits normals.
  s.add_array_property("normals", "normal3f[]", l.add_component_array(v, 24, 2, &kYupToZup), false);
  // Mode 4 takes the matrix entries without their signs and does not scale. The 3 therefore stays
  // positive where the other modes give -3, while the -1 in x keeps its own sign.
  s.add_array_property("extent", "float3[]", l.add_component_array(v, 24, 4, &kYupToZup), false);
  // Two components are never turned, whatever the mode.
  ComponentView uv;
  uv.pointers[0] = xyz.data();
  uv.pointers[1] = xyz.data() + 1;
  // A stride of 8 reads the same floats as pairs, (1, 2) and (3, -1). Mode 1 is passed on purpose,
  // and the values must still come out unchanged.
  uv.strides[0] = uv.strides[1] = 8;
  uv.count = 2;
  uv.components = 2;
  s.add_array_property("st", "texCoord2f[]", l.add_component_array(uv, 20, 1, &kYupToZup), false);
  EXPECT_EQ(Body(l),
            "\ndef \"C\"\n{\n    point3f[] points = [(100, -300, 200), (-100, 0, 50)]\n"
            "    normal3f[] normals = [(1, -3, 2), (-1, 0, 0.5)]\n"
            "    float3[] extent = [(1, 3, 2), (-1, 0, 0.5)]\n    texCoord2f[] st = [(1, 2), (3, -1)]\n}\n");
}

// Arrays are views: storage that the caller still owns is read when the
// text is made, so it must live, unchanged, until then.
TEST(UsdaText, ArraysReadBorrowedStorageWhenWritten) {
  std::vector<float> caller = {1, 2, 3};
  std::vector<int32_t> ints = {7, 8};
  Layer l;
  PrimSpec& s = l.prims[l.add_prim_spec(0, "B", nullptr, 0)];
  ComponentView v;
  for (int k = 0; k < 3; ++k) {
    v.pointers[k] = caller.data() + k;
    v.strides[k] = 12;
  }
  v.count = 1;
  v.components = 3;
  // The deleter does nothing, so this owner is not null but keeps nothing alive. The vector in
  // this test remains the real owner.
  v.owner = std::shared_ptr<const void>(caller.data(), [](const void*) {});
  s.add_array_property("p", "point3f[]", l.add_component_array(v, 24, 0, nullptr), false);
  s.add_array_property("i", "int[]", l.add_int_span_array(ints.data(), 2, nullptr), false);
  // The change comes after the arrays were added, so the 5 and the -1 in the text prove that no
  // copy was taken.
  caller[1] = 5;
  ints[0] = -1;
  EXPECT_EQ(Body(l), "\ndef \"B\"\n{\n    point3f[] p = [(1, 5, 3)]\n    int[] i = [-1, 8]\n}\n");
}

// A layer big enough for many jobs and several copy slices.
Layer BigLayer() {
  Layer l;
  l.creator = "BrimUSD";
  const int32_t root = l.add_prim_spec(0, "Root", "Xform", 0);
  for (int m = 0; m < 3; ++m) {
    PrimSpec& s = l.prims[l.add_prim_spec(root, "Mesh_" + std::to_string(m), "Mesh", 0)];
    std::vector<float> pts(3 * 300000);
    // The shifts below would keep a zero state at zero for ever. Starting at 99 plus the mesh
    // number avoids that and gives each mesh its own points.
    uint64_t x = 99 + static_cast<uint64_t>(m);
    for (float& f : pts) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // The shift leaves 53 bits, and taking off 2^52 centres them on zero. After scaling the
      // values lie within about 450 either way, so digits and signs vary.
      f = static_cast<float>(static_cast<int64_t>(x >> 11) - (int64_t{1} << 52)) * 1e-13f;
    }
    s.add_array_property("points", "point3f[]", l.add_float_array(std::move(pts), 3, 24), false);
    s.add_array_property("faceVertexIndices", "int[]", l.add_int_array(Ints(400000)), false);
    s.add_int_property("n", m);
  }
  return l;
}

TEST(UsdaText, SameBytesSerialAndOnEveryWorkerCount) {
  const Layer l = BigLayer();
  PieceList serial, parallel;
  BrimUsdWriter_serialize_usda(l, true, &serial);
  BrimUsdWriter_serialize_usda(l, false, &parallel);
  // This guards the comparison below: had the layer produced just a few spans, the joins between
  // pieces would hardly be tested.
  EXPECT_GT(serial.spans.size(), 10u);
  // The two runs may cut the text differently, so the joined bytes are compared and not the spans.
  EXPECT_EQ(Joined(serial), Joined(parallel));
}

}  // namespace
}  // namespace brim_usdw
