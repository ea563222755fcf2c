// Face-weighted point normals: each face around a point pulls by its area
// times the corner angle there, so long thin faces and many small faces of
// a bevel do not bend the normal of a flat side. Faces far below the
// largest area are damped further, which keeps chamfer strips from tilting
// the big faces' normals.
#include <cmath>

#include "geometry/normals/normals.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPointGrain = 4096;
constexpr uint64_t kMaxGrain = 65536;

float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

void Normals_face_weighted_defaults(FaceWeightedNormalsOptions* o) {
  o->area_fraction = 0.1f;
  o->angle = 180.0f;
  o->flip = 0;
}

void Normals_face_weighted(Geometry* g, const FaceWeightedNormalsOptions* options, const IntArray* selection) {
  if (!g || Normals_selection_empty(selection)) return;
  FaceWeightedNormalsOptions o;
  if (options) {
    o = *options;
  } else {
    Normals_face_weighted_defaults(&o);
  }
  if (!selection) {
    (void)Normals_face_weighted_run(g, o);
    return;
  }
  (void)Normals_ensure(g);
  NormalsSnapshot saved;
  if (!Normals_snapshot_take(g, 1, &saved)) return;
  (void)Normals_face_weighted_run(g, o);
  Normals_snapshot_restore(g, &saved, selection);
  Normals_snapshot_free(&saved);
}

int Normals_face_weighted_run(Geometry* g, const FaceWeightedNormalsOptions& o) {
  if (!g) return 0;
  const uint64_t n = VectorArray_length(&g->positions);
  const uint64_t faces = Geometry_face_count(g);
  if (n == 0 || faces == 0) {
    MeshOps_set_normals(g, 0, 180.0f, 0);
    return 1;
  }
  // The hard flags follow the angle; the normals computed here stay behind
  // only where a point's weighted sum vanishes.
  if (o.angle < 180.0f) {
    MeshOps_set_normals(g, 2, o.angle, 0);
  } else {
    Geometry_clear_corner_flags(g);
    MeshOps_set_normals(g, 0, 180.0f, 0);
  }

  EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->point_count != n || t->face_count != faces || t->point_face_offsets.count != n + 1 ||
      !t->point_faces.data || !Normals_usable(g)) {
    return 0;
  }
  VectorArray fn = MeshOps_face_normals(g);
  FloatArray fa = MeshOps_face_areas(g);
  VectorArray out;
  VectorArray_init(&out);
  int done = 0;
  if (VectorArray_length(&fn) == faces && fa.count == faces && VectorArray_resize(&out, n)) {
    const float* area = fa.data;
    const float largest = Parallel_reduce(
        0, faces, kMaxGrain, 0.0f,
        [&](uint32_t, uint64_t lo, uint64_t hi, float& m) {
          for (uint64_t f = lo; f < hi; ++f) m = area[f] > m ? area[f] : m;
        },
        [](float& into, const float& from) { into = from > into ? from : into; });
    const float threshold = Clamp01(o.area_fraction) * largest;

    const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_face_offsets.data);
    const uint32_t* list = reinterpret_cast<const uint32_t*>(t->point_faces.data);
    const uint64_t list_count = t->point_faces.count;
    const int32_t* cp = g->corner_points.data;
    const float* px = g->positions.x.data;
    const float* py = g->positions.y.data;
    const float* pz = g->positions.z.data;
    const float* fx = fn.x.data;
    const float* fy = fn.y.data;
    const float* fz = fn.z.data;
    const float* old_x = g->normals.x.data;
    const float* old_y = g->normals.y.data;
    const float* old_z = g->normals.z.data;
    float* ox = out.x.data;
    float* oy = out.y.data;
    float* oz = out.z.data;
    const float sign = o.flip ? -1.0f : 1.0f;

    Parallel_for_from(kMeshOpsSerialBelow, 0, n, kPointGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t p = lo; p < hi; ++p) {
        float sx = 0.0f, sy = 0.0f, sz = 0.0f;
        const uint64_t b = off[p];
        const uint64_t e = off[p + 1] < list_count ? off[p + 1] : list_count;
        for (uint64_t k = b; k < e; ++k) {
          const uint32_t f = list[k];
          if (f >= faces) continue;
          uint32_t start;
          const uint32_t size = MeshOps_face_corners(g, f, &start);
          if (size < 3) continue;
          uint32_t i = 0;
          while (i < size && static_cast<uint64_t>(static_cast<uint32_t>(cp[start + i])) != p) ++i;
          if (i == size) continue;
          const uint32_t prev = static_cast<uint32_t>(cp[start + (i + size - 1) % size]);
          const uint32_t next = static_cast<uint32_t>(cp[start + (i + 1) % size]);
          if (prev >= n || next >= n) continue;
          const float ax = px[prev] - px[p], ay = py[prev] - py[p], az = pz[prev] - pz[p];
          const float bx = px[next] - px[p], by = py[next] - py[p], bz = pz[next] - pz[p];
          const float la = ax * ax + ay * ay + az * az;
          const float lb = bx * bx + by * by + bz * bz;
          if (la <= 1e-20f || lb <= 1e-20f) continue;
          const float ia = 1.0f / std::sqrt(la), ib = 1.0f / std::sqrt(lb);
          float d = (ax * ia) * (bx * ib) + (ay * ia) * (by * ib) + (az * ia) * (bz * ib);
          d = d < -1.0f ? -1.0f : (d > 1.0f ? 1.0f : d);
          const float a = area[f];
          float w = a * std::acos(d);
          if (threshold > 0.0f && a < threshold) {
            const float r = a / threshold;
            w *= r * r;
          }
          sx += w * fx[f];
          sy += w * fy[f];
          sz += w * fz[f];
        }
        const float l2 = sx * sx + sy * sy + sz * sz;
        if (l2 <= 1e-20f) {
          sx = old_x[p];
          sy = old_y[p];
          sz = old_z[p];
        } else {
          const float inv = 1.0f / std::sqrt(l2);
          sx *= inv;
          sy *= inv;
          sz *= inv;
        }
        ox[p] = sign * sx;
        oy[p] = sign * sy;
        oz[p] = sign * sz;
      }
    });
    done = MeshOps_set_normals_from_array(g, &out, 1);
  }
  VectorArray_free(&out);
  VectorArray_free(&fn);
  PodArray_free(AsPod(&fa));
  return done;
}

}  // namespace brim
