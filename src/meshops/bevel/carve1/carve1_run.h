// The carve pipeline: its entry and the stage table tests replace.
#pragma once

#include "meshops/bevel/carve1/carve1.h"

namespace brim {

// Segments, walks, vids, sections (carve_border 0) or cut then border
// (carve_border 1), insert. 1 when all ran.
int32_t Carve_run(BevelState* s);

// The stages Carve_run calls; tests record the order through their own
// table. Null puts the real stages back; returns the table in force before.
struct CarveStages {
  int32_t (*segments)(BevelState*, CarveState*);
  int32_t (*walks)(BevelState*, CarveState*);
  int32_t (*vids)(BevelState*, CarveState*);
  int32_t (*sections)(BevelState*, CarveState*);
  int32_t (*cut)(BevelState*, CarveState*);
  int32_t (*border)(BevelState*, CarveState*);
  int32_t (*insert)(BevelState*, CarveState*);
};
CarveStages Carve_set_stages_for_test(const CarveStages* stages);

}  // namespace brim
