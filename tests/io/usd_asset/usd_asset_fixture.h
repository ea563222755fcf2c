// USD asset import tests: usda scenes written into a per-process folder and
// read through ObjectsIO_read_usd_asset_ex, with the asset freed after.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "io/scene/scene.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim {

inline std::string UsdAssetScratchPrefix() { return "import_usd_" + std::to_string(Os_process_id()) + "_"; }
inline ::testing::Environment* const kUsdAssetScratchCleanup =
    test::RemoveScratchAtExit(testing::TempDir(), UsdAssetScratchPrefix());

// A fresh folder of this process.
struct UsdAssetFolder {
  std::string root;
  explicit UsdAssetFolder(const std::string& name) : root(testing::TempDir() + UsdAssetScratchPrefix() + name + "/") {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root, ec);
  }
  std::string put(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// An asset read from a file, freed with the owner.
struct UsdAssetRead {
  ObjectsIOAsset asset{};
  int result = 0;
  std::string error;
  explicit UsdAssetRead(const std::string& path, const ObjectsIOReadOptions* options = nullptr) {
    result = ObjectsIO_read_usd_asset_ex(path.c_str(), options, &asset);
    error = ObjectsIO_last_error();
  }
  ~UsdAssetRead() { ObjectsIO_asset_free(&asset); }
  UsdAssetRead(const UsdAssetRead&) = delete;
  UsdAssetRead& operator=(const UsdAssetRead&) = delete;
};

// A usda layer with the usual header around the body.
inline std::string UsdaLayer(const std::string& body, const std::string& metadata = "") {
  return "#usda 1.0\n(\n  upAxis = \"Y\"\n  metersPerUnit = 1\n" + metadata + ")\n" + body;
}

// A unit quad mesh prim named `name` (points 0..3 counter-clockwise).
inline std::string UsdaQuad(const std::string& name, const std::string& extra = "") {
  return "def Mesh \"" + name +
         "\" {\n  int[] faceVertexCounts = [4]\n  int[] faceVertexIndices = [0, 1, 2, 3]\n"
         "  point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]\n" +
         extra + "}\n";
}

}  // namespace brim
