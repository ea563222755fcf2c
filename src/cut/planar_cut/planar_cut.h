// The planar cut: splits a mesh by a single plane or by a row of parallel
// planes (tilted at random if asked); the pieces, the gaps between cuts or
// the slabs are kept, each closed with caps when asked. The result holds positions, polygon faces and normals only.
#pragma once

#include <cstdint>

#include "cut/planes/cut_planes.h"
#include "geometry/record/geometry.h"

namespace brim {

// How a cut ended. Every status but kPlanarCutDone comes with an empty mesh.
enum PlanarCutStatus : int32_t {
  kPlanarCutDone = 0,
  kPlanarCutNothingKept = 1,  // no interval or no triangle survived
  kPlanarCutRefused = 2,      // no geometry, points or faces, or a triangulation that does not match
  kPlanarCutOutOfMemory = 3,
  kPlanarCutPastLimit = 4,  // the result would not fit a mesh
};

// Prefill (capped cuts of open meshes), then PlanarCut_execute. Options
// null means the defaults. The status, when asked for, tells why a result
// is empty.
Geometry PlanarCut_run(const Geometry* g, const PlanarCutOptions* options, PlanarCutStatus* status = nullptr);

// The cut itself; leaves "cap_faces" and "boundary_loops" in the thread's
// current selection list when there is one.
Geometry PlanarCut_execute(const Geometry* g, const PlanarCutOptions* options, PlanarCutStatus* status = nullptr);

// One tilted single-plane cut per cut position (tilt > 0), applied in turn
// or, in mode 3, each to the input with the slabs gathered.
Geometry PlanarCut_scattered(const Geometry* g, const PlanarCutOptions* options, PlanarCutStatus* status = nullptr);

}  // namespace brim
