// The lattice edge table over the quad builder's carrier: one edge per
// carrier edge with the quarter-turn rotation between its endpoints'
// frames, and per corner how its half-edge sees that edge.
#pragma once

#include <cstdint>
#include <vector>

namespace brim {

struct QuadCarrier;
struct QuadFieldLevel;

// Translations pack two i32 (u low, v high); word arithmetic wraps per
// component.
struct QuadLattice {
  std::vector<uint32_t> corner_edges;      // per corner
  std::vector<uint32_t> edge_endpoints;    // 2 per edge, smaller id first
  std::vector<uint8_t> edge_flags;         // corner flag of the creating half-edge
  std::vector<uint8_t> edge_zero_marks;    // translation forced to zero
  std::vector<uint8_t> edge_axis_flags;    // runs closer to the first endpoint's second axis
  std::vector<uint8_t> edge_rotations;     // 0..3
  std::vector<uint64_t> edge_translations;
  std::vector<uint8_t> corner_signs;       // 1 along first -> second, 255 against
  std::vector<uint8_t> corner_rotations;   // 0..3 into the triangle's first corner frame
  std::vector<uint8_t> singular_flags;     // per triangle
};

inline uint32_t QuadLattice_edge_count(const QuadLattice* l) {
  return static_cast<uint32_t>(l->edge_endpoints.size() / 2);
}

inline uint64_t QuadLattice_pack(int32_t u, int32_t v) {
  return static_cast<uint64_t>(static_cast<uint32_t>(u)) | (static_cast<uint64_t>(static_cast<uint32_t>(v)) << 32);
}
inline int32_t QuadLattice_u(uint64_t t) { return static_cast<int32_t>(static_cast<uint32_t>(t)); }
inline int32_t QuadLattice_v(uint64_t t) { return static_cast<int32_t>(static_cast<uint32_t>(t >> 32)); }

// k quarter turns of (u, v), each (u, v) -> (-v, u), in wrapping words.
inline uint64_t QuadLattice_rotate(uint64_t t, uint32_t k) {
  uint32_t u = static_cast<uint32_t>(t), v = static_cast<uint32_t>(t >> 32);
  for (uint32_t i = 0; i < (k & 3u); ++i) {
    const uint32_t nu = 0u - v;
    v = u;
    u = nu;
  }
  return static_cast<uint64_t>(u) | (static_cast<uint64_t>(v) << 32);
}

// Rebuilds every field but the zero marks and translations (the callers
// size those to the edge count) from a carrier with twins and the level
// sharing its vertex ids (positions, normals, orientations read). The
// rotation kernel runs inline up to 4096 edges or in serial mode.
void QuadLattice_build(const QuadCarrier* carrier, const QuadFieldLevel* level, QuadLattice* lattice);

}  // namespace brim

namespace brim {

// Per-vertex feature information of the carrier and the facing vertex
// pairs of thin strips wide enough for a quad row.
struct QuadFeatureAnalysis {
  std::vector<uint8_t> kinds;            // 0 regular, 1 crease, 2 corner
  std::vector<float> tangents;           // 3 per vertex, zero for regular
  std::vector<uint32_t> row_offsets;     // feature neighbours, n + 1
  std::vector<uint32_t> row_entries;
  std::vector<uint32_t> crossing_pairs;  // 2 per pair, smaller first
  uint32_t released_pairs = 0;
};

// Kinds, tangents and rows from the flagged half-edges; creases closer
// than 0.15 h to a parallel crease of another chain lose the shorter
// chain (flags cleared in the carrier but on the open boundary), wider
// strips under 0.9 h keep their facing pairs.
void QuadLattice_analyse_features(QuadCarrier* carrier, const QuadFieldLevel* level0, float h,
                                  QuadFeatureAnalysis* out);
// Forces one unit step across each strip on the pair's lattice edge:
// the translation component of the first endpoint's axis nearer across
// the crease.
void QuadLattice_crossing_steps(const QuadFeatureAnalysis* analysis, const QuadFieldLevel* level0,
                                QuadLattice* lattice);

// ------------------------------------------------------------ split

// Splits every non-zero-marked edge whose translation has a component of
// magnitude 2 or more at a midpoint vertex carrying half the translation,
// refines the carrier, rebuilds the lattice and carries the translations
// over (unresolved edges keep (0, 0)); at most six rounds. Every split
// vertex also gets a kind (1 on a flagged edge) and, when feature_tangents
// is given, a zero tangent. Returns the number of vertices added.
uint32_t QuadBuilder_split_stretched(QuadCarrier* carrier, QuadFieldLevel* level, std::vector<uint8_t>* kinds,
                                     QuadLattice* lattice, float s, std::vector<float>* feature_tangents);

// ------------------------------------------------------------ extraction

// w0 + w1 + w2 of triangle t: (0, 0) when its translations close.
uint64_t QuadLattice_triangle_residual(const QuadLattice* lattice, uint32_t t);
// Twice the signed lattice area over closed non-singular triangles.
int64_t QuadLattice_area2(const QuadLattice* lattice, uint32_t triangle_count);

// The runtime disjoint sets under the lattice's names: union points the
// larger root at the smaller, so a set's root is its smallest member.
uint32_t DisjointSet_find(uint32_t* parents, uint32_t a);
void DisjointSet_union(uint32_t* parents, uint32_t a, uint32_t b);

struct QuadExtraction {
  std::vector<uint32_t> quads;                   // 4 per quad
  std::vector<float> positions, normals, tangents;  // 3 per quad vertex
  std::vector<uint8_t> kinds, boundary;          // per quad vertex
  uint32_t residual = 0, flipped = 0, big = 0, zero = 0, skew = 0;
  size_t halves = 0;
  uint32_t single = 0, multi = 0, badpair = 0;
};

// Quads read off the lattice: vertices joined by zero translations
// collapse, unit half squares pair across their diagonals. Tangents are 3
// per carrier vertex (a vertex past their end has none).
void QuadLattice_extract(const QuadCarrier* carrier, const QuadLattice* lattice, const QuadFieldLevel* level0,
                         const std::vector<uint8_t>& kinds, const std::vector<float>& feature_tangents,
                         QuadExtraction* out);

}  // namespace brim
