// Geometry handles: deformers, relax and border smoothing, positions and
// size matching, in place.
#include <cstddef>

#include "api/api_geometry_frame.h"
#include "meshops/deform/deform.h"
#include "meshops/match_size/match_size.h"

namespace {

using brim::Api_clamp;
using brim::DeformOptions;

// Reshapes the mesh behind a geometry handle, in place except for the deformation along curves,
// which returns a new handle. Plain deformers forward their axes untouched and give no range. The
// _ex forms hold axes to 0..2 with Ex and build a start-to-end range with Range, and the
// _laplacian forms send the same data through one shared helper. Most exports wrap a single
// MeshOps call in Api_geometry_in_place; match_size works on the handle itself.
int32_t Ex(int32_t axis) { return Api_clamp(axis, 0, 2); }
// Any nonzero clamp becomes 1, so (0.2, 0.8, -1) gives {0.2, 0.8, 1}. start and end are not sorted
// or limited.
DeformOptions Range(float start, float end, int32_t clamp) { return DeformOptions{start, end, clamp != 0 ? 1u : 0u}; }

// match_size casts the public record to the internal one, so both must have the same layout. Size
// alone would miss two swapped fields of equal width, hence the offset checks as well.
static_assert(sizeof(::MatchSizeOptions) == sizeof(brim::MatchSizeOptions), "one record on both sides");
static_assert(offsetof(::MatchSizeOptions, axis_mask) == offsetof(brim::MatchSizeOptions, axis_mask));
static_assert(offsetof(::MatchSizeOptions, fit_mode) == offsetof(brim::MatchSizeOptions, fit_mode));

}  // namespace

// The null argument is the place where the _ex form passes its range. Both axes go on as given,
// without Ex.
int32_t Vevuvez_Geometry_bend(Geometry* g, int32_t axis, int32_t bend_axis, float angle, float px, float py, float pz,
                              int32_t use_centre) {
  // The pivot is packed into a local array that the lambda reads by reference, so it must outlive
  // the in-place call. It is filled whatever use_centre says, and both are passed on.
  const float p[3] = {px, py, pz};
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_bend(m, axis, bend_axis, angle, nullptr, p, use_centre); });
}

// angle and direction are forwarded side by side as plain floats; swapping them would compile
// without complaint.
int32_t Vevuvez_Geometry_skew(Geometry* g, int32_t axis, float angle, float direction, float px, float py, float pz,
                              int32_t use_centre) {
  const float p[3] = {px, py, pz};
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_skew(m, axis, angle, direction, nullptr, p, use_centre); });
}

// amount is not limited here, so zero and negative values reach the deformer.
int32_t Vevuvez_Geometry_taper(Geometry* g, int32_t axis, float amount, float px, float py, float pz,
                               int32_t use_centre) {
  const float p[3] = {px, py, pz};
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_taper(m, axis, amount, nullptr, p, use_centre); });
}

// Takes the same arguments as taper, with an angle in place of the amount.
int32_t Vevuvez_Geometry_twist(Geometry* g, int32_t axis, float angle, float px, float py, float pz,
                               int32_t use_centre) {
  const float p[3] = {px, py, pz};
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_twist(m, axis, angle, nullptr, p, use_centre); });
}

// axis and displace_axis may be equal; nothing here compares them.
int32_t Vevuvez_Geometry_warp(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float frequency,
                              float phase, float px, float py, float pz, int32_t use_centre) {
  const float p[3] = {px, py, pz};
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_warp(m, axis, displace_axis, amplitude, frequency, phase, nullptr, p, use_centre);
  });
}

// radial is forwarded as given and not reduced to 0 or 1, unlike the clamp switch of the ranged
// forms.
int32_t Vevuvez_Geometry_wave(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float wavelength,
                              float phase, float decay, int32_t radial, float px, float py, float pz,
                              int32_t use_centre) {
  const float p[3] = {px, py, pz};
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_wave(m, axis, displace_axis, amplitude, wavelength, phase, decay, radial, nullptr, p, use_centre);
  });
}

// Each axis is clamped by itself, so an axis of 7 becomes 2 and -1 becomes 0. Two different inputs
// can thus end up as the same axis: 2 and 7 both act as 2.
int32_t Vevuvez_Geometry_bend_ex(Geometry* g, int32_t axis, int32_t bend_axis, float angle, float start, float end,
                                 int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  const float p[3] = {px, py, pz};
  // The range lives on the stack and is passed by address, which holds only because the deformer
  // runs before this function returns.
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_bend(m, Ex(axis), Ex(bend_axis), angle, &o, p, use_centre); });
}

// Adds the range and the axis clamp to the plain skew; angle, direction and pivot are handled as
// there.
int32_t Vevuvez_Geometry_skew_ex(Geometry* g, int32_t axis, float angle, float direction, float start, float end,
                                 int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  const float p[3] = {px, py, pz};
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_skew(m, Ex(axis), angle, direction, &o, p, use_centre); });
}

// Out-of-range axes are corrected here instead of being refused, so the return value gives no hint
// that 3 was treated as 2.
int32_t Vevuvez_Geometry_taper_ex(Geometry* g, int32_t axis, float amount, float start, float end, int32_t clamp,
                                  float px, float py, float pz, int32_t use_centre) {
  const float p[3] = {px, py, pz};
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_taper(m, Ex(axis), amount, &o, p, use_centre); });
}

int32_t Vevuvez_Geometry_twist_ex(Geometry* g, int32_t axis, float angle, float start, float end, int32_t clamp,
                                  float px, float py, float pz, int32_t use_centre) {
  const float p[3] = {px, py, pz};
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_twist(m, Ex(axis), angle, &o, p, use_centre); });
}

// Two switches named or used alike are separate: clamp belongs to the range, while use_centre goes
// with the pivot.
int32_t Vevuvez_Geometry_warp_ex(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float frequency,
                                 float phase, float start, float end, int32_t clamp, float px, float py, float pz,
                                 int32_t use_centre) {
  const float p[3] = {px, py, pz};
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_warp(m, Ex(axis), Ex(displace_axis), amplitude, frequency, phase, &o, p, use_centre);
  });
}

// Only the axes and the clamp switch are normalised; decay, wavelength and radial reach the
// deformer unchanged.
int32_t Vevuvez_Geometry_wave_ex(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude, float wavelength,
                                 float phase, float decay, int32_t radial, float start, float end, int32_t clamp,
                                 float px, float py, float pz, int32_t use_centre) {
  const float p[3] = {px, py, pz};
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::MeshOps_wave(m, Ex(axis), Ex(displace_axis), amplitude, wavelength, phase, decay, radial, &o, p,
                       use_centre);
  });
}

namespace {

// The detail-preserving exports differ only in how they pack their
// deformer's arguments.
int32_t Laplacian(Geometry* g, int32_t kind, int32_t a1, int32_t a2, float p1, float p2, float p3, float p4,
                  int32_t flag, float start, float end, int32_t clamp, float px, float py, float pz,
                  int32_t use_centre) {
  const float p[3] = {px, py, pz};
  const DeformOptions o = Range(start, end, clamp);
  return brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // kind selects the deformer, and p1 to p4 and flag mean whatever that deformer needs, so each
    // wrapper below must fill the slots in the order its kind expects. Axes are clamped here,
    // which spares the wrappers from doing it; those with one axis pass 0 for the second, which Ex
    // leaves alone.
    brim::MeshOps_deform_detail_preserving(m, kind, Ex(a1), Ex(a2), p1, p2, p3, p4, flag, &o, p, use_centre);
  });
}

}  // namespace

// angle takes p1. The four zeros after it fill p2, p3, p4 and flag, which come before start in the
// argument list.
int32_t Vevuvez_Geometry_bend_laplacian(Geometry* g, int32_t axis, int32_t bend_axis, float angle, float start,
                                        float end, int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  return Laplacian(g, brim::kDeformBend, axis, bend_axis, angle, 0, 0, 0, 0, start, end, clamp, px, py, pz,
                   use_centre);
}

// The 0 before angle is the unused second axis; angle and direction then take p1 and p2, and three
// zeros fill the rest.
int32_t Vevuvez_Geometry_skew_laplacian(Geometry* g, int32_t axis, float angle, float direction, float start,
                                        float end, int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  return Laplacian(g, brim::kDeformSkew, axis, 0, angle, direction, 0, 0, 0, start, end, clamp, px, py, pz,
                   use_centre);
}

// amount is the only value in the slots; the zero before it is the second axis and the four after
// it are p2 to p4 and flag.
int32_t Vevuvez_Geometry_taper_laplacian(Geometry* g, int32_t axis, float amount, float start, float end,
                                         int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  return Laplacian(g, brim::kDeformTaper, axis, 0, amount, 0, 0, 0, 0, start, end, clamp, px, py, pz, use_centre);
}

// Same packing as taper, with the angle in p1; only the kind tells the two apart.
int32_t Vevuvez_Geometry_twist_laplacian(Geometry* g, int32_t axis, float angle, float start, float end,
                                         int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  return Laplacian(g, brim::kDeformTwist, axis, 0, angle, 0, 0, 0, 0, start, end, clamp, px, py, pz, use_centre);
}

// amplitude, frequency and phase fill p1 to p3, leaving zeros for p4 and flag.
int32_t Vevuvez_Geometry_warp_laplacian(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                        float frequency, float phase, float start, float end, int32_t clamp, float px,
                                        float py, float pz, int32_t use_centre) {
  return Laplacian(g, brim::kDeformWarp, axis, displace_axis, amplitude, frequency, phase, 0, 0, start, end, clamp,
                   px, py, pz, use_centre);
}

// The one deformer that uses every slot: decay goes into p4 and radial into flag. Its p2 is a
// wavelength where warp has a frequency, so the two calls are not interchangeable.
int32_t Vevuvez_Geometry_wave_laplacian(Geometry* g, int32_t axis, int32_t displace_axis, float amplitude,
                                        float wavelength, float phase, float decay, int32_t radial, float start,
                                        float end, int32_t clamp, float px, float py, float pz, int32_t use_centre) {
  return Laplacian(g, brim::kDeformWave, axis, displace_axis, amplitude, wavelength, phase, decay, radial, start,
                   end, clamp, px, py, pz, use_centre);
}

// The three coordinates are a centre here, packed like the pivots above. There is no axis and no
// range to normalise.
int32_t Vevuvez_Geometry_spherize(Geometry* g, float amount, float radius, float cx, float cy, float cz,
                                  int32_t use_centre) {
  const float c[3] = {cx, cy, cz};
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_spherize(m, amount, radius, c, use_centre); });
}

// iterations, strength and pin_boundary are forwarded unchecked, so a negative count has to be
// dealt with by the relaxation itself.
int32_t Vevuvez_Geometry_relax(Geometry* g, int32_t iterations, float strength, int32_t pin_boundary, float feature) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_relax(m, iterations, strength, pin_boundary, feature); });
}

// Takes no pin switch or feature value, unlike relax.
int32_t Vevuvez_Geometry_boundary_smooth(Geometry* g, int32_t iterations, float strength) {
  return brim::Api_geometry_in_place(
      g, [&](brim::Geometry* m) { brim::MeshOps_boundary_smooth(m, iterations, strength); });
}

int32_t Vevuvez_Geometry_set_vertex_positions(Geometry* g, const VectorArray* positions) {
  if (!g || !positions) return 0;
  const brim::VectorArray* p = brim::Api_vec3(positions);
  // The lambda has no return value for the frame, so it reports through this captured variable. It
  // stays 0 when the lambda is not run or the counts differ.
  int32_t done = 0;
  const int32_t ok = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    // Positions are matched to points by number, so the counts must be equal: an 8-point mesh
    // refuses both 7 and 9 positions and is left as it was.
    if (brim::VectorArray_length(p) == brim::Geometry_point_count(m)) done = brim::MeshOps_set_vertex_positions(m, p);
  });
  // Success needs both answers: ok from the in-place frame and done from the write itself. A count
  // mismatch alone gives 0.
  return ok && done ? 1 : 0;
}

int32_t Vevuvez_Geometry_match_size(Geometry* g, const MatchSizeOptions* options) {
  // Works on the handle directly so that marking it stale can depend on whether the mesh changed.
  brim::GeometryHandle* h = brim::Api_geometry(g);
  if (!h) return 0;
  // The hash stays valid when nothing moved.
  if (!brim::MeshOps_match_size(&h->geometry, reinterpret_cast<const brim::MatchSizeOptions*>(options))) return 0;
  // Reached only after the match reported a change. A return of 0 therefore covers both a null
  // handle and a mesh that did not move, and callers cannot tell these apart.
  brim::GeometryHandle_mark_stale(h);
  return 1;
}

// The source mesh is only read; the deformed copy comes back in a new handle. Both the mesh and
// the curves are required.
Geometry* Vevuvez_Geometry_deform_along_curves_ex(const Geometry* g, const Curves* curves, int32_t axis,
                                                  float position, float span) {
  if (!g || !curves) return nullptr;
  brim::DeformAlongCurvesOptions o;
  // Defaults are set before the three assignments so that any other option keeps a defined value.
  // axis is stored as given, without the clamp used by the _ex deformers.
  brim::DeformAlongCurvesOptions_init(&o);
  o.axis = axis;
  o.position = position;
  o.span = span;
  const brim::Geometry* mesh = brim::Api_mesh(g);
  const auto* set = reinterpret_cast<const brim::Curves*>(curves);
  return brim::Api_geometry_result(
[&](brim::Geometry* out) {
    // The deformer returns a mesh by value, so it is held in a local, moved into the frame's
    // output, and the local is then freed to release anything the move left behind.
    brim::Geometry built = brim::MeshOps_deform_along_curves_ex(mesh, set, &o);
    brim::Geometry_move(out, &built);
    brim::Geometry_free(&built);
  });
}

// Shorthand with position 0.5 and span 1; use the extended form to choose them.
Geometry* Vevuvez_Geometry_deform_along_curves(const Geometry* g, const Curves* curves, int32_t axis) {
  return Vevuvez_Geometry_deform_along_curves_ex(g, curves, axis, 0.5f, 1.0f);
}
