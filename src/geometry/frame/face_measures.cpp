// Face centres, unit normals and areas in one pass over the faces.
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

// Packed triangles, eight faces a step so the arithmetic vectorises. A lane
// with a bad point index is computed on point 0 and zeroed afterwards.
void Measure_triangles(const FaceMeasure& j, uint64_t lo, uint64_t hi) {
  for (uint64_t base = lo; base < hi; base += 8) {
    const uint64_t lanes = hi - base < 8 ? hi - base : 8;
    float ax[8], ay[8], az[8], bx[8], by[8], bz[8], qx[8], qy[8], qz[8];
    bool bad[8];
    for (uint64_t k = 0; k < 8; ++k) {
      uint32_t a = 0, b = 0, c = 0;
      bad[k] = false;
      if (k < lanes) {
        const uint32_t* t = j.cp + 3 * (base + k);
        a = t[0], b = t[1], c = t[2];
        bad[k] = a >= j.points || b >= j.points || c >= j.points;
        if (bad[k]) a = b = c = 0;
      }
      ax[k] = j.px[a], ay[k] = j.py[a], az[k] = j.pz[a];
      bx[k] = j.px[b], by[k] = j.py[b], bz[k] = j.pz[b];
      qx[k] = j.px[c], qy[k] = j.py[c], qz[k] = j.pz[c];
    }
    float cx[8], cy[8], cz[8], nx[8], ny[8], nz[8];
    for (int k = 0; k < 8; ++k) {
      cx[k] = (ax[k] + bx[k] + qx[k]) * 0.33333334f;
      cy[k] = (ay[k] + by[k] + qy[k]) * 0.33333334f;
      cz[k] = (az[k] + bz[k] + qz[k]) * 0.33333334f;
      const float ux = bx[k] - ax[k], uy = by[k] - ay[k], uz = bz[k] - az[k];
      const float vx = qx[k] - ax[k], vy = qy[k] - ay[k], vz = qz[k] - az[k];
      nx[k] = uy * vz - uz * vy;
      ny[k] = uz * vx - ux * vz;
      nz[k] = ux * vy - uy * vx;
    }
    for (uint64_t k = 0; k < lanes; ++k) {
      if (bad[k]) {
        Zero(j, base + k);
      } else {
        Store(j, base + k, cx[k], cy[k], cz[k], nx[k], ny[k], nz[k]);
      }
    }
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
