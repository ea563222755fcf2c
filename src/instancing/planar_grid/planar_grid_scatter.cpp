// Instancing_planar_grid_scatter: planar regions by union-find over shared
// edges, a frame and an extent per region, cells marked by the region's
// triangles, one instance per marked cell.
#include <cmath>
#include <vector>

#include "geometry/components/components.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "instancing/planar_grid/planar_grid.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Lays instances on the flat parts of a mesh. Face normals and plane offsets are gathered into a
// Scan, joined across shared edges into regions, and each region then gets a frame, a planned grid
// and a mark per covered cell. Marked cells become instances in a Filler, whose running total is
// the budget left for later regions, so region order decides who is served when the maximum is
// reached. The caller's record is replaced only after the last check for refused memory.
constexpr float kDefaultAngle = 5.0f;
constexpr float kMaxAngle = 89.0f;
constexpr int32_t kDefaultMaxCount = 16384;
constexpr int32_t kMaxMaxCount = 65536;
constexpr float kDegToRad = 0.017453292f;
constexpr float kPlaneTolerance = 1e-4f;  // absolute floor, and relative to the bounds diagonal
constexpr float kNoDirectionSq = 1e-20f;
// For the cross product of two unit vectors this is a squared sine, so directions within about
// 1e-5 radians count as parallel.
constexpr float kAxisCollapseSq = 1e-10f;
constexpr float kNoSpacing = 1e-8f;
constexpr float kSteepCos = 0.5f;
constexpr double kEdgeSlack = 1e-4;  // cell index rounding and the final range test
constexpr uint32_t kObjectSeedOffset = 23;

// w is the unit normal, a and b are unit axes in the plane, and o is a point on the plane. The
// four limits are measured from o along a and b, not from the world origin.
struct Frame {
  Vec3 w, a, b, o;
  float umin, umax, vmin, vmax;
};

// normal and offset are indexed by face, offset being the dot product of the face normal with a
// corner. points is the bound that corner indices are tested against before a position is read.
// Each face ends up in exactly one region.
struct Scan {
  Geometry* g;
  uint64_t points;
  std::vector<Vec3> normal;
  std::vector<float> offset;
  std::vector<std::vector<uint32_t>> regions;
};

Vec3 PointAt(const Geometry* g, uint32_t p) { return VectorArray_get(&g->positions, p); }

Vec3 UnitOr(Vec3 v, Vec3 fallback) { return Vec3_length_sq(v) <= kNoDirectionSq ? fallback : Vec3_normalize(v); }

// Finds the root first, then points every face on the way straight at it, so later lookups are
// short. The second loop also ends at once when f is the root itself.
uint32_t Root(std::vector<uint32_t>& parent, uint32_t f) {
  uint32_t r = f;
  while (parent[r] != r) r = parent[r];
  while (parent[f] != r) {
    const uint32_t next = parent[f];
    parent[f] = r;
    f = next;
  }
  return r;
}

// Joins faces by union-find. Only faces sharing an edge are compared, so normals can drift across
// a large region by more than the angle limit. Without a topology every face stays a region of its
// own.
void BuildRegions(Scan& s, float cos_limit, float tolerance) {
  const uint64_t faces = Geometry_face_count(s.g);
  std::vector<uint32_t> parent(faces);
  for (uint64_t f = 0; f < faces; ++f) parent[f] = static_cast<uint32_t>(f);
  if (const EdgeTopology* t = Geometry_edge_topology(s.g)) {
    // The edge array holds two entries per edge.
    const uint64_t edges = t->edges.count / 2;
    for (uint64_t e = 0; e < edges; ++e) {
      const uint32_t* ef = nullptr;
      uint32_t n = 0;
      if (!EdgeTopology_edge_faces(t, static_cast<uint32_t>(e), &ef, &n) || n < 2) continue;
      // An edge may carry more than two faces, so every pair is tried.
      for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i + 1; j < n; ++j) {
          const uint32_t fi = ef[i], fj = ef[j];
          if (fi >= faces || fj >= faces) continue;
          if (Vec3_dot(s.normal[fi], s.normal[fj]) >= cos_limit && std::fabs(s.offset[fi] - s.offset[fj]) <= tolerance) {
            const uint32_t ri = Root(parent, fi), rj = Root(parent, fj);
            if (ri != rj) parent[rj] = ri;
          }
        }
      }
    }
  }
  // Labels are handed out in face order: regions are sorted by their lowest face, and the faces
  // within a region ascend. This keeps the result repeatable and makes faces[0] the lowest face.
  std::vector<uint32_t> label(faces, UINT32_MAX);
  for (uint64_t f = 0; f < faces; ++f) {
    const uint32_t r = Root(parent, static_cast<uint32_t>(f));
    if (label[r] == UINT32_MAX) {
      label[r] = static_cast<uint32_t>(s.regions.size());
      s.regions.emplace_back();
    }
    s.regions[label[r]].push_back(static_cast<uint32_t>(f));
  }
}

// Each face counts equally whatever its area. Normals that cancel out leave no direction, and the
// first face's normal stands in; faces must not be empty.
Vec3 RegionNormal(const Scan& s, const std::vector<uint32_t>& faces) {
  Vec3 sum{0.0f, 0.0f, 0.0f};
  for (uint32_t f : faces) sum = Vec3_add(sum, s.normal[f]);
  return Vec3_length_sq(sum) <= kNoDirectionSq ? s.normal[faces[0]] : Vec3_normalize(sum);
}

// True when the plane's normal is 60 degrees or more away from the up axis, on either side: a wall
// gives 0 and passes, a floor or a ceiling gives 1 and does not. Both vectors must be of unit
// length.
bool Steep(Vec3 w, Vec3 up) { return std::fabs(Vec3_dot(w, up)) <= kSteepCos; }

// Removes the part of v along w, which must be of unit length.
Vec3 Flatten(Vec3 v, Vec3 w) { return Vec3_sub(v, Vec3_scale(w, Vec3_dot(v, w))); }

// The region's plane frame and extent; false when it has no usable corner
// or its axes collapse.
bool RegionFrame(const Scan& s, const std::vector<uint32_t>& faces, Vec3 up, Frame* fr) {
  fr->w = RegionNormal(s, faces);
  Vec3 mean{0.0f, 0.0f, 0.0f};
  uint64_t corners = 0;
  float plane = 0.0f;
  for (uint32_t f : faces) {
    plane += s.offset[f];
    const GeometryIndexView c = Geometry_face_corners_view(s.g, f);
    for (uint64_t i = 0; i < c.count; ++i) {
      if (c.data[i] >= s.points) continue;
      mean = Vec3_add(mean, PointAt(s.g, c.data[i]));
      ++corners;
    }
  }
  if (corners == 0) return false;
  mean = Vec3_scale(mean, 1.0f / static_cast<float>(corners));
  plane /= static_cast<float>(faces.size());
  const Vec3 w = fr->w;
  // Moves the mean corner along w until its dot product with w equals the average plane offset, so
  // the origin lies on the averaged plane.
  fr->o = Vec3_sub(mean, Vec3_scale(w, Vec3_dot(w, mean) - plane));
  // For a wall facing +Z with up +Y this gives a = +X, and b = w x a = +Y, so rows climb the wall.
  // On a floor the cross product vanishes and the first face's first edge gives the direction, or
  // a world axis if that edge fails too.
  Vec3 a = Vec3_cross(up, w);
  if (Vec3_length_sq(a) <= kAxisCollapseSq) {
    a = Vec3{0.0f, 0.0f, 0.0f};
    const GeometryIndexView c = Geometry_face_corners_view(s.g, faces[0]);
    if (c.count >= 2 && c.data[0] < s.points && c.data[1] < s.points)
      a = Flatten(Vec3_sub(PointAt(s.g, c.data[1]), PointAt(s.g, c.data[0])), w);
    if (Vec3_length_sq(a) <= kAxisCollapseSq)
      a = Flatten(std::fabs(w.y) < 0.9f ? Vec3{0.0f, 1.0f, 0.0f} : Vec3{1.0f, 0.0f, 0.0f}, w);
  }
  fr->a = Vec3_normalize(a);
  const Vec3 b = Vec3_cross(w, fr->a);
  if (Vec3_length_sq(b) <= kAxisCollapseSq) return false;
  fr->b = Vec3_normalize(b);
  // The corner count above was not zero, so at least one corner replaces these infinities.
  fr->umin = fr->vmin = INFINITY;
  fr->umax = fr->vmax = -INFINITY;
  for (uint32_t f : faces) {
    const GeometryIndexView c = Geometry_face_corners_view(s.g, f);
    for (uint64_t i = 0; i < c.count; ++i) {
      if (c.data[i] >= s.points) continue;
      const Vec3 d = Vec3_sub(PointAt(s.g, c.data[i]), fr->o);
      const float u = Vec3_dot(d, fr->a), v = Vec3_dot(d, fr->b);
      fr->umin = std::fmin(fr->umin, u);
      fr->umax = std::fmax(fr->umax, u);
      fr->vmin = std::fmin(fr->vmin, v);
      fr->vmax = std::fmax(fr->vmax, v);
    }
  }
  return true;
}

// The cell centres of one region's grid: column i of row r sits at
// u0 + h(r) + i su, v0 + r sv.
struct Grid {
  int32_t nu = 0, nv = 0;
  double su = 0.0, sv = 0.0, u0 = 0.0, v0 = 0.0;
  double row_parity = 0.0;  // the lattice row of r = 0, for the stagger
  bool stagger = false;
  double Shift(int32_t r) const {
    // With su = 2 odd lattice rows move by 1. Parity is taken from the lattice row, not from r, so
    // neighbouring anchored regions agree on which rows are shifted.
    return stagger && std::fmod(row_parity + r, 2.0) != 0.0 ? su / 2.0 : 0.0;
  }
  double U(int32_t r, int32_t i) const { return u0 + Shift(r) + su * i; }
  double V(int32_t r) const { return v0 + sv * r; }
};

// floor / ceil of a lattice position as a double, so far-off regions with
// tiny cells stay exact enough and never overflow a 32-bit index.
double FirstIndex(double x, double s) { return std::ceil(x / s - 0.5 - kEdgeSlack); }
// Cell k has its centre at (k + 0.5) * s, and the pair gives the first and last centre inside a
// window. From 0.3 to 2.6 with s = 1 they return 0 and 2, the centres 0.5 to 2.5.
double LastIndex(double x, double s) { return std::floor(x / s - 0.5 + kEdgeSlack); }
// A window without a centre still yields one cell, which the range test in FillRegion then drops.
// 257 stands for any larger count, and the comparison is made before narrowing.
int32_t AxisCells(double first, double last) {
  const double n = last - first + 1.0;
  if (!(n >= 1.0)) return 1;
  return n > kPlanarGridAxisLimit ? kPlanarGridAxisLimit + 1 : static_cast<int32_t>(n);
}

// budget must be at least 1; the caller stops before it reaches zero. The spacings may come back
// from the fit wider than the options asked.
Grid PlanGrid(const PlanarGridOptions& o, const Frame& fr, uint64_t budget) {
  Grid grid;
  float su = o.spacing_u;
  float sv = o.spacing_v > kNoSpacing ? o.spacing_v : o.spacing_u;
  const float width = fr.umax - fr.umin, height = fr.vmax - fr.vmin;
  PlanarGrid_fit_counts(width, height, &su, &sv, kPlanarGridAxisLimit, budget, &grid.nu, &grid.nv);
  grid.stagger = o.stagger != 0;
  if (!o.anchored) {
    grid.su = su;
    grid.sv = sv;
    // The first centre lies half a cell inside the lower limit: a width of 3 with spacing 1 gives
    // 0.5, 1.5 and 2.5 from umin.
    grid.u0 = static_cast<double>(fr.umin) + 0.5 * su + o.offset_u;
    grid.v0 = static_cast<double>(fr.vmin) + 0.5 * sv + o.offset_v;
    return grid;
  }
  // The window is taken in lattice coordinates less the offsets, so an
  // offset moves the whole anchored grid.
  const double qa = Vec3_dot(fr.o, fr.a), qb = Vec3_dot(fr.o, fr.b);
  // qa turns a frame coordinate into a world one along the axis. With qa = 10, limits -1 to 1 and
  // spacing 1, the window 9 to 11 holds cells 9 and 10, and u0 becomes 9.5 - 10 = -0.5.
  const double ua = qa + fr.umin - o.offset_u, ub = qa + fr.umax - o.offset_u;
  const double va = qb + fr.vmin - o.offset_v, vb = qb + fr.vmax - o.offset_v;
  double kc = FirstIndex(ua, su), kr = FirstIndex(va, sv);
  // A lattice window can hold one centre more than extent / spacing: 0.5 to 2.5 with spacing 1
  // contains 0.5, 1.5 and 2.5.
  int32_t nu = AxisCells(kc, LastIndex(ub, su)), nv = AxisCells(kr, LastIndex(vb, sv));
  if (static_cast<uint64_t>(nu) * static_cast<uint64_t>(nv) > budget || nu > kPlanarGridAxisLimit ||
      nv > kPlanarGridAxisLimit) {
    int32_t fu = 0, fv = 0;
    PlanarGrid_fit_counts(width, height, &su, &sv, kPlanarGridAxisLimit, budget, &fu, &fv);
    kc = FirstIndex(ua, su);
    kr = FirstIndex(va, sv);
    nu = AxisCells(kc, LastIndex(ub, su));
    nv = AxisCells(kr, LastIndex(vb, sv));
    if (nu > kPlanarGridAxisLimit) nu = kPlanarGridAxisLimit;
    if (nv > kPlanarGridAxisLimit) nv = kPlanarGridAxisLimit;
  }
  grid.nu = nu;
  grid.nv = nv;
  grid.su = su;
  grid.sv = sv;
  grid.u0 = (kc + 0.5) * su + o.offset_u - qa;
  grid.v0 = (kr + 0.5) * sv + o.offset_v - qb;
  grid.row_parity = std::fmod(std::fabs(kr), 2.0);
  return grid;
}

// Twice the signed area of the triangle a, b, p: positive when p is left of a to b, negative when
// right, zero on the line.
double Edge(double ax, double ay, double bx, double by, double px, double py) {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Marks the cells whose centre lies inside or on one of the region's fan
// triangles, visiting only the cells under each triangle's box.
void MarkCells(const Scan& s, const std::vector<uint32_t>& faces, const Frame& fr, const Grid& grid,
               std::vector<uint8_t>& mark) {
  for (uint32_t f : faces) {
    const GeometryIndexView c = Geometry_face_corners_view(s.g, f);
    if (c.count < 3) continue;
    for (uint64_t k = 2; k < c.count; ++k) {
      // The fan turns around corner 0, so a quad is split into 0, 1, 2 and 0, 2, 3.
      const uint32_t ids[3] = {c.data[0], c.data[k - 1], c.data[k]};
      if (ids[0] >= s.points || ids[1] >= s.points || ids[2] >= s.points) continue;
      double u[3], v[3];
      for (int j = 0; j < 3; ++j) {
        const Vec3 d = Vec3_sub(PointAt(s.g, ids[j]), fr.o);
        u[j] = Vec3_dot(d, fr.a);
        v[j] = Vec3_dot(d, fr.b);
      }
      const double bu0 = std::fmin(u[0], std::fmin(u[1], u[2])) - kEdgeSlack;
      const double bu1 = std::fmax(u[0], std::fmax(u[1], u[2])) + kEdgeSlack;
      const double bv0 = std::fmin(v[0], std::fmin(v[1], v[2])) - kEdgeSlack;
      const double bv1 = std::fmax(v[0], std::fmax(v[1], v[2])) + kEdgeSlack;
      const double r0 = std::fmax(0.0, std::ceil((bv0 - grid.v0) / grid.sv));
      const double r1 = std::fmin(grid.nv - 1.0, std::floor((bv1 - grid.v0) / grid.sv));
      // Row and column counters stay doubles until they are clamped to the grid, so a far-off
      // bound is never cast to a 32-bit index.
      for (double rr = r0; rr <= r1; ++rr) {
        const int32_t r = static_cast<int32_t>(rr);
        const double base = grid.U(r, 0), pv = grid.V(r);
        const double i0 = std::fmax(0.0, std::ceil((bu0 - base) / grid.su));
        const double i1 = std::fmin(grid.nu - 1.0, std::floor((bu1 - base) / grid.su));
        for (double ii = i0; ii <= i1; ++ii) {
          const int32_t i = static_cast<int32_t>(ii);
          uint8_t& cell = mark[static_cast<size_t>(r) * grid.nu + i];
          // Triangles of one region share this array, so a centre on a common edge is marked once
          // and gives one instance.
          if (cell) continue;
          const double pu = grid.U(r, i);
          const double e0 = Edge(u[0], v[0], u[1], v[1], pu, pv);
          const double e1 = Edge(u[1], v[1], u[2], v[2], pu, pv);
          const double e2 = Edge(u[2], v[2], u[0], v[0], pu, pv);
          const bool neg = e0 < 0.0 || e1 < 0.0 || e2 < 0.0, pos = e0 > 0.0 || e1 > 0.0 || e2 > 0.0;
          // Mixed signs mean outside, which works for either winding. For (0,0), (2,0), (0,2) and
          // centre (1,1) the values are 2, 0 and 2, so a centre on the edge counts as inside.
          if (!(neg && pos)) cell = 1;
        }
      }
    }
  }
}

// Owns the set under construction and frees it on early returns; copying is disabled because two
// owners would free the same arrays. The options are held by reference and must outlive it.
struct Filler {
  const PlanarGridOptions& o;
  Vec3 up;
  uint64_t max_count;
  Instancing local;
  uint64_t placed = 0;
  explicit Filler(const PlanarGridOptions& options, uint64_t limit)
      : o(options), up{options.up[0], options.up[1], options.up[2]}, max_count(limit) {
    Instancing_init(&local);
  }
  ~Filler() { Instancing_free(&local); }
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;
  bool Place(Vec3 position, Vec3 normal) {
    // Grown before the write, and placed rises only after it, so placed is always the number of
    // finished instances.
    if (!Instancing_grow_placements(&local, placed + 1)) return false;
    Points_place(&local.points, placed, position, &normal, up, o.align, o.scale);
    ++placed;
    return true;
  }
};

// The grid of one region; false only on an allocation failure. *full once
// max_count is reached.
bool FillRegion(const Scan& s, const std::vector<uint32_t>& faces, const Frame& fr, Filler& fill, bool* full,
                uint64_t* added) {
  const Grid grid = PlanGrid(fill.o, fr, fill.max_count - fill.placed);
  std::vector<uint8_t> mark;
  try {
    mark.assign(static_cast<size_t>(grid.nu) * static_cast<size_t>(grid.nv), 0);
  } catch (...) {
    return true;  // no room for the marks: the grid is empty
  }
  MarkCells(s, faces, fr, grid, mark);
  for (int32_t r = 0; r < grid.nv; ++r) {
    const double v = grid.V(r);
    for (int32_t i = 0; i < grid.nu; ++i) {
      if (!mark[static_cast<size_t>(r) * grid.nu + i]) continue;
      const double u = grid.U(r, i);
      // Marks come from the full triangles, while fr has already been shrunk by the margin. This
      // test keeps the margin free and drops cells that an offset pushed past the limits.
      if (u < fr.umin - kEdgeSlack || u > fr.umax + kEdgeSlack || v < fr.vmin - kEdgeSlack ||
          v > fr.vmax + kEdgeSlack)
        continue;
      const Vec3 p = Vec3_add(fr.o, Vec3_add(Vec3_scale(fr.a, static_cast<float>(u)), Vec3_scale(fr.b, static_cast<float>(v))));
      if (!fill.Place(p, fr.w)) return false;
      ++*added;
      if (fill.placed >= fill.max_count) {
        *full = true;
        return true;
      }
    }
  }
  return true;
}

void ResetEmpty(Instancing* result) {
  Instancing_free(result);
  Instancing_init(result);
}

}  // namespace

void PlanarGridOptions_init(PlanarGridOptions* o) {
  if (!o) return;
  *o = PlanarGridOptions{};
  o->spacing_u = 1.0f;
  o->angle = kDefaultAngle;
  o->anchored = 1;
  o->max_count = kDefaultMaxCount;
  o->seed = 1337;
  o->scale = 1.0f;
  o->align = 1.0f;
  o->up[1] = 1.0f;
}

int Instancing_planar_grid_scatter(Geometry* surface, const ObjectPair* objects, uint64_t object_count,
                                   const PlanarGridOptions* options, Instancing* result) {
  // Returns before anything is touched; the empty-surface case below does replace result.
  if (!surface || !result) return 0;
  const uint64_t faces = Geometry_face_count(surface);
  if (faces == 0 || Geometry_point_count(surface) == 0) {
    ResetEmpty(result);
    return 1;
  }
  // The face normals, bounds and regions give up quietly when memory runs
  // short (fewer regions, or none): any refusal fails the call.
  HeapRefusalWatch watch;
  PlanarGridOptions o;
  if (options) {
    o = *options;
  } else {
    PlanarGridOptions_init(&o);
  }
  // The negated test sends a NaN angle to the default as well.
  const float angle = !(o.angle > 0.0f) ? kDefaultAngle : (o.angle > kMaxAngle ? kMaxAngle : o.angle);
  const float cos_limit = std::cos(angle * kDegToRad);
  const uint64_t max_count =
      static_cast<uint64_t>(o.max_count <= 0 ? kDefaultMaxCount : (o.max_count > kMaxMaxCount ? kMaxMaxCount : o.max_count));
  const Bounds box = Geometry_bounds(surface);
  const float diagonal = Vec3_length(Vec3_sub(box.max, box.min));
  // A diagonal of 10 allows plane offsets to differ by 0.001; below a diagonal of 1 the floor of
  // 0.0001 applies.
  const float tolerance = std::fmax(kPlaneTolerance, kPlaneTolerance * diagonal);
  Scan s{surface, Geometry_point_count(surface), {}, {}, {}};
  // The vectors report a shortage by throwing, which the refusal watch does not replace, so both
  // paths lead to a return of 0.
  try {
    s.normal.resize(faces);
    s.offset.resize(faces);
    for (uint64_t f = 0; f < faces; ++f) {
      // A face without a usable normal, such as one of zero area, is treated as facing +Y.
      s.normal[f] = UnitOr(Geometry_component_normal(surface, kComponentFace, static_cast<uint32_t>(f)),
                           Vec3{0.0f, 1.0f, 0.0f});
      const GeometryIndexView c = Geometry_face_corners_view(surface, static_cast<uint32_t>(f));
      s.offset[f] = c.count > 0 && c.data[0] < s.points ? Vec3_dot(s.normal[f], PointAt(surface, c.data[0])) : 0.0f;
    }
    BuildRegions(s, cos_limit, tolerance);
  } catch (...) {
    return 0;
  }
  const Vec3 up = UnitOr(Vec3{o.up[0], o.up[1], o.up[2]}, Vec3{0.0f, 1.0f, 0.0f});
  // Turned on only if some region is steep. Otherwise steep_only has no effect and the flat
  // regions are filled, rather than none.
  bool steep_filter = false;
  if (o.steep_only)
    for (const auto& region : s.regions)
      if (Steep(RegionNormal(s, region), up)) {
        steep_filter = true;
        break;
      }
  const float margin = o.margin > 0.0f ? o.margin : 0.0f;
  // With no usable spacing on either axis the grid step is skipped, and regions can only get the
  // single instance below.
  const bool grids = o.spacing_u > kNoSpacing || (o.spacing_v > kNoSpacing ? o.spacing_v : o.spacing_u) > kNoSpacing;
  Filler fill(o, max_count);
  bool full = false;
  for (const auto& region : s.regions) {
    Frame fr;
    if (!RegionFrame(s, region, up, &fr)) continue;
    if (steep_filter && !Steep(fr.w, up)) continue;
    fr.umin += margin;
    fr.umax -= margin;
    fr.vmin += margin;
    fr.vmax -= margin;
    // A region narrower than twice the margin is left out: limits 0 to 1 with margin 0.6 become
    // 0.6 and 0.4.
    if (fr.umin > fr.umax || fr.vmin > fr.vmax) continue;
    // Single placements below raise the total without setting full, so the limit is tested here
    // too; it also keeps the budget handed to the grid above zero.
    if (fill.placed >= max_count) break;
    uint64_t added = 0;
    if (grids) {
      try {
        if (!FillRegion(s, region, fr, fill, &full, &added)) return 0;
      } catch (...) {
        return 0;
      }
      if (full) break;
      if (added > 0) continue;
    }
    // A region that got no cell still receives one instance at its origin. With a margin it gets
    // none, since the origin is not tested against the shrunken limits.
    if (margin <= 0.0f && !fill.Place(fr.o, fr.w)) return 0;
  }
  // Tested before the empty case, or a shortage that produced no regions would clear result and
  // report success.
  if (watch.refused()) return 0;
  if (fill.placed == 0) {
    ResetEmpty(result);
    return 1;
  }
  // Cuts the set to the instances placed, so objects are assigned to no spare slot.
  if (!Instancing_resize(&fill.local, fill.placed)) return 0;
  if (objects && object_count > 0) {
    if (!Instancing_assign_objects(&fill.local, objects, object_count, o.seed + kObjectSeedOffset)) return 0;
  }
  if (watch.refused()) return 0;
  Instancing_free(result);
  *result = fill.local;
  // The arrays now belong to result; the fresh record keeps the Filler's destructor from freeing
  // them.
  Instancing_init(&fill.local);
  return 1;
}

}  // namespace brim
