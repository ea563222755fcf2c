// Folder-tree stand-in for the registry (see registry.h).
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "platform/winpath/winpath.h"
#include "registry.h"

namespace platform {

// Answers registry opens, listings, string reads and deletes from folders on disk, remembering
// what it has seen. An open walks the path one name at a time and leaves the matched folder's path
// in the key; listing and reading then use that path to find the same cached record. Two
// process-wide maps hold the state: folder records with their value texts, and the outcomes of
// opens. A delete looks at the disk itself, and empties both maps once it has tried to remove the
// folder.
struct RegKeyAccess {
  static void set(RegKey& k, std::string dir) {
    k.open_ = true;
    k.dir_ = std::move(dir);
  }
  static const std::string& dir(const RegKey& k) { return k.dir_; }
};

RegKey::~RegKey() = default;
// A key holds no host resource here, so a move has nothing to close; clearing open_ is what makes
// the source test false afterwards.
RegKey::RegKey(RegKey&& other) noexcept : open_(other.open_), handle_(other.handle_), dir_(std::move(other.dir_)) {
  other.open_ = false;
}
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    open_ = other.open_;
    handle_ = other.handle_;
    dir_ = std::move(other.dir_);
    other.open_ = false;
  }
  return *this;
}

namespace {

constexpr long kNotFound = 2;
constexpr long kAccessDenied = 5;

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folding goes up, not down, which decides where '_' (0x5F) sorts: after 'Z' (0x5A) here, whereas
// folding down would put it before 'a' (0x61).
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool less_folded(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// Equality is derived from the sort's own order, neither name coming before the other, so matching
// and sorting cannot disagree: "Foo" equals "FOO", while letters outside ASCII must match exactly.
bool equal_folded(const std::string& a, const std::string& b) {
  const std::u16string x = Winpath_to_utf16(a), y = Winpath_to_utf16(b);
  return !less_folded(x, y) && !less_folded(y, x);
}

// Entries of `dir` that are folders (want_dirs) or regular files, markers
// left out.
std::vector<std::string> entries(const std::string& dir, bool want_dirs) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool match;
    // Some file systems report no type, and a symbolic link reports its own; both go to stat,
    // which follows links, so a link to a folder counts as a folder.
    if (e->d_type == DT_DIR || e->d_type == DT_REG) {
      match = want_dirs ? e->d_type == DT_DIR : e->d_type == DT_REG;
    } else {
      const std::string full = dir + "/" + name;
      match = want_dirs ? is_dir(full) : is_file(full);
    }
    if (match) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

// Reads the disk afresh, so a delete acts on the folders as they are now and not on what an
// earlier open remembered.
std::optional<std::string> find_entry(const std::string& dir, const std::string& name, bool want_dirs) {
  // The name as written is the common case; only a miss lists the folder.
  if (!name.empty() && name[0] != '.' && name.find('/') == std::string::npos) {
    const std::string full = dir + "/" + name;
    if (want_dirs ? is_dir(full) : is_file(full)) return name;
  }
  for (const std::string& e : entries(dir, want_dirs)) {
    if (equal_folded(e, name)) return e;
  }
  return std::nullopt;
}

// Every key folder is listed once per process and every value file read
// once: the detectors ask the same keys over and over (each interpreter
// release lists every registration). A delete drops the whole cache.
struct Entry {
  std::string name;
  enum Kind : unsigned char { other, folder, file } kind;
};

struct KeyFolder {
  bool is_dir = false;
  mode_t mode = 0;
  bool query_fails = false, enum_fails = false;
  std::vector<Entry> entries;  // readdir order, names starting with '.' left out
  std::unordered_map<std::string, std::optional<std::string>> values;
};

std::unordered_map<std::string, KeyFolder>& folder_cache() {
  static std::unordered_map<std::string, KeyFolder> cache;
  return cache;
}

// Outcomes of opens by "<hive folder>|<path>": the status and the key's folder.
std::unordered_map<std::string, std::pair<long, std::string>>& open_cache() {
  static std::unordered_map<std::string, std::pair<long, std::string>> cache;
  return cache;
}

// The returned reference stays good while more folders are added, since unordered_map does not
// move its elements; dropping the cache ends it. A path that is missing or no folder gets a record
// too, with is_dir false, and keeps that answer until the drop.
KeyFolder& cached_folder(const std::string& dir) {
  auto& cache = folder_cache();
  const auto it = cache.find(dir);
  if (it != cache.end()) return it->second;
  KeyFolder f;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    f.is_dir = true;
    // Taken from stat, not from the listing: a folder that opendir refuses still has is_dir and
    // its mode set, so an open can tell access denied from not found.
    f.mode = st.st_mode;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // The markers start with a dot, so they must be looked at before the line that skips such
        // names.
        if (name == ".query-fails") f.query_fails = true;
        if (name == ".enum-fails") f.enum_fails = true;
        if (name.empty() || name[0] == '.') continue;
        Entry::Kind kind = e->d_type == DT_DIR ? Entry::folder : e->d_type == DT_REG ? Entry::file : Entry::other;
        if (e->d_type != DT_DIR && e->d_type != DT_REG) {
          struct stat es;
          if (::stat((dir + "/" + name).c_str(), &es) == 0) {
            kind = S_ISDIR(es.st_mode) ? Entry::folder : S_ISREG(es.st_mode) ? Entry::file : Entry::other;
          }
        }
        f.entries.push_back({std::move(name), kind});
      }
      ::closedir(d);
    }
  }
  return cache.emplace(dir, std::move(f)).first->second;
}

// The entry of kind `kind` that `name` names: the name as written, else the
// first one equal to it without regard to ASCII case.
const Entry* cached_entry(const KeyFolder& f, const std::string& name, Entry::Kind kind) {
  // A full exact pass comes first so that, where the disk holds both "Foo" and "foo", each is
  // reached by its own spelling whatever order readdir gave.
  for (const Entry& e : f.entries) {
    if (e.kind == kind && e.name == name) return &e;
  }
  for (const Entry& e : f.entries) {
    if (e.kind == kind && equal_folded(e.name, name)) return &e;
  }
  return nullptr;
}

}  // namespace

void Registry_drop_cache() {
  // Open keys survive this because they carry a path, not a pointer into the maps; their next use
  // lists the folder again.
  folder_cache().clear();
  open_cache().clear();
}

RegKey Registry_open(RegRoot root, std::u16string_view path, RegAccess, long* status) {
  RegKey key;
  const char* base = std::getenv("BRIM_SD_REGISTRY");
  long code = kNotFound;
  if (base && *base) {
    std::string dir =
        std::string(base) + (root == RegRoot::current_user ? "/HKEY_CURRENT_USER" : "/HKEY_LOCAL_MACHINE");
    const std::string text = Winpath_to_utf8(path);
    // Built now because the walk below lengthens dir. The spelling is kept as asked, so "Software"
    // and "SOFTWARE" become two entries leading to one folder.
    const std::string asked = dir + "|" + text;
    if (const auto known = open_cache().find(asked); known != open_cache().end()) {
      if (known->second.first == 0) RegKeyAccess::set(key, known->second.second);
      if (status) *status = known->second.first;
      return key;
    }
    const KeyFolder* f = &cached_folder(dir);
    size_t i = 0;
    // For "SOFTWARE\Foo" the turns take i = 0 to 8, then 9 to 12, and stop at 13. Empty parts are
    // passed over, so doubled or trailing backslashes do no harm and an empty path opens the hive
    // folder itself.
    while (f->is_dir && i <= text.size()) {
      size_t j = text.find('\\', i);
      if (j == std::string::npos) j = text.size();
      if (j > i) {
        // A name the host would read as a path of its own ("..", "a/b")
        // names no key folder.
        const std::string part = text.substr(i, j - i);
        const Entry* e = part[0] == '.' || part.find('/') != std::string::npos ? nullptr
                                                                              : cached_entry(*f, part, Entry::folder);
        if (!e) {
          f = nullptr;
          break;
        }
        dir += "/" + e->name;
        f = &cached_folder(dir);
      }
      i = j + 1;
    }
    // Tests the permission bits of the last folder only. After a failed match f is null and code
    // keeps its starting value, not found.
    if (f && f->is_dir && (f->mode & 07777) == 0) {
      code = kAccessDenied;
    } else if (f && f->is_dir) {
      code = 0;
      RegKeyAccess::set(key, dir);
    }
    open_cache().emplace(asked, std::make_pair(code, code == 0 ? dir : std::string()));
  }
  if (status) *status = code;
  return key;
}

std::vector<std::u16string> Registry_subkeys(const RegKey& key) {
  const KeyFolder& f = cached_folder(RegKeyAccess::dir(key));
  std::vector<std::u16string> names;
  for (const Entry& e : f.entries) {
    if (e.kind == Entry::folder) names.push_back(Winpath_to_utf16(e.name));
  }
  // The info query comes before the enumeration, so its failure wins when both markers are
  // present. An enumeration failure needs at least one subkey, because it strikes at the first
  // name.
  if (f.query_fails) throw RegError("RegQueryInfoKeyW failed while preparing for subkey enumeration.", kAccessDenied);
  if (f.enum_fails && !names.empty()) throw RegError("Cannot enumerate subkeys: RegEnumKeyExW failed.", kAccessDenied);
  std::sort(names.begin(), names.end(), less_folded);
  return names;
}

namespace {

// The whole file, or nothing when it cannot be opened or read (a folder).
std::optional<std::string> read_all(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) break;  // a short read of a regular file is its end
  }
  ::close(fd);
  return data;
}

}  // namespace

std::optional<std::u16string> Registry_get_string(const RegKey& key, std::u16string_view name) {
  const std::string file_name = name.empty() ? std::string("@") : Winpath_to_utf8(name);
  if (file_name.empty() || file_name[0] == '.' || file_name.find('/') != std::string::npos) return std::nullopt;
  const std::string& dir = RegKeyAccess::dir(key);
  KeyFolder& f = cached_folder(dir);
  const Entry* e = cached_entry(f, file_name, Entry::file);
  if (!e) return std::nullopt;
  auto it = f.values.find(e->name);
  // Keyed by the name on disk, so differently cased requests share one read. A failed read is
  // stored as well and is not tried again until the cache is dropped.
  if (it == f.values.end()) it = f.values.emplace(e->name, read_all(dir + "/" + e->name)).first;
  const std::optional<std::string>& data = it->second;
  if (!data) return std::nullopt;
  const size_t eol = data->find('\n');
  // The type line must be exactly REG_SZ. In "REG_SZ\nabc" the newline is at 6 and the text starts
  // at 7; a newline at the end of the file would belong to the text. With nothing after the first
  // newline the result is an empty string, not a missing value.
  if (eol == std::string::npos || data->compare(0, eol, "REG_SZ") != 0) return std::nullopt;
  return Winpath_to_utf16(std::string_view(*data).substr(eol + 1));
}

long Registry_delete_subkey(const RegKey& parent, std::u16string_view name) {
  const std::string& dir = RegKeyAccess::dir(parent);
  const auto e = find_entry(dir, Winpath_to_utf8(name), true);
  if (!e) return kNotFound;
  const std::string victim = dir + "/" + *e;
  if (!entries(victim, true).empty()) return kAccessDenied;
  DIR* d = ::opendir(victim.c_str());
  if (!d) return kAccessDenied;
  while (dirent* f = ::readdir(d)) {
    const std::string n = f->d_name;
    // Takes the dot-named markers along with the values, since rmdir below succeeds only on an
    // empty folder.
    if (n != "." && n != "..") ::unlink((victim + "/" + n).c_str());
  }
  ::closedir(d);
  const long code = ::rmdir(victim.c_str()) == 0 ? 0 : kAccessDenied;
  // Dropped even when rmdir failed, because value files may already be gone by then.
  Registry_drop_cache();
  return code;
}

}  // namespace platform
#endif
