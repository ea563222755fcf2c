// Deployment settings and time limits. The tagging defaults and the time
// limits are fixed by the build (CMake cache variables; placeholder
// defaults); the object store's and the database's settings come from the
// environment at the set-up. Internal to the module.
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

// The object store's and the database's settings, read from the
// environment by the one-time set-up. They are secrets: nothing prints
// them or puts them into an error text.
struct DeploymentSettings {
  std::string store_endpoint;   // BRIM_STORE_ENDPOINT
  std::string store_key_id;     // BRIM_STORE_KEY_ID
  std::string store_secret;     // BRIM_STORE_SECRET
  std::string analytics_uri;    // BRIM_ANALYTICS_URI
  // BRIM_ANALYTICS_NAMES: "qa database,qa collection,upload database,upload collection"
  std::string qa_database;
  std::string qa_collection;
  std::string upload_database;
  std::string upload_collection;
};

// Reads the five variables. A missing, empty or malformed one throws
// std::runtime_error whose text names the variable, never its value; the
// store's three refuse CR and LF, since they reach HTTP header lines.
DeploymentSettings Settings_read_deployment();

}  // namespace pyzw_backend
