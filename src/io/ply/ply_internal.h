// The binary value decoding the PLY reader's scan, conversion and value
// reader share.
#pragma once

#include <cstdint>
#include <cstring>

namespace brim {

// The value of `type` at p (whose bytes the caller has checked), assembled
// big- or little-endian.
inline double Ply_decode_binary(const char* p, uint32_t type, bool big) {
  switch (type) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: return static_cast<uint8_t>(p[0]);
    case 3:
    case 4: {
      uint16_t u;
      std::memcpy(&u, p, 2);
      if (big) u = __builtin_bswap16(u);
      return type == 3 ? static_cast<double>(static_cast<int16_t>(u)) : static_cast<double>(u);
    }
    case 5:
    case 6:
    case 7: {
      uint32_t u;
      std::memcpy(&u, p, 4);
      if (big) u = __builtin_bswap32(u);
      if (type == 5) return static_cast<int32_t>(u);
      if (type == 6) return u;
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
    default: {
      uint64_t u;
      std::memcpy(&u, p, 8);
      if (big) u = __builtin_bswap64(u);
      double d;
      std::memcpy(&d, &u, 8);
      return d;
    }
  }
}

}  // namespace brim
