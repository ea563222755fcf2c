// Shared pieces of the offsets and the face extrusion: the rules they give
// the rebuild record, vector helpers, and the face lists they publish.
#pragma once

#include <cstdint>

#include "geometry/rebuild/rebuild.h"
#include "meshops/offsets/offsets.h"

namespace brim {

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

// Starts a rebuild of g for the planned counts with the offsets' rules:
// flags written by the operation (one per new corner) when g has one per
// corner, else dropped; edge attributes back to zero, other domains emptied;
// normals left to the operation. 0 when memory runs out.
[[nodiscard]] int Offset_rebuild_begin(Rebuild* b, const Geometry* g, uint64_t points, uint64_t faces,
                                       uint64_t corners);
// Rebuild_commit, and a table without entries is cleared as the offsets
// always did (its version moves on).
[[nodiscard]] int Offset_commit(Rebuild* b, Geometry* g);
// Supplies the record's new mesh (positions and faces filled) with fresh
// point normals, to be installed by the commit, so that an operation whose
// result carries new normals fails before it changes the mesh. 0 on memory.
[[nodiscard]] int Offset_record_normals(Rebuild* b);
// Carries the channels into the record and finishes its UVs there the way
// Offset_finish_uvs does on a rebuilt mesh (with the record's face and
// point maps when `with_maps`), so that the commit installs them and a
// failure comes before the mesh changes. 1 without UVs; 0 on memory.
[[nodiscard]] int Offset_record_uvs(Rebuild* b, const Geometry* g, const UvFaceFrame* frames, bool with_maps,
                                    const IntArray* side_faces);
// True when g's UVs are per point or per corner, so that frames can be
// made from them (and an operation that needs them must have them).
bool Offset_uvs_usable(const Geometry* g);
// Whether the rebuild writes flags.
inline bool Offset_flags_on(const Rebuild& b) { return b.flags_rule == RebuildChannelRule::kSupplied; }
// True when the cached topology is current and every edge has two faces.
bool Offset_closed_by_topology(const Geometry* g);

// Writes a rebuild's faces in order once Rebuild_begin has sized them: a
// face opens with its source face, then takes its corners with their source
// corners (and a flag each when the rebuild writes flags); close() ends the
// offsets after the last face.
struct OffsetFaceWriter {
  Rebuild* b;
  bool flags_on;
  uint64_t faces = 0, corners = 0;
  uint64_t open_face(uint64_t source) {
    b->face_offsets.data[faces] = static_cast<int32_t>(corners);
    b->face.source.data[faces] = static_cast<int32_t>(source);
    return faces++;
  }
  void put(uint32_t point, uint64_t source, int32_t flag) {
    b->corner_points.data[corners] = static_cast<int32_t>(point);
    b->corner.source.data[corners] = static_cast<int32_t>(source);
    if (flags_on) b->flags.data[corners] = flag;
    ++corners;
  }
  void close() { b->face_offsets.data[faces] = static_cast<int32_t>(corners); }
  // Copies g's faces not marked in is_taken as they stand, in face order,
  // their corners' flags with them: the faces an operation leaves alone
  // come first in its rebuild.
  void keep_untaken(const Geometry* g, const uint8_t* is_taken) {
    const int32_t* off = g->face_offsets.data;
    const int32_t* cp = g->corner_points.data;
    const int32_t* flags = g->corner_flags.data;
    for (uint64_t f = 0, F = Geometry_face_count(g); f < F; ++f) {
      if (is_taken[f]) continue;
      open_face(f);
      const uint64_t end = static_cast<uint32_t>(off[f + 1]);
      for (uint64_t k = static_cast<uint32_t>(off[f]); k < end; ++k)
        put(static_cast<uint32_t>(cp[k]), k, flags_on ? flags[k] : 0);
    }
  }
};

// 1 sends the region inset through its serial reference pass (for tests
// that compare it with the parallel one); returns the previous setting.
int32_t Offset_set_inset_serial_region(int32_t on);
int32_t Offset_inset_serial_region();

// Names the rebuild's first n lists as face selections for Rebuild_publish.
void Offset_name_lists(Rebuild* b, const char* const* keys, const char* const* labels, int n);

}  // namespace brim
