// Content hashes of a Geometry, 64-bit, used as cache keys and to notice
// edits. They are only comparable inside one process: the underlying byte
// hash picks a processor-specific routine, so never persist them.
//
// Geometry_hash sees the whole mesh, attributes too. Geometry_shape_hash
// sees only what shapes it: points, normals, corner flags and faces. The
// content hashes split the mesh into six aspects. Arrays are hashed as pool
// tasks, the caller waiting; nothing is written.
#pragma once

#include <cstdint>

namespace brim {

struct Geometry;

// Third folding constant of the Geometry hashes, next to kHashK1/kHashK2.
inline constexpr uint64_t kGeometryK3 = 0xba081331fae974c6ull;
// Seed of the array hashes, and the hash of a null mesh.
inline constexpr uint64_t kGeometryHashSeed = 0x243f6a8885a308d3ull;

// One value per aspect; `whole` is currently the topology value again.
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

// Hash of points, faces, corner flags, every enabled channel and the
// attributes. kGeometryHashSeed for null.
uint64_t Geometry_hash(const Geometry* g);
// Hash of points, enabled normals, corner flags and faces only; uvs,
// colours and attributes are left out. kGeometryHashSeed for null.
uint64_t Geometry_shape_hash(const Geometry* g);
// All six aspects from a single pass. It looks at what the selective form
// looks at, plus the face "material_slot" attribute in `colors`, yet the
// numbers differ from it, so never mix values of the two. No-op for a null
// out.
void Geometry_content_hashes(const Geometry* g, GeometryContentHashes* out);
// Computes just the aspects in `flags`, leaving the other fields alone.
void Geometry_content_hashes_select(const Geometry* g, GeometryContentHashes* out, uint32_t flags);

}  // namespace brim
