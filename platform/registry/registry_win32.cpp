// The Windows registry behind registry.h: the Reg*W calls.
#if defined(_WIN32)
#include <windows.h>

#include "registry.h"

namespace platform {

// Passes each registry call to its Reg*W function and carries the HKEY in the key object's untyped
// pointer. An open that succeeds hands the handle to a key, whose open_ flag marks it as the one
// owner that must close it. Failures surface differently by call: a status from opening and
// deleting, an exception from listing, and an empty optional from reading a string.
struct RegKeyAccess {
  static void set(RegKey& k, HKEY h) {
    k.open_ = true;
    k.handle_ = h;
  }
  static HKEY get(const RegKey& k) { return static_cast<HKEY>(k.handle_); }
};

namespace {
HKEY hkey(const RegKey& k) { return RegKeyAccess::get(k); }
// Valid because wchar_t is 16 bits wide on Windows. The calls want a terminated string, which is
// why callers copy their views into a u16string first.
const wchar_t* wz(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
}  // namespace

RegKey::~RegKey() {
  if (open_) RegCloseKey(static_cast<HKEY>(handle_));
}
RegKey::RegKey(RegKey&& other) noexcept : open_(other.open_), handle_(other.handle_) { other.open_ = false; }
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    // The handle held so far must be closed before it is overwritten; the self-move test keeps
    // that from closing the very handle being kept.
    if (open_) RegCloseKey(static_cast<HKEY>(handle_));
    open_ = other.open_;
    handle_ = other.handle_;
    other.open_ = false;
  }
  return *this;
}

RegKey Registry_open(RegRoot root, std::u16string_view path, RegAccess access, long* status) {
  REGSAM sam = KEY_READ;
  if (access == RegAccess::read_64) sam = KEY_READ | KEY_WOW64_64KEY;
  if (access == RegAccess::read_write_64) sam = KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;
  const std::u16string p(path);
  HKEY h = nullptr;
  const LONG rc = RegOpenKeyExW(root == RegRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, wz(p), 0, sam, &h);
  RegKey key;
  if (rc == ERROR_SUCCESS) RegKeyAccess::set(key, h);
  if (status) *status = rc;
  return key;
}

std::vector<std::u16string> Registry_subkeys(const RegKey& key) {
  DWORD count = 0, longest = 0;
  LONG rc = RegQueryInfoKeyW(hkey(key), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) throw RegError("RegQueryInfoKeyW failed while preparing for subkey enumeration.", rc);
  std::vector<std::u16string> names;
  names.reserve(count);
  // The reported longest name leaves out the terminator, hence one more: a longest name of 7 needs
  // 8 characters.
  std::wstring buf(longest + 1, L'\0');
  for (DWORD i = 0; i < count; ++i) {
    // Reset on each turn, because the call replaces len with the length of the name it wrote.
    DWORD len = static_cast<DWORD>(buf.size());
    rc = RegEnumKeyExW(hkey(key), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) throw RegError("Cannot enumerate subkeys: RegEnumKeyExW failed.", rc);
    names.emplace_back(reinterpret_cast<const char16_t*>(buf.data()), len);
  }
  return names;
}

std::optional<std::u16string> Registry_get_string(const RegKey& key, std::u16string_view name) {
  const std::u16string n(name);
  std::wstring buf(128, L'\0');
  for (;;) {
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    const LONG rc = RegGetValueW(hkey(key), nullptr, wz(n), RRF_RT_REG_SZ, nullptr, buf.data(), &bytes);
    if (rc == ERROR_MORE_DATA) {
      // On this error bytes holds the size needed, so 300 bytes give a buffer of 151 characters
      // for the next try.
      buf.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // The byte count includes the terminator: "abc" reports 8 bytes, so len starts at 4 and is
    // trimmed to 3.
    size_t len = bytes / sizeof(wchar_t);
    while (len > 0 && buf[len - 1] == L'\0') --len;
    return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), len);
  }
}

long Registry_delete_subkey(const RegKey& parent, std::u16string_view name) {
  const std::u16string n(name);
  return RegDeleteKeyExW(hkey(parent), wz(n), KEY_ALL_ACCESS, 0);
}

void Registry_drop_cache() {}

}  // namespace platform
#endif
