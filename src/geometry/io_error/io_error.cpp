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
  std::memcpy(g_io_error, line, std::strlen(line) + 1);
}

const char* ObjectsIO_last_error() { return g_io_error; }

}  // namespace brim
