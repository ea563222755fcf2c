/*
 * Works on asset paths purely as text, without touching the file system or any shared state. Where
 * separators matter, both '/' and '\' count. A '[' opens the path of a member inside a package,
 * which is split off at the brackets or searched for its own extension.
 */
#include <vector>

#include "usd/open/open.h"

namespace brim {

bool BrimUsdPath_is_absolute(const std::string& text) {
  return (!text.empty() && (text[0] == '/' || text[0] == '\\')) || (text.size() > 1 && text[1] == ':');
}

std::string BrimUsdPath_dirname(const std::string& text) {
  // The slash stays on, so a file name can be appended directly; a bare name gives "".
  const size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string BrimUsdPath_parent_folder(const std::string& text) {
  const size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

std::string BrimUsdPath_extension(const std::string& text) {
  const size_t segment = text.find_last_of("/\\[");
  const size_t dot = text.rfind('.');
  // A dot before the last separator or '[' belongs to a folder or package name: "a.b/c" gives "",
  // while "p.usdz[m.usda]" gives "usda".
  if (dot == std::string::npos || (segment != std::string::npos && dot < segment)) return std::string();
  std::string ext = text.substr(dot + 1);
  if (!ext.empty() && ext.back() == ']') ext.pop_back();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return ext;
}

std::string BrimUsdPath_clean(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  std::string prefix;
  size_t rest = 0;
  if (s.size() >= 2 && s[1] == ':') {
    prefix = s.substr(0, 2);
    rest = 2;
  } else if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    // One slash goes into the prefix and the other counts as the root, so "//host/a" keeps both.
    prefix = "/";
    rest = 1;
  }
  const bool rooted = rest < s.size() && s[rest] == '/';
  std::vector<std::string> stack;
  size_t at = rest;
  while (at <= s.size()) {
    size_t end = s.find('/', at);
    if (end == std::string::npos) end = s.size();
    const std::string segment = s.substr(at, end - at);
    if (segment.empty() || segment == ".") {
    } else if (segment == "..") {
      // "a/../../b" becomes "../b", while "/../b" becomes "/b" because nothing lies above a root.
      if (!stack.empty() && stack.back() != "..") stack.pop_back();
      else if (!rooted) stack.push_back("..");
    } else {
      stack.push_back(segment);
    }
    at = end + 1;
  }
  std::string out = prefix;
  if (rooted) out += '/';
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i) out += '/';
    out += stack[i];
  }
  return out;
}

bool BrimUsdAsset_split_package_path(const std::string& text, std::string* outer, std::string* inner) {
  if (text.empty() || text.back() != ']') return false;
  // The first '[' pairs with the last ']', so nesting stays in the inner part:
  // "a.usdz[b.usdz[c.usd]]" gives "b.usdz[c.usd]".
  const size_t open = text.find('[');
  if (open == std::string::npos) return false;
  if (outer) *outer = text.substr(0, open);
  if (inner) *inner = text.substr(open + 1, text.size() - open - 2);
  return true;
}

}  // namespace brim
