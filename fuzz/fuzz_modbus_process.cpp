// SPModbus::process after each kind of request, fed in chunks whose sizes come
// from the input.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <TQRDevice/TQRDevice.h>

namespace {
class FuzzModbus : public SPModbus {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    bool on_data(int kind, int count) override {
        // Touch what the driver would read so that bad counts show up.
        unsigned sum = 0;
        if (kind == 0) {
            for (int i = 0; i < count; ++i) sum += tab_bits_[i];
        } else {
            for (int i = 0; i < count; ++i) sum += tab_registers_[i];
        }
        return sum != 0xFFFFFFFFu;
    }
    bool on_error() override { return false; }
};

// Gives the input out piece by piece; zeros once it runs dry.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int Word() { return (Byte() << 8) | Byte(); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = std::freopen("/dev/null", "w", stdout);
    (void)quiet;
    Reader in{data, size};
    FuzzModbus dev;
    dev.set_peer_addr(in.Byte() % 3 == 0 ? 0 : 1);

    uint8_t coils[2000] = {};
    uint16_t regs[125] = {};
    const int addr = in.Word();
    const int nb = in.Word() % 2100 - 50;  // a little below 0 and past the limits
    switch (in.Byte() % 8) {
        case 0:
            dev.modbus_read_bits(addr, nb);
            break;
        case 1:
            dev.modbus_read_input_bits(addr, nb);
            break;
        case 2:
            dev.modbus_read_registers(addr, nb % 130);
            break;
        case 3:
            dev.modbus_read_input_registers(addr, nb % 130);
            break;
        case 4:
            dev.modbus_write_bit(addr, nb);
            break;
        case 5:
            dev.modbus_write_register(addr, nb);
            break;
        case 6:
            dev.modbus_write_bits(addr, nb % 1970, coils);
            break;
        default:
            dev.modbus_write_registers(addr, nb % 125, regs);
            break;
    }

    // The rest is the reply, cut into chunks of sizes 1..16 by a leading byte.
    while (in.n > 0) {
        size_t chunk = (in.Byte() % 16) + 1;
        if (chunk > in.n) chunk = in.n;
        std::vector<uint8_t> bytes(in.p, in.p + chunk);
        in.p += chunk;
        in.n -= chunk;
        dev.process(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
    return 0;
}
