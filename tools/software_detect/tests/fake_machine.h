// A machine for the detectors to look at, made afresh for each test: registry
// keys and values, folders and files.
//
// Under the stand-ins (not Windows) everything lives in a temporary folder
// that the test-only variables point at: registry/ for the registry and
// drives/<letter>/ for the drives. On Windows the registry is the real one,
// written through the Win32 calls, and files go to a temporary folder; what
// a test created is removed when the machine goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ostream>

#include "platform/registry/registry.h"
#include "software_detect.h"

namespace software_detect {
// Readable failure messages for records.
inline void PrintTo(const SoftwareInfo& r, std::ostream* os) {
  *os << "{" << r.display_name << " | " << r.version_name << " | " << r.root_path << " | " << r.main_executable
      << " | " << r.folder_name << " | " << r.python_interpreter << "}";
}
}  // namespace software_detect

namespace sd_test {

class FakeMachine {
 public:
  FakeMachine();
  ~FakeMachine();
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // A Windows-form path of a place that only this test uses.
  std::string place(const std::string& name) const;

  void make_folder(const std::string& path);
  // The file with its folders.
  void make_file(const std::string& path, const std::string& content = "");

  void make_key(platform::RegRoot root, const std::string& key);
  void set_string(platform::RegRoot root, const std::string& key, const std::string& name, const std::string& value);
  void set_dword(platform::RegRoot root, const std::string& key, const std::string& name, uint32_t value);
  // Whether the key can be opened.
  bool key_exists(platform::RegRoot root, const std::string& key) const;

#if !defined(_WIN32)
  // Stand-in only: the host path of a Windows path on the drive map, and the
  // marker files that inject failures.
  std::string host(const std::string& path) const;
  std::string key_dir(platform::RegRoot root, const std::string& key) const;
  // "cannot-open" takes every permission bit off the key's folder; any
  // other marker is a file of that name in it (".enum-fails", ...).
  void key_marker(platform::RegRoot root, const std::string& key, const std::string& marker);
  void drive_not_ready(char letter);
  void deny_below(const std::string& folder);
  const std::string& base() const { return base_; }
#endif

 private:
  std::string base_;
  std::vector<std::pair<platform::RegRoot, std::string>> keys_;
};

// The uninstall key, UTF-8.
inline const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

}  // namespace sd_test
