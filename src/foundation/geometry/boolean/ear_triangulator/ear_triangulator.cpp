// Ear clipping with keyhole bridges and a Delaunay-leaning ear cost, and
// the halfedge builder of its result.
#include "foundation/geometry/boolean/ear_triangulator/ear_triangulator.h"

#include <algorithm>
#include <cmath>

namespace brim_boolean {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The casts through uint32_t keep a negative slot from sign-extending over the other half. Key(1,
// 2) is 0x0000000100000002.
uint64_t Key(int32_t a, int32_t b) { return uint64_t{static_cast<uint32_t>(a)} << 32 | static_cast<uint32_t>(b); }

double Cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

void Grow(Box2& b, double x, double y) {
  b.min_x = std::min(b.min_x, x);
  b.min_y = std::min(b.min_y, y);
  b.max_x = std::max(b.max_x, x);
  b.max_y = std::max(b.max_y, y);
}

// Inverted on purpose, so the first Grow sets all four sides.
constexpr Box2 kEmptyBox{kInf, kInf, -kInf, -kInf};

}  // namespace

// ------------------------------------------------------------ result builder

void FaceTriangulation::add_halfedge(int32_t a, int32_t b) {
  // Taken before the push, because it is the position the new entry will occupy and the number its
  // partner stores.
  const int32_t index = static_cast<int32_t>(entries.size());
  const auto twin = open.find(Key(b, a));
  if (twin != open.end() && !twin->second.empty()) {
    const int32_t e = twin->second.back();
    twin->second.pop_back();
    entries[static_cast<uint64_t>(e)].paired = index;
    entries.push_back({a, b, e, -1});
    if (twin->second.empty()) open.erase(twin);
    return;
  }
  open[Key(a, b)].push_back(index);
  entries.push_back({a, b, -1, -1});
}

void FaceTriangulation::add_triangle(int32_t a, int32_t b, int32_t c) {
  add_halfedge(a, b);
  add_halfedge(b, c);
  add_halfedge(c, a);
}

// Boundary edges are entered backwards so that triangles can pair with them. A polygon with slots
// 5, 6, 7 enters (6,5), (7,6), (5,7), and the later triangle (5,6,7) finds a partner for each of
// its sides. Must run before the first triangle, since boundary_count is simply the entry count at
// this point.
void FaceTriangulation::add_boundary(const std::vector<FacePolygon>& polygons) {
  for (const FacePolygon& p : polygons)
    for (uint64_t i = 0; i < p.size(); ++i) add_halfedge(p[(i + 1) % p.size()].slot, p[i].slot);
  boundary_count = entries.size();
}

// area is twice the triangle's area, so the test compares the height over the longer edge from p0
// with half of tol. With p0 (0,0), p1 (10,0), p2 (5,h) and tol 0.1, h = 0.04 gives 1 >= 0.64 and
// returns 0, while h = 0.06 gives 1 against 1.44 and returns +1.
int ccw_tolerant(double x0, double y0, double x1, double y1, double x2, double y2, double tol) {
  const double ax = x1 - x0, ay = y1 - y0, bx = x2 - x0, by = y2 - y0;
  const double area = Cross(ax, ay, bx, by);
  const double base = std::max(ax * ax + ay * ay, bx * bx + by * by);
  if (base * tol * tol >= 4 * area * area) return 0;
  return area > 0 ? 1 : -1;
}

// ------------------------------------------------------------ ring vertices

namespace {
using V = EarTriangulator::Vertex;
int Ccw(const V* a, const V* b, const V* c, double tol) { return ccw_tolerant(a->x, a->y, b->x, b->y, c->x, c->y, tol); }
double Dist2(const V* a, const V* b) { return (a->x - b->x) * (a->x - b->x) + (a->y - b->y) * (a->y - b->y); }
}  // namespace

// Sets a's direction only; b's still describes b's own right edge. Coincident points divide zero
// by zero, and the finite check turns that into a zero direction.
void EarTriangulator::link(Vertex* a, Vertex* b) {
  a->right = b;
  b->left = a;
  const double ex = b->x - a->x, ey = b->y - a->y, n = std::sqrt(ex * ex + ey * ey);
  const double dx = ex / n;
  if (std::isfinite(dx)) {
    a->dx = dx;
    a->dy = ey / n;
  } else {
    a->dx = a->dy = 0;
  }
}

bool EarTriangulator::clipped(const Vertex* v) const { return v->right->left != v; }
// True when the edge to the right neighbour is shorter than half of eps_.
bool EarTriangulator::is_short(const Vertex* v) const { return 4 * Dist2(v->right, v) < eps_ * eps_; }
bool EarTriangulator::is_convex(const Vertex* v, double tol) const { return Ccw(v->left, v, v->right, tol) >= 0; }
bool EarTriangulator::is_reflex(const Vertex* v) const { return !edge_inside(v->left, v, eps_, true); }

// Whether the corner at tail, between w and tail's right neighbour, turns
// the convex way, stepping past neighbours closer than tol.
bool EarTriangulator::edge_inside(const Vertex* w, const Vertex* tail, double tol, bool toward_left) const {
  const Vertex* next_l = w->left->right;
  const Vertex* next_r = tail->right;
  const Vertex* center = tail;
  const Vertex* last = tail;
  auto step = [toward_left](const Vertex* x) { return toward_left ? x->left : x->right; };
  // In every exit through this meeting test the two sides have closed on each other without a
  // decision, and the corner counts as convex.
  if (next_l == next_r) return true;
  const double tol2 = tol * tol;
  do {
    if (next_r == tail || next_l == (toward_left ? w->right : w->left)) return true;
    const double l2 = Dist2(next_l, center);
    // A neighbour within tol of center gives no reliable direction, so that side steps on. The
    // continue still evaluates the loop condition, so the walk also ends when the sides meet here.
    if (tol2 >= l2) {
      next_l = step(next_l);
      continue;
    }
    const double r2 = Dist2(next_r, center);
    if (tol2 >= r2) {
      next_r = next_r->right;
      continue;
    }
    // Both sides run to nearly the same point, so the pair says nothing about the turn. The walk
    // moves along both and remembers the old center in last.
    if (tol2 >= Dist2(next_r, next_l)) {
      last = center;
      center = next_l;
      next_l = step(next_l);
      if (next_l == next_r) return true;
      next_r = next_r->right;
      continue;
    }
    int k = Ccw(next_l, center, next_r, tol);
    // After center has moved off last, one orientation is not enough; the three turns around
    // center are summed and the sign of the sum decides.
    if (center != last) k += Ccw(next_r, center, last, tol) + Ccw(last, center, next_l, tol);
    if (k != 0) return k > 0;
    // Still collinear within tol: the nearer neighbour becomes the new center, and the walk looks
    // one vertex further on that side.
    if (l2 < r2) {
      center = last = next_l;
      next_l = step(next_l);
    } else {
      center = last = next_r;
      next_r = next_r->right;
    }
  } while (next_l != next_r);
  return true;
}

// Visits each live vertex of the ring once; a ring down to two vertices
// ends the walk as collapsed. The ring's first vertex moves on when it has
// been clipped.
template <class Visit>
EarTriangulator::WalkResult EarTriangulator::walk_ring(Vertex* first, Visit&& visit) {
  Vertex* v = first;
  do {
    bool visiting = true;
    // The visitor may clip vertices during the walk. A clipped vertex keeps its links, so its
    // right neighbour's left link leads back into the live ring, and the end mark moves there as
    // well.
    if (clipped(v)) {
      first = v->right->left;
      visiting = !clipped(first);
      if (visiting) v = first;
    }
    if (visiting) {
      if (v->right == v->left) return {first, true};
      visit(v);
    }
    v = v->right;
  } while (v != first);
  return {first, false};
}

// The x where the edge from v to its right neighbour rises through start's level, or NaN. From
// (2,0) to (4,4) at level 1 it is 2 + 1 * 2 / 4 = 2.5. Falling edges never count. When an end lies
// on the level, on_top decides: 1 refuses edges that begin there, -1 refuses edges that end there.
double EarTriangulator::crossing_x(const Vertex* v, const Vertex* start, int on_top) const {
  const Vertex* r = v->right;
  const double y0 = start->y;
  if (std::fabs(v->y - y0) <= eps_) return (r->y <= y0 + eps_ || on_top == 1) ? kNaN : v->x;
  if (v->y < y0 - eps_) {
    if (r->y > y0 + eps_) return v->x + (y0 - v->y) * (r->x - v->x) / (r->y - v->y);
    if (r->y < y0 - eps_ || on_top == -1) return kNaN;
    return r->x;
  }
  return kNaN;
}

// ------------------------------------------------------------ rings

void EarTriangulator::build_rings(const std::vector<FacePolygon>& polygons) {
  for (const FacePolygon& p : polygons) {
    Vertex* first = nullptr;
    Vertex* prev = nullptr;
    for (const PolygonVertex& pv : p) {
      vertices_.push_back(Vertex{pv.slot, 0.0, false, {}, pv.x, pv.y, 0.0, 0.0, nullptr, nullptr});
      Vertex* v = &vertices_.back();
      Grow(box_, v->x, v->y);
      if (prev) link(prev, v);
      else first = v;
      prev = v;
    }
    if (prev) link(prev, first);
  }
  if (eps_ < 0)
    eps_ = 1e-12 * std::max({std::fabs(box_.min_x), std::fabs(box_.min_y), std::fabs(box_.max_x), std::fabs(box_.max_y)});
  // Has to precede any clipping, so that the boundary entries come first and are open for the
  // triangles.
  out_.add_boundary(polygons);
  const uint64_t extra = vertices_.capacity();
  out_.entries.reserve(out_.entries.size() + 3 * extra);
  out_.open.reserve(out_.open.size() + extra);
}

void EarTriangulator::clip_ear(Vertex* v) {
  // Relinking first is harmless: v keeps its own left and right, which the slots are read from.
  link(v->left, v->right);
  const int32_t a = v->left->slot, b = v->slot, c = v->right->slot;
  // Keyhole copies share their original's slot, so a corner such as 4, 9, 4 is removed without
  // emitting a triangle.
  if (a != b && b != c && a != c) out_.add_triangle(a, b, c);
}

// Removes corners with a very short right edge and spikes that fold back on themselves. With v at
// 0 on a line and neighbours at 1 and 3, dot is 3 and v goes; with neighbours at -1 and 3, dot is
// -3 and the straight vertex stays. Each clip changes both neighbours' corners, so the left is
// handled by recursion and the right by the loop, down to two vertices.
void EarTriangulator::clip_degenerate(Vertex* v) {
  while (!clipped(v) && v->left != v->right) {
    const double dot = (v->left->x - v->x) * (v->right->x - v->x) + (v->left->y - v->y) * (v->right->y - v->y);
    if (is_short(v) || (Ccw(v->left, v, v->right, eps_) == 0 && dot > 0)) {
      clip_ear(v);
      clip_degenerate(v->left);
      v = v->right;
    } else {
      return;
    }
  }
}

void EarTriangulator::classify_ring(Vertex* first) {
  const double ox = first->x, oy = first->y;
  double area = 0, compensation = 0, max_x = -kInf;
  Vertex* start = first;
  Box2 ring = kEmptyBox;
  const WalkResult walk = walk_ring(first, [&](Vertex* v) {
    Grow(ring, v->x, v->y);
    // Sums twice the signed area relative to the first vertex. compensation gathers what rounding
    // drops: adding 1 to 1e16 leaves the sum unchanged and puts the 1 in compensation.
    const double term = Cross(v->x - ox, v->y - oy, v->right->x - ox, v->right->y - oy);
    const double t = area + term;
    compensation += (area - t) + term;
    area = t;
    if (v->x > max_x && is_reflex(v)) {
      max_x = v->x;
      start = v;
    }
  });
  if (walk.collapsed) return;
  area += compensation;
  const double min_area = eps_ * std::max(ring.max_x - ring.min_x, ring.max_y - ring.min_y);
  // A ring is a hole only if it is clearly clockwise and has a reflex vertex to start the bridge
  // from; max_x stays infinite when none was found. Rings with near-zero area are still
  // triangulated, but do not receive bridges.
  if (std::isfinite(max_x) && area < -min_area) {
    hole_starts_.emplace(start->x, start);
    hole_boxes_[start] = ring;
    return;
  }
  simple_starts_.push_back(start);
  if (area > min_area) outer_starts_.push_back(start);
}

// Looks from the hole's rightmost reflex vertex towards larger x for the nearest rising edge of
// the outer rings. Holes come in descending x, and a bridged hole becomes part of its outer ring,
// so later holes can attach to earlier ones.
void EarTriangulator::cut_keyhole(Vertex* start) {
  const Box2 box = hole_boxes_[start];
  const int on_top = start->y >= box.max_y - eps_ ? 1 : (start->y <= box.min_y + eps_ ? -1 : 0);
  Vertex* connector = nullptr;
  for (Vertex* outer : outer_starts_) {
    walk_ring(outer, [&](Vertex* v) {
      const double x = crossing_x(v, start, on_top);
      if (!std::isfinite(x) || !edge_inside(start, v, eps_, true)) return;
      if (!connector) {
        connector = v;
        return;
      }
      const int k = ccw_tolerant(x, start->y, connector->x, connector->y, connector->right->x, connector->right->y, eps_);
      const bool tie = connector->y < v->y ? edge_inside(v, connector, eps_, false)
                                           : !edge_inside(connector, v, eps_, false);
      // k is 1 when the new crossing lies left of the current connector edge, hence nearer to
      // start. For the edge (5,0) to (5,4), a crossing at (3,1) gives area 8 and replaces it.
      if (k == 1 || (k == 0 && tie)) connector = v;
    });
  }
  // Without a connector the hole is triangulated as a ring of its own.
  if (!connector) {
    simple_starts_.push_back(start);
    return;
  }
  join_rings(start, improve_bridge(start, connector));
}

// Picks the end of the crossed edge to bridge to, then moves it to any reflex vertex that would
// stand in the way. The first guess avoids an end left of start and otherwise takes the one nearer
// in height: start at y 1 and an edge from y 0 to y 4 choose the lower end.
EarTriangulator::Vertex* EarTriangulator::improve_bridge(Vertex* start, Vertex* edge) {
  Vertex* c;
  if (edge->x < start->x) c = edge->right;
  else if (edge->right->x < start->x) c = edge;
  else if (edge->right->y - start->y > start->y - edge->y) c = edge;
  else c = edge->right;
  if (std::fabs(c->y - start->y) <= eps_) return c;
  // Mirrors the tests so one set of comparisons serves ends above and below start.
  const double above = c->y > start->y ? 1.0 : -1.0;
  for (Vertex* outer : outer_starts_) {
    walk_ring(outer, [&](Vertex* v) {
      if (!(v->x > start->x - eps_ && above * v->y > above * start->y - eps_)) return;
      const int inside = static_cast<int>(above) * Ccw(start, v, c, eps_);
      const bool candidate = inside > 0 || (inside == 0 && v->x < c->x && above * v->y < above * c->y);
      // Each accepted vertex becomes the new c, so later ones are tested against the narrower
      // wedge. For start (0,0) and c (4,4), a vertex at (2,1) lies inside and takes over.
      if (candidate && edge_inside(v, edge, eps_, true) && is_reflex(v)) c = v;
    });
  }
  return c;
}

void EarTriangulator::join_rings(Vertex* s, Vertex* c) {
  // The copies are taken before any relinking because they need the old links. The result is one
  // ring: s, c, the rest of the outer ring, c2, s2, the rest of the hole, and back to s.
  vertices_.push_back(*s);
  Vertex* s2 = &vertices_.back();
  vertices_.push_back(*c);
  Vertex* c2 = &vertices_.back();
  s2->queued = c2->queued = false;
  s->right->left = s2;
  c->left->right = c2;
  link(s, c);
  c2->right = s2;
  s2->left = c2;
  link(c2, s2);
  // The bridge changed the corners at all four ends, so each may now be degenerate.
  clip_degenerate(s);
  clip_degenerate(s2);
  clip_degenerate(c);
  clip_degenerate(c2);
}

// ------------------------------------------------------------ ears

void EarTriangulator::dequeue(Vertex* v) {
  if (!v->queued) return;
  ear_queue_.erase(v->at);
  v->queued = false;
}

double EarTriangulator::ear_cost(Vertex* v) {
  const Vertex* l = v->left;
  const Vertex* r = v->right;
  double ox = l->x - r->x, oy = l->y - r->y;
  const double cx = (l->x + r->x) / 2, cy = (l->y + r->y) / 2;
  const double open2 = ox * ox + oy * oy;
  const double scale = 4 / open2, radius = std::sqrt(open2) / 2;
  ox /= std::sqrt(open2);
  oy /= std::sqrt(open2);
  // The dot product of the two edge directions, less 1: about 0 for a straight corner, -1 for a
  // right angle, -2 for a spike. Lower costs are clipped first.
  double cost = (l->dx * v->dx + l->dy * v->dy) - 1 - eps_;
  if (Ccw(v, l, r, eps_) == 0) return cost;
  const Box2 q{std::min({cx - radius, cx + radius, v->x}) - eps_, std::min({cy - radius, cy + radius, v->y}) - eps_,
               std::max({cx + radius, cx - radius, v->x}) + eps_, std::max({cy + radius, cy - radius, v->y}) + eps_};
  // How far w lies on the inner side of the line through v along u,
  // looking at w's neighbours when w itself is on the line.
  auto side_distance = [this](const Vertex* at, const Vertex* w, double ux, double uy) {
    const double d = Cross(ux, uy, w->x - at->x, w->y - at->y);
    if (std::fabs(d) >= eps_) return d;
    const double dr = Cross(ux, uy, w->right->x - at->x, w->right->y - at->y);
    if (std::fabs(dr) > eps_) return dr;
    const double dl = Cross(ux, uy, w->left->x - at->x, w->left->y - at->y);
    if (std::fabs(dl) > eps_) return dl;
    return d;
  };
  VertexPointTree::visit(points_.data(), points_.size(), q, [&](const TreePoint& p) {
    const Vertex* w = ring_[static_cast<uint64_t>(p.index)];
    if (clipped(w) || w->slot == v->slot || w->slot == l->slot || w->slot == r->slot) return;
    double d = std::min({side_distance(v, w, l->dx, l->dy), side_distance(v, w, v->dx, v->dy),
                         Cross(ox, oy, w->x - r->x, w->y - r->y)});
    // A vertex inside the ear keeps its positive distance and makes the ear expensive. One outside
    // is rated against the circle whose diameter is the open side: with that side 2 long, a vertex
    // 0.5 from its middle gives about -0.25, one at 2 gives about -4. The worst vertex sets the
    // cost.
    if (d < -eps_) d = -eps_ - scale * ((w->x - cx) * (w->x - cx) + (w->y - cy) * (w->y - cy));
    cost = std::max(cost, d);
  });
  return cost;
}

void EarTriangulator::rate_ear(Vertex* v) {
  // The queue is keyed by cost, so the old entry must go before the cost changes.
  dequeue(v);
  if (is_short(v)) {
    v->cost = -kInf;
  } else if (is_convex(v, 2 * eps_)) {
    v->cost = ear_cost(v);
  } else {
    // Reflex corners stay out of the queue until a neighbouring clip rates them again.
    v->cost = 1.0;
    return;
  }
  v->at = ear_queue_.emplace(v->cost, v);
  v->queued = true;
}

void EarTriangulator::triangulate_ring(Vertex* first) {
  ring_.clear();
  points_.clear();
  points_.reserve(128);
  walk_ring(first, [&](Vertex* v) {
    // Sorting rearranges points_, so each point carries its index into ring_. Vertices clipped
    // later remain in both, and ear_cost skips them.
    points_.push_back({v->x, v->y, static_cast<int32_t>(ring_.size()), 0});
    ring_.push_back(v);
  });
  QuadField_sort_if_large(points_.data(), points_.size());
  if (ring_.empty()) return;
  // Counting from -2 leaves n - 2 after n visits: five vertices need three triangles.
  int64_t triangles = -2;
  for (auto& e : ear_queue_) e.second->queued = false;
  ear_queue_.clear();
  const WalkResult walk = walk_ring(first, [&](Vertex* v) {
    rate_ear(v);
    ++triangles;
  });
  if (walk.collapsed) return;
  Vertex* v = walk.first;
  while (triangles > 0) {
    // With no valid ear left, v (the last clip's right neighbour) is
    // clipped anyway, so every ring ends in n - 2 clips.
    if (!ear_queue_.empty()) {
      v = ear_queue_.begin()->second;
      dequeue(v);
    }
    clip_ear(v);
    --triangles;
    // Only these two corners changed shape; other queued costs are left as they are.
    rate_ear(v->left);
    rate_ear(v->right);
    v = v->right;
  }
  for (auto& e : ear_queue_) e.second->queued = false;
  ear_queue_.clear();
}

FaceTriangulation EarTriangulator::triangulate(const std::vector<FacePolygon>& polygons, double epsilon) {
  uint64_t total = 0;
  for (const FacePolygon& p : polygons) total += p.size();
  vertices_.clear();
  vertices_.reserve(total + 2 * polygons.size());
  hole_starts_.clear();
  hole_boxes_.clear();
  outer_starts_.clear();
  simple_starts_.clear();
  out_ = FaceTriangulation{};
  box_ = kEmptyBox;
  eps_ = epsilon;

  build_rings(polygons);
  // Every pointer into vertices_ stays valid: keyholes add two vertices per
  // hole, within the reservation.
  for (uint64_t i = 0; i < vertices_.size(); ++i) clip_degenerate(&vertices_[i]);
  uint64_t at = 0;
  for (const FacePolygon& p : polygons) {
    // vertices_ holds the polygons back to back, so after one of 4 vertices the next begins at
    // index 4. That first vertex may already be clipped, which walk_ring handles.
    if (!p.empty()) classify_ring(&vertices_[at]);
    at += p.size();
  }
  // Every hole is joined before any ring is clipped, since a bridge needs the outer ring intact.
  for (const auto& [x, start] : hole_starts_) cut_keyhole(start);
  for (uint64_t i = 0; i < simple_starts_.size(); ++i) triangulate_ring(simple_starts_[i]);
  out_.open.clear();
  return std::move(out_);
}

}  // namespace brim_boolean
