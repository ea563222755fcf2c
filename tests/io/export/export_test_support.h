// Helpers of the model export tests: scratch files, meshes built in code,
// the outside programs and serial mode.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/command_output.h"
#include "support/scratch_cleanup.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace export_test {

inline long Process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

inline std::string Scratch_prefix() { return "brim_export_" + std::to_string(Process_id()) + "_"; }

// A folder of its own per test under the system's temporary folder.
inline std::filesystem::path Scratch(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (Scratch_prefix() + info->test_suite_name() + "_" + info->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

inline ::testing::Environment* const kScratchCleanup =
    brim::test::RemoveScratchAtExit(std::filesystem::temp_directory_path(), Scratch_prefix());

inline std::string Read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void Write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using brim::test::Run;

using brim::test::Serial;

// Runs the glTF validator script (node with the validator's modules on
// NODE_PATH) over `files` and expects one report line per file, each
// starting "0 " (no error); returns the validator's output.
inline std::string Expect_gltf_files_valid(const std::string& node, const std::string& modules,
                                           const std::string& script, const std::vector<std::string>& files) {
  std::string command = "NODE_PATH='" + modules + "' " + node + " " + script;
  for (const std::string& f : files) command += " '" + f + "'";
  int status = 0;
  const std::string out = Run(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  size_t reports = 0, at = 0;
  while (at < out.size()) {
    const size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("  ", 0) == 0) continue;
    ++reports;
    EXPECT_EQ(line.substr(0, 2), "0 ") << line << "\n" << out;
  }
  EXPECT_EQ(reports, files.size()) << out;
  return out;
}

// A Geometry freed on scope exit.
struct Mesh {
  brim::Geometry g;
  Mesh() { brim::Geometry_init(&g); }
  ~Mesh() { brim::Geometry_free(&g); }
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
  brim::Geometry* get() { return &g; }
};

inline void Fill(brim::FloatArray* a, const std::vector<float>& v) {
  ASSERT_TRUE(brim::FloatArray_resize_fill(a, v.size(), 0.0f));
  if (!v.empty()) std::memcpy(a->data, v.data(), v.size() * sizeof(float));
}

inline void Fill(brim::IntArray* a, const std::vector<int32_t>& v) {
  ASSERT_TRUE(brim::IntArray_resize_fill(a, v.size(), 0));
  if (!v.empty()) std::memcpy(a->data, v.data(), v.size() * sizeof(int32_t));
}

// Three planes of n entries from x, y, z triples.
inline void Fill3(brim::VectorArray* a, const std::vector<float>& xyz) {
  const size_t n = xyz.size() / 3;
  std::vector<float> x(n), y(n), z(n);
  for (size_t i = 0; i < n; ++i) x[i] = xyz[3 * i], y[i] = xyz[3 * i + 1], z[i] = xyz[3 * i + 2];
  Fill(&a->x, x);
  Fill(&a->y, y);
  Fill(&a->z, z);
  a->count = n;
}

// Points as x, y, z triples and faces as corner point lists.
inline void Set_mesh(brim::Geometry* g, const std::vector<float>& points, const std::vector<std::vector<int32_t>>& faces) {
  Fill3(&g->positions, points);
  std::vector<int32_t> offsets{0}, corners;
  for (const auto& f : faces) {
    corners.insert(corners.end(), f.begin(), f.end());
    offsets.push_back(static_cast<int32_t>(corners.size()));
  }
  Fill(&g->face_offsets, offsets);
  Fill(&g->corner_points, corners);
}

// The unit cube: 8 points, 6 outward quads.
inline void Set_cube(brim::Geometry* g) {
  Set_mesh(g, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
           {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

// A point attribute of `n` floats per element.
inline void Add_point_attribute(brim::Geometry* g, const char* name, uint32_t n, const std::vector<float>& values) {
  const uint32_t type = n == 2 ? brim::kAttributeFloat2 : n == 3 ? brim::kAttributeFloat3 : brim::kAttributeFloat4;
  brim::AttributeEntry* e = brim::AttributeTable_add(&g->attributes, name, type, 1, values.size() / n, n);
  ASSERT_NE(e, nullptr);
  std::memcpy(e->data, values.data(), values.size() * sizeof(float));
}

}  // namespace export_test
