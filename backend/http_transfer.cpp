#include "http_transfer.h"

#include <cstdlib>
#include <memory>

#include "backend_settings.h"

namespace pyzw_backend {
namespace {

size_t append_chunk(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool Http_header_value_is_safe(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

HttpResponse Http_transfer(const HttpRequest& request) {
  HttpResponse response;
  if (!Http_header_value_is_safe(request.auth_header)) {
    response.handle_created = true;
    response.code = CURLE_BAD_FUNCTION_ARGUMENT;
    return response;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return response;
  response.handle_created = true;
  CURL* h = easy.get();

  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, ListDeleter> header_list(headers);
  if (headers && curl_slist_append(headers, request.auth_header.c_str()) == nullptr) headers = nullptr;
  if (!headers) {
    response.code = CURLE_OUT_OF_MEMORY;
    return response;
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // The key or token must never reach a file, mail or FTP peer.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_chunk);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  // Time-outs from several threads must not go through signals.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long{kConnectTimeoutSeconds});
  if (request.whole_time_limit) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT, long{kProbeTimeoutSeconds});
  } else {
    // Answers take long; only one that stops arriving is cut off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long{kStallSeconds});
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
#ifdef BRIM_BACKEND_TEST_BUILD
  if (const char* ca = std::getenv("BRIM_BACKEND_TEST_CA_FILE"); ca && ca[0] != '\0')
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
#endif

  response.code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace pyzw_backend
