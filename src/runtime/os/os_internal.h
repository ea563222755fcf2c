// Shared by the OS layer's own files only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/os/os.h"

namespace brim {

// The file-fault test hook (Os_file_fault_inject). Os_fault_allows shrinks a
// request of *n bytes (or one map) to what the hook allows and returns false,
// with errno set to the hook's error, when nothing is allowed;
// Os_fault_spend counts what was moved.
bool Os_fault_allows(OsFileFault kind, size_t* n);
void Os_fault_spend(OsFileFault kind, uint64_t n);

// The C runtime's text for a nonzero errno value, written into buf (size
// at least 1) by each system's own thread-safe call.
void Os_errno_text(int error, char* buf, size_t size);

}  // namespace brim
