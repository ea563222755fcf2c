// The last three steps of an edge collapse: flatten the union-find forest,
// average each group into its root, and rebuild faces and points on roots.
#include <cmath>
#include <vector>

#include "geometry/frame/meshops_frame.h"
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
  std::vector<uint32_t> count(n, 0);
  struct Sum {
    VectorArray* channel;
    std::vector<double> s;
  };
  std::vector<Sum> sums;
  if (flags & kCollapsePositions) sums.push_back({&g->positions, {}});
  if (flags & kCollapseNormals) sums.push_back({&g->normals, {}});
  if (flags & kCollapseUvs) sums.push_back({&g->uvs, {}});
  if (flags & kCollapseColors) sums.push_back({&g->colors, {}});
  for (Sum& s : sums) s.s.assign(3 * n, 0.0);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t r = roots[i];
    ++count[r];
    for (Sum& s : sums) {
      s.s[3 * r] += s.channel->x.data[i];
      s.s[3 * r + 1] += s.channel->y.data[i];
      s.s[3 * r + 2] += s.channel->z.data[i];
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (roots[i] != i || count[i] == 0) continue;
    for (Sum& s : sums) {
      double x = s.s[3 * i] / count[i], y = s.s[3 * i + 1] / count[i], z = s.s[3 * i + 2] / count[i];
      if (s.channel == &g->normals) {
        const double len2 = x * x + y * y + z * z;
        if (len2 > 1e-20) {
          const double inv = 1.0 / std::sqrt(len2);
          x *= inv, y *= inv, z *= inv;
        } else {
          x = 0, y = 1, z = 0;
        }
      }
      s.channel->x.data[i] = static_cast<float>(x);
      s.channel->y.data[i] = static_cast<float>(y);
      s.channel->z.data[i] = static_cast<float>(z);
    }
  }
  return 1;
}

namespace {

bool Gather_points(const VectorArray& src, const std::vector<uint32_t>& old_of_new, VectorArray* dst) {
  VectorArray_init(dst);
  if (!VectorArray_resize(dst, old_of_new.size())) return false;
  Parallel_for_from(kMeshOpsSerialBelow, 0, old_of_new.size(), 8192, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t j = lo; j < hi; ++j) {
      const uint32_t i = old_of_new[j];
      dst->x.data[j] = src.x.data[i], dst->y.data[j] = src.y.data[i], dst->z.data[j] = src.z.data[i];
    }
  });
  return true;
}

}  // namespace

int MeshOps_collapse_rebuild(Geometry* g, const uint32_t* roots, uint64_t n) {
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

  // Every new array first; the mesh changes only once all exist.
  const uint64_t m = kept_corners.size();
  IntArray points{}, offsets{}, flags{};
  VectorArray uv, col, nrm, pos, puv, pcol, pnrm;
  for (VectorArray* v : {&uv, &col, &nrm, &pos, &puv, &pcol, &pnrm}) VectorArray_init(v);
  auto corner_channel = [&](bool on, const VectorArray& src, VectorArray* dst) {
    if (!on) return true;
    if (!VectorArray_resize(dst, m)) return false;
    for (uint64_t j = 0; j < m; ++j) {
      const uint32_t c = kept_corners[j];
      dst->x.data[j] = src.x.data[c], dst->y.data[j] = src.y.data[c], dst->z.data[j] = src.z.data[c];
    }
    return true;
  };
  bool ok = PodArray_resize(AsPod(&points), m) && PodArray_resize(AsPod(&offsets), face_ends.size() + 1);
  if (ok && l.flags_corner) ok = PodArray_resize(AsPod(&flags), m);
  ok = ok && corner_channel(l.uv_corner, g->uvs, &uv) && corner_channel(l.color_corner, g->colors, &col) &&
       corner_channel(l.normal_corner, g->normals, &nrm);
  if (ok && shrink) {
    ok = Gather_points(g->positions, old_of_new, &pos);
    if (ok && l.uv_point) ok = Gather_points(g->uvs, old_of_new, &puv);
    if (ok && l.color_point) ok = Gather_points(g->colors, old_of_new, &pcol);
    if (ok && l.normal_point) ok = Gather_points(g->normals, old_of_new, &pnrm);
  }
  if (ok && shrink) {
    std::vector<uint8_t> used_bytes(used.begin(), used.end());
    ok = MeshOps_compact_point_attributes(g, used_bytes.data(), number.data(), n, old_of_new.size());
  }
  if (!ok) {
    PodArray_free(AsPod(&points)), PodArray_free(AsPod(&offsets)), PodArray_free(AsPod(&flags));
    for (VectorArray* v : {&uv, &col, &nrm, &pos, &puv, &pcol, &pnrm}) VectorArray_free(v);
    return 0;
  }
  for (uint64_t j = 0; j < m; ++j) {
    const uint32_t c = kept_corners[j];
    points.data[j] = number[roots[cp[c]]];
    if (l.flags_corner) flags.data[j] = g->corner_flags.data[c];
  }
  offsets.data[0] = 0;
  for (size_t f = 0; f < face_ends.size(); ++f) offsets.data[f + 1] = static_cast<int32_t>(face_ends[f]);

  MeshOps_move_int(&g->corner_points, &points);
  MeshOps_move_int(&g->face_offsets, &offsets);
  if (l.flags_corner)
    MeshOps_move_int(&g->corner_flags, &flags);
  else
    PodArray_free(AsPod(&g->corner_flags));
  if (l.uv_corner) MeshOps_move_vectors(&g->uvs, &uv), g->has_uvs = 1;
  if (l.color_corner) MeshOps_move_vectors(&g->colors, &col), g->has_colors = 1;
  if (l.normal_corner) MeshOps_move_vectors(&g->normals, &nrm), g->has_normals = 1;
  if (shrink) {
    MeshOps_move_vectors(&g->positions, &pos);
    if (l.uv_point) MeshOps_move_vectors(&g->uvs, &puv);
    if (l.color_point) MeshOps_move_vectors(&g->colors, &pcol);
    if (l.normal_point) MeshOps_move_vectors(&g->normals, &pnrm);
  }
  if (g->has_normals && !l.normal_corner && !l.normal_point) {
    VectorArray_free(&g->normals);
    g->has_normals = 0;
  }
  g->corner_flag_summary = 0;
  Geometry_invalidate(g);
  return 1;
}

}  // namespace brim
