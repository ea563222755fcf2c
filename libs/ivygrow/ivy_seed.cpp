// Random streams, strand creation and seeding.
#include <cstring>
#include <stdexcept>

#include "ivygrow.h"

namespace ivygrow {
namespace {

// k must be 1 to 63; a k of 0 would shift by 64, which is undefined.
inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

constexpr uint64_t kSeedKey = 1;  // every seeded strand
constexpr int kWarmUpDraws = 5;

void seed_streams(Root& r, uint64_t key, uint64_t seed_value) {
  uint64_t s[2] = {key * seed_value * 395772u, key * 1337u + seed_value};
  for (int i = 0; i < kWarmUpDraws; ++i) Xoroshiro::next(s);
  // Both streams hold the same sequence but advance separately, so the number of growth draws
  // never shifts the branch spacing.
  r.growth_rng[0] = r.branch_rng[0] = s[0];
  r.growth_rng[1] = r.branch_rng[1] = s[1];
}

}  // namespace

uint64_t Xoroshiro::next(uint64_t s[2]) {
  const uint64_t s0 = s[0];
  const uint64_t s1 = s[1];
  const uint64_t out = s0 + s1;
  const uint64_t t = s1 ^ s0;
  s[0] = rotl(s0, 55) ^ t ^ (t << 14);
  s[1] = rotl(t, 36);
  return out;
}

float Xoroshiro::uniform(uint64_t s[2]) {
  // The top 23 bits become the mantissa of a float in [1, 2), and subtracting 1 moves it to [0,
  // 1). A mantissa of 0x400000, for example, reads as 1.5 and returns 0.5.
  const uint32_t bits = 0x3f800000u | static_cast<uint32_t>(next(s) >> 41);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f - 1.0f;
}

Root IvyData::addRoot(int parent_root, int parent_node, unsigned char level, Vec3f position, float free_length) {
  Root r;
  r.positions.push_back(position);
  r.directions.push_back(Vec3f(0.0f, 0.0f, 1.0f));
  r.adhesions.push_back(Vec3f::Zero());
  r.lengths.push_back(0.0f);
  r.free_lengths.push_back(free_length);
  r.contacts.push_back(1);
  // The level must stay below 128, or it would spill into the growing bit.
  r.state = static_cast<uint8_t>(level | kGrowing);
  r.parent_root = parent_root;
  r.parent_node = parent_node;
  // The node index is sign-extended, so a negative one fills the high half.
  const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(parent_root)) << 32) |
                       static_cast<uint64_t>(static_cast<int64_t>(parent_node));
  seed_streams(r, key, seed_value);
  return r;
}

void IvyData::seed(const Vec3f& p, unsigned int) {
  Root r = addRoot(-1, -1, 0, p, 0.0f);
  // Overwrites the streams addRoot has just derived from the pair (-1, -1).
  seed_streams(r, kSeedKey, seed_value);
  roots.push_back(std::move(r));
}

void IvyData::seed(const PodVector<float>& x, PodVector<float>& y, PodVector<float>& z, unsigned int) {
  const uint64_t n = x.size();
  // Checked before anything is appended, so a throw leaves roots as it was. A single point makes
  // no query.
  if (n >= 2) require_scene();
  Root r;
  r.positions.resize(n);
  for (uint64_t i = 0; i < n; ++i) r.positions[i] = Vec3f(x[i], y[i], z[i]);
  fillAdhesionLength(r);
  // Without the growing bit growRoot returns before it reads directions, which this strand lacks;
  // at level 0 it can still carry branches.
  r.state = 0;
  seed_streams(r, kSeedKey, seed_value);
  roots.push_back(std::move(r));
}

void IvyData::fillAdhesionLength(Root& r) {
  const uint64_t n = r.positions.size();
  r.lengths.reserve(n);
  r.adhesions.reserve(n);
  r.free_lengths.reserve(n);
  r.lengths.push_back(0.0f);
  r.adhesions.push_back(Vec3f::Zero());
  r.free_lengths.push_back(0.0f);
  float total = 0.0f;
  for (uint64_t j = 0; j + 1 < n; ++j) {
    // Node j + 1 stores the pull felt at node j, as in growRoot. Three points one unit apart get
    // lengths 0, 1.001 and 2.002.
    r.adhesions.push_back(adhesion(r.positions[j]));
    // The extra bit keeps lengths strictly increasing over repeated points.
    total += (r.positions[j + 1] - r.positions[j]).norm() + 0.001f;
    r.lengths.push_back(total);
    r.free_lengths.push_back(0.0f);
  }
}

void IvyData::clear() {
  roots.clear();
  leaf_positions.clear();
  leaf_rotations.clear();
  leaf_nodes.clear();
  leaf_directions.clear();
  branch_queue.clear();
}

void IvyData::require_scene() const {
  if (!scene) throw std::invalid_argument("ivygrow: the scene is not set");
}

}  // namespace ivygrow
