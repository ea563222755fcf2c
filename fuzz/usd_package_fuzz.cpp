// libFuzzer target: arbitrary bytes as a usdz package. The input is copied
// into a block of exactly its size; every listed member is found by its name
// and read twice, and the two reads must hand out the same bytes. Built by
// build_usd_layers_fuzz.sh; the seed corpus also runs as a test through
// fuzz_corpus_main.cpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "usd/package/package.h"

using namespace brim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  BrimUsdPackage package;
  std::string error;
  volatile uint64_t sink = 0;
  if (BrimUsdPackage_open(&package, "fuzz.usdz", bytes.get(), size, &error)) {
    for (const BrimUsdPackageEntry& e : package.entries) {
      const BrimUsdPackageEntry* found = BrimUsdPackage_find_entry(&package, e.name.data(), e.name.size());
      if (!found) __builtin_trap();  // every listed name finds a member
      const uint8_t* first = nullptr;
      const uint8_t* second = nullptr;
      uint64_t n1 = 0, n2 = 0;
      if (!BrimUsdPackage_read_entry(&package, found, &first, &n1)) continue;
      if (!BrimUsdPackage_read_entry(&package, found, &second, &n2) || first != second || n1 != n2) __builtin_trap();
      for (uint64_t i = 0; i < n1; ++i) sink = sink + first[i];
    }
  }
  BrimUsdPackage_close(&package);
  return 0;
}
