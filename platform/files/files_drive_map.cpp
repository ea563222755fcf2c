// Drive-map stand-in for the Windows file system (see files.h).
#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>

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
  std::string host;   // empty when the path maps to no drive
  uint32_t code = 0;  // a failure decided before the host is asked
};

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
  if (host_exists(drive_dir + ".not-ready")) {
    m.code = kWinNotReady;
    return m;
  }
  struct stat st;
  if (::stat(drive_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    m.code = kWinPathNotFound;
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
  std::string host = drive_dir;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (host_exists(host + "/.denied")) {
      m.code = kWinAccessDenied;
      return m;
    }
    host += "/" + match_entry(host, parts[k]);
  }
  m.host = host;
  return m;
}

}  // namespace

uint32_t Files_status(std::string_view path) {
  const Mapped m = map_path(path);
  if (m.code != 0) return m.code;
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
  struct stat st;
  if (::stat(m.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(m.host, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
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
