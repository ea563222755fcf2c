// Helpers of the model import tests: scratch files, reading through the
// dispatcher, comparing meshes and running the outside programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "geometry/record/geometry.h"
#include "io/import/import.h"
#include "runtime/parallel/parallel.h"
#include "support/command_output.h"
#include "support/scratch_cleanup.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace import_test {

// A GLB container of a JSON chunk (padded to four bytes by the caller) and
// a binary chunk.
inline std::string Glb_of(const std::string& json, const std::string& bin) {
  std::string glb = "glTF";
  auto u32 = [&](uint32_t v) { glb.append(reinterpret_cast<const char*>(&v), 4); };
  u32(2);
  u32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  u32(static_cast<uint32_t>(json.size()));
  u32(0x4E4F534A);
  glb += json;
  u32(static_cast<uint32_t>(bin.size()));
  u32(0x004E4942);
  glb += bin;
  return glb;
}

inline long Process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// A folder of its own under the system's temporary folder.
inline std::filesystem::path Scratch(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps the pinned reruns, which run beside the plain
  // ones, out of each other's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("brim_import_" + std::to_string(Process_id()) + "_" + info->test_suite_name() + "_" +
                               info->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

// This process's scratch folders go when its tests have run.
inline ::testing::Environment* const kScratchCleanup = brim::test::RemoveScratchAtExit(
    std::filesystem::temp_directory_path(), "brim_import_" + std::to_string(Process_id()) + "_");

inline std::string Write(const std::string& name, const std::string& bytes) {
  const std::filesystem::path p = Scratch(name);
  std::ofstream f(p, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p.string();
}

inline std::string Fixture(const std::string& name) { return std::string(BRIM_IMPORT_FIXTURES) + "/" + name; }

// One mesh read through ObjectsIO_read; freed with the object.
struct Read {
  brim::Geometry g;
  int ok = 0;
  std::string error;
  std::string path;
  explicit Read(const std::string& path_in, const brim::ObjectsIOReadOptions* options = nullptr) : path(path_in) {
    brim::Geometry_init(&g);
    brim::ObjectsIO_set_error(nullptr);
    ok = brim::ObjectsIO_read(path.c_str(), options, &g);
    error = brim::ObjectsIO_last_error();
  }
  ~Read() { brim::Geometry_free(&g); }
  // A reader's reason as a refused load shows it: with the path at its
  // end when the reason does not name the file (either slash) already.
  std::string named(const std::string& reason) const {
    std::string said = reason, file = path;
    for (std::string* t : {&said, &file})
      for (char& c : *t)
        if (c == '\\') c = '/';
    return said.find(file) != std::string::npos ? reason : reason + " (" + path + ")";
  }
  Read(const Read&) = delete;
  Read& operator=(const Read&) = delete;
  uint64_t points() const { return brim::Geometry_point_count(&g); }
  uint64_t faces() const { return brim::Geometry_face_count(&g); }
  uint64_t corners() const { return brim::Geometry_corner_count(&g); }
};

inline std::vector<float> Floats(const brim::FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); }
inline std::vector<int32_t> Ints(const brim::IntArray& a) { return std::vector<int32_t>(a.data, a.data + a.count); }

// Bitwise equality of every channel the readers fill.
inline void Expect_same_mesh(const brim::Geometry& a, const brim::Geometry& b) {
  const brim::VectorArray* va[4] = {&a.positions, &a.normals, &a.uvs, &a.colors};
  const brim::VectorArray* vb[4] = {&b.positions, &b.normals, &b.uvs, &b.colors};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(va[k]->x.count, vb[k]->x.count) << "channel " << k;
    for (const auto& [fa, fb] : {std::pair{&va[k]->x, &vb[k]->x}, std::pair{&va[k]->y, &vb[k]->y},
                                std::pair{&va[k]->z, &vb[k]->z}}) {
      ASSERT_EQ(fa->count, fb->count);
      if (fa->count) {
        EXPECT_EQ(0, std::memcmp(fa->data, fb->data, fa->count * sizeof(float))) << "channel " << k;
      }
    }
  }
  EXPECT_EQ(Ints(a.face_offsets), Ints(b.face_offsets));
  EXPECT_EQ(Ints(a.corner_points), Ints(b.corner_points));
  EXPECT_EQ(a.has_normals, b.has_normals);
  EXPECT_EQ(a.has_uvs, b.has_uvs);
  EXPECT_EQ(a.has_colors, b.has_colors);
}

using brim::test::Run;

using brim::test::Serial;

}  // namespace import_test
