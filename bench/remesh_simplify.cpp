// The simplify pipeline at ratio 1 on a one-million-triangle seamed sphere
// (per-point UVs, a seam column and a pole point per pole triangle): load,
// seam stitch, the topology stage as it stands, output. Ours runs serial
// (every loop inline) and on the pool; the two results must be equal byte
// for byte. Peers on the same triangles, one thread each: the mesh
// optimiser library's position weld (vertex remap over positions, then the
// index and vertex buffers remapped) and its simplifier to 10% of the
// triangles. The weld is also set against our seam stitch, compaction and
// topology stages alone (timed between the stage calls, the load before
// them and the release after them left out).
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/record/geometry.h"
#include "geometry/triangulate/triangulate.h"
#include "ratio_report.h"
#include "remesh/decimate/decimate.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_load.h"
#include "remesh/decimate/decimate_topology.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

// The 498 bands between rings give 498 x 1000 x 2 = 996,000 triangles and the two poles add 1000
// each. Points number 499 x 1001 + 2000 = 501,499.
constexpr uint32_t kRings = 500, kSegments = 1000;  // 998,000 triangles

// Variants of the sphere for the --digest mode: corner flags, a NaN point,
// repeated faces, holes, a flattened cap and a north fan around point 0.
struct Variant {
  // The switches combine freely, and Input applies them in a fixed order: fan, flat, nan, then
  // holes and repeats together. The flags pattern is laid over the corners that remain after those
  // edits.
  uint32_t rings = kRings, segments = kSegments;
  bool uvs = true, flags = false, nan = false, repeats = false, holes = false, flat = false, fan = false;
};

// Builds one mesh in two forms, flat arrays for the library and a Geometry for our code. Edits are
// made to the flat arrays first and copied into g at the end, so both sides see the same points
// and triangles.
struct Input {
  Geometry g;
  std::vector<float> xyz;  // interleaved, for the library
  std::vector<unsigned int> indices;
  explicit Input(const Variant& var = Variant()) {
    Geometry_init(&g);
    // These locals hide the file-level constants of the same names, so everything below in the
    // constructor follows the variant's size.
    const uint32_t kRings = var.rings, kSegments = var.segments;
    const uint32_t cols = kSegments + 1;
    std::vector<float> uv;
    for (uint32_t r = 1; r < kRings; ++r) {
      const double phi = M_PI * r / kRings;
      for (uint32_t s = 0; s < cols; ++s) {
        // The modulo gives the last column exactly the angle of column 0, so the two seam columns
        // match bit for bit in position while u is 0 on one and 1 on the other. With theta = 2 pi
        // the rounded sine would not be zero and the positions would differ.
        const double theta = 2 * M_PI * (s % kSegments) / kSegments;
        xyz.insert(xyz.end(), {static_cast<float>(std::sin(phi) * std::cos(theta)),
                               static_cast<float>(std::sin(phi) * std::sin(theta)), static_cast<float>(std::cos(phi))});
        uv.insert(uv.end(), {static_cast<float>(s) / kSegments, static_cast<float>(r) / kRings});
      }
    }
    // Valid for rings 1 to kRings - 1, as the poles are not part of the grid. With 1001 columns,
    // at(2, 3) is 1004. Column kSegments is a real point, so s + 1 needs no wrap.
    auto at = [&](uint32_t r, uint32_t s) { return (r - 1) * cols + s; };
    for (uint32_t r = 1; r + 1 < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s)
        indices.insert(indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    for (uint32_t s = 0; s < kSegments; ++s) {
      // Pole points follow the grid in pairs: segment s has its north point at an even offset 2s
      // and its south point at 2s + 1. The fan edit below relies on this parity.
      const uint32_t north = static_cast<uint32_t>(xyz.size() / 3);
      xyz.insert(xyz.end(), {0.0f, 0.0f, 1.0f});
      uv.insert(uv.end(), {(s + 0.5f) / kSegments, 0.0f});
      const uint32_t south = north + 1;
      xyz.insert(xyz.end(), {0.0f, 0.0f, -1.0f});
      uv.insert(uv.end(), {(s + 0.5f) / kSegments, 1.0f});
      // The south triangle takes its ring points in the reverse order of the north one, which
      // keeps both facing outward like the grid triangles.
      indices.insert(indices.end(), {north, at(1, s), at(1, s + 1), south, at(kRings - 1, s + 1), at(kRings - 1, s)});
    }
    if (var.fan) {
      // The north pole triangles share one point, moved to index 0.
      const uint32_t first_north = (kRings - 1) * cols;
      for (int k = 0; k < 3; ++k) std::swap(xyz[k], xyz[3 * first_north + k]);
      std::swap(uv[0], uv[2 * first_north]);
      std::swap(uv[1], uv[2 * first_north + 1]);
      // Point 0 and the first north point have traded places, so indices must follow. With 150
      // rings and 300 segments first_north is 149 x 301 = 44849: index 0 becomes 44849, 44851
      // becomes 0, and the south point 44850 stays. The else matters, since an index just changed
      // from 0 to first_north would otherwise be turned back into 0.
      for (unsigned int& i : indices) {
        if (i == 0)
          i = first_north;
        else if (i >= first_north && (i - first_north) % 2 == 0)
          i = 0;
      }
      // The points left unused get positions of their own, so that no
      // shared position hands the fan to the stitch.
      for (uint32_t s = 1; s < kSegments; ++s) xyz[3 * (first_north + 2 * s) + 2] = 2.0f + s;
    }
    // Presses points with z above 0.5, those within 60 degrees of the north pole, onto one plane.
    // It would also bring the heights spread by the fan edit back to a shared 0.5; no case in
    // Digest sets both.
    if (var.flat)
      for (size_t i = 2; i < xyz.size(); i += 3) xyz[i] = std::min(xyz[i], 0.5f);
    // Picks a point three sevenths of the way through the list and spoils its x alone. At 150 by
    // 300 that is point 19478, in ring 65, so grid triangles use it.
    if (var.nan) xyz[3 * (xyz.size() / 7)] = std::nanf("");
    if (var.holes || var.repeats) {
      std::vector<unsigned int> kept;
      for (size_t f = 0; f < indices.size() / 3; ++f) {
        // Tested before the repeat, so a dropped face is not copied either. f counts the faces
        // before any edit, so holes do not shift which faces are repeated.
        if (var.holes && f % 97 == 5) continue;
        for (int k = 0; k < 3; ++k) kept.push_back(indices[3 * f + k]);
        if (var.repeats && f % 11 == 3)
          for (int k = 0; k < 3; ++k) kept.push_back(indices[3 * f + (k + f % 3) % 3]);
      }
      indices = kept;
    }
    const uint64_t n = xyz.size() / 3, t = indices.size() / 3;
    VectorArray_resize(&g.positions, n);
    VectorArray_resize(&g.uvs, n);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&g.positions, i, Vec3{xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]});
      VectorArray_set(&g.uvs, i, Vec3{uv[2 * i], uv[2 * i + 1], 0.0f});
    }
    g.has_uvs = var.uvs ? 1 : 0;
    if (!var.uvs) VectorArray_resize(&g.uvs, 0);
    PodArray_resize(AsPod(&g.corner_points), 3 * t);
    if (var.flags) {
      PodArray_resize(AsPod(&g.corner_flags), 3 * t);
      // As 13 is not a multiple of 3, the flag moves through the corner positions: corner 2 is the
      // third of its face, 15 the first and 28 the second.
      for (uint64_t c = 0; c < 3 * t; ++c) g.corner_flags.data[c] = c % 13 == 2 ? 1 : 0;
    }
    // Twelve bytes per triangle, for three 4-byte indices.
    std::memcpy(g.corner_points.data, indices.data(), 12 * t);
    PodArray_resize(AsPod(&g.face_offsets), t + 1);
    for (uint64_t f = 0; f <= t; ++f) g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
  }
};

const Input& Mesh() {
  // Built on the first call and kept until the process ends, so the benchmarks share one mesh.
  // Digest passes its own inputs and does not trigger this build.
  static Input* in = new Input;
  return *in;
}

// Depends on the order of the arrays as well as their contents. Face offsets and corner flags are
// not covered.
uint64_t Result_hash(const Geometry* r) {
  uint64_t h = 0;
  for (const VectorArray* v : {&r->positions, &r->normals, &r->uvs})
    for (const FloatArray* a : {&v->x, &v->y, &v->z}) h = h * 31 + PodArray_hash(AsPod(a));
  return h * 31 + PodArray_hash(AsPod(&r->corner_points));
}

Geometry Simplify(bool serial) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = 1.0f;
  // The switch is global to the parallel runtime, so the earlier value is put back after the call.
  // The caller must free the returned Geometry.
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry r = Decimate_simplify(&Mesh().g, &o);
  Parallel_set_serial(was);
  return r;
}

void BM_Ours(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  // Computed once, on first entry and before the timed loop, then reused by the serial and pooled
  // runs alike.
  static const uint64_t serial_hash = [] {
    Geometry r = Simplify(true);
    const uint64_t h = Result_hash(&r);
    Geometry_free(&r);
    return h;
  }();
  for (auto _ : state) {
    Geometry r = Simplify(serial);
    // Ratio 1 must keep the face count. These checks and the free below sit inside the timed loop,
    // so the reported time includes the hashing.
    if (Geometry_face_count(&r) != Geometry_face_count(&Mesh().g)) state.SkipWithError("simplify lost faces");
    else if (Result_hash(&r) != serial_hash) state.SkipWithError("result differs from the serial run");
    Geometry_free(&r);
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

// Loads the mesh as the driver does, then times the stitch, the compaction
// and the topology stage; 0 when a stage fails.
uint64_t Bytes_hash(uint64_t h, const void* p, uint64_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (uint64_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  // Mixing in the length means that even an empty block changes the hash.
  return h * 31 + n;
}

// The working state the stitch, compaction and topology stages leave.
uint64_t State_hash(const DecimateState& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Copied to 64-bit locals so that eight bytes can be hashed whatever the width of the fields.
  const uint64_t nv = s.vertex_count, nt = s.triangle_count;
  h = Bytes_hash(h, &nv, 8);
  h = Bytes_hash(h, &nt, 8);
  h = Bytes_hash(h, &s.live_count, 8);
  h = Bytes_hash(h, &s.has_boundary, sizeof(s.has_boundary));
  // Structs are hashed as raw bytes, any padding included, so two states match only if those bytes
  // match too. Optional arrays that are null are skipped.
  h = Bytes_hash(h, s.vertices, nv * sizeof(DecimateVertex));
  if (s.quadrics) h = Bytes_hash(h, s.quadrics, nv * sizeof(DecimateQuadric));
  h = Bytes_hash(h, s.triangles, nt * sizeof(DecimateTriangle));
  if (s.wedges) h = Bytes_hash(h, s.wedges, 3 * nt * sizeof(DecimateWedge));
  if (s.corner_next) h = Bytes_hash(h, s.corner_next, 3 * nt * sizeof(uint32_t));
  if (s.reference_normals) h = Bytes_hash(h, s.reference_normals, 3 * nt * sizeof(float));
  if (s.vertex_normals) h = Bytes_hash(h, s.vertex_normals, 3 * nv * sizeof(float));
  if (s.curvature) h = Bytes_hash(h, s.curvature, nv * sizeof(float));
  if (s.point_attributes) h = Bytes_hash(h, s.point_attributes, 6 * nv * sizeof(float));
  if (s.region_ids) h = Bytes_hash(h, s.region_ids, 3 * nv * sizeof(uint32_t));
  if (s.vertex_origin) h = Bytes_hash(h, s.vertex_origin, nv * sizeof(uint32_t));
  h = Bytes_hash(h, s.candidates, s.candidate_count * sizeof(CollapseCandidate));
  return h;
}

double Stitch_topology_seconds(bool serial, const Geometry* input = &Mesh().g, uint64_t* state_hash = nullptr) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = 1.0f;
  const DecimateOptions clamped = Decimate_clamp_options(&o);
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  DecimateState s;
  // Zeroed first because the release at the end runs on every path, including after a failed
  // allocation or load.
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.serial_eval.serial_form = 1;
  s.input = input;
  Decimate_apply_options(&s, &clamped);
  const uint64_t n = Geometry_point_count(input);
  s.point_uvs = 1;
  IntArray slots = MeshOps_triangle_corner_indices(input, 2, nullptr);
  uint64_t needles = 0;
  double seconds = 0;
  if (Decimate_allocate_working_arrays(&s, n, slots.count / 3, 1) &&
      Decimate_load_mesh(&s, input, &slots, &clamped, &needles)) {
    const auto start = std::chrono::steady_clock::now();
    // Stages run in this order and stop at the first failure, which leaves seconds at 0 as the
    // failure mark.
    if (Decimate_stitch_seams(&s) && Decimate_drop_unreferenced_vertices(&s) && Decimate_build_topology(&s))
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Must come before the release, while the arrays still exist. If allocation or loading fails,
    // the caller's value is left untouched, which is why Digest starts it at 0.
    if (state_hash) *state_hash = seconds > 0 ? State_hash(s) : 0;
  }
  Decimate_release_state(&s);
  PodArray_free(AsPod(&slots));
  Parallel_set_serial(was);
  return seconds;
}

void BM_OursStitchTopology(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  for (auto _ : state) {
    const double seconds = Stitch_topology_seconds(serial);
    if (seconds <= 0) {
      state.SkipWithError("a stage failed");
      break;
    }
    // Supplies the time measured between the stages, so the registration below must keep
    // UseManualTime.
    state.SetIterationTime(seconds);
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_LibraryWeld(benchmark::State& state) {
  const Input& in = Mesh();
  const size_t n = in.xyz.size() / 3, count = in.indices.size();
  for (auto _ : state) {
    std::vector<unsigned int> remap(n);
    // The stride of 12 bytes covers three floats, so points are merged by position alone: the seam
    // column folds into column 0 and each pole into one point, leaving 499 x 1000 + 2 = 499,002.
    // Allocating the buffers counts in the time.
    const size_t kept = meshopt_generateVertexRemap(remap.data(), in.indices.data(), count, in.xyz.data(), n, 12);
    std::vector<unsigned int> indices(count);
    meshopt_remapIndexBuffer(indices.data(), in.indices.data(), count, remap.data());
    std::vector<float> points(3 * kept);
    meshopt_remapVertexBuffer(points.data(), in.xyz.data(), n, 12, remap.data());
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(indices.data());
  }
  state.counters["threads"] = 1;
}

void BM_LibrarySimplify(benchmark::State& state) {
  const Input& in = Mesh();
  const size_t n = in.xyz.size() / 3, count = in.indices.size();
  for (auto _ : state) {
    std::vector<unsigned int> out(count);
    // Dividing before multiplying keeps the target a whole number of triangles: 2,994,000 / 30 x 3
    // = 299,400 indices, or 99,800 triangles. The error limit may stop the simplifier before it
    // gets there.
    const size_t kept = meshopt_simplify(out.data(), in.indices.data(), count, in.xyz.data(), n, 12,
                                         (count / 30) * 3, 1e-2f, 0, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["threads"] = 1;
}

// The argument name and time mode become part of the benchmark's name, such as
// BM_Ours/pool:0/real_time. The rows in main look names up in this form, so a change here needs
// one there.
BENCHMARK(BM_Ours)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursStitchTopology)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LibraryWeld)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibrarySimplify)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// --digest: for each input, the stage state and the whole output at ratio 1
// and 0.3, serial and on the pool.
int Digest() {
  std::vector<std::pair<const char*, Variant>> cases;
  cases.push_back({"bench sphere", Variant()});
  Variant v;
  v.rings = 150;
  v.segments = 300;
  cases.push_back({"sphere uv", v});
  Variant w = v;
  w.uvs = false;
  cases.push_back({"sphere no uv", w});
  // Starting again from v drops the previous case's switches, so each case differs from the plain
  // small sphere just by what is set next.
  w = v;
  w.flags = true;
  cases.push_back({"flags", w});
  w = v;
  w.nan = true;
  cases.push_back({"nan", w});
  w = v;
  w.repeats = true;
  cases.push_back({"repeats", w});
  w = v;
  w.holes = true;
  w.flat = true;
  cases.push_back({"holes flat", w});
  // Here w is not reset, so this case keeps holes and flat from the one before. The fan stays off.
  w.flags = w.nan = w.repeats = true;
  cases.push_back({"all", w});
  w = v;
  w.fan = w.repeats = true;
  cases.push_back({"fan repeats", w});
  for (const auto& [name, var] : cases) {
    Input in(var);
    // Serial first, then pool, on the same input. Nothing is compared here: the two printed lines
    // of a case should agree apart from the pool digit.
    for (int serial = 1; serial >= 0; --serial) {
      uint64_t st = 0;
      Stitch_topology_seconds(serial, &in.g, &st);
      std::printf("%-14s pool %d  state %016llx", name, 1 - serial, static_cast<unsigned long long>(st));
      for (float ratio : {1.0f, 0.3f}) {
        // The full-size sphere runs at ratio 1 alone; kRings is the file constant here.
        if (ratio < 1 && var.rings == kRings) continue;
        DecimateOptions o;
        DecimateOptions_init(&o);
        o.ratio = ratio;
        const int32_t was = Parallel_set_serial(serial);
        Geometry r = Decimate_simplify(&in.g, &o);
        Parallel_set_serial(was);
        std::printf("  r%.1f %016llx (%llu f)", ratio, static_cast<unsigned long long>(Result_hash(&r)),
                    static_cast<unsigned long long>(Geometry_face_count(&r)));
        Geometry_free(&r);
      }
      std::printf("\n");
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  // Recognised just as the first argument, and handled before any benchmark setup.
  if (argc > 1 && std::strcmp(argv[1], "--digest") == 0) return Digest();
  // In each row the label reads "A over B", while the names are listed with B first and A second.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"library weld over ours, one thread", "BM_Ours/pool:0/real_time", "BM_LibraryWeld/real_time", false},
       {"library weld over our stitch+topology, one thread", "BM_OursStitchTopology/pool:0/manual_time",
        "BM_LibraryWeld/real_time", false},
       {"library simplify to 10% over ours, one thread", "BM_Ours/pool:0/real_time", "BM_LibrarySimplify/real_time",
        false},
       {"our serial run over our pool", "BM_Ours/pool:1/real_time", "BM_Ours/pool:0/real_time", false}});
}
