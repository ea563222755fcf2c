// Where the file layer keeps each thread's last-error text.
#include <cstdio>

#include "runtime/fileio/fileio_internal.h"
#include "runtime/os/os.h"

namespace brim {

namespace {
thread_local char t_last_error[kBrimFileErrorBytes];
}  // namespace

void FileIO_clear_error() { t_last_error[0] = '\0'; }

void FileIO_fail(const char* text) { std::snprintf(t_last_error, sizeof t_last_error, "%s", text); }

void FileIO_fail_system(const char* step, int error) {
  char reason[128];
  std::snprintf(t_last_error, sizeof t_last_error, "%s: %s", step, Os_error_text(error, reason, sizeof reason));
}

const char* BrimFileIO_last_error() { return t_last_error; }

}  // namespace brim
