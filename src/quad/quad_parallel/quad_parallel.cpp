#include "quad/quad_parallel/quad_parallel.h"

namespace quad_parallel {

namespace {
// Trivially destructible, so no thread pays for it at exit.
constinit thread_local uint32_t tls_width = 1;
}  // namespace

const char* operation_cancelled::what() const noexcept { return "operation cancelled"; }

uint32_t thread_width() { return tls_width; }

WidthScope::WidthScope(uint32_t width) : saved_(tls_width) { tls_width = width; }
WidthScope::~WidthScope() { tls_width = saved_; }

void poll() {
  if (brim::Parallel_is_cancelled()) throw operation_cancelled();
}

}  // namespace quad_parallel
