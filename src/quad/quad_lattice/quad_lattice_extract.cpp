// Quads read off the integer lattice: zero-translation edges collapse
// carrier vertices, unit half squares pair across their diagonals, and the
// quad vertices take their attributes from the collapsed carrier vertices.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "runtime/union_find/union_find.h"

namespace brim {
namespace {

// Turns per-edge translations into a quad mesh. Zero edges merge carrier vertices into classes,
// each closed non-singular triangle is laid out in its first corner's frame, and those that form
// unit half squares are filed under their diagonal. Sorting brings matching halves together; the
// resulting quads are then freed of duplicates, renumbered and given attributes accumulated from
// the merged vertices. The residual and area queries read triangles through the same corner
// vectors, so they agree with the extraction on which triangles close.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Lattice vectors as wrapping 32-bit pairs.
struct LVec {
  uint32_t x = 0, y = 0;
};

LVec Word(uint64_t t) { return {static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)}; }
LVec Plus(LVec a, LVec b) { return {a.x + b.x, a.y + b.y}; }
LVec Minus(LVec a, LVec b) { return {a.x - b.x, a.y - b.y}; }
// Multiplied as unsigned words, where overflow wraps, and read as signed only at the end.
int32_t Cross(LVec a, LVec b) { return static_cast<int32_t>(a.x * b.y - a.y * b.x); }
// Widened to 64 bits first, so the absolute value of INT32_MIN does not overflow.
int64_t L1(LVec a) {
  return std::llabs(static_cast<int64_t>(static_cast<int32_t>(a.x))) +
         std::llabs(static_cast<int64_t>(static_cast<int32_t>(a.y)));
}

// Turns the edge's translation into the frame of the triangle's first corner, then negates it when
// the half-edge runs against the edge. The three vectors of a triangle therefore share one frame
// and can be added.
LVec CornerVector(const QuadLattice* l, uint32_t c) {
  const LVec w = Word(QuadLattice_rotate(l->edge_translations[l->corner_edges[c]], l->corner_rotations[c]));
  return l->corner_signs[c] == 1 ? w : LVec{0u - w.x, 0u - w.y};
}

// A unit half square in class ids, listed in the triangle's winding with the right angle at the
// apex. The diagonal packs the smaller of b and c above the larger, so both halves of a square get
// the same key whichever way they run.
struct Half {
  uint64_t diagonal;
  uint32_t apex, b, c;
};

}  // namespace

uint64_t QuadLattice_triangle_residual(const QuadLattice* l, uint32_t t) {
  const LVec r = Plus(Plus(CornerVector(l, 3 * t), CornerVector(l, 3 * t + 1)), CornerVector(l, 3 * t + 2));
  return static_cast<uint64_t>(r.x) | (static_cast<uint64_t>(r.y) << 32);
}

int64_t QuadLattice_area2(const QuadLattice* l, uint32_t triangle_count) {
  int64_t sum = 0;
  for (uint32_t t = 0; t < triangle_count; ++t) {
    if (l->singular_flags[t] || QuadLattice_triangle_residual(l, t) != 0) continue;
    // The corners lie at 0, w0 and w0 + w1, so the cross product is twice the signed area and a
    // unit half square adds 1. The third vector is not needed once the triangle closes.
    const LVec w0 = CornerVector(l, 3 * t), w1 = CornerVector(l, 3 * t + 1);
    sum += Cross(w0, Plus(w0, w1));
  }
  return sum;
}

uint32_t DisjointSet_find(uint32_t* parents, uint32_t a) { return UnionFind_root(parents, a); }

void DisjointSet_union(uint32_t* parents, uint32_t a, uint32_t b) { UnionFind_join(parents, a, b); }

void QuadLattice_extract(const QuadCarrier* carrier, const QuadLattice* lattice, const QuadFieldLevel* level0,
                         const std::vector<uint8_t>& kinds, const std::vector<float>& feature_tangents,
                         QuadExtraction* out) {
  *out = QuadExtraction{};
  const uint32_t n = static_cast<uint32_t>(carrier->positions.size() / 3);
  const uint32_t m = QuadCarrier_triangle_count(carrier);
  const uint32_t edges = QuadLattice_edge_count(lattice);

  std::vector<uint32_t> parents(n);
  for (uint32_t v = 0; v < n; ++v) parents[v] = v;
  for (uint32_t e = 0; e < edges; ++e) {
    if (lattice->edge_translations[e] == 0)
      DisjointSet_union(parents.data(), lattice->edge_endpoints[2 * e], lattice->edge_endpoints[2 * e + 1]);
  }
  std::vector<uint32_t> root_id(n, kNone), lattice_id(n);
  uint32_t ids = 0;
  for (uint32_t v = 0; v < n; ++v) {
    const uint32_t r = DisjointSet_find(parents.data(), v);
    // Classes get dense ids in the order their first carrier vertex is met, so later arrays need
    // only ids entries.
    if (root_id[r] == kNone) root_id[r] = ids++;
    lattice_id[v] = root_id[r];
  }

  std::vector<Half> halves;
  for (uint32_t t = 0; t < m; ++t) {
    if (lattice->singular_flags[t]) continue;
    if (QuadLattice_triangle_residual(lattice, t) != 0) {
      ++out->residual;
      continue;
    }
    const LVec w0 = CornerVector(lattice, 3 * t), w1 = CornerVector(lattice, 3 * t + 1);
    const LVec L[3] = {LVec{}, w0, Plus(w0, w1)};
    const int32_t a = Cross(L[1], L[2]);
    if (a < 0) ++out->flipped;
    if (a > 1) ++out->big;
    if (a == 0) ++out->zero;
    if (a != 1) continue;
    uint32_t k = 3;
    for (uint32_t j = 0; j < 3 && k == 3; ++j) {
      // The apex is the corner one unit step from both others. Corners (0, 0), (1, 0), (1, 1) have
      // cross product 1 and their apex at index 1; (0, 0), (1, 0), (2, 1) also have cross product
      // 1 but no such corner, and count as skew.
      if (L1(Minus(L[(j + 1) % 3], L[j])) == 1 && L1(Minus(L[(j + 2) % 3], L[j])) == 1) k = j;
    }
    if (k == 3) {
      ++out->skew;
      continue;
    }
    const uint32_t apex = lattice_id[carrier->corners[3 * t + k]];
    const uint32_t b = lattice_id[carrier->corners[3 * t + (k + 1) % 3]];
    const uint32_t c = lattice_id[carrier->corners[3 * t + (k + 2) % 3]];
    const uint64_t diagonal = (static_cast<uint64_t>(std::min(b, c)) << 32) | std::max(b, c);
    halves.push_back({diagonal, apex, b, c});
  }
  // Comparing every field makes identical halves adjacent, which the unique pass below relies on.
  std::sort(halves.begin(), halves.end(), [](const Half& x, const Half& y) {
    if (x.diagonal != y.diagonal) return x.diagonal < y.diagonal;
    if (x.b != y.b) return x.b < y.b;
    if (x.apex != y.apex) return x.apex < y.apex;
    return x.c < y.c;
  });
  halves.erase(std::unique(halves.begin(), halves.end(),
                           [](const Half& x, const Half& y) { return x.apex == y.apex && x.b == y.b && x.c == y.c; }),
               halves.end());
  out->halves = halves.size();

  std::vector<uint32_t> quads;
  for (size_t i = 0; i < halves.size();) {
    size_t j = i + 1;
    while (j < halves.size() && halves[j].diagonal == halves[i].diagonal) ++j;
    const size_t run = j - i;
    if (run == 1) {
      ++out->single;
    } else if (run >= 3) {
      ++out->multi;
    } else {
      const Half& h1 = halves[i];
      const Half& h2 = halves[i + 1];
      // The halves must run along the diagonal in opposite directions and the four ids must
      // differ. Halves with apex 7 over (3, 5) and apex 9 over (5, 3) give the quad 7, 3, 9, 5,
      // which keeps the winding of both.
      if (h1.b == h2.c && h1.c == h2.b && h1.apex != h2.apex && h1.b != h1.c && h1.apex != h1.b &&
          h1.apex != h1.c && h2.apex != h2.b && h2.apex != h2.c) {
        quads.insert(quads.end(), {h1.apex, h1.b, h2.apex, h1.c});
      } else {
        ++out->badpair;
      }
    }
    i = j;
  }

  // Duplicate quads: the first made of each corner set survives.
  const size_t qn = quads.size() / 4;
  std::vector<std::array<uint32_t, 5>> records(qn);
  for (size_t q = 0; q < qn; ++q) {
    std::array<uint32_t, 4> s = {quads[4 * q], quads[4 * q + 1], quads[4 * q + 2], quads[4 * q + 3]};
    std::sort(s.begin(), s.end());
    // The offset in the last slot breaks ties, so the earliest quad of each corner set sorts
    // first. It also leads back to the original corner order, which sorting the ids has lost.
    records[q] = {s[0], s[1], s[2], s[3], static_cast<uint32_t>(4 * q)};
  }
  std::sort(records.begin(), records.end());
  for (size_t r = 0; r < records.size(); ++r) {
    if (r > 0 && std::equal(records[r].begin(), records[r].begin() + 4, records[r - 1].begin())) continue;
    const uint32_t o = records[r][4];
    out->quads.insert(out->quads.end(), quads.begin() + o, quads.begin() + o + 4);
  }

  std::vector<uint32_t> quad_vertex(ids, kNone);
  uint32_t count = 0;
  for (uint32_t& c : out->quads) {
    // Vertices are numbered by first use. Classes that no surviving quad touches stay at kNone and
    // are skipped below.
    if (quad_vertex[c] == kNone) quad_vertex[c] = count++;
    c = quad_vertex[c];
  }

  out->positions.assign(3ull * count, 0.0f);
  out->normals.assign(3ull * count, 0.0f);
  out->tangents.assign(3ull * count, 0.0f);
  out->kinds.assign(count, 0);
  out->boundary.assign(count, 0);
  std::vector<double> weight(count, 0.0);
  const float* p = level0->positions.data();
  const float* o = level0->position_field.data();
  const float* nn = level0->normals.data();
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t e = quad_vertex[lattice_id[k]];
    if (e == kNone) continue;
    const uint8_t kappa = kinds[k];
    float* ps = &out->positions[3ull * e];
    // Once a member raises the kind, members of a lower kind no longer contribute. A corner also
    // clears the position sum, so the vertex lands on the mean of its corner members alone; the
    // normal sum is kept.
    if (out->kinds[e] < kappa) {
      out->kinds[e] = kappa;
      if (kappa == 2) {
        ps[0] = ps[1] = ps[2] = 0.0f;
        weight[e] = 0.0;
      }
    }
    if (kappa < out->kinds[e]) continue;
    // Corners keep their actual position, while other members contribute their position field
    // point.
    const float* src = kappa == 2 ? p + 3ull * k : o + 3ull * k;
    float* ns = &out->normals[3ull * e];
    for (int i = 0; i < 3; ++i) {
      ps[i] += src[i];
      ns[i] += nn[3ull * k + i];
    }
    weight[e] += 1.0;
    if (kappa == 1 && 3ull * k + 2 < feature_tangents.size()) {
      const float* f = &feature_tangents[3ull * k];
      float* ts = &out->tangents[3ull * e];
      // Tangents of one crease may point either way, so each is flipped to agree with the running
      // sum; otherwise (1, 0, 0) and (-1, 0, 0) would cancel. The first one meets a zero sum and
      // keeps its sign.
      const float sign = ts[0] * f[0] + ts[1] * f[1] + ts[2] * f[2] < 0.0f ? -1.0f : 1.0f;
      for (int i = 0; i < 3; ++i) ts[i] += sign * f[i];
    }
  }
  for (uint32_t e = 0; e < count; ++e) {
    const float w = static_cast<float>(std::max(1.0, weight[e]));
    float* ps = &out->positions[3ull * e];
    for (int i = 0; i < 3; ++i) ps[i] /= w;
    float* ns = &out->normals[3ull * e];
    const float ln = std::sqrt(ns[0] * ns[0] + ns[1] * ns[1] + ns[2] * ns[2]);
    if (ln > 1e-20f) {
      for (int i = 0; i < 3; ++i) ns[i] /= ln;
    } else {
      // Normals that cancel out still yield a unit vector, here +z, whereas a missing tangent
      // stays zero.
      ns[0] = ns[1] = 0.0f;
      ns[2] = 1.0f;
    }
    float* ts = &out->tangents[3ull * e];
    const float lt = std::sqrt(ts[0] * ts[0] + ts[1] * ts[1] + ts[2] * ts[2]);
    if (lt > 1e-20f) {
      for (int i = 0; i < 3; ++i) ts[i] /= lt;
    } else {
      ts[0] = ts[1] = ts[2] = 0.0f;
    }
  }
  for (size_t c = 0; c < carrier->corners.size(); ++c) {
    // Each open half-edge marks both of its ends, as long as a quad uses their class.
    if (carrier->twins[c] >= 0) continue;
    const uint32_t a = quad_vertex[lattice_id[carrier->corners[c]]];
    const uint32_t b = quad_vertex[lattice_id[carrier->corners[QuadCarrier_next_corner(static_cast<uint32_t>(c))]]];
    if (a != kNone) out->boundary[a] = 1;
    if (b != kNone) out->boundary[b] = 1;
  }
}

}  // namespace brim
