// The pooled executor, transfer handles and the transfer manager's
// download-to-file with its three handlers. A download goes into a
// temporary file beside the target, which takes the target's place just
// before the status becomes COMPLETED; any other end removes it, so an
// older file is never lost to a failed or cancelled transfer.
#include <cstdio>
#include <filesystem>
#include <random>

#include "aws_s3.h"

namespace Aws {
namespace Utils::Threading {

PooledThreadExecutor::PooledThreadExecutor(size_t pool_size) {
  threads_.reserve(pool_size);
  for (size_t i = 0; i < pool_size; ++i) threads_.emplace_back([this] { run(); });
}

PooledThreadExecutor::~PooledThreadExecutor() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PooledThreadExecutor::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void PooledThreadExecutor::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Queued work still runs when stopping, so no handle waits forever.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace Utils::Threading

namespace Transfer {
namespace {

std::string temporary_beside(const std::string& target) {
  static std::mutex lock;
  static std::mt19937_64 bits{std::random_device{}()};
  std::lock_guard<std::mutex> guard(lock);
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(bits()));
  return target + "." + tag + ".part";
}

}  // namespace

bool TransferStatus_is_final(TransferStatus status) {
  return status != TransferStatus::NOT_STARTED && status != TransferStatus::IN_PROGRESS;
}

TransferHandle::TransferHandle(std::string bucket, std::string key, std::string target_path)
    : bucket_(std::move(bucket)), key_(std::move(key)), target_path_(std::move(target_path)) {}

TransferStatus TransferHandle::GetStatus() const {
  std::lock_guard<std::mutex> lock(lock_);
  return status_;
}

Client::AWSError TransferHandle::GetLastError() const {
  std::lock_guard<std::mutex> lock(lock_);
  return last_error_;
}

void TransferHandle::WaitUntilFinished() const {
  std::unique_lock<std::mutex> lock(lock_);
  finished_.wait(lock, [this] { return TransferStatus_is_final(status_); });
}

void TransferHandle::UpdateStatus(TransferStatus status) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    status_ = status;
  }
  if (TransferStatus_is_final(status)) finished_.notify_all();
}

void TransferHandle::SetBytes(uint64_t transferred, uint64_t total) {
  bytes_total_ = total;
  bytes_transferred_ = transferred;
}

void TransferHandle::SetError(Client::AWSError error) {
  std::lock_guard<std::mutex> lock(lock_);
  last_error_ = std::move(error);
}

std::shared_ptr<TransferManager> TransferManager::Create(const TransferManagerConfiguration& config) {
  return std::shared_ptr<TransferManager>(new TransferManager(config));
}

std::shared_ptr<TransferHandle> TransferManager::DownloadFile(const std::string& bucket, const std::string& key,
                                                              const std::string& path) {
  auto handle = std::make_shared<TransferHandle>(bucket, key, path);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Forget handles that ended long ago so the list stays short.
    std::erase_if(live_, [](const std::weak_ptr<TransferHandle>& w) { return w.expired(); });
    live_.push_back(handle);
    ++tasks_pending_;
  }
  // The task keeps the manager alive until its last handler has returned.
  config_.transferExecutor->Submit([self = shared_from_this(), handle] {
    self->run_download(handle);
    std::lock_guard<std::mutex> lock(self->lock_);
    if (--self->tasks_pending_ == 0) self->idle_.notify_all();
  });
  return handle;
}

void TransferManager::CancelAll() {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& w : live_)
    if (auto h = w.lock()) h->Cancel();
}

void TransferManager::WaitUntilAllFinished() {
  std::unique_lock<std::mutex> lock(lock_);
  idle_.wait(lock, [this] { return tasks_pending_ == 0; });
}

void TransferManager::finish(const std::shared_ptr<TransferHandle>& handle, TransferStatus status) {
  handle->UpdateStatus(status);
  if (config_.transferStatusUpdatedCallback) config_.transferStatusUpdatedCallback(this, handle);
}

void TransferManager::run_download(const std::shared_ptr<TransferHandle>& handle) {
  if (!handle->ShouldContinue()) return finish(handle, TransferStatus::CANCELED);
  handle->UpdateStatus(TransferStatus::IN_PROGRESS);
  if (config_.transferStatusUpdatedCallback) config_.transferStatusUpdatedCallback(this, handle);

  auto report_error = [&](const Client::AWSError& error) {
    handle->SetError(error);
    if (config_.errorCallback) config_.errorCallback(this, handle, error);
  };
  const std::string temporary = temporary_beside(handle->GetTargetFilePath());
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) {
    Client::AWSError error;
    error.message = "Could not open the file to download into";
    report_error(error);
    return finish(handle, TransferStatus::FAILED);
  }
  const S3::S3Client::Progress progress = [&](uint64_t now, uint64_t total) {
    if (!handle->ShouldContinue()) return false;
    // Only new bytes make a report.
    if (now > handle->GetBytesTransferred()) {
      handle->SetBytes(now, total);
      if (config_.downloadProgressCallback) config_.downloadProgressCallback(this, handle);
    }
    return true;
  };
  S3::GetObjectOutcome outcome = config_.s3Client->GetObjectToFile(handle->GetBucketName(), handle->GetKey(), out,
                                                                   progress);
  const bool closed = std::fclose(out) == 0;
  std::error_code ec;
  if (outcome.success) {
    if (closed) std::filesystem::rename(temporary, handle->GetTargetFilePath(), ec);
    if (closed && !ec) return finish(handle, TransferStatus::COMPLETED);
    outcome.success = false;
    outcome.error.message = closed ? "Could not move the download into place"
                                   : "Could not write the downloaded bytes to the file";
  }
  std::filesystem::remove(temporary, ec);
  if (outcome.cancelled) return finish(handle, TransferStatus::CANCELED);
  report_error(outcome.error);
  finish(handle, TransferStatus::FAILED);
}

}  // namespace Transfer
}  // namespace Aws
