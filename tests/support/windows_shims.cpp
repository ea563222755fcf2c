/*
 * On Windows, supplies setenv, unsetenv and mkdtemp over Win32 calls; the two environment
 * functions deal with both the C runtime's copy and the process block, which have separate
 * readers.
 */
#include "support/windows_shims.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// With length -1 the count includes the terminator, which the resize drops: "ab" gives n = 3 and a
// string of 2. A failed conversion gives n = 0 and an empty string.
std::wstring Wide(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
  if (!name || !*name || std::strchr(name, '=') || !value) return -1;
  const std::wstring wname = Wide(name);
  if (!overwrite && GetEnvironmentVariableW(wname.c_str(), nullptr, 0) > 0) return 0;
  // The C runtime's copy too, for getenv; it cannot hold an empty value.
  if (*value) _putenv_s(name, value);
  return SetEnvironmentVariableW(wname.c_str(), Wide(value).c_str()) ? 0 : -1;
}

extern "C" int unsetenv(const char* name) {
  if (!name || !*name || std::strchr(name, '=')) return -1;
  _putenv_s(name, "");
  SetEnvironmentVariableW(Wide(name).c_str(), nullptr);
  return 0;
}

extern "C" char* mkdtemp(char* tmpl) {
  const size_t n = tmpl ? std::strlen(tmpl) : 0;
  if (n < 6 || std::strcmp(tmpl + n - 6, "XXXXXX") != 0) return nullptr;
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  // Mixing in the process id keeps processes that read the same counter value from trying the same
  // names.
  unsigned long long x = static_cast<unsigned long long>(t.QuadPart) ^ (GetCurrentProcessId() * 0x9e3779b97f4a7c15ull);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      tmpl[i] = kDigits[(x >> 33) % 36];
    }
    if (CreateDirectoryA(tmpl, nullptr)) return tmpl;
    // Only a name already taken is worth another try; other errors end the search.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return nullptr;
  }
  return nullptr;
}

#endif  // _WIN32
