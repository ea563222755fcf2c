// Mesh faces grouped by the UDIM tile of their mean UV: one pass over the
// corners, then a counting sort of the faces over the few tile ids.
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "materialx/udim/udim.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Tolerance in UV units, so that a corner lying on a tile edge up to rounding is not counted as
// crossing it.
constexpr float kBorderSlack = 0.0001f;
constexpr int64_t kColumns = 10;

}  // namespace

bool Mtlx_udim_cell(double x, int64_t* cell) {
  if (!std::isfinite(x)) {
    *cell = 0;
    return false;
  }
  const double f = std::floor(x);
  // The limit is compared in floating point before the cast, because converting a double outside
  // the int64 range is undefined. 2^40 is exact as a double.
  const double limit = static_cast<double>(kUdimCellLimit);
  *cell = f <= -limit ? -kUdimCellLimit : f >= limit ? kUdimCellLimit : static_cast<int64_t>(f);
  return true;
}

int32_t Mtlx_udim_tile_id(int64_t column, int64_t row) {
  // |column|, |row| <= 2^40 after Mtlx_udim_cell, so this cannot overflow.
  const int64_t id = kUdimFirstTile + column + kColumns * row;
  // The sum is formed in 64 bits and only then narrowed, so far-off cells end at the int32 limits
  // instead of wrapping.
  if (id < INT32_MIN) return INT32_MIN;
  if (id > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(id);
}

void Mtlx_udim_tiles_free(UdimTiles* tiles) {
  if (!tiles) return;
  Heap_free(tiles->tile_ids);
  Heap_free(tiles->tile_offsets);
  Heap_free(tiles->faces);
  Heap_free(tiles->tile_uv_offset);
  // Zeroing drops the freed pointers and the counts together, so the record never describes arrays
  // that are gone.
  std::memset(tiles, 0, sizeof(*tiles));
}

int32_t Mtlx_udim_tiles_from_uvs(const float* uvs, const uint32_t* face_offsets, uint64_t face_count, UdimTiles* out) {
  if (!out) return 0;
  // Cleared first so that every early return hands back an empty record, and so that the clean-up
  // after a partly failed allocation sees null for the arrays it did not get.
  std::memset(out, 0, sizeof(*out));
  if (!uvs || !face_offsets) return face_count == 0 ? 1 : 0;
  std::vector<int32_t> face_tile;
  std::map<int32_t, uint32_t> counts;
  try {
    face_tile.resize(face_count);
    for (uint64_t f = 0; f < face_count; ++f) {
      const uint32_t lo = face_offsets[f], hi = face_offsets[f + 1];
      int64_t column = 0, row = 0;
      bool finite = true;
      // A face without corners skips the averaging and keeps column and row 0: it lands in tile
      // 1001 and counts neither as border nor as out of range.
      if (hi > lo) {
        double su = 0, sv = 0;
        for (uint32_t c = lo; c < hi; ++c) {
          // The corner index is widened before doubling, since 2 * c would wrap in 32 bits from
          // corner 2^31 on.
          su += uvs[2 * uint64_t{c}];
          sv += uvs[2 * uint64_t{c} + 1];
        }
        const double n = static_cast<double>(hi - lo);
        finite = Mtlx_udim_cell(su / n, &column);
        finite = Mtlx_udim_cell(sv / n, &row) && finite;
        // One coordinate may have been finite, so both are reset. A mean of (3.2, NaN) would
        // otherwise keep column 3 instead of going to tile 1001.
        if (!finite) column = row = 0;
        const float cu = static_cast<float>(column), cv = static_cast<float>(row);
        bool border = false;
        for (uint32_t c = lo; c < hi && !border; ++c) {
          const float u = uvs[2 * uint64_t{c}], v = uvs[2 * uint64_t{c} + 1];
          border = u < cu - kBorderSlack || u > cu + 1.0f + kBorderSlack || v < cv - kBorderSlack ||
                   v > cv + 1.0f + kBorderSlack;
        }
        if (border) ++out->border_faces;
      }
      if (!finite || column < 0 || column >= kColumns || row < 0 || row >= kColumns) ++out->out_of_range_faces;
      face_tile[f] = Mtlx_udim_tile_id(column, row);
      ++counts[face_tile[f]];
    }
  } catch (...) {
    std::memset(out, 0, sizeof(*out));
    return 0;
  }
  const uint64_t tiles = counts.size();
  // Sizes are raised to at least one element, so a mesh without faces still gets real arrays and a
  // null pointer here can only mean a failed allocation.
  out->tile_ids = static_cast<int32_t*>(Heap_alloc_array(tiles ? tiles : 1, sizeof(int32_t)));
  out->tile_offsets = static_cast<uint32_t*>(Heap_alloc_array(tiles + 1, sizeof(uint32_t)));
  out->faces = static_cast<uint32_t*>(Heap_alloc_array(face_count ? face_count : 1, sizeof(uint32_t)));
  out->tile_uv_offset = static_cast<float*>(Heap_alloc_array(tiles ? 2 * tiles : 1, sizeof(float)));
  if (!out->tile_ids || !out->tile_offsets || !out->faces || !out->tile_uv_offset) {
    Mtlx_udim_tiles_free(out);
    return 0;
  }
  out->tile_count = tiles;
  std::map<int32_t, uint32_t> next;
  uint64_t k = 0;
  uint32_t running = 0;
  out->tile_offsets[0] = 0;
  // The map iterates in ascending id order, which sorts tile_ids and lets the running sum serve as
  // each tile's first position in faces.
  for (const auto& [id, count] : counts) {
    out->tile_ids[k] = id;
    next[id] = running;
    running += count;
    out->tile_offsets[k + 1] = running;
    const int64_t d = int64_t{id} - kUdimFirstTile;
    // The double remainder keeps the column in 0..9 even for ids below 1001. Id 1012 gives d = 11,
    // column 1, row 1 and the offset (-1, -1).
    const int64_t column = ((d % kColumns) + kColumns) % kColumns;
    const int64_t row = (d - column) / kColumns;
    out->tile_uv_offset[2 * k] = -static_cast<float>(column);
    out->tile_uv_offset[2 * k + 1] = -static_cast<float>(row);
    ++k;
  }
  // Walking the faces in index order keeps them ascending within a tile. For face tiles 1001,
  // 1002, 1001 the offsets are 0, 2, 3 and faces becomes 0, 2, 1.
  for (uint64_t f = 0; f < face_count; ++f) out->faces[next[face_tile[f]]++] = static_cast<uint32_t>(f);
  return 1;
}

}  // namespace brim
