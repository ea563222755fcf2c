// The face-kind summary and fan corner total, computed on first use.
#include "geometry/record/geometry.h"

namespace brim {

int Geometry_face_kind(Geometry* g) {
  if (!g) return 0;
  const uint32_t cached = Geometry_flag_load(&g->face_kind);
  if (cached != 0) return static_cast<int>(cached);

  uint32_t kind = 1;
  uint64_t fan = 0;
  const uint64_t faces = Geometry_face_count(g);
  const uint32_t* off = reinterpret_cast<const uint32_t*>(g->face_offsets.data);
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t n = off[f + 1] > off[f] ? off[f + 1] - off[f] : 0;
    if (n > 2) fan += 3ull * n - 6;
    if (n > 4) {
      kind = 3;
    } else if (kind == 1 && (n == 4 || n < 3)) {
      kind = 2;
    }
  }
  // Readers may race here: all of them store the same values, and the kind
  // is published after the total it vouches for.
  __atomic_store_n(&g->fan_corner_total, fan, __ATOMIC_RELAXED);
  Geometry_flag_publish(&g->face_kind, kind);
  return static_cast<int>(kind);
}

}  // namespace brim
