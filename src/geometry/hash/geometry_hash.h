// 64-bit content hashes of a Geometry, for cache keys and change detection
// within one process (the byte hash chooses its block routine by processor,
// so values are never written to files).
//
// Geometry_hash covers everything that defines the mesh, attributes
// included; Geometry_shape_hash the positions, normals, corner flags and
// faces; the content hashes six separate aspects. Streams are hashed by pool
// tasks while the caller waits; the mesh is only read.
#pragma once

#include <cstdint>

namespace brim {

struct Geometry;

inline constexpr uint64_t kGeometryK3 = 0xba081331fae974c6ull;
// Seed of the array hashes, and the hash of a null mesh.
inline constexpr uint64_t kGeometryHashSeed = 0x243f6a8885a308d3ull;

// Topology, points, normals, uvs, colours, and whole (equal to topology).
struct GeometryContentHashes {
  uint64_t topology;
  uint64_t points;
  uint64_t normals;
  uint64_t uvs;
  uint64_t colors;
  uint64_t whole;
};

// Selection bits of Geometry_content_hashes_select.
inline constexpr uint32_t kGeometryHashTopology = 1;
inline constexpr uint32_t kGeometryHashPoints = 2;
inline constexpr uint32_t kGeometryHashNormals = 4;
inline constexpr uint32_t kGeometryHashUvs = 8;
inline constexpr uint32_t kGeometryHashColors = 16;
inline constexpr uint32_t kGeometryHashWhole = 32;

// Positions, faces, corners, corner flags, the channels whose flags are set
// and the attribute table. kGeometryHashSeed for null.
uint64_t Geometry_hash(const Geometry* g);
// Positions, normals (when flagged), corner flags and faces; uvs, colours and
// attributes do not take part. kGeometryHashSeed for null.
uint64_t Geometry_shape_hash(const Geometry* g);
// All six in one pass over every array. Its values cover the same inputs as
// the selective routine (plus the face "material_slot" attribute in the
// colours value) but differ from its values: compare only values of one
// routine. Nothing for a null out.
void Geometry_content_hashes(const Geometry* g, GeometryContentHashes* out);
// Only the values whose bit is set; the other fields stay as they are.
void Geometry_content_hashes_select(const Geometry* g, GeometryContentHashes* out, uint32_t flags);

}  // namespace brim
