// Face normals, coplanar patches and vertex normals of a solid.
//
// Patches grow from the largest triangles down, each over neighbours whose
// far corner lies within tolerance of the seed's own plane; the seed's
// normal then stands for the whole patch. The flood measures distance only,
// so a neighbour folded back onto the plane joins as well. The seed order
// is a stable sort and the flood is serial, so patches do not depend on
// timing.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/geometry/boolean/solid/solid.h"

namespace brim_boolean {

namespace {

using brim_parallel::IndexRange;
using linalg::double3;

// area_key is the squared length of the edge cross product, four times the squared area, which
// orders triangles as the area does without a root. Legs of 3 and 4 give 12 * 12 = 144.
struct SeedRecord {
  double area_key;
  int triangle;
};

}  // namespace

// Half-edges 3t to 3t + 2 belong to triangle t. tri_sources is written through a raw pointer and
// not resized here, so it must already hold an entry for each triangle.
void Solid::Impl::build_triangle_records() {
  const uint64_t t_count = halfedges.size() / 3;
  face_normals.resize(t_count, double3{0, 0, 0});
  Vec<SeedRecord> seeds(t_count);
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  TriSource* src = provenance.tri_sources.data();
  auto corner = [&](uint64_t h) { return positions[static_cast<uint64_t>(start[h])]; };

  auto normal_of = [&](uint64_t t) {
    // -1 means unclaimed; the flood below relies on every triangle being reset before it starts.
    src[t].patch_id = -1;
    // A negative start vertex marks a triangle with no geometry; its corners must not be looked
    // up, and its zero key sorts it behind all triangles with area.
    if (start[3 * t] < 0) {
      seeds[t] = {0.0, static_cast<int>(t)};
      return;
    }
    const double3 p0 = corner(3 * t), p1 = corner(3 * t + 1), p2 = corner(3 * t + 2);
    const double3 n = linalg::cross(p1 - p0, p2 - p0);
    const double a = n.x * n.x + n.y * n.y + n.z * n.z;
    double3 u = n / std::sqrt(a);
    // A zero-area triangle divides 0 by 0; the NaN is replaced by +z so that later sums stay
    // finite.
    if (std::isnan(u.x)) u = {0, 0, 1};
    face_normals[t] = u;
    seeds[t] = {a, static_cast<int>(t)};
  };
  if (t_count <= 10000) {
    for (uint64_t t = 0; t < t_count; ++t) normal_of(t);
  } else {
    brim_parallel::for_range(IndexRange{0, t_count, 1}, [&](IndexRange r) {
      for (uint64_t t = r.begin; t < r.end; ++t) normal_of(t);
    });
  }

  // Strictly greater, so equal areas count as ties and the stable sort leaves the lower triangle
  // index first.
  auto larger = [](const SeedRecord& a, const SeedRecord& b) { return a.area_key > b.area_key; };
  if (t_count > 10000) {
    Vec<SeedRecord> scratch(t_count);
    // merge_sort needs the same elements in both arrays on entry, because its levels swap the
    // roles of source and destination. The sorted result ends in seeds.
    brim_parallel::copy(brim_parallel::ExecutionPolicy::Parallel, seeds.begin(), seeds.end(), scratch.begin());
    brim_parallel::merge_sort(scratch.data(), seeds.data(), 0, t_count, larger);
  } else {
    std::stable_sort(seeds.begin(), seeds.end(), larger);
  }

  Vec<int> stack(0);
  for (uint64_t k = 0; k < t_count; ++k) {
    const int s = seeds[k].triangle;
    if (src[s].patch_id >= 0) continue;
    // A patch is named after its seed's triangle index. Triangles without geometry also get their
    // own id, but never spread.
    src[s].patch_id = s;
    if (start[3 * s] < 0) continue;
    const double3 base = corner(3 * static_cast<uint64_t>(s));
    const double3 nrm = face_normals[static_cast<uint64_t>(s)];
    stack.resize(0);
    stack.push_back(3 * s);
    stack.push_back(3 * s + 1);
    stack.push_back(3 * s + 2);
    while (!stack.empty()) {
      const int h = stack.back();
      stack.resize(stack.size() - 1);
      // b1 follows the crossed edge inside the neighbour, and the half-edge after b1 starts at the
      // far corner. If opp[h] is 7, b1 is 8, nb is 2 and the far corner is the start of 6.
      const int b1 = next_halfedge(opp[h]);
      const int nb = b1 / 3;
      if (src[nb].patch_id >= 0) continue;
      const double3 x = corner(static_cast<uint64_t>(next_halfedge(b1)));
      // The negated test also turns away a NaN distance. A rejected neighbour stays unclaimed, so
      // it can still join across another edge or seed its own patch.
      if (!(tolerance > std::fabs(linalg::dot(x - base, nrm)))) continue;
      src[nb].patch_id = s;
      face_normals[static_cast<uint64_t>(nb)] = nrm;
      // An edge between the new triangle and the top of the stack is now
      // inside the patch: drop both sides of it.
      if (!stack.empty() && opp[stack.back()] == b1) stack.resize(stack.size() - 1);
      else stack.push_back(b1);
      // The neighbour's third half-edge is opp[h], the edge just crossed, so it is not pushed.
      stack.push_back(next_halfedge(b1));
    }
  }
  // Has to come after the flood, which overwrites the face normals being averaged.
  compute_vertex_normals();
}

void Solid::Impl::compute_vertex_normals() {
  const uint64_t v_count = positions.size();
  const uint64_t h_count = halfedges.size();
  vertex_normals.resize(v_count, double3{0, 0, 0});
  const int* start = halfedges.start_vertex.data();
  const int* opp = halfedges.opposite.data();
  // 30,003 half-edges are 10,001 triangles, so this switches to the pool at the same size as the
  // loops in build_triangle_records.
  const bool serial = h_count < 30003;

  Vec<int> first_out(v_count);
  int* fo = first_out.data();
  // Atomic minimum: fo[v] ends as the lowest half-edge leaving v, whatever the thread order. That
  // fixes where the walk below starts, and so the order of its floating-point sum. A failed
  // exchange reloads cur, and the loop ends once a smaller index is stored.
  auto lower = [&](uint64_t h) {
    const int v = start[h];
    if (v < 0) return;
    std::atomic_ref<int> cell(fo[v]);
    int cur = cell.load(std::memory_order_relaxed);
    while (static_cast<int>(h) < cur && !cell.compare_exchange_weak(cur, static_cast<int>(h))) {
    }
  };
  if (serial) {
    for (uint64_t v = 0; v < v_count; ++v) fo[v] = 0x7FFFFFFF;
    for (uint64_t h = 0; h < h_count; ++h) lower(h);
  } else {
    brim_parallel::for_range(IndexRange{0, v_count, 1}, [&](IndexRange r) {
      for (uint64_t v = r.begin; v < r.end; ++v) fo[v] = 0x7FFFFFFF;
    });
    brim_parallel::for_range(IndexRange{0, h_count, 1}, [&](IndexRange r) {
      for (uint64_t h = r.begin; h < r.end; ++h) lower(h);
    });
  }

  auto pos = [&](int h) { return positions[static_cast<uint64_t>(start[h])]; };
  auto per_vertex = [&](uint64_t v) {
    const int first = fo[v];
    // Still at the fill value, so no half-edge leaves this vertex and there is no fan to walk.
    if (first == 0x7FFFFFFF) {
      vertex_normals[v] = {0, 0, 0};
      return;
    }
    double3 sum{0, 0, 0};
    int c = first;
    do {
      // opp[c] ends at v, so its successor leaves v again: one step around the fan. The walk ends
      // only by returning to first, which needs valid opposites all the way round.
      c = next_halfedge(opp[c]);
      const double3 p = pos(c), q = pos(next_halfedge(c)), r = pos(next_halfedge(next_halfedge(c)));
      const double3 e1 = q - p, e2 = p - r;
      const double3 d1 = e1 / std::sqrt(linalg::dot(e1, e1)), d2 = e2 / std::sqrt(linalg::dot(e2, e2));
      // In a do-while, continue still evaluates the condition, so skipping a zero-length edge
      // cannot miss the end of the walk.
      if (!std::isfinite(d1.x) || !std::isfinite(d2.x)) continue;
      // e2 points into p while e1 points away, hence the minus sign. For p = (0,0,0), q = (1,0,0),
      // r = (1,1,0) the dot product is about -0.707 and the angle pi/4.
      const double cs = -linalg::dot(d2, d1);
      // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
      const double angle = cs >= 1.0 ? 0.0 : (cs <= -1.0 ? M_PI : std::acos(cs));
      sum = sum + face_normals[static_cast<uint64_t>(c / 3)] * angle;
    } while (c != first);
    const double3 n = sum / std::sqrt(linalg::dot(sum, sum));
    // Contributions that cancel to a zero sum give NaN here, and the vertex gets a zero normal.
    vertex_normals[v] = std::isfinite(n.x) ? n : double3{0, 0, 0};
  };
  brim_parallel::for_each_index(serial ? brim_parallel::ExecutionPolicy::Serial : brim_parallel::ExecutionPolicy::Parallel,
                                0, v_count, nullptr, per_vertex);
}

}  // namespace brim_boolean
