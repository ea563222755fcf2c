// The FBX scene writer: record layout through a Python record walker
// written from the layout alone, the object tables, the version switch and
// its rebuild, the array size check, the TRS split against scipy, and the
// counts outside readers give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "fbx_usd_test_support.h"
#include "io/export/entry/entry.h"
#include "io/export/fbx_objects/fbx_objects.h"
#include "io/export/fbx_writer/fbx_writer.h"

using namespace brim;
using namespace fbx_usd_test;

namespace {

// The walker's lines of a file, and the property texts of records by path.
struct Parsed {
  // Raw output, kept whole for has_line.
  std::vector<std::string> lines;
  std::vector<std::string> errors;
  // The two numbers after the word "version", such as "7400 7400"; a document whose two places
  // disagree fails the comparison.
  std::string version;
  // Keyed by the slash-joined path, with the properties joined by '|' as value. Equal paths keep
  // their insertion order, which is the order in the file.
  std::multimap<std::string, std::string> records;
  std::string first(const std::string& path) const {
    auto it = records.find(path);
    // The marker makes a missing record fail with readable text in the comparison.
    return it == records.end() ? std::string("<none>") : it->second;
  }
  size_t count(const std::string& path) const { return records.count(path); }
  // Property texts of the "P" rows under `parent` whose name is `name`.
  std::string p_row(const std::string& parent, const std::string& name) const {
    // Rows of all objects that share the path are searched together, so with several lights or
    // materials this returns the earliest match in the file only.
    auto range = records.equal_range(parent + "/P");
    for (auto it = range.first; it != range.second; ++it) {
      // The closing '|' is part of the match, so that a name cannot match a longer one that begins
      // with it.
      if (it->second.rfind("S:" + name + "|", 0) == 0) return it->second;
    }
    return "<none>";
  }
  // Compares whole walker lines, including the leading "R " and the tab. Useful where a path
  // repeats and the wanted record need not come first.
  bool has_line(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
};

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Runs the walker and sorts its lines by their first word. Tests check that errors is empty before
// they trust the other values.
Parsed Parse(const std::string& path) {
  Parsed p;
  const std::string out = Run(std::string(BRIM_PYTHON) + " " + BRIM_FBX_USD_SCRIPTS + "/fbx_parse.py '" + path + "'");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    p.lines.push_back(line);
    if (line.rfind("ERROR ", 0) == 0) p.errors.push_back(line);
    if (line.rfind("version ", 0) == 0) p.version = line.substr(8);
    if (line.rfind("R ", 0) == 0) {
      // A record line is "R ", the path, a tab and the properties; the path therefore starts at 2
      // and is tab - 2 long.
      const size_t tab = line.find('\t');
      p.records.emplace(line.substr(2, tab - 2), line.substr(tab + 1));
    }
  }
  // A walker that crashed at once would print no ERROR line either, and an empty list would then
  // look like success.
  if (p.lines.empty()) p.errors.push_back("walker printed nothing");
  return p;
}
// Empty here, so the tests run on to their checks.
#define SKIP_WITHOUT_PYTHON()
#else
// Keeps the tests compiling. It is not reached, because each test that parses begins with the skip
// macro, which returns from the test body.
Parsed Parse(const std::string&) { return {}; }
#define SKIP_WITHOUT_PYTHON() GTEST_SKIP() << "the Python record walker runs on Linux only"
#endif

int Write(const ObjectsIOScene* s, const std::string& path, const ObjectsIOWriteOptions* o = nullptr) {
  return ObjectsIO_write_fbx(s, path.c_str(), o);
}

// Joins the writer's segments in order, giving the bytes a file would hold. A segment may point at
// an array outside the writer, so such arrays must still be alive here.
std::string Bytes_of(const FbxWriter& w) {
  ObjectsIOOutput out;
  ObjectsIOOutput_init(&out);
  FbxWriter_segments(&w, &out);
  std::string s;
  for (const ObjectsIOSegment& seg : out.segments) s.append(seg.data, seg.length);
  ObjectsIOOutput_free(&out);
  return s;
}

}  // namespace

// ------------------------------------------------------------ record layout

TEST(fbx_layout, MixedSceneWalksCleanWithTheFixedHeaderValues) {
  SKIP_WITHOUT_PYTHON();
  Scene sc;
  const std::string tex = Scratch("paint.png").string();
  Write_png(tex);
  Mixed_scene(&sc.s, tex);
  const std::string path = Scratch("mixed.fbx").string();
  ASSERT_EQ(Write(&sc.s, path), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  // No estimate override or narrow limit is set, so a small scene gets the narrow version.
  EXPECT_EQ(p.version, "7400 7400");
  EXPECT_EQ(p.first("FileId"), "R:28b32aebb624ccc2bfc8b02aa92bfcf1");
  // A constant, not the clock: files written at different moments have to be equal byte for byte,
  // as the serial and pooled comparison further down requires.
  EXPECT_EQ(p.first("CreationTime"), "S:1970-01-01 10:00:00:000");
  EXPECT_EQ(p.first("Creator"), "S:BrimFoundation ObjectsIO");
  EXPECT_EQ(p.first("FBXHeaderExtension/FBXVersion"), "I:7400");
  EXPECT_EQ(p.first("FBXHeaderExtension/CreationTimeStamp/Hour"), "I:10");
  const std::string gs = "GlobalSettings/Properties70";
  // A row holds name, type, label, flags and value. Axes are numbered from 0 for X, so 1 is Y up,
  // 2 is Z to the front and 0 is X for the third.
  EXPECT_EQ(p.p_row(gs, "UpAxis"), "S:UpAxis|S:int|S:Integer|S:|I:1");
  EXPECT_EQ(p.p_row(gs, "FrontAxis"), "S:FrontAxis|S:int|S:Integer|S:|I:2");
  EXPECT_EQ(p.p_row(gs, "CoordAxis"), "S:CoordAxis|S:int|S:Integer|S:|I:0");
  // Null options: metres.
  EXPECT_EQ(p.p_row(gs, "UnitScaleFactor"), "S:UnitScaleFactor|S:double|S:Number|S:|D:100.0");
  // The label and flags are empty strings but still written, so a row has four strings before its
  // value.
  EXPECT_EQ(p.p_row(gs, "TimeMode"), "S:TimeMode|S:enum|S:|S:|I:11");
  // Declared Y up, vertices untouched: the node sits where the scene put it.
  EXPECT_EQ(p.first("Objects/Geometry/Vertices"),
            "d[15]:0.0,0.0,0.0,1.0,0.0,0.0,1.0,1.0,0.0,0.0,1.0,0.0,2.0,0.0,0.0");
  // No embedding without options: the video has no content.
  EXPECT_EQ(p.count("Objects/Video/Content"), 0u);
  // Counts: 1 + geometry 2 + model 3 + node attribute 1 + material 1 +
  // texture 1 + video 1.
  EXPECT_EQ(p.first("Definitions/Count"), "I:10");
  EXPECT_EQ(p.first("Objects/Geometry/GeometryVersion"), "I:124");
}

TEST(fbx_layout, FooterPaddingIsSixteenWhenAligned) {
  // Positions 12 and 13 before the footer: the 4 zero bytes then end at 32
  // (aligned, 16 bytes of padding) and at 33 (15 bytes).
  for (uint64_t start : {12u, 13u}) {
    FbxWriter w;
    FbxWriter_init(&w, 0);
    // The zeros stand in for a document body; only the position where the footer starts affects
    // the padding.
    FbxWriter_append_zeros(&w, start);
    FbxWriter_footer(&w, 7400);
    const std::string b = Bytes_of(w);
    const uint64_t pad = start == 12 ? 16 : 15;
    // Both cases come to 188 bytes: 12 + 16 + 4 + 16 and 13 + 16 + 4 + 15 each reach 48, and 140
    // more follow. An aligned position gets a full 16 bytes of padding, not none.
    ASSERT_EQ(b.size(), start + 16 + 4 + pad + 4 + 120 + 16);
    // The cast is needed because char may be signed, and 0xFA would then compare as a negative
    // number.
    EXPECT_EQ(static_cast<unsigned char>(b[start]), 0xFA);
    uint32_t v;
    // The version follows the 16 byte block, the 4 zeros and the padding, at offset 48 in both
    // cases.
    std::memcpy(&v, b.data() + start + 20 + pad, 4);
    EXPECT_EQ(v, 7400u);
    EXPECT_EQ(static_cast<unsigned char>(b.back()), 0x0B);
  }
}

TEST(fbx_layout, NullRecordsFollowTheRule) {
  // Hand bytes: a record with a property and none nested has no null
  // record; an empty one and a parent end with 13 zero bytes.
  FbxWriter w;
  // With 0 the record headers are narrow: three 4 byte fields, a length byte and the name, so 14
  // bytes for a one-letter name.
  FbxWriter_init(&w, 0);
  FbxWriter_begin_record(&w, "A");
  // The property takes 5 bytes: a type character and a 4 byte integer.
  FbxWriter_record_i32(&w, "B", 7);
  FbxWriter_begin_record(&w, "E");
  FbxWriter_end_record(&w);
  FbxWriter_end_record(&w);
  const std::string b = Bytes_of(w);
  // A: 14 header, B: 14 + 5, E: 14 + 13, A's null: 13.
  ASSERT_EQ(b.size(), 14u + 19u + 27u + 13u);
  uint32_t f[3];
  // The three fields are the end offset, the number of properties and their byte length. The
  // offset counts from the start of the document, so A, the outermost record, ends at the total
  // size of 73.
  std::memcpy(f, b.data(), 12);
  EXPECT_EQ(f[0], b.size());
  EXPECT_EQ(f[1], 0u);
  EXPECT_EQ(f[2], 0u);
  // B starts behind A's header at 14 and ends at 14 + 19 = 33. E starts at that same 33, so there
  // is no room for a null record between them.
  std::memcpy(f, b.data() + 14, 12);
  EXPECT_EQ(f[0], 33u);
  EXPECT_EQ(f[1], 1u);
  EXPECT_EQ(f[2], 5u);
  // E runs from 33 to 33 + 27 = 60; its null record fills the 13 bytes from 47 on.
  std::memcpy(f, b.data() + 33, 12);
  EXPECT_EQ(f[0], 60u);
  EXPECT_EQ(std::string(b.data() + 47, 13), std::string(13, '\0'));
}

TEST(fbx_layout, ArraysAtAndAboveTheCopyLimitGiveTheSameBytes) {
  for (uint64_t count : {1024u, 1025u}) {  // 4096 bytes copied, 4100 referenced
    std::vector<int32_t> values(count);
    for (uint64_t i = 0; i < count; ++i) values[i] = static_cast<int32_t>(i * 7 - 3);
    FbxArrayJob job;
    // A job knows its element type and count, and the callback writes the elements into a buffer
    // of that size when the job is filled.
    FbxArrayJob_init(&job, 'i', count, [&](void* out) { std::memcpy(out, values.data(), count * 4); });
    FbxArrayJob* list[1] = {&job};
    FbxArrayFill fill{list, 0};
    // The job has to be filled before a writer takes it, as its buffer is empty until then.
    FbxArrayJob_fill(&fill, 0, 0, 1);
    ASSERT_EQ(fill.failed, 0u);
    FbxWriter a, b;
    FbxWriter_init(&a, 0);
    FbxWriter_init(&b, 0);
    // Writer a takes the array from the job, writer b straight from the vector. Everything else
    // they are given is the same.
    for (FbxWriter* w : {&a, &b}) {
      FbxWriter_begin_record(w, "X");
      if (w == &a) {
        FbxWriter_add_array_job(w, &job);
      } else {
        FbxWriter_add_array32(w, 'i', values.data(), count);
      }
      FbxWriter_add_i32(w, 5);  // bytes copied after a referenced range
      FbxWriter_end_record(w);
    }
    // A copied array joins the surrounding bytes in one segment. A referenced one splits them in
    // three: the bytes before it, the array itself and the bytes after it.
    EXPECT_EQ(a.segments.size(), count == 1024 ? 1u : 3u);
    EXPECT_EQ(Bytes_of(a), Bytes_of(b));
    // Freed only after the bytes are compared, since above the copy limit writer a still refers to
    // the job's data.
    FbxArrayJob_free(&job);
  }
}

TEST(fbx_layout, ZeroElementJobGetsABufferAndAnEmptyArray) {
  SKIP_WITHOUT_PYTHON();
  Scene sc;
  // Faces of one and two corners only: the polygon index job has 0 elements.
  sc.s.meshes.push_back(Mesh_of({0, 0, 0, 1, 0, 0}, {{0}, {0, 1}}));
  sc.s.nodes.push_back(Node_of(0));
  const std::string path = Scratch("short.fbx").string();
  ASSERT_EQ(Write(&sc.s, path), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  // The array record is written even with no elements, so a reader finds the field where it
  // expects it.
  EXPECT_EQ(p.first("Objects/Geometry/PolygonVertexIndex"), "i[0]:");
  // No normals, UVs or colours: Layer 0 holds only its version.
  EXPECT_EQ(p.count("Objects/Geometry/Layer/LayerElement"), 0u);
  // Layer 0 is present all the same; it is not dropped when it has nothing to list.
  EXPECT_EQ(p.count("Objects/Geometry/Layer/Version"), 1u);
}

TEST(fbx_layout, LightsOnlyCountOnePlusTwoPerLight) {
  SKIP_WITHOUT_PYTHON();
  Scene sc;
  // Three different kinds, to show that the object count does not depend on the kind.
  sc.s.lights = {Light_of("a", 3), Light_of("b", 1), Light_of("c", 2)};
  const std::string path = Scratch("lights.fbx").string();
  ASSERT_EQ(Write(&sc.s, path), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  // 1 + 2 * 3 = 7: each light brings a model and a node attribute, and no geometry.
  EXPECT_EQ(p.first("Definitions/Count"), "I:7");
  EXPECT_EQ(p.count("Objects/Geometry"), 0u);
  EXPECT_EQ(p.count("Objects/NodeAttribute"), 3u);
}

TEST(fbx_layout, EmptySceneIsRefusedWithoutAFile) {
  Scene sc;
  // Offsets hold one entry more than there are curves, so a non-empty vector does not yet mean
  // that there is something to write.
  sc.s.curves.offsets = {0};  // one entry: no curve
  const std::string path = Scratch("empty.fbx").string();
  ASSERT_EQ(Write(&sc.s, path), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write_fbx: empty scene");
  // A refused scene must not leave a file behind that a caller could take for a result.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// ------------------------------------------------------------ version switch

TEST(fbx_version, EstimateAtTheLimitStaysNarrowAndOneAboveGoesWide) {
  SKIP_WITHOUT_PYTHON();
  struct Case {
    uint64_t estimate;
    const char* version;
  };
  // The limit itself still counts as narrow. It lies below 0xFFFFFFFF, which leaves some room for
  // an estimate that comes out too small.
  for (const Case c : {Case{0xF0000000ull, "7400 7400"}, Case{0xF0000001ull, "7500 7500"}}) {
    Scene sc;
    Mixed_scene(&sc.s, "");
    // Replaces the writer's own size estimate, so the wide layout can be tried without a document
    // of gigabytes.
    ObjectsIO_fbx_set_estimate_override(c.estimate);
    const std::string path = Scratch("v" + std::to_string(c.estimate) + ".fbx").string();
    const int ok = Write(&sc.s, path);
    // Reset before the assertion: a failed ASSERT returns from the test at once and would leave
    // the override set for the tests that follow.
    ObjectsIO_fbx_set_estimate_override(0);
    ASSERT_EQ(ok, 1) << ObjectsIO_last_error();
    const Parsed p = Parse(path);
    EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
    EXPECT_EQ(p.version, c.version);
    // The version is stated a second time inside the document, as an integer record, and has to
    // follow the switch too.
    EXPECT_EQ(p.first("FBXHeaderExtension/FBXVersion"), std::string("I:") + std::string(c.version).substr(0, 4));
  }
}

TEST(fbx_version, NarrowDocumentPastItsOffsetsIsBuiltAgainWide) {
  SKIP_WITHOUT_PYTHON();
  Scene sc;
  Mixed_scene(&sc.s, "");
  // A limit far below the document's size stands for 0xFFFFFFFF.
  ObjectsIO_fbx_set_narrow_limit(1000);
  const std::string path = Scratch("rebuilt.fbx").string();
  const int ok = Write(&sc.s, path);
  // Restored before the assertion, so that a failure here cannot make later tests write wide
  // files.
  ObjectsIO_fbx_set_narrow_limit(0);
  ASSERT_EQ(ok, 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  EXPECT_EQ(p.version, "7500 7500");
  // This record lies in the body, so the rebuild has to renew the content as well as the widths of
  // the offsets.
  EXPECT_EQ(p.first("FBXHeaderExtension/FBXVersion"), "I:7500");
  // A negative entry ends a polygon and stands for -(v + 1): -4 is vertex 3 and -3 is vertex 2.
  // The faces are the quad 0, 1, 2, 3 and the triangle 1, 4, 2.
  EXPECT_EQ(p.first("Objects/Geometry/PolygonVertexIndex"), "i[7]:0,1,2,-4,1,4,-3");
  // Under the default limit the same scene stays 7400.
  const std::string narrow = Scratch("narrow.fbx").string();
  // This also shows that setting the limit to 0 brings the default back.
  ASSERT_EQ(Write(&sc.s, narrow), 1);
  EXPECT_EQ(Parse(narrow).version, "7400 7400");
}

TEST(fbx_version, ArraysPastTheU32FieldsAreRefused) {
  struct Case {
    char type;
    uint64_t count;
    bool fits;
  };
  const Case cases[] = {
      {'d', uint64_t{1} << 29, false},       // exactly 4 GiB of doubles
      {'d', (uint64_t{1} << 29) - 1, true},  // 8 bytes below
      {'i', uint64_t{1} << 30, false},
      {'i', (uint64_t{1} << 30) - 1, true},
      {'l', uint64_t{1} << 33, false},
      {'f', 0, true},
  };
  // The limit is on bytes, not elements: 2^29 doubles of 8 bytes are 2^32, one more than a 32-bit
  // field holds, while one double fewer gives 4,294,967,288 and fits. Only numbers are passed, so
  // nothing large is allocated.
  for (const Case& c : cases) EXPECT_EQ(FbxArray_fits(c.type, c.count), c.fits) << c.type << " " << c.count;
}

// ------------------------------------------------------------ scene objects

TEST(fbx_objects, PolygonAndCurveIndicesMarkTheirEnds) {
  // The second face has two corners. Faces below three corners are left out, which is why the
  // count is 3 and not 5.
  ObjectsIOSceneMesh tri = Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}, {0, 1}});
  ASSERT_EQ(FbxObjects_polygon_index_count(&tri), 3u);
  int32_t t[3];
  FbxObjects_polygon_indices(&tri, t);
  // The last corner, 2, is stored as -(2 + 1) = -3. The extra 1 is needed because vertex 0 has no
  // negative of its own.
  EXPECT_EQ(std::vector<int32_t>(t, t + 3), (std::vector<int32_t>{0, 1, -3}));

  ObjectsIOSceneCurves c;
  c.x = {0, 1, 2, 3, 4};
  c.offsets = {0, 3, 3, 5};  // open 0..2, an empty closed curve, closed 3..4
  c.closed = {0, 1, 1};
  // The open curve gives 3 indices, the empty one none, and the closed one 2 + 1 because it
  // repeats its start: 6 in all. An empty curve must add nothing even though it is marked closed.
  ASSERT_EQ(FbxObjects_curve_index_count(&c), 6u);
  int32_t k[6];
  FbxObjects_curve_indices(&c, k);
  // The closed curve visits 3 and 4 and returns to 3, which as the last entry is written -(3 + 1)
  // = -4.
  EXPECT_EQ(std::vector<int32_t>(k, k + 6), (std::vector<int32_t>{0, 1, -3, 3, 4, -4}));
}

TEST(fbx_objects, MayaParamNames) {
  EXPECT_EQ(fbx_maya_param_name(1), "Maya|baseColor");
  EXPECT_EQ(fbx_maya_param_name(8), "Maya|specularIOR");
  EXPECT_EQ(fbx_maya_param_name(34), "Maya|thinFilmIOR");
}

TEST(fbx_objects, UnitScaleFactors) {
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  // Without options the writer assumes metres.
  EXPECT_EQ(fbx_unit_scale_factor(nullptr), 100.0);
  // The factor is the number of centimetres in one unit, so an inch is 2.54. The value 7 names no
  // unit and falls back to metres.
  const std::pair<uint32_t, double> cases[] = {{0, 100.0}, {1, 1.0}, {2, 0.1}, {3, 2.54}, {7, 100.0}};
  for (const auto& [unit, factor] : cases) {
    o.unit = unit;
    // Compared exactly, since the factors are expected as plain constants without rounding.
    EXPECT_EQ(fbx_unit_scale_factor(&o), factor) << unit;
  }
}

TEST(fbx_objects, UvSetsMaterialsAndTexturesAsWritten) {
  SKIP_WITHOUT_PYTHON();
  Scene sc;
  ObjectsIOSceneMesh m = Mesh_of({0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  // The missing first set keeps its place: these two are written with indices 1 and 2 and named
  // UVChannel_2 and UVChannel_3, not moved down to 0 and 1.
  m.uv_sets = {{0, 0, 1, 0, 0, 1}, {0.5f, 0.5f, 1, 0.5f, 0.5f, 1}};  // two further sets, no first
  sc.s.meshes.push_back(m);
  // Two materials exist, so 0 and 1 are valid while -1 and 5 lie outside the table on either side.
  for (int32_t mat : {0, 1, -1, 5}) {
    sc.s.nodes.push_back(Node_of(0));
    sc.s.nodes.back().material = mat;
  }
  const std::string tex = Scratch("shared.png").string();
  ObjectsIOSceneMaterial a = Material_of("a"), b = Material_of("b");
  a.base_color_texture = a.opacity_texture = tex;  // opacity = base: no TransparentColor
  a.roughness = 0.5f;
  b.base_color_texture = tex;
  // Out of range on purpose, as is the opacity below: they show which written values are clamped
  // and which are passed on.
  b.roughness = -1.0f;
  b.opacity = 1.5f;
  sc.s.materials = {a, b};
  const std::string path = Scratch("uv.fbx").string();
  ASSERT_EQ(Write(&sc.s, path), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  EXPECT_EQ(p.count("Objects/Geometry"), 1u);  // one mesh, four models
  EXPECT_EQ(p.count("Objects/Model"), 4u);
  std::vector<std::string> uv;
  // Equal paths come back in file order, so the order of the sets is checked along with their
  // indices.
  for (auto [it, end] = p.records.equal_range("Objects/Geometry/LayerElementUV"); it != end; ++it) uv.push_back(it->second);
  EXPECT_EQ(uv, (std::vector<std::string>{"I:1", "I:2"}));
  EXPECT_TRUE(p.has_line("R Objects/Geometry/LayerElementUV/Name\tS:UVChannel_2"));
  EXPECT_TRUE(p.has_line("R Objects/Geometry/LayerElementUV/Name\tS:UVChannel_3"));
  EXPECT_TRUE(p.has_line("R Objects/Geometry/LayerElementUV/UV\td[6]:0.5,0.5,1.0,0.5,0.5,1.0"));
  // The geometry always names slot 0, in one entry for the whole mesh. Which material fills that
  // slot is decided by each model's connection, and this lets four nodes share one geometry.
  EXPECT_EQ(p.first("Objects/Geometry/LayerElementMaterial/Materials"), "i[1]:0");
  // One layer for each UV index from 0 to 2, although index 0 has no UV set here.
  EXPECT_EQ(p.count("Objects/Geometry/Layer"), 3u);
  // One texture for both materials, two "OP" links, no TransparentColor.
  EXPECT_EQ(p.count("Objects/Texture"), 1u);
  EXPECT_EQ(p.count("Objects/Video"), 1u);
  size_t op = 0, oo_material = 0;
  for (auto [it, end] = p.records.equal_range("Connections/C"); it != end; ++it) {
    // "OP" links an object to a named property of another, here a texture to a material's colour;
    // "OO" links two objects.
    if (it->second.rfind("S:OP|", 0) == 0) {
      ++op;
      EXPECT_NE(it->second.find("DiffuseColor"), std::string::npos) << it->second;
    }
    // The prefix leaves off the last digit of the material ids, so it matches the links of both
    // materials.
    if (it->second.rfind("S:OO|L:300000000", 0) == 0) ++oo_material;
  }
  EXPECT_EQ(op, 2u);
  // Nodes with material -1 and 5 (past the table) get no connection.
  EXPECT_EQ(oo_material, 2u);
  // Shininess (10(1 - r))^2 with r clamped; Roughness as given.
  std::vector<std::string> shininess, roughness, opacity, transparency;
  for (auto [it, end] = p.records.equal_range("Objects/Material/Properties70/P"); it != end; ++it) {
    const std::string& v = it->second;
    // The value is the text behind the last '|', whatever the type and label columns hold.
    if (v.rfind("S:Shininess|", 0) == 0) shininess.push_back(v.substr(v.rfind('|') + 1));
    if (v.rfind("S:Roughness|", 0) == 0) roughness.push_back(v.substr(v.rfind('|') + 1));
    if (v.rfind("S:Opacity|", 0) == 0) opacity.push_back(v.substr(v.rfind('|') + 1));
    if (v.rfind("S:TransparencyFactor|", 0) == 0) transparency.push_back(v.substr(v.rfind('|') + 1));
  }
  // Material a gives (10 * (1 - 0.5))^2 = 25. For b the roughness of -1 is clamped to 0 first,
  // giving 100; unclamped it would be 400.
  EXPECT_EQ(shininess, (std::vector<std::string>{"D:25.0", "D:100.0"}));
  EXPECT_EQ(roughness, (std::vector<std::string>{"D:0.5", "D:-1.0"}));
  // The 1.5 of material b is cut to 1, and TransparencyFactor, being 1 minus opacity, then comes
  // to 0 and not to -0.5.
  EXPECT_EQ(opacity, (std::vector<std::string>{"D:1.0", "D:1.0"}));
  EXPECT_EQ(transparency, (std::vector<std::string>{"D:0.0", "D:0.0"}));
  // Mesh models are never animated.
  for (auto [it, end] = p.records.equal_range("Objects/Model/Properties70/P"); it != end; ++it)
    EXPECT_EQ(it->second.find("S:A+"), std::string::npos) << it->second;
}

TEST(fbx_objects, RectangleLightScalesItsFirstAndThirdAxes) {
  SKIP_WITHOUT_PYTHON();
  Scene sc;
  ObjectsIOSceneLight l = Light_of("panel", 1);
  l.width = 0.0f;  // not above 1e-6: factor 1
  l.height = 2.0f;
  sc.s.lights.push_back(l);
  const std::string path = Scratch("rect.fbx").string();
  ASSERT_EQ(Write(&sc.s, path), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  // Width scales the first axis and height the third; the second stays 1. The zero width becomes
  // 1, since a scale of 0 would flatten the light's transform.
  EXPECT_EQ(p.p_row("Objects/Model/Properties70", "Lcl Scaling"), "S:Lcl Scaling|S:Lcl Scaling|S:|S:A|D:1.0|D:1.0|D:2.0");
  EXPECT_EQ(p.p_row("Objects/NodeAttribute/Properties70", "LightType"), "S:LightType|S:enum|S:|S:|I:3");
  EXPECT_EQ(p.p_row("Objects/NodeAttribute/Properties70", "AreaLightShape"), "S:AreaLightShape|S:enum|S:|S:|I:0");
  EXPECT_EQ(p.p_row("Objects/NodeAttribute/Properties70", "Intensity"), "S:Intensity|S:Number|S:|S:A|D:200.0");
}

// ------------------------------------------------------------ TRS split

TEST(fbx_decompose, HandCases) {
  struct Case {
    // Column-major: each group of four is one column, so the translation sits in elements 12 to
    // 14.
    float m[16];
    float t[3], r[3], s[3];
  };
  // The second case is a mirror. Its negative determinant cannot come from a rotation, and the
  // sign is expected on the first scale with all angles left at zero.
  const Case cases[] = {
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
      {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}, {4, 5, 6}, {0, 0, 0}, {-1, 1, 1}},
      // 90 degrees about Y: columns (0, 0, -1), (0, 1, 0), (1, 0, 0).
      {{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0}, {0, 90, 0}, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    float t[3], r[3], s[3];
    Mat4_decompose_trs(c.m, t, r, s);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(t[i], c.t[i], 1e-6);
      // Angles are in degrees and computed through trigonometry in float, so they get a wider
      // tolerance than the translation and scale.
      EXPECT_NEAR(r[i], c.r[i], 1e-4);
      EXPECT_NEAR(s[i], c.s[i], 1e-6);
    }
  }
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
namespace {
// scipy's 'xyz' (extrinsic: R = Rz Ry Rx) matrices of degree triples, each
// multiplied by its scale triple column by column; nine floats per entry,
// column-major.
std::vector<float> Scipy_matrices(const std::vector<float>& angles, const std::vector<float>& scales) {
  // Builds two Python list literals; the comma left after the last number is legal there.
  std::string a = "[", s = "[";
  for (size_t i = 0; i < angles.size(); ++i) {
    // to_string keeps six decimals, so the matrices belong to slightly rounded inputs. The error
    // stays well below the test's tolerance.
    a += std::to_string(angles[i]) + ",";
    s += std::to_string(scales[i]) + ",";
  }
  a += "]", s += "]";
  // The scale multiplies whole columns, that is, it acts before the rotation. The transpose before
  // flattening turns numpy's row order into columns.
  const std::string cmd = std::string(BRIM_PYTHON) +
                          " -c \"from scipy.spatial.transform import Rotation as R; import numpy as np; "
                          "a=np.array(" + a + ").reshape(-1,3); s=np.array(" + s + ").reshape(-1,3); "
                          "m=R.from_euler('xyz',a,degrees=True).as_matrix()*s[:,None,:]; "
                          "print(' '.join(repr(float(v)) for v in m.transpose(0,2,1).flatten()))\"";
  // If scipy is absent the output is empty and so is the result; callers check the size before
  // they index into it.
  std::istringstream in(fbx_usd_test::Run(cmd));
  std::vector<float> out;
  float v;
  while (in >> v) out.push_back(v);
  return out;
}
}  // namespace

// Goes round the full circle: scipy builds matrices from random triples, the C++ code splits them,
// and scipy rebuilds them from the parts. Agreement confirms the angle order and the place of the
// scale against an independent implementation.
TEST(fbx_decompose, RandomTrsRecomposesThroughScipy) {
  // The fixed seed gives the generator the same sequence on each run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> angle(-170, 170), scale(0.2f, 3.0f), move(-10, 10);
  const int n = 60;
  std::vector<float> angles, scales, moves;
  for (int i = 0; i < n; ++i) {
    // The middle angle is halved to stay within 85 degrees. At 90 the first and third rotations
    // turn about the same axis and the split is no longer unique.
    angles.insert(angles.end(), {angle(rng), angle(rng) * 0.5f, angle(rng)});
    scales.insert(scales.end(), {scale(rng), scale(rng), scale(rng)});
    moves.insert(moves.end(), {move(rng), move(rng), move(rng)});
  }
  const std::vector<float> given = Scipy_matrices(angles, scales);
  ASSERT_EQ(given.size(), 9u * n) << "scipy did not answer";
  std::vector<float> found_angles, found_scales;
  for (int i = 0; i < n; ++i) {
    // Zeroed first, so the bottom row is right once element 15 is set to 1.
    float m[16] = {};
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) m[4 * c + r] = given[9 * i + 3 * c + r];
    m[12] = moves[3 * i], m[13] = moves[3 * i + 1], m[14] = moves[3 * i + 2], m[15] = 1;
    float t[3], r[3], s[3];
    Mat4_decompose_trs(m, t, r, s);
    found_angles.insert(found_angles.end(), r, r + 3);
    found_scales.insert(found_scales.end(), s, s + 3);
    // Exact equality is intended: a translation is copied out of the matrix, not computed.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t[k], moves[3 * i + k]);
  }
  const std::vector<float> back = Scipy_matrices(found_angles, found_scales);
  ASSERT_EQ(back.size(), given.size());
  for (size_t k = 0; k < given.size(); ++k) {
    // The tolerance is 1e-5 for entries up to 1 and grows with larger ones, which scales of up to
    // 3 produce. Dividing k by 9 prints the number of the transform at fault.
    EXPECT_NEAR(back[k], given[k], 1e-5 * std::max(1.0f, std::fabs(given[k]))) << k / 9;
  }
}
#endif

// ------------------------------------------------------------ entry and workers

TEST(fbx_entry, SaveEntryWritesFbxThroughTheSceneDispatch) {
  SKIP_WITHOUT_PYTHON();
  export_test::Mesh g;
  export_test::Set_cube(g.get());
  const std::string path = Scratch("cube.fbx").string();
  // The cube is a plain mesh, not a scene; the general entry has to pick the FBX writer and wrap
  // the mesh in a single node.
  ASSERT_EQ(ObjectsIO_write(g.get(), path.c_str(), nullptr), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  // The properties of an object record are its id, its name joined with its class, and its
  // subtype.
  EXPECT_EQ(p.first("Objects/Model"), "L:2000000000|S:mesh::Model|S:Mesh");
  // A baked node: identity transform rows.
  EXPECT_EQ(p.p_row("Objects/Model/Properties70", "Lcl Translation"),
            "S:Lcl Translation|S:Lcl Translation|S:|S:A|D:0.0|D:0.0|D:0.0");
}

TEST(fbx_entry, BytesEqualSerialAndPooledWorkerCount) {
  Scene sc;
  Mixed_scene(&sc.s, "");
  // A mesh large enough for several jobs over the pool.
  std::vector<float> xyz;
  std::vector<std::vector<uint32_t>> faces;
  for (uint32_t i = 0; i < 30000; ++i) {
    xyz.insert(xyz.end(), {float(i), float(i % 7), float(i % 13)});
    // Each vertex from the third on closes a triangle with the two before it, so 30000 vertices
    // give 29998 faces.
    if (i >= 2) faces.push_back({i - 2, i - 1, i});
  }
  ObjectsIOSceneMesh big = Mesh_of(xyz, faces);
  big.uv_u.assign(big.position_x.size(), 0.25f);
  big.uv_v.assign(big.position_x.size(), 0.75f);
  sc.s.meshes.push_back(big);
  // The mixed scene already holds mesh 0, so the strip is mesh 1.
  sc.s.nodes.push_back(Node_of(1));
  const std::string a = Scratch("pooled.fbx").string(), b = Scratch("serial.fbx").string();
  ASSERT_EQ(Write(&sc.s, a), 1);
  {
    // Lives only for this block, so the second write is the serial one and later tests are not
    // affected.
    Serial serial;
    ASSERT_EQ(Write(&sc.s, b), 1);
  }
  const std::string x = Read_file(a), y = Read_file(b);
  // Guards against two equal but tiny files: the strip's positions alone take 30000 * 3 * 8 =
  // 720,000 bytes and its indices another 359,976.
  EXPECT_GT(x.size(), 1000000u);
  // A plain truth test, as EXPECT_EQ would print both files in full when they differ.
  EXPECT_TRUE(x == y);
}

TEST(fbx_objects, EmbeddingMapsTheTextureIntoAContentRecord) {
  SKIP_WITHOUT_PYTHON();
  // 70000 bytes: above the raw copy limit, so the content is referenced.
  const std::string tex = Scratch("big.png").string();
  std::string bytes(70000, '\0');
  // A varying pattern, so that the search at the end cannot be satisfied by a run of zeros or
  // other filler in the file.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
  export_test::Write_file(tex, bytes);
  Scene sc;
  Mixed_scene(&sc.s, tex);
  sc.s.materials[0].normal_texture = Scratch("missing.png").string();  // cannot be mapped: no content
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  // Mode 1 asks for embedding; without options the content record is left out.
  o.texture_mode = 1;
  o.unit = 2;
  const std::string path = Scratch("embedded.fbx").string();
  ASSERT_EQ(Write(&sc.s, path, &o), 1) << ObjectsIO_last_error();
  const Parsed p = Parse(path);
  EXPECT_TRUE(p.errors.empty()) << ::testing::PrintToString(p.errors);
  // There are two video records but one content: a texture that cannot be read does not make the
  // whole write fail.
  EXPECT_EQ(p.count("Objects/Video/Content"), 1u);
  EXPECT_EQ(p.first("Objects/Video/Content"), "R:70000 bytes");
  std::vector<std::string> relative;
  for (auto [it, end] = p.records.equal_range("Objects/Video/RelativeFilename"); it != end; ++it)
    relative.push_back(it->second);
  // Only the file name is kept, without the scratch directory, and the missing texture is still
  // listed.
  EXPECT_EQ(relative, (std::vector<std::string>{"S:big.png", "S:missing.png"}));
  EXPECT_EQ(p.p_row("GlobalSettings/Properties70", "UnitScaleFactor"), "S:UnitScaleFactor|S:double|S:Number|S:|D:0.1");
  // The content bytes in the file are the texture's.
  const std::string file = Read_file(path);
  // The search works because the content is stored raw and in one piece, even though the writer
  // only referred to it.
  EXPECT_NE(file.find(bytes), std::string::npos);
}

TEST(fbx_objects, LightTypesShapesAndScales) {
  SKIP_WITHOUT_PYTHON();
  struct Case {
    int32_t kind;
    uint32_t two_sided;
    float width, height;
    const char* type;
    const char* shape;  // "<none>" when not written
    const char* scaling;
  };
  // The sizes of 5 in the first two rows must have no effect, since those kinds have no area. In
  // the last row both scaled axes get 4, although the width is 2: a disk stays round.
  const Case cases[] = {
      {3, 0, 5, 5, "I:1", "<none>", "D:1.0|D:1.0|D:1.0"},
      {0, 0, 5, 5, "I:2", "<none>", "D:1.0|D:1.0|D:1.0"},
      {1, 0, 2, 3, "I:3", "I:0", "D:2.0|D:1.0|D:3.0"},
      {2, 1, 0.1f, 0.1f, "I:0", "<none>", "D:1.0|D:1.0|D:1.0"},  // point-like disk
      {2, 0, 2, 4, "I:3", "I:1", "D:4.0|D:1.0|D:4.0"},
  };
  for (const Case& c : cases) {
    Scene sc;
    ObjectsIOSceneLight l = Light_of("l", c.kind);
    l.two_sided = c.two_sided;
    l.width = c.width, l.height = c.height;
    sc.s.lights.push_back(l);
    // c is a reference into the array, so the pointer difference is the row number and each case
    // gets a file of its own.
    const std::string path = Scratch("light" + std::to_string(&c - cases) + ".fbx").string();
    ASSERT_EQ(Write(&sc.s, path), 1);
    const Parsed p = Parse(path);
    const std::string attr = "Objects/NodeAttribute/Properties70";
    const std::string type = p.p_row(attr, "LightType"), shape = p.p_row(attr, "AreaLightShape");
    EXPECT_EQ(type.substr(type.rfind('|') + 1), c.type) << c.kind;
    EXPECT_EQ(shape == "<none>" ? shape : shape.substr(shape.rfind('|') + 1), c.shape) << c.kind;
    EXPECT_EQ(p.p_row("Objects/Model/Properties70", "Lcl Scaling"),
              std::string("S:Lcl Scaling|S:Lcl Scaling|S:|S:A|") + c.scaling)
        << c.kind;
    // Cone angles only for spots.
    EXPECT_EQ(p.p_row(attr, "InnerAngle") != "<none>", c.kind == 0) << c.kind;
  }
}
