// Path arithmetic on text alone: roots, joins, parents and extensions.
#include <cstring>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// ASCII letters only, tested by value, so the answer doesn't depend on the locale.
bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Copies `len` bytes and a NUL when they fit.
bool CopyOut(const char* src, size_t len, char* out, size_t out_size) {
  // The NUL counts too: "abc" needs out_size 4. A refusal leaves out untouched, so callers clear
  // it first to hand back an empty string.
  if (len + 1 > out_size) return false;
  std::memcpy(out, src, len);
  out[len] = '\0';
  return true;
}

}  // namespace

size_t BrimPath_root_length(const char* path) {
  if (!path || !path[0]) return 0;
  // Reading path[2] stays inside the string: path[1] is ':' here, so path[2] is at worst the NUL,
  // which gives 2.
  if (IsDriveLetter(path[0]) && path[1] == ':') return FileIO_is_separator(path[2]) ? 3 : 2;
  if (path[0] == '\\' && path[1] == '\\') {
    // For "\\srv\share\x" i stops at 5, 6 and 11, and 12 is returned; "\\srv" alone ends at its
    // NUL and gives 5.
    size_t i = 2;
    while (path[i] && !FileIO_is_separator(path[i])) ++i;  // server
    while (FileIO_is_separator(path[i])) ++i;
    while (path[i] && !FileIO_is_separator(path[i])) ++i;  // share
    if (!path[i]) return i;
    while (FileIO_is_separator(path[i])) ++i;
    return i;
  }
  return FileIO_is_separator(path[0]) ? 1 : 0;
}

// A root does not make a path absolute: "C:x" has root length 2 but gives 0 here, since it depends
// on the drive's current directory.
int BrimPath_is_absolute(const char* path) {
  if (!path || !path[0]) return 0;
  if (IsDriveLetter(path[0]) && path[1] == ':' && FileIO_is_separator(path[2])) return 1;
  if (path[0] == '\\' && path[1] == '\\') return 1;
#if defined(_WIN32)
  // "/x" names x on the current drive: it moves with the drive.
  return 0;
#else
  // A leading '/' is the root of the one file-system tree.
  return path[0] == '/' ? 1 : 0;
#endif
}

int BrimPath_join(const char* base, const char* relative, char* out, size_t out_size) {
  if (!out || out_size == 0) {
    FileIO_fail("BrimPath_join: invalid out buffer");
    return 0;
  }
  // This happens before the inputs are read, so out must not share memory with base or relative: a
  // base starting at out would read as empty.
  out[0] = '\0';
  // Stays null only when both parts are non-empty and relative is not absolute, which is what lets
  // base[nb - 1] and relative[0] be read further down.
  const char* whole = nullptr;
  if (!base || !base[0])
    whole = relative ? relative : "";
  else if (!relative || !relative[0])
    whole = base;
  else if (BrimPath_is_absolute(relative))
    whole = relative;
  if (whole) return CopyOut(whole, std::strlen(whole), out, out_size) ? 1 : 0;

  const size_t nb = std::strlen(base), nr = std::strlen(relative);
  // One separator on either side is enough, and existing ones are kept as they are: "a" and "b"
  // give "a/b", "a/" and "b" also "a/b".
  const bool add_sep = !FileIO_is_separator(base[nb - 1]) && !FileIO_is_separator(relative[0]);
  const size_t total = nb + (add_sep ? 1 : 0) + nr;
  if (total + 1 > out_size) {
    FileIO_fail("BrimPath_join: out buffer too small");
    return 0;
  }
  std::memcpy(out, base, nb);
  if (add_sep) out[nb] = '/';
  std::memcpy(out + nb + (add_sep ? 1 : 0), relative, nr);
  out[total] = '\0';
  FileIO_clear_error();
  return 1;
}

int BrimPath_parent(const char* path, char* out, size_t out_size) {
  if (!out || out_size == 0) {
    FileIO_fail("BrimPath_parent: invalid out buffer");
    return 0;
  }
  out[0] = '\0';
  if (!path || !path[0]) {
    FileIO_fail("BrimPath_parent: invalid path");
    return 0;
  }
  // The three loops drop trailing separators, the last name, then the separators before it:
  // "a//b/" shrinks from 5 to 4, 3 and 1, leaving "a". None goes below root, so "C:\" is its own
  // parent.
  const size_t root = BrimPath_root_length(path);
  size_t end = std::strlen(path);
  while (end > root && FileIO_is_separator(path[end - 1])) --end;
  while (end > root && !FileIO_is_separator(path[end - 1])) --end;
  while (end > root && FileIO_is_separator(path[end - 1])) --end;
  if (!CopyOut(path, end, out, out_size)) {
    FileIO_fail("BrimPath_parent: out buffer too small");
    return 0;
  }
  FileIO_clear_error();
  return 1;
}

size_t BrimPath_extension_lower(const char* path, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!path) return 0;
  const char* dot = nullptr;
  // A separator forgets earlier dots, so "a.b/c" has no extension; "x.tar.gz" gives ".gz" and
  // ".cfg" counts as a whole.
  for (const char* p = path; *p; ++p) {
    if (*p == '.')
      dot = p;
    else if (FileIO_is_separator(*p))
      dot = nullptr;
  }
  if (!dot) return 0;
  const size_t len = std::strlen(dot);
  // out_size is at least 1 here, so the subtraction cannot wrap. ".jpeg" with out_size 4 stores
  // ".jp" and returns 5; a result of out_size or more means the text was cut.
  const size_t n = len < out_size - 1 ? len : out_size - 1;
  for (size_t i = 0; i < n; ++i) {
    const char c = dot[i];
    out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  out[n] = '\0';
  return len;
}

BrimPathChar* BrimPath_to_wide(const char* path) {
  if (!path) return nullptr;
  // The first call only measures; the second fills the buffer. n counts characters, not bytes,
  // hence the sizeof in the allocation.
  const size_t n = Os_path_to_system(path, nullptr, 0);
  if (n == 0) return nullptr;
  auto* wide = static_cast<BrimPathChar*>(Heap_alloc(n * sizeof(BrimPathChar)));
  if (wide) Os_path_to_system(path, wide, n);
  return wide;
}

}  // namespace brim
