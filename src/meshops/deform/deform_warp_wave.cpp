// Warp and wave: displacement of one coordinate by a sine. Warp's sine runs
// along the range; wave's runs along the axis from the pivot, or outward
// from it in the plane across the displaced axis, optionally damped.
#include <cmath>

#include "meshops/deform/deform_internal.h"
#include "meshops/deform/deform_lanes.h"

namespace brim {

namespace {

using namespace deform;

// Adds a sine offset to one coordinate of every point. Both entry points reject inputs without
// effect, take the frame from Begin and pack a context by value, which the step functions then
// read for one or eight points at a time. The sine does not transform normals in the loop, so a
// refresh follows it.
struct WarpContext {
  float* a;
  float* d;  // displaced coordinate, possibly the axis itself
  float s0;
  float inv_length;
  float omega;  // 2 pi x frequency
  float phase;  // 2 pi x phase
  float amplitude;
  uint32_t clamp;
};

template <class T>
void WarpStep(const WarpContext& c, uint64_t i) {
  const T t = RangeParameter<T>(c.a, i, c.s0, c.inv_length, c.clamp);
  const T w = Sin(t * Splat<T>(c.omega) + Splat<T>(c.phase)) * Splat<T>(c.amplitude);
  // The displaced coordinate may be the axis itself; t was loaded before this store, so the sine
  // sees the old position.
  Store(c.d + i, Load(c.d + i, T{}) + w);
}

struct WaveContext {
  float* a;
  float* d;
  float* o1;  // the two coordinates across the displaced axis
  float* o2;
  float s0;
  float inv_length;
  float k;  // 2 pi / |wavelength|
  float phase;
  float amplitude;
  float decay;
  float pivot_a;
  float pivot_o1;
  float pivot_o2;
  float inv_radius;
  float lo;
  float hi;
  uint32_t clamp;
  uint32_t radial;
};

template <class T>
void WaveStep(const WaveContext& c, uint64_t i) {
  T x, dist, e;
  // The radial wave measures distance in the plane across the displaced axis, whatever the range
  // axis is. Here e is that distance as a share of the farthest box corner's, 0 at the pivot.
  if (c.radial) {
    const T p = Load(c.o1 + i, T{}) - Splat<T>(c.pivot_o1);
    const T q = Load(c.o2 + i, T{}) - Splat<T>(c.pivot_o2);
    dist = Sqrt(p * p + q * q);
    x = dist;
    e = dist * Splat<T>(c.inv_radius);
  } else {
    const T a = Load(c.a + i, T{});
    x = a - Splat<T>(c.pivot_a);
    dist = Abs(x);
    e = (a - Splat<T>(c.s0)) * Splat<T>(c.inv_length);
  }
  // Since k is 2 pi over the wavelength, the sine repeats each time x grows by one wavelength.
  T w = Sin(x * Splat<T>(c.k) + Splat<T>(c.phase)) * Splat<T>(c.amplitude);
  // With decay 0.5, a point at distance 2 keeps exp(-1), about 0.37 of its offset. Zero decay
  // skips the exponential, which the lane form computes one element at a time.
  if (c.decay > 0.0f) w = w * Exp(-(Splat<T>(c.decay) * dist));
  const T old = Load(c.d + i, T{});
  T moved = old + w;
  // Unlike in warp, the clamp does not hold a parameter at the range end: points outside lo to hi
  // keep their old coordinate entirely.
  if (c.clamp) moved = Select(Or(Less(e, Splat<T>(c.lo)), Greater(e, Splat<T>(c.hi))), old, moved);
  Store(c.d + i, moved);
}

}  // namespace

void MeshOps_warp_apply(Geometry* g, int32_t axis_in, int32_t displace_in, float amplitude, float frequency,
                        float phase, const DeformOptions* options, float* pivot, int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  // A zero frequency returns early whatever the phase, so no constant shift is applied.
  if (!(std::fabs(amplitude) >= 1e-12f) || frequency == 0.0f) return;
  const uint32_t axis = Axis(axis_in);
  const uint32_t displace = Axis(displace_in);
  Frame f;
  // Warp's kernel never reads the pivot; Begin only hands the box centre back to the caller when
  // use_centre is set.
  if (!Begin(g, axis, options, pivot, use_centre, &f)) return;
  // The values are matched to the fields by position, so a change in the struct's order must be
  // repeated here.
  WarpContext c{Component(&g->positions, axis),
                Component(&g->positions, displace),
                f.s0,
                f.inv_length,
                kTwoPi * frequency,
                kTwoPi * phase,
                amplitude,
                options && options->clamp_to_range ? 1u : 0u};
  ForEachPoint(f.n, [&c](uint64_t i, auto lane) { WarpStep<decltype(lane)>(c, i); });
  // Passing false asks for recomputed normals, and the 1 keeps per-corner ones as they are.
  FinishNormals(g, false, 1);
}

void MeshOps_wave_apply(Geometry* g, int32_t axis_in, int32_t displace_in, float amplitude, float wavelength,
                        float phase, float decay, int32_t radial, const DeformOptions* options, float* pivot,
                        int32_t use_centre) {
  if (!g || Geometry_point_count(g) == 0) return;
  // A zero or NaN wavelength stops here, ahead of the division by it. Its sign is dropped later.
  if (!(std::fabs(amplitude) >= 1e-12f) || !(std::fabs(wavelength) >= 1e-12f)) return;
  const uint32_t axis = Axis(axis_in);
  const uint32_t displace = Axis(displace_in);
  uint32_t o1, o2;
  OtherAxes(displace, &o1, &o2);
  Frame f;
  if (!Begin(g, axis, options, pivot, use_centre, &f)) return;
  // Must follow Begin, which may set the pivot. Each term is the distance to the farther box side:
  // x from -1 to 3 and z from -4 to 4 about a pivot at 0 give 3 and 4, so the radius is 5.
  const float m1 = std::fmax(std::fabs(Bounds_get(f.box, static_cast<int>(o1)) - pivot[o1]),
                             std::fabs(Bounds_get(f.box, 3 + static_cast<int>(o1)) - pivot[o1]));
  const float m2 = std::fmax(std::fabs(Bounds_get(f.box, static_cast<int>(o2)) - pivot[o2]),
                             std::fabs(Bounds_get(f.box, 3 + static_cast<int>(o2)) - pivot[o2]));
  const float radius = std::fmax(1e-20f, std::sqrt(m1 * m1 + m2 * m2));
  float lo = 0.0f, hi = 1.0f;
  if (options) {
    // Sorted, so start 0.8 and end 0.2 give 0.2 to 0.8. Without options the clamp is off and these
    // limits go unused.
    const float a = Clamp01(options->start), b = Clamp01(options->end);
    lo = a < b ? a : b;
    hi = a < b ? b : a;
  }
  WaveContext c{Component(&g->positions, axis),
                Component(&g->positions, displace),
                Component(&g->positions, o1),
                Component(&g->positions, o2),
                f.s0,
                f.inv_length,
                kTwoPi / std::fabs(wavelength),
                kTwoPi * phase,
                amplitude,
                decay > 0.0f ? decay : 0.0f,
                pivot[axis],
                pivot[o1],
                pivot[o2],
                1.0f / radius,
                lo,
                hi,
                options && options->clamp_to_range ? 1u : 0u,
                radial ? 1u : 0u};
  ForEachPoint(f.n, [&c](uint64_t i, auto lane) { WaveStep<decltype(lane)>(c, i); });
  FinishNormals(g, false, 1);
}

}  // namespace brim
