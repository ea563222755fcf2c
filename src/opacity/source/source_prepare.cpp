// Source_prepare: UV vertices and edges of the triangulated mesh, UV islands
// and their split into cards.
#include <algorithm>
#include <cmath>

#include "opacity/index_map/index_map.h"
#include "opacity/source/source.h"
#include "runtime/hash/hash.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

// Turns a triangulated mesh into flat UV cards in stages, each reading the lists the earlier ones
// filled. Corners are welded into UV vertices, vertex pairs into edges, triangles are joined over
// edges into islands, and each island is flood-filled into cards. Welding goes through a hash map
// of exact integer triples that hands out ids in first-seen order, so the numbering follows corner
// and triangle order. The separating-axis test decides during the fill whether a neighbour may
// enter a card. The remaining functions create, empty, copy and compare prepared records.
constexpr uint32_t kNone = UINT32_MAX;
// In pixels, measured from the longest side to the opposite corner, which is the smallest of a
// triangle's three altitudes.
constexpr double kSliverAltitude = 0.01;
constexpr double kShrink = 0.999;

uint64_t Key3(uint64_t a, uint64_t b, uint64_t c) {
  return Hash_fold(Hash_fold(a ^ kHashK2, kHashK1) ^ b, kHashK1) ^ Hash_fold(c ^ kHashK1, kHashK2);
}

// A map from 64-bit keys to indices that compares the full (a, b, c) triple,
// so two keys that hash alike never share an entry.
struct TripleMap {
  std::vector<int64_t> a, b, c;
  std::vector<uint32_t> value;
  uint64_t mask;
  explicit TripleMap(uint64_t count) {
    // A power of two lets the mask replace a modulo, and a table at most half full always has a
    // free slot, so the probe in get ends. 100 keys need 202 slots and get 256.
    uint64_t size = 16;
    while (size < 2 * count + 2) size *= 2;
    a.resize(size), b.resize(size), c.resize(size);
    // kNone marks a free slot, so it can't be stored as a value.
    value.assign(size, kNone);
    mask = size - 1;
  }
  // The value of the triple, inserting `fresh` when it is new.
  uint32_t get(int64_t ka, int64_t kb, int64_t kc, uint32_t fresh, bool* added) {
    // Linear probing: a collision moves on to the next slot and wraps at the end. Nothing is ever
    // removed, so the first free slot proves the triple is new.
    for (uint64_t i = Key3(uint64_t(ka), uint64_t(kb), uint64_t(kc)) & mask;; i = (i + 1) & mask) {
      if (value[i] == kNone) {
        a[i] = ka, b[i] = kb, c[i] = kc, value[i] = fresh;
        *added = true;
        return fresh;
      }
      if (a[i] == ka && b[i] == kb && c[i] == kc) {
        *added = false;
        return value[i];
      }
    }
  }
};

}  // namespace

std::shared_ptr<Source> Source_make() { return std::make_shared<Source>(); }

void Source_clear(Source* s) {
  MeshTriangles_free(&s->triangles);
  s->geometry = nullptr;
  s->triangle_count = 0;
  s->corner_vertex.clear(), s->corner_edge.clear(), s->vertex_x.clear(), s->vertex_y.clear();
  s->edge_low.clear(), s->edge_high.clear(), s->edge_first.clear(), s->edge_second.clear();
  s->triangle_area.clear(), s->triangle_sliver.clear(), s->triangle_card.clear();
  s->card_count = 0;
  s->card_start.clear(), s->card_triangles.clear();
  s->uv_per_corner = 0;
  s->point_count = s->corner_count = s->face_count = 0;
}

// The triangulation is copied into a local first, so a failed copy leaves `to` as it was.
bool Source_copy(const Source& from, const Geometry* geometry, Source* to) {
  MeshTriangles t;
  MeshTriangles_init(&t);
  if (!PodArray_copy(AsPod(&from.triangles.corners), AsPod(&t.corners)) ||
      !PodArray_copy(AsPod(&from.triangles.faces), AsPod(&t.faces))) {
    MeshTriangles_free(&t);
    return false;
  }
  MeshTriangles_free(&to->triangles);
  // A plain struct assignment hands the arrays over; t must not be freed after this, as `to` now
  // owns them.
  to->triangles = t;
  to->geometry = geometry;
  to->triangle_count = from.triangle_count;
  to->corner_vertex = from.corner_vertex, to->corner_edge = from.corner_edge;
  to->vertex_x = from.vertex_x, to->vertex_y = from.vertex_y;
  to->edge_low = from.edge_low, to->edge_high = from.edge_high;
  to->edge_first = from.edge_first, to->edge_second = from.edge_second;
  to->triangle_area = from.triangle_area, to->triangle_sliver = from.triangle_sliver;
  to->triangle_card = from.triangle_card, to->card_count = from.card_count;
  to->card_start = from.card_start, to->card_triangles = from.card_triangles;
  to->uv_per_corner = from.uv_per_corner;
  to->point_count = from.point_count, to->corner_count = from.corner_count, to->face_count = from.face_count;
  return true;
}

// Compares counts only, not coordinates; a null mesh never matches. The last test repeats the rule
// by which Source_prepare sets uv_per_corner.
bool Source_matches(const Source& s, const Geometry* g) {
  return g && s.point_count == VectorArray_length(&g->positions) && s.corner_count == g->corner_points.count &&
         s.face_count == uint64_t(Geometry_face_count(g)) &&
         s.uv_per_corner == uint8_t(VectorArray_length(&g->uvs) == g->corner_points.count);
}

bool Source_triangles_overlap(const SourceShrunk& a, const SourceShrunk& b) {
  // Cheap box rejection before the axis tests; >= makes boxes that merely touch count as apart.
  if (a.min_x >= b.max_x || b.min_x >= a.max_x || a.min_y >= b.max_y || b.min_y >= a.max_y) return false;
  for (const SourceShrunk* t : {&a, &b}) {
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      // The side's normal is left unnormalised, since only the order of the projections along it
      // matters. A side of zero length gives a zero normal, all projections become 0, and the test
      // below reports the pair as apart.
      const double nx = -(t->y[j] - t->y[k]), ny = t->x[j] - t->x[k];
      double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
      for (int q = 0; q < 3; ++q) {
        const double pa = a.x[q] * nx + a.y[q] * ny, pb = b.x[q] * nx + b.y[q] * ny;
        amin = std::min(amin, pa), amax = std::max(amax, pa);
        bmin = std::min(bmin, pb), bmax = std::max(bmax, pb);
      }
      if (amax <= bmin || bmax <= amin) return false;
    }
  }
  return true;
}

bool Source_prepare(const Geometry* g, const OpacityCutImage* image, Source* out) {
  Source_clear(out);
  out->geometry = g;
  MeshTriangles_init(&out->triangles);
  if (!MeshTriangles_build(g, 2, &out->triangles)) return false;
  // The counts are stored before the return for an empty mesh, so that such a record can still be
  // matched.
  out->point_count = VectorArray_length(&g->positions);
  out->corner_count = g->corner_points.count;
  out->face_count = uint64_t(Geometry_face_count(g));
  const uint32_t tris = uint32_t(out->triangles.faces.count);
  out->triangle_count = tris;
  out->uv_per_corner = VectorArray_length(&g->uvs) == g->corner_points.count;
  if (tris == 0) return true;
  const double W = double(image->width), H = double(image->height);
  const uint64_t corners = g->corner_points.count;
  // Holds mesh corner indices, three per triangle, not point indices.
  const int32_t* slot = out->triangles.corners.data;

  // UV vertices per distinct (point, rounded u, rounded v), in corner order.
  std::vector<uint32_t> vertex_of_corner(corners);
  {
    TripleMap map(corners);
    for (uint64_t c = 0; c < corners; ++c) {
      const int32_t point = g->corner_points.data[c];
      // UVs are stored either per corner or per point; the layout picks the index.
      const uint64_t uv = out->uv_per_corner ? c : uint64_t(point);
      const double u = g->uvs.x.data[uv], v = g->uvs.y.data[uv];
      bool added;
      // UVs are rounded to a millionth, so u = 0.5 and 0.5000004 both give 500000 and weld. The
      // point in the key keeps different points apart even where their UVs coincide. The first
      // corner seen supplies the stored position.
      const uint32_t id = map.get(point, std::llround(u * 1e6), std::llround(v * 1e6), uint32_t(out->vertex_x.size()), &added);
      if (added) {
        out->vertex_x.push_back(W * u);
        out->vertex_y.push_back(H * v);
      }
      vertex_of_corner[c] = id;
    }
  }
  // Taken only after the last push_back, because growth would move the storage.
  const double* vx = out->vertex_x.data();
  const double* vy = out->vertex_y.data();
  out->corner_vertex.resize(3 * size_t(tris));
  out->triangle_area.resize(tris);
  out->triangle_sliver.resize(tris);
  for (uint32_t t = 0; t < tris; ++t) {
    for (int k = 0; k < 3; ++k) out->corner_vertex[3 * t + k] = vertex_of_corner[size_t(slot[3 * t + k])];
    const uint32_t* v = &out->corner_vertex[3 * t];
    // Half the cross product: the sign tells the winding, and mirrored UVs come out with the other
    // sign.
    const double area = ((vx[v[1]] - vx[v[0]]) * (vy[v[2]] - vy[v[0]]) - (vx[v[2]] - vx[v[0]]) * (vy[v[1]] - vy[v[0]])) / 2;
    out->triangle_area[t] = area;
    double l2 = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = v[k], b = v[(k + 1) % 3];
      l2 = std::max(l2, (vx[b] - vx[a]) * (vx[b] - vx[a]) + (vy[b] - vy[a]) * (vy[b] - vy[a]));
    }
    // Twice the area over the longest side. For (0,0), (4,0), (0,2) the area is 4 and the longest
    // side sqrt(20), giving about 1.79 pixels. Coincident corners give 0, a sliver.
    const double altitude = l2 > 0 ? 2 * std::fabs(area) / std::sqrt(l2) : 0.0;
    out->triangle_sliver[t] = altitude < kSliverAltitude;
  }
  // UV edges.
  out->corner_edge.resize(3 * size_t(tris));
  {
    TripleMap map(3 * uint64_t(tris));
    for (uint32_t t = 0; t < tris; ++t)
      for (int k = 0; k < 3; ++k) {
        const uint32_t a = out->corner_vertex[3 * t + k], b = out->corner_vertex[3 * t + (k + 1) % 3];
        // Ordering the ends lets neighbours that run along the edge in opposite directions find
        // the same entry.
        const uint32_t lo = std::min(a, b), hi = std::max(a, b);
        bool added;
        const uint32_t e = map.get(lo, hi, 0, uint32_t(out->edge_low.size()), &added);
        if (added) {
          out->edge_low.push_back(lo), out->edge_high.push_back(hi);
          out->edge_first.push_back(t), out->edge_second.push_back(kNone);
        } else if (out->edge_second[e] == kNone && out->edge_first[e] != t) {
          // Only the first two distinct triangles are recorded; a further one still gets the edge
          // id in corner_edge. A triangle meeting its own edge twice is not its own neighbour.
          out->edge_second[e] = t;
        }
        out->corner_edge[3 * t + k] = e;
      }
  }
  // UV islands over edges between same-winding, non-sliver triangles.
  std::vector<uint32_t> parent(tris);
  for (uint32_t t = 0; t < tris; ++t) parent[t] = t;
  for (size_t e = 0; e < out->edge_low.size(); ++e) {
    const uint32_t a = out->edge_first[e], b = out->edge_second[e];
    // Slivers join nothing, so each ends up as an island, and later a card, of its own.
    if (b == kNone || out->triangle_sliver[a] || out->triangle_sliver[b]) continue;
    if ((out->triangle_area[a] > 0) != (out->triangle_area[b] > 0)) continue;
    UnionFind_join(parent.data(), a, b);
  }
  std::vector<uint32_t> island(tris), island_start, island_items;
  uint32_t islands = 0;
  {
    std::vector<uint32_t> id(tris, kNone);
    for (uint32_t t = 0; t < tris; ++t) {
      const uint32_t r = UnionFind_root(parent.data(), t);
      if (id[r] == kNone) id[r] = islands++;
      island[t] = id[r];
    }
    // Counting sort: sizes go one place to the right, so the running sum turns them into starts.
    // Islands of 2 and 3 triangles give 0, 2, 3 and then 0, 2, 5. Members stay in ascending
    // triangle order.
    island_start.assign(islands + 1, 0);
    for (uint32_t t = 0; t < tris; ++t) ++island_start[island[t] + 1];
    for (uint32_t i = 0; i < islands; ++i) island_start[i + 1] += island_start[i];
    island_items.resize(tris);
    std::vector<uint32_t> cursor(island_start.begin(), island_start.end() - 1);
    for (uint32_t t = 0; t < tris; ++t) island_items[cursor[island[t]]++] = t;
  }
  // Shrunken triangles and position ids at 1/256 pixel.
  std::vector<SourceShrunk> shrunk(tris);
  for (uint32_t t = 0; t < tris; ++t) {
    const uint32_t* v = &out->corner_vertex[3 * t];
    const double cx = (vx[v[0]] + vx[v[1]] + vx[v[2]]) / 3, cy = (vy[v[0]] + vy[v[1]] + vy[v[2]]) / 3;
    SourceShrunk& s = shrunk[t];
    // Shrinking about the centroid pulls triangles that share a side slightly apart, so rounding
    // can't make them look overlapping.
    for (int k = 0; k < 3; ++k) s.x[k] = (vx[v[k]] - cx) * kShrink + cx, s.y[k] = (vy[v[k]] - cy) * kShrink + cy;
    s.min_x = std::min({s.x[0], s.x[1], s.x[2]}), s.max_x = std::max({s.x[0], s.x[1], s.x[2]});
    s.min_y = std::min({s.y[0], s.y[1], s.y[2]}), s.max_y = std::max({s.y[0], s.y[1], s.y[2]});
  }
  const uint32_t vertices = uint32_t(out->vertex_x.size());
  std::vector<uint32_t> position(vertices);
  uint32_t positions = 0;
  {
    TripleMap map(vertices);
    for (uint32_t v = 0; v < vertices; ++v) {
      bool added;
      // Unlike the UV vertices, positions ignore the mesh point, so several vertices can share one
      // id. That is the clash the card fill looks for.
      position[v] = map.get(std::llround(256 * vx[v]), std::llround(256 * vy[v]), 0, positions, &added);
      if (added) ++positions;
    }
  }
  // Cards.
  out->triangle_card.assign(tris, kNone);
  // For each position, the vertex and card that last used it. Card numbers are never reused, so
  // entries of earlier cards are simply stale and need no reset.
  std::vector<uint32_t> reg_vertex(positions, kNone), reg_card(positions, kNone);
  std::vector<std::vector<uint32_t>> grid;
  std::vector<uint32_t> stack, card_members;
  uint32_t cards = 0;
  for (uint32_t i = 0; i < islands; ++i) {
    const uint32_t* members = &island_items[island_start[i]];
    const uint32_t n = island_start[i + 1] - island_start[i];
    // A lone triangle has nothing to overlap, so it skips the grid.
    if (n == 1) {
      out->triangle_card[members[0]] = cards++;
      continue;
    }
    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (uint32_t m = 0; m < n; ++m)
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = out->corner_vertex[3 * members[m] + k];
        bx0 = std::min(bx0, vx[v]), bx1 = std::max(bx1, vx[v]), by0 = std::min(by0, vy[v]), by1 = std::max(by1, vy[v]);
      }
    const double w = std::max(bx1 - bx0, 1e-9), h = std::max(by1 - by0, 1e-9);
    // Cells are sized from the mean box area per triangle, but never below 1/512 of either extent,
    // which bounds the grid. A 100 by 100 box with 100 triangles gets cells of 20 and 6 columns.
    const double cell = std::max({2 * std::sqrt(w * h / n), w / 512, h / 512});
    const int64_t cols = int64_t(std::trunc(w / cell)) + 1, rows = int64_t(std::trunc(h / cell)) + 1;
    grid.assign(size_t(cols * rows), {});
    auto cells_of = [&](uint32_t t, int64_t* c0, int64_t* c1, int64_t* r0, int64_t* r1) {
      const uint32_t* v = &out->corner_vertex[3 * t];
      // Uses the full triangle, which contains the shrunken one. Filing and lookup share this
      // range, so two triangles whose boxes overlap always meet in some cell.
      const double x0 = std::min({vx[v[0]], vx[v[1]], vx[v[2]]}), x1 = std::max({vx[v[0]], vx[v[1]], vx[v[2]]});
      const double y0 = std::min({vy[v[0]], vy[v[1]], vy[v[2]]}), y1 = std::max({vy[v[0]], vy[v[1]], vy[v[2]]});
      auto idx = [&](double p, double lo, int64_t count) {
        return std::clamp(int64_t(std::trunc((p - lo) / cell)), int64_t{0}, count - 1);
      };
      *c0 = idx(x0, bx0, cols), *c1 = idx(x1, bx0, cols), *r0 = idx(y0, by0, rows), *r1 = idx(y1, by0, rows);
    };
    auto file = [&](uint32_t t, bool add) {
      int64_t c0, c1, r0, r1;
      cells_of(t, &c0, &c1, &r0, &r1);
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c) {
          std::vector<uint32_t>& list = grid[size_t(r * cols + c)];
          if (add) {
            list.push_back(t);
          } else {
            list.erase(std::remove(list.begin(), list.end(), t), list.end());
          }
        }
    };
    auto overlaps = [&](uint32_t x, uint32_t card) {
      int64_t c0, c1, r0, r1;
      cells_of(x, &c0, &c1, &r0, &r1);
      for (int64_t r = r0; r <= r1; ++r)
        for (int64_t c = c0; c <= c1; ++c)
          for (uint32_t t : grid[size_t(r * cols + c)])
            if (out->triangle_card[t] == card && Source_triangles_overlap(shrunk[t], shrunk[x])) return true;
      return false;
    };
    auto take = [&](uint32_t t, uint32_t card) {
      // Callers must have ruled out a clash first, as the position entries are overwritten here
      // without a check.
      out->triangle_card[t] = card;
      for (int k = 0; k < 3; ++k) {
        const uint32_t v = out->corner_vertex[3 * t + k];
        reg_vertex[position[v]] = v, reg_card[position[v]] = card;
      }
      file(t, true);
      card_members.push_back(t);
    };
    // Members that an earlier card turned away are still without a card and seed new ones, so no
    // triangle is left over.
    for (uint32_t m = 0; m < n; ++m) {
      const uint32_t seed = members[m];
      if (out->triangle_card[seed] != kNone) continue;
      const uint32_t card = cards++;
      card_members.clear();
      take(seed, card);
      stack.assign(1, seed);
      while (!stack.empty()) {
        const uint32_t t = stack.back();
        stack.pop_back();
        for (int k = 0; k < 3; ++k) {
          const uint32_t e = out->corner_edge[3 * t + k];
          const uint32_t nb = out->edge_first[e] == t ? out->edge_second[e] : out->edge_first[e];
          // An edge may also lead to a sliver or a triangle of opposite winding; the island test
          // keeps those out.
          if (nb == kNone || out->triangle_card[nb] != kNone || island[nb] != i) continue;
          // A card only grows, so a triangle that overlaps it now is refused at any later meeting
          // too and waits for another card.
          if (overlaps(nb, card)) continue;
          bool clash = false;
          for (int q = 0; q < 3 && !clash; ++q) {
            const uint32_t v = out->corner_vertex[3 * nb + q];
            // Clashes when this card already has a different vertex on the position. Corners of nb
            // can't collide with each other: non-slivers have sides of at least 0.01 pixel, more
            // than the 1/256 step.
            clash = reg_card[position[v]] == card && reg_vertex[position[v]] != v;
          }
          if (clash) continue;
          take(nb, card);
          stack.push_back(nb);
        }
      }
      // Takes the finished card off the grid, so later cards of the island don't scan its
      // triangles.
      for (uint32_t t : card_members) file(t, false);
    }
  }
  out->card_count = cards;
  // The same counting sort as for the islands, now by card; it relies on every triangle having a
  // card.
  out->card_start.assign(cards + 1, 0);
  for (uint32_t t = 0; t < tris; ++t) ++out->card_start[out->triangle_card[t] + 1];
  for (uint32_t c = 0; c < cards; ++c) out->card_start[c + 1] += out->card_start[c];
  out->card_triangles.resize(tris);
  std::vector<uint32_t> cursor(out->card_start.begin(), out->card_start.end() - 1);
  for (uint32_t t = 0; t < tris; ++t) out->card_triangles[cursor[out->triangle_card[t]]++] = t;
  return true;
}

}  // namespace brim
