// The cache and topology lock tables.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "geometry/record/geometry.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Checks how lock slots are chosen from a mesh's address and how the cache and topology locks
// behave when held. Acquiring returns a slot pointer, and that same pointer is what the release
// call takes. The cache lock records an owner and a depth, so nesting by one thread is tested
// apart from contention between two. Contention is tested by holding a lock, starting a second
// thread on the same mesh, yielding for a while and checking that it has not got past.
TEST(GeometryLocks, SlotOfAnAddressFollowsTheMixingFormula) {
  for (uint64_t p : {uint64_t{0}, uint64_t{64}, uint64_t{0x7f12345678}, uint64_t{0xffffffffffffffc0}}) {
    // The shift by 58 keeps the top 6 of 64 bits, so slots run from 0 to 63. Address 0 gives slot
    // 0 and address 64 gives slot 35.
    const uint64_t expected = ((p ^ (p >> 17)) * 0x9e3779b97f4a7c15ull) >> 58;
    EXPECT_EQ(GeometryLock_slot_index(reinterpret_cast<const void*>(p)), expected);
  }
  Mesh a;
  EXPECT_EQ(Geometry_lock_caches(nullptr), nullptr);
  GeometryCacheLockSlot* s1 = Geometry_lock_caches(a.get());
  Geometry_unlock_caches(s1);
  EXPECT_EQ(Geometry_lock_caches(a.get()), s1);  // the same slot every time
  Geometry_unlock_caches(s1);
  Geometry_unlock_caches(nullptr);
  EdgeTopologyLock_release(nullptr);
}

TEST(GeometryLocks, CacheLockIsRecursiveForItsOwner) {
  Mesh m;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(m.get());
  ASSERT_NE(slot, nullptr);
  const uint64_t owner = slot->owner.load();
  EXPECT_NE(owner, 0u);
  EXPECT_EQ(Geometry_lock_caches(m.get()), slot);
  EXPECT_EQ(slot->depth.load(), 2);
  Geometry_unlock_caches(slot);
  EXPECT_EQ(slot->owner.load(), owner);  // released once: still held
  Geometry_unlock_caches(slot);
  EXPECT_EQ(slot->owner.load(), 0u);
  EXPECT_EQ(slot->depth.load(), 0);
}

TEST(GeometryLocks, CacheLockExcludesOtherThreads) {
  Mesh m;
  GeometryCacheLockSlot* slot = Geometry_lock_caches(m.get());
  std::atomic<int> stage{0};
  uint64_t other_owner = 0;
  std::thread other([&] {
    stage = 1;
    GeometryCacheLockSlot* s = Geometry_lock_caches(m.get());
    other_owner = s->owner.load();
    stage = 2;
    Geometry_unlock_caches(s);
  });
  while (stage.load() == 0) std::this_thread::yield();
  // Stage 1 is stored before the lock call, so these yields give the other thread time to reach
  // stage 2 if the lock failed to hold it.
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  EXPECT_EQ(stage.load(), 1);  // still spinning
  const uint64_t mine = slot->owner.load();
  Geometry_unlock_caches(slot);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_NE(other_owner, 0u);
  EXPECT_NE(other_owner, mine);
  EXPECT_EQ(slot->owner.load(), 0u);
}

TEST(GeometryLocks, TopologyLockIsAPlainWord) {
  Mesh m;
  EdgeTopologyLockSlot* slot = EdgeTopologyLock_acquire(m.get());
  EXPECT_EQ(slot->word.load(), 1u);
  std::atomic<int> done{0};
  std::thread other([&] {
    EdgeTopologyLockSlot* s = EdgeTopologyLock_acquire(m.get());
    done = 1;
    EdgeTopologyLock_release(s);
  });
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
  EXPECT_EQ(done.load(), 0);
  EdgeTopologyLock_release(slot);
  other.join();
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(slot->word.load(), 0u);
}

}  // namespace
}  // namespace brim::test
