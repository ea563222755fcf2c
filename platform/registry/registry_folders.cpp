// Folder-tree stand-in for the registry (see registry.h).
#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/winpath/winpath.h"
#include "registry.h"

namespace platform {

struct RegKeyAccess {
  static void set(RegKey& k, std::string dir) {
    k.open_ = true;
    k.dir_ = std::move(dir);
  }
  static const std::string& dir(const RegKey& k) { return k.dir_; }
};

RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&& other) noexcept : open_(other.open_), handle_(other.handle_), dir_(std::move(other.dir_)) {
  other.open_ = false;
}
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    open_ = other.open_;
    handle_ = other.handle_;
    dir_ = std::move(other.dir_);
    other.open_ = false;
  }
  return *this;
}

namespace {

constexpr long kNotFound = 2;
constexpr long kAccessDenied = 5;

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool less_folded(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

bool equal_folded(const std::string& a, const std::string& b) {
  const std::u16string x = Winpath_to_utf16(a), y = Winpath_to_utf16(b);
  return !less_folded(x, y) && !less_folded(y, x);
}

// Entries of `dir` that are folders (want_dirs) or regular files, markers
// left out.
std::vector<std::string> entries(const std::string& dir, bool want_dirs) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool match;
    if (e->d_type == DT_DIR || e->d_type == DT_REG) {
      match = want_dirs ? e->d_type == DT_DIR : e->d_type == DT_REG;
    } else {
      const std::string full = dir + "/" + name;
      match = want_dirs ? is_dir(full) : is_file(full);
    }
    if (match) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

std::optional<std::string> find_entry(const std::string& dir, const std::string& name, bool want_dirs) {
  // The name as written is the common case; only a miss lists the folder.
  if (!name.empty() && name[0] != '.' && name.find('/') == std::string::npos) {
    const std::string full = dir + "/" + name;
    if (want_dirs ? is_dir(full) : is_file(full)) return name;
  }
  for (const std::string& e : entries(dir, want_dirs)) {
    if (equal_folded(e, name)) return e;
  }
  return std::nullopt;
}

}  // namespace

RegKey Registry_open(RegRoot root, std::u16string_view path, RegAccess, long* status) {
  RegKey key;
  const char* base = std::getenv("BRIM_SD_REGISTRY");
  long code = kNotFound;
  if (base && *base) {
    std::string dir = std::string(base) + (root == RegRoot::current_user ? "/HKEY_CURRENT_USER" : "/HKEY_LOCAL_MACHINE");
    const std::string text = Winpath_to_utf8(path);
    bool found = is_dir(dir);
    size_t i = 0;
    while (found && i < text.size()) {
      size_t j = text.find('\\', i);
      if (j == std::string::npos) j = text.size();
      const std::string part = text.substr(i, j - i);
      i = j + 1;
      if (part.empty()) continue;
      const auto e = find_entry(dir, part, true);
      if (!e) found = false;
      else dir += "/" + *e;
    }
    if (found && is_file(dir + "/.cannot-open")) {
      code = kAccessDenied;
    } else if (found) {
      code = 0;
      RegKeyAccess::set(key, dir);
    }
  }
  if (status) *status = code;
  return key;
}

std::vector<std::u16string> Registry_subkeys(const RegKey& key) {
  const std::string& dir = RegKeyAccess::dir(key);
  if (is_file(dir + "/.query-fails")) {
    throw RegError("RegQueryInfoKeyW failed while preparing for subkey enumeration.", kAccessDenied);
  }
  std::vector<std::u16string> names;
  for (const std::string& e : entries(dir, true)) names.push_back(Winpath_to_utf16(e));
  if (!names.empty() && is_file(dir + "/.enum-fails")) {
    throw RegError("Cannot enumerate subkeys: RegEnumKeyExW failed.", kAccessDenied);
  }
  std::sort(names.begin(), names.end(), less_folded);
  return names;
}

std::optional<std::u16string> Registry_get_string(const RegKey& key, std::u16string_view name) {
  const std::string file_name = name.empty() ? std::string("@") : Winpath_to_utf8(name);
  const auto e = find_entry(RegKeyAccess::dir(key), file_name, false);
  if (!e) return std::nullopt;
  std::ifstream in(RegKeyAccess::dir(key) + "/" + *e, std::ios::binary);
  std::string type;
  if (!std::getline(in, type) || type != "REG_SZ") return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return Winpath_to_utf16(data.str());
}

long Registry_delete_subkey(const RegKey& parent, std::u16string_view name) {
  const std::string& dir = RegKeyAccess::dir(parent);
  const auto e = find_entry(dir, Winpath_to_utf8(name), true);
  if (!e) return kNotFound;
  const std::string victim = dir + "/" + *e;
  if (!entries(victim, true).empty()) return kAccessDenied;
  DIR* d = ::opendir(victim.c_str());
  if (!d) return kAccessDenied;
  while (dirent* f = ::readdir(d)) {
    const std::string n = f->d_name;
    if (n != "." && n != "..") ::unlink((victim + "/" + n).c_str());
  }
  ::closedir(d);
  return ::rmdir(victim.c_str()) == 0 ? 0 : kAccessDenied;
}

}  // namespace platform
#endif
