// Tilted cuts, one single-plane cut per position.
#include <cfloat>
#include <cmath>

#include "cut/clip/cut_clip.h"
#include "cut/helpers/cut_helpers.h"
#include "cut/planar_cut/planar_cut.h"
#include "geometry/edit/geometry_edit.h"
#include "geometry/normals/normals.h"

namespace brim {

namespace {
// Applied after scaling, so a product that overflows becomes 0 as well.
float Finite0(float v) { return std::isfinite(v) ? v : 0.0f; }
}  // namespace

// Works out one offset, tilt and gap per position and hands each to PlanarCut_execute as an
// ordinary single cut. In mode 3 the cuts all read the input and their slabs are appended; in the
// other modes each cut reads the previous result. Neither pointer is tested, so g and options must
// be valid.
Geometry PlanarCut_scattered(const Geometry* g, const PlanarCutOptions* options, PlanarCutStatus* status) {
  PlanarCutOptions o = *options;
  // Fresh point normals are put on a copy once, and the single cuts then carry them along.
  // Clearing recompute_normals keeps the nested call out of this branch, so it nests one level
  // deep.
  if (o.recompute_normals && o.fill_mode >= 0) {
    Geometry copy;
    Geometry_init(&copy);
    if (!Geometry_copy(g, &copy)) {
      if (status) *status = kPlanarCutOutOfMemory;
      return copy;
    }
    VectorArray fresh = Cut_triangle_vertex_normals(g);
    if (fresh.count != Geometry_point_count(g)) {
      VectorArray_free(&fresh);
      Geometry_free(&copy);
      Geometry_init(&copy);
      if (status) *status = kPlanarCutOutOfMemory;
      return copy;
    }
    VectorArray_free(&copy.normals);
    copy.normals = fresh;
    copy.has_normals = fresh.count > 0;
    o.recompute_normals = 0;
    Geometry out = PlanarCut_scattered(&copy, &o, status);
    Geometry_free(&copy);
    return out;
  }
  PlanarCutStatus local = kPlanarCutDone;
  // Lets the code below write the status without testing for null.
  if (!status) status = &local;
  *status = kPlanarCutDone;
  const Vec3 n = PlanarCut_plane_normal(&o);
  const uint64_t np = Geometry_point_count(g);
  float pmin = FLT_MAX, pmax = -FLT_MAX;
  for (uint64_t i = 0; i < np; ++i) {
    const float d = n.x * g->positions.x.data[i] + n.y * g->positions.y.data[i] + n.z * g->positions.z.data[i];
    pmin = std::fmin(pmin, d);
    pmax = std::fmax(pmax, d);
  }
  Vec3 anchor;
  float gap, spacing, gap_min, gap_max;
  if (o.relative) {
    float v = o.position;
    v = !std::isfinite(v) ? 0.5f : (v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f);
    const float range = pmax - pmin;
    const float a = pmin + v * range;
    // The point on the normal's line at distance a: with projections from 0 to 10, position 0.5
    // and normal (0, 0, 1) it is (0, 0, 5).
    anchor = Vec3{a * n.x, a * n.y, a * n.z};
    gap = Finite0(o.gap * range);
    spacing = Finite0(o.spacing * range);
    gap_min = Finite0(o.gap_min * range);
    gap_max = Finite0(o.gap_max * range);
  } else {
    const bool ok = std::isfinite(o.origin[0]) && std::isfinite(o.origin[1]) && std::isfinite(o.origin[2]);
    anchor = ok ? Vec3{o.origin[0], o.origin[1], o.origin[2]} : Vec3{0, 0, 0};
    gap = Finite0(o.gap);
    spacing = Finite0(o.spacing);
    gap_min = Finite0(o.gap_min);
    gap_max = Finite0(o.gap_max);
  }
  uint32_t count = o.count == 0 ? 1 : (o.count > kPlanarCutMaxCuts ? kPlanarCutMaxCuts : o.count);
  if (o.mode == 1) count = 1;
  // Centres the row on the anchor: 3 cuts with spacing 2 start at -2 and fall at -2, 0 and 2.
  const float s0 = o.centered && count > 1 ? -static_cast<float>(count - 1) * spacing * 0.5f : 0.0f;
  const float jitter = Cut_clamp01(o.jitter);
  // Carries the lengths already scaled, because o still holds the fractions when relative is set.
  PlanarCutOptions gaps = o;
  gaps.gap_min = gap_min;
  gaps.gap_max = gap_max;
  gaps.gap = gap;

  Geometry result;
  Geometry_init(&result);
  const uint64_t corner_limit = PlanarCut_corner_limit();
  for (uint32_t j = 0; j < count; ++j) {
    const float u = Cut_hash01(PlanarCut_jitter_key(j));
    // The hash depends on j alone, so repeated runs place the cuts alike. With spacing 2, jitter
    // 0.5 and u = 0.75 the shift is 0.5 * 2 * 0.5 * 0.5 = 0.25.
    const float f = static_cast<float>(j) * spacing + s0 + (2.0f * u - 1.0f) * std::fabs(spacing) * 0.5f * jitter;
    PlanarCutOptions cut = o;
    cut.origin[0] = anchor.x + f * n.x;
    cut.origin[1] = anchor.y + f * n.y;
    cut.origin[2] = anchor.z + f * n.z;
    const Vec3 tn = PlanarCut_tilt_normal(n, j, o.tilt);
    cut.normal[0] = tn.x;
    cut.normal[1] = tn.y;
    cut.normal[2] = tn.z;
    cut.gap = PlanarCut_gap_width(&gaps, j);
    // The settings from here on are already worked into the origin, normal and gap. Leaving them
    // set would apply them twice, and a tilt above 0 would send the cut straight back here.
    cut.rotation_deg[0] = cut.rotation_deg[1] = cut.rotation_deg[2] = 0.0f;
    cut.spacing = 0.0f;
    cut.count = 1;
    cut.jitter = 0.0f;
    cut.tilt = 0.0f;
    cut.random_gap = 0;
    cut.recompute_normals = 0;
    cut.relative = 0;
    cut.centered = 0;
    PlanarCutStatus why = kPlanarCutDone;
    if (o.mode == 3) {
      Geometry slab = PlanarCut_execute(g, &cut, &why);
      // Only these two statuses abandon the slabs gathered so far. A plane that keeps nothing adds
      // an empty slab and the loop goes on.
      if (why == kPlanarCutOutOfMemory || why == kPlanarCutPastLimit) {
        Geometry_free(&slab);
        Geometry_free(&result);
        Geometry_init(&result);
        *status = why;
        return result;
      }
      // The gathered slabs obey the same bound as one cut's output.
      if (Geometry_corner_count(&result) + Geometry_corner_count(&slab) > corner_limit ||
          Geometry_point_count(&result) + Geometry_point_count(&slab) > corner_limit) {
        Geometry_free(&slab);
        Geometry_free(&result);
        Geometry_init(&result);
        *status = kPlanarCutPastLimit;
        return result;
      }
      Geometry_append(&result, &slab);
      Geometry_free(&slab);
    } else {
      // The next mesh is complete before it replaces result, which is still the input during the
      // call.
      Geometry next = PlanarCut_execute(j == 0 ? g : &result, &cut, &why);
      Geometry_move(&result, &next);
      Geometry_free(&next);
      // Stops at the first empty mesh, as another cut would be refused and hide the reason
      // recorded here.
      if (Geometry_face_count(&result) == 0) {
        *status = why == kPlanarCutDone ? kPlanarCutNothingKept : why;
        break;
      }
    }
  }
  // Catches mode 3 when no slab had any faces, since the loop itself does not record that.
  if (Geometry_face_count(&result) == 0 && *status == kPlanarCutDone) *status = kPlanarCutNothingKept;
  // Reached with fill_mode < 0 alone, because the branch at the top clears the flag otherwise. The
  // single cuts ran without recomputing, so this is done once on the finished mesh.
  if (o.recompute_normals && Geometry_face_count(&result) > 0) {
    VectorArray fresh = MeshOps_vertex_normals(&result);
    VectorArray_free(&result.normals);
    result.normals = fresh;
    result.has_normals = fresh.count > 0;
  }
  Geometry_invalidate(&result);
  return result;
}

}  // namespace brim
