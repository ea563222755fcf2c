/*
 * Checks the usda reader against hand-written tables of fields and errors, then against limits of
 * nesting, number range and input length. Most tests build a UsdaTestLayer, whose constructor does
 * the read, check ok, and compare the text form of a field with a plain string. A few set up a
 * layer or parser by hand to reach arguments the fixture does not offer, and then have to close
 * them themselves. The last tests are compiled only when the build defines their macros, and
 * compare with doubles printed by Python, a folder of real layers, and what tinyusdz prints for
 * those layers.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "usd/usda/usda_fixture.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using Layer = UsdaTestLayer;

// One small text, a path record path and a field name, and the field as the text
// form of the fixture shows it (written by hand from the format's rules).
struct FieldCase {
  // Becomes a std::string up to its first zero byte, so a row cannot hold a zero byte inside its
  // text.
  const char* text;
  const char* path;
  // One field per row; a text that sets several fields is repeated with another path or field
  // name.
  const char* field;
  const char* expected;
};

// Backslashes are doubled where the reader, not the C++ compiler, is to see the escape:
// "\\x41\\x4" reaches it as \x41\x4 and must give the letter A and the byte 4. The type in front
// of the colon is part of the expectation: an unknown key with 5 gives Int64:5, while
// metersPerUnit with 1 must give Double:1. In untyped lists, [1, "a"] keeps just the string and
// ["a", 1] just the number. A new row needs a text that parses; failing texts belong in
// kErrorCases.
const FieldCase kFieldCases[] = {
    // Comments and strings.
    {"#usda 1.0\n( /*/ x */ doc = \"a\" )", "/", "documentation", "String:'a'"},
    {"#usda 1.0\n( doc = \"# not // a comment\" )", "/", "documentation", "String:'# not // a comment'"},
    {"#usda 1.0\n( doc = 'say \"hi\"' )", "/", "documentation", "String:'say \"hi\"'"},
    {"#usda 1.0\n( doc = \"\"\"a \" b\nc\"\"\" )", "/", "documentation", "String:'a \" b\nc'"},
    {"#usda 1.0\n( doc = \"\\x41\\x4\" )", "/", "documentation", "String:'A\x04'"},
    {"#usda 1.0\n( doc = \"\\t\\\\\\q\" )", "/", "documentation", "String:'\t\\q'"},
    {"#usda 1.0\n( \"top comment\" )", "/", "comment", "String:'top comment'"},
    // Asset paths.
    {"#usda 1.0\n( a = @@ )", "/", "a", "AssetPath:''"},
    {"#usda 1.0\n( a = @@@a\\@@@b@@@ )", "/", "a", "AssetPath:'a@@@b'"},
    {"#usda 1.0\n( a = @@@a@@@@ )", "/", "a", "AssetPath:'a@'"},
    {"#usda 1.0\n( a = @x#y//z.usda@ )", "/", "a", "AssetPath:'x#y//z.usda'"},
    // Untyped numbers, words and lists.
    {"#usda 1.0\n( a = 5 )", "/", "a", "Int64:5"},
    {"#usda 1.0\n( a = 1e5 )", "/", "a", "Double:100000"},
    {"#usda 1.0\n( a = + 5 )", "/", "a", "Double:5"},
    {"#usda 1.0\n( a = 99999999999999999999 )", "/", "a", "Double:1e+20"},
    {"#usda 1.0\n( a = -9223372036854775808 )", "/", "a", "Int64:-9223372036854775808"},
    {"#usda 1.0\n( a = -inf )", "/", "a", "Double:-inf"},
    {"#usda 1.0\n( a = inf )", "/", "a", "Token:'inf'"},
    {"#usda 1.0\n( a = nan )", "/", "a", "Token:'nan'"},
    {"#usda 1.0\n( a = true )", "/", "a", "Bool:1"},
    {"#usda 1.0\n( a = None )", "/", "a", "None:Invalid"},
    {"#usda 1.0\n( a = [true, false] )", "/", "a", "String['true','false']"},
    {"#usda 1.0\n( a = [1, \"a\"] )", "/", "a", "String['a']"},
    {"#usda 1.0\n( a = [\"a\", 1] )", "/", "a", "Double[1]"},
    {"#usda 1.0\n( a = [(1, 2), (3, 4)] )", "/", "a", "Double[1,2,3,4]"},
    {"#usda 1.0\n( a = [] )", "/", "a", "Double[]"},
    {"#usda 1.0\n( a = [@x@, @y@,] )", "/", "a", "AssetPath['x','y']"},
    {"#usda 1.0\n( a = [</A>, <>] )", "/", "a", "paths[</A>,<>]"},
    {"#usda 1.0\n( a = <  /A/B  > )", "/", "a", "paths[</A/B>]"},
    {"#usda 1.0\n( a = < > )", "/", "a", "paths[<>]"},
    // Typed scalars.
    {"#usda 1.0\ndef \"P\" { int64 x = 9007199254740993 }", "/P.x", "default", "Int64:9007199254740993"},
    {"#usda 1.0\ndef \"P\" { int64 x = 1.9 }", "/P.x", "default", "Int64:1"},
    {"#usda 1.0\ndef \"P\" { uint64 x = 18446744073709551615 }", "/P.x", "default", "UInt64:18446744073709551615"},
    {"#usda 1.0\ndef \"P\" { uint64 x = -1 }", "/P.x", "default", "UInt64:18446744073709551615"},
    {"#usda 1.0\ndef \"P\" { int64 x = -9223372036854775808 }", "/P.x", "default", "Int64:-9223372036854775808"},
    {"#usda 1.0\ndef \"P\" { int x = -3.7 }", "/P.x", "default", "Int:-3"},
    {"#usda 1.0\ndef \"P\" { uchar x = 258 }", "/P.x", "default", "UChar:2"},
    {"#usda 1.0\ndef \"P\" { bool b = 2 }", "/P.b", "default", "Bool:1"},
    {"#usda 1.0\ndef \"P\" { bool b = 0.0 }", "/P.b", "default", "Bool:0"},
    {"#usda 1.0\ndef \"P\" { bool b = nan }", "/P.b", "default", "Bool:1"},
    {"#usda 1.0\ndef \"P\" { half h = 0.1 }", "/P.h", "default", "Half:0.0999755859375"},
    {"#usda 1.0\ndef \"P\" { float f = 1e300 }", "/P.f", "default", "Float:inf"},
    {"#usda 1.0\ndef \"P\" { float3 v = (1, 2, 3,) }", "/P.v", "default", "Vec3f:(1,2,3)"},
    {"#usda 1.0\ndef \"P\" { quatf q = (1, 0, 0, 0) }", "/P.q", "default", "Quatf:(0,0,0,1)"},
    {"#usda 1.0\ndef \"P\" { quatd q = (4, 1, 2, 3) }", "/P.q", "default", "Quatd:(1,2,3,4)"},
    {"#usda 1.0\ndef \"P\" { matrix2d m = ((1, 2), (3, 4),) }", "/P.m", "default", "Matrix2d:(1,2,3,4)"},
    {"#usda 1.0\ndef \"P\" { float[] a = [] }", "/P.a", "default", "Float[]"},
    {"#usda 1.0\ndef \"P\" { int[] a = [1, 2,] }", "/P.a", "default", "Int[1,2]"},
    {"#usda 1.0\ndef \"P\" { asset[] a = [@x@, \"y\"] }", "/P.a", "default", "AssetPath['x','y']"},
    {"#usda 1.0\ndef \"P\" { float[] a = None }", "/P.a", "default", "None:Float[]"},
    {"#usda 1.0\ndef \"P\" { float3[] a }", "/P.a", "typeName", "Token:'float3[]'"},
    {"#usda 1.0\ndef \"P\" { uniform token[] xformOpOrder = [\"xformOp:transform\"] }", "/P.xformOpOrder",
     "default", "Token['xformOp:transform']"},
    {"#usda 1.0\ndef \"P\" { uniform token[] xformOpOrder = [\"xformOp:transform\"] }", "/P.xformOpOrder",
     "variability", "Variability:1"},
    {"#usda 1.0\ndef \"P\" { custom varying uniform double d }", "/P.d", "custom", "Bool:1"},
    {"#usda 1.0\ndef \"P\" { uniform varying double d }", "/P.d", "variability", "Variability:0"},
    // Dictionaries, time samples, array edits.
    {"#usda 1.0\n( customData = { int a = 1; string a = \"x\", dictionary d = { double[] e = [1] } } )", "/",
     "customData", "{a=Int:1,a=String:'x',d={e=Double[1]}}"},
    {"#usda 1.0\ndef \"P\" { double d.timeSamples = { 2: 1, 1: 5, 1: 6, } }", "/P.d", "timeSamples",
     "samples{1:Double:5,1:Double:6,2:Double:1}"},
    {"#usda 1.0\ndef \"P\" { float[] d.timeSamples = { 0: None, 1: [2] } }", "/P.d", "timeSamples",
     "samples{0:None:Float[],1:Float[2]}"},
    {"#usda 1.0\ndef \"P\" { int[] a = edit [ append 5; write [0] to [1]; resize 4 fill 0 ] }", "/P.a", "default",
     "edit[append 5 0;write [0] 1;resize 0 4]"},
    {"#usda 1.0\ndef \"P\" { int[] a = edit [ insert 7 at [2] erase [1] prepend [3] minsize 2 maxsize 9 ] }",
     "/P.a", "default", "edit[insert 7 2;erase 1;prepend [3] 0;minsize 2;maxsize 9]"},
    // Layer metadata with rules of their own.
    {"#usda 1.0\n( metersPerUnit = 1 )", "/", "metersPerUnit", "Double:1"},
    {"#usda 1.0\n( defaultPrim = \"World\" )", "/", "defaultPrim", "Token:'World'"},
    {"#usda 1.0\n( subLayers = [@a.usda@, @b.usda@ (offset = 5)] )", "/", "subLayers", "String['a.usda','b.usda']"},
    {"#usda 1.0\n( subLayers = [@a.usda@, @b.usda@ (offset = 5)] )", "/", "subLayerOffsets", "offsets[(0,1),(5,1)]"},
    {"#usda 1.0\n( subLayers = [] )", "/", "subLayerOffsets", "offsets[]"},
    {"#usda 1.0\n( prepend subLayers = [@a@] )", "/", "subLayers", "String['a']"},
    {"#usda 1.0\n( relocates = { </A>: </B>, <C>: </D>, } )", "/", "layerRelocates", "relocates{[</A>]:[</B>],[</C>]:[</D>]}"},
    {"#usda 1.0\nreorder rootPrims = [\"b\", \"a\",]\ndef \"a\" {}", "/", "primOrder", "Token['b','a']"},
    // Prim metadata.
    {"#usda 1.0\ndef Xform \"W\" (kind = \"component\") {}", "/W", "kind", "Token:'component'"},
    {"#usda 1.0\ndef Xform \"W\" (kind = \"component\") {}", "/W", "typeName", "Token:'Xform'"},
    {"#usda 1.0\ndef A.B.C \"W\" {}", "/W", "typeName", "Token:'A.B.C'"},
    {"#usda 1.0\ndef \"W\" (elementSize = 3) {}", "/W", "elementSize", "Int:3"},
    {"#usda 1.0\ndef \"W\" (permission = private) {}", "/W", "permission", "Permission:1"},
    {"#usda 1.0\ndef \"W\" (permission = public) {}", "/W", "permission", "Permission:0"},
    {"#usda 1.0\ndef \"W\" (\"about\") {}", "/W", "documentation", "String:'about'"},
    {"#usda 1.0\ndef \"W\" (prepend references = [@a.usda@</X> (offset = 10; scale = 2), </Y>]) {}", "/W",
     "references", "listop prepend=[@a.usda@</X>(10,2),@@</Y>]"},
    {"#usda 1.0\ndef \"W\" (references = @a@ (customData = {int k = 1})) {}", "/W", "references",
     "listop! explicit=[@a@{k=Int:1}]"},
    {"#usda 1.0\ndef \"W\" (references = None) {}", "/W", "references", "listop! explicit=[]"},
    {"#usda 1.0\ndef \"W\" (payload = @p@ (customData = {int k = 1})) {}", "/W", "payload", "listop! explicit=[@p@]"},
    {"#usda 1.0\ndef \"W\" (delete inherits = </C>\nappend inherits = [</D>, </E>]) {}", "/W", "inheritPaths",
     "listop append=[</D>,</E>] delete=[</C>]"},
    {"#usda 1.0\ndef \"W\" (inherits = </C>\nappend inherits = </D>) {}", "/W", "inheritPaths",
     "listop! explicit=[</C>] append=[</D>]"},
    {"#usda 1.0\ndef \"W\" (prepend apiSchemas = [\"A\", \"B\"]) {}", "/W", "apiSchemas", "listop prepend=['A','B']"},
    {"#usda 1.0\ndef \"W\" (variantSets = \"v\") {}", "/W", "variantSetNames", "listop! explicit=['v']"},
    {"#usda 1.0\ndef \"W\" (append foo = [\"x\", y]) {}", "/W", "foo", "listop append=['x','y']"},
    {"#usda 1.0\ndef \"W\" (append foo = 3) {}", "/W", "foo", "Int64:3"},
    {"#usda 1.0\ndef \"W\" (variants = { string shadingVariant = \"red\" }) {}", "/W", "variantSelection",
     "variants{'shadingVariant'='red'}"},
    {"#usda 1.0\ndef \"W\" (variants = { v = \"red\"; }) {}", "/W", "variantSelection", "variants{''='red'}"},
    {"#usda 1.0\ndef \"W\" (relocates = { <a>: <b> }) {}", "/W", "relocates", "relocates{[</W/a>]:[</W/b>]}"},
    {"#usda 1.0\ndef \"W\" (subLayers = [@x@]) {}", "/W", "subLayers", "AssetPath['x']"},
    // Properties.
    {"#usda 1.0\ndef \"W\" { rel r = [</A>, <B>,] }", "/W.r", "targetPaths", "listop! explicit=[</A>,</W/B>]"},
    {"#usda 1.0\ndef \"W\" { reorder rel r = </X> }", "/W.r", "targetPaths", "listop reorder=[</X>]"},
    {"#usda 1.0\ndef \"W\" { rel r = None }", "/W.r", "targetPaths", "listop! explicit=[]"},
    {"#usda 1.0\ndef \"W\" { float a.connect = <../B.out> }", "/W.a", "connectionPaths", "listop! explicit=[</B.out>]"},
    {"#usda 1.0\ndef \"W\" { float a.spline = { 1: 2 { \"}\" } } }", "/W.a", "typeName", "Token:'float'"},
    {"#usda 1.0\ndef \"W\" { float a.spline = { 1: 2 } }", "/W.a", "default", "absent"},
    {"#usda 1.0\ndef \"W\" { opaque x = 5 }", "/W.x", "typeName", "Token:'opaque'"},
    {"#usda 1.0\ndef \"W\" { opaque x = 5 }", "/W.x", "default", "absent"},
    {"#usda 1.0\ndef \"W\" { group x.timeSamples = { 1: 5 } }", "/W.x", "timeSamples", "absent"},
    {"#usda 1.0\ndef \"W\" { reorder nameChildren = [\"b\", \"a\"] }", "/W", "primOrder", "Token['b','a']"},
    {"#usda 1.0\ndef \"W\" { reorder properties = [] }", "/W", "propertyOrder", "Token[]"},
    {"#usda 1.0\ndef \"W\" { float b\n double a (doc = \"x\")\n float b }", "/W", "properties", "Token['b','a']"},
    {"#usda 1.0\ndef \"W\" { double a (doc = \"x\") }", "/W.a", "documentation", "String:'x'"},
    // Prims, repeats and variants.
    {"#usda 1.0\ndef \"A\" {}\nover \"A\" {}", "/A", "specifier", "Specifier:1"},
    {"#usda 1.0\ndef \"A\" {}\nover \"A\" {}\nclass \"B\" {}", "/", "primChildren", "Token['A','B']"},
    {"#usda 1.0\ndef \"P\" { variantSet \"s\" = { \"x\" { def \"C\" {} } \"y\" (doc = \"d\") {} } }", "/P{s=x}",
     "primChildren", "Token['C']"},
    {"#usda 1.0\ndef \"P\" { variantSet \"s\" = { \"x\" { def \"C\" {} } \"y\" (doc = \"d\") {} } }", "/P{s=}",
     "variantChildren", "Token['x','y']"},
    {"#usda 1.0\ndef \"P\" { variantSet \"s\" = { \"x\" { def \"C\" {} } \"y\" (doc = \"d\") {} } }", "/P{s=y}",
     "documentation", "String:'d'"},
    {"#usda 1.0\ndef \"P\" { variantSet \"s\" = { \"x\" {} }\nvariantSet \"t\" = { } }", "/P", "variantSetChildren",
     "Token['s','t']"},
    // Inside a variant, relative paths resolve against the path without selections.
    {"#usda 1.0\ndef \"A\" { variantSet \"v\" = { \"x\" { def \"B\" (inherits = <C>) { rel r = <D> } } } }",
     "/A{v=x}B", "inheritPaths", "listop! explicit=[</A/B/C>]"},
    {"#usda 1.0\ndef \"A\" { variantSet \"v\" = { \"x\" { def \"B\" (inherits = <C>) { rel r = <D> } } } }",
     "/A{v=x}B.r", "targetPaths", "listop! explicit=[</A/B/D>]"},
    {"#sdf 1.4.32\ndef \"A\" {}", "/A", "specifier", "Specifier:0"},
};

// Some rows need their arithmetic to be understood. 9007199254740993 is 2^53 + 1, which a double
// would turn into 9007199254740992, so that row shows that an int64 is not read through a double.
// 258 as uchar keeps the low eight bits, 258 - 256 = 2. A quaternion is written real part first
// but stored with it last, so (4, 1, 2, 3) shows as (1,2,3,4). A prim given first as def and then
// as over ends with the later specifier, 1.
TEST(UsdaReader, FieldsOfSmallTextsFollowTheFormat) {
  for (const FieldCase& c : kFieldCases) {
    // Each row gets fresh tables and a fresh layer, so no token or path left by an earlier row can
    // help a later one.
    Layer l(c.text);
    // A failed read ends the whole test here, because the fields of such a layer say nothing; a
    // wrong field below is reported and the loop goes on.
    ASSERT_TRUE(l.ok) << c.text << "\n" << l.error;
    EXPECT_EQ(l.show(c.path, c.field), c.expected) << c.text;
  }
}

// The shortest accepted inputs: a header with or without a newline after it, and the older #sdf
// word even without a version.
TEST(UsdaReader, AHeaderAloneGivesOnlyThePseudoRoot) {
  for (const char* text : {"#usda 1.0", "#usda 1.0\n", "#sdf"}) {
    Layer l(text);
    ASSERT_TRUE(l.ok) << l.error;
    // Fatal, since the lines below index the first record.
    ASSERT_EQ(l.layer.recs.size(), 1u);
    // Index 0 in the path table is the root path "/".
    EXPECT_EQ(l.layer.recs[0].path, 0u);
    EXPECT_EQ(l.layer.recs[0].type, kBrimUsdSpecPseudoRoot);
    // With no prims in the text, the root gets no child list at all, not an empty one.
    EXPECT_EQ(l.layer.recs[0].field_count, 0u);
    EXPECT_EQ(l.layer.pseudo_root, 0u);
  }
}

TEST(UsdaReader, SpecsComeInOrderOfFirstAppearanceWithIdentityFieldIndexes) {
  // A appears twice, with a child between its two properties, so the text separates order of first
  // appearance from order by parent. The second block must add to the first record of A instead of
  // making another.
  Layer l("#usda 1.0\ndef \"A\" { double x = 1\n def \"B\" {} }\nover \"A\" { rel y }\n"
          "def \"C\" { variantSet \"s\" = { \"v\" {} } }");
  ASSERT_TRUE(l.ok) << l.error;
  std::vector<std::string> got;
  // Writes a record as path and type number. In the expected list the root has type 7, prims 6,
  // attributes 1, relationships 8, variant sets 11 and variants 10.
  for (const BrimUsdSpec& s : l.layer.recs) got.push_back(l.tables.str(s.path) + ":" + std::to_string(s.type));
  const std::vector<std::string> expected = {"/:7", "/A:6", "/A.x:1", "/A/B:6", "/A.y:8", "/C:6", "/C{s=}:11",
                                             "/C{s=v}:10"};
  // /A.y comes after /A/B because the property first appears in the second block of A, and there
  // is no second /A entry.
  EXPECT_EQ(got, expected);
  // Index i must refer to field i, so the fields of a record lie in one run without sharing or
  // reordering.
  for (uint32_t i = 0; i < l.layer.field_indexes.size(); ++i) EXPECT_EQ(l.layer.field_indexes[i], i);
  // The names from both blocks of A end up in one list, in the order they were met.
  EXPECT_EQ(l.show("/A", "properties"), "Token['x','y']");
  EXPECT_EQ(l.show("/A", "primChildren"), "Token['B']");
}

// Each text fails at a known line with one error line; "near" is the
// excerpt, or null when the error is at the very end of the text.
struct ErrorCase {
  const char* text;
  // Counted from 1, and it is the line where the cursor stands when the reader gives up. A text
  // cut off after a final newline therefore reports the next, empty line.
  int line;
  // Just the words between the line number and the excerpt; the test adds the identifier, the line
  // and the ending.
  const char* message;
  // Runs from the cursor to the end of its line. An empty string is not the same as null: it means
  // the cursor stands right on a newline, and the message then ends with near ''.
  const char* near;
};

// The excerpt shows how far the reader had come. Where it refuses a token, the excerpt starts at
// that token, as in "5 {}" for a bad prim name. Where it has already taken a word and then finds
// it unknown, the excerpt starts after the word: for "x.foo = 1 }" it is " = 1 }", with the blank
// in front. The excerpts here are all shorter than the 24-byte cut, which has a test of its own.
const ErrorCase kErrorCases[] = {
    {"\xEF\xBB\xBF#usda 1.0\n", 1, "missing #usda header", "\xEF\xBB\xBF#usda 1.0"},
    {"\n#usda 1.0\n", 1, "missing #usda header", ""},
    {"#usda 1.0\n\nreorder foo = []", 3, "expected rootPrims", " = []"},
    {"#usda 1.0\n\nfoo \"A\" {}", 3, "expected def/over/class", "foo \"A\" {}"},
    {"#usda 1.0\ndef 5 {}", 2, "expected prim type or name", "5 {}"},
    {"#usda 1.0\ndef X {}", 2, "expected string", "{}"},
    {"#usda 1.0\ndef \"A\" {\n  double x = 1\n", 4, "unexpected end of file in prim body", nullptr},
    {"#usda 1.0\ndef \"A\" {\n 5 x }", 3, "expected attribute type", "5 x }"},
    {"#usda 1.0\ndef \"A\" {\n float }", 3, "expected attribute name", "}"},
    {"#usda 1.0\ndef \"A\" {\n rel = </B> }", 3, "expected relationship name", "= </B> }"},
    {"#usda 1.0\ndef \"A\" {\n float x.foo = 1 }", 3, "unknown attribute suffix", " = 1 }"},
    {"#usda 1.0\n(\n  \"c\";\n)", 3, "expected metadata key", ";"},
    {"#usda 1.0\n(\n  a = 1", 3, "expected metadata key", nullptr},
    {"#usda 1.0\ndef \"A\" {\n float3 v = (1, 2)\n}", 3, "expected ','", ")"},
    {"#usda 1.0\ndef \"A\" {\n float[] v = [1 2]\n}", 3, "expected ']'", "2]"},
    {"#usda 1.0\ndef \"A\" {\n float v 1\n}", 3, "expected attribute type", "1"},
    {"#usda 1.0\n( a = 1.5.2 )", 2, "expected metadata key", ".2 )"},
    {"#usda 1.0\n( a = \"x\ny\" )", 2, "newline in string", ""},
    {"#usda 1.0\n( a = \"abc", 2, "unterminated string", nullptr},
    {"#usda 1.0\n( a = @abc\n@ )", 2, "unterminated asset path", ""},
    {"#usda 1.0\n( a = @@@abc@@ )", 2, "unterminated asset path", nullptr},
    {"#usda 1.0\n( a = <ab\n> )", 2, "unterminated path", ""},
    {"#usda 1.0\n( a = <a b> )", 2, "bad path", "<a b> )"},
    {"#usda 1.0\n( a = [1, 2", 2, "unterminated list", nullptr},
    {"#usda 1.0\n( a = [1, 2) )", 2, "expected ']'", ") )"},
    {"#usda 1.0\n( a =", 2, "expected value", nullptr},
    {"#usda 1.0\n( a = { foo x = 1 } )", 2, "unknown dictionary value type", "foo x = 1 } )"},
    {"#usda 1.0\n( a = { 5 } )", 2, "expected dictionary value type", "5 } )"},
    {"#usda 1.0\n( a = { int = 1 } )", 2, "expected dictionary key", "= 1 } )"},
    {"#usda 1.0\n( a = { int[ x = 1 } )", 2, "expected ']'", "x = 1 } )"},
    {"#usda 1.0\ndef \"A\" { int[] x = edit [ push 1 ] }", 2, "unknown array edit operation", " 1 ] }"},
    {"#usda 1.0\ndef \"A\" { int[] x = edit [ write 1 [2] ] }", 2, "bad write edit", "[2] ] }"},
    {"#usda 1.0\ndef \"A\" { int[] x = edit [ insert 1 to [2] ] }", 2, "bad insert edit", "to [2] ] }"},
    {"#usda 1.0\ndef \"A\" (references = [@a@ (5)]) {}", 2, "expected layer offset key", "5)]) {}"},
    {"#usda 1.0\ndef \"A\" (references = [5]) {}", 2, "expected reference", "5]) {}"},
    {"#usda 1.0\ndef \"A\" { float x = abc }", 2, "expected number", "abc }"},
    {"#usda 1.0\ndef \"A\" { float a.spline = 5 }", 2, "expected block", "5 }"},
    {"#usda 1.0\ndef \"A\" { float a.spline = { { }", 2, "unbalanced block", nullptr},
    {"#usda 1.0\ndef \"A\" { variantSet \"v\" = { , } }", 2, "expected string", ", } }"},
    {"#usda 1.0\ndef \"A\" { double x.timeSamples = { 1 2 } }", 2, "expected ':'", "2 } }"},
    {"#usda 1.0\n( subLayers = [5] )", 2, "expected asset path", "5] )"},
    {"#usda 1.0\ndef \"A\" { rel r = 5 }", 2, "expected path", "5 }"},
    {"#usda 1.0\ndef \"A\" (kind \"x\") {}", 2, "expected '='", "\"x\") {}"},
    {"#usda 1.0\ndef \"A\" () x", 2, "expected '{'", "x"},
    {"#usda 1.0\ndef \"A\" { float3 v = 5 }", 2, "expected '('", "5 }"},
    {"#usda 1.0\ndef \"A\" { float[] a = 5 }", 2, "expected '['", "5 }"},
    {"#usda 1.0\ndef \"A\" { double d.timeSamples = { 1: 2 3 } }", 2, "expected '}'", "3 } }"},
    {"#usda 1.0\ndef \"A\" { float2 v = (1, 2 3) }", 2, "expected ')'", "3) }"},
};

TEST(UsdaReader, ErrorsNameTheLineAndTheTextNearTheCursor) {
  for (const ErrorCase& c : kErrorCases) {
    // The identifier has a folder in it to show that the message repeats it whole, not just the
    // file name.
    Layer l(c.text, "dir/t.usda");
    EXPECT_FALSE(l.ok) << c.text;
    // The row for "def 5 {}" builds "dir/t.usda:2: expected prim type or name near '5 {}'" and a
    // newline.
    std::string expected = "dir/t.usda:" + std::to_string(c.line) + ": " + c.message;
    if (c.near) expected += std::string(" near '") + c.near + "'";
    expected += "\n";
    // Compares the whole string, so a second error line or a missing final newline fails as well.
    EXPECT_EQ(l.error, expected) << c.text;
    // Nothing of a failed read reaches the layer's records.
    EXPECT_TRUE(l.layer.recs.empty());
    // Holds even when the error comes late, as in the row whose text ends inside a prim after
    // "double x = 1" was read.
    EXPECT_TRUE(l.layer.fields.empty());
    EXPECT_TRUE(l.layer.field_indexes.empty());
  }
}

// Value types the type names never produce reach the typed readers only
// from other callers; each reports its own message.
TEST(UsdaReader, TypedReadersRefuseTypesWithoutAnElementLayout) {
  struct Case {
    int reader;  // 0 typed value, 1 array edits, 2 scalar
    uint32_t type;
    const char* message;
  };
  // One type for each entry point, picked so that the function refuses it before it can read a
  // value.
  const Case cases[] = {
      {0, kBrimUsdTypeTokenListOp, "value of unsupported type"},
      {1, kBrimUsdTypePathVector, "array edit of unsupported type"},
      {2, kBrimUsdTypeSpecifier, "unsupported value type"},
  };
  for (const Case& c : cases) {
    // Built by hand because these calls need a parser over the layer, while the fixture goes
    // through BrimUsda_read_layer, which expects a header.
    UsdTestTables tables;
    BrimUsdLayer layer;
    BrimUsdLayer_init(&layer);
    layer.identifier = "x";
    layer.tables = tables.t.get();
    const std::string text = "\n 1";
    std::string error;
    BrimUsdaParser p;
    // The parser is given the layer, the text range and the error string, so all three are
    // declared outside it and outlive it.
    BrimUsdaParser_init(&p, &layer, text.data(), text.size(), &error);
    BrimUsdFieldValue v{};
    uint8_t bytes[128] = {};
    // The false passed to the typed value reader asks for a single value, not an array.
    const bool ok = c.reader == 0   ? BrimUsda_parse_typed_value(&p, c.type, false, &v)
                    : c.reader == 1 ? BrimUsda_parse_array_edits(&p, c.type, &v)
                                    : BrimUsda_parse_scalar(&p, c.type, bytes);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, std::string("x:") + (c.reader == 2 ? "2" : "1") + ": " + c.message + " near '" +
                         (c.reader == 2 ? "1" : "") + "'\n");
    // The checks above are the kind that do not return, so the release and the close run even
    // after a mismatch. The parser goes first, as it was set up over the layer.
    BrimUsdaParser_release(&p);
    BrimUsdLayer_close(&layer);
  }
}

TEST(UsdaReader, TheExcerptStopsAtTwentyFourBytesOrTheLineEnd) {
  Layer l("#usda 1.0\ndef \"A\" {\n}\n}abcdefghijklmnopqrstuvwxyz0123\n");
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.error, "t.usda:4: expected def/over/class near '}abcdefghijklmnopqrstuvw'\n");
  // Here the newline comes long before 24 bytes, so the excerpt ends with the line and the y below
  // it does not appear.
  Layer m("#usda 1.0\n\n} x\ny");
  EXPECT_EQ(m.error, "t.usda:3: expected def/over/class near '} x'\n");
}

TEST(UsdaReader, AFailedReadKeepsItsTokensButNoSpecs) {
  // The value oops fails after the prim's name has been interned, so the read stops with something
  // already in the tables.
  Layer l("#usda 1.0\ndef \"KeptName\" { double x = oops }");
  EXPECT_FALSE(l.ok);
  // The name went into the shared token table during parsing and is not taken back; a result of 0
  // would mean it is unknown.
  EXPECT_NE(BrimUsdTokens_find(&l.tables.t->tokens, "KeptName", 8), 0u);
  EXPECT_TRUE(l.layer.recs.empty());
  // Without an error text the read still fails the same way.
  UsdTestTables tables;
  BrimUsdLayer layer;
  BrimUsdLayer_init(&layer);
  layer.tables = tables.t.get();
  // The metadata block is opened and not closed, so the read fails after a good header.
  const std::string text = "#usda 1.0\n(";
  // A null error pointer is allowed: the reader then reports failure through its return value
  // alone.
  EXPECT_FALSE(BrimUsda_read_layer(&layer, text.data(), text.size(), nullptr));
  BrimUsdLayer_close(&layer);
}

// The reader reads only [begin, end): a text cut out of a larger buffer
// with no terminator after it still parses, and stops at the cut.
TEST(UsdaReader, ReadsOnlyTheGivenRange) {
  const std::string buffer = "#usda 1.0\ndef \"A\" {}\n[[[[garbage";
  // The first bracket marks the cut, so the text keeps its final newline and the garbage stays
  // outside the range.
  const size_t size = buffer.find('[');
  // Copied into a vector of exactly that size because a std::string has a zero byte behind its
  // text. Without one, a read past the end leaves the allocation, which a memory checker can
  // report.
  std::vector<char> exact(buffer.begin(), buffer.begin() + long(size));
  UsdTestTables tables;
  BrimUsdLayer layer;
  BrimUsdLayer_init(&layer);
  layer.tables = tables.t.get();
  std::string error;
  EXPECT_TRUE(BrimUsda_read_layer(&layer, exact.data(), exact.size(), &error)) << error;
  // The root and /A.
  EXPECT_EQ(layer.recs.size(), 2u);
  BrimUsdLayer_close(&layer);
}

TEST(UsdaReader, DeepNestingEndsWithAnErrorInsteadOfTheStack) {
  // One text for each way the reader can nest: lists, prims and dictionaries. None of them closes
  // what it opens, which does not matter, because the depth error must come long before the end of
  // the text.
  const std::string brackets = "#usda 1.0\n( a = " + std::string(100000, '[');
  const std::string prims = [] {
    std::string s = "#usda 1.0\n";
    for (int i = 0; i < 10000; ++i) s += "def \"a\" {";
    return s;
  }();
  const std::string dicts = [] {
    std::string s = "#usda 1.0\n( a = ";
    for (int i = 0; i < 5000; ++i) s += "{ dictionary d = ";
    return s;
  }();
  // Holds pointers so that the long texts are not copied into the list.
  for (const std::string* text : {&brackets, &prims, &dicts}) {
    Layer l(*text);
    EXPECT_FALSE(l.ok);
    // Looks for the message without its line number, as that depends on where the limit is
    // reached.
    EXPECT_NE(l.error.find(": nesting too deep near '"), std::string::npos) << l.error.substr(0, 200);
  }
  // Just inside the limit still parses.
  std::string ok = "#usda 1.0\n( a = " + std::string(kBrimUsdaMaxNesting - 1, '[') +
                   std::string(kBrimUsdaMaxNesting - 1, ']') + " )";
  // The brackets are balanced and one fewer than kBrimUsdaMaxNesting, so lowering the limit or
  // counting an extra level for the enclosing metadata would make this fail. The length follows
  // the constant if that changes.
  Layer l(ok);
  EXPECT_TRUE(l.ok) << l.error;
}

// Out-of-range numbers for integer elements are truncations of no fixed
// value, but they must convert without undefined behaviour.
TEST(UsdaReader, OutOfRangeNumbersConvertWithoutFaulting) {
  for (const char* type : {"uchar", "int", "uint", "int64", "uint64", "half", "float"}) {
    // The last two values lie just outside the 32-bit ranges: 4294967296.5 is above the largest
    // uint, 4294967295, and -2147483649 is one below the smallest int.
    for (const char* value : {"1e300", "-1e300", "nan", "-nan", "inf", "-inf", "4294967296.5", "-2147483649"}) {
      Layer l(std::string("#usda 1.0\ndef \"P\" { ") + type + " x = " + value + " }");
      // Asks only that the read succeeds, not which value comes out. In C++ a plain cast of such a
      // number to an integer type is undefined, which a sanitizer build can report while this loop
      // runs.
      EXPECT_TRUE(l.ok) << type << " " << value << " " << l.error;
    }
  }
  // The helpers do have fixed results: not-a-number becomes 0 and too large a value stops at the
  // maximum.
  EXPECT_EQ(BrimUsda_truncate_int64(std::nan("")), 0);
  EXPECT_EQ(BrimUsda_truncate_int64(1e300), INT64_MAX);
  // Negative numbers wrap instead of stopping at 0, in line with the field row where a uint64 of
  // -1 shows as 18446744073709551615.
  EXPECT_EQ(BrimUsda_truncate_uint64(-1.0), UINT64_MAX);
  // FLT_MAX is about 3.4028e38, so 3.5e38 is far beyond it and rounds to infinity.
  EXPECT_EQ(BrimUsda_round_float(3.5e38), INFINITY);
  // The excess is about 3.4e29, while half a float step at FLT_MAX is about 1e31, so the nearest
  // float is still FLT_MAX. Treating everything above FLT_MAX as infinity would fail here.
  EXPECT_EQ(BrimUsda_round_float(double(FLT_MAX) * (1 + 1e-9)), FLT_MAX);
}

TEST(UsdaReader, IntegersAtTheSixtyFourBitLimits) {
  // a and b are the ends of the int64 range and d is the top of uint64. c is 2^63 and e is 2^64,
  // each one past the maximum of its type.
  Layer l("#usda 1.0\ndef \"P\" { int64 a = 9223372036854775807\n int64 b = -9223372036854775808\n"
          "int64 c = 9223372036854775808\n uint64 d = 18446744073709551615\n uint64 e = 18446744073709551616\n"
          "uint64 f = 0 }");
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_EQ(l.show("/P.a", "default"), "Int64:9223372036854775807");
  EXPECT_EQ(l.show("/P.b", "default"), "Int64:-9223372036854775808");
  EXPECT_EQ(l.show("/P.c", "default"), "Int64:9223372036854775807");  // read as a number, clamped
  EXPECT_EQ(l.show("/P.d", "default"), "UInt64:18446744073709551615");
  // Must stop at the maximum; keeping the low 64 bits of 2^64 would give 0 instead.
  EXPECT_EQ(l.show("/P.e", "default"), "UInt64:18446744073709551615");
  EXPECT_EQ(l.show("/P.f", "default"), "UInt64:0");
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Doubles printed by Python's repr (shortest round-trip text) read back to
// the same bits; Python writes the bit patterns beside the texts.
TEST(UsdaReader, PythonReprDoublesReadBackBitIdentical) {
  const std::string path = ::brim::test::Temp_path("usda_doubles.txt");
  // The script takes four kinds of number in turn: random bit patterns, uniform values up to a
  // million, values spread over about 600 powers of ten, and patterns with the exponent field at
  // 0, 1, 1023 or 2046, which brings in subnormals and the largest finite numbers. Infinities and
  // not-a-number are skipped. The fixed seed makes a failure repeatable.
  const std::string script =
      "import random,struct,sys\n"
      "r=random.Random(81)\n"
      "out=open(sys.argv[1],'w')\n"
      "for i in range(1000000):\n"
      "  k=i%4\n"
      "  if k==0: b=r.getrandbits(64)\n"
      "  elif k==1: b=struct.unpack('<Q',struct.pack('<d',r.uniform(-1e6,1e6)))[0]\n"
      "  elif k==2: b=struct.unpack('<Q',struct.pack('<d',r.random()*10**r.randint(-300,300)))[0]\n"
      "  else: b=r.getrandbits(52)|(r.choice([0,2047*0+1,1023,2046])<<52)\n"
      "  d=struct.unpack('<d',struct.pack('<Q',b))[0]\n"
      "  if d!=d or d in (float('inf'),float('-inf')): continue\n"
      "  out.write('%s %016x\\n'%(repr(d),b))\n";
  const std::string script_path = ::brim::test::Temp_path("usda_doubles.py");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the script.
  std::ofstream(script_path) << script;
  ASSERT_EQ(std::system((std::string(BRIM_PYTHON) + " " + script_path + " " + path).c_str()), 0);
  std::ifstream in(path);
  // The numbers all go into one array attribute, so a single read covers them; the comma after the
  // last number is allowed by the format.
  std::string text = "#usda 1.0\ndef \"P\" { double[] a = [";
  std::vector<uint64_t> bits;
  std::string number, hex;
  while (in >> number >> hex) {
    text += number;
    text += ",";
    bits.push_back(std::stoull(hex, nullptr, 16));
  }
  text += "] }";
  // Guards against passing on an empty or cut-off file. Of a million numbers the script drops just
  // the few that are not finite.
  ASSERT_GT(bits.size(), 900000u);
  Layer l(text);
  ASSERT_TRUE(l.ok) << l.error.substr(0, 200);
  const BrimUsdFieldValue* v = l.field("/P.a", "default");
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->count, bits.size());
  // The stored doubles are viewed as 64-bit patterns, so a lost sign on zero or an error in the
  // last bit counts.
  const auto* got = static_cast<const uint64_t*>(v->payload.pointer);
  size_t mismatches = 0;
  // Counts the differences rather than checking element by element, which could print up to a
  // million failures.
  for (size_t i = 0; i < bits.size(); ++i) mismatches += got[i] != bits[i];
  EXPECT_EQ(mismatches, 0u);
}
#endif

#if defined(BRIM_USD_TESTDATA)
// Collects the layers the usda reader should accept, chosen by extension and then by content,
// since a .usd file may hold either text or the binary crate form.
std::vector<std::filesystem::path> text_layers() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // The error code form does not throw: a missing folder gives an empty list, which the callers
  // turn into a skipped test, and an error during the walk ends it with the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(BRIM_USD_TESTDATA, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const auto ext = it->path().extension();
    if (ext != ".usda" && ext != ".usd") continue;
    std::ifstream f(it->path(), std::ios::binary);
    // Zeroed first, so a file shorter than eight bytes cannot match the crate signature and stays
    // in the list.
    char head[8] = {};
    f.read(head, 8);
    if (std::string(head, 8) == "PXR-USDC") continue;  // crate layers are another reader's
    out.push_back(it->path());
  }
  // A directory walk has no fixed order; sorting makes the order of runs and messages repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(UsdaReader, EveryTextLayerOfTheTestDataParses) {
  const auto files = text_layers();
  if (files.empty()) GTEST_SKIP() << "no USD test data at " << BRIM_USD_TESTDATA;
  // Keeps the test from passing on a folder without its large layer: teapot.usda has to be there,
  // parse, and be over a million bytes long.
  bool saw_teapot = false;
  for (const auto& file : files) {
    // Binary mode hands the bytes to the reader unchanged, line endings included.
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    Layer l(text, file.string().c_str());
    EXPECT_TRUE(l.ok) << l.error;
    // A failed read leaves no records, so the access to recs[0] below would be out of range.
    if (!l.ok) continue;
    EXPECT_EQ(l.layer.recs[0].type, kBrimUsdSpecPseudoRoot) << file;
    if (file.filename() == "teapot.usda") saw_teapot = text.size() > 1000000;
  }
  EXPECT_TRUE(saw_teapot);
}
#endif

#if defined(BRIM_TINYUSDZ_MODULES)
// Returns the bytes unchanged. A file that cannot be opened gives an empty text, not an error.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}


// tinyusdz reads each text layer and prints it back; our reading of its
// print must hold the same prim path records and attribute defaults as our reading
// of the original. Layers it cannot read are listed, not failed.
TEST(UsdaReader, TinyusdzSeesTheSamePrimSpecsAndDefaults) {
  const auto files = text_layers();
  // The data and the wasm module are both needed; without either the test is skipped rather than
  // failed.
  if (files.empty() || !std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  const std::string out = ::brim::test::Temp_path("usda_tinyusdz");
  // Prints are found by file number alone, so one left from an earlier run would pass for a result
  // of this one.
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  // Passes the module folder, the output folder and then the layers. Their order matters, because
  // the print of file i is looked up as i.usda below.
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + out;
  // The quotes keep a path with blanks together as one argument.
  for (const auto& f : files) command += " '" + f.string() + "'";
  command += " > " + out + "/failures.txt 2>/dev/null";
  // A nonzero exit means the script itself failed. A layer it could not read shows up as a missing
  // print instead.
  ASSERT_EQ(std::system(command.c_str()), 0);
  size_t compared = 0;
  std::string unread;
  for (size_t i = 0; i < files.size(); ++i) {
    const auto printed = std::filesystem::path(out) / (std::to_string(i) + ".usda");
    if (!std::filesystem::exists(printed)) {
      unread += "  " + files[i].string() + "\n";
      continue;
    }
    // Both texts go through our own reader, so a difference between the maps comes from what
    // tinyusdz read or printed, or from how we read one of the two texts.
    Layer ours(read_file(files[i]), files[i].string().c_str());
    Layer theirs(read_file(printed), printed.string().c_str());
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_TRUE(theirs.ok) << theirs.error;
    const auto a = UsdaTest_prim_and_default_texts(ours);
    const auto b = UsdaTest_prim_and_default_texts(theirs);
    // Goes through the entries of the original; an entry found just in the print is not looked at.
    for (const auto& [key, value] : a) {
      const auto it = b.find(key);
      // The end check comes first, since the iterator may be read only when the key was found. The
      // message makes the same check before printing.
      EXPECT_TRUE(it != b.end() && UsdaTest_same_up_to_printing(it->second, value))
          << files[i] << "\n  " << key << "\n  ours:     " << value
          << "\n  tinyusdz: " << (it == b.end() ? std::string("absent") : it->second);
    }
    ++compared;
  }
  std::printf("tinyusdz compared %zu layers; it could not read %zu:\n%s", compared, files.size() - compared,
              unread.c_str());
  // More than half of the layers must have been compared, so a run in which tinyusdz reads almost
  // nothing does not pass.
  EXPECT_GT(compared, files.size() / 2);
}
#endif

}  // namespace
}  // namespace brim
