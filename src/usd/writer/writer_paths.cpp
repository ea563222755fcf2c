// Paths of the files a writer makes, with '/' separators throughout.
#include <algorithm>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "usd/writer/writer_paths.h"

namespace brim_usdw {

namespace {

// Cuts path texts into parents, stems, file names and extensions, builds relative references, and
// asks the file system about existence, write times and folders. The helpers that search for a
// separator first bring their input to '/' through Slashes, so a path with '\' splits the same
// way. The file-system questions pass the path on unchanged. Relative references come from
// splitting both paths into components and comparing them from the front.
std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

std::string BrimUsdWriter_absolute_path(const char* path) {
  if (!path) return std::string();
  char out[brim::kBrimPathBytes];
  if (brim::BrimPath_absolute(path, out, sizeof out)) return Slashes(out);
  // When no absolute form can be had, the result is the given text with its separators turned, so
  // it may still be relative.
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
  // The folders are cut off before the dot is looked for; otherwise "a.b/c" would give "a" instead
  // of "c".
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

std::string BrimUsdWriter_path_file_name(const std::string& path) {
  const std::string p = Slashes(path);
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string BrimUsdWriter_path_extension(const std::string& path) {
  const std::string name = BrimUsdWriter_path_file_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool BrimUsdWriter_file_exists(const std::string& path) {
  brim::OsPathStatus st{};
  return brim::Os_path_status(path.c_str(), &st) && !st.is_directory;
}

int64_t BrimUsdWriter_file_mtime(const std::string& path) {
  int64_t t = 0;
  return brim::Os_path_write_time(path.c_str(), &t) ? t : 0;
}

std::vector<std::string> BrimUsdWriter_split_path(const std::string& path) {
  std::vector<std::string> parts;
  const std::string p = Slashes(path);
  size_t start = 0;
  // Empty components are dropped, so "/a//b/" gives "a" and "b", and "/a" splits like "a".
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    if (slash > start) parts.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

bool BrimUsdWriter_equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string BrimUsdWriter_relative_path(const std::string& base, const std::string& target) {
  const std::vector<std::string> b = BrimUsdWriter_split_path(base);
  const std::vector<std::string> t = BrimUsdWriter_split_path(target);
  // POSIX names differing only in case are different folders; Windows
  // folds case.
  auto same = [](const std::string& x, const std::string& y) {
#ifdef _WIN32
    return BrimUsdWriter_equal_ignore_case(x, y);
#else
    return x == y;
#endif
  };
  // Without a common first component, such as drives "C:" and "D:", the empty text tells the
  // caller that no relative form exists.
  if (b.empty() || t.empty() || !same(b[0], t[0])) return std::string();
  size_t i = 0;
  while (i < b.size() && i < t.size() && same(b[i], t[i])) ++i;
  std::string r;
  // One "../" for each base component past the shared ones: from "/p/out/layers" to "/p/tex/a.png"
  // only "p" is shared, which gives "../../tex/a.png".
  for (size_t k = i; k < b.size(); ++k) r += "../";
  for (size_t k = i; k < t.size(); ++k) {
    r += t[k];
    if (k + 1 < t.size()) r += '/';
  }
  // A target inside the base gets "./"; equal paths give just "./".
  if (r.compare(0, 3, "../") != 0) r = "./" + r;
  return r;
}

}  // namespace brim_usdw
