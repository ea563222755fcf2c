// Signature Version 4 of one request whose body is not signed: the
// canonical request, the string to sign and the key derived from the
// secret, date, region and service.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <ctime>

#include "aws_s3.h"

namespace Aws {
namespace {

constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";
constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
  return out;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return hex(digest, sizeof digest);
}

std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &n);
  return std::string(reinterpret_cast<const char*>(out), n);
}

}  // namespace

std::string AwsS3_encode_key(const std::string& key) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (const unsigned char c : key) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string AwsS3_amz_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[17];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

AwsS3SignedHeaders AwsS3_sign(const AwsS3SigningInput& in) {
  AwsS3SignedHeaders out;
  out.amz_date = in.amz_date;
  out.content_sha256 = kUnsignedPayload;
  out.security_token = in.credentials.sessionToken;

  // Header names in byte order, lower case, as the canonical form wants.
  std::string canonical_headers = "host:" + in.host + "\n" + "x-amz-content-sha256:" + kUnsignedPayload + "\n" +
                                  "x-amz-date:" + in.amz_date + "\n";
  std::string signed_headers = "host;x-amz-content-sha256;x-amz-date";
  if (!out.security_token.empty()) {
    canonical_headers += "x-amz-security-token:" + out.security_token + "\n";
    signed_headers += ";x-amz-security-token";
  }
  const std::string canonical_request = in.method + "\n" + in.canonical_path + "\n" + "\n" + canonical_headers +
                                        "\n" + signed_headers + "\n" + kUnsignedPayload;

  const std::string day = in.amz_date.substr(0, 8);
  const std::string scope = day + "/" + in.region + "/" + in.service + "/aws4_request";
  const std::string string_to_sign =
      std::string(kAlgorithm) + "\n" + in.amz_date + "\n" + scope + "\n" + sha256_hex(canonical_request);

  const std::string key =
      hmac(hmac(hmac(hmac("AWS4" + in.credentials.secretKey, day), in.region), in.service), "aws4_request");
  const std::string signature = hmac(key, string_to_sign);
  out.authorization = std::string(kAlgorithm) + " Credential=" + in.credentials.accessKeyId + "/" + scope +
                      ", SignedHeaders=" + signed_headers + ", Signature=" +
                      hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
  return out;
}

}  // namespace Aws
