// The merge of an imported scene's mesh entries into one mesh: each entry's
// mesh (or the prototype it instances) is copied, placed by the entry's
// world matrix and appended. A mirroring placement turns the points' order
// around each face, so such a piece's faces are reversed to keep them
// facing out; its normals turn by the inverse transpose and stay on the
// faces' side.
#include <cmath>

#include "geometry/edit/geometry_edit.h"
#include "geometry/io_error/io_error.h"
#include "instancing/transforms/instancing_transforms.h"
#include "io/import/import_internal.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint64_t kMergeParallelFrom = 65536;
constexpr uint64_t kMergeGrain = 16384;

// Positions through the column-major matrix, divided by w unless w is
// exactly 0 (a NaN w divides too).
void Place_positions(Geometry* g, const float m[16]) {
  float* xs = g->positions.x.data;
  float* ys = g->positions.y.data;
  float* zs = g->positions.z.data;
  Parallel_for_from(kMergeParallelFrom, 0, Geometry_point_count(g), kMergeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float x = xs[i], y = ys[i], z = zs[i];
      float px = m[0] * x + m[4] * y + m[8] * z + m[12];
      float py = m[1] * x + m[5] * y + m[9] * z + m[13];
      float pz = m[2] * x + m[6] * y + m[10] * z + m[14];
      const float w = m[3] * x + m[7] * y + m[11] * z + m[15];
      if (!(w == 0.0f)) {
        px /= w;
        py /= w;
        pz /= w;
      }
      xs[i] = px;
      ys[i] = py;
      zs[i] = pz;
    }
  });
}

// Normals through the placement's normal matrix, made unit.
void Turn_normals(Geometry* g, const float m[16]) {
  double k[9];
  Mat4_normal_matrix(m, k);
  float* xs = g->normals.x.data;
  float* ys = g->normals.y.data;
  float* zs = g->normals.z.data;
  Parallel_for_from(kMergeParallelFrom, 0, VectorArray_length(&g->normals), kMergeGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) {
                      for (uint64_t i = lo; i < hi; ++i) {
                        float n[3];
                        Mat3d_turn_normal(k, xs[i], ys[i], zs[i], n);
                        xs[i] = n[0];
                        ys[i] = n[1];
                        zs[i] = n[2];
                      }
                    });
}

const Geometry* Source_of(const ObjectsIOAsset* asset, uint64_t i) {
  const ObjectsIOAssetMesh& entry = asset->meshes[i];
  const int64_t p = entry.prototype;
  const Geometry* source = (p >= 1 && static_cast<uint64_t>(p) <= asset->mesh_count) ? &asset->meshes[p - 1].geometry
                                                                                      : &entry.geometry;
  return Geometry_point_count(source) == 0 || source->face_offsets.count <= 1 ? nullptr : source;
}

// Whether the merged mesh, or the part of it appended so far at any step,
// holds as many points as corners. A per-point channel would read as per
// corner there, both in the appends and in the result, so then every piece
// brings its per-point channels per corner.
bool Counts_ever_tie(const ObjectsIOAsset* asset) {
  uint64_t points = 0, corners = 0;
  for (uint64_t i = 0; i < asset->mesh_count; ++i) {
    const Geometry* source = Source_of(asset, i);
    if (!source) continue;
    points += Geometry_point_count(source);
    corners += Geometry_corner_count(source);
    if (points == corners) return true;
  }
  return false;
}

// A channel of the piece that is per point and nothing else.
bool Only_per_point(const Geometry* g, uint32_t flag, const VectorArray& v) {
  const uint64_t n = VectorArray_length(&v);
  return flag && n == Geometry_point_count(g) && n != Geometry_corner_count(g);
}

}  // namespace

AssetMerge ObjectsIO_merge_asset(const ObjectsIOAsset* asset, Geometry* out) {
  Geometry_init(out);
  const uint64_t count = asset ? asset->mesh_count : 0;
  const bool corner_channels = count > 0 && Counts_ever_tie(asset);
  for (uint64_t i = 0; i < count; ++i) {
    const ObjectsIOAssetMesh& entry = asset->meshes[i];
    const Geometry* source = Source_of(asset, i);
    if (!source) continue;
    Geometry placed;
    Geometry_init(&placed);
    bool ok = Geometry_copy(source, &placed) != 0;
    if (ok && corner_channels) {
      ok = Geometry_point_channels_to_corners(&placed, Only_per_point(&placed, placed.has_normals, placed.normals),
                                              Only_per_point(&placed, placed.has_uvs, placed.uvs),
                                              Only_per_point(&placed, placed.has_colors, placed.colors)) != 0;
    }
    if (ok) {
      if (!Mat4_is_identity(entry.world_matrix)) {
        Place_positions(&placed, entry.world_matrix);
        if (placed.has_normals) Turn_normals(&placed, entry.world_matrix);
        if (Mat4_linear_determinant(entry.world_matrix) < 0.0) Geometry_reverse_winding(&placed);
      }
      // An append short of memory may have kept the points and faces and
      // dropped a channel: the merge fails rather than lose it.
      try {
        ok = Geometry_append(out, &placed) != 0;
      } catch (...) {
        ok = false;
      }
    }
    Geometry_free(&placed);
    if (!ok) {
      Geometry_free(out);
      Geometry_init(out);
      return AssetMerge::kNoMemory;
    }
  }
  return (Geometry_point_count(out) > 0 && Geometry_face_count(out) > 0) ? AssetMerge::kMerged : AssetMerge::kNoMesh;
}

int ObjectsIO_asset_to_geometry(const ObjectsIOAsset* asset, Geometry* out) {
  if (!out) return 0;
  const AssetMerge merged = ObjectsIO_merge_asset(asset, out);
  if (merged == AssetMerge::kNoMemory) ObjectsIO_set_error("ObjectsIO_read: allocation failed");
  return merged == AssetMerge::kMerged ? 1 : 0;
}

}  // namespace brim
