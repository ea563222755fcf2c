// Build tests: a stage written into a scratch folder, opened, built into a
// world, and both released with the owner.
#pragma once

#include <string>

#include "usd/world/world_fixture.h"
#include "usd/world_build/world_build.h"

namespace brim {

struct BuiltWorld {
  brimusd::Stage* stage = nullptr;
  BrimUsdWorld* world = nullptr;
  int result = 0;
  std::string error;

  explicit BuiltWorld(const std::string& path, const BrimUsdWorldOptions* options = nullptr) {
    EXPECT_EQ(BrimUsdStage_open(path.c_str(), nullptr, &stage), 1) << path;
    result = BrimUsdWorld_build(stage, options, &world);
    error = BrimUsdWorld_last_error();
  }
  ~BuiltWorld() {
    BrimUsdWorld_free(world);
    BrimUsdStage_close(stage);
  }
  BuiltWorld(const BuiltWorld&) = delete;
  BuiltWorld& operator=(const BuiltWorld&) = delete;

  const BrimUsdWorldMaterial* material(const char* name) const {
    for (uint64_t i = 0; i < BrimUsdWorld_material_count(world); ++i)
      if (std::string(BrimUsdWorld_materials(world)[i].name) == name) return &BrimUsdWorld_materials(world)[i];
    return nullptr;
  }
  int64_t material_index(const char* name) const {
    const BrimUsdWorldMaterial* m = material(name);
    return m ? m - BrimUsdWorld_materials(world) : -1;
  }
};

// A triangle mesh prim's body, to put inside a def Mesh.
inline const char* kTriangleBody = R"(
        point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
        int[] faceVertexCounts = [3]
        int[] faceVertexIndices = [0, 1, 2]
)";

}  // namespace brim
