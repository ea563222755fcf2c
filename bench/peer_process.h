// A benchmark side that lives in a process of its own (another interpreter,
// a peer program): started once with a pipe each way, asked one line at a
// time, stopped by a "stop" line and the end of its input.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench_peer {

class PeerProcess {
 public:
  // argv[0] is the program's path; env holds (name, value) pairs set in the
  // child only.
  PeerProcess(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
    int to[2], from[2];
    if (pipe(to) || pipe(from)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to[0], 0);
      dup2(from[1], 1);
      close(to[1]);
      close(from[0]);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(to[0]);
    close(from[1]);
    in_ = fdopen(to[1], "w");
    out_ = fdopen(from[0], "r");
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() {
    std::fputs("stop\n", in_);
    std::fclose(in_);
    std::fclose(out_);
    waitpid(pid_, nullptr, 0);
  }
  // Sends one line; the answer is read from the returned stream.
  std::FILE* ask(const char* line) {
    std::fputs(line, in_);
    std::fputc('\n', in_);
    std::fflush(in_);
    return out_;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

}  // namespace bench_peer
