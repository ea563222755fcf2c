// Enable masks, masked value edits, deletion and appending of instance
// sets. Selections are IntArrays of instance indices read as u32 (order and
// duplicates allowed); masks are BitArrays with one bit per instance.
// Functions return 1 on success and 0 on failure; edits that check their
// indices do so before writing anything.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"

namespace brim {

// The enable mask becomes a copy of mask; a mask of another length first
// resizes the record to it. No revision beyond the resize's.
int Points_set_mask(PointsRecord* rec, const BitArray* mask);
int Instancing_set_mask(Instancing* inst, const BitArray* mask);
// enabled = enabled AND / OR / XOR (op 0 / 1 / other) the mask, or its
// complement with invert; a mask of another length fails.
int Instancing_combine_masks(Instancing* inst, const BitArray* mask, int32_t op, int32_t invert);
// enabled = enabled AND the mask (its complement with invert); the mask
// must have one bit per instance. Advances the mask and objects revisions.
int Instancing_mask_and(Instancing* inst, const BitArray* mask, int32_t invert);
// Switches off the selected instances, or with invert every instance
// outside the selection. Indices past the end are skipped.
int Instancing_disable_masked(Instancing* inst, const IntArray* selection, int32_t invert);
// Disables the selected instances (invert: all others) and compacts, which
// also removes instances disabled before. Indices past the end are skipped.
int Instancing_delete_masked(Instancing* inst, const IntArray* selection, int32_t invert);
// Values hold one vector per selected index (in selection order) or one per
// instance; without selection one per instance, copied whole. Any index
// past the end fails the call unchanged.
int Instancing_set_positions_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
int Instancing_set_rotations_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
int Instancing_set_scales_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
int Instancing_set_normals_masked(Instancing* inst, const VectorArray* values, const IntArray* selection);
// Sets the source index (-1 or below object_count) of the selected
// instances, or of all without selection.
int Instancing_set_source_index_masked(Instancing* inst, int32_t source, const IntArray* selection);
// Appends src's instances to dst, mapping src's objects into dst's table
// (matching entries reused). src may be dst. src's attributes are not
// carried: the appended instances get zero elements.
int Instancing_append(Instancing* dst, const Instancing* src);

}  // namespace brim
