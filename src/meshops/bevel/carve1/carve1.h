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
};

// Releases every table of the record and the record itself.
void CarveState_free(CarveState* carve);
// Logs point p's current position before carving moves it; 0 when memory
// ran out (or the per-point index could not be made), nothing logged.
int32_t CarveState_note_move(CarveState* carve, const Geometry* geometry, uint32_t point);
// Puts every logged point back, newest first, to its stored bits.
void Carve_restore_moved(CarveState* carve, Geometry* geometry);

// ---------------------------------------------------------------- pipeline

// Segments, walks, vids, sections (carve_border 0) or cut then border
// (carve_border 1), insert. 1 when all ran.
int32_t Carve_run(BevelState* s);

// The stages Carve_run calls; tests record the order through their own
// table. Null puts the real stages back; returns the table in force before.
struct CarveStages {
  int32_t (*segments)(BevelState*, CarveState*);
  int32_t (*walks)(BevelState*, CarveState*);
  int32_t (*vids)(BevelState*, CarveState*);
  int32_t (*sections)(BevelState*, CarveState*);
  int32_t (*cut)(BevelState*, CarveState*);
  int32_t (*border)(BevelState*, CarveState*);
  int32_t (*insert)(BevelState*, CarveState*);
};
CarveStages Carve_set_stages_for_test(const CarveStages* stages);

// The border stage: regions, optional stops, sites, sections, zip and
// rebuild. Sets border_started, which stays set whatever the result; 1 on
// success, 0 with message ("border" when no step named a reason).
int32_t CarveBorder_run(BevelState* s, CarveState* carve);
struct CarveBorder;
struct CarveRailEntry;
// The sections step: per span, sections through the stops that stay,
// re-spaced to the span's spacing, landing on optional stops or new rail
// points; unused optional stops become dropped. 0 with "border: sections
// unplanned" / "border: sections out of order" / "border: rail point", or
// without a message after an allocation failure.
int32_t CarveBorder_sections(BevelState* s, CarveState* carve, CarveBorder* border);
// A rail's interior stops that stay (plain or sites) in span order, repeats
// of the previous point left out, with their stop indices; the count.
int32_t CarveBorder_rail_entries(const CarveState* carve, const CarveBorder* border, uint32_t segment, double length,
                                 CarveRailEntry* entries, uint32_t* stops);
// The unused optional interior stop nearest to a span fraction within
// tolerance x length (later on ties); -1 when none.
int64_t CarveBorder_nearest_stop(const CarveState* carve, const CarveBorder* border, uint32_t segment, double length,
                                 double fraction, double tolerance);
// A new point on the rail at a distance along it, between the two stops
// that bracket it strictly, recorded in added_points; -1 on failure.
int64_t CarveBorder_add_rail_point(BevelState* s, CarveState* carve, CarveBorder* border, uint32_t segment,
                                   double distance);
// Fills a section row between two rail points (new interior points carried
// from the start and end rows) and appends it; 0 on failure.
int32_t CarveBorder_section_row(BevelState* s, CarveState* carve, uint32_t start_point, const Vec3d* start_row,
                                const Vec3d* end_row, uint32_t* row, double f0, uint32_t point0, double f1,
                                uint32_t point1);
// Every stop point of the rail within tolerance of its chord's line.
int32_t CarveBorder_rail_is_straight(const BevelState* s, const CarveState* carve, uint32_t segment,
                                     double tolerance);
// Intervals an interval of length u splits into at spacing delta.
uint32_t CarveBorder_respace_intervals(double u, double delta, double stretch, int32_t straight);
// The re-spacing's chain over positions x (first and last fixed ends): the
// chosen positions in order and the chain's cost; -1 on allocation failure.
double CarveBorder_respace_chain(const double* x, const uint8_t* fixed, uint32_t count, double delta, double stretch,
                                 int32_t straight, int32_t start_corner, int32_t end_corner, uint32_t* chain,
                                 uint32_t* chain_length);

// ---------------------------------------------------------------- border record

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
uint32_t CarveBorder_table_slot(const CarveBorderTable* table, uint64_t key);
// 1 when stored; 0, nothing changed, when the key is already there.
int32_t CarveBorder_table_insert(CarveBorderTable* table, uint64_t key, uint64_t value);
// 1 with the key's value, 0 when absent.
int32_t CarveBorder_table_find(const CarveBorderTable* table, uint64_t key, uint64_t* value);

// Rewrites the cut's pieces per input face: the pieces that stay (with the
// insertions after their corners, kind 2, the face's first corner, t 0),
// then the zip's faces of that face (label 1). 0 with "border: zipper on an
// untouched face", or after an allocation failure; the old arrays then stay.
int32_t CarveBorder_rebuild(BevelState* s, CarveState* carve, CarveBorder* border);

// Appends one face of k corners to the border's output faces, dropping every
// corner whose point repeats its cyclic predecessor's; fewer than 3 left
// write nothing. Any k. 0 only on allocation failure.
int32_t CarveBorder_emit_corners(CarveBorder* border, const CarveCorner* corners, uint32_t k, uint32_t source_face);

// Records a request to put `count` points into the edge a-b ({a, b, kind,
// count, points} words; kind 0 an edge of a rebuilt region, 1 a mesh edge
// outside it). Nothing for count 0 or a == b. 0 on allocation failure.
int32_t Carve_request_insertion(CarveState* carve, uint32_t a, uint32_t b, uint32_t kind, const uint32_t* points,
                                uint32_t count);

// ---------------------------------------------------------------- border regions

// The regions step: carve-line point flags and per-stop tables, the C-edge
// and half-edge tables, border pieces, regions, their loops and kinds. 0
// with "border: C edge used twice" / "border: half-edge used twice", or
// without a message after an allocation failure.
int32_t CarveBorder_regions(BevelState* s, CarveState* carve, CarveBorder* border);
// Whether from -> to is an edge of the carve line in walk order (both
// points flagged); *stop (optional) gets the stop it ends at.
int32_t CarveBorder_is_c_edge(const CarveBorder* border, uint32_t from, uint32_t to, uint64_t* stop);
// 1 when a piece edge bounds its region (a C edge, no twin, or a twin in
// another region); else 0 with the twin.
int32_t CarveBorder_is_boundary(const CarveState* carve, const CarveBorder* border, uint32_t piece, uint32_t corner,
                                uint32_t* twin_piece, uint32_t* twin_corner);
// From a boundary edge to the next one along the region's boundary; 0
// after more than 4095 moves across interior edges.
int32_t CarveBorder_next_boundary(const CarveState* carve, const CarveBorder* border, uint32_t* piece,
                                  uint32_t* corner);
// Whether p and q may share a region across p's edge a (q's twin edge b).
int32_t CarveBorder_pieces_compatible(const BevelState* s, const CarveState* carve, uint32_t p, uint32_t a,
                                      uint32_t q, uint32_t b);
// The first of the face's corner edges holding both points (a new point on
// an edge counts as on it); -1 when none.
int32_t CarveBorder_face_edge(const BevelState* s, const CarveState* carve, uint32_t face, uint32_t x, uint32_t y);
// Two faces, not bevelled, within crease_cos, no flagged corner on it.
int32_t CarveBorder_edge_is_smooth(const BevelState* s, uint32_t edge);
// A carried corner channel's value at a piece corner: the corner's own
// value, the interpolation along its face edge, or the face's attribute at
// the point's position when a point moved or the corner lies inside.
Vec3 CarveCorner_channel_value(const BevelState* s, const CarveCorner* corner, int32_t channel);

// ---------------------------------------------------------------- optional stops and sites

// Marks interior rail stops on smooth edges or points, inside one region
// of a kind other than 0 (or band), as optional; the shape filter then
// keeps those the rail's bends need. Never fails.
void CarveBorder_optional_points(BevelState* s, CarveState* carve, CarveBorder* border);
// Douglas-Peucker over each stretch of optional stops of one rail
// (tolerance 0.4 x segments x carve_snap, at most 64 pending ranges).
void CarveBorder_shape_filter(const BevelState* s, const CarveState* carve, CarveBorder* border, uint32_t segment);
// Every edge around the point is smooth (and it has one).
int32_t CarveBorder_point_is_smooth(const BevelState* s, uint32_t point);
// Marks, per (off-line point, rail), the optional stop its region edge lands
// nearest to its own fraction. 0 only on allocation failure.
int32_t CarveBorder_sites(BevelState* s, CarveState* carve, CarveBorder* border);
// Where the edge from an off-line position through a rail position, carried
// on to the span's line, falls along the rail's chord (from the span's
// start); -1 for a degenerate span line or chord.
double CarveBorder_landing_fraction(const BevelState* s, const CarveState* carve, uint32_t segment, Vec3d off_line,
                                    Vec3d rail_point);

// ---------------------------------------------------------------- zipper

// One point of a rail or loop of a border region. A new face over the
// boundary edge X -> Y (loop direction) takes X's lead and Y's trail.
struct RailPoint {
  uint32_t point;
  CarveCorner lead;   // corner on the boundary edge leaving the point
  CarveCorner trail;  // corner on the boundary edge arriving at it
  Vec3d position;
  Vec3d normal;  // of the lead corner's face
  double plane_u, plane_v;
};

// Buffers and counters of one zip stage, zero-filled by its user; arrays
// grow from 64 by doubling and are freed by ZipWork_free.
struct ZipWork {
  RailPoint* rail_a;
  RailPoint* rail_b;
  RailPoint* loop;
  uint32_t rail_a_capacity, rail_b_capacity, loop_capacity;
  double* param_a;
  double* param_b;
  uint32_t param_a_capacity, param_b_capacity;
  uint32_t* band_lo;
  uint32_t* band_hi;
  uint64_t* row_start;
  uint32_t band_lo_capacity, band_hi_capacity, row_start_capacity;
  double* cell_cost;
  uint8_t* cell_choice;
  uint64_t cell_capacity;
  uint8_t* path;
  uint32_t path_capacity;
  uint64_t cells, zippers;
  uint64_t loop_fills, loop_fill_points;
  double zip_ms, dp_ms;
  int32_t timing;
  uint64_t snapped;
};
void ZipWork_free(ZipWork* work);

// The zipper's two size limits: rails of at most full_table cells use the
// whole table, and a table of more than max_cells cells is refused. Tests
// lower them; null puts the defaults back. Returns the limits before.
struct CarveZipLimits {
  uint64_t full_table;
  uint64_t max_cells;
};
inline constexpr CarveZipLimits kCarveZipLimits = {4000000, 40000000};
CarveZipLimits CarveBorder_set_zip_limits_for_test(const CarveZipLimits* limits);

// Fills the strip between rail A (carve side) and rail B (both from the same
// start to the same end) with the cheapest monotone chain of triangles and
// quads, fans merged while flat and convex; faces go to the border's output.
// 0 before writing on a zero-length rail, an oversized table or no path.
int32_t CarveBorder_zipper(CarveBorder* border, ZipWork* work, RailPoint* rail_a, uint32_t n_a, RailPoint* rail_b,
                           uint32_t n_b, uint32_t source_face, double weight);
// Cost of a cell of k (3 or 4) points whose cross edge is a_end - b_end; -1 invalid.
double CarveBorder_cell_cost(const RailPoint* const* points, uint32_t k, const RailPoint* a_end,
                             const RailPoint* b_end, double weight, int32_t planar);
// The distinct points' 2D coordinates and indices; their count (0 when no
// plane can be found; no coordinates for 2 or fewer).
uint32_t CarveBorder_project(const RailPoint* const* points, uint32_t k, double* u, double* v, uint32_t* index,
                             int32_t planar);
// Smallest corner sine of a counter-clockwise 2D polygon, or -1 (flat,
// clockwise, a zero edge, or a corner not above 1e-6 / -1e-7 lenient).
double CarveBorder_convexity(const double* u, const double* v, uint32_t k, int32_t lenient, uint32_t* strong_out);
// Whether the polygon may be written as one face (within 8 degrees, convex).
int32_t CarveBorder_is_flat_convex(const RailPoint* const* points, uint32_t k);
// Writes points as a face: trail for the last (and, in a fan of rail A
// steps, kind 1, the second to last), lead for the others.
int32_t CarveBorder_emit_points(CarveBorder* border, const RailPoint* const* points, uint32_t k, int32_t fan_kind,
                                uint32_t source_face);

// ---------------------------------------------------------------- loop fill

// One face when the loop's distinct corners are counter-clockwise with no
// corner sine below -0.1, else CarveBorder_fill_loop. 0 on failure.
int32_t CarveBorder_fill_closed_loop(CarveBorder* border, ZipWork* work, const RailPoint* loop, uint32_t n,
                                     uint32_t source_face);
// One face for a flat convex loop of at most 24 points, else ear clipping
// in the loop's plane. 0 on failure (faces written before it stay).
int32_t CarveBorder_fill_loop(CarveBorder* border, ZipWork* work, const RailPoint* loop, uint32_t n,
                              uint32_t source_face);

// ---------------------------------------------------------------- zip of one region

// Whether a loop half-edge (piece x 2^32 + corner) is a C edge.
int32_t CarveBorder_is_rail_edge(const CarveState* carve, const CarveBorder* border, uint64_t half_edge);
// Positions and lead-face normals of rail points.
void CarveBorder_fill_rail_geometry(const BevelState* s, RailPoint* points, uint32_t n);
// Appends the rail points of `steps` C edges of a loop from `first` (and,
// with with_start, the first edge's start): each edge's added points, then
// its end unless that stop was dropped. 0 on a non-C edge or allocation failure.
int32_t CarveBorder_loop_points(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                                const uint64_t* half_edges, uint32_t count, uint32_t first, uint32_t steps,
                                int32_t with_start, RailPoint** out, uint32_t* out_count, uint32_t* out_capacity);
// A run region's rails in work: A along its carve-line run, B back along
// the rest of its loop, both from the run's start to its end.
int32_t CarveBorder_run_rails(const BevelState* s, const CarveState* carve, const CarveBorder* border, ZipWork* work,
                              uint32_t region, uint32_t* n_a_out, uint32_t* n_b_out);
// The zipper's cell weight: 1 / (region area / rail length)^2.
double CarveBorder_zip_weight(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                              uint32_t region, const RailPoint* rail, uint32_t n);
// Writes a region's new faces by its kind (closed: loop fill; run: zipper,
// else loop fill; annulus: zipper from four quarter turns). 0 when it
// cannot be rebuilt.
int32_t CarveBorder_zip_region(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work, uint32_t region);
// The zip step: marks the regions of dropped stops, sorts the added points
// (stop, fwd, point), runs the snapping pass unless BRIM_BEVEL_NO_SNAP, lists
// the insertions of pieces that stay (piece, corner, t, point) and rebuilds
// every marked region. 0 with "border: rail point off the pieces" or
// "border: no valid zipper" (failing_face its region's face).
int32_t CarveBorder_zip(BevelState* s, CarveState* carve, CarveBorder* border);
// Test hook: while on, the zip step fails at once with "border: no valid
// zipper" (the retry path). Returns the setting before.
int32_t CarveBorder_fail_zip_for_test(int32_t on);
// The region's loops as OBJ-like lines on standard error.
void CarveBorder_dump_region(const BevelState* s, const CarveState* carve, const CarveBorder* border,
                             uint32_t region);
// The result of matching rail A (carve side) against rail B (mesh side);
// its arrays are freed by SnapMatch_free.
struct SnapMatch {
  double* a_param;         // per A point: arc length along rail B of its target
  Vec3d* a_target;         // per A point: closest point of rail B (or welded B point)
  uint8_t* a_snapped;      // per A point: moved onto rail B
  uint8_t* a_edge_on_mesh; // per A edge: lies along rail B
  uint32_t* a_weld;        // per A point: the B point it merges with, or all ones
  double* b_param;         // per B point (one more): arc length along rail B
  double period;           // rail B's length (of the loop when closed)
  uint32_t on_mesh_count;
};
void SnapMatch_free(SnapMatch* match);
// The snapping pass: per run and annulus region, whether part of its carve
// side lies along its mesh side (snap and zip flags). 0 only when the flags
// cannot be allocated.
int32_t CarveBorder_snap(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work);
// Rebuilds a snapped region: 1 done, 0 failure, -1 snapping does not apply.
int32_t CarveBorder_snap_region(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work, uint32_t region);
// An annulus region's carve loop (work's loop, n points) and mesh loop
// (work's rail_b, m points, in its own loop order); 0 when either is short.
int32_t CarveBorder_annulus_loops(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work,
                                  uint32_t region, uint32_t* n_out, uint32_t* m_out);
// Matches rail A against rail B (a closed rail B is reversed in place to
// run with A): the number of A edges along rail B, or 0 with no arrays.
uint32_t CarveBorder_match_snap(const BevelState* s, RailPoint* rail_a, uint32_t n_a, RailPoint* rail_b,
                                uint32_t n_b, int32_t closed, SnapMatch* match);
// Zips the stretches between snapped edges, requests the insertions both
// sides need and moves or merges the snapped points: 1, 0 on failure, -1
// (its faces taken back) when a stretch cannot be closed.
int32_t CarveBorder_apply_snap(BevelState* s, CarveState* carve, CarveBorder* border, ZipWork* work,
                               uint32_t source_face, double weight, const RailPoint* rail_a, uint32_t n_a,
                               const RailPoint* rail_b, uint32_t n_b, int32_t closed, const SnapMatch* match);
// Distance from a position to a polyline of k points, with the arc length
// and position of the closest point (the first on ties).
double CarveBorder_polyline_distance(Vec3d point, const RailPoint* polyline, uint32_t k, double* param_out,
                                     Vec3d* closest_out);

// ---------------------------------------------------------------- sections

// A fraction along a span and the rail point there.
struct CarveRailEntry {
  double fraction;
  uint32_t point;
};
// Appends a section of n + 1 points with its two rail fractions; 0 on
// allocation failure.
int32_t Carve_add_section(CarveState* carve, uint32_t n, const uint32_t* row, float g0, float g1);
// Pairs two ascending fraction lists into the cheapest plan of sections
// (1 both, 2 A alone, 3 B alone; room for a + b steps); the step count, 0
// when both are empty, no plan exists or the table would be too large.
uint32_t Carve_align_rails(const CarveRailEntry* a_list, uint32_t a, const CarveRailEntry* b_list, uint32_t b,
                           uint8_t* plan);
// Inserts a point into a rail's stop list (ordered by fwd) at fraction g of
// its length (from the far end when reversed); the point, or kBevelNone
// when no pair of stops brackets it or memory ran out.
uint32_t Carve_insert_rail_point(BevelState* s, CarveState* carve, CarveStop** list, uint32_t* count,
                                 uint32_t* capacity, double g, int32_t reversed, double length);
// Per span: its start row, a section at every rail crossing (a point
// inserted into the other rail where only one crosses), its end row; the
// rails take their grown stop lists. 0 with "rail insertion", or without a
// message after an allocation failure.
int32_t Carve_build_sections(BevelState* s, CarveState* carve);

// ---------------------------------------------------------------- need and probe
// (Carve_need itself is in bevel.h, where the driver calls it.)

// Measures and locates one offset point p of slot k of `vertex` (vector d
// from the vertex): flag 1 slides along a crease, flag 2 allows the far
// probe. A crease in the way lowers scale (never below 0.02) and leaves p
// unlocated; 0 only when p cannot be located ("cannot locate rail point")
// or memory ran out.
int32_t Carve_need_point(BevelState* s, CarveState* carve, uint32_t vertex, uint32_t k, uint32_t p, Vec3d d,
                         int32_t flags);
// The crease edge along which slot k's offset runs, or -1.
int32_t Carve_slide_edge(const BevelState* s, uint32_t vertex, uint32_t k);
// Follows crease edges from input point a along edge b for distance x,
// turning only within 60 degrees; 1 with the end when all of x fits, else
// 0 with the distance that fits (and whether a bevelled vertex stopped it).
int32_t Carve_slide(BevelState* s, uint32_t a, uint32_t b, double x, CarveLocation* out, double* available,
                    int32_t* at_bevel);
// A two-faced unbevelled crease no longer than twice min_width, without
// flagged corners, while the dispatcher keeps crease marks.
int32_t Carve_is_small_crease(const BevelState* s, uint32_t edge);
// Appends the creases at a location to small_creases when all are small; 1
// when recorded (or nothing to record on an edge that is no crease).
int32_t Carve_record_small_creases(BevelState* s, CarveState* carve, const CarveLocation* location);

// ---------------------------------------------------------------- chains
// (Carve_build_chains itself is in bevel.h, where the driver calls it.)

// One vertex of a chain of bevelled edges.
struct CarveChainNode {
  uint32_t point;
  uint32_t edge;       // record leaving along the chain (arriving, at an open chain's last node)
  uint32_t edge_from;  // the point of `edge` where the chain enters it
  uint32_t prev, next;  // kBevelNone at an open chain's ends
  double angle;         // turning angle; 1e30 where none is defined
  uint8_t active;
};
// Keeps evenly spaced nodes between the sharp turns and pinned points of
// a chain with spacing d (windows of at most 24 nodes and 4 d); relinks
// them. 0 on allocation failure.
int32_t Carve_even_chain(const BevelState* s, CarveChainNode* nodes, uint32_t count, int32_t closed, double d);
// 1 when the two nodes' cross-sections keep apart; *scale gets the width
// factor that would separate them (1 when none).
int32_t Carve_sections_clash(const BevelState* s, const CarveChainNode* a, const CarveChainNode* b, double* scale);
// The other active record at a pass-through vertex, or -1.
int32_t Carve_other_chain_edge(const BevelState* s, uint32_t vertex, uint32_t record);
// The normals of the two sectors beside a node's edge, ordered by the
// direction the chain enters it; 0 when one is missing.
int32_t Carve_side_normals(const BevelState* s, const CarveChainNode* node, Vec3d* a, Vec3d* b);
// An unbevelled crease ends at the point (or its edges cannot be read).
int32_t Carve_is_pinned_point(const BevelState* s, uint32_t point);
// Appends a span and names it in edge_span of its start record; 0 on
// allocation failure.
int32_t Carve_add_span(CarveState* carve, uint32_t start_edge, uint32_t start_from, uint32_t end_edge,
                       uint32_t end_from, uint32_t start_point, uint32_t end_point);

// ---------------------------------------------------------------- the cut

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

// ---------------------------------------------------------------- segments

// Two rails per span, then the runs of every vertex patch. 0 on allocation failure.
int32_t Carve_build_segments(BevelState* s, CarveState* carve);
// The resolved points bounding vertex `vertex`'s hole along its j-th face,
// in order (at most 4 segments + 300); their count.
uint32_t Carve_fan_side_chain(const BevelState* s, uint32_t vertex, uint32_t j, uint32_t* out);

// ---------------------------------------------------------------- walker

// One walk inside the plane through `origin` with normal `plane_normal`.
struct CarveWalker {
  BevelState* state;
  Vec3d origin;
  Vec3d direction;
  Vec3d plane_normal;
  double distance;
  const CarveLocation* target;
  int32_t stop_at_creases;
  double crease_fwd;
  uint32_t start_vertex;
  int32_t record_stops;
  CarveStop* stops;  // owned by the walker's user (Heap_free)
  uint32_t stop_count, stop_capacity;
  CarveLocation result;
  Vec3d heading;
  const char* reason;
  int32_t mark_and_pull;
};

// Walks from `start`; 1 with `result` (and the stops, the start first), 0
// with `reason` (null after an allocation failure).
int32_t CarveWalker_walk(CarveWalker* w, const CarveLocation* start);
// The edge of point v that runs inside the plane ahead, or kBevelNone.
uint32_t CarveWalker_edge_in_plane(const CarveWalker* w, uint32_t v);
// The face around v into whose corner the plane runs, or kBevelNone.
uint32_t CarveWalker_wedge_face(const CarveWalker* w, uint32_t v);
// The plane's exit from face f ahead of fwd f0; 1 with the exit and its fwd.
int32_t CarveWalker_face_exit(const CarveWalker* w, uint32_t f, uint32_t from_vertex, uint32_t from_edge, double f0,
                              double shift, CarveLocation* exit, double* exit_fwd);

// From input point p along the surface for |vector|, in the plane of
// vector and reference. 1 with the end; the crease distance (optional)
// gets the walker's crease_fwd whenever the walk ran.
int32_t Carve_sector_walk(BevelState* s, uint32_t p, Vec3d vector, Vec3d reference, int32_t stop_at_creases,
                          CarveLocation* out, double* crease_distance);
bool Carve_face_has_location(const BevelState* s, uint32_t face, const CarveLocation* location);
CarveLocation Carve_locate_in_face(const BevelState* s, uint32_t face, Vec3d position);
double Carve_face_mean_side(const BevelState* s, uint32_t face);
// Moves input point p onto the walker's plane when that is safe; 1 when moved.
int32_t Carve_pull_point_to_plane(BevelState* s, const CarveWalker* w, uint32_t p);
bool Carve_is_crease_point(const BevelState* s, uint32_t p);
void Carve_mark_touched(BevelState* s, const CarveLocation* location);
// Unit vector; zero at or below length 1e-300.
Vec3d Bevel_normalize(Vec3d v);

// ---------------------------------------------------------------- walks and locations

int32_t Carve_walk_segments(BevelState* s, CarveState* carve);
CarveLocation Carve_point_location(const BevelState* s, const CarveState* carve, uint32_t point);
int32_t Carve_locate_point(BevelState* s, CarveState* carve, uint32_t point, int32_t owner, int32_t slot,
                           CarveLocation* out);
// A new point at the location; its index, or kBevelNone on allocation failure.
uint32_t Carve_new_point_at(BevelState* s, CarveState* carve, const CarveLocation* location);
int32_t Carve_grow_locations(BevelState* s, CarveState* carve);
Vec3d Carve_location_normal(const BevelState* s, const CarveLocation* location);
void Carve_relabel_face_steps(BevelState* s, CarveState* carve);

// ---------------------------------------------------------------- validation

// Every examined output half-edge (the faces of cut input faces, all of
// them after snapped splits, and the generated faces from first_face[F])
// once, none of zero length, each with a twin or an open-boundary excuse.
// 0 with message set (unset after an allocation failure); failing_face
// is left alone.
int32_t Carve_validate_output(BevelState* s, CarveState* carve, const uint32_t* offsets, const uint32_t* points,
                              const uint32_t* first_face, uint32_t face_count);
// Whether a..b lies on a one-faced end edge of an open bevelled vertex.
int32_t Carve_on_open_boundary(const BevelState* s, Vec3d a, Vec3d b);

// ---------------------------------------------------------------- attributes

// Three-float channel values (indexed by input point) of a carved point,
// and at a position inside a face in the frame of its first corner or of
// `corner` (absolute). Corner positions are those before any pull.
Vec3 Carve_point_attribute(const BevelState* s, const VectorArray* channel, uint32_t point);
Vec3 Carve_face_attribute_at(const BevelState* s, const VectorArray* channel, uint32_t face, Vec3d position);
Vec3 Carve_corner_attribute_at(const BevelState* s, const VectorArray* channel, uint32_t face, uint32_t corner,
                               Vec3d position);

// ---------------------------------------------------------------- stop points and splits

// Points of every stop: input points, one shared point per edge parameter.
int32_t Carve_assign_stop_points(BevelState* s, CarveState* carve);
// The edge split table from the runs and the insertion requests.
int32_t Carve_build_splits(BevelState* s, CarveState* carve);
// The split table's slot of the edge between points a and b, or kBevelNone.
uint32_t CarveSplit_find(const CarveState* carve, uint32_t a, uint32_t b);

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

// Point j of the cross-section of `record` at the end where `at` lies,
// counted from the side of `from`, resolved.
uint32_t Carve_row_point(const BevelState* s, uint32_t record, uint32_t at, uint32_t from, uint32_t j);

}  // namespace brim
