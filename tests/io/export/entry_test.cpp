// The write entry: the extension table, the format choice, the root
// transform against scipy's rotations, the save export's codes and the
// message rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <sstream>

#include "api/shapeforge.h"
#include "export_test_support.h"
#include "io/export/entry/entry.h"
#include "io/export/stl/stl.h"
#include "io/import/import.h"

using namespace brim;
using export_test::Mesh;
using export_test::Scratch;

// Exercises the write entry from the path to the bytes on disk: the format read from the
// extension, an explicit format that overrides it, the numeric codes of the save export, and the
// root matrix built from unit, scale, rotation and z_up. The last error message is state shared by
// all calls, so the message test sets it before the calls it checks. Output goes to Scratch paths
// that are reused within a test, so the order of writes, removals and reads matters. Root wraps
// ObjectsIO_root_transform for the matrix tests.
TEST(entry, ExtensionTable) {
  struct Case {
    const char* path;
    uint32_t format;
  };
  // Case is ignored, and the extension starts at the last dot of the last path component, with
  // both kinds of slash ending a component. So x.tar.gz is judged by gz, and dir.obj/file has no
  // extension.
  const Case cases[] = {
      {"m.obj", 1},          {"M.OBJ", 1},       {"a/b.stl", 2},       {"x.ply", 10},     {"x.fbx", 3},
      {"x.gltf", 4},         {"x.glb", 5},       {"x.usd", 6},         {"x.usda", 7},     {"x.USDC", 6},
      {"x.usdz", 8},         {"x.blend", 0},     {"x.tar.gz", 0},      {"noext", 0},      {"dir.obj/file", 0},
      {"dir.obj\\file", 0},  {"bare.", 0},       {"x.objx", 0},        {"", 0},
      {"x.obj123456789012345", 0},  // cut to 15 characters, matching nothing
  };
  for (const Case& c : cases) EXPECT_EQ(ObjectsIO_write_format_from_path(c.path), c.format) << c.path;
  EXPECT_EQ(ObjectsIO_write_format_from_path(nullptr), 0u);
}

TEST(entry, FormatChoiceAndMessages) {
  Mesh m;
  export_test::Set_mesh(m.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  ObjectsIO_set_error("earlier");
  EXPECT_EQ(ObjectsIO_write(nullptr, "x.stl", nullptr), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write: null pointer");
  EXPECT_EQ(ObjectsIO_write(m.get(), nullptr, nullptr), 0);
  // The refusal names what chose no writer: the extension as written.
  struct Refused {
    const char* name;
    const char* what;
  };
  for (const Refused r : {Refused{"x.tar.gz", ".gz"}, Refused{"noext", "no extension"}, Refused{"bare.", "no extension"},
                          Refused{"x.Blend", ".Blend"}, Refused{"dir.d/noext", "no extension"}}) {
    // Several names expect the same text, so without this a message left by noext could pass for
    // the one of bare.
    ObjectsIO_set_error(nullptr);
    EXPECT_EQ(ObjectsIO_write(m.get(), Scratch(r.name).string().c_str(), nullptr), 0) << r.name;
    EXPECT_EQ(std::string(ObjectsIO_last_error()), std::string("ObjectsIO_write: unsupported format (") + r.what + ")")
        << r.name;
  }
  // An explicit format wins over the extension: STL bytes under .obj.
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  o.format = kModelFormatStl;
  const std::string obj = Scratch("m.obj").string();
  ObjectsIO_set_error("before");
  ASSERT_EQ(ObjectsIO_write(m.get(), obj.c_str(), &o), 1);
  EXPECT_STREQ(ObjectsIO_last_error(), "before") << "a success leaves the message";
  // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle: 84 + 50 = 134
  // for the single triangle.
  EXPECT_EQ(export_test::Read_file(obj).size(), 134u);
  // Codes without a writer fail after the conversion.
  for (uint32_t code : {9u, 11u}) {
    // The path still ends in .obj, so the refusal shows that an explicit code does not fall back
    // to the extension.
    o.format = code;
    EXPECT_EQ(ObjectsIO_write(m.get(), obj.c_str(), &o), 0) << code;
    EXPECT_EQ(std::string(ObjectsIO_last_error()),
              "ObjectsIO_write: unsupported format (format code " + std::to_string(code) + ")")
        << code;
  }
  // A conversion failure is reported with its reason.
  Mesh bad;
  // Corner 3 is one past the last of the three points.
  export_test::Set_mesh(bad.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 3}});
  o.format = kModelFormatObj;
  EXPECT_EQ(ObjectsIO_write(bad.get(), obj.c_str(), &o), 0);
  EXPECT_STREQ(ObjectsIO_last_error(), "ObjectsIO_write: corner index out of range");
}

TEST(entry, SaveExportCodes) {
  Mesh m;
  export_test::Set_mesh(m.get(), {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}});
  const std::string stl = Scratch("s.stl").string(), glb = Scratch("s.glb").string();
  ASSERT_EQ(ObjectsIO_write_stl(m.get(), stl.c_str(), nullptr), 1);
  ::Geometry* h = Vevuvez_Geometry_load(stl.c_str());
  ASSERT_NE(h, nullptr);
  // 2 writes STL whatever the name; -3 and 9 go by the extension.
  EXPECT_EQ(Vevuvez_Geometry_save(h, glb.c_str(), 2), 1);
  // The header text shows that STL was written under a .glb name.
  EXPECT_EQ(export_test::Read_file(glb).substr(0, 14), "BrimFoundation");
  // Without the removal, the size check could read the file of the earlier write.
  std::filesystem::remove(stl);
  EXPECT_EQ(Vevuvez_Geometry_save(h, stl.c_str(), -3), 1);
  EXPECT_EQ(export_test::Read_file(stl).size(), 134u);
  std::filesystem::remove(stl);
  // Here 9 means going by the extension, while ObjectsIO_write refuses 9 as a format.
  EXPECT_EQ(Vevuvez_Geometry_save(h, stl.c_str(), 9), 1);
  EXPECT_EQ(export_test::Read_file(stl).size(), 134u);
  // 9 on a .glb path reaches the GLB writer.
  EXPECT_EQ(Vevuvez_Geometry_save(h, glb.c_str(), 9), 1);
  EXPECT_EQ(export_test::Read_file(glb).substr(0, 4), "glTF");
  EXPECT_EQ(ObjectsIO_write_format_from_path(glb.c_str()), kModelFormatGlb);
  Duvezaz_uravovu_didoradu(h);
}

namespace {

// The matrix is column-major: element (row, col) is m[4 * col + row], and 12 to 14 hold the
// translation.
std::vector<float> Root(const ObjectsIOWriteOptions& o, float* s = nullptr) {
  std::vector<float> m(16);
  ObjectsIO_root_transform(m.data(), &o, s);
  return m;
}

}  // namespace

TEST(entry, EffectiveScale) {
  struct Case {
    uint32_t unit;
    float scale;
    float s;
  };
  // The result is the unit's factor times the scale: unit 2 with 0.5 gives 1000 * 0.5 = 500, and
  // the unknown unit 7 counts as 1. A scale of zero or less drops the unit as well: unit 1 with -2
  // gives 1, not 100.
  const Case cases[] = {{0, 1, 1}, {1, 1, 100}, {2, 0.5f, 500}, {3, 1, 39.37008f}, {7, 2, 2},
                        {0, 0, 1}, {1, -2, 1},  {2, 0, 1}};
  for (const Case& c : cases) {
    ObjectsIOWriteOptions o;
    ObjectsIO_write_options_init(&o);
    o.unit = c.unit;
    o.scale = c.scale;
    float s = 0;
    const std::vector<float> m = Root(o, &s);
    EXPECT_EQ(s, c.s) << c.unit << " " << c.scale;
    EXPECT_EQ(m[0], c.s);
    EXPECT_EQ(m[5], c.s);
    EXPECT_EQ(m[10], c.s);
  }
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  // NaN is not replaced by 1 as zero and negative scales are; it reaches the caller.
  o.scale = std::numeric_limits<float>::quiet_NaN();
  float s = 0;
  Root(o, &s);
  EXPECT_TRUE(std::isnan(s));
  // Without options: exactly the identity.
  float id[16];
  ObjectsIO_root_transform(id, nullptr, &s);
  const float expect[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // A comparison of bytes, so a -0.0 in place of 0 would fail too.
  EXPECT_EQ(0, std::memcmp(id, expect, sizeof(id)));
  EXPECT_EQ(s, 1.0f);
}

TEST(entry, QuarterTurnsAddUp) {
  ObjectsIOWriteOptions o;
  ObjectsIO_write_options_init(&o);
  o.rotation[0] = 90.0f;
  std::vector<float> m = Root(o);
  // +Y goes to +Z.
  EXPECT_NEAR(m[4], 0.0f, 1e-6f);
  EXPECT_NEAR(m[5], 0.0f, 1e-6f);
  EXPECT_NEAR(m[6], 1.0f, 1e-6f);
  // The z_up quarter turn about X comes on top of the 90 degrees already set.
  o.z_up = 1;
  m = Root(o);
  // 180 degrees about X: y and z change sign.
  EXPECT_NEAR(m[0], 1.0f, 1e-6f);
  EXPECT_NEAR(m[5], -1.0f, 1e-6f);
  EXPECT_NEAR(m[10], -1.0f, 1e-6f);
  EXPECT_NEAR(m[6], 0.0f, 1e-6f);
  EXPECT_NEAR(m[9], 0.0f, 1e-6f);
  // The turn alone uses the single-precision cosine.
  ObjectsIO_write_options_init(&o);
  o.z_up = 1;
  m = Root(o);
  // The float nearest to half of pi is slightly too large, so its cosine is about -4.37e-8 and not
  // 0. The sine rounds to exactly 1.
  EXPECT_EQ(m[5], std::cos(1.5707964f));
  EXPECT_NEAR(m[5], -4.371139e-8f, 1e-13f);
  EXPECT_EQ(m[6], 1.0f);
  EXPECT_EQ(m[9], -1.0f);
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
TEST(entry, RootMatrixAgainstScipy) {
  // R = Ry Rx Rz: scipy's intrinsic 'YXZ' with the angles in y, x, z order.
  struct Case {
    float x, y, z;
    uint32_t radians, z_up, unit;
    float scale;
  };
  const Case cases[] = {{30, 45, 60, 0, 0, 0, 1},   {-10, 170, 5, 0, 0, 2, 0.5f}, {0.3f, -1.2f, 2.0f, 1, 0, 1, 1},
                        {90, 0, 0, 0, 1, 0, 1},     {15, -75, 33, 0, 1, 3, 2}};
  std::ostringstream script;
  // 17 digits carry a double through text without loss.
  script << std::setprecision(17);
  script << "import numpy as np\nfrom scipy.spatial.transform import Rotation as R\n";
  for (const Case& c : cases) {
    const double k = c.radians ? 1.0 : 0.017453292;
    script << "m = R.from_euler('YXZ', [" << c.y * k << "," << c.x * k << "," << c.z * k << "]).as_matrix()\n";
    // Multiplied from the left, so the turn acts after the rotation.
    if (c.z_up) script << "m = R.from_euler('x', 1.5707964).as_matrix() @ m\n";
    const double u = c.unit == 1 ? 100 : c.unit == 2 ? 1000 : c.unit == 3 ? 39.37008 : 1;
    script << "m = m * " << u * c.scale << "\n";
    // numpy flattens row by row, so transposing first prints the columns in turn, the order in
    // which the loops below read them.
    script << "print(' '.join(repr(float(v)) for v in m.T.reshape(-1)))\n";
  }
  const std::string py = Scratch("root.py").string();
  export_test::Write_file(py, script.str());
  std::istringstream out(export_test::Run(std::string(BRIM_PYTHON) + " " + py));
  // Must go through the cases in the same order as the script, since the output carries no labels.
  for (const Case& c : cases) {
    ObjectsIOWriteOptions o;
    ObjectsIO_write_options_init(&o);
    o.rotation[0] = c.x, o.rotation[1] = c.y, o.rotation[2] = c.z;
    o.angles_in_radians = c.radians;
    o.z_up = c.z_up;
    o.unit = c.unit;
    o.scale = c.scale;
    float s = 0;
    const std::vector<float> m = Root(o, &s);
    for (int col = 0; col < 3; ++col) {
      for (int row = 0; row < 3; ++row) {
        double want = 0;
        ASSERT_TRUE(out >> want) << "scipy gave no value";
        // The tolerance grows with the scale because the entries do: at s = 500 it is 1e-3.
        EXPECT_NEAR(m[4 * col + row], want, 2e-6 * s) << c.x << " " << c.y << " " << c.z << " (" << row << ","
                                                       << col << ")";
      }
    }
    for (int k = 12; k < 15; ++k) EXPECT_EQ(m[k], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
  }
}
#endif
