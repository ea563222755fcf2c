/*
 * Fills a caller's tube options with their defaults and ignores a null pointer.
 */
#include "cables/tubes/cable_tubes.h"

namespace brim {

void CableWrap_tube_options_init(CableTubeOptions* o) {
  // The values below are positional and must follow the struct's field order.
  if (!o) return;
  *o = CableTubeOptions{1.0f, 5, 24, 1.0f, 12, 24, 0.5f, 1, 0, 1.0f, 0.25f, 1.0f, 0, 0.18f, 0.7f, 300000, 1};
}

}  // namespace brim
