// The spawn set-up both POSIX runners share (Process_run and
// Process_run_logged): the child's attributes and its argument vector.
#pragma once
#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace platform {

// A group of its own, so a time-out ends whatever the program started too; no
// blocked signals and SIGPIPE back at its default, whatever the caller set.
inline void Process_spawn_attributes(posix_spawnattr_t* attr) {
  posix_spawnattr_init(attr);
  posix_spawnattr_setpgroup(attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(attr, &defaults);
  posix_spawnattr_setflags(attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// argv for posix_spawn: pointers into args, null-terminated.
inline std::vector<char*> Process_spawn_argv(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace platform
#endif
