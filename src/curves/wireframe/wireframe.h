// Wireframe curves of a polygon mesh: every edge becomes part of a curve,
// and edges that run straight on through a point are joined into one long
// curve, so a quad grid gives one curve per grid line. Closed edge loops
// become closed curves. Each curve point keeps its mesh point index as its
// point id, so id-welding edits keep the curves joined where they cross.
//
// Also home of the BRIM_WIREFRAME_PROFILE switch and the stage laps of the
// profile lines that wireframe extraction and tube meshing print.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"

namespace brim {

// Straight-through pairing from this many points on runs on the pool, and
// the slot setup and the position writes from this many edges / points.
inline constexpr uint64_t kWireframeParallelPoints = 4096;
inline constexpr uint64_t kWireframeParallelEdges = 16384;

// Working record of one edge: its two points as the topology stores them
// and the edge that continues its chain through each of them (kWireNoLink
// for none).
inline constexpr uint32_t kWireNoLink = 0xFFFFFFFFu;
struct WireEdgeSlot {
  uint32_t a, b;
  uint32_t link_a, link_b;
};

// Replaces *out with the wireframe curves of g: open chains first, in the
// order of their lowest end edge, then the remaining closed loops. With
// |offset| > 1e-20 every point moves by offset along the point normal (the
// mesh's per-point normals, else computed ones). An empty set when g has no
// faces, points or usable edges, or memory runs out. The mesh's cached edge
// topology is built if needed; nothing else of g changes.
void Curves_create_wireframe(Geometry* g, float offset, Curves* out);
// The same result by the edge walk alone (Curves_create_wireframe takes it
// when the point-ordered one cannot), with the open chains walked in
// parallel from this many edges on (kWireframeParallelEdges there; the
// result does not depend on it).
void Curves_create_wireframe_with(Geometry* g, float offset, Curves* out, uint64_t parallel_walk_from);

// Links the edges at point p that continue each other: the two of a point
// of two edges, the opposite edges of a point of four (pairing by shared
// faces), otherwise the most nearly opposite pairs turning by more than
// 120 degrees. Writes only the links at p's end of p's edges.
void Wireframe_pair_vertex(const EdgeTopology* t, const Geometry* g, uint32_t p, WireEdgeSlot* slots);
// Wireframe_pair_vertex for the points [lo, hi) in order, with the slots
// of points further on fetched ahead (edge numbers follow hash buckets, so
// a point's edges lie far apart). Same links.
void Wireframe_pair_range(const EdgeTopology* t, const Geometry* g, uint64_t lo, uint64_t hi, WireEdgeSlot* slots);

// The point-ordered extraction keeps one entry per point and edge, in the
// order of the topology's point-edge lists: `point` is the edge's other end
// and `next` the entry at that end that the chain leaves by, or, with
// kWireEnd set, the entry there where the chain ends.
struct WireStep {
  uint32_t point;
  uint32_t next;
};
inline constexpr uint32_t kWireEnd = 0x80000000u;
// Partner of an entry among its point's entries, by position; none.
inline constexpr uint8_t kWireNoMate = 0xFF;
// Points of more edges than this send the extraction to the edge walk.
inline constexpr uint32_t kWireMaxMates = 254;

// The pairing of Wireframe_pair_vertex for the points [lo, hi), written per
// entry: each entry's other end into steps[i].point and its partner's
// position among its point's entries into mate[i]. False when a point is
// not plain: more than kWireMaxMates edges, an edge number past the edge
// count, or an edge that does not run to another point below the point count.
bool Wireframe_mate_range(const EdgeTopology* t, const Geometry* g, uint64_t lo, uint64_t hi, WireStep* steps,
                          uint8_t* mate);

// The whole extraction in point order, the same result as the edge walk:
// pairing, then each chain followed through the per-point entries (which
// lie near each other where the mesh's points do) and written straight to
// *out. False when the mesh is not plain enough for it (lists that do not
// hold each edge once at each end, points past the point count, a chain
// that comes back to its first point, memory); *out is then to be filled
// again by the edge walk. `laps` takes the pair and walk marks, may be null.
struct ProfileLaps;
bool Wireframe_by_points(Geometry* g, const EdgeTopology* t, float offset, Curves* out, ProfileLaps* laps);

// ------------------------------------------------------------ profile lines

// Whether BRIM_WIREFRAME_PROFILE is set (any value, empty too). Read on the
// first call and kept for the life of the process.
int Wireframe_profile_enabled();

// Stage boundaries of a profiled call: wall-clock milliseconds and the
// calling thread's clock (Clock_thread_mcycles) at each mark.
inline constexpr int kProfileMaxLaps = 12;
struct ProfileLaps {
  double ms[kProfileMaxLaps];
  double mcyc[kProfileMaxLaps];
  int count;
};
// Starts the laps with the entry reading.
void ProfileLaps_start(ProfileLaps* laps);
// Adds a reading at the end of a stage (nothing past kProfileMaxLaps).
void ProfileLaps_mark(ProfileLaps* laps);
// Writes one line to standard error: `head`, then " | ms " with each
// stage's wall milliseconds as name=%.2f and total=%.2f, then " | caller
// Mcyc " with the stages' thread-clock differences. Stage k runs from mark
// k to mark k + 1; `names` has laps->count - 1 entries.
void ProfileLaps_print(const ProfileLaps* laps, const char* head, const char* const* names);

// Bit k set where four[k] == value (four entries read from `four`).
inline uint32_t Wireframe_match4(const uint32_t* four, uint32_t value) {
#if defined(__SSE2__)
  const __m128i eq = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(four)),
                                     _mm_set1_epi32(static_cast<int>(value)));
  return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(eq)));
#else
  return uint32_t{four[0] == value} | uint32_t{four[1] == value} << 1 | uint32_t{four[2] == value} << 2 |
         uint32_t{four[3] == value} << 3;
#endif
}

}  // namespace brim
