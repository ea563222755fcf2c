// The surface walker and the services of the surface it walks over.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// One walk inside the plane through `origin` with normal `plane_normal`.
struct CarveWalker {
  BevelState* state;
  Vec3d origin;
  Vec3d direction;
  Vec3d plane_normal;
  double distance;
  const CarveLocation* target;
  int32_t stop_at_creases;
  double crease_fwd;
  uint32_t start_vertex;
  int32_t record_stops;
  CarveStop* stops;  // owned by the walker's user (Heap_free)
  uint32_t stop_count, stop_capacity;
  CarveLocation result;
  Vec3d heading;
  const char* reason;
  int32_t mark_and_pull;
};

// Walks from `start`; 1 with `result` (and the stops, the start first), 0
// with `reason` (null after an allocation failure).
int32_t CarveWalker_walk(CarveWalker* w, const CarveLocation* start);
// The edge of point v that runs inside the plane ahead, or kBevelNone.
uint32_t CarveWalker_edge_in_plane(const CarveWalker* w, uint32_t v);
// The face around v into whose corner the plane runs, or kBevelNone.
uint32_t CarveWalker_wedge_face(const CarveWalker* w, uint32_t v);
// The plane's exit from face f ahead of fwd f0; 1 with the exit and its fwd.
int32_t CarveWalker_face_exit(const CarveWalker* w, uint32_t f, uint32_t from_vertex, uint32_t from_edge, double f0,
                              double shift, CarveLocation* exit, double* exit_fwd);

// From input point p along the surface for |vector|, in the plane of
// vector and reference. 1 with the end; the crease distance (optional)
// gets the walker's crease_fwd whenever the walk ran.
int32_t Carve_sector_walk(BevelState* s, uint32_t p, Vec3d vector, Vec3d reference, int32_t stop_at_creases,
                          CarveLocation* out, double* crease_distance);
bool Carve_face_has_location(const BevelState* s, uint32_t face, const CarveLocation* location);
CarveLocation Carve_locate_in_face(const BevelState* s, uint32_t face, Vec3d position);
double Carve_face_mean_side(const BevelState* s, uint32_t face);
// Moves input point p onto the walker's plane when that is safe; 1 when moved.
int32_t Carve_pull_point_to_plane(BevelState* s, const CarveWalker* w, uint32_t p);
bool Carve_is_crease_point(const BevelState* s, uint32_t p);
void Carve_mark_touched(BevelState* s, const CarveLocation* location);

}  // namespace brim
