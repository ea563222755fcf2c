// Finding and deleting the product's dangling uninstall entries.
#include "platform/files/files.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

using platform::RegAccess;
using platform::RegKey;

namespace {

// A location on a drive without a medium or on a share that cannot be
// reached says nothing about the installation, so it counts as unknown
// rather than missing.
Dangling missing(const std::string& path) {
  switch (const uint32_t code = platform::Files_status(path)) {
    case 0: return Dangling::no;
    case platform::kWinFileNotFound:
    case platform::kWinPathNotFound:
    case platform::kWinInvalidName: return Dangling::yes;
    case platform::kWinBadNetPath:
    case platform::kWinNotReady: return Dangling::unknown;
    default: throw FsError(path, code);
  }
}

}  // namespace

Dangling is_dangling_install(const std::string& location) {
  const Dangling folder = missing(location);
  if (folder != Dangling::no) return folder;
  return missing(platform::Winpath_join(location, "uninstall.exe"));
}

DanglingScan find_dangling_uninstall_entries(platform::RegRoot root) {
  DanglingScan scan;
  visit_uninstall_entries(
      root,
      [&](const std::u16string& path, const RegKey& entry) {
        const auto display = platform::Registry_get_string(entry, u"DisplayName");
        if (!display || to_utf8(*display) != "Brim") return;
        const auto location = platform::Registry_get_string(entry, u"InstallLocation");
        if (location && is_dangling_install(to_utf8(*location)) == Dangling::yes) scan.paths.push_back(path);
      },
      &scan.errors);
  return scan;
}

CleanResult clean_dangling_uninstall_entries() {
  DanglingScan scan = find_dangling_uninstall_entries(platform::RegRoot::current_user);
  CleanResult result;
  // A scan cut short has judged only some entries; deleting those would act
  // on a picture the caller cannot trust, so nothing goes.
  if (!scan.errors.empty()) {
    result.errors = std::move(scan.errors);
    return result;
  }
  for (const std::u16string& path : scan.paths) {
    const size_t cut = path.rfind(u'\\');
    if (cut == std::u16string::npos) continue;
    const RegKey parent =
        platform::Registry_open(platform::RegRoot::current_user, path.substr(0, cut), RegAccess::read_write_64);
    if (!parent) continue;
    if (platform::Registry_delete_subkey(parent, path.substr(cut + 1)) == 0) ++result.deleted;
  }
  return result;
}

}  // namespace software_detect
