// The Blender bridge: an installed Blender opens the .blend file in the
// background, exports the evaluated scene to a USD crate in a cache folder
// beside the file, and the USD reader loads that into the caller's asset.
// The export is reused while the file's size and write time, the Blender
// path and the script text are unchanged.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "geometry/io_error/io_error.h"
#include "io/blend/blender.h"
#include "io/blend/entry.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr int64_t kDefaultTimeoutMs = 600000;
int64_t g_timeout_ms = kDefaultTimeoutMs;

// Blender's USD export with the richest keyword set this Blender accepts;
// the exit code tells the bridge what happened (0 exported, 3 the export
// failed, 4 no keyword set was accepted).
constexpr const char kScript[] = R"PY(
import sys
import bpy

args = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
out = args[0] if args else ""
base = dict(filepath=out, selected_objects_only=False, export_materials=True,
            export_lights=True, export_cameras=False, use_instancing=True,
            evaluation_mode='RENDER', relative_paths=False)
tries = [
    # 'TESSELLATE': a Subdivision modifier at the end of the stack is
    # applied, not exported as a cage.
    dict(generate_preview_surface=True, generate_materialx_network=True,
         export_textures_mode='NEW', overwrite_textures=True,
         export_subdivision='TESSELLATE'),
    dict(generate_preview_surface=True, generate_materialx_network=True,
         export_textures_mode='NEW', overwrite_textures=True),
    dict(generate_preview_surface=True, export_textures=True,
         overwrite_textures=True),
    dict(),
]
for extra in tries:
    kw = dict(base)
    kw.update(extra)
    try:
        result = bpy.ops.wm.usd_export(**kw)
    except TypeError as e:
        print("BRIM_BRIDGE_RETRY", e)
        continue
    except Exception as e:
        print("BRIM_BRIDGE_FAIL", e)
        sys.exit(3)
    print("BRIM_BRIDGE_OK", result)
    sys.exit(0)
sys.exit(4)
)PY";

bool FileIsLink(const std::string& path) { return Os_path_is_link(path.c_str()); }

}  // namespace

const char* ObjectsIO_blend_bridge_script() { return kScript; }

void ObjectsIO_set_blend_bridge_timeout_ms(int64_t ms) { g_timeout_ms = ms > 0 ? ms : kDefaultTimeoutMs; }

std::string ObjectsIO_blend_bridge_folder(const std::string& path) {
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(ObjectsIO_string_hash64(path)));
  return ObjectsIO_parent_dir(path) + "/.objects_io_cache/" + key + "/blender_eval";
}

int ObjectsIO_blend_bridge(const char* path, const ObjectsIOReadOptions* options, ObjectsIOAsset* asset,
                           std::string* error) {
  const std::string blender = ObjectsIO_find_blender(options);
  if (blender.empty()) {
    *error = "no Blender executable found (set BRIM_BLENDER_EXE)";
    return 0;
  }
  const std::string source = path;
  const std::string folder = ObjectsIO_blend_bridge_folder(source);
  const std::string script_path = folder + "/export_usd.py";
  const std::string result_path = folder + "/evaluated.usdc";
  const std::string stamp_path = folder + "/source.stamp";
  const std::string log_path = folder + "/blender.log";
  // A link anywhere in the cache (an unpacked archive can plant one) would
  // make the writes below land in the file or folder it names.
  const std::string cache_root = ObjectsIO_parent_dir(source) + "/.objects_io_cache";
  const std::string key_folder = ObjectsIO_parent_dir(folder);
  auto any_link = [&] {
    for (const std::string* p : {&cache_root, &key_folder, &folder, &script_path, &result_path, &stamp_path, &log_path})
      if (FileIsLink(*p)) return true;
    return false;
  };
  if (any_link()) {
    *error = "cannot write bridge script";
    return 0;
  }
  (void)BrimPath_create_directories(folder.c_str());
  if (any_link()) {
    *error = "cannot write bridge script";
    return 0;
  }

  uint64_t size = 0;
  if (!BrimPath_file_size(path, &size)) size = 0;
  const std::string script_hash = std::to_string(ObjectsIO_string_hash64(kScript));
  std::string stamp = std::to_string(size) + ":";
  int64_t write_time = 0;
  if (Os_path_write_time(path, &write_time)) stamp += std::to_string(static_cast<uint64_t>(write_time)) + ":";
  stamp += blender + ":" + script_hash;

  bool cached = false;
  {
    char* text = nullptr;
    size_t length = 0;
    if (BrimFileIO_read_text(stamp_path.c_str(), &text, &length) && text) {
      cached = std::string(text) == stamp && BrimPath_is_file(result_path.c_str());
    }
    Heap_free(text);
  }

  const double t_export = ObjectsIO_now_ms();
  if (!cached) {
    if (!BrimFileIO_write_text(script_path.c_str(), kScript)) {
      *error = "cannot write bridge script";
      return 0;
    }
    (void)BrimPath_remove_file(result_path.c_str());
    // A path that starts with '-' would be read as one of Blender's options.
    const std::string blend_arg = !source.empty() && source[0] == '-' ? "./" + source : source;
    const std::vector<std::string> args = {blender, "-b", "--factory-startup", blend_arg, "--python", script_path, "--",
                                           result_path};
    const int code = ObjectsIO_run_process(args, log_path, g_timeout_ms);
    if (code == 0 && BrimPath_is_file(result_path.c_str())) {
      (void)BrimFileIO_write_text(stamp_path.c_str(), stamp.c_str());
    } else {
      *error = "Blender export failed (exit " + std::to_string(code) + ", see " + folder + "/blender.log)";
      return 0;
    }
  }

  const double t_read = ObjectsIO_now_ms();
  ObjectsIOReadOptions usd_options;
  ObjectsIOReadOptions_init(&usd_options);
  if (options) usd_options = *options;
  usd_options.format = kModelFormatUsd;
  usd_options.blend_use_bridge = 0;
  // The reader sets the record up itself; what the caller set up is
  // released first, or setting it up again would leak it.
  ObjectsIO_asset_free(asset);
  if (!ObjectsIO_read_usd_asset_ex(result_path.c_str(), &usd_options, asset)) {
    *error = std::string("evaluated USD read failed: ") + ObjectsIO_last_error();
    return 0;
  }
  if (ObjectsIO_env_flag("BRIM_OBJ_PROFILE")) {
    std::fprintf(stderr, "[blend_profile] bridge path=%s blender=%s export=%.1fms (cached=%d) usd_read=%.1fms\n", path,
                 blender.c_str(), t_read - t_export, cached ? 1 : 0, ObjectsIO_now_ms() - t_read);
  }
  return 1;
}

}  // namespace brim
