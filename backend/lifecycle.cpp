// The module's process-wide flags and the order of its set-up and shutdown.
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "backend_settings.h"
#include "pyzw_backend.h"

namespace pyzw_backend {
namespace {

// Calls of initialize and shutdown hold the interpreter lock or are not
// expected to overlap; the atomics keep readers on download threads sound.
std::atomic<bool> g_initialized{false};
std::atomic<bool> g_setup_complete{false};
std::atomic<bool> g_store_live{false};
bool g_http_live = false;
// Read once by the set-up; the store's start after a shutdown uses them again.
DeploymentSettings g_settings;

void start_http_library() {
  if (curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) g_http_live = true;
}

}  // namespace

bool Backend_is_initialized() { return g_initialized.load(); }
bool Backend_setup_complete() { return g_setup_complete.load(); }
bool Backend_store_live() { return g_store_live.load(); }

bool Backend_diagnostics_enabled() {
  const char* v = std::getenv("BRIM_BACKEND_DIAGNOSTICS");
  return v && v[0] != '\0' && v[0] != '0';
}

void Backend_initialize() {
  if (g_initialized) return;
  if (!Analytics_driver_exists()) {
    Analytics_create_driver();
    g_settings = Settings_read_deployment();
    g_store_live = Store_start(g_settings);
    start_http_library();
    Analytics_create_pool(g_settings);
    g_setup_complete = true;
  } else if (g_setup_complete) {
    // Back after a shutdown: the pool and driver stayed, the rest went.
    if (!g_store_live) g_store_live = Store_start(g_settings);
    if (!g_http_live) start_http_library();
  }
  g_initialized = g_setup_complete.load();
}

void Backend_shutdown() {
  if (!g_initialized) return;
  Store_teardown();
  g_store_live = false;
  if (g_http_live) {
    curl_global_cleanup();
    g_http_live = false;
  }
  Store_clear_registries();
  g_initialized = false;
  std::fputs("Shutdown zw_backend!\n", stdout);
  std::fflush(stdout);
}

}  // namespace pyzw_backend
