// What the USD writer's stages share: the error text they set, the
// profile switch and the range loop that runs on the pool or inline.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>

namespace brim_usdw {

// printf-style, cut to 1023 characters; replaces the thread's text.
void BrimUsdWriter_set_error(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// Whether BRIM_USD_WRITE_PROFILE (read once per process) begins with '1'.
bool BrimUsdWriter_profile_enabled();

// body(context, first, end) over [0, count): on the calling thread when
// serial or count is 1, else on the pool in chunks of `grain` (one item per
// call for grain 0 or 1).
using BrimUsdRangeBody = void (*)(void* context, uint64_t first, uint64_t end);
void BrimUsdWriter_parallel_range(uint64_t count, uint64_t grain, bool serial, void* context, BrimUsdRangeBody body);

}  // namespace brim_usdw
