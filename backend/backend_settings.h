// Deployment settings and time limits, fixed by the build (CMake cache
// variables; placeholder defaults). Internal to the module.
#pragma once

#include <cstdlib>
#include <string>

namespace pyzw_backend {

inline constexpr const char* kDefaultApiBaseUrl = BRIM_BACKEND_API_BASE_URL;
inline constexpr const char* kDefaultClientToken = BRIM_BACKEND_CLIENT_TOKEN;
inline constexpr long kConnectTimeoutSeconds = BRIM_BACKEND_CONNECT_TIMEOUT_S;
inline constexpr long kProbeTimeoutSeconds = BRIM_BACKEND_PROBE_TIMEOUT_S;
inline constexpr long kStallSeconds = BRIM_BACKEND_STALL_S;

// The OpenAI API host; the test build lets the tests put a loopback stub
// in its place.
inline std::string Settings_openai_base_url() {
#ifdef BRIM_BACKEND_TEST_BUILD
  if (const char* v = std::getenv("BRIM_BACKEND_TEST_OPENAI_BASE_URL"); v && v[0] != '\0') return v;
#endif
  return BRIM_BACKEND_OPENAI_BASE_URL;
}

}  // namespace pyzw_backend
