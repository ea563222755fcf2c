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

// The column (or row) of a coordinate: floor(x) in 64 bits, saturated to
// +-kUdimCellLimit; false with 0 for NaN and infinities.
bool Mtlx_udim_cell(double x, int64_t* cell);
// 1001 + column + 10 row, saturated into int32.
int32_t Mtlx_udim_tile_id(int64_t column, int64_t row);
inline constexpr int64_t kUdimCellLimit = int64_t{1} << 40;

// Faces grouped by the UDIM tile of their mean UV. Arrays come from the
// engine heap; Mtlx_udim_tiles_free releases them.
struct UdimTiles {
  uint64_t tile_count;
  int32_t* tile_ids;        // ascending; at least one element allocated
  uint32_t* tile_offsets;   // tile_count + 1 running sums into faces
  uint32_t* faces;          // face indices by tile, ascending within a tile
  float* tile_uv_offset;    // per tile (-column, -row)
  uint64_t border_faces;    // faces with a corner outside their tile
  uint64_t out_of_range_faces;  // faces whose column or row is outside 0..9, or whose mean is not finite
};

// uvs: one (u, v) pair per corner; face f owns corners face_offsets[f] ..
// face_offsets[f + 1] - 1. A face whose mean is not finite takes tile 1001
// and counts as out of range. 1 on success; 0 (out zeroed) for a null out,
// null arrays with faces, or a failed allocation.
int32_t Mtlx_udim_tiles_from_uvs(const float* uvs, const uint32_t* face_offsets, uint64_t face_count, UdimTiles* out);
// Frees the arrays and zeroes the record; null is ignored.
void Mtlx_udim_tiles_free(UdimTiles* tiles);

}  // namespace brim
