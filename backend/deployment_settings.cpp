// The deployment settings of the object store and the database, from the
// environment.
#include <stdexcept>
#include <vector>

#include "backend_settings.h"
#include "http_transfer.h"

namespace pyzw_backend {
namespace {

std::string required(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] == '\0') throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

std::string header_safe(const char* name) {
  std::string value = required(name);
  if (!Http_header_value_is_safe(value)) throw std::runtime_error(std::string(name) + " holds a line break");
  return value;
}

}  // namespace

DeploymentSettings Settings_read_deployment() {
  DeploymentSettings s;
  s.store_endpoint = header_safe("BRIM_STORE_ENDPOINT");
  s.store_key_id = header_safe("BRIM_STORE_KEY_ID");
  s.store_secret = header_safe("BRIM_STORE_SECRET");
  s.analytics_uri = required("BRIM_ANALYTICS_URI");

  const std::string names = required("BRIM_ANALYTICS_NAMES");
  std::vector<std::string> parts(1);
  for (const char c : names) {
    if (c == ',')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  bool all_named = parts.size() == 4;
  for (const std::string& p : parts) all_named = all_named && !p.empty();
  if (!all_named)
    throw std::runtime_error("BRIM_ANALYTICS_NAMES needs four comma-separated names: Q&A database, Q&A collection, "
                             "upload database, upload collection");
  s.qa_database = parts[0];
  s.qa_collection = parts[1];
  s.upload_database = parts[2];
  s.upload_collection = parts[3];
  return s;
}

}  // namespace pyzw_backend
