/*
 * Answers Modbus requests from a small table of registers and bits. Receive collects bytes in
 * pending_ until RequestLength can tell that a whole request is there, Answer checks and carries
 * it out, and the reply goes back in pieces. A register read starting at 0 calls Drift, which
 * loads a step of the value tables into the first four registers and two coils, so values written
 * there last until the next such read.
 */
#include "ModbusSlaveSim.h"

#include <sstream>

namespace example {

// CRC-16 as Modbus uses it, low bit first. The bytes 01 03 00 00 00 0A give 0xCDC5, which
// AppendCrc sends as C5 CD; empty input gives the start value 0xFFFF.
std::uint16_t ModbusCrc(const unsigned char* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

namespace {

// The pattern the meter's values follow, one step per read: temperature
// climbs over 30 C and falls back, the door opens for two reads.
const std::int16_t kTemperature[] = {240, 270, 305, 285, 262, 248, 236, 231};
const std::uint16_t kHumidity[] = {452, 448, 441, 437, 445, 458, 466, 460};
const std::uint16_t kVoltage[] = {2301, 2298, 2310, 2289, 2276, 2295, 2304, 2312};
const std::uint16_t kCurrent[] = {125, 131, 138, 129, 122, 140, 151, 133};
const std::uint8_t kDoor[] = {0, 1, 1, 0, 0, 0, 0, 0};
const std::uint8_t kSmoke[] = {0, 0, 0, 0, 0, 1, 0, 0};
// Drift uses one index for all six tables, so each needs at least this many entries.
constexpr int kSteps = sizeof kTemperature / sizeof kTemperature[0];

void AppendCrc(std::vector<unsigned char>& frame) {
    const std::uint16_t crc = ModbusCrc(frame.data(), frame.size());
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc >> 8));
}

// The top bit of the function code marks an exception: function 3 comes back as 0x83. With the
// code and the CRC the frame is five bytes long.
std::vector<unsigned char> Exception(std::uint8_t address, std::uint8_t function,
                                     std::uint8_t code) {
    std::vector<unsigned char> frame = {address, static_cast<unsigned char>(function | 0x80), code};
    AppendCrc(frame);
    return frame;
}

unsigned Word(const unsigned char* p) {
    return static_cast<unsigned>(p[0]) << 8 | p[1];
}

}  // namespace

ModbusSlaveSim::ModbusSlaveSim(std::uint8_t address) : address_(address) {
    Drift();
}

std::string ModbusSlaveSim::Describe() const {
    std::ostringstream out;
    out << "simulated Modbus slave " << unsigned(address_);
    return out.str();
}

// Loads the current step without advancing it; Answer increments reads_ afterwards. The index
// wraps, so with eight steps a count of 9 selects step 1.
void ModbusSlaveSim::Drift() {
    const int step = reads_ % kSteps;
    registers_[0] = static_cast<std::uint16_t>(kTemperature[step]);
    registers_[1] = kHumidity[step];
    registers_[2] = kVoltage[step];
    registers_[3] = kCurrent[step];
    coils_[0] = kDoor[step];
    coils_[1] = kSmoke[step];
}

// Returns 0 while the length cannot be told yet. Functions 15 and 16 carry their data size in byte
// 6, after which come the data and two CRC bytes: a write of two registers has size 4 and is 13
// bytes long.
std::size_t ModbusSlaveSim::RequestLength() const {
    if (pending_.size() < 2) return 0;
    switch (pending_[1]) {
        case 15:
        case 16:
            return pending_.size() < 7 ? 0 : 9u + pending_[6];
        default:
            // Every other request this slave knows is 8 bytes; an unknown
            // function is taken as 8 bytes too, to answer it with an exception.
            return 8;
    }
}

// A request may be spread over several calls, and one call may complete several requests; leftover
// bytes stay in pending_.
Equipment::Chunks ModbusSlaveSim::Receive(const unsigned char* data, std::size_t length) {
    pending_.insert(pending_.end(), data, data + length);
    Chunks chunks;
    for (std::size_t need = RequestLength(); need != 0 && pending_.size() >= need;
         need = RequestLength()) {
        std::vector<unsigned char> request(pending_.begin(), pending_.begin() + need);
        pending_.erase(pending_.begin(), pending_.begin() + need);
        std::vector<unsigned char> reply = Answer(request.data(), request.size());
        if (reply.empty()) continue;
        // Replies trickle in: the header, the data, the CRC.
        const std::size_t head = 3;
        const std::size_t tail = 2;
        // The shortest reply is the five-byte exception, so both cuts stay inside it. A read of
        // two registers arrives as 3, 4 and 2 bytes.
        chunks.emplace_back(reply.begin(), reply.begin() + head);
        if (reply.size() > head + tail) {
            chunks.emplace_back(reply.begin() + head, reply.end() - tail);
        }
        chunks.emplace_back(reply.end() - tail, reply.end());
    }
    return chunks;
}

std::vector<unsigned char> ModbusSlaveSim::Answer(const unsigned char* request,
                                                  std::size_t length) {
    // A damaged request or one for another slave gets no answer.
    if (length < 4) return {};
    const unsigned received_crc = request[length - 2] | static_cast<unsigned>(request[length - 1])
                                                            << 8;
    if (ModbusCrc(request, length - 2) != received_crc) return {};
    if (request[0] != address_) return {};

    const std::uint8_t function = request[1];
    const unsigned addr = Word(request + 2);
    const unsigned field = Word(request + 4);
    std::vector<unsigned char> reply = {address_, function};

    switch (function) {
        case 1:
        case 2: {
            // The count is checked before the range, so a bad count gives exception 3 and a range
            // past the end gives 2.
            if (field < 1 || field > 2000) return Exception(address_, function, 3);
            if (addr + field > kBits) return Exception(address_, function, 2);
            const std::uint8_t* bits = function == 1 ? coils_ : inputs_;
            // Rounded up to whole bytes: 10 bits take 2, with the first bit in bit 0 and the
            // unused high bits left at zero.
            const unsigned bytes = (field + 7) / 8;
            reply.push_back(static_cast<unsigned char>(bytes));
            for (unsigned b = 0; b < bytes; ++b) {
                unsigned char packed = 0;
                for (unsigned k = 0; k < 8 && b * 8 + k < field; ++k) {
                    if (bits[addr + b * 8 + k]) packed |= static_cast<unsigned char>(1u << k);
                }
                reply.push_back(packed);
            }
            break;
        }
        case 3:
        case 4: {
            if (field < 1 || field > 125) return Exception(address_, function, 3);
            if (addr + field > kRegisters) return Exception(address_, function, 2);
            if (addr == 0) {
                // Reading the first register samples the next step.
                Drift();
                ++reads_;
            }
            reply.push_back(static_cast<unsigned char>(field * 2));
            for (unsigned i = 0; i < field; ++i) {
                reply.push_back(static_cast<unsigned char>(registers_[addr + i] >> 8));
                reply.push_back(static_cast<unsigned char>(registers_[addr + i] & 0xFF));
            }
            break;
        }
        case 5:
            if (addr >= kBits) return Exception(address_, function, 2);
            if (field != 0xFF00 && field != 0x0000) return Exception(address_, function, 3);
            coils_[addr] = field == 0xFF00;
            reply.assign(request, request + 6);
            break;
        case 6:
            if (addr >= kRegisters) return Exception(address_, function, 2);
            registers_[addr] = static_cast<std::uint16_t>(field);
            reply.assign(request, request + 6);
            break;
        case 16: {
            // The size byte has to match the register count, which also keeps the copy loop within
            // the request, since RequestLength took the frame length from that byte.
            if (field < 1 || field > 123 || request[6] != field * 2) {
                return Exception(address_, function, 3);
            }
            if (addr + field > kRegisters) return Exception(address_, function, 2);
            for (unsigned i = 0; i < field; ++i) {
                registers_[addr + i] = static_cast<std::uint16_t>(Word(request + 7 + 2 * i));
            }
            reply.assign(request, request + 6);
            break;
        }
        // Function 15 ends here as well, after its whole frame has been taken from pending_.
        default:
            return Exception(address_, function, 1);
    }
    AppendCrc(reply);
    return reply;
}

}  // namespace example
