// The cancellation stage: its shared rules (edge rule, area test, corner
// vectors), the context, the flip repair by vertex steps and the pass
// schedule.
#include <cstdio>
#include <cstdlib>

#include "quad/quad_cancel/quad_cancel.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Works on edge translations, packed integer (u, v) pairs, so that triangles close and their
// doubled area stays at 0 or 1. A run first builds a context holding each triangle's residual and
// the triangles and edges around each vertex. It then repairs flips, runs the multi and leftover
// passes while residuals remain, optionally runs a soft phase, and repairs flips again. The flip
// repair shifts the edges around one vertex at a time and keeps a shift only if the edge rule
// holds and the local penalty falls; otherwise the recorded old values are put back. The lattice
// is changed in place throughout.
const uint64_t kSteps[8] = {
    QuadLattice_pack(1, 0),  QuadLattice_pack(0, 1),  QuadLattice_pack(-1, 0), QuadLattice_pack(0, -1),
    QuadLattice_pack(1, 1),  QuadLattice_pack(-1, 1), QuadLattice_pack(-1, -1), QuadLattice_pack(1, -1)};
// Upper bounds, not fixed counts: sweeps and pass rounds end early once one of them changes
// nothing, and pass rounds and soft repeats also end when no residual is left.
constexpr uint32_t kFirstSweeps = 4, kFinalSweeps = 6, kMultiPasses = 2, kLeftoverPasses = 8, kSoftRepeats = 2;

// The halves are added separately, so a carry out of u never reaches v: (-1, 0) + (1, 0) gives (0,
// 0). Unsigned arithmetic makes overflow wrap instead of being undefined.
uint64_t Add(uint64_t a, uint64_t b) {
  return QuadLattice_pack(static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)),
                          static_cast<int32_t>(static_cast<uint32_t>(a >> 32) + static_cast<uint32_t>(b >> 32)));
}
uint64_t Negate(uint64_t a) { return QuadLattice_pack(static_cast<int32_t>(0u - static_cast<uint32_t>(a)),
                                                      static_cast<int32_t>(0u - static_cast<uint32_t>(a >> 32))); }
// Widened before taking the magnitude, because -2147483648 has no positive counterpart in 32 bits.
int64_t Abs(int32_t x) { return std::llabs(static_cast<int64_t>(x)); }

// 4 for a flipped closed triangle, 2 for an oversized one.
int32_t FlipPenalty(const QuadCancelContext* ctx, uint32_t v) {
  int32_t penalty = 0;
  for (uint32_t k = ctx->vertex_triangle_offsets[v]; k < ctx->vertex_triangle_offsets[v + 1]; ++k) {
    const uint32_t f = ctx->vertex_triangles[k];
    // Two corner vectors describe a triangle only if all three sum to zero, so triangles that do
    // not close have no usable area and add no penalty.
    if (ctx->lattice->singular_flags[f] || ctx->residuals[f] != 0) continue;
    const int32_t a = QuadLattice_triangle_area2(ctx->lattice, f);
    // The weights rank the defects: turning one flipped triangle into one oversized triangle
    // lowers the sum from 4 to 2 and counts as progress, while turning it into two oversized ones
    // stays at 4 and does not.
    if (a < 0) penalty += 4;
    else if (a >= 2) penalty += 2;
  }
  return penalty;
}

// Undoes newest first. An edge with both ends at the same vertex is recorded twice, and the
// backward order leaves it with its oldest value.
void Restore(QuadCancelContext* ctx) {
  for (size_t k = ctx->changes.size(); k-- > 0;) ctx->lattice->edge_translations[ctx->changes[k].first] = ctx->changes[k].second;
  ctx->changes.clear();
}

// The singular flag has to be tested as well, because setup leaves the residual of singular
// triangles at 0.
bool Closed(const QuadCancelContext* ctx, uint32_t f) {
  return !ctx->lattice->singular_flags[f] && ctx->residuals[f] == 0;
}

bool Debug() { return Os_env_is_set("QB_DEBUG") != 0; }

}  // namespace

// The translation is stored once per edge; the corner's rotation and sign turn it into the vector
// seen from that corner's triangle.
uint64_t QuadLattice_corner_vector(const QuadLattice* l, uint32_t c) {
  const uint64_t w = QuadLattice_rotate(l->edge_translations[l->corner_edges[c]], l->corner_rotations[c]);
  return l->corner_signs[c] == 1 ? w : Negate(w);
}

// Cross product of the first two corner vectors: (1, 0) and (0, 1) give 1, the same two swapped
// give -1, a flip. The products are formed unsigned so that large values wrap.
int32_t QuadLattice_triangle_area2(const QuadLattice* l, uint32_t f) {
  const uint64_t e0 = QuadLattice_corner_vector(l, 3 * f), e1 = QuadLattice_corner_vector(l, 3 * f + 1);
  const uint32_t x0 = static_cast<uint32_t>(e0), y0 = static_cast<uint32_t>(e0 >> 32);
  const uint32_t x1 = static_cast<uint32_t>(e1), y1 = static_cast<uint32_t>(e1 >> 32);
  return static_cast<int32_t>(x0 * y1 - y0 * x1);
}

// kQuadRelaxNoArea wins over kQuadRelaxAnyArea when both are set. An area of 2 needs one of the
// two bits, an area of -1 needs kQuadRelaxNoArea.
bool QuadCancel_area_passes(int32_t a, int32_t relaxc) {
  if (relaxc & kQuadRelaxNoArea) return true;
  if (relaxc & kQuadRelaxAnyArea) return a >= 0;
  return a == 0 || a == 1;
}

// Tests the area f would have after adding u at its local corner a and subtracting w at corner b,
// without writing to the lattice. With vectors (1, 0) and (0, 1), adding (1, 0) at corner 0 gives
// an area of 2, which fails unless relaxed.
bool QuadLattice_triangle_area_ok(const QuadLattice* l, uint32_t f, uint32_t a, uint64_t u, uint32_t b, uint64_t w,
                                  int32_t relaxc) {
  uint64_t e[3] = {QuadLattice_corner_vector(l, 3 * f), QuadLattice_corner_vector(l, 3 * f + 1), 0};
  if (a < 2) e[a] = Add(e[a], u);
  if (b < 2) e[b] = Add(e[b], Negate(w));
  // The third corner vector does not enter the doubled area.
  const uint32_t x0 = static_cast<uint32_t>(e[0]), y0 = static_cast<uint32_t>(e[0] >> 32);
  const uint32_t x1 = static_cast<uint32_t>(e[1]), y1 = static_cast<uint32_t>(e[1] >> 32);
  return QuadCancel_area_passes(static_cast<int32_t>(x0 * y1 - y0 * x1), relaxc);
}

bool QuadCancel_edge_rule(const QuadLattice* l, uint32_t e, uint64_t t, int32_t relaxc) {
  // A marked edge refuses every value, even zero, so a vertex step that touches one is always
  // rolled back.
  if (l->edge_zero_marks[e]) return false;
  const int64_t x = Abs(QuadLattice_u(t)), y = Abs(QuadLattice_v(t));
  const int64_t limit = (relaxc & kQuadRelaxTwo) ? 2 : 1;
  if (x > limit || y > limit) return false;
  if ((relaxc & kQuadRelaxOffAxis) || l->edge_flags[e] == 0) return true;
  // A flagged edge must stay on its axis: (1, 0) fails when the axis flag is 1 and passes
  // otherwise, and (1, 1) fails both ways although an unflagged edge accepts it.
  return l->edge_axis_flags[e] == 1 ? x == 0 : y == 0;
}

// Inverse of QuadLattice_corner_vector with the sign turned: adding the result to the edge's
// translation changes the vector at corner c by -w. The mask maps a rotation of 0 to 0 rather than
// 4.
uint64_t QuadLattice_corner_delta(const QuadLattice* l, uint32_t c, uint64_t w) {
  const uint64_t turned = QuadLattice_rotate(w, (4u - l->corner_rotations[c]) & 3u);
  return l->corner_signs[c] == 1 ? Negate(turned) : turned;
}

// Returns r whole when both components are within one unit, otherwise a single unit step along the
// larger component, with ties going to u: (3, -1) gives (1, 0), (0, -2) gives (0, -1) and (2, 2)
// gives (1, 0).
uint64_t QuadCancel_carried_value(uint64_t r) {
  const int32_t x = QuadLattice_u(r), y = QuadLattice_v(r);
  const int64_t ax = Abs(x), ay = Abs(y);
  if (ax <= 1 && ay <= 1 && ax + ay <= 2) return r;
  if (ax >= ay) return QuadLattice_pack(x > 0 ? 1 : -1, 0);
  return QuadLattice_pack(0, y > 0 ? 1 : -1);
}

uint64_t QuadCancel_step(uint32_t i) { return kSteps[i & 7u]; }

int32_t QuadCancel_relaxc() {
  // A function-local static of a trivially destructible type: initialised
  // once under the language's guard, never written afterwards.
  static const int32_t value = Os_env_atoi("QB_RELAXC");
  return value;
}

// Must run before any other use of the context. It does not set the hook, which the caller
// attaches afterwards. Corner and endpoint ids must be below the vertex count, since they index
// the offset arrays directly.
void QuadCancel_setup(QuadCancelContext* ctx, QuadLattice* lattice, const QuadCarrier* carrier) {
  ctx->lattice = lattice;
  ctx->carrier = carrier;
  const uint32_t F = static_cast<uint32_t>(carrier->corners.size() / 3);
  const uint32_t V = static_cast<uint32_t>(carrier->positions.size() / 3);
  ctx->triangle_count = F;
  ctx->vertex_count = V;
  ctx->residuals.assign(F, 0);
  for (uint32_t f = 0; f < F; ++f) {
    // Singular triangles keep 0, so QuadCancel_residual_count never counts them.
    if (!lattice->singular_flags[f]) ctx->residuals[f] = QuadLattice_triangle_residual(lattice, f);
  }
  // Counts go one slot to the right so that the running sum yields start offsets: counts 2, 0, 3
  // become 0, 2, 2, 5, and vertex v owns the range from offsets[v] to offsets[v + 1].
  ctx->vertex_triangle_offsets.assign(static_cast<size_t>(V) + 1, 0);
  for (uint32_t v : carrier->corners) ++ctx->vertex_triangle_offsets[v + 1];
  for (uint32_t v = 0; v < V; ++v) ctx->vertex_triangle_offsets[v + 1] += ctx->vertex_triangle_offsets[v];
  ctx->vertex_triangles.assign(carrier->corners.size(), 0);
  {
    // Write cursors are a copy, because the offsets themselves must stay intact for later lookups.
    std::vector<uint32_t> fill(ctx->vertex_triangle_offsets.begin(), ctx->vertex_triangle_offsets.end() - 1);
    for (size_t c = 0; c < carrier->corners.size(); ++c)
      ctx->vertex_triangles[fill[carrier->corners[c]]++] = static_cast<uint32_t>(c / 3);
  }
  const uint32_t E = static_cast<uint32_t>(lattice->edge_flags.size());
  ctx->vertex_edge_offsets.assign(static_cast<size_t>(V) + 1, 0);
  for (uint32_t e = 0; e < E; ++e) {
    ++ctx->vertex_edge_offsets[lattice->edge_endpoints[2 * e] + 1];
    ++ctx->vertex_edge_offsets[lattice->edge_endpoints[2 * e + 1] + 1];
  }
  for (uint32_t v = 0; v < V; ++v) ctx->vertex_edge_offsets[v + 1] += ctx->vertex_edge_offsets[v];
  ctx->vertex_edges.assign(static_cast<size_t>(E) * 2, 0);
  {
    std::vector<uint32_t> fill(ctx->vertex_edge_offsets.begin(), ctx->vertex_edge_offsets.end() - 1);
    for (uint32_t e = 0; e < E; ++e) {
      ctx->vertex_edges[fill[lattice->edge_endpoints[2 * e]]++] = e;
      ctx->vertex_edges[fill[lattice->edge_endpoints[2 * e + 1]]++] = e;
    }
  }
  ctx->changes.clear();
  ctx->scratch_triangles.clear();
  ctx->stamp_counter = 0;
  ctx->stamps.assign(F, 0);
  // A copy per context, so that the soft phase can add bits for one run.
  ctx->relaxc = QuadCancel_relaxc();
}

uint32_t QuadCancel_residual_count(const QuadCancelContext* ctx) {
  uint32_t n = 0;
  for (uint64_t r : ctx->residuals) n += r != 0;
  return n;
}

// Moves v by m on the lattice by shifting every edge at v. The step is all or nothing: on refusal
// each edge gets its old value back. The residuals are not recomputed here.
bool QuadCancel_try_vertex_step(QuadCancelContext* ctx, uint32_t v, uint64_t m) {
  QuadLattice* l = ctx->lattice;
  const int32_t before = FlipPenalty(ctx, v);
  ctx->changes.clear();
  bool ok = true;
  for (uint32_t k = ctx->vertex_edge_offsets[v]; k < ctx->vertex_edge_offsets[v + 1]; ++k) {
    const uint32_t e = ctx->vertex_edges[k];
    const uint64_t old = l->edge_translations[e];
    // Moving an edge's first end by m takes m off its translation, moving its second end adds m
    // turned back by the edge's rotation. With rotation 0 and translation (1, 0), m = (1, 0) gives
    // (0, 0) at the first end and (2, 0) at the second, which the edge rule refuses at the limit
    // of 1.
    const uint64_t delta = l->edge_endpoints[2 * e] == v
                               ? Negate(m)
                               : QuadLattice_rotate(m, (4u - l->edge_rotations[e]) & 3u);
    ctx->changes.emplace_back(e, old);
    l->edge_translations[e] = Add(old, delta);
  }
  for (const auto& ch : ctx->changes) {
    if (!QuadCancel_edge_rule(l, ch.first, l->edge_translations[ch.first], ctx->relaxc)) {
      ok = false;
      break;
    }
  }
  // The penalty must fall strictly. If equal values passed, a step and its opposite could undo
  // each other sweep after sweep.
  if (ok && FlipPenalty(ctx, v) < before) {
    ctx->changes.clear();
    if (ctx->hook) ctx->hook(ctx, ctx->hook_user);
    return true;
  }
  Restore(ctx);
  return false;
}

// Greedy repair that returns the number of accepted steps. Only closed triangles are visited, and
// the wanted area is 0 or 1 whatever relaxc says; relaxc acts only through the edge rule.
uint32_t QuadCancel_fix_flips(QuadCancelContext* ctx, uint32_t sweeps) {
  const QuadLattice* l = ctx->lattice;
  uint32_t total = 0;
  auto needs_repair = [&](uint32_t f) {
    if (!Closed(ctx, f)) return false;
    const int32_t a = QuadLattice_triangle_area2(l, f);
    return a != 0 && a != 1;
  };
  for (uint32_t s = 0; s < sweeps; ++s) {
    uint32_t moves = 0;
    for (uint32_t f = 0; f < ctx->triangle_count; ++f) {
      if (!needs_repair(f)) continue;
      // Tested again before each corner, since a step at the previous one may already have
      // repaired f.
      for (uint32_t j = 0; j < 3 && needs_repair(f); ++j) {
        const uint32_t v = ctx->carrier->corners[3 * f + j];
        // The first step that helps is taken, not the best one; the order of kSteps tries axis
        // moves before diagonal ones.
        for (uint64_t m : kSteps) {
          if (QuadCancel_try_vertex_step(ctx, v, m)) {
            ++moves;
            break;
          }
        }
      }
    }
    total += moves;
    // A sweep without moves leaves the lattice unchanged, so another would find the same.
    if (moves == 0) break;
  }
  return total;
}

// Returns the changes reported by the passes; steps made by the flip repair are not included. With
// multi_only it returns after at most one multi round, before the leftover, soft and final repair
// phases.
uint32_t QuadCancel_run(QuadLattice* lattice, const QuadCarrier* carrier, bool multi_only, QuadCancelHookFn hook,
                        void* hook_user) {
  const bool debug = Debug();
  const uint32_t F = static_cast<uint32_t>(carrier->corners.size() / 3);
  if (debug) std::fprintf(stderr, "  cancel: area2 before %lld\n", static_cast<long long>(QuadLattice_area2(lattice, F)));
  double t = Clock_now_ms();
  QuadCancelContext ctx;
  QuadCancel_setup(&ctx, lattice, carrier);
  // Attached before the first flip repair, because accepted vertex steps already call it.
  ctx.hook = hook;
  ctx.hook_user = hook_user;
  if (debug) std::fprintf(stderr, "  cancel: setup %.1f ms residuals=%u\n", Clock_now_ms() - t, QuadCancel_residual_count(&ctx));
  t = Clock_now_ms();
  QuadCancel_fix_flips(&ctx, kFirstSweeps);
  if (debug) std::fprintf(stderr, "  cancel: fix_flips %.1f ms\n", Clock_now_ms() - t);
  const double t_passes = Clock_now_ms();

  uint32_t total = 0;
  using Pass = uint32_t (*)(QuadCancelContext*, uint32_t);
  // One round calls the pass with 0, 1 and 2 and skips the later calls once no residual is left.
  // `line` is used as a printf format, so it must take an int, four unsigned values and a double,
  // in that order.
  auto loop = [&](Pass pass, uint32_t count, const char* line) {
    for (uint32_t i = 0; i < count; ++i) {
      if (QuadCancel_residual_count(&ctx) == 0) return;
      const double tp = Clock_now_ms();
      const uint32_t f = pass(&ctx, 0);
      const uint32_t g = QuadCancel_residual_count(&ctx) ? pass(&ctx, 1) : 0;
      const uint32_t h = QuadCancel_residual_count(&ctx) ? pass(&ctx, 2) : 0;
      if (debug) std::fprintf(stderr, line, static_cast<int>(i), f, g, h, QuadCancel_residual_count(&ctx), Clock_now_ms() - tp);
      total += f + g + h;
      if (f + g + h == 0) return;
    }
  };
  loop(&QuadCancel_multi_pass, multi_only ? 1 : kMultiPasses, "    multi pass %d: %u %u %u left %u %.1f ms\n");
  if (multi_only) return total;
  loop(&QuadCancel_leftover_pass, kLeftoverPasses, "    leftover pass %d: %u %u %u left %u %.1f ms\n");

  if (QuadCancel_residual_count(&ctx) != 0 && Os_env_is_set("QB_STRETCH")) {
    // The soft phase relaxes this run's rules only; the process value is
    // never written.
    const int32_t plain = ctx.relaxc;
    ctx.relaxc = plain | kQuadRelaxSoft;
    // Computed in 64 bits so that it cannot wrap for large meshes; 1000 triangles give 3003.
    const uint64_t limit = 3ull * F + 3;
    for (uint32_t rep = 0; rep < kSoftRepeats && QuadCancel_residual_count(&ctx) != 0; ++rep) {
      // Residuals are checked between repeats only, so all three modes run even if the first
      // clears the last residual.
      for (uint32_t mode = 0; mode < 3; ++mode) total += QuadCancel_soft_pass(&ctx, mode, limit);
    }
    // Put back before the final repair, whose vertex steps read ctx.relaxc through the edge rule.
    ctx.relaxc = plain;
  }
  QuadCancel_fix_flips(&ctx, kFinalSweeps);
  if (debug) {
    std::fprintf(stderr, "  cancel: area2 after %lld\n", static_cast<long long>(QuadLattice_area2(lattice, F)));
    std::fprintf(stderr, "  cancel: soft+final %.1f ms left=%u\n", Clock_now_ms() - t_passes,
                 QuadCancel_residual_count(&ctx));
  }
  if (Debug() && F > 0) {
    for (uint32_t f = 0; f < F; ++f) {
      if (ctx.residuals[f] != 0)
        std::fprintf(stderr, "leftover f=%u r=(%d,%d)\n", f, QuadLattice_u(ctx.residuals[f]), QuadLattice_v(ctx.residuals[f]));
    }
  }
  return total;
}

}  // namespace brim
