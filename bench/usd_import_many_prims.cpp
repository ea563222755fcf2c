// A USD load whose faces come in many Mesh prims against the same faces in
// one prim: 800 prims of 35 x 35 quads, each moved by its own translate,
// and one prim holding all 980,000 quads, both read and merged into one
// mesh by ObjectsIO_read. The per-prim work should be small and the merge
// linear, so the many-prim load stays close to the one-prim load (goal:
// at most 1.5 times its time).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "io/import/import.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int kPrims = 800;
constexpr int kSide = 35;  // quads along each side of a prim's grid

const std::string& Folder() {
  static const std::string path = [] {
    char name[] = "/tmp/usd_import_many_prims_bench_XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
    return std::string(name);
  }();
  return path;
}

std::string Header() {
  return "#usda 1.0\n(\n    defaultPrim = \"World\"\n    metersPerUnit = 1\n    upAxis = \"Y\"\n)\n";
}

// A grid's points, x shifted by `dx`, and its quads' indices from `base` on.
void Grid(float dx, int base, std::string* points, std::string* indices) {
  char text[96];
  for (int j = 0; j <= kSide; ++j)
    for (int i = 0; i <= kSide; ++i) {
      std::snprintf(text, sizeof text, "%s(%.9g, %.9g, 0)", points->empty() ? "" : ", ",
                    double(float(i) / kSide + dx), double(float(j) / kSide));
      *points += text;
    }
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      const int a = base + j * (kSide + 1) + i;
      std::snprintf(text, sizeof text, "%s%d, %d, %d, %d", indices->empty() ? "" : ", ", a, a + 1, a + kSide + 2,
                    a + kSide + 1);
      *indices += text;
    }
}

std::string Counts(int quads) {
  std::string out;
  out.reserve(size_t(quads) * 3);
  for (int q = 0; q < quads; ++q) out += q ? ", 4" : "4";
  return out;
}

const std::string& ManyPrims() {
  static const std::string path = [] {
    const std::string file = Folder() + "/many.usda";
    std::string points, indices;
    Grid(0.0f, 0, &points, &indices);
    const std::string counts = Counts(kSide * kSide);
    std::ofstream out(file, std::ios::binary);
    out << Header() << "def Xform \"World\"\n{\n";
    for (int n = 0; n < kPrims; ++n) {
      out << "    def Mesh \"m" << n << "\"\n    {\n        int[] faceVertexCounts = [" << counts
          << "]\n        int[] faceVertexIndices = [" << indices << "]\n        point3f[] points = [" << points
          << "]\n        double3 xformOp:translate = (" << 2 * n << ", 0, 0)\n"
          << "        uniform token[] xformOpOrder = [\"xformOp:translate\"]\n    }\n";
    }
    out << "}\n";
    return file;
  }();
  return path;
}

const std::string& OnePrim() {
  static const std::string path = [] {
    const std::string file = Folder() + "/one.usda";
    std::string points, indices;
    for (int n = 0; n < kPrims; ++n) Grid(float(2 * n), n * (kSide + 1) * (kSide + 1), &points, &indices);
    std::ofstream out(file, std::ios::binary);
    out << Header() << "def Xform \"World\"\n{\n    def Mesh \"m\"\n    {\n        int[] faceVertexCounts = ["
        << Counts(kPrims * kSide * kSide) << "]\n        int[] faceVertexIndices = [" << indices
        << "]\n        point3f[] points = [" << points << "]\n    }\n}\n";
    return file;
  }();
  return path;
}

void Load(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    Geometry g;
    Geometry_init(&g);
    const int ok = ObjectsIO_read(path.c_str(), nullptr, &g);
    const uint64_t faces = Geometry_face_count(&g);
    Geometry_free(&g);
    if (!ok || faces != uint64_t(kPrims) * kSide * kSide) {
      state.SkipWithError("the load did not give every face");
      return;
    }
  }
  state.counters["threads"] = double(Parallel_thread_count());
}

void BM_load_many_prims(benchmark::State& state) { Load(state, ManyPrims()); }
void BM_load_one_prim(benchmark::State& state) { Load(state, OnePrim()); }

}  // namespace

BENCHMARK(BM_load_many_prims)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_load_one_prim)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  (void)ManyPrims();
  (void)OnePrim();
  const int rc = bench_ratio::RatioMain(argc, argv,
                                        {{"USD load: 800 prims against one prim of the same faces (goal <= 1.5)",
                                          "BM_load_one_prim/iterations:3/real_time",
                                          "BM_load_many_prims/iterations:3/real_time", false}});
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return rc;
}
