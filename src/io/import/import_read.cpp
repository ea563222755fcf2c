// The dispatcher: one reader per format code, and the scene readers' merge
// into one mesh.
#include <cstring>
#include <new>
#include <string>

#include "geometry/io_error/io_error.h"
#include "io/import/import_internal.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

int Read_dispatch(const char* path, const ObjectsIOReadOptions* options, Geometry* out) {
  const uint32_t code = (options && options->format != 0) ? options->format : ObjectsIO_format_from_path(path);
  switch (code) {
    case kModelFormatObj: return ObjectsIO_read_obj(path, options, out);
    case kModelFormatStl: return ObjectsIO_read_stl_ex(path, options, out);
    case kModelFormatPly: return ObjectsIO_read_ply_ex(path, options, out);
    case kModelFormatFbx: return ObjectsIO_read_fbx_ex(path, options, out);
    case kModelFormatGltf: return ObjectsIO_read_gltf(path, 0, options, out);
    case kModelFormatGlb: return ObjectsIO_read_gltf(path, 1, options, out);
    case kModelFormatUsd:
    case kModelFormatUsda:
    case kModelFormatUsdz:
    case kModelFormatBlend: break;
    default:
      // A code the caller asked for is named as given; otherwise the
      // extension that chose nothing.
      ObjectsIO_set_unsupported_format("ObjectsIO_read", path, options && options->format != 0 ? code : 0);
      return 0;
  }
  // Zeroed, not set up: the readers set the record up themselves, and
  // setting it up twice would leak the first curve set. Freeing a zeroed
  // record is harmless.
  ObjectsIOAsset asset;
  std::memset(static_cast<void*>(&asset), 0, sizeof asset);
  const bool blend = code == kModelFormatBlend;
  const int read = blend ? ObjectsIO_read_blend_asset_ex(path, options, &asset)
                         : ObjectsIO_read_usd_asset_ex(path, options, &asset);
  if (!read) {
    // The scene's own set-up (its curve set) is ours to release; freeing
    // what a failing reader already released again is harmless.
    ObjectsIO_asset_free(&asset);
    return 0;
  }
  Geometry merged;
  const AssetMerge result = ObjectsIO_merge_asset(&asset, &merged);
  // A mesh the reader skipped tells why a scene of lights alone has no
  // mesh geometry (meshes of very old .blend files, say).
  std::string skipped;
  if (blend && result == AssetMerge::kNoMesh)
    for (uint64_t i = 0; i < asset.warning_count && skipped.empty(); ++i)
      if (asset.warnings[i] && std::strstr(asset.warnings[i], "' skipped (")) skipped = asset.warnings[i];
  ObjectsIO_asset_free(&asset);
  if (result != AssetMerge::kMerged) {
    Geometry_free(&merged);
    if (result == AssetMerge::kNoMemory) {
      ObjectsIO_set_error("ObjectsIO_read: allocation failed");
    } else {
      std::string text = blend ? "ObjectsIO_read: .blend has no mesh geometry" : "ObjectsIO_read: USD has no mesh geometry";
      if (!skipped.empty()) text += "; " + skipped;
      ObjectsIO_set_error("%s", text.c_str());
    }
    return 0;
  }
  Geometry_move(out, &merged);
  Geometry_free(&merged);  // the move sets the source up again as an empty mesh
  return 1;
}

}  // namespace

int ObjectsIO_read(const char* path, const ObjectsIOReadOptions* options, Geometry* out) {
  if (!path || !out) {
    ObjectsIO_set_error("ObjectsIO_read: null pointer");
    return 0;
  }
  // The readers' parsers report running out of memory by throwing, often
  // before the engine heap has met this thread.
  Os_thread_exception_state_ready();
  // The line starts empty so that a reader failing without a word is not
  // told by an older failure's reason; a success puts the old line back.
  char before[kObjectsIOErrorBytes];
  std::memcpy(before, ObjectsIO_last_error(), sizeof before);
  ObjectsIO_set_error(nullptr);
  int ok = 0;
  try {
    ok = Read_dispatch(path, options, out);
  } catch (const std::bad_alloc&) {
    ObjectsIO_set_error("ObjectsIO_read: allocation failed");
  } catch (...) {
    ok = 0;
  }
  if (ok) {
    ObjectsIO_set_error("%s", before);
    return 1;
  }
  // Whichever stage refused, the line says which file it was.
  ObjectsIO_error_name_path("ObjectsIO_read", path);
  return 0;
}

}  // namespace brim
