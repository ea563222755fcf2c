// The current user's uninstall entries and the product's own detector.
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

using platform::RegAccess;
using platform::RegKey;

std::string to_utf8(std::u16string_view text) { return platform::Winpath_to_utf8(text); }

void visit_uninstall_entries(platform::RegRoot root,
                             const std::function<void(const std::u16string& path, const RegKey& entry)>& visit,
                             std::vector<std::string>* errors) {
  // Detection and the dangling scan only read, so they ask for no write access.
  const RegKey key = platform::Registry_open(root, kUninstallKey, RegAccess::read_64);
  if (!key) return;
  try {
    for (const std::u16string& name : platform::Registry_subkeys(key)) {
      std::u16string path(kUninstallKey);
      path += u'\\';
      path += name;
      const RegKey entry = platform::Registry_open(root, path, RegAccess::read_64);
      if (entry) visit(path, entry);
    }
  } catch (const std::exception& e) {
    if (errors) errors->push_back(*e.what() ? e.what() : "Unknown exception");
  }
}

std::vector<SoftwareInfo> read_uninstall_entries(platform::RegRoot root, bool skip_missing,
                                                 std::vector<std::string>* errors) {
  std::vector<SoftwareInfo> entries;
  visit_uninstall_entries(
      root,
      [&](const std::u16string&, const RegKey& entry) {
        SoftwareInfo record;
        if (const auto location = platform::Registry_get_string(entry, u"InstallLocation")) {
          record.root_path = to_utf8(*location);
          if (skip_missing && !path_exists(record.root_path)) return;
        }
        if (const auto v = platform::Registry_get_string(entry, u"DisplayName")) record.display_name = to_utf8(*v);
        if (const auto v = platform::Registry_get_string(entry, u"DisplayVersion")) record.version_name = to_utf8(*v);
        entries.push_back(std::move(record));
      },
      errors);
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
