// The need stage's point measure, its crease slides and its small creases.
// (Carve_need itself is in bevel.h, where the driver calls it.)
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// Measures and locates one offset point p of slot k of `vertex` (vector d
// from the vertex): flag 1 slides along a crease, flag 2 allows the far
// probe. A crease in the way lowers scale (never below 0.02) and leaves p
// unlocated; 0 only when p cannot be located ("cannot locate rail point")
// or memory ran out.
int32_t Carve_need_point(BevelState* s, CarveState* carve, uint32_t vertex, uint32_t k, uint32_t p, Vec3d d,
                         int32_t flags);
// The crease edge along which slot k's offset runs, or -1.
int32_t Carve_slide_edge(const BevelState* s, uint32_t vertex, uint32_t k);
// Follows crease edges from input point a along edge b for distance x,
// turning only within 60 degrees; 1 with the end when all of x fits, else
// 0 with the distance that fits (and whether a bevelled vertex stopped it).
int32_t Carve_slide(BevelState* s, uint32_t a, uint32_t b, double x, CarveLocation* out, double* available,
                    int32_t* at_bevel);
// A two-faced unbevelled crease no longer than twice min_width, without
// flagged corners, while the dispatcher keeps crease marks.
int32_t Carve_is_small_crease(const BevelState* s, uint32_t edge);
// Appends the creases at a location to small_creases when all are small; 1
// when recorded (or nothing to record on an edge that is no crease).
int32_t Carve_record_small_creases(BevelState* s, CarveState* carve, const CarveLocation* location);

}  // namespace brim
