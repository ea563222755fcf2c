// Triangle lists, the split along UV seams, smooth normals and the
// wireframe.
#include <cmath>

#include "corner_walk.h"
#include "meshindex.h"

namespace meshindex {
namespace {

// Appends the triangles of one face of n corners c[0..n-1]; returns how many.
template <class Emit>
int triangulate_face(const int* c, int n, Emit&& emit) {
  if (n < 3) return 0;
  // Cuts along the diagonal from c[0] to c[2]. The corner order matches the parallel quad path in
  // triangulate_uvs, so both give the same index lists.
  if (n == 4) {
    emit(c[0], c[1], c[2]);
    emit(c[2], c[3], c[0]);
    return 2;
  }
  // A fan around c[0]: five corners give (0,1,2), (0,2,3) and (0,3,4), which is n - 2 = 3
  // triangles.
  for (int k = 1; k + 1 < n; ++k) emit(c[0], c[k], c[k + 1]);
  return n - 2;
}

}  // namespace

PodVector<int> IndexMesh<float>::triangulate() const {
  const PodVector<int>& sizes = face_sizes.get();
  const PodVector<int>& cs = corners.get();
  PodVector<int> out;
  // Room for two triangles per face; larger faces make the vector grow.
  out.reserve(6 * sizes.size());
  for_each_face(sizes.data(), sizes.size(), cs.data(), [&](const int* corner, int n, int) {
    triangulate_face(corner, n, [&](int a, int b, int c) {
      out.push_back(a);
      out.push_back(b);
      out.push_back(c);
    });
  });
  return out;
}

void IndexMesh<float>::triangulate_uvs(PodVector<int>& triangles, PodVector<int>& tri_face_sizes) const {
  if (!uvs) return;
  const PodVector<int>& sizes = uvs->uv_face_sizes.get();
  const PodVector<int>& cs = uvs->uv_corners.get();
  const uint64_t faces = sizes.size();
  // With quads only, face i reads from 4 * i and writes from 6 * i, so no running position is
  // needed and the loop can run in parallel. This relies on every UV face having four corners.
  if (face_kind == kFacesQuads) {
    triangles.resize(6 * faces);
    tri_face_sizes.resize(2 * faces, 3);
    const int64_t n = static_cast<int64_t>(faces);
    int* out = triangles.data();
    const int* in = cs.data();
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < n; ++i) {
      const int* c = in + 4 * i;
      int* t = out + 6 * i;
      t[0] = c[0];
      t[1] = c[1];
      t[2] = c[2];
      t[3] = c[2];
      t[4] = c[3];
      t[5] = c[0];
    }
    return;
  }
  triangles.reserve(6 * faces);
  tri_face_sizes.reserve(2 * faces);
  uint64_t first = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int made = triangulate_face(cs.data() + first, sizes[f], [&](int a, int b, int c) {
      triangles.push_back(a);
      triangles.push_back(b);
      triangles.push_back(c);
      tri_face_sizes.push_back(3);
    });
    // A face without triangles still leaves one entry, a zero. Face sizes 3, 2, 5 give 3, 0, 3, 3,
    // 3.
    if (made == 0) tri_face_sizes.push_back(0);
    // Corners of a face too small for a triangle must still be stepped over, or all later faces
    // would read the wrong corners. A negative size would turn into a huge unsigned step.
    if (sizes[f] > 0) first += static_cast<uint64_t>(sizes[f]);
  }
}

IndexMesh<float>::SplitData IndexMesh<float>::split_by_uvs() const {
  SplitData out;
  if (!uvs || uvs->uv_coords.empty()) return out;
  // One output point per UV coordinate: a vertex with two UVs on a seam is copied to both slots.
  const uint64_t count = uvs->uv_coords.size();
  out.positions.resize(count);
  const bool with_colors = colors && !colors->colors.empty();
  if (with_colors) {
    out.color_values.resize(count);
    out.color_ids.resize(count);
  }
  const PodVector<int>& sizes = uvs->uv_face_sizes.get();
  const PodVector<int>& uv_cs = uvs->uv_corners.get();
  const PodVector<int>& cs = corners.get();
  const PodVector<Row3f>& pos = positions.get();
  // A single corner counter reads both corner lists, so the UV faces must match the mesh faces in
  // order and corner count.
  uint64_t k = 0;
  for (uint64_t f = 0; f < sizes.size(); ++f) {
    for (int c = 0; c < sizes[f]; ++c, ++k) {
      const uint32_t v = static_cast<uint32_t>(cs[k]);
      const uint32_t u = static_cast<uint32_t>(uv_cs[k]);
      // Corners that share a UV index write the same slot, and the last one stays.
      out.positions[u] = pos[v];
      if (with_colors) {
        out.color_values[u] = colors->colors[v];
        out.color_ids[u] = colors->color_ids[v];
      }
    }
  }
  return out;
}

void IndexMesh<float>::set_smooth_normals() {
  const PodVector<int>& sizes = face_sizes.get();
  const PodVector<int>& cs = corners.get();
  const PodVector<Row3f>& pos = positions.get();
  PodVector<Row3f>& out = get_normals()->normals.modify();
  out.resize(pos.size(), Row3f(0.0f, 0.0f, 0.0f));
  for_each_face(sizes.data(), sizes.size(), cs.data(), [&](const int* c, int n, int) {
    // Fewer than three corners span no plane.
    if (n < 3) return;
    const Row3f& p0 = pos[static_cast<uint32_t>(c[0])];
    const Row3f& p1 = pos[static_cast<uint32_t>(c[1])];
    const Row3f& p2 = pos[static_cast<uint32_t>(c[2])];
    const Row3f u = p1 - p0, v = p2 - p1;
    // Cross product of the first two edges. Corners (0,0,0), (1,0,0), (1,1,0) give (0,0,1), so
    // counterclockwise faces point toward the viewer. Further corners of the face do not affect
    // it.
    Row3f normal(u.y() * v.z() - u.z() * v.y(), u.z() * v.x() - u.x() * v.z(), u.x() * v.y() - u.y() * v.x());
    const float len2 = normal.squaredNorm();
    // Scaled to length one, so each face weighs the same whatever its area. Collinear corners give
    // zero, which is added as it is instead of being divided by zero.
    if (len2 > 0.0f) normal /= std::sqrt(len2);
    for (int k = 0; k < n; ++k) out[static_cast<uint32_t>(c[k])] += normal;
  });
  for (Row3f& v : out) {
    const float len2 = v.squaredNorm();
    // Normals that cancel out leave a zero vector rather than NaN.
    if (len2 > 0.0f) v /= std::sqrt(len2);
  }
}

void IndexMesh<float>::generate_wireframe() {
  PodVector<int>& pairs = get_wireframe()->wire_pairs;
  // Emptied first, so a repeated call replaces the pairs instead of adding to them.
  pairs.clear();
  const PodVector<int>& sizes = face_sizes.get();
  const PodVector<int>& cs = corners.get();
  for_each_face(sizes.data(), sizes.size(), cs.data(), [&](const int* c, int n, int) {
    // Every face lists all its own edges, so an edge shared by two faces appears twice. A triangle
    // 0, 1, 2 gives 0 1, 1 2 and then 2 0.
    for (int k = 0; k + 1 < n; ++k) {
      pairs.push_back(c[k]);
      pairs.push_back(c[k + 1]);
    }
    // Closes the outline. Reading c[n - 1] is valid because the walk skips faces without corners.
    pairs.push_back(c[n - 1]);
    pairs.push_back(c[0]);
  });
}

}  // namespace meshindex
