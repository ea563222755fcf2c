// The calling thread's current OpSelectionList.
#include "geometry/selections/op_selections.h"

namespace brim {

namespace {

// Borrowed, never owned: the list belongs to whoever set it.
constinit thread_local OpSelectionList* t_current = nullptr;

}  // namespace

OpSelectionList* OpSelections_current(OpSelectionList* list) { return list ? list : t_current; }

void OpSelections_set_current(OpSelectionList* list) {
  OpSelections_clear(list);
  t_current = list;
}

void OpSelections_reset_current() { t_current = nullptr; }

}  // namespace brim
