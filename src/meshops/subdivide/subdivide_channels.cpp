// Values of the new points and corners: face means, edge points and old
// points by the linear or smooth rules, the per-corner interpolation of a
// quad, and the new mesh's point normals. Every new value is computed from
// old values only (face points first, since the smooth rules read them).
#include "geometry/normals/normals.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

struct V3 {
  float v[3];
};

inline V3 Read(const float* const a[3], uint64_t i) { return {{a[0][i], a[1][i], a[2][i]}}; }
inline void Write(float* const a[3], uint64_t i, const V3& x) {
  a[0][i] = x.v[0];
  a[1][i] = x.v[1];
  a[2][i] = x.v[2];
}

// The smooth rule of an old point, from its corners and edges.
V3 Smooth_vertex(const SubdivFrame& fr, const float* const in[3], float* const out[3], uint64_t pt) {
  const SubdivAdjacency& a = *fr.adjacency;
  const uint32_t c0 = a.point_corner_offsets[pt], c1 = a.point_corner_offsets[pt + 1];
  const uint32_t e0 = a.point_edge_offsets[pt], e1 = a.point_edge_offsets[pt + 1];
  const uint32_t kf = c1 - c0, ke = e1 - e0;
  const V3 P = Read(in, pt);
  // One walk over the edges gathers what every rule needs: the counts, the
  // other ends along boundary and non-manifold edges, and the midpoints.
  uint32_t boundary = 0, crease = 0;
  V3 along_boundary{{0, 0, 0}}, along_crease{{0, 0, 0}}, mid{{0, 0, 0}};
  for (uint32_t k = e0; k < e1; ++k) {
    const SubdivEdge& e = fr.edge_list[a.point_edges[k]];
    const V3 q = Read(in, e.point_lo == pt ? e.point_hi : e.point_lo);
    if (e.face_count == 1) {
      ++boundary;
      for (int j = 0; j < 3; ++j) along_boundary.v[j] += q.v[j];
    } else if (e.face_count > 2) {
      ++crease;
      for (int j = 0; j < 3; ++j) along_crease.v[j] += q.v[j];
    }
    for (int j = 0; j < 3; ++j) mid.v[j] += (P.v[j] + q.v[j]) * 0.5f;
  }
  // Creases and boundaries: three quarters of the point and an eighth of
  // each neighbour along the crease.
  auto crease_rule = [&](const V3& s) {
    V3 r;
    for (int j = 0; j < 3; ++j) r.v[j] = (6.0f * P.v[j] + s.v[j]) * 0.125f;
    return r;
  };
  if (boundary == 0 && crease == 2 && ke < kf) return crease_rule(along_crease);
  if (boundary == 2) return crease_rule(along_boundary);
  if (boundary > 2 || kf != ke || kf == 0) return P;
  V3 fp{{0, 0, 0}};
  const uint64_t face_base = fr.points + fr.edges;
  for (uint32_t k = c0; k < c1; ++k) {
    const V3 q = Read(out, face_base + fr.corner_face[a.point_corners[k]]);
    for (int j = 0; j < 3; ++j) fp.v[j] += q.v[j];
  }
  const float fke = static_cast<float>(ke), fkf = static_cast<float>(kf);
  V3 r;
  for (int j = 0; j < 3; ++j) r.v[j] = (2.0f * mid.v[j] / fke + fp.v[j] / fkf + (fke - 3.0f) * P.v[j]) / fke;
  return r;
}

}  // namespace

void Subdivide_channel(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode, const float* const in[3],
                       float* const out[3]) {
  const bool smooth = mode == kSubdivSmooth && fr.adjacency && !maps.edge_point;
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int64_t to = SubdivMaps_face_point(fr, maps, f);
      if (to < 0) continue;
      const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
      V3 sum{{0, 0, 0}};
      for (uint32_t i = s; i < t; ++i) {
        const V3 q = Read(in, fr.corner_points[i]);
        for (int j = 0; j < 3; ++j) sum.v[j] += q.v[j];
      }
      const float n = static_cast<float>(t - s);
      if (t > s)
        for (int j = 0; j < 3; ++j) sum.v[j] /= n;
      Write(out, static_cast<uint64_t>(to), sum);
    }
  });
  Parallel_for_from(kSubdivGrain, 0, fr.edges, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const int64_t to = SubdivMaps_edge_point(fr, maps, e);
      if (to < 0) continue;
      const SubdivEdge& ed = fr.edge_list[e];
      const V3 a = Read(in, ed.point_lo), b = Read(in, ed.point_hi);
      V3 r;
      // The edge's face entries: its listed corners' faces on a crowded
      // mesh, else face0 and face1 (in corner order too).
      const SubdivAdjacency* adj = smooth ? fr.adjacency : nullptr;
      const bool listed = adj && adj->edge_corner_offsets;
      const uint32_t k0 = listed ? adj->edge_corner_offsets[e] : 0;
      const uint32_t k = listed ? adj->edge_corner_offsets[e + 1] - k0 : adj ? static_cast<uint32_t>(ed.face_count) : 0;
      if (k < 2) {
        for (int j = 0; j < 3; ++j) r.v[j] = (a.v[j] + b.v[j]) * 0.5f;
      } else {
        // Interior edges pull towards the faces on both sides.
        V3 fs{{0, 0, 0}};
        const uint64_t face_base = fr.points + fr.edges;
        for (uint32_t q = 0; q < k; ++q) {
          const uint64_t face = listed ? fr.corner_face[adj->edge_corners[k0 + q]]
                                       : static_cast<uint64_t>(q == 0 ? ed.face0 : ed.face1);
          const V3 x = Read(out, face_base + face);
          for (int j = 0; j < 3; ++j) fs.v[j] += x.v[j];
        }
        const float w = k == 2 ? 0.25f : 0.5f / static_cast<float>(k);
        for (int j = 0; j < 3; ++j) r.v[j] = (a.v[j] + b.v[j]) * 0.25f + fs.v[j] * w;
      }
      Write(out, static_cast<uint64_t>(to), r);
    }
  });
  Parallel_for_from(kSubdivGrain, 0, fr.points, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t pt = lo; pt < hi; ++pt) Write(out, pt, smooth ? Smooth_vertex(fr, in, out, pt) : Read(in, pt));
  });
}

void Subdivide_corner_floats(const SubdivFrame& fr, const SubdivPassMaps& maps, uint32_t components, const float* in,
                             float* out) {
  const uint32_t n = components;
  Parallel_for_from(kSubdivGrain, 0, fr.faces, kSubdivGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    float mean[4];
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t s = fr.offsets[f], t = fr.offsets[f + 1];
      const float k = static_cast<float>(t - s);
      const bool whole = SubdivMaps_face_point(fr, maps, f) >= 0;
      if (whole) {
        for (uint32_t j = 0; j < n; ++j) mean[j] = 0.0f;
        for (uint32_t i = s; i < t; ++i)
          for (uint32_t j = 0; j < n; ++j) mean[j] += in[uint64_t{i} * n + j];
        for (uint32_t j = 0; j < n; ++j) mean[j] /= k;
        uint64_t w = maps.new_offsets ? maps.new_offsets[maps.first_face[f]] : uint64_t{4} * s;
        for (uint32_t i = s; i < t; ++i, w += 4) {
          const uint32_t next = i + 1 == t ? s : i + 1, prev = i == s ? t - 1 : i - 1;
          for (uint32_t j = 0; j < n; ++j) {
            const float v = in[uint64_t{i} * n + j];
            out[(w + 0) * n + j] = v;
            out[(w + 1) * n + j] = (v + in[uint64_t{next} * n + j]) * 0.5f;
            out[(w + 2) * n + j] = mean[j];
            out[(w + 3) * n + j] = (in[uint64_t{prev} * n + j] + v) * 0.5f;
          }
        }
      } else {
        uint64_t w = maps.new_offsets[maps.first_face[f]];
        for (uint32_t i = s; i < t; ++i) {
          const uint32_t next = i + 1 == t ? s : i + 1;
          for (uint32_t j = 0; j < n; ++j) out[w * n + j] = in[uint64_t{i} * n + j];
          ++w;
          if (maps.edge_point[fr.corner_edges[i]] >= 0) {
            for (uint32_t j = 0; j < n; ++j)
              out[w * n + j] = (in[uint64_t{i} * n + j] + in[uint64_t{next} * n + j]) * 0.5f;
            ++w;
          }
        }
      }
    }
  });
}

int Subdivide_normals(Geometry* out) {
  VectorArray n = MeshOps_vertex_normals(out);
  if (VectorArray_length(&n) != Geometry_point_count(out)) {
    VectorArray_free(&n);
    return 0;
  }
  VectorArray_free(&out->normals);
  out->normals = n;
  out->has_normals = 1;
  return 1;
}

}  // namespace brim
