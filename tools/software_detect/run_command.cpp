// Asking a program for its output: a direct start, never a command line
// handed to a shell, so no text in a path can run anything else.
#include <cstdlib>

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

}  // namespace software_detect
