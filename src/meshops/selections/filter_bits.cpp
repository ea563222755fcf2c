// The bit-selection filters: normal angle, boundary and neighbour count,
// one bit per face, edge or point.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Evaluates a numeric test per mesh element and returns the outcome as packed bits, 16 to a word.
// The angle and neighbour filters supply a per-element lambda to a shared parallel writer, while
// the boundary filter walks the open edges serially and sets bits on whatever they touch. Domain 1
// means edges and 2 means points; other values are handled as faces. The angle filter has no point
// form and returns empty bits for it, as the filters do when the topology is unavailable.
constexpr float kDegrees = 57.295776f;
constexpr uint64_t kBitChunk = 8192;  // a multiple of 16: chunks own whole words
// Bounds the stack array of distinct neighbours. A face with more than 64 is counted as 64, so a
// "greater than 64" test does not hold for it.
constexpr uint32_t kNeighbourCap = 64;

// Rounding can push the dot product of two unit normals slightly past 1, where acos returns NaN;
// clamping first keeps the angle within 0 to 180 degrees.
inline float Clamp_unit(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// n bits, each set where bit(i) holds. Chunks start on word boundaries, so
// each word is written by one chunk alone.
template <class Bit>
BitArray Bits_where(uint64_t n, Bit&& bit) {
  BitArray out{nullptr, 0, 0};
  if (!BitArray_init_fill(&out, n, 0)) return BitArray{nullptr, 0, 0};
  uint16_t* words = out.words;
  Parallel_for_chunks(0, n, kBitChunk, [&](uint64_t, uint64_t lo, uint64_t hi) {
    for (uint64_t w = lo; w < hi; w += 16) {
      uint16_t word = 0;
      // The last word may be partial: with n = 20 the second word starts at 16 and covers 16 to
      // 19, leaving its upper twelve bits zero.
      const uint64_t end = hi - w < 16 ? hi : w + 16;
      // bit may run on several threads at once, so the lambdas passed in must only read what they
      // share.
      for (uint64_t i = w; i < end; ++i) word |= static_cast<uint16_t>(bit(i) ? 1u : 0u) << (i - w);
      words[w >> 4] = word;
    }
  });
  return out;
}

BitArray Empty_bits() { return BitArray{nullptr, 0, 0}; }

uint32_t Edge_face_count(const EdgeTopology* t, uint64_t e) {
  const uint32_t* off = Topo(t->edge_face_offsets);
  return off[e + 1] - off[e];
}

}  // namespace

bool MeshOps_compare(float value, int32_t op, float argument) {
  switch (op) {
    case 0:
      return value == argument;
    case 1:
      return value != argument;
    case 2:
      return value > argument;
    case 3:
      return value < argument;
    case 4:
      return value >= argument;
    // An op outside 0 to 4 means "less or equal". A NaN value fails every op except 1, "not
    // equal".
    default:
      return value <= argument;
  }
}

BitArray MeshOps_filter_angle(Geometry* g, int32_t domain, float angle, int32_t op) {
  if (!g || domain == 2) return Empty_bits();
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || !t->edge_face_offsets.data) return Empty_bits();
  VectorArray normals = MeshOps_face_normals(g);
  const uint64_t normal_count = VectorArray_length(&normals);
  const float* nx = normals.x.data;
  const float* ny = normals.y.data;
  const float* nz = normals.z.data;
  BitArray out;
  if (domain == 1) {
    const uint32_t* efaces = Topo(t->edge_faces);
    const uint32_t* eoff = Topo(t->edge_face_offsets);
    out = Bits_where(t->edge_count, [&](uint64_t e) {
      const uint32_t k = Edge_face_count(t, e);
      float value = 0.0f;
      if (k == 1) {
        // An open edge counts as 180 degrees and an edge without faces as 0. With three or more
        // faces only the first two listed are compared.
        value = 180.0f;
      } else if (k >= 2) {
        const uint32_t a = efaces[eoff[e]], b = efaces[eoff[e] + 1];
        if (a < normal_count && b < normal_count) {
          // The angle lies between the two face normals, not inside the fold: coplanar faces with
          // matching normals give 0, and a right-angled fold has a dot product of 0 and gives 90.
          value = std::acos(Clamp_unit(nx[a] * nx[b] + ny[a] * ny[b] + nz[a] * nz[b])) * kDegrees;
        }
      }
      return MeshOps_compare(value, op, angle);
    });
  } else {
    const uint64_t faces = Geometry_face_count(g);
    out = Bits_where(faces, [&](uint64_t f) {
      // The y part of a unit normal is the cosine of its angle to the +y axis: 1 gives 0 degrees
      // and -1 gives 180. A face without a normal reads as 0, hence 90 degrees.
      const float y = f < normal_count ? ny[f] : 0.0f;
      return MeshOps_compare(std::acos(Clamp_unit(y)) * kDegrees, op, angle);
    });
  }
  // The lambdas read the normals through raw pointers, so this has to come after both branches.
  VectorArray_free(&normals);
  return out;
}

BitArray MeshOps_filter_boundary(Geometry* g, int32_t domain) {
  if (!g) return Empty_bits();
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0 || !t->edge_face_offsets.data) return Empty_bits();
  const uint64_t n = domain == 1 ? t->edge_count : (domain == 2 ? Geometry_point_count(g) : Geometry_face_count(g));
  BitArray out{nullptr, 0, 0};
  if (!BitArray_init_fill(&out, n, 0)) return Empty_bits();
  const uint32_t* pts = Topo(t->edges);
  const uint32_t* efaces = Topo(t->edge_faces);
  const uint32_t* eoff = Topo(t->edge_face_offsets);
  for (uint64_t e = 0; e < t->edge_count; ++e) {
    if (Edge_face_count(t, e) != 1) continue;
    if (domain == 1) {
      // Edge 37 lands in word 2, bit 5.
      out.words[e >> 4] |= static_cast<uint16_t>(1u << (e & 15));
    } else if (domain == 2) {
      // Neighbouring open edges share endpoints, so a bit may be set more than once; the loop is
      // serial and needs no atomics.
      if (pts[2 * e] < n) BitArray_set(&out, pts[2 * e], 1);
      if (pts[2 * e + 1] < n) BitArray_set(&out, pts[2 * e + 1], 1);
    } else if (efaces[eoff[e]] < n) {
      BitArray_set(&out, efaces[eoff[e]], 1);
    }
  }
  return out;
}

BitArray MeshOps_filter_neighbor_count(Geometry* g, int32_t domain, int32_t count, int32_t op) {
  if (!g) return Empty_bits();
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || !t->edge_face_offsets.data) return Empty_bits();
  // Counts compare as integers, so a huge argument cannot round.
  auto holds = [&](uint32_t value) {
    // Both sides widen to signed 64 bits because comparing the unsigned value with a negative
    // count directly would turn -1 into 4294967295. Here "greater than -1" holds for every
    // element.
    const int64_t v = value, c = count;
    switch (op) {
      case 0:
        return v == c;
      case 1:
        return v != c;
      case 2:
        return v > c;
      case 3:
        return v < c;
      case 4:
        return v >= c;
      default:
        return v <= c;
    }
  };
  if (domain == 2) {
    if (!t->point_edge_offsets.data) return Empty_bits();
    const uint32_t* off = Topo(t->point_edge_offsets);
    const uint64_t n = Geometry_point_count(g);
    const uint64_t listed = t->point_edge_offsets.count;
    // Point p needs offsets p and p + 1. Points past the end of the offsets count as having no
    // edges.
    return Bits_where(n, [&](uint64_t p) { return holds(p + 1 < listed ? off[p + 1] - off[p] : 0); });
  }
  if (domain == 1) return Bits_where(t->edge_count, [&](uint64_t e) { return holds(Edge_face_count(t, e)); });
  const uint32_t* foff = Topo(t->face_corner_offsets);
  const uint32_t* cedges = Topo(t->corner_edges);
  const uint32_t* efaces = Topo(t->edge_faces);
  const uint32_t* eoff = Topo(t->edge_face_offsets);
  return Bits_where(t->face_count, [&](uint64_t f) {
    uint32_t seen[kNeighbourCap];
    uint32_t k = 0;
    // Collects the distinct faces across this face's edges, so a face sharing two edges with it
    // counts once. Both loops test k against the cap, which keeps the write to seen in bounds.
    for (uint32_t c = foff[f]; c < foff[f + 1] && k < kNeighbourCap; ++c) {
      const uint32_t e = cedges[c];
      if (e >= t->edge_count) continue;
      for (uint32_t j = eoff[e]; j < eoff[e + 1] && k < kNeighbourCap; ++j) {
        const uint32_t other = efaces[j];
        if (other == f) continue;
        bool known = false;
        for (uint32_t s = 0; s < k && !known; ++s) known = seen[s] == other;
        if (!known) seen[k++] = other;
      }
    }
    return holds(k);
  });
}

}  // namespace brim
