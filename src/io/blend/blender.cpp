/*
 * Picks the Blender executable to run and gives the .blend reader thin helpers for processes,
 * environment values, paths, hashing and text. The finder copies the search settings, lists each
 * root, filters and sorts the entries, and lets the version score choose among the folders that
 * hold the executable; PATH comes last. The settings left by the test hook are the one piece of
 * shared state, guarded by a mutex.
 */
#include "io/blend/blender.h"

#include <algorithm>
#include <mutex>

#include "platform/process/process.h"
#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

std::mutex g_search_mutex;
bool g_search_set = false;
ObjectsIOBlenderSearch g_search;

ObjectsIOBlenderSearch system_search() {
  ObjectsIOBlenderSearch s;
#if defined(_WIN32)
  s.roots = {"C:/Program Files/Blender Foundation", "C:/Program Files (x86)/Blender Foundation"};
  // The entry prefix lacks the trailing space of the score prefix, so a folder without a version
  // is still a candidate and scores 0.
  s.entry_prefix = "Blender";
  s.score_prefix = "Blender ";
  s.executable = "blender.exe";
  s.search_path = false;
#else
  s.roots = {"/opt"};
  s.entry_prefix = "blender";
  s.score_prefix = "blender-";
  s.executable = "blender";
  s.search_path = true;
#endif
  return s;
}

bool starts_with(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
#if defined(_WIN32)
  // Windows name patterns ignore case.
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = name[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
#else
  return name.substr(0, prefix.size()) == prefix;
#endif
}

bool is_file(const std::string& path) { return !path.empty() && BrimPath_is_file(path.c_str()) != 0; }

// Digits from p on, as a number that stops growing past 10^9.
int64_t number_at(std::string_view s, size_t* p) {
  int64_t v = 0;
  while (*p < s.size() && s[*p] >= '0' && s[*p] <= '9') {
    // Digits past the limit are still consumed, so the position ends on the first non-digit; the
    // value stays below 10^10, and major * 100 cannot overflow.
    if (v < 1000000000) v = v * 10 + (s[*p] - '0');
    ++*p;
  }
  return v;
}

}  // namespace

int64_t ObjectsIO_blender_version_score(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
  size_t p = prefix.size();
  const int64_t major = number_at(name, &p);
  int64_t minor = 0;
  // Without a dot the minor part stays 0: "blender-4" scores 400, and "blender-4.2.1" scores 402
  // because parsing stops after the second number.
  if (p < name.size() && name[p] == '.') {
    ++p;
    minor = number_at(name, &p);
  }
  return major * 100 + minor;
}

void ObjectsIO_set_blender_search(const ObjectsIOBlenderSearch* search) {
  std::lock_guard<std::mutex> lock(g_search_mutex);
  g_search_set = search != nullptr;
  if (search) g_search = *search;
}

std::string ObjectsIO_find_blender(const ObjectsIOReadOptions* options) {
  if (options && options->blender_exe && options->blender_exe[0] && is_file(options->blender_exe))
    return options->blender_exe;
  const std::string env = ObjectsIO_env_string("BRIM_BLENDER_EXE");
  if (is_file(env)) return env;
  ObjectsIOBlenderSearch s;
  {
    // The settings are copied and the lock dropped before the disk is touched, so a concurrent
    // change neither waits for the listing nor alters it midway.
    std::lock_guard<std::mutex> lock(g_search_mutex);
    s = g_search_set ? g_search : system_search();
  }
  std::string best;
  int64_t best_score = -1;
  for (const std::string& root : s.roots) {
    std::vector<std::string> names;
    struct Ctx {
      std::vector<std::string>* names;
      const std::string* prefix;
    } ctx{&names, &s.entry_prefix};
    Os_list_directory(
        root.c_str(),
        [](void* c, const char* name) {
          Ctx* x = static_cast<Ctx*>(c);
          if (starts_with(name, *x->prefix)) x->names->push_back(name);
          return true;
        },
        &ctx);
    // Sorting settles ties, since only a strictly higher score replaces the best. The score, not
    // the name, ranks versions: 4.10 (410) beats 4.9 (409) although it sorts first.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string folder = root + "/" + name;
      if (!BrimPath_is_directory(folder.c_str())) continue;
      const std::string candidate = folder + "/" + s.executable;
      if (!is_file(candidate)) continue;
      const int64_t score = ObjectsIO_blender_version_score(name, s.score_prefix);
      if (score > best_score) {
        best_score = score;
        best = candidate;
      }
    }
  }
  if (!best.empty() || !s.search_path) return best;
  const std::string path = ObjectsIO_env_string("PATH");
  size_t start = 0;
  // A missing last colon makes end the string's size, and start then passes it and ends the loop.
  // "/a::/b" is cut at starts 0, 3 and 4; the empty middle piece is skipped.
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + s.executable;
      if (is_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

int ObjectsIO_run_process(const std::vector<std::string>& args, const std::string& log_path, int64_t timeout_ms) {
  return platform::Process_run_logged(args, log_path, timeout_ms);
}

bool ObjectsIO_env_flag(const char* name) { return name && Os_env_flag(name) != 0; }

std::string ObjectsIO_env_string(const char* name) {
  const char* v = name ? Os_getenv(name) : nullptr;
  return v ? std::string(v) : std::string();
}

std::string ObjectsIO_parent_dir(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  // A file directly under the root gives an empty string, so appending "/name" to the result still
  // forms a path from the root.
  return cut == std::string_view::npos ? std::string(".") : std::string(path.substr(0, cut));
}

uint64_t ObjectsIO_string_hash64(std::string_view text) {
  uint64_t h = 0x14650FB0739D0383ull;
  // The cast keeps bytes from 0x80 up from being sign-extended, so the hash is the same whether
  // char is signed or not.
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return h;
}

std::u16string ObjectsIO_utf8_to_wide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) {
      cp = c, n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, n = 4;
    }
    bool ok = n > 0 && i + n <= text.size();
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Only one byte is skipped, so valid text after a broken sequence survives: E2 82 41 gives
      // U+FFFD twice and then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

}  // namespace brim
