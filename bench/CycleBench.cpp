// One whole polling cycle of each serial protocol, from building the request
// to the driver's reply handler. Bytes per second count the request and the
// reply together: what crosses the line.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchSupport.h"
#include "CycleKit.h"

namespace {

namespace cycle = tqr::cycle;
using tqr::bench::AllocReport;

// The rig and the reply are built once, before the timing, so an iteration pays only for the cycle
// itself. The registrations below pass chunk 0 for a reply in one piece and 1 for byte by byte.
void BM_ModbusCycle(benchmark::State& state, int registers, std::size_t chunk) {
    cycle::Rig<cycle::ModbusDriver> rig;
    std::vector<std::uint8_t> reply = cycle::ReadRegistersReply(registers);
    // Warm-up, and proof that the cycle works before it is timed.
    if (!cycle::ModbusCycle(rig.device, registers, reply.data(), reply.size(), chunk)) {
        state.SkipWithError("the Modbus cycle did not reach on_data");
        return;
    }
    // Taken after the warm-up, so that its reply is not counted among the timed ones.
    const std::uint64_t replies_before = rig.device.replies;
    {
        // The inner block ends the life of allocs before the checks below run.
        AllocReport allocs(state);
        for (auto _ : state) {
            const bool ok =
                cycle::ModbusCycle(rig.device, registers, reply.data(), reply.size(), chunk);
            // A failed cycle does not stop the loop; DoNotOptimize only keeps the result from
            // being discarded. Failures show up in the counters afterwards.
            benchmark::DoNotOptimize(ok);
        }
    }
    // Every iteration must add exactly one reply, so 1000 iterations need a difference of 1000.
    // The error count has no baseline: an error during the warm-up fails the run too.
    if (rig.device.replies - replies_before != static_cast<std::uint64_t>(state.iterations()) ||
        rig.device.errors != 0) {
        state.SkipWithError("a timed Modbus cycle failed");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(rig.controller->sent_length + reply.size()));
}

// The name gives the reply's length, the argument the register count. Ten registers make 3 header
// bytes, 20 data bytes and 2 CRC bytes, so 25; 125 registers make 3 + 250 + 2 = 255.
BENCHMARK_CAPTURE(BM_ModbusCycle, reply25_one_chunk, 10, 0)->Name("modbus_cycle/reply25_one_chunk");
BENCHMARK_CAPTURE(BM_ModbusCycle, reply25_byte_by_byte, 10, 1)
    ->Name("modbus_cycle/reply25_byte_by_byte");
BENCHMARK_CAPTURE(BM_ModbusCycle, reply255_one_chunk, 125, 0)
    ->Name("modbus_cycle/reply255_one_chunk");
BENCHMARK_CAPTURE(BM_ModbusCycle, reply255_byte_by_byte, 125, 1)
    ->Name("modbus_cycle/reply255_byte_by_byte");

void BM_PowerCycle(benchmark::State& state, int info_bytes, std::size_t chunk) {
    cycle::Rig<cycle::PMBusDriver> rig;
    std::vector<std::uint8_t> reply = cycle::PowerReply(info_bytes);
    // The same info_bytes sizes the reply and is the length PowerCycle is told to expect, so the
    // two cannot drift apart.
    const unsigned expected = static_cast<unsigned>(info_bytes);
    if (!cycle::PowerCycle(rig.device, reply.data(), reply.size(), chunk, expected)) {
        state.SkipWithError("the power-supply cycle did not reach process_data");
        return;
    }
    const std::uint64_t replies_before = rig.device.replies;
    {
        AllocReport allocs(state);
        for (auto _ : state) {
            const bool ok =
                cycle::PowerCycle(rig.device, reply.data(), reply.size(), chunk, expected);
            benchmark::DoNotOptimize(ok);
        }
    }
    if (rig.device.replies - replies_before != static_cast<std::uint64_t>(state.iterations()) ||
        rig.device.errors != 0) {
        state.SkipWithError("a timed power-supply cycle failed");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(rig.controller->sent_length + reply.size()));
}

// Here the name carries info_bytes, whereas the Modbus names carry the length of the whole reply.
BENCHMARK_CAPTURE(BM_PowerCycle, info100_one_chunk, 100, 0)->Name("power_cycle/info100_one_chunk");
BENCHMARK_CAPTURE(BM_PowerCycle, info100_byte_by_byte, 100, 1)
    ->Name("power_cycle/info100_byte_by_byte");
BENCHMARK_CAPTURE(BM_PowerCycle, info250_one_chunk, 250, 0)->Name("power_cycle/info250_one_chunk");

}  // namespace
