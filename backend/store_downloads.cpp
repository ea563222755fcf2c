// Store asset downloads: the object-store service, the download registry,
// the three transfer handlers and the Python-facing store functions. The
// transfer layer writes each download beside its target and moves it into
// place only on completion, so a failed or cancelled one leaves any older
// file as it was.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "aws_s3.h"
#include "backend_settings.h"
#include "pyzw_backend.h"

namespace pyzw_backend {
namespace {

using Aws::Transfer::TransferHandle;
using Aws::Transfer::TransferManager;
using Aws::Transfer::TransferStatus;
using HandlePtr = std::shared_ptr<const TransferHandle>;

constexpr const char* kBucket = "assets";
constexpr const char* kNotInitialized = "Database is not initialized";
constexpr const char* kNotInitializedShort = "database is not initialized";
constexpr auto kSettlePause = std::chrono::milliseconds(100);
constexpr size_t kExecutorThreads = 4;

struct CallbackRecord {
  ProgressCallback progress;
  TextCallback error;
  CompleteCallback complete;
  TextCallback status;
};
using Callbacks = std::shared_ptr<const CallbackRecord>;

// The four maps keyed by download id, under one lock. Never destroyed: worker threads and the exit
// hook may reach it late in the process's end.
struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<TransferHandle>> transfers;
  std::map<std::string, Callbacks> callbacks;
  std::map<std::string, int> progress;
  std::map<std::string, std::string> errors;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The object-store pieces. Starts read the manager under the shared side
// of the lock; the teardown takes it away under the exclusive side and
// waits for the transfers without holding the lock.
struct Service {
  std::mutex lock;
  Aws::SDKOptions options;
  std::shared_ptr<Aws::S3::S3Client> client;
  std::unique_ptr<Aws::Utils::Threading::PooledThreadExecutor> executor;
  std::shared_ptr<TransferManager> manager;
};
Service& service() {
  static Service* s = new Service;
  return *s;
}

bool transfers_possible() { return Backend_setup_complete() && Backend_store_live(); }

// A callback that throws ends that call only; the handler goes on.
template <class F, class... A>
void call_quietly(const F& f, const A&... a) {
  if (!f) return;
  try {
    f(a...);
  } catch (...) {
  }
}

Callbacks callbacks_of(const std::string& id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  const auto it = r.callbacks.find(id);
  return it == r.callbacks.end() ? nullptr : it->second;
}

int percentage(uint64_t transferred, uint64_t total) {
  return static_cast<int>(static_cast<float>(transferred) * 100.0f / static_cast<float>(total));
}

const char* status_name(TransferStatus status) {
  switch (status) {
    case TransferStatus::EXACT_OBJECT_ALREADY_EXISTS: return "EXACT_OBJECT_ALREADY_EXISTS";
    case TransferStatus::NOT_STARTED: return "NOT_STARTED";
    case TransferStatus::IN_PROGRESS: return "IN_PROGRESS";
    case TransferStatus::CANCELED: return "CANCELED";
    case TransferStatus::FAILED: return "FAILED";
    case TransferStatus::COMPLETED: return "COMPLETED";
    case TransferStatus::ABORTED: return "ABORTED";
  }
  return "";
}

void forget_transfer(const std::string& id, const char* error) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.progress.erase(id);
  r.transfers.erase(id);
  if (error) r.errors[id] = error;
}

void on_download_progress(const TransferManager*, const HandlePtr& handle) {
  const uint64_t total = handle->GetBytesTotalSize();
  if (total == 0) return;
  const int pct = percentage(handle->GetBytesTransferred(), total);
  Callbacks cb;
  bool report = false;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    const auto it = r.callbacks.find(handle->GetKey());
    if (it == r.callbacks.end()) return;
    // 0 % is never reported: a download that starts again under the same id
    // before the last one's entries are gone would otherwise report 0 after
    // that one's 100.
    if (pct % 5 == 0 && pct > 0) {
      const auto last = r.progress.find(handle->GetKey());
      if ((last == r.progress.end() ? 0 : last->second) != pct) {
        r.progress[handle->GetKey()] = pct;
        report = true;
      }
    }
    cb = it->second;
  }
  if (report) call_quietly(cb->progress, pct);
  if (pct >= 100) call_quietly(cb->progress, 100);
}

void on_status(const TransferManager*, const HandlePtr& handle) {
  const TransferStatus status = handle->GetStatus();
  const std::string& id = handle->GetKey();
  const Callbacks cb = callbacks_of(id);
  if (!cb) return;
  switch (status) {
    case TransferStatus::EXACT_OBJECT_ALREADY_EXISTS:
    case TransferStatus::NOT_STARTED:
    case TransferStatus::IN_PROGRESS:
      call_quietly(cb->status, std::string(status_name(status)));
      break;
    case TransferStatus::CANCELED:
      call_quietly(cb->status, std::string("CANCELED"));
      forget_transfer(id, "Cancelled");
      break;
    case TransferStatus::FAILED: {
      call_quietly(cb->status, std::string("FAILED"));
      const std::string message = handle->GetLastError().GetMessage();
      forget_transfer(id, message.c_str());
      break;
    }
    case TransferStatus::COMPLETED:
      handle->WaitUntilFinished();
      std::this_thread::sleep_for(kSettlePause);
      call_quietly(cb->status, std::string("COMPLETED"));
      call_quietly(cb->complete);
      forget_transfer(id, nullptr);
      break;
    case TransferStatus::ABORTED:
      call_quietly(cb->status, std::string("ABORTED"));
      forget_transfer(id, "Aborted");
      break;
  }
}

void on_error(const TransferManager*, const HandlePtr& handle, const Aws::Client::AWSError& error) {
  const Callbacks cb = callbacks_of(handle->GetKey());
  if (!cb) return;
  call_quietly(cb->error, error.GetMessage());
  forget_transfer(handle->GetKey(), nullptr);
}

// The common steps of both starts; null when the service is gone.
std::shared_ptr<TransferHandle> start_transfer(const StoreAssetDownloadArgs& args, CallbackRecord record) {
  std::shared_ptr<TransferHandle> handle;
  {
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.lock);
    if (!s.manager) return nullptr;
    handle = s.manager->DownloadFile(kBucket, args.cloud_relative_path, args.output_file_name);
  }
  Callbacks replaced = std::make_shared<const CallbackRecord>(std::move(record));
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.callbacks[handle->GetKey()].swap(replaced);
  }
  return handle;
}

std::vector<std::shared_ptr<TransferHandle>> registered_transfers() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  std::vector<std::shared_ptr<TransferHandle>> out;
  for (const auto& [id, h] : r.transfers) out.push_back(h);
  return out;
}

std::shared_ptr<TransferHandle> registered_transfer(const std::string& id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  const auto it = r.transfers.find(id);
  return it == r.transfers.end() ? nullptr : it->second;
}

}  // namespace

bool Store_start(const DeploymentSettings& settings) {
  Service& s = service();
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.client) return true;
  s.options.loggingOptions.logLevel = Aws::LogLevel::Off;
  Aws::InitAPI(s.options);
  Aws::Client::ClientConfiguration config;
  config.scheme = "https";
  config.region = "auto";
  config.endpointOverride = settings.store_endpoint;
#ifdef BRIM_BACKEND_TEST_BUILD
  if (const char* ca = std::getenv("BRIM_BACKEND_TEST_CA_FILE"); ca && ca[0] != '\0') config.caFile = ca;
#endif
  s.client = std::make_shared<Aws::S3::S3Client>(
      Aws::Auth::AWSCredentials(settings.store_key_id, settings.store_secret), config,
      Aws::S3::PayloadSigningPolicy::Never, true);
  s.executor = std::make_unique<Aws::Utils::Threading::PooledThreadExecutor>(kExecutorThreads);
  Aws::Transfer::TransferManagerConfiguration tm(s.executor.get());
  tm.s3Client = s.client;
  tm.downloadProgressCallback = on_download_progress;
  tm.transferStatusUpdatedCallback = on_status;
  tm.errorCallback = on_error;
  s.manager = TransferManager::Create(tm);
  return true;
}

void Store_teardown() {
  Store_cancel_all_downloads_and_wait();
  Service& s = service();
  std::shared_ptr<TransferManager> manager;
  std::unique_ptr<Aws::Utils::Threading::PooledThreadExecutor> executor;
  std::shared_ptr<Aws::S3::S3Client> client;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    manager = std::move(s.manager);
    executor = std::move(s.executor);
    client = std::move(s.client);
  }
  if (!client) return;
  // Blocking starts are not in the transfers map: cancel them here, and let
  // every handler end before the library goes.
  if (manager) {
    manager->CancelAll();
    manager->WaitUntilAllFinished();
  }
  manager.reset();
  executor.reset();
  client.reset();
  Aws::ShutdownAPI(s.options);
}

void Store_clear_registries() {
  Registry& r = registry();
  std::map<std::string, std::shared_ptr<TransferHandle>> transfers;
  std::map<std::string, Callbacks> callbacks;
  {
    std::lock_guard<std::mutex> lock(r.lock);
    transfers.swap(r.transfers);
    callbacks.swap(r.callbacks);
    r.progress.clear();
  }
}

void Store_start_downloading_asset_files(const StoreAssetDownloadArgs& args, const ProgressCallback& on_progress,
                                         const TextCallback& on_error_cb, const TextCallback& on_status_cb,
                                         const CompleteCallback& on_complete) {
  const char* refused = Store_is_downloading_args(args) ? "Already downlaoding"
                        : !transfers_possible()         ? kNotInitialized
                        : args.output_file_name.empty() ? "Output file name is empty"
                                                        : nullptr;
  std::shared_ptr<TransferHandle> handle;
  if (!refused) {
    handle = start_transfer(args, CallbackRecord{on_progress, on_error_cb, on_complete, on_status_cb});
    if (!handle) refused = kNotInitialized;
  }
  if (refused) {
    if (!on_error_cb) throw std::runtime_error(refused);
    on_error_cb(refused);
    return;
  }
  handle->WaitUntilFinished();
}

std::string Store_start_downloading_asset_files_non_blocking(const StoreAssetDownloadArgs& args) {
  if (Store_is_downloading_args(args)) return "already downloading";
  if (!transfers_possible()) return kNotInitializedShort;
  if (args.output_file_name.empty()) return "no out file name";
  std::shared_ptr<TransferHandle> handle = start_transfer(args, CallbackRecord{});
  if (!handle) return kNotInitializedShort;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.transfers[handle->GetKey()] = handle;
  return {};
}

void Store_cancel_all_downloads() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  for (const auto& [id, h] : r.transfers) h->Cancel();
}

void Store_cancel_all_downloads_and_wait() {
  Store_cancel_all_downloads();
  for (const auto& h : registered_transfers()) h->WaitUntilFinished();
  std::this_thread::sleep_for(kSettlePause);
  Registry& r = registry();
  std::map<std::string, std::shared_ptr<TransferHandle>> gone;
  std::lock_guard<std::mutex> lock(r.lock);
  gone.swap(r.transfers);
}

bool Store_cancel_download(const std::string& download_id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  const auto it = r.transfers.find(download_id);
  if (it == r.transfers.end()) return false;
  it->second->Cancel();
  return true;
}

bool Store_cancel_download_and_wait(const std::string& download_id) {
  if (!Store_cancel_download(download_id)) return false;
  const std::shared_ptr<TransferHandle> h = registered_transfer(download_id);
  if (!h) return false;
  h->WaitUntilFinished();
  return true;
}

bool Store_is_downloading_id(const std::string& download_id) {
  const std::shared_ptr<TransferHandle> h = registered_transfer(download_id);
  return h && h->GetStatus() == TransferStatus::IN_PROGRESS;
}

bool Store_is_downloading_args(const StoreAssetDownloadArgs& args) {
  return Store_is_downloading_id(args.cloud_relative_path);
}

int Store_num_active_downloads() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  return static_cast<int>(r.transfers.size());
}

int Store_get_download_percentage(const std::string& download_id) {
  const std::shared_ptr<TransferHandle> h = registered_transfer(download_id);
  if (!h || h->GetBytesTotalSize() == 0) return 0;
  return std::clamp(percentage(h->GetBytesTransferred(), h->GetBytesTotalSize()), 0, 100);
}

std::string Store_get_download_status(const std::string& download_id) {
  const std::shared_ptr<TransferHandle> h = registered_transfer(download_id);
  return h ? status_name(h->GetStatus()) : "";
}

std::vector<std::string> Store_get_active_downloads() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  std::vector<std::string> ids;
  for (const auto& [id, h] : r.transfers) ids.push_back(id);
  return ids;
}

bool Store_has_error(const std::string& download_id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  return r.errors.count(download_id) != 0;
}

std::string Store_get_error(const std::string& download_id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  const auto it = r.errors.find(download_id);
  return it == r.errors.end() ? std::string() : it->second;
}

std::string StoreAssetDownloadArgs_repr(const StoreAssetDownloadArgs& a) {
  return "<StoreAssetDownloadArgs>[email: " + a.email + ", provider_id: " + a.provider_id + ", pack_id: " +
         a.pack_id + ", asset_id: " + a.asset_id + ", output_file_name: " + a.output_file_name + "]";
}

}  // namespace pyzw_backend
