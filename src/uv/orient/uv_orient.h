// Chart orientation before packing: every chart is turned rigidly in UV so
// that its box is small and, where that costs at most a tenth more box
// area, its 3D up direction points along +V.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

// Turns the u and v of every corner by its chart's angle (charts from
// face_chart, chart_count of them). 0 when scratch memory runs out, u and v
// then unchanged.
[[nodiscard]] int UvPack_orient_charts(UvMesh* mesh, uint32_t chart_count);

// Cosine and sine of angle theta, exact at quarter turns.
void Uv_turn_cos_sin(double theta, double* c, double* s);

}  // namespace brim
