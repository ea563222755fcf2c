// Face centres, unit normals and areas in one pass over the faces.
#include <immintrin.h>

#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kFaceGrain = 512;

// The mesh as the measures read it and the outputs they fill.
struct FaceMeasure {
  const Geometry* g;
  const float* px;
  const float* py;
  const float* pz;
  const uint32_t* cp;
  uint64_t points;
  float* out[7];  // cx, cy, cz, nx, ny, nz, area
  bool measure_normal;
};

inline void Store(const FaceMeasure& j, uint64_t f, float cx, float cy, float cz, float nx, float ny, float nz) {
  if (j.out[0]) j.out[0][f] = cx;
  if (j.out[1]) j.out[1][f] = cy;
  if (j.out[2]) j.out[2][f] = cz;
  if (!j.measure_normal) return;
  const float s = nx * nx + ny * ny + nz * nz;
  float len = 0.0f;
  if (s > 1e-20f) {
    len = std::sqrt(s);
    if (len > 1e-20f) {
      nx /= len;
      ny /= len;
      nz /= len;
    } else {
      len = 0.0f;
    }
  }
  if (len == 0.0f) nx = ny = nz = 0.0f;
  if (j.out[3]) j.out[3][f] = nx;
  if (j.out[4]) j.out[4][f] = ny;
  if (j.out[5]) j.out[5][f] = nz;
  if (j.out[6]) j.out[6][f] = len * 0.5f;
}

void Zero(const FaceMeasure& j, uint64_t f) {
  for (float* o : j.out) {
    if (o) o[f] = 0.0f;
  }
}

// Writes eight lanes from `from` on, or the first `lanes` of them.
inline void Store_lanes(float* out, uint64_t from, uint64_t lanes, __m256 v) {
  if (!out) return;
  if (lanes == 8) {
    _mm256_storeu_ps(out + from, v);
    return;
  }
  float tmp[8];
  _mm256_storeu_ps(tmp, v);
  for (uint64_t k = 0; k < lanes; ++k) out[from + k] = tmp[k];
}

// Packed triangles, eight faces a step. A lane with a bad point index is
// computed on point 0 and zeroed afterwards. The unit normal and area take
// the same correctly rounded square root and divisions as Store, eight at a
// time: one face at a time they cost more than the rest of the measure.
void Measure_triangles(const FaceMeasure& j, uint64_t lo, uint64_t hi) {
  const __m256 tiny = _mm256_set1_ps(1e-20f), half = _mm256_set1_ps(0.5f), third = _mm256_set1_ps(0.33333334f);
  // The points are read lane by lane into registers, which beats both the
  // hardware gathers and a trip through the stack. Lanes past the end and
  // indices past the points read point 0.
  const __m256i lane_bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  auto lanes_of = [](const float* v, const uint32_t* i) {
    return _mm256_setr_ps(v[i[0]], v[i[1]], v[i[2]], v[i[3]], v[i[4]], v[i[5]], v[i[6]], v[i[7]]);
  };
  for (uint64_t base = lo; base < hi; base += 8) {
    const uint64_t lanes = hi - base < 8 ? hi - base : 8;
    const uint32_t* t = j.cp + 3 * base;
    uint32_t a[8] = {}, b[8] = {}, c[8] = {};
    uint32_t far = 0;
    for (uint64_t k = 0; k < lanes; ++k) {
      a[k] = t[3 * k], b[k] = t[3 * k + 1], c[k] = t[3 * k + 2];
      far |= static_cast<uint32_t>(a[k] >= j.points || b[k] >= j.points || c[k] >= j.points) << k;
    }
    if (far) {
      for (int k = 0; k < 8; ++k) {
        if (far >> k & 1) a[k] = b[k] = c[k] = 0;
      }
    }
    const __m256 Ax = lanes_of(j.px, a), Ay = lanes_of(j.py, a), Az = lanes_of(j.pz, a);
    const __m256 Bx = lanes_of(j.px, b), By = lanes_of(j.py, b), Bz = lanes_of(j.pz, b);
    const __m256 Qx = lanes_of(j.px, c), Qy = lanes_of(j.py, c), Qz = lanes_of(j.pz, c);
    const __m256i bad = _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(far)), lane_bit);
    const __m256 good = _mm256_castsi256_ps(_mm256_cmpeq_epi32(bad, _mm256_setzero_si256()));
    // The centre: a + b + c, left to right, times a third.
    const __m256 Cx = _mm256_and_ps(good, _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(Ax, Bx), Qx), third));
    const __m256 Cy = _mm256_and_ps(good, _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(Ay, By), Qy), third));
    const __m256 Cz = _mm256_and_ps(good, _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(Az, Bz), Qz), third));
    Store_lanes(j.out[0], base, lanes, Cx);
    Store_lanes(j.out[1], base, lanes, Cy);
    Store_lanes(j.out[2], base, lanes, Cz);
    if (!j.measure_normal) continue;
    const __m256 ux = _mm256_sub_ps(Bx, Ax), uy = _mm256_sub_ps(By, Ay), uz = _mm256_sub_ps(Bz, Az);
    const __m256 vx = _mm256_sub_ps(Qx, Ax), vy = _mm256_sub_ps(Qy, Ay), vz = _mm256_sub_ps(Qz, Az);
    const __m256 Nx = _mm256_sub_ps(_mm256_mul_ps(uy, vz), _mm256_mul_ps(uz, vy));
    const __m256 Ny = _mm256_sub_ps(_mm256_mul_ps(uz, vx), _mm256_mul_ps(ux, vz));
    const __m256 Nz = _mm256_sub_ps(_mm256_mul_ps(ux, vy), _mm256_mul_ps(uy, vx));
    const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(Nx, Nx), _mm256_mul_ps(Ny, Ny)), _mm256_mul_ps(Nz, Nz));
    const __m256 len = _mm256_sqrt_ps(s);
    // Ordered compares: a NaN length is no length, as in Store.
    const __m256 ok =
        _mm256_and_ps(good, _mm256_and_ps(_mm256_cmp_ps(s, tiny, _CMP_GT_OQ), _mm256_cmp_ps(len, tiny, _CMP_GT_OQ)));
    Store_lanes(j.out[3], base, lanes, _mm256_and_ps(ok, _mm256_div_ps(Nx, len)));
    Store_lanes(j.out[4], base, lanes, _mm256_and_ps(ok, _mm256_div_ps(Ny, len)));
    Store_lanes(j.out[5], base, lanes, _mm256_and_ps(ok, _mm256_div_ps(Nz, len)));
    Store_lanes(j.out[6], base, lanes, _mm256_and_ps(ok, _mm256_mul_ps(len, half)));
  }
}

void Measure_polygons(const FaceMeasure& j, uint64_t lo, uint64_t hi) {
  for (uint64_t f = lo; f < hi; ++f) {
    uint32_t s = 0;
    const uint32_t n = MeshOps_face_corners(j.g, f, &s);
    bool bad = n == 0;
    for (uint32_t i = 0; i < n && !bad; ++i) bad = j.cp[s + i] >= j.points;
    if (bad) {
      Zero(j, f);
      continue;
    }
    float sx = 0.0f, sy = 0.0f, sz = 0.0f, nx = 0.0f, ny = 0.0f, nz = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t pi = j.cp[s + i];
      const uint32_t pj = j.cp[s + (i + 1 == n ? 0 : i + 1)];
      const float xi = j.px[pi], yi = j.py[pi], zi = j.pz[pi];
      const float xj = j.px[pj], yj = j.py[pj], zj = j.pz[pj];
      sx += xi;
      sy += yi;
      sz += zi;
      nx += (yi - yj) * (zi + zj);
      ny += (zi - zj) * (xi + xj);
      nz += (xi - xj) * (yi + yj);
    }
    const float count = static_cast<float>(n);
    Store(j, f, sx / count, sy / count, sz / count, nx, ny, nz);
  }
}

}  // namespace

void MeshOps_face_centers_normals_areas(const Geometry* g, float* cx, float* cy, float* cz, float* nx, float* ny,
                                        float* nz, float* area) {
  if (!g) return;
  const VectorArray& p = g->positions;
  if (!p.x.data || !p.y.data || !p.z.data) return;
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return;
  const FaceMeasure j{g, p.x.data, p.y.data, p.z.data, reinterpret_cast<const uint32_t*>(g->corner_points.data),
                      VectorArray_length(&p), {cx, cy, cz, nx, ny, nz, area}, nx || ny || nz || area};
  // The triangle path reads point 0 for lanes it then discards.
  const bool triangles = j.points > 0 && MeshOps_implicit_face_size(g) == 3;
  Parallel_for_from(kMeshOpsSerialBelow, 0, faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    if (triangles) {
      Measure_triangles(j, lo, hi);
    } else {
      Measure_polygons(j, lo, hi);
    }
  });
}

VectorArray MeshOps_face_normals(const Geometry* g) {
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return out;
  // Without points every face is out of range: zeros.
  if (!VectorArray_zeros(&out, faces)) return out;
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, out.x.data, out.y.data, out.z.data, nullptr);
  return out;
}

FloatArray MeshOps_face_areas(const Geometry* g) {
  FloatArray out{nullptr, 0, 0};
  const uint64_t faces = Geometry_face_count(g);
  if (faces == 0) return out;
  if (!FloatArray_zeros(&out, faces)) {
    PodArray_free(AsPod(&out));
    return out;
  }
  MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, out.data);
  return out;
}

}  // namespace brim
