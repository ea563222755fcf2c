// Base curves and base meshes against a numpy port of their table
// (base_shapes_reference.txt, made by make_base_shapes_reference.py), the
// named edge cases, and runs that build them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/base_shapes/cable_base_shapes.h"
#include "cables/run/cable_run.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

struct RefCurve {
  // Holds 0 or 1 as read from the text and is compared directly with the curve's closed entry.
  int closed = 0;
  // Flat, three numbers to a point, so point i starts at 3 * i.
  std::vector<double> xyz;
};
struct RefShape {
  int shape = 0;
  double length = 0;
  std::vector<RefCurve> curves;
};
struct RefMesh {
  int shape = 0;
  double length = 0;
  uint32_t runs = 0;
  // Four corners in a row make a face: face f owns corners 4f to 4f + 3.
  std::vector<std::array<double, 8>> corners;  // x y z nx ny nz u v
};

struct Reference {
  std::vector<RefShape> shapes;
  std::vector<RefMesh> meshes;
};

// Reads the reference as whitespace-separated tokens, with each count ahead of its data. A file
// that cannot be opened gives an empty Reference, which is why the tests assert the number of
// shapes and meshes before looping.
Reference Read() {
  Reference r;
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/base_shapes/base_shapes_reference.txt");
  std::string word;
  while (in >> word) {
    if (word == "curves") {
      RefShape s;
      size_t n = 0;
      in >> s.shape >> s.length >> n;
      for (size_t c = 0; c < n; ++c) {
        RefCurve rc;
        size_t points = 0;
        in >> word >> rc.closed >> points;
        // Sized before reading, because the loop below fills elements that already exist. The same
        // goes for the mesh corners.
        rc.xyz.resize(3 * points);
        for (double& v : rc.xyz) in >> v;
        s.curves.push_back(rc);
      }
      r.shapes.push_back(s);
    } else if (word == "mesh") {
      RefMesh m;
      size_t faces = 0;
      in >> m.shape >> m.length >> faces >> m.runs;
      m.corners.resize(4 * faces);
      for (auto& c : m.corners)
        for (double& v : c) in >> v;
      r.meshes.push_back(m);
    }
  }
  return r;
}

// The destructor frees the curves even when a failed ASSERT leaves the test early.
struct Set {
  Curves c;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
};

struct Mesh {
  Geometry g;
  Mesh() { Geometry_init(&g); }
  ~Mesh() { Geometry_free(&g); }
};

TEST(CableBaseShapes, CurvesMatchTheTablePort) {
  const Reference ref = Read();
  // Without this an empty reference would skip the loop and pass.
  ASSERT_EQ(ref.shapes.size(), 19u);
  for (const RefShape& s : ref.shapes) {
    Set set;
    ASSERT_EQ(CableBuilder_base_shape_curves(s.shape, float(s.length), &set.c), 1) << s.shape;
    ASSERT_EQ(Curves_curve_count(&set.c), s.curves.size()) << s.shape;
    // Float spacing grows with the size of the coordinates, so the tolerance does too: 1e-6 up to
    // length 1, 2.8e-5 at length 28.
    const double tol = 1e-6 * std::max(1.0, s.length);
    for (size_t k = 0; k < s.curves.size(); ++k) {
      const RefCurve& rc = s.curves[k];
      const int32_t a = set.c.offsets.data[k], b = set.c.offsets.data[k + 1];
      // Must hold before the point loop, which indexes the reference by the output's range.
      ASSERT_EQ(size_t(b - a), rc.xyz.size() / 3) << s.shape << " curve " << k;
      EXPECT_EQ(set.c.closed.data[k], rc.closed) << s.shape;
      for (int32_t p = a; p < b; ++p) {
        // p runs over the points of all curves, while each reference curve starts at 0, hence p -
        // a.
        const size_t q = 3 * size_t(p - a);
        EXPECT_NEAR(set.c.positions.x.data[p], rc.xyz[q], tol) << s.shape << " " << k << " " << p;
        EXPECT_NEAR(set.c.positions.y.data[p], rc.xyz[q + 1], tol) << s.shape << " " << k << " " << p;
        EXPECT_NEAR(set.c.positions.z.data[p], rc.xyz[q + 2], tol) << s.shape << " " << k << " " << p;
      }
    }
  }
}

TEST(CableBaseShapes, NamedCases) {
  {  // a unit ring
    Set s;
    // The length is the circumference, so 2 pi gives radius 1. The ring lies in the xz plane.
    ASSERT_EQ(CableBuilder_base_shape_curves(4, float(2 * M_PI), &s.c), 1);
    ASSERT_EQ(s.c.positions.count, 64u);
    EXPECT_EQ(s.c.closed.data[0], 1);
    for (uint64_t i = 0; i < 64; ++i)
      EXPECT_NEAR(std::hypot(s.c.positions.x.data[i], s.c.positions.z.data[i]), 1.0, 1e-6);
  }
  {  // the sag's middle
    Set s;
    ASSERT_EQ(CableBuilder_base_shape_curves(2, 5.0f, &s.c), 1);
    // Point 32 is the middle of 65, and the sag there is 0.12 of the length: 0.6 below the ends'
    // line at length 5.
    EXPECT_NEAR(s.c.positions.y.data[32], -0.12 * 5.0, 1e-6);
  }
  {  // a wire at 8.4 over five poles 8.82 tall
    Set s;
    ASSERT_EQ(CableBuilder_base_shape_curves(11, 28.0f, &s.c), 1);
    // Curve 0 is the wire and curves 1 to 5 are the poles.
    ASSERT_EQ(Curves_curve_count(&s.c), 6u);
    EXPECT_NEAR(s.c.positions.y.data[0], 8.4, 1e-5);
    for (int k = 0; k < 5; ++k) {
      // The last point of curve k + 1, a pole's top. For k = 0 that is offsets[2] - 1 at x = -14,
      // for k = 4 it is x = 14.
      const int32_t last = s.c.offsets.data[k + 2] - 1;
      EXPECT_NEAR(s.c.positions.x.data[last], -14.0 + 7.0 * k, 1e-5);
      EXPECT_NEAR(s.c.positions.y.data[last], 8.82, 1e-5);
    }
  }
  {  // 0.12 and 0.4 are absolute
    Set s;
    ASSERT_EQ(CableBuilder_base_shape_curves(12, 0.3f, &s.c), 1);
    EXPECT_NEAR(s.c.positions.z.data[0], 0.05, 1e-7);
    EXPECT_NEAR(s.c.positions.z.data[64], -0.05, 1e-7);
    // A short length tells the two cases apart: the fixed offset gives 0.12 - 0.075 = 0.045, while
    // one scaled by 0.3 would start from 0.036.
    EXPECT_NEAR(s.c.positions.x.data[0], 0.12 - 0.075, 1e-7);
  }
  // These shapes, the out-of-range -1 among them, are a success that leaves no points, not an
  // error.
  for (int shape : {0, 9, 10, 14, -1}) {
    Set s;
    EXPECT_EQ(CableBuilder_base_shape_curves(shape, 6.0f, &s.c), 1);
    EXPECT_EQ(s.c.positions.count, 0u) << shape;
  }
}

TEST(CableBaseShapes, BaseMeshesMatchTheBoxPort) {
  const Reference ref = Read();
  ASSERT_EQ(ref.meshes.size(), 4u);
  for (const RefMesh& m : ref.meshes) {
    Mesh out;
    // A value that no reference mesh should give, so a call that leaves runs unwritten shows up.
    uint32_t runs = 99;
    ASSERT_EQ(CableBuilder_base_mesh(m.shape, float(m.length), &out.g, &runs), 1) << m.shape;
    EXPECT_EQ(runs, m.runs);
    const uint64_t faces = m.corners.size() / 4;
    ASSERT_EQ(out.g.face_offsets.count, faces + 1);
    // Faces share no points: each has four of its own, and corner i uses point i. That lets every
    // face carry its own normals and uvs.
    ASSERT_EQ(out.g.positions.count, 4 * faces);
    EXPECT_TRUE(out.g.has_normals);
    EXPECT_TRUE(out.g.has_uvs);
    const AttributeEntry* slots = Geometry_find_attribute(&out.g, "material_slot", kGeometryDomainFace);
    ASSERT_NE(slots, nullptr);
    // Type and count are checked before the cast below reads the data as int64_t.
    ASSERT_EQ(slots->type, kAttributeInt64);
    ASSERT_EQ(slots->count, faces);
    for (uint64_t f = 0; f < faces; ++f) {
      EXPECT_EQ(static_cast<const int64_t*>(slots->data)[f], 3);
      EXPECT_EQ(out.g.face_offsets.data[f], int32_t(4 * f));
      for (uint64_t c = 0; c < 4; ++c) {
        const uint64_t i = 4 * f + c;
        ASSERT_EQ(out.g.corner_points.data[i], int32_t(i));
        const auto& e = m.corners[i];
        const double tol = 1e-6 * std::max(1.0, m.length);
        EXPECT_NEAR(out.g.positions.x.data[i], e[0], tol) << m.shape << " face " << f << " corner " << c;
        EXPECT_NEAR(out.g.positions.y.data[i], e[1], tol) << m.shape << " face " << f << " corner " << c;
        EXPECT_NEAR(out.g.positions.z.data[i], e[2], tol) << m.shape << " face " << f << " corner " << c;
        // Normals and uvs must match exactly once the reference is rounded to float. Only
        // positions get a tolerance.
        EXPECT_EQ(out.g.normals.x.data[i], float(e[3]));
        EXPECT_EQ(out.g.normals.y.data[i], float(e[4]));
        EXPECT_EQ(out.g.normals.z.data[i], float(e[5]));
        EXPECT_EQ(out.g.uvs.x.data[i], float(e[6]));
        EXPECT_EQ(out.g.uvs.y.data[i], float(e[7]));
      }
    }
  }
  Mesh none;
  uint32_t runs = 7;
  // A shape without a mesh returns 0, unlike the curve call, which returns 1 for a shape without
  // curves. It still resets runs to 0 and leaves the geometry empty.
  EXPECT_EQ(CableBuilder_base_mesh(1, 6.0f, &none.g, &runs), 0);
  EXPECT_EQ(runs, 0u);
  EXPECT_EQ(none.g.positions.count, 0u);
}

// Runs with neither base curves nor meshes build their own.
TEST(CableBaseShapes, RunsBuildTheirShapes) {
  // One builder serves every run below, so each run also has to replace what the last one left in
  // the output.
  CableBuilder* b = CableBuilder_create();
  ASSERT_NE(b, nullptr);
  CableRunArgs args{0, 0, 0, 1};
  // The defaults: the sagging line of length 6 and its tube.
  ASSERT_EQ(CableBuilder_run(b->core, "", &args, &b->output), 1);
  EXPECT_EQ(b->output.base_generated, 1);
  ASSERT_EQ(b->output.strands.positions.count, 65u);
  // 0.12 * 6 = 0.72 below the ends.
  EXPECT_NEAR(b->output.strands.positions.y.data[32], -0.72, 1e-6);
  EXPECT_EQ(b->output.tube_count, 1u);
  EXPECT_GT(b->output.mesh_faces, 0u);
  // The last stack line wins wholly: base_shape is back at 2.
  ASSERT_EQ(CableBuilder_run(b->core, "stack: base_shape=1\nstack: base_length=3", &args, &b->output), 1);
  ASSERT_EQ(b->output.strands.positions.count, 65u);
  // A line of length 3 is centred on x = 0, so it starts at -1.5. The 65 points match the default
  // shape of the first run.
  EXPECT_NEAR(b->output.strands.positions.x.data[0], -1.5, 1e-6);
  // Lift moves a generated line along up; an upright (8) stays.
  const CableRunArgs lifted{0, 0, 0.5f, 1};
  ASSERT_EQ(CableBuilder_run(b->core, "stack: base_shape=1", &lifted, &b->output), 1);
  // The 0.5 is the third field of the run arguments.
  EXPECT_NEAR(b->output.strands.positions.y.data[0], 0.5, 1e-6);
  ASSERT_EQ(CableBuilder_run(b->core, "stack: base_shape=8", &lifted, &b->output), 1);
  EXPECT_NEAR(b->output.strands.positions.y.data[0], 0.0, 1e-6);
  // Poles of shape 11: fixed fittings of slot 3, the wire pinned over them.
  ASSERT_EQ(CableBuilder_run(b->core, "stack: base_shape=11; base_length=28", &args, &b->output), 1);
  CableAttrView v;
  ASSERT_EQ(CableBuilder_cable_attrs_get(&b->output.strands, &v), 1);
  // The wire's 65 points span 28, so 16 steps cover 7, the distance between poles. Each of these
  // points sits over a pole.
  for (int p : {0, 16, 32, 48, 64}) {
    EXPECT_EQ(v.pin[p], 1.0f) << p;
    EXPECT_NEAR(b->output.strands.positions.x.data[p], -14.0 + 7.0 * (p / 16), 1e-5);
  }
  // Starts at 1 because curve 0 is the wire.
  for (int c = 1; c <= 5; ++c) {
    // Compares the whole value, so a stray extra bit fails as well.
    EXPECT_EQ(v.flags[c], 12) << c;
    EXPECT_EQ(v.slot[c], 3) << c;
    // Read at each pole's first point: 28 * 0.0065 = 0.182, so the pole radius scales with the
    // length.
    EXPECT_NEAR(b->output.strands.radius.data[b->output.strands.offsets.data[c]], 28 * 0.0065, 1e-6);
  }
  CableBuilder_release(b);
}

}  // namespace
}  // namespace brim
