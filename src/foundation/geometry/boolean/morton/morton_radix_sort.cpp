// Least-significant-digit radix sort of a permutation by 32-bit keys, one
// byte per pass, with a private histogram per task.
#include <memory>

#include "foundation/geometry/boolean/morton/morton.h"

namespace brim_boolean {

uint64_t radix_sort_by_key_tasks(uint64_t n) {
  if (n < 131072) return 1;
  // One task per started block of 32,768 elements, at most 32: 200,000 elements give 7 tasks.
  return std::min<uint64_t>((n + 32767) / 32768, 32);
}

void radix_sort_by_key(Vec<int>& perm, const Vec<uint32_t>& keys) {
  const uint64_t n = perm.size();
  if (n < 2) return;
  const uint32_t k0 = keys[static_cast<uint64_t>(perm[0])];
  uint32_t diff = 0;
  // Collects every bit in which some key differs from the first. Zero means all keys are equal,
  // and perm is already in order.
  for (uint64_t i = 1; i < n; ++i) diff |= k0 ^ keys[static_cast<uint64_t>(perm[i])];
  if (diff == 0) return;

  const uint64_t tasks = radix_sort_by_key_tasks(n);
  std::unique_ptr<uint64_t[]> hist(new uint64_t[tasks * 256]());
  Vec<int> scratch(n);
  auto run = [&](auto&& step) {
    if (tasks == 1) step(uint64_t{0});
    else brim_parallel::run_tasks(tasks, step);
  };
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    if (((diff >> shift) & 255u) == 0) continue;
    const int* src = perm.data();
    int* dst = scratch.data();
    run([&](uint64_t t) {
      uint64_t* h = hist.get() + t * 256;
      std::fill(h, h + 256, uint64_t{0});
      // The scatter step below must cut the same slices, since its offsets come from these counts.
      for (uint64_t i = t * n / tasks, end = (t + 1) * n / tasks; i < end; ++i)
        ++h[(keys[static_cast<uint64_t>(src[i])] >> shift) & 255u];
    });
    // Offsets by digit first, task second, so each pass keeps input order.
    uint64_t sum = 0;
    // If two tasks count 2 and 3 elements of digit 0, their starts become 0 and 2, and digit 1
    // begins at 5. The tasks then write to disjoint slots without locking.
    for (uint32_t d = 0; d < 256; ++d) {
      for (uint64_t t = 0; t < tasks; ++t) {
        const uint64_t c = hist[t * 256 + d];
        hist[t * 256 + d] = sum;
        sum += c;
      }
    }
    run([&](uint64_t t) {
      uint64_t* h = hist.get() + t * 256;
      for (uint64_t i = t * n / tasks, end = (t + 1) * n / tasks; i < end; ++i)
        dst[h[(keys[static_cast<uint64_t>(src[i])] >> shift) & 255u]++] = src[i];
    });
    // The result of each executed pass returns to perm, so it ends there whether the number of
    // passes is odd or even.
    perm.swap(scratch);
  }
}

}  // namespace brim_boolean
