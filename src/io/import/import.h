// Model import: the read options every reader takes, the format codes
// shared with model export, the dispatcher that runs one reader and hands
// back one Geometry, and the merge of an imported scene's meshes into one.
//
// The reader contract, which every reader below keeps: it takes a path, the
// options (null means the defaults) and an initialised, empty output mesh;
// it returns 1, or 0 with "<reader name>: <reason>" in the model-IO error
// line (ObjectsIO_set_error) and the output empty again. A success never
// clears that line, so an older failure stays readable. Readers run on the
// caller's thread and fan work out to the engine pool, joined before they
// return. The readers' entry points are listed here so that the dispatcher
// does not depend on their modules; each reader module defines its own.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "io/scene/scene.h"

namespace brim {

// ------------------------------------------------------------ options

// Plain record, owned by the caller, read-only for the readers.
struct ObjectsIOReadOptions {
  uint32_t format;  // ModelFormat code; 0 = from the path's extension
  float scale;      // multiplies every position a reader makes (not normals)
  // Texture V switch, read as zero / non-zero: OBJ and PLY store 1 - v at
  // zero and v as read otherwise; glTF the other way round; FBX always
  // flips; STL has no texture coordinates.
  uint32_t flags;
  int (*cancel)(void* user_data);  // non-zero stops a reader that polls; null never
  void* user_data;                 // handed to cancel unchanged
  const char* option_text;         // USD reader options, or null
  uint32_t usd_no_texture_bake;    // USD: non-zero keeps textures unbaked
  uint32_t blend_use_bridge;       // .blend: non-zero tries Blender first
  const char* blender_exe;         // .blend bridge: Blender to run, or null
};

// Format 0, scale 1, flags 0, everything later zero. Null is ignored.
void ObjectsIOReadOptions_init(ObjectsIOReadOptions* options);

// ModelFormat codes.
inline constexpr uint32_t kModelFormatFromPath = 0;
inline constexpr uint32_t kModelFormatObj = 1;
inline constexpr uint32_t kModelFormatStl = 2;
inline constexpr uint32_t kModelFormatFbx = 3;
inline constexpr uint32_t kModelFormatGltf = 4;
inline constexpr uint32_t kModelFormatGlb = 5;
inline constexpr uint32_t kModelFormatUsd = 6;
inline constexpr uint32_t kModelFormatUsda = 7;
inline constexpr uint32_t kModelFormatUsdz = 8;
inline constexpr uint32_t kModelFormatBlend = 9;
inline constexpr uint32_t kModelFormatPly = 10;

// The code of the last path component's extension, compared without case
// (obj stl ply fbx gltf glb usd usda usdc usdz blend); 0 for no extension,
// one not in that list, or a null path. The file's content is never looked
// at.
uint32_t ObjectsIO_format_from_path(const char* path);

// ------------------------------------------------------------ dispatch

// Runs the reader the code (or, at 0, the extension) names into `out`; the
// USD and .blend readers fill a scene whose meshes are merged into one.
// 0 with the message in the error line: "ObjectsIO_read: null pointer",
// "ObjectsIO_read: unsupported format (<extension or code>)", the reader's
// own, or "... has no mesh geometry" for a scene without a usable mesh;
// each but the first ends with " (<path>)" where it names no path already.
// A success leaves the line as it was before the call.
[[nodiscard]] int ObjectsIO_read(const char* path, const ObjectsIOReadOptions* options, Geometry* out);

// Merges a scene's mesh entries into `out` (initialised here, not freed):
// each entry's mesh, or the prototype it names, is copied, placed by the
// entry's matrix (positions divided by w when w is not 0, normals turned by
// the cofactor matrix over the determinant and made unit) and appended.
// 1 when the result has a point and a face; 0 otherwise, and 0 with
// "ObjectsIO_read: allocation failed" (and `out` emptied) when a copy or an
// append runs out of memory.
[[nodiscard]] int ObjectsIO_asset_to_geometry(const ObjectsIOAsset* asset, Geometry* out);

// ------------------------------------------------------------ profile

// Milliseconds of the engine's monotonic clock, for the readers' profile
// lines.
double ObjectsIO_now_ms();

// Whether BRIM_OBJ_PROFILE was set to a text starting with '1', 'Y' or 'y'
// when first asked; the answer is kept for the process.
int ObjectsIO_profile_enabled();

// Parallel_for body over a triangle mesh's face offsets: offsets[i] = 3 i
// for i in [first, last). `offsets` is the IntArray's data.
void ObjectsIO_fill_triangle_offsets(void* offsets, uint32_t worker, uint64_t first, uint64_t last);

// ------------------------------------------------------------ readers

// Reader entry points run by ObjectsIO_read, each defined in its own module:
// io/stl, io/obj, io/ply, io/gltf/reader, io/fbx, io/usd_import (the USD
// asset) and io/blend (the .blend asset).
[[nodiscard]] int ObjectsIO_read_stl_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out);
[[nodiscard]] int ObjectsIO_read_obj(const char* path, const ObjectsIOReadOptions* options, Geometry* out);
[[nodiscard]] int ObjectsIO_read_ply_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out);
[[nodiscard]] int ObjectsIO_read_fbx_ex(const char* path, const ObjectsIOReadOptions* options, Geometry* out);
[[nodiscard]] int ObjectsIO_read_gltf(const char* path, int binary, const ObjectsIOReadOptions* options,
                                      Geometry* out);
[[nodiscard]] int ObjectsIO_read_usd_asset_ex(const char* path, const ObjectsIOReadOptions* options,
                                              ObjectsIOAsset* asset);
[[nodiscard]] int ObjectsIO_read_blend_asset_ex(const char* path, const ObjectsIOReadOptions* options,
                                                ObjectsIOAsset* asset);

// ------------------------------------------------------------ saving

// The format code the save entry asks for: 1 to 5 as given, anything else
// (negative, 0, or a code above 5) 0, so that the path's extension decides.
// Model export (io/export) owns the write options and the writers.
uint32_t ObjectsIO_save_format(int32_t code);

}  // namespace brim
