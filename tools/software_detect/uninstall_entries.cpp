// The current user's uninstall entries and the product's own detector.
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

using platform::RegAccess;
using platform::RegKey;

std::string to_utf8(std::u16string_view text) { return platform::Winpath_to_utf8(text); }

std::vector<SoftwareInfo> read_uninstall_entries(platform::RegRoot root, bool skip_missing,
                                                 std::vector<std::string>* errors) {
  std::vector<SoftwareInfo> entries;
  // Detection only reads, so it asks for no write access.
  const RegKey key = platform::Registry_open(root, kUninstallKey, RegAccess::read_64);
  if (!key) return entries;
  try {
    for (const std::u16string& name : platform::Registry_subkeys(key)) {
      std::u16string path(kUninstallKey);
      path += u'\\';
      path += name;
      const RegKey entry = platform::Registry_open(root, path, RegAccess::read_64);
      if (!entry) continue;
      SoftwareInfo record;
      if (const auto location = platform::Registry_get_string(entry, u"InstallLocation")) {
        record.root_path = to_utf8(*location);
        if (skip_missing && !path_exists(record.root_path)) continue;
      }
      if (const auto v = platform::Registry_get_string(entry, u"DisplayName")) record.display_name = to_utf8(*v);
      if (const auto v = platform::Registry_get_string(entry, u"DisplayVersion")) record.version_name = to_utf8(*v);
      entries.push_back(std::move(record));
    }
  } catch (const std::exception& e) {
    if (errors) errors->push_back(*e.what() ? e.what() : "Unknown exception");
  }
  return entries;
}

bool BrimDetector::detect() {
  scan_errors_.clear();
  for (SoftwareInfo& entry : read_uninstall_entries(platform::RegRoot::current_user, true, &scan_errors_)) {
    if (entry.display_name == "Brim") {
      found_ = std::move(entry);
      return true;
    }
  }
  return false;
}

}  // namespace software_detect
