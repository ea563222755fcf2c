// The model-IO error line and its formatting.
#include "geometry/io_error/io_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace brim {

namespace {
// Static storage, so it reads as "" until the first report.
char g_io_error[kObjectsIOErrorBytes];

bool Is_control(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7f; }

// The text as the line would show it, slashes made one kind for the
// search; cut to the line's size. No heap: this runs when memory ran out.
void Shown_for_search(const char* text, char (&shown)[kObjectsIOErrorBytes]) {
  size_t i = 0;
  for (; text[i] && i + 1 < kObjectsIOErrorBytes; ++i) {
    const char c = text[i];
    shown[i] = Is_control(static_cast<unsigned char>(c)) ? '?' : (c == '\\' ? '/' : c);
  }
  shown[i] = '\0';
}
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
    if (Is_control(static_cast<unsigned char>(*c))) *c = '?';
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

void ObjectsIO_error_name_path(const char* operation, const char* path) {
  if (!path || !path[0]) return;
  if (!g_io_error[0]) {
    ObjectsIO_set_error("%s: failed (%s)", operation ? operation : "?", path);
    return;
  }
  char line[kObjectsIOErrorBytes], named[kObjectsIOErrorBytes];
  Shown_for_search(g_io_error, line);
  Shown_for_search(path, named);
  if (std::strstr(line, named)) return;
  constexpr size_t kRoom = kObjectsIOErrorBytes - 1;
  const size_t tail = std::strlen(path) + 3;  // " (" and ")"
  size_t keep = std::strlen(line);
  if (keep + tail > kRoom && tail <= kRoom / 2) {
    keep = kRoom - tail;
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(g_io_error[keep]) & 0xC0) == 0x80) --keep;
  }
  ObjectsIO_set_error("%.*s (%s)", static_cast<int>(keep), g_io_error, path);
}

const char* ObjectsIO_last_error() { return g_io_error; }

}  // namespace brim
