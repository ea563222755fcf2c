// The cut: cut points and chords per edge, the touched faces split into
// pieces, and the kept / band flood.
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// One record to sort and group: by key, then order, then a, then b, so
// that equal keys and orders still come out in one fixed order.
struct CarveSortRecord {
  uint32_t key, a, b;
  double order;
};
void Carve_sort_records(CarveSortRecord* records, uint32_t n);
// For records sorted by key: the distinct keys, their first record indices
// and a final n (n + 1 offsets). 0 on allocation failure, nothing written.
int32_t Carve_group_by_key(const CarveSortRecord* records, uint32_t n, uint32_t** keys, uint32_t** offsets,
                           uint32_t* key_count);

// Cut points and edge chords, the touched faces split into pieces in
// blocks of kCarveCutBlock faces (through the pool past kCarveCutInlineBlocks
// blocks), then the kept / band flood. 1 on success; 0 with message and
// failing_face set, or without a message after an allocation failure.
int32_t CarveCut_run(BevelState* s, CarveState* carve);
inline constexpr uint32_t kCarveCutBlock = 128;
inline constexpr uint32_t kCarveCutInlineBlocks = 4;
// The piece of cut face `face` with the directed edge from -> to; -1 when none.
int32_t CarveCut_find_piece(const CarveState* carve, uint32_t face, uint32_t from, uint32_t to);
// The flood node across the face edge starting at `corner`, or -1.
int32_t CarveCut_neighbour(const BevelState* s, const CarveState* carve, uint32_t face, uint32_t corner);
// The range [*first, *last) of edge e's cut points; 0 when it has none.
int32_t CarveCut_edge_cut_points(const CarveState* carve, uint32_t edge, uint32_t* first, uint32_t* last);
int32_t CarveCut_edge_chords(const CarveState* carve, uint32_t edge, uint32_t* first, uint32_t* last);

// One worker's splitting scratch, reused for every face it splits.
struct CarveFaceScratch {
  CarveCorner* items;
  uint32_t item_count, item_capacity, ncyc;
  uint32_t* chord_from;
  uint32_t* chord_to;
  uint8_t* chord_used;
  uint32_t chord_count, chord_capacity, chord_to_capacity, chord_used_capacity;
  uint32_t* path;
  uint32_t path_count, path_capacity;
  uint32_t* pool;
  uint32_t pool_count, pool_capacity;
  uint32_t* polygon_start;
  uint32_t* polygon_size;
  uint8_t* polygon_dead;
  uint8_t* polygon_island;
  uint32_t polygon_count, polygon_capacity, polygon_size_capacity, polygon_dead_capacity, polygon_island_capacity;
  uint32_t* directed;  // pairs
  uint32_t directed_count, directed_capacity;
  uint32_t* buffer;
  uint32_t buffer_capacity;
};
void CarveFaceScratch_free(CarveFaceScratch* scratch);

// Splits face `face` along its chords (from[k] -> to[k], walk order) into
// pieces appended to `out`'s piece arrays, each labelled from the chord
// directions on its boundary (1 kept side, 2 band side, 0 unknown), and
// sets the face's face_first_piece (within `out`) and face_piece_count in
// `carve`. 0 with out->message set, or unset after an allocation failure.
int32_t CarveFace_split(const BevelState* s, CarveState* carve, CarveState* out, CarveFaceScratch* scratch,
                        uint32_t face, const uint32_t* from, const uint32_t* to, uint32_t count);
int32_t CarveFace_add_polygon(CarveFaceScratch* scratch, const uint32_t* items, uint32_t n);
int32_t CarveFace_push_directed(CarveFaceScratch* scratch, uint32_t from, uint32_t to);
// Parity of crossings of the polygon's projection along the face normal.
int32_t CarveFace_point_in_polygon(const BevelState* s, const CarveFaceScratch* scratch, uint32_t face,
                                   uint32_t polygon, Vec3d point);
int32_t CarveFace_find_polygon(const BevelState* s, const CarveFaceScratch* scratch, uint32_t face, uint32_t a,
                               uint32_t b, Vec3d probe);
int32_t CarveFace_split_polygon(CarveFaceScratch* scratch, uint32_t polygon);

}  // namespace brim
