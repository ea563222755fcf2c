// The boolean front end: the one road from the exported boolean to a
// result. It checks cancellation and the operands, chooses the kernel once
// per process (BRIM_GEOM_BOOL_KERNEL: "solid" or "manifold" for the solid
// kernel, the exact kernel otherwise), answers the cheap cases from whole
// operands, runs the kernel, and records a status and a static message.
// Every failure leaves an empty mesh.
#pragma once

#include <cstdint>

#include "foundation/geometry/boolean/boolean_records/boolean_records.h"

namespace brim {

// The boolean into `result`, which it initialises (uninitialised storage is
// fine); options null means the defaults. Operation 0 union, 1 a minus b, 2
// intersection; anything else is status 1. Returns result.
BooleanResult* Boolean_evaluate(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                                const BooleanOptions* options);
// Boolean_evaluate into a local result whose mesh moves into out_geometry
// (no prior initialisation needed); status and message are dropped.
// Returns out_geometry.
Geometry* Boolean_run(Geometry* out_geometry, const Geometry* a, const Geometry* b, int32_t operation,
                      const BooleanOptions* options);
// Frees and re-initialises result, then stores status and message.
void Boolean_set_error(BooleanResult* result, int32_t status, const char* message);
// 1 when the solid kernel is chosen. The variable is read by the first call
// of the process only, whichever thread makes it.
int32_t Boolean_kernel_from_env();

// 1 when g is a structurally sound operand: matching coordinate arrays,
// counts below 2^32, faces of three or more corners running up to the
// corner count, corners naming existing points, finite coordinates.
int32_t Boolean_valid_operand(const Geometry* g);
// 1 when both have byte-identical positions, face offsets and corners.
int32_t Boolean_same_content(const Geometry* g, const Geometry* h);
// 1 when g is one edge-connected, closed, consistently oriented surface of
// faces with a non-zero Newell normal.
int32_t Boolean_is_closed_oriented(const Geometry* g);
// Boolean_is_closed_oriented through the cache's closed entry (computed
// directly without a cache).
int32_t Boolean_operand_closed(const Geometry* g, BooleanOperandCache* cache);
// Whether the exact kernel finds g a proper solid, through the cache's solid
// entry; 0 without a cache (nothing is computed).
int32_t Boolean_operand_solid(const Geometry* g, BooleanOperandCache* cache, const BooleanOptions* options);
// The result from whole operands (a, then b); 1 on success, 0 on failure.
int32_t Boolean_trivial_result(BooleanResult* result, const Geometry* a, const Geometry* b,
                               const BooleanOptions* options, int32_t retain_a, int32_t retain_b);
// The exact path's shortcuts (A - A, disjoint operands; A u A and A n A
// only when the solidity cache vouches for the retained operand): 1 when
// they produced the result, 0 when the kernel must run.
int32_t Boolean_exact_shortcuts(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                                const BooleanOptions* options);
// The solid path's shortcuts: 1 produced the result, 0 none applies, -1 the
// shortcut failed.
int32_t Boolean_solid_shortcuts(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                                const BooleanOptions* options);

}  // namespace brim
