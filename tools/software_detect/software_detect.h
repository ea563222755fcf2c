// software_detect: finds installed engines, Python interpreters and the
// product's own installation, and cleans the product's dangling uninstall
// entries.
//
// All text is UTF-8. Registry texts come in as UTF-16 and go through
// to_utf8; paths go out through platform/files, which takes UTF-8.
// The program is single-threaded; nothing here is safe under concurrent
// callers (a detector caches its tag set on first use).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace software_detect {

// ------------------------------------------------------------ records

// One found installation; every field empty when unknown.
struct SoftwareInfo {
  std::string display_name;
  std::string version_name;
  std::string root_path;
  std::string main_executable;
  std::string folder_name;
  std::string python_interpreter;
  friend bool operator==(const SoftwareInfo&, const SoftwareInfo&) = default;
};

// Orders strings byte by byte with A-Z folded to a-z; a proper prefix is less.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using TagSet = std::set<std::string, CaseInsensitiveLess>;

// Whether `tags` holds `tag` under CaseInsensitiveLess.
bool TagSet_contains(const TagSet& tags, std::string_view tag);

// "[" then every tag followed by ", " (the last one too), then "]".
std::string TagSet_list_text(const TagSet& tags);

// Release numbers with an optional pre-release part.
struct SemanticVersion {
  enum class Pre { none, alpha, beta, rc };
  constexpr SemanticVersion() = default;
  constexpr SemanticVersion(uint16_t ma, uint16_t mi, uint16_t pa, Pre kind = Pre::none,
                            std::optional<uint16_t> number = std::nullopt)
      : major(ma), minor(mi), patch(pa), pre(kind), pre_number(number) {}
  uint16_t major = 0, minor = 0, patch = 0;
  Pre pre = Pre::none;
  std::optional<uint16_t> pre_number;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "M.m.p" with parts up to 65535, optionally "-alpha", "-beta" or "-rc"
// (any case) and then optionally ".N". Nothing for any other text.
std::optional<SemanticVersion> SemanticVersion_parse(std::string_view text);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view text);

// ------------------------------------------------------------ detectors

// Every detector. Held through shared owners made for the concrete class,
// so the interface has no virtual destructor.
class ISoftwareDetector {
 public:
  // Looks for the software; on success fills the found record and says true.
  virtual bool detect() = 0;
  // The detector's tags, a new set each call.
  virtual TagSet tags() const = 0;
  // The text of the detector in the help's list.
  virtual std::string description() const = 0;
  // Whether tags() holds `tag` (case-insensitively).
  virtual bool has_tag(const std::string& tag) const = 0;
  // Whether tags() holds any tag, known without building the set where the
  // detector can tell.
  virtual bool tagged() const = 0;
  // A copy of the found record.
  virtual SoftwareInfo info() const = 0;
  // The messages of system failures that cut the last detect() short.
  virtual std::vector<std::string> scan_errors() const = 0;

 protected:
  ~ISoftwareDetector() = default;
};

// The common base: the found record, the cached tag set and the scan errors.
class WindowsDetector : public ISoftwareDetector {
 public:
  // Built from tags() on the first call and kept: a detector's tags never
  // change, and detect_all asks each detector once per requested tag.
  bool has_tag(const std::string& tag) const override;
  bool tagged() const override { return !tags().empty(); }
  SoftwareInfo info() const override { return found_; }
  std::vector<std::string> scan_errors() const override { return scan_errors_; }

 protected:
  ~WindowsDetector() = default;
  SoftwareInfo found_;
  std::vector<std::string> scan_errors_;

 private:
  mutable std::optional<TagSet> tag_cache_;
};

using DetectorList = std::vector<std::shared_ptr<ISoftwareDetector>>;

// Runs, in list order, every detector that has one of `tags`, once, and
// returns the records of those that found something. Scan failure messages
// are appended to *errors when given.
std::vector<SoftwareInfo> detect_all(const DetectorList& detectors, const std::vector<std::string>& tags,
                                     std::vector<std::string>* errors = nullptr);

// Every tag of every detector, each spelling once: the request that makes
// every detector with a tag run.
std::vector<std::string> every_tag(const DetectorList& detectors);

// What detect_all does when asked for every_tag: runs, in list order, every
// detector that has a tag, without a lookup.
std::vector<SoftwareInfo> detect_every(const DetectorList& detectors, std::vector<std::string>* errors = nullptr);

// ------------------------------------------------------------ file system

// A status query that failed for a reason other than absence. what() is
// "exists: <system text> [<code>]: \"<path>\"".
class FsError : public std::runtime_error {
 public:
  FsError(const std::string& path, uint32_t code);
  uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// The existence test: true when the path's status can be queried; false for
// file not found, path not found, bad network path and invalid name; FsError
// otherwise.
bool path_exists(const std::string& path);

// ------------------------------------------------------------ uninstall entries

// HKCU's uninstall key, relative to the root.
inline constexpr std::u16string_view kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Calls visit(path, entry) for each uninstall entry under `root` that opens,
// in registry order; `path` is the entry's key relative to the root. Keys
// are opened read-only. A failure while listing, or thrown by `visit`, ends
// the walk and its message is added to *errors.
void visit_uninstall_entries(platform::RegRoot root,
                             const std::function<void(const std::u16string& path, const platform::RegKey& entry)>& visit,
                             std::vector<std::string>* errors);

// One record per readable uninstall entry under `root`, in registry order,
// with display_name, version_name and root_path filled. With skip_missing,
// entries whose InstallLocation does not exist are left out. A failure
// while listing or testing ends the scan: its message goes to *errors and the
// entries gathered so far are returned. Keys are opened read-only.
std::vector<SoftwareInfo> read_uninstall_entries(platform::RegRoot root, bool skip_missing,
                                                 std::vector<std::string>* errors);

// The product's own installation: the first uninstall entry of the current
// user named exactly "Brim" whose location exists.
class BrimDetector final : public WindowsDetector {
 public:
  bool detect() override;
  TagSet tags() const override { return {"brim"}; }
  bool tagged() const override { return true; }
  std::string description() const override { return "Brim detector"; }
};

// ------------------------------------------------------------ cleaning

// What the dangling test decided; `unknown` when the location's drive or
// network share cannot be reached now (the entry must stay).
enum class Dangling { no, yes, unknown };

// An entry is dangling when its location, or "uninstall.exe" inside it, does
// not exist. Throws FsError when a query fails otherwise.
Dangling is_dangling_install(const std::string& location);

struct DanglingScan {
  std::vector<std::u16string> paths;  // entry keys relative to the root, registry order
  std::vector<std::string> errors;    // non-empty: the scan stopped part-way
};

// The product's entries under `root` that are dangling. Opens keys read-only.
DanglingScan find_dangling_uninstall_entries(platform::RegRoot root);

struct CleanResult {
  uint32_t deleted = 0;
  std::vector<std::string> errors;  // non-empty: the scan failed and nothing was deleted
};

// Deletes the dangling entries of the current user, unless the scan failed.
CleanResult clean_dangling_uninstall_entries();

// ------------------------------------------------------------ engines

// Reads the release recorded in "<root>/Engine/Build/Build.version"; 0.0.0
// when it cannot be read, the parts read before a failure otherwise.
SemanticVersion read_build_version(const std::string& root);

// The drive letters an engine is looked for on: C, D, A, B, E..Z.
const std::vector<std::string>& drive_letters();

// The search shared by every engine release.
class UnrealEngineDetectorBase : public WindowsDetector {
 public:
  // The default install folder on every drive, then the launcher's list in
  // the system-wide program-data folder.
  bool detect() override;
  virtual std::string install_folder() const = 0;
  virtual std::string version_label() const = 0;
  virtual std::string editor_executable() const { return editor_executable_name_; }
  virtual SemanticVersion engine_version() const = 0;

 protected:
  explicit UnrealEngineDetectorBase(std::string editor) : editor_executable_name_(std::move(editor)) {}
  ~UnrealEngineDetectorBase() = default;

 private:
  std::string editor_executable_name_;
};

// The 30 tags of an engine release (ue, ue , Unreal Engine, Unreal Engine ,
// Unreal, Unreal  with the five version forms).
TagSet UnrealEngine_tags(unsigned major, unsigned minor, unsigned patch);

template <unsigned Major, unsigned Minor, unsigned Patch>
class UnrealEngineDetector final : public UnrealEngineDetectorBase {
 public:
  explicit UnrealEngineDetector(std::string editor, std::optional<std::string> version_label = {},
                                std::optional<std::string> install_folder = {}, std::optional<TagSet> tags = {})
      : UnrealEngineDetectorBase(std::move(editor)),
        version_label_override_(std::move(version_label)),
        install_folder_override_(std::move(install_folder)),
        tags_override_(std::move(tags)) {}

  TagSet tags() const override { return tags_override_ ? *tags_override_ : UnrealEngine_tags(Major, Minor, Patch); }
  bool tagged() const override { return !tags_override_ || !tags_override_->empty(); }
  std::string description() const override {
    const std::string head = version_label_override_ ? *version_label_override_ : numbers(".") + "." + std::to_string(Patch);
    return "Unreal Engine " + head + "\n\t- tags: " + TagSet_list_text(tags());
  }
  std::string install_folder() const override {
    return install_folder_override_ ? *install_folder_override_ : "UE_" + numbers(".");
  }
  std::string version_label() const override {
    return version_label_override_ ? *version_label_override_ : numbers(".");
  }
  SemanticVersion engine_version() const override { return {Major, Minor, Patch}; }

 private:
  static std::string numbers(const char* dot) { return std::to_string(Major) + dot + std::to_string(Minor); }
  std::optional<std::string> version_label_override_;
  std::optional<std::string> install_folder_override_;
  std::optional<TagSet> tags_override_;
};

// ------------------------------------------------------------ interpreters

// The 20 tags of a Python release (py, py , Python, Python  with the five
// version forms).
TagSet Python_tags(unsigned major, unsigned minor, unsigned patch);

// The machine-wide registration of exactly major.minor.patch; fills *found
// and says true when one exists with an existing executable.
bool Python_detect(unsigned major, unsigned minor, unsigned patch, SoftwareInfo* found,
                   std::vector<std::string>* errors);

template <unsigned Major, unsigned Minor, unsigned Patch>
class PythonDetector final : public WindowsDetector {
 public:
  bool detect() override {
    scan_errors_.clear();
    return Python_detect(Major, Minor, Patch, &found_, &scan_errors_);
  }
  TagSet tags() const override { return Python_tags(Major, Minor, Patch); }
  bool tagged() const override { return true; }  // twenty tags for every release
  std::string description() const override {
    return "Python " + std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch) +
           "\n\t- tags: " + TagSet_list_text(tags());
  }
};

// ------------------------------------------------------------ catalogue

// Every known detector in its fixed order: the product, 100 engine releases,
// 70 Python releases. A new list each call.
DetectorList make_detectors();

// ------------------------------------------------------------ output

// The record as a JSON object of its six members in key order, path members
// with forward slashes, serialised with `indent` blanks.
std::string to_json(const SoftwareInfo& record, int indent);

// How long an interpreter may take to say its version, in milliseconds:
// 10 s, or BRIM_SD_PROBE_TIMEOUT_MS (tests).
uint32_t probe_timeout_ms();

// Runs args[0] (a Windows path) with the other arguments and returns what it
// printed on standard output; nothing when it could not be started or did
// not end within probe_timeout_ms(). No command processor is involved.
std::optional<std::string> run_command(const std::vector<std::string>& args);

// The first three runs of ASCII digits joined by single dots in `text`
// ("3.11.7" in "Python 3.11.7"), each run taken whole; nothing when there
// is none.
std::optional<std::array<std::string_view, 3>> first_release_numbers(std::string_view text);

// The records' python_interpreter fields (forward slashes) that name an
// existing file, in record order: the ones worth asking for a version.
std::vector<std::string> python_candidates(const std::vector<SoftwareInfo>& records);

// The interpreter path (forward slashes) with the highest version among the
// records' python_interpreter fields, as `probe` reports the version output
// of each existing one; empty when none answers with a version. Ties keep
// the earlier record.
std::string choose_python(const std::vector<SoftwareInfo>& records,
                          const std::function<std::optional<std::string>(const std::string&)>& probe);

// `path --version` for every path at once (one thread each), answers in the
// paths' order: the slowest interpreter sets the wait, not their sum.
std::vector<std::optional<std::string>> probe_versions(const std::vector<std::string>& paths);

// The whole program: parses argv, runs one mode, writes to out and err, and
// returns the exit code (0; 1 for an argument error; 2 when a registry scan
// failed).
int Cli_run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace software_detect
