// Edge rotation between two quads with a bad quality: the shared edge is
// replaced by another diagonal of their hexagon when that clearly raises
// the worse quality, stays on the surface and raises no valence. Also the
// face measures the repair stages share.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "geometry/record/geometry.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Rewires pairs of neighbouring quads without moving a vertex. Every pass lists the edges by a
// sorted key, counts valences from that list, and then visits each edge shared by two quads,
// trying the other two ways to cut their hexagon. Trials are written straight into the mesh's
// corner array and either kept or rolled back. Vertices of a rotated pair are locked until the
// next pass, because the list and the valences no longer fit them. Passes end early once one
// rotates nothing.
constexpr uint32_t kRotatePasses = 5;
// An edge is considered when its worse quad scores 0.3 or less. At 0.2 a replacement has to exceed
// 0.225, and in no case may it score 0.1 or less.
constexpr double kBadPair = 0.3, kGainNeeded = 0.025, kQualityFloor = 0.1;
constexpr uint32_t kValenceCap = 8, kValenceFloor = 3;
constexpr float kSurfaceReach = 0.3f;

struct EdgeEntry {
  uint64_t key;
  uint32_t corner;
  uint32_t to;
};

struct P3 {
  float x, y, z;
};

P3 Point(const Geometry* g, uint32_t v) { return {g->positions.x.data[v], g->positions.y.data[v], g->positions.z.data[v]}; }
P3 Sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Add(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 Cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(P3 a) { return std::sqrt(Dot(a, a)); }

// The key ignores direction, so both quads on an edge produce the same one: 7-3 and 3-7 both put 3
// in the upper half and 7 in the lower.
uint64_t EdgeKey(uint32_t a, uint32_t b) {
  const uint64_t lo = std::min(a, b), hi = std::max(a, b);
  return (lo << 32) | hi;
}

void QuadPoints(const Geometry* g, uint32_t corner0, P3 p[4]) {
  for (uint32_t k = 0; k < 4; ++k) p[k] = Point(g, static_cast<uint32_t>(g->corner_points.data[corner0 + k]));
}

double Quality(const P3 p[4]) {
  P3 n = Cross(Sub(p[2], p[0]), Sub(p[3], p[1]));
  const float nl = Length(n);
  if (nl < 1e-20f) return -1.0;
  n = {n.x / nl, n.y / nl, n.z / nl};
  float q = 1.0f;
  for (uint32_t i = 0; i < 4; ++i) {
    const P3 a = Sub(p[i], p[(i + 3) % 4]);
    const P3 b = Sub(p[(i + 1) % 4], p[i]);
    const float l = Length(a) * Length(b);
    const float qi = l > 1e-30f ? Dot(Cross(a, b), n) / l : -1.0f;
    q = std::min(q, qi);
  }
  return static_cast<double>(q);
}

// Scales by shortest over longest edge, so a 1 by 4 rectangle scores 0.25. A quality of zero or
// less stays unscaled, since a factor below 1 would make it look better.
double QualityRatio(const P3 p[4]) {
  const double q = Quality(p);
  float m = 1e30f, M = 0.0f;
  for (uint32_t k = 0; k < 4; ++k) {
    const float l = Length(Sub(p[(k + 1) % 4], p[k]));
    m = std::min(m, l);
    M = std::max(M, l);
  }
  return q > 0.0 && M > 0.0f ? q * static_cast<double>(m) / static_cast<double>(M) : q;
}

// For a flat quad the length is twice the area and the direction its facing: (0,0,2) for a unit
// square.
P3 AreaVector(const P3 p[4]) {
  const P3 d2 = Sub(p[2], p[0]);
  return Add(Cross(Sub(p[1], p[0]), d2), Cross(d2, Sub(p[3], p[0])));
}

}  // namespace

// Finds the face through its offset; the face itself must have four corners.
double QuadRemesh_face_quality(const Geometry* mesh, uint32_t face) {
  P3 p[4];
  QuadPoints(mesh, static_cast<uint32_t>(mesh->face_offsets.data[face]), p);
  return Quality(p);
}

double QuadRemesh_face_quality_ratio(const Geometry* mesh, uint32_t face) {
  P3 p[4];
  QuadPoints(mesh, static_cast<uint32_t>(mesh->face_offsets.data[face]), p);
  return QualityRatio(p);
}

// Takes 4 * quad as the first corner, so unlike the face measures it needs an all-quad corner
// array.
void QuadRemesh_quad_area_vector(const Geometry* mesh, uint32_t quad, float out[3]) {
  P3 p[4];
  QuadPoints(mesh, 4 * quad, p);
  const P3 a = AreaVector(p);
  out[0] = a.x;
  out[1] = a.y;
  out[2] = a.z;
}

// If working memory runs out, the mesh is returned as it was.
void QuadRemesh_rotate_edges(Geometry* mesh, const uint8_t* vertex_kinds, const Bvh* surface_bvh, double spacing) {
  const uint64_t corners = mesh->corner_points.count;
  const uint64_t n = mesh->positions.count;
  HeapScope scope;
  EdgeEntry* edges = scope.alloc_array<EdgeEntry>(corners + 1);
  uint32_t* valence = scope.alloc_array<uint32_t>(n + 1);
  uint8_t* touched = scope.alloc_array<uint8_t>(n + 1);
  if (edges == nullptr || valence == nullptr || touched == nullptr) return;
  int32_t* cp = mesh->corner_points.data;
  auto vertex = [cp](uint32_t corner) { return static_cast<uint32_t>(cp[corner]); };
  const float reach = kSurfaceReach * static_cast<float>(spacing);
  for (uint32_t pass = 0; pass < kRotatePasses; ++pass) {
    if (corners < 2) break;
    for (uint64_t i = 0; i < corners; ++i) {
      const uint32_t a = vertex(static_cast<uint32_t>(i));
      const uint32_t b = vertex(static_cast<uint32_t>(4 * (i / 4) + (i + 1) % 4));
      edges[i] = {EdgeKey(a, b), static_cast<uint32_t>(i), b};
    }
    // Puts the two sides of an edge next to each other for the walk below and allows has_edge a
    // binary search.
    std::sort(edges, edges + corners, [](const EdgeEntry& x, const EdgeEntry& y) { return x.key < y.key; });
    std::memset(valence, 0, sizeof(uint32_t) * (n + 1));
    std::memset(touched, 0, n + 1);
    for (uint64_t i = 0; i < corners; ++i) {
      if (i > 0 && edges[i].key == edges[i - 1].key) continue;
      ++valence[edges[i].key >> 32];
      ++valence[edges[i].key & 0xFFFFFFFFu];
    }
    auto has_edge = [&](uint32_t a, uint32_t b) {
      const uint64_t key = EdgeKey(a, b);
      const EdgeEntry* it = std::lower_bound(edges, edges + corners, key,
                                             [](const EdgeEntry& e, uint64_t k) { return e.key < k; });
      return it != edges + corners && it->key == key;
    };
    uint32_t rotated = 0;
    for (uint64_t i = 0; i + 1 < corners;) {
      if (edges[i].key != edges[i + 1].key) {
        ++i;
        continue;
      }
      const uint32_t h = edges[i].corner, g = edges[i + 1].corner;
      i += 2;
      const uint32_t P = h / 4, Q = g / 4;
      P3 pp[4], qq[4];
      QuadPoints(mesh, 4 * P, pp);
      QuadPoints(mesh, 4 * Q, qq);
      const double m0 = std::min(QualityRatio(pp), QualityRatio(qq));
      if (m0 > kBadPair || P == Q) continue;
      auto after = [](uint32_t c, uint32_t s) { return 4 * (c / 4) + (c + s) % 4; };
      // The two quads must run along the edge in opposite directions, otherwise the six corners
      // below form no closed loop.
      if (vertex(after(g, 1)) != vertex(h)) continue;
      const uint32_t u = vertex(h), v = vertex(after(h, 1));
      // In this loop the shared edge joins entries 0 and 3; the replacements join 1-4 and 2-5.
      const uint32_t hex[6] = {u, vertex(after(g, 2)), vertex(after(g, 3)), v, vertex(after(h, 2)), vertex(after(h, 3))};
      bool skip = false;
      for (int a = 0; a < 6 && !skip; ++a) {
        if (touched[hex[a]]) skip = true;
        for (int b = a + 1; b < 6; ++b) skip = skip || hex[a] == hex[b];
      }
      // An edge with both ends on features may itself be part of a feature line, so it stays.
      if (skip || (vertex_kinds[u] != 0 && vertex_kinds[v] != 0)) continue;
      // Each end loses one edge and has to keep at least three.
      if (valence[u] <= kValenceFloor || valence[v] <= kValenceFloor) continue;
      int32_t saved[8];
      std::memcpy(saved, cp + 4 * P, 16);
      std::memcpy(saved + 4, cp + 4 * Q, 16);
      const P3 N = Add(AreaVector(pp), AreaVector(qq));
      double m = m0;
      int32_t best[8];
      bool found = false;
      for (uint32_t c = 0; c < 2; ++c) {
        const uint32_t idx = c == 0 ? 2 : 3;
        const uint32_t K = hex[c == 0 ? 1 : 2], L = hex[c == 0 ? 4 : 5];
        if (valence[K] >= kValenceCap || valence[L] >= kValenceCap) continue;
        // With u and v at valence 5, K and L may both have 4, since 4 + 4 + 2 = 10 does not exceed
        // 10.
        if (valence[K] + valence[L] + 2 > valence[u] + valence[v]) continue;
        if (has_edge(K, L)) continue;
        const P3 pk = Point(mesh, K), pl = Point(mesh, L);
        const float mid[3] = {(pk.x + pl.x) * 0.5f, (pk.y + pl.y) * 0.5f, (pk.z + pl.z) * 0.5f};
        if (!Bvh_closest_point(surface_bvh, mid, reach).found) continue;
        for (uint32_t k = 0; k < 4; ++k) {
          // For idx 2, P becomes hex entries 1 2 3 4 and Q becomes 4 5 0 1, sharing edge 1-4. For
          // idx 3 they are 2 3 4 5 and 5 0 1 2, sharing 2-5.
          cp[4 * P + k] = static_cast<int32_t>(hex[(idx + 5 + k) % 6]);
          cp[4 * Q + k] = static_cast<int32_t>(hex[(idx + 2 + k) % 6]);
        }
        P3 np[4], nq[4];
        QuadPoints(mesh, 4 * P, np);
        QuadPoints(mesh, 4 * Q, nq);
        // Both new quads have to face the way the old pair did together, or the trial would flip
        // one over.
        if (Dot(AreaVector(np), N) <= 0.0f || Dot(AreaVector(nq), N) <= 0.0f) continue;
        const double e = std::min(QualityRatio(np), QualityRatio(nq));
        // m rises with the first accepted cut, so the second has to beat that by the same margin.
        if (e > m + kGainNeeded && e > kQualityFloor) {
          m = e;
          std::memcpy(best, cp + 4 * P, 16);
          std::memcpy(best + 4, cp + 4 * Q, 16);
          found = true;
        }
      }
      if (found) {
        std::memcpy(cp + 4 * P, best, 16);
        std::memcpy(cp + 4 * Q, best + 4, 16);
        for (uint32_t x : hex) touched[x] = 1;
        ++rotated;
      } else {
        std::memcpy(cp + 4 * P, saved, 16);
        std::memcpy(cp + 4 * Q, saved + 4, 16);
      }
    }
    if (rotated == 0) break;
  }
  Geometry_invalidate(mesh);
}

}  // namespace brim
