// The float text rule shared by every text and JSON writer, the path
// pieces and the relative texture path.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "io/export/output/output.h"

namespace brim {

// Writes no terminating null and returns the position just past the last character, so a caller
// appends from there; dst needs room for kObjectsIOFloatTextBytes characters.
char* ObjectsIO_format_float(char* dst, float x) {
  // Negative zero compares equal to 0.0f, so it is written as 0 without a sign, as NaN is.
  if (std::isnan(x) || x == 0.0f) {
    *dst = '0';
    return dst + 1;
  }
  // 3e38 lies just below the largest finite float, so the text stays a number; to_chars would
  // otherwise write inf, which JSON has no literal for.
  if (std::isinf(x)) x = x > 0 ? 3e38f : -3e38f;
  // The plain form is the shortest round-trip digits in the shorter of
  // fixed and scientific notation, fixed values above 2^24 with all their
  // exact digits.
  return std::to_chars(dst, dst + kObjectsIOFloatTextBytes, x).ptr;
}

namespace {

bool Is_separator(char c) { return c == '/' || c == '\\'; }

size_t Last_separator(const std::string& path) {
  // i stays one past the index it tests, so the unsigned counter stops at 0 without wrapping, and
  // an empty path goes straight to npos.
  for (size_t i = path.size(); i > 0; --i) {
    if (Is_separator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

#if defined(_WIN32)
constexpr char kPreferredSeparator = '\\';
#else
constexpr char kPreferredSeparator = '/';
#endif

// The absolute, lexically folded form split into its root and elements.
bool Absolute_parts(const std::string& path, std::string* root, std::vector<std::string>* parts) {
  char full[kBrimPathBytes];
  if (!BrimPath_absolute(path.c_str(), full, sizeof(full)) || !full[0]) return false;
  const size_t root_length = BrimPath_root_length(full);
  root->assign(full, root_length);
  for (char& c : *root) {
    if (Is_separator(c)) c = kPreferredSeparator;
  }
  parts->clear();
  std::string element;
  for (const char* p = full + root_length;; ++p) {
    // The terminating null closes an element just as a separator does, so the last one is stored
    // before the loop ends. After the root, a/./b//../c leaves a and c.
    if (*p == 0 || Is_separator(*p)) {
      if (element == "..") {
        // A .. with nothing left to remove is dropped, so the path cannot climb above its root.
        if (!parts->empty()) parts->pop_back();
      } else if (!element.empty() && element != ".") {
        parts->push_back(element);
      }
      element.clear();
      if (*p == 0) break;
    } else {
      element += *p;
    }
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    // Only ASCII letters change; the bytes of multi-byte characters pass through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The root's drive part: separators do not count.
std::string Root_name(const std::string& root) {
  std::string name;
  for (char c : root) {
    if (!Is_separator(c)) name += c;
  }
  return Lower(name);
}

}  // namespace

std::string ObjectsIO_path_directory(const std::string& path) {
  const size_t sep = Last_separator(path);
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

std::string ObjectsIO_path_file_name(const std::string& path) {
  const size_t sep = Last_separator(path);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Only the last dot of the file name counts: dir.x/a.tar.gz gives a.tar, and .png gives an empty
// stem.
std::string ObjectsIO_path_stem(const std::string& path) {
  const std::string name = ObjectsIO_path_file_name(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ObjectsIO_relative_path(const std::string& base_directory, const std::string& file) {
  std::string file_root, base_root;
  std::vector<std::string> file_parts, base_parts;
  if (!Absolute_parts(file, &file_root, &file_parts)) return std::string();
  if (!Absolute_parts(base_directory.empty() ? std::string(".") : base_directory, &base_root, &base_parts)) {
    return std::string();
  }
  // No chain of .. leads from one drive to another, so differing roots give the empty result.
  if (Root_name(file_root) != Root_name(base_root)) return std::string();
  size_t common = 0;
  // Whole elements are compared, case included. From /a/b to /a/c/t.png one element is common,
  // giving one .. and then c/t.png.
  while (common < file_parts.size() && common < base_parts.size() && file_parts[common] == base_parts[common]) {
    ++common;
  }
  std::string out;
  auto append = [&](const std::string& element) {
    if (!out.empty()) out += kPreferredSeparator;
    out += element;
  };
  for (size_t i = common; i < base_parts.size(); ++i) append("..");
  for (size_t i = common; i < file_parts.size(); ++i) append(file_parts[i]);
  // Identical paths give a dot, which keeps the empty string free to mean failure.
  return out.empty() ? std::string(".") : out;
}

std::string ObjectsIO_relative_texture_path(const std::string& base_directory, const std::string& texture) {
  std::string relative = ObjectsIO_relative_path(base_directory, texture);
  if (!relative.empty()) return relative;
  std::string root;
  std::vector<std::string> parts;
  // Without a relative path, the folded absolute path is used.
  if (Absolute_parts(texture, &root, &parts)) {
    std::string out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += kPreferredSeparator;
      out += parts[i];
    }
    return out;
  }
  // When no absolute form can be had either, the given text is kept with forward slashes.
  std::string out = texture;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace brim
