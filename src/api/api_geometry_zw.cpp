// Geometry handles: the flat mesh exchange with the scripting layer and the
// single-channel writes.
#include <cstddef>
#include <type_traits>

#include "api/api_geometry_frame.h"
#include "geometry/exchange/zw_exchange.h"

using brim::Api_geometry;
using brim::Api_handle;
using brim::Api_mesh;

namespace {

// The scripting layer builds the descriptor itself: its layout is fixed.
static_assert(std::is_standard_layout_v<ZwMesh> && sizeof(ZwMesh) == sizeof(brim::ZwMesh));
// Each use checks one field at one offset in both structs. Equal total size alone would let two
// swapped fields through, and In would then read the wrong array. The field's name is the assert
// message.
#define BRIM_ZW_FIELD(f, off) \
  static_assert(offsetof(ZwMesh, f) == (off) && offsetof(brim::ZwMesh, f) == (off), #f)
BRIM_ZW_FIELD(point_count, 0);
BRIM_ZW_FIELD(face_count, 8);
BRIM_ZW_FIELD(corner_count, 16);
BRIM_ZW_FIELD(uv_count, 24);
// The flags step by 4 bytes from 32 to 48. The next field starts at 56 rather than 52, which keeps
// the 8-byte fields after it aligned.
BRIM_ZW_FIELD(has_point_normals, 32);
BRIM_ZW_FIELD(has_uvs, 36);
BRIM_ZW_FIELD(has_colors, 40);
BRIM_ZW_FIELD(has_corner_flags, 44);
BRIM_ZW_FIELD(has_corner_normals, 48);
BRIM_ZW_FIELD(positions_x, 56);
BRIM_ZW_FIELD(positions_y, 64);
BRIM_ZW_FIELD(positions_z, 72);
BRIM_ZW_FIELD(face_sizes, 80);
BRIM_ZW_FIELD(corner_indices, 88);
BRIM_ZW_FIELD(normals_x, 96);
BRIM_ZW_FIELD(normals_y, 104);
BRIM_ZW_FIELD(normals_z, 112);
BRIM_ZW_FIELD(uv_u, 120);
BRIM_ZW_FIELD(uv_v, 128);
BRIM_ZW_FIELD(uv_w, 136);
BRIM_ZW_FIELD(uv_indices, 144);
BRIM_ZW_FIELD(uv_face_sizes, 152);
BRIM_ZW_FIELD(colors_r, 160);
BRIM_ZW_FIELD(colors_g, 168);
BRIM_ZW_FIELD(colors_b, 176);
BRIM_ZW_FIELD(alpha, 184);
BRIM_ZW_FIELD(corner_flags, 192);
BRIM_ZW_FIELD(corner_normals_x, 200);
BRIM_ZW_FIELD(corner_normals_y, 208);
BRIM_ZW_FIELD(corner_normals_z, 216);
#undef BRIM_ZW_FIELD

// Only the pointer's type changes: nothing is copied and null stays null. This holds only as long
// as the offset checks above do.
const brim::ZwMesh* In(const ZwMesh* m) { return reinterpret_cast<const brim::ZwMesh*>(m); }
brim::ZwMesh* In(ZwMesh* m) { return reinterpret_cast<brim::ZwMesh*>(m); }

}  // namespace

Geometry* Vevuvez_Geometry_from_zw(const ZwMesh* mesh) {
  try {
    // A throw must not reach a C caller, so any failure to build the handle comes back as null.
    return Api_handle(brim::GeometryHandle_from_zw(In(mesh)));
  } catch (...) {
    return nullptr;
  }
}

int32_t Vevuvez_Geometry_to_zw(const Geometry* g, ZwMesh* mesh) {
  // The engine works on the caller's own descriptor through the cast, so whatever it writes there
  // needs no copying back.
  return brim::GeometryHandle_to_zw(Api_geometry(g), In(mesh));
}

int32_t Vevuvez_Geometry_write_corner_indices(const Geometry* g, int32_t* out, uint64_t capacity) {
  return brim::Geometry_write_corner_indices(Api_mesh(g), out, capacity);
}

int32_t Vevuvez_Geometry_write_face_offsets(const Geometry* g, int32_t* out, uint64_t capacity) {
  return brim::Geometry_write_face_offsets(Api_mesh(g), out, capacity);
}

// The body of Vevuvez_VectorArray_write_xyz, on the mesh's positions.
int32_t Vevuvez_Geometry_write_positions_xyz(const Geometry* g, float* out, uint64_t capacity) {
  // The handle is tested first because taking the address of a member through a null mesh is
  // undefined.
  return g ? brim::VectorArray_write_xyz(&Api_mesh(g)->positions, out, capacity) : 0;
}
