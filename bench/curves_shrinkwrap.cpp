// Shrinkwrap projection of 100,000 curve points onto a torus of 1,000,000
// triangles, closest point (mode 0) and a cast along -y (mode 1), on one
// thread and on the pool; the target's tree is built once, before timing,
// as a peer keeps its own. bench/curves_shrinkwrap_peers.sh runs Blender's
// Shrinkwrap modifier on the same input beside it.
//
// `--dump DIR` writes the input and our offset-0 results to DIR as raw
// little-endian arrays (target points f32 x3, triangles i32 x3, curve
// points f32 x3, curve offsets i32, then ours_nearest and ours_project
// f32 x3) and exits, for the peer script.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// Builds a torus mesh and a set of random-walk curves, then times moving the curves onto the mesh
// in both modes, or writes input and results to files when asked to dump. Both paths take their
// data from the single Input behind Shared() and their settings from Options(), so dumped results
// match the timed configuration. Input indexes its target as the last step of construction, which
// Run triggers before its loop.
constexpr uint32_t kRings = 1000, kSegments = 500;  // 2 * 1000 * 500 triangles
constexpr int kCurves = 1000, kPointsPerCurve = 100;
constexpr double kMajor = 2.0, kMinor = 0.5;

// Keeps the top 24 bits of the 64-bit draw, which a float holds exactly, and scales them by 2^-24
// to a factor from 0 to just under 1. With lo -3 and hi 3, top bits of 8,388,608 give the factor
// 0.5 and so the value 0.
float Uniform(uint64_t* s, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(SplitMix64_next(s) >> 40) * (1.0f / 16777216.0f);
}

// Holds the torus twice: flat arrays for Dump and a Geometry for the shrinkwrap call. Geometry and
// Curves have to be freed by hand in the destructor; the vectors release themselves.
struct Input {
  std::vector<float> target_xyz;
  std::vector<int32_t> triangles;
  Geometry target;
  Curves curves;

  Input() {
    const double tau = 6.283185307179586;
    for (uint32_t i = 0; i < kRings; ++i)
      for (uint32_t j = 0; j < kSegments; ++j) {
        // r runs from 2.5 at the outside of the tube (v = 0) to 1.5 at the inside.
        const double u = tau * i / kRings, v = tau * j / kSegments, r = kMajor + kMinor * std::cos(v);
        target_xyz.push_back(static_cast<float>(r * std::cos(u)));
        target_xyz.push_back(static_cast<float>(r * std::sin(u)));
        target_xyz.push_back(static_cast<float>(kMinor * std::sin(v)));
      }
    for (uint32_t i = 0; i < kRings; ++i)
      for (uint32_t j = 0; j < kSegments; ++j) {
        // The wrap joins the last ring and segment to the first without repeated seam points: i =
        // 999, j = 0 gives a = 499500, b = 0, c = 1, d = 499501.
        const int32_t a = i * kSegments + j, b = ((i + 1) % kRings) * kSegments + j;
        const int32_t c = ((i + 1) % kRings) * kSegments + (j + 1) % kSegments, d = i * kSegments + (j + 1) % kSegments;
        for (int32_t k : {a, b, c, a, c, d}) triangles.push_back(k);
      }
    Geometry_init(&target);
    const uint64_t np = target_xyz.size() / 3, nt = triangles.size() / 3;
    if (!VectorArray_resize(&target.positions, np) || !PodArray_resize(AsPod(&target.face_offsets), nt + 1) ||
        !PodArray_resize(AsPod(&target.corner_points), 3 * nt))
      std::abort();
    for (uint64_t i = 0; i < np; ++i)
      VectorArray_set(&target.positions, i, Vec3{target_xyz[3 * i], target_xyz[3 * i + 1], target_xyz[3 * i + 2]});
    for (uint64_t f = 0; f <= nt; ++f) target.face_offsets.data[f] = static_cast<int32_t>(3 * f);
    std::memcpy(target.corner_points.data, triangles.data(), triangles.size() * 4);
    // Gently wandering curves in a band around the torus.
    Curves_init(&curves);
    uint64_t s = 59;
    VectorArray p;
    VectorArray_init(&p);
    for (int k = 0; k < kCurves; ++k) {
      VectorArray_clear(&p);
      Vec3 at{Uniform(&s, -3, 3), Uniform(&s, -3, 3), Uniform(&s, -1, 1)};
      for (int i = 0; i < kPointsPerCurve; ++i) {
        // Pushed before the step, so the curve begins at the random start and consecutive points
        // differ by at most about 0.05 per axis.
        VectorArray_push(&p, at);
        at = Vec3_add(at, Vec3{Uniform(&s, -0.05f, 0.05f), Uniform(&s, -0.05f, 0.05f), Uniform(&s, -0.05f, 0.05f)});
      }
      Curves_add_curve(&curves, &p, 0);
    }
    VectorArray_free(&p);
    // Must follow the filling of positions and faces, which the index is built from.
    if (!Shrinkwrap_target_index(&target)) std::abort();
  }
  ~Input() {
    Geometry_free(&target);
    Curves_free(&curves);
  }
};

Input& Shared() {
  static Input input;
  return input;
}

CurvesShrinkwrapOptions Options(int32_t mode) {
  CurvesShrinkwrapOptions o;
  CurvesShrinkwrapOptions_init(&o);
  o.mode = mode;
  o.ray_epsilon = 1e-5f;
  return o;
}

void Run(benchmark::State& state, int32_t mode, bool serial) {
  Input& in = Shared();
  const CurvesShrinkwrapOptions o = Options(mode);
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Curves out;
  Curves_init(&out);
  for (auto _ : state) {
    Curves_shrinkwrap(&in.curves, &in.target, &o, &out);
    benchmark::DoNotOptimize(out.positions.x.data);
  }
  Curves_free(&out);
  // Read before the switch is restored, while this run's setting still applies.
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
  // The count is per iteration; the flag multiplies it by the iterations and divides by the time.
  // 100,000 points at 50 ms per iteration come to 2,000,000 per second.
  state.counters["points_per_second"] = benchmark::Counter(static_cast<double>(Curves_point_count(&in.curves)),
                                                           benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ours_nearest_1thread(benchmark::State& s) { Run(s, kShrinkwrapClosest, true); }
void BM_Ours_nearest_pooled(benchmark::State& s) { Run(s, kShrinkwrapClosest, false); }
void BM_Ours_project_1thread(benchmark::State& s) { Run(s, kShrinkwrapCast, true); }
void BM_Ours_project_pooled(benchmark::State& s) { Run(s, kShrinkwrapCast, false); }

BENCHMARK(BM_Ours_nearest_1thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_nearest_pooled)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_project_1thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_project_pooled)->Unit(benchmark::kMillisecond)->UseRealTime();

bool Write(const std::string& path, const void* data, size_t bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
  // fclose comes first so the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only on flushing.
  return std::fclose(f) == 0 && ok;
}

std::vector<float> Interleaved(const VectorArray* v) {
  std::vector<float> out;
  for (uint64_t i = 0; i < v->count; ++i) {
    out.push_back(v->x.data[i]);
    out.push_back(v->y.data[i]);
    out.push_back(v->z.data[i]);
  }
  return out;
}

// Returns the process exit status. After a failed write the && chains skip the remaining writes,
// though both modes are still computed. dir must already exist, since fopen creates no
// directories.
int Dump(const std::string& dir) {
  Input& in = Shared();
  const std::vector<float> points = Interleaved(&in.curves.positions);
  bool ok = Write(dir + "/target_points.f32", in.target_xyz.data(), in.target_xyz.size() * 4) &&
            Write(dir + "/target_triangles.i32", in.triangles.data(), in.triangles.size() * 4) &&
            Write(dir + "/curve_points.f32", points.data(), points.size() * 4) &&
            Write(dir + "/curve_offsets.i32", in.curves.offsets.data, in.curves.offsets.count * 4);
  // Indexed by the mode value, so the order must follow the mode numbers.
  const char* names[2] = {"ours_nearest.f32", "ours_project.f32"};
  for (int mode = 0; mode < 2; ++mode) {
    const CurvesShrinkwrapOptions o = Options(mode);
    Curves out;
    Curves_init(&out);
    Curves_shrinkwrap(&in.curves, &in.target, &o, &out);
    const std::vector<float> moved = Interleaved(&out.positions);
    ok = ok && Write(dir + "/" + names[mode], moved.data(), moved.size() * 4);
    Curves_free(&out);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Needs exactly two arguments; any other command line goes on to the benchmarks.
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return Dump(argv[2]);
  return bench_ratio::RatioMain(
      argc, argv,
      {{"nearest: pool / one thread", "BM_Ours_nearest_pooled/real_time", "BM_Ours_nearest_1thread/real_time", false},
       {"project: pool / one thread", "BM_Ours_project_pooled/real_time", "BM_Ours_project_1thread/real_time",
        false}});
}
