// Face-weighted point normals: each face around a point pulls by its area
// times the corner angle there, so long thin faces and many small faces of
// a bevel do not bend the normal of a flat side. Faces far below the
// largest area are damped further, which keeps chamfer strips from tilting
// the big faces' normals.
#include <cmath>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "geometry/normals/normals_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 4096;
constexpr uint64_t kFaceGrain = 4096;
constexpr uint64_t kMaxGrain = 65536;

float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// asin on [-0.5, 0.5] by a short odd polynomial (the classic single
// precision minimax fit, within a few units in the last place).
inline float Asin_small(float x) {
  const float z = x * x;
  const float p = (((4.2163199048e-2f * z + 2.4181311049e-2f) * z + 4.5470025998e-2f) * z + 7.4953002686e-2f) * z +
                  1.6666752422e-1f;
  return x + x * z * p;
}

// acos of d in [-1, 1]. The library's acosf is the hot spot of the whole
// pass and its last bits differ between C runtimes; this one is several
// times cheaper, gives the same bits on every platform, and picks its
// branch by selects so that lanes of triangles vectorise.
inline float Corner_angle(float d) {
  const float ad = d < 0.0f ? -d : d;
  const bool big = ad > 0.5f;
  const float as = Asin_small(big ? std::sqrt(0.5f * (1.0f - ad)) : d);
  const float twice = 2.0f * as;
  return big ? (d > 0.0f ? twice : 3.14159265f - twice) : 1.57079633f - as;
}

#if defined(__AVX2__)
// Packed triangles [lo, hi), eight faces a step: unit normal and area of
// each face, exactly as the shared face-measure pass gives them for packed
// triangles (cross product of the two edges from the first corner), and the
// undamped weight of each corner, exactly as the general walk below gives
// it: the same operations in the same order, no fused multiply-adds. One
// gather of the points serves both. A lane with a missing point is computed
// on point 0 and then zeroed (measures) or marked -1 (weights). Weights are
// stored by corner position: corner c of face f at weight[c * faces + f].
void Triangle_pass(const float* px, const float* py, const float* pz, const uint32_t* cp, uint64_t n, uint64_t faces,
                   float* fx, float* fy, float* fz, float* area, float* weight, uint64_t lo, uint64_t hi) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 zero = _mm256_setzero_ps();
  // The packed path checks indices against n - 1 in 32-bit lanes.
  const bool gathers = n <= uint64_t{INT32_MAX};
  const __m256i last = _mm256_set1_epi32(static_cast<int32_t>(gathers ? n - 1 : 0));
  for (uint64_t base = lo; base < hi; base += 8) {
    const uint64_t lanes = hi - base < 8 ? hi - base : 8;
    __m256 X[3], Y[3], Z[3];
    __m256 badv;
    bool bad[8];
    if (gathers && lanes == 8) {
      // The 24 corner indices as three plain loads, split by corner with
      // blends and lane permutes: the index gathers cost more than the
      // arithmetic of the whole step.
      const __m256i* t = reinterpret_cast<const __m256i*>(cp + 3 * base);
      const __m256i r0 = _mm256_loadu_si256(t), r1 = _mm256_loadu_si256(t + 1), r2 = _mm256_loadu_si256(t + 2);
      __m256i V[3];
      V[0] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(r0, r1, 0x92), r2, 0x24),
                                         _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
      V[1] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(r0, r1, 0x24), r2, 0x49),
                                         _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
      V[2] = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_blend_epi32(r0, r1, 0x49), r2, 0x92),
                                         _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
      __m256i outside = _mm256_setzero_si256();
      for (int c = 0; c < 3; ++c) {
        // v > n - 1 as unsigned: max(v, n - 1) differs from n - 1.
        outside = _mm256_or_si256(outside,
                                  _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(V[c], last), last),
                                                   _mm256_set1_epi32(-1)));
      }
      // Lane by lane loads measured faster than float gathers here.
      for (int c = 0; c < 3; ++c) {
        alignas(32) uint32_t v[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(v), _mm256_andnot_si256(outside, V[c]));
        X[c] = _mm256_setr_ps(px[v[0]], px[v[1]], px[v[2]], px[v[3]], px[v[4]], px[v[5]], px[v[6]], px[v[7]]);
        Y[c] = _mm256_setr_ps(py[v[0]], py[v[1]], py[v[2]], py[v[3]], py[v[4]], py[v[5]], py[v[6]], py[v[7]]);
        Z[c] = _mm256_setr_ps(pz[v[0]], pz[v[1]], pz[v[2]], pz[v[3]], pz[v[4]], pz[v[5]], pz[v[6]], pz[v[7]]);
      }
      badv = _mm256_castsi256_ps(outside);
    } else {
      float x[3][8], y[3][8], z[3][8];
      float badf[8];
      for (uint64_t k = 0; k < 8; ++k) {
        uint32_t v[3] = {0, 0, 0};
        bad[k] = k >= lanes;
        if (k < lanes) {
          const uint32_t* t = cp + 3 * (base + k);
          v[0] = t[0], v[1] = t[1], v[2] = t[2];
          bad[k] = v[0] >= n || v[1] >= n || v[2] >= n;
          if (bad[k]) v[0] = v[1] = v[2] = 0;
        }
        badf[k] = bad[k] ? -1.0f : 0.0f;
        for (int c = 0; c < 3; ++c) x[c][k] = px[v[c]], y[c][k] = py[v[c]], z[c][k] = pz[v[c]];
      }
      for (int c = 0; c < 3; ++c) X[c] = _mm256_loadu_ps(x[c]), Y[c] = _mm256_loadu_ps(y[c]), Z[c] = _mm256_loadu_ps(z[c]);
      badv = _mm256_cmp_ps(_mm256_loadu_ps(badf), zero, _CMP_LT_OQ);
    }

    // The face: N = (P1 - P0) x (P2 - P0), unit normal N / |N|, area |N| / 2.
    const __m256 ux = _mm256_sub_ps(X[1], X[0]), uy = _mm256_sub_ps(Y[1], Y[0]), uz = _mm256_sub_ps(Z[1], Z[0]);
    const __m256 vx = _mm256_sub_ps(X[2], X[0]), vy = _mm256_sub_ps(Y[2], Y[0]), vz = _mm256_sub_ps(Z[2], Z[0]);
    const __m256 nx = _mm256_sub_ps(_mm256_mul_ps(uy, vz), _mm256_mul_ps(uz, vy));
    const __m256 ny = _mm256_sub_ps(_mm256_mul_ps(uz, vx), _mm256_mul_ps(ux, vz));
    const __m256 nz = _mm256_sub_ps(_mm256_mul_ps(ux, vy), _mm256_mul_ps(uy, vx));
    const __m256 s =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(nx, nx), _mm256_mul_ps(ny, ny)), _mm256_mul_ps(nz, nz));
    const __m256 has = _mm256_cmp_ps(s, _mm256_set1_ps(1e-20f), _CMP_GT_OQ);
    const __m256 len = _mm256_and_ps(has, _mm256_sqrt_ps(_mm256_blendv_ps(one, s, has)));
    const __m256 div = _mm256_blendv_ps(one, len, has);
    // Measures of a lane with a missing point are zero.
    const __m256 keep = _mm256_andnot_ps(badv, has);
    const __m256 out_nx = _mm256_and_ps(keep, _mm256_div_ps(nx, div));
    const __m256 out_ny = _mm256_and_ps(keep, _mm256_div_ps(ny, div));
    const __m256 out_nz = _mm256_and_ps(keep, _mm256_div_ps(nz, div));
    const __m256 av = _mm256_mul_ps(len, _mm256_set1_ps(0.5f));
    const __m256 out_a = _mm256_andnot_ps(badv, av);

    // The corners. Edge e goes from corner e to corner e + 1.
    __m256 ex[3], ey[3], ez[3], ok[3];
    for (int e = 0; e < 3; ++e) {
      const int t = e == 2 ? 0 : e + 1;
      const __m256 dx = _mm256_sub_ps(X[t], X[e]), dy = _mm256_sub_ps(Y[t], Y[e]), dz = _mm256_sub_ps(Z[t], Z[e]);
      const __m256 l2 =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
      ok[e] = _mm256_cmp_ps(l2, _mm256_set1_ps(1e-20f), _CMP_GT_OQ);
      const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(_mm256_blendv_ps(one, l2, ok[e])));
      ex[e] = _mm256_mul_ps(dx, inv);
      ey[e] = _mm256_mul_ps(dy, inv);
      ez[e] = _mm256_mul_ps(dz, inv);
    }
    __m256 w[3];
    for (int c = 0; c < 3; ++c) {
      const int b = c == 0 ? 2 : c - 1;  // the edge arriving at corner c
      __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ex[b], ex[c]), _mm256_mul_ps(ey[b], ey[c])),
                               _mm256_mul_ps(ez[b], ez[c]));
      d = _mm256_xor_ps(d, sign);
      d = _mm256_blendv_ps(d, _mm256_set1_ps(-1.0f), _mm256_cmp_ps(d, _mm256_set1_ps(-1.0f), _CMP_LT_OQ));
      d = _mm256_blendv_ps(d, one, _mm256_cmp_ps(d, one, _CMP_GT_OQ));
      // Corner_angle, lane by lane.
      const __m256 ad = _mm256_andnot_ps(sign, d);
      const __m256 big = _mm256_cmp_ps(ad, _mm256_set1_ps(0.5f), _CMP_GT_OQ);
      const __m256 far = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_sub_ps(one, ad)));
      const __m256 s0 = _mm256_blendv_ps(d, far, big);
      const __m256 zz = _mm256_mul_ps(s0, s0);
      __m256 poly =
          _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(4.2163199048e-2f), zz), _mm256_set1_ps(2.4181311049e-2f));
      poly = _mm256_add_ps(_mm256_mul_ps(poly, zz), _mm256_set1_ps(4.5470025998e-2f));
      poly = _mm256_add_ps(_mm256_mul_ps(poly, zz), _mm256_set1_ps(7.4953002686e-2f));
      poly = _mm256_add_ps(_mm256_mul_ps(poly, zz), _mm256_set1_ps(1.6666752422e-1f));
      const __m256 as = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_mul_ps(s0, zz), poly));
      const __m256 twice = _mm256_mul_ps(_mm256_set1_ps(2.0f), as);
      const __m256 wide = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(3.14159265f), twice), twice,
                                           _mm256_cmp_ps(d, zero, _CMP_GT_OQ));
      const __m256 angle = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(1.57079633f), as), wide, big);
      const __m256 counts = _mm256_andnot_ps(badv, _mm256_and_ps(ok[b], ok[c]));
      w[c] = _mm256_blendv_ps(_mm256_set1_ps(-1.0f), _mm256_mul_ps(av, angle), counts);
    }
    if (lanes == 8) {
      _mm256_storeu_ps(fx + base, out_nx);
      _mm256_storeu_ps(fy + base, out_ny);
      _mm256_storeu_ps(fz + base, out_nz);
      _mm256_storeu_ps(area + base, out_a);
      for (int c = 0; c < 3; ++c) _mm256_storeu_ps(weight + c * faces + base, w[c]);
    } else {
      float o[7][8];
      _mm256_storeu_ps(o[0], out_nx);
      _mm256_storeu_ps(o[1], out_ny);
      _mm256_storeu_ps(o[2], out_nz);
      _mm256_storeu_ps(o[3], out_a);
      for (int c = 0; c < 3; ++c) _mm256_storeu_ps(o[4 + c], w[c]);
      for (uint64_t k = 0; k < lanes; ++k) {
        const uint64_t f = base + k;
        fx[f] = o[0][k], fy[f] = o[1][k], fz[f] = o[2][k], area[f] = o[3][k];
        for (int c = 0; c < 3; ++c) weight[c * faces + f] = o[4 + c][k];
      }
    }
  }
}
#endif

// True when the point loop would run as one call on this thread anyway.
bool One_thread(uint64_t points) {
  return points < kMeshOpsSerialBelow || Parallel_is_serial() || Parallel_thread_count() == 1;
}

// Packed triangles in face order, each corner's damped weight times its
// face's normal added into the corner's point. A point meets its faces in
// the order of its point-face list (face order, once per corner), so every
// sum takes the gather's operations in the gather's order and the bits
// agree. A triangle that holds a point twice has a zero-length edge between
// the two corners, so both weigh -1 and the gather's rule of counting the
// first of them never matters here. Points whose sum vanishes take the
// smooth normal, for which the lists are fetched only when such a point
// exists. `planar`: corner c of face f weighs weight[c * faces + f], else
// weight[3 * f + c]. False when the lists cannot be had.
bool Scatter_triangles(Geometry* g, uint64_t n, const float* fx, const float* fy, const float* fz, const float* area,
                       const float* weight, bool planar, float threshold, float sign) {
  const uint64_t faces = Geometry_face_count(g);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  float* ox = g->normals.x.data;
  float* oy = g->normals.y.data;
  float* oz = g->normals.z.data;
  // The sums interleaved, so that adding into a point touches one line.
  HeapScope scope;
  float* sum = scope.alloc_array<float>(3 * n);
  if (!sum) return false;
  std::memset(sum, 0, 3 * n * sizeof(float));
  const auto add = [&](uint32_t p, float w, float a, uint64_t f) {
    if (p >= n || w < 0.0f) return;
    // Small faces weigh by the square of their share of the threshold.
    if (threshold > 0.0f && a < threshold) {
      const float r = a / threshold;
      w *= r * r;
    }
    float* o = sum + 3 * uint64_t{p};
    o[0] += w * fx[f];
    o[1] += w * fy[f];
    o[2] += w * fz[f];
  };
  uint64_t f = 0;
#if defined(__AVX2__)
  if (planar) {
    // Eight faces a step: damping and products in lanes, the same
    // operations as the scalar rule, then the adds in face and corner order.
    const __m256 t = _mm256_set1_ps(threshold);
    const __m256 damp_on = threshold > 0.0f ? _mm256_castsi256_ps(_mm256_set1_epi32(-1)) : _mm256_setzero_ps();
    for (; f + 8 <= faces; f += 8) {
      const __m256 a = _mm256_loadu_ps(area + f);
      const __m256 damp = _mm256_and_ps(damp_on, _mm256_cmp_ps(a, t, _CMP_LT_OQ));
      const __m256 r = _mm256_div_ps(a, _mm256_blendv_ps(_mm256_set1_ps(1.0f), t, damp));
      const __m256 rr = _mm256_mul_ps(r, r);
      const __m256 nx = _mm256_loadu_ps(fx + f), ny = _mm256_loadu_ps(fy + f), nz = _mm256_loadu_ps(fz + f);
      alignas(32) float cx[3][8], cy[3][8], cz[3][8], wv[3][8];
      for (int c = 0; c < 3; ++c) {
        const __m256 w0 = _mm256_loadu_ps(weight + c * faces + f);
        const __m256 w = _mm256_blendv_ps(w0, _mm256_mul_ps(w0, rr), damp);
        _mm256_store_ps(wv[c], w0);
        _mm256_store_ps(cx[c], _mm256_mul_ps(w, nx));
        _mm256_store_ps(cy[c], _mm256_mul_ps(w, ny));
        _mm256_store_ps(cz[c], _mm256_mul_ps(w, nz));
      }
      const uint32_t* tri = cp + 3 * f;
      for (int k = 0; k < 8; ++k) {
        for (int c = 0; c < 3; ++c) {
          const uint32_t p = tri[3 * k + c];
          if (p >= n || wv[c][k] < 0.0f) continue;
          float* o = sum + 3 * uint64_t{p};
          o[0] += cx[c][k];
          o[1] += cy[c][k];
          o[2] += cz[c][k];
        }
      }
    }
  }
#endif
  for (; f < faces; ++f) {
    for (uint32_t c = 0; c < 3; ++c) add(cp[3 * f + c], planar ? weight[c * faces + f] : weight[3 * f + c], area[f], f);
  }
  bool vanished = false;
  uint64_t q = 0;
#if defined(__AVX2__)
  {
    // Eight points a step, the scalar loop's operations in lanes: the sums
    // split by axis with blends and lane permutes.
    const __m256 sgn = _mm256_set1_ps(sign);
    const __m256 tiny = _mm256_set1_ps(1e-20f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i ix = _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5);
    const __m256i iy = _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6);
    const __m256i iz = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    int small_seen = 0;
    for (; q + 8 <= n; q += 8) {
      const float* s = sum + 3 * q;
      const __m256 r0 = _mm256_loadu_ps(s), r1 = _mm256_loadu_ps(s + 8), r2 = _mm256_loadu_ps(s + 16);
      const __m256 sx = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x92), r2, 0x24), ix);
      const __m256 sy = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x24), r2, 0x49), iy);
      const __m256 sz = _mm256_permutevar8x32_ps(_mm256_blend_ps(_mm256_blend_ps(r0, r1, 0x49), r2, 0x92), iz);
      const __m256 l2 =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(sx, sx), _mm256_mul_ps(sy, sy)), _mm256_mul_ps(sz, sz));
      const __m256 small = _mm256_cmp_ps(l2, tiny, _CMP_LE_OQ);
      const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(l2));
      _mm256_storeu_ps(ox + q, _mm256_blendv_ps(_mm256_mul_ps(sgn, _mm256_mul_ps(sx, inv)), sx, small));
      _mm256_storeu_ps(oy + q, _mm256_blendv_ps(_mm256_mul_ps(sgn, _mm256_mul_ps(sy, inv)), sy, small));
      _mm256_storeu_ps(oz + q, _mm256_blendv_ps(_mm256_mul_ps(sgn, _mm256_mul_ps(sz, inv)), sz, small));
      small_seen |= _mm256_movemask_ps(small);
    }
    vanished = small_seen != 0;
  }
#endif
  for (; q < n; ++q) {
    const uint64_t p = q;
    const float sx = sum[3 * p], sy = sum[3 * p + 1], sz = sum[3 * p + 2];
    const float l2 = sx * sx + sy * sy + sz * sz;
    if (l2 <= 1e-20f) {
      ox[p] = sx, oy[p] = sy, oz[p] = sz;
      vanished = true;
      continue;
    }
    const float inv = 1.0f / std::sqrt(l2);
    ox[p] = sign * (sx * inv);
    oy[p] = sign * (sy * inv);
    oz[p] = sign * (sz * inv);
  }
  if (!vanished) return true;
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  if (!Normals_point_faces(g, n, &off, &list)) return false;
  const VertexNormalsContext smooth{n, fx, fy, fz, faces, off, list, ox, oy, oz};
  for (uint64_t p = 0; p < n; ++p) {
    const float sx = ox[p], sy = oy[p], sz = oz[p];
    if (!(sx * sx + sy * sy + sz * sz <= 1e-20f)) continue;
    MeshOps_vertex_normals_body(smooth, 0, p, p + 1);
    ox[p] = sign * ox[p];
    oy[p] = sign * oy[p];
    oz[p] = sign * oz[p];
  }
  return true;
}

}  // namespace

void Normals_face_weighted_defaults(FaceWeightedNormalsOptions* o) {
  o->area_fraction = 0.1f;
  o->angle = 180.0f;
  o->flip = 0;
}

void Normals_face_weighted(Geometry* g, const FaceWeightedNormalsOptions* options, const IntArray* selection) {
  if (!g || Normals_selection_empty(selection)) return;
  FaceWeightedNormalsOptions o;
  if (options) {
    o = *options;
  } else {
    Normals_face_weighted_defaults(&o);
  }
  if (!selection) {
    (void)Normals_face_weighted_run(g, o);
    return;
  }
  Normals_edit_selected(g, selection, [&] { return Normals_face_weighted_run(g, o); });
}

int Normals_face_weighted_run(Geometry* g, const FaceWeightedNormalsOptions& o) {
  if (!g) return 0;
  const uint64_t n = VectorArray_length(&g->positions);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = g->corner_points.count;
  if (n == 0 || faces == 0) {
    MeshOps_set_normals(g, 0, 180.0f, 0);
    return 1;
  }
  // The hard flags follow the angle. The smooth normals that would come
  // with them matter only where a point's weighted sum vanishes, so they
  // are worked out for those points alone, below.
  const bool by_angle = o.angle < 180.0f;
  if (by_angle) {
    MeshOps_set_normals(g, 2, o.angle, 0);
  } else {
    Geometry_clear_corner_flags(g);
  }

  HeapScope scope;
  float* block = scope.alloc_array<float>(4 * faces);
  float* weight = scope.alloc_array<float>(corners);
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  const bool packed_triangles = MeshOps_implicit_face_size(g) == 3;
  // On one thread a single pass over the triangles adds each face into its
  // three points; the lists are then needed only for points whose sum
  // vanishes. The pool keeps the per-point gather.
  const bool scatter = packed_triangles && One_thread(n);
  if (!block || !weight || (!scatter && !Normals_point_faces(g, n, &off, &list)) ||
      !MeshOps_ensure_point_normals(g, n) || !Normals_usable(g)) {
    // What the mesh would have had had the weighting not run.
    if (!by_angle) MeshOps_set_normals(g, 0, 180.0f, 0);
    return 0;
  }
  float* fx = block;
  float* fy = block + faces;
  float* fz = block + 2 * faces;
  float* area = block + 3 * faces;
  const int32_t* cp = g->corner_points.data;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;

  // Face measures and every corner's undamped weight, area x corner angle,
  // or -1 where the corner does not count (a missing point, or an edge too
  // short to give a direction).
#if defined(__AVX2__)
  const bool fused = packed_triangles;
#else
  const bool fused = false;
#endif
  if (fused) {
#if defined(__AVX2__)
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      Triangle_pass(px, py, pz, reinterpret_cast<const uint32_t*>(cp), n, faces, fx, fy, fz, area, weight, lo, hi);
    });
#endif
  } else {
    std::memset(block, 0, 4 * faces * sizeof(float));
    MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, fx, fy, fz, area);
    // Walking round each face, an edge's direction is worked out once and
    // serves both corners it touches; the corner at the edge's start sees it
    // negated, which is exact, so these are the per-corner formula's bits.
    Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        uint32_t start;
        const uint32_t size = MeshOps_face_corners(g, f, &start);
        if (size < 3) {
          for (uint32_t k = 0; k < size; ++k) weight[start + k] = -1.0f;
          continue;
        }
        const float a = area[f];
        // Unit direction of the edge from corner k to corner k + 1; ok is
        // false when an end is missing or the edge is too short.
        struct Edge {
          float x, y, z;
          bool ok;
        };
        const auto edge = [&](uint32_t k) {
          Edge e{0.0f, 0.0f, 0.0f, false};
          const uint32_t s = static_cast<uint32_t>(cp[start + k]);
          const uint32_t t = static_cast<uint32_t>(cp[start + (k + 1 == size ? 0 : k + 1)]);
          if (s >= n || t >= n) return e;
          const float dx = px[t] - px[s], dy = py[t] - py[s], dz = pz[t] - pz[s];
          const float l2 = dx * dx + dy * dy + dz * dz;
          if (l2 <= 1e-20f) return e;
          const float inv = 1.0f / std::sqrt(l2);
          e = Edge{dx * inv, dy * inv, dz * inv, true};
          return e;
        };
        const Edge last = edge(size - 1);
        Edge before = last;
        for (uint32_t k = 0; k < size; ++k) {
          // The closing corner leaves along the edge computed first.
          const Edge after = k + 1 == size ? last : edge(k);
          if (!before.ok || !after.ok) {
            weight[start + k] = -1.0f;
          } else {
            float d = -((before.x * after.x + before.y * after.y) + before.z * after.z);
            d = d < -1.0f ? -1.0f : (d > 1.0f ? 1.0f : d);
            weight[start + k] = a * Corner_angle(d);
          }
          before = after;
        }
      }
    });
  }
  const float largest = Parallel_reduce(
      0, faces, kMaxGrain, 0.0f,
      [&](uint32_t, uint64_t lo, uint64_t hi, float& m) {
        for (uint64_t f = lo; f < hi; ++f) m = area[f] > m ? area[f] : m;
      },
      [](float& into, const float& from) { into = from > into ? from : into; });
  const float threshold = Clamp01(o.area_fraction) * largest;

  float* ox = g->normals.x.data;
  float* oy = g->normals.y.data;
  float* oz = g->normals.z.data;
  const float sign = o.flip ? -1.0f : 1.0f;
  if (scatter) {
    if (!Scatter_triangles(g, n, fx, fy, fz, area, weight, fused, threshold, sign)) {
      if (!by_angle) MeshOps_set_normals(g, 0, 180.0f, 0);
      return 0;
    }
    VectorArray_normalize(&g->normals, 1e-20f, Vec3{0.0f, 0.0f, 1.0f});
    return 1;
  }
  const VertexNormalsContext smooth{n, fx, fy, fz, faces, off, list, ox, oy, oz};

  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kPointGrain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      float sx = 0.0f, sy = 0.0f, sz = 0.0f;
      for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
        const uint32_t f = list[k];
        if (f >= faces) continue;
        uint32_t start = 3 * f;
        const uint32_t size = packed_triangles ? 3 : MeshOps_face_corners(g, f, &start);
        if (size < 3) continue;
        // A face holding the point at several corners counts its first one,
        // once for every listing.
        uint32_t i = 0;
        while (i < size && static_cast<uint64_t>(static_cast<uint32_t>(cp[start + i])) != p) ++i;
        if (i == size) continue;
        float w = fused ? weight[i * faces + f] : weight[start + i];
        if (w < 0.0f) continue;
        // Small faces weigh by the square of their share of the threshold.
        const float a = area[f];
        if (threshold > 0.0f && a < threshold) {
          const float r = a / threshold;
          w *= r * r;
        }
        sx += w * fx[f];
        sy += w * fy[f];
        sz += w * fz[f];
      }
      const float l2 = sx * sx + sy * sy + sz * sz;
      if (l2 <= 1e-20f) {
        // The smooth normal, exactly as the plain point-normal pass gives it.
        MeshOps_vertex_normals_body(smooth, worker, p, p + 1);
        sx = ox[p];
        sy = oy[p];
        sz = oz[p];
      } else {
        const float inv = 1.0f / std::sqrt(l2);
        sx *= inv;
        sy *= inv;
        sz *= inv;
      }
      ox[p] = sign * sx;
      oy[p] = sign * sy;
      oz[p] = sign * sz;
    }
  });
  // As normals written from an array: unit, with zeros turned to +Z.
  VectorArray_normalize(&g->normals, 1e-20f, Vec3{0.0f, 0.0f, 1.0f});
  return 1;
}

}  // namespace brim
