// USD import foundations and motion, each beside its reference in one run:
//  - mesh plans of a 10,000-mesh world (100 to 200,000 points, subsets and
//    UDIM tiles) on the pool against the process-wide serial switch;
//  - AnimTrack_sample over evenly spaced keys (inverse step) against the
//    same keys by binary search, 10^7 samples on one thread;
//  - skin conversion of a 1M-point, 8-influence binding on one thread
//    against a vectorised numpy version of the same rules (one process).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// ------------------------------------------------------------ mesh plans

// 40 distinct grids of log-spaced sizes; the 10,000 records share them, as
// plans only read the world's arrays.
struct PlanWorld {
  // Owns the arrays of one grid; uv and subsets hold raw pointers into them. The vectors must
  // therefore not grow once those views are set.
  struct Shape {
    std::vector<float> points, uvs;
    std::vector<int32_t> counts, indices, subset;
    BrimUsdPrimvarView uv{};
    BrimUsdMeshSubset subsets[1]{};
  };
  std::vector<Shape> shapes;
  BrimUsdWorld world;
  std::vector<BrimUsdWorldMaterial> materials;
  std::vector<ObjectsIOAssetMaterial> variants;
  // UDIM tile numbers, 1001 + u + 10 * v, for the two by two tiles the uvs below cover.
  std::vector<int32_t> keys = {1001, 1002, 1011, 1012};
  UsdMaterialIndex index;
  uint64_t total_points = 0;

  PlanWorld() {
    constexpr int kShapes = 40;
    // Sized once before any pointer is taken, because the mesh records point into these elements
    // and a later resize could move them.
    shapes.resize(kShapes);
    for (int s = 0; s < kShapes; ++s) {
      // Log spacing from 100 to 200,000 points. The side is the truncated square root, so s = 0
      // gives 10 x 10 and s = 39 gives 447 x 447 = 199,809 points.
      const double points = 100.0 * std::pow(2000.0, double(s) / (kShapes - 1));
      const int side = std::max(2, int(std::sqrt(points)));
      Shape& sh = shapes[s];
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) sh.points.insert(sh.points.end(), {float(x), float(y), 0});
      for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x) {
          const int a = y * side + x;
          sh.counts.push_back(4);
          sh.indices.insert(sh.indices.end(), {a, a + 1, a + side + 1, a + side});
          // face-varying uvs spread over four tiles
          const float u = 2.0f * float(x) / float(side), v = 2.0f * float(y) / float(side);
          // Each corner gets its own uv, 0.001 apart, so a face is a tiny square in uv space. With
          // side 10, x = 4 gives u = 0.8 in the first tile and x = 5 gives 1.0 in the second; u
          // and v stay below 2.
          for (int k = 0; k < 4; ++k) sh.uvs.insert(sh.uvs.end(), {u + 0.001f * (k & 1), v + 0.001f * (k >> 1)});
          // counts.size() - 1 is the index of the face just added; about one face in seven joins
          // the subset.
          if ((x + y) % 7 == 0) sh.subset.push_back(int32_t(sh.counts.size() - 1));
        }
      // Taken after the loops, since push_back may move the storage.
      sh.uv.values = sh.uvs.data();
      sh.uv.element_count = uint32_t(sh.uvs.size() / 2);
      sh.uv.component_count = 2;
      sh.uv.interpolation = kBrimUsdInterpFaceVarying;
      sh.subsets[0] = BrimUsdMeshSubset{"s", sh.subset.data(), uint32_t(sh.subset.size()), 1};
    }
    variants.assign(4, ObjectsIOAssetMaterial{});
    materials.resize(2);
    materials[0].variant_count = 4;
    materials[0].variants = variants.data();
    materials[0].variant_keys = keys.data();
    materials[1].variant_count = 0;
    index.materials = materials.data();
    index.material_count = 2;
    // Entries are numbered across materials: material 0 has 0 to 3, one for each variant, and
    // material 1 has entry 4. Material 1 counts one entry here although its own variant_count is
    // 0.
    index.first_entry = {0, 4};
    index.variant_count = {4, 1};
    // A fixed seed gives the same world in every run, so timings can be compared.
    std::mt19937 rng(3);
    for (int i = 0; i < 10000; ++i) {
      const Shape& sh = shapes[rng() % kShapes];
      BrimUsdMeshRecord r{};
      r.points = sh.points.data();
      r.point_count = uint32_t(sh.points.size() / 3);
      r.face_vertex_counts = sh.counts.data();
      r.face_count = uint32_t(sh.counts.size());
      r.face_vertex_indices = sh.indices.data();
      r.face_vertex_index_count = uint32_t(sh.indices.size());
      r.uv_sets = &sh.uv;
      r.uv_set_count = 1;
      r.primary_uv_set = 0;
      r.material = i % 3 == 0 ? 1 : 0;
      r.subsets = sh.subsets;
      // All records point at the subset, but only the odd ones count it, so plans with and without
      // subsets are both measured.
      r.subset_count = i % 2;
      world.meshes.push_back(r);
      total_points += r.point_count;
    }
  }
};

// Built on first use and kept on the heap for the life of the process, so the addresses inside it
// stay valid.
PlanWorld& Plans() {
  static PlanWorld* w = new PlanWorld();
  return *w;
}

// Argument 0 runs serially, 1 on the pool. The plans vector lives inside the loop, so allocating
// and freeing it is part of the time.
void BM_MeshPlans(benchmark::State& state) {
  PlanWorld& w = Plans();
  const int32_t was = Parallel_set_serial(state.range(0) == 0 ? 1 : 0);
  for (auto _ : state) {
    std::vector<UsdMeshPlan> plans;
    UsdMeshPlan_prepare_all(&w.world, &w.index, &plans);
    benchmark::DoNotOptimize(plans.data());
  }
  Parallel_set_serial(was);
  state.counters["threads"] = state.range(0) == 0 ? 1 : Parallel_thread_count();
  state.counters["points"] = double(w.total_points);
}
// Real time is needed because the default CPU time covers the main thread only and would miss the
// work of the pool's threads.
BENCHMARK(BM_MeshPlans)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ sampling

struct SampleInput {
  AnimClip clip;
  std::vector<float> times;
  SampleInput() {
    constexpr uint32_t kKeys = 2400;  // 100 s at 24 keys per second
    std::vector<float> q(kKeys), v(kKeys * 3);
    for (uint32_t i = 0; i < kKeys; ++i) q[i] = float(i) / 24.0f;
    std::mt19937 rng(9);
    std::normal_distribution<float> n;
    for (float& x : v) x = n(rng);
    AnimClip_init(&clip);
    AnimClip_add_track(&clip, 0, 0, 1, 3, kKeys, q.data(), v.data());
    AnimClip_finish(&clip);
    // Times are drawn between the first key, 0, and the last, 2399 / 24 = 99.96 s, so none falls
    // outside the keys.
    std::uniform_real_distribution<float> u(0.0f, q.back());
    // Drawn ahead to keep the generator out of the timed loop. The size must stay a power of two,
    // as BM_TrackSample wraps its index with a mask.
    times.resize(1 << 20);
    for (float& t : times) t = u(rng);
  }
};

void BM_TrackSample(benchmark::State& state) {
  static SampleInput* input = new SampleInput();
  // A local copy, so that zeroing inverse_step leaves the shared clip unchanged for the other run.
  AnimTrack track = input->clip.tracks[0];
  if (state.range(0) == 0) track.inverse_step = 0.0f;  // the binary search
  constexpr uint64_t kSamples = 10000000;
  float out[3], sum = 0;
  for (auto _ : state) {
    for (uint64_t i = 0; i < kSamples; ++i) {
      // The mask wraps i at 1,048,576, so the 10,000,000 samples go through the times about nine
      // and a half times.
      AnimTrack_sample(&track, input->times[i & ((1 << 20) - 1)], out);
      sum += out[0];
    }
    // Using the sum keeps the compiler from dropping the sampling as dead code.
    benchmark::DoNotOptimize(sum);
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_TrackSample)->ArgName("even")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ skins

constexpr uint64_t kSkinPoints = 1000000;
constexpr int kInfluences = 8, kJoints = 64;

struct SkinInput {
  UsdSkinBindingInfo binding;
  UsdSkeletonInfo skeleton;
  SkinInput() {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> w(0.0f, 1.0f);
    binding.element_size = kInfluences;
    binding.has_weights = 1;
    for (uint64_t p = 0; p < kSkinPoints; ++p)
      for (int k = 0; k < kInfluences; ++k) {
        binding.joint_indices.push_back(int32_t(rng() % kJoints));  // duplicates happen, as in real rigs
        // The eighth influence is always zero, so each point brings a weight without effect, and
        // the random ones are not normalised to a sum of one.
        binding.weights.push_back(k == 7 ? 0.0f : w(rng));
      }
    for (int j = 0; j < kJoints; ++j) skeleton.joints.push_back(uint32_t(j + 1));
    // Every joint is a root with an identity bind matrix, so the hierarchy stays trivial and the
    // influences make up the bulk of the input.
    skeleton.parents.assign(kJoints, -1);
    skeleton.bind.assign(kJoints, UsdMat4d_identity());
    skeleton.rest = skeleton.bind;
  }
};

// Both skin benchmarks take their input from here, so they convert the same binding.
SkinInput& Skin() {
  static SkinInput* s = new SkinInput();
  return *s;
}

void BM_SkinOurs(benchmark::State& state) {
  SkinInput& in = Skin();
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration starts from an empty entry with one position per skin point. Preparing it
    // and freeing the result happen with the clock paused.
    ObjectsIOAssetMesh entry{};
    Geometry_init(&entry.geometry);
    if (!VectorArray_resize(&entry.geometry.positions, kSkinPoints)) state.SkipWithError("no memory");
    std::vector<MotionSkin> skins;
    state.ResumeTiming();
    benchmark::DoNotOptimize(UsdMotion_add_skin(&in.binding, &in.skeleton, 1.0, nullptr, &entry, &skins, kSkinPoints));
    state.PauseTiming();
    for (MotionSkin& s : skins) {
      // The arrays inside each skin are released by hand, since destroying the vector would not
      // free them.
      std::free(s.joints);
      std::free(s.inverse_binds);
    }
    Geometry_free(&entry.geometry);
    state.ResumeTiming();
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_SkinOurs)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first call runs the script once and keeps all its timings in statics; the loop then hands
// them out one per iteration. A failure is kept too, so the script is not started again.
void BM_SkinNumpy(benchmark::State& state) {
  static std::vector<double> ms;
  static std::string error;
  if (ms.empty() && error.empty()) {
    SkinInput& in = Skin();
    const std::string file = "/tmp/bench_usd_import_skin_" + std::to_string(Os_process_id()) + ".bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    // The file starts with three 32-bit integers, followed by 8,000,000 joint indices and as many
    // weights, four bytes each. The reader has to follow the same order.
    const int32_t head[3] = {int32_t(kSkinPoints), kInfluences, kJoints};
    std::fwrite(head, sizeof head, 1, f);
    std::fwrite(in.binding.joint_indices.data(), 4, in.binding.joint_indices.size(), f);
    std::fwrite(in.binding.weights.data(), 4, in.binding.weights.size(), f);
    std::fclose(f);
    // The 5 matches Iterations(5) below: with fewer timings the loop runs out and reports an
    // error. Error output joins the pipe, and lines that do not start with numpy_skin are skipped.
    const std::string cmd = std::string("/usr/bin/python3 ") + BRIM_SOURCE_DIR + "/bench/usd_import_skin_peer_numpy.py " +
                            file + " 5 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) {
      double v = 0;
      if (std::sscanf(line, "numpy_skin %lf", &v) == 1) ms.push_back(v);
    }
    if (p) pclose(p);
    std::remove(file.c_str());
    if (ms.empty()) error = "numpy printed no timing";
  }
  size_t next = 0;
  for (auto _ : state) {
    if (!error.empty() || next >= ms.size()) {
      state.SkipWithError(error.empty() ? "no numpy timing left" : error.c_str());
      break;
    }
    // The script's timings are in milliseconds, and manual time is given in seconds.
    state.SetIterationTime(ms[next++] / 1000.0);
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_SkinNumpy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace brim

BENCHMARK_MAIN();
