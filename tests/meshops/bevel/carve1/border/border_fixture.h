// Rail points on the plane z = 0 (normal +z) for the border tests: lead
// corners record face 7, trail corners face 9, so a face's corners show
// which of the two each point gave. Point indices map to their positions.
#pragma once

#include <cmath>
#include <vector>

#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_zipper.h"

namespace brim::test {

inline RailPoint Rail_point(uint32_t point, double x, double y, double z = 0) {
  RailPoint r{};
  r.point = point;
  r.lead = CarveCorner{point, 7, point, 0.0f, 0};
  r.trail = CarveCorner{point, 9, point, 0.0f, 0};
  r.position = Vec3d{x, y, z};
  r.normal = Vec3d{0, 0, 1};
  return r;
}

// The output faces of a border record as lists of corners.
inline std::vector<std::vector<CarveCorner>> Border_faces(const CarveBorder& b) {
  std::vector<std::vector<CarveCorner>> faces;
  uint32_t at = 0;
  for (uint32_t f = 0; f < b.out_face_count; ++f) {
    faces.emplace_back(b.out_corners + at, b.out_corners + at + b.out_face_sizes[f]);
    at += b.out_face_sizes[f];
  }
  return faces;
}

// Twice the signed area in the xy plane of a polygon of positions.
inline double Shoelace2(const std::vector<Vec3d>& p) {
  double s = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Vec3d& a = p[(i + p.size() - 1) % p.size()];
    const Vec3d& b = p[i];
    s += a.x * b.y - b.x * a.y;
  }
  return s;
}

}  // namespace brim::test
