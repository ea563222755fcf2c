// Ear clipping of one result face's polygons (an outer loop and its holes,
// projected so that outer loops run counter-clockwise and holes
// clockwise), with a tolerance: degenerate corners go first, each hole is
// bridged to an outer ring by a keyhole, and then the ears of each ring are
// clipped in order of a cost that prefers sharp, empty ears whose open side
// keeps other vertices far away. Vertices are named by the face halfedge
// slot they stand for. One triangulator serves one face on one thread.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "foundation/geometry/boolean/point_order/point_order.h"

namespace brim_boolean {

// A vertex of a projected face loop: its position and its slot.
struct PolygonVertex {
  double x, y;
  int32_t slot;
};
using FacePolygon = std::vector<PolygonVertex>;

// One halfedge between two slots; paired is the entry running the other
// way, -1 while there is none.
struct FaceHalfedge {
  int32_t start, end, paired, spare;
};

// The boundary entries (one per polygon edge, running against it) come
// first, then three entries per triangle: (a, b), (b, c), (c, a).
struct FaceTriangulation {
  std::vector<FaceHalfedge> entries;
  uint64_t boundary_count = 0;
  // Halfedges still waiting for a partner, by (start << 32 | end); empty in
  // a finished triangulation.
  std::unordered_map<uint64_t, std::vector<int32_t>> open;

  uint64_t triangle_count() const { return (entries.size() - boundary_count) / 3; }
  // Pairs with the last open halfedge b -> a, else waits for one.
  void add_halfedge(int32_t a, int32_t b);
  void add_triangle(int32_t a, int32_t b, int32_t c);
  void add_boundary(const std::vector<FacePolygon>& polygons);
};

// Closed box: min x, min y, max x, max y.
struct Box2 {
  double min_x, min_y, max_x, max_y;
};

// A query over points arranged by QuadField_sort_if_large: every node of
// more than 8 points splits at its middle point, x at even depths and y at
// odd ones; smaller nodes are scanned. No allocation.
struct VertexPointTree {
  // callback(point) once for every point inside q (edges included).
  template <class Callback>
  static void visit(const TreePoint* points, uint64_t count, const Box2& q, Callback&& callback) {
    auto inside = [&q](const TreePoint& p) { return q.min_x <= p.x && p.x <= q.max_x && q.min_y <= p.y && p.y <= q.max_y; };
    auto scan = [&](uint64_t lo, uint64_t n) {
      for (uint64_t i = lo; i < lo + n; ++i)
        if (inside(points[i])) callback(points[i]);
    };
    if (count <= kLeafPoints) {
      scan(0, count);
      return;
    }
    struct Node {
      Box2 box;
      uint64_t lo, n;
      int depth;
    };
    auto overlaps = [&q](const Box2& b) {
      return q.max_x >= b.min_x && q.max_y >= b.min_y && b.max_x >= q.min_x && b.max_y >= q.min_y;
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    Node stack[64];
    int depth = 0;
    Node at{{-kInf, -kInf, kInf, kInf}, 0, count, 0};
    for (;;) {
      if (at.n <= kLeafPoints) {
        scan(at.lo, at.n);
        if (depth == 0) return;
        at = stack[--depth];
        continue;
      }
      const uint64_t half = at.n / 2;
      const TreePoint& s = points[at.lo + half];
      if (inside(s)) callback(s);
      Node left{at.box, at.lo, half, at.depth + 1};
      Node right{at.box, at.lo + half + 1, at.n - half - 1, at.depth + 1};
      if (at.depth % 2 == 0) {
        left.box.max_x = s.x;
        right.box.min_x = s.x;
      } else {
        left.box.max_y = s.y;
        right.box.min_y = s.y;
      }
      if (overlaps(left.box)) {
        if (overlaps(right.box)) stack[depth++] = right;
        at = left;
      } else {
        at = right;
      }
    }
  }
  static constexpr uint64_t kLeafPoints = 8;
};

// 0 when p0, p1, p2 lie within tol of a line (relative to the longer edge
// from p0), else +1 counter-clockwise and -1 clockwise.
int ccw_tolerant(double x0, double y0, double x1, double y1, double x2, double y2, double tol);

class EarTriangulator {
 public:
  // A negative epsilon is replaced by 1e-12 times the largest absolute
  // coordinate. Input that is no valid polygon still gives triangles (a
  // fallback vertex is clipped when no ear is valid), possibly inverted;
  // halfedges that find no partner keep -1.
  FaceTriangulation triangulate(const std::vector<FacePolygon>& polygons, double epsilon);

  // One ring vertex. It is clipped once its right neighbour no longer
  // links back to it; a clipped vertex keeps its own links.
  struct Vertex {
    int32_t slot;
    double cost;
    bool queued;
    std::multimap<double, Vertex*>::iterator at;  // in the ear queue while queued
    double x, y;
    double dx, dy;  // unit direction to the right neighbour, or zero
    Vertex* left;
    Vertex* right;
  };

 private:
  struct WalkResult {
    Vertex* first;
    bool collapsed;
  };
  template <class Visit>
  WalkResult walk_ring(Vertex* first, Visit&& visit);
  void link(Vertex* a, Vertex* b);
  bool clipped(const Vertex* v) const;
  bool is_short(const Vertex* v) const;
  bool is_convex(const Vertex* v, double tol) const;
  bool is_reflex(const Vertex* v) const;
  bool edge_inside(const Vertex* w, const Vertex* tail, double tol, bool toward_left) const;
  double crossing_x(const Vertex* v, const Vertex* start, int on_top) const;
  void build_rings(const std::vector<FacePolygon>& polygons);
  void clip_degenerate(Vertex* v);
  void clip_ear(Vertex* v);
  void classify_ring(Vertex* first);
  void cut_keyhole(Vertex* start);
  Vertex* improve_bridge(Vertex* start, Vertex* edge);
  void join_rings(Vertex* s, Vertex* c);
  void triangulate_ring(Vertex* first);
  void rate_ear(Vertex* v);
  double ear_cost(Vertex* v);
  void dequeue(Vertex* v);

  std::vector<Vertex> vertices_;
  std::multimap<double, Vertex*, std::greater<double>> hole_starts_;
  std::vector<Vertex*> outer_starts_, simple_starts_;
  std::map<const Vertex*, Box2> hole_boxes_;
  std::multimap<double, Vertex*> ear_queue_;
  FaceTriangulation out_;
  Box2 box_{};
  double eps_ = 0;
  // The current ring's vertices and their points, for the ear tests.
  std::vector<Vertex*> ring_;
  std::vector<TreePoint> points_;
};

}  // namespace brim_boolean
