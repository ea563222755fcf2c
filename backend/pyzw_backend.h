// pyzw_backend: the editor's Python door to the online services (tagging
// through a chat-completions endpoint, store downloads, analytics records).
// This header is the module's contract; backend_module.cpp binds it for
// Python and holds no behaviour of its own. Every function here runs on the
// calling thread; none touches Python objects except through the callbacks
// it is handed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pyzw_backend {

struct DeploymentSettings;  // backend_settings.h

// What a tagging call answers: a success carries the answer in `outcome`
// and an empty `errorMessage`; a failure the reason and an empty `outcome`.
struct Result {
  bool success = false;
  std::string errorMessage;
  std::string outcome;
};
Result Result_success(std::string outcome);
Result Result_failure(std::string message);

// What identifies one asset download; `cloud_relative_path` is its id.
struct StoreAssetDownloadArgs {
  std::string email;
  std::string provider_id;
  std::string pack_id;
  std::string asset_id;
  std::string price_id;
  std::string cloud_relative_path;
  std::string output_file_name;
};
std::string StoreAssetDownloadArgs_repr(const StoreAssetDownloadArgs& args);

// ---- lifecycle (lifecycle.cpp) -------------------------------------------
// Runs the one-time set-up unless the module is initialised; after a
// shutdown it brings the object-store pieces and the HTTP library's global
// state back. The deployment settings are read from the environment right
// after the driver step. A set-up step that throws (a missing setting among
// them) leaves the module uninitialised, and for good once the database
// driver exists.
void Backend_initialize();
// Cancels and waits for every download, releases the object store and the
// HTTP library's global state, prints "Shutdown zw_backend!" on the C
// runtime's standard output. Does nothing when not initialised.
void Backend_shutdown();
bool Backend_is_initialized();
// Set by the last step of the one-time set-up, never cleared.
bool Backend_setup_complete();
// Whether the object-store pieces exist now: false before the set-up, after
// a shutdown, and while the store's set-up step creates nothing.
bool Backend_store_live();
// Non-empty and not starting with '0' in BRIM_BACKEND_DIAGNOSTICS, read on
// every call.
bool Backend_diagnostics_enabled();

// ---- tagging (tagging_client.cpp) ----------------------------------------
// Probes the route a tagging request would take.
Result Tagging_check_openai_is_reachable();
// Posts the grid image (base64 JPEG) with the prompt for grid / cell assets.
// Throws std::runtime_error (the parser's message) when the answer is not
// JSON; every other failure is a failure Result.
Result Tagging_tag_assets_from_image(const std::string& image, int cell, int grid);
// The request body of a tagging call: compact JSON, members in byte order.
std::string Tagging_request_body(const std::string& image, int count, const std::string& model);
std::string Tagging_get_openai_proxy();
void Tagging_set_openai_proxy(const std::string& url);

// ---- store (store_downloads.cpp) -----------------------------------------
using ProgressCallback = std::function<void(int)>;
using TextCallback = std::function<void(const std::string&)>;
using CompleteCallback = std::function<void()>;

// Creates the object-store client, executor and transfer manager from the
// settings; returns whether they are live afterwards.
bool Store_start(const DeploymentSettings& settings);
// Cancels and waits for every download, blocking ones too, lets every
// handler end, then releases the pieces Store_start made.
void Store_teardown();
// Empties the transfers, progress and callbacks registries (errors stay).
void Store_clear_registries();

// Reports a refused start through `on_error`; throws std::runtime_error
// with the reason when `on_error` is empty. The download goes to a
// temporary file beside `output_file_name` that replaces it only on
// completion; returns once the transfer's status is final, which can be
// before the last callbacks ran.
void Store_start_downloading_asset_files(const StoreAssetDownloadArgs& args, const ProgressCallback& on_progress,
                                         const TextCallback& on_error, const TextCallback& on_status,
                                         const CompleteCallback& on_complete);
// The empty text when the download started, else the reason.
std::string Store_start_downloading_asset_files_non_blocking(const StoreAssetDownloadArgs& args);
bool Store_cancel_download(const std::string& download_id);
bool Store_is_downloading_id(const std::string& download_id);
bool Store_is_downloading_args(const StoreAssetDownloadArgs& args);
void Store_cancel_all_downloads();
void Store_cancel_all_downloads_and_wait();
bool Store_cancel_download_and_wait(const std::string& download_id);
int Store_num_active_downloads();
int Store_get_download_percentage(const std::string& download_id);
std::string Store_get_download_status(const std::string& download_id);
std::vector<std::string> Store_get_active_downloads();
bool Store_has_error(const std::string& download_id);
std::string Store_get_error(const std::string& download_id);

// ---- analytics (analytics_records.cpp) -----------------------------------
// Creates the database driver instance (the first set-up step).
void Analytics_create_driver();
bool Analytics_driver_exists();
// Creates the client pool; throws when the connection string is refused.
void Analytics_create_pool(const DeploymentSettings& settings);
int Analytics_upload(const std::vector<std::string>& json_objects);
bool Analytics_was_error();
std::string Analytics_get_last_error_msg();
void Analytics_register_qa(const std::string& email, const std::string& q, const std::string& a,
                           const std::string& type);
void Analytics_register_qa_rate(const std::string& email, const std::string& q, const std::string& a, int rating);
void Analytics_register_qa_with_rating(const std::string& email, const std::string& q, const std::string& a,
                                       const std::string& type, int rating);

}  // namespace pyzw_backend
