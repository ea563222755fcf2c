// libFuzzer target: arbitrary bytes through the crate codecs. The first byte
// picks the decoder (LZ4 block, LZ4 frame, 32- and 64-bit integer streams,
// compressed half, float and double arrays, or a compress-and-decode round
// trip), the next two a count; outputs are sized exactly, so the sanitizer
// sees a write one byte too far. Built by build_usd_fuzz.sh; the seed corpus
// also runs as a test through fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "usd/crate_codec/crate_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0] % 8;
  const uint64_t n = uint64_t(data[1]) | uint64_t(data[2]) << 8;  // a count or a capacity
  // The payload in a block of its own, so reads past its end are caught.
  std::vector<uint8_t> in(data + 3, data + size);
  const uint8_t* p = in.data();
  const uint64_t len = in.size();
  switch (mode) {
    case 0: {
      std::vector<uint8_t> out(n);
      const int64_t got = brim::BrimUsdCrate_lz4_decompress_block(p, len, out.data(), out.size());
      if (got > int64_t(n)) __builtin_trap();
      break;
    }
    case 1: {
      std::vector<uint8_t> out(n);
      const int64_t got = brim::BrimUsdCrate_lz4_decompress(p, len, out.data(), out.size());
      if (got > int64_t(n)) __builtin_trap();
      break;
    }
    case 2: {
      std::vector<int32_t> out(n);
      brim::BrimUsdCrate_decode_ints32(p, len, n, out.data());
      brim::BrimUsdCrate_decompress_ints32(p, len, n, out.data(), nullptr, 0);
      break;
    }
    case 3: {
      std::vector<int64_t> out(n);
      brim::BrimUsdCrate_decode_ints64(p, len, n, out.data());
      brim::BrimUsdCrate_decompress_ints64(p, len, n, out.data(), nullptr, 0);
      break;
    }
    case 4: {
      std::vector<uint16_t> out(n);
      if (len) brim::BrimUsdCrate_decode_halfs(p, p + len, n, out.data());
      break;
    }
    case 5: {
      std::vector<float> out(n);
      if (len) brim::BrimUsdCrate_decode_floats(p, p + len, n, out.data());
      break;
    }
    case 6: {
      std::vector<double> out(n);
      if (len) brim::BrimUsdCrate_decode_doubles(p, p + len, n, out.data());
      break;
    }
    default: {
      std::vector<uint8_t> frame(brim::BrimUsdCrate_lz4_bound(len));
      const uint64_t framed = brim::BrimUsdCrate_lz4_compress(p, len, frame.data(), frame.size());
      if (framed == 0) __builtin_trap();
      std::vector<uint8_t> back(len);
      if (brim::BrimUsdCrate_lz4_decompress(frame.data(), framed, back.data(), back.size()) != int64_t(len))
        __builtin_trap();
      if (len && std::memcmp(back.data(), p, len) != 0) __builtin_trap();
      break;
    }
  }
  return 0;
}
