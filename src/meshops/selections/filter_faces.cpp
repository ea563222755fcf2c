// Face filters: by normal angle, area, centre, facing, height, index and
// corner count.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr float kDegrees = 57.295776f;

inline float Axis_of(Vec3 v, int32_t axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The faces a selection-aware filter tests, and whether to measure them one
// at a time. Sparse lists are walked in order; anything else is tested
// ascending through a mask (null: every face).
struct FaceTests {
  uint64_t faces;
  IdList list;
  bool sparse;
};

FaceTests Face_tests(Geometry* g, const IntArray* faces) {
  FaceTests ft{Geometry_face_count(g), Select_ids(faces), false};
  ft.sparse = faces && ft.list.count * 4 < ft.faces;
  return ft;
}

// Calls test(f) for every face the selection names, in the order the
// filter reports them, and collects the faces it passes. value(f) may
// read batch arrays (dense) or measure one face (sparse).
template <class Test>
IntArray Run_tests(const FaceTests& ft, const IntArray* faces, Test&& test) {
  IntArray out{};
  if (ft.faces == 0) return out;
  if (ft.sparse) {
    for (uint64_t i = 0; i < ft.list.count; ++i) {
      const uint32_t f = ft.list.ids[i];
      if (f < ft.faces && test(f) && !Select_push(&out, f)) return out;
    }
    return out;
  }
  uint8_t* mask = nullptr;
  if (faces) {
    mask = MeshOps_face_mask(ft.faces, faces);
    if (!mask) return out;
  }
  for (uint64_t f = 0; f < ft.faces; ++f) {
    if (mask && !mask[f]) continue;
    if (test(static_cast<uint32_t>(f)) && !Select_push(&out, static_cast<uint32_t>(f))) break;
  }
  Heap_free(mask);
  return out;
}

// A batch measure of every face into a face-count array; null when it
// cannot be had (the caller then reads its fallback).
struct FaceArrays {
  HeapScope scope;
  float* a = nullptr;
};

}  // namespace

IntArray MeshOps_filter_faces_angle(Geometry* g, float a, float b, const IntArray* faces) {
  const FaceTests ft = Face_tests(g, faces);
  if (ft.faces == 0) return IntArray{};
  const SelectRange r = Select_range(a, b);
  // Only the normals' y parts are kept; the measure still normalises whole
  // normals.
  FaceArrays n;
  n.a = n.scope.alloc_array<float>(ft.faces);
  const bool have = n.a != nullptr;
  if (have) MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, nullptr, n.a, nullptr, nullptr);
  return Run_tests(ft, faces, [&](uint32_t f) {
    float ny = have ? n.a[f] : 0.0f;
    ny = ny < -1.0f ? -1.0f : (ny > 1.0f ? 1.0f : ny);
    return r.holds(have ? std::acos(ny) * kDegrees : -1.0f);
  });
}

IntArray MeshOps_filter_faces_area(Geometry* g, float a, float b, const IntArray* faces) {
  const FaceTests ft = Face_tests(g, faces);
  if (ft.faces == 0) return IntArray{};
  const SelectRange r = Select_range(a, b);
  if (ft.sparse) return Run_tests(ft, faces, [&](uint32_t f) { return r.holds(MeshOps_face_area(g, f)); });
  FaceArrays m;
  m.a = m.scope.calloc_array<float>(ft.faces);
  if (m.a) MeshOps_face_centers_normals_areas(g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, m.a);
  return Run_tests(ft, faces, [&](uint32_t f) { return r.holds(m.a ? m.a[f] : 0.0f); });
}

IntArray MeshOps_filter_faces_axis(Geometry* g, float a, float b, int32_t axis, const IntArray* faces) {
  const FaceTests ft = Face_tests(g, faces);
  if (ft.faces == 0) return IntArray{};
  const SelectRange r = Select_range(a, b);
  if (ft.sparse) {
    return Run_tests(ft, faces, [&](uint32_t f) { return r.holds(Axis_of(MeshOps_face_center(g, f), axis)); });
  }
  FaceArrays m;
  m.a = m.scope.calloc_array<float>(ft.faces);
  if (m.a) {
    float* c[3] = {nullptr, nullptr, nullptr};
    c[axis == 0 ? 0 : (axis == 1 ? 1 : 2)] = m.a;
    MeshOps_face_centers_normals_areas(g, c[0], c[1], c[2], nullptr, nullptr, nullptr, nullptr);
  }
  return Run_tests(ft, faces, [&](uint32_t f) { return r.holds(m.a ? m.a[f] : 0.0f); });
}

IntArray MeshOps_filter_faces_facing(Geometry* g, int32_t axis, int32_t absolute, float a, float b) {
  IntArray out{};
  const uint64_t n = Geometry_face_count(g);
  const SelectRange r = Select_range(a, b);
  for (uint64_t f = 0; f < n; ++f) {
    const float v = Axis_of(MeshOps_face_normal(g, static_cast<uint32_t>(f)), axis);
    if (r.holds(absolute ? std::fabs(v) : v) && !Select_push(&out, static_cast<uint32_t>(f))) break;
  }
  return out;
}

IntArray MeshOps_filter_faces_height(Geometry* g, int32_t axis, int32_t normalize, float a, float b) {
  IntArray out{};
  const uint64_t n = Geometry_face_count(g);
  if (n == 0) return out;
  const SelectRange r = Select_range(a, b);
  float lo = 0.0f, scale = 1.0f;
  bool flat = false;
  if (normalize) {
    float m = INFINITY, big = -INFINITY;
    for (uint64_t f = 0; f < n; ++f) {
      const float v = Axis_of(MeshOps_face_center(g, static_cast<uint32_t>(f)), axis);
      m = v < m ? v : m;
      big = v > big ? v : big;
    }
    lo = m;
    flat = !(big - m > 1e-20f);
    scale = flat ? 0.0f : 1.0f / (big - m);
  }
  for (uint64_t f = 0; f < n; ++f) {
    float v = Axis_of(MeshOps_face_center(g, static_cast<uint32_t>(f)), axis);
    if (normalize) v = flat ? 0.0f : (v - lo) * scale;
    if (r.holds(v) && !Select_push(&out, static_cast<uint32_t>(f))) break;
  }
  return out;
}

IntArray MeshOps_filter_faces_index(Geometry* g, int32_t first, int32_t last) {
  IntArray out{};
  const uint64_t n = Geometry_face_count(g);
  const int64_t lo = first > 0 ? first : 0;
  const int64_t hi = last > lo ? last : lo;
  for (int64_t f = lo; f <= hi && static_cast<uint64_t>(f) < n; ++f) {
    if (!Select_push(&out, static_cast<uint32_t>(f))) break;
  }
  return out;
}

IntArray MeshOps_filter_faces_valence(Geometry* g, int32_t min, int32_t max) {
  IntArray out{};
  const uint64_t n = Geometry_face_count(g);
  const int64_t lo = min > 3 ? min : 3;
  const int64_t hi = max > lo ? max : lo;
  for (uint64_t f = 0; f < n; ++f) {
    uint32_t start = 0;
    const int64_t c = MeshOps_face_corners(g, f, &start);
    if (lo <= c && c <= hi && !Select_push(&out, static_cast<uint32_t>(f))) break;
  }
  return out;
}

}  // namespace brim
