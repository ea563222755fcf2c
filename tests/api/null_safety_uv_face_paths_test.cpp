// NULL handles to the UV and face-path exports.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Wraps each call in a row that expects 0, with the first argument turned to text as the row's
// name. The rows go to the shared NullSafety test, which runs the lambda and compares. Commas are
// protected by the call's parentheses and not by braces, so Vec2{1, 1} works inside a call but
// would be split if passed alone.
#define SF_NULL_ROW(name, call) {#name, [] { return NullSafety_value(call); }, 0}

// The 4 by 4 identity, with ones at indices 0, 5, 10 and 15. It reads the same by rows or by
// columns and keeps the camera row's null handle its only null argument.
const float kMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

const NullSafetyRow kUvRows[] = {
    SF_NULL_ROW(Vevuvez_Geometry_uv_planar, Vevuvez_Geometry_uv_planar(nullptr, 2)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_cylindrical, Vevuvez_Geometry_uv_cylindrical(nullptr, 2)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_spherical, Vevuvez_Geometry_uv_spherical(nullptr, 2)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_box, Vevuvez_Geometry_uv_box(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_triplanar, Vevuvez_Geometry_uv_triplanar(nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_camera_project, Vevuvez_Geometry_uv_camera_project(nullptr, kMatrix)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_fit, Vevuvez_Geometry_uv_fit(nullptr)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_flip, Vevuvez_Geometry_uv_flip(nullptr, 1, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_rotate, Vevuvez_Geometry_uv_rotate(nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_uv_transform,
                Vevuvez_Geometry_uv_transform(nullptr, Vec2{1, 1}, Vec2{2, 2})),
    SF_NULL_ROW(Vevuvez_Geometry_project_to_uvs, Vevuvez_Geometry_project_to_uvs(nullptr, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_face_loop, Vevuvez_Geometry_face_loop(nullptr, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_face_shortest_path, Vevuvez_Geometry_face_shortest_path(nullptr, 0, 1)),
    SF_NULL_ROW(Vevuvez_Geometry_face_straightest_path, Vevuvez_Geometry_face_straightest_path(nullptr, 0, 1)),
};

INSTANTIATE_TEST_SUITE_P(UvFacePaths, NullSafety, ::testing::ValuesIn(kUvRows), NullSafetyName);

}  // namespace
