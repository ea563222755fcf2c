// The POSIX calls the tests use, on top of Windows. Included ahead of every
// test source of a Windows build (tests/CMakeLists.txt), so the tests read
// the same on both systems.
#pragma once

#if defined(_WIN32)

#include <math.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

// Values reach the process environment block, where the engine reads them;
// an empty value stays set, as on Linux.
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
// Replaces the trailing XXXXXX of `tmpl` and creates that directory.
char* mkdtemp(char* tmpl);

#ifdef __cplusplus
}
#endif

#endif  // _WIN32
