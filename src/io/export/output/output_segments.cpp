// The segment list, its one-pass write through a temporary beside the
// target, and the file sets of multi-file saves.
#include <cstdio>
#include <cstring>

#include "geometry/io_error/io_error.h"
#include "io/export/output/output.h"
#include "io/import/import.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

void ObjectsIOOutput_init(ObjectsIOOutput* output) {
  output->segments.clear();
  output->buffers.clear();
  output->texts.clear();
  output->files.clear();
  output->total = 0;
}

void ObjectsIOOutput_push(ObjectsIOOutput* output, const void* data, uint64_t length) {
  if (length == 0) return;
  output->segments.push_back({static_cast<const char*>(data), length});
  output->total += length;
}

void ObjectsIOOutput_add_buffer(ObjectsIOOutput* output, char* buffer, uint64_t length) {
  if (length == 0) {
    Heap_free(buffer);
    return;
  }
  output->buffers.push_back(buffer);
  ObjectsIOOutput_push(output, buffer, length);
}

void ObjectsIOOutput_add_text(ObjectsIOOutput* output, std::string text) {
  if (text.empty()) return;
  output->texts.push_back(std::move(text));
  const std::string& kept = output->texts.back();
  ObjectsIOOutput_push(output, kept.data(), kept.size());
}

int ObjectsIOOutput_add_file(ObjectsIOOutput* output, const char* path, uint64_t* out_size) {
  if (out_size) *out_size = 0;
  if (!path) return 0;
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!BrimFileIO_map_readonly(path, &map)) return 0;
  if (map.size == 0 || !map.data) {
    BrimFileIO_unmap(&map);
    return 0;
  }
  output->files.push_back(map);
  ObjectsIOOutput_push(output, map.data, map.size);
  if (out_size) *out_size = map.size;
  return 1;
}

void ObjectsIOOutput_pad(ObjectsIOOutput* output, uint64_t n, char fill) {
  if (n == 0) return;
  const uint64_t pad = (n - output->total % n) % n;
  if (pad) ObjectsIOOutput_add_text(output, std::string(pad, fill));
}

void ObjectsIOOutput_free(ObjectsIOOutput* output) {
  for (BrimFileMap& map : output->files) BrimFileIO_unmap(&map);
  output->files.clear();
  output->texts.clear();
  for (char* b : output->buffers) Heap_free(b);
  output->buffers.clear();
  output->segments.clear();
  output->total = 0;
}

bool ObjectsIOOutput_write_segments(const ObjectsIOOutput* output,
                                    const std::function<bool(const char* data, uint64_t length)>& sink) {
  char* stage = static_cast<char*>(Heap_alloc(kObjectsIOStageBytes));
  if (!stage) return false;
  uint64_t staged = 0;
  bool ok = true;
  for (const ObjectsIOSegment& s : output->segments) {
    if (s.length < kObjectsIODirectSegment) {
      if (staged + s.length > kObjectsIOStageBytes) {
        if (!(ok = sink(stage, staged))) break;
        staged = 0;
      }
      std::memcpy(stage + staged, s.data, s.length);
      staged += s.length;
    } else {
      if (staged) {
        if (!(ok = sink(stage, staged))) break;
        staged = 0;
      }
      if (!(ok = sink(s.data, s.length))) break;
    }
  }
  if (ok && staged) ok = sink(stage, staged);
  Heap_free(stage);
  return ok;
}

namespace {

// The number alone tells a user nothing: the system's words follow it.
void Cannot_create(const char* path, int error) {
  char reason[128];
  ObjectsIO_set_error("ObjectsIO_write: cannot create %s (error %lu): %s", path, static_cast<unsigned long>(error),
                      Os_error_text(error, reason, sizeof reason));
}

// Writes the output through an open file; false with the write message.
bool Write_output(const ObjectsIOOutput* output, BrimFileOutput* file, const char* path) {
  const bool ok = ObjectsIOOutput_write_segments(
      output, [file](const char* data, uint64_t length) { return BrimFileOutput_write(file, data, length) != 0; });
  const bool closed = BrimFileOutput_close(file) != 0;
  if (ok && closed) return true;
  BrimFileOutput_abandon(file);
  ObjectsIO_set_error("ObjectsIO_write: write failed: %s", path);
  return false;
}

int Write_into_set(ObjectsIOFileSet* set, const ObjectsIOOutput* output, const char* path) {
  if (!path || !path[0]) {
    Cannot_create(path ? path : "", 2);
    return 0;
  }
  BrimFileOutput& file = set->files.emplace_back();
  if (!BrimFileOutput_open(&file, path, 0, nullptr)) {
    Cannot_create(path, Os_last_error());
    set->files.pop_back();
    return 0;
  }
  if (!Write_output(output, &file, path)) {
    set->files.pop_back();
    return 0;
  }
  set->paths.emplace_back(path);
  return 1;
}

}  // namespace

int ObjectsIOFileSet_write(ObjectsIOFileSet* set, const ObjectsIOOutput* output, const char* path) {
  if (!ObjectsIO_write_profile_enabled()) return Write_into_set(set, output, path);
  const double start = ObjectsIO_now_ms();
  const int ok = Write_into_set(set, output, path);
  char detail[700];
  std::snprintf(detail, sizeof(detail), "%.1f MB, %zu segs -> %s", static_cast<double>(output->total) / 1048576.0,
                output->segments.size(), path ? path : "");
  ObjectsIO_write_profile_line("file write", ObjectsIO_now_ms() - start, detail);
  return ok;
}

int ObjectsIOFileSet_publish(ObjectsIOFileSet* set) {
  for (size_t i = 0; i < set->files.size(); ++i) {
    if (!BrimFileOutput_publish(&set->files[i])) {
      ObjectsIO_set_error("ObjectsIO_write: write failed: %s", set->paths[i].c_str());
      return 0;
    }
  }
  return 1;
}

void ObjectsIOFileSet_free(ObjectsIOFileSet* set) {
  for (BrimFileOutput& f : set->files) BrimFileOutput_abandon(&f);
  set->files.clear();
  set->paths.clear();
}

int ObjectsIOOutput_write_file(const ObjectsIOOutput* output, const char* path) {
  ObjectsIOFileSet set;
  const int ok = Write_into_set(&set, output, path) && ObjectsIOFileSet_publish(&set);
  ObjectsIOFileSet_free(&set);
  return ok;
}

int ObjectsIOOutput_save(const ObjectsIOOutput* output, const char* path) {
  if (!ObjectsIO_write_profile_enabled()) return ObjectsIOOutput_write_file(output, path);
  const double start = ObjectsIO_now_ms();
  const int ok = ObjectsIOOutput_write_file(output, path);
  char detail[700];
  std::snprintf(detail, sizeof(detail), "%.1f MB, %zu segs -> %s", static_cast<double>(output->total) / 1048576.0,
                output->segments.size(), path ? path : "");
  ObjectsIO_write_profile_line("file write", ObjectsIO_now_ms() - start, detail);
  return ok;
}

}  // namespace brim
