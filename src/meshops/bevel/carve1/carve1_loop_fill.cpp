// The border loop fill: closes a loop of rail points with one face when it
// is flat and convex enough, otherwise by ear clipping in the loop's best
// plane. Every corner is its point's lead corner.
#include <cmath>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_loop_fill.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// The distinct points' coordinates in the plane of the summed normals; 0
// when that sum is degenerate. index (optional) gets their loop positions.
int32_t project_loop(const RailPoint* loop, uint32_t n, double* u, double* v, uint32_t* index, uint32_t* count) {
  // The normals need not be unit length, so longer ones weigh more. Normals that cancel leave no
  // plane to project on and fail the call. An empty loop ends here too, since its sum stays zero.
  Vec3d sum{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) sum = Vec3d_add(sum, loop[i].normal);
  if (Vec3d_length_sq(sum) < 1e-12) return 0;
  const Vec3d nrm = Bevel_normalize(sum);
  // Any axis not nearly parallel to nrm will do. Since U x V equals nrm, a loop that is
  // counter-clockwise seen from the normals' side has positive area in (u, v), which the sign
  // tests of both fills rely on.
  const Vec3d axis = std::fabs(nrm.x) < 0.9 ? Vec3d{1, 0, 0} : Vec3d{0, 1, 0};
  const Vec3d U = Bevel_normalize(Vec3d_cross(nrm, axis));
  const Vec3d V = Vec3d_cross(nrm, U);
  uint32_t d = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Only neighbouring repeats are dropped, and the first entry is compared with the last. Points
    // 7, 7, 3, 5, 7 keep the entries 2, 3 and 4.
    if (loop[i].point == loop[i ? i - 1 : n - 1].point) continue;
    u[d] = Vec3d_dot(U, loop[i].position);
    v[d] = Vec3d_dot(V, loop[i].position);
    if (index) index[d] = i;
    ++d;
  }
  *count = d;
  return 1;
}

// Owns up to four heap blocks and releases them on every return path, so the fills can leave early
// at any step.
struct Scratch {
  void* blocks[4] = {};
  ~Scratch() {
    for (void* p : blocks) Heap_free(p);
  }
};

}  // namespace

int32_t CarveBorder_fill_closed_loop(CarveBorder* border, ZipWork* work, const RailPoint* loop, uint32_t n,
                                     uint32_t source_face) {
  Scratch scratch;
  double* u = static_cast<double*>(scratch.blocks[0] = Heap_alloc_array(n ? n : 1, sizeof(double)));
  double* v = static_cast<double*>(scratch.blocks[1] = Heap_alloc_array(n ? n : 1, sizeof(double)));
  uint32_t* index = static_cast<uint32_t*>(scratch.blocks[2] = Heap_alloc_array(n ? n : 1, sizeof(uint32_t)));
  if (!u || !v || !index) return 0;
  uint32_t d = 0;
  if (!project_loop(loop, n, u, v, index, &d)) return 0;
  if (d < 3) return CarveBorder_fill_loop(border, work, loop, n, source_face);
  // area2 is twice the signed area: 2 for a counter-clockwise unit square, whose four corners each
  // have sine 1. An edge of zero length gives sine -1, which rules out the single face.
  double area2 = 0, smallest = 1;
  uint32_t strong = 0;
  for (uint32_t i = 0; i < d; ++i) {
    const uint32_t p = i ? i - 1 : d - 1, q = i + 1 < d ? i + 1 : 0;
    area2 += u[p] * v[i] - u[i] * v[p];
    const double ax = u[i] - u[p], ay = v[i] - v[p], bx = u[q] - u[i], by = v[q] - v[i];
    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    const double sine = la > 0 && lb > 0 ? (ax * by - ay * bx) / (la * lb) : -1;
    if (sine < smallest) smallest = sine;
    if (sine > 0.001) ++strong;
  }
  // Slightly reflex corners pass, down to about 5.7 degrees, and straight ones too, but three
  // corners must really turn. The negated form also sends a NaN area to the fallback.
  if (!(area2 > 0 && smallest > -0.1 && strong >= 3)) return CarveBorder_fill_loop(border, work, loop, n, source_face);
  // One face of every distinct point, however many: no fixed stage here.
  CarveCorner* corners = static_cast<CarveCorner*>(scratch.blocks[3] = Heap_alloc_array(d, sizeof(CarveCorner)));
  if (!corners) return 0;
  for (uint32_t i = 0; i < d; ++i) corners[i] = loop[index[i]].lead;
  return CarveBorder_emit_corners(border, corners, d, source_face);
}

int32_t CarveBorder_fill_loop(CarveBorder* border, ZipWork*, const RailPoint* loop, uint32_t n, uint32_t source_face) {
  if (n < 3) return 0;
  // The limit must match the two stack arrays. It counts loop entries, repeats included, because
  // the repeats are only dropped later by project_loop.
  if (n <= 24) {
    const RailPoint* points[24];
    CarveCorner corners[24];
    for (uint32_t i = 0; i < n; ++i) points[i] = &loop[i], corners[i] = loop[i].lead;
    if (CarveBorder_is_flat_convex(points, n)) return CarveBorder_emit_corners(border, corners, n, source_face);
  }
  Scratch scratch;
  double* u = static_cast<double*>(scratch.blocks[0] = Heap_alloc_array(n, sizeof(double)));
  double* v = static_cast<double*>(scratch.blocks[1] = Heap_alloc_array(n, sizeof(double)));
  uint32_t* index = static_cast<uint32_t*>(scratch.blocks[2] = Heap_alloc_array(n, sizeof(uint32_t)));
  uint32_t* list = static_cast<uint32_t*>(scratch.blocks[3] = Heap_alloc_array(n, sizeof(uint32_t)));
  if (!u || !v || !index || !list) return 0;
  uint32_t k = 0;
  if (!project_loop(loop, n, u, v, index, &k)) return 0;
  // list holds the corners still unclipped, as positions in u, v and index; index then leads back
  // to the loop entry whose lead corner is emitted.
  for (uint32_t i = 0; i < k; ++i) list[i] = i;
  auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
    const CarveCorner tri[3] = {loop[index[a]].lead, loop[index[b]].lead, loop[index[c]].lead};
    return CarveBorder_emit_corners(border, tri, 3, source_face);
  };
  // Each pass clips one corner or returns, so this is only a backstop. The 64-bit product keeps
  // large loops from wrapping.
  const uint64_t limit = 4 * uint64_t{k} * k + 16;
  for (uint64_t clip = 0; k >= 4 && clip < limit; ++clip) {
    double best_score = -1;
    uint32_t best = kBevelNone;
    for (uint32_t i = 0; i < k; ++i) {
      const uint32_t ip = list[(i + k - 1) % k], ic = list[i], in = list[(i + 1) % k];
      const double e1x = u[ic] - u[ip], e1y = v[ic] - v[ip], e2x = u[in] - u[ic], e2y = v[in] - v[ic];
      const double c = e1x * e2y - e1y * e2x;
      const double l1 = e1x * e1x + e1y * e1y, l2 = e2x * e2x + e2y * e2y;
      // Demands a left turn with a sine above 1e-9, whatever the loop's size. Zero-length edges
      // fail as well, because 0 > 0 is false.
      if (!(c > 1e-9 * std::sqrt(l1) * std::sqrt(l2))) continue;
      const double e3x = u[ip] - u[in], e3y = v[ip] - v[in];
      bool blocked = false;
      for (uint32_t j = 0; j < k && !blocked; ++j) {
        if (j == i || j == (i + k - 1) % k || j == (i + 1) % k) continue;
        const uint32_t p = list[j];
        // The tests are inclusive: a point on the triangle's border, or projected onto one of its
        // corners, also blocks the ear.
        blocked = e1x * (v[p] - v[ip]) - e1y * (u[p] - u[ip]) >= 0 &&
                  e2x * (v[p] - v[ic]) - e2y * (u[p] - u[ic]) >= 0 &&
                  e3x * (v[p] - v[in]) - e3y * (u[p] - u[in]) >= 0;
      }
      if (blocked) continue;
      // Doubled area over the summed squared edges favours well-shaped ears: about 0.289 for an
      // equilateral triangle, 0.25 for a right isosceles one, near 0 for a sliver. Ties keep the
      // earliest corner.
      const double score = c / (l1 + l2 + e3x * e3x + e3y * e3y);
      if (score > best_score) best_score = score, best = i;
    }
    if (best == kBevelNone) return 0;
    if (!emit(list[(best + k - 1) % k], list[best], list[(best + 1) % k])) return 0;
    // Shifting the tail down, instead of swapping in the last entry, keeps the remaining corners
    // in loop order.
    for (uint32_t i = best; i + 1 < k; ++i) list[i] = list[i + 1];
    --k;
  }
  // Also catches loops that had fewer than three distinct points from the start.
  if (k != 3) return 0;
  const uint32_t a = list[0], b = list[1], c = list[2];
  const double cross = (u[b] - u[a]) * (v[c] - v[b]) - (v[b] - v[a]) * (u[c] - u[b]);
  if (!(cross > 0)) return 0;
  return emit(a, b, c);
}

}  // namespace brim
