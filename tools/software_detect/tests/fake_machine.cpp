/*
 * Builds and tears down the machine that a test describes, with one implementation on the real
 * Windows registry and one on plain folders. In the folder version the constructor points two
 * environment variables at a new temporary directory and the destructor unsets them, so the
 * machine constructed last is the one the code under test sees. Each change there first drops what
 * the registry and file layers have cached. In the Windows version the keys made are recorded in
 * keys_, which the destructor uses for removal.
 */
#include "fake_machine.h"

#include "platform/files/files.h"

#include <cctype>
#include <cwchar>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/winpath/winpath.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace sd_test {

namespace {

// Creates the missing parent folders and replaces existing content. Binary mode keeps line ends as
// given, and the temporary stream is closed before the function returns.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

}  // namespace

#if defined(_WIN32)

namespace {

// The units are copied one by one, which works because wchar_t has 16 bits on Windows.
std::wstring wide(const std::string& s) {
  const std::u16string w = platform::Winpath_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

HKEY hive(platform::RegRoot r) { return r == platform::RegRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Opens the key if it exists and creates it otherwise, in the 64-bit view. The caller must close
// the handle.
HKEY create(platform::RegRoot root, const std::string& key) {
  HKEY h = nullptr;
  RegCreateKeyExW(hive(root), wide(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h, nullptr);
  return h;
}

// Together with the process id this gives each machine its own folder, even when one test creates
// two.
int counter = 0;

// Keys that the tests make, removed before and after each test so that a run
// cut short leaves nothing behind for the next.
void remove_test_keys() {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\BrimSoftwareDetectTest");
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(kUninstall).c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &h) != 0) return;
  // Names are collected first and deleted afterwards, because deleting during the enumeration
  // would shift the indexes and skip keys.
  std::vector<std::wstring> ours;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites the length with that of the name found, so it has to be reset to the
    // buffer size on each round.
    DWORD len = 256;
    if (RegEnumKeyExW(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (len >= 11 && std::wcsncmp(name, L"BrimSdTest_", 11) == 0) ours.emplace_back(name, len);
  }
  for (const std::wstring& n : ours) RegDeleteTreeW(h, n.c_str());
  RegCloseKey(h);
}

}  // namespace

FakeMachine::FakeMachine() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring w(tmp);
  base_ = platform::Winpath_to_utf8(std::u16string(w.begin(), w.end())) + "brim_sd_" +
          std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
  fs::create_directories(fs::path(wide(base_)));
  remove_test_keys();
}

FakeMachine::~FakeMachine() {
  // A key may be recorded several times, or be gone already with its parent; the deletion then
  // fails and the result is ignored.
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) RegDeleteTreeW(hive(it->first), wide(it->second).c_str());
  remove_test_keys();
  // The error-code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(fs::path(wide(base_)), ec);
}

std::string FakeMachine::place(const std::string& name) const { return base_ + "\\" + name; }

void FakeMachine::make_folder(const std::string& path) { fs::create_directories(fs::path(wide(path))); }

void FakeMachine::make_file(const std::string& path, const std::string& content) {
  write_file(fs::path(wide(path)), content);
}

void FakeMachine::make_key(platform::RegRoot root, const std::string& key) {
  keys_.emplace_back(root, key);
  RegCloseKey(create(root, key));
}

void FakeMachine::set_string(platform::RegRoot root, const std::string& key, const std::string& name,
                             const std::string& value) {
  // Goes through make_key so that the key is recorded for removal, then opens it again to write
  // the value.
  make_key(root, key);
  HKEY h = create(root, key);
  const std::wstring v = wide(value);
  // The size is in bytes and includes the terminating null: "abc" takes (3 + 1) * 2 = 8.
  RegSetValueExW(h, wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

void FakeMachine::set_dword(platform::RegRoot root, const std::string& key, const std::string& name, uint32_t value) {
  make_key(root, key);
  HKEY h = create(root, key);
  const DWORD v = value;
  RegSetValueExW(h, wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(h);
}

#else

namespace {
// The stand-ins remember what they read; a test changes the machine behind
// their back.
void forget() {
  platform::Registry_drop_cache();
  platform::Files_drop_cache();
}
}  // namespace

FakeMachine::FakeMachine() {
  forget();
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char tmpl[] = "/tmp/brim_sd_XXXXXX";
  base_ = ::mkdtemp(tmpl);
  fs::create_directories(base_ + "/registry/HKEY_CURRENT_USER");
  fs::create_directories(base_ + "/registry/HKEY_LOCAL_MACHINE");
  // Drive C exists from the start, so tests find it among the drive letters without creating it.
  fs::create_directories(base_ + "/drives/C");
  ::setenv("BRIM_SD_REGISTRY", (base_ + "/registry").c_str(), 1);
  ::setenv("BRIM_SD_DRIVES", (base_ + "/drives").c_str(), 1);
}

FakeMachine::~FakeMachine() {
  forget();
  ::unsetenv("BRIM_SD_REGISTRY");
  ::unsetenv("BRIM_SD_DRIVES");
  std::error_code ec;
  fs::remove_all(base_, ec);
}

std::string FakeMachine::place(const std::string& name) const { return "C:\\t\\" + name; }

std::string FakeMachine::host(const std::string& path) const {
  // The letter is put in upper case and the first two characters are dropped: "c:\x\y" becomes
  // drives/C/x/y below the base. An empty path throws from at().
  std::string out = base_ + "/drives/" + static_cast<char>(std::toupper(static_cast<unsigned char>(path.at(0))));
  out += platform::Winpath_replace(path.substr(2), '\\', '/');
  return out;
}

std::string FakeMachine::key_dir(platform::RegRoot root, const std::string& key) const {
  return base_ + "/registry/" + (root == platform::RegRoot::current_user ? "HKEY_CURRENT_USER/" : "HKEY_LOCAL_MACHINE/") +
         platform::Winpath_replace(key, '\\', '/');
}

void FakeMachine::make_folder(const std::string& path) {
  forget();
  fs::create_directories(host(path));
}

void FakeMachine::make_file(const std::string& path, const std::string& content) {
  forget();
  write_file(host(path), content);
}

void FakeMachine::make_key(platform::RegRoot root, const std::string& key) {
  forget();
  fs::create_directories(key_dir(root, key));
}

void FakeMachine::set_string(platform::RegRoot root, const std::string& key, const std::string& name,
                             const std::string& value) {
  forget();
  // A value is a file in the folder of its key, with the type on the first line and the data after
  // it. The unnamed default value is stored as "@".
  write_file(key_dir(root, key) + "/" + (name.empty() ? "@" : name), "REG_SZ\n" + value);
}

void FakeMachine::set_dword(platform::RegRoot root, const std::string& key, const std::string& name, uint32_t value) {
  forget();
  write_file(key_dir(root, key) + "/" + (name.empty() ? "@" : name), "REG_DWORD\n" + std::to_string(value));
}

void FakeMachine::key_marker(platform::RegRoot root, const std::string& key, const std::string& marker) {
  forget();
  // Values must be written before this marker is set, since the folder then no longer grants
  // access.
  if (marker == "cannot-open") {
    fs::permissions(key_dir(root, key), fs::perms::none);
  } else {
    write_file(key_dir(root, key) + "/" + marker, "");
  }
}

void FakeMachine::drive_not_ready(char letter) {
  forget();
  // A plain file in place of the drive's folder marks the drive as not ready, so nothing may have
  // been created on that letter before.
  write_file(base_ + "/drives/" + letter, "");
}

void FakeMachine::deny_below(const std::string& folder) {
  forget();
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(folder.at(0))));
  // Appending lets several folders be denied on one drive: "C:\Locked" adds the line "\Locked" to
  // C.denied.
  std::ofstream(base_ + "/drives/" + letter + ".denied", std::ios::app) << folder.substr(2) << "\n";
}

#endif

// Asks through the same registry layer as the code under test, so the answer respects its view and
// its letter-case rules.
bool FakeMachine::key_exists(platform::RegRoot root, const std::string& key) const {
  return static_cast<bool>(platform::Registry_open(root, platform::Winpath_to_utf16(key), platform::RegAccess::read_64));
}

}  // namespace sd_test
