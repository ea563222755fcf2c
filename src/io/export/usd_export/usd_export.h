// USD export: an export scene becomes USD writer calls (the materials its
// nodes use; per node a mesh prim, or an instance where nodes share a
// prototype; its curves in two curve prims; its lights), which the writer
// finishes as a text, crate or package layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/material/material_params.h"
#include "io/export/options/options.h"
#include "io/export/scene/scene.h"
#include "usd/writer/writer.h"

namespace brim {

// format: the ModelFormat code (6 crate or by extension, 7 text, 8
// package). 1, or 0 with "ObjectsIO_write_usd: empty scene" or
// "ObjectsIO_write_usd: <the writer's error>". options may be null.
[[nodiscard]] int ObjectsIO_write_usd(const ObjectsIOScene* scene, const char* path, uint32_t format,
                                      const ObjectsIOWriteOptions* options);

// The writer options a write starts from, environment included.
brim_usdw::BrimUsdWriterOptions ObjectsIO_usd_writer_options(uint32_t format, const ObjectsIOWriteOptions* options,
                                                             int32_t* target);

struct ObjectsIOUsdTopology {
  std::vector<int32_t> face_counts;
  std::vector<int32_t> compact_indices;  // only for meshes with short faces
  const int32_t* indices;
  uint64_t index_count;
  float bounds[6];
};

// Faces below three corners dropped with their corners.
void ObjectsIO_usd_topology(const ObjectsIOSceneMesh* mesh, ObjectsIOUsdTopology* topology);
// The mesh descriptor over the scene's planes and the topology record.
void ObjectsIO_usd_mesh_desc(const ObjectsIOSceneMesh* mesh, const ObjectsIOUsdTopology* topology, uint32_t material,
                             brim_usdw::BrimUsdPrimvarDesc* primvar, brim_usdw::BrimUsdMeshDesc* desc);
// The writer's parameter block of a MaterialParams; with flip, texture
// offsets move to the bottom-left origin.
void ObjectsIO_usd_material_params(const MaterialParams* params, bool flip, brim_usdw::BrimUsdMaterialParams* block);

}  // namespace brim
