// Projection, planar wrap and solver give the same bits on one worker and
// on the whole pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "curves/shrinkwrap/shrinkwrap_fixtures.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim {
namespace {

using test::OwnedCurves;

// Many closed rings around the torus and random open curves near it,
// appended to an initialised set.
void Rings(Curves* c) {
  // The fixed seed makes each call build the same curves; otherwise the two runs could not be
  // compared.
  test::Rng rng(77);
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < 60; ++k) {
    VectorArray_clear(&p);
    const float a = 6.2831853f * k / 60;
    const Vec3 centre{2.0f * std::cos(a), 2.0f * std::sin(a), 0};
    // These axes span the plane through the z axis and the centre, so each ring encircles the
    // torus's tube. The rings have 40 to 46 points and radii from 1.5 to 2.09, so curves differ in
    // size.
    const Vec3 u{std::cos(a), std::sin(a), 0}, v{0, 0, 1};
    for (const Vec3& q : test::Circle(40 + k % 7, centre, 1.5f + 0.01f * k, u, v)) VectorArray_push(&p, q);
    Curves_add_curve(c, &p, 1);
    VectorArray_clear(&p);
    for (int i = 0; i < 20; ++i)
      VectorArray_push(&p, Vec3{rng.uniform(-3, 3), rng.uniform(-3, 3), rng.uniform(-1.5f, 1.5f)});
    Curves_add_curve(c, &p, 0);
  }
  VectorArray_free(&p);
}

// Compares stored bits because float equality would accept 0 against -0 and reject equal NaNs. The
// order is all x, then all y, then all z.
std::vector<uint32_t> Bits(const Curves* c) {
  std::vector<uint32_t> out;
  for (const FloatArray* a : {&c->positions.x, &c->positions.y, &c->positions.z})
    for (uint64_t i = 0; i < a->count; ++i) {
      uint32_t b;
      std::memcpy(&b, &a->data[i], 4);
      out.push_back(b);
    }
  return out;
}

// Runs one stage on freshly built input. The serial switch is global, so the previous setting is
// put back once the stage has finished.
std::vector<uint32_t> RunStage(int which, bool serial) {
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), test::TriMesh_torus(96, 48, 2.0, 0.5));
  OwnedCurves in, out;
  Rings(in.get());
  CurvesShrinkwrapOptions o;
  CurvesShrinkwrapOptions_init(&o);
  o.offset = 0.05f;
  o.ray_epsilon = 1e-5f;
  o.direction[0] = 0.2f;
  // Here the stage number is itself the mode value, so the list of names in the test must follow
  // the order of the modes.
  if (which <= 4) {
    o.mode = which;
    Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
  } else if (which == 5) {
    FloatArray widths{};
    FloatArray_push(&widths, 0.1f);
    Curves_shrinkwrap_project(in.get(), mesh.get(), &o, &widths, out.get(), nullptr);
    PodArray_free(AsPod(&widths));
  } else {
    o.mode = kShrinkwrapPlanarWrap;
    o.tighten = 1.0f;
    // The solver moves points in place, so the output starts as a copy of the input.
    Curves_copy(in.get(), out.get());
    Curves_shrinkwrap_target(mesh.get(), &o, out.get(), 1, nullptr, 0);
  }
  Parallel_set_serial(was);
  return Bits(out.get());
}

TEST(ShrinkwrapWorkerCount, EveryStageGivesTheSameBitsOnOneWorkerAndOnThePool) {
  const char* names[] = {"closest", "cast", "frames", "along ray", "wrap", "clearance wrap", "solver"};
  for (int which = 0; which <= 6; ++which) {
    // The serial run comes first and is the reference.
    const std::vector<uint32_t> one = RunStage(which, true), many = RunStage(which, false);
    // Sizes are checked first, so a differing point count is reported as such.
    ASSERT_EQ(one.size(), many.size()) << names[which];
    EXPECT_TRUE(one == many) << names[which];
  }
}

}  // namespace
}  // namespace brim
