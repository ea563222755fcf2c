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
  if (!std::isfinite(c)) c = 0.0f;
  c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
  return static_cast<uint8_t>(std::lround(255.0f * c));
}

}  // namespace

uint64_t PlyWriter_vertex_record_bytes(const PlyVertexJob& job) {
  return 12 + (job.normals ? 12 : 0) + (job.uvs ? 8 : 0) + (job.colors ? 3 : 0);
}

uint64_t PlyWriter_vertex_rows(const PlyVertexJob& job, uint8_t* out) {
  const Geometry* g = job.geometry;
  const uint64_t points = Geometry_point_count(g);
  const uint64_t end = job.end < points ? job.end : points;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  const bool normals = g->has_normals != 0;
  const float* nx = normals ? Channel(g->normals.x, points) : nullptr;
  const float* ny = normals ? Channel(g->normals.y, points) : nullptr;
  const float* nz = normals ? Channel(g->normals.z, points) : nullptr;
  const float* us = Channel(g->uvs.x, points);
  const float* vs = Channel(g->uvs.y, points);
  const bool colors = g->has_colors != 0;
  const float* cr = colors ? Channel(g->colors.x, points) : nullptr;
  const float* cg = colors ? Channel(g->colors.y, points) : nullptr;
  const float* cb = colors ? Channel(g->colors.z, points) : nullptr;
  const float* m = job.matrix;
  uint8_t* p = out;
  for (uint64_t i = job.first; i < end; ++i) {
    float x = px[i], y = py[i], z = pz[i];
    if (job.transform) {
      const float tx = m[0] * x + m[4] * y + m[8] * z + m[12];
      const float ty = m[1] * x + m[5] * y + m[9] * z + m[13];
      const float tz = m[2] * x + m[6] * y + m[10] * z + m[14];
      x = tx;
      y = ty;
      z = tz;
    }
    p = Put_f32(p, x);
    p = Put_f32(p, y);
    p = Put_f32(p, z);
    if (job.normals) {
      float n[3] = {0.0f, 1.0f, 0.0f};
      if (nx && ny && nz) {
        n[0] = nx[i];
        n[1] = ny[i];
        n[2] = nz[i];
      }
      if (job.transform) Mat3_transform_direction(&job.normal_matrix, n[0], n[1], n[2], n);
      p = Put_f32(p, n[0]);
      p = Put_f32(p, n[1]);
      p = Put_f32(p, n[2]);
    }
    if (job.uvs) {
      p = Put_f32(p, us ? us[i] : 0.0f);
      p = Put_f32(p, vs ? vs[i] : 0.0f);
    }
    if (job.colors) {
      const bool have = cr && cg && cb;
      *p++ = Color_byte(have ? cr[i] : 1.0f);
      *p++ = Color_byte(have ? cg[i] : 1.0f);
      *p++ = Color_byte(have ? cb[i] : 1.0f);
    }
  }
  return static_cast<uint64_t>(p - out);
}

uint64_t PlyWriter_face_rows(const PlyFaceJob& job, uint8_t* out) {
  const Geometry* g = job.geometry;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t end = job.end < faces ? job.end : faces;
  const int32_t* offsets = g->face_offsets.data;
  const int32_t* corners = g->corner_points.data;
  uint8_t* p = out;
  for (uint64_t f = job.first; f < end; ++f) {
    const int32_t a = offsets[f], b = offsets[f + 1];
    p = Put_u32(p, static_cast<uint32_t>(b - a));
    for (int32_t k = a; k < b; ++k) p = Put_u32(p, static_cast<uint32_t>(corners[k]) + job.index_offset);
  }
  return static_cast<uint64_t>(p - out);
}

}  // namespace brim
