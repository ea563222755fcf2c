// The one ray-triangle lane test, eight triangles at a time over a leaf's
// blocks (a routine per axis permutation, so each reads its rows without
// shuffling). Single precision settles the lanes whose edge functions are
// clearly signed; the rest, which pass close to an edge, are settled
// exactly. Hits take their distance from the plane in double precision.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// The float edge functions differ from the settled ones (the mesh's own
// corners, each translated and sheared along the exact direction) by at
// most a few units of 2^-24 P S, where S sums the magnitudes of the
// sheared corner and edges and P adds to it the shear times their
// magnitudes along the ray (the rounded shear and the float translation
// contribute that part). Beyond 2^-17 P S the float sign is the settled
// sign.
constexpr float kLaneTolerance = 0x1p-17f;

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

// A corner's position across the ray, in double: relative to the origin
// and sheared along the ray's own direction (scaled by d[kz] rather than
// divided by it), so a settled lane answers for the ray as given, not for
// the float shear. Each corner is computed on its own, the same for every
// triangle sharing it.
inline void Across(const BvhPreparedRay* pr, const float v[3], double* x, double* y) {
  const float* o = pr->ray.origin;
  const double tx = static_cast<double>(v[pr->kx]) - o[pr->kx];
  const double ty = static_cast<double>(v[pr->ky]) - o[pr->ky];
  const double tz = static_cast<double>(v[pr->kz]) - o[pr->kz];
  const double dz = pr->dir[pr->kz];
  *x = dz * tx - static_cast<double>(pr->dir[pr->kx]) * tz;
  *y = dz * ty - static_cast<double>(pr->dir[pr->ky]) * tz;
}

// Whether an edge function of exactly zero counts for this triangle: the
// edge p -> q belongs to the triangle lying on its side of positive x
// (positive y when the edge runs along y), as if the ray were moved by
// (e, e^2) for a vanishing e. Neighbours across an edge lie on opposite
// sides of it, so exactly one of them takes it; around a shared corner the
// moved ray lies in exactly one triangle of the fan.
inline bool OwnsEdge(double orient, double px, double py, double qx, double qy) {
  const double ey = qy - py;  // a rounded difference keeps its sign
  if (ey != 0.0) return orient * ey > 0.0;
  return orient * (qx - px) < 0.0;
}

// The settling decision. An edge function computed from the same two
// corners in the opposite order is exactly its negation, so neighbours
// never both miss, nor both take, a ray through their common edge.
bool LaneExact(const BvhPreparedRay* pr, const float a[3], const float b[3], const float c[3]) {
  double ax, ay, bx, by, cx, cy;
  Across(pr, a, &ax, &ay);
  Across(pr, b, &bx, &by);
  Across(pr, c, &cx, &cy);
  const double u = cx * by - cy * bx;  // edge b -> c
  const double v = ax * cy - ay * cx;  // edge c -> a
  const double w = bx * ay - by * ax;  // edge a -> b
  const bool pos = u > 0.0 || v > 0.0 || w > 0.0, neg = u < 0.0 || v < 0.0 || w < 0.0;
  if (pos == neg) return false;  // opposite signs, or all zero (no area seen along the ray)
  const double orient = pos ? 1.0 : -1.0;
  if (u == 0.0 && !OwnsEdge(orient, bx, by, cx, cy)) return false;
  if (v == 0.0 && !OwnsEdge(orient, cx, cy, ax, ay)) return false;
  if (w == 0.0 && !OwnsEdge(orient, ax, ay, bx, by)) return false;
  return true;
}

// Distance to the plane of a, a + ab, a + ac along the ray, in double: the
// plane's normal from products of floats, exact in double, so long thin
// triangles keep an accurate plane. NaN when the ray runs along the plane.
inline float PlaneDistance(const BvhPreparedRay* pr, const float a[3], const float ab[3], const float ac[3]) {
  const double n0 = static_cast<double>(ab[1]) * ac[2] - static_cast<double>(ab[2]) * ac[1];
  const double n1 = static_cast<double>(ab[2]) * ac[0] - static_cast<double>(ab[0]) * ac[2];
  const double n2 = static_cast<double>(ab[0]) * ac[1] - static_cast<double>(ab[1]) * ac[0];
  const float* o = pr->ray.origin;
  const double num = (static_cast<double>(a[0]) - o[0]) * n0 + (static_cast<double>(a[1]) - o[1]) * n1 +
                     (static_cast<double>(a[2]) - o[2]) * n2;
  const double den = pr->dir[0] * n0 + pr->dir[1] * n1 + pr->dir[2] * n2;
  if (den == 0.0) return NAN;
  return static_cast<float>(num / den);
}

inline void LaneRows(const BvhTriangleBlock& b, uint32_t l, float a[3], float ab[3], float ac[3]) {
  a[0] = b.ax[l], a[1] = b.ay[l], a[2] = b.az[l];
  ab[0] = b.abx[l], ab[1] = b.aby[l], ab[2] = b.abz[l];
  ac[0] = b.acx[l], ac[1] = b.acy[l], ac[2] = b.acz[l];
}

// The hits among the lanes the float stage took (`hit`) or left to be
// settled (`settle`): their distances, kept when within [tmin, tmax]. Out
// of line, since most blocks have neither.
__attribute__((noinline)) uint32_t ResolveLanes(const BvhTriangleBlock& b, uint32_t hit, uint32_t settle,
                                                const Bvh* sources, const BvhPreparedRay* pr, float tmin, float tmax,
                                                float t[8], const float (*own)[3]) {
  uint32_t out = 0;
  for (uint32_t m = hit | settle; m; m &= m - 1) {
    const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
    float a[3], ab[3], ac[3];
    LaneRows(b, l, a, ab, ac);
    if (settle & (1u << l)) {
      float ca[3], cb[3], cc[3];
      if (own) {
        std::memcpy(ca, own[0], sizeof ca);
        std::memcpy(cb, own[1], sizeof cb);
        std::memcpy(cc, own[2], sizeof cc);
      } else if (!sources || !Bvh_triangle_corners(sources, b.id[l], ca, cb, cc)) {
        for (int k = 0; k < 3; ++k) {
          ca[k] = a[k];
          cb[k] = a[k] + ab[k];
          cc[k] = a[k] + ac[k];
        }
      }
      if (!LaneExact(pr, ca, cb, cc)) continue;
    }
    const float tl = PlaneDistance(pr, a, ab, ac);
    if (tmin <= tl && tl <= tmax) {
      t[l] = tl;
      out |= 1u << l;
    }
  }
  return out;
}

// Lanes of one block (within `used`) whose triangle the ray meets with
// tmin <= t <= tmax, their distances in t[]. `own`, when given, holds the
// corners of a lone triangle in lane 0.
template <int KX, int KY, int KZ>
__attribute__((always_inline)) inline uint32_t BlockHits(const BvhTriangleBlock& b, uint32_t used,
                                                         const Bvh* sources, const BvhPreparedRay* pr, float tmin,
                                                         float tmax, float t[8], const float (*own)[3] = nullptr) {
  const float* o = pr->ray.origin;
  const __m256 vsx = _mm256_set1_ps(pr->sx), vsy = _mm256_set1_ps(pr->sy);
  const __m256 atx = _mm256_sub_ps(_mm256_load_ps(Row(b, 0, KX)), _mm256_set1_ps(o[KX]));
  const __m256 aty = _mm256_sub_ps(_mm256_load_ps(Row(b, 0, KY)), _mm256_set1_ps(o[KY]));
  const __m256 atz = _mm256_sub_ps(_mm256_load_ps(Row(b, 0, KZ)), _mm256_set1_ps(o[KZ]));
  const __m256 abz = _mm256_load_ps(Row(b, 1, KZ));
  const __m256 acz = _mm256_load_ps(Row(b, 2, KZ));
  const __m256 ax = _mm256_fnmadd_ps(vsx, atz, atx);
  const __m256 ay = _mm256_fnmadd_ps(vsy, atz, aty);
  const __m256 abx = _mm256_fnmadd_ps(vsx, abz, _mm256_load_ps(Row(b, 1, KX)));
  const __m256 aby = _mm256_fnmadd_ps(vsy, abz, _mm256_load_ps(Row(b, 1, KY)));
  const __m256 acx = _mm256_fnmadd_ps(vsx, acz, _mm256_load_ps(Row(b, 2, KX)));
  const __m256 acy = _mm256_fnmadd_ps(vsy, acz, _mm256_load_ps(Row(b, 2, KY)));
  // Twice the sheared area, and the edge functions of the edges c -> a and
  // a -> b; the third (b -> c) follows from their sum.
  const __m256 det = _mm256_fmsub_ps(acx, aby, _mm256_mul_ps(acy, abx));
  const __m256 d = _mm256_fmsub_ps(ax, acy, _mm256_mul_ps(ay, acx));
  const __m256 e = _mm256_fmsub_ps(abx, ay, _mm256_mul_ps(aby, ax));
  const __m256 u = _mm256_sub_ps(_mm256_sub_ps(det, d), e);
  const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(Abs(ax), Abs(ay)), _mm256_add_ps(Abs(abx), Abs(aby))),
                                 _mm256_add_ps(Abs(acx), Abs(acy)));
  const __m256 z = _mm256_add_ps(_mm256_add_ps(Abs(atz), Abs(abz)), Abs(acz));
  const __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(std::fabs(pr->sx) + std::fabs(pr->sy)), z, s);
  const __m256 tol = _mm256_mul_ps(_mm256_mul_ps(p, s), _mm256_set1_ps(kLaneTolerance));
  const __m256 ntol = _mm256_xor_ps(tol, _mm256_set1_ps(-0.0f));
  const __m256 dp = _mm256_cmp_ps(d, tol, _CMP_GT_OQ), dn = _mm256_cmp_ps(d, ntol, _CMP_LT_OQ);
  const __m256 ep = _mm256_cmp_ps(e, tol, _CMP_GT_OQ), en = _mm256_cmp_ps(e, ntol, _CMP_LT_OQ);
  const __m256 up = _mm256_cmp_ps(u, tol, _CMP_GT_OQ), un = _mm256_cmp_ps(u, ntol, _CMP_LT_OQ);
  const __m256 all = _mm256_or_ps(_mm256_and_ps(_mm256_and_ps(dp, ep), up), _mm256_and_ps(_mm256_and_ps(dn, en), un));
  const __m256 mixed = _mm256_and_ps(_mm256_or_ps(_mm256_or_ps(dp, ep), up), _mm256_or_ps(_mm256_or_ps(dn, en), un));
  const uint32_t hit = static_cast<uint32_t>(_mm256_movemask_ps(all)) & used;
  const uint32_t settle = used & ~hit & ~static_cast<uint32_t>(_mm256_movemask_ps(mixed));
  if (!(hit | settle)) return 0;
  return ResolveLanes(b, hit, settle, sources, pr, tmin, tmax, t, own);
}

// Asks for all of a leaf's blocks at once, so their memory arrives
// together rather than one block after the other.
inline void PrefetchBlocks(const BvhTriangleBlock* blocks, uint32_t block_count) {
  const char* p = reinterpret_cast<const char*>(blocks);
  const char* end = p + sizeof(BvhTriangleBlock) * (block_count < 8 ? block_count : 8);
  for (; p < end; p += 64) _mm_prefetch(p, _MM_HINT_T0);
}

template <int KX, int KY, int KZ>
int32_t BlockClosest(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, const Bvh* sources,
                     const BvhPreparedRay* pr, float tmin, float* best, int32_t* primitive) {
  PrefetchBlocks(blocks, block_count);
  int32_t improved = 0;
  alignas(32) float t[8];
  for (uint32_t j = 0; j < block_count; ++j) {
    const uint32_t used = UsedLanes(prim_count, j);
    if (!used) break;
    const BvhTriangleBlock& b = blocks[j];
    for (uint32_t m = BlockHits<KX, KY, KZ>(b, used, sources, pr, tmin, *best, t); m; m &= m - 1) {
      const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
      // Equal distances go to the lower triangle number, so the answer does
      // not depend on the order a walk meets the triangles in.
      if (t[l] < *best || (t[l] == *best && b.id[l] < static_cast<uint32_t>(*primitive))) {
        *best = t[l];
        *primitive = static_cast<int32_t>(b.id[l]);
        improved = 1;
      }
    }
  }
  return improved;
}

template <int KX, int KY, int KZ>
int32_t BlockAny(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, const Bvh* sources,
                 const BvhPreparedRay* pr, float tmin, float tmax) {
  PrefetchBlocks(blocks, block_count);
  alignas(32) float t[8];
  for (uint32_t j = 0; j < block_count; ++j) {
    const uint32_t used = UsedLanes(prim_count, j);
    if (!used) break;
    if (BlockHits<KX, KY, KZ>(blocks[j], used, sources, pr, tmin, tmax, t)) return 1;
  }
  return 0;
}

template <int KX, int KY, int KZ>
uint32_t BlockCount(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, const Bvh* sources,
                    const BvhPreparedRay* pr, float tmin, float tmax) {
  alignas(32) float t[8];
  uint32_t n = 0;
  for (uint32_t j = 0; j < block_count; ++j) {
    const uint32_t used = UsedLanes(prim_count, j);
    if (!used) break;
    n += static_cast<uint32_t>(__builtin_popcount(BlockHits<KX, KY, KZ>(blocks[j], used, sources, pr, tmin, tmax, t)));
  }
  return n;
}

}  // namespace

#define BRIM_RAY_BLOCK_KERNELS(NAME, KX, KY, KZ)                                                                       \
  int32_t Ray_triangle_block_closest_##NAME(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count, \
                                            const Bvh* sources, const BvhPreparedRay* pr, float tmin, float* best,     \
                                            int32_t* primitive) {                                                      \
    return BlockClosest<KX, KY, KZ>(blocks, block_count, prim_count, sources, pr, tmin, best, primitive);              \
  }                                                                                                                    \
  int32_t Ray_triangle_block_any_##NAME(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,     \
                                        const Bvh* sources, const BvhPreparedRay* pr, float tmin, float tmax) {        \
    return BlockAny<KX, KY, KZ>(blocks, block_count, prim_count, sources, pr, tmin, tmax);                             \
  }                                                                                                                    \
  uint32_t Ray_triangle_block_count_##NAME(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,  \
                                           const Bvh* sources, const BvhPreparedRay* pr, float tmin, float tmax) {     \
    return BlockCount<KX, KY, KZ>(blocks, block_count, prim_count, sources, pr, tmin, tmax);                           \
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
  (void)ky;
  if (kz == 2) return kx == 0 ? Ray_triangle_block_closest_zxy : Ray_triangle_block_closest_zyx;
  if (kz == 1) return kx == 2 ? Ray_triangle_block_closest_yzx : Ray_triangle_block_closest_yxz;
  return kx == 1 ? Ray_triangle_block_closest_xyz : Ray_triangle_block_closest_xzy;
}

RayBlockAnyFn Ray_block_any_for(uint32_t kx, uint32_t ky, uint32_t kz) {
  (void)ky;
  if (kz == 2) return kx == 0 ? Ray_triangle_block_any_zxy : Ray_triangle_block_any_zyx;
  if (kz == 1) return kx == 2 ? Ray_triangle_block_any_yzx : Ray_triangle_block_any_yxz;
  return kx == 1 ? Ray_triangle_block_any_xyz : Ray_triangle_block_any_xzy;
}

RayBlockCountFn Ray_block_count_for(uint32_t kx, uint32_t ky, uint32_t kz) {
  (void)ky;
  if (kz == 2) return kx == 0 ? Ray_triangle_block_count_zxy : Ray_triangle_block_count_zyx;
  if (kz == 1) return kx == 2 ? Ray_triangle_block_count_yzx : Ray_triangle_block_count_yxz;
  return kx == 1 ? Ray_triangle_block_count_xyz : Ray_triangle_block_count_xzy;
}

uint32_t Ray_gather_block(const Bvh* t, uint32_t* slot, uint32_t end, BvhTriangleBlock* b) {
  std::memset(b, 0, sizeof *b);
  if (!t || !t->points || !t->triangle_indices || !t->points->x.data || !t->triangle_indices->data) {
    *slot = end;
    return 0;
  }
  const float* x = t->points->x.data;
  const float* y = t->points->y.data;
  const float* z = t->points->z.data;
  const uint64_t point_count = VectorArray_length(t->points);
  const uint64_t corner_count = t->triangle_indices->count;
  const int32_t* corners = t->triangle_indices->data;
  uint32_t l = 0;
  for (; *slot < end && l < 8; ++*slot) {
    const uint32_t tri = static_cast<uint32_t>(t->order.data[*slot]);
    if (3ull * tri + 2 >= corner_count) continue;
    const uint32_t i0 = static_cast<uint32_t>(corners[3ull * tri]);
    const uint32_t i1 = static_cast<uint32_t>(corners[3ull * tri + 1]);
    const uint32_t i2 = static_cast<uint32_t>(corners[3ull * tri + 2]);
    if (i0 >= point_count || i1 >= point_count || i2 >= point_count) continue;
    // The packed layer's arithmetic, so both layouts hold the same floats.
    b->ax[l] = x[i0];
    b->ay[l] = y[i0];
    b->az[l] = z[i0];
    b->abx[l] = x[i1] - x[i0];
    b->aby[l] = y[i1] - y[i0];
    b->abz[l] = z[i1] - z[i0];
    b->acx[l] = x[i2] - x[i0];
    b->acy[l] = y[i2] - y[i0];
    b->acz[l] = z[i2] - z[i0];
    b->id[l] = tri;
    ++l;
  }
  return l;
}

int32_t Ray_triangle_watertight(const BvhPreparedRay* pr, const float a[3], const float b[3], const float c[3],
                                float tmin, float tmax, float* t) {
  alignas(32) BvhTriangleBlock blk;
  std::memset(&blk, 0, sizeof blk);
  blk.ax[0] = a[0], blk.ay[0] = a[1], blk.az[0] = a[2];
  blk.abx[0] = b[0] - a[0], blk.aby[0] = b[1] - a[1], blk.abz[0] = b[2] - a[2];
  blk.acx[0] = c[0] - a[0], blk.acy[0] = c[1] - a[1], blk.acz[0] = c[2] - a[2];
  const float own[3][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}, {c[0], c[1], c[2]}};
  alignas(32) float ts[8];
  uint32_t hit;
  const uint32_t kx = pr->kx, kz = pr->kz;
  if (kz == 2) {
    hit = kx == 0 ? BlockHits<0, 1, 2>(blk, 1, nullptr, pr, tmin, tmax, ts, own)
                  : BlockHits<1, 0, 2>(blk, 1, nullptr, pr, tmin, tmax, ts, own);
  } else if (kz == 1) {
    hit = kx == 2 ? BlockHits<2, 0, 1>(blk, 1, nullptr, pr, tmin, tmax, ts, own)
                  : BlockHits<0, 2, 1>(blk, 1, nullptr, pr, tmin, tmax, ts, own);
  } else {
    hit = kx == 1 ? BlockHits<1, 2, 0>(blk, 1, nullptr, pr, tmin, tmax, ts, own)
                  : BlockHits<2, 1, 0>(blk, 1, nullptr, pr, tmin, tmax, ts, own);
  }
  if (!hit) return 0;
  if (t) *t = ts[0];
  return 1;
}

}  // namespace brim
