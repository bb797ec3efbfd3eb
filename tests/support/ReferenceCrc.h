#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// CRC-16/MODBUS one bit at a time (reflected polynomial 0xA001, initial
// 0xFFFF), written apart from the library's table code so that tests check
// one against the other. Returns the register as usually published (0x4B37
// for "123456789"); its low byte goes first on the wire.
inline std::uint16_t ReferenceModbusCrc(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool lsb = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lsb) crc = static_cast<std::uint16_t>(crc ^ 0xA001);
        }
    }
    return crc;
}

inline std::uint16_t ReferenceModbusCrc(const std::vector<std::uint8_t>& frame) {
    return ReferenceModbusCrc(frame.data(), frame.size());
}

// The register packed as the library's CRC functions return it: the first
// wire byte (the register's low byte) high, so 0x4B37 becomes 0x374B.
inline std::uint16_t FirstWireByteHigh(std::uint16_t reg) {
    return static_cast<std::uint16_t>((reg << 8) | (reg >> 8));
}

// The frame with its CRC appended in wire order.
inline std::vector<std::uint8_t> WithReferenceCrc(std::vector<std::uint8_t> frame) {
    const std::uint16_t crc = ReferenceModbusCrc(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}
