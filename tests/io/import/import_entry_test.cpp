// The load and save entry, the dispatcher and the scene merge.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "api/shapeforge.h"
#include "io/import/import_test_support.h"
#include "io/import/import.h"
#include "runtime/heap/heap.h"
#include "support/random.h"

using import_test::Read;
using import_test::Write;

namespace {

const char kTriangleObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

TEST(entry, FormatFromTheLastComponentsExtension) {
  struct Case {
    const char* path;
    uint32_t code;
  };
  const Case cases[] = {
      {"a.obj", 1},        {"A.OBJ", 1},          {"x/y.Obj", 1},       {"m.stl", 2},         {"m.ply", 10},
      {"m.fbx", 3},        {"m.gltf", 4},         {"m.glb", 5},         {"m.usd", 6},         {"m.usda", 6},
      {"m.USDC", 6},       {"m.usdz", 8},         {"m.blend", 9},       {"m.obj.bak", 0},     {"dir.obj/model", 0},
      {"dir.obj\\model", 0}, {"noext", 0},        {"trailing.", 0},     {"m.objobjobjobjobjobj", 0},
      {"a.b/c.d\\e.ply", 10}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(brim::ObjectsIO_format_from_path(c.path), c.code) << c.path;
  EXPECT_EQ(brim::ObjectsIO_format_from_path(nullptr), 0u);
}

TEST(entry, OptionsDefaults) {
  brim::ObjectsIOReadOptions o;
  std::memset(&o, 0xAB, sizeof(o));
  brim::ObjectsIOReadOptions_init(&o);
  EXPECT_EQ(o.format, 0u);
  EXPECT_EQ(o.scale, 1.0f);
  EXPECT_EQ(o.flags, 0u);
  EXPECT_EQ(o.cancel, nullptr);
  EXPECT_EQ(o.user_data, nullptr);
  EXPECT_EQ(o.option_text, nullptr);
  EXPECT_EQ(o.usd_no_texture_bake, 0u);
  EXPECT_EQ(o.blend_use_bridge, 0u);
  EXPECT_EQ(o.blender_exe, nullptr);
  brim::ObjectsIOReadOptions_init(nullptr);
}

TEST(entry, DispatchFailuresName) {
  const std::string obj = Write("t.obj", kTriangleObj), xyz = Write("t.xyz", kTriangleObj);
  struct Case {
    uint32_t format;
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {0, xyz, "ObjectsIO_read: unsupported format (.xyz) (" + xyz + ")"},
      {11, obj, "ObjectsIO_read: unsupported format (format code 11) (" + obj + ")"},
      // OBJ text is no FBX record list.
      {3, obj, "ObjectsIO_read_fbx_ex: expected a record name (" + obj + ")"},
      // The glTF library's own texts for an OBJ text read as .gltf and .glb.
      {4, obj,
       "ObjectsIO_read_gltf: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'v' (" +
           obj + ")"},
      {5, obj, "ObjectsIO_read_gltf: Invalid magic. (" + obj + ")"},
      // The USD reader names the stage open's complaint (with the path): the
      // text is sniffed, whatever the code.
      {6, obj, "ObjectsIO_read_usd_asset_ex: load failed: "},
      {7, obj, "ObjectsIO_read_usd_asset_ex: load failed: "},
      {8, obj, "ObjectsIO_read_usd_asset_ex: load failed: "},
      // The .blend reader reports what its open found.
      {9, obj, "ObjectsIO_read_blend_asset_ex: blend: not a .blend file (" + obj + ")"},
      // An explicit code overrides the extension: STL on OBJ text.
      {2, obj, "ObjectsIO_read_stl_ex: invalid binary STL (" + obj + ")"},
  };
  for (const Case& c : cases) {
    brim::ObjectsIOReadOptions o;
    brim::ObjectsIOReadOptions_init(&o);
    o.format = c.format;
    Read r(c.path, &o);
    EXPECT_EQ(r.ok, 0) << c.format;
    if (c.format >= 6 && c.format <= 8) {
      EXPECT_EQ(r.error.rfind(c.message, 0), 0u) << r.error;
      EXPECT_NE(r.error.find("missing #usda header"), std::string::npos) << r.error;
    } else {
      EXPECT_EQ(r.error, c.message) << c.format;
    }
    EXPECT_EQ(r.points(), 0u);
    EXPECT_EQ(r.g.face_offsets.count, 1u) << "the output stays an empty mesh";
  }
  brim::Geometry g;
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read(nullptr, nullptr, &g), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read: null pointer");
  brim::ObjectsIO_set_error(nullptr);
  EXPECT_EQ(brim::ObjectsIO_read(obj.c_str(), nullptr, nullptr), 0);
  EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read: null pointer");
  brim::Geometry_free(&g);
}

// A file that is not there: every reader's one line names the path, and
// the readers that go through the file layer give the system's words too.
// Names drawn from a fixed seed, with blanks, dots and brackets in them.
TEST(entry, MissingFilesNameTheirPath) {
  struct Reader {
    const char* ext;
    bool system_words;
  };
  const Reader readers[] = {{"obj", true},  {"stl", true},  {"ply", true},   {"fbx", true},  {"gltf", true},
                            {"glb", true},  {"usda", false}, {"usdz", false}, {"blend", false}};
  const std::string chars = "abcXYZ019 ._-()";
  brim::test::Rng rng(197);
  for (int round = 0; round < 12; ++round) {
    std::string name = "m";
    const uint32_t length = 1 + rng.below(16);
    for (uint32_t i = 0; i < length; ++i) name += chars[rng.below(static_cast<uint32_t>(chars.size()))];
    for (const Reader& reader : readers) {
      const std::string path = import_test::Scratch(name + "." + reader.ext).string();
      Read r(path);
      EXPECT_EQ(r.ok, 0) << path;
      EXPECT_EQ(r.error.find_first_of("\r\n"), std::string::npos) << r.error;
      std::string said = r.error, named = path;
#if defined(_WIN32)
      // Some readers name a Windows path with forward slashes.
      std::replace(said.begin(), said.end(), '\\', '/');
      std::replace(named.begin(), named.end(), '\\', '/');
#endif
      EXPECT_NE(said.find(named), std::string::npos) << r.error;
      if (reader.system_words) EXPECT_NE(r.error.find(std::strerror(ENOENT)), std::string::npos) << r.error;
    }
  }
#if !defined(_WIN32)
  // A line break in the name stays out of the message: the line is one.
  const std::string broken = import_test::Scratch("two\nlines.obj").string();
  Read r(broken);
  std::string shown = broken;
  std::replace(shown.begin(), shown.end(), '\n', '?');
  EXPECT_EQ(r.error, "ObjectsIO_read_obj_ex: read failed: BrimFileIO_read_file fopen failed: " +
                         std::string(std::strerror(ENOENT)) + " (" + shown + ")");
#endif
}

// An extension no reader takes is named as it was written; a name without
// one says so. Extensions drawn from a fixed seed, the known ones left out.
TEST(entry, UnsupportedExtensionsAreNamed) {
  const std::string chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  brim::test::Rng rng(7197);
  int tried = 0;
  while (tried < 40) {
    std::string ext;
    const uint32_t length = 1 + rng.below(8);
    for (uint32_t i = 0; i < length; ++i) ext += chars[rng.below(static_cast<uint32_t>(chars.size()))];
    if (brim::ObjectsIO_format_from_path(("m." + ext).c_str()) != 0) continue;
    ++tried;
    const std::string path = Write("m." + ext, kTriangleObj);
    Read r(path);
    EXPECT_EQ(r.ok, 0) << ext;
    EXPECT_EQ(r.error, "ObjectsIO_read: unsupported format (." + ext + ") (" + path + ")");
  }
  for (const char* name : {"noext", "bare.", "dir.d/noext"}) {
    std::filesystem::create_directories(import_test::Scratch("dir.d"));
    const std::string path = Write(name, kTriangleObj);
    Read r(path);
    EXPECT_EQ(r.ok, 0) << name;
    EXPECT_EQ(r.error, "ObjectsIO_read: unsupported format (no extension) (" + path + ")") << name;
  }
}

TEST(entry, SuccessKeepsTheEarlierMessage) {
  const std::string obj = Write("t.obj", kTriangleObj), bad = Write("bad.xyz", "");
  brim::Geometry g;
  brim::Geometry_init(&g);
  EXPECT_EQ(brim::ObjectsIO_read(bad.c_str(), nullptr, &g), 0);
  ASSERT_EQ(brim::ObjectsIO_read(obj.c_str(), nullptr, &g), 1);
  EXPECT_EQ(brim::ObjectsIO_last_error(), "ObjectsIO_read: unsupported format (.xyz) (" + bad + ")");
  EXPECT_EQ(brim::Geometry_face_count(&g), 1u);
  brim::Geometry_free(&g);
}

// A FIFO without a writer under each extension: every reader answers 0
// with its own message and none waits for a writer. A read that blocks all
// the same is ended by opening the writer's end here, so the case fails
// instead of hanging the binary.
TEST(entry, FifoWithoutWriterIsRefusedByEveryReader) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs: POSIX only";
#else
  struct Case {
    const char* ext;
    const char* reader;
  };
  const Case cases[] = {
      {"obj", "ObjectsIO_read_obj_ex: "},          {"stl", "ObjectsIO_read_stl_ex: "},
      {"ply", "ObjectsIO_read_ply: "},             {"fbx", "ObjectsIO_read_fbx_ex: "},
      {"gltf", "ObjectsIO_read_gltf: "},           {"glb", "ObjectsIO_read_gltf: "},
      {"usd", "ObjectsIO_read_usd_asset_ex: "},    {"usda", "ObjectsIO_read_usd_asset_ex: "},
      {"usdc", "ObjectsIO_read_usd_asset_ex: "},   {"usdz", "ObjectsIO_read_usd_asset_ex: "},
      {"blend", "ObjectsIO_read_blend_asset_ex: "},
  };
  constexpr auto kPatience = std::chrono::seconds(30);
  for (const Case& c : cases) {
    const std::string path = import_test::Scratch(std::string("pipe.") + c.ext).string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    std::atomic<bool> done{false};
    std::unique_ptr<Read> r;
    std::thread reader([&] {
      r = std::make_unique<Read>(path);
      done.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    while (!done.load() && std::chrono::steady_clock::now() - start < kPatience)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool blocked = !done.load();
    while (!done.load()) {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reader.join();
    EXPECT_FALSE(blocked) << c.ext << " waits for a writer";
    EXPECT_EQ(r->ok, 0) << c.ext;
    EXPECT_EQ(r->error.rfind(c.reader, 0), 0u) << c.ext << ": " << r->error;
    EXPECT_GT(r->error.size(), std::strlen(c.reader)) << c.ext << ": no reason given";
    EXPECT_EQ(r->points(), 0u) << c.ext;
    // The FBX reader names the file layer's refusal.
    if (std::strcmp(c.ext, "fbx") == 0)
      EXPECT_EQ(r->error, "ObjectsIO_read_fbx_ex: cannot open file: not a regular file (" + path + ")");
  }
#endif
}

TEST(entry, LoadExportWrapsTheMesh) {
  const std::string obj = Write("t.obj", kTriangleObj);
  ::Geometry* h = Vevuvez_Geometry_load(obj.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Vevuvez_Geometry_point_count(h), 3u);
  EXPECT_EQ(Vevuvez_Geometry_face_count(h), 1u);
  Duvezaz_uravovu_didoradu(h);
  // Null and empty paths are refused in the call's own words.
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    brim::ObjectsIO_set_error("earlier");
    EXPECT_EQ(Vevuvez_Geometry_load(path), nullptr);
    EXPECT_STREQ(Vevuvez_Geometry_last_io_error(), "Vevuvez_Geometry_load: no path");
  }
  EXPECT_EQ(Vevuvez_Geometry_load(Write("none.stl", "").c_str()), nullptr);
  EXPECT_EQ(std::string(Vevuvez_Geometry_last_io_error()).rfind("ObjectsIO_read_stl_ex: read failed: ", 0), 0u);
}

TEST(entry, SaveFormatCodes) {
  // Codes above GLB go by the extension, as 0 and negative codes do.
  struct Case {
    int32_t code;
    uint32_t format;
  };
  const Case cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                        {6, 0},  {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {INT32_MAX, 0}, {INT32_MIN, 0}};
  for (const Case& c : cases) EXPECT_EQ(brim::ObjectsIO_save_format(c.code), c.format) << c.code;
  // Code 9 then takes the path's extension: GLB, USD and PLY.
  EXPECT_EQ(brim::ObjectsIO_format_from_path("m.glb"), brim::kModelFormatGlb);
  EXPECT_EQ(brim::ObjectsIO_format_from_path("m.usda"), brim::kModelFormatUsd);
  EXPECT_EQ(brim::ObjectsIO_format_from_path("m.ply"), brim::kModelFormatPly);
}

TEST(entry, SaveExportChecksArguments) {
  ::Geometry* h = Vevuvez_Geometry_load(Write("t.obj", kTriangleObj).c_str());
  ASSERT_NE(h, nullptr);
  // Each refusal says why in its own words, never the call's before it.
  brim::ObjectsIO_set_error("earlier");
  EXPECT_EQ(Vevuvez_Geometry_save(nullptr, "x.glb", 5), 0);
  EXPECT_STREQ(Vevuvez_Geometry_last_io_error(), "Vevuvez_Geometry_save: no mesh (NULL handle)");
  brim::ObjectsIO_set_error("earlier");
  EXPECT_EQ(Vevuvez_Geometry_save(h, nullptr, 5), 0);
  EXPECT_STREQ(Vevuvez_Geometry_last_io_error(), "Vevuvez_Geometry_save: no path");
  brim::ObjectsIO_set_error("earlier");
  EXPECT_EQ(Vevuvez_Geometry_save(h, "", 5), 0);
  EXPECT_STREQ(Vevuvez_Geometry_last_io_error(), "Vevuvez_Geometry_save: no path");
  // Code 9 goes by the extension: the GLB, PLY, USD and FBX writers write,
  // while 2 writes STL.
  for (const char* path : {"m.glb", "m.ply", "m.usda", "m.fbx"}) {
    EXPECT_EQ(Vevuvez_Geometry_save(h, import_test::Scratch(path).string().c_str(), 9), 1) << path;
  }
  EXPECT_EQ(Vevuvez_Geometry_save(h, import_test::Scratch("m.glb").string().c_str(), 2), 1);
  Duvezaz_uravovu_didoradu(h);
}

// A GLB cut short at drawn lengths: the parser's words name no file, so the
// message ends with the path.
TEST(entry, TruncatedGlbNamesItsPath) {
  ::Geometry* h = Vevuvez_Geometry_create_cube(1, 1, 1, 2, 2, 2);
  ASSERT_NE(h, nullptr);
  const std::string whole = import_test::Scratch("whole.glb").string();
  ASSERT_EQ(Vevuvez_Geometry_save(h, whole.c_str(), 5), 1);
  Duvezaz_uravovu_didoradu(h);
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 200u);
  std::mt19937 rng(20270107);
  for (int i = 0; i < 8; ++i) {
    const size_t length = 1 + rng() % (bytes.size() - 1);
    SCOPED_TRACE(length);
    const std::string cut = import_test::Scratch("cut.glb").string();
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
    EXPECT_EQ(Vevuvez_Geometry_load(cut.c_str()), nullptr);
    const std::string message = Vevuvez_Geometry_last_io_error();
    EXPECT_EQ(message.rfind("ObjectsIO_read_gltf: ", 0), 0u) << message;
    EXPECT_NE(message.find(cut), std::string::npos) << message;
  }
}

// Whether a refusal's line names the path (some readers write a Windows
// path with forward slashes).
bool Names_path(std::string said, std::string path) {
#if defined(_WIN32)
  std::replace(said.begin(), said.end(), '\\', '/');
  std::replace(path.begin(), path.end(), '\\', '/');
#endif
  return said.find(path) != std::string::npos;
}

// Small bad files, each refused by the reader its extension picks: the
// reader's own text starts the line and the file's path is in it, under
// names drawn from a fixed seed (blanks, dots and brackets in them).
TEST(entry, RefusedBadFilesNameTheirPath) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string glb = "glTF" + u32(2) + u32(200) + u32(40) + "JSON" +
                          std::string("{\"asset\":{\"version\":\"2.0\"}}").append(13, ' ') + std::string(120, '\0');
  const std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                          "property float y\nproperty float z\nend_header\n" + std::string(10, '\0');
  const std::string stl = std::string(80, '\0') + u32(1000) + std::string(100, '\0');
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(64, '\0');
  struct Case {
    const char* ext;
    std::string bytes;
    const char* reader;
  };
  const Case cases[] = {
      {"obj", "", "ObjectsIO_read_obj_ex: "},
      {"obj", glb, "ObjectsIO_read_obj_ex: "},
      {"fbx", kTriangleObj, "ObjectsIO_read_fbx_ex: "},
      {"ply", kTriangleObj, "ObjectsIO_read_ply: "},
      {"stl", kTriangleObj, "ObjectsIO_read_stl_ex: "},
      {"ply", png, "ObjectsIO_read_ply: "},
      {"glb", glb.substr(0, 50), "ObjectsIO_read_gltf: "},
      {"fbx", std::string("Kaydara FBX Binary  \0\x1a\0", 23) + std::string(17, '\0'), "ObjectsIO_read_fbx_ex: "},
      {"ply", ply, "ObjectsIO_read_ply: "},
      {"stl", stl, "ObjectsIO_read_stl_ex: "},
      {"usda", "hello\n", "ObjectsIO_read_usd_asset_ex: "},
      {"fbx", "", "ObjectsIO_read_fbx_ex: "},
      {"usda", "", "ObjectsIO_read_usd_asset_ex: "},
      {"gltf", "{\"asset\":", "ObjectsIO_read_gltf: "},
      {"blend", "BLENDER", "ObjectsIO_read_blend_asset_ex: "},
      {"ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n0\n", "ObjectsIO_read_ply: "},
  };
  const std::string chars = "abcXYZ019 ._-()";
  brim::test::Rng rng(20270103);
  for (int round = 0; round < 4; ++round) {
    std::string stem = "m";
    for (uint32_t i = 0, n = 1 + rng.below(12); i < n; ++i) stem += chars[rng.below(static_cast<uint32_t>(chars.size()))];
    for (const Case& c : cases) {
      const std::string path = Write(stem + "." + c.ext, c.bytes);
      SCOPED_TRACE(path);
      brim::ObjectsIO_set_error("an earlier failure");
      EXPECT_EQ(Vevuvez_Geometry_load(path.c_str()), nullptr);
      const std::string said = Vevuvez_Geometry_last_io_error();
      EXPECT_EQ(said.rfind(c.reader, 0), 0u) << said;
      EXPECT_TRUE(Names_path(said, path)) << said;
      EXPECT_GT(said.size(), std::strlen(c.reader) + path.size() + 3) << "a reason besides the path: " << said;
      EXPECT_EQ(said.find_first_of("\r\n"), std::string::npos) << said;
    }
  }
}

// A cube saved by each writer and cut at drawn lengths: every cut file the
// load refuses names its path after the reader's own text.
TEST(entry, CutFilesOfEveryFormatNameTheirPath) {
  ::Geometry* cube = Vevuvez_Geometry_create_cube(1, 1, 1, 2, 2, 2);
  ASSERT_NE(cube, nullptr);
  struct Format {
    const char* ext;
    int32_t code;
    const char* reader;
  };
  const Format formats[] = {{"obj", 1, "ObjectsIO_read_obj_ex: "},  {"stl", 2, "ObjectsIO_read_stl_ex: "},
                            {"fbx", 3, "ObjectsIO_read_fbx_ex: "},  {"glb", 5, "ObjectsIO_read_gltf: "},
                            {"ply", 0, "ObjectsIO_read_ply: "},     {"usda", 0, "ObjectsIO_read_usd_asset_ex: "}};
  std::mt19937 rng(20270103);
  for (const Format& f : formats) {
    const std::string whole = import_test::Scratch(std::string("whole.") + f.ext).string();
    ASSERT_EQ(Vevuvez_Geometry_save(cube, whole.c_str(), f.code), 1) << f.ext;
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 16u) << f.ext;
    int refused = 0;
    for (int i = 0; i < 16; ++i) {
      // Mostly short cuts, where the headers break, and some anywhere.
      const size_t length = i < 8 ? rng() % 64 : rng() % bytes.size();
      const std::string cut = import_test::Scratch(std::string("cut.") + f.ext).string();
      std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
      SCOPED_TRACE(testing::Message() << f.ext << " cut at " << length);
      ::Geometry* h = Vevuvez_Geometry_load(cut.c_str());
      if (h) {
        Duvezaz_uravovu_didoradu(h);
        continue;
      }
      ++refused;
      const std::string said = Vevuvez_Geometry_last_io_error();
      EXPECT_EQ(said.rfind(f.reader, 0), 0u) << said;
      EXPECT_TRUE(Names_path(said, cut)) << said;
      EXPECT_EQ(said.find_first_of("\r\n"), std::string::npos) << said;
    }
    EXPECT_GT(refused, 0) << f.ext << ": no cut was refused";
  }
  Duvezaz_uravovu_didoradu(cube);
}

TEST(entry, ProfileSwitchFromEnvironment) {
  const char* expect = std::getenv("BRIM_TEST_EXPECT_PROFILE");
  const int want = (expect && expect[0] == '1') ? 1 : 0;
  EXPECT_EQ(brim::ObjectsIO_profile_enabled(), want);
  EXPECT_EQ(brim::ObjectsIO_profile_enabled(), want) << "the answer is kept";
  const double a = brim::ObjectsIO_now_ms();
  const double b = brim::ObjectsIO_now_ms();
  EXPECT_LE(a, b);
}

// ------------------------------------------------------------ merge

// A scene whose entries the test fills; freed with the object.
struct Scene {
  brim::ObjectsIOAsset asset;
  explicit Scene(uint64_t n) {
    brim::ObjectsIO_asset_init(&asset);
    asset.meshes = static_cast<brim::ObjectsIOAssetMesh*>(brim::Heap_calloc(n, sizeof(brim::ObjectsIOAssetMesh)));
    asset.mesh_count = n;
    for (uint64_t i = 0; i < n; ++i) {
      brim::Geometry_init(&asset.meshes[i].geometry);
      float* m = asset.meshes[i].world_matrix;
      for (int k = 0; k < 16; ++k) m[k] = (k % 5 == 0) ? 1.0f : 0.0f;
      asset.meshes[i].material = -1;
    }
  }
  ~Scene() { brim::ObjectsIO_asset_free(&asset); }
  brim::ObjectsIOAssetMesh& operator[](uint64_t i) { return asset.meshes[i]; }
};

// One triangle at x offset `dx`, with a per-point normal (1, 1, 0) / sqrt 2
// when asked.
void Triangle(brim::Geometry* g, float dx, bool normals = false) {
  ASSERT_TRUE(brim::VectorArray_resize(&g->positions, 3));
  const float xs[3] = {0, 1, 0}, ys[3] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    g->positions.x.data[i] = xs[i] + dx;
    g->positions.y.data[i] = ys[i];
    g->positions.z.data[i] = 0;
  }
  ASSERT_TRUE(brim::IntArray_from_size(&g->corner_points, 3));
  ASSERT_TRUE(brim::PodArray_resize(brim::AsPod(&g->face_offsets), 2));
  g->face_offsets.data[0] = 0;
  g->face_offsets.data[1] = 3;
  if (normals) {
    ASSERT_TRUE(brim::VectorArray_resize(&g->normals, 3));
    for (int i = 0; i < 3; ++i) {
      g->normals.x.data[i] = 0.70710678f;
      g->normals.y.data[i] = 0.70710678f;
      g->normals.z.data[i] = 0.0f;
    }
    g->has_normals = 1;
  }
}

TEST(entry, MergePrototypesAndMatrices) {
  Scene s(4);
  Triangle(&s[0].geometry, 0.0f);
  Triangle(&s[1].geometry, 10.0f);
  s[2].prototype = 2;  // the second entry's mesh, moved up by 5
  s[2].world_matrix[13] = 5.0f;
  s[3].prototype = 9;  // outside 1..4: its own mesh
  Triangle(&s[3].geometry, 20.0f);
  brim::Geometry out;
  ASSERT_EQ(brim::ObjectsIO_asset_to_geometry(&s.asset, &out), 1);
  ASSERT_EQ(brim::Geometry_point_count(&out), 12u);
  EXPECT_EQ(brim::Geometry_face_count(&out), 4u);
  const float want_x[12] = {0, 1, 0, 10, 11, 10, 10, 11, 10, 20, 21, 20};
  const float want_y[12] = {0, 0, 1, 0, 0, 1, 5, 5, 6, 0, 0, 1};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(out.positions.x.data[i], want_x[i]) << i;
    EXPECT_EQ(out.positions.y.data[i], want_y[i]) << i;
  }
  EXPECT_EQ(import_test::Ints(out.corner_points), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  brim::Geometry_free(&out);
}

TEST(entry, MergeDividesByW) {
  struct Case {
    float m3, m15;  // w = m3 x + m15
    float x1;       // where the point (1, 0, 0) lands
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{0.0f, 2.0f, 0.5f}, {0.0f, 0.0f, 1.0f}, {-1.0f, 1.0f, 1.0f}, {0.0f, nan, nan}};
  for (const Case& c : cases) {
    Scene s(1);
    Triangle(&s[0].geometry, 0.0f);
    s[0].world_matrix[3] = c.m3;
    s[0].world_matrix[15] = c.m15;
    brim::Geometry out;
    ASSERT_EQ(brim::ObjectsIO_asset_to_geometry(&s.asset, &out), 1);
    const float got = out.positions.x.data[1];
    if (std::isnan(c.x1)) {
      EXPECT_TRUE(std::isnan(got)) << "a NaN w divides";
    } else {
      EXPECT_EQ(got, c.x1) << c.m3 << " " << c.m15;
    }
    brim::Geometry_free(&out);
  }
}

TEST(entry, MergeTurnsNormalsByTheInverseTranspose) {
  // Closed forms: under diag(sx, sy, sz) a normal n becomes
  // (nx / sx, ny / sy, nz / sz) made unit; with a zero scale the cofactors
  // alone keep the component of the flattened axis.
  struct Case {
    float sx, sy, sz;
    float nx, ny, nz;
  };
  const float r5 = 1.0f / std::sqrt(5.0f);
  const Case cases[] = {
      {2, 1, 1, r5, 2 * r5, 0},  // (0.5, 1, 0) / |.|
      {1, 1, 1, 0.70710678f, 0.70710678f, 0},
      {-1, 1, 1, -0.70710678f, 0.70710678f, 0},
      {0, 1, 1, 1, 0, 0},
      {3, 3, 3, 0.70710678f, 0.70710678f, 0},
  };
  for (const Case& c : cases) {
    Scene s(1);
    Triangle(&s[0].geometry, 0.0f, true);
    s[0].world_matrix[0] = c.sx;
    s[0].world_matrix[5] = c.sy;
    s[0].world_matrix[10] = c.sz;
    s[0].world_matrix[12] = 7.0f;  // translation leaves normals alone
    brim::Geometry out;
    ASSERT_EQ(brim::ObjectsIO_asset_to_geometry(&s.asset, &out), 1);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out.normals.x.data[i], c.nx, 1e-6) << c.sx;
      EXPECT_NEAR(out.normals.y.data[i], c.ny, 1e-6) << c.sx;
      EXPECT_NEAR(out.normals.z.data[i], c.nz, 1e-6) << c.sx;
    }
    brim::Geometry_free(&out);
  }
  // A normal the matrix flattens to nothing becomes (0, 0, 0).
  Scene s(1);
  Triangle(&s[0].geometry, 0.0f, true);
  s[0].world_matrix[0] = 0.0f;
  s[0].world_matrix[5] = 0.0f;
  brim::Geometry out;
  ASSERT_EQ(brim::ObjectsIO_asset_to_geometry(&s.asset, &out), 1);
  EXPECT_EQ(out.normals.x.data[0], 0.0f);
  EXPECT_EQ(out.normals.y.data[0], 0.0f);
  EXPECT_EQ(out.normals.z.data[0], 0.0f);
  brim::Geometry_free(&out);
}

TEST(entry, MergeWorkerCountGivesTheSameArrays) {
  // Enough points for the placement loops to use the pool.
  auto build = [](Scene& s) {
    brim::Geometry& g = s[0].geometry;
    const uint64_t n = 200000;
    ASSERT_TRUE(brim::VectorArray_resize(&g.positions, n));
    ASSERT_TRUE(brim::VectorArray_resize(&g.normals, n));
    for (uint64_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(i) * 1e-3f;
      g.positions.x.data[i] = std::sin(t);
      g.positions.y.data[i] = std::cos(t);
      g.positions.z.data[i] = t;
      g.normals.x.data[i] = std::cos(t);
      g.normals.y.data[i] = -std::sin(t);
      g.normals.z.data[i] = 0.5f;
    }
    g.has_normals = 1;
    ASSERT_TRUE(brim::IntArray_from_size(&g.corner_points, n - n % 4));
    ASSERT_TRUE(brim::PodArray_resize(brim::AsPod(&g.face_offsets), n / 4 + 1));
    for (uint64_t f = 0; f <= n / 4; ++f) g.face_offsets.data[f] = static_cast<int32_t>(4 * f);
    const float m[16] = {2, 0.5f, 0, 0.01f, 0, 1, 0.25f, 0, 0.3f, 0, 3, 0, 1, 2, 3, 1.5f};
    std::copy(m, m + 16, s[0].world_matrix);
  };
  Scene pooled(1), alone(1);
  build(pooled);
  build(alone);
  brim::Geometry a, b;
  ASSERT_EQ(brim::ObjectsIO_asset_to_geometry(&pooled.asset, &a), 1);
  {
    import_test::Serial serial;
    ASSERT_EQ(brim::ObjectsIO_asset_to_geometry(&alone.asset, &b), 1);
  }
  import_test::Expect_same_mesh(a, b);
  brim::Geometry_free(&a);
  brim::Geometry_free(&b);
}

TEST(entry, MergeWithoutMeshes) {
  Scene s(2);
  ASSERT_TRUE(brim::VectorArray_resize(&s[0].geometry.positions, 3));  // points, no faces
  brim::Geometry out;
  EXPECT_EQ(brim::ObjectsIO_asset_to_geometry(&s.asset, &out), 0);
  EXPECT_EQ(brim::Geometry_point_count(&out), 0u);
  brim::Geometry_free(&out);
  Scene none(0);
  EXPECT_EQ(brim::ObjectsIO_asset_to_geometry(&none.asset, &out), 0);
  brim::Geometry_free(&out);
}

TEST(entry, MergeNeverReportsAShortMeshAsSuccess) {
  // Every allocation of the merge fails in turn: the result is the whole
  // mesh or a failure with the allocation message and an empty output.
  import_test::Serial serial;
  bool merged = false;
  for (uint64_t n = 1; n < 400 && !merged; ++n) {
    Scene s(3);
    for (int i = 0; i < 3; ++i) Triangle(&s[i].geometry, static_cast<float>(i), true);
    s[1].world_matrix[0] = 2.0f;
    brim::ObjectsIO_set_error(nullptr);
    brim::Geometry out;
    brim::Heap_fail_nth(n);
    const int ok = brim::ObjectsIO_asset_to_geometry(&s.asset, &out);
    brim::Heap_fail_nth(0);
    if (ok) {
      merged = true;
      EXPECT_EQ(brim::Geometry_point_count(&out), 9u) << n;
      EXPECT_EQ(brim::Geometry_corner_count(&out), 9u) << n;
    } else {
      EXPECT_STREQ(brim::ObjectsIO_last_error(), "ObjectsIO_read: allocation failed") << n;
      EXPECT_EQ(brim::Geometry_point_count(&out), 0u) << n;
    }
    brim::Geometry_free(&out);
  }
  EXPECT_TRUE(merged);
}

}  // namespace

namespace {

// Blender 3.4's OBJ, STL and PLY exports of one scene hold the box Blender
// computed from the world-space vertices (fixtures/make_blender_fixtures.py).
TEST(entry, BlenderExportsGiveOneBox) {
  std::ifstream box_file(import_test::Fixture("blender_scene_box.txt"));
  float want[6];
  for (float& w : want) ASSERT_TRUE(box_file >> w);
  for (const char* name : {"blender_scene.obj", "blender_scene.stl", "blender_scene.ply"}) {
    Read r(import_test::Fixture(name));
    ASSERT_EQ(r.ok, 1) << name << ": " << r.error;
    const brim::FloatArray* axes[3] = {&r.g.positions.x, &r.g.positions.y, &r.g.positions.z};
    for (int a = 0; a < 3; ++a) {
      float lo = INFINITY, hi = -INFINITY;
      for (uint64_t i = 0; i < axes[a]->count; ++i) {
        lo = std::min(lo, axes[a]->data[i]);
        hi = std::max(hi, axes[a]->data[i]);
      }
      EXPECT_NEAR(lo, want[a], 1e-5) << name << " axis " << a;
      EXPECT_NEAR(hi, want[3 + a], 1e-5) << name << " axis " << a;
    }
  }
  // The same faces: 87 polygons in OBJ and PLY, their triangles in STL.
  Read obj(import_test::Fixture("blender_scene.obj"));
  Read ply(import_test::Fixture("blender_scene.ply"));
  Read stl(import_test::Fixture("blender_scene.stl"));
  EXPECT_EQ(obj.faces(), ply.faces());
  EXPECT_EQ(obj.corners(), ply.corners());
  EXPECT_EQ(stl.faces(), obj.corners() - 2 * obj.faces());
}

}  // namespace
