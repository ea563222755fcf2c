// ivygrow: ivy strands grown over the triangles of an AccelScene.
//
// The caller owns an IvyData, writes its parameters and scene pointer
// directly, seeds strands, grows them, asks for leaves and smoothing, then
// reads strands and leaves from the fields. The field order and sizes are
// the interface (pinned by the static_asserts below). Z is up: gravity
// pulls along -Z and new strands start along +Z.
//
// Random streams are xoroshiro128+ over two words. Every seeded strand
// starts from the streams of key 1, so all seeds draw the same sequences;
// branches take the key of their parent strand and node.
//
// Threads: an IvyData is used by one caller thread at a time. Branches grow
// on an OpenMP team; node_count is their only shared counter, read without
// a lock before each step, so parallel branches may pass max_nodes by up to
// one node per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/vectors.h"
#include "raycastlib.h"

#if defined(IVYGROW_BUILDING)
#define IVYGROW_API __attribute__((visibility("default")))
#else
#define IVYGROW_API
#endif

namespace ivygrow {

using brim::small::PodVector;
using brim::small::Vec3f;
using raycastlib::AccelScene;
using raycastlib::PosNormal;

// state: the level in the low seven bits, bit 7 while the strand grows.
inline constexpr uint8_t kGrowing = 0x80;
inline constexpr uint8_t kLevelMask = 0x7f;

// Collision.hit_flags bits.
inline constexpr uint8_t kHitSlid = 1;     // the end point was moved onto the surface
inline constexpr uint8_t kHitSegment = 2;  // the step's segment met a surface

// xoroshiro128+ (55, 14, 36).
struct IVYGROW_API Xoroshiro {
  static uint64_t next(uint64_t s[2]);
  // [0, 1) from the top 23 bits of the next output.
  static float uniform(uint64_t s[2]);
  // [-1, 1).
  static float signed_draw(uint64_t s[2]) { return 2.0f * uniform(s) - 1.0f; }
};

// One strand. Moved, never copied; the six node lists run in step for a
// strand made by growth, while a strand given as points has no directions
// or contacts.
struct Root {
  PodVector<Vec3f> positions;
  PodVector<Vec3f> directions;    // growth direction after each node
  PodVector<Vec3f> adhesions;     // pull of the step that made the node
  PodVector<float> lengths;       // along the strand from its first node
  PodVector<float> free_lengths;  // since the strand last slid onto a surface
  PodVector<uint8_t> contacts;    // 1: the step to the node slid onto a surface
  uint8_t state = 0;
  uint64_t growth_rng[2] = {0, 0};  // steps, leaf weights and angles
  uint64_t branch_rng[2] = {0, 0};  // branch spacing, leaf places on segments
  int32_t parent_root = -1;
  int32_t parent_node = -1;

  Root() = default;
  Root(Root&&) = default;
  Root& operator=(Root&&) = default;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
};

struct BranchData {
  Root root;
  int32_t steps_left = 0;
};

struct Collision {
  Vec3f position;
  uint8_t hit_flags;
};

class IVYGROW_API IvyData {
 public:
  std::vector<Root> roots;
  const AccelScene* scene = nullptr;  // not owned
  float step_factor;
  uint32_t reserved_a[2];
  float max_free_factor;
  float adhesion_factor;
  float direction_weight;
  float random_weight;
  float gravity_weight;
  float adhesion_weight;
  uint32_t reserved_b;
  float leaf_threshold;
  float scale;
  int32_t smooth_passes;
  int32_t leaf_attempts;
  int32_t branch_min_spacing;
  int32_t branch_max_spacing;
  int32_t max_level;
  uint64_t seed_value;
  uint32_t max_nodes;
  int32_t branch_spacing_step;
  float direction_inertia;
  float max_length_factor;
  PodVector<Vec3f> leaf_positions;
  PodVector<Vec3f> leaf_rotations;  // (pitch, 0, yaw) in degrees
  PodVector<int32_t> leaf_nodes;    // running node number of the leaf's node
  PodVector<Vec3f> leaf_directions; // smoothed adhesion direction at the node
  std::vector<std::pair<int32_t, int32_t>> branch_queue;  // (strand, steps)
  uint32_t node_count = 0;  // changed atomically

  // The parameters are left for the caller to set.
  IvyData() {}
  IvyData(const IvyData&) = delete;
  IvyData& operator=(const IvyData&) = delete;

  // Appends a growing one-node strand at p; queries nothing.
  void seed(const Vec3f& p, unsigned int unused);
  // Appends a strand through the points (x[i], y[i], z[i]); it never grows.
  // y and z hold at least x.size() values. Throws std::invalid_argument
  // when two or more points need the scene's adhesion and scene is null.
  void seed(const PodVector<float>& x, PodVector<float>& y, PodVector<float>& z, unsigned int unused);
  // A growing one-node strand, not appended; streams from the parent's key.
  Root addRoot(int parent_root, int parent_node, unsigned char level, Vec3f position, float free_length);
  void fillAdhesionLength(Root& r);
  // Removes strands, leaves and queued branch work; node_count stays.
  void clear();

  // The pull toward the closest surface, zero beyond the adhesion reach.
  Vec3f adhesion(const Vec3f& p) const;
  // The step's end point after the collision test, and its flags.
  Collision computeCollision(const Vec3f& from, const Vec3f& to) const;

  // Grows every strand steps times, then works the branch queue. Throws
  // std::invalid_argument when a step or branch is due and scene is null.
  void grow(unsigned int steps);
  // One step of one strand: at most one node.
  void growRoot(Root& r);
  // Creates and grows the branches of strand i; -1 tells the caller to stop.
  int branch(int i, int steps, std::vector<BranchData>& out);

  // Appends leaves along every strand (continues each strand's streams).
  void birth();
  // smooth_passes relaxations of every strand; branches reattach first.
  void smooth();

 private:
  bool step_is_due(const Root& r) const;
  void require_scene() const;
};

// The layout the outside caller compiles against.
static_assert(sizeof(PodVector<float>) == 24 && sizeof(Vec3f) == 12);
static_assert(offsetof(Root, directions) == 24 && offsetof(Root, contacts) == 120);
static_assert(offsetof(Root, state) == 144 && offsetof(Root, growth_rng) == 152);
static_assert(offsetof(Root, branch_rng) == 168 && offsetof(Root, parent_root) == 184);
static_assert(offsetof(Root, parent_node) == 188 && sizeof(Root) == 192);
static_assert(offsetof(BranchData, steps_left) == 192 && sizeof(BranchData) == 200);
static_assert(offsetof(Collision, hit_flags) == 12 && sizeof(Collision) == 16);
static_assert(offsetof(IvyData, scene) == 24 && offsetof(IvyData, step_factor) == 32);
static_assert(offsetof(IvyData, reserved_a) == 36 && offsetof(IvyData, max_free_factor) == 44);
static_assert(offsetof(IvyData, adhesion_weight) == 64 && offsetof(IvyData, reserved_b) == 68);
static_assert(offsetof(IvyData, leaf_threshold) == 72 && offsetof(IvyData, scale) == 76);
static_assert(offsetof(IvyData, smooth_passes) == 80 && offsetof(IvyData, max_level) == 96);
static_assert(offsetof(IvyData, seed_value) == 104 && offsetof(IvyData, max_nodes) == 112);
static_assert(offsetof(IvyData, branch_spacing_step) == 116 && offsetof(IvyData, max_length_factor) == 124);
static_assert(offsetof(IvyData, leaf_positions) == 128 && offsetof(IvyData, leaf_directions) == 200);
static_assert(offsetof(IvyData, branch_queue) == 224 && offsetof(IvyData, node_count) == 248);
static_assert(sizeof(IvyData) == 256);

}  // namespace ivygrow
