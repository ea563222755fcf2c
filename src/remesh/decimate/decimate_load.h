// Loading: vertex and triangle records from the input, seams and duplicates.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Vertex and triangle records from the input and its triangulation
// (three corner slots per triangle). Adds the needle count to *needles.
// 0 when a scratch allocation fails.
int Decimate_load_mesh(DecimateState* s, const Geometry* input, const IntArray* slots, const DecimateOptions* options,
                       uint64_t* needles);
// Joins coincident vertices across edges that two triangles run in
// opposite directions. 0 when an allocation fails.
int Decimate_stitch_seams(DecimateState* s);
// Kills every live triangle whose vertex cycle (under map, when given)
// repeats one of a smaller index. 0 when an allocation fails.
int Decimate_remove_duplicate_triangles(DecimateState* s, const uint32_t* map);
// Renumbers the vertices so that every one is used by a live triangle.
// 0 when the map allocation fails.
int Decimate_drop_unreferenced_vertices(DecimateState* s);

}  // namespace brim
