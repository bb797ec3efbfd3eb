// Reply handling of the Modbus master: assembly in any chunking, decoding,
// rejections, overflow and the odd arrivals (before a request, twice, with
// trailing bytes).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

#include "ModbusKit.h"

namespace {

using mbtest::AllSplits;
using mbtest::Bytes;
using mbtest::Deliver;
using mbtest::kBitFill;
using mbtest::kErrSentinel;
using mbtest::kRegFill;
using mbtest::Line;
using mbtest::Outcome;
using mbtest::Request;
using mbtest::TestModbus;

// Every way of cutting the reply gives the outcome of delivering it whole,
// and nothing happens before its last byte.
void ExpectSameInEveryChunking(std::uint8_t slave, const Request& request, const Bytes& reply,
                               const Outcome& whole) {
    // A whole delivery has a single chunk, so early is false in it. Comparing whole with each
    // split then demands that no hook ran early there either.
    EXPECT_FALSE(whole.early);
    for (const auto& split : AllSplits(reply.size())) {
        EXPECT_EQ(Deliver(slave, request, reply, split.cuts), whole) << split.name;
    }
}

// ---- decoding -------------------------------------------------------------

struct DecodeCase {
    // Becomes the test's name, so it may hold just letters, digits and underscores and must be
    // unique within the table.
    std::string name;
    Request request;
    Bytes reply;  // without CRC; slave 1
    // Kind 0 reports coils or inputs and kind 1 registers, followed by the number of entries
    // stored.
    TestModbus::DataCall call;
    Bytes bits;                       // expected first entries of tab_bits_
    std::vector<std::uint16_t> regs;  // expected first entries of tab_registers_
};

// Coils unpack from the lowest bit: 0x35 is 00110101 and gives 1,0,1,0,1,1,0,0, then 0x01 gives
// 1,0. In the padding case 0xFD also starts 1,0, and its six high bits must vanish. Write
// confirmations land in the register table: a single write stores its value and reports one entry,
// a multiple write stores address and quantity and reports two.
std::vector<DecodeCase> DecodeCases() {
    return {
        {"CoilsLsbFirst",
         [](SPModbus& d) { return d.modbus_read_bits(0x13, 10); },
         {0x01, 0x01, 0x02, 0x35, 0x01},
         {0, 10},
         {1, 0, 1, 0, 1, 1, 0, 0, 1, 0},
         {}},
        // Padding bits past the quantity are not stored.
        {"CoilsPaddingIgnored",
         [](SPModbus& d) { return d.modbus_read_bits(0x13, 10); },
         {0x01, 0x01, 0x02, 0x35, 0xFD},
         {0, 10},
         {1, 0, 1, 0, 1, 1, 0, 0, 1, 0},
         {}},
        {"DiscreteInputs",
         [](SPModbus& d) { return d.modbus_read_input_bits(0, 3); },
         {0x01, 0x02, 0x01, 0x06},
         {0, 3},
         {0, 1, 1},
         {}},
        {"HoldingTen",
         [](SPModbus& d) { return d.modbus_read_registers(0, 10); },
         {0x01, 0x03, 0x14, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x80, 0x01, 0x00,
          0x7F, 0x01, 0x00, 0xAB, 0xCD, 0x00, 0x01, 0x10, 0x00, 0xFE, 0xDC},
         {1, 10},
         {},
         {0x0000, 0xFFFF, 0x1234, 0x8001, 0x007F, 0x0100, 0xABCD, 0x0001, 0x1000, 0xFEDC}},
        {"InputRegisters",
         [](SPModbus& d) { return d.modbus_read_input_registers(8, 2); },
         {0x01, 0x04, 0x04, 0xAB, 0xCD, 0x00, 0x01},
         {1, 2},
         {},
         {0xABCD, 0x0001}},
        {"CoilWrittenOn",
         [](SPModbus& d) { return d.modbus_write_bit(0xAC, 1); },
         {0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00},
         {1, 1},
         {},
         {0xFF00}},
        {"CoilWrittenOff",
         [](SPModbus& d) { return d.modbus_write_bit(0xAC, 0); },
         {0x01, 0x05, 0x00, 0xAC, 0x00, 0x00},
         {1, 1},
         {},
         {0x0000}},
        {"RegisterWritten",
         [](SPModbus& d) { return d.modbus_write_register(1, 0x0304); },
         {0x01, 0x06, 0x00, 0x01, 0x03, 0x04},
         {1, 1},
         {},
         {0x0304}},
        {"CoilsWritten",
         [](SPModbus& d) {
             // The confirmation repeats the address and the quantity, not the coils, so the
             // expected registers are 0x0013 and 0x000A whatever this array holds.
             const unsigned char src[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1};
             return d.modbus_write_bits(0x13, 10, src);
         },
         {0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A},
         {1, 2},
         {},
         {0x0013, 0x000A}},
        {"RegistersWritten",
         [](SPModbus& d) {
             // These values do not come back either: the reply confirms address 0x0102 and
             // quantity 3, and those two are what the table receives.
             const unsigned short src[] = {0x000A, 0x0102, 7};
             return d.modbus_write_registers(0x0102, 3, src);
         },
         {0x01, 0x10, 0x01, 0x02, 0x00, 0x03},
         {1, 2},
         {},
         {0x0102, 0x0003}},
    };
}

class ReplyDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ReplyDecodeTest, StoresValuesAndCallsOnDataOnceInAnyChunking) {
    const DecodeCase& c = GetParam();
    const Bytes reply = WithReferenceCrc(c.reply);
    // One delivery in a single chunk is checked in detail and then serves as the pattern for all
    // other cuts.
    const Outcome whole = Deliver(1, c.request, reply, {reply.size()});

    // Stops the test on failure, since the next line reads element 0.
    ASSERT_EQ(whole.data_calls.size(), 1u);
    EXPECT_EQ(whole.data_calls[0], c.call);
    EXPECT_EQ(whole.error_calls, 0);
    EXPECT_TRUE(whole.final_result);
    // A good reply leaves err_ alone; it is not cleared to zero. A driver cannot take an old err_
    // as a statement about the latest reply.
    EXPECT_EQ(whole.err, kErrSentinel);
    for (std::size_t k = 0; k < whole.bits.size(); ++k) {
        // The loop covers the whole table. After ten coils, bit 10 and all later ones must still
        // be 0x5A; a register case has no expected bits, so there the coil table must be entirely
        // untouched.
        ASSERT_EQ(whole.bits[k], k < c.bits.size() ? c.bits[k] : kBitFill) << "bit " << k;
    }
    for (std::size_t i = 0; i < whole.regs.size(); ++i) {
        // The same rule for registers: ten values read leave register 10 onwards at the fill
        // value, and a coil read leaves the table as it was.
        ASSERT_EQ(whole.regs[i], i < c.regs.size() ? c.regs[i] : kRegFill) << "register " << i;
    }
    ExpectSameInEveryChunking(1, c.request, reply, whole);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyDecodeTest, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) {
                             return info.param.name;
                         });

// ---- against the slave simulator -------------------------------------------

struct SimCase {
    std::string name;
    std::uint8_t slave;
    int function;
    int addr;
    // The quantity for reads and multiple writes. For functions 5 and 6 it is the value to write,
    // so 0 in ClearCoil means off.
    int nb;
};

Request SimRequest(const SimCase& c) {
    // The case is captured by value, because the returned request is kept and run after this
    // function has ended.
    return [c](SPModbus& d) {
        // 25 coils here and six registers below bound the quantity a write case may use. Raising
        // one past that would make the device read beyond the array.
        static const unsigned char coils[] = {1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0,
                                              0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 1};
        static const unsigned short regs[] = {0xDEAD, 0xBEEF, 0x0000, 0xFFFF, 0x1234, 0x8000};
        switch (c.function) {
            case 5:
                return d.modbus_write_bit(c.addr, c.nb);
            case 6:
                return d.modbus_write_register(c.addr, c.nb);
            case 15:
                return d.modbus_write_bits(c.addr, c.nb, coils);
            case 16:
                return d.modbus_write_registers(c.addr, c.nb, regs);
            default:
                // The four read functions share one entry point that takes the function code
                // itself, so functions 1 to 4 need no branch of their own.
                return d.read_registers(c.function, c.addr, c.nb);
        }
    };
}

class SimulatedSlaveTest : public testing::TestWithParam<SimCase> {};

TEST_P(SimulatedSlaveTest, ReplyDecodesToTheSlavesValuesInAnyChunking) {
    const SimCase& c = GetParam();
    const Request request = SimRequest(c);
    mbtest::SlaveSim slave(c.slave);
    // The frame comes from one device and the reply is delivered to another that made the same
    // request. Request building and reply decoding are thus checked against the simulator's model
    // rather than against each other alone.
    const Bytes reply = slave.Answer(mbtest::FrameOf(c.slave, request));
    // The simulator gives nothing for a malformed frame or a wrong CRC, so this also checks the
    // request that was sent.
    ASSERT_FALSE(reply.empty());

    const Outcome whole = Deliver(c.slave, request, reply, {reply.size()});
    ASSERT_EQ(whole.data_calls.size(), 1u) << whole;
    EXPECT_EQ(whole.error_calls, 0);
    const auto& call = whole.data_calls[0];
    switch (c.function) {
        case 1:
        case 2:
            EXPECT_EQ(call, (TestModbus::DataCall{0, c.nb}));
            // 2000 entries are the largest coil read in the table. Coils2000 fills them all, while
            // OneCoil must leave 1999 at the fill value.
            for (int k = 0; k < 2000; ++k) {
                const std::uint8_t expected =
                    k < c.nb ? slave.Bit(static_cast<unsigned>(c.addr + k)) : kBitFill;
                ASSERT_EQ(whole.bits[static_cast<std::size_t>(k)], expected) << "bit " << k;
            }
            break;
        case 3:
        case 4:
            EXPECT_EQ(call, (TestModbus::DataCall{1, c.nb}));
            // 125 registers are the largest read in the table. InputRegisters17 runs from 0x7FFF
            // to 0x800F, which would expose an address treated as signed 16-bit.
            for (int i = 0; i < 125; ++i) {
                const std::uint16_t expected =
                    i < c.nb ? slave.Reg(static_cast<unsigned>(c.addr + i)) : kRegFill;
                ASSERT_EQ(whole.regs[static_cast<std::size_t>(i)], expected) << "register " << i;
            }
            break;
        case 5:
        case 6:
            EXPECT_EQ(call, (TestModbus::DataCall{1, 1}));
            // A coil switched on is confirmed as 0xFF00 and one switched off as 0; a register
            // write returns the value that was written.
            EXPECT_EQ(whole.regs[0], c.function == 5 ? (c.nb ? 0xFF00 : 0) : c.nb);
            EXPECT_EQ(whole.regs[1], kRegFill);
            break;
        default:
            EXPECT_EQ(call, (TestModbus::DataCall{1, 2}));
            // Multiple writes confirm the start address first and then the quantity: WriteCoils
            // stores 20 and 19, and the third entry stays filled.
            EXPECT_EQ(whole.regs[0], c.addr);
            EXPECT_EQ(whole.regs[1], c.nb);
            EXPECT_EQ(whole.regs[2], kRegFill);
            break;
    }
    ExpectSameInEveryChunking(c.slave, request, reply, whole);
}

// clang-format off
const SimCase kSimCases[] = {
    {"OneCoil",          1,   1,  0x10,   1},
    {"Coils37",          17,  1,  3,      37},
    {"Coils2000",        1,   1,  0,      2000},
    {"Inputs16",         247, 2,  0xFFE0, 16},
    {"OneRegister",      1,   3,  0x100,  1},
    {"Registers125",     2,   3,  0,      125},
    {"InputRegisters17", 17,  4,  0x7FFF, 17},
    {"WriteCoil",        1,   5,  9,      1},
    {"ClearCoil",        5,   5,  9,      0},
    {"WriteRegister",    1,   6,  4,      0xBEEF},
    {"WriteCoils",       17,  15, 20,     19},
    {"WriteRegisters",   247, 16, 30,     5},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Exchanges, SimulatedSlaveTest, testing::ValuesIn(kSimCases),
                         [](const testing::TestParamInfo<SimCase>& info) {
                             return info.param.name;
                         });

// ---- rejections -----------------------------------------------------------

Bytes BadCrc(Bytes frame) {
    // Changes one bit in the last CRC byte. Slave, function and data stay valid, so the CRC is the
    // one reason left for a rejection.
    frame.back() ^= 0x01;
    return frame;
}

struct RejectCase {
    std::string name;
    Request request;  // sent as slave 1
    Bytes reply;      // complete, CRC included
    int err;          // err_ afterwards; kErrSentinel: left alone
    // An error is reported through err_ or through errno, depending on the stage that rejects the
    // reply. Both are listed so that a change of channel is noticed.
    int error;        // errno when on_error runs; 0: none set
};

const Request kReadTen = [](SPModbus& d) { return d.modbus_read_registers(0, 10); };
const Request kReadCoils = [](SPModbus& d) { return d.modbus_read_bits(0, 10); };
const Request kWriteCoil = [](SPModbus& d) { return d.modbus_write_bit(3, 1); };
const Request kWriteReg = [](SPModbus& d) { return d.modbus_write_register(1, 5); };
const Request kWriteCoils = [](SPModbus& d) {
    // Static, so it exists whenever the stored request runs. Twenty coils make the expected
    // quantity 0x14, which the case confirming 0x13 misses by one.
    static const unsigned char src[20] = {1};
    return d.modbus_write_bits(0x13, 20, src);
};
const Request kWriteRegs = [](SPModbus& d) {
    static const unsigned short src[3] = {1, 2, 3};
    return d.modbus_write_registers(1, 3, src);
};

// Builds a complete reply of 25 bytes: a head of three, twenty data bytes counting from 0 to 19,
// and the CRC. Register 0 reads 0x0001 and register 9 reads 0x1213. Slave and function are
// parameters so that either can be made wrong while the CRC stays right.
Bytes TenRegisters(std::uint8_t slave, std::uint8_t function) {
    Bytes r = {slave, function, 20};
    for (int i = 0; i < 20; ++i) r.push_back(static_cast<std::uint8_t>(i));
    return WithReferenceCrc(r);
}

// An exception must carry the asked function with the high bit set, such as 0x83 for function 3,
// and a code up to 11, which is added to MODBUS_ENOBASE; code 12 or another function gives
// EMBBADEXC. A reply from another slave sets neither error, even with a bad CRC, so the slave
// filter comes before the CRC check. A reply that is valid but does not fit the request, such as 4
// data bytes where 20 were asked for, gives EMBBADDATA.
std::vector<RejectCase> RejectCases() {
    // clang-format off
    return {
        {"ExceptionToHoldingRead",            kReadTen,
         WithReferenceCrc({0x01, 0x83, 0x02}),                           MODBUS_ENOBASE + 2,  0},
        {"ExceptionToCoilRead",               kReadCoils,
         WithReferenceCrc({0x01, 0x81, 0x01}),                           MODBUS_ENOBASE + 1,  0},
        {"ExceptionToInputRead",              [](SPModbus& d) { return d.modbus_read_input_bits(0, 1); },
         WithReferenceCrc({0x01, 0x82, 0x0B}),                           MODBUS_ENOBASE + 11, 0},
        {"ExceptionToInputRegisterRead",      [](SPModbus& d) { return d.modbus_read_input_registers(0, 1); },
         WithReferenceCrc({0x01, 0x84, 0x04}),                           MODBUS_ENOBASE + 4,  0},
        {"ExceptionCodeTooHigh",              kReadTen,
         WithReferenceCrc({0x01, 0x83, 0x0C}),                           EMBBADEXC,           0},
        {"ExceptionOfAnotherFunction",        kReadTen,
         WithReferenceCrc({0x01, 0x84, 0x02}),                           EMBBADEXC,           0},
        {"ExceptionToCoilWrite",              kWriteCoil,
         WithReferenceCrc({0x01, 0x85, 0x03}),                           MODBUS_ENOBASE + 3,  0},
        {"ExceptionToRegisterWrite",          kWriteReg,
         WithReferenceCrc({0x01, 0x86, 0x02}),                           MODBUS_ENOBASE + 2,  0},
        {"ExceptionToCoilsWrite",             kWriteCoils,
         WithReferenceCrc({0x01, 0x8F, 0x01}),                           MODBUS_ENOBASE + 1,  0},
        {"ExceptionToRegistersWrite",         kWriteRegs,
         WithReferenceCrc({0x01, 0x90, 0x04}),                           MODBUS_ENOBASE + 4,  0},
        {"ExceptionToWriteCodeTooHigh",       kWriteReg,
         WithReferenceCrc({0x01, 0x86, 0x0C}),                           EMBBADEXC,           0},
        {"ExceptionToWriteOfAnotherFunction", kWriteReg,
         WithReferenceCrc({0x01, 0x85, 0x02}),                           EMBBADEXC,           0},
        {"BadCrc",                            kReadTen,
         BadCrc(TenRegisters(1, 3)),                                     kErrSentinel,        EMBBADCRC},
        {"BadCrcOnException",                 kReadTen,
         BadCrc(WithReferenceCrc({0x01, 0x83, 0x02})),                   kErrSentinel,        EMBBADCRC},
        {"BadCrcOnWriteException",            kWriteCoils,
         BadCrc(WithReferenceCrc({0x01, 0x8F, 0x02})),                   kErrSentinel,        EMBBADCRC},
        {"BadCrcOnConfirmation",              kWriteRegs,
         BadCrc(WithReferenceCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x03})), kErrSentinel,        EMBBADCRC},
        {"AnotherSlave",                      kReadTen,
         TenRegisters(2, 3),                                             kErrSentinel,        0},
        {"AnotherSlaveBadCrc",                kReadTen,
         BadCrc(TenRegisters(2, 3)),                                     kErrSentinel,        0},
        {"AnotherSlaveWriteException",        kWriteCoil,
         WithReferenceCrc({0x02, 0x85, 0x03}),                           kErrSentinel,        0},
        {"BroadcastAddressAnswers",           kReadTen,
         TenRegisters(0, 3),                                             kErrSentinel,        EMBBADSLAVE},
        {"ShortByteCount",                    kReadTen,
         WithReferenceCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}),   EMBBADDATA,          0},
        {"LongByteCount",                     kReadCoils,
         WithReferenceCrc({0x01, 0x01, 0x03, 0xFF, 0xFF, 0xFF}),         EMBBADDATA,          0},
        {"WrongFunction",                     kReadTen,
         TenRegisters(1, 4),                                             EMBBADDATA,          0},
        {"WrongFunctionOnWrite",              kWriteReg,
         WithReferenceCrc({0x01, 0x05, 0x00, 0x01, 0x00, 0x05}),         EMBBADDATA,          0},
        {"WrongQuantityRegisters",            kWriteRegs,
         WithReferenceCrc({0x01, 0x10, 0x00, 0x01, 0x00, 0x02}),         EMBBADDATA,          0},
        {"WrongQuantityCoils",                kWriteCoils,
         WithReferenceCrc({0x01, 0x0F, 0x00, 0x13, 0x00, 0x13}),         EMBBADDATA,          0},
    };
    // clang-format on
}

class ReplyRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(ReplyRejectTest, GoesToOnErrorOnceInAnyChunking) {
    const RejectCase& c = GetParam();
    // The cut list has one entry, the reply's own length. Rejected replies may be shorter than the
    // good answer, as the five-byte exceptions are, and must still be recognised as complete.
    const Outcome whole = Deliver(1, c.request, c.reply, {c.reply.size()});

    EXPECT_TRUE(whole.data_calls.empty()) << whole;
    EXPECT_EQ(whole.error_calls, 1) << whole;
    EXPECT_EQ(whole.err, c.err);
    // Deliver cleared errno before the chunk, so an expected 0 means the rejection itself set
    // nothing.
    EXPECT_EQ(whole.errno_at_error, c.error);
    EXPECT_FALSE(whole.final_result) << "process returns on_error's result";
    // A rejected reply must not leave half-decoded values behind, so both tables are compared with
    // their fill in full.
    for (auto b : whole.bits) ASSERT_EQ(b, kBitFill);
    for (auto r : whole.regs) ASSERT_EQ(r, kRegFill);
    // Also holds back the verdict until the last byte: an exception is not reported before its CRC
    // has arrived.
    ExpectSameInEveryChunking(1, c.request, c.reply, whole);
}

INSTANTIATE_TEST_SUITE_P(Rejections, ReplyRejectTest, testing::ValuesIn(RejectCases()),
                         [](const testing::TestParamInfo<RejectCase>& info) {
                             return info.param.name;
                         });

// The slave filter follows set_peer_addr at once, the slave match the request
// already sent: a change between the two splits them.
struct PeerChangeCase {
    std::string name;
    std::uint8_t reply_slave;
    int error;  // errno when on_error runs; 0: none set
};

class PeerChangeTest : public testing::TestWithParam<PeerChangeCase> {};

// The request went to slave 1 and the filter now says 2. A reply from 1 stops at the filter
// without an errno. A reply from 2 passes the filter but does not match the recorded request,
// which gives EMBBADSLAVE. No reply can satisfy both until a new request is sent.
TEST_P(PeerChangeTest, BetweenRequestAndReplyRejectsEitherSlave) {
    auto dev = mbtest::Prepared(1, kReadTen);
    dev->set_peer_addr(2);
    // Without this, an errno left by an earlier call could pass for one set by the rejection, and
    // the case that expects 0 would fail.
    errno = 0;
    EXPECT_FALSE(dev->Feed(TenRegisters(GetParam().reply_slave, 3)));
    EXPECT_EQ(dev->error_calls, 1);
    EXPECT_EQ(dev->errno_at_error, GetParam().error);
    EXPECT_EQ(dev->err_, kErrSentinel);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Slaves, PeerChangeTest, testing::Values(
    PeerChangeCase{"AskedSlaveIsNowFiltered", 1, 0},
    PeerChangeCase{"NewSlaveIsNotTheOneAsked", 2, EMBBADSLAVE}),
    [](const testing::TestParamInfo<PeerChangeCase>& info) { return info.param.name; });
// clang-format on

// ---- hook results and the default error hook ----------------------------

TEST(SPModbusReply, ProcessReturnsTheHooksResult) {
    TestModbus dev;
    dev.modbus_read_registers(0, 1);
    dev.data_result = false;
    // False comes from the hook, not from the decoding: on_data was called, as the count of two at
    // the end confirms.
    EXPECT_FALSE(dev.Feed(WithReferenceCrc({0x01, 0x03, 0x02, 0x00, 0x07})));
    dev.data_result = true;
    // The same reply is taken a second time without a new request, because the request stays
    // recorded after it has been answered.
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x03, 0x02, 0x00, 0x07})));
    dev.modbus_read_registers(0, 1);
    dev.error_result = true;
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x83, 0x02})));
    EXPECT_EQ(dev.data_calls.size(), 2u);
    EXPECT_EQ(dev.error_calls, 1);
}

TEST(SPModbusReply, DefaultErrorHookPrintsAndReturnsFalse) {
    // TestModbus replaces on_error, so the hook that SPModbus brings itself can only be seen
    // through a driver that leaves it alone.
    mbtest::PlainModbus dev;
    dev.modbus_read_registers(0, 10);
    Bytes reply = WithReferenceCrc({0x01, 0x83, 0x03});
    testing::internal::CaptureStdout();
    const bool result = dev.process(reply.data(), static_cast<unsigned int>(reply.size()));
    // Ends the capture and restores standard output, so it has to come before the assertions print
    // anything.
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(result);
    EXPECT_EQ(out, "SPModbus get error\n");
    // err_ is set as with any other exception, so a driver that keeps the default hook can still
    // read code 3 from it.
    EXPECT_EQ(dev.err_, MODBUS_ENOBASE + 3);
}

TEST(SPModbusReply, SingleRegisterConfirmationIsPrinted) {
    TestModbus dev;
    dev.modbus_write_register(1, 0x0304);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x06, 0x00, 0x01, 0x03, 0x04})));
    // The line shows the first four bytes of the reply in hexadecimal without leading zeros; the
    // written value 0x0304 is not part of it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "MODBUS_FC_WRITE_SINGLE_REGISTER msg_buf:0x1 0x6 0x0 0x1\n");
}

// ---- odd arrivals ---------------------------------------------------------

TEST(SPModbusReply, BytesBeforeAnyRequestAreDropped) {
    TestModbus dev;
    // The frame is well formed and its CRC is right, so the missing request is what makes it
    // vanish. Dropping counts as success and process returns true.
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x03, 0x02, 0x00, 0x07})));
    EXPECT_TRUE(dev.Feed(Bytes(5000, 0x01)));  // not even an overflow
    EXPECT_EQ(dev.rx_len_, 0u);
    // The receive buffer starts out zeroed. Finding it still zero shows that the bytes were not
    // even copied, which rx_len_ alone would not prove.
    for (auto b : dev.rx_buf_) ASSERT_EQ(b, 0);
    EXPECT_TRUE(dev.data_calls.empty());
    EXPECT_EQ(dev.error_calls, 0);
    EXPECT_EQ(dev.reset_calls, 0);
    EXPECT_EQ(dev.msg_length_, 0);
}

// A chunk without bytes behind it is an empty chunk: the reply in progress
// is kept, and nothing is read from the null pointer.
TEST(SPModbusReply, NullChunkIsEmpty) {
    TestModbus dev;
    dev.modbus_read_registers(0, 1);
    const Bytes reply = WithReferenceCrc({0x01, 0x03, 0x02, 0x00, 0x07});
    // Cut after slave, function and byte count, so the device is in the middle of a reply when the
    // null chunk comes.
    EXPECT_TRUE(dev.Feed(Bytes(reply.begin(), reply.begin() + 3)));
    EXPECT_TRUE(dev.process(nullptr, 2));
    EXPECT_EQ(dev.rx_len_, 3u);
    EXPECT_TRUE(dev.Feed(Bytes(reply.begin() + 3, reply.end())));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    EXPECT_EQ(dev.tab_registers_[0], 7);
}

TEST(SPModbusReply, DuplicateReplyIsHandledAgainAgainstTheSameRequest) {
    TestModbus dev;
    dev.modbus_read_registers(0, 2);
    const Bytes reply = WithReferenceCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02});
    EXPECT_TRUE(dev.Feed(reply));
    // The second copy arrives byte by byte, which works only if the first one left an empty
    // buffer. Bytes left over would shift the frame and keep it from completing.
    for (std::uint8_t b : reply) EXPECT_TRUE(dev.Feed({b}));
    ASSERT_EQ(dev.data_calls.size(), 2u);
    EXPECT_EQ(dev.data_calls[1], (TestModbus::DataCall{1, 2}));
    EXPECT_EQ(dev.tab_registers_[1], 2);
    EXPECT_EQ(dev.error_calls, 0);
}

TEST(SPModbusReply, DuplicateExceptionToAWriteIsHandledAgain) {
    TestModbus dev;
    dev.modbus_write_register(1, 5);
    const Bytes reply = WithReferenceCrc({0x01, 0x86, 0x04});
    EXPECT_FALSE(dev.Feed(reply));
    // A rejected reply empties the buffer just as an accepted one does. Otherwise the repeated
    // exception would be appended to the first and on_error would run once.
    EXPECT_FALSE(dev.Feed(reply));
    EXPECT_EQ(dev.error_calls, 2);
    EXPECT_EQ(dev.err_, MODBUS_ENOBASE + 4);
    EXPECT_EQ(dev.rx_len_, 0u);
}

// The padded reply is 8 bytes where 7 were expected, so the length at which a reply completes is
// passed over. The correct reply that follows is appended to it, giving 8 + 7 = 15 bytes, and
// neither hook runs. process keeps returning true, so a driver gets no sign of this state.
TEST(SPModbusReply, TrailingBytesKeepTheReplyFromCompletingUntilTheNextRequest) {
    TestModbus dev;
    dev.modbus_read_registers(0, 1);
    Bytes reply = WithReferenceCrc({0x01, 0x03, 0x02, 0x00, 0x07});
    Bytes padded = reply;
    padded.push_back(0x00);
    EXPECT_TRUE(dev.Feed(padded));
    EXPECT_TRUE(dev.Feed(reply));
    EXPECT_TRUE(dev.data_calls.empty());
    EXPECT_EQ(dev.error_calls, 0);
    EXPECT_EQ(dev.rx_len_, padded.size() + reply.size());

    // Sending a request empties the buffer, which is what brings the device back into step.
    dev.modbus_read_registers(0, 1);
    EXPECT_EQ(dev.rx_len_, 0u);
    EXPECT_TRUE(dev.Feed(reply));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    EXPECT_EQ(dev.tab_registers_[0], 7);
}

TEST(SPModbusReply, RoundRestartForgetsPartialReplyButKeepsTheRequest) {
    TestModbus dev;
    dev.modbus_read_registers(0, 10);
    const Bytes reply = TenRegisters(1, 3);
    // Ten of 25 bytes are waiting when the round restarts. Were they kept, the full reply below
    // would be added behind them and not complete.
    EXPECT_TRUE(dev.Feed(Bytes(reply.begin(), reply.begin() + 10)));
    dev.RefreshStatus();
    EXPECT_EQ(dev.rx_len_, 0u);
    // The recorded request survives the restart, so an answer that comes late is still decoded
    // against it.
    EXPECT_EQ(dev.function_, 3);
    EXPECT_TRUE(dev.Feed(reply));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    EXPECT_EQ(dev.data_calls[0], (TestModbus::DataCall{1, 10}));
}

// A driver commonly asks its next question from inside on_data.
TEST(SPModbusReply, NextRequestFromInsideOnDataSeesTheDecodedValues) {
    Line line;
    TestModbus dev;
    line.Attach(dev);
    std::vector<std::uint16_t> seen;
    dev.on_data_action = [&](TestModbus& d, int kind, int count) {
        // The condition keeps the action from asking again for every reply: the confirmation of
        // the write arrives as kind 1 with a count of 1 while function_ is 6.
        if (kind == 1 && count == 2 && d.function_ == 3) {
            // Copied before the next request is made, because its confirmation will overwrite the
            // first register.
            seen.assign(d.tab_registers_, d.tab_registers_ + 2);
            d.modbus_write_register(9, 1);
        }
    };
    dev.modbus_read_registers(0, 2);
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x03, 0x04, 0xAA, 0xBB, 0xCC, 0xDD})));
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{0xAABB, 0xCCDD}));
    ASSERT_EQ(line.sent.size(), 2u);
    // The request made inside the hook has to outlast the end of the outer process call. Were the
    // state of the first reply written back afterwards, the confirmation below would be judged
    // against function 3.
    EXPECT_EQ(dev.function_, 6);
    EXPECT_EQ(dev.msg_length_, 0);
    EXPECT_TRUE(dev.Feed(WithReferenceCrc({0x01, 0x06, 0x00, 0x09, 0x00, 0x01})));
    ASSERT_EQ(dev.data_calls.size(), 2u);
    EXPECT_EQ(dev.data_calls[1], (TestModbus::DataCall{1, 1}));
}

// A quantity below zero travels in its low 16 bits and may ask the slave for
// more registers than the table holds; the store stays inside the table.
TEST(SPModbusReply, ReplyLargerThanTheTableIsStoredOnlyUpToItsSize) {
    TestModbus dev;
    // The value is -65409, whose low 16 bits are 0x007F. Being negative it passes an upper limit
    // on the quantity, yet the slave is asked for 127 registers.
    dev.modbus_read_registers(0, 127 - 65536);  // 127 on the wire
    // 127 registers take 254 bytes, which still fits the one-byte count, so the reply itself is
    // valid and complete.
    Bytes r = {0x01, 0x03, 254};
    for (int i = 0; i < 127; ++i) {
        r.push_back(0x00);
        r.push_back(static_cast<std::uint8_t>(i));
    }
    EXPECT_TRUE(dev.Feed(WithReferenceCrc(r)));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    // The hook is told 125, the number actually stored, so a driver that loops over the count
    // stays inside the table. rc_ keeps the 127 that the reply carried.
    EXPECT_EQ(dev.data_calls[0], (TestModbus::DataCall{1, 125}));
    EXPECT_EQ(dev.tab_registers_[124], 124);
    EXPECT_EQ(dev.rc_, 127);
}

// ---- overflow -------------------------------------------------------------

struct OverflowCase {
    std::string name;
    // Lengths handed to process one after another. They may be larger than the data behind them,
    // but only where the call must be refused.
    std::vector<unsigned int> chunks;
    bool overflow;  // on the last chunk
};

class OverflowTest : public testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowTest, ChunkPastTheBufferEndsTheRoundThroughVirtualReset) {
    const OverflowCase& c = GetParam();
    Line line;
    TestModbus dev;
    line.Attach(dev);
    dev.RefreshStatus();
    dev.modbus_read_registers(0, 10);

    // A reply head (25 bytes expected) followed by junk: never completes.
    Bytes junk(8192, 0x55);
    junk[0] = 0x01;
    junk[1] = 0x03;
    junk[2] = 20;
    std::size_t pos = 0;
    // The port is closed by the reset that an overflow causes, so this expects one close then and
    // none otherwise. It has to be set before the first chunk.
    EXPECT_CALL(*line.controller, ClosePort(testing::_)).Times(c.overflow ? 1 : 0);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        const bool last = i + 1 == c.chunks.size();
        const unsigned int n = c.chunks[i];
        // A length past the buffer is refused before a byte is read.
        const bool result = dev.process(junk.data() + pos, n);
        if (!(last && c.overflow)) {
            ASSERT_TRUE(result) << "chunk " << i;
            // Counts the accepted bytes, which is what rx_len_ must show when there is no
            // overflow. It does not move after a refused chunk.
            pos += n;
        } else {
            EXPECT_FALSE(result);
        }
    }
    EXPECT_TRUE(dev.data_calls.empty());
    EXPECT_EQ(dev.error_calls, 0);
    if (!c.overflow) {
        // A full buffer alone is no error: the round goes on until a further byte arrives.
        EXPECT_EQ(dev.reset_calls, 0);
        EXPECT_EQ(dev.rx_len_, pos);
        EXPECT_TRUE(dev.IsProcessing());
        return;
    }
    // Counted in the driver's override, so a driver that cleans up in its own Reset is also told
    // about an overflow.
    EXPECT_EQ(dev.reset_calls, 1);
    // The bytes gathered earlier are discarded along with the chunk that did not fit.
    EXPECT_EQ(dev.rx_len_, 0u);
    EXPECT_FALSE(dev.IsProcessing());

    // The request stays recorded: its reply is still taken.
    EXPECT_EQ(dev.function_, 3);
    // Taken even though the round is over, so a driver has to expect on_data after an overflow has
    // reset it.
    EXPECT_TRUE(dev.Feed(TenRegisters(1, 3)));
    ASSERT_EQ(dev.data_calls.size(), 1u);
    EXPECT_EQ(dev.data_calls[0], (TestModbus::DataCall{1, 10}));
}

// The buffer takes 4096 bytes: 4000 + 96 fits and 4000 + 97 does not. An empty chunk is accepted
// even when the buffer is full. With a 32-bit unsigned int, 10 + (UINT_MAX - 8) wraps to 1, so a
// check that simply added the two lengths would let that chunk through.
INSTANTIATE_TEST_SUITE_P(
    Sizes, OverflowTest,
    testing::Values(OverflowCase{"Exactly4096", {4096}, false},
                    OverflowCase{"Chunk4097", {4097}, true},
                    OverflowCase{"UpTo4096", {4000, 96}, false},
                    OverflowCase{"UpTo4097", {4000, 97}, true},
                    OverflowCase{"OneByteTooMany", {4096, 1}, true},
                    OverflowCase{"EmptyChunkWhenFull", {4096, 0}, false},
                    OverflowCase{"LengthThatWouldWrap", {10, UINT_MAX - 8}, true},
                    OverflowCase{"HugeLength", {UINT_MAX}, true}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return info.param.name; });

}  // namespace
