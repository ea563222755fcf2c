// Peer programs of the codec tests (Linux): ImageMagick's convert makes and
// reads the peer files; a test skips when the program is absent.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_test_util.h"

namespace brim::test {

// The real convert, not a wrapper found earlier on PATH.
inline const char* Magick_convert() { return "/usr/bin/convert"; }

inline bool Peer_available(const std::string& program) {
#if defined(_WIN32)
  (void)program;
  return false;
#else
  return std::filesystem::exists(program);
#endif
}

// Runs a command line through the shell, its output discarded; true on exit 0.
inline bool Peer_run(const std::string& command) {
  const std::string line = command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

#define BRIM_REQUIRE_PEER(program) \
  if (!::brim::test::Peer_available(program)) GTEST_SKIP() << (program) << " not available"

// ImageMagick's reading of a file as RGBA8, top row first. Its raw output
// keeps the stored row order and only records the file's orientation, so
// the orientation is applied first.
inline std::vector<uint8_t> Magick_rgba8(const std::string& file, const std::filesystem::path& dir) {
  const std::string out = (dir / "magick_out.rgba").string();
  if (!Peer_run(std::string(Magick_convert()) + " '" + file + "' -auto-orient -depth 8 rgba:'" + out + "'")) return {};
  return Read_bytes(out);
}

// A file of ImageMagick's own from RGBA8 pixels and extra options.
inline bool Magick_from_rgba8(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                              const std::string& options, const std::string& file,
                              const std::filesystem::path& dir) {
  const std::string in = (dir / "magick_in.rgba").string();
  Write_bytes(in, rgba);
  return Peer_run(std::string(Magick_convert()) + " -size " + std::to_string(width) + "x" + std::to_string(height) +
                  " -depth 8 rgba:'" + in + "' " + options + " '" + file + "'");
}

// A binary PPM or PGM (djpeg's output): its samples, or nothing when it is
// not one.
inline std::vector<uint8_t> Pnm_samples(const std::vector<uint8_t>& f, uint32_t* width, uint32_t* height,
                                 uint32_t* channels) {
  if (f.size() < 3 || f[0] != 'P' || (f[1] != '6' && f[1] != '5')) return {};
  *channels = f[1] == '6' ? 3 : 1;
  size_t at = 2;
  uint32_t fields[3] = {0, 0, 0};
  for (uint32_t& v : fields) {
    while (at < f.size() && std::isspace(f[at])) ++at;
    while (at < f.size() && std::isdigit(f[at])) v = v * 10 + (f[at++] - '0');
  }
  ++at;
  *width = fields[0], *height = fields[1];
  return std::vector<uint8_t>(f.begin() + static_cast<long>(at), f.end());
}

// "equal", or where two byte pictures first part and what each holds there.
inline std::string First_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
  return "equal";
}

}  // namespace brim::test
