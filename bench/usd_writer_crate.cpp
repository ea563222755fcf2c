// The crate and package outputs of the USD writer.
//
// usdc: BrimUsdWriter_end of one mesh of N points (10 million unless
// BRIM_BENCH_USDW_CRATE_POINTS says otherwise) with per-vertex normals, one
// UV set and quad indices, integer compression on; on every pool thread
// against the single-threaded option, after a check that both write the
// same bytes; and its rate against BrimFileIO_write_file of as many bytes.
//
// usdz: BrimUsdWriter_write_usdz of 2 GiB of texture files (32 files of
// 64 MiB, BRIM_BENCH_USDW_CRATE_TEXTURE_MB each), with the serial flag
// against `zip -0 -q` of the same files (one process), and on every pool
// thread against the serial flag. The files are written once and read from
// the page cache by both sides.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_usdz.h"

namespace {

using namespace brim_usdw;

// Times the writer's end call, the package writer and two baselines on data built once per
// process, then compares them by benchmark name through RatioMain. CheckIdentical runs first and
// ends the program before any timing if the two thread modes disagree. MeshData and Textures keep
// their data in function-local statics, so the first caller pays for building it and later
// benchmarks share it. All files go into Folder, which main deletes last. For BM_Usdc and BM_Usdz,
// argument 0 is the single-threaded side and 1 the pool.
constexpr int kTextures = 32;

// An unset variable gives the fallback. Otherwise strtoull reads decimal digits up to the first
// other character, so 5e6 means 5, and text without leading digits gives 0.
uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* env = std::getenv(name);
  return env ? std::strtoull(env, nullptr, 10) : fallback;
}

std::string Folder() {
  // The folder is created on the first call; the process id in its name keeps two runs at the same
  // time apart.
  static const std::string dir = [] {
    const std::string d =
        std::filesystem::temp_directory_path().string() + "/brim_bench_usdw_crate_" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

struct Mesh {
  std::vector<float> xyz, normals, uv;
  std::vector<int32_t> counts, indices;
};

const Mesh& MeshData() {
  static const Mesh m = [] {
    Mesh s;
    const uint64_t n = EnvCount("BRIM_BENCH_USDW_CRATE_POINTS", 10000000ull);
    // This xorshift generator would stay at zero forever from a zero state, so the seed must not
    // be 0. A fixed seed gives the same mesh in each run.
    uint64_t r = 9;
    auto next = [&] {
      r ^= r << 13;
      r ^= r >> 7;
      r ^= r << 17;
      // The shift keeps the top 24 bits, which a float holds exactly, and the factor is 2^-24, so
      // the result lies in [0, 1). For example 8388608 becomes 0.5, which the points loop then
      // maps to coordinate 0.
      return static_cast<float>(r >> 40) * (1.0f / 16777216.0f);
    };
    s.xyz.resize(3 * n);
    for (float& f : s.xyz) f = (next() - 0.5f) * 200.0f;
    s.normals.resize(3 * n);
    // resize has zeroed the array, so setting z alone makes each normal (0, 0, 1).
    for (uint64_t i = 0; i < n; ++i) s.normals[3 * i + 2] = 1.0f;
    s.uv.resize(2 * n);
    for (float& f : s.uv) f = next();
    // A grid of quads: indices that step, as real meshes have them.
    s.counts.assign(n / 4, 4);
    s.indices.resize(s.counts.size() * 4);
    // Quad q takes points q to q + 3: quad 0 is 0 1 2 3, quad 1 is 1 2 3 4. With n = 10 there are
    // 2 quads and 8 indices; below 4 points there are no quads and the loop does not run.
    for (uint64_t q = 0; q < s.counts.size(); ++q)
      for (uint64_t k = 0; k < 4; ++k) s.indices[4 * q + k] = static_cast<int32_t>((q + k) % n);
    return s;
  }();
  return m;
}

// Builds a fresh writer around the shared mesh and ends it, returning the writer's own timings.
// The descriptor points into the static mesh and the local uv, which both stay alive until
// BrimUsdWriter_end has returned. A failed end exits the process, so callers need no check.
BrimUsdWriteStats EndOnce(bool single, const std::string& path) {
  const Mesh& s = MeshData();
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = 2;
  o.integer_compression = 1;
  o.single_threaded = single ? 1 : 0;
  BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  const uint64_t n = s.xyz.size() / 3;
  d.points.data = s.xyz.data();
  d.points.count = n;
  d.face_vertex_counts = s.counts.data();
  d.face_vertex_count_count = s.counts.size();
  d.face_vertex_indices = s.indices.data();
  d.face_vertex_index_count = s.indices.size();
  d.normals.values.data = s.normals.data();
  d.normals.values.count = n;
  d.normals.interpolation = 3;  // vertex
  BrimUsdPrimvarDesc uv{};
  uv.values.data = s.uv.data();
  uv.values.count = n;
  uv.interpolation = 3;
  d.uv_sets = &uv;
  d.uv_set_count = 1;
  BrimUsdWriter_add_mesh(w, 0, "Big", &d, nullptr);
  BrimUsdWriteStats stats{};
  if (BrimUsdWriter_end(w, &stats) != 1) {
    std::fprintf(stderr, "BrimUsdWriter_end failed: %s\n", BrimUsdWriter_last_error());
    std::exit(1);
  }
  return stats;
}

// A file that cannot be opened yields an empty string, not an error; CheckIdentical tests for
// that.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Manual time: the end call only, not the add calls.
void BM_Usdc(benchmark::State& state) {
  const bool single = state.range(0) == 0;
  const std::string path = Folder() + (single ? "/single.usdc" : "/pool.usdc");
  BrimUsdWriteStats last{};
  for (auto _ : state) {
    last = EndOnce(single, path);
    // The stats are in milliseconds and the library wants seconds: 2500 ms is passed as 2.5.
    state.SetIterationTime(last.total_ms / 1000.0);
  }
  std::remove(path.c_str());
  state.counters["encode_ms"] = last.encode_ms;
  state.counters["write_ms"] = last.write_ms;
  state.counters["threads"] = single ? 1 : brim::Parallel_thread_count();
  // Multiplies the size of the last file by the run count, which is right because each run writes
  // the same mesh with the same options.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * last.bytes));
}

void BM_UsdcPlainWrite(benchmark::State& state) {
  // One real single-threaded end finds the size to match. It runs before the timing loop, and only
  // once per process.
  static const uint64_t size = [] {
    const uint64_t b = EndOnce(true, Folder() + "/size.usdc").bytes;
    std::remove((Folder() + "/size.usdc").c_str());
    return b;
  }();
  const std::string bytes(size, 'x');
  const std::string path = Folder() + "/plain.bin";
  for (auto _ : state)
    if (!brim::BrimFileIO_write_file(path.c_str(), bytes.data(), bytes.size())) state.SkipWithError("write failed");
  std::remove(path.c_str());
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

const std::vector<std::string>& Textures() {
  static const std::vector<std::string> files = [] {
    const uint64_t mb = EnvCount("BRIM_BENCH_USDW_CRATE_TEXTURE_MB", 64);
    std::vector<std::string> out;
    // The size is a multiple of 8 (mb times 2^20), so the 8-byte copies below end exactly at the
    // end of the block.
    std::vector<char> block(mb << 20);
    // The state carries on from one file to the next, so the files differ although they share one
    // buffer. The content is generator output, not PNG data.
    uint64_t r = 7;
    for (int i = 0; i < kTextures; ++i) {
      for (size_t k = 0; k < block.size(); k += 8) {
        r ^= r << 13;
        r ^= r >> 7;
        r ^= r << 17;
        std::memcpy(&block[k], &r, 8);
      }
      const std::string path = Folder() + "/tex" + std::to_string(i) + ".png";
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before its path is handed out.
      std::ofstream(path, std::ios::binary).write(block.data(), static_cast<std::streamsize>(block.size()));
      out.push_back(path);
    }
    return out;
  }();
  return files;
}

std::vector<BrimUsdPackageItem> TextureItems() {
  std::vector<BrimUsdPackageItem> items;
  for (const std::string& f : Textures())
    items.push_back({"textures/" + std::filesystem::path(f).filename().string(), nullptr, nullptr, f});
  return items;
}

// Sizes are read from disk, so the rate counts texture payload and not the archive's own headers.
// Callers ask for it after their timing loop.
uint64_t TextureBytes() {
  uint64_t total = 0;
  for (const std::string& f : Textures()) total += std::filesystem::file_size(f);
  return total;
}

void BM_Usdz(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  // Built before the loop, so neither creating the textures nor listing them is timed.
  const std::vector<BrimUsdPackageItem> items = TextureItems();
  const std::string path = Folder() + (serial ? "/serial.usdz" : "/pool.usdz");
  for (auto _ : state) {
    if (!BrimUsdWriter_write_usdz(path.c_str(), items, serial, nullptr)) {
      state.SkipWithError(BrimUsdWriter_last_error());
      break;
    }
  }
  std::remove(path.c_str());
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TextureBytes()));
}

// `zip -0 -q` in the texture folder: stored members, one process.
void BM_ZipStore(benchmark::State& state) {
  // The cd lets zip take bare file names, and && makes a failed cd show up as a nonzero status.
  std::string command = "cd " + Folder() + " && zip -0 -q -X peer.zip";
  for (const std::string& f : Textures()) command += " " + std::filesystem::path(f).filename().string();
  const std::string zip = Folder() + "/peer.zip";
  for (auto _ : state) {
    // zip updates an archive that already exists, so the old one goes first, outside the timed
    // span. On the first run there is nothing to remove and the result is ignored.
    std::remove(zip.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    // The time includes starting the shell and the zip process.
    const int status = std::system(command.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("zip failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  std::remove(zip.c_str());
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TextureBytes()));
}

void CheckIdentical() {
  const std::string a = Folder() + "/check_single.usdc", b = Folder() + "/check_pool.usdc";
  EndOnce(true, a);
  EndOnce(false, b);
  const std::string ta = ReadAll(a), tb = ReadAll(b);
  std::remove(a.c_str());
  std::remove(b.c_str());
  // Two unreadable files would both come back empty and compare equal, so an empty result also
  // counts as a failure.
  if (ta != tb || ta.empty()) {
    std::fprintf(stderr, "single-threaded and pooled usdc differ\n");
    std::exit(1);
  }
  std::printf("single-threaded and pooled usdc identical: %.1f MB\n", static_cast<double>(ta.size()) / 1048576.0);
}

// The library builds the reported name from the argument, the iteration count and the time mode,
// such as BM_Usdc/1/iterations:3/manual_time. A change here needs the same change in the strings
// in main.
BENCHMARK(BM_Usdc)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_UsdcPlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Usdz)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipStore)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  CheckIdentical();
  const int status = bench_ratio::RatioMain(
      argc, argv,
      {{"usdc, pool over single-threaded", "BM_Usdc/1/iterations:3/manual_time", "BM_Usdc/0/iterations:3/manual_time",
        false},
       {"usdc over plain file write (rate)", "BM_Usdc/1/iterations:3/manual_time",
        "BM_UsdcPlainWrite/iterations:3/real_time", true},
       {"usdz serial over zip -0", "BM_Usdz/0/iterations:3/real_time", "BM_ZipStore/iterations:3/manual_time", false},
       {"usdz, pool over serial", "BM_Usdz/1/iterations:3/real_time", "BM_Usdz/0/iterations:3/real_time", false}});
  // Runs after all benchmarks, since the texture files are shared between them.
  std::filesystem::remove_all(Folder());
  return status;
}
