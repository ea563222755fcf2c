// Resampling curves along their arc length into a new set: at a fixed
// spacing, adaptively (denser where the curve bends), or to one point count
// for every curve. Channels are interpolated from the source, attributes
// carried, and samples on source points inherit their ids. The path
// scatter of the instancing area calls the uniform and by-count forms.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// adaptive 0: Curves_resample_uniform. Otherwise every segment gets
// ceil((3 k + 1) * length / spacing) samples, k the larger bend value of
// its ends, from its start (included) towards its end (excluded); with
// keep_end an open curve also ends on its last point. Clears out.
void Curves_resample(const Curves* source, float spacing, int keep_end, int adaptive, Curves* out);

// Samples every `spacing` from the start of each curve; with keep_end an
// open curve also gets its end point when that differs from the last
// sample. A closed curve keeps floor(L / spacing) samples (three at thirds
// of its length when that is fewer) and stays closed; a curve of no length
// or one point becomes its first point, open. A spacing <= 0 (or NaN), or
// one so small the result could not be numbered, gives a copy of the
// source. Clears out.
void Curves_resample_uniform(const Curves* source, float spacing, int keep_end, Curves* out);

// count points per curve, evenly spaced in arc length: both ends of an open
// curve included (only the first for count 1), no repeat on a closed one.
// A curve of no length or one point becomes its first point, open. A count
// below 1, or one whose result could not be numbered, gives a copy of the
// source. The flag changes nothing. Clears out.
void Curves_resample_by_count(const Curves* source, int32_t count, int flag, Curves* out);

}  // namespace brim
