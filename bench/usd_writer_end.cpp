// Finishing a writer that holds one mesh of N points (10 million unless
// BRIM_BENCH_USDW_END_POINTS says otherwise) and 10^5 native instances of
// 100 prototypes, written as usda:
// - BrimUsdWriter_end on every pool thread against the single-threaded
//   option (the lowering is serial either way), after a check that both
//   write the same bytes;
// - its rate against BrimFileIO_write_file of as many bytes;
// - the text of the finished layer (the encode time in the write stats)
//   against tinyusdz re-serialising the same file with layerToString, its
//   load untimed, one thread each (BRIM_TINYUSDZ_MODULES names the
//   node_modules folder holding tinyusdz). tinyusdz's wasm build stops at 2
//   GiB of memory and cannot load the 10-million-point layer, so both sides
//   of this pair take the scene with 1 million points
//   (BRIM_BENCH_USDW_END_PEER_POINTS).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer.h"

namespace {

using namespace brim_usdw;

constexpr uint32_t kPrototypes = 100;
constexpr uint32_t kInstances = 100000;

struct Scene {
  uint64_t points = 0;
  std::vector<float> xyz;
  std::vector<int32_t> counts, indices;
  float quad[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  int32_t quad_counts[1] = {4};
  int32_t quad_indices[4] = {0, 1, 2, 3};
  std::vector<float> transforms;  // 16 per instance
};

uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* env = std::getenv(name);
  return env ? std::strtoull(env, nullptr, 10) : fallback;
}

uint64_t MainPoints() { return EnvCount("BRIM_BENCH_USDW_END_POINTS", 10000000ull); }
uint64_t PeerPoints() { return EnvCount("BRIM_BENCH_USDW_END_PEER_POINTS", 1000000ull); }

const Scene& SceneOf(uint64_t points) {
  static std::map<uint64_t, Scene> scenes;
  auto it = scenes.find(points);
  if (it != scenes.end()) return it->second;
  Scene& s = scenes[points];
  {
    s.points = points;
    uint64_t r = 9;
    auto next = [&] {
      r ^= r << 13;
      r ^= r >> 7;
      r ^= r << 17;
      return static_cast<float>(r >> 40) * (1.0f / 16777216.0f);
    };
    s.xyz.resize(3 * s.points);
    for (float& f : s.xyz) f = (next() - 0.5f) * 200.0f;
    s.counts.assign(s.points / 4, 4);
    s.indices.resize(s.counts.size() * 4);
    for (uint64_t i = 0; i < s.indices.size(); ++i) s.indices[i] = static_cast<int32_t>((i * 2654435761ull) % s.points);
    s.transforms.resize(16ull * kInstances);
    for (uint32_t i = 0; i < kInstances; ++i) {
      float* m = &s.transforms[16ull * i];
      for (int k = 0; k < 16; ++k) m[k] = k % 5 == 0 ? 1.0f : 0.0f;
      m[12] = next() * 1000.0f;
      m[13] = next() * 1000.0f;
      m[14] = next() * 1000.0f;
    }
  }
  return s;
}

// A writer holding the scene; its arrays are borrowed from SceneOf.
BrimUsdWriter* SceneWriter(const std::string& path, bool single_threaded, uint64_t points) {
  const Scene& s = SceneOf(points);
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = 1;
  o.instancing = 1;
  o.single_threaded = single_threaded ? 1 : 0;
  BrimUsdWriter* w = BrimUsdWriter_begin(path.c_str(), &o);
  std::vector<uint32_t> protos;
  for (uint32_t p = 0; p < kPrototypes; ++p) {
    const uint32_t h = BrimUsdWriter_add_prototype(w, ("Proto" + std::to_string(p)).c_str());
    BrimUsdMeshDesc d;
    BrimUsdWriter_mesh_desc_init(&d);
    d.points.data = s.quad;
    d.points.count = 4;
    d.face_vertex_counts = s.quad_counts;
    d.face_vertex_count_count = 1;
    d.face_vertex_indices = s.quad_indices;
    d.face_vertex_index_count = 4;
    BrimUsdWriter_add_mesh(w, h, "Geom", &d, nullptr);
    protos.push_back(h);
  }
  BrimUsdMeshDesc d;
  BrimUsdWriter_mesh_desc_init(&d);
  d.points.data = s.xyz.data();
  d.points.count = s.points;
  d.face_vertex_counts = s.counts.data();
  d.face_vertex_count_count = s.counts.size();
  d.face_vertex_indices = s.indices.data();
  d.face_vertex_index_count = s.indices.size();
  BrimUsdWriter_add_mesh(w, 0, "Big", &d, nullptr);
  for (uint32_t i = 0; i < kInstances; ++i)
    BrimUsdWriter_add_instance(w, 0, ("I" + std::to_string(i)).c_str(), protos[i % kPrototypes], &s.transforms[16ull * i]);
  return w;
}

std::string Path(const char* name) { return "/tmp/brim_bench_usdw_end_" + std::to_string(getpid()) + "_" + name; }

BrimUsdWriteStats EndOnce(bool single, const std::string& path, uint64_t points = MainPoints()) {
  BrimUsdWriter* w = SceneWriter(path, single, points);
  BrimUsdWriteStats stats{};
  if (BrimUsdWriter_end(w, &stats) != 1) {
    std::fprintf(stderr, "BrimUsdWriter_end failed: %s\n", BrimUsdWriter_last_error());
    std::exit(1);
  }
  return stats;
}

// Manual time: the end call only, not the add calls that fill the writer.
void BM_WriterEnd(benchmark::State& state) {
  const bool single = state.range(0) == 0;
  const std::string path = Path(single ? "single.usda" : "pool.usda");
  uint64_t bytes = 0;
  BrimUsdWriteStats last{};
  for (auto _ : state) {
    last = EndOnce(single, path);
    state.SetIterationTime(last.total_ms / 1000.0);
    bytes = last.bytes;
  }
  std::remove(path.c_str());
  // Where the last call spent its time.
  state.counters["build_ms"] = last.build_ms;
  state.counters["encode_ms"] = last.encode_ms;
  state.counters["write_ms"] = last.write_ms;
  state.counters["threads"] = single ? 1 : brim::Parallel_thread_count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PlainFileWrite(benchmark::State& state) {
  static const uint64_t size = EndOnce(true, Path("size.usda")).bytes;
  std::remove(Path("size.usda").c_str());
  const std::string bytes(size, 'x');
  const std::string path = Path("plain.bin");
  for (auto _ : state)
    if (!brim::BrimFileIO_write_file(path.c_str(), bytes.data(), bytes.size())) state.SkipWithError("write failed");
  std::remove(path.c_str());
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The text alone: the encode step of a single-threaded end.
void BM_Text_Ours(benchmark::State& state) {
  const std::string path = Path("text.usda");
  uint64_t bytes = 0;
  for (auto _ : state) {
    const BrimUsdWriteStats st = EndOnce(true, path, PeerPoints());
    state.SetIterationTime(st.encode_ms / 1000.0);
    bytes = st.bytes;
  }
  std::remove(path.c_str());
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Text_Tinyusdz(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_TINYUSDZ_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_TINYUSDZ_MODULES to a node_modules folder holding tinyusdz");
    return;
  }
  const std::string path = Path("peer.usda");
  const uint64_t bytes = EndOnce(true, path, PeerPoints()).bytes;
  {
    bench_peer::PeerProcess node({"/usr/bin/node", std::string(BRIM_SOURCE_DIR) + "/bench/usd_writer_end_peer.mjs",
                                  modules, path},
                                 {{"UV_THREADPOOL_SIZE", "1"}});
    for (auto _ : state) {
      double seconds = 0;
      unsigned long long length = 0;
      if (std::fscanf(node.ask("run"), "%lf %llu", &seconds, &length) != 2 || length == 0) {
        state.SkipWithError("tinyusdz did not load the layer");
        break;
      }
      state.SetIterationTime(seconds);
    }
  }
  std::remove(path.c_str());
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void CheckIdentical() {
  const std::string a = Path("check_single.usda"), b = Path("check_pool.usda");
  EndOnce(true, a);
  EndOnce(false, b);
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  const std::string ta((std::istreambuf_iterator<char>(fa)), {}), tb((std::istreambuf_iterator<char>(fb)), {});
  std::remove(a.c_str());
  std::remove(b.c_str());
  if (ta != tb || ta.empty()) {
    std::fprintf(stderr, "single-threaded and pooled usda differ\n");
    std::exit(1);
  }
  std::printf("single-threaded and pooled usda identical: %.1f MB\n", static_cast<double>(ta.size()) / 1048576.0);
}

BENCHMARK(BM_WriterEnd)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Text_Ours)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Text_Tinyusdz)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a peer that stops early is reported, not fatal
  CheckIdentical();
  return bench_ratio::RatioMain(argc, argv,
                                {{"writer end, pool over single-threaded", "BM_WriterEnd/1/iterations:3/manual_time",
                                  "BM_WriterEnd/0/iterations:3/manual_time", false},
                                 {"writer end over plain file write (rate)", "BM_WriterEnd/1/iterations:3/manual_time",
                                  "BM_PlainFileWrite/iterations:3/real_time", true},
                                 {"usda text, ours over tinyusdz layerToString", "BM_Text_Ours/iterations:3/manual_time",
                                  "BM_Text_Tinyusdz/iterations:3/manual_time", false}});
}
