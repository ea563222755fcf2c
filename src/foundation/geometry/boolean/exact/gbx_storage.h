// The exact kernel's array types: engine-heap storage, so a run reuses the
// spans the last one freed.
#pragma once

#include "runtime/arrays/unset_vector.h"

namespace gbx {

using brim::HeapVector;
template <class T>
using UnsetVector = brim::UnsetHeapVector<T>;

}  // namespace gbx
