// Texture transcoding and matrix decomposition of the USD writer.
//
// Transcoding: 100 RGBA TGA files of 1024 x 1024 (half raw, half RLE) into
// PNG through the registry's transcode step, the cache folder removed before
// every run so each image is decoded and encoded again. Pillow opens and
// saves the same files at zlib level 3 in one Python process (one thread);
// our run on one thread is the serial flag, and the pool run (its thread
// count as a counter) is set against our serial run.
//
// Decomposition: 10^6 translation-rotation-scale matrices (mirrors
// included) split into translation, quaternion and scales, against
// glm::decompose on the same matrices, one thread each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "peer_seconds.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer_lowering.h"
#include "usd/writer/writer_textures.h"

namespace {

// Generates its inputs from fixed seeds, times each operation beside a peer on the same data, and
// lets main compare the results by benchmark name. Sources writes the TGA files and a list of
// their paths, which the Python peer is given, while Transcode registers the same paths directly.
// Matrices fills one array that both decomposition loops read. Both are built on first use and
// kept for the process. Inputs, cache and peer output share Folder, so main removes it only after
// RatioMain returns.
constexpr int kFiles = 100;
// Width and height of each image. The TGA header has two bytes for each, so 65535 is the limit.
constexpr int kSide = 1024;
constexpr int kMatrices = 1000000;

std::string Folder() {
  static const std::string dir = [] {
    const std::string d = std::filesystem::temp_directory_path().string() + "/brim_bench_usdw_textures_" +
                          std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Smooth gradients with grain and flat patches, so RLE finds runs and
// deflate meets what textures give it.
std::vector<uint8_t> Pixels(int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(kSide) * kSide * 4);
  // Adding 1 keeps seed 0 from starting at zero, and each seed gets its own grain. Unsigned
  // overflow simply wraps.
  uint32_t s = 0x9e3779b9u * static_cast<uint32_t>(seed + 1);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Advances on flat pixels too, so the grain at a position does not depend on where the
      // patches lie.
      s = s * 1664525u + 1013904223u;
      // Tiles of 64 x 64 pixels, flat along every third diagonal: tile (0, 0) is flat, (1, 0) is
      // not, (2, 1) is again because 2 + 1 = 3.
      const bool flat = ((x >> 6) + (y >> 6)) % 3 == 0;
      // The top three bits, so 0 to 7.
      const uint8_t grain = flat ? 0 : static_cast<uint8_t>(s >> 29);
      uint8_t* q = &p[(static_cast<size_t>(y) * kSide + x) * 4];
      q[0] = static_cast<uint8_t>(flat ? 200 : x / 4 + grain);  // B
      q[1] = static_cast<uint8_t>(flat ? 90 : y / 4 + grain);   // G
      q[2] = static_cast<uint8_t>(flat ? 30 : (x + y + seed) / 8);
      q[3] = 255;
    }
  return p;
}

// A 32-bit TGA, top row first; RLE packets of up to 128 equal pixels, raw
// packets otherwise.
std::string Tga(const std::vector<uint8_t>& bgra, bool rle) {
  // The TGA header is 18 bytes. Those left at zero mean no id field, no colour map and an origin
  // of 0, 0.
  std::string b(18, '\0');
  // Image type 10 is run-length encoded true colour, 2 is uncompressed true colour.
  b[2] = static_cast<char>(rle ? 10 : 2);
  // Sizes are little-endian: 1024 is stored as 0 and then 4.
  b[12] = static_cast<char>(kSide & 255);
  b[13] = static_cast<char>(kSide >> 8);
  b[14] = static_cast<char>(kSide & 255);
  b[15] = static_cast<char>(kSide >> 8);
  b[16] = 32;
  // Bit 5 puts the first row at the top, and the low four bits declare 8 alpha bits.
  b[17] = 0x28;
  const char* px = reinterpret_cast<const char*>(bgra.data());
  if (!rle) return b + std::string(px, bgra.size());
  // Packets are built row by row, so none crosses the end of a row.
  for (int y = 0; y < kSide; ++y) {
    const char* row = px + static_cast<size_t>(y) * kSide * 4;
    int x = 0;
    while (x < kSide) {
      int run = 1;
      while (x + run < kSide && run < 128 && std::memcmp(row + (x + run) * 4, row + x * 4, 4) == 0) ++run;
      if (run >= 2) {
        // The high bit marks a run and the low seven bits hold its length minus one: 2 pixels give
        // 0x81, 128 give 0xFF. One pixel follows for the whole run.
        b += static_cast<char>(0x80 | (run - 1));
        b.append(row + x * 4, 4);
        x += run;
        continue;
      }
      // Pixel x starts no run, so it is taken at once. The packet then grows until the next pixel
      // equals the one after it, leaving that pair for a run packet. A B C C becomes a raw packet
      // of A B and a run of two C. The last pixel of a row has no successor and is taken.
      int raw = 1;
      while (x + raw < kSide && raw < 128 &&
             (x + raw + 1 >= kSide || std::memcmp(row + (x + raw) * 4, row + (x + raw + 1) * 4, 4) != 0))
        ++raw;
      // At most 127, so the high bit stays clear and marks the packet as raw.
      b += static_cast<char>(raw - 1);
      b.append(row + x * 4, static_cast<size_t>(raw) * 4);
      x += raw;
    }
  }
  return b;
}

const std::vector<std::string>& Sources() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> f;
    // Closed when the lambda returns, so the list is complete on disk before a peer process can be
    // started on it.
    std::ofstream list(Folder() + "/list.txt");
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = Folder() + "/t" + std::to_string(i) + ".tga";
      // Even numbers are raw and odd ones RLE.
      std::ofstream(path, std::ios::binary) << Tga(Pixels(i), i % 2 == 1);
      list << path << "\n";
      f.push_back(path);
    }
    return f;
  }();
  return files;
}

void Transcode(benchmark::State& state, bool serial) {
  const std::vector<std::string>& files = Sources();
  uint64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Images left in the cache by an earlier run could otherwise be reused instead of being
    // decoded and encoded again.
    std::filesystem::remove_all(Folder() + "/.brimusd_cache");
    brim_usdw::TextureRegistry r;
    r.package = r.transcode = true;
    for (const std::string& f : files) brim_usdw::BrimUsdWriter_register_texture(&r, f.c_str());
    state.ResumeTiming();
    brim_usdw::BrimUsdWriter_transcode_textures(&r, serial);
    state.PauseTiming();
    // Reset in each iteration, so the png_MB counter shows one run and not the sum of all.
    bytes = 0;
    for (const auto& b : r.png_bytes) bytes += b.size();
    if (bytes == 0) state.SkipWithError("nothing transcoded");
    state.ResumeTiming();
  }
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["png_MB"] = bytes / 1e6;
}

void Transcode_serial(benchmark::State& state) { Transcode(state, true); }
void Transcode_pool(benchmark::State& state) { Transcode(state, false); }

void Transcode_pillow(benchmark::State& state) {
  // Called only for its side effect: the files and list.txt must exist before the peer starts.
  Sources();
  std::filesystem::create_directories(Folder() + "/pillow");
  // The script receives the list, an output folder and the number of runs, so one process can
  // serve all iterations.
  bench_peer::TimePeerRuns(state, std::string("/usr/bin/python3 ") + BRIM_SOURCE_DIR +
                                      "/bench/usd_writer_textures_peer.py " + Folder() + "/list.txt " + Folder() +
                                      "/pillow " + std::to_string(state.max_iterations));
  state.counters["threads"] = 1;
}

const std::vector<double>& Matrices() {
  static const std::vector<double> m = [] {
    std::vector<double> out(16 * static_cast<size_t>(kMatrices));
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1), sc(0.2, 4);
    for (int i = 0; i < kMatrices; ++i) {
      double q[4], n = 0;
      // Four random numbers divided by their length form a unit quaternion, which makes r a pure
      // rotation.
      for (double& c : q) {
        c = u(rng);
        n += c * c;
      }
      n = std::sqrt(n);
      const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
      // Rows are the images of the axes, for row vectors: this is the transpose of the usual
      // column-vector form and fits a translation stored in elements 12 to 14.
      const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
                              {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
                              {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
      double* m4 = &out[16 * static_cast<size_t>(i)];
      for (int a = 0; a < 3; ++a) {
        // Each axis is negated with a chance of one in ten, when u falls below -0.8; one or three
        // negated axes make a mirror. Sizes start at 0.2, so no matrix is singular.
        const double s = sc(rng) * (u(rng) < -0.8 ? -1 : 1);
        for (int b = 0; b < 3; ++b) m4[a * 4 + b] = s * r[a][b];
        m4[a * 4 + 3] = 0;
        m4[12 + a] = 10 * u(rng);
      }
      m4[15] = 1;
    }
    return out;
  }();
  return m;
}

void Decompose_ours(benchmark::State& state) {
  const std::vector<double>& m = Matrices();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kMatrices; ++i) {
      float t[3], q[4], s[3];
      // The sum uses part of each result and goes to DoNotOptimize, so the compiler cannot drop
      // the loop. A failed decomposition adds nothing.
      if (brim_usdw::BrimUsdWriter_decompose_matrix(&m[16 * static_cast<size_t>(i)], t, q, s)) sum += q[3] + s[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["threads"] = 1;
}

// The same memory read as glm's column-major matrix is the same transform.
void Decompose_glm(benchmark::State& state) {
  const std::vector<double>& m = Matrices();
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kMatrices; ++i) {
      const glm::dmat4 g = glm::make_mat4(&m[16 * static_cast<size_t>(i)]);
      glm::dvec3 scale, translation, skew;
      glm::dquat orientation;
      glm::dvec4 perspective;
      if (glm::decompose(g, scale, orientation, translation, skew, perspective)) sum += orientation.w + scale.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["threads"] = 1;
}

BENCHMARK(Transcode_serial)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Transcode_pool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Transcode_pillow)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(Decompose_ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Decompose_glm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The strings must equal the names the library reports, including iteration count and time mode,
  // so they change together with the registrations above.
  const std::vector<bench_ratio::Ratio> rows = {
      {"100 TGA to PNG, ours serial vs Pillow", "Transcode_serial/iterations:3/real_time",
       "Transcode_pillow/iterations:3/manual_time", false},
      {"100 TGA to PNG, ours pool vs ours serial", "Transcode_pool/iterations:3/real_time",
       "Transcode_serial/iterations:3/real_time", false},
      {"10^6 decompositions, ours vs glm::decompose", "Decompose_ours/iterations:5/real_time",
       "Decompose_glm/iterations:5/real_time", false},
  };
  const int status = bench_ratio::RatioMain(argc, argv, rows);
  std::filesystem::remove_all(Folder());
  return status;
}
