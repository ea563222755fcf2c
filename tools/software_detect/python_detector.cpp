// The machine-wide interpreter registrations (PythonCore layout).
#include "platform/files/files.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

using platform::RegAccess;
using platform::RegKey;
using platform::RegRoot;

bool Python_detect(unsigned major, unsigned minor, unsigned patch, SoftwareInfo* found,
                   std::vector<std::string>* errors) {
  static constexpr std::u16string_view kCore = u"SOFTWARE\\Python\\PythonCore";
  const RegKey core = platform::Registry_open(RegRoot::local_machine, kCore, RegAccess::read);
  if (!core) return false;
  std::vector<std::u16string> names;
  try {
    names = platform::Registry_subkeys(core);
  } catch (const std::exception& e) {
    errors->push_back(*e.what() ? e.what() : "Unknown exception");
    return false;
  }
  const SemanticVersion wanted{static_cast<uint16_t>(major), static_cast<uint16_t>(minor), static_cast<uint16_t>(patch)};
  for (const std::u16string& name : names) {
    std::u16string path(kCore);
    path += u'\\';
    path += name;
    const RegKey registration = platform::Registry_open(RegRoot::local_machine, path, RegAccess::read);
    if (!registration) return false;
    SoftwareInfo record;
    // The version decides; the display name is read only for a registration
    // of this release (70 detectors each read every registration).
    if (const auto v = platform::Registry_get_string(registration, u"Version")) record.version_name = to_utf8(*v);
    if (record.version_name.empty()) continue;
    // A version text of another form (3.13.0a1, 3.8) names no release of the
    // catalogue; the registration is passed over.
    const auto version = SemanticVersion_parse(record.version_name);
    if (!version || !(*version == wanted)) continue;
    if (const auto v = platform::Registry_get_string(registration, u"DisplayName")) record.display_name = to_utf8(*v);
    const RegKey install = platform::Registry_open(RegRoot::local_machine, path + u"\\InstallPath", RegAccess::read);
    if (!install) return false;
    const auto executable = platform::Registry_get_string(install, u"ExecutablePath");
    if (!executable) continue;
    const std::string exe = to_utf8(*executable);
    // A query that fails for another reason than absence (access denied)
    // leaves an interpreter nobody can start either.
    if (platform::Files_status(exe) != 0) continue;
    const std::string folder = platform::Winpath_parent(exe);
    record.main_executable = platform::Winpath_replace(exe, '\\', '/');
    record.root_path = platform::Winpath_replace(folder, '\\', '/');
    record.folder_name = platform::Winpath_last_component(folder);
    record.python_interpreter = record.main_executable;
    *found = std::move(record);
    return true;
  }
  return false;
}

}  // namespace software_detect
