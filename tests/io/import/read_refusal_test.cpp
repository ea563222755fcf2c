// Loads with memory refused: every engine-heap allocation of a load is
// refused in turn, over drawn channel-rich meshes saved in every model
// format. A load gives the mesh the unrefused load gives, channels and all,
// or NULL with the reason; never a mesh short of a channel or with other
// points, and the next load is not changed by the refusal.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "api/shapeforge.h"
#include "io/import/import_test_support.h"
#include "io/import/load_refusal.h"
#include "support/alloc_failure.h"
#include "support/api_dressed.h"

namespace {

using brim::test::CallOutcome;

struct FormatCase {
  const char* extension;
  // The channels the unrefused load must bring back from the saved mesh,
  // so that a sweep over a load that lost them would not pass unseen.
  bool normals, uvs, colors;
};

constexpr FormatCase kFormats[] = {
    {"glb", true, true, true},   {"gltf", true, true, true},  {"fbx", true, true, false},
    {"usda", true, true, true},  {"usdc", true, true, true},  {"usdz", true, true, true},
    {"obj", true, true, false},  {"ply", true, true, true},  {"stl", false, false, false},
};

constexpr uint64_t kSeed = 20903;
constexpr int kDraws = 4;

TEST(entry, RefusedAllocationsGiveTheMeshOrNullWithTheReason) {
  for (const FormatCase& f : kFormats) {
    for (int d = 0; d < kDraws; ++d) {
      const uint64_t seed = kSeed * 1000 + static_cast<uint64_t>(&f - kFormats) * 97 + static_cast<uint64_t>(d);
      ::Geometry* source = brim::test::Api_dressed_two_parts(seed, true);
      const std::string path =
          import_test::Scratch("drawn_" + std::to_string(d) + "." + std::string(f.extension)).string();
      ASSERT_EQ(Vevuvez_Geometry_save(source, path.c_str(), 0), 1) << path << ": " << Vevuvez_Geometry_last_io_error();
      Duvezaz_uravovu_didoradu(source);
      const CallOutcome full = import_test::Load_outcome(path);
      ASSERT_FALSE(full.null) << path << ": " << full.message;
      EXPECT_EQ(full.mesh.has_normals, f.normals ? 1u : 0u) << path;
      EXPECT_EQ(full.mesh.has_uvs, f.uvs ? 1u : 0u) << path;
      EXPECT_EQ(full.mesh.has_colors, f.colors ? 1u : 0u) << path;
      const uint64_t count = brim::test::Refusal_sweep(
          path,
          [&](uint64_t n, bool* refused) { return import_test::Load_outcome(path, n, refused); },
          import_test::Null_with_reason);
      EXPECT_GT(count, 0u) << path;
    }
  }
}

#if defined(BRIM_ASSIMP_MODELS)
// Public glTF and FBX files (texture coordinates, normals, placed and
// mirrored nodes) with every allocation refused in turn.
TEST(entry, RefusedAllocationsOnPublicFilesGiveTheMeshOrNull) {
  const std::string root = BRIM_ASSIMP_MODELS;
  const char* files[] = {"glTF2/BoxTexcoords-glTF/boxTexcoords.gltf", "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb",
                         "FBX/box.fbx", "FBX/phong_cube.fbx", "FBX/cubes_with_mirroring_and_pivot.fbx"};
  int tested = 0;
  for (const char* f : files) {
    const std::string path = root + "/" + f;
    const CallOutcome full = import_test::Load_outcome(path);
    if (full.null) continue;  // not installed here
    ++tested;
    brim::test::Refusal_sweep(
        f, [&](uint64_t n, bool* refused) { return import_test::Load_outcome(path, n, refused); },
        import_test::Null_with_reason);
  }
  if (tested == 0) GTEST_SKIP() << "no assimp test models under " << root;
}
#endif

}  // namespace
