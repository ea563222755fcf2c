// The file-fault test hook and the stdio transfers that honour it; the same
// on every system.
#include <cerrno>
#include <cstdio>

#include "runtime/os/os.h"
#include "runtime/os/os_internal.h"

namespace brim {

namespace {

struct FileFault {
  OsFileFault kind;
  uint64_t budget;
  int error;
};
thread_local FileFault t_file_fault{OsFileFault::kNone, 0, 0};

// After a short transfer: the hook's error when it was the hook that cut it.
void BlameHook(OsFileFault kind, size_t moved, size_t want) {
  const FileFault& f = t_file_fault;
  if (moved < want && f.kind == kind && f.budget == 0) errno = f.error;
}

}  // namespace

bool Os_fault_allows(OsFileFault kind, size_t* n) {
  FileFault& f = t_file_fault;
  if (f.kind != kind) return true;
  if (f.budget == 0) {
    errno = f.error;
    return false;
  }
  if (*n > f.budget) *n = static_cast<size_t>(f.budget);
  return true;
}

void Os_fault_spend(OsFileFault kind, uint64_t n) {
  FileFault& f = t_file_fault;
  if (f.kind == kind) f.budget -= n < f.budget ? n : f.budget;
}

void Os_file_fault_inject(OsFileFault kind, uint64_t budget, int error) {
  t_file_fault = {kind, kind == OsFileFault::kNone ? 0 : budget, error};
}

size_t Os_stdio_read(FILE* f, void* buf, size_t n) {
  const size_t want = n;
  if (!Os_fault_allows(OsFileFault::kRead, &n)) return 0;
  const size_t got = std::fread(buf, 1, n, f);
  Os_fault_spend(OsFileFault::kRead, got);
  BlameHook(OsFileFault::kRead, got, want);
  return got;
}

size_t Os_stdio_write(FILE* f, const void* buf, size_t n) {
  const size_t want = n;
  if (!Os_fault_allows(OsFileFault::kWrite, &n)) return 0;
  const size_t put = std::fwrite(buf, 1, n, f);
  Os_fault_spend(OsFileFault::kWrite, put);
  BlameHook(OsFileFault::kWrite, put, want);
  return put;
}

}  // namespace brim
