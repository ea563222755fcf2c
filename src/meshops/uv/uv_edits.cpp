// Edits of an existing UV channel: fit, flip, rotate and transform. They
// touch u and v of every entry, whatever the channel's domain.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/uv/uv.h"
#include "meshops/uv/uv_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The entries to edit, or 0 when there is no channel to edit.
uint64_t Editable(const Geometry* g) { return g && g->has_uvs ? VectorArray_length(&g->uvs) : 0; }

// Runs edit(u, v, lo, hi) over the channel's entries.
template <class Edit>
void Edit_entries(Geometry* g, uint64_t n, Edit&& edit) {
  float* u = g->uvs.x.data;
  float* v = g->uvs.y.data;
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, kUvGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { edit(u, v, lo, hi); });
}

struct Range2 {
  float min_u, max_u, min_v, max_v;
};

// Folding in entry order keeps a NaN's effect the same for any split.
inline void Fold(Range2& r, float u, float v) {
  r.min_u = u < r.min_u ? u : r.min_u;
  r.max_u = u > r.max_u ? u : r.max_u;
  r.min_v = v < r.min_v ? v : r.min_v;
  r.max_v = v > r.max_v ? v : r.max_v;
}

}  // namespace

void MeshOps_uv_fit(Geometry* g) {
  const uint64_t n = Editable(g);
  if (n == 0) return;
  const float* u = g->uvs.x.data;
  const float* v = g->uvs.y.data;
  const Range2 first{u[0], u[0], v[0], v[0]};
  const Range2 r = Parallel_reduce_ordered(
      0, n, kUvGrain, first,
      [&](uint64_t lo, uint64_t hi) {
        Range2 part = first;
        for (uint64_t i = lo; i < hi; ++i) Fold(part, u[i], v[i]);
        return part;
      },
      [](Range2 a, const Range2& b) {
        Fold(a, b.min_u, b.min_v);
        Fold(a, b.max_u, b.max_v);
        return a;
      });
  const float inv_u = Uv_inverse_extent(r.min_u, r.max_u);
  const float inv_v = Uv_inverse_extent(r.min_v, r.max_v);
  Edit_entries(g, n, [&](float* uu, float* vv, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      uu[i] = (uu[i] - r.min_u) * inv_u;
      vv[i] = (vv[i] - r.min_v) * inv_v;
    }
  });
}

void MeshOps_uv_flip(Geometry* g, int32_t flip_u, int32_t flip_v) {
  const uint64_t n = Editable(g);
  if (n == 0 || (flip_u == 0 && flip_v == 0)) return;
  Edit_entries(g, n, [&](float* u, float* v, uint64_t lo, uint64_t hi) {
    if (flip_u)
      for (uint64_t i = lo; i < hi; ++i) u[i] = 1.0f - u[i];
    if (flip_v)
      for (uint64_t i = lo; i < hi; ++i) v[i] = 1.0f - v[i];
  });
}

void MeshOps_uv_rotate(Geometry* g, float angle) {
  const uint64_t n = Editable(g);
  if (n == 0 || angle == 0.0f) return;
  const float c = std::cos(angle), s = std::sin(angle);
  Edit_entries(g, n, [&](float* u, float* v, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float du = u[i] - 0.5f, dv = v[i] - 0.5f;
      u[i] = c * du - s * dv + 0.5f;
      v[i] = s * du + c * dv + 0.5f;
    }
  });
}

void MeshOps_uv_transform(Geometry* g, Vec2 offset, Vec2 scale) {
  const uint64_t n = Editable(g);
  if (n == 0 || (scale.x == 1.0f && scale.y == 1.0f && offset.x == 0.0f && offset.y == 0.0f)) return;
  Edit_entries(g, n, [&](float* u, float* v, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      u[i] = std::fma(u[i], scale.x, offset.x);
      v[i] = std::fma(v[i], scale.y, offset.y);
    }
  });
}

}  // namespace brim
