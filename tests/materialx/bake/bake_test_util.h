// Fixtures of the bake tests: a fresh temporary folder per test, and PNG
// files written straight with zlib (no code of the engine involved).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mtlx_test_util.h"

namespace brim_test {

// A folder under the system's temporary folder, removed with the object.
struct BakeTempDir {
  std::filesystem::path dir;
  explicit BakeTempDir(const std::string& tag) {
    static int serial = 0;
    dir = std::filesystem::temp_directory_path() /
          ("brim_bake_" + tag + "_" + std::to_string(Mtlx_pid()) + "_" + std::to_string(serial++));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
  }
  ~BakeTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& name) const { return (dir / name).generic_string(); }
};

inline void Bake_put_be(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

inline void Bake_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Bake_put_be(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Bake_put_be(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// samples: rows top first, channels interleaved, 16-bit samples as native
// integers (written big-endian). colour type 0 grey, 2 RGB, 6 RGBA.
inline bool Bake_write_png(const std::string& path, uint32_t w, uint32_t h, int depth, int color_type,
                           const std::vector<uint32_t>& samples) {
  const int channels = color_type == 6 ? 4 : color_type == 2 ? 3 : 1;
  std::vector<uint8_t> raw;
  size_t i = 0;
  for (uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w * static_cast<uint32_t>(channels); ++x) {
      const uint32_t s = samples[i++];
      if (depth == 16) raw.push_back(static_cast<uint8_t>(s >> 8));
      raw.push_back(static_cast<uint8_t>(s));
    }
  }
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(n);
  if (compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) return false;
  z.resize(n);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  Bake_put_be(ihdr, w);
  Bake_put_be(ihdr, h);
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(color_type), 0, 0, 0});
  Bake_chunk(out, "IHDR", ihdr);
  Bake_chunk(out, "IDAT", z);
  Bake_chunk(out, "IEND", {});
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(f);
}

}  // namespace brim_test
