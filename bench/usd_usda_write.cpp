// The usda text of one mesh of N points (10 million unless
// BRIM_BENCH_USDW_POINTS says otherwise) with points, normals, UVs and
// face-vertex indices:
// - number formatting on one thread, ours against fmt::format_to writing the
//   same numbers with the same separators into one buffer;
// - the whole write (serialise and file) on every pool thread against the
//   serial flag, whose files are checked byte-identical first;
// - the write's throughput against BrimFileIO_write_file of as many bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"
#include "usd/writer/writer_usda.h"

namespace {

using namespace brim_usdw;

struct Mesh {
  uint64_t points = 0;
  std::vector<float> xyz, normals, uvs;
  std::vector<int32_t> counts, indices;
};

const Mesh& TheMesh() {
  static const Mesh mesh = [] {
    Mesh m;
    const char* env = std::getenv("BRIM_BENCH_USDW_POINTS");
    m.points = env ? std::strtoull(env, nullptr, 10) : 10000000ull;
    uint64_t s = 5;
    auto next = [&] {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return static_cast<float>(s >> 40) * (1.0f / 16777216.0f);
    };
    m.xyz.resize(3 * m.points);
    m.normals.resize(3 * m.points);
    m.uvs.resize(2 * m.points);
    for (float& f : m.xyz) f = (next() - 0.5f) * 200.0f;
    for (float& f : m.normals) f = next() * 2.0f - 1.0f;
    for (float& f : m.uvs) f = next();
    const uint64_t quads = m.points;
    m.counts.assign(quads, 4);
    m.indices.resize(4 * quads);
    for (uint64_t i = 0; i < m.indices.size(); ++i)
      m.indices[i] = static_cast<int32_t>((i * 2654435761ull) % m.points);
    return m;
  }();
  return mesh;
}

std::shared_ptr<const void> Borrow(const void* p) { return std::shared_ptr<const void>(p, [](const void*) {}); }

Layer MeshLayer() {
  const Mesh& m = TheMesh();
  Layer l;
  l.creator = "BrimUSD";
  l.default_prim = "Root";
  const int32_t root = l.add_prim_spec(0, "Root", "Xform", 0);
  PrimSpec& p = l.prims[l.add_prim_spec(root, "Mesh", "Mesh", 0)];
  auto view = [&](const std::vector<float>& v, uint8_t c) {
    ComponentView cv;
    for (int k = 0; k < c; ++k) {
      cv.pointers[k] = v.data() + k;
      cv.strides[k] = c * 4u;
    }
    cv.count = v.size() / c;
    cv.components = c;
    cv.owner = Borrow(v.data());
    return cv;
  };
  p.add_array_property("faceVertexCounts", "int[]", l.add_int_span_array(m.counts.data(), m.counts.size(), Borrow(m.counts.data())), false);
  p.add_array_property("faceVertexIndices", "int[]", l.add_int_span_array(m.indices.data(), m.indices.size(), Borrow(m.indices.data())), false);
  p.add_array_property("points", "point3f[]", l.add_component_array(view(m.xyz, 3), 24, 0, nullptr), false);
  Property& n = p.add_array_property("normals", "normal3f[]", l.add_component_array(view(m.normals, 3), 24, 0, nullptr), false);
  n.interpolation = "vertex";
  Property& st = p.add_array_property("primvars:st", "texCoord2f[]", l.add_component_array(view(m.uvs, 2), 20, 0, nullptr), false);
  st.interpolation = "vertex";
  return l;
}

const Layer& TheLayer() {
  static const Layer layer = MeshLayer();
  return layer;
}

std::string Path(const char* name) { return "/tmp/brim_bench_usdw_" + std::to_string(getpid()) + "_" + name; }

uint64_t NumberCount() {
  const Mesh& m = TheMesh();
  return m.xyz.size() + m.normals.size() + m.uvs.size() + m.counts.size() + m.indices.size();
}

void BM_NumberText_Ours(benchmark::State& state) {
  const Mesh& m = TheMesh();
  std::unique_ptr<char[]> buf(new char[NumberCount() * 26]);
  uint64_t bytes = 0;
  for (auto _ : state) {
    char* out = buf.get();
    for (const auto* v : {&m.xyz, &m.normals, &m.uvs})
      for (float f : *v) {
        out = BrimUsdWriter_format_float(out, f);
        *out++ = ',';
        *out++ = ' ';
      }
    for (const auto* v : {&m.counts, &m.indices})
      for (int32_t i : *v) {
        out = BrimUsdWriter_format_int(out, i);
        *out++ = ',';
        *out++ = ' ';
      }
    bytes = static_cast<uint64_t>(out - buf.get());
    benchmark::DoNotOptimize(buf.get());
  }
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_NumberText_Fmt(benchmark::State& state) {
  const Mesh& m = TheMesh();
  std::unique_ptr<char[]> buf(new char[NumberCount() * 26]);
  uint64_t bytes = 0;
  for (auto _ : state) {
    char* out = buf.get();
    for (const auto* v : {&m.xyz, &m.normals, &m.uvs})
      for (float f : *v) out = fmt::format_to(out, "{}, ", f);
    for (const auto* v : {&m.counts, &m.indices})
      for (int32_t i : *v) out = fmt::format_to(out, "{}, ", i);
    bytes = static_cast<uint64_t>(out - buf.get());
    benchmark::DoNotOptimize(buf.get());
  }
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

uint64_t WriteOnce(bool serial, const std::string& path) {
  LayerOutput out;
  BrimUsdWriter_serialize_usda(TheLayer(), serial, &out.pieces);
  if (!BrimUsdWriter_write_output(path.c_str(), out, serial)) throw std::runtime_error(BrimUsdWriter_last_error());
  return out.pieces.total;
}

void BM_UsdaWrite(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  const std::string path = Path(serial ? "serial.usda" : "pool.usda");
  uint64_t bytes = 0;
  for (auto _ : state) bytes = WriteOnce(serial, path);
  std::remove(path.c_str());
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PlainFileWrite(benchmark::State& state) {
  static const std::string bytes(WriteOnce(true, Path("size.usda")), 'x');
  std::remove(Path("size.usda").c_str());
  const std::string path = Path("plain.bin");
  for (auto _ : state)
    if (!brim::BrimFileIO_write_file(path.c_str(), bytes.data(), bytes.size())) state.SkipWithError("write failed");
  std::remove(path.c_str());
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// The serial and the pooled write give the same bytes, or nothing is timed.
void CheckIdentical() {
  const std::string a = Path("check_serial.usda"), b = Path("check_pool.usda");
  WriteOnce(true, a);
  WriteOnce(false, b);
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  const std::string ta((std::istreambuf_iterator<char>(fa)), {}), tb((std::istreambuf_iterator<char>(fb)), {});
  std::remove(a.c_str());
  std::remove(b.c_str());
  if (ta != tb || ta.empty()) {
    std::fprintf(stderr, "serial and pooled usda differ\n");
    std::exit(1);
  }
  std::printf("serial and pooled usda identical: %.1f MB\n", static_cast<double>(ta.size()) / 1048576.0);
}

BENCHMARK(BM_NumberText_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_NumberText_Fmt)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UsdaWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  CheckIdentical();
  return bench_ratio::RatioMain(argc, argv,
                                {{"number text, ours over fmt::format_to", "BM_NumberText_Ours/iterations:3/real_time",
                                  "BM_NumberText_Fmt/iterations:3/real_time", false},
                                 {"usda write, pool over serial", "BM_UsdaWrite/1/iterations:3/real_time",
                                  "BM_UsdaWrite/0/iterations:3/real_time", false},
                                 {"usda write over plain file write (rate)", "BM_UsdaWrite/1/iterations:3/real_time",
                                  "BM_PlainFileWrite/iterations:3/real_time", true}});
}
