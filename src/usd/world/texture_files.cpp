// Texture files the image readers can open, and the cache folders of a
// build, chosen without being made: members of packages unpacked under the
// texture folder (once per build, only inside that folder), and relative
// paths tried beside the root layer.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "materialx/udim/udim.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "usd/world/world.h"

namespace brim {

namespace {

std::string hex16(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%016" PRIx64, v);
  return text;
}

void prepare_cache_dirs_body(void* context) {
  BrimUsdWorld_prepare_cache_dirs(static_cast<BrimUsdWorldContext*>(context));
}

// The member path as a relative path inside the texture folder: '\' read
// as '/', "." and empty segments dropped, ':', '[' and ']' made '_'. ""
// for an absolute path or one with a ".." segment, which would lead out.
std::string member_relative_path(const std::string& member) {
  if (member.empty() || member[0] == '/' || member[0] == '\\' || (member.size() > 1 && member[1] == ':')) return {};
  std::string out;
  size_t start = 0;
  while (start <= member.size()) {
    size_t end = member.find_first_of("/\\", start);
    if (end == std::string::npos) end = member.size();
    const std::string segment = member.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return {};
    if (!out.empty()) out += '/';
    out += segment;
  }
  for (char& c : out)
    if (c == ':' || c == '[' || c == ']') c = '_';
  return out;
}

// Whether path, cleaned, lies inside folder, cleaned.
bool stays_under(const std::string& folder, const std::string& path) {
  std::string f = BrimUsdPath_clean(folder), p = BrimUsdPath_clean(path);
  for (std::string* s : {&f, &p})
    for (char& c : *s)
      if (c == '\\') c = '/';
  if (f.empty() || f == ".") return !p.empty() && p[0] != '/' && p.compare(0, 3, "../") != 0 && p != "..";
  if (f.back() != '/') f += '/';
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

// Whether the file at path holds exactly these bytes.
bool file_holds(const std::string& path, const uint8_t* data, uint64_t size) {
  uint64_t on_disk = 0;
  if (!BrimPath_is_file(path.c_str()) || !BrimPath_file_size(path.c_str(), &on_disk) || on_disk != size) return false;
  if (size == 0) return true;
  char* bytes = nullptr;
  size_t length = 0;
  if (!BrimFileIO_read_file(path.c_str(), &bytes, &length)) return false;
  const bool same = length == size && std::memcmp(bytes, data, size_t(size)) == 0;
  Heap_free(bytes);
  return same;
}

// The package text of a root layer read from a package ("x.usdz" or
// "x.usdz[inner.usda]").
std::string package_of(const std::string& text) {
  std::string outer, inner;
  return BrimUsdAsset_split_package_path(text, &outer, &inner) ? outer : text;
}

std::string unpack_member(BrimUsdWorldContext* context, const std::string& text) {
  std::string outer, member;
  if (!BrimUsdAsset_split_package_path(text, &outer, &member)) return {};
  // The member path runs from the last '[' to the final ']'.
  const size_t open = text.rfind('[');
  member = text.substr(open + 1, text.size() - open - 2);
  std::string relative = member_relative_path(member);
  if (relative.empty()) return {};
  if (context->texture_folder.empty())
    context->texture_folder = BrimUsdPath_join_strings(
        BrimUsdWorld_cache_folder(context), hex16(BrimUsdText_name_hash(context->root_path.c_str())));
  // Members of other packages get a folder of their own, so two packages
  // with one member path never share a file.
  const std::string package = text.substr(0, open);
  if (BrimUsdPath_normalize(package.c_str()) != BrimUsdPath_normalize(package_of(context->root_path).c_str()))
    relative = hex16(BrimUsdText_name_hash(package.c_str())) + "/" + relative;
  const std::string output = BrimUsdPath_join_strings(context->texture_folder, relative);
  if (!stays_under(context->texture_folder, output)) return {};
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  if (!BrimUsdStage_read_package_member(context->stage, text.c_str(), &data, &size)) return {};
  if (file_holds(output, data, size)) return output;
  char parent[kBrimPathBytes];
  if (BrimPath_parent(output.c_str(), parent, sizeof parent) && parent[0]) (void)BrimPath_create_directories(parent);
  return BrimFileIO_write_file(output.c_str(), data, size_t(size)) ? output : std::string();
}

// Whether the folder beside the root layer can take the caches: it is a
// folder already, or nothing is in its place and the root folder takes new
// entries. Only choosing here, never creating: every writer makes the
// folders it writes into, so a build that caches nothing leaves the
// input's folder as it found it. The test is a temporary file beside the
// candidate, removed at once.
bool could_hold_cache(const std::string& candidate) {
  if (BrimPath_is_directory(candidate.c_str())) return true;
  if (BrimPath_exists(candidate.c_str()) || BrimPath_is_link(candidate.c_str())) return false;
  BrimFileOutput probe;
  if (!BrimFileOutput_open(&probe, candidate.c_str(), 0, nullptr)) return false;
  BrimFileOutput_abandon(&probe);
  return true;
}

}  // namespace

const std::string& BrimUsdWorld_cache_folder(BrimUsdWorldContext* context) {
  OsOnce_run(&context->cache_once, prepare_cache_dirs_body, context);
  return context->cache_folder;
}

void BrimUsdWorld_prepare_cache_dirs(BrimUsdWorldContext* context) {
  std::string candidate = BrimUsdPath_join_strings(context->root_folder, ".objects_io_cache");
  if (!could_hold_cache(candidate)) {
    char base[kBrimPathBytes];
    const size_t n = Os_user_cache_base(base, sizeof base);
    const std::string user = n < sizeof base ? std::string(base, n) : std::string();
    candidate = BrimUsdPath_join_strings(
        BrimUsdPath_join_strings(BrimUsdPath_join_strings(user, "BrimEngine"), "objects_io_cache"),
        hex16(BrimUsdText_name_hash(context->root_folder.c_str())));
  }
  context->cache_folder = candidate;
  const char* mtlx = context->options.mtlx_cache_folder;
  context->mtlx_cache_folder = mtlx && *mtlx ? std::string(mtlx) : BrimUsdPath_join_strings(candidate, "mtlx");
}

std::string BrimUsdWorld_texture_file(BrimUsdWorldContext* context, const char* resolved, const char* authored) {
  const std::string t = resolved ? resolved : "";
  if (t.size() >= 2 && t.back() == ']' && t.find('[') != std::string::npos) {
    OsLockGuard lock(&context->texture_mutex);
    auto it = context->unpacked_textures.find(t);
    if (it != context->unpacked_textures.end()) return it->second;
    const std::string result = unpack_member(context, t);
    context->unpacked_textures.emplace(t, result);
    return result;
  }
  if (!t.empty()) return t;
  std::string f = authored ? authored : "";
  if (f.empty()) return {};
  while (f.compare(0, 2, "./") == 0) f.erase(0, 2);
  const std::string path = BrimUsdPath_join_strings(context->root_folder, f);
  if (Mtlx_udim_token_kind(path.c_str()) != 0 || BrimPath_is_file(path.c_str())) return path;
  return {};
}

}  // namespace brim
