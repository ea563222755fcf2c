// Mesh parts of a .blend import: what placed meshes become in the asset.
// So far the placement matrix conversion the lights, curves and groups
// share; the mesh entries themselves are not built yet.
#pragma once

namespace brim {

// The engine world matrix of a placement: Blender's column-major matrix
// with its translation scaled by `scale` and every column's (x, y, z, w)
// turned into (x, z, -y, w) (Z up to Y up).
void BlendImport_world_matrix(const float blender[16], float scale, float out[16]);

// The mean length of the first three columns' xyz parts.
float BlendImport_mean_axis_scale(const float m[16]);

}  // namespace brim
