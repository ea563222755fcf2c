// Distances of one allocated brick: a descent through the brick, its
// 4-blocks and their 2-blocks that fills by sign alone wherever no triangle
// lies within the band of the block, and answers the rest in packets of
// eight queries, each hinted by its parent's triangle.
#include <cmath>
#include <utility>

#include "remesh/sdf/sdf_internal.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {
constexpr float kNoDistance2 = 1e30f;
}  // namespace

namespace {

float Distance2(const float q[3], const float p[3]) {
  const float x = q[0] - p[0], y = q[1] - p[1], z = q[2] - p[2];
  return x * x + y * y + z * z;
}

// To the segment from a to b, a being the corner of lower point index.
float Segment_distance2(const float q[3], const float a[3], const float b[3]) {
  const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  float t = l2 > 0.0f ? ((q[0] - a[0]) * d[0] + (q[1] - a[1]) * d[1] + (q[2] - a[2]) * d[2]) / l2 : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const float at[3] = {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
  return Distance2(q, at);
}

}  // namespace

float SdfBrick_triangle_distance2(const SdfAccel* accel, int32_t triangle, const float point[3]) {
  const int32_t* c = accel->corners.data + 3 * static_cast<uint64_t>(triangle);
  int32_t k[3] = {c[0], c[1], c[2]};
  if (k[0] > k[1]) std::swap(k[0], k[1]);
  if (k[1] > k[2]) std::swap(k[1], k[2]);
  if (k[0] > k[1]) std::swap(k[0], k[1]);
  float corner[3][3];
  for (int i = 0; i < 3; ++i) {
    const Vec3 v = VectorArray_get(&accel->points, static_cast<uint64_t>(k[i]));
    corner[i][0] = v.x, corner[i][1] = v.y, corner[i][2] = v.z;
  }
  float at[3], weights[3], d2 = 0.0f;
  const int32_t region = Bvh_triangle_closest_region(point, corner[0], corner[1], corner[2], at, weights, &d2);
  // A corner or an edge is measured on its own, so every triangle sharing
  // it gives the same bits: which of them a query path finds then does not
  // matter.
  switch (region) {
    case 1:
    case 2:
    case 3:
      return Distance2(point, corner[region - 1]);
    case 4:
      return Segment_distance2(point, corner[0], corner[1]);
    case 5:
      return Segment_distance2(point, corner[1], corner[2]);
    case 6:
      return Segment_distance2(point, corner[0], corner[2]);
    default:
      return d2;
  }
}

std::atomic<uint32_t>* SdfBrick_counters() {
  static std::atomic<uint32_t> counters[4];
  return counters;
}

int32_t SdfField_query_packet8(const Bvh* tree, const float x[8], const float y[8], const float z[8], float radius,
                               int32_t hint, float out_distance2[8], int32_t out_triangle[8]) {
  if (Bvh_closest_points_packet8(tree, x, y, z, radius, hint < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(hint),
                                 out_distance2, out_triangle))
    return 1;
  uint32_t seed = hint < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(hint);
  for (int k = 0; k < 8; ++k) {
    const float p[3] = {x[k], y[k], z[k]};
    const ClosestHit hit = Bvh_closest_point_hint(tree, p, radius, seed);
    if (hit.found && hit.primitive >= 0) {
      out_distance2[k] = hit.distance2;
      out_triangle[k] = hit.primitive;
      seed = static_cast<uint32_t>(hit.primitive);
    } else {
      out_distance2[k] = kNoDistance2;
      out_triangle[k] = -1;
    }
  }
  return 0;
}

namespace {

// Child offsets in the fixed Gray order: consecutive children are
// neighbours, so each query's hint is a near triangle.
constexpr uint32_t kChild[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}};
constexpr float kSafety = 1.0f + 1.0f / 1024.0f;
// Half diagonals of a brick, a 4-block and a 2-block, in voxels.
constexpr float kBrickReach = 6.0621777f;
constexpr float kBlock4Reach = 2.598076f;
constexpr float kBlock2Reach = 0.8660254f;

struct BrickWalk {
  const SdfBrickContext* c;
  const SdfField* f;
  float* out;
  uint64_t gx0, gy0, gz0;  // grid node of local node (0, 0, 0)
  float x0, y0, z0;
  float g, bg;
  uint32_t queries = 0, misses = 0, winding = 0, culled = 0;

  void Node_position(uint32_t x, uint32_t y, uint32_t z, float p[3]) const {
    p[0] = SdfField_node_coordinate(f->origin_x, gx0 + x, g);
    p[1] = SdfField_node_coordinate(f->origin_y, gy0 + y, g);
    p[2] = SdfField_node_coordinate(f->origin_z, gz0 + z, g);
  }
  bool Inside(uint32_t x, uint32_t y, uint32_t z) {
    const uint8_t vote = c->votes[(gx0 + x) + c->nx * ((gy0 + y) + c->ny * (gz0 + z))];
    float p[3];
    Node_position(x, y, z, p);
    return SdfVote_inside(c->accel, vote, p, &winding);
  }
  void Put(uint32_t x, uint32_t y, uint32_t z, float d) { out[64 * z + 8 * y + x] = Inside(x, y, z) ? -d : d; }
  // A block of side n at (x, y, z) that no triangle comes near: sign only.
  void Fill_far(uint32_t x, uint32_t y, uint32_t z, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t j = 0; j < n; ++j)
        for (uint32_t i = 0; i < n; ++i) Put(x + i, y + j, z + k, bg);
    culled += n * n * n;
  }
};

}  // namespace

void SdfBrick_evaluate(const SdfBrickContext* c, uint64_t position) {
  SdfField* f = c->field;
  const uint32_t brick = static_cast<uint32_t>(c->bricks->data[position]);
  const uint32_t bx = brick % f->bricks_x;
  const uint32_t by = (brick / f->bricks_x) % f->bricks_y;
  const uint32_t bz = brick / f->bricks_x / f->bricks_y;
  BrickWalk w;
  w.c = c;
  w.f = f;
  w.out = f->samples.data + uint64_t{kSdfBrickNodes} * static_cast<uint32_t>(f->brick_slot.data[brick]);
  w.gx0 = uint64_t{8} * bx, w.gy0 = uint64_t{8} * by, w.gz0 = uint64_t{8} * bz;
  w.g = f->voxel_size;
  w.bg = c->background;
  float first[3];
  w.Node_position(0, 0, 0, first);
  w.x0 = first[0], w.y0 = first[1], w.z0 = first[2];
  const Bvh* tree = &c->accel->bvh;
  const float g = w.g, bg = w.bg;

  const float centre[3] = {w.x0 + 3.5f * g, w.y0 + 3.5f * g, w.z0 + 3.5f * g};
  const ClosestHit top = Bvh_closest_point_hint(tree, centre, (bg + kBrickReach * g) * kSafety, 0xFFFFFFFFu);
  ++w.queries;
  if (!top.found || top.primitive < 0) {
    w.Fill_far(0, 0, 0, 8);
  } else {
    float px[8], py[8], pz[8], d4[8];
    int32_t t4[8];
    for (int k = 0; k < 8; ++k) {
      px[k] = w.x0 + (kChild[k][0] ? 5.5f : 1.5f) * g;
      py[k] = w.y0 + (kChild[k][1] ? 5.5f : 1.5f) * g;
      pz[k] = w.z0 + (kChild[k][2] ? 5.5f : 1.5f) * g;
    }
    SdfField_query_packet8(tree, px, py, pz, (bg + kBlock4Reach * g) * kSafety, top.primitive, d4, t4);
    w.queries += 8;
    for (int a = 0; a < 8; ++a) {
      const uint32_t ax = 4 * kChild[a][0], ay = 4 * kChild[a][1], az = 4 * kChild[a][2];
      if (t4[a] < 0) {
        w.Fill_far(ax, ay, az, 4);
        continue;
      }
      float d2b[8];
      int32_t t2[8];
      for (int k = 0; k < 8; ++k) {
        px[k] = w.x0 + (static_cast<float>(ax) + (kChild[k][0] ? 2.5f : 0.5f)) * g;
        py[k] = w.y0 + (static_cast<float>(ay) + (kChild[k][1] ? 2.5f : 0.5f)) * g;
        pz[k] = w.z0 + (static_cast<float>(az) + (kChild[k][2] ? 2.5f : 0.5f)) * g;
      }
      SdfField_query_packet8(tree, px, py, pz, (bg + kBlock2Reach * g) * kSafety, t4[a], d2b, t2);
      w.queries += 8;
      for (int b = 0; b < 8; ++b) {
        const uint32_t bx2 = ax + 2 * kChild[b][0], by2 = ay + 2 * kChild[b][1], bz2 = az + 2 * kChild[b][2];
        if (t2[b] < 0) {
          w.Fill_far(bx2, by2, bz2, 2);
          continue;
        }
        const float dc = std::sqrt(d2b[b] > 0.0f ? d2b[b] : 0.0f);
        float reach = (dc + kBlock2Reach * g) * kSafety;
        if (reach > bg) reach = bg;
        float nd2[8];
        int32_t nt[8];
        float nodes[8][3];
        for (int k = 0; k < 8; ++k) {
          w.Node_position(bx2 + kChild[k][0], by2 + kChild[k][1], bz2 + kChild[k][2], nodes[k]);
          px[k] = nodes[k][0], py[k] = nodes[k][1], pz[k] = nodes[k][2];
        }
        SdfField_query_packet8(tree, px, py, pz, reach, t2[b], nd2, nt);
        w.queries += 8;
        for (int k = 0; k < 8; ++k) {
          float d = bg;
          if (nt[k] >= 0) {
            // Re-measured with the corners in point order: the same triangle
            // gives the same bits whichever query path or orientation found it.
            const float m2 = SdfBrick_triangle_distance2(c->accel, nt[k], nodes[k]);
            const float e = std::sqrt(m2 > 0.0f ? m2 : 0.0f);
            d = e < bg ? e : bg;
          } else {
            ++w.misses;
          }
          w.Put(bx2 + kChild[k][0], by2 + kChild[k][1], bz2 + kChild[k][2], d);
        }
      }
    }
  }
  if (c->profile) {
    std::atomic<uint32_t>* k = SdfBrick_counters();
    k[0].fetch_add(w.queries, std::memory_order_relaxed);
    k[1].fetch_add(w.misses, std::memory_order_relaxed);
    k[2].fetch_add(w.winding, std::memory_order_relaxed);
    k[3].fetch_add(w.culled, std::memory_order_relaxed);
  }
}

}  // namespace brim
