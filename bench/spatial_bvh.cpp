// Triangle hierarchy build throughput (triangles per second) for the three
// builders at 100k and 1M triangles, through the pool and with the serial
// switch on. Two inputs: a soup of small triangles scattered through a
// cube, and a closed tessellated sphere (a scanned surface's shape: long
// runs of similar boxes). The timing covers what Bvh_build_triangles does:
// triangle boxes, the build, the packed blocks and the 8-wide nodes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "bench_inputs.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"

namespace {

struct Mesh {
  brim::VectorArray points{};
  brim::IntArray indices{};
};

void Soup(Mesh* m, uint32_t n) {
  uint64_t s = 42;
  if (!brim::VectorArray_resize(&m->points, 3ull * n) || !brim::IntArray_from_size(&m->indices, 3ull * n)) std::abort();
  for (uint32_t t = 0; t < n; ++t) {
    const float c[3] = {brim::Bench_uniform(&s, 0, 100), brim::Bench_uniform(&s, 0, 100), brim::Bench_uniform(&s, 0, 100)};
    for (uint32_t k = 0; k < 3; ++k) {
      const uint64_t p = 3ull * t + k;
      m->points.x.data[p] = c[0] + brim::Bench_uniform(&s, -0.5f, 0.5f);
      m->points.y.data[p] = c[1] + brim::Bench_uniform(&s, -0.5f, 0.5f);
      m->points.z.data[p] = c[2] + brim::Bench_uniform(&s, -0.5f, 0.5f);
    }
  }
}

// A UV sphere of about n triangles.
void Sphere(Mesh* m, uint32_t n) {
  const uint32_t rings = static_cast<uint32_t>(std::sqrt(n / 4.0));
  const uint32_t segments = 2 * rings;
  const uint64_t points = (rings + 1ull) * segments;
  if (!brim::VectorArray_resize(&m->points, points) ||
      !brim::PodArray_resize(brim::AsPod(&m->indices), 6ull * rings * segments))
    std::abort();
  for (uint32_t r = 0; r <= rings; ++r) {
    const double theta = M_PI * r / rings;
    for (uint32_t g = 0; g < segments; ++g) {
      const double phi = 2 * M_PI * g / segments;
      const uint64_t p = static_cast<uint64_t>(r) * segments + g;
      m->points.x.data[p] = static_cast<float>(std::sin(theta) * std::cos(phi));
      m->points.y.data[p] = static_cast<float>(std::sin(theta) * std::sin(phi));
      m->points.z.data[p] = static_cast<float>(std::cos(theta));
    }
  }
  uint64_t at = 0;
  for (uint32_t r = 0; r < rings; ++r) {
    for (uint32_t g = 0; g < segments; ++g) {
      const int32_t a = r * segments + g, b = r * segments + (g + 1) % segments;
      const int32_t c = a + segments, d = b + segments;
      const int32_t tri[6] = {a, c, b, b, c, d};
      for (int32_t v : tri) m->indices.data[at++] = v;
    }
  }
}

const Mesh& Input(int shape, uint32_t n) {
  static std::map<std::pair<int, uint32_t>, Mesh> cache;
  auto [it, fresh] = cache.try_emplace({shape, n});
  if (fresh) (shape == 0 ? Soup : Sphere)(&it->second, n);
  return it->second;
}

// Args: builder, triangles, shape (0 soup, 1 sphere), serial switch.
void BM_BuildTriangles(benchmark::State& state) {
  const uint32_t builder = static_cast<uint32_t>(state.range(0));
  const Mesh& m = Input(static_cast<int>(state.range(2)), static_cast<uint32_t>(state.range(1)));
  const int32_t was = brim::Parallel_set_serial(static_cast<int32_t>(state.range(3)));
  brim::BvhBuildOptions o;
  brim::BvhBuildOptions_init(&o);
  o.builder = builder;
  brim::Bvh tree;
  brim::Bvh_init(&tree);
  for (auto _ : state) {
    brim::Bvh_build_triangles(&tree, &m.points, &m.indices, &o);
    benchmark::DoNotOptimize(tree.node_count);
  }
  if (tree.node_count == 0 || tree.wide_node_count == 0) state.SkipWithError("no tree");
  state.counters["tris/s"] =
      benchmark::Counter(static_cast<double>(m.indices.count / 3), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["leaves"] = tree.leaf_count;
  state.counters["depth"] = tree.max_depth;
  brim::Bvh_free(&tree);
  brim::Parallel_set_serial(was);
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"builder", "tris", "sphere", "serial"});
  for (int serial : {0, 1}) {
    for (int shape : {0, 1}) {
      for (int64_t n : {100000, 1000000}) {
        for (int builder : {0, 1, 2}) b->Args({builder, n, shape, serial});
      }
    }
  }
}

BENCHMARK(BM_BuildTriangles)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
