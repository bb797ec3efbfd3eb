// SPModbus request/reply exchanges. The harness appends the reply's CRC, so
// mutation works on replies the device can accept.
//
// Input (multi-byte fields big-endian):
//   header   bits 0-1: slave 1, 0 (broadcast), 17 or 247
//   records, until the input runs out:
//     op     bits 0-2: request FC 1, 2, 3, 4, 5, 6, 15, 16
//            bit 3: the reply goes as given, no CRC appended
//            bit 4: no new request; the bytes go against the outstanding one
//            bits 5-7: chunking (0 one chunk, 1 byte by byte, k chunks of k)
//     addr   2 bytes, start address
//     field  2 bytes, the quantity as a signed 16-bit value, or the coil
//            status / register value of FC 5 and 6
//     len    1 byte, then len bytes of reply (without its CRC)
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <TQRDevice/TQRDevice.h>

#include "FuzzInput.h"

namespace {

constexpr std::array<int, 8> kFunctions = {1, 2, 3, 4, 5, 6, 15, 16};

// Accepted replies handed to on_data and rejected ones, by function code.
std::array<unsigned long, 17> g_delivered{};
std::array<unsigned long, 17> g_rejected{};

[[noreturn]] void Fail(const char* what, int function, int kind, int count) {
    std::fprintf(stderr, "modbus harness: %s (function %d, kind %d, count %d)\n", what, function,
                 kind, count);
    std::abort();
}

class FuzzModbus : public SPModbus {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    bool on_data(int kind, int count) override {
        // What each function may hand over: a kind and a count that fit the
        // tables the driver is about to read.
        int want_kind = kKindRegisters;
        int most = 0;
        switch (function_) {
            case 1:
            case 2:
                want_kind = kKindBits;
                // A quantity below 0 stores nothing.
                most = nb_ < 0 ? 0 : nb_ < kMaxReadBits ? nb_ : kMaxReadBits;
                break;
            case 3:
            case 4:
                most = kMaxReadRegisters;
                break;
            case 5:
            case 6:
                most = 1;
                break;
            case 15:
            case 16:
                most = 2;
                break;
            default:
                Fail("on_data after an unknown request", function_, kind, count);
        }
        if (kind != want_kind || count < 0 || count > most)
            Fail("on_data out of bounds", function_, kind, count);
        unsigned sum = 0;
        for (int i = 0; i < count; ++i) sum += kind == kKindBits ? tab_bits_[i] : tab_registers_[i];
        if (kind == kKindBits && sum > static_cast<unsigned>(count))
            Fail("coil value other than 0 or 1", function_, kind, count);
        ++g_delivered[static_cast<std::size_t>(function_)];
        return true;
    }
    bool on_error() override {
        ++g_rejected[static_cast<std::size_t>(function_)];
        return false;
    }
};

// Request data for the multiple writes.
struct WriteSources {
    std::array<unsigned char, SPModbus::kMaxWriteBits> coils{};
    std::array<unsigned short, SPModbus::kMaxWriteRegisters> regs{};
    WriteSources() {
        for (std::size_t i = 0; i < coils.size(); ++i) coils[i] = static_cast<unsigned char>(i % 3);
        for (std::size_t i = 0; i < regs.size(); ++i)
            regs[i] = static_cast<unsigned short>(0x1111u * (i % 16));
    }
};

void Request(FuzzModbus& dev, int function, int addr, int field) {
    static const WriteSources src;
    switch (function) {
        case 1:
            dev.modbus_read_bits(addr, field);
            break;
        case 2:
            dev.modbus_read_input_bits(addr, field);
            break;
        case 3:
            dev.modbus_read_registers(addr, field);
            break;
        case 4:
            dev.modbus_read_input_registers(addr, field);
            break;
        case 5:
            dev.modbus_write_bit(addr, field);
            break;
        case 6:
            dev.modbus_write_register(addr, field);
            break;
        case 15:
            dev.modbus_write_bits(addr, field, src.coils.data());
            break;
        default:
            dev.modbus_write_registers(addr, field, src.regs.data());
            break;
    }
}

}  // namespace

extern "C" int TqrFuzzReplayVerdict(void) {
    int missing = 0;
    for (int f : kFunctions) {
        const unsigned long n = g_delivered[static_cast<std::size_t>(f)];
        std::fprintf(stderr,
                     "modbus replay: FC %d accepted replies delivered: %lu, rejected: %lu\n", f, n,
                     g_rejected[static_cast<std::size_t>(f)]);
        if (n == 0) {
            std::fprintf(stderr, "modbus replay: no accepted reply of FC %d reached on_data\n", f);
            missing = 1;
        }
    }
    return missing;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    static constexpr int kSlaves[] = {1, 0, 17, 247};

    tqrfuzz::Reader in{data, size};
    FuzzModbus dev;
    dev.set_peer_addr(kSlaves[in.Byte() & 3]);

    while (!in.Empty()) {
        const unsigned op = in.Byte();
        const int function = kFunctions[op & 7];
        const bool raw = (op & 0x08) != 0;
        const bool keep_request = (op & 0x10) != 0;
        const unsigned chunking = op >> 5;
        const int addr = static_cast<int>(in.Word());
        const int field = in.SignedWord();
        std::vector<std::uint8_t> reply = in.Take(in.Byte());

        if (!keep_request) Request(dev, function, addr, field);
        if (!raw) {
            const std::uint16_t crc =
                _tivu_modbus_rtu_crc16(reply.data(), static_cast<std::uint16_t>(reply.size()));
            reply.push_back(static_cast<std::uint8_t>(crc >> 8));
            reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        }
        tqrfuzz::FeedChunks(reply, chunking,
                            [&](unsigned char* p, unsigned int n) { dev.process(p, n); });
    }
    return 0;
}
