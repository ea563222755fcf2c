// Source: the opacity cut's prepared mesh. The triangulation, a UV vertex per
// distinct (point, UV) pair in texture pixels, the UV edges between
// triangles, and the split of the triangles into cards: edge-connected sets
// whose UV triangles neither overlap nor put two vertices on one position,
// so that each card is cut as one flat piece.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/record/geometry.h"
#include "opacity/contour_trace/contour_trace.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {

struct Source {
  const Geometry* geometry = nullptr;  // borrowed
  MeshTriangles triangles{};           // owned; freed with the record
  uint32_t triangle_count = 0;
  std::vector<uint32_t> corner_vertex;  // 3 per triangle
  std::vector<uint32_t> corner_edge;    // side k joins corners k and k + 1
  std::vector<double> vertex_x, vertex_y;  // u * width, v * height
  std::vector<uint32_t> edge_low, edge_high, edge_first, edge_second;  // second: UINT32_MAX for none
  std::vector<double> triangle_area;
  std::vector<uint8_t> triangle_sliver;
  std::vector<uint32_t> triangle_card;
  uint32_t card_count = 0;
  std::vector<uint32_t> card_start;
  std::vector<uint32_t> card_triangles;
  uint8_t uv_per_corner = 0;
  // The shape of the mesh it was prepared from: a cached record whose
  // counts or UV layout differ from a mesh's is not that mesh's.
  uint64_t point_count = 0, corner_count = 0, face_count = 0;

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() { MeshTriangles_free(&triangles); }
};

// A cleared record and its reference counts in one allocation.
std::shared_ptr<Source> Source_make();
// Frees the triangulation and empties every list.
void Source_clear(Source* source);
// to takes from's lists with `geometry` as its mesh; the triangulation is
// deep-copied (false when that fails). Throws std::bad_alloc for the lists.
bool Source_copy(const Source& from, const Geometry* geometry, Source* to);
// Whether a prepared record fits the mesh: the same point, corner and face
// counts and UV layout.
bool Source_matches(const Source& source, const Geometry* geometry);

// Builds out (cleared first) from the mesh; only the image's width and
// height are read. false when the triangulation fails. Throws
// std::bad_alloc.
bool Source_prepare(const Geometry* geometry, const OpacityCutImage* image, Source* out);

// Keys of UV positions quantised to 1/256 pixel: one UV vertex, and a
// triangle's three vertices in any order (never all ones).
uint64_t Source_corner_key(const Source* source, uint32_t vertex);
uint64_t Source_triangle_key(const Source* source, uint32_t triangle);

// Shrunken UV triangle with its box, for the overlap tests.
struct SourceShrunk {
  double x[3], y[3];
  double min_x, min_y, max_x, max_y;
};
// Separating-axis test on shrunken triangles; touching counts as apart.
bool Source_triangles_overlap(const SourceShrunk& a, const SourceShrunk& b);

}  // namespace brim
