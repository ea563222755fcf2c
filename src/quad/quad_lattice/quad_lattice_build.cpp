// The lattice edge table: edges from twin pairs (each open corner its
// own), the rotation kernel, corner signs and rotations, singular flags.
#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Numbers the carrier's edges from its half-edge twins, then works out how every corner reads its
// edge. The passes depend on their order: numbering fixes the endpoints and the edge count, the
// kernel launch covers that many edges, and the triangle pass combines endpoints and rotations
// into signs, frame turns and singular flags.
constexpr uint64_t kRotationInline = 4096;
constexpr uint64_t kRotationGrain = 4096;

}  // namespace

void QuadLattice_build(const QuadCarrier* carrier, const QuadFieldLevel* level, QuadLattice* lattice) {
  const uint32_t corner_count = static_cast<uint32_t>(carrier->corners.size());
  lattice->corner_edges.assign(corner_count, 0xFFFFFFFFu);
  lattice->edge_endpoints.clear();
  lattice->edge_flags.clear();
  for (uint32_t c = 0; c < corner_count; ++c) {
    const int32_t t = carrier->twins[c];
    // The lower corner of a twin pair creates the edge, so the higher one finds its twin's entry
    // already filled and copies it.
    if (t < 0 || static_cast<uint32_t>(t) > c) {
      lattice->corner_edges[c] = QuadLattice_edge_count(lattice);
      const uint32_t a = carrier->corners[c], b = carrier->corners[QuadCarrier_next_corner(c)];
      lattice->edge_endpoints.push_back(a < b ? a : b);
      lattice->edge_endpoints.push_back(a < b ? b : a);
      lattice->edge_flags.push_back(carrier->corner_flags[c]);
    } else {
      lattice->corner_edges[c] = lattice->corner_edges[static_cast<uint32_t>(t)];
    }
  }
  const uint32_t edges = QuadLattice_edge_count(lattice);
  lattice->edge_rotations.resize(edges);
  lattice->edge_axis_flags.resize(edges);
  QuadEdgeRotationContext rc{lattice, level};
  QuadField_launch(edges, kRotationInline, kRotationGrain,
                   [&rc](uint32_t, uint64_t lo, uint64_t hi) { QuadField_edge_rotation_range(&rc, lo, hi); });

  lattice->corner_signs.resize(corner_count);
  lattice->corner_rotations.resize(corner_count);
  const uint32_t triangles = corner_count / 3;
  lattice->singular_flags.assign(triangles, 0);
  for (uint32_t f = 0; f < triangles; ++f) {
    uint32_t r[3], l[3];
    bool plus[3];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t c = 3 * f + k;
      const uint32_t e = lattice->corner_edges[c];
      r[k] = lattice->edge_rotations[e] & 3u;
      plus[k] = carrier->corners[c] == lattice->edge_endpoints[2 * e];
      // Turn along the half-edge's own direction: against the edge it is the inverse, so r = 1
      // gives 3. Turns 1, 3, 0 sum to 4 and close; 1, 0, 0 do not, and the triangle is singular.
      l[k] = plus[k] ? r[k] : (4 - r[k]) & 3u;
      lattice->corner_signs[c] = plus[k] ? 1 : 255;
    }
    lattice->singular_flags[f] = (l[0] + l[1] + l[2]) % 4 != 0 ? 1 : 0;
    // A translation is held in the first endpoint's frame, so a reversed corner first turns by
    // r[k] into its own vertex's frame. Corner 1 then goes back over half-edge 0, corner 2 forward
    // over half-edge 2. With l[0] = 1 and corner 1 reversed at r = 2, the result is (4 - 1 + 2) &
    // 3 = 1.
    const auto own = [&](uint32_t k) { return plus[k] ? 0u : r[k]; };
    lattice->corner_rotations[3 * f] = static_cast<uint8_t>(own(0) & 3u);
    lattice->corner_rotations[3 * f + 1] = static_cast<uint8_t>((4 - l[0] + own(1)) & 3u);
    lattice->corner_rotations[3 * f + 2] = static_cast<uint8_t>((l[2] + own(2)) & 3u);
  }
}

}  // namespace brim
