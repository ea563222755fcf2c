// The library files of one import: each linked .blend file is opened once,
// cached by its resolved path with failures included, and owned by the set
// until it is destroyed, so views into it stay valid for the whole import.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "blend/records/blend_records.h"

namespace brim_blend {

struct BlendLibrarySet {
  BlendReadOptions options{};
  const BlendFile* main_file = nullptr;  // not owned
  std::mutex mutex;                      // guards files and every open through the set
  // Null for a path whose open failed; it is never tried again.
  std::unordered_map<std::string, std::unique_ptr<BlendFile>> files;

  BlendLibrarySet() = default;
  BlendLibrarySet(const BlendLibrarySet&) = delete;
  BlendLibrarySet& operator=(const BlendLibrarySet&) = delete;
  ~BlendLibrarySet();
};

// The cache key of a resolved library path: the path itself where file
// names are case-sensitive, lower-cased on Windows.
std::string BlendLibrarySet_key(const std::string& resolved);

// The opened library file for a path as stored in the parent file, resolved
// against the parent's directory; when nothing is there, the file of the same
// name next to the parent. Null when it cannot be opened (the message goes to
// error on the first request only). Serialised by the set's mutex.
const BlendFile* BlendLibrarySet_open(BlendLibrarySet* set, const BlendFile* parent, const std::string& library_path,
                                      std::string* error);

}  // namespace brim_blend
