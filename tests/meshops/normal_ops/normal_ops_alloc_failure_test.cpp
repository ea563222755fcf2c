// Normal operations on a selection with each of their heap allocations
// refused in turn. They report nothing, so an edit that cannot run must
// leave the mesh exactly as it was.
#include <gtest/gtest.h>

#include <vector>

#include "meshops/normal_ops/normal_ops.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<int32_t> g_points = {1, 3, 4, 9, 9, 17, 1000};  // a repeat and one past the end

void Sphere(Geometry* g) {
  Mesh_uv_sphere(g, 4, 6, 1.0f);
  Mesh_dress(g, true);
}

void Sphere_without_normals(Geometry* g) {
  Sphere(g);
  g->has_normals = 0;
}

IntArray Selection() { return IntArray_view(g_points); }

#define SELECTED(call)          \
  [](Geometry* g) {             \
    const IntArray s = Selection(); \
    call;                       \
    return 1;                   \
  }

const AllocFailureCase kCases[] = {
    {"compute smooth", Sphere, SELECTED(Normals_compute_smooth(g, &s)), false},
    {"harden", Sphere, SELECTED(Normals_harden(g, &s)), false},
    {"set angle, no normals yet", Sphere_without_normals, SELECTED(Normals_set_angle(g, 20.0f, &s)), false},
    {"blur", Sphere, SELECTED(Normals_blur(g, 2, 0.5f, &s)), false},
    {"blur, no normals yet", Sphere_without_normals, SELECTED(Normals_blur(g, 1, 0.5f, &s)), false},
    {"inflate", Sphere, SELECTED(Normals_inflate(g, 0.5f, 2, &s)), false},
    {"sharpen", Sphere, SELECTED(Normals_sharpen(g, 0.5f, 1, &s)), false},
    {"flip", Sphere, SELECTED(Normals_flip(g, &s)), false},
    {"flip, no normals yet", Sphere_without_normals, SELECTED(Normals_flip(g, &s)), false},
    {"orient", Sphere, SELECTED(Normals_orient(g, Vec3{30.0f, 10.0f, 0.0f}, 1.0f, &s)), false},
    {"planar", Sphere, SELECTED(Normals_planar(g, Vec3{0.0f, 0.0f, 1.0f}, 0.5f, &s)), false},
    {"spherify", Sphere, SELECTED(Normals_spherify(g, Vec3{}, 1, 1.0f, &s)), false},
    {"cylindrify", Sphere, SELECTED(Normals_cylindrify(g, Vec3{0.0f, 1.0f, 0.0f}, Vec3{}, 0, 1.0f, &s)), false},
};

// Still open: a hull that cannot be built for lack of memory reads as a
// flat point set, and the spherify fallback runs instead of leaving the
// normals as they were.
const AllocFailureCase kOpenCases[] = {
    {"bounded", Sphere, SELECTED(Normals_bounded(g, nullptr, &s)), false},
};

#undef SELECTED

TEST(NormalOpsAllocFailure, SelectedEditsCompleteOrLeaveTheMeshAsItWas) {
  for (const AllocFailureCase& c : kCases) AllocFailure_sweep(c);
}

TEST(NormalOpsAllocFailure, BoundedNormalsWithoutAHullForLackOfMemory) {
  for (const AllocFailureCase& c : kOpenCases) AllocFailure_sweep(c);
}

}  // namespace
}  // namespace brim::test
