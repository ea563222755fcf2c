// Instances near the mesh vertices whose colour reaches a threshold in one
// of the chosen channels.
#include "geometry/record/geometry.h"
#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_sources/proximity_sources.h"
#include "instancing/selections/instancing_selections.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

constexpr uint32_t kColorTreeLeafSize = 16;

struct SampleScope {
  VectorArray positions;
  VectorArray colors;
  VectorArray qualifying;
  BitArray mask{nullptr, 0, 0};
  KdTree tree;
  KdNeighbors nearest;
  SampleScope() {
    VectorArray_init(&positions);
    VectorArray_init(&colors);
    VectorArray_init(&qualifying);
    KdTree_init(&tree);
    KdNeighbors_init(&nearest);
  }
  ~SampleScope() {
    VectorArray_free(&positions);
    VectorArray_free(&colors);
    VectorArray_free(&qualifying);
    BitArray_free(&mask);
    KdTree_free(&tree);
    KdNeighbors_free(&nearest);
  }
  SampleScope(const SampleScope&) = delete;
  SampleScope& operator=(const SampleScope&) = delete;
};

// The near mask where the field refuses (a radius not above 0): the
// nearest source point per instance, one without an answer being
// infinitely far.
int Near_by_tree(const VectorArray* source, const Instancing* inst, float radius, SampleScope& s) {
  const uint64_t n = inst->points.count;
  if (!Proximity_mask_clear(&s.mask, n)) return 0;
  KdTree_build(&s.tree, source, kColorTreeLeafSize);
  if (KdTree_is_empty(&s.tree)) return 1;
  KdTree_nearest_each(&s.tree, &inst->points.positions, nullptr, 1, &s.nearest);
  const uint64_t m = s.nearest.distances.count < n ? s.nearest.distances.count : n;
  for (uint64_t i = 0; i < m; ++i)
    if (s.nearest.indices.data[i] >= 0 && radius >= s.nearest.distances.data[i]) BitArray_set(&s.mask, i, 1);
  return 1;
}

}  // namespace

int Instancing_select_near_colors(const Instancing* inst, const VectorArray* sample_positions,
                                  const VectorArray* sample_colors, int32_t use_red, int32_t use_green,
                                  int32_t use_blue, float threshold, float radius, int32_t invert, IntArray* out) {
  if (!sample_positions || !sample_colors || !out || !Instancing_is_valid(inst)) return 0;
  const uint64_t count = VectorArray_length(sample_positions);
  if (VectorArray_length(sample_colors) != count) return 0;
  SampleScope s;
  for (uint64_t j = 0; j < count; ++j) {
    const Vec3 c = VectorArray_get(sample_colors, j);
    const bool qualifies =
        (use_red && c.x >= threshold) || (use_green && c.y >= threshold) || (use_blue && c.z >= threshold);
    if (qualifies && !VectorArray_push(&s.qualifying, VectorArray_get(sample_positions, j))) return 0;
  }
  const uint64_t n = inst->points.count;
  if (VectorArray_length(&s.qualifying) == 0) {
    if (!BitArray_init_fill(&s.mask, n, 0)) return 0;
    return Instancing_emit_selection(&s.mask, invert, out);
  }
  if (!Instancing_select_near(&s.qualifying, inst, radius, 1, &s.mask) && !Near_by_tree(&s.qualifying, inst, radius, s))
    return 0;
  return Instancing_emit_selection(&s.mask, invert, out);
}

int Instancing_select_by_vertex_color(const Instancing* inst, const Geometry* mesh, int32_t use_red,
                                      int32_t use_green, int32_t use_blue, float threshold, float radius,
                                      int32_t invert, IntArray* out) {
  if (!mesh || !out || !mesh->has_colors || !Instancing_is_valid(inst)) return 0;
  const uint64_t colors = VectorArray_length(&mesh->colors);
  const uint64_t points = Geometry_point_count(mesh);
  const uint64_t corners = Geometry_corner_count(mesh);
  const bool per_corner = colors == corners && colors != points;
  SampleScope s;
  if (!VectorArray_reserve(&s.positions, colors) || !VectorArray_reserve(&s.colors, colors)) return 0;
  for (uint64_t j = 0; j < colors; ++j) {
    const int64_t point = per_corner ? mesh->corner_points.data[j] : static_cast<int64_t>(j);
    if (point < 0 || static_cast<uint64_t>(point) >= points) continue;
    if (!VectorArray_push(&s.positions, VectorArray_get(&mesh->positions, static_cast<uint64_t>(point))) ||
        !VectorArray_push(&s.colors, VectorArray_get(&mesh->colors, j)))
      return 0;
  }
  return Instancing_select_near_colors(inst, &s.positions, &s.colors, use_red, use_green, use_blue, threshold, radius,
                                       invert, out);
}

}  // namespace brim
