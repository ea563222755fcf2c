// Flattening one chart: projection, pins, the least-squares conformal solve
// (conjugate gradients racing the direct factorisation on large flat
// charts), flip repair, relaxation and verification, with the fall-backs
// that turn a failed candidate into the next one.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "uv/charts/uv_charts.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {

constexpr double kTinyDouble = 2.2250738585072014e-308;
constexpr uint32_t kDominantPlaneFaces = 257;
constexpr double kCoplanarCos = 0.9999999;
constexpr double kCoplanarDistance = 1e-6;
constexpr uint32_t kMinPlanePins = 16;
constexpr double kPlanarShare = 1e-6;
constexpr double kNearlyPlanarShare = 0.025;
constexpr uint32_t kRaceFaces = 512;
constexpr double kRaceFlatness = 0.5;
constexpr uint64_t kMaxRepairedFlips = 16;
constexpr double kSplitSpread = 0.8;
constexpr double kRelaxSpread = 0.2;
constexpr uint32_t kMaxOverride = 256;
constexpr uint32_t kLargeChartVertices = 50000;
constexpr uint32_t kDefaultRelax = 24;
constexpr uint32_t kMaxRingDepth = 24;
constexpr uint32_t kProfileFaces = 1023;

std::atomic<uint32_t> g_race_delay_ms{0};

struct TraceSlot {
  UvSolveTrace trace;
};
UvSolveTrace& Trace() { return OsThreadObject<TraceSlot>::get()->trace; }

enum class Candidate { kPlanar, kNearlyPlanar, kIterative, kDirect, kRelaxed, kWarm2, kWarm1, kLocal, kFail };

double Signed_area2(const UvTriangle& t, const double* x) {
  const double ua = x[2 * t.a], va = x[2 * t.a + 1];
  return (x[2 * t.b] - ua) * (x[2 * t.c + 1] - va) - (x[2 * t.b + 1] - va) * (x[2 * t.c] - ua);
}

struct Race {
  uint32_t n;
  uint64_t m;
  const UvSystem* sys;
  const UvTriangle* tris;
  const double* Lp;
  const double* Kp;
  const double* rhs;
  const double* layout;
  double* iter_delta;
  double* direct_delta;
  SparseAnalysis* analysis;
  int32_t iter_result;
  int32_t direct_result;
  std::atomic<uint32_t> direct_abandoned;
  uint32_t prepare_relax;
  std::atomic<uint32_t> iterative_accepted;
  bool check_positive;
};

void Race_iterative(Race* r) {
  if (const uint32_t delay = g_race_delay_ms.load(std::memory_order_relaxed)) {
    const double until = Clock_now_ms() + delay;
    while (Clock_now_ms() < until) Os_yield();
  }
  r->iter_result = UvSolver_iterative_solve(r->n, r->sys->row_starts, r->sys->columns, r->Lp, r->Kp, r->rhs,
                                            r->iter_delta);
  if (!r->iter_result || !r->check_positive) return;
  // Positive and finite on every triangle of layout + delta.
  for (uint64_t t = 0; t < r->m; ++t) {
    const UvTriangle& T = r->tris[t];
    double p[6];
    const uint32_t v[3] = {T.a, T.b, T.c};
    for (int k = 0; k < 3; ++k) {
      p[2 * k] = r->layout[2 * v[k]] + r->iter_delta[2 * v[k]];
      p[2 * k + 1] = r->layout[2 * v[k] + 1] + r->iter_delta[2 * v[k] + 1];
    }
    const double d = (p[2] - p[0]) * (p[5] - p[1]) - (p[3] - p[1]) * (p[4] - p[0]);
    if (!(d > 0) || !std::isfinite(d)) return;
  }
  r->iterative_accepted.store(1, std::memory_order_release);
}

bool Accepted(const Race* r) { return r->iterative_accepted.load(std::memory_order_acquire) != 0; }

void Race_direct(Race* r) {
  if (Accepted(r)) {
    r->direct_abandoned = 1;
    return;
  }
  r->analysis = SparseSolver_analyze_cached(r->n, r->sys->row_starts, r->sys->columns, nullptr);
  if (Accepted(r)) {
    r->direct_abandoned = 1;
    return;
  }
  if (!r->analysis) return;
  Parallel_tasks(r->prepare_relax ? 2 : 1, [r](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (i == 0) {
        if (Accepted(r)) {
          r->direct_abandoned = 1;
          continue;
        }
        if (!SparseSolver_factor_hermitian(r->analysis, r->Lp, r->Kp)) continue;
        if (Accepted(r)) {
          r->direct_abandoned = 1;
          continue;
        }
        r->direct_result = SparseSolver_solve(r->analysis, r->Lp, r->rhs, r->direct_delta);
      } else if (!Accepted(r)) {
        (void)UvSolver_laplacian_factor(r->analysis, r->sys->row_starts, r->sys->columns, r->n, r->m, r->tris);
      }
    }
  });
}

struct ChartSolve {
  UvMesh* mesh = nullptr;
  const uint32_t* faces = nullptr;
  uint32_t count = 0;
  uint32_t* uf = nullptr;
  uint32_t* index_map = nullptr;
  uint32_t relax_override = 0;
  HeapScope scope;

  uint32_t n = 0;
  uint64_t m = 0;
  uint32_t corners = 0;
  UvTriangle* tris = nullptr;
  double* projection = nullptr;
  double* layout = nullptr;
  double* averaged = nullptr;
  double* delta = nullptr;
  double* product = nullptr;
  double* rhs = nullptr;
  double* saved = nullptr;
  double* stored_direct = nullptr;
  double* Lp = nullptr;
  double* Kp = nullptr;
  uint8_t* pinned = nullptr;
  uint8_t* plane_pins = nullptr;
  UvSystem sys{};
  bool have_system = false;
  SparseAnalysis* analysis = nullptr;
  bool dominant = false;
  double flatness = 0;
  uint32_t far_start = 0;
  bool have_stored_direct = false;
  bool stored_direct_ok = false;
  int32_t reason = kUvSolveSetup;
  UvVerifier verifier{};
  double stage_ms[7] = {0, 0, 0, 0, 0, 0, 0};
  double mark_ms = 0;
  bool profile = false;

  ~ChartSolve() {
    UvSystem_free(&sys);
    SparseSolver_release(analysis);
    UvVerifier_free(&verifier);
  }

  void stage(int slot) {
    if (!profile) return;
    const double now = Clock_wall_ms();
    stage_ms[slot] += now - mark_ms;
    mark_ms = now;
  }

  bool ensure_system() {
    if (have_system) return true;
    if (!UvSystem_build(&sys, tris, m, n)) return false;
    const uint64_t nnz = sys.row_starts[n];
    Lp = scope.alloc_array<double>(nnz + 1);
    Kp = scope.alloc_array<double>(nnz + 1);
    if (!Lp || !Kp) return false;
    have_system = true;
    return true;
  }

  bool ensure_analysis() {
    if (!analysis) analysis = SparseSolver_analyze_cached(n, sys.row_starts, sys.columns, nullptr);
    return analysis != nullptr;
  }

  // Pinned copies of the system and the Newton right-hand side -M x.
  void apply_pins() {
    UvSystem_apply(&sys, layout, product);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t e = sys.row_starts[i]; e < sys.row_starts[i + 1]; ++e) {
        const uint32_t j = sys.columns[e];
        if (pinned[i] || pinned[j]) {
          Lp[e] = i == j ? 1.0 : 0.0;
          Kp[e] = 0.0;
        } else {
          Lp[e] = sys.L[e];
          Kp[e] = sys.K[e];
        }
      }
      rhs[2 * i] = pinned[i] ? 0.0 : -product[2 * i];
      rhs[2 * i + 1] = pinned[i] ? 0.0 : -product[2 * i + 1];
    }
  }

  uint64_t count_flips() const {
    uint64_t k = 0;
    for (uint64_t t = 0; t < m; ++t) k += !(Signed_area2(tris[t], layout) > 0);
    return k;
  }

  bool fixed_boundary(uint8_t* fixed) const {
    std::memset(fixed, 0, n);
    const int32_t* off = mesh->geometry->face_offsets.data;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
        const uint32_t t = mesh->twin[c];
        if (t == kUvNone || mesh->seam[c] || mesh->seam[t] || mesh->face_chart[mesh->corner_face[t]] != mesh->face_chart[f]) {
          fixed[index_map[uf[c]]] = 1;
          fixed[index_map[uf[mesh->next_corner[c]]]] = 1;
        }
      }
    }
    return true;
  }

  uint32_t relax_count(uint32_t r) const { return std::min(r, n > kLargeChartVertices ? 6u : 8u); }

  // Steps after the direct delta: flip repair, the split mode's refusals,
  // and relaxation.
  Candidate finish_direct() {
    stage(4);
    const uint64_t flips = count_flips();
    if (flips >= 1 && flips <= kMaxRepairedFlips) {
      uint8_t* fixed = scope.alloc_array<uint8_t>(uint64_t{n} + 1);
      if (fixed && fixed_boundary(fixed) &&
          UvSolver_repair_flips(tris, m, n, layout, sys.row_starts, sys.columns, fixed) == 0) {
        ++Trace().untangled;
      }
      if (fixed) scope.free(fixed);
    }
    if (mesh->auto_split) {
      if (count_flips() > 0) {
        reason = kUvSolveFlipped;
        return Candidate::kFail;
      }
      if (!UvSolver_area_spread_ok(tris, m, layout, kSplitSpread)) {
        reason = kUvSolveAreaSpread;
        return Candidate::kFail;
      }
    }
    stage(5);
    if (mesh->relax_iterations != 0 && !UvSolver_area_spread_ok(tris, m, layout, kRelaxSpread)) {
      std::memcpy(saved, layout, 2ull * n * sizeof(double));
      const uint32_t iterations =
          relax_override ? std::min(relax_override, kMaxOverride) : relax_count(mesh->relax_iterations);
      if (ensure_analysis()) (void)UvSolver_relax(analysis, sys.row_starts, sys.columns, n, m, tris, layout, iterations);
      ++Trace().relaxed;
      stage(6);
      return Candidate::kRelaxed;
    }
    return Candidate::kDirect;
  }

  // The direct solve of the pinned system; the race's stored delta serves
  // when it has one.
  Candidate direct_solve() {
    if (have_stored_direct) {
      have_stored_direct = false;
      if (!stored_direct_ok) return Candidate::kFail;
      for (uint64_t i = 0; i < 2ull * n; ++i) layout[i] += stored_direct[i];
      return finish_direct();
    }
    if (!ensure_analysis()) return Candidate::kFail;
    stage(2);
    if (!SparseSolver_factor_hermitian(analysis, Lp, Kp) || !SparseSolver_solve(analysis, Lp, rhs, delta))
      return Candidate::kFail;
    stage(3);
    for (uint64_t i = 0; i < 2ull * n; ++i) layout[i] += delta[i];
    return finish_direct();
  }

  Candidate pinned_solve() {
    // Two far vertices of the current layout.
    const auto farthest = [&](uint32_t from) {
      uint32_t best = from;
      double best_d = -1;
      for (uint32_t i = 0; i < n; ++i) {
        const double du = layout[2 * i] - layout[2 * from], dv = layout[2 * i + 1] - layout[2 * from + 1];
        const double d = du * du + dv * dv;
        if (d > best_d) best_d = d, best = i;
      }
      return best;
    };
    const uint32_t p = farthest(far_start), q = farthest(p);
    far_start = q;
    if (p == q) return Candidate::kFail;
    if (!ensure_system()) return Candidate::kFail;
    stage(0);
    if (dominant) {
      std::memcpy(pinned, plane_pins, n);
    } else {
      std::memset(pinned, 0, n);
      pinned[p] = pinned[q] = 1;
    }
    apply_pins();
    if (!dominant && count >= kRaceFaces && flatness > kRaceFlatness) {
      Race r{};
      r.n = n;
      r.m = m;
      r.sys = &sys;
      r.tris = tris;
      r.Lp = Lp;
      r.Kp = Kp;
      r.rhs = rhs;
      r.layout = layout;
      r.iter_delta = delta;
      r.direct_delta = stored_direct;
      r.prepare_relax = mesh->relax_iterations != 0;
      Trace().raced = 1;
      if (analysis) {
        r.check_positive = false;
        Race_iterative(&r);
      } else {
        r.check_positive = true;
        Parallel_tasks(2, [&r](uint32_t, uint64_t lo, uint64_t hi) {
          for (uint64_t i = lo; i < hi; ++i) (i == 0 ? Race_iterative : Race_direct)(&r);
        });
        if (r.direct_abandoned) {
          SparseSolver_release(r.analysis);
        } else {
          analysis = r.analysis;
          have_stored_direct = r.analysis != nullptr;
          stored_direct_ok = r.direct_result != 0;
          if (!r.analysis) {
            // The analysis failed: remembered as a direct failure.
            have_stored_direct = true;
            stored_direct_ok = false;
          }
        }
      }
      stage(1);
      if (r.iter_result) {
        for (uint64_t i = 0; i < 2ull * n; ++i) layout[i] += delta[i];
        return Candidate::kIterative;
      }
    }
    return direct_solve();
  }

  Candidate cold_start(double out_of_plane, double radius) {
    std::memcpy(layout, projection, 2ull * n * sizeof(double));
    if (out_of_plane <= kPlanarShare * radius) return Candidate::kPlanar;
    if (dominant && out_of_plane <= kNearlyPlanarShare * radius) return Candidate::kNearlyPlanar;
    return pinned_solve();
  }
};

}  // namespace

void UvSolver_set_race_delay_ms(uint32_t ms) { g_race_delay_ms.store(ms, std::memory_order_relaxed); }
UvSolveTrace UvSolver_last_trace() { return Trace(); }

int UvSolver_solve_chart(UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* uf, uint32_t* index_map,
                         uint32_t relax_override, int32_t* reason_out) {
  if (!mesh || !faces || count == 0 || !uf || !index_map) {
    if (reason_out) *reason_out = kUvSolveSetup;
    return 0;
  }
  Trace() = UvSolveTrace{};
  const bool profile = UvProfile_current()->enabled != 0;
  const double start_ms = profile ? Clock_wall_ms() : 0;
  const Geometry* g = mesh->geometry;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const auto point = [g, cp](uint32_t corner, double p[3]) {
    const int32_t i = cp[corner];
    p[0] = g->positions.x.data[i], p[1] = g->positions.y.data[i], p[2] = g->positions.z.data[i];
  };
  const auto find = [uf](uint32_t c) {
    uint32_t r = c;
    while (uf[r] != r) r = uf[r];
    while (uf[c] != r) {
      const uint32_t next = uf[c];
      uf[c] = r;
      c = next;
    }
    return r;
  };

  // Chart area, normal sum, largest face; paths compressed.
  double O[3];
  point(static_cast<uint32_t>(off[faces[0]]), O);
  double N[3] = {0, 0, 0}, A = 0, largest_area = -1;
  uint32_t largest = faces[0];
  uint64_t corners = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    const double a = mesh->face_area[f];
    if (a > largest_area) largest_area = a, largest = f;
    for (int k = 0; k < 3; ++k) N[k] += mesh->face_normal[3 * f + k] * a;
    A += a;
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      find(c);
      ++corners;
    }
  }
  const double nlen = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  double normal[3] = {0, 0, 1};
  if (nlen > kTinyDouble) normal[0] = N[0] / nlen, normal[1] = N[1] / nlen, normal[2] = N[2] / nlen;

  // One triangle: laid out directly.
  if (count == 1 && off[faces[0] + 1] - off[faces[0]] == 3) {
    const uint32_t c0 = static_cast<uint32_t>(off[faces[0]]);
    double p0[3], p1[3], p2[3];
    point(c0, p0), point(c0 + 1, p1), point(c0 + 2, p2);
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    mesh->u[c0] = 0, mesh->v[c0] = 0;
    mesh->u[c0 + 1] = l, mesh->v[c0 + 1] = 0;
    if (l < kTinyDouble) {
      mesh->u[c0 + 2] = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
      mesh->v[c0 + 2] = 0;
    } else {
      const double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      mesh->u[c0 + 2] = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l;
      mesh->v[c0 + 2] = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / l;
    }
    return 1;
  }

  ChartSolve S;
  S.mesh = mesh, S.faces = faces, S.count = count, S.uf = uf, S.index_map = index_map;
  S.relax_override = relax_override;
  S.profile = profile;
  S.mark_ms = start_ms;
  S.flatness = nlen / std::max(A, kTinyDouble);
  S.corners = static_cast<uint32_t>(corners);

  // Dominant plane of large charts.
  const double* nF = mesh->face_normal + 3 * uint64_t{largest};
  const double* cF = mesh->face_centroid + 3 * uint64_t{largest};
  const auto coplanar = [&](uint32_t f) {
    const double* nf = mesh->face_normal + 3 * uint64_t{f};
    const double* cf = mesh->face_centroid + 3 * uint64_t{f};
    const double d = (cf[0] - cF[0]) * nF[0] + (cf[1] - cF[1]) * nF[1] + (cf[2] - cF[2]) * nF[2];
    return nf[0] * nF[0] + nf[1] * nF[1] + nf[2] * nF[2] > kCoplanarCos && std::fabs(d) <= std::sqrt(A) * kCoplanarDistance;
  };
  if (count >= kDominantPlaneFaces) {
    double plane_area = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (coplanar(faces[i])) plane_area += mesh->face_area[faces[i]];
    if (plane_area > 0.25 * A) {
      S.dominant = true;
      std::memcpy(normal, nF, sizeof(normal));
    }
  }
  double t1[3], t2[3];
  Uv_plane_basis(normal, t1, t2);

  // Number the chart's UV vertices.
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
      if (index_map[uf[c]] == kUvNone) index_map[uf[c]] = n++;
  }
  const auto restore_map = [&] {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
        index_map[uf[c]] = kUvNone;
    }
  };
  const auto fail = [&](int32_t r) {
    restore_map();
    if (reason_out) *reason_out = r;
    return 0;
  };
  if (n <= 2) return fail(kUvSolveSetup);
  S.n = n;

  const uint64_t pairs = 2ull * n;
  HeapScope& sc = S.scope;
  S.projection = sc.alloc_array<double>(pairs);
  S.layout = sc.alloc_array<double>(pairs);
  S.delta = sc.alloc_array<double>(pairs);
  S.product = sc.alloc_array<double>(pairs);
  S.rhs = sc.alloc_array<double>(pairs);
  S.saved = sc.alloc_array<double>(pairs);
  S.stored_direct = sc.alloc_array<double>(pairs);
  S.pinned = sc.calloc_array<uint8_t>(n);
  S.plane_pins = sc.calloc_array<uint8_t>(n);
  uint64_t fan = 0;
  for (uint32_t i = 0; i < count; ++i) fan += (mesh->face_triangle_start[faces[i] + 1] - mesh->face_triangle_start[faces[i]]) / 3;
  S.tris = sc.alloc_array<UvTriangle>(fan + 1);
  if (!S.projection || !S.layout || !S.delta || !S.product || !S.rhs || !S.saved || !S.stored_direct || !S.pinned ||
      !S.plane_pins || !S.tris) {
    return fail(kUvSolveSetup);
  }

  // Plane pins, projection and triangle records.
  if (S.dominant) {
    std::memset(S.plane_pins, 1, n);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      if (coplanar(f)) continue;
      for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
        S.plane_pins[index_map[uf[c]]] = 0;
    }
    uint32_t pins = 0;
    for (uint32_t i = 0; i < n; ++i) pins += S.plane_pins[i];
    if (pins < kMinPlanePins) {
      S.dominant = false;
      std::memset(S.plane_pins, 0, n);
    }
  }
  double out_of_plane = 0, radius = 0;
  const uint32_t* tri = static_cast<const uint32_t*>(mesh->triangles.data);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      double p[3];
      point(c, p);
      const double d[3] = {p[0] - O[0], p[1] - O[1], p[2] - O[2]};
      const uint32_t k = index_map[uf[c]];
      S.projection[2 * k] = d[0] * t1[0] + d[1] * t1[1] + d[2] * t1[2];
      S.projection[2 * k + 1] = d[0] * t2[0] + d[1] * t2[1] + d[2] * t2[2];
      out_of_plane = std::max(out_of_plane, std::fabs(d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]));
      radius = std::max(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    const bool three = off[f + 1] - off[f] == 3;
    for (uint32_t s = mesh->face_triangle_start[f]; s < mesh->face_triangle_start[f + 1]; s += 3) {
      const uint32_t ca = tri[s], cb = tri[s + 1], cc = tri[s + 2];
      double pa[3], pb[3], pc[3];
      point(ca, pa), point(cb, pb), point(cc, pc);
      double area2 = 2 * mesh->face_area[f];
      if (!three) {
        const double ab[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double ac[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const double cr[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
        area2 = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
      }
      if (UvTriangle_make(&S.tris[S.m], index_map[uf[ca]], index_map[uf[cb]], index_map[uf[cc]], pa, pb, pc, area2))
        ++S.m;
    }
  }
  if (S.m == 0) return fail(kUvSolveSetup);
  S.verifier = UvVerifier{mesh, faces, count, uf, index_map, n, S.corners, S.tris, S.m, nullptr, 0, 0};

  // The first candidate: warm start or cold start.
  Candidate cand = Candidate::kFail;
  uint32_t warm = mesh->warm_mode;
  const bool local = warm == 3 && mesh->face_region != nullptr;
  if (warm != 0) {
    S.averaged = sc.alloc_array<double>(pairs);
    uint32_t* hits = sc.calloc_array<uint32_t>(n);
    if (!S.averaged || !hits) warm = 0;
    if (warm != 0) {
      std::fill(S.averaged, S.averaged + pairs, 0.0);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t f = faces[i];
        for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
          const uint32_t k = index_map[uf[c]];
          S.averaged[2 * k] += mesh->u[c];
          S.averaged[2 * k + 1] += mesh->v[c];
          ++hits[k];
        }
      }
      for (uint32_t k = 0; k < n; ++k) S.averaged[2 * k] /= hits[k], S.averaged[2 * k + 1] /= hits[k];
      std::memcpy(S.layout, S.averaged, pairs * sizeof(double));
    }
  }
  if (warm != 0 && local) {
    // Ring depth from how far the marked corners sit from their averages.
    double gap = 0, length = 0;
    uint64_t k = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      if (mesh->face_region[f] != 1) continue;
      for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
        const uint32_t v = index_map[uf[c]];
        gap = std::max(gap, std::hypot(mesh->u[c] - S.averaged[2 * v], mesh->v[c] - S.averaged[2 * v + 1]));
        const uint32_t nx = mesh->next_corner[c];
        length += std::hypot(mesh->u[nx] - mesh->u[c], mesh->v[nx] - mesh->v[c]);
        ++k;
      }
    }
    double depth = k == 0 || length == 0 ? 4.0 : gap * 4.0 * static_cast<double>(k) / length + 2.0;
    depth = depth < 4 ? 4 : std::ceil(depth);
    bool cold = depth > kMaxRingDepth;
    uint8_t* fdepth = cold ? nullptr : sc.calloc_array<uint8_t>(mesh->face_count);
    uint32_t* queue = cold ? nullptr : sc.alloc_array<uint32_t>(uint64_t{count} + 1);
    if (!cold && (!fdepth || !queue)) cold = true;
    if (!cold) {
      uint32_t qn = 0;
      for (uint32_t i = 0; i < count; ++i)
        if (mesh->face_region[faces[i]] == 1) fdepth[faces[i]] = 1, queue[qn++] = faces[i];
      const uint32_t ring = static_cast<uint32_t>(depth);
      for (uint32_t q = 0; q < qn; ++q) {
        const uint32_t f = queue[q];
        if (fdepth[f] > ring) continue;
        for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
          const uint32_t t = mesh->twin[c];
          if (t == kUvNone || mesh->seam[c] || mesh->seam[t]) continue;
          const uint32_t h = mesh->corner_face[t];
          if (mesh->face_chart[h] != mesh->face_chart[f] || fdepth[h] != 0) continue;
          fdepth[h] = static_cast<uint8_t>(fdepth[f] + 1);
          queue[qn++] = h;
        }
      }
      std::memset(S.pinned, 0, n);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t f = faces[i];
        if (fdepth[f] != 0) continue;
        for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
          S.pinned[index_map[uf[c]]] = 1;
      }
      uint32_t free_count = 0;
      for (uint32_t i = 0; i < n; ++i) free_count += !S.pinned[i];
      if (2 * free_count > n) {
        cold = true;
      } else if (free_count == 0) {
        cand = Candidate::kLocal;
      } else {
        // One pinned Newton step from the averaged UVs on the free rows.
        bool ok = S.ensure_system();
        if (ok) {
          S.apply_pins();
          uint8_t* free_mask = sc.alloc_array<uint8_t>(n);
          ok = free_mask != nullptr;
          if (ok) {
            for (uint32_t i = 0; i < n; ++i) free_mask[i] = !S.pinned[i];
            SparseAnalysis* masked = SparseSolver_analyze_cached(n, S.sys.row_starts, S.sys.columns, free_mask);
            ok = masked && SparseSolver_factor_hermitian(masked, S.Lp, S.Kp) &&
                 SparseSolver_solve(masked, S.Lp, S.rhs, S.delta);
            SparseSolver_release(masked);
          }
        }
        if (ok) {
          for (uint64_t i = 0; i < pairs; ++i) S.layout[i] += S.delta[i];
          cand = Candidate::kLocal;
        } else {
          cold = true;
        }
      }
    }
    if (cold) {
      std::memset(S.pinned, 0, n);
      cand = S.cold_start(out_of_plane, radius);
    }
  } else if (warm != 0) {
    bool ok = S.ensure_system() && S.ensure_analysis();
    const uint32_t R = mesh->relax_iterations ? mesh->relax_iterations : kDefaultRelax;
    if (ok) ok = UvSolver_relax(S.analysis, S.sys.row_starts, S.sys.columns, n, S.m, S.tris, S.layout, S.relax_count(R));
    if (ok) {
      cand = Candidate::kWarm2;
    } else {
      std::memcpy(S.layout, S.averaged, pairs * sizeof(double));
      cand = Candidate::kWarm1;
    }
  } else {
    cand = S.cold_start(out_of_plane, radius);
  }

  // Verify candidates until one is accepted or the fall-backs run out.
  int ok = 0;
  while (cand != Candidate::kFail) {
    S.stage(5);
    const int32_t r = UvVerifier_verify(&S.verifier, S.layout);
    if (r == 0) {
      ok = 1;
      S.reason = 0;
      break;
    }
    S.reason = r;
    switch (cand) {
      case Candidate::kLocal:
        std::memset(S.pinned, 0, n);
        cand = S.cold_start(out_of_plane, radius);
        break;
      case Candidate::kWarm2:
        std::memcpy(S.layout, S.averaged, pairs * sizeof(double));
        cand = Candidate::kWarm1;
        break;
      case Candidate::kWarm1:
        cand = mesh->warm_mode == 1 ? S.cold_start(out_of_plane, radius) : Candidate::kFail;
        break;
      case Candidate::kIterative:
        for (uint64_t i = 0; i < pairs; ++i) S.layout[i] -= S.delta[i];
        S.apply_pins();
        cand = S.direct_solve();
        break;
      case Candidate::kNearlyPlanar:
        S.dominant = false;
        std::memset(S.plane_pins, 0, n);
        cand = S.pinned_solve();
        break;
      case Candidate::kRelaxed:
        std::memcpy(S.layout, S.saved, pairs * sizeof(double));
        cand = Candidate::kDirect;
        break;
      default:
        cand = Candidate::kFail;
        break;
    }
  }
  Trace().verifies = S.verifier.verifies;
  Trace().iterative_layout = cand == Candidate::kIterative;
  if (profile && count > kProfileFaces) {
    const double now = Clock_wall_ms();
    std::fprintf(stderr,
                 "[uv_profile]     uv_solve nf=%u nv=%u warm=%d ok=%d reason=%d iterative=%d verifies=%u setup=%.2f "
                 "iterate=%.2f analyze=%.2f factor=%.2f untangle+density=%.2f relax=%.2f verify+rest=%.2f ms\n",
                 count, n, static_cast<int>(mesh->warm_mode), ok, S.reason, cand == Candidate::kIterative ? 1 : 0,
                 S.verifier.verifies, S.stage_ms[0], S.stage_ms[1], S.stage_ms[2], S.stage_ms[3], S.stage_ms[4],
                 S.stage_ms[6], now - S.mark_ms + S.stage_ms[5]);
  }
  restore_map();
  if (reason_out) *reason_out = S.reason;
  return ok;
}

}  // namespace brim
