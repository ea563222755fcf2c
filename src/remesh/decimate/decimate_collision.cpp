// Self-intersection test of collapses: the fan triangles a move would
// change are tested against the triangles of the thin-part hierarchy.
// Only new crossings refuse: a moved triangle whose unmoved self already
// crossed a mesh triangle is not refused for it.
#include "remesh/decimate/decimate_collision.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// Multiplied by the mesh diagonal in Tolerance, so the slack grows with the size of the model.
constexpr double kTouchFraction = 1e-10;
// A scratch keeps the first six results of Decimate_check_collision. The seventh call sets
// item_count to kManyItems, where it stays, so a reader can tell that results were dropped.
constexpr uint32_t kMostItems = 6;
constexpr uint32_t kManyItems = 7;
// Size of the stack array in Decimate_recheck_collision. A larger moved fan is refused there
// without any triangle test.
constexpr uint32_t kRecheckMost = 64;
// In a range word the low 27 bits hold the first slot and the next three bits the slot count, so a
// range covers at most 7 slots.
constexpr uint32_t kRangeFirstMask = 0x07FFFFFFu;

// Boxes are the three minima followed by the three maxima. The comparisons are strict, so boxes
// that just touch overlap and go on to the exact test.
bool Boxes_overlap(const double* a, const double* b) {
  for (int k = 0; k < 3; ++k)
    if (a[k] > b[k + 3] || a[k + 3] < b[k]) return false;
  return true;
}
bool Boxes_overlap(const double* a, const float* b) {
  for (int k = 0; k < 3; ++k)
    if (a[k] > b[k + 3] || a[k + 3] < b[k]) return false;
  return true;
}

void Box_of_points(const double p[3][3], double* box) {
  for (int k = 0; k < 3; ++k) {
    box[k] = std::fmin(p[0][k], std::fmin(p[1][k], p[2][k]));
    box[k + 3] = std::fmax(p[0][k], std::fmax(p[1][k], p[2][k]));
  }
}

void Points_of(const DecimateState* s, uint32_t t, double out[3][3]) {
  for (int j = 0; j < 3; ++j) std::memcpy(out[j], s->vertices[s->triangles[t].v[j]].position, sizeof(out[j]));
}

bool Has_vertex(const uint32_t* v, uint32_t x) { return v[0] == x || v[1] == x || v[2] == x; }
// Triangles with a common vertex meet there by construction, so callers skip such pairs instead of
// reporting them as crossings.
bool Shares_id(const uint32_t* a, const uint32_t* b) {
  return Has_vertex(b, a[0]) || Has_vertex(b, a[1]) || Has_vertex(b, a[2]);
}

double Tolerance(const DecimateState* s) { return kTouchFraction * s->diagonal; }

// The triangles around first and second that a move of both to position
// changes without killing, as moved triangles; `add` returns false to stop.
template <class Add>
bool Moved_fan(const DecimateState* s, uint32_t first, uint32_t second, uint32_t survivor, const double* position,
               Add&& add) {
  for (uint32_t walk = 0; walk < (first == second ? 1u : 2u); ++walk) {
    const uint32_t v = walk == 0 ? first : second;
    const double* at = s->vertices[v].position;
    // An end already at the target keeps the shape of its triangles, so they cannot make a new
    // crossing. In a collapse onto one end this leaves the fan of the other.
    if (at[0] == position[0] && at[1] == position[1] && at[2] == position[2]) continue;
    for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
      const uint32_t t = c / 3;
      const DecimateTriangle& tr = s->triangles[t];
      // Corner c is slot c % 3 of triangle c / 3. A chain entry counts only while its triangle is
      // alive and that slot still names v.
      if (!tr.alive || tr.v[c % 3] != v) continue;
      MovedTriangle m;
      uint32_t replaced = 0;
      for (int j = 0; j < 3; ++j) {
        const uint32_t u = tr.v[j];
        if (u == first || u == second) {
          std::memcpy(m.p[j], position, sizeof(m.p[j]));
          // Ids are those after the move, so Shares_id sees a triangle that meets the fan at the
          // survivor as a neighbour.
          m.v[j] = survivor;
          ++replaced;
        } else {
          std::memcpy(m.p[j], s->vertices[u].position, sizeof(m.p[j]));
          m.v[j] = u;
        }
      }
      // The walked corner gives at least one replacement. Two mean the triangle holds both ends
      // and shrinks to a line, so it dies. Skipping it also means that a triangle is handed on
      // from one walk only, not from both.
      if (replaced != 1) continue;
      Box_of_points(m.p, m.box);
      m.source = t;
      if (!add(m)) return false;
    }
  }
  return true;
}

void Union_box(const MovedTriangle* moved, uint32_t n, double* box) {
  // Starts inverted so that the first box replaces it. With n of 0 it stays inverted and overlaps
  // no ordinary box.
  box[0] = box[1] = box[2] = DBL_MAX;
  box[3] = box[4] = box[5] = -DBL_MAX;
  for (uint32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      box[k] = std::fmin(box[k], moved[i].box[k]);
      box[k + 3] = std::fmax(box[k + 3], moved[i].box[k + 3]);
    }
}

// Cheap filter before the tree search: looks for the thin flag on the two ends first, then on the
// other corners of their live triangles. Without one Decimate_check_collision accepts the move
// untested.
bool Thin_near(const DecimateState* s, uint32_t first, uint32_t second) {
  for (uint32_t v : {first, second}) {
    if (s->vertices[v].flags & kDecimateThin) return true;
  }
  for (uint32_t v : {first, second})
    for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
      const DecimateTriangle& tr = s->triangles[c / 3];
      if (!tr.alive || tr.v[c % 3] != v) continue;
      for (int j = 0; j < 3; ++j)
        if (s->vertices[tr.v[j]].flags & kDecimateThin) return true;
    }
  return false;
}

}  // namespace

// The pointers are cleared because both are optional later: a null cache is allocated again on
// demand, and a null stack makes the query use the tree's own.
void EvalScratch_release_collision(EvalScratch* sc) {
  if (!sc) return;
  Heap_free(sc->pair_cache);
  Heap_free(sc->stack);
  sc->pair_cache = nullptr;
  sc->stack = nullptr;
}

// Projects both triangles on d and returns 1 when the intervals are apart or overlap by no more
// than the tolerance. With a unit d and tolerance 0.01, spans 0..1 and 0.995..2 separate, while
// 0..1 and 0.98..2 do not.
int Triangle_axis_separates(const double a[3][3], const double b[3][3], const double* d, double tolerance) {
  const double dd = Array3d_dot(d, d);
  // Parallel edges give a zero cross product, which proves nothing, so 0 leaves the decision to
  // the other axes. Written as a negation, the test also catches a NaN length.
  if (!(dd > DBL_MIN)) return 0;
  double amin = DBL_MAX, amax = -DBL_MAX, bmin = DBL_MAX, bmax = -DBL_MAX;
  for (int j = 0; j < 3; ++j) {
    const double pa = Array3d_dot(a[j], d), pb = Array3d_dot(b[j], d);
    amin = std::fmin(amin, pa);
    amax = std::fmax(amax, pa);
    bmin = std::fmin(bmin, pb);
    bmax = std::fmax(bmax, pb);
  }
  // The projections carry the length of d as a factor, so the tolerance is scaled by it too. That
  // saves normalising each axis.
  const double slack = std::sqrt(dd) * tolerance;
  return bmin + slack >= amax || bmax <= amin + slack;
}

// Separating axis test: the triangles meet unless some candidate axis separates them. The plane of
// a is tried first through the signed distances of b's corners, and those distances also choose
// between the crossing and the coplanar set of axes.
int Triangle_intersect(const double a[3][3], const double b[3][3], double tolerance) {
  double ea[3][3], eb[3][3], n[3];
  for (int j = 0; j < 3; ++j) {
    Array3d_sub(a[(j + 1) % 3], a[j], ea[j]);
    Array3d_sub(b[(j + 1) % 3], b[j], eb[j]);
  }
  Array3d_cross(ea[0], ea[2], n);  // (a1 - a0) x (a0 - a2) = (a1 - a0) x (a2 - a0) negated
  n[0] = -n[0];
  n[1] = -n[1];
  n[2] = -n[2];
  // The values in d are distances times the length of n, so eps needs the same factor.
  const double eps = std::sqrt(Array3d_dot(n, n)) * tolerance;
  double d[3], largest = 0.0;
  for (int j = 0; j < 3; ++j) {
    double w[3];
    Array3d_sub(b[j], a[0], w);
    d[j] = Array3d_dot(n, w);
    largest = std::fmax(largest, std::fabs(d[j]));
  }
  double axis[3];
  if (largest > eps) {
    // All of b lies on one side of a's plane. A corner up to eps beyond it still counts as on that
    // side, so resting on the plane is no crossing.
    if ((d[0] >= -eps && d[1] >= -eps && d[2] >= -eps) || (d[0] <= eps && d[1] <= eps && d[2] <= eps)) return 0;
    double nb[3];
    // The normal of a is settled by the distances above. What remains is the normal of b and the
    // nine cross products of an edge of each.
    Array3d_cross(eb[0], eb[1], nb);
    if (Triangle_axis_separates(a, b, nb, tolerance)) return 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        Array3d_cross(ea[i], eb[j], axis);
        if (Triangle_axis_separates(a, b, axis, tolerance)) return 0;
      }
    return 1;
  }
  // Within one plane the cross products of edges all point along n and separate nothing. The
  // useful axes lie in the plane, perpendicular to each of the six edges.
  for (int i = 0; i < 3; ++i) {
    Array3d_cross(n, ea[i], axis);
    if (Triangle_axis_separates(a, b, axis, tolerance)) return 0;
    Array3d_cross(n, eb[i], axis);
    if (Triangle_axis_separates(a, b, axis, tolerance)) return 0;
  }
  return 1;
}

// Tests tree slots first to first + count - 1 against the current batch. Returns 0 at the first
// crossing that the unmoved triangle did not have, else 1. The filters run from cheap to costly:
// boxes, liveness and shared ids, cache, then the exact test.
int CollisionQuery_test_leaf(CollisionQuery* q, uint32_t first, uint32_t count) {
  DecimateState* s = q->state;
  const ThinBvh* h = s->thin_bvh;
  EvalScratch* sc = q->scratch;
  const double tol = Tolerance(s);
  // Without stamps a stale cache entry could not be told from a fresh one, so such a state runs
  // uncached.
  const bool cached = sc && s->modification_stamps;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t slot = first + i;
    if (!Boxes_overlap(q->box, h->boxes + 6 * uint64_t{slot})) continue;
    const uint32_t m = static_cast<uint32_t>(h->order.data[slot]);
    const DecimateTriangle& mt = s->triangles[m];
    // Slots of dead triangles stay in the tree, so liveness is checked here.
    if (!mt.alive || m == q->excluded[0] || m == q->excluded[1]) continue;
    if (Has_vertex(mt.v, q->edge[0]) || Has_vertex(mt.v, q->edge[1])) continue;
    double mp[3][3];
    bool have_points = false;
    for (uint32_t k = 0; k < q->moved_count; ++k) {
      const MovedTriangle& mv = q->moved[k];
      if (!Boxes_overlap(mv.box, h->boxes + 6 * uint64_t{slot}) || Shares_id(mv.v, mt.v)) continue;
      // Source triangle in the high half, mesh triangle in the low half: source 2 and mesh 5 give
      // 0x0000000200000005.
      const uint64_t key = uint64_t{mv.source} << 32 | m;
      CollisionPairEntry* entry = nullptr;
      bool known = false;
      if (cached) {
        // A new epoch drops the whole cache. Filling with 0xFF leaves keys that would need both
        // triangle ids to be 0xFFFFFFFF, so no real pair matches an empty slot.
        if (sc->pair_cache && sc->pair_cache_epoch != s->pair_cache_epoch) {
          std::memset(sc->pair_cache, 0xFF, kCollisionPairSlots * sizeof(CollisionPairEntry));
          sc->pair_cache_epoch = s->pair_cache_epoch;
        }
        if (sc->pair_cache) {
          entry = sc->pair_cache + (SplitMix64_mix(key) % kCollisionPairSlots);
          // The cached result is about the unmoved source triangle, not the candidate position, so
          // it serves every position tried until one of the two stamps changes.
          known = entry->key == key && entry->stamp_source == s->modification_stamps[mv.source] &&
                  entry->stamp_mesh == s->modification_stamps[m];
          // The pair crossed before the move, so it cannot refuse, whatever the moved triangle
          // does.
          if (known && entry->result == 1) continue;
        }
      }
      if (!have_points) {
        Points_of(s, m, mp);
        have_points = true;
      }
      if (!Triangle_intersect(mv.p, mp, tol)) continue;
      // Stays 0 for a known entry, since a known result of 1 has already left the loop above.
      int before = 0;
      if (!known) {
        double sp[3][3];
        Points_of(s, mv.source, sp);
        before = Triangle_intersect(sp, mp, tol);
        // The cache is allocated at the first moved crossing found. If that fails, the query goes
        // on without it and just repeats the work.
        if (cached && !sc->pair_cache) {
          sc->pair_cache =
              static_cast<CollisionPairEntry*>(Heap_alloc_array(kCollisionPairSlots, sizeof(CollisionPairEntry)));
          if (sc->pair_cache) {
            std::memset(sc->pair_cache, 0xFF, kCollisionPairSlots * sizeof(CollisionPairEntry));
            sc->pair_cache_epoch = s->pair_cache_epoch;
            // The entry could not be looked up before the cache existed, so it is found now to
            // store this first result.
            entry = sc->pair_cache + (SplitMix64_mix(key) % kCollisionPairSlots);
          }
        }
        if (entry) {
          // Each key has one possible slot and the newcomer overwrites it. The full key is
          // compared on lookup, so a clash costs a repeated test, not a wrong answer.
          entry->key = key;
          entry->stamp_source = s->modification_stamps[mv.source];
          entry->stamp_mesh = s->modification_stamps[m];
          entry->result = before;
        }
      }
      if (!before) {
        if (q->witness) *q->witness = static_cast<int32_t>(m);
        return 0;
      }
    }
  }
  return 1;
}

// Depth-first search from node start, using the wide nodes when present and the binary ones
// otherwise. It ends with 0 as soon as a leaf refuses. The stack needs room for node_count
// entries, the limit both loops check before pushing children.
int CollisionQuery_traverse(CollisionQuery* q, uint32_t start) {
  const ThinBvh* h = q->state->thin_bvh;
  uint32_t* stack = q->stack;
  uint64_t top = 0;
  const double* u = q->box;
  if (h->wide_nodes && h->wide_count) {
    stack[top++] = start;
    while (top) {
      const ThinBvhWideNode& w = h->wide_nodes[stack[--top]];
      for (uint32_t lane = 0; lane < w.child_count; ++lane) {
        if (w.min_x[lane] > u[3] || w.max_x[lane] < u[0] || w.min_y[lane] > u[4] || w.max_y[lane] < u[1] ||
            w.min_z[lane] > u[5] || w.max_z[lane] < u[2])
          continue;
        const uint32_t word = w.child[lane];
        // A child word is one of three things: a slot range packed in the word itself, the index
        // of a binary leaf that holds the range, or the index of another wide node.
        if (word & kThinWideRange) {
          if (!CollisionQuery_test_leaf(q, word & kRangeFirstMask, (word >> 27) & 7u)) return 0;
        } else if (word & kThinWideLeaf) {
          const ThinBvhNode& leaf = h->nodes[word & ~kThinWideLeaf];
          if (!CollisionQuery_test_leaf(q, static_cast<uint32_t>(leaf.first) & ~kThinWideLeaf, leaf.second)) return 0;
        } else if (top < h->node_count) {
          stack[top++] = word;
        }
      }
    }
    return 1;
  }
  stack[top++] = start;
  while (top) {
    const ThinBvhNode& n = h->nodes[stack[--top]];
    // Binary nodes are tested when popped, while wide nodes hold their children's boxes and are
    // tested before the push.
    if (!Boxes_overlap(u, n.bounds)) continue;
    // A negative first marks a leaf: with the flag bit cleared it is the first slot, and second is
    // the count. In an inner node the two fields are the children.
    if (n.first < 0) {
      if (!CollisionQuery_test_leaf(q, static_cast<uint32_t>(n.first) & ~kThinWideLeaf, n.second)) return 0;
      continue;
    }
    if (top + 2 > h->node_count) continue;  // deeper than the tree can be
    stack[top++] = n.second;
    stack[top++] = static_cast<uint32_t>(n.first);
  }
  return 1;
}

int CollisionQuery_run(CollisionQuery* q, EvalScratch* scratch) {
  if (q->moved_count == 0) return 1;
  Union_box(q->moved, q->moved_count, q->box);
  if (scratch) {
    // searched_box grows to cover every batch queried since searched was last 0, so the first
    // batch must overwrite the old contents rather than merge with them.
    if (!scratch->searched) {
      std::memcpy(scratch->searched_box, q->box, sizeof(q->box));
    } else {
      for (int k = 0; k < 3; ++k) {
        scratch->searched_box[k] = std::fmin(scratch->searched_box[k], q->box[k]);
        scratch->searched_box[k + 3] = std::fmax(scratch->searched_box[k + 3], q->box[k + 3]);
      }
    }
    scratch->searched = 1;
  }
  DecimateProfile* prof = Decimate_profile();
  ++prof->collision_queries;
  const double t0 = prof->enabled ? Clock_wall_ms() : 0.0;
  const int ok = CollisionQuery_traverse(q, 0);
  if (prof->enabled) prof->collision_ms += Clock_wall_ms() - t0;
  return ok;
}

int Decimate_check_collision(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second,
                             uint32_t survivor, const double* position) {
  const ThinBvh* h = s->thin_bvh;
  // These two early accepts leave the scratch untouched, so no item is recorded for them.
  if (!h) return 1;
  if (!Thin_near(s, first, second)) return 1;
  CollisionQuery q;
  q.state = s;
  q.scratch = scratch;
  q.excluded[0] = q.excluded[1] = kDecimateNone;
  q.edge[0] = first;
  q.edge[1] = second;
  q.moved_count = 0;
  // Without a stack in the scratch the query uses the one in the tree, which is shared, so two
  // such calls must not run at the same time.
  q.stack = scratch && scratch->stack ? scratch->stack : h->stack;
  int32_t witness = -1;
  q.witness = &witness;
  int result = 1;
  Moved_fan(s, first, second, survivor, position, [&](const MovedTriangle& m) {
    q.moved[q.moved_count++] = m;
    // The fan is tested in batches of kCollisionBatch. With 70 moved triangles, two runs of 32
    // happen here and the last 6 are tested after the walk. A refused batch stops the walk.
    if (q.moved_count < kCollisionBatch) return true;
    result = CollisionQuery_run(&q, scratch);
    q.moved_count = 0;
    return result != 0;
  });
  // Tests the remainder. An empty one, as after exactly 32 triangles, passes at once.
  if (result) result = CollisionQuery_run(&q, scratch);
  if (scratch) {
    if (scratch->item_count >= kMostItems) {
      scratch->item_count = kManyItems;
    } else {
      EvalCollisionItem& it = scratch->items[scratch->item_count++];
      std::memcpy(it.p, position, sizeof(it.p));
      // Still -1 when the move was accepted, otherwise the mesh triangle that refused it.
      it.witness = witness;
      it.accepted = result;
    }
    scratch->item_survivor = survivor;
  }
  return result;
}

// Applies the rule of CollisionQuery_test_leaf to one triangle given by points, ids and box,
// without the cache. The caller may therefore pass a triangle as it will be after a change not yet
// applied.
int Decimate_test_triangle_against_fan(DecimateState* s, const MovedTriangle* moved, uint32_t count,
                                       const double* union_box, const uint32_t* ids, const double points[3][3],
                                       const double* box) {
  if (!Boxes_overlap(union_box, box)) return 1;
  const double tol = Tolerance(s);
  for (uint32_t k = 0; k < count; ++k) {
    const MovedTriangle& mv = moved[k];
    if (!Boxes_overlap(mv.box, box) || Shares_id(mv.v, ids)) continue;
    if (!Triangle_intersect(mv.p, points, tol)) continue;
    double sp[3][3];
    Points_of(s, mv.source, sp);
    if (!Triangle_intersect(sp, points, tol)) return 0;
  }
  return 1;
}

// Builds the moved fan once, then tests it against the triangles around each change record whose
// widened box reaches it. Triangles that hold first or second are left out, as they belong to the
// planned collapse itself.
int Decimate_recheck_collision(DecimateState* s, uint32_t first, uint32_t second, uint32_t survivor,
                               const double* position, const ChangeRecord* records, const uint32_t* list,
                               uint64_t count, int32_t pending) {
  MovedTriangle moved[kRecheckMost];
  uint32_t n = 0;
  if (!Moved_fan(s, first, second, survivor, position, [&](const MovedTriangle& m) {
        if (n == kRecheckMost) return false;
        moved[n++] = m;
        return true;
      }))
    return 0;
  if (n == 0) return 1;
  double ub[6];
  Union_box(moved, n, ub);
  const ThinBvh* h = s->thin_bvh;
  const double eps = s->change_grid ? s->change_grid->epsilon : 0.0;
  for (uint64_t i = 0; i < count; ++i) {
    const ChangeRecord& r = records[list ? list[i] : i];
    double rb[6];
    for (int k = 0; k < 3; ++k) {
      rb[k] = r.box[k] - eps;
      rb[k + 3] = r.box[k + 3] + eps;
    }
    if (!Boxes_overlap(rb, ub)) continue;
    // A record with the caller's own stamp is queued and not yet in the mesh, so its fan is built
    // here with both ends moved to the record's position. Other records are read from the mesh as
    // it stands.
    if (pending != 0 && r.pending == pending) {
      for (uint32_t end : {r.first, r.second})
        for (uint32_t c = s->vertices[end].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
          const uint32_t t = c / 3;
          const DecimateTriangle& tr = s->triangles[t];
          if (!tr.alive || tr.v[c % 3] != end) continue;
          // A triangle around both ends is reached twice but dies anyway.
          if (Has_vertex(tr.v, r.first) && Has_vertex(tr.v, r.second)) continue;
          if (Has_vertex(tr.v, first) || Has_vertex(tr.v, second)) continue;
          double p[3][3], box[6];
          uint32_t ids[3];
          for (int j = 0; j < 3; ++j) {
            const uint32_t u = tr.v[j];
            if (u == r.first || u == r.second) {
              std::memcpy(p[j], r.position, sizeof(p[j]));
              ids[j] = r.survivor;
            } else {
              std::memcpy(p[j], s->vertices[u].position, sizeof(p[j]));
              ids[j] = u;
            }
          }
          Box_of_points(p, box);
          if (!Decimate_test_triangle_against_fan(s, moved, n, ub, ids, p, box)) return 0;
        }
      continue;
    }
    // The survivor may itself have gone since the record was made. Then there is no fan to test
    // here.
    if (r.survivor >= s->vertex_count || !(s->vertices[r.survivor].flags & kDecimateValid)) continue;
    for (uint32_t c = s->vertices[r.survivor].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
      const uint32_t t = c / 3;
      const DecimateTriangle& tr = s->triangles[t];
      if (!tr.alive || tr.v[c % 3] != r.survivor) continue;
      if (Has_vertex(tr.v, first) || Has_vertex(tr.v, second)) continue;
      double p[3][3], box[6];
      Points_of(s, t, p);
      // Uses the stored tree box when the triangle has a slot, the same box the leaf test filters
      // with, and computes one otherwise.
      const uint32_t slot = h && h->slot_of_triangle ? h->slot_of_triangle[t] : kDecimateNone;
      if (slot != kDecimateNone) {
        for (int k = 0; k < 6; ++k) box[k] = h->boxes[6 * uint64_t{slot} + k];
      } else {
        Box_of_points(p, box);
      }
      if (!Decimate_test_triangle_against_fan(s, moved, n, ub, tr.v, p, box)) return 0;
    }
  }
  return 1;
}

}  // namespace brim
