// Pieces the repair stages share: saturating counts, point checks and the
// rebuild of a mesh from a new face list with its face and corner maps.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "geometry/record/geometry.h"
#include "meshops/repair/repair.h"

namespace brim::repair {

inline void Stat_add(uint32_t* field, uint64_t amount) {
  const uint64_t sum = uint64_t{*field} + amount;
  *field = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

inline uint32_t Stat_of(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n); }

inline bool Point_finite(const Geometry* g, uint32_t p) {
  return std::isfinite(g->positions.x.data[p]) && std::isfinite(g->positions.y.data[p]) &&
         std::isfinite(g->positions.z.data[p]);
}

// A point, widened for the double-precision tests.
struct DPoint {
  double x, y, z;
};
inline DPoint Point_d(const Geometry* g, uint32_t p) {
  return DPoint{g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
}
inline double Dist2(DPoint a, DPoint b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return dx * dx + dy * dy + dz * dz;
}
// |(b - a) x (c - a)|^2.
inline double Cross2(DPoint a, DPoint b, DPoint c) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
  return cx * cx + cy * cy + cz * cz;
}

// Whether any attribute entry is in use (a zero name hash marks a free slot).
bool Has_named_attributes(const Geometry* g);

// Whether some point appears twice among the count point indices.
bool Has_repeated_point(const int32_t* points, uint32_t count);

// Where a face's canonical corner order starts and which way it runs.
struct CanonicalOrder {
  uint32_t start;
  bool forward;
};
CanonicalOrder Canonical_order(const int32_t* points, uint32_t count);
inline uint32_t Canonical_at(const int32_t* points, uint32_t count, CanonicalOrder o, uint32_t i) {
  const uint32_t at = o.forward ? (o.start + i) % count : (o.start + count - i % count) % count;
  return static_cast<uint32_t>(points[at]);
}
// The duplicate key of a face: an FNV-style walk of its canonical order,
// finished with the SplitMix64 mixer.
uint64_t Face_hash(const int32_t* points, uint32_t count);

// A face list built beside the mesh: offsets (kept faces + 1, from 0),
// corner points, and for every new face and corner the old one it copies.
struct FaceRebuild {
  std::vector<int32_t> offsets;
  std::vector<int32_t> corners;
  std::vector<uint32_t> face_map;
  std::vector<uint32_t> corner_map;
};

// Replaces g by a mesh of its own points (none when keep_points is false;
// only the listed old points, in that order, when kept_points is given and
// the corners already name them by their new places) and the rebuilt faces: channels per point keep their values, per corner
// they follow the corner map, any other length is dropped; corner flags and
// face and corner attributes follow their maps, edge attributes restart at
// zero. 0 with g unchanged when memory runs out.
[[nodiscard]] int Build_from_faces(Geometry* g, const FaceRebuild& faces, bool keep_points,
                                   const std::vector<int32_t>* kept_points = nullptr);

}  // namespace brim::repair
