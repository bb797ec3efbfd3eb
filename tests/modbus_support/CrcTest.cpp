/*
 * Checks the two CRC routines, _tivu_modbus_rtu_crc16 and crc16, against fixed values and against
 * ReferenceModbusCrc. The routines return the byte that is sent first in the high half, so each
 * reference result passes through FirstWireByteHigh before it is compared. The plain tests call
 * the framing routine directly, while CrcEntryTest runs the same checks on both through a shared
 * function pointer type. Random input comes from generators with fixed seeds, so a failure can be
 * repeated.
 */
#include "ModbusTestUtil.h"

#include <TQRDevice/Utilities.h>

#include <cstring>
#include <random>

namespace {

using modbus_test::Bytes;

// The request reads 10 registers from address 0 of slave 1. A result of 0xC5CD means that C5 goes
// out first, then CD.
TEST(ModbusCrc, WorkedRequestExample) {
    const Bytes req{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(_tivu_modbus_rtu_crc16(req.data(), 6), 0xC5CD);
}

// With a length of 0 the null pointer must not be read. Both halves of 0xFFFF are equal, so byte
// order plays no part.
TEST(ModbusCrc, EmptyBufferGivesInitialValue) {
    EXPECT_EQ(_tivu_modbus_rtu_crc16(nullptr, 0), 0xFFFF);
}

TEST(ModbusCrc, PublishedCheckValue) {
    const char* check = "123456789";
    const uint16_t crc = _tivu_modbus_rtu_crc16(reinterpret_cast<const uint8_t*>(check), 9);
    EXPECT_EQ(crc, FirstWireByteHigh(0x4B37));
    // The literal pins the byte order without relying on FirstWireByteHigh, and the next check
    // pins the reference itself, which the other tests depend on.
    EXPECT_EQ(crc, 0x374B);
    EXPECT_EQ(ReferenceModbusCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
}

// Every table entry is reached by some one-byte or two-byte buffer, so
// agreement here covers the tables.
TEST(ModbusCrc, AgreesWithBitwiseCrcOnEveryByteValue) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const Bytes one{static_cast<uint8_t>(b)};
        ASSERT_EQ(_tivu_modbus_rtu_crc16(one.data(), 1), FirstWireByteHigh(ReferenceModbusCrc(one)))
            << b;
        // The leading 0x5A means that the second byte meets a CRC state other than the initial
        // 0xFFFF.
        const Bytes two{0x5A, static_cast<uint8_t>(b)};
        ASSERT_EQ(_tivu_modbus_rtu_crc16(two.data(), 2), FirstWireByteHigh(ReferenceModbusCrc(two)))
            << b;
    }
}

TEST(ModbusCrc, AgreesWithBitwiseCrcOnRandomBuffers) {
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> length_dist(0, 300);
    std::uniform_int_distribution<int> byte_dist(0, 255);
    for (int round = 0; round < 3000; ++round) {
        // Length 0 can be drawn too, which gives an empty buffer.
        Bytes buf(static_cast<size_t>(length_dist(rng)));
        for (auto& b : buf) b = static_cast<uint8_t>(byte_dist(rng));
        ASSERT_EQ(_tivu_modbus_rtu_crc16(buf.data(), static_cast<uint16_t>(buf.size())),
                  FirstWireByteHigh(ReferenceModbusCrc(buf)))
            << "round " << round << " length " << buf.size();
    }
}

// Both exported routines, over every length up to 300 (every count of whole
// 8-byte steps with every tail) and from every start offset within a word.
// The bytes after the counted ones are random too, so a routine that read
// past its length would disagree with the reference.
struct CrcEntry {
    const char* name;
    // The signature shared by both entries; ViaExported exists to fit crc16, which takes a
    // non-const pointer, to it.
    uint16_t (*crc)(const uint8_t*, uint16_t);
};

// GoogleTest prints parameters through this, so a failure shows the name instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const CrcEntry& e) {
    return os << e.name;
}

uint16_t ViaFraming(const uint8_t* data, uint16_t length) {
    return _tivu_modbus_rtu_crc16(data, length);
}

uint16_t ViaExported(const uint8_t* data, uint16_t length) {
    // crc16 only reads its buffer; it is declared without const for drivers.
    return crc16(const_cast<uint8_t*>(data), length);
}

class CrcEntryTest : public testing::TestWithParam<CrcEntry> {};

TEST_P(CrcEntryTest, AgreesWithBitwiseCrcOnEveryLengthAndOffset) {
    constexpr size_t kMaxLength = 300;
    constexpr size_t kMaxOffset = 7;
    std::mt19937 rng(31337);
    // The last counted byte is at index 306 (offset 7, length 300). The 8 spare bytes keep a read
    // of one extra 8-byte step inside the buffer, where it shows up as a wrong checksum.
    Bytes buf(kMaxOffset + kMaxLength + 8);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset <= kMaxOffset; ++offset) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            const uint8_t* start = buf.data() + offset;
            ASSERT_EQ(GetParam().crc(start, static_cast<uint16_t>(length)),
                      FirstWireByteHigh(ReferenceModbusCrc(start, length)))
                << "offset " << offset << " length " << length;
        }
    }
}

TEST_P(CrcEntryTest, PublishedCheckValueFromEveryOffset) {
    for (size_t offset = 0; offset <= 7; ++offset) {
        uint8_t buf[16] = {};
        // Copies the nine digits without the terminating zero. At offset 7 they end exactly at the
        // end of the 16 bytes.
        std::memcpy(buf + offset, "123456789", 9);
        EXPECT_EQ(GetParam().crc(buf + offset, 9), 0x374B) << "offset " << offset;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(ModbusCrc, CrcEntryTest,
                         testing::Values(CrcEntry{"framing", ViaFraming},
                                         CrcEntry{"exported", ViaExported}),
                         [](const testing::TestParamInfo<CrcEntry>& info) {
                             return std::string(info.param.name);
                         });
// clang-format on

TEST(ModbusCrc, LongestCountCoversWholeBuffer) {
    // 65535 is the largest length a uint16_t can hold, so a counter that is too narrow or signed
    // would show here.
    std::mt19937 rng(7);
    Bytes buf(65535);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(_tivu_modbus_rtu_crc16(buf.data(), 65535),
              FirstWireByteHigh(ReferenceModbusCrc(buf)));
}

// The buffers differ in their fourth byte alone, so with length 3 the results must be equal.
TEST(ModbusCrc, OnlyReadsTheGivenLength) {
    const Bytes a{0x11, 0x22, 0x33, 0x44};
    const Bytes b{0x11, 0x22, 0x33, 0x99};
    EXPECT_EQ(_tivu_modbus_rtu_crc16(a.data(), 3), _tivu_modbus_rtu_crc16(b.data(), 3));
}

}  // namespace
