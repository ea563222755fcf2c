// Quadrangulation: adjacent triangle pairs scored, sorted best first and
// matched greedily; each matched pair becomes one quad in the first
// triangle's place.
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "meshops/transfer/transfer.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Holds the first two triangles of an edge directly; only a third and later ones go to the chain.
// Storing the number plus one lets first == 0 mark a free slot.
struct EdgeSlot {
  uint64_t key;
  uint32_t first, second;  // candidate + 1, 0 for none
  int32_t chain;           // head of further candidates in `chain_next`, -1 none
};

struct Stages {
  double collect = 0, tris = 0, edgehash = 0, score = 0, match = 0, rebuild = 0;
};

// `cands` is the number of triangles and `pairs` the number of accepted pairs, printed as tris and
// cands. The cleanup figure is whatever time the stages did not cover.
void Report(bool on, double start, const Stages& s, uint64_t faces, uint64_t cands, uint64_t pairs) {
  if (!on) return;
  const double end = MeshOps_now_ms();
  const double staged = s.collect + s.tris + s.edgehash + s.score + s.match + s.rebuild;
  std::fprintf(stderr,
               "quad profile ms: collect=%.3f tris=%.3f edgehash=%.3f score=%.3f match=%.3f rebuild=%.3f "
               "cleanup=%.3f total=%.3f (faces=%zu tris=%zu cands=%zu mask=%s)\n",
               s.collect, s.tris, s.edgehash, s.score, s.match, s.rebuild, end - start - staged, end - start,
               static_cast<size_t>(faces), static_cast<size_t>(cands), static_cast<size_t>(pairs), "full");
}

}  // namespace

void MeshOps_quadrangulate(Geometry* g) {
  const bool prof = MeshOps_env_set("BRIM_QUAD_PROFILE");
  const double start = prof ? MeshOps_now_ms() : 0.0;
  double mark = start;
  // Each lap runs from the previous one, so the stages do not overlap.
  auto lap = [&](double* slot) {
    if (!prof) return;
    const double now = MeshOps_now_ms();
    *slot = now - mark;
    mark = now;
  };
  const uint64_t nf = Geometry_face_count(g);
  if (!g || nf == 0) return;
  Stages st;
  uint64_t cand_count = 0, kept_pairs = 0;
  // Prints the report on every return from here on. It holds references, so it sees the final
  // counts. Locals declared after it are destroyed before it, so the time to release them falls
  // under cleanup.
  struct Finally {
    std::function<void()> f;
    ~Finally() { f(); }
  } report{[&] { Report(prof, start, st, nf, cand_count, kept_pairs); }};

  EditSnapshot snap;
  if ((g->attributes.count || g->has_normals) && !snap.take(g, true)) return;
  // From here on t counts triangles only, and tri_face[t] leads back to the face number.
  std::vector<uint32_t> tri_face;
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t s;
    if (MeshOps_face_corners(g, f, &s) == 3) tri_face.push_back(static_cast<uint32_t>(f));
  }
  cand_count = tri_face.size();
  lap(&st.collect);
  if (tri_face.empty()) return;
  const uint64_t nt = tri_face.size();
  std::vector<uint32_t> tp(3 * nt);
  std::vector<float> nx(nt), ny(nt), nz(nt), inv(nt);
  const uint64_t np = Geometry_point_count(g);
  // Every t writes only its own entries, so the chunks need no locking.
  Parallel_for(0, nt, 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      uint32_t s;
      (void)MeshOps_face_corners(g, tri_face[t], &s);
      for (int k = 0; k < 3; ++k) tp[3 * t + k] = static_cast<uint32_t>(g->corner_points.data[s + k]);
      const uint32_t i0 = tp[3 * t], i1 = tp[3 * t + 1], i2 = tp[3 * t + 2];
      // The zero inverse length makes the pair score refuse this triangle before it reads any
      // position.
      if (i0 >= np || i1 >= np || i2 >= np) {
        nx[t] = ny[t] = nz[t] = inv[t] = 0;
        continue;
      }
      const Vec3 p0 = VectorArray_get(&g->positions, i0), p1 = VectorArray_get(&g->positions, i1),
                 p2 = VectorArray_get(&g->positions, i2);
      const float ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
      const float vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
      // The cross product keeps its length; inv holds the factor that makes it a unit vector, or 0
      // for a triangle with almost no area.
      nx[t] = uy * vz - uz * vy, ny[t] = uz * vx - ux * vz, nz[t] = ux * vy - uy * vx;
      const float l2 = nx[t] * nx[t] + ny[t] * ny[t] + nz[t] * nz[t];
      inv[t] = l2 > 1e-20f ? 1.0f / std::sqrt(l2) : 0.0f;
    }
  });
  lap(&st.tris);

  // Edge table: open addressing, the smallest power of two above 3 x nt.
  uint64_t slots = 1;
  while (slots <= 3 * nt) slots <<= 1;
  // At most 3 x nt different edges go into more than 3 x nt slots, so a free slot always remains
  // and the probe loop ends. Two triangles give 6 sides and 8 slots.
  std::vector<EdgeSlot> table(slots, EdgeSlot{0, 0, 0, -1});
  std::vector<uint32_t> chain_tri;
  std::vector<int32_t> chain_next;
  std::vector<QuadCandidate> pairs;
  pairs.reserve(nt);
  for (uint32_t t = 0; t < nt; ++t) {
    for (int k = 0; k < 3; ++k) {
      // The probe compares whole keys, and the scoring step later takes the edge's two points from
      // the key's upper and lower halves.
      const uint64_t key = EdgeTopology_key(tp[3 * t + k], tp[3 * t + (k + 1) % 3]);
      uint64_t i = EdgeTopology_fmix64(key) & (slots - 1);
      while (table[i].first && table[i].key != key) i = (i + 1) & (slots - 1);
      EdgeSlot& e = table[i];
      if (!e.first) {
        e.key = key, e.first = t + 1;
        continue;
      }
      // Bounds the pair list on meshes where many triangles share an edge. Past the limit a
      // triangle on a known edge is neither paired nor stored in the slot.
      if (pairs.size() >= 3 * nt) continue;
      // The triangle is paired with all those already stored on the edge and only then stored
      // itself. Four triangles on one edge give 1 + 2 + 3 = 6 pairs.
      pairs.push_back({t, e.first - 1, -1e30f, key});
      if (e.second) pairs.push_back({t, e.second - 1, -1e30f, key});
      for (int32_t c = e.chain; c >= 0; c = chain_next[c]) pairs.push_back({t, chain_tri[c], -1e30f, key});
      if (!e.second) {
        e.second = t + 1;
      } else {
        chain_tri.push_back(t);
        chain_next.push_back(e.chain);
        e.chain = static_cast<int32_t>(chain_tri.size() - 1);
      }
    }
  }
  lap(&st.edgehash);
  // Each pair is scored into its own entry, so the list keeps its order whatever the threads do,
  // and with it the order of ties in the sort.
  Parallel_for(0, pairs.size(), 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      QuadCandidate& q = pairs[i];
      float s;
      const uint32_t p = static_cast<uint32_t>(q.edge_key >> 32), r = static_cast<uint32_t>(q.edge_key);
      q.score = MeshOps_quad_pair_score(&g->positions, tp.data(), nx.data(), ny.data(), nz.data(), inv.data(),
                                        q.triangle_a, q.triangle_b, p, r, &s)
                    ? s
                    : -1e30f;
    }
  });
  lap(&st.score);
  // Drops refused pairs, whose -1e30 lies far below any real score, and changes triangle numbers
  // into face numbers, which the matching and the rebuild use.
  std::vector<QuadCandidate> kept;
  for (const QuadCandidate& q : pairs)
    if (q.score > -1e20f) kept.push_back({tri_face[q.triangle_a], tri_face[q.triangle_b], q.score, q.edge_key});
  kept_pairs = kept.size();
  if (!MeshOps_sort_quad_candidates(kept.data(), kept.size())) return;
  // Pairs are taken best first, and only while both faces are free. With A-B at 0.9, B-C at 0.8
  // and C-D at 0.7, A-B is taken, B-C is skipped because B is gone, and C-D is taken.
  std::vector<int64_t> partner(nf, -1);
  for (const QuadCandidate& q : kept)
    if (partner[q.triangle_a] < 0 && partner[q.triangle_b] < 0)
      partner[q.triangle_a] = q.triangle_b, partner[q.triangle_b] = q.triangle_a;
  lap(&st.match);

  // The new mesh in a rebuild record: every corner comes from one old
  // corner, the flags follow the quad's own rule below and the normals go
  // (the closest-point transfer brings them and the table back).
  const ChannelLayout l = MeshOps_channel_layout(g);
  // Sizes the new mesh. A pair counts once, at its lower face number, with 4 corners in place of
  // 6; a matched pair and a pentagon give 2 faces and 9 corners. The writing loop below must skip
  // the same faces, or its output would not fit these sizes.
  uint64_t new_faces = 0, new_corners = 0;
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t s;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    const int64_t other = n == 3 ? partner[f] : -1;
    if (other >= 0 && static_cast<uint64_t>(other) < f) continue;
    ++new_faces;
    new_corners += other < 0 ? n : 4;
  }
  Rebuild b;
  b.keep_table = 1;
  b.point.rule = b.face.rule = RebuildRule::kZero;
  b.normals.rule = RebuildChannelRule::kDrop;
  b.flags_rule = l.flags_corner ? RebuildChannelRule::kSupplied : RebuildChannelRule::kDrop;
  // A channel that is not per corner stays while it fits the points or the
  // new corners.
  auto channel_rule = [&](bool per_corner, const VectorArray& v) {
    if (per_corner) return RebuildChannelRule::kCarry;
    return v.count == new_corners || v.count == np ? RebuildChannelRule::kKeep : RebuildChannelRule::kDrop;
  };
  b.uvs.rule = channel_rule(l.uv_corner, g->uvs);
  b.colors.rule = channel_rule(l.color_corner, g->colors);
  // The points are copied unchanged under their old numbers, so corners can be written with the
  // old point ids.
  if (!Rebuild_begin(&b, g, np, new_faces, new_corners) || !VectorArray_copy(&g->positions, &b.positions) ||
      (l.flags_corner && !PodArray_resize(AsPod(&b.flags), new_corners)))
    return;
  const int32_t* cp = g->corner_points.data;
  uint64_t out = 0, face_out = 0;
  b.face_offsets.data[0] = 0;
  // Records which old corner each new one came from; the per-corner uvs and colors are gathered
  // through that map afterwards.
  auto emit = [&](uint64_t c, int32_t flag) {
    b.corner_points.data[out] = cp[c];
    b.corner.source.data[out] = static_cast<int32_t>(c);
    if (l.flags_corner) b.flags.data[out] = flag;
    ++out;
  };
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t s;
    const uint32_t n = MeshOps_face_corners(g, f, &s);
    const int64_t other = n == 3 ? partner[f] : -1;
    if (other >= 0 && static_cast<uint64_t>(other) < f) continue;
    if (other < 0) {
      for (uint32_t k = 0; k < n; ++k) emit(s + k, l.flags_corner ? g->corner_flags.data[s + k] : 0);
    } else {
      uint32_t so;
      (void)MeshOps_face_corners(g, static_cast<uint64_t>(other), &so);
      // T = (a, b, s) in its own order with a -> b along the shared edge.
      int ka = -1;
      for (int k = 0; k < 3 && ka < 0; ++k) {
        const int32_t x = cp[s + k], y = cp[s + (k + 1) % 3];
        for (int m = 0; m < 3; ++m)
          if (cp[so + m] == y && cp[so + (m + 1) % 3] == x) ka = k;
      }
      if (ka < 0) ka = 0;  // scoring only accepts opposite sides; kept for safety
      // With this face (1, 2, 3) and the other (2, 1, 4), ka is 0, a is 1, b is 2 and s is 3. The
      // corner of the other triangle on neither a nor b is 4, so the quad is (3, 1, 4, 2), with
      // the same winding and the edge 1-2 as its diagonal.
      const uint64_t ca = s + ka, cb = s + (ka + 1) % 3, cs = s + (ka + 2) % 3;
      uint64_t cc = so;
      for (int m = 0; m < 3; ++m)
        if (cp[so + m] != cp[ca] && cp[so + m] != cp[cb]) cc = so + m;
      // A quad side is hard when any triangle side on the same two points is.
      auto hard = [&](int32_t x, int32_t y) -> int32_t {
        if (!l.flags_corner) return 0;
        // Both triangles are searched and either direction matches, since the quad side may come
        // from either one.
        for (const uint64_t base : {uint64_t{s}, uint64_t{so}})
          for (int k = 0; k < 3; ++k) {
            const int32_t u = cp[base + k], v = cp[base + (k + 1) % 3];
            if (((u == x && v == y) || (u == y && v == x)) && g->corner_flags.data[base + k]) return 1;
          }
        return 0;
      };
      const int32_t ps = cp[cs], pa = cp[ca], pc = cp[cc], pb = cp[cb];
      // Each corner carries the flag of the side leaving it. The shared side is not among these
      // four, so its flag goes with it.
      emit(cs, hard(ps, pa));
      emit(ca, hard(pa, pc));
      emit(cc, hard(pc, pb));
      emit(cb, hard(pb, ps));
    }
    // Each offset is the end of one face and the start of the next, so it is written after the
    // face's corners.
    b.face_offsets.data[++face_out] = static_cast<int32_t>(out);
  }
  // Per-corner channels gather through the corner map.
  if (l.uv_corner) b.uvs.layout = RebuildLayout::kPerCorner;
  if (l.color_corner) b.colors.layout = RebuildLayout::kPerCorner;
  // Must run after the loop above, when the corner map is complete. The rule becomes kSupplied
  // because the values are now gathered here and handed to the record.
  auto carry = [&](const VectorArray* in, RebuildChannel* c) {
    if (c->rule != RebuildChannelRule::kCarry) return true;
    c->rule = RebuildChannelRule::kSupplied;
    return Rebuild_carry_vectors(&b.corner, in, new_corners, &c->values) == 1;
  };
  if (!carry(&g->uvs, &b.uvs) || !carry(&g->colors, &b.colors)) return;
  // The table and the normals come back by the closest-point transfer onto
  // the new faces, done before the commit.
  if (!MeshOps_transfer_before_commit(&b, g, &snap, kTransferSurface)) return;
  // Comes last, because the steps above fill the record; a return before this point leaves the
  // mesh without the new faces.
  if (!Rebuild_commit(&b, g)) return;
  lap(&st.rebuild);
}

}  // namespace brim
