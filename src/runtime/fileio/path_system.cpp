// Path questions and changes that ask the file system.
#include <cerrno>
#include <cstring>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// A failed status query also gives false, so a missing path and one that cannot be queried look
// the same to callers.
bool IsDirectory(const char* path) {
  OsPathStatus st;
  return Os_path_status(path, &st) && st.is_directory;
}

// One level of create_directories; a directory that is there already (or
// appears meanwhile) is fine, anything else standing in the way is not.
bool MakeDirectory(const char* path) {
  if (IsDirectory(path)) return true;
  switch (Os_mkdir(path)) {
    case OsMkdirResult::kCreated:
      return true;
    case OsMkdirResult::kExists:
      if (IsDirectory(path)) return true;
      // EEXIST is passed outright because the status query just made may have changed the last
      // system error.
      FileIO_fail_system("BrimPath_create_directories mkdir failed", EEXIST);
      return false;
    case OsMkdirResult::kFailed:
      break;
  }
  FileIO_fail_system("BrimPath_create_directories mkdir failed", Os_last_error());
  return false;
}

// Folds "." and ".." and runs of '/' in an absolute path of `len` bytes in
// place, keeping a trailing '/'; returns the new length.
size_t FoldAbsolute(char* p, size_t len) {
  // Noted before the folding overwrites the bytes. A lone "/" does not count as trailing.
  const bool trailing = len > 1 && p[len - 1] == '/';
  // r reads and w writes in the same buffer. Each kept name had at least one '/' before it and is
  // written with exactly one, so w never overtakes r. "/a/./b//../c/" grows to "/a/b", falls back
  // to "/a", then ends as "/a/c/".
  size_t w = 0, r = 0;
  while (r < len) {
    while (r < len && p[r] == '/') ++r;
    const size_t start = r;
    while (r < len && p[r] != '/') ++r;
    const size_t n = r - start;
    if (n == 0 || (n == 1 && p[start] == '.')) continue;
    // Purely textual: after a symbolic link, ".." drops the link's name and does not go to the
    // parent of its target. At the top w is already 0, so "/.." folds to "/".
    if (n == 2 && p[start] == '.' && p[start + 1] == '.') {
      while (w > 0 && p[w - 1] != '/') --w;
      if (w > 0) --w;  // the separator before the dropped name
      continue;
    }
    p[w++] = '/';
    std::memmove(p + w, p + start, n);
    w += n;
  }
  // Everything folded away, as in "/a/..": the root remains, and the next line then adds no second
  // '/'.
  if (w == 0) p[w++] = '/';
  if (trailing && p[w - 1] != '/') p[w++] = '/';
  p[w] = '\0';
  return w;
}

}  // namespace

int BrimPath_create_directories(const char* path) {
  if (!path || !path[0]) {
    FileIO_fail("BrimPath_create_directories: invalid path");
    return 0;
  }
  const size_t len = std::strlen(path);
  if (len + 1 >= kBrimPathBytes) {
    FileIO_fail("BrimPath_create_directories: path too long");
    return 0;
  }
  // An existing directory succeeds at once, without its parents being looked at.
  if (IsDirectory(path)) {
    FileIO_clear_error();
    return 1;
  }
  char prefix[kBrimPathBytes];
  std::memcpy(prefix, path, len + 1);
  // Starts after the root, which is never created. A directory is made at the first separator of
  // each run: "a//b/c" makes "a", then "a//b", and the call after the loop makes the full path.
  // The i == 0 test keeps path[i - 1] within the string.
  for (size_t i = BrimPath_root_length(path); i < len; ++i) {
    if (i == 0 || !FileIO_is_separator(path[i]) || FileIO_is_separator(path[i - 1])) continue;
    prefix[i] = '\0';
    // Parents made before a failure stay; nothing is rolled back.
    if (!MakeDirectory(prefix)) return 0;
    // Puts back the original separator so that the next, longer prefix is whole again.
    prefix[i] = path[i];
  }
  if (!MakeDirectory(path)) return 0;
  FileIO_clear_error();
  return 1;
}

int BrimPath_file_size(const char* path, uint64_t* out_size) {
  if (!path || !path[0] || !out_size) {
    FileIO_fail("BrimPath_file_size: invalid argument");
    return 0;
  }
  OsPathStatus st;
  // On failure *out_size keeps its old value, so callers must check the result first.
  if (!Os_path_status(path, &st)) {
    FileIO_fail_system("BrimPath_file_size stat failed", Os_last_error());
    return 0;
  }
  *out_size = st.size;
  FileIO_clear_error();
  return 1;
}

int BrimPath_remove_file(const char* path) {
  if (!path || !path[0]) {
    FileIO_fail("BrimPath_remove_file: invalid path");
    return 0;
  }
  if (!Os_remove_file(path)) {
    FileIO_fail_system("BrimPath_remove_file remove failed", Os_last_error());
    return 0;
  }
  FileIO_clear_error();
  return 1;
}

int BrimPath_rename(const char* old_path, const char* new_path) {
  if (!old_path || !old_path[0] || !new_path || !new_path[0]) {
    FileIO_fail("BrimPath_rename: invalid path");
    return 0;
  }
  // Refusing an existing new_path is left to the rename itself; a separate existence check
  // beforehand would leave a gap in which the name could appear.
  if (!Os_rename_noreplace(old_path, new_path)) {
    FileIO_fail_system("BrimPath_rename rename failed", Os_last_error());
    return 0;
  }
  FileIO_clear_error();
  return 1;
}

int BrimPath_exists(const char* path) {
  OsPathStatus st;
  return path && path[0] && Os_path_status(path, &st) ? 1 : 0;
}

int BrimPath_is_file(const char* path) {
  OsPathStatus st;
  return path && path[0] && Os_path_status(path, &st) && st.is_file ? 1 : 0;
}

int BrimPath_is_link(const char* path) { return path && path[0] && Os_path_is_link(path) ? 1 : 0; }

int BrimPath_is_directory(const char* path) { return path && path[0] && IsDirectory(path) ? 1 : 0; }

int BrimPath_current_directory(char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  if (!Os_current_directory(out, out_size)) {
    out[0] = '\0';
    return 0;
  }
  // Guarantees termination within the buffer, whatever the call left in the last byte.
  out[out_size - 1] = '\0';
  return 1;
}

int BrimPath_absolute(const char* path, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!path || !path[0]) return 0;
#if defined(_WIN32)
  // Drive-relative forms ("C:x", "/x") need the system's per-drive state.
  if (Os_path_full(path, out, out_size)) return 1;
  // The failed call may have left text in out; callers get an empty string instead.
  out[0] = '\0';
  return 0;
#endif
  HeapScope scope;
  // The folding is done here rather than in out, so a long input with a short result still fits:
  // "../x" under "/w" becomes "/w/../x", then "/x", and needs only 3 bytes of out.
  auto* work = static_cast<char*>(scope.alloc(kBrimWidePathChars));
  if (!work) return 0;
  size_t len = 0;
  const size_t n = std::strlen(path);
  bool ok = true;
  if (path[0] != '/') {
    ok = Os_current_directory(work, kBrimWidePathChars);
    if (ok) {
      len = std::strlen(work);
      // Overwrites the NUL, so it stays within work even when the directory fills it. A current
      // directory of "/" gives "//", which the folding reduces.
      work[len++] = '/';
    }
  }
  // Strictly less, leaving room for the NUL copied along with path. After a failed directory query
  // ok is already false and nothing is copied.
  ok = ok && len + n < kBrimWidePathChars;
  int result = 0;
  if (ok) {
    std::memcpy(work + len, path, n + 1);
    len = FoldAbsolute(work, len + n);
    if (len + 1 <= out_size) {
      std::memcpy(out, work, len + 1);
      result = 1;
    }
  }
  return result;
}

}  // namespace brim
