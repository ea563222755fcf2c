// The table of carving stages the run calls after the clean-up. Until the
// carving lands, the selection answers that nothing was selected, so a run
// ends after the clean-up with the caller's mesh untouched.
#include "meshops/bevel/carve2/carve2.h"

namespace brim {

namespace {

int32_t NoSelection(Carve2State*, const Geometry*, const IntArray*, const uint32_t*) { return 0; }
uint32_t None(Carve2State*) { return 0; }
int32_t Fails(Carve2State*) { return 0; }
int32_t FailsWith(Carve2State*, void*, uint32_t*) { return 0; }
uint32_t NoneFrom(Carve2State*, uint32_t) { return 0; }
void NoCheck(Carve2State*, const char*, int32_t) {}

constexpr Carve2Stages kPending = {
    NoSelection, None,  Fails,     None,      None,  Fails, Fails, Fails, Fails, None, FailsWith, FailsWith, FailsWith,
    Fails,       None,  Fails,     NoneFrom,  None,  None,  None,  None,  None,  Fails, NoCheck, 64};

Carve2Stages g_stages = kPending;

}  // namespace

Carve2Stages Carve2_stages() { return g_stages; }

Carve2Stages Carve2_set_stages_for_test(const Carve2Stages* stages) {
  const Carve2Stages before = g_stages;
  g_stages = stages ? *stages : kPending;
  return before;
}

}  // namespace brim
