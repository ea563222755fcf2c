// The stages around the relaxation passes: guide directions taken from the
// nearest mesh surface, the ease that spreads each changed cable's push
// smoothly along its runs, and the mesh fix that re-drapes or pushes out
// free stretches the push moved into a mesh, a collider or the ground.
#include <algorithm>
#include <cmath>

#include "cables/collide/cable_collide.h"
#include "cables/colliders/cable_colliders.h"
#include "cables/drape/cable_drape.h"
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Smooths raw pushes by comparing the current planes x, y, z with the starting planes x0, y0, z0,
// which are only read here. CableCollide_guide_dirs supplies the guide vectors that guided points
// are eased along, so it has to run before the ease. CableCollide_mesh_fix belongs after the ease,
// which would otherwise spread the fix's own moves as pushes. Current positions, kinds and radii
// use combined indices, starting positions and guides use moving indices, and the two differ by
// fixed_points.
constexpr uint32_t kEaseInline = 256;
constexpr uint32_t kGuidedReach = 10;
constexpr uint32_t kNoHint = 0xffffffffu;

// Per-point arrays of one cable's ease.
struct EaseArrays {
  float* s;
  float* dx;
  float* dy;
  float* dz;
  float* m;
};

// Guided runs go first because free runs take their end displacements from guided neighbours that
// are already eased. The arrays in a keep the pushes as they were on entry, so a point rewritten
// early doesn't feed into later ones. Held points are not written.
void ease_cable(CableCollideState* st, uint64_t j, EaseArrays a) {
  const uint64_t comb = st->fixed_cables + j;
  const uint32_t from = st->cable_offsets[comb], to = st->cable_offsets[comb + 1];
  const uint32_t n = to - from;
  const uint64_t m0 = from - st->fixed_points;  // moving index of the first point
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t k = from + i, mi = m0 + i;
    if (i == 0) {
      a.s[0] = 0.0f;
    } else {
      const float ex = st->x0[mi] - st->x0[mi - 1], ey = st->y0[mi] - st->y0[mi - 1], ez = st->z0[mi] - st->z0[mi - 1];
      a.s[i] = a.s[i - 1] + std::sqrt(ex * ex + ey * ey + ez * ez);
    }
    a.dx[i] = st->x[k] - st->x0[mi];
    a.dy[i] = st->y[k] - st->y0[mi];
    a.dz[i] = st->z[k] - st->z0[mi];
    a.m[i] = std::sqrt(a.dx[i] * a.dx[i] + a.dy[i] * a.dy[i] + a.dz[i] * a.dz[i]);
  }
  const uint8_t* kind = st->kind + from;
  // Guided runs first.
  if (st->guided) {
    for (uint32_t e = 0; e < n;) {
      if (kind[e] != kCableCollideGuided) {
        ++e;
        continue;
      }
      uint32_t end = e;
      while (end < n && kind[end] == kCableCollideGuided) ++end;
      const uint32_t count = end - e;
      const float w = count > 1 ? (a.s[end - 1] - a.s[e]) / float(count - 1) : 0.0f;
      // S is the square of three mean spacings, so an uncapped push fades out three points away:
      // with w 0.1 and a push of 0.09, the neighbour at 0.1 gets 0.09 - 1.0 * 0.01 = 0.08. The
      // small addend keeps S above zero when w is 0.
      const float S = 9.0f * w * w + 1e-12f;
      for (uint32_t k = e; k < end; ++k) {
        const uint64_t mk = m0 + k;
        float o = a.m[k];
        const uint32_t qlo = k >= e + kGuidedReach ? k - kGuidedReach : e;
        const uint32_t qhi = std::min(end, k + kGuidedReach + 1);
        // Limits how sharply the falloff may bend. A larger stiffness or radius lowers the cap and
        // spreads the push wider, up to kGuidedReach points each way.
        const float cap = 1.0f / (2.0f * st->stiffness * st->r[from + k] + 1e-9f);
        for (uint32_t q = qlo; q < qhi; ++q) {
          if (q == k || !(a.m[q] > o)) continue;
          const float ds = a.s[q] - a.s[k];
          o = std::max(o, a.m[q] - std::min(a.m[q] / S, cap) * ds * ds);
        }
        const float g[3] = {st->gx[mk], st->gy[mk], st->gz[mk]};
        if (o > a.m[k] && g[0] * g[0] + g[1] * g[1] + g[2] * g[2] > 0.25f) {
          st->x[from + k] = st->x0[mk] + o * g[0];
          st->y[from + k] = st->y0[mk] + o * g[1];
          st->z[from + k] = st->z0[mk] + o * g[2];
        }
      }
      e = end;
    }
  }
  // Then the free runs.
  for (uint32_t e = 0; e < n;) {
    if (kind[e] != kCableCollideFree) {
      ++e;
      continue;
    }
    uint32_t end = e;
    while (end < n && kind[end] == kCableCollideFree) ++end;
    const bool at_start = e == 0, at_end = end == n;
    // P and Q are the arc positions of the points bounding the run, where its own pushes fade to
    // zero. Towards an open cable end there is no such point, and pushes carry on at full weight.
    const float P = at_start ? a.s[0] : a.s[e - 1];
    const float Q = at_end ? a.s[n - 1] : a.s[end];
    float start_d[3] = {0, 0, 0}, end_d[3] = {0, 0, 0};
    if (!at_start && kind[e - 1] == kCableCollideGuided) {
      const uint64_t k = from + e - 1, mk = m0 + e - 1;
      start_d[0] = st->x[k] - st->x0[mk], start_d[1] = st->y[k] - st->y0[mk], start_d[2] = st->z[k] - st->z0[mk];
    }
    if (!at_end && kind[end] == kCableCollideGuided) {
      const uint64_t k = from + end, mk = m0 + end;
      end_d[0] = st->x[k] - st->x0[mk], end_d[1] = st->y[k] - st->y0[mk], end_d[2] = st->z[k] - st->z0[mk];
    }
    // An open end copies the opposite neighbour's displacement, so the boundary part shifts the
    // whole run by one equal amount.
    if (at_start)
      for (int c = 0; c < 3; ++c) start_d[c] = end_d[c];
    else if (at_end)
      for (int c = 0; c < 3; ++c) end_d[c] = start_d[c];
    const bool boundary = start_d[0] != 0.0f || start_d[1] != 0.0f || start_d[2] != 0.0f || end_d[0] != 0.0f ||
                          end_d[1] != 0.0f || end_d[2] != 0.0f;
    for (uint32_t l = e; l < end; ++l) {
      float V = a.m[l];
      float D[3] = {a.dx[l], a.dy[l], a.dz[l]};
      for (uint32_t q = e; q < end; ++q) {
        if (q == l || !(a.m[q] > 0.0f)) continue;
        // t falls linearly from 1 at q to 0 at the bounding point on l's side: with P at 0, q at 4
        // and l at 1 it is 0.25, so a push of 0.8 asks for 0.2 here. The length takes the largest
        // request instead of the sum, and the direction is weighted by t squared so that near
        // pushes dominate.
        float t;
        if (a.s[l] < a.s[q])
          t = at_start ? 1.0f : (a.s[l] - P) / (a.s[q] - P + 1e-12f);
        else
          t = at_end ? 1.0f : (Q - a.s[l]) / (Q - a.s[q] + 1e-12f);
        D[0] += t * t * a.dx[q];
        D[1] += t * t * a.dy[q];
        D[2] += t * t * a.dz[q];
        V = std::max(V, t * a.m[q]);
      }
      const uint64_t k = from + l, mk = m0 + l;
      const float dl = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
      // Opposing pushes can cancel and leave no direction; the point then keeps the position it
      // had on entry.
      if (V > 0.0f && dl > 1e-12f) {
        st->x[k] = st->x0[mk] + V * D[0] / dl;
        st->y[k] = st->y0[mk] + V * D[1] / dl;
        st->z[k] = st->z0[mk] + V * D[2] / dl;
      }
      if (boundary) {
        // Blends from the displacement at P to the one at Q, so the run meets both neighbours
        // without a step. Coincident bounds would divide by zero and take the average.
        const float c = P >= Q ? 0.5f : std::clamp((a.s[l] - P) / (Q - P), 0.0f, 1.0f);
        st->x[k] += c * end_d[0] + (1.0f - c) * start_d[0];
        st->y[k] += c * end_d[1] + (1.0f - c) * start_d[1];
        st->z[k] += c * end_d[2] + (1.0f - c) * start_d[2];
      }
    }
    e = end;
  }
}

// Tests for a displacement above about 1e-6. k is a combined index and has to belong to a moving
// cable, or the subtraction wraps.
bool moved(const CableCollideState* st, uint64_t k) {
  const uint64_t m = k - st->fixed_points;
  const float dx = st->x[k] - st->x0[m], dy = st->y[k] - st->y0[m], dz = st->z[k] - st->z0[m];
  return dx * dx + dy * dy + dz * dz > 1e-12f;
}

}  // namespace

// A guided point without a usable hit within 1.5 radii is skipped, and its guide keeps the value
// it had on entry.
void CableCollide_guide_dirs(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableCollideState* st = static_cast<CableCollideState*>(ctx);
  const CableScene* scene = st->scene;
  if (!scene || !scene->mesh || !scene->mesh->bvh || !st->guided) return;
  CableUpFrame frame;
  CableBuilder_up_frame_init(&frame, scene, scene->up);
  uint32_t hint = kNoHint;
  for (uint64_t m = lo; m < hi; ++m) {
    const uint64_t k = st->fixed_points + m;
    if (st->kind[k] != kCableCollideGuided) continue;
    const float p[3] = {st->x[k], st->y[k], st->z[k]};
    const float s = 1.5f * st->r[k];
    const float height = p[0] * scene->up[0] + p[1] * scene->up[1] + p[2] * scene->up[2];
    if (CableBuilder_grid_is_clear(&frame, p, height - s, s)) continue;
    const ClosestHit hit = Bvh_closest_point_hint(scene->mesh->bvh, p, s, hint);
    if (!hit.found) continue;
    const float* nv = hit.direction;
    const float n2 = nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2];
    if (!(n2 > 0.5f)) continue;
    hint = uint32_t(hit.primitive);
    const float v[3] = {p[0] - hit.point[0], p[1] - hit.point[1], p[2] - hit.point[2]};
    const float v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const float dot = v[0] * nv[0] + v[1] * nv[1] + v[2] * nv[2];
    // The offset from the surface points outward only in front of it. Behind the surface it points
    // inward and on the surface it has no length, so the hit's own direction is used there.
    const float* src = (dot > 0.0f && v2 > 1e-14f) ? v : nv;
    const float inv = 1.0f / std::sqrt(src == v ? v2 : n2);
    st->gx[m] = src[0] * inv;
    st->gy[m] = src[1] * inv;
    st->gz[m] = src[2] * inv;
  }
}

void CableCollide_ease(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableCollideState* st = static_cast<CableCollideState*>(ctx);
  float buffer[5 * kEaseInline];
  for (uint64_t j = lo; j < hi; ++j) {
    if (!st->changed[j]) continue;
    const uint64_t comb = st->fixed_cables + j;
    const uint32_t n = st->cable_offsets[comb + 1] - st->cable_offsets[comb];
    if (n < 2) continue;
    float* block = buffer;
    float* owned = nullptr;
    if (n > kEaseInline) {
      owned = static_cast<float*>(Heap_alloc_array(uint64_t(n) * 5, sizeof(float)));
      // On a failed allocation this cable keeps its uneased positions and the others go on.
      if (!owned) continue;
      block = owned;
    }
    ease_cable(st, j, EaseArrays{block, block + n, block + 2 * n, block + 3 * n, block + 4 * n});
    Heap_free(owned);
  }
}

void CableCollide_mesh_fix(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  CableCollideState* st = static_cast<CableCollideState*>(ctx);
  const CableScene* scene = st->scene;
  if (!scene) return;
  const float* up = scene->up;
  for (uint64_t j = lo; j < hi; ++j) {
    if (!st->changed[j]) continue;
    const uint64_t comb = st->fixed_cables + j;
    const uint32_t from = st->cable_offsets[comb], to = st->cable_offsets[comb + 1];
    for (uint32_t e = from; e < to;) {
      if (st->kind[e] != kCableCollideFree) {
        ++e;
        continue;
      }
      uint32_t end = e;
      while (end < to && st->kind[end] == kCableCollideFree) ++end;
      bool conflict = false;
      for (uint32_t k = e; k < end && !conflict; ++k) {
        // Points that were not pushed can't trigger a re-drape, so an untouched stretch stays as
        // it was even where it meets the mesh.
        if (!moved(st, k)) continue;
        const float p[3] = {st->x[k], st->y[k], st->z[k]};
        conflict = CableBuilder_point_near_mesh(scene, st->r[k], p) || CableBuilder_point_near_collider(scene, p, st->r[k]);
      }
      if (conflict) {
        // The drape takes the run plus one bounding point on each side, end - e + 2 points. A run
        // open at either end is left to the push-out below, and one that reaches the cable's end
        // is the last, so the loop can stop.
        if (end >= to) break;
        if (e > from)
          CableBuilder_drape_ex(scene, up, st->r[e], st->x + (e - 1), st->y + (e - 1), st->z + (e - 1),
                                end - e + 2, 0, nullptr, 0, 2);
      }
      e = end;
    }
    for (uint32_t k = from; k < to; ++k) {
      if (st->kind[k] != kCableCollideFree || !moved(st, k)) continue;
      const float r = st->r[k];
      CableBuilder_push_out_all(scene, r, st->x + k, st->y + k, st->z + k, 1);
      if (scene->ground_on) {
        // The ground comes after the push-out so that its lift has the last word. With ground
        // height 0, radius 0.02 and a centre at 0.005 along a unit up, t is 0.015.
        const float t = r + scene->ground_height - (st->x[k] * up[0] + st->y[k] * up[1] + st->z[k] * up[2]);
        if (t > 0.0f) {
          st->x[k] += t * up[0];
          st->y[k] += t * up[1];
          st->z[k] += t * up[2];
        }
      }
    }
  }
}

}  // namespace brim
