// A peer run as a child process that prints the seconds of each of its
// runs, one per line: each becomes the manual time of one iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace bench_peer {

inline void TimePeerRuns(benchmark::State& State, const std::string& Command) {
  FILE* P = popen(Command.c_str(), "r");
  if (!P) {
    State.SkipWithError("peer did not start");
    return;
  }
  for (auto _ : State) {
    double Seconds = 0;
    if (std::fscanf(P, "%lf", &Seconds) != 1) {
      State.SkipWithError("peer gave no time");
      break;
    }
    State.SetIterationTime(Seconds);
  }
  pclose(P);
}

}  // namespace bench_peer
