#include "runtime/os/os.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace brim {
namespace {

// Write times in 100-ns units: two times set 2 s apart through the
// standard library read 20,000,000 units apart (whole seconds, which every
// platform's setter keeps exactly).
TEST(Os, WriteTimesCountHundredNanosecondUnits) {
  namespace fs = std::filesystem;
  const fs::path file = fs::temp_directory_path() / ("brim_os_mtime_" + std::to_string(Os_process_id()));
  std::ofstream(file) << "x";
  const auto t0 = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file));
  int64_t a = 0, b = 0;
  fs::last_write_time(file, t0);
  ASSERT_TRUE(Os_path_write_time(file.string().c_str(), &a));
  fs::last_write_time(file, t0 + std::chrono::seconds(2));
  ASSERT_TRUE(Os_path_write_time(file.string().c_str(), &b));
  EXPECT_EQ(b - a, 20000000);
  EXPECT_GT(a, 0);
  fs::remove(file);
  EXPECT_FALSE(Os_path_write_time(file.string().c_str(), &a));
}

TEST(Os, ReservationsAre64KiBAlignedUsableAndDecommitToZero) {
  const size_t size = 3 * kOsReserveAlign;
  auto* p = static_cast<unsigned char*>(Os_vm_reserve(size));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kOsReserveAlign, 0u);
  ASSERT_TRUE(Os_vm_commit(p, size));
  std::memset(p, 0xAB, size);
  Os_vm_decommit(p, 2 * kOsReserveAlign);
  // Decommitted pages are touched only after a new commit (Windows faults
  // before it); committing again keeps the bytes still committed.
  ASSERT_TRUE(Os_vm_commit(p, size));
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[2 * kOsReserveAlign - 1], 0);
  EXPECT_EQ(p[2 * kOsReserveAlign], 0xAB);
  Os_vm_release(p, size);
}

TEST(Os, MutexAndCondVarHandOffWithoutLostWakeups) {
  OsMutex m;
  OsCondVar cv;
  int turn = 0;
  constexpr int kRounds = 2000;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      OsMutex_lock(&m);
      while (turn != 1) OsCondVar_wait(&cv, &m);
      turn = 0;
      OsCondVar_notify_all(&cv);
      OsMutex_unlock(&m);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    OsMutex_lock(&m);
    while (turn != 0) OsCondVar_wait(&cv, &m);
    turn = 1;
    OsCondVar_notify_all(&cv);
    OsMutex_unlock(&m);
  }
  other.join();
  EXPECT_EQ(turn, 0);
}

TEST(Os, MutexExcludesUnderContention) {
  OsMutex m;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        OsLockGuard g(&m);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(Os, OnceRunsExactlyOnceAndEveryCallerSeesItDone) {
  OsOnce once;
  std::atomic<int> runs{0};
  std::atomic<int> seen_done{0};
  auto fn = +[](void* arg) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      OsOnce_run(&once, fn, &runs);
      if (runs.load() == 1) seen_done.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seen_done.load(), 8);
}

// Two threads hand a counter back and forth through one word: every wait
// must see its wake-up, or the exchange stops.
TEST(Os, WaitOnAddressPingPong) {
  std::atomic<uint32_t> word{0};
  constexpr uint32_t kRounds = 5000;
  auto play = [&](uint32_t first) {
    for (uint32_t turn = first; turn < 2 * kRounds; turn += 2) {
      for (uint32_t seen; (seen = word.load()) != turn;) Os_wait_on_address(&word, seen);
      word.store(turn + 1);
      Os_wake_one(&word);
    }
  };
  std::thread odd(play, 1u);
  play(0);
  odd.join();
  EXPECT_EQ(word.load(), 2 * kRounds);
}

TEST(Os, WakeAllReachesEveryWaiterAndTimedWaitsReturn) {
  std::atomic<uint32_t> word{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int t = 0; t < 4; ++t)
    waiters.emplace_back([&] {
      while (word.load() == 0) Os_wait_on_address(&word, 0);
      woken.fetch_add(1);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  word.store(1);
  Os_wake_all(&word);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  // Nobody wakes this one: it returns on its own.
  Os_wait_on_address_for(&word, 1, 10);
  // A value that differs already returns at once.
  Os_wait_on_address(&word, 7);
}

// Join returns only once the thread's function has returned: the writes it
// made last are visible with no other hand-over.
TEST(Os, JoinableThreadsFinishBeforeJoinReturns) {
  struct Work {
    int input = 0, output = 0;
  } work[4];
  OsThread threads[4];
  for (int i = 0; i < 4; ++i) {
    work[i].input = i + 1;
    ASSERT_TRUE(Os_thread_start_joinable(&threads[i], +[](void* p) {
      auto* w = static_cast<Work*>(p);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      w->output = w->input * 10;
    }, &work[i]));
    EXPECT_NE(threads[i].handle, 0u);
  }
  for (int i = 3; i >= 0; --i) {
    Os_thread_join(&threads[i]);
    EXPECT_EQ(threads[i].handle, 0u);
    EXPECT_EQ(work[i].output, (i + 1) * 10);
  }
  OsThread none;
  Os_thread_join(&none);
  EXPECT_EQ(none.handle, 0u);
}

// Each ending thread hands its own value to the callback; a thread that
// never set the slot does not call it.
TEST(Os, ThreadEndCallbacksSeeEachThreadsValue) {
  static std::mutex lock;
  static std::vector<int*> ended;
  OsTlsKey key = Os_tls_create(+[](void* v) {
    std::lock_guard<std::mutex> g(lock);
    ended.push_back(static_cast<int*>(v));
  });
  ASSERT_NE(key, kOsTlsInvalid);
  int values[3] = {};
  std::vector<std::thread> threads;
  for (int& v : values) threads.emplace_back([&] { EXPECT_TRUE(Os_tls_set(key, &v)); });
  threads.emplace_back([] {});
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(ended.size(), 3u);
  for (int& v : values) EXPECT_EQ(std::count(ended.begin(), ended.end(), &v), 1) << &v - values;
}

// Run by ctest under taskset with BRIM_TEST_PROCESSORS set to the number of
// processors it allows (tests/CMakeLists.txt); on Windows through Wine's
// process affinity.
TEST(Os, ProcessorCountFollowsARestrictedAffinity) {
  const int64_t allowed = Os_env_int("BRIM_TEST_PROCESSORS", 0);
  if (allowed <= 0) GTEST_SKIP() << "run by ctest under a restricted affinity";
  EXPECT_EQ(Os_active_processor_count(), static_cast<uint32_t>(allowed));
}

TEST(Os, ThreadEndCallbackReceivesTheSlotValue) {
  static std::atomic<void*> received{nullptr};
  OsTlsKey key = Os_tls_create(+[](void* v) { received.store(v); });
  ASSERT_NE(key, kOsTlsInvalid);
  int marker = 0;
  std::thread t([&] { Os_tls_set(key, &marker); });
  t.join();
  EXPECT_EQ(received.load(), &marker);
}

TEST(Os, ProcessorCountFollowsAffinityAndClocksAdvance) {
  EXPECT_GE(Os_active_processor_count(), 1u);
  const uint64_t a = Os_perf_counter();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(Os_perf_counter(), a);
  int64_t s = 0, ns = 0;
  Os_wall_time(&s, &ns);
  EXPECT_GT(s, 1600000000);  // after 2020
  EXPECT_LT(ns, 1000000000);
}

}  // namespace
TEST(Os, EnvironmentReadersParseTheirOwnWay) {
  struct Case {
    const char* value;  // null: unset
    int set;
    int64_t as_int;
    int equals_on;
    int flag;
  };
  const Case cases[] = {{nullptr, 0, -1, 0, 0}, {"", 1, -1, 0, 0},   {"42", 1, 42, 0, 1}, {"-7", 1, -7, 0, 1},
                        {"4x", 1, -1, 0, 1},    {"on", 1, -1, 1, 1}, {"On", 1, -1, 0, 1}, {"99999999999999999999", 1, -1, 0, 1},
                        {"0", 1, 0, 0, 0},      {"0x", 1, -1, 0, 0}, {"yes", 1, -1, 0, 1}};
  for (const Case& c : cases) {
    if (c.value) setenv("BRIM_TEST_SWITCH", c.value, 1);
    else unsetenv("BRIM_TEST_SWITCH");
    EXPECT_EQ(Os_env_is_set("BRIM_TEST_SWITCH"), c.set) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(Os_env_int("BRIM_TEST_SWITCH", -1), c.as_int) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(Os_env_equals("BRIM_TEST_SWITCH", "on"), c.equals_on) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(Os_env_flag("BRIM_TEST_SWITCH"), c.flag) << (c.value ? c.value : "(unset)");
  }
  unsetenv("BRIM_TEST_SWITCH");
}

TEST(Os, CycleCounterAdvances) {
  const uint64_t a = Os_cycle_counter();
  volatile uint64_t spin = 0;
  for (int i = 0; i < 100000; ++i) spin = spin + 1;
  EXPECT_GT(Os_cycle_counter(), a);
}

}  // namespace brim
