// Lowering: the axis and unit conversion of matrices, points and extents
// against numpy, the transforms and instances written, typed attributes and
// mesh prim records read back from the written text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "end_fixture.h"
#include "runtime/parallel/parallel.h"
#include "usd/crate_codec/crate_codec.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_record.h"

namespace brim_usdw {
namespace {

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Runs the numpy oracle on an input file; its output lines.
std::vector<std::string> Numpy(const std::string& dir, const std::string& args) {
  const std::string out = dir + "/numpy_out.txt";
  // Standard error is folded into the same output file, so when the command fails the message
  // printed below holds the Python traceback. The file is overwritten on each call with the same
  // folder, so the lines are read into memory before returning.
  const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR +
                              "/tests/usd/writer/end/oracle/end_numpy.py " + args + " > " + out + " 2>&1";
  // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed run
  // therefore still returns whatever lines were printed, and callers check the line count before
  // indexing.
  EXPECT_EQ(std::system(command.c_str()), 0) << FileText(out);
  std::vector<std::string> lines;
  std::istringstream s(FileText(out));
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// Two source axes, two target axes, three target units and two modes give 24 matrices. Input lines
// and our results are appended in the same order, so line i of the oracle answers entry i of ours.
TEST(UsdwLowering, MatricesMatchNumpyForBothAxesAndScales) {
  const std::string dir = EndFolder("matrix");
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3.0f, 3.0f);
  float m[16];
  for (float& f : m) f = u(rng);
  // Elements 3, 7 and 11 are the last column of a row-vector matrix and 15 is its corner. Fixing
  // them to 0 and 1 makes the random matrix affine, with the translation in elements 12 to 14.
  m[3] = m[7] = m[11] = 0;
  m[15] = 1;
  struct Case {
    uint32_t source, target;
    double ms, mt;  // source and target metersPerUnit
  };
  std::vector<Case> cases;
  // The axis codes are 1 for Y and 2 for Z. The source unit stays at 1 meter, so the scale ms / mt
  // takes the values 1, 100 and 0.01.
  for (uint32_t s : {1u, 2u})
    for (uint32_t t : {1u, 2u})
      for (double mt : {1.0, 0.01, 100.0}) cases.push_back({s, t, 1.0, mt});
  std::string input;
  std::vector<std::vector<double>> ours;
  for (const Case& c : cases) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.source_up_axis = c.source;
    o.up_axis = c.target;
    o.meters_per_unit = c.mt;
    o.source_meters_per_unit = c.ms;
    // The writer serves only to carry the options into the Lowering; it is freed without being
    // ended.
    BrimUsdWriter* w = BrimUsdWriter_begin("/tmp/m.usda", &o);
    Lowering l;
    BrimUsdWriter_setup_axis_conversion(w, &l);
    EXPECT_EQ(l.up_axis, c.target == 2 ? "Z" : "Y");
    EXPECT_EQ(l.meters_per_unit, c.mt);
    // Both values of the mode argument are tried, and the oracle gets the same value as the fourth
    // field of its line.
    for (int which : {0, 1}) {
      double out[16];
      BrimUsdWriter_convert_matrix(&l, m, which, out);
      ours.emplace_back(out, out + 16);
      char line[64];
      // Seventeen significant digits carry a double through text without loss, and widening a
      // float to double is exact, so the oracle starts from the very same numbers. A line is four
      // header fields followed by sixteen matrix elements.
      std::snprintf(line, sizeof line, "%u %u %.17g %d", c.source, c.target, c.ms / c.mt, which);
      input += line;
      for (float f : m) {
        std::snprintf(line, sizeof line, " %.17g", static_cast<double>(f));
        input += line;
      }
      input += "\n";
    }
    BrimUsdWriter_free(w);
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the oracle opens it. A named stream still open at the next call could leave the
  // input incomplete.
  std::ofstream(dir + "/m.txt") << input;
  const std::vector<std::string> lines = Numpy(dir, "matrix " + dir + "/m.txt");
  // Stops here on a short output, since the loop below indexes both lists with the same i.
  ASSERT_EQ(lines.size(), ours.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream s(lines[i]);
    for (int k = 0; k < 16; ++k) {
      double want;
      s >> want;
      // The tolerance is relative above magnitude 1 and absolute below it: a wanted 300 allows
      // 3e-10, a wanted 0.5 allows 1e-12. A purely relative bound would demand exact equality for
      // elements that are zero.
      EXPECT_NEAR(ours[i][k], want, 1e-12 * std::max(1.0, std::fabs(want))) << "case " << i << " element " << k;
    }
  }
}

TEST(UsdwLowering, Half3ValuesMatchNumpyFloat16) {
  const std::string dir = EndFolder("half");
  // The values cover an exact half, one that must round, the largest finite half (65504), an
  // overflow, and two near the smallest subnormal 2^-24, about 5.96e-8. 6e-8 rounds to that
  // subnormal, while 2.9e-8 lies just under half of it and rounds to zero.
  const std::vector<float> values = {1.0f, -0.33333334f, 65504.0f, 1e6f, 6e-8f, 2.9e-8f};
  BrimUsdWriterAttribute a;
  a.value_type = 6;
  AttributeValue v;
  v.floats = values;
  Layer layer;
  const Value lowered = BrimUsdWriter_lower_attribute_value(&layer, a, v);
  ASSERT_EQ(lowered.kind, ValueKind::Array);
  // The lowered value holds no data itself, only an index into the layer's array pool.
  const ArraySource& arr = layer.arrays[static_cast<size_t>(lowered.array)];
  EXPECT_EQ(arr.element_type, 25);
  EXPECT_EQ(arr.count, 2u);
  EXPECT_EQ(arr.element_size, 6);
  std::vector<uint8_t> bytes(12);
  // The range counts elements, not bytes or floats: six floats make two half3 elements of 6 bytes
  // each, which fill the 12 byte buffer.
  BrimUsdWriter_copy_array_range(arr, 0, 2, bytes.data());
  std::string input;
  for (float f : values) {
    // The float's bit pattern is sent as hex, so no decimal parsing stands between the two
    // conversions.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    char line[16];
    std::snprintf(line, sizeof line, "%08x\n", b);
    input += line;
  }
  std::ofstream(dir + "/h.txt") << input;
  const std::vector<std::string> lines = Numpy(dir, "half " + dir + "/h.txt");
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // Halves are compared as bit patterns, so there is no tolerance and a wrong zero sign or
    // infinity would show. The copy through memcpy reads two bytes from the byte buffer without
    // alignment or aliasing trouble.
    uint16_t h;
    std::memcpy(&h, bytes.data() + 2 * i, 2);
    EXPECT_EQ(h, static_cast<uint16_t>(std::stoul(lines[i], nullptr, 16))) << values[i];
  }
  EXPECT_EQ(lines[3], "7c00");  // 1e6 is infinity
}

// Extents over strided component arrays, serial and on the whole pool.
TEST(UsdwLowering, ExtentsMatchNumpyWorkerCount) {
  const std::string dir = EndFolder("extent");
  // 327803 points: many enough to be worth splitting between workers, and not a multiple of a
  // power of two block, so an uneven tail has to be handled as well.
  const uint64_t n = 5 * 65536 + 123;
  std::vector<float> xyz(3 * n);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
  for (float& f : xyz) f = u(rng);
  // One component laid out with a stride of its own.
  std::vector<float> ys(2 * n);
  // The y values sit in every second slot and the slots between stay zero, so code that ignored
  // the stride of this component would read zeros and give a different box.
  for (uint64_t i = 0; i < n; ++i) ys[2 * i] = xyz[3 * i + 1];
  std::ofstream(dir + "/p.bin", std::ios::binary).write(reinterpret_cast<const char*>(xyz.data()), xyz.size() * 4);
  ComponentView v;
  v.components = 3;
  v.count = n;
  // Strides are in bytes: x and z step over 12 byte points in the interleaved array, z starting
  // two floats in, while y steps 8 bytes through its own array.
  v.pointers[0] = xyz.data();
  v.strides[0] = 12;
  v.pointers[1] = ys.data();
  v.strides[1] = 8;
  v.pointers[2] = xyz.data() + 2;
  v.strides[2] = 12;
  struct Case {
    uint32_t s, t;
    double k;
  } cases[] = {{1, 1, 1.0}, {1, 2, 100.0}, {2, 1, 0.01}};
  // k becomes a target unit of 1 / k, so k = 100 asks for 0.01 meters per unit.
  for (const Case& c : cases) {
    BrimUsdWriterOptions o = UsdaOptions();
    o.source_up_axis = c.s;
    o.up_axis = c.t;
    o.meters_per_unit = 1.0 / c.k;
    BrimUsdWriter* w = BrimUsdWriter_begin("/tmp/e.usda", &o);
    Lowering l;
    BrimUsdWriter_setup_axis_conversion(w, &l);
    // The axis transform in l is still used after this, so it must hold its own values and not
    // refer back to the writer.
    BrimUsdWriter_free(w);
    // The oracle is given the float scale that the lowering really uses, not k, so rounding of the
    // scale to float cannot make the two sides differ.
    char args[512];
    std::snprintf(args, sizeof args, "extent %s/p.bin %llu %u %u %.17g", dir.c_str(),
                  static_cast<unsigned long long>(n), c.s, c.t, static_cast<double>(l.axis.scale));
    const std::vector<std::string> lines = Numpy(dir, args);
    ASSERT_EQ(lines.size(), 6u);
    // The serial and the parallel run are held to one oracle result, which also proves them equal
    // to each other whatever the number of workers. The box is three minima followed by three
    // maxima.
    for (bool serial : {true, false}) {
      float box[6];
      BrimUsdWriter_points_extent(v, l.axis, box, serial);
      for (int i = 0; i < 6; ++i) {
        uint32_t b;
        // Bits are compared instead of values, so a last-place difference or a negative zero
        // counts as a failure.
        std::memcpy(&b, &box[i], 4);
        EXPECT_EQ(b, std::stoul(lines[i], nullptr, 16)) << "case " << c.s << c.t << " serial " << serial << " " << i;
      }
    }
  }
}
#endif

// The same 48 floats are regrouped by type: 48 / 3 gives 16 vectors, 48 / 4 gives 12 quaternions
// and 48 / 16 gives 3 matrices. Types 0 and 10 lie outside the table: they are still named float[]
// but get no value.
TEST(UsdwLowering, AttributeTypeTable) {
  const std::vector<float> floats(48, 0.5f);
  struct Case {
    uint32_t type;
    const char* name;
    ValueKind kind;
    uint8_t element_type;
    uint8_t element_size;
    uint64_t count;  // of 48 floats, or of 3 ints or tokens
  } cases[] = {
      {1, "int[]", ValueKind::Array, 3, 4, 3},        {2, "float[]", ValueKind::Array, 8, 4, 48},
      {3, "float3[]", ValueKind::Array, 24, 12, 16},  {4, "vector3f[]", ValueKind::Array, 24, 12, 16},
      {5, "quatf[]", ValueKind::Array, 17, 16, 12},   {6, "half3[]", ValueKind::Array, 25, 6, 16},
      {7, "matrix4d[]", ValueKind::Array, 15, 128, 3}, {8, "matrix4d", ValueKind::Tuple, 0, 0, 0},
      {9, "token[]", ValueKind::TokenList, 0, 0, 0},   {0, "float[]", ValueKind::None, 0, 0, 0},
      {10, "float[]", ValueKind::None, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BrimUsdWriterAttribute a;
    a.value_type = c.type;
    // Floats, ints and tokens are all filled for each case, so the result shows that the type code
    // alone picks which of them is read.
    AttributeValue v;
    v.floats = floats;
    v.ints = {1, 2, 3};
    v.tokens = {"a", "b", "c"};
    Layer layer;
    EXPECT_STREQ(BrimUsdWriter_attribute_type_name(c.type), c.name);
    const Value out = BrimUsdWriter_lower_attribute_value(&layer, a, v);
    // The kind is settled first because the array index below has a meaning only for
    // ValueKind::Array.
    ASSERT_EQ(out.kind, c.kind) << c.type;
    if (c.kind == ValueKind::TokenList) {
      EXPECT_EQ(out.text_list, v.tokens);
    }
    if (c.kind != ValueKind::Array) continue;
    const ArraySource& arr = layer.arrays[static_cast<size_t>(out.array)];
    EXPECT_EQ(arr.element_type, c.element_type) << c.type;
    EXPECT_EQ(arr.element_size, c.element_size) << c.type;
    EXPECT_EQ(arr.count, c.count) << c.type;
    EXPECT_EQ(arr.transform_mode, 0) << c.type;  // never converted
  }
}

// Samples are not merged, neither by time nor by content: two identical calls leave two samples at
// time 1, each with its own pool array.
TEST(UsdwLowering, EqualSamplesAreStoredTwice) {
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin("/tmp/unused.usda", &o);
  const uint32_t p = BrimUsdWriter_add_prim(w, 0, "P", "Xform", nullptr);
  const float f = 1;
  BrimUsdAttributeDesc a{};
  a.name = "w";
  a.value_type = 2;
  a.data = &f;
  a.count = 1;
  BrimUsdWriter_set_attribute_sample(w, p, &a, 1);
  BrimUsdWriter_set_attribute_sample(w, p, &a, 1);
  Lowering l;
  // The calls have an order: the lowering is prepared with the root path, the root spec is put in
  // the layer by hand, and only then can the writer's top prims be lowered beneath it.
  BrimUsdWriter_prepare_lowering(w, &l, "/Root");
  Layer layer;
  layer.root_index = layer.add_prim_spec(0, "Root", "Xform", 0);
  BrimUsdWriter_lower_children(&l, &layer, layer.root_index, 0);
  // Spec 0 is the layer's own root, under which Root was added as 1, so the single prim P is spec
  // 2.
  const Property& prop = layer.prims[2].properties.at(0);
  ASSERT_EQ(prop.time_samples.size(), 2u);
  EXPECT_EQ(prop.time_samples[0].time, prop.time_samples[1].time);
  EXPECT_NE(prop.time_samples[0].value.array, prop.time_samples[1].value.array);
  // An attribute given only samples gets no default value.
  EXPECT_EQ(prop.value.kind, ValueKind::None);
  BrimUsdWriter_free(w);
}

// A single matrix is stored inside the Value as sixteen numbers, so the pool stays empty. With
// twelve floats given, elements 0 to 11 are 1 to 12 and elements 12 to 15 are zero, including the
// corner, which is not set to 1.
TEST(UsdwLowering, AMatrixOfTwelveFloatsEndsInZeros) {
  BrimUsdWriterAttribute a;
  a.value_type = 8;
  AttributeValue v;
  v.floats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Layer layer;
  const Value m = BrimUsdWriter_lower_attribute_value(&layer, a, v);
  ASSERT_EQ(m.kind, ValueKind::Tuple);
  EXPECT_EQ(m.tuple_type, 15);
  EXPECT_EQ(m.tuple_count, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.numbers[i], i < 12 ? i + 1.0 : 0.0) << i;
  // Only the type changes here; the same floats with type 0 lower to no value and leave no array
  // behind.
  a.value_type = 0;
  EXPECT_EQ(BrimUsdWriter_lower_attribute_value(&layer, a, v).kind, ValueKind::None);
  EXPECT_TRUE(layer.arrays.empty());
}

TEST(UsdwLowering, EmptyPointsGiveAZeroExtent) {
  ComponentView v;
  v.components = 3;
  // The axis swap and the scale of 100 are there to show that they play no part when there are no
  // points.
  AxisTransform axis{{1, 0, 0, 0, 0, -1, 0, 1, 0}, 100.0f, 0};
  // Filled with 9 so that an element the call leaves untouched is noticed. Empty input must give a
  // plain zero box, not the inverted bounds that a minimum and maximum search starts from.
  float box[6] = {9, 9, 9, 9, 9, 9};
  BrimUsdWriter_points_extent(v, axis, box, false);
  for (float f : box) EXPECT_EQ(f, 0.0f);
}

// Ends a writer into a folder of its own and parses the written text, so tests can ask for a field
// by prim or property path. The raw text is kept too, for what the reader changes, such as sample
// order.
struct Written {
  std::string dir, path, text;
  std::unique_ptr<brim::UsdaTestLayer> r;
  // Members are initialized in declaration order, so dir must stay declared before path, which is
  // built from it.
  explicit Written(const std::string& name) : dir(EndFolder(name)), path(dir + "/scene.usda") {}
  void end(BrimUsdWriter* w) {
    text = EndText(w, path);
    r = std::make_unique<brim::UsdaTestLayer>(text);
    // A failed ASSERT returns from this method only; the calling test runs on with a reader that
    // did not parse.
    ASSERT_TRUE(r->ok) << r->error << "\n" << text;
  }
  std::string show(const std::string& p, const std::string& f) { return r->show(p, f); }
};

// What counts is whether a matrix was passed, not its value: A passes an identity and gets
// xformOp:transform with its order, B passes null and gets no properties at all.
TEST(UsdwLowering, TransformsAreWrittenWhenCarriedEvenAsIdentity) {
  Written out("transforms");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Parent 0 stands for the root prim, so these land directly under /Root.
  BrimUsdWriter_add_prim(w, 0, "A", "Xform", identity);
  BrimUsdWriter_add_prim(w, 0, "B", "Xform", nullptr);
  out.end(w);
  EXPECT_EQ(out.show("/Root/A", "properties"), "Token['xformOp:transform','xformOpOrder']");
  EXPECT_EQ(out.show("/Root/A.xformOp:transform", "default"), "Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)");
  EXPECT_EQ(out.show("/Root/A.xformOpOrder", "variability"), "Variability:1");
  EXPECT_EQ(out.show("/Root/B", "properties"), "absent");
  EXPECT_EQ(out.show("/Root", "kind"), "Token:'assembly'");
}

// Going from Y up to Z up maps (x, y, z) to (x, -z, y), so the point (1,2,3) becomes (1,-3,2), or
// (100,-300,200) when the unit shrinks to 0.01. The normal (0,1,0) turns to (0,0,1) and is never
// scaled. In the matrix the identity part survives, as rotation and scale cancel there, and only
// the translation changes.
TEST(UsdwLowering, YUpToZUpMovesPrimsPointsAndNormalsAlike) {
  struct Case {
    double target_mpu;
    const char* translation;
    const char* point;
    const char* normal;
  } cases[] = {
      {1.0, "Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,0,0,1,1)", "(1,-3,2)", "(0,0,1)"},
      {0.01, "Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,0,0,100,1)", "(100,-300,200)", "(0,0,1)"},
  };
  for (const Case& c : cases) {
    Written out("yz");
    BrimUsdWriterOptions o = UsdaOptions();
    o.source_up_axis = 1;
    o.up_axis = 2;
    o.meters_per_unit = c.target_mpu;
    BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
    // The 1 in element 13 is a translation along Y, which must come out along Z in element 14.
    const float up[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
    const float pts[3] = {1, 2, 3};
    const float nrm[3] = {0, 1, 0};
    // One face with one vertex is enough, as only the converted values are examined.
    const int32_t counts[1] = {1}, idx[1] = {0};
    BrimUsdMeshDesc d;
    BrimUsdWriter_mesh_desc_init(&d);
    d.points.data = pts;
    d.points.count = 1;
    d.face_vertex_counts = counts;
    d.face_vertex_count_count = 1;
    d.face_vertex_indices = idx;
    d.face_vertex_index_count = 1;
    d.normals.values.data = nrm;
    d.normals.values.count = 1;
    // A zero id would mean that no mesh was added, and the reads below would have nothing to find.
    ASSERT_NE(BrimUsdWriter_add_mesh(w, 0, "M", &d, up), 0u);
    out.end(w);
    EXPECT_EQ(out.show("/", "upAxis"), "Token:'Z'");
    EXPECT_EQ(out.show("/Root/M.xformOp:transform", "default"), c.translation);
    EXPECT_EQ(out.show("/Root/M.points", "default"), std::string("Vec3f[") + c.point + "]");
    EXPECT_EQ(out.show("/Root/M.normals", "default"), std::string("Vec3f[") + c.normal + "]");
    // One point's box is the point.
    EXPECT_EQ(out.show("/Root/M.extent", "default"), std::string("Vec3f[") + c.point + "," + c.point + "]");
  }
}

// Layout 0 keeps prototypes in the same layer and refers to them by an empty asset path plus a
// prim path. Layout 1 puts each prototype in its own file under assets, reached by a reference or,
// with payloads set, by a payload.
TEST(UsdwLowering, NativeInstancesAndTheirArcs) {
  struct Case {
    uint32_t layout, payloads;
    const char* main_arc_field;
    const char* main_arc;
  } cases[] = {
      {0, 0, "references", "listop prepend=[@@</Root/Prototypes/Chair>]"},
      {1, 0, "references", "listop prepend=[@./assets/Chair.usda@]"},
      {1, 1, "payload", "listop prepend=[@./assets/Chair.usda@]"},
  };
  for (const Case& c : cases) {
    Written out("arcs");
    BrimUsdWriterOptions o = UsdaOptions();
    o.layout = c.layout;
    o.payloads = c.payloads;
    BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
    // Seat comes first because Chair holds an instance of it and needs its id. This nesting shows
    // how arcs are written from inside a prototype.
    const uint32_t seat = BrimUsdWriter_add_prototype(w, "Seat");
    QuadData q;
    BrimUsdMeshDesc d = QuadDesc(q);
    BrimUsdWriter_add_mesh(w, seat, "Geom", &d, nullptr);
    const uint32_t chair = BrimUsdWriter_add_prototype(w, "Chair");
    BrimUsdWriter_add_instance(w, chair, "S", seat, nullptr);
    const uint32_t hidden = BrimUsdWriter_add_instance(w, 0, "C", chair, nullptr);
    // Visibility is set straight on the writer's prim record; prim ids index that list.
    w->prims[hidden].visible = 0;
    out.end(w);
    EXPECT_EQ(out.show("/Root/C", c.main_arc_field), c.main_arc);
    EXPECT_EQ(out.show("/Root/C", "instanceable"), "Bool:1");
    EXPECT_EQ(out.show("/Root/C", "kind"), "Token:'component'");
    EXPECT_EQ(out.show("/Root/C.visibility", "default"), "Token:'invisible'");
    // An instance added with a null transform still writes an identity, unlike a plain prim, which
    // writes none.
    EXPECT_EQ(out.show("/Root/C.xformOp:transform", "default"), "Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)");
    if (c.layout == 1) {
      brim::UsdaTestLayer chair_layer(FileText(out.dir + "/assets/Chair.usda"));
      ASSERT_TRUE(chair_layer.ok) << chair_layer.error;
      // Inside a prototype layer the arc names the file beside it; no kind.
      EXPECT_EQ(chair_layer.show("/Chair/S", c.main_arc_field), "listop prepend=[@./Seat.usda@]");
      EXPECT_EQ(chair_layer.show("/Chair/S", "kind"), "absent");
      EXPECT_EQ(chair_layer.show("/Chair", "kind"), "Token:'component'");
      EXPECT_EQ(chair_layer.show("/", "defaultPrim"), "Token:'Chair'");
      EXPECT_EQ(chair_layer.show("/", "documentation"), "absent");
      EXPECT_TRUE(FileExists(out.dir + "/assets/Seat.usda"));
    } else {
      // Specifier 2 is class in USD, so the prototypes' holder is abstract and default traversal
      // passes it over.
      EXPECT_EQ(out.show("/Root/Prototypes", "specifier"), "Specifier:2");
      EXPECT_EQ(out.show("/Root/Prototypes/Chair/S", "references"), "listop prepend=[@@</Root/Prototypes/Seat>]");
      EXPECT_EQ(out.show("/Root/Prototypes/Chair", "kind"), "Token:'component'");
      EXPECT_EQ(out.show("/Root/Prototypes/Chair/S", "kind"), "absent");
    }
  }
}

BrimUsdAttributeDesc Attr(const char* name, uint32_t type, const void* data, uint64_t count) {
  // Value initialization zeroes the fields not set below, so element size, interpolation and
  // uniform are off unless a caller turns them on.
  BrimUsdAttributeDesc a{};
  a.name = name;
  a.value_type = type;
  a.data = data;
  a.count = count;
  return a;
}

TEST(UsdwLowering, TypedAttributesAndTheirMetadata) {
  Written out("attributes");
  BrimUsdWriterOptions o = UsdaOptions();
  o.source_up_axis = 1;
  o.up_axis = 2;  // attribute values skip the conversion
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  const uint32_t p = BrimUsdWriter_add_prim(w, 0, "Skel", "SkelRoot", nullptr);
  const float sixteen[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const float v3[3] = {1, 2, 3};
  const float quat[4] = {0, 0, 0, 1};
  const int32_t ints[4] = {0, 1, 2, 3};
  // The count is 0, yet all sixteen numbers are read back: a single matrix is not sized by the
  // count.
  BrimUsdAttributeDesc a = Attr("m", 8, sixteen, 0);
  BrimUsdWriter_set_attribute(w, p, &a);
  a = Attr("v", 3, v3, 1);
  BrimUsdWriter_set_attribute(w, p, &a);
  a = Attr("q", 5, quat, 1);
  BrimUsdWriter_set_attribute(w, p, &a);
  a = Attr("primvars:skel:jointIndices", 1, ints, 4);
  a.element_size = 4;
  a.interpolation = "vertex";
  BrimUsdWriter_set_attribute(w, p, &a);
  // Null data with a zero count is a valid empty array and is written as one, unlike the attribute
  // with an unknown type below, which is declared without a value.
  a = Attr("joints", 9, nullptr, 0);
  a.uniform = 1;
  BrimUsdWriter_set_attribute(w, p, &a);
  // Type 10 is past the end of the table, so the name falls back to float[] and the data passed
  // along is dropped.
  a = Attr("bad", 10, v3, 1);
  BrimUsdWriter_set_attribute(w, p, &a);
  for (double t : {2.0, 1.0, 1.0}) {
    // f is gone after each pass while the text is written much later, so this relies on the
    // sample's value being taken during the call.
    const float f = static_cast<float>(t);
    a = Attr("blendShapeWeights", 2, &f, 1);
    BrimUsdWriter_set_attribute_sample(w, p, &a, t);
  }
  // Schemas are appended without a check for duplicates, so the name is listed twice. On prim 0,
  // the root, the call has no effect.
  BrimUsdWriter_add_api_schema(w, p, "SkelBindingAPI");
  BrimUsdWriter_add_api_schema(w, p, "SkelBindingAPI");
  BrimUsdWriter_add_api_schema(w, 0, "Ignored");
  out.end(w);
  EXPECT_EQ(out.show("/Root/Skel", "typeName"), "Token:'SkelRoot'");
  EXPECT_EQ(out.show("/Root/Skel", "apiSchemas"), "listop prepend=['SkelBindingAPI','SkelBindingAPI']");
  EXPECT_EQ(out.show("/Root", "apiSchemas"), "absent");
  EXPECT_EQ(out.show("/Root/Skel.m", "default"), "Matrix4d:(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16)");
  // With the axis conversion applied this would read (1,-3,2); the plain (1,2,3) shows that a
  // float3 attribute is left alone.
  EXPECT_EQ(out.show("/Root/Skel.v", "default"), "Vec3f[(1,2,3)]");
  // The text writes the real part first; the reader keeps it last.
  EXPECT_NE(out.text.find("quatf[] q = [(1, 0, 0, 0)]"), std::string::npos) << out.text;
  EXPECT_EQ(out.show("/Root/Skel.q", "default"), "Quatf[(0,0,0,1)]");
  EXPECT_EQ(out.show("/Root/Skel.primvars:skel:jointIndices", "elementSize"), "Int:4");
  EXPECT_EQ(out.show("/Root/Skel.primvars:skel:jointIndices", "interpolation"), "Token:'vertex'");
  EXPECT_EQ(out.show("/Root/Skel.v", "elementSize"), "absent");
  EXPECT_EQ(out.show("/Root/Skel.joints", "variability"), "Variability:1");
  EXPECT_EQ(out.show("/Root/Skel.joints", "default"), "Token[]");
  EXPECT_EQ(out.show("/Root/Skel.bad", "typeName"), "Token:'float[]'");
  EXPECT_EQ(out.show("/Root/Skel.bad", "default"), "absent");
  EXPECT_EQ(out.show("/Root/Skel.blendShapeWeights", "default"), "absent");
  // Written in call order, equal times kept (the reader sorts them).
  EXPECT_NE(out.text.find("float[] blendShapeWeights.timeSamples = {\n            2: [2],\n            1: [1],\n"
                          "            1: [1],\n"),
            std::string::npos)
      << out.text;
  // None of the attributes, not even those with made-up names, is marked custom.
  EXPECT_EQ(out.text.find("custom "), std::string::npos);
}

TEST(UsdwLowering, TransformSamplesAndRelationships) {
  Written out("samples");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  const uint32_t skel = BrimUsdWriter_add_prim(w, 0, "Skel", "Skeleton", nullptr);
  const uint32_t p = BrimUsdWriter_add_prim(w, 0, "P", "Xform", nullptr);
  const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // P was added without a matrix, so the samples alone bring in the transform op, and its default
  // is then an identity. Time 4 is added before time 1 to expose any sorting.
  BrimUsdWriter_add_xform_sample(w, p, 4, m);
  BrimUsdWriter_add_xform_sample(w, p, 1, m);
  // One real target, one id that no prim has, and the root. The last two are dropped without
  // failing the relationship.
  const uint32_t targets[3] = {skel, 9999, 0};
  BrimUsdWriter_add_relationship(w, p, "skel:skeleton", targets, 3);
  // Starting at the second entry with a count of 1 passes only the unknown id. The relationship is
  // still declared, with no targets.
  BrimUsdWriter_add_relationship(w, p, "empty", targets + 1, 1);
  out.end(w);
  EXPECT_EQ(out.show("/Root/P.xformOp:transform", "default"), "Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1)");
  EXPECT_EQ(out.show("/Root/P.xformOp:transform", "timeSamples"),
            "samples{1:Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1),4:Matrix4d:(1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1)}");
  // Order is looked up in the raw text because the reader returns samples sorted by time.
  const size_t at4 = out.text.find("            4: ( (1, 0"), at1 = out.text.find("            1: ( (1, 0");
  EXPECT_LT(at4, at1);  // in the order the samples were added
  // The root writes no prim map entry: only the skeleton is a target.
  EXPECT_EQ(out.show("/Root/P.skel:skeleton", "targetPaths"), "listop! explicit=[</Root/Skel>]");
  EXPECT_NE(out.text.find("rel empty\n"), std::string::npos);
}

// The exact list matters: an optional input that is not set must leave no property behind, not an
// empty one. The extent is always there, here computed from the quad's points as (0,0,0) to
// (1,1,0).
TEST(UsdwMeshSpecs, MinimalPropertyList) {
  Written out("minimal");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  QuadData q;
  BrimUsdMeshDesc d = QuadDesc(q);
  BrimUsdWriter_add_mesh(w, 0, "M", &d, nullptr);
  out.end(w);
  EXPECT_EQ(out.show("/Root/M", "properties"),
            "Token['doubleSided','extent','faceVertexCounts','faceVertexIndices','points','subdivisionScheme']");
  EXPECT_EQ(out.show("/Root/M.subdivisionScheme", "default"), "Token:'none'");
  EXPECT_EQ(out.show("/Root/M.doubleSided", "default"), "Bool:0");
  EXPECT_EQ(out.show("/Root/M.extent", "default"), "Vec3f[(0,0,0),(1,1,0)]");
  EXPECT_EQ(out.show("/Root/M.faceVertexCounts", "default"), "Int[4]");
}

// Plain normals go to the normals property; normals with indices go to primvars:normals with a
// separate indices property, and the other form is not written. Only the values carry an
// interpolation, the indices do not.
TEST(UsdwMeshSpecs, NormalsPlainAndIndexed) {
  Written out("normals");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  QuadData q;
  const float n[3] = {0, 0, 1};
  const uint32_t idx[4] = {0, 0, 0, 0};
  BrimUsdMeshDesc d = QuadDesc(q);
  d.normals.values.data = n;
  d.normals.values.count = 1;
  d.normals.interpolation = 1;
  BrimUsdWriter_add_mesh(w, 0, "Plain", &d, nullptr);
  // The descriptor is changed after Plain was added, and Plain still comes out constant and
  // without indices, so its fields are taken at the call.
  d.normals.indices = idx;
  d.normals.index_count = 4;
  d.normals.interpolation = 7;  // outside 1..4: the default
  BrimUsdWriter_add_mesh(w, 0, "Indexed", &d, nullptr);
  out.end(w);
  EXPECT_EQ(out.show("/Root/Plain.normals", "interpolation"), "Token:'constant'");
  EXPECT_EQ(out.show("/Root/Plain.normals", "typeName"), "Token:'normal3f[]'");
  EXPECT_EQ(out.show("/Root/Plain.primvars:normals", "default"), "absent");
  EXPECT_EQ(out.show("/Root/Indexed.primvars:normals", "default"), "Vec3f[(0,0,1)]");
  EXPECT_EQ(out.show("/Root/Indexed.primvars:normals", "interpolation"), "Token:'vertex'");
  EXPECT_EQ(out.show("/Root/Indexed.primvars:normals:indices", "default"), "Int[0,0,0,0]");
  EXPECT_EQ(out.show("/Root/Indexed.primvars:normals:indices", "interpolation"), "absent");
  EXPECT_EQ(out.show("/Root/Indexed.normals", "default"), "absent");
}

// A setting of -1 follows the bound material; any other value decides by itself, with nonzero
// meaning true. So {-1, 1} gives 1 from the material, {0, 1} gives 0 in spite of it, and 7 counts
// as 1.
TEST(UsdwMeshSpecs, DoubleSidedRules) {
  struct Case {
    int32_t setting;
    uint32_t material;  // 1 double sided, 2 not, 3 beyond the count
    const char* want;
  } cases[] = {{-1, 0, "Bool:0"}, {-1, 1, "Bool:1"}, {-1, 2, "Bool:0"}, {-1, 3, "Bool:0"},
               {0, 1, "Bool:0"},  {1, 2, "Bool:1"},  {7, 0, "Bool:1"}};
  Written out("double_sided");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  BrimUsdMaterialDesc md;
  BrimUsdWriter_material_desc_init(&md);
  md.double_sided = 1;
  // Material numbers start at 1, with 0 for none. This one has no name and is written as Material.
  BrimUsdWriter_add_material(w, &md);
  md.double_sided = 0;
  BrimUsdWriter_add_material(w, &md);
  QuadData q;
  int i = 0;
  for (const Case& c : cases) {
    BrimUsdMeshDesc d = QuadDesc(q);
    d.double_sided = c.setting;
    d.material = c.material;
    // The name string dies at the end of this statement while the paths are written later, so the
    // writer must keep its own copy of the name.
    BrimUsdWriter_add_mesh(w, 0, ("M" + std::to_string(i++)).c_str(), &d, nullptr);
  }
  out.end(w);
  i = 0;
  for (const Case& c : cases) {
    const std::string p = "/Root/M" + std::to_string(i++);
    EXPECT_EQ(out.show(p + ".doubleSided", "default"), c.want) << p;
    EXPECT_EQ(out.show(p + ".doubleSided", "variability"), "Variability:1");
  }
  EXPECT_EQ(out.show("/Root/M1.material:binding", "targetPaths"), "listop! explicit=[</Root/Materials/Material>]");
  EXPECT_EQ(out.show("/Root/M1", "apiSchemas"), "listop prepend=['MaterialBindingAPI']");
  EXPECT_EQ(out.show("/Root/Materials/Material", "typeName"), "Token:'Material'");
  // Material 3 does not exist, so the mesh is treated as unbound and no dangling target is
  // written.
  EXPECT_EQ(out.show("/Root/M3.material:binding", "targetPaths"), "absent");
}

// The family is a partition only if the subsets hold each face of the mesh exactly once and
// nothing else. {0,1,3} with {2} does cover all three faces, but 3 is not a face of this mesh, so
// the claim is dropped.
TEST(UsdwMeshSpecs, SubsetFamiliesAndNames) {
  // Three faces; each case a list of subsets (face lists).
  struct Case {
    std::vector<std::vector<int32_t>> subsets;
    const char* family;
  } cases[] = {
      {{{0, 2}, {1}}, "partition"},
      {{{0, 1}, {1, 2}}, "nonOverlapping"},  // a face twice
      {{{0}, {1}}, "nonOverlapping"},        // a face left out
      {{{0, 1, 3}, {2}}, "nonOverlapping"},  // outside the mesh
      {{{0, 1, -1}, {2}}, "nonOverlapping"},
  };
  const float pts[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  // Three faces over the same three points; subsets look only at the number of faces.
  const int32_t counts[3] = {3, 3, 3}, idx[9] = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  for (const Case& c : cases) {
    Written out("subsets");
    BrimUsdWriterOptions o = UsdaOptions();
    BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
    BrimUsdMaterialDesc md;
    BrimUsdWriter_material_desc_init(&md);
    md.name = "Oak";
    BrimUsdWriter_add_material(w, &md);
    BrimUsdMeshDesc d;
    BrimUsdWriter_mesh_desc_init(&d);
    d.points.data = pts;
    d.points.count = 3;
    d.face_vertex_counts = counts;
    d.face_vertex_count_count = 3;
    d.face_vertex_indices = idx;
    d.face_vertex_index_count = 9;
    std::vector<BrimUsdSubsetDesc> subsets;
    // Each entry points into the case's own face lists, which outlive the end call. All subsets
    // share one name, so the second must be renamed to wood_1 to keep sibling names unique.
    for (const auto& s : c.subsets) subsets.push_back({"wood", s.data(), s.size(), 0});
    // Only the first subset has a material, to show that a binding stays on its subset and reaches
    // neither the sibling nor the mesh.
    subsets[0].material = 1;
    d.subsets = subsets.data();
    d.subset_count = static_cast<uint32_t>(subsets.size());
    BrimUsdWriter_add_mesh(w, 0, "M", &d, nullptr);
    out.end(w);
    EXPECT_EQ(out.show("/Root/M.subsetFamily:materialBind:familyType", "default"),
              std::string("Token:'") + c.family + "'");
    EXPECT_EQ(out.show("/Root/M", "primChildren"), "Token['wood','wood_1']");
    EXPECT_EQ(out.show("/Root/M/wood.familyName", "default"), "Token:'materialBind'");
    EXPECT_EQ(out.show("/Root/M/wood.elementType", "default"), "Token:'face'");
    EXPECT_EQ(out.show("/Root/M/wood.material:binding", "targetPaths"), "listop! explicit=[</Root/Materials/Oak>]");
    EXPECT_EQ(out.show("/Root/M/wood_1.material:binding", "targetPaths"), "absent");
    EXPECT_EQ(out.show("/Root/M.material:binding", "targetPaths"), "absent");
    // Builds the reader's spelling of the second list, such as Int[1,2] for the case that repeats
    // face 1, to show that the faces are written unchanged.
    std::string faces = "Int[";
    for (size_t i = 0; i < c.subsets[1].size(); ++i) faces += (i ? "," : "") + std::to_string(c.subsets[1][i]);
    EXPECT_EQ(out.show("/Root/M/wood_1.indices", "default"), faces + "]");
  }
}

TEST(UsdwMeshSpecs, UvSetsPrimvarsAndTheSixtiethSet) {
  Written out("uvs");
  BrimUsdWriterOptions o = UsdaOptions();
  BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
  QuadData q;
  const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const float color[3] = {0.5f, 0.25f, 1};
  const float opacity[1] = {0.5f};
  // The first set is named st and later ones st1, st2 and so on, so index 59 is the sixtieth and
  // last one written. The extra set at index 60 is left out without failing the mesh.
  std::vector<BrimUsdPrimvarDesc> sets(61);
  for (BrimUsdPrimvarDesc& s : sets) {
    s = BrimUsdPrimvarDesc{};
    s.values.data = uv;
    s.values.count = 4;
    s.interpolation = 4;
  }
  BrimUsdMeshDesc d = QuadDesc(q);
  d.uv_sets = sets.data();
  d.uv_set_count = 61;
  d.display_color.values.data = color;
  d.display_color.values.count = 1;
  d.display_color.interpolation = 1;
  // No interpolation is set for the opacity, so it comes out as vertex, while the color asks for
  // constant with 1.
  d.display_opacity.values.data = opacity;
  d.display_opacity.values.count = 1;
  // Any nonzero value means left handed.
  d.left_handed = 5;
  d.subdivision_scheme = "catmullClark";
  const float box[6] = {-5, -5, -5, 5, 5, 5};  // need not hold the points
  // A box from the caller takes the place of the computed one; the quad itself would give (0,0,0)
  // to (1,1,0).
  d.extent = box;
  BrimUsdWriter_add_mesh(w, 0, "M", &d, nullptr);
  out.end(w);
  EXPECT_EQ(out.show("/Root/M.primvars:st", "default"), "Vec2f[(0,0),(1,0),(1,1),(0,1)]");
  EXPECT_EQ(out.show("/Root/M.primvars:st", "interpolation"), "Token:'faceVarying'");
  EXPECT_EQ(out.show("/Root/M.primvars:st59", "typeName"), "Token:'texCoord2f[]'");
  EXPECT_EQ(out.show("/Root/M.primvars:st60", "typeName"), "absent");
  EXPECT_EQ(out.show("/Root/M.primvars:displayColor", "default"), "Vec3f[(0.5,0.25,1)]");
  EXPECT_EQ(out.show("/Root/M.primvars:displayColor", "interpolation"), "Token:'constant'");
  EXPECT_EQ(out.show("/Root/M.primvars:displayOpacity", "interpolation"), "Token:'vertex'");
  EXPECT_EQ(out.show("/Root/M.orientation", "default"), "Token:'leftHanded'");
  EXPECT_EQ(out.show("/Root/M.subdivisionScheme", "default"), "Token:'catmullClark'");
  EXPECT_EQ(out.show("/Root/M.extent", "default"), "Vec3f[(-5,-5,-5),(5,5,5)]");
}

// A prototype copied twice into one layer: two Mesh prims over the same
// pool arrays, two extents.
TEST(UsdwMeshSpecs, CopiesOfAMeshShareTheirPoolArrays) {
  BrimUsdWriterOptions o = UsdaOptions();
  // With this mode the instances A and B are expanded into full copies of the prototype's prims.
  o.instancing = 3;
  BrimUsdWriter* w = BrimUsdWriter_begin("/tmp/unused.usda", &o);
  const uint32_t proto = BrimUsdWriter_add_prototype(w, "P");
  QuadData q;
  const float n[3] = {0, 0, 1};
  const uint32_t nidx[4] = {0, 0, 0, 0};
  const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const int32_t f0[1] = {0};
  BrimUsdPrimvarDesc uvs{};
  uvs.values.data = uv;
  uvs.values.count = 4;
  const BrimUsdSubsetDesc subset{"s", f0, 1, 0};
  BrimUsdMeshDesc d = QuadDesc(q);
  // Indexed normals, a UV set and a subset are added so that optional arrays are compared too, not
  // just points and topology.
  d.normals.values.data = n;
  d.normals.values.count = 1;
  d.normals.indices = nidx;
  d.normals.index_count = 4;
  d.uv_sets = &uvs;
  d.uv_set_count = 1;
  d.subsets = &subset;
  d.subset_count = 1;
  BrimUsdWriter_add_mesh(w, proto, "Geom", &d, nullptr);
  BrimUsdWriter_add_instance(w, 0, "A", proto, nullptr);
  BrimUsdWriter_add_instance(w, 0, "B", proto, nullptr);
  Lowering l;
  Layer layer;
  layer.root_index = layer.add_prim_spec(0, "Root", "Xform", 0);
  BrimUsdWriter_prepare_lowering(w, &l, "/Root");
  BrimUsdWriter_lower_children(&l, &layer, layer.root_index, 0);
  ASSERT_FALSE(l.failed);
  // Copies are found by path because their position in the layer depends on how many specs come
  // before them. -1 stands for not found and is ruled out before indexing.
  int32_t a = -1, b = -1;
  for (size_t i = 0; i < layer.prims.size(); ++i) {
    if (layer.prims[i].path == "/Root/A/Geom") a = static_cast<int32_t>(i);
    if (layer.prims[i].path == "/Root/B/Geom") b = static_cast<int32_t>(i);
  }
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const auto& pa = layer.prims[a].properties;
  const auto& pb = layer.prims[b].properties;
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); ++i) {
    ASSERT_EQ(pa[i].name, pb[i].name);
    if (pa[i].value.kind != ValueKind::Array) continue;
    // The extent is worked out anew for each copy and so gets a pool entry of its own. Any other
    // array must have the same pool index in both copies; equal contents at different indices
    // would mean the data is held twice.
    if (pa[i].name == "extent") {
      EXPECT_NE(pa[i].value.array, pb[i].value.array);
    } else {
      EXPECT_EQ(pa[i].value.array, pb[i].value.array) << pa[i].name;
    }
  }
  // The prim map keeps the last copy of the prototype's mesh.
  EXPECT_EQ(BrimUsdWriter_spec_of(&l, &layer, 2), b);
  // Expanded copies do not count as native instances.
  EXPECT_EQ(l.native_instances, 0);
  BrimUsdWriter_free(w);
}

// Without copy_inputs the writer keeps the caller's pointers, so the arrays must stay alive until
// the end call and later changes reach the output. With it the values are fixed when the mesh is
// added.
TEST(UsdwMeshSpecs, CallerArraysAreReadAtTheEndUnlessCopied) {
  for (uint32_t copy : {0u, 1u}) {
    Written out("copy_inputs");
    BrimUsdWriterOptions o = UsdaOptions();
    o.copy_inputs = copy;
    BrimUsdWriter* w = BrimUsdWriter_begin(out.path.c_str(), &o);
    QuadData q;
    BrimUsdMeshDesc d = QuadDesc(q);
    BrimUsdWriter_add_mesh(w, 0, "M", &d, nullptr);
    // Both changes fall between adding the mesh and ending the writer: the first point's x goes
    // from 0 to 7 and the first index from 0 to 3.
    q.points[0] = 7;
    q.indices[0] = 3;
    out.end(w);
    EXPECT_EQ(out.show("/Root/M.points", "default"),
              copy ? "Vec3f[(0,0,0),(1,0,0),(1,1,0),(0,1,0)]" : "Vec3f[(7,0,0),(1,0,0),(1,1,0),(0,1,0)]");
    EXPECT_EQ(out.show("/Root/M.faceVertexIndices", "default"), copy ? "Int[0,1,2,3]" : "Int[3,1,2,3]");
  }
}

}  // namespace
}  // namespace brim_usdw
