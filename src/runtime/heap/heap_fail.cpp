// The allocation-failure hook: a per-thread countdown that both heap
// variants consult, so tests can walk an operation through every
// allocation it makes and refuse each in turn; and the refusal watches,
// which learn of every null answer whatever its cause.
#include "runtime/heap/heap_internal.h"

namespace brim {

std::atomic<uint32_t> g_heap_fail_armed{0};

namespace {
// Allocations left until the refused one, that one included; 0: disarmed.
thread_local uint64_t t_heap_fail_left = 0;
// The innermost refusal watch's counter on this thread, or the issuer's
// while a pool thread helps with its loop.
thread_local std::atomic<uint64_t>* t_refusal_sink = nullptr;
}  // namespace

void Heap_note_refusal() {
  if (std::atomic<uint64_t>* sink = t_refusal_sink) sink->fetch_add(1, std::memory_order_relaxed);
}

std::atomic<uint64_t>* Heap_refusal_sink() { return t_refusal_sink; }

std::atomic<uint64_t>* Heap_set_refusal_sink(std::atomic<uint64_t>* sink) {
  std::atomic<uint64_t>* prev = t_refusal_sink;
  t_refusal_sink = sink;
  return prev;
}

HeapRefusalWatch::HeapRefusalWatch() : outer_(Heap_set_refusal_sink(&count_)) {}

HeapRefusalWatch::~HeapRefusalWatch() {
  Heap_set_refusal_sink(outer_);
  const uint64_t n = count_.load(std::memory_order_relaxed);
  if (n && outer_) outer_->fetch_add(n, std::memory_order_relaxed);
}

void Heap_fail_nth(uint64_t n) {
  const bool was_armed = t_heap_fail_left != 0;
  t_heap_fail_left = n;
  if (was_armed && n == 0) g_heap_fail_armed.fetch_sub(1, std::memory_order_relaxed);
  if (!was_armed && n != 0) g_heap_fail_armed.fetch_add(1, std::memory_order_relaxed);
}

int Heap_fail_pending() { return t_heap_fail_left != 0 ? 1 : 0; }

bool Heap_fail_take() {
  uint64_t& left = t_heap_fail_left;
  if (left == 0 || --left != 0) return false;
  g_heap_fail_armed.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

}  // namespace brim
