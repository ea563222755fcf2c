// Helpers of the image tests: scratch files, hand-made PNG streams, the
// numpy oracle and (Linux) libpng as the reference decoder.
#pragma once

#include <zlib.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/record/image.h"
#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim::test {

// This process's scratch folders go when its tests have run.
inline std::string Image_scratch_prefix() { return "brim_image_" + std::to_string(Os_process_id()) + "_"; }
inline ::testing::Environment* const kImageScratchCleanup =
    RemoveScratchAtExit(std::filesystem::temp_directory_path(), Image_scratch_prefix());

// A fresh scratch folder per test and process.
inline std::filesystem::path Image_scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = Image_scratch_prefix() + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                     std::to_string(std::random_device{}());
  for (char& c : name)
    if (c == '/') c = '_';
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string Image_fixture(const char* name) {
  return std::string(BRIM_TESTS_SOURCE_DIR) + "/image/fixtures/" + name;
}

inline std::vector<uint8_t> Read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void Write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void Put_be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// One chunk with its CRC (zlib's, not the library's); a non-zero
// crc_xor spoils it.
inline void Png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data,
                      uint32_t crc_xor = 0) {
  Put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(out.size() - at)));
  Put_be32(out, crc ^ crc_xor);
}

inline std::vector<uint8_t> Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t interlace = 0,
                                 uint8_t compression = 0, uint8_t filter = 0) {
  std::vector<uint8_t> d;
  Put_be32(d, w);
  Put_be32(d, h);
  d.insert(d.end(), {depth, color, compression, filter, interlace});
  return d;
}

inline std::vector<uint8_t> Zlib(const std::vector<uint8_t>& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
  out.resize(n);
  return out;
}

// A whole PNG: signature, IHDR, the zlib stream split into `pieces` IDATs
// (a tEXt chunk between each two), IEND.
inline std::vector<uint8_t> Png_file(const std::vector<uint8_t>& ihdr, const std::vector<uint8_t>& stream,
                                     int pieces = 1, uint32_t crc_xor = 0) {
  std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Png_chunk(out, "IHDR", ihdr, crc_xor);
  const size_t step = (stream.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < stream.size(); at += step) {
    if (at) Png_chunk(out, "tEXt", {'k', 0, 'v'}, crc_xor);
    const size_t end = std::min(stream.size(), at + step);
    Png_chunk(out, "IDAT", std::vector<uint8_t>(stream.begin() + at, stream.begin() + end), crc_xor);
  }
  Png_chunk(out, "IEND", {}, crc_xor);
  return out;
}

// Standard output of a shell command; empty when it could not start (and on
// Windows, where the oracles do not run).
inline std::string Command_output(const std::string& command) {
  std::string out;
#if !defined(_WIN32)
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
#else
  (void)command;
#endif
  return out;
}

// Runs the numpy oracle on a JSON request; the answer's text, empty when
// Python could not run it.
inline std::string Image_oracle(const std::string& request) {
#if defined(_WIN32)
  (void)request;
  return {};
#else
  const auto dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("brim_image_oracle_" + std::to_string(::getpid()) + ".json")).string();
  {
    std::ofstream f(in);
    f << request;
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/image/oracle/image_oracle.py < " + in;
  const std::string out = Command_output(cmd);
  std::filesystem::remove(in);
  return out;
#endif
}

// The numbers of one JSON list "key": [...] in the oracle's answer.
inline std::vector<double> Json_numbers(const std::string& json, const std::string& key) {
  std::vector<double> v;
  const size_t k = json.find("\"" + key + "\"");
  if (k == std::string::npos) return v;
  size_t i = json.find('[', k) + 1;
  const size_t end = json.find(']', i);
  while (i < end) {
    while (i < end && (json[i] == ' ' || json[i] == ',')) ++i;
    if (i >= end) break;
    char* stop = nullptr;
    v.push_back(std::strtod(json.c_str() + i, &stop));
    i = static_cast<size_t>(stop - json.c_str());
  }
  return v;
}

inline std::string Json_list(const std::vector<float>& v) {
  std::string s = "[";
  char buf[48];
  for (size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i]))
      std::snprintf(buf, sizeof buf, "%sNaN", i ? "," : "");
    else if (std::isinf(v[i]))
      std::snprintf(buf, sizeof buf, "%s%sInfinity", i ? "," : "", v[i] < 0 ? "-" : "");
    else
      std::snprintf(buf, sizeof buf, "%s%.9g", i ? "," : "", static_cast<double>(v[i]));
    s += buf;
  }
  return s + "]";
}

// The oracle runs wherever the tests have /usr/bin/python3 (Linux); the
// Windows build under Wine skips these tables.
#if defined(_WIN32)
#define BRIM_NEEDS_ORACLE(answer) GTEST_SKIP() << "numpy oracle runs on Linux only"
#else
#define BRIM_NEEDS_ORACLE(answer) ASSERT_FALSE((answer).empty()) << "the numpy oracle gave no answer"
#endif

// An image of the given size whose four planes hold the values.
inline Image Image_from_planes(uint32_t w, uint32_t h, const std::vector<float>& r, const std::vector<float>& g,
                               const std::vector<float>& b, const std::vector<float>& a) {
  Image im;
  Image_init(&im);
  const float black[3] = {0, 0, 0};
  EXPECT_TRUE(Image_resize(&im, w, h, black, 1.0f));
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    im.rgb.x.data[i] = r[i];
    im.rgb.y.data[i] = g[i];
    im.rgb.z.data[i] = b[i];
    im.alpha.data[i] = a[i];
  }
  return im;
}

}  // namespace brim::test
