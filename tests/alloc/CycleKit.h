// One polling cycle of each serial protocol, shared by the allocation test and
// the benchmarks so that both measure the same thing: a controller without
// mocks, small drivers, replies built independently of the library, and the
// cycles themselves. Nothing here allocates once a device is set up.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include <TQRController.h>
#include <TQRDevice/PMBusProtocol.h>
#include <TQRDevice/SPModbus.h>
#include "support/ReferenceCrc.h"

namespace tqr {
namespace cycle {

// A controller whose serial write copies into a fixed buffer. A mock would
// allocate for every call it records and hide the library's own figure.
class WireController : public TQRController {
  public:
    int OpenPort(unsigned, int, int, int) override { return 1; }
    int ClosePort(unsigned) override { return 1; }
    int SendData(unsigned, const unsigned char* data, unsigned length, int) override {
        sent_length = std::min<unsigned>(length, static_cast<unsigned>(sent.size()));
        std::copy(data, data + sent_length, sent.begin());
        ++sends;
        return static_cast<int>(length);
    }
    bool DoBatchCheckThreshold(unsigned, const std::vector<rule_value>& rules) override {
        rules_received += rules.size();
        return true;
    }

    std::array<unsigned char, 1024> sent{};
    unsigned sent_length = 0;
    std::uint64_t sends = 0;
    std::uint64_t rules_received = 0;

  protected:
    void LogLine(const std::string&) override {}
};

// The settings a serial device gets from the controller: line address 1.
inline Json::Value LineConfig() {
    Json::Value config;
    config["appSetting"]["addr"] = 1;
    return config;
}

// ---- Modbus ---------------------------------------------------------------

class ModbusDriver : public SPModbus {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    bool on_data(int kind, int count) override {
        ++replies;
        last_kind = kind;
        last_count = count;
        // Touch every decoded value, as a driver would.
        register_sum = 0;
        for (int i = 0; i < count && i < kMaxReadRegisters; ++i) register_sum += tab_registers_[i];
        return true;
    }
    bool on_error() override {
        ++errors;
        return false;
    }

    std::uint64_t replies = 0;
    std::uint64_t errors = 0;
    int last_kind = -1;
    int last_count = -1;
    std::uint32_t register_sum = 0;
};

// Register i of the simulated slave holds this value.
inline std::uint16_t RegisterValue(int i) {
    return static_cast<std::uint16_t>(0x0101 * (i + 1));
}

inline std::uint32_t RegisterSum(int count) {
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += RegisterValue(i);
    return sum;
}

// Reply of slave 1 to "read `count` holding registers": 5 + 2 * count bytes,
// so 10 registers make 25 bytes and 125 make 255.
inline std::vector<std::uint8_t> ReadRegistersReply(int count) {
    std::vector<std::uint8_t> r = {0x01, 0x03, static_cast<std::uint8_t>(2 * count)};
    for (int i = 0; i < count; ++i) {
        r.push_back(static_cast<std::uint8_t>(RegisterValue(i) >> 8));
        r.push_back(static_cast<std::uint8_t>(RegisterValue(i) & 0xFF));
    }
    return WithReferenceCrc(std::move(r));
}

// One whole poll: the read request built and sent, the reply fed in chunks
// of `chunk` bytes (0: all at once), decoded and handed to on_data. True when
// on_data took exactly this reply.
inline bool ModbusCycle(ModbusDriver& dev, int count, std::uint8_t* reply, std::size_t length,
                        std::size_t chunk) {
    const std::uint64_t before = dev.replies;
    dev.modbus_read_registers(0, count);
    if (chunk == 0) chunk = length;
    for (std::size_t at = 0; at < length; at += chunk) {
        const std::size_t n = std::min(chunk, length - at);
        dev.process(reply + at, static_cast<unsigned int>(n));
    }
    return dev.replies == before + 1 && dev.last_count == count;
}

// ---- Power supply ---------------------------------------------------------

class PMBusDriver : public PMBusProtocol {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    bool process_data() override {
        ++replies;
        // LENID counts INFO characters, two per byte.
        std::uint16_t lenid;
        std::copy(data_ + 4, data_ + 6, reinterpret_cast<std::uint8_t*>(&lenid));
        info_bytes = lenid / 2;
        info_sum = 0;
        for (unsigned i = 0; i < info_bytes; ++i) info_sum += data_[6 + i];
        return true;
    }
    bool process_error() override {
        ++errors;
        return true;
    }

    std::uint64_t replies = 0;
    std::uint64_t errors = 0;
    unsigned info_bytes = 0;
    std::uint32_t info_sum = 0;
};

inline std::uint8_t InfoByte(int i) {
    return static_cast<std::uint8_t>(i * 7 + 3);
}

inline std::uint32_t InfoSum(int count) {
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += InfoByte(i);
    return sum;
}

// A well-formed reply (VER 0x20, ADR 0x01, CID1 0x40, RTN 0) carrying
// `info_bytes` INFO bytes: "~", 12 header characters, the INFO text, four
// CHKSUM characters and CR.
inline std::vector<std::uint8_t> PowerReply(int info_bytes) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned lenid = 2u * static_cast<unsigned>(info_bytes);
    const unsigned digit_sum = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    const unsigned lchk = (16u - digit_sum % 16u) % 16u;
    std::vector<std::uint8_t> bytes = {0x20,
                                       0x01,
                                       0x40,
                                       0x00,
                                       static_cast<std::uint8_t>((lchk << 4) | (lenid >> 8)),
                                       static_cast<std::uint8_t>(lenid & 0xFF)};
    for (int i = 0; i < info_bytes; ++i) bytes.push_back(InfoByte(i));

    std::vector<std::uint8_t> text = {'~'};
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        for (std::uint8_t c : {digits[b >> 4], digits[b & 0xF]}) {
            text.push_back(c);
            sum += c;
        }
    }
    const unsigned check = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    for (int shift = 12; shift >= 0; shift -= 4)
        text.push_back(static_cast<std::uint8_t>(digits[(check >> shift) & 0xF]));
    text.push_back('\r');
    return text;
}

// One whole poll: a request frame built and sent, the reply fed in chunks of
// `chunk` bytes (0: all at once), checked, decoded and handed to
// process_data. True when process_data took exactly this reply.
inline bool PowerCycle(PMBusDriver& dev, std::uint8_t* reply, std::size_t length, std::size_t chunk,
                       unsigned expected_info) {
    static const unsigned char kCommandGroup = 0x01;
    const std::uint64_t before = dev.replies;
    dev.write_pmbus_cmd(0x40, 0x42, &kCommandGroup, 1);
    if (chunk == 0) chunk = length;
    for (std::size_t at = 0; at < length; at += chunk) {
        const std::size_t n = std::min(chunk, length - at);
        dev.process(reply + at, static_cast<unsigned int>(n));
    }
    return dev.replies == before + 1 && dev.info_bytes == expected_info;
}

// A device on a WireController, initialised the way the host does it.
template <typename Driver>
struct Rig {
    Rig() : controller(std::make_shared<WireController>()) {
        device.Init(controller, 7, LineConfig());
    }
    std::shared_ptr<WireController> controller;
    Driver device;
};

}  // namespace cycle
}  // namespace tqr
