// The write entry, the extension table and the scene dispatch.
#include <cstring>

#include "geometry/io_error/io_error.h"
#include "io/export/entry/entry.h"
#include "io/export/fbx_objects/fbx_objects.h"
#include "io/export/gltf/gltf.h"
#include "io/export/obj/obj.h"
#include "io/export/ply/ply.h"
#include "io/export/stl/stl.h"
#include "io/export/stl_scene/stl_scene.h"
#include "io/export/usd_export/usd_export.h"

namespace brim {

namespace {
// Settles on a format code for one model file and hands the data to the matching writer.
// ObjectsIO_write takes the code from the options or else from the path's extension, and passes
// STL on with the Geometry itself. Other codes go through a temporary scene into
// ObjectsIO_write_scene, which can also be called directly with a scene and so has an STL branch
// of its own.
constexpr size_t kExtensionChars = 15;

// `code` 0 names the path's extension, any other the code asked for.
int Unsupported(const char* path, uint32_t code) {
  ObjectsIO_set_unsupported_format("ObjectsIO_write", path, code);
  return 0;
}
}  // namespace

uint32_t ObjectsIO_write_format_from_path(const char* path) {
  if (!path) return 0;
  const char* dot = std::strrchr(path, '.');
  // The last dot may sit in a directory name: "dir.v2/model" leaves ".v2/model", whose separator
  // shows that the file has no extension.
  if (!dot || std::strpbrk(dot, "/\\")) return 0;
  char ext[kExtensionChars + 1];
  size_t n = 0;
  // Copies the dot and lower-cases A to Z only, so ".GLTF" becomes ".gltf" whatever the locale. A
  // longer extension is cut at 15 characters, which still cannot equal a row, as the longest has
  // five.
  for (const char* p = dot; *p && n < kExtensionChars; ++p) {
    ext[n++] = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p - 'A' + 'a') : *p;
  }
  ext[n] = 0;
  struct Row {
    const char* ext;
    uint32_t code;
  };
  static constexpr Row kRows[] = {
      {".obj", kModelFormatObj},   {".stl", kModelFormatStl},   {".ply", kModelFormatPly},
      {".fbx", kModelFormatFbx},   {".gltf", kModelFormatGltf}, {".glb", kModelFormatGlb},
      {".usd", kModelFormatUsd},   {".usda", kModelFormatUsda}, {".usdc", kModelFormatUsd},
      {".usdz", kModelFormatUsdz},
  };
  for (const Row& row : kRows) {
    if (std::strcmp(ext, row.ext) == 0) return row.code;
  }
  return 0;
}

int ObjectsIO_write_scene(const ObjectsIOScene* scene, const char* path, uint32_t format,
                          const ObjectsIOWriteOptions* options) {
  if (format == kModelFormatStl) return ObjectsIO_write_stl_scene(scene, path);
  if (format == kModelFormatPly) return ObjectsIO_write_ply(scene, path, format, options);
  if (format == kModelFormatObj) return ObjectsIO_write_obj(scene, path, format, options);
  if (format == kModelFormatGltf || format == kModelFormatGlb) {
    // The third argument picks binary output. The last is 0 only for texture_mode 2, so null
    // options give 1.
    return ObjectsIO_write_gltf(scene, path, format == kModelFormatGlb ? 1 : 0,
                                options && options->texture_mode == 2 ? 0 : 1);
  }
  if (format == kModelFormatFbx) return ObjectsIO_write_fbx(scene, path, options);
  if (format == kModelFormatUsd || format == kModelFormatUsda || format == kModelFormatUsdz)
    return ObjectsIO_write_usd(scene, path, format, options);
  return Unsupported(path, format);
}

int ObjectsIO_write(const Geometry* geometry, const char* path, const ObjectsIOWriteOptions* options) {
  if (!geometry || !path) {
    ObjectsIO_set_error("ObjectsIO_write: null pointer");
    return 0;
  }
  ObjectsIOWriteOptions defaults;
  // From here on options is never null; the defaults live on this stack frame until the writer has
  // returned.
  if (!options) {
    ObjectsIO_write_options_init(&defaults);
    options = &defaults;
  }
  uint32_t format = options->format;
  if (format == 0) format = ObjectsIO_write_format_from_path(path);
  // Only a format that is still 0 is refused here. An unknown nonzero code goes through the scene
  // conversion first and is turned down by ObjectsIO_write_scene.
  if (format == 0) return Unsupported(path, 0);
  if (format == kModelFormatStl) return ObjectsIO_write_stl(geometry, path, options);
  ObjectsIOSceneBuildParams params;
  params.options = options;
  params.gltf = (format == kModelFormatGltf || format == kModelFormatGlb) ? 1u : 0u;
  // Takes the resolved format, since options->format may still be 0 when the extension decided.
  params.flip_v = ObjectsIO_flip_v_for_format(format, options);
  ObjectsIOScene scene;
  ObjectsIO_scene_init(&scene);
  // A failed conversion skips the writer, but the scene is freed on both paths.
  int ok = ObjectsIO_geometry_to_scene(geometry, &params, &scene);
  if (ok) ok = ObjectsIO_write_scene(&scene, path, format, options);
  ObjectsIO_scene_free(&scene);
  return ok;
}

int ObjectsIO_write_geometry(const Geometry* geometry, const char* path, const ObjectsIOWriteOptions* options) {
  return ObjectsIO_write(geometry, path, options);
}

}  // namespace brim
