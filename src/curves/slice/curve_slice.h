// Cutting curves by arc length into a new set: splitting every curve at a
// list of positions (neighbouring pieces share the cut point and its id),
// keeping one stretch per curve, or one drawn from a seeded stream.
// Positions are fractions of each curve's length when normalized, arc
// lengths otherwise. Also the hashed random value per element that lift,
// extrusion and symmetry draw.
#pragma once

#include <cstdint>

#include "curves/builders/curve_builders.h"
#include "geometry/curves/curves.h"

namespace brim {

// Cuts strictly inside each curve (1e-7 from its ends, 1e-6 apart), sorted;
// every piece is open, so a closed curve with no cut becomes one open
// curve around to its first point. Empty curves are dropped; null or empty
// params give a copy. Clears out.
void Curves_split_at_params(const Curves* source, const FloatArray* params, int normalized, Curves* out);

// Curve i from starts[i] to ends[i] (an empty array means 0 and 1, a single
// value serves every curve, a missing one is 0 or 1). An open curve's
// stretch runs between the smaller and the larger; a closed curve's runs
// forward from start to end, through its first point when it must, and is
// open unless it is the whole curve (|end - start - L| <= 1e-4). Clears out.
void Curves_slice(const Curves* source, const FloatArray* starts, const FloatArray* ends, int normalized, Curves* out);

// Curves_slice with start_base + [jitter a, b) and end_base + [jitter a, b)
// drawn per curve from the SplitMix64 stream of seed (negative seeds are
// 0), clamped to [0, 1] when normalized, the smaller as start. Clears out.
void Curves_slice_randomized(const Curves* source, float start_base, float end_base, float start_jitter_a,
                             float start_jitter_b, float end_jitter_a, float end_jitter_b, int32_t seed,
                             int normalized, Curves* out);

// One open piece of curve i from arc length a to b: samples at both ends
// (their records carrying the given groups, kProvenanceNone for none) and
// the source points strictly between. Nothing when b <= a + 1e-7.
void Curves_emit_arc_piece(const Curves* source, const ArcLengthCache* cache, uint64_t i, float a, float b,
                           uint32_t start_group, uint32_t end_group, Curves* out, ProvenanceLog* log);

// A value in [min(a, b), max(a, b)) fixed by the three keys alone (a when
// a equals b), so draws keyed by seed and element index repeat exactly and
// may come from any thread.
float Curves_random_in_range(float a, float b, int32_t k0, int32_t k1, int32_t k2);

}  // namespace brim
