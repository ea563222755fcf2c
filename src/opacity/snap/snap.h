// Ties a card's contour paths to its mesh: each path point becomes a card
// vertex, a point on a card edge or a free point inside a triangle, and the
// pieces between them are split at the vertices they pass and the edges they
// cross, so that each final piece runs along one card edge or inside one
// card triangle. Close points on one edge are merged afterwards, and the
// triangles the pieces touch are the card's cut triangles.
#pragma once

#include <cstdint>
#include <vector>

#include "opacity/card_cut/card_cut.h"
#include "opacity/card_paths/card_paths.h"

namespace brim {

// kind 0 card UV vertex, 1 edge point, 2 free point.
struct OpacityCutPointRef {
  uint8_t kind = 0;
  uint32_t index = 0;
};
inline bool operator==(OpacityCutPointRef a, OpacityCutPointRef b) { return a.kind == b.kind && a.index == b.index; }
// Kind in the low byte, index in the high 32 bits.
inline uint64_t OpacityCutPointRef_pack(OpacityCutPointRef r) { return uint64_t(r.kind) | (uint64_t(r.index) << 32); }

struct OpacityCutPathPoint {
  OpacityCutPointRef ref;
  double u = 0.0, v = 0.0;
  int32_t triangle = -1;  // holding card triangle of a free point
};

struct OpacityCutEdgePoint {
  uint32_t edge = 0;
  double t = 0.0;  // 0 at edge_low, 1 at edge_high
  uint32_t merged = 0;
};

// owner: the card triangle of a piece inside a triangle, the source edge of
// a piece along an edge.
struct OpacityCutSegment {
  uint32_t owner = 0;
  OpacityCutPointRef from, to;
};

// A point a piece is split at, by its parameter along the piece.
struct OpacityCutSplitItem {
  double t;
  OpacityCutPathPoint p;
};

struct OpacityCutSnap {
  std::vector<OpacityCutEdgePoint> edge_points;
  std::vector<OpacityCutSegment> in_triangle;
  std::vector<OpacityCutSegment> edge_runs;
  std::vector<uint8_t> marked;                // per card triangle: a triangle of an edge run
  std::vector<OpacityCutSegment> constraints;  // after the merge: in-triangle pieces, then edge runs
  // scratch, kept between pieces of one card
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> piece_triangles, piece_vertices, piece_edges, split_vertices, cell;
  std::vector<OpacityCutSplitItem> items;
  int32_t last_free = -1;
};

// The smallest barycentric weight of p in a source triangle; *inside when
// it is at least -1e-9 (false for a degenerate triangle, m = -1).
double OpacityCut_min_barycentric(const Source* source, uint32_t triangle, double pu, double pv, bool* inside);
// Smallest squared distance from p to the sides of card triangle t when p
// lies strictly inside it, else -1.
double OpacityCut_triangle_clearance(const OpacityCutCardRun* run, uint32_t t, double pu, double pv);
// Both on one edge within 1e-9 pixels, or equal references.
bool OpacityCut_same_ref(const OpacityCutCardRun* run, const OpacityCutSnap* snap, OpacityCutPointRef p,
                         OpacityCutPointRef q);

// Snaps one path's points (clean-up and border corners included).
void OpacityCut_snap_points(OpacityCutCardRun* run, OpacityCutSnap* snap, const OpacityCutCardPath& path,
                            std::vector<OpacityCutPathPoint>* points);
// Splits and files the pieces of snapped points.
void OpacityCut_route_path(OpacityCutCardRun* run, OpacityCutSnap* snap, const std::vector<OpacityCutPathPoint>& points,
                           bool closed);
// The clean-up pass, repeated until nothing changes.
void OpacityCut_clean_points(const OpacityCutCardRun* run, const OpacityCutSnap* snap,
                             std::vector<OpacityCutPathPoint>* points, bool closed);
// Merges the edge points, rewrites the references, builds the constraint
// list and sets the cut flags and cut count.
void OpacityCut_finish_snap(OpacityCutCardRun* run, OpacityCutSnap* snap);

}  // namespace brim
