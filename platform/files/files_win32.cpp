// The Windows file system behind files.h: the system calls on UTF-16 paths.
#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>

#include "files.h"
#include "platform/winpath/winpath.h"

namespace platform {

namespace {

// wchar_t is 16 bits on Windows, so each UTF-16 unit is copied one for one and surrogate pairs
// stay intact.
std::wstring wide(std::string_view utf8) {
  const std::u16string w = Winpath_to_utf16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* text) {
  const std::wstring_view w(text);
  return Winpath_to_utf8(std::u16string(w.begin(), w.end()));
}

}  // namespace

uint32_t Files_status(std::string_view path) {
  if (path.empty()) return kWinPathNotFound;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<uint32_t>(GetLastError());
}

std::optional<std::string> Files_read(std::string_view path) {
  // Sharing includes delete, so another process may also rename or remove the file during the
  // read. Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open, and so gives nothing.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[65536];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    // A failed read drops what was gathered so far: callers get the whole content or nothing.
    // Success with zero bytes marks the end, so an empty file yields an empty string.
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  CloseHandle(h);
  if (!ok) return std::nullopt;
  return out;
}

std::string Files_drive_letters() {
  const DWORD mask = GetLogicalDrives();
  std::string letters;
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A: a mask of 12 (bits 2 and 3) gives "CD".
    if (mask & (DWORD(1) << i)) letters += static_cast<char>('A' + i);
  }
  return letters;
}

std::string Files_program_data() {
  PWSTR p = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &p))) out = narrow(p);
  // The buffer is the caller's to free even when the query fails; freeing null does nothing. A
  // failure returns an empty string.
  CoTaskMemFree(p);
  return out;
}

std::string Files_host_path(std::string_view path) { return std::string(path); }

std::string Files_error_text(uint32_t code) {
  wchar_t* msg = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address in msg, hence the cast and the
  // LocalFree. IGNORE_INSERTS is needed because no arguments are passed for placeholders such as
  // %1.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string out = n ? narrow(msg) : "Windows error " + std::to_string(code) + ".";
  if (msg) LocalFree(msg);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

void Files_drop_cache() {}

}  // namespace platform
#endif
