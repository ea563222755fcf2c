// Face-weighted point normals: each face around a point pulls by its area
// times the corner angle there, so long thin faces and many small faces of
// a bevel do not bend the normal of a flat side. Faces far below the
// largest area are damped further, which keeps chamfer strips from tilting
// the big faces' normals.
#include <cmath>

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

// Corner weights of packed triangles [lo, hi), eight faces a step: the
// same values, to the bit, as the general walk below (the same operations
// in the same order, no fused multiply-adds). A lane with a missing point
// is computed on point 0 and marked -1 afterwards.
void Triangle_weights(const float* px, const float* py, const float* pz, const uint32_t* cp, uint64_t n,
                      const float* area, float threshold, float* weight, uint64_t lo, uint64_t hi) {
  for (uint64_t base = lo; base < hi; base += 8) {
    const uint64_t lanes = hi - base < 8 ? hi - base : 8;
    alignas(32) float x[3][8], y[3][8], z[3][8], a[8];
    bool bad[8];
    for (uint64_t k = 0; k < 8; ++k) {
      uint32_t v[3] = {0, 0, 0};
      bad[k] = k >= lanes;
      a[k] = 0.0f;
      if (k < lanes) {
        const uint32_t* t = cp + 3 * (base + k);
        v[0] = t[0], v[1] = t[1], v[2] = t[2];
        bad[k] = v[0] >= n || v[1] >= n || v[2] >= n;
        if (bad[k]) v[0] = v[1] = v[2] = 0;
        a[k] = area[base + k];
      }
      for (int c = 0; c < 3; ++c) x[c][k] = px[v[c]], y[c][k] = py[v[c]], z[c][k] = pz[v[c]];
    }
    alignas(32) float w[3][8];
#if defined(__AVX2__)
    // Edge e goes from corner e to corner e + 1.
    __m256 ux[3], uy[3], uz[3], ok[3];
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int e = 0; e < 3; ++e) {
      const int t = e == 2 ? 0 : e + 1;
      const __m256 dx = _mm256_sub_ps(_mm256_loadu_ps(x[t]), _mm256_loadu_ps(x[e]));
      const __m256 dy = _mm256_sub_ps(_mm256_loadu_ps(y[t]), _mm256_loadu_ps(y[e]));
      const __m256 dz = _mm256_sub_ps(_mm256_loadu_ps(z[t]), _mm256_loadu_ps(z[e]));
      const __m256 l2 =
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)), _mm256_mul_ps(dz, dz));
      ok[e] = _mm256_cmp_ps(l2, _mm256_set1_ps(1e-20f), _CMP_GT_OQ);
      const __m256 inv = _mm256_div_ps(one, _mm256_sqrt_ps(_mm256_blendv_ps(one, l2, ok[e])));
      ux[e] = _mm256_mul_ps(dx, inv);
      uy[e] = _mm256_mul_ps(dy, inv);
      uz[e] = _mm256_mul_ps(dz, inv);
    }
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 av = _mm256_loadu_ps(a);
    const __m256 thr = _mm256_set1_ps(threshold);
    const __m256 r = _mm256_div_ps(av, threshold > 0.0f ? thr : one);
    const __m256 small = threshold > 0.0f ? _mm256_cmp_ps(av, thr, _CMP_LT_OQ) : _mm256_setzero_ps();
    const __m256 damp = _mm256_blendv_ps(one, _mm256_mul_ps(r, r), small);
    for (int c = 0; c < 3; ++c) {
      const int b = c == 0 ? 2 : c - 1;  // the edge arriving at corner c
      __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ux[b], ux[c]), _mm256_mul_ps(uy[b], uy[c])),
                               _mm256_mul_ps(uz[b], uz[c]));
      d = _mm256_xor_ps(d, sign);
      d = _mm256_blendv_ps(d, _mm256_set1_ps(-1.0f), _mm256_cmp_ps(d, _mm256_set1_ps(-1.0f), _CMP_LT_OQ));
      d = _mm256_blendv_ps(d, one, _mm256_cmp_ps(d, one, _CMP_GT_OQ));
      // Corner_angle, lane by lane.
      const __m256 ad = _mm256_andnot_ps(sign, d);
      const __m256 big = _mm256_cmp_ps(ad, _mm256_set1_ps(0.5f), _CMP_GT_OQ);
      const __m256 far = _mm256_sqrt_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_sub_ps(one, ad)));
      const __m256 s0 = _mm256_blendv_ps(d, far, big);
      const __m256 zz = _mm256_mul_ps(s0, s0);
      __m256 poly = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(4.2163199048e-2f), zz), _mm256_set1_ps(2.4181311049e-2f));
      poly = _mm256_add_ps(_mm256_mul_ps(poly, zz), _mm256_set1_ps(4.5470025998e-2f));
      poly = _mm256_add_ps(_mm256_mul_ps(poly, zz), _mm256_set1_ps(7.4953002686e-2f));
      poly = _mm256_add_ps(_mm256_mul_ps(poly, zz), _mm256_set1_ps(1.6666752422e-1f));
      const __m256 as = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_mul_ps(s0, zz), poly));
      const __m256 twice = _mm256_mul_ps(_mm256_set1_ps(2.0f), as);
      const __m256 wide = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(3.14159265f), twice), twice,
                                           _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_GT_OQ));
      const __m256 angle = _mm256_blendv_ps(_mm256_sub_ps(_mm256_set1_ps(1.57079633f), as), wide, big);
      const __m256 v = _mm256_mul_ps(_mm256_mul_ps(av, angle), damp);
      _mm256_storeu_ps(w[c], _mm256_blendv_ps(_mm256_set1_ps(-1.0f), v, _mm256_and_ps(ok[b], ok[c])));
    }
#else
    float ux[3][8], uy[3][8], uz[3][8];
    bool ok[3][8];
    for (int e = 0; e < 3; ++e) {
      const int t = e == 2 ? 0 : e + 1;
      for (int k = 0; k < 8; ++k) {
        const float dx = x[t][k] - x[e][k], dy = y[t][k] - y[e][k], dz = z[t][k] - z[e][k];
        const float l2 = dx * dx + dy * dy + dz * dz;
        ok[e][k] = l2 > 1e-20f;
        const float inv = 1.0f / std::sqrt(ok[e][k] ? l2 : 1.0f);
        ux[e][k] = dx * inv, uy[e][k] = dy * inv, uz[e][k] = dz * inv;
      }
    }
    for (int c = 0; c < 3; ++c) {
      const int b = c == 0 ? 2 : c - 1;
      for (int k = 0; k < 8; ++k) {
        float d = -((ux[b][k] * ux[c][k] + uy[b][k] * uy[c][k]) + uz[b][k] * uz[c][k]);
        d = d < -1.0f ? -1.0f : (d > 1.0f ? 1.0f : d);
        const float r = a[k] / (threshold > 0.0f ? threshold : 1.0f);
        const float damp = threshold > 0.0f && a[k] < threshold ? r * r : 1.0f;
        const float v = a[k] * Corner_angle(d) * damp;
        w[c][k] = ok[b][k] && ok[c][k] ? v : -1.0f;
      }
    }
#endif
    for (uint64_t k = 0; k < lanes; ++k) {
      for (int c = 0; c < 3; ++c) weight[3 * (base + k) + c] = bad[k] ? -1.0f : w[c][k];
    }
  }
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
  (void)Normals_ensure(g);
  NormalsSnapshot saved;
  if (!Normals_snapshot_take(g, 1, &saved)) return;
  (void)Normals_face_weighted_run(g, o);
  Normals_snapshot_restore(g, &saved, selection);
  Normals_snapshot_free(&saved);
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
  float* block = scope.calloc_array<float>(4 * faces);
  float* weight = scope.alloc_array<float>(corners);
  const uint32_t* off = nullptr;
  const uint32_t* list = nullptr;
  if (!block || !weight || !Normals_point_faces(g, n, &off, &list) || !MeshOps_ensure_point_normals(g, n) ||
      !Normals_usable(g)) {
    // What the mesh would have had had the weighting not run.
    if (!by_angle) MeshOps_set_normals(g, 0, 180.0f, 0);
    return 0;
  }
  float* fx = block;
  float* fy = block + faces;
  float* fz = block + 2 * faces;
  float* area = block + 3 * faces;
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, fx, fy, fz, area);
  const float largest = Parallel_reduce(
      0, faces, kMaxGrain, 0.0f,
      [&](uint32_t, uint64_t lo, uint64_t hi, float& m) {
        for (uint64_t f = lo; f < hi; ++f) m = area[f] > m ? area[f] : m;
      },
      [](float& into, const float& from) { into = from > into ? from : into; });
  const float threshold = Clamp01(o.area_fraction) * largest;

  const int32_t* cp = g->corner_points.data;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;

  // Every corner's weight, face by face: area x corner angle (x the damping
  // of a small face), or -1 where the corner does not count (a missing
  // point, or an edge too short to give a direction). Walking round the
  // face, each edge's direction is worked out once and serves both corners
  // it touches; the corner at the edge's start sees it negated, which is
  // exact, so the weights are those of the per-corner formula to the bit.
  const bool packed_triangles = MeshOps_implicit_face_size(g) == 3;
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    if (packed_triangles) {
      Triangle_weights(px, py, pz, reinterpret_cast<const uint32_t*>(cp), n, area, threshold, weight, lo, hi);
      return;
    }
    for (uint64_t f = lo; f < hi; ++f) {
      uint32_t start;
      const uint32_t size = MeshOps_face_corners(g, f, &start);
      if (size < 3) {
        for (uint32_t k = 0; k < size; ++k) weight[start + k] = -1.0f;
        continue;
      }
      const float a = area[f];
      float damp = 1.0f;
      if (threshold > 0.0f && a < threshold) {
        const float r = a / threshold;
        damp = r * r;
      }
      // Unit direction of the edge from corner k to corner k + 1; ok = 0
      // when an end is missing or the edge is too short.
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
          weight[start + k] = a * Corner_angle(d) * damp;
        }
        before = after;
      }
    }
  });

  float* ox = g->normals.x.data;
  float* oy = g->normals.y.data;
  float* oz = g->normals.z.data;
  const float sign = o.flip ? -1.0f : 1.0f;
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
        const float w = weight[start + i];
        if (w < 0.0f) continue;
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
