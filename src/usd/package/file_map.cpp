#include "usd/package/package.h"

namespace brim {

// The file layer converts UTF-8 paths for the system on both targets, so
// non-ASCII paths take the same road as ASCII ones.
bool BrimUsdFile_exists(const char* path) { return path && *path && BrimPath_is_file(path) == 1; }

bool BrimUsdFile_map(const char* path, BrimFileMap* map) {
  *map = BrimFileMap{};
  if (!path || !*path) return false;
  return BrimFileIO_map_readonly(path, map) == 1;
}

}  // namespace brim
