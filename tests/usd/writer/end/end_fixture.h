// Writers finished in tests: a folder per test, a small quad mesh, and the
// written usda read back by the engine's usda reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "usd/usda/usda_fixture.h"
#include "usd/writer/layer_dump.h"
#include "runtime/os/os.h"
#include "usd/writer/writer.h"
#include "support/scratch_cleanup.h"

namespace brim_usdw {

// This process's folders go when its tests have run.
inline ::testing::Environment* const kEndScratchCleanup =
    brim::test::RemoveScratchAtExit(::testing::TempDir(), "usdw_end_" + std::to_string(brim::Os_process_id()) + "_");

inline std::string EndFolder(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "usdw_end_" + std::to_string(brim::Os_process_id()) + "_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// A quad in the z = 0 plane, one face.
struct QuadData {
  float points[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  int32_t counts[1] = {4};
  int32_t indices[4] = {0, 1, 2, 3};
};

inline BrimUsdMeshDesc QuadDesc(const QuadData& q) {
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = q.points;
  d.points.count = 4;
  d.face_vertex_counts = q.counts;
  d.face_vertex_count_count = 1;
  d.face_vertex_indices = q.indices;
  d.face_vertex_index_count = 4;
  return d;
}

inline BrimUsdWriterOptions UsdaOptions() {
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = 1;
  return o;
}

// Ends the writer and returns the main layer's text; "" on failure, with
// the error text in the test's log.
inline std::string EndText(BrimUsdWriter* w, const std::string& path, BrimUsdWriteStats* stats = nullptr) {
  BrimUsdWriteStats local{};
  if (BrimUsdWriter_end(w, stats ? stats : &local) != 1) {
    ADD_FAILURE() << "BrimUsdWriter_end failed: " << BrimUsdWriter_last_error();
    return "";
  }
  return FileText(path);
}

// Property names of a prim in the order written, from the reader.
inline std::string Properties(brim::UsdaTestLayer& r, const std::string& prim) { return r.show(prim, "properties"); }

}  // namespace brim_usdw
