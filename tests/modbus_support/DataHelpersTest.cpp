// Coil bit packing and floats in register pairs.
#include "ModbusTestUtil.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using modbus_test::Bytes;
using testing::ElementsAre;
using testing::ElementsAreArray;

// Neither 0 nor 1, so a position that was not written stands out from an unpacked bit.
constexpr uint8_t kUntouched = 0x77;

// Copies the representation without converting the value. The tests compare these bits because a
// NaN is unequal to itself, and 0.0f equals -0.0f although their bits differ.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Registers as they travel: register 0 first, each high byte first.
Bytes Wire(const uint16_t regs[2]) {
    return {static_cast<uint8_t>(regs[0] >> 8), static_cast<uint8_t>(regs[0]),
            static_cast<uint8_t>(regs[1] >> 8), static_cast<uint8_t>(regs[1])};
}

TEST(ModbusBits, SetBitsFromByteWritesEightPositions) {
    Bytes dest(16, kUntouched);
    // One packed byte becomes eight bytes of 0 or 1, at positions 3 to 10. The filler on both
    // sides shows that no neighbour is written.
    tivu_modbus_set_bits_from_byte(dest.data(), 3, 0xA5);
    EXPECT_THAT(dest, ElementsAre(kUntouched, kUntouched, kUntouched, 1, 0, 1, 0, 0, 1, 0, 1,
                                  kUntouched, kUntouched, kUntouched, kUntouched, kUntouched));
}

TEST(ModbusBits, SetBitsFromBytesUnpacksAcrossBytes) {
    const Bytes packed{0xA5, 0x02};
    Bytes dest(14, kUntouched);
    // Ten bits from position 2 on: 0xA5 fills positions 2 to 9, then the two low bits of 0x02 fill
    // 10 and 11 as 0, 1. The lowest bit therefore comes first, and the six unused bits of 0x02 are
    // not written out.
    tivu_modbus_set_bits_from_bytes(dest.data(), 2, 10, packed.data());
    EXPECT_THAT(dest, ElementsAre(kUntouched, kUntouched, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, kUntouched,
                                  kUntouched));

    // A count of 0 must write nothing, even though packed holds data.
    Bytes untouched(4, kUntouched);
    tivu_modbus_set_bits_from_bytes(untouched.data(), 0, 0, packed.data());
    EXPECT_THAT(untouched, testing::Each(kUntouched));
}

TEST(ModbusBits, SetBitsFromBytesReadsOnlyTheBytesItNeeds) {
    // 9 bits need exactly two packed bytes; a third would be read past the end.
    const Bytes packed{0xFF, 0x01};
    // Sized to exactly 9, so there is no room for a write that rounds up to whole bytes.
    Bytes dest(9, kUntouched);
    tivu_modbus_set_bits_from_bytes(dest.data(), 0, 9, packed.data());
    EXPECT_THAT(dest, testing::Each(1));
}

// Position idx + i of src goes to bit i of the result. With idx 2 and 6 positions, 1, 0, 0, 1, 0,
// 1 gives 1 + 8 + 32 = 0x29.
struct PackCase {
    Bytes src;
    int idx;
    // Counts above 8 act as 8, and 0 gives 0x00.
    unsigned nb_bits;
    // Source values are shifted as they are and the result is cut to 8 bits: a 3 at position 7
    // gives 0x180, which leaves 0x80.
    uint8_t expected;
};

class ModbusGetByteFromBits : public testing::TestWithParam<PackCase> {};

TEST_P(ModbusGetByteFromBits, PacksUpToEightPositions) {
    const PackCase& c = GetParam();
    EXPECT_EQ(tivu_modbus_get_byte_from_bits(c.src.data(), c.idx, c.nb_bits), c.expected);
}

// One byte per bit, lowest bit first. It must stay above kPackCases, which copies it during
// initialisation.
const Bytes kA5Bits{1, 0, 1, 0, 0, 1, 0, 1};

// clang-format off
const PackCase kPackCases[] = {
    {kA5Bits,                       0, 8,  0xA5},
    {kA5Bits,                       0, 3,  0x05},
    {kA5Bits,                       0, 0,  0x00},
    // The source holds exactly 8 positions: 9 to 12 are not read.
    {kA5Bits,                       0, 12, 0xA5},
    {kA5Bits,                       2, 6,  0x29},
    // Source bytes are not masked.
    {Bytes{2},                      0, 1,  0x02},
    {Bytes{0, 0, 0, 0, 0, 0, 0, 3}, 0, 8,  0x80},
    {Bytes{0xFF},                   0, 1,  0xFF},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ModbusGetByteFromBits, testing::ValuesIn(kPackCases));

TEST(ModbusBits, GetInvertsSetForEveryByte) {
    for (int v = 0; v < 256; ++v) {
        uint8_t bits[8];
        // Fills all eight elements, so the array needs no initial value before it is packed again.
        tivu_modbus_set_bits_from_byte(bits, 0, static_cast<uint8_t>(v));
        ASSERT_EQ(tivu_modbus_get_byte_from_bits(bits, 0, 8), v);
    }
}

// One float as bits and as two registers in both orders. For 0x42F6E979 the plain pair is the low
// half, then the high half. The dcba pair is the high half, then the low half, each with its bytes
// swapped: 0xF642, 0x79E9.
struct FloatCase {
    uint32_t bits;
    uint16_t plain[2];
    uint16_t dcba[2];
};

class ModbusFloatExamples : public testing::TestWithParam<FloatCase> {};

TEST_P(ModbusFloatExamples, SetAndGetBothOrders) {
    const FloatCase& c = GetParam();
    // Start values that match no expected register, so one left unwritten by the first call is
    // noticed.
    uint16_t regs[2] = {0xDEAD, 0xBEEF};
    tivu_modbus_set_float(FromBits(c.bits), regs);
    EXPECT_THAT(regs, ElementsAreArray(c.plain));
    tivu_modbus_set_float_dcba(FromBits(c.bits), regs);
    EXPECT_THAT(regs, ElementsAreArray(c.dcba));
    EXPECT_EQ(Bits(tivu_modbus_get_float(c.plain)), c.bits);
    EXPECT_EQ(Bits(tivu_modbus_get_float_dcba(c.dcba)), c.bits);
}

// clang-format off
const FloatCase kFloatCases[] = {
    {0x3F800000, {0x0000, 0x3F80}, {0x803F, 0x0000}},
    {0x42F6E979, {0xE979, 0x42F6}, {0xF642, 0x79E9}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, ModbusFloatExamples, testing::ValuesIn(kFloatCases));

TEST(ModbusFloat, ExamplesAsNumbers) {
    // 0x3F800000 is 1.0f in IEEE 754 single precision: sign 0, biased exponent 127, fraction 0.
    const uint16_t one[2] = {0x0000, 0x3F80};
    EXPECT_EQ(tivu_modbus_get_float(one), 1.0f);
    const uint16_t one_dcba[2] = {0x803F, 0x0000};
    EXPECT_EQ(tivu_modbus_get_float_dcba(one_dcba), 1.0f);
    EXPECT_EQ(Bits(123.456f), 0x42F6E979u);

    // The byte-swapped pair read in the plain order is a tiny denormal.
    const float wrong = tivu_modbus_get_float(one_dcba);
    // The pair reads as 0x0000803F, whose exponent bits are all zero while the fraction is not;
    // that is what makes it subnormal.
    EXPECT_EQ(std::fpclassify(wrong), FP_SUBNORMAL);
    EXPECT_EQ(Bits(wrong), 0x0000803Fu);
}

TEST(ModbusFloat, WireOrders) {
    // A is the byte with the sign, D the lowest.
    const float f = FromBits(0x41424344);
    // Four different bytes make each order distinct: plain gives 0x4344, 0x4142 and dcba gives
    // 0x4241, 0x4443.
    uint16_t regs[2];
    tivu_modbus_set_float(f, regs);
    EXPECT_THAT(Wire(regs), ElementsAre(0x43, 0x44, 0x41, 0x42));  // C D A B
    tivu_modbus_set_float_dcba(f, regs);
    EXPECT_THAT(Wire(regs), ElementsAre(0x42, 0x41, 0x44, 0x43));  // B A D C
}

// Random bit patterns cover NaNs with payloads (quiet and signalling),
// infinities, zeros and denormals as well as ordinary numbers.
std::vector<uint32_t> Patterns() {
    // Special values are listed because random draws would hardly ever hit an exact zero or
    // infinity. The fixed seed gives both tests that use this list the same patterns.
    std::vector<uint32_t> out{0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000,
                              0xFF800000, 0x7F800001, 0x7FBFFFFF, 0xFF812345, 0x7FC00000,
                              0x7FC12345, 0xFFFFFFFF, 0x3F800000, 0x42F6E979};
    std::mt19937 rng(31337);
    for (int i = 0; i < 200000; ++i) out.push_back(static_cast<uint32_t>(rng()));
    return out;
}

TEST(ModbusFloat, SetThenGetIsBitExact) {
    for (uint32_t bits : Patterns()) {
        uint16_t regs[2];
        tivu_modbus_set_float(FromBits(bits), regs);
        ASSERT_EQ(Bits(tivu_modbus_get_float(regs)), bits) << std::hex << bits;
        // A round trip alone would also pass if set and get shared the same wrong order, so the
        // halves are checked directly.
        ASSERT_EQ(regs[0], bits & 0xFFFF);
        ASSERT_EQ(regs[1], bits >> 16);
        tivu_modbus_set_float_dcba(FromBits(bits), regs);
        ASSERT_EQ(Bits(tivu_modbus_get_float_dcba(regs)), bits) << std::hex << bits;
    }
}

TEST(ModbusFloat, GetThenSetGivesSameRegisters) {
    for (uint32_t bits : Patterns()) {
        // Built low half first, as tivu_modbus_set_float stores it. Starting from registers shows
        // that no pair, NaN patterns included, is altered on its way through a float.
        const uint16_t regs[2] = {static_cast<uint16_t>(bits), static_cast<uint16_t>(bits >> 16)};
        uint16_t back[2];
        tivu_modbus_set_float(tivu_modbus_get_float(regs), back);
        ASSERT_THAT(back, ElementsAreArray(regs)) << std::hex << bits;
        tivu_modbus_set_float_dcba(tivu_modbus_get_float_dcba(regs), back);
        ASSERT_THAT(back, ElementsAreArray(regs)) << std::hex << bits;
    }
}

TEST(ModbusFloat, DcbaIsExactReverseOfPlainOnTheWire) {
    std::mt19937 rng(99);
    for (int i = 0; i < 10000; ++i) {
        const float f = FromBits(static_cast<uint32_t>(rng()));
        uint16_t plain[2];
        uint16_t dcba[2];
        tivu_modbus_set_float(f, plain);
        tivu_modbus_set_float_dcba(f, dcba);
        // For 0x41424344 the plain order travels as 43 44 41 42; reversed, that is 42 41 44 43,
        // the dcba order.
        Bytes reversed = Wire(plain);
        std::reverse(reversed.begin(), reversed.end());
        ASSERT_EQ(Wire(dcba), reversed);
    }
}

}  // namespace
