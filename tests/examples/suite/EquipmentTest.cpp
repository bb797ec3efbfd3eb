// The simulated equipment: it must speak the two protocols exactly, or the
// example would show the drivers against a wrong counterpart.
#include <cstring>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModbusSlaveSim.h"
#include "PowerSupplySim.h"
#include "support/ReferenceCrc.h"

namespace {

using example::Equipment;
using example::ModbusSlaveSim;
using example::PowerSupplySim;
using example::PsuFrame;
using Bytes = std::vector<unsigned char>;

// Flattens a reply for tests that care about its bytes and not about how it was cut up. No chunks
// give an empty result, which is how the tables below express silence.
Bytes Joined(const Equipment::Chunks& chunks) {
    Bytes all;
    for (const Bytes& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
}

TEST(ModbusCrc, MatchesAKnownRequest) {
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    // The simulator's CRC is the register: its low byte travels first.
    EXPECT_EQ(example::ModbusCrc(request.data(), request.size()), 0xCDC5);
    EXPECT_EQ(WithReferenceCrc(request), (Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
}

// Compares the two CRC routines on every prefix of 0 to 300 bytes, the empty one included. The
// factor 37 is odd, so the pattern (11, 48, 85, ...) runs through all 256 byte values before it
// repeats.
TEST(ModbusCrc, MatchesTheReferenceOnEveryLength) {
    Bytes data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        // ASSERT ends the loop at the first length that differs and prints it, instead of
        // reporting hundreds of follow-on failures.
        ASSERT_EQ(example::ModbusCrc(data.data(), n), ReferenceModbusCrc(data.data(), n)) << n;
    }
}

struct SlaveCase {
    const char* name;
    Bytes request;  // sent to a fresh slave at address 1
    Bytes reply;    // empty: no answer
};

void PrintTo(const SlaveCase& c, std::ostream* os) {
    *os << c.name;
}

class ModbusSlaveAnswers : public ::testing::TestWithParam<SlaveCase> {};

// Each case gets its own slave, because reads move the simulated values on and writes change
// registers; a shared one would make the expected replies depend on table order.
TEST_P(ModbusSlaveAnswers, AsTheProtocolSays) {
    ModbusSlaveSim slave(1);
    const Bytes& request = GetParam().request;
    EXPECT_EQ(Joined(slave.Receive(request.data(), request.size())), GetParam().reply);
}

// clang-format off
const SlaveCase kSlaveCases[] = {
    // The first step of the pattern: 24.0 C, 45.2 %, 230.1 V, 1.25 A.
    {"ReadRegisters",      WithReferenceCrc({1, 3, 0, 0, 0, 4}),
     WithReferenceCrc({1, 3, 8, 0x00, 0xF0, 0x01, 0xC4, 0x08, 0xFD, 0x00, 0x7D})},
    {"ReadOneRegister",    WithReferenceCrc({1, 4, 0, 2, 0, 1}),
     WithReferenceCrc({1, 4, 2, 0x08, 0xFD})},
    {"ReadCoils",          WithReferenceCrc({1, 1, 0, 0, 0, 2}),
     WithReferenceCrc({1, 1, 1, 0x00})},
    {"WriteCoilEchoes",    WithReferenceCrc({1, 5, 0, 3, 0xFF, 0x00}),
     WithReferenceCrc({1, 5, 0, 3, 0xFF, 0x00})},
    {"UnknownFunction",    WithReferenceCrc({1, 7, 0, 0, 0, 1}),
     WithReferenceCrc({1, 0x87, 1})},
    {"BeyondTheRegisters", WithReferenceCrc({1, 3, 0, 6, 0, 4}),
     WithReferenceCrc({1, 0x83, 2})},
    {"NoQuantity",         WithReferenceCrc({1, 3, 0, 0, 0, 0}),
     WithReferenceCrc({1, 0x83, 3})},
    {"OtherSlave",         WithReferenceCrc({2, 3, 0, 0, 0, 4}),
     Bytes{}},
    {"DamagedRequest",     Bytes{1, 3, 0, 0, 0, 4, 0x00, 0x00},
     Bytes{}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ModbusSlaveAnswers, ::testing::ValuesIn(kSlaveCases),
                         [](const ::testing::TestParamInfo<SlaveCase>& info) {
                             return info.param.name;
                         });

// The slave has to keep the five bytes of the first call until the last three complete the
// eight-byte request. The 13-byte answer then comes as 3 + 8 + 2 bytes, so a driver's own
// reassembly gets exercised.
TEST(ModbusSlave, AssemblesARequestFromPiecesAndAnswersInChunks) {
    ModbusSlaveSim slave(1);
    const Bytes request = WithReferenceCrc({1, 3, 0, 0, 0, 4});
    EXPECT_TRUE(slave.Receive(request.data(), 5).empty());
    const Equipment::Chunks chunks = slave.Receive(request.data() + 5, 3);
    // The indexing below needs all three chunks to exist, hence ASSERT.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 3u);  // slave, function, byte count
    EXPECT_EQ(chunks[1].size(), 8u);  // the registers
    EXPECT_EQ(chunks[2].size(), 2u);  // CRC
}

TEST(ModbusSlave, DriftsWithEveryReadOfTheFirstRegister) {
    ModbusSlaveSim slave(1);
    const Bytes request = WithReferenceCrc({1, 3, 0, 0, 0, 1});
    std::vector<unsigned> temperatures;
    for (int i = 0; i < 3; ++i) {
        const Bytes reply = Joined(slave.Receive(request.data(), request.size()));
        // Slave, function, byte count, two data bytes and two CRC bytes make seven.
        ASSERT_EQ(reply.size(), 7u);
        // Registers travel high byte first and hold tenths of a degree: 0x00 0xF0 is 240, or 24.0
        // C.
        temperatures.push_back(reply[3] << 8 | reply[4]);
    }
    EXPECT_EQ(temperatures, (std::vector<unsigned>{240, 270, 305}));
    EXPECT_EQ(slave.Reads(), 3);
}

// Function 16 writes two registers from 5 on, and its reply repeats only the start and the
// quantity. The read must go to the same slave object, as that is where the written values live.
TEST(ModbusSlave, AWrittenRegisterReadsBack) {
    ModbusSlaveSim slave(1);
    const Bytes write = WithReferenceCrc({1, 16, 0, 5, 0, 2, 4, 0x12, 0x34, 0xAB, 0xCD});
    EXPECT_EQ(Joined(slave.Receive(write.data(), write.size())),
              WithReferenceCrc({1, 16, 0, 5, 0, 2}));
    const Bytes read = WithReferenceCrc({1, 3, 0, 5, 0, 2});
    EXPECT_EQ(Joined(slave.Receive(read.data(), read.size())),
              WithReferenceCrc({1, 3, 4, 0x12, 0x34, 0xAB, 0xCD}));
}

struct FrameCase {
    PsuFrame frame;
    const char* text;
};

// Leaves out the closing carriage return, which would garble the test output. The text must not be
// empty, or the length minus one would wrap around.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << std::string(c.text, std::strlen(c.text) - 1);
}

class PsuFrameText : public ::testing::TestWithParam<FrameCase> {};

// Checks both directions against one text. DecodePsuFrame takes what lies between "~" and CR,
// hence the substr. In the first case the 14 characters before CHKSUM add up to 709 as ASCII, and
// 65536 - 709 is 0xFD3B, the four digits that close the frame.
TEST_P(PsuFrameText, EncodesAndDecodes) {
    const std::string text = GetParam().text;
    EXPECT_EQ(example::EncodePsuFrame(GetParam().frame), text);
    PsuFrame decoded;
    ASSERT_EQ(example::DecodePsuFrame(text.substr(1, text.size() - 2), decoded), example::kRtnOk);
    EXPECT_EQ(decoded.ver, GetParam().frame.ver);
    EXPECT_EQ(decoded.cid2, GetParam().frame.cid2);
    EXPECT_EQ(decoded.info, GetParam().frame.info);
}

// Frames worked out by hand from the protocol's two checksums.
// clang-format off
const FrameCase kFrameCases[] = {
    {{0x20, 0x01, 0x40, 0x43, {0x00}},       "~20014043E00200FD3B\r"},
    {{0x20, 0x01, 0x40, 0x4F, {}},           "~2001404F0000FD9F\r"},
    {{0x20, 0x01, 0x40, 0x00, {0x12, 0x34}}, "~20014000C0041234FCD8\r"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, PsuFrameText, ::testing::ValuesIn(kFrameCases));

// A damaged frame body and the code DecodePsuFrame must return for it. In the LENGTH case CHKSUM
// has to fit the altered text, otherwise a checksum error could hide the one meant: E is two above
// C, so FCD8 becomes FCD6.
struct BadFrame {
    const char* text;  // between "~" and CR
    example::PsuRtn rtn;
};

void PrintTo(const BadFrame& c, std::ostream* os) {
    *os << c.text;
}

class PsuFrameRejected : public ::testing::TestWithParam<BadFrame> {};

TEST_P(PsuFrameRejected, WithTheReturnCodeTheEquipmentSends) {
    PsuFrame decoded;
    EXPECT_EQ(example::DecodePsuFrame(GetParam().text, decoded), GetParam().rtn);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PsuFrameRejected,
    ::testing::Values(BadFrame{"20014000C0041234FCD9", example::kRtnChecksum},
                      // Lower-case digits are not the protocol's.
                      BadFrame{"20014000C0041234fcd8", example::kRtnChecksum},
                      // LENGTH E004 for two INFO bytes (its check digit must be C), CHKSUM right.
                      BadFrame{"20014000E0041234FCD6", example::kRtnLengthChecksum},
                      BadFrame{"2001", example::kRtnFormat}));

// Sends one encoded request and returns the raw answer, still with its "~" and CR, or an empty
// string when the equipment stays silent. The simulator comes by reference so the caller can read
// its request count afterwards.
std::string Reply(PowerSupplySim& sim, const PsuFrame& request) {
    const std::string text = example::EncodePsuFrame(request);
    const Bytes reply =
        Joined(sim.Receive(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return std::string(reply.begin(), reply.end());
}

// In a reply, cid2 carries the return code instead of a command. The values are scaled integers,
// high byte first: 0x14E6 is 5350 for 53.50 V, 0x0078 is 120 for 12.0 A, and 0x0136 is 310 for
// 31.0 C.
TEST(PowerSupplySim, AnswersTheAnalogCommandWithTheFirstStep) {
    PowerSupplySim sim(1, 0x21);
    const std::string reply = Reply(sim, {0x21, 0x01, 0x41, 0x42, {0x01}});
    PsuFrame decoded;
    ASSERT_EQ(example::DecodePsuFrame(reply.substr(1, reply.size() - 2), decoded), example::kRtnOk);
    EXPECT_EQ(decoded.cid2, example::kRtnOk);
    // DATAFLAG, 53.50 V, 12.0 A, 31.0 C, state normal.
    EXPECT_EQ(decoded.info,
              (std::vector<std::uint8_t>{0x00, 0x14, 0xE6, 0x00, 0x78, 0x01, 0x36, 0x00}));
    EXPECT_EQ(sim.Requests(), 1);
}

struct PsuRefusal {
    const char* name;
    PsuFrame request;  // to the rectifier at address 1, version 0x21
    // An int rather than a PsuRtn, so that -1 can stand beside the real codes, of which 0x00 is
    // one.
    int rtn;           // -1: no answer
};

void PrintTo(const PsuRefusal& c, std::ostream* os) {
    *os << c.name;
}

class PowerSupplyRefuses : public ::testing::TestWithParam<PsuRefusal> {};

TEST_P(PowerSupplyRefuses, WhatItDoesNotKnow) {
    PowerSupplySim sim(1, 0x21);
    const std::string reply = Reply(sim, GetParam().request);
    // Silence has to be handled before decoding: substr(1, ...) on an empty string throws
    // std::out_of_range.
    if (GetParam().rtn < 0) {
        EXPECT_EQ(reply, "");
        return;
    }
    PsuFrame decoded;
    ASSERT_EQ(example::DecodePsuFrame(reply.substr(1, reply.size() - 2), decoded), example::kRtnOk);
    EXPECT_EQ(decoded.cid2, GetParam().rtn);
    EXPECT_TRUE(decoded.info.empty());
    // Requests() must stay at zero for every answered case here, including ProtocolVersion, which
    // gets return code 0x00 but is not the analog command.
    EXPECT_EQ(sim.Requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PowerSupplyRefuses,
    ::testing::Values(PsuRefusal{"OtherAddress", {0x21, 0x02, 0x41, 0x42, {0x01}}, -1},
                      PsuRefusal{"OtherVersion", {0x20, 0x01, 0x41, 0x42, {0x01}}, 0x01},
                      PsuRefusal{"UnknownCommand", {0x21, 0x01, 0x41, 0x47, {}}, 0x04},
                      PsuRefusal{"ProtocolVersion", {0x21, 0x01, 0x41, 0x4F, {}}, 0x00}),
    [](const ::testing::TestParamInfo<PsuRefusal>& info) { return info.param.name; });

// The right checksum for this request is FD39, so the last digit alone is wrong. Two results must
// be kept apart: the reply itself decodes as a sound frame, and the complaint about the request
// travels inside it as cid2.
TEST(PowerSupplySim, AnswersADamagedRequestWithTheChecksumCode) {
    PowerSupplySim sim(1, 0x21);
    const std::string bad = "~21014142E00201FD38\r";
    const Bytes reply =
        Joined(sim.Receive(reinterpret_cast<const unsigned char*>(bad.data()), bad.size()));
    const std::string text(reply.begin(), reply.end());
    PsuFrame decoded;
    ASSERT_EQ(example::DecodePsuFrame(text.substr(1, text.size() - 2), decoded), example::kRtnOk);
    EXPECT_EQ(decoded.cid2, example::kRtnChecksum);
}

}  // namespace
