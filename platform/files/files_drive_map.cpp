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

// The entry of `dir` that `name` names: itself when present, else the first
// entry equal to it without regard to letter case, else `name` unchanged.
std::string match_entry(const std::string& dir, const std::string& name) {
  if (host_exists(dir + "/" + name)) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (dirent* e = ::readdir(d)) {
    if (same_ignoring_case(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

struct Mapped {
  std::string host;     // empty when the path maps to no drive
  uint32_t code = 0;    // a failure decided before the host is asked
  bool exists = false;  // the host path was found while mapping
};

// Lines of "<folder>/X.denied": folders (without the drive) below which
// every query is refused.
bool denied(const std::string& root, char letter, const std::vector<std::string>& parts) {
  const int fd = ::open((root + "/" + letter + ".denied").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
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
    if (folder.empty() || parts.size() <= folder.size()) continue;
    bool below = true;
    for (size_t k = 0; below && k < folder.size(); ++k) below = same_ignoring_case(parts[k], folder[k]);
    if (below) return true;
  }
  return false;
}

// Every query of a path costs a few system calls at most: the drive's entry,
// its list of refused folders, and the path as written; folders are listed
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
  struct stat st;
  if (::stat(drive_dir.c_str(), &st) != 0) {
    m.code = kWinPathNotFound;
    return m;
  }
  if (!S_ISDIR(st.st_mode)) {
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
  if (denied(root, letter, parts)) {
    m.code = kWinAccessDenied;
    return m;
  }
  std::string exact = drive_dir;
  for (const std::string& p : parts) exact += "/" + p;
  if (::stat(exact.c_str(), &st) == 0) {
    m.host = exact;
    m.exists = true;
    return m;
  }
  std::string host = drive_dir;
  size_t k = 0;
  for (; k < parts.size(); ++k) {
    const std::string name = match_entry(host, parts[k]);
    host += "/" + name;
    if (!host_exists(host)) break;
  }
  for (++k; k < parts.size(); ++k) host += "/" + parts[k];
  m.host = host;
  return m;
}

}  // namespace

uint32_t Files_status(std::string_view path) {
  const Mapped m = map_path(path);
  if (m.code != 0) return m.code;
  if (m.exists) return 0;
  struct stat st;
  if (::stat(m.host.c_str(), &st) == 0) return 0;
  switch (errno) {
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

std::optional<std::string> Files_read(std::string_view path) {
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

std::string Files_drive_letters() {
  const std::string root = drives_root();
  std::string letters;
  if (root.empty()) return letters;
  if (DIR* d = ::opendir(root.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] >= 'A' && e->d_name[0] <= 'Z' && e->d_name[1] == '\0') letters += e->d_name[0];
    }
    ::closedir(d);
  }
  std::sort(letters.begin(), letters.end());
  return letters;
}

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
