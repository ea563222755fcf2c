// Clustering along the mesh: two points merge only if a face edge joins
// them and they are within the distance.
#include <cstdint>

#include "geometry/weld/weld.h"
#include "geometry/weld/weld_internal.h"

namespace brim {

// Unites the two ends of each face edge that is short enough, with remap itself as the parent
// array, then points every entry straight at its root. Only when some point differs in position
// from its root does Average compute means from an interleaved copy of the positions; otherwise
// *means stays empty.
int Weld_cluster_connected(const Geometry* g, float distance, const uint8_t* mask, uint64_t n, uint32_t* remap,
                           WeldMeans* means, WeldProfile* profile) {
  using namespace weld;
  *means = WeldMeans{};
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = Geometry_corner_count(g);
  if (faces == 0 || !g->corner_points.data || !g->face_offsets.data) return 0;
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  const float d2 = distance * distance;
  // The range test comes first because it guards the mask and coordinate reads.
  auto takes_part = [&](uint32_t p) { return p < n && (!mask || mask[p]) && Finite3(px[p], py[p], pz[p]); };
  // The remap is the parent array, over point indices.
  uint32_t joined = 0;
  For_blocks(
      faces,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        bool any = false;
        for (uint64_t f = lo; f < hi; ++f) {
          const uint64_t s = off[f];
          const uint64_t t = off[f + 1];
          // Skips faces with fewer than two corners, reversed offsets or an end past the corner
          // list.
          if (t <= s + 1 || t > corners) continue;
          for (uint64_t i = s; i < t; ++i) {
            const uint32_t a = cp[i];
            // The last corner pairs with the first: s = 4, t = 7 gives 4-5, 5-6 and 6-4.
            const uint32_t b = cp[i + 1 < t ? i + 1 : s];
            if (a == b || !takes_part(a) || !takes_part(b)) continue;
            const float pa[3] = {px[a], py[a], pz[a]};
            const float pb[3] = {px[b], py[b], pz[b]};
            if (Within(pa, pb, d2)) any |= Union(remap, nullptr, a, b);
          }
        }
        if (any) __atomic_store_n(&joined, 1u, __ATOMIC_RELAXED);
      },
      corners < kSerialBelow ? UINT64_MAX : 0);
  Weld_profile_stage(profile, "union_connected");
  if (!joined) return 0;

  float* xyz = Scratch_array<float>(kSlotXyz, 3 * n);
  // Unions are already in remap here, so after -1 it is no longer the identity.
  if (!xyz) return -1;
  uint32_t moved = 0;
  For_blocks(n, [&](uint64_t, uint64_t lo, uint64_t hi) {
    bool differs = false;
    for (uint64_t i = lo; i < hi; ++i) {
      xyz[3 * i] = px[i];
      xyz[3 * i + 1] = py[i];
      xyz[3 * i + 2] = pz[i];
    }
    for (uint64_t i = lo; i < hi; ++i) {
      const uint32_t r = Find(remap, static_cast<uint32_t>(i));
      // Stored atomically because other blocks may be following parents through this entry at the
      // same time.
      __atomic_store_n(remap + i, r, __ATOMIC_RELAXED);
      differs |= !(px[i] == px[r]) || !(py[i] == py[r]) || !(pz[i] == pz[r]);
    }
    if (differs) __atomic_store_n(&moved, 1u, __ATOMIC_RELAXED);
  });
  Weld_profile_stage(profile, "resolve");
  // Members all coincide with their roots, so the clusters stand without new positions.
  if (!moved) return 1;
  // Entries are the points themselves, hence no point list.
  if (!Average(xyz, remap, nullptr, n, means)) return -1;
  Weld_profile_stage(profile, "average");
  return 1;
}

}  // namespace brim
