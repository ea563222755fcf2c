// Save outputs and whole-file writes. The bytes go to a new file beside the
// target, which then takes the target's name in one step: a write that
// fails half-way (disk full, I/O error) leaves the old file exactly as it
// was. Devices and FIFOs are written where they are.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr int kTempAttempts = 16;
std::atomic<uint64_t> g_temp_serial{0};

// "<path>.~<16 hex digits>": beside the target, so the final rename never
// crosses file systems. The first eight digits are the writer's process id,
// so a later write can tell the leftovers of a writer that died (killed, or
// stopped at a file-size limit) from the files of writers still at work.
// False when the name does not fit.
bool TempName(const char* path, char* out) {
  const uint64_t serial = g_temp_serial.fetch_add(1, std::memory_order_relaxed);
  const uint64_t salt = (Os_perf_counter() ^ (serial * kHashK2)) & 0xffffffffull;
  const uint64_t tag = (uint64_t{Os_process_id()} << 32) | salt;
  const int n = std::snprintf(out, kBrimPathBytes, "%s.~%016llx", path, static_cast<unsigned long long>(tag));
  if (n < 0 || static_cast<size_t>(n) >= kBrimPathBytes) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Gives the finished temporary file the target's name (and, when the target
// exists, its permission bits).
bool Publish(const char* temp, const char* path) {
  Os_path_copy_mode(path, temp);
  return Os_rename_replace(temp, path);
}

// A new temporary of `path`, made with `create`; its name in temp.
OsFile CreateTemporary(const char* path, char* temp, OsFile (*create)(const char*)) {
  OsFile f = kOsFileInvalid;
  for (int i = 0; i < kTempAttempts && f == kOsFileInvalid; ++i) {
    if (!TempName(path, temp)) return kOsFileInvalid;
    f = create(temp);
    if (f == kOsFileInvalid && Os_last_error() != EEXIST) return kOsFileInvalid;
  }
  return f;
}

// The stdio write; sets the text on failure.
bool StdioWrite(const char* path, const char* data, size_t length) {
  char temp[kBrimPathBytes];
  FILE* f = nullptr;
  for (int i = 0; i < kTempAttempts && !f; ++i) {
    if (!TempName(path, temp)) break;
    f = Os_stdio_open(temp, "wbx");
    if (!f && Os_last_error() != EEXIST) break;
  }
  if (!f) {
    FileIO_fail_system("BrimFileIO_write_file fopen failed", Os_last_error());
    return false;
  }
  size_t put = 0;
  while (put < length) {
    const size_t left = length - put;
    errno = 0;
    const size_t n = Os_stdio_write(f, data + put, left < kBrimFileChunk ? left : kBrimFileChunk);
    if (n == 0) {
      FileIO_fail_system("BrimFileIO_write_file fwrite failed", Os_last_error());
      Os_stdio_close(f);
      Os_remove_file(temp);
      return false;
    }
    put += n;
  }
  if (!Os_stdio_close(f)) {
    FileIO_fail_system("BrimFileIO_write_file fclose failed", Os_last_error());
    Os_remove_file(temp);
    return false;
  }
  if (!Publish(temp, path)) {
    FileIO_fail_system("BrimFileIO_write_file rename failed", Os_last_error());
    Os_remove_file(temp);
    return false;
  }
  return true;
}

struct Leftovers {
  const char* base;  // the target's file name
  size_t base_len;
  const char* dir;   // its folder, "" for the current one
  size_t dir_len;
};

bool Is_hex(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes one temporary of the target whose writer no longer runs.
bool Remove_if_orphan(void* ctx, const char* name) {
  const Leftovers& l = *static_cast<const Leftovers*>(ctx);
  if (std::strncmp(name, l.base, l.base_len) != 0) return true;
  const char* tail = name + l.base_len;
  if (tail[0] != '.' || tail[1] != '~' || std::strlen(tail + 2) != 16 || !Is_hex(tail + 2, 16)) return true;
  uint32_t writer = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = tail[2 + i];
    writer = writer * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (writer == Os_process_id() || Os_process_alive(writer)) return true;
  char full[kBrimPathBytes];
  const int n = std::snprintf(full, sizeof full, "%.*s%s", static_cast<int>(l.dir_len), l.dir, name);
  if (n > 0 && static_cast<size_t>(n) < sizeof full) Os_remove_file(full);
  return true;
}

// After a successful write: the temporaries of this target left by writers
// that died mid-way. Best effort; a folder that cannot be listed is left.
void Remove_orphan_temporaries(const char* path) {
  const char* slash = nullptr;
  for (const char* c = path; *c; ++c)
    if (FileIO_is_system_separator(*c)) slash = c;
  Leftovers l;
  l.base = slash ? slash + 1 : path;
  l.base_len = std::strlen(l.base);
  l.dir = path;
  l.dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  char dir[kBrimPathBytes];
  if (l.dir_len == 0) {
    dir[0] = '.';
    dir[1] = '\0';
  } else {
    std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(l.dir_len), path);
  }
  Os_list_directory(dir, Remove_if_orphan, &l);
}

}  // namespace

int BrimFileOutput_open(BrimFileOutput* out, const char* path, int readwrite, bool* refused) {
  bool refused_here = false;
  if (!refused) refused = &refused_here;
  *refused = false;
  out->handle = kOsFileInvalid;
  out->in_place = 0;
  out->target[0] = '\0';
  out->temp[0] = '\0';
  if (!path || !path[0]) {
    *refused = true;
    errno = EINVAL;
    return 0;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  if (!Os_path_real(path, out->target, kBrimPathBytes)) {
    if (std::strlen(path) >= kBrimPathBytes) {
      *refused = true;
      errno = ENAMETOOLONG;
      return 0;
    }
    std::strcpy(out->target, path);
  }
  bool is_device = false;
  const OsFile device = Os_file_open_device_write(out->target, &is_device);
  if (is_device) {
    out->in_place = 1;
    *refused = device == kOsFileInvalid;
    if (*refused) return 0;
    out->handle = device;
    return 1;
  }
  if (!Os_file_probe_write(out->target)) {
    *refused = true;
    return 0;
  }
  out->handle = CreateTemporary(out->target, out->temp, readwrite ? Os_file_create_new_readwrite : Os_file_create_new);
  if (out->handle == kOsFileInvalid) {
    out->temp[0] = '\0';
    return 0;
  }
  return 1;
}

int BrimFileOutput_write(BrimFileOutput* out, const void* data, uint64_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const uint64_t piece = length < kBrimFileChunk ? length : kBrimFileChunk;
    const int64_t n = Os_file_write(out->handle, bytes, static_cast<size_t>(piece));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return 0;
    }
    bytes += n;
    length -= static_cast<uint64_t>(n);
  }
  return 1;
}

int BrimFileOutput_close(BrimFileOutput* out) {
  if (out->handle == kOsFileInvalid) return 1;
  const bool closed = Os_file_close(out->handle);
  out->handle = kOsFileInvalid;
  return closed ? 1 : 0;
}

int BrimFileOutput_publish(BrimFileOutput* out) {
  if (out->in_place || !out->temp[0]) return 1;
  if (!Publish(out->temp, out->target)) {
    const int error = Os_last_error();
    Os_remove_file(out->temp);
    out->temp[0] = '\0';
    errno = error;
    return 0;
  }
  out->temp[0] = '\0';
  Remove_orphan_temporaries(out->target);
  return 1;
}

void BrimFileOutput_abandon(BrimFileOutput* out) {
  const int error = Os_last_error();
  if (out->handle != kOsFileInvalid) Os_file_close(out->handle);
  out->handle = kOsFileInvalid;
  if (out->temp[0]) Os_remove_file(out->temp);
  out->temp[0] = '\0';
  errno = error;
}

int BrimFileIO_write_file(const char* path, const void* data, size_t length) {
  if (!path || !path[0] || (!data && length > 0)) {
    FileIO_fail("BrimFileIO_write_file: invalid argument");
    return 0;
  }
  BrimFileOutput out;
  bool refused = false;
  if (!BrimFileOutput_open(&out, path, 0, &refused)) {
    if (refused) {
      // A device that does not open, or a file the caller may not write,
      // as a direct open of the target would report it.
      FileIO_fail_system(out.in_place ? "BrimFileIO_write_file open failed" : "BrimFileIO_write_file fopen failed",
                         Os_last_error());
      return 0;
    }
    // The native temporary could not be made: stdio may still manage.
    if (!StdioWrite(out.target, static_cast<const char*>(data), length)) return 0;
    Remove_orphan_temporaries(out.target);
    FileIO_clear_error();
    return 1;
  }
  if (out.in_place) {
    // A device reports a full or broken medium at a write or at the close.
    if (!BrimFileOutput_write(&out, data, length)) {
      FileIO_fail_system("BrimFileIO_write_file write failed", Os_last_error());
      BrimFileOutput_abandon(&out);
      return 0;
    }
    if (!BrimFileOutput_close(&out)) {
      FileIO_fail_system("BrimFileIO_write_file close failed", Os_last_error());
      return 0;
    }
    FileIO_clear_error();
    return 1;
  }
  const bool written = BrimFileOutput_write(&out, data, length) != 0;
  const bool closed = BrimFileOutput_close(&out) != 0;
  if (!written || !closed || !BrimFileOutput_publish(&out)) {
    BrimFileOutput_abandon(&out);
    // Writes fall back to stdio, which starts the file again.
    if (!StdioWrite(out.target, static_cast<const char*>(data), length)) return 0;
    Remove_orphan_temporaries(out.target);
  }
  FileIO_clear_error();
  return 1;
}

int BrimFileIO_write_text(const char* path, const char* text) {
  if (!text) {
    FileIO_fail("BrimFileIO_write_text: invalid argument");
    return 0;
  }
  return BrimFileIO_write_file(path, text, std::strlen(text));
}

}  // namespace brim
