// Asking a program for its output: a direct start, never a command line
// handed to a shell, so no text in a path can run anything else.
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/files/files.h"
#include "platform/process/process.h"
#include "software_detect.h"

namespace software_detect {

uint32_t probe_timeout_ms() {
  if (const char* v = std::getenv("BRIM_SD_PROBE_TIMEOUT_MS")) {
    char* end = nullptr;
    const unsigned long ms = std::strtoul(v, &end, 10);
    if (end != v && *end == '\0' && ms > 0 && ms <= 600000) return static_cast<uint32_t>(ms);
  }
  return 10000;
}

std::optional<std::string> run_command(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  std::vector<std::string> host = args;
  host[0] = platform::Files_host_path(args[0]);
  if (host[0].empty()) return std::nullopt;
  platform::ProcessResult r = platform::Process_run(host, probe_timeout_ms());
  if (!r.started || r.timed_out) return std::nullopt;
  return std::move(r.out);
}

std::vector<std::optional<std::string>> probe_versions(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> answers(paths.size());
  std::vector<std::thread> probes;
  probes.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    try {
      probes.emplace_back([&answers, &paths, i] { answers[i] = run_command({paths[i], "--version"}); });
    } catch (const std::system_error&) {
      answers[i] = run_command({paths[i], "--version"});  // no thread to spare: ask it here
    }
  }
  for (std::thread& t : probes) t.join();
  return answers;
}

}  // namespace software_detect
