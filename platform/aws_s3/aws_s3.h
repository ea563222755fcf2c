// The object-store library the backend's store downloads are written
// against: an S3 client, a pooled executor, a transfer manager with
// download-to-file and three handlers, transfer handles, and the library's
// global start-up and shut-down. Built here on libcurl and OpenSSL: GET
// requests signed with AWS Signature Version 4 and an unsigned payload,
// virtual-hosted addressing (the bucket leads the endpoint's host name),
// TLS peers and host names always verified, no retries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Aws {

enum class LogLevel { Off = 0, Fatal, Error, Warn, Info, Debug, Trace };

struct SDKOptions {
  struct {
    LogLevel logLevel = LogLevel::Off;
  } loggingOptions;
};

// Counted: each InitAPI needs one ShutdownAPI. Both bring up and release
// the HTTP library's global state.
void InitAPI(const SDKOptions& options);
void ShutdownAPI(const SDKOptions& options);

namespace Auth {

// Credentials that never expire; the session token may be empty.
struct AWSCredentials {
  AWSCredentials() = default;
  AWSCredentials(std::string key_id, std::string secret, std::string session_token = {})
      : accessKeyId(std::move(key_id)), secretKey(std::move(secret)), sessionToken(std::move(session_token)) {}
  std::string accessKeyId;
  std::string secretKey;
  std::string sessionToken;
};

}  // namespace Auth

namespace Client {

struct ClientConfiguration {
  std::string scheme = "https";
  std::string region;
  // "https://host[:port]" or "host[:port]"; the bucket is put in front of
  // the host name.
  std::string endpointOverride;
  // PEM bundle that replaces the system's trust store when not empty.
  std::string caFile;
  long connectTimeoutMs = 1000;
  // A response that delivers nothing for this long is cut off.
  long requestTimeoutMs = 3000;
};

// What a failed request leaves: the service's message, or the HTTP
// library's when no answer arrived.
struct AWSError {
  int httpStatus = 0;  // 0 when no answer arrived
  std::string code;
  std::string message;
  const std::string& GetMessage() const { return message; }
};

}  // namespace Client

// ---- signing ----------------------------------------------------------------
// One request as Signature Version 4 sees it. `canonical_path` is already
// percent-encoded (S3 encodes it once); `host` carries the port when it is
// not the scheme's default; `amz_date` is "YYYYMMDDTHHMMSSZ" in UTC.
struct AwsS3SigningInput {
  std::string method = "GET";
  std::string host;
  std::string canonical_path;
  std::string region;
  std::string service = "s3";
  std::string amz_date;
  Auth::AWSCredentials credentials;
};

// The header lines a signed request carries besides Host, as name and value.
struct AwsS3SignedHeaders {
  std::string amz_date;          // X-Amz-Date
  std::string content_sha256;    // X-Amz-Content-SHA256: always "UNSIGNED-PAYLOAD"
  std::string security_token;    // X-Amz-Security-Token, empty when there is no session token
  std::string authorization;     // Authorization
};

AwsS3SignedHeaders AwsS3_sign(const AwsS3SigningInput& input);
// Each byte other than A-Z a-z 0-9 - . _ ~ and '/' as %XX (upper-case hex).
std::string AwsS3_encode_key(const std::string& key);
// The current UTC time as "YYYYMMDDTHHMMSSZ".
std::string AwsS3_amz_date_now();

namespace S3 {

enum class PayloadSigningPolicy { RequestDependent, Always, Never };

// The result of one object download into an open file.
struct GetObjectOutcome {
  bool success = false;
  bool cancelled = false;
  Client::AWSError error;
};

class S3Client {
 public:
  S3Client(Auth::AWSCredentials credentials, Client::ClientConfiguration config,
           PayloadSigningPolicy signing = PayloadSigningPolicy::Never, bool use_virtual_addressing = true);

  // Progress of one download: bytes so far and the total (0 while the
  // size is not known). Returns false to stop the transfer.
  using Progress = std::function<bool(uint64_t now, uint64_t total)>;
  // Writes the object's bytes to `out` (nothing of an error answer).
  GetObjectOutcome GetObjectToFile(const std::string& bucket, const std::string& key, std::FILE* out,
                                   const Progress& progress) const;

 private:
  Auth::AWSCredentials credentials_;
  Client::ClientConfiguration config_;
  std::string scheme_;
  std::string host_;  // host[:port] of the endpoint
  bool virtual_addressing_;
};

}  // namespace S3

namespace Utils::Threading {

// A fixed set of worker threads over one queue, so queued tasks go to
// whichever thread is free. Destruction runs what is still queued, then
// joins the threads.
class PooledThreadExecutor {
 public:
  explicit PooledThreadExecutor(size_t pool_size);
  ~PooledThreadExecutor();
  PooledThreadExecutor(const PooledThreadExecutor&) = delete;
  PooledThreadExecutor& operator=(const PooledThreadExecutor&) = delete;
  void Submit(std::function<void()> task);

 private:
  void run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace Utils::Threading

namespace Transfer {

enum class TransferStatus {
  EXACT_OBJECT_ALREADY_EXISTS = 0,
  NOT_STARTED = 1,
  IN_PROGRESS = 2,
  CANCELED = 3,
  FAILED = 4,
  COMPLETED = 5,
  ABORTED = 6,
};

// Final statuses: every one but NOT_STARTED and IN_PROGRESS.
bool TransferStatus_is_final(TransferStatus status);

class TransferHandle {
 public:
  TransferHandle(std::string bucket, std::string key, std::string target_path);
  const std::string& GetBucketName() const { return bucket_; }
  const std::string& GetKey() const { return key_; }
  const std::string& GetTargetFilePath() const { return target_path_; }
  TransferStatus GetStatus() const;
  uint64_t GetBytesTransferred() const { return bytes_transferred_.load(); }
  uint64_t GetBytesTotalSize() const { return bytes_total_.load(); }
  Client::AWSError GetLastError() const;
  // Asks the transfer to stop; a queued one never starts.
  void Cancel() { cancel_requested_ = true; }
  bool ShouldContinue() const { return !cancel_requested_.load(); }
  // Returns once the status is final; the handlers of that status may still
  // be running.
  void WaitUntilFinished() const;

  // For the transfer manager.
  void UpdateStatus(TransferStatus status);
  void SetBytes(uint64_t transferred, uint64_t total);
  void SetError(Client::AWSError error);

 private:
  const std::string bucket_;
  const std::string key_;
  const std::string target_path_;
  mutable std::mutex lock_;
  mutable std::condition_variable finished_;
  TransferStatus status_ = TransferStatus::NOT_STARTED;
  Client::AWSError last_error_;
  std::atomic<uint64_t> bytes_transferred_{0};
  std::atomic<uint64_t> bytes_total_{0};
  std::atomic<bool> cancel_requested_{false};
};

class TransferManager;
using TransferHandler = std::function<void(const TransferManager*, const std::shared_ptr<const TransferHandle>&)>;
using ErrorHandler = std::function<void(const TransferManager*, const std::shared_ptr<const TransferHandle>&,
                                        const Client::AWSError&)>;

struct TransferManagerConfiguration {
  explicit TransferManagerConfiguration(Utils::Threading::PooledThreadExecutor* executor) : transferExecutor(executor) {}
  std::shared_ptr<S3::S3Client> s3Client;
  Utils::Threading::PooledThreadExecutor* transferExecutor;
  TransferHandler downloadProgressCallback;
  TransferHandler transferStatusUpdatedCallback;
  ErrorHandler errorCallback;
};

class TransferManager : public std::enable_shared_from_this<TransferManager> {
 public:
  static std::shared_ptr<TransferManager> Create(const TransferManagerConfiguration& config);
  // Queues the download on the executor and returns its handle at once
  // (status NOT_STARTED). The handlers see IN_PROGRESS when a worker takes
  // it, progress as bytes arrive, an error when the request fails, and the
  // final status last. The bytes go to a temporary file beside `path` that
  // replaces it before the status becomes COMPLETED and is removed on any
  // other end.
  std::shared_ptr<TransferHandle> DownloadFile(const std::string& bucket, const std::string& key,
                                               const std::string& path);
  // Cancels every transfer this manager has queued or running.
  void CancelAll();
  // Returns when every transfer's task, handlers included, has ended.
  void WaitUntilAllFinished();

 private:
  explicit TransferManager(const TransferManagerConfiguration& config) : config_(config) {}
  void run_download(const std::shared_ptr<TransferHandle>& handle);
  void finish(const std::shared_ptr<TransferHandle>& handle, TransferStatus status);

  TransferManagerConfiguration config_;
  std::mutex lock_;
  std::condition_variable idle_;
  std::vector<std::weak_ptr<TransferHandle>> live_;
  size_t tasks_pending_ = 0;
};

}  // namespace Transfer
}  // namespace Aws
