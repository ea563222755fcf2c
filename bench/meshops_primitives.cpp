// Primitive generators at sizes a script asks for: each builds and frees one
// mesh per iteration. Items are output points.
#include <benchmark/benchmark.h>

#include "meshops/primitives/primitives.h"

namespace {

// The timer is never paused, so the reported time covers freeing the mesh as well as building it.
template <class Build>
void Run(benchmark::State& state, Build build) {
  // Summed over all iterations, because SetItemsProcessed takes the total for the whole run, not
  // the count of one mesh.
  uint64_t points = 0;
  for (auto _ : state) {
    brim::Geometry g;
    build(&g);
    // The count has to be read before the free below releases the mesh.
    points += g.positions.count;
    benchmark::DoNotOptimize(g.corner_points.data);
    brim::Geometry_free(&g);
  }
  state.SetItemsProcessed(static_cast<int64_t>(points));
}

void BM_Cube(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  Run(s, [n](brim::Geometry* g) { brim::Primitives_create_cube(g, 1, 1.0f, 1, 1, 1, n, n, n); });
}
void BM_Sphere(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  Run(s, [n](brim::Geometry* g) { brim::Primitives_create_sphere(g, 1, 1.0f, 1.0f, n, 2 * n); });
}
void BM_SphereQuad(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  Run(s, [n](brim::Geometry* g) { brim::Primitives_create_sphere_quad(g, 1, 1.0f, 1.0f, n); });
}
void BM_Torus(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  // The argument sets both counts: 16 passes 32 and 16, 256 passes 512 and 256.
  Run(s, [n](brim::Geometry* g) { brim::Primitives_create_torus(g, 1, 1.0f, 2.0f, 0.5f, 2 * n, n); });
}
void BM_CylinderRinged(benchmark::State& s) {
  const int n = static_cast<int>(s.range(0));
  // Integer division: 32 passes 8 and 4, 256 passes 64 and 32; an argument below 8 would make the
  // n / 8 count zero.
  Run(s, [n](brim::Geometry* g) { brim::Primitives_create_cylinder(g, 1, 1.0f, 1, 2, n, n / 4, 1, n / 8, 0.5f); });
}
void BM_Icosahedron(benchmark::State& s) {
  Run(s, [](brim::Geometry* g) { brim::Primitives_create_icosahedron(g, 1.0f); });
}

BENCHMARK(BM_Cube)->Arg(8)->Arg(64);
BENCHMARK(BM_Sphere)->Arg(16)->Arg(256);
BENCHMARK(BM_SphereQuad)->Arg(8)->Arg(64);
BENCHMARK(BM_Torus)->Arg(16)->Arg(256);
BENCHMARK(BM_CylinderRinged)->Arg(32)->Arg(256);
// Registered without Arg, so its body must not read range(0).
BENCHMARK(BM_Icosahedron);

}  // namespace

BENCHMARK_MAIN();
