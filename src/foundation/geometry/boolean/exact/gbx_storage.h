// The exact kernel's array types: engine-heap storage, so a run reuses the
// spans the last one freed.
#pragma once

#include "runtime/arrays/unset_vector.h"

namespace gbx {

using brim::HeapVector;
template <class T>
using UnsetVector = brim::UnsetHeapVector<T>;

// Gives an array's storage back to the heap now rather than when its owner
// goes, so the next stage's arrays can take the spans.
template <class V>
void release(V& v) {
  V().swap(v);
}

}  // namespace gbx
