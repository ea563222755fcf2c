// The smoothing stage's local repairs: untangling folded one-rings,
// separating coincident vertices and convexifying quads by candidate
// moves.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "geometry/record/geometry.h"
#include "quad/quad_post/quad_post_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Repairs a quad mesh vertex by vertex, each repair finding its trouble spots anew at the start of
// every pass and stopping early once none are left. Untangling works in parallel from one position
// buffer into another, while separation and convexifying edit a single buffer serially. Moves go
// through the projection by vertex kind, except in the last passes of the convexifying. The
// context carries normals, kinds and one-ring corner lists between the repairs, and a corner kind
// lowered here stays lowered for whatever runs next.
constexpr uint64_t kGrain = 512;
constexpr uint32_t kUntanglePasses = 20, kSeparatePasses = 3, kConvexPasses = 28;
constexpr float kUntangleFloor = 0.05f, kConvexFloor = 0.02f, kConvexGain = 1e-4f;
// Pairs are added only below 12, so the ring yields at most 11 + 2 = 13 candidates. The four
// midpoint steps bring that to 17, the size of the candidates array, which has to grow with either
// cap.
constexpr uint32_t kParallelogramCap = 8, kOppositeCap = 12;

const uint32_t* Corners(const QuadRemeshSmoothContext* ctx) {
  return reinterpret_cast<const uint32_t*>(ctx->mesh->corner_points.data);
}

// Masking c gives the quad's first corner. From corner 6 a step of 3 reads 4 + (9 & 3) = 5, the
// previous corner; a step of 2 reads the opposite one.
uint32_t CornerVertex(const uint32_t* corners, uint32_t c, uint32_t step) { return corners[(c & ~3u) + ((c + step) & 3u)]; }

struct SeparateRecord {
  float x, y, z;
  uint32_t vertex;
};

// Orders by coordinates then vertex; a NaN coordinate ranks after every
// number so the order stays strict and weak.
bool FloatBefore(float a, float b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return !na && nb;
  return a < b;
}
// The vertex tie-break puts the lowest index first among equal positions, so which one stays put
// does not depend on how the sort treats ties.
bool RecordBefore(const SeparateRecord& a, const SeparateRecord& b) {
  if (FloatBefore(a.x, b.x)) return true;
  if (FloatBefore(b.x, a.x)) return false;
  if (FloatBefore(a.y, b.y)) return true;
  if (FloatBefore(b.y, a.y)) return false;
  if (FloatBefore(a.z, b.z)) return true;
  if (FloatBefore(b.z, a.z)) return false;
  return a.vertex < b.vertex;
}

struct UntangleBody {
  QuadRemeshSmoothContext* ctx;
  const uint8_t* marks;
};

// Neighbours are read from source, so they are seen as they were when the pass began, whatever the
// thread order. Vertices that stay are copied as well, because the buffers are swapped afterwards.
void UntangleRange(const UntangleBody& body, uint64_t lo, uint64_t hi) {
  QuadRemeshSmoothContext* ctx = body.ctx;
  const uint32_t* corners = Corners(ctx);
  const float* src = ctx->source;
  for (uint64_t v = lo; v < hi; ++v) {
    const float* p = src + 3 * v;
    float* dst = ctx->destination + 3 * v;
    const uint32_t b = ctx->corner_offsets[v], e = ctx->corner_offsets[v + 1];
    if (!body.marks[v] || b == e || ctx->kinds[v] == 2) {
      std::memcpy(dst, p, 12);
      continue;
    }
    float S[3] = {0, 0, 0};
    for (uint32_t i = b; i < e; ++i) {
      const uint32_t c = ctx->corner_list[i];
      const float* prev = src + 3 * static_cast<size_t>(CornerVertex(corners, c, 3));
      const float* next = src + 3 * static_cast<size_t>(CornerVertex(corners, c, 1));
      for (int j = 0; j < 3; ++j) S[j] += prev[j] + next[j];
    }
    const float valence = static_cast<float>(e - b);
    const float* n = ctx->normals + 3 * v;
    float d[3];
    // Each corner adds two neighbours, hence the half: valence 4 with a sum of 16 gives a mean of
    // 2. From p = 1 the step is then 1, and 0.6 of what the constraint leaves is taken.
    for (int j = 0; j < 3; ++j) d[j] = S[j] * 0.5f / valence - p[j];
    QuadRemesh_constrain_step(ctx, static_cast<uint32_t>(v), n, d);
    float moved[3];
    for (int j = 0; j < 3; ++j) moved[j] = p[j] + 0.6f * d[j];
    float normal[3] = {n[0], n[1], n[2]};
    int32_t refused = 0;
    float out[3];
    QuadRemesh_project_vertex(ctx, static_cast<uint32_t>(v), moved, normal, &refused, out);
    // On refusal out holds the unprojected target, so the old position is written instead.
    std::memcpy(dst, refused ? p : out, 12);
    std::memcpy(ctx->normals + 3 * v, normal, 12);
  }
}

}  // namespace

// The buffers swap after each pass, so on return *current is the newest state and may be the other
// allocation. The returned count is taken at the start of the last pass, before its moves; a
// failed allocation gives 0.
uint32_t QuadRemesh_untangle(QuadRemeshSmoothContext* ctx, float** current, float** scratch, uint32_t n, uint32_t q) {
  uint8_t* marks = static_cast<uint8_t*>(Heap_calloc(static_cast<size_t>(n) + 1, 1));
  if (marks == nullptr) return 0;
  const uint32_t* corners = Corners(ctx);
  uint32_t bad = 0;
  for (uint32_t pass = 0; pass < kUntanglePasses; ++pass) {
    std::memset(marks, 0, static_cast<size_t>(n) + 1);
    if (q == 0) break;
    bad = 0;
    for (uint32_t f = 0; f < q; ++f) {
      if (QuadRemesh_quad_quality_normals(ctx, *current, f) > kUntangleFloor) continue;  // NaN stays bad
      ++bad;
      // Marks the quad's corners and all corners of the quads around them, so that the
      // surroundings can give way too.
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t u = corners[4 * f + k];
        marks[u] = 1;
        for (uint32_t i = ctx->corner_offsets[u]; i < ctx->corner_offsets[u + 1]; ++i) {
          const uint32_t g = ctx->corner_list[i] / 4;
          for (uint32_t j = 0; j < 4; ++j) marks[corners[4 * g + j]] = 1;
        }
      }
    }
    if (bad == 0) break;
    ctx->source = *current;
    ctx->destination = *scratch;
    const UntangleBody body{ctx, marks};
    Parallel_for(0, n, kGrain, [&body](uint32_t, uint64_t lo, uint64_t hi) { UntangleRange(body, lo, hi); });
    std::swap(*current, *scratch);
  }
  Heap_free(marks);
  return bad;
}

// The records keep the positions from the start of the pass, so in a run of three equal points the
// second and third both move. Another pass catches points that still coincide.
void QuadRemesh_separate(QuadRemeshSmoothContext* ctx, float* positions, uint32_t n) {
  SeparateRecord* records = static_cast<SeparateRecord*>(Heap_alloc_array(static_cast<uint64_t>(n) + 1, sizeof(SeparateRecord)));
  if (records == nullptr) return;
  const uint32_t* corners = Corners(ctx);
  for (uint32_t pass = 0; pass < kSeparatePasses; ++pass) {
    for (uint32_t v = 0; v < n; ++v) {
      records[v] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2], v};
    }
    std::sort(records, records + n, RecordBefore);
    if (n < 2) break;
    uint32_t moved = 0;
    for (uint32_t k = 1; k < n; ++k) {
      const SeparateRecord& a = records[k - 1];
      const SeparateRecord& b = records[k];
      if (!(a.x == b.x && a.y == b.y && a.z == b.z)) continue;
      const uint32_t v = b.vertex;
      const uint32_t lo = ctx->corner_offsets[v], hi = ctx->corner_offsets[v + 1];
      if (lo == hi) continue;
      float m[3] = {0, 0, 0};
      for (uint32_t i = lo; i < hi; ++i) {
        const float* next = positions + 3 * static_cast<size_t>(CornerVertex(corners, ctx->corner_list[i], 1));
        for (int j = 0; j < 3; ++j) m[j] += next[j];
      }
      for (float& x : m) x /= static_cast<float>(hi - lo);
      // As a corner it could snap straight back to the shared spot, so it counts as a line vertex
      // from here on.
      if (ctx->kinds[v] == 2) ctx->kinds[v] = 1;
      float* p = positions + 3 * static_cast<size_t>(v);
      float c[3];
      for (int j = 0; j < 3; ++j) c[j] = p[j] + 0.3f * (m[j] - p[j]);
      float normal[3] = {ctx->normals[3 * v], ctx->normals[3 * v + 1], ctx->normals[3 * v + 2]};
      int32_t refused = 0;
      float out[3];
      QuadRemesh_project_vertex(ctx, v, c, normal, &refused, out);
      // Unlike in untangling, a refusal keeps the unprojected step, since the old position is the
      // one shared with another vertex.
      std::memcpy(p, refused ? c : out, 12);
      ++moved;
    }
    if (moved == 0) break;
  }
  Heap_free(records);
}

// Each vertex sees the moves made before it in the same pass. Passes 0 to 7 hold corners fixed, 8
// to 15 let them move as line vertices, and from 16 on the projection gives way to a slide in the
// tangent plane. The result is the number of poor quads found at the start of the last pass, or 0
// when the allocation fails.
uint32_t QuadRemesh_convexify(QuadRemeshSmoothContext* ctx, float* positions, uint32_t n, uint32_t q) {
  uint8_t* marks = static_cast<uint8_t*>(Heap_calloc(static_cast<size_t>(n) + 1, 1));
  if (marks == nullptr) return 0;
  const uint32_t* corners = Corners(ctx);
  // A tenth of length, squared: length 2 allows a distance of 0.2.
  const float far2 = ctx->length * ctx->length * 0.01f;
  uint32_t result = 0;
  for (uint32_t pass = 0; pass < kConvexPasses; ++pass) {
    std::memset(marks, 0, static_cast<size_t>(n) + 1);
    uint32_t moves = 0;
    if (q == 0) {
      result = 0;
      break;
    }
    uint32_t bad = 0;
    for (uint32_t f = 0; f < q; ++f) {
      if (QuadRemesh_quad_convexity(positions, corners, f) > kConvexFloor) continue;  // NaN stays bad
      ++bad;
      for (uint32_t k = 0; k < 4; ++k) marks[corners[4 * f + k]] = 1;
    }
    result = bad;
    if (bad == 0) break;
    for (uint32_t v = 0; v < n; ++v) {
      const uint32_t lo = ctx->corner_offsets[v], hi = ctx->corner_offsets[v + 1];
      if (!marks[v] || lo == hi || (ctx->kinds[v] == 2 && pass < 8)) continue;
      if (ctx->kinds[v] == 2) ctx->kinds[v] = 1;
      float* p = positions + 3 * static_cast<size_t>(v);
      float cur[3] = {p[0], p[1], p[2]};
      float nu[3] = {ctx->normals[3 * v], ctx->normals[3 * v + 1], ctx->normals[3 * v + 2]};
      float candidates[17][3];
      uint32_t count = 0;
      float mid[3] = {0, 0, 0};
      for (uint32_t i = lo; i < hi; ++i) {
        const uint32_t x = ctx->corner_list[i];
        const float* prev = positions + 3 * static_cast<size_t>(CornerVertex(corners, x, 3));
        const float* next = positions + 3 * static_cast<size_t>(CornerVertex(corners, x, 1));
        const float* opp = positions + 3 * static_cast<size_t>(CornerVertex(corners, x, 2));
        if (count < kParallelogramCap) {
          // Completes a parallelogram: prev (0,1), next (1,0) and opp (1,1) give (0,0).
          for (int j = 0; j < 3; ++j) candidates[count][j] = prev[j] + next[j] - opp[j];
          ++count;
        }
        if (count < kOppositeCap && QuadRemesh_quad_convexity(positions, corners, x / 4) <= kConvexFloor) {
          for (int j = 0; j < 3; ++j) {
            candidates[count][j] = cur[j] + 0.08f * (opp[j] - cur[j]);
            candidates[count + 1][j] = cur[j] + 0.2f * (opp[j] - cur[j]);
          }
          count += 2;
        }
        for (int j = 0; j < 3; ++j) mid[j] += (prev[j] + next[j]) / 2.0f;
      }
      for (float& x : mid) x /= static_cast<float>(hi - lo);
      const float steps[4] = {1.0f, 0.25f, 0.5f, 0.75f};
      for (float s : steps) {
        for (int j = 0; j < 3; ++j) candidates[count][j] = s == 1.0f ? mid[j] : cur[j] + s * (mid[j] - cur[j]);
        ++count;
      }
      // A candidate has to beat the best one so far, not just the starting position.
      float best = QuadRemesh_vertex_convexity(ctx, positions, v);
      for (uint32_t m = 0; m < count; ++m) {
        const float* cand = candidates[m];
        float moved[3], nu2[3] = {nu[0], nu[1], nu[2]};
        if (pass < 16) {
          int32_t refused = 0;
          QuadRemesh_project_vertex(ctx, v, cand, nu2, &refused, moved);
          if (refused) continue;
        } else {
          // Removes the offset along the normal: from the origin with normal (0,0,1), candidate
          // (1,2,3) becomes (1,2,0). The point is not projected afterwards, only rejected when it
          // is too far from the surface.
          const float dn = (cand[0] - cur[0]) * nu[0] + (cand[1] - cur[1]) * nu[1] + (cand[2] - cur[2]) * nu[2];
          for (int j = 0; j < 3; ++j) moved[j] = cand[j] - dn * nu[j];
          const ClosestHit hit = Bvh_closest_point(ctx->surface, moved, INFINITY);
          if (!hit.found || hit.distance2 > far2) continue;
        }
        // The measure reads the shared array, so the trial is written there and must be undone
        // from cur when it does not win.
        std::memcpy(p, moved, 12);
        const float gain = QuadRemesh_vertex_convexity(ctx, positions, v);
        // The margin turns down moves that gain little more than rounding noise.
        if (gain > best + kConvexGain) {
          ++moves;
          best = gain;
          std::memcpy(cur, moved, 12);
          std::memcpy(nu, nu2, 12);
          // Prints the accepted moves of the vertex whose number QB_TRACEV holds; the extra query
          // serves the printout alone.
          if (Os_env_is_set("QB_TRACEV") && static_cast<uint32_t>(Os_env_atoi("QB_TRACEV")) == v) {
            const ClosestHit hit = Bvh_closest_point(ctx->surface, moved, INFINITY);
            std::fprintf(stderr, "    convex v%u pass %u cand %u quality %.3f dist %.4g kind %u\n", v, pass, m,
                         static_cast<double>(gain), std::sqrt(static_cast<double>(hit.distance2)),
                         static_cast<unsigned>(ctx->kinds[v]));
          }
        } else {
          std::memcpy(p, cur, 12);
        }
      }
      std::memcpy(ctx->normals + 3 * v, nu, 12);
    }
    // When nothing moves, the rest of the stage is skipped: the loop's increment turns 7 into 8
    // and 15 into 16. A stall from pass 16 on ends the work.
    if (moves == 0) {
      if (pass > 15) break;
      pass = pass < 8 ? 7 : 15;
    }
  }
  Heap_free(marks);
  return result;
}

}  // namespace brim
