// One 1 GiB object from the moto test server on loopback, fetched three
// ways side by side: pyzw_backend's blocking store download (one transfer,
// one thread), the curl program with the same signed header lines (one
// thread), and boto3's download_file in pyenv's CPython 3.11.7 with its
// default transfer settings (ranged parts on 10 threads) and as one GET on
// one thread.
// Each download goes to a file in the build tree; the rate is the object's
// bytes over the wall time of the call.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aws_s3.h"
#include "peer_process.h"
#include "pyzw_backend.h"
#include "ratio_report.h"

extern char** environ;

namespace {

constexpr const char* kKey = "bench/one_gib.bin";
constexpr int64_t kBytes = int64_t{1} << 30;
const std::string kState = std::string(BRIM_BENCH_WORK_DIR) + "/moto";
const std::string kTarget = std::string(BRIM_BENCH_WORK_DIR) + "/one_gib.bin";
const std::string kCa = std::string(BRIM_BACKEND_TEST_CA_DIR) + "/ca.pem";

int run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server with the bench object, started once and stopped at exit.
struct Server {
  int port = 0;
  std::string key_id, secret;
  bool ok = false;
  Server() {
    const std::string fixture = std::string(BRIM_SOURCE_DIR) + "/backend/tests/moto_fixture.py";
    if (run({"timeout", "900", BRIM_PY311_PYENV_EXE, fixture, "start", kState, BRIM_BACKEND_TEST_CA_DIR, "--bench"}) !=
        0)
      return;
    std::ifstream in(kState + "/moto.json");
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (!j.is_object()) return;
    port = j["port"].get<int>();
    key_id = j["key_id"].get<std::string>();
    secret = j["secret"].get<std::string>();
    ok = true;
  }
  ~Server() {
    run({BRIM_PY311_PYENV_EXE, std::string(BRIM_SOURCE_DIR) + "/backend/tests/moto_fixture.py", "stop", kState});
    std::remove(kTarget.c_str());
  }
};

Server& server() {
  static Server s;
  return s;
}

bool backend_ready() {
  static const bool ready = [] {
    Server& s = server();
    if (!s.ok) return false;
    setenv("BRIM_STORE_ENDPOINT", ("https://localhost:" + std::to_string(s.port)).c_str(), 1);
    setenv("BRIM_STORE_KEY_ID", s.key_id.c_str(), 1);
    setenv("BRIM_STORE_SECRET", s.secret.c_str(), 1);
    setenv("BRIM_ANALYTICS_URI", "mongodb://127.0.0.1:1/?appname=bench", 1);
    setenv("BRIM_ANALYTICS_NAMES", "a,b,c,d", 1);
    setenv("BRIM_BACKEND_TEST_CA_FILE", kCa.c_str(), 1);
    pyzw_backend::Backend_initialize();
    return pyzw_backend::Backend_is_initialized();
  }();
  return ready;
}

void finish(benchmark::State& state, int threads) {
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["threads"] = threads;
}

void BM_store_download_pyzw_backend(benchmark::State& state) {
  if (!backend_ready()) return state.SkipWithError("moto_server or the set-up failed");
  pyzw_backend::StoreAssetDownloadArgs args;
  args.cloud_relative_path = kKey;
  args.output_file_name = kTarget;
  std::string error;
  for (auto _ : state) {
    pyzw_backend::Store_start_downloading_asset_files(
        args, {}, [&](const std::string& e) { error = e; }, {}, {});
    if (!error.empty()) return state.SkipWithError(error.c_str());
  }
  finish(state, 1);
}

void BM_store_download_curl_program(benchmark::State& state) {
  Server& s = server();
  if (!s.ok) return state.SkipWithError("moto_server did not start");
  const std::string host = "assets.localhost:" + std::to_string(s.port);
  for (auto _ : state) {
    Aws::AwsS3SigningInput in;
    in.host = host;
    in.canonical_path = std::string("/") + kKey;
    in.region = "auto";
    in.amz_date = Aws::AwsS3_amz_date_now();
    in.credentials = Aws::Auth::AWSCredentials(s.key_id, s.secret);
    const Aws::AwsS3SignedHeaders h = Aws::AwsS3_sign(in);
    if (run({"curl", "-s", "--fail", "-o", kTarget, "--cacert", kCa, "-H", "X-Amz-Date: " + h.amz_date, "-H",
             "X-Amz-Content-SHA256: " + h.content_sha256, "-H", "Authorization: " + h.authorization,
             "https://" + host + "/" + kKey}) != 0)
      return state.SkipWithError("curl failed");
  }
  finish(state, 1);
}

bench_peer::PeerProcess& boto3() {
  Server& s = server();
  static bench_peer::PeerProcess process({BRIM_PY311_PYENV_EXE, std::string(BRIM_SOURCE_DIR) + "/bench/backend_store_peer.py",
                                          std::to_string(s.port), s.key_id, s.secret, kCa, kTarget},
                                         {{"PYTHONDONTWRITEBYTECODE", "1"}});
  return process;
}

void run_boto3(benchmark::State& state, const char* side, int threads) {
  if (!server().ok) return state.SkipWithError("moto_server did not start");
  for (auto _ : state) {
    double seconds = 0;
    if (std::fscanf(boto3().ask(side), "%lf", &seconds) != 1) return state.SkipWithError("boto3 did not answer");
    state.SetIterationTime(seconds);
  }
  finish(state, threads);
}

void BM_store_download_boto3(benchmark::State& state) { run_boto3(state, "boto3", 10); }
void BM_store_download_boto3_one_thread(benchmark::State& state) { run_boto3(state, "boto3_1", 1); }

BENCHMARK(BM_store_download_pyzw_backend)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_store_download_curl_program)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_store_download_boto3)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_store_download_boto3_one_thread)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"1 GiB download, ours (1 thread) vs curl program (1 thread)",
        "BM_store_download_pyzw_backend/iterations:1/repeats:3/real_time",
        "BM_store_download_curl_program/iterations:1/repeats:3/real_time", true},
       {"1 GiB download, ours (1 thread) vs boto3 download_file (10 threads)",
        "BM_store_download_pyzw_backend/iterations:1/repeats:3/real_time",
        "BM_store_download_boto3/iterations:1/repeats:3/manual_time", true},
       {"1 GiB download, ours (1 thread) vs boto3 download_file (1 thread)",
        "BM_store_download_pyzw_backend/iterations:1/repeats:3/real_time",
        "BM_store_download_boto3_one_thread/iterations:1/repeats:3/manual_time", true}});
}
