/*
 * Appends one printf-style message and a newline to the run's fixed-size log, cutting or dropping
 * what no longer fits.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cables/run/cable_run.h"

namespace brim {

void CableRunOutput_log(CableRunOutput* out, const char* format, ...) {
  if (!out || !format) return;
  size_t n = strnlen(out->log, kCableLogCapacity - 1);
  if (n + 2 >= kCableLogCapacity) return;
  va_list args;
  va_start(args, format);
  vsnprintf(out->log + n, kCableLogCapacity - n, format, args);
  va_end(args);
  size_t m = strnlen(out->log, kCableLogCapacity - 1);
  // Text that filled the buffer gets no newline.
  if (m + 1 < kCableLogCapacity) {
    out->log[m] = '\n';
    out->log[m + 1] = '\0';
  }
}

}  // namespace brim
