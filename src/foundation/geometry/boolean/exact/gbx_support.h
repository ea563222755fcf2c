// What every stage of the exact kernel shares besides its geometry: the
// loop helper all its parallel loops go through, the environment switches,
// stage laps and timers, the thread's stage tag and anomaly reports. None of
// it changes a result.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_storage.h"
#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/parallel/parallel.h"

namespace gbx {

// ------------------------------------------------------------- large pages

// Asks for large pages on the whole 2 MiB pages inside a block of at least
// 4 MiB (a hint; the bytes are the same either way). A first run's big
// arrays are fresh memory, and at one fault per 4 KiB page the first touch
// cost as much as the work on them.
void prefer_large_pages(const void* data, uint64_t bytes);

// Room for n elements with the hint given before anything touches it.
template <class T, class A>
void reserve_large(std::vector<T, A>& v, uint64_t n) {
  v.reserve(n);
  prefer_large_pages(v.data(), v.capacity() * sizeof(T));
}

// ------------------------------------------------------------------- loops

// One chunk of a parallel_range loop on a pool thread: the body sees the
// worker slot clamped to [0, slot_top] and [lo, hi). What it throws is kept
// by the loop's state (the boolean layer's one first-exception helper) and
// never leaves the pool thread.
template <class Body>
void parallel_trampoline(Body& body, brim_parallel::LoopState& failure, uint32_t slot_top, uint32_t worker,
                         uint64_t lo, uint64_t hi) {
  brim_parallel::run_chunk_unpolled(failure, [&] { body(worker < slot_top ? worker : slot_top, lo, hi); });
}

// body(slot, lo, hi) over [0, n): nothing when n is 0, one call on this thread
// with slot 0 when n <= grain, else chunks of `grain` on the pool. Per-slot
// storage needs brim::Parallel_thread_count() + 1 entries. The first
// exception of any chunk is rethrown here once every chunk has returned;
// chunks that start after it skip their work.
template <class Body>
void parallel_range(uint64_t n, uint64_t grain, Body&& body) {
  if (n == 0) return;
  if (n <= grain) {
    body(uint32_t{0}, uint64_t{0}, n);
    return;
  }
  // Unlike for_range, no cancel poll: the thread's cancel flag does not
  // stop the kernel's loops.
  brim_parallel::LoopState failure;
  const uint32_t slot_top = brim::Parallel_thread_count();
  brim::Parallel_for(0, n, grain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    parallel_trampoline(body, failure, slot_top, worker, lo, hi);
  });
  failure.rethrow_if_failed();
}

// ---------------------------------------------------------------- switches
//
// Three ways of reading a switch, one helper each:
//  - once per process, on when the variable exists with any value, even
//    empty (OnceSwitch);
//  - at every call, on for a value of 1 to 7 characters that does not start
//    with '0' (env_flag);
//  - at every call, on for any non-empty value (env_nonempty).

class OnceSwitch {
 public:
  constexpr OnceSwitch(const char* first, const char* second = nullptr) : names_{first, second} {}
  bool on();

 private:
  std::once_flag once_;
  const char* names_[2];
  bool on_ = false;
};

bool env_flag(const char* name);
bool env_nonempty(const char* name);

// Stages record laps: GB_PROF or BRIM_GEOM_BOOL_PROFILE present (once).
bool profile_enabled();
// A run prints its profile line: env_flag of GB_PROF, then of
// BRIM_GEOM_BOOL_PROFILE (read when a run starts).
bool profile_line_requested();
// The solid kernel's profile lines: BRIM_GEOM_BOOL_PROFILE, then GB_PROF,
// non-empty (read at every call).
bool solid_profile_requested();
// GBX_DEBUG present (once): anomaly lines.
bool debug_enabled();
// GBX_TRACE_EXACT present (once): a line per exact 2D fallback on implicit points.
bool trace_exact_enabled();
// GBX_LABEL_DEBUG present (once): a line per labelled patch.
bool label_debug_enabled();
// GBX_SKIP_PAIRS present (once). For tests of the stages before pair
// classification only: with it every boolean result is wrong although the
// run reports success, so the first reading that finds it on warns on the
// standard error stream.
bool skip_pairs_enabled();
// GBX_CLUSTER as a decimal number (once); -1 when unset or not a number.
int32_t cluster_to_dump();

// ---------------------------------------------------------------- laps

struct Lap {
  const char* name;  // static text
  double ms;
};

// Stage laps in the order they were taken; recorded only while
// profile_enabled().
struct LapList {
  std::vector<Lap> laps;
  void add(const char* name, double ms);
  // " name=12.34" per lap, in order; empty for no laps.
  std::string format() const;
};

// Laps from one start: each lap is the time since the previous one.
struct StageTimer {
  LapList* list;
  int64_t last_ns;
  explicit StageTimer(LapList* laps);
  void lap(const char* name);
};

// ------------------------------------------------ stage tag and anomalies

// The calling thread's stage tag (0 until a stage sets it): exact point
// evaluations are counted under it.
int32_t* stage_tag_slot();

// "GBX anomaly <path>:<site>" on the standard error stream under GBX_DEBUG.
// Counts nothing: the caller keeps its own anomaly count.
void report_anomaly(const char* source_path, int site);

}  // namespace gbx
