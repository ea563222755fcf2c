// Picking the newest interpreter among the detected records.
#include <tuple>

#include "platform/files/files.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

// Turns detected records into one interpreter path: python_candidates filters the recorded paths,
// the caller's probe returns each one's version output, and first_release_numbers finds the
// leftmost digits.digits.digits in it. The highest triple wins, or an empty string if no candidate
// yields one.
std::optional<std::array<std::string_view, 3>> first_release_numbers(std::string_view text) {
  const auto digits_end = [&](size_t i) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t a = digits_end(i);
    if (a == i || a >= text.size() || text[a] != '.') continue;
    const size_t b = digits_end(a + 1);
    if (b == a + 1 || b >= text.size() || text[b] != '.') continue;
    const size_t c = digits_end(b + 1);
    if (c == b + 1) continue;
    // These views point into the caller's buffer, which must outlive them; "Python 3.11.4" gives
    // "3", "11", "4".
    return std::array<std::string_view, 3>{text.substr(i, a - i), text.substr(a + 1, b - a - 1),
                                           text.substr(b + 1, c - b - 1)};
  }
  return std::nullopt;
}

std::vector<std::string> python_candidates(const std::vector<SoftwareInfo>& records) {
  std::vector<std::string> paths;
  for (const SoftwareInfo& record : records) {
    std::string path = platform::Winpath_replace(record.python_interpreter, '\\', '/');
    if (!path.empty() && platform::Files_status(path) == 0) paths.push_back(std::move(path));
  }
  return paths;
}

std::string choose_python(const std::vector<SoftwareInfo>& records,
                          const std::function<std::optional<std::string>(const std::string&)>& probe) {
  std::string chosen;
  std::tuple<unsigned, unsigned, unsigned> best{0, 0, 0};
  // Candidates are probed strictly in record order, which find_python_mode relies on to pair its
  // prepared answers with paths.
  for (const std::string& path : python_candidates(records)) {
    const auto output = probe(path);
    if (!output) continue;
    const std::string text = output->substr(0, output->find('\0'));
    const auto m = first_release_numbers(text);
    if (!m) continue;
    unsigned parts[3];
    bool fits = true;
    for (int i = 0; i < 3; ++i) {
      const std::string digits((*m)[i]);
      // The length test comes first so that std::stoul never sees a number too long to convert,
      // which would throw.
      fits = fits && digits.size() <= 5 && std::stoul(digits) <= 65535;
      parts[i] = fits ? static_cast<unsigned>(std::stoul(digits)) : 0;
    }
    if (!fits) continue;
    const std::tuple<unsigned, unsigned, unsigned> version{parts[0], parts[1], parts[2]};
    // Strictly greater: among equal versions the earliest record stays, and 0.0.0 is never chosen.
    if (version > best) {
      best = version;
      chosen = path;
    }
  }
  return chosen;
}

}  // namespace software_detect
