// Consistent orientation of a triangle mesh by breadth-first flips; a
// triangle that cannot agree with both sides (a Moebius band) is cut loose.
#include <vector>

#include "quad/quad_mesh/quad_mesh_internal.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Gives the triangles of each connected patch one common direction. Edges are paired first, then a
// breadth-first search from the lowest unseen triangle decides which triangles to flip, and
// corners are rewritten only when every triangle is decided, because the search compares them as
// they were paired. A triangle caught in a contradiction gets three fresh points, which cuts it
// from its neighbours. The twins can be handed back, adjusted for the flips and cuts, to spare a
// second pairing.
uint32_t QuadMesh_orient(Geometry* mesh, std::vector<uint32_t>* twins_out) {
  if (!mesh) return kQuadInvalid;
  try {
    const uint64_t tri64 = Geometry_face_count(mesh);
    if (tri64 > kQuadMaxTriangles) return kQuadOverLimit;
    const uint32_t t = static_cast<uint32_t>(tri64);
    if (mesh->corner_points.count < 3ull * t) return kQuadInvalid;
    uint32_t* corners = reinterpret_cast<uint32_t*>(mesh->corner_points.data);
    std::vector<uint32_t> twins(3ull * t);
    const uint32_t nv = static_cast<uint32_t>(VectorArray_length(&mesh->positions));
    for (uint64_t c = 0; c < 3ull * t; ++c) {
      // Checked before pairing, which uses corner values as bucket indices without a test of its
      // own.
      if (corners[c] >= nv) return kQuadInvalid;
    }
    if (QuadMesh_match_edges(corners, t, nv, twins.data(), 0).extra_uses != 0) return kQuadNonManifold;
    std::vector<uint8_t> flip(t, 0), seen(t, 0), split(t, 0);
    std::vector<uint32_t> queue;
    // A triangle is queued at most once, when first seen, so this never has to grow.
    queue.reserve(t);
    for (uint32_t seed = 0; seed < t; ++seed) {
      if (seen[seed]) continue;
      seen[seed] = 1;
      queue.clear();
      queue.push_back(seed);
      for (size_t q = 0; q < queue.size(); ++q) {
        const uint32_t f = queue[q];
        for (uint32_t k = 0; k < 3; ++k) {
          const uint32_t h = 3 * f + k, o = twins[h];
          if (o == kQuadNone) continue;
          const uint32_t g = o / 3;
          const uint8_t same_way = corners[h] == corners[o] ? 1 : 0;
          // Neighbours that run the shared edge the same way need opposite flips, others equal
          // ones. If f is flipped and both run the same way, want is 1 ^ 1 = 0 and g stays as it
          // is.
          const uint8_t want = flip[f] ^ same_way;
          if (!seen[g]) {
            seen[g] = 1;
            flip[g] = want;
            queue.push_back(g);
          } else if (flip[g] != want) {
            // Cutting only the higher index makes both sides of the conflict name the same
            // triangle: between 4 and 9 it is 9, whichever is visited first.
            split[f > g ? f : g] = 1;
          }
        }
      }
    }
    const bool flags = mesh->corner_flags.count == mesh->corner_points.count;
    for (uint32_t f = 0; f < t; ++f) {
      if (split[f]) {
        for (uint32_t k = 0; k < 3; ++k) {
          const uint64_t n = VectorArray_length(&mesh->positions);
          if (n >= 0xFFFFFFFFull) return kQuadNoMemory;
          if (!VectorArray_push(&mesh->positions, VectorArray_get(&mesh->positions, corners[3 * f + k])))
            return kQuadNoMemory;
          corners = reinterpret_cast<uint32_t*>(mesh->corner_points.data);
          corners[3 * f + k] = static_cast<uint32_t>(n);
        }
      }
      if (flip[f]) {
        std::swap(corners[3 * f + 1], corners[3 * f + 2]);
        // Each flag names the edge leaving its corner: (0,1),(1,2),(2,0)
        // become (0,2),(2,1),(1,0), so flags 0 and 2 trade places.
        if (flags) std::swap(mesh->corner_flags.data[3 * f], mesh->corner_flags.data[3 * f + 2]);
      }
    }
    if (twins_out) {
      // The pairs survive the flips: a flipped triangle's edge k becomes its
      // edge 2 - k, and a triangle cut loose keeps none.
      auto moved = [&](uint32_t h) { return flip[h / 3] ? h - h % 3 + (2 - h % 3) : h; };
      // Half-edge 6 of a flipped triangle 2 becomes half-edge 8, while 7 stays 7.
      twins_out->assign(3ull * t, kQuadNone);
      for (uint32_t h = 0; h < 3 * t; ++h) {
        const uint32_t o = twins[h];
        if (o == kQuadNone || split[h / 3] || split[o / 3]) continue;
        (*twins_out)[moved(h)] = moved(o);
      }
    }
    Geometry_invalidate(mesh);
    return kQuadOk;
  } catch (const std::bad_alloc&) {
    return kQuadNoMemory;
  }
}

uint32_t QuadRemesh_orient(Geometry* mesh) { return QuadMesh_orient(mesh, nullptr); }

}  // namespace brim
