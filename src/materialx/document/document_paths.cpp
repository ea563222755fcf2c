// Folder, resolution and normalisation of document paths.
#include <vector>

#include "materialx/document/document.h"

namespace brim {

namespace {

// Needs a third character: "C:/a" and "C:a" have a drive, a bare "C:" does not.
bool Has_drive(const std::string& p) { return p.size() > 2 && p[1] == ':'; }

}  // namespace

std::string MtlxPath_dirname(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  // "a/b.mtlx" gives "a", while "/b.mtlx" gives empty text rather than "/".
  if (cut == std::string::npos || cut == 0) return {};
  return path.substr(0, cut);
}

std::string MtlxPath_resolve(const std::string& base, const std::string& path) {
  if (path.empty()) return {};
  if (path[0] == '/' || path[0] == '\\' || Has_drive(path) || base.empty()) return MtlxPath_normalize(path);
  return MtlxPath_normalize(base + "/" + path);
}

std::string MtlxPath_normalize(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string prefix, root;
  size_t at = 0;
  if (Has_drive(p)) {
    prefix = p.substr(0, 2);
    at = 2;
  }
  // Only the root text is recorded; at stays before the slashes, because the loop below drops the
  // empty segments they produce.
  if (p.compare(at, 2, "//") == 0) {
    root = "//";
  } else if (p.compare(at, 1, "/") == 0) {
    root = "/";
  }
  const bool anchored = !prefix.empty() || !root.empty();
  std::vector<std::string> kept;
  // The last segment sets at to size + 1, which ends the loop.
  while (at <= p.size()) {
    size_t end = p.find('/', at);
    if (end == std::string::npos) end = p.size();
    std::string seg = p.substr(at, end - at);
    at = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." removes the kept segment before it, unless that is itself a "..". So "a/../../b"
      // becomes "../b", while the anchored "/../b" becomes "/b" because nothing lies above a root.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (anchored && kept.empty()) continue;
    }
    kept.push_back(std::move(seg));
  }
  std::string out = prefix + root;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

}  // namespace brim
