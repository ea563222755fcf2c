// Input preparation: the operands become one triangle soup in
// power-of-two-scaled coordinates, with bit-identical points merged across
// operands, every face triangulated with its provenance, and open operands
// filled or, for an open cutter, capped.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/exact/gbx_sort.h"
#include "geometry/frame/meshops_frame.h"
#include "spatial/triangles/mesh_triangles.h"

namespace gbx {

namespace {

// Turns the operands into one indexed triangle mesh and closes open operands where it can. The
// driver, prepare, first scales and merges the points of all operands, then triangulates each
// operand and translates its corners through point_map into merged ids. An operand with edges
// whose two directions do not cancel is open; it is then left as it is, capped as a cutter, or
// patched loop by loop. Generated triangles go to the end of prepared_triangles and of the mesh
// arrays together, so one triangle index fits both.
constexpr double kFlushBelow = 0x1p-60;
constexpr uint64_t kFaceGrain = 4096;
constexpr uint64_t kEdgeGrain = 8192;

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

double scaled(float c, double scale) {
  double v = static_cast<double>(c) * scale;
  if (std::fabs(v) < kFlushBelow) v = 0.0;
  return v + 0.0;  // -0 merges with +0
}

uint64_t merge_hash(uint64_t x, uint64_t y, uint64_t z) {
  const uint64_t h = ((y + 0x632be59bd9b4e019ull) * 0xbf58476d1ce4e5b9ull) ^
                     ((z + 0x94d049bb133111ebull) * 0xd6e8feb86659fd93ull) ^ (x * 0x9e3779b97f4a7c15ull);
  // A float widened to double has its low 29 bits zero, and multiplication carries only upwards,
  // so the low 29 bits of h are the same for every point. The table index is taken from the low
  // bits, so without this fold the points would all start probing at one slot.
  return h ^ (h >> 29);
}

using linalg::cross;
using linalg::dot;
using linalg::double3;
using linalg::length;

double3 operand_point(const brim::Geometry* g, uint32_t p) {
  return {g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
}

double elapsed_ms(double start) { return brim::Clock_now_ms() - start; }

}  // namespace

// True picks the diagonal between corners 1 and 3, false the one between 0 and 2. Unscaled points
// will do, because the scale is the same on every axis.
bool quad_diagonal_13(const brim::Geometry* g, uint32_t first) {
  double3 p[4];
  for (int i = 0; i < 4; ++i) p[i] = operand_point(g, static_cast<uint32_t>(g->corner_points.data[first + i]));
  double3 n{0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const double3 a = p[i], b = p[(i + 1) % 4];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  // A diagonal is usable when both its triangles face the way of the quad's summed normal. For
  // corners (0,0), (4,0), (1,1), (0,4), concave at corner 2, both triangles of 0-2 pass, while
  // triangle 1-2-3 of the other split is flipped, so 0-2 is taken.
  const bool d02 = dot(cross(p[1] - p[0], p[2] - p[0]), n) > 0 && dot(cross(p[2] - p[0], p[3] - p[0]), n) > 0;
  const bool d13 = dot(cross(p[1] - p[0], p[3] - p[0]), n) > 0 && dot(cross(p[2] - p[1], p[3] - p[1]), n) > 0;
  if (d02 != d13) return d13;
  auto angle = [](double3 u, double3 v) { return std::atan2(length(cross(u, v)), dot(u, v)); };
  const double a1 = angle(p[0] - p[1], p[2] - p[1]);
  const double a3 = angle(p[2] - p[3], p[0] - p[3]);
  // When corners 1 and 3 hold the wide angles, the cut goes through them, which avoids slivers.
  // The threshold lies about 1e-12 above pi, so a rectangle, with two right angles there, takes
  // 0-2 despite rounding.
  return a1 + a3 > 3.141592653590793;
}

// Runs over the operands twice: once for the largest coordinate, since one scale must fit them
// all, and once to number the points through a single hash table, which gives equal points of
// different operands the same id.
void Adapter::merge_points() {
  double m = 0.0;
  for (const OperandRecord& op : operands) {
    const brim::Geometry* g = op.geometry;
    const uint64_t n = brim::Geometry_point_count(g);
    for (uint64_t i = 0; i < n; ++i) {
      m = std::max(m, std::fabs(static_cast<double>(g->positions.x.data[i])));
      m = std::max(m, std::fabs(static_cast<double>(g->positions.y.data[i])));
      m = std::max(m, std::fabs(static_cast<double>(g->positions.z.data[i])));
    }
  }
  // No points, or only zeros, leave m at 0, and an infinite coordinate makes it infinite; both
  // fall back to 1, which gives a scale of 0.5. A NaN never enters m, because std::max keeps its
  // first argument when the comparison fails.
  if (!(m > 0.0) || std::isinf(m)) m = 1.0;
  int e = 0;
  (void)std::frexp(m, &e);
  // The scale brings every finite coordinate below 1 in magnitude. For m = 5, frexp finds 0.625 *
  // 2^3, so scale is 1/8 and inverse_scale is 8. A power of two changes only the exponent, so this
  // step does not round.
  scale = std::ldexp(1.0, -e);
  inverse_scale = std::ldexp(1.0, e);

  uint64_t total = 0;
  for (const OperandRecord& op : operands) total += brim::Geometry_point_count(op.geometry);
  // A power of two lets a mask replace the modulo. More than half the slots stay empty, so probing
  // always ends: 10 points ask for 36 slots and get 64.
  uint64_t size = 16;
  while (size < 2 * total + 16) size *= 2;
  HeapVector<int64_t> table(size, -1);
  mesh.points.clear();
  mesh.points.reserve(3 * total);
  for (OperandRecord& op : operands) {
    const brim::Geometry* g = op.geometry;
    const uint64_t n = brim::Geometry_point_count(g);
    op.point_map.assign(n, 0);
    for (uint64_t i = 0; i < n; ++i) {
      const double v[3] = {scaled(g->positions.x.data[i], scale), scaled(g->positions.y.data[i], scale),
                           scaled(g->positions.z.data[i], scale)};
      const uint64_t b[3] = {bits_of(v[0]), bits_of(v[1]), bits_of(v[2])};
      uint64_t slot = merge_hash(b[0], b[1], b[2]) & (size - 1);
      for (;; slot = (slot + 1) & (size - 1)) {
        const int64_t id = table[slot];
        if (id < 0) {
          const uint64_t next = mesh.points.size() / 3;
          table[slot] = static_cast<int64_t>(next);
          mesh.points.insert(mesh.points.end(), v, v + 3);
          op.point_map[i] = static_cast<uint32_t>(next);
          break;
        }
        const double* q = mesh.points.data() + 3 * id;
        if (bits_of(q[0]) == b[0] && bits_of(q[1]) == b[1] && bits_of(q[2]) == b[2]) {
          op.point_map[i] = static_cast<uint32_t>(id);
          break;
        }
      }
    }
  }
}

bool Adapter::triangulate_operand(uint32_t j) {
  OperandRecord& op = operands[j];
  const brim::Geometry* g = op.geometry;
  const uint64_t faces = brim::Geometry_face_count(g);
  const uint64_t corners = brim::Geometry_corner_count(g);
  const uint64_t base = prepared_triangles.size();
  const int32_t operand = static_cast<int32_t>(j);

  op.corner_next.assign(corners, 0);
  bool small_faces = true;
  for (uint64_t f = 0; f < faces; ++f) {
    uint32_t s = 0;
    const uint32_t n = brim::MeshOps_face_corners(g, f, &s);
    // Links the corners of a face into a ring: with s = 8 and n = 4, corner 9 leads to 10 and
    // corner 11 back to 8.
    for (uint32_t k = 0; k < n; ++k) op.corner_next[s + k] = static_cast<int32_t>(s + (k + 1) % n);
    if (n > 4) small_faces = false;
  }
  op.face_triangles.assign(faces + 1, 0);

  if (small_faces) {
    // The running sum, n - 2 for a face of n corners and 0 below three, fixes the output slots of
    // each face beforehand. The threads therefore write without overlap, and the triangle order
    // does not depend on how the range is split.
    HeapVector<uint64_t> before(faces + 1, 0);
    for (uint64_t f = 0; f < faces; ++f) {
      uint32_t s = 0;
      const uint32_t n = brim::MeshOps_face_corners(g, f, &s);
      before[f + 1] = before[f] + (n >= 3 ? n - 2 : 0);
    }
    prepared_triangles.resize(base + before[faces]);
    PreparedTriangle* out = prepared_triangles.data() + base;
    parallel_range(faces, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t f = lo; f < hi; ++f) {
        uint32_t s = 0;
        const uint32_t n = brim::MeshOps_face_corners(g, f, &s);
        PreparedTriangle* t = out + before[f];
        const int32_t face = static_cast<int32_t>(f);
        const int32_t b = static_cast<int32_t>(s);
        if (n == 3) {
          t[0] = {operand, face, {b, b + 1, b + 2}};
        } else if (n == 4) {
          if (quad_diagonal_13(g, s)) {
            t[0] = {operand, face, {b, b + 1, b + 3}};
            t[1] = {operand, face, {b + 1, b + 2, b + 3}};
          } else {
            t[0] = {operand, face, {b, b + 1, b + 2}};
            t[1] = {operand, face, {b, b + 2, b + 3}};
          }
        }
      }
    });
  } else {
    brim::MeshTriangles tris;
    brim::MeshTriangles_init(&tris);
    if (!brim::MeshTriangles_build(g, 2, &tris)) return false;
    const uint64_t count = tris.faces.count;
    HeapVector<uint32_t> order(count);
    for (uint64_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    // The face ranges built below need the triangles in face order; a stable sort also keeps the
    // triangulator's order within a face.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return tris.faces.data[a] < tris.faces.data[b]; });
    prepared_triangles.reserve(base + count);
    for (const uint32_t i : order)
      prepared_triangles.push_back(
          {operand,
           tris.faces.data[i],
           {tris.corners.data[3 * i], tris.corners.data[3 * i + 1], tris.corners.data[3 * i + 2]}});
    brim::MeshTriangles_free(&tris);
  }

  // Counts are stored one slot late so that the running sum yields starts. With base 10 and faces
  // of 2 and 1 triangles, the array goes from 0, 2, 1 to 0, 2, 3 and then to 10, 12, 13: face f
  // owns the triangles from entry f up to, but not including, entry f + 1.
  for (uint64_t t = base; t < prepared_triangles.size(); ++t)
    op.face_triangles[static_cast<uint64_t>(prepared_triangles[t].source_face) + 1] += 1;
  for (uint64_t f = 0; f < faces; ++f) op.face_triangles[f + 1] += op.face_triangles[f];
  for (int32_t& v : op.face_triangles) v += static_cast<int32_t>(base);
  return true;
}

// The order matters: corner translation needs the point maps and the triangles, and the boundary
// search needs merged ids to see coincident points as one vertex. Each lap receives the time since
// start, not the length of its own step.
bool Adapter::prepare() {
  const double start = brim::Clock_now_ms();
  merge_points();
  laps.add("merge", elapsed_ms(start));

  for (uint32_t j = 0; j < operands.size(); ++j)
    if (!triangulate_operand(j)) return false;
  laps.add("tri", elapsed_ms(start));

  const uint64_t nt = prepared_triangles.size();
  mesh.triangles.resize(3 * nt);
  mesh.triangle_operand.resize(nt);
  for (uint64_t t = 0; t < nt; ++t) {
    const PreparedTriangle& pt = prepared_triangles[t];
    const OperandRecord& op = operands[static_cast<uint32_t>(pt.operand)];
    for (int k = 0; k < 3; ++k) {
      const int32_t p = op.geometry->corner_points.data[pt.corner[k]];
      if (p < 0 || static_cast<uint64_t>(p) >= op.point_map.size()) return false;
      mesh.triangles[3 * t + k] = op.point_map[static_cast<uint32_t>(p)];
    }
    mesh.triangle_operand[t] = pt.operand;
  }
  operand_open.assign(operands.size(), 0);
  operand_count = static_cast<int32_t>(operands.size());
  laps.add("fill", elapsed_ms(start));

  HeapVector<HalfEdgeList> boundary;
  find_boundary_edges(boundary, -1);
  laps.add("closed", elapsed_ms(start));

  for (int32_t j = 0; j < operand_count; ++j) {
    if (boundary[static_cast<uint32_t>(j)].empty()) continue;
    has_open = 1;
    if (options.repair_open_inputs == 0) {
      operand_open[static_cast<uint32_t>(j)] = 1;
      continue;
    }
    // Only operand 1 of a cutter run can be capped. Once accepted, it keeps operand_open at 0;
    // when refused, its mesh is untouched and it goes on to loop filling.
    if (cutter && j == 1 && accept_open_cutter(1)) continue;
    repair_operand(j);
    HalfEdgeList still;
    operand_boundary_edges(j, still);
    operand_open[static_cast<uint32_t>(j)] = still.empty() ? 0 : 1;
  }
  prepare_ms = elapsed_ms(start);
  return true;
}

// Lists for each operand the directed edges without an opposite partner in it; a negative operand
// covers them all in one pass. Sorting half-edges by their undirected vertex pair brings all uses
// of an edge together.
void Adapter::find_boundary_edges(HeapVector<HalfEdgeList>& lists, int32_t operand) const {
  lists.assign(operands.size(), HalfEdgeList{});
  const uint64_t nt = mesh.triangles.size() / 3;
  const uint64_t p = mesh.points.size() / 3;
  // Real ids are below p, so this key sorts behind every real edge. Triangles of other operands
  // and those that repeat a vertex take it, and the scan stops at the first one.
  const uint64_t sentinel = (p << 32) | p;
  HeapVector<KeyedRecord> records;
  reserve_large(records, 3 * nt);
  records.resize(3 * nt);
  const uint32_t* tri = mesh.triangles.data();
  parallel_range(nt, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      const uint32_t v[3] = {tri[3 * t], tri[3 * t + 1], tri[3 * t + 2]};
      const bool takes_part =
          (operand < 0 || mesh.triangle_operand[t] == operand) && v[0] != v[1] && v[1] != v[2] && v[0] != v[2];
      for (int k = 0; k < 3; ++k) {
        const uint64_t a = v[k], b = v[(k + 1) % 3];
        const uint64_t key = takes_part ? ((std::min(a, b) << 32) | std::max(a, b)) : sentinel;
        // The value names triangle and edge at once: 14 is edge 2 of triangle 4. Each half-edge
        // has a fixed slot, so threads never write to the same record.
        records[3 * t + k] = {key, static_cast<uint32_t>(3 * t + k), 0};
      }
    }
  });
  sort_keyed(records);

  HeapVector<int64_t> counter(operands.size(), 0);
  HeapVector<uint32_t> touched;
  for (size_t i = 0; i < records.size() && records[i].key != sentinel;) {
    const uint64_t key = records[i].key;
    // The common case, an edge of two triangles of one operand running
    // opposite ways, nets to nothing.
    if (i + 2 < records.size() && records[i + 1].key == key && records[i + 2].key != key) {
      const uint32_t c0 = records[i].value, c1 = records[i + 1].value;
      const uint32_t t0 = c0 / 3, t1 = c1 / 3;
      if (mesh.triangle_operand[t0] == mesh.triangle_operand[t1] &&
          (tri[c0] < tri[3 * t0 + (c0 % 3 + 1) % 3]) != (tri[c1] < tri[3 * t1 + (c1 % 3 + 1) % 3])) {
        i += 2;
        continue;
      }
    }
    size_t j = i;
    for (; j < records.size() && records[j].key == key; ++j) {
      const uint32_t c = records[j].value;
      const uint32_t t = c / 3;
      const uint32_t from = tri[c], to = tri[3 * t + (c % 3 + 1) % 3];
      const uint32_t op = static_cast<uint32_t>(mesh.triangle_operand[t]);
      // A count that returns to zero and changes again lists its operand twice; clearing the
      // counter on the first visit makes the second emit nothing.
      if (counter[op] == 0) touched.push_back(op);
      counter[op] += from < to ? 1 : -1;
    }
    const uint32_t lo = static_cast<uint32_t>(key >> 32), hi = static_cast<uint32_t>(key);
    for (const uint32_t op : touched) {
      const int64_t c = counter[op];
      // The surplus direction is emitted once per unmatched use: an edge used twice from 3 to 7
      // and once from 7 to 3 counts 1 and gives one (3, 7).
      for (int64_t k = 0; k < (c < 0 ? -c : c); ++k)
        lists[op].push_back(c > 0 ? std::make_pair(lo, hi) : std::make_pair(hi, lo));
      counter[op] = 0;
    }
    touched.clear();
    i = j;
  }
}

void Adapter::operand_boundary_edges(int32_t operand, HalfEdgeList& out) const {
  HeapVector<HalfEdgeList> lists;
  find_boundary_edges(lists, operand);
  out = std::move(lists[static_cast<uint32_t>(operand)]);
}

// Chains unmatched edges into loops and passes each to fill_loop. A triangle enters each of its
// vertices as often as it leaves it, so the unmatched edges balance at every vertex too, and a
// walk can return to its start.
void Adapter::repair_operand(int32_t operand) {
  HalfEdgeList edges;
  operand_boundary_edges(operand, edges);
  if (edges.empty()) return;
  // Walking each half-edge backwards makes the patch run against the
  // boundary, which is the surface's own orientation.
  std::unordered_map<uint32_t, HeapVector<uint32_t>> before;
  HeapVector<uint32_t> starts;
  starts.reserve(edges.size());
  for (const auto& [u, v] : edges) {
    before[v].push_back(u);
    starts.push_back(v);
  }
  // A vertex that ends several edges is listed as many times, so edges left over by one walk can
  // start another. Sorting makes the order of the starts depend on vertex ids alone.
  std::sort(starts.begin(), starts.end());

  HeapVector<uint32_t> loop, part;
  std::unordered_map<uint32_t, size_t> position;
  for (const uint32_t o : starts) {
    auto it = before.find(o);
    if (it == before.end() || it->second.empty()) continue;
    loop.assign(1, o);
    position.clear();
    position[o] = 0;
    uint32_t current = o;
    for (size_t step = 0; step <= edges.size(); ++step) {
      auto cur = before.find(current);
      if (cur == before.end() || cur->second.empty()) break;
      const uint32_t e = cur->second.back();
      cur->second.pop_back();
      if (e == o) break;
      auto at = position.find(e);
      if (at == position.end()) {
        position[e] = loop.size();
        loop.push_back(e);
      } else {
        // The walk came back to a point it passed: the part since then is a
        // loop of its own (a boundary shaped like an 8).
        const size_t i = at->second;
        // With loop 1, 3, 5, 4 and a return to 3, part becomes 3, 5, 4 and is filled, loop shrinks
        // to 1, 3, and the walk goes on from 3.
        part.assign(loop.begin() + static_cast<std::ptrdiff_t>(i), loop.end());
        for (size_t k = i + 1; k < loop.size(); ++k) position.erase(loop[k]);
        loop.resize(i + 1);
        fill_loop(operand, part);
      }
      current = e;
    }
    fill_loop(operand, loop);
  }
}

// Caps the operand if it is a consistently wound sheet in which every connected part has a
// boundary. All tests come before the first cap, so a false return leaves the mesh unchanged.
bool Adapter::accept_open_cutter(int32_t operand) {
  const uint32_t nt = mesh.triangle_count();
  HeapVector<uint32_t> tris;
  for (uint32_t t = 0; t < nt; ++t)
    if (mesh.triangle_operand[t] == operand) tris.push_back(t);
  std::unordered_map<uint32_t, uint32_t> local;
  local.reserve(tris.size());
  HeapVector<uint32_t> parent(tris.size());
  HeapVector<KeyedRecord> records;
  records.reserve(3 * tris.size());
  for (uint32_t i = 0; i < tris.size(); ++i) {
    const uint32_t t = tris[i];
    local[t] = i;
    parent[i] = i;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint64_t a = mesh.triangles[3 * t + k], b = mesh.triangles[3 * t + (k + 1) % 3];
      if (a == b) return false;
      records.push_back({(std::min(a, b) << 32) | std::max(a, b), 3 * t + k, 0});
    }
  }
  sort_keyed(records);

  auto find = [&](uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  HeapVector<uint32_t> boundary;
  for (size_t i = 0; i < records.size();) {
    size_t j = i;
    while (j < records.size() && records[j].key == records[i].key) ++j;
    if (j - i == 1) {
      boundary.push_back(records[i].value);
    } else if (j - i == 2) {
      const uint32_t c0 = records[i].value, c1 = records[i + 1].value;
      if (mesh.triangles[c0] == mesh.triangles[c1]) return false;  // same direction twice
      const uint32_t r0 = find(local[c0 / 3]), r1 = find(local[c1 / 3]);
      if (r0 != r1) {
        if (r0 < r1)
          parent[r1] = r0;
        else
          parent[r0] = r1;
      }
    } else {
      return false;  // an edge of three or more triangles: a fold
    }
    i = j;
  }

  HeapVector<int32_t> component(tris.size(), -1);
  HeapVector<HeapVector<uint32_t>> comp_boundary, comp_tris;
  for (const uint32_t c : boundary) {
    const uint32_t r = find(local[c / 3]);
    if (component[r] < 0) {
      component[r] = static_cast<int32_t>(comp_boundary.size());
      comp_boundary.emplace_back();
      comp_tris.emplace_back();
    }
    comp_boundary[static_cast<uint32_t>(component[r])].push_back(c);
  }
  for (uint32_t i = 0; i < tris.size(); ++i) {
    const int32_t c = component[find(i)];
    if (c < 0) return false;  // a closed part
    comp_tris[static_cast<uint32_t>(c)].push_back(tris[i]);
  }

  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (size_t i = 0; i < mesh.points.size(); i += 3)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], mesh.points[i + k]);
      hi[k] = std::max(hi[k], mesh.points[i + k]);
    }
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  // Twice the diagonal of the box around all mesh points, so a point of the mesh moved by d along
  // a unit vector leaves the box. Sides of 0.3, 0.4 and 1.2 have diagonal 1.3 and give d = 2.6. It
  // is taken before capping, since the caps' far points would enlarge the box.
  const double d = 2.0 * std::sqrt(dx * dx + dy * dy + dz * dz);
  for (size_t c = 0; c < comp_tris.size(); ++c) cap_open_component(operand, comp_tris[c], comp_boundary[c], d);
  return true;
}

}  // namespace gbx
