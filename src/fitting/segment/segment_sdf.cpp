// Shape diameter of faces: frames, the inward ray cone, the fill of faces
// without a value, the face adjacency and the bilateral smoothing.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fitting/segment/segment.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Measures how thick a mesh is behind each face and turns that into an even per-face signal.
// Segment_face_frames writes centroids and normals into SegmentFaces, and Segment_shape_diameters
// reads them to cast rays and set sdf and valid, so the frames must come first.
// Segment_fill_missing_sdf gives the remaining faces a value by walking the edge topology, while
// Segment_smooth averages over the DualGraph that DualGraph_build makes from such a topology.
// Segment_normalize rescales a float array to 0..1. The frame, ray and smoothing passes run in
// parallel, and each face writes only its own entries.
constexpr uint64_t kFaceGrain = 512;
constexpr uint32_t kMaxSmoothPasses = 16;
// Sizes the stack arrays of ray offsets and hits, so the ray count is clamped to it before use.
constexpr int32_t kMaxRays = 128;

// Reorders v in place and needs n of at least 1. An even count averages the middle pair: {1, 2, 4,
// 9} gives 3.
float Median(float* v, size_t n) {
  std::sort(v, v + n);
  return n % 2 ? v[n / 2] : 0.5f * (v[n / 2 - 1] + v[n / 2]);
}

Vec3 Unit_or_zero(Vec3 v) {
  // Lengths under 1e-6 become zero, which callers test for; NaN fails the comparison and stays
  // NaN.
  const float l2 = Vec3_dot(v, v);
  return l2 < 1e-12f ? Vec3{0, 0, 0} : Vec3_scale(v, 1.0f / std::sqrt(l2));
}

}  // namespace

void Segment_face_frames(const Geometry* mesh, uint32_t face_count, SegmentFaces* f) {
  Parallel_for(0, face_count, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t face = lo; face < hi; ++face) {
      const int32_t c0 = mesh->face_offsets.data[face], c1 = mesh->face_offsets.data[face + 1];
      const uint64_t np = Geometry_point_count(mesh);
      float sx = 0, sy = 0, sz = 0, Nx = 0, Ny = 0, Nz = 0;
      const int32_t k = c1 - c0;
      for (int32_t j = 0; j < k; ++j) {
        const uint32_t pi = static_cast<uint32_t>(mesh->corner_points.data[c0 + j]);
        const uint32_t si = static_cast<uint32_t>(mesh->corner_points.data[c0 + (j + 1) % k]);
        if (pi >= np || si >= np) continue;
        const Vec3 p = VectorArray_get(&mesh->positions, pi), s = VectorArray_get(&mesh->positions, si);
        sx += p.x, sy += p.y, sz += p.z;
        // Newell's sum over the edges copes with concave and slightly bent faces. A
        // counter-clockwise unit square in the xy plane gives (0, 0, 2), twice its area along the
        // normal.
        Nx += (p.y - s.y) * (p.z + s.z);
        Ny += (p.z - s.z) * (p.x + s.x);
        Nz += (p.x - s.x) * (p.y + s.y);
      }
      const float inv = k > 0 ? 1.0f / static_cast<float>(k) : 0.0f;
      f->cx[face] = sx * inv, f->cy[face] = sy * inv, f->cz[face] = sz * inv;
      const float n2 = Nx * Nx + Ny * Ny + Nz * Nz;
      const float L = n2 > 1e-30f ? std::sqrt(n2) : 0.0f;
      if (L > 1e-20f) {
        f->nx[face] = Nx / L, f->ny[face] = Ny / L, f->nz[face] = Nz / L;
      } else {
        // The zero normal marks a degenerate face, which Segment_shape_diameters leaves at sdf -1
        // and valid 0.
        f->nx[face] = f->ny[face] = f->nz[face] = 0.0f;
      }
    }
  });
}

void Segment_shape_diameters(const Geometry* mesh, const Bvh* tree, uint32_t face_count, float cone_angle,
                             int32_t ray_count, SegmentFaces* f) {
  const Bounds b = Geometry_bounds(mesh);
  float ex = b.max.x - b.min.x, ey = b.max.y - b.min.y, ez = b.max.z - b.min.z;
  if (!(b.max.x >= b.min.x && b.max.y >= b.min.y && b.max.z >= b.min.z)) ex = ey = ez = 0;
  float S = std::sqrt(ex * ex + ey * ey + ez * ez);
  if (!(S > 0.0f)) S = 1.0f;
  // Scales with the bounding diagonal S but never drops below 1e-5. It sets both the lift of the
  // ray origin and the shortest accepted hit.
  const float eps = std::max(1e-5f, 1e-4f * S);
  const int32_t n = std::clamp(ray_count, 1, kMaxRays);
  float u[kMaxRays], v[kMaxRays];
  for (int32_t j = 0; j < n; ++j) {
    // The golden angle, about 137.5 degrees per ray, spreads the rays over a disc without lining
    // them up. Ray 0 is the cone's axis, and r stays below 1, so no ray leaves the cone.
    const double theta = (3.0 - std::sqrt(5.0)) * j * 3.14159265358979323846;
    const double r = static_cast<double>(j) / n;
    u[j] = static_cast<float>(std::cos(theta) * r);
    v[j] = static_cast<float>(std::sin(theta) * r);
  }
  // NaN stays NaN here: every ray direction is then NaN and nothing counts.
  const float angle = std::isnan(cone_angle) ? cone_angle : std::clamp(cone_angle, 1.0f, 179.0f);
  // Tangent of the half angle, the disc radius at unit distance. The clamp to 179 degrees keeps
  // the half angle at 89.5 or less, short of the pole at 90.
  const float t = std::tan(angle * 0.5f * 0.017453292f);
  Parallel_for(0, face_count, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    float dist[kMaxRays], dev[kMaxRays];
    for (uint64_t face = lo; face < hi; ++face) {
      const Vec3 nrm{f->nx[face], f->ny[face], f->nz[face]};
      f->sdf[face] = -1.0f;
      f->valid[face] = 0;
      if (Vec3_dot(nrm, nrm) < 1e-20f) continue;
      const Vec3 d = Vec3_scale(nrm, -1.0f);
      // The helper axis must not be nearly parallel to d, or the cross product below would vanish.
      const Vec3 h = std::fabs(d.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
      Vec3 e1 = Unit_or_zero(Vec3_cross(d, h));
      if (Vec3_dot(e1, e1) == 0.0f) e1 = Vec3{1, 0, 0};
      const Vec3 e2 = Unit_or_zero(Vec3_cross(d, e1));
      // Starting slightly inside the face keeps the ray from meeting the face it leaves.
      const Vec3 o = Vec3_add(Vec3{f->cx[face], f->cy[face], f->cz[face]}, Vec3_scale(d, eps));
      const float origin[3] = {o.x, o.y, o.z};
      int32_t hits = 0;
      for (int32_t j = 0; j < n; ++j) {
        const Vec3 dir =
            Unit_or_zero(Vec3_add(d, Vec3_scale(Vec3_add(Vec3_scale(e1, u[j]), Vec3_scale(e2, v[j])), t)));
        if (Vec3_dot(dir, dir) == 0.0f) continue;
        const float dd[3] = {dir.x, dir.y, dir.z};
        const RayHit hit = Bvh_cast_ray(tree, origin, dd, 1, 0, eps * 0.25f, S, 1, 0.0f, 0.0f);
        if (!hit.hit) continue;
        const float D = hit.distance;
        if (!(D > eps * 0.25f && D < S && std::isfinite(D) && D >= 2 * eps)) continue;
        // Counts only walls met from behind, whose normal points along the ray, as the far side of
        // a solid does.
        if (!(hit.normal[0] * dir.x + hit.normal[1] * dir.y + hit.normal[2] * dir.z > 0.0f)) continue;
        dist[hits++] = D;
      }
      if (hits == 0) continue;
      // Median sorts dist, which is harmless because the later loops do not rely on ray order.
      // Hits {1, 2, 3, 4, 20} give m 3 and mad 1, so H is 1.5 and the mean of 2, 3 and 4 is
      // stored. An H of zero keeps every hit.
      const float m = Median(dist, static_cast<size_t>(hits));
      for (int32_t j = 0; j < hits; ++j) dev[j] = std::fabs(dist[j] - m);
      const float mad = Median(dev, static_cast<size_t>(hits));
      const float H = std::max(1.5f * mad, 0.0f);
      double sum = 0.0;
      int32_t kept = 0;
      for (int32_t j = 0; j < hits; ++j)
        if (H == 0.0f || std::fabs(dist[j] - m) <= H) {
          sum += dist[j];
          ++kept;
        }
      if (kept > 0) {
        f->sdf[face] = static_cast<float>(sum / kept);
        f->valid[face] = 1;
      }
    }
  });
}

void DualGraph_free(DualGraph* g) {
  Heap_free(g->offsets);
  Heap_free(g->neighbors);
  g->offsets = g->neighbors = nullptr;
}

int DualGraph_build(const EdgeTopology* t, uint32_t F, DualGraph* out) {
  out->offsets = static_cast<uint32_t*>(Heap_calloc(uint64_t{F} + 1, sizeof(uint32_t)));
  if (!out->offsets) return 0;
  // Accepts only edges between two different faces below F. Both passes must use this same test,
  // or the second would write past the ranges counted by the first.
  auto pair = [&](uint32_t e, uint32_t* a, uint32_t* b) {
    const uint32_t* faces;
    uint32_t count;
    if (!EdgeTopology_edge_faces(t, e, &faces, &count) || count != 2) return false;
    *a = faces[0], *b = faces[1];
    return *a != *b && *a < F && *b < F;
  };
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t a, b;
    if (!pair(e, &a, &b)) continue;
    // Counting one slot ahead lets the prefix sum turn counts into start offsets. For the pairs
    // (0,1) and (1,2) with F 3, the offsets become 0, 1, 3, 4.
    ++out->offsets[a + 1];
    ++out->offsets[b + 1];
  }
  for (uint32_t i = 0; i < F; ++i) out->offsets[i + 1] += out->offsets[i];
  out->neighbors = static_cast<uint32_t*>(Heap_alloc((uint64_t{out->offsets[F]} + 1) * sizeof(uint32_t)));
  // Write cursors, one per face, so the offsets themselves stay intact while neighbors is filled.
  std::vector<uint32_t> fillp(out->offsets, out->offsets + F);
  if (!out->neighbors) {
    DualGraph_free(out);
    return 0;
  }
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t a, b;
    if (!pair(e, &a, &b)) continue;
    out->neighbors[fillp[a]++] = b;
    out->neighbors[fillp[b]++] = a;
  }
  return 1;
}

int Segment_fill_missing_sdf(const EdgeTopology* t, float* sdf, uint8_t* valid, uint32_t F) {
  // Smallest usable value, the fallback for faces that no filled neighbour reaches.
  float m = 0.0f;
  bool any = false;
  for (uint32_t i = 0; i < F; ++i)
    if (valid[i] && std::isfinite(sdf[i]) && sdf[i] >= 0.0f && (!any || sdf[i] < m)) {
      m = sdf[i];
      any = true;
    }
  if (!any) {
    for (uint32_t i = 0; i < F; ++i) sdf[i] = 0.0f, valid[i] = 1;
    return 1;
  }
  // Values spread in place, so a face filled earlier in a round already counts for later ones and
  // the result depends on face order. Unlike the dual graph, this also crosses edges with more
  // than two faces.
  for (uint32_t round = 0; round < F; ++round) {
    bool filled = false;
    for (uint32_t face = 0; face < F; ++face) {
      if (valid[face]) continue;
      const uint32_t* edges;
      uint32_t ne;
      if (!EdgeTopology_face_edges(t, face, &edges, &ne)) continue;
      double sum = 0.0;
      uint32_t count = 0;
      for (uint32_t k = 0; k < ne; ++k) {
        const uint32_t* faces;
        uint32_t nf;
        if (!EdgeTopology_edge_faces(t, edges[k], &faces, &nf)) continue;
        for (uint32_t q = 0; q < nf; ++q)
          if (faces[q] != face && faces[q] < F && valid[faces[q]]) {
            sum += sdf[faces[q]];
            ++count;
          }
      }
      if (count) {
        sdf[face] = static_cast<float>(sum / count);
        valid[face] = 1;
        filled = true;
      }
    }
    if (!filled) break;
  }
  // Also replaces NaN, infinite or negative values that were flagged valid, so every face ends
  // with a finite value of at least 0.
  for (uint32_t i = 0; i < F; ++i)
    if (!valid[i] || !std::isfinite(sdf[i]) || sdf[i] < 0.0f) sdf[i] = m, valid[i] = 1;
  return 1;
}

void Segment_smooth(const DualGraph* g, float* sdf, uint32_t F) {
  // Larger meshes get more passes: 8000 faces give sqrt(4) + 1 = 3, and the cap is reached at
  // 450000.
  const uint32_t passes = std::min<uint32_t>(static_cast<uint32_t>(std::sqrt(F / 2000.0)) + 1, kMaxSmoothPasses);
  std::vector<float> other(F);
  float* src = sdf;
  float* dst = other.data();
  const float spatial = std::exp(-1.0f);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    Parallel_for(0, F, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t a = lo; a < hi; ++a) {
        const float s = src[a];
        const uint32_t b0 = g->offsets[a], b1 = g->offsets[a + 1];
        if (b0 == b1) {
          dst[a] = s;
          continue;
        }
        float msd = 0.0f;
        for (uint32_t k = b0; k < b1; ++k) {
          const float dv = src[g->neighbors[k]] - s;
          msd += dv * dv;
        }
        msd /= static_cast<float>(b1 - b0);
        // The mean squared difference sets the width, so smoothing adapts to local contrast. The
        // floor avoids 0/0 where all neighbours equal the face.
        const float sigma2 = 2.0f * std::max(msd, 1e-20f);
        float wsum = 0.0f, vsum = 0.0f;
        for (uint32_t k = b0; k < b1; ++k) {
          const float sn = src[g->neighbors[k]], dv = sn - s;
          const float w = spatial * std::exp(-dv * dv / sigma2);
          wsum += w;
          vsum += w * sn;
        }
        // The face itself weighs 1. With s 1 and one neighbour of 2, w is about 0.223 and the
        // result about 1.18.
        dst[a] = (s + vsum) / (1.0f + wsum);
      }
    });
    std::swap(src, dst);
  }
  // After an odd number of passes the latest values lie in the scratch buffer.
  if (src != sdf) std::copy(src, src + F, sdf);
}

void Segment_normalize(float* v, uint64_t n) {
  if (n == 0) return;
  // Must precede the range search; replaced entries then count as 0 in the minimum and maximum.
  for (uint64_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) v[i] = 0.0f;
  float lo = v[0], hi = v[0];
  for (uint64_t i = 1; i < n; ++i) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
  if (hi > lo) {
    const float inv = 1.0f / (hi - lo);
    for (uint64_t i = 0; i < n; ++i) v[i] = std::clamp((v[i] - lo) * inv, 0.0f, 1.0f);
  } else {
    for (uint64_t i = 0; i < n; ++i) v[i] = 0.0f;
  }
}

}  // namespace brim
