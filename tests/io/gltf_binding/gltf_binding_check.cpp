// The libraries the engine compiles in (the glTF document library,
// simdjson, meshoptimizer) are bound inside the engine: with a library that
// defines the same names loaded first into the process's global scope (as a
// host module carrying its own copy would be), the engine, loaded after it,
// still reads glTF files, meshopt-compressed ones included, and optimises
// meshes with its own copies; and it imports none of their names.
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "api/shapeforge.h"

namespace {

// The engine's entry NAME from LIBRARY, typed as the header declares it.
// The program links nothing of the engine, so the type comes from decltype:
// taking the address would leave a reference to the engine's symbol that
// only an optimiser drops.
#define BRIM_EXPORT(library, name) reinterpret_cast<decltype(&name)>(dlsym(library, #name))

// Loads the engine, after whatever the process holds already, reads a cube
// back from both glTF forms, reads the packer's meshopt-compressed files and
// optimises what they hold.
void Expect_gltf_loads() {
  void* engine = dlopen(BRIM_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(engine, nullptr) << dlerror();
  const auto cube = BRIM_EXPORT(engine, Vevuvez_Geometry_create_cube);
  const auto save = BRIM_EXPORT(engine, Vevuvez_Geometry_save);
  const auto load = BRIM_EXPORT(engine, Vevuvez_Geometry_load);
  const auto faces = BRIM_EXPORT(engine, Vevuvez_Geometry_face_count);
  const auto io_error = BRIM_EXPORT(engine, Vevuvez_Geometry_last_io_error);
  const auto release = BRIM_EXPORT(engine, Duvezaz_uravovu_didoradu);
  const auto optimize = BRIM_EXPORT(engine, Vevuvez_Geometry_optimize);
  ASSERT_TRUE(cube && save && load && faces && io_error && release && optimize);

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
    if (!back) continue;
    EXPECT_EQ(faces(back), 12u) << path;
    Geometry* drawn = optimize(back);
    EXPECT_NE(drawn, nullptr) << path;
    if (drawn) EXPECT_EQ(faces(drawn), 12u) << path;
    release(drawn);
    release(back);
  }
  release(g);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  // Quantised with filters, and over floats: the vertex and index decoders
  // and the filters; the optimiser's cache and fetch order on their
  // triangles.
  for (const char* name : {"sphere_scaled_cc.glb", "channels_cc.glb", "two_nodes_order_noq.glb"}) {
    const std::string path = std::string(BRIM_GLTF_FIXTURES) + "/" + name;
    Geometry* packed = load(path.c_str());
    EXPECT_NE(packed, nullptr) << path << ": " << io_error();
    if (!packed) continue;
    const uint64_t packed_faces = faces(packed);
    EXPECT_GT(packed_faces, 0u) << path;
    Geometry* drawn = optimize(packed);
    EXPECT_NE(drawn, nullptr) << path;
    if (drawn) EXPECT_EQ(faces(drawn), packed_faces) << path;
    release(drawn);
    release(packed);
  }
}

// The engine file's dynamic symbols that it imports (undefined there), from
// its section headers.
std::vector<std::string> Imported_names(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  Elf64_Ehdr eh;
  if (bytes.size() < sizeof eh) return names;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  const auto section = [&](uint64_t i) {
    Elf64_Shdr sh{};
    const uint64_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= bytes.size()) std::memcpy(&sh, bytes.data() + at, sizeof sh);
    return sh;
  };
  for (uint64_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sym = section(i);
    if (sym.sh_type != SHT_DYNSYM || sym.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr str = section(sym.sh_link);
    if (sym.sh_offset + sym.sh_size > bytes.size() || str.sh_offset + str.sh_size > bytes.size()) continue;
    for (uint64_t k = 0; k < sym.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym s;
      std::memcpy(&s, bytes.data() + sym.sh_offset + k * sizeof s, sizeof s);
      if (s.st_shndx != SHN_UNDEF || s.st_name == 0 || s.st_name >= str.sh_size) continue;
      const char* name = bytes.data() + str.sh_offset + s.st_name;
      names.emplace_back(name, strnlen(name, str.sh_size - s.st_name));
    }
  }
  return names;
}

// Each case runs in a process of its own (ctest names one per filter): the
// engine's bindings are made when it is first loaded.
TEST(gltf_binding, LoadsWithAStandInCopyLoadedFirst) {
  void* stand_in = dlopen(BRIM_STAND_IN_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(stand_in, nullptr) << dlerror();
  ASSERT_NE(dlsym(RTLD_DEFAULT, "brim_gltf_stand_in_loaded"), nullptr) << "the stand-in is not in the global scope";
  Expect_gltf_loads();
  const auto calls = reinterpret_cast<uint64_t (*)()>(dlsym(stand_in, "brim_stand_in_calls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 0u) << "the engine called the stand-in";
}

// Nothing of the compiled-in libraries is left for the dynamic linker to
// bind by name (mangled C++ names carry the namespace).
TEST(gltf_binding, ImportsNoNameOfTheLibrariesItCompilesIn) {
  const std::vector<std::string> imported = Imported_names(BRIM_ENGINE_LIBRARY);
  ASSERT_FALSE(imported.empty()) << "no dynamic symbols read from " << BRIM_ENGINE_LIBRARY;
  for (const std::string& name : imported) {
    EXPECT_EQ(name.find("simdjson"), std::string::npos) << name;
    EXPECT_EQ(name.find("tinygltf"), std::string::npos) << name;
    EXPECT_NE(name.rfind("meshopt_", 0), 0u) << name;
  }
}

// Open3D's library carries a copy of the glTF library of its own.
TEST(gltf_binding, LoadsWithOpen3DLoadedFirst) {
  void* open3d = dlopen("libOpen3D.so.0.16", RTLD_NOW | RTLD_GLOBAL);
  if (!open3d) GTEST_SKIP() << "Open3D 0.16 is not installed (python3-open3d)";
  Expect_gltf_loads();
}

}  // namespace
