// Arithmetic sequences: start, start + step, ... short of stop.
#include <cmath>

#include "runtime/arrays/arrays.h"

namespace brim {

int FloatArray_arange(FloatArray* out, float start, float stop, float step) {
  if (!out) return 0;
  float steps = 0.0f;
  if (step > 0.0f && start < stop)
    steps = std::ceil((stop - start) / step);
  else if (step < 0.0f && start > stop)
    steps = std::ceil((start - stop) / -step);
  // An infinite bound makes the count infinite; no array can hold it.
  if (!(steps < 18446744073709551616.0f)) return 0;
  const uint64_t n = static_cast<uint64_t>(steps);
  if (!PodArray_resize(AsPod(out), n)) return 0;
  float v = start;
  for (uint64_t i = 0; i < n; ++i) {
    out->data[i] = v;
    v += step;
  }
  return 1;
}

}  // namespace brim
