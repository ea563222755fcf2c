// The front door of model export: a Geometry, a path and optional write
// options in, one model file out. The format comes from the options or the
// path's extension; STL is written straight from the Geometry, every other
// format through the export scene and the writer of that format.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/export/options/options.h"
#include "io/export/scene/scene.h"

namespace brim {

// 1, or 0 with the reason in the model-IO error line: "ObjectsIO_write:
// null pointer", "ObjectsIO_write: unsupported format (<extension or
// code>)", "ObjectsIO_write: <conversion reason>" or the writer's own.
// options may be null. A success leaves the line as it was.
[[nodiscard]] int ObjectsIO_write(const Geometry* geometry, const char* path, const ObjectsIOWriteOptions* options);
// The same call under the name the save export uses.
[[nodiscard]] int ObjectsIO_write_geometry(const Geometry* geometry, const char* path,
                                           const ObjectsIOWriteOptions* options);
// The ModelFormat of the path's last extension for writing (.obj .stl .ply
// .fbx .gltf .glb .usd .usda .usdc .usdz, without case); 0 for any other
// or none, and for a dot followed by a separator.
uint32_t ObjectsIO_write_format_from_path(const char* path);
// Writes a built scene with the writer of `format`; codes without a writer
// (0, 9 and above 10) answer "ObjectsIO_write: unsupported format
// (format code N)", or with 0 the path's extension.
[[nodiscard]] int ObjectsIO_write_scene(const ObjectsIOScene* scene, const char* path, uint32_t format,
                                        const ObjectsIOWriteOptions* options);

}  // namespace brim
