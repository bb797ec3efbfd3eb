/*
 * Simulates a rectifier that speaks a framed protocol of hexadecimal text. Receive collects raw
 * bytes until a whole frame lies between '~' and CR, and Answer decodes it, picks a reply and
 * encodes that with the same frame rules. Bytes left over wait in pending_ for the next call, so a
 * request may arrive in any number of pieces. The measured values come from fixed tables, and
 * requests_ selects the row.
 */
#include "PowerSupplySim.h"

#include <cstdio>
#include <sstream>

namespace example {

namespace {

const char kHex[] = "0123456789ABCDEF";

void PutByte(std::string& out, std::uint8_t b) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
}

// Adds the three hex digits of the length and returns what brings the sum to a multiple of 16. For
// 16 info characters lenid is 0x010, the digit sum is 1 and the result is 15, so the LENGTH field
// becomes F010. The outer modulo turns 16 into 0 when lenid is 0.
unsigned LengthChecksum(unsigned lenid) {
    const unsigned sum = (lenid & 0xF) + (lenid >> 4 & 0xF) + (lenid >> 8 & 0xF);
    return (16 - sum % 16) % 16;
}

// Works on the ASCII characters, not on the bytes they encode, and returns the value that brings
// their sum to 0 modulo 65536. "20" sums to 0x62 and gives 0xFF9E.
unsigned TextChecksum(const std::string& text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum += c;
    return (0x10000 - sum % 0x10000) % 0x10000;
}

// Lower-case digits are refused, matching the upper-case output of PutByte.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// On a bad digit value may hold a partial number, so callers must use it only after a true result.
bool ReadHex(const std::string& text, std::size_t pos, std::size_t digits, unsigned& value) {
    if (pos + digits > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[pos + i]);
        if (d < 0) return false;
        value = value << 4 | static_cast<unsigned>(d);
    }
    return true;
}

// The four tables are read with the same index and kSteps is taken from this one, so they must all
// keep the same length.
const std::uint16_t kVoltage[] = {5350, 5342, 5331, 5296, 5288, 5301, 5322, 5345};
const std::uint16_t kCurrent[] = {120, 126, 133, 141, 138, 129, 124, 121};
const std::int16_t kTemperature[] = {310, 318, 327, 335, 341, 337, 329, 320};
const std::uint8_t kState[] = {0, 0, 0, 2, 2, 0, 0, 0};
constexpr int kSteps = sizeof kVoltage / sizeof kVoltage[0];

// High byte first: 5350 is 0x14E6 and goes out as 14, then E6.
void PutWord(std::vector<std::uint8_t>& info, std::uint16_t w) {
    info.push_back(static_cast<std::uint8_t>(w >> 8));
    info.push_back(static_cast<std::uint8_t>(w & 0xFF));
}

}  // namespace

std::string EncodePsuFrame(const PsuFrame& frame) {
    // LENGTH counts hexadecimal characters, two for each info byte, not the bytes themselves.
    const unsigned lenid = static_cast<unsigned>(frame.info.size() * 2) & 0xFFF;
    const unsigned length = LengthChecksum(lenid) << 12 | lenid;
    std::string body;
    PutByte(body, frame.ver);
    PutByte(body, frame.adr);
    PutByte(body, frame.cid1);
    PutByte(body, frame.cid2);
    PutByte(body, static_cast<std::uint8_t>(length >> 8));
    PutByte(body, static_cast<std::uint8_t>(length & 0xFF));
    for (std::uint8_t b : frame.info) PutByte(body, b);
    const unsigned sum = TextChecksum(body);
    std::string out = "~" + body;
    PutByte(out, static_cast<std::uint8_t>(sum >> 8));
    PutByte(out, static_cast<std::uint8_t>(sum & 0xFF));
    out += '\r';
    return out;
}

PsuRtn DecodePsuFrame(const std::string& text, PsuFrame& frame) {
    // Sixteen characters are the 12 header digits plus the 4 checksum digits. The test also keeps
    // the size() - 4 below from wrapping around.
    if (text.size() < 16) return kRtnFormat;
    const std::string body = text.substr(0, text.size() - 4);
    unsigned sum = 0;
    if (!ReadHex(text, text.size() - 4, 4, sum) || sum != TextChecksum(body)) return kRtnChecksum;
    unsigned ver = 0, adr = 0, cid1 = 0, cid2 = 0, length = 0;
    if (!ReadHex(body, 0, 2, ver) || !ReadHex(body, 2, 2, adr) || !ReadHex(body, 4, 2, cid1) ||
        !ReadHex(body, 6, 2, cid2) || !ReadHex(body, 8, 4, length)) {
        return kRtnFormat;
    }
    const unsigned lenid = length & 0xFFF;
    if (length >> 12 != LengthChecksum(lenid)) return kRtnLengthChecksum;
    // The stated length must match the text exactly: lenid 16 needs a body of 28 characters. An
    // odd count cannot form whole bytes.
    if (lenid % 2 != 0 || body.size() != 12 + lenid) return kRtnFormat;
    frame.ver = static_cast<std::uint8_t>(ver);
    frame.adr = static_cast<std::uint8_t>(adr);
    frame.cid1 = static_cast<std::uint8_t>(cid1);
    frame.cid2 = static_cast<std::uint8_t>(cid2);
    frame.info.clear();
    for (std::size_t pos = 12; pos < body.size(); pos += 2) {
        unsigned b = 0;
        if (!ReadHex(body, pos, 2, b)) return kRtnFormat;
        frame.info.push_back(static_cast<std::uint8_t>(b));
    }
    return kRtnOk;
}

PowerSupplySim::PowerSupplySim(std::uint8_t address, std::uint8_t version)
    : address_(address), version_(version) {}

std::string PowerSupplySim::Describe() const {
    std::ostringstream out;
    out << "simulated rectifier " << unsigned(address_);
    return out.str();
}

// Handles every complete frame in the buffer, so one call may return the replies to several
// requests, in order.
Equipment::Chunks PowerSupplySim::Receive(const unsigned char* data, std::size_t length) {
    pending_.append(reinterpret_cast<const char*>(data), length);
    Chunks chunks;
    for (;;) {
        const std::size_t start = pending_.find('~');
        if (start == std::string::npos) {
            pending_.clear();
            break;
        }
        const std::size_t end = pending_.find('\r', start);
        if (end == std::string::npos) {
            // Drops noise ahead of the '~' but keeps the unfinished frame for the next call.
            pending_.erase(0, start);
            // A frame that never ends must not grow without bound.
            if (pending_.size() > 4096) pending_.clear();
            break;
        }
        const std::string text = pending_.substr(start + 1, end - start - 1);
        pending_.erase(0, end + 1);
        const std::string reply = Answer(text);
        // An empty reply means the frame was for another address; the line stays silent and the
        // loop goes on to the next frame.
        if (reply.empty()) continue;
        // The reply arrives in two pieces.
        const std::size_t half = reply.size() / 2;
        chunks.emplace_back(reply.begin(), reply.begin() + half);
        chunks.emplace_back(reply.begin() + half, reply.end());
    }
    return chunks;
}

std::string PowerSupplySim::Answer(const std::string& text) {
    PsuFrame request;
    const PsuRtn rtn = DecodePsuFrame(text, request);
    PsuFrame reply;
    reply.ver = version_;
    reply.adr = address_;
    reply.cid1 = request.cid1;
    // A frame that fails to decode is answered with its error code before the address is looked
    // at, since the address field may not have been read.
    if (rtn != kRtnOk) {
        reply.cid2 = rtn;
        return EncodePsuFrame(reply);
    }
    if (request.adr != address_) return std::string();
    if (request.ver != version_) {
        reply.cid2 = kRtnVersion;
    } else if (request.cid2 == 0x4F) {
        reply.cid2 = kRtnOk;
    } else if (request.cid1 == 0x41 && request.cid2 == 0x42) {
        // The counter moves only for this command, so other requests do not disturb the pattern.
        // The ninth analog request starts again at step 0.
        const int step = requests_++ % kSteps;
        reply.cid2 = kRtnOk;
        reply.info.push_back(0x00);  // DATAFLAG
        PutWord(reply.info, kVoltage[step]);
        PutWord(reply.info, kCurrent[step]);
        PutWord(reply.info, static_cast<std::uint16_t>(kTemperature[step]));
        reply.info.push_back(kState[step]);
    } else {
        reply.cid2 = kRtnCid2;
    }
    return EncodePsuFrame(reply);
}

}  // namespace example
