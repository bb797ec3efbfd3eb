// Test kit for the Modbus master: the reference CRC, a recording driver, a
// line that captures what the device sends, a small slave simulator and the
// ways of cutting a reply into chunks.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <TQRDevice/SPModbus.h>

#include "support/MockController.h"
#include "support/TestDevices.h"
#include "support/ReferenceCrc.h"

namespace mbtest {

using Bytes = std::vector<std::uint8_t>;

// Writes two upper-case digits per byte, high nibble first, with a space before every byte but the
// first: {0x01, 0xAB} gives "01 AB". Empty input gives an empty string.
inline std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Driver that records what reaches its hooks and exposes the device state.
class TestModbus : public SPModbus {
  public:
    struct DataCall {
        int kind;
        int count;
        bool operator==(const DataCall& o) const { return kind == o.kind && count == o.count; }
    };

    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    bool on_data(int kind, int count) override {
        // Recorded before the action runs, so an action that sends the next request or inspects
        // the device already finds this call in the list.
        data_calls.push_back({kind, count});
        if (on_data_action) on_data_action(*this, kind, count);
        return data_result;
    }
    bool on_error() override {
        ++error_calls;
        // Copied at once, since later library calls may change errno. Deliver sets errno to 0
        // before each chunk, so 0 here means that handling the chunk set none.
        errno_at_error = errno;
        return error_result;
    }
    int Reset() override {
        ++reset_calls;
        // The base still runs, so the round really ends; the count shows that the call came
        // through the virtual function.
        return SPModbus::Reset();
    }
    // Must never be reached by the request operations.
    int SendData(const unsigned char* data, unsigned int length) override {
        ++own_send_calls;
        return SPModbus::SendData(data, length);
    }

    std::vector<DataCall> data_calls;
    // Gets the device by reference so that it can read the tables or send the next request. When
    // empty it is skipped.
    std::function<void(TestModbus&, int, int)> on_data_action;
    bool data_result = true;
    int error_calls = 0;
    int errno_at_error = 0;
    bool error_result = false;
    int reset_calls = 0;
    int own_send_calls = 0;

    using SPModbus::addr_;
    using SPModbus::ctx_;
    using SPModbus::err_;
    using SPModbus::function_;
    using SPModbus::head_length_;
    using SPModbus::msg_length_;
    using SPModbus::nb_;
    using SPModbus::rc_;
    using SPModbus::req_;
    using SPModbus::tab_bits_;
    using SPModbus::tab_registers_;
    using TQRSPDevice::dev_addr_;
    using TQRSPDevice::parity_;
    using TQRSPDevice::processing_;
    using TQRSPDevice::rx_buf_;
    using TQRSPDevice::rx_len_;
    using TQRVDevice::alarm_levels_;
    using TQRVDevice::controller_;
    using TQRVDevice::data_id_;
    using TQRVDevice::last_send_time_;
    using TQRVDevice::ruleValueVec;

    bool Feed(const Bytes& bytes) {
        // process takes a pointer to writable bytes, so the constant input is copied first. This
        // allocates, which matters to a test that counts allocations.
        Bytes copy = bytes;
        return process(copy.data(), static_cast<unsigned int>(copy.size()));
    }
};

// A driver that keeps SPModbus's own error hook.
class PlainModbus : public SPModbus {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }
    bool on_data(int, int) override { return true; }
    using SPModbus::err_;
};

// A controller that keeps every frame the device writes.
struct Line {
    std::shared_ptr<testing::NiceMock<MockController>> controller = MakeController();
    std::vector<Bytes> sent;
    std::vector<int> parities;
    std::vector<unsigned> data_ids;
    int result = 33;  // what the controller's write answers

    Line() {
        // The action keeps a pointer to this Line. The Line must therefore stay where it was built
        // and outlive whatever sends through the controller; a copy would still record into the
        // original.
        ON_CALL(*controller, SendData(testing::_, testing::_, testing::_, testing::_))
            .WillByDefault(
                [this](unsigned id, const unsigned char* data, unsigned length, int parity) {
                    // The frame is copied, so a later request of the device cannot alter what was
                    // captured.
                    sent.emplace_back(data, data + length);
                    parities.push_back(parity);
                    data_ids.push_back(id);
                    return result;
                });
    }
    void Attach(TestModbus& dev) { dev.controller_ = controller; }
    // Needs at least one captured frame, because back() on an empty vector is undefined.
    const Bytes& Last() const { return sent.back(); }
};

// Answers requests the way a Modbus slave does, from its own coil and
// register model, and applies writes to that model.
class SlaveSim {
  public:
    // Both tables have 65536 entries, one for each 16-bit address, so an address taken from a
    // request can index them directly.
    explicit SlaveSim(std::uint8_t slave) : slave_(slave), bits_(65536), regs_(65536) {
        // A pattern without long runs, so misplaced values show.
        for (std::size_t i = 0; i < bits_.size(); ++i) bits_[i] = ((i * 7) % 3) == 0 ? 1 : 0;
        for (std::size_t i = 0; i < regs_.size(); ++i) {
            // The multiplier is odd, so modulo 65536 no two addresses share a value, and a
            // register read from the wrong place shows. Register 0 holds 0x1234 and register 1
            // holds 0xB06B.
            regs_[i] = static_cast<std::uint16_t>(i * 40503u + 0x1234u);
        }
    }

    // The mask wraps an address past 0xFFFF to the start of the table, so a range that runs over
    // the end stays inside it.
    std::uint8_t Bit(unsigned addr) const { return bits_[addr & 0xFFFF]; }
    std::uint16_t Reg(unsigned addr) const { return regs_[addr & 0xFFFF]; }

    // The reply to a request (with its CRC); empty when the request is
    // malformed or its CRC is wrong.
    Bytes Answer(const Bytes& req) {
        // Eight bytes are the shortest request answered here: slave, function, two address bytes,
        // two bytes of quantity or value, and the CRC. The fixed indexes below rely on this check.
        if (req.size() < 8) return {};
        Bytes body(req.begin(), req.end() - 2);
        if (WithReferenceCrc(body) != req) return {};
        const std::uint8_t fc = req[1];
        const unsigned addr = (req[2] << 8) | req[3];
        // The quantity for reads and multiple writes, but the value itself for functions 5 and 6.
        const unsigned field = (req[4] << 8) | req[5];
        Bytes rsp = {slave_, fc};
        switch (fc) {
            case 1:
            case 2: {
                // Rounded up to whole bytes: 10 coils take (10 + 7) / 8 = 2 bytes, 37 take 5.
                const unsigned bytes = (field + 7) / 8;
                rsp.push_back(static_cast<std::uint8_t>(bytes));
                for (unsigned b = 0; b < bytes; ++b) {
                    std::uint8_t packed = 0;
                    // The second condition stops at the quantity, which leaves the unused high
                    // bits of the last byte zero. With 10 coils the second byte carries bits 0 and
                    // 1.
                    for (unsigned k = 0; k < 8 && b * 8 + k < field; ++k) {
                        if (Bit(addr + b * 8 + k)) packed |= static_cast<std::uint8_t>(1u << k);
                    }
                    rsp.push_back(packed);
                }
                break;
            }
            case 3:
            case 4:
                // The byte count is a single byte: 125 registers give 250, while more than 127
                // would not fit.
                rsp.push_back(static_cast<std::uint8_t>(2 * field));
                for (unsigned i = 0; i < field; ++i) {
                    rsp.push_back(static_cast<std::uint8_t>(Reg(addr + i) >> 8));
                    rsp.push_back(static_cast<std::uint8_t>(Reg(addr + i) & 0xFF));
                }
                break;
            case 5:
                bits_[addr] = field == 0xFF00 ? 1 : 0;
                // A write is confirmed by repeating request bytes 2 to 5, the address and the
                // value or quantity.
                rsp.insert(rsp.end(), req.begin() + 2, req.begin() + 6);
                break;
            case 6:
                regs_[addr] = static_cast<std::uint16_t>(field);
                rsp.insert(rsp.end(), req.begin() + 2, req.begin() + 6);
                break;
            case 15:
                for (unsigned k = 0; k < field; ++k) {
                    // Byte 6 is the byte count, so the packed coils start at byte 7, lowest bit
                    // first. Coil 9 of a request is bit 1 of byte 8.
                    bits_[(addr + k) & 0xFFFF] = (req[7 + k / 8] >> (k % 8)) & 1u;
                }
                rsp.insert(rsp.end(), req.begin() + 2, req.begin() + 6);
                break;
            case 16:
                for (unsigned i = 0; i < field; ++i) {
                    regs_[(addr + i) & 0xFFFF] =
                        static_cast<std::uint16_t>((req[7 + 2 * i] << 8) | req[8 + 2 * i]);
                }
                rsp.insert(rsp.end(), req.begin() + 2, req.begin() + 6);
                break;
            default:
                // Illegal function.
                rsp = {slave_, static_cast<std::uint8_t>(fc | 0x80), 0x01};
                break;
        }
        return WithReferenceCrc(rsp);
    }

  private:
    std::uint8_t slave_;
    std::vector<std::uint8_t> bits_;
    std::vector<std::uint16_t> regs_;
};

// Chunk sizes that cover a reply of n bytes.
using Cuts = std::vector<std::size_t>;

struct Split {
    std::string name;
    Cuts cuts;
};

// Whole, two chunks at every offset, byte by byte, and a few random cuts
// (fixed seed, so a failure repeats).
inline std::vector<Split> AllSplits(std::size_t n) {
    std::vector<Split> splits;
    splits.push_back({"whole", {n}});
    for (std::size_t k = 1; k < n; ++k) {
        splits.push_back({"at " + std::to_string(k), {k, n - k}});
    }
    splits.push_back({"bytewise", Cuts(n, 1)});
    std::mt19937 rng(static_cast<unsigned>(n) * 2654435761u);
    for (int round = 0; round < 8; ++round) {
        Cuts cuts;
        std::size_t left = n;
        while (left > 0) {
            // The upper limit is the smaller of 9 and what is left, so the last piece ends exactly
            // at n. The loop stops at zero, so the limits cannot cross.
            std::uniform_int_distribution<std::size_t> pick(1, left < 9 ? left : 9);
            const std::size_t take = pick(rng);
            cuts.push_back(take);
            left -= take;
        }
        splits.push_back({"random " + std::to_string(round), cuts});
    }
    return splits;
}

// What a device made of one delivered reply.
struct Outcome {
    std::vector<TestModbus::DataCall> data_calls;
    int error_calls = 0;
    int err = 0;
    int errno_at_error = 0;
    bool final_result = false;
    // A hook ran, or process gave false, before the last chunk.
    bool early = false;
    int reset_calls = 0;
    Bytes bits;
    std::vector<std::uint16_t> regs;

    bool operator==(const Outcome& o) const {
        // The full tables take part, so a chunking that writes one entry too many differs even
        // when the hooks were called alike.
        return data_calls == o.data_calls && error_calls == o.error_calls && err == o.err &&
               errno_at_error == o.errno_at_error && final_result == o.final_result &&
               early == o.early && reset_calls == o.reset_calls && bits == o.bits && regs == o.regs;
    }
};

// Used by GoogleTest for failure messages. The tables are left out because they would bury the
// counters.
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    os << "{data:";
    for (const auto& c : o.data_calls) os << " (" << c.kind << "," << c.count << ")";
    return os << " errors:" << o.error_calls << " err:" << o.err << " errno:" << o.errno_at_error
              << " result:" << o.final_result << " early:" << o.early << " resets:" << o.reset_calls
              << "}";
}

using Request = std::function<int(SPModbus&)>;

// Marks err_ as untouched: a test that finds this value afterwards knows that the reply did not
// store an error there.
constexpr int kErrSentinel = 4242;
// Differs from 0 and 1, the values a decoded coil takes, so entries that were not written can be
// told apart.
constexpr std::uint8_t kBitFill = 0x5A;
constexpr std::uint16_t kRegFill = 0xBEEF;

// A device of the given slave whose tables hold fill values, err_ the
// sentinel, with the request sent.
inline std::unique_ptr<TestModbus> Prepared(std::uint8_t slave, const Request& request) {
    auto dev = std::make_unique<TestModbus>();
    dev->set_peer_addr(slave);
    std::fill(std::begin(dev->tab_bits_), std::end(dev->tab_bits_), kBitFill);
    std::fill(std::begin(dev->tab_registers_), std::end(dev->tab_registers_), kRegFill);
    dev->err_ = kErrSentinel;
    // No controller is attached; the request is made so that the device records what it expects.
    // Its return value is not looked at.
    request(*dev);
    return dev;
}

// Builds a new device for each delivery, so outcomes of different cuts do not influence one
// another. The cuts must add up to the reply's length, because they are used as offsets without a
// check.
inline Outcome Deliver(std::uint8_t slave, const Request& request, const Bytes& reply,
                       const Cuts& cuts) {
    auto dev = Prepared(slave, request);
    Outcome out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        Bytes chunk(reply.begin() + pos, reply.begin() + pos + cuts[i]);
        pos += cuts[i];
        errno = 0;
        const bool result = dev->Feed(chunk);
        const bool last = i + 1 == cuts.size();
        // Before the last chunk the device must ask for more by returning true and must have
        // called neither hook. Anything else is kept as early.
        if (!last && (!result || !dev->data_calls.empty() || dev->error_calls != 0)) {
            out.early = true;
        }
        if (last) out.final_result = result;
    }
    out.data_calls = dev->data_calls;
    out.error_calls = dev->error_calls;
    out.err = dev->err_;
    out.errno_at_error = dev->errno_at_error;
    out.reset_calls = dev->reset_calls;
    // The tables are copied whole because the device is destroyed on return.
    out.bits.assign(std::begin(dev->tab_bits_), std::end(dev->tab_bits_));
    out.regs.assign(std::begin(dev->tab_registers_), std::end(dev->tab_registers_));
    return out;
}

// The frame a request operation sends, captured on a line.
inline Bytes FrameOf(std::uint8_t slave, const Request& request) {
    // Declared before the device, so it is destroyed after it and the recording action stays valid
    // for the device's whole life.
    Line line;
    TestModbus dev;
    line.Attach(dev);
    dev.set_peer_addr(slave);
    request(dev);
    // A request that was refused sends no frame, which gives an empty result here.
    return line.sent.empty() ? Bytes() : line.Last();
}

}  // namespace mbtest
