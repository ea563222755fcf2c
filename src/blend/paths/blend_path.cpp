/*
 * Turns a stored path into a normalised one by text alone, without looking at the disk.
 * Backslashes become slashes, a leading "//" is replaced by the base directory, a drive or network
 * prefix is split off, and the remaining components are folded on a stack.
 */
#include "blend/paths/paths.h"

#include <vector>

namespace brim_blend {

std::string BlendPath_resolve(std::string_view base, std::string_view path_in) {
  std::string path(path_in);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    std::string root(base);
    for (char& c : root)
      if (c == '\\') c = '/';
    if (!root.empty() && root.back() != '/') root.push_back('/');
    // With base "/proj/scenes", "//../tex/a.png" becomes "/proj/scenes/../tex/a.png" and folds to
    // "/proj/tex/a.png". An empty base leaves a relative path.
    path = root + path.substr(2);
  }

  std::string prefix;
  size_t pos = 0;
  if (path.size() >= 2 && path[1] == ':') {
    prefix = path.substr(0, 2);
    pos = 2;
  }
  bool rooted = pos < path.size() && path[pos] == '/';
  if (path.size() - pos >= 2 && path[pos] == '/' && path[pos + 1] == '/') {
    prefix += "//";
    pos += 2;
    rooted = false;  // a network share: its first component is the server
  }

  std::vector<std::string_view> parts;
  const std::string_view rest = std::string_view(path).substr(pos);
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A kept ".." is never popped, so "../../a" stays whole.
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }

  std::string out = prefix;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::string BlendPath_directory(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return std::string();
  return std::string(path.substr(0, cut));
}

}  // namespace brim_blend
