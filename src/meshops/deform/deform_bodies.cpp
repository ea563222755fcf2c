// The deformer bodies behind the exports: each works on its own copy of the
// pivot, and the dispatch picks one by kind for the detail-preserving
// driver.
#include "meshops/deform/deform.h"

namespace brim {

namespace {

// Each public deformer copies the caller's pivot into a local Pivot and hands that writable copy
// to its apply body, so the caller's three floats stay as they were. MeshOps_deform_dispatch maps
// a kind and a set of generic parameters onto these same entry points, which lets the
// detail-preserving driver run them all through one call.
struct Pivot {
  float p[3];
  // A null pivot becomes the origin, so the apply bodies get a real array of three floats either
  // way.
  explicit Pivot(const float* in) {
    for (int k = 0; k < 3; ++k) p[k] = in ? in[k] : 0.0f;
  }
};

}  // namespace

void MeshOps_bend(Geometry* g, int32_t axis, int32_t bend_axis, float angle, const DeformOptions* o,
                  const float* pivot, int32_t use_centre) {
  Pivot p(pivot);
  MeshOps_bend_apply(g, axis, bend_axis, angle, o, p.p, use_centre);
}

void MeshOps_skew(Geometry* g, int32_t axis, float angle, float direction, const DeformOptions* o,
                  const float* pivot, int32_t use_centre) {
  Pivot p(pivot);
  MeshOps_skew_apply(g, axis, angle, direction, o, p.p, use_centre);
}

void MeshOps_taper(Geometry* g, int32_t axis, float amount, const DeformOptions* o, const float* pivot,
                   int32_t use_centre) {
  Pivot p(pivot);
  MeshOps_taper_apply(g, axis, amount, o, p.p, use_centre);
}

void MeshOps_twist(Geometry* g, int32_t axis, float angle, const DeformOptions* o, const float* pivot,
                   int32_t use_centre) {
  Pivot p(pivot);
  MeshOps_twist_apply(g, axis, angle, o, p.p, use_centre);
}

void MeshOps_warp(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float frequency, float phase,
                  const DeformOptions* o, const float* pivot, int32_t use_centre) {
  Pivot p(pivot);
  MeshOps_warp_apply(g, axis, displace_axis, amplitude, frequency, phase, o, p.p, use_centre);
}

void MeshOps_wave(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float wavelength, float phase,
                  float decay, int32_t radial, const DeformOptions* o, const float* pivot, int32_t use_centre) {
  Pivot p(pivot);
  MeshOps_wave_apply(g, axis, displace_axis, amplitude, wavelength, phase, decay, radial, o, p.p, use_centre);
}

// The meaning of p1 to p4 depends on the kind: p1 is the angle for bend, twist and skew, the
// amount for taper and the amplitude for warp and wave. Parameters that a kind has no use for are
// ignored.
void MeshOps_deform_dispatch(Geometry* g, int32_t kind, int32_t axis1, int32_t axis2, float p1, float p2, float p3,
                             float p4, int32_t flag, const DeformOptions* o, const float* pivot,
                             int32_t use_centre) {
  switch (kind) {
    case kDeformBend:
      MeshOps_bend(g, axis1, axis2, p1, o, pivot, use_centre);
      break;
    case kDeformTwist:
      MeshOps_twist(g, axis1, p1, o, pivot, use_centre);
      break;
    case kDeformTaper:
      MeshOps_taper(g, axis1, p1, o, pivot, use_centre);
      break;
    case kDeformWarp:
      MeshOps_warp(g, axis1, axis2, p1, p2, p3, o, pivot, use_centre);
      break;
    // The one kind that takes all four parameters and the flag, which arrives as radial.
    case kDeformWave:
      MeshOps_wave(g, axis1, axis2, p1, p2, p3, p4, flag, o, pivot, use_centre);
      break;
    case kDeformSkew:
      MeshOps_skew(g, axis1, p1, p2, o, pivot, use_centre);
      break;
    // An unknown kind leaves the mesh untouched and reports nothing.
    default:
      break;
  }
}

}  // namespace brim
