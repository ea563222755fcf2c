// The engine's glTF document library is bound inside the engine: with a
// library that defines the same C++ names loaded first into the process's
// global scope (as a host module carrying its own copy of the library would
// be), the engine, loaded after it, still reads glTF files with its own copy.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "api/shapeforge.h"

namespace {

template <typename F>
F Export(void* library, const char* name, F) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// Loads the engine, after whatever the process holds already, and reads a
// cube back from both glTF forms.
void Expect_gltf_loads() {
  void* engine = dlopen(BRIM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(engine, nullptr) << dlerror();
  const auto cube = Export(engine, "Vevuvez_Geometry_create_cube", &Vevuvez_Geometry_create_cube);
  const auto save = Export(engine, "Vevuvez_Geometry_save", &Vevuvez_Geometry_save);
  const auto load = Export(engine, "Vevuvez_Geometry_load", &Vevuvez_Geometry_load);
  const auto faces = Export(engine, "Vevuvez_Geometry_face_count", &Vevuvez_Geometry_face_count);
  const auto io_error = Export(engine, "Vevuvez_Geometry_last_io_error", &Vevuvez_Geometry_last_io_error);
  const auto release = Export(engine, "Duvezaz_uravovu_didoradu", &Duvezaz_uravovu_didoradu);
  ASSERT_TRUE(cube && save && load && faces && io_error && release);

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brim_gltf_binding_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Geometry* g = cube(1, 1, 1, 1, 1, 1);
  ASSERT_NE(g, nullptr);
  // The text form goes through the document library on every load; the
  // binary one through it when the fast reader declines.
  const struct {
    const char* name;
    int32_t format;
  } forms[] = {{"cube.gltf", 4}, {"cube.glb", 5}};
  for (const auto& form : forms) {
    const std::string path = (dir / form.name).string();
    ASSERT_EQ(save(g, path.c_str(), form.format), 1) << path << ": " << io_error();
    Geometry* back = load(path.c_str());
    EXPECT_NE(back, nullptr) << path << ": " << io_error();
    if (back) EXPECT_EQ(faces(back), 12u) << path;
    release(back);
  }
  release(g);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Each case runs in a process of its own (ctest names one per filter): the
// engine's bindings are made when it is first loaded.
TEST(gltf_binding, LoadsWithAStandInCopyLoadedFirst) {
  void* stand_in = dlopen(BRIM_STAND_IN_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(stand_in, nullptr) << dlerror();
  ASSERT_NE(dlsym(RTLD_DEFAULT, "brim_gltf_stand_in_loaded"), nullptr) << "the stand-in is not in the global scope";
  Expect_gltf_loads();
}

// Open3D's library carries a copy of the glTF library of its own.
TEST(gltf_binding, LoadsWithOpen3DLoadedFirst) {
  void* open3d = dlopen("libOpen3D.so.0.16", RTLD_NOW | RTLD_GLOBAL);
  if (!open3d) GTEST_SKIP() << "Open3D 0.16 is not installed (python3-open3d)";
  Expect_gltf_loads();
}

}  // namespace
