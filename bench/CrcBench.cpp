// The library's Modbus CRC-16 (the exported crc16 and the support code's
// table routine) against boost::crc_optimal and a bitwise loop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>

#include <TQRDevice/Utilities.h>
#include <TQRSPProcessor/tivu_modbus.h>

#include "BenchSupport.h"
#include "support/ReferenceCrc.h"

namespace {

using tqr::bench::AllocReport;

// Every variant returns the CRC register; the library's two routines return
// it byte-swapped (first wire byte high), so they are swapped back.
std::uint16_t Swap(std::uint16_t v) {
    return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

std::uint16_t ViaCrc16(std::uint8_t* data, std::size_t n) {
    return Swap(crc16(data, static_cast<unsigned short>(n)));
}

std::uint16_t ViaTivu(std::uint8_t* data, std::size_t n) {
    return Swap(_tivu_modbus_rtu_crc16(data, static_cast<std::uint16_t>(n)));
}

std::uint16_t ViaBoost(std::uint8_t* data, std::size_t n) {
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(data, n);
    return static_cast<std::uint16_t>(crc.checksum());
}

std::uint16_t ViaBitwise(std::uint8_t* data, std::size_t n) {
    return ReferenceModbusCrc(data, n);
}

std::vector<std::uint8_t> Payload(std::size_t n) {
    std::vector<std::uint8_t> data(n);
    std::uint32_t x = 0x12345678u;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

template <std::uint16_t (*Crc)(std::uint8_t*, std::size_t)>
void BM_Crc(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> data = Payload(n);
    // A fast wrong CRC must not make it into the table.
    if (Crc(data.data(), n) != ReferenceModbusCrc(data.data(), n)) {
        state.SkipWithError("CRC differs from the bitwise reference");
        return;
    }
    {
        AllocReport allocs(state);
        for (auto _ : state) {
            // The buffer counts as changed on every round, so no variant can
            // hoist its work out of the loop.
            benchmark::DoNotOptimize(data.data());
            const std::uint16_t crc = Crc(data.data(), n);
            benchmark::DoNotOptimize(crc);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(n));
}

BENCHMARK_TEMPLATE(BM_Crc, ViaCrc16)->Name("crc/crc16")->Arg(8)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Crc, ViaTivu)->Name("crc/_tivu_modbus_rtu_crc16")->Arg(8)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Crc, ViaBoost)->Name("crc/boost_crc_optimal")->Arg(8)->Arg(64)->Arg(256);
BENCHMARK_TEMPLATE(BM_Crc, ViaBitwise)->Name("crc/bitwise")->Arg(8)->Arg(64)->Arg(256);

}  // namespace
