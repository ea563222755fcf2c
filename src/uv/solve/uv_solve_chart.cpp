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

// Smallest normal double. A length below it counts as zero, and it keeps the flatness division
// away from a zero area.
constexpr double kTinyDouble = 2.2250738585072014e-308;
// Charts of 256 faces or fewer are not searched for a dominant plane.
constexpr uint32_t kDominantPlaneFaces = 257;
// As an angle this is about 0.00045 radians, or 0.026 degrees, between two unit normals.
constexpr double kCoplanarCos = 0.9999999;
// A share of the square root of the chart's area, so the test does not depend on model scale: an
// area of 100 allows a distance of 1e-5.
constexpr double kCoplanarDistance = 1e-6;
constexpr uint32_t kMinPlanePins = 16;
// This share and the next are multiplied by the chart's radius in cold_start. With a radius of 10,
// a chart counts as planar up to 1e-5 off the plane, and as nearly planar up to 0.25.
constexpr double kPlanarShare = 1e-6;
constexpr double kNearlyPlanarShare = 0.025;
constexpr uint32_t kRaceFaces = 512;
constexpr double kRaceFlatness = 0.5;
constexpr uint64_t kMaxRepairedFlips = 16;
constexpr double kSplitSpread = 0.8;
constexpr double kRelaxSpread = 0.2;
// Caps a caller's relaxation count. An override goes round relax_count, so this is the one limit
// it meets.
constexpr uint32_t kMaxOverride = 256;
constexpr uint32_t kLargeChartVertices = 50000;
constexpr uint32_t kDefaultRelax = 24;
// Deepest ring the local re-solve accepts. Face depths are kept in bytes and reach one more than
// this, so a much larger value would need a wider type.
constexpr uint32_t kMaxRingDepth = 24;
constexpr uint32_t kProfileFaces = 1023;

// Relaxed ordering is enough because the value stands alone and no other data is published through
// it.
std::atomic<uint32_t> g_race_delay_ms{0};

// One slot per thread, so solves running on different threads do not mix their traces.
struct TraceSlot {
  UvSolveTrace trace;
};
UvSolveTrace& Trace() { return OsThreadObject<TraceSlot>::get()->trace; }

// Tells how the current layout was made. ChartSolve_fall_back picks the next attempt from it and
// knows from it which buffer (delta, saved or averaged) can undo the refused one.
enum class Candidate { kPlanar, kNearlyPlanar, kIterative, kDirect, kRelaxed, kWarm2, kWarm1, kLocal, kFail };

// Twice the signed area in UV space, positive for counter-clockwise corners: (0,0), (1,0), (0,1)
// gives 1, and swapping the last two gives -1.
double Signed_area2(const UvTriangle& t, const double* x) {
  const double ua = x[2 * t.a], va = x[2 * t.a + 1];
  return (x[2 * t.b] - ua) * (x[2 * t.c + 1] - va) - (x[2 * t.b + 1] - va) * (x[2 * t.c] - ua);
}

// Shared by the two racing tasks. Each side writes its own result fields, and while both run the
// iterative side signals the direct side through iterative_accepted alone. The remaining results
// are read after the parallel call has returned.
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
  // Set when the direct side stopped early. Its analysis and result are then incomplete and must
  // not be stored as a direct answer.
  std::atomic<uint32_t> direct_abandoned;
  // Non-zero when relaxation may follow, in which case the Laplacian is factored alongside the
  // Hermitian system.
  uint32_t prepare_relax;
  std::atomic<uint32_t> iterative_accepted;
  // Off when no direct task is running, as there is then nobody to call off and the triangle pass
  // would be wasted.
  bool check_positive;
};

void Race_iterative(Race* r) {
  if (const uint32_t delay = g_race_delay_ms.load(std::memory_order_relaxed)) {
    const double until = Clock_now_ms() + delay;
    while (Clock_now_ms() < until) Os_yield();
  }
  // This result stands by itself: pinned_solve takes the delta whenever it is non-zero, even if
  // the triangle check below fails. The check decides just whether the direct side may stop.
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
    // Twice the signed area of the triangle after the step, as in Signed_area2 but without writing
    // the moved layout anywhere.
    const double d = (p[2] - p[0]) * (p[5] - p[1]) - (p[3] - p[1]) * (p[4] - p[0]);
    // The negated comparison also catches NaN. Leaving here keeps the direct side working, so its
    // delta is ready as a fall-back if verification refuses the iterative layout.
    if (!(d > 0) || !std::isfinite(d)) return;
  }
  r->iterative_accepted.store(1, std::memory_order_release);
}

// The acquire load pairs with the release store in Race_iterative.
bool Accepted(const Race* r) { return r->iterative_accepted.load(std::memory_order_acquire) != 0; }

// Cancellation is cooperative: the flag is polled before each costly stage, and a stage already
// started runs to its end. If acceptance comes during the final solve, the finished result is
// kept.
void Race_direct(Race* r) {
  if (Accepted(r)) {
    r->direct_abandoned = 1;
    return;
  }
  // Both tasks below work on this one analysis, so it has to be complete before they start.
  r->analysis = SparseSolver_analyze_cached(r->n, r->sys->row_starts, r->sys->columns, nullptr);
  if (Accepted(r)) {
    r->direct_abandoned = 1;
    return;
  }
  if (!r->analysis) return;
  // Task 0 factors and solves the pinned system. Task 1, present when relaxation is wanted,
  // prepares the Laplacian factor so that a later relaxation finds it in the analysis.
  Parallel_tasks(r->prepare_relax ? 2 : 1, [r](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      if (i == 0) {
        if (Accepted(r)) {
          r->direct_abandoned = 1;
          continue;
        }
        // On failure direct_result keeps its initial 0, which is later remembered as a failed
        // direct solve rather than an abandoned one.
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

// All state of one chart's solve. The layout is changed in place by each candidate, and the other
// arrays exist to build a step or to take one back. Members must be filled in the order
// UvSolver_solve_chart uses, since later steps index by the vertex numbers and triangles of
// earlier ones.
struct ChartSolve {
  UvMesh* mesh = nullptr;
  const uint32_t* faces = nullptr;
  uint32_t count = 0;
  uint32_t* uf = nullptr;
  uint32_t* index_map = nullptr;
  uint32_t relax_override = 0;
  // Source of the plain arrays below. The system, the analysis and the verifier's copies have
  // their own free functions and are dropped in the destructor.
  HeapScope scope;

  uint32_t n = 0;
  uint64_t m = 0;
  uint32_t corners = 0;
  UvTriangle* tris = nullptr;
  double* projection = nullptr;
  double* layout = nullptr;
  // Per-vertex means of the stored UVs. Allocated for warm starts alone, and null on a cold one.
  double* averaged = nullptr;
  // The last solved step. It must stay intact while an iterative candidate is being verified,
  // because the fall-back subtracts it again.
  double* delta = nullptr;
  double* product = nullptr;
  double* rhs = nullptr;
  // The layout as it was before relaxation, restored when the relaxed one is refused.
  double* saved = nullptr;
  // The step found by the direct side of the race, held back while the iterative layout is tried
  // first.
  double* stored_direct = nullptr;
  // Pinned copies of the system's values, rewritten by apply_pins. The originals in sys stay
  // unpinned so that other pins can be applied later.
  double* Lp = nullptr;
  double* Kp = nullptr;
  uint8_t* pinned = nullptr;
  uint8_t* plane_pins = nullptr;
  UvSystem sys{};
  bool have_system = false;
  SparseAnalysis* analysis = nullptr;
  bool dominant = false;
  // The chart's shape: the first corner's point, the projection normal
  // (the area-weighted mean, or the dominant plane's), the area and the
  // largest face; the projection's basis and extent.
  double origin[3] = {0, 0, 0};
  // Stays in force when the weighted face normals cancel out, as on a closed surface.
  double normal[3] = {0, 0, 1};
  double area = 0;
  uint32_t largest = 0;
  double t1[3] = {0, 0, 0};
  double t2[3] = {0, 0, 0};
  double out_of_plane = 0;
  double radius = 0;
  // Length of the summed area-weighted normals over the area: 1 when all faces point the same way,
  // towards 0 when they cancel.
  double flatness = 0;
  // Where the next search for far vertices starts. It moves on after each pinned solve.
  uint32_t far_start = 0;
  // Separate from stored_direct_ok so that a known failure can be told from no attempt at all.
  bool have_stored_direct = false;
  bool stored_direct_ok = false;
  int32_t reason = kUvSolveSetup;
  UvVerifier verifier{};
  double stage_ms[7] = {0, 0, 0, 0, 0, 0, 0};
  double mark_ms = 0;
  bool profile = false;

  // Runs on every return path of the solve, including the early failures, so the system, analysis
  // and verifier copies need no clean-up there.
  ~ChartSolve() {
    UvSystem_free(&sys);
    SparseSolver_release(analysis);
    UvVerifier_free(&verifier);
  }

  // Charges the time since the previous mark to the given slot and moves the mark, so it is called
  // after the work it measures. Repeated attempts add up in the same slot.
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

  // The analysis depends on the sparsity pattern, not on the values, so one serves every set of
  // pins as well as the relaxation. The system must have been built first.
  bool ensure_analysis() {
    if (!analysis) analysis = SparseSolver_analyze_cached(n, sys.row_starts, sys.columns, nullptr);
    return analysis != nullptr;
  }

  // Pinned copies of the system and the Newton right-hand side -M x.
  void apply_pins() {
    // The unknown is a step from the current layout, not a new layout. The right-hand side
    // therefore belongs to this exact layout, and apply_pins has to run again after the layout
    // changes.
    UvSystem_apply(&sys, layout, product);
    for (uint32_t i = 0; i < n; ++i) {
      for (uint32_t e = sys.row_starts[i]; e < sys.row_starts[i + 1]; ++e) {
        const uint32_t j = sys.columns[e];
        // Clearing the column along with the row keeps the matrix Hermitian. Nothing has to move
        // to the right-hand side, because a pinned vertex's step is zero.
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
    // The negated test counts zero-area and NaN triangles as flips too.
    for (uint64_t t = 0; t < m; ++t) k += !(Signed_area2(tris[t], layout) > 0);
    return k;
  }

  // Marks both end vertices of every edge on the chart's rim, so that flip repair moves interior
  // vertices and leaves the outline alone. An edge is on the rim if it has no twin, is a seam on
  // either side, or borders another chart.
  bool fixed_boundary(uint8_t* fixed) const {
    std::memset(fixed, 0, n);
    const int32_t* off = mesh->geometry->face_offsets.data;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
        const uint32_t t = mesh->twin[c];
        if (t == kUvNone || mesh->seam[c] || mesh->seam[t] || mesh->face_chart[mesh->corner_face[t]] != mesh->face_chart[f]) {
          // uf[c] is used directly as the root, which relies on ChartSolve_measure having
          // compressed every path.
          fixed[index_map[uf[c]]] = 1;
          fixed[index_map[uf[mesh->next_corner[c]]]] = 1;
        }
      }
    }
    return true;
  }

  // Caps the requested count by chart size: 24 becomes 8 for 10,000 vertices and 6 for 60,000,
  // while a request of 5 stays 5.
  uint32_t relax_count(uint32_t r) const { return std::min(r, n > kLargeChartVertices ? 6u : 8u); }

  // Steps after the direct delta: flip repair, the split mode's refusals,
  // and relaxation.
  Candidate finish_direct() {
    stage(4);
    const uint64_t flips = count_flips();
    // Repair is an attempt, not a condition. If memory is short or flips remain, the layout goes
    // on and is judged by the split check or the verification.
    if (flips >= 1 && flips <= kMaxRepairedFlips) {
      uint8_t* fixed = scope.alloc_array<uint8_t>(uint64_t{n} + 1);
      if (fixed && fixed_boundary(fixed) &&
          UvSolver_repair_flips(tris, m, n, layout, sys.row_starts, sys.columns, fixed) == 0) {
        ++Trace().untangled;
      }
      if (fixed) scope.free(fixed);
    }
    // In this mode a poor layout ends the solve here with its own reason, without verification or
    // further fall-backs.
    if (mesh->auto_split) {
      if (count_flips() > 0) {
        reason = kUvSolveFlipped;
        return Candidate::kFail;
      }
      const double spread = UvSolver_area_spread(tris, m, layout);
      // Written so that a NaN spread is refused as well.
      if (!(kSplitSpread >= spread)) {
        reason = kUvSolveAreaSpread;
        return Candidate::kFail;
      }
      // The verifier can reuse this figure as long as the layout is not changed in between. A
      // relaxation below does change it.
      UvVerifier_note_spread(&verifier, layout, spread);
    }
    stage(5);
    // A layout whose area is already even enough skips relaxation and is verified as it stands.
    if (mesh->relax_iterations != 0 && !UvSolver_area_spread_ok(tris, m, layout, kRelaxSpread)) {
      std::memcpy(saved, layout, 2ull * n * sizeof(double));
      const uint32_t iterations =
          relax_override ? std::min(relax_override, kMaxOverride) : relax_count(mesh->relax_iterations);
      // A failed relaxation leaves the layout as it was, so its result can be ignored: the direct
      // layout is still there to be verified.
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
    // The stored step was computed for the layout before the iterative step, so the caller must
    // have taken that step back. The flag is cleared because the step can be added once only.
    if (have_stored_direct) {
      have_stored_direct = false;
      // The race already showed that the direct solve fails on these values, so it is not
      // repeated.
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
        // Starting from -1 lets a vertex at distance zero be taken, and the strict comparison
        // keeps the lowest index on ties.
        if (d > best_d) best_d = d, best = i;
      }
      return best;
    };
    // Two sweeps approximate the widest pair without comparing all pairs: the vertex farthest from
    // the start, then the one farthest from that.
    const uint32_t p = farthest(far_start), q = farthest(p);
    far_start = q;
    // Happens when all vertices coincide: both sweeps then return vertex 0, and a single pin would
    // leave rotation and scale open.
    if (p == q) return Candidate::kFail;
    if (!ensure_system()) return Candidate::kFail;
    stage(0);
    if (dominant) {
      std::memcpy(pinned, plane_pins, n);
    } else {
      std::memset(pinned, 0, n);
      // Two pinned points fix the four freedoms of a conformal layout: two of translation, one of
      // rotation and one of scale. Without them the system would have no unique solution.
      pinned[p] = pinned[q] = 1;
    }
    apply_pins();
    // Small charts, strongly curved ones and those with a pinned plane go straight to the direct
    // solve.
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
      // With an analysis already at hand, as after a relaxed warm start, the iterative solver runs
      // alone and the direct solve follows only if needed.
      if (analysis) {
        r.check_positive = false;
        Race_iterative(&r);
      } else {
        r.check_positive = true;
        Parallel_tasks(2, [&r](uint32_t, uint64_t lo, uint64_t hi) {
          for (uint64_t i = lo; i < hi; ++i) (i == 0 ? Race_iterative : Race_direct)(&r);
        });
        // An abandoned run may hold an unfinished factor, so the analysis is dropped and built
        // afresh if a fall-back needs it.
        if (r.direct_abandoned) {
          SparseSolver_release(r.analysis);
        } else {
          // Ownership passes to the chart solve, whose destructor releases it.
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
      // Flipped triangles do not matter yet: verification judges the layout, and a refusal leads
      // to the direct step. If the iteration failed, the layout is unchanged and the pinned system
      // still fits it for direct_solve.
      if (r.iter_result) {
        for (uint64_t i = 0; i < 2ull * n; ++i) layout[i] += delta[i];
        return Candidate::kIterative;
      }
    }
    return direct_solve();
  }

  Candidate cold_start() {
    // The projection serves twice: as the finished layout of a flat chart, and as the start from
    // which the pinned solve takes its far vertices and its step.
    std::memcpy(layout, projection, 2ull * n * sizeof(double));
    if (out_of_plane <= kPlanarShare * radius) return Candidate::kPlanar;
    // A larger deviation is tolerated where a dominant plane was found, since the projection keeps
    // that part undistorted.
    if (dominant && out_of_plane <= kNearlyPlanarShare * radius) return Candidate::kNearlyPlanar;
    return pinned_solve();
  }
};

void Corner_point(const Geometry* g, uint32_t corner, double p[3]) {
  const int32_t i = g->corner_points.data[corner];
  p[0] = g->positions.x.data[i], p[1] = g->positions.y.data[i], p[2] = g->positions.z.data[i];
}

// The root of c, with every step of the path pointed at it.
uint32_t Uf_find(uint32_t* uf, uint32_t c) {
  // Two passes: the first finds the root, the second redirects the path. With 5 to 3 to 1, both 5
  // and 3 point at 1 afterwards, so later code can read uf[c] as the root without searching.
  uint32_t r = c;
  while (uf[r] != r) r = uf[r];
  while (uf[c] != r) {
    const uint32_t next = uf[c];
    uf[c] = r;
    c = next;
  }
  return r;
}

// Chart area, area-weighted normal, largest face and corner count; the
// union-find paths of every corner are compressed on the way.
void ChartSolve_measure(ChartSolve* S) {
  const UvMesh* mesh = S->mesh;
  const int32_t* off = mesh->geometry->face_offsets.data;
  Corner_point(mesh->geometry, static_cast<uint32_t>(off[S->faces[0]]), S->origin);
  // The largest area starts at -1 so that a face of zero area can still be chosen. On equal areas
  // the first face wins.
  double N[3] = {0, 0, 0}, A = 0, largest_area = -1;
  uint32_t largest = S->faces[0];
  uint64_t corners = 0;
  for (uint32_t i = 0; i < S->count; ++i) {
    const uint32_t f = S->faces[i];
    const double a = mesh->face_area[f];
    if (a > largest_area) largest_area = a, largest = f;
    for (int k = 0; k < 3; ++k) N[k] += mesh->face_normal[3 * f + k] * a;
    A += a;
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      Uf_find(S->uf, c);
      ++corners;
    }
  }
  const double nlen = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
  if (nlen > kTinyDouble) S->normal[0] = N[0] / nlen, S->normal[1] = N[1] / nlen, S->normal[2] = N[2] / nlen;
  S->area = A;
  S->largest = largest;
  // Two equal faces at a right angle give 1.414 / 2 = 0.707, which still passes the race's limit
  // of 0.5.
  S->flatness = nlen / std::max(A, kTinyDouble);
  S->corners = static_cast<uint32_t>(corners);
}

// A lone triangle needs no solve: its first edge on the u axis, the third
// corner above it.
void ChartSolve_place_triangle(UvMesh* mesh, uint32_t face) {
  // The third corner's u is its projection on the first edge, and its v the height from the cross
  // product, which is not negative. Points (0,0,0), (4,0,0), (1,3,0) give u = 4 / 4 = 1 and v = 12
  // / 4 = 3.
  const Geometry* g = mesh->geometry;
  const uint32_t c0 = static_cast<uint32_t>(g->face_offsets.data[face]);
  double p0[3], p1[3], p2[3];
  Corner_point(g, c0, p0), Corner_point(g, c0 + 1, p1), Corner_point(g, c0 + 2, p2);
  const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  const double l = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  mesh->u[c0] = 0, mesh->v[c0] = 0;
  mesh->u[c0 + 1] = l, mesh->v[c0 + 1] = 0;
  // With no usable first edge there is no direction to project on, so the third corner goes on the
  // u axis at its distance from the first.
  if (l < kTinyDouble) {
    mesh->u[c0 + 2] = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    mesh->v[c0 + 2] = 0;
  } else {
    const double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    mesh->u[c0 + 2] = (e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2]) / l;
    mesh->v[c0 + 2] = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / l;
  }
}

// Whether face f lies in the plane of the chart's largest face.
bool ChartSolve_coplanar(const ChartSolve& S, uint32_t f) {
  const UvMesh* mesh = S.mesh;
  const double* nF = mesh->face_normal + 3 * uint64_t{S.largest};
  const double* cF = mesh->face_centroid + 3 * uint64_t{S.largest};
  const double* nf = mesh->face_normal + 3 * uint64_t{f};
  const double* cf = mesh->face_centroid + 3 * uint64_t{f};
  // Signed distance of the face's centroid from the plane. The normals must also point the same
  // way: a face turned over in the same plane has a cosine near -1 and is not counted.
  const double d = (cf[0] - cF[0]) * nF[0] + (cf[1] - cF[1]) * nF[1] + (cf[2] - cF[2]) * nF[2];
  return nf[0] * nF[0] + nf[1] * nF[1] + nf[2] * nF[2] > kCoplanarCos &&
         std::fabs(d) <= std::sqrt(S.area) * kCoplanarDistance;
}

// A large chart with a quarter of its area in the largest face's plane is
// projected onto that plane.
void ChartSolve_find_dominant_plane(ChartSolve* S) {
  if (S->count < kDominantPlaneFaces) return;
  double plane_area = 0;
  for (uint32_t i = 0; i < S->count; ++i)
    if (ChartSolve_coplanar(*S, S->faces[i])) plane_area += S->mesh->face_area[S->faces[i]];
  // With an area of 200 the coplanar faces must cover more than 50. The largest face counts
  // towards its own plane.
  if (plane_area > 0.25 * S->area) {
    S->dominant = true;
    // Replaces the averaged normal, so this has to happen before the plane basis is derived from
    // it.
    std::memcpy(S->normal, S->mesh->face_normal + 3 * uint64_t{S->largest}, sizeof(S->normal));
  }
}

// Numbers the chart's UV vertices (union-find roots) in corner order; the
// count.
uint32_t ChartSolve_number_vertices(ChartSolve* S) {
  // Corners joined in the union-find share a root and so get one number, while corners split by a
  // seam get different ones. An index map that does not start out as kUvNone would leave stale
  // numbers in use.
  const int32_t* off = S->mesh->geometry->face_offsets.data;
  uint32_t n = 0;
  for (uint32_t i = 0; i < S->count; ++i) {
    const uint32_t f = S->faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
      if (S->index_map[S->uf[c]] == kUvNone) S->index_map[S->uf[c]] = n++;
  }
  return n;
}

// The caller's index map is handed back cleared.
void ChartSolve_restore_map(const ChartSolve& S) {
  const int32_t* off = S.mesh->geometry->face_offsets.data;
  for (uint32_t i = 0; i < S.count; ++i) {
    const uint32_t f = S.faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
      S.index_map[S.uf[c]] = kUvNone;
  }
}

// For failures after the vertices are numbered, when the index map has entries to clear.
int ChartSolve_fail(const ChartSolve& S, int32_t reason, int32_t* reason_out) {
  ChartSolve_restore_map(S);
  if (reason_out) *reason_out = reason;
  return 0;
}

// The per-vertex arrays and room for every fan triangle; false when memory
// runs out.
bool ChartSolve_allocate(ChartSolve* S) {
  const uint64_t pairs = 2ull * S->n;
  HeapScope& sc = S->scope;
  S->projection = sc.alloc_array<double>(pairs);
  S->layout = sc.alloc_array<double>(pairs);
  S->delta = sc.alloc_array<double>(pairs);
  S->product = sc.alloc_array<double>(pairs);
  S->rhs = sc.alloc_array<double>(pairs);
  S->saved = sc.alloc_array<double>(pairs);
  S->stored_direct = sc.alloc_array<double>(pairs);
  // Starts cleared, as does the next array, because a chart can be accepted without any pins
  // having been set.
  S->pinned = sc.calloc_array<uint8_t>(S->n);
  S->plane_pins = sc.calloc_array<uint8_t>(S->n);
  const uint32_t* fan_start = S->mesh->face_triangle_start;
  uint64_t fan = 0;
  // The offsets count triangle corners, not triangles: a quad spans 6 entries and makes 2
  // triangles.
  for (uint32_t i = 0; i < S->count; ++i) fan += (fan_start[S->faces[i] + 1] - fan_start[S->faces[i]]) / 3;
  S->tris = sc.alloc_array<UvTriangle>(fan + 1);
  return S->projection && S->layout && S->delta && S->product && S->rhs && S->saved && S->stored_direct &&
         S->pinned && S->plane_pins && S->tris;
}

// On a dominant plane every vertex touching only coplanar faces is pinned;
// too few such pins and the chart is solved as any other.
void ChartSolve_plane_pins(ChartSolve* S) {
  if (!S->dominant) return;
  const int32_t* off = S->mesh->geometry->face_offsets.data;
  // Starts with every vertex pinned and releases those touched by a face off the plane. A vertex
  // on the border between the two parts therefore ends up free.
  std::memset(S->plane_pins, 1, S->n);
  for (uint32_t i = 0; i < S->count; ++i) {
    const uint32_t f = S->faces[i];
    if (ChartSolve_coplanar(*S, f)) continue;
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
      S->plane_pins[S->index_map[S->uf[c]]] = 0;
  }
  uint32_t pins = 0;
  for (uint32_t i = 0; i < S->n; ++i) pins += S->plane_pins[i];
  // Only the pinning is given up: the normal stays that of the dominant plane, and the projection
  // still uses it.
  if (pins < kMinPlanePins) {
    S->dominant = false;
    std::memset(S->plane_pins, 0, S->n);
  }
}

// The projection of every UV vertex onto the plane basis, the chart's
// extent off and within the plane, and the triangle records of every
// face's fan (degenerate ones left out).
void ChartSolve_project(ChartSolve* S) {
  const UvMesh* mesh = S->mesh;
  const Geometry* g = mesh->geometry;
  const int32_t* off = g->face_offsets.data;
  const double* O = S->origin;
  const double* t1 = S->t1;
  const double* t2 = S->t2;
  const double* normal = S->normal;
  const uint32_t* uf = S->uf;
  const uint32_t* index_map = S->index_map;
  double out_of_plane = 0, radius = 0;
  const uint32_t* tri = static_cast<const uint32_t*>(mesh->triangles.data);
  for (uint32_t i = 0; i < S->count; ++i) {
    const uint32_t f = S->faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      double p[3];
      Corner_point(g, c, p);
      const double d[3] = {p[0] - O[0], p[1] - O[1], p[2] - O[2]};
      const uint32_t k = index_map[uf[c]];
      // Corners of one UV vertex write the same slot, so the last one visited sets it.
      S->projection[2 * k] = d[0] * t1[0] + d[1] * t1[1] + d[2] * t1[2];
      S->projection[2 * k + 1] = d[0] * t2[0] + d[1] * t2[1] + d[2] * t2[2];
      // Distances are measured from the chart's first corner, not from a fitted plane. This figure
      // and the radius decide in cold_start whether the projection may serve as the layout.
      out_of_plane = std::max(out_of_plane, std::fabs(d[0] * normal[0] + d[1] * normal[1] + d[2] * normal[2]));
      radius = std::max(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    const bool three = off[f + 1] - off[f] == 3;
    for (uint32_t s = mesh->face_triangle_start[f]; s < mesh->face_triangle_start[f + 1]; s += 3) {
      const uint32_t ca = tri[s], cb = tri[s + 1], cc = tri[s + 2];
      double pa[3], pb[3], pc[3];
      Corner_point(g, ca, pa), Corner_point(g, cb, pb), Corner_point(g, cc, pc);
      double area2 = 2 * mesh->face_area[f];
      // The stored face area covers the whole polygon, so each fan triangle of a larger face needs
      // its own cross product.
      if (!three) {
        const double ab[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double ac[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const double cr[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                              ab[0] * ac[1] - ab[1] * ac[0]};
        area2 = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
      }
      // The count moves on only when the record was made, so a degenerate triangle's slot is
      // reused by the next one and the array stays dense.
      if (UvTriangle_make(&S->tris[S->m], index_map[uf[ca]], index_map[uf[cb]], index_map[uf[cc]], pa, pb, pc, area2))
        ++S->m;
    }
  }
  S->out_of_plane = out_of_plane;
  S->radius = radius;
}

// Every UV vertex at the mean of its corners' stored UVs, the warm
// layouts' start; false when memory runs out.
bool ChartSolve_average_stored_uvs(ChartSolve* S) {
  const uint32_t n = S->n;
  const uint64_t pairs = 2ull * n;
  const UvMesh* mesh = S->mesh;
  const int32_t* off = mesh->geometry->face_offsets.data;
  S->averaged = S->scope.alloc_array<double>(pairs);
  uint32_t* hits = S->scope.calloc_array<uint32_t>(n);
  if (!S->averaged || !hits) return false;
  std::fill(S->averaged, S->averaged + pairs, 0.0);
  for (uint32_t i = 0; i < S->count; ++i) {
    const uint32_t f = S->faces[i];
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      const uint32_t k = S->index_map[S->uf[c]];
      S->averaged[2 * k] += mesh->u[c];
      S->averaged[2 * k + 1] += mesh->v[c];
      ++hits[k];
    }
  }
  // No count is zero here, since each vertex got its number from one of the corners just visited.
  // Stored u values of 0.2 and 0.4 give 0.3.
  for (uint32_t k = 0; k < n; ++k) S->averaged[2 * k] /= hits[k], S->averaged[2 * k + 1] /= hits[k];
  std::memcpy(S->layout, S->averaged, pairs * sizeof(double));
  return true;
}

// Ring depth of the local re-solve from how far the marked corners sit
// from their averages, against the marked faces' edge lengths.
double ChartSolve_ring_depth(const ChartSolve& S) {
  const UvMesh* mesh = S.mesh;
  const int32_t* off = mesh->geometry->face_offsets.data;
  double gap = 0, length = 0;
  uint64_t k = 0;
  for (uint32_t i = 0; i < S.count; ++i) {
    const uint32_t f = S.faces[i];
    // Region value 1 marks the faces whose UVs are to be solved again.
    if (mesh->face_region[f] != 1) continue;
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      const uint32_t v = S.index_map[S.uf[c]];
      gap = std::max(gap, std::hypot(mesh->u[c] - S.averaged[2 * v], mesh->v[c] - S.averaged[2 * v + 1]));
      const uint32_t nx = mesh->next_corner[c];
      length += std::hypot(mesh->u[nx] - mesh->u[c], mesh->v[nx] - mesh->v[c]);
      ++k;
    }
  }
  // This is four times the largest gap over the mean edge length, plus 2. A gap of 0.5 with 12
  // edges of total length 6 gives 0.5 * 4 * 12 / 6 + 2 = 6. Without marked faces or edge length it
  // falls back to 4.
  const double depth = k == 0 || length == 0 ? 4.0 : gap * 4.0 * static_cast<double>(k) / length + 2.0;
  return depth < 4 ? 4 : std::ceil(depth);
}

// Rings of faces grown from the marked ones, within the chart and across
// no seam, up to `ring` deep; every vertex of a face outside them is
// pinned. False when memory runs out.
bool ChartSolve_pin_outside_rings(ChartSolve* S, uint32_t ring) {
  const UvMesh* mesh = S->mesh;
  const int32_t* off = mesh->geometry->face_offsets.data;
  const uint32_t* faces = S->faces;
  const uint32_t count = S->count;
  // Indexed by mesh face, hence the size of the whole mesh. Zero means not reached, and marked
  // faces start at 1.
  uint8_t* fdepth = S->scope.calloc_array<uint8_t>(mesh->face_count);
  uint32_t* queue = S->scope.alloc_array<uint32_t>(uint64_t{count} + 1);
  if (!fdepth || !queue) return false;
  uint32_t qn = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (mesh->face_region[faces[i]] == 1) fdepth[faces[i]] = 1, queue[qn++] = faces[i];
  for (uint32_t q = 0; q < qn; ++q) {
    const uint32_t f = queue[q];
    // Faces at this depth are kept but not grown from. With a ring of 4 the marked faces have
    // depth 1 and the outermost reached have depth 5, which is four rings around them.
    if (fdepth[f] > ring) continue;
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c) {
      const uint32_t t = mesh->twin[c];
      if (t == kUvNone || mesh->seam[c] || mesh->seam[t]) continue;
      const uint32_t h = mesh->corner_face[t];
      // A non-zero depth also means already queued, so no face enters the queue twice.
      if (mesh->face_chart[h] != mesh->face_chart[f] || fdepth[h] != 0) continue;
      fdepth[h] = static_cast<uint8_t>(fdepth[f] + 1);
      queue[qn++] = h;
    }
  }
  std::memset(S->pinned, 0, S->n);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    // A vertex shared by a reached and an unreached face is pinned, which ties the moving part to
    // the surrounding layout.
    if (fdepth[f] != 0) continue;
    for (uint32_t c = static_cast<uint32_t>(off[f]); c < static_cast<uint32_t>(off[f + 1]); ++c)
      S->pinned[S->index_map[S->uf[c]]] = 1;
  }
  return true;
}

// One pinned Newton step from the averaged UVs on the free rows alone.
bool ChartSolve_local_step(ChartSolve* S) {
  const uint32_t n = S->n;
  if (!S->ensure_system()) return false;
  S->apply_pins();
  uint8_t* free_mask = S->scope.alloc_array<uint8_t>(n);
  if (!free_mask) return false;
  for (uint32_t i = 0; i < n; ++i) free_mask[i] = !S->pinned[i];
  // This analysis covers the free rows alone, so it is kept apart from the chart's own analysis
  // and released straight after the solve.
  SparseAnalysis* masked = SparseSolver_analyze_cached(n, S->sys.row_starts, S->sys.columns, free_mask);
  const bool ok = masked && SparseSolver_factor_hermitian(masked, S->Lp, S->Kp) &&
                  SparseSolver_solve(masked, S->Lp, S->rhs, S->delta);
  SparseSolver_release(masked);
  if (!ok) return false;
  for (uint64_t i = 0; i < 2ull * n; ++i) S->layout[i] += S->delta[i];
  return true;
}

// The local re-solve: only the rings round the marked faces move. False
// when the rings reach too far, free more than half the chart, or the step
// fails.
bool ChartSolve_local_layout(ChartSolve* S) {
  const double depth = ChartSolve_ring_depth(*S);
  // Checked before the depth is converted to an integer and used for byte-sized face depths.
  if (depth > kMaxRingDepth) return false;
  if (!ChartSolve_pin_outside_rings(S, static_cast<uint32_t>(depth))) return false;
  uint32_t free_count = 0;
  for (uint32_t i = 0; i < S->n; ++i) free_count += !S->pinned[i];
  // With 100 vertices, 50 free ones are accepted and 51 are not.
  if (2 * free_count > S->n) return false;
  // Nothing may move, so the averaged UVs already in the layout become the candidate.
  if (free_count == 0) return true;
  return ChartSolve_local_step(S);
}

Candidate ChartSolve_local_start(ChartSolve* S) {
  if (ChartSolve_local_layout(S)) return Candidate::kLocal;
  std::memset(S->pinned, 0, S->n);
  return S->cold_start();
}

// The averaged UVs relaxed (warm 2), or as they are (warm 1) when the
// relaxation cannot run.
Candidate ChartSolve_relaxed_warm_start(ChartSolve* S) {
  const UvMesh* mesh = S->mesh;
  // The order matters: the analysis reads the row and column arrays of the system.
  bool ok = S->ensure_system() && S->ensure_analysis();
  const uint32_t R = mesh->relax_iterations ? mesh->relax_iterations : kDefaultRelax;
  if (ok) {
    ok = UvSolver_relax(S->analysis, S->sys.row_starts, S->sys.columns, S->n, S->m, S->tris, S->layout,
                        S->relax_count(R));
  }
  if (ok) return Candidate::kWarm2;
  // Restores the plain averages, so that the warm 1 candidate starts from a known layout.
  std::memcpy(S->layout, S->averaged, 2ull * S->n * sizeof(double));
  return Candidate::kWarm1;
}

// The first candidate: a warm start from the stored UVs when the mesh asks
// for one and memory allows, else the cold start.
Candidate ChartSolve_first_candidate(ChartSolve* S) {
  uint32_t warm = S->mesh->warm_mode;
  // Mode 3 without region marks is handled as an ordinary relaxed warm start.
  const bool local = warm == 3 && S->mesh->face_region != nullptr;
  if (warm != 0 && !ChartSolve_average_stored_uvs(S)) warm = 0;
  if (warm != 0 && local) return ChartSolve_local_start(S);
  if (warm != 0) return ChartSolve_relaxed_warm_start(S);
  return S->cold_start();
}

// The candidate that follows a refused one.
Candidate ChartSolve_fall_back(ChartSolve* S, Candidate cand) {
  const uint64_t pairs = 2ull * S->n;
  // Each step leads to a later attempt, so the chain ends: local to cold, relaxed warm to plain
  // warm, flat projection to pinned solve, iterative to direct, relaxed to direct. A refused
  // direct layout has no successor.
  switch (cand) {
    case Candidate::kLocal:
      std::memset(S->pinned, 0, S->n);
      return S->cold_start();
    case Candidate::kWarm2:
      std::memcpy(S->layout, S->averaged, pairs * sizeof(double));
      return Candidate::kWarm1;
    case Candidate::kWarm1:
      // Other warm modes stop here, so their caller gets a failure instead of a layout unrelated
      // to the stored UVs.
      return S->mesh->warm_mode == 1 ? S->cold_start() : Candidate::kFail;
    case Candidate::kIterative:
      // Takes the iterative step back, because both the stored direct step and a fresh solve are
      // meant for the layout before it.
      for (uint64_t i = 0; i < pairs; ++i) S->layout[i] -= S->delta[i];
      S->apply_pins();
      return S->direct_solve();
    // A flat chart's projection folds where a face lies folded onto itself
    // (back-to-back fan triangles in one plane): the pinned solve lays each
    // triangle out from its own shape and unfolds it.
    case Candidate::kPlanar:
    case Candidate::kNearlyPlanar:
      // Clearing the plane pins makes the pinned solve hold two far vertices instead. Otherwise
      // the folded part would stay fixed where the projection put it.
      S->dominant = false;
      std::memset(S->plane_pins, 0, S->n);
      return S->pinned_solve();
    case Candidate::kRelaxed:
      std::memcpy(S->layout, S->saved, pairs * sizeof(double));
      // The saved layout is verified as it is, without another relaxation.
      return Candidate::kDirect;
    default:
      return Candidate::kFail;
  }
}

// Verifies candidates until one is accepted (1) or the fall-backs run out
// (0); *cand is left at the last one tried.
int ChartSolve_verify_candidates(ChartSolve* S, Candidate* cand) {
  while (*cand != Candidate::kFail) {
    S->stage(5);
    // On refusal the verifier puts back what its own repairs changed, so the fall-back can undo a
    // step on exactly the layout it was applied to.
    const int32_t r = UvVerifier_verify(&S->verifier, S->layout);
    if (r == 0) {
      S->reason = 0;
      return 1;
    }
    // Set before the fall-back runs, since finish_direct may replace it with a more recent reason.
    // If no further candidate can be made, the last refusal is what the caller sees.
    S->reason = r;
    *cand = ChartSolve_fall_back(S, *cand);
  }
  return 0;
}

void ChartSolve_print_profile(const ChartSolve& S, int ok, Candidate cand) {
  const double now = Clock_wall_ms();
  std::fprintf(stderr,
               "[uv_profile]     uv_solve nf=%u nv=%u warm=%d ok=%d reason=%d iterative=%d verifies=%u setup=%.2f "
               "iterate=%.2f analyze=%.2f factor=%.2f untangle+density=%.2f relax=%.2f verify+rest=%.2f ms\n",
               S.count, S.n, static_cast<int>(S.mesh->warm_mode), ok, S.reason, cand == Candidate::kIterative ? 1 : 0,
               S.verifier.verifies, S.stage_ms[0], S.stage_ms[1], S.stage_ms[2], S.stage_ms[3], S.stage_ms[4],
               S.stage_ms[6], now - S.mark_ms + S.stage_ms[5]);
}

}  // namespace

void UvSolver_set_race_delay_ms(uint32_t ms) { g_race_delay_ms.store(ms, std::memory_order_relaxed); }
// Returns a copy for the calling thread, so it has to be called on the thread that ran the solve.
UvSolveTrace UvSolver_last_trace() { return Trace(); }

int UvSolver_solve_chart(UvMesh* mesh, const uint32_t* faces, uint32_t count, uint32_t* uf, uint32_t* index_map,
                         uint32_t relax_override, int32_t* reason_out) {
  if (!mesh || !faces || count == 0 || !uf || !index_map) {
    if (reason_out) *reason_out = kUvSolveSetup;
    return 0;
  }
  // Clears the counts of the thread's previous solve, so the trace describes this chart alone.
  Trace() = UvSolveTrace{};
  ChartSolve S;
  S.mesh = mesh, S.faces = faces, S.count = count, S.uf = uf, S.index_map = index_map;
  S.relax_override = relax_override;
  S.profile = UvProfile_current()->enabled != 0;
  S.mark_ms = S.profile ? Clock_wall_ms() : 0;

  ChartSolve_measure(&S);
  const int32_t* off = mesh->geometry->face_offsets.data;
  // This path returns before any vertex is numbered, so the index map is still as the caller gave
  // it.
  if (count == 1 && off[faces[0] + 1] - off[faces[0]] == 3) {
    ChartSolve_place_triangle(mesh, faces[0]);
    return 1;
  }
  // The steps from here depend on each other: the plane settles the normal, the normal gives the
  // basis, the numbering sizes the arrays, and the pins and projection use the numbers.
  ChartSolve_find_dominant_plane(&S);
  Uv_plane_basis(S.normal, S.t1, S.t2);
  S.n = ChartSolve_number_vertices(&S);
  if (S.n <= 2) return ChartSolve_fail(S, kUvSolveSetup, reason_out);
  if (!ChartSolve_allocate(&S)) return ChartSolve_fail(S, kUvSolveSetup, reason_out);
  ChartSolve_plane_pins(&S);
  ChartSolve_project(&S);
  // Every fan triangle was degenerate, which leaves no equations to solve.
  if (S.m == 0) return ChartSolve_fail(S, kUvSolveSetup, reason_out);
  // Built once the triangle list is final. It borrows the chart's arrays and starts without a
  // repair copy or a known spread.
  S.verifier = UvVerifier{mesh, faces, count, uf, index_map, S.n, S.corners, S.tris, S.m, nullptr, 0, 0, nullptr, 0};

  Candidate cand = ChartSolve_first_candidate(&S);
  const int ok = ChartSolve_verify_candidates(&S, &cand);
  Trace().verifies = S.verifier.verifies;
  Trace().iterative_layout = cand == Candidate::kIterative;
  if (S.profile && count > kProfileFaces) ChartSolve_print_profile(S, ok, cand);
  // Comes after the verification, which still needs the numbers to write each corner's UV.
  ChartSolve_restore_map(S);
  if (reason_out) *reason_out = S.reason;
  return ok;
}

}  // namespace brim
