// Instances near the mesh vertices whose colour reaches a threshold in one
// of the chosen channels.
#include "geometry/record/geometry.h"
#include "instancing/proximity_select/proximity_select.h"
#include "instancing/proximity_sources/proximity_sources.h"
#include "instancing/selections/instancing_selections.h"

namespace brim {

namespace {

// Turns a vertex-colour test into an instance selection. The mesh entry point pairs each colour
// with a position, directly or through the corner's vertex, and passes both lists to the sample
// version. That one keeps the positions whose colour passes, lets Instancing_near_mask mark the
// instances near them and hands the mask to Instancing_emit_selection. Scratch arrays live in a
// SampleScope, so an early return also frees them.
struct SampleScope {
  VectorArray positions;
  VectorArray colors;
  VectorArray qualifying;
  // Starts empty so that the destructor has a defined value to free when a return comes before the
  // mask is filled.
  BitArray mask{nullptr, 0, 0};
  SampleScope() {
    VectorArray_init(&positions);
    VectorArray_init(&colors);
    VectorArray_init(&qualifying);
  }
  ~SampleScope() {
    VectorArray_free(&positions);
    VectorArray_free(&colors);
    VectorArray_free(&qualifying);
    BitArray_free(&mask);
  }
  SampleScope(const SampleScope&) = delete;
  SampleScope& operator=(const SampleScope&) = delete;
};

}  // namespace

int Instancing_select_near_colors(const Instancing* inst, const VectorArray* sample_positions,
                                  const VectorArray* sample_colors, int32_t use_red, int32_t use_green,
                                  int32_t use_blue, float threshold, float radius, int32_t invert, IntArray* out) {
  if (!sample_positions || !sample_colors || !out || !Instancing_is_valid(inst)) return 0;
  const uint64_t count = VectorArray_length(sample_positions);
  // Colours and positions are paired by index, so lists of different length are refused.
  if (VectorArray_length(sample_colors) != count) return 0;
  SampleScope s;
  for (uint64_t j = 0; j < count; ++j) {
    const Vec3 c = VectorArray_get(sample_colors, j);
    // The test is inclusive and one chosen channel is enough. With red and blue on and threshold
    // 0.5, colour (0.2, 0.9, 0.5) passes through blue while its green is ignored. With no channel
    // on, nothing qualifies.
    const bool qualifies =
        (use_red && c.x >= threshold) || (use_green && c.y >= threshold) || (use_blue && c.z >= threshold);
    if (qualifies && !VectorArray_push(&s.qualifying, VectorArray_get(sample_positions, j))) return 0;
  }
  const uint64_t n = inst->points.count;
  // No sample means no search, but the mask still gets one clear bit per instance so that invert
  // goes through the same last step.
  if (VectorArray_length(&s.qualifying) == 0) {
    if (!BitArray_init_fill(&s.mask, n, 0)) return 0;
    return Instancing_emit_selection(&s.mask, invert, out);
  }
  // A radius not above 0 goes to the tree: 0 keeps the instances on a
  // sample, a negative one none.
  if (!Instancing_near_mask(&s.qualifying, inst, radius, 1, 0, &s.mask)) return 0;
  return Instancing_emit_selection(&s.mask, invert, out);
}

int Instancing_select_by_vertex_color(const Instancing* inst, const Geometry* mesh, int32_t use_red,
                                      int32_t use_green, int32_t use_blue, float threshold, float radius,
                                      int32_t invert, IntArray* out) {
  if (!mesh || !out || !mesh->has_colors || !Instancing_is_valid(inst)) return 0;
  const uint64_t colors = VectorArray_length(&mesh->colors);
  const uint64_t points = Geometry_point_count(mesh);
  const uint64_t corners = Geometry_corner_count(mesh);
  // Vertex colours win when both counts fit. A cube with 8 vertices and 24 corners reads 24
  // colours per corner and 8 per vertex.
  const bool per_corner = colors == corners && colors != points;
  SampleScope s;
  if (!VectorArray_reserve(&s.positions, colors) || !VectorArray_reserve(&s.colors, colors)) return 0;
  for (uint64_t j = 0; j < colors; ++j) {
    const int64_t point = per_corner ? mesh->corner_points.data[j] : static_cast<int64_t>(j);
    // Skipping before either push keeps the two lists equally long, which the length check in
    // Instancing_select_near_colors needs.
    if (point < 0 || static_cast<uint64_t>(point) >= points) continue;
    if (!VectorArray_push(&s.positions, VectorArray_get(&mesh->positions, static_cast<uint64_t>(point))) ||
        !VectorArray_push(&s.colors, VectorArray_get(&mesh->colors, j)))
      return 0;
  }
  return Instancing_select_near_colors(inst, &s.positions, &s.colors, use_red, use_green, use_blue, threshold, radius,
                                       invert, out);
}

}  // namespace brim
