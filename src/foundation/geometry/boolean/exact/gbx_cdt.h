// A constrained triangulation of one coplanar cluster in its projection
// plane, on points of the store decided with exact predicates. Points only
// split triangles or edges; flips happen only while a constraint is being
// restored and are chosen by convexity, so there is no Delaunay property.
// Constraints carry sources, merged on shared edges and handed to the
// crossing callback, never interpreted here.
//
// One instance per thread, reused for every cluster after `reset`.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_storage.h"

namespace gbx {

struct ConstraintSource {
  uint32_t kind;
  uint32_t value;
};
inline constexpr uint32_t kSourcePlane = 0;
inline constexpr uint32_t kSourceEdge = 1;
inline constexpr uint32_t kSourceMember = 2;
inline constexpr const char kSourceLetters[] = "pem";

// Sign of the 2D orientation of homogeneous points p, q, r on axes u, v.
int32_t orient2d_homogeneous(const ExactPoint& p, const ExactPoint& q, const ExactPoint& r, int u, int v);

class Cdt {
 public:
  struct Vertex {
    PointRecord point;
    uint64_t id;
    int32_t incident;  // a triangle with this corner, -1 while outside the triangulation
  };
  struct ConstraintEntry {
    uint32_t first;
    uint32_t count;
  };
  // Makes the point where the segment being inserted crosses a constrained
  // edge; false when it cannot.
  struct Crossing {
    virtual bool make_point(const ConstraintSource* a, uint32_t a_count, const ConstraintSource* b,
                            uint32_t b_count, PointRecord& record, uint64_t& id) = 0;
    virtual ~Crossing() = default;
  };

  // Where `locate` ended: inside the triangle, on its edge `index`, or on its
  // corner `index`.
  enum class Where { kInside, kEdge, kCorner };
  struct Location {
    int32_t triangle;  // -1: the walk failed
    Where where;
    int index;
  };

  static constexpr uint64_t kSeed = 0x9e3779b97f4a7c15ull;

  HeapVector<Vertex> vertices;
  HeapVector<uint32_t> corners;   // three per triangle, counterclockwise
  HeapVector<int32_t> neighbors;  // across edge k (corner k to k + 1), -1 on the hull
  HeapVector<uint32_t> marks;     // constraint entry of each edge, 0 unconstrained
  HeapVector<ConstraintSource> source_pool;
  HeapVector<ConstraintEntry> constraint_table;
  HeapVector<std::pair<uint64_t, uint64_t>> merges;  // (existing id, merged id)
  uint64_t anomalies = 0;
  const PointStore* store = nullptr;
  int32_t axis_u = 1, axis_v = 2;
  uint32_t hint = 0;
  uint64_t rng_state = kSeed;
  HeapVector<std::pair<uint32_t, uint32_t>> pending;
  HeapVector<std::pair<uint32_t, uint32_t>> crossed;
  HeapVector<int32_t> exact_slot;
  HeapVector<ExactPoint> exact_cache;

  Cdt() { constraint_table.push_back({0, 0}); }

  // Empties the triangulation (capacity stays) and reseeds the walk, so a
  // cluster's triangles depend on that cluster alone.
  void reset(const PointStore* point_store, int dropped_axis);
  uint32_t add_vertex(const PointRecord& point, uint64_t id);
  uint32_t init_triangle(uint32_t a, uint32_t b, uint32_t c);
  // v, the vertex v coincides with (recorded in merges), or -1 on failure.
  int32_t insert_point(uint32_t v);
  // Splits the edge a-b at v; false when there is no such edge.
  bool insert_on_edge(uint32_t a, uint32_t b, uint32_t v);
  // Makes a-b a union of constrained edges carrying the sources; false
  // after an anomaly (the triangulation stays valid).
  bool insert_constraint(uint32_t a, uint32_t b, const ConstraintSource* sources, uint32_t count,
                         Crossing& crossing);

  uint32_t triangle_count() const { return static_cast<uint32_t>(corners.size() / 3); }
  uint32_t corner(uint32_t t, int k) const { return corners[3 * uint64_t{t} + static_cast<uint32_t>(k)]; }

  uint32_t add_triangle(uint32_t a, uint32_t b, uint32_t c);
  Location locate(uint32_t v, uint32_t start);
  void split_edge(uint32_t t, int k, uint32_t v);
  void split_triangle(uint32_t t, uint32_t v);
  void flip(uint32_t t, int k);
  // (triangle, k) with edge k from a to b or from b to a; triangle -1 when none.
  std::pair<int32_t, int> find_edge(uint32_t a, uint32_t b) const;
  struct Crossed {
    int32_t vertex = -1;    // a vertex on the segment next to s
    int32_t triangle = -1;  // or the triangle the segment leaves s through
    int position = 0;       // s's corner in it
  };
  Crossed first_crossing(uint32_t s, uint32_t t);
  bool restore_edge(uint32_t s, uint32_t m);
  void mark_constrained(uint32_t t, int k, const ConstraintSource* sources, uint32_t count);
  int32_t orient(uint32_t a, uint32_t b, uint32_t c);
  bool same_direction(uint32_t a, uint32_t b, uint32_t c) const;
  // Index into exact_cache of v's exact coordinates, computed once per cluster.
  uint32_t exact_point(uint32_t v);

 private:
  // Visits the triangles around a (with a's corner in each) until the
  // visitor returns true; false when none did.
  template <class Visit>
  bool rotate(uint32_t a, Visit&& visit) const;
  void write(uint32_t t, const uint32_t (&c)[3], const int32_t (&n)[3], const uint32_t (&m)[3]);
  void relink(int32_t triangle, int32_t from, int32_t to);
  void anomaly(int site);
};

}  // namespace gbx
