// Drive-map stand-in for the Windows file system (see files.h).
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <unordered_map>
#include <sstream>
#include <vector>

#include "files.h"
#include "platform/winpath/winpath.h"

namespace platform {

namespace {

std::string drives_root() {
  const char* v = std::getenv("BRIM_SD_DRIVES");
  return v ? std::string(v) : std::string();
}

bool host_exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// What the map has read, kept for the process: folder listings, the kind of
// each drive's entry and its refused folders, and the answer to each path
// asked (the program only reads the drives, and asks the same places for
// every engine release). A different map folder (the
// variable changed) starts afresh; Files_drop_cache forgets everything.
struct DriveEntry {
  int kind = 0;  // 0 missing, 1 a folder, 2 something else (no medium)
  std::vector<std::vector<std::string>> denied;
};

struct MapCache {
  std::string root;
  std::optional<std::string> letters;
  std::unordered_map<char, DriveEntry> drives;
  std::unordered_map<std::string, std::optional<std::vector<std::string>>> listings;
  std::unordered_map<std::string, uint32_t> statuses;                    // by the path as asked
  std::unordered_map<std::string, std::optional<std::string>> contents;  // by the path as asked
};

MapCache& map_cache(const std::string& root) {
  static MapCache cache;
  if (cache.root != root) {
    cache = MapCache();
    cache.root = root;
  }
  return cache;
}

// The names in `dir` in listing order; nothing when it cannot be listed.
const std::optional<std::vector<std::string>>& listing(MapCache& cache, const std::string& dir) {
  const auto it = cache.listings.find(dir);
  if (it != cache.listings.end()) return it->second;
  std::optional<std::vector<std::string>> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    names.emplace();
    while (dirent* e = ::readdir(d)) names->push_back(e->d_name);
    ::closedir(d);
  }
  return cache.listings.emplace(dir, std::move(names)).first->second;
}

// The entry of `dir` that `name` names: itself when present, else the first
// entry equal to it without regard to letter case, else `name` unchanged;
// *exists says whether it is there.
std::string match_entry(MapCache& cache, const std::string& dir, const std::string& name, bool* exists) {
  const auto& names = listing(cache, dir);
  if (!names) {
    *exists = host_exists(dir + "/" + name);
    return name;
  }
  for (const std::string& n : *names) {
    if (n == name) {
      *exists = true;
      return name;
    }
  }
  for (const std::string& n : *names) {
    if (same_ignoring_case(n, name)) {
      *exists = true;
      return n;
    }
  }
  *exists = false;
  return name;
}

struct Mapped {
  std::string host;     // empty when the path maps to no drive
  uint32_t code = 0;    // a failure decided before the host is asked
  bool exists = false;  // the host path was found while mapping
  int exact_errno = 0;  // why the path as written was not found, when host is that path
};

// The lines of "<folder>/X.denied", split into folder names.
std::vector<std::vector<std::string>> read_denied(const std::string& root, char letter) {
  std::vector<std::vector<std::string>> out;
  const int fd = ::open((root + "/" + letter + ".denied").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> folder;
    size_t i = 0;
    while (i < line.size()) {
      size_t j = i;
      while (j < line.size() && !Winpath_is_separator(line[j]) && line[j] != '\r') ++j;
      if (j > i) folder.push_back(line.substr(i, j - i));
      i = j + 1;
    }
    if (!folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

// Whether a refused folder of the drive lies above the path's elements.
bool denied(const std::vector<std::vector<std::string>>& refused, const std::vector<std::string>& parts) {
  for (const auto& folder : refused) {
    if (parts.size() <= folder.size()) continue;
    bool below = true;
    for (size_t k = 0; below && k < folder.size(); ++k) below = same_ignoring_case(parts[k], folder[k]);
    if (below) return true;
  }
  return false;
}

// A query of a path costs one status call of the path as written once the
// drive's entry and its refused folders are known; folders are listed (once)
// only when the path as written is missing, to match letter case.
Mapped map_path(std::string_view path) {
  Mapped m;
  if (path.size() > 2 && Winpath_is_separator(path[0]) && Winpath_is_separator(path[1])) {
    m.code = kWinBadNetPath;
    return m;
  }
  const std::string_view drive = Winpath_drive(path);
  const std::string root = drives_root();
  if (drive.empty() || root.empty()) {
    m.code = kWinPathNotFound;
    return m;
  }
  const char letter = static_cast<char>(drive[0] >= 'a' ? drive[0] - 'a' + 'A' : drive[0]);
  const std::string drive_dir = root + "/" + letter;
  MapCache& cache = map_cache(root);
  auto known = cache.drives.find(letter);
  if (known == cache.drives.end()) {
    DriveEntry entry;
    struct stat ds;
    if (::stat(drive_dir.c_str(), &ds) == 0) entry.kind = S_ISDIR(ds.st_mode) ? 1 : 2;
    if (entry.kind == 1) entry.denied = read_denied(root, letter);
    known = cache.drives.emplace(letter, std::move(entry)).first;
  }
  if (known->second.kind == 0) {
    m.code = kWinPathNotFound;
    return m;
  }
  if (known->second.kind == 2) {
    m.code = kWinNotReady;  // a file in place of the drive's folder: no medium
    return m;
  }
  std::vector<std::string> parts;
  size_t i = 2;
  while (i < path.size()) {
    while (i < path.size() && Winpath_is_separator(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !Winpath_is_separator(path[j])) ++j;
    const std::string part(path.substr(i, j - i));
    i = j;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (denied(known->second.denied, parts)) {
    m.code = kWinAccessDenied;
    return m;
  }
  std::string exact = drive_dir;
  for (const std::string& p : parts) exact += "/" + p;
  struct stat st;
  if (::stat(exact.c_str(), &st) == 0) {
    m.host = exact;
    m.exists = true;
    return m;
  }
  m.exact_errno = errno;
  std::string host = drive_dir;
  size_t k = 0;
  for (; k < parts.size(); ++k) {
    bool there = false;
    const std::string name = match_entry(cache, host, parts[k], &there);
    host += "/" + name;
    if (!there) break;
  }
  for (++k; k < parts.size(); ++k) host += "/" + parts[k];
  m.host = host;
  if (m.host != exact) m.exact_errno = 0;
  return m;
}

}  // namespace

namespace {

uint32_t status_of(std::string_view path) {
  const Mapped m = map_path(path);
  if (m.code != 0) return m.code;
  if (m.exists) return 0;
  struct stat st;
  // The path as written was asked already; a host path the walk changed
  // (letter case) is asked now.
  int err = m.exact_errno;
  if (err == 0) {
    if (::stat(m.host.c_str(), &st) == 0) return 0;
    err = errno;
  }
  switch (err) {
    case ENOENT: {
      const std::string parent = m.host.substr(0, m.host.find_last_of('/'));
      return ::stat(parent.c_str(), &st) == 0 ? kWinFileNotFound : kWinPathNotFound;
    }
    case ENOTDIR: return kWinPathNotFound;
    case EACCES: return kWinAccessDenied;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    default: return 31;             // ERROR_GEN_FAILURE
  }
}

std::optional<std::string> content_of(std::string_view path) {
  const Mapped m = map_path(path);
  if (m.code != 0) return std::nullopt;
  const int fd = ::open(m.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {  // a folder, among others
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

uint32_t Files_status(std::string_view path) {
  const std::string root = drives_root();
  if (root.empty()) return status_of(path);
  MapCache& cache = map_cache(root);
  const std::string key(path);
  if (const auto it = cache.statuses.find(key); it != cache.statuses.end()) return it->second;
  const uint32_t code = status_of(path);
  map_cache(root).statuses.emplace(key, code);
  return code;
}

std::optional<std::string> Files_read(std::string_view path) {
  const std::string root = drives_root();
  if (root.empty()) return content_of(path);
  MapCache& cache = map_cache(root);
  const std::string key(path);
  if (const auto it = cache.contents.find(key); it != cache.contents.end()) return it->second;
  std::optional<std::string> data = content_of(path);
  map_cache(root).contents.emplace(key, data);
  return data;
}

std::string Files_drive_letters() {
  const std::string root = drives_root();
  std::string letters;
  if (root.empty()) return letters;
  MapCache& cache = map_cache(root);
  if (cache.letters) return *cache.letters;
  if (DIR* d = ::opendir(root.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] >= 'A' && e->d_name[0] <= 'Z' && e->d_name[1] == '\0') letters += e->d_name[0];
    }
    ::closedir(d);
  }
  std::sort(letters.begin(), letters.end());
  cache.letters = letters;
  return letters;
}

void Files_drop_cache() { map_cache(std::string()) = MapCache(); }

std::string Files_program_data() { return "C:\\ProgramData"; }

std::string Files_host_path(std::string_view path) { return map_path(path).host; }

std::string Files_error_text(uint32_t code) {
  switch (code) {
    case kWinFileNotFound: return "The system cannot find the file specified.";
    case kWinPathNotFound: return "The system cannot find the path specified.";
    case kWinAccessDenied: return "Access is denied.";
    case kWinNotReady: return "The device is not ready.";
    case kWinBadNetPath: return "The network path was not found.";
    case kWinInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    default: return "Windows error " + std::to_string(code) + ".";
  }
}

}  // namespace platform
#endif
