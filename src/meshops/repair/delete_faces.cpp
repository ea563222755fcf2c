// Face removal for repair. Unlike the general face deletion it reports a
// failed allocation, which repair must turn into its own failure, and it
// drops channels whose length fits neither points nor corners.
#include <new>
#include <vector>

#include "meshops/repair/repair_internal.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

// Whether some point is on no corner, for a mesh that has corners (the
// compaction leaves a mesh without any as it is).
bool Has_unused_points(const Geometry* g) {
  const uint64_t np = Geometry_point_count(g), nc = Geometry_corner_count(g);
  if (nc == 0) return false;
  std::vector<uint8_t> used(np, 0);
  uint64_t seen = 0;
  for (uint64_t c = 0; c < nc; ++c) {
    const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
    if (p < np && !used[p]) used[p] = 1, ++seen;
  }
  return seen < np;
}

int Delete_faces(Geometry* g, const IntArray* faces, int32_t compact) {
  const uint64_t nf = Geometry_face_count(g);
  std::vector<uint8_t> gone(nf, 0);
  for (uint64_t i = 0; i < faces->count; ++i) {
    const uint32_t f = static_cast<uint32_t>(faces->data[i]);
    if (f < nf) gone[f] = 1;
  }
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  repair::FaceRebuild r;
  r.offsets.reserve(nf + 1);
  r.offsets.push_back(0);
  for (uint64_t f = 0; f < nf; ++f) {
    if (gone[f]) continue;
    const uint32_t start = off[f], end = off[f + 1];
    for (uint32_t c = start; c < end; ++c) {
      r.corners.push_back(g->corner_points.data[c]);
      r.corner_map.push_back(c);
    }
    r.face_map.push_back(static_cast<uint32_t>(f));
    r.offsets.push_back(static_cast<int32_t>(r.corners.size()));
  }
  Geometry fresh;
  Geometry_init(&fresh);
  if (!repair::Build_from_faces(g, r, true, &fresh)) {
    Geometry_free(&fresh);
    return 0;
  }
  // Compacting the new mesh before it replaces the old one keeps a failed
  // compaction from leaving the faces deleted and the call failed.
  if (compact && Has_unused_points(&fresh)) {
    const uint64_t points = Geometry_point_count(&fresh);
    MeshOps_compact_unused_vertices(&fresh);
    if (Geometry_point_count(&fresh) == points) {
      Geometry_free(&fresh);
      return 0;
    }
  }
  Geometry_move(g, &fresh);
  Geometry_free(&fresh);
  return 1;
}

}  // namespace

int Repair_delete_faces(Geometry* g, const IntArray* faces, int32_t compact) {
  if (!g) return 0;
  if (!faces || faces->count == 0) return 1;
  try {
    return Delete_faces(g, faces, compact);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace brim
