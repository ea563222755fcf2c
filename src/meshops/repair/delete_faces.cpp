// Face removal for repair. Unlike the general face deletion it reports a
// failed allocation, which repair must turn into its own failure, and it
// drops channels whose length fits neither points nor corners.
#include <new>
#include <vector>

#include "meshops/repair/repair_internal.h"
#include "meshops/topology_edits/topology_edits.h"

namespace brim {

namespace {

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
  // A mesh left without corners keeps its points, as the compaction would.
  if (!compact || r.corners.empty()) return repair::Build_from_faces(g, r, true);
  // Points left without a face go in the same commit, so a failure part way
  // never leaves the faces deleted with the call reporting failure.
  const uint64_t np = Geometry_point_count(g);
  std::vector<int32_t> remap(np, -1);
  for (const int32_t p : r.corners) remap[static_cast<uint32_t>(p)] = 0;
  std::vector<int32_t> used;
  used.reserve(np);
  for (uint64_t p = 0; p < np; ++p)
    if (remap[p] == 0) {
      remap[p] = static_cast<int32_t>(used.size());
      used.push_back(static_cast<int32_t>(p));
    }
  if (used.size() == np) return repair::Build_from_faces(g, r, true);
  for (int32_t& p : r.corners) p = remap[static_cast<uint32_t>(p)];
  return repair::Build_from_faces(g, r, true, &used);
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
