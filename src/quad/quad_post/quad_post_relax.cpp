// The diagonal choice and folded-quad count shared by the field-aligned
// path's relaxation and repair.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Smooths a mesh by pulling points halfway toward the average of their edge neighbours and back
// onto the input surface, then works on what still folds. Rounds over all points come first; a
// fold count then marks the corners of folded quads, and a few more rounds move just those. Each
// round builds its neighbour sums before any point moves, so parallel ranges do not read each
// other's results. The fold count also turns a quad's corner order so that diagonal 0-2 is the
// better split, and flat quads are removed last.
struct P3 {
  float x, y, z;
};
P3 Sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Cross(const P3& a, const P3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// (b - a) x (c - a), unnormalised.
P3 TriangleNormal(const P3& a, const P3& b, const P3& c) { return Cross(Sub(b, a), Sub(c, a)); }

// The first number caps the requested smooth_iterations, the second the rounds spent on folds.
constexpr uint32_t kGlobalRounds = 64, kLocalRounds = 8;
constexpr uint64_t kRelaxGrain = 256;

struct RelaxSums {
  std::vector<float> sum;  // 3 per point
  std::vector<uint32_t> count;
};

// Each face edge adds each end to the other's sum (shared edges twice).
void EdgeSums(const Geometry* mesh, RelaxSums& s) {
  std::fill(s.sum.begin(), s.sum.end(), 0.0f);
  std::fill(s.count.begin(), s.count.end(), 0u);
  const uint64_t faces = Geometry_face_count(mesh), points = Geometry_point_count(mesh);
  const int32_t* off = mesh->face_offsets.data;
  const int32_t* corners = mesh->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t n = off[f + 1] - off[f];
    for (int32_t k = 0; k < n; ++k) {
      const int32_t a = corners[off[f] + k], b = corners[off[f] + (k + 1) % n];
      if (a < 0 || b < 0 || static_cast<uint64_t>(a) >= points || static_cast<uint64_t>(b) >= points) continue;
      const Vec3 pa = VectorArray_get(&mesh->positions, a), pb = VectorArray_get(&mesh->positions, b);
      // An inner edge is seen from two faces and a border edge from one, so a border point leans
      // inward: border neighbours at 0 and 2 and an inner one at 4 average (0 + 2 + 4 + 4) / 4 =
      // 2.5.
      s.sum[3 * a] += pb.x;
      s.sum[3 * a + 1] += pb.y;
      s.sum[3 * a + 2] += pb.z;
      s.sum[3 * b] += pa.x;
      s.sum[3 * b + 1] += pa.y;
      s.sum[3 * b + 2] += pa.z;
      ++s.count[a];
      ++s.count[b];
    }
  }
}

// Shared by all ranges of a round. A null marks lets every point move; otherwise only points with
// a non-zero mark do.
struct RelaxContext {
  Geometry* mesh;
  const RelaxSums* sums;
  const uint8_t* marks;
  const Bvh* surface;
};

}  // namespace

// raw must point to a RelaxContext. A point reads its own position and the prepared sums and
// writes only itself, so ranges may run in any order. With x = 2, sum 12 and count 4 the average
// is 3 and the target 2.5.
void QuadRemesh_surface_relax_range(void* raw, uint32_t, uint64_t lo, uint64_t hi) {
  const RelaxContext* ctx = static_cast<const RelaxContext*>(raw);
  for (uint64_t p = lo; p < hi; ++p) {
    const uint32_t k = ctx->sums->count[p];
    if (k == 0 || (ctx->marks && !ctx->marks[p])) continue;
    const Vec3 v = VectorArray_get(&ctx->mesh->positions, p);
    const float* s = &ctx->sums->sum[3 * p];
    const float kf = static_cast<float>(k);
    const float target[3] = {v.x + 0.5f * (s[0] / kf - v.x), v.y + 0.5f * (s[1] / kf - v.y),
                             v.z + 0.5f * (s[2] / kf - v.z)};
    // A target or hit that is not finite leaves the point where it is.
    if (!std::isfinite(target[0]) || !std::isfinite(target[1]) || !std::isfinite(target[2])) continue;
    const ClosestHit hit = Bvh_closest_point(ctx->surface, target, INFINITY);
    if (!hit.found || !std::isfinite(hit.point[0]) || !std::isfinite(hit.point[1]) || !std::isfinite(hit.point[2])) {
      continue;
    }
    VectorArray_set(&ctx->mesh->positions, p, Vec3{hit.point[0], hit.point[1], hit.point[2]});
  }
}

// The surface tree belongs to the caller: it stays filled after a successful run, and is freed
// here only when the working arrays cannot be allocated. Returns that come before the build do not
// touch it.
uint32_t QuadRemesh_relax_project(const Geometry* input, const QuadRemeshOptions* options, MemoryBudget*,
                                  Geometry* result, QuadRemeshStats*, Bvh* surface_bvh) {
  if (!input || !options || !result || !surface_bvh) return kQuadInvalid;
  const uint64_t points = Geometry_point_count(result);
  if (points == 0 || Geometry_face_count(result) == 0 || options->smooth_iterations == 0) return kQuadOk;
  IntArray triangles;
  PodArray_init(AsPod(&triangles));
  const uint64_t in_points = Geometry_point_count(input), in_faces = Geometry_face_count(input);
  const int32_t* off = input->face_offsets.data;
  const int32_t* corners = input->corner_points.data;
  auto valid = [&](int32_t i) { return i >= 0 && static_cast<uint64_t>(i) < in_points; };
  auto finite = [](const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  for (uint64_t f = 0; f < in_faces; ++f) {
    const int32_t s = off[f], n = off[f + 1] - off[f];
    // Fans each face from its first corner: a quad gives (0,1,2) and (0,2,3), and fewer than three
    // corners give nothing.
    for (int32_t j = 1; j + 1 < n; ++j) {
      const int32_t a = corners[s], b = corners[s + j], c = corners[s + j + 1];
      if (!valid(a) || !valid(b) || !valid(c)) continue;
      const Vec3 pa = VectorArray_get(&input->positions, a), pb = VectorArray_get(&input->positions, b),
                 pc = VectorArray_get(&input->positions, c);
      if (!finite(pa) || !finite(pb) || !finite(pc)) continue;
      const P3 cr = TriangleNormal({pa.x, pa.y, pa.z}, {pb.x, pb.y, pb.z}, {pc.x, pc.y, pc.z});
      if (Dot(cr, cr) <= 1e-30f) continue;
      if (!IntArray_push(&triangles, a) || !IntArray_push(&triangles, b) || !IntArray_push(&triangles, c)) {
        PodArray_free(AsPod(&triangles));
        return kQuadNoMemory;
      }
    }
  }
  // With no usable triangle there is nothing to project onto, so the result stays unmoved and this
  // counts as success.
  if (triangles.count == 0) {
    PodArray_free(AsPod(&triangles));
    return kQuadOk;
  }
  Bvh_init(surface_bvh);
  BvhBuildOptions build;
  BvhBuildOptions_init(&build);
  Bvh_build_triangles_owned(surface_bvh, &input->positions, &triangles, &build);
  PodArray_free(AsPod(&triangles));
  RelaxSums sums;
  std::vector<uint8_t> marks;
  try {
    sums.sum.resize(3 * points);
    sums.count.resize(points);
    marks.resize(points);
  } catch (const std::bad_alloc&) {
    Bvh_free(surface_bvh);
    return kQuadNoMemory;
  }
  RelaxContext ctx{result, &sums, nullptr, surface_bvh};
  const uint32_t rounds = std::min(options->smooth_iterations, kGlobalRounds);
  for (uint32_t r = 0; r < rounds; ++r) {
    // The last round moved the points, so the sums have to be rebuilt before the next.
    EdgeSums(result, sums);
    Parallel_for(0, points, kRelaxGrain, &QuadRemesh_surface_relax_range, &ctx);
  }
  uint32_t folded = QuadRemesh_count_folded_quads(result, marks.data());
  ctx.marks = marks.data();
  // Each recount clears and refills marks, which ctx already points to, so a round moves only the
  // corners of quads that are folded at that moment.
  for (uint32_t r = 0; folded != 0 && r < kLocalRounds; ++r) {
    EdgeSums(result, sums);
    Parallel_for(0, points, kRelaxGrain, &QuadRemesh_surface_relax_range, &ctx);
    folded = QuadRemesh_count_folded_quads(result, marks.data());
  }
  QuadRemesh_drop_flat_quads(result);
  // Needed even when no quad was dropped, because positions and corner order have changed.
  Geometry_release_caches(result);
  return kQuadOk;
}

// marks may be null; otherwise it needs one byte per point. Faces that are not quads or have
// broken indices are neither counted nor marked.
uint32_t QuadRemesh_count_folded_quads(Geometry* mesh, uint8_t* marks) {
  const uint64_t points = Geometry_point_count(mesh);
  if (marks && points) std::memset(marks, 0, points);
  const uint64_t faces = Geometry_face_count(mesh);
  const int32_t* offsets = mesh->face_offsets.data;
  int32_t* corners = mesh->corner_points.data;
  uint32_t folded = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    if (offsets[f + 1] - offsets[f] != 4) continue;
    int32_t* c = corners + offsets[f];
    bool valid = true;
    for (int k = 0; k < 4; ++k) valid = valid && c[k] >= 0 && static_cast<uint64_t>(c[k]) < points;
    if (!valid) continue;
    P3 p[4];
    for (int k = 0; k < 4; ++k) {
      const Vec3 v = VectorArray_get(&mesh->positions, static_cast<uint64_t>(c[k]));
      p[k] = {v.x, v.y, v.z};
    }
    // Each product is positive when the two triangles of a split face the same way. For the
    // concave quad (0,0), (4,0), (1,1), (0,4), split 1-3 gives u = -128 and split 0-2 gives v =
    // 16, so the order stays and the quad is not folded.
    const float u = Dot(TriangleNormal(p[1], p[2], p[3]), TriangleNormal(p[3], p[0], p[1]));
    float v = Dot(TriangleNormal(p[0], p[1], p[2]), TriangleNormal(p[0], p[2], p[3]));
    // Turning the corners by one, as from 7 8 9 4 to 8 9 4 7, keeps the winding and makes the old
    // 1-3 diagonal the new 0-2.
    if (u > v) {
      const int32_t first = c[0];
      c[0] = c[1];
      c[1] = c[2];
      c[2] = c[3];
      c[3] = first;
      v = u;
    }
    // v now holds the better split, so a quad counts only when neither diagonal works.
    if (v <= 0.0f) {
      ++folded;
      if (marks) {
        for (int k = 0; k < 4; ++k) marks[c[k]] = 1;
      }
    }
  }
  return folded;
}

uint32_t QuadRemesh_count_folded_quads(Geometry* mesh) { return QuadRemesh_count_folded_quads(mesh, nullptr); }

// Compacts the arrays in place and returns how many quads went; points stay even if no face uses
// them. With offsets 0 4 8 12 and a flat middle quad, the offsets become 0 4 8.
uint32_t QuadRemesh_drop_flat_quads(Geometry* mesh) {
  const uint64_t points = Geometry_point_count(mesh);
  const uint64_t faces = Geometry_face_count(mesh);
  int32_t* offsets = mesh->face_offsets.data;
  int32_t* corners = mesh->corner_points.data;
  uint64_t kept_faces = 0;
  int32_t kept_corners = 0;
  uint32_t dropped = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t begin = offsets[f], end = offsets[f + 1];
    bool flat = false;
    if (end - begin == 4) {
      bool valid = true;
      for (int32_t k = begin; k < end; ++k) valid = valid && corners[k] >= 0 && static_cast<uint64_t>(corners[k]) < points;
      if (valid) {
        P3 p[4];
        for (int k = 0; k < 4; ++k) {
          const Vec3 v = VectorArray_get(&mesh->positions, static_cast<uint64_t>(corners[begin + k]));
          p[k] = {v.x, v.y, v.z};
        }
        const P3 a = TriangleNormal(p[0], p[1], p[2]), b = TriangleNormal(p[0], p[2], p[3]);
        // The sum is this small only when both triangles have collapsed; one flat half keeps the
        // quad.
        flat = std::sqrt(Dot(a, a)) + std::sqrt(Dot(b, b)) <= 1e-20f;
      }
    }
    if (flat) {
      ++dropped;
      continue;
    }
    // kept_faces never passes f, and begin and end were read first, so no offset is overwritten
    // before it is used.
    offsets[kept_faces] = kept_corners;
    for (int32_t k = begin; k < end; ++k) corners[kept_corners++] = corners[k];
    ++kept_faces;
  }
  if (dropped == 0) return 0;
  offsets[kept_faces] = kept_corners;
  mesh->face_offsets.count = kept_faces + 1;
  mesh->corner_points.count = static_cast<uint64_t>(kept_corners);
  Geometry_release_caches(mesh);
  return dropped;
}

}  // namespace brim
