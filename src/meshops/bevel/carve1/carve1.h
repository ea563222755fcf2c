// The first carved bevel: instead of opening the mesh around the bevelled
// edges, it walks the band's boundary lines over the input surface and cuts
// them into the faces it crosses. It runs inside the classic driver, which
// creates one CarveState per call (BevelState_carve), calls the pipeline
// after the vertex meshes and puts moved points back on every exit that did
// not commit (Carve_restore_moved).
//
// Everything here runs on the driver's thread, one walk at a time, except
// the cut's blocks of touched faces, which go through the pool. Stages
// answer 1 or 0; a failed stage leaves a constant reason in `message`
// (nothing after an allocation failure, which leaves it as it was).
//
// This header holds what every stage shares: where things lie on the
// input surface, the carve record and its growth helpers. Each stage's
// own declarations are in carve1_<stage>.h beside it.
#pragma once

#include <cstdint>

#include "meshops/bevel/bevel.h"
#include "runtime/heap/heap.h"

namespace brim {

// Where something lies on the input surface.
inline constexpr int32_t kCarveNowhere = 0;
inline constexpr int32_t kCarveAtPoint = 1;
inline constexpr int32_t kCarveOnEdge = 2;
inline constexpr int32_t kCarveInFace = 3;

struct CarveLocation {
  int32_t kind;
  uint32_t index;  // point, edge or face of the input mesh
  double t;        // on an edge: from its first topology point towards the second
  Vec3d position;
};

// One crossing of a walk.
struct CarveStop {
  CarveLocation location;
  int32_t via_face;  // face crossed to get here, or -1
  int32_t via_edge;  // edge followed to get here, or -1
  uint32_t point;    // kBevelNone until a later stage names it
  double fwd;        // distance from the walk's origin along its direction
};

// One straight piece of a line to cut: a span's rail or a vertex patch's run.
struct CarveSegment {
  uint32_t point_a, point_b;
  Vec3d normal;  // lies in the cutting plane
  // Before the walks, for a run: its BevelVertex and its slot. After: its stops.
  uint32_t first_stop, stop_count;
  uint32_t span;  // kBevelNone for a run
  uint8_t side;   // rail 0 or 1 of the span
};

struct CarveCorner {
  uint32_t point;
  uint32_t face;
  uint32_t corner;
  float t;
  uint8_t kind;
};

struct CarveState {
  CarveLocation* point_locations;  // by new point index - mesh_point_count
  uint32_t point_location_capacity;

  uint32_t span_count, span_capacity;
  uint32_t* span_start_edge;
  uint32_t* span_start_from;
  uint32_t* span_end_edge;
  uint32_t* span_end_from;
  uint32_t* span_start_point;
  uint32_t* span_end_point;
  double* span_spacing;
  uint32_t span_spacing_capacity;
  uint32_t* span_first_section;
  uint32_t* span_section_count;
  int32_t* edge_span;  // per bevel edge record

  uint32_t* section_points;  // segments + 1 per section
  float* section_params;     // 2 per section
  uint32_t* section_order;
  uint32_t section_count, section_point_capacity;

  CarveSegment* segments;
  uint32_t segment_count, segment_capacity;

  CarveStop* stops;
  uint32_t stop_count, stop_capacity;

  // The cut.
  uint32_t* face_first_piece;
  uint32_t* face_piece_count;
  uint8_t* face_label;
  uint32_t piece_count, piece_capacity;
  uint32_t* piece_first_corner;
  uint32_t* piece_corner_count;
  uint8_t* piece_label;
  uint32_t* piece_face;
  CarveCorner* piece_corners;
  uint32_t piece_corner_total, piece_corner_capacity;
  uint32_t* edge_cut_keys;
  uint32_t* edge_cut_offsets;
  uint32_t edge_cut_key_count;
  uint32_t* cut_point_points;
  double* cut_point_params;
  uint32_t* edge_chord_keys;
  uint32_t* edge_chord_offsets;
  uint32_t edge_chord_key_count;
  uint32_t* edge_chord_pairs;
  // Per mesh edge: its group in the cut-point and edge-chord tables, or
  // kBevelNone; lookups without a search (null: search the keys).
  uint32_t* edge_cut_group;
  uint32_t* edge_chord_group;
  uint32_t flood_node;

  // Snapping's insertion requests: {a, b, kind, count, count points} each.
  uint32_t* insert_requests;
  uint32_t insert_request_words, insert_request_capacity, insert_request_count;

  // The edge split table of the insert stage: per slot an edge key
  // (smaller point x 2^32 + larger, all ones when empty), its run of points
  // in split_points (from the smaller point to the larger) and whether it
  // came from a snapping request. split_size 0: no table.
  uint32_t split_size;
  uint64_t* split_keys;
  uint32_t* split_first;
  uint32_t* split_counts;
  uint8_t* split_snap;
  uint32_t* split_points;
  uint32_t split_point_count, split_point_capacity;
  uint32_t split_max;
  uint32_t split_snap_count;

  uint8_t* touched;  // per input point: bit 0 a stop touches it, 3 pulled

  // Input points pulled onto cutting planes, with their positions before.
  uint32_t* moved_points;
  double* moved_positions;  // 3 per moved point
  uint32_t moved_count;
  uint32_t moved_capacity, moved_position_capacity;
  uint32_t* point_moved_index;  // per input point, kBevelNone when not moved

  double scale;  // below 1: a narrower bevel is needed (never below 0.02)
  int32_t border_started;
  uint32_t* small_creases;
  uint32_t small_crease_count, small_crease_capacity;
  const char* message;   // constant text, never freed
  int32_t failing_face;  // -1 when none is known
  // While the need stage runs: per input point 0 not yet asked, 1 no crease
  // edge, 2 a crease edge (the edge classes it reads never change).
  uint8_t* crease_point_memo;
  uint32_t crease_point_memo_count;
};

// Releases every table of the record and the record itself.
void CarveState_free(CarveState* carve);
// Logs point p's current position before carving moves it; 0 when memory
// ran out (or the per-point index could not be made), nothing logged.
int32_t CarveState_note_move(CarveState* carve, const Geometry* geometry, uint32_t point);
// Puts every logged point back, newest first, to its stored bits.
void Carve_restore_moved(CarveState* carve, Geometry* geometry);

// Unit vector; zero at or below length 1e-300.
Vec3d Bevel_normalize(Vec3d v);

// Grows a heap block of T to hold at least n, by Bevel_grow_buffer's rule;
// false keeps the block as it was.
template <class T>
bool Carve_grow(T*& p, uint32_t& capacity, uint64_t n) {
  void* v = p;
  if (!Bevel_grow_buffer(&v, &capacity, n, sizeof(T))) return false;
  p = static_cast<T*>(v);
  return true;
}

// A block of exactly n elements of T; false keeps the old block.
template <class T>
bool Carve_resize_exact(T*& p, uint64_t n) {
  void* v = Heap_realloc(p, sizeof(T) * (n ? n : 1));
  if (!v) return false;
  p = static_cast<T*>(v);
  return true;
}

}  // namespace brim
