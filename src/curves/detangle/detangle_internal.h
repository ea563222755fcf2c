// The detangle solver's stages and their records, shared by the solver's
// files and its tests: the segment set and shape restoration, the broad
// phase grid, the contact stage, the apply stage and the frontier.
#pragma once

#include <cstdint>

#include "curves/detangle/detangle.h"
#include "runtime/math/math.h"
#include "runtime/thread_slots/thread_slots.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// ------------------------------------------------------------ segment set

struct DetangleSegment {
  uint32_t p0, p1;  // point indices of the two ends
  uint32_t curve;   // curve of the segment
  uint32_t local;   // position within its curve, from 0
  float length;     // rest length (input distance of the ends)
  float arc_start;  // rest length of the curve before this segment
  float r0, r1;     // radius at p0 and p1 (0 where the channel stops)
};

// Two points two apart along a curve and their rest distance.
struct DetangleBend {
  uint32_t a, b;
  float rest;
};

// Every segment and bend pair of a curve set, curve by curve. Owns its
// arrays (engine heap).
struct DetangleSegments {
  DetangleSegment* segments;
  DetangleBend* bends;            // null when there are none
  uint32_t* curve_first_segment;  // curve count + 1 entries
  uint32_t* curve_first_bend;     // curve count + 1 entries
  uint8_t* closed;                // per curve
  uint64_t segment_count;
  uint64_t bend_count;
  uint64_t curve_count;
  float max_radius;       // largest end radius, at least 0
  int32_t callback_mode;  // built for callback mode
};

// Fills `out` from the curve set. In callback mode a closed curve of more
// than two points whose last point repeats its first leaves that point out.
// 1 on success (no segments is a success); 0 when memory runs out, with the
// record zeroed.
int DetangleSegments_build(const Curves* curves, int32_t callback_mode, DetangleSegments* out);
void DetangleSegments_free(DetangleSegments* s);

// The shape stage of one pass over a list of curves (null: curve k is k).
struct DetangleShapeJob {
  Curves* working;
  const Curves* rest;
  const DetangleSegments* segments;
  const float* mobility;
  const uint32_t* curves;
  float length_stiffness;
  float bend_stiffness;
  float centroid_pull;
};
// Restores lengths (forward, then backward), bends and, for curves with no
// pinned point, the centroid of the job's curves [first, end).
void Detangle_shape_pass(const DetangleShapeJob* job, uint32_t worker, uint64_t first, uint64_t end);
// Moves p and q along their difference towards distance `rest`, each by its
// share of the mobility; nothing for coincident points, rest <= 0 or two
// fixed points.
void Detangle_distance_constraint(float* x, float* y, float* z, const float* mobility, uint32_t p, uint32_t q,
                                  float rest, float stiffness);

// ------------------------------------------------------------ broad phase

// What the narrow phase reads of one segment, copied at a build or refresh.
struct DetangleSlot {
  float p0[3], p1[3];
  float r0, r1;
  float w0, w1;  // mobility of the two ends
  uint32_t segment, curve, local;
};

// One worker's share of a grid build; each sits in a thread slot of its own.
struct DetangleBoundsRecord {
  float min[3], max[3];
  float half_extent;
  uint32_t out_of_range;
};

// Segments sorted by the cell of their midpoint into slots. Per-slot box and
// index arrays carry eight padding entries that never match, so eight-wide
// loads may run past the last slot. Owns its arrays (engine heap).
struct DetangleGrid {
  int32_t nx, ny, nz;
  float inv_cell;
  float origin[3];
  uint64_t cell_count;
  uint64_t cell_capacity;
  uint64_t capacity;
  uint32_t* cell_start;   // cell_count + 1 entries: first slot of each cell
  uint32_t* cell_cursor;  // scratch of the counting sort
  float* box_min_x;
  float* box_min_y;
  float* box_min_z;
  float* box_max_x;
  float* box_max_y;
  float* box_max_z;
  DetangleSlot* slots;
  float* mid_x;
  float* mid_y;
  float* mid_z;
  uint32_t* segment_cell;
  uint32_t* slot_cell;
  uint32_t* segment_slot;
  float* slot_curve;
  float* slot_local;
  uint32_t valid;  // a build completed; 0 forces new cell geometry
  float half_cell;
  // Per row of cells (ny * nz rows along x): the y and z extent of every box
  // its slots held since the last build (min y, max y, min z, max z). A
  // refresh sets it up and widens it; a build drops it. The five-wide search
  // after a refresh skips rows whose extent misses the query box.
  float* row_bounds;
  uint64_t row_capacity;
  uint32_t row_bounds_valid;
};

// The cell of coordinate v on one axis, clamped into [lo, hi]; *outside is
// set when it had to be clamped (NaN included).
int32_t DetangleGrid_cell_coordinate(float v, float origin, float inv_cell, int32_t lo, int32_t hi, uint32_t* outside);
// Cell count ceiling of a grid over n segments.
uint64_t DetangleGrid_cell_cap(uint64_t segment_count);
// Sizes every per-segment array for n segments (grid zeroed before); 0 when
// memory runs out.
int DetangleGrid_reserve(DetangleGrid* grid, uint64_t segment_count);
void DetangleGrid_free(DetangleGrid* grid);
// Sorts every segment into the grid from the working positions, keeping the
// cell geometry and the slot order when they still fit. One bounds record
// per slot of `records` (at least one), a worker past the last using slot 0;
// the passes run on the pool when `parallel` is set. 0 when the midpoints
// have no usable bounds or the cell arrays cannot grow.
int DetangleGrid_build(const Curves* working, const DetangleSegments* segments, DetangleGrid* grid,
                       const float* mobility, float separation, ParallelSlots<DetangleBoundsRecord>* records,
                       int32_t parallel);
// Rewrites the boxes and slot ends of the listed segments from the working
// positions, keeping slots and cells. 1 when every one stayed within one
// cell of its slot's cell on every axis. With `parallel` set the first
// set-up of the row extents, and the rewrite of a long list, run on the pool
// (each row, and each segment, written by one worker; the same result).
int DetangleGrid_refresh(const Curves* working, const DetangleSegments* segments, DetangleGrid* grid,
                         const uint32_t* list, uint64_t count, float separation, int32_t parallel = 0);

// BRIM_CURVES_DETANGLE_PROFILE, looked at once per process.
int Detangle_profile_enabled();

// ------------------------------------------------------------ contacts

// One worker's running results of a contact stage, in a thread slot of its
// own like the bounds records.
struct DetangleWorkerSlot {
  float max_penetration;
  uint64_t contacts;
};

struct DetangleContactJob {
  const DetangleGrid* grid;
  const Bvh* bvh;  // callback mode: the hierarchy over the slot boxes
  const DetangleSegments* segments;
  float separation;
  float stiffness;
  float relaxation;  // over-relaxation factor of summed pushes
  float* delta0[3];  // per segment: correction of p0 (x, y, z)
  float* delta1[3];  // per segment: correction of p1
  ParallelSlots<DetangleWorkerSlot>* workers;  // every slot built; a worker past the last uses slot 0
  int32_t statistics;
  const uint32_t* queries;  // query slots; null: query k is slot k
  uint8_t* touched;         // per segment
  float* penetration_sum;   // per segment: its query's sum (statistics on)
  int32_t mode;             // 1 after a build, 2 after a refresh
  float bias;
  float direction[3];
  const VectorArray* reference_directions;
};

// Up to eight candidates in rows: p0 xyz, p1 xyz, r0, r1, w0, w1.
struct alignas(32) DetangleCandidateBatch {
  float row[10][8];
  uint32_t slot[8];
  uint32_t count;
};

struct DetangleContactAccumulator {
  float delta0[3];
  float delta1[3];
  uint32_t count;
  float penetration_sum;
  float lane_max[8];
};

// Queries [first, end) of the job; writes each query segment's corrections,
// touched flag and penetration sum, and the worker's slot.
void Detangle_contact_pass(const DetangleContactJob* job, uint32_t worker, uint64_t first, uint64_t end);
// The candidate rules over the slot run [start, end), eight at a time;
// `box` is the query's box (min xyz, max xyz).
void Detangle_collect_candidates(const DetangleContactJob* job, const DetangleSlot* query, uint32_t query_slot,
                                 const float box[6], uint32_t start, uint32_t end, DetangleCandidateBatch* batch,
                                 DetangleContactAccumulator* acc);
// The hierarchy's hit callback: the candidate rules on one slot; always 1.
int32_t Detangle_bvh_hit(uint32_t slot, void* context);
// Closest points, contact distance and pushes of the batch's candidates on
// the query, eight lanes at once; adds the valid lanes to the accumulator.
void Detangle_narrow_phase(const DetangleContactJob* job, const DetangleSlot* query,
                           const DetangleCandidateBatch* batch, DetangleContactAccumulator* acc);
// A unit normal for a pair whose closest points coincide.
void Detangle_fallback_normal(const float qp0[3], const float qp1[3], const float kp0[3], const float kp1[3],
                              const float qmid[3], const float kmid[3], uint32_t query_segment,
                              uint32_t candidate_segment, float out[3]);

// ------------------------------------------------------------ apply

struct DetangleApplyJob {
  Curves* working;
  const DetangleSegments* segments;
  const float* mobility;
  const float* delta0[3];
  const float* delta1[3];
  const uint8_t* marks;    // frontier marks; null in a full pass
  const uint32_t* curves;  // active curves; null: curve k is k
  float smoothing;         // 0.2 or 0
  float spread;            // >= 0
  float falloff_start;     // -1 .. 0.9
  float* tx;               // per point, when spread > 0
  float* ty;
  float* tz;
};

void Detangle_apply_pass(const DetangleApplyJob* job, uint32_t worker, uint64_t first, uint64_t end);
// The combined correction of local point i of a curve.
Vec3 Detangle_point_correction(const DetangleApplyJob* job, uint32_t curve, uint32_t i);
void Detangle_apply_spread(const DetangleApplyJob* job, uint32_t curve);
// Walks from local point `start` one way (step -1 or +1) up to `spread` of
// arc length, folding the weighted gathered corrections into *acc.
void Detangle_spread_walk(const DetangleApplyJob* job, uint32_t curve, uint32_t start, int32_t step, Vec3* acc);

// ------------------------------------------------------------ frontier

struct DetangleFrontier {
  int32_t enabled;
  uint8_t* marks;     // per segment
  uint32_t* current;  // segment indices of this pass's frontier
  uint64_t current_count;
  uint32_t* next;
  uint64_t next_count;
  // Room for a pooled build: per chunk of the scanned list, its touched
  // count and then its output start (DetangleFrontier_chunks entries each).
  // Null keeps every build on the calling thread.
  uint64_t* chunk_hits;
  uint64_t* chunk_out;
};

// Chunks a pooled frontier build over this many segments uses.
uint64_t DetangleFrontier_chunks(uint64_t segment_count);

// Whether a call over this many segments starts with the frontier on:
// BRIM_CURVES_DETANGLE_DISABLE_FRONTIER (read on every call) turns it off,
// and so do fewer than 512 segments.
int Detangle_frontier_wanted(uint64_t segment_count);
// Marks every segment of the curves touched in this pass and makes them the
// next frontier, curve by curve in the order of their first touched
// segment; after a full pass that touched more than 90 % of the segments it
// turns the frontier off instead. With `parallel` set and the chunk room
// present the scan runs on the pool in chunks of curves, with the same list,
// marks and switch as on one thread: a frontier this builder made holds each
// curve's segments as one run, so a curve goes in whole or not at all.
void Detangle_frontier_build(DetangleFrontier* frontier, const DetangleSegments* segments, const uint8_t* touched,
                             int32_t full_pass, int32_t parallel = 0);

}  // namespace brim
