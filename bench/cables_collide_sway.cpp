// The collide and sway lines on the pool beside the serial switch, and the
// collide pass's grid and contact search beside FCL's broadphase:
//   Ours_collide_line/serial:1|0: a collide line over 1,200 moving cables
//     of 40 points among 10,000 fixed (rigid) ones; the pooled run checks
//     its bytes against the serial one (same_bytes 1);
//   Ours_collide_one_pass/serial:1 and Fcl_capsule_pairs: one thread each,
//     ours a one-pass collide (grid build, contact search, one relaxation
//     and the ease), FCL's DynamicAABBTreeCollisionManager over the same
//     segments as capsules with capsule distances for every broadphase pair
//     that involves a moving cable (pairs counted);
//   Ours_sway_line/serial:1|0: a sway line over 100,000 cables of 6 points
//     in three layers on the ground (same_bytes 1).
#include <benchmark/benchmark.h>
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/narrowphase/collision_object.h>
#include <fcl/narrowphase/distance.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/collide/cable_collide.h"
#include "cables/sway/cable_sway.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

void add_cable(Curves* c, std::mt19937& rng, float box, float radius, int points) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  float p[3] = {box * u(rng), 0.3f * u(rng), box * u(rng)};
  const float d[3] = {u(rng) - 0.5f, 0.05f * (u(rng) - 0.5f), u(rng) - 0.5f};
  const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-6f;
  for (int k = 0; k < points; ++k) {
    (void)VectorArray_push(&c->positions, Vec3{p[0], p[1], p[2]});
    (void)FloatArray_push(&c->radius, radius);
    for (int a = 0; a < 3; ++a) p[a] += 0.05f * d[a] / dl;
  }
  if (c->offsets.count == 0) (void)IntArray_push(&c->offsets, 0);
  (void)IntArray_push(&c->offsets, int32_t(c->positions.count));
  (void)IntArray_push(&c->closed, 0);
}

// 10,000 fixed cables (rigid) then 1,200 moving ones.
void collide_scene(Curves* c) {
  Curves_init(c);
  std::mt19937 rng(1200);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 10000; ++i) add_cable(c, rng, 30.0f, 0.01f + 0.02f * u(rng), 20);
  for (int i = 0; i < 1200; ++i) add_cable(c, rng, 30.0f, 0.005f + 0.02f * u(rng), 40);
  (void)CableBuilder_cable_attrs_ensure(c);
  CableAttrView v;
  (void)CableBuilder_cable_attrs_get(c, &v);
  for (int i = 0; i < 10000; ++i) v.flags[i] = kCableFlagRigid;
}

std::vector<float> positions(const Curves& c) {
  std::vector<float> out;
  for (uint64_t k = 0; k < c.positions.count; ++k)
    out.insert(out.end(), {c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]});
  return out;
}

std::vector<float> collide_once(int serial, int passes) {
  Curves c;
  collide_scene(&c);
  CableCollideOptions o;
  CableCollide_options_init(&o);
  o.passes = passes;
  const int32_t prev = Parallel_set_serial(serial);
  (void)CableCollide_run_section(&c, &o, nullptr);
  Parallel_set_serial(prev);
  std::vector<float> out = positions(c);
  Curves_free(&c);
  return out;
}

void Ours_collide_line(benchmark::State& state) {
  std::vector<float> out;
  for (auto _ : state) {
    state.PauseTiming();
    Curves c;
    collide_scene(&c);
    CableCollideOptions o;
    CableCollide_options_init(&o);
    const int32_t prev = Parallel_set_serial(int32_t(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(CableCollide_run_section(&c, &o, nullptr));
    state.PauseTiming();
    Parallel_set_serial(prev);
    out = positions(c);
    Curves_free(&c);
    state.ResumeTiming();
  }
  if (state.range(0) == 0) state.counters["same_bytes"] = collide_once(1, 3) == out ? 1 : 0;
  state.counters["threads"] = state.range(0) ? 1 : Parallel_thread_count();
}

void Ours_collide_one_pass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Curves c;
    collide_scene(&c);
    CableCollideOptions o;
    CableCollide_options_init(&o);
    o.passes = 1;
    const int32_t prev = Parallel_set_serial(1);
    state.ResumeTiming();
    benchmark::DoNotOptimize(CableCollide_run_section(&c, &o, nullptr));
    state.PauseTiming();
    Parallel_set_serial(prev);
    Curves_free(&c);
    state.ResumeTiming();
  }
  state.counters["threads"] = 1;
}

struct PairCount {
  uint64_t pairs = 0;
};

bool count_pair(fcl::CollisionObjectd* a, fcl::CollisionObjectd* b, void* data) {
  const uintptr_t ca = uintptr_t(a->getUserData()), cb = uintptr_t(b->getUserData());
  if (ca == cb || (ca <= 10000 && cb <= 10000)) return false;
  fcl::DistanceRequestd request;
  fcl::DistanceResultd result;
  const double d = fcl::distance(a, b, request, result);
  const double r = std::static_pointer_cast<const fcl::Capsuled>(a->collisionGeometry())->radius;
  if (d <= 0.5 * r + 1e-4) static_cast<PairCount*>(data)->pairs++;
  return false;
}

void Fcl_capsule_pairs(benchmark::State& state) {
  Curves c;
  collide_scene(&c);
  uint64_t pairs = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects;
    std::vector<fcl::CollisionObjectd*> raw;
    const uint64_t n = Curves_curve_count(&c);
    for (uint64_t i = 0; i < n; ++i)
      for (int32_t k = c.offsets.data[i]; k + 1 < c.offsets.data[i + 1]; ++k) {
        const fcl::Vector3d pa(c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]);
        const fcl::Vector3d pb(c.positions.x.data[k + 1], c.positions.y.data[k + 1], c.positions.z.data[k + 1]);
        const double length = (pb - pa).norm();
        auto capsule = std::make_shared<fcl::Capsuled>(c.radius.data[k], length);
        fcl::Transform3d pose = fcl::Transform3d::Identity();
        pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
        pose.translation() = 0.5 * (pa + pb);
        objects.push_back(std::make_unique<fcl::CollisionObjectd>(capsule, pose));
        objects.back()->setUserData(reinterpret_cast<void*>(uintptr_t(i + 1)));
        raw.push_back(objects.back().get());
      }
    fcl::DynamicAABBTreeCollisionManagerd manager;
    manager.registerObjects(raw);
    manager.setup();
    PairCount count;
    manager.collide(&count, count_pair);
    pairs = count.pairs;
  }
  state.counters["pairs"] = double(pairs);
  state.counters["threads"] = 1;
  Curves_free(&c);
}

void sway_scene(Curves* c) {
  Curves_init(c);
  std::mt19937 rng(100000);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 100000; ++i) add_cable(c, rng, 60.0f, 0.01f, 6);
  (void)CableBuilder_cable_attrs_ensure(c);
  CableAttrView v;
  (void)CableBuilder_cable_attrs_get(c, &v);
  for (int i = 0; i < 100000; ++i) v.layer[i] = 1 + i % 3;
}

std::vector<float> colours(const Curves& c) {
  std::vector<float> out;
  for (uint64_t k = 0; k < c.colors.x.count; ++k)
    out.insert(out.end(), {c.colors.x.data[k], c.colors.y.data[k], c.colors.z.data[k]});
  return out;
}

std::vector<float> sway_once(int serial, const CableScene* scene) {
  Curves c;
  sway_scene(&c);
  CableSwayOptions o;
  CableSway_options_init(&o);
  const int32_t prev = Parallel_set_serial(serial);
  (void)CableSway_run_section(&c, &o, scene);
  Parallel_set_serial(prev);
  std::vector<float> out = colours(c);
  Curves_free(&c);
  return out;
}

void Ours_sway_line(benchmark::State& state) {
  CableScene scene;
  CableScene_init(&scene);
  scene.ground_on = 1;
  std::vector<float> out;
  for (auto _ : state) {
    state.PauseTiming();
    Curves c;
    sway_scene(&c);
    CableSwayOptions o;
    CableSway_options_init(&o);
    const int32_t prev = Parallel_set_serial(int32_t(state.range(0)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(CableSway_run_section(&c, &o, &scene));
    state.PauseTiming();
    Parallel_set_serial(prev);
    out = colours(c);
    Curves_free(&c);
    state.ResumeTiming();
  }
  if (state.range(0) == 0) state.counters["same_bytes"] = sway_once(1, &scene) == out ? 1 : 0;
  state.counters["threads"] = state.range(0) ? 1 : Parallel_thread_count();
}

}  // namespace

BENCHMARK(Ours_collide_line)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Ours_collide_one_pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Fcl_capsule_pairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ours_sway_line)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
