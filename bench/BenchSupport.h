// Helpers shared by the benchmarks: allocation counters per operation and a
// quiet standard output for code that logs on every call.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "AllocCounter.h"

namespace tqr {
namespace bench {

// Publishes what the timed part of a benchmark allocated as counters per
// iteration ("allocs", "alloc_bytes"). Set-up inside the loop goes between
// Pause and Resume, outside PauseTiming/ResumeTiming so that the framework's
// own bookkeeping is left out too.
class AllocReport {
  public:
    explicit AllocReport(benchmark::State& state) : state_(state) {}
    ~AllocReport() {
        const alloc::Counts used = meter_.Total();
        state_.counters["allocs"] = benchmark::Counter(static_cast<double>(used.allocations),
                                                       benchmark::Counter::kAvgIterations);
        state_.counters["alloc_bytes"] =
            benchmark::Counter(static_cast<double>(used.bytes), benchmark::Counter::kAvgIterations);
    }
    AllocReport(const AllocReport&) = delete;
    AllocReport& operator=(const AllocReport&) = delete;

    void Pause() { meter_.Pause(); }
    void Resume() { meter_.Resume(); }

  private:
    benchmark::State& state_;
    alloc::Meter meter_;
};

// Points file descriptor 1 at /dev/null for its lifetime, so that code
// writing to standard output still pays for the writes but the console shows
// only the results.
class QuietStdout {
  public:
    QuietStdout() {
        Flush();
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout() {
        Flush();
        if (saved_ >= 0) {
            ::dup2(saved_, STDOUT_FILENO);
            ::close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    static void Flush() {
        std::cout.flush();
        std::fflush(stdout);
    }
    int saved_ = -1;
};

}  // namespace bench
}  // namespace tqr
