// Small cards built in code for the card-stage tests: grids of triangles
// with per-point UVs in pixels of an alpha image, hand-made contours, and
// the card run set up the way OpacityCut_cut_card sets it up.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/record/geometry.h"
#include "opacity/card_cut/card_cut.h"
#include "opacity/cards/cards.h"
#include "opacity/contours/contours.h"
#include "opacity/source/source.h"

namespace brim::test {

// An alpha plane of w x h texels, alpha(x, y) at texel (x, y).
struct AlphaPlane {
  int64_t w, h;
  std::vector<float> texels;
  AlphaPlane(int64_t w_, int64_t h_, const std::function<float(int64_t, int64_t)>& alpha) : w(w_), h(h_) {
    texels.resize(size_t(w * h));
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) texels[size_t(y * w + x)] = alpha(x, y);
  }
  OpacityCutImage view(int32_t wrap_u = 1, int32_t wrap_v = 1) const {
    return OpacityCutImage{texels.data(), w, h, wrap_u, wrap_v, 0, 0.5f};
  }
};

// A grid of nx x ny cells (UVs per corner) over [u0, u0 + nx * cell] x [v0, v0 + ny * cell]
// pixels of a size x size image, each cell two triangle faces (a, b, c),
// (a, c, d), or one quad face. Appended to g; z lifts the points, fold
// bends the grid by that many radians about the line u = fold_at.
// (A fold keeps quads planar; a twist does not.)
struct GridSpec {
  int nx = 1, ny = 1;
  double u0 = 0, v0 = 0, cell = 8;
  double size = 32;
  bool quads = false;
  float z = 0;
  double fold = 0, fold_at = 0;
  float twist = 0;  // lifts the grid's corners (nx, 0) and (0, ny): a saddle
};

inline void AddGrid(Geometry* g, const GridSpec& s) {
  const int base = int(VectorArray_length(&g->positions));
  for (int j = 0; j <= s.ny; ++j)
    for (int i = 0; i <= s.nx; ++i) {
      const double u = s.u0 + i * s.cell, v = s.v0 + j * s.cell;
      double x = u, z = s.z;
      if (s.fold != 0 && u > s.fold_at) {
        x = s.fold_at + (u - s.fold_at) * std::cos(s.fold);
        z = float(s.z + (u - s.fold_at) * std::sin(s.fold));
      }
      if ((i == s.nx && j == 0) || (i == 0 && j == s.ny)) z += s.twist;
      EXPECT_TRUE(VectorArray_push(&g->positions, Vec3{float(x), float(v), float(z)}));
    }
  auto id = [&](int i, int j) { return base + j * (s.nx + 1) + i; };
  // UVs per corner, so that a mesh with as many corners as points reads
  // them the same way.
  auto corner = [&](int p) {
    const int local = p - base, i = local % (s.nx + 1), j = local / (s.nx + 1);
    EXPECT_TRUE(IntArray_push(&g->corner_points, p));
    EXPECT_TRUE(VectorArray_push(&g->uvs, Vec3{float((s.u0 + i * s.cell) / s.size), float((s.v0 + j * s.cell) / s.size), 0}));
  };
  for (int j = 0; j < s.ny; ++j)
    for (int i = 0; i < s.nx; ++i) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
      if (s.quads) {
        for (int p : {a, b, c, d}) corner(p);
        EXPECT_TRUE(IntArray_push(&g->face_offsets, int32_t(g->corner_points.count)));
      } else {
        for (int p : {a, b, c}) corner(p);
        EXPECT_TRUE(IntArray_push(&g->face_offsets, int32_t(g->corner_points.count)));
        for (int p : {a, c, d}) corner(p);
        EXPECT_TRUE(IntArray_push(&g->face_offsets, int32_t(g->corner_points.count)));
      }
    }
  g->has_uvs = 1;
}

// A mesh and its prepared source.
struct CardMesh {
  Geometry g{};
  Source source;
  OpacityCutImage sizes{};
  explicit CardMesh(const std::vector<GridSpec>& grids, int64_t size = 32) {
    Geometry_init(&g);
    for (GridSpec s : grids) {
      s.size = double(size);
      AddGrid(&g, s);
    }
    OpacityCutImage_init(&sizes);
    sizes.width = sizes.height = size;
    EXPECT_TRUE(Source_prepare(&g, &sizes, &source));
  }
  ~CardMesh() { Geometry_free(&g); }
  CardMesh(const CardMesh&) = delete;
  CardMesh& operator=(const CardMesh&) = delete;
};

// Contours from rings of (x, y) points.
struct Ring {
  std::vector<double> x, y;
  bool closed = true;
};
inline std::shared_ptr<Contours> MakeContours(const std::vector<Ring>& rings) {
  auto c = Contours_make();
  c->contour_start.push_back(0);
  for (const Ring& r : rings) {
    c->x.insert(c->x.end(), r.x.begin(), r.x.end());
    c->y.insert(c->y.end(), r.y.begin(), r.y.end());
    c->contour_start.push_back(uint32_t(c->x.size()));
    c->contour_closed.push_back(r.closed ? 1 : 0);
  }
  Contours_build_index(c.get());
  return c;
}

// Params of a cut at tolerance 0.01 and margin 1 (snap and merge 0.35,
// edge snap 0.25, border snap 1).
inline OpacityCutCardParams Params(const Source* s, const OpacityCutImage* image, uint32_t* cancel = nullptr,
                                   double tolerance = 0.01, double margin = 1.0) {
  return OpacityCut_card_params(s, image, tolerance, margin, 0.0, cancel, 0);
}

}  // namespace brim::test
