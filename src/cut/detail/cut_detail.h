// Cap detailing: the faces a cap stage appended (from a remembered face
// index on) are subdivided and their cap-only points pushed along the cap
// normal by fractal noise, optionally fading in from the rim; the normals
// are rebuilt so the old surface keeps its own.
#pragma once

#include <cstdint>

#include "cut/planes/cut_planes.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// 1 also without work (no cap face, no subdivision and no noise); 0 for
// null arguments or a failure.
[[nodiscard]] int PlanarCut_detail_caps(Geometry* g, uint32_t first_cap_face, const PlanarCutOptions* options);

// Per point the normalised sum of the Newell vectors of the faces from
// first_face on; zero elsewhere and below squared length 1e-30.
[[nodiscard]] int Cut_cap_point_normals(const Geometry* g, uint32_t first_face, VectorArray* out);

// Noise weights per point: 1, except cap points reached from a rim, which
// fade in over the share `falloff` of their cap's area from the rim inward.
// marks: bit 1 on an older face, bit 2 on a cap face.
[[nodiscard]] int Cut_cap_noise_weights(const Geometry* g, uint32_t first_cap_face, const uint8_t* marks,
                                        float falloff, FloatArray* out);

// Corner normals saved before detailing, to keep the old faces' own.
struct CapSavedCorners {
  IntArray offsets;  // faces before the first cap face + 1
  IntArray points;
  VectorArray normals;
};

// Rebuilds the normal channel: per point without saved corners, else per
// corner with the old faces' saved normals kept (blended on inserted edge
// points) and the cap point normals on cap faces.
[[nodiscard]] int Cut_cap_corner_normals(Geometry* g, uint32_t first_cap_face, const CapSavedCorners* saved);

}  // namespace brim
