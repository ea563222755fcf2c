// Process_run_logged through posix_spawn, the log as standard output and error.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "process.h"
#include "spawn_posix.h"

// Spawns the program with its output redirected to the log, then waits for it by polling against a
// steady clock, or by blocking when there is no limit. The spawn attributes put the child in its
// own process group, which is what lets a time-out kill everything in that group with one signal.
extern char** environ;

namespace platform {

int Process_run_logged(const std::vector<std::string>& args, const std::string& log_path, int64_t timeout_ms) {
  if (args.empty() || args[0].empty()) return -1;
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (log >= 0) {
    // The copies made as descriptors 1 and 2 survive the exec, while the log descriptor itself is
    // closed there by O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, log, 1);
    posix_spawn_file_actions_adddup2(&actions, log, 2);
  }
  posix_spawnattr_t attr;
  Process_spawn_attributes(&attr);
  std::vector<char*> argv = Process_spawn_argv(args);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (log >= 0) ::close(log);
  if (rc != 0) return -1;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  int status = 0;
  for (;;) {
    // Without a limit this blocks until the child ends, so the deadline test below is never
    // reached with its zero-length deadline.
    const pid_t w = ::waitpid(pid, &status, timeout_ms > 0 ? WNOHANG : 0);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return -1;
    if (Clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      // Collects the killed child so that it does not remain a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return 124;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL, signal 9, is reported as 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace platform
#endif
