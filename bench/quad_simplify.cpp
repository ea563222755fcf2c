// The quad remesher's own simplifier on a displaced UV sphere of 200,000
// triangles down to 20,000, beside the mesh optimiser library's simplifier
// (no locks, no error bound) and a peer geometry library's edge collapse
// with its plane-quadric policies, each on one thread; after the runs each
// result's symmetric Hausdorff distance to the input (sampled, over the
// box diagonal) is printed. Then the carrier decimation of 1,000,000
// triangles towards 100,000: patches on the pool against the serial
// switch (one thread, patches one after another). Last, the carrier the
// quad remesh builds for a 1,526-face mesh of our own (tests/quad/fixtures:
// a sphere after a boolean, a bevel and a capped cut, with edges of three
// and four faces), about 152,000 triangles: its decimation to the
// pipeline's target beside the mesh optimiser library's simplifier to the
// same triangle count, and the whole remesh of that mesh (target 3,000,
// crease angle 30, features and boundary on, 4 smoothing iterations), all
// on one thread. The library's WebAssembly build from npm (node, one
// thread) runs beside both: its plain simplifier on the sphere, and on the
// carrier its simplifier with attributes, given none, with the locks and
// the options (regularisation, open edges held) the decimation passes;
// BRIM_NPM_MODULES names its node_modules folder (build/npm's by default).
#include "quad/quad_simplify/quad_simplify.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>
#include <benchmark/benchmark.h>
#include <meshoptimizer.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "io/import/import.h"
#include "peer_process.h"
#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad_run_capture.h"
#include "ratio_report.h"
#include "remesh_bench_inputs.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

using remesh_bench::Kernel;
using remesh_bench::Soup;
using remesh_bench::Surface;
using remesh_bench::To_surface;
namespace SMS = CGAL::Surface_mesh_simplification;
namespace PMP = CGAL::Polygon_mesh_processing;

constexpr size_t kTargetFaces = 20000;

// A UV sphere of 2 x rings x segments triangles (poles as fans), its
// radius rippled like the remesher benchmarks' icosphere.
Soup DisplacedUvSphere(uint32_t rings, uint32_t segments) {
  Soup m;
  const double pi = 3.14159265358979323846;
  auto put = [&](double x, double y, double z) {
    const double r = 1.0 + 0.05 * std::sin(7 * x) * std::sin(5 * y) * std::sin(6 * z) + 0.02 * std::sin(23 * x + 17 * z);
    m.xyz.insert(m.xyz.end(), {static_cast<float>(x * r), static_cast<float>(y * r), static_cast<float>(z * r)});
  };
  put(0, 0, 1);
  for (uint32_t i = 1; i < rings; ++i) {
    const double th = pi * i / rings;
    for (uint32_t j = 0; j < segments; ++j) {
      const double ph = 2 * pi * j / segments;
      put(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    }
  }
  put(0, 0, -1);
  const unsigned int south = static_cast<unsigned int>(m.xyz.size() / 3 - 1);
  auto v = [&](uint32_t ring, uint32_t j) { return 1 + (ring - 1) * segments + j % segments; };
  for (uint32_t j = 0; j < segments; ++j) m.indices.insert(m.indices.end(), {0u, v(1, j), v(1, j + 1)});
  for (uint32_t i = 1; i + 1 < rings; ++i)
    for (uint32_t j = 0; j < segments; ++j) {
      const unsigned int a = v(i, j), b = v(i + 1, j), c = v(i + 1, j + 1), d = v(i, j + 1);
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  for (uint32_t j = 0; j < segments; ++j) m.indices.insert(m.indices.end(), {v(rings - 1, j), south, v(rings - 1, j + 1)});
  return m;
}

const Soup& In() {
  static Soup* in = new Soup(DisplacedUvSphere(250, 400));  // 199,600 triangles
  return *in;
}

// Byte hashes of whole outputs, printed after the runs so that a change
// meant only for speed can be seen to leave the results alone.
uint64_t Fnv(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull) {
  const unsigned char* b = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}
std::map<std::string, uint64_t>& Hashes() {
  static auto* h = new std::map<std::string, uint64_t>;
  return *h;
}

std::map<std::string, Surface>& Results() {
  static auto* r = new std::map<std::string, Surface>;
  return *r;
}

void BM_Ours(benchmark::State& state) {
  const Soup& in = In();
  std::vector<unsigned int> out(in.indices.size());
  size_t kept = 0;
  for (auto _ : state) {
    kept = QuadSimplify_run(out.data(), in.indices.data(), in.indices.size(), in.xyz.data(), in.xyz.size() / 3, 12,
                            nullptr, 3 * kTargetFaces, 3.4e38f, 0, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  out.resize(kept);
  Hashes()["ours on the sphere"] = Fnv(out.data(), out.size() * sizeof(unsigned int));
  if (!Results().count("ours")) Results().emplace("ours", To_surface(in.xyz, out));
  state.counters["faces"] = static_cast<double>(kept / 3);
  state.counters["threads"] = 1;
}

void BM_LibrarySimplify(benchmark::State& state) {
  const Soup& in = In();
  std::vector<unsigned int> out(in.indices.size());
  size_t kept = 0;
  for (auto _ : state) {
    kept = meshopt_simplify(out.data(), in.indices.data(), in.indices.size(), in.xyz.data(), in.xyz.size() / 3, 12,
                            3 * kTargetFaces, 1e30f, 0, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  out.resize(kept);
  if (!Results().count("library simplify")) Results().emplace("library simplify", To_surface(in.xyz, out));
  state.counters["faces"] = static_cast<double>(kept / 3);
  state.counters["threads"] = 1;
}

void BM_PeerEdgeCollapse(benchmark::State& state) {
  const Soup& in = In();
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Surface s = To_surface(in.xyz, in.indices);
    state.ResumeTiming();
    SMS::GarlandHeckbert_plane_policies<Surface, Kernel> policies(s);
    SMS::Count_stop_predicate<Surface> stop(kTargetFaces * 3 / 2);  // edges of the target
    SMS::edge_collapse(s, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
    state.PauseTiming();
    s.collect_garbage();
    faces = s.number_of_faces();
    if (!Results().count("edge collapse")) Results().emplace("edge collapse", s);
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["threads"] = 1;
}

const QuadCarrier& Million() {
  static QuadCarrier* c = [] {
    const Soup s = DisplacedUvSphere(500, 1000);  // 999,000 triangles
    auto* out = new QuadCarrier;
    out->positions = s.xyz;
    out->corners.assign(s.indices.begin(), s.indices.end());
    out->corner_flags.assign(out->corners.size(), 0);
    out->vertex_flags.assign(s.xyz.size() / 3, 0);
    QuadCarrier_build_twins(out->corners, static_cast<uint32_t>(s.xyz.size() / 3), &out->twins);
    return out;
  }();
  return *c;
}

void BM_Decimate(benchmark::State& state) {
  const bool pool = state.range(0) != 0;
  uint32_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QuadCarrier c = Million();
    state.ResumeTiming();
    const int32_t was = Parallel_set_serial(pool ? 0 : 1);
    QuadBuilder_decimate(&c, 100000);
    Parallel_set_serial(was);
    faces = QuadCarrier_triangle_count(&c);
    uint64_t h = Fnv(c.positions.data(), c.positions.size() * sizeof(float));
    h = Fnv(c.corners.data(), c.corners.size() * sizeof(uint32_t), h);
    h = Fnv(c.corner_flags.data(), c.corner_flags.size(), h);
    Hashes()[pool ? "decimation of the million, pool" : "decimation of the million, serial"] = h;
  }
  state.counters["faces"] = faces;
  state.counters["threads"] = pool ? static_cast<double>(Parallel_thread_count()) : 1.0;
}

// The remesh of the fixture with the builder's input kept; the carrier
// is then built again from that input by the pipeline's own first stages.
struct Fixture {
  Geometry mesh;
  bool loaded = false;
  QuadCarrier carrier;
  uint64_t target = 0;
};
// What the export makes of the caller's record: the driver's options.
QuadRemeshOptions FixtureOptions() {
  QuadRemeshApiOptions o{};
  o.target_faces = 3000;
  o.crease_angle = 30.0f;
  o.detect_features = 1;
  o.keep_boundary = 1;
  o.smooth_iterations = 4;
  return QuadRemesh_map_api_options(&o);
}
const Fixture& TheFixture() {
  static Fixture* f = [] {
    auto* out = new Fixture;
    Geometry_init(&out->mesh);
    ObjectsIOReadOptions read;
    ObjectsIOReadOptions_init(&read);
    out->loaded = ObjectsIO_read(BRIM_QUAD_FIXTURES "/quad_remesh_slow_decimate.ply", &read, &out->mesh) != 0;
    if (!out->loaded) return out;
    const QuadRemeshOptions o = FixtureOptions();
    {
      QuadRunCaptureScope capture;
      QuadRemeshResult r;
      QuadRemesh_run(&r, &out->mesh, &o);
      QuadRemesh_free_result(&r);
    }
    if (QuadRunCapture_slot().taken) out->target = QuadBuilder_build_carrier(&QuadRunCapture_slot().input, &out->carrier, nullptr);
    return out;
  }();
  return *f;
}

void BM_CarrierDecimate(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.target == 0) return state.SkipWithError("no carrier from the fixture");
  uint32_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QuadCarrier c = f.carrier;
    state.ResumeTiming();
    const int32_t was = Parallel_set_serial(1);
    QuadBuilder_decimate(&c, f.target);
    Parallel_set_serial(was);
    faces = QuadCarrier_triangle_count(&c);
    uint64_t h = Fnv(c.positions.data(), c.positions.size() * sizeof(float));
    h = Fnv(c.corners.data(), c.corners.size() * sizeof(uint32_t), h);
    h = Fnv(c.corner_flags.data(), c.corner_flags.size(), h);
    Hashes()["remesh carrier decimation"] = h;
  }
  state.counters["in"] = QuadCarrier_triangle_count(&f.carrier);
  state.counters["target"] = static_cast<double>(f.target);
  state.counters["faces"] = faces;
  state.counters["threads"] = 1;
}

// The library's simplifier on the same corners and points, to the same
// triangle count, with open edges held as the decimation holds them on
// this carrier (its open half-edges are under one in twenty).
void BM_CarrierLibrarySimplify(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.target == 0) return state.SkipWithError("no carrier from the fixture");
  std::vector<unsigned int> out(f.carrier.corners.size());
  size_t kept = 0;
  for (auto _ : state) {
    kept = meshopt_simplify(out.data(), f.carrier.corners.data(), f.carrier.corners.size(), f.carrier.positions.data(),
                            f.carrier.positions.size() / 3, 12, 3 * f.target, 3.4e38f, meshopt_SimplifyLockBorder,
                            nullptr);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["in"] = QuadCarrier_triangle_count(&f.carrier);
  state.counters["target"] = static_cast<double>(f.target);
  state.counters["faces"] = static_cast<double>(kept / 3);
  state.counters["threads"] = 1;
}

// One simplification for the WebAssembly peer, as its script reads it.
bool WriteLibraryInput(const std::string& path, const std::vector<float>& points, const std::vector<uint32_t>& indices,
                       uint32_t target_index_count, uint32_t options, const std::vector<uint8_t>* lock) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t head[5] = {static_cast<uint32_t>(points.size() / 3), static_cast<uint32_t>(indices.size()),
                            target_index_count, options, lock ? 1u : 0u};
  bool ok = std::fwrite(head, sizeof head, 1, f) == 1;
  ok = ok && std::fwrite(points.data(), sizeof(float), points.size(), f) == points.size();
  ok = ok && std::fwrite(indices.data(), sizeof(uint32_t), indices.size(), f) == indices.size();
  if (lock) ok = ok && std::fwrite(lock->data(), 1, lock->size(), f) == lock->size();
  return std::fclose(f) == 0 && ok;
}

// The library's npm build in its own node process; only its own timing of
// each call is taken.
void RunLibraryWasm(benchmark::State& state, const std::vector<float>& points, const std::vector<uint32_t>& indices,
                    uint32_t target_index_count, uint32_t options, const std::vector<uint8_t>* lock) {
  const char* named = std::getenv("BRIM_NPM_MODULES");
  const std::string modules = named ? named : std::string(BRIM_SOURCE_DIR) + "/build/npm/node_modules";
  if (!std::filesystem::exists(modules + "/meshoptimizer/meshopt_simplifier.js"))
    return state.SkipWithError("no meshoptimizer npm build (scripts/install-deps.sh bench-peers)");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("brim_quad_simplify_wasm_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string input = (folder / "input.bin").string();
  double faces = 0;
  if (!WriteLibraryInput(input, points, indices, target_index_count, options, lock)) {
    state.SkipWithError("could not write the input");
  } else {
    const std::string script = std::string(BRIM_SOURCE_DIR) + "/bench/quad_simplify_library_wasm.mjs";
    bench_peer::PeerProcess node({"/usr/bin/node", script, modules, input}, {{"UV_THREADPOOL_SIZE", "1"}});
    for (auto _ : state) {
      double seconds = 0;
      if (std::fscanf(node.ask("run"), "%lf %lf", &seconds, &faces) != 2 || faces == 0) {
        state.SkipWithError("the WebAssembly simplifier gave no triangles");
        break;
      }
      state.SetIterationTime(seconds);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.counters["faces"] = faces;
  state.counters["threads"] = 1;
}

void BM_LibraryWasmSimplify(benchmark::State& state) {
  const Soup& in = In();
  const std::vector<uint32_t> indices(in.indices.begin(), in.indices.end());
  RunLibraryWasm(state, in.xyz, indices, 3 * kTargetFaces, 0, nullptr);
}

// The carrier as the decimation's one pass over it would hand it to the
// library: feature corners locked unless they are too many for the
// target, regularisation on, open edges held when they are few.
void BM_CarrierLibraryWasmRegularize(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (f.target == 0) return state.SkipWithError("no carrier from the fixture");
  const QuadCarrier& c = f.carrier;
  std::vector<uint8_t> lock(c.vertex_flags.size(), 0);
  uint64_t locked = 0;
  for (size_t v = 0; v < lock.size(); ++v)
    if (c.vertex_flags[v] >= 2) lock[v] = 1, ++locked;
  if (4 * locked > f.target) std::fill(lock.begin(), lock.end(), 0);
  const uint64_t open = static_cast<uint64_t>(std::count(c.twins.begin(), c.twins.end(), -1));
  const uint32_t options = kQuadSimplifyRegularize | (20 * open <= c.corners.size() ? kQuadSimplifyLockBorder : 0u);
  RunLibraryWasm(state, c.positions, c.corners, static_cast<uint32_t>(3 * f.target), options, &lock);
  state.counters["in"] = QuadCarrier_triangle_count(&c);
  state.counters["target"] = static_cast<double>(f.target);
}

void BM_RemeshQuads(benchmark::State& state) {
  const Fixture& f = TheFixture();
  if (!f.loaded) return state.SkipWithError("fixture not loaded");
  const QuadRemeshOptions o = FixtureOptions();
  uint32_t quads = 0, status = 0;
  for (auto _ : state) {
    const int32_t was = Parallel_set_serial(1);
    QuadRemeshResult r;
    QuadRemesh_run(&r, &f.mesh, &o);
    Parallel_set_serial(was);
    status = r.status;
    quads = r.stats.output_faces;
    if (r.status == kQuadOk) Hashes()["remesh of the fixture"] = Geometry_hash(&r.mesh);
    QuadRemesh_free_result(&r);
  }
  if (status != kQuadOk) return state.SkipWithError("the remesh failed");
  state.counters["quads"] = quads;
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibrarySimplify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerEdgeCollapse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decimate)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CarrierDecimate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_CarrierLibrarySimplify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibraryWasmSimplify)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_CarrierLibraryWasmRegularize)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_RemeshQuads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void Print_distances() {
  const Surface source = To_surface(In().xyz, In().indices);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (size_t i = 0; i < In().xyz.size(); ++i) {
    lo[i % 3] = std::min(lo[i % 3], double{In().xyz[i]});
    hi[i % 3] = std::max(hi[i % 3], double{In().xyz[i]});
  }
  const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                    (hi[2] - lo[2]) * (hi[2] - lo[2]));
  std::printf("\nHausdorff distance to the input / diagonal (sampled, symmetric):\n");
  for (const auto& [name, s] : Results()) {
    const double h = PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
        source, s, CGAL::parameters::number_of_points_on_faces(400000).random_seed(1),
        CGAL::parameters::number_of_points_on_faces(400000).random_seed(1));
    std::printf("  %-18s %zu faces  %.6g\n", name.c_str(), static_cast<size_t>(s.number_of_faces()), h / diagonal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"library simplify over ours, one thread", "BM_Ours/real_time", "BM_LibrarySimplify/real_time", false},
       {"edge collapse over ours, one thread", "BM_Ours/real_time", "BM_PeerEdgeCollapse/real_time", false},
       {"decimation: serial over pool", "BM_Decimate/pool:1/iterations:1/real_time",
        "BM_Decimate/pool:0/iterations:1/real_time", false},
       {"remesh carrier: library simplify over our decimation, one thread",
        "BM_CarrierDecimate/min_time:3.000/real_time", "BM_CarrierLibrarySimplify/real_time", false},
       {"library simplify (WebAssembly) over ours, one thread", "BM_Ours/real_time",
        "BM_LibraryWasmSimplify/iterations:7/manual_time", false},
       {"remesh carrier: library, regularised (WebAssembly), over our decimation, one thread",
        "BM_CarrierDecimate/min_time:3.000/real_time", "BM_CarrierLibraryWasmRegularize/iterations:7/manual_time",
        false}});
  if (!Hashes().empty()) std::printf("\nOutput hashes:\n");
  for (const auto& [name, h] : Hashes()) std::printf("  %-36s %016llx\n", name.c_str(), static_cast<unsigned long long>(h));
  if (!Results().empty()) Print_distances();
  return rc;
}
