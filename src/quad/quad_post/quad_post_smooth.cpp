// The smoothing stage: an initial projection, global solves toward fitted
// squares, Jacobi relaxation, then the local repairs, on working copies;
// the mesh's positions change only at the end.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "geometry/record/geometry.h"
#include "quad/quad_post/quad_post.h"
#include "quad/quad_post/quad_post_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Passed to Parallel_for as the grain when a range body is split over vertices or quads.
constexpr uint64_t kGrain = 512;
constexpr uint32_t kStatusOk = 0, kStatusNoMemory = 10, kStatusCancelled = 12;
constexpr int32_t kMinGlobal = 2, kMaxGlobal = 12;
// Weights handed to the global solver per vertex, chosen by kind: 2 gets 100, 1 gets 1 and
// everything else 0.15.
constexpr float kAnchorCorner = 100.0f, kAnchorLine = 1.0f, kAnchorSurface = 0.15f;

// Views the corner array as unsigned indices, four in a row per quad, so corner c belongs to quad
// c / 4 at place c % 4.
const uint32_t* Corners(const QuadRemeshSmoothContext* ctx) {
  return reinterpret_cast<const uint32_t*>(ctx->mesh->corner_points.data);
}

}  // namespace

// Derives the number of global solves from the requested passes as count / 4 + 1, held between 2
// and 12: 20 gives 6, 0 gives 2, 100 gives 12. QB_GIT replaces the formula but not the limits; a
// negative value wraps to a huge unsigned number and ends at 12.
int32_t QuadRemesh_global_iterations(uint32_t count) {
  int64_t g = Os_env_is_set("QB_GIT") ? static_cast<int64_t>(static_cast<uint32_t>(Os_env_atoi("QB_GIT")))
                                      : static_cast<int64_t>(count / 4 + 1);
  if (g < kMinGlobal) g = kMinGlobal;
  if (g > kMaxGlobal) g = kMaxGlobal;
  return static_cast<int32_t>(g);
}

// Projects vertices lo to hi from source into destination. Each step writes only the entries of
// its own vertex, so chunks can run side by side. The normal goes through a local copy and is
// stored back even when the projected position is not the one chosen.
void QuadRemesh_project_range(QuadRemeshSmoothContext* ctx, uint64_t lo, uint64_t hi) {
  for (uint64_t v = lo; v < hi; ++v) {
    float normal[3] = {ctx->normals[3 * v], ctx->normals[3 * v + 1], ctx->normals[3 * v + 2]};
    int32_t refused = 0;
    float out[3];
    QuadRemesh_project_vertex(ctx, static_cast<uint32_t>(v), ctx->source + 3 * v, normal, &refused, out);
    // A refused projection takes the fallback position if there is one. Without a fallback, what
    // QuadRemesh_project_vertex left in out is used, refused or not.
    const float* chosen = refused && ctx->fallback != nullptr ? ctx->fallback + 3 * v : out;
    std::memcpy(ctx->destination + 3 * v, chosen, sizeof(float) * 3);
    std::memcpy(ctx->normals + 3 * v, normal, sizeof(float) * 3);
  }
}

// Fits a square to each quad of source and writes its four corners to fitted, 12 floats per quad
// in the quad's own corner order. The square lies in the plane through the quad's mean
// perpendicular to n, is turned to match the corners best, and has a side halfway between the
// quad's size and the target length.
void QuadRemesh_fit_squares_range(QuadRemeshSmoothContext* ctx, uint64_t lo, uint64_t hi) {
  const uint32_t* corners = Corners(ctx);
  const float a = ctx->length;
  // Corners of a square of side 2 in the same cyclic order as the quad's, so scaling by h gives a
  // side of 2h.
  static const float kTemplate[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (uint64_t f = lo; f < hi; ++f) {
    float p[4][3];
    for (int k = 0; k < 4; ++k) std::memcpy(p[k], ctx->source + 3 * static_cast<size_t>(corners[4 * f + k]), 12);
    float* out = ctx->fitted + 12 * f;
    float d02[3], d13[3], N[3];
    for (int c = 0; c < 3; ++c) {
      d02[c] = p[2][c] - p[0][c];
      d13[c] = p[3][c] - p[1][c];
    }
    // The cross product of the diagonals gives a normal even for a bent quad, and its length is
    // twice the area. A unit square has diagonals (1, 1, 0) and (-1, 1, 0), so N = (0, 0, 2) and
    // the area is 1.
    N[0] = d02[1] * d13[2] - d02[2] * d13[1];
    N[1] = d02[2] * d13[0] - d02[0] * d13[2];
    N[2] = d02[0] * d13[1] - d02[1] * d13[0];
    const float nl = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
    // Parallel or zero diagonals define no plane. The corners are passed through unchanged, which
    // avoids dividing by zero and lets the quad pull its vertices nowhere.
    if (nl <= 1e-30f) {
      for (int k = 0; k < 4; ++k) std::memcpy(out + 3 * k, p[k], 12);
      continue;
    }
    const float area = nl / 2.0f;
    const float n[3] = {N[0] / nl, N[1] / nl, N[2] / nl};
    float X[3], e[3];
    for (int c = 0; c < 3; ++c) {
      e[c] = p[1][c] - p[0][c];
      // Sum of two opposite sides, both running the same way round the template. It equals d02 -
      // d13, so it is already perpendicular to n up to rounding, and the subtraction below removes
      // that remainder.
      X[c] = e[c] + (p[2][c] - p[3][c]);
    }
    const float nx = n[0] * X[0] + n[1] * X[1] + n[2] * X[2];
    float s[3];
    for (int c = 0; c < 3; ++c) s[c] = X[c] - nx * n[c];
    const float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (sl > 1e-30f) {
      for (float& x : s) x /= sl;
    } else {
      // Falls back to the first side as the axis. A side shorter than 1e-6 gives a zero axis,
      // which makes t zero too and puts all four fitted corners on the centre.
      const float el2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      const float el = std::sqrt(el2);
      for (int c = 0; c < 3; ++c) s[c] = el2 < 1e-12f ? 0.0f : e[c] / el;
    }
    const float t[3] = {n[1] * s[2] - n[2] * s[1], n[2] * s[0] - n[0] * s[2], n[0] * s[1] - n[1] * s[0]};
    float centre[3];
    for (int c = 0; c < 3; ++c) centre[c] = (p[0][c] + p[1][c] + p[2][c] + p[3][c]) / 4.0f;
    // Least-squares rotation from template to quad: sy adds up the cross products and sx the dot
    // products of matching corners, and atan2 of the two is the best angle. A square already
    // aligned with s gives sy = 0 and so theta = 0.
    float sy = 0.0f, sx = 0.0f;
    for (int k = 0; k < 4; ++k) {
      float r[3];
      for (int c = 0; c < 3; ++c) r[c] = p[k][c] - centre[c];
      const float x = r[0] * s[0] + r[1] * s[1] + r[2] * s[2];
      const float y = r[0] * t[0] + r[1] * t[1] + r[2] * t[2];
      sy += kTemplate[k][0] * y - kTemplate[k][1] * x;
      sx += kTemplate[k][0] * x + kTemplate[k][1] * y;
    }
    const float theta = atan2f(sy, sx);
    // Half the side, where the side is the mean of sqrt(area) and the target length. With area 4
    // and length 1 the side is 1.5 and h is 0.75.
    const float h = (std::sqrt(area) + a) / 4.0f;
    const float co = cosf(theta), si = sinf(theta);
    for (int k = 0; k < 4; ++k) {
      const float u = h * (co * kTemplate[k][0] - si * kTemplate[k][1]);
      const float w = h * (si * kTemplate[k][0] + co * kTemplate[k][1]);
      for (int c = 0; c < 3; ++c) out[3 * k + c] = centre[c] + s[c] * u + t[c] * w;
    }
  }
}

// One Jacobi pass over vertices lo to hi. Neighbours are read from source and results go to
// destination, so the two buffers must differ for the outcome not to depend on chunk order. fitted
// must have been computed from the same source beforehand.
void QuadRemesh_relax_range(QuadRemeshSmoothContext* ctx, uint64_t lo, uint64_t hi) {
  const uint32_t* corners = Corners(ctx);
  const float* src = ctx->source;
  for (uint64_t v = lo; v < hi; ++v) {
    const float* p = src + 3 * v;
    float* dst = ctx->destination + 3 * v;
    const uint32_t b = ctx->corner_offsets[v], e = ctx->corner_offsets[v + 1];
    // Kind 2 vertices are pinned. Vertices without quads stay as well, since the averages below
    // divide by the number of incident corners.
    if (b == e || ctx->kinds[v] == 2) {
      std::memcpy(dst, p, 12);
      continue;
    }
    float F[3] = {0, 0, 0}, M[3] = {0, 0, 0};
    for (uint32_t i = b; i < e; ++i) {
      // Unpacks a corner index and finds its neighbours round the quad. Corner 10 is quad 2, place
      // 2, so prev comes from corner 9 and next from corner 11; adding 3 instead of subtracting 1
      // keeps the unsigned value from wrapping.
      const uint32_t c = ctx->corner_list[i], f = c / 4, k = c % 4;
      const float* prev = src + 3 * static_cast<size_t>(corners[4 * f + (k + 3) % 4]);
      const float* next = src + 3 * static_cast<size_t>(corners[4 * f + (k + 1) % 4]);
      for (int j = 0; j < 3; ++j) {
        F[j] += ctx->fitted[12 * f + 3 * k + j];
        M[j] += (prev[j] + next[j]) / 2.0f;
      }
    }
    const float kf = static_cast<float>(e - b);
    const float* n = ctx->normals + 3 * v;
    float d[3];
    // The target is 80 percent the mean of the fitted corners and 20 percent the mean of the
    // neighbour midpoints. The second part evens out spacing between quads whose squares disagree.
    for (int j = 0; j < 3; ++j) d[j] = (0.8f * F[j] / kf + 0.2f * M[j] / kf) - p[j];
    QuadRemesh_constrain_step(ctx, static_cast<uint32_t>(v), n, d);
    float moved[3];
    // Only 0.8 of the constrained step is taken, which damps the swings that arise because all
    // vertices move at once.
    for (int j = 0; j < 3; ++j) moved[j] = p[j] + 0.8f * d[j];
    // Kind 0 vertices are projected only in passes with project_now set and otherwise slide in
    // their tangent plane. Vertices of other kinds are projected every pass. A refusal keeps the
    // old position, though the normal is still stored.
    if (ctx->project_now || ctx->kinds[v] != 0) {
      float normal[3] = {n[0], n[1], n[2]};
      int32_t refused = 0;
      float out[3];
      QuadRemesh_project_vertex(ctx, static_cast<uint32_t>(v), moved, normal, &refused, out);
      std::memcpy(dst, refused ? p : out, 12);
      std::memcpy(ctx->normals + 3 * v, normal, 12);
    } else {
      std::memcpy(dst, moved, 12);
    }
  }
}

// Limits a step in place to the directions its vertex may take: first the part along n is removed,
// then a kind 1 vertex keeps only the part along its tangent. n must have unit length. With n =
// (0, 0, 1), d = (1, 2, 3) becomes (1, 2, 0), and a tangent (1, 0, 0) reduces it to (1, 0, 0).
void QuadRemesh_constrain_step(const QuadRemeshSmoothContext* ctx, uint32_t v, const float* n, float d[3]) {
  const float dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
  for (int j = 0; j < 3; ++j) d[j] -= dn * n[j];
  if (ctx->kinds[v] == 1 && ctx->tangents != nullptr) {
    const float* tau = ctx->tangents + 3 * static_cast<size_t>(v);
    // Tells a unit tangent from a zero one. With a zero tangent the vertex keeps its freedom in
    // the tangent plane instead of being frozen.
    if (tau[0] * tau[0] + tau[1] * tau[1] + tau[2] * tau[2] > 0.5f) {
      const float dt = d[0] * tau[0] + d[1] * tau[1] + d[2] * tau[2];
      for (int j = 0; j < 3; ++j) d[j] = dt * tau[j];
    }
  }
}

// Prints the surface distance of the one vertex named by QB_TRACEV after a stage, or -1 when the
// query finds nothing. An index outside the mesh, including a negative one that wraps, prints
// nothing.
void QuadRemesh_trace_vertex(const char* stage, const Bvh* surface, const float* positions, uint32_t n) {
  if (!Os_env_is_set("QB_TRACEV")) return;
  const uint32_t v = static_cast<uint32_t>(Os_env_atoi("QB_TRACEV"));
  if (v >= n) return;
  const ClosestHit hit = Bvh_closest_point(surface, positions + 3 * static_cast<size_t>(v), INFINITY);
  const double dist = hit.found ? std::sqrt(static_cast<double>(hit.distance2)) : -1.0;
  std::fprintf(stderr, "  trace %s v%u dist %.5g\n", stage, v, dist);
}

namespace {

// Runs a range body over all items in parallel. The chunks share ctx, and callers change its
// buffers between runs, so this relies on Parallel_for returning only when each chunk is done.
template <void (*Body)(QuadRemeshSmoothContext*, uint64_t, uint64_t)>
void Run(QuadRemeshSmoothContext* ctx, uint64_t count) {
  Parallel_for(0, count, kGrain, [ctx](uint32_t, uint64_t lo, uint64_t hi) { Body(ctx, lo, hi); });
}

// Diagnostic output to stderr only; it changes no positions. A quad counts as bad at quality zero
// or below. Both the working kind and the caller's kind of the farthest vertex are printed, so a
// change made during smoothing shows up.
void QualityReport(QuadRemeshSmoothContext* ctx, const float* current, const uint8_t* input_kinds, uint32_t n,
                   uint32_t q, uint32_t last_bad) {
  const uint32_t* corners = Corners(ctx);
  uint32_t nonpositive = 0;
  float worst = 1.0f;
  for (uint32_t f = 0; f < q; ++f) {
    const float g = QuadRemesh_quad_quality(current, corners, f);
    if (g <= 0.0f) {
      std::fprintf(stderr, "    bad quad %u q=%.3f:", f, static_cast<double>(g));
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t u = corners[4 * f + k];
        std::fprintf(stderr, " v%u(kind %u val %u)", u, static_cast<unsigned>(ctx->kinds[u]),
                     ctx->corner_offsets[u + 1] - ctx->corner_offsets[u]);
      }
      std::fprintf(stderr, "\n");
      ++nonpositive;
    }
    worst = g < worst ? g : worst;
  }
  std::fprintf(stderr, "  convexify: last pass bad=%u, now nonpositive=%u worst=%.3f\n", last_bad, nonpositive,
               static_cast<double>(worst));
  uint32_t far = 0;
  float far2 = 0.0f;
  for (uint32_t v = 0; v < n; ++v) {
    const ClosestHit hit = Bvh_closest_point(ctx->surface, current + 3 * static_cast<size_t>(v), INFINITY);
    if (hit.found && hit.distance2 > far2) {
      far2 = hit.distance2;
      far = v;
    }
  }
  if (n == 0) return;
  std::fprintf(stderr, "  farthest vertex %u kind %u (orig %u) val %u dist %.4g\n", far,
               static_cast<unsigned>(ctx->kinds[far]), static_cast<unsigned>(input_kinds[far]),
               ctx->corner_offsets[far + 1] - ctx->corner_offsets[far], std::sqrt(static_cast<double>(far2)));
}

}  // namespace

// Works on private copies until the final loop, so a return for lack of memory or cancellation
// leaves the mesh positions as they were. Two buffers, current and scratch, alternate as input and
// output; between stages current holds the newest positions.
uint32_t QuadRemesh_smooth(Geometry* mesh, const uint8_t* kinds, const float* normals, const float* tangents,
                           const Bvh* surface, const QuadRemeshProjector* projector, double a, uint32_t count) {
  const uint32_t n = static_cast<uint32_t>(mesh->positions.count);
  const uint32_t q = static_cast<uint32_t>(mesh->corner_points.count / 4);
  const uint32_t* mesh_corners = reinterpret_cast<const uint32_t*>(mesh->corner_points.data);
  HeapScope scope;
  // Every buffer with one spare element, so empty meshes allocate too.
  uint32_t* offsets = scope.calloc_array<uint32_t>(static_cast<uint64_t>(n) + 2);
  uint32_t* cursor = scope.alloc_array<uint32_t>(static_cast<uint64_t>(n) + 2);
  uint32_t* list = scope.alloc_array<uint32_t>(4ull * q + 1);
  float* current = scope.alloc_array<float>(3ull * n + 1);
  float* scratch = scope.alloc_array<float>(3ull * n + 1);
  float* normal_copy = scope.alloc_array<float>(3ull * n + 1);
  float* fitted = scope.alloc_array<float>(12ull * q + 1);
  uint8_t* kind_copy = scope.alloc_array<uint8_t>(static_cast<uint64_t>(n) + 1);
  if (!offsets || !cursor || !list || !current || !scratch || !normal_copy || !fitted || !kind_copy) {
    return kStatusNoMemory;
  }
  // The hints are optional: if this allocation fails, ctx.hints stays null and smoothing goes on.
  // -1 marks a vertex without a hint yet.
  int32_t* hints = scope.alloc_array<int32_t>(static_cast<uint64_t>(n) + 1);
  if (hints != nullptr) {
    for (uint32_t v = 0; v < n; ++v) hints[v] = -1;
  }

  // Builds the vertex-to-corner table. Counts are stored one slot late so that the running sum
  // turns them into start positions: counts 2, 1, 3 become offsets 0, 2, 3, 6. The fill advances
  // cursor, a copy, because offsets must keep the starts.
  for (uint64_t c = 0; c < 4ull * q; ++c) ++offsets[mesh_corners[c] + 1];
  for (uint32_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  std::memcpy(cursor, offsets, sizeof(uint32_t) * (static_cast<size_t>(n) + 1));
  for (uint64_t c = 0; c < 4ull * q; ++c) list[cursor[mesh_corners[c]]++] = static_cast<uint32_t>(c);

  for (uint32_t v = 0; v < n; ++v) {
    scratch[3 * v + 0] = mesh->positions.x.data[v];
    scratch[3 * v + 1] = mesh->positions.y.data[v];
    scratch[3 * v + 2] = mesh->positions.z.data[v];
  }
  std::memcpy(normal_copy, normals, sizeof(float) * 3 * n);
  std::memcpy(kind_copy, kinds, n);

  QuadRemeshSmoothContext ctx{};
  ctx.mesh = mesh;
  ctx.corner_offsets = offsets;
  ctx.corner_list = list;
  ctx.kinds = kind_copy;
  ctx.surface = surface;
  ctx.projector = projector;
  ctx.normals = normal_copy;
  ctx.tangents = tangents;
  ctx.fitted = fitted;
  ctx.length = static_cast<float>(a);
  // The distances scale with the target length, so behaviour does not depend on the model's size.
  // flip_distance2 is a squared distance, that of 0.1 a; for a = 2 the three values are 0.6, 0.04
  // and 1.
  ctx.snap_radius = static_cast<float>(0.3 * a);
  ctx.flip_distance2 = static_cast<float>(0.01 * a * a);
  ctx.hints = hints;
  ctx.surface_radius = static_cast<float>(0.5 * a);
  ctx.project_now = 1;

  QuadRemesh_trace_vertex("extracted", surface, scratch, n);
  // The initial flag is set for this first projection alone. It reads the extracted positions from
  // scratch and fills current, after which scratch is free for reuse.
  ctx.initial = 1;
  ctx.source = scratch;
  ctx.destination = current;
  Run<QuadRemesh_project_range>(&ctx, n);
  ctx.initial = 0;
  QuadRemesh_trace_vertex("initial", surface, current, n);

  // The global stage may be skipped by QB_JACOBI or by a failed allocation or solver setup. count
  // then stays as requested and the Jacobi loop does all the work.
  if (!Os_env_is_set("QB_JACOBI")) {
    float* anchors = scope.alloc_array<float>(static_cast<uint64_t>(n) + 1);
    float* quad_offsets = scope.alloc_array<float>(12ull * q + 1);
    if (anchors != nullptr && quad_offsets != nullptr) {
      for (uint32_t v = 0; v < n; ++v) {
        anchors[v] = kinds[v] == 2 ? kAnchorCorner : (kinds[v] == 1 ? kAnchorLine : kAnchorSurface);
      }
      const int32_t g = QuadRemesh_global_iterations(count);
      QuadBuilderGlobal* solver = QuadBuilderGlobal_create(n, q, mesh_corners, anchors);
      if (solver != nullptr) {
        for (int32_t it = 0; it < g; ++it) {
          if (Parallel_is_cancelled()) break;
          ctx.source = current;
          Run<QuadRemesh_fit_squares_range>(&ctx, q);
          // Turns each fitted square into offsets from the mean of its quad's corners, so the
          // solver is given shape and orientation without the quad's place in space.
          for (uint32_t f = 0; f < q; ++f) {
            float m[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
              for (int c = 0; c < 3; ++c) m[c] += current[3 * static_cast<size_t>(mesh_corners[4 * f + k]) + c];
            }
            for (int c = 0; c < 3; ++c) m[c] /= 4.0f;
            for (int k = 0; k < 4; ++k) {
              for (int c = 0; c < 3; ++c) quad_offsets[12 * f + 3 * k + c] = fitted[12 * f + 3 * k + c] - m[c];
            }
          }
          // The solution is read from scratch. A failed solve ends the stage, and the later steps
          // go on from current.
          if (!QuadBuilderGlobal_solve(solver, q, mesh_corners, quad_offsets, current, scratch)) break;
          ctx.source = scratch;
          ctx.destination = current;
          // A vertex whose projection is refused stays where it was before this solve. The pointer
          // is cleared afterwards so that no later projection uses it.
          ctx.fallback = current;
          Run<QuadRemesh_project_range>(&ctx, n);
          ctx.fallback = nullptr;
          QuadRemesh_trace_vertex("global", surface, current, n);
        }
        QuadBuilderGlobal_free(solver);
        // The global solves replace most Jacobi passes, counting about three each. With count 20,
        // g is 6 and 18 < 20 leaves 3 passes; with count 8, g is 3 and 9 is not below 8, so none
        // are left.
        count = 3u * static_cast<uint32_t>(g) < count ? 3u : 0u;
      }
    }
    scope.free(anchors);
    scope.free(quad_offsets);
  }

  // Fitting must come before relaxing, and both must read the same source. Free vertices are
  // projected in every third pass and in the last, so for count 5 in passes 2 and 4, and the loop
  // never ends on unprojected positions. The swap makes the new result current.
  for (uint32_t j = 0; j < count; ++j) {
    if (Parallel_is_cancelled()) return kStatusCancelled;
    ctx.source = current;
    ctx.destination = scratch;
    ctx.project_now = (j % 3 == 2 || j + 1 == count) ? 1 : 0;
    Run<QuadRemesh_fit_squares_range>(&ctx, q);
    Run<QuadRemesh_relax_range>(&ctx, n);
    std::swap(current, scratch);
  }
  QuadRemesh_trace_vertex("jacobi", surface, current, n);

  // QuadRemesh_untangle gets both buffers by address and may exchange them, so later steps must
  // use current as it stands after the call.
  if (!Os_env_is_set("QB_NOUNTANGLE")) {
    (void)QuadRemesh_untangle(&ctx, &current, &scratch, n, q);
    QuadRemesh_trace_vertex("untangle", surface, current, n);
  }
  QuadRemesh_separate(&ctx, current, n);
  QuadRemesh_trace_vertex("separate", surface, current, n);
  if (!Os_env_is_set("QB_NOCONVEX")) {
    const uint32_t bad = QuadRemesh_convexify(&ctx, current, n, q);
    QuadRemesh_trace_vertex("convexify", surface, current, n);
    if (Os_env_is_set("QB_DEBUG")) QualityReport(&ctx, current, kinds, n, q, bad);
  }

  for (uint32_t v = 0; v < n; ++v) {
    VectorArray_set(&mesh->positions, v, Vec3{current[3 * v], current[3 * v + 1], current[3 * v + 2]});
  }
  // The positions have changed, so cached data derived from the old ones must go.
  Geometry_release_caches(mesh);
  return kStatusOk;
}

}  // namespace brim
