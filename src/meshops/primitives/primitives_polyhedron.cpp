// Faceted polyhedra: caller faces, and the three platonic solids built
// through them.
#include "meshops/primitives/primitives_build.h"

namespace brim {

namespace {

// A face is built when it has at least three corners, all inside the corner
// list, each naming an existing point. Anything else is skipped unread.
bool Face_usable(const IntArray* offsets, const IntArray* corners, uint64_t points, uint64_t f) {
  const int64_t b = offsets->data[f], e = offsets->data[f + 1];
  if (b < 0 || e - b <= 2 || static_cast<uint64_t>(e) > corners->count) return false;
  for (int64_t c = b; c < e; ++c)
    if (static_cast<uint32_t>(corners->data[c]) >= points) return false;
  return true;
}

void Build_polyhedron(Geometry* out, const Vec3* pts, uint64_t np, const int32_t* offs, uint64_t noffs,
                      const int32_t* idx, uint64_t nidx, float scale) {
  IntArray o{const_cast<int32_t*>(offs), noffs, noffs};
  IntArray c{const_cast<int32_t*>(idx), nidx, nidx};
  VectorArray v;
  VectorArray_init(&v);
  if (VectorArray_resize(&v, np)) {
    for (uint64_t i = 0; i < np; ++i) VectorArray_set(&v, i, pts[i]);
    Primitives_create_polyhedron(out, &v, &o, &c, scale);
  } else {
    Geometry_init(out);
  }
  VectorArray_free(&v);
}

}  // namespace

void Primitives_create_polyhedron(Geometry* out, const VectorArray* points, const IntArray* face_offsets,
                                  const IntArray* corner_points, float scale) {
  Geometry_init(out);
  if (!points || !face_offsets || !corner_points || face_offsets->count < 2) return;
  const uint64_t np = VectorArray_length(points);
  uint64_t faces = 0, corners = 0;
  for (uint64_t f = 0; f + 1 < face_offsets->count; ++f)
    if (Face_usable(face_offsets, corner_points, np, f)) {
      ++faces;
      corners += static_cast<uint64_t>(face_offsets->data[f + 1] - face_offsets->data[f]);
    }
  if (faces == 0) return;
  if (!Prim_size(out, corners, faces, corners) || !Prim_channel(out, &out->normals, corners) ||
      !Prim_channel(out, &out->uvs, corners))
    return;
  out->has_normals = 1;
  out->has_uvs = 1;
  PrimFaces w{out};
  for (uint64_t f = 0; f + 1 < face_offsets->count; ++f) {
    if (!Face_usable(face_offsets, corner_points, np, f)) continue;
    const int32_t b = face_offsets->data[f];
    const uint32_t n = static_cast<uint32_t>(face_offsets->data[f + 1] - b);
    const uint32_t first = w.open();
    for (uint32_t k = 0; k < n; ++k) {
      const Vec3 p = VectorArray_get(points, static_cast<uint32_t>(corner_points->data[b + k]));
      VectorArray_set(&out->positions, first + k, Vec3{p.x * scale, p.y * scale, p.z * scale});
      w.put(first + k);
    }
    w.close();
    const Vec3 p0 = VectorArray_get(&out->positions, first), p1 = VectorArray_get(&out->positions, first + 1),
               p2 = VectorArray_get(&out->positions, first + 2);
    const Vec3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    Vec3 nrm = Prim_unit(Vec3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
    if (nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z <= 1e-20f) nrm = Vec3{0, 1, 0};
    for (uint32_t k = 0; k < n; ++k) {
      VectorArray_set(&out->normals, first + k, nrm);
      if (n == 3) {
        static const float kTri[3][2] = {{0.5f, 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}};
        Prim_uv(out, first + k, kTri[k][0], kTri[k][1]);
      } else {
        const float a = kPrimTwoPi * static_cast<float>(k) / static_cast<float>(n);
        Prim_uv(out, first + k, 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
      }
    }
  }
}

void Primitives_create_tetrahedron(Geometry* out, float size) {
  constexpr float a = 0.57735026f;
  static const Vec3 kP[] = {{a, a, a}, {-a, -a, a}, {-a, a, -a}, {a, -a, -a}};
  static const int32_t kF[] = {0, 2, 1, 0, 3, 2, 0, 1, 3, 1, 2, 3};
  static const int32_t kO[] = {0, 3, 6, 9, 12};
  Build_polyhedron(out, kP, 4, kO, 5, kF, 12, size);
}

void Primitives_create_octahedron(Geometry* out, float size) {
  static const Vec3 kP[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  static const int32_t kF[] = {0, 2, 4, 0, 4, 3, 0, 3, 5, 0, 5, 2, 1, 4, 2, 1, 3, 4, 1, 5, 3, 1, 2, 5};
  static const int32_t kO[] = {0, 3, 6, 9, 12, 15, 18, 21, 24};
  Build_polyhedron(out, kP, 6, kO, 9, kF, 24, size);
}

void Primitives_create_icosahedron(Geometry* out, float size) {
  constexpr float a = 0.5257311f, b = 0.8506508f;
  static const Vec3 kP[] = {{-a, 0, b}, {a, 0, b},  {-a, 0, -b}, {a, 0, -b}, {0, b, a},  {0, b, -a},
                            {0, -b, a}, {0, -b, -a}, {b, a, 0},  {-b, a, 0}, {b, -a, 0}, {-b, -a, 0}};
  static const int32_t kF[] = {11, 2, 7, 5, 2, 9, 2,  11, 9, 11, 0, 9, 10, 1, 6, 6, 1, 0, 6, 0,
                               11, 6, 11, 7, 10, 6, 7, 3, 10, 7, 3, 7, 2, 3, 2, 5, 8, 3, 5, 10,
                               3,  8, 1, 10, 8, 1, 8, 4, 8, 5, 4, 4, 5, 9, 4, 9, 0, 1, 4, 0};
  int32_t o[21];
  for (int i = 0; i <= 20; ++i) o[i] = 3 * i;
  Build_polyhedron(out, kP, 12, o, 21, kF, 60, size);
}

}  // namespace brim
