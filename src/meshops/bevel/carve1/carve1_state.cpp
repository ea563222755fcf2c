// The carve record's release, the log of moved input points with its
// restore, and the split table's lookup.
#include <cstring>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "runtime/heap/heap.h"

namespace brim {

// Works on one carve record: frees it with its tables, keeps an undo log of input points about to
// move, and finds edges in the split table. CarveState_note_move appends a point with its current
// position, and Carve_restore_moved writes those positions back and empties the log. The log lives
// in the record, so any restore has to come before CarveState_free.
void CarveState_free(CarveState* c) {
  if (!c) return;
  void* tables[] = {c->point_locations,    c->span_start_edge,    c->span_start_from,   c->span_end_edge,
                    c->span_end_from,      c->span_start_point,   c->span_end_point,    c->span_spacing,
                    c->span_first_section, c->span_section_count, c->edge_span,         c->section_points,
                    c->section_params,     c->section_order,      c->segments,          c->stops,
                    c->face_first_piece,   c->face_piece_count,   c->face_label,        c->piece_first_corner,
                    c->piece_corner_count, c->piece_label,        c->piece_face,        c->piece_corners,
                    c->edge_cut_keys,      c->edge_cut_offsets,   c->cut_point_points,  c->cut_point_params,
                    c->edge_chord_keys,    c->edge_chord_offsets, c->edge_chord_pairs,  c->edge_cut_group,
                    c->edge_chord_group,   c->insert_requests,    c->split_keys,        c->split_first,
                    c->split_counts,       c->split_snap,         c->split_points,      c->touched,
                    c->moved_points,       c->moved_positions,    c->point_moved_index, c->small_creases,
                    c->crease_point_memo};
  for (void* t : tables) Heap_free(t);
  Heap_free(c);
}

// Call this before the new position is written, since it saves what the geometry holds now. It
// returns 0 when memory runs out; the count rises only at the end, so the log then still holds
// just its complete entries.
int32_t CarveState_note_move(CarveState* c, const Geometry* g, uint32_t point) {
  const uint32_t point_count = g->positions.x.count;
  if (!c->point_moved_index) {
    c->point_moved_index = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (point_count ? point_count : 1)));
    if (!c->point_moved_index) return 0;
    std::memset(c->point_moved_index, 0xFF, sizeof(uint32_t) * point_count);
  }
  void* pts = c->moved_points;
  if (!Bevel_grow_buffer(&pts, &c->moved_capacity, uint64_t{c->moved_count} + 1, sizeof(uint32_t))) return 0;
  c->moved_points = static_cast<uint32_t*>(pts);
  void* pos = c->moved_positions;
  if (!Bevel_grow_buffer(&pos, &c->moved_position_capacity, uint64_t{c->moved_count} + 1, 3 * sizeof(double))) {
    return 0;
  }
  c->moved_positions = static_cast<double*>(pos);
  const VectorArray& p = g->positions;
  c->moved_points[c->moved_count] = point;
  double* at = c->moved_positions + 3 * uint64_t{c->moved_count};
  at[0] = p.x.data[point], at[1] = p.y.data[point], at[2] = p.z.data[point];
  // The index names a point's latest entry: with point 7 logged as entries 0 and 3, it ends up
  // holding 3.
  if (point < point_count) c->point_moved_index[point] = c->moved_count;
  ++c->moved_count;
  return 1;
}

void Carve_restore_moved(CarveState* c, Geometry* g) {
  if (!c) return;
  // Newest first, so a point moved twice ends where it started.
  VectorArray& p = g->positions;
  for (uint32_t k = c->moved_count; k-- > 0;) {
    const uint32_t q = c->moved_points[k];
    const double* at = c->moved_positions + 3 * uint64_t{k};
    p.x.data[q] = static_cast<float>(at[0]);
    p.y.data[q] = static_cast<float>(at[1]);
    p.z.data[q] = static_cast<float>(at[2]);
    if (c->point_moved_index && q < p.x.count) c->point_moved_index[q] = kBevelNone;
  }
  // Only the count is reset; the buffers and their capacities stay for the next moves.
  c->moved_count = 0;
}

uint32_t CarveSplit_find(const CarveState* c, uint32_t a, uint32_t b) {
  if (!c || c->split_size == 0) return kBevelNone;
  // The smaller point takes the high half, so (9, 4) and (4, 9) both give 4 << 32 | 9 and the
  // direction asked does not matter.
  const uint64_t key = a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
  const uint32_t mask = c->split_size - 1;
  // The multiplier and shift must stay the same as in free_slot, or stored keys are not found.
  // Masking needs a power-of-two size: in 16 slots, slot 15 is followed by 0.
  uint32_t slot = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & mask;
  for (uint32_t probe = 0; probe < c->split_size; ++probe, slot = (slot + 1) & mask) {
    if (c->split_keys[slot] == key) return slot;
    if (c->split_keys[slot] == ~uint64_t{0}) return kBevelNone;
  }
  return kBevelNone;
}

}  // namespace brim
