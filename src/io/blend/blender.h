// What the .blend reader shares for running Blender: the choice of the
// executable, a hidden run with its output in a log and a time-out, and the
// small helpers its bridge and entry use (environment switches read on
// every call, parent folders, the 64-bit name hash of cache folders, UTF-8
// to UTF-16). Everything runs on the calling thread and keeps no state
// besides the test hook of the search.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/import/import.h"

namespace brim {

// The Blender executable to run: the options' blender_exe when it names a
// file, else BRIM_BLENDER_EXE when it names a file, else the best-scored
// installation under the search roots (Windows: the two Program Files
// "Blender Foundation" folders, entries "Blender*", "blender.exe", scored
// after "Blender "; elsewhere /opt, entries "blender*" in name order,
// "blender", scored after "blender-"), else (not on Windows) "blender" on
// PATH. Empty when none is found. Options may be null.
std::string ObjectsIO_find_blender(const ObjectsIOReadOptions* options);

// The version score of an installation folder's name: major x 100 + minor
// after the prefix ("Blender 4.10" gives 410), 0 without the prefix.
int64_t ObjectsIO_blender_version_score(std::string_view name, std::string_view prefix);

// Test hook: the roots, entry prefix, score prefix and executable name the
// search uses, and whether PATH is searched after them; null restores the
// system's own.
struct ObjectsIOBlenderSearch {
  std::vector<std::string> roots;
  std::string entry_prefix;
  std::string score_prefix;
  std::string executable;
  bool search_path = false;
};
void ObjectsIO_set_blender_search(const ObjectsIOBlenderSearch* search);

// Runs args (the program first) hidden, output and errors into the log
// (truncated), in a process group of its own: the exit code; 124 after the
// time-out (milliseconds, 0 or less waits without limit; the whole group is
// killed); 128 + signal for a child a signal ended; -1 when it cannot start.
int ObjectsIO_run_process(const std::vector<std::string>& args, const std::string& log_path, int64_t timeout_ms);

// The variable is set, not empty, and does not start with '0'.
bool ObjectsIO_env_flag(const char* name);
// The variable's value; empty when unset.
std::string ObjectsIO_env_string(const char* name);
// Everything before the final '/' or '\', or "." if the path has no
// separator.
std::string ObjectsIO_parent_dir(std::string_view path);
// h = 0x14650FB0739D0383, then per byte h = (h ^ b) x 0x100000001B3.
uint64_t ObjectsIO_string_hash64(std::string_view text);
// UTF-16 of UTF-8 text; a malformed sequence becomes U+FFFD.
std::u16string ObjectsIO_utf8_to_wide(std::string_view text);

}  // namespace brim
