// Releases of large file data that run on a detached thread after a call has
// its result. One count for the whole engine: process exit and library
// unload wait for it to reach zero, so no release thread frees memory while
// the heap and the file layer go away under it.
#include <atomic>
#include <cstdlib>
#include <new>

#include "runtime/os/os.h"

namespace brim {
namespace {

std::atomic<uint32_t> g_background_releases{0};

struct ReleaseTask {
  void (*fn)(void*);
  void* arg;
};

void Release_thread(void* raw) {
  ReleaseTask task = *static_cast<ReleaseTask*>(raw);
  delete static_cast<ReleaseTask*>(raw);
  task.fn(task.arg);
  g_background_releases.fetch_sub(1, std::memory_order_acq_rel);
  Os_wake_all(&g_background_releases);
}

void Wait_at_exit() {
  // At process termination on Windows the other threads are already
  // stopped and would never lower the count.
  if (Os_process_terminating()) return;
  Os_wait_background_releases();
}

struct BackgroundReleaseWait {
  ~BackgroundReleaseWait() { Wait_at_exit(); }
};
BackgroundReleaseWait g_background_release_wait;

// Registered on the first start, after every static object of the process
// is built, so the wait runs before any of them is destroyed: a release
// still running must not meet a heap or pool already torn down.
void Register_exit_wait(void*) { std::atexit(Wait_at_exit); }
OsOnce g_exit_wait_once{};

}  // namespace

bool Os_background_release_start(void (*fn)(void*), void* arg) {
  if (!fn) return false;
  OsOnce_run(&g_exit_wait_once, Register_exit_wait, nullptr);
  auto* task = new (std::nothrow) ReleaseTask{fn, arg};
  if (!task) return false;
  g_background_releases.fetch_add(1, std::memory_order_acq_rel);
  if (Os_thread_start(&Release_thread, task)) return true;
  g_background_releases.fetch_sub(1, std::memory_order_acq_rel);
  delete task;
  return false;
}

uint32_t Os_background_releases() { return g_background_releases.load(std::memory_order_acquire); }

void Os_wait_background_releases() {
  for (;;) {
    const uint32_t n = g_background_releases.load(std::memory_order_acquire);
    if (n == 0) return;
    Os_wait_on_address_for(&g_background_releases, n, 10);
  }
}

}  // namespace brim
