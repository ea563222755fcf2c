// The mesh scene the sections query: the caller's triangle soup merged with
// the base mesh, its triangle tree, bounds, running areas and height grid,
// rebuilt only when its key changes; and the tube mesh's last steps, the
// base mesh appended and the whole mapped back to caller space.
#pragma once

#include <cstdint>

#include "cables/builder/cable_builder.h"

namespace brim {

// Key of the inputs a scene is built from; never 0.
uint64_t CableBuilder_scene_key(uint64_t mesh_version, int32_t mesh_shape, float length);
// Brings the scene up to date for the base mesh of `mesh_shape` (0 none)
// at `length`. 0, with the scene cleared, when a build fails.
int CableBuilder_prepare_meshes(CableBuilderCore* core, int32_t mesh_shape, float length);
// Frees the scene's tree, arrays and base mesh; scene_key 0.
void CableBuilder_clear_mesh_scene(CableBuilderCore* core);
// Bounds of all points and one running area sum per triangle (double
// inside, f32 stored); non-finite areas and bad indices add nothing. 0 for
// null input or when the sums cannot be sized.
int CableBuilder_mesh_bounds_areas(const VectorArray* points, const IntArray* corners, FloatArray* area_sums,
                                   float bounds_min[3], float bounds_max[3]);
// The height grid over the scene's triangles seen along `up`: per cell the
// highest triangle top reaching it. No grid without points or triangles or
// with a non-finite projection (result 1); 0 only when the cells cannot be
// allocated.
int CableBuilder_build_height_grid(const VectorArray* points, const IntArray* corners, const float up[3],
                                   FloatArray* cells, CableMeshScene* scene);
// Appends the base mesh to the tube mesh: a copy when the tube has no faces;
// per-point colours extended with `colour`; new faces keep the base mesh's
// slots (else 3). 0 when memory runs out.
int CableBuilder_append_base_mesh(Geometry* tube, const Geometry* base_mesh, const float colour[3]);
// The tube mesh's points by M^-1 (with the w divide) and its normals by
// normal_out, renormalised; UVs and colours untouched.
void CableBuilder_output_to_caller_space(const CableBuilderCore* core, Geometry* tube);

}  // namespace brim
