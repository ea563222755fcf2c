// The engine search shared by every release: the default install folder on
// every drive, then the launcher's list of installations.
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/files/files.h"
#include "platform/winpath/winpath.h"
#include "software_detect.h"

namespace software_detect {

using platform::Winpath_join;
using platform::Winpath_replace;

namespace {

// Probing 26 drives meets drives without media and folders that may not be
// read; none of them holds an engine this detector can report.
bool present(const std::string& path) { return platform::Files_status(path) == 0; }

// A JSON number (or boolean) as the low 16 bits of its integer part;
// nothing for any other value.
std::optional<uint16_t> version_part(const nlohmann::json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_unsigned()) return static_cast<uint16_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<uint16_t>(static_cast<uint64_t>(v.get<int64_t>()));
  if (v.is_number_float()) {
    const double x = v.get<double>();
    if (!std::isfinite(x)) return std::nullopt;
    double m = std::fmod(std::trunc(x), 65536.0);
    if (m < 0) m += 65536.0;
    return static_cast<uint16_t>(m);
  }
  return std::nullopt;
}

// The elements of the launcher list's "InstallationList", however it is
// shaped.
std::vector<nlohmann::json> installations(const nlohmann::json& list) {
  if (list.is_null()) return {};
  if (list.is_array()) return std::vector<nlohmann::json>(list.begin(), list.end());
  if (list.is_object()) {
    std::vector<nlohmann::json> out;
    for (const auto& member : list.items()) out.push_back(member.value());
    return out;
  }
  return {list};
}

const std::string* string_member(const nlohmann::json& element, const char* name) {
  if (!element.is_object()) return nullptr;
  const auto it = element.find(name);
  return (it != element.end() && it->is_string()) ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

const std::vector<std::string>& drive_letters() {
  static const std::vector<std::string> letters = [] {
    std::vector<std::string> l = {"C", "D", "A", "B"};
    for (char c = 'E'; c <= 'Z'; ++c) l.emplace_back(1, c);
    return l;
  }();
  return letters;
}

SemanticVersion read_build_version(const std::string& root) {
  SemanticVersion v;
  const std::string path = root + "/Engine/Build/Build.version";
  if (!present(path)) return v;
  const auto text = platform::Files_read(path);
  if (!text) return v;
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false, false);
  if (!doc.is_object()) return v;
  uint16_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"MajorVersion", "MinorVersion", "PatchVersion"};
  for (int i = 0; i < 3; ++i) {
    const auto it = doc.find(names[i]);
    if (it == doc.end()) break;
    const auto part = version_part(*it);
    if (!part) break;
    *parts[i] = *part;
  }
  return v;
}

bool UnrealEngineDetectorBase::detect() {
  scan_errors_.clear();
  const std::string folder = install_folder();
  const std::string label = version_label();
  const SemanticVersion release = engine_version();

  // A letter without a drive answers "path not found" to every query; asking
  // the system once which drives exist spares 20-odd queries per detector.
  const std::string drives_here = platform::Files_drive_letters();
  for (const std::string& drive : drive_letters()) {
    if (drives_here.find(drive[0]) == std::string::npos) continue;
    const std::string root = drive + ":/Program Files/Epic Games/" + folder;
    if (!present(root)) continue;
    const std::string editor = root + "/Engine/Binaries/Win64/" + editor_executable();
    if (!present(editor)) continue;
    if (!(read_build_version(root) == release)) continue;
    if (platform::Winpath_last_component(root) != folder) continue;
    found_ = SoftwareInfo{"Unreal Engine " + label, label, root, editor, folder, ""};
    return true;
  }

  // Only the system-wide list: a list on any other drive (removable media
  // among them) could name any program as an engine's interpreter.
  const std::string program_data = platform::Files_program_data();
  if (program_data.empty()) return false;
  const auto text = platform::Files_read(Winpath_join(program_data, "Epic\\UnrealEngineLauncher\\LauncherInstalled.dat"));
  if (!text) return false;
  const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false, false);
  if (!doc.is_object()) return false;
  const auto list = doc.find("InstallationList");
  if (list == doc.end()) return false;
  for (const nlohmann::json& element : installations(*list)) {
    const std::string* location = string_member(element, "InstallLocation");
    if (!location) continue;
    if (!(read_build_version(*location) == release)) continue;
    if (platform::Winpath_last_component(*location) != folder) continue;
    const std::string* app = string_member(element, "AppName");
    if (!app || *app != "UE_" + label) continue;
    const std::string root = Winpath_replace(*location, '/', '\\');
    const std::string binaries = Winpath_join(Winpath_join(root, "Engine"), "Binaries");
    std::string python = binaries;
    for (const char* part : {"ThirdParty", "Python3", "Win64", "python.exe"}) python = Winpath_join(python, part);
    found_ = SoftwareInfo{"Unreal Engine " + label,
                          label,
                          root,
                          Winpath_replace(Winpath_join(Winpath_join(binaries, "Win64"), editor_executable()), '/', '\\'),
                          folder,
                          python};
    return true;
  }
  return false;
}

}  // namespace software_detect
