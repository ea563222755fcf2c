// Base curves and base-mesh boxes by shape.
#include "cables/base_shapes/cable_base_shapes.h"

#include <cmath>
#include <vector>

#include "runtime/attributes/attributes.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Collects interleaved x, y, z triples. Shapes are computed in double and narrowed to float only
// here.
struct Polyline {
  std::vector<float> xyz;
  void put(double x, double y, double z) { xyz.insert(xyz.end(), {float(x), float(y), float(z)}); }
  uint32_t count() const { return uint32_t(xyz.size() / 3); }
};

int add(Curves* out, const Polyline& p, int closed = 0) {
  return CableBuilder_add_polyline(out, p.xyz.data(), p.count(), closed);
}

// An upright box standing on y = 0: cx and cz are its centre, sx and sz full widths. Initialisers
// are positional, with height between the two widths.
struct Box {
  double cx, cz, sx, height, sz;
};

struct V {
  double x, y, z;
};

// Face k of a box: outward normal, tangent (s = n x t).
constexpr V kNormal[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
// Each tangent is a unit axis perpendicular to its normal. For face 0, n = x and t = y give s = z,
// so t x s points back along n.
constexpr V kTangent[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};

V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

}  // namespace

// Splits the interleaved triples into the separate coordinate arrays that Curves_add_curve takes.
// Null or empty input adds nothing and still counts as success.
int CableBuilder_add_polyline(Curves* out, const float* xyz, uint32_t count, int closed) {
  if (!out || !xyz || count == 0) return 1;
  VectorArray points;
  VectorArray_init(&points);
  if (!VectorArray_resize(&points, count)) return 0;
  for (uint32_t i = 0; i < count; ++i)
    points.x.data[i] = xyz[3 * i], points.y.data[i] = xyz[3 * i + 1], points.z.data[i] = xyz[3 * i + 2];
  const int ok = Curves_add_curve(out, &points, closed);
  VectorArray_free(&points);
  return ok ? 1 : 0;
}

// Appends to out without clearing it. When a shape of several curves fails midway, the curves
// already added stay in out.
int CableBuilder_base_shape_curves(int32_t shape, float length, Curves* out) {
  if (!out) return 0;
  const double L = length;
  try {
    switch (shape) {
      case 1: {
        Polyline p;
        for (int i = 0; i <= 32; ++i) p.put(L * (i / 32.0 - 0.5), 0, 0);
        return add(out, p);
      }
      case 2: {
        Polyline p;
        for (int i = 0; i <= 64; ++i) {
          const double c = i / 64.0;
          // The parabola is zero at both ends and deepest at c = 0.5, where it hangs 0.48 * 0.25 =
          // 0.12 L below them.
          p.put(L * (c - 0.5), -0.48 * L * c * (1 - c), 0);
        }
        return add(out, p);
      }
      case 3: {
        Polyline p;
        for (int i = 0; i <= 64; ++i) {
          const double c = i / 64.0;
          p.put(L * (c - 0.5), 0, 0.15 * L * std::sin(2 * kPi * c));
        }
        return add(out, p);
      }
      case 4: {
        Polyline p;
        // Stops before 64 because the closed flag joins the last point to the first; a repeated
        // start would add a zero-length segment. Radius L / (2 pi) makes the circumference L.
        for (int i = 0; i < 64; ++i) {
          const double t = 2 * kPi * i / 64.0;
          p.put(L / (2 * kPi) * std::cos(t), 0, L / (2 * kPi) * std::sin(t));
        }
        return add(out, p, 1);
      }
      case 5: {
        Polyline p;
        for (int i = 0; i <= 64; ++i) p.put(L * (i / 64.0 - 0.5), 0, 0);
        return add(out, p);
      }
      case 6: {
        for (int k = 0; k < 4; ++k) {
          // Four lines, each turned by its own angle a and shifted sideways by o, with odd ones
          // raised. For L = 7 the offsets are -0.75, -0.25, 0.25 and 0.75, the heights 0, 0.45, 0
          // and 0.45.
          const double a = 0.12 * k - 0.2, o = (0.5 * k - 0.75) * L / 7, h = (k % 2) * 0.45 * L / 7;
          Polyline p;
          for (int j = 0; j <= 64; ++j) {
            const double d = L * (j / 64.0 - 0.5);
            p.put(d * std::cos(a) - o * std::sin(a), h, d * std::sin(a) + o * std::cos(a));
          }
          if (!add(out, p)) return 0;
        }
        return 1;
      }
      case 7: {
        Polyline p;
        p.put(-0.4 * L, 0, 0);
        p.put(-0.08 * L, 0, 0);
        p.put(-0.08 * L, 0.26 * L, 0);
        p.put(0.24 * L, 0.26 * L, 0);
        p.put(0.24 * L, 0.12 * L, 0);
        p.put(0.48 * L, 0.12 * L, 0);
        return add(out, p);
      }
      case 8: {
        Polyline p;
        for (int i = 0; i <= 16; ++i) p.put(0, L * i / 16.0, 0);
        return add(out, p);
      }
      case 11: {
        Polyline wire;
        for (int i = 0; i <= 64; ++i) wire.put(L * (i / 64.0 - 0.5), 0.3 * L, 0);
        if (!add(out, wire)) return 0;
        for (int k = 0; k < 5; ++k) {
          const double x = L * (0.25 * k - 0.5);
          Polyline pole;
          // Poles end at 0.315 L, slightly above the wire at 0.3 L, and the five stand from -0.5 L
          // to 0.5 L in steps of a quarter.
          for (int m = 0; m <= 8; ++m) pole.put(x, 0.315 * L * m / 8.0, 0);
          if (!add(out, pole)) return 0;
        }
        return 1;
      }
      case 12: {
        Polyline p;
        // 0.12 and 0.4 are absolute lengths that do not scale with L. The line runs 0.12 in front
        // of the first box's inner face, which the mesh for shape 12 puts at x = -0.28 L + 0.03 L
        // = -0.25 L. For L = 2 it spans z from -0.8 to 0.8.
        for (int i = 0; i <= 64; ++i) p.put(0.12 - 0.25 * L, 0.504 * L, (L - 0.4) * (i / 64.0 - 0.5));
        return add(out, p);
      }
      case 13: {
        auto main_at = [&](double e, double* y, double* z) {
          *y = 0.06 * L * std::sin(2.6 * kPi * e) + 0.05 * L * e;
          *z = 0.05 * L * std::sin(1.7 * kPi * e + 0.6);
        };
        Polyline vine;
        for (int i = 0; i <= 48; ++i) {
          const double e = i / 48.0;
          double y, z;
          main_at(e, &y, &z);
          vine.put(L * (e - 0.5), y, z);
        }
        if (!add(out, vine)) return 0;
        const double starts[2] = {0.3, 0.62}, sides[2] = {1, -1};
        for (int s = 0; s < 2; ++s) {
          const double e0 = starts[s];
          double y0, z0;
          // Evaluating the vine's own formula puts the shoot's root on the vine, since every other
          // term is zero at t = 0. The root may fall between vine points: 0.3 * 48 = 14.4.
          main_at(e0, &y0, &z0);
          Polyline shoot;
          for (int m = 0; m <= 20; ++m) {
            const double t = m / 20.0;
            shoot.put(0.22 * L * t + L * (e0 - 0.5), 0.03 * L * std::sin(3 * t) + 0.1 * L * t * t + y0,
                      sides[s] * 0.25 * L * t + z0);
          }
          if (!add(out, shoot)) return 0;
        }
        return 1;
      }
      // Unlisted shapes succeed without adding a curve; 9 and 10 are among them, as they exist
      // only as meshes below.
      default:
        return 1;
    }
  } catch (...) {
    return 0;
  }
}

int CableBuilder_base_mesh(int32_t shape, float length, Geometry* out, uint32_t* run_faces) {
  if (run_faces) *run_faces = 0;
  if (!out) return 0;
  // Frees the old contents first, so out must already be initialised. A shape without a mesh
  // therefore returns 0 and leaves out empty.
  Geometry_free(out);
  Geometry_init(out);
  const double L = length;
  std::vector<Box> boxes;
  // (box, face) in output order.
  std::vector<std::pair<int, int>> order;
  uint32_t runs = 0;
  if (shape == 9 || shape == 10) {
    boxes.push_back(shape == 9 ? Box{0, 0, 0.3 * L, L, 0.45 * L} : Box{0, 0, L, 0.47 * L, 0.56 * L});
    for (int k = 0; k < 6; ++k) order.push_back({0, k});
    runs = 6;
  } else if (shape == 12) {
    boxes.push_back(Box{-0.28 * L, 0, 0.06 * L, 0.7 * L, L});
    boxes.push_back(Box{0.28 * L, 0, 0.06 * L, 0.602 * L, L});
    // The two faces that look at each other across the gap lead the list: +x of the first box and
    // -x of the second. They must stay in front for the count of 2 to describe them.
    order = {{0, 0}, {1, 1}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}, {1, 2}, {1, 3}, {1, 4}, {1, 5}};
    runs = 2;
  } else {
    return 0;
  }
  // Faces share no points, so each corner can hold its own face's normal and uv. Shape 12 has 12
  // faces and 48 points.
  const uint64_t faces = order.size(), points = 4 * faces;
  bool ok = VectorArray_resize(&out->positions, points) && VectorArray_resize(&out->normals, points) &&
            VectorArray_resize(&out->uvs, points) && IntArray_resize_zero(&out->corner_points, points) &&
            IntArray_resize_zero(&out->face_offsets, faces + 1);
  AttributeEntry* slots =
      ok ? AttributeTable_add(&out->attributes, "material_slot", kAttributeInt64, kGeometryDomainFace, faces, 1)
         : nullptr;
  // A failed resize also leaves slots null, so this one branch cleans up after every allocation
  // above and returns an empty mesh.
  if (!slots) {
    Geometry_free(out);
    Geometry_init(out);
    return 0;
  }
  static const int kA[4] = {-1, 1, 1, -1}, kB[4] = {-1, -1, 1, 1};
  for (uint64_t f = 0; f < faces; ++f) {
    const Box& box = boxes[size_t(order[f].first)];
    const int k = order[f].second;
    const V n = kNormal[k], t = kTangent[k], s = cross(n, t);
    for (int c = 0; c < 4; ++c) {
      const double a = kA[c], b = kB[c];
      // Corner on the cube from -1 to 1: the face centre n plus or minus t and s. The sign order
      // runs counter-clockwise seen from outside.
      const V q{n.x + a * t.x + b * s.x, n.y + a * t.y + b * s.y, n.z + a * t.z + b * s.z};
      const uint64_t i = 4 * f + uint64_t(c);
      out->positions.x.data[i] = float(box.cx + 0.5 * box.sx * q.x);
      // Adding 1 puts the bottom at y = 0: q.y = -1 gives 0 and q.y = 1 gives the full height.
      out->positions.y.data[i] = float(0.5 * box.height * (q.y + 1));
      out->positions.z.data[i] = float(box.cz + 0.5 * box.sz * q.z);
      out->normals.x.data[i] = float(n.x), out->normals.y.data[i] = float(n.y), out->normals.z.data[i] = float(n.z);
      out->uvs.x.data[i] = float(0.5 * a + 0.5), out->uvs.y.data[i] = float(0.5 * b + 0.5), out->uvs.z.data[i] = 0;
      out->corner_points.data[i] = int32_t(i);
    }
    out->face_offsets.data[f] = int32_t(4 * f);
    static_cast<int64_t*>(slots->data)[f] = kCableBaseMeshSlot;
  }
  // The extra last offset closes the final face, so face f always spans offsets f to f + 1.
  out->face_offsets.data[faces] = int32_t(points);
  out->has_normals = 1;
  out->has_uvs = 1;
  if (run_faces) *run_faces = runs;
  return 1;
}

}  // namespace brim
