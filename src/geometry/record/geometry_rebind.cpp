// Repairing a record relocated bit for bit: only the installed spatial
// indexes know which of the record's arrays they borrow.
#include "geometry/record/geometry.h"

namespace brim {

void Geometry_rebind_caches(Geometry* g, const Geometry* old_address) {
  if (!g || !old_address || g == old_address) return;
  if (g->index_ops && g->index_ops->rebind) g->index_ops->rebind(g, old_address);
}

}  // namespace brim
