// Finishing steps of emission on the written result: corner sharp flags
// (cut lines, seams between operands or source faces, the operands' own
// sharp edges), per-corner normals split at those flags, and the count of
// faces below min_face_area.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx {

namespace {

constexpr uint64_t kSharpGrain = 8192;
constexpr uint64_t kFaceNormalGrain = 4096;
constexpr uint64_t kCornerNormalGrain = 8192;
// Marks a corner without an opposite, and an arrangement corner that has no corner in the result.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Face of every corner and the next corner within it.
void corner_faces(const brim::Geometry& g, HeapVector<uint32_t>& face, HeapVector<uint32_t>& next) {
  // Offsets hold one entry more than there are faces; an empty array means no faces, and the test
  // keeps the subtraction from wrapping.
  const uint64_t K = g.corner_points.count, F = g.face_offsets.count ? g.face_offsets.count - 1 : 0;
  face.resize(K);
  next.resize(K);
  for (uint64_t a = 0; a < F; ++a) {
    const uint32_t b = static_cast<uint32_t>(g.face_offsets.data[a]), e = static_cast<uint32_t>(g.face_offsets.data[a + 1]);
    for (uint32_t i = b; i < e; ++i) {
      face[i] = static_cast<uint32_t>(a);
      // The last corner wraps to the face's first: for offsets 4 and 7, next runs 4 to 5, 5 to 6,
      // 6 to 4.
      next[i] = i + 1 == e ? b : i + 1;
    }
  }
}

// Flags count only when there is one per corner; otherwise the operand is read as having no sharp
// edges.
bool has_sharp_flags(const brim::Geometry* g) {
  return g->corner_flags.count != 0 && g->corner_flags.count == g->corner_points.count;
}

}  // namespace

// Returns 1 for a sharp input edge, 0 for an input edge that is not sharp, and -1 when the segment
// is not found to lie on an input edge. The operand is taken from a alone, so both origins must
// belong to the same one.
int32_t Adapter::input_edge_sharpness(const CornerOrigin& a, const CornerOrigin& b, int32_t input_edge) const {
  if (a.corners[0] == kNoCorner || b.corners[0] == kNoCorner) return -1;
  const OperandRecord& op = operands[a.operand];
  const brim::Geometry* g = op.geometry;
  const bool flags = has_sharp_flags(g);
  auto sharp = [&](uint32_t c) { return flags && g->corner_flags.data[c] != 0 ? 1 : 0; };
  // Equal first and second corners mean the origin names one input corner, not a triangle. Two
  // such ends form an input edge if one follows the other in either direction, and the flag is
  // read from the corner that comes first in the input face.
  if (a.corners[0] == a.corners[1] && b.corners[0] == b.corners[1]) {
    const uint32_t x = a.corners[0], y = b.corners[0];
    if (static_cast<uint32_t>(op.corner_next[x]) == y) return sharp(x);
    if (static_cast<uint32_t>(op.corner_next[y]) == x) return sharp(y);
    return -1;
  }
  if (input_edge < 0) return -1;
  const HeapVector<uint32_t>& ev = arrangement.edge_vertices;
  const uint64_t edges = ev.size() / 2;
  // Otherwise a.corners is a triangle of the input face. Its sides are tried in turn; a diagonal
  // added by triangulation joins corners that are not neighbours in the face, so it is skipped.
  for (int k = 0; k < 3; ++k) {
    const uint32_t x = a.corners[k], y = a.corners[(k + 1) % 3];
    int32_t decided;
    if (static_cast<uint32_t>(op.corner_next[x]) == y)
      decided = sharp(x);
    else if (static_cast<uint32_t>(op.corner_next[y]) == x)
      decided = sharp(y);
    else
      continue;
    // The edge table uses mapped point ids with the smaller first, so the corner's own points are
    // mapped and ordered before the search.
    const uint32_t px = op.point_map[static_cast<uint32_t>(g->corner_points.data[x])];
    const uint32_t py = op.point_map[static_cast<uint32_t>(g->corner_points.data[y])];
    const uint32_t lo = std::min(px, py), hi = std::max(px, py);
    // Lower-bound search, which needs the pairs in ascending order. Looking for (0,4) in (0,1),
    // (0,4), (2,3): mid 1 is not less, so count becomes 1; mid 0 is less, so first ends at 1.
    uint64_t first = 0, count = edges;
    while (count > 0) {
      const uint64_t half = count / 2, mid = first + half;
      if (ev[2 * mid] < lo || (ev[2 * mid] == lo && ev[2 * mid + 1] < hi)) {
        first = mid + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    if (first < edges && ev[2 * first] == lo && ev[2 * first + 1] == hi && first == static_cast<uint64_t>(input_edge))
      return decided;
  }
  return -1;
}

// Fills one flag per result corner, for the edge from it to the next corner. Returns false only
// when the flag array cannot be sized.
bool Adapter::mark_sharp_corners(brim::BooleanResult* result, const HeapVector<int8_t>& orientation,
                                 const HeapVector<CornerOrigin>& origins, const HeapVector<FaceOrigin>& faces,
                                 const HeapVector<uint32_t>& cid, const HeapVector<uint32_t>& opposite,
                                 const HeapVector<int32_t>& face_of) const {
  brim::Geometry& g = result->geometry;
  const uint64_t K = g.corner_points.count;
  if (K == 0) return true;
  HeapVector<uint32_t> face, next;
  corner_faces(g, face, next);
  HeapVector<uint8_t> sharp(K, 0);
  std::atomic<bool> any{false};
  const PointStore& st = arrangement;
  parallel_range(K, kSharpGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    bool local = false;
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t c = cid[i], t = c / 3;
      // A triangle with negative orientation is traversed backwards, so its sides are mirrored to
      // reach the stored ones: in triangle 5, corner 15 reads 17, 16 stays and 17 reads 15.
      const uint32_t h = orientation[t] < 0 ? 3 * t + 2 - c % 3 : c;
      const int32_t E = st.group_input_edge[st.corner_group[h]];
      const int32_t r = input_edge_sharpness(origins[i], origins[next[i]], E);
      const uint32_t o = opposite[c];
      // An edge without an opposite is settled here, which also keeps kNone from being used as an
      // index below.
      bool s = o == kNone || r > 0;
      if (!s) {
        const FaceOrigin& mine = faces[face[i]];
        const FaceOrigin& theirs = faces[static_cast<uint32_t>(face_of[o / 3])];
        // A change of operand is always sharp. A change of source face is sharp only off the input
        // edges (r < 0); with r == 0 the operand itself had this edge smooth, and it stays so.
        s = theirs.operand != mine.operand || (theirs.source != mine.source && r < 0);
      }
      sharp[i] = s ? 1 : 0;
      local |= s;
    }
    // Each range touches the shared flag at most once, after its loop.
    if (local) any.exchange(true);
  });
  bool operand_flags = false;
  for (const OperandRecord& op : operands) operand_flags |= has_sharp_flags(op.geometry);
  // With nothing sharp and no flags on the operands, corner_flags is left untouched. If an operand
  // had flags, the array is written even when it is all zero.
  if (!any.load() && !operand_flags) return true;
  if (!brim::PodArray_set_count(brim::AsPod(&g.corner_flags), K)) return false;
  for (uint64_t i = 0; i < K; ++i) g.corner_flags.data[i] = sharp[i];
  return true;
}

// Joins corners that meet at a vertex across smooth edges into classes, then gives each class the
// normalized sum of its face normals. It reads corner_flags, so mark_sharp_corners has to run
// first for normals to split.
bool Adapter::compute_corner_normals(brim::BooleanResult* result, const HeapVector<uint32_t>& cid,
                                     const HeapVector<uint32_t>& opposite,
                                     const HeapVector<uint32_t>& out_corner) const {
  brim::Geometry& g = result->geometry;
  const uint64_t K = g.corner_points.count;
  if (K == 0) return true;
  const uint64_t F = g.face_offsets.count - 1;
  const bool split = g.corner_flags.count == K;
  auto is_sharp = [&](uint64_t i) { return split && g.corner_flags.data[i] != 0; };
  HeapVector<uint32_t> face, next;
  corner_faces(g, face, next);
  HeapVector<uint32_t> parent(K);
  for (uint64_t i = 0; i < K; ++i) parent[i] = static_cast<uint32_t>(i);
  for (uint64_t i = 0; i < K; ++i) {
    if (is_sharp(i)) continue;
    const uint32_t o = opposite[cid[i]];
    if (o == kNone) continue;
    const uint32_t j = out_corner[o];
    // A pair is handled from its lower corner, and a flag on either side keeps the two faces
    // apart.
    if (j == kNone || j < i || is_sharp(j)) continue;
    // Opposite edges run in opposite directions, so the start of i is the end of j, and the end of
    // i is the start of j.
    unite(parent, static_cast<uint32_t>(i), next[j]);
    unite(parent, next[i], j);
  }
  // Every face's entries are written below.
  UnsetVector<double> fn;
  reserve_large(fn, 3 * F);
  fn.resize(3 * F);
  parallel_range(F, kFaceNormalGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      // Newell's sum over the face's edges, which also works for concave faces. Its length is
      // twice the area, so larger faces weigh more: a counterclockwise unit square in the xy plane
      // gives (0, 0, 2).
      double n[3] = {0, 0, 0};
      const uint32_t b = static_cast<uint32_t>(g.face_offsets.data[a]), e = static_cast<uint32_t>(g.face_offsets.data[a + 1]);
      for (uint32_t k = b; k < e; ++k) {
        const uint32_t kn = k + 1 == e ? b : k + 1;
        const uint32_t p = static_cast<uint32_t>(g.corner_points.data[k]), q = static_cast<uint32_t>(g.corner_points.data[kn]);
        const double xk = g.positions.x.data[p], yk = g.positions.y.data[p], zk = g.positions.z.data[p];
        const double xn = g.positions.x.data[q], yn = g.positions.y.data[q], zn = g.positions.z.data[q];
        n[0] += (yk - yn) * (zk + zn);
        n[1] += (zk - zn) * (xk + xn);
        n[2] += (xk - xn) * (yk + yn);
      }
      fn[3 * a] = n[0];
      fn[3 * a + 1] = n[1];
      fn[3 * a + 2] = n[2];
    }
  });
  // A class's root is its smallest corner, so it is met first: classes are
  // numbered as their roots come, and the sums take one slot per class
  // instead of one per corner, added up in the same corner order.
  UnsetVector<uint32_t> cls;
  reserve_large(cls, K);
  cls.resize(K);
  uint32_t classes = 0;
  for (uint64_t i = 0; i < K; ++i) {
    const uint32_t r = find_root(parent, static_cast<uint32_t>(i));
    parent[i] = r;
    // Roots 0, 0, 2, 0 give classes 0, 0, 1, 0; cls[r] is already set because r was visited
    // earlier.
    cls[i] = r == i ? classes++ : cls[r];
  }
  HeapVector<double> acc;
  reserve_large(acc, 3 * uint64_t{classes});
  acc.assign(3 * uint64_t{classes}, 0.0);
  // Kept serial: corners of one class add into the same slot, and a fixed order keeps the rounding
  // repeatable.
  for (uint64_t i = 0; i < K; ++i)
    for (int k = 0; k < 3; ++k) acc[3 * uint64_t{cls[i]} + k] += fn[3 * face[i] + k];
  brim::VectorArray normals{};
  if (!brim::VectorArray_resize(&normals, K)) return false;
  parallel_range(K, kCornerNormalGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const double* s = &acc[3 * uint64_t{cls[i]}];
      double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      // Fallback when face normals cancel to zero: the corner's own face normal, and +z if that
      // face has no area either.
      double v[3] = {0.0, 0.0, 1.0};
      if (len > 0) {
        for (int k = 0; k < 3; ++k) v[k] = s[k] / len;
      } else {
        const double* f = &fn[3 * face[i]];
        len = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        if (len > 0)
          for (int k = 0; k < 3; ++k) v[k] = f[k] / len;
      }
      normals.x.data[i] = static_cast<float>(v[0]);
      normals.y.data[i] = static_cast<float>(v[1]);
      normals.z.data[i] = static_cast<float>(v[2]);
    }
  });
  // The old arrays are released before the struct is overwritten, and g then owns the new ones.
  // Allocation came first, so a failure leaves the previous normals in place.
  brim::VectorArray_free(&g.normals);
  g.normals = normals;
  g.has_normals = 1;
  return true;
}

// Only counts; no face is removed. The comparison is strict, so a limit of zero counts nothing.
uint64_t Adapter::count_small_faces(const brim::Geometry* g) const {
  const double limit = static_cast<double>(options.min_face_area);
  const uint64_t F = g->face_offsets.count ? g->face_offsets.count - 1 : 0;
  uint64_t small = 0;
  for (uint64_t a = 0; a < F; ++a) {
    const uint32_t b = static_cast<uint32_t>(g->face_offsets.data[a]), e = static_cast<uint32_t>(g->face_offsets.data[a + 1]);
    if (e <= b) continue;
    const uint32_t p0 = static_cast<uint32_t>(g->corner_points.data[b]);
    double s[3] = {0, 0, 0};
    // Fan from the first corner. The cross products are summed as vectors before the length is
    // taken, so in a concave face the reversed triangles subtract. One or two corners give area
    // zero.
    for (uint32_t j = b + 2; j < e; ++j) {
      const uint32_t p1 = static_cast<uint32_t>(g->corner_points.data[j - 1]), p2 = static_cast<uint32_t>(g->corner_points.data[j]);
      const float u[3] = {g->positions.x.data[p1] - g->positions.x.data[p0], g->positions.y.data[p1] - g->positions.y.data[p0],
                          g->positions.z.data[p1] - g->positions.z.data[p0]};
      const float v[3] = {g->positions.x.data[p2] - g->positions.x.data[p0], g->positions.y.data[p2] - g->positions.y.data[p0],
                          g->positions.z.data[p2] - g->positions.z.data[p0]};
      // Differences are rounded to float, but the products are taken in double, so tiny faces do
      // not underflow to zero as float products could.
      s[0] += static_cast<double>(u[1]) * v[2] - static_cast<double>(u[2]) * v[1];
      s[1] += static_cast<double>(u[2]) * v[0] - static_cast<double>(u[0]) * v[2];
      s[2] += static_cast<double>(u[0]) * v[1] - static_cast<double>(u[1]) * v[0];
    }
    const double area = 0.5 * std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (limit > area) ++small;
  }
  return small;
}

}  // namespace gbx
