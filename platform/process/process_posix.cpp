// Process_run through posix_spawn and a pipe.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "process.h"
#include "spawn_posix.h"

// Spawns the program with a pipe as its standard output, collects what arrives until end of file
// or the deadline, then waits for the program's end under the same deadline. That second wait uses
// a process descriptor if one can be opened and falls back to polling waitpid. Both paths kill the
// child's whole process group on a time-out and reap the child.
extern char** environ;

namespace platform {

namespace {

constexpr size_t kOutputCap = size_t(1) << 20;

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time-out as "wait for ever". Fractions are cut off,
// so 0.9 ms left already counts as none.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ProcessResult Process_run(const std::vector<std::string>& args, uint32_t timeout_ms) {
  ProcessResult r;
  if (args.empty() || args[0].empty()) return r;
  int fds[2];
  // Close-on-exec keeps both ends out of the program; only the copy made as descriptor 1 survives
  // the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return r;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  Process_spawn_attributes(&attr);

  std::vector<char*> argv = Process_spawn_argv(args);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return r;
  }
  r.started = true;

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  bool eof = false;
  // End of file comes only when the last write end is closed, which is why the parent's own copy
  // is closed right after the spawn.
  while (!eof) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // deadline
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
    } else if (r.out.size() < kOutputCap) {
      // Output beyond the cap is still read but dropped, so the program does not block on a full
      // pipe. With 1048000 bytes held, a read of 4096 adds only 576.
      r.out.append(buf, std::min(static_cast<size_t>(n), kOutputCap - r.out.size()));
    }
  }
  ::close(fds[0]);

  // Standard output is closed (or the deadline passed); the program may
  // still be running, so its end is awaited only until the deadline: on a
  // process descriptor where the system has them, else by asking every
  // 200 microseconds.
  int status = 0;
#if defined(SYS_pidfd_open)
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidfd = -1;
#endif
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, remaining_ms(deadline));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    if (ready == 0) {
      ::kill(-pid, SIGKILL);
      r.timed_out = true;
    }
    // The child has ended or was just killed, so this wait is short. Had poll itself failed, the
    // loop below would take over.
    if (ready >= 0) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return r;
    }
  }
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    // Any error other than an interruption means there is no child left to wait for.
    if (w == pid || (w < 0 && errno != EINTR)) break;
    if (remaining_ms(deadline) == 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return r;
}

}  // namespace platform
#endif
