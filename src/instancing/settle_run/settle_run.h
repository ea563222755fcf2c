// Settling on supports: movable instances are lifted, one at a time in
// index order, onto a resting face of a neighbour already standing; one
// that finds no place stays when it overlaps nothing and is switched off
// when it does. Only positions, rotations, enable bits and revisions
// change. All working state lives in one StackSolve for the call.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/arrays/arrays.h"

namespace brim {

struct StackRunRecord;
struct StackSolve;

// The caller's options (44 bytes; the layout is the exported interface's).
struct StackOnSupportsOptions {
  float up[3];              // normalised; squared length below 1e-12 means +Y
  float max_shift;          // sideways reach of supports and moves; negative -> 0
  float max_lift;           // highest rise; <= 0 makes the call a no-op
  float max_slope_deg;      // steepest resting plane, clamped to [0, 60]
  float min_contact_ratio;  // of the shadow area, clamped to [0.01, 1]
  float stability_margin;   // of sqrt(shadow area), clamped to [0, 0.25]
  float gap;                // clearance above the supports; negative -> 0
  int32_t max_attempts;     // clamped to [8, 128]
  int32_t seed;             // mixed into the corner choice
};
static_assert(sizeof(StackOnSupportsOptions) == 44);

// up (0, 1, 0), max_shift 2, max_lift 5, max_slope_deg 35,
// min_contact_ratio 0.35, stability_margin 0.015, gap 0.001,
// max_attempts 64, seed 1337. Null is ignored.
void StackOnSupportsOptions_init(StackOnSupportsOptions* options);

// What StackOnSupportsOptions_resolve found.
enum StackOptionsVerdict : int32_t {
  kStackOptionsInvalid = 0,  // a float (given or defaulted) is not finite
  kStackOptionsNoop = 1,     // max_lift <= 0: the call changes nothing
  kStackOptionsRun = 2,      // out holds the clamped values, up normalised
};

// Reads options (null: the defaults) into out with the clamps applied.
// out is written only for kStackOptionsRun.
StackOptionsVerdict StackOnSupportsOptions_resolve(const StackOnSupportsOptions* options,
                                                   StackOnSupportsOptions* out);

// Fills ctx->hull_of_object (and the hull slots it names) for the object
// table of ctx->instancing, both of ctx->hull_slots entries: entry j gets
// slot j when its geometry is the first of that pointer and its hull
// builds; a later entry with the same geometry takes the first one's value
// (no second build); entries without geometry or with a failed hull get
// kStackNoHull.
void StackSolve_prepare_hulls(StackSolve* ctx);

// The driver. 0, nothing changed, for a null or invalid set, a selection
// element not below the count, a non-finite option, an allocation or grid
// failure. 1 otherwise; no instances, an empty selection or max_lift <= 0
// change nothing. selection null: every instance is movable. run, when not
// null, receives the budget counts of the call (tests and benchmarks).
int StackSolve_run(Instancing* instancing, const StackOnSupportsOptions* options, const IntArray* selection,
                   StackRunRecord* run = nullptr);

}  // namespace brim
