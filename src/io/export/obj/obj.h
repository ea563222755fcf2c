// Wavefront OBJ from an export scene, with its MTL material library beside
// it when a node uses a material: statements as text jobs, vertex, face and
// curve lines printed by parallel jobs into buffers of fixed capacity,
// indices numbered across the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/material/material_params.h"
#include "io/export/options/options.h"
#include "io/export/output/output.h"
#include "io/export/scene/scene.h"

namespace brim {

inline constexpr uint64_t kObjectsIOObjVertexJob = 65536;
inline constexpr uint64_t kObjectsIOObjFaceJob = 32768;

// 1, or 0 with "ObjectsIO_write_obj: OBJ cannot store lights" (no node and
// no curve), the MTL's message, or the output's messages. Vertex, texture
// coordinate and normal numbers are the float text, with NaN written "nan"
// and infinities "inf" and "-inf". The MTL is
// written first but replaces an older library only together with the OBJ,
// so a failed save leaves both old files as they were. format and options
// are not read.
[[nodiscard]] int ObjectsIO_write_obj(const ObjectsIOScene* scene, const char* path, uint32_t format,
                                      const ObjectsIOWriteOptions* options);

// The library of the materials whose used flag is 1, under `names`,
// written into `set` (published with the rest of the save); 0 with
// "ObjectsIO_write_obj: cannot write <mtl_path>".
[[nodiscard]] int ObjectsIO_write_mtl(const ObjectsIOScene* scene, const char* mtl_path,
                                      const std::vector<std::string>& names, const std::vector<uint8_t>& used,
                                      ObjectsIOFileSet* set);

// "-o u v 0 -s su sv 1 " for a slot of `params` that binds `path` with a
// transform other than the identity and no rotation; else "".
std::string ObjectsIO_mtl_texture_options(const MaterialParams* params, uint32_t slot, const std::string& path);
// The transform options, then "-imfchan g "/"-imfchan b " for channel 1/2
// and "-mm base gain " when the slot's value range is not (0, 1).
std::string ObjectsIO_mtl_scalar_map_options(const MaterialParams* params, uint32_t slot, const std::string& path);
std::string ObjectsIO_format_float_string(float x);

}  // namespace brim
