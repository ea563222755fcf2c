// Picking the newest interpreter among the detected records.
#include <regex>
#include <tuple>

#include "platform/files/files.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

std::string choose_python(const std::vector<SoftwareInfo>& records,
                          const std::function<std::optional<std::string>(const std::string&)>& probe) {
  static const std::regex kVersion("([0-9]+)\\.([0-9]+)\\.([0-9]+)", std::regex::ECMAScript);
  std::string chosen;
  std::tuple<unsigned, unsigned, unsigned> best{0, 0, 0};
  for (const SoftwareInfo& record : records) {
    const std::string path = platform::Winpath_replace(record.python_interpreter, '\\', '/');
    if (path.empty() || platform::Files_status(path) != 0) continue;
    const auto output = probe(path);
    if (!output) continue;
    const std::string text = output->substr(0, output->find('\0'));
    std::smatch m;
    if (!std::regex_search(text, m, kVersion)) continue;
    unsigned parts[3];
    bool fits = true;
    for (int i = 0; i < 3; ++i) {
      const std::string digits = m[i + 1].str();
      fits = fits && digits.size() <= 5 && std::stoul(digits) <= 65535;
      parts[i] = fits ? static_cast<unsigned>(std::stoul(digits)) : 0;
    }
    if (!fits) continue;
    const std::tuple<unsigned, unsigned, unsigned> version{parts[0], parts[1], parts[2]};
    if (version > best) {
      best = version;
      chosen = path;
    }
  }
  return chosen;
}

}  // namespace software_detect
