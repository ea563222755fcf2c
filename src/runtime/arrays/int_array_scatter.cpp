// Indexed writes of integers; indexed reads are PodArray_gather.
#include "runtime/arrays/arrays.h"

namespace brim {

int IntArray_scatter(IntArray* target, const IntArray* indices, const IntArray* values) {
  if (indices->count != values->count) return 0;
  for (uint64_t i = 0; i < indices->count; ++i) {
    const uint32_t j = static_cast<uint32_t>(indices->data[i]);
    if (j < target->count) target->data[j] = values->data[i];
  }
  return 1;
}

}  // namespace brim
