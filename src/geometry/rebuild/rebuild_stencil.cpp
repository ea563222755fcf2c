// The stencil rule: subdivision's new values computed from the old mesh's
// faces and edges with implicit weights, so a pass needs no source list per
// new element. Every new value reads old values only (face points are
// written first because the smooth rules read them back), and each loop
// writes disjoint elements in fixed blocks, so the worker count never
// changes a result.
#include <cstring>

#include "geometry/rebuild/rebuild_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kGrain = 8192;

template <int W>
struct Val {
  float v[W];
};

// W float columns: component j of element i at col[j][i].
template <int W>
struct Columns {
  const float* const* in;
  float* const* out;
  Val<W> read(uint64_t i) const {
    Val<W> r;
    for (int j = 0; j < W; ++j) r.v[j] = in[j][i];
    return r;
  }
  Val<W> read_new(uint64_t i) const {
    Val<W> r;
    for (int j = 0; j < W; ++j) r.v[j] = out[j][i];
    return r;
  }
  void write(uint64_t i, const Val<W>& x) const {
    for (int j = 0; j < W; ++j) out[j][i] = x.v[j];
  }
};

// W floats per element, packed.
template <int W>
struct Packed {
  const float* in;
  float* out;
  Val<W> read(uint64_t i) const {
    Val<W> r;
    for (int j = 0; j < W; ++j) r.v[j] = in[i * W + j];
    return r;
  }
  Val<W> read_new(uint64_t i) const {
    Val<W> r;
    for (int j = 0; j < W; ++j) r.v[j] = out[i * W + j];
    return r;
  }
  void write(uint64_t i, const Val<W>& x) const {
    for (int j = 0; j < W; ++j) out[i * W + j] = x.v[j];
  }
};

inline int64_t Edge_point(const RebuildStencil& s, uint64_t e) {
  return s.edge_point ? s.edge_point[e] : static_cast<int64_t>(s.points + e);
}
inline int64_t Face_point(const RebuildStencil& s, uint64_t f) {
  return s.face_point ? s.face_point[f] : static_cast<int64_t>(s.points + s.edges + f);
}
// The first new corner of a subdivided or kept face.
inline uint64_t First_corner(const RebuildStencil& s, uint64_t f) {
  return s.new_offsets ? s.new_offsets[s.first_face[f]] : uint64_t{4} * s.offsets[f];
}

// The smooth rule of an old point, from its corners and edges.
template <int W, class A>
Val<W> Smooth_vertex(const RebuildStencil& s, const A& a, uint64_t pt) {
  const uint32_t c0 = s.point_corner_offsets[pt], c1 = s.point_corner_offsets[pt + 1];
  const uint32_t e0 = s.point_edge_offsets[pt], e1 = s.point_edge_offsets[pt + 1];
  const uint32_t kf = c1 - c0, ke = e1 - e0;
  const Val<W> P = a.read(pt);
  // One walk over the edges gathers what every rule needs: the counts, the
  // other ends along boundary and non-manifold edges, and the midpoints.
  uint32_t boundary = 0, crease = 0;
  Val<W> along_boundary{}, along_crease{}, mid{};
  for (uint32_t k = e0; k < e1; ++k) {
    const RebuildStencilEdge& e = s.edge_list[s.point_edges[k]];
    const Val<W> q = a.read(e.point_lo == pt ? e.point_hi : e.point_lo);
    if (e.face_count == 1) {
      ++boundary;
      for (int j = 0; j < W; ++j) along_boundary.v[j] += q.v[j];
    } else if (e.face_count > 2) {
      ++crease;
      for (int j = 0; j < W; ++j) along_crease.v[j] += q.v[j];
    }
    for (int j = 0; j < W; ++j) mid.v[j] += (P.v[j] + q.v[j]) * 0.5f;
  }
  // Creases and boundaries: three quarters of the point and an eighth of
  // each neighbour along the crease.
  auto crease_rule = [&](const Val<W>& x) {
    Val<W> r;
    for (int j = 0; j < W; ++j) r.v[j] = (6.0f * P.v[j] + x.v[j]) * 0.125f;
    return r;
  };
  if (boundary == 0 && crease == 2 && ke < kf) return crease_rule(along_crease);
  if (boundary == 2) return crease_rule(along_boundary);
  if (boundary > 2 || kf != ke || kf == 0) return P;
  Val<W> fp{};
  const uint64_t face_base = s.points + s.edges;
  for (uint32_t k = c0; k < c1; ++k) {
    const Val<W> q = a.read_new(face_base + s.corner_face[s.point_corners[k]]);
    for (int j = 0; j < W; ++j) fp.v[j] += q.v[j];
  }
  const float fke = static_cast<float>(ke), fkf = static_cast<float>(kf);
  Val<W> r;
  for (int j = 0; j < W; ++j) r.v[j] = (2.0f * mid.v[j] / fke + fp.v[j] / fkf + (fke - 3.0f) * P.v[j]) / fke;
  return r;
}

template <int W, class A>
void Points(const RebuildStencil& s, const A& a) {
  const bool smooth = s.smooth && s.point_edge_offsets && !s.edge_point;
  Parallel_for_from(kGrain, 0, s.faces, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const int64_t to = Face_point(s, f);
      if (to < 0) continue;
      const uint32_t b = s.offsets[f], t = s.offsets[f + 1];
      Val<W> sum{};
      for (uint32_t i = b; i < t; ++i) {
        const Val<W> q = a.read(s.corner_points[i]);
        for (int j = 0; j < W; ++j) sum.v[j] += q.v[j];
      }
      const float n = static_cast<float>(t - b);
      if (t > b)
        for (int j = 0; j < W; ++j) sum.v[j] /= n;
      a.write(static_cast<uint64_t>(to), sum);
    }
  });
  Parallel_for_from(kGrain, 0, s.edges, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const int64_t to = Edge_point(s, e);
      if (to < 0) continue;
      const RebuildStencilEdge& ed = s.edge_list[e];
      const Val<W> p = a.read(ed.point_lo), q = a.read(ed.point_hi);
      Val<W> r;
      // The edge's face entries: its listed corners' faces on a crowded
      // mesh, else face0 and face1.
      const bool listed = smooth && s.edge_corner_offsets;
      const uint32_t k0 = listed ? s.edge_corner_offsets[e] : 0;
      const uint32_t k = listed ? s.edge_corner_offsets[e + 1] - k0 : smooth ? static_cast<uint32_t>(ed.face_count) : 0;
      if (k < 2) {
        for (int j = 0; j < W; ++j) r.v[j] = (p.v[j] + q.v[j]) * 0.5f;
      } else {
        // Interior edges pull towards the faces on both sides.
        Val<W> fs{};
        const uint64_t face_base = s.points + s.edges;
        for (uint32_t m = 0; m < k; ++m) {
          const uint64_t face = listed ? s.corner_face[s.edge_corners[k0 + m]]
                                       : static_cast<uint64_t>(m == 0 ? ed.face0 : ed.face1);
          const Val<W> x = a.read_new(face_base + face);
          for (int j = 0; j < W; ++j) fs.v[j] += x.v[j];
        }
        const float w = k == 2 ? 0.25f : 0.5f / static_cast<float>(k);
        for (int j = 0; j < W; ++j) r.v[j] = (p.v[j] + q.v[j]) * 0.25f + fs.v[j] * w;
      }
      a.write(static_cast<uint64_t>(to), r);
    }
  });
  Parallel_for_from(kGrain, 0, s.points, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t pt = lo; pt < hi; ++pt) a.write(pt, smooth ? Smooth_vertex<W>(s, a, pt) : a.read(pt));
  });
}

// Other point types: old points copied, an edge point takes its lower
// end, a face point its first corner's point.
void Point_bytes(const RebuildStencil& s, uint64_t size, const uint8_t* src, uint8_t* dst) {
  std::memcpy(dst, src, s.points * size);
  for (uint64_t e = 0; e < s.edges; ++e) {
    const int64_t to = Edge_point(s, e);
    if (to >= 0) std::memcpy(dst + to * size, src + uint64_t{s.edge_list[e].point_lo} * size, size);
  }
  for (uint64_t f = 0; f < s.faces; ++f) {
    const int64_t to = Face_point(s, f);
    if (to >= 0) std::memcpy(dst + to * size, src + uint64_t{s.corner_points[s.offsets[f]]} * size, size);
  }
}

// Float corners, W floats each: the quad of old corner i takes (i, mean of
// i and next, face mean, mean of previous and i); a kept face keeps its
// corners and an inserted corner takes the mean of i and next.
template <int W>
void Corner_floats(const RebuildStencil& s, const float* in, float* out) {
  Parallel_for_from(kGrain, 0, s.faces, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    float mean[W];
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t b = s.offsets[f], t = s.offsets[f + 1];
      const float k = static_cast<float>(t - b);
      uint64_t w = First_corner(s, f);
      if (Face_point(s, f) >= 0) {
        for (int j = 0; j < W; ++j) mean[j] = 0.0f;
        for (uint32_t i = b; i < t; ++i)
          for (int j = 0; j < W; ++j) mean[j] += in[uint64_t{i} * W + j];
        for (int j = 0; j < W; ++j) mean[j] /= k;
        for (uint32_t i = b; i < t; ++i, w += 4) {
          const uint32_t next = i + 1 == t ? b : i + 1, prev = i == b ? t - 1 : i - 1;
          for (int j = 0; j < W; ++j) {
            const float v = in[uint64_t{i} * W + j];
            out[(w + 0) * W + j] = v;
            out[(w + 1) * W + j] = (v + in[uint64_t{next} * W + j]) * 0.5f;
            out[(w + 2) * W + j] = mean[j];
            out[(w + 3) * W + j] = (in[uint64_t{prev} * W + j] + v) * 0.5f;
          }
        }
      } else {
        for (uint32_t i = b; i < t; ++i) {
          const uint32_t next = i + 1 == t ? b : i + 1;
          for (int j = 0; j < W; ++j) out[w * W + j] = in[uint64_t{i} * W + j];
          ++w;
          if (s.edge_point[s.corner_edges[i]] >= 0) {
            for (int j = 0; j < W; ++j) out[w * W + j] = (in[uint64_t{i} * W + j] + in[uint64_t{next} * W + j]) * 0.5f;
            ++w;
          }
        }
      }
    }
  });
}

// Corners element by element as bytes. `sides`: the quad of corner i
// takes (i, 0, 0, previous), so a value on a side stays on its two halves;
// otherwise (i, i, the face's first corner, previous). Kept faces keep
// their corners and an inserted corner copies the one before it.
void Corner_bytes(const RebuildStencil& s, uint64_t size, const uint8_t* src, uint8_t* dst, bool sides) {
  Parallel_for_from(kGrain, 0, s.faces, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t b = s.offsets[f], t = s.offsets[f + 1];
      auto at = [&](uint64_t i) { return src + i * size; };
      uint64_t w = First_corner(s, f);
      if (Face_point(s, f) >= 0) {
        for (uint32_t i = b; i < t; ++i, w += 4) {
          const uint32_t prev = i == b ? t - 1 : i - 1;
          std::memcpy(dst + w * size, at(i), size);
          if (sides) {
            std::memset(dst + (w + 1) * size, 0, 2 * size);
          } else {
            std::memcpy(dst + (w + 1) * size, at(i), size);
            std::memcpy(dst + (w + 2) * size, at(b), size);
          }
          std::memcpy(dst + (w + 3) * size, at(prev), size);
        }
      } else {
        for (uint32_t i = b; i < t; ++i) {
          std::memcpy(dst + (w++) * size, at(i), size);
          if (s.edge_point[s.corner_edges[i]] >= 0) std::memcpy(dst + (w++) * size, at(i), size);
        }
      }
    }
  });
}

// New faces copy the value of the old face they split from.
void Face_bytes(const RebuildStencil& s, uint64_t size, const uint8_t* src, uint8_t* dst) {
  Parallel_for_from(kGrain, 0, s.faces, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      const uint32_t b = s.offsets[f], t = s.offsets[f + 1];
      const uint64_t first = s.first_face ? s.first_face[f] : b;
      const uint64_t n = Face_point(s, f) >= 0 ? t - b : 1;
      for (uint64_t j = 0; j < n; ++j) std::memcpy(dst + (first + j) * size, src + f * size, size);
    }
  });
}

template <template <int> class Kernel, class... Args>
void By_width(uint32_t width, Args&&... args) {
  switch (width) {
    case 1: return Kernel<1>::run(args...);
    case 2: return Kernel<2>::run(args...);
    case 3: return Kernel<3>::run(args...);
    default: return Kernel<4>::run(args...);
  }
}

template <int W>
struct PackedPoints {
  static void run(const RebuildStencil& s, const float* in, float* out) { Points<W>(s, Packed<W>{in, out}); }
};
template <int W>
struct PackedCorners {
  static void run(const RebuildStencil& s, const float* in, float* out) { Corner_floats<W>(s, in, out); }
};

uint64_t Old_count(const RebuildStencil& s, RebuildStencilTarget target) {
  switch (target) {
    case RebuildStencilTarget::kPoints: return s.points;
    case RebuildStencilTarget::kFaces: return s.faces;
    default: return s.corners;
  }
}

}  // namespace

void Rebuild_stencil_points(const RebuildStencil& s, const float* const in[3], float* const out[3]) {
  Points<3>(s, Columns<3>{in, out});
}

void Rebuild_stencil_carry(const RebuildMap& m, const void* in, uint64_t old_count, uint64_t n, uint64_t size,
                           uint32_t float_width, void* out) {
  const uint8_t* src = static_cast<const uint8_t*>(in);
  uint8_t* dst = static_cast<uint8_t*>(out);
  // Values that do not cover the old domain give zero rather than reads
  // past their end.
  if (!m.stencil || !src || old_count < Old_count(*m.stencil, m.target)) {
    std::memset(dst, 0, n * size);
    return;
  }
  const RebuildStencil& s = *m.stencil;
  const float* fin = reinterpret_cast<const float*>(src);
  float* fout = reinterpret_cast<float*>(dst);
  switch (m.target) {
    case RebuildStencilTarget::kPoints:
      if (float_width)
        By_width<PackedPoints>(float_width, s, fin, fout);
      else
        Point_bytes(s, size, src, dst);
      return;
    case RebuildStencilTarget::kFaces: Face_bytes(s, size, src, dst); return;
    case RebuildStencilTarget::kCorners:
      if (float_width)
        By_width<PackedCorners>(float_width, s, fin, fout);
      else
        Corner_bytes(s, size, src, dst, false);
      return;
    case RebuildStencilTarget::kSides: Corner_bytes(s, size, src, dst, true); return;
  }
}

void Rebuild_stencil_vectors(const RebuildMap& m, const VectorArray* in, VectorArray* out) {
  const float* const s[3] = {in->x.data, in->y.data, in->z.data};
  float* const d[3] = {out->x.data, out->y.data, out->z.data};
  const uint64_t n = VectorArray_length(out);
  if (m.target == RebuildStencilTarget::kPoints && m.stencil && VectorArray_length(in) >= m.stencil->points) {
    Rebuild_stencil_points(*m.stencil, s, d);
    return;
  }
  for (int c = 0; c < 3; ++c) Rebuild_stencil_carry(m, s[c], VectorArray_length(in), n, sizeof(float), 1, d[c]);
}

void Rebuild_use_stencil(Rebuild* b, const RebuildStencil* s, uint64_t side_hash) {
  if (!b) return;
  RebuildMap* maps[4] = {&b->point, &b->face, &b->corner, &b->side};
  const RebuildStencilTarget parts[4] = {RebuildStencilTarget::kPoints, RebuildStencilTarget::kFaces,
                                       RebuildStencilTarget::kCorners, RebuildStencilTarget::kSides};
  for (int k = 0; k < 4; ++k) {
    maps[k]->rule = RebuildRule::kStencil;
    maps[k]->stencil = s;
    maps[k]->target = parts[k];
  }
  b->sides_apart = 1;
  b->side_name_hash = side_hash;
}

}  // namespace brim
