// The exact boolean end to end through the front end (Boolean_evaluate):
// a sphere united with a shifted sphere, about 200k triangles each,
//  - ours on one thread beside CGAL's exact-constructions
//    corefine_and_compute_union on one thread (its meshes are copied
//    outside the timing);
//  - ours on one thread beside manifold-3d's WebAssembly build in node on
//    one thread (bench/foundation_boolean_exact_manifold.mjs, on the same
//    spheres written to OBJ files; BRIM_MANIFOLD_MODULES names the
//    node_modules folder holding manifold-3d);
//  - ours on every worker beside ours on one thread;
//  - the first call of a fresh process, each side in a child process of its
//    own pinned to one processor (this binary again with --first-call=ours,
//    =cgal or =cgal-prebuilt): the call's time and the resident memory it
//    adds (the peak while it runs over the resident size before it). Both
//    sides start from the same float arrays, built before the call: ours
//    prepares its operands inside the call, and so the peer builds its
//    meshes inside it; cgal-prebuilt builds them before, for comparison.
//    These rows take the mean of 5 runs; the user's row
//    (BM_UnionFirstCallUser) takes 30 fresh processes a side, in turns, and
//    gives the medians (counters ours_ms, cgal_ms, over_cgal) and the
//    system (kernel) time of the calls.
// bench/boolean_exact_peers.sh adds Blender's Exact boolean on the same two
// spheres (written by --dump=<prefix>) at the same thread count as our pool,
// through the Blender script of the fixture table's comparison.
// The table at the end gives each ratio with both sides' thread counts.
// --digest prints the whole result's hash (attributes and normals
// included) of the spheres' union, difference and intersection and of two
// boxes sharing face planes, on one thread and on the pool, to compare
// builds on one machine.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/geometry/boolean/frontend/frontend.h"
#include "geometry/hash/geometry_hash.h"
#include "peer_process.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr uint32_t kRings = 250, kSegments = 400;  // 2 x 400 x 249 = 199,200 triangles
constexpr double kPi = 3.141592653589793;

struct Sphere {
  std::vector<float> points;  // x, y, z
  std::vector<uint32_t> triangles;
};

Sphere MakeSphere(double radius, const double shift[3]) {
  Sphere s;
  auto add = [&](double x, double y, double z) {
    s.points.insert(s.points.end(), {float(x + shift[0]), float(y + shift[1]), float(z + shift[2])});
  };
  add(0, 0, radius);
  for (uint32_t r = 1; r < kRings; ++r) {
    const double th = kPi * r / kRings;
    for (uint32_t k = 0; k < kSegments; ++k) {
      const double ph = 2 * kPi * k / kSegments;
      add(radius * std::sin(th) * std::cos(ph), radius * std::sin(th) * std::sin(ph), radius * std::cos(th));
    }
  }
  add(0, 0, -radius);
  const uint32_t south = static_cast<uint32_t>(s.points.size() / 3 - 1);
  auto ring = [&](uint32_t r, uint32_t k) { return 1 + (r - 1) * kSegments + k % kSegments; };
  auto tri = [&](uint32_t a, uint32_t b, uint32_t c) { s.triangles.insert(s.triangles.end(), {a, b, c}); };
  for (uint32_t k = 0; k < kSegments; ++k) tri(0, ring(1, k), ring(1, k + 1));
  for (uint32_t r = 1; r + 1 < kRings; ++r)
    for (uint32_t k = 0; k < kSegments; ++k) {
      tri(ring(r, k), ring(r + 1, k), ring(r + 1, k + 1));
      tri(ring(r, k), ring(r + 1, k + 1), ring(r, k + 1));
    }
  for (uint32_t k = 0; k < kSegments; ++k) tri(south, ring(kRings - 1, k + 1), ring(kRings - 1, k));
  return s;
}

const Sphere& First() {
  static const double none[3] = {0, 0, 0};
  static const Sphere* s = new Sphere(MakeSphere(1.0, none));
  return *s;
}
const Sphere& Second() {
  static const double shift[3] = {1.0 / 3, 0.125, 0.05};
  static const Sphere* s = new Sphere(MakeSphere(1.0, shift));
  return *s;
}

brim::Geometry* ToGeometry(const Sphere& s) {
  auto* g = new brim::Geometry;
  brim::Geometry_init(g);
  const uint64_t n = s.points.size() / 3;
  if (!brim::VectorArray_resize(&g->positions, n)) std::abort();
  for (uint64_t i = 0; i < n; ++i) {
    g->positions.x.data[i] = s.points[3 * i];
    g->positions.y.data[i] = s.points[3 * i + 1];
    g->positions.z.data[i] = s.points[3 * i + 2];
  }
  const uint64_t t = s.triangles.size() / 3;
  if (!brim::PodArray_set_count(brim::AsPod(&g->corner_points), 3 * t) ||
      !brim::PodArray_set_count(brim::AsPod(&g->face_offsets), t + 1))
    std::abort();
  for (uint64_t i = 0; i < 3 * t; ++i) g->corner_points.data[i] = static_cast<int32_t>(s.triangles[i]);
  for (uint64_t f = 0; f <= t; ++f) g->face_offsets.data[f] = static_cast<int32_t>(3 * f);
  return g;
}

const brim::Geometry* GeometryA() {
  static const brim::Geometry* g = ToGeometry(First());
  return g;
}
const brim::Geometry* GeometryB() {
  static const brim::Geometry* g = ToGeometry(Second());
  return g;
}

void Ours(benchmark::State& state, bool serial) {
  const int32_t was = brim::Parallel_set_serial(serial ? 1 : 0);
  uint64_t faces = 0;
  for (auto _ : state) {
    brim::BooleanResult r;
    brim::Boolean_evaluate(&r, GeometryA(), GeometryB(), 0, nullptr);
    if (r.status != 0) std::abort();
    faces = brim::Geometry_face_count(&r.geometry);
    brim::Boolean_result_free(&r);
  }
  brim::Parallel_set_serial(was);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["faces"] = static_cast<double>(faces);
}

void BM_UnionOursOneThread(benchmark::State& state) { Ours(state, true); }
void BM_UnionOursAllThreads(benchmark::State& state) { Ours(state, false); }

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;

Mesh ToCgal(const Sphere& s) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (size_t i = 0; i < s.points.size(); i += 3)
    v.push_back(m.add_vertex(K::Point_3(s.points[i], s.points[i + 1], s.points[i + 2])));
  for (size_t i = 0; i < s.triangles.size(); i += 3)
    m.add_face(v[s.triangles[i]], v[s.triangles[i + 1]], v[s.triangles[i + 2]]);
  return m;
}

// The peer on the calling thread only.
void BM_UnionCgalOneThread(benchmark::State& state) {
  const Mesh a0 = ToCgal(First()), b0 = ToCgal(Second());
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Mesh a = a0, b = b0, out;
    state.ResumeTiming();
    if (!CGAL::Polygon_mesh_processing::corefine_and_compute_union(a, b, out)) std::abort();
    faces = out.number_of_faces();
    benchmark::DoNotOptimize(faces);
  }
  state.counters["threads"] = 1;
  state.counters["faces"] = static_cast<double>(faces);
}

int Dump(const char* prefix);

// The WebAssembly peer in its own node process; only its own timing of
// each union is taken.
void BM_UnionManifoldOneThread(benchmark::State& state) {
  const char* modules = std::getenv("BRIM_MANIFOLD_MODULES");
  if (!modules) {
    state.SkipWithError("set BRIM_MANIFOLD_MODULES to a node_modules folder holding manifold-3d");
    return;
  }
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("brim_boolean_manifold_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string prefix = (folder / "spheres").string();
  if (Dump(prefix.c_str()) != 0) {
    state.SkipWithError("could not write the spheres");
    return;
  }
  double faces = 0;
  {
    const std::string script = std::string(BRIM_SOURCE_DIR) + "/bench/foundation_boolean_exact_manifold.mjs";
    bench_peer::PeerProcess node({"/usr/bin/node", script, modules, prefix + "_a.obj", prefix + "_b.obj"},
                                 {{"UV_THREADPOOL_SIZE", "1"}});
    for (auto _ : state) {
      double seconds = 0;
      if (std::fscanf(node.ask("run"), "%lf %lf", &seconds, &faces) != 2 || faces == 0) {
        state.SkipWithError("manifold-3d did not unite the spheres");
        break;
      }
      state.SetIterationTime(seconds);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  state.counters["threads"] = 1;
  state.counters["faces"] = faces;
}

// Resident bytes now, and the peak since the last reset, from the kernel's
// status page.
uint64_t StatusBytes(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::strtoull(line.c_str() + n, nullptr, 10) * 1024;
  return 0;
}

// Starts the peak over from the resident size now (Linux 4.0 on).
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// The process's system (kernel) CPU seconds so far.
double SystemSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
}

// A child's one call: prints "seconds added_bytes faces threads
// system_seconds", the last the kernel time the call took. "cgal"
// builds the peer's meshes inside the call, "cgal-prebuilt" before it.
int FirstCall(const char* side) {
  const bool ours = std::strcmp(side, "ours") == 0, prebuilt = std::strcmp(side, "cgal-prebuilt") == 0;
  if (!ours && !prebuilt && std::strcmp(side, "cgal") != 0) return 2;
  // Both sides start from the same float points and triangles: ours from
  // the two Geometry records, the peer from the two spheres' arrays, which
  // it turns into its own meshes inside the call, as ours prepares its
  // operands inside it.
  const brim::Geometry *a = nullptr, *b = nullptr;
  Mesh ca, cb, out;
  if (ours) {
    a = GeometryA();
    b = GeometryB();
  } else if (prebuilt) {
    ca = ToCgal(First());
    cb = ToCgal(Second());
  } else {
    First();
    Second();
  }
  const uint64_t before = StatusBytes("VmRSS:");
  if (!ResetPeak()) return 3;
  uint64_t faces = 0;
  const double sys0 = SystemSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  brim::BooleanResult r;
  if (ours) {
    brim::Boolean_evaluate(&r, a, b, 0, nullptr);
    if (r.status != 0) return 4;
    faces = brim::Geometry_face_count(&r.geometry);
  } else {
    if (!prebuilt) {
      ca = ToCgal(First());
      cb = ToCgal(Second());
    }
    if (!CGAL::Polygon_mesh_processing::corefine_and_compute_union(ca, cb, out)) return 4;
    faces = out.number_of_faces();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double sys = SystemSeconds() - sys0;
  const uint64_t peak = StatusBytes("VmHWM:");
  std::printf("%.6f %llu %llu %d %.6f\n", seconds, static_cast<unsigned long long>(peak > before ? peak - before : 0),
              static_cast<unsigned long long>(faces), ours ? static_cast<int>(brim::Parallel_thread_count()) : 1, sys);
  std::fflush(stdout);
  if (ours) brim::Boolean_result_free(&r);
  return 0;
}

// One first call in a child pinned to processor 0 before it starts, so the
// pool sizes itself to one worker as it would under taskset: the child's
// own figures a[0..4] (seconds, added bytes, faces, threads, system
// seconds); false when it failed.
bool FirstCallChild(const char* side, double a[5]) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    dup2(pipe_fd[1], 1);
    close(pipe_fd[0]);
    const std::string arg = std::string("--first-call=") + side;
    execl("/proc/self/exe", "/proc/self/exe", arg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fd[1]);
  FILE* from = fdopen(pipe_fd[0], "r");
  const int got = std::fscanf(from, "%lf %lf %lf %lf %lf", &a[0], &a[1], &a[2], &a[3], &a[4]);
  std::fclose(from);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == 5 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One child per iteration; only the child's own timing of its call is
// taken. The peak memory added is given in MB (median and largest over the
// runs), the call's system time in ms (median).
void FirstCallInChild(benchmark::State& state, const char* side) {
  std::vector<double> added, system_ms;
  double a[5] = {}, faces = 0, threads = 1;
  for (auto _ : state) {
    if (!FirstCallChild(side, a)) {
      state.SkipWithError("the child's call failed");
      break;
    }
    state.SetIterationTime(a[0]);
    faces = a[2], threads = a[3];
    added.push_back(a[1] / 1e6);
    system_ms.push_back(a[4] * 1e3);
  }
  if (added.empty()) return;
  state.counters["sys_ms"] = Median(system_ms);
  state.counters["added_MB"] = Median(added);
  state.counters["added_MB_max"] = *std::max_element(added.begin(), added.end());
  state.counters["threads"] = threads;
  state.counters["faces"] = faces;
}

// As a user meets the first call: kUserRuns fresh processes a side, the
// sides taking turns so that a change in the machine's load reaches both,
// and the medians compared (the rows above take the mean of 5 in a row).
// The time is ours' median; the counters give both medians, CGAL's over
// ours, and each side's system time (median and largest).
constexpr int kUserRuns = 30;
void BM_UnionFirstCallUser(benchmark::State& state) {
  std::vector<double> ms[2], sys[2];
  double a[5] = {};
  for (auto _ : state) {
    for (int run = 0; run < kUserRuns; ++run) {
      for (int side = 0; side < 2; ++side) {
        if (!FirstCallChild(side == 0 ? "ours" : "cgal", a)) {
          state.SkipWithError("the child's call failed");
          return;
        }
        ms[side].push_back(a[0] * 1e3);
        sys[side].push_back(a[4] * 1e3);
      }
    }
    state.SetIterationTime(Median(ms[0]) / 1e3);
  }
  state.counters["ours_ms"] = Median(ms[0]);
  state.counters["cgal_ms"] = Median(ms[1]);
  state.counters["over_cgal"] = Median(ms[1]) / Median(ms[0]);
  state.counters["ours_sys_ms"] = Median(sys[0]);
  state.counters["ours_sys_max"] = *std::max_element(sys[0].begin(), sys[0].end());
  state.counters["cgal_sys_ms"] = Median(sys[1]);
  state.counters["cgal_sys_max"] = *std::max_element(sys[1].begin(), sys[1].end());
  state.counters["threads"] = 1;
}

void BM_UnionFirstCallOurs(benchmark::State& state) { FirstCallInChild(state, "ours"); }
void BM_UnionFirstCallCgal(benchmark::State& state) { FirstCallInChild(state, "cgal"); }
void BM_UnionFirstCallCgalPrebuilt(benchmark::State& state) { FirstCallInChild(state, "cgal-prebuilt"); }

BENCHMARK(BM_UnionOursOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnionOursAllThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UnionCgalOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UnionManifoldOneThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_UnionFirstCallOurs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_UnionFirstCallCgal)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_UnionFirstCallCgalPrebuilt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_UnionFirstCallUser)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Both spheres as OBJ files <prefix>_a.obj and <prefix>_b.obj for the
// Blender run.
int Dump(const char* prefix) {
  for (const auto& [suffix, s] : {std::pair{"_a.obj", &First()}, std::pair{"_b.obj", &Second()}}) {
    const std::string path = std::string(prefix) + suffix;
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return 1;
    for (size_t i = 0; i < s->points.size(); i += 3)
      std::fprintf(f, "v %.9g %.9g %.9g\n", s->points[i], s->points[i + 1], s->points[i + 2]);
    for (size_t i = 0; i < s->triangles.size(); i += 3)
      std::fprintf(f, "f %u %u %u\n", s->triangles[i] + 1, s->triangles[i + 1] + 1, s->triangles[i + 2] + 1);
    std::fclose(f);
  }
  return 0;
}

// A box from lo to hi as twelve outward triangles.
Sphere MakeBox(const double lo[3], const double hi[3]) {
  Sphere s;
  for (int c = 0; c < 8; ++c)
    s.points.insert(s.points.end(),
                    {float(c & 1 ? hi[0] : lo[0]), float(c & 2 ? hi[1] : lo[1]), float(c & 4 ? hi[2] : lo[2])});
  s.triangles = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  return s;
}

// One operation's hash on one thread and on the pool; 0 when they agree.
int DigestOne(const char* name, const brim::Geometry* a, const brim::Geometry* b, int32_t operation) {
  uint64_t hash[2] = {0, 0}, faces = 0;
  for (int serial = 1; serial >= 0; --serial) {
    const int32_t was = brim::Parallel_set_serial(serial);
    brim::BooleanResult r;
    brim::Boolean_evaluate(&r, a, b, operation, nullptr);
    brim::Parallel_set_serial(was);
    if (r.status != 0) {
      std::fprintf(stderr, "%s failed: status %d\n", name, r.status);
      return 1;
    }
    hash[serial] = brim::Geometry_hash(&r.geometry);
    faces = brim::Geometry_face_count(&r.geometry);
    brim::Boolean_result_free(&r);
  }
  std::printf("%s digest %016llx (1 thread), %016llx (%d threads): %llu faces\n", name,
              static_cast<unsigned long long>(hash[1]), static_cast<unsigned long long>(hash[0]),
              static_cast<int>(brim::Parallel_thread_count()), static_cast<unsigned long long>(faces));
  return hash[0] == hash[1] ? 0 : 1;
}

// The spheres' union, difference and intersection, and the union of two
// boxes sharing four face planes, each on one thread and on the pool. The
// hash routine is chosen per processor, so values compare only on one
// machine.
int Digest() {
  static const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1}, lo2[3] = {0.5, 0, 0}, hi2[3] = {1.5, 1, 1};
  const brim::Geometry* box_a = ToGeometry(MakeBox(lo, hi));
  const brim::Geometry* box_b = ToGeometry(MakeBox(lo2, hi2));
  int bad = DigestOne("sphere union", GeometryA(), GeometryB(), 0);
  bad |= DigestOne("sphere difference", GeometryA(), GeometryB(), 1);
  bad |= DigestOne("sphere intersection", GeometryA(), GeometryB(), 2);
  bad |= DigestOne("coplanar box union", box_a, box_b, 0);
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--digest") == 0) return Digest();
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--first-call=", 13) == 0) return FirstCall(argv[i] + 13);
  return bench_ratio::RatioMain(
      argc, argv,
      {{"sphere union: ours over CGAL, 1 thread each", "BM_UnionOursOneThread/iterations:3/real_time",
        "BM_UnionCgalOneThread/iterations:2/real_time", false},
       {"sphere union: ours over manifold-3d (WebAssembly), 1 thread each",
        "BM_UnionOursOneThread/iterations:3/real_time",
        "BM_UnionManifoldOneThread/iterations:3/manual_time", false},
       {"sphere union: our pool over our 1 thread", "BM_UnionOursAllThreads/iterations:5/real_time",
        "BM_UnionOursOneThread/iterations:3/real_time", false},
       {"first call in a fresh process, over CGAL", "BM_UnionFirstCallOurs/iterations:5/manual_time",
        "BM_UnionFirstCallCgal/iterations:5/manual_time", false},
       {"first call, over CGAL's call on built meshes", "BM_UnionFirstCallOurs/iterations:5/manual_time",
        "BM_UnionFirstCallCgalPrebuilt/iterations:5/manual_time", false}});
}
