// Whole-file reads and read-only maps, each falling back from the path as
// given to the resolved asset path and then to stdio.
#include <cerrno>
#include <cstring>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Opens path for reading and reads its size; false, with nothing left open,
// when either fails.
bool OpenSized(const char* path, OsFile* f, uint64_t* size) {
  *f = Os_file_open_read(path);
  if (*f == kOsFileInvalid) return false;
  if (Os_file_size(*f, size)) return true;
  Os_file_close(*f);
  return false;
}

// One allocation, as few reads as the chunk limit allows. Sets a text only
// when memory runs out; other failures are superseded by the fallbacks.
bool NativeRead(const char* path, char** out_buffer, size_t* out_length) {
  OsFile f = kOsFileInvalid;
  uint64_t size = 0;
  if (!OpenSized(path, &f, &size)) return false;
  if (size == 0) {
    Os_file_close(f);
    *out_buffer = nullptr;
    *out_length = 0;
    return true;
  }
  HeapScope scope;
  auto* buf = size < SIZE_MAX ? static_cast<char*>(scope.alloc(static_cast<size_t>(size) + 1)) : nullptr;
  if (!buf) {
    Os_file_close(f);
    FileIO_fail("BrimFileIO_read_file: out of memory");
    return false;
  }
  uint64_t got = 0;
  while (got < size) {
    const uint64_t left = size - got;
    const int64_t n = Os_file_read(f, buf + got, left < kBrimFileChunk ? static_cast<size_t>(left) : kBrimFileChunk);
    if (n <= 0) {
      Os_file_close(f);
      return false;
    }
    got += static_cast<uint64_t>(n);
  }
  Os_file_close(f);
  buf[size] = '\0';
  *out_buffer = scope.keep(buf);
  *out_length = static_cast<size_t>(size);
  return true;
}

bool Resolve(const char* path, char* resolved) { return BrimPath_resolve_existing(path, resolved, kBrimPathBytes) == 1; }

// The stdio read of an open stream; closes it in every case.
bool StdioRead(FILE* f, char** out_buffer, size_t* out_length) {
  if (!Os_stdio_seek(f, 0, SEEK_END)) {
    FileIO_fail_system("BrimFileIO_read_file seek end failed", Os_last_error());
    Os_stdio_close(f);
    return false;
  }
  const int64_t length = Os_stdio_tell(f);
  if (length < 0) {
    FileIO_fail_system("BrimFileIO_read_file tell failed", Os_last_error());
    Os_stdio_close(f);
    return false;
  }
  if (!Os_stdio_seek(f, 0, SEEK_SET)) {
    FileIO_fail_system("BrimFileIO_read_file seek start failed", Os_last_error());
    Os_stdio_close(f);
    return false;
  }
  HeapScope scope;
  char* buf = nullptr;
  if (length > 0) {
    buf = static_cast<char*>(scope.alloc(static_cast<size_t>(length) + 1));
    if (!buf) {
      FileIO_fail("BrimFileIO_read_file: out of memory");
      Os_stdio_close(f);
      return false;
    }
    size_t got = 0;
    const size_t size = static_cast<size_t>(length);
    while (got < size) {
      const size_t left = size - got;
      errno = 0;
      const size_t n = Os_stdio_read(f, buf + got, left < kBrimFileChunk ? left : kBrimFileChunk);
      if (n == 0) {
        FileIO_fail_system("BrimFileIO_read_file fread failed", Os_last_error());
        Os_stdio_close(f);
        return false;
      }
      got += n;
    }
    buf[size] = '\0';
  }
  if (!Os_stdio_close(f)) {
    FileIO_fail_system("BrimFileIO_read_file fclose failed", Os_last_error());
    return false;
  }
  *out_buffer = scope.keep(buf);
  *out_length = static_cast<size_t>(length);
  return true;
}

// Sets *map to a view of the file, or to the empty record for a 0-byte file.
bool NativeMap(const char* path, BrimFileMap* map) {
  OsFile f = kOsFileInvalid;
  uint64_t size = 0;
  if (!OpenSized(path, &f, &size)) return false;
  if (size == 0) {
    Os_file_close(f);
    BrimFileIO_map_init(map);
    return true;
  }
  const void* view = Os_file_map_readonly(f, size);
  Os_file_close(f);
  if (!view) return false;
  *map = {static_cast<const char*>(view), size, 1, 0, 0};
  return true;
}

}  // namespace

int BrimFileIO_read_file(const char* path, char** out_buffer, size_t* out_length) {
  if (out_buffer) *out_buffer = nullptr;
  if (out_length) *out_length = 0;
  if (!path || !out_buffer || !out_length) {
    FileIO_fail("BrimFileIO_read_file: invalid argument");
    return 0;
  }
  char resolved[kBrimPathBytes];
  bool ok = NativeRead(path, out_buffer, out_length) ||
            (Resolve(path, resolved) && NativeRead(resolved, out_buffer, out_length));
  if (!ok) {
    FILE* f = Os_stdio_open(path, "rb");
    if (!f) {
      const int open_error = Os_last_error();
      if (Resolve(path, resolved)) {
        f = Os_stdio_open(resolved, "rb");
        if (!f) FileIO_fail_system("BrimFileIO_read_file fopen failed", Os_last_error());
      } else if (BrimPath_is_absolute(path)) {
        FileIO_fail_system("BrimFileIO_read_file fopen failed", open_error);
      }
      // A relative name that cannot be resolved keeps the resolver's text.
      if (!f) return 0;
    }
    if (!StdioRead(f, out_buffer, out_length)) return 0;
  }
  FileIO_clear_error();
  return 1;
}

int BrimFileIO_read_text(const char* path, char** out_text, size_t* out_length) {
  if (out_text) *out_text = nullptr;
  if (out_length) *out_length = 0;
  if (!path || !out_text || !out_length) {
    FileIO_fail("BrimFileIO_read_text: invalid argument");
    return 0;
  }
  char* buf = nullptr;
  size_t len = 0;
  if (!BrimFileIO_read_file(path, &buf, &len)) return 0;
  // read_file's buffer already ends in a NUL; only the empty file needs one.
  if (!buf) {
    buf = static_cast<char*>(Heap_alloc(1));
    if (!buf) {
      FileIO_fail("BrimFileIO_read_text: out of memory");
      return 0;
    }
    buf[0] = '\0';
  }
  *out_text = buf;
  *out_length = len;
  FileIO_clear_error();
  return 1;
}

int BrimFileIO_map_readonly(const char* path, BrimFileMap* map) {
  BrimFileIO_map_init(map);
  if (!path || !map) {
    FileIO_fail("BrimFileIO_map_readonly: invalid argument");
    return 0;
  }
  char resolved[kBrimPathBytes];
  if (!NativeMap(path, map) && !(Resolve(path, resolved) && NativeMap(resolved, map))) {
    char* buf = nullptr;
    size_t len = 0;
    if (!BrimFileIO_read_file(path, &buf, &len)) return 0;
    *map = {buf, len, 0, 0, 0};
  }
  FileIO_clear_error();
  return 1;
}

void BrimFileIO_unmap(BrimFileMap* map) {
  if (!map) return;
  if (map->mapped)
    Os_file_unmap(map->data, map->size);
  else
    Heap_free(const_cast<char*>(map->data));
  BrimFileIO_map_init(map);
}

void BrimFileIO_map_init(BrimFileMap* map) {
  if (map) *map = {nullptr, 0, 0, 0, 0};
}

FILE* BrimFileIO_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  char m[16];
  std::strncpy(m, mode, 15);
  m[15] = '\0';
  return Os_stdio_open(path, m);
}

}  // namespace brim
