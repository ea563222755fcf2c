// Tag sets: their order, lookups, the list text of the help, and the tags of
// the engine and interpreter releases.
#include <algorithm>

#include "software_detect.h"

namespace software_detect {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Every prefix with each of the five version forms, the first spelling of
// an equal tag kept.
TagSet release_tags(std::initializer_list<const char*> prefixes, unsigned major, unsigned minor, unsigned patch) {
  const std::string ma = std::to_string(major), mi = std::to_string(minor), pa = std::to_string(patch);
  const std::string forms[] = {ma + "." + mi + "." + pa, ma + "." + mi, ma, ma + ".x", ma + "." + mi + ".x"};
  TagSet tags;
  // Forms start with a digit and prefixes hold none, so two tags are equal
  // only when their prefixes are: a prefix equal to an earlier one adds
  // nothing and is passed over before any tag is made.
  std::vector<std::string_view> seen;
  for (const char* prefix : prefixes) {
    const std::string_view p(prefix);
    if (std::any_of(seen.begin(), seen.end(), [&](std::string_view q) {
          return !CaseInsensitiveLess()(p, q) && !CaseInsensitiveLess()(q, p);
        })) {
      continue;
    }
    seen.push_back(p);
    for (const std::string& form : forms) tags.insert(prefix + form);
  }
  return tags;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;  // tags share long prefixes ("Unreal Engine 5.")
    const char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool TagSet_contains(const TagSet& tags, std::string_view tag) { return tags.find(tag) != tags.end(); }

std::string TagSet_list_text(const TagSet& tags) {
  std::string text = "[";
  for (const std::string& t : tags) text += t + ", ";
  return text + "]";
}

bool WindowsDetector::has_tag(const std::string& tag) const {
  if (!tag_cache_) tag_cache_ = tags();
  return TagSet_contains(*tag_cache_, tag);
}

TagSet UnrealEngine_tags(unsigned major, unsigned minor, unsigned patch) {
  return release_tags({"ue", "ue ", "UE", "UE ", "Unreal Engine", "Unreal Engine ", "Unreal", "Unreal ", "unreal", "unreal "},
                      major, minor, patch);
}

TagSet Python_tags(unsigned major, unsigned minor, unsigned patch) {
  return release_tags({"py", "py ", "PY", "PY ", "Python", "Python ", "python", "python "}, major, minor, patch);
}

}  // namespace software_detect
