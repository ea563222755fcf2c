// The last model import / export failure, as one process-wide line of the
// form "operation: reason".
//
// Empty until something fails; reporting overwrites it, success leaves it
// alone, so it may describe an older failure. It is not locked: with
// imports or exports running on several threads the last writer wins and
// the text may belong to any of them. The final byte stays 0, so the text
// is always terminated within kObjectsIOErrorBytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

constexpr size_t kObjectsIOErrorBytes = 512;

// Replaces the line with a printf-style message, truncated to fit. The
// arguments may include the current line itself, so a caller can prefix a
// lower layer's message. Control characters the arguments bring (a line
// break in a path, a system text's trailing "\r\n") become '?', so the
// message stays one line. A null format empties the line.
void ObjectsIO_set_error(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// "<operation>: unsupported format (<what>)", what being the format code
// when one was asked for (code non-zero), else the path's extension as
// written, or "no extension" when its last component has none.
void ObjectsIO_set_unsupported_format(const char* operation, const char* path, uint32_t code);

// Ends the line with " (<path>)" unless it names the path already, so a
// refused load says which file it was; a path is found as the line shows
// it (control characters as '?', either slash). When both do not fit, the
// reason is cut so that a path of up to half the line stays whole; an
// empty line becomes "<operation>: failed (<path>)". A null or empty path
// leaves the line alone.
void ObjectsIO_error_name_path(const char* operation, const char* path);

// The current line (never null); do not write through it.
const char* ObjectsIO_last_error();

}  // namespace brim
