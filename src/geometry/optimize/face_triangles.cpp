// Faces of the split stage into local triangles, each wound along its
// face's normal.
#include "geometry/optimize/optimize_internal.h"
#include "geometry/triangulate/triangulate_polygon.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Splits one face into triangles of local corner numbers, 0 to n - 1, and winds them along the
// face's Newell normal. FaceWork::run drives it: it picks storage, takes the normal from
// Face_newell, asks MeshOps_face_triangles for a cut and falls back to a fan when the answer is 0.
// The plain cut ends up in order_ and the re-wound copy in wound_. Both live in storage the next
// run reuses, so a result lasts until then.
inline Vec3 Corner_point(const Geometry* g, const uint32_t* cp, uint32_t corner) {
  return VectorArray_get(&g->positions, cp[corner]);
}

// A face needs more than a fan only when some corner turns against the
// face normal by more than rounding.
bool Has_reflex_corner(const Geometry* g, const uint32_t* cp, uint32_t start, uint32_t n, Vec3 normal) {
  const double nn = double(normal.x) * normal.x + double(normal.y) * normal.y + double(normal.z) * normal.z;
  for (uint32_t i = 0; i < n; ++i) {
    const Vec3 prev = Corner_point(g, cp, start + (i == 0 ? n - 1 : i - 1));
    const Vec3 here = Corner_point(g, cp, start + i);
    const Vec3 next = Corner_point(g, cp, start + (i + 1 == n ? 0 : i + 1));
    const Vec3 u = Vec3_sub(here, prev), w = Vec3_sub(next, here);
    const Vec3 c = Vec3_cross(u, w);
    const double d = double(c.x) * normal.x + double(c.y) * normal.y + double(c.z) * normal.z;
    const double uu = double(u.x) * u.x + double(u.y) * u.y + double(u.z) * u.z;
    const double ww = double(w.x) * w.x + double(w.y) * w.y + double(w.z) * w.z;
    // Both sides are squared, so the test compares the sine-like ratio d / (|u||w||normal|) with
    // 1e-5 whatever the face's size. A zero normal or a repeated point makes d 0 and never counts
    // as reflex.
    if (d < 0.0 && d * d > ww * uu * nn * 1e-10) return true;
  }
  return false;
}

}  // namespace

// Sums one term per edge, wrapping to the first corner. The unit square (0,0), (1,0), (1,1), (0,1)
// gives z = 2, twice its area, pointing to the side from which it runs counter-clockwise.
Vec3 Face_newell(const Geometry* g, uint32_t start, uint32_t n) {
  Vec3 normal{0.0f, 0.0f, 0.0f};
  // A zero normal makes every winding test in run come out as 0, which keeps a triangle's corner
  // order.
  if (n <= 3) return normal;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  for (uint32_t i = 0; i < n; ++i) {
    const Vec3 a = Corner_point(g, cp, start + i);
    const Vec3 b = Corner_point(g, cp, start + (i + 1 == n ? 0 : i + 1));
    normal.x += (a.y - b.y) * (a.z + b.z);
    normal.y += (a.z - b.z) * (a.x + b.x);
    normal.z += (a.x - b.x) * (a.y + b.y);
  }
  return normal;
}

uint32_t MeshOps_face_triangles(const Geometry* g, uint32_t start, uint32_t n, Vec3 normal, uint32_t* buffer,
                                uint32_t** tris) {
  *tris = buffer;
  if (n < 5) return 0;
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  if (!Has_reflex_corner(g, cp, start, n, normal)) return 0;
  uint32_t* out = buffer;
  // Without memory the answer is also 0, so the caller fans the face instead of failing.
  if (n - 2 > kFaceLocalTriangles && !(out = static_cast<uint32_t*>(Heap_alloc_array(3ull * (n - 2), 4)))) return 0;
  // The float triangulator works on point ids; the face's own corners are
  // contiguous in the corner list.
  if (MeshOps_triangulate_polygon_fast(&g->positions, cp + start, n, out) != 1) {
    // *tris still names buffer here, so the caller could not know of this block.
    if (out != buffer) Heap_free(out);
    return 0;
  }
  *tris = out;
  return n - 2;
}

FaceWork::~FaceWork() { Heap_free(block_); }

// Expects n of at least 3, as count_ is an unsigned n - 2. False means the block could not grow,
// and the old block is then still held.
bool FaceWork::run(const Geometry* g, uint32_t start, uint32_t n) {
  count_ = n - 2;
  order_ = small_order_;
  wound_ = small_wound_;
  if (count_ > kFaceLocalTriangles) {
    if (count_ > block_triangles_) {
      // One block serves both lists, 3 entries per triangle each. Nothing is copied over because
      // every run rewrites them.
      uint32_t* grown = static_cast<uint32_t*>(Heap_alloc_array(6ull * count_, sizeof(uint32_t)));
      if (!grown) return false;
      Heap_free(block_);
      block_ = grown;
      block_triangles_ = count_;
    }
    order_ = block_;
    // The second half starts after this face's count, not the block's capacity: with 100 triangles
    // order_ fills entries 0 to 299 and wound_ 300 to 599.
    wound_ = block_ + 3ull * count_;
  }
  const Vec3 normal = Face_newell(g, start, n);
  uint32_t* local = nullptr;
  fanned_ = MeshOps_face_triangles(g, start, n, normal, order_, &local) == 0;
  if (fanned_) {
    MeshOps_triangulate_polygon_fan(n, order_);
  } else if (local != order_) {
    // A large face gets its own heap block from MeshOps_face_triangles even though order_ has
    // room, so it is copied and released here.
    for (uint32_t i = 0; i < 3 * count_; ++i) order_[i] = local[i];
    Heap_free(local);
  }
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  for (uint32_t t = 0; t < count_; ++t) {
    const uint32_t* l = order_ + 3 * t;
    const Vec3 p0 = Corner_point(g, cp, start + l[0]);
    const Vec3 c = Vec3_cross(Vec3_sub(Corner_point(g, cp, start + l[1]), p0),
                              Vec3_sub(Corner_point(g, cp, start + l[2]), p0));
    // Swapping the last two corners reverses a triangle and leaves its first corner in place.
    // Zero-area triangles give 0 and stay as cut.
    const bool keep = c.x * normal.x + c.y * normal.y + c.z * normal.z >= 0.0f;
    wound_[3 * t] = l[0];
    wound_[3 * t + 1] = keep ? l[1] : l[2];
    wound_[3 * t + 2] = keep ? l[2] : l[1];
  }
  return true;
}

}  // namespace brim
