// tinygltf as these tests read back with it. The engine compiles the
// library without its image codecs (TINYGLTF_NO_STB_IMAGE, set for this
// binary too); its loader then takes a PNG's size from the PNG header and
// keeps any other image undecoded, so the files still load.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <tiny_gltf.h>

namespace writers_test {

inline bool Png_size_only(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                          const unsigned char* bytes, int size, void*) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [&](int at) {
    return static_cast<int>(static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
                            static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]));
  };
  if (size >= 24 && std::memcmp(bytes, kPng, 8) == 0) {
    image->width = be32(16);
    image->height = be32(20);
  }
  return true;
}

inline void Set_up_loader(tinygltf::TinyGLTF* loader) {
#if defined(TINYGLTF_NO_STB_IMAGE)
  loader->SetImageLoader(&Png_size_only, nullptr);
#else
  (void)loader;
#endif
}

}  // namespace writers_test
