// The registry as the install detector uses it: open a key, list its
// subkeys, read string values, delete a subkey.
//
// On Windows these are the Reg*W calls. Elsewhere a folder tree stands in,
// its root named by the test-only variable BRIM_SD_REGISTRY (unset or empty:
// an empty registry, every open fails):
//   <root>/HKEY_CURRENT_USER/SOFTWARE/... and <root>/HKEY_LOCAL_MACHINE/...
//   - a key is a folder; key names match without regard to ASCII case;
//   - a value is a regular file named after the value ("@" for the default
//     value) whose first line is its type (REG_SZ, REG_EXPAND_SZ, REG_DWORD,
//     REG_BINARY, ...) and whose remaining bytes are its data (UTF-8 text for
//     the string types);
//   - subkeys are listed in ASCII-case-insensitive order of their names, as
//     the registry keeps them;
//   - a key with subkeys of its own is not deleted (access denied);
//   - failures are injected: a key folder without any permission bits
//     (mode 000) cannot be opened (access denied); a marker file
//     ".enum-fails" in a key's folder makes listing its subkeys fail at the
//     first name, ".query-fails" makes the key's info query fail.
// Views (the 64-bit flag) do not exist in the stand-in. The stand-in lists
// each key folder and reads each value file once per process and answers
// later calls from memory; Registry_delete_subkey forgets everything, and a
// caller that changes the folders behind its back calls Registry_drop_cache.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { current_user, local_machine };

// read: KEY_READ. read_64: KEY_READ | KEY_WOW64_64KEY.
// read_write_64: KEY_READ | KEY_WRITE | KEY_WOW64_64KEY.
enum class RegAccess { read, read_64, read_write_64 };

// An open key; closed when the holder goes. Movable, not copyable.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  explicit operator bool() const { return open_; }

 private:
  friend struct RegKeyAccess;
  bool open_ = false;
  void* handle_ = nullptr;  // the HKEY on Windows
  std::string dir_;         // the key's folder in the stand-in
};

// A listing that failed; what() is the registry kit's fixed text, code the
// Windows error.
class RegError : public std::runtime_error {
 public:
  RegError(const char* text, long code) : std::runtime_error(text), code_(code) {}
  long code() const { return code_; }

 private:
  long code_;
};

// Opens `path` (backslash-separated) under `root`. An empty key on failure,
// with the Windows error in *status when given (0 on success).
RegKey Registry_open(RegRoot root, std::u16string_view path, RegAccess access, long* status = nullptr);

// The names of the key's subkeys in the registry's order. Throws RegError
// "RegQueryInfoKeyW failed while preparing for subkey enumeration." or
// "Cannot enumerate subkeys: RegEnumKeyExW failed.".
std::vector<std::u16string> Registry_subkeys(const RegKey& key);

// The text of the REG_SZ value `name`; nothing when the value is missing or
// of another type.
std::optional<std::u16string> Registry_get_string(const RegKey& key, std::u16string_view name);

// Deletes the subkey `name` of `parent` (RegDeleteKeyExW, no view flag).
// 0 when deleted, else the Windows error; a subkey with subkeys of its own
// stays.
long Registry_delete_subkey(const RegKey& parent, std::u16string_view name);

// Forgets what the stand-in has read (nothing to do on Windows).
void Registry_drop_cache();

}  // namespace platform
