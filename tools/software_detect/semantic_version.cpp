// Parsing release texts such as 3.11.4 or 5.0.0-rc.2.
#include "software_detect.h"

namespace software_detect {

namespace {

// A decimal number up to 65535 at text[pos..]; advances pos.
std::optional<uint16_t> number(std::string_view text, size_t& pos) {
  const size_t start = pos;
  uint32_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    v = v * 10 + static_cast<uint32_t>(text[pos] - '0');
    // Tested after each digit, so v is at most 65535 before the next step and 65535 * 10 + 9 still
    // fits in 32 bits, however long the run of digits is.
    if (v > 65535) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// Folds `a` alone, so `b` has to be lower case already, as the literals passed below are.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion_parse(std::string_view text) {
  SemanticVersion v;
  size_t pos = 0;
  uint16_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // "3.8" ends here at i = 2: the text is used up where the second dot must stand.
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const auto n = number(text, pos);
    if (!n) return std::nullopt;
    *parts[i] = *n;
  }
  if (pos == text.size()) return v;
  if (text[pos] != '-') return std::nullopt;
  ++pos;
  const size_t dot = text.find('.', pos);
  // In "5.0.0-rc.2" pos is 6 and dot is 8, which gives "rc"; without a dot, kind is the whole
  // rest.
  const std::string_view kind = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
  if (same_ignoring_case(kind, "alpha")) v.pre = SemanticVersion::Pre::alpha;
  else if (same_ignoring_case(kind, "beta")) v.pre = SemanticVersion::Pre::beta;
  else if (same_ignoring_case(kind, "rc")) v.pre = SemanticVersion::Pre::rc;
  else return std::nullopt;
  if (dot == std::string_view::npos) return v;
  pos = dot + 1;
  const auto n = number(text, pos);
  // Digits must follow the dot and end the text, so "-rc." and "-rc.2x" are both refused.
  if (!n || pos != text.size()) return std::nullopt;
  v.pre_number = *n;
  return v;
}

}  // namespace software_detect
