// The fracture: a power diagram of seeded sites inside every shell of a
// mesh, each cell's part of the surface closed with caps, the pieces joined
// into one output mesh with the source's channels carried over.
//
// Fracture_run runs its stages on the caller's thread (source, shells,
// shards, assembly) and fans shells and shards out to the pool. Every
// failure gives the same empty result as a fracture that keeps nothing;
// the status tells them apart for callers inside the engine.
#pragma once

#include <cstdint>

#include "cut/fracture_records/fracture_records.h"

namespace brim {

struct Geometry;

enum FractureStatus : int32_t {
  kFractureDone = 0,
  kFractureCancelled = 1,
  kFractureInputRefused = 2,
  kFractureOutOfMemory = 3,
  kFractureShellFailed = 4,
  kFractureShardFailed = 5,
};

// Fills `result` (initialised first; empty on any failure) and returns it.
// status may be null.
FractureResult* Fracture_run(FractureResult* result, const Geometry* source, const FractureOptions* options,
                             FractureStatus* status);
// Source stage: triangle corners, corner-to-face map and shells. 1, 0 on
// memory failure, -1 when the mesh names missing points or its face
// offsets leave the corner list.
int Fracture_prepare_source(FractureContext* ctx);
// Releases everything a run's working record owns and zeroes it.
void FractureContext_release(FractureContext* ctx);
// Parallel body of the shard stage (context = FractureContext).
void Fracture_shard_range(void* ctx, uint32_t worker, uint64_t lo, uint64_t hi);

// Scales pieces near the guide entries of the options. 1, or 0 on memory
// failure.
int Fracture_scale_pieces_by_guides(FractureContext* ctx);
// Joins all shards into result's Geometry and piece arrays. 1 or 0.
int Fracture_assemble(FractureContext* ctx, FractureResult* result);

struct AttributeEntry;
struct FractureAttributeLink {
  const AttributeEntry* source;
  AttributeEntry* output;
  uint64_t element_size;
  uint32_t float_count;
};
// One element from three source elements and their weights: floats are
// blended, anything else copies the element of the largest weight.
void FractureAttribute_interpolate(const FractureAttributeLink* link, const uint32_t source[3], const float w[3],
                                   void* destination);

}  // namespace brim
