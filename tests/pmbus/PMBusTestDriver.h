/*
 * Gives the tests a device whose hooks count their calls, and an independent way to build frames.
 * Feed passes a string to the protocol's process, which calls back into the overrides; these
 * record the receive length and return what the test has set. Reply and WithChecksum build frames
 * without using the protocol's own code, so an error there cannot hide in both sides of a
 * comparison.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include <TQRDevice/PMBusProtocol.h>

#include "support/MockController.h"

// A power-supply driver that records what the protocol hands it.
class TestPMBus : public PMBusProtocol {
  public:
    int LoadFromCacheData(const char*, unsigned int) override { return 0; }

    bool process_data() override {
        ++data_calls;
        rx_len_at_data = rx_len_;
        return data_result;
    }

    bool process_error() override {
        ++error_calls;
        rx_len_at_error = rx_len_;
        // Counting happens either way; the flag chooses between the real handling and a fixed
        // result.
        return use_base_error ? PMBusProtocol::process_error() : error_result;
    }

    int Reset() override {
        ++reset_calls;
        return PMBusProtocol::Reset();
    }

    // Requests must not take the virtual route.
    int SendData(const unsigned char* data, unsigned int length) override {
        ++own_send_calls;
        return PMBusProtocol::SendData(data, length);
    }

    bool Feed(const std::string& chunk) {
        std::vector<unsigned char> bytes(chunk.begin(), chunk.end());
        // An empty chunk goes in as a null pointer with length 0.
        return process(bytes.empty() ? nullptr : bytes.data(),
                       static_cast<unsigned int>(bytes.size()));
    }

    std::uint16_t DecodedLenid() const {
        std::uint16_t v;
        // Copies the two bytes in host order, which avoids reading through a cast pointer.
        std::memcpy(&v, frame_buf_ + 4, sizeof(v));
        return v;
    }

    int data_calls = 0;
    int error_calls = 0;
    int reset_calls = 0;
    int own_send_calls = 0;
    // A value no receive length takes here, so a hook that did not run cannot look like one that
    // saw 0.
    unsigned int rx_len_at_data = 0xFFFFFFFFu;
    unsigned int rx_len_at_error = 0xFFFFFFFFu;
    bool data_result = true;
    bool error_result = true;
    bool use_base_error = true;

    using PMBusProtocol::aux_word2_;
    using PMBusProtocol::data_;
    using PMBusProtocol::frame_buf_;
    using PMBusProtocol::recv_buf_;
    using PMBusProtocol::ver_;
    using TQRSPDevice::dev_addr_;
    using TQRSPDevice::processing_;
    using TQRSPDevice::rx_buf_;
    using TQRSPDevice::rx_len_;
    using TQRVDevice::data_id_;
    using TQRVDevice::last_send_time_;
    using TQRVDevice::save_interval_;
};

// Test oracle for frames: "~" + text + CHKSUM + CR, the checksum being the
// negated 16-bit sum of the text's character codes.
inline std::string Checksum(const std::string& text) {
    unsigned int sum = 0;
    // Reading as unsigned char keeps codes from 0x80 up positive.
    for (unsigned char c : text) sum += c;
    // The outer mask turns 0x10000 into 0, so an empty text gives "0000" and the result stays at
    // four digits.
    const unsigned int check = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(check >> shift) & 0xF];
    return out;
}

inline std::string WithChecksum(const std::string& text) {
    return "~" + text + Checksum(text) + "\r";
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// A reply with a correct LENGTH for its INFO and a correct CHKSUM.
inline std::string Reply(std::uint8_t cid1, std::uint8_t rtn, const std::vector<std::uint8_t>& info,
                         std::uint8_t ver = 0x20, std::uint8_t adr = 0x01) {
    // Counts hex characters, two per byte. The field has 12 bits, so INFO may hold at most 2047
    // bytes before the count runs into the check digit.
    const unsigned int lenid = 2u * static_cast<unsigned int>(info.size());
    const unsigned int digits = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    // For two INFO bytes the digit sum is 4 and the check 12, giving C004. The second modulo turns
    // 16 into 0, as for empty INFO.
    const unsigned int lchk = (16 - (digits % 16)) % 16;
    const unsigned int length = (lchk << 12) | lenid;
    const std::string text = Hex({ver, adr, cid1, rtn, static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length & 0xFF)}) +
                             Hex(info);
    return WithChecksum(text);
}
