// Steiner points along and inside the cut polygons, and the quality stage.
#include "opacity/region_refine/region_refine.h"

#include <algorithm>
#include <cmath>

#include "opacity/region_classify/region_classify.h"

namespace brim {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMinSteinerDegrees = 3.0;
constexpr double kSpacingFloor = 8.0;
constexpr double kEdgeSnap2 = 4.0;  // squared frame units from a crease edge
constexpr uint64_t kQualitySlack = 64;

double Orient(double ax, double ay, double bx, double by, double px, double py) {
  return (py - ay) * (bx - ax) - (px - ax) * (by - ay);
}

struct Pt {
  double x, y;
};

Pt Vertex(const OpacityCutCdt* c, int32_t v) { return {c->x[size_t(v)], c->y[size_t(v)]}; }

// New and changed triangles take inside and source: those holding `apex`
// from `with`, the others from `other`.
void Inherit(OpacityCutRegion* r, const std::vector<int32_t>& tris, int32_t apex, int32_t with, int32_t other) {
  const size_t nt = size_t(OpacityCutCdt_triangle_count(&r->cdt));
  const uint8_t in_a = r->inside[size_t(with)], in_b = other >= 0 ? r->inside[size_t(other)] : in_a;
  const int32_t src_a = r->source[size_t(with)], src_b = other >= 0 ? r->source[size_t(other)] : src_a;
  r->inside.resize(nt, 0), r->source.resize(nt, -1), r->region.resize(nt, -1);
  for (int32_t t : tris) {
    const int32_t* c = &r->cdt.triangles[3 * size_t(t)];
    const bool has = c[0] == apex || c[1] == apex || c[2] == apex;
    r->inside[size_t(t)] = has ? in_a : in_b;
    r->source[size_t(t)] = has ? src_a : src_b;
  }
}

// Every triangle from `first` on takes t's inside and source.
void Inherit_all(OpacityCutRegion* r, int32_t first, int32_t t) {
  const size_t nt = size_t(OpacityCutCdt_triangle_count(&r->cdt));
  const uint8_t in = r->inside[size_t(t)];
  const int32_t src = r->source[size_t(t)];
  r->inside.resize(nt, in), r->source.resize(nt, src), r->region.resize(nt, r->region[size_t(t)]);
  for (size_t i = size_t(first); i < nt; ++i) r->inside[i] = in, r->source[i] = src;
}

void Point_grid_add(OpacityCutRefine* f, double x, double y) {
  if (f->h <= 0) return;
  const int64_t cell = OpacityCutCellGrid_index(f, int64_t(std::floor(x / f->h)), int64_t(std::floor(y / f->h)));
  if (cell < 0) return;
  f->px.push_back(x), f->py.push_back(y);
  f->next.push_back(f->head[size_t(cell)]);
  f->head[size_t(cell)] = int32_t(f->px.size() - 1);
}

}  // namespace

double OpacityCut_angle_sine(double ax, double ay, double bx, double by, double px, double py) {
  double l[3] = {(bx - ax) * (bx - ax) + (by - ay) * (by - ay), (px - ax) * (px - ax) + (py - ay) * (py - ay),
                 (px - bx) * (px - bx) + (py - by) * (py - by)};
  std::sort(l, l + 3);
  const double d = std::sqrt(l[1] * l[2]);
  if (!(d > 0)) return 0.0;
  return ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / d;
}

double OpacityCut_min_angle_sine(const OpacityCutCdt* c, int32_t t, double* longest) {
  const int32_t* v = &c->triangles[3 * size_t(t)];
  const Pt a = Vertex(c, v[0]), b = Vertex(c, v[1]), p = Vertex(c, v[2]);
  *longest = std::max({std::hypot(b.x - a.x, b.y - a.y), std::hypot(p.x - b.x, p.y - b.y),
                       std::hypot(a.x - p.x, a.y - p.y)});
  return OpacityCut_angle_sine(a.x, a.y, b.x, b.y, p.x, p.y);
}

int64_t OpacityCutCellGrid_index(const OpacityCutRefine* f, int64_t cx, int64_t cy) {
  const int64_t x = cx - f->cx0, y = cy - f->cy0;
  if (x < 0 || y < 0 || x >= f->nx || y >= f->ny) return -1;
  return y * f->nx + x;
}

bool OpacityCut_steiner_admissible(const OpacityCutRefine* f, double x, double y) {
  const double h = f->h;
  if (!(x >= f->xmin) || !(y >= f->ymin)) return false;
  const int64_t ox = int64_t((x - f->xmin) / h), oy = int64_t((y - f->ymin) / h);
  if (ox >= f->ox || oy >= f->oy || !f->occupied[size_t(oy * f->ox + ox)]) return false;
  const int64_t cx = int64_t(std::floor(x / h)), cy = int64_t(std::floor(y / h));
  const int64_t cell = OpacityCutCellGrid_index(f, cx, cy);
  if (cell >= 0)
    for (uint32_t i = f->edge_start[size_t(cell)]; i < f->edge_start[size_t(cell) + 1]; ++i) {
      const double* e = &f->edges[4 * size_t(f->edge_items[i])];
      double d2;
      OpacityCut_closest_on_segment(x, y, e[0], e[1], e[2], e[3], &d2);
      if (d2 < 0.25 * h * h) return false;
    }
  const double keep2 = 0.45 * h * 0.45 * h;
  for (int64_t dy = -1; dy <= 1; ++dy)
    for (int64_t dx = -1; dx <= 1; ++dx) {
      const int64_t c = OpacityCutCellGrid_index(f, cx + dx, cy + dy);
      if (c < 0) continue;
      for (int32_t p = f->head[size_t(c)]; p >= 0; p = f->next[size_t(p)]) {
        const double ex = f->px[size_t(p)] - x, ey = f->py[size_t(p)] - y;
        if (ex * ex + ey * ey < keep2) return false;
      }
    }
  return true;
}

bool OpacityCut_insert_edge_steiner(OpacityCutRefine* f, double x, double y) {
  OpacityCutRegion* r = f->region;
  OpacityCutCdt* cdt = &r->cdt;
  x = std::round(x), y = std::round(y);
  if (!OpacityCut_steiner_admissible(f, x, y)) return false;
  const OpacityCutCdtLocation at = OpacityCutCdt_locate(cdt, x, y);
  if (at.triangle < 0 || at.status == 2) return false;
  int32_t best_t = -1, best_k = -1;
  double best = 1e300;
  const int32_t around[4] = {at.triangle, cdt->neighbours[3 * size_t(at.triangle)],
                             cdt->neighbours[3 * size_t(at.triangle) + 1], cdt->neighbours[3 * size_t(at.triangle) + 2]};
  for (int32_t t : around) {
    if (t < 0 || !r->inside[size_t(t)]) continue;
    for (int k = 0; k < 3; ++k) {
      if (cdt->kind[3 * size_t(t) + size_t(k)] != 3) continue;
      const Pt a = Vertex(cdt, cdt->triangles[3 * size_t(t) + size_t(k)]);
      const Pt b = Vertex(cdt, cdt->triangles[3 * size_t(t) + size_t((k + 1) % 3)]);
      double d2;
      const double s = OpacityCut_closest_on_segment(x, y, a.x, a.y, b.x, b.y, &d2);
      if (s > 0 && s < 1 && d2 < best) best = d2, best_t = t, best_k = k;
    }
  }
  if (best_t < 0 || best > kEdgeSnap2) return false;
  const size_t h = 3 * size_t(best_t) + size_t(best_k);
  const int32_t n = cdt->neighbours[h];
  if (n < 0 || !r->inside[size_t(n)]) return false;
  const int32_t ia = cdt->triangles[h], ib = cdt->triangles[3 * size_t(best_t) + size_t((best_k + 1) % 3)];
  const int32_t ic = cdt->triangles[3 * size_t(best_t) + size_t((best_k + 2) % 3)];
  const int32_t sn = OpacityCutCdt_edge_slot(cdt, n, ib, ia);
  if (sn < 0) return false;
  const int32_t id = cdt->triangles[3 * size_t(n) + size_t((sn + 2) % 3)];
  const Pt a = Vertex(cdt, ia), b = Vertex(cdt, ib), c = Vertex(cdt, ic), d = Vertex(cdt, id);
  if (!(Orient(c.x, c.y, a.x, a.y, x, y) > 0 && Orient(b.x, b.y, c.x, c.y, x, y) > 0 &&
        Orient(a.x, a.y, d.x, d.y, x, y) > 0 && Orient(d.x, d.y, b.x, b.y, x, y) > 0))
    return false;
  const double smin = std::sin(kMinSteinerDegrees * kPi / 180.0);
  if (OpacityCut_angle_sine(c.x, c.y, a.x, a.y, x, y) < smin || OpacityCut_angle_sine(b.x, b.y, c.x, c.y, x, y) < smin ||
      OpacityCut_angle_sine(a.x, a.y, d.x, d.y, x, y) < smin || OpacityCut_angle_sine(d.x, d.y, b.x, b.y, x, y) < smin)
    return false;
  const int32_t first = OpacityCutCdt_triangle_count(cdt);
  const int32_t p = OpacityCutCdt_add_vertex(cdt, x, y);
  OpacityCutCdt_split_edge(cdt, best_t, best_k, p);
  std::vector<int32_t> tris = {best_t, n};
  for (int32_t t = first; t < OpacityCutCdt_triangle_count(cdt); ++t) tris.push_back(t);
  Inherit(r, tris, ic, best_t, n);
  OpacityCutCdt_legalize(cdt);
  OpacityCut_register_vertices(r);
  Point_grid_add(f, x, y);
  return true;
}

bool OpacityCut_insert_interior_steiner(OpacityCutRefine* f, double x, double y) {
  OpacityCutRegion* r = f->region;
  OpacityCutCdt* cdt = &r->cdt;
  x = std::round(x), y = std::round(y);
  if (!OpacityCut_steiner_admissible(f, x, y)) return false;
  const OpacityCutCdtLocation at = OpacityCutCdt_locate(cdt, x, y);
  if (at.triangle < 0 || at.status != 0) return false;
  const int32_t t = at.triangle;
  if (!r->inside[size_t(t)] || r->source[size_t(t)] < 0) return false;
  const double smin = std::sin(kMinSteinerDegrees * kPi / 180.0);
  for (int k = 0; k < 3; ++k) {
    const Pt a = Vertex(cdt, cdt->triangles[3 * size_t(t) + size_t(k)]);
    const Pt b = Vertex(cdt, cdt->triangles[3 * size_t(t) + size_t((k + 1) % 3)]);
    if (OpacityCut_angle_sine(a.x, a.y, b.x, b.y, x, y) < smin) return false;
  }
  const int32_t first = OpacityCutCdt_triangle_count(cdt);
  const size_t vertices = cdt->x.size();
  const int32_t p = OpacityCutCdt_insert_point(cdt, x, y);
  if (p < 0 || size_t(p) < vertices) return false;
  Inherit_all(r, first, t);
  OpacityCut_register_vertices(r);
  Point_grid_add(f, x, y);
  return true;
}

void OpacityCut_refine_setup(OpacityCutRefine* f, OpacityCutRegion* r) {
  f->region = r;
  const OpacityCutCdt& cdt = r->cdt;
  const int32_t nt = OpacityCutCdt_triangle_count(&cdt);
  const double s = r->scale, tol = r->run->params->tolerance;
  double sum_l = 0, sum_l2 = 0;
  f->xmin = f->ymin = 1e300, f->xmax = f->ymax = -1e300;
  f->edges.clear();
  for (int32_t t = 0; t < nt; ++t) {
    if (!r->inside[size_t(t)]) continue;
    for (int k = 0; k < 3; ++k) {
      const Pt a = Vertex(&cdt, cdt.triangles[3 * size_t(t) + size_t(k)]);
      f->xmin = std::min(f->xmin, a.x), f->xmax = std::max(f->xmax, a.x);
      f->ymin = std::min(f->ymin, a.y), f->ymax = std::max(f->ymax, a.y);
      if (cdt.kind[3 * size_t(t) + size_t(k)] != 1) continue;
      const Pt b = Vertex(&cdt, cdt.triangles[3 * size_t(t) + size_t((k + 1) % 3)]);
      const double L = std::hypot(b.x - a.x, b.y - a.y);
      sum_l += L, sum_l2 += L * L;
      f->edges.insert(f->edges.end(), {a.x, a.y, b.x, b.y});
    }
  }
  f->h = sum_l > 0 ? std::max(kSpacingFloor * std::max(tol, 1.0) * s, 1.5 * sum_l2 / sum_l) : 0.0;
  if (f->h <= 0) return;
  const double h = f->h;
  f->cx0 = int64_t(std::floor(f->xmin / h)) - 1, f->cy0 = int64_t(std::floor(f->ymin / h)) - 1;
  f->nx = int64_t(std::floor((f->xmax + h) / h)) - int64_t(std::floor(f->xmin / h)) + 3;
  f->ny = int64_t(std::floor((f->ymax + h) / h)) - int64_t(std::floor(f->ymin / h)) + 3;
  const size_t cells = size_t(f->nx * f->ny);
  const size_t ne = f->edges.size() / 4;
  auto each_cell = [&](size_t e, auto&& fn) {
    const double* q = &f->edges[4 * e];
    const double g = 0.5 * h;
    const int64_t x0 = std::clamp<int64_t>(int64_t(std::floor((std::min(q[0], q[2]) - g) / h)) - f->cx0, 0, f->nx - 1);
    const int64_t x1 = std::clamp<int64_t>(int64_t(std::floor((std::max(q[0], q[2]) + g) / h)) - f->cx0, 0, f->nx - 1);
    const int64_t y0 = std::clamp<int64_t>(int64_t(std::floor((std::min(q[1], q[3]) - g) / h)) - f->cy0, 0, f->ny - 1);
    const int64_t y1 = std::clamp<int64_t>(int64_t(std::floor((std::max(q[1], q[3]) + g) / h)) - f->cy0, 0, f->ny - 1);
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) fn(size_t(y * f->nx + x));
  };
  f->edge_start.assign(cells + 1, 0);
  for (size_t e = 0; e < ne; ++e) each_cell(e, [&](size_t c) { ++f->edge_start[c + 1]; });
  for (size_t c = 0; c < cells; ++c) f->edge_start[c + 1] += f->edge_start[c];
  f->edge_items.resize(f->edge_start[cells]);
  std::vector<uint32_t> cursor(f->edge_start.begin(), f->edge_start.end() - 1);
  for (size_t e = 0; e < ne; ++e) each_cell(e, [&](size_t c) { f->edge_items[cursor[c]++] = uint32_t(e); });
  f->head.assign(cells, -1);
  f->next.clear(), f->px.clear(), f->py.clear();
  for (size_t v = 3; v < cdt.x.size(); ++v) Point_grid_add(f, cdt.x[v], cdt.y[v]);
  f->ox = int64_t((f->xmax - f->xmin) / h) + 1, f->oy = int64_t((f->ymax - f->ymin) / h) + 1;
  f->occupied.assign(size_t(f->ox * f->oy), 0);
  for (int32_t t = 0; t < nt; ++t) {
    if (!r->inside[size_t(t)]) continue;
    double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
    for (int k = 0; k < 3; ++k) {
      const Pt a = Vertex(&cdt, cdt.triangles[3 * size_t(t) + size_t(k)]);
      bx0 = std::min(bx0, a.x), bx1 = std::max(bx1, a.x), by0 = std::min(by0, a.y), by1 = std::max(by1, a.y);
    }
    const int64_t x0 = int64_t((bx0 - f->xmin) / h), x1 = std::min(int64_t((bx1 - f->xmin) / h), f->ox - 1);
    const int64_t y0 = int64_t((by0 - f->ymin) / h), y1 = std::min(int64_t((by1 - f->ymin) / h), f->oy - 1);
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) f->occupied[size_t(y * f->ox + x)] = 1;
  }
  const OpacityCutCardRun* run = r->run;
  const Source* src = run->source;
  OpacityCutIndexMap_reset(&f->shared, 3 * uint64_t(r->cut.size()));
  for (uint32_t i : r->cut)
    for (int k = 0; k < 3; ++k) {
      const uint32_t T = run->result->card_triangles[i];
      const uint32_t a = src->corner_vertex[3 * size_t(T) + size_t(k)];
      const uint32_t b = src->corner_vertex[3 * size_t(T) + size_t((k + 1) % 3)];
      const int32_t o = OpacityCut_neighbour_in_card(run, i, k);
      const uint32_t value = o >= 0 && run->result->cut_flag[size_t(o)] ? 1 : 0;
      OpacityCutIndexMap_insert(&f->shared, (uint64_t(std::min(a, b)) << 32) | std::max(a, b), value);
    }
}

void OpacityCut_refine_region(OpacityCutRegion* r) {
  OpacityCutRefine f;
  OpacityCut_refine_setup(&f, r);
  OpacityCutCdt* cdt = &r->cdt;
  const OpacityCutCardRun* run = r->run;
  const Source* s = run->source;
  const OpacityCutCardResult* res = run->result;
  if (f.h > 0) {
    const Geometry* g = s->geometry;
    struct Corner {
      double x, y;
      uint32_t vertex;
    };
    auto corner = [&](uint32_t v) {
      return Corner{OpacityCut_to_frame_x(r, s->vertex_x[v]), OpacityCut_to_frame_y(r, s->vertex_y[v]), v};
    };
    std::vector<std::vector<Corner>> patches;
    const int32_t* tri_face = s->triangles.faces.data;
    auto face_size = [&](int32_t face) { return g->face_offsets.data[face + 1] - g->face_offsets.data[face]; };
    for (uint32_t i : r->cut) {
      const uint32_t T = res->card_triangles[i];
      if (face_size(tri_face[T]) != 3) continue;
      const uint32_t* c = &s->corner_vertex[3 * size_t(T)];
      const int32_t j = r->partner[i];
      if (j < 0) {
        patches.push_back({corner(c[0]), corner(c[1]), corner(c[2])});
        continue;
      }
      if (uint32_t(j) < i) continue;
      const uint32_t N = res->card_triangles[size_t(j)];
      const uint32_t e = s->corner_edge[3 * size_t(T) + size_t(OpacityCut_longest_edge(s, T))];
      int k = 0;
      while (k < 3 && s->corner_edge[3 * size_t(T) + size_t(k)] != e) ++k;
      const uint32_t p = c[k], q = c[(k + 1) % 3], rr = c[(k + 2) % 3];
      const uint32_t* nc = &s->corner_vertex[3 * size_t(N)];
      uint32_t w = nc[0];
      for (int m = 0; m < 3; ++m)
        if (nc[m] != p && nc[m] != q) w = nc[m];
      patches.push_back({corner(p), corner(w), corner(q), corner(rr)});
    }
    OpacityCutIndexMap corner_vertex, seen;
    OpacityCutIndexMap_reset(&corner_vertex, 3 * uint64_t(r->cut.size()));
    OpacityCutIndexMap_reset(&seen, uint64_t(r->cut.size()));
    for (uint32_t i : r->cut) {
      const uint32_t T = res->card_triangles[i];
      for (int k = 0; k < 3; ++k)
        OpacityCutIndexMap_insert(&corner_vertex, uint32_t(s->triangles.corners.data[3 * size_t(T) + size_t(k)]),
                                  s->corner_vertex[3 * size_t(T) + size_t(k)]);
    }
    for (uint32_t i : r->cut) {
      const int32_t face = tri_face[res->card_triangles[i]];
      if (face_size(face) != 4 || OpacityCutIndexMap_find(&seen, uint32_t(face)) != kNone) continue;
      OpacityCutIndexMap_insert(&seen, uint32_t(face), 0);
      std::vector<Corner> patch;
      for (int32_t c = g->face_offsets.data[face]; c < g->face_offsets.data[face + 1]; ++c) {
        const uint32_t v = OpacityCutIndexMap_find(&corner_vertex, uint32_t(c));
        if (v == kNone) break;
        patch.push_back(corner(v));
      }
      if (patch.size() == 4) patches.push_back(patch);
    }
    const double h = f.h;
    for (const std::vector<Corner>& P : patches) {
      const size_t m = P.size();
      for (size_t i = 0; i < m; ++i) {
        const Corner &u = P[i], &v = P[(i + 1) % m];
        const uint64_t key = (uint64_t(std::min(u.vertex, v.vertex)) << 32) | std::max(u.vertex, v.vertex);
        if (OpacityCutIndexMap_find(&f.shared, key) != 1) continue;
        const Corner &A = u.vertex < v.vertex ? u : v, &B = u.vertex < v.vertex ? v : u;
        const int64_t n = std::llround(std::hypot(B.x - A.x, B.y - A.y) / h);
        for (int64_t j = 1; j < n; ++j)
          OpacityCut_insert_edge_steiner(&f, A.x + double(j) / double(n) * (B.x - A.x),
                                         A.y + double(j) / double(n) * (B.y - A.y));
      }
      auto dist = [](const Corner& a, const Corner& b) { return std::hypot(b.x - a.x, b.y - a.y); };
      if (m == 4) {
        const int64_t nU = std::llround(((dist(P[3], P[2]) + dist(P[0], P[1])) / 2) / h);
        const int64_t nV = std::llround(((dist(P[0], P[3]) + dist(P[1], P[2])) / 2) / h);
        if (nV > 1)
          for (int64_t i = 1; i < nV; ++i)
            for (int64_t j = 1; j < nU; ++j) {
              const double a = double(j) / double(nU), b = double(i) / double(nV);
              const double x = (1 - a) * (1 - b) * P[0].x + a * (1 - b) * P[1].x + a * b * P[2].x + (1 - a) * b * P[3].x;
              const double y = (1 - a) * (1 - b) * P[0].y + a * (1 - b) * P[1].y + a * b * P[2].y + (1 - a) * b * P[3].y;
              OpacityCut_insert_interior_steiner(&f, x, y);
            }
      } else {
        const double longest = std::max({dist(P[0], P[1]), dist(P[1], P[2]), dist(P[2], P[0])});
        const int64_t n = std::llround(longest / h);
        if (n > 1)
          for (int64_t i = 1; i < n; ++i)
            for (int64_t j = 1; i + j <= n - 1; ++j) {
              const double a = double(i) / double(n), b = double(j) / double(n);
              OpacityCut_insert_interior_steiner(&f, a * P[0].x + b * P[1].x + (1 - a - b) * P[2].x,
                                                 a * P[0].y + b * P[1].y + (1 - a - b) * P[2].y);
            }
      }
    }
    OpacityCut_parallel_remap_sources(r);
  }
  // Quality stage.
  const double theta = run->params->min_angle;
  if (!(theta > 0)) return;
  const double th = theta * kPi / 180.0, stheta = std::sin(th), ratio = 0.5 / std::tan(th / 2);
  const double lmin = std::max(4 * run->params->tolerance, 4.0) * r->scale;
  std::vector<int32_t> queue;
  for (int32_t t = 0; t < OpacityCutCdt_triangle_count(cdt); ++t)
    if (r->inside[size_t(t)]) queue.push_back(t);
  const uint64_t max_insert = 4 * uint64_t(cdt->x.size()) + kQualitySlack, max_seen = kQualitySlack * max_insert;
  uint64_t inserted = 0, examined = 0;
  std::vector<int32_t> around;
  for (size_t qi = 0; qi < queue.size() && inserted < max_insert && examined < max_seen; ++qi, ++examined) {
    const int32_t T = queue[qi];
    if (T < 0 || T >= OpacityCutCdt_triangle_count(cdt) || !r->inside[size_t(T)]) continue;
    double longest;
    const double sine = OpacityCut_min_angle_sine(cdt, T, &longest);
    if (!(sine < stheta) || !(longest >= lmin)) continue;
    const int32_t* v = &cdt->triangles[3 * size_t(T)];
    double l[3];
    for (int k = 0; k < 3; ++k) {
      const Pt a = Vertex(cdt, v[k]), b = Vertex(cdt, v[(k + 1) % 3]);
      l[k] = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    }
    const int k = l[2] < l[0] && l[2] < l[1] ? 2 : (l[1] < l[0] ? 1 : 0);
    const Pt a = Vertex(cdt, v[k]), b = Vertex(cdt, v[(k + 1) % 3]), c = Vertex(cdt, v[(k + 2) % 3]);
    const double bx = b.x - a.x, by = b.y - a.y, cx = c.x - a.x, cy = c.y - a.y;
    const double D = 2 * (bx * cy - by * cx);
    if (!(D > 0)) continue;
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    double qx = a.x + (cy * b2 - by * c2) / D, qy = a.y + (bx * c2 - cx * b2) / D;
    const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2, rad = std::sqrt(l[k]) * ratio;
    const double dq = std::hypot(qx - mx, qy - my);
    if (dq > rad && dq > 0) qx = mx + rad / dq * (qx - mx), qy = my + rad / dq * (qy - my);
    const double px = std::round(qx), py = std::round(qy);
    cdt->last_triangle = T;
    const OpacityCutCdtLocation at = OpacityCutCdt_locate(cdt, px, py);
    if (at.triangle < 0 || at.status == 2) continue;
    const int32_t L = at.triangle;
    bool encroached = false;
    for (int s2 = 0; s2 < 3 && !encroached; ++s2) {
      const size_t he = 3 * size_t(L) + size_t(s2);
      if (cdt->kind[he] == 0) continue;
      const int32_t ea = cdt->triangles[he], eb = cdt->triangles[3 * size_t(L) + size_t((s2 + 1) % 3)];
      const Pt A = Vertex(cdt, ea), B = Vertex(cdt, eb);
      const double ex = (A.x + B.x) / 2, ey = (A.y + B.y) / 2;
      const double len2 = (B.x - A.x) * (B.x - A.x) + (B.y - A.y) * (B.y - A.y);
      if (!((px - ex) * (px - ex) + (py - ey) * (py - ey) < len2 / 4)) continue;
      encroached = true;
      const int32_t n = cdt->neighbours[he];
      if (cdt->kind[he] == 2 || n < 0 || std::sqrt(len2) < lmin) break;
      const double rx = std::round(ex), ry = std::round(ey);
      if ((rx == A.x && ry == A.y) || (rx == B.x && ry == B.y)) break;
      const int32_t apex = cdt->triangles[3 * size_t(L) + size_t((s2 + 2) % 3)];
      const int32_t first = OpacityCutCdt_triangle_count(cdt);
      const int32_t p = OpacityCutCdt_add_vertex(cdt, rx, ry);
      OpacityCutCdt_split_edge(cdt, L, s2, p);
      std::vector<int32_t> tris = {L, n};
      for (int32_t t = first; t < OpacityCutCdt_triangle_count(cdt); ++t) tris.push_back(t);
      Inherit(r, tris, apex, L, n);
      OpacityCutCdt_legalize(cdt);
      ++inserted;
      around.clear();
      OpacityCutCdt_triangles_around(cdt, p, &around);
      queue.insert(queue.end(), around.begin(), around.end());
      queue.push_back(T);
    }
    if (encroached) continue;
    const bool free_edge = at.status == 1 && cdt->kind[3 * size_t(L) + size_t(at.slot)] == 0;
    if (!(r->inside[size_t(L)] && (at.status == 0 || free_edge))) continue;
    const int32_t first = OpacityCutCdt_triangle_count(cdt);
    const size_t vertices = cdt->x.size();
    const int32_t p = OpacityCutCdt_insert_point(cdt, px, py);
    if (p < 0 || size_t(p) < vertices) continue;
    Inherit_all(r, first, L);
    ++inserted;
    around.clear();
    OpacityCutCdt_triangles_around(cdt, p, &around);
    queue.insert(queue.end(), around.begin(), around.end());
  }
  OpacityCut_register_vertices(r);
}

}  // namespace brim
