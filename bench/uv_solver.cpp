// The UV sparse solver beside Eigen's SimplicialLLT (same AMD order) and
// CHOLMOD's supernodal Cholesky on a 10^5-row mesh Laplacian and a
// 10^5-vertex conformal chart matrix, one thread each; our pool against our
// serial run at 10^6 rows; and the chart solve of a 100k-face disc beside
// CGAL's least-squares conformal map, one thread each. Every side analyses,
// factors and solves from scratch in each iteration.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>
#include <Eigen/SparseCholesky>
#pragma GCC diagnostic pop
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

#if defined(BRIM_BENCH_CHOLMOD)
#include <suitesparse/cholmod.h>
#endif

#include "runtime/parallel/parallel.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "uv/mesh/uv_mesh.h"
#include "uv/solve/uv_solve.h"
#include "uv/sparse/sparse_systems.h"
#include "uv/sparse/uv_sparse.h"

namespace {

using brim::test::CsrSystem;

// Times sparse direct solvers and chart parameterizations through Google Benchmark. Each test
// system is a function-local static, built on first use and fetched before the timed loop starts,
// so generating it stays out of the figures. Ours, Eigen_llt and Cholmod all take the same CSR
// system and the right-hand side from Rhs, bring them into their library's form untimed, and then
// loop over the numeric work. The two chart solves share one disc mesh in the same way. Serial
// sets the thread mode for the length of a benchmark and then puts back the previous one.
const CsrSystem& Laplacian_1e5() {
  static const CsrSystem s = brim::test::Grid_laplacian(317, 316, 1e-3);
  return s;
}
const CsrSystem& Chart_1e5() {
  static const CsrSystem s = brim::test::Grid_conformal(317, 316, 7);
  return s;
}
const CsrSystem& Laplacian_1e6() {
  static const CsrSystem s = brim::test::Grid_laplacian(1000, 1000, 1e-3);
  return s;
}

// Holds 2n values so that one vector serves both kinds of system: complex runs read b[2i] and b[2i
// + 1] as real and imaginary part, while the real peers read the first n. The values climb from
// 1.000 to 1.096 and start again every 97 entries, so every run gets identical input.
std::vector<double> Rhs(uint32_t n) {
  std::vector<double> b(2 * n);
  for (uint32_t i = 0; i < 2 * n; ++i) b[i] = 1.0 + 0.001 * (i % 97);
  return b;
}

// Scope guard: the constructor switches the mode and keeps the value it replaced, the destructor
// restores it. An early return therefore cannot leak the serial mode into the next benchmark, and
// nested guards unwind in reverse order.
struct Serial {
  int32_t old;
  explicit Serial(bool on) : old(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~Serial() { brim::Parallel_set_serial(old); }
};

// with_analysis: each iteration analyses too (as the peers do); otherwise
// the analysis is made once and only the factor and solve are timed.
void Ours(benchmark::State& state, const CsrSystem& s, bool serial, bool with_analysis = true) {
  const Serial scope(serial);
  // An empty im array marks a real system; this picks the factor and solve pair below.
  const bool complex = !s.im.empty();
  const std::vector<double> b = Rhs(s.n);
  std::vector<double> x(2 * s.n);
  // Also serves as the switch inside the loop: while it is null, each iteration makes and destroys
  // its own analysis; otherwise all iterations share this one, which is destroyed once after the
  // loop.
  brim::SparseAnalysis* kept =
      with_analysis ? nullptr : brim::SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
  for (auto _ : state) {
    brim::SparseAnalysis* a =
        kept ? kept : brim::SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
    if (complex) {
      if (!brim::SparseSolver_factor_hermitian(a, s.re.data(), s.im.data()) ||
          !brim::SparseSolver_solve(a, s.re.data(), b.data(), x.data())) {
        state.SkipWithError("failed");
      }
    } else {
      // The real solve gets a single array for right-hand side and solution, so x must be refilled
      // each time, or the next iteration would start from the previous answer. The copy is part of
      // the measured time.
      x = b;
      if (!brim::SparseSolver_factor_real(a, s.re.data()) || !brim::SparseSolver_solve_real(a, x.data(), 1))
        state.SkipWithError("failed");
    }
    if (!kept) brim::SparseAnalysis_destroy(a);
    benchmark::DoNotOptimize(x.data());
  }
  brim::SparseAnalysis_destroy(kept);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
}

// Copies both triangles, although the factorization reads only the lower one. The constexpr branch
// keeps the two-argument T(re, im) from being instantiated for double, and keeps real systems from
// reading their empty im array.
template <class T>
Eigen::SparseMatrix<T> To_eigen(const CsrSystem& s) {
  std::vector<Eigen::Triplet<T>> t;
  for (uint32_t r = 0; r < s.n; ++r) {
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) {
      if constexpr (std::is_same_v<T, double>) t.emplace_back(r, s.cols[e], s.re[e]);
      else t.emplace_back(r, s.cols[e], T(s.re[e], s.im[e]));
    }
  }
  Eigen::SparseMatrix<T> m(s.n, s.n);
  m.setFromTriplets(t.begin(), t.end());
  return m;
}

template <class T>
void Eigen_llt(benchmark::State& state, const CsrSystem& s) {
  const Eigen::SparseMatrix<T> m = To_eigen<T>(s);
  const std::vector<double> b = Rhs(s.n);
  Eigen::Matrix<T, Eigen::Dynamic, 1> rhs(s.n);
  for (uint32_t i = 0; i < s.n; ++i) {
    if constexpr (std::is_same_v<T, double>) rhs[i] = b[i];
    else rhs[i] = T(b[2 * i], b[2 * i + 1]);
  }
  for (auto _ : state) {
    // The constructor that takes a matrix runs both the symbolic analysis and the numeric
    // factorization, so a fresh object per iteration repeats all the work.
    Eigen::SimplicialLLT<Eigen::SparseMatrix<T>, Eigen::Lower, Eigen::AMDOrdering<int>> llt(m);
    // The explicit vector type forces the solve to run here; with auto, x would be an unevaluated
    // Eigen expression.
    Eigen::Matrix<T, Eigen::Dynamic, 1> x = llt.solve(rhs);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["threads"] = 1;
}

#if defined(BRIM_BENCH_CHOLMOD)
void Cholmod(benchmark::State& state, const CsrSystem& s) {
  const bool complex = !s.im.empty();
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  // With one method allowed, CHOLMOD tries only method[0] and does not compare orderings, which
  // keeps the AMD choice below binding.
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_AMD;
  c.postorder = 1;
  // Lower triangle by columns: the rows' entries at or above the diagonal
  // of a symmetric pattern are the columns' entries at or below it.
  uint64_t nnz = 0;
  // Counts the entries to be kept, diagonal included, because the matrix is allocated at its exact
  // size before it is filled. The test must match the skip in the filling loop, or k would run
  // past or short of the arrays.
  for (uint32_t r = 0; r < s.n; ++r)
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) nnz += s.cols[e] >= r;
  // The flags 1, 1, -1 mean sorted, packed and lower triangle stored. Sorted holds only if the
  // column indices ascend within each CSR row, since the fill keeps their order.
  cholmod_sparse* A =
      cholmod_allocate_sparse(s.n, s.n, nnz, 1, 1, -1, complex ? CHOLMOD_COMPLEX : CHOLMOD_REAL, &c);
  int* p = static_cast<int*>(A->p);
  int* ix = static_cast<int*>(A->i);
  double* v = static_cast<double*>(A->x);
  uint64_t k = 0;
  for (uint32_t r = 0; r < s.n; ++r) {
    p[r] = static_cast<int>(k);
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) {
      // For example, if row 2 has columns 1, 2 and 5, column 1 is dropped and 2 and 5 become the
      // row indices of column 2.
      if (s.cols[e] < r) continue;
      ix[k] = static_cast<int>(s.cols[e]);
      // Column r, row cols[e] >= r: the conjugate of the row entry.
      if (complex) v[2 * k] = s.re[e], v[2 * k + 1] = -s.im[e];
      else v[k] = s.re[e];
      ++k;
    }
  }
  p[s.n] = static_cast<int>(k);
  const std::vector<double> b0 = Rhs(s.n);
  cholmod_dense* b = cholmod_allocate_dense(s.n, 1, s.n, complex ? CHOLMOD_COMPLEX : CHOLMOD_REAL, &c);
  // Rhs always returns 2n values, but the real dense vector has room for n, so the length depends
  // on the kind.
  std::copy(b0.begin(), b0.begin() + (complex ? 2 : 1) * s.n, static_cast<double*>(b->x));
  for (auto _ : state) {
    cholmod_factor* L = cholmod_analyze(A, &c);
    cholmod_factorize(A, L, &c);
    cholmod_dense* x = cholmod_solve(CHOLMOD_A, L, b, &c);
    if (!x || c.status != CHOLMOD_OK) state.SkipWithError("cholmod failed");
    // The solution and the factor are allocated anew in each iteration, so freeing them here keeps
    // memory level; the cost of freeing is timed too.
    cholmod_free_dense(&x, &c);
    cholmod_free_factor(&L, &c);
  }
  cholmod_free_dense(&b, &c);
  cholmod_free_sparse(&A, &c);
  // Comes last because the frees above still need the common object.
  cholmod_finish(&c);
  state.counters["threads"] = 1;
}
#endif

// The symbolic analysis alone, for the split of our time.
void BM_Chart1e5_OursAnalysisOnly(benchmark::State& state) {
  // Uses the same system and serial mode as BM_Chart1e5_Ours, so the difference between the two
  // times is roughly factor plus solve.
  const Serial scope(true);
  const CsrSystem& s = Chart_1e5();
  for (auto _ : state) {
    brim::SparseAnalysis* a = brim::SparseSolver_analyze_cached(s.n, s.rows.data(), s.cols.data(), nullptr);
    benchmark::DoNotOptimize(a);
    brim::SparseAnalysis_destroy(a);
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_Chart1e5_OursAnalysisOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Laplacian1e5_Ours(benchmark::State& s) { Ours(s, Laplacian_1e5(), true); }
void BM_Laplacian1e5_EigenLLT(benchmark::State& s) { Eigen_llt<double>(s, Laplacian_1e5()); }
void BM_Chart1e5_Ours(benchmark::State& s) { Ours(s, Chart_1e5(), true); }
void BM_Chart1e5_EigenLLT(benchmark::State& s) { Eigen_llt<std::complex<double>>(s, Chart_1e5()); }
// The last argument, false, keeps the analysis out of the loop; the AnalysisToo variants leave it
// at its default of true.
void BM_Laplacian1e6_OursSerial(benchmark::State& s) { Ours(s, Laplacian_1e6(), true, false); }
void BM_Laplacian1e6_OursPool(benchmark::State& s) { Ours(s, Laplacian_1e6(), false, false); }
void BM_Laplacian1e6_AnalysisToo_OursSerial(benchmark::State& s) { Ours(s, Laplacian_1e6(), true); }
void BM_Laplacian1e6_AnalysisToo_OursPool(benchmark::State& s) { Ours(s, Laplacian_1e6(), false); }
BENCHMARK(BM_Laplacian1e5_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Laplacian1e5_EigenLLT)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart1e5_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart1e5_EigenLLT)->Unit(benchmark::kMillisecond)->UseRealTime();
#if defined(BRIM_BENCH_CHOLMOD)
void BM_Laplacian1e5_Cholmod(benchmark::State& s) { Cholmod(s, Laplacian_1e5()); }
void BM_Chart1e5_Cholmod(benchmark::State& s) { Cholmod(s, Chart_1e5()); }
BENCHMARK(BM_Laplacian1e5_Cholmod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chart1e5_Cholmod)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_Laplacian1e6_OursSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time matters here: CPU time of the calling thread would miss work done by the pool's
// threads. Three fixed iterations replace the library's own search for a count, which bounds the
// run at this size.
BENCHMARK(BM_Laplacian1e6_OursPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Laplacian1e6_AnalysisToo_OursSerial)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Laplacian1e6_AnalysisToo_OursPool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ------------------------------------------------------------ chart solve

// A noisy dome over a disc-like square: 224 x 224 cells, 100,352 faces.
struct Disc {
  std::vector<brim::Vec3> p;
  std::vector<std::array<uint32_t, 3>> f;
  Disc() {
    const uint32_t cells = 224, w = cells + 1;
    for (uint32_t y = 0; y <= cells; ++y) {
      for (uint32_t x = 0; x <= cells; ++x) {
        const double u = 2.0 * x / cells - 1, v = 2.0 * y / cells - 1;
        const double z = 0.8 * std::exp(-1.5 * (u * u + v * v)) + 0.002 * std::sin(97.0 * u * v);
        // Pushed row by row, so vertex (x, y) has index y * w + x, as the faces below assume.
        // There are 225 x 225 = 50,625 vertices.
        p.push_back(brim::Vec3{static_cast<float>(u), static_cast<float>(v), static_cast<float>(z)});
      }
    }
    for (uint32_t y = 0; y < cells; ++y) {
      for (uint32_t x = 0; x < cells; ++x) {
        // Cell 0 gives a = 0, b = 1, c = 225, d = 226 and the faces (0, 1, 226) and (0, 226, 225).
        // Both turn the same way and cross their shared diagonal in opposite directions, as a
        // halfedge mesh requires.
        const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
        f.push_back({a, b, d});
        f.push_back({a, d, c});
      }
    }
  }
};
const Disc& The_disc() {
  static const Disc d;
  return d;
}

void BM_ChartSolve100k_Ours(benchmark::State& state) {
  const Serial scope(true);
  brim::Geometry geo;
  brim::Geometry_init(&geo);
  bool ok = brim::VectorArray_resize(&geo.positions, The_disc().p.size());
  for (size_t i = 0; ok && i < The_disc().p.size(); ++i) brim::VectorArray_set(&geo.positions, i, The_disc().p[i]);
  for (const auto& t : The_disc().f) {
    for (const uint32_t q : t) ok = ok && brim::IntArray_push(&geo.corner_points, static_cast<int32_t>(q));
    // Pushed after the face's three corners, so it is the end offset of that face: 3, 6, 9 and so
    // on.
    ok = ok && brim::IntArray_push(&geo.face_offsets, static_cast<int32_t>(geo.corner_points.count));
  }
  brim::UvMesh m{};
  if (!ok || !brim::UvMesh_build(&m, &geo)) {
    state.SkipWithError("mesh");
    return;
  }
  m.relax_iterations = 0;
  std::vector<uint32_t> faces(m.face_count), uf(m.corner_count), map(m.corner_count, brim::kUvNone);
  // The identity list puts every face of the mesh into the one chart being solved.
  for (uint32_t f = 0; f < m.face_count; ++f) faces[f] = f;
  for (auto _ : state) {
    // The solver gets uf as a writable array, so it is reset to the same start before each solve,
    // inside the timed loop.
    for (uint32_t c = 0; c < m.corner_count; ++c) uf[c] = m.position_corner[c];
    int32_t reason = 0;
    if (!brim::UvSolver_solve_chart(&m, faces.data(), m.face_count, uf.data(), map.data(), 0, &reason))
      state.SkipWithError("solve failed");
  }
  state.counters["iterative"] = brim::UvSolver_last_trace().iterative_layout;
  state.counters["threads"] = 1;
  brim::UvMesh_free(&m);
  brim::Geometry_free(&geo);
}

void BM_ChartSolve100k_CgalLscm(benchmark::State& state) {
  using Kernel = CGAL::Simple_cartesian<double>;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  namespace SMP = CGAL::Surface_mesh_parameterization;
  Mesh sm;
  std::vector<Mesh::Vertex_index> v;
  // The positions are the same float-rounded values our solver gets, widened to double. Handles
  // are stored in disc order so that face indices can look them up.
  for (const brim::Vec3& q : The_disc().p) v.push_back(sm.add_vertex(Kernel::Point_3(q.x, q.y, q.z)));
  for (const auto& t : The_disc().f) sm.add_face(v[t[0]], v[t[1]], v[t[2]]);
  const auto border = CGAL::Polygon_mesh_processing::longest_border(sm).first;
  for (auto _ : state) {
    // Added and removed in each iteration: if "v:uv" still existed, the call would hand back the
    // old map with its old coordinates.
    auto uvmap = sm.add_property_map<Mesh::Vertex_index, Kernel::Point_2>("v:uv").first;
    if (SMP::parameterize(sm, SMP::LSCM_parameterizer_3<Mesh>(), border, uvmap) != SMP::OK)
      state.SkipWithError("cgal failed");
    sm.remove_property_map(uvmap);
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_ChartSolve100k_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChartSolve100k_CgalLscm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("OPENBLAS_NUM_THREADS", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A failed solve shows up only in the benchmark report; the exit status stays 0.
  return 0;
}
