// One HTTP exchange on its own libcurl easy handle, shared by the probe and
// the tagging request. Internal to the module.
#pragma once

#include <curl/curl.h>

#include <string>

namespace pyzw_backend {

struct HttpRequest {
  std::string url;
  const std::string* body = nullptr;  // null: GET; else POST of these bytes
  std::string auth_header;            // the second of the two header lines
  bool whole_time_limit = false;      // the probe's cap; tagging only aborts a stalled answer
};

struct HttpResponse {
  bool handle_created = false;
  CURLcode code = CURLE_OK;
  long status = 0;  // 0 when no answer arrived
  std::string body;
};

// Only http and https are spoken, redirects are not followed, and https
// peers and host names are checked. A header line that holds CR or LF is
// refused before any request (CURLE_BAD_FUNCTION_ARGUMENT).
HttpResponse Http_transfer(const HttpRequest& request);

// False when the text holds CR or LF, which would end a header line early
// and let the rest pass as header lines of its own.
bool Http_header_value_is_safe(const std::string& text);

}  // namespace pyzw_backend
