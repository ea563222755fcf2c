// Snapping of border regions whose carve line runs along mesh edges. Not
// built yet: no region carries a snap flag (region_snap stays null), so
// every region is zipped normally.
#include "meshops/bevel/carve1/carve1.h"

namespace brim {

int32_t CarveBorder_snap_region(BevelState*, CarveState*, CarveBorder*, ZipWork*, uint32_t) { return -1; }

}  // namespace brim
