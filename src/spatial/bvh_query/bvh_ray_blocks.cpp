// Watertight ray tests eight triangles at a time: over a packed leaf's
// blocks (a routine per axis permutation, so each reads its rows without
// shuffling) and over triangles gathered from a large binary leaf. Lanes whose edge functions are too close to zero
// for single precision go through the scalar test, which settles them in
// double precision.
#include <immintrin.h>

#include <cmath>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// Relative closeness to an edge below which a block lane is left to the
// scalar test (see TestBlock).
constexpr float kBlockTolerance = 0x1p-17f;

inline const float* Row(const BvhTriangleBlock& b, int which, int axis) {
  return reinterpret_cast<const float*>(&b) + 8 * (3 * which + axis);
}

inline __m256 Abs(__m256 v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }

inline uint32_t UsedLanes(uint32_t prim_count, uint32_t block) {
  const uint64_t before = 8ull * block;
  if (prim_count <= before) return 0;
  const uint64_t rest = prim_count - before;
  return rest >= 8 ? 0xFFu : ((1u << rest) - 1u);
}

// Per lane of one block: distances t of the float path (valid where
// `hits` is set) and the lanes set aside for the scalar path.
struct BlockLanes {
  alignas(32) float t[8];
  uint32_t hits;
  uint32_t aside;
};

template <int KX, int KY, int KZ>
inline void TestBlock(const BvhTriangleBlock& b, const float o[3], float sx, float sy, float sz, BlockLanes* out) {
  const __m256 vsx = _mm256_set1_ps(sx), vsy = _mm256_set1_ps(sy), vsz = _mm256_set1_ps(sz);
  const __m256 atx = _mm256_sub_ps(_mm256_loadu_ps(Row(b, 0, KX)), _mm256_set1_ps(o[KX]));
  const __m256 aty = _mm256_sub_ps(_mm256_loadu_ps(Row(b, 0, KY)), _mm256_set1_ps(o[KY]));
  const __m256 atz = _mm256_sub_ps(_mm256_loadu_ps(Row(b, 0, KZ)), _mm256_set1_ps(o[KZ]));
  const __m256 abkx = _mm256_loadu_ps(Row(b, 1, KX)), abky = _mm256_loadu_ps(Row(b, 1, KY));
  const __m256 ackx = _mm256_loadu_ps(Row(b, 2, KX)), acky = _mm256_loadu_ps(Row(b, 2, KY));
  const __m256 abz = _mm256_loadu_ps(Row(b, 1, KZ));
  const __m256 acz = _mm256_loadu_ps(Row(b, 2, KZ));
  const __m256 ax = _mm256_fnmadd_ps(vsx, atz, atx);
  const __m256 ay = _mm256_fnmadd_ps(vsy, atz, aty);
  const __m256 abx = _mm256_fnmadd_ps(vsx, abz, abkx);
  const __m256 aby = _mm256_fnmadd_ps(vsy, abz, abky);
  const __m256 acx = _mm256_fnmadd_ps(vsx, acz, ackx);
  const __m256 acy = _mm256_fnmadd_ps(vsy, acz, acky);
  // det, and the edge functions of the edges through b and c relative to a;
  // the third follows from their sum.
  const __m256 det = _mm256_fmsub_ps(acx, aby, _mm256_mul_ps(acy, abx));
  const __m256 d = _mm256_fmsub_ps(ax, acy, _mm256_mul_ps(ay, acx));
  const __m256 e = _mm256_fmsub_ps(abx, ay, _mm256_mul_ps(aby, ax));
  const __m256 u = _mm256_sub_ps(_mm256_sub_ps(det, d), e);
  // These edge functions differ from the scalar test's (corners rebuilt as
  // a + ab, other roundings) by a few units of g x s x 2^-24, g bounding
  // the magnitudes the sheared corners are computed from and s the sheared
  // corners' own. Lanes closer to an edge than 2^-17 g s are decided by
  // the scalar test, so every neighbour sees the same sign for a shared
  // edge.
  const __m256 shear = _mm256_set1_ps(std::fabs(sx) + std::fabs(sy));
  __m256 g = _mm256_fmadd_ps(shear, Abs(atz), _mm256_add_ps(Abs(atx), Abs(aty)));
  g = _mm256_add_ps(g, _mm256_fmadd_ps(shear, Abs(abz), _mm256_add_ps(Abs(abkx), Abs(abky))));
  g = _mm256_add_ps(g, _mm256_fmadd_ps(shear, Abs(acz), _mm256_add_ps(Abs(ackx), Abs(acky))));
  const __m256 sheared =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(Abs(ax), Abs(ay)), _mm256_add_ps(Abs(abx), Abs(aby))),
                    _mm256_add_ps(Abs(acx), Abs(acy)));
  const __m256 tol = _mm256_mul_ps(_mm256_mul_ps(g, sheared), _mm256_set1_ps(kBlockTolerance));
  const __m256 zero = _mm256_setzero_ps();
  const __m256 aside =
      _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(Abs(d), tol, _CMP_LE_OQ), _mm256_cmp_ps(Abs(e), tol, _CMP_LE_OQ)),
                   _mm256_or_ps(_mm256_cmp_ps(Abs(u), tol, _CMP_LE_OQ), _mm256_cmp_ps(det, zero, _CMP_EQ_OQ)));
  const __m256 pos =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(det, zero, _CMP_GT_OQ), _mm256_cmp_ps(d, zero, _CMP_GE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(e, zero, _CMP_GE_OQ), _mm256_cmp_ps(u, zero, _CMP_GE_OQ)));
  const __m256 neg =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(det, zero, _CMP_LT_OQ), _mm256_cmp_ps(d, zero, _CMP_LE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(e, zero, _CMP_LE_OQ), _mm256_cmp_ps(u, zero, _CMP_LE_OQ)));
  const __m256 num = _mm256_mul_ps(vsz, _mm256_fmadd_ps(acz, e, _mm256_fmadd_ps(abz, d, _mm256_mul_ps(atz, det))));
  _mm256_store_ps(out->t, _mm256_div_ps(num, det));
  out->aside = static_cast<uint32_t>(_mm256_movemask_ps(aside));
  out->hits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_or_ps(pos, neg))) & ~out->aside;
}

// Corners of a set-aside lane: the mesh's own when the sources are known
// (as the binary walks see them), else a, a + ab, a + ac.
inline void LaneCorners(const BvhTriangleBlock& b, uint32_t l, const Bvh* sources, float a[3], float p[3], float c[3]) {
  if (sources && Bvh_triangle_corners(sources, b.id[l], a, p, c)) return;
  a[0] = b.ax[l];
  a[1] = b.ay[l];
  a[2] = b.az[l];
  p[0] = a[0] + b.abx[l];
  p[1] = a[1] + b.aby[l];
  p[2] = a[2] + b.abz[l];
  c[0] = a[0] + b.acx[l];
  c[1] = a[1] + b.acy[l];
  c[2] = a[2] + b.acz[l];
}

template <int KX, int KY, int KZ>
int32_t BlockClosest(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, const Bvh* sources,
                     const float o[3], float sx, float sy, float sz, float tmin, float* best, int32_t* primitive) {
  int32_t improved = 0;
  for (uint32_t j = 0; j < block_count; ++j) {
    const uint32_t used = UsedLanes(prim_count, j);
    if (!used) break;
    const BvhTriangleBlock& b = blocks[j];
    BlockLanes lanes;
    TestBlock<KX, KY, KZ>(b, o, sx, sy, sz, &lanes);
    for (uint32_t m = lanes.hits & used; m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      const float t = lanes.t[l];
      if (tmin <= t && t < *best) {
        *best = t;
        *primitive = static_cast<int32_t>(b.id[l]);
        improved = 1;
      }
    }
    for (uint32_t m = lanes.aside & used; m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      float a[3], p[3], c[3], t;
      LaneCorners(b, l, sources, a, p, c);
      if (Ray_triangle_watertight(o, KX, KY, KZ, sx, sy, sz, a, p, c, tmin, *best, &t) && t < *best) {
        *best = t;
        *primitive = static_cast<int32_t>(b.id[l]);
        improved = 1;
      }
    }
  }
  return improved;
}

template <int KX, int KY, int KZ>
int32_t BlockAny(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, const Bvh* sources,
                 const float o[3], float sx, float sy, float sz, float tmin, float tmax) {
  for (uint32_t j = 0; j < block_count; ++j) {
    const uint32_t used = UsedLanes(prim_count, j);
    if (!used) break;
    const BvhTriangleBlock& b = blocks[j];
    BlockLanes lanes;
    TestBlock<KX, KY, KZ>(b, o, sx, sy, sz, &lanes);
    for (uint32_t m = lanes.hits & used; m; m &= m - 1) {
      const float t = lanes.t[__builtin_ctz(m)];
      if (tmin <= t && t <= tmax) return 1;
    }
    for (uint32_t m = lanes.aside & used; m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      float a[3], p[3], c[3];
      LaneCorners(b, l, sources, a, p, c);
      if (Ray_triangle_watertight(o, KX, KY, KZ, sx, sy, sz, a, p, c, tmin, tmax, nullptr)) return 1;
    }
  }
  return 0;
}

// Up to 8 triangles of a binary leaf gathered into lanes (corners a, b, c
// per axis), with their primitive numbers.
struct Gathered {
  alignas(32) float v[3][3][8];  // corner, axis, lane
  uint32_t id[8];
  uint32_t used;  // lanes filled with a valid triangle
};

void Gather(const Bvh* t, uint32_t first, uint32_t end, Gathered* g) {
  const float* xyz[3] = {t->points->x.data, t->points->y.data, t->points->z.data};
  const uint64_t point_count = VectorArray_length(t->points);
  const uint64_t corner_count = t->triangle_indices->count;
  const int32_t* corners = t->triangle_indices->data;
  g->used = 0;
  for (uint32_t l = 0; l < 8; ++l) {
    for (auto& corner : g->v) {
      for (auto& axis : corner) axis[l] = 0.0f;
    }
    g->id[l] = 0;
    const uint32_t s = first + l;
    if (s >= end) continue;
    const uint32_t tri = static_cast<uint32_t>(t->order.data[s]);
    if (3ull * tri + 2 >= corner_count) continue;
    uint32_t idx[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      idx[k] = static_cast<uint32_t>(corners[3ull * tri + k]);
      ok = ok && idx[k] < point_count;
    }
    if (!ok) continue;
    for (int k = 0; k < 3; ++k) {
      for (int ax = 0; ax < 3; ++ax) g->v[k][ax][l] = xyz[ax][idx[k]];
    }
    g->id[l] = tri;
    g->used |= 1u << l;
  }
}

// The scalar test's float stage in 8 lanes: the same operations, so a lane
// that is not set aside gets the scalar test's answer.
void TestGathered(const Gathered& g, const float o[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx, float sy,
                  float sz, BlockLanes* out) {
  const __m256 vsx = _mm256_set1_ps(sx), vsy = _mm256_set1_ps(sy), vsz = _mm256_set1_ps(sz);
  __m256 px[3], py[3], pz[3];
  for (int k = 0; k < 3; ++k) {
    const __m256 tx = _mm256_sub_ps(_mm256_load_ps(g.v[k][kx]), _mm256_set1_ps(o[kx]));
    const __m256 ty = _mm256_sub_ps(_mm256_load_ps(g.v[k][ky]), _mm256_set1_ps(o[ky]));
    const __m256 tz = _mm256_sub_ps(_mm256_load_ps(g.v[k][kz]), _mm256_set1_ps(o[kz]));
    px[k] = _mm256_sub_ps(tx, _mm256_mul_ps(vsx, tz));
    py[k] = _mm256_sub_ps(ty, _mm256_mul_ps(vsy, tz));
    pz[k] = _mm256_mul_ps(vsz, tz);
  }
  const __m256 u = _mm256_sub_ps(_mm256_mul_ps(px[2], py[1]), _mm256_mul_ps(py[2], px[1]));
  const __m256 v = _mm256_sub_ps(_mm256_mul_ps(px[0], py[2]), _mm256_mul_ps(py[0], px[2]));
  const __m256 w = _mm256_sub_ps(_mm256_mul_ps(px[1], py[0]), _mm256_mul_ps(py[1], px[0]));
  const __m256 zero = _mm256_setzero_ps();
  // The lanes the scalar test would settle in double precision go to it.
  const __m256 tol =
      _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(Abs(u), Abs(v)), Abs(w)), _mm256_set1_ps(kRayEdgeTolerance));
  const __m256 aside =
      _mm256_or_ps(_mm256_cmp_ps(Abs(u), tol, _CMP_LE_OQ),
                   _mm256_or_ps(_mm256_cmp_ps(Abs(v), tol, _CMP_LE_OQ), _mm256_cmp_ps(Abs(w), tol, _CMP_LE_OQ)));
  const __m256 det = _mm256_add_ps(_mm256_add_ps(u, v), w);
  const __m256 pos =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(det, zero, _CMP_GT_OQ), _mm256_cmp_ps(u, zero, _CMP_GE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GE_OQ), _mm256_cmp_ps(w, zero, _CMP_GE_OQ)));
  const __m256 neg =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(det, zero, _CMP_LT_OQ), _mm256_cmp_ps(u, zero, _CMP_LE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_LE_OQ), _mm256_cmp_ps(w, zero, _CMP_LE_OQ)));
  const __m256 num =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(u, pz[0]), _mm256_mul_ps(v, pz[1])), _mm256_mul_ps(w, pz[2]));
  _mm256_store_ps(out->t, _mm256_div_ps(num, det));
  out->aside = static_cast<uint32_t>(_mm256_movemask_ps(aside));
  out->hits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_or_ps(pos, neg))) & ~out->aside;
}

inline void GatheredCorners(const Gathered& g, uint32_t l, float a[3], float b[3], float c[3]) {
  for (int ax = 0; ax < 3; ++ax) {
    a[ax] = g.v[0][ax][l];
    b[ax] = g.v[1][ax][l];
    c[ax] = g.v[2][ax][l];
  }
}

bool HasTriangleSources(const Bvh* t) {
  return t && t->points && t->triangle_indices && t->points->x.data && t->triangle_indices->data;
}

}  // namespace

#define BRIM_RAY_BLOCK_KERNELS(NAME, KX, KY, KZ)                                                                       \
  int32_t Ray_triangle_block_closest_##NAME(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, \
                                            const Bvh* sources, const float o[3], float sx, float sy, float sz,        \
                                            float tmin, float* best, int32_t* primitive) {                             \
    return BlockClosest<KX, KY, KZ>(blocks, block_count, prim_count, sources, o, sx, sy, sz, tmin, best, primitive);   \
  }                                                                                                                    \
  int32_t Ray_triangle_block_any_##NAME(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,     \
                                        const Bvh* sources, const float o[3], float sx, float sy, float sz,            \
                                        float tmin, float tmax) {                                                      \
    return BlockAny<KX, KY, KZ>(blocks, block_count, prim_count, sources, o, sx, sy, sz, tmin, tmax);                  \
  }

// Named kz, kx, ky.
BRIM_RAY_BLOCK_KERNELS(zxy, 0, 1, 2)
BRIM_RAY_BLOCK_KERNELS(zyx, 1, 0, 2)
BRIM_RAY_BLOCK_KERNELS(yzx, 2, 0, 1)
BRIM_RAY_BLOCK_KERNELS(yxz, 0, 2, 1)
BRIM_RAY_BLOCK_KERNELS(xyz, 1, 2, 0)
BRIM_RAY_BLOCK_KERNELS(xzy, 2, 1, 0)
#undef BRIM_RAY_BLOCK_KERNELS

RayBlockClosestFn Ray_block_closest_for(uint32_t kx, uint32_t ky, uint32_t kz) {
  if (kz == 2) return kx == 0 ? Ray_triangle_block_closest_zxy : Ray_triangle_block_closest_zyx;
  if (kz == 1) return kx == 2 ? Ray_triangle_block_closest_yzx : Ray_triangle_block_closest_yxz;
  (void)ky;
  return kx == 1 ? Ray_triangle_block_closest_xyz : Ray_triangle_block_closest_xzy;
}

RayBlockAnyFn Ray_block_any_for(uint32_t kx, uint32_t ky, uint32_t kz) {
  if (kz == 2) return kx == 0 ? Ray_triangle_block_any_zxy : Ray_triangle_block_any_zyx;
  if (kz == 1) return kx == 2 ? Ray_triangle_block_any_yzx : Ray_triangle_block_any_yxz;
  (void)ky;
  return kx == 1 ? Ray_triangle_block_any_xyz : Ray_triangle_block_any_xzy;
}

int32_t Ray_triangles8_closest(const Bvh* tree, const float o[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx,
                               float sy, float sz, uint32_t first, uint32_t end, float tmin, float* best,
                               int32_t* primitive) {
  if (!HasTriangleSources(tree)) return 0;
  int32_t improved = 0;
  Gathered g;
  BlockLanes lanes;
  for (uint32_t s = first; s < end; s += 8) {
    Gather(tree, s, end, &g);
    TestGathered(g, o, kx, ky, kz, sx, sy, sz, &lanes);
    for (uint32_t m = lanes.hits & g.used; m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      const float t = lanes.t[l];
      if (tmin <= t && t < *best) {
        *best = t;
        *primitive = static_cast<int32_t>(g.id[l]);
        improved = 1;
      }
    }
    for (uint32_t m = lanes.aside & g.used; m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      float a[3], b[3], c[3], t;
      GatheredCorners(g, l, a, b, c);
      if (Ray_triangle_watertight(o, kx, ky, kz, sx, sy, sz, a, b, c, tmin, *best, &t) && t < *best) {
        *best = t;
        *primitive = static_cast<int32_t>(g.id[l]);
        improved = 1;
      }
    }
  }
  return improved;
}

int32_t Ray_triangles8_any(const Bvh* tree, const float o[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx, float sy,
                           float sz, uint32_t first, uint32_t end, float tmin, float tmax) {
  if (!HasTriangleSources(tree)) return 0;
  Gathered g;
  BlockLanes lanes;
  for (uint32_t s = first; s < end; s += 8) {
    Gather(tree, s, end, &g);
    TestGathered(g, o, kx, ky, kz, sx, sy, sz, &lanes);
    for (uint32_t m = lanes.hits & g.used; m; m &= m - 1) {
      const float t = lanes.t[__builtin_ctz(m)];
      if (tmin <= t && t <= tmax) return 1;
    }
    for (uint32_t m = lanes.aside & g.used; m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      float a[3], b[3], c[3];
      GatheredCorners(g, l, a, b, c);
      if (Ray_triangle_watertight(o, kx, ky, kz, sx, sy, sz, a, b, c, tmin, tmax, nullptr)) return 1;
    }
  }
  return 0;
}

}  // namespace brim
