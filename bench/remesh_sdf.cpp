// The SDF remesher: the cell vertex fit against Eigen's 3x3 symmetric
// eigen-solver doing the same fit (same samples, same cut-off, same clamp);
// contouring alone on a built field against OpenVDB's volumeToMesh
// (adaptivity 0) on its own level set of the same voxel size and band; and
// the whole remesh of a one-million-triangle sphere against OpenVDB's
// meshToLevelSet followed by volumeToMesh. Ours serial and on the pool,
// OpenVDB under tbb::global_control with 1 and with the pool's thread count.
//
// The field build alone, serial and on the pool, and a remesh at the default
// detail whose trees and field are cached against the same remesh uncached.
//
// Fit, one core each: taskset -c 0 bench_remesh_sdf --benchmark_filter=Qef
// The rest: bench_remesh_sdf --benchmark_filter='Contour|Remesh|Vdb|Field'
// Output hashes (serial and pool): bench_remesh_sdf --hashes
// Contouring alone N times, serial, for perf stat: bench_remesh_sdf --contour-runs=N
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/global_control.h>

#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <Eigen/Dense>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "remesh/sdf/sdf.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

// The amount of work in one iteration of either fit benchmark. Both pass iterations times this
// count to SetItemsProcessed, so the reported items per second are cells per second.
constexpr uint32_t kCells = 4096;
// Passed as both the minimum and the maximum resolution, which pins the grid. Voxel() derives
// OpenVDB's voxel size from it too, so changing it moves both sides of the comparison together.
constexpr int32_t kResolution = 96;

// One input of the fit: the first n entries of s are in use. Twelve is the number of edges of a
// cube, so there is room for one crossing per cell edge.
struct Cell {
  HermiteSample s[12];
  uint32_t n;
};

// Crossings of random planes through a random point of the unit cell: one
// to three plane families per cell, like faces, edges and corners.
const std::vector<Cell>& Cells() {
  // Built on the first call and then shared. Both fit benchmarks call Cells() ahead of their timed
  // loop, so generating the cells does not count.
  static const std::vector<Cell> cells = [] {
    // The fixed seed gives both fits the same cells, and repeated runs of one build too. Adding or
    // reordering draws from rng changes the cells that follow.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f), v(-1.0f, 1.0f);
    std::vector<Cell> out(kCells);
    for (Cell& c : out) {
      const float x[3] = {u(rng), u(rng), u(rng)};
      const int families = 1 + int(rng() % 3);
      float n[3][3];
      for (int f = 0; f < families; ++f) {
        float l = 0.0f;
        for (int k = 0; k < 3; ++k) n[f][k] = v(rng), l += n[f][k] * n[f][k];
        for (int k = 0; k < 3; ++k) n[f][k] /= std::sqrt(l);
      }
      // Gives 3 to 12 samples, which is what s[12] can hold. Since there are at most three
      // families, three samples are enough for each family to get at least one.
      c.n = 3 + rng() % 10;
      for (uint32_t i = 0; i < c.n; ++i) {
        // Deals the families out in turn: with two families and five samples the normals used are
        // 0, 1, 0, 1, 0.
        const float* nn = n[i % families];
        float d[3] = {v(rng), v(rng), v(rng)};
        // The part of d along the normal, taken off below so that the sample stays in the plane
        // through x. With normal (0, 0, 1) and d = (0.5, -0.2, 0.7), dn is 0.7 and the offset
        // becomes 0.4 * (0.5, -0.2, 0) = (0.2, -0.08, 0). The planes of a cell therefore meet in
        // x, up to rounding, while a sample may land a little outside the unit cell.
        const float dn = d[0] * nn[0] + d[1] * nn[1] + d[2] * nn[2];
        for (int k = 0; k < 3; ++k) {
          c.s[i].point[k] = x[k] + 0.4f * (d[k] - dn * nn[k]);
          c.s[i].normal[k] = nn[k];
        }
        c.s[i].valid = 1;
      }
    }
    return out;
  }();
  return cells;
}

// The box passed in is the unit cell the samples were made for. The 0.05f must stay equal to the
// factor in BM_QefEigen, or the two benchmarks no longer solve the same problem.
void BM_QefOurs(benchmark::State& state) {
  const std::vector<Cell>& cells = Cells();
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  for (auto _ : state) {
    float sum = 0.0f;
    for (const Cell& c : cells) {
      float out[3];
      Qef_solve(c.s, c.n, lo, hi, 0.05f, out);
      sum += out[0] + out[1] + out[2];
    }
    // Summing the results and handing the sum over here keeps the compiler from dropping the fits
    // as unused work.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
  state.counters["threads"] = 1;
}

// Finds the x with the least sum of squared distances to the sample planes. With the mean m as
// origin it solves a * y = b, where a sums n * n^T and b sums n * (n . (p - m)), through a
// pseudo-inverse built from the eigenvalues of a, and returns m + y.
void BM_QefEigen(benchmark::State& state) {
  const std::vector<Cell>& cells = Cells();
  for (auto _ : state) {
    float sum = 0.0f;
    for (const Cell& c : cells) {
      // The mean of the sample points comes first because it is the origin of the solve: along
      // directions that the cut-off drops, the result stays at m.
      Eigen::Vector3f m = Eigen::Vector3f::Zero();
      for (uint32_t i = 0; i < c.n; ++i) m += Eigen::Vector3f(c.s[i].point[0], c.s[i].point[1], c.s[i].point[2]);
      m /= float(c.n);
      Eigen::Matrix3f a = Eigen::Matrix3f::Zero();
      Eigen::Vector3f b = Eigen::Vector3f::Zero();
      for (uint32_t i = 0; i < c.n; ++i) {
        const Eigen::Vector3f n(c.s[i].normal[0], c.s[i].normal[1], c.s[i].normal[2]);
        const Eigen::Vector3f p(c.s[i].point[0], c.s[i].point[1], c.s[i].point[2]);
        a += n * n.transpose();
        b += (p - m).dot(n) * n;
      }
      // The matrix is symmetric and positive semi-definite, and as the normals have unit length
      // its eigenvalues add up to the sample count.
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> es(a);
      const Eigen::Vector3f l = es.eigenvalues();
      // The cut-off is relative to the largest eigenvalue. Five samples of a single plane give
      // eigenvalues 0, 0 and 5, so the limit is 0.25 and the inverses are 0, 0 and 0.2: the point
      // moves along the plane normal and keeps the mean's place within the plane.
      const float big = l.maxCoeff();
      Eigen::Vector3f inv = Eigen::Vector3f::Zero();
      // With a matrix that is practically zero the inverses stay zero and the result is the mean,
      // so nothing is divided by a vanishing eigenvalue.
      if (big > 1e-12f)
        for (int k = 0; k < 3; ++k) inv[k] = l[k] >= 0.05f * big ? 1.0f / l[k] : 0.0f;
      const Eigen::Matrix3f& v = es.eigenvectors();
      Eigen::Vector3f x = m + v * inv.asDiagonal() * v.transpose() * b;
      // Keeps the vertex strictly inside the unit cell: a solution at 1.03 becomes 0.9999. The
      // bounds fit the unit cell alone, where lo is 0 and hi is 1.
      x = x.cwiseMax(1e-4f).cwiseMin(1.0f - 1e-4f);
      sum += x.sum();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kCells);
  state.counters["threads"] = 1;
}

// A uv sphere of 2 x rings x segments triangles.
const Geometry* Sphere() {
  // Built once, on the first call, and kept for the whole process, so the returned pointer stays
  // valid and callers must not free it. With 500 rings and 1000 segments it has 501,000 points and
  // 1,000,000 triangles.
  static Geometry g = [] {
    Geometry s;
    Geometry_init(&s);
    const uint32_t rings = 500, segments = 1000;
    (void)VectorArray_resize(&s.positions, uint64_t{rings + 1} * segments);
    // Rings 0 and 500 are the poles, stored as full rings of points that practically coincide.
    // That lets the index arithmetic treat each ring alike.
    for (uint32_t r = 0; r <= rings; ++r)
      for (uint32_t k = 0; k < segments; ++k) {
        // The angle t runs from pole to pole with both ends included, while p stops one step short
        // of a full turn, so the seam column is not stored twice.
        const double t = M_PI * r / rings, p = 2 * M_PI * k / segments;
        VectorArray_set(&s.positions, uint64_t{r} * segments + k,
                        Vec3{float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))});
      }
    // The modulo closes the seam: at(2, 1000) is 2000, the same point as at(2, 0).
    auto at = [&](uint32_t r, uint32_t k) { return int32_t(r * segments + k % segments); };
    // Emptying the array before pushing the 0 leaves exactly one leading offset, whatever
    // Geometry_init put there.
    PodArray_truncate(AsPod(&s.face_offsets), 0);
    (void)IntArray_push(&s.face_offsets, 0);
    // Adds the corners first and then their running count, so the offset pushed is the end of this
    // face and the start of the next. After f faces there are f + 1 offsets, and face k owns the
    // corners from offset k up to offset k + 1.
    auto tri = [&](int32_t a, int32_t b, int32_t c) {
      (void)IntArray_push(&s.corner_points, a);
      (void)IntArray_push(&s.corner_points, b);
      (void)IntArray_push(&s.corner_points, c);
      (void)IntArray_push(&s.face_offsets, int32_t(s.corner_points.count));
    };
    for (uint32_t r = 0; r < rings; ++r)
      for (uint32_t k = 0; k < segments; ++k) {
        // Both triangles of a grid cell run counterclockwise seen from outside, so their normals
        // point away from the centre.
        tri(at(r, k), at(r + 1, k), at(r + 1, k + 1));
        tri(at(r, k), at(r + 1, k + 1), at(r, k + 1));
      }
    // The arrays above were filled directly, so this call has to come after the last write.
    Geometry_invalidate(&s);
    return s;
  }();
  return &g;
}

// One remesh at the given detail (0: the fixed resolution above).
uint64_t Remesh_once(float detail) {
  // With a positive detail the range 96 to 768 leaves the resolution to the detail; otherwise both
  // bounds are kResolution. The result is freed here, so callers can loop without piling up
  // memory, and its release is part of what they time.
  Geometry out;
  if (detail > 0.0f)
    Remesh_sdf(Sphere(), detail, 6.0f, 96, 768, 0.0f, 0, 0, &out);
  else
    Remesh_sdf(Sphere(), 0.0f, 6.0f, kResolution, kResolution, 0.0f, 0, 0, &out);
  const uint64_t faces = Geometry_face_count(&out);
  Geometry_free(&out);
  return faces;
}

// The whole remesh without the process-wide cache, so every iteration
// builds its trees and field.
void BM_RemeshOurs(benchmark::State& state) {
  const bool pool = state.range(0) != 0;
  // The environment is shared by the whole process, so the variable is removed again after the
  // loop. Left set, it would also switch the cache off for BM_RemeshDefaultSecond.
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  Parallel_set_serial(pool ? 0 : 1);
  uint64_t faces = 0;
  for (auto _ : state) faces = Remesh_once(0.0f);
  // The serial switch is process-wide as well. Back at 0, it lets later benchmarks that do not set
  // it, such as BM_RemeshDefaultFirst, run on the pool they report.
  Parallel_set_serial(0);
  unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
  state.counters["faces"] = double(faces);
  state.counters["threads"] = pool ? double(Parallel_thread_count()) : 1.0;
}

// At the default detail (resolution 264), uncached: the first call; and a
// call whose trees and field the cache already holds: the second.
void BM_RemeshDefaultFirst(benchmark::State& state) {
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  uint64_t faces = 0;
  for (auto _ : state) faces = Remesh_once(0.5f);
  unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
  state.counters["faces"] = double(faces);
  state.counters["threads"] = double(Parallel_thread_count());
}

// Depends on the cache variable being unset, which the benchmarks that set it see to on their way
// out. The call ahead of the loop is not timed.
void BM_RemeshDefaultSecond(benchmark::State& state) {
  (void)Remesh_once(0.5f);  // fills the cache
  uint64_t faces = 0;
  for (auto _ : state) faces = Remesh_once(0.5f);
  state.counters["faces"] = double(faces);
  state.counters["threads"] = double(Parallel_thread_count());
}

// The field build alone at the default detail, uncached, serial and on the
// pool.
void BM_FieldOurs(benchmark::State& state) {
  const bool pool = state.range(0) != 0;
  SdfOptions o;
  SdfOptions_init(&o);
  Parallel_set_serial(pool ? 0 : 1);
  uint64_t slots = 0;
  for (auto _ : state) {
    // The field is made and freed inside the loop, so each iteration starts from an empty one and
    // its allocation and release are part of the time.
    SdfField field;
    SdfField_init(&field);
    SdfField_evaluate(&field, Sphere(), &o, nullptr, 0);
    // Read before SdfField_free; it is reported as the brick count.
    slots = field.slot_count;
    SdfField_free(&field);
  }
  Parallel_set_serial(0);
  state.counters["bricks"] = double(slots);
  state.counters["threads"] = pool ? double(Parallel_thread_count()) : 1.0;
}

// Builds the field and the accel once, untimed and before the serial switch is set, then times
// SdfField_to_mesh on them. The build is thus the same for both pool arguments and only contouring
// differs.
void BM_ContourOurs(benchmark::State& state) {
  const bool pool = state.range(0) != 0;
  SdfOptions o;
  SdfOptions_init(&o);
  o.min_resolution = o.max_resolution = kResolution;
  SdfField field;
  SdfField_init(&field);
  SdfAccel accel;
  // SdfField_build gets the accel zeroed. The cast to void* keeps compilers from warning about a
  // memset on a class type.
  std::memset(static_cast<void*>(&accel), 0, sizeof(accel));
  // Leaving before the loop makes a failed build show up as an error and not as a timing.
  if (!SdfField_build(&field, Sphere(), &o, &accel)) {
    state.SkipWithError("field build failed");
    return;
  }
  SdfMeshOptions mo;
  SdfMeshOptions_init(&mo);
  // Only a pointer to the local accel is stored, so the accel is freed after the last contouring.
  mo.accel = &accel;
  Parallel_set_serial(pool ? 0 : 1);
  uint64_t faces = 0;
  for (auto _ : state) {
    Geometry out;
    SdfField_to_mesh(&out, &field, &mo);
    faces = Geometry_face_count(&out);
    Geometry_free(&out);
  }
  Parallel_set_serial(0);
  SdfAccel_free(&accel);
  SdfField_free(&field);
  state.counters["faces"] = double(faces);
  state.counters["threads"] = pool ? double(Parallel_thread_count()) : 1.0;
}

// The unit sphere is 2 across, so this is 2 / 96, about 0.0208. It must follow the sphere's size
// if that changes.
float Voxel() { return 2.0f / float(kResolution); }

// Copies the sphere into OpenVDB's own point and triangle vectors and builds the level set from
// them. Dividing the corner count by three holds because Sphere() makes nothing but triangles.
openvdb::FloatGrid::Ptr Vdb_level_set() {
  const Geometry* g = Sphere();
  std::vector<openvdb::Vec3s> points(g->positions.count);
  for (uint64_t i = 0; i < points.size(); ++i)
    points[i] = openvdb::Vec3s(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]);
  std::vector<openvdb::Vec3I> tris(g->corner_points.count / 3);
  for (uint64_t t = 0; t < tris.size(); ++t)
    tris[t] = openvdb::Vec3I(g->corner_points.data[3 * t], g->corner_points.data[3 * t + 1],
                             g->corner_points.data[3 * t + 2]);
  // Points go in as world coordinates and the transform maps them to voxels. The 6.0f below is a
  // half width counted in voxels, here 6 * 2 / 96 = 0.125 in world units, and has to match the
  // 6.0f given to Remesh_sdf.
  const auto xform = openvdb::math::Transform::createLinearTransform(Voxel());
  return openvdb::tools::meshToLevelSet<openvdb::FloatGrid>(*xform, points, tris, 6.0f);
}

// Extracts the surface at value 0 and returns a triangle count in which a quad counts as two: 10
// triangles and 100 quads give 210.
size_t Vdb_contour(const openvdb::FloatGrid& grid) {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> tris;
  std::vector<openvdb::Vec4I> quads;
  openvdb::tools::volumeToMesh(grid, points, tris, quads, 0.0, 0.0);
  return tris.size() + 2 * quads.size();
}

size_t Vdb_threads(bool pool) { return pool ? Parallel_thread_count() : 1; }

// Fetches the sphere before the loop so that building it is not timed. The loop then covers the
// copy into OpenVDB's vectors, the level set and the contouring.
void BM_VdbRemesh(benchmark::State& state) {
  openvdb::initialize();
  const bool pool = state.range(0) != 0;
  (void)Sphere();
  // The limit holds for as long as this object lives, so it must stay a named local that spans the
  // loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, Vdb_threads(pool));
  size_t faces = 0;
  // The temporary grid pointer lives until the end of the full expression, so the grid is still
  // there while Vdb_contour reads it.
  for (auto _ : state) faces = Vdb_contour(*Vdb_level_set());
  state.counters["faces"] = double(faces);
  state.counters["threads"] = double(Vdb_threads(pool));
}

void BM_VdbContour(benchmark::State& state) {
  openvdb::initialize();
  const bool pool = state.range(0) != 0;
  // Built before the thread limit takes hold and outside the loop, so the limit applies to
  // contouring alone.
  const openvdb::FloatGrid::Ptr grid = Vdb_level_set();
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, Vdb_threads(pool));
  size_t faces = 0;
  for (auto _ : state) faces = Vdb_contour(*grid);
  state.counters["faces"] = double(faces);
  state.counters["threads"] = double(Vdb_threads(pool));
}

BENCHMARK(BM_QefOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QefEigen)->Unit(benchmark::kMicrosecond);
// The settings chained here become part of the benchmark's name, such as
// BM_ContourOurs/pool:0/real_time, and main looks results up by that name. Real time is used
// because the main thread's CPU time would leave out the work of the pool.
BENCHMARK(BM_ContourOurs)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed iteration count adds iterations:1 to the name, so changing it means changing the rows in
// main as well.
BENCHMARK(BM_RemeshOurs)->ArgName("pool")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldOurs)->ArgName("pool")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemeshDefaultFirst)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemeshDefaultSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VdbContour)->ArgName("pool")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VdbRemesh)->ArgName("pool")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ peer side
// bench/remesh_sdf_peers.sh writes the sphere for the peer, times our
// remesh at the default detail on one core, and measures both results
// against the sphere.

void Write_obj(const Geometry* g, const std::string& path) {
  // Nothing is written if the file cannot be opened. Nine significant digits are enough to read
  // back the same float.
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return;
  for (uint64_t i = 0; i < g->positions.count; ++i)
    std::fprintf(f, "v %.9g %.9g %.9g\n", g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]);
  // One face lies between two neighbouring offsets. Writing the test as k + 1 < count also copes
  // with an empty array, where count - 1 would wrap around.
  for (uint64_t k = 0; k + 1 < g->face_offsets.count; ++k) {
    std::fputc('f', f);
    // Corner indices start at 0 here and at 1 in OBJ files, hence the + 1.
    for (int32_t c = g->face_offsets.data[k]; c < g->face_offsets.data[k + 1]; ++c)
      std::fprintf(f, " %d", g->corner_points.data[c] + 1);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

// Writes sphere.obj and ours.obj into the folder; prints the time of one
// uncached remesh at detail 0.5 on the calling thread alone.
int Dump(const std::string& dir) {
  const Geometry* g = Sphere();
  Write_obj(g, dir + "/sphere.obj");
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  Parallel_set_serial(1);
  // Keeps the fastest of three runs, starting from a value that a real run stays below.
  double best = 1e30;
  uint64_t faces = 0;
  for (int run = 0; run < 3; ++run) {
    Geometry out;
    // The clock spans Remesh_sdf alone; counting, writing and freeing come after it is read.
    const auto t0 = std::chrono::steady_clock::now();
    Remesh_sdf(g, 0.5f, 6.0f, 96, 768, 0.0f, 0, 0, &out);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    best = ms < best ? ms : best;
    faces = Geometry_face_count(&out);
    if (run == 0) Write_obj(&out, dir + "/ours.obj");
    Geometry_free(&out);
  }
  Parallel_set_serial(0);
  // The 2 is the sphere's diameter, as in Voxel(), so this is the edge of one grid cell at the
  // resolution used.
  const float voxel = 2.0f / float(SdfField_resolution(96, 768, 0.25f));
  std::printf("ours remesh_sdf threads=1 best=%.1f ms faces=%llu voxel=%.9g\n", best, (unsigned long long)faces, voxel);
  return 0;
}

using Kernel = CGAL::Simple_cartesian<double>;
using CgalMesh = CGAL::Surface_mesh<Kernel::Point_3>;

// Handles v and f lines and skips the rest. Faces look their vertices up in v, so a vertex has to
// appear in the file before the faces that use it.
bool Read_obj(const std::string& path, CgalMesh* m) {
  std::ifstream in(path);
  if (!in) return false;
  std::vector<CgalMesh::Vertex_index> v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string tag;
    ss >> tag;
    if (tag == "v") {
      double x, y, z;
      ss >> x >> y >> z;
      v.push_back(m->add_vertex(Kernel::Point_3(x, y, z)));
    } else if (tag == "f") {
      // The number parse stops at the first non-digit, so a corner written as 7/2/3 yields 7,
      // stored as index 6.
      std::vector<uint32_t> f;
      std::string t;
      while (ss >> t) f.push_back(uint32_t(std::stoul(t)) - 1);
      // Cuts a polygon into a fan around its first corner: 0 1 2 3 becomes (0, 1, 2) and (0, 2,
      // 3). With fewer than three corners the loop adds nothing.
      for (size_t k = 1; k + 1 < f.size(); ++k) m->add_face(v[f[0]], v[f[k]], v[f[k + 1]]);
    }
  }
  return true;
}

// Symmetric Hausdorff distance of each result to the source sphere.
int Hausdorff(int argc, char** argv, int at) {
  CgalMesh source;
  // The first path is the reference and at least one result must follow it. With --hausdorff
  // sphere.obj ours.obj, at is 2 and argc is 4, so the loop runs once, for index 3.
  if (at + 1 >= argc || !Read_obj(argv[at], &source)) return 1;
  for (int i = at + 1; i < argc; ++i) {
    CgalMesh m;
    if (!Read_obj(argv[i], &m)) return 1;
    namespace PMP = CGAL::Polygon_mesh_processing;
    // An estimate from sampled points. At 4000 points per unit of area, a result close to the unit
    // sphere, whose area is about 12.57, gets some 50,000 of them on its faces.
    const double d = PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
        m, source, CGAL::parameters::number_of_points_per_area_unit(4000));
    std::printf("hausdorff %s %.6g faces=%zu\n", argv[i], d, size_t(m.number_of_faces()));
  }
  return 0;
}

// Byte hash of every output array, so a speed-up can be checked to leave
// the mesh bit for bit as it was.
uint64_t Fnv(uint64_t h, const void* data, uint64_t bytes) {
  const auto* b = static_cast<const unsigned char*>(data);
  // Each byte is mixed in before the multiplication, which wraps modulo 2^64, so the order of the
  // bytes matters. Passing h back in chains several arrays into one hash.
  for (uint64_t i = 0; i < bytes; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Hashes the positions and normals one axis at a time, then the corners and offsets, with 4 bytes
// per element. Hashes can be compared only while this order and the start value stay as they are.
uint64_t Mesh_hash(const Geometry* g) {
  uint64_t h = 1469598103934665603ull;
  const uint64_t n = g->positions.count, m = g->normals.count;
  h = Fnv(h, g->positions.x.data, n * 4), h = Fnv(h, g->positions.y.data, n * 4), h = Fnv(h, g->positions.z.data, n * 4);
  h = Fnv(h, g->normals.x.data, m * 4), h = Fnv(h, g->normals.y.data, m * 4), h = Fnv(h, g->normals.z.data, m * 4);
  h = Fnv(h, g->corner_points.data, g->corner_points.count * 4);
  return Fnv(h, g->face_offsets.data, g->face_offsets.count * 4);
}

// Prints the hash of the contouring and remesh outputs timed above, on one
// worker and on the pool.
int Hashes() {
  // With the cache on, the pool pass could pick up what the serial pass had built, and equal
  // hashes would prove little.
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  for (int serial : {1, 0}) {
    // Set before the field build, so here the build too runs in the mode being checked, unlike in
    // BM_ContourOurs.
    Parallel_set_serial(serial);
    const char* side = serial ? "serial" : "pool";
    SdfOptions o;
    SdfOptions_init(&o);
    o.min_resolution = o.max_resolution = kResolution;
    SdfField field;
    SdfField_init(&field);
    SdfAccel accel;
    std::memset(static_cast<void*>(&accel), 0, sizeof(accel));
    if (!SdfField_build(&field, Sphere(), &o, &accel)) return 1;
    // Contours the same field with the accel and without it, so both ways through SdfField_to_mesh
    // get a hash.
    for (int hermite : {1, 0}) {
      SdfMeshOptions mo;
      SdfMeshOptions_init(&mo);
      mo.accel = hermite ? &accel : nullptr;
      Geometry out;
      SdfField_to_mesh(&out, &field, &mo);
      std::printf("hash contour %s accel=%d faces=%llu %016llx\n", side, hermite,
                  (unsigned long long)Geometry_face_count(&out), (unsigned long long)Mesh_hash(&out));
      Geometry_free(&out);
    }
    SdfAccel_free(&accel);
    SdfField_free(&field);
    // Two details and two offsets give four remesh lines, which with the two contour lines makes
    // six per mode. Compare a serial line with the pool line that has the same settings.
    const float details[2] = {0.0f, 0.5f};
    for (float detail : details)
      for (int32_t offset : {0, 2}) {
        Geometry out;
        if (detail > 0.0f)
          Remesh_sdf(Sphere(), detail, 6.0f, 96, 768, 0.0f, offset, 0, &out);
        else
          Remesh_sdf(Sphere(), 0.0f, 6.0f, kResolution, kResolution, 0.0f, offset, 1, &out);
        std::printf("hash remesh %s detail=%.1f offset=%d faces=%llu %016llx\n", side, detail, offset,
                    (unsigned long long)Geometry_face_count(&out), (unsigned long long)Mesh_hash(&out));
        Geometry_free(&out);
      }
  }
  Parallel_set_serial(0);
  unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
  return 0;
}

// Builds the field once and contours it the given number of times on the
// calling thread, for instruction counts (perf stat) of contouring alone:
// the difference between two run counts.
int Contour_runs(int runs) {
  // Counts from --contour-runs=1 and --contour-runs=11 differ by ten contourings, because the
  // setup is the same in both. With 0 runs just the setup remains.
  SdfOptions o;
  SdfOptions_init(&o);
  o.min_resolution = o.max_resolution = kResolution;
  SdfField field;
  SdfField_init(&field);
  SdfAccel accel;
  std::memset(static_cast<void*>(&accel), 0, sizeof(accel));
  Parallel_set_serial(1);
  if (!SdfField_build(&field, Sphere(), &o, &accel)) return 1;
  SdfMeshOptions mo;
  SdfMeshOptions_init(&mo);
  mo.accel = &accel;
  uint64_t faces = 0;
  for (int r = 0; r < runs; ++r) {
    Geometry out;
    SdfField_to_mesh(&out, &field, &mo);
    // Summed over the runs, so the printed number is the faces of one mesh times the run count.
    faces += Geometry_face_count(&out);
    Geometry_free(&out);
  }
  Parallel_set_serial(0);
  SdfAccel_free(&accel);
  SdfField_free(&field);
  std::printf("contour runs=%d faces=%llu\n", runs, (unsigned long long)faces);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The number compared is the length of the prefix, 7 here and 15 for --contour-runs=, and it
    // also marks where the value starts. The first of these switches found decides, and main
    // returns without running a benchmark.
    if (std::strncmp(argv[i], "--dump=", 7) == 0) return Dump(argv[i] + 7);
    if (std::strcmp(argv[i], "--hashes") == 0) return Hashes();
    if (std::strncmp(argv[i], "--contour-runs=", 15) == 0) return Contour_runs(std::atoi(argv[i] + 15));
    if (std::strcmp(argv[i], "--hausdorff") == 0) return Hausdorff(argc, argv, i + 1);
  }
  // Each row names two benchmarks by their full registered names. A change to an argument name, an
  // iteration count or UseRealTime above has to be repeated here.
  return bench_ratio::RatioMain(
      argc, argv,
      {{"fit: ours over Eigen's eigen-solver, one thread each", "BM_QefOurs", "BM_QefEigen", false},
       {"contouring: ours over volumeToMesh, one thread each", "BM_ContourOurs/pool:0/real_time",
        "BM_VdbContour/pool:0/real_time", false},
       {"contouring: ours over volumeToMesh, pool each", "BM_ContourOurs/pool:1/real_time",
        "BM_VdbContour/pool:1/real_time", false},
       {"remesh: ours over meshToLevelSet + volumeToMesh, one thread each",
        "BM_RemeshOurs/pool:0/iterations:1/real_time", "BM_VdbRemesh/pool:0/iterations:1/real_time", false},
       {"remesh: ours over meshToLevelSet + volumeToMesh, pool each", "BM_RemeshOurs/pool:1/iterations:1/real_time",
        "BM_VdbRemesh/pool:1/iterations:1/real_time", false},
       {"contouring: our pool over our serial run", "BM_ContourOurs/pool:1/real_time",
        "BM_ContourOurs/pool:0/real_time", false},
       {"remesh: our pool over our serial run", "BM_RemeshOurs/pool:1/iterations:1/real_time",
        "BM_RemeshOurs/pool:0/iterations:1/real_time", false},
       {"field build at detail 0.5: our pool over our serial run", "BM_FieldOurs/pool:1/iterations:1/real_time",
        "BM_FieldOurs/pool:0/iterations:1/real_time", false},
       {"remesh at detail 0.5: cached second call over the first, pool each",
        "BM_RemeshDefaultSecond/iterations:1/real_time", "BM_RemeshDefaultFirst/iterations:1/real_time", false}});
}
