// How many cables a line over the meshes or on the ground lays: its count
// plus its density over the area it covers, under the line's and the
// section's caps.
#include <cmath>

#include "cables/cables_section/cable_cables_section.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kSurfaceCableCap = 20000;
constexpr double kMaxDensity = 1000000.0;
constexpr float kMaxArea = 100000.0f;
// Base cables shorter than this in all count as none.
constexpr float kMinSourceLength = 1e-6f;

bool mesh_usable(const CableScene* scene) {
  const CableMeshScene* m = scene ? scene->mesh : nullptr;
  return m && m->bvh && m->corners && m->triangle_count > 0 && m->area_sums && m->run_area > 0.0f;
}

}  // namespace

uint32_t CableBuilder_surface_cable_count(const Curves* strands, const CablesSectionSettings* s,
                                          const CableScene* scene, CableSources* sources, int32_t* ok) {
  *ok = 1;
  if (!s || (s->on != 3 && s->on != 4)) return 0;
  double covered = 0.0;
  if (s->on == 3) {
    if (!mesh_usable(scene)) return 0;
    covered = scene->mesh->run_area;
  } else {
    const float area = std::isnan(s->area) ? 1.0f : std::fmin(std::fmax(s->area, 0.0f), kMaxArea);
    covered = kPi * double(area) * double(area);
    const float default_up[3] = {0.0f, 1.0f, 0.0f};
    if (strands) {
      if (!CableBuilder_sources_build(strands, 0, scene ? scene->up : default_up, sources)) {
        *ok = 0;
        return 0;
      }
      if (sources->cable_count > 0 && sources->total_length > kMinSourceLength)
        covered += 2.0 * double(area) * double(sources->total_length);
      else
        CableBuilder_sources_free(sources);
    }
  }
  const int32_t line_cap = s->max_count < 0 ? 0 : (s->max_count > 100000 ? 100000 : s->max_count);
  const int32_t cap = line_cap < kSurfaceCableCap ? line_cap : kSurfaceCableCap;
  const double density = std::isnan(s->density) ? 0.0 : std::fmin(std::fmax(double(s->density), 0.0), kMaxDensity);
  const double wanted = double(s->count) + density * covered;
  // Rounded only below the caps, so the conversion never leaves the range.
  if (!(wanted < double(cap))) return uint32_t(cap);
  return wanted <= 0.0 ? 0u : uint32_t(wanted + 0.5);
}

}  // namespace brim
