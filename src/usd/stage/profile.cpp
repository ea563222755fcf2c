#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "usd/stage/stage.h"

namespace brim {

namespace {

// 0 not read yet, 1 off, 2 on; racing first readers compute the same answer.
std::atomic<int> g_profile_state{0};

}  // namespace

bool BrimUsdProfile_enabled() {
  int state = g_profile_state.load(std::memory_order_relaxed);
  if (state == 0) {
    const char* value = Os_getenv("BRIM_USD_PROFILE");
    // The value must fit an 8-byte buffer with its NUL: 1 to 7 characters.
    const size_t length = value ? std::strlen(value) : 0;
    state = (length >= 1 && length <= 7 && value[0] != '0') ? 2 : 1;
    g_profile_state.store(state, std::memory_order_relaxed);
  }
  return state == 2;
}

void BrimUsdProfile_log(const char* label, double start_ms, const char* detail) {
  if (!BrimUsdProfile_enabled()) return;
  std::fprintf(stderr, "[brimusd] %-28s %8.2f ms %s\n", label ? label : "", BrimUsdProfile_now_ms() - start_ms,
               detail ? detail : "");
}

double BrimUsdProfile_now_ms() { return Clock_now_ms(); }

}  // namespace brim
