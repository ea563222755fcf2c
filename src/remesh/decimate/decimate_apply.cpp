// Collapse application: the removed vertex merges into the survivor, its
// corners move over, the edge triangles die and hand their outer edge
// flags to the surviving edges, and every vertex whose neighbourhood
// changed is published (version, claim stamp, dirty list).
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_internal.h"

namespace brim {

namespace {

// A collapse gathers up to 64 distinct touched vertices on the stack. The parallel form hands back
// at most 32, so its touched buffer needs 33 entries: the ids, then the count at index 32.
constexpr uint32_t kTouchedList = 64;
constexpr uint32_t kTouchedEngine = 32;
constexpr double kNormalFloor = 1e-12;
// Passed from the removed vertex to the survivor, so a merge can set these flags but not clear
// them.
constexpr uint8_t kCarriedFlags = kDecimateLocked | kDecimateTight | kDecimateThin | kDecimatePrimitiveBorder;
constexpr uint8_t kQueued = 0x02;

// Raising the version voids remembered refusals of pairs with this vertex, because
// Decimate_rejection_lookup compares versions. The increments here are plain, not atomic.
void Publish(DecimateState* s, uint32_t v) {
  if (s->versions_present && s->vertex_versions) ++s->vertex_versions[v];
  if (s->claim_stamps) s->claim_stamps[v] = s->claim_generation;
  // The queued bit keeps a vertex from entering the dirty list again while it is set.
  if (s->dirty_vertices && s->collect_dirty && !(s->pass_marks[v] & kQueued)) {
    s->pass_marks[v] |= kQueued;
    s->dirty_vertices[s->dirty_count++] = v;
  }
}

// Bounds are found in double and narrowed at the end; minima land in box[0..2], maxima in
// box[3..5].
void Box_of(const DecimateState* s, uint32_t t, float* box) {
  const uint32_t* v = s->triangles[t].v;
  for (int k = 0; k < 3; ++k) {
    double lo = s->vertices[v[0]].position[k], hi = lo;
    for (int j = 1; j < 3; ++j) {
      const double p = s->vertices[v[j]].position[k];
      if (p < lo) lo = p;
      if (p > hi) hi = p;
    }
    box[k] = static_cast<float>(lo);
    box[k + 3] = static_cast<float>(hi);
  }
}

// Lowers (or raises) *at to value; true when it changed.
bool Atomic_min(float* at, float value) {
  std::atomic_ref<float> r(*at);
  float seen = r.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop retries against the newest value and ends once
  // another thread has gone as low.
  while (value < seen)
    if (r.compare_exchange_weak(seen, value, std::memory_order_relaxed)) return true;
  return false;
}
bool Atomic_max(float* at, float value) {
  std::atomic_ref<float> r(*at);
  float seen = r.load(std::memory_order_relaxed);
  while (value > seen)
    if (r.compare_exchange_weak(seen, value, std::memory_order_relaxed)) return true;
  return false;
}

// Refits by widening only: the triangle's own slot is overwritten with its new box, while the
// nodes above keep their extent and stretch to take it in. They go on covering their other
// triangles without a visit to them, but do not shrink when a triangle does.
template <bool kAtomic>
void Grow_leaf(DecimateState* s, uint32_t t) {
  ThinBvh* h = s->thin_bvh;
  if (!h || !h->nodes || !h->slot_of_triangle || t >= s->triangle_count) return;
  const uint32_t slot = h->slot_of_triangle[t];
  // A triangle without a slot is not in the tree, so there is nothing to refit.
  if (slot == kDecimateNone) return;
  float box[6];
  Box_of(s, t, box);
  std::memcpy(h->boxes + 6 * uint64_t{slot}, box, sizeof(box));
  for (int32_t node = static_cast<int32_t>(h->leaf_of_triangle[t]); node >= 0; node = h->parents[node]) {
    float* b = h->nodes[node].bounds;
    bool changed = false;
    for (int k = 0; k < 3; ++k) {
      if constexpr (kAtomic) {
        changed |= Atomic_min(b + k, box[k]);
        changed |= Atomic_max(b + k + 3, box[k + 3]);
      } else {
        if (box[k] < b[k]) b[k] = box[k], changed = true;
        if (box[k + 3] > b[k + 3]) b[k + 3] = box[k + 3], changed = true;
      }
    }
    // A node that did not change already encloses the box, and so do the nodes above it, so the
    // climb can end early.
    if (!changed) break;
    if constexpr (kAtomic) {
      if (h->wide_nodes && h->wide_slot && h->wide_slot[node] != kDecimateNone) {
        // Eight lanes share one wide node: slot 19 is lane 3 of wide node 2. The lanes are
        // stretched by the triangle's box rather than copied from b, which other threads may be
        // widening at the same moment.
        const uint32_t ws = h->wide_slot[node];
        ThinBvhWideNode& w = h->wide_nodes[ws / 8];
        const uint32_t lane = ws % 8;
        Atomic_min(&w.min_x[lane], box[0]);
        Atomic_min(&w.min_y[lane], box[1]);
        Atomic_min(&w.min_z[lane], box[2]);
        Atomic_max(&w.max_x[lane], box[3]);
        Atomic_max(&w.max_y[lane], box[4]);
        Atomic_max(&w.max_z[lane], box[5]);
      }
    } else {
      Decimate_wide_lane(h, static_cast<uint32_t>(node), b);
    }
  }
}

}  // namespace

void ThinBvh_grow_leaf(DecimateState* s, uint32_t t) { Grow_leaf<false>(s, t); }
void ThinBvh_grow_leaf_atomic(DecimateState* s, uint32_t t) { Grow_leaf<true>(s, t); }

// Must run after any move of a corner. The area vector is the raw cross product of two edges, so
// its length is twice the area: edges (1,0,0) and (0,1,0) give (0,0,1) for an area of 0.5.
void Decimate_update_triangle(DecimateState* s, uint32_t t) {
  DecimateTriangle& tr = s->triangles[t];
  const double* p0 = s->vertices[tr.v[0]].position;
  const double* p1 = s->vertices[tr.v[1]].position;
  const double* p2 = s->vertices[tr.v[2]].position;
  const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  tr.area_vector[0] = static_cast<float>(a[1] * b[2] - a[2] * b[1]);
  tr.area_vector[1] = static_cast<float>(a[2] * b[0] - a[0] * b[2]);
  tr.area_vector[2] = static_cast<float>(a[0] * b[1] - a[1] * b[0]);
  if (s->thin_bvh) {
    if (s->parallel_refit) ThinBvh_grow_leaf_atomic(s, t);
    else ThinBvh_grow_leaf(s, t);
  }
}

// Bounds everything the collapse can alter: the target position and the live triangles around both
// endpoints. It has to be taken before the plan is applied, since that empties the removed
// vertex's chain.
void Decimate_collapse_box(const DecimateState* s, const CollapsePlan* plan, double* lo, double* hi) {
  for (int k = 0; k < 3; ++k) lo[k] = hi[k] = plan->position[k];
  for (uint32_t v : {plan->first, plan->second})
    for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
      const DecimateTriangle& t = s->triangles[c / 3];
      // Chains may still hold corners of dead or re-pointed triangles, so each walk checks both
      // conditions before using one.
      if (!t.alive || t.v[c % 3] != v) continue;
      for (int j = 0; j < 3; ++j) {
        const double* p = s->vertices[t.v[j]].position;
        for (int k = 0; k < 3; ++k) {
          if (p[k] < lo[k]) lo[k] = p[k];
          if (p[k] > hi[k]) hi[k] = p[k];
        }
      }
    }
}

// Collects the distinct corners of the live triangles around a and b, the two themselves included.
// Zero means either no live triangle or more than 32 vertices, so a caller cannot read it as an
// empty neighbourhood.
uint32_t Decimate_collapse_vertices(const DecimateState* s, uint32_t a, uint32_t b, uint32_t* out) {
  uint32_t n = 0;
  for (uint32_t v : {a, b})
    for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
      const DecimateTriangle& t = s->triangles[c / 3];
      if (!t.alive || t.v[c % 3] != v) continue;
      for (int j = 0; j < 3; ++j) {
        const uint32_t u = t.v[j];
        bool seen = false;
        for (uint32_t i = 0; i < n && !seen; ++i) seen = out[i] == u;
        if (seen) continue;
        if (n == kTouchedEngine) return 0;
        out[n++] = u;
      }
    }
  return n;
}

// The position and merged data are written first, then the removed vertex's corners are moved, and
// only then are the survivor's triangles walked, because that walk recomputes areas from the new
// position and needs the moved corners on the chain.
void Decimate_apply_collapse(DecimateState* s, const CollapsePlan* plan, uint32_t* touched) {
  const bool serial = touched == nullptr;
  const uint32_t first = plan->first, second = plan->second;
  const uint32_t keep = plan->survivor, gone = plan->removed;
  EvalScratch* compress = &s->serial_eval;
  if (s->wedges) {
    for (uint32_t i = 0; i < plan->pair_count; ++i) {
      // Roots are looked up again for every pair because an earlier link may have changed them.
      // The merged value goes on the root that remains after the link.
      const uint32_t r1 = Wedge_find(s, compress, plan->pair_first[i]);
      const uint32_t r2 = Wedge_find(s, compress, plan->pair_second[i]);
      if (r2 != r1) s->wedges[r2].parent = r1;
      s->wedges[r1].u = plan->pair_value[i][0];
      s->wedges[r1].v = plan->pair_value[i][1];
      s->wedges[r1].w = plan->pair_value[i][2];
    }
    for (uint32_t i = 0; i < plan->other_count; ++i) {
      DecimateWedge& w = s->wedges[plan->other_wedge[i]];
      w.u = plan->other_value[i][0];
      w.v = plan->other_value[i][1];
      w.w = plan->other_value[i][2];
    }
  }
  DecimateVertex& ks = s->vertices[keep];
  DecimateVertex& rs = s->vertices[gone];
  std::memcpy(ks.position, plan->position, sizeof(ks.position));
  // Decimate_collapse_cost adds quadrics in the same way, so later costs measure against the
  // planes of both merged vertices.
  for (int k = 0; k < 10; ++k) s->quadrics[keep].q[k] += s->quadrics[gone].q[k];
  s->quadrics[keep].weight += s->quadrics[gone].weight;
  // Taking the larger count keeps a boundary or marked vertex non-zero after the merge, and with
  // it the restriction to the segment in later placements.
  if (rs.boundary_count > ks.boundary_count) ks.boundary_count = rs.boundary_count;
  if (rs.marked_count > ks.marked_count) ks.marked_count = rs.marked_count;
  if (rs.seam > ks.seam) ks.seam = rs.seam;
  ks.flags |= rs.flags & kCarriedFlags;
  if (s->curvature && s->curvature[gone] > s->curvature[keep]) s->curvature[keep] = s->curvature[gone];
  // A survivor of two different primitives belongs to neither; Decimate_shared_primitive then
  // refuses it and the quadric cost applies.
  if (s->vertex_primitive && s->vertex_primitive[keep] != s->vertex_primitive[gone])
    s->vertex_primitive[keep] = kDecimateNone;
  const double t = plan->t;
  if (s->point_attributes) {
    float* pf = s->point_attributes + 6 * uint64_t{first};
    float* ps = s->point_attributes + 6 * uint64_t{second};
    float* pk = s->point_attributes + 6 * uint64_t{keep};
    float mixed[6];
    // The parameter runs from first to second, whichever of them survives: t = 0.25 takes three
    // quarters of first and one quarter of second.
    for (int k = 0; k < 6; ++k) mixed[k] = static_cast<float>((1.0 - t) * pf[k] + t * ps[k]);
    if (s->point_uvs) std::memcpy(pk, mixed, 3 * sizeof(float));
    if (s->point_colors) std::memcpy(pk + 3, mixed + 3, 3 * sizeof(float));
  }
  if (s->vertex_normals) {
    const float* nf = s->vertex_normals + 3 * uint64_t{first};
    const float* ns = s->vertex_normals + 3 * uint64_t{second};
    double n[3];
    for (int k = 0; k < 3; ++k) n[k] = (1.0 - t) * nf[k] + t * ns[k];
    const double l = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    float* nk = s->vertex_normals + 3 * uint64_t{keep};
    // The floor is on the squared length. Opposite normals blended at t = 0.5 cancel to zero and
    // cannot be normalised, so first's normal is used instead.
    if (l > kNormalFloor) {
      const double inv = 1.0 / std::sqrt(l);
      for (int k = 0; k < 3; ++k) nk[k] = static_cast<float>(n[k] * inv);
    } else {
      // When first is the survivor, source and target are the same memory, which memcpy does not
      // allow, hence the copy.
      const float copy[3] = {nf[0], nf[1], nf[2]};
      std::memcpy(nk, copy, sizeof(copy));
    }
  }
  rs.flags &= static_cast<uint8_t>(~kDecimateValid);
  // The removed vertex is on no triangle by the time vertices are published, so it must be stamped
  // here.
  if (serial && s->claim_stamps) {
    s->claim_stamps[gone] = s->claim_generation;
    s->claim_stamps[keep] = s->claim_generation;
  }

  // The removed vertex's corners: re-point or kill their triangles.
  const uint32_t stamp = s->change_grid ? s->change_grid->count : 0;
  // Room for the two triangles of an ordinary edge; further triangles on it still die but pass on
  // no flags.
  uint32_t third[2];
  uint8_t third_flags[2];
  uint32_t third_count = 0;
  uint64_t killed = 0;
  for (uint32_t c = rs.corner_head; c != kDecimateNone;) {
    // Read before the corner is relinked, which overwrites corner_next[c].
    const uint32_t next = s->corner_next[c];
    DecimateTriangle& tr = s->triangles[c / 3];
    const uint32_t k = c % 3;
    if (tr.alive && tr.v[k] == gone) {
      if (tr.v[0] != keep && tr.v[1] != keep && tr.v[2] != keep) {
        tr.v[k] = keep;
        s->corner_next[c] = ks.corner_head;
        ks.corner_head = c;
      } else {
        for (uint32_t j = 0; j < 3; ++j) {
          const uint32_t u = tr.v[j];
          if (u == keep || u == gone || third_count == 2) continue;
          // The triangle's two edges at u: into u and out of u.
          third[third_count] = u;
          // Flag j belongs to the edge from corner j to the next one. For u at corner 0 these are
          // edges 0 and 2, which fall together into the single edge between keep and u.
          third_flags[third_count++] = tr.edge_flags[j] | tr.edge_flags[(j + 2) % 3];
        }
        tr.alive = 0;
        if (s->modification_stamps) s->modification_stamps[c / 3] = stamp;
        ++killed;
      }
    }
    c = next;
  }
  rs.corner_head = kDecimateNone;
  // The parallel form leaves live_count alone.
  if (serial) s->live_count -= killed;

  uint32_t list[kTouchedList];
  uint32_t listed = 0;
  bool direct = false;
  // These vertices lost a triangle and may share no remaining one with the survivor, so the walk
  // below could miss them.
  for (uint32_t i = 0; i < third_count; ++i) list[listed++] = third[i];
  auto touch = [&](uint32_t v) {
    for (uint32_t i = 0; i < listed; ++i)
      if (list[i] == v) return;
    if (direct) {
      // Beyond the list each vertex is published at once; repeats only
      // count once through the dirty mark, versions may rise twice.
      Publish(s, v);
      return;
    }
    if (listed == kTouchedList) {
      for (uint32_t i = 0; i < listed; ++i) Publish(s, list[i]);
      direct = true;
      Publish(s, v);
      return;
    }
    list[listed++] = v;
  };
  // Walking by the address of the link lets dead corners be cut out on the way, including the
  // survivor's corners of the triangles just killed.
  for (uint32_t* at = &ks.corner_head; *at != kDecimateNone;) {
    const uint32_t c = *at;
    DecimateTriangle& tr = s->triangles[c / 3];
    if (!tr.alive || tr.v[c % 3] != keep) {
      *at = s->corner_next[c];
      continue;
    }
    if (s->versions_present)
      for (int j = 0; j < 3; ++j) touch(tr.v[j]);
    for (uint32_t i = 0; i < third_count; ++i) {
      if (!third_flags[i]) continue;
      for (uint32_t j = 0; j < 3; ++j) {
        // A neighbouring triangle may run along the edge in either direction, so both are matched.
        const uint32_t a = tr.v[j], b = tr.v[(j + 1) % 3];
        if ((a == keep && b == third[i]) || (a == third[i] && b == keep)) tr.edge_flags[j] |= third_flags[i];
      }
    }
    Decimate_update_triangle(s, c / 3);
    if (s->modification_stamps) s->modification_stamps[c / 3] = stamp;
    at = &s->corner_next[c];
  }

  if (serial) {
    if (!direct)
      for (uint32_t i = 0; i < listed; ++i) Publish(s, list[i]);
    return;
  }
  // The dirty list is not appended to here; the ids go back through touched instead.
  if (s->collect_dirty) {
    const uint32_t n = listed < kTouchedEngine ? listed : kTouchedEngine;
    std::memcpy(touched, list, n * sizeof(uint32_t));
    touched[kTouchedEngine] = n;
    return;
  }
  touched[kTouchedEngine] = 0;
  for (uint32_t i = 0; i < listed; ++i) {
    // Collapses running side by side may share an outer vertex, so the version is raised
    // atomically.
    if (s->versions_present && s->vertex_versions)
      std::atomic_ref<int32_t>(s->vertex_versions[list[i]]).fetch_add(1, std::memory_order_relaxed);
    if (s->claim_stamps) s->claim_stamps[list[i]] = s->claim_generation;
  }
}

}  // namespace brim
