// The simplifier's collapse pipeline on a displaced icosphere of 1,310,720
// triangles, down to 10 %. Ours runs under the serial switch (one thread)
// and on the pool; the peers run on one thread each: the mesh optimiser
// library's simplifier (welded indices, border locked, error bound 1), a
// peer geometry library's edge collapse with its plane-quadric policies and
// a count-ratio stop, and a half-edge library's decimater with its quadric
// module. The peers' timings exclude building their own mesh records (ours
// includes loading and writing the result). After the runs each result's
// symmetric Hausdorff distance to the input (sampled, divided by the
// bounding-box diagonal) is printed.
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_ratio_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "remesh_bench_inputs.h"
#include "remesh/decimate/decimate.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

// Runs four simplifiers on one shared input to about the same triangle count and reports their
// times, face counts and distance from the input. Each benchmark stores its first result under a
// display name in a shared map. Once the reporter has printed its time ratios, the main function
// walks that map and measures the distances, so this slow step stays outside the timings. The
// input is built once, on first use, and is only read after that.
constexpr uint32_t kSubdivisions = 8;  // 20 x 4^8 = 1,310,720 triangles
constexpr float kRatio = 0.1f;

using remesh_bench::From_geometry;
using remesh_bench::Kernel;
using remesh_bench::Soup;
using remesh_bench::Surface;
using remesh_bench::To_surface;
namespace SMS = CGAL::Surface_mesh_simplification;
namespace PMP = CGAL::Polygon_mesh_processing;
using OmMesh = OpenMesh::TriMesh_ArrayKernelT<>;

struct Input {
  Soup soup;
  Geometry g;
  Input() : soup(remesh_bench::Displaced_icosphere(kSubdivisions)) {
    remesh_bench::Fill_geometry(soup.xyz, soup.indices, &g);
  }
  uint64_t triangles() const { return soup.indices.size() / 3; }
  // The product is taken in double, but kRatio is a float slightly above 0.1: 1,310,720 * 0.1f is
  // about 131,072.002, which rounds up to 131,073.
  uint64_t target() const { return static_cast<uint64_t>(std::ceil(static_cast<double>(triangles()) * kRatio)); }
};

// Allocated once and never deleted, so no destructor runs for it at exit.
const Input& In() {
  static Input* in = new Input;
  return *in;
}

// Results kept for the distance report after the runs.
std::map<std::string, Surface>& Results() {
  static auto* r = new std::map<std::string, Surface>;
  return *r;
}

// The previous serial setting is put back after the call, so a serial run does not leak into later
// pool runs. The caller owns the returned geometry and must free it.
Geometry Ours(bool serial) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = kRatio;
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry r = Decimate_simplify(&In().g, &o);
  Parallel_set_serial(was);
  return r;
}

void BM_Ours(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  // Static so that the count outlives this call. The serial variant is registered first and leaves
  // its face count for the pool variant to compare with; if a filter skips the serial run, it
  // stays 0 and the check is passed over.
  static uint64_t serial_faces = 0;
  for (auto _ : state) {
    Geometry r = Ours(serial);
    const uint64_t faces = Geometry_face_count(&r);
    state.PauseTiming();
    if (serial) serial_faces = faces;
    else if (serial_faces && faces != serial_faces) state.SkipWithError("result differs from the serial run");
    const char* name = serial ? "ours (serial)" : "ours (pool)";
    // Has to come before the free, as the conversion reads the geometry's arrays.
    if (!Results().count(name)) Results().emplace(name, From_geometry(&r));
    Geometry_free(&r);
    state.ResumeTiming();
    state.counters["faces"] = static_cast<double>(faces);
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_LibrarySimplify(benchmark::State& state) {
  const Input& in = In();
  const size_t n = in.soup.xyz.size() / 3, count = in.soup.indices.size();
  // Room for the full index count, the most the simplifier may write; the vector is cut to the
  // kept length after the loop.
  std::vector<unsigned int> out(count);
  size_t kept = 0;
  for (auto _ : state) {
    // Sizes here are in indices, not triangles: the target is 3 * 131,073 = 393,219, and `kept` is
    // divided by 3 for the face count. The stride of 12 bytes is three floats.
    kept = meshopt_simplify(out.data(), in.soup.indices.data(), count, in.soup.xyz.data(), n, 12, 3 * in.target(), 1.0f,
                            meshopt_SimplifyLockBorder, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  out.resize(kept);
  if (!Results().count("library simplify")) Results().emplace("library simplify", To_surface(in.soup.xyz, out));
  state.counters["faces"] = static_cast<double>(kept / 3);
  state.counters["threads"] = 1;
}

void BM_PeerEdgeCollapse(benchmark::State& state) {
  const Input& in = In();
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The collapse changes the mesh in place, so each iteration needs a fresh copy, built with the
    // clock stopped.
    Surface s = To_surface(in.soup.xyz, in.soup.indices);
    state.ResumeTiming();
    SMS::GarlandHeckbert_plane_policies<Surface, Kernel> policies(s);
    // This predicate counts edges, not faces. On a closed triangle mesh there are 1.5 edges per
    // face, so a tenth of the edges is also about a tenth of the faces.
    SMS::Count_ratio_stop_predicate<Surface> stop(kRatio);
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

void BM_PeerDecimater(benchmark::State& state) {
  const Input& in = In();
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    OmMesh m;
    remesh_bench::Fill_peer_mesh(in.soup.xyz, in.soup.indices, &m);
    state.ResumeTiming();
    OpenMesh::Decimater::DecimaterT<OmMesh> decimater(m);
    OpenMesh::Decimater::ModQuadricT<OmMesh>::Handle quadric;
    decimater.add(quadric);
    // Must follow the adding of the module, because it prepares the modules registered so far.
    decimater.initialize();
    // A vertex target of 0 leaves the face target to decide when to stop.
    decimater.decimate_to_faces(0, in.target());
    // Compacts the mesh and renumbers its handles. The export below relies on this: vertex indices
    // then run from 0 without gaps and match the order in which the points are appended.
    m.garbage_collection();
    state.PauseTiming();
    faces = m.n_faces();
    if (!Results().count("decimater")) {
      std::vector<float> xyz;
      for (auto vh : m.vertices()) {
        const auto p = m.point(vh);
        xyz.insert(xyz.end(), {p[0], p[1], p[2]});
      }
      std::vector<unsigned int> idx;
      for (auto fh : m.faces())
        for (auto vh : m.fv_range(fh)) idx.push_back(static_cast<unsigned int>(vh.idx()));
      Results().emplace("decimater", To_surface(xyz, idx));
    }
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["threads"] = 1;
}

// Argument 0 is the serial run and 1 the pool run. The argument name becomes part of the run name,
// as in "BM_Ours/pool:0/real_time", which the ratio rows must spell exactly.
BENCHMARK(BM_Ours)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibrarySimplify)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerEdgeCollapse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerDecimater)->Unit(benchmark::kMillisecond)->UseRealTime();

void Print_distances() {
  const Surface source = To_surface(In().soup.xyz, In().soup.indices);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (size_t i = 0; i < In().soup.xyz.size(); ++i) {
    // Coordinates are interleaved, so i % 3 picks the axis.
    lo[i % 3] = std::min(lo[i % 3], double{In().soup.xyz[i]});
    hi[i % 3] = std::max(hi[i % 3], double{In().soup.xyz[i]});
  }
  const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                    (hi[2] - lo[2]) * (hi[2] - lo[2]));
  std::printf("\nHausdorff distance to the input / diagonal (sampled, symmetric):\n");
  // Holds just the runs that were executed, in alphabetical order of name rather than run order.
  for (const auto& [name, s] : Results()) {
    // The larger of the two one-way distances. Fixed seeds on both sides keep the sampling
    // repeatable.
    const double h = PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
        source, s, CGAL::parameters::number_of_points_on_faces(2000000).random_seed(1),
        CGAL::parameters::number_of_points_on_faces(2000000).random_seed(1));
    std::printf("  %-18s %zu faces  %.6g\n", name.c_str(), static_cast<size_t>(s.number_of_faces()), h / diagonal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each row divides the second run's time by the first's, so 3000 ms for a peer against 500 ms
  // for ours prints 6.00x. In the last row the pool run comes first, which makes the figure the
  // speedup from threading.
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"decimater over ours, one thread", "BM_Ours/pool:0/real_time", "BM_PeerDecimater/real_time", false},
       {"edge collapse over ours, one thread", "BM_Ours/pool:0/real_time", "BM_PeerEdgeCollapse/real_time", false},
       {"library simplify over ours, one thread", "BM_Ours/pool:0/real_time", "BM_LibrarySimplify/real_time", false},
       {"our serial run over our pool", "BM_Ours/pool:1/real_time", "BM_Ours/pool:0/real_time", false}});
  // Nothing is stored when the arguments were rejected or no benchmark ran, and the source mesh is
  // then not built.
  if (!Results().empty()) Print_distances();
  return rc;
}
