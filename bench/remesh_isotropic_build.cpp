// The isotropic remesher's working mesh round trip on a one-million-triangle
// closed torus: ours builds it from the indexed triangles (corner tables,
// pairing, fans, source snapshot, normals, valences) and writes the
// triangle mesh back with per-point normals; serial (every loop inline) and
// on the pool, the two results equal byte for byte in every iteration
// (compared off the clock).
// Peers on the same triangles, one thread each: OpenMesh's TriMesh and
// CGAL's Surface_mesh built face by face, vertex normals computed, points,
// normals and corner indices read back into flat arrays.
#include <benchmark/benchmark.h>

#include <CGAL/Polygon_mesh_processing/compute_normal.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "remesh/isotropic/remesh_internal.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

constexpr uint32_t kRings = 500, kSegments = 1000;  // 1,000,000 triangles

// A closed torus of main radius 3 and tube radius 1, with r stepping round the tube and s round
// the main circle. The constructor does all the work: positions, corner indices, then offsets.
struct Input {
  Geometry g;
  Input() {
    Geometry_init(&g);
    const uint64_t n = uint64_t{kRings} * kSegments, t = 2 * n;
    VectorArray_resize(&g.positions, n);
    for (uint32_t r = 0; r < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s) {
        const double u = 2 * M_PI * s / kSegments, v = 2 * M_PI * r / kRings;
        VectorArray_set(&g.positions, uint64_t{r} * kSegments + s,
                        Vec3{static_cast<float>((3 + std::cos(v)) * std::cos(u)),
                             static_cast<float>((3 + std::cos(v)) * std::sin(u)), static_cast<float>(std::sin(v))});
      }
    PodArray_resize(AsPod(&g.corner_points), 3 * t);
    PodArray_resize(AsPod(&g.face_offsets), t + 1);
    // Wraps both indices, so the seams reuse the first row and column instead of doubling points:
    // the last quad, r = 499 and s = 999, has its far corner at index 0. Each edge thus has two
    // faces.
    auto at = [](uint32_t r, uint32_t s) { return static_cast<int32_t>((r % kRings) * kSegments + s % kSegments); };
    int32_t* c = g.corner_points.data;
    for (uint32_t r = 0; r < kRings; ++r)
      for (uint32_t s = 0; s < kSegments; ++s) {
        // The two triangles share the diagonal from (r, s) to (r + 1, s + 1), both wound so that
        // their normals point out of the tube.
        const int32_t q[6] = {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s)};
        for (int k = 0; k < 6; ++k) *c++ = q[k];
      }
    for (uint64_t f = 0; f <= t; ++f) g.face_offsets.data[f] = static_cast<int32_t>(3 * f);
  }
};

const Geometry& Torus() {
  static Input* in = new Input;
  return in->g;
}

// Positions, normals and corner indices go into one value in a fixed order. The factor 31 makes
// that order count, so swapped x and y arrays would change the result; overflow simply wraps, as
// unsigned arithmetic does. The face offsets stay out, and BM_Ours compares the face count
// separately.
uint64_t Result_hash(const Geometry* r) {
  uint64_t h = 0;
  for (const VectorArray* v : {&r->positions, &r->normals})
    for (const FloatArray* a : {&v->x, &v->y, &v->z}) h = h * 31 + PodArray_hash(AsPod(a));
  return h * 31 + PodArray_hash(AsPod(&r->corner_points));
}

// The serial switch is set just for this call and then restored. The caller owns the returned
// geometry and must free it.
Geometry Round_trip(bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  Geometry r = Remesh_build_and_output(Torus(), nullptr);
  Parallel_set_serial(was);
  return r;
}

void BM_Ours(benchmark::State& state) {
  const bool serial = state.range(0) == 0;
  // The reference is made once, on the first call, and serially even when just the pool run is
  // selected. The library may call this function several times while it settles the iteration
  // count, and the static keeps the reference from being rebuilt.
  static const uint64_t serial_hash = [] {
    Geometry r = Round_trip(true);
    const uint64_t h = Result_hash(&r);
    Geometry_free(&r);
    return h;
  }();
  for (auto _ : state) {
    Geometry r = Round_trip(serial);
    // The comparison with the serial bytes stays off the clock.
    state.PauseTiming();
    if (Geometry_face_count(&r) != Geometry_face_count(&Torus())) state.SkipWithError("round trip lost faces");
    else if (Result_hash(&r) != serial_hash) state.SkipWithError("result differs from the serial run");
    // The clock runs again for the free, as the peers' meshes and arrays are also destroyed inside
    // their timed loops.
    state.ResumeTiming();
    Geometry_free(&r);
  }
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_OpenMesh(benchmark::State& state) {
  using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
  const Geometry& g = Torus();
  const uint64_t points = Geometry_point_count(&g), faces = Geometry_face_count(&g);
  std::vector<Mesh::VertexHandle> v(points);
  for (auto _ : state) {
    Mesh m;
    // A closed torus has V - E + F = 0, hence V + F edges: 500,000 + 1,000,000 = 1,500,000.
    m.reserve(points, points + faces, faces);
    for (uint64_t i = 0; i < points; ++i)
      v[i] = m.add_vertex(Mesh::Point(g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]));
    const int32_t* k = g.corner_points.data;
    for (uint64_t f = 0; f < faces; ++f) m.add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
    // Normals are optional storage in OpenMesh. Both kinds must be requested before
    // update_normals, which derives the vertex normals from the face normals.
    m.request_face_normals();
    m.request_vertex_normals();
    m.update_normals();
    std::vector<float> xyz(3 * points), normals(3 * points);
    for (const auto vh : m.vertices()) {
      const auto p = m.point(vh);
      const auto n = m.normal(vh);
      for (int d = 0; d < 3; ++d) xyz[3 * vh.idx() + d] = p[d], normals[3 * vh.idx() + d] = n[d];
    }
    std::vector<int32_t> corners;
    corners.reserve(3 * faces);
    for (const auto fh : m.faces())
      for (const auto fv : m.fv_range(fh)) corners.push_back(fv.idx());
    // Keeps the optimiser from dropping a read-back whose results are otherwise unused.
    benchmark::DoNotOptimize(corners.data());
    benchmark::DoNotOptimize(normals.data());
  }
  state.counters["threads"] = 1;
}

// Takes the same steps as BM_OpenMesh, with a float kernel so that the coordinates keep the width
// of the input's.
void BM_Cgal(benchmark::State& state) {
  using Kernel = CGAL::Simple_cartesian<float>;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  const Geometry& g = Torus();
  const uint64_t points = Geometry_point_count(&g), faces = Geometry_face_count(&g);
  std::vector<Mesh::Vertex_index> v(points);
  for (auto _ : state) {
    Mesh m;
    m.reserve(Mesh::size_type(points), Mesh::size_type(points + faces), Mesh::size_type(faces));
    for (uint64_t i = 0; i < points; ++i)
      v[i] = m.add_vertex(Kernel::Point_3(g.positions.x.data[i], g.positions.y.data[i], g.positions.z.data[i]));
    const int32_t* k = g.corner_points.data;
    for (uint64_t f = 0; f < faces; ++f) m.add_face(v[k[3 * f]], v[k[3 * f + 1]], v[k[3 * f + 2]]);
    auto vnormals = m.add_property_map<Mesh::Vertex_index, Kernel::Vector_3>("v:normals").first;
    CGAL::Polygon_mesh_processing::compute_vertex_normals(m, vnormals);
    std::vector<float> xyz(3 * points), normals(3 * points);
    for (const auto vi : m.vertices()) {
      const auto& p = m.point(vi);
      const auto& n = vnormals[vi];
      // Nothing has been removed from the mesh, so its indices run without gaps and can address
      // the flat arrays directly.
      for (int d = 0; d < 3; ++d) xyz[3 * vi.idx() + d] = p[d], normals[3 * vi.idx() + d] = n[d];
    }
    std::vector<int32_t> corners;
    corners.reserve(3 * faces);
    for (const auto f : m.faces())
      for (const auto vi : CGAL::vertices_around_face(m.halfedge(f), m)) corners.push_back(static_cast<int32_t>(vi.idx()));
    benchmark::DoNotOptimize(corners.data());
    benchmark::DoNotOptimize(normals.data());
  }
  state.counters["threads"] = 1;
}

BENCHMARK(BM_Ours)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenMesh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The registrations above fix no iteration count, so these run names carry no iterations part,
  // as in BM_Ours/pool:0/real_time. Adding Iterations there would change the names and call for
  // new strings here.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"ours serial over OpenMesh, one thread each", "BM_Ours/pool:0/real_time", "BM_OpenMesh/real_time", false},
       {"ours serial over CGAL, one thread each", "BM_Ours/pool:0/real_time", "BM_Cgal/real_time", false},
       {"our pool over our serial run", "BM_Ours/pool:1/real_time", "BM_Ours/pool:0/real_time", false}});
}
