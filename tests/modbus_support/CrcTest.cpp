#include "ModbusTestUtil.h"

#include <cstring>
#include <random>

namespace {

using modbus_test::BitwiseCrc;
using modbus_test::Bytes;

// The library packs the CRC with the first wire byte high.
uint16_t WireOrder(uint16_t reg) {
    return static_cast<uint16_t>((reg << 8) | (reg >> 8));
}

TEST(ModbusCrc, WorkedRequestExample) {
    const Bytes req{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(_tivu_modbus_rtu_crc16(req.data(), 6), 0xC5CD);
}

TEST(ModbusCrc, EmptyBufferGivesInitialValue) {
    EXPECT_EQ(_tivu_modbus_rtu_crc16(nullptr, 0), 0xFFFF);
}

TEST(ModbusCrc, PublishedCheckValue) {
    const char* check = "123456789";
    const uint16_t crc = _tivu_modbus_rtu_crc16(reinterpret_cast<const uint8_t*>(check), 9);
    EXPECT_EQ(crc, WireOrder(0x4B37));
    EXPECT_EQ(BitwiseCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
}

// Every table entry is reached by some one-byte or two-byte buffer, so
// agreement here covers the tables.
TEST(ModbusCrc, AgreesWithBitwiseCrcOnEveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        const Bytes one{static_cast<uint8_t>(b)};
        ASSERT_EQ(_tivu_modbus_rtu_crc16(one.data(), 1), WireOrder(BitwiseCrc(one))) << b;
        const Bytes two{0x5A, static_cast<uint8_t>(b)};
        ASSERT_EQ(_tivu_modbus_rtu_crc16(two.data(), 2), WireOrder(BitwiseCrc(two))) << b;
    }
}

TEST(ModbusCrc, AgreesWithBitwiseCrcOnRandomBuffers) {
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> length_dist(0, 300);
    std::uniform_int_distribution<int> byte_dist(0, 255);
    for (int round = 0; round < 3000; ++round) {
        Bytes buf(static_cast<size_t>(length_dist(rng)));
        for (auto& b : buf) b = static_cast<uint8_t>(byte_dist(rng));
        ASSERT_EQ(_tivu_modbus_rtu_crc16(buf.data(), static_cast<uint16_t>(buf.size())),
                  WireOrder(BitwiseCrc(buf)))
            << "round " << round << " length " << buf.size();
    }
}

TEST(ModbusCrc, LongestCountCoversWholeBuffer) {
    std::mt19937 rng(7);
    Bytes buf(65535);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(_tivu_modbus_rtu_crc16(buf.data(), 65535), WireOrder(BitwiseCrc(buf)));
}

TEST(ModbusCrc, OnlyReadsTheGivenLength) {
    const Bytes a{0x11, 0x22, 0x33, 0x44};
    const Bytes b{0x11, 0x22, 0x33, 0x99};
    EXPECT_EQ(_tivu_modbus_rtu_crc16(a.data(), 3), _tivu_modbus_rtu_crc16(b.data(), 3));
}

}  // namespace
