// The model-IO error buffer: one process-wide line that model readers and
// writers leave behind when they fail ("operation: reason").
//
// The buffer has 512 bytes, starts empty, and changes only when a failure is
// reported or it is cleared; a later success does not clear it. There is no
// lock: concurrent reporters race and the last one wins, so the text is only
// meaningful to a caller that runs no model input or output on other threads
// meanwhile. Byte 511 is never anything but 0, so a reader always finds a
// terminator inside the buffer.
#pragma once

#include <cstddef>

namespace brim {

constexpr size_t kObjectsIOErrorBytes = 512;

// Formats the message printf-style into the buffer, replacing what was there;
// longer messages are cut at 511 bytes. The arguments may point into the
// buffer itself (a lower layer's message embedded whole). A null format
// clears the buffer.
void ObjectsIO_set_error(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// The buffer as a read-only text; never null.
const char* ObjectsIO_last_error();

}  // namespace brim
