// The processor test of the tensor kernels: AVX2 and FMA or nothing.
#include <cpuid.h>

#include <atomic>

#include "ml/vec/vec.h"
#include "runtime/os/os.h"

namespace brim {

namespace {
std::atomic<int> g_cpu_checked{0};

bool HasAvx2Fma() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool fma = ecx & (1u << 12), osxsave = ecx & (1u << 27), avx = ecx & (1u << 28);
  if (!fma || !osxsave || !avx) return false;
  // The system must save the upper halves of the vector registers.
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6u) != 6u) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return ebx & (1u << 5);
}
}  // namespace

void ML_require_cpu() {
  if (g_cpu_checked.load(std::memory_order_relaxed)) return;
  if (!HasAvx2Fma()) Os_fatal("DuradazAD: this processor lacks AVX2 or FMA, which the tensor kernels need");
  g_cpu_checked.store(1, std::memory_order_relaxed);
}

}  // namespace brim
