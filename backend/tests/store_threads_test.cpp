// The store under ThreadSanitizer: downloads started, cancelled, queried and
// waited for from several threads at once against the moto test server,
// with the handlers running on the executor's threads. Built with
// -fsanitize=thread; a race makes the run fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pyzw_backend.h"

namespace {

using namespace pyzw_backend;
namespace fs = std::filesystem;

class StoreThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* state = std::getenv("BRIM_BACKEND_S3_STATE");
    const char* certs = std::getenv("BRIM_BACKEND_TEST_CERTS");
    ASSERT_TRUE(state && certs);
    std::ifstream in(std::string(state) + "/moto.json");
    const nlohmann::json j = nlohmann::json::parse(in);
    setenv("BRIM_STORE_ENDPOINT", ("https://localhost:" + std::to_string(j["port"].get<int>())).c_str(), 1);
    setenv("BRIM_STORE_KEY_ID", j["key_id"].get<std::string>().c_str(), 1);
    setenv("BRIM_STORE_SECRET", j["secret"].get<std::string>().c_str(), 1);
    setenv("BRIM_ANALYTICS_URI", "mongodb://127.0.0.1:1/?appname=tsan", 1);
    setenv("BRIM_ANALYTICS_NAMES", "a,b,c,d", 1);
    setenv("BRIM_BACKEND_TEST_CA_FILE", (std::string(certs) + "/ca.pem").c_str(), 1);
    Backend_initialize();
    ASSERT_TRUE(Backend_is_initialized());
  }
  static void TearDownTestSuite() { Backend_shutdown(); }
};

StoreAssetDownloadArgs args_for(const std::string& key, const fs::path& target) {
  StoreAssetDownloadArgs a;
  a.cloud_relative_path = key;
  a.output_file_name = target.string();
  return a;
}

TEST_F(StoreThreads, ConcurrentStartsCancelsAndQueries) {
  const fs::path dir = fs::temp_directory_path() / ("brim-store-tsan-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::atomic<bool> stop{false};
  std::mutex seen_lock;
  std::vector<int> seen_progress;

  // Blocking downloads with callbacks on two threads.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const std::string key = "queue/" + std::to_string(t) + ".bin";
        std::atomic<bool> done{false};
        Store_start_downloading_asset_files(
            args_for(key, dir / ("blocking" + std::to_string(t))),
            [&](int p) {
              std::lock_guard<std::mutex> lock(seen_lock);
              seen_progress.push_back(p);
            },
            [&](const std::string&) { done = true; }, [&](const std::string& s) {
              if (s == "CANCELED" || s == "FAILED") done = true;
            },
            [&] { done = true; });
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // Non-blocking starts and cancels of the same ids on two more threads.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 6; ++round) {
        const std::string key = "queue/" + std::to_string(2 + (round + t) % 4) + ".bin";
        Store_start_downloading_asset_files_non_blocking(args_for(key, dir / ("polled" + std::to_string(t))));
        if (round % 2 == 0) Store_cancel_download(key);
        if (round % 3 == 0) Store_cancel_download_and_wait(key);
      }
    });
  }
  // Queries the whole time.
  std::thread reader([&] {
    while (!stop) {
      for (const std::string& id : Store_get_active_downloads()) {
        Store_get_download_status(id);
        Store_get_download_percentage(id);
        Store_is_downloading_id(id);
        Store_has_error(id);
        Store_get_error(id);
      }
      Store_num_active_downloads();
    }
  });
  for (auto& t : threads) t.join();
  Store_cancel_all_downloads_and_wait();
  stop = true;
  reader.join();

  EXPECT_EQ(Store_num_active_downloads(), 0);
  {
    std::lock_guard<std::mutex> lock(seen_lock);
    for (int p : seen_progress) EXPECT_TRUE(p % 5 == 0 && p >= 5 && p <= 100) << p;
  }
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  for (int t = 0; t < 2; ++t)
    EXPECT_EQ(fs::file_size(dir / ("blocking" + std::to_string(t))), uintmax_t{16} << 20);
  fs::remove_all(dir);
}

}  // namespace
