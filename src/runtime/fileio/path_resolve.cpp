// Finding assets: a relative name missing where given is tried under the
// user's asset root, the shared one, and finally the working directory and
// the directories above it.
#include <cstdio>
#include <cstring>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// The current directory and this many ancestors.
constexpr int kAncestorCandidates = 11;

bool Exists(const char* path) {
  OsPathStatus st;
  return Os_path_status(path, &st);
}

// root + separator + path into candidate; false when it is empty or too long.
bool Candidate(const char* root, const char* path, char* candidate) {
  const int n = std::snprintf(candidate, kBrimPathBytes, "%s%c%s", root, kFileIOSeparator, path);
  return n >= 1 && static_cast<size_t>(n) < kBrimPathBytes;
}

int Found() {
  FileIO_clear_error();
  return 1;
}

}  // namespace

int BrimPath_resolve_existing(const char* path, char* out, size_t out_size) {
  if (!out || out_size == 0) {
    FileIO_fail("BrimPath_resolve_existing: invalid out buffer");
    return 0;
  }
  out[0] = '\0';
  if (!path || !path[0]) {
    FileIO_fail("BrimPath_resolve_existing: invalid path");
    return 0;
  }
  if (Exists(path)) {
    if (!BrimPath_absolute(path, out, out_size)) {
      FileIO_fail("BrimPath_resolve_existing: absolute conversion failed");
      return 0;
    }
    return Found();
  }
  if (BrimPath_is_absolute(path)) {
    FileIO_fail("BrimPath_resolve_existing: absolute path does not exist");
    return 0;
  }

  char candidate[kBrimPathBytes];
  // Read at every call: a host may point the roots elsewhere at run time.
  for (const char* name : {"BRIM_USER_ASSET_ROOT", "BRIM_ASSET_ROOT"}) {
    const char* root = Os_getenv(name);
    if (root && root[0] && Candidate(root, path, candidate) && Exists(candidate) &&
        BrimPath_absolute(candidate, out, out_size))
      return Found();
  }

  char dir[kBrimPathBytes];
  if (!Os_current_directory(dir, sizeof dir)) {
    FileIO_fail_system("BrimPath_resolve_existing getcwd failed", Os_last_error());
    return 0;
  }
  for (int i = 0; i < kAncestorCandidates; ++i) {
    if (Candidate(dir, path, candidate) && Exists(candidate)) {
      if (!BrimPath_absolute(candidate, out, out_size)) {
        FileIO_fail("BrimPath_resolve_existing: absolute conversion failed");
        return 0;
      }
      return Found();
    }
    // Up one level, but never to the root itself ("/", "C:\", a share).
    size_t cut = std::strlen(dir);
    while (cut > 0 && !FileIO_is_separator(dir[cut - 1])) --cut;
    if (cut == 0 || cut - 1 < BrimPath_root_length(dir)) break;
    dir[cut - 1] = '\0';
  }
  FileIO_fail("BrimPath_resolve_existing: path not found");
  return 0;
}

}  // namespace brim
