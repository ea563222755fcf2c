// What the file layer says of a path that does not exist: the text a load
// appends to its own words, so that a message names the system's cause.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/fileio/fileio.h"

namespace brim::test {

inline std::string Missing_file_cause(const std::string& path) {
  BrimFileMap map;
  if (BrimFileIO_map_readonly(path.c_str(), &map)) {
    BrimFileIO_unmap(&map);
    return "(" + path + " exists)";
  }
  return BrimFileIO_last_error();
}

// The cause names the system's words for a missing file. A path that is
// not absolute to the platform (a POSIX path under Wine has no drive) goes
// to the asset lookup first, and keeps the lookup's own text.
inline bool Names_missing_file(const std::string& path, const std::string& cause) {
  if (!BrimPath_is_absolute(path.c_str())) return cause.find("path not found") != std::string::npos;
  return cause.find(std::strerror(ENOENT)) != std::string::npos;
}

}  // namespace brim::test
