// The crate's LZ4 block codec beside liblz4 on one 300 MiB mix of what crate
// files compress: coded integer tables, text and random bytes. One thread on
// each side; the compressed sizes are counters of the compression runs.
#include <lz4.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "usd/crate_codec/crate_codec.h"

namespace {

constexpr uint64_t kMixBytes = 300ull << 20;

const std::vector<uint8_t>& mix() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out;
    out.reserve(kMixBytes);
    std::mt19937_64 rng(80);
    // A third: integer-coded index tables (slowly rising indexes, as in the
    // path and field-set sections).
    std::vector<int32_t> values(1 << 16);
    std::vector<uint8_t> coded(brim::BrimUsdCrate_encoded_ints32_size(values.size()));
    while (out.size() < kMixBytes / 3) {
      int32_t v = int32_t(rng() % 1000);
      for (auto& x : values) x = v += int32_t(rng() % 4);
      const uint64_t n = brim::BrimUsdCrate_encode_ints32(values.data(), values.size(), coded.data());
      out.insert(out.end(), coded.begin(), coded.begin() + long(n));
    }
    // A third: text of token-like words.
    static const char* words[] = {"xformOp:translate", "primvars:st", "points", "faceVertexIndices", "normals",
                                  "doubleSided", "/World/Geo/Mesh_", "token", "uniform", "float3[]"};
    while (out.size() < 2 * kMixBytes / 3) {
      const std::string w = std::string(words[rng() % 10]) + std::to_string(rng() % 5000) + " ";
      out.insert(out.end(), w.begin(), w.end());
    }
    // The rest: random bytes.
    while (out.size() < kMixBytes) out.push_back(uint8_t(rng()));
    out.resize(kMixBytes);
    return out;
  }();
  return data;
}

void BM_ours_compress(benchmark::State& state) {
  const auto& src = mix();
  std::vector<uint8_t> dst(brim::BrimUsdCrate_lz4_block_bound(src.size()));
  uint64_t size = 0;
  for (auto _ : state) {
    size = brim::BrimUsdCrate_lz4_compress_block(src.data(), src.size(), dst.data(), dst.size());
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * src.size()));
  state.counters["compressed_MiB"] = double(size) / 1048576.0;
}

void BM_liblz4_compress(benchmark::State& state) {
  const auto& src = mix();
  std::vector<char> dst(size_t(LZ4_compressBound(int(src.size()))));
  int size = 0;
  for (auto _ : state) {
    size = LZ4_compress_default(reinterpret_cast<const char*>(src.data()), dst.data(), int(src.size()),
                                int(dst.size()));
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * src.size()));
  state.counters["compressed_MiB"] = double(size) / 1048576.0;
}

// Both decoders read the same block (liblz4's), so they do the same work.
const std::vector<char>& block() {
  static const std::vector<char> b = [] {
    const auto& src = mix();
    std::vector<char> out(size_t(LZ4_compressBound(int(src.size()))));
    out.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(src.data()), out.data(), int(src.size()),
                                           int(out.size()))));
    return out;
  }();
  return b;
}

void BM_ours_decompress(benchmark::State& state) {
  const auto& b = block();
  std::vector<uint8_t> dst(mix().size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(brim::BrimUsdCrate_lz4_decompress_block(reinterpret_cast<const uint8_t*>(b.data()),
                                                                     b.size(), dst.data(), dst.size()));
  }
  if (std::memcmp(dst.data(), mix().data(), dst.size()) != 0) state.SkipWithError("wrong bytes");
  state.SetBytesProcessed(int64_t(state.iterations() * dst.size()));
}

void BM_liblz4_decompress(benchmark::State& state) {
  const auto& b = block();
  std::vector<char> dst(mix().size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(LZ4_decompress_safe(b.data(), dst.data(), int(b.size()), int(dst.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * dst.size()));
}

BENCHMARK(BM_ours_compress)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_liblz4_compress)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(3);
BENCHMARK(BM_ours_decompress)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);
BENCHMARK(BM_liblz4_decompress)->Unit(benchmark::kMillisecond)->Iterations(8)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"LZ4 block compression, ours / liblz4", "BM_ours_compress/iterations:4/repeats:3",
        "BM_liblz4_compress/iterations:4/repeats:3", true},
       {"LZ4 block decompression, ours / liblz4", "BM_ours_decompress/iterations:8/repeats:3",
        "BM_liblz4_decompress/iterations:8/repeats:3", true}});
}
