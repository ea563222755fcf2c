// Folder-tree stand-in for the registry (see registry.h).
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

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
    const std::string hive =
        std::string(base) + (root == RegRoot::current_user ? "/HKEY_CURRENT_USER" : "/HKEY_LOCAL_MACHINE");
    std::vector<std::string> parts;
    const std::string text = Winpath_to_utf8(path);
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = text.find('\\', i);
      if (j == std::string::npos) j = text.size();
      if (j > i) parts.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    // The path as written first; only a miss walks the folders to match
    // letter case.
    std::string dir = hive;
    for (const std::string& p : parts) dir += "/" + p;
    struct stat st;
    bool found = ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!found) {
      dir = hive;
      found = is_dir(dir);
      for (size_t k = 0; found && k < parts.size(); ++k) {
        const auto e = find_entry(dir, parts[k], true);
        if (!e) found = false;
        else dir += "/" + *e;
      }
      found = found && ::stat(dir.c_str(), &st) == 0;
    }
    if (found && (st.st_mode & 07777) == 0) {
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
  std::vector<std::u16string> names;
  bool query_fails = false, enum_fails = false;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == ".query-fails") query_fails = true;
      if (name == ".enum-fails") enum_fails = true;
      if (name.empty() || name[0] == '.') continue;
      const bool folder = e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && is_dir(dir + "/" + name));
      if (folder) names.push_back(Winpath_to_utf16(name));
    }
    ::closedir(d);
  }
  if (query_fails) throw RegError("RegQueryInfoKeyW failed while preparing for subkey enumeration.", kAccessDenied);
  if (enum_fails && !names.empty()) throw RegError("Cannot enumerate subkeys: RegEnumKeyExW failed.", kAccessDenied);
  std::sort(names.begin(), names.end(), less_folded);
  return names;
}

namespace {

// The whole file, or nothing when it cannot be opened or read (a folder).
std::optional<std::string> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) break;  // a short read of a regular file is its end
  }
  ::close(fd);
  return data;
}

}  // namespace

std::optional<std::u16string> Registry_get_string(const RegKey& key, std::u16string_view name) {
  const std::string file_name = name.empty() ? std::string("@") : Winpath_to_utf8(name);
  const std::string& dir = RegKeyAccess::dir(key);
  std::optional<std::string> data;
  if (!file_name.empty() && file_name[0] != '.' && file_name.find('/') == std::string::npos) {
    data = read_all(dir + "/" + file_name);
  }
  if (!data) {
    const auto e = find_entry(dir, file_name, false);
    if (!e || *e == file_name) return std::nullopt;
    data = read_all(dir + "/" + *e);
    if (!data) return std::nullopt;
  }
  const size_t eol = data->find('\n');
  if (eol == std::string::npos || data->compare(0, eol, "REG_SZ") != 0) return std::nullopt;
  return Winpath_to_utf16(std::string_view(*data).substr(eol + 1));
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
