// Shrinkwrap of a 1M-point sphere onto a 1M-triangle torus in modes 0
// (closest point) and 1 (two-sided rays along one direction), ours on one
// thread (the serial switch) and on the pool, beside Blender 3.4's
// Shrinkwrap modifier on the same meshes at -t 1 and -t 15, timed inside
// Blender around the modifier's evaluation alone
// (bench/fitting_shrinkwrap_peer_blender.py); and elastic contact of that
// sphere pressed into a box, pool against serial, with the outputs checked
// bit for bit; and the contact refinement (tightening and self contact) of
// a smaller sphere wrapped round a smaller torus, pool against serial. Each
// iteration of ours starts from fresh positions; the target's tree is
// cached after the first run on both sides.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fitting/elastic_contact/elastic_contact.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr double kTau = 6.283185307179586;

// Every face has k corners, so corners must hold a multiple of k indices. With k = 4 the offsets
// run 0, 4, 8 and so on, with one extra entry that ends the last face.
void Set_faces(Geometry* g, const std::vector<int32_t>& corners, int k) {
  const uint64_t faces = corners.size() / k;
  if (!IntArray_resize_zero(&g->corner_points, corners.size()) || !IntArray_resize_zero(&g->face_offsets, faces + 1))
    std::abort();
  std::memcpy(g->corner_points.data, corners.data(), corners.size() * 4);
  for (uint64_t f = 0; f <= faces; ++f) g->face_offsets.data[f] = static_cast<int32_t>(f * k);
}

// The peer script's torus: rings x segments quads split in two.
// Kept for the whole run (never freed).
Geometry* Make_torus(uint32_t rings, uint32_t segments) {
  Geometry* out = new Geometry;
  Geometry& t = *out;
  Geometry_init(&t);
  {
    if (!VectorArray_resize(&t.positions, uint64_t{rings} * segments)) std::abort();
    for (uint32_t i = 0; i < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        // Ring radius 1.6 and tube radius 0.5 put the outermost points 2.1 from the axis, so the
        // spheres of radius 2.2 enclose the torus.
        const double u = kTau * i / rings, v = kTau * j / segments, r = 1.6 + 0.5 * std::cos(v);
        VectorArray_set(&t.positions, uint64_t{i} * segments + j,
                        Vec3{float(r * std::cos(u)), float(r * std::sin(u)), float(0.5 * std::sin(v))});
      }
    std::vector<int32_t> c;
    c.reserve(6ull * rings * segments);
    // Lists the first triangle of every quad and then every second one, so the halves of a quad
    // are not neighbours in the face order. With 1000 x 500 quads, quad q gives faces q and q +
    // 500,000.
    for (int pass = 0; pass < 2; ++pass)
      for (uint32_t i = 0; i < rings; ++i)
        for (uint32_t j = 0; j < segments; ++j) {
          // Both indices wrap, so the last ring and the last segment connect back to the first and
          // the torus is closed.
          const int32_t a = i * segments + j, b = ((i + 1) % rings) * segments + j;
          const int32_t cc = ((i + 1) % rings) * segments + (j + 1) % segments, d = i * segments + (j + 1) % segments;
          if (pass == 0) c.insert(c.end(), {a, b, cc});
          else c.insert(c.end(), {a, cc, d});
        }
    Set_faces(&t, c, 3);
    return out;
  }
}

// Built on first use and then shared by all Ours variants.
Geometry* Torus() {
  static Geometry* g = Make_torus(1000, 500);
  return g;
}

// The peer script's sphere: 1000 rings of 1000 points, poles left out.
const Geometry* Sphere() {
  static Geometry g = [] {
    Geometry s;
    Geometry_init(&s);
    const uint32_t rings = 1000, segments = 1000;
    if (!VectorArray_resize(&s.positions, uint64_t{rings} * segments)) std::abort();
    for (uint32_t i = 0; i < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        // i + 1 over rings + 1 keeps theta strictly between 0 and pi: the first ring sits at
        // pi/1001 and the last at 1000 pi/1001. No ring collapses to a point, and a small hole
        // stays open at each end.
        const double theta = kTau / 2 * (i + 1) / (rings + 1), phi = kTau * j / segments;
        VectorArray_set(&s.positions, uint64_t{i} * segments + j,
                        Vec3{float(2.2 * std::sin(theta) * std::cos(phi)), float(2.2 * std::sin(theta) * std::sin(phi)),
                             float(2.2 * std::cos(theta))});
      }
    std::vector<int32_t> c;
    // Segments wrap round but rings don't, so 1000 rings give 999 bands of 1000 quads, 999,000
    // faces.
    for (uint32_t i = 0; i + 1 < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        const int32_t a = i * segments + j, b = i * segments + (j + 1) % segments;
        c.insert(c.end(), {a, b, static_cast<int32_t>(b + segments), static_cast<int32_t>(a + segments)});
      }
    Set_faces(&s, c, 4);
    return s;
  }();
  return &g;
}

void Ours(benchmark::State& state, int mode, bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry mesh;
  Geometry_init(&mesh);
  // The full copy supplies the faces once; inside the loop only the positions are renewed.
  if (!Geometry_copy(Sphere(), &mesh)) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    // The previous pass moved the points, so without this reset the next one would start from an
    // already wrapped mesh. The clock is stopped meanwhile.
    if (!VectorArray_copy(&Sphere()->positions, &mesh.positions)) std::abort();
    state.ResumeTiming();
    Shrinkwrap_apply(&mesh, Torus(), mode, 0.05f, 0.3f, -0.2f, 1.0f, 0.0f);
    benchmark::DoNotOptimize(mesh.positions.x.data[12345]);
  }
  Geometry_free(&mesh);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
}

// Runs the peer script in a separate Blender process and reports the time it prints. Starting
// Blender and building the meshes is therefore not counted, which is why these benchmarks are
// registered with UseManualTime.
void Blender(benchmark::State& state, int mode, int threads) {
  // The script path is quoted for the shell, so a source directory with spaces still works.
  // Blender's stderr is dropped and only stdout is parsed.
  const std::string cmd = "blender -b --factory-startup -t " + std::to_string(threads) + " --python '" +
                          std::string(BRIM_SOURCE_DIR) + "/bench/fitting_shrinkwrap_peer_blender.py' -- " +
                          std::to_string(mode) + " 1 2>/dev/null";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    // Stays negative unless a time is found, so a failed launch and output without a matching line
    // both end in the error below.
    double ms = -1;
    char line[512];
    while (p && std::fgets(line, sizeof line, p)) {
      const char* m = std::strstr(line, "median=");
      // Only lines that start with "blender " and contain "median=" count, and the last such line
      // wins. m + 7 steps over "median=", so "median=12.5" reads as 12.5 milliseconds.
      if (std::strncmp(line, "blender ", 8) == 0 && m) ms = std::atof(m + 7);
    }
    if (p) pclose(p);
    // atof returns 0 for text that is not a number, so the test for zero or less catches that as
    // well.
    if (ms <= 0) {
      state.SkipWithError("the Blender peer printed no time");
      // SkipWithError doesn't leave the loop by itself, so the break is needed.
      break;
    }
    // The library expects seconds: 12.5 ms is passed as 0.0125.
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["threads"] = threads;
}

// The sphere pressed 0.3 into a box below it.
Geometry* Box() {
  static Geometry g = [] {
    Geometry b;
    Geometry_init(&b);
    // The sphere's lowest ring lies at about z = -2.2 and the box top at -1.9, which gives the
    // overlap of 0.3. In x and y the box reaches 3, beyond the sphere's 2.2.
    const float lo[3] = {-3, -3, -6}, hi[3] = {3, 3, -1.9f};
    if (!VectorArray_resize(&b.positions, 8)) std::abort();
    // The bits of k choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is (3, -3,
    // -1.9), and corners 4 to 7 form the top.
    for (int k = 0; k < 8; ++k)
      VectorArray_set(&b.positions, k, Vec3{k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]});
    // Two triangles per side, wound to face outward; the second group, 4 5 7 and 4 7 6, is the top
    // that the sphere is pressed into.
    Set_faces(&b, {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5},
              3);
    return b;
  }();
  return &g;
}

// Final positions of the serial Elastic run, kept for the pool run to compare with. It stays empty
// if the serial variant was not run, for instance because of a name filter, and the comparison is
// then skipped.
std::vector<uint32_t> g_serial_bits;

void Elastic(benchmark::State& state, bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry mesh;
  Geometry_init(&mesh);
  for (auto _ : state) {
    state.PauseTiming();
    // The whole mesh is replaced on each pass, not just its positions as in Ours. The
    // Geometry_init before the loop makes the first free valid, and the last result survives the
    // loop for the check below.
    Geometry_free(&mesh);
    Geometry_init(&mesh);
    if (!Geometry_copy(Sphere(), &mesh)) std::abort();
    state.ResumeTiming();
    // Any return value but 1 is reported as an error, so a press that did not happen can't pass
    // for a fast run.
    if (ElasticContact_run(&mesh, Box(), 0.8f, 0.3f, 1.0f, 0.01f, 0, nullptr) != 1) {
      state.SkipWithError("elastic contact refused the press");
      break;
    }
  }
  // Holds all x values, then all y, then all z, as raw 32-bit patterns. Comparing integers makes
  // the check exact: 0.0 and -0.0 count as different, while identical NaN patterns count as equal.
  std::vector<uint32_t> bits(3 * Geometry_point_count(&mesh));
  const uint64_t n = Geometry_point_count(&mesh);
  std::memcpy(bits.data(), mesh.positions.x.data, 4 * n);
  std::memcpy(bits.data() + n, mesh.positions.y.data, 4 * n);
  std::memcpy(bits.data() + 2 * n, mesh.positions.z.data, 4 * n);
  if (serial) g_serial_bits = bits;
  else if (!g_serial_bits.empty() && bits != g_serial_bits) state.SkipWithError("pool output differs from serial");
  Geometry_free(&mesh);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
}

// A 10k-point sphere (100 rings of 100) wrapped in mode 3 round a 10k-triangle torus
// with the contact refinement on: tightening at strength 0.5 and self
// contact, pool against serial with the outputs checked bit for bit.
const Geometry* Small_sphere() {
  static Geometry g = [] {
    Geometry s;
    Geometry_init(&s);
    const uint32_t rings = 100, segments = 100;
    if (!VectorArray_resize(&s.positions, uint64_t{rings} * segments)) std::abort();
    for (uint32_t i = 0; i < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        // Same radius and pole spacing rule as Sphere: the rings lie at pi/101 up to 100 pi/101.
        const double theta = kTau / 2 * (i + 1) / (rings + 1), phi = kTau * j / segments;
        VectorArray_set(&s.positions, uint64_t{i} * segments + j,
                        Vec3{float(2.2 * std::sin(theta) * std::cos(phi)), float(2.2 * std::sin(theta) * std::sin(phi)),
                             float(2.2 * std::cos(theta))});
      }
    std::vector<int32_t> c;
    // 99 open bands of 100 quads, 9,900 faces.
    for (uint32_t i = 0; i + 1 < rings; ++i)
      for (uint32_t j = 0; j < segments; ++j) {
        const int32_t a = i * segments + j, b = i * segments + (j + 1) % segments;
        c.insert(c.end(), {a, b, static_cast<int32_t>(b + segments), static_cast<int32_t>(a + segments)});
      }
    Set_faces(&s, c, 4);
    return s;
  }();
  return &g;
}

// A 5k-point torus (100 rings of 50) for the refinement.
Geometry* Small_torus() {
  // 100 x 50 quads split in two give the 10,000 triangles of the target.
  static Geometry* g = Make_torus(100, 50);
  return g;
}

// Does for Refine what g_serial_bits does for Elastic; a separate store, since the meshes differ
// in size.
std::vector<uint32_t> g_refine_bits;

void Refine(benchmark::State& state, bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry mesh;
  Geometry_init(&mesh);
  ShrinkwrapOptions o;
  ShrinkwrapOptions_init(&o, 3, 0.05f, nullptr, 0.0f);
  // These settings have to come after ShrinkwrapOptions_init, which fills in the struct.
  o.tighten = 0.5f;
  o.self_contact = 1;
  o.thickness = 0.02f;
  for (auto _ : state) {
    state.PauseTiming();
    // Fresh mesh for every pass, untimed; the last one stays alive for the comparison after the
    // loop.
    Geometry_free(&mesh);
    Geometry_init(&mesh);
    if (!Geometry_copy(Small_sphere(), &mesh)) std::abort();
    state.ResumeTiming();
    if (Shrinkwrap_run(&mesh, Small_torus(), &o) != kShrinkwrapDone) {
      state.SkipWithError("refinement ran out of memory");
      break;
    }
  }
  // Same layout as in Elastic: x, y and z blocks of n values each, 30,000 words for the 10,000
  // points.
  const uint64_t n = Geometry_point_count(&mesh);
  std::vector<uint32_t> bits(3 * n);
  std::memcpy(bits.data(), mesh.positions.x.data, 4 * n);
  std::memcpy(bits.data() + n, mesh.positions.y.data, 4 * n);
  std::memcpy(bits.data() + 2 * n, mesh.positions.z.data, 4 * n);
  if (serial) g_refine_bits = bits;
  else if (!g_refine_bits.empty() && bits != g_refine_bits) state.SkipWithError("pool output differs from serial");
  Geometry_free(&mesh);
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
}

}  // namespace

BENCHMARK_CAPTURE(Ours, mode0_serial, 0, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Ours, mode0_pool, 0, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Ours, mode1_serial, 1, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Ours, mode1_pool, 1, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Blender, mode0_t1, 0, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(Blender, mode0_t15, 0, 15)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(Blender, mode1_t1, 1, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK_CAPTURE(Blender, mode1_t15, 1, 15)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
// The serial variant has to be registered before the pool one. Benchmarks run in registration
// order by default, and the pool run can only compare against bits already stored. The same holds
// for Refine below.
BENCHMARK_CAPTURE(Elastic, serial, true)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Elastic, pool, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Refine, serial, true)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(Refine, pool, false)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  // Each row names its two runs by their full registered names. The Blender runs end in
  // "manual_time" because they use UseManualTime, ours in "real_time"; the iteration counts must
  // follow the registrations above.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"mode 0, one thread / Blender -t 1 (goal >= 1.2)", "Ours/mode0_serial/iterations:2/real_time",
        "Blender/mode0_t1/iterations:1/manual_time", false},
       {"mode 0, pool / Blender -t 15 (goal >= 1.2)", "Ours/mode0_pool/iterations:3/real_time",
        "Blender/mode0_t15/iterations:1/manual_time", false},
       {"mode 1, one thread / Blender -t 1 (goal >= 1.2)", "Ours/mode1_serial/iterations:2/real_time",
        "Blender/mode1_t1/iterations:1/manual_time", false},
       {"mode 1, pool / Blender -t 15 (goal >= 1.2)", "Ours/mode1_pool/iterations:3/real_time",
        "Blender/mode1_t15/iterations:1/manual_time", false},
       {"elastic contact, pool / one thread (goal >= 4)", "Elastic/pool/iterations:3/real_time",
        "Elastic/serial/iterations:2/real_time", false},
       {"refinement (tighten, self contact), pool / one thread", "Refine/pool/iterations:1/real_time",
        "Refine/serial/iterations:1/real_time", false}});
}
