// The large-page hint for the kernel's big arrays.
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "runtime/os/os.h"

namespace gbx {

void prefer_large_pages(const void* data, uint64_t bytes) {
  brim::Os_vm_prefer_large_pages_inside(data, bytes, size_t{4} << 20);
}

}  // namespace gbx
