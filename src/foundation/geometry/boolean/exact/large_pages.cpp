// The large-page hint for the kernel's big arrays.
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "runtime/os/os.h"

namespace gbx {

void prefer_large_pages(const void* data, uint64_t bytes) {
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  if (!data || bytes < 2 * kLarge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (end > begin) brim::Os_vm_prefer_large_pages(reinterpret_cast<void*>(begin), end - begin);
}

}  // namespace gbx
