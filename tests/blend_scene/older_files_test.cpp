// Files of Blender 2.4x to 2.7x (legacy bases, Group, meshes without
// polygons) from Debian's assimp-testmodels: each gives its scene or one of
// the container's messages, never a crash; meshes without polygons from
// before 2.63 are refused with their reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/mesh/mesh.h"
#include "blend/scene/scene.h"

using namespace brim_blend;

TEST(BlendSceneOlderFiles, EveryFileGivesItsSceneOrAMessage) {
#ifndef BRIM_ASSIMP_MODELS
  GTEST_SKIP() << "the assimp test models are not configured for this build";
#else
  const std::filesystem::path folder = std::filesystem::path(BRIM_ASSIMP_MODELS) / "BLEND";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no " << folder << " (assimp-testmodels)";
  int files = 0, scenes = 0, placed = 0, refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".blend") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    BlendReadOptions o;
    BlendReadOptions_init(&o);
    BlendFile file;
    std::string error;
    if (!BlendFile_open(&file, entry.path().generic_string().c_str(), o, &error)) {
      // Refused files say why, in the container's words.
      EXPECT_TRUE(error.rfind("blend: ", 0) == 0 || error.rfind("gzip: ", 0) == 0 || error.rfind("zstd: ", 0) == 0)
          << error;
      BlendFile_release(&file);
      continue;
    }
    BlendLibrarySet libraries;
    libraries.options = o;
    BlendScene scene;
    if (BlendImport_run(&file, &libraries, BlendImportOptions{}, &scene, &error)) {
      ++scenes;
      placed += scene.placements.empty() ? 0 : 1;
      for (const BlendMesh& m : scene.meshes) {
        // Polygons are stored from 2.63 on; older meshes keep only
        // tessellated faces, which are not read: a mesh with points there
        // is refused with that reason rather than read as loose points.
        if (file.version < kFirstPolygonVersion && m.vertex_count > 0) {
          EXPECT_FALSE(m.ok) << m.key;
          EXPECT_EQ(m.error, kTessellatedFacesOnly) << m.key;
          ++refused;
          continue;
        }
        EXPECT_TRUE(m.ok) << m.key << ": " << m.error;
        if (m.vertex_count > 0) {
          EXPECT_GT(m.face_count, 0u) << m.key;
        }
      }
    } else {
      EXPECT_EQ(error, "blend: no scene in file");
    }
    BlendFile_release(&file);
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(scenes, 0);
  EXPECT_GT(placed, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("files", files);
  RecordProperty("scenes", scenes);
#endif
}
