// The source surface behind the field: closest triangles through a
// triangle tree and inside/outside through the generalized winding number,
// summed Barnes-Hut style over per-node moments of the same tree.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/measure/geometry_measure.h"
#include "geometry/triangulate/triangulate.h"
#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Turns a triangle mesh into a record that answers winding number, signed distance and closest
// normal queries. SdfAccel_build copies the points, triangulates, builds the Bvh over those two
// arrays and then has SdfAccel_build_winding_tree sum area, normal and centre per node from the
// leaves up. A winding query starts at node 0, replaces a distant node by one dipole term and adds
// exact solid angles only at near leaves; signed distance takes its sign from that sum. The Bvh
// points into the record's own arrays, so the steps must run in this order and the record may only
// change address through SdfAccel_move. A record found in the cache borrows its arrays, and
// freeing it only gives back the reference.
constexpr float kFourPi = 12.566371f;
constexpr float kInvFourPi = 0.07957747f;
constexpr float kInvTwoPi = 0.15915494f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
// At or below this total area a node keeps its box centre, because dividing by the area for a
// centroid would be meaningless.
constexpr float kTinyArea = 1e-20f;
// Stops the far term from dividing by almost zero when a node has radius 0 and the point sits on
// it.
constexpr float kTinyDistance2 = 1e-20f;
constexpr uint32_t kLeafSize = 16;
// A depth-first walk pops one node and pushes two, so the stack grows by one entry per level; 256
// entries cover trees about 255 levels deep.
constexpr uint32_t kStackLimit = 256;
constexpr float kDefaultFar = 2.3f;
constexpr float kDefaultInside = 0.5f;
constexpr uint64_t kCacheMinFaces = 4096;
constexpr uint64_t kCacheMaxFaces = 4000000;

double Now_ms() { return Clock_wall_ms(); }

// Numbers the eight per-node arrays so that building and freeing can loop over them; k must be 0
// to 7.
FloatArray* Winding_array(SdfAccel* a, int k) {
  FloatArray* arrays[8] = {&a->centre_x, &a->centre_y, &a->centre_z, &a->normal_x,
                           &a->normal_y, &a->normal_z, &a->area,     &a->radius};
  return arrays[k];
}

Vec3 Point(const SdfAccel* a, int32_t i) { return VectorArray_get(&a->points, static_cast<uint64_t>(i)); }

// Also hands back the box, because callers may move the centre to a centroid and then need the
// corners for Node_radius.
void Node_box_centre(const Bvh* t, uint32_t node, float c[3], float lo[3], float hi[3]) {
  Bvh_node_bounds(t, node, &lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2]);
  for (int k = 0; k < 3; ++k) c[k] = 0.5f * (lo[k] + hi[k]);
}

// Distance from c to the farthest box corner, with the three bits of i choosing the corner. The
// sphere therefore covers the box even when c is off centre: for a box from 0 to 2 on each axis, c
// = (1, 1, 1) gives 1.732 and c = (0.5, 1, 1) gives 2.062.
float Node_radius(const float c[3], const float lo[3], const float hi[3]) {
  float best = 0.0f;
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1 ? hi[0] : lo[0]) - c[0];
    const float y = (i & 2 ? hi[1] : lo[1]) - c[1];
    const float z = (i & 4 ? hi[2] : lo[2]) - c[2];
    const float d = std::sqrt(x * x + y * y + z * z);
    if (d > best) best = d;
  }
  return best;
}

// Exact solid angle of the triangle seen from p, over 4 pi.
float Triangle_winding(Vec3 pa, Vec3 pb, Vec3 pc, const float p[3]) {
  const Vec3 q{p[0], p[1], p[2]};
  const Vec3 a = Vec3_sub(pa, q), b = Vec3_sub(pb, q), c = Vec3_sub(pc, q);
  const float la = Vec3_length(a), lb = Vec3_length(b), lc = Vec3_length(c);
  // The tangent of half the solid angle is num / den, num being the triple product that carries
  // the orientation. atan2 keeps the right quadrant when den is negative, which happens for angles
  // above 2 pi. Seen from the origin, the triangle (1,0,0), (0,1,0), (0,0,1) has num = den = 1, so
  // the result is 2 x 0.7854 / (4 pi) = 0.125, one octant.
  const float num = Vec3_dot(a, Vec3_cross(b, c));
  const float den = la * lb * lc + Vec3_dot(a, b) * lc + Vec3_dot(a, c) * lb + Vec3_dot(b, c) * la;
  return 2.0f * std::atan2(num, den) * kInvFourPi;
}

// atan2 by a fixed polynomial, as the packed leaves evaluate it.
inline float Fast_atan2(float num, float den) {
  const float q = std::fabs(den), s = std::fabs(num);
  float hi = q > s ? q : s;
  // Keeps 0 / 0 out: with both arguments zero the ratio, and so the result, is 0.
  if (hi < 1e-30f) hi = 1e-30f;
  // Smaller over larger keeps v within 0..1, the range the polynomial has to cover; the three
  // tests below unfold the octant, the half plane and the sign. For num = 1, den = -1 the
  // polynomial gives 0.7854 and the second test turns it into 2.3562.
  const float v = (q < s ? q : s) / hi;
  const float x = v * v;
  const float poly = ((((-0.0117212f * x + 0.05265332f) * x - 0.11643287f) * x + 0.19354346f) * x - 0.33262348f) * x +
                     0.99997723f;
  float a = v * poly;
  if (s > q) a = kHalfPi - a;
  if (den < 0.0f) a = kPi - a;
  if (num < 0.0f) a = -a;
  return a;
}

// Sums the same solid angles as Triangle_winding, but from the tree's blocks of eight triangles,
// and applies the common factor 2 / (4 pi) once at the end.
float Packed_leaf(const Bvh* t, uint32_t first_block, uint32_t count, const float p[3]) {
  float sum = 0.0f;
  const uint32_t blocks = (count + 7) / 8;
  for (uint32_t j = 0; j < blocks; ++j) {
    const BvhTriangleBlock& b = t->tri_blocks[first_block + j];
    // The last block may be partly filled, and its spare lanes must not be summed: a count of 19
    // gives 3 blocks with 8, 8 and 3 lanes.
    const uint32_t lanes = count - 8 * j < 8 ? count - 8 * j : 8;
    for (uint32_t k = 0; k < lanes; ++k) {
      const float ax = b.ax[k] - p[0], ay = b.ay[k] - p[1], az = b.az[k] - p[2];
      // Blocks hold corner a and the edges ab and ac, so adding an edge to the shifted a gives b
      // and c relative to p.
      const float bx = ax + b.abx[k], by = ay + b.aby[k], bz = az + b.abz[k];
      const float cx = ax + b.acx[k], cy = ay + b.acy[k], cz = az + b.acz[k];
      const float la = std::sqrt(ax * ax + ay * ay + az * az);
      const float lb = std::sqrt(bx * bx + by * by + bz * bz);
      const float lc = std::sqrt(cx * cx + cy * cy + cz * cz);
      const float num = ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
      const float den = la * lb * lc + (ax * bx + ay * by + az * bz) * lc + (bx * cx + by * cy + bz * cz) * la +
                        (cx * ax + cy * ay + cz * az) * lb;
      sum += Fast_atan2(num, den);
    }
  }
  return sum * kInvTwoPi;
}

// Only meshes of 4,096 to 4,000,000 well-formed faces are worth keeping.
bool Cacheable(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  if (faces < kCacheMinFaces || faces > kCacheMaxFaces) return false;
  const IntArray& off = g->face_offsets;
  // The count is tested first, so data[faces] is read only once it is known to exist.
  if (off.count != faces + 1 || off.data[0] != 0 || static_cast<uint64_t>(off.data[faces]) != g->corner_points.count)
    return false;
  // Besides faces with too few corners, this turns away offsets that run backwards.
  for (uint64_t f = 0; f < faces; ++f)
    if (off.data[f + 1] - off.data[f] < 3) return false;
  return true;
}

}  // namespace

// Needs a built Bvh with points and corners in place. Leaves are summed in parallel, inner nodes
// afterwards in one serial pass, and the packed copy is made last from the finished arrays.
int SdfAccel_build_winding_tree(SdfAccel* a) {
  const Bvh* t = &a->bvh;
  const uint32_t n = Bvh_node_count(t);
  for (int k = 0; k < 8; ++k)
    if (!FloatArray_resize_fill(Winding_array(a, k), n, 0.0f)) return 0;
  // A node is on the stack at most once at a time, so n entries suffice; the extra one keeps the
  // request above zero for an empty tree.
  auto* stack = static_cast<uint64_t*>(Heap_alloc_array(uint64_t{n} + 1, sizeof(uint64_t)));
  if (!stack) return 0;

  // Each leaf writes only its own index, so the chunks need no lock. Inner nodes are skipped here
  // because their children may not be done yet.
  Parallel_for(0, n, 512, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t node = lo; node < hi; ++node) {
      const uint32_t id = static_cast<uint32_t>(node);
      if (!Bvh_node_is_leaf(t, id)) continue;
      uint32_t first = 0, count = 0;
      Bvh_node_leaf_range(t, id, &first, &count);
      double nx = 0, ny = 0, nz = 0, area = 0, cx = 0, cy = 0, cz = 0;
      for (uint32_t s = 0; s < count; ++s) {
        const uint32_t tri = Bvh_primitive_at(t, first + s);
        const Vec3 p0 = Point(a, a->corners.data[3 * tri]);
        const Vec3 p1 = Point(a, a->corners.data[3 * tri + 1]);
        const Vec3 p2 = Point(a, a->corners.data[3 * tri + 2]);
        // Half the cross product: its length is the triangle's area and its direction follows the
        // corner order, so opposed triangles cancel in the normal sum but still add to the area.
        const Vec3 av = Vec3_scale(Vec3_cross(Vec3_sub(p1, p0), Vec3_sub(p2, p0)), 0.5f);
        const float ar = Vec3_length(av);
        nx += av.x, ny += av.y, nz += av.z, area += ar;
        cx += (p0.x + p1.x + p2.x) / 3.0f * ar;
        cy += (p0.y + p1.y + p2.y) / 3.0f * ar;
        cz += (p0.z + p1.z + p2.z) / 3.0f * ar;
      }
      float c[3], lo3[3], hi3[3];
      Node_box_centre(t, id, c, lo3, hi3);
      // The area-weighted centroid replaces the box centre before the radius is taken, since the
      // radius must be measured from the centre that queries use.
      if (area > kTinyArea) c[0] = float(cx / area), c[1] = float(cy / area), c[2] = float(cz / area);
      a->centre_x.data[id] = c[0], a->centre_y.data[id] = c[1], a->centre_z.data[id] = c[2];
      a->normal_x.data[id] = float(nx), a->normal_y.data[id] = float(ny), a->normal_z.data[id] = float(nz);
      a->area.data[id] = float(area);
      a->radius.data[id] = Node_radius(c, lo3, hi3);
    }
  });

  // Inner nodes after both children: entries carry a "children done" bit.
  if (n > 0) {
    uint64_t top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const uint64_t e = stack[--top];
      const uint32_t id = static_cast<uint32_t>(e);
      if (Bvh_node_is_leaf(t, id)) continue;
      uint32_t l = 0, r = 0;
      Bvh_node_children(t, id, &l, &r);
      if (!(e >> 32)) {
        // The node goes back below its children, so it surfaces again, marked by bit 32, only
        // after both subtrees are finished. A root 0 with leaves 1 and 2 leaves the stack as 0, 1,
        // 2, then 0 again, and is summed on that second visit.
        stack[top++] = e | (uint64_t{1} << 32);
        stack[top++] = r;
        stack[top++] = l;
        continue;
      }
      const float area = a->area.data[l] + a->area.data[r];
      a->area.data[id] = area;
      a->normal_x.data[id] = a->normal_x.data[l] + a->normal_x.data[r];
      a->normal_y.data[id] = a->normal_y.data[l] + a->normal_y.data[r];
      a->normal_z.data[id] = a->normal_z.data[l] + a->normal_z.data[r];
      float c[3], lo3[3], hi3[3];
      Node_box_centre(t, id, c, lo3, hi3);
      // Weighting by area gives the centroid of all triangles below: areas 1 and 3 with centres at
      // x = 0 and x = 4 combine to x = 3.
      if (area > kTinyArea) {
        const float wl = a->area.data[l], wr = a->area.data[r];
        c[0] = (a->centre_x.data[l] * wl + a->centre_x.data[r] * wr) / area;
        c[1] = (a->centre_y.data[l] * wl + a->centre_y.data[r] * wr) / area;
        c[2] = (a->centre_z.data[l] * wl + a->centre_z.data[r] * wr) / area;
      }
      a->centre_x.data[id] = c[0], a->centre_y.data[id] = c[1], a->centre_z.data[id] = c[2];
      // Measured against the node's own box rather than the children's spheres, which would add up
      // to a looser bound and send queries deeper.
      a->radius.data[id] = Node_radius(c, lo3, hi3);
    }
  }
  Heap_free(stack);
  // Drops the packed nodes of an earlier build, which would no longer match the arrays.
  Heap_free(a->packed);
  a->packed = nullptr;
  if (n > 0 && t->tri_blocks && t->node_first_packet) {
    auto* packed = static_cast<SdfPackedNode*>(Heap_alloc_array(n, sizeof(SdfPackedNode)));
    // The packed form is optional: if this allocation fails the build still succeeds and queries
    // use the plain arrays.
    if (packed) {
      for (uint32_t id = 0; id < n; ++id) {
        SdfPackedNode& p = packed[id];
        p.centre[0] = a->centre_x.data[id], p.centre[1] = a->centre_y.data[id], p.centre[2] = a->centre_z.data[id];
        p.radius = a->radius.data[id];
        // Folding 1 / (4 pi) in here spares the packed far term that factor.
        p.normal[0] = a->normal_x.data[id] * kInvFourPi;
        p.normal[1] = a->normal_y.data[id] * kInvFourPi;
        p.normal[2] = a->normal_z.data[id] * kInvFourPi;
        if (Bvh_node_is_leaf(t, id)) {
          uint32_t first = 0, count = 0;
          Bvh_node_leaf_range(t, id, &first, &count);
          // For a leaf this indexes triangle blocks, not primitives, and the top bit of the second
          // field tells it from a child index.
          p.first = t->node_first_packet[id];
          p.second = count | kBvhLeafBit;
        } else {
          Bvh_node_children(t, id, &p.first, &p.second);
        }
        p.reserved = 0;
      }
      a->packed = packed;
    }
  }
  return 1;
}

float SdfAccel_winding_number_plain(const SdfAccel* a, const float p[3]) {
  // The count test also returns 0 for a record whose tree exists but whose winding arrays were not
  // filled.
  if (!a || Bvh_is_empty(&a->bvh) || a->area.count < Bvh_node_count(&a->bvh)) return 0.0f;
  const Bvh* t = &a->bvh;
  const float far = a->winding_far_factor;
  auto far_term = [&](uint32_t id, float* w) {
    const float dx = a->centre_x.data[id] - p[0], dy = a->centre_y.data[id] - p[1], dz = a->centre_z.data[id] - p[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    // A node is far when the point lies beyond radius x far from its centre; with radius 1 and
    // factor 2.3, d2 must exceed 5.29. The negated test makes a NaN count as near. An area vector
    // of length 1 facing straight along a distance of 10 adds 10 / (4 pi x 1000) = 0.0008.
    const float rf = a->radius.data[id] * far;
    if (!(d2 > rf * rf && d2 > kTinyDistance2)) return false;
    const float dot = dx * a->normal_x.data[id] + dy * a->normal_y.data[id] + dz * a->normal_z.data[id];
    *w += dot / (kFourPi * d2 * std::sqrt(d2));
    return true;
  };
  uint32_t stack[kStackLimit];
  uint32_t top = 0;
  stack[top++] = 0;
  float w = 0.0f;
  while (top > 0) {
    const uint32_t id = stack[--top];
    // An accepted node stands for its whole subtree, so nothing below it may be visited as well.
    if (far_term(id, &w)) continue;
    if (Bvh_node_is_leaf(t, id)) {
      uint32_t first = 0, count = 0;
      Bvh_node_leaf_range(t, id, &first, &count);
      for (uint32_t s = 0; s < count; ++s) {
        const uint32_t tri = Bvh_primitive_at(t, first + s);
        w += Triangle_winding(Point(a, a->corners.data[3 * tri]), Point(a, a->corners.data[3 * tri + 1]),
                              Point(a, a->corners.data[3 * tri + 2]), p);
      }
      continue;
    }
    uint32_t l = 0, r = 0;
    Bvh_node_children(t, id, &l, &r);
    if (top + 2 > kStackLimit) {
      far_term(l, &w);
      far_term(r, &w);
      continue;
    }
    // Right before left makes the left child come off first; the packed walk keeps the same order.
    stack[top++] = r;
    stack[top++] = l;
  }
  return w;
}

float SdfAccel_winding_number(const SdfAccel* a, const float p[3]) {
  if (!a || Bvh_is_empty(&a->bvh)) return 0.0f;
  if (!a->packed) return SdfAccel_winding_number_plain(a, p);
  const SdfPackedNode* nodes = a->packed;
  // Squared once so that the distance test needs no square root; it is taken only for nodes that
  // are accepted.
  const float far2 = a->winding_far_factor * a->winding_far_factor;
  auto far_term = [&](const SdfPackedNode& n, float* w) {
    const float dx = n.centre[0] - p[0], dy = n.centre[1] - p[1], dz = n.centre[2] - p[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (!(d2 > n.radius * n.radius * far2 && d2 > kTinyDistance2)) return false;
    *w += (n.normal[0] * dx + n.normal[1] * dy + n.normal[2] * dz) / (d2 * std::sqrt(d2));
    return true;
  };
  uint32_t stack[kStackLimit];
  uint32_t top = 0;
  stack[top++] = 0;
  float w = 0.0f;
  while (top > 0) {
    const SdfPackedNode& n = nodes[stack[--top]];
    if (far_term(n, &w)) continue;
    if (n.second & kBvhLeafBit) {
      w += Packed_leaf(&a->bvh, n.first, n.second & ~kBvhLeafBit, p);
      continue;
    }
    if (top + 2 > kStackLimit) {
      far_term(nodes[n.first], &w);
      far_term(nodes[n.second], &w);
      continue;
    }
    stack[top++] = n.second;
    stack[top++] = n.first;
  }
  return w;
}

bool SdfAccel_is_inside(const SdfAccel* a, float winding) { return std::fabs(winding) > a->inside_threshold; }

float SdfAccel_signed_distance(const SdfSurfaceQuery* q, const float p[3]) {
  const SdfAccel* a = q ? q->context : nullptr;
  if (!a) return 1e30f;
  const ClosestHit hit = Bvh_closest_point(&a->bvh, p, -1.0f);
  if (!hit.found) return 1e30f;
  // Clamping at zero keeps a slightly negative or NaN squared distance from reaching the square
  // root.
  const float d = std::sqrt(hit.distance2 > 0.0f ? hit.distance2 : 0.0f);
  return SdfAccel_is_inside(a, SdfAccel_winding_number(a, p)) ? -d : d;
}

float* SdfAccel_closest_normal(float out[3], const SdfSurfaceQuery* q, const float p[3]) {
  // Written first so that each early return below already holds the fallback normal.
  out[0] = 0.0f, out[1] = 0.0f, out[2] = 1.0f;
  const SdfAccel* a = q ? q->context : nullptr;
  if (!a) return out;
  const ClosestHit hit = Bvh_closest_point(&a->bvh, p, -1.0f);
  if (!hit.found || hit.primitive < 0) return out;
  // Widened before the multiplication's result is used as an offset, so three times a large
  // triangle index cannot overflow 32 bits.
  const int32_t* c = a->corners.data + 3 * static_cast<uint64_t>(hit.primitive);
  const Vec3 p0 = Point(a, c[0]);
  const Vec3 n = Vec3_cross(Vec3_sub(Point(a, c[1]), p0), Vec3_sub(Point(a, c[2]), p0));
  const float l2 = Vec3_length_sq(n);
  // l2 is four times the squared area, so triangles under about 5e-11 in area get the fallback.
  // Writing the test negated sends NaN there too.
  if (!(l2 >= 1e-20f)) return out;
  const float inv = 1.0f / std::sqrt(l2);
  out[0] = n.x * inv, out[1] = n.y * inv, out[2] = n.z * inv;
  return out;
}

// Reads the pointers it finds, so the record must be zeroed or built, never uninitialised memory.
// A second call on the same record finds it empty.
void SdfAccel_free(SdfAccel* a) {
  if (!a) return;
  if (SdfCacheEntry* entry = a->cache_entry) {
    // The arrays belong to the cache entry, so they are forgotten rather than freed, and before
    // the reference goes back, so the record never points at arrays it no longer holds.
    std::memset(static_cast<void*>(a), 0, sizeof(*a));
    Bvh_init(&a->bvh);
    VectorArray_init(&a->points);
    SdfAccel_release_entry(entry);
    return;
  }
  Heap_free(a->packed);
  Bvh_free(&a->bvh);
  VectorArray_free(&a->points);
  PodArray_free(AsPod(&a->corners));
  for (int k = 0; k < 8; ++k) PodArray_free(AsPod(Winding_array(a, k)));
  std::memset(static_cast<void*>(a), 0, sizeof(*a));
  Bvh_init(&a->bvh);
  VectorArray_init(&a->points);
}

void SdfAccel_move(SdfAccel* dst, SdfAccel* src) {
  if (!dst || !src || dst == src) return;
  std::memcpy(static_cast<void*>(dst), src, sizeof(*dst));
  // After the byte copy the tree still points at the points and corners inside src; this redirects
  // it to the same members of dst.
  Bvh_rebind_sources(&dst->bvh, src, dst, sizeof(*dst));
  // A context that pointed to the record itself must follow the move; any other context stays as
  // it is.
  if (dst->query.context == src) dst->query.context = dst;
  // Ownership has passed to dst, so src must forget the arrays or a later free would release them
  // twice.
  std::memset(static_cast<void*>(src), 0, sizeof(*src));
  Bvh_init(&src->bvh);
  VectorArray_init(&src->points);
}

int SdfAccel_build(SdfAccel* a, const Geometry* g, float far_factor, float inside_threshold, int allow_cache) {
  if (!a) return 0;
  // Releases what the record held, which means the caller must pass one that is zeroed or already
  // built.
  SdfAccel_free(a);
  if (!g) return 0;
  const bool profile = Os_env_is_set("BRIM_SDF_PROFILE") != 0;
  double t0 = Now_ms();
  BvhBuildOptions bo;
  BvhBuildOptions_init(&bo);
  bo.leaf_size = kLeafSize;
  // Environment overrides are applied before the cache is asked, because the lookup and the store
  // both receive these build options.
  if (const char* leaf = Os_getenv("BRIM_SDF_LEAF")) bo.leaf_size = static_cast<uint32_t>(std::atoi(leaf));
  if (Os_env_is_set("BRIM_SDF_SAH")) bo.builder = 0;
  // Both comparisons are false for NaN, so it falls back to the defaults as well.
  const float far = far_factor > 0.0f ? far_factor : kDefaultFar;
  const float inside = inside_threshold > 0.0f && inside_threshold < 1.0f ? inside_threshold : kDefaultInside;

  // Cacheable walks all faces, so it is tested last and skipped when caching is ruled out.
  const bool eligible = allow_cache && !Os_env_is_set("BRIM_SDF_NO_ACCEL_CACHE") && Cacheable(g);
  if (eligible && SdfAccelCache_find(a, g, &bo)) {
    // Neither value enters the tree's sums; they matter only at query time, so calls with
    // different settings can share one cached tree.
    a->winding_far_factor = far;
    a->inside_threshold = inside;
    return 1;
  }

  // The copy lets the record outlive the mesh. On failure here and below, the comma expression
  // empties the record and then yields 0.
  if (!VectorArray_copy(&g->positions, &a->points)) return SdfAccel_free(a), 0;
  a->corners = MeshOps_triangle_vertex_indices(g, 0, nullptr);
  if (a->corners.count < 3 || a->corners.count % 3 != 0) return SdfAccel_free(a), 0;
  if (profile) std::fprintf(stderr, "sdf_profile   eval.triangulate %.3f ms\n", Now_ms() - t0);
  t0 = Now_ms();
  // The tree gets the addresses of the record's own members, so these arrays must not be replaced
  // while it is in use.
  Bvh_build_triangles(&a->bvh, &a->points, &a->corners, &bo);
  if (Bvh_is_empty(&a->bvh)) return SdfAccel_free(a), 0;
  if (profile) {
    BvhBuildProfile st{};
    Bvh_ray_stats(&st);
    std::fprintf(stderr,
                 "sdf_profile   eval.bvh_build %.3f ms (nodes=%u topo=%.1f a=%.1f b=%.1f post=%.1f packets=%.1f "
                 "overlay=%.1f workers=%u)\n",
                 Now_ms() - t0, Bvh_node_count(&a->bvh), st.total_us * 0.001, st.phase_a_us * 0.001,
                 st.phase_b_us * 0.001, st.post_us * 0.001, st.packets_us * 0.001, st.overlay_us * 0.001,
                 st.thread_count);
  }
  t0 = Now_ms();
  a->winding_far_factor = far;
  a->inside_threshold = inside;
  if (!SdfAccel_build_winding_tree(a)) return SdfAccel_free(a), 0;
  if (profile) std::fprintf(stderr, "sdf_profile   eval.winding_tree %.3f ms\n", Now_ms() - t0);
  // The record points to itself here, which is why a plain byte copy of it would leave queries
  // reading the old address.
  a->query.context = a;
  a->query.distance = SdfAccel_signed_distance;
  a->query.normal = SdfAccel_closest_normal;
  // Comes last, when the record is complete; the build reports success whether or not it ends up
  // cached.
  if (eligible) SdfAccelCache_store(a, &bo, g, profile ? 1 : 0);
  return 1;
}

}  // namespace brim
