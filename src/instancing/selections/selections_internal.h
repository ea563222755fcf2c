// The scratch mask of one selection, freed when the scope ends. Included
// only by the selection sources of this folder.
#pragma once

#include "instancing/selections/instancing_selections.h"

namespace brim {

struct SelectionMask {
  BitArray bits{nullptr, 0, 0};
  SelectionMask() = default;
  SelectionMask(const SelectionMask&) = delete;
  SelectionMask& operator=(const SelectionMask&) = delete;
  ~SelectionMask() { BitArray_free(&bits); }
  // n clear bits; 0 when they cannot be allocated.
  int Clear(uint64_t n) { return BitArray_init_fill(&bits, n, 0); }
};

// Fills a fresh mask of the set's count by the rule kernel over `source`.
int Selection_run_rule(const Instancing* inst, RuleMaskJob job, SelectionMask* mask);

}  // namespace brim
