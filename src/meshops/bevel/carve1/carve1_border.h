// The border stage: its entry and the record its steps share (the point
// pair tables, the output faces, the snapping's insertion requests).
#pragma once

#include <cstdint>

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// The border stage: regions, optional stops, sites, sections, zip and
// rebuild. Sets border_started, which stays set whatever the result; 1 on
// success, 0 with message ("border" when no step named a reason).
int32_t CarveBorder_run(BevelState* s, CarveState* carve);

// A directed point pair table (a x 2^32 + b) with open addressing and linear
// probing; keys all ones when empty, mask = capacity - 1.
struct CarveBorderTable {
  uint64_t* keys;
  uint64_t* values;
  uint32_t mask;
};
inline constexpr uint64_t kCarveBorderEmptyKey = ~uint64_t{0};

struct CarveAddedPoint {
  uint32_t stop;  // the stop after the point along its rail
  uint32_t point;
  double fwd;
};
struct CarveInsertion {
  uint32_t piece, corner, point;
  double t;
};

// One border stage's shared record: zero-filled by its user, every array
// from the engine heap and released by CarveBorder_free.
struct CarveBorder {
  CarveBorderTable c_edge;     // (point of stop k - 1, point of stop k) -> k
  CarveBorderTable half_edge;  // border piece edge (from, to) -> piece x 2^32 + corner
  uint8_t* point_flags;        // bit 0 a stop's point, 1 of a second stop, 2 of a rail's stop
  uint32_t point_flag_count;
  uint32_t* stop_segment;
  uint8_t* stop_kind;  // 0 plain, 1 optional, 2 dropped
  uint8_t* stop_site;
  uint8_t* stop_used;
  uint32_t* stop_region;
  uint32_t* piece_border;
  uint32_t* border_pieces;
  uint32_t border_piece_count;
  uint32_t* border_region;
  uint32_t region_count;
  uint32_t* region_pieces;
  uint32_t* region_offsets;
  uint8_t* region_kind;  // 0 kept, 1 run, 2 annulus, 3 closed
  uint8_t* region_zip;
  uint32_t* region_face;
  uint32_t* region_first_loop;
  uint32_t* loop_offsets;
  uint64_t* loop_half_edges;  // piece x 2^32 + corner
  uint32_t loop_count, loop_offset_capacity, loop_half_edge_count, loop_half_edge_capacity;
  CarveAddedPoint* added_points;
  uint32_t added_point_count, added_point_capacity;
  CarveInsertion* insertions;
  uint32_t insertion_count, insertion_capacity;
  uint8_t* region_snap;  // null unless the snapping pass ran
  CarveCorner* out_corners;
  uint32_t out_corner_count, out_corner_capacity;
  uint32_t* out_face_sizes;
  uint32_t* out_face_sources;
  uint32_t out_face_count, out_face_capacity;
};
void CarveBorder_free(CarveBorder* border);

// Room for n pairs: capacity the smallest power of two at least 2n + 16
// (from 16), keys empty. 0 on allocation failure, the table then empty.
int32_t CarveBorder_table_init(CarveBorderTable* table, uint32_t n);
void CarveBorderTable_free(CarveBorderTable* table);
// The first slot probed for a key (Fibonacci hashing, high 32 bits).
inline uint32_t CarveBorder_table_slot(const CarveBorderTable* table, uint64_t key) {
  return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & table->mask;
}
// Asks for the first slot of a key ahead of its insert or find: the loops
// that fill and read the tables go through their keys in no slot order.
inline void CarveBorder_table_prefetch(const CarveBorderTable* table, uint64_t key) {
  if (!table->keys) return;
  const uint32_t i = CarveBorder_table_slot(table, key);
  Heap_prefetch(table->keys + i);
  Heap_prefetch(table->values + i);
}
// 1 when stored; 0, nothing changed, when the key is already there.
int32_t CarveBorder_table_insert(CarveBorderTable* table, uint64_t key, uint64_t value);
// 1 with the key's value, 0 when absent.
int32_t CarveBorder_table_find(const CarveBorderTable* table, uint64_t key, uint64_t* value);

// Appends one face of k corners to the border's output faces, dropping every
// corner whose point repeats its cyclic predecessor's; fewer than 3 left
// write nothing. Any k. 0 only on allocation failure.
int32_t CarveBorder_emit_corners(CarveBorder* border, const CarveCorner* corners, uint32_t k, uint32_t source_face);

// Records a request to put `count` points into the edge a-b ({a, b, kind,
// count, points} words; kind 0 an edge of a rebuilt region, 1 a mesh edge
// outside it). Nothing for count 0 or a == b. 0 on allocation failure.
int32_t Carve_request_insertion(CarveState* carve, uint32_t a, uint32_t b, uint32_t kind, const uint32_t* points,
                                uint32_t count);

}  // namespace brim
