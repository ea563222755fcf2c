// The model-IO error line and its formatting.
#include "geometry/io_error/io_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace brim {

namespace {
// Static storage, so it reads as "" until the first report.
char g_io_error[kObjectsIOErrorBytes];
}  // namespace

void ObjectsIO_set_error(const char* format, ...) {
  if (!format) {
    g_io_error[0] = '\0';
    return;
  }
  // Formatted aside first: an argument may be the buffer's own text, and a
  // reader on another thread then sees at worst a mixture of two complete
  // texts, never a missing terminator.
  char line[kObjectsIOErrorBytes];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) line[0] = '\0';
  for (char* c = line; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7f) *c = '?';
  }
  std::memcpy(g_io_error, line, std::strlen(line) + 1);
}

void ObjectsIO_set_unsupported_format(const char* operation, const char* path, uint32_t code) {
  if (code != 0) {
    ObjectsIO_set_error("%s: unsupported format (format code %u)", operation, static_cast<unsigned>(code));
    return;
  }
  // The extension of the last component as the caller spelled it.
  const char* dot = nullptr;
  for (const char* p = path ? path : ""; *p; ++p) {
    if (*p == '.') dot = p;
    else if (*p == '/' || *p == '\\') dot = nullptr;
  }
  if (!dot || !dot[1]) {
    ObjectsIO_set_error("%s: unsupported format (no extension)", operation);
    return;
  }
  ObjectsIO_set_error("%s: unsupported format (%s)", operation, dot);
}

const char* ObjectsIO_last_error() { return g_io_error; }

}  // namespace brim
