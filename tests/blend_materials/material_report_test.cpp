// The .blend entry with its material jobs: every used material of
// fixtures/materials.blend becomes asset materials, and with
// BRIM_BLEND_MATERIAL_REPORT set each one is reported on standard error.
// The file is read from a scratch copy, so its image cache stays there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import.h"
#include "io/scene/scene.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace {

namespace fs = std::filesystem;
using namespace brim;

// Loads a private copy of the fixture through an RAII asset wrapper, once with the report variable
// set and once with it cleared, and checks what reaches standard error. In both tests the
// environment is set and the capture started before the load, because the report is written while
// the file is being read. Scratch names carry the process id, so test processes running at once
// use separate directories, and the same prefix is given to the cleanup at exit.
const std::string kPrefix = "blend_matrep_" + std::to_string(Os_process_id()) + "_";
::testing::Environment* const kScratch = test::RemoveScratchAtExit(testing::TempDir(), kPrefix);

// A null value removes the variable. On Windows an empty string passed to _putenv_s does the same.
void Set_env(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value ? value : "");
#else
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Both tests use the same directory, so it is emptied first: copy_file throws when its target
// already exists. Errors from the removal are ignored, while a failed create or copy throws and
// fails the test.
std::string Scratch_copy() {
  const fs::path dir = fs::path(testing::TempDir()) / (kPrefix + "copy");
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  fs::copy_file(fs::path(BRIM_BLEND_MATERIALS_FIXTURES) / "materials.blend", dir / "materials.blend");
  return (dir / "materials.blend").string();
}

struct Asset {
  ObjectsIOAsset a;
  int ok = 0;
  explicit Asset(const std::string& path) {
    // Zeroed before the read, so fields the read does not fill are zero when the destructor hands
    // the struct to the free call, also after a failed load.
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    ok = ObjectsIO_read_blend_asset_ex(path.c_str(), nullptr, &a);
  }
  ~Asset() { ObjectsIO_asset_free(&a); }
};

const char* const kMaterials[] = {"PrincipledA", "PrincipledB", "MixRedBlue", "AddEmission",
                                  "ImageExternal", "ImagePacked", "ImageTiled"};

TEST(BlendMaterialReport, EveryUsedMaterialIsReported) {
  const std::string path = Scratch_copy();
  Set_env("BRIM_BLEND_MATERIAL_REPORT", "1");
  testing::internal::CaptureStderr();
  std::string err;
  {
    Asset r(path);
    // The capture is ended and the variable cleared before the first ASSERT, whose early return
    // would otherwise leave both active for the next test.
    err = testing::internal::GetCapturedStderr();
    Set_env("BRIM_BLEND_MATERIAL_REPORT", nullptr);
    ASSERT_EQ(r.ok, 1) << ObjectsIO_last_error();
    std::set<std::string> names;
    for (uint64_t i = 0; i < r.a.material_count; ++i)
      if (r.a.materials[i].name) names.insert(r.a.materials[i].name);
    // The tiled image's material is baked per tile, both tiles found.
    EXPECT_EQ(names, (std::set<std::string>{"AddEmission", "ImageExternal", "ImagePacked", "ImageTiled.1001",
                                            "ImageTiled.1002", "MixRedBlue", "PrincipledA", "PrincipledB"}));
  }
  // These are the names in the .blend, without tile suffixes. The " (" after the name demands a
  // full match, so a line for "ImageTiled.1001" would not count as "ImageTiled".
  for (const char* m : kMaterials) EXPECT_NE(err.find(std::string("[blend_material] ") + m + " ("), std::string::npos) << m;
  EXPECT_NE(err.find("[blend_material] PrincipledA (principled, "), std::string::npos) << err;
  EXPECT_NE(err.find("[blend_material] MixRedBlue (mix(diffuse,diffuse), "), std::string::npos) << err;
  EXPECT_NE(err.find("[blend_material] AddEmission (add(emission,diffuse), "), std::string::npos) << err;
}

TEST(BlendMaterialReport, SilentWithoutTheSwitch) {
  const std::string path = Scratch_copy();
  Set_env("BRIM_BLEND_MATERIAL_REPORT", nullptr);
  testing::internal::CaptureStderr();
  { Asset r(path); EXPECT_EQ(r.ok, 1); }
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[blend_material]"), std::string::npos);
}

}  // namespace
