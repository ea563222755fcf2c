// UDIM tile tokens in texture paths: finding the token, substituting a tile
// id for it, and listing the tiles that exist on disk. Tile 1001 covers u
// and v in [0, 1); column c and row r give 1001 + c + 10r. Nothing here
// keeps state; every failure is a return value.
#pragma once

#include <cstdint>

namespace brim {

struct UdimToken {
  int64_t position = -1;  // byte offset in the path, -1 when none
  int64_t length = 0;
  int32_t kind = 0;       // 1: the tile id; 2: "u<column>_v<row>"; 0: none
};

inline constexpr int32_t kUdimFirstTile = 1001;
inline constexpr int32_t kUdimLastTile = 1100;

// The token that starts earliest (case matters); at one position the
// earlier of "<UDIM>", "<udim>", "%(UDIM)d", "$UDIM", "<UVTILE>", "<uvtile>".
UdimToken Mtlx_udim_find_token(const char* path);
// Kind of that token; 0 for a null path or none.
int32_t Mtlx_udim_token_kind(const char* path);
// The path with its token replaced by the tile; a path without token is
// copied. False for a null path or buffer, size 0, or when it does not fit.
bool Mtlx_udim_substitute(const char* path, int32_t tile, char* buffer, uint64_t size);
// Distinct tiles present beside the path (token in the file name only),
// ascending; writes the first min(count, capacity) and returns the count.
int32_t Mtlx_udim_list_tiles(const char* path, int32_t* ids, int32_t capacity);

}  // namespace brim
