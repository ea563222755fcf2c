// Output of model export: a file assembled in memory as an ordered list of
// byte segments and written in one pass, the text jobs that print large
// parts of text formats in parallel (into that list, or straight into the
// file a batch at a time), the one float-to-text rule, the path pieces
// writers name side files with, and the write profile switch.
//
// Every function reports through the model-IO error line
// (ObjectsIO_set_error); a success leaves the line as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "runtime/fileio/fileio.h"

namespace brim {

// ------------------------------------------------------------ output

struct ObjectsIOSegment {
  const char* data;
  uint64_t length;
};

// Owns its buffers (engine heap), texts and file maps; segments point into
// those or into memory the writer keeps alive until the output is written.
// Zero-length segments are never stored.
struct ObjectsIOOutput {
  std::vector<ObjectsIOSegment> segments;
  std::vector<char*> buffers;
  std::deque<std::string> texts;  // a deque keeps each text where it is
  std::vector<BrimFileMap> files;
  uint64_t total;
};

void ObjectsIOOutput_init(ObjectsIOOutput* output);
// A segment over memory the caller keeps alive; length 0 does nothing.
void ObjectsIOOutput_push(ObjectsIOOutput* output, const void* data, uint64_t length);
// Takes an engine-heap buffer; with length 0 it is freed at once.
void ObjectsIOOutput_add_buffer(ObjectsIOOutput* output, char* buffer, uint64_t length);
// Moves the text in; an empty text is dropped.
void ObjectsIOOutput_add_text(ObjectsIOOutput* output, std::string text);
// Maps the file and appends it whole; 0 (out_size 0, nothing appended) for
// a null path, a file that does not map, or an empty one.
int ObjectsIOOutput_add_file(ObjectsIOOutput* output, const char* path, uint64_t* out_size);
// Pads with `fill` until total is a multiple of n.
void ObjectsIOOutput_pad(ObjectsIOOutput* output, uint64_t n, char fill);
// Writes the segments into a temporary beside `path` that replaces the
// target only once it is complete and closed, so a failed write leaves the
// previous file as it was and no temporary behind. A device target is
// written in place. An existing target the caller may not open for writing
// (read-only, a folder) is refused and stays as it was. 1, or 0 with
// "ObjectsIO_write: cannot create %s (error %lu): <system text>" or
// "ObjectsIO_write: write failed: %s".
int ObjectsIOOutput_write_file(const ObjectsIOOutput* output, const char* path);
// Hands the segments to `sink` as the file's write calls: segments below
// kObjectsIODirectSegment gathered in a stage of kObjectsIOStageBytes,
// longer ones from their own memory. False when the stage cannot be had
// or the sink returns false.
bool ObjectsIOOutput_write_segments(const ObjectsIOOutput* output,
                                    const std::function<bool(const char* data, uint64_t length)>& sink);
// write_file with the "file write" profile line.
int ObjectsIOOutput_save(const ObjectsIOOutput* output, const char* path);
// Releases file maps, texts, buffers and segments.
void ObjectsIOOutput_free(ObjectsIOOutput* output);

// The files of one save. Each is written in full as it is added but none
// replaces its target before all are written, and the last one added is
// published last, so it is the rename that makes the new set visible: the
// main file goes last, the side files it names before it. Devices are
// written in place as they are added. ObjectsIOFileSet_free abandons what
// was not published.
struct ObjectsIOFileSet {
  std::deque<BrimFileOutput> files;  // a deque keeps each record where it is
  std::vector<std::string> paths;    // as given, for messages
};
// Writes the output to a temporary of `path` (with the "file write" profile
// line); the messages and results of ObjectsIOOutput_write_file.
int ObjectsIOFileSet_write(ObjectsIOFileSet* set, const ObjectsIOOutput* output, const char* path);
// Every file takes its target's name, in the order added; 0 with
// "ObjectsIO_write: write failed: %s" when a rename fails.
int ObjectsIOFileSet_publish(ObjectsIOFileSet* set);
void ObjectsIOFileSet_free(ObjectsIOFileSet* set);

// Segments below this go through the staging buffer; longer ones are
// written from their own memory.
inline constexpr uint64_t kObjectsIODirectSegment = 262144;
inline constexpr uint64_t kObjectsIOStageBytes = 1048576;
inline constexpr uint64_t kObjectsIOWriteChunk = uint64_t{1} << 30;

// ------------------------------------------------------------ jobs

// A formatter prints its slice into a buffer of `capacity` bytes and
// returns the count written, which must not exceed the capacity (checked
// in debug and sanitizer builds only).
using ObjectsIOFormatter = std::function<uint64_t(char* dst)>;

struct ObjectsIOWriteJob {
  uint64_t capacity;
  ObjectsIOFormatter formatter;
  std::string text;
  uint8_t is_text;
  uint64_t cost;
};

struct ObjectsIOJobList {
  std::vector<ObjectsIOWriteJob> jobs;
};

// A formatting job costed by its capacity; capacity 0 adds nothing.
void ObjectsIOJobList_add(ObjectsIOJobList* list, uint64_t capacity, ObjectsIOFormatter formatter);
// Calls add(first, end) for each span of at most `span` items covering
// [0, count), in order: the one way a writer cuts its rows into jobs.
template <class Add>
void ObjectsIO_for_spans(uint64_t count, uint64_t span, Add&& add) {
  for (uint64_t first = 0; first < count; first += span) add(first, first + span < count ? first + span : count);
}
// Appends to the last text job while that is below kObjectsIOTextMerge
// bytes, else starts a new one; an empty text is dropped.
void ObjectsIOJobList_add_text(ObjectsIOJobList* list, std::string text);
inline constexpr uint64_t kObjectsIOTextMerge = 4096;
// Runs the formatters on the pool, costliest first, and appends every
// job's result to `output` in list order; empties the list. False with
// "ObjectsIO_write: allocation failed" (the jobs kept) when a buffer
// cannot be had.
bool ObjectsIOJobList_run(ObjectsIOJobList* list, ObjectsIOOutput* output);
void ObjectsIOJobList_free(ObjectsIOJobList* list);
// Runs the jobs and writes their results in list order into a temporary of
// `path` that takes the target's place once complete, as
// ObjectsIOOutput_write_file does, but a batch at a time: the formatting
// jobs of a batch (at most kObjectsIOStreamBatch bytes of capacity a
// thread, one job at least) run on the pool into one buffer kept for the
// whole save, which is written before the next batch starts. The file's
// bytes are those of ObjectsIOJobList_run and ObjectsIOOutput_save; what
// the save holds at once is one batch, not the file. `batch_ok`, when
// given, is asked after each batch is formatted: false abandons the file
// (the target stays as it was) with the caller's message. 1, or 0 with the
// messages of ObjectsIOOutput_write_file or "ObjectsIO_write: allocation
// failed" (before the file is touched). Prints the "text format" and "file
// write" profile lines. Empties the list.
int ObjectsIOJobList_save(ObjectsIOJobList* list, const char* path, const std::function<bool()>& batch_ok);
inline constexpr uint64_t kObjectsIOStreamBatch = 2097152;

// ------------------------------------------------------------ text

// Widest text ObjectsIO_format_float writes ("-1.42304115e-36").
inline constexpr size_t kObjectsIOFloatTextMax = 15;
// Room a caller reserves per float.
inline constexpr size_t kObjectsIOFloatTextBytes = 24;
// The shortest text that reads back to the same float; NaN and both zeros
// print "0", infinities as +-3e38. No NUL. Returns the end.
char* ObjectsIO_format_float(char* dst, float x);

// Both '/' and '\' separate.
std::string ObjectsIO_path_directory(const std::string& path);
std::string ObjectsIO_path_file_name(const std::string& path);
std::string ObjectsIO_path_stem(const std::string& path);
// The lexical relative path from base to file (both made absolute against
// the current directory), joined with the system's separator; "" when
// either cannot be made absolute or their roots differ.
std::string ObjectsIO_relative_path(const std::string& base_directory, const std::string& file);
// The relative path, else the texture's absolute form, else the texture
// with '/' for every '\'.
std::string ObjectsIO_relative_texture_path(const std::string& base_directory, const std::string& texture);

// ------------------------------------------------------------ profile

// BRIM_OBJECTS_IO_WRITE_PROFILE set, not empty and not starting with '0',
// read on the first call only.
int ObjectsIO_write_profile_enabled();
// "[write_profile] <stage> <ms> ms <detail>" on standard error while on.
void ObjectsIO_write_profile_line(const char* stage, double milliseconds, const char* detail);

}  // namespace brim
