// The activity stamp every received chunk takes, against the Boost call whose
// value it gives.
#include <benchmark/benchmark.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <TQRDevice/DeviceClock.h>

namespace {

void BM_MicrosecLocal(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tqr::clock::MicrosecLocal());
}

void BM_BoostMicrosecLocalTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(boost::posix_time::microsec_clock::local_time());
}

}  // namespace

BENCHMARK(BM_MicrosecLocal)->Name("clock/microsec_local");
BENCHMARK(BM_BoostMicrosecLocalTime)->Name("clock/boost_microsec_local_time");
