// One glyph's mesh from its flattened contours: nesting by containment,
// caps by ear clipping, walls between the caps.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "meshops/text/text.h"
#include "spatial/earclip/earclip.h"

namespace brim {

namespace {

// One closed outline and its place in the nesting. Parent is an index into the builder's contour
// list, -1 at top level, and depth counts the ancestors: even depths are filled outlines, odd
// depths are holes.
struct Contour {
  std::vector<Vec2> p;
  double area = 0;
  int parent = -1;
  int depth = 0;
};

// Shoelace sum, positive for counter-clockwise points. The unit square (0,0), (1,0), (1,1), (0,1)
// gives terms 0, 1, 1, 0, so the area is 1. The products are taken in double because large terms
// may nearly cancel.
double Signed_area(const std::vector<Vec2>& p) {
  double a = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const Vec2 u = p[i], v = p[(i + 1) % n];
    a += static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
  }
  return a / 2;
}

// Area centroid; the first point for a contour of (nearly) no area.
Vec2 Centroid(const std::vector<Vec2>& p, double area) {
  if (std::fabs(area) < 1e-8) return p[0];
  double cx = 0, cy = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    const Vec2 u = p[i], v = p[(i + 1) % n];
    const double c = static_cast<double>(u.x) * v.y - static_cast<double>(v.x) * u.y;
    cx += (u.x + v.x) * c;
    cy += (u.y + v.y) * c;
  }
  // The signed area must be passed here: for a clockwise contour the sums are negative too, and
  // the signs cancel.
  return Vec2{static_cast<float>(cx / (6 * area)), static_cast<float>(cy / (6 * area))};
}

// Even-odd crossing test.
bool Contains(const std::vector<Vec2>& p, Vec2 q) {
  bool in = false;
  for (size_t i = 0, n = p.size(), j = n - 1; i < n; j = i++) {
    const Vec2 a = p[i], b = p[j];
    // Counts edges that cross the ray running right from q. The strict compare on both ends skips
    // horizontal edges and counts a vertex shared by two edges consistently. For a square from 0
    // to 2 and q = (1,1) only the right side counts, so q is inside.
    if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y + 1e-20f) + a.x) in = !in;
  }
  return in;
}

// Ear-clips an outer contour with its holes into `g` at height z.
bool Add_cap(Geometry* g, const std::vector<Vec2>& pts, const std::vector<uint64_t>& hole_starts, float z,
             bool reversed) {
  const uint64_t cap = EarClip_max_triangles(pts.size(), hole_starts.size());
  if (cap == 0) return false;
  std::vector<uint32_t> tri(3 * cap);
  const uint64_t n = EarClip_triangulate(pts.data(), pts.size(), hole_starts.empty() ? nullptr : hole_starts.data(),
                                         hole_starts.size(), tri.data());
  if (n == 0) return false;
  const int32_t base = static_cast<int32_t>(Geometry_point_count(g));
  for (const Vec2& p : pts) Geometry_add_point(g, Vec3{p.x, p.y, z});
  // The adds above are not checked one by one; a short count here tells that one failed, before
  // triangles refer to absent points.
  if (Geometry_point_count(g) != static_cast<uint64_t>(base) + pts.size()) return false;
  for (uint64_t t = 0; t < n; ++t) {
    const int32_t a = base + static_cast<int32_t>(tri[3 * t]), b = base + static_cast<int32_t>(tri[3 * t + 1]),
                  c = base + static_cast<int32_t>(tri[3 * t + 2]);
    // Swapping the last two corners flips the winding, so the back cap faces away from the front
    // one.
    if (!(reversed ? Geometry_add_triangle(g, a, c, b) : Geometry_add_triangle(g, a, b, c))) return false;
  }
  return true;
}

}  // namespace

// Returns 1 with an empty mesh when there are no contours, and 0 with an empty mesh when a cap or
// wall fails. Depth is in the units of the contour points.
int Text_glyph_mesh_build(const GlyphContours* contours, float depth, Geometry* out) {
  Geometry_init(out);
  if (!contours || contours->contour_count <= 0) return 1;
  std::vector<Contour> cs;
  // The start offset advances in the loop header, so a contour skipped for having under three
  // points still has its points stepped over. Lengths 4, 2, 5 start at 0, 4, 6.
  for (int32_t c = 0, at = 0; c < contours->contour_count; at += contours->contour_lengths[c++]) {
    const int32_t n = contours->contour_lengths[c];
    if (n < 3) continue;
    Contour k;
    for (int32_t i = 0; i < n; ++i)
      k.p.push_back(Vec2{contours->points[2 * (at + i)], contours->points[2 * (at + i) + 1]});
    k.area = Signed_area(k.p);
    cs.push_back(std::move(k));
  }
  // The parent is the smallest larger contour around the centroid; depth
  // follows the parent chain (parents are always larger, so it ends).
  for (size_t j = 0; j < cs.size(); ++j) {
    const Vec2 c = Centroid(cs[j].p, cs[j].area);
    // In a ring shape the outer contour's centroid also lies inside the inner one; the area test
    // keeps the inner one from becoming its parent.
    for (size_t k = 0; k < cs.size(); ++k)
      if (k != j && std::fabs(cs[k].area) > std::fabs(cs[j].area) && Contains(cs[k].p, c) &&
          (cs[j].parent < 0 || std::fabs(cs[k].area) < std::fabs(cs[static_cast<size_t>(cs[j].parent)].area)))
        cs[j].parent = static_cast<int>(k);
  }
  for (Contour& k : cs)
    for (int p = k.parent; p >= 0; p = cs[static_cast<size_t>(p)].parent) ++k.depth;
  // Outer contours counter-clockwise, holes clockwise.
  for (Contour& k : cs) {
    const bool hole = k.depth % 2 == 1;
    if ((hole && k.area > 0) || (!hole && k.area < 0)) {
      std::reverse(k.p.begin(), k.p.end());
      k.area = -k.area;
    }
  }
  const bool solid = depth > 1e-6f;
  for (size_t j = 0; j < cs.size(); ++j) {
    if (cs[j].depth % 2 == 1) continue;
    std::vector<Vec2> pts = cs[j].p;
    std::vector<uint64_t> holes;
    for (const Contour& h : cs)
      if (h.parent == static_cast<int>(j) && h.depth % 2 == 1) {
        // Each hole is recorded by its first index in the joined list: an outline of 4 points with
        // holes of 3 and 5 gives starts 4 and 7.
        holes.push_back(pts.size());
        pts.insert(pts.end(), h.p.begin(), h.p.end());
      }
    if (!Add_cap(out, pts, holes, 0.0f, false) || (solid && !Add_cap(out, pts, holes, -depth, true))) {
      Geometry_free(out);
      Geometry_init(out);
      return 0;
    }
  }
  if (solid)
    for (const Contour& k : cs) {
      const int32_t n = static_cast<int32_t>(k.p.size()), f = static_cast<int32_t>(Geometry_point_count(out));
      for (const Vec2& p : k.p) Geometry_add_point(out, Vec3{p.x, p.y, 0.0f});
      for (const Vec2& p : k.p) Geometry_add_point(out, Vec3{p.x, p.y, -depth});
      // Walls have their own points, shared with neither cap: front ring from f, back ring from b.
      // With n = 4 and f = 10 the last quad is 13, 17, 14, 10, closing the ring. The orientation
      // set above makes walls face outward, or into the opening for a hole.
      const int32_t b = f + n;
      for (int32_t i = 0; i < n; ++i)
        if (!Geometry_add_quad(out, f + i, b + i, b + (i + 1) % n, f + (i + 1) % n)) {
          Geometry_free(out);
          Geometry_init(out);
          return 0;
        }
    }
  return 1;
}

}  // namespace brim
