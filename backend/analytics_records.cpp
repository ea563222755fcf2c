// Analytics records. The database driver and its client pool are not linked
// yet: the driver step only marks the set-up as started, the pool step makes
// nothing, and every function answers as before the one-time set-up.
#include <cstdlib>
#include <stdexcept>

#include "backend_settings.h"
#include "pyzw_backend.h"

namespace pyzw_backend {
namespace {

bool g_driver_created = false;

}  // namespace

void Analytics_create_driver() { g_driver_created = true; }
bool Analytics_driver_exists() { return g_driver_created; }

void Analytics_create_pool(const DeploymentSettings&) {
#ifdef BRIM_BACKEND_TEST_BUILD
  // Lets the tests see a set-up that fails after the driver exists.
  const char* v = std::getenv("BRIM_BACKEND_TEST_FAIL_POOL");
  if (v && v[0] != '\0') throw std::runtime_error("the connection string is refused");
#endif
}

int Analytics_upload(const std::vector<std::string>&) { return 0; }
bool Analytics_was_error() { return false; }
std::string Analytics_get_last_error_msg() { return {}; }
void Analytics_register_qa(const std::string&, const std::string&, const std::string&, const std::string&) {}
void Analytics_register_qa_rate(const std::string&, const std::string&, const std::string&, int) {}
void Analytics_register_qa_with_rating(const std::string&, const std::string&, const std::string&,
                                       const std::string&, int) {}

}  // namespace pyzw_backend
