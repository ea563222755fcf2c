// Shared scaffolding of the in-place face rebuilds: the new arrays, built in
// full before the mesh is touched, and the commit that swaps them in.
#pragma once

#include <cstdint>

#include "meshops/offsets/offsets.h"

namespace brim {

// Carry-over of a UV or colour channel.
enum class OffsetChannel : int { kOff, kPerPoint, kPerCorner, kDrop };

struct OffsetBuild {
  uint64_t old_points, old_faces, old_corners;
  uint64_t new_points, new_faces, new_corners;
  VectorArray positions;  // new_points
  IntArray offsets;       // new_faces + 1
  IntArray corners;       // new_corners
  IntArray flags;         // new_corners when flags_on
  IntArray point_source, face_source, corner_source;
  int flags_on;
  OffsetChannel uv_mode, color_mode;
  VectorArray uvs, colors;  // per point: new_points (gathered, op may overwrite); per corner: remapped
  AttributeTable saved;
  int saved_on;
};

inline Vec3 Offset_v(float x, float y, float z) { return Vec3{x, y, z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return Vec3{a.x * s, a.y * s, a.z * s}; }
inline float Offset_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Offset_cross(Vec3 a, Vec3 b) {
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Unit vector, or zero when the length is exactly 0.
Vec3 Offset_normalize(Vec3 v);

// Reads the old counts and the survey (flags, channel layouts); copies the
// attribute table. 0 when the copy fails.
[[nodiscard]] int OffsetBuild_begin(OffsetBuild* b, const Geometry* g);
// Sizes every new array for the planned counts; the maps and the mesh
// arrays are then filled by the operation. 0 when memory runs out.
[[nodiscard]] int OffsetBuild_allocate(OffsetBuild* b, uint64_t points, uint64_t faces, uint64_t corners);
// After the maps are complete: per-point channels gathered through the
// point map, per-corner ones through the corner map. 0 on memory.
[[nodiscard]] int OffsetBuild_channels(OffsetBuild* b, const Geometry* g);
// Swaps the new arrays into g, rebuilds attributes and invalidates caches.
// Normals are left to the caller. Never fails once reached (an attribute
// rebuild that fails leaves the attributes cleared).
void OffsetBuild_commit(OffsetBuild* b, Geometry* g);
void OffsetBuild_free(OffsetBuild* b);
// Frees the build, and the face lists the operation fills for publishing,
// on every way out of an operation, committed or not.
struct OffsetBuildScope {
  OffsetBuild b;
  IntArray lists[3];
  OffsetBuildScope() {
    for (IntArray& l : lists) PodArray_init(AsPod(&l));
  }
  ~OffsetBuildScope() {
    OffsetBuild_free(&b);
    for (IntArray& l : lists) PodArray_free(AsPod(&l));
  }
};

// 1 sends the region inset through its serial reference pass (for tests
// that compare it with the parallel one); returns the previous setting.
int32_t Offset_set_inset_serial_region(int32_t on);
int32_t Offset_inset_serial_region();

// Empties the thread's current selection list and publishes the face lists
// in order (each moved in); stops at the first failing add.
void Offset_publish(Geometry* g, const char* const* keys, const char* const* labels, IntArray* lists, int n);

}  // namespace brim
