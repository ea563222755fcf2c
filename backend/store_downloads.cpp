// Store asset downloads. The object-store client is not linked yet: its
// start-up makes nothing, so the store never counts as live, and every
// function answers as before the one-time set-up, from empty registries.
#include <stdexcept>

#include "pyzw_backend.h"

namespace pyzw_backend {
namespace {

// Starts run only when the set-up finished and the object-store pieces
// exist now, so nothing runs against pieces a shutdown released.
bool transfers_possible() { return Backend_setup_complete() && Backend_store_live(); }

constexpr const char* kNotInitialized = "Database is not initialized";
constexpr const char* kNotInitializedShort = "database is not initialized";

}  // namespace

bool Store_start() { return false; }
void Store_teardown() { Store_cancel_all_downloads_and_wait(); }
void Store_clear_registries() {}

void Store_start_downloading_asset_files(const StoreAssetDownloadArgs& args, const ProgressCallback&,
                                         const TextCallback& on_error, const TextCallback&, const CompleteCallback&) {
  const char* refused = Store_is_downloading_args(args) ? "Already downlaoding"
                        : !transfers_possible()         ? kNotInitialized
                        : args.output_file_name.empty() ? "Output file name is empty"
                                                        : kNotInitialized;
  if (!on_error) throw std::runtime_error(refused);
  on_error(refused);
}

std::string Store_start_downloading_asset_files_non_blocking(const StoreAssetDownloadArgs& args) {
  if (Store_is_downloading_args(args)) return "already downloading";
  if (!transfers_possible()) return kNotInitializedShort;
  if (args.output_file_name.empty()) return "no out file name";
  return kNotInitializedShort;
}

bool Store_cancel_download(const std::string&) { return false; }
bool Store_is_downloading_id(const std::string&) { return false; }
bool Store_is_downloading_args(const StoreAssetDownloadArgs& args) {
  return Store_is_downloading_id(args.cloud_relative_path);
}
void Store_cancel_all_downloads() {}
void Store_cancel_all_downloads_and_wait() { Store_cancel_all_downloads(); }
bool Store_cancel_download_and_wait(const std::string& download_id) { return Store_cancel_download(download_id); }
int Store_num_active_downloads() { return 0; }
int Store_get_download_percentage(const std::string&) { return 0; }
std::string Store_get_download_status(const std::string&) { return {}; }
std::vector<std::string> Store_get_active_downloads() { return {}; }
bool Store_has_error(const std::string&) { return false; }
std::string Store_get_error(const std::string&) { return {}; }

}  // namespace pyzw_backend

namespace pyzw_backend {

std::string StoreAssetDownloadArgs_repr(const StoreAssetDownloadArgs& a) {
  return "<StoreAssetDownloadArgs>[email: " + a.email + ", provider_id: " + a.provider_id + ", pack_id: " +
         a.pack_id + ", asset_id: " + a.asset_id + ", output_file_name: " + a.output_file_name + "]";
}

}  // namespace pyzw_backend
