// The simplifier on shapes it recognises: a machined part of about
// 1,000,000 triangles (planes, a filleted bracket, cylinders, a cone) to
// 10 % and a UV sphere of 998,000 triangles to 5 % (the geodesic
// replacement). Ours runs under the serial switch and on the pool; the
// peers on one thread each: the mesh optimiser library's simplifier, a peer
// geometry library's edge collapse with its plane-quadric policies and a
// half-edge library's decimater with its quadric and normal-flipping
// modules. After the runs, per input and result: the symmetric Hausdorff
// distance to the input and the largest distance of points on the input's
// sharp edges to the result (both over the bounding-box diagonal), and for
// ours the share of the shape detection (primitives, coplanar regions,
// closed shape) in the whole run, from the profile columns.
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
#include <OpenMesh/Tools/Decimater/ModNormalFlippingT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry/record/geometry.h"
#include "ratio_report.h"
#include "remesh_bench_inputs.h"
#include "remesh/decimate/decimate.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"

using namespace brim;

namespace {

using remesh_bench::From_geometry;
using remesh_bench::Kernel;
using remesh_bench::Surface;
using remesh_bench::To_surface;
namespace SMS = CGAL::Surface_mesh_simplification;
namespace PMP = CGAL::Polygon_mesh_processing;
using OmMesh = OpenMesh::TriMesh_ArrayKernelT<>;

// A growing triangle mesh with three floats per vertex and three indices per triangle. Pieces
// added by separate calls share no vertices even where they touch, so their outlines remain open
// borders. Sharp_edge_points relies on this to find the rims and box edges.
struct Soup {
  std::vector<float> xyz;
  std::vector<unsigned int> indices;
  // Samples at(u, v) on a grid of nu by nv cells and adds two triangles per cell. Their normals
  // point along (du x dv), so the direction in which the callback sweeps u and v decides which
  // side faces out.
  void sheet(uint32_t nu, uint32_t nv, bool wrap, const std::function<void(double, double, double*)>& at) {
    // Indices are relative to what the soup already holds, so the base is taken before the first
    // vertex is added.
    const unsigned int base = static_cast<unsigned int>(xyz.size() / 3);
    // A wrapped sheet leaves out its last column because it would repeat the first: 512 cells use
    // 512 columns, while an open sheet of 128 cells needs 129.
    const uint32_t cols = wrap ? nu : nu + 1;
    for (uint32_t j = 0; j <= nv; ++j)
      for (uint32_t i = 0; i < cols; ++i) {
        double p[3];
        at(double(i) / nu, double(j) / nv, p);
        xyz.insert(xyz.end(), {float(p[0]), float(p[1]), float(p[2])});
      }
    // With wrap, id(512, j) comes back to id(0, j). Without it, i stays below cols and the modulo
    // changes nothing.
    auto id = [&](uint32_t i, uint32_t j) { return base + j * cols + (i % cols); };
    for (uint32_t j = 0; j < nv; ++j)
      for (uint32_t i = 0; i < nu; ++i) {
        const unsigned int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
        indices.insert(indices.end(), {a, b, c, a, c, d});
      }
  }
  // A fan disc at height z facing up or down, centred at (cx, cy).
  void cap(double cx, double cy, double r, double z, uint32_t n, bool up) {
    // The centre sits at base and the rim follows from base + 1.
    const unsigned int base = static_cast<unsigned int>(xyz.size() / 3);
    xyz.insert(xyz.end(), {float(cx), float(cy), float(z)});
    for (uint32_t i = 0; i < n; ++i)
      xyz.insert(xyz.end(), {float(cx + r * std::cos(2 * M_PI * i / n)), float(cy + r * std::sin(2 * M_PI * i / n)),
                             float(z)});
    for (uint32_t i = 0; i < n; ++i) {
      // The modulo closes the fan: for n = 512 and i = 511, b is base + 1 again. Swapping a and b
      // below turns the normal from up to down.
      const unsigned int a = base + 1 + i, b = base + 1 + (i + 1) % n;
      indices.insert(indices.end(), {base, up ? a : b, up ? b : a});
    }
  }
};

// The triangles add up to 1,052,032: 409,600 on the cylinder, 1,024 on its caps, 204,800 on the
// cone, 196,608 on the box and 240,000 on the bracket.
Soup Machined_part() {
  Soup m;
  // A capped cylinder, radius 1, height 4.
  m.sheet(512, 400, true, [](double u, double v, double* p) {
    p[0] = std::cos(2 * M_PI * u), p[1] = std::sin(2 * M_PI * u), p[2] = 4 * v;
  });
  // The caps cut the circle into 512 parts like the cylinder, so the rim positions coincide
  // although the vertices are separate.
  m.cap(0, 0, 1, 4, 512, true);
  m.cap(0, 0, 1, 0, 512, false);
  // A cone beside it.
  m.sheet(512, 200, true, [](double u, double v, double* p) {
    // The radius falls from 1.5 at z = 0 to 0.5 at z = 2, so the cone is cut off before its tip,
    // and both of its ends stay open.
    const double r = 1.5 - v;
    p[0] = 4 + r * std::cos(2 * M_PI * u), p[1] = r * std::sin(2 * M_PI * u), p[2] = 2 * v;
  });
  // A finely cut box [0, 3]^3 moved aside, 2 x 128^2 triangles per face.
  const double faces[6][9] = {{0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 1},
                              {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  // A row holds a corner, the u direction and the v direction. Their cross product points out of
  // the box: in the first row (0, 1, 0) x (1, 0, 0) is (0, 0, -1), the bottom.
  for (const auto& f : faces)
    m.sheet(128, 128, false, [&](double u, double v, double* p) {
      // Scales the unit face by 3 and shifts y by -6, which puts the box at y from -6 to -3, clear
      // of the cylinder and the cone.
      for (int k = 0; k < 3; ++k) p[k] = 3 * (f[k] + u * f[3 + k] + v * f[6 + k]) + (k == 1 ? -6.0 : 0.0);
    });
  // A bracket: two flat legs joined by a quarter-round fillet of radius
  // 0.5, swept 6 along y; u runs across (leg, fillet, leg).
  m.sheet(300, 400, false, [](double u, double v, double* p) {
    // Maps u to 0..3, one unit per section, so each section gets 100 of the 300 columns. The
    // sections meet: at s = 1 both formulas give (0, 0.5) for x and z, and at s = 2 both give
    // (0.5, 0).
    const double s = 3 * u, y = 6 * v + 4;
    if (s < 1) p[0] = 0, p[2] = 2 - 1.5 * s;  // down the vertical leg to z = 0.5
    else if (s < 2) {
      const double a = (s - 1) * M_PI / 2;  // round the fillet centred at (0.5, 0.5)
      p[0] = 0.5 - 0.5 * std::cos(a), p[2] = 0.5 - 0.5 * std::sin(a);
    } else p[0] = 0.5 + 1.5 * (s - 2), p[2] = 0;
    p[1] = y;
  });
  return m;
}

Soup Uv_sphere() {
  // Has one vertex at each pole, unlike a plain grid, so no triangle collapses there: 1000 at each
  // pole and 2 * 498 * 1000 between them make 998,000.
  Soup m;
  const uint32_t rings = 500, segments = 1000;
  m.xyz.insert(m.xyz.end(), {0, 0, 1});
  for (uint32_t r = 1; r < rings; ++r)
    for (uint32_t s = 0; s < segments; ++s) {
      const double t = M_PI * r / rings, f = 2 * M_PI * s / segments;
      m.xyz.insert(m.xyz.end(), {float(std::sin(t) * std::cos(f)), float(std::sin(t) * std::sin(f)), float(std::cos(t))});
    }
  m.xyz.insert(m.xyz.end(), {0, 0, -1});
  // Index of the vertex just added: 1 + 499 * 1000 = 499,001. It depends on the order north pole,
  // rings, south pole.
  const unsigned int south = 1 + (rings - 1) * segments;
  // Rings count from 1 because index 0 is the north pole. The modulo joins the last segment to the
  // first.
  auto id = [&](uint32_t r, uint32_t s) { return 1 + (r - 1) * segments + s % segments; };
  for (uint32_t s = 0; s < segments; ++s) m.indices.insert(m.indices.end(), {0, id(1, s), id(1, s + 1)});
  for (uint32_t r = 1; r + 1 < rings; ++r)
    for (uint32_t s = 0; s < segments; ++s) {
      const unsigned int a = id(r, s), b = id(r + 1, s), c = id(r + 1, s + 1), d = id(r, s + 1);
      m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
    }
  // The two rim vertices come in the opposite order to the north fan, so that these triangles face
  // outward too.
  for (uint32_t s = 0; s < segments; ++s)
    m.indices.insert(m.indices.end(), {south, id(rings - 1, s + 1), id(rings - 1, s)});
  return m;
}

// Holds one shape in both forms: the soup that the peers read and the Geometry, filled from it,
// that our simplifier reads.
struct Input {
  Soup soup;
  float ratio;
  Geometry g;
  Input(Soup s, float r) : soup(std::move(s)), ratio(r) {
    remesh_bench::Fill_geometry(soup.xyz, soup.indices, &g);
  }
  // Rounds up to whole triangles: 1,052,032 * 0.1 = 105,203.2 becomes 105,204 for the part.
  // BM_LibrarySimplify and BM_PeerDecimater take this count, while ours and the edge collapse are
  // given the ratio.
  uint64_t target() const {
    return static_cast<uint64_t>(std::ceil(static_cast<double>(soup.indices.size() / 3) * ratio));
  }
};

const Input& In(int which) {
  // Both inputs are built on the first call, whichever one is asked for, and stay until the
  // process ends, so the references remain valid.
  static Input* part = new Input(Machined_part(), 0.1f);
  static Input* sphere = new Input(Uv_sphere(), 0.05f);
  return which ? *sphere : *part;
}
const char* Input_name(int which) { return which ? "sphere" : "part"; }

// Results kept for the distance report, by input then run name.
std::map<std::string, Surface>& Results(int which) {
  // An array of two maps, so which has to be 0 or 1. It is never deleted, and Print_distances can
  // read it after the benchmarks are done.
  static auto* r = new std::map<std::string, Surface>[2];
  return r[which];
}
// Our runs' detection share (primitives + round + planar over the whole).
std::map<std::string, double>& Detection_share() {
  static auto* r = new std::map<std::string, double>;
  return *r;
}

void BM_Ours(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const bool serial = state.range(1) == 0;
  const Input& in = In(which);
  DecimateOptions o;
  DecimateOptions_init(&o);
  o.ratio = in.ratio;
  double detect = 0, total = 0;
  uint64_t faces = 0;
  for (auto _ : state) {
    // The call returns the previous setting, which is put back right after the simplification, so
    // just this one step runs in the chosen mode.
    const int32_t was = Parallel_set_serial(serial ? 1 : 0);
    Geometry r = Decimate_simplify(&in.g, &o);
    Parallel_set_serial(was);
    // From here to ResumeTiming comes bookkeeping that must not count, above all the conversion to
    // a Surface.
    state.PauseTiming();
    faces = Geometry_face_count(&r);
    // Read straight after the simplification it describes, before another one can run.
    const DecimateProfile* p = Decimate_profile();
    // Both sums grow over the iterations, so their quotient is a share weighted by time. The
    // library may call this function several times while it settles the iteration count; the last
    // call's share is the one kept.
    detect += p->topology_ms[kDecimateTopoPrimitives] + p->topology_ms[kDecimateTopoRound] +
              p->topology_ms[kDecimateTopoPlanar];
    for (double ms : p->stage_ms) total += ms;
    const std::string name = serial ? "ours (serial)" : "ours (pool)";
    // Checking first saves the conversion on later iterations; the first result is the one that
    // gets measured.
    if (!Results(which).count(name)) Results(which).emplace(name, From_geometry(&r));
    Geometry_free(&r);
    state.ResumeTiming();
  }
  // Without profile times the total is 0, and the share is then reported as 0 to avoid a division
  // by zero.
  Detection_share()[std::string(Input_name(which)) + (serial ? " serial" : " pool")] = total > 0 ? detect / total : 0;
  state.counters["detect_ms"] = detect / static_cast<double>(state.iterations());
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["threads"] = serial ? 1.0 : static_cast<double>(Parallel_thread_count());
}

void BM_LibrarySimplify(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Input& in = In(which);
  const size_t n = in.soup.xyz.size() / 3, count = in.soup.indices.size();
  // As large as the input index list, because the simplifier may need that much room while it
  // works, even for a small target.
  std::vector<unsigned int> out(count);
  size_t kept = 0;
  for (auto _ : state) {
    // The 12 is the byte stride of three packed floats, and the target is given in indices, hence
    // 3 * target. The error limit of 1.0 is so loose that the triangle count normally ends the
    // run. Border vertices are locked, so the open outlines of the part's sheets stay put, which
    // can keep the result above its target.
    kept = meshopt_simplify(out.data(), in.soup.indices.data(), count, in.soup.xyz.data(), n, 12, 3 * in.target(), 1.0f,
                            meshopt_SimplifyLockBorder, nullptr);
    benchmark::DoNotOptimize(kept);
  }
  // kept counts indices, not triangles. The rest of the buffer is cut off before it becomes a
  // mesh.
  out.resize(kept);
  if (!Results(which).count("library simplify"))
    Results(which).emplace("library simplify", To_surface(in.soup.xyz, out));
  state.counters["faces"] = static_cast<double>(kept / 3);
  state.counters["threads"] = 1;
}

void BM_PeerEdgeCollapse(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Input& in = In(which);
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The collapse edits the mesh in place, so each iteration needs a fresh one, made while the
    // clock stands still.
    Surface s = To_surface(in.soup.xyz, in.soup.indices);
    state.ResumeTiming();
    // Building the policies is timed, as the quadrics they hold are part of the method's work.
    SMS::GarlandHeckbert_plane_policies<Surface, Kernel> policies(s);
    // This predicate compares edge counts, not face counts. On a closed triangle mesh both shrink
    // in the same ratio; with open borders the face count can end slightly off.
    SMS::Count_ratio_stop_predicate<Surface> stop(in.ratio);
    SMS::edge_collapse(s, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
    state.PauseTiming();
    // Collapsed elements are merely marked as removed until this call. It runs before the mesh is
    // stored for the report.
    s.collect_garbage();
    faces = s.number_of_faces();
    if (!Results(which).count("edge collapse")) Results(which).emplace("edge collapse", s);
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["threads"] = 1;
}

void BM_PeerDecimater(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Input& in = In(which);
  size_t faces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Decimation changes this mesh too, so it is filled anew per iteration, outside the timing.
    OmMesh m;
    remesh_bench::Fill_peer_mesh(in.soup.xyz, in.soup.indices, &m);
    state.ResumeTiming();
    OpenMesh::Decimater::DecimaterT<OmMesh> decimater(m);
    OpenMesh::Decimater::ModQuadricT<OmMesh>::Handle quadric;
    OpenMesh::Decimater::ModNormalFlippingT<OmMesh>::Handle flipping;
    // Modules have to be added before initialize(). The quadric module ranks the collapses, and
    // the flipping module rejects those that would turn a face over.
    decimater.add(quadric);
    decimater.add(flipping);
    decimater.initialize();
    // A vertex target of 0 sets no practical limit, so the face target decides when to stop.
    decimater.decimate_to_faces(0, in.target());
    // Has to come before the mesh is read: n_faces() would still count deleted faces, and the
    // vertex indices copied below must be free of gaps to match positions in xyz.
    m.garbage_collection();
    state.PauseTiming();
    faces = m.n_faces();
    if (!Results(which).count("decimater")) {
      std::vector<float> xyz;
      for (auto vh : m.vertices()) {
        const auto p = m.point(vh);
        xyz.insert(xyz.end(), {p[0], p[1], p[2]});
      }
      std::vector<unsigned int> idx;
      for (auto fh : m.faces())
        for (auto vh : m.fv_range(fh)) idx.push_back(static_cast<unsigned int>(vh.idx()));
      Results(which).emplace("decimater", To_surface(xyz, idx));
    }
    state.ResumeTiming();
  }
  state.counters["faces"] = static_cast<double>(faces);
  state.counters["threads"] = 1;
}

// Registers the four combinations of input and mode, with names such as
// BM_Ours/input:0/pool:1/real_time. Wall time is used because the pool's work is not in the main
// thread's CPU time.
BENCHMARK(BM_Ours)->ArgNames({"input", "pool"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibrarySimplify)->ArgName("input")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerEdgeCollapse)->ArgName("input")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PeerDecimater)->ArgName("input")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Points every diagonal / 2000 along the input's edges whose faces meet at
// more than 30 degrees.
std::vector<Kernel::Point_3> Sharp_edge_points(const Soup& m, double diagonal) {
  // Maps each edge to the triangles that use it.
  std::unordered_map<uint64_t, std::vector<uint32_t>> faces;
  const size_t t = m.indices.size() / 3;
  for (uint32_t f = 0; f < t; ++f)
    for (int k = 0; k < 3; ++k) {
      const uint64_t a = m.indices[3 * f + k], b = m.indices[3 * f + (k + 1) % 3];
      // The smaller index goes into the upper 32 bits, so an edge gets one key whichever way a
      // triangle runs along it: (7, 3) and (3, 7) both give 3 << 32 | 7.
      faces[a < b ? (a << 32) | b : (b << 32) | a].push_back(f);
    }
  // Unit normal from the cross product of two edges. A triangle without area keeps a zero vector
  // instead of turning into NaN.
  auto normal = [&](uint32_t f, double* n) {
    const float* p[3];
    for (int k = 0; k < 3; ++k) p[k] = &m.xyz[3 * m.indices[3 * f + k]];
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    n[0] = e1[1] * e2[2] - e1[2] * e2[1], n[1] = e1[2] * e2[0] - e1[0] * e2[2], n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) n[k] /= l > 0 ? l : 1;
  };
  std::vector<Kernel::Point_3> out;
  const double step = diagonal / 2000;
  for (const auto& [key, f] : faces) {
    // An edge without exactly two triangles counts as sharp right away. This is how the box edges
    // and the cylinder rims get in, being borders of separate sheets.
    bool sharp = f.size() != 2;
    if (!sharp) {
      double a[3], b[3];
      normal(f[0], a);
      normal(f[1], b);
      // A smaller dot product means a larger angle, and cos 30 degrees is about 0.866.
      // Neighbouring strips of the fillet turn by 0.9 degrees, which gives about 0.9999, so they
      // are not sharp.
      sharp = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < std::cos(30 * M_PI / 180);
    }
    if (!sharp) continue;
    // Takes the key apart again: the smaller vertex index from the upper half, the larger from the
    // lower.
    const float* p = &m.xyz[3 * (key >> 32)];
    const float* q = &m.xyz[3 * (key & 0xFFFFFFFFu)];
    const double len = std::sqrt((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]));
    // At least one interval, so the division by n is defined, and none longer than step. An edge
    // of 2.5 steps gets n = 3 and four points, both ends included.
    const int n = 1 + static_cast<int>(len / step);
    for (int i = 0; i <= n; ++i) {
      const double s = double(i) / n;
      out.emplace_back(p[0] + s * (q[0] - p[0]), p[1] + s * (q[1] - p[1]), p[2] + s * (q[2] - p[2]));
    }
  }
  return out;
}

void Print_distances() {
  for (int which = 0; which < 2; ++which) {
    // A command-line filter may leave an input without results, and it is then skipped.
    if (Results(which).empty()) continue;
    const Soup& soup = In(which).soup;
    const Surface source = To_surface(soup.xyz, soup.indices);
    // The bounds start inside out, so the first vertex sets them. The flat array is walked one
    // float at a time, with i % 3 as the axis.
    double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
    for (size_t i = 0; i < soup.xyz.size(); ++i) {
      lo[i % 3] = std::min(lo[i % 3], double{soup.xyz[i]});
      hi[i % 3] = std::max(hi[i % 3], double{soup.xyz[i]});
    }
    const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                      (hi[2] - lo[2]) * (hi[2] - lo[2]));
    const auto sharp = Sharp_edge_points(soup, diagonal);
    std::printf("\n%s: Hausdorff / diagonal (sampled, symmetric), sharp-edge distance / diagonal (%zu points):\n",
                Input_name(which), sharp.size());
    for (const auto& [name, s] : Results(which)) {
      // Samples 500,000 points on the faces of either mesh. The fixed seeds make the figures
      // repeatable for the same meshes.
      const double h = PMP::approximate_symmetric_Hausdorff_distance<CGAL::Sequential_tag>(
          source, s, CGAL::parameters::number_of_points_on_faces(500000).random_seed(1),
          CGAL::parameters::number_of_points_on_faces(500000).random_seed(1));
      // One-way, from the input's sharp points to the result: a rounded-off edge shows up, while
      // extra creases in the result do not. With no sharp points the distance is given as 0.
      const double e = sharp.empty() ? 0.0 : PMP::max_distance_to_triangle_mesh<CGAL::Sequential_tag>(sharp, s);
      std::printf("  %-18s %zu faces  %.6g  %.6g\n", name.c_str(), static_cast<size_t>(s.number_of_faces()),
                  h / diagonal, e / diagonal);
    }
  }
  std::printf("\ndetection share of our run time (primitives + round + planar columns):\n");
  for (const auto& [name, share] : Detection_share()) std::printf("  %-14s %.4f\n", name.c_str(), share);
}

}  // namespace

int main(int argc, char** argv) {
  // The profile columns give the detection times; the switch is read once.
  setenv("BRIM_DECIMATE_PROFILE", "1", 1);
  // The rows refer to benchmarks by registered name, so the argument names and UseRealTime above
  // must stay in step with these strings.
  const int rc = bench_ratio::RatioMain(
      argc, argv,
      {{"part: decimater over ours, one thread", "BM_Ours/input:0/pool:0/real_time", "BM_PeerDecimater/input:0/real_time", false},
       {"part: edge collapse over ours, one thread", "BM_Ours/input:0/pool:0/real_time", "BM_PeerEdgeCollapse/input:0/real_time", false},
       {"part: library simplify over ours, one thread", "BM_Ours/input:0/pool:0/real_time", "BM_LibrarySimplify/input:0/real_time", false},
       {"part: our serial run over our pool", "BM_Ours/input:0/pool:1/real_time", "BM_Ours/input:0/pool:0/real_time", false},
       {"sphere: library simplify over ours, one thread", "BM_Ours/input:1/pool:0/real_time", "BM_LibrarySimplify/input:1/real_time", false},
       {"sphere: library simplify over our pool", "BM_Ours/input:1/pool:1/real_time", "BM_LibrarySimplify/input:1/real_time", false},
       {"sphere: edge collapse over ours, one thread", "BM_Ours/input:1/pool:0/real_time", "BM_PeerEdgeCollapse/input:1/real_time", false},
       {"sphere: decimater over ours, one thread", "BM_Ours/input:1/pool:0/real_time", "BM_PeerDecimater/input:1/real_time", false}});
  // The distances are computed after the timed runs and left out when no benchmark stored a
  // result, for example when a filter matched none.
  if (!Results(0).empty() || !Results(1).empty()) Print_distances();
  return rc;
}
