// The border stage's driver: regions, optional stops, sites, sections,
// zip, rebuild, in that order; the first step that fails ends the stage.
// border_started stays set, so a later failure of the run reads as a
// failure after the border rebuild began (the retry without it).
#include <cstdio>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_optional.h"
#include "meshops/bevel/carve1/carve1_border_rebuild.h"
#include "meshops/bevel/carve1/carve1_border_regions.h"
#include "meshops/bevel/carve1/carve1_border_sections.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Runs the steps over one zeroed CarveBorder held in this stack frame, each step reading what
// earlier ones stored in it, so their order is fixed. A step reports failure by returning 0, which
// goes through fail; the optional-points call has no result checked. Anything that must outlast
// the stage belongs in s or c, since b is freed on return. Timings and debug counts are printed
// only when their environment variables are set.
int32_t CarveBorder_run(BevelState* s, CarveState* c) {
  const bool profiling = Os_env_is_set("BRIM_BEVEL_PROFILE");
  double t[7] = {};
  if (profiling) t[0] = Clock_wall_ms();
  CarveBorder b{};
  c->border_started = 1;
  // Frees b on the early fail() returns as well as on success; the final prints read b before this
  // runs.
  struct Release {
    CarveBorder* b;
    ~Release() { CarveBorder_free(b); }
  } release{&b};
  auto mark = [&](int i) {
    if (profiling) t[i] = Clock_wall_ms();
  };
  // Keeps a message that a step has already set, and supplies the generic one only when the step
  // failed silently.
  auto fail = [&]() {
    if (!c->message) c->message = "border";
    return 0;
  };
  if (!CarveBorder_regions(s, c, &b)) return fail();
  mark(1);
  CarveBorder_optional_points(s, c, &b);
  mark(2);
  if (!CarveBorder_sites(s, c, &b)) return fail();
  mark(3);
  if (profiling) {
    std::fprintf(stderr, "  carve border regions ms: loops=%.3f optional=%.3f sites=%.3f\n", t[1] - t[0],
                 t[2] - t[1], t[3] - t[2]);
  }
  if (!CarveBorder_sections(s, c, &b)) return fail();
  mark(4);
  if (!CarveBorder_zip(s, c, &b)) return fail();
  mark(5);
  if (!CarveBorder_rebuild(s, c, &b)) return fail();
  mark(6);
  if (profiling) {
    std::fprintf(stderr,
                 "  carve border ms: regions=%.3f sections=%.3f zip=%.3f rebuild=%.3f (pieces %u regions %u zipped "
                 "faces %u new points %u)\n",
                 t[3] - t[0], t[4] - t[3], t[5] - t[4], t[6] - t[5], b.border_piece_count, b.region_count,
                 b.out_face_count, b.added_point_count);
  }
  if (Os_env_is_set("BRIM_BEVEL_DEBUG")) {
    uint32_t kinds[4] = {}, zipped = 0, optional = 0, dropped = 0;
    // The mask keeps the index inside the four counters; a kind of 3 would be counted but not
    // printed.
    for (uint32_t r = 0; r < b.region_count; ++r) ++kinds[b.region_kind[r] & 3], zipped += b.region_zip[r] != 0;
    // Kind 2 is nonzero too, so dropped stops are part of the optional count: kinds 0, 1, 2, 2
    // give 3 optional and 2 dropped.
    for (uint32_t k = 0; k < c->stop_count; ++k) optional += b.stop_kind[k] != 0, dropped += b.stop_kind[k] == 2;
    std::fprintf(stderr,
                 "bevel carve border: %u regions (%u kept, %u run, %u annulus), %u zipped, %u optional / %u dropped "
                 "points, %u new points, %u inserted\n",
                 b.region_count, kinds[0], kinds[1], kinds[2], zipped, optional, dropped, b.added_point_count,
                 b.insertion_count);
  }
  return 1;
}

}  // namespace brim
