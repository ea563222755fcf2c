// Parents by cable id: a sorted (id, curve) table searched per child.
#include <algorithm>
#include <cstdlib>

#include "cables/wrap_separate/cable_wrap_separate.h"

namespace brim {

// Ties on id fall back to the curve index, so the unstable qsort still gives one fixed order and
// the lowest curve leads among duplicate ids.
int CableWrap_compare_id(const void* a, const void* b) {
  const CableWrapIdRecord* x = static_cast<const CableWrapIdRecord*>(a);
  const CableWrapIdRecord* y = static_cast<const CableWrapIdRecord*>(b);
  if (x->id != y->id) return x->id < y->id ? -1 : 1;
  if (x->curve != y->curve) return x->curve < y->curve ? -1 : 1;
  return 0;
}

// out needs curve_count slots. They are set to -1 first, so missing attributes (returns 1) and a
// failed allocation (returns 0) both leave no parents.
int CableWrapCurves_parent_map(const CableWrapCurves* view, int32_t* out) {
  const uint64_t n = view->curve_count;
  for (uint64_t c = 0; c < n; ++c) out[c] = -1;
  const int64_t* id = view->attrs.id;
  const int64_t* parent = view->attrs.parent;
  if (n == 0 || id == nullptr || parent == nullptr) return 1;
  CableWrapIdRecord* rec = static_cast<CableWrapIdRecord*>(Heap_alloc(n * sizeof(CableWrapIdRecord)));
  if (rec == nullptr) return 0;
  for (uint64_t c = 0; c < n; ++c) rec[c] = {id[c], uint32_t(c)};
  qsort(rec, n, sizeof(CableWrapIdRecord), CableWrap_compare_id);
  for (uint64_t c = 0; c < n; ++c) {
    // Parent 0 means none, even if some cable has id 0.
    if (parent[c] == 0) continue;
    // Ids {5, 3, 5} sort to (3,1), (5,0), (5,2), so parent 5 finds curve 0.
    const CableWrapIdRecord* it = std::lower_bound(
        rec, rec + n, parent[c], [](const CableWrapIdRecord& r, int64_t v) { return r.id < v; });
    // An absent id lands on the next larger one or the end, and out stays -1.
    if (it != rec + n && it->id == parent[c]) out[c] = int32_t(it->curve);
  }
  Heap_free(rec);
  return 1;
}

}  // namespace brim
