// The segment list, its one-pass write through a temporary beside the
// target, the job list written a batch at a time, and the file sets of
// multi-file saves.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "geometry/io_error/io_error.h"
#include "io/export/output/output.h"
#include "io/import/import.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Gathers the parts of a file as pointer and length pairs and writes them through a
// BrimFileOutput, which is opened, written, closed and then published under the target's name.
// Small segments are copied together into a stage and long ones are passed on directly. Single
// saves and multi-file saves share one path, since a single file is written as a set of one.
// ObjectsIOJobList_save bypasses the segment list: it formats jobs batch by batch into one reused
// arena and writes that. A failure before publishing abandons the file.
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
  // The pointer must come from the stored string, not the argument: a short string keeps its
  // characters inside the object, so moving it changes their address.
  const std::string& kept = output->texts.back();
  ObjectsIOOutput_push(output, kept.data(), kept.size());
}

int ObjectsIOOutput_add_file(ObjectsIOOutput* output, const char* path, uint64_t* out_size) {
  if (out_size) *out_size = 0;
  if (!path) return 0;
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!BrimFileIO_map_readonly(path, &map)) return 0;
  // An empty file would add no segment, so its map is released here rather than kept in files.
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
  // The outer remainder turns a full n into 0 when total is already aligned: with n 4, total 10
  // gives 2 bytes and total 12 gives (4 - 0) % 4 = 0.
  const uint64_t pad = (n - output->total % n) % n;
  if (pad) ObjectsIOOutput_add_text(output, std::string(pad, fill));
}

void ObjectsIOOutput_free(ObjectsIOOutput* output) {
  // The segments point into the maps, texts and buffers released here, so none may be read once
  // this has begun. Resetting total leaves the output ready for reuse.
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
      // A staged segment is shorter than the whole stage, so it fits once the stage is flushed.
      // Four segments of 262143 bytes fill 1048572; a fifth of 100 bytes would pass 1048576, so
      // the four go out first.
      if (staged + s.length > kObjectsIOStageBytes) {
        // The result is assigned inside the test so that ok is false after the break, which skips
        // the final flush yet still reaches the free.
        if (!(ok = sink(stage, staged))) break;
        staged = 0;
      }
      std::memcpy(stage + staged, s.data, s.length);
      staged += s.length;
    } else {
      // Staged bytes come earlier in the file than this long segment, so they must go out before
      // it.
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
  // The file is closed even after a failed write, and a failed close counts as a failed write
  // although every segment was accepted. Publishing is left to the caller.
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
  // The record is opened in its final place in the deque. Each failure below pops it again, so
  // files and paths stay the same length and ObjectsIOFileSet_publish can pair them by index.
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

namespace {

// Formats and writes every batch; false with the message set (or left to
// batch_ok's caller when it refused).
bool Stream_jobs(ObjectsIOJobList* list, BrimFileOutput* file, const char* path, char* arena, uint64_t arena_bytes,
                 const std::function<bool()>& batch_ok, double* format_ms) {
  const size_t n = list->jobs.size();
  std::vector<uint64_t> offset(n, 0), length(n, 0);
  std::vector<uint32_t> order;
  // Zero bytes count as success without touching the file, so callers may flush an empty run whose
  // pointer is null.
  auto write = [&](const char* data, uint64_t bytes) {
    if (bytes == 0 || BrimFileOutput_write(file, data, bytes)) return true;
    ObjectsIO_set_error("ObjectsIO_write: write failed: %s", path);
    return false;
  };
  for (size_t first = 0; first < n;) {
    // The batch: jobs while their capacities fit the arena, one at least.
    size_t end = first;
    uint64_t used = 0;
    order.clear();
    while (end < n) {
      const ObjectsIOWriteJob& job = list->jobs[end];
      if (!job.is_text) {
        // With an arena of 2097152 bytes, capacities 1500000 and 500000 share a batch, and a
        // following 200000 would reach 2200000 and waits for the next. Text jobs take no arena
        // room and never end a batch. The test on order guarantees that each batch advances.
        if (used + job.capacity > arena_bytes && !order.empty()) break;
        offset[end] = used;
        used += job.capacity;
        order.push_back(static_cast<uint32_t>(end));
      }
      ++end;
    }
    // Offsets were fixed in list order above, so sorting changes when a job runs but not where its
    // text lands.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return list->jobs[a].cost > list->jobs[b].cost; });
    const double t0 = ObjectsIO_now_ms();
    auto format = [&](uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k) {
        const uint32_t i = order[k];
        ObjectsIOWriteJob& job = list->jobs[i];
        // Jobs of a batch write to separate arena ranges and separate length entries, so they need
        // no lock. The next batch reuses the same room, which is why everything is written before
        // first moves on.
        length[i] = job.formatter(arena + offset[i]);
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(BRIM_SANITIZE)
        // A formatter that outran its capacity has written into the next
        // job's room; stop where the fault is visible.
        if (length[i] > job.capacity) {
          std::fprintf(stderr, "ObjectsIOJobList_save: job %u wrote %llu of %llu bytes\n", i,
                       static_cast<unsigned long long>(length[i]), static_cast<unsigned long long>(job.capacity));
          std::abort();
        }
#endif
      }
    };
    using Format = decltype(format);
    Parallel_for_each(
        0, order.size(),
        [](void* ctx, uint32_t, uint64_t lo, uint64_t hi) { (*static_cast<Format*>(ctx))(lo, hi); }, &format);
    *format_ms += ObjectsIO_now_ms() - t0;
    // Asked before any byte of this batch is written, though earlier batches are already in the
    // temporary, which the caller abandons.
    if (batch_ok && !batch_ok()) return false;
    // In list order; formatted runs that meet in the arena go out as one.
    const char* run = nullptr;
    uint64_t run_bytes = 0;
    for (size_t i = first; i < end; ++i) {
      const ObjectsIOWriteJob& job = list->jobs[i];
      if (job.is_text) {
        // The pending run precedes this text in the list, so it is flushed first.
        if (!write(run, run_bytes) || !write(job.text.data(), job.text.size())) return false;
        run = nullptr, run_bytes = 0;
        continue;
      }
      const char* data = arena + offset[i];
      // For three jobs of capacity 100 printing 100, 60 and 100 bytes, the first two join into one
      // write of 160, and the third starts a new run at offset 200.
      if (run && run + run_bytes == data) {
        run_bytes += length[i];
      } else {
        if (!write(run, run_bytes)) return false;
        run = data, run_bytes = length[i];
      }
      // A short job leaves a gap before the next one's offset.
      if (length[i] != job.capacity) {
        if (!write(run, run_bytes)) return false;
        run = nullptr, run_bytes = 0;
      }
    }
    if (!write(run, run_bytes)) return false;
    first = end;
  }
  return true;
}

}  // namespace

int ObjectsIOJobList_save(ObjectsIOJobList* list, const char* path, const std::function<bool()>& batch_ok) {
  const double start = ObjectsIO_now_ms();
  uint64_t largest = 0, total = 0;
  for (const ObjectsIOWriteJob& job : list->jobs) {
    // Formatting jobs count with their reserved capacity, so total is an upper bound on the file's
    // size, also in the profile lines.
    const uint64_t bytes = job.is_text ? job.text.size() : job.capacity;
    total += bytes;
    if (!job.is_text) largest = std::max(largest, job.capacity);
  }
  const uint64_t threads = Parallel_is_serial() ? 1 : Parallel_thread_count();
  // Never below the largest capacity, so any single job fits. With 4 threads the usual size is 8
  // MiB; a largest job of 20 MiB raises it to 20 MiB, and a total of 1 MiB lowers it to 1 MiB.
  const uint64_t arena_bytes = std::min(total, std::max(largest, kObjectsIOStreamBatch * threads));
  char* arena = arena_bytes ? static_cast<char*>(Heap_alloc(arena_bytes)) : nullptr;
  if (arena_bytes && !arena) {
    ObjectsIO_set_error("ObjectsIO_write: allocation failed");
    return 0;
  }
  int ok = 0;
  double format_ms = 0;
  if (!path || !path[0]) {
    Cannot_create(path ? path : "", 2);
  } else {
    BrimFileOutput file;
    if (!BrimFileOutput_open(&file, path, 0, nullptr)) {
      Cannot_create(path, Os_last_error());
    } else if (!Stream_jobs(list, &file, path, arena, arena_bytes, batch_ok, &format_ms)) {
      // No message is set here: Stream_jobs has already reported a write failure, and a refusal by
      // batch_ok keeps the caller's own message.
      BrimFileOutput_abandon(&file);
    } else if (!BrimFileOutput_close(&file) || !BrimFileOutput_publish(&file)) {
      BrimFileOutput_abandon(&file);
      ObjectsIO_set_error("ObjectsIO_write: write failed: %s", path);
    } else {
      ok = 1;
    }
  }
  Heap_free(arena);
  // Dropping the jobs also releases whatever their formatters captured, whether or not the save
  // succeeded.
  list->jobs.clear();
  if (ObjectsIO_write_profile_enabled()) {
    char detail[700];
    std::snprintf(detail, sizeof(detail), "%.0f ms formatting, %.1f MB in batches of %.1f MB", format_ms,
                  static_cast<double>(total) / 1048576.0, static_cast<double>(arena_bytes) / 1048576.0);
    ObjectsIO_write_profile_line("text format", format_ms, detail);
    std::snprintf(detail, sizeof(detail), "%.1f MB -> %s", static_cast<double>(total) / 1048576.0, path ? path : "");
    // Everything outside the formatting passes is counted as writing, including the arena
    // allocation and the publish.
    ObjectsIO_write_profile_line("file write", ObjectsIO_now_ms() - start - format_ms, detail);
  }
  return ok;
}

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
  // Stops at the first failure: files already published keep their new content, while the later
  // ones, the main file among them when it was added last, are left for ObjectsIOFileSet_free to
  // abandon.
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
  // Nothing is published unless the write succeeded. The set is freed on both outcomes, so abandon
  // is also called on a record that was published.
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
