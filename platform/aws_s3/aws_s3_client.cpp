// The S3 client's one request, GET of an object into an open file, on a
// libcurl easy handle of its own; and the library's counted global state.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "aws_s3.h"

namespace Aws {
namespace {

std::mutex g_api_lock;
int g_api_users = 0;

// An error answer's body is kept for its message, up to this size.
constexpr size_t kErrorBodyLimit = 64 * 1024;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct GetState {
  CURL* easy = nullptr;
  std::FILE* out = nullptr;
  const S3::S3Client::Progress* progress = nullptr;
  long status = -1;  // read at the first body byte
  std::string error_body;
  uint64_t written = 0;
  bool write_failed = false;
  bool cancelled = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<GetState*>(user);
  const size_t n = size * count;
  if (st->status < 0) curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &st->status);
  if (st->status >= 300) {
    if (st->error_body.size() < kErrorBodyLimit) st->error_body.append(data, n);
    return n;
  }
  if (std::fwrite(data, 1, n, st->out) != n) {
    st->write_failed = true;
    return 0;
  }
  // Progress as the bytes land too: libcurl's own callback can skip whole
  // stretches of a fast transfer when the reader fell behind.
  st->written += n;
  curl_off_t total = 0;
  curl_easy_getinfo(st->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  if (*st->progress && !(*st->progress)(st->written, total > 0 ? static_cast<uint64_t>(total) : 0)) {
    st->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* st = static_cast<GetState*>(user);
  long status = 0;
  curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &status);
  // Only an object's own bytes are progress; an error answer is not.
  if (status >= 300 || !*st->progress) return 0;
  if (!(*st->progress)(static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal))) {
    st->cancelled = true;
    return 1;
  }
  return 0;
}

std::string xml_element(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t a = body.find(open);
  if (a == std::string::npos) return {};
  const size_t b = body.find(close, a + open.size());
  if (b == std::string::npos) return {};
  return body.substr(a + open.size(), b - a - open.size());
}

}  // namespace

void InitAPI(const SDKOptions&) {
  std::lock_guard<std::mutex> lock(g_api_lock);
  if (g_api_users++ == 0) curl_global_init(CURL_GLOBAL_ALL);
}

void ShutdownAPI(const SDKOptions&) {
  std::lock_guard<std::mutex> lock(g_api_lock);
  if (g_api_users > 0 && --g_api_users == 0) curl_global_cleanup();
}

namespace S3 {

S3Client::S3Client(Auth::AWSCredentials credentials, Client::ClientConfiguration config, PayloadSigningPolicy,
                   bool use_virtual_addressing)
    : credentials_(std::move(credentials)), config_(std::move(config)), virtual_addressing_(use_virtual_addressing) {
  std::string endpoint = config_.endpointOverride;
  scheme_ = config_.scheme.empty() ? "https" : config_.scheme;
  if (const size_t at = endpoint.find("://"); at != std::string::npos) {
    scheme_ = endpoint.substr(0, at);
    endpoint = endpoint.substr(at + 3);
  }
  if (const size_t slash = endpoint.find('/'); slash != std::string::npos) endpoint.resize(slash);
  // libcurl leaves a default port out of the Host line; the signature must
  // see the same text.
  const std::string default_port = scheme_ == "https" ? ":443" : ":80";
  if (endpoint.size() > default_port.size() &&
      endpoint.compare(endpoint.size() - default_port.size(), default_port.size(), default_port) == 0)
    endpoint.resize(endpoint.size() - default_port.size());
  host_ = endpoint;
}

GetObjectOutcome S3Client::GetObjectToFile(const std::string& bucket, const std::string& key, std::FILE* out,
                                           const Progress& progress) const {
  GetObjectOutcome outcome;
  auto fail = [&](std::string message) {
    outcome.error.message = std::move(message);
    return outcome;
  };
  if (scheme_ != "https" && scheme_ != "http") return fail("Unsupported endpoint scheme");

  const std::string encoded = "/" + AwsS3_encode_key(key);
  const std::string host = virtual_addressing_ ? bucket + "." + host_ : host_;
  const std::string path = virtual_addressing_ ? encoded : "/" + AwsS3_encode_key(bucket) + encoded;

  AwsS3SigningInput signing;
  signing.host = host;
  signing.canonical_path = path;
  signing.region = config_.region;
  signing.amz_date = AwsS3_amz_date_now();
  signing.credentials = credentials_;
  const AwsS3SignedHeaders signed_headers = AwsS3_sign(signing);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("Could not create an HTTP handle");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& line :
       {"X-Amz-Date: " + signed_headers.amz_date, "X-Amz-Content-SHA256: " + signed_headers.content_sha256,
        "Authorization: " + signed_headers.authorization,
        signed_headers.security_token.empty() ? std::string()
                                              : "X-Amz-Security-Token: " + signed_headers.security_token}) {
    if (line.empty()) continue;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail("Out of memory");
    headers.release();
    headers.reset(next);
  }

  GetState st;
  st.easy = easy.get();
  st.out = out;
  st.progress = &progress;
  CURL* h = easy.get();
  const std::string url = scheme_ + "://" + host + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, scheme_.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, config_.caFile.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, config_.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, config_.requestTimeoutMs / 1000));

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  outcome.error.httpStatus = static_cast<int>(status);
  if (st.cancelled) {
    outcome.cancelled = true;
    return fail("Transfer cancelled");
  }
  if (st.write_failed) return fail("Could not write the downloaded bytes to the file");
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  if (status >= 300 || status < 200) {
    outcome.error.code = xml_element(st.error_body, "Code");
    std::string message = xml_element(st.error_body, "Message");
    if (message.empty()) message = "HTTP response code " + std::to_string(status);
    return fail(std::move(message));
  }
  if (std::fflush(out) != 0) return fail("Could not write the downloaded bytes to the file");
  // A last report once every byte is in, whatever libcurl's own pacing was.
  curl_off_t total = 0;
  curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &total);
  if (progress) progress(static_cast<uint64_t>(total), static_cast<uint64_t>(total));
  outcome.success = true;
  return outcome;
}

}  // namespace S3
}  // namespace Aws
