// Geometry exports of the shape fitting layer: shrinkwrap, elastic contact
// and segmentation in place on the mesh handle, and the convex
// decomposition into a new one.
#include "api/api_geometry_frame.h"
#include "fitting/decompose/decompose.h"
#include "fitting/elastic_contact/elastic_contact.h"
#include "fitting/segment/segment.h"
#include "fitting/shrinkwrap/shrinkwrap.h"

// Fits a mesh to a target, segments it, or decomposes it into a new mesh. The fitting and
// segmentation exports change the mesh inside its handle: a lambda stores the operation's own
// outcome in a local, and the export combines that with the frame's result, which is 0 after a
// throw. The target is only looked up, so its hash is not marked stale. The option structs of the
// public header are read as their internal twins, which holds only while both layouts agree.
int32_t Vevuvez_Geometry_shrinkwrap(Geometry* mesh, Geometry* target, int32_t mode, float offset, float direction_x,
                                    float direction_y, float direction_z, float max_distance) {
  if (!mesh || !target) return 0;
  int32_t status = brim::kShrinkwrapDone;
  const int32_t done = brim::Api_geometry_in_place(mesh, [&](brim::Geometry* g) {
    status = brim::Shrinkwrap_apply(g, brim::Api_mesh(target), mode, offset, direction_x, direction_y, direction_z,
                                    max_distance);
  });
  // Every status other than kShrinkwrapDone reads as 0, the same as a null handle or a throw.
  return done && status == brim::kShrinkwrapDone ? 1 : 0;
}

int32_t Vevuvez_Geometry_elastic_contact(Geometry* mesh, Geometry* target, float radius, float bulge, float strength,
                                         float surface_offset, int32_t preserve_volume, const FloatArray* weights) {
  if (!mesh || !target) return 0;
  int32_t result = 0;
  const int32_t done = brim::Api_geometry_in_place(mesh, [&](brim::Geometry* g) {
    result = brim::ElasticContact_run(g, brim::Api_mesh(target), radius, bulge, strength, surface_offset,
                                      preserve_volume, brim::Api_float(weights));
  });
  // The operation's own number is returned as it is; after a throw it is replaced by 0.
  return done ? result : 0;
}

// The reinterpret_cast below depends on this. Only the size is compared, so a reordering of fields
// has to be made in both structs together.
static_assert(sizeof(VhacdOptions) == sizeof(brim::VhacdOptions) && sizeof(VhacdOptions) == 36,
              "one layout for the decomposition options");

Geometry* Vevuvez_Geometry_vhacd_decompose(Geometry* mesh, const VhacdOptions* options) {
  if (!mesh) return nullptr;
  // The settings are worked out once, before the mesh is built. The lambda may point at s because
  // the frame runs it before this function returns.
  const brim::VhacdSettings s = brim::VhacdOptions_clamp(reinterpret_cast<const brim::VhacdOptions*>(options));
  return brim::Api_geometry_result(
      [&](brim::Geometry* out) { brim::Vhacd_decompose(out, brim::Api_mesh(mesh), &s); });
}

static_assert(sizeof(SegmentOptions) == sizeof(brim::SegmentOptions) && sizeof(SegmentOptions) == 36,
              "one layout for the segmentation options");

// Both segmentation exports go through the in-place frame, so the handle's
// cached hash is marked stale before the attributes and colours change.
int32_t Vevuvez_Geometry_segment(Geometry* mesh, const SegmentOptions* options) {
  if (!mesh) return 0;
  const brim::SegmentOptions o = brim::SegmentOptions_for_ids(reinterpret_cast<const brim::SegmentOptions*>(options));
  int result = 0;
  const int32_t done = brim::Api_geometry_in_place(mesh, [&](brim::Geometry* g) {
    // The result record exists only for this call and is freed at once; what the caller gets is
    // the change made to g and the success flag.
    brim::SegmentResult r;
    brim::SegmentResult_init(&r);
    result = brim::Segment_run(g, &o, &r);
    brim::SegmentResult_free(&r);
  });
  return done && result ? 1 : 0;
}

int32_t Vevuvez_Geometry_segment_colors(Geometry* mesh, const SegmentOptions* options) {
  if (!mesh) return 0;
  // Differs from the export above in how the options are prepared: the colour variant has its own
  // conversion and needs no SegmentResult.
  const brim::SegmentOptions o =
      brim::SegmentOptions_for_colors(reinterpret_cast<const brim::SegmentOptions*>(options));
  int result = 0;
  const int32_t done =
      brim::Api_geometry_in_place(mesh, [&](brim::Geometry* g) { result = brim::Segment_colors(g, &o); });
  return done && result ? 1 : 0;
}
