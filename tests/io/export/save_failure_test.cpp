// The save's failures by target, one table each over every format: a
// folder, a read-only file of another owner, a full device, a file-size
// limit in the middle of a multi-file save; and meshes with NaN or
// infinite values, which every format either refuses, writing nothing, or
// writes so that our reader gives back the same numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "export_test_support.h"
#include "io/export/entry/entry.h"
#include "io/export/scene/scene.h"
#include "io/import/import.h"
#include "support/alloc_failure.h"
#include "support/full_device.h"
#include "support/random.h"

using namespace brim;
using export_test::Mesh;
using export_test::Scratch;

namespace {

const char* const kFormats[] = {".stl", ".obj", ".ply", ".gltf", ".glb", ".fbx", ".usd", ".usda", ".usdc", ".usdz"};

// A new empty folder of the test's own.
std::filesystem::path Folder(const std::string& name) {
  const std::filesystem::path dir = Scratch(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

bool Is_usd(const std::string& ext) { return ext.rfind(".usd", 0) == 0; }

// The line a save gives when its format keeps no NaN or infinity.
std::string Refusal(const std::string& ext) {
  if (ext == ".ply") return "ObjectsIO_write_ply: coordinate, normal or texture coordinate not finite";
  if (Is_usd(ext)) return "ObjectsIO_write_usd: point coordinate not finite";
  return "ObjectsIO_write_gltf: point coordinate not finite";
}

// The start of the message a save gives when its target cannot be
// created, up to its error number.
std::string Cannot_create_head(const std::string& ext, const std::string& path) {
  const std::string tail = "cannot create " + path + " (error ";
  return Is_usd(ext) ? "ObjectsIO_write_usd: BrimUsdWriter: " + tail : "ObjectsIO_write: " + tail;
}

// The whole message: the number, then the C library's words for it.
std::string Cannot_create(const std::string& ext, const std::string& path, int error) {
  return Cannot_create_head(ext, path) + std::to_string(error) + "): " + std::strerror(error);
}

void Set_triangle(Geometry* g) { export_test::Set_mesh(g, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {{0, 1, 2}}); }

// Names in the folder, sorted.
std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A folder where the file should go cannot be opened for writing: the save
// fails as one that cannot create its file, and the folder stays empty.
TEST(SaveFailure, FolderTargetCannotCreate) {
  Mesh m;
  Set_triangle(m.get());
  for (const char* ext : kFormats) {
    SCOPED_TRACE(ext);
    const std::filesystem::path dir = Folder(std::string("folder") + ext);
    const std::string path = dir.string();
    ObjectsIO_set_error(nullptr);
    EXPECT_EQ(ObjectsIO_write(m.get(), path.c_str(), nullptr), 0);
#if defined(_WIN32)
    // The USD writer names its file with forward slashes, the others as given.
    auto forward = [](std::string t) {
      std::replace(t.begin(), t.end(), '\\', '/');
      return t;
    };
    const std::string got = forward(ObjectsIO_last_error());
    const std::string want = forward(Cannot_create_head(ext, path));
    EXPECT_EQ(got.substr(0, want.size()), want);
#else
    EXPECT_EQ(std::string(ObjectsIO_last_error()), Cannot_create(ext, path, EISDIR));
#endif
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

// A target in a folder that is not there, or under a plain file: every
// writer's one line names the path and its error number, and then the C
// library's words for that number. Folder names drawn from a fixed seed.
TEST(SaveFailure, CannotCreateGivesTheSystemWords) {
  Mesh m;
  Set_triangle(m.get());
  const std::filesystem::path dir = Folder("unmade");
  export_test::Write_file((dir / "plain").string(), "x");
  brim::test::Rng rng(1397);
  for (int round = 0; round < 6; ++round) {
    std::string folder = "f";
    for (uint32_t i = 0, n = 1 + rng.below(10); i < n; ++i) folder += "abz09 _-."[rng.below(9)];
    for (const bool under_file : {false, true}) {
      const std::filesystem::path parent = under_file ? dir / "plain" / folder : dir / folder / "deeper";
      for (const char* ext : kFormats) {
        const std::string path = (parent / (std::string("out") + ext)).string();
        SCOPED_TRACE(path);
        ObjectsIO_set_error(nullptr);
        EXPECT_EQ(ObjectsIO_write(m.get(), path.c_str(), nullptr), 0);
        std::string got = ObjectsIO_last_error();
        std::string head = Cannot_create_head(ext, path);
        // A .gltf save makes its buffer file first, so that one may be named.
        std::string bin_head = Cannot_create_head(ext, (parent / "out.bin").string());
#if defined(_WIN32)
        std::replace(got.begin(), got.end(), '\\', '/');
        std::replace(head.begin(), head.end(), '\\', '/');
        std::replace(bin_head.begin(), bin_head.end(), '\\', '/');
#endif
        if (std::strcmp(ext, ".gltf") == 0 && got.rfind(bin_head, 0) == 0) head = bin_head;
        ASSERT_EQ(got.rfind(head, 0), 0u) << got;
        const int error = std::atoi(got.c_str() + head.size());
        EXPECT_EQ(got.substr(head.size()), std::to_string(error) + "): " + std::strerror(error));
#if !defined(_WIN32)
        EXPECT_EQ(error, under_file ? ENOTDIR : ENOENT);
#endif
      }
    }
  }
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"plain"}) << "nothing is made on the way";
}

#if !defined(_WIN32)
namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a child that leaves root for an unprivileged user (as
// another user it stays who it is: the file is not its to write either way)
// and with loops on its own thread, since the pool's workers stay behind in
// the parent. The child's exit code: 0 when body returned true.
template <class Body>
int Run_unprivileged(Body body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    Parallel_set_serial(1);
    if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// A read-only file (mode 0444) in a folder anyone may write: a user who may
// not write the file cannot replace it by renaming a temporary over it. The
// file keeps its bytes, mode and owner, and nothing is left beside it.
TEST(SaveFailure, ReadOnlyFileOfAnotherOwnerStaysAsItWas) {
  const std::filesystem::path dir = Folder("shared");
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  std::vector<std::string> paths;
  for (const char* ext : kFormats) {
    const std::string path = (dir / (std::string("locked") + ext)).string();
    export_test::Write_file(path, "old bytes");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    paths.push_back(path);
  }
  const std::vector<std::string> before = Entries(dir);
  const int code = Run_unprivileged([&] {
    Mesh m;
    Set_triangle(m.get());
    bool all = true;
    for (size_t i = 0; i < paths.size(); ++i) {
      const int ok = ObjectsIO_write(m.get(), paths[i].c_str(), nullptr);
      const std::string want = Cannot_create(kFormats[i], paths[i], EACCES);
      if (ok != 0 || want != ObjectsIO_last_error()) {
        std::fprintf(stderr, "%s: %d \"%s\"\n", kFormats[i], ok, ObjectsIO_last_error());
        all = false;
      }
    }
    return all;
  });
  EXPECT_EQ(code, 0);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(export_test::Read_file(path), "old bytes");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(st.st_uid, geteuid());
  }
  EXPECT_EQ(Entries(dir), before);
}

// A save that may replace its file gives the new file the old one's
// permission bits.
TEST(SaveFailure, ReplacedFileKeepsItsPermissionBits) {
  Mesh m;
  Set_triangle(m.get());
  for (const char* ext : kFormats) {
    SCOPED_TRACE(ext);
    const std::string path = Scratch(std::string("kept") + ext).string();
    export_test::Write_file(path, "old bytes");
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_EQ(ObjectsIO_write(m.get(), path.c_str(), nullptr), 1) << ObjectsIO_last_error();
    EXPECT_NE(export_test::Read_file(path), "old bytes");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
  }
}

// Through a symbolic link to a full device every format fails, and the
// device stays a device with nothing put beside the link.
TEST(SaveFailure, LinkToAFullDeviceFailsAndStaysADevice) {
  const std::filesystem::path dir = Folder("devices");
  const std::string full = FullDevicePath(dir.string());
  if (full.empty()) GTEST_SKIP() << "no full device here";
  Mesh m;
  export_test::Set_cube(m.get());
  for (const char* ext : kFormats) {
    SCOPED_TRACE(ext);
    const std::string link = (dir / (std::string("full") + ext)).string();
    ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);
    const std::vector<std::string> before = Entries(dir);
    ObjectsIO_set_error(nullptr);
    EXPECT_EQ(ObjectsIO_write(m.get(), link.c_str(), nullptr), 0);
    const std::string want = Is_usd(ext) ? "ObjectsIO_write_usd: BrimUsdWriter: write failed: " + link
                                         : "ObjectsIO_write: write failed: " + link;
    EXPECT_EQ(std::string(ObjectsIO_last_error()), want);
    EXPECT_TRUE(IsCharacterDevice(full));
    EXPECT_TRUE(IsCharacterDevice(link));
    EXPECT_EQ(Entries(dir), before);
  }
}

// A glTF document and its buffer, and an OBJ and its material library, are
// one save: a failure while writing either file leaves both old files as
// they were. The child runs under a file-size limit that the buffer (or
// the OBJ) passes and the old files do not.
TEST(SaveFailure, FailedMultiFileSaveKeepsEveryOldFile) {
  struct Case {
    const char* main;
    const char* side;
  };
  const Case cases[] = {{"scene.gltf", "scene.bin"}, {"scene.obj", "scene.mtl"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    const std::filesystem::path dir = Folder(std::string("set_") + c.main);
    const std::string main = (dir / c.main).string(), side = (dir / c.side).string();
    const std::string old_main(8000, 'm'), old_side(8000, 's');
    export_test::Write_file(main, old_main);
    export_test::Write_file(side, old_side);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Parallel_set_serial(1);
      signal(SIGXFSZ, SIG_IGN);
      // 4,000 points and a material: the buffer and the OBJ text pass
      // 2,000 bytes, the glTF JSON and the MTL stay below.
      Mesh m;
      std::vector<float> points;
      std::vector<std::vector<int32_t>> faces;
      for (int i = 0; i < 4000; ++i) points.insert(points.end(), {float(i), float(i % 7), float(i % 11)});
      for (int i = 0; i + 2 < 4000; i += 3) faces.push_back({i, i + 1, i + 2});
      export_test::Set_mesh(m.get(), points, faces);
      ObjectsIOWriteOptions options;
      ObjectsIO_write_options_init(&options);
      const bool gltf = std::strstr(c.main, ".gltf") != nullptr;
      ObjectsIOSceneBuildParams params{};
      params.options = &options;
      params.gltf = gltf ? 1 : 0;
      ObjectsIOScene scene;
      ObjectsIO_scene_init(&scene);
      if (!ObjectsIO_geometry_to_scene(m.get(), &params, &scene) || scene.nodes.empty()) _exit(2);
      ObjectsIOSceneMaterial paint{};
      paint.name = "paint";
      paint.opacity = 1;
      scene.materials.push_back(paint);
      scene.nodes[0].material = 0;
      struct rlimit limit{2000, 2000};
      setrlimit(RLIMIT_FSIZE, &limit);
      const int ok = ObjectsIO_write_scene(&scene, main.c_str(), gltf ? kModelFormatGltf : kModelFormatObj, &options);
      const bool message = std::string(ObjectsIO_last_error()).find("write failed") != std::string::npos;
      _exit(ok == 0 && message ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(export_test::Read_file(main) == old_main) << export_test::Read_file(main).size() << " bytes";
    EXPECT_TRUE(export_test::Read_file(side) == old_side) << export_test::Read_file(side).size() << " bytes";
    std::vector<std::string> names{c.main, c.side};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Entries(dir), names);
  }
}
#endif

namespace {

// Reads the file back with our readers: 1 when a mesh comes back.
int Reads_back(const std::string& path, std::string* message, Mesh* back = nullptr) {
  ObjectsIOReadOptions options;
  ObjectsIOReadOptions_init(&options);
  Mesh own;
  Mesh* into = back ? back : &own;
  ObjectsIO_set_error(nullptr);
  const int ok = ObjectsIO_read(path.c_str(), &options, into->get());
  *message = ObjectsIO_last_error();
  return ok;
}

// Whether one value of the component is the saved one: NaN as NaN, each
// infinity with its sign (either sign where the reader turns the value
// around, as V becomes 1 - V).
bool Holds(const FloatArray& a, float saved, bool turned) {
  for (uint64_t i = 0; i < a.count; ++i) {
    const float v = a.data[i];
    if (std::isnan(saved) ? std::isnan(v) : (v == saved || (turned && v == -saved))) return true;
  }
  return false;
}

}  // namespace

// A NaN or an infinity in a coordinate, a normal, a texture coordinate or
// a colour, at a point drawn with a fixed seed. Per format the save either
// refuses the mesh with its message, writing nothing, or writes a file our
// reader reads back: USD (whose layers would carry other numbers) refuses
// every channel, naming it, and so does glTF (no such accessor values) for
// the channels it copies, while it writes a non-finite normal as the unit
// normal it stands for any normal it cannot scale to length one; PLY, whose
// reader refuses non-finite floats, refuses the float channels and keeps
// colours as the clamped bytes it always writes; the others' readers take
// what their writers put down (OBJ prints "nan", "inf" and "-inf"; the
// binary formats store the floats as they are).
TEST(SaveFailure, NonFiniteMeshesAreRefusedOrReadBack) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  const char* const channels[] = {"point coordinate", "normal", "texture coordinate", "colour"};
  std::mt19937 draw(4197);
  for (int channel = 0; channel < 4; ++channel) {
    for (int round = 0; round < 3; ++round) {
      const uint32_t point = draw() % 8, axis = draw() % (channel == 2 ? 2 : 3), kind = draw() % 3;
      for (const char* ext : kFormats) {
        SCOPED_TRACE(std::string(channels[channel]) + " p" + std::to_string(point) + "." + "xyz"[axis] + " kind " +
                     std::to_string(kind) + " " + ext);
        Mesh m;
        export_test::Set_cube(m.get());
        std::vector<float> normals(24), uvs(24), colours(24, 0.5f);
        for (int i = 0; i < 8; ++i) {
          normals[3 * i + 2] = 1;
          uvs[3 * i] = 0.125f * static_cast<float>(i);
          uvs[3 * i + 1] = 1.0f - 0.125f * static_cast<float>(i);
        }
        export_test::Fill3(&m.get()->normals, normals);
        export_test::Fill3(&m.get()->uvs, uvs);
        export_test::Fill3(&m.get()->colors, colours);
        m.get()->has_normals = m.get()->has_uvs = m.get()->has_colors = 1;
        VectorArray* targets[] = {&m.get()->positions, &m.get()->normals, &m.get()->uvs, &m.get()->colors};
        FloatArray* axes[] = {&targets[channel]->x, &targets[channel]->y, &targets[channel]->z};
        axes[axis]->data[point] = specials[kind];
        const std::string path = Scratch(std::string("nonfinite") + ext).string();
        std::filesystem::remove(path);
        ObjectsIO_set_error(nullptr);
        const int saved = ObjectsIO_write(m.get(), path.c_str(), nullptr);
        const std::string save_message = ObjectsIO_last_error();
        const bool ply = std::strcmp(ext, ".ply") == 0, fbx = std::strcmp(ext, ".fbx") == 0;
        const bool whole_refusal = (std::strncmp(ext, ".gl", 3) == 0 && channel != 1) || Is_usd(ext);
        const bool ply_refusal = ply && channel < 3;
        const bool fbx_refusal = fbx && channel == 1;
        if (whole_refusal || ply_refusal || fbx_refusal) {
          EXPECT_EQ(saved, 0);
          const std::string want = ply_refusal   ? Refusal(ext)
                                   : fbx_refusal ? "ObjectsIO_write_fbx: normal not finite"
                                   : Is_usd(ext) ? std::string("ObjectsIO_write_usd: ") + channels[channel] + " not finite"
                                                 : std::string("ObjectsIO_write_gltf: ") + channels[channel] + " not finite";
          EXPECT_EQ(save_message, want);
          EXPECT_FALSE(std::filesystem::exists(path));
          continue;
        }
        ASSERT_EQ(saved, 1) << save_message;
        std::string read_message;
        Mesh back;
        EXPECT_EQ(Reads_back(path, &read_message, &back), 1) << read_message;
        // The numbers come back: a channel the format keeps holds the saved
        // value (PLY's colour bytes its clamp: an infinity is the end it
        // points to, a NaN 0); glTF stands in a unit normal for one it
        // cannot scale.
        if (std::strncmp(ext, ".gl", 3) == 0) continue;
        const VectorArray* loaded[] = {&back.get()->positions, &back.get()->normals, &back.get()->uvs,
                                       &back.get()->colors};
        const FloatArray* component[] = {&loaded[channel]->x, &loaded[channel]->y, &loaded[channel]->z};
        if (component[axis]->count == 0) continue;  // a channel the format does not keep (STL's UVs)
        const float want = ply && channel == 3 ? (specials[kind] > 0 ? 1.0f : 0.0f) : specials[kind];
        EXPECT_TRUE(Holds(*component[axis], want, channel == 2 && axis == 1)) << "saved " << specials[kind];
      }
    }
  }
}

namespace {

// A point's coordinates as bit patterns, every NaN as one and -0 as +0, so
// that points compare by the numbers they are.
using PointBits = std::array<uint32_t, 3>;

uint32_t Bits_of(float v) {
  if (std::isnan(v)) return 0x7FC00000u;
  if (v == 0.0f) v = 0.0f;
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

// The distinct points of the mesh, sorted: readers that split or weld
// points (STL keeps three per triangle) still give the same set.
std::vector<PointBits> Points_of(const Geometry* g) {
  std::vector<PointBits> points;
  for (uint64_t i = 0; i < g->positions.count; ++i) {
    points.push_back({Bits_of(g->positions.x.data[i]), Bits_of(g->positions.y.data[i]),
                      Bits_of(g->positions.z.data[i])});
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

}  // namespace

// NaN, +inf and -inf at coordinates of a cube drawn with a fixed seed, over
// every format: PLY, glTF, GLB and the USD forms refuse with their line and
// leave the old file alone, nothing else beside it; OBJ, STL and FBX write
// the mesh's numbers, and our reader gives back exactly its points (NaN as
// NaN, each infinity with its sign), never a finite stand-in.
TEST(SaveFailure, NonFinitePointsAreRefusedOrReadBackExactly) {
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  const std::string old_bytes = "an older file\n";
  std::mt19937 draw(197);
  for (int d = 0; d < 16; ++d) {
    Mesh m;
    export_test::Set_cube(m.get());
    VectorArray& p = m.get()->positions;
    FloatArray* axes[3] = {&p.x, &p.y, &p.z};
    const uint32_t count = 1 + draw() % 5;
    std::string drawn;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t point = draw() % 8, axis = draw() % 3, kind = draw() % 3;
      axes[axis]->data[point] = specials[kind];
      drawn += " p" + std::to_string(point) + "." + "xyz"[axis] + "=" + (kind == 0 ? "nan" : kind == 1 ? "inf" : "-inf");
    }
    const std::vector<PointBits> want = Points_of(m.get());
    for (const char* ext : kFormats) {
      SCOPED_TRACE(std::string(ext) + drawn);
      const bool refuses = std::strcmp(ext, ".ply") == 0 || std::strncmp(ext, ".gl", 3) == 0 || Is_usd(ext);
      const std::filesystem::path dir = Folder("points" + std::to_string(d) + ext);
      const std::string name = std::string("m") + ext, path = (dir / name).string();
      export_test::Write_file(path, old_bytes);
      ObjectsIO_set_error(nullptr);
      const int saved = ObjectsIO_write(m.get(), path.c_str(), nullptr);
      const std::string message = ObjectsIO_last_error();
      if (refuses) {
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(message, Refusal(ext));
        EXPECT_EQ(export_test::Read_file(path), old_bytes);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{name});
        continue;
      }
      ASSERT_EQ(saved, 1) << message;
      ObjectsIOReadOptions options;
      ObjectsIOReadOptions_init(&options);
      Mesh back;
      ASSERT_EQ(ObjectsIO_read(path.c_str(), &options, back.get()), 1) << ObjectsIO_last_error();
      EXPECT_EQ(Points_of(back.get()), want);
    }
  }
}

// Curves go through the same check as meshes: a scene whose only content
// is a curve with an infinite point is refused by glTF and USD.
TEST(SaveFailure, NonFiniteCurvePointsAreRefused) {
  for (const char* ext : {".gltf", ".glb", ".usda", ".usdc"}) {
    SCOPED_TRACE(ext);
    ObjectsIOScene scene;
    ObjectsIO_scene_init(&scene);
    scene.curves.x = {0, 1, 2};
    scene.curves.y = {0, std::numeric_limits<float>::infinity(), 0};
    scene.curves.z = {0, 0, 0};
    scene.curves.offsets = {0, 3};
    scene.curves.closed = {0};
    const std::filesystem::path dir = Folder(std::string("curve") + ext);
    const std::string path = (dir / (std::string("c") + ext)).string();
    ObjectsIO_set_error(nullptr);
    const uint32_t format = ObjectsIO_write_format_from_path(path.c_str());
    EXPECT_EQ(ObjectsIO_write_scene(&scene, path.c_str(), format, nullptr), 0);
    EXPECT_EQ(std::string(ObjectsIO_last_error()), Refusal(ext));
    EXPECT_TRUE(Entries(dir).empty());
    ObjectsIO_scene_free(&scene);
  }
}

// The channels only a scene carries: an extra UV set, morph position and
// normal deltas, and curve widths, each with a NaN or an infinity at an
// entry drawn with a fixed seed. USD refuses each, naming it; glTF, which
// writes morph deltas as they are, refuses those, and writes neither the
// extra sets nor widths, so those scenes save.
TEST(SaveFailure, NonFiniteSceneChannelsAreRefused) {
  struct Case {
    const char* channel;
    int kind;  // 0 UV set, 1 morph positions, 2 morph normals, 3 curve widths
    bool gltf_refuses;
  };
  const Case cases[] = {{"texture coordinate", 0, false},
                        {"morph target", 1, true},
                        {"morph target", 2, true},
                        {"curve width", 3, false}};
  std::mt19937 draw(5197);
  for (const Case& c : cases) {
    for (int round = 0; round < 2; ++round) {
      const float value = round == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
      const uint32_t at = draw() % 9;
      for (const char* ext : {".gltf", ".glb", ".usda", ".usdc"}) {
        SCOPED_TRACE(std::string(c.channel) + " kind " + std::to_string(c.kind) + " at " + std::to_string(at) + " " +
                     ext);
        ObjectsIOScene scene;
        ObjectsIO_scene_init(&scene);
        ObjectsIOSceneMesh mesh;
        ObjectsIO_scene_mesh_init(&mesh);
        mesh.position_x = {0, 1, 0};
        mesh.position_y = {0, 0, 1};
        mesh.position_z = {0, 0, 0};
        mesh.normal_x = {0, 0, 0};
        mesh.normal_y = {0, 0, 0};
        mesh.normal_z = {1, 1, 1};
        mesh.indices = {0, 1, 2};
        mesh.face_offsets = {0, 3};
        mesh.bounds_min[0] = mesh.bounds_min[1] = mesh.bounds_min[2] = 0;
        mesh.bounds_max[0] = mesh.bounds_max[1] = 1, mesh.bounds_max[2] = 0;
        if (c.kind == 0) mesh.uv_sets = {{0, 0, 1, 0, 0, 1}};
        if (c.kind == 1 || c.kind == 2) {
          mesh.morph_positions = {std::vector<float>(9, 0.25f)};
          mesh.morph_normals = {std::vector<float>(9, 0.0f)};
        }
        if (c.kind == 0) mesh.uv_sets[0][at % 6] = value;
        if (c.kind == 1) mesh.morph_positions[0][at] = value;
        if (c.kind == 2) mesh.morph_normals[0][at] = value;
        scene.meshes.push_back(mesh);
        ObjectsIOSceneNode node;
        node.name = "n";
        node.mesh = 0;
        node.motion_binding = -1;
        node.material = -1;
        for (int i = 0; i < 16; ++i) node.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
        node.transform_baked = 1;
        scene.nodes.push_back(node);
        if (c.kind == 3) {
          scene.curves.x = {0, 1, 2};
          scene.curves.y = {0, 1, 0};
          scene.curves.z = {0, 0, 0};
          scene.curves.widths = {0.1f, 0.1f, 0.1f};
          scene.curves.widths[at % 3] = value;
          scene.curves.offsets = {0, 3};
          scene.curves.closed = {0};
        }
        const std::filesystem::path dir = Folder(std::string("channel") + ext);
        const std::string path = (dir / (std::string("c") + ext)).string();
        const bool refuses = Is_usd(ext) || c.gltf_refuses;
        ObjectsIO_set_error(nullptr);
        const uint32_t format = ObjectsIO_write_format_from_path(path.c_str());
        const int saved = ObjectsIO_write_scene(&scene, path.c_str(), format, nullptr);
        if (refuses) {
          EXPECT_EQ(saved, 0);
          EXPECT_EQ(std::string(ObjectsIO_last_error()),
                    std::string(Is_usd(ext) ? "ObjectsIO_write_usd: " : "ObjectsIO_write_gltf: ") + c.channel +
                        " not finite");
          EXPECT_TRUE(Entries(dir).empty());
        } else {
          EXPECT_EQ(saved, 1) << ObjectsIO_last_error();
        }
        ObjectsIO_scene_free(&scene);
      }
    }
  }
}

// Memory refused in turn at every heap allocation of a save: the save
// writes the file the unhindered save writes, or answers 0 and keeps the
// old file. Triangulating formats once fell back to a fan from each face's
// first corner, which turns a concave face over (an L-shaped hexagon of
// area 3 became 4 triangles of area 4); a dressed cube besides it carries
// UVs, colours and hard corners, some (the split and the weld in one pass)
// or all (corner normals taken on their own, once smoothed over when they
// could not be had).
TEST(SaveFailure, RefusedAllocationsWriteTheWholeFileOrKeepTheOld) {
  for (const char* ext : {".stl", ".glb", ".gltf", ".ply", ".obj", ".fbx"}) {
    for (const int kind : {0, 1, 2}) {
      SCOPED_TRACE(std::string(ext) + (kind == 0 ? " L-shaped hexagon" : kind == 1 ? " dressed cube" : " all hard"));
      Mesh m;
      if (kind > 0) {
        export_test::Set_cube(m.get());
        test::Mesh_dress(m.get(), false);
        if (kind == 2) {
          for (uint64_t c = 0; c < m.get()->corner_flags.count; ++c) m.get()->corner_flags.data[c] = 1;
          Geometry_ensure_corner_flags(m.get());
        }
      } else {
        export_test::Set_mesh(m.get(), {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0}, {{0, 1, 2, 3, 4, 5}});
      }
      const std::string path = Scratch(std::string("refused") + ext).string();
      ASSERT_EQ(ObjectsIO_write(m.get(), path.c_str(), nullptr), 1) << ObjectsIO_last_error();
      const std::string whole = export_test::Read_file(path);
      uint64_t n = 1;
      for (; n < 100000; ++n) {
        std::filesystem::remove(path);
        { std::ofstream(path) << "old"; }
        int saved = 0;
        bool refused = false;
        {
          test::HeapFailScope scope(n);
          saved = ObjectsIO_write(m.get(), path.c_str(), nullptr);
          refused = scope.refused();
        }
        if (!refused) break;
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused, answer " + std::to_string(saved));
        if (saved) {
          EXPECT_EQ(export_test::Read_file(path), whole);
        } else {
          EXPECT_EQ(export_test::Read_file(path), "old");
        }
      }
      EXPECT_GT(n, 1u) << "the save allocates on the engine's heap";
    }
  }
}
