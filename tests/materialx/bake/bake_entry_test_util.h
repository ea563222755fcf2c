// Fixtures of the bake entry tests: a fresh folder per test, PNG files
// written with zlib, small MaterialX documents, and a bake call that keeps
// its result.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "materialx/bake/mtlx_bake.h"
#include "materialx/material/material.h"
#include "mtlx_test_util.h"

#if defined(BRIM_TEST_LIBPNG)
#include <png.h>
#endif

namespace brim_test {

// A folder of its own under the temporary folder, removed with everything
// in it afterwards.
struct BakeDir {
  std::filesystem::path path;
  std::string cache;  // a cache root inside the folder
  BakeDir() {
    static std::atomic<int> counter{0};
    path = std::filesystem::temp_directory_path() /
           ("brim_bake_" + std::to_string(Mtlx_pid()) + "_" + std::to_string(counter++));
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
    cache = (path / "cache").generic_string();
  }
  ~BakeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string str() const { return path.generic_string(); }
  std::string operator/(const std::string& name) const { return (path / name).generic_string(); }
  BakeDir(const BakeDir&) = delete;
  BakeDir& operator=(const BakeDir&) = delete;
};

inline void Put_u32(std::string* s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s->push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

inline void Put_chunk(std::string* s, const char* type, const std::string& data) {
  Put_u32(s, static_cast<uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  s->append(body);
  Put_u32(s, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit PNG of colour type 0 (grey), 2 (RGB), 4 (grey and alpha) or 6
// (RGBA); pixels row by row, top first, unfiltered.
inline std::string Png_bytes(uint32_t w, uint32_t h, int colour_type, const std::vector<uint8_t>& pixels) {
  const int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 4;
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back('\0');
    raw.append(reinterpret_cast<const char*>(pixels.data()) + size_t{y} * w * channels, size_t{w} * channels);
  }
  uLongf cap = compressBound(raw.size());
  std::string z(cap, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  z.resize(cap);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put_u32(&ihdr, w);
  Put_u32(&ihdr, h);
  ihdr += static_cast<char>(8);
  ihdr += static_cast<char>(colour_type);
  ihdr += std::string(3, '\0');
  Put_chunk(&png, "IHDR", ihdr);
  Put_chunk(&png, "IDAT", z);
  Put_chunk(&png, "IEND", "");
  return png;
}

// A w x h PNG whose every pixel holds the same channel bytes.
inline void Write_flat_png(const std::string& path, uint32_t w, uint32_t h, int colour_type,
                           const std::vector<uint8_t>& pixel) {
  std::vector<uint8_t> px;
  for (uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), pixel.begin(), pixel.end());
  Mtlx_write_bytes(path, Png_bytes(w, h, colour_type, px));
}

// A MaterialX document around the given nodes and the standard_surface
// named "SR" with the given inputs, as material "M".
inline std::string Mtlx_doc(const std::string& nodes, const std::string& surface_inputs,
                            const std::string& surface = "standard_surface") {
  return "<?xml version=\"1.0\"?>\n<materialx version=\"1.38\">\n" + nodes + "  <" + surface +
         " name=\"SR\" type=\"surfaceshader\">\n" + surface_inputs + "  </" + surface +
         ">\n  <surfacematerial name=\"M\" type=\"material\">\n"
         "    <input name=\"surfaceshader\" type=\"surfaceshader\" nodename=\"SR\"/>\n"
         "  </surfacematerial>\n</materialx>\n";
}

// The document written as dir/name, read, and its first material bound.
struct BakeMaterial {
  brim::MtlxDocument* doc = nullptr;
  brim::MtlxMaterial* material = nullptr;
  BakeMaterial(const BakeDir& dir, const std::string& name, const std::string& text) {
    Mtlx_write_bytes(dir / name, text);
    char error[256] = "";
    doc = brim::Mtlx_document_read((dir / name).c_str(), error, sizeof error);
    EXPECT_NE(doc, nullptr) << error;
    if (doc) material = brim::Mtlx_find_material(doc, nullptr, error, sizeof error);
    EXPECT_NE(material, nullptr) << error;
  }
  ~BakeMaterial() {
    brim::Mtlx_material_free(material);
    brim::Mtlx_document_free(doc);
  }
  BakeMaterial(const BakeMaterial&) = delete;
  BakeMaterial& operator=(const BakeMaterial&) = delete;
};

// One bake call and its result, freed afterwards.
struct BakeRun {
  brim::MtlxBakeResult result{};
  int32_t ok = 0;
  std::string error;
  BakeRun(const brim::MtlxMaterial* m, const brim::MtlxBakeOptions* o) {
    char buf[512] = "";
    ok = brim::Mtlx_bake_material(m, o, &result, buf, sizeof buf);
    error = buf;
  }
  ~BakeRun() { brim::Mtlx_bake_result_free(&result); }
  std::string report() const { return result.report ? result.report : ""; }
  // The report's lines, line feeds removed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    const std::string r = report();
    size_t at = 0;
    while (at < r.size()) {
      const size_t end = r.find('\n', at);
      out.push_back(r.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return out;
  }
  bool has_line(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  BakeRun(const BakeRun&) = delete;
  BakeRun& operator=(const BakeRun&) = delete;
};

// "  <name padded to 36> " as every slot line starts.
inline std::string Slot_head(const std::string& name) {
  std::string s = "  " + name;
  if (name.size() < 36) s += std::string(36 - name.size(), ' ');
  return s + " ";
}

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a texel
};

// libpng's reading of a map, expanded to RGBA.
inline bool Decode_png(const std::string& path, Decoded* out) {
#if defined(BRIM_TEST_LIBPNG)
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out->width = image.width;
  out->height = image.height;
  out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
#else
  (void)path;
  (void)out;
  return false;
#endif
}

#if defined(BRIM_TEST_LIBPNG)
#define BRIM_NEED_LIBPNG() (void)0
#else
#define BRIM_NEED_LIBPNG() GTEST_SKIP() << "libpng is not linked into this build"
#endif

inline brim::MtlxBakeOptions Plan_options(const BakeDir& cache) {
  brim::MtlxBakeOptions o;
  brim::Mtlx_bake_options_init(&o);
  o.bake = 0;
  o.cache_dir = cache.cache.c_str();
  return o;
}

}  // namespace brim_test
