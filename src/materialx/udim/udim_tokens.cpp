// UDIM tokens: lookup, substitution and the listing of tiles on disk.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "materialx/udim/udim.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// A token spelling and its kind, numbered as in UdimToken.
struct TokenRow {
  const char* text;
  int32_t kind;
};
constexpr TokenRow kTokens[] = {{"<UDIM>", 1},   {"<udim>", 1},   {"%(UDIM)d", 1},
                                {"$UDIM", 1},    {"<UVTILE>", 2}, {"<uvtile>", 2}};
constexpr int32_t kUdimColumns = 10;

// The empty string is refused as well, so std::stoi never sees text without digits.
bool All_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "u<column>_v<row>" with nothing after it, column 1..10, row >= 1.
int32_t Uvtile_id(const std::string& text) {
  // Returns 0 for anything that does not match, which cannot clash with a real id because those
  // start at 1001.
  if (text.size() < 4 || text[0] != 'u') return 0;
  const size_t sep = text.find("_v", 1);
  if (sep == std::string::npos) return 0;
  const std::string col = text.substr(1, sep - 1), row = text.substr(sep + 2);
  // The length limits keep std::stoi and the id arithmetic inside int32: at most 999 and 999999
  // are parsed.
  if (!All_digits(col) || !All_digits(row) || col.size() > 3 || row.size() > 6) return 0;
  const int32_t c = std::stoi(col), r = std::stoi(row);
  if (c < 1 || c > kUdimColumns || r < 1) return 0;
  // Columns and rows are written from 1 but counted from 0 in the id, so "u2_v3" gives 1001 + 1 +
  // 20 = 1022.
  return kUdimFirstTile + (c - 1) + kUdimColumns * (r - 1);
}

}  // namespace

UdimToken Mtlx_udim_find_token(const char* path) {
  UdimToken best;
  if (!path) return best;
  for (const TokenRow& row : kTokens) {
    // strstr finds the first occurrence of this spelling; comparing positions across the spellings
    // then leaves the earliest token in the path.
    const char* at = std::strstr(path, row.text);
    if (!at) continue;
    const int64_t pos = at - path;
    if (best.position < 0 || pos < best.position) {
      best.position = pos;
      best.length = static_cast<int64_t>(std::strlen(row.text));
      best.kind = row.kind;
    }
  }
  return best;
}

int32_t Mtlx_udim_token_kind(const char* path) { return Mtlx_udim_find_token(path).kind; }

// The result is assembled in a string first, so the caller's buffer is untouched on every failure.
// Only the one token found is replaced; a later one stays as text.
bool Mtlx_udim_substitute(const char* path, int32_t tile, char* buffer, uint64_t size) {
  if (!path || !buffer || size == 0) return false;
  const UdimToken t = Mtlx_udim_find_token(path);
  std::string out;
  if (t.kind == 0) {
    out = path;
  } else {
    char mid[48];
    if (t.kind == 1) {
      std::snprintf(mid, sizeof(mid), "%d", tile);
    } else {
      const int32_t d = tile - kUdimFirstTile;
      // The inverse of Uvtile_id: tile 1012 has d = 11 and is written "u2_v2".
      std::snprintf(mid, sizeof(mid), "u%d_v%d", d % kUdimColumns + 1, d / kUdimColumns + 1);
    }
    out.assign(path, static_cast<size_t>(t.position));
    out += mid;
    out += path + t.position + t.length;
  }
  // The terminating zero needs room too, so a result of 10 bytes requires a size of 11.
  if (out.size() + 1 > size) return false;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return true;
}

int32_t Mtlx_udim_list_tiles(const char* path, int32_t* ids, int32_t capacity) {
  const UdimToken t = Mtlx_udim_find_token(path);
  if (t.kind == 0) return 0;
  // A null path has no token and has already returned, so building the string is valid here.
  const std::string p = path;
  const size_t sep = p.find_last_of("/\\");
  // A separator after the token means the token is in a folder name, and only one folder is
  // scanned.
  if (sep != std::string::npos && static_cast<int64_t>(sep) > t.position) return 0;
  const std::string folder = sep == std::string::npos ? std::string(".") : p.substr(0, sep);
  const size_t name_start = sep == std::string::npos ? 0 : sep + 1;
  // The scan state reaches the callback through the void pointer. A file name must be prefix, tile
  // text, suffix, with the prefix and suffix taken from around the token.
  struct Scan {
    std::string prefix, suffix;
    int32_t kind;
    std::vector<int32_t> found;
  } scan{p.substr(name_start, static_cast<size_t>(t.position) - name_start),
         p.substr(static_cast<size_t>(t.position + t.length)), t.kind, {}};
  const auto visit = [](void* ctx, const char* name) {
    Scan& s = *static_cast<Scan*>(ctx);
    const std::string n = name;
    // Requires at least one character for the tile. It also keeps the prefix and suffix from
    // overlapping in a short name, which would make the length of the substring below underflow.
    if (n.size() <= s.prefix.size() + s.suffix.size()) return true;
    if (n.compare(0, s.prefix.size(), s.prefix) != 0) return true;
    if (n.compare(n.size() - s.suffix.size(), s.suffix.size(), s.suffix) != 0) return true;
    const std::string tile = n.substr(s.prefix.size(), n.size() - s.prefix.size() - s.suffix.size());
    int32_t id = 0;
    if (s.kind == 1) {
      // Exactly four digits are accepted, so "01001" is no tile, and the range check then limits
      // the ids to 1001..1100.
      if (tile.size() == 4 && All_digits(tile)) id = std::stoi(tile);
      if (id < kUdimFirstTile || id > kUdimLastTile) id = 0;
    } else {
      id = Uvtile_id(tile);
    }
    if (id) s.found.push_back(id);
    return true;
  };
  Os_list_directory(folder.c_str(), visit, &scan);
  // Sorting gives the ascending order and puts equal ids side by side, which std::unique needs.
  // Different names can yield one id, such as "u1_v1" and "u01_v1".
  std::sort(scan.found.begin(), scan.found.end());
  scan.found.erase(std::unique(scan.found.begin(), scan.found.end()), scan.found.end());
  const int32_t count = static_cast<int32_t>(scan.found.size());
  // The full count is returned even when ids is null or too small, so a caller can ask for the
  // size first.
  if (ids)
    for (int32_t k = 0; k < std::min(count, capacity); ++k) ids[k] = scan.found[k];
  return count;
}

}  // namespace brim
