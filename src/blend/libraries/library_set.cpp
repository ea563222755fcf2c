#include "blend/container/container.h"
#include "blend/libraries/libraries.h"
#include "blend/paths/paths.h"

namespace brim_blend {

BlendLibrarySet::~BlendLibrarySet() {
  for (auto& entry : files)
    if (entry.second) BlendFile_release(entry.second.get());
}

std::string BlendLibrarySet_key(const std::string& resolved) {
#if defined(_WIN32)
  std::string key = resolved;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
#else
  // Two names that differ in case are two files here, so they must not share
  // one entry (nor one failed open).
  return resolved;
#endif
}

const BlendFile* BlendLibrarySet_open(BlendLibrarySet* set, const BlendFile* parent, const std::string& library_path,
                                      std::string* error) {
  std::string resolved = BlendPath_resolve(parent->directory, library_path);
  const std::string key = BlendLibrarySet_key(resolved);
  std::lock_guard<std::mutex> lock(set->mutex);
  const auto found = set->files.find(key);
  if (found != set->files.end()) return found->second.get();

  if (!brim::BrimPath_is_file(resolved.c_str())) {
    const size_t slash = resolved.find_last_of('/');
    const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    const std::string beside = BlendPath_resolve(parent->directory, "//" + name);
    if (brim::BrimPath_is_file(beside.c_str())) resolved = beside;
  }
  auto file = std::make_unique<BlendFile>();
  std::string local;
  if (BlendFile_open(file.get(), resolved.c_str(), set->options, &local)) {
    const BlendFile* out = file.get();
    set->files.emplace(key, std::move(file));
    return out;
  }
  if (error) *error = local;
  BlendFile_release(file.get());
  set->files.emplace(key, nullptr);
  return nullptr;
}

}  // namespace brim_blend
