// Decimation: a mesh reduced to a fraction of its triangles by edge
// collapses, through one pipeline of stages over a working record.
//
// The pipeline triangulates its input, loads the triangles into the working
// record, stitches texture and normal seams whose edges meet in opposite
// directions, drops duplicate triangles and unused points, builds topology,
// collapses towards the target, cleans up, flips, and writes a triangle mesh
// with per-point normals. Results do not depend on the number of workers:
// every parallel pass cuts its items into chunks by their count alone and
// joins per-chunk results in chunk order.
//
// Ownership and threads: Decimate_run works on the calling thread (its
// passes fan out to the pool) and keeps nothing between calls; the input is
// only read. The profile record is the calling thread's own.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim {

// What a simplification is asked for. The driver clamps every field (the
// export passes ratio and tolerance through untouched).
struct DecimateOptions {
  float ratio;             // fraction of the live triangles to keep; [0, 1], non-finite: 0.5
  float tolerance;         // collapse error tolerance; [0, 1], non-finite: 1.0
  float feature_angle;     // degrees above which an edge is a feature; [1, 179], non-finite: 45
  float needle_quality;    // shape quality below which a triangle is a needle; [1e-6, 0.2], non-finite: 0.18
  int32_t preserve_boundary;
  int32_t preserve_features;
  int32_t transfer_attributes;  // the input's named attributes onto the result by closest point
  int32_t* cancel;              // polled between stages; may be null
};

// Fills the defaults {0.5, 1.0, 45, 0.18, 1, 1, 1, null}; returns options.
DecimateOptions* DecimateOptions_init(DecimateOptions* options);

// Runs the pipeline on input into result, which is initialised here first
// and stays empty on every failure: a null or empty input, more than
// 2^32 - 1 points, a triangulation too large for 32-bit corner ids, no live
// triangle, a refused allocation, a failed stage or cancellation. Null
// options mean the defaults. Returns result.
Geometry* Decimate_run(Geometry* result, const Geometry* input, const DecimateOptions* options);

// Decimate_run into a mesh returned by value.
Geometry Decimate_simplify(const Geometry* input, const DecimateOptions* options);

}  // namespace brim
