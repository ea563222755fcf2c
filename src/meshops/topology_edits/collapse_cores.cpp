// The last three steps of an edge collapse: flatten the union-find forest,
// average each group into its root, and rebuild faces and points on roots.
#include <cmath>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/rebuild/rebuild.h"
#include "meshops/topology_edits/edit_cores.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/parallel/parallel.h"

namespace brim {

void MeshOps_flatten_parents_body(uint32_t* roots, uint64_t lo, uint64_t hi) {
  for (uint64_t a = lo; a < hi; ++a) {
    uint32_t x = static_cast<uint32_t>(a);
    while (roots[x] != x) {
      // Halving writes an ancestor into an entry; concurrent chunks only
      // ever shorten paths, and roots never change during the pass.
      const uint32_t grand = roots[roots[x]];
      roots[x] = grand;
      x = grand;
    }
    roots[a] = x;
  }
}

int MeshOps_collapse_average(Geometry* g, const uint32_t* roots, uint64_t n, uint32_t flags) {
  if (!g || !roots || n == 0) return 0;
  VectorArray* channels[4];
  int k = 0;
  if (flags & kCollapsePositions) channels[k++] = &g->positions;
  if (flags & kCollapseNormals) channels[k++] = &g->normals;
  if (flags & kCollapseUvs) channels[k++] = &g->uvs;
  if (flags & kCollapseColors) channels[k++] = &g->colors;
  const int count_channels = k;
  // Sums only for the roots that gather other points: a collapse joins
  // few of them, and every other point is its own average.
  std::vector<uint32_t> slot(n, 0);  // 1 + the gathering root's place in the sums
  uint32_t gathering = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t r = roots[i];
    if (r != i && slot[r] == 0) slot[r] = ++gathering;
  }
  std::vector<uint32_t> count(gathering, 0);
  std::vector<double> sums(3 * uint64_t{gathering} * count_channels, 0.0);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t r = roots[i];
    if (slot[r] == 0) continue;
    const uint64_t at = slot[r] - 1;
    ++count[at];
    for (int c = 0; c < count_channels; ++c) {
      double* s = &sums[3 * (at * count_channels + c)];
      s[0] += channels[c]->x.data[i];
      s[1] += channels[c]->y.data[i];
      s[2] += channels[c]->z.data[i];
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (roots[i] != i) continue;
    const uint64_t at = slot[i];
    for (int c = 0; c < count_channels; ++c) {
      VectorArray* channel = channels[c];
      double x, y, z;
      if (at) {
        const double* s = &sums[3 * ((at - 1) * count_channels + c)];
        const double m = count[at - 1];
        x = s[0] / m, y = s[1] / m, z = s[2] / m;
      } else {
        // A lone point's sum of one, as the gathered ones start from zero.
        x = 0.0 + channel->x.data[i], y = 0.0 + channel->y.data[i], z = 0.0 + channel->z.data[i];
      }
      if (channel == &g->normals) {
        const double len2 = x * x + y * y + z * z;
        if (len2 > 1e-20) {
          const double inv = 1.0 / std::sqrt(len2);
          x *= inv, y *= inv, z *= inv;
        } else {
          x = 0, y = 1, z = 0;
        }
      }
      channel->x.data[i] = static_cast<float>(x);
      channel->y.data[i] = static_cast<float>(y);
      channel->z.data[i] = static_cast<float>(z);
    }
  }
  return 1;
}

int MeshOps_collapse_rebuild(Geometry* g, const uint32_t* roots, uint64_t n, EditSnapshot* snap) {
  if (!g || !roots || n != Geometry_point_count(g)) return 0;
  const ChannelLayout l = MeshOps_channel_layout(g);
  const uint64_t nf = Geometry_face_count(g);
  const int32_t* cp = g->corner_points.data;

  // Face pass: the surviving corners of each face, as old corner ids.
  std::vector<uint32_t> kept_corners;
  std::vector<uint32_t> face_ends;
  kept_corners.reserve(g->corner_points.count);
  face_ends.reserve(nf);
  std::vector<uint8_t> used(n, 0);
  for (uint64_t f = 0; f < nf; ++f) {
    uint32_t start;
    const uint32_t cn = MeshOps_face_corners(g, f, &start);
    const size_t first = kept_corners.size();
    for (uint32_t k = 0; k < cn; ++k) {
      const uint32_t p = static_cast<uint32_t>(cp[start + k]);
      if (p >= n) continue;
      if (kept_corners.size() > first && roots[cp[kept_corners.back()]] == roots[p]) continue;
      kept_corners.push_back(start + k);
    }
    size_t m = kept_corners.size() - first;
    if (m > 1 && roots[cp[kept_corners.back()]] == roots[cp[kept_corners[first]]]) {
      kept_corners.pop_back();
      --m;
    }
    if (m < 3) {
      kept_corners.resize(first);
      continue;
    }
    for (size_t k = first; k < kept_corners.size(); ++k) used[roots[cp[kept_corners[k]]]] = 1;
    face_ends.push_back(static_cast<uint32_t>(kept_corners.size()));
  }
  std::vector<int32_t> number(n, -1);
  std::vector<uint32_t> old_of_new;
  for (uint64_t i = 0; i < n; ++i)
    if (used[i]) {
      number[i] = static_cast<int32_t>(old_of_new.size());
      old_of_new.push_back(static_cast<uint32_t>(i));
    }
  const bool shrink = old_of_new.size() != n;

  // The rebuild: kept corners in order, points renumbered when some went.
  // Face, corner and edge attributes stay as they are for the snapshot
  // transfer that replaces them.
  const uint64_t m = kept_corners.size(), new_points = old_of_new.size();
  Rebuild b;
  b.point.rule = RebuildRule::kKeep;  // a gather once lent below
  b.face.rule = b.corner.rule = RebuildRule::kKeep;
  b.edge_rule = b.other_rule = RebuildRule::kKeep;
  b.strict_lengths = 1;
  if (!Rebuild_begin(&b, g, new_points, face_ends.size(), m)) return 0;
  if (shrink) Rebuild_lend_source(&b.point, reinterpret_cast<const int32_t*>(old_of_new.data()), new_points);
  // Corner channels follow the kept corners; corner attributes wait for the
  // restore, so the record's own corner map keeps them.
  RebuildMap corners{};
  Rebuild_lend_source(&corners, reinterpret_cast<const int32_t*>(kept_corners.data()), m);
  b.flags_rule = l.flags_corner ? RebuildChannelRule::kSupplied : RebuildChannelRule::kDrop;
  if (l.flags_corner && !PodArray_resize(AsPod(&b.flags), m)) return 0;
  // Channels by the edit's own layout test (corners first); a channel of
  // another length stays, except normals, which go.
  auto channel = [&](bool corner, bool point, const VectorArray* src, RebuildChannel* c, bool drop_other) {
    c->rule = drop_other ? RebuildChannelRule::kDrop : RebuildChannelRule::kKeep;
    if (corner) {
      c->rule = RebuildChannelRule::kSupplied, c->layout = RebuildLayout::kPerCorner;
      return Rebuild_carry_vectors(&corners, src, m, &c->values);
    }
    if (point && shrink) {
      c->rule = RebuildChannelRule::kSupplied, c->layout = RebuildLayout::kPerPoint;
      return Rebuild_carry_vectors(&b.point, src, new_points, &c->values);
    }
    if (point) c->rule = RebuildChannelRule::kKeep;
    return 1;
  };
  const bool ok = channel(l.uv_corner, l.uv_point, &g->uvs, &b.uvs, false) &&
                  channel(l.color_corner, l.color_point, &g->colors, &b.colors, false) &&
                  channel(l.normal_corner, l.normal_point, &g->normals, &b.normals, g->has_normals != 0) &&
                  (shrink ? Rebuild_carry_vectors(&b.point, &g->positions, new_points, &b.positions)
                          : VectorArray_copy(&g->positions, &b.positions));
  if (!ok) return 0;
  for (uint64_t j = 0; j < m; ++j) {
    const uint32_t c = kept_corners[j];
    b.corner_points.data[j] = number[roots[cp[c]]];
    if (l.flags_corner) b.flags.data[j] = g->corner_flags.data[c];
  }
  b.face_offsets.data[0] = 0;
  for (size_t f = 0; f < face_ends.size(); ++f) b.face_offsets.data[f + 1] = static_cast<int32_t>(face_ends[f]);
  return MeshOps_transfer_before_commit(&b, g, snap, 0, true) && Rebuild_commit(&b, g);
}

}  // namespace brim
