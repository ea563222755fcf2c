// The collide and sway lines on the pool beside the serial switch, and the
// collide pass's grid and contact search beside FCL's broadphase:
//   Ours_collide_line/serial:1|0: a collide line over 1,200 moving cables
//     of 40 points among 10,000 fixed (rigid) ones; the pooled run checks
//     its bytes against the serial one (same_bytes 1);
//   Ours_grid_and_contacts and Fcl_capsule_pairs: one thread each, ours a
//     pass's set-up, grid build and first contact search
//     (CableCollide_first_contacts), FCL's DynamicAABBTreeCollisionManager
//     over the same segments as capsules (boxes of moving ones grown by the
//     contact reach) with capsule distances for every broadphase pair that
//     involves a moving cable; FCL's run compares the two sets of segment
//     pairs (ours_in_fcl, ours_missing, FCL's extras against fixed and
//     moving cables);
//   Ours_sway_line/serial:1|0: a sway line over 100,000 cables of 6 points
//     in three layers on the ground (same_bytes 1).
#include <benchmark/benchmark.h>
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/narrowphase/collision_object.h>
#include <fcl/narrowphase/distance.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/collide/cable_collide.h"
#include "cables/sway/cable_sway.h"
#include "runtime/heap/heap.h"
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

// The pass input of a collide line over the scene (as the line builds it):
// the rigid cables fixed, the others moving with their pins held.
struct PassInput {
  std::vector<uint8_t> fixed, kinds;
  std::vector<uint32_t> offsets, point_of;  // point_of: moving point -> curve point
  std::vector<float> x, y, z, r;
  CableCollidePassInput in{};
  explicit PassInput(Curves& c) {
    CableAttrView v;
    (void)CableBuilder_cable_attrs_get(&c, &v);
    const uint64_t n = Curves_curve_count(&c);
    fixed.assign(n, 1);
    offsets.push_back(0);
    for (uint64_t i = 0; i < n; ++i) {
      if (v.flags[i] & kCableFlagRigid) continue;
      fixed[i] = 0;
      for (int32_t k = c.offsets.data[i]; k < c.offsets.data[i + 1]; ++k) {
        point_of.push_back(uint32_t(k));
        x.push_back(c.positions.x.data[k]);
        y.push_back(c.positions.y.data[k]);
        z.push_back(c.positions.z.data[k]);
        r.push_back(c.radius.data[k]);
        kinds.push_back(v.pin[k] >= 0.5f ? kCableCollideHeld : kCableCollideFree);
      }
      offsets.push_back(uint32_t(point_of.size()));
    }
    in.curves = &c;
    in.fixed = fixed.data();
    in.moving_count = offsets.size() - 1;
    in.moving_offsets = offsets.data();
    in.x = x.data();
    in.y = y.data();
    in.z = z.data();
    in.radius = r.data();
    in.kinds = kinds.data();
    in.stiffness = 8.0f;
    in.passes = 1;
  }
};

// Our contact pairs as (smaller, larger) curve point indices of the two
// segments' starts.
std::vector<std::pair<uint32_t, uint32_t>> our_pairs(Curves& c) {
  PassInput p(c);
  CableCollideContact* contacts = nullptr;
  uint64_t count = 0;
  const int32_t prev = Parallel_set_serial(1);
  (void)CableCollide_first_contacts(&p.in, &contacts, &count);
  Parallel_set_serial(prev);
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t a = p.point_of[contacts[i].moving];
    const uint32_t b = contacts[i].obstacle_moving ? p.point_of[contacts[i].obstacle] : contacts[i].obstacle;
    out.push_back({std::min(a, b), std::max(a, b)});
  }
  Heap_free(contacts);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void Ours_grid_and_contacts(benchmark::State& state) {
  Curves c;
  collide_scene(&c);
  PassInput p(c);
  uint64_t pairs = 0;
  const int32_t prev = Parallel_set_serial(1);
  for (auto _ : state) {
    CableCollideContact* contacts = nullptr;
    uint64_t count = 0;
    if (!CableCollide_first_contacts(&p.in, &contacts, &count)) state.SkipWithError("the contact search failed");
    pairs = count;
    Heap_free(contacts);
  }
  Parallel_set_serial(prev);
  state.counters["pairs"] = double(pairs);
  state.counters["threads"] = 1;
  Curves_free(&c);
}

// Each moving cable's place in the pass's thickness order (1 the first;
// fixed cables 0) and whether it is an obstacle (within the first point
// budget in that order), as the pass ranks them.
struct Ranks {
  std::vector<uint32_t> rank;
  std::vector<uint8_t> obstacle;
  Ranks(const Curves& c, const uint8_t* fixed) {
    std::vector<CableCollideOrder> order;
    const uint64_t n = Curves_curve_count(&c);
    for (uint64_t i = 0; i < n; ++i)
      if (!fixed[i]) order.push_back({c.radius.data[c.offsets.data[i]], uint32_t(i)});
    std::stable_sort(order.begin(), order.end(), [](const CableCollideOrder& a, const CableCollideOrder& b) {
      return CableCollide_order_compare(&a, &b) < 0;
    });
    rank.assign(n, 0);
    obstacle.assign(n, 1);
    uint64_t running = 0;
    for (size_t j = 0; j < order.size(); ++j) {
      const uint32_t i = order[j].index;
      running += uint64_t(c.offsets.data[i + 1] - c.offsets.data[i]);
      rank[i] = uint32_t(j + 1);
      obstacle[i] = running <= kCableCollideBudgetA ? 1 : 0;
    }
  }
};

// A capsule whose box is grown by the contact reach of its cable, so that
// the broadphase hands on every pair within reach.
struct ReachObject : fcl::CollisionObjectd {
  ReachObject(const std::shared_ptr<fcl::CollisionGeometryd>& g, const fcl::Transform3d& t, double grow)
      : fcl::CollisionObjectd(g, t) {
    aabb.expand(fcl::Vector3d(grow, grow, grow));
  }
};

struct FclPairs {
  const uint8_t* fixed;              // per curve
  const uint32_t* rank;              // per curve: place in the thickness order
  std::vector<uint32_t> segment_of;  // per object: its start point
  std::vector<uint32_t> curve_of;    // per object
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  uint64_t box_pairs = 0;
};

// Our reach: a sample of radius rq meets a segment when the gap between
// their surfaces is at most 0.5 rq + 1e-4, rq the moving one's; of two
// moving cables the later in the thickness order searches the other.
bool keep_pair(fcl::CollisionObjectd* a, fcl::CollisionObjectd* b, void* data) {
  FclPairs* f = static_cast<FclPairs*>(data);
  const uint32_t ia = uint32_t(uintptr_t(a->getUserData())), ib = uint32_t(uintptr_t(b->getUserData()));
  const uint32_t ca = f->curve_of[ia], cb = f->curve_of[ib];
  if (ca == cb || (f->fixed[ca] && f->fixed[cb])) return false;
  ++f->box_pairs;
  const double ra = std::static_pointer_cast<const fcl::Capsuled>(a->collisionGeometry())->radius;
  const double rb = std::static_pointer_cast<const fcl::Capsuled>(b->collisionGeometry())->radius;
  const double rq = f->fixed[ca] ? rb : (f->fixed[cb] ? ra : (f->rank[ca] > f->rank[cb] ? ra : rb));
  fcl::DistanceRequestd request;
  fcl::DistanceResultd result;
  const double d = fcl::distance(a, b, request, result);
  if (d <= 0.5 * rq + 1e-4 + 1e-5) {
    const uint32_t sa = f->segment_of[ia], sb = f->segment_of[ib];
    f->pairs.push_back({std::min(sa, sb), std::max(sa, sb)});
  }
  return false;
}

FclPairs fcl_pairs(const Curves& c, const uint8_t* fixed, const uint32_t* rank) {
  FclPairs f;
  f.fixed = fixed;
  f.rank = rank;
  std::vector<std::unique_ptr<ReachObject>> objects;
  std::vector<fcl::CollisionObjectd*> raw;
  const uint64_t n = Curves_curve_count(&c);
  for (uint64_t i = 0; i < n; ++i)
    for (int32_t k = c.offsets.data[i]; k + 1 < c.offsets.data[i + 1]; ++k) {
      const fcl::Vector3d pa(c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]);
      const fcl::Vector3d pb(c.positions.x.data[k + 1], c.positions.y.data[k + 1], c.positions.z.data[k + 1]);
      const double length = (pb - pa).norm();
      const double r = c.radius.data[k];
      auto capsule = std::make_shared<fcl::Capsuled>(r, length);
      fcl::Transform3d pose = fcl::Transform3d::Identity();
      pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
      pose.translation() = 0.5 * (pa + pb);
      objects.push_back(std::make_unique<ReachObject>(capsule, pose, fixed[i] ? 0.0 : 0.5 * r + 1e-4 + 1e-5));
      objects.back()->setUserData(reinterpret_cast<void*>(uintptr_t(f.segment_of.size())));
      f.segment_of.push_back(uint32_t(k));
      f.curve_of.push_back(uint32_t(i));
      raw.push_back(objects.back().get());
    }
  fcl::DynamicAABBTreeCollisionManagerd manager;
  manager.registerObjects(raw);
  manager.setup();
  manager.collide(&f, keep_pair);
  std::sort(f.pairs.begin(), f.pairs.end());
  f.pairs.erase(std::unique(f.pairs.begin(), f.pairs.end()), f.pairs.end());
  return f;
}

void Fcl_capsule_pairs(benchmark::State& state) {
  Curves c;
  collide_scene(&c);
  PassInput p(c);
  const Ranks ranks(c, p.fixed.data());
  FclPairs f;
  for (auto _ : state) f = fcl_pairs(c, p.fixed.data(), ranks.rank.data());
  // The two pair sets: ours must lie inside FCL's; FCL's extras split into
  // moving against fixed and moving against moving.
  const std::vector<std::pair<uint32_t, uint32_t>> ours = our_pairs(c);
  std::vector<std::pair<uint32_t, uint32_t>> shared;
  std::set_intersection(ours.begin(), ours.end(), f.pairs.begin(), f.pairs.end(), std::back_inserter(shared));
  std::vector<uint32_t> curve_of_point(c.positions.count);
  for (uint64_t i = 0; i < Curves_curve_count(&c); ++i)
    for (int32_t k = c.offsets.data[i]; k < c.offsets.data[i + 1]; ++k) curve_of_point[k] = uint32_t(i);
  uint64_t extra_fixed = 0, extra_moving = 0, extra_no_obstacle = 0;
  for (const auto& e : f.pairs) {
    if (std::binary_search(ours.begin(), ours.end(), e)) continue;
    const uint32_t a = curve_of_point[e.first], b = curve_of_point[e.second];
    if (p.fixed[a] || p.fixed[b]) {
      ++extra_fixed;
    } else {
      ++extra_moving;
      extra_no_obstacle += !ranks.obstacle[a] && !ranks.obstacle[b];
    }
  }
  state.counters["pairs"] = double(f.pairs.size());
  state.counters["box_pairs"] = double(f.box_pairs);
  state.counters["our_pairs"] = double(ours.size());
  state.counters["ours_in_fcl"] = double(shared.size());
  state.counters["ours_missing"] = double(ours.size() - shared.size());
  state.counters["fcl_extra_fixed"] = double(extra_fixed);
  state.counters["fcl_extra_moving"] = double(extra_moving);
  state.counters["fcl_extra_moving_no_obstacle"] = double(extra_no_obstacle);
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
BENCHMARK(Ours_grid_and_contacts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Fcl_capsule_pairs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Ours_sway_line)->ArgName("serial")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
