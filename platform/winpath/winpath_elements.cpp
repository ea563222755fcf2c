// Element-wise handling of Windows path texts (drive, root, last element,
// parent, join) without a file system.
#include "winpath.h"

namespace platform {

bool Winpath_is_separator(char c) { return c == '\\' || c == '/'; }

// Only ASCII letters count as drives. The result is a view into path and lives no longer than that
// text.
std::string_view Winpath_drive(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return path.substr(0, 2);
  }
  return {};
}

namespace {

// Length of the root name: a drive, or "\\server" of a network path.
size_t root_name_length(std::string_view path) {
  if (!Winpath_drive(path).empty()) return 2;
  // Exactly two leading separators are needed, so "\\srv\share" gives 5 while three in a row give
  // no root name.
  if (path.size() > 2 && Winpath_is_separator(path[0]) && Winpath_is_separator(path[1]) &&
      !Winpath_is_separator(path[2])) {
    size_t i = 2;
    while (i < path.size() && !Winpath_is_separator(path[i])) ++i;
    return i;
  }
  return 0;
}

}  // namespace

std::string Winpath_last_component(std::string_view path) {
  const size_t name = root_name_length(path);
  std::string_view rest = path.substr(name);
  if (rest.empty()) return std::string(path.substr(0, name));
  // Only separators follow the root name, so the root itself is the last element, shown as its
  // first character as written.
  if (rest.find_first_not_of("\\/") == std::string_view::npos) return std::string(rest.substr(0, 1));
  if (Winpath_is_separator(rest.back())) return {};
  const size_t cut = rest.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
}

std::string Winpath_parent(std::string_view path) {
  size_t root = root_name_length(path);
  while (root < path.size() && Winpath_is_separator(path[root])) ++root;
  // A root separator stays as one character, however many were written.
  const size_t root_keep = root > root_name_length(path) ? root_name_length(path) + 1 : root;
  // Nothing follows the root, so it is its own parent: "C:\\\" gives "C:\".
  if (root == path.size()) return std::string(path.substr(0, root_keep));
  size_t end = path.size();
  while (end > root && !Winpath_is_separator(path[end - 1])) --end;
  while (end > root && Winpath_is_separator(path[end - 1])) --end;
  // The sole element was removed, leaving the root. For "C:\b.exe", root and end are both 3, so
  // "C:\" remains. With a trailing separator, as in "C:\a\", only that separator goes and the line
  // below returns "C:\a".
  if (end <= root) return std::string(path.substr(0, root_keep));
  return std::string(path.substr(0, end));
}

std::string Winpath_join(std::string_view left, std::string_view right) {
  std::string out(left);
  // A bare drive gets no separator because "C:a" is relative to the drive's current directory,
  // while "C:\a" starts at its root. An empty right still leaves the added separator, so "a"
  // becomes "a\".
  if (!left.empty() && !Winpath_is_separator(left.back()) && Winpath_drive(left) != left) out += '\\';
  out += right;
  return out;
}

std::string Winpath_replace(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out) {
    if (c == from) c = to;
  }
  return out;
}

}  // namespace platform
