// Loading through the kit: the mapped file, its pre-fault, the loader pool
// for larger files, the retry from the path, cancellation and the release
// of the loaded scene.
#include <cstdio>
#include <cstring>
#include <new>

#include "io/fbx/fbx.h"
#include "platform/fbx/fbx_kit.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Brings a scene into memory by one of two routes and releases it again. The main route maps the
// file, touches its pages in parallel when it is large, can lend the kit a pool of threads, and
// parses from memory. If that yields no scene, the second route lets the kit open the path through
// the file layer. The load options are borrowed, so each route clears the callbacks it placed in
// them before moving on.
uint32_t ObjectsIO_fbx_progress(void* options, const FbxKitProgress*) {
  const auto* o = static_cast<const ObjectsIOReadOptions*>(options);
  if (o && o->cancel && o->cancel(o->user_data) != 0) return kFbxKitProgressCancel;
  return kFbxKitProgressContinue;
}

void ObjectsIO_fbx_prefault(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  auto* c = static_cast<FbxPrefaultContext*>(context);
  uint64_t sum = 0;
  for (uint64_t chunk = lo; chunk < hi; ++chunk) {
    const uint64_t begin = chunk * kFbxPrefaultChunk;
    // The last chunk is cut at the file size: 33 MiB gives five chunks, the last 1 MiB long.
    const uint64_t end = begin + kFbxPrefaultChunk < c->size ? begin + kFbxPrefaultChunk : c->size;
    for (uint64_t at = begin; at < end; at += 4096) sum += static_cast<unsigned char>(c->data[at]);
  }
  // Publishing the sum gives the reads a visible result, so they cannot be dropped as unused.
  c->sum.fetch_add(sum, std::memory_order_relaxed);
}

namespace {

// The kit's own load from a path opens the file through the file layer, so
// that a FIFO or a device is refused at once instead of blocking the open.
struct FbxOpenResult {
  int error;
};

std::FILE* Open_through_file_layer(void* user, const char* path) {
  std::FILE* f = BrimFileIO_fopen(path, "rb");
  // Taken at once, before another call can replace the last error.
  if (!f) static_cast<FbxOpenResult*>(user)->error = Os_last_error();
  return f;
}

FbxKitScene* Load_from_path(const char* path, FbxKitLoadOpts* opts, FbxKitError* error) {
  FbxOpenResult opened{0};
  opts->open_file_fn = &Open_through_file_layer;
  opts->open_file_user = &opened;
  FbxKitScene* scene = FbxKit_load_file(path, opts, error);
  opts->open_file_fn = nullptr;
  opts->open_file_user = nullptr;
  // Only a failed open rewrites the description; a parse failure keeps the kit's text.
  if (!scene && opened.error != 0) {
    char reason[128];
    std::snprintf(error->description, sizeof(error->description), "cannot open file: %s (%s)",
                  Os_error_text(opened.error, reason, sizeof(reason)), path);
  }
  return scene;
}

}  // namespace

FbxKitScene* ObjectsIO_fbx_load(const char* path, FbxKitLoadOpts* opts, FbxKitError* error) {
  opts->filename = path;
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (BrimFileIO_map_readonly(path, &map) && map.data && map.size > 0) {
    if (map.size >= kFbxPrefaultFrom && !Parallel_is_serial()) {
      FbxPrefaultContext prefault{map.data, map.size, {0}};
      Parallel_for(0, (map.size + kFbxPrefaultChunk - 1) / kFbxPrefaultChunk, 1, &ObjectsIO_fbx_prefault, &prefault);
    }
    FbxThreadPool* pool = nullptr;
    const uint32_t threads = Parallel_thread_count();
    if (map.size >= kFbxPoolFrom && threads >= 2 && !Parallel_is_serial()) {
      pool = new (std::nothrow) FbxThreadPool{};
      if (pool) {
        // One thread is left out of the count: 8 threads give 7 workers, 16 or more give 15.
        pool->worker_count = threads <= 16 ? threads - 1 : kFbxMaxPoolWorkers;
        opts->thread_pool = {&FbxThreadPool_init, &FbxThreadPool_run, &FbxThreadPool_wait, &FbxThreadPool_free, pool};
        opts->thread_memory_limit = kFbxThreadMemoryLimit;
      }
    }
    FbxKitScene* scene = FbxKit_load_memory(map.data, map.size, opts, error);
    BrimFileIO_unmap(&map);
    // The options outlive the pool, so they must stop pointing at it before it is deleted and
    // before the retry uses them.
    opts->thread_pool = {};
    opts->thread_memory_limit = 0;
    delete pool;
    if (scene) return scene;
    std::memset(error, 0, sizeof(*error));
  } else {
    BrimFileIO_unmap(&map);
  }
  return Load_from_path(path, opts, error);
}

namespace {

void Free_scene_thread(void* scene) { FbxKit_free_scene(static_cast<FbxKitScene*>(scene)); }

}  // namespace

void ObjectsIO_fbx_release_scene(FbxKitScene* scene) {
  if (!scene) return;
  // Once the background release has started, its thread owns the scene, which must not be touched
  // here again.
  if (scene->result_memory >= kFbxDeferredReleaseFrom && Os_background_release_start(&Free_scene_thread, scene)) return;
  FbxKit_free_scene(scene);
}

}  // namespace brim
