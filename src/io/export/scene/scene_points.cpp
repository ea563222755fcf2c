// The shared points of an export mesh: the vertices the conversion split
// from one geometry point (by normal, UV or colour) gathered back to that
// point, so formats with separate position indices keep the mesh whole.
#include <cstring>

#include "io/export/scene/scene.h"

namespace brim {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

bool Same_color(const ObjectsIOSceneMesh* m, uint32_t a, uint32_t b) {
  const float ca[3] = {m->color_r[a], m->color_g[a], m->color_b[a]};
  const float cb[3] = {m->color_r[b], m->color_g[b], m->color_b[b]};
  return std::memcmp(ca, cb, sizeof(ca)) == 0;
}

}  // namespace

bool ObjectsIO_scene_mesh_points(const ObjectsIOSceneMesh* mesh, bool split_colors, ObjectsIOScenePoints* points) {
  points->of_vertex.clear();
  points->first_vertex.clear();
  const uint64_t V = mesh->position_x.size();
  if (mesh->vertex_point.size() != V || V == 0) return false;
  uint32_t largest = 0;
  for (uint32_t p : mesh->vertex_point) largest = p > largest ? p : largest;
  const bool colors = split_colors && mesh->color_r.size() == V;
  // The last point made from each source point; with colours, earlier ones
  // of the same source are reached through `previous`.
  std::vector<uint32_t> last(static_cast<uint64_t>(largest) + 1, kNone);
  std::vector<uint32_t> previous;
  points->of_vertex.resize(V);
  for (uint64_t v = 0; v < V; ++v) {
    const uint32_t source = mesh->vertex_point[v];
    uint32_t found = kNone;
    for (uint32_t q = last[source]; q != kNone; q = colors ? previous[q] : kNone) {
      if (!colors || Same_color(mesh, points->first_vertex[q], static_cast<uint32_t>(v))) {
        found = q;
        break;
      }
    }
    if (found == kNone) {
      found = static_cast<uint32_t>(points->first_vertex.size());
      points->first_vertex.push_back(static_cast<uint32_t>(v));
      if (colors) previous.push_back(last[source]);
      last[source] = found;
    }
    points->of_vertex[v] = found;
  }
  if (points->first_vertex.size() == V) {
    points->of_vertex.clear();
    points->first_vertex.clear();
    return false;
  }
  return true;
}

}  // namespace brim
