// USD export: an export scene becomes USD writer calls (the materials its
// nodes use; per node a mesh prim, or an instance where nodes share a
// prototype; its curves in two curve prims; its lights), which the writer
// finishes as a text, crate or package layer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "geometry/material/material_params.h"
#include "io/export/options/options.h"
#include "io/export/scene/scene.h"
#include "io/export/support/support.h"
#include "usd/writer/writer.h"

namespace brim {

// format: the ModelFormat code (6 crate or by extension, 7 text, 8
// package). 1, or 0 with "ObjectsIO_write_usd: empty scene",
// "ObjectsIO_write_usd: <channel> not finite" (a NaN or infinity in a
// placed mesh or the curves, the channel as ObjectsIO_scene_nonfinite_channel
// names it; nothing is written) or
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
  // Shared points: each point's position once, `indices` naming points, and
  // the normals, UVs and colours per written corner (face-varying), each
  // empty where the mesh lacks it. shared 0: the vertices are the points.
  uint8_t shared = 0;
  std::vector<float> point_x, point_y, point_z;
  std::vector<float> corner_normals[3], corner_uvs[2], corner_colors[3];
};

// Faces below three corners dropped with their corners. A mesh the
// conversion split by normal, UV or colour is written over its shared
// points, unless it carries joints or morph targets (their primvars go per
// vertex).
void ObjectsIO_usd_topology(const ObjectsIOSceneMesh* mesh, ObjectsIOUsdTopology* topology);
// The mesh descriptor over the scene's planes and the topology record.
void ObjectsIO_usd_mesh_desc(const ObjectsIOSceneMesh* mesh, const ObjectsIOUsdTopology* topology, uint32_t material,
                             brim_usdw::BrimUsdPrimvarDesc* primvar, brim_usdw::BrimUsdMeshDesc* desc);
// The writer's parameter block of a MaterialParams; with flip, texture
// offsets move to the bottom-left origin.
void ObjectsIO_usd_material_params(const MaterialParams* params, bool flip, brim_usdw::BrimUsdMaterialParams* block);

// The UsdSkel side of a write with a ready binding: a SkelRoot with one
// Skeleton, the skinned and shaped meshes below it with their joint
// primvars and BlendShapes, one SkelAnimation per clip, the time range,
// and transform samples for meshes that follow a joint. Sets skip to 1 for
// every node it writes. No messages: a refused item is left out.
void ObjectsIO_write_usd_skeleton(brim_usdw::BrimUsdWriter* writer, const ObjectsIOScene* scene,
                                  const SkeletonBinding* binding, const std::vector<ObjectsIOUsdTopology>& topology,
                                  std::vector<brim_usdw::BrimUsdPrimvarDesc>* primvars,
                                  const std::function<uint32_t(int32_t)>& material_lookup, std::vector<uint8_t>* skip);
// Characters other than ASCII letters and digits become '_'; an empty
// result or one starting with a digit gets the fallback in front.
std::string ObjectsIO_usd_prim_name(const char* text, const char* fallback);
// The clip's distinct sampling times in seconds: every track's keys (linear
// rotations densified to `angle` degrees), finite ones only, sorted, merged
// within 1e-5; more than 4096 become a 60-per-second grid unless that grid
// would pass 2^24 samples; the start time alone when none remain.
std::vector<float> ObjectsIO_usd_clip_times(const AnimClip* clip, float angle);

}  // namespace brim
