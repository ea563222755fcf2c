// A settling run's state filled by hand for the support and placement
// tests: prototypes, instances and a StackSolve with bodies and grid, the
// way the driver sets them up, with every body inserted except the movable
// ones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_hull/settle_fixtures.h"
#include "instancing/settle_hull/settle_hull.h"

namespace brim::test {

// Turns a short list of shapes and placements into a StackSolve that the settling functions can
// run on. A test calls Proto for each shape, Add for each instance, Build once, and then passes
// ctx to the function under test. ctx holds raw pointers into the vectors here, so nothing may be
// added to them after Build. The limits in ctx can be changed before Build; max_shift and max_lift
// must be, because Build sizes the grid from them, while max_slope_deg plays no part there.
struct SettleScene {
  struct Item {
    Vec3 position, rotation, scale;
    int32_t proto;  // -1: no object
    bool movable;
  };
  std::vector<std::unique_ptr<PointGeometry>> protos;
  std::vector<StackHull> hulls;
  std::vector<uint32_t> hull_of_object;
  std::vector<Item> items;
  TestSet set;
  std::vector<StackBody> bodies;
  std::vector<Vec3> block;
  std::vector<uint8_t> movable;
  StackSolve ctx{};

  SettleScene() {
    ctx.max_shift = 2.0f;
    ctx.max_lift = 5.0f;
    ctx.max_slope_deg = 35.0f;
    ctx.min_contact_ratio = 0.35f;
    ctx.stability_margin = 0.015f;
    ctx.gap = 0.001f;
    ctx.max_attempts = 64;
    ctx.seed = 1337;
    ctx.up = Vec3{0, 1, 0};
  }
  ~SettleScene() {
    // Only the grid and the centres are released by hand; the other arrays ctx points to belong to
    // the vectors.
    Instancing_grid_free(&ctx.grid);
    VectorArray_free(&ctx.centres);
  }
  // A copied ctx would still point into the first scene's vectors, and both destructors would free
  // the same grid and centres.
  SettleScene(const SettleScene&) = delete;
  SettleScene& operator=(const SettleScene&) = delete;

  int32_t Proto(const std::vector<Vec3>& points) {
    // Each geometry sits behind a unique_ptr so that its address stays put while protos grows;
    // Build hands those addresses to the object table.
    protos.push_back(std::make_unique<PointGeometry>(points));
    return static_cast<int32_t>(protos.size() - 1);
  }
  uint32_t Add(int32_t proto, Vec3 position, Vec3 rotation = {0, 0, 0}, Vec3 scale = {1, 1, 1}, bool mov = false) {
    items.push_back(Item{position, rotation, scale, proto, mov});
    return static_cast<uint32_t>(items.size() - 1);
  }

  // Builds hulls, bodies and the grid; call once after the Adds.
  void Build() {
    const uint64_t n = items.size();
    hulls.assign(std::max<size_t>(protos.size(), 1), StackHull{});
    hull_of_object.assign(hulls.size(), kStackNoHull);
    std::vector<ObjectPair> pairs;
    for (size_t j = 0; j < protos.size(); ++j) {
      // A prototype whose hull can't be built keeps kStackNoHull, and its instances then get a
      // body without a hull, just like those with proto -1.
      if (StackSolve_build_prototype_hull(&protos[j]->g, &hulls[j])) hull_of_object[j] = static_cast<uint32_t>(j);
      // Prototype j becomes entry j of the table, so Item::proto can be written to source_index
      // unchanged.
      pairs.push_back(ObjectPair{FakeId(j + 1), &protos[j]->g});
    }
    ASSERT_TRUE(Instancing_resize(set.get(), n));
    if (!pairs.empty()) ASSERT_TRUE(Instancing_set_object_table(set.get(), pairs.data(), pairs.size()));
    bodies.assign(n, StackBody{});
    movable.assign(n, 0);
    uint64_t total = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const Item& it = items[i];
      VectorArray_set(&set->points.positions, i, it.position);
      VectorArray_set(&set->points.rotations, i, it.rotation);
      VectorArray_set(&set->points.scales, i, it.scale);
      set->source_index.data[i] = it.proto;
      movable[i] = it.movable;
      if (it.proto >= 0 && hull_of_object[it.proto] != kStackNoHull) {
        bodies[i].hull = &hulls[hull_of_object[it.proto]];
        total += bodies[i].hull->vertex_count;
      }
    }
    // The block gets its full size before a pointer into it is taken, since growing it later would
    // leave the bodies' world pointers dangling. Two hulls of 8 vertices need 16 entries, and the
    // second body's part starts at entry 8.
    block.assign(std::max<uint64_t>(total, 1), Vec3{0, 0, 0});
    for (uint64_t i = 0, at = 0; i < n; ++i)
      if (bodies[i].hull) {
        bodies[i].world = block.data() + at;
        at += bodies[i].hull->vertex_count;
      }
    ctx.instancing = set.get();
    ctx.hulls = hulls.data();
    ctx.hull_of_object = hull_of_object.data();
    ctx.hull_slots = hulls.size();
    ctx.bodies = bodies.data();
    ctx.vertex_block = block.data();
    ctx.vertex_total = block.size();
    ctx.movable = movable.data();
    StackSolve_tangent_basis(ctx.up, &ctx.t1, &ctx.t2);
    VectorArray_init(&ctx.centres);
    // The two extra slots, n and n + 1, hold no body; they take the corner points that widen the
    // grid's bounds further down.
    ASSERT_TRUE(VectorArray_zeros(&ctx.centres, n + 2));
    StackSolve_init_bodies(&ctx, 0, 0, n);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint64_t i = 0; i < n; ++i) {
      const StackBody& b = bodies[i];
      const float c[3] = {b.centre.x, b.centre.y, b.centre.z};
      const float mn[3] = {b.bounds_min.x, b.bounds_min.y, b.bounds_min.z};
      const float mx[3] = {b.bounds_max.x, b.bounds_max.y, b.bounds_max.z};
      for (int k = 0; k < 3; ++k) {
        // Per axis, the largest distance from a body's centre to either side of its bounds, taken
        // over the whole scene.
        ctx.half_extent[k] = std::max({ctx.half_extent[k], c[k] - mn[k], mx[k] - c[k]});
        lo[k] = std::min(lo[k], c[k]);
        hi[k] = std::max(hi[k], c[k]);
      }
    }
    // A body may end up this far from where it began, so the grid has to reach beyond the
    // outermost centres. With the default limits r is 2 + 5 = 7, and a single centre at 0 gives
    // corners at -7 and 7.
    const float r = ctx.max_shift + ctx.max_lift;
    VectorArray_set(&ctx.centres, n, Vec3{lo[0] - r, lo[1] - r, lo[2] - r});
    VectorArray_set(&ctx.centres, n + 1, Vec3{hi[0] + r, hi[1] + r, hi[2] + r});
    // Two bodies' bounds can meet on an axis only if their centres are at most twice the half
    // extent apart. A cell slightly wider than that keeps such a pair in the same or in adjacent
    // cells; unit cubes give 2 * 0.5 + 0.001 = 1.001.
    const float cell[3] = {2 * ctx.half_extent[0] + 0.001f, 2 * ctx.half_extent[1] + 0.001f,
                           2 * ctx.half_extent[2] + 0.001f};
    ASSERT_TRUE(Instancing_grid_init(&ctx.grid, &ctx.centres, cell, 1));
    for (uint64_t i = 0; i < n; ++i)
      if (!movable[i]) StackSolve_insert_body(&ctx, static_cast<uint32_t>(i));
  }

  Vec3 Position(uint64_t i) { return VectorArray_get(&set->points.positions, i); }
  Vec3 Rotation(uint64_t i) { return VectorArray_get(&set->points.rotations, i); }
};

}  // namespace brim::test
