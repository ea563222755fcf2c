// Random-walk curves the curve benchmarks share, drawn from one seeded
// stream so a peer sees exactly the points ours does.
#pragma once

#include <cstdint>

#include "bench_inputs.h"
#include "geometry/curves/curves.h"

namespace brim {

// Each curve starts at a uniform point of [start_lo, start_hi] and takes
// uniform steps in [step_lo, step_hi] per axis. Planar walks draw only x and
// y and keep z at 0. Every `closed_every`-th curve (from the first) is
// closed; 0 closes none.
struct BenchWalks {
  int curves = 0;
  int points = 0;
  uint64_t seed = 0;
  Vec3 start_lo{}, start_hi{};
  Vec3 step_lo{}, step_hi{};
  bool planar = false;
  int closed_every = 0;
};

inline Vec3 Bench_uniform_in(uint64_t* s, Vec3 lo, Vec3 hi, bool planar) {
  const float x = Bench_uniform(s, lo.x, hi.x);
  const float y = Bench_uniform(s, lo.y, hi.y);
  return Vec3{x, y, planar ? 0.0f : Bench_uniform(s, lo.z, hi.z)};
}

inline Curves Bench_random_walks(const BenchWalks& w) {
  Curves out;
  Curves_init(&out);
  uint64_t s = w.seed;
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < w.curves; ++k) {
    VectorArray_clear(&p);
    Vec3 at = Bench_uniform_in(&s, w.start_lo, w.start_hi, w.planar);
    for (int i = 0; i < w.points; ++i) {
      VectorArray_push(&p, at);
      at = Vec3_add(at, Bench_uniform_in(&s, w.step_lo, w.step_hi, w.planar));
    }
    Curves_append_curve(&out, &p, w.closed_every > 0 && k % w.closed_every == 0);
  }
  VectorArray_free(&p);
  return out;
}

}  // namespace brim
