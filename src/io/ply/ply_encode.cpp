// Record encoders of the binary PLY writer: each job turns a range of one
// mesh's points or faces into little-endian records.
#include <cmath>
#include <cstring>

#include "io/ply/ply.h"

namespace brim {
namespace {

inline uint8_t* Put_f32(uint8_t* p, float v) {
  std::memcpy(p, &v, 4);  // the engine's targets are little-endian
  return p + 4;
}

inline uint8_t* Put_u32(uint8_t* p, uint32_t v) {
  std::memcpy(p, &v, 4);
  return p + 4;
}

// A channel the encoder may read by point index: only when it holds an
// entry for every point.
inline const float* Channel(const FloatArray& a, uint64_t points) {
  return (a.data && a.count >= points) ? a.data : nullptr;
}

inline uint8_t Color_byte(float c) {
  // Clamped like any value past the ends, infinities too; a NaN has no
  // end to go to and is written as 0.
  if (std::isnan(c)) c = 0.0f;
  c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
  return static_cast<uint8_t>(std::lround(255.0f * c));
}

}  // namespace

uint64_t PlyWriter_vertex_record_bytes(const PlyVertexJob& job) {
  return 12 + (job.normals ? 12 : 0) + (job.uvs ? 8 : 0) + (job.colors ? 3 : 0);
}

PlyMeshView PlyMeshView_of_geometry(const Geometry* g) {
  PlyMeshView v{};
  const uint64_t points = Geometry_point_count(g);
  v.points = points;
  v.x = g->positions.x.data;
  v.y = g->positions.y.data;
  v.z = g->positions.z.data;
  if (g->has_normals) {
    v.nx = Channel(g->normals.x, points);
    v.ny = Channel(g->normals.y, points);
    v.nz = Channel(g->normals.z, points);
    if (!v.nx || !v.ny || !v.nz) v.nx = v.ny = v.nz = nullptr;
  }
  v.u = Channel(g->uvs.x, points);
  v.v = Channel(g->uvs.y, points);
  if (g->has_colors) {
    v.r = Channel(g->colors.x, points);
    v.g = Channel(g->colors.y, points);
    v.b = Channel(g->colors.z, points);
    if (!v.r || !v.g || !v.b) v.r = v.g = v.b = nullptr;
  }
  v.faces = Geometry_face_count(g);
  // Offsets and corner indices are never negative in a valid Geometry.
  v.offsets = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  v.indices = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  return v;
}

uint64_t PlyWriter_vertex_rows(const PlyVertexJob& job, uint8_t* out) {
  const PlyMeshView& v = *job.mesh;
  const uint64_t end = job.end < v.points ? job.end : v.points;
  const float* m = job.matrix;
  uint8_t* p = out;
  for (uint64_t i = job.first; i < end; ++i) {
    float x = v.x[i], y = v.y[i], z = v.z[i];
    if (job.transform) ObjectsIO_transform_point(m, &x, &y, &z);
    p = Put_f32(p, x);
    p = Put_f32(p, y);
    p = Put_f32(p, z);
    if (job.normals) {
      float n[3] = {0.0f, 1.0f, 0.0f};
      if (v.nx) {
        n[0] = v.nx[i];
        n[1] = v.ny[i];
        n[2] = v.nz[i];
      }
      if (job.transform) Mat3_transform_direction(&job.normal_matrix, n[0], n[1], n[2], n);
      p = Put_f32(p, n[0]);
      p = Put_f32(p, n[1]);
      p = Put_f32(p, n[2]);
    }
    if (job.uvs) {
      p = Put_f32(p, v.u ? v.u[i] : 0.0f);
      p = Put_f32(p, v.v ? v.v[i] : 0.0f);
    }
    if (job.colors) {
      const bool have = v.r != nullptr;
      *p++ = Color_byte(have ? v.r[i] : 1.0f);
      *p++ = Color_byte(have ? v.g[i] : 1.0f);
      *p++ = Color_byte(have ? v.b[i] : 1.0f);
    }
  }
  return static_cast<uint64_t>(p - out);
}

uint64_t PlyWriter_face_rows(const PlyFaceJob& job, uint8_t* out) {
  const PlyMeshView& v = *job.mesh;
  const uint64_t end = job.end < v.faces ? job.end : v.faces;
  uint8_t* p = out;
  for (uint64_t f = job.first; f < end; ++f) {
    const uint32_t a = v.offsets[f], b = v.offsets[f + 1];
    p = Put_u32(p, b - a);
    for (uint32_t k = a; k < b; ++k) p = Put_u32(p, v.indices[k] + job.index_offset);
  }
  return static_cast<uint64_t>(p - out);
}

}  // namespace brim
