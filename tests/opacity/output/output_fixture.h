// Whole cuts for the output tests: a grid mesh whose positions are its UV
// pixels, an image with an alpha plane, and measures of the cut mesh.
#pragma once

#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "geometry/record/geometry.h"
#include "image/record/image.h"
#include "opacity/cut/cut.h"
#include "opacity/pipeline/pipeline.h"

namespace brim::test {

struct AlphaImage {
  Image image{};
  AlphaImage(uint32_t w, uint32_t h, const std::function<float(int64_t, int64_t)>& alpha) {
    image.width = w, image.height = h;
    const uint64_t n = uint64_t(w) * h;
    EXPECT_TRUE(VectorArray_zeros(&image.rgb, n));
    EXPECT_TRUE(PodArray_resize(AsPod(&image.alpha), n));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) image.alpha.data[size_t(y) * w + x] = alpha(x, y);
  }
  ~AlphaImage() {
    VectorArray_free(&image.rgb);
    PodArray_free(AsPod(&image.alpha));
  }
  AlphaImage(const AlphaImage&) = delete;
  AlphaImage& operator=(const AlphaImage&) = delete;
};

// An anti-aliased disc of radius r around (cx, cy) texel centres.
inline std::function<float(int64_t, int64_t)> Disc(double cx, double cy, double r) {
  return [=](int64_t x, int64_t y) {
    return float(std::clamp(r - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0));
  };
}

struct GridMesh {
  Geometry g{};
  explicit GridMesh(const std::vector<GridSpec>& grids, double size) {
    Geometry_init(&g);
    for (GridSpec s : grids) {
      s.size = size;
      AddGrid(&g, s);
    }
  }
  ~GridMesh() { Geometry_free(&g); }
  GridMesh(const GridMesh&) = delete;
  GridMesh& operator=(const GridMesh&) = delete;
};

struct Cut {
  OpacityCutResult r{};
  Cut(const Geometry* g, const Image* image, const OpacityCutOptions& o) {
    OpacityCutResult_init(&r);
    OpacityCut_run(g, image, &o, &r);
  }
  ~Cut() { OpacityCutResult_free(&r); }
  Cut(const Cut&) = delete;
  Cut& operator=(const Cut&) = delete;
};

inline OpacityCutOptions Defaults() {
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  return o;
}

// UV of corner c in pixels (per-corner or per-point UVs).
inline void Uv(const Geometry* m, int32_t c, double size, double* u, double* v) {
  const bool per_corner = VectorArray_length(&m->uvs) == m->corner_points.count;
  const uint64_t i = per_corner ? uint64_t(c) : uint64_t(m->corner_points.data[c]);
  *u = double(m->uvs.x.data[i]) * size, *v = double(m->uvs.y.data[i]) * size;
}

// Signed UV area of every face in pixels, by the shoelace formula.
inline double UvArea(const Geometry* m, double size) {
  double area = 0;
  for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
    const int32_t a = m->face_offsets.data[f], b = m->face_offsets.data[f + 1];
    for (int32_t c = a; c < b; ++c) {
      double u0, v0, u1, v1;
      Uv(m, c, size, &u0, &v0);
      Uv(m, c + 1 < b ? c + 1 : a, size, &u1, &v1);
      area += 0.5 * (u0 * v1 - u1 * v0);
    }
  }
  return area;
}

}  // namespace brim::test
