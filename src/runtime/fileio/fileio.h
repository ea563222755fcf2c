// Files and paths. The engine reads and writes files only through this
// layer.
//
// Paths are UTF-8 text. Linux takes them as bytes, so text in a legacy code
// page passes through unchanged; Windows gets UTF-16, converted from strict
// UTF-8 or, failing that, from the ANSI code page. The string functions know
// drive letters and "\\server\share" roots on every system; a leading '/' is
// an absolute path on Linux and only a drive-relative one on Windows.
// Relative asset names that do not exist as given are looked up under
// $BRIM_USER_ASSET_ROOT, then $BRIM_ASSET_ROOT, then in the current directory
// and up to 10 of its ancestors (the file system root excepted).
//
// Reporting functions record how they went in the calling thread's
// last-error text: empty on success, "Function: reason" on failure, or
// "<step> failed: <system message>" when a system call failed. Silent
// functions never touch that text. Any thread may call any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace brim {

// Buffer size for paths made here: up to 4095 bytes and the NUL.
constexpr size_t kBrimPathBytes = 4096;
// Capacity of the last-error text, NUL included; longer texts are cut.
constexpr size_t kBrimFileErrorBytes = 256;
// Largest piece handed to one system read or write.
constexpr size_t kBrimFileChunk = size_t{1} << 30;

// A file opened for reading. `mapped` is 1 when data is a read-only view of
// the file (writing through it faults), 0 when data is an engine-heap buffer
// (null for an empty file). The view keeps the file alive by itself, so the
// handle fields stay 0. Released by BrimFileIO_unmap.
struct BrimFileMap {
  const char* data;
  uint64_t size;
  uint32_t mapped;
  intptr_t file_handle;
  intptr_t mapping_handle;
};

// The system's own path characters: bytes on Linux, UTF-16 on Windows.
#if defined(_WIN32)
using BrimPathChar = wchar_t;
#else
using BrimPathChar = char;
#endif

// ------------------------------------------------ reporting functions

// Loads the entire file into a fresh engine-heap buffer followed by a NUL,
// which the caller releases with Heap_free; an empty file yields null and
// 0. If the path fails as given it tries resolve_existing's answer, then
// stdio. The outputs are cleared before anything else.
[[nodiscard]] int BrimFileIO_read_file(const char* path, char** out_buffer, size_t* out_length);
// As read_file, except that success always gives a buffer: an empty file
// comes back as "" (a single NUL).
[[nodiscard]] int BrimFileIO_read_text(const char* path, char** out_text, size_t* out_length);
// A read-only mapping of the file; failing that, of resolve_existing's
// path; failing that, a plain read into a buffer. An empty file gives
// data null, size 0, mapped 0. map is cleared first.
[[nodiscard]] int BrimFileIO_map_readonly(const char* path, BrimFileMap* map);
// Replaces the file's contents with `length` bytes (0 makes it empty). The
// bytes go to a new file beside the target that then takes the target's
// name in one step, so a failure at any point leaves the old file as it was.
// A writer killed mid-way leaves its "<path>.~<hex>" temporary behind; the
// next successful write of the same path removes those whose writing process
// no longer runs. A target that is a device or FIFO (links followed) is
// written in place instead, never replaced; a FIFO without a reader fails
// at once, and a write or close the device refuses fails with its reason.
// An existing file the caller may not open for writing, or a folder, fails
// ("fopen failed") and stays as it was. The output goes through BrimFileOutput.
[[nodiscard]] int BrimFileIO_write_file(const char* path, const void* data, size_t length);
// A file being saved. A device or FIFO (links followed) is written where
// it is; anything else goes to a new "<path>.~<hex>" temporary beside the
// target, which takes the target's name only when published, so a save
// that fails or is abandoned leaves the old file as it was. Several outputs
// opened first and published last make a multi-file save.
struct BrimFileOutput {
  intptr_t handle;              // -1 once closed
  uint32_t in_place;            // 1 for a device or FIFO
  char target[kBrimPathBytes];  // the file replaced, links resolved
  char temp[kBrimPathBytes];    // "" in place, once published or removed
};

// Opens the output of `path`. An existing target the caller may not open
// for writing (read-only, another owner's, a directory) is refused, as a
// direct write would be: a temporary renamed over it would take its place.
// `readwrite` 1 makes the temporary readable too, so it can be mapped. 1,
// or 0 with the error number in Os_last_error and nothing left to release;
// *refused (may be null) is then true when the target itself failed, false
// when the temporary could not be made. in_place tells, either way, whether
// the target is a device or FIFO. Silent.
[[nodiscard]] int BrimFileOutput_open(BrimFileOutput* out, const char* path, int readwrite, bool* refused);
// Writes all `length` bytes in pieces of at most kBrimFileChunk; 0 when a
// write fails or moves nothing (EIO), the error number in Os_last_error.
// Silent.
[[nodiscard]] int BrimFileOutput_write(BrimFileOutput* out, const void* data, uint64_t length);
// Closes the handle; 0 when the system reports the close failed (a device
// may report a failed write only there). Silent.
[[nodiscard]] int BrimFileOutput_close(BrimFileOutput* out);
// The closed temporary takes the target's name and permission bits in one
// step, and leftovers of writers that died are removed; in place there is
// nothing to do. 0 when the rename fails (the temporary is then removed).
// Silent.
[[nodiscard]] int BrimFileOutput_publish(BrimFileOutput* out);
// Closes what is still open and removes a temporary not yet published.
// Silent.
void BrimFileOutput_abandon(BrimFileOutput* out);
// write_file of the text, its terminating NUL left out.
[[nodiscard]] int BrimFileIO_write_text(const char* path, const char* text);

// Creates the directory along with any missing parents; fails if a path
// component exists but is not a directory.
[[nodiscard]] int BrimPath_create_directories(const char* path);
[[nodiscard]] int BrimPath_file_size(const char* path, uint64_t* out_size);
int BrimPath_remove_file(const char* path);
// Never replaces: fails when new_path exists already.
[[nodiscard]] int BrimPath_rename(const char* old_path, const char* new_path);
// base + '/' + relative (no separator added when one is already there). An
// empty base gives relative, an empty relative gives base, an absolute
// relative gives itself: those copies leave the error text alone and give 0
// without writing when they do not fit.
[[nodiscard]] int BrimPath_join(const char* base, const char* relative, char* out, size_t out_size);
// The path without its last component and the separators around it, never
// shorter than its root: a/b/c/ -> a/b, name -> "", /a -> /, C:\a -> C:\.
[[nodiscard]] int BrimPath_parent(const char* path, char* out, size_t out_size);
// The absolute path of an existing file, found as given or by the asset
// lookup described above.
[[nodiscard]] int BrimPath_resolve_existing(const char* path, char* out, size_t out_size);

// ------------------------------------------------ silent functions

// This thread's last-error text; it stays valid until the thread makes its
// next reporting call.
const char* BrimFileIO_last_error();
// fopen with at most 15 mode characters; directories do not open.
FILE* BrimFileIO_fopen(const char* path, const char* mode);
// Releases the view or buffer and zeroes the record.
void BrimFileIO_unmap(BrimFileMap* map);
// Clears map; a null map is ignored.
void BrimFileIO_map_init(BrimFileMap* map);
// The absolute form, made lexically ('.' and '..' folded) against the
// current directory; 0 with an empty out when it does not fit.
[[nodiscard]] int BrimPath_absolute(const char* path, char* out, size_t out_size);
[[nodiscard]] int BrimPath_current_directory(char* out, size_t out_size);
// 1 when the path can be looked up (something exists there).
int BrimPath_exists(const char* path);
int BrimPath_is_file(const char* path);
// 1 when the path itself is a symbolic link, whatever it names.
int BrimPath_is_link(const char* path);
int BrimPath_is_directory(const char* path);
// True for "C:\x" or "C:/x" and "\\server..."; not for "C:x". "/x" is
// absolute on Linux only.
int BrimPath_is_absolute(const char* path);
// 0 none; 1 "/" or "\"; 2 "C:"; 3 "C:\"; for "\\server\share\" through the
// separators after the share (the whole path when none follow).
size_t BrimPath_root_length(const char* path);
// Writes the extension of the last path component, dot included, in ASCII
// lower case to out, truncated to out_size - 1 bytes; returns the
// extension's full length, or 0 if the name has no '.'.
size_t BrimPath_extension_lower(const char* path, char* out, size_t out_size);
// A new engine-heap copy of the path in the system's characters (Heap_free
// it); null for a null path or when memory runs out.
BrimPathChar* BrimPath_to_wide(const char* path);

}  // namespace brim
