// Shared by the file layer's own .cpp files only.
#pragma once

#include "runtime/fileio/fileio.h"

namespace brim {

// The last-error text of the calling thread.
void FileIO_clear_error();
// A fixed text such as "BrimPath_join: out buffer too small".
void FileIO_fail(const char* text);
// "<step>: <system message for error>".
void FileIO_fail_system(const char* step, int error);

inline bool FileIO_is_separator(char c) { return c == '/' || c == '\\'; }

// What the system itself splits paths at: on Linux a backslash is an
// ordinary character of a name.
#if defined(_WIN32)
inline bool FileIO_is_system_separator(char c) { return c == '/' || c == '\\'; }
constexpr char kFileIOSeparator = '\\';
#else
inline bool FileIO_is_system_separator(char c) { return c == '/'; }
constexpr char kFileIOSeparator = '/';
#endif

// Wide-character working buffers (current directory, absolute paths).
constexpr size_t kBrimWidePathChars = 32768;

}  // namespace brim
