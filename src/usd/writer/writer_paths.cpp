// Paths of the files a writer makes, with '/' separators throughout.
#include <algorithm>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "usd/writer/writer.h"

namespace brim_usdw {

namespace {

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

std::string BrimUsdWriter_absolute_path(const char* path) {
  if (!path) return std::string();
  char out[brim::kBrimPathBytes];
  if (brim::BrimPath_absolute(path, out, sizeof out)) return Slashes(out);
  return Slashes(path);
}

std::string BrimUsdWriter_path_parent(const std::string& path) {
  const std::string p = Slashes(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return p.substr(0, slash);
}

std::string BrimUsdWriter_path_stem(const std::string& path) {
  const std::string p = Slashes(path);
  const size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool BrimUsdWriter_create_directory(const std::string& path) {
  const brim::OsMkdirResult r = brim::Os_mkdir(path.c_str());
  // A file of that name is not a folder the layers can go into.
  return r == brim::OsMkdirResult::kCreated ||
         (r == brim::OsMkdirResult::kExists && brim::BrimPath_is_directory(path.c_str()));
}

}  // namespace brim_usdw
